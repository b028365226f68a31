/*
 * Converts between bytes and Base64 text through two buffers that the object owns. Input is first
 * copied into one side, then converted group by group into the other, three bytes to four
 * characters or back. Reserving a side erases it, so results must be read before the next call and
 * the caller's input must not point into the object's own buffers.
 */
#include "foundations/base64.h"

#include <array>
#include <cstring>
#include <new>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint64_t kGrowStep = 4096;

// Character to sextet; characters outside the alphabet decode as 0, since decoding does not
// reject them. Built at compile time, so no thread ever sees it half made.
constexpr std::array<uint8_t, 256> kDecodeTable = [] {
    std::array<uint8_t, 256> t{};
    // The cast to uint8_t keeps the index within 0 to 255 even where char is signed.
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return t;
}();

// Grows a zero-filled buffer to hold n bytes and a terminator; false when no memory.
template <typename T>
bool reserveSide(std::unique_ptr<T[]>& buf, uint64_t& capacity, uint64_t n) {
    // The test is >= so that capacity stays above n, leaving room for the terminator: n = 4095
    // gives 4096, n = 4096 gives 8192. Capacity starts at 0, so a first call allocates even for n
    // = 0 and the memset below never meets a null buffer.
    if (n >= capacity) {
        const uint64_t newCapacity = (n / kGrowStep) * kGrowStep + kGrowStep;
        T* p = new (std::nothrow) T[newCapacity]();
        // On failure the old buffer and its capacity stay as they were.
        if (!p) return false;
        buf.reset(p);
        capacity = newCapacity;
    } else {
        std::memset(buf.get(), 0, capacity);
    }
    return true;
}

}  // namespace

bool ZR_Base64::encodeText(const char* text) {
    return encode(text, text ? std::strlen(text) : 0);
}

bool ZR_Base64::encode(const void* data, uint64_t n) {
    if (!setBinary(data, n)) return false;
    const uint64_t needed = (n + 2) / 3 * 4;
    // Four characters per started group of three bytes. Twice n is the larger figure except for n
    // = 1, where 4 characters are needed.
    if (!reserveText(needed > 2 * n ? needed : 2 * n)) return false;
    const uint8_t* in = binary_.get();
    char* out = text_.get();
    uint64_t i = 0;
    for (; i + 3 <= n; i += 3, out += 4) encodeGroup(in + i, 3, out);
    if (i < n) {
        encodeGroup(in + i, static_cast<int>(n - i), out);
        out += 4;
    }
    textLength_ = static_cast<uint64_t>(out - text_.get());
    return true;
}

bool ZR_Base64::decodeText(const char* text) {
    return decode(text, text ? std::strlen(text) : 0);
}

bool ZR_Base64::decode(const char* text, uint64_t n) {
    if (!setFilteredText(text, n)) return false;
    // Three bytes come from four characters, so n bytes are more than enough.
    if (!reserveBinary(n)) return false;
    const char* in = text_.get();
    uint8_t* out = binary_.get();
    uint8_t sextets[4];
    int have = 0;
    for (uint64_t i = 0; i < textLength_; ++i) {
        if (in[i] == '=') break;  // padding ends the data
        sextets[have++] = kDecodeTable[static_cast<uint8_t>(in[i])];
        if (have == 4) {
            decodeGroup(sextets, out);
            out += 3;
            have = 0;
        }
    }
    // A final group of two or three characters carries one or two bytes; a single
    // character carries no whole byte.
    if (have >= 2) {
        for (int k = have; k < 4; ++k) sextets[k] = 0;
        // Decoded into a local array so that only the have - 1 real bytes reach the result: "TQ=="
        // gives sextets 19 and 16, hence the single byte 77.
        uint8_t bytes[3];
        decodeGroup(sextets, bytes);
        std::memcpy(out, bytes, static_cast<size_t>(have - 1));
        out += have - 1;
    }
    binaryLength_ = static_cast<uint64_t>(out - binary_.get());
    return true;
}

const uint8_t* ZR_Base64::binary() const {
    return binary_.get();
}
const char* ZR_Base64::text() const {
    return text_.get();
}
uint64_t ZR_Base64::binaryLength() const {
    return binaryLength_;
}
uint64_t ZR_Base64::textLength() const {
    return textLength_;
}

bool ZR_Base64::reserveText(uint64_t n) {
    if (!reserveSide(text_, textCapacity_, n)) return false;
    textLength_ = 0;
    return true;
}

bool ZR_Base64::reserveBinary(uint64_t n) {
    if (!reserveSide(binary_, binaryCapacity_, n)) return false;
    binaryLength_ = 0;
    return true;
}

bool ZR_Base64::setFilteredText(const char* text, uint64_t n) {
    if (!reserveText(n)) return false;
    char* out = text_.get();
    uint64_t k = 0;
    for (uint64_t i = 0; i < n && text; ++i) {
        if (!isSkippedChar(static_cast<uint8_t>(text[i]))) out[k++] = text[i];
    }
    textLength_ = k;
    return true;
}

bool ZR_Base64::setBinary(const void* data, uint64_t n) {
    if (!reserveBinary(n)) return false;
    if (data && n > 0) std::memcpy(binary_.get(), data, n);
    binaryLength_ = data ? n : 0;
    return true;
}

void ZR_Base64::encodeGroup(const uint8_t* in, int count, char out[4]) const {
    uint8_t bytes[3] = {0, 0, 0};
    for (int i = 0; i < count && i < 3; ++i) bytes[i] = in[i];
    uint8_t sextets[4];
    split(bytes, sextets);
    // A group of count bytes fills count + 1 characters: the single byte 77 gives "TQ==".
    for (int i = 0; i < 4; ++i) out[i] = i <= count ? kAlphabet[sextets[i]] : '=';
}

void ZR_Base64::decodeGroup(const uint8_t sextets[4], uint8_t out[3]) const {
    join(sextets, out);
}

// Example: bytes 77, 97, 110 become sextets 19, 22, 5, 46, which read "TWFu"; join turns them
// back.
void ZR_Base64::split(const uint8_t in[3], uint8_t sextets[4]) const {
    sextets[0] = in[0] >> 2;
    sextets[1] = static_cast<uint8_t>(((in[0] & 0x03) << 4) | (in[1] >> 4));
    sextets[2] = static_cast<uint8_t>(((in[1] & 0x0f) << 2) | (in[2] >> 6));
    sextets[3] = in[2] & 0x3f;
}

void ZR_Base64::join(const uint8_t sextets[4], uint8_t out[3]) const {
    out[0] = static_cast<uint8_t>((sextets[0] << 2) | ((sextets[1] >> 4) & 0x03));
    out[1] = static_cast<uint8_t>(((sextets[1] & 0x0f) << 4) | ((sextets[2] >> 2) & 0x0f));
    out[2] = static_cast<uint8_t>(((sextets[2] & 0x03) << 6) | (sextets[3] & 0x3f));
}

bool ZR_Base64::isSkippedChar(uint8_t c) const {
    return (c >= 7 && c <= 13) || c == 32;
}

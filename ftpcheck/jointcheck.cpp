/*
 * Computes two kinds of check value: 64-bit block checksums that mix the data word by word, and
 * MD5 or SHA-256 digests written as hexadecimal text. The checksums read little-endian 8-byte
 * words, so the result does not depend on the machine's byte order. Constants, rotations, number
 * formats and hashing order all shape the result, so a change on one side breaks the match with
 * the other.
 */
#include "ftpcheck/jointcheck.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundations/digest.h"
#include "ftpcheck/digesttext.h"

using namespace norvo::ftpcheck;

namespace {

// memcpy allows a block at any alignment. The bytes 01 02 03 04 05 06 07 08 load as
// 0x0807060504030201 on either byte order.
inline std::uint64_t loadWord(const unsigned char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// The last 1..7 bytes as one little-endian word, zero bytes at the high end.
inline std::uint64_t loadTail(const unsigned char* p, std::size_t n) {
    std::uint64_t w = 0;
    for (std::size_t j = 0; j < n; ++j) w |= std::uint64_t(p[j]) << (8 * j);
    return w;
}

inline std::uint32_t lo32(std::uint64_t v) {
    return static_cast<std::uint32_t>(v);
}
inline std::uint32_t hi32(std::uint64_t v) {
    return static_cast<std::uint32_t>(v >> 32);
}
inline std::uint64_t join32(std::uint32_t hi, std::uint32_t lo) {
    return (std::uint64_t(hi) << 32) | lo;
}

constexpr std::uint64_t kCrc2Start = 0x02173857A01E556Bull;
constexpr std::uint64_t kCrc1StartA = 0x6A2E07C1886012A5ull;
constexpr std::uint64_t kCrc1StartB = 0x368A02112AE5CC71ull;
constexpr std::uint64_t kCrc1StartC = 0x2D1933B6F13D4509ull;
constexpr std::uint32_t kCrc1MixC = 0x8D23165Cu;
constexpr std::uint32_t kCrc1MixA = 0x7A58471Eu;

// The halves are changed separately, so the add wraps within the upper 32 bits. For x = 1 the
// rotation gives 0x80000000, the upper half becomes 1 and the lower 0x8000FFFF, which makes
// 0x000000018000FFFF.
inline std::uint64_t crc2Mix(std::uint64_t x) {
    std::uint64_t r = std::rotl(x, 31);
    std::uint32_t hi = hi32(r) + 1u;
    std::uint32_t lo = lo32(r) ^ 0xFFFFu;
    return join32(hi, lo);
}

struct Crc1State {
    std::uint64_t a = kCrc1StartA, b = kCrc1StartB, c = kCrc1StartC;
    bool flag = true;

    // Takes in one word; flag makes the two branches alternate, beginning with the first. Some
    // rotation counts come from the mixed state: 7 to 22 for c in the first branch, 17 to 32 for a
    // and 3 to 10 for b in the second. b is computed last because it uses the c or a just stored.
    void step(std::uint64_t w) {
        std::uint64_t t = a ^ w;
        std::uint64_t c1 = join32(hi32(c) ^ lo32(w), hi32(w) ^ lo32(c) ^ kCrc1MixC);
        std::uint64_t a1 = join32(hi32(t) ^ kCrc1MixA, lo32(t));
        if (flag) {
            a = std::rotl(a1, 27);
            c = std::rotr(c1, 7 + static_cast<int>((lo32(c1) >> 24) & 15u));
            b = (b + c) ^ 0xFFFF000000000000ull;
        } else {
            c = std::rotr(c1, 15);
            a = std::rotl(a1, 17 + static_cast<int>((hi32(a1) >> 24) & 15u));
            std::uint64_t nb = std::rotl(b, 3 + static_cast<int>(b & 7u)) + a;
            // Adds 1 to the lowest byte without a carry: 0x12FF becomes 0x1200.
            b = (nb & ~0xFFull) | ((nb + 1) & 0xFFull);
        }
        flag = !flag;
    }
};

void hexOf(std::uint64_t v, char* out) {
    std::sprintf(out, "%" PRIx64, v);
}

}  // namespace

void md5HexDigest(const void* data, std::size_t length, char* out) {
    ZR_Md5Context ctx;
    md5Init(&ctx);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // md5Update takes 32-bit lengths; feed larger inputs in pieces.
    while (length > 0) {
        std::uint32_t n = length > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(length);
        md5Update(&ctx, p, n);
        p += n;
        length -= n;
    }
    std::uint8_t md[kMd5DigestSize];
    md5Final(&ctx, md);
    bytesToHex(md, sizeof md, out);
}

bool econnToken(std::uint64_t clientValue, std::uint64_t serverValue, char* out) {
    if (out == nullptr) return false;
    // Two values of up to 16 digits and the zero take at most 33 bytes. There is no padding: 0x1a
    // and 0xff are hashed as "1aff".
    char text[40];
    int n = std::snprintf(text, sizeof text, "%" PRIx64 "%" PRIx64, clientValue, serverValue);
    md5HexDigest(text, static_cast<std::size_t>(n), out);
    return true;
}

bool econnIdentLine(std::uint32_t sessionIndex, const char* token, char* out) {
    if (out == nullptr || token == nullptr || std::strlen(token) != kEconnTokenLength) return false;
    std::snprintf(out, kEconnIdentLineLength + 1, "%08x %s\r\n", sessionIndex, token);
    return true;
}

std::uint64_t jointBlockCrc2(const void* data, std::size_t length) {
    if (data == nullptr || length == 0) return 1;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::uint64_t s = kCrc2Start;
    std::size_t words = length / 8;
    for (std::size_t i = 0; i < words; ++i) s = crc2Mix(s ^ loadWord(p + 8 * i));
    std::size_t rest = length % 8;
    if (rest) s ^= loadTail(p + 8 * words, rest);
    // Runs with or without a tail, so 16 and 20 bytes both take three mixes.
    s = crc2Mix(s);
    return s == 0 ? 1 : s;
}

std::uint64_t jointBlockCrc1(const void* data, std::size_t length) {
    if (data == nullptr || length == 0) return kCrc1StartA;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    Crc1State st;
    std::size_t words = length / 8;
    for (std::size_t i = 0; i < words; ++i) st.step(loadWord(p + 8 * i));
    std::size_t rest = length % 8;
    if (rest) st.step(loadTail(p + 8 * words, rest));

    std::uint64_t d = ~std::rotl(st.b, 25);
    std::uint64_t a = st.a;
    std::uint64_t mixed = 0;
    // XORs a with the four 16-bit groups of d in reverse order: d = 0x1111222233334444 acts as
    // 0x4444333322221111.
    for (int part = 0; part < 4; ++part) {
        std::uint64_t ap = (a >> (16 * part)) & 0xFFFFu;
        std::uint64_t dp = (d >> (16 * (3 - part))) & 0xFFFFu;
        mixed |= (ap ^ dp) << (16 * part);
    }
    a = ~mixed;
    std::uint64_t r = join32(hi32(a) ^ lo32(st.c), lo32(a) ^ hi32(st.c));
    return r == 0 ? 1 : r;
}

bool jointLineDigest(const char* text, std::uint64_t serverValue, std::uint64_t clientKey,
                     char* out) {
    if (out == nullptr) return false;
    if (text == nullptr) {
        std::strcpy(out, "?");
        return false;
    }
    // Client key, text and server value are hashed in that order, the numbers as unpadded hex: key
    // 0x1f, text "A" and value 2 give "1fA2".
    char key[20], value[20];
    hexOf(clientKey, key);
    hexOf(serverValue, value);
    ZR_Sha256Context ctx;
    sha256Init(&ctx);
    sha256Update(&ctx, key, std::strlen(key));
    sha256Update(&ctx, text, std::strlen(text));
    sha256Update(&ctx, value, std::strlen(value));
    std::uint8_t md[kSha256DigestSize];
    sha256Final(&ctx, md);
    char hex[kSha256HexSize];
    bytesToHex(md, sizeof md, hex);
    // Takes 60 of the 64 digits; the marker then replaces the first, so 59 digits of the hash
    // remain.
    std::memcpy(out, hex, kJointLineDigestLength);
    out[0] = kJointDigestMarker;
    out[kJointLineDigestLength] = '\0';
    return true;
}

bool fileTailDigest(const void* data, std::size_t length, char* out) {
    if (out == nullptr || data == nullptr || length < 1 || length > kTailDigestMaxInput)
        return false;
    // With its framing, a full 1024-byte input is hashed as 4 + 1024 + 2 = 1030 bytes.
    ZR_Sha256Context ctx;
    sha256Init(&ctx);
    sha256Update(&ctx, kTailDigestPrefix, sizeof kTailDigestPrefix);
    sha256Update(&ctx, data, length);
    sha256Update(&ctx, kTailDigestSuffix, sizeof kTailDigestSuffix);
    std::uint8_t md[kSha256DigestSize];
    sha256Final(&ctx, md);
    bytesToHex(md, sizeof md, out);
    return true;
}

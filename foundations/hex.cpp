/*
 * Converts between bytes and hexadecimal text in buffers the caller supplies; parsing goes through
 * readHex, which stops at the first character hexDigit rejects.
 */
#include "foundations/hex.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads up to `width` hexadecimal digits; false when the first character is not one.
bool readHex(const char* p, int width, uint32_t& value) {
    value = 0;
    int i = 0;
    for (; i < width; ++i) {
        const int d = hexDigit(p[i]);
        // A later non-digit only ends the number: "12g45678" read at width 8 gives 0x12, which
        // hexToBytes stores as 12 00 00 00.
        if (d < 0) break;
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    return i > 0;
}

}  // namespace

int hexToBytes(const char* hex, int length, uint8_t* out) {
    // Length 0 passes: out gets just the zero byte, and the result 0 equals that of a failure.
    if (!hex || !out || length < 0 || (length & 1) != 0) return 0;
    int pos = 0;
    int written = 0;
    for (; length - pos >= 8; pos += 8) {
        uint32_t v;
        if (!readHex(hex + pos, 8, v)) return 0;
        out[written++] = static_cast<uint8_t>(v);
        out[written++] = static_cast<uint8_t>(v >> 8);
        out[written++] = static_cast<uint8_t>(v >> 16);
        out[written++] = static_cast<uint8_t>(v >> 24);
    }
    for (; pos < length; pos += 2) {
        uint32_t v;
        // Failing here leaves earlier bytes in out, without the closing zero byte.
        if (!readHex(hex + pos, 2, v)) return 0;
        out[written++] = static_cast<uint8_t>(v);
    }
    out[written] = 0;
    return written;
}

void bytesToHex(const uint8_t* bytes, size_t n, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    // With n 0 this is the one byte written.
    out[2 * n] = '\0';
}

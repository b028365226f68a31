/*
 * Turns times, peer addresses and peer-sent text into bounded log and status text, and classifies
 * or compares such input. The functions are independent and keep no state: each works on the
 * caller's buffers, and the two address functions take the same 16-byte form with its isIpv4 flag.
 */
#include "service/core/sharedtext.h"

#include <cstring>
#include <ctime>

#include "platform/clock.h"
#include "platform/format.h"

int formatTimeText(int64_t t, char* out, std::size_t size) {
    std::tm tm{};
    if (t <= 0 || !platform::localTime(t, tm)) return platform::boundedFormat(out, size, "--");
    return platform::boundedFormat(out, size, "%d-%d-%d %d:%d:%d", tm.tm_year + 1900, tm.tm_mon + 1,
                                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int formatAddressText(const uint8_t address[16], bool isIpv4, char* out) {
    if (isIpv4) {
        uint32_t v;
        std::memcpy(&v, address, 4);
        return platform::boundedFormat(out, 40, "%u.%u.%u.%u", (v >> 24) & 255, (v >> 16) & 255,
                                       (v >> 8) & 255, v & 255);
    }
    unsigned g[8];
    for (int i = 0; i < 8; ++i) g[i] = (unsigned(address[2 * i]) << 8) | address[2 * i + 1];
    return platform::boundedFormat(out, 40, "%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4],
                                   g[5], g[6], g[7]);
}

int escapeForLog(const char* text, char* out, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (size == 0) return 0;
    std::size_t n = 0;
    // Unsigned bytes keep values from 128 up, such as UTF-8, out of the control range, so they are
    // copied unchanged.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 32 || *p == 127) {
            // Needs room for four characters and the zero, so an escape is never cut in half: with
            // size 5 one fits at n = 0.
            if (n + 4 >= size) break;
            out[n++] = '\\';
            out[n++] = 'x';
            out[n++] = kHex[*p >> 4];
            out[n++] = kHex[*p & 15];
        } else {
            if (n + 1 >= size) break;
            out[n++] = static_cast<char>(*p);
        }
    }
    out[n] = '\0';
    return static_cast<int>(n);
}

bool isLocalPeer(const uint8_t address[16], bool isIpv4) {
    if (isIpv4) {
        uint32_t v;
        std::memcpy(&v, address, 4);
        return v == 0 || (v >> 24) == 127 || (v >> 24) == 10 || (v >> 20) == 0xAC1 ||
               (v >> 16) == 0xC0A8;
    }
    bool zeroHead = true;
    for (int i = 0; i < 15; ++i) zeroHead = zeroHead && address[i] == 0;
    if (zeroHead && (address[15] == 0 || address[15] == 1)) return true;  // :: and ::1
    if (address[0] == 0xfe && address[1] >= 0x80) return true;            // fe80::/10, fec0::/10
    return (address[0] & 0xfe) == 0xfc;                                   // fc00::/7
}

bool equalsIgnoreCase(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
        // Both texts ended together here; going on would read past their ends.
        if (x == 0) return true;
    }
    return true;
}

// Small text builders that the control sessions, the stream service, the firewall and the
// recent-client records share.
#pragma once

#include <cstddef>
#include <cstdint>

// Local time "%d-%d-%d %d:%d:%d" (no leading zeros), or "--" when t is not positive or
// cannot be converted. Returns the length, -1 when it does not fit.
int formatTimeText(int64_t t, char* out, std::size_t size);

// An address as the status texts show it: IPv4 (host-order value in the first four bytes)
// "%u.%u.%u.%u", IPv6 eight lower-case hex groups without zero compression. out needs 40
// bytes. Returns the length.
int formatAddressText(const uint8_t address[16], bool isIpv4, char* out);

// Copies text into out (size bytes) with every control character shown as "\xHH", so that a
// peer's bytes cannot start a new log line. Returns the length written.
int escapeForLog(const char* text, char* out, std::size_t size);

// Whether a control peer counts as local: 0.0.0.0, 127/8, 10/8, 172.16/12, 192.168/16 for
// IPv4; ::, ::1, link-local fe80::/10, site-local fec0::/10 and unique-local fc00::/7 for
// IPv6. The same address classes the stream service treats as local.
bool isLocalPeer(const uint8_t address[16], bool isIpv4);

// Compares n bytes ignoring ASCII case (both texts must hold at least n bytes or end alike).
bool equalsIgnoreCase(const char* a, const char* b, std::size_t n);

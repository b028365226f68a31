/*
 * Wraps the platform's socket calls in helpers that answer through return codes and output
 * arguments and keep no state between calls. Both waits share waitFor(), which turns one poll into
 * ready, time-out or failure. connectIpv6Host() resolves and connects in one call, while the two
 * start functions may return with the connect still under way, its outcome then found with
 * waitWritable().
 */
#include "foundations/sockethelp.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/format.h"

namespace {

bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Three outcomes come back in two values: true with ready 1, true with ready 0 for a time-out, and
// false for a failure, where ready is 0 as well. A caller looking only at ready would take a
// failure for a time-out.
bool waitFor(platform::Socket s, int* ready, int timeoutMs, bool forWriting) {
    if (ready) *ready = 0;
    platform::PollItem item;
    item.socket = s;
    item.events = forWriting ? platform::kPollWrite : platform::kPollRead;
    // A negative time-out becomes 0, so it polls once instead of waiting without end.
    const uint32_t ms = timeoutMs < 1 ? 0 : static_cast<uint32_t>(timeoutMs);
    const int r = platform::pollSockets(&item, 1, ms);
    if (r < 0) return false;
    if (r == 0) return true;  // time-out
    if (item.ready & platform::kPollInvalid) return false;
    bool isReady;
    if (forWriting) {
        // A refused or broken connection is reported as an error, not as writable, so
        // that a caller waiting for a non-blocking connect sees the failure.
        isReady = (item.ready & platform::kPollWrite) && !(item.ready & platform::kPollError);
    } else {
        // Data, the peer's close or a reset: the next read tells which.
        isReady = (item.ready & (platform::kPollRead | platform::kPollHangup)) != 0;
    }
    if (!isReady) return false;
    if (ready) *ready = 1;
    return true;
}

}  // namespace

int localIpv6List(uint8_t addresses[kMaxLocalIpv6][16], char* errorText, uint32_t* scopeIds) {
    // Cleared first, so that a count of 0 with an empty text means no usable address, and with a
    // text a failed query.
    if (errorText) errorText[0] = '\0';
    std::vector<platform::InterfaceAddress> list;
    if (!platform::interfaceAddresses(list)) {
        if (errorText)
            platform::boundedFormat(errorText, kLocalIpv6ErrorSize, "%s", kErrorHostAddresses);
        return 0;
    }
    int count = 0;
    for (const platform::InterfaceAddress& ia : list) {
        // Stops before a seventeenth row would be written; scopeIds, when given, needs 16 entries
        // too.
        if (count >= kMaxLocalIpv6) break;
        if (ia.address.family != platform::AddressFamily::kIpv6) continue;
        // The loopback address is left out, not the loopback interface: an address that the
        // administrator puts on it (a service address routed to the machine) is the host's.
        if (!ia.isUp || allZero(ia.address.ipv6, 16) ||
            ipv6AddressClass(ia.address.ipv6) == kIpv6ClassLoopback)
            continue;
        std::memcpy(addresses[count], ia.address.ipv6, 16);
        if (scopeIds) scopeIds[count] = ia.address.scopeId;
        ++count;
    }
    return count;
}

bool probeLocalIpv6(const uint8_t target[16], uint16_t port, uint8_t out[16]) {
    platform::SocketHolder u(platform::createUdpSocket(platform::AddressFamily::kIpv6));
    platform::SocketAddress local;
    // The connect fixes the local address, so it is asked for only after that succeeded; out stays
    // untouched on failure.
    if (!u.valid() || !platform::connectSocket(u.get(), platform::ipv6Address(target, port)) ||
        !platform::localAddress(u.get(), local) || allZero(local.ipv6, 16))
        return false;
    std::memcpy(out, local.ipv6, 16);
    return true;
}

int resolveHost(const char* host, uint32_t* ipv4, uint8_t* ipv6, uint16_t port) {
    if (ipv4) *ipv4 = 0;
    if (ipv6) std::memset(ipv6, 0, 16);
    if (!host) return kResolveNullHost;
    char service[8] = {};
    if (port != 0)
        platform::boundedFormat(service, sizeof service, "%u", static_cast<unsigned>(port));
    std::vector<platform::SocketAddress> found;
    if (platform::resolveAddresses(host, port != 0 ? service : nullptr,
                                   platform::AddressFamily::kUnspecified,
                                   platform::SocketType::kStream, 0, found) != 0)
        return kResolveFailed;
    // These flags, not the outputs, decide the result, so a family counts even when its output is
    // null. For IPv4 A, IPv6 B, IPv4 C the outputs are A and B and the result is kResolveBoth.
    bool have4 = false, have6 = false;
    for (const platform::SocketAddress& a : found) {
        if (a.family == platform::AddressFamily::kIpv4 && !have4) {
            have4 = true;
            if (ipv4) *ipv4 = a.ipv4;
        } else if (a.family == platform::AddressFamily::kIpv6 && !have6) {
            have6 = true;
            if (ipv6) std::memcpy(ipv6, a.ipv6, 16);
        }
    }
    if (have4 && have6) return kResolveBoth;
    if (have4) return kResolveIpv4Only;
    if (have6) return kResolveIpv6Only;
    return kResolveNone;
}

bool waitReadable(platform::Socket s, int* ready, int timeoutMs) {
    return waitFor(s, ready, timeoutMs, false);
}

bool waitWritable(platform::Socket s, int* ready, int timeoutMs) {
    return waitFor(s, ready, timeoutMs, true);
}

int connectIpv6Host(platform::Socket s, const char* host, uint16_t port) {
    uint32_t ipv4 = 0;
    uint8_t ipv6[16];
    // The results without an address are zero or below. An IPv4-only host passes with 4, and as
    // resolveHost() cleared ipv6, the zero check below catches it.
    if (resolveHost(host, &ipv4, ipv6, 0) <= 0) return -1;
    // Only the IPv6 answer is tried: a host without one ends in a failed connect.
    if (allZero(ipv6, 16)) return -1;
    return platform::connectSocket(s, platform::ipv6Address(ipv6, port)) ? 0 : -1;
}

bool connectIpv4Start(platform::Socket s, uint32_t ipv4, uint16_t port) {
    if (ipv4 == platform::kIpv4Broadcast) return false;
    return platform::connectStart(s, platform::ipv4Address(ipv4, port));
}

bool connectIpv6Start(platform::Socket s, const uint8_t ipv6[16], uint16_t port) {
    return platform::connectStart(s, platform::ipv6Address(ipv6, port));
}

int ipv6AddressClass(const uint8_t a[16]) {
    if (allZero(a, 16)) return kIpv6ClassUnspecified;
    if (allZero(a, 15) && a[15] == 1) return kIpv6ClassLoopback;
    if (a[0] != 0xfe) return kIpv6ClassOther;
    // A /10 prefix fixes the top two bits of the second byte: febf:: is still link-local, fec0::
    // is site-local, and fe7f:: falls through to other.
    if (a[1] >= 0x80 && a[1] <= 0xbf) return kIpv6ClassLinkLocal;
    if (a[1] >= 0xc0) return kIpv6ClassSiteLocal;
    return kIpv6ClassOther;
}

int ipv6ToText(const uint8_t a[16], char* out) {
    unsigned g[8];
    // Joins each pair high byte first, so 0xfe, 0x80 prints as fe80 and ::1 as 0:0:0:0:0:0:0:1.
    // Eight groups of four digits, seven colons and the zero byte fill kIpv6TextSize exactly.
    for (int i = 0; i < 8; ++i) g[i] = (static_cast<unsigned>(a[2 * i]) << 8) | a[2 * i + 1];
    return platform::boundedFormat(out, kIpv6TextSize, "%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2],
                                   g[3], g[4], g[5], g[6], g[7]);
}

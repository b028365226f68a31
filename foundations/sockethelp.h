// Socket helpers shared by the sessions, listeners, mail client and status commands: the
// host's IPv6 addresses, host look-up, readiness waits with a time-out in milliseconds,
// connect helpers for non-blocking sockets, and the class and text form of IPv6 addresses.
//
// An IPv6 address is always its 16 bytes in network order; an IPv4 address is a 32-bit
// number in host order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

constexpr int kMaxLocalIpv6 = 16;
constexpr size_t kLocalIpv6ErrorSize = 128;
constexpr size_t kIpv6TextSize = 40;

// Texts of localIpv6List.
inline constexpr char kErrorHostAddresses[] = "Error to call getifaddrs function.";

// Results of resolveHost.
constexpr int kResolveBoth = 10;
constexpr int kResolveIpv4Only = 4;
constexpr int kResolveIpv6Only = 6;
constexpr int kResolveNone = 0;
constexpr int kResolveNullHost = -1;
constexpr int kResolveFailed = -2;

// Results of ipv6AddressClass.
constexpr int kIpv6ClassUnspecified = -10;  // all zero
constexpr int kIpv6ClassLoopback = 0;       // ::1
constexpr int kIpv6ClassLinkLocal = -1;     // fe80::/10
constexpr int kIpv6ClassSiteLocal = -2;     // fec0::/10
constexpr int kIpv6ClassOther = 1;

// The non-zero IPv6 addresses of the host's interfaces that are up, the loopback address ::1
// left out, in the system's order, at most 16; scopeIds (when given) receives each one's scope id.
// Returns the count; 0 with errorText (when given) filled when the list cannot be had.
int localIpv6List(uint8_t addresses[kMaxLocalIpv6][16], char* errorText, uint32_t* scopeIds);

// Looks the host (name or address text) up for TCP of any family; the first IPv4 and the
// first IPv6 result fill the outputs (cleared first; each may be null). port 0 for none.
// kResolveBoth, kResolveIpv4Only, kResolveIpv6Only, kResolveNone, kResolveNullHost or
// kResolveFailed.
int resolveHost(const char* host, uint32_t* ipv4, uint8_t* ipv6, uint16_t port);

// Waits up to timeoutMs (below 1: no waiting) until the socket is readable / writable.
// ready is 1 when it is, 0 on time-out. False when the wait failed or the socket reports
// only an error (for writing: any error, such as a refused connect).
bool waitReadable(platform::Socket s, int* ready, int timeoutMs);
bool waitWritable(platform::Socket s, int* ready, int timeoutMs);

// Resolves the host and connects the (blocking) socket to its first IPv6 address: 0 when
// connected, -1 when the look-up found nothing or the connect failed (a host with only an
// IPv4 address fails).
int connectIpv6Host(platform::Socket s, const char* host, uint16_t port);

// Start a connect; true when it succeeded or is under way on a non-blocking socket.
// 255.255.255.255 is refused.
bool connectIpv4Start(platform::Socket s, uint32_t ipv4, uint16_t port);
bool connectIpv6Start(platform::Socket s, const uint8_t ipv6[16], uint16_t port);

// The local IPv6 address the system would send from toward target (a datagram socket is
// connected, which sends nothing); false when it has none.
bool probeLocalIpv6(const uint8_t target[16], uint16_t port, uint8_t out[16]);

// kIpv6ClassUnspecified, kIpv6ClassLoopback, kIpv6ClassLinkLocal, kIpv6ClassSiteLocal or
// kIpv6ClassOther (fe00::/9 below fe80:: included).
int ipv6AddressClass(const uint8_t ipv6[16]);

// The eight groups as "%x:%x:%x:%x:%x:%x:%x:%x", never shortened with "::"; out holds at
// least kIpv6TextSize bytes. The text length.
int ipv6ToText(const uint8_t ipv6[16], char* out);

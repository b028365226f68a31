// Loopback sockets for tests: connected pairs and ports with nothing listening, on 127.0.0.1
// or ::1 only.
#pragma once

#include <cstdint>

#include "platform/socket.h"

namespace norvo_test {

// A loopback port of the family on which nothing listens: bound once, then closed. 0 when
// no port could be had.
inline uint16_t closedLoopbackPort(platform::AddressFamily family) {
    uint16_t port = 0;
    platform::SocketHolder s(platform::listenTcp(family, true, 0, 1, &port));
    return s.valid() ? port : 0;
}

// A connected TCP pair over the family's loopback address: the listener, the connecting end
// and the accepted end (all blocking).
struct LoopbackPair {
    platform::SocketHolder listener, client, server;
};

inline bool makeLoopbackPair(platform::AddressFamily family, LoopbackPair& p) {
    uint16_t port = 0;
    p.listener.reset(platform::listenTcp(family, true, 0, 4, &port));
    if (!p.listener || port == 0) return false;
    p.client.reset(platform::createTcpSocket(family));
    if (!platform::connectSocket(p.client.get(), platform::loopbackAddress(family, port)))
        return false;
    p.server.reset(platform::acceptSocket(p.listener.get()));
    return p.server.valid();
}

}  // namespace norvo_test

// The address the service's listeners bind.
//
// The service listens on every address of a family. When the environment variable
// NORVO_LISTEN_LOOPBACK is "1" (the test fixtures set it), it binds only the loopback
// address (127.0.0.1, ::1), so that a service under test is never reachable from outside.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/socket.h"

constexpr const char* kListenLoopbackEnv = "NORVO_LISTEN_LOOPBACK";

inline bool listenLoopbackOnly() {
    const char* v = std::getenv(kListenLoopbackEnv);
    return v && std::strcmp(v, "1") == 0;
}

inline platform::SocketAddress serviceListenAddress(platform::AddressFamily family,
                                                    uint16_t port) {
    return listenLoopbackOnly() ? platform::loopbackAddress(family, port)
                                : platform::anyAddress(family, port);
}

// The address the service's listeners bind.
//
// The service listens on every address of a family. When the environment variable
// NORVO_LISTEN_LOOPBACK is "1" (the test fixtures set it), it binds only the loopback
// address (127.0.0.1, ::1), so that a service under test is never reachable from outside.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/socket.h"

constexpr const char* kListenLoopbackEnv = "NORVO_LISTEN_LOOPBACK";

inline bool listenLoopbackOnly() {
    const char* v = std::getenv(kListenLoopbackEnv);
    return v && std::strcmp(v, "1") == 0;
}

inline platform::SocketAddress serviceListenAddress(platform::AddressFamily family, uint16_t port) {
    return listenLoopbackOnly() ? platform::loopbackAddress(family, port)
                                : platform::anyAddress(family, port);
}

// Why a listener of the service could not be opened: the socket error and the words an
// administrator reads in the service manager ("port 8090 in use"). The first failure of a
// start is kept; code 0 means none.
struct ZR_ListenFailure {
    int code = 0;
    std::string text;

    void clear() {
        code = 0;
        text.clear();
    }
    // Records the failure of the listener on port (the socket error of the failed call).
    void record(platform::AddressFamily family, uint16_t port, int socketError) {
        if (code != 0) return;
        code = socketError != 0 ? socketError : -1;
        text = "port " + std::to_string(port);
        text += platform::isAddressInUse(socketError)
                    ? " in use"
                    : ": " + platform::socketErrorText(socketError);
        if (family == platform::AddressFamily::kIpv6) text += " (IPv6)";
    }
};

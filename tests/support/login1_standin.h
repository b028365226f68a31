// A stand-in for logind on a private message bus, for the keep-awake tests.
//
//   norvo_test::Login1StandIn bus;                  // dbus-daemon of its own + the stand-in
//   setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
//   ... the code under test asks org.freedesktop.login1 for a sleep inhibitor ...
//   bus.calls();                                    // the Inhibit calls it answered
//   bus.heldInhibitors();                           // inhibitors whose descriptor is open
//
// The bus is dbus-daemon started with a configuration of its own, listening on a socket in a
// temporary folder (never the machine's system bus). The stand-in owns the name
// "org.freedesktop.login1" and answers Manager.Inhibit(what, who, why, mode) as logind does:
// with one end of a pipe, whose other end it keeps, so that it sees when every copy of the
// caller's descriptor is closed. With serveLogin1 false only the bus runs: a caller then meets
// a bus on which no logind answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvo_test {

class Login1StandIn {
public:
    struct InhibitCall {
        std::string what, who, why, mode;
    };

    explicit Login1StandIn(bool serveLogin1 = true);
    ~Login1StandIn();
    Login1StandIn(const Login1StandIn&) = delete;
    Login1StandIn& operator=(const Login1StandIn&) = delete;

    bool ok() const;                     // the bus runs (and the stand-in owns its name)
    const std::string& address() const;  // the bus address, for DBUS_SYSTEM_BUS_ADDRESS
    std::vector<InhibitCall> calls() const;
    // Inhibitors handed out whose descriptor some process still holds open.
    int heldInhibitors() const;
    // Waits up to timeoutMs until heldInhibitors() is count; false when it never was.
    bool waitHeld(int count, uint32_t timeoutMs) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace norvo_test

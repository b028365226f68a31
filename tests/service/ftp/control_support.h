// A small control-protocol client for the end-to-end tests of the control sessions.
#pragma once

#include <string>
#include <vector>

#include "tests/support/service_sandbox.h"

namespace ftp_e2e {

// One control connection: sends lines and reads whole (multi-line) replies.
class Control {
public:
    Control() = default;
    explicit Control(norvo_test::Connection c) : c_(std::move(c)) {}
    bool valid() const { return c_.valid(); }
    int fd() const { return c_.get(); }
    // One reply line without CR LF; "" on time-out or close.
    std::string line(uint32_t ms = 10000) {
        std::string l;
        if (!norvo_test::ServiceSandbox::readLine(c_.get(), l, ms)) return "";
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return l;
    }
    // A whole reply: lines up to the one whose fourth character is a blank.
    std::string reply(uint32_t ms = 10000) {
        std::string all;
        for (;;) {
            std::string l = line(ms);
            if (l.empty()) return all;
            if (!all.empty()) all += "\n";
            all += l;
            if (l.size() >= 4 && l[3] == ' ') return all;
            if (l.size() < 4) return all;
        }
    }
    bool send(const std::string& text) {
        return norvo_test::ServiceSandbox::sendText(c_.get(), text);
    }
    std::string cmd(const std::string& text) {
        if (!send(text + "\r\n")) return "";
        return reply();
    }
    bool closedWithoutData(uint32_t ms = 5000) {
        return norvo_test::ServiceSandbox::closedWithoutData(c_.get(), ms);
    }

private:
    norvo_test::Connection c_;
};

// The numbers after the last '|' of a reply line.
std::vector<std::string> fieldsAfterBar(const std::string& reply);

// Connects, reads the welcome line; invalid Control when either fails.
Control open(norvo_test::ServiceSandbox& box, bool v6, uint16_t port = 0);
// As open, over IPv4 from the loopback address source (127.0.0.x; one address holds only a
// share of the service's sessions).
Control openFrom(norvo_test::ServiceSandbox& box, uint32_t source);

// Runs a Python script (python3 -c) and gives its output.
norvo_test::ProcessResult python(const std::string& script, uint32_t timeoutMs = 60000);
// Runs a shell pipeline (/bin/sh -c).
norvo_test::ProcessResult shell(const std::string& command, uint32_t timeoutMs = 60000);

// Moves the wall clock of the sandbox's service ahead of the real one, so that a test of a
// limit of minutes need not wait those minutes, or steps it as an administrator or a time
// daemon would. The service reads the clock through libfaketime, preloaded into it and steered
// by a file; its monotonic clock stays real unless monotonicToo (its waits stay real either
// way). Make it before the service starts. Without the library it does nothing and the test
// waits in real time.
class ServiceClock {
public:
    explicit ServiceClock(norvo_test::ServiceSandbox& box, bool monotonicToo = false);
    bool available() const { return available_; }
    // Sets the service's clock to `seconds` ahead of the real one (behind it when negative)
    // and waits until the service has read it; false when unavailable.
    bool setAhead(long seconds);

private:
    bool available_ = false;
    std::string file_;
};

// Resident set of the running NorvoSvr of the sandbox in KiB; 0 when not found.
long serviceRssKb(norvo_test::ServiceSandbox& box);

}  // namespace ftp_e2e

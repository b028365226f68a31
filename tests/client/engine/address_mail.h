// Address mails for the mail-DNS tests, in the head form the service's writer uses, a
// scripted POP3 mailbox that serves them, and a run of one look-up through the engine.
#pragma once

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/engine/qornclient.h"
#include "tests/client/engine/engine_harness.h"
#include "platform/clock.h"
#include "ftpcheck/mailcheck.h"

namespace engine_test {

enum class Tamper { kNone, kLastDigit, kUpperCase };

// The head lines and a short body of an address mail numbered number.
inline std::string addressMail(int64_t number, const std::string& address, const std::string& key,
                               const std::string& subject = norvo::ftpcheck::kMailBuiltInSubject,
                               Tamper tamper = Tamper::kNone, const char* port = "2121") {
    const std::string timeText = std::to_string(1700000000 + number), tickText = "4242";
    char token[norvo::ftpcheck::kMailTokenLength + 1];
    addressMailToken(address, addressMailKey(key.c_str()), timeText, tickText, token);
    if (tamper == Tamper::kLastDigit) token[27] = token[27] == '0' ? '1' : '0';
    if (tamper == Tamper::kUpperCase)
        for (char& c : token) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    char line[300];
    std::snprintf(line, sizeof line, norvo::ftpcheck::kMailIpv6LineFormat, address.c_str(), token,
                  timeText.c_str(), tickText.c_str(), port);
    return "From: <svc@example.org>\r\nTo: <me@example.org>\r\n" + std::string(line) +
           norvo::ftpcheck::kMailDeviceLine + "Subject: " + subject + std::to_string(number) +
           "\r\n\r\nThe service's addresses.\r\n";
}

// A mail that is no address mail.
inline std::string plainMail(int i) {
    return "From: <friend@example.org>\r\nSubject: lunch " + std::to_string(i) +
           "\r\n\r\nSee you.\r\n";
}

// A mailbox that the scripted POP3 server serves.
struct Mailbox {
    std::string greeting = "+OK POP3 ready";
    std::string userReply = "+OK", passReply = "+OK logged in";
    std::vector<std::string> mails;
    std::map<int, std::string> topReplies;  // a reply of its own for TOP n
};

// Serves the mailbox: each mail's head for TOP n 0, "+OK" for DELE, and QUIT ends.
inline ScriptedServer::Script pop3Server(Mailbox box) {
    return [box](ScriptConn& c) {
        if (!c.send(box.greeting + "\r\n")) return;
        for (;;) {
            const std::string cmd = c.command(20000);
            if (cmd.empty()) return;
            std::string reply;
            int n = 0;
            if (cmd.rfind("USER ", 0) == 0) {
                reply = box.userReply;
            } else if (cmd.rfind("PASS ", 0) == 0) {
                reply = box.passReply;
            } else if (cmd == "STAT") {
                reply = "+OK " + std::to_string(box.mails.size()) + " 4000";
            } else if (std::sscanf(cmd.c_str(), "TOP %d 0", &n) == 1) {
                if (box.topReplies.count(n)) {
                    reply = box.topReplies.at(n);
                } else if (n >= 1 && n <= static_cast<int>(box.mails.size())) {
                    const std::string& m = box.mails[static_cast<size_t>(n - 1)];
                    reply = "+OK\r\n" + m.substr(0, m.find("\r\n\r\n") + 4) + ".";
                } else {
                    reply = "-ERR no such message";
                }
            } else if (cmd.rfind("DELE ", 0) == 0) {
                reply = "+OK deleted";
            } else if (cmd == "QUIT") {
                c.send("+OK bye\r\n");
                return;
            } else {
                reply = "-ERR unknown";
            }
            if (!c.send(reply + "\r\n")) return;
        }
    };
}

// Starts the engine's look-up and waits for its end (at most waitMs): the record's result,
// or INT32_MIN when it did not end.
inline int32_t runEmailDns(ZR_QornClient& engine, uint32_t waitMs = 60000) {
    if (!engine.StartEmailDns()) return INT32_MIN;
    const uint64_t end = platform::tickCount64() + waitMs;
    while (engine.dnsTask.running && platform::tickCount64() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return engine.dnsTask.running ? INT32_MIN : engine.dnsTask.result.load();
}

}  // namespace engine_test

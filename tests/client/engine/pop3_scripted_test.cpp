// The mail-DNS look-up against a scripted POP3 server: which messages it examines, which mail
// it takes, what it deletes, the end with QUIT, and the last error of every early end.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/engine/pop3.h"
#include "platform/clock.h"
#include "tests/client/engine/address_mail.h"
#include "tests/client/engine/engine_harness.h"

using engine_test::addressMail;
using engine_test::Harness;
using engine_test::Mailbox;
using engine_test::plainMail;
using engine_test::pop3Server;
using engine_test::ScriptConn;
using engine_test::ScriptedServer;
using engine_test::Tamper;

namespace {

// Drives the POP3 client against a scripted mailbox and checks both its result and the exact
// commands it sent. lookUp does one complete look-up: it starts the server, fills in the settings
// with configure, applies a test's change, runs DoEmailDns and collects the outcome in a Lookup.
// The helpers matching and tops turn the recorded commands and the expected ranges into lists that
// can be compared directly. The last test goes through the engine's own look-up instead, to check
// what it does with the address and what it logs.
constexpr char kKey[] = "Shared-check-key-9";

// The client's settings for the scripted server on 127.0.0.1.
void configure(ZR_SmtpPop3Client& p, uint16_t port, int32_t examined = 10) {
    p.ipv6 = 0;
    p.tls = 0;
    p.deleteOlder = 1;
    p.port = port;
    p.examinedCount = examined;
    std::snprintf(p.userName, sizeof p.userName, "mbox");
    p.password = "secret";
    std::snprintf(p.serverAddress, sizeof p.serverAddress, "127.0.0.1");
    std::snprintf(p.checkKey, sizeof p.checkKey, "%s", kKey);
    // With no subject configured the client looks for its default one, "Norvo server ip address
    // email=", as the first case of SubjectRules shows.
    p.subject[0] = '\0';
}

// done and lastError are separate results: a refused TOP leaves an error although the look-up
// finishes, and an empty mailbox ends it early with kPop3Ok. A test has to check both.
struct Lookup {
    bool done = false;
    std::string address;
    uint16_t port = 0;
    int32_t lastError = 0;
    std::vector<std::string> commands;
};

Lookup lookUp(const Mailbox& box, int32_t examined = 10,
              std::function<void(ZR_SmtpPop3Client&)> adjust = nullptr) {
    ScriptedServer server(pop3Server(box));
    ZR_SmtpPop3Client p;
    configure(p, server.port(), examined);
    // Applied after configure, so that a test can override any of the settings.
    if (adjust) adjust(p);
    Lookup out;
    char address[kEmailDnsAddressSize];
    out.done = p.DoEmailDns(address, &out.port);
    // The buffer is read whatever DoEmailDns returned, so it must hold a terminated text after a
    // failure too.
    out.address = address;
    out.lastError = p.lastError;
    // The client closes its side before finish() collects the commands.
    p.Close();
    out.commands = server.finish();
    return out;
}

std::vector<std::string> matching(const Lookup& r, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : r.commands)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

// Expands ranges into commands, both ends included: {{1, 2}, {5, 5}} gives TOP 1 0, TOP 2 0 and
// TOP 5 0. The 0 asks for the headers without any line of the body.
std::vector<std::string> tops(std::initializer_list<std::pair<int, int>> ranges) {
    std::vector<std::string> out;
    for (auto [a, b] : ranges)
        for (int i = a; i <= b; ++i) out.push_back("TOP " + std::to_string(i) + " 0");
    return out;
}

TEST(Pop3Scripted, NewestMailWinsAndOlderAddressMailsAreDeleted) {
    // DELE takes the message's position, counted from 1, not the number written in the mail. In
    // the first case number 7 is at position 2 and number 9 at position 4, so 9 is taken and "DELE
    // 2" is sent. The second case turns the order round to show that the number decides; position
    // counts only between equal numbers. A mail with a wrong check value is neither taken nor
    // deleted.
    struct Case {
        const char* what;
        std::vector<std::string> mails;
        std::string address;
        uint16_t port;
        std::vector<std::string> deleted;
    } cases[] = {
        {"7 then 9",
         {plainMail(1), addressMail(7, "2001:db8::7", kKey), plainMail(2),
          addressMail(9, "2001:db8::9", kKey, "Norvo server ip address email=", Tamper::kNone,
                      "2200")},
         "2001:db8::9",
         2200,
         {"DELE 2"}},
        {"9 then 7",
         {addressMail(9, "2001:db8::9", kKey), addressMail(7, "2001:db8::7", kKey)},
         "2001:db8::9",
         2121,
         {"DELE 2"}},
        {"equal numbers: the later",
         {addressMail(5, "2001:db8::a", kKey), addressMail(5, "2001:db8::b", kKey)},
         "2001:db8::b",
         2121,
         {"DELE 1"}},
        {"wrong 28th digit ignored",
         {addressMail(3, "2001:db8::3", kKey),
          addressMail(8, "2001:db8::8", kKey,
                      "Norvo server ip address email=", Tamper::kLastDigit)},
         "2001:db8::3",
         2121,
         {}},
        {"check value in capitals taken",
         {addressMail(3, "2001:db8::3", kKey),
          addressMail(8, "2001:db8::8", kKey,
                      "Norvo server ip address email=", Tamper::kUpperCase)},
         "2001:db8::8",
         2121,
         {"DELE 1"}},
        {"another key ignored", {addressMail(4, "2001:db8::4", "Some-other-key")}, "", 0, {}},
        {"no port",
         {addressMail(4, "2001:db8::4", kKey, "Norvo server ip address email=", Tamper::kNone, "")},
         "2001:db8::4",
         0,
         {}},
        {"no address mail", {plainMail(1), plainMail(2)}, "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mailbox box;
        box.mails = c.mails;
        const Lookup r = lookUp(box);
        EXPECT_TRUE(r.done) << r.lastError;
        EXPECT_EQ(r.address, c.address);
        EXPECT_EQ(r.port, c.port);
        EXPECT_EQ(matching(r, "DELE"), c.deleted);
        // back() on an empty list is undefined, so the test has to stop here if no command was
        // recorded.
        ASSERT_FALSE(r.commands.empty());
        // A POP3 server carries out deletions only after QUIT, so without it the DELE commands
        // would have no effect.
        EXPECT_EQ(r.commands.back(), "QUIT");
    }
    // Without the delete flag nothing is deleted.
    Mailbox box;
    box.mails = {addressMail(7, "2001:db8::7", kKey), addressMail(9, "2001:db8::9", kKey)};
    // Mail 7 is older and would be deleted by default; switching the flag off must leave the
    // choice of mail 9 unchanged.
    const Lookup r = lookUp(box, 10, [](ZR_SmtpPop3Client& p) { p.deleteOlder = 0; });
    EXPECT_EQ(r.address, "2001:db8::9");
    EXPECT_TRUE(matching(r, "DELE").empty());
}

TEST(Pop3Scripted, SubjectRules) {
    // The subject is compared without regard to letter case, whichever side has the capitals. In
    // the last case an "x" stands between the configured text and the number 12, and the mail is
    // not taken.
    struct Case {
        std::string configured, written;
        bool taken;
    } cases[] = {
        {"", "Norvo server ip address email=", true}, {"MY SERVER NO.", "my server no.", true},
        {"my server no.", "My Server No.", true},     {"my server", "other server", false},
        {"my server no.", "my server no.x", false},  // the number must follow at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured + " / " + c.written);
        Mailbox box;
        const std::string mail = addressMail(12, "2001:db8::c", kKey, c.written);
        box.mails = {mail};
        const Lookup r = lookUp(box, 10, [&](ZR_SmtpPop3Client& p) {
            std::snprintf(p.subject, sizeof p.subject, "%s", c.configured.c_str());
        });
        EXPECT_EQ(r.address, c.taken ? "2001:db8::c" : "");
    }
}

TEST(Pop3Scripted, ExaminedMessagesAtBothEnds) {
    // The count applies to each end of the mailbox. With 30 mails and a count of 10 the second
    // range starts at 30 - 10 + 1 = 21; with 250 mails and the count cut to 100 it starts at 151.
    // When the two ranges would meet, as with 20 mails, the messages are read once from first to
    // last.
    struct Case {
        int mails;
        int32_t examined;
        std::vector<std::string> tops;
    } cases[] = {
        {30, 10, tops({{1, 10}, {21, 30}})},
        {30, 1, tops({{1, 10}, {21, 30}})},  // 2 or less become 10
        {30, 500, tops({{1, 30}})},          // above 100 becomes 100
        {20, 10, tops({{1, 20}})},           // not more than twice the count: all
        {250, 500, tops({{1, 100}, {151, 250}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mails) + " mails, count " + std::to_string(c.examined));
        Mailbox box;
        // Plain mails contain no address, so nothing is taken and the TOP commands alone show
        // which messages were examined.
        for (int i = 0; i < c.mails; ++i) box.mails.push_back(plainMail(i));
        const Lookup r = lookUp(box, c.examined);
        EXPECT_TRUE(r.done);
        EXPECT_EQ(matching(r, "TOP"), c.tops);
    }
}

TEST(Pop3Scripted, LastErrorOfEveryEarlyEnd) {
    struct Case {
        const char* what;
        Mailbox box;
        std::function<void(ZR_SmtpPop3Client&)> adjust;
        bool done;
        int32_t error;
    };
    // A greeting of "+OK" with nothing after it counts as no greeting, which is a different error
    // from the refusal "-ERR" in the next mailbox.
    Mailbox lone;
    lone.greeting = "+OK";
    Mailbox refusedGreeting;
    refusedGreeting.greeting = "-ERR go away";
    Mailbox badUser;
    badUser.userReply = "-ERR no";
    Mailbox badPass;
    badPass.passReply = "-ERR wrong";
    Mailbox refusedTop;
    refusedTop.mails = {addressMail(1, "2001:db8::1", kKey), addressMail(2, "2001:db8::2", kKey)};
    // topReplies is keyed by message number, so message 1 is still read normally. The look-up
    // finishes, keeps the refusal as its last error, and deletes nothing.
    refusedTop.topReplies[2] = "-ERR busy";
    Mailbox longHeaders;
    // Each header line takes 2909 bytes with its line end. Two lines make 5818 and still fit, and
    // the third passes 7999, so it is the total that breaks the limit and not a single long line.
    longHeaders.mails = {"X-pad: " + std::string(2900, 'p') +
                         "\r\nX-pad: " + std::string(2900, 'p') +
                         "\r\nX-pad: " + std::string(2900, 'p') + "\r\n\r\n"};
    Mailbox empty;
    // The cases that change a setting use a default mailbox, so the error comes from the client's
    // own check. The user name with a line break must be refused, since sending it would put "DELE
    // 1" on a line of its own as a second command.
    const Case cases[] = {
        {"lone +OK greeting", lone, nullptr, false, kPop3NoGreeting},
        {"refused greeting", refusedGreeting, nullptr, false, kPop3BadGreeting},
        {"USER refused", badUser, nullptr, false, kPop3LoginRefused},
        {"PASS refused", badPass, nullptr, false, kPop3LoginRefused},
        {"TOP refused goes on", refusedTop, nullptr, true, kPop3TopRefused},
        {"headers longer than 7999 bytes", longHeaders, nullptr, false, kPop3HeadersTooLong},
        {"empty mailbox", empty, nullptr, false, kPop3Ok},
        {"no user name", Mailbox(), [](ZR_SmtpPop3Client& p) { p.userName[0] = '\0'; }, false,
         kPop3NoUserName},
        {"no password", Mailbox(), [](ZR_SmtpPop3Client& p) { p.password.clear(); }, false,
         kPop3NoPassword},
        {"port 0", Mailbox(), [](ZR_SmtpPop3Client& p) { p.port = 0; }, false, kPop3NoPort},
        {"no server", Mailbox(), [](ZR_SmtpPop3Client& p) { p.serverAddress[0] = '\0'; }, false,
         kPop3NoServer},
        {"IPv6 wanted of an IPv4 address", Mailbox(), [](ZR_SmtpPop3Client& p) { p.ipv6 = 1; },
         false, kPop3NoIpv6Address},
        {"a line break in the user name", Mailbox(),
         [](ZR_SmtpPop3Client& p) { std::snprintf(p.userName, sizeof p.userName, "a\r\nDELE 1"); },
         false, kPop3LoginRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Lookup r = lookUp(c.box, 10, c.adjust);
        EXPECT_EQ(r.done, c.done);
        EXPECT_EQ(r.lastError, c.error);
        // No case may delete anything, not even the one whose look-up goes on after the refused
        // TOP.
        EXPECT_TRUE(matching(r, "DELE").empty());
    }
    // A mailbox server that does not answer within the connect wait is left at the stop.
    ScriptedServer silent([](ScriptConn& c) {
        // The server waits for a line and sends no greeting, so the client stays in its wait for
        // up to 20 seconds unless the stop flag ends it.
        std::string l;
        c.readLine(l, 20000);
    });
    ZR_SmtpPop3Client p;
    configure(p, silent.port());
    std::atomic<uint8_t> stop{0};
    // The client keeps a pointer to this local flag, so the flag has to outlive the look-up.
    p.stopFlag = &stop;
    std::thread stopper([&] {
        // The delay gives the look-up time to reach its wait before the flag is raised.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = 1;
    });
    const uint64_t start = platform::tickCount64();
    char address[kEmailDnsAddressSize];
    EXPECT_FALSE(p.DoEmailDns(address, nullptr));
    // The thread refers to the local flag and must be joined before the test leaves this scope.
    stopper.join();
    // 300 ms pass before the stop, which leaves the client 250 ms to notice it and return.
    EXPECT_LT(platform::tickCount64() - start, 300u + 250u);
}

TEST(Pop3Scripted, ThreadTakesOnlyAnIpv6AddressAndWarns) {
    // All four mails carry a valid check value, so the last two are turned down for their address
    // alone: an IPv4 address and a host name, each with a port. The result is then -1 and the
    // engine keeps 127.0.0.1.
    struct Case {
        std::string mailAddress, key;
        int32_t result;
        std::string serverAddress;
        bool keyWarning;
    } cases[] = {
        {"2001:db8::9", kKey, 1, "2001:db8::9", false},
        {"::1", "", 1, "::1", true},  // the built-in key: anyone could have written it
        {"1.2.3.4:21", kKey, -1, "127.0.0.1", false},
        {"host:21", kKey, -1, "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mailAddress);
        Mailbox box;
        box.mails = {addressMail(3, c.mailAddress, c.key)};
        ScriptedServer server(pop3Server(box));
        Harness h;
        h.server("127.0.0.1", 21);
        configure(*h.engine.pop3(), server.port());
        // The client must use the same key the mail was signed with, so the key set by configure
        // is replaced; otherwise the case without a key would fail on the check value.
        std::snprintf(h.engine.pop3()->checkKey, sizeof h.engine.pop3()->checkKey, "%s",
                      c.key.c_str());
        EXPECT_EQ(engine_test::runEmailDns(h.engine), c.result);
        EXPECT_EQ(std::string(h.engine.serverAddress), c.serverAddress);
        EXPECT_EQ(h.logged("check key is the built-in default"), c.keyWarning);
        EXPECT_TRUE(h.logged("without TLS"));
        // The failure line must appear for a negative result and be absent after a success, so
        // both directions are checked.
        EXPECT_EQ(h.logged("Email dns failed:"), c.result < 0);
    }
}

}  // namespace

// ZR_SmtpClient against real mail servers on 127.0.0.1 (python3-aiosmtpd with TLS from the
// first byte and AUTH LOGIN, and two raw listeners): one whole mail as the server receives
// it, each failure with its code, certificate checks and the stop request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "service/server/smtpclient.h"
#include "tests/service/server/smtp_peer.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_folder.h"

using norvo_test::SmtpPeer;

namespace {

// The suite starts one set of mail servers for all its tests, and each test builds its own client,
// fills it through configure and calls sendMail. The outcome is judged from two sides: lastError
// and lastReply in the client, and the mails the peer has stored. The mailbox is shared and grows
// from test to test, so tests that look at it note its size before sending and compare against
// that count.
constexpr char kUser[] = "mailer";
constexpr char kPassword[] = "Mail-pass-7";

class SmtpClientTest : public ::testing::Test {
protected:
    // Runs once before the first test. The result of start is only kept here; SetUp turns it into
    // a failure of each test.
    static void SetUpTestSuite() {
        folder_ = new norvo_test::TempFolder("norvo-smtp");
        peer_ = new SmtpPeer;
        // Each entry is NAME=KIND; the name is what configure later hands to port() to find the
        // listener's number.
        started_ = peer_->start(folder_->path().string(), "127.0.0.1",
                                {"tls=tls", "plain=plain", "reject=reject", "nologin=nologin",
                                 "silent=silent", "longline=longline"});
    }
    static void TearDownTestSuite() {
        // The peer goes first: its destructor ends the server process, which keeps its log and
        // mails in the folder.
        delete peer_;
        delete folder_;
        peer_ = nullptr;
        folder_ = nullptr;
    }
    // A fatal failure in SetUp skips the test body, so no test runs against servers that did not
    // start.
    void SetUp() override { ASSERT_TRUE(started_) << peer_->error(); }

    // A client with complete settings for the named listener of the peer.
    static void configure(ZR_SmtpClient& c, const char* listener, bool tls) {
        // A reference, so the lines below write into the client itself.
        ZR_MailSettings& m = c.settings;
        m.Enable_Sendmail = 1;
        m.Tls_Sendmail = tls;
        // Off by default, because the peer's certificate comes from the test's own CA; tests that
        // want verification switch it on after this call.
        m.Cert_Verify = 0;
        m.Ipv6_Sendmail = 0;
        // An unknown listener name gives port 0, which the client reports as kSmtpNoPort.
        m.Server_port = peer_->port(listener);
        std::strcpy(m.Server_addr, "127.0.0.1");
        std::strcpy(m.Mail_username, kUser);
        std::strcpy(m.password, kPassword);
        std::strcpy(m.Mail_from, "norvo@example.org");
        std::strcpy(m.Mail_sendto, "owner@example.org");
        std::strcpy(m.Mail_subject, "_Norvo_dnsmail_");
        std::strcpy(m.Encode_string, "shared-key");
        // These two texts come back in the X-norvo-ipv6 head line that the first test checks.
        std::strcpy(c.addressText, "2001:db8:0:0:0:0:0:5");
        std::strcpy(c.portText, "2121");
    }

    static norvo_test::TempFolder* folder_;
    static SmtpPeer* peer_;
    static bool started_;
};

norvo_test::TempFolder* SmtpClientTest::folder_ = nullptr;
SmtpPeer* SmtpClientTest::peer_ = nullptr;
bool SmtpClientTest::started_ = false;

// The head lines of a mail up to the empty line, each without its CR LF.
std::vector<std::string> headLines(const std::string& data) {
    std::vector<std::string> lines;
    for (std::size_t at = 0;;) {
        const std::size_t end = data.find("\r\n", at);
        // A CR LF found right at the start of a line is the empty line that ends the head. In "A:
        // 1\r\nB: 2\r\n\r\nbody" the lines start at 0 and 6, then at 12 the search finds 12 itself
        // and two lines are returned. Text without a closing CR LF is left out.
        if (end == std::string::npos || end == at) return lines;
        lines.push_back(data.substr(at, end - at));
        at = end + 2;
    }
}

// The server answers EHLO with several lines ("250-..." before "250 ..."): only the last
// line's number counts. A refused copy recipient does not stop the mail.
TEST_F(SmtpClientTest, SendsOneMailOverImplicitTlsWithAuthLogin) {
    ZR_SmtpClient c;
    configure(c, "tls", true);
    // The first copy address is the one the server refuses; the second must still be accepted
    // after it.
    std::strcpy(c.settings.Mail_cc, "refuse-me@example.org");
    std::strcpy(c.settings.Mail_cc2, "copy@example.org");
    const std::size_t before = peer_->mails().size();
    // In SMTP a line holding a single dot ends the message, so this body would be cut off at its
    // third line if the client did not double leading dots.
    const std::string body = "First line\r\n.a line that begins with a dot\r\n.\r\nLast line\r\n";
    ASSERT_TRUE(c.sendMail(body.c_str())) << c.lastError << " " << c.lastReply;
    EXPECT_EQ(c.lastError, 0);
    c.close();

    const auto mails = peer_->mails(before + 1);
    // Exactly one more: the two accepted recipients share one mail instead of getting one each.
    ASSERT_EQ(mails.size(), before + 1);
    const auto& m = mails.back();
    EXPECT_EQ(m.login, kUser);
    EXPECT_EQ(m.from, "norvo@example.org");
    EXPECT_EQ(m.to, (std::vector<std::string>{"owner@example.org", "copy@example.org"}));

    const auto head = headLines(m.data);
    // Fatal on a mismatch, because the checks below index head[0] to head[5].
    ASSERT_EQ(head.size(), 6u) << m.data;
    EXPECT_EQ(head[0], "From: <norvo@example.org>");
    EXPECT_EQ(head[1], "To: <owner@example.org>");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // What stands between the address and the port is left unchecked.
    EXPECT_EQ(head[2].rfind("X-norvo-ipv6: \"2001:db8:0:0:0:0:0:5 ", 0), 0u) << head[2];
    // The last six characters are a space, the four digits of the port and the closing quote.
    EXPECT_EQ(head[2].substr(head[2].size() - 6), " 2121\"");
    EXPECT_EQ(head[3], "X-norvo-device: 0");
    EXPECT_EQ(head[4].rfind("X-norvo-next: \"", 0), 0u);
    // The fixed part with both quotes is 16 characters, so the line must be 66 long: 50 characters
    // between the quotes, whatever they are.
    EXPECT_EQ(head[4].size(), std::string("X-norvo-next: \"\"").size() + 50);
    // A 1 follows the configured subject directly; the rest of the line is not compared.
    EXPECT_EQ(head[5].rfind("Subject: _Norvo_dnsmail_1", 0), 0u) << head[5];
    // The body comes back as it was given: the doubled dots are taken off again.
    EXPECT_NE(m.data.find("\r\n\r\n" + body), std::string::npos) << m.data;
}

TEST_F(SmtpClientTest, SendsInTheClearWhenTlsIsOff) {
    ZR_SmtpClient c;
    configure(c, "plain", false);
    const std::size_t before = peer_->mails().size();
    ASSERT_TRUE(c.sendMail("plain body\r\n")) << c.lastError << " " << c.lastReply;
    EXPECT_EQ(peer_->mails(before + 1).size(), before + 1);
}

// The subject goes out as it stands on its head line; one with a control character is used
// for the mail in hand (already built) and replaced by the built-in subject afterwards.
TEST_F(SmtpClientTest, SubjectWithAControlCharacterGivesWayToTheBuiltInOne) {
    ZR_SmtpClient c;
    configure(c, "plain", false);
    std::strcpy(c.settings.Mail_subject, "Bad\tsubject");
    const std::size_t before = peer_->mails().size();
    ASSERT_TRUE(c.sendMail("one\r\n")) << c.lastError;
    // The second mail must come from the same client object, since the replaced subject is kept in
    // that client's settings.
    ASSERT_TRUE(c.sendMail("two\r\n")) << c.lastError;
    const auto mails = peer_->mails(before + 2);
    ASSERT_EQ(mails.size(), before + 2);
    // Mails are listed in order of arrival, so index before is the first one sent here and before
    // + 1 the second.
    EXPECT_NE(mails[before].data.find("\r\nSubject: Bad\tsubject1"), std::string::npos)
        << mails[before].data;
    EXPECT_NE(mails[before + 1].data.find("\r\nSubject: Norvo server ip address email=1"),
              std::string::npos)
        << mails[before + 1].data;
}

struct FailureCase {
    const char* name;
    const char* listener;
    bool tls;
    // Applied after configure to spoil one setting; null leaves the settings complete. A plain
    // function pointer suffices because the lambdas capture nothing.
    void (*change)(ZR_SmtpClient&);
    int32_t code;
    const char* replyPart;  // expected in the last reply line, or null
};

TEST_F(SmtpClientTest, EachFailureEndsTheMailWithItsCode) {
    const FailureCase cases[] = {
        {"554 after the message", "reject", true, nullptr, kSmtpMessageRefused, "554"},
        {"AUTH LOGIN not offered", "nologin", true, nullptr, kSmtpLoginRefused, "504"},
        {"wrong password", "tls", true,
         [](ZR_SmtpClient& c) { std::strcpy(c.settings.password, "wrong"); }, kSmtpPasswordRefused,
         "535"},
        {"wrong user name", "tls", true,
         [](ZR_SmtpClient& c) { std::strcpy(c.settings.Mail_username, "nobody"); },
         kSmtpPasswordRefused, "535"},
        {"unverifiable certificate", "tls", true,
         [](ZR_SmtpClient& c) { c.settings.Cert_Verify = 1; }, kSmtpTlsHandshakeFailed, nullptr},
        {"TLS to a plain server", "plain", true, nullptr, kSmtpTlsHandshakeFailed, nullptr},
        {"server never answers", "silent", false,
         [](ZR_SmtpClient& c) { c.timeouts.replyMs = 800; }, kSmtpNoGreeting, nullptr},
        {"reply line over 997 bytes", "longline", false, nullptr, kSmtpNoGreeting, nullptr},
        {"nothing listens", "plain", false,
         [](ZR_SmtpClient& c) {
             // The port is picked when the case runs, not when the table is built, which keeps the
             // time short in which something else could take it.
             c.settings.Server_port =
                 norvo_test::closedLoopbackPort(platform::AddressFamily::kIpv4);
         },
         kSmtpConnectWaitFailed, nullptr},
        {"IPv6 wanted, IPv4 server", "plain", false,
         [](ZR_SmtpClient& c) { c.settings.Ipv6_Sendmail = 1; }, kSmtpNoIpv6Address, nullptr},
        {"no sender", "plain", false, [](ZR_SmtpClient& c) { c.settings.Mail_from[0] = 0; },
         kSmtpNoSender, nullptr},
        {"no user name", "plain", false, [](ZR_SmtpClient& c) { c.settings.Mail_username[0] = 0; },
         kSmtpNoUserName, nullptr},
        {"no password", "plain", false, [](ZR_SmtpClient& c) { c.settings.password[0] = 0; },
         kSmtpNoPassword, nullptr},
        {"no recipient", "plain", false, [](ZR_SmtpClient& c) { c.settings.Mail_sendto[0] = 0; },
         kSmtpNoRecipient, nullptr},
        {"port 0", "plain", false, [](ZR_SmtpClient& c) { c.settings.Server_port = 0; },
         kSmtpNoPort, nullptr},
        {"no server", "plain", false, [](ZR_SmtpClient& c) { c.settings.Server_addr[0] = 0; },
         kSmtpNoServer, nullptr},
        {"body too long", "plain", false, nullptr, kSmtpBodyTooLong, nullptr},
    };
    // Taken once for the whole table, as no case may add a mail.
    const std::size_t before = peer_->mails().size();
    for (const FailureCase& f : cases) {
        SCOPED_TRACE(f.name);
        ZR_SmtpClient c;
        configure(c, f.listener, f.tls);
        if (f.change) f.change(c);
        // The body is not part of the client, so change cannot alter it; the case for a long body
        // is recognised by its expected code instead.
        const std::string body = f.code == kSmtpBodyTooLong ? std::string(4000, 'b') : "body\r\n";
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.sendMail(body.c_str()));
        EXPECT_EQ(c.lastError, f.code) << c.lastReply;
        if (f.replyPart) {
            EXPECT_NE(std::string(c.lastReply).find(f.replyPart), std::string::npos) << c.lastReply;
        }
        // Also bounds the time to fail: the silent server, for one, must be given up after its 800
        // ms reply limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        c.close();
    }
    // With both arguments 0 the mailbox is read once, without waiting.
    EXPECT_EQ(peer_->mails(0, 0).size(), before) << "a failed mail reached the mailbox";
}

// With Cert_Verify on, the server's chain must lead to a trusted root (here the test's CA,
// given to the library's default locations through SSL_CERT_FILE) and name the server.
TEST_F(SmtpClientTest, VerifiedCertificateMustNameTheServer) {
    ::setenv("SSL_CERT_FILE", peer_->caFile().c_str(), 1);
    struct Case {
        const char* server;
        // Both names reach the same listener with the same chain, so the second case can fail only
        // on the name.
        bool sent;
    } cases[] = {{"localhost", true}, {"127.0.0.1", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.server);
        ZR_SmtpClient c;
        configure(c, "tls", true);
        c.settings.Cert_Verify = 1;
        std::strcpy(c.settings.Server_addr, k.server);
        EXPECT_EQ(c.sendMail("verified\r\n"), k.sent) << c.lastError;
        EXPECT_EQ(c.lastError, k.sent ? 0 : kSmtpTlsHandshakeFailed);
    }
    ::unsetenv("SSL_CERT_FILE");
}

TEST_F(SmtpClientTest, StopRequestEndsEveryWaitAtOnce) {
    ZR_SmtpClient c;
    configure(c, "silent", false);
    std::atomic<uint8_t> stop{0};
    // The client reads the flag through this pointer while another thread sets it, hence the
    // atomic.
    c.stopFlag = &stop;
    std::thread stopper([&] {
        // The delay gives the client time to connect and settle into waiting for a greeting that
        // does not come.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = 1;
    });
    const auto start = std::chrono::steady_clock::now();
    // Not a fatal check: leaving the test before the join would destroy a running std::thread,
    // which terminates the program.
    EXPECT_FALSE(c.sendMail("never\r\n"));
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(c.lastError, kSmtpStopped);
    // The flag is set after about 300 ms, which leaves the client some 1200 ms to notice it.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

}  // namespace

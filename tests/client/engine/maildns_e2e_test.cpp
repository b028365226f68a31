// The mail-DNS look-up against a real POP3 server (dovecot, started by the test on loopback
// with its own configuration, certificate and Maildir), with address mails signed by the
// check library and one written by the service's own address-mail code; the address found
// then serves the log-in to the real service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "service/server/addressmail.h"
#include "service/server/smtpclient.h"
#include "tests/client/engine/address_mail.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/support/env_guard.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using engine_test::addressMail;
using engine_test::Harness;
using engine_test::plainMail;

namespace {

// Runs the engine's mail look-up against a live dovecot and follows the address it finds to a real
// log-in. One Dovecot object is shared by the whole suite: its constructor makes the certificate,
// writes the configuration and starts the daemon, and its destructor stops it. Each test first
// fills the mailbox with setMails, then copies the look-up's settings into a fresh Harness with
// configure, runs the look-up and compares the engine's address, the log and the mails left on
// disk. The mailbox is the state that passes from test to test, so a test must set it before it
// looks anything up.
constexpr char kDovecot[] = "/usr/sbin/dovecot";
constexpr char kKey[] = "Mailbox-check-key-3";
constexpr char kUser[] = "mbox";
constexpr char kPassword[] = "Mail-secret-5";

// dovecot on 127.0.0.1 and ::1 with POP3 and POP3 over TLS, serving one Maildir; its
// certificate names "localhost" and ::1 only.
class Dovecot {
public:
    // Each early return leaves ready_ false, and SetUp then fails every test with dovecot's log
    // instead of letting it run against a missing server.
    Dovecot() {
        ::chmod(root_.path().c_str(), 0755);  // the mail process runs as nobody
        // Both ports must be known before the configuration text is written, because the listeners
        // are named there by number.
        pop3 = norvo_test::freeLoopbackPort();
        pop3s = norvo_test::freeLoopbackPort();
        const auto cert = norvo_test::runProgram(
            {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:P-256", "-nodes", "-keyout", root_ / "key.pem", "-out",
             certificate(), "-days", "2", "-subj", "/CN=localhost", "-addext",
             "subjectAltName=DNS:localhost,IP:::1"});
        if (cert.exitCode != 0) return;
        norvo_test::writeBytes(root_ / "passwd",
                               std::string(kUser) + ":{PLAIN}" + kPassword + "::::::\n");
        const std::string r = root_.path().string();
        // The stream is a temporary that ends with this statement, so the file is flushed and
        // closed before startDaemon hands it to dovecot. The "<" before the certificate and key
        // paths makes dovecot read the files' contents, and disable_plaintext_auth = no lets USER
        // and PASS through without TLS, which the plain POP3 test needs.
        std::ofstream(root_ / "dovecot.conf")
            << "base_dir = " << r << "/run\nstate_dir = " << r << "/state\nlog_path = " << r
            << "/dovecot.log\n"
            << "protocols = pop3\nlisten = 127.0.0.1, ::1\nssl = yes\nssl_cert = <" << certificate()
            << "\nssl_key = <" << r
            << "/key.pem\ndisable_plaintext_auth = no\nauth_mechanisms = plain\n"
            << "first_valid_uid = 1\npassdb {\n  driver = passwd-file\n  args = " << r
            << "/passwd\n}\n"
            << "userdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=" << r << "\n}\n"
            << "mail_location = maildir:" << r << "/Maildir\n"
            << "service pop3-login {\n  inet_listener pop3 {\n    port = " << pop3
            << "\n  }\n  inet_listener pop3s {\n    port = " << pop3s
            << "\n    ssl = yes\n  }\n}\n";
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "state");
        // The empty Maildir has to exist with its final owner before the daemon starts.
        setMails({});
        if (!startDaemon()) return;
        // Set before the wait below, so that a daemon which started but did not open its ports in
        // time is still stopped by the destructor.
        started_ = true;
        // Ready once both listeners take connections.
        const uint64_t end = platform::tickCount64() + 15000;
        // Polls every 20 ms for at most 15 seconds. The ports are probed once more after the loop,
        // so ready_ reflects their state at the end and not merely whether the time ran out.
        while (platform::tickCount64() < end && !(accepts(pop3) && accepts(pop3s)))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ready_ = accepts(pop3) && accepts(pop3s);
    }
    // The body runs before the members are destroyed, so root_ still holds the configuration file
    // that the stop command reads.
    ~Dovecot() {
        if (started_) norvo_test::runProgram({kDovecot, "-c", root_ / "dovecot.conf", "stop"});
    }
    bool ready() const { return ready_; }
    std::string certificate() const { return root_ / "cert.pem"; }
    std::string log() const { return norvo_test::readBytes(root_ / "dovecot.log"); }

    // The mailbox holds exactly these mails, in this order.
    void setMails(const std::vector<std::string>& mails) {
        const fs::path box = root_ / "Maildir";
        // Removing the whole folder also drops whatever dovecot keeps beside the mails, so nothing
        // from an earlier test carries over.
        fs::remove_all(box);
        for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(box / sub);
        // The names carry rising times, 1600000000.M0.test, then 1600000001.M1.test, which gives
        // mail i the message number i + 1. The prefixes have equal length, so sorting the names as
        // text gives the same order back in mails().
        for (size_t i = 0; i < mails.size(); ++i)
            norvo_test::writeBytes(
                (box / "new" /
                 (std::to_string(1600000000 + i) + ".M" + std::to_string(i) + ".test"))
                    .string(),
                mails[i]);
        // The files were written by the test's own user, but the mail process runs as nobody and
        // must be able to move and delete them.
        norvo_test::runProgram({"/bin/chown", "-R", "nobody:nogroup", box.string()});
    }
    // The mails still in the mailbox, oldest first.
    std::vector<std::string> mails() const {
        std::vector<std::pair<std::string, std::string>> found;
        // Dovecot moves a mail from new to cur once a session has seen it, so both folders have to
        // be read to find all that is left.
        for (const char* sub : {"cur", "new"})
            for (const auto& e : fs::directory_iterator(root_.path() / "Maildir" / sub))
                found.emplace_back(e.path().filename().string(),
                                   norvo_test::readBytes(e.path().string()));
        // The file name is the first half of each pair and decides the order. A move to cur may
        // add flags at the end of the name but keeps the time in front, so the order of setMails
        // survives.
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        for (auto& f : found) out.push_back(f.second);
        return out;
    }

    uint16_t pop3 = 0, pop3s = 0;

private:
    // dovecot's master goes to the background and keeps the standard streams it was given, so
    // it gets /dev/null rather than a pipe that a waiting reader would hold open.
    bool startDaemon() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd : {0, 1, 2})
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
        const std::string conf = root_ / "dovecot.conf";
        // argv points into conf, which therefore has to live until posix_spawn returns. The casts
        // are there because the argument array is declared with non-const strings.
        char* argv[] = {const_cast<char*>(kDovecot), const_cast<char*>("-c"),
                        const_cast<char*>(conf.c_str()), nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, kDovecot, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // The process waited for is the starter, which exits once the master is in the background,
        // so exit code 0 means that dovecot took its configuration. The order of the conditions
        // matters: pid is valid only if the spawn succeeded, and status only if waitpid returned
        // that pid.
        return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }
    // Probes over IPv4 alone and drops the connection at once when the holder goes out of scope;
    // the listener on ::1 is not checked separately.
    static bool accepts(uint16_t port) {
        platform::SocketHolder s(platform::createTcpSocket(platform::AddressFamily::kIpv4));
        return platform::connectSocket(s.get(),
                                       platform::ipv4Address(platform::kIpv4Loopback, port));
    }
    norvo_test::TempFolder root_{"norvo-dovecot"};
    bool started_ = false, ready_ = false;
};

class MailDns : public testing::Test {
protected:
    static void SetUpTestSuite() { dovecot = new Dovecot(); }
    static void TearDownTestSuite() {
        delete dovecot;
        dovecot = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so the bodies can rely on a
        // running server.
        ASSERT_TRUE(dovecot->ready()) << dovecot->log();
        // The mailbox server's certificate is the one trusted root of these tests.
        env.set("SSL_CERT_FILE", dovecot->certificate().c_str());
        // OpenSSL looks for roots in a folder as well as in a file; a folder that does not exist
        // keeps the system's own roots out.
        env.set("SSL_CERT_DIR", "/nonexistent");
    }
    // The look-up's settings as the main window writes them.
    static void configure(Harness& h, const char* server, bool ipv6, bool tls) {
        ZR_SmtpPop3Client& p = *h.engine.pop3();
        p.ipv6 = ipv6 ? 1 : 0;
        p.tls = tls ? 1 : 0;
        p.deleteOlder = 1;
        // The port follows the tls flag. A test that wants the two to disagree has to overwrite
        // the port after this call, as the refusal test does.
        p.port = tls ? dovecot->pop3s : dovecot->pop3;
        p.examinedCount = 10;
        std::snprintf(p.userName, sizeof p.userName, "%s", kUser);
        p.password = kPassword;
        std::snprintf(p.serverAddress, sizeof p.serverAddress, "%s", server);
        std::snprintf(p.checkKey, sizeof p.checkKey, "%s", kKey);
    }
    static Dovecot* dovecot;
    norvo_test::EnvGuard env;
};
Dovecot* MailDns::dovecot = nullptr;

TEST_F(MailDns, NewestMailOverTlsThenLogInOnTheFoundAddress) {
    auto service = engine_test::makeEngineService(0);
    ASSERT_NE(service, nullptr);
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "mailbox on ::1" : "mailbox on localhost");
        // The address mails are messages 2 and 4, with numbers 7 and 9 and ordinary mails around
        // them. Mail 9 must win and mail 7 must be deleted as the older one.
        const std::vector<std::string> mails = {plainMail(1), addressMail(7, "2001:db8::7", kKey),
                                                plainMail(2), addressMail(9, "::1", kKey),
                                                plainMail(3)};
        dovecot->setMails(mails);
        Harness h;
        h.server("127.0.0.1", service->ports().ftpV4);
        configure(h, ipv6 ? "::1" : "localhost", ipv6, true);
        ASSERT_EQ(engine_test::runEmailDns(h.engine), 1) << h.logText() << dovecot->log();
        EXPECT_STREQ(h.engine.serverAddress, "::1");
        EXPECT_FALSE(h.logged("without TLS"));
        // Mail 7 is gone; the mails that are no address mails stay.
        const std::vector<std::string> left = {mails[0], mails[2], mails[3], mails[4]};
        EXPECT_EQ(dovecot->mails(), left);
        // The address found is where the log-in goes.
        h.server(h.engine.serverAddress, service->ports().ftpV6, "admin",
                 norvo_test::kAdminPassword);
        ASSERT_TRUE(h.start(1));
        ASSERT_EQ(h.run(kOpLogin), 1) << h.slot0().errorText;
        // The first address was IPv4, so an IPv6 session shows that the log-in really used the
        // address from the mail.
        EXPECT_EQ(h.engine.session()->ipv4, 0);
    }
}

TEST_F(MailDns, PlainPop3ReadsTheServicesOwnAddressMail) {
    ZR_SmtpClient writer;
    std::snprintf(writer.settings.Encode_string, sizeof writer.settings.Encode_string, "%s", kKey);
    // Written in capitals here but expected in lower case below, so the test also covers the
    // change of letter case on the way.
    std::snprintf(writer.addressText, sizeof writer.addressText, "2001:DB8::42");
    std::snprintf(writer.portText, sizeof writer.portText, "2121");
    char head[2048];
    const int n = formatAddressMailHead(writer, platform::unixTime(), platform::tickCount(), head,
                                        sizeof head);
    ASSERT_GT(n, 0);
    // The competing mail has number 9, far below a sending time in seconds, so the service's mail
    // wins and the other one is deleted. That leaves the single mail counted at the end.
    dovecot->setMails({addressMail(9, "2001:db8::9", kKey),
                       std::string(head, static_cast<size_t>(n)) + "Report\r\n"});
    Harness h;
    configure(h, "localhost", false, false);
    ASSERT_EQ(engine_test::runEmailDns(h.engine), 1) << h.logText();
    // The writer's mail is numbered with its sending time: the newest.
    EXPECT_STREQ(h.engine.serverAddress, "2001:db8::42");
    EXPECT_TRUE(h.logged("without TLS"));
    EXPECT_EQ(dovecot->mails().size(), 1u);
}

TEST_F(MailDns, RefusalsEndTheLookUpWithTheirLastError) {
    struct Case {
        const char* what;
        const char* server;
        bool tls, plainPort;
        const char* password;
        int32_t error;
    } cases[] = {
        {"certificate for another name", "127.0.0.1", true, false, kPassword, kPop3HandshakeFailed},
        {"wrong password", "localhost", true, false, "wrong", kPop3LoginRefused},
        {"TLS spoken to the plain port", "localhost", true, true, kPassword, kPop3HandshakeFailed},
    };
    // The mailbox holds a mail that a successful look-up would accept, so a case that wrongly got
    // through would show as "::1" in the server address.
    dovecot->setMails({addressMail(9, "::1", kKey)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.server("127.0.0.1", 21);
        configure(h, c.server, false, c.tls);
        // The password and port are replaced after configure, which writes both fields and would
        // undo an earlier change.
        h.engine.pop3()->password = c.password;
        if (c.plainPort) h.engine.pop3()->port = dovecot->pop3;
        EXPECT_EQ(engine_test::runEmailDns(h.engine), -1);
        EXPECT_EQ(h.engine.pop3()->lastError, c.error);
        EXPECT_TRUE(h.logged("Email dns failed:" + std::to_string(c.error))) << h.logText();
        EXPECT_STREQ(h.engine.serverAddress, "127.0.0.1");
        EXPECT_EQ(dovecot->mails().size(), 1u);
    }
}

}  // namespace

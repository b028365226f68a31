// Control sessions under TLS (explicit AUTH and implicit listeners) with openssl s_client,
// curl and Python's ftplib as peers, the must-TLS rule, and log-in in hash mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ftpcheck/logincheck.h"
#include "service/core/replytext.h"
#include "stores/ftpaccount.h"
#include "tests/service/ftp/control_support.h"
#include "tests/support/sandbox_suite.h"

using ftp_e2e::Control;
using norvo_test::kAdminPassword;
using norvo_test::ServiceSandbox;

namespace {

class TlsService : public norvo_test::SandboxSuite<TlsService> {
public:
    static void prepare() {
        ASSERT_TRUE(box_->makeCertificate());
        box_->set("Norvo_ftp", "Service_ipv4tls", "1");
        box_->set("Norvo_ftp", "Service_ipv6tls", "1");
        box_->set("Norvo_ftp", "Implicit_mode", "1");
        box_->set("Norvo_ftp", "Login_v4musttls", "1");
    }

protected:
    static std::string port(uint16_t p) { return std::to_string(p); }
    // Runs openssl s_client against host:p with the output of the shell commands in input
    // as what it sends; what the peer printed.
    static std::string sslClient(const std::string& input, const std::string& host, uint16_t p,
                                 bool startTls) {
        return ftp_e2e::shell("(" + input + ") | /usr/bin/openssl s_client " +
                                  (startTls ? "-starttls ftp " : "") + "-quiet -connect " + host +
                                  ":" + port(p) + " 2>/dev/null",
                              30000)
            .out;
    }
};

TEST_F(TlsService, MustTlsRefusesPlainLoginOnIpv4Only) {
    Control c = ftp_e2e::open(*box_, false);
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(c.cmd("USER admin"), "500 must use tls or ssl login");
    EXPECT_EQ(c.cmd(std::string("PASS ") + kAdminPassword), "500 must use tls or ssl login");
    EXPECT_EQ(c.cmd("MKEY 0").rfind("221 ", 0), 0u);  // 221: this family needs a TLS login
    EXPECT_EQ(c.cmd("AUTH"), "550 bad parameters");
    std::string feat = c.cmd("FEAT");
    EXPECT_NE(feat.find(" PROT\n"), std::string::npos) << feat;
    EXPECT_NE(feat.find(" AUTH\n"), std::string::npos) << feat;
    EXPECT_EQ(feat.find(" EPSV"), std::string::npos) << feat;
    Control d = ftp_e2e::open(*box_, true);
    ASSERT_TRUE(d.valid());
    EXPECT_EQ(d.cmd("USER admin").rfind("331 ", 0), 0u);
}

TEST_F(TlsService, StartTlsWithOpensslThenNoop) {
    for (bool v6 : {false, true}) {
        const std::string host = v6 ? "[::1]" : "127.0.0.1";
        const std::string out = sslClient(
            "sleep 1; printf 'NOOP\\r\\nPBSZ 0\\r\\n'; sleep 1; printf 'QUIT\\r\\n'; sleep 1", host,
            v6 ? box_->ports().ftpV6 : box_->ports().ftpV4, true);
        EXPECT_NE(out.find("200 Command OK\r\n"), std::string::npos) << host << ": " << out;
        // PBSZ needs a log-in: the session answers it, still under TLS.
        EXPECT_NE(out.find("550 login first\r\n"), std::string::npos) << host << ": " << out;
    }
}

// TLS 1.2 only with forward-secret AEAD suites, and TLS 1.3; weaker suites and older versions
// fail the handshake on the explicit and the implicit port.
TEST_F(TlsService, OnlyForwardSecretAeadSuitesAndTls13) {
    struct Case {
        const char* args;
        bool accepted;
    };
    const Case cases[] = {
        {"-tls1_3", true},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
        {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
        {"-tls1_2 -cipher AES128-GCM-SHA256", false},     // no forward secrecy
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false},  // CBC with SHA-1
        {"-tls1_2 -cipher AES256-SHA256", false},
        {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
    };
    for (bool implicit : {false, true}) {
        for (const Case& c : cases) {
            uint16_t p = implicit ? box_->ports().implicitV4 : box_->ports().ftpV4;
            norvo_test::ProcessResult r =
                ftp_e2e::shell(std::string("echo QUIT | /usr/bin/openssl s_client ") +
                                   (implicit ? "" : "-starttls ftp ") + c.args +
                                   " -connect 127.0.0.1:" + port(p) + " 2>&1",
                               30000);
            bool handshake = r.out.find("Cipher is (NONE)") == std::string::npos &&
                             r.out.find("New, TLSv1") != std::string::npos;
            EXPECT_EQ(handshake, c.accepted)
                << (implicit ? "implicit " : "explicit ") << c.args << "\n"
                << r.out;
        }
    }
}

TEST_F(TlsService, ImplicitPortSendsTheWelcomeInsideTls) {
    for (bool v6 : {false, true}) {
        const std::string host = v6 ? "[::1]" : "127.0.0.1";
        const std::string out =
            sslClient("sleep 1; printf 'FEAT\\r\\nQUIT\\r\\n'; sleep 1", host,
                      v6 ? box_->ports().implicitV6 : box_->ports().implicitV4, false);
        EXPECT_NE(out.find("220 Welcome to norvo server 4.30 |0\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find(ftp_reply::auth::kFeatProt), std::string::npos) << out;
        // not on an implicit port
        EXPECT_EQ(out.find(ftp_reply::auth::kFeatAuth), std::string::npos) << out;
    }
    // A plain client on the implicit port gets nothing in the clear.
    Control c(box_->connect(false, box_->ports().implicitV4));
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(c.line(2000), "");
}

TEST_F(TlsService, CurlAndFtplibLogInOverExplicitTls) {
    auto r = ftp_e2e::shell(
        "/usr/bin/curl -sS -k --ssl-reqd --max-time 20 -u admin:" + std::string(kAdminPassword) +
            " -Q NOOP -I ftp://127.0.0.1:" + port(box_->ports().ftpV4) + "/ 2>&1; echo rc=$?",
        30000);
    EXPECT_NE(r.out.find("rc=0"), std::string::npos) << r.out;
    const std::string script =
        "import ftplib, ssl\n"
        "ctx = ssl.create_default_context()\n"
        "ctx.check_hostname = False\n"
        "ctx.verify_mode = ssl.CERT_NONE\n"
        "f = ftplib.FTP_TLS(context=ctx)\n"
        "f.connect('127.0.0.1', " +
        port(box_->ports().ftpV4) +
        ")\n"
        "print(f.login('admin', '" +
        kAdminPassword +
        "'))\n"
        "print(f.sendcmd('PWD'))\n"
        "try:\n"
        "    f.sendcmd('AUTH TLS')\n"
        "except ftplib.error_perm as e:\n"
        "    print(e)\n"
        "f.quit()\n";
    auto p = ftp_e2e::python(script);
    EXPECT_EQ(p.exitCode, 0) << p.err;
    EXPECT_NE(p.out.find("230 Login OK |10 1"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("257 \"/\" is current path"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("500 must use before login"), std::string::npos) << p.out;
}

TEST_F(TlsService, CommandsPipelinedWithAuthAreDropped) {
    // Bytes sent in the clear behind AUTH must not run inside the protected session.
    Control c = ftp_e2e::open(*box_, false);
    ASSERT_TRUE(c.valid());
    ASSERT_TRUE(c.send("AUTH TLS\r\nUSER admin\r\n"));
    EXPECT_EQ(c.line(), "234 AUTH command OK, initializing SSL connection");
    // No reply to the USER line may follow in the clear.
    EXPECT_EQ(c.line(1500), "");
}

// No_ftpplainpass keeps clear passwords off plain connections; Random_failresponse hides a
// failed login behind one of two success-looking replies.
TEST(PlainPasswordRules, ClearPasswordOnlyOverTlsAndFailuresLookRandom) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    ASSERT_TRUE(box.makeCertificate());
    box.set("Norvo_ftp", "Service_ipv4tls", "1");
    box.set("Norvo_ftp", "No_ftpplainpass", "1");
    box.set("Norvo_ftp", "Random_failresponse", "1");
    ASSERT_TRUE(box.startRunning());

    // The right clear password over plain fails like a wrong one, with a reply that depends
    // on the parity of the connection count: two connections in a row get both texts.
    std::vector<std::string> replies;
    for (int i = 0; i < 2; ++i) {
        Control c = ftp_e2e::open(box, false);
        ASSERT_TRUE(c.valid());
        c.cmd("USER admin");
        replies.push_back(c.cmd(std::string("PASS ") + kAdminPassword));
        EXPECT_EQ(c.cmd("PWD"), "550 login first") << "a failed login stays logged out";
        // A proof is no clear password: it still logs in.
        auto f = ftp_e2e::fieldsAfterBar(c.cmd("USER admin"));
        ASSERT_EQ(f.size(), 11u);
        char proof[65];
        ASSERT_TRUE(loginDigestN(kAdminPassword,
                                 static_cast<uint32_t>(std::stoul(f[0], nullptr, 16)),
                                 std::stoull(f[8], nullptr, 16), proof, 0));
        EXPECT_EQ(c.cmd(std::string("PASS ") + proof), "230 Login OK |10 1");
    }
    std::sort(replies.begin(), replies.end());
    EXPECT_EQ(replies, (std::vector<std::string>{"230 Login OK |4 1", "230 Server busy |1 1"}));

    // Over explicit TLS the clear password is taken.
    const std::string script =
        "import ftplib, ssl\n"
        "ctx = ssl.create_default_context()\n"
        "ctx.check_hostname = False\n"
        "ctx.verify_mode = ssl.CERT_NONE\n"
        "f = ftplib.FTP_TLS(context=ctx)\n"
        "f.connect('127.0.0.1', " +
        std::to_string(box.ports().ftpV4) +
        ")\n"
        "print(f.login('admin', '" +
        kAdminPassword +
        "'))\n"
        "print(f.sendcmd('PWD'))\n"
        "f.quit()\n";
    auto p = ftp_e2e::python(script);
    EXPECT_EQ(p.exitCode, 0) << p.err;
    EXPECT_NE(p.out.find("230 Login OK |10 1"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("257 \"/\" is current path"), std::string::npos) << p.out;
}

class HashService : public testing::Test {};

TEST_F(HashService, HashModeChecksTheStoredHash) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    char hash[65];
    accountPasswordHash("hash-pass", hash);
    std::string upper(hash);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    box.set("Norvo_extend", "Use_accountsha", "1");
    ASSERT_TRUE(
        box.writeAccounts("[User_admin]\r\nActive_Mode=1\r\nUser_Name=hank\r\nPass_Word=ignored\r\n"
                          "Pass_Word256=" +
                          upper + "\r\nAccess_Level=4\r\n"));
    ASSERT_TRUE(box.startRunning());
    Control c = ftp_e2e::open(box, false);
    ASSERT_TRUE(c.valid());
    std::string u = c.cmd("USER hank");
    auto f = ftp_e2e::fieldsAfterBar(u);
    ASSERT_EQ(f.size(), 11u) << u;
    EXPECT_EQ(f[6], "1");  // hash mode
    EXPECT_EQ(c.cmd("PASS ignored"), "550 Login failed");
    EXPECT_EQ(c.cmd("PASS hash-pass"), "230 Login OK |4 1");
    // A proof is keyed with the hash.
    Control d = ftp_e2e::open(box, false);
    f = ftp_e2e::fieldsAfterBar(d.cmd("USER hank"));
    ASSERT_EQ(f.size(), 11u);
    char proof[65];
    ASSERT_TRUE(loginDigestN(hash, static_cast<uint32_t>(std::stoul(f[0], nullptr, 16)),
                             std::stoull(f[8], nullptr, 16), proof, 0));
    EXPECT_EQ(d.cmd(std::string("PASS ") + proof), "230 Login OK |4 1");
}

}  // namespace

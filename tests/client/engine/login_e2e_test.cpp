// The engine against the real service: log-in in every form, command protection, and slot 0's
// common tasks (listings over every kind of data connection, folder commands, console lines).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "client/engine/tlstrust.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/support/service_sandbox.h"

namespace fs = std::filesystem;
using engine_test::Harness;
using norvo_test::kAdminPassword;
using norvo_test::ServiceSandbox;

namespace {

using engine_test::kRespcode;
using engine_test::kShake;

// Runs the engine against live services, in two ways: direct Login, SendCommand and CommandProtect
// calls on slot 0, and operations handed to h.run once h.start has succeeded. The EngineService
// tests share one level 0 service through a static pointer, while the protection test starts
// services of its own for each level it needs. Every case builds a new Harness, so a log-in or
// failure in one does not carry over to the next. Server parameters and options are set first,
// then the log-in, then the commands.
std::unique_ptr<ServiceSandbox> makeService(int level) {
    return engine_test::makeEngineService(level);
}

// Keeps one service for the whole suite. Tests may read its ports freely, but whatever they change
// on it stays for the tests that follow.
class EngineService : public testing::Test {
protected:
    // Ownership moves from the unique_ptr to the static pointer, so TearDownTestSuite must delete
    // it.
    static void SetUpTestSuite() { box = makeService(0).release(); }
    static void TearDownTestSuite() {
        delete box;
        box = nullptr;
    }
    // Stops a test before its body when the service could not be made, since port() dereferences
    // box.
    void SetUp() override { ASSERT_NE(box, nullptr); }
    static uint16_t port(bool v6) { return v6 ? box->ports().ftpV6 : box->ports().ftpV4; }
    static const char* host(bool v6) { return v6 ? "::1" : "127.0.0.1"; }
    static ServiceSandbox* box;
};
ServiceSandbox* EngineService::box = nullptr;

TEST_F(EngineService, LoginOverBothFamiliesPlainAndTlsNormalAndBackup) {
    // Two families, plain or TLS, normal or backup: eight log-ins, each with a new engine.
    for (bool v6 : {false, true})
        for (bool tls : {false, true})
            for (bool backup : {false, true}) {
                SCOPED_TRACE(std::string(host(v6)) + (tls ? " tls" : " plain") +
                             (backup ? " backup" : ""));
                Harness h;
                h.server(host(v6), port(v6), "admin", kAdminPassword, tls, true, backup);
                ZR_QornClient_Slot* s = h.engine.slot(0);
                ASSERT_EQ(h.engine.Login(s), 1) << s->errorText;
                const ZR_QornClient_Session* ss = h.engine.session();
                EXPECT_EQ(ss->ipv4, v6 ? 0 : 1);
                EXPECT_EQ(ss->serverVersion, 430);
                EXPECT_EQ(ss->accessLevel, 10);
                EXPECT_EQ(ss->administrator, 1);
                EXPECT_EQ(ss->commandProtect, 0);
                EXPECT_EQ(s->loginStep, 100);
                EXPECT_EQ(s->sessionUsable, 1);
                // The econn port is the IPv4 one even when the log-in ran over ::1, whereas the
                // stream port on the next line follows the family.
                EXPECT_EQ(s->econnPort, box->ports().econnV4);
                EXPECT_EQ(ss->streamPort, v6 ? box->ports().httpV6 : box->ports().httpV4);
                EXPECT_EQ(s->controlTls != nullptr, tls);
                char reply[256];
                int code = 0;
                // A full round trip after the log-in shows that the control connection is still
                // usable; the length 5 counts PWD with its CR LF.
                EXPECT_GT(h.engine.SendCommand(s, "PWD\r\n", 5, reply, sizeof reply, 0, &code), 0);
                EXPECT_EQ(code, 257);
                if (tls) {
                    // The self-signed certificate was pinned on first use, owner-only.
                    const std::string pin =
                        tls_trust::pinFilePath(h.engine.dataFolder, host(v6), port(v6));
                    struct stat st {};
                    ASSERT_EQ(stat(pin.c_str(), &st), 0) << pin;
                    // The mask drops the file type bits of st_mode and leaves the permissions.
                    EXPECT_EQ(st.st_mode & 0777, 0600u);
                    EXPECT_EQ(h.engine.Login(s), 1) << s->errorText;  // the pin matches again
                }
            }
}

TEST_F(EngineService, ResponseCodeShakeCodeAndPasswordRules) {
    struct Case {
        const char* what;
        std::string password, respcode;
        // A shake code of 0 asks for no match, as the response code rows log in with it; the shake
        // rows in turn leave the response code empty.
        uint64_t shake;
        int result;
        const char* error;
    } cases[] = {
        {"response code right", kAdminPassword, kRespcode, 0, 1, ""},
        {"response code wrong", kAdminPassword, "nope", 0, -50, "Login failed (bad response 41)"},
        {"shake code right", kAdminPassword, "", kShake, 1, ""},
        {"shake code wrong", kAdminPassword, "", kShake + 1, -7, "Bad shakecode"},
        {"bad password", "wrong-pass", "", 0, -42, "Bad username or password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.server("127.0.0.1", port(false), "admin", c.password, false, true, false, c.respcode);
        // Must be set before Login, which does the comparison and returns -7 when it fails.
        h.engine.shakeCode = c.shake;
        ZR_QornClient_Slot* s = h.engine.slot(0);
        EXPECT_EQ(h.engine.Login(s), c.result);
        EXPECT_STREQ(s->errorText, c.error);
        // Any refused log-in leaves the slot marked broken, whichever step refused it.
        EXPECT_EQ(s->broken, c.result == 1 ? 0 : 1);
    }
}

// A listing of /demo over one kind of data connection.
struct ListMode {
    const char* what;
    // tls covers the control connection and listTls the listing's own data connection, so PROT C
    // is the row with the first on and the second off. fixed and fixedResponse show up as Yes or
    // No in the logged line.
    bool v6, tls, fixed, listTls, fixedResponse;
    const char* modeLine;  // expected debug line part
};

TEST_F(EngineService, ListingsOverEveryDataConnection) {
    const ListMode modes[] = {
        {"CONN", false, false, true, false, false,
         "proto s:No  proto c:No fix=Yes fix-response=No"},
        {"CONN with response", false, false, true, false, true, "fix=Yes fix-response=Yes"},
        {"CONS", false, true, true, true, false, "proto s:Yes  proto c:No fix=Yes"},
        {"PASV", false, false, false, false, false, "fix=No"},
        {"EPSV", true, false, false, false, false, "fix=No"},
        {"EPSV under TLS", true, true, false, true, false, "proto s:Yes"},
        {"PROT C", false, true, true, false, false, "proto s:No  proto c:Yes"},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.what);
        Harness h;
        // The parameters are set directly here so that each row controls the listing's TLS and the
        // fixed response separately.
        h.engine.SetServerPara(host(m.v6), "admin", kAdminPassword, "", m.tls, m.fixed, port(m.v6),
                               0, false, m.tls, m.fixedResponse, m.listTls);
        // Switched on before the tasks run, because the mode line looked for below is a debug
        // line.
        h.engine.session()->debugLog = 1;
        ASSERT_TRUE(h.start(1));
        ASSERT_EQ(h.run(kOpLogin), 1) << h.slot0().errorText;
        const int32_t n = h.run(kOpList, "/demo");
        EXPECT_GT(n, 0) << h.slot0().errorText << "\n" << h.logText();
        EXPECT_NE(h.listing().find("hello.txt"), std::string::npos) << h.listing();
        // Matched as part of the log, so a row can name just the part that sets its mode apart.
        EXPECT_TRUE(h.logged(m.modeLine)) << h.logText();
        // The listing of the current folder (the share root) works as well, twice in a row.
        EXPECT_GT(h.run(kOpList), 0) << h.slot0().errorText;
        EXPECT_NE(h.listing().find("demo"), std::string::npos);
        EXPECT_GT(h.run(kOpList), 0) << h.slot0().errorText;
    }
}

TEST_F(EngineService, FolderRenameAndConsoleTasks) {
    Harness h;
    h.server("127.0.0.1", port(false), "admin", kAdminPassword);
    ASSERT_TRUE(h.start(1));
    ASSERT_EQ(h.run(kOpLogin), 1) << h.slot0().errorText;
    EXPECT_EQ(h.run(kOpChangeDir, "/demo"), 250);
    EXPECT_STREQ(h.slot0().replyText, "/demo");
    // This and the two refused changes after it must leave the folder at /demo; otherwise the
    // parent step below would not arrive at the root.
    EXPECT_EQ(h.run(kOpChangeDir, "/no-such-share"), 450) << h.slot0().replyText;
    // The CR LF inside the name would end the command line and start a second command, so the name
    // is refused with 0 and not with a reply code.
    EXPECT_EQ(h.run(kOpChangeDir, "a\r\nDELE b"), 0);
    EXPECT_EQ(h.run(kOpChangeDir, ""), 0);
    EXPECT_EQ(h.run(kOpParentDir), 250);
    EXPECT_STREQ(h.slot0().replyText, "/");
    EXPECT_EQ(h.run(kOpPrintDir), 1);
    EXPECT_STREQ(h.slot0().replyText, "/");
    // A bar is refused in either name, and the code tells which: -3 for the new name, -2 for the
    // old one. An empty new name gives 0.
    EXPECT_EQ(h.run(kOpRename, "old", "a|b"), -3);
    EXPECT_EQ(h.run(kOpRename, "a|b", "new"), -2);
    EXPECT_EQ(h.run(kOpRename, "old", ""), 0);

    EXPECT_GT(h.run(kOpConsole, "NOOP"), 0);
    EXPECT_EQ(h.slot0().commonReplyCode, 200);
    // rfind with position 0 can match at the start alone, so this checks that the text begins with
    // the reply code.
    EXPECT_EQ(std::string(h.slot0().replyText).rfind("200 ", 0), 0u);
    // A line of 1499 bytes with its CR LF goes out; one of 1500 does not.
    const std::string pad1497 = std::string(1497 - 5, 'p');
    // NOOP and a space take 5 bytes, the padding 1492 and CR LF 2, which makes 1499. One more p
    // gives 1500 and the refusal.
    EXPECT_GT(h.run(kOpConsole, "NOOP", pad1497), 0);
    EXPECT_EQ(h.run(kOpConsole, "NOOP", pad1497 + "p"), 0);
    EXPECT_STREQ(h.slot0().errorText, "Bad command length");
    // A second argument of 2000 characters is dropped, the command still runs.
    EXPECT_GT(h.run(kOpConsole, "NOOP", std::string(2000, 's')), 0);
    EXPECT_EQ(h.slot0().commonReplyCode, 200);
}

// Has no suite-wide service, because its test needs levels 0, 1 and 2.
class EngineProtect : public testing::Test {};

TEST_F(EngineProtect, ProtectLevelsAndTheOneTimeProof) {
    // Level 1 turns protection on whatever the option says. Level 2 leaves it to the option: when
    // off, a normal log-in goes through unprotected and a backup log-in is refused with -27.
    struct Case {
        int level;
        bool option, backup;
        int result;
        int protect;
    } cases[] = {
        {1, false, false, 1, 1},  {1, false, true, 1, 1}, {2, false, false, 1, 0},
        {2, false, true, -27, 0}, {2, true, true, 1, 1},  {2, true, false, 1, 1},
    };
    // Indexed by level and filled on first use, so cases of one level share a service; entry 0
    // stays null.
    std::unique_ptr<ServiceSandbox> boxes[3];
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) +
                     (c.option ? " option on" : " option off") + (c.backup ? " backup" : ""));
        if (!boxes[c.level]) boxes[c.level] = makeService(c.level);
        ASSERT_NE(boxes[c.level], nullptr);
        Harness h;
        h.server("127.0.0.1", boxes[c.level]->ports().ftpV4, "admin", kAdminPassword, false, true,
                 c.backup);
        // Set before Login, since the log-in decides on protection and makes the key.
        h.engine.commandProtectOption = c.option ? 1 : 0;
        ZR_QornClient_Slot* s = h.engine.slot(0);
        ASSERT_EQ(h.engine.Login(s), c.result) << s->errorText;
        if (c.result != 1) {
            EXPECT_STREQ(s->errorText, "Need to enable command protect mode in config file!");
            // A refused log-in leaves no session for the checks below.
            continue;
        }
        EXPECT_EQ(h.engine.session()->commandProtect, c.protect);
        // Compares both ways: the line must be logged when protection is on and be absent when it
        // is off.
        EXPECT_EQ(h.logged("Info: success make command protect key!"), c.protect == 1);
        // One row per level gets past this, so the folder names used below are new to each
        // service.
        if (!c.backup || !c.protect) continue;
        // MKD is protected: refused without the proof, accepted after NEXP.
        char reply[512];
        int code = 0;
        const std::string mkd = "MKD made" + std::to_string(c.level) + "\r\n";
        // A refusal is still a reply, so SendCommand returns more than 0 for it as well, and the
        // text or code has to tell 550 from 200.
        ASSERT_GT(h.engine.SendCommand(s, mkd.c_str(), mkd.size(), reply, sizeof reply, 0, &code),
                  0);
        EXPECT_EQ(std::string(reply), "550 command protect fail\r\n");
        const std::string name = "made" + std::to_string(c.level);
        // The proof is made for a name, which must be the one the next MKD carries.
        ASSERT_EQ(h.engine.CommandProtect(s, 3, name.c_str()), 1) << s->errorText;
        ASSERT_GT(h.engine.SendCommand(s, mkd.c_str(), mkd.size(), reply, sizeof reply, 0, &code),
                  0);
        EXPECT_EQ(code, 200) << reply;
        // A proof serves one command only; a second NEXP renews it.
        const std::string again = "MKD other\r\n";
        ASSERT_GT(
            h.engine.SendCommand(s, again.c_str(), again.size(), reply, sizeof reply, 0, &code), 0);
        EXPECT_EQ(code, 550);
        ASSERT_EQ(h.engine.CommandProtect(s, 3, "other"), 1);
        ASSERT_GT(
            h.engine.SendCommand(s, again.c_str(), again.size(), reply, sizeof reply, 0, &code), 0);
        EXPECT_EQ(code, 200) << reply;
    }
    // Level 0: no CINT at all.
    auto plain = makeService(0);
    ASSERT_NE(plain, nullptr);
    Harness h;
    h.server("127.0.0.1", plain->ports().ftpV4, "admin", kAdminPassword);
    // The option alone cannot turn protection on: at level 0 the session stays unprotected, and
    // CommandProtect returns 0 where it gave 1 above.
    h.engine.commandProtectOption = 1;
    ASSERT_EQ(h.engine.Login(h.engine.slot(0)), 1);
    EXPECT_EQ(h.engine.session()->commandProtect, 0);
    EXPECT_EQ(h.engine.CommandProtect(h.engine.slot(0), 3, "x"), 0);
}

}  // namespace

// The control sessions of the real NorvoSvr on loopback: the command loop, pre-login
// commands, log-in in its three forms, command protect and the temporary account.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "ftpcheck/logincheck.h"
#include "ftpcheck/protectcheck.h"
#include "tests/service/ftp/control_support.h"
#include "tests/support/sandbox_suite.h"

using ftp_e2e::Control;
using norvo_test::kAdminPassword;
using norvo_test::ServiceSandbox;

namespace {

// Reads leading hex digits and stops at the first other character, so "1f|" gives 31. Text without
// digits gives 0, which a caller can't tell from a real zero.
uint64_t hex64(const std::string& s) {
    return std::strtoull(s.c_str(), nullptr, 16);
}

// Accounts: admin (level 10), bob with a backup folder, carl without one, the temporary
// account tim, and a proxy account.
std::string accountsText(const std::string& backupDir) {
    // The tests lean on what is left out as much as on what is set: only admin has a
    // User_Respcode, only bob has a Backup_dir, and carl has no Access_Level, which his log-in
    // reply shows as 0.
    return std::string("[Norvo_Account_File]\r\nVersion_int=2\r\n") +
           "[User_admin]\r\nActive_Mode=1\r\nUser_Name=admin\r\nPass_Word=" + kAdminPassword +
           "\r\nAccess_Level=10\r\nAccess_OutLevel=10\r\nUser_Respcode=resp-77\r\n"
           "[User_temp]\r\nActive_Mode=1\r\nUser_Name=tim\r\nPass_Word=tim-pass\r\nAccess_Level="
           "2\r\n"
           "[User_proxy]\r\nActive_Mode=1\r\nUser_Name=pxy\r\nPass_Word=pxy-pass\r\n"
           "[User_user1]\r\nActive_Mode=1\r\nUser_Name=bob\r\nPass_Word=bob-pass\r\nAccess_Level="
           "3\r\n"
           "Backup_dir=" +
           backupDir +
           "\r\n"
           "[User_user2]\r\nActive_Mode=1\r\nUser_Name=carl\r\nPass_Word=carl-pass\r\n";
}

// box_ is static, so the tests share one service and its accounts. A test that changes the service
// has to put it back: the TEMP test ends with the temporary account switched on, and the log test
// starts the service again.
class PlainService : public norvo_test::SandboxSuite<PlainService> {
public:
    // Command_protect shows up as the last field of the USER reply and makes CINT usable;
    // Ftp_shakecode is the 4660 that SHAK answers. A failed ASSERT here leaves only this function.
    static void prepare() {
        backup = box_->root() + "/bobbackup";
        std::filesystem::create_directories(backup);
        box_->set("Norvo_extend", "Log_level", "2");
        box_->set("Norvo_option", "Command_protect", "1");
        box_->set("Norvo_option", "Ftp_shakecode", "4660");
        ASSERT_TRUE(box_->writeAccounts(accountsText(backup)));
    }

protected:
    // Logs in with a clear password and gives an invalid Control when connecting or logging in
    // fails, so callers check valid(). The refusal text is lost; tests that compare it send USER
    // and PASS themselves.
    static Control login(const std::string& user, const std::string& pass, bool v6 = false) {
        Control c = ftp_e2e::open(*box_, v6);
        if (!c.valid()) return c;
        c.cmd("USER " + user);
        std::string r = c.cmd("PASS " + pass);
        // A conditional expression is not moved from implicitly on return, so without std::move
        // the connection would have to be copied.
        return r.rfind("230 ", 0) == 0 ? std::move(c) : Control();
    }
    // Bob's backup folder on disk. His session's "/" maps to it in backup mode, which lets a test
    // look for a folder made by MKD under this path.
    static std::string backup;
};
std::string PlainService::backup;

// All seven commands leave in one send, so the service has to split them itself and keep the rest
// while it answers. The two refused commands, ABCD and USERS, must not end the session: VERS and
// QUIT behind them still get their replies.
TEST_F(PlainService, PipelinedCommandsAreAnsweredInOrder) {
    Control c = ftp_e2e::open(*box_, false);
    ASSERT_TRUE(c.valid());
    ASSERT_TRUE(c.send("noop\r\nSYST\r\nPWD\r\nABCD\r\nUSERS x\r\nVERS\r\nQUIT\r\n"));
    EXPECT_EQ(c.line(), "200 Command OK");
    EXPECT_EQ(c.line(), "200 UNIX Type:L8");
    EXPECT_EQ(c.line(), "550 login first");
    EXPECT_EQ(c.line(), "550 unkown command");
    EXPECT_EQ(c.line(), "550 fatal error of command attack");
    EXPECT_EQ(c.line(), "200 430 1 " + std::to_string(box_->ports().econnV4) + " 1172");
    EXPECT_EQ(c.line(), "200 Command OK");
    EXPECT_TRUE(c.closedWithoutData());
}

// A line outside the limits gets no error reply; the service just closes the connection. The limit
// counts the bytes before LF, so a CR would count too.
TEST_F(PlainService, LineLengthLimits) {
    struct Case {
        std::string line;
        bool answered;
    };
    const std::string longest = "NOOP " + std::string(1573, 'x');  // 1578 bytes before LF
    const Case cases[] = {
        {longest + "\n", true},  {longest + "x\n", false},  // 1579 bytes
        {"\n", false},                                      // bare LF
        {"N\r\n", false},                                   // one character after trimming
        {"  noop   \r\n", true},                            // blanks around the verb are trimmed
    };
    for (const Case& k : cases) {
        // Each case needs its own connection, since a refused line ends the session it was sent
        // on.
        Control c = ftp_e2e::open(*box_, false);
        ASSERT_TRUE(c.valid());
        ASSERT_TRUE(c.send(k.line));
        if (k.answered)
            EXPECT_EQ(c.line(), "200 Command OK") << k.line.size();
        else
            EXPECT_TRUE(c.closedWithoutData()) << k.line.size();
    }
}

// One session takes every refusal here and goes on, so none of these errors may close the
// connection. The replies differ in wording and even in spacing, and are compared exactly.
TEST_F(PlainService, CommandsBeforeLogin) {
    Control c = ftp_e2e::open(*box_, false);
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(c.cmd("CCC"), "550  unknown command");
    EXPECT_EQ(c.cmd("MODE S"), "550 login first");
    EXPECT_EQ(c.cmd("CCHK"), "550 login first");
    EXPECT_EQ(c.cmd("ABOU"), "200 Norvo server program");
    EXPECT_EQ(c.cmd("OPTS utf8 on"), "200 UTF8 is ready");
    EXPECT_EQ(c.cmd("OPTS MLST type;"), "200 MLST OPTS size;modify;type;");
    EXPECT_EQ(c.cmd("OPTS MODE Z"), "245 unknown command");
    EXPECT_EQ(c.cmd("OPTS"), "450 bad parameters");
    EXPECT_EQ(c.cmd("SHAK 0"), "200 4660 0");
    EXPECT_EQ(c.cmd("AUTH TLS"), "550 unknown command");  // TLS is off in this service
    // cmd() joins the lines with \n and stops at the first whose fourth character is a blank.
    // "211-Extensions" has '-' there and " UTF8" has 'F', so reading goes on until "211 End".
    EXPECT_EQ(c.cmd("FEAT"),
              "211-Extensions supported\n UTF8\n MDTM\n MLST size*;modify*;type*;\n SIZE\n CONN\n"
              " RESP\n REST STREAM\n MFMT\n211 End");
    std::string x = c.cmd("XSEC");
    unsigned long long a, b;
    EXPECT_EQ(std::sscanf(x.c_str(), "200 %llx %llx", &a, &b), 2) << x;
    std::string m = c.cmd("MKEY 1a2b");
    EXPECT_EQ(m.rfind("220 ", 0), 0u) << m;
    EXPECT_NE(m.find(" |430"), std::string::npos) << m;
    // 128 characters is the longest name taken. The 128-letter name belongs to no account, yet
    // USER answers 331 as for a real one; the refusal comes only with PASS.
    EXPECT_EQ(c.cmd("USER " + std::string(129, 'u')), "500 bad user name found");
    EXPECT_EQ(c.cmd("USER " + std::string(128, 'u')).rfind("331 User name ok,need password|", 0),
              0u);
    EXPECT_EQ(c.cmd("PASS x"), "550 Login failed");
}

// Uses an independent client to show that the replies parse as FTP. sendcmd raises error_perm on a
// 5xx reply, so the second USER needs the try, while an unexpected refusal elsewhere ends the
// script with a non-zero exit code.
TEST_F(PlainService, ClearLoginWithFtplib) {
    const std::string script =
        "import ftplib\n"
        "f = ftplib.FTP()\n"
        "print(f.connect('127.0.0.1', " +
        std::to_string(box_->ports().ftpV4) +
        "))\n"
        "print(f.sendcmd('USER admin'))\n"
        "print(f.sendcmd('PASS " +
        std::string(kAdminPassword) +
        "'))\n"
        "print(f.sendcmd('PWD'))\n"
        "print(f.sendcmd('CKUP'))\n"
        "print(f.sendcmd('TYPE A'))\n"
        "print(f.sendcmd('ACCS'))\n"
        "try:\n"
        "    f.sendcmd('USER admin')\n"
        "except ftplib.error_perm as e:\n"
        "    print(e)\n"
        "f.quit()\n";
    auto r = ftp_e2e::python(script);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // print ends each reply with a newline, so the \n in the expected text also proves that
    // nothing follows the last number.
    EXPECT_NE(r.out.find("230 Login OK |10 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("257 \"/\" is current path\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("200 access level:10 0 0 0 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("200 type must be I\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("200 access level |10 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("500 already login\n"), std::string::npos) << r.out;
}

// A failed PASS leaves the session open and keeps the name given by USER: after "PASS wrong", the
// right password alone logs in.
TEST_F(PlainService, WrongPasswordAndCaseOfTheName) {
    Control c = ftp_e2e::open(*box_, false);
    ASSERT_TRUE(c.valid());
    c.cmd("USER Admin");  // names are compared exactly
    EXPECT_EQ(c.cmd(std::string("PASS ") + kAdminPassword), "550 Login failed");
    EXPECT_EQ(c.cmd("USER admin").rfind("331 ", 0), 0u);
    EXPECT_EQ(c.cmd("PASS wrong"), "550 Login failed");
    EXPECT_EQ(c.cmd("PWD"), "550 login first");
    EXPECT_EQ(c.cmd(std::string("PASS ") + kAdminPassword), "230 Login OK |10 1");
    // MKEY and SHAK supply the client's value for a log-in proof, so both are refused once the
    // session is logged in.
    EXPECT_EQ(c.cmd("MKEY 1"), "550 unkonwn command");
    EXPECT_EQ(c.cmd("SHAK 1"), "550 use before login");
}

// The suffix .back, in either case, asks for a backup-mode log-in to the account named before it.
// CKUP shows the mode in its second number: 1 for bob here, 0 for admin in a normal log-in.
TEST_F(PlainService, BackupModeLogin) {
    Control c = ftp_e2e::open(*box_, false);
    ASSERT_TRUE(c.valid());
    std::string u = c.cmd("USER bob.back");
    EXPECT_EQ(u.rfind("331 Backup user name ok,need password|", 0), 0u) << u;
    EXPECT_EQ(c.cmd("PASS bob-pass"), "230 Login OK |3 0");
    EXPECT_EQ(c.cmd("CKUP"), "200 access level:3 1 0 0 0");
    EXPECT_EQ(c.cmd("RNFR a"), "550 please use RNAM oldname|newname");

    // Carl has no Backup_dir, so even his right password fails in backup mode, with a reply of its
    // own. The same connection can then log him in under his plain name.
    Control d = ftp_e2e::open(*box_, false);
    d.cmd("USER carl.BACK");
    EXPECT_EQ(d.cmd("PASS carl-pass"), "550 Login failed for backup mode");
    d.cmd("USER .BACK");  // a five-character name is a normal name
    EXPECT_EQ(d.cmd("PASS carl-pass"), "550 Login failed");
    d.cmd("USER carl");
    EXPECT_EQ(d.cmd("PASS carl-pass"), "230 Login OK |0 0");
    EXPECT_EQ(d.cmd("RNFR a"), "550 must be in backup mode");
}

// The values the USER reply hands a client that logs in with a proof.
struct Challenge {
    // The defaults mark a reply that could not be read: protect stays -1, which the service's 0 or
    // 1 can't be mistaken for.
    uint32_t sid = 0;
    uint64_t nonce = 0;
    int protect = -1;
};

// Sends USER and picks the values out of the eleven hex fields after the last bar: field 0 is the
// session id, field 8 the nonce and field 10 the command-protect flag. With any other number of
// fields the defaults come back.
Challenge user(Control& c, const std::string& name) {
    std::string r = c.cmd("USER " + name);
    auto f = ftp_e2e::fieldsAfterBar(r);
    Challenge ch;
    if (f.size() != 11) return ch;
    ch.sid = static_cast<uint32_t>(hex64(f[0]));
    ch.nonce = hex64(f[8]);
    ch.protect = static_cast<int>(hex64(f[10]));
    return ch;
}

TEST_F(PlainService, Pas6AndPasaProofsAndTheResponseCode) {
    Control c = ftp_e2e::open(*box_, false);
    ASSERT_TRUE(c.valid());
    // The MKEY parameter is read as hex, so "abc" has to enter the digest below as 0xabc. A client
    // that sends no MKEY uses 0 there, as the command-protect test does.
    ASSERT_EQ(c.cmd("MKEY abc").rfind("220 ", 0), 0u);
    Challenge ch = user(c, "admin");
    ASSERT_EQ(ch.protect, 1);
    char proof[129];
    ASSERT_TRUE(loginDigestN(kAdminPassword, ch.sid, ch.nonce, proof, 0xabc));
    std::string bad = proof;
    // Changes one character and keeps the length, so the proof is refused for its value and not
    // for its form. Choosing between 'a' and 'b' makes sure the character really differs.
    bad[10] = bad[10] == 'a' ? 'b' : 'a';
    EXPECT_EQ(c.cmd("PAS6 " + bad), "550 Login failed");
    EXPECT_EQ(c.cmd("PAS6 short"), "500 bad password found");
    // The two refusals before this did not use up the challenge: the proof made from the first
    // USER reply still logs in.
    EXPECT_EQ(c.cmd(std::string("PAS6 ") + proof), "230 Login OK |10 1");

    // PASA on a second connection; the client value comes from SHAK.
    Control d = ftp_e2e::open(*box_, false);
    // SHAK takes its value as hex too, so 77 becomes 0x77 in the digest, but the code it answers,
    // 4660, is in decimal.
    ASSERT_EQ(d.cmd("SHAK 77"), "200 4660 0");
    ch = user(d, "admin");
    ASSERT_TRUE(loginDigestV(kAdminPassword, ch.sid, ch.nonce, proof, 0x77));
    // The client's own value for the response code. It goes out as the first of ten values in PASA
    // and must be the same one given to respcodeDigest, or the digests would differ.
    const uint64_t v1 = 0x1122334455667788ULL;
    char values[200];
    std::snprintf(values, sizeof values, "%" PRIx64 " 1 2 1 0 1 1 0 512 0 ", v1);
    std::string param = std::string(values) + std::string(40, ' ') + "|" + proof;
    // The proof is right but only three values stand before the bar, so the refusal names the
    // parameters. The challenge survives this as well, and the full PASA succeeds next.
    EXPECT_EQ(d.cmd("PASA 1 2 3|" + std::string(proof)), "550 Login failed for bad parameters");
    std::string r = d.cmd("PASA " + param);
    char rc[51];
    // The service shows that it knows the account's User_Respcode by digesting it with the USER
    // nonce and v1. The test computes the same digest locally and expects it after the bar.
    ASSERT_TRUE(respcodeDigest("resp-77", ch.nonce, rc, v1));
    EXPECT_EQ(
        r, "230 10 1 " +
               [] {
                   // PASA gives the ports in hex, unlike VERS, which gives them in decimal: port
                   // 5000 would read 1388 here.
                   char b[16];
                   std::snprintf(b, sizeof b, "%x", box_->ports().econnV4);
                   return std::string(b);
               }() +
               " " +
               [] {
                   char b[16];
                   std::snprintf(b, sizeof b, "%x", box_->ports().httpV4);
                   return std::string(b);
               }() +
               " 65 0 1 1|" + rc);
    // RSPC answers the same digest for the same values.
    EXPECT_EQ(d.cmd("RSPC 1122334455667788"), std::string("200 ") + rc);
    EXPECT_EQ(d.cmd("RSPC"), "500 bad parameter");
    Control e = login("carl", "carl-pass");
    ASSERT_TRUE(e.valid());
    EXPECT_EQ(e.cmd("RSPC 5"), "550 empty response code");
}

// Follows one session from unprotected commands through CINT, which sets up a key, to commands
// that each need a NEXP proof first. Bob logs in as bob.BACK because MKD is to work in his backup
// folder.
TEST_F(PlainService, CommandProtectNeedsAFreshProof) {
    Control c = ftp_e2e::open(*box_, false);
    ASSERT_TRUE(c.valid());
    Challenge ch = user(c, "bob.BACK");
    char proof[129];
    ASSERT_TRUE(loginDigestN("bob-pass", ch.sid, ch.nonce, proof, 0));
    ASSERT_EQ(c.cmd(std::string("PAS6 ") + proof), "230 Login OK |3 0");
    // Without CINT (level 1) a protected command runs without proof.
    std::string made = c.cmd("MKD /free");
    EXPECT_EQ(made, "200 command ok");
    // NEXP has a well-formed proof here, but without a key from CINT there is nothing to check it
    // against.
    EXPECT_EQ(c.cmd("NEXP 3 1*" + std::string(128, 'a')), "550 0 not ready");
    std::string ci = c.cmd("CINT 5150");
    unsigned long long server = 0, drawn = 0;
    ASSERT_EQ(std::sscanf(ci.c_str(), "200 %llx %llx", &server, &drawn), 2) << ci;
    EXPECT_EQ(c.cmd("CINT 1"), "450 command protect disabled or key already exist");
    char key[129];
    // Both sides derive the key from the client's value, the password and the two numbers CINT
    // answered. 5150 was sent as hex, hence 0x5150.
    ASSERT_TRUE(commandProtectKey(0x5150, "bob-pass", server, drawn, key));
    EXPECT_EQ(c.cmd("MKD /one"), "550 command protect fail");

    uint64_t tracked = server;
    uint32_t lastCounter = 0;
    // Makes the proof for one command and announces it with NEXP. The proof covers the command
    // code, the parameter, the client value and the tracked counter; for code 3 and client 11 the
    // line starts "NEXP 3 b*", as the client value goes out in hex.
    auto nexp = [&](int code, uint64_t client, const std::string& param) {
        // The number in each 200 reply is added before the next proof. If CINT gave 100 and the
        // first NEXP answers 7, the second proof uses 107. A reply that isn't 200 leaves n at 0
        // and the counter as it was.
        tracked += lastCounter;
        char p[129];
        commandProtectProof(param.c_str(), client, tracked, key, code, p);
        char head[64];
        std::snprintf(head, sizeof head, "NEXP %d %" PRIx64 "*", code, client);
        std::string r = c.cmd(head + std::string(p));
        unsigned n = 0;
        std::sscanf(r.c_str(), "200 %u", &n);
        lastCounter = n;
        return r;
    };
    // NEXP answers 200 although no MKD /one can match this proof; the mismatch shows only when the
    // command itself runs. The counter moves on all the same, so the later proofs must count this
    // reply in.
    ASSERT_EQ(nexp(1, 9, "/one").rfind("200 ", 0), 0u);  // a proof for another code
    EXPECT_EQ(c.cmd("MKD /one"), "550 command protect fail");
    ASSERT_EQ(nexp(3, 10, "/two").rfind("200 ", 0), 0u);  // a proof for another name
    EXPECT_EQ(c.cmd("MKD /one"), "550 command protect fail");
    ASSERT_EQ(nexp(3, 11, "/one").rfind("200 ", 0), 0u);
    EXPECT_EQ(c.cmd("MKD /one"), "200 command ok");
    EXPECT_EQ(c.cmd("MKD /one"), "550 command protect fail");  // used up
    EXPECT_TRUE(std::filesystem::is_directory(backup + "/one"));
    EXPECT_EQ(c.cmd("NEXP 3 1*short"), "550 bad parameter found");
}

// The admin session stays open throughout, because it has to switch the account back on. Users
// without the right get "unknown command", the same words as for a command that doesn't exist.
TEST_F(PlainService, TemporaryAccountSwitchAndAdminOnlyCommands) {
    Control admin = login("admin", kAdminPassword);
    ASSERT_TRUE(admin.valid());
    EXPECT_EQ(admin.cmd("TEMP"), "200 Temp account status:1");
    EXPECT_EQ(admin.cmd("TEST").rfind("200 ", 0), 0u);
    EXPECT_EQ(admin.cmd("TEMP 0"), "200 Temp account status changed to:0");
    EXPECT_FALSE(login("tim", "tim-pass").valid());
    EXPECT_EQ(admin.cmd("TEMP 1"), "200 Temp account status changed to:1");
    Control tim = login("tim", "tim-pass");
    ASSERT_TRUE(tim.valid());
    EXPECT_EQ(tim.cmd("TEMP 0"), "550 unknown command");
    EXPECT_EQ(tim.cmd("TEST"), "550 unknown command");
    Control pxy = login("pxy", "pxy-pass");
    ASSERT_TRUE(pxy.valid());
    // The proxy account logs in normally but is refused even PWD, while NOOP still works.
    EXPECT_EQ(pxy.cmd("PWD"), "550 unknown command");
    EXPECT_EQ(pxy.cmd("NOOP"), "200 Command OK");
}

// Over IPv6 the logged-in session also lists EPSV, EPRT and MLSD, which the IPv4 list before
// log-in lacks, and VERS names the IPv6 port.
TEST_F(PlainService, Ipv6SessionsWorkAsIpv4Does) {
    Control c = login("admin", kAdminPassword, true);
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(c.cmd("PWD"), "257 \"/\" is current path");
    std::string feat = c.cmd("FEAT");
    EXPECT_NE(feat.find(" EPSV\n EPRT\n"), std::string::npos) << feat;
    EXPECT_NE(feat.find(" MLSD\n211 End"), std::string::npos) << feat;
    EXPECT_EQ(c.cmd("VERS"), "200 430 1 " + std::to_string(box_->ports().econnV6) + " 1172");
}

TEST_F(PlainService, PasswordsNeverReachTheLogs) {
    Control c = ftp_e2e::open(*box_, false);
    ASSERT_TRUE(c.valid());
    // The bare CR does not end the command, so it arrives inside the name. Written raw, it would
    // make "forged" look like the start of a log line.
    c.cmd("USER admin\rforged");
    c.cmd("PASS Very-Secret-Guess");
    c.cmd("QUIT");
    // The files are read only once the service has stopped and can add nothing more to them.
    box_->stopService();
    const std::string log = ServiceSandbox::readFile(box_->configPath("nlog.txt"));
    const std::string fail = ServiceSandbox::readFile(box_->configPath("nfail.txt"));
    // Shows that the PASS command was logged, with its parameter masked. Without this, the
    // searches for the password would also succeed on an empty log.
    EXPECT_NE(log.find("<recv :0> PASS *"), std::string::npos);
    EXPECT_EQ(log.find("Very-Secret"), std::string::npos);
    EXPECT_EQ(fail.find("Very-Secret"), std::string::npos);
    EXPECT_NE(fail.find("<Login fail> bad password"), std::string::npos) << fail;
    EXPECT_EQ(log.find("\rforged"), std::string::npos);
    EXPECT_EQ(fail.find("\rforged"), std::string::npos);
    // Later tests use the same box_. The checks on the logs are EXPECTs, so a failure among them
    // does not skip this restart.
    ASSERT_TRUE(box_->startRunning());
}

}  // namespace

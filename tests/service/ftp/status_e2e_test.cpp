// The status report, the status lists, the message board and the administration commands of
// the real NorvoSvr on loopback, driven by the small control client and by Python's ftplib.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/service/ftp/control_support.h"
#include "tests/support/sandbox_suite.h"

using ftp_e2e::Control;
using norvo_test::kAdminPassword;
using norvo_test::ServiceSandbox;

namespace {

constexpr int kMaxUsers = 63;

std::string accountsText() {
    return std::string("[Norvo_Account_File]\r\nVersion_int=2\r\n") +
           "[User_admin]\r\nActive_Mode=1\r\nUser_Name=admin\r\nPass_Word=" + kAdminPassword +
           "\r\nAccess_Level=10\r\nAccess_OutLevel=10\r\n"
           "[User_guest]\r\nActive_Mode=1\r\nUser_Name=gus\r\nPass_Word=gus-pass\r\nAccess_Level="
           "3\r\n"
           "[User_proxy]\r\nActive_Mode=1\r\nUser_Name=pxy\r\nPass_Word=pxy-pass\r\n"
           "[User_user1]\r\nActive_Mode=1\r\nUser_Name=nev\r\nPass_Word=nev-pass\r\n";
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

bool prepareService(ServiceSandbox& box, bool limit4k, bool board) {
    if (!box.ok()) return false;
    box.set("Norvo_ftp", "Max_users", std::to_string(kMaxUsers));
    box.set("Norvo_ftp", "Bbs_enable", board ? "1" : "0");
    box.set("Norvo_option", "Limit_4kbuff", limit4k ? "1" : "0");
    return box.writeAccounts(accountsText());
}

bool startService(ServiceSandbox& box, bool limit4k, bool board) {
    return prepareService(box, limit4k, board) && box.startRunning();
}

Control loggedIn(Control c, const std::string& user, const std::string& pass) {
    if (!c.valid()) return c;
    c.cmd("USER " + user);
    std::string r = c.cmd("PASS " + pass);
    return r.rfind("230 ", 0) == 0 ? std::move(c) : Control();
}

Control login(ServiceSandbox& box, const std::string& user, const std::string& pass,
              bool v6 = false) {
    return loggedIn(ftp_e2e::open(box, v6), user, pass);
}

// A log-in over IPv4 from a loopback address of its own (one address holds half the records).
Control loginFrom(ServiceSandbox& box, uint32_t source, const std::string& user,
                  const std::string& pass) {
    return loggedIn(ftp_e2e::openFrom(box, source), user, pass);
}

Control admin(ServiceSandbox& box, bool v6 = false) {
    return login(box, "admin", kAdminPassword, v6);
}

// The index of the session whose status line shows `mark` (a count of refused commands that
// only that session has), from DUMP's list of the family; -1 when none does.
int sessionIndexWith(Control& c, int family, const std::string& mark) {
    std::string all = c.cmd("DUMP 0 " + std::to_string(family));
    for (const std::string& l : splitLines(all)) {
        if (l.find(mark) == std::string::npos) continue;
        return std::atoi(l.c_str() + 4);
    }
    return -1;
}

// Sends count refused verbs so that the session's status line is easy to find.
void markSession(Control& c, int count) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(c.cmd("ABCD"), "550 unkown command");
}

bool waitClosed(Control& c, uint32_t ms) {
    return c.closedWithoutData(ms);
}

class StatusService : public norvo_test::SandboxSuite<StatusService> {
public:
    static void prepare() { ASSERT_TRUE(prepareService(*box_, false, true)); }
};

// ---- INFO -------------------------------------------------------------------------------------

TEST_F(StatusService, InfoThroughFtplibGivesTheSeventeenLinesAndTheStartLine) {
    const std::string script = R"PY(
import ftplib, sys
f = ftplib.FTP()
f.connect(sys.argv[1], int(sys.argv[2]), timeout=20)
f.login(sys.argv[3], sys.argv[4])
for verb in ("INFO", "INFM"):
    print(f.sendcmd(verb))
    print("=====")
f.quit()
)PY";
    norvo_test::ProcessResult r =
        norvo_test::runProgram({"/usr/bin/python3", "-c", script, "127.0.0.1",
                                std::to_string(box_->ports().ftpV4), "admin", kAdminPassword});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string num = "-?[0-9]+";
    const std::vector<std::string> patterns = {
        R"(200-norvo server \[w\] 4\.30 release:2026\.10\.1\(1172\))",
        "200-ftp port:" + num + "-" + num + " implicit mode:[01]\\[" + num + ":" + num +
            "\\] fixed data port:" + num + "-" + num + " http stream:" + num + "-" + num + " ssl " +
            num + "-" + num,
        R"(200-ftp ipv4:[01]\([01]\) ipv6:[01]\([01]\) max ftp user:63 active [0-9]+:[0-9]+ connect:[0-9]+ login succ:[0-9]+ fail:[0-9]+ handle:[1-9][0-9]* unsafe limit pasv port range:[0-9]+)",
        R"(200-ftp down:[0-9]+ up:[0-9]+ connect:[0-9]+ deny:[0-9]+ disk error: [0-9]+:[0-9]+)",
        R"(200-ftp option: list extend:[01] auto release map:[01] no internet map:[01] bbs:1 extend security:[01]\([0-9]+\) temp_account:[01] active account:4 \[max pos:[0-9]+\])",
        R"(200-http stream max user:[0-9]+ active:[0-9]+:[0-9]+ transfer:[0-9]+ connect:[0-9]+ deny: [0-9]+)",
        R"(200-memory pool: .+)",
        R"(200-system memory:[1-9][0-9]* :[1-9][0-9]* :[1-9][0-9]* CPU:[0-9]+\.[0-9]{3} \[[0-9]+\.[0-9]{3}\] \([0-9]+: [0-9]+\.[0-9]{4}%\))",
        R"(200-econn accept:[0-9]+:[0-9]+ deny:[0-9]+:[0-9]+ call:[0-9]+)",
        R"(200-ipv6 mail dns:0\[--\] hour:10000 mode=(enum|con) last result:-?[0-9]+ \[succ:0 fail:0 zero:0 code=-?[0-9]+\] \?)",
        R"(200-auto backup:[01]\[(active|--)\] bytes:[0-9]+ succ:[0-9]+ fail:[0-9]+)",
        R"(200-io daemon:\[active\] bytes:[0-9]+ list size:[0-9]+)",
        R"(200-.+)",
        R"(200-file map max: [0-9]+ active: [0-9]+ long: [0-9]+ warning:[0-9]+)",
        R"(200-ftp firewall:(enable|disable) \(ip [04]:[06]\) black ip num:[0-9]+-[0-9]+ list:[0-9]+ http firewall:(enable|disable) \(ip [04]:[06]\) black ip num:[0-9]+-[0-9]+ list:[0-9]+ random response:[01])",
        R"(200-command protect:-?[0-9]+ command channel:[01] joint crc:[01] error:[0-9]+ log level:-?[0-9]+)",
        R"(200-Daemon log size limit:[0-9]+MB, real: [0-9]+MB [0-9]+MB [0-9]+MB ftp:[0-9]+MB web:[0-9]+MB)",
        R"(200 service start: [0-9]+-[0-9]+-[0-9]+ [0-9]+:[0-9]+:[0-9]+)",
    };
    std::vector<std::string> all = splitLines(r.out);
    std::vector<std::vector<std::string>> replies(1);
    for (const std::string& l : all) {
        if (l == "=====")
            replies.emplace_back();
        else
            replies.back().push_back(l);
    }
    ASSERT_GE(replies.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        const std::vector<std::string>& lines = replies[k];
        ASSERT_EQ(lines.size(), patterns.size()) << r.out;
        for (std::size_t i = 0; i < patterns.size(); ++i)
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i])))
                << "line " << i + 1 << ": " << lines[i];
    }
}

// The process clock of INFO's memory line ("[seconds.milliseconds]") in milliseconds; -1 when
// the reply has no such line.
long long infoClockMs(Control& c) {
    std::smatch m;
    const std::string info = c.cmd("INFO");
    if (!std::regex_search(info, m,
                           std::regex(R"(\n200-system memory:.* \[([0-9]+)\.([0-9]{3})\])")))
        return -1;
    return std::stoll(m[1]) * 1000 + std::stoll(m[2]);
}

TEST_F(StatusService, InfoGivesTheProcessClockInMilliseconds) {
    using Clock = std::chrono::steady_clock;
    auto msBetween = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
    };
    Control a = admin(*box_);
    ASSERT_TRUE(a.valid());
    // Two readings 450 ms apart, bracketed by the test's own clock: the difference lies
    // between the time from the first answer to the second request and the time from the
    // first request to the second answer (the process clock counts in ticks of 10 ms).
    const Clock::time_point sent1 = Clock::now();
    const long long first = infoClockMs(a);
    const Clock::time_point got1 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    const Clock::time_point sent2 = Clock::now();
    const long long second = infoClockMs(a);
    const Clock::time_point got2 = Clock::now();
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_GE(second - first, msBetween(got1, sent2) - 20);
    EXPECT_LE(second - first, msBetween(sent1, got2) + 20);
}

TEST_F(StatusService, OtherAccountsGetUnknownCommandForEveryAdministratorCommandAndItCounts) {
    const std::vector<std::string> verbs = {
        "INFO", "INFM", "DUMP 0 4", "KILL 1 0", "SHUT", "SNAP", "CIPW", "NMAL", "VFUL", "VFCL",
        "VFLS", "VHLS", "VBLS",     "WNLS",     "WLLS", "FDLS", "FULS", "DBBS", "TEST"};
    Control guest = login(*box_, "gus", "gus-pass");
    ASSERT_TRUE(guest.valid());
    for (const std::string& v : verbs) EXPECT_EQ(guest.cmd(v), "550 unknown command") << v;
    Control proxy = login(*box_, "pxy", "pxy-pass");
    ASSERT_TRUE(proxy.valid());
    for (const char* v : {"INFO", "GBBS", "ABBS hi", "HTTP", "ROOT", "SNMF"})
        EXPECT_EQ(proxy.cmd(v), "550 unknown command") << v;
    Control anonymous = ftp_e2e::open(*box_, false);
    for (const char* v : {"INFO", "DUMP", "GBBS", "HTTP"})
        EXPECT_EQ(anonymous.cmd(v), "550 login first") << v;
    // The retired list verbs answer alike before and after log-in.
    for (const char* v : {"FSLS", "HSLS", "HINF"}) {
        EXPECT_EQ(anonymous.cmd(v), "550  please use dump command");
        EXPECT_EQ(guest.cmd(v), "550  please use dump command");
    }
    // Each refusal counted in the guest's own status line, and the guest goes on.
    Control a = admin(*box_);
    const std::string mark = "bad cmd times:" + std::to_string(verbs.size()) + "(";
    const int at = sessionIndexWith(a, 4, mark);
    ASSERT_GE(at, 0) << a.cmd("DUMP 0 4");
    EXPECT_EQ(guest.cmd("NOOP"), "200 Command OK");
}

// ---- DUMP -------------------------------------------------------------------------------------

TEST_F(StatusService, DumpUsageRangesAndSingleEntries) {
    Control a = admin(*box_);
    ASSERT_TRUE(a.valid());
    std::vector<std::string> usage = splitLines(a.cmd("DUMP"));
    ASSERT_EQ(usage.size(), 17u);
    EXPECT_EQ(usage[0], "450-usage: dump service ip-protocol [postion]");
    EXPECT_EQ(usage[3], "service 2=mapfile list");
    EXPECT_EQ(usage[16], "450 .");
    EXPECT_EQ(a.cmd("DUMP 3"), "450 usage: dump service  ip-protocol postion");
    EXPECT_EQ(a.cmd("DUMP x y"), "450 usage: dump service  ip-protocol postion");
    EXPECT_EQ(a.cmd("DUMP 15 4"), "450 type out of range");
    EXPECT_EQ(a.cmd("DUMP -1 6"), "450 type out of range");
    EXPECT_EQ(a.cmd("DUMP 3 4 0"), "450 bad parameter");
    EXPECT_EQ(a.cmd("DUMP 0 4 63"), "450 out of range");
    EXPECT_EQ(a.cmd("DUMP 0 4 -1"), "450 out of range");
    EXPECT_EQ(a.cmd("DUMP 0 4 62"), "450 session not active");
    EXPECT_EQ(a.cmd("DUMP 1 4 -1"), "450 out of range");
    EXPECT_EQ(a.cmd("DUMP 0 6"), "200 ftp ipv6 session list .");

    // The administrator's own record in form A, found by a count only it has.
    markSession(a, 5);
    const int self = sessionIndexWith(a, 4, "bad cmd times:5(");
    ASSERT_GE(self, 0);
    const std::string one = a.cmd("DUMP 0 4 " + std::to_string(self));
    EXPECT_TRUE(std::regex_match(
        one,
        std::regex(
            "200 " + std::to_string(self) +
            R"(\[[0-9a-f]+\] login:Yes login type:[0-9]+_[01] admin:1 .* level:10 .* bad cmd times:5\([0-9]+\) .* from:127\.0\.0\.1 wait_times:[0-9]+ \(ext:[0-9]+ cmd:118\) socket=[0-9]+:-?[0-9]+ max seconds=[0-9]+ wait_size=[0-9]+)")))
        << one;
}

TEST_F(StatusService, DumpEveryServiceEndsWithItsEndLine) {
    Control a = admin(*box_);
    ASSERT_TRUE(a.valid());
    Control v6 = admin(*box_, true);
    ASSERT_TRUE(v6.valid());
    struct Case {
        int service;
        int family;
        const char* endLine;
        const char* entry;  // a line the list must hold, or nullptr
    };
    const Case cases[] = {
        {0, 4, "200 ftp ipv4 session list .", "200-"},
        {0, 6, "200 ftp ipv6 session list .", "from:0:0:0:0:0:0:0:1 "},
        {1, 4, "200 http session list .", nullptr},
        {2, 4, "200 mapfile list .", nullptr},
        {3, 4, "200 thread pool list .", "status=Task_busy type=1 kill=0"},
        {4, 4, "200 ftp ip_wall list .", nullptr},
        {5, 6, "200 http ip_wall list .", nullptr},
        {6, 4, "200 ftp bad login ip list .", nullptr},
        {7, 4, "200 ftp connect (4) list .", "ip=127.0.0.1 "},
        {7, 6, "200 ftp connect (6) list .", nullptr},
        {8, 4, "200 http connect (4) list .", nullptr},
        {9, 6, "200 ftp success login (6) list .", "ip=0:0:0:0:0:0:0:1 "},
        {10, 4, "200 http normal vistor list .", nullptr},
        {11, 4, "200 ftp download operation list .", nullptr},
        {11, 6, "200 ftp upload operation list .", nullptr},
        {12, 4, "200 econn session list (4) .", nullptr},
        {13, 6, "200 econn wait session list (6) .", nullptr},
        {14, 4, "200 ftp account list . temp_account:1",
         "200-Account type=User_1 username=nev login ip:0.0.0.0 at -- ,backup mode=no"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines =
            splitLines(a.cmd("DUMP " + std::to_string(c.service) + " " + std::to_string(c.family)));
        ASSERT_FALSE(lines.empty()) << c.service;
        EXPECT_EQ(lines.back(), c.endLine) << c.service << " " << c.family;
        if (c.entry == nullptr) continue;
        bool found = false;
        for (const std::string& l : lines) found = found || l.find(c.entry) != std::string::npos;
        EXPECT_TRUE(found) << c.service << " " << c.family << ": " << c.entry;
    }
    // Service 14 lists only the active slots: the four accounts of the file.
    std::vector<std::string> accounts = splitLines(a.cmd("DUMP 14 4"));
    EXPECT_EQ(accounts.size(), 5u);
    // The administrator's last log-in was the one over IPv6.
    EXPECT_NE(
        accounts[0].find("200-Account type=Admin username=admin login ip:0:0:0:0:0:0:0:1 at 2"),
        std::string::npos)
        << accounts[0];
}

// ---- administration commands -------------------------------------------------------------------

TEST_F(StatusService, KillEndsTheChosenSessionsAndRefusesBadParameters) {
    Control a = admin(*box_);
    ASSERT_TRUE(a.valid());
    for (const char* bad :
         {"KILL", "KILL 1", "KILL 4 0", "KILL 0 1", "KILL 1 2 3", "KILL x 1", "KILL 1 -1"}) {
        std::vector<std::string> lines = splitLines(a.cmd(bad));
        ASSERT_EQ(lines.size(), 3u) << bad;
        EXPECT_EQ(lines[0], "450-usage: kill type position");
        EXPECT_EQ(lines[1], "450-type 1=ftp ipv4 type 2=ftp ipv6 3=http");
        EXPECT_EQ(lines[2], "450 .");
    }
    EXPECT_EQ(a.cmd("KILL 1 63"), "550 out of range");
    EXPECT_EQ(a.cmd("KILL 2 63"), "550 out of range");
    EXPECT_EQ(a.cmd("KILL 1 62"), "200 skipped");

    Control v4 = login(*box_, "gus", "gus-pass");
    Control v6 = login(*box_, "gus", "gus-pass", true);
    ASSERT_TRUE(v4.valid() && v6.valid());
    markSession(v4, 41);
    markSession(v6, 42);
    const int i4 = sessionIndexWith(a, 4, "bad cmd times:41(");
    const int i6 = sessionIndexWith(a, 6, "bad cmd times:42(");
    ASSERT_GE(i4, 0);
    ASSERT_GE(i6, 0);

    // An HTTP connection that sends nothing yet holds a stream session (an armed throughput
    // test keeps the stream service from closing it at once for want of maps).
    ASSERT_EQ(a.cmd("SNMF").rfind("200 1/vn_", 0), 0u);
    Control http(box_->connect(false, box_->ports().httpV4));
    ASSERT_TRUE(http.valid());
    int ih = -1;
    for (int tries = 0; tries < 50 && ih < 0; ++tries) {
        for (const std::string& l : splitLines(a.cmd("DUMP 1 4")))
            if (l.rfind("200-", 0) == 0) ih = std::atoi(l.c_str() + 4);
        if (ih < 0) platform::sleepMs(100);
    }
    ASSERT_GE(ih, 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(a.cmd("KILL 1 " + std::to_string(i4)), "201 done");
    EXPECT_EQ(a.cmd("KILL 2 " + std::to_string(i6)), "202 done");
    EXPECT_EQ(a.cmd("KILL 3 " + std::to_string(ih)), "203 done");
    // Each ends at its next check: within one wait of the command reader (20 s).
    EXPECT_TRUE(waitClosed(v4, 25000));
    EXPECT_TRUE(waitClosed(v6, 25000));
    EXPECT_TRUE(waitClosed(http, 25000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(a.cmd("NOOP"), "200 Command OK");
}

TEST_F(StatusService, SnapWritesItsFileInTheConfigFolder) {
    Control a = admin(*box_);
    ASSERT_TRUE(a.valid());
    const std::string r = a.cmd("SNAP");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        r, m, std::regex(R"(200 snap done:(_Snap_[0-9]+_[0-9a-f]+_[0-9_-]+\.txt))")))
        << r;
    const std::string text = ServiceSandbox::readFile(box_->configPath(m[1]));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("Norvo_Snap_time:", 0), 0u);
    EXPECT_NE(text.find(" version code:1172 release date:202610\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n200 "), std::string::npos);  // the asking session's own line
    for (const char* line :
         {"Lock check result:", "Disk rw error :", "Fatal error :", "Hash times :",
          "Remote io times :", "Ftp total connect times :", "Ftp download and upload :",
          "Ftp session full (v4 and v6) :", "Ftp login success and fail :",
          "Ftp thread full times :", "Ftp joint crc fail times :", "Dns mail result :",
          "Ftp bad login ip list:...", "Http stream connect :", "Http stream thread full times :"})
        EXPECT_NE(text.find(std::string("\r\n") + line), std::string::npos) << line;
    const std::string end = "========End of norvo service snap========\r\n";
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

// The digests F256 made, as the snapshot counts them.
long snapHashTimes(Control& a, ServiceSandbox& box) {
    std::smatch m;
    const std::string r = a.cmd("SNAP");
    if (!std::regex_match(r, m, std::regex(R"(200 snap done:(.+))"))) return -1;
    const std::string text = ServiceSandbox::readFile(box.configPath(m[1]));
    const std::string label = "\r\nHash times :";
    const std::size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + label.size());
}

TEST_F(StatusService, SnapCountsTheFileDigests) {
    Control a = admin(*box_);
    ASSERT_TRUE(a.valid());
    const long before = snapHashTimes(a, *box_);
    ASSERT_GE(before, 0);
    EXPECT_EQ(a.cmd("CWD /demo").substr(0, 3), "250");
    EXPECT_EQ(a.cmd("F256 hello.txt").substr(0, 4), "200 ");
    EXPECT_EQ(a.cmd("F256 missing.txt"), "550 file not exist or failed to open");
    EXPECT_EQ(snapHashTimes(a, *box_), before + 1);
}

TEST_F(StatusService, CipwClearsTheFirewallAndTheListsShowTheClients) {
    Control a = admin(*box_);
    ASSERT_TRUE(a.valid());
    {
        Control bad = ftp_e2e::open(*box_, false);
        bad.cmd("USER gus");
        EXPECT_EQ(bad.cmd("PASS wrong"), "550 Login failed");
    }
    std::string wall = a.cmd("DUMP 4 4");
    EXPECT_NE(wall.find("200-0 ip=127.0.0.1 time="), std::string::npos) << wall;
    const std::string bad = a.cmd("VBLS");
    EXPECT_TRUE(
        std::regex_search(bad, std::regex(R"(200-Ftp: 127\.0\.0\.1 time:.* \[[1-9][0-9]*\])")))
        << bad;
    EXPECT_EQ(splitLines(bad).back(), "200 ftp bad login ip list");

    EXPECT_EQ(a.cmd("CIPW"), "200 firewall clean");
    EXPECT_EQ(a.cmd("DUMP 4 4"), "200 ftp ip_wall list .");

    struct ListCase {
        const char* verb;
        const char* closing;
        const char* entry;
    };
    const ListCase lists[] = {
        {"VFCL", "200 ftp connect list", "200-Ftp: 127.0.0.1 time:"},
        {"VFLS", "200 ftp login user list", "200-Ftp: 127.0.0.1 time:"},
        {"VHLS", "200 http connect list", nullptr},
        {"WNLS", "200 http normal user list", nullptr},
        {"WLLS", "200 http normal user list", nullptr},
        {"FDLS", "200 ftp download list", nullptr},
        {"FULS", "200 ftp upload list", nullptr},
        {"VFUL", "200 ftp account list", "200-Account_Admin[admin] time:"},
    };
    for (const ListCase& l : lists) {
        const std::string r = a.cmd(l.verb);
        EXPECT_EQ(splitLines(r).back(), l.closing) << l.verb;
        if (l.entry != nullptr) {
            EXPECT_NE(r.find(l.entry), std::string::npos) << l.verb << ": " << r;
        }
    }
    EXPECT_NE(a.cmd("VFUL").find("200-Account_User_1[nev] --"), std::string::npos);
    EXPECT_EQ(a.cmd("NMAL"), "200 resend dns mail");
}

TEST_F(StatusService, HttpAndRootTellTheStreamPort) {
    Control g = login(*box_, "gus", "gus-pass");
    ASSERT_TRUE(g.valid());
    const std::string want = "200 " + std::to_string(box_->ports().httpV4) + " 0 0 " +
                             std::to_string(box_->ports().econnV4) + " 0 501";
    EXPECT_EQ(g.cmd("HTTP"), want);
    EXPECT_EQ(g.cmd("ROOT 1"), want);  // no HTTP key: the extended flag stays clear
    EXPECT_EQ(g.cmd("HTTP x"), want);
}

// ---- the message board --------------------------------------------------------------------------

TEST_F(StatusService, BoardKeepsTheNewestSixPostsOfEachRing) {
    Control a = admin(*box_);
    Control g = login(*box_, "gus", "gus-pass");
    ASSERT_TRUE(a.valid() && g.valid());
    EXPECT_EQ(a.cmd("DBBS"), "200 command done");
    EXPECT_EQ(g.cmd("GBBS"), "200-========\n200 .");
    EXPECT_EQ(g.cmd("ABBS"), "500 bad parameter");
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(g.cmd("ABBS note " + std::to_string(i)), "200 command ok");
    EXPECT_EQ(a.cmd("ABBS from the administrator"), "200 command ok");
    EXPECT_EQ(g.cmd("ABBS " + std::string(119, 'x')), "200 command ok");
    EXPECT_EQ(g.cmd("ABBS " + std::string(120, 'y')), "200 command fail");
    EXPECT_EQ(g.cmd("GBBS"),
              "200-from the administrator\n200-========\n200-note 3\n200-note 4\n200-note 5\n"
              "200-note 6\n200-note 7\n200-" +
                  std::string(119, 'x') + "\n200 .");
    EXPECT_EQ(g.cmd("DBBS"), "550 unknown command");
    EXPECT_EQ(a.cmd("DBBS"), "200 command done");
    EXPECT_EQ(a.cmd("GBBS"), "200-========\n200 .");
}

// ---- status commands beside transfers ---------------------------------------------------------

TEST_F(StatusService, StatusCommandsNeverHoldUpSixtyTransfers) {
    constexpr int kTransfers = 60;
    constexpr std::size_t kFileSize = 16u << 20;
    ASSERT_TRUE(box_->writeFile(box_->demoFolder() + "/big.bin", std::string(kFileSize, 'n')));
    const std::string script = R"PY(
import ftplib, sys, threading
host, port, user, password, count, size = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6])
results = []
lock = threading.Lock()
ready = threading.Barrier(count)
# Logged in one after another: the service admits only a few sessions of one address that
# still wait to log in, and half of its records to one address, so four addresses share them.
sessions = []
for i in range(count):
    f = ftplib.FTP()
    f.connect(host, port, timeout=60, source_address=('127.0.0.%d' % (2 + i % 4), 0))
    f.login(user, password)
    sessions.append(f)
def one(f):
    got = []
    try:
        ready.wait(60)
        for _ in range(3):
            n = [0]
            def take(b):
                n[0] += len(b)
            f.retrbinary("RETR /demo/big.bin", take, blocksize=262144)
            got.append(n[0])
        f.quit()
    except Exception as e:
        got.append(repr(e))
    with lock:
        results.append(got)
threads = [threading.Thread(target=one, args=(f,)) for f in sessions]
for t in threads: t.start()
for t in threads: t.join()
good = sum(1 for g in results if g == [size] * 3)
print(good)
for g in results:
    if g != [size] * 3: print(g)
)PY";
    std::atomic<bool> done{false};
    norvo_test::ProcessResult transfers;
    std::thread runner([&] {
        transfers = norvo_test::runProgram(
            {"/usr/bin/python3", "-c", script, "127.0.0.1", std::to_string(box_->ports().ftpV4),
             "admin", kAdminPassword, std::to_string(kTransfers), std::to_string(kFileSize)},
            {}, 300000);
        done = true;
    });
    Control a = admin(*box_);
    ASSERT_TRUE(a.valid());
    int rounds = 0;
    auto slowest = std::chrono::milliseconds(0);
    int busySeen = 0;
    while (!done) {
        for (const char* verb :
             {"INFO", "DUMP 0 4", "DUMP 3 4", "DUMP 7 4", "TEST", "VFCL", "SNAP", "DUMP 14 4"}) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::string r = a.cmd(verb);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - t0);
            if (took > slowest) slowest = took;
            ASSERT_FALSE(r.empty()) << verb;
            ASSERT_EQ(r.rfind("200", 0), 0u) << verb << ": " << r;
            if (std::string(verb) == "DUMP 3 4")
                busySeen =
                    std::max<int>(busySeen, static_cast<int>(std::count(r.begin(), r.end(), '\n')));
        }
        ++rounds;
    }
    runner.join();
    ASSERT_EQ(transfers.exitCode, 0) << transfers.err;
    EXPECT_EQ(splitLines(transfers.out).front(), std::to_string(kTransfers)) << transfers.out;
    EXPECT_GE(rounds, 2) << "the status commands ran " << rounds << " rounds beside the transfers";
    EXPECT_LT(slowest, std::chrono::milliseconds(5000));
    EXPECT_GT(busySeen, 1);  // the pool list showed the workers of the transfers
    // The service still runs and its counters grew.
    const std::string info = a.cmd("INFO");
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(200-ftp down:[0-9]+ up)"))) << info;
    std::error_code ec;
    std::filesystem::remove(box_->demoFolder() + "/big.bin", ec);
}

// ---- budget and a board that is off -------------------------------------------------------------

class StatusBudget : public testing::TestWithParam<bool> {};

TEST_P(StatusBudget, DumpStopsAtTheByteBudgetWithSixtyThreeSessions) {
    const bool limit4k = GetParam();
    ServiceSandbox box;
    ASSERT_TRUE(startService(box, limit4k, false));
    Control a = admin(box);
    ASSERT_TRUE(a.valid());
    std::vector<Control> others;
    for (int i = 1; i < kMaxUsers; ++i) {
        others.push_back(loginFrom(box, platform::kIpv4Loopback + 1 + i % 4, "gus", "gus-pass"));
        ASSERT_TRUE(others.back().valid()) << i;
    }
    std::vector<std::string> lines = splitLines(a.cmd("DUMP 0 4"));
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "200 ftp ipv4 session list ...");
    std::size_t total = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) total += lines[i].size() + 2;
    const std::size_t budget = limit4k ? 4000 : 6000;
    EXPECT_LT(total, budget);
    EXPECT_GT(total + 1000, budget);  // the next line would have reached it
    EXPECT_LT(lines.size() - 1, static_cast<std::size_t>(kMaxUsers));
    // A full table: the 64th connection finds no free record.
    EXPECT_EQ(a.cmd("DUMP 0 4 62").rfind("200 62[", 0), 0u);

    // The board is off here.
    for (const char* v : {"GBBS", "ABBS hello", "DBBS"})
        EXPECT_EQ(a.cmd(v), "500 bbs not active") << v;
}

INSTANTIATE_TEST_SUITE_P(Budgets, StatusBudget, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "Limit4k" : "Limit6k";
                         });

}  // namespace

namespace {

// No test allows a real machine restart: SHUT is then refused, logged, and the service runs on.
TEST(StatusShut, ShutWithoutMachineRestartsIsRefusedAndTheServiceRunsOn) {
    ServiceSandbox box;
    ASSERT_TRUE(startService(box, false, true));
    Control a = admin(box);
    ASSERT_TRUE(a.valid());
    struct Case {
        const char* command;
        const char* what;
    };
    const Case cases[] = {{"SHUT", "power off"}, {"SHUT now", "restart"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(a.cmd(c.command), "500 no system call found");
        EXPECT_EQ(a.cmd("NOOP"), "200 Command OK");
        std::string entry;
        EXPECT_TRUE(box.syslog().waitFor(
            std::string("machine restart request refused: ") + c.what +
                ": machine restarts are not allowed (NORVO_ALLOW_MACHINE_RESTART is not 1)",
            5000, &entry))
            << entry;
    }
    EXPECT_EQ(box.queryState(), "RUNNING");
    Control other = admin(box);
    EXPECT_TRUE(other.valid());
    ASSERT_TRUE(box.stopService());
    const std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    for (const Case& c : cases)
        EXPECT_NE(log.find(std::string("Norvo service: machine ") + c.what +
                           " refused: machine restarts are not allowed"),
                  std::string::npos)
            << log;
    EXPECT_EQ(log.find(" requested"), std::string::npos) << log;
}

TEST(StatusShut, ShutNeedsTheProtectProofWhenProtectionIsOn) {
    ServiceSandbox box;
    box.set("Norvo_option", "Command_protect", "2");
    ASSERT_TRUE(startService(box, false, true));
    Control a = admin(box);
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(a.cmd("SHUT now"), "550 command protect fail");
    EXPECT_EQ(a.cmd("NOOP"), "200 Command OK");
    EXPECT_EQ(box.queryState(), "RUNNING");
}

}  // namespace

namespace {

// The names of the files in folder (not in its sub-folders).
std::vector<std::string> fileNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    return names;
}

// The three logs and the snapshot land in the log folder, whichever way it is written, and
// nowhere else.
TEST(StatusLogFolder, EveryLogAndTheSnapshotLandInTheLogFolder) {
    struct Case {
        const char* name;
        const char* logPath;  // "{root}" stands for the sandbox folder; "" leaves the key out
        const char* folder;   // where the files must land, under the sandbox folder
    };
    const Case cases[] = {
        {"folder", "{root}/logs", "logs"},
        {"folder with a trailing separator", "{root}/logs/", "logs"},
        {"no log folder", "", "prog/config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceSandbox box;
        ASSERT_TRUE(box.ok());
        const std::string logs = box.root() + "/logs";
        ASSERT_TRUE(std::filesystem::create_directory(logs));
        if (*c.logPath)
            box.set("Norvo_extend", "Log_path",
                    std::regex_replace(c.logPath, std::regex("\\{root\\}"), box.root()));
        ASSERT_TRUE(startService(box, false, false));
        Control a = admin(box);
        ASSERT_TRUE(a.valid());
        std::smatch m;
        const std::string snap = a.cmd("SNAP");
        ASSERT_TRUE(std::regex_match(snap, m, std::regex(R"(200 snap done:(_Snap_\S+\.txt))")))
            << snap;
        const std::string snapName = m[1];
        Control bad = ftp_e2e::open(box, false);
        ASSERT_TRUE(bad.valid());
        bad.cmd("USER admin");
        EXPECT_EQ(bad.cmd("PASS wrong"), "550 Login failed");
        ASSERT_TRUE(box.stopService());

        const std::string folder = box.root() + "/" + c.folder;
        std::vector<std::string> want = {"nlog.txt", "nfail.txt", "wlog.txt", snapName};
        for (const std::string& name : want) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(ServiceSandbox::readFile(folder + "/" + name).empty());
        }
        EXPECT_NE(ServiceSandbox::readFile(folder + "/nfail.txt").find("bad password"),
                  std::string::npos);
        // Nothing of the logs anywhere else: not beside the folder, not in config/.
        for (const std::string& other : {box.root(), logs, box.configPath("")}) {
            std::error_code ec;
            if (std::filesystem::equivalent(other, folder, ec)) continue;
            for (const std::string& name : fileNames(other)) {
                bool logLike = name.find("_Snap_") != std::string::npos;
                for (const char* log : {"nlog.txt", "nfail.txt", "wlog.txt"})
                    logLike = logLike || name.ends_with(log);
                EXPECT_FALSE(logLike) << other << " holds " << name;
            }
        }
    }
}

}  // namespace

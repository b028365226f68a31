// The firewall reset: the rule list for a settings record (which rules are added, with the
// ports the service listens on), and the rules nft really holds after one and after two
// resets, inside a network namespace of the test's own.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "admin/mainwindow/firewall.h"
#include "stores/configdata2.h"
#include "tests/admin/mainwindow/admin_fixture.h"

namespace {

using Rules = std::vector<std::pair<std::string, uint16_t>>;

// The added rules as (name, port), and the names of every rule handled.
Rules added(const std::vector<admin::FirewallRule>& rules,
            std::vector<std::string>* names = nullptr) {
    Rules out;
    for (const auto& r : rules) {
        if (names) names->push_back(r.name);
        if (r.add) out.emplace_back(r.name, r.port);
    }
    return out;
}

ZR_ConfigData2 configFrom(const std::string& text) {
    admintest::ProgramFolder prog;
    EXPECT_TRUE(prog.write("set.ini", text));
    ZR_ConfigData2 c;
    EXPECT_TRUE(c.readFile(prog.config("set.ini").c_str()));
    return c;
}

TEST(FirewallRulesTest, EveryRuleIsHandledInOrderAndAddedByItsCondition) {
    std::vector<std::string> names;
    uint16_t passive = 0, passiveLast = 0;
    ASSERT_TRUE(admin::passivePortRange(0, 0, passive, passiveLast));
    EXPECT_EQ(added(admin::firewallPortRules(configFrom("[Norvo_ftp]\r\n")), &names),
              (Rules{{"Norvo_ftp_portv4", 21},
                     {"Norvo_ftp_portv6", 21},
                     {"Norvo_ftp_fixdataportv4", 2020},
                     {"Norvo_ftp_fixdataportv6", 2020},
                     {"Norvo_http_v4", 8080},
                     {"Norvo_http_v6", 8080},
                     {"Norvo_ftp_passive", passive}}));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Norvo_ftp_portv4", "Norvo_ftp_implicitv4", "Norvo_ftp_portv6",
                         "Norvo_ftp_implicitv6", "Norvo_ftp_fixdataportv4",
                         "Norvo_ftp_fixdataportv6", "Norvo_http_v4", "Norvo_http_v6",
                         "Norvo_http_ssl_v4", "Norvo_http_ssl_v6", "Norvo_ftp_passive"}));
}

TEST(FirewallRulesTest, ThePassiveRangeIsTheOneTheServiceTries) {
    struct Case {
        const char* ini;
        bool add;
        uint16_t first, last;
    };
    // No base: the system hands out each passive port from its local range.
    unsigned systemFirst = 0, systemLast = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> systemFirst >> systemLast;
    ASSERT_GT(systemLast, systemFirst);
    const auto sf = static_cast<uint16_t>(systemFirst), sl = static_cast<uint16_t>(systemLast);
    const Case cases[] = {
        {"[Norvo_ftp]\r\n", true, sf, sl},
        {"[Norvo_ftp]\r\nBasic_dataport=0\r\n", true, sf, sl},
        {"[Norvo_ftp]\r\nBasic_dataport=2048\r\n", true, sf, sl},
        // A base alone: the service tries 500 ports from it.
        {"[Norvo_ftp]\r\nBasic_dataport=5000\r\n", true, 5000, 5499},
        // A count of 3 to 16 limits the range to that many ports.
        {"[Norvo_ftp]\r\nBasic_dataport=40000\r\nUnsafe_limitrandomepasvportnum=8\r\n", true, 40000,
         40007},
        {"[Norvo_ftp]\r\nBasic_dataport=40000\r\nUnsafe_limitrandomepasvportnum=2\r\n", true, 40000,
         40499},
        // Above 63999 the service reads no base.
        {"[Norvo_ftp]\r\nBasic_dataport=64000\r\n", true, sf, sl},
    };
    for (const Case& c : cases) {
        bool found = false;
        for (const admin::FirewallRule& r : admin::firewallPortRules(configFrom(c.ini))) {
            if (std::string(r.name) != "Norvo_ftp_passive") continue;
            found = true;
            EXPECT_EQ(r.add, c.add) << c.ini;
            if (!c.add) continue;
            EXPECT_EQ(r.port, c.first) << c.ini;
            EXPECT_EQ(r.lastPort, c.last) << c.ini;
        }
        EXPECT_TRUE(found) << c.ini;
    }
}

TEST(FirewallRulesTest, PortsAreTheOnesTheServiceListensOn) {
    struct Case {
        const char* ini;
        Rules expected;
    };
    const Case cases[] = {
        // Implicit ports: 0 means the FTP port - 1; port 21 gives 20.
        {"[Norvo_ftp]\r\nImplicit_mode=1\r\nService_portv4=21\r\nService_implicitv4=0\r\nService_"
         "portv6=2121\r\n"
         "Service_implicitv6=990\r\n",
         {{"Norvo_ftp_portv4", 21},
          {"Norvo_ftp_implicitv4", 20},
          {"Norvo_ftp_portv6", 2121},
          {"Norvo_ftp_implicitv6", 990}}},
        // An FTP port of 0 or 1 is 21 for the service: the rule opens 21, the implicit one 20.
        {"[Norvo_ftp]\r\nImplicit_mode=1\r\nService_portv4=1\r\nService_portv6=0\r\n",
         {{"Norvo_ftp_portv4", 21},
          {"Norvo_ftp_implicitv4", 20},
          {"Norvo_ftp_portv6", 21},
          {"Norvo_ftp_implicitv6", 20}}},
        // HTTPS rules when switched on and their port is not 0; the SSL port moves off the HTTP
        // port as the service moves it.
        {"[Norvo_http]\r\nService_portv4=8090\r\nService_portv6=8090\r\nEnable_httpsv4=1\r\nEnable_"
         "httpsv6=1\r\n"
         "Service_sslv4port=8090\r\nService_sslv6port=0\r\n",
         {{"Norvo_http_v4", 8090}, {"Norvo_http_v6", 8090}, {"Norvo_http_ssl_v4", 8091}}},
        // Econn ports at or below 1024 are the default 2020 for the service.
        {"[Norvo_extend]\r\nEcon_portv4=1024\r\nEcon_portv6=3030\r\n",
         {{"Norvo_ftp_fixdataportv4", 2020}, {"Norvo_ftp_fixdataportv6", 3030}}},
    };
    for (const Case& c : cases) {
        const Rules got = added(admin::firewallPortRules(configFrom(c.ini)));
        for (const auto& e : c.expected) {
            bool found = false;
            for (const auto& g : got) found = found || g == e;
            EXPECT_TRUE(found) << c.ini << "\nmissing " << e.first << " " << e.second;
        }
        for (const auto& g : got)
            if (g.first.find("ftp_implicit") != std::string::npos ||
                g.first.find("ssl") != std::string::npos) {
                bool expected = false;
                for (const auto& e : c.expected) expected = expected || e.first == g.first;
                EXPECT_TRUE(expected) << c.ini << "\nunexpected " << g.first;
            }
    }
}

// Runs fn in a child process inside a new network namespace and returns what it wrote to
// its output; "skip: ..." when the namespace cannot be made.
std::string inNetworkNamespace(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "skip: pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out = ::unshare(CLONE_NEWNET) == 0 ? fn() : "skip: no network namespace";
        ssize_t ignored = ::write(fds[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status;
    ::waitpid(pid, &status, 0);
    return out;
}

std::string text(const Rules& rules) {
    std::string s;
    for (const auto& r : rules) s += r.first + " " + std::to_string(r.second) + "\n";
    return s;
}

TEST(FirewallResetTest, NftHoldsExactlyTheRulesAfterOneAndTwoResets) {
    const std::string nft = admin::nftProgram();
    if (nft.empty()) GTEST_SKIP() << "nft is not installed";
    const ZR_ConfigData2 config = configFrom(
        "[Norvo_ftp]\r\nImplicit_mode=1\r\nService_portv4=2121\r\nService_portv6=2122\r\n"
        "Basic_dataport=30000\r\nUnsafe_limitrandomepasvportnum=10\r\n"
        "[Norvo_http]\r\nEnable_httpsv4=1\r\nService_sslv4port=8443\r\n");
    const std::vector<admin::FirewallRule> rules = admin::firewallPortRules(config);
    const std::string expected = text(added(rules));

    const std::string out = inNetworkNamespace([&] {
        std::string report;
        for (int run = 0; run < 2; ++run) {
            std::vector<std::string> echoed;
            std::string why;
            const int rc = admin::resetFirewallRules(
                nft, rules, [&](const std::string& l) { echoed.push_back(l); }, why);
            Rules now;
            admin::listFirewallRules(nft, now);
            report += "run " + std::to_string(run) + " rc " + std::to_string(rc) + " echoed " +
                      std::to_string(echoed.size()) + " " + why + "\n" + text(now);
        }
        return report;
    });
    if (out.rfind("skip:", 0) == 0) GTEST_SKIP() << out;
    const std::string added =
        std::to_string(expected.empty() ? 0 : std::count(expected.begin(), expected.end(), '\n'));
    EXPECT_EQ(out, "run 0 rc 0 echoed " + added + " \n" + expected + "run 1 rc 0 echoed " + added +
                       " \n" + expected);
    EXPECT_NE(expected.find("Norvo_ftp_implicitv4 2120"), std::string::npos);
    EXPECT_NE(expected.find("Norvo_http_ssl_v4 8443"), std::string::npos);
    EXPECT_NE(expected.find("Norvo_ftp_passive 30000"), std::string::npos);
}

TEST(FirewallResetTest, AFailingCommandStopsTheResetAndSaysWhich) {
    std::vector<std::string> echoed;
    std::string why;
    // /bin/false stands for an nft that refuses every command.
    const int rc = admin::resetFirewallRules(
        "/bin/false", admin::firewallPortRules(configFrom("[Norvo_ftp]\r\n")),
        [&](const std::string& l) { echoed.push_back(l); }, why);
    EXPECT_EQ(rc, -6);
    EXPECT_TRUE(echoed.empty());
    EXPECT_EQ(why, "/bin/false add table inet norvo");
}

}  // namespace

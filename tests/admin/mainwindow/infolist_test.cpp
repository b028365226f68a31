// The information list: the settings summary of set.ini row by row (missing keys, a blank
// before '=', implicit ports, unparsable values, the presence-tested rows) and the frame of
// the list around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "admin/mainwindow/infolist.h"
#include "admin/mainwindow/language.h"
#include "tests/admin/mainwindow/admin_fixture.h"

namespace {

using admintest::ProgramFolder;

std::vector<std::string> summaryOf(const std::string& text) {
    ProgramFolder prog;
    EXPECT_TRUE(prog.write("set.ini", text));
    ZR_IniRW ini;
    admin::setupReader(ini);
    EXPECT_TRUE(ini.load(prog.config("set.ini")));
    return admin::settingsSummaryLines(ini);
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

TEST(InfoListTest, FixtureGivesEveryRowAsSpecified) {
    EXPECT_EQ(summaryOf(admintest::kFixtureSetIni), admintest::kFixtureSummary);
}

TEST(InfoListTest, RowsFollowTheirValues) {
    struct Case {
        const char* ini;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        // Implicit ports from the FTP port: 2121 gives 2120, a missing v6 port gives 20.
        {"[Norvo_ftp]\nImplicit_mode=1\nService_portv4=2121\nService_implicitv4=0\n",
         {"Implicit port ipv4: 2120", "Ftp service port (ipv6): not found",
          "Implicit port ipv6: 20"},
         {}},
        // Port 1 gives 20; an own implicit port wins.
        {"[Norvo_ftp]\nImplicit_mode=1\nService_portv4=1\nService_portv6=990\nService_implicitv6="
         "991\n",
         {"Implicit port ipv4: 20", "Implicit port ipv6: 991"},
         {}},
        // Implicit mode off shows neither implicit line.
        {"[Norvo_ftp]\nImplicit_mode=0\nService_portv4=2121\n",
         {"Implicit mode : Disable"},
         {"Implicit port ipv4: 2120"}},
        // Each row shows the value the service uses, and the file's beside it where they
        // differ: ports that do not fit 16 bits are the service's 21.
        {"[Norvo_ftp]\nService_portv4=70000\nService_portv6=-1\n",
         {"Ftp service port (ipv4): 21 (set.ini: 70000)",
          "Ftp service port (ipv6): 21 (set.ini: -1)"},
         {}},
        // An unparsable HTTP port is the service's 8080.
        {"[Norvo_http]\nService_portv4=none\nService_portv6=none\n",
         {"Http stream service  port (ipv4): 8080 (set.ini: none)",
          "Http stream service  port (ipv6): 8080 (set.ini: none)"},
         {}},
        // Values the service clamps or replaces.
        {"[Norvo_ftp]\nMax_users=100\nBasic_dataport=1000\n[Norvo_filemap]\nMax_items=70000\n"
         "[Norvo_extend]\nEcon_portv4=1000\n",
         {"Max user: 63 (set.ini: 100)", "Basic ftp data port: 0 (set.ini: 1000)",
          "File map max items: 280 (set.ini: 70000)", "Fix data port (ipv4): 2020 (set.ini: 1000)"},
         {}},
        // Protocol rows: unparsable reads as 1 (Enable), 0 as Disable.
        {"[Norvo_ftp]\nService_enablev4=yes\nService_enablev6=0\n",
         {"Ipv4 protocl: Enable", "Ipv6 protocl: Disable"},
         {}},
        // HTTPS rows only when on; an unparsable v4 switch gives no line.
        {"[Norvo_http]\nEnable_httpsv4=0\nEnable_httpsv6=1\n",
         {"Https stream service (ipv6) : Enabled"},
         {"Https stream service (ipv4) : Enabled"}},
        {"[Norvo_http]\nEnable_httpsv4=on\n", {}, {"Https stream service (ipv4) : Enabled"}},
        // Presence tests: Pool_maxthread missing hides the row although the others exist.
        {"[Norvo_threadpool]\nPool_high=30\nPool_low=2\n", {"Thread pool set: not found"}, {}},
        {"[Norvo_threadpool]\nPool_maxthread=64\n[Norvo_memorypool]\nMpool_large=x\n",
         {"Thread pool set: max=64 high=20 low=5",
          "Memory pool set: file block=36 big=25 middle=22"},
         {}},
        {"[Norvo_http]\nMax_session=\n[Norvo_filemap]\nMax_items=300\n",
         {"Http stream max session: 72 (set.ini: )", "File map max items: 300"},
         {}},
        // Switch rows with getInt defaults.
        {"[Norvo_backup]\nEnable_backup=1\n[NSvrMailSet]\nEnable_Sendmail=x\n[Norvo_Ipwall]\nIpv4_"
         "ipwall=0\n",
         {"Auto backup daemon: Enabled", "Ipv6 email dns daemon: Disabled",
          "Ip wall set : ipv4=Disable ipv6=Enable"},
         {}},
        // The shake code in full 64 bits.
        {"[Norvo_option]\nFtp_shakecode=81985529216486895\n",
         {"Ftp shake code : 81985529216486895"},
         {}},
        // Section and key names match without case; the data port and user rows.
        {"[norvo_FTP]\nbasic_DATAPORT=5000\nMax_users=z\n",
         {"Basic ftp data port: 5000", "Max user: 32 (set.ini: z)"},
         {}},
    };
    for (const Case& c : cases) {
        const auto lines = summaryOf(c.ini);
        for (const auto& l : c.present)
            EXPECT_TRUE(contains(lines, l)) << c.ini << "\nmissing: " << l;
        for (const auto& l : c.absent)
            EXPECT_FALSE(contains(lines, l)) << c.ini << "\nunexpected: " << l;
    }
}

TEST(InfoListTest, ListFrameWithAndWithoutSettings) {
    ProgramFolder prog;
    ASSERT_TRUE(prog.ok());
    // Without set.ini the list ends with "Config data:"; without root rights the warning
    // stands before it.
    auto lines = admin::informationLines(prog.path(), false);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(
        lines[0],
        "Administrator tool for norvo server program, version:4.30 release date:2026-10 [1022]");
    EXPECT_EQ(lines[1], " ");
    EXPECT_EQ(lines[lines.size() - 2], "Warning: need administrator[root] account!");
    EXPECT_EQ(lines.back(), "Config data:");
    // The loopback addresses are the host's too.
    EXPECT_TRUE(contains(lines, "Ipv4: 127.0.0.1"));
    EXPECT_TRUE(contains(lines, "Ipv6: 0:0:0:0:0:0:0:1"));
    for (std::size_t i = 2; i + 2 < lines.size(); ++i)
        EXPECT_TRUE(lines[i].rfind("Ipv4: ", 0) == 0 || lines[i].rfind("Ipv6: ", 0) == 0)
            << lines[i];

    ASSERT_TRUE(prog.write("set.ini", admintest::kFixtureSetIni));
    lines = admin::informationLines(prog.path(), true);
    EXPECT_FALSE(contains(lines, "Warning: need administrator[root] account!"));
    const auto at = std::find(lines.begin(), lines.end(), "Config data:");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(std::vector<std::string>(at + 1, lines.end()), admintest::kFixtureSummary);
}

TEST(InfoListTest, HostAddressesAreNonZeroAndAtMostSixteen) {
    uint32_t v4[admin::kMaxHostAddresses];
    uint8_t v6[admin::kMaxHostAddresses][16];
    const int n4 = admin::listHostIpv4(v4), n6 = admin::listHostIpv6(v6);
    EXPECT_GE(n4, 1);
    EXPECT_LE(n4, admin::kMaxHostAddresses);
    EXPECT_LE(n6, admin::kMaxHostAddresses);
    for (int i = 0; i < n4; ++i) EXPECT_NE(v4[i], 0u);
    static const uint8_t zero[16] = {};
    for (int i = 0; i < n6; ++i) EXPECT_NE(std::memcmp(v6[i], zero, 16), 0);
}

}  // namespace

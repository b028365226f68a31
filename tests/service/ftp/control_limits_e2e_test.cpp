// Limits of the control sessions on the running service: the firewall after failed log-ins,
// the log-in time-out for silent clients, many sessions at once, and memory over many
// connections.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/service/ftp/control_support.h"
#include "tests/support/sandbox_suite.h"
#include "tests/support/test_data.h"

using ftp_e2e::Control;
using norvo_test::kAdminPassword;
using norvo_test::sanitized;
using norvo_test::ServiceSandbox;

namespace {

TEST(ControlLimits, FailedLoginsGetTheAddressRefused) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_Ipwall", "Max_trytimes", "6");
    box.set("Norvo_ftp", "Loginfail_blackip", "1");
    ASSERT_TRUE(box.startRunning());

    // IPv4: six wrong passwords in one session.
    {
        Control c = ftp_e2e::open(box, false);
        ASSERT_TRUE(c.valid());
        c.cmd("USER admin");
        for (int i = 0; i < 6; ++i) EXPECT_EQ(c.cmd("PASS wrong"), "550 Login failed");
        // This session is still served; the next connection is not.
        EXPECT_EQ(c.cmd("NOOP"), "200 Command OK");
    }
    {
        Control c(box.connect(false));
        ASSERT_TRUE(c.valid());
        EXPECT_TRUE(c.closedWithoutData()) << "the address should be refused at connect";
    }
    // IPv6: sessions that leave without logging in count as failures too.
    for (int i = 0; i < 6; ++i) {
        Control c = ftp_e2e::open(box, true);
        ASSERT_TRUE(c.valid()) << i;
        c.cmd("QUIT");
        c.closedWithoutData();
    }
    Control refused(box.connect(true));
    ASSERT_TRUE(refused.valid());
    EXPECT_TRUE(refused.closedWithoutData());
    box.stopService();
    const std::string fail = ServiceSandbox::readFile(box.configPath("nfail.txt"));
    EXPECT_NE(fail.find("<ip deny> kicked by ipwall"), std::string::npos) << fail;
}

TEST(ControlLimits, RefusalEndsWhenTheRecordTimeHasPassed) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    // Moves the service's clocks (the record time is measured on the monotonic one) instead of
    // waiting 5 minutes.
    ftp_e2e::ServiceClock clock(box, true);
    box.set("Norvo_Ipwall", "Max_trytimes", "6");
    box.set("Norvo_Ipwall", "Record_seconds", "300");  // the shortest record time allowed
    ASSERT_TRUE(box.startRunning());
    {
        Control c = ftp_e2e::open(box, false);
        ASSERT_TRUE(c.valid());
        c.cmd("USER admin");
        for (int i = 0; i < 6; ++i) c.cmd("PASS wrong");
    }
    const uint64_t blockedAt = platform::tickCount64();
    {
        Control c(box.connect(false));
        ASSERT_TRUE(c.valid());
        ASSERT_TRUE(c.closedWithoutData());
    }
    // Still refused shortly before the record time ends, admitted after it.
    auto passTo = [&](long seconds) {
        const uint64_t elapsedMs = platform::tickCount64() - blockedAt;
        if (clock.available())
            ASSERT_TRUE(clock.setAhead(seconds - static_cast<long>(elapsedMs / 1000)));
        else
            platform::sleepMs(static_cast<uint32_t>(seconds * 1000 - elapsedMs));
    };
    passTo(290);
    {
        Control c(box.connect(false));
        ASSERT_TRUE(c.valid());
        EXPECT_TRUE(c.closedWithoutData());
    }
    passTo(303);
    Control c = ftp_e2e::open(box, false);
    ASSERT_TRUE(c.valid());
    c.cmd("USER admin");
    EXPECT_EQ(c.cmd(std::string("PASS ") + kAdminPassword), "230 Login OK |10 1");
}

// Each case plays rounds of one session from an address of its own: the rounds named are
// admitted, the connection after them is refused (or, with refusedAfter false, admitted).
TEST(ControlLimits, LoginsForgiveOnlyTheirOwnFailuresAndEachCountsOnce) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_Ipwall", "Max_trytimes", "6");
    box.set("Norvo_ftp", "Loginfail_blackip", "1");
    ASSERT_TRUE(box.writeAccounts(
        ServiceSandbox::adminAccountText(box.backupFolder()) +
        "[User_user1]\r\nActive_Mode=1\r\nUser_Name=guest\r\nPass_Word=guest-pass\r\n"
        "Access_Level=0\r\n"));
    ASSERT_TRUE(box.startRunning());
    const std::string admin = std::string("PASS ") + kAdminPassword;
    struct Case {
        const char* what;
        uint32_t source;
        std::vector<std::string> round;
        std::string lastReply;
        int rounds;
        bool refusedAfter;
    } cases[] = {
        {"a guest log-in after two wrong admin passwords",
         0x7F000002,
         {"USER admin", "PASS wrong", "PASS wrong", "USER guest", "PASS guest-pass"},
         "230 Login OK |0 0",
         3,
         true},
        {"one wrong password a session, then leaving",
         0x7F000003,
         {"USER admin", "PASS wrong"},
         "550 Login failed",
         6,
         true},
        {"a wrong password made good by the same account",
         0x7F000004,
         {"USER admin", "PASS wrong", admin},
         "230 Login OK |10 1",
         9,
         false},
        {"wrong guest passwords after wrong admin ones",
         0x7F000005,
         {"USER admin", "PASS wrong", "USER guest", "PASS wrong", "PASS guest-pass"},
         "230 Login OK |0 0",
         6,
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (int round = 0; round < k.rounds; ++round) {
            Control c(box.connectFrom(k.source));
            ASSERT_TRUE(c.valid());
            ASSERT_NE(c.line(), "") << "refused in round " << round + 1;
            std::string last;
            for (const std::string& line : k.round) last = c.cmd(line);
            EXPECT_EQ(last, k.lastReply) << round + 1;
            c.cmd("QUIT");
            c.closedWithoutData();
        }
        Control next(box.connectFrom(k.source));
        ASSERT_TRUE(next.valid());
        if (k.refusedAfter)
            EXPECT_TRUE(next.closedWithoutData()) << "the address should be refused now";
        else
            EXPECT_NE(next.line(), "") << "the address should still be admitted";
    }
}

TEST(ControlLimits, SilentClientIsDroppedAtTheLoginTimeout) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    // Runs the service's clocks (the log-in time-out is measured on the monotonic one) ahead
    // to wait less.
    ftp_e2e::ServiceClock clock(box, true);
    box.set("Norvo_option", "Login_timeout", "60");  // the shortest the settings allow
    ASSERT_TRUE(box.startRunning());
    Control c = ftp_e2e::open(box, false);
    ASSERT_TRUE(c.valid());
    const uint64_t start = platform::tickCount64();
    // 35 s ahead: the drop still has to wait for the service's own clock to reach the limit.
    const uint64_t aheadMs = clock.available() && clock.setAhead(35) ? 35000 : 0;
    EXPECT_TRUE(c.closedWithoutData(90000));
    const uint64_t waited = platform::tickCount64() - start + aheadMs;  // on the service's clock
    EXPECT_GE(waited, 58000u);
    EXPECT_LE(waited, 75000u);
    box.stopService();
    const std::string fail = ServiceSandbox::readFile(box.configPath("nfail.txt"));
    EXPECT_NE(fail.find("<Login fail> timeout"), std::string::npos) << fail;
}

TEST(ControlLimits, NetworkTypeAdmitsOnlyItsPeers) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_ftp", "Net_typev4", "2");  // only peers from outside: loopback is local
    box.set("Norvo_ftp", "Net_typev6", "1");  // only local peers
    ASSERT_TRUE(box.startRunning());
    Control refused(box.connect(false));
    ASSERT_TRUE(refused.valid());
    EXPECT_TRUE(refused.closedWithoutData());
    EXPECT_TRUE(ftp_e2e::open(box, true).valid());
}

class LoadService : public norvo_test::SandboxSuite<LoadService> {
public:
    static void prepare() {
        box_->set("Norvo_ftp", "Max_users", "63");
        box_->set("Norvo_threadpool", "Pool_maxthread", "160");
        box_->set("Norvo_threadpool", "Pool_high", "140");
    }
};

// Sixty clients over IPv4 and thirty-one over IPv6 are logged in at once. One client (an
// IPv4 address, an IPv6 /64) may hold half of the records and only a quarter before they log
// in, so the IPv4 ones come from four loopback addresses, the IPv6 ones are as many as ::1 may
// hold, and they log in at most fifteen at a time per family.
TEST_F(LoadService, SixtyClientsPerFamilyAtOnceAreAllServed) {
    constexpr int kV4 = 60, kV6 = 63 / 2;
    constexpr int kWaitingPerAddress = 63 / 4;
    std::vector<Control> sessions(kV4 + kV6);
    std::atomic<int> served{0};
    std::counting_semaphore<kWaitingPerAddress> logins[2]{
        std::counting_semaphore<kWaitingPerAddress>(kWaitingPerAddress),
        std::counting_semaphore<kWaitingPerAddress>(kWaitingPerAddress)};
    std::vector<std::thread> threads;
    for (int i = 0; i < kV4 + kV6; ++i) {
        threads.emplace_back([&, i] {
            const bool v6 = i >= kV4;
            logins[v6].acquire();
            Control c = v6 ? ftp_e2e::open(*box_, true)
                           : ftp_e2e::openFrom(*box_, platform::kIpv4Loopback + i % 4);
            if (!c.valid()) {
                logins[v6].release();
                return;
            }
            c.cmd("USER admin");
            if (c.cmd(std::string("PASS ") + kAdminPassword) == "230 Login OK |10 1") ++served;
            logins[v6].release();
            sessions[i] = std::move(c);  // keep every session open until all have logged in
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(served.load(), kV4 + kV6);
    for (auto& c : sessions) {
        if (!c.valid()) continue;
        EXPECT_EQ(c.cmd("NOOP"), "200 Command OK");
    }
}

TEST_F(LoadService, MemoryStaysFlatOverManySessions) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps a record of every lock and thread it has seen, so the service's
    // resident size grows with the sessions served whatever the service itself frees.
    GTEST_SKIP() << "resident size is not the service's own under ThreadSanitizer";
#endif
    const int cycles = sanitized() ? 1500 : 10000;
    auto cycle = [&](int n) {
        for (int i = 0; i < n; ++i) {
            Control c = ftp_e2e::open(*box_, i % 2 == 1);
            ASSERT_TRUE(c.valid()) << i;
            ASSERT_TRUE(
                c.send(std::string("USER admin\r\nPASS ") + kAdminPassword + "\r\nQUIT\r\n"));
            c.line();
            ASSERT_EQ(c.line(), "230 Login OK |10 1");
            c.line();
            c.closedWithoutData();
        }
    };
    cycle(300);  // warm up: the pool's workers and buffers exist afterwards
    const long before = ftp_e2e::serviceRssKb(*box_);
    ASSERT_GT(before, 0);
    cycle(cycles);
    const long after = ftp_e2e::serviceRssKb(*box_);
    EXPECT_LT(after - before, 4096) << "RSS " << before << " KiB -> " << after << " KiB";
}

}  // namespace

// The FTP main listener's admission: each family has its own table of Max_users records;
// a connection beyond that is turned away at once with a reply line, and the other family
// goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/service_sandbox.h"

using norvo_test::Connection;
using norvo_test::kAdminPassword;
using norvo_test::ServiceSandbox;
using platform::kIpv4Loopback;

namespace {

bool welcomed(const Connection& c) {
    std::string line;
    return c.valid() && ServiceSandbox::readLine(c.get(), line) && line.rfind("220 ", 0) == 0;
}

// The refusal of a full table (or of a client past its share): a reply line, then the close.
bool refusedWithReason(const Connection& c) {
    std::string line;
    return c.valid() && ServiceSandbox::readLine(c.get(), line) &&
           line == "421 There are too many connected users\r" &&
           ServiceSandbox::closedWithoutData(c.get());
}

// Sessions that have not logged in: one address holds at most a quarter of Max_users of them
// (2 of 8 here), so that idle connections from it cannot keep other addresses out; a
// connection over the bound is closed like one that finds the table full.
TEST(ListenerAdmission, OneAddressHoldsABoundedShareOfTheSessionsWaitingToLogIn) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_ftp", "Max_users", "8");
    ASSERT_TRUE(box.startRunning());
    std::vector<Connection> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(box.connectFrom(kIpv4Loopback));
        ASSERT_TRUE(welcomed(idle.back())) << i;
    }
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(refusedWithReason(box.connectFrom(kIpv4Loopback))) << i;
    // Another address is still admitted.
    Connection other = box.connectFrom(kIpv4Loopback + 1);
    EXPECT_TRUE(welcomed(other));
    // A session that logs in no longer counts as waiting: its address may open another.
    ASSERT_TRUE(ServiceSandbox::sendText(
        idle[0].get(), std::string("USER admin\r\nPASS ") + kAdminPassword + "\r\n"));
    std::string line;
    ASSERT_TRUE(ServiceSandbox::readLine(idle[0].get(), line));
    ASSERT_TRUE(ServiceSandbox::readLine(idle[0].get(), line));
    EXPECT_EQ(line.rfind("230 ", 0), 0u) << line;
    EXPECT_TRUE(welcomed(box.connectFrom(kIpv4Loopback)));
}

// Logged-in sessions count too: one address holds at most half of Max_users in all (4 of 8
// here), so a client that logs in again and again cannot take every record; the
// administrator gets in from elsewhere.
TEST(ListenerAdmission, OneAddressHoldsAtMostHalfOfTheSessionsLoggedInOrNot) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_ftp", "Max_users", "8");
    ASSERT_TRUE(box.startRunning());
    const std::string login = std::string("USER admin\r\nPASS ") + kAdminPassword + "\r\n";
    auto logIn = [&](const Connection& c) {
        std::string line;
        if (!welcomed(c) || !ServiceSandbox::sendText(c.get(), login)) return false;
        return ServiceSandbox::readLine(c.get(), line) && ServiceSandbox::readLine(c.get(), line) &&
               line.rfind("230 ", 0) == 0;
    };
    std::vector<Connection> in;
    for (int i = 0; i < 4; ++i) {
        in.push_back(box.connectFrom(kIpv4Loopback));
        ASSERT_TRUE(logIn(in.back())) << i;
    }
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(refusedWithReason(box.connectFrom(kIpv4Loopback))) << i;
    Connection other = box.connectFrom(kIpv4Loopback + 1);
    EXPECT_TRUE(logIn(other));
}

// True when the peer ends the connection within ms (whatever it sends before).
bool endsWithin(const Connection& c, uint32_t ms) {
    const uint64_t start = platform::tickCount64();
    for (uint64_t spent = 0; spent < ms; spent = platform::tickCount64() - start) {
        if (platform::waitReadable(c.get(), static_cast<uint32_t>(ms - spent)) !=
            platform::kWaitReady)
            return false;
        char buf[512];
        if (platform::recvSome(c.get(), buf, sizeof buf) <= 0) return true;
    }
    return false;
}

// Four addresses that never log in, each within its share (2 of 8 records): sessions that
// have not logged in keep one record free, so the eighth takes the place of the oldest, and
// the administrator logs in from a fifth address while they hold the rest.
TEST(ListenerAdmission, SessionsThatNeverLogInGiveWayToANewConnection) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_ftp", "Max_users", "8");
    box.set("Norvo_extend", "Log_level", "4");
    ASSERT_TRUE(box.startRunning());
    std::vector<Connection> idle;
    for (uint32_t address = 1; address <= 4; ++address) {
        for (int i = 0; i < 2; ++i) {
            // Past the reserve only a session that has waited a second gives way.
            if (idle.size() == 7) platform::sleepMs(1200);
            idle.push_back(box.connectFrom(kIpv4Loopback + address));
            ASSERT_TRUE(welcomed(idle.back())) << address << " " << i;
        }
    }
    EXPECT_TRUE(endsWithin(idle[0], 3000)) << "the oldest gives way to the eighth";
    const std::string login = std::string("USER admin\r\nPASS ") + kAdminPassword + "\r\n";
    Connection admin = box.connectFrom(kIpv4Loopback + 9);
    ASSERT_TRUE(welcomed(admin));
    ASSERT_TRUE(ServiceSandbox::sendText(admin.get(), login));
    std::string line;
    ASSERT_TRUE(ServiceSandbox::readLine(admin.get(), line));
    ASSERT_TRUE(ServiceSandbox::readLine(admin.get(), line));
    EXPECT_EQ(line.rfind("230 ", 0), 0u) << line;
    EXPECT_TRUE(endsWithin(idle[1], 3000)) << "the next oldest gave way to the administrator";
    for (std::size_t i = 2; i < idle.size(); ++i)
        EXPECT_FALSE(endsWithin(idle[i], 200)) << "a younger one ended: " << i;
    ASSERT_TRUE(box.stopService());
    const std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    EXPECT_NE(log.find("not logged in, gives way to a new connect from :127.0.0.10"),
              std::string::npos)
        << log;
}

}  // namespace

TEST(ListenerAdmission, AFullTableRefusesOnlyItsOwnFamily) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_ftp", "Max_users", "2");
    box.set("Norvo_extend", "Log_level", "4");
    ASSERT_TRUE(box.startRunning());

    // Two clients fill a family's table and the third is refused with a reply line; IPv6,
    // asked second, still has both of its records.
    std::vector<Connection> open[2];
    for (bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        for (int i = 0; i < 2; ++i) {
            open[v6].push_back(box.connect(v6));
            std::string line;
            ASSERT_TRUE(ServiceSandbox::readLine(open[v6].back().get(), line)) << "client " << i;
            EXPECT_EQ(line.rfind("220 ", 0), 0u) << line;
        }
        EXPECT_TRUE(refusedWithReason(box.connect(v6)));
    }
    std::vector<Connection>& v4 = open[0];

    // A record comes free when its session ends.
    ASSERT_TRUE(ServiceSandbox::sendText(v4[0].get(), "QUIT\r\n"));
    std::string bye;
    while (ServiceSandbox::readLine(v4[0].get(), bye)) {}
    v4[0] = Connection();
    bool admitted = false;
    for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
        Connection again = box.connect(false);
        std::string line;
        admitted = ServiceSandbox::readLine(again.get(), line, 500) && line.rfind("220 ", 0) == 0;
    }
    EXPECT_TRUE(admitted);
    ASSERT_TRUE(box.stopService());

    // With Log_level 4 the listener names every client; IPv6 as eight groups, unshortened.
    std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    EXPECT_NE(log.find("<Ftp main> new connect from :127.0.0.1\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("<Ftp main> new connect from :0:0:0:0:0:0:0:1\r\n"), std::string::npos);
    EXPECT_NE(log.find("<Ftp main> connect full , deny :127.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(log.find("<Ftp main> connect full , deny :0:0:0:0:0:0:0:1\r\n"), std::string::npos);
}

TEST(ListenerAdmission, StopEndsOpenSessions) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    ASSERT_TRUE(box.startRunning());
    Connection a = box.connect(false), b = box.connect(true);
    std::string line;
    ASSERT_TRUE(ServiceSandbox::readLine(a.get(), line));
    ASSERT_TRUE(ServiceSandbox::readLine(b.get(), line));
    // Idle sessions do not hold the stop up.
    ASSERT_TRUE(box.stopService());
    uint32_t code = 1;
    EXPECT_EQ(box.queryState(&code), "STOPPED");
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(ServiceSandbox::closedWithoutData(a.get()));
    EXPECT_TRUE(ServiceSandbox::closedWithoutData(b.get()));
}

// The FTP main listener's admission: each family has its own table of Max_users records;
// a connection beyond that is turned away at once with a reply line, and the other family
// goes on. Floods of connections that never log in, from many addresses and reconnecting
// whenever they are dropped, keep neither a quick nor a slow log-in out.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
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

const std::string kAdminLogin = std::string("USER admin\r\nPASS ") + kAdminPassword + "\r\n";

// The replies to a log-in sent on a welcomed connection: true when the PASS reply is 230.
bool loggedIn(const Connection& c) {
    std::string line;
    return ServiceSandbox::readLine(c.get(), line) && ServiceSandbox::readLine(c.get(), line) &&
           line.rfind("230 ", 0) == 0;
}

bool logsIn(const Connection& c) {
    return ServiceSandbox::sendText(c.get(), kAdminLogin) && loggedIn(c);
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

// True when the peer has ended the connection already.
bool hasEnded(const Connection& c) {
    char buf[512];
    return platform::waitReadable(c.get(), 0) == platform::kWaitReady &&
           platform::recvSome(c.get(), buf, sizeof buf) <= 0;
}

// Four addresses that never log in, each within its share (2 of 8 records): sessions that
// have not logged in keep one record free, so the eighth takes the place of one of the seven
// before it (drawn at random, each past the five seconds a client in good standing is spared),
// and the administrator logs in from a fifth address while they hold the rest.
TEST(ListenerAdmission, SessionsThatNeverLogInGiveWayToANewConnection) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_ftp", "Max_users", "8");
    box.set("Norvo_extend", "Log_level", "4");
    ASSERT_TRUE(box.startRunning());
    std::vector<Connection> idle;
    for (uint32_t address = 1; address <= 4; ++address) {
        for (int i = 0; i < 2; ++i) {
            // Past the reserve a session of a client in good standing gives way only after
            // five seconds.
            if (idle.size() == 7) platform::sleepMs(5200);
            idle.push_back(box.connectFrom(kIpv4Loopback + address));
            ASSERT_TRUE(welcomed(idle.back())) << address << " " << i;
        }
    }
    // How many of the connections have ended, waiting up to 3 s for count of them.
    std::vector<bool> done(idle.size(), false);
    auto ended = [&](int count) {
        int n = 0;
        for (int pass = 0; pass < 300; ++pass) {
            n = 0;
            for (std::size_t i = 0; i < idle.size(); ++i) {
                if (!done[i]) done[i] = hasEnded(idle[i]);
                n += done[i] ? 1 : 0;
            }
            if (n >= count) break;
            platform::sleepMs(10);
        }
        return n;
    };
    EXPECT_EQ(ended(1), 1) << "one of the seven older ones gives way to the eighth";
    EXPECT_FALSE(done[7]) << "the eighth itself does not";
    Connection admin = box.connectFrom(kIpv4Loopback + 9);
    ASSERT_TRUE(welcomed(admin));
    EXPECT_TRUE(logsIn(admin));
    EXPECT_EQ(ended(2), 2) << "another gave way to the administrator";
    ASSERT_TRUE(box.stopService());
    const std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    EXPECT_NE(log.find("not logged in, gives way to a new connect from :127.0.0.10"),
              std::string::npos)
        << log;
}

// Connections that never log in, count per address from each of the addresses, opened again
// whenever the service drops them (the reconnect is tried every few milliseconds, as fast as
// the test machine allows without spinning). stalledTls: each sends AUTH TLS and the first
// three bytes of a ClientHello, then nothing.
class ReconnectingFlood {
public:
    ReconnectingFlood(ServiceSandbox& box, std::vector<uint32_t> sources, int perAddress,
                      bool stalledTls)
        : box_(box), stalledTls_(stalledTls) {
        for (uint32_t source : sources)
            for (int i = 0; i < perAddress; ++i) slots_.push_back({source, Connection()});
        thread_ = std::thread([this] { run(); });
    }
    ~ReconnectingFlood() {
        stop_ = true;
        thread_.join();
    }
    // Waits (bounded) until the flood holds count connections at once, or until the service
    // has turned it away count times (the table is full and the attackers keep reconnecting).
    void waitForHeld(int count) const { waitFor(held_, count); }
    void waitForRefusals(int count) const { waitFor(refusals_, count); }

private:
    struct Slot {
        uint32_t source;
        Connection c;
    };
    static void waitFor(const std::atomic<int>& value, int count) {
        for (int i = 0; i < 1000 && value < count; ++i) platform::sleepMs(10);
    }
    void open(Slot& slot) {
        slot.c = box_.connectFrom(slot.source);
        std::string line;
        if (!ServiceSandbox::readLine(slot.c.get(), line, 2000) || line.rfind("220 ", 0) != 0) {
            if (line.rfind("421 ", 0) == 0) ++refusals_;
            slot.c = Connection();
            return;
        }
        if (stalledTls_ &&
            !(ServiceSandbox::sendText(slot.c.get(), "AUTH TLS\r\n") &&
              ServiceSandbox::readLine(slot.c.get(), line, 2000) &&
              ServiceSandbox::sendText(slot.c.get(), std::string("\x16\x03\x01", 3)))) {
            slot.c = Connection();
            return;
        }
        ++held_;
    }
    void run() {
        while (!stop_) {
            for (Slot& slot : slots_) {
                if (stop_) return;
                if (slot.c.valid() &&
                    platform::waitReadable(slot.c.get(), 0) == platform::kWaitReady) {
                    char buf[256];
                    if (platform::recvSome(slot.c.get(), buf, sizeof buf) <= 0) {
                        slot.c = Connection();
                        --held_;
                    }
                }
                if (!slot.c.valid()) open(slot);
            }
            platform::sleepMs(5);
        }
    }
    ServiceSandbox& box_;
    const bool stalledTls_;
    std::vector<Slot> slots_;
    std::atomic<bool> stop_{false};
    std::atomic<int> refusals_{0};
    std::atomic<int> held_{0};
    std::thread thread_;
};

std::vector<uint32_t> sourceRange(uint32_t first, int count) {
    std::vector<uint32_t> v;
    for (int i = 0; i < count; ++i) v.push_back(first + static_cast<uint32_t>(i));
    return v;
}

// A service of eight records whose table stalled TLS handshakes from four addresses (each at
// its share) fill and hold past the first second; they reconnect whenever they are dropped.
// Null when the service did not start.
std::unique_ptr<ReconnectingFlood> stalledTlsFlood(ServiceSandbox& box) {
    if (!box.ok() || !box.makeCertificate("")) return nullptr;
    box.set("Norvo_ftp", "Service_ipv4tls", "1");
    box.set("Norvo_ftp", "Max_users", "8");
    if (!box.startRunning()) return nullptr;
    auto flood =
        std::make_unique<ReconnectingFlood>(box, sourceRange(kIpv4Loopback + 0x10000, 4), 2, true);
    flood->waitForHeld(8);
    platform::sleepMs(1100);  // a flood's sessions outlive the grace of a fresh address
    return flood;
}

// Such a flood's sessions inside the handshake give way at once, so every log-in from a fifth
// address is welcomed and gets in.
TEST(ListenerAdmission, StalledTlsHandshakesGiveWayToEveryLogIn) {
    ServiceSandbox box;
    const std::unique_ptr<ReconnectingFlood> flood = stalledTlsFlood(box);
    ASSERT_TRUE(flood);
    for (int i = 0; i < 6; ++i) {
        Connection user = box.connectFrom(kIpv4Loopback);
        ASSERT_TRUE(welcomed(user)) << i;
        EXPECT_TRUE(logsIn(user)) << i;
    }
}

// Users from four fresh addresses take half of a full table from such a flood and wait 0.4 s
// before their log-ins while the flood keeps reconnecting: in its first second, a session of
// an address never turned away is not drawn while a flood session can give way, so all four
// get in. A draw weighted by shares alone picks one of them in most runs.
TEST(ListenerAdmission, FreshUsersKeepTheirFirstSecondAgainstAReconnectingFlood) {
    ServiceSandbox box;
    const std::unique_ptr<ReconnectingFlood> flood = stalledTlsFlood(box);
    ASSERT_TRUE(flood);
    std::vector<Connection> users;
    for (uint32_t i = 0; i < 4; ++i) {
        users.push_back(box.connectFrom(kIpv4Loopback + 0x20000 + i));
        ASSERT_TRUE(welcomed(users.back())) << i;
    }
    platform::sleepMs(400);  // the users' round trips, long enough for the flood to redraw
    for (const Connection& user : users)
        ASSERT_TRUE(ServiceSandbox::sendText(user.get(), kAdminLogin));
    for (std::size_t i = 0; i < users.size(); ++i) EXPECT_TRUE(loggedIn(users[i])) << i;
}

// An office behind one router: a user every 0.7 s from one address, each pausing a second
// before USER and before PASS (three log-ins in flight), while idle connections from sixteen
// addresses, twice the table, reconnect whenever they are dropped. A session that sent USER
// is in line and spared while the flood's sessions can give way, and nothing the office meets
// strikes it out: a fast user from the same address then gets in every time.
TEST(ListenerAdmission, SlowLogInsFromOneAddressGetInThroughAReconnectingFlood) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_ftp", "Max_users", "16");
    ASSERT_TRUE(box.startRunning());
    ReconnectingFlood flood(box, sourceRange(kIpv4Loopback + 0x10000, 16), 2, false);
    flood.waitForRefusals(20);
    constexpr int kUsers = 20;
    std::atomic<int> in{0};
    std::vector<std::thread> users;
    for (int i = 0; i < kUsers; ++i) {
        users.emplace_back([&box, &in] {
            Connection user = box.connectFrom(kIpv4Loopback + 0x30000);
            std::string line;
            if (!welcomed(user)) return;
            platform::sleepMs(1000);
            if (!ServiceSandbox::sendText(user.get(), "USER admin\r\n") ||
                !ServiceSandbox::readLine(user.get(), line))
                return;
            platform::sleepMs(1000);
            if (ServiceSandbox::sendText(user.get(),
                                         std::string("PASS ") + kAdminPassword + "\r\n") &&
                ServiceSandbox::readLine(user.get(), line) && line.rfind("230 ", 0) == 0)
                ++in;
        });
        platform::sleepMs(700);
    }
    for (std::thread& t : users) t.join();
    EXPECT_GE(in.load(), kUsers - 2) << in.load() << " of " << kUsers;
    // A fast user from the same address afterwards gets in at once.
    for (int i = 0; i < 5; ++i) {
        Connection user = box.connectFrom(kIpv4Loopback + 0x30000);
        ASSERT_TRUE(welcomed(user)) << i;
        EXPECT_TRUE(logsIn(user)) << i;
    }
}

// Idle connections from sixteen addresses, twice the table, reconnect whenever they are
// dropped: a user who waits a second and a half after the welcome before USER (a long round
// trip, a person typing) is not pushed out by the reconnects.
TEST(ListenerAdmission, ReconnectingIdleFloodsLeaveASlowLogInItsRecord) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_ftp", "Max_users", "8");
    ASSERT_TRUE(box.startRunning());
    ReconnectingFlood flood(box, sourceRange(kIpv4Loopback + 0x10000, 16), 1, false);
    flood.waitForRefusals(10);
    for (int i = 0; i < 4; ++i) {
        Connection user = box.connectFrom(kIpv4Loopback);
        ASSERT_TRUE(welcomed(user)) << i;
        platform::sleepMs(1500);  // the slow client's pause is the case itself
        EXPECT_TRUE(logsIn(user)) << i;
    }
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

// The extended connection service on its own: admission by address, the identification
// line, the confirmation, the pending limits and the hand-over to a waiting session, on a
// free loopback port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundations/lock.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "ftpcheck/jointcheck.h"
#include "service/core/econn.h"
#include "tests/support/service_sandbox.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;
constexpr uint32_t kLoopback2 = 0x7F000002u;

class EconnService : public testing::Test {
protected:
    void SetUp() override {
        setenv("NORVO_LISTEN_LOOPBACK", "1", 1);
        econn.enableV6 = false;
        econn.portV4 = norvo_test::freeLoopbackPort();
        ASSERT_TRUE(econn.start()) << econn.lastError;
        econnToken(0x1f, 0x1234567890abcdefull, token);
    }
    void TearDown() override { econn.stop(); }

    // A client connection to the Econn port, from 127.0.0.1 or another loopback address.
    platform::SocketHolder connectFrom(uint32_t source) {
        platform::SocketHolder s(platform::createTcpSocket(platform::AddressFamily::kIpv4));
        if (source != kLoopback) platform::bindSocket(s.get(), platform::ipv4Address(source, 0));
        EXPECT_TRUE(
            platform::connectSocket(s.get(), platform::ipv4Address(kLoopback, econn.portV4)));
        return s;
    }
    bool send(platform::Socket s, const std::string& text) {
        return platform::sendAll(s, text.data(), text.size(), 5000);
    }
    std::string line(int index, const char* tok) {
        char out[64];
        econnIdentLine(static_cast<uint32_t>(index), tok, out);
        return out;
    }
    // Waits for the wait entry of index to be handed a connection, up to ms.
    bool waitHandedOver(int index, uint32_t ms) {
        uint64_t end = platform::tickCount64() + ms;
        while (platform::tickCount64() < end) {
            {
                ZR_LockHold hold(econn.lockV4);
                if (econn.waitV4[index].state == kEconnHandedOver) return true;
            }
            platform::sleepMs(5);
        }
        return false;
    }
    // True when the service closes the connection (reads EOF or a reset) within ms.
    bool closedByService(platform::Socket s, uint32_t ms) {
        if (platform::waitReadable(s, ms) != platform::kWaitReady) return false;
        char c;
        return platform::recvSome(s, &c, 1) <= 0;
    }

    ZR_EFtpCon econn;
    ZR_Semaphore owner;
    char token[33];
};

TEST_F(EconnService, HandsTheIdentifiedConnectionToTheWaitingSession) {
    ASSERT_TRUE(econn.addnewwaitsessionIpv4(kLoopback, token, 5, false, false, 0x1f, &owner));
    auto c = connectFrom(kLoopback);
    ASSERT_TRUE(send(c.get(), line(5, token)));
    ASSERT_TRUE(owner.wait(5000));  // the listener wakes the session
    platform::Socket handed = platform::kInvalidSocket;
    ASSERT_EQ(econn.takeHandedConnection(5, true, token, handed), 1);
    platform::SocketHolder data(handed);
    EXPECT_FALSE(econn.issessionactive2(5, true));
    // Without the confirmation, the first bytes on the connection are the data.
    ASSERT_TRUE(send(c.get(), "payload"));
    char buf[16] = {};
    ASSERT_EQ(platform::waitReadable(data.get(), 5000), platform::kWaitReady);
    EXPECT_EQ(platform::recvSome(data.get(), buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "payload");
    EXPECT_EQ(platform::waitReadable(c.get(), 0), platform::kWaitTimeout);  // nothing was sent back
}

TEST_F(EconnService, ConfirmationLineCarriesCodeAndKind) {
    struct Case {
        bool tls;
        const char* expected;
    } cases[] = {{false, "200 001f\r\n"}, {true, "234 001f\r\n"}};
    for (const Case& k : cases) {
        ASSERT_TRUE(econn.addnewwaitsessionIpv4(kLoopback, token, 3, k.tls, true, 0x1f, &owner));
        auto c = connectFrom(kLoopback);
        ASSERT_TRUE(send(c.get(), line(3, token)));
        char buf[11] = {};
        ASSERT_EQ(platform::waitReadable(c.get(), 5000), platform::kWaitReady);
        ASSERT_EQ(platform::recvSome(c.get(), buf, 10), 10);
        EXPECT_STREQ(buf, k.expected);
        ASSERT_TRUE(waitHandedOver(3, 5000));
        platform::Socket handed = platform::kInvalidSocket;
        ASSERT_EQ(econn.takeHandedConnection(3, true, token, handed), 1);
        platform::closeSocket(handed);
    }
}

TEST_F(EconnService, RefusesWrongLinesAndKeepsTheSessionWaiting) {
    ASSERT_TRUE(econn.addnewwaitsessionIpv4(kLoopback, token, 7, false, true, 1, &owner));
    char other[33];
    econnToken(0x20, 0x1234567890abcdefull, other);
    std::string good = line(7, token);
    std::string noCrLf = good.substr(0, 41) + "\n\n";
    std::vector<std::string> bad = {
        line(7, other),                // another token
        line(6, token),                // an index nobody waits on
        line(64, token),               // beyond the table
        noCrLf,                        // the right values without CR LF
        "0000000g " + good.substr(9),  // not hexadecimal
    };
    for (const std::string& b : bad) {
        SCOPED_TRACE(b);
        auto c = connectFrom(kLoopback);
        ASSERT_TRUE(send(c.get(), b));
        EXPECT_TRUE(closedByService(c.get(), 5000));
        EXPECT_EQ(econn.waitV4[7].state, kEconnWaiting);
    }
    // A connection from another loopback address is refused at once, without a line.
    uint64_t denied = econn.deniedV4;
    auto stranger = connectFrom(kLoopback2);
    EXPECT_TRUE(closedByService(stranger.get(), 5000));
    EXPECT_EQ(econn.deniedV4, denied + 1);
    // The session still gets its right connection afterwards.
    auto c = connectFrom(kLoopback);
    ASSERT_TRUE(send(c.get(), good));
    EXPECT_TRUE(waitHandedOver(7, 5000));
}

TEST_F(EconnService, NewRegistrationReplacesTheTokenAndRemovalSweepsPending) {
    ASSERT_TRUE(econn.addnewwaitsessionIpv4(kLoopback, token, 2, false, false, 1, &owner));
    char second[33];
    econnToken(0x21, 0x99, second);
    ASSERT_TRUE(econn.addnewwaitsessionIpv4(kLoopback, second, 2, false, false, 1, &owner));
    auto old = connectFrom(kLoopback);
    ASSERT_TRUE(send(old.get(), line(2, token)));
    EXPECT_TRUE(closedByService(old.get(), 5000));

    // An unidentified connection is dropped once its session gives up the entry.
    auto idle = connectFrom(kLoopback);
    platform::sleepMs(200);
    ASSERT_TRUE(econn.removesessionforclose(2, true));
    EXPECT_FALSE(econn.removesessionforclose(2, true));
    auto nudge = connectFrom(kLoopback);  // wakes the listener; itself refused
    EXPECT_TRUE(closedByService(idle.get(), 12000));
}

TEST_F(EconnService, LimitsUnidentifiedConnectionsPerAddress) {
    ASSERT_TRUE(econn.addnewwaitsessionIpv4(kLoopback, token, 1, false, false, 1, &owner));
    // One waiting session: its address may hold 1 + 16 + 1 unidentified connections; the
    // 19th takes the place of the one silent the longest (the first), so idle connections
    // cannot keep the client's real one out.
    std::vector<platform::SocketHolder> held;
    for (int i = 0; i < 18; ++i) held.push_back(connectFrom(kLoopback));
    platform::sleepMs(300);
    uint64_t denied = econn.deniedV4;
    auto extra = connectFrom(kLoopback);
    EXPECT_TRUE(closedByService(held[0].get(), 5000));
    EXPECT_EQ(econn.deniedV4, denied + 1);
    for (std::size_t i = 1; i < held.size(); ++i)
        EXPECT_EQ(platform::waitReadable(held[i].get(), 0), platform::kWaitTimeout) << i;
    // The newest identifies.
    ASSERT_TRUE(send(extra.get(), line(1, token)));
    EXPECT_TRUE(waitHandedOver(1, 5000));
}

TEST_F(EconnService, SessionTakeOverRefusesAConnectionWithAnotherToken) {
    ASSERT_TRUE(econn.addnewwaitsessionIpv4(kLoopback, token, 9, false, false, 1, &owner));
    auto c = connectFrom(kLoopback);
    ASSERT_TRUE(send(c.get(), line(9, token)));
    ASSERT_TRUE(waitHandedOver(9, 5000));
    char other[33];
    econnToken(0x1f, 1, other);
    platform::Socket handed = platform::kInvalidSocket;
    EXPECT_EQ(econn.takeHandedConnection(9, true, other, handed), -1);
    EXPECT_EQ(handed, platform::kInvalidSocket);
    EXPECT_FALSE(econn.issessionactive2(9, true));
    EXPECT_TRUE(closedByService(c.get(), 5000));
}

TEST_F(EconnService, StatusLinesOfWaitingAndPendingEntries) {
    ASSERT_TRUE(econn.addnewwaitsessionIpv4(kLoopback, token, 4, true, false, 1, &owner));
    char out[1001];
    int n = econn.listWaitEntries(4, false, out);
    ASSERT_GT(n, 0);
    std::string text(out, static_cast<std::size_t>(n));
    EXPECT_EQ(text.rfind("200-4 ip=127.0.0.1 status=1 time=", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 8), " ssl=1\r\n");
    EXPECT_EQ(econn.listWaitEntries(5, false, out), 0);
    EXPECT_EQ(econn.listWaitEntries(64, false, out), 0);
    EXPECT_EQ(econn.listWaitEntries(4, true, out), 0);  // no IPv6 table in this service
    auto c = connectFrom(kLoopback);
    ASSERT_TRUE(send(c.get(), "0000"));
    int found = -1;
    for (int tries = 0; tries < 100 && found < 0; ++tries) {
        for (int i = 0; i < kEconnPendingEntries && found < 0; ++i)
            if (econn.listPendingEntries(i, false, out) > 0 && std::strstr(out, "buff size=4"))
                found = i;
        if (found < 0) platform::sleepMs(10);
    }
    ASSERT_GE(found, 0);
    EXPECT_EQ(
        std::string(out).rfind("200-" + std::to_string(found) + " ip=127.0.0.1 start time=", 0), 0u)
        << out;
}

TEST(EconnSettings, StartReplacesBadPortsAndTimeOuts) {
    setenv("NORVO_LISTEN_LOOPBACK", "1", 1);
    ZR_EFtpCon e;
    e.enableV6 = false;
    e.portV4 = 80;
    e.connectTimeout = 12;
    e.dataWaitTimeout = 13;
    e.start();  // port 2020 may be taken on this machine; the values are fixed either way
    EXPECT_EQ(e.portV4, 2020);
    EXPECT_EQ(e.connectTimeout, 100);
    EXPECT_EQ(e.dataWaitTimeout, 310);
    e.stop();
    ZR_EFtpCon off;
    off.enableV4 = off.enableV6 = false;
    EXPECT_FALSE(off.start());
    EXPECT_EQ(off.lastError, 0);
    ZR_Semaphore sem;
    char token[33];
    econnToken(1, 2, token);
    EXPECT_FALSE(off.addnewwaitsessionIpv4(kLoopback, token, 1, false, false, 1, &sem));
}

TEST(EconnSettings, StopEndsTheListenerPromptly) {
    setenv("NORVO_LISTEN_LOOPBACK", "1", 1);
    ZR_EFtpCon e;
    e.portV4 = norvo_test::freeLoopbackPort();
    e.portV6 = e.portV4;
    ASSERT_TRUE(e.start()) << e.lastError;
    platform::sleepMs(50);
    uint64_t t0 = platform::tickCount64();
    e.stop();
    EXPECT_LT(platform::tickCount64() - t0, 2000u);
    EXPECT_FALSE(e.running);
}

}  // namespace

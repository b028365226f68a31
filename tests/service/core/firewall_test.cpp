// The IP firewall's admission, failure counting, clamps, expiry and status lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "service/core/firewall.h"

namespace {

int64_t gNow = 1700000000;
int64_t fakeClock() {
    return gNow;
}

struct Addr {
    uint8_t b[16] = {};
};
Addr v4(uint32_t a) {
    Addr r;
    std::memcpy(r.b, &a, 4);
    return r;
}
Addr v6(uint16_t g0, uint16_t g7) {
    Addr r;
    r.b[0] = g0 >> 8;
    r.b[1] = g0 & 255;
    r.b[14] = g7 >> 8;
    r.b[15] = g7 & 255;
    return r;
}

class FirewallTest : public testing::Test {
protected:
    void SetUp() override {
        gNow = 1700000000;
        wall.clock = &fakeClock;
        wall.threshold = 10;
        wall.capacity = 64;
        wall.window = 3600;
        ASSERT_TRUE(wall.start());
    }
    void fail(const Addr& a, bool isV4, int times) {
        for (int i = 0; i < times; ++i) wall.recordFailure(a.b, isV4);
    }
    ZR_IPFireWall wall;
};

TEST_F(FirewallTest, TenthFailureBlocksAndRemoveFrees) {
    Addr a = v4(0x0A000001);
    fail(a, true, 9);
    EXPECT_TRUE(wall.check(a.b, true));
    fail(a, true, 1);
    EXPECT_FALSE(wall.check(a.b, true));
    EXPECT_TRUE(wall.check(v4(0x0A000002).b, true));  // other addresses are not affected
    EXPECT_FALSE(wall.check(a.b, true));
    EXPECT_EQ(wall.blockedCount(false), 1);
    EXPECT_TRUE(wall.remove(a.b, true));
    EXPECT_TRUE(wall.check(a.b, true));
    EXPECT_FALSE(wall.remove(a.b, true));
}

TEST_F(FirewallTest, StaleEntryAdmitsThenContinuesItsCount) {
    Addr a = v4(0xC0A80001);
    fail(a, true, 10);
    EXPECT_FALSE(wall.check(a.b, true));
    gNow += 3601;
    EXPECT_TRUE(wall.check(a.b, true));
    fail(a, true, 1);  // count stays at the threshold: blocked again at once
    EXPECT_FALSE(wall.check(a.b, true));

    Addr b = v4(0xC0A80002);
    fail(b, true, 5);
    gNow += 3601;
    fail(b, true, 1);  // 6, fresh again
    fail(b, true, 3);  // 9
    EXPECT_TRUE(wall.check(b.b, true));
    fail(b, true, 1);
    EXPECT_FALSE(wall.check(b.b, true));
}

// A good login takes back what its session counted: failures past the threshold were never
// counted, so forgiving them cannot lift a block that other failures made.
TEST_F(FirewallTest, ForgiveTakesBackOnlyTheCountedFailures) {
    Addr a = v4(0x0A000003);
    fail(a, true, 7);  // another session's guesses
    int counted = 0;
    for (int i = 0; i < 5; ++i) counted += wall.recordFailure(a.b, true) ? 1 : 0;
    EXPECT_EQ(counted, 3);
    EXPECT_FALSE(wall.check(a.b, true));
    wall.forgive(a.b, true, static_cast<uint32_t>(counted));
    EXPECT_TRUE(wall.check(a.b, true));
    fail(a, true, 2);
    EXPECT_TRUE(wall.check(a.b, true)) << "the other session's 7 are still counted, 9 now";
    fail(a, true, 1);
    EXPECT_FALSE(wall.check(a.b, true));
    // Forgiving the whole count frees the entry; forgiving an unknown address does nothing.
    wall.forgive(a.b, true, 10);
    char line[1001];
    EXPECT_EQ(wall.list(0, false, line), 0);
    wall.forgive(v4(0x0A000004).b, true, 3);
    EXPECT_EQ(wall.usedCount(false), 0);
}

TEST_F(FirewallTest, PrefixBlockSharesOneEntryPerSlash64) {
    Addr a = v6(0x2001, 1), b = v6(0x2001, 2);
    fail(a, false, 5);
    fail(b, false, 5);
    EXPECT_TRUE(wall.check(a.b, false));  // separate entries of 5 each
    wall.prefixBlock = true;
    ASSERT_TRUE(wall.start());
    fail(a, false, 5);
    fail(b, false, 5);
    EXPECT_FALSE(wall.check(a.b, false));
    EXPECT_FALSE(wall.check(v6(0x2001, 99).b, false));
    EXPECT_TRUE(wall.check(v6(0x2002, 1).b, false));
}

// Without prefix block, the addresses of one /64 are one client for guessing too: fresh
// addresses that stay below the threshold each still bring the whole /64 to twice the
// threshold, where every address of it is refused and another /64 is not. A good log-in from
// the /64 takes back its own session's failures from both counts.
TEST_F(FirewallTest, FreshAddressesOfOneSlash64ShareItsCount) {
    int wrong = 0;
    for (uint16_t host = 1; host <= 59 && wall.check(v6(0x2001, host).b, false); ++host) {
        for (int i = 0; i < 5 && wall.check(v6(0x2001, host).b, false); ++i) {
            wall.recordFailure(v6(0x2001, host).b, false);
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 20) << "guesses before the /64 is refused";
    EXPECT_FALSE(wall.check(v6(0x2001, 999).b, false)) << "a fresh address of the same /64";
    EXPECT_TRUE(wall.check(v6(0x2002, 1).b, false)) << "another /64";
    EXPECT_EQ(wall.blockedCount(true), 1);
    char line[1001];
    bool listed = false;
    for (int i = 0; i < 64; ++i)
        listed |= wall.list(i, true, line) > 0 &&
                  std::string(line).find("type=Blocked") != std::string::npos;
    EXPECT_TRUE(listed);

    // A session that counted 3 failures logs in: they go from its address and its /64.
    Addr user = v6(0x2003, 7);
    fail(v6(0x2003, 8), false, 15);
    int counted = 0;
    for (int i = 0; i < 3; ++i) counted += wall.recordFailure(user.b, false) ? 1 : 0;
    EXPECT_EQ(counted, 3);
    wall.forgive(user.b, false, static_cast<uint32_t>(counted));
    fail(v6(0x2003, 9), false, 4);  // 19 for the /64
    EXPECT_TRUE(wall.check(v6(0x2003, 10).b, false));
    fail(v6(0x2003, 9), false, 1);
    EXPECT_FALSE(wall.check(v6(0x2003, 10).b, false));
}

TEST_F(FirewallTest, FullTableStillAdmitsNewcomersAndKeepsBlocks) {
    // 63 addresses with one failure each, and one blocked address.
    for (uint32_t i = 1; i <= 63; ++i) {
        gNow += 1;
        fail(v4(0x01000000 + i), true, 1);
    }
    Addr bad = v4(0x02000000);
    fail(bad, true, 10);
    Addr fresh = v4(0x03000000);
    EXPECT_TRUE(wall.check(fresh.b, true));
    fail(fresh, true, 1);  // makes room by dropping the oldest entry below the threshold
    EXPECT_TRUE(wall.check(fresh.b, true));
    fail(fresh, true, 9);
    EXPECT_FALSE(wall.check(fresh.b, true));
    EXPECT_FALSE(wall.check(bad.b, true));
    char line[1001];
    int blocked = 0;
    for (int i = 0; i < 64; ++i)
        if (wall.list(i, false, line) > 0 && std::strstr(line, "type=Blocked")) ++blocked;
    EXPECT_EQ(blocked, 2);
}

// A table full of blocked addresses still counts a newcomer: it gets the threshold of
// guesses and no more, and the block that ends soonest makes room for it.
TEST_F(FirewallTest, TableFullOfBlocksStillCountsANewcomer) {
    for (uint32_t i = 1; i <= 64; ++i) {
        gNow += 1;
        fail(v4(0x01000000 + i), true, 10);
    }
    ASSERT_EQ(wall.blockedCount(false), 64);
    Addr guesser = v4(0x05000000);
    int guesses = 0;
    for (int i = 0; i < 30 && wall.check(guesser.b, true); ++i) {
        wall.recordFailure(guesser.b, true);
        ++guesses;
    }
    EXPECT_EQ(guesses, 10);
    EXPECT_TRUE(wall.check(v4(0x01000001).b, true)) << "the oldest block gave way";
    for (uint32_t i = 2; i <= 64; ++i) EXPECT_FALSE(wall.check(v4(0x01000000 + i).b, true)) << i;
    EXPECT_EQ(wall.blockedCount(false), 64);
}

TEST_F(FirewallTest, FamiliesAreSeparateAndNotStartedAdmits) {
    Addr a = v4(0x0A0A0A0A);
    fail(a, true, 10);
    EXPECT_TRUE(wall.check(a.b, false));
    wall.stop();
    EXPECT_TRUE(wall.check(a.b, true));
    wall.recordFailure(a.b, true);
    EXPECT_EQ(wall.list(0, false, nullptr), 0);
}

TEST_F(FirewallTest, ListLinesAndUnusedIndex) {
    Addr a = v4(0xC0A80102);
    fail(a, true, 2);
    Addr b = v6(0xfe80, 0x1234);
    fail(b, false, 10);
    char line[1001] = "untouched";
    EXPECT_EQ(wall.list(5, false, line), 0);
    EXPECT_STREQ(line, "untouched");
    EXPECT_EQ(wall.list(-1, false, line), 0);
    EXPECT_EQ(wall.list(64, false, line), 0);
    ASSERT_GT(wall.list(0, false, line), 0);
    std::string s(line);
    EXPECT_EQ(s.rfind("200-0 ip=192.168.1.2 time=", 0), 0u) << s;
    EXPECT_NE(s.find(" type=Record\r\n"), std::string::npos) << s;
    ASSERT_GT(wall.list(0, true, line), 0);
    s = line;
    EXPECT_EQ(s.rfind("200-0 ip=fe80:0:0:0:0:0:0:1234 time=", 0), 0u) << s;
    EXPECT_NE(s.find(" type=Blocked\r\n"), std::string::npos) << s;
}

TEST_F(FirewallTest, ExpireHonoursTheScanGapAndTheWindow) {
    Addr a = v4(0x0B000001);
    fail(a, true, 10);
    wall.expire(false, gNow + 3700);  // scan gap passed and window passed: freed
    char line[1001];
    EXPECT_EQ(wall.list(0, false, line), 0);
    fail(a, true, 1);
    EXPECT_TRUE(wall.check(a.b, true));  // a new entry with count 1
    fail(a, true, 9);
    wall.expire(false, gNow + 3700 + 10);  // inside the scan gap: nothing happens
    EXPECT_FALSE(wall.check(a.b, true));
    // A failure time in the future (clock went back) is pulled to now, not freed.
    Addr b = v4(0x0B000002);
    gNow += 100000;
    fail(b, true, 10);
    gNow -= 100000;
    wall.expire(false, gNow - 50);  // before the last scan: runs
    EXPECT_FALSE(wall.check(b.b, true));
}

struct ClampCase {
    uint32_t capacity, threshold;
    int64_t window, gap;
    bool stream;
    uint32_t wantCapacity, wantThreshold;
    int64_t wantWindow, wantGap;
};

class FirewallClamp : public testing::TestWithParam<ClampCase> {};

TEST_P(FirewallClamp, StartClampsTheSettings) {
    const ClampCase& c = GetParam();
    ZR_IPFireWall w;
    w.capacity = c.capacity;
    w.threshold = c.threshold;
    w.window = c.window;
    w.scanGap = c.gap;
    w.streamInstance = c.stream;
    ASSERT_TRUE(w.start());
    EXPECT_EQ(w.capacity, c.wantCapacity);
    EXPECT_EQ(w.threshold, c.wantThreshold);
    EXPECT_EQ(w.window, c.wantWindow);
    EXPECT_EQ(w.scanGap, c.wantGap);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FirewallClamp,
    testing::Values(ClampCase{63, 5, 299, 59, false, 72, 10, 720, 72},
                    ClampCase{63, 5, 299, 59, true, 72, 12, 720, 72},
                    ClampCase{1025, 73, 86401, 601, false, 1024, 72, 86400, 300},
                    ClampCase{64, 6, 300, 60, false, 64, 6, 300, 60},
                    ClampCase{1024, 72, 86400, 600, true, 1024, 72, 86400, 600}),
    [](const testing::TestParamInfo<ClampCase>& i) { return "case" + std::to_string(i.index); });

}  // namespace

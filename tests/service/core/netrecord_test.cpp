// Recent-client records: replacement of the oldest entry, counting, families, the ten-day
// life and the newest-first listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "service/core/netrecord.h"

namespace {

// Drives a ZR_NetRecord on a settable clock and checks the text its listings print. The fixture
// hands the record a clock that returns gNow, so a test ages entries by adding seconds instead of
// waiting. Tests add addresses, then read one entry by index with listDetail or split the output
// of list into lines.
int64_t gNow = 1700000000;
int64_t fakeClock() {
    return gNow;
}

std::vector<std::string> lines(const char* text) {
    std::vector<std::string> out;
    std::string s(text);
    // Text after the last CRLF is dropped, so an unterminated line does not count.
    for (std::size_t p = 0; p < s.size();) {
        std::size_t e = s.find("\r\n", p);
        if (e == std::string::npos) break;
        out.push_back(s.substr(p, e - p));
        p = e + 2;
    }
    return out;
}

class NetRecordTest : public testing::Test {
protected:
    void SetUp() override {
        // Tests advance this shared value, so each one starts again from the same time.
        gNow = 1700000000;
        rec.clock = &fakeClock;
        ASSERT_TRUE(rec.init(0));  // below 1 -> 16 entries
        ASSERT_EQ(rec.size(), 16);
    }
    ZR_NetRecord rec;
    char out[8192] = {};
};

TEST_F(NetRecordTest, SeventeenthAddressReplacesEntryZero) {
    for (uint32_t i = 1; i <= 17; ++i) rec.addIpv4(0x0A000000 + i);
    char line[1001];
    ASSERT_GT(rec.listDetail(0, line), 0);
    EXPECT_NE(std::string(line).find("ip=10.0.0.17 "), std::string::npos) << line;
    ASSERT_GT(rec.listDetail(1, line), 0);
    EXPECT_NE(std::string(line).find("ip=10.0.0.2 "), std::string::npos) << line;
}

TEST_F(NetRecordTest, RepeatCountsAndFamiliesDiffer) {
    rec.addIpv4(0x7F000001);
    gNow += 5;
    rec.addIpv4(0x7F000001);
    uint8_t v6[16] = {};
    uint32_t v4 = 0x7F000001;
    std::memcpy(v6, &v4, 4);  // same first four bytes as the IPv4 entry
    rec.addIpv6(v6);
    char line[1001];
    ASSERT_GT(rec.listDetail(0, line), 0);
    EXPECT_NE(std::string(line).find("type=0 ip=127.0.0.1 "), std::string::npos) << line;
    EXPECT_NE(std::string(line).find("times=2 \r\n"), std::string::npos) << line;
    ASSERT_GT(rec.listDetail(1, line), 0);
    EXPECT_NE(std::string(line).find("times=1 "), std::string::npos) << line;
    // Index 2 is unused and 16 is one past the last entry; both give 0.
    EXPECT_EQ(rec.listDetail(2, line), 0);
    EXPECT_EQ(rec.listDetail(16, line), 0);
    // A session's peer address finds the entry of its own family.
    rec.addPeer(v6, true);
    // The flag picks the family: true raised entry 1 to 2, false reads the first four bytes as
    // IPv4 and raises entry 0 to 3.
    rec.addPeer(v6, false);
    ASSERT_GT(rec.listDetail(0, line), 0);
    EXPECT_NE(std::string(line).find("times=3 "), std::string::npos) << line;
    ASSERT_GT(rec.listDetail(1, line), 0);
    EXPECT_NE(std::string(line).find("times=2 "), std::string::npos) << line;
    EXPECT_EQ(rec.listDetail(2, line), 0);
}

TEST_F(NetRecordTest, TenDayOldEntriesAreFreedAndNotListed) {
    rec.addIpv4(0x01010101);
    // 10 * 86400 seconds: an entry aged exactly ten days already counts as expired.
    gNow += 864000;
    rec.addIpv4(0x02020202);
    rec.list(out, sizeof out, true);
    auto l = lines(out);
    ASSERT_EQ(l.size(), 1u);
    // Searching backwards from position 0 can match only there, making this a prefix test.
    EXPECT_EQ(l[0].rfind("200-Ftp: 2.2.2.2 time:", 0), 0u) << l[0];
    char line[1001];
    // The addition's walk freed the old entry 0 and reused it.
    ASSERT_GT(rec.listDetail(0, line), 0);
    EXPECT_NE(std::string(line).find("ip=2.2.2.2 "), std::string::npos) << line;
    EXPECT_EQ(rec.listDetail(1, line), 0);
}

TEST_F(NetRecordTest, ListsNewestFirstWithinTheRoomAndLineLimits) {
    for (uint32_t i = 1; i <= 16; ++i) {
        // A separate second for each address keeps the newest-first order free of ties.
        gNow += 1;
        rec.addIpv4(0xC0A80000 + i);
    }
    int n = rec.list(out, sizeof out, false);
    ASSERT_GT(n, 0);
    auto l = lines(out);
    ASSERT_EQ(l.size(), 16u);
    EXPECT_EQ(l[0].rfind("200-Http: 192.168.0.16 time:", 0), 0u) << l[0];
    EXPECT_EQ(l[15].rfind("200-Http: 192.168.0.1 time:", 0), 0u) << l[15];
    EXPECT_NE(l[0].find(" [1]"), std::string::npos);
    n = rec.listNewestFirst(out, sizeof out, true, 3);
    EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
    EXPECT_EQ(lines(out).size(), 3u);
    // Too little room gives 0 and leaves the buffer as it was, without even a terminator.
    char small[230] = "untouched";
    EXPECT_EQ(rec.list(small, sizeof small, true), 0);
    EXPECT_STREQ(small, "untouched");
}

TEST(NetRecordIdle, NotStartedDoesNothing) {
    ZR_NetRecord rec;
    // Without init, adding must be harmless and both listings must return 0.
    rec.addIpv4(1);
    char out[1000] = "x";
    EXPECT_EQ(rec.list(out, sizeof out, true), 0);
    EXPECT_EQ(rec.listDetail(0, out), 0);
}

}  // namespace

// Ticks, calendar conversions and bounded formatting.
#include "platform/clock.h"
#include "platform/format.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstring>
#include <string>

using namespace platform;

namespace {

// The 32-bit count is read between two 64-bit reads, so its distance from the first cannot exceed
// the distance between them. With low halves 0xFFFFFFFE, 1 and 3 the differences are 3 and 5.
TEST(Clock, TickCountIsTheLow32BitsOfTheMonotonicClock) {
    uint64_t before = tickCount64();
    uint32_t t = tickCount();
    uint64_t after = tickCount64();
    // Unsigned differences stay right across a wrap of the 32-bit count.
    EXPECT_LE(static_cast<uint32_t>(t - static_cast<uint32_t>(before)),
              static_cast<uint32_t>(after - before));
    uint64_t t0 = tickCount64();
    sleepMs(60);
    // Only a lower bound, because a busy machine may wake the thread much later than asked.
    EXPECT_GE(tickCount64() - t0, 60u);
    sleepMs(0);
    yieldThread();
}

TEST(Clock, CalendarConversions) {
    std::tm tm;
    ASSERT_TRUE(utcTime(0, tm));
    // tm_year counts from 1900 and tm_mon from 0, so 70, 0 and 1 mean 1 January 1970.
    EXPECT_EQ(tm.tm_year, 70);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 1);

    struct {
        int64_t t;
        int year, mon, mday, hour, min, sec;
    } cases[] = {
        {-1, 69, 11, 31, 23, 59, 59},  // the value mktime also uses for failure
        {951782400, 100, 1, 29, 0, 0, 0},
        {4102444799, 199, 11, 31, 23, 59, 59},
        {-2208988800, 0, 0, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(utcTime(c.t, tm)) << c.t;
        EXPECT_EQ(tm.tm_year, c.year);
        EXPECT_EQ(tm.tm_mon, c.mon);
        EXPECT_EQ(tm.tm_mday, c.mday);
        EXPECT_EQ(tm.tm_hour, c.hour);
        EXPECT_EQ(tm.tm_min, c.min);
        EXPECT_EQ(tm.tm_sec, c.sec);
        // Starts at a value no row uses, so a conversion that returns true without storing its
        // result fails the comparison.
        int64_t back = 12345;
        ASSERT_TRUE(makeUtcTime(tm, back)) << c.t;
        EXPECT_EQ(back, c.t);
        // Local time goes there and back as well.
        ASSERT_TRUE(localTime(c.t, tm));
        ASSERT_TRUE(makeLocalTime(tm, back));
        EXPECT_EQ(back, c.t);
    }
    int64_t now = unixTime();
    EXPECT_GT(now, 1700000000);
}

TEST(BoundedFormat, FailsInsteadOfTruncating) {
    char buf[8];
    struct {
        const char* text;
        int want;
    } cases[] = {{"", 0}, {"abc", 3}, {"1234567", 7}, {"12345678", -1}, {"123456789abc", -1}};
    for (const auto& c : cases) {
        // The fill proves that the empty string expected after a failure was written by the call.
        // Seven characters and the terminator just fill the 8 bytes; an eighth character gives -1.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(boundedFormat(buf, sizeof buf, "%s", c.text), c.want) << c.text;
        EXPECT_STREQ(buf, c.want < 0 ? "" : c.text);
    }
    EXPECT_EQ(boundedFormat(buf, 0, "x"), -1);
    EXPECT_EQ(boundedFormat(nullptr, 8, "x"), -1);
    char one[1] = {'q'};
    // One byte holds only the terminator: empty text fits with length 0, while "a" fails and must
    // still leave the buffer terminated.
    EXPECT_EQ(boundedFormat(one, 1, "%s", ""), 0);
    EXPECT_EQ(boundedFormat(one, 1, "a"), -1);
    EXPECT_EQ(one[0], '\0');
}

TEST(BoundedFormat, SixtyFourBitFormatsGiveTheWindowsText) {
    char buf[64];
    ASSERT_GT(boundedFormat(buf, sizeof buf, "[%" PRId64 "-%" PRIu64 "-%" PRIx64 "]", INT64_MIN,
                            UINT64_MAX, static_cast<uint64_t>(0xABCDEF0123ull)),
              0);
    EXPECT_STREQ(buf, "[-9223372036854775808-18446744073709551615-abcdef0123]");
}

}  // namespace

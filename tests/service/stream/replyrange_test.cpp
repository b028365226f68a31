// The bytes a range reply sends, for the ranges players and browsers ask for.
#include <gtest/gtest.h>

#include "service/stream/websvr.h"

TEST(ReplyRange, EachRangeOfAThousandByteFile) {
    struct Case {
        int64_t rangeFirst, rangeLast;  // as parsed: -1 where a number was absent
        bool fits;
        int64_t first, length;
    };
    const Case cases[] = {
        {100, 199, true, 100, 100},  // bytes=100-199
        {900, -1, true, 900, 100},   // bytes=900-
        {-1, 100, true, 900, 100},   // bytes=-100: the last 100 bytes
        {-1, 5000, true, 0, 1000},   // a suffix longer than the file: all of it
        {0, 0, true, 0, 1},          // the first byte
        {990, 5000, true, 990, 10},  // an end past the file is cut to its last byte
        {999, 999, true, 999, 1},    // the last byte
        {1000, -1, false, 0, 0},     // bytes=1000-: past the end
        {-1, 0, false, 0, 0},        // bytes=-0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rangeFirst << " " << c.rangeLast);
        int64_t first = -7, length = -7;
        ASSERT_EQ(replyRange(c.rangeFirst, c.rangeLast, 1000, first, length), c.fits);
        if (!c.fits) continue;
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(length, c.length);
    }
}

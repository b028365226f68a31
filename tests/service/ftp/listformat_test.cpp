// The four listing line forms, byte for byte.
#include "service/ftp/listformat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string line(int n, const char* buf) {
    // Copies by the returned length, not up to a NUL, so a wrong count fails the comparison; zero
    // or less gives an empty string instead of a huge size.
    return std::string(buf, n > 0 ? n : 0);
}

TEST(ListingLines, EveryForm) {
    char b[kListLineMax + 2];
    // 2024-03-01 12:00:00 UTC
    const int64_t t = 1709294400;
    EXPECT_EQ(line(formatFactsLine(b, sizeof b, "a.mkv", t, 1234, false, 0), b),
              "type=file;modify=20240301120000;size=1234; a.mkv\r\n");
    // Folder lines carry no size fact, whichever kind of folder the flag selects.
    EXPECT_EQ(line(formatFactsLine(b, sizeof b, "docs", t, 0, true, kFactsDir), b),
              "type=dir;modify=20240301120000; docs\r\n");
    EXPECT_EQ(line(formatFactsLine(b, sizeof b, "..", t, 0, true, kFactsParentDir), b),
              "type=pdir;modify=20240301120000; ..\r\n");
    // A time before 1970 is written as the epoch itself.
    EXPECT_EQ(line(formatFactsLine(b, sizeof b, "/films", -5, 0, true, kFactsCurrentDir), b),
              "type=cdir;modify=19700101000000; /films\r\n");
    // Numbers are lowercase hex without a prefix: 1709294400 becomes 65e1c340.
    EXPECT_EQ(line(formatSimpleLine(b, sizeof b, 0x1f, 1, t, "a b"), b), "1f 1 65e1c340 |a b\r\n");
    EXPECT_EQ(line(formatSimpleLine(b, sizeof b, 0, 0, 0, "films"), b), "0 0 0 |films\r\n");
    // This form takes no time argument; its date is constant.
    EXPECT_EQ(line(formatListLine(b, sizeof b, 'd', 0, ".."), b),
              "drw-rw-rw- 1 user group 0 Feb 01 2008 ..\r\n");
    EXPECT_EQ(line(formatListLine(b, sizeof b, '-', 3000000, "x.bin"), b),
              "-rw-rw-rw- 1 user group 3000000 Feb 01 2008 x.bin\r\n");
    // The character lands right after the 200: '-' marks a reply line with more to follow, ' ' the
    // last one.
    EXPECT_EQ(line(formatCompactLine(b, sizeof b, '-', 16, 1, 255, "f"), b), "200-10 1 ff |f\r\n");
    EXPECT_EQ(line(formatCompactLine(b, sizeof b, ' ', 0, 0, 0, ".."), b), "200 0 0 0 |..\r\n");
}

TEST(ListingLines, NamesOverAThousandBytesAreLeftOut) {
    char b[kListLineMax + 2];
    std::string ok(1000, 'n'), tooLong(1001, 'n');
    EXPECT_GT(formatFactsLine(b, sizeof b, ok, 0, 0, false, 0), 1000);
    // One byte over the limit yields length 0, not a shortened name.
    EXPECT_EQ(formatFactsLine(b, sizeof b, tooLong, 0, 0, false, 0), 0);
    EXPECT_EQ(formatSimpleLine(b, sizeof b, 0, 1, 0, tooLong), 0);
    EXPECT_EQ(formatListLine(b, sizeof b, '-', 0, tooLong), 0);
    EXPECT_EQ(formatCompactLine(b, sizeof b, '-', 0, 1, 0, tooLong), 0);
}

}  // namespace

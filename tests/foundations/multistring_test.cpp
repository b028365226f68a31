// The string list: reading order and its "?" end text, empty strings, growth and pool use.
#include "foundations/multistring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> readAll(ZR_MultiString& list) {
    std::vector<std::string> out;
    for (const char* s = list.next(); s[0] != '?' && s[0] != 0; s = list.next()) out.push_back(s);
    return out;
}

TEST(MultiString, ReadsInOrderThenTheEndText) {
    ZR_MultiString empty(nullptr);
    EXPECT_STREQ(empty.next(), "?");
    EXPECT_STREQ(empty.next(), "?");

    ZR_MultiString list(nullptr);
    ASSERT_TRUE(list.append("a"));
    ASSERT_TRUE(list.append("b"));
    EXPECT_STREQ(list.next(), "a");
    EXPECT_STREQ(list.next(), "b");
    EXPECT_STREQ(list.next(), "?");
    EXPECT_STREQ(list.next(), "?");  // stays at the end
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.length(), 4u);
    EXPECT_EQ(list.capacity(), 16382u);
    // Each string is followed by a zero byte, the list by one more.
    EXPECT_EQ(std::string(list.data(), 5), std::string("a\0b\0\0", 5));
}

TEST(MultiString, EmptyStrings) {
    ZR_MultiString refusing(nullptr);
    ASSERT_TRUE(refusing.append("x"));
    EXPECT_FALSE(refusing.append(""));
    EXPECT_FALSE(refusing.append(nullptr));
    EXPECT_EQ(refusing.count, 1u);
    EXPECT_EQ(refusing.length(), 2u);

    // Stored when allowed; the reader then stops at it, as at the end of the list.
    ZR_MultiString allowing(nullptr);
    allowing.refuseEmpty = 0;
    ASSERT_TRUE(allowing.append("a"));
    ASSERT_TRUE(allowing.append(""));
    ASSERT_TRUE(allowing.append("b"));
    EXPECT_EQ(allowing.count, 3u);
    EXPECT_STREQ(allowing.next(), "a");
    EXPECT_STREQ(allowing.next(), "?");
}

TEST(MultiString, GrowsByTheRoundedDoublingRuleAndRestartsTheReader) {
    struct Case {
        size_t filler;  // bytes of one string that nearly fills the first buffer
        size_t extra;   // the string that no longer fits
    } cases[] = {
        {16379, 1},      // 16380 + 2 + 2 > 16382 by one
        {100, 16300},    // a long string on a short list
        {16000, 70000},  // a string larger than twice the capacity
    };
    for (const Case& c : cases) {
        ZR_MultiString list(nullptr);
        const std::string first(c.filler, 'f'), second(c.extra, 's');
        ASSERT_TRUE(list.append(first.c_str()));
        EXPECT_EQ(list.capacity(), 16382u);
        EXPECT_STREQ(list.next(), first.c_str());  // the reader has moved on
        ASSERT_TRUE(list.append(second.c_str()));
        const uint64_t expected = (((c.extra + 32764) & ~uint64_t(1023)) + 2048) - 2;
        EXPECT_EQ(list.capacity(), expected) << c.filler << "+" << c.extra;
        // After the move the reader starts again from the first string.
        EXPECT_EQ(readAll(list), (std::vector<std::string>{first, second}));
    }
}

TEST(MultiString, ManyNamesSurviveSeveralGrowths) {
    ZR_MultiString list(nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) {
        names.push_back("file-" + std::to_string(i) + ".bin");
        ASSERT_TRUE(list.append(names.back().c_str()));
    }
    EXPECT_EQ(list.count, names.size());
    EXPECT_EQ(readAll(list), names);
}

TEST(MultiString, BufferComesFromItsPoolAndGoesBack) {
    ZR_MMemXPool pool;
    ASSERT_TRUE(pool.start(0, 0, 0, 0));
    {
        ZR_MultiString list(&pool);
        ASSERT_TRUE(list.append("name"));
        EXPECT_EQ(pool.usedBlocks(1), 1u);  // 16 KiB lies in the 64 KiB class
        const std::string big(70000, 'b');
        ASSERT_TRUE(list.append(big.c_str()));
        EXPECT_EQ(pool.usedBlocks(1), 0u);  // grown into the 256 KiB class
        EXPECT_EQ(pool.usedBlocks(2), 1u);
    }
    EXPECT_EQ(pool.usedBlocks(2), 0u);
    EXPECT_EQ(pool.badReleases(), 0);
}

}  // namespace

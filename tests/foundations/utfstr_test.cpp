// The UTF-8 <-> UTF-16 converter object: limits, inline against allocated results, buffer
// reuse, room after the terminator and where its buffers come from.
#include "foundations/utfstr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string u16(const char16_t* p) {
    return p ? std::u16string(p) : std::u16string();
}

TEST(UtfStr, LimitsOfBothDirections) {
    // fromUtf8 counts UTF-16 units, toUtf8 counts UTF-8 bytes, both with the terminator.
    struct Case {
        const char* name;
        std::string utf8;
        bool fromOk;  // fromUtf8 gives a result
        bool toOk;    // toUtf8 of the same text gives a result
    };
    auto repeat = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    const Case cases[] = {
        {"8191 ASCII", std::string(8191, 'a'), true, true},
        {"8192 ASCII", std::string(8192, 'a'), false, false},
        // 4096 two-byte characters: 4097 units fit, 8193 bytes do not.
        {"4096 e-acute", repeat("\xC3\xA9", 4096), true, false},
        // 8191 units of three bytes each: within the unit limit only.
        {"8191 CJK", repeat("\xE4\xB8\xAD", 8191), true, false},
        {"8192 CJK", repeat("\xE4\xB8\xAD", 8192), false, false},
        // A surrogate pair is two units: 4095 of them plus one ASCII make 8191 units.
        {"4095 pairs + 1", repeat("\xF0\x9F\x98\x80", 4095) + "a", true, false},
        {"4096 pairs", repeat("\xF0\x9F\x98\x80", 4096), false, false},
    };
    for (const Case& c : cases) {
        ZR_UtfStr conv(nullptr);
        char16_t* w = conv.fromUtf8(c.utf8.c_str());
        EXPECT_EQ(w != nullptr, c.fromOk) << c.name;
        if (!w) continue;
        ZR_UtfStr back(nullptr);
        char* u = back.toUtf8(w);
        EXPECT_EQ(u != nullptr, c.toOk) << c.name;
        if (u) {
            EXPECT_EQ(std::string(u), c.utf8) << c.name;
        }
    }
    // The byte limit of toUtf8 on its own: 8191 bytes convert, 8192 do not.
    const std::u16string b8191 = std::u16string(8191, u'x');
    const std::u16string b8192 = std::u16string(8192, u'x');
    ZR_UtfStr conv(nullptr);
    EXPECT_NE(conv.toUtf8(b8191.c_str()), nullptr);
    EXPECT_EQ(conv.toUtf8(b8192.c_str()), nullptr);
}

TEST(UtfStr, InlineUpTo160UnitsAndExactBuffersBeyond) {
    struct Case {
        int chars;
        bool utf16;  // fromUtf8 (else toUtf8)
        int mode;
        int allocated;  // bytes of the allocated buffer, 0 when inline
    } cases[] = {
        {0, true, 1, 0},       {159, true, 1, 0},  {160, true, 2, 330},
        {1000, true, 2, 2010}, {319, false, 1, 0}, {320, false, 2, 325},
    };
    for (const Case& c : cases) {
        ZR_UtfStr conv(nullptr);
        if (c.utf16) {
            const std::string in(c.chars, 'q');
            char16_t* w = conv.fromUtf8(in.c_str());
            ASSERT_NE(w, nullptr) << c.chars;
            EXPECT_EQ(u16(w), std::u16string(c.chars, u'q'));
            EXPECT_EQ(w == conv.inlineArea(), c.mode == 1) << c.chars;
        } else {
            const std::u16string in(c.chars, u'q');
            char* u = conv.toUtf8(in.c_str());
            ASSERT_NE(u, nullptr) << c.chars;
            EXPECT_EQ(std::string(u), std::string(c.chars, 'q'));
            EXPECT_EQ(static_cast<const void*>(u) == conv.inlineArea(), c.mode == 1);
        }
        EXPECT_EQ(conv.mode(), c.mode) << c.chars;
        EXPECT_EQ(conv.allocatedSize(), c.allocated) << c.chars;
    }
}

TEST(UtfStr, CallerMayAppendTwoCharactersInPlace) {
    // Both the fullest inline result and an allocated one take two more units and a new
    // terminator; the sanitizer build reports any write past the buffer.
    for (int chars : {159, 160, 5000}) {
        ZR_UtfStr conv(nullptr);
        const std::string in(chars, 'd');
        char16_t* w = conv.fromUtf8(in.c_str());
        ASSERT_NE(w, nullptr);
        w[chars] = u'/';
        w[chars + 1] = u'*';
        w[chars + 2] = 0;
        EXPECT_EQ(u16(w), std::u16string(chars, u'd') + u"/*");
    }
    for (int bytes : {319, 320, 5000}) {
        ZR_UtfStr conv(nullptr);
        const std::u16string in(bytes, u'd');
        char* u = conv.toUtf8(in.c_str());
        ASSERT_NE(u, nullptr);
        u[bytes] = '/';
        u[bytes + 1] = '*';
        u[bytes + 2] = 0;
        EXPECT_EQ(std::string(u), std::string(bytes, 'd') + "/*");
    }
}

TEST(UtfStr, KeepsItsBufferAndGivesItBackBeforeTakingANewOne) {
    ZR_MMemXPool pool;
    ASSERT_TRUE(pool.start(0, 0, 0, 0));
    {
        ZR_UtfStr conv(&pool);
        const std::string longText(300, 'L');
        ASSERT_NE(conv.fromUtf8(longText.c_str()), nullptr);
        const void* first = conv.allocatedBuffer();
        EXPECT_EQ(pool.usedBlocks(0), 1u);  // 608 bytes come from the 12 KiB class

        // A short conversion leaves the long buffer in place.
        EXPECT_EQ(u16(conv.fromUtf8("short")), u"short");
        EXPECT_EQ(conv.mode(), 1);
        EXPECT_EQ(conv.allocatedBuffer(), first);

        // The next long one returns that block first, so it gets the same (lowest) block.
        const std::string other(400, 'M');
        ASSERT_NE(conv.fromUtf8(other.c_str()), nullptr);
        EXPECT_EQ(conv.allocatedBuffer(), first);
        EXPECT_EQ(pool.usedBlocks(0), 1u);
        EXPECT_EQ(conv.allocatedSize(), (401 + 4) * 2);
    }
    EXPECT_EQ(pool.usedBlocks(0), 0u);  // the destructor gave it back
    EXPECT_EQ(pool.badReleases(), 0);
}

TEST(UtfStr, TakesTheProcessPoolAsItStoodAtConstruction) {
    ZR_MMemXPool pool;
    ASSERT_TRUE(pool.start(0, 0, 0, 0));
    ZR_MMemXPool::setProcessPool(&pool);
    ZR_UtfStr pooled;
    ZR_MMemXPool::setProcessPool(nullptr);
    ZR_UtfStr heap;
    const std::string text(500, 'p');
    ASSERT_NE(pooled.fromUtf8(text.c_str()), nullptr);
    ASSERT_NE(heap.fromUtf8(text.c_str()), nullptr);
    EXPECT_EQ(pool.usedBlocks(0), 1u);  // only the first object's buffer is a pool block
}

TEST(UtfStr, NullAndFailedTextsGiveNull) {
    ZR_UtfStr conv(nullptr);
    ASSERT_NE(conv.fromUtf8("abc"), nullptr);
    EXPECT_EQ(conv.fromUtf8(nullptr), nullptr);
    EXPECT_EQ(conv.inlineArea()[0], 0);  // the inline area holds an empty text
    EXPECT_EQ(conv.toUtf8(nullptr), nullptr);
    const std::string tooLong(9000, 'z');
    EXPECT_EQ(conv.fromUtf8(tooLong.c_str()), nullptr);
}

TEST(UtfStr, SurrogatePairsAndInvalidInput) {
    ZR_UtfStr conv(nullptr);
    // U+1F600 becomes a surrogate pair and comes back as the same four bytes.
    EXPECT_EQ(u16(conv.fromUtf8("a\xF0\x9F\x98\x80"
                                "b")),
              std::u16string(u"a\xD83D\xDE00"
                             u"b"));
    ZR_UtfStr back(nullptr);
    const char16_t pair[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
    EXPECT_EQ(std::string(back.toUtf8(pair)),
              "a\xF0\x9F\x98\x80"
              "b");
    // Invalid sequences and lone surrogates become U+FFFD rather than failing or being dropped.
    EXPECT_EQ(u16(conv.fromUtf8("x\xFFy")), std::u16string(u"x\xFFFDy"));
    EXPECT_EQ(u16(conv.fromUtf8("\xC0\xAF")), std::u16string(u"\xFFFD\xFFFD"));
    const char16_t lone[] = {u'x', 0xDC00, u'y', 0};
    EXPECT_EQ(std::string(back.toUtf8(lone)), "x\xEF\xBF\xBDy");
}

}  // namespace

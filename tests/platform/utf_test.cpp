// UTF-8 <-> UTF-16 conversion: limits, invalid input and buffer bounds.
#include "platform/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

// Checks both conversion directions against tables of input and expected output, then with every
// scalar value and with buffers of exact size. toU16 and toU8 hand the converter a buffer with
// ample room, so the tables test decoding alone; they return the units written and pass the full
// UtfResult out through res on request. A table row becomes one named test that runs the same
// input with kReplace, with a null buffer to measure, and with kFail. The later tests call the
// converters directly, since there the buffer size is what matters.
std::u16string toU16(const std::string& s, UtfInvalid policy, UtfResult* res = nullptr) {
    // A UTF-8 byte yields at most one UTF-16 unit, so twice the size is ample. The extra 4 keeps
    // the buffer from being empty for empty input, where data() could be null and turn the call
    // into a measuring one.
    std::vector<char16_t> buf(s.size() * 2 + 4);
    UtfResult r = utf8ToUtf16(s.data(), s.size(), buf.data(), buf.size(), policy);
    if (res) *res = r;
    return std::u16string(buf.data(), r.written);
}

std::string toU8(const std::u16string& s, UtfInvalid policy, UtfResult* res = nullptr) {
    // One UTF-16 unit needs at most three bytes, also when a lone surrogate is replaced; a pair
    // needs four for its two units. "a" plus a lone surrogate gives 1 + 3 = 4 bytes, and the
    // buffer has 10.
    std::vector<char> buf(s.size() * 3 + 4);
    UtfResult r = utf16ToUtf8(s.data(), s.size(), buf.data(), buf.size(), policy);
    if (res) *res = r;
    return std::string(buf.data(), r.written);
}

struct Utf8Case {
    const char* name;
    std::string in;
    std::u16string replaced;  // result with UtfInvalid::kReplace
    // Equals the number of replacement characters expected. E2 82 at the end counts once, being
    // the valid start of a sequence; E0 80 AF counts three times, as 80 may not follow E0 and so
    // each byte fails alone.
    size_t invalid;           // invalid sequences counted
    size_t firstInvalid;      // offset of the first one
};

const char16_t R = kReplacementChar;

// Some literals are split before a letter such as b or A because a hex escape takes in every hex
// digit that follows it. The row with the embedded zero passes a length, as the text would
// otherwise end at the zero.
const Utf8Case kUtf8Cases[] = {
    {"ascii", "abc", u"abc", 0, 0},
    {"empty", "", u"", 0, 0},
    {"two bytes", "\xC3\xA9", u"\u00E9", 0, 0},
    {"three bytes", "\xE2\x82\xAC", u"\u20AC", 0, 0},
    {"last bmp", "\xEF\xBF\xBF", u"\uFFFF", 0, 0},
    {"four bytes to pair", "\xF0\x9F\x98\x80", u"\U0001F600", 0, 0},
    {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", 0, 0},
    {"overlong slash C0",
     "a\xC0\xAF"
     "b",
     std::u16string(u"a") + R + R + u"b", 2, 1},
    {"overlong C1", "\xC1\xBF", std::u16string() + R + R, 2, 0},
    {"overlong three", "\xE0\x80\xAF", std::u16string() + R + R + R, 3, 0},
    {"overlong four", "\xF0\x8F\xBF\xBF", std::u16string() + R + R + R + R, 4, 0},
    {"encoded high surrogate", "\xED\xA0\x80", std::u16string() + R + R + R, 3, 0},
    {"encoded low surrogate", "x\xED\xBF\xBF", std::u16string(u"x") + R + R + R, 3, 1},
    {"above U+10FFFF", "\xF4\x90\x80\x80", std::u16string() + R + R + R + R, 4, 0},
    {"lead F5", "\xF5\x80", std::u16string() + R + R, 2, 0},
    {"lead FF", "\xFF", std::u16string() + R, 1, 0},
    {"stray continuation",
     "a\x80"
     "b",
     std::u16string(u"a") + R + u"b", 1, 1},
    {"truncated at end", "ab\xE2\x82", std::u16string(u"ab") + R, 1, 2},
    {"truncated four at end", "\xF0\x9F\x98", std::u16string() + R, 1, 0},
    {"truncated before ascii",
     "\xE2\x82"
     "A",
     std::u16string() + R + u"A", 1, 0},
    {"truncated before lead", "\xC3\xE2\x82\xAC", std::u16string() + R + u"\u20AC", 1, 0},
    {"embedded zero kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3), 0, 0},
};

class Utf8To16 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8To16, ReplacesCountsAndFails) {
    const Utf8Case& c = GetParam();
    UtfResult r;
    EXPECT_EQ(toU16(c.in, UtfInvalid::kReplace, &r), c.replaced);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.consumed, c.in.size());
    EXPECT_EQ(r.invalid, c.invalid);
    // Rows without invalid input hold a filler 0 as offset, so it is not compared for them.
    if (c.invalid) {
        EXPECT_EQ(r.firstInvalid, c.firstInvalid);
    }

    // Measuring gives the same count as converting.
    UtfResult m = utf8ToUtf16(c.in.data(), c.in.size(), nullptr, 0, UtfInvalid::kReplace);
    EXPECT_EQ(m.written, c.replaced.size());

    UtfResult f;
    std::u16string strict = toU16(c.in, UtfInvalid::kFail, &f);
    if (c.invalid) {
        EXPECT_EQ(f.error, kUtfInvalidInput);
        // A strict conversion stops in front of the bad sequence. For "ab" E2 82 it reports
        // consumed 2 and still delivers "ab", which is the start of the replaced text.
        EXPECT_EQ(f.consumed, c.firstInvalid);
        EXPECT_EQ(strict, c.replaced.substr(0, f.written));
    } else {
        EXPECT_TRUE(f.ok());
        EXPECT_EQ(strict, c.replaced);
    }
}

// gtest accepts only letters, digits and underscores in these names, so "two bytes" becomes
// two_bytes. Names must stay unique after this step, or the suite cannot be registered.
INSTANTIATE_TEST_SUITE_P(Table, Utf8To16, ::testing::ValuesIn(kUtf8Cases), [](const auto& tested) {
    std::string n = tested.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// The mirror of Utf8Case: firstInvalid counts UTF-16 units here, not bytes.
struct Utf16Case {
    const char* name;
    std::u16string in;
    std::string replaced;
    size_t invalid;
    size_t firstInvalid;
};

const Utf16Case kUtf16Cases[] = {
    {"ascii", u"abc", "abc", 0, 0},
    {"bmp", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC", 0, 0},
    {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", 0, 0},
    {"highest pair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF", 0, 0},
    {"lone high at end", std::u16string(u"a") + char16_t(0xD83D), "a\xEF\xBF\xBD", 1, 1},
    {"lone low", std::u16string() + char16_t(0xDE00) + u"b",
     "\xEF\xBF\xBD"
     "b",
     1, 0},
    {"high then ascii", std::u16string() + char16_t(0xD83D) + u"x",
     "\xEF\xBF\xBD"
     "x",
     1, 0},
    {"reversed pair", std::u16string() + char16_t(0xDE00) + char16_t(0xD83D),
     "\xEF\xBF\xBD\xEF\xBF\xBD", 2, 0},
    {"two highs then low",
     std::u16string() + char16_t(0xD83D) + char16_t(0xD83D) + char16_t(0xDE00),
     "\xEF\xBF\xBD\xF0\x9F\x98\x80", 1, 0},
};

class Utf16To8 : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16To8, ReplacesCountsAndFails) {
    const Utf16Case& c = GetParam();
    UtfResult r;
    EXPECT_EQ(toU8(c.in, UtfInvalid::kReplace, &r), c.replaced);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.invalid, c.invalid);
    if (c.invalid) {
        EXPECT_EQ(r.firstInvalid, c.firstInvalid);
    }
    UtfResult m = utf16ToUtf8(c.in.data(), c.in.size(), nullptr, 0, UtfInvalid::kReplace);
    EXPECT_EQ(m.written, c.replaced.size());
    UtfResult f;
    // The text is dropped; only the error code matters here.
    toU8(c.in, UtfInvalid::kFail, &f);
    EXPECT_EQ(f.error, c.invalid ? kUtfInvalidInput : kUtfOk);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf16To8, ::testing::ValuesIn(kUtf16Cases), [](const auto& tested) {
    std::string n = tested.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Every scalar value survives both directions, and the UTF-8 form is the shortest one.
TEST(Utf, EveryScalarValueRoundTrips) {
    std::string u8;
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not scalar values and have no valid form of their own in either encoding.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        char16_t u16[2];
        size_t n16 = cp >= 0x10000 ? 2 : 1;
        if (n16 == 2) {
            // The pair is computed here, independently of the converter. U+1F600 less 0x10000 is
            // 0xF600; its upper bits give 0x3D and its lower ten 0x200, hence D83D DE00.
            u16[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            u16[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            u16[0] = static_cast<char16_t>(cp);
        }
        char buf[4];
        UtfResult a = utf16ToUtf8(u16, n16, buf, sizeof buf, UtfInvalid::kFail);
        // The shortest length by range: U+007F takes one byte, U+07FF two, U+FFFF three, anything
        // above four.
        size_t expect8 = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        ASSERT_TRUE(a.ok()) << std::hex << static_cast<uint32_t>(cp);
        ASSERT_EQ(a.written, expect8) << std::hex << static_cast<uint32_t>(cp);
        char16_t back[2];
        UtfResult b = utf8ToUtf16(buf, a.written, back, 2, UtfInvalid::kFail);
        ASSERT_TRUE(b.ok()) << std::hex << static_cast<uint32_t>(cp);
        ASSERT_EQ(b.written, n16);
        ASSERT_EQ(back[0], u16[0]);
        if (n16 == 2) {
            ASSERT_EQ(back[1], u16[1]);
        }
    }
}

// A full buffer stops before a character that does not fit: never half a pair, never part
// of a multi-byte sequence.
TEST(Utf, NoRoomKeepsWholeCharacters) {
    const std::string in =
        "ab\xF0\x9F\x98\x80"
        "c";
    // After a and b one unit is left, but the emoji needs two. The marker 0x7777 in that last unit
    // shows whether half a pair was written.
    char16_t out[3] = {0, 0, 0x7777};
    UtfResult r = utf8ToUtf16(in.data(), in.size(), out, 3, UtfInvalid::kReplace);
    EXPECT_EQ(r.error, kUtfNoRoom);
    EXPECT_EQ(r.written, 2u);
    // consumed stays at the lead byte of the character that did not fit, so a caller can go on
    // from there.
    EXPECT_EQ(r.consumed, 2u);
    EXPECT_EQ(out[2], 0x7777);  // nothing written past what fitted

    const std::u16string w = u"a\u20AC";
    // The euro sign needs three bytes and only two are left after "a", so o8[1] must keep its 0.
    char o8[3] = {0, 0, 0x55};
    UtfResult r8 = utf16ToUtf8(w.data(), w.size(), o8, 3, UtfInvalid::kReplace);
    EXPECT_EQ(r8.error, kUtfNoRoom);
    EXPECT_EQ(r8.written, 1u);
    EXPECT_EQ(o8[1], 0);

    // An exact fit is success; a replacement that does not fit is no room, not counted.
    UtfResult exact = utf8ToUtf16("abc", 3, out, 3, UtfInvalid::kReplace);
    EXPECT_TRUE(exact.ok());
    EXPECT_EQ(exact.written, 3u);
    char o1[1];
    // The replacement for a lone surrogate takes three bytes, and the buffer has one.
    UtfResult bad = utf16ToUtf8(u"\xD800", 1, o1, 1, UtfInvalid::kReplace);
    EXPECT_EQ(bad.error, kUtfNoRoom);
    EXPECT_EQ(bad.invalid, 0u);
}

TEST(Utf, Utf16Length) {
    EXPECT_EQ(utf16Length(nullptr), 0u);
    EXPECT_EQ(utf16Length(u""), 0u);
    // Units are counted, not characters: two letters plus a pair make 4.
    EXPECT_EQ(utf16Length(u"ab\U0001F600"), 4u);
}

}  // namespace

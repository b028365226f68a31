// Reading, look-up and placement rules of the ini engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stores/inirw.h"
#include "tests/stores/storetestutil.h"

using storetest::crlf;
using storetest::readBytes;
using storetest::TempFolder;
using storetest::writeBytes;

namespace {

// Copies the lines held in memory, so one comparison checks their number, order and text. It says
// nothing about the file on disk, which is read separately with readBytes.
std::vector<std::string> linesOf(const ZR_IniRW& ini) {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < ini.lineCount(); ++i) v.push_back(ini.lineText(i));
    return v;
}

}  // namespace

// A file as an administrator writes it by hand: comments of every kind, blank lines, odd
// spacing, keys nobody knows, a UTF-8 value. Load and save give back the same bytes.
TEST(IniDialect, HandWrittenFileSurvivesRoundTripByteForByte) {
    TempFolder dir;
    const std::string text = crlf({
        "; settings edited by hand",
        "# another comment",
        "// and one more",
        "[Norvo_ftp]",
        "Service_portv4=2121",
        "Unknown_key = kept as is",
        "Max_users=40 ; forty",
        "",
        "",
        "[Partage]",
        "Nom=Musique été 日本",
        "=no name",
        "x",
        "[]",
        "[Tail]",
        "Last=1",
    });
    const std::string path = dir.file("hand.ini");
    writeBytes(path, text);
    {
        ZR_IniRW ini;
        ASSERT_TRUE(ini.load(path.c_str()));
        ini.changed = 1;  // force a write of unchanged lines
        ASSERT_TRUE(ini.save());
    }
    // Read once the inner scope has ended, so the bytes compared are those left after both the
    // explicit save and the destructor.
    EXPECT_EQ(readBytes(path), text);
}

TEST(IniDialect, LineFormsAreClassified) {
    TempFolder dir;
    const std::string path = dir.file("kinds.ini");
    // LF-only lines, leading blanks, trailing blanks, a lone CR inside a line.
    writeBytes(path, "  [A]  \n;c\n#c\n/c\nk=v\n=x\nx\n[]\n\t y = 2 \nbad\rtail\n\n\n");
    ZR_IniRW ini;
    ASSERT_TRUE(ini.load(path.c_str()));
    struct Want {
        const char* text;
        int32_t kind;
    };
    // The kinds are 1 for a section header, 2 for a key line and 0 for the rest. "=x" and "[]"
    // have an empty name, so they count as 0. "y = 2" loses its outer blanks but keeps those
    // around the equals sign, and "bad\rtail" ends at the lone CR.
    const Want want[] = {{"[A]", 1}, {";c", 0}, {"#c", 0}, {"/c", 0},    {"k=v", 2},
                         {"=x", 0},  {"x", 0},  {"[]", 0}, {"y = 2", 2}, {"bad", 0}};
    ASSERT_EQ(ini.lineCount(), std::size(want));  // the empty tail is dropped
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(ini.lineText(i), want[i].text) << i;
        EXPECT_EQ(ini.lineKind(i), want[i].kind) << i;
    }
    EXPECT_EQ(ini.lineNameKey(0), ZR_IniRW::nameKey("[a]"));
    EXPECT_EQ(ini.lineNameKey(8), ZR_IniRW::nameKey("Y "));
}

// The top byte of a name key holds the length modulo 255, and the seven bytes below hold the
// case-folded characters combined by XOR. Swapping the first and eighth characters of "abcdefgh"
// therefore gives the same key, so equal keys alone do not prove equal names.
TEST(IniDialect, NameKeyFoldsCaseIntoSevenBytesAndLength) {
    EXPECT_EQ(ZR_IniRW::nameKey(nullptr), 0u);
    EXPECT_EQ(ZR_IniRW::nameKey(""), 0u);
    EXPECT_EQ(ZR_IniRW::nameKey("ab"), (uint64_t{2} << 56) | (uint64_t{'b'} << 8) | 'a');
    // The eighth character folds back into byte 0.
    EXPECT_EQ(ZR_IniRW::nameKey("abcdefgh"), (uint64_t{8} << 56) | (uint64_t{'g'} << 48) |
                                                 (uint64_t{'f'} << 40) | (uint64_t{'e'} << 32) |
                                                 (uint64_t{'d'} << 24) | (uint64_t{'c'} << 16) |
                                                 (uint64_t{'b'} << 8) | uint64_t('a' ^ 'h'));
    EXPECT_EQ(ZR_IniRW::nameKey("Max_Users"), ZR_IniRW::nameKey("mAX_uSERS"));
    // 3600 characters is the longest name that gets a key here: 3600 - 14 * 255 = 30 lands in the
    // top byte. One character more gives 0, the same result as for a null or empty name.
    EXPECT_EQ(ZR_IniRW::nameKey(std::string(3600, 'a').c_str()) >> 56, 3600u % 255);
    EXPECT_EQ(ZR_IniRW::nameKey(std::string(3601, 'a').c_str()), 0u);
}

// The file text is raw, so a case spells out its own line ends. In want, null and "" differ: the
// first means no such key, the second a key whose value is empty.
struct LookupCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    const char* want;  // null: not found
};

class IniLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IniLookup, FindsTheRawValue) {
    const LookupCase& c = GetParam();
    TempFolder dir;
    const std::string path = dir.file("l.ini");
    writeBytes(path, c.file);
    ZR_IniRW ini;
    ini.load(path.c_str());
    const char* v = ini.getValue(c.section, c.key);
    // getValue and hasKey have to agree on every case. A key with an empty value yields a pointer
    // to "" and counts as present; only null means absent.
    if (c.want == nullptr) {
        EXPECT_EQ(v, nullptr);
        EXPECT_FALSE(ini.hasKey(c.section, c.key));
    } else {
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v, c.want);
        EXPECT_TRUE(ini.hasKey(c.section, c.key));
    }
}

// A name is everything before the first equals sign and the value everything after it, both
// untrimmed. "Key = 5" is thus the key "Key " with the value " 5", and "k=a=b" gives "a=b". A
// later section of the same name is not merged into the first, so y under the second [A] is not
// found.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniLookup,
    ::testing::Values(
        LookupCase{"CaseIgnored", "[Sec]\r\nMyKey=v\r\n", "sEC", "mykey", "v"},
        LookupCase{"FirstOfTwoSpellingsWins", "[A]\r\nKey=1\r\nkey=2\r\n", "A", "KEY", "1"},
        LookupCase{"BlankBeforeEqualsIsAnotherKey", "[A]\r\nKey = 5\r\n", "A", "Key", nullptr},
        LookupCase{"BlankBeforeEqualsBelongsToName", "[A]\r\nKey = 5\r\n", "A", "Key ", " 5"},
        LookupCase{"FurtherEqualsBelongToValue", "[A]\r\nk=a=b\r\n", "A", "k", "a=b"},
        LookupCase{"EmptyValueIsPresent", "[A]\r\nk=\r\n", "A", "k", ""},
        LookupCase{"OnlyFirstSectionOfName", "[A]\r\nx=1\r\n[A]\r\ny=2\r\n", "A", "y", nullptr},
        LookupCase{"KeyOfAnotherSection", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n", "A", "y", nullptr},
        LookupCase{"KeyBeforeAnySection", "x=1\r\n[A]\r\n", "A", "x", nullptr},
        LookupCase{"PrefixOfKeyIsNotKey", "[A]\r\nkey=1\r\n", "A", "ke", nullptr},
        LookupCase{"TrailingBlanksOfHeaderTrimmed", "[A] \r\nk=1\r\n", "A", "k", "1"},
        LookupCase{"EmptyNames", "[A]\r\nk=1\r\n", "", "k", nullptr}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(IniDialect, HeaderWithTrailingBlankIsSectionOnlyWhileTrimming) {
    TempFolder dir;
    const std::string path = dir.file("t.ini");
    writeBytes(path, "[A] \r\nk=1\r\n");
    ZR_IniRW ini;
    // Set before load, so the header is read with its blank. "[A] " then does not end in a bracket
    // and counts as an ordinary line, which leaves k=1 in no section.
    ini.trimTrailing = 0;
    ASSERT_TRUE(ini.load(path.c_str()));
    EXPECT_EQ(ini.lineKind(0), ZR_IniRW::kLineOther);
    EXPECT_EQ(ini.getValue("A", "k"), nullptr);
}

TEST(IniDialect, TypedGetters) {
    TempFolder dir;
    const std::string path = dir.file("g.ini");
    writeBytes(path, crlf({"[N]", "a= 12abc", "b=abc", "c=-7", "d=  \t", "e=  x \t", "f=", "g=+9",
                           "h=-1", "i=9223372036854775807", "j=\b x \b", "k=- 5"}));
    ZR_IniRW ini;
    ASSERT_TRUE(ini.load(path.c_str()));
    // Leading blanks are skipped, an optional sign is taken, and digits are read up to the first
    // other character, so " 12abc" gives 12. With no digit directly after the sign or blanks the
    // default comes back, as for "abc", "- 5", an empty value and a missing key.
    EXPECT_EQ(ini.getInt("N", "a", 99), 12);
    EXPECT_EQ(ini.getInt("N", "b", 99), 99);
    EXPECT_EQ(ini.getInt("N", "c", 99), -7);
    EXPECT_EQ(ini.getInt("N", "d", 99), 99);
    EXPECT_EQ(ini.getInt("N", "f", 99), 99);
    EXPECT_EQ(ini.getInt("N", "g", 99), 9);
    EXPECT_EQ(ini.getInt("N", "k", 99), 99);
    EXPECT_EQ(ini.getInt("N", "missing", 99), 99);
    EXPECT_EQ(ini.getInt64("N", "i", 0), INT64_MAX);
    EXPECT_EQ(ini.getInt64("N", "h", 0), -1);
    EXPECT_EQ(ini.getInt64("N", "b", 5), 5);

    // The old content shows that getString overwrites its output in either case: a missing key
    // returns false and empties the string. A caller cannot keep a default by placing it there
    // beforehand. An empty value also gives "", so only the result tells the two apart.
    std::string s = "stale";
    EXPECT_TRUE(ini.getString("N", "e", s));
    EXPECT_EQ(s, "x");
    EXPECT_TRUE(ZR_IniRW::getString(ini, "N", "f", s));
    EXPECT_EQ(s, "");
    // Backspace characters are trimmed along with blanks and tabs, at both ends.
    EXPECT_TRUE(ini.getString("N", "j", s));
    EXPECT_EQ(s, "x");
    s = "stale";
    EXPECT_FALSE(ini.getString("N", "missing", s));
    EXPECT_EQ(s, "");
}

struct PlaceCase {
    const char* name;
    std::vector<std::string> before;  // empty: the file does not exist
    const char* section;
    std::vector<std::string> after;
};

class IniPlacement : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(IniPlacement, SetValueInsertsWhereTheDialectSays) {
    const PlaceCase& c = GetParam();
    TempFolder dir;
    const std::string path = dir.file("p.ini");
    if (!c.before.empty()) writeBytes(path, crlf(c.before));
    ZR_IniRW ini;
    // When the file does not exist, load returns false but the object still counts as loaded and
    // remembers the path, so setValue and save go on to create the file.
    EXPECT_EQ(ini.load(path.c_str()), !c.before.empty());
    ASSERT_TRUE(ini.setValue(c.section, "k", "v"));
    EXPECT_EQ(linesOf(ini), c.after);
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readBytes(path), crlf(c.after));
    EXPECT_EQ(ini.changed, 0);
}

// In a section that another one follows, the new line goes before the section's last line: before
// y=2 in [M], or before the blank line that closes [A]. If the header is the only line, the key
// goes after it. In the last section the key comes directly after the header. A key that exists is
// replaced in place, and a missing section is appended with no blank line before it.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniPlacement,
    ::testing::Values(
        PlaceCase{"FirstSectionBeforeItsBlankLine",
                  {"[A]", "x=1", "", "[B]"},
                  "A",
                  {"[A]", "x=1", "k=v", "", "[B]"}},
        PlaceCase{"MiddleSectionBeforeItsLastLine",
                  {"[A]", "", "[M]", "x=1", "y=2", "[B]"},
                  "M",
                  {"[A]", "", "[M]", "x=1", "k=v", "y=2", "[B]"}},
        PlaceCase{"LastSectionDirectlyAfterHeader",
                  {"[A]", "", "[B]", "y=2"},
                  "B",
                  {"[A]", "", "[B]", "k=v", "y=2"}},
        PlaceCase{"EmptySectionBeforeNextHeader", {"[A]", "[B]"}, "A", {"[A]", "k=v", "[B]"}},
        PlaceCase{
            "ExistingKeyTakesCallersSpelling", {"[A]", "K=old", "[B]"}, "a", {"[A]", "k=v", "[B]"}},
        PlaceCase{"MissingSectionAppended",
                  {"; c", "[A]", "x=1"},
                  "S",
                  {"; c", "[A]", "x=1", "[S]", "k=v"}},
        PlaceCase{"NewFile", {}, "S", {"[S]", "k=v"}}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(IniDialect, SetValueRulesAndRefusals) {
    TempFolder dir;
    const std::string path = dir.file("s.ini");
    writeBytes(path, crlf({"[A]", "Key = 5", "[A]", "z=1"}));
    ZR_IniRW ini;
    EXPECT_FALSE(ini.setValue("A", "k", "v"));  // not loaded
    ASSERT_TRUE(ini.load(path.c_str()));
    // "Key = 5" is not the key "Key": a second line is added; the second [A] is untouched.
    ASSERT_TRUE(ini.setValue("A", "Key", "6"));
    EXPECT_EQ(linesOf(ini), (std::vector<std::string>{"[A]", "Key=6", "Key = 5", "[A]", "z=1"}));
    EXPECT_FALSE(ini.setValue("", "k", "v"));
    EXPECT_FALSE(ini.setValue("A", "", "v"));
    // With its two brackets the header would have 3600 characters, one more than the 3599 a line
    // may have.
    EXPECT_FALSE(ini.setValue(std::string(3598, 's').c_str(), "k", "v"));
    // A line end in a value would become a line of its own, and could set other keys.
    EXPECT_FALSE(ini.setValue("A", "Key", "1\r\n[B]\r\nevil=1"));
    EXPECT_FALSE(ini.setValue("A", "Key", "1\nx"));
    // The refused calls left the earlier value in place. An empty value, unlike an empty name, is
    // accepted and keeps the key.
    EXPECT_STREQ(ini.getValue("A", "Key"), "6");
    ASSERT_TRUE(ini.setValue("A", "Key", ""));
    EXPECT_STREQ(ini.getValue("A", "Key"), "");
}

namespace {

// A line is never split, and a file past the limits is read with a warning and never
// saved over: writing back what was read would lose the rest of it.
struct LimitCase {
    const char* name;
    std::string text;            // the file; its first line is "[A]" and its second "k=1"
    ZR_IniLimit::Reason reason;  // why it is past the limits (kWithin: it is not)
    // Counted from 1 when a line is too long; 0 for the other reasons, which name no line.
    std::size_t line;            // the line the reason names
    const char* key;             // a key of [A] that must not be read (null: none)
    bool past() const { return reason != ZR_IniLimit::kWithin; }
};

// The count includes the two fixed lines, so the loop starts at 3 and manyLines(18000, "") has
// exactly 18000 lines. The tail comes on top of the count and must bring its own line ends.
std::string manyLines(int count, const std::string& tail) {
    std::string text = "[A]\r\nk=1\r\n";
    for (int i = 3; i <= count; ++i)
        text += "n" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    return text + tail;
}

// A CR LF text as a save writes it back: without its blank lines at the end.
std::string savedForm(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    // Only text closed by CR LF becomes a line; a remainder without one would be dropped, so the
    // texts given here end in CR LF.
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    // The search finds nothing in an empty line and in one made of spaces, so both are removed.
    // Blank lines in the middle stay.
    while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos)
        lines.pop_back();
    return crlf(lines);
}

class IniLimits : public ::testing::TestWithParam<LimitCase> {};

}  // namespace

TEST_P(IniLimits, LinesAreWholeAndAFilePastTheLimitsIsNeverSavedOver) {
    const LimitCase& c = GetParam();
    TempFolder dir;
    const std::string path = dir.file("limits.ini");
    writeBytes(path, c.text);
    ZR_IniRW ini;
    // Keeps this object's destructor from writing, so any change to the file comes from the
    // explicit save or from the second object below.
    ini.autoSave = 0;
    // Being past the limits is no load failure: load returns true, the lines read can be used, and
    // the state shows in pastLimits, limit and warning.
    ASSERT_TRUE(ini.load(path.c_str()));
    EXPECT_EQ(ini.pastLimits(), c.past());
    EXPECT_EQ(ini.limit().reason, c.reason);
    EXPECT_EQ(ini.limit().line, c.line);
    EXPECT_EQ(ini.limit().path, c.past() ? path : std::string());
    EXPECT_EQ(ini.warning().empty(), !c.past()) << ini.warning();
    if (c.past()) {
        EXPECT_NE(ini.warning().find(path), std::string::npos) << ini.warning();
    }
    EXPECT_STREQ(ini.getValue("A", "k"), "1");
    if (c.key != nullptr) {
        EXPECT_EQ(ini.getValue("A", c.key), nullptr) << c.key;
    }
    // Changing a key in memory works even past the limits; the refusal comes at save, which leaves
    // the change pending.
    ASSERT_TRUE(ini.setValue("A", "k", "2"));
    EXPECT_EQ(ini.save(), !c.past());
    if (c.past()) {
        EXPECT_TRUE(readBytes(path) == c.text) << "the file must stay as it was";
        EXPECT_NE(ini.lastError().find("not saved"), std::string::npos) << ini.lastError();
        EXPECT_EQ(ini.changed, 1);
    } else {
        std::string expected = savedForm(c.text);
        expected.replace(expected.find("k=1"), 3, "k=2");
        EXPECT_TRUE(readBytes(path) == expected) << "the file as saved differs";
    }
    // The destructor's save is refused the same way.
    {
        // autoSave keeps its default here, so the end of the block tries to write k=3. It reaches
        // the file only when the text is within the limits.
        ZR_IniRW again;
        ASSERT_TRUE(again.load(path.c_str()));
        again.setValue("A", "k", "3");
    }
    EXPECT_EQ(readBytes(path).find("k=3") != std::string::npos, !c.past());
}

// In long_comment, "; " and 3597 characters fill exactly 3599, so a reader that split lines there
// would see "evil=1" as a line of its own. In line_of_3599 the semicolon and 3598 characters just
// fit. In line_18001 the tail is the first line too many, so "last" is not read.
INSTANTIATE_TEST_SUITE_P(
    Files, IniLimits,
    ::testing::Values(
        // A comment longer than a line may be hides nothing in its tail.
        LimitCase{"long_comment", "[A]\r\nk=1\r\n; " + std::string(3597, 'x') + "evil=1\r\n",
                  ZR_IniLimit::kLineTooLong, 3, "evil"},
        LimitCase{"long_value", "[A]\r\nk=1\r\nv=" + std::string(3600, 'v') + "\r\n[B]\r\n",
                  ZR_IniLimit::kLineTooLong, 3, nullptr},
        // The keys under a header too long to read belong to no section, not to [A].
        LimitCase{"long_header", "[A]\r\nk=1\r\n[" + std::string(3600, 'h') + "]\r\nlost=1\r\n",
                  ZR_IniLimit::kLineTooLong, 3, "lost"},
        LimitCase{"line_of_3599", "[A]\r\nk=1\r\n;" + std::string(3598, 'c') + "\r\nz=1\r\n",
                  ZR_IniLimit::kWithin, 0, nullptr},
        LimitCase{"line_18001", manyLines(18000, "last=1\r\n"), ZR_IniLimit::kTooManyLines, 0,
                  "last"},
        LimitCase{"lines_18000", manyLines(18000, ""), ZR_IniLimit::kWithin, 0, nullptr},
        // Blank lines after the last one are dropped anyway; they put no file past the limits.
        LimitCase{"lines_18000_and_blanks", manyLines(18000, "\r\n  \r\n"), ZR_IniLimit::kWithin, 0,
                  nullptr}),
    [](const ::testing::TestParamInfo<LimitCase>& i) { return i.param.name; });

// A program words a limit in its own language: the path and the numbers go into its texts in
// their order.
TEST(IniDialect, ALimitIsWordedInTheTextsGiven) {
    // The first text is the frame, taking the path and then the worded reason; the others word the
    // reasons. The byte limit equals 18000 lines of 3599 characters plus CR LF: 18000 * 3601 =
    // 64818000. For too many lines the second number is the first line not read, 18001. A limit of
    // kWithin gives an empty string, without the frame.
    const ZR_IniLimitTexts marks{"<%s|%s>", "bytes %s", "line %s over %s", "lines %s from %s"};
    const struct {
        ZR_IniLimit limit;
        std::string worded;
    } cases[] = {
        {{ZR_IniLimit::kTooManyBytes, "/c/a.ini", 0}, "</c/a.ini|bytes 64818000>"},
        {{ZR_IniLimit::kLineTooLong, "/c/a.ini", 7}, "</c/a.ini|line 7 over 3599>"},
        {{ZR_IniLimit::kTooManyLines, "/c/a.ini", 0}, "</c/a.ini|lines 18000 from 18001>"},
        {{ZR_IniLimit::kWithin, "/c/a.ini", 0}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ZR_IniRW::limitText(c.limit, marks), c.worded);
    EXPECT_EQ(ZR_IniRW::limitText(cases[1].limit),
              "/c/a.ini is past the limits of the ini reader (line 7 is longer than 3599 "
              "characters); it is not saved over");
}

// Lines over the limit are still held whole in memory and their keys can be looked up; the limit
// only bars saving. The long comment contains an equals sign, yet its leading semicolon keeps it
// from becoming a key.
TEST(IniDialect, LongLinesAreReadWhole) {
    TempFolder dir;
    const std::string path = dir.file("long.ini");
    const std::string l3599(3599, 'b'), value(5000, 'v');
    writeBytes(path, "[A]\r\n" + l3599 + "\r\nlong=" + value + "\r\n;" + std::string(4000, 'c') +
                         "=x\r\nend=1\r\n");
    ZR_IniRW ini;
    ASSERT_TRUE(ini.load(path.c_str()));
    EXPECT_EQ(linesOf(ini),
              (std::vector<std::string>{"[A]", l3599, "long=" + value,
                                        ";" + std::string(4000, 'c') + "=x", "end=1"}));
    EXPECT_EQ(ini.lineKind(3), ZR_IniRW::kLineOther);
    EXPECT_EQ(ini.getValue("A", "long"), value);
    EXPECT_STREQ(ini.getValue("A", "end"), "1");
}

// What setValue stores is always a file that can be read and saved again.
TEST(IniDialect, SetValueKeepsTheFileWithinTheLimits) {
    TempFolder dir;
    const std::string path = dir.file("grow.ini");
    // Leaves room for exactly one more line.
    writeBytes(path, manyLines(17999, ""));
    ZR_IniRW ini;
    ini.autoSave = 0;
    ASSERT_TRUE(ini.load(path.c_str()));
    // "v=" adds two characters: 3598 more make 3600 and are refused, while 3597 make 3599 and fit.
    // The refused call must not use up the last free line, or the next one would fail.
    EXPECT_FALSE(ini.setValue("A", "v", std::string(3598, 'v'))) << "a line of 3600 characters";
    EXPECT_TRUE(ini.setValue("A", "v", std::string(3597, 'v')));
    EXPECT_EQ(ini.lineCount(), 18000u);
    EXPECT_FALSE(ini.setValue("A", "w", "1")) << "line 18001";
    // A new section needs two lines, its header and the key, and none is left.
    EXPECT_FALSE(ini.setValue("New", "w", "1"));
    EXPECT_TRUE(ini.setValue("A", "k", "2")) << "a key already there may change";
    ASSERT_TRUE(ini.save());
    ZR_IniRW back;
    ASSERT_TRUE(back.load(path.c_str()));
    EXPECT_FALSE(back.pastLimits()) << back.warning();
    EXPECT_EQ(back.getValue("A", "v"), std::string(3597, 'v'));
}

TEST(IniDialect, LeadingNewlineOption) {
    TempFolder dir;
    const std::string path = dir.file("n.ini");
    ZR_IniRW ini;
    ini.leadingNewline = 1;
    // No file exists yet, so load returns false and only sets the path. The option then puts one
    // CR LF ahead of the first line when the file is written.
    ini.load(path.c_str());
    ini.setValue("S", "k", "v");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readBytes(path), "\r\n[S]\r\nk=v\r\n");
}

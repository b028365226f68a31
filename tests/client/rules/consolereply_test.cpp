// The console replies the window parses itself: last status, hot and top resource, and the
// command-protect parameter and counter step.
#include <gtest/gtest.h>

#include <string>

#include "client/rules/consolereply.h"

namespace {

using namespace console;

TEST(ConsoleReply, LinesSplitAtCrLfWithoutEmptyPieces) {
    // The doubled line end would make an empty piece between the second and third line; it is
    // dropped, so a caller can index the lines without skipping blanks.
    EXPECT_EQ(ReplyLines("211-Status\r\n211-a b\r\n\r\n211 End\r\n"),
              (std::vector<std::string>{"211-Status", "211-a b", "211 End"}));
    EXPECT_TRUE(ReplyLines("").empty());
    // A null reply counts as an empty one and gives no lines.
    EXPECT_TRUE(ReplyLines(nullptr).empty());
}

TEST(ConsoleReply, LastDirAndLastFile) {
    struct Case {
        int code;
        const char* reply;
        int result;
        const char* folder;
        const char* failure;
    } cases[] = {
        {200, "200 /demo/films\r\n", 1, "/demo/films", nullptr},
        {201, "201 /demo/films \t\r\n", 2, "/demo/films", nullptr},
        {550, "550 /demo\r\n", 0, "", kNoLastStatus},
        {199, "199 /demo\r\n", 0, "", kNoLastStatus},
        {200, "200 /", 0, "", kErrorResponse},  // 5 characters
        {200, "200 /a", 1, "/a", nullptr},
        {200, "200 demo/films\r\n", 0, "", kBadStyle},
    };
    for (const Case& c : cases) {
        // The old text shows that the folder is overwritten even on failure: a caller that ignores
        // the result gets an empty folder and not the previous one.
        std::string folder = "stale";
        const char* failure = nullptr;
        // Code 200 gives 1 and 201 gives 2, while 0 means failure. The folder starts after the
        // four characters of code and separator, so "200 /" is too short and "200 /a" is the
        // shortest reply accepted. Spaces, tabs and line ends behind it are cut.
        EXPECT_EQ(ParseLastDirReply(c.code, c.reply, folder, &failure), c.result) << c.reply;
        EXPECT_EQ(folder, c.folder) << c.reply;
        if (c.failure) {
            EXPECT_STREQ(failure, c.failure) << c.reply;
        }
    }
    std::string file = "stale";
    // Only the trailing blanks are removed; the space inside the name belongs to it.
    EXPECT_TRUE(ParseLastFileReply(200, "200 movie one.mkv  \r\n", file));
    EXPECT_EQ(file, "movie one.mkv");
    EXPECT_FALSE(ParseLastFileReply(550, "550 none\r\n", file));
    EXPECT_EQ(file, "");
    EXPECT_FALSE(ParseLastFileReply(200, "200\r\n", file));
}

TEST(ConsoleReply, HotAndTopChecks) {
    // The folder part must have 2 to 999 characters. These three have 2, 999 and 1000, so they sit
    // on both limits and one past the upper one.
    const std::string f2 = "/a";
    const std::string f999 = "/" + std::string(998, 'd');
    const std::string f1000 = "/" + std::string(999, 'd');
    struct Case {
        bool hot;
        int code;
        std::string reply;
        bool ok;
        std::string folder;
        std::string name;
        const char* failure;
    } cases[] = {
        {true, 200, "200 /demo/films/one.mkv\r\n", true, "/demo/films", "one.mkv", nullptr},
        {false, 200, "200 " + f2 + "/x.txt\r\n", true, f2, "x.txt", nullptr},
        {false, 200, "200 " + f999 + "/x", true, f999, "x", nullptr},
        {false, 200, "200 " + f1000 + "/x", false, "", "", kBadDirectory},
        {true, 200, "200 //x", false, "", "", kBadDirectory},  // folder "/": one character
        {true, 550, "550 none\r\n", false, "", "", kNoHotResource},
        {false, 550, "550 none\r\n", false, "", "", kNoTopResource},
        {true, 200, "200 /", false, "", "", kErrorResponse},
        {true, 200, "200 demo/x", false, "", "", kBadStyle},
        {true, 200, "200 /demo/\r\n", false, "", "", kNoFilename},
        {true, 200, "200 /demo/..", false, "", "", kUnsafeFilename},
        {true, 200, "200 /demo/.", false, "", "", kUnsafeFilename},
        {true, 200, "200 /demo/what?.txt", false, "", "", kUnsafeFilename},
        {true, 200, "200 /demo/a|b", false, "", "", kUnsafeFilename},
        {true, 200, "200 /demo/a\"b", false, "", "", kUnsafeFilename},
        {true, 200, "200 /demo/a:b", false, "", "", kUnsafeFilename},
        {true, 200, "200 /demo/a\\b", false, "", "", kUnsafeFilename},
        {true, 200, "200 /demo/a\tb", false, "", "", kUnsafeFilename},
        {true, 200, "200 /name", false, "", "", kNoDirectory},
    };
    for (const Case& c : cases) {
        std::string folder = "stale", name = "stale";
        const char* failure = nullptr;
        // The path is split at its last slash, and both parts are emptied on any failure. "/name"
        // has nothing before that slash and gives kNoDirectory, while "//x" leaves the folder "/"
        // and gives kBadDirectory. The hot flag chooses which message a refused code gets.
        EXPECT_EQ(ParseHotOrTopReply(c.hot, c.code, c.reply.c_str(), folder, name, &failure), c.ok)
            << c.reply;
        EXPECT_EQ(folder, c.folder) << c.reply;
        EXPECT_EQ(name, c.name) << c.reply;
        if (c.failure) {
            EXPECT_STREQ(failure, c.failure) << c.reply;
        }
    }
}

TEST(ConsoleReply, ProtectParameterAndStep) {
    const std::string proof(128, 'a');
    std::string p;
    // The number is written in lower-case hexadecimal between the first value and the proof, which
    // is marked by a star.
    ASSERT_TRUE(FormatProtectParameter(3, 0xabc0123456789defull, proof.c_str(), p));
    EXPECT_EQ(p, "3 abc0123456789def *" + proof);
    // 254 characters fit, 255 do not.
    ASSERT_TRUE(FormatProtectParameter(7, 0x1, std::string(249, 'b').c_str(), p));
    EXPECT_EQ(p.size(), 254u);
    EXPECT_FALSE(FormatProtectParameter(7, 0x1, std::string(250, 'b').c_str(), p));
    EXPECT_TRUE(p.empty());

    struct Case {
        const char* line;
        bool found;
        int step;
    } cases[] = {
        {"200 17 steps", true, 17}, {"200 5", true, 5},   {"200-9", true, 9}, {"200 ", false, 0},
        {"200 x", false, 0},        {"200 -3", false, 0}, {"200", false, 0},
    };
    for (const Case& c : cases) {
        // -100 is a value no reply here can give. Unlike the parsers above, a failed parse leaves
        // the output as it was, so the caller keeps its former step. Only digits right after the
        // separator count, which is why "200 -3" is refused and "200-9" gives 9.
        int step = -100;
        EXPECT_EQ(ParseProtectStep(c.line, step), c.found) << c.line;
        EXPECT_EQ(step, c.found ? c.step : -100) << c.line;
    }
}

}  // namespace

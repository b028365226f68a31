// The rules of the remote pop-up's commands that need no window: the listing lines, the
// rename argument, the typed-name checks, the paths and the entry searches.
#include "client/rules/remoterules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RemoteRules, ListingLinesFollowVersionAndDepth) {
    using norvoc::Listing;
    struct Case {
        Listing which;
        unsigned version;
        bool deep;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {Listing::kIpList, 430, true, {"DUMP 7 6"}},
        {Listing::kIpList, 430, false, {"DUMP 7 0"}},
        {Listing::kUserList, 400, true, {"DUMP 14 6"}},
        // Online user lists the sessions of both families whatever the toggle says.
        {Listing::kOnlineUsers, 430, true, {"DUMP 0 0", "DUMP 0 6", "DUMP 1 6"}},
        {Listing::kOnlineUsers, 430, false, {"DUMP 0 0", "DUMP 0 6", "DUMP 1 0"}},
        {Listing::kOnlineUsers, 399, true, {"FSLS", "HSLS"}},
        {Listing::kLoginList, 430, false, {"DUMP 9 0", "DUMP 10 0"}},
        {Listing::kLoginList, 330, false, {"VFLS", "VHLS"}},
        {Listing::kBadUsers, 430, true, {"DUMP 6 6"}},
        {Listing::kBadUsers, 312, true, {"VBLS"}},
        {Listing::kUserList, 312, true, {"VFUL"}},
        {Listing::kIpList, 312, true, {"VFCL"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const auto& l : norvoc::listingLines(c.which, c.version, c.deep))
            got.push_back(l.argument.empty() ? l.verb : l.verb + " " + l.argument);
        EXPECT_EQ(got, c.lines) << static_cast<int>(c.which) << " " << c.version;
    }
    EXPECT_FALSE(norvoc::listingFlipsDepth(Listing::kUserList));
    EXPECT_FALSE(norvoc::listingFlipsDepth(Listing::kOnlineUsers));
    EXPECT_TRUE(norvoc::listingFlipsDepth(Listing::kLoginList));
}

// The toggle starts deep, flips after each listing that flips it sent whole, and stays for
// "User list" and for a listing broken off before its end.
TEST(RemoteRules, ListingDepthAlternates) {
    using norvoc::Listing;
    struct Step {
        Listing which;
        bool sentWhole;
        std::vector<std::string> lines;
    };
    const Step steps[] = {
        {Listing::kIpList, true, {"DUMP 7 6"}},
        {Listing::kIpList, true, {"DUMP 7 0"}},
        {Listing::kUserList, true, {"DUMP 14 6"}},
        {Listing::kLoginList, false, {"DUMP 9 6", "DUMP 10 6"}},
        {Listing::kBadUsers, true, {"DUMP 6 6"}},
        {Listing::kOnlineUsers, true, {"DUMP 0 0", "DUMP 0 6", "DUMP 1 0"}},
        {Listing::kIpList, true, {"DUMP 7 0"}},
    };
    norvoc::ListingDepth depth;
    int n = 0;
    for (const Step& s : steps) {
        std::vector<std::string> got;
        for (const auto& l : depth.lines(s.which, 430)) got.push_back(l.verb + " " + l.argument);
        EXPECT_EQ(got, s.lines) << "step " << n++;
        if (s.sentWhole) depth.sentWhole(s.which);
    }
}

TEST(RemoteRules, RenameArgumentRefusesUnsafeAndOverlongNames) {
    struct Case {
        std::string name;
        std::string argument;
        bool unsafe;
    };
    const Case cases[] = {
        {"b.txt", "a.txt|b.txt", false},
        {"a:b", "", true},
        {"..", "", true},
        {"a|b", "", true},
        {"new\nline", "", true},
        {std::string(511, 'x'), "a.txt|" + std::string(511, 'x'), false},
        {std::string(512, 'x'), "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        bool unsafe = false;
        EXPECT_EQ(norvoc::renameArgument("a.txt", c.name, unsafe), c.argument) << c.name.size();
        EXPECT_EQ(unsafe, c.unsafe) << c.name.substr(0, 20);
    }
}

TEST(RemoteRules, NamesPathsAndSearches) {
    EXPECT_EQ(norvoc::backupName("ab"), "ab__PC");
    EXPECT_EQ(norvoc::backupName("abc"), "abc");
    EXPECT_TRUE(norvoc::isCleanTypedName("docs 2"));
    for (const char* bad : {"a*b", "a\\b", "a/b", "a?", "a|b", "<a", "a>", "a\tb"})
        EXPECT_FALSE(norvoc::isCleanTypedName(bad)) << bad;
    EXPECT_EQ(norvoc::remotePath("/", "a.txt"), "/a.txt");
    EXPECT_EQ(norvoc::remotePath("/x//y/", "a.txt"), "/x/y/a.txt");

    // The first entry from 1 on that holds the text, even when a later one matches exactly;
    // entry 0 (the parent) is never a match.
    const std::vector<std::string> names = {"..", "report-old.txt", "report", "x"};
    EXPECT_EQ(norvoc::findEntryContaining(names, "report"), 1);
    EXPECT_EQ(norvoc::findEntryContaining(names, ".."), -1);
    EXPECT_EQ(norvoc::findEntryContaining(names, "Report"), -1);
    EXPECT_EQ(norvoc::findEntryNamed(names, "report"), 2);
    EXPECT_EQ(norvoc::findEntryNamed(names, "repor"), -1);
}

}  // namespace

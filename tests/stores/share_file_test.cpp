// The share table and the administrator tool's reader and writer of myshare.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "stores/ftpresource.h"
#include "tests/stores/storetestutil.h"

using namespace storetest;
namespace fs = std::filesystem;

namespace {

// Swaps "$D" for the test's folder, one occurrence at a time. Each search starts again from the
// beginning, so the folder's own path must not contain "$D", or the loop would not end.
std::string withDir(std::string text, const TempFolder& dir) {
    for (std::size_t at; (at = text.find("$D")) != std::string::npos;)
        text.replace(at, 2, dir.path().string());
    return text;
}

// Gives each test its own folder tree and an empty table. The table lives through the whole test,
// so a second read() meets the rows of the first, and the tests use this to tell whether a load
// replaces or keeps them.
class ShareFile : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"Media/Music", "Docs", "Été 日本"})
            fs::create_directories(dir.path() / d);
        // A plain file, for the row whose path exists but is no folder.
        writeBytes(dir.file("afile"), "x");
    }
    // Reads a share file of the header and the given lines.
    bool read(const std::vector<std::string>& lines) {
        // The header and the blank line are the two that saveShareFile writes as well, so the rows
        // are read in the setting of a saved file.
        std::vector<std::string> all = {";;Norvo resource file", ""};
        for (const auto& l : lines) all.push_back(withDir(l, dir));
        writeBytes(dir.file("myshare.txt"), crlf(all));
        return ZR_FtpResource::loadShareFile(table, dir.file("myshare.txt").c_str());
    }
    TempFolder dir;
    ZR_FtpResource table;
};

// One row and what reading it must give. A refused row names only its line and false; the other
// fields are not compared then.
struct LineCase {
    const char* line = "";
    bool accepted = false;
    const char* name = "";
    const char* path = "";  // after $D
    int32_t level = 0;
    int32_t extra = 0;
};

}  // namespace

TEST_F(ShareFile, EachLineRule) {
    const std::string longName = std::string(131, 'n'), tooLongName = std::string(132, 'n');
    const std::string longPath = "/" + std::string(520, 'p');
    // The numbers before the first star are level first and extra fourth: "3:0:0:7" gives 3 and 7.
    // Three numbers are enough and leave extra at 0, two are refused, and a level of -5 is stored
    // as -1. Backslashes become slashes, a slash at the end goes, and blanks around name and path
    // are cut.
    const std::vector<LineCase> cases = {
        {"3:0:0:7*Music*$D/Media\\Music\\", true, "Music", "/Media/Music", 3, 7},
        {"-5:0:0:0*Docs*$D/Docs", true, "Docs", "/Docs", -1, 0},
        {"1:0:0*Docs*$D/Docs", true, "Docs", "/Docs", 1, 0},
        {" 2:0:0:-4*  Docs  *  $D/Docs/  ", true, "Docs", "/Docs", 2, -4},
        {"0:0:0:0*Musique été*$D/Été 日本", true, "Musique été", "/Été 日本", 0, 0},
        {"1:0*Docs*$D/Docs", false},
        {"4*Docs*$D/Docs", false},
        {"x:0:0:0*Docs*$D/Docs", false},
        {"1:0:0:0*Docs*$D/Media/../Docs", false},
        {"1:0:0:0*Docs*$D//Docs", false},
        {"1:0:0:0*Docs*$D/Docs/.", false},
        {"1:0:0:0*Docs*Docs", false},
        {"1:0:0:0*Docs*$D/none", false},
        {"1:0:0:0*Docs*$D/afile", false},
        {"1:0:0:0*Docs*/", false},
        {"1:0:0:0*Docs*", false},
        {"1:0:0:0*Docs", false},
        {"1:0:0:0 Docs $D/Docs", false},
        {"1:0:0:0*a/b*$D/Docs", false},
        {"1:0:0:0*a:b*$D/Docs", false},
        {"1:0:0:0*a|b*$D/Docs", false},
        {"1:0:0:0*.*$D/Docs", false},
        {"1:0:0:0*..*$D/Docs", false},
        {"1:0:0:0*   *$D/Docs", false},
        {"#1:0:0:0*Docs*$D/Docs", false},
        {";1:0:0:0*Docs*$D/Docs", false},
        {"*1:0:0:0*Docs*$D/Docs", false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(read({c.line}), c.accepted);
        if (!c.accepted) {
            // Accepted rows were read into the same table before, so a count of 0 shows that a
            // file without a usable row still empties it.
            EXPECT_EQ(table.count(), 0u);
            continue;
        }
        // Stops the test on a wrong count, since the lines below index the first element of each
        // list.
        ASSERT_EQ(table.count(), 1u);
        EXPECT_EQ(table.names[0], c.name);
        EXPECT_EQ(table.paths[0], dir.path().string() + c.path);
        EXPECT_EQ(table.levels[0], c.level);
        EXPECT_EQ(table.extras[0], c.extra);
    }
    // Name and folder lengths.
    EXPECT_TRUE(read({"1:0:0:0*" + longName + "*$D/Docs"}));
    // The limit lies between the two names: 131 characters are accepted and 132 refused, with a
    // folder that is valid in both.
    EXPECT_FALSE(read({"1:0:0:0*" + tooLongName + "*$D/Docs"}));
    EXPECT_FALSE(read({"1:0:0:0*Docs*" + longPath}));
}

TEST_F(ShareFile, DuplicateNamesGetASuffix) {
    // Row two finds one share stored and becomes "Docs__1_...". Row three differs in case and
    // keeps its name. Row four finds three stored and becomes "Docs__3_...".
    ASSERT_TRUE(read({"1:0:0:0*Docs*$D/Docs", "1:0:0:0*Docs*$D/Media", "1:0:0:0*docs*$D/Docs",
                      "1:0:0:0*Docs*$D/Docs"}));
    ASSERT_EQ(table.count(), 4u);
    EXPECT_EQ(table.names[0], "Docs");
    EXPECT_EQ(table.names[2], "docs") << "names compare with case";
    // "__<shares stored so far>_<counter in hex>"; the counter starts from the clock
    // (1 to 1000) and grows by one per renaming.
    ASSERT_TRUE(table.names[1].starts_with("Docs__1_"));
    ASSERT_TRUE(table.names[3].starts_with("Docs__3_"));
    // Both prefixes are 8 characters long, so the rest is the hexadecimal counter. Only rows two
    // and four are renamed, hence a difference of exactly one: 1f is followed by 20.
    const unsigned first = std::stoul(table.names[1].substr(8), nullptr, 16);
    const unsigned second = std::stoul(table.names[3].substr(8), nullptr, 16);
    EXPECT_GE(first, 1u);
    EXPECT_LE(first, 1000u);
    EXPECT_EQ(second, first + 1);
}

TEST_F(ShareFile, AtMost256Shares) {
    std::vector<std::string> lines;
    // All 300 rows are valid and have different names, so only the limit can drop any. The last
    // name, s255, shows that the first 256 are kept and the load still succeeds.
    for (int i = 0; i < 300; ++i) lines.push_back("0:0:0:0*s" + std::to_string(i) + "*$D/Docs");
    ASSERT_TRUE(read(lines));
    EXPECT_EQ(table.count(), 256u);
    EXPECT_EQ(table.names.back(), "s255");
}

TEST_F(ShareFile, EmptyOrMissingFile) {
    // A share put in by hand shows which failures touch the table: a file that can't be read
    // leaves it alone, while one that is read but holds no share clears it.
    table.addShare("kept", "/kept", 0, 0);
    EXPECT_FALSE(ZR_FtpResource::loadShareFile(table, dir.file("missing.txt").c_str()));
    EXPECT_EQ(table.count(), 1u) << "a missing file leaves the table as it was";
    EXPECT_FALSE(ZR_FtpResource::loadShareFile(table, nullptr));
    EXPECT_FALSE(ZR_FtpResource::loadShareFile(table, dir.path().c_str()))
        << "a folder is no share file";
    EXPECT_EQ(table.count(), 1u);
    EXPECT_FALSE(read({"", ";", ""}));
    EXPECT_EQ(table.count(), 0u);
}

TEST_F(ShareFile, SaveWritesTheFormatAndReadsBack) {
    const std::string docs = (dir.path() / "Docs").string(),
                      music = (dir.path() / "Media/Music").string();
    // Level -1 is the lowest that reading keeps, so it must come back unchanged. The nameless
    // share in the middle must vanish from all four lists together, or the values of the third
    // share would move to another name.
    table.addShare("Docs", docs, -1, 9);
    table.addShare("", music, 0, 0);  // no name: not written
    table.addShare("Musique été", music, 3, 0);
    const std::string path = dir.file("myshare.txt");
    ASSERT_TRUE(table.saveShareFile(path.c_str()));
    EXPECT_EQ(readBytes(path), crlf({";;Norvo resource file", "", "-1:0:0:9*Docs*" + docs,
                                     "3:0:0:0*Musique été*" + music, ""}));
    EXPECT_EQ(modeOf(path), 0644u);

    // A fresh table, so what is compared below can only come from the file.
    ZR_FtpResource back;
    ASSERT_TRUE(back.load(path.c_str()));
    EXPECT_EQ(back.names, (std::vector<std::string>{"Docs", "Musique été"}));
    EXPECT_EQ(back.paths, (std::vector<std::string>{docs, music}));
    EXPECT_EQ(back.levels, (std::vector<int32_t>{-1, 3}));
    EXPECT_EQ(back.extras, (std::vector<int32_t>{9, 0}));
}

TEST_F(ShareFile, SaveRefusesWhatWouldChangeTheShares) {
    const std::string path = dir.file("myshare.txt");
    const std::string old = crlf({";;Norvo resource file", "", "0:0:0:0*Docs*/srv", ""});
    writeBytes(path, old);
    for (auto [name, folder] : std::vector<std::pair<std::string, std::string>>{
             {"a\r\n9:0:0:0*root*", "/"}, {"Docs", "/srv\n0:0:0:0*x*/etc"}, {"a*b", "/srv"}}) {
        ZR_FtpResource t;
        t.addShare(name, folder, 0, 0);
        EXPECT_FALSE(t.saveShareFile(path.c_str())) << name;
        EXPECT_EQ(readBytes(path), old);
    }
    EXPECT_FALSE(table.saveShareFile(nullptr));

    // A full disk must not cost the old file either. A row here takes at least 43 bytes, so 256 of
    // them need over 11000, far more than the 4k file system holds.
    TinyFs tiny(dir.path() / "tiny", "4k");
    if (!tiny.mounted()) GTEST_SKIP() << "tmpfs could not be mounted";
    const std::string small = (tiny.path() / "myshare.txt").string();
    writeBytes(small, old);
    ZR_FtpResource big;
    for (int i = 0; i < 256; ++i)
        big.addShare("share" + std::to_string(i), "/srv/some/long/folder/name", 0, 0);
    EXPECT_FALSE(big.saveShareFile(small.c_str()));
    EXPECT_EQ(readBytes(small), old);
}

TEST(ShareLookup, FindSharePath) {
    ZR_FtpResource t;
    t.addShare("Docs", "/srv/docs", 3, 0);
    // Level 0 would admit the caller of level 2 below, so that refusal proves that the first share
    // of a name decides alone.
    t.addShare("Docs", "/srv/other", 0, 0);
    // Starts with a value so that the check below sees a failed lookup clear it.
    std::string out = "stale";
    EXPECT_FALSE(t.findSharePath("docs", 9, out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(t.findSharePath("Docs", 2, out))
        << "a level below the share's; no later share is tried";
    EXPECT_TRUE(t.findSharePath("Docs", 3, out));
    EXPECT_EQ(out, "/srv/docs");
    EXPECT_FALSE(t.findSharePath("", 9, out));
    EXPECT_FALSE(t.findSharePath(nullptr, 9, out));
}

// UTF-8 path and folder operations: result codes, links never followed by listings and
// tree deletes, times, texts, the file-name check and the block read of the transfer checks.
#include "foundations/utf8path.h"

#include "foundations/multistring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using norvo_test::TempFolder;

// Runs the path, listing, time and block-read functions against real files and compares their
// results with tables of expected codes. Tests that touch the disk use this fixture: gtest builds
// a new one for each test, so each starts with an empty dir_ and leaves nothing for the next. p()
// turns a relative name into a full path inside that folder, and write() creates a file there.
// Expected values come from std::filesystem or from utf8Stat, which the first test checks against
// fixed values. The text and name functions need no folder and use plain TEST.
class PathTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. Without it an empty folder path would
    // turn p("x") into "/x", and the tests would work in the root directory.
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    std::string p(const std::string& rel) const { return dir_ / rel; }
    void write(const std::string& rel, const std::string& text) {
        norvo_test::writeBytes(p(rel), text);
    }
    TempFolder dir_{"norvo-path"};
};

TEST_F(PathTest, KindsAndCodesOfEveryQuery) {
    write("file", "12345");
    fs::create_directory(p("dir"));
    fs::create_symlink(p("dir"), p("link-to-dir"));
    fs::create_symlink(p("file"), p("link-to-file"));
    fs::create_symlink(p("none"), p("dangling"));
    // These two sit on either side of the limit: tooLong has one unit too many and gives
    // kPathNotConvertible, while longest has exactly kMaxPathUnits with its slash and is
    // converted, then found missing.
    const std::string tooLong(kMaxPathUnits + 1, 'a');
    const std::string longest = "/" + std::string(kMaxPathUnits - 1, 'a');
    std::string wide;  // 8192 bytes but 4096 UTF-16 units: still convertible
    while (wide.size() < kMaxPathUnits + 1) wide += "\xc3\xa9";

    struct Case {
        std::string path;
        int32_t pathType;
        bool stat;
        int statKind;
        bool statFile;
        bool isDir;
        bool dirExists;
    } cases[] = {
        {"", kPathMissing, false, kStatKindOther, false, false, false},
        {p("dir"), kPathFolder, true, kStatKindFolder, false, true, true},
        {p("dir") + "/", kPathFolder, true, kStatKindFolder, false, true, true},
        {p("file"), kPathFile, true, kStatKindFile, true, false, false},
        {p("file") + "/", kPathMissing, false, kStatKindOther, false, false, false},
        {p("none"), kPathMissing, false, kStatKindOther, false, false, false},
        {p("link-to-dir"), kPathFolder, true, kStatKindFolder, false, true, true},
        {p("link-to-file"), kPathFile, true, kStatKindFile, true, false, false},
        {p("dangling"), kPathMissing, false, kStatKindOther, false, false, false},
        {"/dev/null", kPathMissing, true, kStatKindOther, false, false, false},
        {"/", kPathFolder, true, kStatKindFolder, false, true, true},
        {longest, kPathMissing, false, kStatKindOther, false, false, false},
        {tooLong, kPathNotConvertible, false, kStatKindOther, false, false, false},
        {wide, kPathMissing, false, kStatKindOther, false, false, false},
    };
    // Each path goes through all the queries, so the table also records where they differ:
    // /dev/null can be examined by utf8Stat, yet utf8PathType calls it missing because it is
    // neither file nor folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.size() > 80 ? "long path of " + std::to_string(c.path.size()) : c.path);
        EXPECT_EQ(utf8PathType(c.path.c_str()), c.pathType);
        // The start values are ones no case expects. The kind is compared even when the call
        // fails, so utf8Stat has to store kStatKindOther before it returns false.
        int64_t size = -7, mtime = -7;
        int kind = 99;
        EXPECT_EQ(utf8Stat(c.path.c_str(), &size, &kind, &mtime), c.stat);
        EXPECT_EQ(kind, c.statKind);
        // Unlike the kind above, these outputs must stay as they were when the path is not a
        // regular file, so the -7 has to survive.
        int64_t fsize = -7, ctime = -7, fmtime = -7;
        EXPECT_EQ(utf8StatFile(c.path.c_str(), &fsize, &ctime, &fmtime), c.statFile);
        if (c.statFile) {
            // The file holds "12345". The link to it reports 5 as well, because the query
            // describes the target and not the link.
            EXPECT_EQ(fsize, 5);
            EXPECT_GT(fmtime, 0);
            EXPECT_GT(ctime, 0);
        } else {
            EXPECT_EQ(fsize, -7) << "outputs filled for something that is not a file";
        }
        EXPECT_EQ(utf8IsDirectory(c.path.c_str()), c.isDir);
        EXPECT_EQ(utf8DirExists(c.path.c_str()), c.dirExists);
    }
    EXPECT_EQ(utf8PathType(nullptr), kPathMissing);
    EXPECT_FALSE(utf8Stat(nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(utf8DirExists(nullptr));
    // Every out may be null.
    EXPECT_TRUE(utf8Stat(p("file").c_str(), nullptr, nullptr, nullptr));
    EXPECT_TRUE(utf8CanRead(p("file").c_str()));
    EXPECT_FALSE(utf8CanRead(p("none").c_str()));
}

TEST_F(PathTest, MakeRemoveAndOpen) {
    EXPECT_TRUE(utf8MakeDir("/"));  // the root counts as made
    EXPECT_TRUE(utf8MakeDir(p("a").c_str()));
    EXPECT_TRUE(fs::is_directory(p("a")));
    EXPECT_FALSE(utf8MakeDir(p("a").c_str())) << "existing folder reported as made";
    EXPECT_FALSE(utf8MakeDir(p("x/y").c_str())) << "only one level is made";
    EXPECT_FALSE(fs::exists(p("x")));
    EXPECT_FALSE(utf8MakeDir(""));
    EXPECT_FALSE(utf8MakeDir(nullptr));

    // The link and its target are removed in that order, so the target's survival can be checked
    // while it still should exist.
    write("f", "data");
    fs::create_symlink(p("f"), p("lnk"));
    EXPECT_FALSE(utf8RemoveFile(p("a").c_str())) << "a folder must not be removed as a file";
    EXPECT_TRUE(fs::is_directory(p("a")));
    EXPECT_TRUE(utf8RemoveFile(p("lnk").c_str()));
    EXPECT_TRUE(fs::exists(p("f"))) << "removing a link removed its target";
    EXPECT_TRUE(utf8RemoveFile(p("f").c_str()));
    EXPECT_FALSE(fs::exists(p("f")));
    EXPECT_FALSE(utf8RemoveFile(p("f").c_str()));

    write("g", "hello");
    std::FILE* f = utf8Fopen(p("g").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The zero fill ends the string: fread stores 5 bytes of "hello" and the remaining 3 stay 0,
    // which EXPECT_STREQ relies on.
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u);
    std::fclose(f);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(utf8Fopen(p("g").c_str(), nullptr), nullptr);
    EXPECT_EQ(utf8Fopen(p("g").c_str(), "rbbbbbbbbbbbbbbbb"), nullptr) << "mode of 17 characters";
    EXPECT_EQ(utf8Fopen(p("missing").c_str(), "rb"), nullptr);
}

TEST_F(PathTest, DeleteTreeRemovesLinksButNotWhatTheyPointTo) {
    // This folder lies outside the tree being deleted and is reachable from it through two links,
    // one to the folder and one to the file. A delete that followed either would lose keep.txt.
    TempFolder outside("norvo-outside");
    ASSERT_TRUE(outside.ok());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // delete runs.
    std::ofstream(outside / "keep.txt") << "keep";
    fs::create_directories(p("tree/sub/deeper"));
    write("tree/sub/deeper/f", "x");
    write("tree/.hidden", "y");
    fs::create_symlink(outside.path(), p("tree/sub/to-outside"));
    fs::create_symlink(outside / "keep.txt", p("tree/file-link"));

    EXPECT_TRUE(utf8DeleteTree(p("tree").c_str()));
    EXPECT_FALSE(fs::exists(p("tree")));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    // A plain file is accepted as a tree of one entry; the second call on the same path then fails
    // because nothing is there.
    write("single", "z");
    EXPECT_TRUE(utf8DeleteTree(p("single").c_str()));
    EXPECT_FALSE(fs::exists(p("single")));
    EXPECT_FALSE(utf8DeleteTree(p("single").c_str())) << "missing path reported as deleted";
    // These are real calls: if the refusal of the slash-only paths were lost, the delete would
    // start at the root of the machine running the test.
    for (const char* refused : {"", "/", "//", "///", "a"})
        EXPECT_FALSE(utf8DeleteTree(refused)) << refused;
    EXPECT_FALSE(utf8DeleteTree(nullptr));
}

TEST_F(PathTest, SetFileTimes) {
    // A time of 0 means "leave as it is". With both 0 the call succeeds before the file matters,
    // so even a missing one passes, but a null path is still refused.
    EXPECT_TRUE(utf8SetFileTimes(p("missing").c_str(), 0, 0)) << "both times 0 touch nothing";
    EXPECT_FALSE(utf8SetFileTimes(nullptr, 0, 0));
    EXPECT_FALSE(utf8SetFileTimes(p("missing").c_str(), 0, 1600000000));

    write("f", "x");
    ASSERT_TRUE(utf8SetFileTimes(p("f").c_str(), 0, 1600000000));
    int64_t mtime = 0;
    // Reading the time back through utf8Stat ties the two functions to the same unit, whole
    // seconds since 1970.
    ASSERT_TRUE(utf8Stat(p("f").c_str(), nullptr, nullptr, &mtime));
    EXPECT_EQ(mtime, 1600000000);

    // A creation time alone cannot be set here: success, modification time untouched.
    EXPECT_TRUE(utf8SetFileTimes(p("f").c_str(), 1500000000, 0));
    ASSERT_TRUE(utf8Stat(p("f").c_str(), nullptr, nullptr, &mtime));
    EXPECT_EQ(mtime, 1600000000);

    fs::create_directory(p("d"));
    EXPECT_FALSE(utf8SetFileTimes(p("d").c_str(), 0, 1600000000)) << "a folder is not a file";
}

TEST_F(PathTest, ListFolderSkipsHiddenOnlyWhenAskedAndNeverFollowsLinks) {
    write("a.txt", "1");
    write("bb.bin", "22");
    write(".hidden", "333");
    fs::create_directory(p("sub"));
    fs::create_directory(p(".hdir"));
    // Neither link appears in the expected lists below: a listing leaves links out altogether
    // instead of reporting them as the folder or file they point to.
    fs::create_symlink(p("sub"), p("link-dir"));
    fs::create_symlink(p("a.txt"), p("link-file"));
    write("bad\xff-name", "4444");  // not UTF-8: cannot be named to a peer
    // Moving one file two days back gives it a time of its own. With all files written in the same
    // second, times attached to the wrong names would go unnoticed.
    fs::last_write_time(p("bb.bin"), fs::file_time_type::clock::now() - std::chrono::hours(48));

    // The expected names are in byte order, where '.' comes before letters, because they are
    // compared with sorted results.
    struct Want {
        bool skipHidden;
        std::vector<std::string> folders;
        std::vector<std::string> files;
    } wants[] = {
        {false, {".hdir", "sub"}, {".hidden", "a.txt", "bb.bin"}},
        {true, {"sub"}, {"a.txt", "bb.bin"}},
    };
    for (const Want& w : wants) {
        std::vector<std::string> folders, files;
        std::vector<int64_t> sizes, times;
        ASSERT_TRUE(listFolder(dir_.path().c_str(), folders, files, sizes, times, w.skipHidden));
        // The lengths are asserted first because the loop below uses one index for all three
        // lists.
        ASSERT_EQ(files.size(), sizes.size());
        ASSERT_EQ(files.size(), times.size());
        // Sizes and times travel with their names; the file's size equals its name's tag.
        for (size_t i = 0; i < files.size(); ++i) {
            int64_t size = 0, mtime = 0;
            ASSERT_TRUE(utf8Stat(p(files[i]).c_str(), &size, nullptr, &mtime));
            EXPECT_EQ(sizes[i], size) << files[i];
            EXPECT_EQ(times[i], mtime) << files[i];
        }
        // Sorting has to wait until sizes and times are checked: it reorders the names alone and
        // breaks their pairing by index.
        std::sort(folders.begin(), folders.end());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(folders, w.folders);
        EXPECT_EQ(files, w.files);
    }

    // An empty folder is a success with empty lists, which sets it apart from a missing path or a
    // plain file, where the call itself returns false.
    std::vector<std::string> folders, files;
    std::vector<int64_t> sizes, times;
    fs::create_directory(p("empty"));
    EXPECT_TRUE(listFolder(p("empty").c_str(), folders, files, sizes, times, false));
    EXPECT_TRUE(folders.empty() && files.empty());
    EXPECT_FALSE(listFolder(p("missing").c_str(), folders, files, sizes, times, false));
    EXPECT_FALSE(listFolder(p("a.txt").c_str(), folders, files, sizes, times, false));
}

// The string-list form of the walk: values travel with the names the lists accepted.
TEST_F(PathTest, ListFolderMultiFillsBothListsInStep) {
    // The sizes are chosen to identify the files: 1 byte for "one" and 3 for "three". The hidden
    // file has 2, so a size recorded for it despite being skipped would shift the list and show
    // up.
    write("one", "1");
    write("three", "333");
    write(".dot", "22");
    fs::create_directory(p("d1"));
    fs::create_directory(p("d2"));
    fs::create_symlink(p("d1"), p("dl"));

    ZR_MultiString folders(nullptr), files(nullptr);
    std::vector<int64_t> sizes, times, folderTimes;
    ASSERT_TRUE(
        listFolderMulti(dir_.path().c_str(), folders, files, sizes, times, folderTimes, true));
    std::vector<std::string> folderList, fileList;
    // next() hands out one name per call, and the loop ends at an empty text or one starting with
    // '?'. A test file whose name begins with '?' would therefore cut the list short.
    for (const char* s = folders.next(); *s && *s != '?'; s = folders.next())
        folderList.push_back(s);
    for (const char* s = files.next(); *s && *s != '?'; s = files.next()) fileList.push_back(s);
    ASSERT_EQ(fileList.size(), sizes.size());
    ASSERT_EQ(fileList.size(), times.size());
    ASSERT_EQ(folderList.size(), folderTimes.size());
    for (size_t i = 0; i < fileList.size(); ++i)
        EXPECT_EQ(sizes[i], static_cast<int64_t>(fileList[i] == "one" ? 1 : 3)) << fileList[i];
    // Folder times are checked by index against the folder on disk, before the sort below
    // separates names from times.
    for (size_t i = 0; i < folderList.size(); ++i) {
        int64_t mtime = 0;
        ASSERT_TRUE(utf8Stat(p(folderList[i]).c_str(), nullptr, nullptr, &mtime));
        EXPECT_EQ(folderTimes[i], mtime);
    }
    std::sort(folderList.begin(), folderList.end());
    std::sort(fileList.begin(), fileList.end());
    EXPECT_EQ(folderList, (std::vector<std::string>{"d1", "d2"}));
    EXPECT_EQ(fileList, (std::vector<std::string>{"one", "three"}));
    EXPECT_FALSE(
        listFolderMulti(p("missing").c_str(), folders, files, sizes, times, folderTimes, false));
}

TEST(TimeText, LocalTimeWithoutPaddingAndTheFallbacks) {
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 stand for January 2024.
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    // A negative value lets the C library work out whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    int64_t t = 0;
    // The time is built from local fields and later printed as local time, so the expected texts
    // hold in whatever time zone the test runs.
    ASSERT_TRUE(platform::makeLocalTime(tm, t));

    char buf[kTimeTextSize];
    // The result is the text length without the terminator: "2024-1-2 3:4:5" has 14 characters
    // because single digits are not padded.
    EXPECT_EQ(timeToText(t, buf, sizeof buf), 14);
    EXPECT_STREQ(buf, "2024-1-2 3:4:5");
    for (int64_t none : {int64_t{0}, int64_t{-1}}) {
        EXPECT_EQ(timeToText(none, buf, sizeof buf), 2);
        EXPECT_STREQ(buf, "--");
    }
    // The text needs 15 bytes with its terminator and only 8 are available. The buffer starts full
    // of x's, so the empty string shows that the failing call cleared it.
    char small[8] = "xxxxxxx";
    EXPECT_EQ(timeToText(t, small, sizeof small), -1) << "a cut text must not pass as a time";
    EXPECT_STREQ(small, "");
    // A null buffer is an error, -1, whereas a size of 0 returns 0.
    EXPECT_EQ(timeToText(t, nullptr, 48), -1);
    EXPECT_EQ(timeToText(t, buf, 0), 0);

    char clock[kClockTextSize];
    // This form pads its fields, so a valid time has a fixed length: 8 for the clock, 1 space and
    // 10 for the date make 19.
    EXPECT_EQ(timeToClockText(t, clock), 19);
    EXPECT_STREQ(clock, "03:04:05 2024-01-02");
    // Here a time that is not valid gives a phrase, not the "--" of timeToText.
    timeToClockText(-1, clock);
    EXPECT_STREQ(clock, "Out of time");
}

// Replacement goes on over its own output: "a////b" becomes "a//b" and then "a/b", where a single
// pass would stop at "a//b". This ends only if the new text does not contain the searched one, so
// "a" to "aa" must be refused.
TEST(ReplaceAll, RepeatsUntilNoneIsLeft) {
    struct Case {
        const char* in;
        const char* what;
        const char* with;
        const char* out;
    } cases[] = {
        {"a////b", "//", "/", "a/b"},
        {"//x//y///", "//", "/", "/x/y/"},
        {"xaaaay", "aa", "a", "xay"},
        {"abcabc", "b", "", "acac"},
        {"none here", "//", "/", "none here"},
        {"abc", "", "x", "abc"},    // empty search: nothing to do
        {"aaa", "a", "aa", "aaa"},  // would grow for ever: left alone
        {"", "a", "b", ""},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        replaceAll(s, c.what, c.with);
        EXPECT_EQ(s, c.out) << c.in << " / " << c.what;
    }
}

// Only the exact names "." and ".." are refused among dot names, so "..." and ".hidden" pass. A
// forbidden character counts wherever it stands, and bytes above ASCII are allowed.
TEST(IsValidFileName, CharacterRulesAndDotNames) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"a.txt", true},
        {"...", true},
        {".hidden", true},
        {"x y", true},
        {"\xc3\xa9t\xc3\xa9", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a:b", false},
        {"a|b", false},
        {"a/b", false},
        {"a\\b", false},
        {"a*", false},
        {"a?", false},
        {"<a", false},
        {"a>", false},
        {"\"a\"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isValidFileName(c.name), c.ok) << c.name;
    EXPECT_FALSE(isValidFileName(nullptr));
}

TEST_F(PathTest, ReadFileBlockAtCodes) {
    // Sparse files: sizes matter, not the disk.
    const int64_t bigSize = kFileBlockMinFileSize + 1000;
    {
        std::ofstream small(p("small"), std::ios::binary);
        // Seeking to kFileBlockMinFileSize - 2 and writing one byte makes the file one byte
        // shorter than the minimum, the largest size that must still be refused.
        small.seekp(kFileBlockMinFileSize - 2);
        small.put('s');
        std::ofstream big(p("big"), std::ios::binary);
        // The 600 bytes count up from 0 and wrap after 255, so a byte's value tells its distance
        // from kFileBlockMinOffset. They cover the 512-byte read at the end of the test, which
        // starts one byte further on.
        big.seekp(kFileBlockMinOffset);
        for (int i = 0; i < 600; ++i) big.put(static_cast<char>(i));
        // One byte at bigSize - 1 fixes the length of the file at bigSize.
        big.seekp(bigSize - 1);
        big.put('e');
    }
    // The inner block has closed both streams by now, so buffered bytes are written and the size
    // is final.
    ASSERT_EQ(fs::file_size(p("small")), static_cast<uintmax_t>(kFileBlockMinFileSize - 1));

    uint8_t buf[kFileBlockSize];
    int64_t size = 0;
    // The table keeps raw pointers from c_str(), so the strings need names that outlive it; a
    // temporary from p() would leave them dangling.
    const std::string big = p("big"), small = p("small");
    struct Case {
        const char* what;
        const char* path;
        int64_t offset;
        int result;
    } cases[] = {
        {"offset below the minimum", big.c_str(), kFileBlockMinOffset - 1, kFileBlockBadArgs},
        {"null path", nullptr, kFileBlockMinOffset, kFileBlockBadArgs},
        {"missing file", "/nonexistent/norvo-file", kFileBlockMinOffset, kFileBlockOpenFailed},
        {"file of 2097152 bytes", small.c_str(), kFileBlockMinOffset, kFileBlockTooSmall},
        {"offset at the end", big.c_str(), bigSize, kFileBlockBeyondEnd},
        {"offset past the end", big.c_str(), bigSize + 5, kFileBlockBeyondEnd},
        {"a whole block", big.c_str(), kFileBlockMinOffset, static_cast<int>(kFileBlockSize)},
        {"the last 10 bytes", big.c_str(), bigSize - 10, 10},
    };
    // One return value carries both outcomes: the number of bytes read, or one of the codes. A
    // read near the end is shortened, so 10 remaining bytes give 10 and not an error.
    for (const Case& c : cases)
        EXPECT_EQ(readFileBlockAt(c.path, buf, c.offset, &size), c.result) << c.what;
    EXPECT_EQ(readFileBlockAt(big.c_str(), nullptr, kFileBlockMinOffset, &size), kFileBlockBadArgs);

    // Starting one byte past the minimum offset proves that the offset is used as given and not
    // rounded to a block.
    ASSERT_EQ(readFileBlockAt(big.c_str(), buf, kFileBlockMinOffset + 1, &size), 512);
    // The size output is the length of the whole file, not the 512 bytes just read.
    EXPECT_EQ(size, bigSize);
    // With the start shifted by one, buf[0] is 1 and buf[255] is 256 cut to 8 bits, which is 0.
    for (int i = 0; i < 512; ++i) ASSERT_EQ(buf[i], static_cast<uint8_t>(i + 1)) << i;
}

}  // namespace

// File system calls: result codes, no-replace rename, times, listings and tree delete.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Every test gets a temporary folder of its own. The helpers take names relative to it, so no test
// depends on files that another one made.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(dir_.ok());
        root_ = dir_.path().string();
    }
    // Returns a temporary string: p("x").c_str() is valid only until the end of the full
    // expression, which is enough for a call argument but not for a pointer kept longer.
    std::string p(const std::string& rel) const { return dir_ / rel; }
    void write(const std::string& rel, const std::string& text) {
        norvo_test::writeBytes(p(rel), text);
    }
    std::string read(const std::string& rel) { return norvo_test::readBytes(p(rel)); }
    norvo_test::TempFolder dir_{"norvo-file"};
    std::string root_;
};

// Each failure keeps its own code so callers can tell "missing" from "exists" from
// "wrong kind".
TEST_F(FileTest, CallsReportDistinctCodes) {
    // The file "f" and the non-empty folder "d" must exist before the table is built, because the
    // calls run while its rows are initialised.
    write("f", "x");
    ASSERT_EQ(makeDir(p("d").c_str()), 0);
    write("d/inner", "y");
    FileHandle h;
    FileStat st;
    // Initialisers in braces are evaluated from left to right, so every call has finished before
    // the loop starts, and the loop only compares stored codes. The link row uses the comma
    // operator to create its link just before opening it.
    struct Case {
        const char* what;
        int got;
        int want;
    } cases[] = {
        {"open missing", openFile(p("none").c_str(), kOpenRead, h), ENOENT},
        {"exclusive create of existing",
         openFile(p("f").c_str(), kOpenWrite | kOpenCreate | kOpenExclusive, h), EEXIST},
        {"open below a file", openFile(p("f/x").c_str(), kOpenRead, h), ENOTDIR},
        {"open no-follow on link",
         (fs::create_symlink(p("f"), p("lnk")),
          openFile(p("lnk").c_str(), kOpenRead | kOpenNoFollow, h)),
         ELOOP},
        {"stat missing", statPath(p("none").c_str(), st), ENOENT},
        {"stat below a file", statPath(p("f/x").c_str(), st), ENOTDIR},
        {"access missing", accessPath(p("none").c_str(), kAccessExists), ENOENT},
        {"mkdir existing", makeDir(p("d").c_str()), EEXIST},
        {"mkdir missing parent", makeDir(p("a/b").c_str()), ENOENT},
        {"unlink a folder", unlinkFile(p("d").c_str()), EISDIR},
        {"unlink missing", unlinkFile(p("none").c_str()), ENOENT},
        {"rmdir not empty", removeDir(p("d").c_str()), ENOTEMPTY},
        {"rmdir a file", removeDir(p("f").c_str()), ENOTDIR},
        {"rename missing", renamePath(p("none").c_str(), p("g").c_str()), ENOENT},
        {"realpath missing",
         [&] {
             // The lambda gives the call an output variable that lives only for this row.
             std::string s;
             return realPath(p("none").c_str(), s);
         }(),
         ENOENT},
        {"list a file",
         [&] {
             std::vector<DirEntry> v;
             return listDir(p("f").c_str(), v);
         }(),
         ENOTDIR},
        {"list missing",
         [&] {
             std::vector<DirEntry> v;
             return listDir(p("none").c_str(), v);
         }(),
         ENOENT},
        {"delete tree missing", deleteTree(p("none").c_str()), ENOENT},
        {"null path", statPath(nullptr, st), EINVAL},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what << ": " << errorText(c.got);
    // All the opens in the table share this handle and all of them fail, so a failed open must
    // leave it without a descriptor.
    EXPECT_FALSE(h.valid());
    EXPECT_EQ(accessPath(p("f").c_str(), kAccessRead | kAccessWrite), 0);
    EXPECT_EQ(removeDir(p("d").c_str()), ENOTEMPTY);  // nothing was removed on the way
    EXPECT_EQ(read("d/inner"), "y");
}

TEST_F(FileTest, StatAndLstatTellKinds) {
    write("f", "12345");
    ASSERT_EQ(makeDir(p("d").c_str()), 0);
    fs::create_symlink(p("f"), p("lf"));
    FileStat st;
    ASSERT_EQ(statPath(p("f").c_str(), st), 0);
    EXPECT_TRUE(st.isRegular);
    EXPECT_EQ(st.size, 5);
    ASSERT_EQ(statPath(p("d").c_str(), st), 0);
    EXPECT_TRUE(st.isDir);
    EXPECT_FALSE(st.isRegular);
    // statPath follows the link and describes "f", so the link itself does not show. lstatPath
    // below stops at the link, which is then neither a regular file nor its target.
    ASSERT_EQ(statPath(p("lf").c_str(), st), 0);
    EXPECT_TRUE(st.isRegular);
    EXPECT_FALSE(st.isSymlink);
    ASSERT_EQ(lstatPath(p("lf").c_str(), st), 0);
    EXPECT_TRUE(st.isSymlink);
    EXPECT_FALSE(st.isRegular);
}

// mkdir -p: every missing parent is made, a folder already there is success, and a file in
// the way (at the end or in the middle) is reported, never replaced.
TEST_F(FileTest, MakePathMakesEveryMissingParent) {
    // Doubled and trailing slashes count as a single separator, so this makes a, a/b and a/b/c.
    EXPECT_EQ(makePath(p("a/b//c/").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(p("a/b/c")));
    EXPECT_EQ(makePath(p("a/b").c_str()), 0);
    write("f", "x");
    // makeDir answers EEXIST for anything already there. makePath has to look at what is there,
    // since a folder means success and a file means ENOTDIR.
    EXPECT_EQ(makePath(p("f").c_str()), ENOTDIR);
    EXPECT_EQ(makePath(p("f/under").c_str()), ENOTDIR);
    EXPECT_EQ(read("f"), "x");
    EXPECT_EQ(makePath(""), EINVAL);
}

TEST_F(FileTest, PrivateModeIsOwnerOnly) {
    FileHandle h;
    ASSERT_EQ(
        openFile(p("key").c_str(), kOpenWrite | kOpenCreate | kOpenExclusive, h, kModePrivate), 0);
    FileStat st;
    ASSERT_EQ(statHandle(h.fd(), st), 0);
    // The mask keeps only the permission bits; 0600 is read and write for the owner and nothing
    // for group or others.
    EXPECT_EQ(st.mode & 0777u, 0600u);
}

TEST_F(FileTest, FullBlockReadsAndWrites) {
    // The size is 3145735 bytes, not a multiple of any usual block size, so the last transfer is a
    // short one.
    std::string data(3 * 1024 * 1024 + 7, '\0');
    // The low byte of i * 131 repeats every 256 bytes, and i >> 9 shifts the pattern by one every
    // 512. Byte 0 is 0 but byte 512 is 1, so data that lands 512 bytes off fails the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
    FileHandle h;
    ASSERT_EQ(openFile(p("big").c_str(), kOpenReadWrite | kOpenCreate | kOpenTruncate, h), 0);
    ASSERT_EQ(writeFull(h.fd(), data.data(), data.size()), 0);
    // Overwrites bytes 10 and 11 at a given offset; the expected data is changed to match.
    ASSERT_EQ(pwriteFull(h.fd(), "ZZ", 2, 10), 0);
    data[10] = data[11] = 'Z';
    ASSERT_EQ(syncFile(h.fd()), 0);
    // writeFull left the file position at the end, so without this seek the full read below would
    // find nothing.
    EXPECT_EQ(seekFile(h.fd(), 0, 0), 0);

    std::string back(data.size() + 100, '\0');
    // At the end of the file a full read returns what there was.
    EXPECT_EQ(readFull(h.fd(), back.data(), back.size()), static_cast<int64_t>(data.size()));
    back.resize(data.size());
    EXPECT_TRUE(back == data);
    char tail[16];
    // Sixteen bytes are asked for from four before the end, so only 4 come back. Starting past the
    // end gives 0 and is not an error.
    EXPECT_EQ(preadFull(h.fd(), tail, sizeof tail, static_cast<int64_t>(data.size()) - 4), 4);
    EXPECT_EQ(std::memcmp(tail, data.data() + data.size() - 4, 4), 0);
    EXPECT_EQ(preadFull(h.fd(), tail, sizeof tail, static_cast<int64_t>(data.size()) + 5), 0);
    // Byte counts and errors share one return value, so an error comes back as a negated code,
    // unlike the calls that return the plain code.
    EXPECT_EQ(preadFull(h.fd(), tail, sizeof tail, -1), -EINVAL);
    ASSERT_EQ(truncateFile(h.fd(), 100), 0);
    FileStat st;
    ASSERT_EQ(statHandle(h.fd(), st), 0);
    EXPECT_EQ(st.size, 100);
    EXPECT_EQ(h.close(), 0);
    EXPECT_LT(readSome(h.fd(), tail, 1), 0);  // descriptor gone
}

TEST_F(FileTest, RenameNoReplaceRefusesAnExistingTarget) {
    write("a", "A");
    write("b", "B");
    ASSERT_EQ(makeDir(p("dir").c_str()), 0);
    EXPECT_EQ(renameNoReplace(p("a").c_str(), p("b").c_str()), EEXIST);
    // A folder at the target also counts as existing, even though the source is a file.
    EXPECT_EQ(renameNoReplace(p("a").c_str(), p("dir").c_str()), EEXIST);
    EXPECT_EQ(read("a"), "A");
    EXPECT_EQ(read("b"), "B");

    EXPECT_EQ(renameNoReplace(p("a").c_str(), p("c").c_str()), 0);
    EXPECT_FALSE(fs::exists(p("a")));
    EXPECT_EQ(read("c"), "A");
    EXPECT_EQ(renameNoReplace(p("dir").c_str(), p("dir2").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(p("dir2")));

    // The plain rename replaces.
    EXPECT_EQ(renamePath(p("c").c_str(), p("b").c_str()), 0);
    EXPECT_EQ(read("b"), "A");
}

TEST_F(FileTest, SetTimesIncludingBefore1970) {
    write("f", "x");
    // The rows cover a time about ten years before 1970, one second before it (-1, which must not
    // be taken for an error), and 4102444800, which does not fit in a signed 32-bit number. The
    // last row's access time is what the kKeepTime check after the loop expects, so it has to stay
    // last.
    struct {
        int64_t mtime;
        int64_t atime;
    } cases[] = {
        {1700000000, 1600000000}, {-86400 * 365 * 10, 5}, {0, -1}, {4102444800, 4102444800}};
    for (const auto& c : cases) {
        ASSERT_EQ(setFileTimes(p("f").c_str(), c.mtime, c.atime), 0);
        FileStat st;
        ASSERT_EQ(statPath(p("f").c_str(), st), 0);
        EXPECT_EQ(st.mtime, c.mtime);
        EXPECT_EQ(st.atime, c.atime);
    }
    // kKeepTime leaves the access time as it was.
    ASSERT_EQ(setFileTimes(p("f").c_str(), 1234567890), 0);
    FileStat st;
    ASSERT_EQ(statPath(p("f").c_str(), st), 0);
    EXPECT_EQ(st.mtime, 1234567890);
    EXPECT_EQ(st.atime, 4102444800);
    EXPECT_EQ(setFileTimes(p("none").c_str(), 1), ENOENT);
}

TEST_F(FileTest, StdioFileTimesSurviveTheCloseOfBufferedWrites) {
    std::FILE* f = openStdioFile(p("f").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Less than the stdio buffer: these bytes are still in memory when the time is set.
    ASSERT_EQ(std::fwrite("abc", 1, 3, f), 3u);
    // Bytes written at fclose would move the modification time to now. The time set here lasts
    // only if the buffered bytes reach the file first, which is why it is checked after the close.
    ASSERT_EQ(setStdioFileTimes(f, 1500000000), 0);
    ASSERT_EQ(std::fclose(f), 0);
    FileStat st;
    ASSERT_EQ(statPath(p("f").c_str(), st), 0);
    EXPECT_EQ(st.size, 3);
    EXPECT_EQ(st.mtime, 1500000000);
    EXPECT_EQ(setStdioFileTimes(nullptr, 1), EINVAL);
}

TEST_F(FileTest, ListingReportsLinksWithoutFollowing) {
    write("file", "12345");
    ASSERT_EQ(makeDir(p("sub").c_str()), 0);
    write(".hidden", "");
    fs::create_symlink(p("sub"), p("linkdir"));
    // The target does not exist, yet the entry must still be listed, as a link.
    fs::create_symlink(p("gone"), p("dangling"));
    std::vector<DirEntry> v;
    ASSERT_EQ(listDir(root_.c_str(), v, true), 0);
    // Folders are read in no fixed order, so the entries are sorted before being checked by index.
    // The dot sorts before letters, which puts ".hidden" first.
    std::sort(v.begin(), v.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    ASSERT_EQ(v.size(), 5u);  // "." and ".." left out
    EXPECT_EQ(v[0].name, ".hidden");
    EXPECT_EQ(v[1].name, "dangling");
    EXPECT_EQ(v[1].kind, EntryKind::kSymlink);
    EXPECT_EQ(v[2].name, "file");
    EXPECT_EQ(v[2].kind, EntryKind::kFile);
    EXPECT_EQ(v[2].size, 5);
    EXPECT_GT(v[2].mtime, 0);
    EXPECT_EQ(v[3].name, "linkdir");
    EXPECT_EQ(v[3].kind, EntryKind::kSymlink);
    EXPECT_EQ(v[4].name, "sub");
    EXPECT_EQ(v[4].kind, EntryKind::kDir);

    int seen = 0;
    // The callback returns true for the first entry (1 < 2) and false for the second, which ends
    // the walk. Stopping early is still success, hence 0.
    EXPECT_EQ(forEachDirEntry(root_.c_str(), false, [&](const DirEntry&) { return ++seen < 2; }),
              0);
    EXPECT_EQ(seen, 2);  // stopped when asked
}

// A link inside the tree is removed as a link; the folder and file it points to, outside
// the tree, stay whole.
TEST_F(FileTest, DeleteTreeNeverFollowsLinks) {
    ASSERT_EQ(makeDir(p("outside").c_str()), 0);
    write("outside/keep.txt", "keep");
    ASSERT_EQ(makeDir(p("tree").c_str()), 0);
    ASSERT_EQ(makeDir(p("tree/a").c_str()), 0);
    ASSERT_EQ(makeDir(p("tree/a/b").c_str()), 0);
    write("tree/a/b/f", "1");
    write("tree/top", "2");
    // The links sit at different depths and lead to a folder, to a file and to nothing, so each
    // kind has to be removed without being followed.
    fs::create_symlink(p("outside"), p("tree/a/to-outside"));
    fs::create_symlink(p("outside/keep.txt"), p("tree/a/b/to-file"));
    fs::create_symlink(p("nowhere"), p("tree/dangling"));

    EXPECT_EQ(deleteTree(p("tree").c_str()), 0);
    // symlink_status looks at the name itself. A plain exists follows links and would report a
    // leftover dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(p("tree"))));
    EXPECT_EQ(read("outside/keep.txt"), "keep");

    // A link given as the tree itself: only the link goes.
    fs::create_symlink(p("outside"), p("link-root"));
    EXPECT_EQ(deleteTree(p("link-root").c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(p("link-root"))));
    EXPECT_EQ(read("outside/keep.txt"), "keep");

    // A single file.
    EXPECT_EQ(deleteTree(p("outside/keep.txt").c_str()), 0);
    EXPECT_FALSE(fs::exists(p("outside/keep.txt")));
}

TEST_F(FileTest, RealPathAndDiskSpace) {
    ASSERT_EQ(makeDir(p("d").c_str()), 0);
    fs::create_symlink(p("d"), p("l"));
    std::string real, viaLink;
    ASSERT_EQ(realPath(p("d").c_str(), real), 0);
    // The ".." applies to the link's target, so the path goes from d up to the root folder,
    // through l again and back to d.
    ASSERT_EQ(realPath((p("l") + "/../l/.").c_str(), viaLink), 0);
    EXPECT_EQ(viaLink, real);
    EXPECT_EQ(real.front(), '/');

    DiskSpace ds;
    ASSERT_EQ(diskSpace(root_.c_str(), ds), 0);
    EXPECT_GT(ds.totalBytes, 0u);
    // File systems may hold back some free blocks for root, so the space available to ordinary
    // users can be smaller than the free space.
    EXPECT_LE(ds.availableBytes, ds.freeBytes);
    EXPECT_LE(ds.freeBytes, ds.totalBytes);
    EXPECT_EQ(diskSpace(p("none").c_str(), ds), ENOENT);
}

TEST_F(FileTest, StdioOpen) {
    std::FILE* f = openStdioFile(p("s").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("line\r\n", f);
    std::fclose(f);
    EXPECT_EQ(read("s"), "line\r\n");
    // Cleared first so that the ENOENT below can only come from this open, which reports failure
    // through a null result and errno instead of a returned code.
    errno = 0;
    EXPECT_EQ(openStdioFile(p("none/s").c_str(), "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace

// Access below a bounding folder: links that stay inside work, links and parents that lead
// outside are refused for every kind of call, and nothing outside is created or removed.
#include "platform/boundedfolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <functional>
#include <set>
#include <string>

#include "tests/support/temp_folder.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class BoundedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        root_ = dir_ / "share";
        out_ = dir_ / "outside";
        fs::create_directories(fs::path(root_) / "sub");
        fs::create_directories(out_);
        norvo_test::writeBytes(root_ + "/sub/in.txt", "inside");
        norvo_test::writeBytes(out_ + "/secret.txt", "secret");
        fs::create_symlink("sub/in.txt", root_ + "/rel-in");             // relative, inside
        fs::create_symlink(root_ + "/sub", root_ + "/abs-sub");          // absolute, inside
        fs::create_symlink("../share/sub/in.txt", root_ + "/climb-in");  // leaves and returns
        fs::create_symlink(out_ + "/secret.txt", root_ + "/abs-out");    // absolute, outside
        fs::create_symlink("../outside", root_ + "/rel-out");            // relative, outside
        fs::create_symlink(out_ + "/made.txt", root_ + "/dangling-out");
        ASSERT_EQ(folder_.open(root_.c_str()), 0);
    }
    std::string readVia(const std::string& rel, int* code = nullptr) {
        FileHandle h;
        int r = folder_.openFile(rel, kOpenRead, h);
        if (code) *code = r;
        if (r != 0) return "";
        char buf[64];
        int64_t n = readSome(h.fd(), buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

    norvo_test::TempFolder dir_{"norvo-bounded"};
    std::string root_, out_;
    BoundedFolder folder_;
};

TEST_F(BoundedFolderTest, LinksThatStayInsideAreFollowed) {
    for (const char* rel : {"sub/in.txt", "/sub/in.txt", "rel-in", "abs-sub/in.txt", "climb-in"}) {
        int code = -1;
        EXPECT_EQ(readVia(rel, &code), "inside") << rel << " code " << code;
    }
    FileStat st;
    EXPECT_EQ(folder_.stat("abs-sub", st), 0);
    EXPECT_TRUE(st.isDir);
    EXPECT_EQ(folder_.stat("", st), 0);
    EXPECT_TRUE(st.isDir);
    FileHandle d;
    ASSERT_EQ(folder_.openFolder("abs-sub", d), 0);
    std::set<std::string> names;
    EXPECT_EQ(forEachDirEntryIn(d.fd(), false,
                                [&](const DirEntry& e) { return names.insert(e.name), true; }),
              0);
    EXPECT_EQ(names, std::set<std::string>{"in.txt"});
}

TEST_F(BoundedFolderTest, EveryCallRefusesAWayOutside) {
    FileHandle h;
    FileStat st;
    struct Case {
        const char* what;
        int got;
    } cases[] = {
        {"read through an absolute link out", folder_.openFile("abs-out", kOpenRead, h)},
        {"read below a relative link out", folder_.openFile("rel-out/secret.txt", kOpenRead, h)},
        {"read with ..", folder_.openFile("../outside/secret.txt", kOpenRead, h)},
        {"read with .. inside the path",
         folder_.openFile("sub/../../outside/secret.txt", kOpenRead, h)},
        {"stat through a link out", folder_.stat("rel-out", st)},
        {"create below a link out",
         folder_.openFile("rel-out/new.txt", kOpenWrite | kOpenCreate, h)},
        {"write below a link out", folder_.openFile("rel-out/secret.txt", kOpenWrite, h)},
        {"open a folder out", folder_.openFolder("rel-out", h)},
        {"make a folder below a link out", folder_.makeDir("rel-out/d")},
        {"remove below a link out", folder_.removeFile("rel-out/secret.txt")},
        {"delete a tree below a link out", folder_.deleteTree("rel-out/secret.txt")},
        {"rename out of a link", folder_.renameNoReplace("rel-out/secret.txt", "sub/got.txt")},
        {"rename into a link out", folder_.renameNoReplace("sub/in.txt", "rel-out/in.txt")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, EXDEV) << c.what;
    EXPECT_EQ(norvo_test::readBytes(out_ + "/secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(out_ + "/new.txt"));
    EXPECT_FALSE(fs::exists(out_ + "/d"));
    EXPECT_FALSE(fs::exists(out_ + "/in.txt"));
    EXPECT_TRUE(fs::exists(root_ + "/sub/in.txt"));
}

TEST_F(BoundedFolderTest, ALinkInTheLastNameIsNeverCreatedThroughOrRemovedBeyond) {
    FileHandle h;
    // A file that may be created is not reached through a link, inside or out.
    EXPECT_EQ(folder_.openFile("dangling-out", kOpenWrite | kOpenCreate, h), ELOOP);
    EXPECT_EQ(folder_.openFile("rel-in", kOpenWrite | kOpenCreate | kOpenTruncate, h), ELOOP);
    EXPECT_FALSE(fs::exists(out_ + "/made.txt"));
    EXPECT_EQ(norvo_test::readBytes(root_ + "/sub/in.txt"), "inside");
    // Removing a link removes the link; a tree delete removes links inside it, not their targets.
    EXPECT_EQ(folder_.removeFile("abs-out"), 0);
    EXPECT_FALSE(fs::is_symlink(root_ + "/abs-out"));
    fs::create_directories(root_ + "/tree/deeper");
    fs::create_symlink(out_, root_ + "/tree/deeper/to-out");
    norvo_test::writeBytes(root_ + "/tree/deeper/f", "f");
    EXPECT_EQ(folder_.deleteTree("tree"), 0);
    EXPECT_FALSE(fs::exists(root_ + "/tree"));
    EXPECT_EQ(folder_.deleteTree("rel-out"), 0) << "the link itself goes";
    EXPECT_EQ(norvo_test::readBytes(out_ + "/secret.txt"), "secret");
    EXPECT_EQ(folder_.deleteTree(""), EINVAL) << "the bounding folder itself stays";
    EXPECT_EQ(folder_.deleteTree("sub/.."), EINVAL);
}

TEST_F(BoundedFolderTest, CreatesRenamesAndTimesActInside) {
    FileHandle h;
    ASSERT_EQ(folder_.openFile("abs-sub/new.txt", kOpenWrite | kOpenCreate | kOpenExclusive, h), 0);
    ASSERT_EQ(writeFull(h.fd(), "new", 3), 0);
    h.reset();
    EXPECT_EQ(norvo_test::readBytes(root_ + "/sub/new.txt"), "new");
    EXPECT_EQ(folder_.makeDir("abs-sub/made", 1000000000), 0);
    FileStat st;
    ASSERT_EQ(folder_.stat("sub/made", st), 0);
    EXPECT_TRUE(st.isDir);
    EXPECT_EQ(st.mtime, 1000000000);
    EXPECT_EQ(folder_.makeDir("sub/made"), EEXIST);
    EXPECT_EQ(folder_.renameNoReplace("sub/new.txt", "sub/in.txt"), EEXIST);
    EXPECT_EQ(folder_.renameNoReplace("sub/new.txt", "moved.txt"), 0);
    EXPECT_EQ(norvo_test::readBytes(root_ + "/moved.txt"), "new");
    // Times of a file reached through an inside link land on the file.
    ASSERT_EQ(folder_.openFile("rel-in", kOpenPathOnly, h), 0);
    EXPECT_EQ(setHandleTimes(h.fd(), 1200000000), 0);
    ASSERT_EQ(statPath((root_ + "/sub/in.txt").c_str(), st), 0);
    EXPECT_EQ(st.mtime, 1200000000);
    FileHandle w;
    ASSERT_EQ(reopenFile(h.fd(), kOpenWrite | kOpenAppend, w), 0);
    EXPECT_EQ(writeFull(w.fd(), "+", 1), 0);
    EXPECT_EQ(norvo_test::readBytes(root_ + "/sub/in.txt"), "inside+");
}

TEST_F(BoundedFolderTest, OneWriterAtATimeAndARefusedOpenTruncatesNothing) {
    const unsigned write = kOpenWrite | kOpenCreate | kOpenTruncate | kOpenOneWriter;
    FileHandle first, second;
    ASSERT_EQ(folder_.openFile("sub/w.bin", write, first), 0);
    ASSERT_EQ(writeFull(first.fd(), "first", 5), 0);
    EXPECT_EQ(folder_.openFile("sub/w.bin", write, second), EBUSY);
    EXPECT_EQ(openFile((root_ + "/sub/w.bin").c_str(), write, second), EBUSY) << "a path open too";
    EXPECT_EQ(norvo_test::readBytes(root_ + "/sub/w.bin"), "first")
        << "the refused open truncated it";
    // Readers are not writers.
    EXPECT_EQ(readVia("sub/w.bin"), "first");
    first.reset();
    ASSERT_EQ(folder_.openFile("sub/w.bin", write, second), 0);
    EXPECT_EQ(norvo_test::readBytes(root_ + "/sub/w.bin"), "");
    // A writer whose writing has ended holds no claim while its file is still open.
    ASSERT_EQ(writeFull(second.fd(), "second", 6), 0);
    EXPECT_EQ(second.endWriting(), 0);
    EXPECT_TRUE(second.valid());
    ASSERT_EQ(folder_.openFile("sub/w.bin", write, first), 0);
    EXPECT_EQ(norvo_test::readBytes(root_ + "/sub/w.bin"), "");
}

// A folder found once is opened again only by its real path with no link in it, and only
// while that path still leads to the very folder found: a link put in place of it, or of a
// folder above it, or another folder made at its path, is refused.
TEST_F(BoundedFolderTest, AnIdentifiedFolderOpensOnlyWhileItsPathLeadsToIt) {
    fs::create_symlink(root_, dir_ / "via-link");
    FolderIdentity id;
    ASSERT_EQ(identifyFolder((dir_ / "via-link").c_str(), id), 0);
    EXPECT_EQ(id.path, fs::canonical(root_).string()) << "the link of the configuration resolved";
    BoundedFolder f;
    ASSERT_EQ(f.openIdentified(id), 0);
    EXPECT_TRUE(f.isAt(root_.c_str()));
    fs::remove(dir_ / "via-link");  // the configuration's link gone: the folder still opens
    EXPECT_EQ(f.openIdentified(id), 0);

    FolderIdentity inner;
    ASSERT_EQ(identifyFolder((root_ + "/sub").c_str(), inner), 0);
    const struct {
        const char* what;
        std::function<void()> change, undo;
        const FolderIdentity& id;
        int code;
    } cases[] = {
        {"the folder swapped for a link",
         [&] {
             fs::rename(root_, root_ + ".moved");
             fs::create_symlink(out_, root_);
         },
         [&] {
             fs::remove(root_);
             fs::rename(root_ + ".moved", root_);
         },
         id, ELOOP},
        {"a folder above swapped for a link",
         [&] {
             fs::rename(root_, root_ + ".moved");
             fs::create_directories(out_ + "/sub");
             fs::create_symlink(out_, root_);
         },
         [&] {
             fs::remove(root_);
             fs::rename(root_ + ".moved", root_);
         },
         inner, ELOOP},
        {"another folder made at its path",
         [&] {
             fs::rename(root_, root_ + ".moved");
             fs::create_directory(root_);
         },
         [&] {
             fs::remove(root_);
             fs::rename(root_ + ".moved", root_);
         },
         id, ESTALE},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(f.openIdentified(c.id), c.code) << c.what;
        EXPECT_FALSE(f.valid()) << c.what;
        c.undo();
        EXPECT_EQ(f.openIdentified(c.id), 0) << c.what << ", undone";
    }
}

// A FIFO, or anything else that is no regular file, is refused at once (EINVAL) by every open
// for reading or writing, with no peer at its other end.
TEST_F(BoundedFolderTest, OnlyRegularFilesOpenAndAFifoNeverBlocks) {
    ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", root_ + "/to-fifo");
    const struct {
        const char* rel;
        unsigned flags;
    } cases[] = {
        {"fifo", kOpenRead},
        {"to-fifo", kOpenRead},
        {"fifo", kOpenWrite},
        {"fifo", kOpenWrite | kOpenCreate | kOpenTruncate | kOpenOneWriter},
        {"fifo", kOpenReadWrite},
        {"sub", kOpenRead},
    };
    for (const auto& c : cases) {
        auto open = std::async(std::launch::async, [&] {
            FileHandle h;
            return folder_.openFile(c.rel, c.flags, h);
        });
        if (open.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            ADD_FAILURE() << c.rel << " " << c.flags << ": the open blocked";
            // A peer at the other end lets the blocked open return.
            int peer = ::open((root_ + "/fifo").c_str(), O_RDWR | O_NONBLOCK);
            open.wait();
            ::close(peer);
            continue;
        }
        EXPECT_EQ(open.get(), EINVAL) << c.rel << " " << c.flags;
    }
    FileHandle h;
    EXPECT_EQ(folder_.openFile("sub/in.txt", kOpenRead, h), 0);
    EXPECT_EQ(::fcntl(h.fd(), F_GETFL) & O_NONBLOCK, 0) << "a regular file blocks as usual";
    // The flags it was opened with stay; the status as opened comes back on request.
    FileStat st;
    ASSERT_EQ(folder_.openFile("sub/in.txt", kOpenWrite | kOpenAppend, h, kModeDefault, &st), 0);
    EXPECT_EQ(::fcntl(h.fd(), F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
    EXPECT_TRUE(st.isRegular);
    EXPECT_EQ(st.size, 6);
    EXPECT_EQ(folder_.openFile("fifo", kOpenRead | kOpenPathOnly, h), 0) << "a name only";
}

}  // namespace

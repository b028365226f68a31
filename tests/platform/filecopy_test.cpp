// Copies below bounding folders: the bytes and the modification time arrive, a current or
// identical destination is left alone, links are neither copied nor written through, and a
// copy that fails midway keeps the old destination whole and leaves no partial file.
#include "platform/filecopy.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 524288;
constexpr uid_t kNobody = 65534;

struct timespec mtimeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mtim;
}

void setMtime(const std::string& path, time_t sec, long nsec) {
    const struct timespec t[2] = {{0, UTIME_OMIT}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0);
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class FileCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        src_ = dir_ / "src";
        dst_ = dir_ / "dst";
        out_ = dir_ / "outside";
        fs::create_directories(src_);
        fs::create_directories(dst_);
        fs::create_directories(out_);
        ASSERT_EQ(from_.open(src_.c_str()), 0);
        ASSERT_EQ(to_.open(dst_.c_str()), 0);
        buffer_.resize(kBlock);
        job_.buffer = std::span<char>(buffer_.data(), buffer_.size());
    }
    CopyResult copy(const std::string& from, const std::string& to) {
        return copyFileBelow(from_, from, to_, to, job_);
    }

    norvo_test::TempFolder dir_;
    std::string src_, dst_, out_;
    BoundedFolder from_, to_;
    std::vector<char> buffer_;
    CopyJob job_;
};

TEST_F(FileCopy, CopiesTheBytesAndTheModificationTimeWhateverTheSize) {
    struct Case {
        const char* name;
        std::size_t size;
        bool oldDestination;
    };
    const Case cases[] = {
        {"empty", 0, false},
        {"one", 1, true},
        {"oneblock", kBlock, false},
        {"twoblocks", 2 * kBlock, true},
        {"ragged", 3 * kBlock + 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = norvo_test::randomBytes(c.size, static_cast<unsigned>(c.size + 1));
        ASSERT_TRUE(norvo_test::writeBytes(src_ + "/" + c.name, data));
        setMtime(src_ + "/" + c.name, 1600000000, 123456789);
        if (c.oldDestination) {
            ASSERT_TRUE(norvo_test::writeBytes(dst_ + "/" + c.name, "old and shorter"));
        }
        EXPECT_EQ(copy(c.name, c.name), CopyResult::kCopied);
        EXPECT_EQ(job_.bytesWritten, static_cast<int64_t>(c.size));
        EXPECT_TRUE(norvo_test::readBytes(dst_ + "/" + c.name) == data);
        const struct timespec t = mtimeOf(dst_ + "/" + c.name);
        EXPECT_EQ(t.tv_sec, 1600000000);
        EXPECT_EQ(t.tv_nsec, 123456789);
    }
    // Nothing else was left beside the copies.
    EXPECT_EQ(namesIn(dst_).size(), std::size(cases));
}

TEST_F(FileCopy, LeavesACurrentDestinationAndOneFileUnderTwoNamesAlone) {
    ASSERT_TRUE(norvo_test::writeBytes(src_ + "/a", "source bytes"));
    ASSERT_TRUE(norvo_test::writeBytes(dst_ + "/a", "other  bytes"));  // same size
    setMtime(src_ + "/a", 1500000000, 0);
    setMtime(dst_ + "/a", 1500000000, 0);
    EXPECT_EQ(copy("a", "a"), CopyResult::kCurrent);
    EXPECT_EQ(norvo_test::readBytes(dst_ + "/a"), "other  bytes");
    // Another time: copied when times are compared, current when only sizes are.
    setMtime(dst_ + "/a", 1400000000, 0);
    job_.compareTime = false;
    EXPECT_EQ(copy("a", "a"), CopyResult::kCurrent);
    job_.compareTime = true;
    EXPECT_EQ(copy("a", "a"), CopyResult::kCopied);
    EXPECT_EQ(norvo_test::readBytes(dst_ + "/a"), "source bytes");

    // A hard link, and the very same path: never cut to nothing.
    ASSERT_TRUE(norvo_test::writeBytes(dst_ + "/b", "keep me"));
    fs::create_hard_link(dst_ + "/b", src_ + "/b");
    EXPECT_EQ(copy("b", "b"), CopyResult::kSameFile);
    EXPECT_EQ(copyFileBelow(to_, "b", to_, "b", job_), CopyResult::kSameFile);
    EXPECT_EQ(norvo_test::readBytes(dst_ + "/b"), "keep me");

    // Letter case makes another file on Linux.
    EXPECT_EQ(copyFileBelow(to_, "b", to_, "B", job_), CopyResult::kCopied);
    EXPECT_EQ(norvo_test::readBytes(dst_ + "/B"), "keep me");
}

TEST_F(FileCopy, NeverCopiesALinkNorWritesThroughOne) {
    ASSERT_TRUE(norvo_test::writeBytes(out_ + "/target", "outside target"));
    ASSERT_TRUE(norvo_test::writeBytes(src_ + "/real", "real bytes"));
    fs::create_symlink(out_ + "/target", src_ + "/link");
    fs::create_symlink("real", src_ + "/inner-link");
    ASSERT_EQ(::mkfifo((src_ + "/fifo").c_str(), 0600), 0);
    // A link as source, even one that stays inside, and a pipe are not files to copy.
    for (const char* name : {"link", "inner-link", "fifo", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(copy(name, name), CopyResult::kNoSource);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dst_ + "/" + name)));
    }
    // A link in the destination's place is replaced; what it named stays as it was.
    fs::create_symlink(out_ + "/target", dst_ + "/real");
    EXPECT_EQ(copy("real", "real"), CopyResult::kCopied);
    EXPECT_FALSE(fs::is_symlink(dst_ + "/real"));
    EXPECT_EQ(norvo_test::readBytes(dst_ + "/real"), "real bytes");
    EXPECT_EQ(norvo_test::readBytes(out_ + "/target"), "outside target");
    // A folder link that leads out is no way to the destination.
    fs::create_symlink(out_, dst_ + "/away");
    EXPECT_EQ(copy("real", "away/real"), CopyResult::kOpenFailed);
    EXPECT_FALSE(fs::exists(out_ + "/real"));
    // Nor is a folder in the destination's place.
    fs::create_directories(dst_ + "/folder");
    EXPECT_EQ(copy("real", "folder"), CopyResult::kOpenFailed);
    EXPECT_TRUE(fs::is_directory(dst_ + "/folder"));
}

// Runs fn on a thread of its own whose file permissions are those of an ordinary user when
// the test runs as root (setfsuid is per thread), so that a read-only folder holds for it.
template <typename F>
void asOrdinaryUser(F fn) {
    std::thread t([&] {
        if (::geteuid() == 0) {
            ::setfsgid(kNobody);
            ::setfsuid(kNobody);
        }
        fn();
    });
    t.join();
}

TEST_F(FileCopy, AFailureMidwayKeepsTheOldDestinationAndLeavesNoPartialFile) {
    const std::string data = norvo_test::randomBytes(6 * kBlock + 3, 7);
    ASSERT_TRUE(norvo_test::writeBytes(src_ + "/big", data));
    ::chmod(src_.c_str(), 0755);
    ::chmod((src_ + "/big").c_str(), 0644);
    const std::string old = "the last good version";
    ASSERT_TRUE(norvo_test::writeBytes(dst_ + "/big", old));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dst_.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown((dst_ + "/big").c_str(), kNobody, kNobody), 0);
    }
    const std::set<std::string> before = namesIn(dst_);

    // The destination folder turns read-only after two blocks (through a descriptor: the
    // copying thread may not pass through the test's own folder).
    const int folderFd = ::open(dst_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    int blocks = 0;
    job_.goOn = [&] {
        if (++blocks == 3) {
            EXPECT_EQ(::fchmod(folderFd, 0555), 0);
        }
        return true;
    };
    CopyResult r = CopyResult::kCopied;
    asOrdinaryUser([&] { r = copy("big", "big"); });
    ::fchmod(folderFd, 0755);
    // Where the file system makes unnamed files the new file never had a name to leave
    // behind; elsewhere its hidden name cannot go from a folder that turned read-only.
    const int unnamed = ::open(dst_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) ::close(unnamed);
    ::close(folderFd);
    EXPECT_EQ(r, CopyResult::kFinishFailed);
    EXPECT_TRUE(norvo_test::readBytes(dst_ + "/big") == old);
    if (unnamed >= 0) {
        EXPECT_EQ(namesIn(dst_), before);
    }
    for (const std::string& name : namesIn(dst_))
        if (!before.count(name)) fs::remove(dst_ + "/" + name);

    // A stop between blocks.
    blocks = 0;
    job_.goOn = [&] { return ++blocks < 3; };
    EXPECT_EQ(copy("big", "big"), CopyResult::kStopped);
    EXPECT_TRUE(norvo_test::readBytes(dst_ + "/big") == old);
    EXPECT_EQ(namesIn(dst_), before);

    // A write that fails (the file size limit) is named as such.
    job_.goOn = nullptr;
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 2 * kBlock;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    r = copy("big", "big");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r, CopyResult::kWriteFailed);
    EXPECT_TRUE(norvo_test::readBytes(dst_ + "/big") == old);
    EXPECT_EQ(namesIn(dst_), before);

    // And then the copy goes through.
    EXPECT_EQ(copy("big", "big"), CopyResult::kCopied);
    EXPECT_TRUE(norvo_test::readBytes(dst_ + "/big") == data);
}

}  // namespace

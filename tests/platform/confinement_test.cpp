// Confinement to named paths: what a confined process can still reach, tried in a child
// process (a confinement cannot be undone, and the test program must stay free).
#include "platform/confinement.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

enum class Op { kRead, kWrite, kCreate, kList, kRename, kRemove, kMakeFolder, kMakeLink };

// One row of the table: the child carries out op on path, and the parent compares the errno it
// gets back with expected.
struct Case {
    const char* what;
    Op op;
    std::string path;
    std::string to;  // for kRename
    int expected;    // 0 or the errno
};

// The errno of one operation (0 on success).
int attempt(const Case& c) {
    // The operations that open something leave their descriptor here and share the check after the
    // switch; the others return their result directly from their case.
    int fd = -1;
    switch (c.op) {
    case Op::kRead: fd = ::open(c.path.c_str(), O_RDONLY | O_CLOEXEC); break;
    case Op::kWrite: fd = ::open(c.path.c_str(), O_WRONLY | O_CLOEXEC); break;
    case Op::kCreate:
        // O_EXCL makes an existing file fail with EEXIST, so success proves that a new file was
        // made and not that an old one was opened.
        fd = ::open(c.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        break;
    case Op::kList: fd = ::open(c.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); break;
    case Op::kRename: return ::rename(c.path.c_str(), c.to.c_str()) == 0 ? 0 : errno;
    case Op::kRemove: return ::unlink(c.path.c_str()) == 0 ? 0 : errno;
    case Op::kMakeFolder: return ::mkdir(c.path.c_str(), 0755) == 0 ? 0 : errno;
    // The link's target is never opened here; only the right to make a link at path is tried.
    case Op::kMakeLink: return ::symlink("/etc", c.path.c_str()) == 0 ? 0 : errno;
    }
    // errno is read straight after the failed open, before another call can change it.
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// Runs the cases in a child confined to paths; the errno of each case, in order, or the
// reason the child could not be confined.
std::vector<int> runConfined(const std::vector<platform::ConfinedPath>& paths,
                             const std::vector<Case>& cases, std::string& why) {
    // The pipe is the child's only way to report: raw ints, one for each case, or a text that
    // starts with "!" if the confinement failed.
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipefd[0]);
        // Confinement comes after the fork, so it binds the child alone, and before the first
        // case, so every attempt runs under it. The pipe is already open by then and needs no
        // path.
        const platform::ConfinementResult r = platform::confineToPaths(paths);
        if (!r.confined) {
            const std::string text = "!" + r.reason;
            (void)!::write(pipefd[1], text.data(), text.size());
            ::_exit(1);
        }
        // The cases run in table order in one process, so a later row may use what an earlier one
        // made: the rename needs the file from the create row before it.
        for (const Case& c : cases) {
            const int e = attempt(c);
            (void)!::write(pipefd[1], &e, sizeof e);
        }
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string bytes;
    char buf[256];
    // Reads until end of file, which comes only because the parent has closed its own write end.
    // Reading before waitpid also keeps a child with a full pipe from waiting on a parent that
    // waits for it.
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
        bytes.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!bytes.empty() && bytes[0] == '!') {
        why = bytes.substr(1);
        return {};
    }
    // A child that ends early gives fewer entries than there are cases, which the caller's size
    // check catches. Six results arrive as 24 bytes where an int has 4.
    std::vector<int> out(bytes.size() / sizeof(int));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(int));
    return out;
}

TEST(Confinement, OnlyTheNamedPathsAreReachedWithTheirRights) {
    std::string reason;
    // An ABI of 0 means that confinement is not available here, so the test is skipped with the
    // reason instead of failing.
    if (platform::confinementAbi(&reason) == 0) GTEST_SKIP() << reason;
    norvo_test::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    const std::string rw = dir / "rw", ro = dir / "ro", out = dir / "outside",
                      files = dir / "files";
    for (const std::string& d : {rw, ro, out, files}) fs::create_directories(d);
    for (const std::string& f : {rw + "/a", ro + "/b", out + "/secret", dir / "single"})
        ASSERT_TRUE(norvo_test::writeBytes(f, "x"));
    // Links inside the allowed folders that lead outside them.
    fs::create_symlink(out + "/secret", rw + "/link-to-secret");
    // Both links lie in allowed folders, so their rows show that access is decided by where a link
    // leads and not by where it lies.
    fs::create_symlink(out, ro + "/link-to-outside");

    // Rows that expect 0 show that the named rights are enough for the work; rows that expect
    // EACCES show where they end. Keep the order within a folder: "/log" is created, written,
    // renamed to "/log.1" and then removed.
    const std::vector<Case> cases = {
        {"read in the read-write folder", Op::kRead, rw + "/a", "", 0},
        {"write in the read-write folder", Op::kWrite, rw + "/a", "", 0},
        {"create in the read-write folder", Op::kCreate, rw + "/new", "", 0},
        {"rename in the read-write folder", Op::kRename, rw + "/new", rw + "/renamed", 0},
        {"read in the read-only folder", Op::kRead, ro + "/b", "", 0},
        {"list the read-only folder", Op::kList, ro, "", 0},
        {"write in the read-only folder", Op::kWrite, ro + "/b", "", EACCES},
        {"create in the read-only folder", Op::kCreate, ro + "/new", "", EACCES},
        {"read the single file allowed", Op::kRead, dir / "single", "", 0},
        {"write the single file allowed read-only", Op::kWrite, dir / "single", "", EACCES},
        {"read outside", Op::kRead, out + "/secret", "", EACCES},
        {"list outside", Op::kList, out, "", EACCES},
        {"list the parent", Op::kList, dir.path().string(), "", EACCES},
        {"read through a link to a file outside", Op::kRead, rw + "/link-to-secret", "", EACCES},
        {"read through a link to a folder outside", Op::kRead, ro + "/link-to-outside/secret", "",
         EACCES},
        {"read /etc/passwd", Op::kRead, "/etc/passwd", "", EACCES},
        {"create outside", Op::kCreate, out + "/new", "", EACCES},
        // A folder of files only: logs come and go, nothing else may be made there.
        {"create in the files folder", Op::kCreate, files + "/log", "", 0},
        {"write in the files folder", Op::kWrite, files + "/log", "", 0},
        {"rename in the files folder", Op::kRename, files + "/log", files + "/log.1", 0},
        {"remove in the files folder", Op::kRemove, files + "/log.1", "", 0},
        {"make a folder in the files folder", Op::kMakeFolder, files + "/sub", "", EACCES},
        {"make a link in the files folder", Op::kMakeLink, files + "/etc", "", EACCES},
    };
    std::string why;
    // "missing" is never created: the other paths must still be confined as asked when one of them
    // does not exist.
    const std::vector<int> got = runConfined({{rw, platform::kConfineReadWrite},
                                              {ro, platform::kConfineRead},
                                              {files, platform::kConfineFiles},
                                              {dir / "single", platform::kConfineRead},
                                              {dir / "missing", platform::kConfineRead}},
                                             cases, why);
    // Must stop the test on a mismatch, since the loop below indexes got by the positions of
    // cases.
    ASSERT_EQ(got.size(), cases.size()) << why;
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(got[i], cases[i].expected) << cases[i].what << ": " << std::strerror(got[i]);
    // Checked by the unconfined parent, so it shows what is really on the disk, whatever errno the
    // child reported.
    EXPECT_FALSE(fs::exists(out + "/new"));
}

TEST(Confinement, AMissingPathIsSkippedAndNamed) {
    std::string reason;
    if (platform::confinementAbi(&reason) == 0) GTEST_SKIP() << reason;
    norvo_test::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    // The child sends the result as one line of text and leaves by _exit, so it never runs the
    // rest of the test or the parent's cleanup of the temporary folder.
    const pid_t child = ::fork();
    if (child == 0) {
        const platform::ConfinementResult r =
            platform::confineToPaths({{dir.path().string(), platform::kConfineReadWrite},
                                      {dir / "gone", platform::kConfineRead}});
        const std::string text = std::to_string(r.confined) + " " + std::to_string(r.folders) +
                                 " " + std::to_string(r.files) + " " + r.skipped;
        (void)!::write(pipefd[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    char buf[4096];
    // One read is enough because the child sends its short report in a single write. A child that
    // dies before writing gives 0 here, as the parent's write end is closed.
    const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    ::close(pipefd[0]);
    ::waitpid(child, nullptr, 0);
    // Guards the conversion below: -1 cast to size_t would become a huge length.
    ASSERT_GT(n, 0);
    // Confined, one folder, no files, then the skipped path: the missing entry is named but not
    // counted.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "1 1 0 " + (dir / "gone"));
}

}  // namespace

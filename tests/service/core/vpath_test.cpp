// Virtual path checks and resolution over a small real tree with links pointing out of it.
#include "service/core/vpath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Dots are judged by where they stand in a component: ".config" and "a..b" pass, while a component
// that begins with two dots is refused even when more text follows, as in "..x". The empty path
// counts as safe, so a caller that needs a name must check for that itself.
TEST(VirtualPathSafety, TableOfTexts) {
    struct Case {
        // A view with an explicit length can carry a NUL: "a\0b" has length 3. As a plain C string
        // it would end after "a", which is a safe path, and the case would prove nothing.
        std::string_view path;
        bool safe;
    };
    const Case cases[] = {
        {"", true},
        {"/films/a b.mkv", true},
        {".config", true},
        {"a..b", true},
        {"/x/.y", true},
        {"/films/../x", false},
        {"a//b", false},
        {"..x", false},
        {"..", false},
        {"C:/x", false},
        {"/a\\b", false},
        {"a|b", false},
        {"a\"b", false},
        {"a*b", false},
        {"a?b", false},
        {"a<b", false},
        {"a>b", false},
        {"/films/..", false},
        {"a\rb", false},
        {"a\nb", false},
        {std::string_view("a\0b", 3), false},
        {"x/../../etc", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSafeVirtualPath(c.path), c.safe) << c.path;
}

// The two checks differ only in the ending: "/x/" and "/x/." are absolute but not safe, because a
// safe local path must end in a real name. In the other rows both give the same answer, and the
// bare "/" passes neither.
TEST(VirtualPathSafety, LocalPathTable) {
    struct Case {
        std::string_view path;
        bool safe;
        bool absolute;
    };
    const Case cases[] = {
        {"/x", true, true},        {"/srv/media/a.mkv", true, true},
        {"/x/", false, true},      {"/x/.", false, true},
        {"/", false, false},       {"x/y", false, false},
        {"D:/x", false, false},    {"/a//b", false, false},
        {"/a/../b", false, false}, {"/a\\b", false, false},
        {"/a:b", false, false},    {"//x", false, false},
        {"/a\nb", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSafeLocalPath(c.path), c.safe) << c.path;
        EXPECT_EQ(isAbsoluteLocalPath(c.path), c.absolute) << c.path;
    }
}

// The result counts the levels found: 0 for the root, 1 for a share alone, 2 for a share with a
// path below it. splitSharePath takes no current folder and adds -1 for an empty path and -2 for a
// malformed one.
TEST(VirtualPathSplit, VirtualAndShareForms) {
    struct Case {
        std::string_view path, cur;
        int result;
        std::string_view share, sub;
    };
    // A relative path is joined to the current folder first: "x" in "/films/2024" becomes
    // "/films/2024/x", so the share is "films" and the rest "2024/x". An empty path means the
    // root, not the current folder. Doubled and trailing slashes are dropped here, although
    // isSafeVirtualPath refuses "a//b".
    const Case virt[] = {
        {"x", "/films/2024", 2, "films", "2024/x"},
        {"/films/", "/", 1, "films", ""},
        {"/", "/films", 0, "", ""},
        {"//", "/", 0, "", ""},
        {"", "/films", 0, "", ""},
        {"a", "/", 1, "a", ""},
        {"/films//a/", "/", 2, "films", "a"},
    };
    // The same two strings serve every case, so each call must overwrite or clear what the last
    // one left. In the second table the empty path follows "/films//a/" and must still end with
    // both strings empty.
    std::string share, sub;
    for (const Case& c : virt) {
        EXPECT_EQ(splitVirtualPath(c.path, c.cur, share, sub), c.result) << c.path;
        EXPECT_EQ(share, c.share) << c.path;
        EXPECT_EQ(sub, c.sub) << c.path;
    }
    // Without a current folder, a path that does not start with a slash is malformed. Dot
    // components are refused instead of being worked out, so "/films/x/../.." gives -2 and not the
    // root.
    const Case shared[] = {
        {"/./x", "", -2, "", ""},
        {"films/x", "", -2, "", ""},
        {"/films//a/", "", 2, "films", "a"},
        {"", "", -1, "", ""},
        {"/", "", 0, "", ""},
        {"/films", "", 1, "films", ""},
        {"/../etc", "", -2, "", ""},
        {"/a:b/x", "", -2, "", ""},
        {"/films/x/../..", "", -2, "", ""},
    };
    for (const Case& c : shared) {
        EXPECT_EQ(splitSharePath(c.path, share, sub), c.result) << c.path;
        EXPECT_EQ(share, c.share) << c.path;
        EXPECT_EQ(sub, c.sub) << c.path;
    }
}

// The steps run in order: spaces are trimmed, one leading "./" is removed, and the trailing slash
// goes only when the flag is set. "  ./a/" thus becomes "./a/", then "a/", then "a". A lone "/"
// keeps its slash, since removing it would turn the root into an empty parameter.
TEST(VirtualPathSplit, NormalizeParameter) {
    EXPECT_EQ(normalizeParameter("  ./a/", true), "a");
    EXPECT_EQ(normalizeParameter("./a/", false), "a/");
    EXPECT_EQ(normalizeParameter("/", true), "/");
    EXPECT_EQ(normalizeParameter("   ", true), "");
    EXPECT_EQ(normalizeParameter("././a", false), "./a");  // only once
}

// A tree: media/films (level 2), media/films2 (level 0), secret/ outside the shares,
// backup/anna as a backup folder, and links inside the shares that point out of them.
class VirtualPathTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.ok());
        root_ = tmp_.path();
        fs::create_directories(root_ / "media/films/2024");
        fs::create_directories(root_ / "media/films2");
        fs::create_directories(root_ / "secret");
        fs::create_directories(root_ / "backup/anna/docs");
        std::ofstream(root_ / "secret/passwd") << "root";
        std::ofstream(root_ / "media/films/2024/a.mkv") << "x";
        // The links "out", "pw" and "esc" lead to things that exist outside the shares and the
        // backup folder, so a check of the text alone would accept them. Only resolving the links
        // shows where they go.
        fs::create_symlink(root_ / "secret", root_ / "media/films/out");
        fs::create_symlink(root_ / "secret/passwd", root_ / "media/films/pw");
        // The target secret/new.txt is never created. Opening this link for writing would make
        // that file outside the backup folder, so a check that treats a missing target as a plain
        // new name is not enough.
        fs::create_symlink(root_ / "secret/new.txt", root_ / "backup/anna/dangling");
        fs::create_symlink(root_ / "secret", root_ / "backup/anna/esc");
        // This link stays within its share and must keep working, so the resolver cannot simply
        // refuse every link.
        fs::create_symlink(root_ / "media/films/2024", root_ / "media/films/inside");
        films_ = (root_ / "media/films").string();
        films2_ = (root_ / "media/films2").string();
        anna_ = (root_ / "backup/anna").string();
        // The order counts: the third entry repeats the name "films" with a lower level and
        // another folder, to prove that a lookup stops at the first entry of a name.
        shares_ = {{"films", films_, 2}, {"films2", films2_, 0}, {"films", films2_, 0}};
    }

    ZR_VPathContext normal(int level, std::string_view cur = "/") const {
        ZR_VPathContext c;
        c.loggedIn = true;
        c.accessLevel = level;
        c.currentDir = cur;
        c.shares = shares_;
        return c;
    }
    // The context keeps the shares of a normal session, so the backup cases also prove that backup
    // mode ignores them and looks only below backupRoot.
    ZR_VPathContext backup(std::string_view cur = "/") const {
        ZR_VPathContext c = normal(0, cur);
        c.backupMode = true;
        c.hasBackupRoot = true;
        c.backupRoot = anna_;
        return c;
    }

    norvo_test::TempFolder tmp_{"norvo_vpath"};  // mkdtemp: parallel test processes never share it
    fs::path root_;
    std::string films_, films2_, anna_;
    std::vector<ZR_ShareView> shares_;
};

TEST_F(VirtualPathTree, ResolvesInsideSharesAndBackup) {
    std::string local;
    // No films/a.mkv exists in the tree, so a name that is still to be created resolves too;
    // uploads depend on that.
    ASSERT_TRUE(virtualToLocalPath(normal(2), "/films/a.mkv", local));
    EXPECT_EQ(local, films_ + "/a.mkv");
    // The variable still holds the path from the call before, and a refusal must empty it. A
    // caller that overlooks the result then has no usable path left.
    EXPECT_FALSE(virtualToLocalPath(normal(1), "/films/a.mkv", local));  // level too low
    EXPECT_TRUE(local.empty());
    EXPECT_FALSE(virtualToLocalPath(normal(2), "/films", local));  // a bare share
    EXPECT_FALSE(virtualToLocalPath(normal(2), "a.mkv", local));   // bare name at root

    ASSERT_TRUE(virtualToLocalPath(normal(2, "/films/2024"), "a.mkv", local));
    EXPECT_EQ(local, films_ + "/2024/a.mkv");
    ASSERT_TRUE(virtualToLocalPath(normal(2, "/films/2024"), "./a.mkv", local));
    EXPECT_EQ(local, films_ + "/2024/a.mkv");
    // A leading "./" is dropped and the bare name is taken from the current folder, but this
    // relative path with a folder part is refused. The tree has no 2024/2023 folder.
    EXPECT_FALSE(virtualToLocalPath(normal(2, "/films/2024"), "2023/a.mkv", local));
    ASSERT_TRUE(virtualToLocalPath(normal(2), "/films/inside/a.mkv", local));  // link kept inside

    ASSERT_TRUE(virtualToLocalPath(backup(), "/docs/x.txt", local));
    EXPECT_EQ(local, anna_ + "/docs/x.txt");
    ASSERT_TRUE(cwdToLocalPath(backup(), local));
    EXPECT_EQ(local, anna_);
    EXPECT_FALSE(cwdToLocalPath(normal(2), local));  // the shares root has no folder
    ASSERT_TRUE(cwdToLocalPath(normal(2, "/films/2024"), local));
    EXPECT_EQ(local, films_ + "/2024");
}

// The target names the bounding folder and the path below it, so that the file calls can act
// below the folder's descriptor; a name appended below a folder keeps both forms in step.
TEST_F(VirtualPathTree, TargetsNameTheirBoundingFolder) {
    struct Case {
        ZR_VPathContext ctx;
        std::string_view path;
        std::string root, rel;
    };
    // The root is the share's folder and not the current one: "a.mkv" in "/films/2024" gives
    // "2024/a.mkv" below films. The link "inside" stays in the relative path as written and is not
    // replaced by its target.
    const Case cases[] = {
        {normal(2), "/films/2024/a.mkv", films_, "2024/a.mkv"},
        {normal(2, "/films/2024"), "a.mkv", films_, "2024/a.mkv"},
        {normal(2), "/films/inside/a.mkv", films_, "inside/a.mkv"},
        {normal(0), "/films2/x", films2_, "x"},
        {backup(), "/docs/x.txt", anna_, "docs/x.txt"},
        {backup("/docs"), "x.txt", anna_, "docs/x.txt"},
    };
    for (const Case& c : cases) {
        ZR_PathTarget t;
        ASSERT_TRUE(virtualToTarget(c.ctx, c.path, t)) << c.path;
        EXPECT_EQ(t.root, c.root) << c.path;
        EXPECT_EQ(t.rel, c.rel) << c.path;
        // The full path is exactly the root, a slash and the relative part, so a caller may use
        // either form for the same file.
        EXPECT_EQ(t.local, c.root + "/" + c.rel) << c.path;
    }
    ZR_PathTarget t;
    EXPECT_FALSE(virtualToTarget(normal(2), "/films/pw", t));
    EXPECT_TRUE(t.root.empty() && t.rel.empty() && t.local.empty());
    ASSERT_TRUE(cwdToTarget(backup(), t));
    EXPECT_EQ(t.root, anna_);
    // The bounding folder itself has an empty relative path. appendName must not put a slash
    // before the first name there: it gives "n.bin" and not "/n.bin", while the full path does
    // need the slash.
    EXPECT_EQ(t.rel, "");
    appendName(t, "n.bin");
    EXPECT_EQ(t.rel, "n.bin");
    EXPECT_EQ(t.local, anna_ + "/n.bin");
    ASSERT_TRUE(cwdToTarget(normal(2, "/films/2024"), t));
    appendName(t, "b.mkv");
    EXPECT_EQ(t.rel, "2024/b.mkv");
    EXPECT_EQ(t.local, films_ + "/2024/b.mkv");
}

TEST_F(VirtualPathTree, HostilePathsNeverResolveOutside) {
    struct Case {
        std::string_view path;
        bool backupMode;
        std::string_view cur;
    };
    // Some of these would reach a permitted or existing file if the path were tidied up first,
    // such as "/films//2024/a.mkv" or "/films2/../films/2024/a.mkv". They must be refused as
    // written. The case with the NUL passes its full length of 17, so the part behind the NUL is
    // seen as well.
    const Case cases[] = {
        {"..", false, "/films"},
        {"/films/../../secret/passwd", false, "/"},
        {"/films/..", false, "/"},
        {"/films/2024/../../films2/x", false, "/"},
        {"/films/a\\..\\..\\secret", false, "/"},
        {"/films//2024/a.mkv", false, "/"},  // doubled separator
        {"//films/../secret", false, "/"},
        {"C:/Windows/win.ini", false, "/"},
        {"/films/C:x", false, "/"},
        {std::string_view("/films/a\0/../../x", 17), false, "/"},
        {"/films/a\r\nDELE x", false, "/"},
        {"/films/out/passwd", false, "/"},  // link to a folder outside
        {"/films/pw", false, "/"},          // link to a file outside
        {"pw", false, "/films"},
        {"/films/out", false, "/"},
        {"/dangling", true, "/"},  // upload onto a dangling link
        {"dangling", true, "/"},
        {"/esc/passwd", true, "/"},
        {"/esc/new.txt", true, "/"},  // new file under a link that leaves
        {"/../anna2/x", true, "/"},
        {"../x", true, "/docs"},
        {"/films/2024/a.mkv", true, "/"},  // shares are not visible in backup mode
        {"/films2/../films/2024/a.mkv", false, "/"},
        {"x/../../y", false, "/films"},
    };
    for (const Case& c : cases) {
        ZR_VPathContext ctx = c.backupMode ? backup(c.cur) : normal(2, c.cur);
        std::string local;
        bool ok = virtualToLocalPath(ctx, c.path, local);
        // Every case must be refused, which the last check of the loop demands. This block runs
        // only when one resolves after all, and then tells whether the path really left the
        // permitted area or was merely accepted.
        if (ok) {
            // Whatever resolves must lie in the area the session may use, links resolved.
            bool inside = c.backupMode ? staysInsideAfterLinks(local, anna_)
                                       : staysInsideAfterLinks(local, films_) ||
                                             staysInsideAfterLinks(local, films2_);
            EXPECT_TRUE(inside) << c.path << " -> " << local;
            EXPECT_EQ(local.find("secret"), std::string::npos) << c.path << " -> " << local;
        }
        EXPECT_FALSE(ok) << c.path << " -> " << local;
    }
    std::string local;
    // The current folder gets the same link check as a path, so a session whose folder leads
    // outside through a link gets no local folder.
    EXPECT_FALSE(cwdToLocalPath(normal(2, "/films/out"), local));
    EXPECT_FALSE(cwdToLocalPath(backup("/esc"), local));
}

// Racing uploads to one new name: another session makes the file, or removes it, while this
// one resolves the name. A plain file inside is inside whenever it is looked at, so every
// resolution succeeds; a dangling link at the name is still refused.
TEST_F(VirtualPathTree, ANameMadeOrRemovedMeanwhileStillResolves) {
    const fs::path name = fs::path(anna_) / "docs/raced.bin";
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread other([&] {
        while (!stop) {
            // The temporary stream closes the file at the end of this statement, so the remove
            // below acts on a finished file.
            std::ofstream(name).put('x');
            std::error_code ec;
            // The error_code form does not throw. An exception leaving this thread would end the
            // whole test program.
            fs::remove(name, ec);
            ++changes;
        }
    });
    int refused = 0, rounds = 0;
    // At least 20000 rounds run, and more follow until the other thread has made 2000 changes:
    // after 20000 rounds with 500 changes the loop goes on. The cap of 200000 ends it when the
    // other thread hardly gets to run.
    for (; rounds < 200000 && (rounds < 20000 || changes < 2000); ++rounds) {
        ZR_PathTarget t;
        refused += !virtualToTarget(backup(), "/docs/raced.bin", t);
    }
    // The thread must be joined before the test can return, because destroying a joinable
    // std::thread terminates the program. For the same reason nothing between start and join uses
    // a fatal assertion.
    stop = true;
    other.join();
    EXPECT_EQ(refused, 0) << "of " << rounds << " resolutions, while the file changed " << changes
                          << " times";
    // Without enough changes the zero refusals above would prove nothing, so a race that did not
    // take place counts as a failure.
    EXPECT_GE(changes, 2000) << "the race did not run";
    ZR_PathTarget t;
    EXPECT_FALSE(virtualToTarget(backup(), "/dangling", t));
}

TEST_F(VirtualPathTree, AllowedAreaByWholeComponents) {
    EXPECT_TRUE(isPathInAllowedArea(normal(2), films_ + "/a.mkv"));
    EXPECT_TRUE(isPathInAllowedArea(normal(0), films2_ + "/a.mkv"));
    // films2 is reachable at level 0, but its name must not admit the films share.
    EXPECT_FALSE(isPathInAllowedArea(normal(1), films_ + "/a.mkv"));
    // The path ends in "films2x", which begins with the text of both share folders. A plain prefix
    // comparison would admit it through films2, so the match has to end at a slash or at the end
    // of the path.
    EXPECT_FALSE(isPathInAllowedArea(normal(1), films_ + "2x/a.mkv"));
    // Level 5 is high enough for every share, so the refusal can come only from the missing login.
    ZR_VPathContext out = normal(5);
    out.loggedIn = false;
    EXPECT_FALSE(isPathInAllowedArea(out, films_ + "/a.mkv"));
    EXPECT_TRUE(isPathInAllowedArea(backup(), anna_ + "/docs"));
    EXPECT_FALSE(isPathInAllowedArea(backup(), anna_ + "2/docs"));
    // A folder counts as being under itself, and a trailing slash on the folder makes no
    // difference.
    EXPECT_TRUE(isPathUnder("/srv/films", "/srv/films/"));
    EXPECT_FALSE(isPathUnder("/srv/films2", "/srv/films"));
}

TEST_F(VirtualPathTree, FirstShareOfANameDecides) {
    // The second "films" entry (level 0) must not open the first one (level 2) to level 1.
    EXPECT_EQ(findShare(normal(1), "films"), nullptr);
    // A share whose level is too high gives nullptr just as an unknown name does, so the pointer
    // must be checked before it is used. The assertion stops the test before the next line would
    // dereference null.
    ASSERT_NE(findShare(normal(2), "films"), nullptr);
    // The folder is read in the same expression that builds the context. A pointer kept beyond it
    // could outlive the temporary context it was looked up in.
    EXPECT_EQ(findShare(normal(2), "films")->folder, films_);
    EXPECT_EQ(findShare(normal(2), "Films"), nullptr);  // case matters
}

}  // namespace

// Folder tree tasks through the engine's transfer slots against the real service: a tree
// download with continue mode, its upload in backup mode, the remote folder maker's refusals,
// the producers' task types, and the simple-listing parser.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/engine/tree.h"
#include "platform/clock.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using engine_test::Harness;
using norvo_test::kAdminPassword;
using norvo_test::readBytes;
using norvo_test::ServiceSandbox;
using norvo_test::writeBytes;

namespace {

// A path that stat cannot read gives -1, so two missing files would compare as equal. The tests
// therefore compare times after sameTree has looked at the same files.
int64_t mtimeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

// True only when diff exits with 0, so a differing name, a differing byte or a folder that is not
// there gives false. Times are not compared, which is why mtimeOf checks stand beside it. The
// single quotes keep the blanks in the tree names from splitting the arguments.
bool sameTree(const std::string& a, const std::string& b) {
    return std::system(("diff -r '" + a + "' '" + b + "' >/dev/null 2>&1").c_str()) == 0;
}

// All tests of the suite share one service, so what a test leaves in the demo or backup folder is
// still there for the next. Each test keeps to its own folder names (tree, mirror, large tree,
// stop mirror; up, mu, large) for that reason.
class EngineTree : public testing::Test {
protected:
    // release() hands ownership to the raw static pointer, and TearDownTestSuite deletes it after
    // the last test.
    static void SetUpTestSuite() { box = engine_test::makeEngineService(0).release(); }
    static void TearDownTestSuite() {
        delete box;
        box = nullptr;
    }
    // A fatal failure here skips the test body, which would otherwise dereference a null box.
    void SetUp() override { ASSERT_NE(box, nullptr); }
    static std::string backupFolder() { return box->root() + "/backup"; }

    // The backup flag is part of the server parameters, set before the log-in. A test that needs
    // both modes builds a second Harness instead of switching the first. Slot 0 holds the log-in's
    // error text, while the tests read a failed transfer's text from slot 1.
    static bool connect(Harness& h, bool backup) {
        h.engine.SetServerPara("127.0.0.1", "admin", kAdminPassword, "", false, true,
                               box->ports().ftpV4, 0, backup, false, false, false);
        return h.start(2) && h.run(kOpLogin) == 1;
    }
    // Waits for the record of the task the producer just queued.
    static ZR_QornClient_Taskdata await(Harness& h, size_t before, uint32_t waitMs = 180000) {
        // The producer only queues the task, so the slots are woken here before the wait.
        h.engine.WakeTransferSlots();
        // The caller must read the record count before it queues the task: a count taken
        // afterwards could already include the new record, and the wait would run out. A timeout
        // gives a default-built record, left to the caller's checks to catch.
        if (!h.waitRecords(before + 1, waitMs)) return ZR_QornClient_Taskdata();
        // The newest record belongs to the awaited task because the tests queue one task at a
        // time.
        return h.records().back();
    }
    static ServiceSandbox* box;
};
ServiceSandbox* EngineTree::box = nullptr;

// Writes a file, making its folders first.
void put(const std::string& path, const std::string& data) {
    // Does nothing when the folders already exist, so several files can be put into one folder.
    fs::create_directories(fs::path(path).parent_path());
    writeBytes(path, data);
}

// The source tree: five levels, UTF-8 and blank names, empty files and folders, many small
// files and one larger file deep down. Returns the file count and their total size.
void makeTree(const std::string& root, int& files, int64_t& bytes) {
    files = 0;
    bytes = 0;
    // Hides the free put() on purpose of counting: each file of the tree goes through this lambda,
    // so files and bytes stay in step with what is on disk. A file written past it would break the
    // exact counts the tests expect.
    auto put = [&](const std::string& rel, const std::string& data) {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        writeBytes(root + "/" + rel, data);
        ++files;
        bytes += static_cast<int64_t>(data.size());
    };
    put("empty.txt", "");
    put("blank name.bin", "with blanks");
    put("\xc3\xa9t\xc3\xa9 \xe6\x96\x87.txt", "utf-8");
    const std::string levels[] = {"d1", "d1/d2 x",
                                  "d1/d2 x/\xc3\xbc"
                                  "3",
                                  "d1/d2 x/\xc3\xbc"
                                  "3/d4",
                                  "side"};
    // Each file has its own size and seed, so swapped or mixed-up contents show in a comparison.
    // For l = 3 and i = 3 the size is 3 * 97 + 3 = 294 bytes with seed 303; l = 0 and i = 0 gives
    // one more empty file. The loop makes 60 files of 32130 bytes together.
    for (int l = 0; l < 5; ++l)
        for (int i = 0; i < 12; ++i)
            put(levels[l] + "/f" + std::to_string(i) + ".dat",
                norvo_test::randomBytes(static_cast<size_t>(i * 97 + l),
                                        static_cast<unsigned>(l * 100 + i)));
    // With this one the tree has 64 files: 3 at the top, 60 from the loop and this. It must be
    // larger than the 3 MiB part that the download test plants.
    put("d1/d2 x/big.bin", norvo_test::randomBytes(5 * 1048576 + 17, 5));
    // Folders are made outside the lambda because the task's success count covers files only.
    fs::create_directories(root + "/empty folder");
    fs::create_directories(root +
                           "/d1/d2 x/\xc3\xbc"
                           "3/d4/d5 empty");
}

TEST_F(EngineTree, DownloadThenUploadATree) {
    const std::string source = box->demoFolder() + "/tree";
    int files = 0;
    int64_t bytes = 0;
    makeTree(source, files, bytes);
    norvo_test::TempFolder local;
    const std::string out = local.file("out/level");
    // A partial large file: continue mode must reach the joint download three levels down.
    const std::string partial = readBytes(source + "/d1/d2 x/big.bin").substr(0, 3 * 1048576);
    fs::create_directories(out + "/d1/d2 x");
    writeBytes(out + "/d1/d2 x/big.bin", partial);
    {
        Harness h;
        ASSERT_TRUE(connect(h, false)) << h.slot0().errorText;
        // Read before the task is queued, as await() needs it.
        size_t before = h.records().size();
        // The doubled separator at the end of the local path must not reach the names made below
        // it. The last argument asks for continue mode and the 0 before it for a plain download,
        // not a mirror.
        ASSERT_TRUE(AddDirDownloadTask(&h.engine, "/demo/tree", (out + "//").c_str(),
                                       h.engine.NextTaskId(), true, 0, true));
        auto r = await(h, before);
        EXPECT_EQ(r.type, kTaskDirDownload);
        EXPECT_EQ(r.result, 100) << r.errorText;
        EXPECT_EQ(r.successCount, files);
        EXPECT_EQ(r.failureCount, 0);
        // The 3 MiB already in place are not counted as moved: of 5275043 bytes in the tree,
        // 2129315 remain. A large file fetched again from its start would make the count too high.
        EXPECT_EQ(r.byteCount, bytes - 3 * 1048576);
        EXPECT_TRUE(sameTree(source, out));
        EXPECT_TRUE(fs::is_directory(out + "/d1/d2 x/\xc3\xbc"
                                           "3/d4/d5 empty"));
        // The contents are already compared, so this shows that the download also sets the remote
        // time, checked on a file four folders down.
        EXPECT_EQ(mtimeOf(out + "/d1/d2 x/\xc3\xbc"
                                "3/d4/f3.dat"),
                  mtimeOf(source + "/d1/d2 x/\xc3\xbc"
                                   "3/d4/f3.dat"));

        // A missing remote folder lists as empty: the walk ends done with nothing moved.
        before = h.records().size();
        // The producer accepts the path, since the remote folder is not looked up until the task
        // runs. A mirror of a missing folder must fail instead, as the mirror download test shows.
        ASSERT_TRUE(AddDirDownloadTask(&h.engine, "/demo/no such", local.file("none").c_str(),
                                       h.engine.NextTaskId(), true, 0, false));
        r = await(h, before);
        EXPECT_EQ(r.result, 100) << r.errorText;
        EXPECT_EQ(r.successCount, 0);

        // The mirror flag queues the mirror download.
        before = h.records().size();
        ASSERT_TRUE(AddDirDownloadTask(&h.engine, "/demo/tree", local.file("m").c_str(),
                                       h.engine.NextTaskId(), true, 1, false));
        r = await(h, before);
        EXPECT_EQ(r.type, kTaskMirrorDownload);
        // A null path is refused by the producer itself, whether it is the remote or the local
        // one.
        EXPECT_FALSE(AddDirDownloadTask(&h.engine, nullptr, "/tmp", 1, true, 0, false));
        EXPECT_FALSE(AddDirUploadTask(&h.engine, "/", nullptr, 1, true, 0, false));
    }
    {
        Harness h;
        ASSERT_TRUE(connect(h, true)) << h.slot0().errorText;
        size_t before = h.records().size();
        // The upload takes the tree just downloaded. As that was equal to the source, an equal
        // backup folder proves the whole round trip.
        ASSERT_TRUE(
            AddDirUploadTask(&h.engine, "/up", out.c_str(), h.engine.NextTaskId(), true, 0, false));
        auto r = await(h, before);
        EXPECT_EQ(r.type, kTaskDirUpload);
        EXPECT_EQ(r.result, 100) << r.errorText;
        EXPECT_EQ(r.successCount, files);
        EXPECT_EQ(r.failureCount, 0);
        // In backup mode the remote path /up lies under the service's backup folder, not under the
        // demo folder.
        EXPECT_TRUE(sameTree(out, backupFolder() + "/up"));
        EXPECT_TRUE(fs::is_directory(backupFolder() + "/up/empty folder"));
        EXPECT_TRUE(fs::is_directory(backupFolder() + "/up/d1/d2 x/\xc3\xbc"
                                                      "3/d4/d5 empty"));
        EXPECT_EQ(mtimeOf(backupFolder() + "/up/d1/f0.dat"), mtimeOf(out + "/d1/f0.dat"));

        // Only the last level is made: a missing parent refuses the task and makes nothing.
        before = h.records().size();
        // Here /nope does not exist, so /nope/deeper would need two new levels, while /up above
        // needed one.
        ASSERT_TRUE(AddDirUploadTask(&h.engine, "/nope/deeper", out.c_str(), h.engine.NextTaskId(),
                                     true, 0, false));
        r = await(h, before);
        EXPECT_EQ(r.result, kTaskResultFailed);
        EXPECT_STREQ(h.engine.slot(1)->errorText, "Remote ftp dir failed");
        EXPECT_FALSE(fs::exists(backupFolder() + "/nope"));

        before = h.records().size();
        // The remote folder already holds the same tree, and only the task type that the mirror
        // flag selects is checked.
        ASSERT_TRUE(
            AddDirUploadTask(&h.engine, "/up", out.c_str(), h.engine.NextTaskId(), true, 1, false));
        r = await(h, before);
        EXPECT_EQ(r.type, kTaskMirrorUpload);
    }
}

TEST_F(EngineTree, MirrorDownloadMakesTheLocalTreeEqual) {
    const std::string source = box->demoFolder() + "/mirror";
    put(source + "/a.txt", "remote a");
    put(source + "/sub/b.txt", "remote b");
    put(source + "/big.bin", norvo_test::randomBytes(5 * 1048576 + 3, 9));
    fs::create_directories(source + "/empty");
    put(source + "/linked/one.txt", "one");
    put(source + "/lfile.txt", "real file");
    norvo_test::TempFolder local;
    const std::string out = local.file("m");
    put(out + "/extra.txt", "local extra");
    // Names are matched by exact case: the remote a.txt does not protect A.txt, which counts as an
    // extra.
    put(out + "/A.txt", "case differs");
    put(out + "/extra dir/deep/x.txt", "x");
    put(out + "/sub/stale.txt", "stale");
    // The remote folder of this name lists as truly empty, so its local content must go. A refused
    // listing, tested at the end, must not be taken for this case.
    put(out + "/empty/left.txt", "left");
    put(local.file("outside.txt"), "outside");
    fs::create_symlink(local.file("outside.txt"), out + "/link.txt");
    // The sentinel lies beside the mirror's target and is reachable from it only through links.
    // Its content shows whether a deletion followed one.
    fs::create_directories(local.file("sentinel"));
    put(local.file("sentinel/keep.txt"), "keep");
    fs::create_directory_symlink(local.file("sentinel"), out + "/linkdir");
    // Links in the place of a remote folder and a remote file: followed, the first would have
    // the mirror delete the sentinel's content as extras, the second overwrite outside.txt.
    fs::create_directory_symlink(local.file("sentinel"), out + "/linked");
    fs::create_symlink(local.file("outside.txt"), out + "/lfile.txt");
    // A partial file comes whole although the task asks for resume.
    put(out + "/big.bin", readBytes(source + "/big.bin").substr(0, 3 * 1048576));
    Harness h;
    ASSERT_TRUE(connect(h, false)) << h.slot0().errorText;
    size_t before = h.records().size();
    // The last argument asks for resume and the 1 before it for the mirror; the mirror has to win.
    ASSERT_TRUE(AddDirDownloadTask(&h.engine, "/demo/mirror", out.c_str(), h.engine.NextTaskId(),
                                   true, 1, true));
    auto r = await(h, before);
    EXPECT_EQ(r.type, kTaskMirrorDownload);
    EXPECT_EQ(r.result, 100) << r.errorText;
    EXPECT_EQ(r.failureCount, 0);
    // The large file counts in full, 5242883 bytes, and not just the part missing locally. The
    // rest is 16 for a.txt and b.txt, 3 for one.txt and 9 for lfile.txt, in all 5242911.
    EXPECT_EQ(r.byteCount, static_cast<int64_t>(5 * 1048576 + 3 + 16 + 3 + 9));
    // Links are removed as links: extras go, the others give way to the real folder and file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/link.txt")));
    // symlink_status looks at the link itself. A plain exists() follows it, so a link left behind
    // after its target was deleted would pass for gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/linkdir")));
    // Checked apart from sameTree because diff follows links and would accept a link to equal
    // content.
    EXPECT_FALSE(fs::is_symlink(out + "/linked") || fs::is_symlink(out + "/lfile.txt"));
    EXPECT_TRUE(sameTree(source, out));
    EXPECT_EQ(readBytes(local.file("outside.txt")), "outside");
    EXPECT_EQ(readBytes(local.file("sentinel/keep.txt")), "keep");
    // The log names every deletion, the files of a deleted folder too.
    for (const std::string& line : {"Sync deleted local file: " + out + "/extra.txt",
                                    "Sync deleted local file: " + out + "/A.txt",
                                    "Sync deleted local file: " + out + "/extra dir/deep/x.txt",
                                    "Sync deleted local folder: " + out + "/extra dir",
                                    "Sync deleted local file: " + out + "/sub/stale.txt",
                                    "Sync deleted local file: " + out + "/empty/left.txt",
                                    "Sync deleted local link: " + out + "/link.txt"})
        EXPECT_TRUE(h.logged(line)) << line << "\n" << h.logText();
    EXPECT_FALSE(h.logged("Sync could not delete")) << h.logText();

    // A listing the service refuses deletes nothing.
    put(local.file("kept/own.txt"), "own");
    before = h.records().size();
    // The same kind of request as a plain tree download ends done with nothing moved. For a
    // mirror, an empty result would turn own.txt into an extra, so the task must fail before its
    // deletions.
    ASSERT_TRUE(AddDirDownloadTask(&h.engine, "/demo/not there", local.file("kept").c_str(),
                                   h.engine.NextTaskId(), true, 1, false));
    r = await(h, before);
    EXPECT_EQ(r.result, kTaskResultFailed);
    EXPECT_STREQ(h.engine.slot(1)->errorText, "Remote dir list failed");
    EXPECT_EQ(readBytes(local.file("kept/own.txt")), "own");
}

TEST_F(EngineTree, MirrorUploadMakesTheRemoteTreeEqual) {
    norvo_test::TempFolder local;
    const std::string in = local.file("src");
    put(in + "/a.txt", "local a");
    put(in + "/sub/b.txt", "local b");
    fs::create_directories(in + "/empty");
    const std::string remote = backupFolder() + "/mu";
    put(remote + "/gone.txt", "gone");
    put(remote + "/A.txt", "case differs");
    // A remote folder can be removed only once it is empty, so the mirror has to work through four
    // nested levels to get rid of this one. sameTree below shows that none is left.
    put(remote + "/deep/d2/d3/d4/f.txt", "deep");
    put(remote + "/sub/stale.txt", "stale");
    // A sibling of the mirrored folder, which shows that the deletions stay inside /mu.
    put(backupFolder() + "/beside/keep.txt", "keep");
    box->giveFolders();  // the service's user removes and writes there
    Harness h;
    ASSERT_TRUE(connect(h, true)) << h.slot0().errorText;
    const size_t before = h.records().size();
    ASSERT_TRUE(
        AddDirUploadTask(&h.engine, "/mu", in.c_str(), h.engine.NextTaskId(), true, 1, false));
    auto r = await(h, before);
    EXPECT_EQ(r.type, kTaskMirrorUpload);
    EXPECT_EQ(r.result, 100) << r.errorText;
    // Only a.txt and sub/b.txt count; the empty folder is made but is not a file.
    EXPECT_EQ(r.successCount, 2);
    EXPECT_TRUE(sameTree(in, remote));
    EXPECT_EQ(readBytes(backupFolder() + "/beside/keep.txt"), "keep");
    for (const std::string line :
         {"Sync deleted remote file: /mu/gone.txt", "Sync deleted remote file: /mu/A.txt",
          "Sync deleted remote file: /mu/sub/stale.txt"})
        EXPECT_TRUE(h.logged(line)) << line << "\n" << h.logText();
}

TEST_F(EngineTree, ALargeTreeGoesDownAndBackUpEqual) {
    // Four groups of five nested levels (20 folders) with 50 files each, UTF-8 and blank
    // names, empty files and folders, and one large file.
    const std::string source = box->demoFolder() + "/large tree";
    // Sanitized builds run slower, so they move 70 MiB instead of 200 MiB.
    const size_t bigSize = norvo_test::sanitized() ? (70u << 20) : (200u << 20);
    // Serves as running number, size source and seed at once. It reaches 1000 after the loops and
    // 1001 with the large file.
    int files = 0;
    for (int g = 0; g < 4; ++g) {
        std::string folder = source + "/grp \xc3\xa9 " + std::to_string(g);
        for (int level = 1; level <= 5; ++level) {
            // The path grows in place, so each level lies inside the one before it.
            folder += "/l" + std::to_string(level);
            // The running number rises after each put, so the file being written still sees its
            // own. Sizes stay below 3000: file 0 is empty, file 100 has 3700 % 3000 = 700 bytes.
            for (int i = 0; i < 50; ++i, ++files)
                put(folder + "/f " + std::to_string(i) + " \xc3\xbc.txt",
                    norvo_test::randomBytes(static_cast<size_t>((files * 37) % 3000),
                                            static_cast<unsigned>(files)));
            fs::create_directories(folder + "/empty");
        }
    }
    put(source + "/grp \xc3\xa9 0/l1/l2/big.bin", norvo_test::randomBytes(bigSize, 3));
    // The free put() does not count, so the large file is added by hand.
    ++files;
    norvo_test::TempFolder local;
    const std::string out = local.file("down");
    {
        Harness h;
        ASSERT_TRUE(connect(h, false)) << h.slot0().errorText;
        const size_t before = h.records().size();
        ASSERT_TRUE(AddDirDownloadTask(&h.engine, "/demo/large tree", out.c_str(),
                                       h.engine.NextTaskId(), true, 0, false));
        const auto r = await(h, before);
        EXPECT_EQ(r.result, 100) << r.errorText;
        EXPECT_EQ(r.successCount, files);
        EXPECT_EQ(r.failureCount, 0);
        EXPECT_TRUE(sameTree(source, out));
    }
    {
        Harness h;
        ASSERT_TRUE(connect(h, true)) << h.slot0().errorText;
        const size_t before = h.records().size();
        ASSERT_TRUE(AddDirUploadTask(&h.engine, "/large", out.c_str(), h.engine.NextTaskId(), true,
                                     0, false));
        const auto r = await(h, before);
        EXPECT_EQ(r.result, 100) << r.errorText;
        EXPECT_EQ(r.successCount, files);
        EXPECT_TRUE(sameTree(out, backupFolder() + "/large"));
    }
    // The service outlives this test, so both large copies are removed for the tests that follow.
    fs::remove_all(source);
    fs::remove_all(backupFolder() + "/large");
}

TEST_F(EngineTree, StopAllDuringTheMirrorDeletionPassEndsIt) {
    const std::string source = box->demoFolder() + "/stop mirror";
    put(source + "/only.txt", "only");
    norvo_test::TempFolder local;
    const std::string out = local.file("m");
    // Enough files that the deletion pass is still running when StopAll comes. With a small number
    // the pass could finish first, and the check for files left over would fail.
    const int extras = 20000;
    fs::create_directories(out);
    for (int i = 0; i < extras; ++i) writeBytes(out + "/x" + std::to_string(i), "");
    put(local.file("sentinel/keep.txt"), "keep");
    // The first deletion in the target wakes the watcher, which stops the engine.
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Set after the extras are written and before the task is queued, so the first deletion cannot
    // be missed. IN_DELETE reports removals only; files being created do not wake it.
    ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_DELETE), 0);
    Harness h;
    ASSERT_TRUE(connect(h, false)) << h.slot0().errorText;
    ASSERT_TRUE(AddDirDownloadTask(&h.engine, "/demo/stop mirror", out.c_str(),
                                   h.engine.NextTaskId(), true, 1, false));
    // await() is not used here because the test has to act while the task is still running, not
    // after its record arrives.
    h.engine.WakeTransferSlots();
    pollfd p{watch, POLLIN, 0};
    // A result of 1 means that a deletion has happened; 0 would mean that none came within 30
    // seconds.
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    const uint64_t t0 = platform::tickCount64();
    h.engine.StopAll();
    // StopAll has to return within a second, so it may not wait for the remaining deletions.
    EXPECT_LT(platform::tickCount64() - t0, 1000u);
    close(watch);
    int left = 0;
    // Only the extras start with x, so a downloaded only.txt would not be counted as one left
    // over.
    for (const auto& e : fs::directory_iterator(out))
        left += e.path().filename().string()[0] == 'x' ? 1 : 0;
    EXPECT_GT(left, 0);  // the pass ended early
    // Fewer than all shows that the pass had really begun, so the stop came in the middle of it.
    EXPECT_LT(left, extras);
    EXPECT_FALSE(fs::exists(out + "/only.txt"));  // and the walk with it
    EXPECT_EQ(readBytes(local.file("sentinel/keep.txt")), "keep");
    fs::remove_all(source);
}

TEST(SimpleList, ParsesOnlyWholeValidLines) {
    // The longest name the parser keeps; one character more, as in tooLong, drops the line.
    const std::string longName(1499, 'n');
    const std::string tooLong(1500, 'n');
    // A line is a hex size, a kind and a hex time parted by blanks, then a bar and the name, ended
    // by CR LF. The name starts after the first bar, so "a|b" keeps its own. The last line is well
    // formed but lacks its line end, as in a listing cut short, and is dropped. Dot entries and an
    // empty name are passed over too.
    const std::string text =
        "1f 1 5f5e1000|file one.txt\r\n"
        "0 0 5f5e1000|sub\r\n"
        "0 0 0|.\r\n"
        "0 0 0|..\r\n"
        "10 1 0 no bar\r\n"
        "zz 1 0|bad size\r\n"
        "10 x 0|bad kind\r\n"
        "|x\r\n"
        "0 1 0|\r\n"
        "a 2 3|" +
        longName +
        "\r\n"
        "a 2 3|" +
        tooLong +
        "\r\n"
        "ffffffffff 1 1|a|b\r\n"
        "1 1 1|after the last line";
    std::vector<std::string> names;
    std::vector<int64_t> sizes, times;
    std::vector<int32_t> kinds;
    // Stops the test on a wrong count. Four lines survive: file one.txt, sub, the 1499-character
    // name and a|b.
    ASSERT_EQ(ParseSimpleList(text.c_str(), names, sizes, times, kinds), 4);
    const std::vector<std::string> want = {"file one.txt", "sub", longName, "a|b"};
    EXPECT_EQ(names, want);
    // The sizes are read as hex, so "a" is 10. The last one needs 40 bits and would be cut in a
    // 32-bit field.
    EXPECT_EQ(sizes, (std::vector<int64_t>{0x1f, 0, 0xa, 0xffffffffffll}));
    EXPECT_EQ(kinds, (std::vector<int32_t>{1, 0, 2, 1}));
    EXPECT_EQ(times, (std::vector<int64_t>{0x5f5e1000, 0x5f5e1000, 3, 1}));
    // Four entries alone would not grow a vector this far, so the parser must reserve room ahead.
    EXPECT_GE(names.capacity(), 1024u);
    // The vectors still hold the four entries from above: the next check shows that even a null
    // text clears them, so no old entries reach a caller.
    EXPECT_EQ(ParseSimpleList(nullptr, names, sizes, times, kinds), 0);
    EXPECT_TRUE(names.empty() && sizes.empty() && times.empty() && kinds.empty());
    EXPECT_EQ(ParseSimpleList("", names, sizes, times, kinds), 0);
}

TEST(SimpleList, BasesCutDoubledSeparators) {
    // A base always ends in exactly one separator, so a name can be appended directly. An empty or
    // null remote path becomes the root.
    EXPECT_EQ(RemoteBase(""), "/");
    EXPECT_EQ(RemoteBase(nullptr), "/");
    EXPECT_EQ(RemoteBase("/a//b"), "/a/b/");
    EXPECT_EQ(RemoteBase("/a/"), "/a/");
    EXPECT_EQ(LocalBase("/tmp//x"), "/tmp/x/");
    EXPECT_EQ(LocalBase("/tmp/x/"), "/tmp/x/");
    std::string s = "a////b";
    // One pass over the four separators would leave "a//b", so the replacement has to go on until
    // no pair is left.
    ReplaceAll(s, "//", "/");
    EXPECT_EQ(s, "a/b");
}

TEST(SimpleList, PlainPathComponents) {
    struct Case {
        // A std::string and not a char pointer, so that the entry built with length 3 keeps its
        // NUL byte. Read as a C string it would end after "a" and look plain.
        std::string name;
        bool plain;
    } cases[] = {
        {"file.txt", true}, {"...", true},          {"a b", true},
        {".hidden", true},  {"\xe4\xb8\xad", true}, {"", false},
        {".", false},       {"..", false},          {"../x", false},
        {"a/b", false},     {"a\\b", false},        {std::string("a\0b", 3), false},
        {"a\r\nb", false},  {"tab\t", false},       {"del\x7f", false},
    };
    // Only the exact names "." and ".." are refused, so "..." and ".hidden" pass. The UTF-8 name
    // must pass as well: its bytes are negative where char is signed, and a bare "less than a
    // blank" test would take them for control characters.
    for (const Case& c : cases) EXPECT_EQ(isPlainPathComponent(c.name), c.plain) << c.name;
}

}  // namespace

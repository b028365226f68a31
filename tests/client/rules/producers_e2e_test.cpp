// The producers against the real service: what a pane selection queues arrives intact, in
// backup mode for uploads, and a transfer stopped midway completes when it is handed back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/engine/qornclient.h"
#include "client/rules/producers.h"
#include "client/rules/taskrows.h"
#include "platform/clock.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using engine_test::Harness;
using norvo_test::readBytes;
using norvo_test::writeBytes;
using producers::Mode;

namespace {

// 96 MiB, or 100663296 bytes. It has to stay well above the 4 MiB at which the last test stops a
// transfer and the 5 and 7 MiB pieces that the continue steps start from.
constexpr size_t kBigSize = 96u << 20;

// Parent folders are made first, and existing ones are no error, so files of one tree can be put
// in any order.
void put(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    writeBytes(path, data);
}

// diff exits with 0 just when both trees hold the same names and contents. A missing folder or a
// failing command gives another status and counts as different. The quotes keep a path with blanks
// in one piece.
bool sameTree(const std::string& a, const std::string& b) {
    return std::system(("diff -r '" + a + "' '" + b + "' >/dev/null 2>&1").c_str()) == 0;
}

// A pane as the window lists it: ".." first, then the entries (type 0 a folder).
std::vector<ZRC_ftpres> pane(const std::vector<std::pair<std::string, int32_t>>& entries) {
    // ".." takes row 0, so the first entry given is row 1; in the lists below row 3 is one.txt and
    // row 5 big.bin. Sizes and times stay 0, even for the big file.
    std::vector<ZRC_ftpres> v;
    v.emplace_back(1, 0, 0, 0, "..");
    for (const auto& [name, type] : entries) v.emplace_back(1, type, 0, 0, name);
    return v;
}

// One service and one source tree serve all the tests. Each test logs in with connect, queues
// tasks through a producer, lets finish wake the slots and collect the records, and then compares
// files directly on disk. The tests read the source tree but do not change it, so their order does
// not matter.
class ProducersE2e : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite owns the service through a plain static pointer from here until
        // TearDownTestSuite deletes it. Without a service it stays null and SetUp fails each test.
        box = engine_test::makeEngineService(0).release();
        if (box == nullptr) return;
        const std::string d = box->demoFolder() + "/q";
        put(d + "/one.txt", "one file");
        put(d + "/two.bin", norvo_test::randomBytes(70000, 2));
        put(d + "/big.bin", norvo_test::randomBytes(kBigSize, 3));
        put(d + "/f1/a.txt", "a");
        put(d + "/f1/sub/b.bin", norvo_test::randomBytes(300000, 4));
        put(d + "/f2/c.txt", "c");
        // put makes folders just for files, so the empty one is made by itself. The tree
        // comparisons then show that empty folders are transferred too.
        fs::create_directories(d + "/f2/empty");
    }
    static void TearDownTestSuite() {
        delete box;
        box = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so the tests can use box without
    // checking it.
    void SetUp() override { ASSERT_NE(box, nullptr); }
    // The disk path of what the client addresses as /demo/q.
    static std::string remote() { return box->demoFolder() + "/q"; }

    // The tests differ in the backup flag alone. Login is not tried when the start fails.
    static bool connect(Harness& h, bool backup) {
        h.engine.SetServerPara("127.0.0.1", "admin", norvo_test::kAdminPassword, "", false, true,
                               box->ports().ftpV4, 0, backup, false, false, false);
        return h.start(3) && h.run(kOpLogin) == 1;
    }
    // Queues the outcome's tasks' wake-up and waits for their records: the records by id.
    static std::vector<ZR_QornClient_Taskdata> finish(Harness& h, const producers::Outcome& o,
                                                      size_t before) {
        // before is the number of records the harness already holds, and the wait is for that many
        // plus the queued tasks. In the download test it is 0, 1, 4 and 5, after steps of one,
        // three and one tasks. Too small a number would end the wait before the new tasks are
        // done.
        std::vector<std::string> log;
        producers::WakeTransferSlots(&h.engine, log);
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(h.waitRecords(before + o.queued.size(), 180000));
        std::vector<ZR_QornClient_Taskdata> got;
        // Records are matched by task id, since several slots may finish tasks in another order
        // than they were queued. The result follows the queue's order. A task without a record
        // makes it shorter, which the callers' size checks catch.
        for (const auto& q : o.queued)
            for (const auto& r : h.records())
                if (r.taskId == q.taskId) got.push_back(r);
        return got;
    }
    static norvo_test::ServiceSandbox* box;
};
norvo_test::ServiceSandbox* ProducersE2e::box = nullptr;

TEST_F(ProducersE2e, DownloadsOneFileSeveralFilesAndFoldersThenSyncAndContinue) {
    Harness h;
    ASSERT_TRUE(connect(h, false)) << h.slot0().errorText;
    norvo_test::TempFolder local;
    const std::string in = local.file("in");
    fs::create_directories(in);
    const auto entries =
        pane({{"f1", 0}, {"f2", 0}, {"one.txt", 5}, {"two.bin", -1}, {"big.bin", -1}});

    // Row 3 is one.txt, a single file, which gets a task of its own kind.
    producers::Outcome o =
        producers::QueueDownloads(&h.engine, {entries, {3}}, in, "/demo/q", Mode::kPlain, true, 1);
    // Fatal, because the next lines index into queued.
    ASSERT_EQ(o.queued.size(), 1u);
    EXPECT_EQ(o.queued[0].type, -1);
    auto r = finish(h, o, 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GE(r[0].result, kTaskResultDone) << r[0].errorText;
    EXPECT_EQ(readBytes(in + "/one.txt"), "one file");

    // Two files and two folders: one joint task, then a folder task each, ids one after another.
    const std::vector<long> mixed = {1, 2, 4, 5};
    // The slashes at the end of both folders are deliberate: the files must land in the same
    // places as with the plain paths used above.
    o = producers::QueueDownloads(&h.engine, {entries, mixed}, in + "//", "/demo/q/", Mode::kPlain,
                                  true, 1);
    ASSERT_EQ(o.queued.size(), 3u);
    // Downloads have negative types: -1 one file, -2 several files together, -3 a folder, -4 a
    // folder in sync mode. Uploads use the same numbers without the sign. The joint task comes
    // first although the folders stand above the files in the pane.
    EXPECT_EQ(o.queued[0].type, -2);
    EXPECT_EQ(o.queued[1].type, -3);
    EXPECT_EQ(o.queued[2].type, -3);
    EXPECT_EQ(o.queued[1].taskId, o.queued[0].taskId + 1);
    EXPECT_EQ(o.queued[2].taskId, o.queued[0].taskId + 2);
    r = finish(h, o, 1);
    ASSERT_EQ(r.size(), 3u);
    for (const auto& t : r) EXPECT_GE(t.result, kTaskResultDone) << t.type << " " << t.errorText;
    EXPECT_TRUE(norvo_test::sameFile(in + "/two.bin", remote() + "/two.bin"));
    EXPECT_TRUE(norvo_test::sameFile(in + "/big.bin", remote() + "/big.bin"));
    EXPECT_TRUE(sameTree(in + "/f1", remote() + "/f1"));
    EXPECT_TRUE(sameTree(in + "/f2", remote() + "/f2"));

    // A sync download removes what the service does not have.
    put(in + "/f1/extra.txt", "local only");
    // Sync works on the folder fetched before, so the extra file is the one difference it has to
    // remove.
    o = producers::QueueDownloads(&h.engine, {entries, {1}}, in, "/demo/q", Mode::kSync, true, 1);
    ASSERT_EQ(o.queued.size(), 1u);
    EXPECT_EQ(o.queued[0].type, -4);
    r = finish(h, o, 4);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, -4);
    EXPECT_GE(r[0].result, kTaskResultDone) << r[0].errorText;
    EXPECT_FALSE(fs::exists(in + "/f1/extra.txt"));
    EXPECT_TRUE(sameTree(in + "/f1", remote() + "/f1"));

    // Continue mode completes a truncated file.
    const std::string whole = readBytes(remote() + "/big.bin");
    // The first 5 MiB are correct and 91 MiB are missing. A transfer from the start would also end
    // with an equal file, so the byte count below is what proves that it continued.
    writeBytes(in + "/big.bin", whole.substr(0, 5u << 20));
    o = producers::QueueDownloads(&h.engine, {entries, {5}}, in, "/demo/q", Mode::kContinue, true,
                                  1);
    ASSERT_EQ(o.queued.size(), 1u);
    EXPECT_EQ(o.queued[0].continueMode, 1);
    r = finish(h, o, 5);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GE(r[0].result, kTaskResultDone) << r[0].errorText;
    EXPECT_LT(r[0].byteCount, static_cast<int64_t>(whole.size()));  // only the rest moved
    EXPECT_TRUE(norvo_test::sameFile(in + "/big.bin", remote() + "/big.bin"));
    // local is declared after h and so is destroyed before it. Stopping here ends the engine's
    // work before its target folder goes away.
    h.engine.StopAll();
}

TEST_F(ProducersE2e, UploadsInBackupMode) {
    Harness h;
    ASSERT_TRUE(connect(h, true)) << h.slot0().errorText;
    // The service's backup folder on disk, where the remote path /up becomes backup/up.
    const std::string backup = box->root() + "/backup";
    const std::string out = remote();  // the files of the share are the upload's source
    const auto entries =
        pane({{"f1", 0}, {"f2", 0}, {"one.txt", 5}, {"two.bin", -1}, {"big.bin", -1}});

    fs::create_directories(backup + "/up");
    box->giveFolders();  // the service's user writes there
    producers::Outcome o =
        producers::QueueUploads(&h.engine, {entries, {3}}, out, "/up", Mode::kPlain, true, 1);
    ASSERT_EQ(o.queued.size(), 1u);
    EXPECT_EQ(o.queued[0].type, 1);
    auto r = finish(h, o, 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GE(r[0].result, kTaskResultDone) << r[0].errorText;
    EXPECT_EQ(readBytes(backup + "/up/one.txt"), "one file");

    // Row 1 is a folder and rows 4 and 5 are files: a joint task for the two files, then one for
    // the folder.
    o = producers::QueueUploads(&h.engine, {entries, {1, 4, 5}}, out, "/up", Mode::kPlain, true, 1);
    ASSERT_EQ(o.queued.size(), 2u);
    EXPECT_EQ(o.queued[0].type, 2);
    EXPECT_EQ(o.queued[1].type, 3);
    r = finish(h, o, 1);
    ASSERT_EQ(r.size(), 2u);
    for (const auto& t : r) EXPECT_GE(t.result, kTaskResultDone) << t.type << " " << t.errorText;
    EXPECT_TRUE(norvo_test::sameFile(backup + "/up/two.bin", out + "/two.bin"));
    EXPECT_TRUE(norvo_test::sameFile(backup + "/up/big.bin", out + "/big.bin"));
    EXPECT_TRUE(sameTree(backup + "/up/f1", out + "/f1"));

    // A sync upload removes what the local folder does not have.
    put(backup + "/up/f2/remote-only.txt", "x");
    // The file was just written by the test's own user, so the folders are handed over again
    // before the service has to delete it. The truncated big.bin below needs the same.
    box->giveFolders();
    o = producers::QueueUploads(&h.engine, {entries, {2}}, out, "/up", Mode::kSync, true, 1);
    ASSERT_EQ(o.queued.size(), 1u);
    EXPECT_EQ(o.queued[0].type, 4);
    r = finish(h, o, 3);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GE(r[0].result, kTaskResultDone) << r[0].errorText;
    EXPECT_FALSE(fs::exists(backup + "/up/f2/remote-only.txt"));
    EXPECT_TRUE(sameTree(backup + "/up/f2", out + "/f2"));

    // Continue upload completes a truncated remote file.
    const std::string whole = readBytes(out + "/big.bin");
    // 7 MiB of the right content are left in place, and the upload has to add the other 89.
    writeBytes(backup + "/up/big.bin", whole.substr(0, 7u << 20));
    box->giveFolders();
    o = producers::QueueUploads(&h.engine, {entries, {5}}, out, "/up", Mode::kContinue, true, 1);
    r = finish(h, o, 4);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GE(r[0].result, kTaskResultDone) << r[0].errorText;
    EXPECT_TRUE(norvo_test::sameFile(backup + "/up/big.bin", out + "/big.bin"));
    h.engine.StopAll();
}

// Runs twice: the first pass hands the stopped task back to start over, the second to continue
// from the partial file. Both must finish under the old task id with an identical file.
TEST_F(ProducersE2e, AStoppedTransferFailsAndCompletesWhenHandedBack) {
    Harness h;
    ASSERT_TRUE(connect(h, false)) << h.slot0().errorText;
    norvo_test::TempFolder local;
    const std::string in = local.file("in");
    fs::create_directories(in);
    const auto entries = pane({{"big.bin", -1}});
    for (const bool resume : {false, true}) {
        // On the first pass there is nothing to remove, which is no error. On the second it clears
        // the completed file, so that pass also begins with nothing.
        fs::remove(in + "/big.bin");
        const size_t before = h.records().size();
        producers::Outcome o = producers::QueueDownloads(&h.engine, {entries, {1}}, in, "/demo/q",
                                                         Mode::kPlain, true, 1);
        ASSERT_EQ(o.queued.size(), 1u);
        // Stop the transfer once a few MiB arrived: the data abort of whichever slot took it.
        const int64_t start = h.engine.session()->downloadedBytes;
        // The watcher starts before the slots are woken, so it sees the transfer from its first
        // byte. It measures from start because the session's counter runs on: in the second pass
        // the total of the first would already exceed 4 MiB and stop the transfer at once.
        std::thread stopper([&] {
            const uint64_t t0 = platform::tickCount64();
            // The time limit ends the loop even if no data arrives, so the join below cannot wait
            // forever.
            while (h.engine.session()->downloadedBytes - start < (4 << 20) &&
                   platform::tickCount64() - t0 < 60000)
                std::this_thread::yield();
            h.engine.slot(1)->dataAbort = 1;
            h.engine.slot(2)->dataAbort = 1;
        });
        std::vector<std::string> log;
        producers::WakeTransferSlots(&h.engine, log);
        ASSERT_TRUE(h.waitRecords(before + 1, 120000));
        // Joined before the task is handed back, so that no late abort can hit the second
        // transfer.
        stopper.join();
        ZR_QornClient_Taskdata failed = h.records().back();
        EXPECT_EQ(failed.taskId, o.queued[0].taskId);
        EXPECT_LT(failed.result, kTaskResultDone);
        // Fatal, because a complete file here would mean the stop came too late and there would be
        // nothing left to resume.
        ASSERT_LT(fs::file_size(in + "/big.bin"), kBigSize);
        // Handed back as the retry handlers do: reset, continue flag for the resume.
        ZR_QornClient_Taskdata again = o.queued[0];
        again.continueMode = resume ? 1 : 0;
        ASSERT_TRUE(taskrows::RequeueTask(&h.engine, again, true));
        producers::WakeTransferSlots(&h.engine, log);
        // The failed record stays in the list and the retry adds its own, hence two more than
        // before.
        ASSERT_TRUE(h.waitRecords(before + 2, 120000));
        const ZR_QornClient_Taskdata done = h.records().back();
        EXPECT_EQ(done.taskId, o.queued[0].taskId);  // the old id
        EXPECT_GE(done.result, kTaskResultDone) << done.errorText;
        EXPECT_TRUE(norvo_test::sameFile(in + "/big.bin", remote() + "/big.bin")) << resume;
        // Just the resumed pass must move less than the whole file; starting over may transfer all
        // of it again.
        if (resume) {
            EXPECT_LT(done.byteCount, static_cast<int64_t>(kBigSize));
        }
    }
    h.engine.StopAll();
}

}  // namespace

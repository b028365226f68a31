// The timer's schedule and the backup due rule over an injected clock, the io queue and its
// copies, and the automatic backup's folder mirror on real folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "service/core/configuredroots.h"
#include "service/server/filejobs.h"
#include "service/server/qornsvr.h"
#include "service/server/timerdaemon.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kStart = 1800000000;  // the injected clock's service start
constexpr int64_t kNever = -1;          // no run since the start (lastBackupTime 0)

// One moment of the service's life: the duties that fall due at that pass and whether the
// backup decision of the 100-s step starts a run.
struct Moment {
    int64_t elapsed;     // seconds since the start: the pass that ends then
    int64_t lastRunAgo;  // seconds since the last run, or kNever
    int hour;            // the local hour at that moment
    int32_t gapHours;
    int32_t execHour;
    bool requested;  // BKUP
    bool map, mail, longStep, backup;
};

const Moment kMoments[] = {
    // Pass by pass: map upkeep every 30 s, log ticks and mail every 60 s, the long step every 100
    // s.
    {5, kNever, 9, 48, 2, false, false, false, false, false},
    {25, kNever, 9, 48, 2, false, false, false, false, false},
    {30, kNever, 9, 48, 2, false, true, false, false, false},
    {60, kNever, 9, 48, 2, false, true, true, false, false},
    {95, kNever, 9, 48, 2, false, false, false, false, false},
    // The first long step runs a backup whatever the hour: the last run is not kept.
    {100, kNever, 9, 48, 2, false, false, false, true, true},
    {120, kNever, 9, 48, 2, false, true, true, false, false},
    {180, kNever, 9, 48, 2, false, true, true, false, false},
    {200, 100, 9, 48, 2, false, false, false, true, false},
    {300, 200, 9, 48, 2, false, true, true, true, false},
    // A request runs at the next long step at any hour.
    {300, 200, 9, 48, 2, true, true, true, true, true},
    // 48 h after a run at 02:00 the next one starts at 02:00, not before, not in another hour.
    {400, 47 * 3600, 2, 48, 2, false, false, false, true, false},
    {500, 48 * 3600, 1, 48, 2, false, false, false, true, false},
    {600, 48 * 3600, 2, 48, 2, false, true, true, true, true},
    {700, 48 * 3600 + 100, 3, 48, 2, false, false, false, true, false},
    // Past gap + one day it runs at any hour.
    {800, 72 * 3600, 15, 48, 2, false, false, false, true, true},
    // A gap of 24 h at hour 23.
    {900, 24 * 3600, 23, 24, 23, false, true, true, true, true},
    {1000, 23 * 3600, 23, 24, 23, false, false, false, true, false},
    // A run that started moments ago (the clock went back) counts as due at the hour.
    {1100, 30, 2, 48, 2, false, false, false, true, true},
};

TEST(TimerSchedule, DutiesAndTheBackupRuleOverAnInjectedClock) {
    ZR_TimerSchedule schedule;
    int64_t clock = 0;
    for (const Moment& m : kMoments) {
        SCOPED_TRACE("elapsed " + std::to_string(m.elapsed) + " hour " + std::to_string(m.hour));
        ZR_TimerDuties due;
        // Passes run up to this moment; one row may repeat the moment of the row before.
        if (clock < m.elapsed) {
            while (clock < m.elapsed) {
                due = schedule.nextPass();
                clock += 5;
            }
        } else {
            due = ZR_TimerDuties{m.map, m.mail, m.longStep};
        }
        EXPECT_EQ(due.mapUpkeep, m.map);
        EXPECT_EQ(due.mailCheck, m.mail);
        EXPECT_EQ(due.longStep, m.longStep);
        const int64_t now = kStart + m.elapsed;
        const int64_t lastRun = m.lastRunAgo == kNever ? 0 : now - m.lastRunAgo;
        EXPECT_EQ(
            due.longStep && backupIsDue(m.requested, now, lastRun, m.hour, m.gapHours, m.execHour),
            m.backup);
    }
}

TEST(TimerSchedule, PassWaitComesFromTheEnvironment) {
    const struct {
        const char* value;
        uint32_t ms;
    } cases[] = {{nullptr, 5000}, {"", 5000}, {"200", 200}, {"3", 10}, {"9000", 5000}, {"x", 5000}};
    for (const auto& c : cases) {
        if (c.value)
            setenv(kTimerPassEnv, c.value, 1);
        else
            unsetenv(kTimerPassEnv);
        EXPECT_EQ(timerPassWaitMs(), c.ms) << (c.value ? c.value : "unset");
    }
    unsetenv(kTimerPassEnv);
}

// A server object without its threads, for the queue and the copies.
class FileJobs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        root_ = dir_ / "area";
        fs::create_directories(root_);
        configuredRoots().replace({root_});  // as the configuration names it
    }
    void TearDown() override { stopIo(); }
    IoTask copyTask(const std::string& from, const std::string& to, int type = 0) {
        IoTask t;
        t.type = type;
        t.source = root_ + "/" + from;
        t.destination = root_ + "/" + to;
        t.sourceRoot = t.destinationRoot = root_;
        return t;
    }
    void startIo() {
        svr_.ioControl.clear(&svr_);
        ThreadControl* c = &svr_.ioControl;
        ASSERT_TRUE(c->thread.start([c] { ZR_QornSvr::ioDaemonThread(c); }, kThreadStackSmall));
        while (!c->running) platform::sleepMs(1);
    }
    void stopIo() {
        ThreadControl& c = svr_.ioControl;
        if (!c.thread.joinable()) return;
        c.stopRequest = 1;
        platform::ThreadMailbox::post(c.threadId, platform::kWmUser + 21);
        c.thread.join();
    }
    bool waitDone(uint32_t count) {
        for (int i = 0; i < 5000 && svr_.ioTasksDone < count; ++i) platform::sleepMs(1);
        return svr_.ioTasksDone >= count;
    }

    norvo_test::TempFolder dir_;
    std::string root_;
    ZR_QornSvr svr_;
};

TEST_F(FileJobs, TheQueueRefusesThe257thTaskAndAStoppedThread) {
    EXPECT_FALSE(svr_.pushIoTask(copyTask("a", "b")));  // no io thread
    svr_.ioControl.running = 1;                         // running, but taking nothing
    for (std::size_t i = 0; i < kMaxIoTasks; ++i)
        ASSERT_TRUE(svr_.pushIoTask(copyTask("a", "b"))) << i;
    EXPECT_FALSE(svr_.pushIoTask(copyTask("a", "b")));
    EXPECT_EQ(svr_.ioTaskCount(), kMaxIoTasks);
    // The oldest goes first and makes room for one more.
    EXPECT_FALSE(svr_.runIoTask(nullptr));  // its source is missing
    EXPECT_TRUE(svr_.pushIoTask(copyTask("a", "b")));
    EXPECT_FALSE(svr_.pushIoTask(copyTask("a", "b")));
    svr_.ioControl.running = 0;
}

TEST_F(FileJobs, TheIoThreadCopiesAndCountsEachKindOfTask) {
    const std::string data = norvo_test::randomBytes(2 * kCopyBlockSize + 11, 3);
    ASSERT_TRUE(norvo_test::writeBytes(root_ + "/big.bin", data));
    ASSERT_EQ(platform::setFileTimes((root_ + "/big.bin").c_str(), 1234567890), 0);
    ASSERT_TRUE(norvo_test::writeBytes(root_ + "/same.txt", "same"));
    startIo();
    const struct {
        IoTask task;
        bool done;
    } cases[] = {
        {copyTask("big.bin", "copy.bin"), true},
        {copyTask("same.txt", "same.txt"), true},  // one file: nothing to copy
        {copyTask("same.txt", "SAME.txt"), true},  // another file on Linux
        {copyTask("big.bin", "copy.bin"), true},   // current: size and time
        {copyTask("missing", "x"), false},
        {copyTask("same.txt", "folder", 2), false},      // folder tasks are dropped
        {copyTask("same.txt", "y", 5), true},            // done without work
        {copyTask("same.txt", "../escape.txt"), false},  // outside its folder
    };
    uint32_t expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task.destination);
        const uint32_t before = svr_.ioTasksDone;
        ASSERT_TRUE(svr_.pushIoTask(c.task));
        if (c.done) {
            ++expected;
            EXPECT_TRUE(waitDone(expected));
        } else {
            platform::sleepMs(50);
            EXPECT_EQ(svr_.ioTasksDone, before);
        }
    }
    EXPECT_TRUE(norvo_test::readBytes(root_ + "/copy.bin") == data);
    platform::FileStat st;
    ASSERT_EQ(platform::statPath((root_ + "/copy.bin").c_str(), st), 0);
    EXPECT_EQ(st.mtime, 1234567890);
    EXPECT_EQ(norvo_test::readBytes(root_ + "/SAME.txt"), "same");
    EXPECT_EQ(norvo_test::readBytes(root_ + "/same.txt"), "same");
    EXPECT_FALSE(fs::exists(root_ + "/folder"));
    EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
}

// ---- automatic backup -----------------------------------------------------------------------

// Regular files (path -> bytes) and folders of a tree, links and, when asked, hidden names
// left out.
std::map<std::string, std::string> treeOf(const std::string& top, bool skipHidden = true) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if ((skipHidden && name[0] == '.') || it->is_symlink()) {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        const std::string rel = fs::relative(it->path(), top).string();
        out[rel] =
            it->is_directory() ? std::string("<dir>") : norvo_test::readBytes(it->path().string());
    }
    return out;
}

int64_t mtimeOf(const std::string& path) {
    platform::FileStat st;
    return platform::lstatPath(path.c_str(), st) == 0 ? st.mtime : -1;
}

class AutoBackup : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        src_ = dir_ / "source";
        dst_ = dir_ / "backup";
        out_ = dir_ / "outside";
        for (const std::string& d : {src_ + "/docs/deep", dst_, out_}) fs::create_directories(d);
        configuredRoots().replace({src_, dst_});
        put("a.txt", "alpha");
        put("docs/b.txt", "bravo");
        put("docs/deep/c.bin", norvo_test::randomBytes(kCopyBlockSize + 5, 9));
        put(".hidden", "hidden");
        put("docs/.hidden-too", "hidden");
        norvo_test::writeBytes(out_ + "/secret", "secret");
        fs::create_symlink(out_, src_ + "/linked-folder");
        fs::create_symlink(out_ + "/secret", src_ + "/linked-file");
        buffer_.resize(kCopyBlockSize);
        svr_.settings.Backup_syncmode = 1;
        svr_.settings.Backup_checktime = 1;
        svr_.settings.Backup_nosyshidden = 1;
    }
    void put(const std::string& rel, const std::string& data, int64_t mtime = 1700000000) {
        norvo_test::writeBytes(src_ + "/" + rel, data);
        platform::setFileTimes((src_ + "/" + rel).c_str(), mtime);
    }
    bool run() {
        return backupSyncFolder(svr_, src_.c_str(), dst_.c_str(), std::span<char>(buffer_));
    }

    norvo_test::TempFolder dir_;
    std::string src_, dst_, out_;
    std::vector<char> buffer_;
    ZR_QornSvr svr_;
};

TEST_F(AutoBackup, MirrorsTheTreeWithItsTimesAndCopiesNothingAgain) {
    ASSERT_TRUE(run());
    EXPECT_EQ(treeOf(dst_), treeOf(src_));
    EXPECT_EQ(mtimeOf(dst_ + "/docs/deep/c.bin"), 1700000000);
    // Hidden names, links and what linked folders hold stay behind.
    for (const char* rel : {".hidden", "docs/.hidden-too", "linked-folder", "linked-file"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(dst_ + "/" + rel))) << rel;
    EXPECT_EQ(svr_.backupFailCount, 0u);
    const uint64_t bytes = svr_.backupBytes;
    EXPECT_EQ(bytes, 5u + 5u + kCopyBlockSize + 5u);

    // A run with nothing changed copies nothing, also with modification times compared.
    ASSERT_TRUE(run());
    EXPECT_EQ(svr_.backupBytes, bytes);
    EXPECT_EQ(svr_.backupFailCount, 0u);

    // Without hidden names skipped they are mirrored too.
    svr_.settings.Backup_nosyshidden = 0;
    ASSERT_TRUE(run());
    EXPECT_EQ(treeOf(dst_, false), treeOf(src_, false));
}

TEST_F(AutoBackup, TheCopyKeepsTheModeOfEachFolderAndFile) {
    const struct {
        const char* rel;
        fs::perms mode;
    } cases[] = {{"docs", fs::perms(0700)},
                 {"docs/deep", fs::perms(0750)},
                 {"docs/b.txt", fs::perms(0600)},
                 {"a.txt", fs::perms(0644)}};
    for (const auto& c : cases) fs::permissions(src_ + "/" + c.rel, c.mode);
    ASSERT_TRUE(run());
    for (const auto& c : cases)
        EXPECT_EQ(fs::status(dst_ + "/" + c.rel).permissions(), c.mode) << c.rel;
    EXPECT_EQ(svr_.backupFailCount, 0u);
}

TEST_F(AutoBackup, SyncModeRemovesStraysAndLinksButNotWhatTheyName) {
    ASSERT_TRUE(run());
    norvo_test::writeBytes(dst_ + "/stray.txt", "stray");
    fs::create_directories(dst_ + "/stray-folder/sub");
    norvo_test::writeBytes(dst_ + "/A.txt", "alpha");  // another name on Linux
    fs::create_symlink(out_ + "/secret", dst_ + "/points-out");
    fs::create_symlink(out_, dst_ + "/folder-out");
    fs::remove(dst_ + "/docs/b.txt");
    fs::create_symlink(out_ + "/secret", dst_ + "/docs/b.txt");  // a link in a file's place
    fs::remove_all(dst_ + "/docs/deep");
    fs::create_symlink(out_, dst_ + "/docs/deep");  // a link in a folder's place
    norvo_test::writeBytes(dst_ + "/.kept", "hidden names are not touched");
    ASSERT_TRUE(run());
    EXPECT_EQ(treeOf(dst_), treeOf(src_));
    for (const char* rel : {"stray.txt", "stray-folder", "A.txt", "points-out", "folder-out"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(dst_ + "/" + rel))) << rel;
    EXPECT_FALSE(fs::is_symlink(dst_ + "/docs/b.txt"));
    EXPECT_FALSE(fs::is_symlink(dst_ + "/docs/deep"));
    EXPECT_EQ(norvo_test::readBytes(out_ + "/secret"), "secret");
    EXPECT_EQ(fs::directory_entry(out_ + "/secret").file_size(), 6u);
    EXPECT_FALSE(fs::exists(out_ + "/c.bin"));
    EXPECT_TRUE(fs::exists(dst_ + "/.kept"));

    // Outside sync mode strays stay; an emptied source empties its backup in sync mode.
    svr_.settings.Backup_syncmode = 0;
    norvo_test::writeBytes(dst_ + "/stray.txt", "stray");
    ASSERT_TRUE(run());
    EXPECT_TRUE(fs::exists(dst_ + "/stray.txt"));
    svr_.settings.Backup_syncmode = 1;
    for (const auto& e : fs::directory_iterator(src_)) fs::remove_all(e.path());
    ASSERT_TRUE(run());
    EXPECT_TRUE(treeOf(dst_).empty());
}

TEST_F(AutoBackup, ChangesAreFoundBySizeAndWhenAskedByTime) {
    ASSERT_TRUE(run());
    // The same size, another time and other bytes: not copied without time checks.
    put("a.txt", "ALPHA", 1700000100);
    svr_.settings.Backup_checktime = 0;
    ASSERT_TRUE(run());
    EXPECT_EQ(norvo_test::readBytes(dst_ + "/a.txt"), "alpha");
    svr_.settings.Backup_checktime = 1;
    ASSERT_TRUE(run());
    EXPECT_EQ(norvo_test::readBytes(dst_ + "/a.txt"), "ALPHA");
    EXPECT_EQ(mtimeOf(dst_ + "/a.txt"), 1700000100);
    // Another size is always a change.
    svr_.settings.Backup_checktime = 0;
    put("docs/b.txt", "bravo!", 1700000000);
    ASSERT_TRUE(run());
    EXPECT_EQ(norvo_test::readBytes(dst_ + "/docs/b.txt"), "bravo!");
}

TEST_F(AutoBackup, RefusesPairsItCannotOrMustNotWalk) {
    const uint32_t before = svr_.backupFailCount;
    fs::create_directories(src_ + "/inner");
    configuredRoots().replace({src_, dst_, src_ + "/inner", src_ + "/docs"});
    const struct {
        std::string source, backup;
    } pairs[] = {
        {src_, dir_ / "missing"},  // no backup folder
        {src_, src_ + "/inner"},   // the backup inside its source
        {src_ + "/docs", src_},    // the source inside its backup: sync would delete it
    };
    for (const auto& p : pairs) {
        EXPECT_FALSE(
            backupSyncFolder(svr_, p.source.c_str(), p.backup.c_str(), std::span<char>(buffer_)))
            << p.backup;
    }
    EXPECT_EQ(svr_.backupFailCount, before + 3);
    EXPECT_EQ(norvo_test::readBytes(src_ + "/docs/b.txt"), "bravo");
    EXPECT_FALSE(backupSyncFolder(svr_, "/", dst_.c_str(), std::span<char>(buffer_)));  // too short
}

TEST_F(AutoBackup, TheDecisionDropsARequestWhileARunIsOnAndStartsOneOtherwise) {
    svr_.settings.Backup_source_1[0] = '\0';
    std::snprintf(svr_.settings.Backup_source_2, sizeof svr_.settings.Backup_source_2, "%s",
                  src_.c_str());
    std::snprintf(svr_.settings.Backup_dest_2, sizeof svr_.settings.Backup_dest_2, "%s",
                  dst_.c_str());
    svr_.settings.Enable_backup = 1;
    EXPECT_TRUE(backupPairsValid(svr_.settings));  // pair 2 alone

    svr_.backupControl.running = 1;  // a run in progress
    svr_.backupRequested = 1;
    startBackupWhenDue(svr_, true, kStart);
    EXPECT_EQ(svr_.backupRequested, 0);
    EXPECT_EQ(svr_.lastBackupTime, 0);
    svr_.backupControl.running = 0;

    // Not valid: nothing, the request stays.
    svr_.backupRequested = 1;
    startBackupWhenDue(svr_, false, kStart);
    EXPECT_EQ(svr_.backupRequested, 1);

    // Due: the run mirrors pair 2 (pair 1 is empty) on its own thread.
    startBackupWhenDue(svr_, true, kStart);
    EXPECT_EQ(svr_.backupRequested, 0);
    EXPECT_EQ(svr_.lastBackupTime, kStart - 60);
    for (int i = 0; i < 5000 && svr_.backupControl.running; ++i) platform::sleepMs(1);
    ASSERT_EQ(svr_.backupControl.running, 0);
    svr_.backupControl.thread.join();
    EXPECT_EQ(treeOf(dst_), treeOf(src_));
}

}  // namespace

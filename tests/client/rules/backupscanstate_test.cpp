// What the backup scan thread shares with the window: the target and lists taken only while no
// scan runs, the scan's own thread started once at a time and a stop that waits for its end.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "client/rules/backupscanstate.h"
#include "platform/clock.h"

// Named, so that its helpers stay apart from those of the other tests of a unity build.
namespace backupscanstate_test {

using norvoc::BackupScanState;

// A collector that finds one picture.
int onePicture(const std::atomic<uint8_t>&, std::string& list) {
    list = "/home/u/Pictures/a.png\r\n";
    return 1;
}

TEST(BackupScanState, PrepareTakesTheTargetOnlyWhileNoScanRuns) {
    BackupScanState s;
    ASSERT_TRUE(s.prepare("/old"));
    EXPECT_EQ(s.collect({nullptr, onePicture, nullptr, nullptr}), 1);
    ASSERT_TRUE(s.start([&] {
        while (!s.stopped()) platform::sleepMs(1);
    }));
    EXPECT_FALSE(s.prepare("/demo/host"));
    EXPECT_EQ(s.target(), "/old");
    EXPECT_EQ(s.list(1), "/home/u/Pictures/a.png\r\n");
    s.end();
    EXPECT_TRUE(s.prepare("/demo/host"));
    EXPECT_EQ(s.target(), "/demo/host");
    for (int i = 0; i < norvoc::kBackupListCount; ++i) EXPECT_TRUE(s.list(i).empty()) << i;
}

// The collectors fill their own lists in order and none runs once the scan is stopped; the
// lists handed on leave neither lists nor target.
TEST(BackupScanState, CollectFillsEachListUntilAStop) {
    BackupScanState s;
    ASSERT_TRUE(s.prepare("/bk"));
    EXPECT_EQ(s.collect({onePicture, nullptr, onePicture, nullptr}), 2);
    EXPECT_EQ(s.list(0), "/home/u/Pictures/a.png\r\n");
    EXPECT_TRUE(s.list(1).empty());
    EXPECT_EQ(s.list(2), "/home/u/Pictures/a.png\r\n");
    s.finish();
    EXPECT_TRUE(s.target().empty());
    for (int i = 0; i < norvoc::kBackupListCount; ++i) EXPECT_TRUE(s.list(i).empty()) << i;
    s.end();  // the stop byte, without a scan
    EXPECT_TRUE(s.stopped());
    EXPECT_EQ(s.collect({onePicture, onePicture, onePicture, onePicture}), 0);
    EXPECT_TRUE(s.list(0).empty());
}

TEST(BackupScanState, OneScanAtATimeAndEndWaitsForIt) {
    BackupScanState s;
    std::atomic<int> bodies{0};
    std::atomic<bool> collected{false};
    // The body runs until it is asked to stop, as the collectors do between files.
    const auto body = [&] {
        ++bodies;
        s.collect({onePicture, nullptr, nullptr, nullptr});
        collected = true;
        while (!s.stopped()) platform::sleepMs(1);
    };
    ASSERT_TRUE(s.start(body));
    EXPECT_TRUE(s.running());  // up before the thread has run
    EXPECT_FALSE(s.start(body));
    EXPECT_FALSE(s.prepare("/x"));
    for (int i = 0; i < 10000 && !collected; ++i) platform::sleepMs(1);
    s.end();
    EXPECT_FALSE(s.running());
    EXPECT_TRUE(s.started());
    EXPECT_EQ(bodies, 1);
    EXPECT_EQ(s.list(0), "/home/u/Pictures/a.png\r\n");

    // A scan that ended by itself leaves running down; the next start clears the stop byte.
    ASSERT_TRUE(s.start([&] { ++bodies; }));
    EXPECT_FALSE(s.stopped());
    for (int i = 0; i < 10000 && s.running(); ++i) platform::sleepMs(1);
    EXPECT_FALSE(s.running());
    EXPECT_EQ(bodies, 2);
    s.end();
    s.end();  // a second stop without a scan is harmless
    EXPECT_FALSE(s.running());
}

}  // namespace backupscanstate_test

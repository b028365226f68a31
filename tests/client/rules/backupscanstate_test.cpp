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

TEST(BackupScanState, PrepareTakesTheTargetOnlyWhileNoScanRuns) {
    BackupScanState s;
    s.lists[1] = "/home/u/Pictures/a.png\r\n";
    s.target = "/old";
    s.running = 1;
    EXPECT_FALSE(s.prepare("/demo/host"));
    EXPECT_EQ(s.target, "/old");
    EXPECT_EQ(s.lists[1], "/home/u/Pictures/a.png\r\n");
    s.running = 0;
    EXPECT_TRUE(s.prepare("/demo/host"));
    EXPECT_EQ(s.target, "/demo/host");
    for (const std::string& l : s.lists) EXPECT_TRUE(l.empty());
}

TEST(BackupScanState, OneScanAtATimeAndEndWaitsForIt) {
    BackupScanState s;
    std::atomic<int> bodies{0};
    // The body runs until it is asked to stop, as the collectors do between files.
    const auto body = [&] {
        ++bodies;
        s.lists[0] = "/home/u/Documents/a.txt\r\n";
        while (!s.stop) platform::sleepMs(1);
    };
    ASSERT_TRUE(s.start(body));
    EXPECT_EQ(s.running, 1);  // up before the thread has run
    EXPECT_FALSE(s.start(body));
    EXPECT_FALSE(s.prepare("/x"));
    s.end();
    EXPECT_EQ(s.running, 0);
    EXPECT_EQ(s.started, 1);
    EXPECT_EQ(bodies, 1);
    EXPECT_EQ(s.lists[0], "/home/u/Documents/a.txt\r\n");

    // A scan that ended by itself leaves running down; the next start clears the stop byte.
    ASSERT_TRUE(s.start([&] { ++bodies; }));
    EXPECT_EQ(s.stop, 0);
    for (int i = 0; i < 10000 && s.running; ++i) platform::sleepMs(1);
    EXPECT_EQ(s.running, 0);
    EXPECT_EQ(bodies, 2);
    s.end();
    s.end();  // a second stop without a scan is harmless
    EXPECT_EQ(s.running, 0);
}

}  // namespace backupscanstate_test

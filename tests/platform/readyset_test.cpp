// The ready set: a socket armed once is reported once, for what it was armed for, and a wake
// from another thread ends a wait at once.
#include "platform/readyset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "tests/support/loopback.h"

using namespace platform;
using norvo_test::LoopbackPair;
using norvo_test::makeLoopbackPair;

TEST(ReadySet, AnArmedSocketIsReportedOnceForWhatItWasArmedFor) {
    ReadySet set;
    ASSERT_TRUE(set.valid());
    LoopbackPair p;
    ASSERT_TRUE(makeLoopbackPair(AddressFamily::kIpv4, p));
    uint64_t keys[4] = {};
    // Armed to read: nothing arrived, nothing reported.
    ASSERT_TRUE(set.arm(p.server.get(), false, 7, false));
    EXPECT_EQ(set.wait(keys, 4, 50), 0);
    ASSERT_EQ(sendSome(p.client.get(), "x", 1), 1);
    ASSERT_EQ(set.wait(keys, 4, 2000), 1);
    EXPECT_EQ(keys[0], 7u);
    // One-shot: still readable, but not reported until armed again.
    EXPECT_EQ(set.wait(keys, 4, 50), 0);
    ASSERT_TRUE(set.arm(p.server.get(), false, 8, true));
    ASSERT_EQ(set.wait(keys, 4, 2000), 1);
    EXPECT_EQ(keys[0], 8u);
    // Armed to write: an empty send buffer is writable at once.
    ASSERT_TRUE(set.arm(p.server.get(), true, 9, true));
    ASSERT_EQ(set.wait(keys, 4, 2000), 1);
    EXPECT_EQ(keys[0], 9u);
    // A peer's close is reported to a socket armed to read.
    char buf[4];
    ASSERT_EQ(recvSome(p.server.get(), buf, sizeof buf), 1);
    ASSERT_TRUE(set.arm(p.server.get(), false, 10, true));
    p.client.reset();
    ASSERT_EQ(set.wait(keys, 4, 2000), 1);
    EXPECT_EQ(keys[0], 10u);
    // A socket number taken to be a member that is not (closed and made anew since) is armed
    // all the same.
    LoopbackPair q;
    ASSERT_TRUE(makeLoopbackPair(AddressFamily::kIpv4, q));
    ASSERT_TRUE(set.arm(q.server.get(), true, 11, true));
    ASSERT_EQ(set.wait(keys, 4, 2000), 1);
    EXPECT_EQ(keys[0], 11u);
}

TEST(ReadySet, AWakeEndsTheWaitAtOnce) {
    ReadySet set;
    ASSERT_TRUE(set.valid());
    uint64_t keys[1];
    std::thread waker([&set] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        set.wake();
    });
    const uint64_t start = tickCount64();
    EXPECT_EQ(set.wait(keys, 1, 10000), 0);
    EXPECT_LT(tickCount64() - start, 5000u);
    waker.join();
    // A wake raised before the wait ends the next one.
    set.wake();
    EXPECT_EQ(set.wait(keys, 1, 10000), 0);
    EXPECT_EQ(set.wait(keys, 1, 20), 0);
}

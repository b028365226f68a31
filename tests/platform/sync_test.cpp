// Recursive lock, semaphore limits and time-outs, manual and auto-reset events.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"

using namespace platform;

namespace {

// Elapsed time is bounded from below only; an upper bound would flake on a busy machine.
uint64_t elapsedSince(uint64_t start) {
    return tickCount64() - start;
}

// Waits (up to 10 s) until counter reaches want; then gives any extra waiter that should
// not pass a moment to do so wrongly.
void settle(const std::atomic<int>& counter, int want) {
    uint64_t t0 = tickCount64();
    while (counter.load() < want && elapsedSince(t0) < 10000) sleepMs(5);
    sleepMs(100);
}

TEST(RecursiveMutex, ReentersForOwnerOnly) {
    RecursiveMutex m;
    m.lock();
    EXPECT_TRUE(m.tryLock());  // the owner enters again
    bool otherGot = true;
    std::thread([&] { otherGot = m.tryLock(); }).join();
    EXPECT_FALSE(otherGot);
    m.unlock();
    std::thread([&] { otherGot = m.tryLock(); }).join();
    EXPECT_FALSE(otherGot);  // still held once
    m.unlock();
    std::thread([&] {
        otherGot = m.tryLock();
        if (otherGot) m.unlock();
    }).join();
    EXPECT_TRUE(otherGot);
}

TEST(Semaphore, MaximumIsHonoured) {
    Semaphore s(0, 72);
    int32_t prev = -1;
    EXPECT_TRUE(s.release(70, &prev));
    EXPECT_EQ(prev, 0);
    EXPECT_FALSE(s.release(3, &prev));  // 73 > 72: refused as a whole
    EXPECT_EQ(prev, 70);
    EXPECT_EQ(s.count(), 70);
    EXPECT_TRUE(s.release(2));
    EXPECT_FALSE(s.release(1));
    EXPECT_FALSE(s.release(0));
    EXPECT_FALSE(s.release(-1));
    EXPECT_EQ(s.count(), 72);
    // Draining with zero-time waits takes exactly the pending count.
    int taken = 0;
    while (s.wait(0)) ++taken;
    EXPECT_EQ(taken, 72);

    Semaphore clipped(5, 2);
    EXPECT_EQ(clipped.count(), 2);
}

TEST(Semaphore, WaitsHonourTimeOut) {
    Semaphore s;
    uint64_t t0 = tickCount64();
    EXPECT_FALSE(s.wait(0));
    EXPECT_FALSE(s.wait(150));
    EXPECT_GE(elapsedSince(t0), 150u);

    // A release from another thread ends an unlimited wait. The clock starts before the
    // releaser does, so that a slow start of the wait cannot hide the releaser's pause.
    t0 = tickCount64();
    std::thread releaser([&] {
        sleepMs(50);
        s.release();
    });
    EXPECT_TRUE(s.wait(kInfinite));
    EXPECT_GE(elapsedSince(t0), 40u);
    releaser.join();
    EXPECT_EQ(s.count(), 0);
}

TEST(Semaphore, EachReleaseWakesOneWaiter) {
    Semaphore s;
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (s.wait(20000)) ++passed;
        });
    sleepMs(50);
    EXPECT_TRUE(s.release(3));
    settle(passed, 3);
    EXPECT_EQ(passed.load(), 3);
    s.release();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(passed.load(), 4);
}

TEST(Event, ManualResetStaysSetAndWakesAll) {
    Event e(true);
    EXPECT_FALSE(e.wait(0));
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (e.wait(5000)) ++woke;
        });
    sleepMs(50);
    e.set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woke.load(), 3);
    EXPECT_TRUE(e.isSet());
    EXPECT_TRUE(e.wait(0));
    EXPECT_TRUE(e.wait(0));
    e.reset();
    uint64_t t0 = tickCount64();
    EXPECT_FALSE(e.wait(100));
    EXPECT_GE(elapsedSince(t0), 100u);
}

TEST(Event, AutoResetLetsOneWaiterPassPerSet) {
    Event e(false, true);
    EXPECT_TRUE(e.wait(0));
    EXPECT_FALSE(e.wait(0));  // the successful wait cleared it

    std::atomic<int> woke{0};
    std::thread a([&] { woke += e.wait(20000) ? 1 : 0; });
    std::thread b([&] { woke += e.wait(20000) ? 1 : 0; });
    sleepMs(50);
    e.set();
    settle(woke, 1);
    EXPECT_EQ(woke.load(), 1);
    EXPECT_FALSE(e.isSet());
    e.set();
    a.join();
    b.join();
    EXPECT_EQ(woke.load(), 2);

    // A set with nobody waiting is kept for the next wait, and only one.
    e.set();
    e.set();
    EXPECT_TRUE(e.wait(0));
    EXPECT_FALSE(e.wait(0));
}

}  // namespace

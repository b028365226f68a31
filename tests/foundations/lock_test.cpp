// Critical sections and the wake-up semaphore: re-entry, exclusion, waits and their
// time-outs, the count limit and the single-signal release.
#include "foundations/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

TEST(Lock, ReentersForTheOwnerAndExcludesOthers) {
    ZR_Lock lock;
    lock.lock();
    lock.lock();  // a critical section is re-entrant
    bool other = true;
    std::thread([&] { other = lock.tryLock(); }).join();
    EXPECT_FALSE(other);
    lock.unlock();
    std::thread([&] { other = lock.tryLock(); }).join();
    EXPECT_FALSE(other);  // still held once
    lock.unlock();
    std::thread([&] {
        other = lock.tryLock();
        if (other) lock.unlock();
    }).join();
    EXPECT_TRUE(other);

    // Eight threads adding under the lock lose no update.
    long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                ZR_LockHold hold(lock);
                total = total + 1;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(total, 8 * 20000);
}

TEST(Semaphore, StartsEmptyAndWaitsHonourTheirTimeOut) {
    ZR_Semaphore sem;
    ASSERT_TRUE(sem.isValid());
    EXPECT_FALSE(sem.wait(0));  // count 0 at creation
    for (uint32_t timeout : {30u, 200u}) {
        const uint64_t t0 = platform::tickCount64();
        EXPECT_FALSE(sem.wait(timeout));
        EXPECT_GE(platform::tickCount64() - t0, timeout);  // never earlier than asked
    }
}

TEST(Semaphore, AWaiterBlocksUntilReleased) {
    ZR_Semaphore sem;
    std::atomic<bool> passed{false};
    std::thread waiter([&] { passed = sem.wait(kWaitInfinite); });
    platform::sleepMs(100);
    EXPECT_FALSE(passed.load());
    const uint64_t t0 = platform::tickCount64();
    ASSERT_TRUE(sem.release());
    waiter.join();
    EXPECT_TRUE(passed.load());
    EXPECT_LT(platform::tickCount64() - t0, 5000u);  // woken by the release, not a time-out
    EXPECT_FALSE(sem.wait(0));                       // the one count was taken
}

TEST(Semaphore, CountLimitAndSingleSignal) {
    ZR_Semaphore sem;
    EXPECT_TRUE(sem.release(kSemaphoreMaxCount));
    EXPECT_FALSE(sem.release());  // past 72: refused
    // The single-signal release leaves exactly one count, however many were pending.
    EXPECT_TRUE(sem.releaseSingle());
    EXPECT_TRUE(sem.wait(0));
    EXPECT_FALSE(sem.wait(0));
    EXPECT_TRUE(sem.releaseSingle());
    EXPECT_TRUE(sem.releaseSingle());
    EXPECT_EQ(sem.drain(), 1);
    EXPECT_FALSE(sem.release(0));
}

}  // namespace

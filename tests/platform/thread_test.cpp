// Threads with stack sizes and the per-thread mailboxes.
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sync.h"

using namespace platform;

namespace {

TEST(Thread, StackSizeIsHonoured) {
    for (size_t want : {size_t(4) << 20, size_t(6) << 20, size_t(8) << 20, size_t(16) << 20}) {
        Thread t;
        size_t got = 0;
        ASSERT_TRUE(t.start(
            [&] {
                pthread_attr_t attr;
                if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                    pthread_attr_getstacksize(&attr, &got);
                    pthread_attr_destroy(&attr);
                }
            },
            want));
        ASSERT_TRUE(t.join());
        // At least the size asked for: glibc may hand out a larger cached stack.
        EXPECT_GE(got, want);
    }
}

TEST(Thread, UsableProcessorsFollowTheAffinity) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int seen = 0;
    std::thread pinned([&] {
        int chosen = 0;
        while (chosen < CPU_SETSIZE - 1 && !CPU_ISSET(chosen, &all)) ++chosen;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(chosen, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) seen = platform::usableProcessorCount();
    });
    pinned.join();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(platform::usableProcessorCount(), CPU_COUNT(&all));
}

TEST(Thread, IdsAreOwnAndDistinct) {
    ThreadId mine = currentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(currentThreadId(), mine);
    Thread t;
    std::atomic<ThreadId> inside{0};
    ASSERT_TRUE(t.start([&] { inside = currentThreadId(); }, 1 << 20));
    ThreadId id = t.id();
    EXPECT_TRUE(t.join());
    EXPECT_FALSE(t.join());  // nothing left to wait for
    EXPECT_EQ(inside.load(), id);
    EXPECT_NE(id, mine);
}

// The starter may post the moment start returns: the mailbox exists before the thread runs.
TEST(ThreadMailbox, PostRightAfterStartArrives) {
    for (int round = 0; round < 20; ++round) {
        Thread t;
        std::atomic<uint32_t> got{0};
        ASSERT_TRUE(t.start(
            [&] {
                ThreadMessage m;
                if (ThreadMailbox::getMessage(m)) got = m.message;
            },
            1 << 20));
        ASSERT_TRUE(ThreadMailbox::post(t.id(), kWmUser + 16, 1, -1));
        t.join();
        EXPECT_EQ(got.load(), kWmUser + 16);
    }
}

// Several posters: every message arrives once, each poster's messages in its order, and the
// parameters unchanged.
TEST(ThreadMailbox, OrderKeptPerPosterAcrossThreads) {
    constexpr int kPosters = 4;
    constexpr int kEach = 2000;
    Thread consumer;
    std::vector<int> next(kPosters, 0);
    std::atomic<bool> inOrder{true};
    Event allPosted(true);
    ASSERT_TRUE(consumer.start(
        [&] {
            ThreadMessage m;
            for (int n = 0; n < kPosters * kEach; ++n) {
                if (!ThreadMailbox::getMessage(m)) {
                    inOrder = false;
                    return;
                }
                int poster = static_cast<int>(m.message - kWmUser);
                if (poster < 0 || poster >= kPosters ||
                    static_cast<int>(m.wparam) != next[poster] ||
                    m.lparam != -static_cast<intptr_t>(m.wparam))
                    inOrder = false;
                else
                    ++next[poster];
            }
            // Nothing beyond what was posted.
            allPosted.wait(kInfinite);
            if (ThreadMailbox::waitMessage(m, 0)) inOrder = false;
        },
        1 << 20));
    std::vector<Thread> posters(kPosters);
    std::atomic<int> failedPosts{0};
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_TRUE(posters[p].start(
            [&, p] {
                for (int i = 0; i < kEach; ++i)
                    if (!ThreadMailbox::post(consumer.id(), kWmUser + p, static_cast<uintptr_t>(i),
                                             -i))
                        ++failedPosts;
            },
            1 << 20, false));
    }
    for (auto& t : posters) t.join();
    allPosted.set();
    consumer.join();
    EXPECT_EQ(failedPosts.load(), 0);
    EXPECT_TRUE(inOrder.load());
    for (int p = 0; p < kPosters; ++p) EXPECT_EQ(next[p], kEach);
}

TEST(ThreadMailbox, PostWithoutMailboxFails) {
    // A thread started without a mailbox, and one whose body has returned.
    Thread plain;
    Event go(true);
    ASSERT_TRUE(plain.start([&] { go.wait(kInfinite); }, 1 << 20, false));
    EXPECT_FALSE(ThreadMailbox::exists(plain.id()));
    EXPECT_FALSE(ThreadMailbox::post(plain.id(), kWmUser));
    go.set();
    plain.join();

    Thread ended;
    ASSERT_TRUE(ended.start([] {}, 1 << 20));
    ThreadId id = ended.id();
    ended.join();
    EXPECT_FALSE(ThreadMailbox::post(id, kWmUser));
    EXPECT_FALSE(ThreadMailbox::post(0, kWmUser));
    EXPECT_FALSE(ThreadMailbox::post(0xFFFFFFF0u, kWmUser));

    // A thread that was not started here gets a mailbox on request.
    ThreadMessage m;
    EXPECT_FALSE(ThreadMailbox::getMessage(m));  // no mailbox yet: fails, does not block
    ASSERT_TRUE(ThreadMailbox::create());
    EXPECT_TRUE(ThreadMailbox::post(currentThreadId(), kWmUser + 1, 7, 8));
    EXPECT_EQ(ThreadMailbox::pending(), 1u);
    ASSERT_TRUE(ThreadMailbox::getMessage(m));
    EXPECT_EQ(m.message, kWmUser + 1);
    EXPECT_EQ(m.wparam, 7u);
    EXPECT_EQ(m.lparam, 8);
    ThreadMailbox::destroy();
    EXPECT_FALSE(ThreadMailbox::post(currentThreadId(), kWmUser));
}

// Two threads that answer each other's messages: each one goes to sleep on its mailbox
// before nearly every message, so a post that slips in between the look at the queue and the
// sleep must still wake it. A lost wake-up shows as a wait that runs into its time-out. A
// timed wait that a post ends returns with the message at once.
TEST(ThreadMailbox, AWaitThatAPostEndsLosesNoWakeUp) {
    constexpr int kRounds = 20000;
    constexpr uint32_t kWaitMs = 5000;
    std::atomic<ThreadId> mainId{0};
    std::atomic<int> timedOut{0};
    ASSERT_TRUE(ThreadMailbox::create());
    mainId = currentThreadId();
    Thread echo;
    ASSERT_TRUE(echo.start(
        [&] {
            ThreadMessage m;
            for (int i = 0; i < kRounds; ++i) {
                if (!ThreadMailbox::waitMessage(m, kWaitMs)) {
                    ++timedOut;
                    return;
                }
                ThreadMailbox::post(mainId, kWmUser + 1, m.wparam + 1);
            }
        },
        1 << 20));
    ThreadMessage m;
    int answered = 0;
    for (int i = 0; i < kRounds && timedOut == 0; ++i) {
        ASSERT_TRUE(ThreadMailbox::post(echo.id(), kWmUser, static_cast<uintptr_t>(i)));
        if (!ThreadMailbox::waitMessage(m, kWaitMs)) {
            ++timedOut;
            break;
        }
        answered += m.wparam == static_cast<uintptr_t>(i) + 1;
    }
    echo.join();
    EXPECT_EQ(timedOut.load(), 0);
    EXPECT_EQ(answered, kRounds);

    // A long wait that a post from another thread ends well before its time-out.
    Thread late;
    ASSERT_TRUE(late.start(
        [&] {
            sleepMs(50);
            ThreadMailbox::post(mainId, kWmUser + 2, 9);
        },
        1 << 20, false));
    const uint64_t t0 = tickCount64();
    ASSERT_TRUE(ThreadMailbox::waitMessage(m, 10000));
    EXPECT_EQ(m.message, kWmUser + 2);
    EXPECT_LT(tickCount64() - t0, 5000u);
    late.join();
    ThreadMailbox::destroy();
}

TEST(ThreadMailbox, WaitHonoursTimeOutAndLimit) {
    ASSERT_TRUE(ThreadMailbox::create());
    ThreadMessage m;
    uint64_t t0 = tickCount64();
    EXPECT_FALSE(ThreadMailbox::waitMessage(m, 120));
    EXPECT_GE(tickCount64() - t0, 120u);
    EXPECT_FALSE(ThreadMailbox::waitMessage(m, 0));

    for (size_t i = 0; i < kMailboxLimit; ++i)
        ASSERT_TRUE(ThreadMailbox::post(currentThreadId(), kWmUser, i));
    EXPECT_FALSE(ThreadMailbox::post(currentThreadId(), kWmUser));  // full
    ASSERT_TRUE(ThreadMailbox::waitMessage(m, 0));
    EXPECT_EQ(m.wparam, 0u);
    EXPECT_TRUE(ThreadMailbox::post(currentThreadId(), kWmUser));
    ThreadMailbox::destroy();
}

}  // namespace

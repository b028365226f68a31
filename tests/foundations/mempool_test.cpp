// The memory pool: class counts, class choice, fallbacks, releases of every kind, the
// status text and concurrent use.
#include "foundations/mempool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string statusOf(const ZR_MMemXPool& pool) {
    char text[kPoolStatusSize];
    const int n = pool.status(text);
    EXPECT_EQ(n, static_cast<int>(std::strlen(text)));
    return text;
}

std::vector<uint64_t> countsOf(const ZR_MMemXPool& pool) {
    std::vector<uint64_t> v;
    for (int c = 0; c < kPoolClassCount; ++c) v.push_back(pool.blockCount(c));
    return v;
}

TEST(MemPool, StartTakesOnlyCountsInRange) {
    struct Case {
        uint64_t c3, c2, c1, c0;
        std::vector<uint64_t> counts;  // classes 0 to 4 afterwards
    } cases[] = {
        {300, 300, 300, 300, {160, 112, 56, 28, 2}},
        {1, 1, 1, 1, {160, 112, 56, 28, 2}},
        {3, 3, 4, 9, {9, 4, 3, 3, 2}},
        {256, 256, 256, 256, {256, 256, 256, 256, 2}},
        {2, 2, 3, 8, {160, 112, 56, 28, 2}},  // one below each lower bound
        {257, 20, 0, 257, {160, 112, 20, 28, 2}},
    };
    for (const Case& c : cases) {
        ZR_MMemXPool pool;
        ASSERT_TRUE(pool.start(c.c3, c.c2, c.c1, c.c0));
        EXPECT_EQ(countsOf(pool), c.counts) << c.c3 << " " << c.c2 << " " << c.c1 << " " << c.c0;
    }
    // A later start keeps what an earlier one took when its own counts are out of range.
    ZR_MMemXPool pool;
    ASSERT_TRUE(pool.start(3, 3, 4, 9));
    ASSERT_TRUE(pool.start(300, 300, 300, 300));
    EXPECT_EQ(countsOf(pool), (std::vector<uint64_t>{9, 4, 3, 3, 2}));
}

TEST(MemPool, StatusTexts) {
    ZR_MMemXPool pool;
    EXPECT_EQ(statusOf(pool), "0");
    EXPECT_EQ(pool.status(nullptr), 0);
    ASSERT_TRUE(pool.start(0, 0, 0, 0));
    EXPECT_EQ(statusOf(pool), "[0:160 0:112 0:56 0:28 0:2 0-0-0]");

    void* a = pool.alloc(100);
    void* b = pool.alloc(5000);
    void* c = pool.alloc(600000);
    void* big = pool.alloc(2000000);
    pool.free(static_cast<char*>(a) + 1);  // not a block start: counted, ignored
    EXPECT_EQ(statusOf(pool), "[2:160 0:112 0:56 0:28 1:2 1-1-3]");
    for (void* p : {a, b, c, big}) pool.free(p);
    EXPECT_EQ(statusOf(pool), "[0:160 0:112 0:56 0:28 0:2 1-1-3]");

    pool.releaseAll();
    EXPECT_EQ(statusOf(pool), "0");
    ASSERT_TRUE(pool.start(0, 0, 0, 0));
    EXPECT_EQ(statusOf(pool), "[0:160 0:112 0:56 0:28 0:2 0-0-0]");  // counters start over
}

TEST(MemPool, PicksTheSmallestClassThatFits) {
    struct Case {
        uint64_t size;
        int cls;  // -1: heap
    } cases[] = {
        {1, 0},      {12288, 0},  {12289, 1},  {65536, 1},   {65537, 2},    {262144, 2},
        {262145, 3}, {532480, 3}, {532481, 4}, {1048576, 4}, {1048577, -1},
    };
    for (const Case& c : cases) {
        ZR_MMemXPool pool;
        ASSERT_TRUE(pool.start(0, 0, 0, 0));
        char* p = static_cast<char*>(pool.alloc(c.size));
        ASSERT_NE(p, nullptr) << c.size;
        std::memset(p, 0x5A, c.size);  // the whole request is usable
        for (int k = 0; k < kPoolClassCount; ++k)
            EXPECT_EQ(pool.usedBlocks(k), k == c.cls ? 1u : 0u) << c.size << " class " << k;
        EXPECT_EQ(pool.heapFallbacks(), c.cls < 0 ? 1 : 0) << c.size;
        EXPECT_EQ(pool.hits(), c.cls < 0 ? 0 : 1) << c.size;
        pool.free(p);
        for (int k = 0; k < kPoolClassCount; ++k) EXPECT_EQ(pool.usedBlocks(k), 0u);
    }
    ZR_MMemXPool pool;
    ASSERT_TRUE(pool.start(0, 0, 0, 0));
    EXPECT_EQ(pool.alloc(0), nullptr);
}

// Takes every block of a class; returns them for release.
std::vector<void*> fill(ZR_MMemXPool& pool, int cls) {
    std::vector<void*> held;
    for (uint64_t i = 0; i < pool.blockCount(cls); ++i)
        held.push_back(pool.alloc(pool.blockSize(cls)));
    EXPECT_EQ(pool.usedBlocks(cls), pool.blockCount(cls));
    return held;
}

TEST(MemPool, FullClassesBorrowOnceFromTheNextThenUseTheHeap) {
    struct Case {
        const char* name;
        std::vector<int> full;  // classes filled first
        uint64_t request;
        int servedBy;  // class, or -1 for the heap
    } cases[] = {
        {"class 0 full", {0}, 100, 1},
        {"classes 0 and 1 full", {0, 1}, 100, -1},
        {"class 1 full", {1}, 20000, 2},
        {"class 2 full", {2}, 100000, 3},
        {"class 3 full: no borrowing", {3}, 300 * 1024, -1},
        {"class 4 full", {4}, 600000, -1},
    };
    for (const Case& c : cases) {
        ZR_MMemXPool pool;
        ASSERT_TRUE(pool.start(3, 3, 4, 9));
        std::vector<void*> held;
        for (int cls : c.full) {
            auto more = fill(pool, cls);
            held.insert(held.end(), more.begin(), more.end());
        }
        const int64_t fallbacksBefore = pool.heapFallbacks();
        std::vector<uint64_t> usedBefore;
        for (int k = 0; k < kPoolClassCount; ++k) usedBefore.push_back(pool.usedBlocks(k));

        char* p = static_cast<char*>(pool.alloc(c.request));
        ASSERT_NE(p, nullptr) << c.name;
        std::memset(p, 1, c.request);
        for (int k = 0; k < kPoolClassCount; ++k)
            EXPECT_EQ(pool.usedBlocks(k), usedBefore[k] + (k == c.servedBy ? 1 : 0))
                << c.name << " class " << k;
        EXPECT_EQ(pool.heapFallbacks(), fallbacksBefore + (c.servedBy < 0 ? 1 : 0)) << c.name;

        pool.free(p);
        for (void* h : held) pool.free(h);
        for (int k = 0; k < kPoolClassCount; ++k) EXPECT_EQ(pool.usedBlocks(k), 0u) << c.name;
        EXPECT_EQ(pool.badReleases(), 0) << c.name;
    }
}

TEST(MemPool, ReleasesOfEveryKind) {
    // Heap memory from before the start and while running goes back to the heap (the
    // sanitizer build reports a wrong release).
    ZR_MMemXPool pool;
    void* early = pool.alloc(5000);  // not started: plain heap
    ASSERT_NE(early, nullptr);
    ASSERT_TRUE(pool.start(0, 0, 0, 0));
    pool.free(early);
    void* outside = std::malloc(64);
    pool.free(outside);
    pool.free(nullptr);
    EXPECT_EQ(statusOf(pool), "[0:160 0:112 0:56 0:28 0:2 0-0-0]");

    // The lowest free block is handed out first; a double release leaves it free once.
    void* a = pool.alloc(10);
    void* b = pool.alloc(10);
    EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 12288);
    pool.free(a);
    pool.free(a);
    EXPECT_EQ(pool.usedBlocks(0), 1u);
    EXPECT_EQ(pool.alloc(10), a);
    void* c = pool.alloc(10);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);

    // An address inside a block is not a block: counted and ignored, the block stays used.
    pool.free(static_cast<char*>(b) + 4096);
    EXPECT_EQ(pool.badReleases(), 1);
    EXPECT_EQ(pool.usedBlocks(0), 3u);
    for (void* p : {a, b, c}) pool.free(p);
    EXPECT_EQ(pool.usedBlocks(0), 0u);

    // allocFrom / freeTo without a pool are the heap.
    void* h = ZR_MMemXPool::allocFrom(nullptr, 100);
    ASSERT_NE(h, nullptr);
    ZR_MMemXPool::freeTo(nullptr, h);
    EXPECT_EQ(ZR_MMemXPool::allocFrom(nullptr, 0), nullptr);
}

TEST(MemPool, ConcurrentUsersNeverShareABlock) {
    // Every thread writes its own pattern over what it was given and checks it before the
    // release: a block handed out twice, or one released while another holds it, shows up
    // as a foreign pattern.
    const int kThreads = 8;
    const int kRounds = std::getenv("NORVO_SANITIZED") ? 1000 : 20000;
    const uint64_t sizes[] = {100,    12288,  30000,  65536,   200000,
                              262144, 400000, 532480, 1048576, 1500000};
    ZR_MMemXPool pool;
    ASSERT_TRUE(pool.start(3, 3, 4, 9));  // small classes, so that they fill and fall back
    std::atomic<int> corrupt{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            uint32_t r = 2654435761u * (t + 1);
            struct Held {
                unsigned char* p;
                uint64_t size;
                unsigned char mark;
            };
            std::vector<Held> held;
            for (int i = 0; i < kRounds; ++i) {
                r = r * 1103515245u + 12345u;
                if (held.size() < 4) {
                    const uint64_t s = sizes[(r >> 16) % 10];
                    auto* p = static_cast<unsigned char*>(pool.alloc(s));
                    if (!p) {
                        ++corrupt;
                        continue;
                    }
                    const unsigned char mark = static_cast<unsigned char>(t * 31 + i);
                    p[0] = mark;
                    p[s / 2] = mark;
                    p[s - 1] = mark;
                    held.push_back({p, s, mark});
                } else {
                    const size_t j = (r >> 8) % held.size();
                    const Held& h = held[j];
                    if (h.p[0] != h.mark || h.p[h.size / 2] != h.mark || h.p[h.size - 1] != h.mark)
                        ++corrupt;
                    pool.free(h.p);
                    held.erase(held.begin() + static_cast<long>(j));
                }
            }
            for (const Held& h : held) {
                if (h.p[0] != h.mark || h.p[h.size / 2] != h.mark || h.p[h.size - 1] != h.mark)
                    ++corrupt;
                pool.free(h.p);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(corrupt.load(), 0);
    for (int k = 0; k < kPoolClassCount; ++k) EXPECT_EQ(pool.usedBlocks(k), 0u) << k;
    EXPECT_EQ(pool.badReleases(), 0);
    EXPECT_GT(pool.hits(), 0);
    EXPECT_GT(pool.heapFallbacks(), 0);
}

}  // namespace

// The pseudo-random generators: seeds that differ even within one millisecond, the
// invariants each step keeps, mix, and shared stepping under the lock.
#include "foundations/random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

uint8_t byteOf(uint64_t v, int i) {
    return static_cast<uint8_t>(v >> (8 * i));
}

TEST(NoLockRandom64, SeedsDifferAndKeepTheirRanges) {
    // Made back to back on one thread, so clock, tick and thread id are all the same: only
    // the system's random source tells them apart.
    std::set<uint64_t> seeds;
    for (int i = 0; i < 1000; ++i) {
        ZR_NoLockRandom64 r;
        EXPECT_NE(r.low(), 0u);
        EXPECT_NE(r.high(), 0u);
        EXPECT_GE(r.stride, 3);
        EXPECT_LE(r.stride, 602);
        EXPECT_EQ(r.counter, 0);
        EXPECT_EQ(r.phase, 0);
        seeds.insert(r.state);
    }
    EXPECT_EQ(seeds.size(), 1000u);
}

TEST(NoLockRandom64, StepsKeepTheirInvariants) {
    ZR_NoLockRandom64 r;
    std::set<uint64_t> seen;
    const int kSteps = 100000;
    for (int i = 0; i < kSteps; ++i) {
        const uint64_t before = r.state;
        const uint8_t phase = r.phase;
        r.next();
        ASSERT_NE(r.state, before);
        ASSERT_NE(r.phase, phase);
        ASSERT_NE(r.low(), 0u);
        ASSERT_NE(r.high(), 0u);
        ASSERT_FALSE(byteOf(r.state, 7) == 0 && byteOf(r.state, 6) < 16) << std::hex << r.state;
        ASSERT_FALSE(byteOf(r.state, 0) == 0 && byteOf(r.state, 1) < 16) << std::hex << r.state;
        seen.insert(r.state);
    }
    EXPECT_EQ(r.counter, static_cast<uint16_t>(kSteps));
    EXPECT_GT(seen.size(), static_cast<size_t>(kSteps * 99 / 100));  // no short cycle
}

TEST(NoLockRandom64, MixRotatesOnlyByOneTo63AndInvertsOneByte) {
    const uint64_t s = 0x0123456789ABCDEFull;
    struct Case {
        uint32_t a, b, c, d;
        uint64_t state;
        uint16_t stride;
    } cases[] = {
        {0, 0, 0, 7, s ^ 0xFFull, 8},                      // c = 0: no rotation; d = 7: byte 0
        {0, 0, 64, 3, s ^ 0xFF00000000ull, 4},             // c = 64: no rotation; byte 4
        {0, 0, 8, 7, 0x23456789ABCDEF01ull ^ 0xFFull, 8},  // rotated by 8, then byte 0
        {1, 2, 0, 0, (s + (2ull << 32)) ^ 1ull ^ 0xFF00ull, 4},  // L ^= a, H += b; byte 1
        {400, 100, 0, 0xFFFFFFFFu, (s + (100ull << 32)) ^ 400u ^ 0xFFull, 500},  // (d+1) wraps to 0
    };
    for (const Case& c : cases) {
        ZR_NoLockRandom64 r;
        r.state = s;
        r.mix(c.a, c.b, c.c, c.d);
        EXPECT_EQ(r.state, c.state) << std::hex << c.a << " " << c.b << " " << c.c << " " << c.d;
        EXPECT_EQ(r.stride, c.stride);
    }
    // A high half that mix leaves at zero gets a small non-zero value.
    ZR_NoLockRandom64 r;
    r.state = 0x00000001FFFFFFFFull;
    r.mix(0, 0xFFFFFFFFu, 0, 7);
    EXPECT_GE(r.high(), 1u);
    EXPECT_LE(r.high(), 10u);
}

TEST(NRandom128, SeedsDifferAndStepsKeepTheirInvariants) {
    std::set<std::pair<uint64_t, uint64_t>> seeds;
    for (int i = 0; i < 200; ++i) {
        ZR_NRandom128 g;
        seeds.insert({g.stateA, g.stateB});
    }
    EXPECT_EQ(seeds.size(), 200u);

    ZR_NRandom128 g;
    for (int i = 0; i < 100000; ++i) {
        const uint64_t a0 = g.stateA, b0 = g.stateB;
        g.next();
        const uint64_t a = g.stateA, b = g.stateB;
        ASSERT_NE(a, a0);
        ASSERT_NE(b, b0);
        ASSERT_NE(a >> 32, 0u);
        ASSERT_NE(b >> 32, 0u);
        ASSERT_FALSE(byteOf(a, 0) == 0 && byteOf(a, 1) < 16);
        ASSERT_FALSE(byteOf(b, 7) == 0 && byteOf(b, 6) < 16);
        ASSERT_FALSE(byteOf(a, 7) == 0 && byteOf(a, 6) < 12);
        ASSERT_FALSE(byteOf(b, 0) == 0 && byteOf(b, 1) < 12);
    }
}

TEST(NRandom128, SharedStepsUnderTheLockGiveDistinctKeys) {
    // Map keys drawn by several threads at once must not repeat: each thread holds the
    // generator's lock across its step (which enters it again) and its read.
    ZR_NRandom128 g;
    const int kThreads = 4, kDraws = 5000;
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kDraws; ++i) {
                ZR_LockHold hold(g.lock);
                g.next();
                drawn[t].push_back({g.stateA, g.stateB});
            }
        });
    for (auto& th : threads) th.join();
    std::set<std::pair<uint64_t, uint64_t>> all;
    for (auto& v : drawn) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kDraws));
}

}  // namespace

// Pseudo-random generators for session identifiers, nonces and map keys.
//
// Their steps are fast and not cryptographic. Security: so that identifiers and keys cannot
// be predicted from the clock, every seed also takes 64 bits from the system's random
// source; the clock, the tick count and the thread id are mixed in on top.
#pragma once

#include <cstdint>

#include "foundations/lock.h"

// A 64-bit generator without a lock, for one owner thread at a time. The owner calls
// next() and then reads the state (all 64 bits, or its low or high half). Owners may add to
// the counter or overwrite a half of the state between steps.
class ZR_NoLockRandom64 {
public:
    ZR_NoLockRandom64();
    virtual ~ZR_NoLockRandom64() = default;

    // Advances the state one step.
    void next();
    // Stirs a and b into the halves, rotates the state left by c (1 to 63 only), inverts
    // byte (d + 1) mod 8 and derives a new stride from a + b + d.
    void mix(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

    uint32_t low() const { return static_cast<uint32_t>(state); }
    uint32_t high() const { return static_cast<uint32_t>(state >> 32); }
    void setLow(uint32_t v) { state = (state & 0xFFFFFFFF00000000ull) | v; }
    void setHigh(uint32_t v) { state = (state & 0x00000000FFFFFFFFull) | (uint64_t(v) << 32); }

    uint8_t phase = 0;     // alternates with each step
    uint16_t counter = 0;  // steps taken (wraps)
    uint16_t stride = 0;   // 3..602 after construction, 1..500 after mix
    uint64_t state = 0;
};

// A 128-bit generator shared by threads: next() advances both halves under the
// generator's own lock; the owner reads stateA and stateB under the same lock.
class ZR_NRandom128 {
public:
    ZR_NRandom128();
    virtual ~ZR_NRandom128() = default;

    void next();

    uint8_t phase = 0;
    uint16_t stride = 1;
    int16_t counter = 0;
    uint64_t stateA = 0;
    uint64_t stateB = 0;
    ZR_Lock lock;
};

// Fixed seed constants of ZR_NRandom128 (any two non-zero values).
constexpr uint64_t kRandom128SeedA = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kRandom128SeedB = 0xC2B2AE3D27D4EB4Full;

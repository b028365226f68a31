/*
 * Steps two generators by rotating, inverting and adding to their state, with the tick count mixed
 * into each step. Both alternate between two step patterns through phase and finish by replacing
 * zero halves and near-empty end bytes. The 64-bit one works on its fields without a lock and can
 * be stirred with mix(); the 128-bit one computes on copies under its lock and writes both halves
 * back last.
 */
#include "foundations/random.h"

#include <bit>

#include "platform/clock.h"
#include "platform/random.h"
#include "platform/thread.h"

namespace {

uint32_t lowOf(uint64_t v) {
    return static_cast<uint32_t>(v);
}
uint32_t highOf(uint64_t v) {
    return static_cast<uint32_t>(v >> 32);
}
uint64_t join(uint32_t hi, uint32_t lo) {
    return (uint64_t(hi) << 32) | lo;
}

// Bytes count from the low end, 0 to 7: byte 7 of 0x0102030405060708 is 0x01.
uint8_t byteOf(uint64_t v, int i) {
    return static_cast<uint8_t>(v >> (8 * i));
}
void setByte(uint64_t& v, int i, uint8_t b) {
    v = (v & ~(0xFFull << (8 * i))) | (uint64_t(b) << (8 * i));
}
uint16_t top16(uint64_t v) {
    return static_cast<uint16_t>(v >> 48);
}
void setTop16(uint64_t& v, uint16_t x) {
    v = (v & 0x0000FFFFFFFFFFFFull) | (uint64_t(x) << 48);
}

uint32_t tick() {
    return platform::tickCount();
}

}  // namespace

ZR_NoLockRandom64::ZR_NoLockRandom64() {
    phase = 0;
    state = std::rotl(static_cast<uint64_t>(platform::unixTime()), 33);
    // Security: the clock alone would let a peer guess the first values.
    state ^= platform::random64();
    uint32_t l = lowOf(state) ^ tick();
    uint32_t h = highOf(state) ^ platform::currentThreadId();
    // Neither half may start at zero, and stride comes from the repaired low half: l = 3 gives 3 %
    // 600 + 3 = 6.
    if (l == 0) l = 3;
    if (h == 0) h = 1;
    state = join(h, l);
    stride = static_cast<uint16_t>(l % 600 + 3);
    counter = 0;
}

void ZR_NoLockRandom64::next() {
    const uint64_t s0 = state;
    uint32_t l = lowOf(state), h = highOf(state);

    const uint32_t t = (phase ? 17u : stride + 71u) + l;
    // Keeps the lower 16 bits of the sum and inverts the upper 16: with phase 0, stride 3 and l =
    // 1, t is 75 (0x4B) and l becomes 0xFFFF004B.
    l = (t & 0xFFFFu) | (~t & 0xFFFF0000u);
    h = (tick() ^ h) + stride;

    uint64_t v = std::rotl(join(h, l), phase ? 23 : 5);
    counter = static_cast<uint16_t>(counter + 1);
    const int g = counter % 10;
    const uint8_t oldPhase = phase;
    phase = phase ? 0 : 1;

    if (oldPhase == 0) {
        v = join(std::rotr(highOf(v), 2), std::rotl(lowOf(v), g + 1));
        v ^= uint64_t(counter) << 16;  // upper 16 bits of L
    } else {
        v = join(std::rotl(highOf(v), 3), std::rotr(lowOf(v), g + 2));
        const uint16_t hiTop = static_cast<uint16_t>((v >> 48) + counter % 100);
        setTop16(v, hiTop);
    }
    state = v;

    if (state == s0) state = std::rotl(state + 1725, 5);
    if (lowOf(state) == 0) setLow(tick() % 100 + 2);
    if (highOf(state) == 0) setHigh(tick() % 28 + stride % 50 + 1);
    // True when the top twelve bits are zero, which a high half just repaired above (1 to 77)
    // meets too, so the order matters: with stride 23, a repaired half of 30 becomes 0x0400001E.
    if (byteOf(state, 7) == 0 && byteOf(state, 6) < 16)
        setByte(state, 7, static_cast<uint8_t>(stride % 20 + 1));
    if (byteOf(state, 0) == 0 && byteOf(state, 1) < 16)
        setByte(state, 0, static_cast<uint8_t>(tick() % 21 + 3));
}

void ZR_NoLockRandom64::mix(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    if (a != 0) setLow(low() ^ a);
    if (b != 0) setHigh(high() + b);
    if (c >= 1 && c <= 63) state = std::rotl(state, static_cast<int>(c));
    // d = 6 inverts byte 7, the topmost; d = 7 wraps round to byte 0.
    state ^= 0xFFull << (8 * ((d + 1) % 8));
    if (high() == 0) setHigh(tick() % 10 + 1);
    stride = static_cast<uint16_t>((a + b + d) % 500 + 1);
}

ZR_NRandom128::ZR_NRandom128() {
    phase = 0;
    stride = 1;
    counter = 0;
    // Security: the fixed constants and the clock are known; the system's random source
    // keeps the map keys unpredictable.
    stateA = kRandom128SeedA ^ static_cast<uint64_t>(platform::unixTime()) ^ platform::random64();
    stateB = kRandom128SeedB ^ platform::random64() ^ platform::currentThreadId();
    stateA = stateA ? std::rotl(stateA, 3) : tick() % 120 + 7;
    stateB = std::rotr(platform::tickCount64() ^ stateB, 7);
    if (stateB == 0) stateB = 3;
}

void ZR_NRandom128::next() {
    ZR_LockHold hold(lock);
    // Read under the lock, so that two concurrent steps never start from the same values.
    const uint64_t a0 = stateA, b0 = stateB;
    uint64_t a = stateA, b = stateB;

    counter = static_cast<int16_t>(counter + 1);
    const uint16_t cnt = static_cast<uint16_t>(counter);
    a ^= tick();
    b = join(highOf(b), ~lowOf(b));
    b += tick();

    const uint16_t x = top16(b);
    a = join(highOf(a) + (phase ? 3u : stride + 181u), lowOf(a));
    const uint16_t xs = static_cast<uint16_t>(x + stride);
    setTop16(b, xs);

    if (phase) {
        a ^= uint64_t(cnt) << 16;
        // b must take a's lowest byte before the next line overwrites it with the inverse of the
        // upper byte of xs, where 0x12 becomes 0xED.
        setByte(b, 7, byteOf(a, 0));
        setByte(a, 0, static_cast<uint8_t>(~(xs >> 8)));
    } else {
        setTop16(b, static_cast<uint16_t>(xs + cnt));
        setByte(b, 4, static_cast<uint8_t>(byteOf(b, 4) + 1));
        setByte(a, 6, static_cast<uint8_t>(byteOf(a, 6) + 1));
    }

    const uint8_t oldPhase = phase;
    phase = phase ? 0 : 1;

    a = std::rotl(a, oldPhase ? 11 : 5);
    b = join(std::rotl(highOf(b), 3), std::rotr(lowOf(b), oldPhase ? 7 : 15));
    b = std::rotr(b, oldPhase ? 1 : 2);

    if (a == 0) a = tick() % 120 + stride + 7;
    if (b == 0) b = stride + 3u;
    if (a == a0) a = std::rotl(a + 101, 31);
    if (b == b0) b = std::rotl(b + 3017, 11);
    // phase is already flipped here, so a step that began with phase 0 uses stride. With stride 1
    // the high half becomes 1, and the later check of byte 7 then puts 2 to 16 into the top byte.
    if (highOf(a) == 0) a = join(phase ? stride : tick() % 3000 + 21, lowOf(a));
    if (highOf(b) == 0) b = join(phase ? 11u : tick() % 1000 + 207, lowOf(b));
    if (byteOf(a, 0) == 0 && byteOf(a, 1) < 16)
        setByte(a, 0, static_cast<uint8_t>(stride % 10 + 1));
    if (byteOf(b, 7) == 0 && byteOf(b, 6) < 16)
        setByte(b, 7, static_cast<uint8_t>(tick() % 12 + 3));
    if (byteOf(a, 7) == 0 && byteOf(a, 6) < 12)
        setByte(a, 7, static_cast<uint8_t>(tick() % 15 + 2));
    if (byteOf(b, 0) == 0 && byteOf(b, 1) < 12)
        setByte(b, 0, static_cast<uint8_t>(tick() % 17 + 7));

    stateA = a;
    stateB = b;
}

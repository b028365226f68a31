/*
 * Recovers a scrambled password by deriving a plan from two keys and the data length, then running
 * six reversible steps over a working copy. The plan fixes the sizes, starts, swap tables and key
 * word the steps use. Because the length enters the plan, the same keys give different plans for
 * data of different lengths. The caller's bytes are overwritten only after the last step.
 */
#include "foundations/descramble.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

// Constants of the scrambled form. A scrambling tool must use the same values; changing
// any of them makes every stored scrambled password unreadable.
constexpr uint32_t kSumSeedLow = 0x6d2b79f5u;
constexpr uint32_t kSumSeedHigh = 0x1b873593u;
constexpr uint32_t kMixLow = 0x9e3779b1u;
constexpr uint32_t kMixHigh = 0x85ebca77u;
constexpr uint32_t kZeroLowSeed = 0x2545f491u;
constexpr uint32_t kZeroHighSeed = 0x9e3779b9u;
constexpr int kKeyRotation = 13;
constexpr int kMaxPairStride = 6;

// Inverts the bits and rotates left by 13, so bytes folded in later meet a shifted word instead of
// landing on the earlier ones.
inline uint64_t invertRotate(uint64_t k) {
    return std::rotl(~k, kKeyRotation);
}

inline uint32_t lowHalf(uint64_t k) {
    return static_cast<uint32_t>(k);
}
inline uint32_t highHalf(uint64_t k) {
    return static_cast<uint32_t>(k >> 32);
}
inline uint64_t joinHalves(uint32_t low, uint32_t high) {
    return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace

ZR_ScramblePlan makeScramblePlan(int dataLength, const char* firstKey, int firstKeyLength,
                                 const char* secondKey, int secondKeyLength) {
    ZR_ScramblePlan plan;
    const uint32_t length = static_cast<uint32_t>(dataLength);

    // First key: XOR into the cycling byte of the key word, sums by position parity.
    uint64_t k = 0;
    uint32_t sumLow = kSumSeedLow, sumHigh = kSumSeedHigh;
    for (int i = 0; i < firstKeyLength; ++i) {
        const uint8_t c = static_cast<uint8_t>(firstKey[i]);
        // Byte i goes to bits 8 * (i % 8) and up, so character 0 touches the lowest byte and
        // character 8 comes round to it again.
        k ^= static_cast<uint64_t>(c) << (8 * (i % 8));
        if (i % 2 == 0)
            sumLow += c;
        else
            sumHigh += c;
        if (i % 8 == 7) k = invertRotate(k);
    }
    // Runs after the loop in any case, so a key of exactly 8 characters is inverted and rotated
    // twice.
    k = invertRotate(k);
    k = joinHalves((lowHalf(k) ^ (sumLow * kMixLow)) + sumHigh,
                   (highHalf(k) ^ (sumHigh * kMixHigh)) + sumLow);
    // The rotation is 1 to 63 and so never leaves the word unchanged; length 8 rotates by 9.
    k = std::rotl(k, static_cast<int>(1 + length % 63));

    // Second key: the same fold, its bytes added into the low or the high half.
    for (int i = 0; i < secondKeyLength; ++i) {
        const uint8_t c = static_cast<uint8_t>(secondKey[i]);
        k ^= static_cast<uint64_t>(c) << (8 * (i % 8));
        if (i % 2 == 0)
            k = joinHalves(lowHalf(k) + c, highHalf(k));
        else
            k = joinHalves(lowHalf(k), highHalf(k) + c);
        if (i % 8 == 7) k = invertRotate(k);
    }
    k = invertRotate(k);
    // Neither half may stay zero, which also keeps the key word given to buildSwapTables nonzero.
    if (lowHalf(k) == 0) k = joinHalves(kZeroLowSeed, highHalf(k));
    if (highHalf(k) == 0) k = joinHalves(lowHalf(k), kZeroHighSeed);

    plan.keyWord = k;
    plan.offsetSeed = lowHalf(k);
    // The ranges that follow: stride 2 to 6, pair start 0 to 6, first block size 1 to 3 and its
    // start 0 to 3, half step 2 to 4, half start 0 or 1. Length 8 gives stride 2 + 8 % 5 = 5.
    plan.pairStride = 2 + static_cast<int>(length % (kMaxPairStride - 1));
    plan.pairStart = static_cast<int>(k % 7);
    plan.block1Size = 1 + static_cast<int>(length % 3);
    plan.block1Start = static_cast<int>((k >> 8) % 4);
    plan.halfStep = 2 + static_cast<int>((k >> 16) % 3);
    plan.halfStart = static_cast<int>(length % 2);
    buildSwapTables(k, plan.first, plan.second);
    plan.block2Size = dataLength / 3 > 0 ? dataLength / 3 : 1;
    plan.block2Start = static_cast<int>(highHalf(k) % 3);
    // Needs a first key that is not empty, as the modulo would divide by zero; descramblePassword
    // demands at least 2 characters. The result is a valid index into that key.
    plan.xorStart = static_cast<int>(plan.offsetSeed % static_cast<uint32_t>(firstKeyLength));
    return plan;
}

void pairSwap(uint8_t* data, int length, int stride, int start) {
    // Swaps the two ends of each run of stride + 2 bytes. With stride 2 and start 0, bytes 0 and 3
    // change places, then 4 and 7; runs never overlap, so a second pass restores the data.
    const int run = stride + 2;
    for (int pos = start; pos + run - 1 < length; pos += run)
        std::swap(data[pos], data[pos + run - 1]);
}

bool swapBlocks(uint8_t* data, int length, int blockSize, int start) {
    if (start >= length || length < 8) return true;
    if (blockSize < 1) return false;
    if (blockSize > length / 2) return true;
    // The comparison is strict: length 12 with blocks of 3 from 0 swaps bytes 0-2 with 3-5 but
    // leaves the last six alone. Changing it to >= would no longer match data already scrambled.
    for (int pos = start; length - pos > 2 * blockSize; pos += 2 * blockSize)
        std::swap_ranges(data + pos, data + pos + blockSize, data + pos + blockSize);
    return true;
}

void halfSwap(uint8_t* data, int length, int step, int start) {
    // With an odd length the last byte stays put: for length 9, half is 4 and the highest index
    // touched is 7.
    const int half = length / 2;
    for (int i = start; i < half; i += step) std::swap(data[i], data[i + half]);
}

void buildSwapTables(uint64_t keyWord, uint8_t first[16], uint8_t second[16]) {
    uint8_t pool[256];
    for (int i = 0; i < 256; ++i) pool[i] = static_cast<uint8_t>(i);
    int remaining = 256;
    // Xorshift never leaves zero, so a zero key word is replaced by a fixed one.
    uint64_t x = keyWord ? keyWord : joinHalves(kZeroLowSeed, kZeroHighSeed);
    for (int pick = 0; pick < 32; ++pick) {
        x ^= x << 13;  // xorshift64 over the key word
        x ^= x >> 7;
        x ^= x << 17;
        const int index = static_cast<int>(x % static_cast<uint64_t>(remaining));
        const uint8_t value = pool[index];
        // The last value still in the pool fills the gap, and the modulus shrinks from 256 on the
        // first pick to 225 on the last.
        pool[index] = pool[--remaining];  // taken out of the pool: all 32 values differ
        if (pick < 16)
            first[pick] = value;
        else
            second[pick - 16] = value;
    }
}

void substituteBytes(uint8_t* data, int length, const uint8_t first[16], const uint8_t second[16]) {
    uint8_t map[256];
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(i);
    for (int m = 0; m < 16; ++m) {
        // Both directions are entered, so the map undoes itself. This relies on the 32 values
        // being distinct; the other 224 byte values map to themselves.
        map[first[m]] = second[m];
        map[second[m]] = first[m];
    }
    for (int i = 0; i < length; ++i) data[i] = map[data[i]];
}

void xorWithKey(uint8_t* data, int length, uint64_t keyWord, const char* firstKey,
                int firstKeyLength, int start) {
    // start must be below firstKeyLength, since the wrap below tests for equality only.
    int k = start;
    for (int i = 0; i < length; ++i) {
        const uint8_t keyByte = static_cast<uint8_t>(keyWord >> (8 * (i % 8)));
        // The mask depends on position and keys but not on the data, so applying it twice gives
        // the data back.
        data[i] = static_cast<uint8_t>(~keyByte ^ data[i] ^ static_cast<uint8_t>(firstKey[k]));
        if (++k == firstKeyLength) k = 0;
    }
}

int descramblePassword(uint8_t* data, int dataLength, const char* firstKey, int firstKeyLength,
                       const char* secondKey, int secondKeyLength, int* outLength) {
    if (!data || dataLength < kDescrambleMinLength || !firstKey || firstKeyLength < 2 ||
        secondKeyLength < 0 || (!secondKey && secondKeyLength > 0))
        return kDescrambleBadInput;

    const ZR_ScramblePlan plan =
        makeScramblePlan(dataLength, firstKey, firstKeyLength, secondKey, secondKeyLength);
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[dataLength]);
    if (!work) return kDescrambleNoMemory;
    uint8_t* w = work.get();
    std::memcpy(w, data, static_cast<size_t>(dataLength));

    pairSwap(w, dataLength, plan.pairStride, plan.pairStart);
    // The result can be ignored: the plan's block sizes are at least 1, and only a smaller one
    // makes swapBlocks fail.
    swapBlocks(w, dataLength, plan.block1Size, plan.block1Start);
    halfSwap(w, dataLength, plan.halfStep, plan.halfStart);
    substituteBytes(w, dataLength, plan.first, plan.second);
    swapBlocks(w, dataLength, plan.block2Size, plan.block2Start);
    xorWithKey(w, dataLength, plan.keyWord, firstKey, firstKeyLength, plan.xorStart);

    std::memcpy(data, w, static_cast<size_t>(dataLength));
    data[dataLength] = 0;
    // The working copy held the clear password: wipe it in a way the compiler keeps.
    OPENSSL_cleanse(w, static_cast<size_t>(dataLength));
    if (outLength) *outLength = dataLength;
    return kDescrambleOk;
}

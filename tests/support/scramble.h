// The scrambling direction of the stored-password form, for tests only: nothing in the
// system scrambles, but the readers must be shown values that a preparing tool would store.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundations/descramble.h"
#include "foundations/programtext.h"

namespace norvo_test {

// The inverse of descramblePassword: the same plan, its steps from the last to the first.
inline std::vector<uint8_t> scrambleBytes(std::vector<uint8_t> data, const char* firstKey,
                                          int firstKeyLength, const char* secondKey,
                                          int secondKeyLength) {
    const int n = static_cast<int>(data.size());
    const ZR_ScramblePlan plan =
        makeScramblePlan(n, firstKey, firstKeyLength, secondKey, secondKeyLength);
    uint8_t* d = data.data();
    xorWithKey(d, n, plan.keyWord, firstKey, firstKeyLength, plan.xorStart);
    swapBlocks(d, n, plan.block2Size, plan.block2Start);
    substituteBytes(d, n, plan.first, plan.second);
    halfSwap(d, n, plan.halfStep, plan.halfStart);
    swapBlocks(d, n, plan.block1Size, plan.block1Start);
    pairSwap(d, n, plan.pairStride, plan.pairStart);
    return data;
}

// The stored text form, as hexToBytes reads it back: groups of four bytes as one 32-bit
// number written least significant byte first, then the single bytes left over.
inline std::string storedHex(const std::vector<uint8_t>& b) {
    std::string s;
    char buf[16];
    size_t i = 0;
    for (; i + 4 <= b.size(); i += 4) {
        std::snprintf(
            buf, sizeof buf, "%08x",
            b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (static_cast<uint32_t>(b[i + 3]) << 24));
        s += buf;
    }
    for (; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", b[i]);
        s += buf;
    }
    return s;
}

// The stored scrambled form of a clear password under the programs' own two key texts.
inline std::string scrambledHex(const std::string& clear) {
    return storedHex(scrambleBytes(std::vector<uint8_t>(clear.begin(), clear.end()),
                                   kScrambleKeyText, static_cast<int>(kScrambleKeyTextLength),
                                   kProgramText, static_cast<int>(kProgramTextLength)));
}

}  // namespace norvo_test

// The stored-password descrambler. Nothing in the system scrambles, so the tests carry the
// scrambling direction themselves (tests/support/scramble.h).
#include "foundations/descramble.h"
#include "foundations/hex.h"
#include "foundations/programtext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/scramble.h"

namespace {

const char* const kKey1 = kScrambleKeyText;
const int kKey1Len = static_cast<int>(kScrambleKeyTextLength);
const char* const kKey2 = kProgramText;
const int kKey2Len = static_cast<int>(kProgramTextLength);

using norvo_test::scrambleBytes;
using norvo_test::storedHex;

std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// Reads a stored value the way the account and settings readers do.
std::string readStored(const std::string& hex, int* rc) {
    std::vector<uint8_t> buf(hex.size() / 2 + 1);
    const int n = hexToBytes(hex.c_str(), static_cast<int>(hex.size()), buf.data());
    int outLen = -1;
    *rc = descramblePassword(buf.data(), n, kKey1, kKey1Len, kKey2, kKey2Len, &outLen);
    if (*rc != kDescrambleOk) return {};
    EXPECT_EQ(outLen, n);
    EXPECT_EQ(buf[n], 0);
    return std::string(reinterpret_cast<const char*>(buf.data()));
}

// A value stored once stays readable: this pins the constants of the scrambled form.
TEST(Descramble, ReadsAPinnedStoredValue) {
    int rc = 0;
    EXPECT_EQ(readStored("ec0ae7a52b5124ed530df1658d572fd1", &rc), "Secret-Pass.1234");
    EXPECT_EQ(rc, kDescrambleOk);
}

// Every length from the minimum up (odd and even, with and without a remainder for the
// block steps), with the program keys, with a second key of length 0, and with short keys.
TEST(Descramble, InvertsTheScramblerForEveryLength) {
    struct Keys {
        const char* k1;
        int k1Len;
        const char* k2;
        int k2Len;
    } keys[] = {{kKey1, kKey1Len, kKey2, kKey2Len}, {kKey1, kKey1Len, "", 0}, {"ab", 2, "x", 1}};
    for (const Keys& k : keys) {
        for (int n = kDescrambleMinLength; n <= 96; ++n) {
            std::vector<uint8_t> clear(n);
            for (int i = 0; i < n; ++i) clear[i] = static_cast<uint8_t>('!' + (i * 37 + n) % 90);
            std::vector<uint8_t> stored = scrambleBytes(clear, k.k1, k.k1Len, k.k2, k.k2Len);
            EXPECT_NE(stored, clear) << "scrambling left " << n << " bytes as they were";
            stored.push_back(0xEE);  // room for the zero byte
            int outLen = 0;
            ASSERT_EQ(descramblePassword(stored.data(), n, k.k1, k.k1Len, k.k2, k.k2Len, &outLen),
                      kDescrambleOk);
            EXPECT_EQ(outLen, n);
            EXPECT_EQ(stored[n], 0);
            stored.pop_back();
            EXPECT_EQ(stored, clear) << "length " << n << " key " << k.k1Len << "/" << k.k2Len;
        }
    }
}

TEST(Descramble, RefusesShortDataAndKeysLeavingDataUnchanged) {
    struct Case {
        const char* what;
        int dataLen;
        const char* k1;
        int k1Len;
        const char* k2;
        int k2Len;
    } cases[] = {
        {"7 bytes", 7, kKey1, kKey1Len, kKey2, kKey2Len},
        {"first key of 1 character", 16, "a", 1, kKey2, kKey2Len},
        {"null first key", 16, nullptr, 0, kKey2, kKey2Len},
        {"negative second key length", 16, kKey1, kKey1Len, kKey2, -1},
        {"null second key with a length", 16, kKey1, kKey1Len, nullptr, 4},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(17, 0x41);
        const std::vector<uint8_t> before = data;
        int outLen = -5;
        EXPECT_EQ(descramblePassword(data.data(), c.dataLen, c.k1, c.k1Len, c.k2, c.k2Len, &outLen),
                  kDescrambleBadInput)
            << c.what;
        EXPECT_EQ(data, before) << c.what;
        EXPECT_EQ(outLen, -5) << c.what;
    }
    EXPECT_EQ(descramblePassword(nullptr, 16, kKey1, kKey1Len, kKey2, kKey2Len, nullptr),
              kDescrambleBadInput);
}

// The result is exactly as long as the data; a zero byte inside ends it for text readers.
TEST(Descramble, ClearTextWithZeroByteReadsShorterAsText) {
    std::vector<uint8_t> clear = bytesOf("abc");
    clear.push_back(0);
    for (char c : std::string("defghij")) clear.push_back(static_cast<uint8_t>(c));
    int rc = 0;
    EXPECT_EQ(readStored(storedHex(scrambleBytes(clear, kKey1, kKey1Len, kKey2, kKey2Len)), &rc),
              "abc");
    EXPECT_EQ(rc, kDescrambleOk);
}

TEST(Descramble, StepsAreTheirOwnInverse) {
    uint8_t first[16], second[16];
    buildSwapTables(0x0123456789abcdefull, first, second);
    std::vector<uint8_t> seen;
    for (int i = 0; i < 16; ++i) {
        seen.push_back(first[i]);
        seen.push_back(second[i]);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "table values repeat";

    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> work = all;
    substituteBytes(work.data(), 256, first, second);
    EXPECT_NE(work, all);
    substituteBytes(work.data(), 256, first, second);
    EXPECT_EQ(work, all);

    // swapBlocks: no-ops and the one failure.
    std::vector<uint8_t> seven(all.begin(), all.begin() + 7);
    EXPECT_TRUE(swapBlocks(seven.data(), 7, 1, 0));
    EXPECT_EQ(seven, std::vector<uint8_t>(all.begin(), all.begin() + 7));
    EXPECT_TRUE(swapBlocks(work.data(), 256, 1, 256));  // start at the end
    EXPECT_TRUE(swapBlocks(work.data(), 256, 129, 0));  // block larger than half
    EXPECT_EQ(work, all);
    EXPECT_FALSE(swapBlocks(work.data(), 256, 0, 0));
    std::vector<uint8_t> ten(all.begin(), all.begin() + 10);
    ASSERT_TRUE(swapBlocks(ten.data(), 10, 3, 0));
    EXPECT_EQ(ten, (std::vector<uint8_t>{3, 4, 5, 0, 1, 2, 6, 7, 8, 9}));
}

}  // namespace

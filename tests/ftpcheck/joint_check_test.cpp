// The Econn token, the joint block checksums, the joint line digest and the tail digest are a
// wire contract between the service and every client: these golden values pin them. A change
// here breaks joint transfers, resumes and extended connections with existing clients.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ftpcheck/jointcheck.h"

namespace {

// A fixed byte pattern (linear congruential), so the inputs need no data files.
std::vector<unsigned char> pattern(std::size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    unsigned x = seed;
    for (auto& c : v) {
        x = x * 1103515245u + 12345u;
        c = static_cast<unsigned char>(x >> 16);
    }
    return v;
}

struct CrcCase {
    const char* name;
    std::vector<unsigned char> data;
    std::uint64_t crc1;
    std::uint64_t crc2;
};

std::vector<unsigned char> bytes(const char* s, std::size_t n) {
    return std::vector<unsigned char>(s, s + n);
}

std::vector<unsigned char> prefix(std::vector<unsigned char> v, std::size_t n) {
    v.resize(n);
    return v;
}

// Lengths 1..17 walk through every tail length (1..7 bytes after the words) with zero, one
// and two whole words before it, and so through both halves of the alternating step of the
// first checksum. The 512 KiB block has 65536 words: its words reach every rotation amount
// of both steps (0..15) and every low-bit value of B. The all-0xFF block makes every carry
// of the additions and of the +1 steps happen.
const std::vector<CrcCase>& crcCases() {
    static const std::vector<CrcCase> cases = [] {
        auto p7 = pattern(17, 7);
        auto big = pattern(524288, 3);
        std::vector<CrcCase> c = {
            {"empty", {}, 0x6A2E07C1886012A5ull, 1},
            {"abc", bytes("abc", 3), 0xA1351DFBAB9E9743ull, 0xD03E9B86010B63D4ull},
            {"abc0", bytes("abc\0", 4), 0xA1351DFBAB9E9743ull, 0xD03E9B86010B63D4ull},
            {"abcdefgh", bytes("abcdefgh", 8), 0x35e0bae6157e10b4ull, 0x1a9c6874311fb23cull},
            {"abcdefgh0", bytes("abcdefgh\0", 9), 0x3d7a24bd215c922dull, 0x1a9c6874311fb23cull},
            {"zeros64", std::vector<unsigned char>(64, 0), 0x63ef01ec4258002eull,
             0xa2d0692be481c763ull},
            {"ff64", std::vector<unsigned char>(64, 0xff), 0xab924a24bcd89b97ull,
             0xa2d0692b8e81c763ull},
            {"p7_1", prefix(p7, 1), 0xcd77a6eb40de7f07ull, 0xd00f2a84810b63d4ull},
            {"p7_2", prefix(p7, 2), 0xc4b7a49bc0de7f10ull, 0xd00f0d84810b63d4ull},
            {"p7_3", prefix(p7, 3), 0x44b4049bc0de6a1eull, 0xd0350d84810b63d4ull},
            {"p7_4", prefix(p7, 4), 0x4018049bc0def85eull, 0x99350d84810b63d4ull},
            {"p7_5", prefix(p7, 5), 0xd4d8049bc0dc985eull, 0x19350d84810b63ddull},
            {"p7_6", prefix(p7, 6), 0x94d80490c47c9976ull, 0x19350d84810b715dull},
            {"p7_7", prefix(p7, 7), 0x94d81d14847d8976ull, 0x19350d84811a715dull},
            {"p7_8", prefix(p7, 8), 0xa088e5917778b5a0ull, 0x4b0d38af8c9a793dull},
            {"p7_9", prefix(p7, 9), 0xf8ab52977b214b90ull, 0x4b0d38b70c9a793dull},
            {"p7_10", prefix(p7, 10), 0xbaa1579f7b213b91ull, 0x4b0d68370c9a793dull},
            {"p7_11", prefix(p7, 11), 0xa1973f9f7b213a0bull, 0x4b6be8370c9a793dull},
            {"p7_12", prefix(p7, 12), 0xb10f3f987b211c0bull, 0x42ebe8370c9a793dull},
            {"p7_13", prefix(p7, 13), 0x410fc4787a5c1c0eull, 0x42ebe8370c9a7962ull},
            {"p7_14", prefix(p7, 14), 0x410f24785e5a1c9eull, 0x42ebe8370c9a7062ull},
            {"p7_15", prefix(p7, 15), 0x410f25a25c6d749eull, 0x42ebe8370cecf062ull},
            {"p7_16", prefix(p7, 16), 0x8266befa47468a46ull, 0x96f6783221750be4ull},
            {"p7_17", p7, 0xde5a4fc8182c3921ull, 0x96f67806a1750be4ull},
            {"p1_512", pattern(512, 1), 0x054da75b813f1ec1ull, 0xdc97a1b39fa6a208ull},
            {"p3_512k", big, 0xad192426c7b20b9eull, 0xa8daedff1f23eab5ull},
        };
        return c;
    }();
    return cases;
}

TEST(JointBlockCrc, GoldenValues) {
    for (const CrcCase& c : crcCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jointBlockCrc1(c.data.data(), c.data.size()), c.crc1);
        EXPECT_EQ(jointBlockCrc2(c.data.data(), c.data.size()), c.crc2);
    }
}

TEST(JointBlockCrc, UnalignedDataGivesTheSameValue) {
    // Blocks land behind a DATA line of any length, so the words are rarely aligned.
    std::vector<unsigned char> src = pattern(524288, 3);
    for (std::size_t shift = 1; shift < 8; ++shift) {
        std::vector<unsigned char> buf(524288 + 8);
        std::memcpy(buf.data() + shift, src.data(), src.size());
        EXPECT_EQ(jointBlockCrc1(buf.data() + shift, src.size()), 0xad192426c7b20b9eull);
        EXPECT_EQ(jointBlockCrc2(buf.data() + shift, src.size()), 0xa8daedff1f23eab5ull);
    }
    // A one-byte change anywhere in a block changes both values.
    std::vector<unsigned char> damaged = src;
    damaged[300001] ^= 0x10;
    EXPECT_NE(jointBlockCrc1(damaged.data(), damaged.size()), 0xad192426c7b20b9eull);
    EXPECT_NE(jointBlockCrc2(damaged.data(), damaged.size()), 0xa8daedff1f23eab5ull);
    EXPECT_EQ(jointBlockCrc1(nullptr, 5), 0x6A2E07C1886012A5ull);
    EXPECT_EQ(jointBlockCrc2(nullptr, 5), 1u);
}

TEST(JointLineDigest, GoldenValuesAndKeying) {
    struct Case {
        const char* text;
        std::uint64_t server, client;
        const char* digest;
    } cases[] = {
        {"FILE 1a2b 7 *hello.txt", 0x1234567890abcdefull, 0xfedcba9876543210ull,
         "n04919606c0a8fd228232446d10bc5985749968dd7ef44a2efc91e4a6577"},
        {"EXIT 1 2 0", 1, 2, "ne4e0e3faf2e8be18b3281b524addb63c7708b9c500005193f06ebf04fa2"},
        {"", 0, 0, "n1534392279bddbf9d43dde8701cb5be14b82f76ec6607bf8d6ad557f60f"},
    };
    for (const Case& c : cases) {
        char out[65];
        ASSERT_TRUE(jointLineDigest(c.text, c.server, c.client, out));
        EXPECT_STREQ(out, c.digest) << c.text;
        EXPECT_EQ(std::strlen(out), 60u);
    }
    char a[65], b[65];
    ASSERT_TRUE(jointLineDigest("FILE 1 2 *x", 5, 6, a));
    ASSERT_TRUE(jointLineDigest("FILE 1 2 *x", 6, 5, b));  // keys swapped
    EXPECT_STRNE(a, b);
    ASSERT_TRUE(jointLineDigest("FILE 1 2 *y", 5, 6, b));
    EXPECT_STRNE(a, b);
    EXPECT_FALSE(jointLineDigest(nullptr, 5, 6, b));
    EXPECT_STREQ(b, "?");
    EXPECT_FALSE(jointLineDigest("x", 5, 6, nullptr));
}

TEST(FileTailDigest, GoldenValuesAndLimits) {
    char out[65];
    ASSERT_TRUE(fileTailDigest("a", 1, out));
    EXPECT_STREQ(out, "ebaa794d3a7172e838c789dd1bf6f0ae8c6ca35eb5127282e31796c42c41ae16");
    auto t512 = pattern(512, 9);
    ASSERT_TRUE(fileTailDigest(t512.data(), 512, out));
    EXPECT_STREQ(out, "1b36155cf7659e278f33dc047909c4bf1a447906913f5b062fa5591209edb86e");
    auto t1024 = pattern(1024, 9);
    ASSERT_TRUE(fileTailDigest(t1024.data(), 1024, out));
    EXPECT_STREQ(out, "be9d88eb9612e5c7e91573865d4ffd13cb9f9de01e15254c1662fb4af7c59c37");
    EXPECT_FALSE(fileTailDigest(t1024.data(), 0, out));
    auto t1025 = pattern(1025, 9);
    EXPECT_FALSE(fileTailDigest(t1025.data(), 1025, out));
    EXPECT_FALSE(fileTailDigest(t512.data(), 512, nullptr));
}

TEST(EconnToken, TokenAndIdentificationLine) {
    char token[33];
    // MD5 of the text "1f8877665544332211" (CONN 1f, server value 8877665544332211).
    ASSERT_TRUE(econnToken(0x1f, 0x8877665544332211ull, token));
    EXPECT_STREQ(token, "461711210da76857bc803a949f857b64");
    char line[44];
    ASSERT_TRUE(econnIdentLine(5, token, line));
    EXPECT_EQ(std::string(line), "00000005 461711210da76857bc803a949f857b64\r\n");
    EXPECT_EQ(std::strlen(line), 43u);
    ASSERT_TRUE(econnIdentLine(0x3f, token, line));
    EXPECT_EQ(std::string(line, 9), "0000003f ");
    EXPECT_FALSE(econnIdentLine(5, "short", line));
    char md5[33];
    md5HexDigest("", 0, md5);
    EXPECT_STREQ(md5, "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace

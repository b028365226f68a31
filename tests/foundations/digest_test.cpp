// MD5, SHA-256 and Base64 against coreutils' md5sum, sha256sum and base64 on the same files,
// at the sizes where padding changes shape (55/56 bytes: the length still fits the last
// block or not; 63/64/65: block edges) and on a file of more than 1 MiB.
#include "foundations/base64.h"
#include "foundations/digest.h"
#include "foundations/digest_engines.h"
#include "foundations/hex.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using norvo_test::TempFolder;

std::string toHex(const uint8_t* p, size_t n) {
    std::string s(2 * n + 1, '\0');
    bytesToHex(p, n, s.data());
    s.pop_back();
    return s;
}

// Output of a command line (our own fixed text and a path of our temporary folder).
std::string runTool(const std::string& command) {
    std::string out;
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string firstWord(const std::string& s) {
    return s.substr(0, s.find_first_of(" \n"));
}

std::vector<uint8_t> patternBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

std::string md5Of(const std::vector<uint8_t>& data, size_t piece) {
    ZR_Md5Context ctx;
    md5Init(&ctx);
    for (size_t at = 0; at < data.size(); at += piece)
        md5Update(&ctx, data.data() + at, static_cast<uint32_t>(std::min(piece, data.size() - at)));
    uint8_t d[kMd5DigestSize];
    md5Final(&ctx, d);
    return toHex(d, sizeof d);
}

std::string sha256Of(const std::vector<uint8_t>& data, size_t piece) {
    ZR_Sha256Context ctx;
    sha256Init(&ctx);
    for (size_t at = 0; at < data.size(); at += piece)
        sha256Update(&ctx, data.data() + at, std::min(piece, data.size() - at));
    uint8_t d[kSha256DigestSize];
    sha256Final(&ctx, d);
    return toHex(d, sizeof d);
}

class DigestAgainstCoreutils : public ::testing::TestWithParam<size_t> {
protected:
    TempFolder dir_{"norvo-digest"};
};

TEST_P(DigestAgainstCoreutils, SameTextsAsTheTools) {
    const size_t size = GetParam();
    const std::vector<uint8_t> data = patternBytes(size, static_cast<uint32_t>(size));
    ASSERT_TRUE(dir_.ok());
    const std::string file = dir_ / ("data-" + std::to_string(size));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(size));
    const std::string quoted = "'" + file + "'";

    const std::string md5Tool = firstWord(runTool("md5sum " + quoted));
    const std::string shaTool = firstWord(runTool("sha256sum " + quoted));
    const std::string b64Tool = runTool("base64 -w0 " + quoted);
    ASSERT_EQ(md5Tool.size(), 32u) << "md5sum did not run";
    ASSERT_EQ(shaTool.size(), 64u) << "sha256sum did not run";

    // One call, then pieces that straddle the 64-byte buffer in every way.
    for (size_t piece : {std::max<size_t>(size, 1), size_t{1}, size_t{7}, size_t{63}, size_t{64},
                         size_t{65}, size_t{1000}}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        EXPECT_EQ(md5Of(data, piece), md5Tool);
        EXPECT_EQ(sha256Of(data, piece), shaTool);
    }
    char hex[kSha256HexSize];
    sha256Hex(data.data(), data.size(), hex);
    EXPECT_EQ(std::string(hex), shaTool);

    ZR_Base64 b64;
    ASSERT_TRUE(b64.encode(data.data(), data.size()));
    EXPECT_EQ(std::string(b64.text(), b64.textLength()), b64Tool);
    EXPECT_EQ(b64.text()[b64.textLength()], '\0');

    ZR_Base64 back;
    ASSERT_TRUE(back.decode(b64Tool.data(), b64Tool.size()));
    ASSERT_EQ(back.binaryLength(), size);
    EXPECT_TRUE(size == 0 || std::equal(data.begin(), data.end(), back.binary()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DigestAgainstCoreutils,
                         ::testing::Values(0, 1, 55, 56, 63, 64, 65, (1u << 20) + 3));

// The bit count is kept in two 32-bit halves; the low half must carry into the high one.
TEST(Md5, BitCountCarriesIntoHighHalf) {
    ZR_Md5Context ctx;
    md5Init(&ctx);
    ctx.count[0] = 0xFFFFFFC0u;  // 2^32 - 64 bits so far
    const uint8_t eight[8] = {};
    md5Update(&ctx, eight, 8);
    EXPECT_EQ(ctx.count[0], 0u);
    EXPECT_EQ(ctx.count[1], 1u);
}

// Callers may pad by hand and drive md5Transform themselves; that must equal md5Final.
TEST(Md5, HandPaddedTransformMatchesFinal) {
    const char* msg = "abc";
    ZR_Md5Context ctx;
    md5Init(&ctx);
    uint8_t block[64] = {'a', 'b', 'c', 0x80};
    block[56] = 24;  // length in bits, little-endian
    md5Transform(&ctx, block);
    uint8_t byHand[16];
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            byHand[4 * i + b] = static_cast<uint8_t>(ctx.state[i] >> (8 * b));
    EXPECT_EQ(toHex(byHand, 16), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5Of(std::vector<uint8_t>(msg, msg + 3), 3), "900150983cd24fb0d6963f7d28e17f72");
}

// The engine chosen at run time must agree with the portable one on every block.
TEST(Sha256, InstructionEngineMatchesPortable) {
    if (!zr_digest::sha256ShaExtensionsAvailable()) GTEST_SKIP() << "no SHA instructions here";
    const std::vector<uint8_t> data = patternBytes(64 * 257, 99);
    uint32_t a[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                     0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
    uint32_t b[8];
    std::copy(a, a + 8, b);
    for (size_t blk = 0; blk < 257; ++blk) {
        zr_digest::sha256BlocksPortable(a, data.data() + 64 * blk, 1);
        zr_digest::sha256BlocksShaNi(b, data.data() + 64 * blk, 1);
        ASSERT_TRUE(std::equal(a, a + 8, b)) << "block " << blk;
    }
}

}  // namespace

// Base64 padding and filtering, and the byte order of the hexadecimal reader.
#include "foundations/base64.h"
#include "foundations/hex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Base64, EncodesWithPaddingAndNoLineBreaks) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    ZR_Base64 b64;  // one object for all: a later, shorter result must not keep old text
    for (const Case& c : cases) {
        ASSERT_TRUE(b64.encodeText(c.in));
        EXPECT_EQ(std::string(b64.text()), c.out) << c.in;
        EXPECT_EQ(b64.textLength(), std::string(c.out).size());
    }
    // 100 bytes give 136 characters on one line.
    const std::string hundred(100, 'x');
    ASSERT_TRUE(b64.encodeText(hundred.c_str()));
    EXPECT_EQ(b64.textLength(), 136u);
    EXPECT_EQ(std::string(b64.text()).find('\n'), std::string::npos);
}

TEST(Base64, DecodeSkipsBlanksAndLineEndsAnywhere) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Zm9vYmFy", "foobar"},
        {" Zm9v\tYm\r\nFy\n", "foobar"},
        {"Z\vm\f9\av", "foo"},  // control characters 7 to 13 are skipped too
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYg", "foob"},    // a trailing group of two characters: one byte
        {"Zm9vYmE", "fooba"},  // of three: two bytes
        {"Z", ""},             // a single character holds no whole byte
        {"", ""},
    };
    ZR_Base64 b64;
    for (const Case& c : cases) {
        ASSERT_TRUE(b64.decodeText(c.in));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b64.binary()), b64.binaryLength()),
                  c.out)
            << c.in;
        EXPECT_EQ(b64.binary()[b64.binaryLength()], 0) << "result not followed by a zero byte";
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::vector<uint8_t> all(256 * 3);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7);
    ZR_Base64 enc, dec;
    ASSERT_TRUE(enc.encode(all.data(), all.size()));
    ASSERT_TRUE(dec.decode(enc.text(), enc.textLength()));
    ASSERT_EQ(dec.binaryLength(), all.size());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), dec.binary()));
}

TEST(HexToBytes, GroupsOfEightAreLittleEndianWordsAndPairsKeepTextOrder) {
    struct Case {
        const char* hex;
        int result;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"0a0b0c0d", 4, {0x0d, 0x0c, 0x0b, 0x0a}},
        {"0a0b", 2, {0x0a, 0x0b}},
        {"0a0b0c0d0e0f", 6, {0x0d, 0x0c, 0x0b, 0x0a, 0x0e, 0x0f}},
        {"0A0B0C0D11223344ff", 9, {0x0d, 0x0c, 0x0b, 0x0a, 0x44, 0x33, 0x22, 0x11, 0xff}},
        {"1234567g", 4, {0x67, 0x45, 0x23, 0x01}},  // digits stop at the first other character
        {"", 0, {}},
        {"123", 0, {}},  // odd length
        {"zz", 0, {}},   // pair without a digit
        {"0a0b0c0dzz", 0, {}},
        {"x1234567", 0, {}},  // group without a leading digit
    };
    for (const Case& c : cases) {
        const std::string hex = c.hex;
        std::vector<uint8_t> out(hex.size() / 2 + 1, 0xEE);
        EXPECT_EQ(hexToBytes(hex.c_str(), static_cast<int>(hex.size()), out.data()), c.result)
            << hex;
        if (c.result > 0 || hex.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.result), c.bytes) << hex;
            EXPECT_EQ(out[c.result], 0) << "no zero byte after " << hex;
        }
    }
}

}  // namespace

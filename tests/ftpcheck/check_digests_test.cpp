// The login, response-code and command-protect digests are a wire contract with every client
// in the field: these golden values pin their templates. A change here breaks log-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ftpcheck/logincheck.h"
#include "ftpcheck/protectcheck.h"

namespace {

// Compares each digest function with fixed expected texts, then changes inputs one at a time to
// show that the result depends on them. The login cases run through one parameterized test, and
// the command digests run in two steps, where the key from commandProtectKey is the input of
// commandProtectProof. These two constants feed most of the pinned values, so changing either one
// invalidates those texts.
constexpr std::uint32_t kSid = 0x0153ab07;
constexpr std::uint64_t kNonce = 0x1234567890abcdefULL;

// wide selects loginDigestV over loginDigestN. Both are pinned with a client value and with 0,
// since the two give different texts.
struct LoginCase {
    bool wide;
    std::uint64_t client;
    const char* expected;
};

class LoginDigestGolden : public testing::TestWithParam<LoginCase> {};

TEST_P(LoginDigestGolden, MatchesPinnedValue) {
    const LoginCase& c = GetParam();
    // The longer form writes 128 characters and a terminator, so one buffer serves both.
    char out[130] = {};
    bool ok = c.wide ? loginDigestV("secret", kSid, kNonce, out, c.client)
                     : loginDigestN("secret", kSid, kNonce, out, c.client);
    ASSERT_TRUE(ok);
    EXPECT_STREQ(out, c.expected);
}

// The last argument names the cases case0 to case3 by position, so inserting a case in the middle
// renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Templates, LoginDigestGolden,
    testing::Values(
        LoginCase{false, 0xfeedbeef,
                  "=_53d2da9e5921625f17e8e3d61827d6fff5434ed952efefda42ebef8185eec7"},
        LoginCase{false, 0, "=_cfbada9379c13682ad4092955f7d132c2f2c5cae1e0bbbfe020718f2637342"},
        LoginCase{true, 0xfeedbeef,
                  "++619121710b7e5683045cfd56ee4b8d45105495c36f16ec96fabd6cae05b5eb8b21395ce93f1"
                  "0723a0931f89c655be3a5024c04d50bbd601e72726028c8b6de"},
        LoginCase{true, 0,
                  "++772c599d2904de5a4dd4346cfd8341105d7e8afc5cda272934a13b1eddd572574fe3343ae58"
                  "e0cc28eb323488afb82bd45f6bcff24f093c5bd2cb707b20760"}),
    [](const testing::TestParamInfo<LoginCase>& i) { return "case" + std::to_string(i.index); });

TEST(LoginDigest, EveryInputChangesTheProof) {
    // 65 bytes are an exact fit: 64 characters, including the leading "=_", and the terminator.
    char base[65], other[65];
    ASSERT_TRUE(loginDigestN("secret", kSid, kNonce, base, 7));
    // Each call differs from the base in one argument: the case of a letter, the next sid, the
    // lowest bit of the nonce, then client 8 for 7.
    ASSERT_TRUE(loginDigestN("secreT", kSid, kNonce, other, 7));
    EXPECT_STRNE(base, other);
    ASSERT_TRUE(loginDigestN("secret", kSid + 1, kNonce, other, 7));
    EXPECT_STRNE(base, other);
    ASSERT_TRUE(loginDigestN("secret", kSid, kNonce ^ 1, other, 7));
    EXPECT_STRNE(base, other);
    ASSERT_TRUE(loginDigestN("secret", kSid, kNonce, other, 8));
    EXPECT_STRNE(base, other);
}

TEST(LoginDigest, LongestKeyFitsAndMissingArgumentsFail) {
    // A 128-character key and numbers with all bits set give the longest input tried here, while
    // the output lengths stay at 64 and 128.
    std::string key(128, 'k');
    char out[130];
    EXPECT_TRUE(loginDigestN(key.c_str(), ~0u, ~0ULL, out, ~0ULL));
    EXPECT_EQ(std::strlen(out), 64u);
    EXPECT_TRUE(loginDigestV(key.c_str(), ~0u, ~0ULL, out, ~0ULL));
    EXPECT_EQ(std::strlen(out), 128u);
    EXPECT_FALSE(loginDigestN(nullptr, kSid, kNonce, out, 0));
    EXPECT_FALSE(loginDigestV("k", kSid, kNonce, nullptr, 0));
}

TEST(RespcodeDigest, PinnedValuesAndEmptyCode) {
    // The digest is cut to 50 characters, plus the terminator.
    char out[51];
    ASSERT_TRUE(respcodeDigest("resp-42", kNonce, out, 0x77));
    EXPECT_STREQ(out, "b3e1aa6cf47286349c07c773f76d8f5bb9404abc5bbb87fbd4");
    ASSERT_TRUE(respcodeDigest("resp-42", kNonce, out, 0));
    EXPECT_STREQ(out, "0d49bbb5a907e5404a09d1e5497483783ecb255eb36c066ec0");
    // An empty code is not a failure: the call returns true and writes "0" in place of a digest.
    ASSERT_TRUE(respcodeDigest("", kNonce, out, 0x77));
    EXPECT_STREQ(out, "0");
}

TEST(HttpKeyDigest, PinnedValue) {
    // This one has 36 characters and a terminator.
    char out[37];
    ASSERT_TRUE(httpKeyDigest("secret", kNonce, kSid, out));
    EXPECT_STREQ(out, "c93c9774cc8a214f57c262c9cb1910c3774f");
}

TEST(CommandProtect, PinnedKeyAndProof) {
    char key[129], proof[129];
    ASSERT_TRUE(commandProtectKey(0xabc, "secret", 0x5a00000000000042ULL, 0x99, key));
    EXPECT_STREQ(key,
                 "414d5f41572e7f09b1495eb9f7b4ae6861f5389b660783654e62147326b9e8d3a69726c3806a31d"
                 "1ac3f07be45dfad00dec14898fcf7f8fa532eae034e021e51");
    // The proof takes the key text made just above, so a change to the key's template breaks this
    // value too.
    ASSERT_TRUE(commandProtectProof("/films/a.mkv", 0xabc, 0x5a00000000000042ULL, key, 3, proof));
    EXPECT_STREQ(proof,
                 "143b741e341c5d116b8f485d5416ed51a73201a09e04d0ce4971fce7a921b7bd7faa9302cf7c62e"
                 "cb4fbfebcc3400736d169002d16d6af64c1abbaa050200d2e");
}

TEST(CommandProtect, ProofBindsCodeParameterAndValues) {
    char key[129], base[129], other[129];
    ASSERT_TRUE(commandProtectKey(1, "k", 2, 3, key));
    // The base uses 3 after the key, "a.txt" and 5; the calls below change one of these at a time.
    ASSERT_TRUE(commandProtectProof("a.txt", 5, 6, key, 3, base));
    ASSERT_TRUE(commandProtectProof("a.txt", 5, 6, key, 1, other));
    EXPECT_STRNE(base, other);
    ASSERT_TRUE(commandProtectProof("b.txt", 5, 6, key, 3, other));
    EXPECT_STRNE(base, other);
    ASSERT_TRUE(commandProtectProof("a.txt", 6, 6, key, 3, other));
    EXPECT_STRNE(base, other);
    // A null parameter counts as an empty one and yields the same proof, whereas a null key or
    // secret makes the calls fail.
    ASSERT_TRUE(commandProtectProof(nullptr, 5, 6, key, 3, other));
    char empty[129];
    ASSERT_TRUE(commandProtectProof("", 5, 6, key, 3, empty));
    EXPECT_STREQ(other, empty);
    EXPECT_FALSE(commandProtectProof("a", 5, 6, nullptr, 3, other));
    EXPECT_FALSE(commandProtectKey(1, nullptr, 2, 3, key));
}

}  // namespace

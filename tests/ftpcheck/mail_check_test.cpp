// The address mail's check values are a contract between the service that writes the mail
// and every client that reads it: golden values pin the joined text, and the key rule and the
// address's letter case must give the same value on both sides.
#include <gtest/gtest.h>

#include <string>

#include "foundations/programtext.h"
#include "ftpcheck/mailcheck.h"

namespace {

constexpr char kAddress[] = "2001:db8:0:0:0:0:0:5";

std::string token(std::string_view address, std::string_view key, std::string_view t = "1700000000",
                  std::string_view k = "123456") {
    char out[norvo::ftpcheck::kMailTokenLength + 1] = {};
    if (!addressMailToken(address, key, t, k, out)) return "<refused>";
    return out;
}

TEST(AddressMailCheck, MatchesPinnedValues) {
    EXPECT_EQ(token(kAddress, "shared-key"), "f7ffa23a980f47cda64694c99d8b");
    char next[norvo::ftpcheck::kMailNextTokenLength + 1] = {};
    ASSERT_TRUE(addressMailNextToken(kAddress, "shared-key", "1700000000", "123456", next));
    EXPECT_STREQ(next, "f4918db07c06c81b846757ddea375bc66f242986b215e7c99a");
}

// The client lower-cases the whole head before it reads the address back.
TEST(AddressMailCheck, AddressLetterCaseDoesNotMatter) {
    EXPECT_EQ(token("2001:DB8:0:0:0:0:0:5", "shared-key"), token(kAddress, "shared-key"));
    EXPECT_NE(token(kAddress, "Shared-key"), token(kAddress, "shared-key"))
        << "the key keeps its case";
}

TEST(AddressMailCheck, ShortKeysGiveTheProgramText) {
    const std::string programText(kProgramText, kProgramTextLength);
    struct Case {
        const char* configured;
        std::string used;
    } cases[] = {{nullptr, programText}, {"", programText}, {"a", programText},
                 {"ab", programText},    {"abc", "abc"},    {"shared-key", "shared-key"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured ? c.configured : "(null)");
        EXPECT_EQ(addressMailKey(c.configured), c.used);
    }
    EXPECT_EQ(token(kAddress, addressMailKey("ab")), "ef32cf1bee3795d4707ad770f9db");
}

TEST(AddressMailCheck, RefusesFieldsTheHeaderCannotCarry) {
    EXPECT_EQ(token("", "k3y"), "<refused>");
    EXPECT_EQ(token(std::string(80, 'a'), "k3y"), "<refused>");
    EXPECT_NE(token(std::string(79, 'a'), "k3y"), "<refused>");
    EXPECT_EQ(token(kAddress, "k3y", std::string(66, '1')), "<refused>");
    EXPECT_EQ(token(kAddress, "k3y", "1", std::string(66, '2')), "<refused>");
    EXPECT_FALSE(addressMailToken(kAddress, "k3y", "1", "2", nullptr));
}

}  // namespace

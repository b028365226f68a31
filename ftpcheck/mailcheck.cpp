/*
 * Turns the address mail's fields into two check values, each a digest of one joined text cut to a
 * fixed number of hexadecimal digits. Both token functions share the same length checks and
 * joining, so they differ only in hash and length. They take the key as given, so the short-key
 * rule holds only if the caller has passed the configured key through addressMailKey first. When
 * either returns false, out is left unwritten.
 */
#include "ftpcheck/mailcheck.h"

#include <cctype>
#include <cstring>
#include <string>

#include "foundations/digest.h"
#include "foundations/programtext.h"
#include "ftpcheck/digesttext.h"
#include "ftpcheck/jointcheck.h"

using namespace norvo::ftpcheck;

namespace {

// Joined text of both check values: "norvo#ipv6#" address '#' key '#' time '#' tick. The
// address is lower-cased because the client lower-cases the whole head before it reads it.
constexpr char kJoinHead[] = "norvo#ipv6#";
constexpr std::size_t kKeyMax = 129;

bool joinedText(std::string_view address, std::string_view key, std::string_view timeText,
                std::string_view tickText, std::string& out) {
    // The limits are inclusive, so a key of 129 characters passes and one of 130 fails. Only the
    // address must not be empty.
    if (address.empty() || address.size() > kMailAddressTextMax || key.size() > kKeyMax ||
        timeText.size() > kMailFieldMax || tickText.size() > kMailFieldMax)
        return false;
    out.reserve(sizeof kJoinHead + address.size() + key.size() + timeText.size() + tickText.size() +
                3);
    out = kJoinHead;
    // Key, time and tick go in unchanged. Address "FE80::1", key "abc", time "5" and tick "7" give
    // "norvo#ipv6#fe80::1#abc#5#7".
    for (char c : address)
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    out.append(1, '#').append(key).append(1, '#').append(timeText).append(1, '#').append(tickText);
    return true;
}

}  // namespace

std::string_view addressMailKey(const char* configured) {
    // "ab" falls back to the program text, "abc" is used. The view returned for a configured key
    // points into the caller's memory.
    if (configured == nullptr || std::strlen(configured) < kMailKeyMinLength)
        return std::string_view(kProgramText, kProgramTextLength);
    return configured;
}

bool addressMailToken(std::string_view address, std::string_view key, std::string_view timeText,
                      std::string_view tickText, char* out) {
    std::string joined;
    if (out == nullptr || !joinedText(address, key, timeText, tickText, joined)) return false;
    // The full digest needs 33 bytes with its terminator, more than the caller's out has to hold.
    char hex[2 * kMd5DigestSize + 1];
    md5HexDigest(joined.data(), joined.size(), hex);
    std::memcpy(out, hex, kMailTokenLength);
    out[kMailTokenLength] = '\0';
    return true;
}

bool addressMailNextToken(std::string_view address, std::string_view key, std::string_view timeText,
                          std::string_view tickText, char* out) {
    std::string joined;
    if (out == nullptr || !joinedText(address, key, timeText, tickText, joined)) return false;
    char hex[kSha256HexSize];
    if (!sha256HexText(joined, hex)) return false;
    std::memcpy(out, hex, kMailNextTokenLength);
    out[kMailNextTokenLength] = '\0';
    return true;
}

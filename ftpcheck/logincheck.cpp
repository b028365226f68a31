/*
 * Builds the login, response-code and HTTP key digests by formatting the inputs into a fixed
 * template and hashing the text to hexadecimal. The login and response-code digests put that
 * hexadecimal text into a second template and hash again. loginDigest serves both login variants,
 * with wide choosing templates, hash and prefix. A text that does not fit gives false instead of
 * the hash of a shortened one.
 */
#include "ftpcheck/logincheck.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ftpcheck/digesttext.h"

using namespace norvo::ftpcheck;

namespace {

// Templates of the login passes. Changing any of them breaks every client in the field.
constexpr char kNFirst[] = "norvo#login#%" PRIx64 "#%X#%s#%" PRIx64 "#n";
constexpr char kNFirstNoClient[] = "norvo#login#%X#%s#%" PRIx64 "#n0";
// Letter case counts, and the two passes swap it: session id 0x1f and nonce 0xab appear as "1F"
// and "ab" in the first pass, as "1f" and "AB" in the second.
constexpr char kNSecond[] = "norvo#proof#%s#%" PRIX64 "#%x#n";
constexpr char kVFirst[] = "norvo#loginv#%" PRIx64 "#%X#%s#%" PRIx64 "#v";
constexpr char kVFirstNoClient[] = "norvo#loginv#%X#%s#%" PRIx64 "#v0";
constexpr char kVSecond[] = "norvo#proofv#%s#%" PRIX64 "#%x#v";
constexpr char kRcFirst[] = "norvo#rspc#%s#%" PRIx64 "#%" PRIx64;
constexpr char kRcFirstNoValue[] = "norvo#rspc#%s#%" PRIx64;
constexpr char kRcMark[] = "Rc";  // replaces the first two characters of the first pass
constexpr char kRcSecond[] = "norvo#rspc2#%s#%" PRIx64;
constexpr char kHttpKey[] = "norvo#http#%" PRIx64 "#%s#%x";

// Formats into buf (kMaxHashedText + 1 bytes); false when the text does not fit.
template <typename... Args>
bool formatHashed(char (&buf)[kMaxHashedText + 1], const char* fmt, Args... args) {
    // snprintf returns the full length even when it cuts the text, so 258 characters pass and 259
    // are refused.
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    return n > 0 && static_cast<std::size_t>(n) <= kMaxHashedText;
}

bool sha512Hex(const char* text, char* out) {
    return sha512HexText({text}, out);
}

// Both login digests: first pass over the key, second pass over the first pass's hex.
template <std::size_t HexLen>
bool loginDigest(bool wide, const char* key, std::uint32_t sessionId, std::uint64_t nonce,
                 char* out, std::uint64_t clientValue) {
    if (key == nullptr || out == nullptr) return false;
    char text[kMaxHashedText + 1];
    // HexLen must match wide (64 for false, 128 for true), since this receives a whole digest and
    // its zero.
    char first[HexLen + 1];
    // With a client value and all numbers at full width the template takes 57 characters (58 when
    // wide), which leaves 201 or 200 for the key.
    bool ok =
        clientValue != 0
            ? formatHashed(text, wide ? kVFirst : kNFirst, clientValue, sessionId, key, nonce)
            : formatHashed(text, wide ? kVFirstNoClient : kNFirstNoClient, sessionId, key, nonce);
    if (!ok) return false;
    if (!(wide ? sha512Hex(text, first) : sha256HexText(text, first))) return false;
    if (!formatHashed(text, wide ? kVSecond : kNSecond, first, nonce, sessionId)) return false;
    if (!(wide ? sha512Hex(text, out) : sha256HexText(text, out))) return false;
    const char* prefix = wide ? kProofPrefixV : kProofPrefixN;
    // The prefix replaces the first two digits, so the length stays 64 or 128.
    out[0] = prefix[0];
    out[1] = prefix[1];
    return true;
}

}  // namespace

bool loginDigestN(const char* key, std::uint32_t sessionId, std::uint64_t nonce, char* out,
                  std::uint64_t clientValue) {
    return loginDigest<kLoginDigestNLength>(false, key, sessionId, nonce, out, clientValue);
}

bool loginDigestV(const char* key, std::uint32_t sessionId, std::uint64_t nonce, char* out,
                  std::uint64_t clientValue) {
    return loginDigest<kLoginDigestVLength>(true, key, sessionId, nonce, out, clientValue);
}

bool respcodeDigest(const char* responseCode, std::uint64_t nonce, char* out, std::uint64_t value) {
    if (out == nullptr) return false;
    if (responseCode == nullptr || responseCode[0] == '\0') {
        std::strcpy(out, "0");
        return true;
    }
    char text[kMaxHashedText + 1];
    char first[65];
    bool ok = value != 0 ? formatHashed(text, kRcFirst, responseCode, nonce, value)
                         : formatHashed(text, kRcFirstNoValue, responseCode, nonce);
    if (!ok || !sha256HexText(text, first)) return false;
    // Marked before the second pass, so the mark is part of what gets hashed.
    first[0] = kRcMark[0];
    first[1] = kRcMark[1];
    char second[65];
    if (!formatHashed(text, kRcSecond, first, nonce) || !sha256HexText(text, second)) return false;
    std::memcpy(out, second, kRespcodeDigestLength);
    out[kRespcodeDigestLength] = '\0';
    return true;
}

bool httpKeyDigest(const char* key, std::uint64_t nonce, std::uint32_t sessionId, char* out) {
    if (key == nullptr || out == nullptr) return false;
    char text[kMaxHashedText + 1];
    char hex[65];
    // The template order differs from the parameter order: nonce 0xab, key "k" and session id 16
    // are hashed as "norvo#http#ab#k#10".
    if (!formatHashed(text, kHttpKey, nonce, key, sessionId) || !sha256HexText(text, hex))
        return false;
    std::memcpy(out, hex, kHttpKeyLength);
    out[kHttpKeyLength] = '\0';
    return true;
}

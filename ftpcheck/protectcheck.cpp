/*
 * Formats numbers into bounded text and hashes it with SHA-512 for the session key and for the
 * proofs made with that key. The key function's result is the key argument of the proof function,
 * so a change to either template changes the proofs.
 */
#include "ftpcheck/protectcheck.h"

#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "ftpcheck/digesttext.h"

using namespace norvo::ftpcheck;

namespace {

// Templates of the command-protect key and proofs; the client uses the same.
constexpr char kKeyTemplate[] = "norvo#cint#%" PRIx64 "#%s#%" PRIX64 "#%" PRIx64;
constexpr char kProofPrefix[] = "NvCP";  // four characters
// The letter case is part of the hashed text: code 1 with both values 255 gives "#1#ff#FF#cp".
constexpr char kProofTail[] = "#%d#%" PRIx64 "#%" PRIX64 "#cp";

}  // namespace

bool commandProtectKey(std::uint64_t clientValue, const char* keySource, std::uint64_t serverValue,
                       std::uint64_t drawn, char* out) {
    if (keySource == nullptr || out == nullptr) return false;
    char text[kMaxProtectKeyText + 1];
    int n =
        std::snprintf(text, sizeof text, kKeyTemplate, clientValue, keySource, serverValue, drawn);
    // snprintf returns the length the whole text needs, so 358 here means it was cut; a cut text
    // is never hashed.
    if (n <= 0 || static_cast<std::size_t>(n) > kMaxProtectKeyText) return false;
    return sha512HexText({std::string_view(text, static_cast<std::size_t>(n))}, out);
}

bool commandProtectProof(const char* parameter, std::uint64_t clientValue,
                         std::uint64_t serverValue, const char* key, int code, char* out) {
    if (key == nullptr || out == nullptr) return false;
    char tail[kMaxProtectTail + 1];
    int n = std::snprintf(tail, sizeof tail, kProofTail, code, clientValue, serverValue);
    if (n <= 0 || static_cast<std::size_t>(n) > kMaxProtectTail) return false;
    // A null parameter gives the same proof as an empty one.
    return sha512HexText({kProofPrefix, parameter != nullptr ? parameter : "", key,
                          std::string_view(tail, static_cast<std::size_t>(n))},
                         out);
}

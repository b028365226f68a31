// Login and response-code digests that the service and the client compute alike.
// Every function writes lower-case hexadecimal text and a terminating zero; the client
// builds the same proofs from the values the service hands out in its USER, MKEY and
// SHAK replies, so the templates here must never change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvo::ftpcheck {

constexpr std::size_t kLoginDigestNLength = 64;   // PASS and PAS6 proofs, begin with "=_"
constexpr std::size_t kLoginDigestVLength = 128;  // PASA proofs, begin with "++"
constexpr std::size_t kRespcodeDigestLength = 50;
constexpr std::size_t kHttpKeyLength = 36;
constexpr std::size_t kMaxHashedText = 258;  // longest text one login pass may hash

constexpr char kProofPrefixN[] = "=_";
constexpr char kProofPrefixV[] = "++";

}  // namespace norvo::ftpcheck

// PASS/PAS6 proof: SHA-256 twice over the key (password hash or clear password), the session
// id, the session nonce and the client value (0 = none). out needs 65 bytes. False when the
// key or out is missing or a text would not fit.
bool loginDigestN(const char* key, std::uint32_t sessionId, std::uint64_t nonce, char* out,
                  std::uint64_t clientValue);

// PASA proof: the same steps with SHA-512. out needs 129 bytes.
bool loginDigestV(const char* key, std::uint32_t sessionId, std::uint64_t nonce, char* out,
                  std::uint64_t clientValue);

// Response-code answer of RSPC and PASA: 50 characters, or "0" for an empty code.
// out needs 51 bytes.
bool respcodeDigest(const char* responseCode, std::uint64_t nonce, char* out, std::uint64_t value);

// Key for extended HTTP access: the first 36 characters of a SHA-256 over the session nonce,
// the account key text and the session id. out needs 37 bytes.
bool httpKeyDigest(const char* key, std::uint64_t nonce, std::uint32_t sessionId, char* out);

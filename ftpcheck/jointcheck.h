// Check values of the extended connection and of joint transfers, computed alike by the
// service and the client: the Econn token and identification line, the two block checksums,
// the line digest every joint line carries after its '|', and the tail digest of a resume.
// None of them keeps state; every thread may call them at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvo::ftpcheck {

constexpr std::size_t kEconnTokenLength = 32;      // md5HexDigest text
constexpr std::size_t kEconnIdentLineLength = 43;  // "%08x" index, blank, token, CR LF
constexpr std::size_t kEconnConfirmLength = 10;    // "200 %04x" / "234 %04x" and CR LF
constexpr std::size_t kJointLineDigestLength = 60;
constexpr std::size_t kTailDigestLength = 64;
constexpr std::size_t kTailDigestMaxInput = 1024;
// First character of every line digest: not a hexadecimal digit, so a digest can never be
// mistaken for a plain hash.
constexpr char kJointDigestMarker = 'n';
// Fixed framing of the tail digest input.
inline constexpr unsigned char kTailDigestPrefix[4] = {'N', 'v', 'T', 'd'};
inline constexpr unsigned char kTailDigestSuffix[2] = {'*', '#'};

}  // namespace norvo::ftpcheck

// MD5 of the bytes as 32 lower-case hexadecimal characters and a zero (out: 33 bytes).
void md5HexDigest(const void* data, std::size_t length, char* out);

// The Econn token of CONN/CONS: md5HexDigest of "%I64x%I64x" over the client's value and
// the server value of the "222" reply. out: 33 bytes. False when out is missing.
bool econnToken(std::uint64_t clientValue, std::uint64_t serverValue, char* out);

// The 43-byte identification line "%08x <token>\r\n" (out: 44 bytes, zero-terminated).
// False when the token is not 32 characters long or out is missing.
bool econnIdentLine(std::uint32_t sessionIndex, const char* token, char* out);

// Block checksum of joint mode 1 (services below 4.00). Never 0.
std::uint64_t jointBlockCrc1(const void* data, std::size_t length);
// Block checksum of every other joint mode. Never 0; 1 for no data.
std::uint64_t jointBlockCrc2(const void* data, std::size_t length);

// The 60-character check value of a joint line (without '|' and CR LF), keyed with the
// service's joint value and the client's key. out: at least 65 bytes. False when text or
// out is missing (out then holds "?").
bool jointLineDigest(const char* text, std::uint64_t serverValue, std::uint64_t clientKey,
                     char* out);

// Resume check of 1 to 1024 bytes: 64 lower-case hexadecimal characters and a zero.
// False when out is missing or the length lies outside 1..1024.
bool fileTailDigest(const void* data, std::size_t length, char* out);

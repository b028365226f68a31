// Small digest helpers shared by the check functions: one-shot SHA-256/SHA-512 written as
// lower-case hexadecimal text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "foundations/hex.h"

namespace norvo::ftpcheck {

// Writes the 64-character hex of SHA-256(data) and a zero into out (65 bytes).
bool sha256HexText(std::string_view data, char* out);
// Writes the 128-character hex of SHA-512 over the concatenated pieces into out (129 bytes).
bool sha512HexText(std::initializer_list<std::string_view> pieces, char* out);
// Writes n bytes as 2n lower-case hex characters and a zero (the foundations' writer).
using ::bytesToHex;

}  // namespace norvo::ftpcheck

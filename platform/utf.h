// UTF-8 <-> UTF-16 conversion without allocation: the caller gives the buffers.
//
// Lengths are in code units (bytes for UTF-8, char16_t for UTF-16) and never include a
// terminator; the converters write none. Passing a null output buffer only measures.
// Invalid input (overlong forms, encoded surrogates, values above U+10FFFF, truncated or
// stray sequences, lone UTF-16 surrogates) is counted and, as the caller chooses, either
// replaced by U+FFFD (one per maximal invalid subpart) or makes the conversion fail.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum class UtfInvalid {
  kReplace,  // write U+FFFD for each invalid sequence and go on
  kFail,     // stop at the first invalid sequence
};

enum UtfError : int {
  kUtfOk = 0,
  kUtfInvalidInput = 1,  // only with UtfInvalid::kFail
  kUtfNoRoom = 2,        // output buffer too small; written holds whole characters only
};

struct UtfResult {
  size_t written = 0;       // units written (or needed, when measuring)
  size_t consumed = 0;      // input units consumed
  size_t invalid = 0;       // invalid sequences met
  size_t firstInvalid = 0;  // input offset of the first invalid sequence (when invalid > 0)
  int error = kUtfOk;
  bool ok() const { return error == kUtfOk; }
};

constexpr char16_t kReplacementChar = 0xFFFD;

// UTF-8 in (inBytes bytes), UTF-16 out (at most outUnits units). out may be null to measure.
UtfResult utf8ToUtf16(const char* in, size_t inBytes, char16_t* out, size_t outUnits,
                      UtfInvalid policy = UtfInvalid::kReplace);

// UTF-16 in (inUnits units), UTF-8 out (at most outBytes bytes). out may be null to measure.
UtfResult utf16ToUtf8(const char16_t* in, size_t inUnits, char* out, size_t outBytes,
                      UtfInvalid policy = UtfInvalid::kReplace);

// Units before the first zero unit.
size_t utf16Length(const char16_t* text);

}  // namespace platform

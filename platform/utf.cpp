#include "platform/utf.h"

namespace platform {
namespace {

// Writes one code point as UTF-16; false when it does not fit.
inline bool put16(char32_t cp, char16_t* out, size_t outUnits, UtfResult& r) {
  size_t need = cp >= 0x10000 ? 2 : 1;
  if (out) {
    if (outUnits - r.written < need) return false;
    if (need == 2) {
      cp -= 0x10000;
      out[r.written] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[r.written + 1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[r.written] = static_cast<char16_t>(cp);
    }
  }
  r.written += need;
  return true;
}

inline bool put8(char32_t cp, char* out, size_t outBytes, UtfResult& r) {
  size_t need = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  if (out) {
    if (outBytes - r.written < need) return false;
    char* p = out + r.written;
    switch (need) {
      case 1: p[0] = static_cast<char>(cp); break;
      case 2:
        p[0] = static_cast<char>(0xC0 | (cp >> 6));
        p[1] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
      case 3:
        p[0] = static_cast<char>(0xE0 | (cp >> 12));
        p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        p[2] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
      default:
        p[0] = static_cast<char>(0xF0 | (cp >> 18));
        p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        p[3] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    }
  }
  r.written += need;
  return true;
}

// Counts an invalid sequence at offset; false when the policy ends the conversion there.
inline bool acceptInvalid(UtfResult& r, size_t offset, UtfInvalid policy) {
  if (r.invalid++ == 0) r.firstInvalid = offset;
  if (policy == UtfInvalid::kFail) {
    r.error = kUtfInvalidInput;
    return false;
  }
  return true;
}

// The output is full: a replacement that did not fit was not written, so it is not counted.
inline void noRoom(UtfResult& r, bool valid) {
  if (!valid) --r.invalid;
  r.error = kUtfNoRoom;
}

}  // namespace

UtfResult utf8ToUtf16(const char* in, size_t inBytes, char16_t* out, size_t outUnits,
                      UtfInvalid policy) {
  UtfResult r;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(in);
  size_t i = 0;
  while (i < inBytes) {
    unsigned char b = s[i];
    if (b < 0x80) {
      if (out && r.written == outUnits) {
        r.error = kUtfNoRoom;
        break;
      }
      if (out) out[r.written] = b;
      ++r.written;
      ++i;
      continue;
    }
    // Well-formed sequences: the lead byte fixes the length and the range of the second
    // byte (this excludes overlong forms, surrogates and values above U+10FFFF).
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    size_t take = 1;
    bool valid = len != 0;
    if (valid) {
      for (size_t k = 1; k < len; ++k) {
        if (i + k >= inBytes) {
          valid = false;
          break;
        }
        unsigned char c = s[i + k];
        if (c < lo || c > hi) {
          valid = false;
          break;
        }
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (c & 0x3F);
        ++take;
      }
    }
    if (!valid) {
      // The maximal invalid subpart (lead byte and the fitting continuation bytes after it)
      // counts as one invalid sequence.
      if (!acceptInvalid(r, i, policy)) break;
      cp = kReplacementChar;
    }
    if (!put16(cp, out, outUnits, r)) {
      noRoom(r, valid);
      break;
    }
    i += take;
  }
  r.consumed = i;
  return r;
}

UtfResult utf16ToUtf8(const char16_t* in, size_t inUnits, char* out, size_t outBytes,
                      UtfInvalid policy) {
  UtfResult r;
  size_t i = 0;
  while (i < inUnits) {
    char32_t cp = in[i];
    size_t take = 1;
    bool valid = true;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && i + 1 < inUnits && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
        take = 2;
      } else {
        valid = false;
        if (!acceptInvalid(r, i, policy)) break;
        cp = kReplacementChar;
      }
    }
    if (!put8(cp, out, outBytes, r)) {
      noRoom(r, valid);
      break;
    }
    i += take;
  }
  r.consumed = i;
  return r;
}

size_t utf16Length(const char16_t* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace platform

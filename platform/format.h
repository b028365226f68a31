// Bounded printf-style formatting that fails when the text does not fit.
//
// snprintf truncates silently; callers that must never send or store a cut text use this
// helper instead. MSVC's "%I64d" / "%I64u" / "%I64x" are written with the <cinttypes>
// macros: "%" PRId64, "%" PRIu64, "%" PRIx64 produce the same text.
#pragma once

#include <cinttypes>
#include <cstdarg>
#include <cstddef>

namespace platform {

// Writes the formatted text and its terminator into buf (size bytes). Returns the text
// length, or -1 when it does not fit (or on a format error, or size 0); on failure buf
// holds an empty string whenever size > 0.
int boundedFormat(char* buf, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

int boundedFormatV(char* buf, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace platform

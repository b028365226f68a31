/*
 * Formats text all or nothing: the variadic form hands its arguments to boundedFormatV, which
 * blanks the buffer when the text fails or does not fit.
 */
#include "platform/format.h"

#include <climits>
#include <cstdio>

namespace platform {

int boundedFormatV(char* buf, size_t size, const char* format, va_list args) {
  if (!buf || size == 0) return -1;
  if (!format) {
    buf[0] = '\0';
    return -1;
  }
  int n = std::vsnprintf(buf, size, format, args);
  // The returned length leaves out the terminator: 8 characters in 8 bytes are already cut.
  if (n < 0 || static_cast<size_t>(n) >= size || n == INT_MAX) {
    buf[0] = '\0';
    return -1;
  }
  return n;
}

int boundedFormat(char* buf, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = boundedFormatV(buf, size, format, args);
  va_end(args);
  return n;
}

}  // namespace platform

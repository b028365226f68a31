// The system's random source, for seeds, identifiers and keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Fills n bytes from getrandom (or /dev/urandom when that call is missing). False when no
// source could deliver every byte.
bool fillRandom(void* buf, size_t n);

// A random 64-bit value from the same source; should the source fail, the value is mixed
// from the clocks, the process id and an address so that it still differs per call.
uint64_t random64();

}  // namespace platform

// The SHA-256 block engines behind sha256Update, exposed so that both can be checked
// against each other on a machine that has the SHA instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr_digest {

// Portable code; runs everywhere.
void sha256BlocksPortable(uint32_t state[8], const uint8_t* data, size_t blocks);
// The processor's SHA instructions; call only when sha256ShaExtensionsAvailable().
void sha256BlocksShaNi(uint32_t state[8], const uint8_t* data, size_t blocks);
bool sha256ShaExtensionsAvailable();

}  // namespace zr_digest

// Small process-wide queries and requests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Keep-awake request flags (values as the service passes them).
constexpr uint32_t kEsSystemRequired = 0x00000001u;
constexpr uint32_t kEsContinuous = 0x80000000u;

// The machine is not put to sleep by this service on Linux; the request always succeeds
// and returns a non-zero value as a successful request does.
uint32_t setThreadExecutionState(uint32_t flags);

// True when the process runs with root rights.
bool isUserAdmin();

// Tells the system that a large block of fresh memory is about to be filled whole, so that
// it backs the block with large pages where it can: one fault for each large page instead of
// one for each small one. Only a hint; the block is usable either way.
void adviseFilledWhole(void* block, std::size_t bytes);

}  // namespace platform

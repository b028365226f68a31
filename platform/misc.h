// Small process-wide queries and requests.
#pragma once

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

}  // namespace platform

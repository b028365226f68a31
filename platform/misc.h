// Small process-wide queries and requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Keep-awake request flags (values as the service passes them).
constexpr uint32_t kEsSystemRequired = 0x00000001u;
constexpr uint32_t kEsContinuous = 0x80000000u;

// Keeps the machine from sleeping. With kEsContinuous the flags become the state in force:
// while it holds kEsSystemRequired the process holds a logind sleep inhibitor (what "sleep",
// mode "block"), taken at the first such request and kept through the renewals; kEsContinuous
// alone releases it. A request without kEsContinuous changes nothing (Linux has no idle timer
// to reset). Returns the state in force before, or 0 when the inhibitor could not be taken (no
// logind answers, as in containers and chroots): keepAwakeError() then says why, and the next
// request tries again. Safe to call from any thread.
uint32_t setThreadExecutionState(uint32_t flags);
// Why the last keep-awake request could not be carried out; "" after one that was.
std::string keepAwakeError();

// True when the process runs with root rights.
bool isUserAdmin();

// The large pages of x86-64 and arm64 (with 4 KiB base pages).
constexpr std::size_t kLargePage = 2u << 20;

// Tells the system that a large block of fresh memory is about to be filled whole, so that
// it backs the block with large pages where it can: one fault for each large page instead of
// one for each small one. Only a hint; the block is usable either way.
void adviseLargePages(void* block, std::size_t bytes);

// Makes every page of the block now, writable, rather than at its first write; the bytes stay
// as they are. False when the system could not (the block is usable either way).
bool makePages(void* block, std::size_t bytes);

}  // namespace platform

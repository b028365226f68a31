// The running program and its use of the machine.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Absolute path of the program file (/proc/self/exe); empty on failure.
std::string programFile();
// Folder of the program file, with a trailing '/' when asked; empty on failure.
std::string programFolder(bool trailingSlash = true);

// Value of an environment variable; false when it is not set.
bool getEnv(const char* name, std::string& value);
// Value or the fallback when not set.
std::string envOr(const char* name, const std::string& fallback);

int processId();

struct ProcessMemory {
  uint64_t residentBytes = 0;      // VmRSS
  uint64_t peakResidentBytes = 0;  // VmHWM
  uint64_t virtualBytes = 0;       // VmSize
  uint64_t peakVirtualBytes = 0;   // VmPeak
  uint32_t threads = 0;            // Threads
};
bool processMemory(ProcessMemory& out);

struct SystemMemory {
  uint64_t totalBytes = 0;      // MemTotal
  uint64_t availableBytes = 0;  // MemAvailable
  uint64_t swapTotalBytes = 0;
  uint64_t swapFreeBytes = 0;
  uint32_t loadPercent = 0;  // share of memory in use, 0..100
};
bool systemMemory(SystemMemory& out);

struct ProcessTimes {
  int64_t startTime = 0;     // seconds since 1970 when the process started
  int64_t userMicros = 0;    // processor time in user mode
  int64_t kernelMicros = 0;  // processor time in the kernel
  int64_t runMillis = 0;     // wall-clock time since the process started, in milliseconds
};
bool processTimes(ProcessTimes& out);

// Open descriptors of the process (entries of /proc/self/fd, less the one used to count);
// -1 on failure.
int openHandleCount();

}  // namespace platform

/*
 * Answers questions about the running process and the machine, mostly from the text files under
 * /proc, with system calls for processor times and clocks. The memory queries load a file whole
 * through readProcFile and then pick single lines out of it with fieldValue; processTimes cuts its
 * two files apart itself. Each result structure is reset before anything is read, so a value that
 * could not be found stays 0.
 */
#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

// Reads a small /proc file whole (they report a size of 0, so read until the end).
bool readProcFile(const char* path, std::string& out) {
  out.clear();
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      close(fd);
      return false;
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  close(fd);
  return true;
}

// The number after "key:" on its own line; a "kB" unit is turned into bytes.
bool fieldValue(const std::string& text, const char* key, uint64_t& value) {
  size_t keyLen = std::strlen(key);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // The length test keeps the colon's index inside the line, and the colon right after the key
    // stops a key from matching a longer name that begins with it.
    if (end - pos > keyLen && text.compare(pos, keyLen, key) == 0 && text[pos + keyLen] == ':') {
      const char* p = text.c_str() + pos + keyLen + 1;
      char* stop = nullptr;
      unsigned long long v = std::strtoull(p, &stop, 10);
      if (stop == p) return false;
      while (*stop == ' ' || *stop == '\t') ++stop;
      // The kernel's kB is 1024 bytes: "VmRSS: 2048 kB" gives 2097152, while "Threads: 7" has no
      // unit and stays 7.
      if (std::strncmp(stop, "kB", 2) == 0) v *= 1024u;
      value = v;
      return true;
    }
    pos = end + 1;
  }
  return false;
}

}  // namespace

std::string programFile() {
  char buf[PATH_MAX + 1];
  // readlink writes no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::string programFolder(bool trailingSlash) {
  std::string file = programFile();
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";  // a program in the root folder
  // For /opt/app/tool the last slash is at 8, which gives "/opt/app/" with the slash and
  // "/opt/app" without.
  return file.substr(0, trailingSlash ? slash + 1 : slash);
}

bool getEnv(const char* name, std::string& value) {
  value.clear();
  if (!name) return false;
  const char* v = std::getenv(name);
  if (!v) return false;
  value = v;
  return true;
}

std::string envOr(const char* name, const std::string& fallback) {
  std::string v;
  return getEnv(name, v) ? v : fallback;
}

int processId() {
  return static_cast<int>(getpid());
}

bool processMemory(ProcessMemory& out) {
  out = ProcessMemory{};
  std::string text;
  if (!readProcFile("/proc/self/status", text)) return false;
  uint64_t threads = 0;
  // Resident size alone decides success; the other fields may be missing and then stay 0.
  bool ok = fieldValue(text, "VmRSS", out.residentBytes);
  fieldValue(text, "VmHWM", out.peakResidentBytes);
  fieldValue(text, "VmSize", out.virtualBytes);
  fieldValue(text, "VmPeak", out.peakVirtualBytes);
  if (fieldValue(text, "Threads", threads)) out.threads = static_cast<uint32_t>(threads);
  return ok;
}

bool systemMemory(SystemMemory& out) {
  out = SystemMemory{};
  std::string text;
  if (!readProcFile("/proc/meminfo", text)) return false;
  if (!fieldValue(text, "MemTotal", out.totalBytes)) return false;
  // Kernels that do not report MemAvailable still give MemFree, which leaves out reclaimable
  // cache, so the load comes out higher.
  if (!fieldValue(text, "MemAvailable", out.availableBytes))
    fieldValue(text, "MemFree", out.availableBytes);
  fieldValue(text, "SwapTotal", out.swapTotalBytes);
  fieldValue(text, "SwapFree", out.swapFreeBytes);
  // With 16000 bytes in total and 4000 available the load is 12000 * 100 / 16000 = 75. The
  // comparison keeps the unsigned subtraction from wrapping.
  if (out.totalBytes > 0 && out.availableBytes <= out.totalBytes)
    out.loadPercent =
        static_cast<uint32_t>((out.totalBytes - out.availableBytes) * 100u / out.totalBytes);
  return true;
}

bool processTimes(ProcessTimes& out) {
  out = ProcessTimes{};
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return false;
  out.userMicros = static_cast<int64_t>(ru.ru_utime.tv_sec) * 1000000 + ru.ru_utime.tv_usec;
  out.kernelMicros = static_cast<int64_t>(ru.ru_stime.tv_sec) * 1000000 + ru.ru_stime.tv_usec;

  // Start time: field 22 of /proc/self/stat (clock ticks after boot) plus the boot time.
  std::string stat, sys;
  // From here on a failure still returns true: the processor times are already filled in, and what
  // cannot be worked out stays 0.
  if (!readProcFile("/proc/self/stat", stat) || !readProcFile("/proc/stat", sys)) return true;
  // Field 2 is the command name in parentheses and may itself hold spaces or ')', so counting
  // starts after the last one.
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return true;
  const char* p = stat.c_str() + paren + 1;
  // Each pass steps over the blanks and one field; after 19 passes p stands at the blank before
  // field 22, which strtoull skips.
  for (int field = 3; field < 22 && *p; ++field) {  // skip fields 3..21
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  unsigned long long startTicks = std::strtoull(p, nullptr, 10);
  long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) return true;
  // The start ticks count from boot on the clock that includes suspended time.
  struct timespec now;
  if (clock_gettime(CLOCK_BOOTTIME, &now) == 0) {
    const int64_t nowMillis = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    const int64_t startMillis =
        static_cast<int64_t>(startTicks * 1000ull / static_cast<unsigned long long>(hz));
    // At 100 ticks a second, 12345 ticks are 123450 ms after boot. A start that seems later than
    // now gives 0, not a negative time.
    out.runMillis = nowMillis > startMillis ? nowMillis - startMillis : 0;
  }
  // The newline in front ties the key to the start of a line; the 7 below is the length of this
  // search text.
  size_t b = sys.find("\nbtime ");
  if (b == std::string::npos) return true;
  long long boot = std::strtoll(sys.c_str() + b + 7, nullptr, 10);
  out.startTime = static_cast<int64_t>(boot) +
                  static_cast<int64_t>(startTicks / static_cast<unsigned long long>(hz));
  return true;
}

int openHandleCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int count = 0;
  while (struct dirent* d = readdir(dir)) {
    if (d->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count > 0 ? count - 1 : 0;  // less the descriptor of the listing itself
}

}  // namespace platform

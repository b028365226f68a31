#include "platform/misc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

bool isUserAdmin() {
  return geteuid() == 0;
}

void adviseLargePages(void* block, std::size_t bytes) {
  // Only the part of the block that covers whole large pages can take them.
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
  if (block == nullptr || end <= first) return;
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

bool makePages(void* block, std::size_t bytes) {
  if (block == nullptr || bytes == 0) return true;
  // The pages that hold any byte of the block: each lies inside a mapping, since the byte does.
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(block) + bytes;
#ifdef MADV_POPULATE_WRITE
  // Only faults the pages in: the block's bytes stay as they are.
  return ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
#else
  return false;
#endif
}

}  // namespace platform

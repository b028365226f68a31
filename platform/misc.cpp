#include "platform/misc.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

bool isUserAdmin() {
  return geteuid() == 0;
}

void adviseFilledWhole(void* block, std::size_t bytes) {
  // The large pages of x86-64 and arm64 (4 KiB base pages): only the part of the block that
  // covers whole large pages can take them.
  constexpr std::uintptr_t kLargePage = 2u << 20;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
  if (block == nullptr || end <= first) return;
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  // Every page is made at once in one call rather than by a fault at its first write.
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#endif
}

}  // namespace platform

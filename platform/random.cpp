/*
 * Delivers random bytes from the kernel, with /dev/urandom as the substitute where getrandom is
 * not implemented. random64 draws on fillRandom first and mixes a value of its own only when that
 * fails.
 */
#include "platform/random.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace platform {
namespace {

bool fillFromUrandom(unsigned char* p, size_t n) {
  int fd;
  do {
    fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      close(fd);
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  close(fd);
  return true;
}

// Every step can be undone, so different inputs give different results while a change in one bit
// spreads over the word.
uint64_t splitMix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

bool fillRandom(void* buf, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // A call may deliver fewer bytes than asked, so p and n track the rest; the switch to
    // /dev/urandom goes on from there.
    ssize_t r = getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return fillFromUrandom(p, n);
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

uint64_t random64() {
  uint64_t v = 0;
  if (fillRandom(&v, sizeof v)) return v;
  // Shared by all threads, so calls that read the same clock values still mix in different
  // numbers.
  static std::atomic<uint64_t> counter{0};
  timespec a, b;
  clock_gettime(CLOCK_REALTIME, &a);
  clock_gettime(CLOCK_MONOTONIC, &b);
  uint64_t x = static_cast<uint64_t>(a.tv_sec) * 1000000007ull ^ static_cast<uint64_t>(a.tv_nsec);
  x ^= splitMix(static_cast<uint64_t>(b.tv_nsec) + (static_cast<uint64_t>(getpid()) << 32));
  x ^= splitMix(reinterpret_cast<uintptr_t>(&v) + counter.fetch_add(1, std::memory_order_relaxed));
  return splitMix(x);
}

}  // namespace platform

#include "platform/readyset.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

// The key of the wake's own entry: no armed socket can carry it.
constexpr uint64_t kReadySetWakeKey = ~uint64_t{0};
constexpr int kReadySetBatch = 64;

}  // namespace

ReadySet::ReadySet()
    : fd_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0 || wake_ < 0) return;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = kReadySetWakeKey;
  if (::epoll_ctl(fd_, EPOLL_CTL_ADD, wake_, &e) != 0) {
    ::close(wake_);
    wake_ = -1;
  }
}

ReadySet::~ReadySet() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

bool ReadySet::arm(Socket s, bool write, uint64_t key, bool known) {
  if (fd_ < 0 || s < 0 || key == kReadySetWakeKey) return false;
  epoll_event e{};
  e.events = (write ? EPOLLOUT : EPOLLIN) | EPOLLRDHUP | EPOLLONESHOT;
  e.data.u64 = key;
  if (::epoll_ctl(fd_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, s, &e) == 0) return true;
  // A socket number that was closed and made anew since it was armed is no member; one that is
  // a member already was armed by another path.
  if (known && errno == ENOENT) return ::epoll_ctl(fd_, EPOLL_CTL_ADD, s, &e) == 0;
  if (!known && errno == EEXIST) return ::epoll_ctl(fd_, EPOLL_CTL_MOD, s, &e) == 0;
  return false;
}

void ReadySet::remove(Socket s) {
  if (fd_ >= 0 && s >= 0) ::epoll_ctl(fd_, EPOLL_CTL_DEL, s, nullptr);
}

int ReadySet::wait(uint64_t* keys, std::size_t count, uint32_t timeoutMs) {
  if (fd_ < 0) return -1;
  epoll_event events[kReadySetBatch];
  const int most =
      count < static_cast<std::size_t>(kReadySetBatch) ? static_cast<int>(count) : kReadySetBatch;
  const int n = ::epoll_wait(fd_, events, most, static_cast<int>(timeoutMs));
  if (n < 0) return errno == EINTR ? 0 : -1;
  int out = 0;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kReadySetWakeKey) {
      uint64_t drained;
      while (::read(wake_, &drained, sizeof drained) > 0) {}
      continue;
    }
    keys[out++] = events[i].data.u64;
  }
  return out;
}

void ReadySet::wake() {
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
}

}  // namespace platform

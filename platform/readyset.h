// A set of sockets that one thread waits on together, each armed for one readiness event at a
// time (epoll with one-shot entries): a socket that became ready is reported once and then
// waits unarmed until its owner arms it again. A wake that another thread raises ends a wait
// at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace platform {

class ReadySet {
 public:
  ReadySet();
  ~ReadySet();
  ReadySet(const ReadySet&) = delete;
  ReadySet& operator=(const ReadySet&) = delete;

  // Whether the set and its wake could be made.
  bool valid() const { return fd_ >= 0 && wake_ >= 0; }
  // Arms s for one report with key: when it is readable (write false) or writable, hung up or
  // in error. `known` tells that s has been armed in this set before (it stays a member
  // until it is closed); false when s could not be armed.
  bool arm(Socket s, bool write, uint64_t key, bool known);
  // Takes s out of the set.
  void remove(Socket s);
  // Waits up to timeoutMs for armed sockets; writes the keys of those that became ready into
  // keys (at most count) and returns their number, 0 on a time-out or a wake, -1 on failure.
  int wait(uint64_t* keys, std::size_t count, uint32_t timeoutMs);
  // Ends the current or the next wait at once (any thread).
  void wake();

 private:
  int fd_ = -1;
  int wake_ = -1;
};

}  // namespace platform

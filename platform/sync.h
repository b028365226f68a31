// Locks, counting semaphores and events. Every wait blocks in the kernel; none spins.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"  // kInfinite

namespace platform {

// A critical section: the owning thread may enter it again; it is free after as many
// unlocks as locks. Also usable with std::lock_guard / std::unique_lock.
class RecursiveMutex {
 public:
  void lock() { m_.lock(); }
  bool tryLock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }
  bool try_lock() { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

// Counting semaphore with a maximum count.
class Semaphore {
 public:
  explicit Semaphore(int32_t initialCount = 0, int32_t maximumCount = INT32_MAX);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds n to the count. Fails (count unchanged) when n < 1 or the count would pass the
  // maximum. previous, when given, receives the count before the call.
  bool release(int32_t n = 1, int32_t* previous = nullptr);
  // Takes one count, waiting up to timeoutMs (0 = only test, kInfinite = no limit).
  // False on time-out.
  bool wait(uint32_t timeoutMs = kInfinite);
  int32_t count() const;
  int32_t maximum() const { return max_; }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  int32_t count_;
  const int32_t max_;
};

// Manual-reset (stays set until reset, wakes every waiter) or auto-reset (a successful wait
// clears it, one waiter passes per set) event.
class Event {
 public:
  explicit Event(bool manualReset, bool initiallySet = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set();
  void reset();
  // Waits up to timeoutMs (0 = only test, kInfinite = no limit) for the set state.
  // False on time-out.
  bool wait(uint32_t timeoutMs = kInfinite);
  bool isSet() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  const bool manual_;
  bool set_;
};

}  // namespace platform

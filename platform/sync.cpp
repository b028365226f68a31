/*
 * Builds semaphores and events from a mutex, a condition variable and a state that the mutex
 * guards. Releasing or setting changes the state and notifies under the lock. Waits share one
 * helper that tests the state before sleeping and after each wake-up, so a signal sent before the
 * wait still counts.
 */
#include "platform/sync.h"

#include <chrono>

namespace platform {
namespace {

// Waits on cv until ready() holds or timeoutMs passes; the deadline is on the steady clock,
// so a change of the wall clock neither shortens nor stretches the wait.
template <typename Pred>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
             Pred ready) {
  if (ready()) return true;
  if (timeoutMs == 0) return false;
  if (timeoutMs == kInfinite) {
    cv.wait(lock, ready);
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  return cv.wait_until(lock, deadline, ready);
}

}  // namespace

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount)
    : count_(initialCount < 0 ? 0 : initialCount), max_(maximumCount < 1 ? 1 : maximumCount) {
  // Initial 5 with maximum 0 ends as maximum 1, count 1.
  if (count_ > max_) count_ = max_;
}

bool Semaphore::release(int32_t n, int32_t* previous) {
  std::lock_guard<std::mutex> lock(m_);
  // Filled in even when the release is then refused.
  if (previous) *previous = count_;
  // Compares with the room left, since count_ + n could overflow: count 8, maximum 10 and n 3
  // fails as 3 > 2.
  if (n < 1 || n > max_ - count_) return false;
  count_ += n;
  if (n == 1)
    cv_.notify_one();
  else
    cv_.notify_all();
  return true;
}

bool Semaphore::wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_);
  if (!waitFor(cv_, lock, timeoutMs, [this] { return count_ > 0; })) return false;
  --count_;
  return true;
}

int32_t Semaphore::count() const {
  std::lock_guard<std::mutex> lock(m_);
  return count_;
}

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

void Event::set() {
  std::lock_guard<std::mutex> lock(m_);
  set_ = true;
  if (manual_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void Event::reset() {
  std::lock_guard<std::mutex> lock(m_);
  set_ = false;
}

bool Event::wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_);
  if (!waitFor(cv_, lock, timeoutMs, [this] { return set_; })) return false;
  // Cleared before the lock is released, so no second waiter passes on the same set.
  if (!manual_) set_ = false;
  return true;
}

bool Event::isSet() const {
  std::lock_guard<std::mutex> lock(m_);
  return set_;
}

}  // namespace platform

#include "platform/clock.h"

#include <cerrno>
#include <sched.h>
#include <time.h>

namespace platform {

uint64_t tickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint32_t tickCount() {
  return static_cast<uint32_t>(tickCount64());
}

void sleepMs(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // The remaining time comes back in ts after an interruption.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void yieldThread() {
  sched_yield();
}

int64_t unixTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

int64_t steadyUnixTime() {
  static const int64_t baseTime = unixTime();
  static const uint64_t baseTick = tickCount64();
  return baseTime + static_cast<int64_t>((tickCount64() - baseTick) / 1000u);
}

bool localTime(int64_t t, std::tm& out) {
  time_t tt = static_cast<time_t>(t);
  return localtime_r(&tt, &out) != nullptr;
}

bool utcTime(int64_t t, std::tm& out) {
  time_t tt = static_cast<time_t>(t);
  return gmtime_r(&tt, &out) != nullptr;
}

// mktime and timegm return -1 both for failure and for 1969-12-31 23:59:59; they fill
// tm_wday only on success, so a marker there tells the two apart.
bool makeLocalTime(std::tm& tm, int64_t& out) {
  tm.tm_wday = -1;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1) && tm.tm_wday == -1) return false;
  out = static_cast<int64_t>(t);
  return true;
}

bool makeUtcTime(std::tm& tm, int64_t& out) {
  tm.tm_wday = -1;
  time_t t = timegm(&tm);
  if (t == static_cast<time_t>(-1) && tm.tm_wday == -1) return false;
  out = static_cast<int64_t>(t);
  return true;
}

}  // namespace platform

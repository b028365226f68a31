// Tick counts, sleeps and calendar time.
#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// A time-out meaning "wait without limit" for every wait of this layer.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Milliseconds from a monotonic clock, truncated to 32 bits: wraps after about 49.7 days,
// so compare ticks by unsigned difference.
uint32_t tickCount();

// The same clock in 64 bits (never wraps); for measuring elapsed time.
uint64_t tickCount64();

// Sleeps at least ms milliseconds (resumes after signals). sleepMs(0) yields.
void sleepMs(uint32_t ms);

// Gives the processor to another ready thread.
void yieldThread();

// Seconds since 1970-01-01 00:00 UTC.
int64_t unixTime();

// Seconds since 1970 as the system clock gave them at the first call, advanced since then by
// the monotonic clock: dates of things whose age is also measured, so that a step of the
// system clock neither ages nor rejuvenates them.
int64_t steadyUnixTime();

// Broken-down local time / UTC of t (seconds since 1970; negative allowed). False when the
// conversion fails.
bool localTime(int64_t t, std::tm& out);
bool utcTime(int64_t t, std::tm& out);

// Inverse conversions: local broken-down time (mktime, tm_isdst honoured and normalised)
// and UTC (timegm). False when the time cannot be represented.
bool makeLocalTime(std::tm& tm, int64_t& out);
bool makeUtcTime(std::tm& tm, int64_t& out);

}  // namespace platform

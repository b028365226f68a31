// Locks and wake-up semaphores that most classes hold as members.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "platform/sync.h"

// One critical section. The owning thread may enter it again (it is free after as many
// leaves as enters). lock/unlock/try_lock make it usable with std::lock_guard.
class ZR_Lock {
public:
    ZR_Lock() = default;
    virtual ~ZR_Lock() = default;
    ZR_Lock(const ZR_Lock&) = delete;
    ZR_Lock& operator=(const ZR_Lock&) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    // Enters only when no other thread holds the section (the status probes use it).
    bool tryLock() { return mutex_.tryLock(); }
    bool try_lock() { return mutex_.tryLock(); }

private:
    platform::RecursiveMutex mutex_;
};

// Holds a ZR_Lock for one scope.
class ZR_LockHold {
public:
    explicit ZR_LockHold(ZR_Lock& lock) : lock_(lock) { lock_.lock(); }
    ~ZR_LockHold() { lock_.unlock(); }
    ZR_LockHold(const ZR_LockHold&) = delete;
    ZR_LockHold& operator=(const ZR_LockHold&) = delete;

private:
    ZR_Lock& lock_;
};

// Count limit of every wake-up semaphore.
constexpr int32_t kSemaphoreMaxCount = 72;
// Time-out that waits without limit.
constexpr uint32_t kWaitInfinite = platform::kInfinite;

// A counting semaphore used as a wake-up signal: initial count 0, maximum 72.
class ZR_Semaphore {
public:
    ZR_Semaphore();
    virtual ~ZR_Semaphore();
    ZR_Semaphore(const ZR_Semaphore&) = delete;
    ZR_Semaphore& operator=(const ZR_Semaphore&) = delete;

    // False when the semaphore could not be created; its owner then treats waits as failed.
    bool isValid() const { return valid_ != 0; }
    // Takes one count, waiting up to timeoutMs (0 only tests, kWaitInfinite waits without
    // limit). False on time-out or when the semaphore is not valid.
    bool wait(uint32_t timeoutMs);
    // Adds n counts; false (nothing added) when that would pass the maximum, n < 1 or the
    // semaphore is not valid.
    bool release(int32_t n = 1);
    // Leaves exactly one count pending: takes every pending count with zero-time waits
    // (at most 72), then releases one. False when the semaphore is not valid.
    bool releaseSingle();
    // Counts taken by zero-time waits until one fails, at most maxTakes; gives the number taken.
    int drain(int maxTakes = kSemaphoreMaxCount);

private:
    uint8_t valid_ = 0;
    std::unique_ptr<platform::Semaphore> handle_;
};

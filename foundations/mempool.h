// The service's fixed-block memory pool.
//
// Five classes of preallocated blocks (12 KiB, 64 KiB, 256 KiB, 520 KiB, 1 MiB) serve the
// working buffers of sessions, transfers, listings and conversions, so that a busy service
// does not go to the heap (and the heap to the system) for each of them. A request falls
// back to the heap when it is larger than 1 MiB, when its class and the one fallback class
// are full, or when the pool was never started; free() accepts blocks of either source,
// so callers never need to know where a buffer came from.
//
// Any thread may call alloc, free and status. start, releaseAll and the destructor run
// while no other thread uses the pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundations/lock.h"

constexpr int kPoolClassCount = 5;
// Bytes per block of classes 0 to 4.
constexpr uint64_t kPoolBlockSizes[kPoolClassCount] = {12288, 65536, 262144, 532480, 1048576};
// Blocks per class until start() is given other counts.
constexpr uint64_t kPoolDefaultCounts[kPoolClassCount] = {160, 112, 56, 28, 2};
// The largest request a class serves.
constexpr uint64_t kPoolMaxBlock = 1048576;
// Buffer size status() needs at least.
constexpr size_t kPoolStatusSize = 230;

class ZR_MMemXPool {
public:
    ZR_MMemXPool();
    virtual ~ZR_MMemXPool();
    ZR_MMemXPool(const ZR_MMemXPool&) = delete;
    ZR_MMemXPool& operator=(const ZR_MMemXPool&) = delete;

    // Allocates every class. Counts outside their range (class 3: 3-256, class 2: 3-256,
    // class 1: 4-256, class 0: 9-256) keep the count already held; class 4 has 2 blocks.
    // False (pool not started) when an allocation failed.
    bool start(uint64_t countClass3, uint64_t countClass2, uint64_t countClass1,
               uint64_t countClass0);
    // At least size bytes, not cleared; null only for size 0 or an exhausted heap.
    void* alloc(uint64_t size);
    // Gives a block back to its class, or heap memory back to the heap. Null is ignored.
    void free(void* p);
    // Writes "[used:count ... bad-fallback-hit]", or "0" when not started, into text
    // (at least kPoolStatusSize bytes); returns its length, 0 for a null buffer.
    int status(char* text) const;
    // Frees every area and map and returns to the not-started state; blocks still held
    // by callers are no longer valid.
    void releaseAll();

    bool isStarted() const { return started_ != 0; }
    uint64_t blockCount(int cls) const { return classes_[cls].count; }
    uint64_t blockSize(int cls) const { return classes_[cls].size; }
    uint64_t usedBlocks(int cls) const;
    int64_t badReleases() const { return badReleases_.load(std::memory_order_relaxed); }
    int64_t heapFallbacks() const { return heapFallbacks_.load(std::memory_order_relaxed); }
    int64_t hits() const;
    // The class's lock, for the service's lock probes.
    ZR_Lock& classLock(int cls) { return classes_[cls].lock; }

    // The process-wide pool: null until the service has started its pool; the client and
    // the administrator tool never set it, so their buffers come from the heap.
    static ZR_MMemXPool* processPool() { return processPool_.load(std::memory_order_acquire); }
    static void setProcessPool(ZR_MMemXPool* pool) {
        processPool_.store(pool, std::memory_order_release);
    }
    // Takes size bytes from pool, or from the heap when pool is null; allocFrom and
    // freeTo are used in pairs with the same pool pointer.
    static void* allocFrom(ZR_MMemXPool* pool, uint64_t size);
    static void freeTo(ZR_MMemXPool* pool, void* p);

private:
    // Everything one class touches per request sits together, apart from the other
    // classes, so that threads working in different classes do not share cache lines.
    struct alignas(64) PoolClass {
        ZR_Lock lock;
        uint64_t count = 0;
        uint64_t size = 0;
        char* area = nullptr;
        char* areaEnd = nullptr;
        uint8_t* used = nullptr;  // one byte per block: 0 free, 1 handed out
        std::atomic<int64_t> hits{0};
    };

    void* takeBlock(int cls);

    uint8_t started_ = 0;
    std::atomic<int64_t> badReleases_{0};
    std::atomic<int64_t> heapFallbacks_{0};
    PoolClass classes_[kPoolClassCount];

    static std::atomic<ZR_MMemXPool*> processPool_;
};

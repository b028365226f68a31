#include "foundations/mempool.h"

#include <cstdlib>

#include "platform/format.h"

std::atomic<ZR_MMemXPool*> ZR_MMemXPool::processPool_{nullptr};

namespace {

// Accepted count ranges of start() and the clamps applied to what is held, for classes
// 0 to 3 (class 4 always has kLargestCount blocks).
constexpr uint64_t kTakeMin[4] = {9, 4, 3, 3};
constexpr uint64_t kClampMin[4] = {6, 3, 2, 2};
constexpr uint64_t kClampLowValue[4] = {16, 16, 20, 20};
constexpr uint64_t kCountMax = 256;
constexpr uint64_t kLargestCount = 2;
// Classes 0 to 2 may borrow one block of the next larger class when full.
constexpr int kLastBorrowingClass = 2;

// Block sizes are multiples of the page size; page-aligned areas keep every block aligned.
constexpr size_t kAreaAlign = 4096;

std::atomic_ref<uint8_t> usedByte(uint8_t* map, uint64_t i) {
    return std::atomic_ref<uint8_t>(map[i]);
}

}  // namespace

ZR_MMemXPool::ZR_MMemXPool() {
    for (int c = 0; c < kPoolClassCount; ++c) {
        classes_[c].count = kPoolDefaultCounts[c];
        classes_[c].size = kPoolBlockSizes[c];
    }
}

ZR_MMemXPool::~ZR_MMemXPool() {
    releaseAll();
}

bool ZR_MMemXPool::start(uint64_t countClass3, uint64_t countClass2, uint64_t countClass1,
                         uint64_t countClass0) {
    releaseAll();
    const uint64_t given[4] = {countClass0, countClass1, countClass2, countClass3};
    for (int c = 0; c < 4; ++c) {
        uint64_t& n = classes_[c].count;
        if (given[c] >= kTakeMin[c] && given[c] <= kCountMax) n = given[c];
        if (n < kClampMin[c]) n = kClampLowValue[c];
        if (n > kCountMax) n = kCountMax;
    }
    classes_[4].count = kLargestCount;

    bool ok = true;
    for (int c = kPoolClassCount - 1; c >= 0 && ok; --c) {
        PoolClass& k = classes_[c];
        k.area = static_cast<char*>(std::aligned_alloc(kAreaAlign, k.size * k.count));
        ok = k.area != nullptr;
    }
    for (int c = kPoolClassCount - 1; c >= 0 && ok; --c) {
        PoolClass& k = classes_[c];
        k.used = static_cast<uint8_t*>(std::calloc(k.count, 1));
        ok = k.used != nullptr;
    }
    if (!ok) {
        releaseAll();
        return false;
    }
    for (PoolClass& k : classes_) k.areaEnd = k.area + k.size * k.count;
    started_ = 1;
    return true;
}

void ZR_MMemXPool::releaseAll() {
    for (PoolClass& k : classes_) {
        std::free(k.area);
        std::free(k.used);
        k.area = k.areaEnd = nullptr;
        k.used = nullptr;
        k.hits.store(0, std::memory_order_relaxed);
    }
    badReleases_.store(0, std::memory_order_relaxed);
    heapFallbacks_.store(0, std::memory_order_relaxed);
    started_ = 0;
}

void* ZR_MMemXPool::takeBlock(int cls) {
    PoolClass& k = classes_[cls];
    ZR_LockHold hold(k.lock);
    // The lowest free block first, so that a quiet service keeps reusing the same warm
    // blocks. Only alloc sets a byte (under this lock); free clears it without the lock,
    // so a byte seen as 0 here is truly free.
    for (uint64_t i = 0; i < k.count; ++i) {
        if (usedByte(k.used, i).load(std::memory_order_acquire) == 0) {
            usedByte(k.used, i).store(1, std::memory_order_relaxed);
            k.hits.fetch_add(1, std::memory_order_relaxed);
            return k.area + i * k.size;
        }
    }
    return nullptr;
}

void* ZR_MMemXPool::alloc(uint64_t size) {
    if (size == 0) return nullptr;
    if (!started_) return std::malloc(size);
    int cls = 0;
    while (cls < kPoolClassCount && classes_[cls].size < size) ++cls;
    if (cls < kPoolClassCount) {
        if (void* p = takeBlock(cls)) return p;
        // The lock of the first class is already released: no two class locks are ever held.
        if (cls <= kLastBorrowingClass) {
            if (void* p = takeBlock(cls + 1)) return p;
        }
    }
    heapFallbacks_.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size);
}

void ZR_MMemXPool::free(void* p) {
    if (!p) return;
    if (started_) {
        char* q = static_cast<char*>(p);
        for (PoolClass& k : classes_) {
            if (q < k.area || q >= k.areaEnd) continue;
            const uint64_t i = static_cast<uint64_t>(q - k.area) / k.size;
            if (k.area + i * k.size == q) {
                // Only the holder gives a block back, so one release store suffices; it
                // also publishes the holder's writes to the block's next owner.
                usedByte(k.used, i).store(0, std::memory_order_release);
            } else {
                badReleases_.fetch_add(1, std::memory_order_relaxed);
            }
            return;
        }
    }
    std::free(p);
}

uint64_t ZR_MMemXPool::usedBlocks(int cls) const {
    const PoolClass& k = classes_[cls];
    if (!k.used) return 0;
    uint64_t n = 0;
    for (uint64_t i = 0; i < k.count; ++i)
        n += std::atomic_ref<uint8_t>(k.used[i]).load(std::memory_order_relaxed) != 0;
    return n;
}

int64_t ZR_MMemXPool::hits() const {
    int64_t n = 0;
    for (const PoolClass& k : classes_) n += k.hits.load(std::memory_order_relaxed);
    return n;
}

int ZR_MMemXPool::status(char* text) const {
    if (!text) return 0;
    if (!started_) {
        text[0] = '0';
        text[1] = 0;
        return 1;
    }
    int used[kPoolClassCount], count[kPoolClassCount];
    for (int c = 0; c < kPoolClassCount; ++c) {
        used[c] = static_cast<int>(usedBlocks(c));
        count[c] = static_cast<int>(classes_[c].count);
    }
    const int n = platform::boundedFormat(
        text, kPoolStatusSize,
        "[%d:%d %d:%d %d:%d %d:%d %d:%d %" PRId64 "-%" PRId64 "-%" PRId64 "]", used[0], count[0],
        used[1], count[1], used[2], count[2], used[3], count[3], used[4], count[4], badReleases(),
        heapFallbacks(), hits());
    return n < 0 ? 0 : n;
}

void* ZR_MMemXPool::allocFrom(ZR_MMemXPool* pool, uint64_t size) {
    if (pool) return pool->alloc(size);
    return size ? std::malloc(size) : nullptr;
}

void ZR_MMemXPool::freeTo(ZR_MMemXPool* pool, void* p) {
    if (pool)
        pool->free(p);
    else
        std::free(p);
}

// ZR_AsyncFileRW: a transfer slot's disk thread, which overlaps disk and network by one
// 512 KiB block: it reads the next block of an upload while the current one is sent
// (read-ahead), and writes the block just received while the next one arrives (write-behind).
//
// The work thread and DiskIoThread share the object; the lock guards the block, its count,
// the status and the thread state, and the order of the thread messages sequences the steps
// (an unpark always precedes the steps of a new job). The caller never touches the file while
// a job is armed. Waits on the other side block on a condition, never spin.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/thread.h"

constexpr uint32_t WM_DISKIO_STEP = platform::kWmUser + 5;   // 1029
constexpr uint32_t WM_DISKIO_RESET = platform::kWmUser + 6;  // 1030
constexpr int32_t kDiskBlockSize = 524288;

// Results of TakeReadBlock and PutWriteBlock.
enum ZR_DiskIoResult : int32_t {
    kDiskNotArmed = -1,
    kDiskWrongJob = -2,
    kDiskSmallCapacity = -11,
    kDiskBlockTooLarge = -12,  // a block above 524288 bytes is refused
    kDiskThreadGone = -100,
    kDiskReadFailed = -101,
    kDiskWriteThreadGone = -200,
    kDiskWriteFailed = -201,
    kDiskLastWriteFailed = -202,
};

class ZR_AsyncFileRW {
public:
    ZR_AsyncFileRW() = default;
    virtual ~ZR_AsyncFileRW();
    ZR_AsyncFileRW(const ZR_AsyncFileRW&) = delete;
    ZR_AsyncFileRW& operator=(const ZR_AsyncFileRW&) = delete;

    // Allocates the block and starts the parked thread; false when either fails.
    bool Start();
    // Ends the thread and frees the block.
    void Stop();
    // Sets up the next job on an open file: reading (upload) or writing (download); false
    // when the thread does not run.
    bool SetJob(std::FILE* file, bool reading, int32_t blockSize);
    // Read job: the next block into destination; the count, 0 at the end of the file, or a
    // ZR_DiskIoResult.
    int32_t TakeReadBlock(void* destination, int32_t capacity);
    // Write job: hands one block over (copied); the length, or a ZR_DiskIoResult. A length
    // of 0 waits until every block so far was written: 0, or -202 after a failed write.
    int32_t PutWriteBlock(const void* data, int32_t length);
    // Parks the thread (the job's end) and waits until it is parked.
    void Park();

    bool running() const { return threadRunning_ != 0; }

    std::atomic<uint8_t> started{0};
    std::atomic<uint8_t> hold{1};
    std::atomic<uint8_t> armed{0};
    uint8_t reading = 0;
    int32_t blockSize = kDiskBlockSize;

private:
    void DiskIoThread();
    void post(uint32_t message);
    void step();

    uint8_t blockFull_ = 0;
    int32_t mode_ = 0;
    int32_t count_ = 0;
    int32_t status_ = 0;
    std::FILE* file_ = nullptr;
    std::unique_ptr<uint8_t[]> buffer_;
    // Guards the block, count, status and the thread state; changed() tells the waiting side.
    std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<uint8_t> threadRunning_{0};
    std::atomic<uint8_t> threadStarted_{0};
    std::atomic<uint8_t> stopRequest_{0};
    std::atomic<uint8_t> parked_{0};
    std::atomic<int32_t> threadState_{0};
    std::atomic<uint32_t> threadId_{0};
    platform::Thread thread_;
};

/*
 * Moves file blocks between a caller and a disk thread through one shared buffer. SetJob parks the
 * thread, swaps the job's fields under the lock and unparks it; from then on each STEP message
 * makes step() read or write one block. blockFull_ says whose turn it is: a reader waits until it
 * is set, a writer until it is clear. Start must succeed before SetJob, and the transfer calls
 * need an armed job.
 */
#include "client/engine/asyncfile.h"

#include <cstring>
#include <new>

#include "platform/clock.h"

namespace {

constexpr int32_t kStateIdle = 0, kStateRead = 1, kStateWrite = 2;
constexpr int32_t kModeRead = 1, kModeWrite = 2;

}  // namespace

ZR_AsyncFileRW::~ZR_AsyncFileRW() {
    Stop();
}

void ZR_AsyncFileRW::post(uint32_t message) {
    if (!platform::ThreadMailbox::post(threadId_, message))
        platform::ThreadMailbox::post(threadId_, message);
}

bool ZR_AsyncFileRW::Start() {
    if (started) return true;
    buffer_.reset(new (std::nothrow) uint8_t[kDiskBlockSize]);
    if (!buffer_) return false;
    blockSize = kDiskBlockSize;
    stopRequest_ = 0;
    // Cleared before the thread starts: threadStarted_ stays 1 once set, so the wait below also
    // ends when the thread has run and already left.
    threadStarted_ = 0;
    if (!thread_.start([this] { DiskIoThread(); }, 0, true)) {
        buffer_.reset();
        return false;
    }
    while (!threadRunning_ && !threadStarted_) platform::yieldThread();
    if (!threadRunning_) {
        Stop();
        return false;
    }
    hold = 1;
    post(WM_DISKIO_RESET);
    started = 1;
    return true;
}

void ZR_AsyncFileRW::Stop() {
    hold = 1;
    // Set before the message is posted, so a thread woken by it finds the request right after
    // getMessage and leaves. The buffer is freed after the join because step() uses it.
    stopRequest_ = 1;
    if (threadRunning_) post(WM_DISKIO_RESET);
    if (thread_.joinable()) thread_.join();
    armed = 0;
    buffer_.reset();
    started = 0;
}

void ZR_AsyncFileRW::DiskIoThread() {
    threadId_ = platform::currentThreadId();
    threadState_ = kStateIdle;
    threadRunning_ = 1;
    threadStarted_ = 1;
    while (!stopRequest_) {
        platform::ThreadMessage msg;
        if (!platform::ThreadMailbox::getMessage(msg)) break;
        if (stopRequest_) break;
        if (msg.message == WM_DISKIO_RESET) {
            std::unique_lock<std::mutex> g(lock_);
            // parked_ takes the value hold has when the message is handled, so one message serves
            // both to park and to unpark.
            parked_ = hold ? 1 : 0;
            changed_.notify_all();
        } else if (msg.message == WM_DISKIO_STEP && !parked_ && armed) {
            step();
        }
    }
    {
        // Cleared under the lock, so a waiter between its test and its sleep cannot miss the
        // notification.
        std::unique_lock<std::mutex> g(lock_);
        threadRunning_ = 0;
    }
    changed_.notify_all();
}

void ZR_AsyncFileRW::step() {
    std::unique_lock<std::mutex> g(lock_);
    if (threadState_ == kStateRead && mode_ == kModeRead && !blockFull_) {
        const size_t n = std::fread(buffer_.get(), 1, static_cast<size_t>(blockSize), file_);
        count_ = static_cast<int32_t>(n);
        // No bytes at the end of the file give a full block with count 0. A file of 600000 bytes
        // yields 524288, then 75712, then this end mark.
        if (n == 0) status_ = std::feof(file_) ? 0 : kDiskReadFailed;
        blockFull_ = 1;
    } else if (threadState_ == kStateWrite && mode_ == kModeWrite && blockFull_) {
        if (count_ > 0 && std::fwrite(buffer_.get(), 1, static_cast<size_t>(count_), file_) !=
                              static_cast<size_t>(count_))
            status_ = kDiskWriteFailed;
        // Emptied after a failed write too, or PutWriteBlock would wait forever; status_ carries
        // the failure to its next call.
        blockFull_ = 0;
        count_ = 0;
    }
    changed_.notify_all();
}

void ZR_AsyncFileRW::Park() {
    hold = 1;
    if (!threadRunning_) return;
    if (!parked_) post(WM_DISKIO_RESET);
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait(g, [this] { return parked_ || !threadRunning_; });
}

bool ZR_AsyncFileRW::SetJob(std::FILE* file, bool read, int32_t size) {
    if (!threadRunning_) return false;
    if (blockSize <= 0) blockSize = kDiskBlockSize;
    // A size out of range keeps the last one: after a job of 65536, size 0 reads 65536 again.
    if (size >= 1 && size <= kDiskBlockSize) blockSize = size;
    Park();
    armed = 0;
    {
        std::unique_lock<std::mutex> g(lock_);
        file_ = file;
        count_ = 0;
        blockFull_ = 0;
        status_ = 0;
        mode_ = 0;
        threadState_ = read ? kStateRead : kStateWrite;
        mode_ = read ? kModeRead : kModeWrite;
        reading = read ? 1 : 0;
    }
    hold = 0;
    post(WM_DISKIO_RESET);
    // Set before the STEP is posted, since the thread drops a STEP it meets unarmed and the first
    // block would never be read.
    armed = 1;
    if (read) post(WM_DISKIO_STEP);
    return true;
}

int32_t ZR_AsyncFileRW::TakeReadBlock(void* destination, int32_t capacity) {
    if (!threadRunning_ || !armed) return kDiskNotArmed;
    if (threadState_ != kStateRead) return kDiskWrongJob;
    {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            if (!threadRunning_ || threadState_ != kStateRead) return kDiskThreadGone;
            if (capacity <= 0) {
                // Marks the end of the file, so step() reads nothing more.
                blockFull_ = 1;
                count_ = 0;
                return 0;
            }
            if (status_ < 0) return status_;
            if (blockFull_) {
                // The block stays in place, so a call with a larger capacity can still take it.
                if (count_ > capacity) return kDiskSmallCapacity;
                if (count_ > 0) {
                    const int32_t n = count_;
                    std::memcpy(destination, buffer_.get(), static_cast<size_t>(n));
                    count_ = 0;
                    blockFull_ = 0;
                    status_ = 0;
                    post(WM_DISKIO_STEP);
                    return n;
                }
                break;  // a full block of no bytes: the end of the file
            }
            changed_.wait(g);
        }
    }
    hold = 1;
    if (!parked_) post(WM_DISKIO_RESET);
    return 0;
}

int32_t ZR_AsyncFileRW::PutWriteBlock(const void* data, int32_t length) {
    if (!threadRunning_ || !armed) return kDiskNotArmed;
    if (threadState_ != kStateWrite) return kDiskWrongJob;
    // The one block holds 524288 bytes; a longer one would overrun it.
    if (length > kDiskBlockSize) return kDiskBlockTooLarge;
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        {
            if (!threadRunning_ || threadState_ != kStateWrite) return kDiskWriteThreadGone;
            if (!blockFull_) {
                if (length > 0) {
                    // Reports the failure of an earlier block; the new one is not accepted.
                    if (status_ < 0) return status_;
                    std::memcpy(buffer_.get(), data, static_cast<size_t>(length));
                    count_ = length;
                    blockFull_ = 1;
                    post(WM_DISKIO_STEP);
                    return length;
                }
                return status_ < 0 ? kDiskLastWriteFailed : 0;
            }
        }
        changed_.wait(g);
    }
}

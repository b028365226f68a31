/*
 * Moves log text from producers to a file in two stages. ZR_MinMemLog::write stamps lines into a
 * private buffer and passes them in blocks to ZR_DaemonLog::append, which copies them into the
 * active one of two shared buffers. Thread messages wake the writer thread, which swaps the
 * buffers under the lock and writes the full one with the lock released. The writer alone swaps
 * and writes while it runs; stop joins it before writing what is left. The path and limits must be
 * set before start.
 */
#include "service/core/daemonlog.h"

#include <cstring>
#include <ctime>
#include <new>

#include "platform/clock.h"
#include "platform/format.h"

namespace {

int64_t systemClock() {
    return platform::unixTime();
}

}  // namespace

// A converted time gives 21 characters, such as "2024-03-05 07:08:09" and two spaces. The fallback
// copies three bytes, the terminator included, and returns 2.
int formatLogTimePrefix(int64_t t, char* out) {
    std::tm tm{};
    if (platform::localTime(t, tm)) {
        int n = platform::boundedFormat(out, kLogPrefixMax, "%d-%02d-%02d %02d:%02d:%02d  ",
                                        tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                        tm.tm_min, tm.tm_sec);
        if (n > 0) return n;
    }
    std::memcpy(out, "? ", 3);
    return 2;
}

// ---- ZR_MemoryBuff ---------------------------------------------------------------------

bool ZR_MemoryBuff::allocate(std::size_t bytes) {
    release();
    data.reset(new (std::nothrow) char[bytes]);
    if (!data) return false;
    size = bytes;
    return true;
}

void ZR_MemoryBuff::release() {
    data.reset();
    size = 0;
    used = 0;
}

// ---- ZR_DaemonLog ----------------------------------------------------------------------

ZR_DaemonLog::ZR_DaemonLog() : clock(systemClock) {}

ZR_DaemonLog::~ZR_DaemonLog() {
    stop();
}

bool ZR_DaemonLog::setPath(const char* utf8Path) {
    if (started.load() || !utf8Path) return false;
    std::size_t n = std::strlen(utf8Path);
    if (n > kLogPathMax) return false;
    // n + 1 takes the terminator along; a path of exactly kLogPathMax bytes still fits, as the
    // array has one byte more.
    std::memcpy(path, utf8Path, n + 1);
    return true;
}

bool ZR_DaemonLog::start() {
    lastError = 0;
    openError = 0;
    if (started.load()) {
        lastError = -1;
        return false;
    }
    lastWrite = clock();
    running = 0;
    threadStarted = 0;
    stopRequest = 0;
    if (path[0] == 0) {
        lastError = -2;
        return false;
    }

    file.handle.reset();
    file.position = 0;
    // A non-zero limit below 8388608 does not make a ring: such a file is opened for appending and
    // grows without a cap.
    ringMode_ = sizeLimit >= kLogRingMinSize;
    if (!ringMode_) {
        openError = platform::openFile(
            path, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenAppend,
            file.handle);
    } else {
        // A ring file close to its cap starts empty, so that the first rewind does not come
        // after only a few writes and leave almost nothing of the old text readable in order.
        platform::FileStat st;
        // The subtraction cannot wrap, because ring mode guarantees a limit above the headroom.
        // With a limit of 8388608, a file of 5242880 bytes or more is emptied.
        if (platform::statPath(path, st) == 0 && st.isRegular &&
            static_cast<uint64_t>(st.size) >= sizeLimit - kLogRingHeadroom) {
            platform::FileHandle empty;
            platform::openFile(path, platform::kOpenWrite | platform::kOpenTruncate, empty);
        }
        // Opened without the append flag, which would send each write to the end of the file and
        // defeat the rewind. An existing file keeps its text; the second open creates a missing
        // one.
        openError = platform::openFile(path, platform::kOpenReadWrite, file.handle);
        if (openError != 0) {
            openError = platform::openFile(
                path, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenTruncate,
                file.handle);
        }
    }
    if (!file.handle.valid()) {
        lastError = -5;
        return false;
    }
    int64_t end = platform::seekFile(file.handle.fd(), 0, 2);
    // Writing resumes at the end of the existing text, also in a ring file that had been rewound
    // before the last stop.
    file.position = end > 0 ? end : 0;

    if (!buffer1.allocate(bufferSize) || !buffer2.allocate(bufferSize)) {
        buffer1.release();
        buffer2.release();
        file.handle.reset();
        lastError = -6;
        return false;
    }
    used1 = used2 = 0;
    firstActive = 1;

    if (!thread_.start([this] { daemonLogThread(); }, kLogWriterStack)) {
        buffer1.release();
        buffer2.release();
        file.handle.reset();
        lastError = -7;
        return false;
    }
    threadId = thread_.id();
    // Waits until the writer has run, so that tick and the flush requests work once start returns.
    // threadStarted stays set even if the writer has already ended, so the wait cannot hang on
    // that.
    while (!running.load(std::memory_order_acquire) && !threadStarted.load()) {
        platform::yieldThread();
    }
    // Set last: append refuses text until the buffers and the writer are ready.
    started = 1;
    return true;
}

bool ZR_DaemonLog::append(const char* bytes, std::size_t length) {
    if (!started.load(std::memory_order_relaxed) || length == 0) return false;
    if (length >= bufferSize || bytes == nullptr) return false;
    appendCount.fetch_add(1, std::memory_order_relaxed);

    for (int attempt = 0; attempt < kLogAppendTries; ++attempt) {
        bool fitted = false;
        bool handOver = false;
        {
            ZR_LockHold hold(lock);
            if (!started.load(std::memory_order_relaxed)) return false;  // stopped meanwhile
            uint64_t& held = activeUsed();
            // Strictly less, so a buffer never fills completely: with 1572800 of 1572864 bytes
            // held, 63 more fit and 64 do not.
            if (length < bufferSize - held) {
                std::memcpy(activeBuffer().data.get() + held, bytes, length);
                held += length;
                handOver = held >= kLogHandOverSize;
                fitted = true;
            }
        }
        if (fitted) {
            total.fetch_add(static_cast<int64_t>(length), std::memory_order_relaxed);
            // The writer acts on 1039 only once a buffer holds a hand-over's worth, so it is
            // woken only then, and once per hand-over.
            if (handOver && !wakePending_.exchange(true)) {
                if (!platform::ThreadMailbox::post(threadId.load(), kMsgLogAppended)) {
                    // The post failed, so the flag is cleared to let the next append try again.
                    wakePending_ = false;
                }
            }
            return true;
        }
        // No room: the writer is woken even if a message is already pending, and the sleep happens
        // outside the lock so that it can swap the buffers before the next attempt.
        wakePending_ = true;
        platform::ThreadMailbox::post(threadId.load(), kMsgLogAppended);
        platform::sleepMs(1);
        retryCount.fetch_add(1, std::memory_order_relaxed);
    }
    wakePending_ = true;
    platform::ThreadMailbox::post(threadId.load(), kMsgLogAppended);
    dropCount.fetch_add(1, std::memory_order_relaxed);
    return false;
}

uint64_t ZR_DaemonLog::activeHeld() {
    ZR_LockHold hold(lock);
    return activeUsed();
}

bool ZR_DaemonLog::tick() {
    if (!running.load(std::memory_order_acquire)) return false;
    return platform::ThreadMailbox::post(threadId.load(), kMsgLogTick);
}

bool ZR_DaemonLog::requestFlush() {
    if (!running.load(std::memory_order_acquire)) return false;
    // Set before the post, so the tick it sends finds the request. If the post fails, the request
    // stays for a later tick.
    flushRequest = 1;
    return platform::ThreadMailbox::post(threadId.load(), kMsgLogTick);
}

bool ZR_DaemonLog::writeSoon() {
    if (!running.load(std::memory_order_acquire)) return false;
    flushRequest = 1;
    // A tick still pending has not taken flushRequest yet, so it will see the request stored just
    // above and no second message is needed.
    if (soonPending_.exchange(true)) return true;
    if (platform::ThreadMailbox::post(threadId.load(), kMsgLogTick)) return true;
    soonPending_ = false;
    return false;
}

bool ZR_DaemonLog::appendPrompt(const char* bytes, std::size_t length) {
    // The bytes must be in the buffer before the flush is requested. False can also mean that the
    // text was stored but the writer could not be woken.
    return append(bytes, length) && writeSoon();
}

void ZR_DaemonLog::daemonLogThread() {
    threadId = platform::currentThreadId();
    running.store(1, std::memory_order_release);
    threadStarted = 1;
    if (stopRequest.load()) {
        running.store(0, std::memory_order_release);
        return;
    }
    platform::ThreadMessage msg;
    while (platform::ThreadMailbox::getMessage(msg)) {
        // Messages still queued are abandoned on a stop; stop writes both buffers itself once this
        // thread has ended.
        if (stopRequest.load()) break;
        if (msg.message == kMsgLogAppended) {
            onAppended();
        } else if (msg.message == kMsgLogTick) {
            onTick();
        }
        // Counted after the handling, so a caller that sees the count rise also sees the effect of
        // the message.
        messagesHandled.fetch_add(1, std::memory_order_release);
    }
    running.store(0, std::memory_order_release);
}

bool ZR_DaemonLog::switchBuffers(uint64_t minimum, ZR_MemoryBuff*& full, uint64_t*& fullUsed) {
    // Called under the lock: appends move to the other (empty) buffer and the full one goes
    // to the writer when it holds at least `minimum` bytes.
    if (activeUsed() < minimum) return false;
    // The other buffer is empty here because the writer thread finishes writing one buffer before
    // it swaps again.
    full = &activeBuffer();
    fullUsed = &activeUsed();
    firstActive ^= 1;
    activeUsed() = 0;
    return true;
}

void ZR_DaemonLog::onAppended() {
    // Cleared before the buffer is examined, so an append that crosses the threshold afterwards
    // posts a new message. At worst that message finds too little text and does nothing.
    wakePending_ = false;
    ZR_MemoryBuff* full = nullptr;
    uint64_t* fullUsed = nullptr;
    bool switched;
    {
        ZR_LockHold hold(lock);
        switched = switchBuffers(kLogHandOverSize, full, fullUsed);
    }
    if (switched) {
        // Written without the lock: producers meanwhile fill the other buffer and do not touch
        // this one or its count.
        writeBuffer(*full, *fullUsed);
        lastWrite = clock();
    }
}

void ZR_DaemonLog::onTick() {
    int64_t now = clock();
    // After the clock is set back, the age would be negative and timed writes would stall until it
    // caught up.
    if (now < lastWrite.load()) lastWrite = now;
    // Cleared before the flush request is taken: a writeSoon that still saw it set appended
    // its bytes before this and they go out with this tick's write.
    soonPending_ = false;
    // Taken at once, so that a request made while this tick runs is kept for the next one.
    bool flush = flushRequest.exchange(0) != 0;
    ZR_MemoryBuff* full = nullptr;
    uint64_t* fullUsed = nullptr;
    bool switched = false;
    {
        ZR_LockHold hold(lock);
        uint64_t held = activeUsed();
        bool due = now - lastWrite.load() >= static_cast<int64_t>(flushInterval) || flush ||
                   held >= bufferSize / 2;
        if (due) {
            // Age alone does not write small amounts: 10000 bytes stay after 600 seconds, and
            // lastWrite stays old, so the first tick that finds 16384 bytes writes them. A flush
            // request writes even a single byte.
            if (held >= kLogTickMinWrite) {
                switched = switchBuffers(kLogTickMinWrite, full, fullUsed);
            } else if (flush && held > 0) {
                switched = switchBuffers(1, full, fullUsed);
            }
        }
    }
    // Writes go straight to the kernel, so a flush request needs no flush of a file buffer of
    // our own: what was written is readable at once.
    if (switched) {
        writeBuffer(*full, *fullUsed);
        lastWrite = now;
    }
}

void ZR_DaemonLog::writeBuffer(ZR_MemoryBuff& buffer, uint64_t& held) {
    if (held > 0 && file.handle.valid()) {
        int fd = file.handle.fd();
        if (platform::writeFull(fd, buffer.data.get(), held) == 0) {
            file.position += static_cast<int64_t>(held);
        } else {
            writeErrorCount.fetch_add(1, std::memory_order_relaxed);
            // A failed write may have stored part of the text, so the position is read back from
            // the file.
            int64_t pos = platform::seekFile(fd, 0, 1);
            if (pos >= 0) file.position = pos;
        }
    }
    // Emptied after a failed write too: that text is lost, but the buffer is free for the next
    // swap.
    held = 0;
    // A ring file is rewound once it reaches its cap: it grows to the cap plus at most one
    // buffer and is then overwritten from its start.
    if (ringMode_ && file.handle.valid() && static_cast<uint64_t>(file.position) >= sizeLimit) {
        // Only the write position moves; the file keeps its length, and old text stays until it is
        // overwritten. If the seek fails, the next write tries the rewind again.
        if (platform::seekFile(file.handle.fd(), 0, 0) == 0) {
            file.position = 0;
            wrapCount.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void ZR_DaemonLog::stop() {
    if (running.load(std::memory_order_acquire)) {
        stopRequest = 1;
        // Wakes a writer that is blocked waiting for a message, so that it notices the stop
        // request.
        platform::ThreadMailbox::post(threadId.load(), kMsgLogTick);
        while (running.load(std::memory_order_acquire)) platform::yieldThread();
    }
    if (thread_.joinable()) thread_.join();

    bool wasStarted;
    {
        // No append gets past this point any more: each one re-checks `started` under the lock.
        ZR_LockHold hold(lock);
        // A repeated stop, such as the destructor's after an explicit one, gets false here and
        // writes nothing.
        wasStarted = started.exchange(0) != 0;
    }
    if (wasStarted && file.handle.valid()) {
        // The inactive buffer holds the older text.
        if (firstActive) {
            writeBuffer(buffer2, used2);
            writeBuffer(buffer1, used1);
        } else {
            writeBuffer(buffer1, used1);
            writeBuffer(buffer2, used2);
        }
    }
    {
        ZR_LockHold hold(lock);
        buffer1.release();
        buffer2.release();
        used1 = used2 = 0;
    }
    file.handle.reset();
    running = 0;
}

// ---- ZR_MinMemLog ----------------------------------------------------------------------

ZR_MinMemLog::ZR_MinMemLog() : clock(systemClock) {
    lastFlush = clock();
}

ZR_MinMemLog::~ZR_MinMemLog() {
    // Text still held is dropped, not handed over; release does that and needs the owner to be
    // alive.
    buffer.reset();
}

bool ZR_MinMemLog::start() {
    if (started.load()) return true;
    if (!owner) return false;
    buffer.reset(new (std::nothrow) char[bufferSize]);
    lastFlush = clock();
    used = 0;
    started = buffer ? 1 : 0;
    return started.load() != 0;
}

void ZR_MinMemLog::release() {
    // Must come before started is cleared, because flushToOwner does nothing on a stopped log.
    flushToOwner();
    started = 0;
    buffer.reset();
    used = 0;
}

// Takes no lock, so calls on one line log must not overlap. Empty text counts as success and
// writes nothing, not even a prefix.
bool ZR_MinMemLog::write(const char* text, int length, bool addLineEnd) {
    if (!started.load(std::memory_order_relaxed) || !buffer || text == nullptr) return false;
    if (length < 1) length = static_cast<int>(std::strlen(text));
    if (length < 1) return true;
    if (length >= bufferSize / 5) return false;

    int64_t now = clock();
    if (now < lastFlush) {
        // Age is checked only when a line arrives, and fewer than 4096 bytes are kept however old
        // they are.
        lastFlush = now;
    } else if (now - lastFlush >= flushAge && used > kLineLogLowWater - 1) {
        flushToOwner();
    }
    // The prefix changes once a second; producers write many lines per second.
    if (now != prefixTime_) {
        prefixLength_ = formatLogTimePrefix(now, prefix);
        prefixTime_ = now;
    }

    int need = prefixLength_ + length + (addLineEnd ? 2 : 0);
    if (bufferSize - used < need) {
        flushToOwner();
        // Fails only when bufferSize is set very small: at the default, the longest line needs
        // 19659 + 21 + 2 = 19682 of 98304 bytes.
        if (bufferSize - used < need) return false;
    }
    char* out = buffer.get() + used;
    std::memcpy(out, prefix, prefixLength_);
    std::memcpy(out + prefixLength_, text, length);
    if (addLineEnd) std::memcpy(out + prefixLength_ + length, lineEnd, 2);
    used += need;

    // With 94209 bytes used, 4095 are free and the buffer is handed over; with 94208 it is kept.
    if (bufferSize - used < kLineLogLowWater) flushToOwner();
    return true;
}

void ZR_MinMemLog::flushToOwner() {
    if (!started.load(std::memory_order_relaxed)) return;
    if (buffer && owner && used > 0) {
        owner->append(buffer.get(), static_cast<std::size_t>(used));
        lastFlush = clock();
    }
    // Reset even if the owner refused the block, so those lines are lost and the producer can go
    // on writing.
    used = 0;
}

void ZR_MinMemLog::flushNow() {
    // The lines must reach the owner's buffer first, or the requested write would miss them.
    flushToOwner();
    if (owner && owner->writerRunning()) owner->requestFlush();
}

void ZR_MinMemLog::flushSoon() {
    flushToOwner();
    if (owner) owner->writeSoon();
}

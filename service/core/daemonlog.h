// The service's log files and line logs.
//
// A ZR_DaemonLog owns one log file and two large memory buffers. Producers append to the
// active buffer under a short lock; the log's own writer thread writes full or aged buffers
// to the file, so no session thread ever waits for the disk. A ZR_MinMemLog is a line buffer
// of one producer: it stamps every line with the local time and hands its contents to its
// owning ZR_DaemonLog in large pieces.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundations/lock.h"
#include "platform/file.h"
#include "platform/thread.h"

// Thread messages of a log writer.
constexpr uint32_t kMsgLogAppended = platform::kWmUser + 15;  // 1039: data was appended
constexpr uint32_t kMsgLogTick = platform::kWmUser + 16;      // 1040: tick / flush request

constexpr uint64_t kLogBufferSize = 1572864;    // each of the two buffers (1.5 MiB)
constexpr uint64_t kLogHandOverSize = 524288;   // a buffer this full is written at once
constexpr uint64_t kLogTickMinWrite = 16384;    // a tick writes only more than 16383 bytes
constexpr uint64_t kLogFlushInterval = 600;     // seconds after which a tick writes
constexpr uint64_t kLogRingMinSize = 8388608;   // smallest size limit that makes a ring file
constexpr uint64_t kLogRingHeadroom = 3145728;  // a ring file this close to its cap is emptied
constexpr std::size_t kLogPathMax = 1280;
constexpr std::size_t kLogWriterStack = 4u * 1024u * 1024u;
constexpr int kLogAppendTries = 3;

constexpr int32_t kLineLogBufferSize = 98304;  // 96 KiB
constexpr int64_t kLineLogFlushAge = 580;      // seconds
constexpr int32_t kLineLogLowWater = 4096;     // hand over when less than this is free
constexpr std::size_t kLogPrefixMax = 56;

// Clock of the logs: Unix seconds. Tests replace it to step through the time rules.
using ZR_LogClock = int64_t (*)();

// Writes the local-time prefix "%d-%02d-%02d %02d:%02d:%02d  " of t into out (at least
// kLogPrefixMax bytes), or "? " when t cannot be converted. Returns its length.
int formatLogTimePrefix(int64_t t, char* out);

// One open file; the destructor closes it.
class ZR_MFile {
public:
    ZR_MFile() = default;
    virtual ~ZR_MFile() = default;
    platform::FileHandle handle;
    int64_t position = 0;  // where the next write goes
};

// A heap buffer with its size and used length; the destructor frees it.
class ZR_MemoryBuff {
public:
    ZR_MemoryBuff() = default;
    virtual ~ZR_MemoryBuff() { release(); }
    bool allocate(std::size_t bytes);
    void release();
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t used = 0;
};

class ZR_DaemonLog {
public:
    ZR_DaemonLog();
    virtual ~ZR_DaemonLog();
    ZR_DaemonLog(const ZR_DaemonLog&) = delete;
    ZR_DaemonLog& operator=(const ZR_DaemonLog&) = delete;

    // Set the file name and the size limit first (only while not started).
    bool setPath(const char* utf8Path);
    // Opens the file and starts the writer. lastError: 0, -1 already started, -2 no file
    // name, -5 file cannot be opened (openError holds the open's errno), -6 no memory, -7
    // writer thread not started.
    bool start();
    // Copies the bytes into the active buffer; false (text lost) when the buffers stay full.
    bool append(const char* bytes, std::size_t length);
    // Stops the writer, writes everything buffered, closes the file.
    void stop();
    // A tick (1040) to the writer; false when it does not run.
    bool tick();
    // Asks the writer to put everything it holds on disk now (flush request and a tick).
    bool requestFlush();
    // As requestFlush, for lines that must survive a sudden end of the service (a failed
    // log-in): requests made while one is on its way to the writer share its write, so a
    // burst of such lines costs a write or two, not one each.
    bool writeSoon();
    // append, then writeSoon.
    bool appendPrompt(const char* bytes, std::size_t length);
    // Bytes waiting in the buffer that appends go to.
    uint64_t activeHeld();
    bool writerRunning() const { return running.load(std::memory_order_acquire) != 0; }
    bool fileOpen() const { return file.handle.valid(); }

    // Fields, in the record's order. Those that other threads read without the lock are
    // atomics.
    std::atomic<uint8_t> started{0};
    uint8_t firstActive = 1;  // 1: appends go to buffer 1; 0: to buffer 2
    int32_t lastError = 0;
    int32_t openError = 0;
    uint64_t used1 = 0;
    uint64_t used2 = 0;
    std::atomic<int64_t> lastWrite{0};
    std::atomic<int64_t> total{0};  // bytes appended since construction
    ZR_MemoryBuff buffer1;
    ZR_MemoryBuff buffer2;
    ZR_MFile file;
    uint64_t bufferSize = kLogBufferSize;
    uint64_t sizeLimit = 0;  // 0: no limit; else the ring size
    uint64_t flushInterval = kLogFlushInterval;
    char path[kLogPathMax + 1] = {};
    std::atomic<uint8_t> flushRequest{0};
    std::atomic<uint64_t> wrapCount{0};
    std::atomic<uint64_t> dropCount{0};
    std::atomic<uint64_t> retryCount{0};
    std::atomic<uint64_t> writeErrorCount{0};
    std::atomic<uint64_t> appendCount{0};
    ZR_Lock lock;
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> threadStarted{0};
    std::atomic<uint8_t> stopRequest{0};
    std::atomic<uint32_t> threadId{0};

    // Messages the writer has handled (lets a caller wait until a tick took effect).
    std::atomic<uint64_t> messagesHandled{0};
    ZR_LogClock clock;

private:
    void daemonLogThread();
    void onAppended();
    void onTick();
    // Writes one buffer to the file and empties it; rewinds a ring file at its cap.
    void writeBuffer(ZR_MemoryBuff& buffer, uint64_t& used);
    ZR_MemoryBuff& activeBuffer() { return firstActive ? buffer1 : buffer2; }
    uint64_t& activeUsed() { return firstActive ? used1 : used2; }
    bool switchBuffers(uint64_t minimum, ZR_MemoryBuff*& full, uint64_t*& fullUsed);

    platform::Thread thread_;
    bool ringMode_ = false;                 // opened as a ring file (sizeLimit >= 8 MiB)
    std::atomic<bool> wakePending_{false};  // a 1039 is on its way to the writer
    std::atomic<bool> soonPending_{false};  // a writeSoon's tick is on its way to the writer
};

class ZR_MinMemLog {
public:
    ZR_MinMemLog();
    virtual ~ZR_MinMemLog();
    ZR_MinMemLog(const ZR_MinMemLog&) = delete;
    ZR_MinMemLog& operator=(const ZR_MinMemLog&) = delete;

    bool start();
    // Writes one line: the time prefix, the text and, when asked, CR LF. A length below 1
    // means the text's own length. False when not started, when the text is 19660 bytes or
    // longer, or when it does not fit even after a hand-over.
    bool write(const char* text, int length, bool addLineEnd);
    // Hands the buffer to the owner now.
    void flushToOwner();
    // Hands the buffer over and asks the owner's writer to put it on disk now.
    void flushNow();
    // Hands the lines over and has the owner write them soon (ZR_DaemonLog::writeSoon).
    void flushSoon();
    // Frees the buffer (after handing it over); start may be called again.
    void release();

    std::atomic<uint8_t> started{0};
    int32_t used = 0;
    ZR_DaemonLog* owner = nullptr;  // set by the owner of the line log before start
    char lineEnd[2] = {'\r', '\n'};
    char prefix[kLogPrefixMax] = "?";
    std::unique_ptr<char[]> buffer;
    int32_t bufferSize = kLineLogBufferSize;
    int64_t flushAge = kLineLogFlushAge;
    int64_t lastFlush = 0;
    ZR_LogClock clock;

private:
    int64_t prefixTime_ = INT64_MIN;  // second the prefix was made for
    int prefixLength_ = 0;
};

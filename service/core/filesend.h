// ZR_StreamSender: sends a buffer or a range of an open file over a connected non-blocking
// socket, plain or through a TLS object. The FTP data connections and the HTTP stream service
// send their files through it.
//
// Plain files go from the file cache to the socket without a copy (sendfile); under TLS the
// file is read into the caller's block buffer, encrypted from there, and the records leave
// through a write buffer of kTlsWriteBuffer bytes in front of the socket: a few large socket
// writes per block instead of one write (and one TCP push) per 16 KiB record, which costs far
// more than the copy into the buffer.
// Every wait is a poll of at most 2 seconds, so the stop flags are seen within that time; a
// watched socket (the FTP control connection) that becomes readable or breaks ends the send.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "platform/socket.h"

typedef struct ssl_st SSL;

// Results (the stream service adds them to 100 or 200 for its send codes).
constexpr long kTlsWriteBuffer = 256 * 1024;  // TLS records are gathered to this size

// What may wait unsent in the socket's queue once a TLS file send has passed
// kTlsQueueLimitFrom bytes. The sender then writes as the peer reads and pushes its records
// out itself: a long queue leaves their transmission to the peer's acknowledgements, which on
// loopback run in the receiving program, and makes the receiver of a whole file the slower
// side (a fifth more of its system time per GiB).
constexpr int kTlsUnsentLimit = 128 * 1024;
// The first bytes of a TLS file send go into the socket's queue as the system sizes it: a reply
// of a MiB (a player's range) leaves in a few writes and the worker moves on, where the unsent
// limit made it wait for the reader six or seven times more (a tenth more processor time per
// request).
constexpr int64_t kTlsQueueLimitFrom = 2 * 1024 * 1024;

// Puts a write buffer of kTlsWriteBuffer bytes between a TLS object and its socket, unless its
// write side has one already; false when no buffer could be made (the records then go out one
// by one). What the buffer holds leaves on a flush (ZR_StreamSender does that at the end of
// every send) or when it is full.
bool gatherTlsWrites(SSL* tls);
// Gives the socket of a TLS object the unsent limit of kTlsUnsentLimit.
void limitTlsQueue(SSL* tls);

// What a TLS read or write that moved nothing came to.
enum class ZR_TlsStep {
    kWantRead,   // wait until the socket is readable, then call again
    kWantWrite,  // wait until it is writable
    kClosed,     // the peer ended the stream in order: its close notice
    kCut,        // the peer closed its socket between records without a close notice: what
                 // it sent may have been cut short (a killed or crashed client, a lost link)
    kBroken,     // a reset, a broken pipe, a stream cut inside a record, a TLS failure
};

// Judges a TLS call (SSL_read, SSL_write, with `reading` telling which) that returned
// `result` <= 0. `systemError` is platform::currentSystemError() read right after that call:
// only the call's own error tells a reset or a broken pipe from a socket that would block.
// Clears the TLS error queue.
ZR_TlsStep tlsStepAfter(SSL* tls, int result, int systemError, bool reading);

// A send to which the peer takes no byte for this long ends with kSendTimeout, whatever its
// own deadline: a client that never reads cannot hold a worker for the whole-file limit.
constexpr uint64_t kNoProgressMs = 60000;
// Test-only: a number of milliseconds in this variable stands for kNoProgressMs (read once).
inline constexpr char kNoProgressEnv[] = "NORVO_NO_PROGRESS_MS";
uint64_t noProgressLimitMs();

enum ZR_SendResult : int {
    kSendDone = 0,
    kSendError = 1,       // the socket or TLS failed
    kSendStopped = 2,     // the connection's stop flag
    kSendWorkerStop = 3,  // the worker's stop flag
    kSendTimeout = 4,     // no progress within the deadline
    kSendWaitFailed = 5,
    kSendReadFailed = 6,     // the file ended early or could not be read
    kSendWatchReadable = 7,  // the watched socket has data or was closed
    kSendWouldBlock = 8,     // parked sends: the socket takes nothing now (tlsWant says why)
    kSendBadLength = 51,
    kSendNothing = 52,
};

// Where a parked file send stands between its calls (see ZR_StreamSender::sendFilePart).
struct ZR_SendState {
    int64_t offset = 0;      // the next file byte to read
    int64_t left = 0;        // file bytes not yet taken by the socket (or TLS)
    int64_t blockFirst = 0;  // TLS: the part of the buffer that TLS has not taken yet
    int64_t blockEnd = 0;
    uint64_t movedAt = 0;  // tick count of the last byte the socket took
    bool begun = false;
    bool shortRead = false;  // TLS: the block in the buffer ends the file
    bool queueLimited = false;
};

struct ZR_StreamSender {
    platform::Socket socket = platform::kInvalidSocket;
    SSL* tls = nullptr;
    const std::atomic<uint8_t>* stop = nullptr;
    const std::atomic<uint8_t>* workerStop = nullptr;
    char* buffer = nullptr;  // TLS only: the file is read into it
    std::size_t bufferSize = 0;
    // A further stop condition (a control session's own flag): true ends with kSendStopped.
    bool (*stopTest)(const void* arg) = nullptr;
    const void* stopArg = nullptr;
    // With it, the end of the file ends a file send as done (the file shrank, or a length of
    // INT64_MAX asked for everything up to its end); without it the range must be there.
    bool endAtFileEnd = false;
    platform::Socket watch = platform::kInvalidSocket;
    // Plain only: what sendBuffer sends waits for the next send, so that a reply head and the
    // start of the file after it leave in the same segments.
    bool more = false;
    uint16_t tlsWant = 0;  // 1 TLS wants to read, 2 to write (last wait)
    // Parked: a send that would wait returns kSendWouldBlock instead, once the socket has
    // stayed full for parkAfterMs, so that its thread can serve others meanwhile. Its time-outs
    // then count from movedAt, which the caller keeps between calls.
    bool park = false;
    uint32_t parkAfterMs = 0;
    uint64_t movedAt = 0;  // tick count of the last byte the socket took (set by the sends)

    // Sends length bytes. With deadlineFromStart the deadline counts from the call, else it
    // restarts after every partial send. sent: the bytes that went out (under TLS: that were
    // encrypted; with flush false the last records may still be in the write buffer).
    int sendBuffer(const void* data, int64_t length, int64_t seconds, bool deadlineFromStart,
                   int64_t& sent, bool flush = true);
    // Sends length bytes of the file from offset on (offset advances). progress(bytes) runs
    // after every step that moved bytes.
    template <typename Progress>
    int sendFile(int fd, int64_t& offset, int64_t length, int64_t seconds, int64_t& sent,
                 Progress progress) {
        sent = 0;
        if (length < 0) return kSendBadLength;
        if (tls) gatherTlsWrites(tls);
        movedAt = platform::tickCount64();
        int r = kSendDone;
        bool queueLimited = false;
        while (sent < length) {
            int64_t moved = 0;
            bool ended = false;
            r = sendFileStep(fd, offset, length - sent, seconds, moved, ended);
            sent += moved;
            if (tls && !queueLimited && sent >= kTlsQueueLimitFrom) {
                limitTlsQueue(tls);
                queueLimited = true;
            }
            if (moved > 0) progress(moved);
            if (r != kSendDone) return r;
            if (ended) {
                if (!endAtFileEnd) return kSendReadFailed;
                break;
            }
        }
        return flushTls(seconds);
    }
    // Sends on from where state stands (state.left bytes from state.offset on the first call):
    // kSendDone when all went out, kSendWouldBlock when the socket is full (call again once it
    // is writable, or readable when tlsWant is 1, or when the time-outs may have come due), else
    // the failure. progress(bytes) runs after every step that moved bytes.
    template <typename Progress>
    int sendFilePart(int fd, ZR_SendState& state, int64_t seconds, Progress progress) {
        park = true;
        if (!state.begun) {
            if (tls) gatherTlsWrites(tls);
            state.movedAt = platform::tickCount64();
            state.begun = true;
        }
        movedAt = state.movedAt;
        int r = kSendDone;
        while (state.left > 0) {
            int64_t moved = 0;
            bool ended = false;
            r = tls ? sendBlockPart(fd, state, seconds, moved, ended)
                    : sendFileStep(fd, state.offset, state.left, seconds, moved, ended);
            state.left -= moved;
            if (tls && !state.queueLimited && state.offset >= kTlsQueueLimitFrom) {
                limitTlsQueue(tls);
                state.queueLimited = true;
            }
            if (moved > 0) progress(moved);
            if (r != kSendDone) break;
            if (ended) {
                if (!endAtFileEnd) r = kSendReadFailed;
                break;
            }
        }
        if (r == kSendDone) r = flushTls(seconds);
        state.movedAt = movedAt;
        return r;
    }
    // Sends what the TLS write buffer still holds (kSendDone at once without TLS or when it is
    // empty). The deadline restarts after every partial send.
    int flushTls(int64_t seconds);

private:
    // One step: up to one block (TLS) or as much as the socket takes before it would block
    // and a wait (plain).
    // ended: the file ended before the step was done.
    int sendFileStep(int fd, int64_t& offset, int64_t rest, int64_t seconds, int64_t& moved,
                     bool& ended);
    // TLS, parked: what the buffer still holds of its block, else the next block read.
    int sendBlockPart(int fd, ZR_SendState& state, int64_t seconds, int64_t& moved, bool& ended);
    // Waits for the socket (writable, or readable when TLS wants to read): kSendDone to try
    // again, else the failure.
    int wait(bool readable);
    // Whether a wait since start has passed seconds, or the socket took nothing for the
    // no-progress limit.
    bool late(uint64_t startMs, int64_t seconds) const;
    bool stopped(int& why) const;
};

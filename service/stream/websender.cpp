// The sender: a reply head, a file's body under the rate floor, and the throughput test's
// filler.
#include "service/stream/websvr.h"

#include <openssl/ssl.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "foundations/mempool.h"
#include "platform/clock.h"
#include "service/core/filesend.h"
#include "service/stream/webreplies.h"

namespace {

constexpr int64_t kThroughputBlockSeconds = 64;
constexpr int kThroughputExtraCount = 2400;  // added per filler block to the session's count

// One block of throughput filler.
struct FillerBlock {
    char bytes[kThroughputBlock];
    FillerBlock() { std::memset(bytes, 0x01, sizeof bytes); }
};

// The rate floor of one file send, looked at by the sender between its steps and waits.
struct FloorWatch {
    const ZR_HttpSession& session;
    uint64_t startTick = platform::tickCount64();
    uint64_t afterMs = streamFloorAfterMs();
    mutable uint64_t nextLook = 0;
    mutable bool below = false;
    int64_t moved = 0;  // file bytes the socket (or TLS) took
};
constexpr uint64_t kFloorLookMs = 1000;

bool belowFloor(const void* arg) {
    const FloorWatch& w = *static_cast<const FloorWatch*>(arg);
    const uint64_t t = platform::tickCount64();
    const uint64_t ran = t - w.startTick;
    if (ran < w.afterMs || t < w.nextLook) return false;
    w.nextLook = t + kFloorLookMs;
    // What the peer took: what went out less what still waits for its acknowledgement (and,
    // under TLS, what the write buffer still holds).
    int64_t waiting = platform::unacknowledgedBytes(w.session.socket);
    if (waiting < 0) waiting = 0;
    if (w.session.tlsConn)
        waiting += static_cast<int64_t>(BIO_wpending(SSL_get_wbio(w.session.tlsConn)));
    w.below = belowRateFloor(w.moved - waiting, ran, w.afterMs);
    return w.below;
}

}  // namespace

uint64_t streamFloorAfterMs() {
    static const uint64_t after = [] {
        const char* text = std::getenv(kHttpFloorAfterEnv);
        char* end = nullptr;
        const unsigned long long v = text ? std::strtoull(text, &end, 10) : 0;
        return text && end != text && *end == '\0' && v > 0 && v < kHttpFloorAfterMs
                   ? v
                   : kHttpFloorAfterMs;
    }();
    return after;
}

bool ZR_WebSvr::sendHead(ZR_HttpSession& s, const char* data, int64_t length, int64_t seconds,
                         bool more) {
    ZR_StreamSender out{s.socket, s.tlsConn, &s.stop, nullptr};
    out.more = more;
    int64_t sent = 0;
    const int r = out.sendBuffer(data, length, seconds, true, sent);
    s.bytesSent += sent;
    s.sendCode = static_cast<uint16_t>(r == kSendDone ? 200 : 200 + r);
    return r == kSendDone;
}

bool ZR_WebSvr::sendFile(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) {
    if (!s.file.handle.valid()) {
        s.requestCode = kReqNoFile;
        return false;
    }
    ZR_StreamSender out{s.socket, s.tlsConn, &s.stop, workerStop};
    // Security: a reader far slower than any player ends, so that a few clients reading a
    // trickle cannot hold every session for the whole send limit.
    FloorWatch floor{s};
    out.stopTest = &belowFloor;
    out.stopArg = &floor;
    if (s.tlsConn) {
        s.blockBuffer = static_cast<char*>(ZR_MMemXPool::allocFrom(memoryPool, kHttpBlockBuffer));
        s.blockPool = memoryPool;
        if (!s.blockBuffer) {
            s.requestCode = kReqNoBuffer;
            return false;
        }
        out.buffer = s.blockBuffer;
        out.bufferSize = kHttpFileRead;
    }
    s.requestCode = kReqStreaming;
    int64_t sent = 0;
    int64_t offset = s.rangeStart;
    int64_t left = s.rangeLength;
    auto atEnd = [&s, &left] {
        if (left <= kReplyEndBytes && s.lastWriteTick.load(std::memory_order_relaxed) == 0)
            s.lastWriteTick.store(platform::tickCount64(), std::memory_order_release);
    };
    atEnd();
    s.bodyTick.store(platform::tickCount64(), std::memory_order_release);
    const int r = out.sendFile(s.file.handle.fd(), offset, s.rangeLength, settings.File_sendtimeout,
                               sent, [&s, &left, &atEnd, &floor, this](int64_t moved) {
                                   s.lastSendTime = now();
                                   left -= moved;
                                   floor.moved += moved;
                                   s.bodyTaken.fetch_add(moved, std::memory_order_relaxed);
                                   atEnd();
                               });
    s.bytesSent += sent;
    s.sendCode = static_cast<uint16_t>(r == kSendDone ? 100 : 100 + r);
    switch (r) {
    case kSendDone: return true;
    case kSendWorkerStop: s.requestCode = kReqWorkerStop; return false;
    case kSendReadFailed:
        ++diskReadErrorCount;
        s.requestCode = kReqShortRead;
        return false;
    case kSendStopped:
        s.requestCode = floor.below ? kReqBelowFloor : kReqSessionStop;
        if (floor.below)
            sessionLogf(s, 0,
                        "%s reader below the rate floor: %" PRId64 " bytes in %" PRIu64 " ms\r\n",
                        "", floor.moved, platform::tickCount64() - floor.startTick);
        return false;
    default: s.requestCode = kReqBlockNotSent; return false;
    }
}

void ZR_WebSvr::streamThroughput(ZR_HttpSession& s) {
    static const FillerBlock filler;
    s.requestCode = kReqThroughput;
    const int64_t start = now();
    if (!sendHead(s, kReplyThroughput, sizeof kReplyThroughput - 1, kHeadSendSeconds)) return;
    for (int block = 1;; ++block) {
        if (!sendHead(s, filler.bytes, sizeof filler.bytes, kThroughputBlockSeconds)) return;
        s.bytesSent += kThroughputExtraCount;
        s.lastSendTime = now();
        if (block % 3 == 0) {
            const int64_t t = now();
            if (t < start || t - start >= kThroughputRunSeconds) return;
        }
    }
}

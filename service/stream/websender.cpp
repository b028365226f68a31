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
#include "service/core/httpreplytext.h"

using namespace http_reply;

namespace {

constexpr int64_t kThroughputBlockSeconds = 64;
constexpr int kThroughputExtraCount = 2400;  // added per filler block to the session's count

// One block of throughput filler.
struct FillerBlock {
    char bytes[kThroughputBlock];
    FillerBlock() { std::memset(bytes, 0x01, sizeof bytes); }
};

// Limits the socket query in belowFloor to about one a second, however often the sender asks
// between its steps.
constexpr uint64_t kFloorLookMs = 1000;
constexpr char kLogBelowFloor[] =
    " reader below the rate floor: %" PRId64 " bytes in %" PRIu64 " ms\r\n";

// The rate floor of one file send (the session's floor record), looked at by the sender
// between its steps and waits.
bool belowFloor(const void* arg) {
    const ZR_HttpSession& s = *static_cast<const ZR_HttpSession*>(arg);
    // The stop test receives a const pointer, yet each look has to store its next time and its
    // verdict in the session.
    ZR_FloorState& w = const_cast<ZR_HttpSession&>(s).floor;
    const uint64_t t = platform::tickCount64();
    const uint64_t ran = t - w.startTick;
    if (ran < w.afterMs || t < w.nextLook) return false;
    w.nextLook = t + kFloorLookMs;
    // What the peer took: what went out less what still waits for its acknowledgement (and,
    // under TLS, what the write buffer still holds).
    int64_t waiting = platform::unacknowledgedBytes(s.socket);
    // A negative count is taken as nothing waiting, so all moved bytes then count as taken by the
    // peer.
    if (waiting < 0) waiting = 0;
    if (s.tlsConn) waiting += static_cast<int64_t>(BIO_wpending(SSL_get_wbio(s.tlsConn.get())));
    // With 1,000,000 bytes moved and 200,000 still waiting, 800,000 are judged against the elapsed
    // time. The verdict is kept because fileSendEnded reads it to tell this stop from a session
    // stop.
    w.below = belowRateFloor(w.moved - waiting, ran, w.afterMs);
    return w.below;
}

}  // namespace

uint64_t streamFloorAfterMs() {
    // The environment is read once, on the first call; later changes to the variable have no
    // effect.
    static const uint64_t after = [] {
        const char* text = std::getenv(kHttpFloorAfterEnv);
        char* end = nullptr;
        const unsigned long long v = text ? std::strtoull(text, &end, 10) : 0;
        // Only a complete decimal number from 1 to kHttpFloorAfterMs - 1 is accepted, so the
        // variable can shorten the delay but never lengthen it. "500x" leaves end before the
        // terminator and gives the default.
        return text && end != text && *end == '\0' && v > 0 && v < kHttpFloorAfterMs
                   ? v
                   : kHttpFloorAfterMs;
    }();
    return after;
}

bool ZR_WebSvr::sendHead(ZR_HttpSession& s, const char* data, int64_t length, int64_t seconds,
                         bool more) {
    ZR_StreamSender out{s.socket, s.tlsConn.get(), &s.stop, nullptr};
    out.more = more;
    int64_t sent = 0;
    const int r = out.sendBuffer(data, length, seconds, true, sent);
    // Counted even when the send fails, since part of the data may have gone out.
    s.bytesSent += sent;
    s.sendCode = static_cast<uint16_t>(r == kSendDone ? 200 : 200 + r);
    return r == kSendDone;
}

// Prepares the first step of a body. On failure requestCode already holds the reason, and sendFile
// returns without calling fileSendEnded, which would overwrite it.
bool ZR_WebSvr::beginFile(ZR_HttpSession& s) {
    if (!s.file.handle.valid()) {
        s.requestCode = kReqNoFile;
        return false;
    }
    if (s.tlsConn) {
        s.blockBuffer = static_cast<char*>(ZR_MMemXPool::allocFrom(memoryPool, kHttpBlockBuffer));
        s.blockPool = memoryPool;
        if (!s.blockBuffer) {
            s.requestCode = kReqNoBuffer;
            return false;
        }
    }
    // A fresh record starts moved at zero, so the head's bytes and sending time stay out of the
    // rate.
    s.floor = ZR_FloorState();
    s.floor.startTick = platform::tickCount64();
    s.floor.afterMs = streamFloorAfterMs();
    s.streamTick.store(s.floor.startTick, std::memory_order_relaxed);
    // The release store comes last: a thread that reads this tick with acquire also sees
    // streamTick.
    s.bodyTick.store(s.floor.startTick, std::memory_order_release);
    s.send = ZR_SendState();
    s.send.offset = s.rangeStart;
    s.send.left = s.rangeLength;
    s.requestCode = kReqStreaming;
    return true;
}

// Sends as much of the body as it can. After kSendWouldBlock the session keeps its progress in
// s.send, and a later call goes on from there.
int ZR_WebSvr::sendFile(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) {
    if (!s.send.begun && !beginFile(s)) return kSendError;
    ZR_StreamSender out{s.socket, s.tlsConn.get(), &s.stop, workerStop};
    // Security: a reader far slower than any player ends, so that a few clients reading a
    // trickle cannot hold every session for the whole send limit.
    out.stopTest = &belowFloor;
    out.stopArg = &s;
    out.buffer = s.blockBuffer;
    out.bufferSize = kHttpFileRead;
    out.parkAfterMs = kParkAfterMs;
    auto atEnd = [&s] {
        // Zero means not stamped yet, so the tick keeps the first moment the remainder was within
        // kReplyEndBytes.
        if (s.send.left <= kReplyEndBytes && s.lastWriteTick.load(std::memory_order_relaxed) == 0)
            s.lastWriteTick.store(platform::tickCount64(), std::memory_order_release);
    };
    // A short range can be within the end zone before any byte moves.
    atEnd();
    const int r = out.sendFilePart(s.file.handle.fd(), s.send, settings.File_sendtimeout,
                                   [&s, &atEnd, this](int64_t moved) {
                                       s.lastSendTime = now();
                                       s.bytesSent += moved;
                                       s.floor.moved += moved;
                                       s.bodyTaken.fetch_add(moved, std::memory_order_relaxed);
                                       notePace(s, platform::tickCount64());
                                       atEnd();
                                   });
    // The sender object dies with this call, so what TLS waits for must be saved in the session.
    s.tlsWant = out.tlsWant;
    if (r != kSendWouldBlock) fileSendEnded(s, r);
    return r;
}

void ZR_WebSvr::fileSendEnded(ZR_HttpSession& s, int result) {
    s.sendCode = static_cast<uint16_t>(result == kSendDone ? 100 : 100 + result);
    switch (result) {
    // requestCode stays kReqStreaming, as beginFile set it.
    case kSendDone: break;
    case kSendWorkerStop: s.requestCode = kReqWorkerStop; break;
    case kSendReadFailed:
        ++diskReadErrorCount;
        s.requestCode = kReqShortRead;
        break;
    case kSendStopped:
        // Both the session's stop flag and the rate floor end a send with kSendStopped; only
        // floor.below separates them.
        s.requestCode = s.floor.below ? kReqBelowFloor : kReqSessionStop;
        if (s.floor.below)
            sessionLogf(s, 0, kLogBelowFloor, s.floor.moved,
                        platform::tickCount64() - s.floor.startTick);
        break;
    default: s.requestCode = kReqBlockNotSent; break;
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
        // The clock is read after every third block, so a run can pass its limit by a few blocks.
        // A clock set back before the start also ends it.
        if (block % 3 == 0) {
            const int64_t t = now();
            if (t < start || t - start >= kThroughputRunSeconds) return;
        }
    }
}

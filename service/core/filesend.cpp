#include "service/core/filesend.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/file.h"

namespace {

constexpr uint32_t kSendWaitMs = 2000;
// The most one sendfile call is asked for: large enough that a fast link needs few calls,
// small enough that the stop flags are looked at often.
constexpr int64_t kSendFileStep = 16 * 1024 * 1024;

bool expired(uint64_t startMs, int64_t seconds) {
    return platform::tickCount64() - startMs >= static_cast<uint64_t>(seconds) * 1000;
}

}  // namespace

uint64_t noProgressLimitMs() {
    static const uint64_t limit = [] {
        const char* text = std::getenv(kNoProgressEnv);
        char* end = nullptr;
        const unsigned long long v = text ? std::strtoull(text, &end, 10) : 0;
        return text && end != text && *end == '\0' && v > 0 && v < kNoProgressMs ? v
                                                                                 : kNoProgressMs;
    }();
    return limit;
}

bool ZR_StreamSender::late(uint64_t startMs, int64_t seconds) const {
    // A parked send waits across calls: its deadline restarts only when bytes move.
    if (park) startMs = movedAt;
    return expired(startMs, seconds) || platform::tickCount64() - movedAt >= noProgressLimitMs();
}

bool gatherTlsWrites(SSL* tls) {
    BIO* sock = SSL_get_wbio(tls);
    if (sock == nullptr) return false;
    if (BIO_method_type(sock) == BIO_TYPE_BUFFER) return true;
    BIO* out = BIO_new(BIO_f_buffer());
    if (out == nullptr || BIO_set_write_buffer_size(out, kTlsWriteBuffer) != 1) {
        BIO_free(out);
        return false;
    }
    BIO_up_ref(sock);  // the write chain holds it too; SSL_set0_wbio lets go of the old one
    BIO_push(out, sock);
    SSL_set0_wbio(tls, out);
    return true;
}

void limitTlsQueue(SSL* tls) {
    // Without the limit the records still go out, only later and at the reader's cost.
    if (int fd = SSL_get_wfd(tls); fd >= 0) platform::setUnsentLimit(fd, kTlsUnsentLimit);
}

ZR_TlsStep tlsStepAfter(SSL* tls, int result, int systemError, bool reading) {
    const int err = SSL_get_error(tls, result);
    ZR_TlsStep step = ZR_TlsStep::kBroken;
    switch (err) {
    case SSL_ERROR_WANT_READ: step = ZR_TlsStep::kWantRead; break;
    case SSL_ERROR_WANT_WRITE: step = ZR_TlsStep::kWantWrite; break;
    case SSL_ERROR_NONE:  // nothing failed and nothing moved: try again once the socket is ready
        step = reading ? ZR_TlsStep::kWantRead : ZR_TlsStep::kWantWrite;
        break;
    case SSL_ERROR_ZERO_RETURN: step = ZR_TlsStep::kClosed; break;
    case SSL_ERROR_SYSCALL:
        // The socket call failed. Its error decides: a reset or a broken pipe ends the stream
        // at once, and never counts as the peer's orderly end.
        if (platform::isWouldBlock(systemError))
            step = reading ? ZR_TlsStep::kWantRead : ZR_TlsStep::kWantWrite;
        break;
    case SSL_ERROR_SSL: {
        // A bare close between records is told from a close inside a record (its start
        // buffered, unread); neither is the peer's orderly end, which only its close notice
        // says: a TLS peer's FIN may come from a client that was killed mid-stream.
        const unsigned long e = ERR_peek_last_error();
        if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING && !SSL_has_pending(tls))
            step = ZR_TlsStep::kCut;
        break;
    }
    default: break;
    }
    ERR_clear_error();
    return step;
}

bool ZR_StreamSender::stopped(int& why) const {
    if (stop && stop->load(std::memory_order_relaxed)) {
        why = kSendStopped;
        return true;
    }
    if (workerStop && workerStop->load(std::memory_order_relaxed)) {
        why = kSendWorkerStop;
        return true;
    }
    if (stopTest && stopTest(stopArg)) {
        why = kSendStopped;
        return true;
    }
    return false;
}

int ZR_StreamSender::wait(bool readable) {
    if (park) {
        const int w = parkAfterMs == 0 ? platform::kWaitTimeout
                      : readable       ? platform::waitReadable(socket, parkAfterMs)
                                       : platform::waitWritable(socket, parkAfterMs);
        return w == platform::kWaitTimeout ? kSendWouldBlock : kSendDone;
    }
    platform::PollItem items[2];
    items[0].socket = socket;
    items[0].events = readable ? platform::kPollRead : platform::kPollWrite;
    items[1].socket = watch;
    items[1].events = platform::kPollRead;
    int n = platform::pollSockets(items, 2, kSendWaitMs);
    if (n < 0) return kSendWaitFailed;
    if (n == 0) return kSendDone;
    if (items[1].ready) return kSendWatchReadable;
    // A socket in error, or hung up while the send waits to write, takes nothing more: its
    // POLLOUT is no room to write, and trying again would only fail again at once.
    const unsigned r = items[0].ready;
    if (r & (platform::kPollError | platform::kPollInvalid)) return kSendError;
    if (!readable && (r & platform::kPollHangup)) return kSendError;
    return kSendDone;
}

int ZR_StreamSender::flushTls(int64_t seconds) {
    BIO* out = tls ? SSL_get_wbio(tls) : nullptr;
    if (out == nullptr) return kSendDone;
    uint64_t start = platform::tickCount64();
    if (!park) movedAt = start;
    int why = kSendDone;
    for (std::size_t pending = BIO_wpending(out); pending > 0;) {
        if (stopped(why)) return why;
        tlsWant = 0;
        const int f = BIO_flush(out);
        const std::size_t left = BIO_wpending(out);
        if (f == 1 && left == 0) return kSendDone;
        if (f != 1 && !BIO_should_retry(out)) {
            ERR_clear_error();
            return kSendError;
        }
        if (left < pending) start = movedAt = platform::tickCount64();
        pending = left;
        if (late(start, seconds)) return kSendTimeout;
        tlsWant = 2;
        if (int w = wait(false); w != kSendDone) return w;
    }
    return kSendDone;
}

int ZR_StreamSender::sendBuffer(const void* data, int64_t length, int64_t seconds,
                                bool deadlineFromStart, int64_t& sent, bool flush) {
    sent = 0;
    if (length < 0) return kSendBadLength;
    if (length == 0) return kSendNothing;
    const char* p = static_cast<const char*>(data);
    uint64_t start = platform::tickCount64();
    if (!park) movedAt = start;
    int why = kSendDone;
    while (sent < length) {
        if (stopped(why)) return why;
        int64_t n = 0;
        bool readable = false;
        if (tls) {
            tlsWant = 0;
            ERR_clear_error();
            int r = SSL_write(tls, p + sent,
                              static_cast<int>(std::min<int64_t>(length - sent, INT_MAX)));
            const int error = platform::currentSystemError();
            if (r > 0) {
                n = r;
            } else {
                switch (tlsStepAfter(tls, r, error, false)) {
                case ZR_TlsStep::kWantRead:
                    tlsWant = 1;
                    readable = true;
                    break;
                case ZR_TlsStep::kWantWrite: tlsWant = 2; break;
                default: return kSendError;
                }
            }
        } else {
            n = platform::sendSome(socket, p + sent, static_cast<std::size_t>(length - sent), more);
            if (n < 0 && !platform::isWouldBlock(platform::lastSocketError())) return kSendError;
            if (n == 0) return kSendError;
        }
        if (n > 0) {
            sent += n;
            movedAt = platform::tickCount64();
            if (!deadlineFromStart) start = movedAt;
            continue;
        }
        if (late(start, seconds)) return kSendTimeout;
        if (int w = wait(readable); w != kSendDone) return w;
    }
    return flush ? flushTls(seconds) : kSendDone;
}

int ZR_StreamSender::sendFileStep(int fd, int64_t& offset, int64_t rest, int64_t seconds,
                                  int64_t& moved, bool& ended) {
    moved = 0;
    ended = false;
    int why = kSendDone;
    if (tls) {
        if (!buffer || bufferSize == 0) return kSendError;
        const std::size_t want =
            static_cast<std::size_t>(std::min<int64_t>(rest, static_cast<int64_t>(bufferSize)));
        if (stopped(why)) return why;
        int64_t got = platform::preadFull(fd, buffer, want, offset);
        if (got < 0) return kSendReadFailed;
        ended = got < static_cast<int64_t>(want);
        if (got == 0) return kSendDone;
        int r = sendBuffer(buffer, got, seconds, false, moved, false);
        offset += moved;
        return r;
    }
    const uint64_t start = platform::tickCount64();
    for (;;) {
        if (stopped(why)) return why;
        int64_t n = platform::sendFile(socket, fd, offset,
                                       static_cast<std::size_t>(std::min(rest, kSendFileStep)));
        if (n > 0) {
            moved = n;
            movedAt = platform::tickCount64();
            return kSendDone;
        }
        if (n == 0) {
            ended = true;  // the file is shorter than the range
            return kSendDone;
        }
        if (!platform::isWouldBlock(platform::lastSocketError())) return kSendError;
        if (late(start, seconds)) return kSendTimeout;
        if (int w = wait(false); w != kSendDone) return w;
    }
}

int ZR_StreamSender::sendBlockPart(int fd, ZR_SendState& state, int64_t seconds, int64_t& moved,
                                   bool& ended) {
    moved = 0;
    ended = false;
    if (!buffer || bufferSize == 0) return kSendError;
    if (state.blockFirst == state.blockEnd) {
        int why = kSendDone;
        if (stopped(why)) return why;
        const std::size_t want = static_cast<std::size_t>(
            std::min<int64_t>(state.left, static_cast<int64_t>(bufferSize)));
        const int64_t got = platform::preadFull(fd, buffer, want, state.offset);
        if (got < 0) return kSendReadFailed;
        state.offset += got;
        state.blockFirst = 0;
        state.blockEnd = got;
        state.shortRead = got < static_cast<int64_t>(want);
        if (got == 0) {
            ended = true;
            return kSendDone;
        }
    }
    const int r = sendBuffer(buffer + state.blockFirst, state.blockEnd - state.blockFirst, seconds,
                             false, moved, false);
    state.blockFirst += moved;
    ended = state.blockFirst == state.blockEnd && state.shortRead;
    return r;
}

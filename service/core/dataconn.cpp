#include "service/core/dataconn.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/clock.h"
#include "platform/random.h"
#include "service/core/codes.h"
#include "service/core/filesend.h"
#include "service/core/session.h"
#include "service/core/listenaddress.h"

namespace {

using platform::Socket;

// Codes of one wait cycle (the operation's own values).
struct WaitCodes {
    uint16_t timeout, stop, controlReadable, controlError, dataError, pollFailed;
};

constexpr WaitCodes kSendCodes{7033, 7034, 7035, 7335, 7435, 7036};
constexpr WaitCodes kRecvCodes{
    kStatusDataRecvTimeout, kStatusDataRecvStopped, kStatusDataRecvControlSpoke, 7355, 7455, 7056};
constexpr WaitCodes kLineCodes{0, 0, 7084, 7384, 7484, 7085};  // time-out and stop: no code

enum class Cycle { kAgain, kFail };

int64_t nowMs() {
    return static_cast<int64_t>(platform::tickCount64());
}

// One wait of the shared cycle. `code` receives the failure code (0: fail without a code).
Cycle waitCycle(ZR_FtpSession& s, int& cycles, int64_t startMs, int64_t timeoutSeconds,
                bool waitRead, const WaitCodes& codes, uint16_t& code, bool& timedOut) {
    code = 0;
    timedOut = false;
    if ((++cycles & 3) == 0) {
        int64_t now = nowMs();
        if (now < startMs || now - startMs >= timeoutSeconds * 1000) {
            code = codes.timeout;
            timedOut = true;
            return Cycle::kFail;
        }
    }
    platform::PollItem items[2];
    items[0].socket = s.controlSocket;
    items[0].events = platform::kPollRead;
    items[1].socket = s.dataSocket;
    items[1].events = waitRead ? platform::kPollRead : platform::kPollWrite;
    int n = platform::pollSockets(items, 2, kDataPollMs);
    if (s.stopRequested) {
        code = codes.stop;
        return Cycle::kFail;
    }
    if (n < 0) {
        code = codes.pollFailed;
        return Cycle::kFail;
    }
    if (n > 0) {
        // Anything on the control connection (a command, its close) ends the data operation;
        // the command loop reads it afterwards.
        if (items[0].ready & (platform::kPollRead | platform::kPollHangup)) {
            code = codes.controlReadable;
            return Cycle::kFail;
        }
        if (items[0].ready & (platform::kPollError | platform::kPollInvalid)) {
            code = codes.controlError;
            return Cycle::kFail;
        }
        unsigned d = items[1].ready;
        if ((d & (platform::kPollError | platform::kPollInvalid)) &&
            !(d & (platform::kPollRead | platform::kPollWrite))) {
            code = codes.dataError;
            return Cycle::kFail;
        }
    }
    if (s.stopRequested) return Cycle::kFail;
    return Cycle::kAgain;
}

bool tlsInUse(const ZR_FtpSession& s) {
    return s.dataTls && s.dataTlsConn != nullptr;
}

// Classifies a TLS read/write that moved nothing: true when the caller should wait and
// retry (dataTlsWant set), false when the stream ended; `end` tells how (kPeerClosed only for
// the peer's close notice). `systemError`: platform::currentSystemError() read right after
// the call.
bool tlsShouldWait(ZR_FtpSession& s, int result, int systemError, bool reading, ZR_DataEnd& end) {
    end = ZR_DataEnd::kBroken;
    switch (tlsStepAfter(s.dataTlsConn, result, systemError, reading)) {
    case ZR_TlsStep::kWantRead: s.dataTlsWant = 1; return true;
    case ZR_TlsStep::kWantWrite: s.dataTlsWant = 2; return true;
    case ZR_TlsStep::kClosed: end = ZR_DataEnd::kPeerClosed; return false;
    case ZR_TlsStep::kCut: end = ZR_DataEnd::kCut; return false;
    case ZR_TlsStep::kBroken: break;
    }
    return false;
}

int clampIo(int64_t n) {
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

bool sameHost(const platform::SocketAddress& a, const platform::SocketAddress& b) {
    if (a.family != b.family) return false;
    if (a.family == platform::AddressFamily::kIpv4) return a.ipv4 == b.ipv4;
    return std::memcmp(a.ipv6, b.ipv6, 16) == 0;
}

platform::AddressFamily familyOf(const ZR_FtpSession& s) {
    return s.isIpv4 ? platform::AddressFamily::kIpv4 : platform::AddressFamily::kIpv6;
}

}  // namespace

bool isDataChannelReady(const ZR_FtpSession& s) {
    if (s.stopRequested) return false;
    switch (s.dataMode.get()) {
    case 1: return s.econnToken[0] != '\0';
    case 2: return s.dataSocket != platform::kInvalidSocket && s.passivePort > 1024;
    case 3: return s.activePort >= 1025;
    default: return false;
    }
}

// The send loop of dataSendAll and dataFlush. With `flush` false on TLS it ends once every
// byte is encrypted; records still in the write buffer leave with later ones. Besides its own
// deadline it ends once the peer has taken no byte for the no-progress limit, as file sends do.
static ZR_Result sendLoop(ZR_FtpSession& s, const char* p, int64_t length, int64_t timeoutSeconds,
                          bool flush) {
    int64_t start = nowMs();
    if (s.stopRequested) return ZR_Result::failed();
    int64_t sent = 0;
    int64_t movedAt = start;  // when the socket last took a byte
    int cycles = 0;
    for (;;) {
        s.waitPoint = kWaitSendData;
        int64_t n;
        bool waitNeeded = false;
        bool useTls = tlsInUse(s);
        if (useTls && sent == length) {
            if (!flush) return ZR_Result::done();
            // Everything is encrypted; what the write buffer still holds must reach the socket.
            BIO* w = SSL_get_wbio(s.dataTlsConn);
            s.dataTlsWant = 0;
            const int before = BIO_wpending(w);
            int f = BIO_flush(w);
            if (f == 1 && BIO_wpending(w) == 0) return ZR_Result::done();
            if (BIO_wpending(w) < before) movedAt = nowMs();
            if (f != 1 && !BIO_should_retry(w)) {
                return ZR_Result::failed(kStatusDataSendFailed);
            }
            waitNeeded = true;
            n = 0;
        } else if (useTls) {
            s.dataTlsWant = 0;
            ERR_clear_error();
            int r = SSL_write(s.dataTlsConn, p + sent, clampIo(length - sent));
            const int error = platform::currentSystemError();
            n = r > 0 ? r : 0;
            if (r <= 0) {
                ZR_DataEnd end;
                if (!tlsShouldWait(s, r, error, false, end)) {
                    return ZR_Result::failed(kStatusDataSendFailed);
                }
                waitNeeded = true;
            }
        } else {
            n = platform::sendSome(s.dataSocket, p + sent, static_cast<size_t>(length - sent));
            if (n < 0) {
                if (!platform::isWouldBlock(platform::lastSocketError())) {
                    return ZR_Result::failed(kStatusDataSendFailed);
                }
                waitNeeded = true;
                n = 0;
            } else if (n == 0) {
                return ZR_Result::failed(kStatusDataSendFailed);
            }
        }
        if (n > 0) {
            s.uploadBytes += static_cast<uint64_t>(n);
            sent += n;
            movedAt = nowMs();
            if (sent == length &&
                (!useTls || !flush || BIO_wpending(SSL_get_wbio(s.dataTlsConn)) == 0))
                return ZR_Result::done();
            if (sent > length) {
                return ZR_Result::failed(kStatusDataSendOverrun);
            }
            if (s.stopRequested) return ZR_Result::failed();
            continue;
        }
        if (!waitNeeded) continue;
        if (static_cast<uint64_t>(nowMs() - movedAt) >= noProgressLimitMs()) {
            return ZR_Result::failed(kSendCodes.timeout);
        }
        s.waitPoint = kWaitSendPoll;
        bool waitRead = useTls && s.dataTlsWant == 1;
        uint16_t code;
        bool timedOut;
        if (waitCycle(s, cycles, start, timeoutSeconds, waitRead, kSendCodes, code, timedOut) ==
            Cycle::kFail) {
            if (code) return ZR_Result::failed(code);
        }
    }
}

ZR_Result dataSendAll(ZR_FtpSession& s, const void* data, int64_t length, int64_t timeoutSeconds,
                      bool flush) {
    if (length == 0) return ZR_Result::done();
    if (length < 0) return ZR_Result::failed();
    return sendLoop(s, static_cast<const char*>(data), length, timeoutSeconds, flush);
}

ZR_Result dataFlush(ZR_FtpSession& s, int64_t timeoutSeconds) {
    if (!tlsInUse(s) || BIO_wpending(SSL_get_wbio(s.dataTlsConn)) == 0) return ZR_Result::done();
    return sendLoop(s, nullptr, 0, timeoutSeconds, true);
}

ZR_Result dataSendFile(ZR_FtpSession& s, int fileFd, int64_t offset, int64_t count,
                       int64_t timeoutSeconds, int64_t& sent, char* buffer,
                       std::size_t bufferSize) {
    sent = 0;
    if (count == 0) return ZR_Result::done();
    const bool tls = tlsInUse(s);
    if (count < 0 || (tls && (buffer == nullptr || bufferSize == 0))) return ZR_Result::failed();
    if (s.stopRequested) return ZR_Result::failed();
    // What an earlier send left in the TLS write buffer goes first.
    if (tls) {
        if (ZR_Result flushed = dataFlush(s, timeoutSeconds); !flushed) return flushed;
    }
    // The sender the stream service uses too, watching the control connection.
    ZR_StreamSender out;
    out.socket = s.dataSocket;
    out.tls = tls ? s.dataTlsConn.get() : nullptr;
    out.watch = s.controlSocket;
    out.stopTest = [](const void* p) {
        return static_cast<const ZR_FtpSession*>(p)->stopRequested.get();
    };
    out.stopArg = &s;
    out.buffer = buffer;
    out.bufferSize = bufferSize;
    out.endAtFileEnd = true;
    s.waitPoint = kWaitSendData;
    const int r = out.sendFile(fileFd, offset, count, timeoutSeconds, sent,
                               [&s](int64_t n) { s.uploadBytes += static_cast<uint64_t>(n); });
    if (tls) s.dataTlsWant = out.tlsWant;
    switch (r) {
    case kSendDone: return ZR_Result::done();
    case kSendTimeout: return ZR_Result::failed(kSendCodes.timeout);
    case kSendStopped: return ZR_Result::failed(kSendCodes.stop);
    case kSendWatchReadable: return ZR_Result::failed(kSendCodes.controlReadable);
    case kSendWaitFailed: return ZR_Result::failed(kSendCodes.pollFailed);
    case kSendReadFailed: return ZR_Result::failed();  // no code: the file could not be read
    default: return ZR_Result::failed(kStatusDataSendFailed);
    }
}

ZR_Result dataRecv(ZR_FtpSession& s, void* buffer, int64_t length, int64_t timeoutSeconds,
                   int64_t& received, bool& ended, ZR_DataEnd* how) {
    received = 0;
    ended = false;
    if (how) *how = ZR_DataEnd::kNone;
    if (length == 0) return ZR_Result::done();
    if (length < 0) return ZR_Result::failed();
    int64_t start = nowMs();
    if (s.stopRequested) return ZR_Result::failed();
    char* p = static_cast<char*>(buffer);
    int cycles = 0;
    auto broken = [&](uint16_t code, ZR_DataEnd end) {
        ended = true;
        if (how) *how = end;
        return ZR_Result::failed(code);
    };
    for (;;) {
        s.waitPoint = kWaitRecvData;
        int64_t n = 0;
        bool useTls = tlsInUse(s);
        if (useTls) {
            s.dataTlsWant = 0;
            ERR_clear_error();
            int r = SSL_read(s.dataTlsConn, p + received, clampIo(length - received));
            const int error = platform::currentSystemError();
            if (r > 0) {
                n = r;
            } else {
                ZR_DataEnd end;
                if (!tlsShouldWait(s, r, error, true, end))
                    return broken(
                        end == ZR_DataEnd::kCut ? kStatusDataRecvCut : kStatusDataRecvBroken, end);
            }
        } else {
            n = platform::recvSome(s.dataSocket, p + received,
                                   static_cast<size_t>(length - received));
            if (n == 0) return broken(kStatusDataRecvBroken, ZR_DataEnd::kPeerClosed);
            if (n < 0) {
                if (!platform::isWouldBlock(platform::lastSocketError()))
                    return broken(kStatusDataRecvBroken, ZR_DataEnd::kBroken);
                n = 0;
            }
        }
        if (n > 0) {
            s.downloadBytes += static_cast<uint64_t>(n);
            received += n;
            if (received == length) return ZR_Result::done();
            if (received > length) return broken(kStatusDataRecvOverrun, ZR_DataEnd::kBroken);
            if (s.stopRequested) return ZR_Result::failed();
            continue;
        }
        s.waitPoint = kWaitRecvPoll;
        bool waitRead = !(useTls && s.dataTlsWant == 2);
        uint16_t code;
        bool timedOut;
        if (waitCycle(s, cycles, start, timeoutSeconds, waitRead, kRecvCodes, code, timedOut) ==
            Cycle::kFail) {
            if (code == kRecvCodes.timeout || code == kRecvCodes.stop)
                return broken(code, ZR_DataEnd::kBroken);
            if (how) *how = ZR_DataEnd::kBroken;
            return ZR_Result::failed(code);
        }
    }
}

ZR_Result dataRecvFile(ZR_FtpSession& s, int fileFd, int64_t blockBytes, int64_t timeoutSeconds,
                       int64_t& received) {
    received = 0;
    if (s.stopRequested) return ZR_Result::failed();
    platform::SocketToFile pipe;
    if (!pipe.open()) return ZR_Result::failed(kStatusDataNoPipe);
    return dataRecvFileThrough(s, pipe, fileFd, -1, blockBytes, timeoutSeconds, received);
}

ZR_Result dataRecvFileThrough(ZR_FtpSession& s, platform::SocketToFile& pipe, int fileFd,
                              int64_t count, int64_t blockBytes, int64_t timeoutSeconds,
                              int64_t& received) {
    received = 0;
    if (s.stopRequested) return ZR_Result::failed();
    int64_t start = nowMs();
    int64_t blockLeft = blockBytes;
    int cycles = 0;
    constexpr ZR_Result kWriteFailed = ZR_Result::failed(kStatusFileWriteFailed);
    // What the pipe holds goes to the file before any return, so that a broken upload keeps
    // every byte that arrived.
    auto drain = [&] {
        const int64_t held = static_cast<int64_t>(pipe.held());
        if (pipe.drainTo(fileFd) != 0) return false;
        received += held;
        return true;
    };
    auto end = [&](ZR_Result how) { return drain() ? how : kWriteFailed; };
    for (;;) {
        if (s.stopRequested) return end(ZR_Result::failed());
        // A counted receive takes no byte beyond its count: what follows belongs to the peer's
        // next line.
        std::size_t room = pipe.capacity() - pipe.held();
        if (count >= 0) {
            const int64_t left = count - received - static_cast<int64_t>(pipe.held());
            if (left <= 0) return end(ZR_Result::done());
            room = std::min<std::size_t>(room, static_cast<std::size_t>(left));
        }
        s.waitPoint = kWaitRecvData;
        const int64_t n = room > 0 ? pipe.take(s.dataSocket, room) : -1;
        if (n > 0) {
            s.downloadBytes += static_cast<uint64_t>(n);
            // The time-out counts for each block, as for dataRecv calls of that length.
            blockLeft -= n;
            if (blockLeft <= 0) {
                start = nowMs();
                cycles = 0;
                blockLeft = blockBytes;
            }
            if (pipe.held() * 2 >= pipe.capacity() && !drain()) return kWriteFailed;
            continue;
        }
        // A close ends an uncounted receive in order and cuts a counted one short.
        if (n == 0)
            return end(count < 0 ? ZR_Result::done() : ZR_Result::failed(kStatusDataRecvBroken));
        if (room > 0 && !platform::isWouldBlock(platform::lastSocketError()))
            return end(ZR_Result::failed(kStatusDataRecvBroken));
        // Nothing more has arrived, or the pipe is full: the file gets what is held first.
        if (pipe.held() > 0) {
            if (!drain()) return kWriteFailed;
            continue;
        }
        s.waitPoint = kWaitRecvPoll;
        uint16_t code;
        bool timedOut;
        if (waitCycle(s, cycles, start, timeoutSeconds, true, kRecvCodes, code, timedOut) ==
            Cycle::kFail)
            return ZR_Result::failed(code);
    }
}

ZR_Result dataRecvLine(ZR_FtpSession& s, char* buffer, int64_t length, int64_t timeoutSeconds,
                       int64_t& received) {
    received = 0;
    if (length == 0) return ZR_Result::done();
    if (length < 0) return ZR_Result::failed();
    int64_t start = nowMs();
    if (s.stopRequested) return ZR_Result::failed();
    int64_t fill = 0;
    int cycles = 0;
    for (;;) {
        s.waitPoint = kWaitRecvLine;
        int64_t n = 0;
        bool useTls = tlsInUse(s);
        if (fill >= length) {
            received = fill;
            return ZR_Result::failed(kStatusDataLineFull);
        }
        if (useTls) {
            s.dataTlsWant = 0;
            ERR_clear_error();
            int r = SSL_read(s.dataTlsConn, buffer + fill, clampIo(length - fill));
            const int error = platform::currentSystemError();
            if (r > 0) {
                n = r;
            } else {
                ZR_DataEnd end;
                if (!tlsShouldWait(s, r, error, true, end)) {
                    return ZR_Result::failed(end == ZR_DataEnd::kCut ? kStatusDataRecvCut
                                                                     : kStatusDataLineFailed);
                }
            }
        } else {
            n = platform::recvSome(s.dataSocket, buffer + fill, static_cast<size_t>(length - fill));
            if (n == 0 || (n < 0 && !platform::isWouldBlock(platform::lastSocketError()))) {
                return ZR_Result::failed(kStatusDataLineFailed);
            }
            if (n < 0) n = 0;
        }
        if (n > 0) {
            s.downloadBytes += static_cast<uint64_t>(n);
            bool hasLf = std::memchr(buffer + fill, '\n', static_cast<size_t>(n)) != nullptr;
            fill += n;
            if (hasLf) {
                received = fill;
                return ZR_Result::done();
            }
            if (fill > length) {
                received = fill;
                return ZR_Result::failed(kStatusDataLineOverrun);
            }
            if (fill == length) {
                received = fill;
                return ZR_Result::failed(kStatusDataLineFull);
            }
            if (s.stopRequested) return ZR_Result::failed();
            continue;
        }
        s.waitPoint = kWaitRecvLinePoll;
        bool waitRead = !(useTls && s.dataTlsWant == 2);
        uint16_t code;
        bool timedOut;
        if (waitCycle(s, cycles, start, timeoutSeconds, waitRead, kLineCodes, code, timedOut) ==
            Cycle::kFail) {
            if (code) return ZR_Result::failed(code);
        }
    }
}

namespace {

// A TLS object in accept state on the data socket. Its records go out through a write buffer
// (gatherTlsWrites): a large block leaves in a few large socket writes instead of one write
// per 16 KiB record. Reads come from the socket directly.
SslPtr newDataTls(ZR_FtpSession& s, SSL_CTX* context) {
    SslPtr owner(SSL_new(context));
    SSL* tls = owner.get();
    if (tls == nullptr) return nullptr;
    if (SSL_set_fd(tls, s.dataSocket) != 1 || !gatherTlsWrites(tls)) return nullptr;
    SSL_set_mode(tls, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // No TLS 1.3 session tickets on a data connection: clients resume from the control
    // connection's session, never from a data connection's, and tickets written after the
    // handshake reach an uploading client that never reads them. Its close then resets the
    // connection and the last of the file it sent is lost.
    SSL_set_num_tickets(tls, 0);
    SSL_set_accept_state(tls);
    return owner;
}

// Accepts one waiting connection on the passive listener. The control connection's peer's
// connection replaces the listener in dataSocket (true); anyone else's is dropped.
bool takePassivePeer(ZR_FtpSession& s, Socket listener) {
    platform::SocketAddress control;
    if (!platform::peerAddress(s.controlSocket, control)) control = s.peerSockaddr;
    platform::SocketAddress peer;
    Socket a = platform::acceptSocket(listener, &peer);
    if (a == platform::kInvalidSocket) return false;
    // Security: only the control connection's peer may take the data connection; anyone
    // else who races to the port is dropped.
    if (!sameHost(peer, control)) {
        platform::shutdownSocket(a, platform::kShutdownBoth);
        platform::closeSocket(a);
        return false;
    }
    platform::setNonBlocking(a, true);
    platform::setOobInline(a, true);
    platform::setNoDelay(a, true);
    platform::shutdownSocket(listener, platform::kShutdownBoth);
    platform::closeSocket(listener);
    s.dataSocket = a;
    return true;
}

// The socket that the wait for a command watches for the passive data connection, and
// whether for writing: the listener until the client connects, then the connection until
// its TLS handshake is done. kInvalidSocket when there is nothing to serve before the command.
Socket earlyWatch(const ZR_FtpSession& s, bool& write) {
    write = false;
    if (!s.dataTls || s.dataMode != kDataModePassive || s.passivePort < 1024 || s.stopRequested)
        return platform::kInvalidSocket;
    switch (s.dataEarly) {
    case kDataEarlyNone:
    case kDataEarlyAccepted: return s.dataSocket;
    case kDataEarlyHandshake: write = s.dataTlsWant == 2; return s.dataSocket;
    default: return platform::kInvalidSocket;
    }
}

// One step on the watched socket once it is ready: the accept, or one handshake step that
// never waits. False when the socket is not worth watching any more in this wait.
bool earlyStep(ZR_FtpSession& s, SSL_CTX* context, unsigned ready) {
    if (s.dataEarly == kDataEarlyNone) {
        if (!(ready & platform::kPollRead)) return false;  // acceptPassive reports it
        if (takePassivePeer(s, s.dataSocket)) s.dataEarly = kDataEarlyAccepted;
        return true;
    }
    if (s.dataEarly == kDataEarlyAccepted) {
        // The client's first bytes (its hello, or its close) have come.
        s.dataTlsConn = newDataTls(s, context);
        if (s.dataTlsConn == nullptr) {
            s.dataEarly = kDataEarlyFailed;
            return false;
        }
        s.dataEarly = kDataEarlyHandshake;
    }
    s.dataTlsWant = 0;
    ERR_clear_error();
    const int r = SSL_do_handshake(s.dataTlsConn);
    if (r == 1) {
        s.dataEarly = kDataEarlyReady;
        return false;
    }
    const int e = SSL_get_error(s.dataTlsConn, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        s.dataTlsWant = e == SSL_ERROR_WANT_WRITE ? 2 : 1;
        return true;
    }
    ERR_clear_error();
    s.dataEarly = kDataEarlyFailed;
    return false;
}

}  // namespace

int dataWaitBeforeCommand(ZR_FtpSession& s, SSL_CTX* context, bool controlWrite, uint32_t waitMs) {
    const uint64_t end = platform::tickCount64() + waitMs;
    bool watch = context != nullptr;
    for (;;) {
        bool dataWrite = false;
        const Socket data = watch ? earlyWatch(s, dataWrite) : platform::kInvalidSocket;
        const uint64_t now = platform::tickCount64();
        const uint32_t left = now >= end ? 0 : static_cast<uint32_t>(end - now);
        if (data == platform::kInvalidSocket)
            return controlWrite ? platform::waitWritable(s.controlSocket, left)
                                : platform::waitReadable(s.controlSocket, left);
        platform::PollItem items[2];
        items[0].socket = s.controlSocket;
        items[0].events = controlWrite ? platform::kPollWrite : platform::kPollRead;
        items[1].socket = data;
        items[1].events = dataWrite ? platform::kPollWrite : platform::kPollRead;
        const int n = platform::pollSockets(items, 2, left);
        if (n < 0) return platform::kWaitError;
        if (n == 0) return platform::kWaitTimeout;
        if (const unsigned c = items[0].ready; c != 0) {
            // As the single-socket waits: a close counts as readable, an error alone fails.
            const unsigned wanted =
                controlWrite ? platform::kPollWrite : platform::kPollRead | platform::kPollHangup;
            return (c & wanted) ? platform::kWaitReady : platform::kWaitError;
        }
        if (!earlyStep(s, context, items[1].ready)) watch = false;
    }
}

ZR_Result dataAcceptTls(ZR_FtpSession& s, SSL_CTX* context) {
    int64_t start = nowMs();
    if (!s.dataTls || context == nullptr) return ZR_Result::failed();
    if (s.dataEarly == kDataEarlyFailed) {
        return ZR_Result::failed(kStatusDataTlsFailed);
    }
    // A handshake that the client began before its command goes on where it stands.
    if (s.dataEarly < kDataEarlyHandshake || s.dataTlsConn == nullptr) {
        if (s.dataTlsConn != nullptr) shutdownAndFreeTls(s.dataTlsConn);
        s.dataTlsConn = newDataTls(s, context);
        if (s.dataTlsConn == nullptr) return ZR_Result::failed();
    }
    SSL* tls = s.dataTlsConn;
    int idle = 0;
    for (;;) {
        if (s.stopRequested) {
            return ZR_Result::failed(kStatusDataTlsStopped);
        }
        int r = SSL_do_handshake(tls);
        if (r == 1) return ZR_Result::done();
        int64_t now = nowMs();
        if (now < start || now - start >= kTlsHandshakeSeconds * 1000) {
            return ZR_Result::failed(kStatusDataTlsTimeout);
        }
        int err = SSL_get_error(tls, r);
        if (err == SSL_ERROR_NONE) {
            if (++idle > kTlsIdleCycleLimit) {
                return ZR_Result::failed(kStatusDataTlsIdle);
            }
            platform::yieldThread();
            continue;
        }
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            return ZR_Result::failed(kStatusDataTlsFailed);
        }
        bool wantWrite = err == SSL_ERROR_WANT_WRITE;
        platform::PollItem items[2];
        items[0].socket = s.controlSocket;
        items[0].events = platform::kPollRead;
        items[1].socket = s.dataSocket;
        items[1].events = wantWrite ? platform::kPollWrite : platform::kPollRead;
        int n = platform::pollSockets(items, 2, kTlsPollMs);
        if (s.stopRequested) {
            return ZR_Result::failed(kStatusDataTlsStopped);
        }
        if (n < 0) {
            return ZR_Result::failed(wantWrite ? kStatusDataTlsPollFailedWrite
                                               : kStatusDataTlsPollFailedRead);
        }
        if (n == 0) {
            return ZR_Result::failed(kStatusDataTlsPollTimeout);
        }
        if (items[0].ready & (platform::kPollRead | platform::kPollHangup)) {
            return ZR_Result::failed(wantWrite ? kStatusDataTlsControlSpokeWrite
                                               : kStatusDataTlsControlSpokeRead);
        }
        if (items[0].ready & (platform::kPollError | platform::kPollInvalid)) {
            return ZR_Result::failed(wantWrite ? kStatusDataTlsControlBrokenWrite
                                               : kStatusDataTlsControlBrokenRead);
        }
        unsigned d = items[1].ready;
        if ((d & (platform::kPollError | platform::kPollInvalid)) &&
            !(d & (platform::kPollRead | platform::kPollWrite))) {
            return ZR_Result::failed(wantWrite ? kStatusDataTlsSocketBrokenWrite
                                               : kStatusDataTlsSocketBrokenRead);
        }
    }
}

ZR_Result dataConnectActive(ZR_FtpSession& s, int64_t connectTimeoutSeconds,
                            const ZR_ConnectStart& start) {
    if (s.stopRequested || s.dataMode != kDataModeActive || s.activePort < 1024) {
        return ZR_Result::failed(kStatusActiveNotReady);
    }
    Socket d = platform::createTcpSocket(familyOf(s));
    if (d == platform::kInvalidSocket) {
        return ZR_Result::failed(kStatusActiveNoSocket);
    }
    s.dataSocket = d;
    platform::setNonBlocking(d, true);
    platform::setOobInline(d, true);
    platform::setNoDelay(d, true);
    platform::raiseSocketBuffer(d, kActiveSendBuffer, true);
    // Security: the connection always goes to the control connection's peer; the address
    // a client names in PORT or EPRT is never used, so the service cannot be made to
    // connect to a third host.
    platform::SocketAddress target;
    if (!platform::peerAddress(s.controlSocket, target)) target = s.peerSockaddr;
    target.port = s.activePort;
    if (!start(d, target)) {
        return ZR_Result::failed(kStatusActiveConnectFailed);
    }
    if (s.stopRequested) return ZR_Result::failed();
    platform::PollItem items[2];
    items[0].socket = s.controlSocket;
    items[0].events = platform::kPollRead;
    items[1].socket = d;
    items[1].events = platform::kPollWrite;
    uint32_t waitMs = static_cast<uint32_t>(connectTimeoutSeconds * 1000 + 1);
    int n = platform::pollSockets(items, 2, waitMs);
    if (n < 0) {
        return ZR_Result::failed(kStatusActivePollFailed);
    }
    if (n == 0) return ZR_Result::failed();
    if (items[0].ready & (platform::kPollRead | platform::kPollHangup)) {
        return ZR_Result::failed(kStatusActiveControlSpoke);
    }
    if (items[0].ready & (platform::kPollError | platform::kPollInvalid)) {
        return ZR_Result::failed(kStatusActiveControlBroken);
    }
    // Writable alone does not mean connected: a refused connect is writable too, so the
    // socket's own error decides.
    if (platform::connectCheck(d, 0) == platform::kConnectDone) return ZR_Result::done();
    return ZR_Result::failed(kStatusActiveRefused);
}

ZR_Result dataAcceptPassive(ZR_FtpSession& s, int64_t connectTimeoutSeconds) {
    int64_t start = nowMs();
    Socket listener = s.dataSocket;
    if (s.stopRequested || s.dataMode != kDataModePassive || s.passivePort < 1024 ||
        listener == platform::kInvalidSocket) {
        return ZR_Result::failed(kStatusPassiveNotReady);
    }
    // Taken already while the session waited for this command.
    if (s.dataEarly != kDataEarlyNone) return ZR_Result::done();
    int cycles = 0;
    for (;;) {
        if ((++cycles & 3) == 0) {
            int64_t now = nowMs();
            if (now < start || now - start > connectTimeoutSeconds * 1000) {
                return ZR_Result::failed(kStatusPassiveTimeout);
            }
        }
        platform::PollItem items[2];
        items[0].socket = s.controlSocket;
        items[0].events = platform::kPollRead;
        items[1].socket = listener;
        items[1].events = platform::kPollRead;
        int n = platform::pollSockets(items, 2, kDataPollMs);
        if (s.stopRequested) {
            return ZR_Result::failed(kStatusPassiveStopped);
        }
        if (n < 0) {
            return ZR_Result::failed(kStatusPassivePollFailed);
        }
        if (items[0].ready & (platform::kPollRead | platform::kPollHangup)) {
            return ZR_Result::failed(kStatusPassiveControlSpoke);
        }
        if (items[1].ready & platform::kPollRead) {
            if (takePassivePeer(s, listener)) return ZR_Result::done();
            continue;
        }
        if (items[0].ready & (platform::kPollError | platform::kPollInvalid)) {
            return ZR_Result::failed(kStatusPassiveControlBroken);
        }
        if (items[1].ready &
            (platform::kPollError | platform::kPollInvalid | platform::kPollHangup)) {
            return ZR_Result::failed(kStatusPassiveListenerBroken);
        }
        if (s.stopRequested) return ZR_Result::failed();
    }
}

const std::vector<uint16_t>& passiveDrawPorts() {
    static const std::vector<uint16_t> ports = [] {
        uint16_t first = 0, last = 0;
        platform::systemPortRange(first, last);
        const uint32_t low = std::max<uint32_t>(first, 1025);
        std::vector<uint16_t> out;
        if (last < low) return out;
        const uint32_t span = uint32_t(last) - low + 1;
        const uint32_t step = std::max<uint32_t>(span / kPassiveDrawPorts, 1);
        const uint32_t offset = static_cast<uint32_t>(platform::random64() % step);
        for (uint32_t i = 0; i < kPassiveDrawPorts && i * step + offset < span; ++i)
            out.push_back(static_cast<uint16_t>(low + i * step + offset));
        return out;
    }();
    return ports;
}

bool passivePortRange(uint16_t basePort, uint16_t limitCount, uint32_t& first, uint32_t& end) {
    if (basePort < 2049 || basePort > 64499) return false;
    const bool fewPorts = limitCount >= 3 && limitCount <= 16;
    first = basePort;
    end = uint32_t(basePort) + (fewPorts ? limitCount : 500);
    return true;
}

platform::Socket openPassiveListenerAt(platform::AddressFamily family, int sessionIndex,
                                       uint16_t basePort, uint16_t limitCount, uint16_t& port,
                                       bool* outsideRange) {
    port = 0;
    if (outsideRange != nullptr) *outsideRange = false;
    // One listening socket on port p (0: the system chooses), or kInvalidSocket. A socket
    // whose bind or listen failed cannot try another port, so each try makes its own.
    auto listenOn = [&](uint32_t p) {
        Socket s = platform::createTcpSocket(family);
        if (s == platform::kInvalidSocket) return s;
        platform::setNonBlocking(s, true);
        platform::setNoDelay(s, true);
        platform::raiseSocketBuffer(s, kPassiveListenSendBuffer, true);
        platform::setOobInline(s, true);
        // A port of the range whose last transfer's connections wait in TIME_WAIT can be
        // listened on again at once; without this the range runs dry under steady use.
        platform::setReuseAddress(s, true);
        if (family == platform::AddressFamily::kIpv6) platform::setV6Only(s, true);
        // Like the control listeners: every address of the family, or only loopback under test.
        if (!platform::bindSocket(s, serviceListenAddress(family, static_cast<uint16_t>(p))) ||
            !platform::listenSocket(s, kPassiveBacklog)) {
            platform::shutdownSocket(s, platform::kShutdownBoth);
            platform::closeSocket(s);
            return platform::kInvalidSocket;
        }
        return s;
    };
    if (uint32_t rangeFirst = 0, end = 0; passivePortRange(basePort, limitCount, rangeFirst, end)) {
        const bool fewPorts = end - rangeFirst <= 16;
        const uint32_t first =
            fewPorts ? rangeFirst : rangeFirst + static_cast<uint32_t>(sessionIndex);
        for (uint32_t p = first; p < end; p += fewPorts ? 1 : 5) {
            Socket s = listenOn(p);
            if (s != platform::kInvalidSocket) {
                port = static_cast<uint16_t>(p);
                return s;
            }
        }
        if (outsideRange != nullptr) *outsideRange = true;
    }
    // The system's own choice (port 0) searches its port range for a port that no socket
    // holds, connections in TIME_WAIT included, and prefers ports with none; after a few
    // thousand short transfers every port it looks at holds one, and each search takes
    // milliseconds. A port of the same range drawn at random binds at once even then (the
    // listener reuses addresses), so a few draws come first and port 0 is the fallback.
    const std::vector<uint16_t>& ports = passiveDrawPorts();
    uint64_t draws = platform::random64();
    for (int i = 0; i < kPassiveRandomTries && !ports.empty(); ++i, draws >>= 16) {
        const uint32_t p = ports[static_cast<std::size_t>(draws & 0xFFFF) % ports.size()];
        Socket s = listenOn(p);
        if (s != platform::kInvalidSocket) {
            port = static_cast<uint16_t>(p);
            return s;
        }
    }
    Socket s = listenOn(0);
    if (s == platform::kInvalidSocket) return s;
    uint16_t p = platform::boundPort(s);
    if (p <= 1024) {
        platform::shutdownSocket(s, platform::kShutdownBoth);
        platform::closeSocket(s);
        return platform::kInvalidSocket;
    }
    port = p;
    return s;
}

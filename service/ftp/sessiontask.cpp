// The session task of one control connection and the control-connection primitives:
// reading command lines, reading exact byte counts, sending replies, the control TLS
// handshake.
#include "service/core/codes.h"
#include "service/ftp/commandloop.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/format.h"
#include "service/ftp/commandtable.h"
#include "service/core/dataconn.h"
#include "service/core/sharedtext.h"
#include "service/core/session.h"
#include "service/server/confine.h"
#include "service/server/qornsvr.h"

namespace {

bool isWhite(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isPasswordVerb(const char* verb) {
    return std::strcmp(verb, "PASS") == 0 || std::strcmp(verb, "PAS6") == 0 ||
           std::strcmp(verb, "PASA") == 0;
}

// Whole seconds since a monotonic tick count: the time-outs of a session are measured on this
// clock, which a step of the system clock does not move.
int64_t secondsSince(uint64_t startTick) {
    return static_cast<int64_t>((platform::tickCount64() - startTick) / 1000u);
}

}  // namespace

void sessionLogf(ZR_FtpSession& s, const char* format, ...) {
    if (!s.sessionLog.started) return;
    // The tag goes first, then the caller's text, cut at the log-line limit.
    int n = s.formatTag(s.tagText);
    if (n <= 0 || static_cast<std::size_t>(n) >= kLogLineLimit) n = 0;
    std::memcpy(s.logLine, s.tagText, static_cast<std::size_t>(n));
    const std::size_t room = kLogLineLimit - static_cast<std::size_t>(n);
    std::va_list ap;
    va_start(ap, format);
    int k = std::vsnprintf(s.logLine + n, room, format, ap);
    va_end(ap);
    if (k < 0) return;
    std::size_t len =
        static_cast<std::size_t>(n) + std::min<std::size_t>(static_cast<std::size_t>(k), room - 1);
    s.sessionLog.write(s.logLine, static_cast<int>(len), true);
}

void ZR_QornSvr::writeLoginFail(int index, int family, const char* reason) {
    ZR_FtpSession* s = session(index, family);
    if (s == nullptr || settings.Log_level <= 0) return;
    int n = s->formatLoginFailLine(s->failLine);
    if (n <= 0) return;
    char line[kFailLineLimit + 200];
    int p = formatLogTimePrefix(platform::unixTime(), line);
    int m = platform::boundedFormat(line + p, sizeof line - p, "%s%s\r\n", s->failLine, reason);
    // A failed log-in is on disk within moments, also when the service dies right after.
    if (m > 0) failLog.appendPrompt(line, static_cast<std::size_t>(p + m));
}

bool ZR_QornSvr::sendReply(int index, int family, const char* data, int length, int timeoutSeconds,
                           bool logIt) {
    ZR_FtpSession* s = session(index, family);
    if (s == nullptr) return false;
    // A failed step: its cause kept for the status lines.
    auto fail = [s](uint16_t code) {
        s->noteResult(ZR_Result::failed(code));
        return false;
    };
    const uint64_t start = platform::tickCount64();
    if (length == 0) return true;
    if (length < 0) return false;
    if (logIt && settings.Log_level > 1 && length < 1408) {
        // The reply's own line end is left to the log; any other control byte is escaped.
        std::string text(data, static_cast<std::size_t>(length));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        char shown[1408 * 4];
        escapeForLog(text.c_str(), shown, sizeof shown);
        sessionLogf(*s, "<send> %s", shown);
    }
    s->waitPoint = 0;
    if (s->stopRequested) return false;
    int sent = 0;
    int waits = 0;
    while (sent < length) {
        bool wantRead = false;
        int64_t n = 0;
        if (s->controlTls && s->controlTlsConn != nullptr) {
            s->waitPoint = kWaitSendTls;
            s->controlTlsWant = 0;
            ERR_clear_error();
            int r = SSL_write(s->controlTlsConn, data + sent, length - sent);
            if (r > 0) {
                n = r;
            } else {
                int e = SSL_get_error(s->controlTlsConn, r);
                if (e == SSL_ERROR_WANT_READ) {
                    s->controlTlsWant = 1;
                    wantRead = true;
                } else if (e == SSL_ERROR_WANT_WRITE) {
                    s->controlTlsWant = 2;
                } else {
                    return fail(kStatusReplySendFailed);
                }
            }
        } else {
            s->waitPoint = kWaitSendPlain;
            n = platform::sendSome(s->controlSocket, data + sent,
                                   static_cast<std::size_t>(length - sent));
            if (n < 0 && !platform::isWouldBlock(platform::lastSocketError())) {
                return fail(kStatusReplySendFailed);
            }
            if (n == 0) {
                return fail(kStatusReplySendFailed);
            }
            if (n < 0) n = 0;
        }
        if (n > 0) {
            sent += static_cast<int>(n);
            if (sent >= length) {
                s->waitPoint = 0;
                return true;
            }
            if (s->stopRequested) return false;
            continue;
        }
        // Nothing went out: wait for the socket.
        if (++waits % 4 == 0) {
            if (secondsSince(start) >= timeoutSeconds) {
                return fail(kStatusReplyTimedOut);
            }
        }
        int w;
        if (s->controlTls && s->controlTlsConn != nullptr) {
            s->waitPoint = kWaitSendTlsIdle;
            w = platform::waitSocketOrWake(s->controlSocket, !wantRead, s->stopSignal, kSendWaitMs);
        } else {
            s->waitPoint = kWaitSendIdle;
            w = platform::waitSocketOrWake(s->controlSocket, true, s->stopSignal, kSendWaitMs);
        }
        if (w == platform::kWaitError) {
            return fail(kStatusReplyWaitFailed);
        }
        if (s->stopRequested) return false;
    }
    s->waitPoint = 0;
    return true;
}

namespace {

// One read from the control connection: >0 bytes, 0 nothing yet (want noted), -1 error.
int64_t controlRead(ZR_FtpSession& s, char* buf, std::size_t n) {
    if (s.controlTls && s.controlTlsConn != nullptr) {
        s.controlTlsWant = 0;
        ERR_clear_error();
        int r = SSL_read(s.controlTlsConn, buf, static_cast<int>(n));
        if (r > 0) return r;
        int e = SSL_get_error(s.controlTlsConn, r);
        if (e == SSL_ERROR_WANT_READ) {
            s.controlTlsWant = 1;
            return 0;
        }
        if (e == SSL_ERROR_WANT_WRITE) {
            s.controlTlsWant = 2;
            return 0;
        }
        if (e == SSL_ERROR_NONE) return 0;
        s.noteResult(ZR_Result::failed(kStatusControlTlsReadFailed));
        return -1;
    }
    int64_t r = platform::recvSome(s.controlSocket, buf, n);
    if (r > 0) return r;
    if (r < 0 && platform::isWouldBlock(platform::lastSocketError())) return 0;
    return -1;  // error or the peer closed
}

// Waits for more bytes on the control socket as the last TLS want asks (not at all while
// TLS already holds decrypted bytes); false when the wait fails. A time-out is success. With
// dataContext, a passive TLS data connection is served meanwhile (dataWaitBeforeCommand).
// Before the log-in the session may be asked to give way to a new connection, and the wait
// ends at once when it is.
bool waitControlBytes(ZR_FtpSession& s, uint32_t readMs, SSL_CTX* dataContext = nullptr) {
    if (s.controlTls && s.controlTlsConn != nullptr && SSL_pending(s.controlTlsConn) > 0)
        return true;
    const bool write = s.controlTls && s.controlTlsWant == 2;
    if (!s.loggedIn)
        return platform::waitSocketOrWake(s.controlSocket, write, s.stopSignal, readMs) !=
               platform::kWaitError;
    const int w = dataWaitBeforeCommand(s, dataContext, write,
                                        write ? std::min<uint32_t>(readMs, kSendWaitMs) : readMs);
    return w != platform::kWaitError;
}

}  // namespace

bool ZR_QornSvr::recvCommandLine(int index, int family, int64_t timeoutSeconds) {
    ZR_FtpSession* sp = session(index, family);
    if (sp == nullptr) return false;
    ZR_FtpSession& s = *sp;
    const uint64_t start = platform::tickCount64();
    ++s.recvCalls;
    if (s.recvLength >= static_cast<int32_t>(kRecvBufferData)) {
        s.statusCode = kStatusLineBufferFull;
        return false;
    }
    for (;;) {
        if (s.stopRequested) {
            s.statusCode = kStatusLineStopped;
            return false;
        }
        s.waitPoint = 0;
        // The deadline is checked on every pass and bounds each wait, so that a silent peer
        // is dropped on time rather than up to a few waits late.
        const int64_t spent = secondsSince(start);
        if (spent >= timeoutSeconds) {
            s.statusCode = kStatusLineTimeout;
            return false;
        }
        s.waitPoint = kWaitRecvRead;
        int64_t n = controlRead(s, s.recvBuffer + s.recvLength,
                                kRecvBufferData - static_cast<std::size_t>(s.recvLength));
        if (s.stopRequested) {
            s.statusCode = kStatusLineStoppedAfterRead;
            return false;
        }
        if (n < 0) {
            s.statusCode = kStatusLineReadFailed;
            return false;
        }
        if (n == 0) {
            s.waitPoint = kWaitRecvIdle;
            const int64_t left = timeoutSeconds - spent;
            uint32_t ms =
                left * 1000 < kRecvWaitMs ? static_cast<uint32_t>(left * 1000) : kRecvWaitMs;
            if (!waitControlBytes(s, ms, (family == 0 ? tlsContextV4 : tlsContextV6).get())) {
                s.statusCode = kStatusLineWaitFailed;
                return false;
            }
            continue;
        }
        s.recvLength += static_cast<int32_t>(n);
        s.recvBuffer[s.recvLength] = '\0';
        if (std::memchr(s.recvBuffer, '\n', static_cast<std::size_t>(s.recvLength)) != nullptr) {
            s.waitPoint = 0;
            return true;
        }
        if (s.recvLength >= static_cast<int32_t>(kRecvBufferData)) {
            s.statusCode = kStatusLineTooLong;
            return false;
        }
    }
}

bool ZR_QornSvr::recvExact(int index, int family, char* buffer, int length,
                           int64_t timeoutSeconds) {
    ZR_FtpSession* sp = session(index, family);
    if (sp == nullptr) return false;
    ZR_FtpSession& s = *sp;
    // A failed step: its cause kept for the status lines.
    auto fail = [&s](uint16_t code) {
        s.noteResult(ZR_Result::failed(code));
        return false;
    };
    const uint64_t start = platform::tickCount64();
    if (s.stopRequested) {
        return fail(kStatusExactStopped);
    }
    int got = 0;
    int passes = 0;
    while (!s.stopRequested) {
        if (++passes % 4 == 0) {
            if (secondsSince(start) >= timeoutSeconds) {
                return fail(kStatusExactTimeout);
            }
        }
        s.waitPoint = kWaitExactRead;
        int64_t n = controlRead(s, buffer + got, static_cast<std::size_t>(length - got));
        if (s.stopRequested) {
            return fail(kStatusExactStoppedAfterRead);
        }
        if (n < 0) {
            return fail(kStatusExactReadFailed);
        }
        if (n == 0) {
            s.waitPoint = kWaitExactIdle;
            if (!waitControlBytes(s, kRecvWaitMs)) {
                return fail(kStatusExactWaitFailed);
            }
            continue;
        }
        got += static_cast<int>(n);
        if (got >= length) {
            s.waitPoint = 0;
            return true;
        }
    }
    return fail(kStatusExactStopped);
}

bool ZR_QornSvr::acceptControlTls(int index, int family) {
    ZR_FtpSession* sp = session(index, family);
    if (sp == nullptr) return false;
    ZR_FtpSession& s = *sp;
    // A failed step: its cause kept for the status lines.
    auto fail = [&s](uint16_t code) {
        s.noteResult(ZR_Result::failed(code));
        return false;
    };
    const uint64_t start = platform::tickCount64();
    if (!s.controlTls) {
        return fail(kStatusControlTlsOff);
    }
    SSL_CTX* ctx = (family == 0 ? tlsContextV4 : tlsContextV6).get();
    SSL* tls = ctx != nullptr ? SSL_new(ctx) : nullptr;
    if (tls == nullptr) {
        return fail(kStatusControlTlsNoObject);
    }
    s.controlTlsConn = tls;
    if (SSL_set_fd(tls, s.controlSocket) != 1) {
        return fail(kStatusControlTlsNoSocket);
    }
    SSL_set_accept_state(tls);
    int idle = 0;
    for (;;) {
        if (s.stopRequested) {
            return fail(kStatusControlTlsStopped);
        }
        ERR_clear_error();
        int r = SSL_do_handshake(tls);
        if (r == 1) return true;
        if (secondsSince(start) >= kControlTlsLimit) {
            return fail(kStatusControlTlsTimeout);
        }
        int e = SSL_get_error(tls, r);
        if (e == SSL_ERROR_NONE) {
            if (++idle > kTlsIdleCycles) {
                return fail(kStatusControlTlsIdle);
            }
            platform::sleepMs(0);
            continue;
        }
        if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) {
            return fail(kStatusControlTlsFailed);
        }
        // A stop (a session giving way to a new connection) ends the wait at once.
        const int w = platform::waitSocketOrWake(s.controlSocket, e == SSL_ERROR_WANT_WRITE,
                                                 s.stopSignal, kTlsWaitMs);
        if (w == platform::kWaitError) {
            return fail(kStatusControlTlsWaitFailed);
        }
    }
}

namespace {

// One session task's view: the server, the record and its place.
struct SessionTask {
    ZR_QornSvr& server;
    ZR_FtpSession& s;
    int index;
    int family;
    const ServerSettings& cfg;
    bool v4() const { return family == 0; }
    // Ends the session with a log line (at Log_level 4 or more).
    bool quit(const char* why) {
        if (cfg.Log_level >= 4) sessionLogf(s, "%s", why);
        s.stopRequested = true;
        return false;
    }
};

void beginSession(SessionTask& t) {
    ZR_FtpSession& s = t.s;
    if (t.cfg.Log_level > 0) {
        if (s.sessionLog.owner == nullptr) s.sessionLog.owner = &t.server.ftpLog;
        s.sessionLog.start();
        if (t.cfg.Log_level > 3) sessionLogf(s, "<ftp session start>");
    }
    platform::setNonBlocking(s.controlSocket, true);
    // Security: network types and access levels rest on this classification of the peer.
    s.isLocal = isLocalPeer(s.peerAddress, t.v4());
}

// The firewall and the network type of the family: false when the peer is turned away.
bool admitPeer(SessionTask& t) {
    ZR_FtpSession& s = t.s;
    s.stage = kStageFirewall;
    // Security: an address that failed too often is refused before it sees the welcome.
    if (!t.server.firewall.check(s.peerAddress, t.v4())) {
        t.server.writeLoginFail(t.index, t.family, " <ip deny> kicked by ipwall");
        return false;
    }
    s.stage = kStageNetType;
    const int32_t netType = t.v4() ? t.cfg.Net_typev4 : t.cfg.Net_typev6;
    return !((netType == 1 && !s.isLocal) || (netType == 2 && s.isLocal));
}

// The implicit TLS handshake where the listener asks for it, then the welcome line.
bool sendWelcome(SessionTask& t) {
    ZR_FtpSession& s = t.s;
    const int bannerLength = static_cast<int>(std::strlen(t.server.banner()));
    if (s.implicitTls) {
        s.recvLength = 0;
        s.stage = kStageImplicitTls;
        s.connectTime = s.lastCommandTime = platform::unixTime();
        s.connectTick = platform::tickCount64();
        s.controlTls = true;
        if (!t.server.acceptControlTls(t.index, t.family)) return false;
        s.stage = kStageWelcomeTls;
        if (!t.server.sendReply(t.index, t.family, t.server.banner(), bannerLength, kReplyTimeout,
                                true))
            return false;
        s.implicitTlsDone = true;
        s.dataTls = true;
        s.connectTime = platform::unixTime();
        s.connectTick = platform::tickCount64();
        s.recvLength = 0;
    } else {
        s.controlTls = false;
        s.stage = kStageWelcomePlain;
        s.dataTls = false;
        if (!t.server.sendReply(t.index, t.family, t.server.banner(), bannerLength, kReplyTimeout,
                                true))
            return false;
        s.recvLength = 0;
        s.connectTime = platform::unixTime();
        s.connectTick = platform::tickCount64();
    }
    s.lastCommandTime = s.connectTime.get();
    s.stage = kStageReady;
    return true;
}

char* heldLineEnd(ZR_FtpSession& s) {
    return static_cast<char*>(
        std::memchr(s.recvBuffer, '\n', static_cast<std::size_t>(s.recvLength)));
}

// The LF of the next command line, reading more when none is held; null when the session
// ends (a time-out, a failed read or the login time running out).
char* nextLineEnd(SessionTask& t) {
    ZR_FtpSession& s = t.s;
    s.waitPoint = 0;
    // Any held LF ends a line, however short: a bare LF must end the session at once rather
    // than wait for more bytes.
    char* lf = heldLineEnd(s);
    if (lf == nullptr) {
        s.stage = kStageWaitLine;
        // Before login the line reader also stops at the login time-out, so that silent
        // connections cannot hold table places until Noop_timeout.
        int64_t limit = t.cfg.Noop_timeout;
        bool loginLimited = false;
        if (!s.loggedIn) {
            int64_t left = t.cfg.Login_timeout - secondsSince(s.connectTick);
            if (left < 1) left = 0;
            if (left < limit) {
                limit = left;
                loginLimited = true;
            }
        }
        if (limit <= 0 || !t.server.recvCommandLine(t.index, t.family, limit)) {
            if (limit <= 0 || (loginLimited && s.statusCode == kStatusLineTimeout)) {
                t.server.writeLoginFail(t.index, t.family, " <Login fail> timeout");
                t.quit("<exit 2> login timeout");
            } else {
                t.quit("<exit 0> receive command failed or timeout");
            }
            return nullptr;
        }
        lf = heldLineEnd(s);
    }
    s.stage = kStageLineReceived;
    if (lf == nullptr) {
        t.quit("<exit 1> receive command failed");
        return nullptr;
    }
    s.lastCommandTime = platform::unixTime();
    if (!s.loggedIn && secondsSince(s.connectTick) >= t.cfg.Login_timeout) {
        t.server.writeLoginFail(t.index, t.family, " <Login fail> timeout");
        t.quit("<exit 2> login timeout");
        return nullptr;
    }
    return lf;
}

// Splits the line ending at lf into its upper-cased verb and its parameter and logs it;
// false (the session ends) when the line is too short or too long.
bool parseLine(SessionTask& t, char* lf, int pending, char*& verb, char*& param) {
    ZR_FtpSession& s = t.s;
    s.stage = kStageLengthCheck;
    const int lineLength = static_cast<int>(lf - s.recvBuffer) + 1;
    if (lineLength < 2 || lineLength > static_cast<int>(kMaxCommandLine) + 1)
        return t.quit("<exit 3> bad command length or attack");
    s.stage = kStageParsing;
    *lf = '\0';
    char* line = s.recvBuffer;
    while (*line != '\0' && isWhite(*line)) ++line;
    char* end = lf;
    while (end > line && isWhite(end[-1])) --end;
    *end = '\0';
    if (end - line < 2) return t.quit("<exit 4> bad command length");
    verb = line;
    param = line;
    while (*param != '\0' && !isWhite(*param)) ++param;
    if (*param != '\0') {
        *param++ = '\0';
        while (*param != '\0' && isWhite(*param)) ++param;
    }
    for (int i = 0; i < 4 && verb[i] != '\0'; ++i)
        verb[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(verb[i])));
    if (t.cfg.Log_level > 1) {
        char shown[kMaxCommandLine * 4 + 8];
        if (isPasswordVerb(verb)) {
            escapeForLog(verb, shown, sizeof shown);
            std::strcat(shown, " *");
        } else {
            int k = escapeForLog(verb, shown, sizeof shown);
            if (*param != '\0') {
                shown[k++] = ' ';
                escapeForLog(param, shown + k, sizeof shown - static_cast<std::size_t>(k));
            }
        }
        sessionLogf(s, "<recv :%d> %s", pending, shown);
    }
    return true;
}

// Moves the bytes that followed the line to the front of the receive buffer.
void keepPending(ZR_FtpSession& s, int lineLength, int pending) {
    // A handler that emptied the buffer (AUTH) has discarded the pending bytes.
    if (pending > 0 && s.recvLength > 0) {
        std::memmove(s.recvBuffer, s.recvBuffer + lineLength, static_cast<std::size_t>(pending));
        s.recvLength = pending;
        s.recvBuffer[pending] = '\0';
    } else {
        s.recvBuffer[0] = '\0';
        s.recvLength = 0;
    }
}

// The session's thread confined for the account it logged in to; false (the session ends)
// when it cannot be.
bool confineForAccount(SessionTask& t) {
    ZR_FtpSession& s = t.s;
    const ZR_SessionConfine r = confineSessionThread(s.confinementKey, s.confinement.get());
    if (r == ZR_SessionConfine::kConfined) ZR_NorvoThreadPool::keepWorkerFor(s.confinementKey);
    if (r == ZR_SessionConfine::kConfined || r == ZR_SessionConfine::kUnconfined) return true;
    return t.quit("<exit 5> session not confined to its account");
}

// After a log-in whose reply went out: the session moves to a worker kept for its account;
// true when it did (this thread then leaves it alone). Where no worker takes it, this thread
// confines itself for the account and goes on.
bool moveAfterLogin(SessionTask& t) {
    ZR_FtpSession& s = t.s;
    const uint64_t key = s.loginMoveKey;
    s.loginMoveKey = 0;
    s.movedAfterLogin = true;
    if (t.server.threadPool.postTask(t.index, kTaskFtp, t.v4() ? 0 : 1, 0, &t.server, key))
        return true;
    s.movedAfterLogin = false;
    confineForAccount(t);
    return false;
}

// One command line after another until the session ends (false) or moves to another worker
// after its log-in (true).
bool commandLoop(SessionTask& t) {
    ZR_FtpSession& s = t.s;
    while (!s.stopRequested) {
        char* lf = nextLineEnd(t);
        if (lf == nullptr) return false;
        const int lineLength = static_cast<int>(lf - s.recvBuffer) + 1;
        const int pending = s.recvLength - lineLength;
        char* verb = nullptr;
        char* param = nullptr;
        if (!parseLine(t, lf, pending, verb, param)) return false;
        const int command = commandIndex(verb, t.cfg.No_cmdextend != 0);
        s.lastCommand = command;
        s.statusCode = 0;
        s.statusCode2 = 0;
        s.stage = kStageDispatching;
        bool ok = t.server.dispatchCommand(t.index, t.family, command, param, pending);
        s.stage = kStageCommandDone;
        if (!ok) s.stopRequested = true;
        if (s.stopRequested) return false;
        s.lastCommandTime = platform::unixTime();
        keepPending(s, lineLength, pending);
        if (s.loginMoveKey != 0 && moveAfterLogin(t)) return true;
    }
    return false;
}

// The end, reached from every exit of the session.
void endSession(SessionTask& t) {
    ZR_FtpSession& s = t.s;
    s.stage = kStageClosing;
    t.server.econn.removesessionforclose(t.index,
                                         t.v4());  // no late connection reaches the next session
    s.closeConnections();
    // A session that connects and leaves without a login counts as a failed attempt, once:
    // one whose passwords failed was counted for each of them already.
    if (t.cfg.Loginfail_blackip && !s.loggedIn && s.loginFailures == 0)
        t.server.firewall.recordFailure(s.peerAddress, s.isIpv4);
    {
        std::lock_guard<ZR_Lock> g(t.server.serverLock);
        if (s.uploadBytes > 0) t.server.ftpBytesSent += s.uploadBytes;
        if (s.downloadBytes > 0) t.server.ftpBytesReceived += s.downloadBytes;
    }
    if (t.cfg.Log_level > 0) {
        sessionLogf(s, "<exit now>");
        if (s.sessionLog.started && s.sessionLog.used > 0) {
            s.sessionLog.flushToOwner();
            s.sessionLog.lastFlush = platform::unixTime();
        }
        s.sessionLog.used = 0;
    }
    s.stage = kStageClosed;
    s.closeAll();
}

}  // namespace

int ftpSessionTask(int index, int family, ZR_QornSvr* server) {
    if (server == nullptr) return -1;
    if (index < 0 || index >= server->settings.Max_users) {
        ++server->badIndexCount;
        return -2;
    }
    ZR_FtpSession* sp = server->session(index, family);
    if (sp == nullptr) {
        ++server->badIndexCount;
        return -2;
    }
    SessionTask t{*server, *sp, index, family, server->settings};
    if (sp->movedAfterLogin) {
        // A session that logged in on another worker goes on here, confined for its account.
        sp->movedAfterLogin = false;
        if (confineForAccount(t) && commandLoop(t)) return 0;
        endSession(t);
        return 0;
    }
    beginSession(t);
    if (admitPeer(t) && sendWelcome(t) && commandLoop(t)) return 0;
    endSession(t);
    return 0;
}

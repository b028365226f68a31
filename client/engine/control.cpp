// A slot's control connection: configuration, slot reset, the generator, TCP connect, TLS
// handshake, reading replies, sending commands, the listing and the folder commands.
#include <openssl/ssl.h>

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>

#include "client/engine/localhelp.h"
#include "client/engine/qornclient.h"
#include "client/engine/slotstate.h"
#include "client/engine/tlsio.h"
#include "client/engine/tlstrust.h"
#include "foundations/sockethelp.h"
#include "platform/clock.h"
#include "platform/format.h"

namespace {

using namespace engine_result;
using slotstate::setError;
using slotstate::slotUsable;
using slotstate::stopping;

// Rounds down to whole seconds, so a test for more than 45 first holds after 46000 ms.
int64_t elapsedSeconds(uint64_t startMs) {
    return static_cast<int64_t>((platform::tickCount64() - startMs) / 1000);
}

// Characters that RNAM names may not hold.
constexpr char kRenameForbidden[] = "\"*/:<>?\\|";
// A name of this length or more is reported as a bad name; one from 980 to 1499 bytes is reported
// as too long.
constexpr size_t kRenameNameLimit = 1500;
// Keeps the joined command inside the 2000 bytes RenameRemote formats into: two names of 979 bytes
// plus "RNAM ", the bar and the line end make 1966.
constexpr size_t kRenameJoinLimit = 980;

// The text between the first two double quotes of a reply text; false when there is none
// or it is empty.
bool quotedText(const char* text, std::string& out) {
    // For the text "/docs" is current, with the quotes around the path, out becomes /docs. An
    // empty pair of quotes gives false, and out is left alone on each failure.
    const char* a = std::strchr(text, '"');
    if (a == nullptr) return false;
    const char* b = std::strchr(a + 1, '"');
    if (b == nullptr || b == a + 1) return false;
    out.assign(a + 1, b);
    return true;
}

}  // namespace

// Returns 1 when the address is resolved and a TLS context exists; otherwise the code of the first
// check that failed. Connect relies on the address and the ipv4 flag stored here, so this has to
// run before it.
int ZR_QornClient::InitConfig() {
    if (serverAddress[0] == '\0') return kConfigNoAddress;
    if (userName[0] == '\0') return kConfigNoUser;
    if (password[0] == '\0') return kConfigNoPassword;
    if (serverPort == 0) return kConfigNoPort;
    if (!session_) return kConfigUnresolved;
    uint32_t v4 = 0;
    uint8_t v6[16];
    const int r = resolveHost(serverAddress, &v4, v6, serverPort);
    // A host with both kinds of address is used over IPv4.
    if (r == kResolveBoth || r == kResolveIpv4Only) {
        session_->ipv4 = 1;
        // The IPv4 address takes the first four bytes of the 16-byte field, where Connect copies
        // it from. Clearing the field first removes the rest of an earlier IPv6 address.
        std::memset(session_->serverAddress, 0, sizeof session_->serverAddress);
        std::memcpy(session_->serverAddress, &v4, sizeof v4);
    } else if (r == kResolveIpv6Only) {
        session_->ipv4 = 0;
        std::memcpy(session_->serverAddress, v6, 16);
    } else {
        return kConfigUnresolved;
    }
    // A context that exists is kept, so a later change of tlsNoRenegotiation does not reach it
    // through this call.
    if (session_->tlsContext == nullptr)
        session_->tlsContext = tls_trust::makeClientContext(tlsNoRenegotiation != 0);
    return session_->tlsContext == nullptr ? kConfigNoTlsContext : 1;
}

// Gives the slot an empty data buffer of the standard capacity. One that listMakeRoom has grown
// differs in capacity and is replaced, so a large listing does not hold its memory for good.
bool ZR_QornClient::ensureDataBuffer(ZR_QornClient_Slot* s) {
    if (s->dataBuffer && s->dataCapacity == kDataBufferCapacity) {
        s->dataBuffer[0] = '\0';
        return true;
    }
    s->dataBuffer.reset(new (std::nothrow) char[kDataBufferCapacity + kDataBufferSpare]);
    if (!s->dataBuffer) {
        // reset() has already freed the former buffer, so the capacity must not claim room that is
        // gone.
        s->dataCapacity = 0;
        return false;
    }
    s->dataCapacity = kDataBufferCapacity;
    s->dataBuffer[0] = '\0';
    return true;
}

// Brings a slot back to its state before a login, with its connections freed first. With full set,
// the fields of the common task are cleared too; without it, its operation, arguments and results
// survive the reset. False means no slot or no memory for the data buffer, and in the latter case
// the steps after the allocation have not run.
bool ZR_QornClient::InitSessionData(ZR_QornClient_Slot* s, bool full) {
    if (s == nullptr) return false;
    freeSlotConnections(s);
    s->qosFlow = 0;
    s->dataAbort = s->loggedIn = s->woken = s->abort = s->sessionUsable = s->broken = s->started =
        0;
    s->streamTls = s->jointCheck = s->saltedLogin = 0;
    s->commandProtect = 0;
    s->serverVersion = 0;
    s->loginStep = 0;
    s->receiveCount = s->dataCount = 0;
    s->protectLevel = 0;
    s->protectCounter = 0;
    s->econnPort = s->streamPort = 0;
    s->responseValue = 0;
    s->receivedBytes = s->sentBytes = 0;
    s->serverNonce = 0;
    s->challenge = 0;
    s->econnSession = 0;
    s->econnValue = s->jointValue = 0;
    s->loginNonce[0] = s->loginNonce[1] = 0;
    s->commandBuffer[0] = s->replyBuffer[0] = s->receiveBuffer[0] = '\0';
    s->errorText[0] = s->econnTokenLine[0] = s->saltedHash[0] = s->protectKey[0] = '\0';
    s->controlCertificateSet = 0;
    s->sslWantsWrite = 0;
    if (!ensureDataBuffer(s)) return false;
    s->lastReplyTime = s->lastCommandTime = platform::unixTime();
    {
        // The state is shared under slotStateLock, so change it only while holding the lock.
        ZR_LockHold g(slotStateLock);
        s->state = kSlotStopped;
    }
    // Two separate draws: each call advances random_, so the second does not simply repeat the
    // first.
    s->connectionId = MakeRandom64();
    s->jointKey = MakeRandom64();
    if (full) {
        s->commonResult = s->commonReplyCode = 0;
        s->currentTaskId = 0;
        s->commonTaskId = 0;
        s->commonTimeout = 0;
        s->commonOp = kOpIdle;
        s->commonDone = 0;
        s->firstArgument[0] = s->secondArgument[0] = '\0';
        s->replyText[0] = s->secondReplyText[0] = '\0';
        s->commonTag = 0;
        s->protectStep = 0;
    }
    return true;
}

// Mixes the previous result with the tick count and stores the new value as the next starting
// point. The lock covers the whole update, so two threads cannot both start from the same random_.
// The additions and multiplications are unsigned and wrap around by design.
uint64_t ZR_QornClient::MakeRandom64() {
    uint32_t tick = platform::tickCount();
    if (tick == 0) tick = 21;
    ZR_LockHold g(randomLock_);
    uint64_t v = random_ + 0x9E3779B97F4A7C15ull + (static_cast<uint64_t>(tick) << 32 | tick);
    v = std::rotl(__builtin_bswap64(v ^ (v >> 29)), 17) * 0xBF58476D1CE4E5B9ull;
    v ^= v >> 31;
    uint32_t lo = static_cast<uint32_t>(v);
    uint32_t hi = static_cast<uint32_t>(v >> 32);
    // Lifts small halves, so the low one is at least 1000, the high one at least 100 and the
    // result never 0. With a tick of 21, a low half of 5 becomes 5 + 1000 + 21 = 1026.
    if (lo < 1000) lo += 1000 + (tick % 1000);
    if (hi < 100) hi += 100 + (tick % 180);
    random_ = (static_cast<uint64_t>(hi) << 32) | lo;
    return random_;
}

// Opens the TCP connection and returns 1 once it can be written to. On failure the socket is not
// closed here but stays in controlSocket, owned by the slot. Needs the address that InitConfig
// resolved.
int ZR_QornClient::Connect(ZR_QornClient_Slot* s) {
    if (s == nullptr) return kConnectNoSlot;
    if (stopping(s)) return kStopped;
    // Drops what an earlier connection received, or ReadFullLine would take an old reply for the
    // new server's.
    s->receiveCount = 0;
    s->loginStep = 0;
    s->errorText[0] = '\0';
    const auto family =
        session_->ipv4 ? platform::AddressFamily::kIpv4 : platform::AddressFamily::kIpv6;
    const platform::Socket sock = platform::createTcpSocket(family);
    if (sock == platform::kInvalidSocket) {
        setError(s, "Failed to create socket");
        return kConnectNoSocket;
    }
    s->controlSocket = sock;
    // Must come before the connect: a blocking one would not return to the loop below, which
    // watches for the time limit and a stop.
    platform::setNonBlocking(sock, true);
    platform::setOobInline(sock, true);
    platform::setSendBufferSize(sock, 16384);
    platform::setReceiveBufferSize(sock, 16384);
    uint32_t v4;
    // Meaningful for IPv4 alone; with IPv6 these are just the first bytes of the longer address,
    // and v4 is not used.
    std::memcpy(&v4, session_->serverAddress, sizeof v4);
    const bool started = session_->ipv4
                             ? connectIpv4Start(sock, v4, serverPort)
                             : connectIpv6Start(sock, session_->serverAddress, serverPort);
    if (!started) {
        log(s, "Connect: failed");
        setError(s, "Connect failed");
        return kConnectNotStarted;
    }
    const int32_t limit = effectiveConnectTimeout();
    for (int32_t steps = 0;;) {
        const int c = platform::connectCheck(sock, kWaitStepMs);
        if (c == platform::kConnectDone) break;
        if (c == platform::kConnectFailed) {
            setError(s, "Connect failed 2");
            return kConnectRefused;
        }
        // The limit counts checks of up to kWaitStepMs each: with a limit of 45, the 46th check
        // that is still pending gives up.
        if (++steps > limit) {
            log(s, "Connect: timeout");
            setError(s, "Connect timeout");
            return kConnectTimeout;
        }
        if (stopping(s)) {
            setError(s, "Connect failed by kill");
            return kConnectKilled;
        }
    }
    int ready = 0;
    // An established connection is writable at once, so no waiting time is given. A false result
    // is a socket error; ready staying 0 means the socket does not take data.
    if (!waitWritable(sock, &ready, 0)) {
        log(s, "Connect: socket error 1");
        setError(s, "Connect failed , socket error 1");
        return kConnectSocketError;
    }
    if (!ready) {
        log(s, "Connect failed , socket error 2");
        setError(s, "Connect failed , socket error 2");
        return kConnectNotReady;
    }
    return 1;
}

bool ZR_QornClient::tlsContextReady() {
    return session_ && session_->tlsContext != nullptr;
}

// Runs the TLS handshake over the connected control socket and then judges the certificate. 0
// means TLS is turned off and nothing was done, 1 that the connection may be used; other results
// are failures.
int ZR_QornClient::SSL_Connect(ZR_QornClient_Slot* s) {
    if (!tlsOption) return 0;
    s->receiveCount = 0;
    if (stopping(s)) return kStopped;
    if (!tlsContextReady()) {
        setError(s, "Failed to create ctx ptr");
        return kTlsNoContext;
    }
    // SSL_new overwrites the pointer below, so an object from an earlier attempt has to be
    // released first.
    engine_tls::release(s->controlTls);
    s->controlTls = SSL_new(session_->tlsContext);
    if (s->controlTls == nullptr) {
        setError(s, "Failed to create ssl ptr");
        return kTlsUnusable;
    }
    SSL_set_fd(s->controlTls, s->controlSocket);
    SSL_set_connect_state(s->controlTls);
    // Has to precede the first SSL_do_handshake, which sends the client's opening message with the
    // settings made so far.
    tls_trust::prepareClient(s->controlTls, serverAddress);
    const uint64_t start = platform::tickCount64();
    const int32_t limit = effectiveConnectTimeout();
    for (;;) {
        if (stopping(s)) {
            setError(s, "SSL connect failed by kill");
            return kTlsKilled;
        }
        const int r = SSL_do_handshake(s->controlTls);
        if (r == 1) break;
        // Tested after the handshake call, so a handshake that finishes late still succeeds.
        if (elapsedSeconds(start) > limit) {
            log(s, "SSL_Connect: timeout");
            setError(s, "SSL connect timeout");
            return kTlsTimeout;
        }
        // SSL_get_error looks at the thread's OpenSSL error queue, so no other OpenSSL call may
        // come between the handshake call and this line.
        const int e = SSL_get_error(s->controlTls, r);
        int ready = 0;
        // The handshake may need either direction, whichever side it is on. A wait that ends
        // without readiness is no failure: the loop goes round, so a stop and the time limit are
        // seen at each step.
        if (e == SSL_ERROR_WANT_WRITE) {
            if (!waitWritable(s->controlSocket, &ready, kWaitStepMs)) {
                log(s, "SSL connect failed, break");
                setError(s, "SSL connect failed , socket breaked");
                return kTlsSocketBroken;
            }
        } else if (e == SSL_ERROR_WANT_READ) {
            if (!waitReadable(s->controlSocket, &ready, kWaitStepMs)) {
                log(s, "SSL connect failed , break 2");
                setError(s, "SSL connect failed , socket breaked 2");
                return kTlsSocketBroken;
            }
        } else if (e != SSL_ERROR_NONE) {
            log(s, "SSL connect failed 2");
            setError(s, "SSL connect failed 2");
            return kTlsHandshakeFailed;
        } else {
            // No error and no direction to wait for: the short sleep keeps the loop from spinning.
            platform::sleepMs(2);
        }
    }
    std::string message, pinned;
    // A finished handshake alone does not settle whether this is the expected server, so the
    // certificate is judged before the connection is reported as usable.
    const int trust =
        tls_trust::checkServerCertificate(s->controlTls, serverAddress, serverPort, dataFolder,
                                          s->controlCertificate, message, &pinned);
    if (trust == tls_trust::kTrustChanged) {
        // Both fingerprints, the pinned one and the one just presented, are kept in the slot, so
        // the two can be compared after this call has failed. snprintf cuts a longer text and
        // still terminates it.
        s->certificateChanged = 1;
        std::snprintf(s->pinnedFingerprint, sizeof s->pinnedFingerprint, "%s", pinned.c_str());
        std::snprintf(s->shownFingerprint, sizeof s->shownFingerprint, "%s",
                      tls_trust::fingerprintText(s->controlCertificate).c_str());
    }
    if (trust < 0) {
        // Always logged: the user must learn which pin file refused the certificate.
        logAlways(s, ("Error: " + message + "\r\n").c_str());
        setError(s, trust == tls_trust::kTrustChanged ? "Server certificate changed"
                                                      : "Server certificate not trusted");
        return kTlsCertificateRefused;
    }
    if (trust == tls_trust::kTrustPinnedNew)
        log(s, "Info: server certificate pinned on first use\r\n");
    // Reached only when trust is not negative, so a refused certificate never raises the flag
    // here.
    s->controlCertificateSet = 1;
    return 1;
}

// Collects input until a final reply line is there: three digits, a space and CR LF at the end.
// Returns the bytes from the buffer's start to the end of that line, skipped lines included:
// "250-a" and "250 ok", each with its line end, give 7 + 8 = 15 and code 250. With consume false
// the reply stays in the buffer and the caller must remove it. 0 means a stop came while waiting.
int ZR_QornClient::ReadFullLine(ZR_QornClient_Slot* s, int timeoutSeconds, int* replyCode,
                                bool consume) {
    if (replyCode) *replyCode = 0;
    if (stopping(s)) return kStopped;
    if (s->broken) return kReplyBroken;
    // A timeout of 5 seconds or less selects the configured one.
    const int timeout = timeoutSeconds <= 5 ? effectiveCommandTimeout() : timeoutSeconds;
    const uint64_t start = platform::tickCount64();
    // Starts true so that bytes left over from the previous read are searched before the socket is
    // waited on; a reply may already be complete.
    bool fresh = true;
    const bool tls = s->controlTls != nullptr && tlsContextReady();
    while (!stopping(s)) {
        if (fresh && s->receiveCount > 4) {
            const char* buf = s->receiveBuffer;
            const int count = s->receiveCount;
            for (int pos = 0; pos < count;) {
                const char* lf =
                    static_cast<const char*>(std::memchr(buf + pos, '\n', count - pos));
                // The last line is still partial: more has to arrive, and the next pass searches
                // again from the start of the buffer.
                if (lf == nullptr) break;
                const int end = static_cast<int>(lf - buf) + 1;
                const int lineLength = end - pos;
                if (lineLength >= 2 && buf[end - 2] == '\r') {
                    const char* l = buf + pos;
                    // The length is tested first so that l[3] lies inside the line. A hyphen there
                    // marks a line with more to follow, so such lines are passed over.
                    if (lineLength - 2 > 3 && l[3] == ' ' && l[0] >= '0' && l[0] <= '9' &&
                        l[1] >= '0' && l[1] <= '9' && l[2] >= '0' && l[2] <= '9') {
                        if (end < 6 || end > 8191) break;
                        if (replyCode)
                            *replyCode = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
                        const size_t kept =
                            std::min(static_cast<size_t>(lineLength - 2), sizeof s->lastReply - 1);
                        std::memcpy(s->lastReply, l, kept);
                        s->lastReply[kept] = '\0';
                        if (consume) {
                            // Takes out the skipped lines along with the final one and moves what
                            // follows to the front, where it may be the beginning of the next
                            // reply.
                            std::memmove(s->receiveBuffer, buf + end,
                                         static_cast<size_t>(count - end));
                            s->receiveCount = count - end;
                            s->receiveBuffer[s->receiveCount] = '\0';
                        }
                        s->lastReplyTime = platform::unixTime();
                        return end;
                    }
                }
                pos = end;
            }
        }
        // Applies only after a pass that brought no bytes, so data just received is searched
        // before the time-out counts.
        if (!fresh && elapsedSeconds(start) > timeout) return kReplyTimeout;
        if (s->receiveCount > 8191) return kReplyTooLong;
        fresh = false;
        char* into = s->receiveBuffer + s->receiveCount;
        const size_t room = kReceiveBufferSize - static_cast<size_t>(s->receiveCount);
        int got = 0;
        if (tls) {
            int ready = 0;
            // Bytes OpenSSL has already decrypted no longer show on the socket. Waiting for it
            // while some are pending could stall although the reply is here.
            if (SSL_pending(s->controlTls) == 0) {
                // A TLS read can need to send first; the flag from the last attempt then turns the
                // wait to writability.
                const bool ok = s->sslWantsWrite
                                    ? waitWritable(s->controlSocket, &ready, kWaitStepMs)
                                    : waitReadable(s->controlSocket, &ready, kWaitStepMs);
                if (!ok) return kReplyWaitFailed;
            }
            const int n = engine_tls::readSome(s->controlTls, into, room);
            s->sslWantsWrite = 0;
            if (n > 0)
                got = n;
            else if (n == engine_tls::kTlsWantWrite)
                s->sslWantsWrite = 1;
            else if (n == engine_tls::kTlsClosed || n == engine_tls::kTlsBroken)
                return kReplyWaitFailed;
        } else {
            int ready = 0;
            if (!waitReadable(s->controlSocket, &ready, kWaitStepMs)) return kReplyWaitFailed;
            if (ready) {
                const int n = RecvData(s->controlSocket, into, room);
                if (n < 0) return kReplyReceiveFailed;
                got = n;
            }
        }
        if (got > 0) {
            s->receiveCount += got;
            if (s->receiveCount > static_cast<int>(kReceiveBufferSize)) return kReplyOverflow;
            // With the room used up this index equals kReceiveBufferSize, so the array must be at
            // least one byte longer than that.
            s->receiveBuffer[s->receiveCount] = '\0';
            fresh = true;
        }
    }
    return 0;
}

// Sends one complete command line and takes its reply off the connection. Returns the reply's
// length, or 0 when reply is null or too small; replyCode is valid even then. A failed send or a
// missing reply marks the session broken, because later replies could no longer be matched to
// their commands.
int ZR_QornClient::SendCommand(ZR_QornClient_Slot* s, const char* command, size_t length,
                               char* reply, size_t replySize, int timeoutSeconds, int* replyCode) {
    if (replyCode) *replyCode = 0;
    // Two bytes are no more than the line end, so there would be no command in it.
    if (length <= 2) {
        setError(s, "Bad command length");
        return kCommandBadLength;
    }
    if (s->broken) {
        setError(s, "Session breaked");
        return kCommandSessionBroken;
    }
    if (stopping(s)) {
        setError(s, "Session killed");
        return kStopped;
    }
    size_t sent = 0;
    if (s->controlTls != nullptr && tlsContextReady()) {
        // The stop test is passed in, so a stopped slot does not stay in this call until all is
        // written.
        sent = engine_tls::writeRepeating(s->controlTls, s->controlSocket, command, length,
                                          kWaitStepMs, [s] { return stopping(s); });
    } else {
        while (sent < length && !stopping(s)) {
            const int n = SendData(s->controlSocket, command + sent, length - sent);
            if (n < 0) break;
            // Nothing was accepted for now: wait for room, then try the same bytes again, with the
            // stop test between the tries.
            if (n == 0) {
                int ready = 0;
                if (!waitWritable(s->controlSocket, &ready, kWaitStepMs)) break;
                continue;
            }
            sent += static_cast<size_t>(n);
        }
    }
    if (sent < length) {
        setError(s, "Send data failed");
        // Part of the line may be out already, and a further command would be appended to that
        // fragment.
        s->broken = 1;
        return kCommandSendFailed;
    }
    s->lastCommandTime = platform::unixTime();
    int code = 0;
    // consume is false because all lines of the reply are copied out of receiveBuffer below;
    // consuming would remove them first.
    const int n = ReadFullLine(s, timeoutSeconds, &code, false);
    if (replyCode) *replyCode = code;
    // A real reply has at least 6 bytes, so this covers the error results and the 0 of a stop. If
    // the reply came late, the next command would read it as its own.
    if (n <= 4) {
        setError(s, "Read server response failed");
        s->broken = 1;
        return kCommandNoReply;
    }
    const size_t rest = static_cast<size_t>(s->receiveCount - n);
    // One byte is kept for the terminating zero: a reply array of 2000 takes replies of up to 1999
    // bytes.
    if (reply != nullptr && static_cast<size_t>(n) < replySize) {
        std::memcpy(reply, s->receiveBuffer, static_cast<size_t>(n));
        reply[n] = '\0';
    }
    const bool fits = reply != nullptr && static_cast<size_t>(n) < replySize;
    // Runs even when the reply did not fit, so it cannot be mistaken for the answer to the next
    // command.
    std::memmove(s->receiveBuffer, s->receiveBuffer + n, rest);
    s->receiveCount = static_cast<int>(rest);
    s->receiveBuffer[rest] = '\0';
    s->lastReplyTime = platform::unixTime();
    return fits ? n : 0;
}

void ZR_QornClient::CloseData(ZR_QornClient_Slot* s, bool whole) {
    // Under TLS the close notify is what tells the service that an upload is complete, so a
    // whole one waits for room to send it, and one that is not whole gets none.
    if (tlsContextReady() && s->dataTls != nullptr && whole)
        engine_tls::sendCloseNotify(s->dataTls, s->dataSocket, kCloseNotifyWaitMs);
    engine_tls::release(s->dataTls);
    // The exchange hands the socket to one caller only; a second close at the same time gets
    // kInvalidSocket and does nothing. The TLS object is released first, while its socket is still
    // open.
    const platform::Socket d = s->dataSocket.exchange(platform::kInvalidSocket);
    if (d != platform::kInvalidSocket) {
        s->qosFlow = 0;
        platform::shutdownSocket(d, platform::kShutdownBoth);
        platform::closeSocket(d);
    }
}

// Frees what a previous data connection left and forms the LIST line: 1, or the listing's
// result.
int ZR_QornClient::listPrepare(ZR_QornClient_Slot* s, const char* folder) {
    engine_tls::release(s->dataTls);
    {
        const platform::Socket d = s->dataSocket.exchange(platform::kInvalidSocket);
        if (d != platform::kInvalidSocket) platform::closeSocket(d);
    }
    s->dataCount = 0;
    // Also brings a buffer grown by the previous listing back to the standard size.
    if (!ensureDataBuffer(s)) {
        setError(s, "Out of file buff memory");
        return kNoDataBuffer;
    }
    // Security: a folder with a control character could end the command line early.
    if (hasControlCharacters(folder)) {
        setError(s, "Bad characters in list path");
        return 0;
    }
    const int n =
        folder != nullptr && folder[0] != '\0'
            ? platform::boundedFormat(s->dataCommand, kDataCommandSize, "LIST %s\r\n", folder)
            : platform::boundedFormat(s->dataCommand, kDataCommandSize, "LIST\r\n");
    // The shortest line, LIST with its line end, has 6 bytes, so a result under 5 means that
    // formatting failed.
    if (n < 5 || n > 2000) {
        setError(s, "Bad list path size");
        return 0;
    }
    return 1;
}

// The two log lines can differ: the first shows the listTls option, the second what the opened
// connection reported in *tls, which is what listReceive has to follow.
int ZR_QornClient::listOpenData(ZR_QornClient_Slot* s, bool* tls) {
    char line[200];
    if (session_->debugLog) {
        std::snprintf(line, sizeof line, "Info: start data connect : tls mode:%s [%u]",
                      listTls ? "Yes" : "No", unsigned(s->index));
        logAlways(s, line);
    }
    const int opened = OpenDataConnectAIO(s, true, s->dataCommand, tls, kDataList);
    if (session_->debugLog) {
        std::snprintf(line, sizeof line, "Info: after data connect : tls mode:%s [%u] result=%d",
                      *tls ? "Yes" : "No", unsigned(s->index), opened);
        logAlways(s, line);
    }
    if (opened <= 0) log(s, "List error:OpenDataConnectAIO function failed");
    return opened;
}

// Makes room for the next part of a listing, up to the listing memory limit: 1, or the
// listing's result after closing the data connection.
int ZR_QornClient::listMakeRoom(ZR_QornClient_Slot* s) {
    if (s->dataCapacity - static_cast<uint64_t>(s->dataCount) >= kListMinFree) return 1;
    // Tested before growing, so the buffer can end up as much as one kListGrowStep above the
    // limit.
    if (s->dataCapacity > kListMemoryLimit) {
        log(s, "List error:too many items , memory limits");
        setError(s, "Fatal error, list memory out of range");
        // The data connection is closed in the middle of the listing and the final reply stays
        // unread, so the control connection cannot be used for another command.
        s->broken = 1;
        CloseData(s);
        return kListTooLarge;
    }
    const uint64_t capacity = s->dataCapacity + kListGrowStep;
    // The spare bytes lie outside dataCapacity. They leave room for the zero that listReceive
    // writes when the data fills the capacity exactly.
    std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity + kDataBufferSpare]);
    if (!grown) {
        setError(s, "Memory out");
        s->broken = 1;
        CloseData(s);
        return kListNoMemory;
    }
    std::memcpy(grown.get(), s->dataBuffer.get(), static_cast<size_t>(s->dataCount));
    s->dataBuffer = std::move(grown);
    s->dataCapacity = capacity;
    return 1;
}

// Receives the listing into the data buffer until its data connection ends: 1 with complete
// telling an orderly end, or the listing's result when it was aborted or ran out of memory.
int ZR_QornClient::listReceive(ZR_QornClient_Slot* s, bool tls, bool* refused, bool& complete) {
    // The listing is complete only when its data connection ended in order: a clean close
    // (and, under TLS, close_notify). A reset, a failed wait or the idle time-out leave it
    // incomplete, whatever the final reply says.
    complete = false;
    // Restarted by each part that arrives: the limit is on silence, not on the length of the whole
    // listing.
    uint64_t lastData = platform::tickCount64();
    bool wantWrite = false;
    while (!stopping(s)) {
        if (s->dataAbort) {
            CloseData(s);
            int code = 0;
            setError(s, "Data aborted , session breaked");
            if (refused) *refused = true;
            // Takes the server's closing reply off the control connection, so the next command
            // does not meet it. If it arrives the session stays usable and the listing just counts
            // as refused; if not, the session is broken.
            if (ReadFullLine(s, effectiveCommandTimeout(), &code, true) > 0) return 0;
            s->broken = 1;
            return kDataAbortLost;
        }
        // Done before each receive, so at least kListMinFree bytes are free for it.
        if (const int r = listMakeRoom(s); r != 1) return r;
        char* into = s->dataBuffer.get() + s->dataCount;
        const size_t room =
            static_cast<size_t>(s->dataCapacity - static_cast<uint64_t>(s->dataCount));
        const int got = dataReceive(s, tls, into, room, wantWrite);
        if (got == kDataEnd) {
            complete = true;
            return 1;
        }
        // Still 1 although the data failed: List has to read the final reply first and then
        // reports the listing as incomplete.
        if (got < 0) return 1;
        if (got > 0) {
            s->dataCount += got;
            s->dataBuffer[s->dataCount] = '\0';
            s->receivedBytes += got;
            session_->downloadedBytes += got;
            lastData = platform::tickCount64();
            continue;
        }
        if (elapsedSeconds(lastData) > dataIdleTimeout) return 1;
    }
    return 1;
}

// Fetches a listing into the data buffer and returns its size in bytes. An empty folder gives 0
// with refused false, while a refusal by the server or an incomplete listing gives 0 with refused
// true, so the caller needs both values.
int64_t ZR_QornClient::List(ZR_QornClient_Slot* s, const char* folder, bool* refused) {
    if (refused) *refused = false;
    s->errorText[0] = '\0';
    if (s->loggedIn && stopping(s)) return kStopped;
    if (const int usable = slotUsable(s); usable != kSlotUsable) return usable;
    if (const int r = listPrepare(s, folder); r != 1) return r;
    bool tls = false;
    if (const int opened = listOpenData(s, &tls); opened <= 0) return opened;
    bool complete = false;
    if (const int r = listReceive(s, tls, refused, complete); r != 1) return r;
    const int64_t result = s->dataCount;
    CloseData(s);
    if (stopping(s)) return kStopped;
    int code = 0;
    // Read even when complete is false, since an unread reply would be taken for the next
    // command's.
    if (ReadFullLine(s, effectiveCommandTimeout(), &code, true) <= 0) {
        log(s, "List error:ReadFullLine failed");
        s->broken = 1;
        return kNoFinalReply;
    }
    if (code < 200 || code > 299) {
        if (refused) *refused = true;
        return 0;
    }
    // A reply in the 200 range is not enough: the part received so far would look like a folder
    // with fewer files.
    if (!complete) {
        if (refused) *refused = true;
        setError(s, "Listing incomplete");
        return 0;
    }
    return result;
}

// Returns the server's code whenever it answered, even with a refusal. newFolder is filled just
// for a code of 200 to 299 with a quoted path.
int ZR_QornClient::ChangeDir(ZR_QornClient_Slot* s, const char* folder, std::string& newFolder) {
    if (s == nullptr || s->index >= kClientSlotMax || !s->loggedIn || s->broken) return kNotActive;
    if (!s->sessionUsable) return kNeedLogin;
    if (folder == nullptr || folder[0] == '\0') return 0;
    // A line end inside the name would split the command in two, as in listPrepare.
    if (hasControlCharacters(folder)) {
        setError(s, "Bad characters in folder");
        return 0;
    }
    if (platform::boundedFormat(s->commandBuffer, 2000, "CWD %s\r\n", folder) < 0) return 0;
    char reply[4000];
    int code = 0;
    const int r = SendCommand(s, s->commandBuffer, std::strlen(s->commandBuffer), reply,
                              sizeof reply, effectiveCommandTimeout(), &code);
    // Cleared after the exchange, so the earlier returns leave the caller's text as it was.
    newFolder.clear();
    if (r < 0) return r;
    // Mostly the 0 from SendCommand, for a reply that does not fit into the 4000 bytes. Past this
    // point reply + 4 is inside the text.
    if (r < 4) {
        setError(s, "Unknown error of cwd response from server.");
        return kCwdReplyLost;
    }
    if (code < 200 || code > 299) return code;
    const char* text = reply + 4;
    if (std::strchr(text, '"') == nullptr) {
        setError(s, "Bad cwd response from server 1.");
        return kCwdNoFolder;
    }
    std::string quoted;
    if (!quotedText(text, quoted)) {
        setError(s, "Bad cwd response from server 2.");
        return kCwdNoFolder;
    }
    // A path of 2000 bytes or more leaves newFolder empty while the code still reports success, so
    // the caller has to test for an empty folder.
    if (quoted.size() < 2000) newFolder = quoted;
    return code;
}

// Asks on slot 0 for the current folder: 1 with folder set, 0 when the server refused or sent no
// usable path. folder is unchanged unless 1 is returned.
int ZR_QornClient::PrintWorkDir(std::string& folder) {
    ZR_QornClient_Slot* s = slot(0);
    if (s == nullptr || !s->loggedIn || s->broken || s->abort) return kNotActive;
    char reply[2000];
    int code = 0;
    const int r =
        SendCommand(s, "PWD\r\n", 5, reply, sizeof reply, effectiveCommandTimeout(), &code);
    if (r <= 0) return kFolderNoReply;
    if (code < 200 || code > 299) return 0;
    std::string quoted;
    if (!quotedText(reply + 4, quoted) || quoted.size() >= 2000) return 0;
    folder = quoted;
    return 1;
}

// Renames through slot 0 and returns the server's code as it is, so the caller has to tell success
// from refusal by its range.
int ZR_QornClient::RenameRemote(const char* oldName, const char* newName) {
    ZR_QornClient_Slot* s = slot(0);
    if (s == nullptr || !s->loggedIn || s->broken || s->abort) return kNotActive;
    auto bad = [](const char* n) {
        // The forbidden set contains the bar that separates the two names in the command, so a
        // name cannot shift that border. Slash and backslash are in it too, so these are plain
        // names and not paths.
        return n == nullptr || n[0] == '\0' || std::strlen(n) >= kRenameNameLimit ||
               std::strpbrk(n, kRenameForbidden) != nullptr || hasControlCharacters(n);
    };
    if (bad(oldName)) return kRenameBadOld;
    if (bad(newName)) return kRenameBadNew;
    if (std::strlen(oldName) >= kRenameJoinLimit || std::strlen(newName) >= kRenameJoinLimit)
        return kRenameTooLong;
    const int n =
        platform::boundedFormat(s->commandBuffer, 2000, "RNAM %s|%s\r\n", oldName, newName);
    if (n <= 4) return 0;
    char reply[2000];
    int code = 0;
    const int r = SendCommand(s, s->commandBuffer, static_cast<size_t>(n), reply, sizeof reply,
                              effectiveCommandTimeout(), &code);
    // Includes 0, a reply too long for the array, although code was set in that case.
    if (r <= 0) return kFolderNoReply;
    return code;
}

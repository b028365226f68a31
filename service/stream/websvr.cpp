#include "service/stream/websvr.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundations/mempool.h"
#include "foundations/sockethelp.h"
#include "platform/boundedfolder.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/random.h"
#include "platform/thread.h"
#include "service/core/addresskey.h"
#include "service/core/configuredroots.h"
#include "service/core/listenaddress.h"
#include "service/core/sharedtext.h"
#include "service/core/threadpool.h"
#include "service/core/filesend.h"

namespace {

// Texts of the service: log lines, start errors and the reply heads.
constexpr char kWebStartLine[] = "******Http stream service start******\r\n";
constexpr char kWebStopLine[] = "******Http stream service stopped success******\r\n";
constexpr char kWebWallWarning[] = "Warning: web service  failed to start ip wall";
constexpr char kErrSessionsExist[] = "Error: web service found puser not null: %d";
constexpr char kErrNoTlsV4[] = "Error: web service found ctx is null for https ipv4: %d";
constexpr char kErrNoTlsV6[] = "Error: web service found ctx is null for https ipv6: %d";
constexpr char kErrNoMapTable[] = "Error: web service found filemap is null: %d";
constexpr char kErrNoPool[] = "Error: web service found memory pool is null: %d";
constexpr char kErrNoSessions[] = "Error: web service  failed to prepare user list: %d";
constexpr char kErrListen[] = "Error: web service  failed to create main socket with bind";
constexpr char kErrThread[] = "Error: web service failed to start main thread: %d";

constexpr char kReplyWhole[] = "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %" PRId64
                               "\r\nConnection: close\r\n\r\n";
constexpr char kReplyRange[] =
    "HTTP/1.1 206 OK\r\nContent-Type: %s\r\nContent-Length: %" PRId64
    "\r\nContent-Range: bytes %" PRId64 "-%" PRId64 "/%" PRId64 "\r\nConnection: close\r\n\r\n";
constexpr char kReplyUnsatisfiable[] =
    "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%" PRId64
    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kReply404[] =
    "HTTP/1.1 404 Not found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kReplyThroughput[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
    "5888888888888888\r\n"
    "Connection: close\r\n\r\n";
// A connection the service cannot serve; the Retry-After is kHttpRetryAfterSeconds.
constexpr char kReplyBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n"
    "Connection: close\r\n\r\n";
static_assert(kHttpRetryAfterSeconds == 1, "kReplyBusy names the Retry-After");
constexpr char kOctetStream[] = "application/octet-stream";
constexpr char kThroughputExtension[] = "mem";

constexpr int64_t kHeadSendSeconds = 65;
constexpr int64_t k404SendSeconds = 5;
constexpr int64_t kThroughputBlockSeconds = 64;
constexpr int64_t kTlsHandshakeSeconds = 65;
constexpr uint32_t kWaitStepMs = 2000;  // longest single wait of a stream task
constexpr int kTlsIdleRetries = 20;
constexpr int kHeadIdleRetries = 19;
constexpr uint32_t kAcceptPollMs = 1000;
constexpr int kAcceptYields = 2;  // turns given away before the accept thread sleeps
// The most processors on which the accept thread gives turns away at all.
constexpr int kAcceptYieldCpus = 2;
constexpr uint32_t kStopWaitMs = 30000;
constexpr int kThroughputExtraCount = 2400;  // added per filler block to the session's count

// One block of throughput filler.
struct FillerBlock {
    char bytes[kThroughputBlock];
    FillerBlock() { std::memset(bytes, 0x01, sizeof bytes); }
};

// Session times are dates (shown by the status commands) and ages (time-outs, the life of an
// arming): a step of the system clock must neither end nor stretch them.
int64_t defaultClock() {
    return platform::steadyUnixTime();
}

constexpr int kHeadTooLong = -100;   // readHead: no blank line within kHttpHeadMax bytes
constexpr int kNoRequest = -101;     // readHead: not a byte within kHttpFirstByteMs
constexpr int kThroughputBusy = -4;  // findFile: the client runs a throughput test already

// Security: the stream firewall counts what attacks look like, a head that is not HTTP and a
// map path with made-up keys, never what players and browsers do: HEAD, several ranges in one
// Range line, or a path that is not a map's (a favicon, a probe of the site).
bool headIsMalformed(const ZR_HttpSession& s) {
    switch (s.requestCode.load()) {
    case kReqNotGet: return !equalsIgnoreCase(s.head, "head ", 5);
    case kReqNoSecondSlash:
    case kReqNothingAfterSlash:
    case kReqDir64NotHex:
    case kReqNoVn:
    case kReqExtensionLong:
    case kReqRangeComma:
    case kReqRangeNoDash:
    case kReqRangeNegative:
    case kReqRangeEndBelowStart:
    case kReqRangeOverflow: return false;
    default: return true;
    }
}

// A map look-up that failed on the keys themselves: a guessed, stale or expired address.
bool isKeyGuess(int found) {
    return found == kFindOutOfRange || found == kFindUnused || found == kFindKeys ||
           found == kFindKeysLocked || found == kFindExpired;
}

// A session that has not read its request head yet (its TLS handshake included).
bool beforeHead(const ZR_HttpSession& r) {
    return r.headPhase.load() == kHeadAwaited;
}

// The longest TLS record with its 5-byte header: a ClientHello of any size fits a peek.
constexpr std::size_t kTlsRecordMax = 5 + 16384 + 256;

// Whether a session before its head holds it back, by what its client sent. A head that waits
// whole in the socket (on TLS: a whole record, the hello as a rule) is queued work for a pool
// worker; a part of one, in the socket or read by the task already, is held back. A connection
// that has sent nothing counts once it is kHttpHeadGraceMs old: a client that sends at once may
// be accepted just before its first bytes come.
bool holdsHeadBack(const ZR_HttpSession& r, uint64_t tick) {
    int64_t n = 0;
    bool whole = false;
    r.borrowSocket([&](int fd) {
        unsigned char peek[kTlsRecordMax + 1];
        n = platform::recvSome(fd, peek, r.tls ? kTlsRecordMax : kHttpHeadBuffer, true);
        if (n <= 0) return;
        if (r.tls) {
            whole = n >= 5 && n >= 5 + (peek[3] << 8 | peek[4]);
        } else {
            peek[n] = '\0';
            whole = std::strstr(reinterpret_cast<char*>(peek), "\r\n\r\n") != nullptr;
        }
    });
    if (whole) return false;
    if (n > 0 || r.headLength.load() > 0) return true;
    return tick - r.acceptTick.load() >= kHttpHeadGraceMs;
}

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
    const int64_t taken = w.moved - waiting;
    w.below = taken * 1000 < kHttpFloorBytesPerSecond * static_cast<int64_t>(ran);
    return w.below;
}

void peerBytes(const platform::SocketAddress& a, uint8_t out[16]) {
    std::memset(out, 0, 16);
    if (a.family == platform::AddressFamily::kIpv4)
        std::memcpy(out, &a.ipv4, 4);
    else if (a.family == platform::AddressFamily::kIpv6)
        std::memcpy(out, a.ipv6, 16);
}

// A decimal number of at most 18 digits; -1 without digits, -2 when it is too long.
int64_t parseDecimal(const char*& p) {
    int64_t v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > 18) return -2;
        v = v * 10 + (*p - '0');
        ++p;
    }
    return digits ? v : -1;
}

}  // namespace

bool replyRange(int64_t rangeFirst, int64_t rangeLast, int64_t size, int64_t& first,
                int64_t& length) {
    if (rangeFirst < 0 && rangeLast >= 0) {
        // "bytes=-N": the last N bytes.
        first = rangeLast >= size ? 0 : size - rangeLast;
        length = size - first;
    } else {
        first = rangeFirst < 0 ? 0 : rangeFirst;
        const int64_t last = rangeLast < 0 || rangeLast >= size ? size - 1 : rangeLast;
        length = last - first + 1;
    }
    return first < size && length > 0;
}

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

// ---- session record -------------------------------------------------------------------------

ZR_HttpSession::ZR_HttpSession() {
    serial = platform::tickCount() % 10000;
}

ZR_HttpSession::~ZR_HttpSession() {
    close();
}

void ZR_HttpSession::resetForConnect() {
    uint32_t next = serial + 17;
    serial = next ? next : 18;
    stop = 0;
    throughput = 0;
    range = 0;
    tlsWant = 0;
    requestCode = sendCode = state = 0;
    headLength = 0;
    connectTime = lastSendTime = 0;
    fileSize = rangeStart = rangeLength = bytesSent = 0;
    lastWriteTick = 0;
    acceptTick = 0;
    headPhase = kHeadAwaited;
    rangeFirst = rangeLast = -1;
    keys = ZR_MapKeys();
    mapPosition = -1;
    mapSerial = 0;
    std::memset(peerAddress, 0, sizeof peerAddress);
    hkey[0] = extension[0] = mime[0] = path[0] = head[0] = replyHead[0] = '\0';
}

int ZR_HttpSession::takeSocket() {
    const int fd = socket.exchange(platform::kInvalidSocket);
    // A borrower runs one call that does not block.
    while (borrowers.load(std::memory_order_acquire) != 0) platform::yieldThread();
    return fd;
}

void ZR_HttpSession::close() {
    if (blockBuffer) {
        ZR_MMemXPool::freeTo(blockPool, blockBuffer);
        blockBuffer = nullptr;
    }
    if (tlsConn) {
        for (int i = 0; i < 5 && SSL_shutdown(tlsConn) == 0; ++i) platform::yieldThread();
        SSL_free(tlsConn);
        tlsConn = nullptr;
        ERR_clear_error();
    }
    int s = takeSocket();
    if (s != platform::kInvalidSocket) {
        platform::shutdownSocket(s, platform::kShutdownBoth);
        platform::closeSocket(s);
    }
    file.handle.reset();
    if (sessionLog.started) sessionLog.flushToOwner();
    used.store(0, std::memory_order_release);
}

// ---- service ----------------------------------------------------------------------------------

ZR_WebSvr::ZR_WebSvr() {
    firewall.streamInstance = true;
    log.owner = &webLog;
    creationTime = platform::unixTime();
}

ZR_WebSvr::~ZR_WebSvr() {
    stop();
}

int64_t ZR_WebSvr::now() const {
    return clock ? clock() : defaultClock();
}

bool ZR_WebSvr::writeLog(const char* text, int length, bool addLineEnd) {
    if (settings.Log_level <= 0 || !text || !webLog.started) return false;
    std::size_t n = length > 0 ? static_cast<std::size_t>(length) : std::strlen(text);
    if (n == 0 || n >= 1280) return false;
    char line[1280 + kLogPrefixMax + 4];
    int p = formatLogTimePrefix(clock ? clock() : platform::unixTime(), line);  // a date
    line[p++] = ' ';
    std::memcpy(line + p, text, n);
    p += static_cast<int>(n);
    if (addLineEnd) {
        line[p++] = '\r';
        line[p++] = '\n';
    }
    return webLog.append(line, static_cast<std::size_t>(p));
}

bool ZR_WebSvr::start() {
    if (settings.Log_level > 0 && webLog.started) {
        log.owner = &webLog;
        log.start();
        webLog.append(kWebStartLine, sizeof kWebStartLine - 1);
    }
    auto fail = [this](int code, const char* text) {
        lastError = code;
        platform::boundedFormat(errorText, sizeof errorText, text, code);
        writeLog(errorText, 0, true);
        return false;
    };
    lastError = 0;
    errorText[0] = 0;
    listenFailure.clear();
    if (sessions_ || started_) return fail(-1, kErrSessionsExist);
    if (settings.Service_enablev4 && settings.Enable_httpsv4 && !tlsContextV4)
        return fail(-71, kErrNoTlsV4);
    if (settings.Service_enablev6 && settings.Enable_httpsv6 && !tlsContextV6)
        return fail(-72, kErrNoTlsV6);
    if (!mapTable) return fail(-2, kErrNoMapTable);
    if (!memoryPool) return fail(-3, kErrNoPool);
    mapTable->sessionLookup = &ZR_WebSvr::findSessionByMap;
    mapTable->sessionLookupUser = this;

    if (settings.Max_session < kHttpSessionsMin) settings.Max_session = kHttpSessionsDefault;
    if (settings.Max_session > kHttpSessionsMax) settings.Max_session = kHttpSessionsMax;
    if (settings.Get_timeout < kHttpHeadTimeoutMin) settings.Get_timeout = kHttpHeadTimeoutLow;
    if (settings.Get_timeout > kHttpHeadTimeoutMax) settings.Get_timeout = kHttpHeadTimeoutMax;
    sessionCount = settings.Max_session;
    sessions_.reset(new (std::nothrow) ZR_HttpSession[sessionCount]);
    if (!sessions_) {
        sessionCount = 0;
        return fail(-4, kErrNoSessions);
    }
    random_.mix(platform::tickCount(), platform::currentThreadId(), 7, 3);
    for (int i = 0; i < sessionCount; ++i) {
        ZR_HttpSession& s = sessions_[i];
        s.index = static_cast<uint16_t>(i);
        s.sessionLog.owner = &webLog;
        random_.next();
        s.serial = random_.low();
    }
    if (settings.Service_enablev4) records[0].init(kNetRecordDefaultSize);
    if (settings.Service_enablev6) records[1].init(kNetRecordDefaultSize);
    records[2].init(kNetRecordDefaultSize);
    if (!firewall.start()) {
        lastError = -10;
        writeLog(kWebWallWarning, 0, true);
    }
    if (!openListeners()) {
        closeListeners(true);
        lastError = -11;
        platform::boundedFormat(errorText, sizeof errorText, "%s", kErrListen);
        writeLog(errorText, 0, true);
        sessions_.reset();
        sessionCount = 0;
        return false;
    }
    acceptRunning = acceptStopRequest = acceptStarted = 0;
    stopping = false;
    if (!acceptThread_.start([this] { acceptThread(); }, kWebAcceptStack, false)) {
        closeListeners(true);
        sessions_.reset();
        sessionCount = 0;
        return fail(-50, kErrThread);
    }
    while (!acceptStarted.load(std::memory_order_acquire)) platform::sleepMs(1);
    started_ = true;
    runningFlag = true;
    return true;
}

bool ZR_WebSvr::openListeners() {
    struct Plan {
        int which;
        bool on;
        platform::AddressFamily family;
        uint16_t port;
        int backlog;
    };
    const ZR_HttpSettings& c = settings;
    // Every request comes on a connection of its own: a short queue drops connections as soon
    // as a burst of clients outruns the accepting thread for a moment.
    const int backlog = platform::systemListenBacklog();
    const Plan plans[] = {
        {kWebHttpV4, c.Service_enablev4 != 0, platform::AddressFamily::kIpv4, c.Service_portv4,
         backlog},
        {kWebHttpsV4, c.Service_enablev4 && c.Enable_httpsv4, platform::AddressFamily::kIpv4,
         c.Service_sslv4port, backlog},
        {kWebHttpV6, c.Service_enablev6 != 0, platform::AddressFamily::kIpv6, c.Service_portv6,
         backlog},
        {kWebHttpsV6, c.Service_enablev6 && c.Enable_httpsv6, platform::AddressFamily::kIpv6,
         c.Service_sslv6port, backlog},
    };
    for (const Plan& p : plans) {
        if (!p.on) continue;
        uint16_t bound = 0;
        platform::Socket s =
            platform::listenTcp(serviceListenAddress(p.family, p.port), p.backlog, &bound);
        if (s == platform::kInvalidSocket) {
            listenFailure.record(p.family, p.port, platform::lastSocketError());
            return false;
        }
        platform::setNonBlocking(s, true);
        platform::setOobInline(s, true);
        platform::setNoDelay(s, true);
        // Plain connections inherit the cork: every reply ends in a close, and the close then
        // sends the last part of the reply and the end of the stream in one segment, where
        // they went as two, each woken for and acknowledged apart. A TLS handshake must go
        // out at once, so TLS connections are never corked.
        if (p.which == kWebHttpV4 || p.which == kWebHttpV6) platform::setCork(s, true);
        // The send buffer is left to the system: Linux grows it far beyond the 32 KiB the
        // service asks for elsewhere, while a buffer set by hand would stay fixed, and one
        // that holds less than two loopback segments stalls on every delayed ACK.
        listeners_[p.which] = s;
        listenerPorts_[p.which] = bound;
    }
    return c.Service_enablev6 || listeners_[kWebHttpV4] != platform::kInvalidSocket;
}

void ZR_WebSvr::closeListeners(bool close) {
    for (auto& l : listeners_) {
        int s = l.load();
        if (s == platform::kInvalidSocket) continue;
        platform::shutdownSocket(s, platform::kShutdownBoth);
        if (close) {
            platform::closeSocket(s);
            l = platform::kInvalidSocket;
        }
    }
}

void ZR_WebSvr::acceptThread() {
    acceptThreadId = platform::currentThreadId();
    acceptRunning.store(1, std::memory_order_release);
    acceptStarted.store(1, std::memory_order_release);
    static constexpr int kOrder[] = {kWebHttpV4, kWebHttpV6, kWebHttpsV4, kWebHttpsV6};
    // On one or two processors, under load, the next client is often about to connect when
    // the queue runs empty, and it waits for this processor: giving the turn away a few
    // times first finds the connection more often than not without the sleep and the
    // wake-up (an idle processor takes the turn straight back). With more processors that
    // client runs elsewhere, and a turn given away goes to a transfer that runs its time
    // slice while new connections wait for the accept thread, which a sleeping thread would
    // be woken for at once.
    const int yieldTurns = platform::usableProcessorCount() <= kAcceptYieldCpus ? kAcceptYields : 0;
    while (!acceptStopRequest.load(std::memory_order_acquire)) {
        platform::PollItem items[kWebListenerCount];
        int open = 0;
        for (int i = 0; i < kWebListenerCount; ++i) {
            items[i].socket = listeners_[kOrder[i]];
            items[i].events = platform::kPollRead;
            open += items[i].socket != platform::kInvalidSocket;
        }
        if (!open) {
            platform::sleepMs(1);
            continue;
        }
        int n = 0;
        for (int i = 0; i < yieldTurns && n <= 0; ++i) {
            platform::yieldThread();
            n = platform::pollSockets(items, kWebListenerCount, 0);
        }
        if (n <= 0) n = platform::pollSockets(items, kWebListenerCount, kAcceptPollMs);
        if (n <= 0) continue;
        for (int i = 0; i < kWebListenerCount && !acceptStopRequest; ++i) {
            if (!(items[i].ready & platform::kPollRead)) continue;
            const int which = kOrder[i];
            const bool ipv4 = which == kWebHttpV4 || which == kWebHttpsV4;
            const bool tls = which == kWebHttpsV4 || which == kWebHttpsV6;
            for (int k = 0; k < kWebAcceptBurst && !acceptStopRequest; ++k) {
                platform::SocketAddress peer;
                // Non-blocking from the start; TCP_NODELAY and SO_OOBINLINE come from the
                // listener.
                platform::Socket s = platform::acceptSocket(items[i].socket, &peer, true);
                if (s == platform::kInvalidSocket) break;
                takeConnection(s, peer, ipv4, tls);
            }
        }
    }
    if (log.started) log.flushToOwner();
    acceptRunning.store(0, std::memory_order_release);
}

void ZR_WebSvr::refuse(platform::Socket s, bool tls) {
    if (!tls) {
        // One write: the send buffer of a new connection is empty, so the line goes whole.
        platform::sendSome(s, kReplyBusy, sizeof kReplyBusy - 1);
        // What the client sent already is read away, so that the close ends the stream in
        // order: a reset in its place makes some clients drop the reply unread.
        char in[2048];
        platform::recvSome(s, in, sizeof in);
    }
    platform::shutdownSocket(s, platform::kShutdownBoth);
    platform::closeSocket(s);
}

ZR_HttpSession* ZR_WebSvr::giveWayFor(const uint8_t address[16], bool ipv4, int clientHeads) {
    const ZR_AddressKey client = addressKey(address, ipv4);
    ZR_HttpSession* chosen = nullptr;
    int chosenHeads = clientHeads;
    for (int i = 0; i < sessionCount; ++i) {
        ZR_HttpSession& r = sessions_[i];
        if (!holdingBack_[i]) continue;
        const ZR_AddressKey key = addressKey(r.peerAddress, r.isIpv4);
        if (key == client) continue;
        int heads = 0;
        for (int k = 0; k < sessionCount; ++k)
            heads +=
                holdingBack_[k] && addressKey(sessions_[k].peerAddress, sessions_[k].isIpv4) == key;
        if (heads > chosenHeads ||
            (chosen && heads == chosenHeads && r.acceptTick.load() < chosen->acceptTick.load())) {
            chosen = &r;
            chosenHeads = heads;
        }
    }
    uint8_t awaited = kHeadAwaited;
    if (!chosen || !chosen->headPhase.compare_exchange_strong(awaited, kHeadGaveWay))
        return nullptr;  // none, or its head came meanwhile
    // Only the read side is shut down: the stream task's wait ends at once, and it answers
    // and closes its own socket.
    chosen->stop = 1;
    ++refusedCount;
    chosen->borrowSocket([](int fd) { platform::shutdownSocket(fd, platform::kShutdownRead); });
    if (settings.Log_level > 1 && log.started) {
        char line[120];
        int n = platform::boundedFormat(
            line, sizeof line,
            "Http main: <position=%d without a head gives way to a new connect>\r\n",
            int(chosen->index));
        if (n > 0) log.write(line, n, false);
    }
    return chosen;
}

ZR_HttpSession* ZR_WebSvr::admit(const uint8_t address[16], bool ipv4) {
    ZR_HttpSession* free = nullptr;
    int held = 0;   // sessions of this client
    int heads = 0;  // sessions before their heads, of every client
    const ZR_AddressKey client = addressKey(address, ipv4);
    const uint64_t tick = platform::tickCount64();
    for (int i = 0; i < sessionCount; ++i) {
        // Only this thread writes the address of a record, before it marks the record used.
        const ZR_HttpSession& r = sessions_[i];
        if (!r.used.load(std::memory_order_acquire)) {
            if (!free) free = &sessions_[i];
            continue;
        }
        heads += beforeHead(r) && !r.stop.load(std::memory_order_relaxed);
        if (addressKey(r.peerAddress, r.isIpv4) != client) continue;
        // A session that is writing the end of a short reply is over for its client, which
        // may already be connecting again; one that stays there past the grace counts.
        const uint64_t last = r.lastWriteTick.load(std::memory_order_acquire);
        if (last == 0 || tick - last >= kReplyEndGraceMs) ++held;
    }
    // Security: one client holding every session would shut all others out; past its share
    // it is turned away as a full table turns everyone away.
    if (held >= perAddressShare(sessionCount, kHttpSessionShare, kHttpSessionFloor)) {
        ++addressFullCount;
        return nullptr;
    }
    // Security: connections that hold back their heads, from however many clients, leave
    // room for those that send theirs. Which sessions before their heads hold them back is
    // looked at (a peek each) only once those fill their part of the table.
    const int headRoom = sessionCount - sessionCount / kHttpHeadTableShare;
    if (heads < headRoom) return free;
    int clientHeads = 0;  // sessions of this client that hold their heads back
    heads = 0;
    holdingBack_.assign(static_cast<std::size_t>(sessionCount), 0);
    for (int i = 0; i < sessionCount; ++i) {
        const ZR_HttpSession& r = sessions_[i];
        if (!r.used.load(std::memory_order_acquire) || !beforeHead(r) ||
            r.stop.load(std::memory_order_relaxed) || !holdsHeadBack(r, tick))
            continue;
        holdingBack_[i] = 1;
        ++heads;
        clientHeads += addressKey(r.peerAddress, r.isIpv4) == client;
    }
    // Queued heads and connections that sent nothing yet never give way. When none gives way,
    // the new connection is turned away if its own client holds heads back, or if those that
    // hold back fill the part by themselves.
    const bool gaveWay = heads > 0 && giveWayFor(address, ipv4, clientHeads);
    return gaveWay || (heads < headRoom && clientHeads == 0) ? free : nullptr;
}

void ZR_WebSvr::takeConnection(platform::Socket s, const platform::SocketAddress& peer, bool ipv4,
                               bool tls) {
    ++acceptedCount;
    uint8_t address[16];
    peerBytes(peer, address);
    char peerText[64] = "";
    const bool logging = settings.Log_level > 0 && log.started;
    if (logging) formatAddressText(address, ipv4, peerText);
    auto logLine = [&](int minLevel, const char* format, int position) {
        if (settings.Log_level <= minLevel || !log.started) return;
        char line[200];
        int n = position < 0
                    ? platform::boundedFormat(line, sizeof line, format, ipv4 ? 4 : 6, tls ? 1 : 0,
                                              peerText, unsigned(peer.port))
                    : platform::boundedFormat(line, sizeof line, format, position, ipv4 ? 4 : 6,
                                              tls ? 1 : 0, peerText, unsigned(peer.port));
        if (n > 0) log.write(line, n, false);
    };
    logLine(0, "Http main: <new connect protocol=%d ssl=%d>:%s port:%u\r\n", -1);
    records[ipv4 ? 0 : 1].addPeer(address, ipv4);
    ZR_HttpSession* free = admit(address, ipv4);
    if (!free) {
        logLine(0, "Http main: <session full-> disconnect protocol=%d ssl=%d>:%s port:%u\r\n", -1);
        ++refusedCount;
        refuse(s, tls);
        return;
    }
    ZR_HttpSession& r = *free;
    r.resetForConnect();
    r.isIpv4 = ipv4;
    r.tls = tls;
    r.socket = s;
    r.peerSockaddr = peer;
    std::memcpy(r.peerAddress, address, 16);
    r.acceptTick = platform::tickCount64();
    r.used.store(1, std::memory_order_release);
    logLine(1, "Http main: <position=%d protocol=%d ssl=%d>:%s port:%u\r\n", int(r.index));
    if (!threadPool || !threadPool->postTask(r.index, kTaskHttp, ipv4 ? 0 : 1, tls, this)) {
        logLine(0,
                "Http stream thread: <thread full , disconnect position=%d protocl=%d ssl=%d>:%s "
                "port:%u\r\n",
                int(r.index));
        ++poolFullCount;
        refuse(r.takeSocket(), tls);
        r.close();
    }
}

void ZR_WebSvr::closeAllSessions() {
    if (!sessions_) return;
    for (int i = 0; i < sessionCount; ++i) {
        ZR_HttpSession& s = sessions_[i];
        s.stop = 1;
        // Only shut down: the stream task closes its own socket.
        if (s.used.load(std::memory_order_acquire))
            s.borrowSocket([](int fd) { platform::shutdownSocket(fd, platform::kShutdownBoth); });
    }
    const uint64_t deadline = platform::tickCount64() + kStopWaitMs;
    for (;;) {
        bool any = false;
        for (int i = 0; i < sessionCount; ++i)
            if (sessions_[i].used.load(std::memory_order_acquire)) {
                sessions_[i].stop = 1;
                any = true;
            }
        if (!any || platform::tickCount64() > deadline) break;
        platform::sleepMs(1);
    }
    for (int i = 0; i < sessionCount; ++i) sessions_[i].close();
}

void ZR_WebSvr::stop() {
    stopping = true;
    runningFlag = false;
    acceptStopRequest = 1;
    closeListeners(false);
    if (acceptThread_.joinable()) acceptThread_.join();
    closeListeners(true);
    if (mapTable && mapTable->sessionLookupUser == this) mapTable->sessionLookup = nullptr;
    closeAllSessions();
    sessions_.reset();
    sessionCount = 0;
    for (auto& r : records) r.clear();
    firewall.stop();
    if (log.started) log.flushToOwner();
    if (started_ && settings.Log_level > 0 && webLog.started)
        webLog.append(kWebStopLine, sizeof kWebStopLine - 1);
    started_ = false;
    webLog.stop();
}

// ---- admission and lookups ----------------------------------------------------------------------

bool ZR_WebSvr::checkRemoteIp(int index) {
    ZR_HttpSession* s = sessionAt(index);
    if (!s) return false;
    const bool v4 = s->isIpv4;
    int cls;
    if (v4) {
        uint32_t a;
        std::memcpy(&a, s->peerAddress, 4);
        const unsigned b = a >> 24;
        if (a == 0)
            cls = -10;
        else if (b == 10)
            cls = -1;
        else if ((a & 0xFFF00000u) == 0xAC100000u)
            cls = -2;
        else if ((a & 0xFFFF0000u) == 0xC0A80000u)
            cls = -3;
        else if (b == 127)
            cls = 0;
        else if (b <= 126)
            cls = 1;
        else if (b <= 191)
            cls = 2;
        else if (b <= 223)
            cls = 3;
        else if (b <= 239)
            cls = 4;
        else if (b <= 254)
            cls = 5;
        else
            cls = 10;
    } else {
        cls = ipv6AddressClass(s->peerAddress);
    }
    const int32_t netType = v4 ? settings.Net_typev4 : settings.Net_typev6;
    if (netType == 1 && cls > 0) return false;
    if (netType == 2 && cls <= 0) return false;
    // Security: addresses that failed too often are refused before any TLS or head.
    return firewall.check(s->peerAddress, v4);
}

int ZR_WebSvr::findSessionByMap(int hint, int position, uint32_t serial, bool isIpv4,
                                void* service) {
    auto* web = static_cast<ZR_WebSvr*>(service);
    if (!web) return -1;
    if (!web->acceptRunning.load(std::memory_order_acquire)) return -2;
    if (!web->sessions_) return -3;
    auto serves = [&](const ZR_HttpSession& s) {
        return s.used.load(std::memory_order_acquire) && (s.isIpv4 != 0) == isIpv4 &&
               s.mapPosition == position && s.mapSerial == serial;
    };
    if (hint >= 0 && hint < web->sessionCount && serves(web->sessions_[hint])) return hint;
    for (int i = 0; i < web->sessionCount; ++i)
        if (serves(web->sessions_[i])) return i;
    return -5;
}

int ZR_WebSvr::armThroughputTest(bool isIpv4, const uint8_t address[16], char* out,
                                 std::size_t size) {
    ThroughputTest& t = throughputTest;
    t.armed.store(0, std::memory_order_relaxed);
    t.keys.dir64 = 1;
    uint64_t r[2];
    platform::fillRandom(r, sizeof r);
    t.keys.unicode = r[0];
    t.keys.hash = r[1];
    std::memcpy(t.extension, kThroughputExtension, sizeof kThroughputExtension);
    t.isIpv4 = isIpv4;
    std::memset(t.address, 0, sizeof t.address);
    std::memcpy(t.address, address, isIpv4 ? 4 : 16);
    t.armedAt = now();
    t.startedAt = 0;
    t.armed.store(1, std::memory_order_release);
    return platform::boundedFormat(out, size, "200 1/vn_%" PRIx64 "_%" PRIx64 ".mem\r\n",
                                   t.keys.unicode, t.keys.hash);
}

// ---- status lines -------------------------------------------------------------------------------

int ZR_WebSvr::listSession(int position, char* out, std::size_t size) {
    if (!out || size == 0) return 0;
    int n;
    if (!sessions_)
        n = platform::boundedFormat(out, size, "450 not ready\r\n");
    else if (position < 0 || position >= sessionCount)
        n = platform::boundedFormat(out, size, "450 out of range\r\n");
    else if (!sessions_[position].used.load(std::memory_order_acquire))
        n = platform::boundedFormat(out, size, "450 session not active\r\n");
    else {
        const ZR_HttpSession& s = sessions_[position];
        char t1[40], t2[40], from[64];
        formatTimeText(s.connectTime, t1, sizeof t1);
        formatTimeText(s.lastSendTime, t2, sizeof t2);
        formatAddressText(s.peerAddress, s.isIpv4, from);
        n = platform::boundedFormat(
            out, size,
            "200 %d[%x]  %s debug code:%u %u %u map:%d(%x) transfer:%" PRId64 " file block:%" PRId64
            " file seek:%" PRId64 " file size:%" PRId64 " time:%s data time:%s from:%s\r\n",
            position, s.serial.load(), s.isIpv4 ? "Ipv4" : "Ipv6", unsigned(s.state),
            unsigned(s.requestCode), unsigned(s.sendCode), s.mapPosition.load(), s.mapSerial.load(),
            s.bytesSent.load(), s.rangeLength.load(), s.rangeStart.load(), s.fileSize.load(), t1,
            t2, from);
    }
    return n < 0 ? 0 : n;
}

int ZR_WebSvr::listSessionNext(int position, char* out) {
    if (!out || !sessions_ || position < 0 || position >= sessionCount) return 0;
    const ZR_HttpSession& s = sessions_[position];
    if (!s.used.load(std::memory_order_acquire)) return 0;
    char t1[40], t2[40], from[64];
    formatTimeText(s.connectTime, t1, sizeof t1);
    formatTimeText(s.lastSendTime, t2, sizeof t2);
    formatAddressText(s.peerAddress, s.isIpv4, from);
    int n = platform::boundedFormat(
        out, 1001,
        "200-%d[%x] %s debug code:%u %u %u map:%d(%x) transfer:%" PRId64 " file block:%" PRId64
        " file seek:%" PRId64 " file size:%" PRId64 " time:%s data time:%s from:%s\r\n",
        position, s.serial.load(), s.isIpv4 ? "Ipv4" : "Ipv6", unsigned(s.state),
        unsigned(s.requestCode), unsigned(s.sendCode), s.mapPosition.load(), s.mapSerial.load(),
        s.bytesSent.load(), s.rangeLength.load(), s.rangeStart.load(), s.fileSize.load(), t1, t2,
        from);
    return n < 0 ? 0 : n;
}

// ---- the stream task ----------------------------------------------------------------------------

void ZR_WebSvr::sessionLogf(ZR_HttpSession& s, int minLevel, const char* format, ...) {
    if (settings.Log_level <= minLevel || !s.sessionLog.started) return;
    int p = platform::boundedFormat(
        s.logLine, sizeof s.logLine, "Http <%d:%x %s %s> %u code:%u %u -> ", int(s.index),
        s.serial.load(), s.isIpv4 ? "ipv4" : "ipv6", s.tls ? "https" : "http", unsigned(s.state),
        unsigned(s.requestCode), unsigned(s.sendCode));
    if (p < 0) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(s.logLine + p, sizeof s.logLine - p, format, args);
    va_end(args);
    if (n < 0) return;
    int total = p + n;
    if (total >= static_cast<int>(sizeof s.logLine)) total = static_cast<int>(sizeof s.logLine) - 1;
    s.sessionLog.write(s.logLine, total, false);
}

bool ZR_WebSvr::stopped(const ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) const {
    return s.stop.load(std::memory_order_relaxed) ||
           (workerStop && workerStop->load(std::memory_order_relaxed));
}

int ZR_WebSvr::streamTask(int sessionIndex, uint8_t, int, std::atomic<uint8_t>* stopRequest,
                          void* service) {
    auto* web = static_cast<ZR_WebSvr*>(service);
    if (!web) return -1;
    ZR_HttpSession* s = web->sessionAt(sessionIndex);
    if (!s) {
        ++web->badIndexCount;
        ++web->fatalCount;
        return -2;
    }
    return web->runSession(*s, stopRequest) ? 1 : 0;
}

bool ZR_WebSvr::firstByteArrives(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) {
    const uint64_t deadline = platform::tickCount64() + kHttpFirstByteMs;
    for (;;) {
        if (stopped(s, workerStop)) return false;
        const uint64_t t = platform::tickCount64();
        if (t >= deadline) return false;
        const uint64_t left = deadline - t;
        const int w = platform::waitReadable(
            s.socket, static_cast<uint32_t>(left < kWaitStepMs ? left : kWaitStepMs));
        if (w == platform::kWaitReady) return true;
        if (w == platform::kWaitError) return false;
    }
}

bool ZR_WebSvr::tlsHandshake(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) {
    SSL_CTX* ctx = s.isIpv4 ? tlsContextV4 : tlsContextV6;
    if (!ctx) return false;
    s.tlsConn = SSL_new(ctx);
    if (!s.tlsConn || SSL_set_fd(s.tlsConn, s.socket) != 1) return false;
    SSL_set_mode(s.tlsConn, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_accept_state(s.tlsConn);
    const uint64_t start = platform::tickCount64();
    int idle = 0;
    for (;;) {
        if (stopped(s, workerStop)) return false;
        int r = SSL_do_handshake(s.tlsConn);
        const int error = platform::currentSystemError();
        if (r == 1) return true;
        if (platform::tickCount64() - start >= static_cast<uint64_t>(kTlsHandshakeSeconds) * 1000 ||
            headLate(s))
            return false;
        int err = SSL_get_error(s.tlsConn, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            int w = err == SSL_ERROR_WANT_READ ? platform::waitReadable(s.socket, kWaitStepMs)
                                               : platform::waitWritable(s.socket, kWaitStepMs);
            if (w != platform::kWaitReady) return false;
            continue;
        }
        if ((err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && platform::isWouldBlock(error)) ||
            err == SSL_ERROR_NONE) {
            if (++idle > kTlsIdleRetries) return false;
            platform::yieldThread();
            continue;
        }
        ERR_clear_error();
        return false;
    }
}

bool ZR_WebSvr::headLate(const ZR_HttpSession& s) const {
    const int64_t t = now();
    return t < s.connectTime || t - s.connectTime > settings.Get_timeout;
}

int ZR_WebSvr::readHead(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) {
    // A plain connection comes here straight from the accept, and its first byte has
    // kHttpFirstByteMs to arrive (a TLS one waited for it before the handshake). The read is
    // tried first: the head of a request is there already as a rule.
    const uint64_t firstByteBy = platform::tickCount64() + kHttpFirstByteMs;
    std::size_t got = 0;
    int idle = 0;
    s.head[0] = '\0';
    for (;;) {
        if (stopped(s, workerStop) || headLate(s)) return -1;
        int64_t n;
        if (s.tlsConn) {
            int r = SSL_read(s.tlsConn, s.head + got, static_cast<int>(kHttpHeadBuffer - got));
            const int error = platform::currentSystemError();
            if (r > 0) {
                n = r;
            } else {
                int err = SSL_get_error(s.tlsConn, r);
                if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                    if (err == SSL_ERROR_WANT_READ)
                        platform::waitReadable(s.socket, kWaitStepMs);
                    else
                        platform::waitWritable(s.socket, kWaitStepMs);
                    continue;
                }
                // Only a socket that would block is worth another try; a reset ends the
                // request at once.
                if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && r < 0 &&
                    platform::isWouldBlock(error) && ++idle <= kHeadIdleRetries) {
                    platform::yieldThread();
                    continue;
                }
                ERR_clear_error();
                return -1;
            }
        } else {
            n = platform::recvSome(s.socket, s.head + got, kHttpHeadBuffer - got);
            if (n < 0 && platform::isWouldBlock(platform::lastSocketError())) {
                uint64_t wait = kWaitStepMs;
                if (got == 0) {
                    const uint64_t t = platform::tickCount64();
                    if (t >= firstByteBy) return kNoRequest;
                    wait = std::min<uint64_t>(wait, firstByteBy - t);
                }
                platform::waitReadable(s.socket, static_cast<uint32_t>(wait));
                continue;
            }
            if (n <= 0) return -1;
        }
        got += static_cast<std::size_t>(n);
        s.head[got] = '\0';
        s.headLength = static_cast<int32_t>(got);
        if (got > 3 && std::memcmp(s.head + got - 4, "\r\n\r\n", 4) == 0)
            return static_cast<int>(got);
        if (got > kHttpHeadMax) return kHeadTooLong;
    }
}

int ZR_WebSvr::parseRange(ZR_HttpSession& s, const char* v) {
    while (*v == ' ' || *v == '\t') ++v;
    // A unit other than bytes is ignored, as HTTP asks: the whole file is sent.
    if (std::strncmp(v, "bytes=", 6) != 0) return 1;
    v += 6;
    const char* end = std::strstr(v, "\r\n");
    const std::size_t len = end ? static_cast<std::size_t>(end - v) : std::strlen(v);
    if (std::memchr(v, ',', len)) {
        s.requestCode = kReqRangeComma;
        return -20;
    }
    if (!std::memchr(v, '-', len)) {
        s.requestCode = kReqRangeNoDash;
        return -21;
    }
    while (*v == ' ') ++v;
    int64_t first = parseDecimal(v);
    if (first == -2) {
        s.requestCode = kReqRangeOverflow;
        return -24;
    }
    if (*v != '-') {
        s.requestCode = kReqRangeNegative;
        return -23;
    }
    ++v;
    int64_t last = parseDecimal(v);
    if (last == -2) {
        s.requestCode = kReqRangeOverflow;
        return -24;
    }
    while (*v == ' ' || *v == '\t') ++v;
    if (*v != '\r' && *v != '\0') {
        s.requestCode = kReqRangeNegative;
        return -23;
    }
    if (first >= 0 && last >= 0 && last < first) {
        s.requestCode = kReqRangeEndBelowStart;
        return -23;
    }
    s.range = 1;
    s.rangeFirst = first;
    s.rangeLast = last;
    return 1;
}

int ZR_WebSvr::parseHead(ZR_HttpSession& s) {
    auto bad = [&s](uint16_t code, int result) {
        s.requestCode = code;
        return result;
    };
    const char* h = s.head;
    if (s.headLength <= 12) return bad(kReqShortHead, -1);
    const char* blank = std::strstr(h, "\r\n\r\n");
    if (!blank) return bad(kReqNoBlankLine, -2);
    if (blank - h <= 12) return bad(kReqHeadTooShort, -3);
    const char* lineEnd = std::strstr(h, "\r\n");
    if (lineEnd - h < 4) return bad(kReqFirstLineShort, -6);
    if (!equalsIgnoreCase(h, "get ", 4)) return bad(kReqNotGet, -7);
    const char* path = h + 4;
    if (*path != '/') return bad(kReqNoSlash, -8);
    const char* pathEnd = path;
    while (pathEnd < lineEnd && *pathEnd != ' ' && *pathEnd != '%') ++pathEnd;
    // The extension: what follows the last '.' of the path.
    const char* dot = nullptr;
    for (const char* p = path; p < pathEnd; ++p)
        if (*p == '.') dot = p;
    s.extension[0] = '\0';
    if (dot) {
        std::size_t n = static_cast<std::size_t>(pathEnd - dot - 1);
        if (n > kHttpExtensionMax) return bad(kReqExtensionLong, -10);
        std::memcpy(s.extension, dot + 1, n);
        s.extension[n] = '\0';
    }
    const char* second = static_cast<const char*>(
        std::memchr(path + 1, '/', static_cast<std::size_t>(pathEnd - path - 1)));
    if (!second) return bad(kReqNoSecondSlash, -11);
    if (second + 1 >= pathEnd) return bad(kReqNothingAfterSlash, -12);
    const char* p = path + 1;
    uint64_t dir64 = 0;
    const bool dirHex = parseHexKey(p, dir64);
    if (dirHex && *p == '_') {
        const std::size_t n = static_cast<std::size_t>(second - p - 1);
        if (n != kHttpHkeyLength) return bad(kReqHkeyLength, -15);
        std::memcpy(s.hkey, p + 1, n);
        s.hkey[n] = '\0';
        p = second;
    }
    if (!dirHex || p != second) return bad(kReqDir64NotHex, -16);
    p = second + 1;
    if (pathEnd - p < 3 || std::strncmp(p, "vn_", 3) != 0) return bad(kReqNoVn, -17);
    p += 3;
    uint64_t unicode = 0, hash = 0;
    if (!parseHexKey(p, unicode) || *p != '_') return bad(kReqKeysNotHex, -18);
    ++p;
    if (!parseHexKey(p, hash) || (p != pathEnd && p != dot)) return bad(kReqKeysNotHex, -18);
    s.keys = {dir64, unicode, hash};
    // Later lines: only Range counts; a later Range line overrides an earlier one.
    for (const char* line = lineEnd + 2; line < blank + 2 && !s.stop;) {
        const char* next = std::strstr(line, "\r\n");
        if (!next || next == line) break;
        const char* q = line;
        while (*q == ' ' || *q == '\t') ++q;
        if (next - q >= 6 && equalsIgnoreCase(q, "range:", 6)) {
            int r = parseRange(s, q + 6);
            if (r < 0) return r;
        }
        line = next + 2;
    }
    return 1;
}

bool ZR_WebSvr::clientRunsThroughput(const ZR_HttpSession& s) const {
    const ZR_AddressKey client = addressKey(s.peerAddress, s.isIpv4);
    const uint8_t family = client.ipv4 ? 4 : 6;
    for (int i = 0; i < sessionCount; ++i) {
        const ZR_HttpSession& r = sessions_[i];
        if (&r != &s && r.throughput.load() == family && r.throughputClient.load() == client.value)
            return true;
    }
    return false;
}

const platform::BoundedFolder* ZR_RootFolders::stillAt(Place& p) {
    const uint64_t now = platform::tickCount64();
    if (now - p.checkedAt.load(std::memory_order_relaxed) < kRecheckMs) return &p.folder;
    // Security: the held folder serves only while its configured path still leads to it.
    platform::BoundedFolder current;
    if (openConfiguredRoot(p.path, current) != 0) return nullptr;
    p.checkedAt.store(now, std::memory_order_relaxed);
    return &p.folder;
}

const platform::BoundedFolder* ZR_RootFolders::find(std::string_view root) {
    auto held = [&](int from, int to) -> Place* {
        for (int i = from; i < to; ++i)
            if (places_[i].path == root) return &places_[i];
        return nullptr;
    };
    const int seen = filled_.load(std::memory_order_acquire);
    if (Place* p = held(0, seen)) return stillAt(*p);
    ZR_LockHold hold(fillLock_);
    const int filled = filled_.load(std::memory_order_relaxed);
    if (Place* p = held(seen, filled)) return stillAt(*p);
    if (filled == kMax) return nullptr;
    Place& p = places_[filled];
    p.path.assign(root);
    if (openConfiguredRoot(p.path, p.folder) != 0) return nullptr;
    p.checkedAt.store(platform::tickCount64(), std::memory_order_relaxed);
    filled_.store(filled + 1, std::memory_order_release);
    return &p.folder;
}

int ZR_WebSvr::findFile(ZR_HttpSession& s) {
    ThroughputTest& t = throughputTest;
    if (s.keys.dir64 == 1 && s.extension[0] && t.armed.load(std::memory_order_acquire)) {
        const int64_t at = now();
        if (at < t.armedAt || at - t.armedAt > kThroughputArmSeconds) {
            t.armed.store(0, std::memory_order_relaxed);
        } else if (t.keys.unicode == s.keys.unicode && t.keys.hash == s.keys.hash &&
                   t.isIpv4 == s.isIpv4.load() &&
                   std::memcmp(t.address, s.peerAddress, s.isIpv4 ? 4 : 16) == 0 &&
                   std::strcmp(s.extension, t.extension) == 0) {
            // Security: a client runs one throughput test at a time, so that arming again and
            // again cannot hold one stream session after another with filler.
            s.throughputClient = addressKey(s.peerAddress, s.isIpv4).value;
            s.throughput = s.isIpv4 ? 4 : 6;
            if (clientRunsThroughput(s)) {
                s.throughput = 0;
                return kThroughputBusy;
            }
            // One request per arming: whoever clears the flag first runs the test.
            uint8_t expected = 1;
            if (t.armed.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
                t.startedAt = at;
                return 0;
            }
            s.throughput = 0;
        }
    }
    uint32_t serial = 0;
    int64_t size = 0;
    std::size_t rootLength = 0;
    int pos = mapTable->findMap(s.keys, s.extension, s.index, s.isIpv4, s.peerAddress, s.path,
                                serial, size, s.mime, &rootLength);
    if (pos < 0) return pos;
    s.fileSize = size;
    s.file.handle.reset();
    platform::FileHandle f;
    platform::FileStat st;
    // Security: a mapped file is opened below the share or backup folder it was mapped from,
    // so a link put in its place since cannot lead outside.
    if (rootLength > 0) {
        const std::string_view rootPath(s.path, rootLength);
        const char* below = s.path + rootLength + 1;
        const platform::BoundedFolder* held = rootFolders_.find(rootPath);
        if (!held ||
            held->openFile(below, platform::kOpenRead, f, platform::kModeDefault, &st) != 0) {
            // The folder as its path leads to it now.
            platform::BoundedFolder root;
            if (openConfiguredRoot(rootPath, root) != 0 ||
                root.openFile(below, platform::kOpenRead, f, platform::kModeDefault, &st) != 0)
                return -2;
        }
    } else {
        if (platform::openFile(s.path, platform::kOpenRead, f) != 0) return -2;
        if (platform::statHandle(f.fd(), st) != 0) return -3;
    }
    if (!st.isRegular || st.size != size) return -3;
    s.file.handle = std::move(f);
    s.mapSerial = serial;
    s.mapPosition = pos;
    return pos + 1;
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
    const int r = out.sendFile(s.file.handle.fd(), offset, s.rangeLength, settings.File_sendtimeout,
                               sent, [&s, &left, &atEnd, &floor, this](int64_t moved) {
                                   s.lastSendTime = now();
                                   left -= moved;
                                   floor.moved += moved;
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

void ZR_WebSvr::endSession(ZR_HttpSession& s, bool streamedWhole) {
    // The record is given back before the client can see the end of its connection, so that
    // a client that connects again at once finds the session it just left free.
    SSL* tlsConn = s.tlsConn;
    s.tlsConn = nullptr;
    // A body cut short (the file shrank) gets no close notify: that is a TLS stream's orderly
    // end, which a client reading to the close takes for the whole file.
    const bool cutShort = s.state == kHttpStreaming && !streamedWhole;
    const int fd = s.takeSocket();
    const bool belowFloor = s.requestCode == kReqBelowFloor;
    {
        ZR_LockHold hold(lock);
        bytesSentTotal += static_cast<uint64_t>(s.bytesSent.load());
    }
    sessionLogf(s, -1, "%s exit now\r\n", "");
    s.throughput = 0;
    s.close();
    if (tlsConn) {
        for (int i = 0; i < 5 && !cutShort && SSL_shutdown(tlsConn) == 0; ++i)
            platform::yieldThread();
        SSL_free(tlsConn);
        ERR_clear_error();
    }
    if (fd == platform::kInvalidSocket) return;
    // A reader below the rate floor would take what the socket still holds at its trickle.
    if (belowFloor) return platform::resetAndClose(fd);
    if (!streamedWhole) platform::shutdownSocket(fd, platform::kShutdownBoth);
    platform::closeSocket(fd);
}

bool ZR_WebSvr::runSession(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) {
    if (settings.Log_level > 0) s.sessionLog.start();
    s.state = kHttpStarted;
    s.connectTime = now();
    bool whole = false;
    do {
        if (!checkRemoteIp(s.index)) {
            sessionLogf(s, 1, "%s bad remote ip\r\n", "");
            break;
        }
        s.state = kHttpAdmitted;
        if (settings.Http_protectmode && mapTable->shortCount <= 0 && mapTable->longCount <= 0 &&
            !throughputTest.armed.load(std::memory_order_acquire)) {
            sessionLogf(s, 1, "%s no active map items\r\n", "");
            break;
        }
        s.state = kHttpMapsPresent;
        if (s.tls && !firstByteArrives(s, workerStop)) {
            sessionLogf(s, 1, "%s no request\r\n", "");
            break;
        }
        if (s.tls && !tlsHandshake(s, workerStop)) {
            sessionLogf(s, 1, "%s ssl shake failed\r\n", "");
            break;
        }
        s.state = kHttpTlsReady;
        const int headRead = readHead(s, workerStop);
        if (headRead == kNoRequest) {
            sessionLogf(s, 1, "%s no request\r\n", "");
            break;
        }
        if (headRead < 0) {
            sessionLogf(s, 1, "%s read http head failed\r\n", "");
            // A connection closed or left idle before its head is what preconnects do; a
            // head cut off or past the limit is not.
            // One that gave way to a new connection did nothing wrong, and is told to come
            // again.
            if (s.headPhase == kHeadGaveWay) {
                if (!s.tlsConn) platform::sendSome(s.socket, kReplyBusy, sizeof kReplyBusy - 1);
            } else if (!s.stop && (headRead == kHeadTooLong || s.headLength > 0)) {
                firewall.recordFailure(s.peerAddress, s.isIpv4);
            }
            break;
        }
        uint8_t awaited = kHeadAwaited;
        if (!s.headPhase.compare_exchange_strong(awaited, kHeadTaken)) {
            // It gave way as the head came: told to come again, as one still waiting is.
            if (!s.tlsConn) platform::sendSome(s.socket, kReplyBusy, sizeof kReplyBusy - 1);
            break;
        }
        sessionLogf(s, 2, "%s success read head:\r\n%s", "", s.head);
        s.state = kHttpHeadRead;
        int parsed = parseHead(s);
        if (parsed < 0) {
            sessionLogf(s, 1, "%s bad http head %d\r\n", "", parsed);
            if (settings.Http_badhead404)
                sendHead(s, kReply404, sizeof kReply404 - 1, k404SendSeconds);
            if (headIsMalformed(s)) firewall.recordFailure(s.peerAddress, s.isIpv4);
            break;
        }
        sessionLogf(
            s, 4,
            "%s , success spilit head: %" PRIx64 " %" PRIx64 " %" PRIx64 " hkey=%s ext=%s\r\n", "",
            s.keys.dir64, s.keys.unicode, s.keys.hash, s.hkey, s.extension[0] ? s.extension : " ");
        s.state = kHttpHeadParsed;
        int found = findFile(s);
        if (found < 0) {
            s.requestCode = kReqNoMap;
            sessionLogf(s, 1, "%s failed to find map file %d\r\n", "", found);
            if (settings.Http_send404)
                sendHead(s, kReply404, sizeof kReply404 - 1, k404SendSeconds);
            if (isKeyGuess(found)) firewall.recordFailure(s.peerAddress, s.isIpv4);
            break;
        }
        if (found == 0) {
            streamThroughput(s);
            break;
        }
        records[2].addPeer(s.peerAddress, s.isIpv4);
        const int64_t size = s.fileSize;
        int64_t first = 0, length = size;
        if (s.range &&
            (!replyRange(s.rangeFirst, s.rangeLast, size, first, length) || s.path[0] == '\0')) {
            s.requestCode = kReqRangeUnfit;
            sessionLogf(s, 1, "%s check file seek failed\r\n", "");
            int n =
                platform::boundedFormat(s.replyHead, sizeof s.replyHead, kReplyUnsatisfiable, size);
            if (n > 0) sendHead(s, s.replyHead, n, k404SendSeconds);
            break;
        }
        s.rangeStart = first;
        s.rangeLength = length;
        const char* type = s.mime[0] ? s.mime : kOctetStream;
        int n = s.range ? platform::boundedFormat(s.replyHead, sizeof s.replyHead, kReplyRange,
                                                  type, length, first, first + length - 1, size)
                        : platform::boundedFormat(s.replyHead, sizeof s.replyHead, kReplyWhole,
                                                  type, size);
        sessionLogf(s, 2, "%s http response:\r\n%s", "", s.replyHead);
        sessionLogf(s, 4,
                    "%s stream para: file=%s filesize=%" PRId64 " file seek=%" PRId64
                    " file block=%" PRId64 " range=%s\r\n",
                    "", s.path, size, first, length, s.range ? "Yes" : "No");
        // Plain, the head waits for the first bytes of the file, so that a small reply leaves
        // in one segment.
        if (n < 0 || !sendHead(s, s.replyHead, n, kHeadSendSeconds, !s.tlsConn)) {
            sessionLogf(s, 1, "%s send http response failed.\r\n", "");
            break;
        }
        s.state = kHttpStreaming;
        s.lastSendTime = now();
        ++transferCount;
        whole = sendFile(s, workerStop);
        sessionLogf(s, 4,
                    "%s end of file task=%d ( transfer:%" PRId64 " fileblock:%" PRId64 " %" PRId64
                    ")\r\n",
                    "", whole ? 1 : 0, s.bytesSent.load(), length, size);
    } while (false);
    endSession(s, whole);
    return whole;
}

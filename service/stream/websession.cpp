// A session's stages on its pool thread: the record, the first byte and the TLS handshake, the
// request head and its Range, the map look-up and the file, the reply and the session's end.
#include "service/stream/websvr.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundations/mempool.h"
#include "foundations/sockethelp.h"
#include "platform/boundedfolder.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "service/core/addresskey.h"
#include "service/core/configuredroots.h"
#include "service/core/sharedtext.h"
#include "service/core/httpreplytext.h"

using namespace http_reply;

namespace {

constexpr int64_t k404SendSeconds = 5;
constexpr int64_t kTlsHandshakeSeconds = 65;
constexpr uint32_t kWaitStepMs = 2000;  // longest single wait of a stream task
constexpr int kTlsIdleRetries = 20;
constexpr int kHeadIdleRetries = 19;

constexpr int kHeadTooLong = -100;  // readHead: no blank line within kHttpHeadMax bytes
constexpr int kNoRequest = -101;    // readHead: not a byte within kHttpFirstByteMs
constexpr int kHeadWaits = -102;    // readHead: the task waits for more of the head

// The session's log lines (after its "Http <...> -> " prefix).
constexpr char kLogBadRemote[] = " bad remote ip\r\n";
constexpr char kLogNoMaps[] = " no active map items\r\n";
constexpr char kLogNoRequest[] = " no request\r\n";
constexpr char kLogShakeFailed[] = " ssl shake failed\r\n";
constexpr char kLogHeadFailed[] = " read http head failed\r\n";
constexpr char kLogHeadRead[] = " success read head:\r\n%s";
constexpr char kLogBadHead[] = " bad http head %d\r\n";
constexpr char kLogHeadSplit[] =
    " , success spilit head: %" PRIx64 " %" PRIx64 " %" PRIx64 " hkey=%s ext=%s\r\n";
constexpr char kLogNoMap[] = " failed to find map file %d\r\n";
constexpr char kLogRangeUnfit[] = " check file seek failed\r\n";
constexpr char kLogReply[] = " http response:\r\n%s";
constexpr char kLogStreamPara[] = " stream para: file=%s filesize=%" PRId64 " file seek=%" PRId64
                                  " file block=%" PRId64 " range=%s\r\n";
constexpr char kLogReplyFailed[] = " send http response failed.\r\n";
constexpr char kLogFileEnd[] =
    " end of file task=%d ( transfer:%" PRId64 " fileblock:%" PRId64 " %" PRId64 ")\r\n";
constexpr char kLogExit[] = " exit now\r\n";

// Sets what a task waits for; the caller parks it.
ZR_HttpStep waitFor(ZR_HttpSession& s, bool write, uint32_t ms) {
    s.waitWrite = write ? 1 : 0;
    s.waitMs = ms;
    return ZR_HttpStep::kWait;
}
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

// A request the parse turns down: its code is kept, result returned.
int badRequest(ZR_HttpSession& s, uint16_t code, int result) {
    s.requestCode = code;
    return result;
}

// The extension, what follows the last '.' of the path, into s.extension: its '.', null without
// one, or pathEnd when it is too long.
const char* takeExtension(ZR_HttpSession& s, const char* path, const char* pathEnd) {
    const char* dot = nullptr;
    for (const char* p = path; p < pathEnd; ++p)
        if (*p == '.') dot = p;
    s.extension[0] = '\0';
    if (!dot) return nullptr;
    const std::size_t n = static_cast<std::size_t>(pathEnd - dot - 1);
    if (n > kHttpExtensionMax) return pathEnd;
    std::memcpy(s.extension, dot + 1, n);
    s.extension[n] = '\0';
    return dot;
}

}  // namespace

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
    refusing = 0;
    streamTick = 0;
    pace = 0;
    paceMarkTick = 0;
    paceMarkBytes = 0;
    paceTick = 0;
    throughput = 0;
    range = 0;
    tlsWant = 0;
    requestCode = sendCode = state = 0;
    headLength = 0;
    connectTime = lastSendTime = 0;
    fileSize = rangeStart = rangeLength = bytesSent = 0;
    lastWriteTick = 0;
    acceptTick = 0;
    bodyTick = 0;
    bodyTaken = 0;
    headPhase = kHeadAwaited;
    stage = kStageOpen;
    waitWrite = 0;
    waitMs = 0;
    parked = 0;
    parkUntil = 0;
    armedSocket = platform::kInvalidSocket;
    firstByteBy = stageTick = 0;
    idleTries = 0;
    whole = false;
    send = ZR_SendState();
    floor = ZR_FloorState();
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
        for (int i = 0; i < 5 && SSL_shutdown(tlsConn.get()) == 0; ++i) platform::yieldThread();
        tlsConn.reset();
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
    return web->runSession(*s, stopRequest);
}

ZR_HttpStep ZR_WebSvr::ended(ZR_HttpSession& s, const char* line) {
    sessionLogf(s, 1, "%s", line);
    return ZR_HttpStep::kEnd;
}

ZR_HttpStep ZR_WebSvr::awaitFirstByte(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) {
    if (stopped(s, workerStop)) return noRequest(s);
    const int w = platform::waitReadable(s.socket, 0);
    if (w == platform::kWaitReady) {
        s.stage = kStageHandshake;
        return ZR_HttpStep::kNext;
    }
    const uint64_t t = platform::tickCount64();
    if (w == platform::kWaitError || t >= s.firstByteBy) return noRequest(s);
    return waitFor(s, false,
                   static_cast<uint32_t>(std::min<uint64_t>(s.firstByteBy - t, kWaitStepMs)));
}

ZR_HttpStep ZR_WebSvr::shakeHands(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) {
    if (!s.tlsConn && !newTlsConnection(s)) return handshakeFailed(s);
    for (;;) {
        if (stopped(s, workerStop)) return handshakeFailed(s);
        const int r = SSL_do_handshake(s.tlsConn.get());
        const int error = platform::currentSystemError();
        if (r == 1) {
            s.state = kHttpTlsReady;
            s.stage = kStageHead;
            return ZR_HttpStep::kNext;
        }
        const uint64_t t = platform::tickCount64();
        if (t - s.stageTick >= static_cast<uint64_t>(kTlsHandshakeSeconds) * 1000 || headLate(s))
            return handshakeFailed(s);
        const int err = SSL_get_error(s.tlsConn.get(), r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            // A peer that sends nothing of its next flight for a whole wait has given up.
            if (s.tlsWant != 0 && t >= s.parkUntil.load(std::memory_order_relaxed))
                return handshakeFailed(s);
            s.tlsWant = err == SSL_ERROR_WANT_READ ? 1 : 2;
            return waitFor(s, err == SSL_ERROR_WANT_WRITE, kWaitStepMs);
        }
        if ((err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && platform::isWouldBlock(error)) ||
            err == SSL_ERROR_NONE) {
            if (++s.idleTries > kTlsIdleRetries) return handshakeFailed(s);
            platform::yieldThread();
            continue;
        }
        ERR_clear_error();
        return handshakeFailed(s);
    }
}

bool ZR_WebSvr::newTlsConnection(ZR_HttpSession& s) {
    SSL_CTX* ctx = s.isIpv4 ? tlsContextV4.get() : tlsContextV6.get();
    if (!ctx) return false;
    s.tlsConn.reset(SSL_new(ctx));
    if (!s.tlsConn || SSL_set_fd(s.tlsConn.get(), s.socket) != 1) return false;
    SSL_set_mode(s.tlsConn.get(),
                 SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_accept_state(s.tlsConn.get());
    s.stageTick = platform::tickCount64();
    s.tlsWant = 0;
    s.idleTries = 0;
    return true;
}

bool ZR_WebSvr::headLate(const ZR_HttpSession& s) const {
    const int64_t t = now();
    return t < s.connectTime || t - s.connectTime > settings.Get_timeout;
}

int ZR_WebSvr::readTlsHead(ZR_HttpSession& s, std::size_t got) {
    SSL* tls = s.tlsConn.get();
    const int r = SSL_read(tls, s.head + got, static_cast<int>(kHttpHeadBuffer - got));
    const int error = platform::currentSystemError();
    if (r > 0) return r;
    const int err = SSL_get_error(tls, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        waitFor(s, err == SSL_ERROR_WANT_WRITE, kWaitStepMs);
        return kHeadWaits;
    }
    // Only a socket that would block is worth another try; a reset ends the request at once.
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && r < 0 &&
        platform::isWouldBlock(error) && ++s.idleTries <= kHeadIdleRetries) {
        waitFor(s, false, kWaitStepMs);
        return kHeadWaits;
    }
    ERR_clear_error();
    return -1;
}

int ZR_WebSvr::readHead(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) {
    // A plain connection comes here straight from the accept, and its first byte has
    // kHttpFirstByteMs to arrive (a TLS one waited for it before the handshake). The read is
    // tried first: the head of a request is there already as a rule.
    for (;;) {
        if (stopped(s, workerStop) || headLate(s)) return -1;
        const std::size_t got = static_cast<std::size_t>(s.headLength.load());
        int64_t n;
        if (s.tlsConn) {
            n = readTlsHead(s, got);
            if (n < 0) return static_cast<int>(n);
        } else {
            n = platform::recvSome(s.socket, s.head + got, kHttpHeadBuffer - got);
            if (n < 0 && platform::isWouldBlock(platform::lastSocketError())) {
                uint64_t wait = kWaitStepMs;
                if (got == 0) {
                    const uint64_t t = platform::tickCount64();
                    if (t >= s.firstByteBy) return kNoRequest;
                    wait = std::min<uint64_t>(wait, s.firstByteBy - t);
                }
                waitFor(s, false, static_cast<uint32_t>(wait));
                return kHeadWaits;
            }
            if (n <= 0) return -1;
        }
        const std::size_t total = got + static_cast<std::size_t>(n);
        s.head[total] = '\0';
        s.headLength = static_cast<int32_t>(total);
        if (total > 3 && std::memcmp(s.head + total - 4, "\r\n\r\n", 4) == 0)
            return static_cast<int>(total);
        if (total > kHttpHeadMax) return kHeadTooLong;
    }
}

int ZR_WebSvr::parseRange(ZR_HttpSession& s, const char* v) {
    while (*v == ' ' || *v == '\t') ++v;
    // A unit other than bytes is ignored, as HTTP asks: the whole file is sent.
    if (std::strncmp(v, "bytes=", 6) != 0) return 1;
    v += 6;
    const char* end = std::strstr(v, "\r\n");
    const std::size_t len = end ? static_cast<std::size_t>(end - v) : std::strlen(v);
    if (std::memchr(v, ',', len)) return badRequest(s, kReqRangeComma, -20);
    if (!std::memchr(v, '-', len)) return badRequest(s, kReqRangeNoDash, -21);
    while (*v == ' ') ++v;
    const int64_t first = parseDecimal(v);
    if (first == -2) return badRequest(s, kReqRangeOverflow, -24);
    if (*v != '-') return badRequest(s, kReqRangeNegative, -23);
    ++v;
    const int64_t last = parseDecimal(v);
    if (last == -2) return badRequest(s, kReqRangeOverflow, -24);
    while (*v == ' ' || *v == '\t') ++v;
    if (*v != '\r' && *v != '\0') return badRequest(s, kReqRangeNegative, -23);
    if (first >= 0 && last >= 0 && last < first) return badRequest(s, kReqRangeEndBelowStart, -23);
    s.range = 1;
    s.rangeFirst = first;
    s.rangeLast = last;
    return 1;
}

int ZR_WebSvr::parseHead(ZR_HttpSession& s) {
    const char* h = s.head;
    if (s.headLength <= 12) return badRequest(s, kReqShortHead, -1);
    const char* blank = std::strstr(h, "\r\n\r\n");
    if (!blank) return badRequest(s, kReqNoBlankLine, -2);
    if (blank - h <= 12) return badRequest(s, kReqHeadTooShort, -3);
    const char* lineEnd = std::strstr(h, "\r\n");
    if (lineEnd - h < 4) return badRequest(s, kReqFirstLineShort, -6);
    if (!equalsIgnoreCase(h, "get ", 4)) return badRequest(s, kReqNotGet, -7);
    if (const int r = parsePath(s, h + 4, lineEnd); r < 0) return r;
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

int ZR_WebSvr::parsePath(ZR_HttpSession& s, const char* path, const char* lineEnd) {
    if (*path != '/') return badRequest(s, kReqNoSlash, -8);
    const char* pathEnd = path;
    while (pathEnd < lineEnd && *pathEnd != ' ' && *pathEnd != '%') ++pathEnd;
    const char* dot = takeExtension(s, path, pathEnd);
    if (dot == pathEnd) return badRequest(s, kReqExtensionLong, -10);
    const char* second = static_cast<const char*>(
        std::memchr(path + 1, '/', static_cast<std::size_t>(pathEnd - path - 1)));
    if (!second) return badRequest(s, kReqNoSecondSlash, -11);
    if (second + 1 >= pathEnd) return badRequest(s, kReqNothingAfterSlash, -12);
    const char* p = path + 1;
    uint64_t dir64 = 0;
    const bool dirHex = parseHexKey(p, dir64);
    if (dirHex && *p == '_') {
        const std::size_t n = static_cast<std::size_t>(second - p - 1);
        if (n != kHttpHkeyLength) return badRequest(s, kReqHkeyLength, -15);
        std::memcpy(s.hkey, p + 1, n);
        s.hkey[n] = '\0';
        p = second;
    }
    if (!dirHex || p != second) return badRequest(s, kReqDir64NotHex, -16);
    p = second + 1;
    if (pathEnd - p < 3 || std::strncmp(p, "vn_", 3) != 0) return badRequest(s, kReqNoVn, -17);
    p += 3;
    uint64_t unicode = 0, hash = 0;
    if (!parseHexKey(p, unicode) || *p != '_') return badRequest(s, kReqKeysNotHex, -18);
    ++p;
    if (!parseHexKey(p, hash) || (p != pathEnd && p != dot))
        return badRequest(s, kReqKeysNotHex, -18);
    s.keys = {dir64, unicode, hash};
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

int ZR_WebSvr::takeThroughputTest(ZR_HttpSession& s) {
    ThroughputTest& t = throughputTest;
    if (s.keys.dir64 != 1 || !s.extension[0] || !t.armed.load(std::memory_order_acquire)) return 1;
    const int64_t at = now();
    if (at < t.armedAt || at - t.armedAt > kThroughputArmSeconds) {
        t.armed.store(0, std::memory_order_relaxed);
        return 1;
    }
    if (t.keys.unicode != s.keys.unicode || t.keys.hash != s.keys.hash ||
        t.isIpv4 != s.isIpv4.load() ||
        std::memcmp(t.address, s.peerAddress, s.isIpv4 ? 4 : 16) != 0 ||
        std::strcmp(s.extension, t.extension) != 0)
        return 1;
    // Security: a client runs one throughput test at a time, so that arming again and again
    // cannot hold one stream session after another with filler.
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
    return 1;
}

int ZR_WebSvr::findFile(ZR_HttpSession& s) {
    if (const int test = takeThroughputTest(s); test <= 0) return test;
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
    if (const int opened = openMapped(s, rootLength, f, st); opened < 0) return opened;
    if (!st.isRegular || st.size != size) return -3;
    s.file.handle = std::move(f);
    s.mapSerial = serial;
    s.mapPosition = pos;
    return pos + 1;
}

int ZR_WebSvr::openMapped(ZR_HttpSession& s, std::size_t rootLength, platform::FileHandle& f,
                          platform::FileStat& st) {
    if (rootLength == 0) {
        if (platform::openFile(s.path, platform::kOpenRead, f) != 0) return -2;
        return platform::statHandle(f.fd(), st) != 0 ? -3 : 0;
    }
    // Security: a mapped file is opened below the share or backup folder it was mapped from, so
    // a link put in its place since cannot lead outside.
    const std::string_view rootPath(s.path, rootLength);
    const char* below = s.path + rootLength + 1;
    const platform::BoundedFolder* held = rootFolders_.find(rootPath);
    if (held && held->openFile(below, platform::kOpenRead, f, platform::kModeDefault, &st) == 0)
        return 0;
    // The folder as its path leads to it now.
    platform::BoundedFolder root;
    if (openConfiguredRoot(rootPath, root) != 0 ||
        root.openFile(below, platform::kOpenRead, f, platform::kModeDefault, &st) != 0)
        return -2;
    return 0;
}

void ZR_WebSvr::endSession(ZR_HttpSession& s, bool streamedWhole) {
    // The record is given back before the client can see the end of its connection, so that
    // a client that connects again at once finds the session it just left free.
    SslPtr tlsConn = std::move(s.tlsConn);
    // A body cut short (the file shrank) gets no close notify: that is a TLS stream's orderly
    // end, which a client reading to the close takes for the whole file.
    const bool cutShort = s.state == kHttpStreaming && !streamedWhole;
    const int fd = s.takeSocket();
    const bool belowFloor = s.requestCode == kReqBelowFloor;
    {
        ZR_LockHold hold(lock);
        bytesSentTotal += static_cast<uint64_t>(s.bytesSent.load());
    }
    if (streamedWhole) noteStreamRate(s);
    sessionLogf(s, -1, kLogExit);
    s.throughput = 0;
    s.close();
    if (tlsConn) {
        for (int i = 0; i < 5 && !cutShort && SSL_shutdown(tlsConn.get()) == 0; ++i)
            platform::yieldThread();
        tlsConn.reset();
        ERR_clear_error();
    }
    if (fd == platform::kInvalidSocket) return;
    // A reader below the rate floor would take what the socket still holds at its trickle.
    if (belowFloor) return platform::resetAndClose(fd);
    if (!streamedWhole) platform::shutdownSocket(fd, platform::kShutdownBoth);
    platform::closeSocket(fd);
}

int ZR_WebSvr::runSession(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) {
    for (;;) {
        ZR_HttpStep step = ZR_HttpStep::kEnd;
        switch (s.stage) {
        case kStageOpen: step = openSession(s); break;
        case kStageFirstByte: step = awaitFirstByte(s, workerStop); break;
        case kStageHandshake: step = shakeHands(s, workerStop); break;
        case kStageHead: step = takeHead(s, workerStop); break;
        case kStageRequest: step = answerRequest(s); break;
        case kStageBody: step = streamBody(s, workerStop); break;
        default: break;
        }
        if (step == ZR_HttpStep::kNext) continue;
        if (step == ZR_HttpStep::kWait) {
            park(s);  // the task is the poller's now
            return 2;
        }
        const bool whole = s.whole;
        endSession(s, whole);
        return whole ? 1 : 0;
    }
}

bool ZR_WebSvr::checkRemoteIp(const ZR_HttpSession& s) {
    const bool v4 = s.isIpv4;
    int cls;
    if (v4) {
        uint32_t a;
        std::memcpy(&a, s.peerAddress, 4);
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
        cls = ipv6AddressClass(s.peerAddress);
    }
    const int32_t netType = v4 ? settings.Net_typev4 : settings.Net_typev6;
    if (netType == 1 && cls > 0) return false;
    if (netType == 2 && cls <= 0) return false;
    // Security: addresses that failed too often are refused before any TLS or head.
    return firewall.check(s.peerAddress, v4);
}

ZR_HttpStep ZR_WebSvr::openSession(ZR_HttpSession& s) {
    if (settings.Log_level > 0) s.sessionLog.start();
    s.state = kHttpStarted;
    s.connectTime = now();
    s.firstByteBy = platform::tickCount64() + kHttpFirstByteMs;
    if (!checkRemoteIp(s)) return ended(s, kLogBadRemote);
    s.state = kHttpAdmitted;
    if (settings.Http_protectmode && mapTable->shortCount <= 0 && mapTable->longCount <= 0 &&
        !throughputTest.armed.load(std::memory_order_acquire))
        return ended(s, kLogNoMaps);
    s.state = kHttpMapsPresent;
    if (s.tls) {
        s.stage = kStageFirstByte;
    } else {
        s.state = kHttpTlsReady;
        s.stage = kStageHead;
    }
    return ZR_HttpStep::kNext;
}

void ZR_WebSvr::tellBusy(ZR_HttpSession& s) {
    char reply[sizeof kReplyBusy + 8];
    const int n = platform::boundedFormat(reply, sizeof reply, kReplyBusy, retryAfterSeconds());
    if (n <= 0) return;
    if (s.tlsConn)
        sendHead(s, reply, n, k404SendSeconds);
    else
        platform::sendSome(s.socket, reply, static_cast<std::size_t>(n));
}

ZR_HttpStep ZR_WebSvr::noRequest(ZR_HttpSession& s) {
    return ended(s, kLogNoRequest);
}

ZR_HttpStep ZR_WebSvr::handshakeFailed(ZR_HttpSession& s) {
    return ended(s, kLogShakeFailed);
}

ZR_HttpStep ZR_WebSvr::takeHead(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) {
    const int headRead = readHead(s, workerStop);
    if (headRead == kHeadWaits) return ZR_HttpStep::kWait;
    if (headRead == kNoRequest) return noRequest(s);
    if (headRead < 0) {
        // A connection closed or left idle before its head is what preconnects do; a head cut
        // off or past the limit is not. One that gave way to a new connection did nothing
        // wrong, and is told to come again.
        if (s.headPhase == kHeadGaveWay || s.refusing)
            tellBusy(s);
        else if (!s.stop && (headRead == kHeadTooLong || s.headLength > 0))
            firewall.recordFailure(s.peerAddress, s.isIpv4);
        return ended(s, kLogHeadFailed);
    }
    if (s.refusing) {
        tellBusy(s);
        return ZR_HttpStep::kEnd;
    }
    uint8_t awaited = kHeadAwaited;
    if (!s.headPhase.compare_exchange_strong(awaited, kHeadTaken)) {
        // It gave way as the head came: told to come again, as one still waiting is.
        tellBusy(s);
        return ZR_HttpStep::kEnd;
    }
    sessionLogf(s, 2, kLogHeadRead, s.head);
    s.state = kHttpHeadRead;
    s.stage = kStageRequest;
    return ZR_HttpStep::kNext;
}

bool ZR_WebSvr::requestParsed(ZR_HttpSession& s) {
    const int parsed = parseHead(s);
    if (parsed < 0) {
        sessionLogf(s, 1, kLogBadHead, parsed);
        if (settings.Http_badhead404) sendHead(s, kReply404, sizeof kReply404 - 1, k404SendSeconds);
        if (headIsMalformed(s)) firewall.recordFailure(s.peerAddress, s.isIpv4);
        return false;
    }
    sessionLogf(s, 4, kLogHeadSplit, s.keys.dir64, s.keys.unicode, s.keys.hash, s.hkey,
                s.extension[0] ? s.extension : " ");
    s.state = kHttpHeadParsed;
    return true;
}

int ZR_WebSvr::requestedFile(ZR_HttpSession& s) {
    const int found = findFile(s);
    if (found == 0) return 0;
    if (found > 0) {
        records[2].addPeer(s.peerAddress, s.isIpv4);
        return 1;
    }
    s.requestCode = kReqNoMap;
    sessionLogf(s, 1, kLogNoMap, found);
    if (settings.Http_send404) sendHead(s, kReply404, sizeof kReply404 - 1, k404SendSeconds);
    if (isKeyGuess(found)) firewall.recordFailure(s.peerAddress, s.isIpv4);
    return -1;
}

ZR_HttpStep ZR_WebSvr::answerRequest(ZR_HttpSession& s) {
    if (!requestParsed(s)) return ZR_HttpStep::kEnd;
    const int found = requestedFile(s);
    if (found == 0) streamThroughput(s);
    if (found <= 0) return ZR_HttpStep::kEnd;
    return sendReplyHead(s);
}

ZR_HttpStep ZR_WebSvr::sendReplyHead(ZR_HttpSession& s) {
    const int64_t size = s.fileSize;
    int64_t first = 0, length = size;
    if (s.range &&
        (!replyRange(s.rangeFirst, s.rangeLast, size, first, length) || s.path[0] == '\0')) {
        s.requestCode = kReqRangeUnfit;
        sessionLogf(s, 1, kLogRangeUnfit);
        const int n =
            platform::boundedFormat(s.replyHead, sizeof s.replyHead, kReplyUnsatisfiable, size);
        if (n > 0) sendHead(s, s.replyHead, n, k404SendSeconds);
        return ZR_HttpStep::kEnd;
    }
    s.rangeStart = first;
    s.rangeLength = length;
    const char* type = s.mime[0] ? s.mime : kOctetStream;
    const int n =
        s.range ? platform::boundedFormat(s.replyHead, sizeof s.replyHead, kReplyRange, type,
                                          length, first, first + length - 1, size)
                : platform::boundedFormat(s.replyHead, sizeof s.replyHead, kReplyWhole, type, size);
    sessionLogf(s, 2, kLogReply, s.replyHead);
    sessionLogf(s, 4, kLogStreamPara, s.path, size, first, length, s.range ? "Yes" : "No");
    // Plain, the head waits for the first bytes of the file, so that a small reply leaves in
    // one segment.
    if (n < 0 || !sendHead(s, s.replyHead, n, kHeadSendSeconds, !s.tlsConn))
        return ended(s, kLogReplyFailed);
    s.state = kHttpStreaming;
    s.lastSendTime = now();
    ++transferCount;
    s.stage = kStageBody;
    return ZR_HttpStep::kNext;
}

ZR_HttpStep ZR_WebSvr::streamBody(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) {
    const int r = sendFile(s, workerStop);
    if (r == kSendWouldBlock) return waitFor(s, s.tlsWant != 1, kWaitStepMs);
    s.whole = r == kSendDone;
    sessionLogf(s, 4, kLogFileEnd, s.whole ? 1 : 0, s.bytesSent.load(), s.rangeLength.load(),
                s.fileSize.load());
    return ZR_HttpStep::kEnd;
}

#include "service/stream/websvr.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "foundations/sockethelp.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/random.h"
#include "platform/thread.h"
#include "service/core/addresskey.h"
#include "service/core/admission.h"
#include "service/core/replytext.h"
#include "service/core/sharedtext.h"
#include "service/core/threadpool.h"
#include "service/core/httpreplytext.h"

using namespace http_reply;

namespace {

constexpr char kThroughputExtension[] = "mem";

constexpr uint32_t kAcceptPollMs = 1000;
// How soon the accept thread looks again for a free record while TLS connections wait.
constexpr uint32_t kAcceptTlsWaitMs = 10;
constexpr int kAcceptYields = 2;  // turns given away before the accept thread sleeps
// The most processors on which the accept thread gives turns away at all.
constexpr int kAcceptYieldCpus = 2;

// Session times are dates (shown by the status commands) and ages (time-outs, the life of an
// arming): a step of the system clock must neither end nor stretch them.
int64_t defaultClock() {
    return platform::steadyUnixTime();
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

void peerBytes(const platform::SocketAddress& a, uint8_t out[16]) {
    std::memset(out, 0, 16);
    if (a.family == platform::AddressFamily::kIpv4)
        std::memcpy(out, &a.ipv4, 4);
    else if (a.family == platform::AddressFamily::kIpv6)
        std::memcpy(out, a.ipv6, 16);
}

}  // namespace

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
        // A TLS connection can be told nothing before its handshake, which needs a record:
        // while none is free it waits in the listen queue rather than being closed.
        const bool tlsWaits = !tlsRecordFree();
        for (int i = 0; i < kWebListenerCount; ++i) {
            const int which = kOrder[i];
            const bool tls = which == kWebHttpsV4 || which == kWebHttpsV6;
            items[i].socket = tls && tlsWaits ? platform::kInvalidSocket : listeners_[which].load();
            items[i].events = platform::kPollRead;
            open += items[i].socket != platform::kInvalidSocket;
        }
        if (!open) {
            platform::sleepMs(tlsWaits ? kAcceptTlsWaitMs : 1);
            continue;
        }
        int n = 0;
        for (int i = 0; i < yieldTurns && n <= 0; ++i) {
            platform::yieldThread();
            n = platform::pollSockets(items, kWebListenerCount, 0);
        }
        if (n <= 0)
            n = platform::pollSockets(items, kWebListenerCount,
                                      tlsWaits ? kAcceptTlsWaitMs : kAcceptPollMs);
        if (n <= 0) continue;
        for (int i = 0; i < kWebListenerCount && !acceptStopRequest; ++i) {
            if (!(items[i].ready & platform::kPollRead)) continue;
            const int which = kOrder[i];
            const bool ipv4 = which == kWebHttpV4 || which == kWebHttpsV4;
            const bool tls = which == kWebHttpsV4 || which == kWebHttpsV6;
            for (int k = 0; k < kWebAcceptBurst && !acceptStopRequest; ++k) {
                if (tls && !tlsRecordFree()) break;  // the rest wait in the listen queue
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

int ZR_WebSvr::retryAfterSeconds() {
    ZR_LockHold hold(retryLock_);
    const uint64_t tick = platform::tickCount64();
    if (sessionEnds_.empty() || tick - sessionEndsAt_ >= kHttpRetryAfterCacheMs)
        predictSessionEnds(tick);
    // Each client turned away is given a session of its own to come back for: the k-th still
    // waiting the k-th session to end, and past the table's sessions the next round of them.
    // While every stream is too young to tell, it is asked again soon, and nothing is promised.
    std::erase_if(promised_, [tick](uint64_t due) { return due <= tick; });
    const std::size_t k = promised_.size(), m = sessionEnds_.size();
    if (m == 0) return kHttpRetryAfterSeconds;
    const uint64_t due = std::max(tick + kHttpRetryAfterSeconds * 1000,
                                  sessionEnds_[k % m] + (k / m) * meanStreamMs_);
    const uint64_t seconds =
        std::clamp<uint64_t>((due - tick + 999) / 1000, kHttpRetryAfterSeconds, kHttpRetryAfterMax);
    if (promised_.size() < static_cast<std::size_t>(kHttpPromisesPerSession * sessionCount))
        promised_.push_back(tick + seconds * 1000);
    return static_cast<int>(seconds);
}

void ZR_WebSvr::predictSessionEnds(uint64_t tick) {
    // A reader keeps its pace: a stream of L bytes at pace P that began T ago ends in L / P - T.
    // A stream too young to have a pace of its own is taken at the pace of recent streams, or
    // of the others now. One past its head and not yet streaming ends within moments; sessions
    // before their heads tell nothing.
    sessionEnds_.clear();
    double wholeSum = 0, paceSum = 0;
    int paced = 0;
    std::vector<const ZR_HttpSession*> young;
    for (int i = 0; i < sessionCount; ++i) {
        const ZR_HttpSession& r = sessions_[i];
        if (!r.used.load(std::memory_order_acquire) || r.refusing) continue;
        const uint16_t state = r.state.load(std::memory_order_relaxed);
        const uint64_t began = r.streamTick.load(std::memory_order_relaxed);
        if (state < kHttpHeadRead) continue;
        if (state < kHttpStreaming || began == 0 || r.lastWriteTick.load() != 0) {
            sessionEnds_.push_back(tick);
            continue;
        }
        const double pace = r.pace.load(std::memory_order_relaxed);
        if (pace <= 0) {
            young.push_back(&r);
            continue;
        }
        paceSum += pace;
        ++paced;
        wholeSum += addSessionEnd(r, pace, tick);
    }
    const double recent = recentRate_.load(std::memory_order_relaxed);
    const double others = recent > 0 ? recent : paced > 0 ? paceSum / paced : 0;
    for (const ZR_HttpSession* r : young)
        if (others > 0) wholeSum += addSessionEnd(*r, others, tick);
    std::sort(sessionEnds_.begin(), sessionEnds_.end());
    meanStreamMs_ =
        sessionEnds_.empty() ? 0 : static_cast<uint64_t>(wholeSum / sessionEnds_.size());
    sessionEndsAt_ = tick;
}

double ZR_WebSvr::addSessionEnd(const ZR_HttpSession& r, double pace, uint64_t tick) {
    const double whole = static_cast<double>(r.rangeLength.load()) / pace;
    const double ran = static_cast<double>(tick - r.streamTick.load(std::memory_order_relaxed));
    sessionEnds_.push_back(tick + static_cast<uint64_t>(std::max(0.0, whole - ran)));
    return whole;
}

void ZR_WebSvr::notePace(ZR_HttpSession& s, uint64_t tick) {
    if (s.paceMarkTick == 0) {
        if (tick - s.streamTick.load(std::memory_order_relaxed) < kHttpPaceFromMs) return;
        s.paceMarkTick = tick;
        s.paceMarkBytes = s.bytesSent.load();
        s.paceTick = tick;
        return;
    }
    if (tick - s.paceTick < kHttpPaceWindowMs) return;
    // Since the mark: readers that take in bursts (curl's rate limit) even out.
    const double moved = static_cast<double>(s.bytesSent.load() - s.paceMarkBytes);
    s.pace.store(moved / static_cast<double>(tick - s.paceMarkTick), std::memory_order_relaxed);
    s.paceTick = tick;
}

void ZR_WebSvr::noteStreamRate(const ZR_HttpSession& s) {
    const uint64_t began = s.streamTick.load(std::memory_order_relaxed);
    const uint64_t ran = began ? platform::tickCount64() - began : 0;
    if (ran < kHttpPaceWindowMs || s.bytesSent <= 0) return;
    // The mean of recent streams, each weighing an eighth.
    const double rate = static_cast<double>(s.bytesSent) / static_cast<double>(ran);
    double seen = recentRate_.load(std::memory_order_relaxed);
    while (!recentRate_.compare_exchange_weak(seen, seen > 0 ? seen + (rate - seen) / 8 : rate)) {}
}

void ZR_WebSvr::refuse(platform::Socket s, bool tls) {
    if (!tls) {
        // One write: the send buffer of a new connection is empty, so the line goes whole.
        char reply[sizeof kReplyBusy + 8];
        const int n = platform::boundedFormat(reply, sizeof reply, kReplyBusy, retryAfterSeconds());
        if (n > 0) platform::sendSome(s, reply, static_cast<std::size_t>(n));
        // What the client sent already is read away, so that the close ends the stream in
        // order: a reset in its place makes some clients drop the reply unread.
        char in[2048];
        platform::recvSome(s, in, sizeof in);
    }
    platform::shutdownSocket(s, platform::kShutdownBoth);
    platform::closeSocket(s);
}

bool ZR_WebSvr::giveWayFor(ZR_HttpSession& chosen, bool beforeItsHead) {
    // What the verdict chose it as, not what it is now: a head read between the snapshot and
    // here makes a reader whose body has barely begun, and a reader gives way only by the
    // reader rule.
    uint8_t awaited = kHeadAwaited;
    if (beforeItsHead && !chosen.headPhase.compare_exchange_strong(awaited, kHeadGaveWay))
        return false;  // its head came meanwhile
    chosen.stop = 1;
    if (beforeItsHead) ++refusedCount;  // it is answered as one turned away
    // Before its head only the read side is shut down: the stream task's wait ends at once,
    // and it answers and closes its own socket. A reader's send ends on the shut socket.
    chosen.borrowSocket([beforeItsHead](int fd) {
        platform::shutdownSocket(fd,
                                 beforeItsHead ? platform::kShutdownRead : platform::kShutdownBoth);
    });
    if (settings.Log_level > 1 && log.started) {
        char line[120];
        int n = platform::boundedFormat(line, sizeof line,
                                        beforeItsHead ? kLogGaveWayBeforeHead : kLogReaderGaveWay,
                                        int(chosen.index));
        if (n > 0) log.write(line, n, false);
    }
    return true;
}

ZR_HttpSession* ZR_WebSvr::freedRecord(ZR_HttpSession& chosen, ZR_HttpSession* free) {
    if (free) return free;
    const uint64_t start = platform::tickCount64();
    do {
        platform::sleepMs(1);
        if (!chosen.used.load(std::memory_order_acquire)) return &chosen;
    } while (platform::tickCount64() - start < kHttpYieldWaitMs);
    return nullptr;
}

ZR_HttpSession* ZR_WebSvr::admit(const uint8_t address[16], bool ipv4) {
    ZR_HttpSession* free = nullptr;
    ZR_StreamSnapshot snap;
    snap.tableSize = sessionCount;
    snap.client = addressKey(address, ipv4);
    const uint64_t tick = platform::tickCount64();
    seen_.clear();
    for (int i = 0; i < sessionCount; ++i) {
        // Only this thread writes the address of a record, before it marks the record used.
        const ZR_HttpSession& r = sessions_[i];
        if (!r.used.load(std::memory_order_acquire)) {
            if (!free) free = &sessions_[i];
            continue;
        }
        ZR_StreamSession v;
        v.index = i;
        v.client = addressKey(r.peerAddress, r.isIpv4);
        v.beforeHead = beforeHead(r) && !r.stop.load(std::memory_order_relaxed);
        // A session that is writing the end of a short reply is over for its client, which
        // may already be connecting again; one that stays there past the grace counts.
        const uint64_t last = r.lastWriteTick.load(std::memory_order_acquire);
        v.counts = last == 0 || tick - last >= kReplyEndGraceMs;
        v.acceptTick = r.acceptTick.load();
        const uint64_t body = r.bodyTick.load(std::memory_order_acquire);
        const bool reading = body != 0 && !r.stop.load(std::memory_order_relaxed) && tick > body;
        v.bodyMs = reading ? tick - body : 0;
        v.bodyTaken = r.bodyTaken.load(std::memory_order_relaxed);
        seen_.push_back(v);
    }
    // A free record is room whether or not a worker is idle this moment: a stream task holds a
    // worker only while it runs and parks while it waits, so a busy pool delays a new task (it
    // is offered again) and is no reason to refuse a connection or to stop a reader.
    snap.hasFree = free != nullptr;
    snap.sessions = seen_;
    // Which sessions before their heads hold them back is looked at (a peek each) only once
    // those fill their part of the table.
    if (streamNeedsHeadLook(snap)) {
        for (ZR_StreamSession& v : seen_)
            v.holdsBack = v.beforeHead && holdsHeadBack(sessions_[v.index], tick);
        snap.headsLooked = true;
    }
    for (;;) {
        const ZR_AdmissionVerdict verdict = streamAdmission(snap);
        if (verdict.verdict == ZR_Verdict::kRefuseClientHeld) ++addressFullCount;
        if (verdict.verdict != ZR_Verdict::kAdmitAfterGiveWay)
            return verdict.admitted() ? free : nullptr;
        ZR_StreamSession* seen = nullptr;
        for (ZR_StreamSession& v : seen_)
            if (v.index == verdict.giveWay) seen = &v;
        if (giveWayFor(sessions_[verdict.giveWay], seen->holdsBack))
            return freedRecord(sessions_[verdict.giveWay], free);
        // Its head came as it was chosen: the verdict is given again without it.
        seen->holdsBack = seen->beforeHead = false;
    }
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
    ZR_HttpSession* refusal = free || !tls ? nullptr : refusalRecord();
    if (!free) {
        logLine(0, "Http main: <session full-> disconnect protocol=%d ssl=%d>:%s port:%u\r\n", -1);
        ++refusedCount;
        if (!refusal) return refuse(s, tls);
    }
    ZR_HttpSession& r = free ? *free : *refusal;
    r.resetForConnect();
    if (refusal) {
        // Answered after its handshake; it holds no head back for the admission rules.
        r.refusing = 1;
        r.headPhase = kHeadTaken;
    }
    r.isIpv4 = ipv4;
    r.tls = tls;
    r.socket = s;
    r.peerSockaddr = peer;
    std::memcpy(r.peerAddress, address, 16);
    r.acceptTick = platform::tickCount64();
    r.used.store(1, std::memory_order_release);
    logLine(1, "Http main: <position=%d protocol=%d ssl=%d>:%s port:%u\r\n", int(r.index));
    if (threadPool && threadPool->postTask(r.index, kTaskHttp, ipv4 ? 0 : 1, tls, this)) return;
    // Every stream worker is busy this moment (many tasks run at once): the task waits for one
    // with the parked ones, as a task that parked does, and the poller offers it again.
    if (threadPool && !stopping.load()) return offerAgain(r);
    logLine(0,
            "Http stream thread: <thread full , disconnect position=%d protocl=%d ssl=%d>:%s "
            "port:%u\r\n",
            int(r.index));
    ++poolFullCount;
    refuse(r.takeSocket(), tls);
    r.close();
}

ZR_HttpSession* ZR_WebSvr::refusalRecord() {
    for (int i = sessionCount; i < recordCount_; ++i)
        if (!sessions_[i].used.load(std::memory_order_acquire)) return &sessions_[i];
    return nullptr;
}

bool ZR_WebSvr::tlsRecordFree() const {
    for (int i = 0; i < recordCount_; ++i)
        if (!sessions_[i].used.load(std::memory_order_acquire)) return true;
    return false;
}

// ---- admission and lookups ----------------------------------------------------------------------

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
    return platform::boundedFormat(out, size, ftp_reply::stream::kThroughputArmed, t.keys.unicode,
                                   t.keys.hash);
}

// ---- status lines -------------------------------------------------------------------------------

int ZR_WebSvr::listSession(int position, char* out, std::size_t size) {
    if (!out || size == 0) return 0;
    int n;
    if (!sessions_)
        n = platform::boundedFormat(out, size, ftp_reply::stream::kSessionsNotReady);
    else if (position < 0 || position >= sessionCount)
        n = platform::boundedFormat(out, size, ftp_reply::stream::kSessionOutOfRange);
    else if (!sessions_[position].used.load(std::memory_order_acquire))
        n = platform::boundedFormat(out, size, ftp_reply::stream::kSessionNotActive);
    else {
        const ZR_HttpSession& s = sessions_[position];
        char t1[40], t2[40], from[64];
        formatTimeText(s.connectTime, t1, sizeof t1);
        formatTimeText(s.lastSendTime, t2, sizeof t2);
        formatAddressText(s.peerAddress, s.isIpv4, from);
        n = platform::boundedFormat(
            out, size, ftp_reply::stream::kSessionLine, position, s.serial.load(),
            s.isIpv4 ? "Ipv4" : "Ipv6", unsigned(s.state), unsigned(s.requestCode),
            unsigned(s.sendCode), s.mapPosition.load(), s.mapSerial.load(), s.bytesSent.load(),
            s.rangeLength.load(), s.rangeStart.load(), s.fileSize.load(), t1, t2, from);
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
        out, 1001, ftp_reply::stream::kSessionListLine, position, s.serial.load(),
        s.isIpv4 ? "Ipv4" : "Ipv6", unsigned(s.state), unsigned(s.requestCode),
        unsigned(s.sendCode), s.mapPosition.load(), s.mapSerial.load(), s.bytesSent.load(),
        s.rangeLength.load(), s.rangeStart.load(), s.fileSize.load(), t1, t2, from);
    return n < 0 ? 0 : n;
}

// The stream service's start and stop: the checks of what it is given (its TLS contexts, the
// map table, the memory pool), the session table, the listeners and the accept thread's
// start; at stop the end of every session.
#include "service/stream/websvr.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/format.h"
#include "platform/thread.h"
#include "service/core/listenaddress.h"

namespace {

// Texts of the service: its start and stop lines and start errors.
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

constexpr uint32_t kStopWaitMs = 30000;

}  // namespace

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
    recordCount_ = sessionCount + std::max(1, sessionCount / kHttpRefusalShare);
    sessions_.reset(new (std::nothrow) ZR_HttpSession[recordCount_]);
    if (!sessions_) {
        sessionCount = recordCount_ = 0;
        return fail(-4, kErrNoSessions);
    }
    random_.mix(platform::tickCount(), platform::currentThreadId(), 7, 3);
    for (int i = 0; i < recordCount_; ++i) {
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
        sessionCount = recordCount_ = 0;
        return false;
    }
    acceptRunning = acceptStopRequest = acceptStarted = 0;
    stopping = false;
    if (!startPoller()) {
        closeListeners(true);
        sessions_.reset();
        sessionCount = recordCount_ = 0;
        return fail(-51, kErrThread);
    }
    if (!acceptThread_.start([this] { acceptThread(); }, kWebAcceptStack, false)) {
        stopPoller();
        closeListeners(true);
        sessions_.reset();
        sessionCount = recordCount_ = 0;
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

void ZR_WebSvr::closeAllSessions() {
    if (!sessions_) return;
    for (int i = 0; i < recordCount_; ++i) {
        ZR_HttpSession& s = sessions_[i];
        s.stop = 1;
        // Only shut down: the stream task closes its own socket.
        if (s.used.load(std::memory_order_acquire))
            s.borrowSocket([](int fd) { platform::shutdownSocket(fd, platform::kShutdownBoth); });
    }
    const uint64_t deadline = platform::tickCount64() + kStopWaitMs;
    for (;;) {
        bool any = false;
        for (int i = 0; i < recordCount_; ++i)
            if (sessions_[i].used.load(std::memory_order_acquire)) {
                sessions_[i].stop = 1;
                any = true;
            }
        if (!any || platform::tickCount64() > deadline) break;
        platform::sleepMs(1);
    }
    // Parked tasks ended through the poller, which stops before the records are closed.
    stopPoller();
    for (int i = 0; i < recordCount_; ++i) sessions_[i].close();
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
    stopPoller();
    sessions_.reset();
    sessionCount = recordCount_ = 0;
    for (auto& r : records) r.clear();
    firewall.stop();
    if (log.started) log.flushToOwner();
    if (started_ && settings.Log_level > 0 && webLog.started)
        webLog.append(kWebStopLine, sizeof kWebStopLine - 1);
    started_ = false;
    webLog.stop();
}

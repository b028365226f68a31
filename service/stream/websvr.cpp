#include "service/stream/websvr.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr const char kWebStartLine[] = "******Http stream service start******\r\n";
constexpr const char kWebStopLine[] = "******Http stream service stopped success******\r\n";
constexpr const char kWebWallWarning[] = "Warning: web service  failed to start ip wall\r\n";
}  // namespace

ZR_WebSvr::ZR_WebSvr() {
    firewall.streamInstance = true;
    log.owner = &webLog;
}

ZR_WebSvr::~ZR_WebSvr() { stop(); }

bool ZR_WebSvr::start() {
    lastError = 0;
    errorText[0] = 0;
    if (started_) {
        lastError = -1;
        return false;
    }
    if (!mapTable) {
        lastError = -2;
        std::snprintf(errorText, sizeof errorText, "Error: web service found filemap is null: %d",
                      lastError);
        return false;
    }
    if (!memoryPool) {
        lastError = -3;
        return false;
    }
    if (settings.Log_level > 0 && webLog.started)
        webLog.append(kWebStartLine, sizeof kWebStartLine - 1);
    if (!firewall.start() && settings.Log_level > 0 && webLog.started)
        webLog.append(kWebWallWarning, sizeof kWebWallWarning - 1);
    sessionCount = settings.Max_session;
    stopping = false;
    started_ = true;
    runningFlag = true;
    return true;
}

void ZR_WebSvr::stop() {
    stopping = true;
    runningFlag = false;
    for (auto& r : records) r.clear();
    firewall.stop();
    if (log.started) log.flushToOwner();
    if (started_ && settings.Log_level > 0 && webLog.started)
        webLog.append(kWebStopLine, sizeof kWebStopLine - 1);
    started_ = false;
    webLog.stop();
}

int ZR_WebSvr::streamTask(int sessionIndex, uint8_t, int, std::atomic<uint8_t>*, void* service) {
    auto* web = static_cast<ZR_WebSvr*>(service);
    if (!web) return -1;
    if (sessionIndex < 0 || sessionIndex >= web->sessionCount) {
        ++web->badIndexCount;
        return -2;
    }
    return 0;
}

int ZR_WebSvr::listSession(int position, char* out, std::size_t size) {
    if (!out || size == 0) return 0;
    int n;
    if (!started_)
        n = std::snprintf(out, size, "450 not ready\r\n");
    else if (position < 0 || position >= sessionCount)
        n = std::snprintf(out, size, "450 out of range\r\n");
    else
        n = std::snprintf(out, size, "450 session not active\r\n");
    return n < 0 || static_cast<std::size_t>(n) >= size ? 0 : n;
}

int ZR_WebSvr::listSessionNext(int, char*) { return 0; }

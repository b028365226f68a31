// ZR_WebSvr: the read-only HTTP and HTTPS stream service for mapped files, and its session
// record ZR_HttpSession.
//
// This minimal form holds the interface, settings, logs and counters the server's start and
// stop sequences, the loader and the report use; start brings up its log and firewall and
// reports success, stop takes them down. The listeners, the accept thread and the stream
// sessions are built in place of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundations/lock.h"
#include "service/runtime/firewall.h"
#include "service/runtime/netrecord.h"
#include "service/runtime/daemonlog.h"
#include "service/runtime/serversettings.h"

typedef struct ssl_ctx_st SSL_CTX;
class ZR_MapFiles;
class ZR_MMemXPool;
class ZR_NorvoThreadPool;

constexpr std::size_t kWebErrorTextMax = 200;

struct ZR_HttpSession {
    std::atomic<bool> inUse{false};
    std::atomic<bool> stopRequested{false};
    bool isIpv4 = true;
};

class ZR_WebSvr {
public:
    ZR_WebSvr();
    virtual ~ZR_WebSvr();
    ZR_WebSvr(const ZR_WebSvr&) = delete;
    ZR_WebSvr& operator=(const ZR_WebSvr&) = delete;

    bool start();
    void stop();
    // The HTTP task a pool worker runs for one accepted stream connection.
    static int streamTask(int sessionIndex, uint8_t ipv6, int zero,
                          std::atomic<uint8_t>* stopRequest, void* service);
    int listSession(int position, char* out, std::size_t size);
    int listSessionNext(int position, char* out);

    ZR_HttpSettings settings;       // switches, ports, time-outs (copies made by the loader)
    ZR_DaemonLog webLog;            // wlog.txt
    ZR_MinMemLog log;               // the service's line log; handed to the web log
    ZR_IPFireWall firewall;
    ZR_NetRecord records[3];        // connections over IPv4, over IPv6, visitors
    SSL_CTX* tlsContextV4 = nullptr;
    SSL_CTX* tlsContextV6 = nullptr;
    ZR_MapFiles* mapTable = nullptr;
    ZR_MMemXPool* memoryPool = nullptr;
    ZR_NorvoThreadPool* threadPool = nullptr;
    int32_t lastError = 0;
    char errorText[kWebErrorTextMax + 1] = {0};

    std::atomic<bool> runningFlag{false};  // set while the service runs (probe code 9004)
    std::atomic<bool> stopping{false};
    ZR_Lock lock;                          // probe code 4001
    int32_t sessionCount = 0;

    std::atomic<uint64_t> acceptedCount{0}, refusedCount{0}, transferCount{0};
    std::atomic<uint64_t> fatalCount{0}, poolFullCount{0}, diskReadErrorCount{0};
    std::atomic<uint64_t> badIndexCount{0};

private:
    bool started_ = false;
};

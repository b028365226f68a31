// ZR_QornSvr: construction, the start sequence, the stop sequence and their helpers.
#include "service/server/qornsvr.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cinttypes>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include "foundations/tlssuites.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/misc.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "service/core/listenaddress.h"
#include "service/server/confine.h"
#include "service/server/servertext.h"
#include "stores/setinikeys.h"

namespace {

constexpr int64_t kRingLogMin = 8388608;  // a size limit this large makes a ring log
constexpr std::size_t kLogFilePathMax = 1280;
constexpr int kWriteLogLineMax = 1279;
// Linux answers connections beyond the backlog with SYN cookies and then drops a client's
// last handshake packet while the accept queue is full: the client believes it is connected
// and waits for a welcome that never comes. The queues hold a whole session table's burst.
constexpr int kFtpListenBacklog = 128;
constexpr int kImplicitListenBacklog = 128;
constexpr int kListenSendBuffer = 16384;
// A stop waits this long for a thread or the sessions before it gives up on them (and then
// leaves their memory alone rather than free it under a running thread).
constexpr uint32_t kStopWaitMs = 30000;
constexpr uint32_t kThreadStartWaitMs = 10000;

// Waits (sleeping, not spinning) until flag reads 0 or timeoutMs passed.
bool waitClear(const std::atomic<uint8_t>& flag, uint32_t timeoutMs) {
    uint64_t deadline = platform::tickCount64() + timeoutMs;
    while (flag.load() != 0) {
        if (platform::tickCount64() >= deadline) return false;
        platform::sleepMs(1);
    }
    return true;
}

void closeListenSocket(std::atomic<int>& socket, bool closeIt) {
    int s = socket.load();
    if (s == platform::kInvalidSocket) return;
    platform::shutdownSocket(s, platform::kShutdownBoth);
    if (closeIt) {
        platform::closeSocket(s);
        socket = platform::kInvalidSocket;
    }
}

}  // namespace

ZR_QornSvr::ZR_QornSvr() {
    initBase();
}

void ZR_QornSvr::initBase() {
    platform::ignoreSigpipe();
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

    serviceControl = nullptr;
    rebootStarter = nullptr;

    // Every file of the service is named by appending "config/..." to this folder.
    programFolder = platform::programFolder(true);
    if (programFolder.empty()) programFolder = "./";

    applyBuiltInSettings();
    tempAccountOn = 1;
    sessionsV4 = sessionsV6 = nullptr;

    listenControl.clear(this);
    timerControl.clear(this);
    ioControl.clear(this);
    mailControl.clear(this);
    backupControl.clear(this);
    for (auto& s : listenControl.sockets) s = platform::kInvalidSocket;
}

void ZR_QornSvr::applyBuiltInSettings() {
    settings = ServerSettings();
    applyMemberSettings();
}

// The members that keep their own copies of settings take them from the record.
void ZR_QornSvr::applyMemberSettings() {
    webService.settings = settings.http;
    mapTable.tableSize = settings.map.Max_items;
    mapTable.mimeLevel = settings.map.Http_mimetype;
    mapTable.timeoutNormal = settings.map.Timeout_normal;
    mapTable.timeoutMedia = settings.map.Timeout_media;
    mapTable.timeoutLongmap = settings.map.Timeout_longmap;
    firewall.applySettings(settings.ftpFirewall);
    webService.firewall.applySettings(settings.httpFirewall);
    webService.firewall.streamInstance = true;
    mailClient.settings = settings.mail;
    econn.connectTimeout = settings.Econn_connecttimeout;
    econn.dataWaitTimeout = settings.Econn_datawaittimeout;
}

ZR_QornSvr::~ZR_QornSvr() {
    platform::setThreadExecutionState(platform::kEsContinuous);
    {
        std::lock_guard<ZR_Lock> g(serverLock);
        ioTasks.clear();
        ioTaskCount_ = 0;
    }
    freeSessionTables();
    webService.tlsContextV4.reset();
    webService.tlsContextV6.reset();
    tlsContextV4.reset();
    tlsContextV6.reset();
    // Nothing may reach the pool through the process-wide pointer once it is gone.
    if (ZR_MMemXPool::processPool() == &pool) ZR_MMemXPool::setProcessPool(nullptr);
    eventLog.deregisterSource();
    failLog.stop();
    ftpLog.stop();
}

ZR_FtpSession* ZR_QornSvr::session(int index, int family) const {
    ZR_FtpSession* table = family ? sessionsV6 : sessionsV4;
    if (!table || index < 0 || index >= settings.Max_users) return nullptr;
    return &table[index];
}

// ---- reporting ----------------------------------------------------------------------------

void ZR_QornSvr::stepLine(const char* text) {
    startLog.write(text, -1, false);
    if (settings.Debug_mode) {
        startLog.flushToOwner();
        ftpLog.requestFlush();
    }
}

void ZR_QornSvr::reportEvent(int type, const char* text) {
    if (eventLog.isRegistered() && eventLog.hasBuffer()) eventLog.report(type, text);
}

void ZR_QornSvr::reportWarning(const std::string& line) {
    stepLine(line.c_str());
    std::string entry = line;
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
    reportEvent(platform::kEventTypeWarning, entry.c_str());
    // The manager prints the warnings as such: the word is not repeated.
    constexpr std::string_view kWord = "Warning: ";
    if (entry.compare(0, kWord.size(), kWord) == 0) entry.erase(0, kWord.size());
    startWarnings_.push_back(std::move(entry));
}

bool ZR_QornSvr::startFailed(const char* stepText, const char* eventText,
                             const ZR_ListenFailure* why) {
    stepLine(stepText);
    reportEvent(kEventError, eventText);
    startFailure_ = eventText;
    startFailureCode_ = 0;
    if (why != nullptr && why->code != 0) {
        startFailure_ += ": " + why->text;
        startFailureCode_ = why->code > 0 ? why->code : 0;
    }
    return false;
}

bool ZR_QornSvr::writeLogLine(const char* text, int length) {
    if (!text) return false;
    if (length < 1) length = static_cast<int>(std::strlen(text));
    if (length < 1 || length > kWriteLogLineMax || settings.Log_level <= 0) return false;
    char line[kWriteLogLineMax + 64];
    int n = formatLogTimePrefix(platform::unixTime(), line);
    if (n < 0) n = 0;
    line[n++] = ' ';
    std::memcpy(line + n, text, static_cast<std::size_t>(length));
    n += length;
    return ftpLog.append(line, static_cast<std::size_t>(n));
}

// ---- start --------------------------------------------------------------------------------

bool ZR_QornSvr::checkConfigDir() {
    std::string path = programFolder + "/config";
    for (std::size_t at; (at = path.find("//")) != std::string::npos;) path.erase(at, 1);
    platform::FileStat st;
    return platform::statPath(path.c_str(), st) == 0 && st.isDir;
}

std::string ZR_QornSvr::logFolder() const {
    if (settings.Log_path[0] == '\0') return programFolder + "config/";
    // The loader cuts a trailing '/' except from the root folder itself.
    std::string folder = settings.Log_path;
    if (folder.back() != '/') folder += '/';
    return folder;
}

namespace {
// Opens log at path and starts its writer: "" when it runs, else why not in words.
std::string startLogAt(ZR_DaemonLog& log, const std::string& path) {
    if (path.size() > kLogFilePathMax) return kLogPathTooLong;
    log.setPath(path.c_str());
    if (log.start()) return std::string();
    switch (log.lastError) {
    case -5: return platform::errorText(log.openError);
    case -6: return kLogNoMemory;
    case -7: return kLogNoWriter;
    default: return "error " + std::to_string(log.lastError);
    }
}
}  // namespace

bool ZR_QornSvr::startLogFile(ZR_DaemonLog& log, const char* fileName, std::string& warning) {
    warning.clear();
    if (log.started) return true;
    log.sizeLimit =
        settings.Log_maxsize >= kRingLogMin ? static_cast<uint64_t>(settings.Log_maxsize) : 0;
    const std::string path = logFolder() + fileName;
    const std::string why = startLogAt(log, path);
    if (why.empty()) return true;
    // A file that cannot be opened in Log_path goes where the logs of a Log_path that names
    // no folder go, so that its lines are kept; the warning says where.
    warning = kLineLogOpenFailed + path + ": " + why;
    const std::string config = programFolder + "config/" + fileName;
    if (config != path) {
        const std::string whyThere = startLogAt(log, config);
        warning += whyThere.empty() ? kLogWrittenTo + config
                                    : kLogNorAt + config + ": " + whyThere + kLogLinesLost;
    } else {
        warning += kLogLinesLost;
    }
    warning += "\r\n";
    return log.started != 0;
}

bool ZR_QornSvr::startThread(ThreadControl& control, void (*proc)(ThreadControl*),
                             unsigned stackSize) {
    control.clear(this);
    ThreadControl* c = &control;
    if (!control.thread.start([c, proc] { proc(c); }, stackSize, true)) return false;
    uint64_t deadline = platform::tickCount64() + kThreadStartWaitMs;
    while (!control.running.load() && !control.started.load()) {
        if (platform::tickCount64() >= deadline) return false;
        platform::sleepMs(1);
    }
    return control.running.load() != 0 || control.started.load() != 0;
}

// The start sequence, step by step; each step returns false at a failure that ends the start
// (its step line and error event are then written).
bool ZR_QornSvr::start() {
    // The listener hands every accepted connection to the session task: without one the
    // service would take connections it never serves.
    if (sessionTask == nullptr) {
        startFailure_ = kEvNoSessionTask;
        return false;
    }
    std::vector<std::string> configWarnings;
    if (!startConfigAndLogs(configWarnings)) return false;
    stepLine(kStepStartHead);
    stepLine(kStepLoadConfig);
    if (!setIniFailure_.empty()) stepLine(("Warning: " + configLoadFailure() + "\r\n").c_str());
    if (const std::string& line = confinementLine(); !line.empty()) {
        stepLine((line + "\r\n").c_str());
        reportEvent(kEventInformation, line.c_str());
    }
    for (const std::string& warning : configWarnings) reportWarning(warning);
    for (const std::string& warning : unusableServiceFolders(programFolder, settings))
        reportWarning(warning);
    econn.log.owner = &ftpLog;
    econn.enableV4 = settings.Service_enablev4;
    econn.enableV6 = settings.Service_enablev6;

    return startMemoryAndTables() && startEconnAndPool() && startStreamAndThreads() && startDone();
}

// The event source, set.ini, the banner and the logs. The values set.ini gave that were
// replaced are collected in warnings and reported once the start log runs.
bool ZR_QornSvr::startConfigAndLogs(std::vector<std::string>& warnings) {
    if (eventLog.hasBuffer() && !eventLog.isRegistered()) eventLog.registerSource(kEventSourceName);
    reportEvent(kEventInformation, kEvServiceStart);

    if (!checkConfigDir()) {
        reportEvent(kEventError, kEvNoConfigDir);
        startFailure_ = std::string(kEvNoConfigDir) + ": " + programFolder + "config";
        startFailureCode_ = ENOENT;
        return false;
    }
    startTime = platform::unixTime();

    std::string iniPath = programFolder + "config/set.ini";
    // The replaced values are reported once the logs run (the log folder is a setting).
    if (!loadConfig(iniPath.c_str(), &warnings))
        reportEvent(kEventInformation, configLoadFailure().c_str());
    applyMemberSettings();

    std::snprintf(banner_, sizeof banner_, kWelcomeBanner, kServiceVersionMajor,
                  kServiceVersionMinor, static_cast<unsigned long long>(settings.Ftp_shakecode));

    // A log that cannot be opened is reported with the replaced values, once the start log
    // runs; when nlog.txt itself is lost, its warning still reaches the system log and the
    // manager's status record.
    std::string warning;
    if (!startLogFile(ftpLog, kFtpLogFile, warning))
        reportEvent(kEventInformation, kEvFtpLogFailed);
    if (!warning.empty()) warnings.push_back(warning);

    if (!startLogFile(failLog, kFailLogFile, warning)) {
        writeLogLine(kLineFailLogWarning, -1);
        reportEvent(kEventInformation, kEvFailLogFailed);
    }
    if (!warning.empty()) warnings.push_back(warning);

    startLog.owner = &ftpLog;
    if (!startLog.start()) {
        if (settings.Debug_mode) writeLogLine(kLineStartLogWarning, -1);
        reportEvent(kEventInformation, kEvStartLogFailed);
    }

    timerLog.owner = &ftpLog;
    listenLog.owner = &ftpLog;
    timerLog.start();
    listenLog.start();
    mapTable.log.owner = &ftpLog;
    if (settings.Log_level > 3) {
        mapTable.logOn = true;
        mapTable.log.start();
    }
    threadPool.log.owner = &ftpLog;
    threadPool.logLevel = settings.Log_level;

    return true;
}

// The memory pool, the board, the stream log, TLS, the session tables, the map table, the
// recent-client records and the firewall.
bool ZR_QornSvr::startMemoryAndTables() {
    stepLine(kStepMemoryPool);
    if (!pool.start(static_cast<uint64_t>(settings.Mpool_large),
                    static_cast<uint64_t>(settings.Mpool_big),
                    static_cast<uint64_t>(settings.Mpool_middle),
                    static_cast<uint64_t>(settings.Mpool_small)))
        return startFailed(kStepMemoryPoolFailed, kEvMemoryPoolFailed);
    ZR_MMemXPool::setProcessPool(&pool);
    webService.memoryPool = &pool;
    webService.threadPool = &threadPool;

    if (settings.Bbs_enable) board.reset();

    if (settings.Log_level > 0) {
        std::string warning;
        if (!startLogFile(webService.webLog, kWebLogFile, warning)) {
            stepLine(kLineWebLogWarning);
            reportEvent(kEventInformation, kEvWebLogFailed);
        }
        if (!warning.empty()) reportWarning(warning);
    }

    stepLine(kStepLoadSsl);
    if (!loadSslFile()) {
        // The file that failed and where its name came from, so that a fault in set.ini is
        // not taken for one of the certificate.
        const std::string why = sslFailure_ + " (" + tlsSettingSource() + ")";
        const std::string step = std::string(kStepLoadSslFailed) + ": " + why + "\r\n";
        const std::string event = std::string(kEvLoadSslFailed) + ": " + why;
        return startFailed(step.c_str(), event.c_str());
    }

    stepLine(kStepMallocUsers);
    if (!mallocUserMemory()) return startFailed(kStepMallocUsersFailed, kEvMallocUsersFailed);

    stepLine(kStepFileMap);
    if (!mapTable.start()) return startFailed(kStepFileMapFailed, kEvFileMapFailed);
    webService.mapTable = &mapTable;

    if (settings.Service_enablev4) {
        netRecords[kRecordConnectV4].init(kNetRecordDefaultSize);
        netRecords[kRecordLoginV4].init(kNetRecordDefaultSize);
    }
    if (settings.Service_enablev6) {
        netRecords[kRecordConnectV6].init(kNetRecordDefaultSize);
        netRecords[kRecordLoginV6].init(kNetRecordDefaultSize);
    }
    netRecords[kRecordLoginFail].init(kFailLogSlots);
    netRecords[kRecordDownload].init(kNetRecordDefaultSize);
    netRecords[kRecordUpload].init(kNetRecordDefaultSize);
    netRecords[kRecordLongMap].init(kNetRecordDefaultSize);

    if (!firewall.start()) {
        stepLine(kLineFirewallWarning);
        reportEvent(kEventInformation, kEvFirewallFailed);
    }

    return true;
}

// The extended connection service, the thread pool and the FTP listen sockets.
bool ZR_QornSvr::startEconnAndPool() {
    econn.enableV4 = settings.Service_enablev4;
    econn.enableV6 = settings.Service_enablev6;
    econn.portV4 = settings.Econ_portv4;
    econn.portV6 = settings.Econ_portv6;
    econn.connectTimeout = settings.Econn_connecttimeout;
    econn.dataWaitTimeout = settings.Econn_datawaittimeout;
    stepLine(kStepEconn);
    if (!econn.start()) return startFailed(kStepEconnFailed, kEvEconnFailed, &econn.listenFailure);

    threadPool.ftpTask = &ZR_QornSvr::ftpTaskProc;
    threadPool.httpTask = &ZR_WebSvr::streamTask;
    threadPool.streamConfine = [this] { return confineStreamWorker(); };
    threadPool.largest = settings.Pool_maxthread;
    threadPool.high = settings.Pool_high;
    threadPool.low = settings.Pool_low;
    threadPool.ftpReserve =
        static_cast<uint32_t>(settings.Max_users) *
        ((settings.Service_enablev4 ? 1u : 0u) + (settings.Service_enablev6 ? 1u : 0u));
    stepLine(kStepThreadPool);
    if (!serviceWork.start() || !threadPool.start())
        return startFailed(kStepThreadPoolFailed, kEvThreadPoolFailed);

    stepLine(kStepFtpPorts);
    if (!prepareFtpPorts())
        return startFailed(kStepFtpPortsFailed, kEvFtpListenFailed, &ftpListenFailure);
    // A second tick, so that the first workers are being started while the rest comes up.
    if (threadPool.daemonRunning())
        platform::ThreadMailbox::post(threadPool.daemonSlot.threadId.load(), kMsgPoolTask);

    return true;
}

// The HTTP stream service and the io, timer and listener threads.
bool ZR_QornSvr::startStreamAndThreads() {
    stepLine(kStepStream);
    if (!webService.start()) {
        char line[1024];
        std::snprintf(line, sizeof line, kStepStreamFailed, webService.lastError,
                      webService.errorText[0] ? webService.errorText : "Unknown");
        return startFailed(line, kEvStreamFailed, &webService.listenFailure);
    }

    stepLine(kStepIoDaemon);
    if (!startThread(ioControl, &ZR_QornSvr::ioDaemonThread, kThreadStackSmall))
        return startFailed(kStepIoDaemonFailed, kEvIoDaemonFailed);

    stepLine(kStepTimer);
    if (!startThread(timerControl, &ZR_QornSvr::Timerdaemon, kThreadStackSmall))
        return startFailed(kStepTimerFailed, kEvTimerFailed);

    stepLine(kStepListener);
    if (!startThread(listenControl, &ZR_QornSvr::ftpMainThread, kThreadStackSmall))
        return startFailed(kStepListenerFailed, kEvListenerFailed);

    return true;
}

bool ZR_QornSvr::startDone() {
    stepLine(kStepSuccess);
    reportEvent(kEventInformation, kEvStartSuccess);
    startLog.flushToOwner();
    if (settings.Debug_mode) ftpLog.requestFlush();
    return true;
}

bool ZR_QornSvr::mallocUserMemory() {
    const int n = settings.Max_users;
    if (n < 2 || n > 63) return false;
    const bool families[2] = {settings.Service_enablev4 != 0, settings.Service_enablev6 != 0};
    for (int f = 0; f < 2; ++f) {
        if (!families[f]) continue;
        ZR_FtpSession*& table = f ? sessionsV6 : sessionsV4;
        if (!table) table = new (std::nothrow) ZR_FtpSession[n];
        if (!table) return false;
        for (int i = 0; i < n; ++i) {
            ZR_FtpSession& s = table[i];
            s.index = static_cast<uint16_t>(i);
            s.isIpv4 = f == 0;
            s.sessionLog.owner = &ftpLog;
            // Session ids and nonces must not be guessable: the seeds come from the system's
            // random source, with the record's own position mixed in.
            uint64_t a = platform::random64(), b = platform::random64();
            if (f) std::swap(a, b);
            s.random.mix(static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                         static_cast<uint32_t>((2 * i) % 30), static_cast<uint32_t>(3 * i + 2));
        }
    }
    return sessionsV4 || sessionsV6;
}

namespace {
bool openListener(std::atomic<int>& slot, platform::AddressFamily family, uint16_t port,
                  int backlog) {
    int s = platform::createTcpSocket(family);
    if (s == platform::kInvalidSocket) return false;
    slot = s;  // kept for stop even when a later step fails
    if (!platform::setNonBlocking(s, true) || !platform::setOobInline(s, true) ||
        !platform::setSendBufferSize(s, kListenSendBuffer) || !platform::setNoDelay(s, true) ||
        !platform::setReuseAddress(s, true))
        return false;
    if (family == platform::AddressFamily::kIpv6 && !platform::setV6Only(s, true)) return false;
    if (!platform::bindSocket(s, serviceListenAddress(family, port))) return false;
    return platform::listenSocket(s, backlog);
}

bool makeListener(std::atomic<int>& slot, platform::AddressFamily family, uint16_t port,
                  int backlog, ZR_ListenFailure& failure) {
    if (openListener(slot, family, port, backlog)) return true;
    failure.record(family, port, platform::lastSocketError());
    return false;
}
}  // namespace

bool ZR_QornSvr::prepareFtpPorts() {
    const ServerSettings& c = settings;
    ftpListenFailure.clear();
    if ((c.Service_enablev4 && c.Service_portv4 == 0) ||
        (c.Service_enablev6 && c.Service_portv6 == 0) ||
        (!c.Service_enablev4 && !c.Service_enablev6))
        return false;
    auto& sk = listenControl.sockets;
    // IPv4 first, each family's ordinary listener before its implicit-TLS one.
    const struct {
        bool on;
        platform::AddressFamily family;
        int plain, implicit;
        uint16_t port, implicitPort;
    } families[2] = {
        {c.Service_enablev4 != 0, platform::AddressFamily::kIpv4, ListenControl::kV4,
         ListenControl::kImplicitV4, c.Service_portv4, c.Service_implicitv4},
        {c.Service_enablev6 != 0, platform::AddressFamily::kIpv6, ListenControl::kV6,
         ListenControl::kImplicitV6, c.Service_portv6, c.Service_implicitv6},
    };
    for (const auto& f : families) {
        if (!f.on) continue;
        if (!makeListener(sk[f.plain], f.family, f.port, kFtpListenBacklog, ftpListenFailure))
            return false;
        if (c.Implicit_mode && f.implicitPort != 0 &&
            !makeListener(sk[f.implicit], f.family, f.implicitPort, kImplicitListenBacklog,
                          ftpListenFailure))
            return false;
    }
    return sk[ListenControl::kV4] != platform::kInvalidSocket ||
           sk[ListenControl::kV6] != platform::kInvalidSocket;
}

namespace {
// What OpenSSL said about the call that just failed, then clears its queue: the system's
// words when a system call failed (the errno it queued; its own last entry then only says
// "system lib"), else its last queued error.
std::string tlsReason() {
    unsigned long last = 0, system = 0;
    for (unsigned long e; (e = ERR_get_error()) != 0; last = e)
        if (ERR_SYSTEM_ERROR(e)) system = e;
    if (system != 0) return platform::errorText(ERR_GET_REASON(system));
    const char* reason = last != 0 ? ERR_reason_error_string(last) : nullptr;
    return reason ? reason : (last != 0 ? "error " + std::to_string(last) : "no reason");
}

// Why a TLS file cannot be read, in the system's words; "" when it can. A FIFO would hold the
// start in OpenSSL's open until a writer came, a folder would read as no PEM text.
std::string unreadableFile(const char* path) {
    platform::FileStat st;
    if (int e = platform::statPath(path, st)) return platform::errorText(e);
    if (!st.isRegular) return "not a regular file";
    platform::FileHandle file;
    if (int e = platform::openFile(path, platform::kOpenRead, file)) return platform::errorText(e);
    return std::string();
}

// The TLS context of the settings; null and why (naming the file that failed) otherwise.
SslCtxPtr makeServerContext(const ServerSettings& c, std::string& why) {
    SslCtxPtr owner(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* ctx = owner.get();
    if (!ctx) {
        why = "no TLS context: " + tlsReason();
        return nullptr;
    }
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // Security: no suite without forward secrecy, no CBC suite, nothing below TLS 1.2.
    std::string unreadable;
    if (!applyTlsSuites(ctx)) {
        why = "the cipher suites were refused: " + tlsReason();
    } else if (!(unreadable = unreadableFile(c.TLS_certificatefile)).empty()) {
        why = std::string("certificate file ") + c.TLS_certificatefile + ": " + unreadable;
    } else if (SSL_CTX_use_certificate_file(ctx, c.TLS_certificatefile, SSL_FILETYPE_PEM) != 1) {
        why = std::string("certificate file ") + c.TLS_certificatefile + ": " + tlsReason();
    } else if (!(unreadable = unreadableFile(c.Tls_privatekeyfile)).empty()) {
        why = std::string("private key file ") + c.Tls_privatekeyfile + ": " + unreadable;
    } else {
        if (c.Tls_privatekeypass[0])
            SSL_CTX_set_default_passwd_cb_userdata(ctx, const_cast<char*>(c.Tls_privatekeypass));
        if (SSL_CTX_use_PrivateKey_file(ctx, c.Tls_privatekeyfile, SSL_FILETYPE_PEM) != 1)
            why = std::string("private key file ") + c.Tls_privatekeyfile + ": " + tlsReason();
        else if (SSL_CTX_check_private_key(ctx) != 1)
            why = std::string("private key file ") + c.Tls_privatekeyfile +
                  ": not the key of certificate file " + c.TLS_certificatefile;
        else
            return owner;
    }
    ERR_clear_error();
    return nullptr;
}
}  // namespace

bool ZR_QornSvr::loadSslFile() {
    const ServerSettings& c = settings;
    const bool needV4 =
        c.Service_ipv4tls || c.Enable_httpsv4 || (c.Implicit_mode && c.Service_implicitv4 != 0);
    // Only a TLS feature of the family asks for its context (an HTTPS port number alone does
    // not), as for IPv4: a service with TLS switched off starts without a certificate.
    const bool needV6 =
        c.Service_ipv6tls || c.Enable_httpsv6 || (c.Implicit_mode && c.Service_implicitv6 != 0);
    const bool need[2] = {needV4, needV6};
    for (int f = 0; f < 2; ++f) {
        if (!need[f]) continue;
        if (!c.TLS_certificatefile[0] || !c.Tls_privatekeyfile[0]) {
            sslFailure_ = std::string("no file named by ") +
                          setIniKey(c.TLS_certificatefile[0] ? ZR_SetKeyId::Tls_privatekeyfile
                                                             : ZR_SetKeyId::TLS_certificatefile)
                              .key;
            return false;
        }
        SslCtxPtr& ctx = f ? tlsContextV6 : tlsContextV4;
        if (!ctx) ctx = makeServerContext(c, sslFailure_);
        if (!ctx) return false;
        (f ? webService.tlsContextV6 : webService.tlsContextV4) = sharedSslCtx(ctx);
    }
    return true;
}

// ---- stop ---------------------------------------------------------------------------------

bool ZR_QornSvr::waitThreadEnd(ThreadControl& control, const char* name) {
    if (waitClear(control.running, kStopWaitMs)) {
        if (control.thread.joinable()) control.thread.join();
        return true;
    }
    char line[256];
    std::snprintf(line, sizeof line, kStepThreadStuck, name);
    stepLine(line);
    control.thread.detach();
    return false;
}

// Every session's stop request is set and its control connection shut down, which ends
// the worker's wait on it; the worker closes its own sockets.
void ZR_QornSvr::shutdownSessions() {
    for (int f = 0; f < 2; ++f) {
        ZR_FtpSession* table = f ? sessionsV6 : sessionsV4;
        if (!table) continue;
        for (int i = 0; i < settings.Max_users; ++i) {
            table[i].stopRequested = true;
            int s = table[i].controlSocket;
            if (s != platform::kInvalidSocket) platform::shutdownSocket(s, platform::kShutdownBoth);
        }
    }
}

// Waits up to kStopWaitMs until no record of the table is in use; false when one still is.
// The records' hand-back orders everything their workers did before this returns true.
bool ZR_QornSvr::waitSessionsEnded(const ZR_FtpSession* table) const {
    if (!table) return true;
    const uint64_t deadline = platform::tickCount64() + kStopWaitMs;
    for (;;) {
        bool busy = false;
        for (int i = 0; i < settings.Max_users && !busy; ++i) busy = table[i].inUse.acquire();
        if (!busy) return true;
        if (platform::tickCount64() >= deadline) return false;
        platform::sleepMs(1);
    }
}

// Waits until no record is in use, then frees both tables. A table whose sessions did not
// end in time is left allocated: freeing it under a running worker would corrupt memory.
bool ZR_QornSvr::freeSessionTables() {
    bool all = true;
    for (int f = 0; f < 2; ++f) {
        ZR_FtpSession*& table = f ? sessionsV6 : sessionsV4;
        if (!table) continue;
        if (!waitSessionsEnded(table)) {
            all = false;
            continue;
        }
        delete[] table;
        table = nullptr;
    }
    return all;
}

bool ZR_QornSvr::stop() {
    stepLine(kStepTryStop);

    // FTP main listener: shutting the listen sockets down ends its poll; they are closed
    // once it has left, so that no descriptor number is reused under it.
    listenControl.stopRequest = 1;
    for (auto& s : listenControl.sockets) closeListenSocket(s, false);
    if (listenControl.thread.joinable() || listenControl.running)
        waitThreadEnd(listenControl, "main listen thread");
    for (auto& s : listenControl.sockets) closeListenSocket(s, true);
    mapTable.stopping = true;
    stepLine(kStepListenerStopped);

    shutdownSessions();
    // The status and administration commands read the stream service's session table, which
    // its stop frees: the FTP sessions end first.
    waitSessionsEnded(sessionsV4);
    waitSessionsEnded(sessionsV6);

    webService.stop();
    stepLine(kStepStreamStopped);

    ioControl.stopRequest = 1;
    if (ioControl.running && ioControl.threadId)
        platform::ThreadMailbox::post(ioControl.threadId, kMsgIoStop);
    if (ioControl.running || ioControl.thread.joinable())
        waitThreadEnd(ioControl, "io daemon thread");
    stepLine(kStepIoStopped);

    if (timerControl.running) {
        timerControl.stopRequest = 1;
        uint64_t deadline = platform::tickCount64() + kStopWaitMs;
        while (timerControl.running && platform::tickCount64() < deadline) {
            wakeSemaphore.release(1);
            platform::sleepMs(1);
        }
    }
    if (timerControl.running || timerControl.thread.joinable())
        waitThreadEnd(timerControl, "timer daemon thread");
    stepLine(kStepTimerStopped);

    if (mailControl.running) {
        mailControl.stopRequest = 1;
        int s = mailClient.connection;
        if (s != platform::kInvalidSocket) platform::shutdownSocket(s, platform::kShutdownBoth);
    }
    if (mailControl.running || mailControl.thread.joinable())
        waitThreadEnd(mailControl, "mail thread");
    stepLine(kStepMailStopped);

    if (backupControl.running) backupControl.stopRequest = 1;
    if (backupControl.running || backupControl.thread.joinable())
        waitThreadEnd(backupControl, "auto backup thread");
    stepLine(kStepBackupStopped);

    shutdownSessions();
    freeSessionTables();
    stepLine(kStepUsersFreed);

    econn.stop();
    board.release();
    stepLine(kStepEconnStopped);

    threadPool.stop();
    serviceWork.stop();
    stepLine(kStepThreadPoolStopped);

    mapTable.release();
    stepLine(kStepFileMapStopped);

    firewall.stop();
    for (auto& r : netRecords) r.clear();
    webService.tlsContextV4.reset();
    webService.tlsContextV6.reset();
    tlsContextV4.reset();
    tlsContextV6.reset();
    // Buffers still held by sessions that did not end stay valid: the pool is released
    // only when every table is gone.
    if (!sessionsV4 && !sessionsV6) pool.releaseAll();
    stepLine(kStepPoolStopped);

    stepLine(kStepStopped);
    timerLog.flushToOwner();
    listenLog.flushToOwner();
    startLog.flushToOwner();
    if (settings.Debug_mode) ftpLog.requestFlush();
    ftpLog.stop();
    reportEvent(kEventInformation, kEvStopDone);
    return true;
}

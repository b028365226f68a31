#include "service/server/confine.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "stores/ftpaccount.h"
#include "stores/ftpresource.h"

#include "service/core/accountreader.h"
#include "service/core/dataconn.h"
#include "service/core/econn.h"
#include "service/core/serversettings.h"
#include "service/core/threadpool.h"
#include "service/server/qornsvr.h"
#include "service/server/servertext.h"

namespace {

std::string withoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string gConfinementLine;
bool gServiceConfined = false;

}  // namespace

std::vector<platform::ConfinedPath> serviceFolders(const std::string& programFolder,
                                                   const std::string& stateDir,
                                                   const ServerSettings& settings,
                                                   const ZR_FtpResource& shares,
                                                   const ZR_FtpAccount& accounts) {
    std::vector<platform::ConfinedPath> out;
    auto add = [&out](const std::string& path, int access) {
        if (path.empty()) return;
        for (const platform::ConfinedPath& p : out)
            if (p.path == path && p.access == access) return;
        out.push_back({withoutSlash(path), access});
    };
    for (const std::string& share : shares.paths) add(share, platform::kConfineRead);
    add(settings.Backup_source_1, platform::kConfineRead);
    add(settings.Backup_source_2, platform::kConfineRead);
    // config/ holds root's settings beside the service's logs and reports: plain files only,
    // no folders, links or programs of its making.
    const std::string config = programFolder + "config";
    add(config, platform::kConfineFiles);
    if (withoutSlash(settings.Log_path) != config)
        add(settings.Log_path, platform::kConfineReadWrite);
    for (int i = 0; i < kAccountSlotCount; ++i)
        if (const ZR_AccountSlot* a = accounts.accountAt(i); a && a->backupDir[0] != '\0')
            add(a->backupDir, platform::kConfineReadWrite);
    add(settings.Backup_dest_1, platform::kConfineReadWrite);
    add(settings.Backup_dest_2, platform::kConfineReadWrite);
    add(stateDir, platform::kConfineReadWrite);
    add(settings.TLS_certificatefile, platform::kConfineRead);
    add(settings.Tls_privatekeyfile, platform::kConfineRead);
    return out;
}

namespace {

// The configuration as the service reads it at start.
struct Configuration {
    ServerSettings settings;
    ZR_FtpResource shares;
    ZR_FtpAccount accounts;
    std::vector<ZR_UnreadableShare> unreadableShares;  // left out of shares
};

void readConfiguration(const std::string& programFolder, Configuration& c) {
    const std::string config = programFolder + "config/";
    loadServerSettings(c.settings, (config + "set.ini").c_str(), programFolder.c_str());
    loadServiceShareFile(c.shares, (config + "myshare.txt").c_str(), nullptr, &c.unreadableShares);
    c.accounts.hashMode = c.settings.Use_accountsha;
    loadServiceAccountFile(c.accounts, (config + "myaccount.ini").c_str());
}

}  // namespace

std::vector<platform::ConfinedPath> readServiceFolders(const std::string& programFolder,
                                                       const std::string& stateDir) {
    Configuration c;
    readConfiguration(programFolder, c);
    return serviceFolders(programFolder, stateDir, c.settings, c.shares, c.accounts);
}

std::vector<platform::ConfinedPath> serviceSystemPaths() {
    using platform::kConfineRead;
    // Found by tracing the service through its start, client sessions, mails and timer
    // passes: the libraries and the programs it starts (a machine restart runs systemctl),
    // time zones, the resolver, OpenSSL's configuration and roots, its own /proc entries and
    // the random source. /etc as a whole stays out: it holds the system's secrets.
    return {{"/usr", platform::kConfineReadExecute},   {"/etc/localtime", kConfineRead},
            {"/etc/resolv.conf", kConfineRead},        {"/etc/hosts", kConfineRead},
            {"/etc/host.conf", kConfineRead},          {"/etc/nsswitch.conf", kConfineRead},
            {"/etc/gai.conf", kConfineRead},           {"/etc/services", kConfineRead},
            {"/etc/protocols", kConfineRead},          {"/etc/ssl/openssl.cnf", kConfineRead},
            {"/etc/ssl/certs", kConfineRead},          {"/proc/self", kConfineRead},
            {"/proc/meminfo", kConfineRead},           {"/proc/stat", kConfineRead},
            {"/sys/devices/system/cpu", kConfineRead}, {"/dev/urandom", kConfineRead},
            {"/dev/null", platform::kConfineReadWrite}};
}

namespace {

// A sanitizer build writes its reports where its options' log_path says: that folder stays
// writable, or a report of the confined service would be lost. Its symbolizer reads the
// program itself to name functions and lines, and runs from the path its options give.
void addSanitizerPaths(std::vector<platform::ConfinedPath>& paths) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (value == nullptr) continue;
        const std::string options = value;
        const size_t at = options.find("log_path=");
        if (at == std::string::npos) continue;
        const std::string path = options.substr(at + 9, options.find_first_of(": ", at) - at - 9);
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0)
            paths.push_back({path.substr(0, slash), platform::kConfineReadWrite});
    }
    paths.push_back({platform::programFile(), platform::kConfineReadExecute});
    for (const char* name : {"ASAN_SYMBOLIZER_PATH", "TSAN_SYMBOLIZER_PATH"})
        if (const char* value = std::getenv(name); value != nullptr && value[0] == '/')
            paths.push_back({value, platform::kConfineReadExecute});
#else
    (void)paths;
#endif
}

// What every thread of the service reaches whatever it works for.
std::vector<platform::ConfinedPath> threadSystemPaths() {
    std::vector<platform::ConfinedPath> paths = serviceSystemPaths();
    addSanitizerPaths(paths);
    return paths;
}

// A session's or a stream worker's limits beyond its paths.
platform::ConfinementRules confinedWorkerRules() {
    platform::ConfinementRules r;
    r.paths = threadSystemPaths();
    r.limitConnect = true;
    r.scopeSignals = true;
    r.scopeAbstractSockets = true;
    r.noUnixSockets = true;
    return r;
}

}  // namespace

std::vector<uint16_t> serviceBindPorts(const ServerSettings& settings) {
    std::vector<uint16_t> ports = {0,
                                   settings.Service_portv4,
                                   settings.Service_portv6,
                                   settings.Service_implicitv4,
                                   settings.Service_implicitv6,
                                   settings.http.Service_portv4,
                                   settings.http.Service_portv6,
                                   settings.http.Service_sslv4port,
                                   settings.http.Service_sslv6port};
    // The Econn service takes its default for a port of the system's reserved range.
    for (uint16_t econn : {settings.Econ_portv4, settings.Econ_portv6})
        ports.push_back(econn <= 1024 ? kEconnDefaultPort : econn);
    uint32_t first = 0, end = 0;
    if (passivePortRange(settings.Basic_dataport, settings.Unsafe_limitrandomepasvportnum, first,
                         end))
        for (uint32_t p = first; p < end && p <= 65535; ++p)
            ports.push_back(static_cast<uint16_t>(p));
    // A passive listener falls back on ports drawn from the system's range.
    const std::vector<uint16_t>& draws = passiveDrawPorts();
    ports.insert(ports.end(), draws.begin(), draws.end());
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

platform::ConfinementRules sessionRules(const ZR_FtpResource& shares, int32_t level,
                                        const std::string& backupRoot) {
    platform::ConfinementRules r = confinedWorkerRules();
    for (std::size_t i = 0; i < shares.count(); ++i)
        // Security: a share above the session's level stays out of its reach.
        if (level >= shares.levels[i] && !shares.paths[i].empty())
            r.paths.push_back({withoutSlash(shares.paths[i]), platform::kConfineRead});
    if (!backupRoot.empty())
        r.paths.push_back({withoutSlash(backupRoot), platform::kConfineReadWrite});
    return r;
}

platform::ConfinementRules streamRules(const ZR_FtpResource& shares,
                                       const ZR_FtpAccount& accounts) {
    platform::ConfinementRules r = confinedWorkerRules();
    r.limitBind = true;  // no port at all
    for (const std::string& share : shares.paths)
        if (!share.empty()) r.paths.push_back({withoutSlash(share), platform::kConfineRead});
    for (int i = 0; i < kAccountSlotCount; ++i)
        if (const ZR_AccountSlot* a = accounts.accountAt(i); a && a->backupDir[0] != '\0')
            r.paths.push_back({withoutSlash(a->backupDir), platform::kConfineRead});
    return r;
}

platform::ConfinementRules ZR_QornSvr::sessionConfinement(int32_t level,
                                                          const std::string& backupRoot) const {
    return sessionRules(shares, level, backupRoot);
}

bool ZR_QornSvr::confineStreamWorker() {
    if (!serviceConfined()) return true;
    platform::ConfinementRules rules;
    {
        std::lock_guard<ZR_Lock> g(accountLock);
        rules = streamRules(shares, accounts);
    }
    std::string reason;
    const auto prepared = preparedConfinement(kStreamWorker, rules, reason);
    return prepared && prepared->applyThisThread().paths.confined;
}

bool serviceConfined() {
    return gServiceConfined;
}

namespace {

std::mutex gPreparedLock;
std::map<uint64_t, std::shared_ptr<const platform::PreparedConfinement>> gPrepared;
// The account key the calling thread was confined for (0: none).
thread_local uint64_t tAccountKey = 0;

}  // namespace

uint64_t accountConfinementKey(int32_t slot, int32_t level, bool backupMode) {
    return (uint64_t{1} << 62) | (uint64_t{static_cast<uint32_t>(level)} << 24) |
           (static_cast<uint64_t>(slot & 0x7FFFFF) << 1) | (backupMode ? 1 : 0);
}

std::shared_ptr<const platform::PreparedConfinement> preparedConfinement(
    uint64_t key, const platform::ConfinementRules& rules, std::string& reason) {
    std::lock_guard<std::mutex> g(gPreparedLock);
    auto& held = gPrepared[key];
    if (!held) {
        auto made = std::make_shared<platform::PreparedConfinement>();
        if (!made->prepare(rules)) {
            reason = made->prepared().paths.reason;
            gPrepared.erase(key);
            return nullptr;
        }
        held = std::move(made);
    }
    return held;
}

std::shared_ptr<const platform::PreparedConfinement> heldConfinement(uint64_t key) {
    std::lock_guard<std::mutex> g(gPreparedLock);
    const auto at = gPrepared.find(key);
    return at == gPrepared.end() ? nullptr : at->second;
}

bool threadServesOtherAccount(uint64_t key) {
    return platform::threadConfinements() > 0 && tAccountKey != key;
}

ZR_SessionConfine confineSessionThread(uint64_t key,
                                       const platform::PreparedConfinement* prepared) {
    if (!gServiceConfined) return ZR_SessionConfine::kUnconfined;
    if (platform::threadConfinements() > 0)
        // Security: a thread confined for one account never works for another; a renewed
        // log-in to the same account at the same level keeps it.
        return tAccountKey == key ? ZR_SessionConfine::kConfined : ZR_SessionConfine::kOtherAccount;
    if (prepared == nullptr || !prepared->applyThisThread().paths.confined)
        return ZR_SessionConfine::kFailed;
    tAccountKey = key;
    return ZR_SessionConfine::kConfined;
}

void confineServiceProcess(const std::string& programFolder, const std::string& stateDir) {
    // The system's network settings are read now, while /proc/sys is still open: the
    // confinement shuts it, and the passive ports must come from the range the firewall
    // opens.
    uint16_t first = 0, last = 0;
    platform::systemPortRange(first, last);
    platform::tcpBufferGrowthLimit(true);
    platform::tcpBufferGrowthLimit(false);
    platform::systemListenBacklog();
    Configuration c;
    readConfiguration(programFolder, c);
    platform::ConfinementRules rules;
    rules.paths = serviceFolders(programFolder, stateDir, c.settings, c.shares, c.accounts);
    const size_t configured = rules.paths.size();
    for (platform::ConfinedPath& p : threadSystemPaths()) rules.paths.push_back(std::move(p));
    rules.limitBind = true;
    rules.bindPorts = serviceBindPorts(c.settings);
    rules.scopeSignals = true;
    rules.scopeAbstractSockets = true;
    const platform::RulesResult result = platform::confineToRules(rules);
    const platform::ConfinementResult& r = result.paths;
    if (!r.confined) {
        gConfinementLine = kLineNotConfined + r.reason;
        return;
    }
    gServiceConfined = true;
    // The line counts the configured folders that exist and names the missing ones (the
    // system paths are the same on every run).
    int folders = 0;
    std::string missing;
    for (size_t i = 0; i < configured; ++i) {
        platform::FileStat st;
        if (platform::statPath(rules.paths[i].path.c_str(), st) != 0)
            missing += (missing.empty() ? "" : ", ") + rules.paths[i].path;
        else if (st.isDir)
            ++folders;
    }
    gConfinementLine = kLineConfined + std::to_string(folders) + kLineConfinedFolders;
    if (!missing.empty()) gConfinementLine += kLineConfinedMissing + missing + ")";
    gConfinementLine += result.ports ? kLineConfinedPorts : "";
    gConfinementLine += result.scopes ? kLineConfinedScopes : "";
    gConfinementLine += kLineConfinedSessions;
    gConfinementLine += kLineConfinedStream;
    // The session and stream confinements ask for the same kinds of limit, so what the
    // kernel lacks for the process it lacks for them too.
    if (!result.unconfined.empty()) gConfinementLine += kLineUnconfined + result.unconfined;
}

const std::string& confinementLine() {
    return gConfinementLine;
}

std::vector<std::string> unusableServiceFolders(const std::string& programFolder,
                                                const ServerSettings& settings) {
    Configuration c;
    readConfiguration(programFolder, c);
    std::vector<std::string> out;
    auto tell = [&out](const std::string& what, bool write, int e) {
        out.push_back(std::string(kLineFolderUnusable) + what +
                      (write ? kLineFolderCannotWrite : kLineFolderCannotRead) +
                      platform::errorText(e) + "\r\n");
    };
    auto check = [&tell](const std::string& what, const std::string& folder, bool write) {
        if (folder.empty()) return;
        const int mode =
            platform::kAccessRead | platform::kAccessExec | (write ? platform::kAccessWrite : 0);
        if (const int e = platform::accessPath(folder.c_str(), mode); e != 0 && e != ENOENT)
            tell(what, write, e);
    };
    for (const ZR_UnreadableShare& share : c.unreadableShares)
        tell(kFolderShare + share.folder + " (share \"" + share.name + "\")", false, share.error);
    for (size_t i = 0; i < c.shares.paths.size(); ++i)
        check(kFolderShare + c.shares.paths[i] + " (share \"" + c.shares.names[i] + "\")",
              c.shares.paths[i], false);
    for (int i = 0; i < kAccountSlotCount; ++i)
        if (const ZR_AccountSlot* a = c.accounts.accountAt(i); a && a->backupDir[0] != '\0')
            check(kFolderBackup + std::string(a->backupDir) + " (account " + a->userName + ")",
                  a->backupDir, true);
    const std::string logFolder =
        settings.Log_path[0] != '\0' ? std::string(settings.Log_path) : programFolder + "config";
    check(kFolderLog + logFolder, logFolder, true);
    for (const char* folder : {settings.Backup_source_1, settings.Backup_source_2})
        check(kFolderBackupSource + std::string(folder), folder, false);
    for (const char* folder : {settings.Backup_dest_1, settings.Backup_dest_2})
        check(kFolderBackupDest + std::string(folder), folder, true);
    return out;
}

int printServiceFolders(const std::string& programFolder) {
    Configuration c;
    readConfiguration(programFolder, c);
    for (const platform::ConfinedPath& p :
         serviceFolders(programFolder, std::string(), c.settings, c.shares, c.accounts))
        std::printf("%s %s\n",
                    p.access == platform::kConfineReadWrite || p.access == platform::kConfineFiles
                        ? "rw"
                        : "ro",
                    p.path.c_str());
    if (c.settings.Tls_privatekeyfile[0] != '\0')
        std::printf("key %s\n", c.settings.Tls_privatekeyfile);
    return 0;
}

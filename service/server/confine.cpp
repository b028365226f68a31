#include "service/server/confine.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/file.h"
#include "platform/socket.h"
#include "stores/ftpaccount.h"
#include "stores/ftpresource.h"

#include "service/core/accountreader.h"
#include "service/core/serversettings.h"
#include "service/server/servertext.h"

namespace {

std::string withoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string gConfinementLine;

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
// writable, or a report of the confined service would be lost.
void addSanitizerLogFolders(std::vector<platform::ConfinedPath>& paths) {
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
#else
    (void)paths;
#endif
}

}  // namespace

void confineServiceProcess(const std::string& programFolder, const std::string& stateDir) {
    // The system's network settings are read now, while /proc/sys is still open: the
    // confinement shuts it, and the passive ports must come from the range the firewall
    // opens.
    uint16_t first = 0, last = 0;
    platform::systemPortRange(first, last);
    platform::tcpBufferGrowthLimit(true);
    platform::tcpBufferGrowthLimit(false);
    platform::systemListenBacklog();
    std::vector<platform::ConfinedPath> paths = readServiceFolders(programFolder, stateDir);
    const size_t configured = paths.size();
    for (platform::ConfinedPath& p : serviceSystemPaths()) paths.push_back(std::move(p));
    addSanitizerLogFolders(paths);
    const platform::ConfinementResult r = platform::confineToPaths(paths);
    if (!r.confined) {
        gConfinementLine = kLineNotConfined + r.reason;
        return;
    }
    // The line counts the configured folders that exist and names the missing ones (the
    // system paths are the same on every run).
    int folders = 0;
    std::string missing;
    for (size_t i = 0; i < configured; ++i) {
        platform::FileStat st;
        if (platform::statPath(paths[i].path.c_str(), st) != 0)
            missing += (missing.empty() ? "" : ", ") + paths[i].path;
        else if (st.isDir)
            ++folders;
    }
    gConfinementLine = kLineConfined + std::to_string(folders) + kLineConfinedFolders;
    if (!missing.empty()) gConfinementLine += kLineConfinedMissing + missing + ")";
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

// The service process's confinement to the folders its configuration names, made before its
// first thread: a fault in the path checks then still reaches nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/confinement.h"

struct ServerSettings;
class ZR_FtpAccount;
class ZR_FtpResource;

// What the service reaches, from its configuration: the shares and the automatic-backup
// sources read-only; config/, the log folder, the backup folders, the automatic-backup
// destinations and the service manager's state folder read-write; the TLS files read-only.
// programFolder ends in '/'; stateDir may be "".
std::vector<platform::ConfinedPath> serviceFolders(const std::string& programFolder,
                                                   const std::string& stateDir,
                                                   const ServerSettings& settings,
                                                   const ZR_FtpResource& shares,
                                                   const ZR_FtpAccount& accounts);
// The same, read from the configuration files in programFolder's config/.
std::vector<platform::ConfinedPath> readServiceFolders(const std::string& programFolder,
                                                       const std::string& stateDir);
// The system files every run needs, read-only (and read-write for /dev/null).
std::vector<platform::ConfinedPath> serviceSystemPaths();

// The TCP ports the service binds: its FTP, implicit-TLS, Econn and stream listeners, the
// passive data ports, and 0 (a data port the system chooses).
std::vector<uint16_t> serviceBindPorts(const ServerSettings& settings);

// What a session's threads reach after its log-in: the shares whose level the session's
// reaches, read-only, and its backup folder (backupRoot, "" outside backup mode) read-write;
// the system paths; no TCP connect (the service makes the active data connections), no
// signal or abstract socket outside the service, no Unix socket.
platform::ConfinementRules sessionRules(const ZR_FtpResource& shares, int32_t level,
                                        const std::string& backupRoot);
// What the stream workers reach: every share and every account's backup folder (what a map
// can point at), read-only; no TCP bind or connect, no Unix socket.
platform::ConfinementRules streamRules(const ZR_FtpResource& shares, const ZR_FtpAccount& accounts);

// Whether the process confinement took (the session and stream confinements follow it).
bool serviceConfined();

// The key of an account's confinement: its slot, the session's level and whether it runs in
// backup mode (never 0, never the stream workers' key).
uint64_t accountConfinementKey(int32_t slot, int32_t level, bool backupMode);
// The prepared confinement for that key (an account's, or kStreamWorker), made from rules at
// its first use and kept (the shares and accounts are read once, at start); null with the
// reason when it cannot be made.
std::shared_ptr<const platform::PreparedConfinement> preparedConfinement(
    uint64_t key, const platform::ConfinementRules& rules, std::string& reason);
// The confinement kept for that key, or null before its first use: a caller that finds it
// builds no rules.
std::shared_ptr<const platform::PreparedConfinement> heldConfinement(uint64_t key);

// Confines the calling session thread for an account's key. A thread already confined for
// the same key stays as it is; one confined for another refuses (it never serves a second
// account), as does a confinement that fails.
enum class ZR_SessionConfine { kConfined, kUnconfined, kOtherAccount, kFailed };
ZR_SessionConfine confineSessionThread(uint64_t key, const platform::PreparedConfinement* prepared);
// Whether the calling thread is confined for another key than this one.
bool threadServesOtherAccount(uint64_t key);

// Confines the process to readServiceFolders and serviceSystemPaths. Call before the first
// thread starts; confinementLine() then holds the line that says the outcome.
void confineServiceProcess(const std::string& programFolder, const std::string& stateDir);
const std::string& confinementLine();

// The configured folders that the process's user cannot use as the service needs to, one
// warning line each (kLineFolderUnusable) with the system's reason; missing folders are told
// where they are found missing.
std::vector<std::string> unusableServiceFolders(const std::string& programFolder,
                                                const ServerSettings& settings);

// Prints "rw PATH" and "ro PATH" lines of readServiceFolders for the service manager's
// install, which gives the service's user the folders it writes. Returns the exit status.
int printServiceFolders(const std::string& programFolder);

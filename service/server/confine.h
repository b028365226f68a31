// The service process's confinement to the folders its configuration names, made before its
// first thread: a fault in the path checks then still reaches nothing else.
#pragma once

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

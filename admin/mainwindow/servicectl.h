// Service control of the administrator tool: the state of the service "Norvo_Service" and
// the commands install, start, stop and uninstall, through the service manager in force
// (its state folder is NORVO_SERVICE_STATE_DIR or the default).
#pragma once

#include <cstdint>
#include <string>

#include "stores/inirw.h"

namespace admin {

// Service states as the main window shows them.
enum ServiceCtlState : int {
    kStateNoManager = -1,  // the service manager cannot be used (also: no root rights)
    kStateNotInstalled = 0,
    kStateStopped = 1,  // stopped or stop pending
    kStateRunning = 2,  // start pending or running
    kStatePaused = 3,   // paused or pause / continue pending
    kStateQueryFailed = -2,
    kStateOther = -3,
};

// Command results (the "... service result:%d" lines).
enum ServiceCtlResult : int {
    kCtlOk = 0,               // the command took effect
    kCtlNoManager = -1,       // install: the service manager's state folder cannot be used
    kCtlNoService = -2,       // the service is not installed (install: it could not be made)
    kCtlStartFailed = -3,     // the service did not start
    kCtlStopFailed = -4,      // the service did not stop (uninstall: it was not removed)
    kCtlRemoveFailed = -5,    // the registration could not be removed
    kCtlAlreadyThere = -100,  // install: the service exists or its state cannot be read
};

// Why a command failed, in parts the window words in its own language: the service manager's
// error number and its message, or the exit code and the last error of a service that stopped
// at its start.
struct ServiceCtlWhy {
    int managerError = 0;  // platform::kServiceOk when the manager did not fail
    std::string managerText;
    uint32_t exitCode = 0;
    std::string serviceError;  // the service's own words
    bool empty() const { return managerError == 0 && exitCode == 0 && serviceError.empty(); }
};
// The words of why in the language of texts: the manager's and the exit codes' reasons from the
// language file (English as the fallback); what the service, the system or a tool of the
// manager said is quoted as it stands.
std::string ServiceCtl_WhyText(const ZR_IniRW& texts, const ServiceCtlWhy& why);

// How long uninstall waits for a running service to stop before it gives up.
constexpr unsigned kUninstallStopWaitMs = 30000;

int ServiceCtl_QueryState();
// What the window shows of the service: its state, and the process and exit code that tell
// a restart (a new process in the same state) and a crash (a stop with its exit code) apart.
struct ServiceCtlSeen {
    int state = kStateNoManager;
    int pid = 0;
    uint64_t processStart = 0;
    uint32_t exitCode = 0;
    bool operator==(const ServiceCtlSeen&) const = default;
};
ServiceCtlSeen ServiceCtl_QuerySeen();
// The folder (no trailing '/') of the program the service is registered with: the folder
// whose config/ the service reads. Empty when no service is registered or its registration
// cannot be read.
std::string ServiceCtl_RegisteredFolder();
// Whether the service's user (the registered one, else the one an install makes) can read
// folder, every folder on the way included: as root the system is asked for that user;
// without root, or for a service that runs as root or as whoever starts it, the tool's own
// rights answer.
bool ServiceCtl_ServiceCanRead(const std::string& folder);
// Gives a settings file that the tool saved in config/ the owner and mode the install gives
// it: root's, readable by the service's group and nobody else (0640). Nothing without root
// or without a service user; false with why when the file could not be given.
bool ServiceCtl_KeepSettingsFile(const std::string& path, std::string& why);
// Installs <path> (an absolute path) with automatic or demand start. why receives the
// service manager's reason when the result is not kCtlOk.
int ServiceCtl_Install(const std::string& path, bool autoStart, ServiceCtlWhy& why);
// Starts the service and waits, as the service manager's front end does, until it reports
// running or stopped; a start that ends stopped is kCtlStartFailed with the service's last
// error (or its exit code in words) in why.
int ServiceCtl_Start(ServiceCtlWhy& why);
int ServiceCtl_Stop(ServiceCtlWhy& why);
// Stops a running service first and waits up to kUninstallStopWaitMs for it to end; when it
// is still alive the registration stays and the result is kCtlStopFailed.
int ServiceCtl_Uninstall(ServiceCtlWhy& why);

}  // namespace admin

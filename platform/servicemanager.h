// The service manager: a registry of installed services in a state folder, and the
// operations install, start, stop, query and remove on them.
//
// The state folder is /var/lib/norvo/services (owned by root) unless the environment variable
// NORVO_SERVICE_STATE_DIR names another one, so that tests run side by side. Per service it
// holds "<name>.conf" (the registration), "<name>.status" (the status record that the running
// service writes through its ServiceHost) and, between a start and the service's first
// report, "<name>.token" (the start marker, mode 0600). The manager's operations are
// serialised by a lock on the state folder itself and the status record by a lock on the
// registration, so no lock file is left behind: after remove the folder holds nothing of
// the service.
//
// A service of the auto start type is started at boot where systemd runs: install writes and
// enables a unit "<name>.service" (in /etc/systemd/system, or NORVO_SYSTEMD_UNIT_DIR) that
// runs the front end's start and stop; remove disables and deletes it. Elsewhere the start
// type is recorded only.
//
// start launches the registered program detached (own session, no terminal, standard streams
// on /dev/null) with the start marker in its environment; a program started without a valid
// marker is not running under the manager (see ServiceHost). stop sends the stop control
// (SIGTERM) and waits for the service to report stopped and end. Results are 0 or the
// service-manager error numbers below; lastErrorText() says more.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

constexpr const char* kServiceStateDirEnv = "NORVO_SERVICE_STATE_DIR";
constexpr const char* kDefaultServiceStateDir = "/var/lib/norvo/services";
// Environment variable through which start hands the marker to the program.
constexpr const char* kServiceMarkerEnv = "NORVO_SERVICE_MARKER";
constexpr const char* kSystemdUnitDirEnv = "NORVO_SYSTEMD_UNIT_DIR";
constexpr const char* kDefaultSystemdUnitDir = "/etc/systemd/system";
// How long a start is awaited when the service has not reported a wait hint yet.
constexpr uint32_t kDefaultStartWaitMs = 21000;

// Reported states.
enum ServiceState : uint32_t {
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
};
// Controls.
enum ServiceControl : uint32_t { kServiceControlStop = 1, kServiceControlInterrogate = 4 };
constexpr uint32_t kServiceAcceptStop = 1;
constexpr uint32_t kServiceWin32OwnProcess = 16;

// Start types.
enum ServiceStartType : int { kServiceAutoStart = 2, kServiceDemandStart = 3 };

// Result numbers.
enum ServiceError : int {
  kServiceOk = 0,
  kErrorAccessDenied = 5,
  kErrorInvalidParameter = 87,
  kErrorCallNotImplemented = 120,
  kErrorServiceRequestTimeout = 1053,
  kErrorServiceAlreadyRunning = 1056,
  kErrorServiceDoesNotExist = 1060,
  kErrorServiceCannotAcceptCtrl = 1061,
  kErrorServiceNotActive = 1062,
  kErrorFailedServiceControllerConnect = 1063,
  kErrorServiceSpecificError = 1066,
  kErrorProcessAborted = 1067,
  kErrorServiceExists = 1073,
};

struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::string program;  // absolute path
  int startType = kServiceDemandStart;
  std::string description;
  // The system user the service runs as: install makes it when it is missing (as root),
  // start takes it before the program runs. "" runs the service as whoever starts it, as
  // "root" does with every right root has.
  std::string user;
};

// The status record (the fields of the service status the host reports).
struct ServiceStatus {
  uint32_t serviceType = kServiceWin32OwnProcess;
  uint32_t currentState = kServiceStopped;
  uint32_t controlsAccepted = 0;
  uint32_t exitCode = 0;
  uint32_t specificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  int pid = 0;                // process of the service, 0 when none
  uint64_t processStart = 0;  // its start time in clock ticks since boot (tells a reused pid)
  std::string lastError;      // one line: the last error the service reported, "" when none
  // One line: what the start of the running service warned about (a log that could not be
  // opened, a replaced setting), "" when nothing.
  std::string warning;
};

// Text of a state for people and scripts: "STOPPED", "START_PENDING", "STOP_PENDING",
// "RUNNING" ("UNKNOWN" otherwise).
const char* serviceStateWord(uint32_t state);
// Meaning of an exit code in words: the service-manager numbers above by their meaning, the
// smaller ones (the system error a failed start ended with) by the system's text.
std::string serviceExitCodeText(uint32_t code);

// The state folder in force (the environment variable or the default).
std::string serviceStateDir();
// Reads / writes a status record file. write replaces it atomically (temporary file and
// rename), so a reader never sees half a record.
bool readServiceStatusFile(const std::string& path, ServiceStatus& out);
bool writeServiceStatusFile(const std::string& path, const ServiceStatus& status);
// Start time of a process (field 22 of /proc/<pid>/stat); 0 when it does not exist or
// has ended (a zombie counts as ended).
uint64_t processStartTicks(int pid);

// Boot start through systemd. systemdRunning: the machine was booted with systemd (its
// runtime folder /run/systemd/system exists). The unit of a service lies in the unit folder
// in force as "<name>.service"; its text starts the service at boot with "FRONTEND start" and
// stops it with "FRONTEND stop", under the state folder given. Empty text when a path cannot
// be written into a unit (a quote, a backslash or a line end in it).
bool systemdRunning();
std::string systemdUnitDir();
std::string bootUnitPath(const std::string& name);
// With a user, the unit says from outside what the start does: that user, the one
// capability, no_new_privs, and the file system read-only but for the state folder and the
// folders given (writable).
std::string bootUnitText(const ServiceConfig& config, const std::string& frontEnd,
                         const std::string& stateDir,
                         const std::vector<std::string>& writable = {});

// The folders a service program reads and writes, as it answers "PROGRAM --folders": lines
// "rw PATH" (it writes there), "ro PATH" (it reads) and "key PATH" (its private key file).
struct ServiceFolders {
  std::vector<std::string> writable;
  std::vector<std::string> readable;
  std::vector<std::string> keys;
};
bool askServiceFolders(const std::string& program, ServiceFolders& out, std::string& why);

class ServiceManager {
 public:
  ServiceManager();  // the state folder in force
  explicit ServiceManager(std::string stateDir);

  // kErrorServiceExists when registered. With the auto start type and systemd running it
  // also installs and enables the boot unit (see setFrontEnd); when that fails nothing is
  // registered. With a user other than root (and install run as root) it makes the user when
  // missing and hands over what giveFolders hands over; when giveFolders refuses, nothing is
  // registered.
  int install(const ServiceConfig& config);
  int start(const std::string& name);  // launches; returns once the record shows it
  // After start: waits while the service reports start pending, until it reports running or
  // stopped (kServiceOk either way; out tells which, with the exit code and last error of a
  // failed start), or until its wait hint passed without a new check point
  // (kErrorServiceRequestTimeout).
  int waitStartResult(const std::string& name, ServiceStatus& out);
  // Sends the stop control and waits up to timeoutMs for the service to stop and its process
  // to end (kErrorServiceRequestTimeout when it does not). The process of the status record
  // (the service's to write) is signalled only when it runs the registered program as the
  // service's user (kErrorAccessDenied otherwise).
  int stop(const std::string& name, uint32_t timeoutMs = 60000);
  // The current status; a service whose process has gone without reporting stopped shows
  // stopped with kErrorProcessAborted.
  int query(const std::string& name, ServiceStatus& out);
  int queryConfig(const std::string& name, ServiceConfig& out);
  // Refused while the service runs; takes the registration, the status record and the boot
  // unit away.
  int remove(const std::string& name);

  // Gives the service's user (config.user, made when missing; nothing for "" or root) what
  // the program needs now, as install does; folders, when given, receives what the program
  // named. Needs root. Root acts only on what belongs to the installation (the program's
  // folder) and on the state folder: config/ becomes root:GROUP 1775 with set.ini,
  // myaccount.ini, myshare.txt and the TLS files in it root:GROUP 0640, the program's
  // writable folders inside the installation are made when missing and given with
  // everything in them. Nothing outside the installation changes owner or mode: a folder
  // there that the user cannot use as the program needs, or a key it cannot read, is
  // refused with the reason and the command that hands it over (kErrorAccessDenied, every
  // refusal in lastErrorText). A program that the user could replace, since root runs it, is
  // refused first.
  int giveFolders(const ServiceConfig& config, ServiceFolders* folders = nullptr);

  // The front end that a boot unit runs; by default "norvo-service" in the folder of the
  // registered program.
  void setFrontEnd(std::string path) { frontEnd_ = std::move(path); }

  const std::string& stateDir() const { return dir_; }
  const std::string& lastErrorText() const { return error_; }

 private:
  std::string file(const std::string& name, const char* ext) const;
  int fail(int code, const std::string& text);
  int queryLocked(const std::string& name, ServiceStatus& out);
  int installBootUnit(const ServiceConfig& config, const std::vector<std::string>& writable);

  void removeBootUnit(const std::string& name);
  std::string dir_;
  std::string error_;
  std::string frontEnd_;
};

}  // namespace platform

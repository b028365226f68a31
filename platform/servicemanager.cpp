#include "platform/servicemanager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/childprocess.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/random.h"
#include "platform/serviceuser.h"

extern char** environ;

namespace platform {

namespace {

// Holds an exclusive flock on an existing file or folder for the life of the object; creates
// nothing, so a lock never leaves a file behind. Not held when the path does not exist.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  bool held() const { return fd_ >= 0; }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Replaces path with text. The new file gets the owner given, else that of the file it
// replaces: the service's user keeps its status record when root's manager rewrites it.
bool writeFileAtomic(const std::string& path, const std::string& text, mode_t mode,
                     const ServiceUser* owner = nullptr) {
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  // Security: the state folder is writable by the service's user; a name it planted in the
  // place of the temporary file is removed, never followed.
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return false;
  struct stat old {};
  if (owner != nullptr) {
    if (::fchown(fd, owner->uid, owner->gid) != 0) {}
  } else if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
             (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {}
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  ::fchmod(fd, mode);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// "key=value" lines.
std::string valueOf(const std::string& text, const char* key) {
  std::istringstream in(text);
  std::string line;
  size_t klen = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.size() > klen && line.compare(0, klen, key) == 0 && line[klen] == '=')
      return line.substr(klen + 1);
  }
  return std::string();
}

uint64_t toU64(const std::string& s) {
  return std::strtoull(s.c_str(), nullptr, 10);
}

constexpr size_t kStatusErrorMax = 500;
// Warnings name files, and a log path alone may have 1280 characters.
constexpr size_t kStatusWarningMax = 8000;
constexpr uint32_t kStartPollMs = 20;

bool validName(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
      return false;
  return name[0] != '.';
}

bool oneLine(const std::string& s) {
  return s.find_first_of("\r\n") == std::string::npos;
}

// Waits up to timeoutMs for process pid (started at startTicks) to end.
bool waitProcessEnd(int pid, uint64_t startTicks, uint32_t timeoutMs) {
  uint64_t deadline = tickCount64() + timeoutMs;
#ifdef SYS_pidfd_open
  int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pfd >= 0) {
    bool ended = false;
    for (;;) {
      // Re-check after opening: the pid may have been reused before the descriptor existed.
      if (processStartTicks(pid) != startTicks) {
        ended = true;
        break;
      }
      uint64_t now = tickCount64();
      if (now >= deadline) break;
      pollfd p{pfd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 1000)));
      if (r > 0) {
        ended = true;
        break;
      }
      if (r < 0 && errno != EINTR) break;
    }
    ::close(pfd);
    return ended;
  }
#endif
  while (processStartTicks(pid) == startTicks) {
    if (tickCount64() >= deadline) return false;
    sleepMs(10);
  }
  return true;
}

std::string randomToken() {
  uint8_t bytes[16];
  if (!fillRandom(bytes, sizeof bytes)) {
    uint64_t a = random64(), b = random64();
    std::memcpy(bytes, &a, 8);
    std::memcpy(bytes + 8, &b, 8);
  }
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
  return std::string(hex, 32);
}

// The real user id of a process (the "Uid:" line of its status); false when it has gone.
bool processUid(int pid, uint32_t& uid) {
  std::string text;
  if (!readFile("/proc/" + std::to_string(pid) + "/status", text)) return false;
  const size_t at = text.find("\nUid:");
  if (at == std::string::npos) return false;
  uid = static_cast<uint32_t>(std::strtoul(text.c_str() + at + 5, nullptr, 10));
  return true;
}

// True when pid, started at startTicks, runs the registered program as the service's user;
// else why names what differs.
bool isServiceProcess(int pid, uint64_t startTicks, const ServiceConfig& config, std::string& why) {
  struct stat program {
  }, running{};
  if (::stat(config.program.c_str(), &program) != 0 ||
      ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) != 0 ||
      program.st_dev != running.st_dev || program.st_ino != running.st_ino) {
    why = "does not run " + config.program;
    return false;
  }
  uint32_t uid = 0;
  if (!processUid(pid, uid)) {
    why = "has ended";
    return false;
  }
  ServiceUser user;
  if (!config.user.empty() && findServiceUser(config.user, user) && uid != user.uid) {
    why = "runs as user id " + std::to_string(uid) + ", not as " + config.user;
    return false;
  }
  // Read last: a pid reused between the checks above shows another start time.
  if (processStartTicks(pid) != startTicks) {
    why = "has ended";
    return false;
  }
  return true;
}

}  // namespace

const char* serviceStateWord(uint32_t state) {
  switch (state) {
    case kServiceStopped: return "STOPPED";
    case kServiceStartPending: return "START_PENDING";
    case kServiceStopPending: return "STOP_PENDING";
    case kServiceRunning: return "RUNNING";
    default: return "UNKNOWN";
  }
}

std::string serviceExitCodeText(uint32_t code) {
  switch (code) {
    case kServiceOk: return "success";
    case kErrorCallNotImplemented: return "the control is not implemented";
    case kErrorServiceRequestTimeout: return "the service did not answer in time";
    case kErrorServiceAlreadyRunning: return "the service is already running";
    case kErrorServiceDoesNotExist: return "the service is not installed";
    case kErrorServiceCannotAcceptCtrl: return "the service cannot accept the control now";
    case kErrorServiceNotActive: return "the service is not running";
    case kErrorFailedServiceControllerConnect:
      return "the program was not started by the service manager";
    case kErrorServiceSpecificError:
      return "the service failed for a reason of its own (see its last error and its log)";
    case kErrorProcessAborted:
      return "the service process ended without reporting stopped (killed or crashed)";
    case kErrorServiceExists: return "the service is already installed";
    default: break;
  }
  if (code < 1000) return std::strerror(static_cast<int>(code));
  return "error " + std::to_string(code);
}

std::string serviceStateDir() {
  const char* env = std::getenv(kServiceStateDirEnv);
  std::string dir = (env && *env) ? env : kDefaultServiceStateDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

uint64_t processStartTicks(int pid) {
  if (pid <= 0) return 0;
  std::string text;
  if (!readFile("/proc/" + std::to_string(pid) + "/stat", text)) return 0;
  // The command name in parentheses may hold blanks: fields are counted after its ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(text.substr(close + 1));
  std::string field;
  // Field 3 is the state, field 22 the start time.
  for (int i = 3; i <= 22; ++i) {
    if (!(in >> field)) return 0;
    if (i == 3 && (field == "Z" || field == "X")) return 0;
  }
  return toU64(field);
}

bool readServiceStatusFile(const std::string& path, ServiceStatus& out) {
  std::string text;
  if (!readFile(path, text) || text.empty()) return false;
  ServiceStatus s;
  s.serviceType = static_cast<uint32_t>(toU64(valueOf(text, "type")));
  s.currentState = static_cast<uint32_t>(toU64(valueOf(text, "state")));
  s.controlsAccepted = static_cast<uint32_t>(toU64(valueOf(text, "controls")));
  s.exitCode = static_cast<uint32_t>(toU64(valueOf(text, "exit")));
  s.specificExitCode = static_cast<uint32_t>(toU64(valueOf(text, "specific")));
  s.checkPoint = static_cast<uint32_t>(toU64(valueOf(text, "checkpoint")));
  s.waitHint = static_cast<uint32_t>(toU64(valueOf(text, "waithint")));
  s.pid = static_cast<int>(toU64(valueOf(text, "pid")));
  s.processStart = toU64(valueOf(text, "pstart"));
  s.lastError = valueOf(text, "error");
  s.warning = valueOf(text, "warning");
  if (s.currentState < kServiceStopped || s.currentState > kServiceRunning) return false;
  out = s;
  return true;
}

bool writeServiceStatusFile(const std::string& path, const ServiceStatus& s) {
  char text[512];
  int n = std::snprintf(text, sizeof text,
                        "type=%u\nstate=%u\ncontrols=%u\nexit=%u\nspecific=%u\ncheckpoint=%u\n"
                        "waithint=%u\npid=%d\npstart=%llu\n",
                        s.serviceType, s.currentState, s.controlsAccepted, s.exitCode,
                        s.specificExitCode, s.checkPoint, s.waitHint, s.pid,
                        static_cast<unsigned long long>(s.processStart));
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return false;
  std::string record(text, static_cast<size_t>(n));
  // Texts as one line of bounded length each: the record is read line by line.
  auto addLine = [&record](const char* key, const std::string& value, size_t max) {
    if (value.empty()) return;
    std::string line = value.substr(0, max);
    for (char& c : line)
      if (c == '\r' || c == '\n') c = ' ';
    record += std::string(key) + "=" + line + "\n";
  };
  addLine("error", s.lastError, kStatusErrorMax);
  addLine("warning", s.warning, kStatusWarningMax);
  return writeFileAtomic(path, record, 0644);
}

ServiceManager::ServiceManager() : dir_(serviceStateDir()) {}
ServiceManager::ServiceManager(std::string stateDir) : dir_(std::move(stateDir)) {
  while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
}

std::string ServiceManager::file(const std::string& name, const char* ext) const {
  return dir_ + "/" + name + ext;
}

int ServiceManager::fail(int code, const std::string& text) {
  error_ = text;
  return code;
}

int ServiceManager::install(const ServiceConfig& config) {
  error_.clear();
  if (!validName(config.name)) return fail(kErrorInvalidParameter, "invalid service name");
  if (!oneLine(config.displayName) || !oneLine(config.description) || !oneLine(config.program))
    return fail(kErrorInvalidParameter, "texts must be single lines");
  if (config.program.empty() || config.program[0] != '/')
    return fail(kErrorInvalidParameter, "the program must be given by an absolute path");
  struct stat st {};
  if (::stat(config.program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(config.program.c_str(), X_OK) != 0)
    return fail(kErrorInvalidParameter, "the program is not an executable file: " + config.program);
  if (config.startType != kServiceAutoStart && config.startType != kServiceDemandStart)
    return fail(kErrorInvalidParameter, "start type must be auto or demand");
  if (!validName(config.user) && !config.user.empty())
    return fail(kErrorInvalidParameter, "invalid user name");
  if (makePath(dir_.c_str(), 0755) != 0)
    return fail(kErrorAccessDenied, "cannot make the state folder " + dir_);
  FileLock lock(dir_);
  if (!lock.held()) return fail(kErrorAccessDenied, "cannot lock " + dir_);
  if (fileExists(file(config.name, ".conf")))
    return fail(kErrorServiceExists, "the service is already installed");
  // Only root can make users and hand out folders: an install by anyone else records none,
  // and the service runs as whoever starts it.
  ServiceConfig recorded = config;
  if (::geteuid() != 0) recorded.user.clear();
  ServiceFolders folders;
  if (int rc = giveFolders(recorded, &folders); rc != kServiceOk) return rc;
  if (config.startType == kServiceAutoStart && systemdRunning()) {
    int rc = installBootUnit(recorded, folders.writable);
    if (rc != kServiceOk) return rc;
  }
  std::string text = "name=" + config.name + "\ndisplay=" + config.displayName +
                     "\nprogram=" + config.program + "\nstart=" + std::to_string(config.startType) +
                     "\ndescription=" + config.description + "\nuser=" + recorded.user + "\n";
  if (!writeFileAtomic(file(config.name, ".conf"), text, 0644)) {
    removeBootUnit(config.name);
    return fail(kErrorAccessDenied, "cannot write the registration");
  }
  ServiceStatus stopped;
  writeFileAtomic(file(config.name, ".status"), "", 0644);
  ServiceUser user;
  if (!recorded.user.empty() && findServiceUser(recorded.user, user) && !user.isRoot() &&
      ::lchown(file(config.name, ".status").c_str(), user.uid, user.gid) != 0) {}
  writeServiceStatusFile(file(config.name, ".status"), stopped);
  return kServiceOk;
}

namespace {

// Security: folders of the system itself are never handed to the service's user, whatever
// its configuration names: the root folder, /var, /home and /usr/local themselves, and
// everything in the other system folders (/usr/local/ aside). real is the path with every link
// resolved.
bool systemFolder(const std::string& real) {
  if (real == "/" || real == "/var" || real == "/home" || real == "/usr/local") return true;
  if (real.compare(0, 11, "/usr/local/") == 0) return false;
  for (const char* top : {"/etc", "/usr", "/boot", "/dev", "/proc", "/sys", "/run", "/bin", "/sbin",
                          "/lib", "/lib32", "/lib64", "/root"}) {
    const size_t n = std::strlen(top);
    if (real.compare(0, n, top) == 0 && (real.size() == n || real[n] == '/')) return true;
  }
  return false;
}

}  // namespace

namespace {

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

bool isInside(const std::string& real, const std::string& folder) {
  return real.size() > folder.size() && real.compare(0, folder.size(), folder) == 0 &&
         real[folder.size()] == '/';
}

// A path as one word for a shell command that the administrator copies.
std::string shellWord(const std::string& path) {
  std::string out = "'";
  for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Security: root runs the program (its --folders at install, every start); a program, or a
// folder above it, that the service's user could replace would have root run what that user
// wrote. A sticky folder lets only its owner and an entry's owner replace that entry.
bool replaceableBy(const ServiceUser& user, const std::string& real, std::string& why) {
  uid_t below = 0;
  for (std::string path = real;; path = parentOf(path)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      why = path + ": " + std::strerror(errno);
      return true;
    }
    bool replaceable = st.st_uid == user.uid ||
                       (st.st_gid == user.gid && (st.st_mode & S_IWGRP) != 0) ||
                       (st.st_mode & S_IWOTH) != 0;
    if (replaceable && path != real && (st.st_mode & S_ISVTX) != 0 && st.st_uid != user.uid &&
        below != user.uid)
      replaceable = false;
    if (replaceable) {
      why = path + " (" + ownerAndMode(path) + ")";
      return true;
    }
    if (path == "/") return false;
    below = st.st_uid;
  }
}

// Security: a folder of the installation is handed over only when root holds every folder on
// the way to it from the program's folder (so the user cannot put a link in the place of one
// between this check and the change of owner) and nothing in it belongs to a third user.
bool rootHoldsWay(const std::string& programDir, const std::string& from, std::string& why) {
  for (std::string path = from; isInside(path, programDir); path = parentOf(path)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)) {
      why = "the folder " + path + " on the way to it is not root's alone (" + ownerAndMode(path) +
            ")";
      return false;
    }
  }
  return true;
}

bool handableInstallationFolder(const std::string& programDir, const std::string& real,
                                const ServiceUser& user, std::string& why) {
  if (!rootHoldsWay(programDir, parentOf(real), why)) return false;
  if (const std::string foreign = foreignEntry(real, user.uid); !foreign.empty()) {
    why = "it holds " + foreign + ", " + ownerAndMode(foreign);
    return false;
  }
  return true;
}

// The files of config/ that decide what the service does: root's, readable by its group.
constexpr const char* kServiceSettingsFiles[] = {"set.ini", "myaccount.ini", "myshare.txt"};

// config/ stays root's with the state folder's pattern (the service makes its logs there but
// cannot replace a file of root's); the settings, the keys and the other files the service
// only reads become root's, readable by its group. A key outside the installation is left as
// it is: refused when the service cannot read it.
void keepInstallationFiles(const std::string& programDir, const ServiceUser& user,
                           const ServiceFolders& folders, std::vector<std::string>& refused) {
  std::string why;
  const std::string config = programDir + "/config";
  struct stat st {};
  if (::lstat(config.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      (::chown(config.c_str(), 0, user.gid) != 0 || ::chmod(config.c_str(), 01775) != 0))
    refused.push_back(config + ": " + std::strerror(errno));
  // A folder in the place of a file is left to the start, which reads no settings from it; a
  // link or a second name is refused (it would make another file the service's settings).
  for (const char* name : kServiceSettingsFiles)
    if (const std::string path = config + "/" + name; ::lstat(path.c_str(), &st) == 0 &&
                                                      !S_ISDIR(st.st_mode) &&
                                                      !keepFileForService(path, user, 0640, why))
      refused.push_back(why);
  for (const std::string& key : folders.keys) {
    std::string real;
    if (realPath(key.c_str(), real) == 0 && isInside(real, programDir)) {
      if (!keepFileForService(real, user, 0640, why)) refused.push_back(why);
    } else if (fileExists(key) && userCanUse(user, key, false, why) != 0) {
      refused.push_back(key +
                        ": the private key lies outside the installation and is not "
                        "changed by the install; the user " +
                        user.name + " cannot read it: " + why +
                        "; to let the service's group read it, run: chgrp " + user.name + " " +
                        shellWord(key) + " && chmod 0640 " + shellWord(key));
    }
  }
  for (const std::string& path : folders.readable) {
    std::string real;
    if (realPath(path.c_str(), real) == 0 && isInside(real, programDir) &&
        ::lstat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        !keepFileForService(real, user, (st.st_mode & 0644) | 0640, why))
      refused.push_back(why);
  }
}

// What the service only reads and must not change, as giveTreeTo names it.
std::vector<std::string> keptPaths(const std::string& programDir, const ServiceFolders& folders) {
  std::vector<std::string> keep = {programDir + "/config"};
  for (const char* name : kServiceSettingsFiles) keep.push_back(programDir + "/config/" + name);
  for (const auto* list : {&folders.keys, &folders.readable})
    for (const std::string& path : *list)
      if (std::string real; realPath(path.c_str(), real) == 0) keep.push_back(real);
  return keep;
}

// Makes a missing folder of the installation, where root holds the way to it.
bool makeInstallationFolder(const std::string& programDir, const std::string& folder,
                            std::string& why) {
  std::string existing = parentOf(folder), real;
  while (existing != "/" && !fileExists(existing)) existing = parentOf(existing);
  if (realPath(existing.c_str(), real) != 0 || (real != programDir && !isInside(real, programDir)))
    return false;
  if (!rootHoldsWay(programDir, real, why)) return false;
  return makePath(folder.c_str(), 0755) == 0;
}

// Gives the user a folder it writes: one of the installation with everything in it, one
// outside only when the user can write it already (it is never changed).
bool giveWritable(const std::string& programDir, const ServiceUser& user, const std::string& folder,
                  const ServiceFolders& folders, std::string& why) {
  std::string real, reason;
  if (realPath(folder.c_str(), real) != 0) {
    const std::string missing = std::strerror(errno);
    // config/ itself is the administrator's to make: without it the start says so.
    if (folder == programDir + "/config") return true;
    if (!isInside(folder, programDir) || !makeInstallationFolder(programDir, folder, reason) ||
        realPath(folder.c_str(), real) != 0) {
      why = folder + ": " + missing + (reason.empty() ? "" : "; " + reason) +
            "; the install makes only folders of the installation (" + programDir +
            "); to make it and hand it over, run: mkdir -p " + shellWord(folder) + " && chown " +
            user.name + ":" + user.name + " " + shellWord(folder);
      return false;
    }
  }
  if (systemFolder(real)) {
    why = folder + ": a folder of the system is never given to the service";
    return false;
  }
  if (isInside(real, programDir)) {
    if (!handableInstallationFolder(programDir, real, user, reason)) {
      why = folder + ": not given to the service: " + reason;
      return false;
    }
    if (const int e = giveTreeTo(real, user.uid, user.gid, keptPaths(programDir, folders))) {
      why = folder + ": cannot give it to " + user.name + ": " + std::strerror(e);
      return false;
    }
    return true;
  }
  if (userCanUse(user, real, true, reason) == 0) return true;
  why = folder + ": it lies outside the installation (" + programDir +
        ") and is not changed by the install; the user " + user.name +
        " cannot write it: " + reason + "; to hand it over, run: chown -R " + user.name + ":" +
        user.name + " " + shellWord(folder);
  return false;
}

}  // namespace

int ServiceManager::giveFolders(const ServiceConfig& config, ServiceFolders* out) {
  ServiceFolders folders;
  if (config.user.empty()) return kServiceOk;
  ServiceUser user;
  std::string why;
  if (makeServiceUser(config.user, user, why) != 0)
    return fail(kErrorAccessDenied, "cannot make the service user: " + why);
  std::string program;
  if (realPath(config.program.c_str(), program) != 0)
    return fail(kErrorInvalidParameter, "the program cannot be found: " + config.program);
  if (!user.isRoot() && replaceableBy(user, program, why))
    return fail(kErrorAccessDenied, "the program " + config.program +
                                        " is not installed: root runs it, and the user " +
                                        user.name + " could replace " + why +
                                        "; make the program and every folder above it root's "
                                        "and writable by root alone");
  if (!askServiceFolders(config.program, folders, why)) return fail(kErrorInvalidParameter, why);
  if (out) *out = folders;
  if (user.isRoot()) return kServiceOk;
  // The state folder: the service reads its start marker there and writes its status
  // record; sticky, so that the registration (root's) stays out of its reach.
  if (::chown(dir_.c_str(), 0, user.gid) != 0 || ::chmod(dir_.c_str(), 01775) != 0)
    return fail(kErrorAccessDenied, "cannot give the state folder " + dir_ + " to " + user.name);
  const std::string status = file(config.name, ".status");
  // Security: the user may have put a link there (the state folder lets it make files); the
  // link itself changes owner, never what it names.
  if (fileExists(status) && ::lchown(status.c_str(), user.uid, user.gid) != 0)
    return fail(kErrorAccessDenied, "cannot give " + status + " to " + user.name);
  const std::string programDir = parentOf(program);
  std::vector<std::string> refused;
  keepInstallationFiles(programDir, user, folders, refused);
  for (const std::string& folder : folders.writable)
    if (!giveWritable(programDir, user, folder, folders, why)) refused.push_back(why);
  for (const std::string& path : folders.readable)
    // What is missing now is named by the start, which finds it missing.
    if (std::find(folders.keys.begin(), folders.keys.end(), path) == folders.keys.end() &&
        fileExists(path) && userCanUse(user, path, false, why) != 0)
      refused.push_back(path + ": the user " + user.name + " cannot read it: " + why +
                        "; to let it read, run: chgrp -R " + user.name + " " + shellWord(path) +
                        " && chmod -R g+rX " + shellWord(path));
  if (refused.empty()) return kServiceOk;
  std::string text = "not installed, the folders below are not the service's:";
  for (const std::string& line : refused) text += "\n  " + line;
  return fail(kErrorAccessDenied, text);
}

bool askServiceFolders(const std::string& program, ServiceFolders& out, std::string& why) {
  const ProgramResult r = runProgram({program, "--folders"}, {}, 60000);
  if (r.exitCode != 0) {
    why = "the program did not name its folders (" + program +
          " --folders): " + (r.err.empty() ? "exit status " + std::to_string(r.exitCode) : r.err);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    return false;
  }
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || blank + 1 >= line.size() || line[blank + 1] != '/') continue;
    const std::string kind = line.substr(0, blank), path = line.substr(blank + 1);
    if (kind == "rw")
      out.writable.push_back(path);
    else if (kind == "ro")
      out.readable.push_back(path);
    else if (kind == "key")
      out.keys.push_back(path);
  }
  return true;
}

int ServiceManager::queryConfig(const std::string& name, ServiceConfig& out) {
  error_.clear();
  if (!validName(name)) return fail(kErrorInvalidParameter, "invalid service name");
  std::string text;
  if (!readFile(file(name, ".conf"), text))
    return fail(kErrorServiceDoesNotExist, "the service is not installed");
  out.name = valueOf(text, "name");
  out.displayName = valueOf(text, "display");
  out.program = valueOf(text, "program");
  out.startType = static_cast<int>(toU64(valueOf(text, "start")));
  out.description = valueOf(text, "description");
  out.user = valueOf(text, "user");
  return kServiceOk;
}

int ServiceManager::queryLocked(const std::string& name, ServiceStatus& out) {
  if (!fileExists(file(name, ".conf")))
    return fail(kErrorServiceDoesNotExist, "the service is not installed");
  ServiceStatus s;
  std::string path = file(name, ".status");
  FileLock statusLock(file(name, ".conf"));
  if (!readServiceStatusFile(path, s)) s = ServiceStatus();
  // A process that ended without reporting stopped (killed, crashed, or gone with the
  // machine restart) shows stopped.
  if (s.currentState != kServiceStopped && s.pid > 0 &&
      processStartTicks(s.pid) != s.processStart) {
    s.currentState = kServiceStopped;
    s.controlsAccepted = 0;
    if (s.exitCode == 0) s.exitCode = kErrorProcessAborted;
    s.pid = 0;
    s.processStart = 0;
    writeServiceStatusFile(path, s);
  }
  out = s;
  return kServiceOk;
}

int ServiceManager::query(const std::string& name, ServiceStatus& out) {
  error_.clear();
  if (!validName(name)) return fail(kErrorInvalidParameter, "invalid service name");
  if (!fileExists(dir_)) return fail(kErrorServiceDoesNotExist, "the service is not installed");
  FileLock lock(dir_);
  return queryLocked(name, out);
}

namespace {

// The first child of a start: a session of its own, then the service in a second child
// whose process id goes to the parent through `report`. The second child runs the program
// with default signal handling, no inherited descriptors and no terminal; when the exec fails,
// the negated errno follows the process id. Only async-signal-safe calls: it runs after fork.
// With a user (not root), the second child becomes that user before the exec.
[[noreturn]] void runDetached(int reportFd, const char* program, char* argv[], char* envp[],
                              const ServiceUser* user) {
  ::setsid();
  pid_t grandchild = ::fork();
  if (grandchild != 0) {
    int32_t pid = grandchild > 0 ? static_cast<int32_t>(grandchild) : -1;
    ssize_t ignored = ::write(reportFd, &pid, sizeof pid);
    (void)ignored;
    ::_exit(0);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
  }
  // The pipe's write end becomes descriptor 3 (close-on-exec, so a good exec closes it);
  // everything above it goes.
  const int report = 3;
  if (reportFd != report) ::dup2(reportFd, report);
  ::fcntl(report, F_SETFD, FD_CLOEXEC);
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, report + 1, ~0u, 0) != 0)
#endif
    for (int fd = report + 1; fd < 4096; ++fd) ::close(fd);
  if (::chdir("/") != 0) {}
  ::umask(022);
  int32_t err = 0;
  if (user != nullptr && (err = -becomeServiceUser(user->uid, user->gid)) != 0) {
    ssize_t ignored = ::write(report, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::execve(program, argv, envp);
  err = -errno;
  ssize_t ignored = ::write(report, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

int ServiceManager::start(const std::string& name) {
  error_.clear();
  ServiceConfig config;
  int rc = queryConfig(name, config);
  if (rc != kServiceOk) return rc;
  FileLock lock(dir_);
  if (!lock.held()) return fail(kErrorAccessDenied, "cannot lock " + dir_);
  ServiceStatus now;
  rc = queryLocked(name, now);
  if (rc != kServiceOk) return rc;
  if (now.currentState != kServiceStopped)
    return fail(kErrorServiceAlreadyRunning, "the service is already running");

  // Started by root, the service becomes its user (none: it runs as whoever starts it).
  ServiceUser user;
  const bool switchUser = !config.user.empty() && ::geteuid() == 0;
  if (switchUser && !findServiceUser(config.user, user))
    return fail(kErrorAccessDenied, "the service user " + config.user + " does not exist");
  const ServiceUser* runAs = switchUser && !user.isRoot() ? &user : nullptr;

  const std::string statusPath = file(name, ".status");
  const std::string token = randomToken();
  if (!writeFileAtomic(file(name, ".token"), token + "\n", 0600, runAs))
    return fail(kErrorAccessDenied, "cannot write the start marker");
  ServiceStatus pending;
  pending.currentState = kServiceStartPending;
  {
    FileLock statusLock(file(name, ".conf"));
    if (!writeServiceStatusFile(statusPath, pending))
      return fail(kErrorAccessDenied, "cannot write the status record");
  }

  // Everything the children need is prepared here: after fork only async-signal-safe calls.
  std::string marker = std::string(kServiceMarkerEnv) + "=" + dir_ + "|" + token;
  std::vector<std::string> envCopy;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, kServiceMarkerEnv, std::strlen(kServiceMarkerEnv)) != 0 ||
        (*e)[std::strlen(kServiceMarkerEnv)] != '=')
      envCopy.emplace_back(*e);
  envCopy.push_back(marker);
  std::vector<char*> envp;
  for (auto& s : envCopy) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = config.program;
  char* argv[] = {program.data(), nullptr};

  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return fail(kErrorAccessDenied, "pipe failed");
  pid_t child = ::fork();
  if (child < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return fail(kErrorAccessDenied, "fork failed");
  }
  if (child == 0) {
    ::close(pipefd[0]);
    runDetached(pipefd[1], program.c_str(), argv, envp.data(), runAs);
  }
  ::close(pipefd[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  int32_t pid = -1, execError = 0;
  ssize_t got;
  do {
    got = ::read(pipefd[0], &pid, sizeof pid);
  } while (got < 0 && errno == EINTR);
  ssize_t got2;
  do {
    got2 = ::read(pipefd[0], &execError, sizeof execError);
  } while (got2 < 0 && errno == EINTR);
  ::close(pipefd[0]);

  if (got != sizeof pid || pid <= 0 || got2 == sizeof execError) {
    ServiceStatus stopped;
    stopped.exitCode = got2 == sizeof execError ? static_cast<uint32_t>(-execError) : 1;
    FileLock statusLock(file(name, ".conf"));
    writeServiceStatusFile(statusPath, stopped);
    ::unlink(file(name, ".token").c_str());
    return fail(kErrorAccessDenied,
                "the program could not be started" +
                    (runAs ? " as the user " + runAs->name : std::string()) +
                    (got2 == sizeof execError ? ": " + std::string(std::strerror(-execError))
                                              : std::string()));
  }

  // The record names the process unless the service has already written its own.
  uint64_t startTicks = processStartTicks(pid);
  {
    FileLock statusLock(file(name, ".conf"));
    ServiceStatus s;
    if (readServiceStatusFile(statusPath, s) && s.pid == 0 &&
        s.currentState == kServiceStartPending) {
      s.pid = pid;
      s.processStart = startTicks;
      writeServiceStatusFile(statusPath, s);
    }
  }
  return kServiceOk;
}

int ServiceManager::stop(const std::string& name, uint32_t timeoutMs) {
  error_.clear();
  if (!validName(name)) return fail(kErrorInvalidParameter, "invalid service name");
  if (!fileExists(dir_)) return fail(kErrorServiceDoesNotExist, "the service is not installed");
  FileLock lock(dir_);
  ServiceStatus s;
  int rc = queryLocked(name, s);
  if (rc != kServiceOk) return rc;
  if (s.currentState == kServiceStopped || s.pid <= 0)
    return fail(kErrorServiceNotActive, "the service is not running");
  if (!(s.controlsAccepted & kServiceAcceptStop))
    return fail(kErrorServiceCannotAcceptCtrl, "the service cannot accept the stop control now");
  ServiceConfig config;
  if (rc = queryConfig(name, config); rc != kServiceOk) return rc;
  // Security: the status record is the service's to write; a pid in it that names another
  // process (one of root's, say) would otherwise have root's stop end that process.
  std::string why;
  if (!isServiceProcess(s.pid, s.processStart, config, why))
    return fail(kErrorAccessDenied, "the status record names process " + std::to_string(s.pid) +
                                        ", which " + why + "; nothing was signalled");
  if (::kill(s.pid, SIGTERM) != 0) return fail(kErrorAccessDenied, "cannot send the stop control");
  if (!waitProcessEnd(s.pid, s.processStart, timeoutMs))
    return fail(kErrorServiceRequestTimeout, "the service did not stop in time");
  ServiceStatus after;
  queryLocked(name, after);
  return kServiceOk;
}

int ServiceManager::remove(const std::string& name) {
  error_.clear();
  if (!validName(name)) return fail(kErrorInvalidParameter, "invalid service name");
  if (!fileExists(dir_)) return fail(kErrorServiceDoesNotExist, "the service is not installed");
  FileLock lock(dir_);
  ServiceStatus s;
  int rc = queryLocked(name, s);
  if (rc != kServiceOk) return rc;
  if (s.currentState != kServiceStopped)
    return fail(kErrorServiceAlreadyRunning, "the service is running; stop it first");
  removeBootUnit(name);
  ::unlink(file(name, ".status").c_str());
  ::unlink(file(name, ".token").c_str());
  // Lock files of earlier versions of the manager go with the registration.
  ::unlink(file(name, ".slock").c_str());
  ::unlink(file(name, ".lock").c_str());
  ::unlink(file(name, ".conf").c_str());
  return kServiceOk;
}

int ServiceManager::waitStartResult(const std::string& name, ServiceStatus& out) {
  error_.clear();
  uint32_t checkPoint = 0, waitHint = 0;
  uint64_t deadline = 0;
  for (bool first = true;; first = false) {
    ServiceStatus s;
    int rc = query(name, s);
    if (rc != kServiceOk) return rc;
    out = s;
    if (s.currentState != kServiceStartPending) return kServiceOk;
    // The wait hint counts from the last sign of progress (a new check point or hint).
    if (first || s.checkPoint != checkPoint || s.waitHint != waitHint) {
      checkPoint = s.checkPoint;
      waitHint = s.waitHint;
      deadline = tickCount64() + (waitHint != 0 ? waitHint : kDefaultStartWaitMs);
    }
    if (tickCount64() >= deadline)
      return fail(kErrorServiceRequestTimeout,
                  "the service did not report running within its wait hint of " +
                      std::to_string((waitHint != 0 ? waitHint : kDefaultStartWaitMs) / 1000) +
                      " s");
    sleepMs(kStartPollMs);
  }
}

// ---- boot start ---------------------------------------------------------------------------

namespace {

std::string systemctlPath() {
  for (const char* p : {"/usr/bin/systemctl", "/bin/systemctl"})
    if (::access(p, X_OK) == 0) return p;
  return std::string();
}

// Runs systemctl with the arguments; "" on success, else what went wrong.
std::string systemctl(const std::vector<std::string>& args) {
  std::string tool = systemctlPath();
  if (tool.empty()) return "systemctl not found";
  std::vector<std::string> argv = {tool};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramResult r = runProgram(argv, {}, 60000);
  if (r.exitCode == 0) return std::string();
  std::string why = r.err.empty() ? r.out : r.err;
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
  return "systemctl " + args.front() + " failed" + (why.empty() ? "" : ": " + why);
}

// A path as one word of a unit line: quoted, '%' doubled (systemd's specifier sign); false
// for the characters a quoted word cannot hold.
std::string unitText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

bool unitWord(const std::string& path, std::string& out) {
  if (path.find_first_of("\"\\\r\n") != std::string::npos) return false;
  out = "\"" + unitText(path) + "\"";
  return true;
}

}  // namespace

bool systemdRunning() {
  struct stat st {};
  return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

std::string systemdUnitDir() {
  const char* env = std::getenv(kSystemdUnitDirEnv);
  std::string dir = (env && *env) ? env : kDefaultSystemdUnitDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string bootUnitPath(const std::string& name) {
  return systemdUnitDir() + "/" + name + ".service";
}

namespace {

// The [Service] lines that run the service as its user: the same rights the front end's
// start gives it, said to systemd. "" without a user; false for a path a unit cannot carry.
bool unitUserLines(const ServiceConfig& config, const std::string& stateDir,
                   const std::vector<std::string>& writable, std::string& out) {
  out.clear();
  if (config.user.empty()) return true;
  std::string paths, word;
  for (const std::string& path : writable) {
    // "-": a folder missing at boot does not keep the service from starting.
    if (!unitWord("-" + path, word)) return false;
    paths += " " + word;
  }
  if (!unitWord(stateDir, word)) return false;
  out = "User=" + config.user + "\n";
  if (config.user != "root")
    out += "Group=" + config.user +
           "\n"
           "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
           "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
           "NoNewPrivileges=yes\n";
  // getifaddrs, which lists the machine's addresses, asks over netlink.
  out +=
      "ProtectSystem=strict\n"
      "ReadWritePaths=" +
      word + paths +
      "\n"
      "PrivateTmp=yes\n"
      "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";
  return true;
}

}  // namespace

std::string bootUnitText(const ServiceConfig& config, const std::string& frontEnd,
                         const std::string& stateDir, const std::vector<std::string>& writable) {
  std::string tool, state, userLines;
  if (!unitWord(frontEnd, tool) || !unitWord("NORVO_SERVICE_STATE_DIR=" + stateDir, state) ||
      !oneLine(config.displayName) || !unitUserLines(config, stateDir, writable, userLines))
    return std::string();
  // A oneshot unit that stays active: the front end starts the service detached and returns
  // once it runs, and stops it with the stop control when the machine goes down.
  return "[Unit]\n"
         "Description=" +
         unitText(config.displayName) + " (" + config.name +
         ")\n"
         "Wants=network-online.target\n"
         "After=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "RemainAfterExit=yes\n" +
         userLines + "Environment=" + state +
         "\n"
         "ExecStart=" +
         tool +
         " start\n"
         "ExecStop=" +
         tool +
         " stop\n"
         "TimeoutStartSec=60\n"
         "TimeoutStopSec=90\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

int ServiceManager::installBootUnit(const ServiceConfig& config,
                                    const std::vector<std::string>& writable) {
  std::string frontEnd = frontEnd_;
  if (frontEnd.empty())
    frontEnd = config.program.substr(0, config.program.rfind('/') + 1) + "norvo-service";
  std::string text = bootUnitText(config, frontEnd, dir_, writable);
  if (text.empty())
    return fail(kErrorInvalidParameter,
                "the program or state folder path cannot be written into a systemd unit");
  const std::string path = bootUnitPath(config.name);
  if (!writeFileAtomic(path, text, 0644))
    return fail(kErrorAccessDenied, "cannot write the systemd unit " + path);
  std::string why = systemctl({"daemon-reload"});
  if (why.empty()) why = systemctl({"enable", "--quiet", config.name + ".service"});
  if (!why.empty()) {
    ::unlink(path.c_str());
    systemctl({"daemon-reload"});
    return fail(kErrorAccessDenied, "cannot enable the boot start: " + why);
  }
  return kServiceOk;
}

void ServiceManager::removeBootUnit(const std::string& name) {
  const std::string path = bootUnitPath(name);
  if (!fileExists(path)) return;
  const bool systemd = systemdRunning();
  if (systemd) systemctl({"disable", "--quiet", name + ".service"});
  ::unlink(path.c_str());
  if (systemd) systemctl({"daemon-reload"});
}

}  // namespace platform

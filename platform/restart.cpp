#include "platform/restart.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace platform {

namespace {
bool findOnPath(const char* program, std::string& out) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  std::istringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      out = candidate;
      return true;
    }
  }
  return false;
}
}  // namespace

bool machineRestartAllowed() {
  const char* v = std::getenv(kAllowMachineRestartEnv);
  return v && std::strcmp(v, "1") == 0;
}

bool machineRestartPossible() {
  if (!machineRestartAllowed()) return true;
  std::string systemctl;
  return findOnPath("systemctl", systemctl);
}

bool requestMachineRestart(int mode, std::string* detail) {
  const char* verb = mode == kMachineRestart ? "reboot" : "poweroff";
  if (!machineRestartAllowed()) {
    if (detail) *detail = std::string("recorded only: machine ") + verb + " not allowed";
    return true;
  }
  std::string systemctl;
  if (!findOnPath("systemctl", systemctl)) {
    if (detail) *detail = "systemctl not found";
    return false;
  }
  char arg0[] = "systemctl";
  std::string v(verb);
  char* argv[] = {arg0, v.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, systemctl.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    if (detail) *detail = std::string("cannot run systemctl: ") + std::strerror(rc);
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (detail) *detail = ok ? std::string("systemctl ") + verb : "systemctl refused the request";
  return ok;
}

}  // namespace platform

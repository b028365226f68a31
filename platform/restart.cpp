/*
 * Reboots or powers off the machine through systemctl, provided an environment variable permits
 * it. restartProgram is the common gate: it checks the permission first and then looks for the
 * program. machineRestartPossible stops after that gate, while requestMachineRestart goes on to
 * run what it found and judges the exit code.
 */
#include "platform/restart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/childprocess.h"

namespace platform {

namespace {
// systemctl answers a reboot or power-off request at once; one that hangs is a failure.
constexpr uint32_t kSystemctlWaitMs = 60000;

bool findOnPath(const char* program, std::string& out) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
  std::istringstream in(dirs);
  std::string dir;
  while (std::getline(in, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + program;
    struct stat st {};
    // stat follows links, so a link to a program counts. Folders can pass the X_OK test too, hence
    // the check for a regular file.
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
  // Exactly "1" permits it; unset, empty or "true" all refuse.
  return v && std::strcmp(v, "1") == 0;
}

namespace {
bool restartProgram(std::string& systemctl, std::string* reason) {
  if (!machineRestartAllowed()) {
    if (reason)
      *reason = std::string("machine restarts are not allowed (") + kAllowMachineRestartEnv +
                " is not 1)";
    return false;
  }
  if (!findOnPath("systemctl", systemctl)) {
    if (reason) *reason = "systemctl not found";
    return false;
  }
  return true;
}
}  // namespace

bool machineRestartPossible(std::string* reason) {
  std::string systemctl;
  return restartProgram(systemctl, reason);
}

bool requestMachineRestart(int mode, std::string* detail) {
  // Any mode other than kMachineRestart powers the machine off.
  const char* verb = mode == kMachineRestart ? "reboot" : "poweroff";
  std::string systemctl;
  if (!restartProgram(systemctl, detail)) return false;
  ProgramResult r = runProgram({systemctl, verb}, {}, kSystemctlWaitMs);
  bool ok = r.exitCode == 0;
  // The text is replaced on success too, for example with "systemctl reboot".
  if (detail) {
    // What systemctl (or the failed start of it) said, on one line.
    std::string said = r.err.substr(0, r.err.find('\n'));
    *detail = ok ? std::string("systemctl ") + verb
                 : "systemctl refused the request" + (said.empty() ? "" : ": " + said);
  }
  return ok;
}

}  // namespace platform

// norvo-service: command-line front end of the service manager for the one service
// "Norvo_Service" (the same operations the administrator tool uses).
//
//   norvo-service install PROGRAM [auto|demand] [--user NAME]
//   norvo-service start | stop | restart | query | remove
//
// install runs the service as the system user "norvo" (made when missing) unless --user
// names another one ("root" included).
//
// start and restart wait until the service reports running or stops, and say why a start
// failed. Exit status: 0 on success, 1 on failure, 2 for a wrong command line; query exits 0
// only when the service runs, 1 while it starts or stops, 3 when it is stopped and 4 when it
// is not installed (the numbers init scripts use).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/norvoservice.h"
#include "platform/process.h"
#include "platform/servicemanager.h"

namespace {

constexpr const char* kServiceName = platform::kNorvoServiceName;

enum Exit : int {
  kExitOk = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitStopped = 3,
  kExitNotInstalled = 4,
};

int usage() {
  std::fprintf(stderr,
               "usage: norvo-service install PROGRAM [auto|demand] [--user NAME]\n"
               "       norvo-service start|stop|restart|query|remove\n");
  return kExitUsage;
}

int report(const char* what, int rc, const platform::ServiceManager& sm) {
  if (rc == platform::kServiceOk) return kExitOk;
  std::fprintf(stderr, "norvo-service: %s failed (%d): %s\n", what, rc,
               sm.lastErrorText().empty()
                   ? platform::serviceExitCodeText(static_cast<uint32_t>(rc)).c_str()
                   : sm.lastErrorText().c_str());
  return kExitFailed;
}

// "STOPPED exit code 98 (Address already in use)".
std::string stateLine(const platform::ServiceStatus& st) {
  return std::string(platform::serviceStateWord(st.currentState)) + " exit code " +
         std::to_string(st.exitCode) + " (" + platform::serviceExitCodeText(st.exitCode) + ")";
}

int install(platform::ServiceManager& sm, int argc, char** argv) {
  if (argc < 3) return usage();
  platform::ServiceConfig config;
  config.name = kServiceName;
  config.displayName = platform::kNorvoServiceDisplayName;
  config.description = platform::kNorvoServiceDescription;
  config.user = platform::kNorvoServiceUser;
  if (platform::realPath(argv[2], config.program) != 0) {
    std::fprintf(stderr, "norvo-service: no such program: %s\n", argv[2]);
    return kExitFailed;
  }
  config.startType = platform::kServiceDemandStart;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "auto") == 0)
      config.startType = platform::kServiceAutoStart;
    else if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc && argv[i + 1][0] != '\0')
      config.user = argv[++i];
    else if (std::strcmp(argv[i], "demand") != 0)
      return usage();
  }
  int rc = report("install", sm.install(config), sm);
  if (rc != kExitOk) return rc;
  sm.queryConfig(kServiceName, config);
  std::printf("%s installed: %s, start type %s, user %s\n", kServiceName, config.program.c_str(),
              config.startType == platform::kServiceAutoStart ? "auto" : "demand",
              config.user.empty() ? "(whoever starts it)" : config.user.c_str());
  if (config.startType == platform::kServiceAutoStart) {
    if (platform::systemdRunning())
      std::printf("boot start: systemd unit %s enabled\n",
                  platform::bootUnitPath(kServiceName).c_str());
    else
      std::printf(
          "boot start: systemd does not run on this machine, so the start type auto is recorded "
          "only; start the service with \"norvo-service start\" after each boot\n");
  }
  return kExitOk;
}

// Starts and waits for the outcome.
int start(platform::ServiceManager& sm) {
  int rc = report("start", sm.start(kServiceName), sm);
  if (rc != kExitOk) return rc;
  platform::ServiceStatus st;
  rc = sm.waitStartResult(kServiceName, st);
  if (rc != platform::kServiceOk) return report("start", rc, sm);
  if (st.currentState == platform::kServiceRunning) {
    std::printf("%s: RUNNING (process %d)\n", kServiceName, st.pid);
    if (!st.warning.empty()) std::printf("warning: %s\n", st.warning.c_str());
    return kExitOk;
  }
  std::fprintf(stderr, "norvo-service: start failed: %s %s", kServiceName, stateLine(st).c_str());
  if (!st.lastError.empty()) std::fprintf(stderr, "; its last error: %s", st.lastError.c_str());
  std::fprintf(stderr, "\n");
  return kExitFailed;
}

int stop(platform::ServiceManager& sm) {
  int rc = sm.stop(kServiceName);
  if (rc == platform::kErrorServiceNotActive) {
    std::printf("%s is not running\n", kServiceName);
    return kExitOk;
  }
  if (rc != platform::kServiceOk) return report("stop", rc, sm);
  platform::ServiceStatus st;
  if (sm.query(kServiceName, st) == platform::kServiceOk)
    std::printf("%s: %s\n", kServiceName, stateLine(st).c_str());
  return kExitOk;
}

int query(platform::ServiceManager& sm) {
  platform::ServiceStatus st;
  int rc = sm.query(kServiceName, st);
  if (rc == platform::kErrorServiceDoesNotExist) {
    std::printf("%s is not installed\n", kServiceName);
    return kExitNotInstalled;
  }
  if (rc != platform::kServiceOk) {
    report("query", rc, sm);
    return kExitNotInstalled;
  }
  std::printf("%s\n", stateLine(st).c_str());
  if (st.currentState == platform::kServiceStopped && !st.lastError.empty())
    std::printf("last error: %s\n", st.lastError.c_str());
  if (st.currentState != platform::kServiceStopped && !st.warning.empty())
    std::printf("warning: %s\n", st.warning.c_str());
  platform::ServiceConfig config;
  if (sm.queryConfig(kServiceName, config) == platform::kServiceOk)
    std::printf("program: %s\nstart type: %s\nuser: %s\n", config.program.c_str(),
                config.startType == platform::kServiceAutoStart ? "auto" : "demand",
                config.user.empty() ? "(whoever starts it)" : config.user.c_str());
  switch (st.currentState) {
    case platform::kServiceRunning: return kExitOk;
    case platform::kServiceStopped: return kExitStopped;
    default: return kExitFailed;
  }
}

int remove(platform::ServiceManager& sm) {
  int rc = report("remove", sm.remove(kServiceName), sm);
  if (rc == kExitOk) std::printf("%s removed\n", kServiceName);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string op = argv[1];
  platform::ServiceManager sm;
  // A boot unit runs this very program.
  sm.setFrontEnd(platform::programFile());

  if (op == "install") return install(sm, argc, argv);
  if (argc != 2) return usage();
  if (op == "start") return start(sm);
  if (op == "stop") return stop(sm);
  if (op == "restart") {
    int rc = stop(sm);
    return rc == kExitOk ? start(sm) : rc;
  }
  if (op == "query") return query(sm);
  if (op == "remove") return remove(sm);
  return usage();
}

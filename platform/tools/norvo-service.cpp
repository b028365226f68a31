// norvo-service: command-line front end of the service manager for the one service
// "Norvo_Service" (the same operations the administrator tool uses).
//
//   norvo-service install PROGRAM [auto|demand]
//   norvo-service start | stop | query | remove
//
// Exit status 0 on success; otherwise 1 with the reason on standard error. query prints the
// state word and the exit code, e.g. "RUNNING exit code 0".
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/norvoservice.h"
#include "platform/servicemanager.h"

namespace {

constexpr const char* kServiceName = platform::kNorvoServiceName;

int usage() {
  std::fprintf(stderr,
               "usage: norvo-service install PROGRAM [auto|demand]\n"
               "       norvo-service start|stop|query|remove\n");
  return 1;
}

int report(const char* what, int rc, const platform::ServiceManager& sm) {
  if (rc == platform::kServiceOk) return 0;
  std::fprintf(stderr, "norvo-service: %s failed (%d): %s\n", what, rc,
               sm.lastErrorText().empty() ? "error" : sm.lastErrorText().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string op = argv[1];
  platform::ServiceManager sm;

  if (op == "install") {
    if (argc < 3 || argc > 4) return usage();
    platform::ServiceConfig config;
    config.name = kServiceName;
    config.displayName = platform::kNorvoServiceDisplayName;
    config.description = platform::kNorvoServiceDescription;
    std::string program;
    if (platform::realPath(argv[2], program) != 0) {
      std::fprintf(stderr, "norvo-service: no such program: %s\n", argv[2]);
      return 1;
    }
    config.program = program;
    config.startType = platform::kServiceDemandStart;
    if (argc == 4) {
      if (std::strcmp(argv[3], "auto") == 0)
        config.startType = platform::kServiceAutoStart;
      else if (std::strcmp(argv[3], "demand") != 0)
        return usage();
    }
    return report("install", sm.install(config), sm);
  }
  if (argc != 2) return usage();
  if (op == "start") return report("start", sm.start(kServiceName), sm);
  if (op == "stop") return report("stop", sm.stop(kServiceName), sm);
  if (op == "remove") return report("remove", sm.remove(kServiceName), sm);
  if (op == "query") {
    platform::ServiceStatus st;
    int rc = sm.query(kServiceName, st);
    if (rc != platform::kServiceOk) return report("query", rc, sm);
    std::printf("%s exit code %u\n", platform::serviceStateWord(st.currentState), st.exitCode);
    return 0;
  }
  return usage();
}

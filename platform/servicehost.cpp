#include "platform/servicehost.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace platform {

namespace {

std::mutex gMutex;
std::string gStatusPath;
std::string gStatusLockPath;
std::atomic<bool> gUnder{false};
std::atomic<ServiceControlHandler> gHandler{nullptr};
std::atomic<void*> gContext{nullptr};
uint64_t gProcessStart = 0;

bool readToken(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::getline(in, out);
  return !out.empty();
}

// Constant-time comparison: the marker is what tells a managed start from any other.
bool sameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The signals that carry the stop control: SIGTERM from the manager (and from the system at
// shutdown), SIGINT from an administrator's habit.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void controlLoop() {
  const sigset_t set = stopSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig != SIGTERM && sig != SIGINT) continue;
    ServiceControlHandler h = gHandler.load();
    if (h) h(kServiceControlStop, 0, nullptr, gContext.load());
  }
}

}  // namespace

int ServiceHost::runDispatcher(const char* serviceName, ServiceMainFunction serviceMain) {
  if (!serviceName || !serviceMain) return kErrorInvalidParameter;
  const char* marker = std::getenv(kServiceMarkerEnv);
  if (!marker || !*marker) return kErrorFailedServiceControllerConnect;
  std::string value(marker);
  size_t bar = value.rfind('|');
  if (bar == std::string::npos || bar == 0) return kErrorFailedServiceControllerConnect;
  std::string dir = value.substr(0, bar);
  std::string token = value.substr(bar + 1);
  std::string tokenPath = dir + "/" + serviceName + ".token";
  std::string expected;
  // Security: only the manager that wrote this marker's token may start the service; a
  // copied environment from an earlier start does not pass (the token is used once).
  if (!readToken(tokenPath, expected) || !sameToken(expected, token))
    return kErrorFailedServiceControllerConnect;
  ::unlink(tokenPath.c_str());
  ::unsetenv(kServiceMarkerEnv);

  {
    std::lock_guard<std::mutex> g(gMutex);
    gStatusPath = dir + "/" + serviceName + ".status";
    // The manager locks the registration while it reads and amends the status record.
    gStatusLockPath = dir + "/" + serviceName + ".conf";
    gProcessStart = processStartTicks(static_cast<int>(::getpid()));
  }
  // The stop control arrives as SIGTERM or SIGINT; it is taken by the control thread only, so
  // every thread started from here on keeps both blocked. SIGHUP, which administrators send
  // out of habit, is ignored: the service has no terminal and reloads nothing.
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  gUnder = true;
  std::thread(controlLoop).detach();

  serviceMain();

  gHandler = nullptr;
  gUnder = false;
  return 0;
}

bool ServiceHost::registerControlHandler(const char* serviceName, ServiceControlHandler handler,
                                         void* context) {
  if (!gUnder || !serviceName || !handler) return false;
  gContext = context;
  gHandler = handler;
  return true;
}

bool ServiceHost::setStatus(const ServiceStatus& status) {
  if (!gUnder) return false;
  std::lock_guard<std::mutex> g(gMutex);
  ServiceStatus s = status;
  s.pid = static_cast<int>(::getpid());
  s.processStart = gProcessStart;
  int fd = ::open(gStatusLockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
  }
  bool ok = writeServiceStatusFile(gStatusPath, s);
  if (fd >= 0) ::close(fd);
  return ok;
}

bool ServiceHost::underDispatcher() {
  return gUnder;
}

std::string ServiceHost::markerStateDir() {
  const char* marker = std::getenv(kServiceMarkerEnv);
  if (!marker) return std::string();
  const std::string value(marker);
  const size_t bar = value.rfind('|');
  return bar == std::string::npos ? std::string() : value.substr(0, bar);
}

std::string ServiceHost::statusPath() {
  std::lock_guard<std::mutex> g(gMutex);
  return gUnder ? gStatusPath : std::string();
}

}  // namespace platform

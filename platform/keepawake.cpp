// Keep-awake through logind: while the flags ask the machine to stay awake the process holds
// a sleep inhibitor, a descriptor handed out by org.freedesktop.login1.Manager.Inhibit; logind
// lets the machine sleep again once every copy of it is closed (also when the process ends).
#include <errno.h>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/misc.h"
#include "platform/process.h"

namespace platform {

namespace {

constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
constexpr char kInhibitWhat[] = "sleep";
constexpr char kInhibitMode[] = "block";
constexpr char kInhibitWhy[] = "files are being served or transferred";
// logind answers at once; a bus that does not must not hold up the caller (the client asks
// from its window's timer).
constexpr uint64_t kInhibitCallTimeoutUsec = 2'000'000;

struct KeepAwakeState {
  std::mutex lock;
  int inhibitor = -1;              // the descriptor while held
  uint32_t flags = kEsContinuous;  // the continuous state in force
  std::string error;
};

KeepAwakeState& state() {
  static KeepAwakeState s;
  return s;
}

std::string errnoText(int code) {
  return std::strerror(code);
}

// The program's file name, as logind lists the inhibitor's owner.
std::string who() {
  std::string path = programFile();
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Asks logind for a sleep inhibitor over the system bus (DBUS_SYSTEM_BUS_ADDRESS when set).
// The descriptor, or -1 with the reason in error.
int takeInhibitor(std::string& error) {
  sd_bus* bus = nullptr;
  int r = sd_bus_open_system(&bus);
  if (r < 0) {
    error = "no system bus (" + errnoText(-r) + ")";
    return -1;
  }
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error callError = SD_BUS_ERROR_NULL;
  int fd = -1;
  const std::string owner = who();
  r = sd_bus_message_new_method_call(bus, &call, kLogindService, kLogindPath, kLogindManager,
                                     "Inhibit");
  // Without logind on the bus the answer is an error at once, not a start of it that could
  // outlast the call's time-out.
  if (r >= 0) r = sd_bus_message_set_auto_start(call, 0);
  if (r >= 0)
    r = sd_bus_message_append(call, "ssss", kInhibitWhat, owner.c_str(), kInhibitWhy, kInhibitMode);
  if (r >= 0) r = sd_bus_call(bus, call, kInhibitCallTimeoutUsec, &callError, &reply);
  int received = -1;
  if (r >= 0) r = sd_bus_message_read(reply, "h", &received);
  // The message owns the descriptor it carries: keep a copy of our own.
  if (r >= 0 && (fd = fcntl(received, F_DUPFD_CLOEXEC, 3)) < 0) r = -errno;
  if (r < 0) {
    error =
        std::string("logind gave no sleep inhibitor (") +
        (sd_bus_error_is_set(&callError) ? callError.message ? callError.message : callError.name
                                         : errnoText(-r).c_str()) +
        ")";
  }
  sd_bus_error_free(&callError);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return fd;
}

}  // namespace

uint32_t setThreadExecutionState(uint32_t flags) {
  KeepAwakeState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  const uint32_t previous = s.flags;
  if ((flags & kEsContinuous) == 0) return previous;
  const bool awake = (flags & kEsSystemRequired) != 0;
  if (awake && s.inhibitor < 0) {
    std::string error;
    s.inhibitor = takeInhibitor(error);
    if (s.inhibitor < 0) {
      s.error = error;
      return 0;
    }
  }
  if (!awake && s.inhibitor >= 0) {
    ::close(s.inhibitor);
    s.inhibitor = -1;
  }
  s.error.clear();
  s.flags = flags & (kEsContinuous | kEsSystemRequired);
  return previous;
}

std::string keepAwakeError() {
  KeepAwakeState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.error;
}

}  // namespace platform

#include "platform/eventlog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform {

namespace {
// syslog facility "daemon" and the severities of RFC 3164.
constexpr int kFacilityDaemon = 3;
constexpr int kSeverityError = 3;
constexpr int kSeverityWarning = 4;
constexpr int kSeverityInformation = 6;

int severityOf(int type) {
  switch (type) {
    case kEventTypeError:
      return kSeverityError;
    case kEventTypeWarning:
      return kSeverityWarning;
    default:
      return kSeverityInformation;
  }
}
}  // namespace

EventLog::~EventLog() { close(); }

bool EventLog::open(const char* sourceName) {
  close();
  source_ = sourceName ? sourceName : "";
  const char* env = std::getenv(kSyslogSocketEnv);
  path_ = (env && *env) ? env : kDefaultSyslogSocket;
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd_ >= 0;
}

void EventLog::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool EventLog::report(int type, uint32_t eventId, const char* text) {
  if (fd_ < 0 || !text) return false;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  if (path_.size() >= sizeof(to.sun_path)) return false;
  std::memcpy(to.sun_path, path_.c_str(), path_.size() + 1);

  char stamp[32] = "";
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (localtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);

  // A control character from a caller's text must not split the entry into two lines.
  std::string clean(text);
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';

  char head[256];
  int n = std::snprintf(head, sizeof head, "<%d>%s %s[%d]: event 0x%08X: ",
                        kFacilityDaemon * 8 + severityOf(type), stamp, source_.c_str(),
                        static_cast<int>(::getpid()), eventId);
  if (n < 0 || static_cast<size_t>(n) >= sizeof head) return false;
  std::string entry(head, static_cast<size_t>(n));
  entry += clean;
  ssize_t sent;
  do {
    sent = ::sendto(fd_, entry.data(), entry.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(entry.size());
}

}  // namespace platform

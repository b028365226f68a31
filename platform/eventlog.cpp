/*
 * Sends log entries to a syslog socket as single datagrams, and offers a receiver that binds such
 * a socket and reads them back. Opening fixes the source name and the path and creates an
 * unconnected socket; reporting builds the header and text and addresses the path anew for each
 * entry. A negative descriptor marks either object as unusable, and reporting or receiving then
 * returns false.
 */
#include "platform/eventlog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace platform {

namespace {
// syslog facility "daemon" and the severities of RFC 3164.
constexpr int kFacilityDaemon = 3;
constexpr int kSeverityError = 3;
constexpr int kSeverityWarning = 4;
constexpr int kSeverityInformation = 6;

// A type not listed counts as information. With facility 3 the priority is 3 * 8 + 3 = 27 for an
// error and 30 for information.
int severityOf(int type) {
  switch (type) {
    case kEventTypeError: return kSeverityError;
    case kEventTypeWarning: return kSeverityWarning;
    default: return kSeverityInformation;
  }
}
}  // namespace

EventLog::~EventLog() {
  close();
}

bool EventLog::open(const char* sourceName) {
  close();
  source_ = sourceName ? sourceName : "";
  const char* env = std::getenv(kSyslogSocketEnv);
  path_ = (env && *env) ? env : kDefaultSyslogSocket;
  // The socket is never connected, so open succeeds with no syslog listening, and a later restart
  // of the peer needs no reopening.
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  // A syslog peer that stops reading fills its queue; a report then waits at most this long
  // and the entry is dropped, so that no thread of the caller (its stop among them) hangs on it.
  timeval wait{};
  wait.tv_sec = kReportWaitMs / 1000;
  wait.tv_usec = (kReportWaitMs % 1000) * 1000;
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  return true;
}

void EventLog::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool EventLog::report(int type, uint32_t eventId, const char* text) {
  if (fd_ < 0 || !text) return false;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  // The terminator must fit as well, so a path that fills sun_path completely is refused.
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
  int n = std::snprintf(head, sizeof head,
                        "<%d>%s %s[%d]: event 0x%08X: ", kFacilityDaemon * 8 + severityOf(type),
                        stamp, source_.c_str(), static_cast<int>(::getpid()), eventId);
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

EventLogReceiver::EventLogReceiver(std::string path) : path_(std::move(path)) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path_.size() >= sizeof a.sun_path) return;
  ::unlink(path_.c_str());
  // bind fails on a path that already exists, hence the removal just above.
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  std::memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

EventLogReceiver::~EventLogReceiver() {
  // After a failed bind fd_ is back at -1, so such a receiver does not remove the path.
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

bool EventLogReceiver::receive(std::string& entry, uint32_t timeoutMs) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    // A timeoutMs of 0xFFFFFFFF becomes -1, which poll takes as no limit. A signal starts the full
    // time again.
    r = ::poll(&p, 1, static_cast<int>(timeoutMs));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  // A datagram longer than 8192 bytes is cut to that size, and the kernel discards the rest.
  char buf[8192];
  ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
  if (n <= 0) return false;
  entry.assign(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace platform

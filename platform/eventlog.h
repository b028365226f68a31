// The system event log: entries go to syslog with the source's name as ident, the event id
// in the text and the level from the entry type.
//
// Entries are sent as datagrams to the local syslog socket, /dev/log unless the environment
// variable NORVO_SYSLOG_SOCKET names another one (tests run their own receiver there).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Entry types, with the numbers the service's callers use.
enum EventType : int {
  kEventTypeError = 1,
  kEventTypeWarning = 2,
  kEventTypeInformation = 4,
};

constexpr const char* kSyslogSocketEnv = "NORVO_SYSLOG_SOCKET";
// The longest a report waits for room in the syslog peer's queue.
constexpr int kReportWaitMs = 1000;
constexpr const char* kDefaultSyslogSocket = "/dev/log";

class EventLog {
 public:
  EventLog() = default;
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Registers the source; entries name it as their ident. False when no socket could be
  // made (the syslog peer itself may come later: every report sends on its own).
  bool open(const char* sourceName);
  bool isOpen() const { return fd_ >= 0; }
  void close();

  // One entry: "<source>[pid]: event 0x<id>: <text>" at the level of type (error, warning,
  // information). False when the source is not open or the datagram could not be sent,
  // also when the peer's queue stayed full for kReportWaitMs.
  bool report(int type, uint32_t eventId, const char* text);

  const std::string& socketPath() const { return path_; }

 private:
  int fd_ = -1;
  std::string source_;
  std::string path_;
};

// The receiving end of a syslog socket: a datagram socket bound at a path, as a syslog
// daemon holds /dev/log. Tests run one where NORVO_SYSLOG_SOCKET points.
class EventLogReceiver {
 public:
  explicit EventLogReceiver(std::string path);  // binds, replacing an old socket file
  ~EventLogReceiver();                          // closes and removes the socket file
  EventLogReceiver(const EventLogReceiver&) = delete;
  EventLogReceiver& operator=(const EventLogReceiver&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // One entry, received within timeoutMs (0: only what is already there); false when none.
  bool receive(std::string& entry, uint32_t timeoutMs);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform

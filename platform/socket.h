// Sockets: TCP and UDP over IPv4 and IPv6, readiness waits, name look-up, host addresses.
//
// Calls that succeed or fail return bool (or a descriptor, kInvalidSocket on failure) and
// leave the reason in lastSocketError(). Every blocking call retries on EINTR. Waits use
// poll, so descriptors above 1024 work. Sends never raise SIGPIPE (MSG_NOSIGNAL), and
// ignoreSigpipe() covers the TLS library's own writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"  // kInfinite

namespace platform {

using Socket = int;
constexpr Socket kInvalidSocket = -1;

enum class AddressFamily : int { kUnspecified = 0, kIpv4 = 4, kIpv6 = 6 };

// One endpoint. IPv4 as a 32-bit number in host order, IPv6 as 16 bytes in network order.
struct SocketAddress {
  AddressFamily family = AddressFamily::kUnspecified;
  uint32_t ipv4 = 0;
  uint8_t ipv6[16] = {};
  uint32_t scopeId = 0;  // IPv6 only
  uint16_t port = 0;     // host order
};

constexpr uint32_t kIpv4Loopback = 0x7F000001u;  // 127.0.0.1
constexpr uint32_t kIpv4Any = 0;
constexpr uint32_t kIpv4Broadcast = 0xFFFFFFFFu;

SocketAddress ipv4Address(uint32_t addressHostOrder, uint16_t port);
SocketAddress ipv6Address(const uint8_t address[16], uint16_t port, uint32_t scopeId = 0);
SocketAddress loopbackAddress(AddressFamily family, uint16_t port);  // 127.0.0.1 / ::1
SocketAddress anyAddress(AddressFamily family, uint16_t port);       // 0.0.0.0 / ::

// Owns one socket; closes it on destruction.
class SocketHolder {
 public:
  SocketHolder() = default;
  explicit SocketHolder(Socket s) : s_(s) {}
  ~SocketHolder();
  SocketHolder(SocketHolder&& other) noexcept : s_(other.release()) {}
  SocketHolder& operator=(SocketHolder&& other) noexcept;
  SocketHolder(const SocketHolder&) = delete;
  SocketHolder& operator=(const SocketHolder&) = delete;

  Socket get() const { return s_; }
  bool valid() const { return s_ != kInvalidSocket; }
  explicit operator bool() const { return valid(); }
  Socket release();
  void reset(Socket s = kInvalidSocket);

 private:
  Socket s_ = kInvalidSocket;
};

// Ignores SIGPIPE for the whole process (once; later calls do nothing).
void ignoreSigpipe();

// New blocking sockets (close-on-exec).
Socket createTcpSocket(AddressFamily family);
Socket createUdpSocket(AddressFamily family);

// Options.
bool setReuseAddress(Socket s, bool on);
bool setV6Only(Socket s, bool on);
bool setNoDelay(Socket s, bool on);
// Holds partial segments back while on (a reply head and the file behind it leave in full
// segments); switching it off sends what is held.
bool setCork(Socket s, bool on);
// Limits the bytes that may wait unsent in the socket's queue: the socket counts as writable,
// and takes more, only while fewer wait. A sender that keeps the queue short sends its data
// itself as the peer reads, instead of leaving it to go out from inside the peer's
// acknowledgements (on loopback that work is charged to the reader).
bool setUnsentLimit(Socket s, int bytes);
// The bytes a TCP socket holds that its peer has not acknowledged yet (sent or still to send);
// -1 when the system cannot tell.
int64_t unacknowledgedBytes(Socket s);
bool setOobInline(Socket s, bool on);
bool setBroadcast(Socket s, bool on);
bool setSendBufferSize(Socket s, int bytes);
bool setReceiveBufferSize(Socket s, int bytes);
bool getSendBufferSize(Socket s, int& bytes);
bool getReceiveBufferSize(Socket s, int& bytes);
// The size up to which the system grows a TCP connection's send (or receive) buffer by itself
// while the connection needs it; 0 when it does not. A size set by hand ends that growth for
// the socket and for the connections a listener accepts.
int tcpBufferGrowthLimit(bool send);
// Gives a socket a send (or receive) buffer of at least `bytes`. The sizes the protocol
// names were floors on the system they were written for; Linux tunes its buffers far above
// them, and fixing a buffer to such a size would stop that tuning and cap the throughput, so
// a buffer that the system grows to `bytes` or beyond by itself is left to the system.
void raiseSocketBuffer(Socket s, int bytes, bool send);
bool setNonBlocking(Socket s, bool on);

bool bindSocket(Socket s, const SocketAddress& address);
bool listenSocket(Socket s, int backlog);
// The longest queue of connections not yet accepted that the system grants a listener (its
// own limit, somaxconn on Linux).
int systemListenBacklog();
// The range of ports the system hands out when a socket binds to port 0 (ip_local_port_range
// on Linux), first and last included.
void systemPortRange(uint16_t& first, uint16_t& last);

// A ready TCP listener on address: SO_REUSEADDR, and IPV6_V6ONLY on IPv6 so that IPv4 and
// IPv6 listeners may share a port. Port 0 lets the system choose; boundPort (when given)
// receives the port in use. kInvalidSocket on failure.
Socket listenTcp(const SocketAddress& address, int backlog, uint16_t* boundPort = nullptr);
// The same on the loopback address (loopbackOnly) or on every address of the family.
Socket listenTcp(AddressFamily family, bool loopbackOnly, uint16_t port, int backlog,
                 uint16_t* boundPort = nullptr);

// The local port a socket is bound to; 0 on failure.
uint16_t boundPort(Socket s);

// Accepts one connection (close-on-exec; blocking mode, or non-blocking when asked), retrying
// on EINTR and on a connection aborted before it was taken. peer (when given) receives its
// address. The new socket has the listener's socket options (TCP_NODELAY, SO_OOBINLINE).
Socket acceptSocket(Socket listener, SocketAddress* peer = nullptr, bool nonBlocking = false);

// Connects and waits (blocking socket): true when connected.
bool connectSocket(Socket s, const SocketAddress& address);
// Starts a connect on a non-blocking socket: true when connected or under way.
bool connectStart(Socket s, const SocketAddress& address);

enum ConnectState : int { kConnectFailed = -1, kConnectPending = 0, kConnectDone = 1 };
// Waits up to timeoutMs for a started connect to finish, then reads SO_ERROR.
// kConnectFailed leaves the connect's own error in lastSocketError().
int connectCheck(Socket s, uint32_t timeoutMs);

// One send / receive. Bytes moved, 0 from recvSome when the peer closed, -1 on failure
// (isWouldBlock(lastSocketError()) for a non-blocking socket with nothing to do). With more,
// the bytes wait for the next send (or the close) to go out in the same segments.
int64_t sendSome(Socket s, const void* data, size_t n, bool more = false);
int64_t recvSome(Socket s, void* buf, size_t n, bool peek = false);
// Sends up to count bytes of an open file, from offset on, straight from the file cache to
// the socket (no copy through user memory). Like sendSome: bytes moved (0 at the end of the
// file), -1 on failure (isWouldBlock(lastSocketError()) for a full non-blocking socket).
// offset advances by the bytes moved; the file's own position is left alone.
int64_t sendFile(Socket s, int fileFd, int64_t& offset, size_t count);
// Moves what arrives on a socket straight into a file through a kernel pipe, with no copy
// through user memory: take() puts received bytes into the pipe, drainTo() writes them out.
class SocketToFile {
 public:
  SocketToFile() = default;
  ~SocketToFile();
  SocketToFile(const SocketToFile&) = delete;
  SocketToFile& operator=(const SocketToFile&) = delete;

  // Makes the pipe; false when none could be made.
  bool open();
  // Takes up to n of the bytes that have arrived on s. Like recvSome: bytes taken, 0 when the
  // peer closed, -1 on failure; isWouldBlock(lastSocketError()) when nothing has arrived or
  // the pipe is full (drainTo empties it).
  int64_t take(Socket s, size_t n);
  // Writes all that the pipe holds to the file at its position: 0 or errno.
  int drainTo(int fileFd);
  size_t held() const { return held_; }
  size_t capacity() const { return capacity_; }

 private:
  int read_ = -1, write_ = -1;
  size_t held_ = 0, capacity_ = 0;
};

// Sends all n bytes, on blocking or non-blocking sockets; fails when the socket stays
// unwritable for timeoutMs at a time.
bool sendAll(Socket s, const void* data, size_t n, uint32_t timeoutMs);

// Datagrams.
int64_t sendTo(Socket s, const void* data, size_t n, const SocketAddress& to);
int64_t recvFrom(Socket s, void* buf, size_t n, SocketAddress* from);

// Readiness waits: kWaitReady, kWaitTimeout, or kWaitError (the wait failed, or the socket
// reports only an error or an invalid descriptor). A peer's close counts as readable.
// timeoutMs 0 tests without waiting; kInfinite waits without limit.
enum WaitResult : int { kWaitError = -1, kWaitTimeout = 0, kWaitReady = 1 };
int waitReadable(Socket s, uint32_t timeoutMs);
int waitWritable(Socket s, uint32_t timeoutMs);

// A flag that another thread raises to end a socket wait at once (an eventfd): a session
// that is asked to stop mid-wait sees it without waiting out its time-out.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;
  void raise();  // waits on it end at once until clear()
  void clear();

 private:
  friend int waitSocketOrWake(Socket, bool, const WakeSignal&, uint32_t);
  int fd_ = -1;
};
// As waitReadable (write false) or waitWritable, but a raised wake ends the wait as a
// time-out does; without its eventfd only the socket is waited for.
int waitSocketOrWake(Socket s, bool write, const WakeSignal& wake, uint32_t timeoutMs);

// Several sockets at once.
enum PollEvents : unsigned {
  kPollRead = 1u,
  kPollWrite = 2u,
  kPollError = 4u,    // out only
  kPollHangup = 8u,   // out only
  kPollInvalid = 16u  // out only: not an open descriptor
};
struct PollItem {
  Socket socket = kInvalidSocket;  // kInvalidSocket entries are skipped
  unsigned events = 0;             // kPollRead | kPollWrite
  unsigned ready = 0;              // out
};
// Number of items with something in ready, 0 on time-out, -1 on failure.
int pollSockets(PollItem* items, size_t count, uint32_t timeoutMs);

enum ShutdownHow : int { kShutdownRead = 0, kShutdownWrite = 1, kShutdownBoth = 2 };
bool shutdownSocket(Socket s, int how);
void closeSocket(Socket s);
// Closes a TCP connection with a reset: what it still holds unsent is dropped at once, where a
// plain close leaves it to be delivered first, at the peer's pace.
void resetAndClose(Socket s);

// Name look-up (getaddrinfo); results in the order given. 0 or the look-up's own error code
// (resolveErrorText tells it).
enum ResolveFlags : unsigned {
  kResolvePassive = 1u,
  kResolveAddrConfig = 2u,
  kResolveNumericHost = 4u,
};
enum class SocketType { kStream, kDatagram };
int resolveAddresses(const char* host, const char* service, AddressFamily family, SocketType type,
                     unsigned flags, std::vector<SocketAddress>& out);
std::string resolveErrorText(int code);

// Numeric text of an address (inet_ntop; IPv6 in its usual compressed form, no port).
std::string addressToText(const SocketAddress& address);
// Parses numeric IPv4 or IPv6 text (inet_pton); false when it is neither.
bool textToAddress(const char* text, SocketAddress& out);
// Host name for an address (getnameinfo); numericOnly gives the numeric text. 0 or the
// look-up's error code.
int addressToHostName(const SocketAddress& address, std::string& host, bool numericOnly);

// The machine's host name; false on failure.
bool hostName(std::string& out);

// The host's own addresses (getifaddrs), IPv4 and IPv6 (with scope ids).
struct InterfaceAddress {
  std::string interfaceName;
  SocketAddress address;  // port 0
  bool isUp = false;
  bool isLoopback = false;
};
bool interfaceAddresses(std::vector<InterfaceAddress>& out);

bool peerAddress(Socket s, SocketAddress& out);
bool localAddress(Socket s, SocketAddress& out);

// The error of the last failed socket call on this thread, and its text.
int lastSocketError();
// The error that the system call which has just failed on this thread left, for socket calls
// that a library made (a TLS read or write): read it right after that library call, before any
// other work can change it. lastSocketError() does not see those calls.
int currentSystemError();
std::string socketErrorText(int code);
bool isWouldBlock(int code);
// True when the error says that the address (a listener's port) is taken by another socket.
bool isAddressInUse(int code);

}  // namespace platform

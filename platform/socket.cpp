/*
 * Wraps the Linux socket, polling and name resolution calls behind the program's own address and
 * result types. Addresses are kept with ports and IPv4 numbers in host order, and toSockaddr and
 * fromSockaddr convert them at the border to the system. Most calls report failure by their result
 * and leave the errno value in a per-thread record that lastSocketError reads; resolver calls
 * return getaddrinfo codes, and SocketToFile::drainTo returns the errno itself. Waits go through
 * pollRetry, and the transfer calls repeat themselves after a signal. Sockets are plain
 * descriptors that the caller must close, unless a SocketHolder owns them.
 */
#include "platform/socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/file.h"

namespace platform {
namespace {

// Our own record of the last failure, so that calls made between a failure and its report
// (logging, clean-up) cannot change what the caller reads.
thread_local int tLastError = 0;

// Returns false so that a caller can record and return in one statement. Success does not reset
// the record, so it means something only right after a failure.
inline bool fail(int code) {
  tLastError = code;
  return false;
}
// Must come directly after the failed call, before anything else can change errno.
inline bool failErrno() {
  return fail(errno);
}

// AF_UNSPEC is refused by createSocket, but resolveAddresses passes it on to ask for both
// families.
int familyOf(AddressFamily f) {
  return f == AddressFamily::kIpv4 ? AF_INET : f == AddressFamily::kIpv6 ? AF_INET6 : AF_UNSPEC;
}

bool toSockaddr(const SocketAddress& a, sockaddr_storage& ss, socklen_t& len) {
  // Clearing the whole storage also zeroes the fields not set below, such as the IPv6 flow
  // information.
  std::memset(&ss, 0, sizeof ss);
  if (a.family == AddressFamily::kIpv4) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(a.port);
    sin->sin_addr.s_addr = htonl(a.ipv4);
    len = sizeof(sockaddr_in);
    return true;
  }
  if (a.family == AddressFamily::kIpv6) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(a.port);
    std::memcpy(&sin6->sin6_addr, a.ipv6, 16);
    sin6->sin6_scope_id = a.scopeId;
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

bool fromSockaddr(const sockaddr* sa, SocketAddress& out) {
  // Reset first, so that a false result leaves an empty address and not the previous one.
  out = SocketAddress{};
  if (!sa) return false;
  if (sa->sa_family == AF_INET) {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
    out.family = AddressFamily::kIpv4;
    out.ipv4 = ntohl(sin->sin_addr.s_addr);
    out.port = ntohs(sin->sin_port);
    return true;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
    out.family = AddressFamily::kIpv6;
    std::memcpy(out.ipv6, &sin6->sin6_addr, 16);
    out.scopeId = sin6->sin6_scope_id;
    out.port = ntohs(sin6->sin6_port);
    return true;
  }
  return false;
}

Socket createSocket(AddressFamily family, int type, int protocol) {
  int af = familyOf(family);
  if (af == AF_UNSPEC) {
    fail(EAFNOSUPPORT);
    return kInvalidSocket;
  }
  // Setting close-on-exec in the same call leaves no moment in which a fork and exec on another
  // thread could inherit the socket.
  int s = ::socket(af, type | SOCK_CLOEXEC, protocol);
  if (s < 0) failErrno();
  return s < 0 ? kInvalidSocket : s;
}

// The options used here take an int, so callers' bool values arrive as 1 or 0.
bool setIntOption(Socket s, int level, int name, int value) {
  if (::setsockopt(s, level, name, &value, sizeof value) != 0) return failErrno();
  return true;
}

bool getIntOption(Socket s, int level, int name, int& value) {
  socklen_t len = sizeof value;
  if (::getsockopt(s, level, name, &value, &len) != 0) return failErrno();
  return true;
}

// poll takes a signed int in which a negative value means no limit. A wait of 3000000000 ms would
// turn negative, so it is cut to INT_MAX.
int pollTimeout(uint32_t ms) {
  if (ms == kInfinite) return -1;
  return ms > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// poll with EINTR handled: after an interruption it waits only for the time left.
int pollRetry(pollfd* fds, nfds_t n, uint32_t timeoutMs) {
  uint64_t start = tickCount64();
  for (;;) {
    int wait = pollTimeout(timeoutMs);
    if (timeoutMs != kInfinite) {
      uint64_t spent = tickCount64() - start;
      // With a limit of 1000 ms and a signal after 300, the next poll waits 700. Once the time is
      // used up, a last poll with 0 still picks up a socket that became ready.
      wait = spent >= timeoutMs ? 0 : pollTimeout(static_cast<uint32_t>(timeoutMs - spent));
    }
    int r = ::poll(fds, n, wait);
    if (r >= 0) return r;
    if (errno != EINTR) {
      failErrno();
      return -1;
    }
  }
}

// Waits on one socket: kWaitReady with its revents, kWaitTimeout, or kWaitError (the wait
// failed, or the descriptor is not open).
int pollOne(Socket s, short events, uint32_t timeoutMs, short& revents) {
  revents = 0;
  // poll would skip a negative descriptor and just time out.
  if (s < 0) {
    fail(EBADF);
    return kWaitError;
  }
  pollfd p{s, events, 0};
  int r = pollRetry(&p, 1, timeoutMs);
  if (r < 0) return kWaitError;
  if (r == 0) return kWaitTimeout;
  // poll counts a closed descriptor as ready, so without this test it would pass for a usable
  // socket.
  if (p.revents & POLLNVAL) {
    fail(EBADF);
    return kWaitError;
  }
  revents = p.revents;
  return kWaitReady;
}

// Reduces poll's answer to ready, time-out or error for one direction. events must be exactly
// POLLIN or POLLOUT, as anything but POLLIN is treated as a wait to write.
int waitOne(Socket s, short events, uint32_t timeoutMs) {
  short revents;
  const int w = pollOne(s, events, timeoutMs, revents);
  if (w != kWaitReady) return w;
  // A peer's close makes a socket readable (the read then gives 0), as select reports it.
  short wanted =
      events == POLLIN ? static_cast<short>(POLLIN | POLLHUP) : static_cast<short>(POLLOUT);
  // The wanted bit wins even when an error is flagged too; the send or receive that follows then
  // reports that error.
  if (revents & wanted) return kWaitReady;
  int err = 0;
  // Reading SO_ERROR also clears it, so the code is recorded here. EPIPE stands in when the socket
  // holds no error of its own.
  getIntOption(s, SOL_SOCKET, SO_ERROR, err);
  fail(err ? err : EPIPE);
  return kWaitError;
}

}  // namespace

SocketAddress ipv4Address(uint32_t addressHostOrder, uint16_t port) {
  SocketAddress a;
  a.family = AddressFamily::kIpv4;
  a.ipv4 = addressHostOrder;
  a.port = port;
  return a;
}

SocketAddress ipv6Address(const uint8_t address[16], uint16_t port, uint32_t scopeId) {
  SocketAddress a;
  a.family = AddressFamily::kIpv6;
  // A null address keeps the bytes that a new SocketAddress starts with; anyAddress relies on
  // this.
  if (address) std::memcpy(a.ipv6, address, 16);
  a.port = port;
  a.scopeId = scopeId;
  return a;
}

SocketAddress loopbackAddress(AddressFamily family, uint16_t port) {
  if (family == AddressFamily::kIpv4) return ipv4Address(kIpv4Loopback, port);
  uint8_t lo[16] = {};
  // The last byte set to 1 gives ::1. Every family other than IPv4 ends up here.
  lo[15] = 1;
  return ipv6Address(lo, port);
}

SocketAddress anyAddress(AddressFamily family, uint16_t port) {
  if (family == AddressFamily::kIpv4) return ipv4Address(kIpv4Any, port);
  return ipv6Address(nullptr, port);
}

SocketHolder::~SocketHolder() {
  reset();
}

SocketHolder& SocketHolder::operator=(SocketHolder&& other) noexcept {
  // The other holder is emptied before this one closes its old socket, so the descriptor has one
  // owner throughout.
  if (this != &other) reset(other.release());
  return *this;
}

// Ownership passes to the caller, and the holder will no longer close the socket.
Socket SocketHolder::release() {
  Socket s = s_;
  s_ = kInvalidSocket;
  return s;
}

// Closes the held socket before it takes s, so s must not be the descriptor already held.
void SocketHolder::reset(Socket s) {
  if (s_ != kInvalidSocket) closeSocket(s_);
  s_ = s;
}

// Changes the signal for the whole process, once. An ignored signal stays ignored through exec, so
// programs started later inherit this.
void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

Socket createTcpSocket(AddressFamily family) {
  return createSocket(family, SOCK_STREAM, IPPROTO_TCP);
}

Socket createUdpSocket(AddressFamily family) {
  return createSocket(family, SOCK_DGRAM, IPPROTO_UDP);
}

bool setReuseAddress(Socket s, bool on) {
  return setIntOption(s, SOL_SOCKET, SO_REUSEADDR, on);
}
bool setV6Only(Socket s, bool on) {
  return setIntOption(s, IPPROTO_IPV6, IPV6_V6ONLY, on);
}
bool setNoDelay(Socket s, bool on) {
  return setIntOption(s, IPPROTO_TCP, TCP_NODELAY, on);
}
// While on, the kernel holds back partly filled segments; switching it off sends what has
// gathered.
bool setCork(Socket s, bool on) {
  return setIntOption(s, IPPROTO_TCP, TCP_CORK, on);
}
// Poll reports the socket as writable only while the data not yet sent is below this limit, which
// keeps the queue in the kernel short.
bool setUnsentLimit(Socket s, int bytes) {
  return setIntOption(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, bytes);
}
// For TCP this counts the bytes the peer has not acknowledged, sent or not. A failure gives -1 and
// leaves the error record alone.
int64_t unacknowledgedBytes(Socket s) {
  int queued = 0;
  return ::ioctl(s, SIOCOUTQ, &queued) == 0 ? queued : -1;
}
bool setOobInline(Socket s, bool on) {
  return setIntOption(s, SOL_SOCKET, SO_OOBINLINE, on);
}
bool setBroadcast(Socket s, bool on) {
  return setIntOption(s, SOL_SOCKET, SO_BROADCAST, on);
}
// Linux doubles the value for its own bookkeeping, and the getters return the doubled one: when
// the system's limit allows 65536, 131072 is read back.
bool setSendBufferSize(Socket s, int bytes) {
  return setIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes);
}
bool setReceiveBufferSize(Socket s, int bytes) {
  return setIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes);
}
bool getSendBufferSize(Socket s, int& bytes) {
  return getIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes);
}
bool getReceiveBufferSize(Socket s, int& bytes) {
  return getIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes);
}

namespace {
// The numbers of a /proc/sys file ("4096 16384 4194304"), as many as fit.
int readSysNumbers(const char* path, long* values, int count) {
  // The "e" opens the file close-on-exec. A file that cannot be opened counts as holding no
  // numbers.
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return 0;
  int n = 0;
  while (n < count && std::fscanf(f, "%ld", &values[n]) == 1) ++n;
  std::fclose(f);
  return n;
}

// Gives the size up to which the kernel grows a TCP buffer by itself, the third number of the
// file: "4096 16384 4194304" gives 4194304. 0 means that no growth can be relied on, so
// raiseSocketBuffer sets the size by hand.
int growthLimit(bool send) {
  long sizes[3] = {0, 0, 0};
  if (readSysNumbers(send ? "/proc/sys/net/ipv4/tcp_wmem" : "/proc/sys/net/ipv4/tcp_rmem", sizes,
                     3) != 3)
    return 0;
  // Received data only gets a growing buffer while the receive side tunes itself.
  long moderate = 0;
  if (!send && (readSysNumbers("/proc/sys/net/ipv4/tcp_moderate_rcvbuf", &moderate, 1) != 1 ||
                moderate == 0))
    return 0;
  return sizes[2] > INT_MAX ? INT_MAX : static_cast<int>(std::max(sizes[2], 0L));
}
}  // namespace

int tcpBufferGrowthLimit(bool send) {
  // Read once per process, so a later change of the system settings shows only after a restart.
  static const int sendLimit = growthLimit(true);
  static const int receiveLimit = growthLimit(false);
  return send ? sendLimit : receiveLimit;
}

void raiseSocketBuffer(Socket s, int bytes, bool send) {
  // A buffer that the system grows by itself reaches `bytes` as soon as the connection
  // needs it. Set by hand it would stay at twice the size asked for: a loopback data
  // connection then holds one segment and waits for a delayed ACK after each.
  if (tcpBufferGrowthLimit(send) >= bytes) return;
  int now = 0;
  bool known = send ? getSendBufferSize(s, now) : getReceiveBufferSize(s, now);
  // Setting a size ends the kernel's own tuning of that buffer and could even shrink it, so a
  // buffer that is already large enough is left alone.
  if (known && now >= bytes) return;
  if (send)
    setSendBufferSize(s, bytes);
  else
    setReceiveBufferSize(s, bytes);
}

bool setNonBlocking(Socket s, bool on) {
  int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return failErrno();
  // The other status flags are kept, and the second call is saved when nothing changes.
  int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (want != flags && ::fcntl(s, F_SETFL, want) != 0) return failErrno();
  return true;
}

bool bindSocket(Socket s, const SocketAddress& address) {
  sockaddr_storage ss;
  socklen_t len;
  if (!toSockaddr(address, ss, len)) return fail(EAFNOSUPPORT);
  if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) return failErrno();
  return true;
}

int systemListenBacklog() {
  // The kernel cuts a larger backlog to this limit anyway. A missing or useless value falls back
  // to SOMAXCONN.
  static const int backlog = [] {
    long limit = 0;
    if (readSysNumbers("/proc/sys/net/core/somaxconn", &limit, 1) != 1 || limit <= 0)
      return SOMAXCONN;
    return limit > INT_MAX ? INT_MAX : static_cast<int>(limit);
  }();
  return backlog;
}

void systemPortRange(uint16_t& first, uint16_t& last) {
  struct Range {
    uint16_t first, last;
  };
  static const Range range = [] {
    long ends[2] = {0, 0};
    // After these tests both ends lie between 1 and 65535, so the casts to 16 bits lose nothing. A
    // reversed pair such as "60999 32768" takes the default.
    if (readSysNumbers("/proc/sys/net/ipv4/ip_local_port_range", ends, 2) != 2 || ends[0] <= 0 ||
        ends[1] > 65535 || ends[0] > ends[1])
      return Range{32768, 60999};  // the kernel's own default
    return Range{static_cast<uint16_t>(ends[0]), static_cast<uint16_t>(ends[1])};
  }();
  first = range.first;
  last = range.last;
}

bool listenSocket(Socket s, int backlog) {
  if (::listen(s, backlog) != 0) return failErrno();
  return true;
}

Socket listenTcp(const SocketAddress& address, int backlog, uint16_t* port) {
  if (port) *port = 0;
  // The holder closes the socket on each early return below; only the release at the end hands it
  // to the caller.
  SocketHolder s(createTcpSocket(address.family));
  if (!s) return kInvalidSocket;
  // Has to come before bind. It lets a restarted server take its port while old connections still
  // sit in TIME_WAIT.
  if (!setReuseAddress(s.get(), true)) return kInvalidSocket;
  // Each family listens on its own socket; without this an IPv6 listener would also take
  // the IPv4 port and the IPv4 listener's bind would fail.
  if (address.family == AddressFamily::kIpv6 && !setV6Only(s.get(), true)) return kInvalidSocket;
  if (!bindSocket(s.get(), address) || !listenSocket(s.get(), backlog)) return kInvalidSocket;
  // With port 0 the kernel picks a free one, which is known only after the bind.
  if (port) *port = boundPort(s.get());
  return s.release();
}

Socket listenTcp(AddressFamily family, bool loopbackOnly, uint16_t port, int backlog,
                 uint16_t* bound) {
  return listenTcp(loopbackOnly ? loopbackAddress(family, port) : anyAddress(family, port), backlog,
                   bound);
}

uint16_t boundPort(Socket s) {
  SocketAddress a;
  // 0 stands for failure as well as for a socket that has no port yet.
  return localAddress(s, a) ? a.port : 0;
}

Socket acceptSocket(Socket listener, SocketAddress* peer, bool nonBlocking) {
  // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is asked
  // for here.
  const int flags = SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
  for (;;) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&ss), &len, flags);
    if (s >= 0) {
      if (peer) fromSockaddr(reinterpret_cast<sockaddr*>(&ss), *peer);
      return s;
    }
    switch (errno) {
      // Interrupted, or the connection went away (or its network failed) before we took it:
      // the listener itself is fine, take the next one.
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case ENETUNREACH: continue;
      // Errors of the listener or the process reach the caller, among them EAGAIN from a
      // non-blocking listener with nothing queued and EMFILE when descriptors run out.
      default: failErrno(); return kInvalidSocket;
    }
  }
}

bool connectSocket(Socket s, const SocketAddress& address) {
  sockaddr_storage ss;
  socklen_t len;
  if (!toSockaddr(address, ss, len)) return fail(EAFNOSUPPORT);
  if (::connect(s, reinterpret_cast<sockaddr*>(&ss), len) == 0) return true;
  // A second connect call would only report EALREADY. A non-blocking socket gets here through
  // EINPROGRESS and is then waited for without a limit as well.
  if (errno != EINTR && errno != EINPROGRESS) return failErrno();
  // An interrupted connect goes on in the background; wait for its end.
  return connectCheck(s, kInfinite) == kConnectDone;
}

// True means connected or still under way, so the caller needs connectCheck for the outcome. The
// record receives the code in both the pending and the failed case.
bool connectStart(Socket s, const SocketAddress& address) {
  sockaddr_storage ss;
  socklen_t len;
  if (!toSockaddr(address, ss, len)) return fail(EAFNOSUPPORT);
  if (::connect(s, reinterpret_cast<sockaddr*>(&ss), len) == 0) return true;
  int e = errno;
  tLastError = e;
  return e == EINPROGRESS || e == EINTR || e == EALREADY;
}

// Tells how a started connect stands; a timeoutMs of 0 only looks. It uses pollOne, not waitOne,
// so that a refused connect reaches the SO_ERROR step below.
int connectCheck(Socket s, uint32_t timeoutMs) {
  short revents;
  const int w = pollOne(s, POLLOUT, timeoutMs, revents);
  if (w == kWaitError) return kConnectFailed;
  if (w == kWaitTimeout) return kConnectPending;
  int err = 0;
  // Reading the error clears it, so a failed connect gives its reason only once.
  if (!getIntOption(s, SOL_SOCKET, SO_ERROR, err)) return kConnectFailed;
  if (err != 0) {
    fail(err);
    return kConnectFailed;
  }
  // No error pending: connected when the peer has a name.
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  // A socket on which no connect was started has no pending error either; it fails here with
  // ENOTCONN.
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    failErrno();
    return kConnectFailed;
  }
  return kConnectDone;
}

int64_t sendSome(Socket s, const void* data, size_t n, bool more) {
  // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal. MSG_MORE tells the kernel
  // that more data follows, so it may hold back a partly filled segment.
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  for (;;) {
    ssize_t r = ::send(s, data, n, flags);
    // This may be less than n; the caller sends the rest, or uses sendAll.
    if (r >= 0) return r;
    if (errno != EINTR) {
      failErrno();
      return -1;
    }
  }
}

int64_t recvSome(Socket s, void* buf, size_t n, bool peek) {
  for (;;) {
    ssize_t r = ::recv(s, buf, n, peek ? MSG_PEEK : 0);
    // On a stream, 0 means that the peer has finished sending. With peek the bytes stay queued for
    // the next call.
    if (r >= 0) return r;
    if (errno != EINTR) {
      failErrno();
      return -1;
    }
  }
}

int64_t sendFile(Socket s, int fileFd, int64_t& offset, size_t count) {
  // The kernel moves at most about 2 GiB a call; larger counts are taken in turns.
  constexpr size_t kMaxChunk = 0x7ffff000;
  if (count > kMaxChunk) count = kMaxChunk;
  ignoreSigpipe();  // sendfile has no MSG_NOSIGNAL; a closed peer must fail the call, not kill us
  for (;;) {
    // The kernel moves this copy and not the file's own position, and the caller's offset advances
    // only on success. A result of 0 means the offset is at or past the end of the file.
    off_t at = static_cast<off_t>(offset);
    ssize_t r = ::sendfile(s, fileFd, &at, count);
    if (r >= 0) {
      offset = static_cast<int64_t>(at);
      return r;
    }
    if (errno != EINTR) {
      failErrno();
      return -1;
    }
  }
}

SocketToFile::~SocketToFile() {
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
}

bool SocketToFile::open() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return failErrno();
  read_ = p[0];
  write_ = p[1];
  // A pipe of 1 MiB (the system's usual most) moves as much a call as a receive buffer holds.
  int c = ::fcntl(write_, F_SETPIPE_SZ, 1 << 20);
  // The kernel may refuse the larger size, for example beyond the limit for ordinary users. The
  // real size is then asked for, with 65536 as the last resort.
  if (c <= 0) c = ::fcntl(write_, F_GETPIPE_SZ);
  capacity_ = c > 0 ? static_cast<size_t>(c) : 65536;
  return true;
}

// Moves bytes from the socket into the pipe without copying them through the program, and held_
// counts what waits there. EAGAIN can mean an empty socket or a full pipe, so drainTo should run
// before the next attempt. 0 is the end of the stream.
int64_t SocketToFile::take(Socket s, size_t n) {
  for (;;) {
    ssize_t r = ::splice(s, nullptr, write_, nullptr, n, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (r >= 0) {
      held_ += static_cast<size_t>(r);
      return r;
    }
    if (errno != EINTR) {
      failErrno();
      return -1;
    }
  }
}

int SocketToFile::drainTo(int fileFd) {
  while (held_ > 0) {
    // The null offset makes the data go to the file's current position, which moves along.
    ssize_t r = ::splice(read_, nullptr, fileFd, nullptr, held_, SPLICE_F_MOVE);
    if (r > 0) {
      held_ -= static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // No progress while bytes are still held would loop for ever, so it is reported as EIO. Only
    // EINVAL leads on to the copy through memory.
    if (r == 0 || errno != EINVAL) return r == 0 ? EIO : errno;
    // A file that takes no splice (one open to append): the bytes go through memory.
    char b[65536];
    // At most 64 KiB a round: with 100000 bytes held, up to 65536 go first, and the loop then
    // tries splice again for the rest.
    ssize_t k = ::read(read_, b, std::min(held_, sizeof b));
    if (k <= 0) return k == 0 ? EIO : errno;
    if (int e = writeFull(fileFd, b, static_cast<size_t>(k))) return e;
    held_ -= static_cast<size_t>(k);
  }
  return 0;
}

// The time-out applies to each wait and not to the whole transfer: with 30000, a peer that makes
// room every 20 seconds does not run into it. On failure, part of the data may already be sent.
bool sendAll(Socket s, const void* data, size_t n, uint32_t timeoutMs) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // Never block inside send: a peer that stops reading must run into the time-out.
    ssize_t r = ::send(s, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return failErrno();
    int w = waitWritable(s, timeoutMs);
    if (w == kWaitTimeout) return fail(ETIMEDOUT);
    // waitWritable has already recorded the reason.
    if (w != kWaitReady) return false;
  }
  return true;
}

int64_t sendTo(Socket s, const void* data, size_t n, const SocketAddress& to) {
  sockaddr_storage ss;
  socklen_t len;
  if (!toSockaddr(to, ss, len)) {
    fail(EAFNOSUPPORT);
    return -1;
  }
  for (;;) {
    ssize_t r = ::sendto(s, data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&ss), len);
    if (r >= 0) return r;
    if (errno != EINTR) {
      failErrno();
      return -1;
    }
  }
}

int64_t recvFrom(Socket s, void* buf, size_t n, SocketAddress* from) {
  for (;;) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    ssize_t r = ::recvfrom(s, buf, n, 0, reinterpret_cast<sockaddr*>(&ss), &len);
    if (r >= 0) {
      // On a datagram socket, a message longer than n is cut and its rest is lost, and 0 can be an
      // empty message.
      if (from) fromSockaddr(reinterpret_cast<sockaddr*>(&ss), *from);
      return r;
    }
    if (errno != EINTR) {
      failErrno();
      return -1;
    }
  }
}

int waitReadable(Socket s, uint32_t timeoutMs) {
  return waitOne(s, POLLIN, timeoutMs);
}
int waitWritable(Socket s, uint32_t timeoutMs) {
  return waitOne(s, POLLOUT, timeoutMs);
}

// If eventfd fails, fd_ is negative: raise and clear then do nothing, and waitSocketOrWake waits
// on the socket alone.
WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeSignal::~WakeSignal() {
  if (fd_ >= 0) ::close(fd_);
}

// Adds one to the counter, which keeps the descriptor readable until clear. A raise made before
// the wait begins is therefore not lost.
void WakeSignal::raise() {
  const uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

void WakeSignal::clear() {
  uint64_t count;
  // One read takes the whole count: after three raises it gives 3 and leaves 0. Without a raise,
  // the non-blocking read fails at once instead of waiting.
  if (fd_ >= 0) (void)!::read(fd_, &count, sizeof count);
}

int waitSocketOrWake(Socket s, bool write, const WakeSignal& wake, uint32_t timeoutMs) {
  // A negative socket also takes this way, so it ends as EBADF and is not skipped by poll.
  if (wake.fd_ < 0 || s < 0) return write ? waitWritable(s, timeoutMs) : waitReadable(s, timeoutMs);
  pollfd p[2] = {{s, static_cast<short>(write ? POLLOUT : POLLIN), 0}, {wake.fd_, POLLIN, 0}};
  const int r = pollRetry(p, 2, timeoutMs);
  if (r < 0) return kWaitError;
  // The signal is not cleared here, so further waits return at once until the caller calls clear.
  if (p[0].revents == 0) return kWaitTimeout;  // nothing yet, or woken
  // When both are ready the socket wins. A second look without waiting turns its state into the
  // same results as waitReadable and waitWritable.
  return waitOne(s, p[0].events, 0);
}

int pollSockets(PollItem* items, size_t count, uint32_t timeoutMs) {
  if (count > 0 && !items) {
    fail(EINVAL);
    return -1;
  }
  // Up to 8 sockets need no heap memory.
  pollfd small[8];
  std::vector<pollfd> large;
  pollfd* fds = small;
  if (count > 8) {
    large.resize(count);
    fds = large.data();
  }
  for (size_t i = 0; i < count; ++i) {
    items[i].ready = 0;
    fds[i].fd = items[i].socket;  // poll skips negative descriptors
    fds[i].events = static_cast<short>(((items[i].events & kPollRead) ? POLLIN : 0) |
                                       ((items[i].events & kPollWrite) ? POLLOUT : 0));
    fds[i].revents = 0;
  }
  int r = pollRetry(fds, static_cast<nfds_t>(count), timeoutMs);
  // ready was zeroed for each item above, so after a time-out or a failure no old state remains.
  if (r <= 0) return r;
  for (size_t i = 0; i < count; ++i) {
    short re = fds[i].revents;
    unsigned ready = 0;
    if (re & POLLIN) ready |= kPollRead;
    if (re & POLLOUT) ready |= kPollWrite;
    // poll reports error, hang-up and invalid without being asked, so an item can be ready with
    // bits its events did not name.
    if (re & POLLERR) ready |= kPollError;
    if (re & POLLHUP) ready |= kPollHangup;
    if (re & POLLNVAL) ready |= kPollInvalid;
    items[i].ready = ready;
  }
  return r;
}

bool shutdownSocket(Socket s, int how) {
  // Any value other than the two named ones shuts both directions.
  int h = how == kShutdownRead ? SHUT_RD : how == kShutdownWrite ? SHUT_WR : SHUT_RDWR;
  if (::shutdown(s, h) != 0) return failErrno();
  return true;
}

void closeSocket(Socket s) {
  // Not retried on EINTR: Linux has released the descriptor already.
  if (s != kInvalidSocket) ::close(s);
}
void resetAndClose(Socket s) {
  // Lingering switched on with zero seconds makes close drop unsent data and reset the connection,
  // so a TCP socket does not pass through TIME_WAIT.
  linger off{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  closeSocket(s);
}

int resolveAddresses(const char* host, const char* service, AddressFamily family, SocketType type,
                     unsigned flags, std::vector<SocketAddress>& out) {
  out.clear();
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = familyOf(family);
  // Without a type, getaddrinfo would list the same address once for each kind of socket.
  hints.ai_socktype = type == SocketType::kStream ? SOCK_STREAM : SOCK_DGRAM;
  hints.ai_protocol = type == SocketType::kStream ? IPPROTO_TCP : IPPROTO_UDP;
  if (flags & kResolvePassive) hints.ai_flags |= AI_PASSIVE;
  if (flags & kResolveAddrConfig) hints.ai_flags |= AI_ADDRCONFIG;
  if (flags & kResolveNumericHost) hints.ai_flags |= AI_NUMERICHOST;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(host, service, &hints, &res);
  // This is a getaddrinfo code and no errno value, so its text comes from resolveErrorText.
  if (rc != 0) return rc;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    SocketAddress a;
    // Entries of other families are left out, so out keeps the resolver's order but can be empty
    // even though the result is 0.
    if (fromSockaddr(ai->ai_addr, a)) out.push_back(a);
  }
  ::freeaddrinfo(res);
  return 0;
}

std::string resolveErrorText(int code) {
  return ::gai_strerror(code);
}

std::string addressToText(const SocketAddress& address) {
  // Long enough for either family. Port and scope id are not part of the text, and an address
  // without a family gives an empty string.
  char buf[INET6_ADDRSTRLEN];
  if (address.family == AddressFamily::kIpv4) {
    in_addr a;
    a.s_addr = htonl(address.ipv4);
    if (::inet_ntop(AF_INET, &a, buf, sizeof buf)) return buf;
  } else if (address.family == AddressFamily::kIpv6) {
    if (::inet_ntop(AF_INET6, address.ipv6, buf, sizeof buf)) return buf;
  }
  return std::string();
}

bool textToAddress(const char* text, SocketAddress& out) {
  out = SocketAddress{};
  if (!text) return false;
  in_addr a4;
  if (::inet_pton(AF_INET, text, &a4) == 1) {
    out.family = AddressFamily::kIpv4;
    out.ipv4 = ntohl(a4.s_addr);
    return true;
  }
  if (::inet_pton(AF_INET6, text, out.ipv6) == 1) {
    out.family = AddressFamily::kIpv6;
    return true;
  }
  // A failed parse may have written some of the bytes, so they are cleared again.
  std::memset(out.ipv6, 0, sizeof out.ipv6);
  return false;
}

int addressToHostName(const SocketAddress& address, std::string& host, bool numericOnly) {
  host.clear();
  sockaddr_storage ss;
  socklen_t len;
  if (!toSockaddr(address, ss, len)) return EAI_FAMILY;
  char buf[NI_MAXHOST];
  // Unless numericOnly is set, this may ask a name server and take time. A host without a name
  // still succeeds and comes back as its numeric text.
  int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, buf, sizeof buf, nullptr, 0,
                         numericOnly ? NI_NUMERICHOST : 0);
  if (rc == 0) host = buf;
  return rc;
}

bool hostName(std::string& out) {
  out.clear();
  char buf[256];
  if (::gethostname(buf, sizeof buf) != 0) return failErrno();
  // A name that had to be cut may lack its end mark, so one is set in any case.
  buf[sizeof buf - 1] = '\0';
  out = buf;
  return true;
}

bool interfaceAddresses(std::vector<InterfaceAddress>& out) {
  out.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return failErrno();
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    InterfaceAddress ia;
    // Entries that are not IP, such as link-layer ones, are skipped. An interface with several
    // addresses appears once for each.
    if (!fromSockaddr(i->ifa_addr, ia.address)) continue;
    ia.address.port = 0;
    ia.interfaceName = i->ifa_name ? i->ifa_name : "";
    ia.isUp = (i->ifa_flags & IFF_UP) != 0;
    ia.isLoopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    out.push_back(std::move(ia));
  }
  ::freeifaddrs(list);
  return true;
}

bool peerAddress(Socket s, SocketAddress& out) {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    out = SocketAddress{};
    return failErrno();
  }
  // A socket of another family, such as a Unix one, has a name but not one that fits
  // SocketAddress.
  return fromSockaddr(reinterpret_cast<sockaddr*>(&ss), out) || fail(EAFNOSUPPORT);
}

bool localAddress(Socket s, SocketAddress& out) {
  sockaddr_storage ss;
  socklen_t len = sizeof ss;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    out = SocketAddress{};
    return failErrno();
  }
  return fromSockaddr(reinterpret_cast<sockaddr*>(&ss), out) || fail(EAFNOSUPPORT);
}

int lastSocketError() {
  return tLastError;
}

// Reads errno directly and not the thread's record, so it must be called before any other system
// call.
int currentSystemError() {
  return errno;
}

// Socket errors are errno values like those of the file calls.
std::string socketErrorText(int code) {
  return errorText(code);
}

bool isWouldBlock(int code) {
  // The two codes are equal on Linux, but POSIX lets them differ.
  return code == EAGAIN || code == EWOULDBLOCK;
}

bool isAddressInUse(int code) {
  return code == EADDRINUSE;
}

}  // namespace platform

// Sockets over loopback: connects, waits, sends, listeners, look-ups and host addresses.
#include "platform/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/loopback.h"

using namespace platform;

namespace {

const AddressFamily kFamilies[] = {AddressFamily::kIpv4, AddressFamily::kIpv6};

bool haveIpv6Loopback() {
    SocketHolder s(listenTcp(AddressFamily::kIpv6, true, 0, 1));
    return s.valid();
}

using norvo_test::closedLoopbackPort;
using norvo_test::LoopbackPair;
using norvo_test::makeLoopbackPair;

class SocketFamily : public ::testing::TestWithParam<AddressFamily> {
protected:
    void SetUp() override {
        ignoreSigpipe();
        if (GetParam() == AddressFamily::kIpv6 && !haveIpv6Loopback())
            GTEST_SKIP() << "no IPv6 loopback";
    }
};

TEST_P(SocketFamily, NonBlockingConnectToListenerSucceeds) {
    uint16_t port = 0;
    SocketHolder listener(listenTcp(GetParam(), true, 0, 4, &port));
    ASSERT_TRUE(listener.valid());
    ASSERT_NE(port, 0);
    EXPECT_EQ(boundPort(listener.get()), port);

    SocketHolder c(createTcpSocket(GetParam()));
    ASSERT_TRUE(setNonBlocking(c.get(), true));
    ASSERT_TRUE(connectStart(c.get(), loopbackAddress(GetParam(), port)));
    ASSERT_EQ(connectCheck(c.get(), 3000), kConnectDone);

    SocketAddress peer;
    SocketHolder s(acceptSocket(listener.get(), &peer));
    ASSERT_TRUE(s.valid());
    SocketAddress local, remote;
    ASSERT_TRUE(localAddress(c.get(), local));
    ASSERT_TRUE(peerAddress(s.get(), remote));
    EXPECT_EQ(peer.port, local.port);
    EXPECT_EQ(remote.port, local.port);
    EXPECT_EQ(remote.family, GetParam());
    if (GetParam() == AddressFamily::kIpv4) {
        EXPECT_EQ(remote.ipv4, kIpv4Loopback);
    } else {
        EXPECT_EQ(remote.ipv6[15], 1);
    }
    SocketAddress serverSide;
    ASSERT_TRUE(peerAddress(c.get(), serverSide));
    EXPECT_EQ(serverSide.port, port);
}

// The stream service sets its options on the listener only and takes connections
// non-blocking, so that a request costs no system calls for them.
TEST_P(SocketFamily, AcceptedSocketsKeepTheListenersOptions) {
    uint16_t port = 0;
    SocketHolder listener(listenTcp(GetParam(), true, 0, 4, &port));
    ASSERT_TRUE(listener.valid());
    ASSERT_TRUE(setNoDelay(listener.get(), true));
    ASSERT_TRUE(setOobInline(listener.get(), true));
    auto option = [](Socket s, int level, int name) {
        int v = -1;
        socklen_t len = sizeof v;
        return ::getsockopt(s, level, name, &v, &len) == 0 ? v : -1;
    };
    for (bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking);
        SocketHolder c(createTcpSocket(GetParam()));
        ASSERT_TRUE(connectSocket(c.get(), loopbackAddress(GetParam(), port)));
        SocketHolder s(acceptSocket(listener.get(), nullptr, nonBlocking));
        ASSERT_TRUE(s.valid());
        EXPECT_EQ((::fcntl(s.get(), F_GETFL) & O_NONBLOCK) != 0, nonBlocking);
        EXPECT_NE(::fcntl(s.get(), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_GT(option(s.get(), IPPROTO_TCP, TCP_NODELAY), 0);
        EXPECT_GT(option(s.get(), SOL_SOCKET, SO_OOBINLINE), 0);
        // Bytes sent with more go out with the next send.
        ASSERT_EQ(sendSome(s.get(), "he", 2, true), 2);
        ASSERT_EQ(sendSome(s.get(), "ad", 2), 2);
        char buf[8] = {};
        std::size_t got = 0;
        while (got < 4 && waitReadable(c.get(), 2000) == kWaitReady) {
            const int64_t n = recvSome(c.get(), buf + got, sizeof buf - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(std::string(buf, got), "head");
    }
}

TEST_P(SocketFamily, NonBlockingConnectToClosedPortFailsViaSoError) {
    uint16_t port = closedLoopbackPort(GetParam());
    ASSERT_NE(port, 0);
    SocketHolder c(createTcpSocket(GetParam()));
    ASSERT_TRUE(setNonBlocking(c.get(), true));
    // Loopback may refuse at once or report it later; either way the result is a failure.
    if (connectStart(c.get(), loopbackAddress(GetParam(), port))) {
        EXPECT_EQ(connectCheck(c.get(), 3000), kConnectFailed);
    }
    EXPECT_EQ(lastSocketError(), ECONNREFUSED) << socketErrorText(lastSocketError());

    SocketHolder b(createTcpSocket(GetParam()));
    EXPECT_FALSE(connectSocket(b.get(), loopbackAddress(GetParam(), port)));
    EXPECT_EQ(lastSocketError(), ECONNREFUSED);
}

TEST_P(SocketFamily, DataMovesAndCloseIsSeen) {
    LoopbackPair p;
    ASSERT_TRUE(makeLoopbackPair(GetParam(), p));
    ASSERT_TRUE(setNoDelay(p.client.get(), true));
    ASSERT_TRUE(setOobInline(p.server.get(), true));
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    std::string got;
    got.reserve(data.size());
    // Send from the client while the server reads: large blocks through small buffers.
    ASSERT_TRUE(setNonBlocking(p.client.get(), true));
    size_t sent = 0;
    char buf[65536];
    while (got.size() < data.size()) {
        if (sent < data.size()) {
            int64_t n = sendSome(p.client.get(), data.data() + sent, data.size() - sent);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else {
                ASSERT_TRUE(isWouldBlock(lastSocketError()));
            }
        }
        if (waitReadable(p.server.get(), 1000) == kWaitReady) {
            int64_t n = recvSome(p.server.get(), buf, sizeof buf);
            ASSERT_GT(n, 0);
            got.append(buf, static_cast<size_t>(n));
        }
    }
    EXPECT_TRUE(got == data);

    char peekBuf[4];
    ASSERT_TRUE(sendAll(p.client.get(), "ping", 4, 1000));
    ASSERT_EQ(waitReadable(p.server.get(), 1000), kWaitReady);
    EXPECT_EQ(recvSome(p.server.get(), peekBuf, 4, true), 4);
    EXPECT_EQ(recvSome(p.server.get(), peekBuf, 4), 4);
    EXPECT_EQ(std::memcmp(peekBuf, "ping", 4), 0);

    // The peer's close: readable, and the read gives 0.
    ASSERT_TRUE(shutdownSocket(p.client.get(), kShutdownWrite));
    EXPECT_EQ(waitReadable(p.server.get(), 1000), kWaitReady);
    EXPECT_EQ(recvSome(p.server.get(), buf, sizeof buf), 0);
}

// What arrives goes through the pipe into the file, whole and in order, across many takes; the
// peer's close is a take of 0, a reset a failure that leaves what was taken for the file.
TEST_P(SocketFamily, SocketToFileMovesWhatArrivesIntoTheFile) {
    char path[] = "/tmp/norvo_socket_to_file_XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    std::string data(3 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
    auto fileBytes = [&] {
        std::string got(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
        EXPECT_EQ(::pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
        return got;
    };
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        LoopbackPair p;
        ASSERT_TRUE(makeLoopbackPair(GetParam(), p));
        ASSERT_TRUE(setNonBlocking(p.server.get(), true));
        ASSERT_TRUE(setNonBlocking(p.client.get(), true));
        SocketToFile pipe;
        ASSERT_TRUE(pipe.open());
        ASSERT_GE(pipe.capacity(), 4096u);
        EXPECT_EQ(pipe.take(p.server.get(), pipe.capacity()), -1);
        EXPECT_TRUE(isWouldBlock(lastSocketError())) << "nothing has arrived yet";
        // The reset case sends less, so that all of it is taken before the reset.
        const size_t total = reset ? 200000 : data.size();
        size_t sent = 0, taken = 0;
        int64_t n = 0;
        for (;;) {
            if (sent < total) {
                const int64_t k = sendSome(p.client.get(), data.data() + sent, total - sent);
                if (k > 0) sent += static_cast<size_t>(k);
                if (sent == total && !reset) shutdownSocket(p.client.get(), kShutdownWrite);
            }
            if (reset && taken == total && p.client.valid()) {
                struct linger l = {1, 0};
                ::setsockopt(p.client.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
                p.client.reset();
                waitReadable(p.server.get(), 1000);
            }
            if (pipe.held() == pipe.capacity()) {
                ASSERT_EQ(pipe.drainTo(fd), 0);
            }
            n = pipe.take(p.server.get(), pipe.capacity() - pipe.held());
            if (n > 0) {
                taken += static_cast<size_t>(n);
                continue;
            }
            if (n == 0 || !isWouldBlock(lastSocketError())) break;
            if (!reset || taken < total) {
                ASSERT_EQ(pipe.drainTo(fd), 0);
            }
            waitReadable(p.server.get(), 20);
        }
        EXPECT_EQ(n, reset ? -1 : 0) << "a reset is no orderly end";
        EXPECT_EQ(taken, total);
        ASSERT_EQ(pipe.drainTo(fd), 0);
        EXPECT_EQ(pipe.held(), 0u);
        EXPECT_TRUE(fileBytes() == data.substr(0, total)) << "the file holds what was sent";
    }
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Both, SocketFamily, ::testing::ValuesIn(kFamilies),
                         [](const auto& tested) {
                             return tested.param == AddressFamily::kIpv4 ? "Ipv4" : "Ipv6";
                         });

// A buffer floor that the system's own tuning reaches is left to that tuning (the socket keeps
// the size the system gave it, which it grows); one beyond the tuning's reach is set.
TEST(Socket, ABufferFloorLeavesAGrowingBufferToTheSystem) {
    for (const bool send : {true, false}) {
        SCOPED_TRACE(send ? "send" : "receive");
        const int limit = tcpBufferGrowthLimit(send);
        if (limit < 2 * 48 * 1024) GTEST_SKIP() << "the system does not grow the buffers";
        SocketHolder s(createTcpSocket(AddressFamily::kIpv4));
        ASSERT_TRUE(s.valid());
        int before = 0, after = 0;
        auto size = [&](int& bytes) {
            return send ? getSendBufferSize(s.get(), bytes) : getReceiveBufferSize(s.get(), bytes);
        };
        ASSERT_TRUE(size(before));
        raiseSocketBuffer(s.get(), 48 * 1024, send);
        ASSERT_TRUE(size(after));
        EXPECT_EQ(after, before);
        raiseSocketBuffer(s.get(), limit + 1, send);
        ASSERT_TRUE(size(after));
        EXPECT_NE(after, before);
    }
}

TEST(Socket, WaitsHonourTimeOut) {
    LoopbackPair p;
    ASSERT_TRUE(makeLoopbackPair(AddressFamily::kIpv4, p));
    uint64_t t0 = tickCount64();
    EXPECT_EQ(waitReadable(p.server.get(), 0), kWaitTimeout);
    EXPECT_LT(tickCount64() - t0, 1000u);  // a poll does not wait
    t0 = tickCount64();
    EXPECT_EQ(waitReadable(p.server.get(), 300), kWaitTimeout);
    EXPECT_GE(tickCount64() - t0, 300u);
    EXPECT_EQ(waitWritable(p.client.get(), 0), kWaitReady);
    EXPECT_EQ(waitReadable(kInvalidSocket, 0), kWaitError);
    EXPECT_EQ(waitReadable(9999, 0), kWaitError);  // not an open descriptor
}

// select cannot watch descriptors at 1024 and above; the waits must.
TEST(Socket, WaitsWorkAboveDescriptor1024) {
    rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 1600) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max < 1600 ? rl.rlim_max : 1600;
        setrlimit(RLIMIT_NOFILE, &raised);
        getrlimit(RLIMIT_NOFILE, &raised);
        if (raised.rlim_cur < 1600) GTEST_SKIP() << "descriptor limit below 1600";
    }
    LoopbackPair p;
    ASSERT_TRUE(makeLoopbackPair(AddressFamily::kIpv4, p));
    int high = dup2(p.server.get(), 1500);
    ASSERT_EQ(high, 1500);
    SocketHolder highHolder(high);
    EXPECT_EQ(waitReadable(high, 50), kWaitTimeout);
    ASSERT_TRUE(sendAll(p.client.get(), "x", 1, 1000));
    EXPECT_EQ(waitReadable(high, 2000), kWaitReady);
    PollItem item{high, kPollRead, 0};
    EXPECT_EQ(pollSockets(&item, 1, 1000), 1);
    EXPECT_EQ(item.ready & kPollRead, kPollRead);
}

// A data transfer waits on its data socket and the control socket at once; whichever has
// something is reported, the other not.
TEST(Socket, PollWatchesDataAndControlTogether) {
    LoopbackPair data, control;
    ASSERT_TRUE(makeLoopbackPair(AddressFamily::kIpv4, data));
    ASSERT_TRUE(makeLoopbackPair(AddressFamily::kIpv4, control));
    PollItem items[3] = {{data.server.get(), kPollRead, 0},
                         {kInvalidSocket, kPollRead, 7},
                         {control.server.get(), kPollRead, 0}};
    uint64_t t0 = tickCount64();
    EXPECT_EQ(pollSockets(items, 3, 200), 0);
    EXPECT_GE(tickCount64() - t0, 200u);

    ASSERT_TRUE(sendAll(control.client.get(), "ABOR\r\n", 6, 1000));
    EXPECT_EQ(pollSockets(items, 3, 2000), 1);
    EXPECT_EQ(items[0].ready, 0u);
    EXPECT_EQ(items[1].ready, 0u);
    EXPECT_EQ(items[2].ready & kPollRead, kPollRead);

    // A closed data peer shows as readable with a hang-up, writable items as writable.
    data.client.reset();
    items[0].events = kPollRead | kPollWrite;
    EXPECT_GE(pollSockets(items, 3, 2000), 1);
    EXPECT_NE(items[0].ready & kPollRead, 0u);
}

// A peer that stops reading makes sendAll fail after its time-out, not hang.
TEST(Socket, SendAllTimesOutOnAStalledPeer) {
    LoopbackPair p;
    ASSERT_TRUE(makeLoopbackPair(AddressFamily::kIpv4, p));
    setSendBufferSize(p.client.get(), 16384);
    setReceiveBufferSize(p.server.get(), 16384);
    std::vector<char> big(32 << 20, 'z');
    uint64_t t0 = tickCount64();
    EXPECT_FALSE(sendAll(p.client.get(), big.data(), big.size(), 250));  // blocking socket
    EXPECT_EQ(lastSocketError(), ETIMEDOUT);
    EXPECT_GE(tickCount64() - t0, 250u);
}

// Toward a peer that does not read, a socket takes its window and then what its send buffer
// holds; with an unsent limit it takes the window and little more.
TEST(Socket, AnUnsentLimitKeepsTheQueueShort) {
    auto takenBeforeItBlocks = [](int limit) {
        LoopbackPair p;
        if (!makeLoopbackPair(AddressFamily::kIpv4, p)) return int64_t{-1};
        setSendBufferSize(p.client.get(), 1 << 20);
        if (limit > 0 && !setUnsentLimit(p.client.get(), limit)) return int64_t{-1};
        setNonBlocking(p.client.get(), true);
        std::vector<char> block(64 << 10, 'q');
        int64_t taken = 0;
        for (int64_t n; (n = sendSome(p.client.get(), block.data(), block.size())) > 0;) taken += n;
        return taken;
    };
    const int64_t unlimited = takenBeforeItBlocks(0), limited = takenBeforeItBlocks(16 << 10);
    ASSERT_GT(limited, 0);
    EXPECT_GT(unlimited, limited + (512 << 10)) << "limited " << limited;
}

// Writing to a connection the peer has closed reports an error; it never raises SIGPIPE
// (which would end this test program).
TEST(Socket, SendToClosedPeerFailsWithoutSignal) {
    LoopbackPair p;
    ASSERT_TRUE(makeLoopbackPair(AddressFamily::kIpv4, p));
    p.server.reset();
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i) {
        failed = sendSome(p.client.get(), "data", 4) < 0;
        if (!failed) sleepMs(10);
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(lastSocketError() == EPIPE || lastSocketError() == ECONNRESET);
    EXPECT_FALSE(sendAll(p.client.get(), "data", 4, 500));
}

// Each family listens on a socket of its own (IPV6_V6ONLY), so that the IPv4 and IPv6
// listeners of a service can share one port. Checked on loopback: no test listens on every
// address of the machine.
TEST(Socket, Ipv4AndIpv6ListenersShareAPort) {
    if (!haveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
    uint16_t port = 0;
    SocketHolder v6, v4;
    // The port comes from the ephemeral range, where another test's outgoing IPv4 connection
    // may hold it already; only a bind refused on an otherwise free pair of ports is a failure.
    for (int attempt = 0; attempt < 20 && !v4.valid(); ++attempt) {
        v6 = SocketHolder(listenTcp(AddressFamily::kIpv6, true, 0, 4, &port));
        ASSERT_TRUE(v6.valid());
        v4 = SocketHolder(listenTcp(AddressFamily::kIpv4, true, port, 4));
        if (!v4.valid() && lastSocketError() != EADDRINUSE) break;
    }
    EXPECT_TRUE(v4.valid()) << socketErrorText(lastSocketError());
    // The same family twice is refused.
    SocketHolder again(listenTcp(AddressFamily::kIpv6, true, port, 4));
    EXPECT_FALSE(again.valid());
    EXPECT_EQ(lastSocketError(), EADDRINUSE);
    // An IPv6 listener never takes IPv4 connections: it cannot even be bound to an IPv4
    // address in its mapped form (::ffff:127.0.0.1), as a dual-stack socket could.
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    SocketHolder dual(listenTcp(ipv6Address(mapped, 0), 4));
    EXPECT_FALSE(dual.valid());
    EXPECT_EQ(lastSocketError(), EINVAL);
}

TEST(Socket, DatagramsOverLoopback) {
    SocketHolder rx(createUdpSocket(AddressFamily::kIpv4));
    ASSERT_TRUE(bindSocket(rx.get(), loopbackAddress(AddressFamily::kIpv4, 0)));
    uint16_t port = boundPort(rx.get());
    ASSERT_NE(port, 0);
    SocketHolder tx(createUdpSocket(AddressFamily::kIpv4));
    ASSERT_TRUE(setBroadcast(tx.get(), true));
    ASSERT_EQ(sendTo(tx.get(), "hello", 5, loopbackAddress(AddressFamily::kIpv4, port)), 5);
    ASSERT_EQ(waitReadable(rx.get(), 2000), kWaitReady);
    char buf[16];
    SocketAddress from;
    ASSERT_EQ(recvFrom(rx.get(), buf, sizeof buf, &from), 5);
    EXPECT_EQ(std::memcmp(buf, "hello", 5), 0);
    EXPECT_EQ(from.ipv4, kIpv4Loopback);
    EXPECT_EQ(from.port, boundPort(tx.get()));
}

TEST(Socket, AddressTextAndLookUp) {
    struct {
        const char* text;
        AddressFamily family;
        const char* back;
    } cases[] = {
        {"127.0.0.1", AddressFamily::kIpv4, "127.0.0.1"},
        {"192.168.10.254", AddressFamily::kIpv4, "192.168.10.254"},
        {"::1", AddressFamily::kIpv6, "::1"},
        {"2001:0db8:0:0:0:ff00:0042:8329", AddressFamily::kIpv6, "2001:db8::ff00:42:8329"},
        {"fe80::1", AddressFamily::kIpv6, "fe80::1"},
    };
    for (const auto& c : cases) {
        SocketAddress a;
        ASSERT_TRUE(textToAddress(c.text, a)) << c.text;
        EXPECT_EQ(a.family, c.family);
        EXPECT_EQ(addressToText(a), c.back);
    }
    SocketAddress a;
    ASSERT_TRUE(textToAddress("10.1.2.3", a));
    EXPECT_EQ(a.ipv4, 0x0A010203u);  // host order, most significant byte first
    for (const char* bad : {"", "1.2.3", "256.1.1.1", "::g", "host.example", "1.2.3.4:21"})
        EXPECT_FALSE(textToAddress(bad, a)) << bad;
    EXPECT_FALSE(textToAddress(nullptr, a));

    std::vector<SocketAddress> found;
    ASSERT_EQ(resolveAddresses("127.0.0.1", "2121", AddressFamily::kUnspecified,
                               SocketType::kStream, kResolveNumericHost, found),
              0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].ipv4, kIpv4Loopback);
    EXPECT_EQ(found[0].port, 2121);
    int rc = resolveAddresses("not an address", nullptr, AddressFamily::kUnspecified,
                              SocketType::kStream, kResolveNumericHost, found);
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(resolveErrorText(rc).empty());
    EXPECT_TRUE(found.empty());

    std::string host;
    EXPECT_EQ(addressToHostName(loopbackAddress(AddressFamily::kIpv4, 0), host, true), 0);
    EXPECT_EQ(host, "127.0.0.1");
    ASSERT_TRUE(hostName(host));
    EXPECT_FALSE(host.empty());
}

TEST(Socket, HostAddressesListLoopback) {
    std::vector<InterfaceAddress> list;
    ASSERT_TRUE(interfaceAddresses(list));
    bool v4 = false, v6 = false;
    for (const auto& ia : list) {
        if (ia.address.family == AddressFamily::kIpv4 && ia.address.ipv4 == kIpv4Loopback) {
            v4 = true;
            EXPECT_TRUE(ia.isLoopback);
            EXPECT_TRUE(ia.isUp);
            EXPECT_FALSE(ia.interfaceName.empty());
        }
        if (ia.address.family == AddressFamily::kIpv6) {
            static const uint8_t lo[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            if (std::memcmp(ia.address.ipv6, lo, 16) == 0) v6 = true;
            // Link-local addresses carry their interface as scope id.
            if (ia.address.ipv6[0] == 0xfe && (ia.address.ipv6[1] & 0xc0) == 0x80) {
                EXPECT_NE(ia.address.scopeId, 0u);
            }
        }
    }
    EXPECT_TRUE(v4);
    if (haveIpv6Loopback()) {
        EXPECT_TRUE(v6);
    }
}

TEST(Socket, OptionsAndErrors) {
    SocketHolder s(createTcpSocket(AddressFamily::kIpv4));
    ASSERT_TRUE(s.valid());
    ASSERT_TRUE(setSendBufferSize(s.get(), 65536));
    int bytes = 0;
    ASSERT_TRUE(getSendBufferSize(s.get(), bytes));
    EXPECT_GE(bytes, 65536);  // the kernel doubles the value for its own use
    ASSERT_TRUE(setReceiveBufferSize(s.get(), 65536));
    ASSERT_TRUE(getReceiveBufferSize(s.get(), bytes));
    EXPECT_GE(bytes, 65536);
    EXPECT_FALSE(setV6Only(s.get(), true));  // not an IPv6 socket
    EXPECT_NE(lastSocketError(), 0);
    EXPECT_EQ(createTcpSocket(AddressFamily::kUnspecified), kInvalidSocket);
    EXPECT_EQ(lastSocketError(), EAFNOSUPPORT);
    EXPECT_FALSE(socketErrorText(ECONNREFUSED).empty());
    EXPECT_TRUE(isWouldBlock(EAGAIN));
    EXPECT_FALSE(isWouldBlock(ECONNRESET));

    // The holder closes: the descriptor number is free again afterwards.
    Socket raw = s.get();
    s.reset();
    EXPECT_EQ(waitReadable(raw, 0), kWaitError);
}

}  // namespace

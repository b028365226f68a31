// The data-connection layer over real loopback sockets: waits that watch the control
// connection, the peer rule of passive accepts, refused active connects, and how an upload
// ended, and files sent straight from the file cache.
#include "service/core/dataconn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "service/core/session.h"
#include "service/core/listenaddress.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::Socket;

// A connected TCP pair on 127.0.0.1: first the accepted (server) side, then the client side.
struct Pair {
    platform::SocketHolder server, client;
};

Pair makePair() {
    Pair p;
    uint16_t port = 0;
    platform::SocketHolder l(
        platform::listenTcp(platform::AddressFamily::kIpv4, true, 0, 4, &port));
    p.client.reset(platform::createTcpSocket(platform::AddressFamily::kIpv4));
    EXPECT_TRUE(platform::connectSocket(
        p.client.get(), platform::loopbackAddress(platform::AddressFamily::kIpv4, port)));
    p.server.reset(platform::acceptSocket(l.get()));
    platform::setNonBlocking(p.server.get(), true);
    return p;
}

// A session whose control and data connections are the server sides of two pairs.
struct Wired {
    Pair control = makePair();
    Pair data = makePair();
    ZR_FtpSession s;
    Wired() {
        s.isIpv4 = true;
        s.controlSocket = control.server.get();
        s.dataSocket = data.server.get();
    }
    ~Wired() {
        s.controlSocket = platform::kInvalidSocket;
        s.dataSocket = platform::kInvalidSocket;
    }
};

TEST(DataConnection, LengthRules) {
    Wired w;
    char b[4] = {};
    EXPECT_TRUE(dataSendAll(w.s, b, 0, 5));
    const ZR_Result negative = dataSendAll(w.s, b, -1, 5);
    EXPECT_FALSE(negative);
    EXPECT_EQ(negative.code(), 0);
    int64_t got = 7;
    bool ended = true;
    EXPECT_TRUE(dataRecv(w.s, b, 0, 5, got, ended));
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(ended);
    EXPECT_FALSE(dataRecv(w.s, b, -3, 5, got, ended));
}

TEST(DataConnection, AborOnControlEndsAStalledSendAndStaysUnread) {
    Wired w;
    std::vector<char> big(64 << 20, 'x');  // far more than the socket buffers hold
    std::thread abor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        platform::sendSome(w.control.client.get(), "ABOR\r\n", 6);
    });
    uint64_t t0 = platform::tickCount64();
    const ZR_Result r = dataSendAll(w.s, big.data(), static_cast<int64_t>(big.size()), 60);
    uint64_t took = platform::tickCount64() - t0;
    abor.join();
    EXPECT_FALSE(r);
    EXPECT_EQ(r.code(), 7035);
    EXPECT_LT(took, 4000u);
    EXPECT_GT(w.s.uploadBytes.get(), 0u);
    char line[8] = {};
    EXPECT_EQ(platform::recvSome(w.s.controlSocket, line, sizeof line, true), 6);  // still there
    EXPECT_EQ(std::string(line, 6), "ABOR\r\n");
}

TEST(DataConnection, StopFlagAndTimeOutEndAReceive) {
    Wired w;
    char b[16];
    int64_t got;
    bool ended;
    std::thread stop([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        w.s.stopRequested = true;
    });
    uint64_t t0 = platform::tickCount64();
    const ZR_Result r = dataRecv(w.s, b, sizeof b, 60, got, ended);
    stop.join();
    EXPECT_LT(platform::tickCount64() - t0, 4000u);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.code(), 7054);
    EXPECT_TRUE(ended);
}

TEST(DataConnection, HowAnUploadEnded) {
    for (bool reset : {false, true}) {
        Wired w;
        if (reset) {
            // Closing with unread bytes in its receive queue makes the client send a reset.
            platform::sendSome(w.s.dataSocket, "zz", 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            platform::closeSocket(w.data.client.release());
        } else {
            platform::sendSome(w.data.client.get(), "hello", 5);
            platform::shutdownSocket(w.data.client.get(), platform::kShutdownWrite);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        char b[64];
        int64_t got = 0;
        bool ended = false;
        ZR_DataEnd how = ZR_DataEnd::kNone;
        const ZR_Result r = dataRecv(w.s, b, sizeof b, 10, got, ended, &how);
        EXPECT_FALSE(r);
        EXPECT_TRUE(ended);
        EXPECT_EQ(r.code(), 7051);
        if (reset) {
            EXPECT_EQ(how, ZR_DataEnd::kBroken);
        } else {
            EXPECT_EQ(how, ZR_DataEnd::kPeerClosed);
            EXPECT_EQ(got, 5);
            EXPECT_EQ(w.s.downloadBytes.get(), 5u);
        }
    }
}

// Reads what the client side of the data connection receives until the server side closes.
std::string drain(Socket client) {
    std::string got;
    std::vector<char> b(1 << 16);
    for (;;) {
        if (platform::waitReadable(client, 5000) != platform::kWaitReady) break;
        int64_t n = platform::recvSome(client, b.data(), b.size());
        if (n <= 0) break;
        got.append(b.data(), static_cast<size_t>(n));
    }
    return got;
}

TEST(DataConnection, SendFileMovesTheBytesFromTheOffset) {
    norvo_test::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    std::string bytes(3 * 1024 * 1024 + 77, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    ASSERT_TRUE(norvo_test::writeBytes(dir / "f.bin", bytes));
    struct Case {
        const char* name;
        int64_t offset, count;
        int64_t expectSent;  // a count past the end stops at the end, and that is success
    };
    const int64_t size = static_cast<int64_t>(bytes.size());
    const Case cases[] = {
        {"whole", 0, size, size},
        {"from an offset", 1234567, size - 1234567, size - 1234567},
        {"a middle part", 4095, 100000, 100000},
        {"past the end", size - 10, 1 << 20, 10},
        {"at the end", size, 1 << 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Wired w;
        platform::FileHandle f;
        ASSERT_EQ(platform::openFile((dir / "f.bin").c_str(), platform::kOpenRead, f), 0);
        std::string got;
        std::thread reader([&] { got = drain(w.data.client.get()); });
        int64_t sent = -1;
        EXPECT_TRUE(dataSendFile(w.s, f.fd(), c.offset, c.count, 10, sent));
        platform::shutdownSocket(w.s.dataSocket, platform::kShutdownWrite);
        reader.join();
        EXPECT_EQ(sent, c.expectSent);
        EXPECT_EQ(w.s.uploadBytes.get(), static_cast<uint64_t>(c.expectSent));
        EXPECT_TRUE(got ==
                    bytes.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.expectSent)));
        // The file's own position is untouched: a later read starts where it did.
        EXPECT_EQ(platform::seekFile(f.fd(), 0, 1), 0);
    }
}

TEST(DataConnection, AborOnControlEndsAStalledSendFile) {
    norvo_test::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(norvo_test::writeBytes(dir / "big.bin", std::string(16 << 20, 'y')));
    Wired w;
    platform::FileHandle f;
    ASSERT_EQ(platform::openFile((dir / "big.bin").c_str(), platform::kOpenRead, f), 0);
    std::thread abor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        platform::sendSome(w.control.client.get(), "ABOR\r\n", 6);
    });
    uint64_t t0 = platform::tickCount64();
    int64_t sent = 0;
    const ZR_Result aborted = dataSendFile(w.s, f.fd(), 0, 16 << 20, 60, sent);
    uint64_t took = platform::tickCount64() - t0;
    abor.join();
    EXPECT_FALSE(aborted);
    EXPECT_EQ(aborted.code(), 7035);
    EXPECT_LT(took, 4000u);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, int64_t(16) << 20);
    EXPECT_EQ(w.s.uploadBytes.get(), static_cast<uint64_t>(sent));
    // A peer that is gone fails the send (no signal ends the process).
    platform::closeSocket(w.data.client.release());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char line[8];
    EXPECT_EQ(platform::recvSome(w.s.controlSocket, line, sizeof line), 6);  // the ABOR, read
    const ZR_Result gone = dataSendFile(w.s, f.fd(), 0, 16 << 20, 10, sent);
    EXPECT_FALSE(gone);
    EXPECT_EQ(gone.code(), 7031);
}

// Data connections made after a transfer command asked for its 32 KiB send buffer (an active
// connect, or a passive client that connects only after the command) keep the buffer that the
// system grows. A buffer fixed at that size holds one loopback segment and waits for a delayed
// ACK after each: a few MiB would take seconds.
TEST(DataConnection, ConnectionsMadeAfterTheBufferRequestKeepAGrowingSendBuffer) {
    if (platform::tcpBufferGrowthLimit(true) < 4 * kActiveSendBuffer)
        GTEST_SKIP() << "the system does not grow send buffers";
    norvo_test::TempFolder dir;
    ASSERT_TRUE(dir.ok());
    const int64_t size = 8 << 20;
    ASSERT_TRUE(norvo_test::writeBytes(dir / "f.bin", std::string(static_cast<size_t>(size), 'z')));
    setenv(kListenLoopbackEnv, "1", 1);
    for (const bool active : {true, false}) {
        SCOPED_TRACE(active ? "active" : "passive, connected after the command");
        Pair control = makePair();
        ZR_FtpSession s;
        s.isIpv4 = true;
        s.controlSocket = control.server.get();
        platform::SocketHolder client;
        uint16_t port = 0;
        if (active) {
            platform::SocketHolder l(
                platform::listenTcp(platform::AddressFamily::kIpv4, true, 0, 1, &port));
            s.dataMode = 3;
            s.activePort = port;
            ASSERT_TRUE(dataConnectActive(s, 10, platform::connectStart));
            client.reset(platform::acceptSocket(l.get()));
        } else {
            Socket l = openPassiveListenerAt(platform::AddressFamily::kIpv4, 0, 0, 0, port);
            ASSERT_NE(l, platform::kInvalidSocket);
            platform::raiseSocketBuffer(l, kActiveSendBuffer,
                                        true);  // what RETR asks of the listener
            s.dataSocket = l;
            s.passivePort = port;
            s.dataMode = 2;
            client.reset(platform::createTcpSocket(platform::AddressFamily::kIpv4));
            ASSERT_TRUE(platform::connectSocket(
                client.get(), platform::ipv4Address(platform::kIpv4Loopback, port)));
            ASSERT_TRUE(dataAcceptPassive(s, 10));
        }
        platform::FileHandle f;
        ASSERT_EQ(platform::openFile((dir / "f.bin").c_str(), platform::kOpenRead, f), 0);
        std::string got;
        std::thread reader([&] { got = drain(client.get()); });
        int64_t sent = 0;
        EXPECT_TRUE(dataSendFile(s, f.fd(), 0, size, 30, sent));
        platform::shutdownSocket(s.dataSocket, platform::kShutdownWrite);
        reader.join();
        EXPECT_EQ(static_cast<int64_t>(got.size()), size);
        int buffer = 0;
        ASSERT_TRUE(platform::getSendBufferSize(s.dataSocket, buffer));
        EXPECT_GT(buffer, 4 * kActiveSendBuffer);
        platform::closeSocket(s.dataSocket);
        s.dataSocket = platform::kInvalidSocket;
        s.controlSocket = platform::kInvalidSocket;
    }
}

TEST(DataConnection, LineReceiveCountsBytesAfterTheLineFeed) {
    Wired w;
    platform::sendSome(w.data.client.get(), "LINE 1\r\nmore", 12);
    char b[64];
    int64_t got = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(dataRecvLine(w.s, b, sizeof b, 5, got));
    EXPECT_EQ(got, 12);
    // A full buffer without a line feed fails with its own code.
    platform::sendSome(w.data.client.get(), "abcdefgh", 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const ZR_Result full = dataRecvLine(w.s, b, 8, 5, got);
    EXPECT_FALSE(full);
    EXPECT_EQ(full.code(), 7082);
    EXPECT_EQ(got, 8);
}

TEST(DataConnection, PassiveAcceptTakesOnlyTheControlPeer) {
    Pair control = makePair();
    ZR_FtpSession s;
    s.isIpv4 = true;
    s.controlSocket = control.server.get();
    uint16_t port = 0;
    setenv(kListenLoopbackEnv, "1", 1);
    Socket l = openPassiveListenerAt(platform::AddressFamily::kIpv4, 0, 0, 0, port);
    ASSERT_NE(l, platform::kInvalidSocket);
    ASSERT_GT(port, 1024);
    // Under test the listener takes only the loopback address, as the control listeners do.
    platform::SocketAddress bound;
    ASSERT_TRUE(platform::localAddress(l, bound));
    EXPECT_EQ(bound.ipv4, platform::kIpv4Loopback);
    s.dataSocket = l;
    s.passivePort = port;
    s.dataMode = 2;
    platform::SocketHolder stranger(platform::createTcpSocket(platform::AddressFamily::kIpv4));
    platform::SocketHolder right(platform::createTcpSocket(platform::AddressFamily::kIpv4));
    std::thread clients([&] {
        // Another loopback address stands for a foreign host.
        platform::bindSocket(stranger.get(), platform::ipv4Address(0x7F000002u, 0));
        platform::connectSocket(stranger.get(),
                                platform::ipv4Address(platform::kIpv4Loopback, port));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        platform::connectSocket(right.get(), platform::ipv4Address(platform::kIpv4Loopback, port));
    });
    EXPECT_TRUE(dataAcceptPassive(s, 20));
    clients.join();
    platform::SocketAddress peer;
    ASSERT_TRUE(platform::peerAddress(s.dataSocket, peer));
    EXPECT_EQ(peer.ipv4, platform::kIpv4Loopback);
    // The stranger's connection was closed without a byte.
    char b[1];
    EXPECT_EQ(platform::waitReadable(stranger.get(), 2000), platform::kWaitReady);
    EXPECT_LE(platform::recvSome(stranger.get(), b, 1), 0);
    platform::closeSocket(s.dataSocket);
    s.dataSocket = platform::kInvalidSocket;
    s.controlSocket = platform::kInvalidSocket;
}

TEST(DataConnection, RefusedActiveConnectFails) {
    Pair control = makePair();
    ZR_FtpSession s;
    s.isIpv4 = true;
    s.controlSocket = control.server.get();
    uint16_t closed = 0;
    {
        platform::SocketHolder l(
            platform::listenTcp(platform::AddressFamily::kIpv4, true, 0, 1, &closed));
    }  // nothing listens there any more
    s.dataMode = 3;
    s.activePort = closed;
    const ZR_Result refused = dataConnectActive(s, 10, platform::connectStart);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.code(), 6404);
    platform::closeSocket(s.dataSocket);
    s.dataSocket = platform::kInvalidSocket;
    s.controlSocket = platform::kInvalidSocket;
}

TEST(DataConnection, PassivePortRules) {
    // Find a quiet stretch of ports for the fixed range: below the ephemeral range, where no
    // other test's outgoing connection takes the port after this one.
    setenv(kListenLoopbackEnv, "1", 1);
    const uint16_t base = norvo_test::freeLoopbackPort(4);
    if (base < 2049 || base > 64000) GTEST_SKIP() << "no usable port stretch";
    platform::SocketHolder taken(
        platform::listenTcp(platform::AddressFamily::kIpv4, true, base, 1));
    uint16_t port = 0;
    platform::SocketHolder a(
        openPassiveListenerAt(platform::AddressFamily::kIpv4, 0, base, 4, port));
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(port, base + 1);  // the first free port of the range, in order
    platform::SocketHolder b(
        openPassiveListenerAt(platform::AddressFamily::kIpv4, 2, base, 0, port));
    ASSERT_TRUE(b.valid());
    EXPECT_EQ((port - base) % 5, 2);  // session 2: base + 2, + 7, ...
    EXPECT_LT(port, base + 500);

    // Without a range every listener gets a port of its own from the system's range, held
    // at the same time as the others.
    uint16_t first = 0, last = 0;
    platform::systemPortRange(first, last);
    ASSERT_LE(first, last);
    std::vector<platform::SocketHolder> held;
    std::set<uint16_t> ports;
    for (int i = 0; i < 16; ++i) {
        held.emplace_back(openPassiveListenerAt(platform::AddressFamily::kIpv4, i, 0, 0, port));
        ASSERT_TRUE(held.back().valid());
        EXPECT_TRUE(port >= first && port <= last && port > 1024) << port;
        ports.insert(port);
    }
    EXPECT_EQ(ports.size(), held.size());
}

}  // namespace

// The data-connection layer over real loopback sockets: waits that watch the control
// connection, the peer rule of passive accepts, refused active connects, and how an upload
// ended.
#include "service/ftp/dataconn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "service/ftp/session.h"

namespace {

using platform::Socket;

// A connected TCP pair on 127.0.0.1: first the accepted (server) side, then the client side.
struct Pair {
    // Each holder closes its own end when the pair goes; code that borrows a handle with get()
    // must not close it as well.
    platform::SocketHolder server, client;
};

// One thread is enough, because the listener's queue completes the connect before the accept is
// called. Port 0 lets the system pick a free port, so parallel runs don't collide. Only the server
// side becomes non-blocking, since that is the end given to the layer under test; the client side
// stays blocking.
Pair makePair() {
    Pair p;
    uint16_t port = 0;
    platform::SocketHolder l(platform::listenTcp(platform::AddressFamily::kIpv4, true, 0, 4, &port));
    p.client.reset(platform::createTcpSocket(platform::AddressFamily::kIpv4));
    EXPECT_TRUE(platform::connectSocket(p.client.get(), platform::loopbackAddress(platform::AddressFamily::kIpv4, port)));
    p.server.reset(platform::acceptSocket(l.get()));
    platform::setNonBlocking(p.server.get(), true);
    return p;
}

// A session whose control and data connections are the server sides of two pairs.
struct Wired {
    // The pairs are declared before the session, so they outlive it: members are destroyed in
    // reverse order.
    Pair control = makePair();
    Pair data = makePair();
    ZR_FtpSession s;
    Wired() {
        s.isIpv4 = true;
        s.controlSocket = control.server.get();
        s.dataSocket = data.server.get();
    }
    // The pairs own both sockets and the session only borrows their handles, so these are taken
    // back before either is destroyed.
    ~Wired() {
        s.controlSocket = platform::kInvalidSocket;
        s.dataSocket = platform::kInvalidSocket;
    }
};

// A length of zero succeeds without touching the connection, and a negative one is refused; the
// refused send leaves statusCode2 at 0.
TEST(DataConnection, LengthRules) {
    Wired w;
    char b[4] = {};
    EXPECT_TRUE(dataSendAll(w.s, b, 0, 5));
    EXPECT_FALSE(dataSendAll(w.s, b, -1, 5));
    EXPECT_EQ(w.s.statusCode2, 0);
    // Both start at values the call must overwrite, so an output left unset would show.
    int64_t got = 7;
    bool ended = true;
    EXPECT_TRUE(dataRecv(w.s, b, 0, 5, got, ended));
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(ended);
    EXPECT_FALSE(dataRecv(w.s, b, -3, 5, got, ended));
}

// Nobody reads the client side of the data connection, so the send fills the socket buffers and
// stalls until the control connection wakes it.
TEST(DataConnection, AborOnControlEndsAStalledSendAndStaysUnread) {
    Wired w;
    std::vector<char> big(64 << 20, 'x');  // far more than the socket buffers hold
    std::thread abor([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        platform::sendSome(w.control.client.get(), "ABOR\r\n", 6);
    });
    uint64_t t0 = platform::tickCount64();
    EXPECT_FALSE(dataSendAll(w.s, big.data(), static_cast<int64_t>(big.size()), 60));
    uint64_t took = platform::tickCount64() - t0;
    abor.join();
    EXPECT_EQ(w.s.statusCode2, 7035);
    EXPECT_LT(took, 4000u);
    // A failed send still counts the part that went out. The counters take the service's side:
    // bytes sent are uploadBytes, bytes received are downloadBytes.
    EXPECT_GT(w.s.uploadBytes.get(), 0u);
    char line[8] = {};
    // The wait may only notice the command, not consume it: all six bytes must remain for whoever
    // reads the control connection next.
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
    EXPECT_FALSE(dataRecv(w.s, b, sizeof b, 60, got, ended));
    stop.join();
    EXPECT_LT(platform::tickCount64() - t0, 4000u);
    EXPECT_EQ(w.s.statusCode2, 7054);
    // The peer is still connected here, so this flag means that the receive is over, not that the
    // client closed.
    EXPECT_TRUE(ended);
}

TEST(DataConnection, HowAnUploadEnded) {
    for (bool reset : {false, true}) {
        Wired w;
        if (reset) {
            // Closing with unread bytes in its receive queue makes the client send a reset.
            platform::sendSome(w.s.dataSocket, "zz", 2);
            // The two bytes must reach the client's queue first; closing with an empty queue would
            // send an ordinary FIN and test the wrong case.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // release() takes the handle out of its holder, so that it isn't closed a second time
            // when the pair goes.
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
        // The buffer has room for 64 bytes but only 5 come before the FIN, so the call returns
        // false with got at 5. A caller must therefore use what was received even when the result
        // is false.
        EXPECT_FALSE(dataRecv(w.s, b, sizeof b, 10, got, ended, &how));
        EXPECT_TRUE(ended);
        // An orderly close and a reset share this code; only the last output tells them apart.
        EXPECT_EQ(w.s.statusCode2, 7051);
        if (reset) {
            EXPECT_EQ(how, ZR_DataEnd::kBroken);
        } else {
            EXPECT_EQ(how, ZR_DataEnd::kPeerClosed);
            EXPECT_EQ(got, 5);
            EXPECT_EQ(w.s.downloadBytes.get(), 5u);
        }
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
    EXPECT_FALSE(dataRecvLine(w.s, b, 8, 5, got));
    EXPECT_EQ(w.s.statusCode2, 7082);
    EXPECT_EQ(got, 8);
}

TEST(DataConnection, PassiveAcceptTakesOnlyTheControlPeer) {
    Pair control = makePair();
    ZR_FtpSession s;
    s.isIpv4 = true;
    s.controlSocket = control.server.get();
    uint16_t port = 0;
    Socket l = openPassiveListenerAt(platform::AddressFamily::kIpv4, 0, 0, 0, port);
    ASSERT_NE(l, platform::kInvalidSocket);
    ASSERT_GT(port, 1024);
    // The session's data socket is the listener until the accept succeeds, and the accepted
    // connection afterwards.
    s.dataSocket = l;
    s.passivePort = port;
    s.dataMode = 2;
    platform::SocketHolder stranger(platform::createTcpSocket(platform::AddressFamily::kIpv4));
    platform::SocketHolder right(platform::createTcpSocket(platform::AddressFamily::kIpv4));
    std::thread clients([&] {
        // Another loopback address stands for a foreign host.
        platform::bindSocket(stranger.get(), platform::ipv4Address(0x7F000002u, 0));
        platform::connectSocket(stranger.get(), platform::ipv4Address(platform::kIpv4Loopback, port));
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
    // Either an orderly end (0) or a reset (negative) will do, as long as no data came.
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
        // Taking a port from the system and giving it up again yields a number that was just free,
        // so the connect is refused at once instead of waiting for an answer.
        platform::SocketHolder l(platform::listenTcp(platform::AddressFamily::kIpv4, true, 0, 1, &closed));
    }  // nothing listens there any more
    s.dataMode = 3;
    s.activePort = closed;
    EXPECT_FALSE(dataConnectActive(s, 10));
    EXPECT_EQ(s.statusCode2, 6404);
    platform::closeSocket(s.dataSocket);
    s.dataSocket = platform::kInvalidSocket;
    s.controlSocket = platform::kInvalidSocket;
}

TEST(DataConnection, PassivePortRules) {
    // Find a quiet stretch of ports for the fixed range.
    uint16_t base = 0;
    {
        platform::SocketHolder probe(platform::listenTcp(platform::AddressFamily::kIpv4, false, 0, 1, &base));
    }
    // The upper bound leaves room for base + 500 below 65535.
    if (base < 2049 || base > 64000) GTEST_SKIP() << "no usable port stretch";
    // Occupies the first port of the range, so the search below has to move on to the next.
    platform::SocketHolder taken(platform::listenTcp(platform::AddressFamily::kIpv4, false, base, 1));
    uint16_t port = 0;
    platform::SocketHolder a(openPassiveListenerAt(platform::AddressFamily::kIpv4, 0, base, 4, port));
    ASSERT_TRUE(a.valid());
    EXPECT_EQ(port, base + 1);  // the first free port of the range, in order
    // With a range length of 0 the session number picks the series. For base 3000 and session 2
    // the candidates are 3002, 3007 and so on; the last one under the limit checked below is 3497.
    // Sessions whose numbers differ modulo 5 thus don't compete for a port.
    platform::SocketHolder b(openPassiveListenerAt(platform::AddressFamily::kIpv4, 2, base, 0, port));
    ASSERT_TRUE(b.valid());
    EXPECT_EQ((port - base) % 5, 2);  // session 2: base + 2, + 7, ...
    EXPECT_LT(port, base + 500);
}

}  // namespace

// Socket helpers: IPv6 text and classes, look-up of numeric hosts, waits that honour their
// time-out, and connects to a loopback listener and to a closed port. Everything stays on
// 127.0.0.1 and ::1.
#include "foundations/sockethelp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/socket.h"
#include "tests/support/loopback.h"

namespace {

using platform::AddressFamily;
using platform::SocketHolder;

// A struct, unlike a bare array, can be returned by value, which parse6 relies on; the bytes are
// in network order, most significant first.
struct Ipv6 {
    uint8_t b[16] = {};
};

// EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
// function that returns one. An unreadable text is therefore reported, and the caller still goes
// on with the bytes it gets.
Ipv6 parse6(const char* text) {
    platform::SocketAddress a;
    EXPECT_TRUE(platform::textToAddress(text, a)) << text;
    Ipv6 r;
    std::memcpy(r.b, a.ipv6, 16);
    return r;
}

int64_t msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t)
        .count();
}

// Zero groups are written out and leading zeros inside a group dropped, with lower-case digits. In
// the mapped address, 127.0 becomes 7f00 and 0.1 becomes 0001, written as 1.
TEST(Ipv6Text, EightGroupsNeverShortened) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"::1", "0:0:0:0:0:0:0:1"},
        {"::", "0:0:0:0:0:0:0:0"},
        {"2001:db8::ff00:42:8329", "2001:db8:0:0:0:ff00:42:8329"},
        {"fe80::1", "fe80:0:0:0:0:0:0:1"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"::ffff:127.0.0.1", "0:0:0:0:0:ffff:7f00:1"},
    };
    for (const Case& c : cases) {
        char text[kIpv6TextSize];
        const Ipv6 a = parse6(c.in);
        // The result is the length without the closing zero byte: 15 for "::1", from eight digits
        // and seven colons. The longest text, with all groups ffff, has 8 * 4 + 7 = 39 characters.
        EXPECT_EQ(ipv6ToText(a.b, text), static_cast<int>(std::strlen(c.out))) << c.in;
        EXPECT_STREQ(text, c.out);
    }
}

// Link-local and site-local are told apart by the top ten bits, so the cases sit on both sides of
// each border. After fe, the second byte's top two bits decide: 80 to bf is link-local, c0 to ff
// site-local, and 7f is neither. "::2" and "1::" differ from loopback in one place each.
TEST(Ipv6Class, UnspecifiedLoopbackLinkAndSiteLocal) {
    struct Case {
        const char* in;
        int cls;
    } cases[] = {
        {"::", kIpv6ClassUnspecified},    {"::1", kIpv6ClassLoopback},
        {"::2", kIpv6ClassOther},         {"fe80::1", kIpv6ClassLinkLocal},
        {"febf::1", kIpv6ClassLinkLocal}, {"fec0::1", kIpv6ClassSiteLocal},
        {"feff::1", kIpv6ClassSiteLocal}, {"fe00::1", kIpv6ClassOther},
        {"fe7f::1", kIpv6ClassOther},     {"2001:db8::1", kIpv6ClassOther},
        {"ff02::1", kIpv6ClassOther},     {"1::", kIpv6ClassOther},
    };
    for (const Case& c : cases) EXPECT_EQ(ipv6AddressClass(parse6(c.in).b), c.cls) << c.in;
}

TEST(ResolveHost, NumericHostsOfEachFamily) {
    // Both outputs start with non-zero values, so that a cleared output can be told from one that
    // was not written.
    uint32_t v4 = 123;
    uint8_t v6[16];
    std::memset(v6, 0xAB, 16);
    EXPECT_EQ(resolveHost("127.0.0.1", &v4, v6, 21), kResolveIpv4Only);
    EXPECT_EQ(v4, platform::kIpv4Loopback);
    EXPECT_EQ(ipv6AddressClass(v6), kIpv6ClassUnspecified) << "IPv6 output not cleared";

    EXPECT_EQ(resolveHost("::1", &v4, v6, 0), kResolveIpv6Only);
    EXPECT_EQ(v4, 0u) << "IPv4 output not cleared";
    EXPECT_EQ(ipv6AddressClass(v6), kIpv6ClassLoopback);

    // Both outputs may be null; the result still tells which family was found.
    EXPECT_EQ(resolveHost("::1", nullptr, nullptr, 0), kResolveIpv6Only);
    EXPECT_EQ(resolveHost(nullptr, &v4, v6, 0), kResolveNullHost);
}

TEST(LocalIpv6List, ListsNoZeroOrLoopbackAddress) {
    uint8_t addrs[kMaxLocalIpv6][16];
    uint32_t scopes[kMaxLocalIpv6];
    // The filler text makes the later comparison with "" pass only if the call itself emptied the
    // buffer.
    char error[kLocalIpv6ErrorSize] = "untouched";
    const int n = localIpv6List(addrs, error, scopes);
    // Both bounds stop the test on failure, because n then indexes arrays of kMaxLocalIpv6
    // entries. A machine without suitable addresses gives 0 and skips the loop.
    ASSERT_GE(n, 0);
    ASSERT_LE(n, kMaxLocalIpv6);
    if (n > 0) {
        EXPECT_STREQ(error, "");
    }
    for (int i = 0; i < n; ++i) {
        EXPECT_NE(ipv6AddressClass(addrs[i]), kIpv6ClassUnspecified);
        EXPECT_NE(ipv6AddressClass(addrs[i]), kIpv6ClassLoopback);
        // The same link-local prefix exists on every interface, so such an address is usable only
        // with the scope that names its interface.
        if (ipv6AddressClass(addrs[i]) == kIpv6ClassLinkLocal) {
            EXPECT_NE(scopes[i], 0u);
        }
    }
}

// A connected pair over 127.0.0.1: pair_.client, and the accepted end pair_.server.
class LoopbackTest : public ::testing::Test {
protected:
    norvo_test::LoopbackPair pair_;
};

TEST_F(LoopbackTest, WaitsHonourTheirTimeOut) {
    ASSERT_TRUE(norvo_test::makeLoopbackPair(AddressFamily::kIpv4, pair_));
    // The start value 7 is neither 0 nor 1, so a 0 afterwards was written by the wait. A time-out
    // is a successful wait with ready 0; false is kept for errors.
    int ready = 7;
    auto t = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitReadable(pair_.client.get(), &ready, 0));
    EXPECT_EQ(ready, 0);
    EXPECT_LT(msSince(t), 100) << "a time-out of 0 must not wait";

    ready = 7;
    t = std::chrono::steady_clock::now();
    // A negative time-out acts like 0, unlike poll(), where it means waiting without end.
    EXPECT_TRUE(waitReadable(pair_.client.get(), &ready, -5));
    EXPECT_EQ(ready, 0);
    EXPECT_LT(msSince(t), 100);

    t = std::chrono::steady_clock::now();
    // A wait that lost the half second would end near 1000 ms, and one that lost the whole second
    // near 500; both miss the lower bound of 1450.
    EXPECT_TRUE(waitReadable(pair_.client.get(), &ready, 1500));
    const int64_t waited = msSince(t);
    EXPECT_EQ(ready, 0);
    EXPECT_GE(waited, 1450) << "returned before the time-out without data";
    EXPECT_LT(waited, 2500) << "waited well past the time-out";

    // Data ends the wait at once.
    ASSERT_EQ(platform::sendSome(pair_.server.get(), "x", 1), 1);
    t = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitReadable(pair_.client.get(), &ready, 5000));
    EXPECT_EQ(ready, 1);
    EXPECT_LT(msSince(t), 1000);

    EXPECT_TRUE(waitWritable(pair_.client.get(), &ready, 1000));
    EXPECT_EQ(ready, 1);

    // The peer's close counts as readable: the next read tells it.
    pair_.server.reset();
    char c;
    // The byte sent earlier is still unread and must be taken first; otherwise it, not the close,
    // would make the socket readable below.
    ASSERT_EQ(platform::recvSome(pair_.client.get(), &c, 1), 1);
    EXPECT_TRUE(waitReadable(pair_.client.get(), &ready, 2000));
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(platform::recvSome(pair_.client.get(), &c, 1), 0);

    // A descriptor that is not open is a failed wait.
    EXPECT_FALSE(waitReadable(1 << 20, &ready, 10));
    // ready was 1 from the wait before, so 0 shows that a failed wait resets it too.
    EXPECT_EQ(ready, 0);
}

TEST_F(LoopbackTest, NonBlockingConnectToListenerAndToClosedPort) {
    for (AddressFamily family : {AddressFamily::kIpv4, AddressFamily::kIpv6}) {
        SCOPED_TRACE(family == AddressFamily::kIpv4 ? "IPv4" : "IPv6");
        uint16_t port = 0;
        SocketHolder listener(platform::listenTcp(family, true, 0, 4, &port));
        ASSERT_TRUE(listener.valid());
        SocketHolder s(platform::createTcpSocket(family));
        ASSERT_TRUE(platform::setNonBlocking(s.get(), true));
        const uint8_t loop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        const bool started = family == AddressFamily::kIpv4
                                 ? connectIpv4Start(s.get(), platform::kIpv4Loopback, port)
                                 : connectIpv6Start(s.get(), loop6, port);
        ASSERT_TRUE(started);
        int ready = 0;
        // A non-blocking connect reports its end by making the socket writable. The system
        // completes the handshake from the listener's queue, so one thread can wait here first and
        // accept afterwards.
        EXPECT_TRUE(waitWritable(s.get(), &ready, 3000));
        EXPECT_EQ(ready, 1);
        EXPECT_EQ(platform::connectCheck(s.get(), 0), platform::kConnectDone);
        SocketHolder accepted(platform::acceptSocket(listener.get()));
        EXPECT_TRUE(accepted.valid());

        // Nothing listens: the start may still succeed, but the wait reports the failure
        // and the socket's own error says the connection was refused.
        const uint16_t closed = norvo_test::closedLoopbackPort(family);
        ASSERT_NE(closed, 0);
        SocketHolder refused(platform::createTcpSocket(family));
        ASSERT_TRUE(platform::setNonBlocking(refused.get(), true));
        const bool startedRefused =
            family == AddressFamily::kIpv4
                ? connectIpv4Start(refused.get(), platform::kIpv4Loopback, closed)
                : connectIpv6Start(refused.get(), loop6, closed);
        // A refusal on loopback may arrive within the start call or only during the wait, so both
        // courses are accepted.
        if (startedRefused) {
            ready = 7;
            EXPECT_FALSE(waitWritable(refused.get(), &ready, 3000));
            EXPECT_EQ(ready, 0);
            EXPECT_EQ(platform::connectCheck(refused.get(), 0), platform::kConnectFailed);
        } else {
            EXPECT_EQ(platform::lastSocketError(), ECONNREFUSED);
        }
    }
}

TEST_F(LoopbackTest, ConnectHelpersRefuseWhatTheyCannotReach) {
    SocketHolder s(platform::createTcpSocket(AddressFamily::kIpv4));
    EXPECT_FALSE(connectIpv4Start(s.get(), platform::kIpv4Broadcast, 21));

    uint16_t port = 0;
    SocketHolder listener6(platform::listenTcp(AddressFamily::kIpv6, true, 0, 4, &port));
    ASSERT_TRUE(listener6.valid());
    SocketHolder c6(platform::createTcpSocket(AddressFamily::kIpv6));
    // Success is 0 here, not true.
    EXPECT_EQ(connectIpv6Host(c6.get(), "::1", port), 0);
    SocketHolder accepted(platform::acceptSocket(listener6.get()));
    EXPECT_TRUE(accepted.valid());

    // A host with only an IPv4 address has no IPv6 address to connect to.
    SocketHolder c4(platform::createTcpSocket(AddressFamily::kIpv6));
    // The port is that of the listener still open on ::1, so -1 comes from the host and not from a
    // closed port. The last call below turns this round: a good host, but a port where nothing
    // listens.
    EXPECT_EQ(connectIpv6Host(c4.get(), "127.0.0.1", port), -1);
    EXPECT_EQ(connectIpv6Host(c4.get(), nullptr, port), -1);
    EXPECT_EQ(
        connectIpv6Host(c4.get(), "::1", norvo_test::closedLoopbackPort(AddressFamily::kIpv6)), -1);
}

}  // namespace

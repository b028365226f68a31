// The control session record: identifiers, the failed-login line and the close operations.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/socket.h"
#include "service/core/sharedtext.h"
#include "service/core/session.h"

namespace {

// One record is reused for every index and reset, as a slot serves one connection after another,
// so each reset must renew the identifiers by itself. The defaults checked after the loops come
// from the last reset alone.
TEST(SessionRecord, SessionIdBytesAndNonceAcrossResets) {
    ZR_FtpSession s;
    std::set<uint64_t> nonces;
    for (uint16_t index : {0, 1, 52, 127, 128, 300}) {
        s.index = index;
        for (uint32_t n = 0; n < 200; ++n) {
            ASSERT_TRUE(s.resetForConnect(n));
            const uint32_t id = s.sessionId;
            // The second byte carries the slot: 0 gives 75, 52 gives 127 and 127 gives 202. The
            // mask makes the value wrap, so 128 gives 75 again and 300 gives 44 + 75 = 119; the
            // sum never overflows the byte.
            EXPECT_EQ((id >> 8) & 0xFF, (index & 127u) + 75u);
            EXPECT_NE(id & 0xFF, 0u);
            EXPECT_NE(id >> 24, 0u);
            nonces.insert(s.sessionNonce);
        }
    }
    // Six indexes with 200 resets each make 1200 nonces, and the set drops repeats. The limit lets
    // up to nine collide, so a random clash does not fail the test, while a nonce that hardly
    // changes does.
    EXPECT_GT(nonces.size(), 1190u);  // practically never repeats
    EXPECT_EQ(s.accountSlot, kUnknownAccountSlot);
    EXPECT_EQ(s.lastCommand, kNoCommand);
    EXPECT_STREQ(s.currentDir, "/");
    EXPECT_TRUE(s.ftpListMode);
}

TEST(SessionRecord, FailedLoginLineMasksThePasswordAndEscapesTheName) {
    ZR_FtpSession s;
    s.index = 3;
    s.resetForConnect(1);
    // The address is copied as a host-order integer, so 0xC0 is the first printed number: C0 A8 01
    // 05 becomes 192.168.1.5.
    const uint32_t a = 0xC0A80105;
    std::memcpy(s.peerAddress, &a, 4);
    // An unescaped CR LF would end the log line and let the rest of the name pass for an entry of
    // its own. The line must hold the four-character texts \x0d and \x0a instead.
    std::strcpy(s.userName, "bob\r\n2026-01-01 forged");
    std::strcpy(s.password, "Secret-Pass");
    char line[kFailLineLimit];
    ASSERT_GT(s.formatLoginFailLine(line), 0);
    std::string t(line);
    EXPECT_EQ(t.find("Secret"), std::string::npos) << t;
    // Eleven password characters give a single star, so the line does not tell the length either.
    EXPECT_NE(t.find(" pass=* :"), std::string::npos) << t;
    EXPECT_NE(t.find("ip=192.168.1.5 "), std::string::npos) << t;
    EXPECT_EQ(t.find('\r'), std::string::npos) << t;
    EXPECT_EQ(t.find('\n'), std::string::npos) << t;
    EXPECT_NE(t.find("user=bob\\x0d\\x0a2026"), std::string::npos) << t;

    // An empty password leaves its field blank instead of showing a star, so the line still tells
    // "none given" from "given but hidden".
    s.userName[0] = '\0';
    s.password[0] = '\0';
    ASSERT_GT(s.formatLoginFailLine(line), 0);
    EXPECT_NE(std::string(line).find(" user=  pass=  :"), std::string::npos) << line;
}

TEST(SessionRecord, TagShowsFamilyAndImplicitTls) {
    ZR_FtpSession s;
    s.index = 9;
    s.resetForConnect(0);
    char tag[kTagTextSize];
    ASSERT_GT(s.formatTag(tag), 0);
    // rfind with position 0 can match only at the start, which makes this a prefix test. The part
    // after the colon is left open.
    EXPECT_EQ(std::string(tag).rfind("Ftp <9:", 0), 0u);
    EXPECT_NE(std::string(tag).find(" ipv4 "), std::string::npos);
    // The fields change without a new reset, so formatTag has to read them at each call; a tag
    // text kept from the reset would still say ipv4.
    s.isIpv4 = false;
    s.implicitTls = true;
    ASSERT_GT(s.formatTag(tag), 0);
    EXPECT_NE(std::string(tag).find(" ipv6 "), std::string::npos);
    EXPECT_NE(std::string(tag).find(" implicit> "), std::string::npos);
}

// A step's result: its cause reaches the status lines (statusCode2) only when it names one, so
// a stop keeps the cause shown before it; the failure line's words come from the one table.
TEST(SessionRecord, ResultsKeepTheirCauseAndItsWords) {
    ZR_FtpSession s;
    s.resetForConnect(0);
    EXPECT_TRUE(s.noteResult(ZR_Result::done()));
    EXPECT_EQ(s.statusCode2, 0);
    // noteResult hands back the result it was given, so a caller can record the cause and return
    // the failure in one expression.
    const ZR_Result cut = s.noteResult(ZR_Result::failed(kStatusDataRecvCut));
    EXPECT_FALSE(cut);
    EXPECT_EQ(cut.code(), kStatusDataRecvCut);
    EXPECT_EQ(s.statusCode2, kStatusDataRecvCut);
    // Neither a failure without a cause nor a later success may overwrite statusCode2; the value
    // from the cut connection must survive both calls.
    EXPECT_FALSE(s.noteResult(ZR_Result::failed()));
    EXPECT_TRUE(s.noteResult(ZR_Result::done()));
    EXPECT_EQ(s.statusCode2, kStatusDataRecvCut);
    // A cause the table names has its words; one it does not name, or none, the general ones.
    EXPECT_STREQ(cut.words(), "the data connection closed without its TLS close notify");
    EXPECT_STREQ(ZR_Result::failed(kStatusDataSendFailed).words(), "the transfer failed");
    EXPECT_STREQ(ZR_Result::failed().words(), "the transfer failed");
}

// A connected loopback pair; the session gets one end as its data socket.
int connectedPair(platform::SocketHolder& peer) {
    // The listener's port is read back instead of fixed, so parallel runs do not collide. One
    // thread is enough, because the system completes the connection in the listen queue before
    // accept is called. The caller owns the returned socket, the holder owns the other end, and
    // the listener closes on return.
    platform::SocketHolder listener(
        platform::listenTcp(platform::AddressFamily::kIpv4, true, 0, 4, nullptr));
    uint16_t port = platform::boundPort(listener.get());
    int c = platform::createTcpSocket(platform::AddressFamily::kIpv4);
    EXPECT_TRUE(platform::connectSocket(
        c, platform::loopbackAddress(platform::AddressFamily::kIpv4, port)));
    peer.reset(platform::acceptSocket(listener.get()));
    return c;
}

TEST(SessionRecord, CloseDataKeepsJointValuesWhenAskedAndClearsTheOffset) {
    ZR_FtpSession s;
    s.resetForConnect(0);
    platform::SocketHolder peer;
    s.dataSocket = connectedPair(peer);
    // Nonzero values in every field make a field that closeData forgets to clear visible.
    s.jointServerValue = 11;
    s.jointClientKey = 22;
    s.restOffset = 4096;
    s.dataMode = 2;
    s.nlstMode = true;
    std::strcpy(s.econnToken, "abc");
    EXPECT_TRUE(s.closeData(true, false));
    EXPECT_EQ(s.dataSocket, platform::kInvalidSocket);
    EXPECT_EQ(s.jointServerValue, 11u);
    EXPECT_EQ(s.jointClientKey, 22u);
    EXPECT_EQ(s.restOffset, 0);
    EXPECT_EQ(s.dataMode, 0);
    EXPECT_FALSE(s.nlstMode);
    EXPECT_STREQ(s.econnToken, "");
    // The peer sees the connection closed.
    char b;
    // Zero bytes from a receive mean an orderly end of the stream, so the descriptor was really
    // closed and not just forgotten by the record.
    EXPECT_EQ(platform::recvSome(peer.get(), &b, 1), 0);
    // The data socket is already invalid here, yet the call must still clear the joint values that
    // the first one kept.
    s.closeData(false, true);
    EXPECT_EQ(s.jointServerValue, 0u);
}

TEST(SessionRecord, CloseAllTwiceClosesOnceAndFreesTheBuffer) {
    ZR_FtpSession s;
    s.resetForConnect(0);
    platform::SocketHolder peer;
    s.controlSocket = connectedPair(peer);
    s.inUse = true;
    s.transferBuffer = new char[64];
    // Static storage lets the lambda count without a capture.
    static int released = 0;
    s.transferRelease = [](ZR_FtpSession&, char* p) {
        delete[] p;
        ++released;
    };
    s.closeAll();
    EXPECT_FALSE(s.inUse);
    EXPECT_EQ(s.controlSocket, platform::kInvalidSocket);
    EXPECT_EQ(s.transferBuffer.get(), nullptr);
    // Marking the record as in use again makes the second closeAll face a live-looking record
    // whose buffer is gone. Running the release again would delete the same memory twice, so the
    // count must stay at one.
    s.inUse = true;
    s.closeAll();
    EXPECT_FALSE(s.inUse);
    EXPECT_EQ(released, 1);
}

}  // namespace

namespace {

struct PeerCase {
    const char* text;
    bool local;
};

class PeerClass : public testing::TestWithParam<PeerCase> {};

// The address goes in as raw bytes: an IPv4 address fills the first four and leaves twelve zeros,
// an IPv6 one fills all sixteen. The flag tells isLocalPeer which form it has.
TEST_P(PeerClass, LocalAddressesAreTheStreamServicesOnes) {
    platform::SocketAddress a;
    ASSERT_TRUE(platform::textToAddress(GetParam().text, a)) << GetParam().text;
    uint8_t bytes[16] = {};
    const bool v4 = a.family == platform::AddressFamily::kIpv4;
    if (v4)
        std::memcpy(bytes, &a.ipv4, 4);
    else
        std::memcpy(bytes, a.ipv6, 16);
    EXPECT_EQ(isLocalPeer(bytes, v4), GetParam().local) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, PeerClass,
    testing::Values(PeerCase{"127.0.0.1", true}, PeerCase{"127.200.1.1", true},
                    PeerCase{"10.1.2.3", true}, PeerCase{"172.16.0.1", true},
                    PeerCase{"172.31.255.255", true}, PeerCase{"172.32.0.1", false},
                    PeerCase{"172.15.0.1", false}, PeerCase{"192.168.9.9", true},
                    PeerCase{"192.169.0.1", false}, PeerCase{"0.0.0.0", true},
                    PeerCase{"8.8.8.8", false}, PeerCase{"::1", true}, PeerCase{"::", true},
                    PeerCase{"fe80::1", true}, PeerCase{"fec0::1", true},
                    PeerCase{"fd12:3456::1", true}, PeerCase{"fe00::1", false},
                    PeerCase{"2001:db8::1", false}, PeerCase{"::2", false}),
    [](const testing::TestParamInfo<PeerCase>& i) { return "case" + std::to_string(i.index); });

}  // namespace

// The wake-on-LAN packet: the address forms, the refusals, and the three datagrams on the
// wire, caught on the loopback of a network namespace of the test's own.
#include "client/rules/wakeonlan.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace {

// Collects what one call logs, in order. The result of sendWakeOnLan is dropped, so callers
// compare the whole list and an extra line fails them too.
std::vector<std::string> logOf(const std::string& mac, const std::string& broadcast) {
    std::vector<std::string> lines;
    sendWakeOnLan(mac, broadcast, [&lines](const std::string& l) { lines.push_back(l); });
    return lines;
}

TEST(WakeOnLanTest, AddressFormsAndPacket) {
    const std::array<uint8_t, 6> mac = {0x00, 0x1a, 0x2B, 0xc3, 0xD4, 0xff};
    EXPECT_EQ(parseWakeMac("00-1a-2B-c3-D4-ff"), mac);
    EXPECT_EQ(parseWakeMac("00:1a:2B:c3:D4:ff"), mac);
    // The two separators may be mixed within one address, but leaving them out is refused, as the
    // next check shows.
    EXPECT_EQ(parseWakeMac("00:1a-2B:c3-D4:ff"), mac);
    EXPECT_FALSE(parseWakeMac("001a2bc3d4ff").has_value());
    EXPECT_FALSE(parseWakeMac("00-1a-2b-c3-d4").has_value());
    EXPECT_FALSE(parseWakeMac("zz-1a-2b-c3-d4-ff").has_value());

    const WakePacket p = makeWakePacket(mac);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(p[i], 0xFF);
    // Sixteen copies of the address follow the six 0xFF bytes: copy 0 starts at offset 6, copy 15
    // at 6 + 15 * 6 = 96 and ends at byte 101.
    for (size_t rep = 0; rep < 16; ++rep)
        EXPECT_EQ(0, std::memcmp(p.data() + 6 + rep * 6, mac.data(), 6)) << rep;
}

TEST(WakeOnLanTest, BadSettingsAreLoggedAndNothingIsSent) {
    const std::string bad = "Wake up failed , bad parameters";
    EXPECT_EQ(logOf("00-11-22-33", "127.0.0.1"), std::vector<std::string>{bad});  // 11 characters
    EXPECT_EQ(logOf(std::string(23, '0'), "127.0.0.1"), std::vector<std::string>{bad});
    // The address is well formed here and in the next two cases, so only the broadcast text can
    // cause the refusal.
    EXPECT_EQ(logOf("00-11-22-33-44-55", ""), std::vector<std::string>{bad});
    // A broadcast text that is no IPv4 address must not become 255.255.255.255.
    EXPECT_EQ(logOf("00-11-22-33-44-55", "not-an-address"), std::vector<std::string>{bad});
    EXPECT_EQ(logOf("00-11-22-33-44-55", "::1"), std::vector<std::string>{bad});
    // Twelve characters get past the check that stops 11 and 23, and fail only as an address
    // without separators, hence the other message.
    EXPECT_EQ(logOf("001122334455", "127.0.0.1"),
              std::vector<std::string>{"Wake up failed , mac address error"});
}

// Runs fn in a forked child inside a new network namespace with its loopback up; what fn
// returns comes back through a pipe ("skip: ..." when no namespace can be made).
std::string inOwnNetwork(const std::function<std::string()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "skip: pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        // A new network namespace alone needs privileges. An ordinary user may get one together
        // with a new user namespace, where the kernel allows it.
        if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            out = "skip: no network namespace";
        } else {
            // This socket sends nothing; it is only a handle for the interface ioctls.
            const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
            ifreq ifr{};
            std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
            if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
                out = "loopback flags unreadable";
            } else {
                // Loopback starts down in a new namespace. The flags read above are kept and only
                // IFF_UP is added.
                ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
                out = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0 ? fn() : "loopback cannot be brought up";
            }
            if (s >= 0) ::close(s);
        }
        // _exit ends the child without running the exit handlers or flushing the stdio buffers it
        // inherited from the test process.
        const ssize_t ignored = ::write(fds[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its own write end, so read reports the end once the child is gone.
    // Reading before waitpid also keeps a child with a long result from blocking on a full pipe.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that dies early leaves this empty, which fails the caller's comparison.
    return out;
}

TEST(WakeOnLanTest, ThreeMagicPacketsReachPort10000) {
    // Failures travel as text because a gtest expectation failing in the child would not reach the
    // parent.
    const std::string result = inOwnNetwork([] {
        // Bound before sending, so the datagrams wait in its receive queue until the loop below
        // reads them.
        platform::SocketHolder listener(platform::createUdpSocket(platform::AddressFamily::kIpv4));
        if (!listener || !platform::bindSocket(
                             listener.get(), platform::ipv4Address(platform::kIpv4Loopback, 10000)))
            return std::string("cannot listen on 127.0.0.1:10000");
        std::vector<std::string> lines;
        if (!sendWakeOnLan("0a:1B:2c:3D:4e:5F", "127.0.0.1",
                           [&lines](const std::string& l) { lines.push_back(l); }))
            return "not sent: " + (lines.empty() ? std::string() : lines.back());
        if (lines != std::vector<std::string>{"Send wakeup packet done !"})
            return "log: " + lines.front();
        const WakePacket expected = makeWakePacket({0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f});
        int got = 0;
        // Reads until nothing more arrives, so a fourth datagram would be counted as well.
        while (platform::waitReadable(listener.get(), 200) == platform::kWaitReady) {
            // Larger than a packet, so an overlong datagram shows its length instead of being cut
            // to a matching one.
            uint8_t buf[512];
            const int64_t n = platform::recvFrom(listener.get(), buf, sizeof buf, nullptr);
            if (n != static_cast<int64_t>(kWakePacketSize) ||
                std::memcmp(buf, expected.data(), kWakePacketSize) != 0)
                return "datagram " + std::to_string(got) + " differs (" + std::to_string(n) +
                       " bytes)";
            ++got;
        }
        return std::string("datagrams:") + std::to_string(got);
    });
    if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "datagrams:3");
}

}  // namespace

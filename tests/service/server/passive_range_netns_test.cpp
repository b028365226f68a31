// The confined service reads the system's network settings as the unconfined one does: in a
// network namespace whose port range is not the kernel's default, every passive port of
// Basic_dataport=0 lies inside it (the range NorvoAdmin's firewall opens); the buffer limits
// and the backlog it reads are those an unconfined process reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/confinement.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "service/server/confine.h"
#include "tests/service/ftp/joint_client.h"
#include "tests/support/own_network.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"

using joint_test::codeOf;
using joint_test::JointClient;
using norvo_test::ServiceSandbox;

namespace {

constexpr unsigned kFirst = 45600, kLast = 45999;

TEST(PassiveRange, EveryPassivePortOfTheConfinedServiceIsInTheSystemRange) {
    RUN_IN_OWN_NETWORK_AS(true);
    ASSERT_EQ(norvo_test::runProgram({"/usr/sbin/ip", "link", "set", "lo", "up"}).exitCode, 0);
    ASSERT_TRUE(norvo_test::writeBytes("/proc/sys/net/ipv4/ip_local_port_range",
                                       std::to_string(kFirst) + " " + std::to_string(kLast)));
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_ftp", "Basic_dataport", "0");
    ASSERT_TRUE(box.startRunning()) << ServiceSandbox::readFile(box.configPath("nlog.txt"));
    std::string reason;
    const bool confined = platform::confinementAbi(&reason) > 0;
    if (confined) {
        EXPECT_TRUE(box.syslog().waitFor("Norvo service: confined to", 5000));
    }

    JointClient c;
    c.ftpPort = box.ports().ftpV4;
    ASSERT_TRUE(c.open(norvo_test::kAdminUser, norvo_test::kAdminPassword)) << c.lastError;
    int outside = 0;
    for (int i = 0; i < 15; ++i) {
        const std::string reply = c.cmd("PASV");
        unsigned h[6] = {};
        const size_t at = reply.find('(');
        ASSERT_EQ(codeOf(reply), 227) << reply;
        ASSERT_EQ(std::sscanf(reply.c_str() + at, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3],
                              &h[4], &h[5]),
                  6)
            << reply;
        const unsigned port = h[4] * 256 + h[5];
        if (port < kFirst || port > kLast) ++outside;
    }
    EXPECT_EQ(outside, 0) << "of 15 passive ports outside " << kFirst << "-" << kLast;
    if (!confined) GTEST_SKIP() << "the service is not confined here: " << reason;
}

// The network settings as the process reads them, in one line.
std::string networkSettings() {
    uint16_t first = 0, last = 0;
    platform::systemPortRange(first, last);
    return std::to_string(first) + "-" + std::to_string(last) + " send " +
           std::to_string(platform::tcpBufferGrowthLimit(true)) + " receive " +
           std::to_string(platform::tcpBufferGrowthLimit(false)) + " backlog " +
           std::to_string(platform::systemListenBacklog());
}

constexpr char kConfinedMark[] = "NORVO_TEST_CONFINED_READS";

// A fresh copy of the test program confines itself as the service does (its settings are read
// once, so this process, which has read them, cannot stand in) and prints what it reads then.
TEST(PassiveRange, TheConfinedServiceReadsTheNetworkSettingsAsTheUnconfinedOne) {
    if (std::getenv(kConfinedMark)) {
        norvo_test::TempFolder program;
        ASSERT_TRUE(program.ok());
        std::filesystem::create_directories(program / "config");
        confineServiceProcess(program.path().string() + "/", "");
        std::printf("confined: %s\nread: %s\n", confinementLine().c_str(),
                    networkSettings().c_str());
        return;
    }
    std::string reason;
    if (platform::confinementAbi(&reason) == 0) GTEST_SKIP() << reason;
    const norvo_test::ProcessResult r = norvo_test::runProgram(
        {platform::programFile(),
         "--gtest_filter=PassiveRange.TheConfinedServiceReadsTheNetworkSettingsAsTheUnconfinedOne"},
        {std::string(kConfinedMark) + "=1"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("confined: Norvo service: confined to"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("read: " + networkSettings() + "\n"), std::string::npos)
        << r.out << "unconfined: " << networkSettings();
}

}  // namespace

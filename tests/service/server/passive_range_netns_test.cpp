// The confined service reads the system's network settings as the unconfined one does: in a
// network namespace whose port range is not the kernel's default, every passive port of
// Basic_dataport=0 lies inside it (the range NorvoAdmin's firewall opens).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/confinement.h"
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

}  // namespace

// Runs the calling test again inside a network namespace of its own, where it may change the
// system's network settings (the port range, addresses on the loopback) without touching the
// machine's:
//
//   TEST(Suite, Name) {
//       RUN_IN_OWN_NETWORK();   // this copy returns once the copy inside has run
//       ...                     // runs inside: loopback down, settings the kernel's defaults
//   }
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "tests/support/service_sandbox.h"

namespace norvo_test {

enum class Network { kInside, kRan, kNotAllowed };

inline constexpr char kInsideNetworkMark[] = "NORVO_TEST_OWN_NETWORK";

// Runs the calling test again inside a new user and network namespace (or, for root where
// user namespaces are refused, as inside a chroot, a network namespace alone); the copy inside
// does the work and this one reports its result. rootOnly: a network namespace alone, as
// root, where the test needs root's rights inside.
inline Network ownNetwork(std::string& why, bool rootOnly = false) {
    if (std::getenv(kInsideNetworkMark)) return Network::kInside;
    if (rootOnly && ::geteuid() != 0) {
        why = "needs root";
        return Network::kNotAllowed;
    }
    std::string option = rootOnly ? "-n" : "-rn";
    auto probe = runProgram({"/usr/bin/unshare", option, "/bin/true"}, {}, 20000);
    if (probe.exitCode != 0 && ::geteuid() == 0 && option != "-n") {
        option = "-n";
        probe = runProgram({"/usr/bin/unshare", option, "/bin/true"}, {}, 20000);
    }
    if (probe.exitCode != 0) {
        why = "network namespaces are not allowed here (unshare " + option + ": " + probe.err + ")";
        return Network::kNotAllowed;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const auto r = runProgram(
        {"/usr/bin/unshare", option, platform::programFile(), "--gtest_filter=" + filter},
        {std::string(kInsideNetworkMark) + "=1"}, 300000);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    return Network::kRan;
}

}  // namespace norvo_test

#define RUN_IN_OWN_NETWORK_AS(rootOnly)                              \
    do {                                                             \
        std::string why_;                                            \
        switch (norvo_test::ownNetwork(why_, rootOnly)) {            \
        case norvo_test::Network::kInside: break;                    \
        case norvo_test::Network::kRan: return;                      \
        case norvo_test::Network::kNotAllowed: GTEST_SKIP() << why_; \
        }                                                            \
    } while (0)
#define RUN_IN_OWN_NETWORK() RUN_IN_OWN_NETWORK_AS(false)

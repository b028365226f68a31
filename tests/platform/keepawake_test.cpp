// The keep-awake request against a stand-in logind on a private bus: the sleep inhibitor is
// taken once while the flags ask the machine to stay awake, kept through the renewals and
// released (its descriptor closed) when they no longer do; without logind the request fails
// with a reason and the caller goes on.
#include <gtest/gtest.h>

#include <string>

#include "platform/misc.h"
#include "tests/support/env_guard.h"
#include "tests/support/login1_standin.h"

namespace {

using platform::kEsContinuous;
using platform::kEsSystemRequired;
using platform::setThreadExecutionState;

constexpr char kBusEnv[] = "DBUS_SYSTEM_BUS_ADDRESS";
constexpr uint32_t kAwake = kEsContinuous | kEsSystemRequired;

TEST(KeepAwake, HoldsOneSleepInhibitorWhileAskedAndClosesItAfter) {
    norvo_test::Login1StandIn logind;
    ASSERT_TRUE(logind.ok());
    norvo_test::EnvGuard env;
    env.set(kBusEnv, logind.address().c_str());

    struct Step {
        const char* name;
        uint32_t flags;
        uint32_t returned;  // the state in force before
        int calls;          // Inhibit calls the stand-in answered so far
        int held;           // inhibitors held open afterwards
    };
    const Step steps[] = {
        {"ask", kAwake, kEsContinuous, 1, 1},
        {"renew", kAwake, kAwake, 1, 1},
        {"one-off request", kEsSystemRequired, kAwake, 1, 1},
        {"release", kEsContinuous, kAwake, 1, 0},
        {"release again", kEsContinuous, kEsContinuous, 1, 0},
        {"ask again", kAwake, kEsContinuous, 2, 1},
        {"release at the end", kEsContinuous, kAwake, 2, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(setThreadExecutionState(s.flags), s.returned) << platform::keepAwakeError();
        EXPECT_EQ(platform::keepAwakeError(), "");
        EXPECT_EQ(static_cast<int>(logind.calls().size()), s.calls);
        EXPECT_TRUE(logind.waitHeld(s.held, 2000)) << logind.heldInhibitors();
    }
    for (const auto& call : logind.calls()) {
        EXPECT_EQ(call.what, "sleep");
        EXPECT_EQ(call.mode, "block");
        EXPECT_EQ(call.who, "test_platform");
        EXPECT_FALSE(call.why.empty());
    }
}

TEST(KeepAwake, WithoutLogindTheRequestFailsWithItsReasonAndIsTriedAgain) {
    norvo_test::Login1StandIn busAlone(false);
    ASSERT_TRUE(busAlone.ok());
    struct Case {
        const char* name;
        std::string address;
        const char* reason;
    };
    const Case cases[] = {
        {"no system bus", "unix:path=" + busAlone.address().substr(10) + ".none",
         "no system bus ("},
        {"no logind on the bus", busAlone.address(), "logind gave no sleep inhibitor ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        norvo_test::EnvGuard env;
        env.set(kBusEnv, c.address.c_str());
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(setThreadExecutionState(kAwake), 0u);
            EXPECT_EQ(platform::keepAwakeError().rfind(c.reason, 0), 0u)
                << platform::keepAwakeError();
        }
        // Releasing what was never taken succeeds.
        EXPECT_EQ(setThreadExecutionState(kEsContinuous), kEsContinuous);
        EXPECT_EQ(platform::keepAwakeError(), "");
    }
    // Once logind answers, the next request takes the inhibitor.
    norvo_test::Login1StandIn logind;
    ASSERT_TRUE(logind.ok());
    norvo_test::EnvGuard env;
    env.set(kBusEnv, logind.address().c_str());
    EXPECT_EQ(setThreadExecutionState(kAwake), kEsContinuous);
    EXPECT_TRUE(logind.waitHeld(1, 2000));
    EXPECT_EQ(setThreadExecutionState(kEsContinuous), kAwake);
    EXPECT_TRUE(logind.waitHeld(0, 2000));
}

}  // namespace

// The running service keeps the machine awake: a sleep inhibitor from (a stand-in for) logind,
// taken at the timer's keep-awake step, kept through its renewals and closed at the stop;
// where no logind answers the service runs on and says so once in its log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "service/server/timerdaemon.h"
#include "tests/support/login1_standin.h"
#include "tests/support/service_sandbox.h"

using norvo_test::ServiceSandbox;

namespace {

// The 100-s step comes every 20 passes: with 10-ms passes, five times a second.
constexpr char kShortPasses[] = "=10";

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST(ServiceKeepAwake, HoldsTheSleepInhibitorWhileRunningAndClosesItAtTheStop) {
    norvo_test::Login1StandIn logind;
    ASSERT_TRUE(logind.ok());
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.extraEnv = {std::string(kTimerPassEnv) + kShortPasses,
                    "DBUS_SYSTEM_BUS_ADDRESS=" + logind.address()};
    ASSERT_TRUE(box.startRunning());
    ASSERT_TRUE(logind.waitHeld(1, 10000));
    // Several renewals later still the one inhibitor.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(logind.heldInhibitors(), 1);
    ASSERT_EQ(logind.calls().size(), 1u);
    const auto call = logind.calls()[0];
    EXPECT_EQ(call.what, "sleep");
    EXPECT_EQ(call.who, "NorvoSvr");
    EXPECT_EQ(call.mode, "block");
    ASSERT_TRUE(box.stopService());
    EXPECT_TRUE(logind.waitHeld(0, 5000));
    EXPECT_EQ(ServiceSandbox::readFile(box.configPath("nlog.txt")).find("keep-awake"),
              std::string::npos);
}

TEST(ServiceKeepAwake, WithoutLogindTheServiceRunsOnAndLogsItOnce) {
    ServiceSandbox box;  // its system bus does not exist
    ASSERT_TRUE(box.ok());
    box.extraEnv = {std::string(kTimerPassEnv) + kShortPasses};
    ASSERT_TRUE(box.startRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto c = box.connect(false);
    std::string welcome;
    ASSERT_TRUE(c.valid() && ServiceSandbox::readLine(c.get(), welcome));
    EXPECT_EQ(welcome.rfind("220 ", 0), 0u) << welcome;
    ASSERT_TRUE(box.stopService());
    const std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    EXPECT_EQ(
        count(log, "Timerdaemon: keep-awake not available, the machine may sleep: no system bus ("),
        1u)
        << log;
}

}  // namespace

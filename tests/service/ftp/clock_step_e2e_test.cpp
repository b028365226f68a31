// A step of the system clock, back an hour and then ahead two days, as an administrator or a
// time daemon makes it: open sessions (logged in or not) go on, a long map stays served and a
// refused address stays refused, since time-outs and ages are measured on the monotonic clock.
#include <gtest/gtest.h>

#include <string>

#include "tests/service/ftp/control_support.h"
#include "tests/support/service_sandbox.h"

using ftp_e2e::Control;
using norvo_test::ServiceSandbox;

namespace {

// Two control sessions stay open across both steps, one logged in and one that never logs in, so a
// time-out computed from the system clock would show up in either. The map is made before the
// first step and fetched over HTTP after each one.
TEST(ClockStep, AStepOfTheSystemClockEndsNoSessionAndNoLongMap) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    ftp_e2e::ServiceClock clock(box);
    if (!clock.available()) GTEST_SKIP() << "libfaketime is not installed";
    ASSERT_TRUE(box.writeFile(box.demoFolder() + "/long.txt", "published\n"));
    ASSERT_TRUE(box.startRunning());
    Control in = ftp_e2e::open(box, false);
    ASSERT_TRUE(in.valid());
    in.cmd(std::string("USER ") + norvo_test::kAdminUser);
    ASSERT_EQ(in.cmd(std::string("PASS ") + norvo_test::kAdminPassword).substr(0, 3), "230");
    const std::string map = in.cmd("LMPF /demo/long.txt");
    ASSERT_EQ(map.substr(0, 4), "200 ") << map;
    // The reply is "200 " followed by the map's path, so dropping four characters leaves what goes
    // after the port's slash.
    const std::string url =
        "http://127.0.0.1:" + std::to_string(box.ports().httpV4) + "/" + map.substr(4);
    Control waiting = ftp_e2e::open(box, false);
    ASSERT_TRUE(waiting.valid());

    // Both steps hit the same running service, so the second starts from a clock that is already
    // an hour back.
    for (long step : {-3600L, 2 * 86400L}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(clock.setAhead(step));
        EXPECT_EQ(in.cmd("NOOP"), "200 Command OK");
        // USER alone leaves the session not logged in, so the second round still tests a waiting
        // client.
        EXPECT_EQ(waiting.cmd("USER nobody").substr(0, 3), "331");
        const norvo_test::ProcessResult got =
            norvo_test::runProgram({"/usr/bin/curl", "-s", "--max-time", "10", url});
        // Comparing the body rather than curl's exit code means that an error page fails here as
        // well.
        EXPECT_EQ(got.out, "published\n");
    }
}

// Only a step back is tried here, made between the SNMF reply and the first fetch of the URL it
// names.
TEST(ClockStep, AStepOfTheSystemClockEndsNoThroughputArming) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    ftp_e2e::ServiceClock clock(box);
    if (!clock.available()) GTEST_SKIP() << "libfaketime is not installed";
    ASSERT_TRUE(box.writeFile(box.demoFolder() + "/small.dat", "data"));
    ASSERT_TRUE(box.startRunning());
    Control c = ftp_e2e::open(box, false);
    ASSERT_TRUE(c.valid());
    c.cmd(std::string("USER ") + norvo_test::kAdminUser);
    ASSERT_EQ(c.cmd(std::string("PASS ") + norvo_test::kAdminPassword).substr(0, 3), "230");
    ASSERT_EQ(c.cmd("MAPF /demo/small.dat").substr(0, 4), "200 ");
    const std::string armed = c.cmd("SNMF");
    ASSERT_EQ(armed.rfind("200 1/vn_", 0), 0u) << armed;
    ASSERT_TRUE(clock.setAhead(-3600));
    const std::string url =
        "http://127.0.0.1:" + std::to_string(box.ports().httpV4) + "/" + armed.substr(4);
    // Only the status code is printed and the body is thrown away; curl's exit code goes
    // unchecked, so a transfer cut off at three seconds still passes once the 200 has arrived.
    const norvo_test::ProcessResult got = norvo_test::runProgram(
        {"/usr/bin/curl", "-s", "--max-time", "3", "-o", "/dev/null", "-w", "%{http_code}", url},
        {}, 15000);
    EXPECT_EQ(got.out, "200") << "the arming should outlast the step";
}

TEST(ClockStep, AStepOfTheSystemClockLiftsNoRefusal) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    ftp_e2e::ServiceClock clock(box);
    if (!clock.available()) GTEST_SKIP() << "libfaketime is not installed";
    box.set("Norvo_Ipwall", "Max_trytimes", "6");
    box.set("Norvo_Ipwall", "Record_seconds", "300");  // the shortest record time allowed
    ASSERT_TRUE(box.startRunning());
    {
        Control c = ftp_e2e::open(box, false);
        ASSERT_TRUE(c.valid());
        c.cmd("USER admin");
        // Six failures meet the Max_trytimes of 6 set above, and the block then closes this
        // session, so what follows is judged on new connections.
        for (int i = 0; i < 6; ++i) c.cmd("PASS wrong");
    }
    // Two days is 172800 s, far beyond the 300 s record time, so a refusal aged by the system
    // clock would have lapsed by the second round.
    for (long step : {-3600L, 2 * 86400L}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(clock.setAhead(step));
        Control c(box.connect(false));
        ASSERT_TRUE(c.valid());
        EXPECT_TRUE(c.closedWithoutData()) << "the address should still be refused";
    }
}

}  // namespace

// The service control handler and the reboot starter, driven in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/restart.h"
#include "platform/servicemanager.h"
#include "service/runtime/myservice.h"

TEST(ServiceControl, EveryControlButStopIsNotImplemented) {
    struct Case {
        uint32_t control;
        uint32_t expected;
    };
    // Not running (nothing reported yet): stop does nothing and answers 0.
    const Case cases[] = {{platform::kServiceControlStop, 0},
                          {2 /* pause */, 120},
                          {3 /* continue */, 120},
                          {platform::kServiceControlInterrogate, 120},
                          {5 /* shutdown */, 120},
                          {0x40, 120}};
    for (const Case& c : cases)
        EXPECT_EQ(serviceCtrlHandler(c.control, 0, nullptr, nullptr), c.expected) << c.control;
}

TEST(RebootStarter, RefusesWithoutBlockAndWhenBusy) {
    EXPECT_EQ(startRebootThread(1, nullptr), 0);
    ZR_MyService busy;
    busy.busy = 1;
    EXPECT_EQ(startRebootThread(1, &busy), -1);
    EXPECT_EQ(busy.rebootActive.load(), 0);
    EXPECT_EQ(busy.rebootMode.load(), 0);
}

TEST(RebootStarter, WithoutPermissionARestartIsOnlyRecorded) {
    // Tests never allow a real restart; without the permission a request is only recorded.
    ::unsetenv(platform::kAllowMachineRestartEnv);
    EXPECT_FALSE(platform::machineRestartAllowed());
    EXPECT_TRUE(platform::machineRestartPossible());
    std::string detail;
    EXPECT_TRUE(platform::requestMachineRestart(platform::kMachineRestart, &detail));
    EXPECT_NE(detail.find("recorded only"), std::string::npos) << detail;
}

// The service control handler and the reboot starter, driven in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/restart.h"
#include "platform/servicemanager.h"
#include "service/server/myservice.h"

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

TEST(RebootStarter, WithoutPermissionARequestIsRefusedAndClaimsNothing) {
    // Tests never allow a real restart; without the permission a request cannot be carried out.
    ::unsetenv(platform::kAllowMachineRestartEnv);
    EXPECT_FALSE(platform::machineRestartAllowed());
    std::string reason;
    EXPECT_FALSE(platform::machineRestartPossible(&reason));
    EXPECT_EQ(reason, "machine restarts are not allowed (NORVO_ALLOW_MACHINE_RESTART is not 1)");
    for (int mode : {platform::kMachineRestart, platform::kMachinePowerOff}) {
        std::string detail;
        EXPECT_FALSE(platform::requestMachineRestart(mode, &detail));
        EXPECT_EQ(detail, reason);
    }
    ZR_MyService block;
    for (uint8_t flag : {0, 1}) {
        EXPECT_EQ(startRebootThread(flag, &block), kRebootNotPossible);
        EXPECT_EQ(block.busy.load(), 0);
        EXPECT_EQ(block.rebootActive.load(), 0);
    }
}

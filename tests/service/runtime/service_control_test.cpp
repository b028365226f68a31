// The service control handler and the reboot starter, driven in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/restart.h"
#include "platform/servicemanager.h"
#include "service/runtime/myservice.h"

namespace fs = std::filesystem;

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

class RebootStarter : public ::testing::Test {
protected:
    void SetUp() override {
        const char* p = std::getenv("PATH");
        path_ = p ? p : "";
        const char* a = std::getenv(platform::kAllowMachineRestartEnv);
        allow_ = a ? a : "";
        hadAllow_ = a != nullptr;
    }
    void TearDown() override {
        ::setenv("PATH", path_.c_str(), 1);
        if (hadAllow_)
            ::setenv(platform::kAllowMachineRestartEnv, allow_.c_str(), 1);
        else
            ::unsetenv(platform::kAllowMachineRestartEnv);
    }
    std::string path_, allow_;
    bool hadAllow_ = false;
};

TEST_F(RebootStarter, RefusesWithoutBlockWhenBusyAndWhenTheRestartCannotBeCarriedOut) {
    EXPECT_EQ(startRebootThread(1, nullptr), 0);

    ZR_MyService busy;
    busy.busy = 1;
    EXPECT_EQ(startRebootThread(1, &busy), -1);
    EXPECT_EQ(busy.rebootActive.load(), 0);

    // Real restarts allowed but no systemctl to carry them out: the request fails and the
    // block stays free, so the service keeps running and can still be stopped.
    ::setenv(platform::kAllowMachineRestartEnv, "1", 1);
    fs::path empty = fs::temp_directory_path() / "norvo-empty-path";
    fs::create_directories(empty);
    ::setenv("PATH", empty.c_str(), 1);
    ZR_MyService block;
    EXPECT_EQ(startRebootThread(2, &block), kRebootNotPossible);
    EXPECT_EQ(block.busy.load(), 0);
    EXPECT_EQ(block.rebootActive.load(), 0);
    EXPECT_EQ(block.rebootMode.load(), 0);
}

TEST_F(RebootStarter, WithoutPermissionARestartIsOnlyRecorded) {
    ::unsetenv(platform::kAllowMachineRestartEnv);
    EXPECT_FALSE(platform::machineRestartAllowed());
    EXPECT_TRUE(platform::machineRestartPossible());
    std::string detail;
    EXPECT_TRUE(platform::requestMachineRestart(platform::kMachineRestart, &detail));
    EXPECT_NE(detail.find("recorded only"), std::string::npos) << detail;
}

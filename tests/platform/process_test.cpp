// The program's own file and folder, environment and usage figures.
#include "platform/process.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "platform/clock.h"
#include "platform/file.h"

using namespace platform;

namespace {

// Three answers must agree: programFile names the running test, programFolder() ends in a slash so
// a file name can be joined to it directly, and programFolder(false) is the same path without that
// slash.
TEST(Process, ProgramFileAndFolder) {
    std::string file = programFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.front(), '/');
    EXPECT_EQ(file.substr(file.rfind('/') + 1), "test_platform");
    std::string folder = programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder + "test_platform", file);
    EXPECT_EQ(programFolder(false) + "/", folder);
    std::string build;
    // The build folder is compared in the form realPath gives it, since the configured spelling
    // may differ from the path the program reports for itself.
    ASSERT_EQ(realPath(NORVO_BUILD_DIR, build), 0);
    EXPECT_EQ(programFolder(false), build);
}

TEST(Process, Environment) {
    ::setenv("NORVO_PLATFORM_TEST_VAR", "v1", 1);
    std::string v;
    EXPECT_TRUE(getEnv("NORVO_PLATFORM_TEST_VAR", v));
    EXPECT_EQ(v, "v1");
    ::unsetenv("NORVO_PLATFORM_TEST_VAR");
    // v still holds "v1" from the earlier call, so only the result tells that the variable is
    // gone.
    EXPECT_FALSE(getEnv("NORVO_PLATFORM_TEST_VAR", v));
    EXPECT_EQ(envOr("NORVO_PLATFORM_TEST_VAR", "fallback"), "fallback");
    EXPECT_FALSE(getEnv(nullptr, v));
}

TEST(Process, UsageFigures) {
    EXPECT_GT(processId(), 0);
    ProcessMemory pm;
    ASSERT_TRUE(processMemory(pm));
    EXPECT_GT(pm.residentBytes, 0u);
    EXPECT_GE(pm.peakResidentBytes, pm.residentBytes);
    EXPECT_GE(pm.virtualBytes, pm.residentBytes);
    EXPECT_GE(pm.threads, 1u);

    SystemMemory sm;
    ASSERT_TRUE(systemMemory(sm));
    EXPECT_GT(sm.totalBytes, 0u);
    EXPECT_LE(sm.availableBytes, sm.totalBytes);
    EXPECT_LE(sm.loadPercent, 100u);

    ProcessTimes pt;
    ASSERT_TRUE(processTimes(pt));
    // One second of slack covers start time and clock being rounded to whole seconds separately.
    EXPECT_LE(pt.startTime, unixTime() + 1);
    EXPECT_GT(pt.startTime, unixTime() - 24 * 3600);
    EXPECT_GE(pt.userMicros + pt.kernelMicros, 0);

    int before = openHandleCount();
    // Standard input, output and error account for the three. The later checks compare against
    // this count, so handles the test runner holds do not matter.
    ASSERT_GE(before, 3);
    FileHandle h;
    ASSERT_EQ(openFile("/proc/self/status", kOpenRead, h), 0);
    EXPECT_EQ(openHandleCount(), before + 1);
    h.close();
    EXPECT_EQ(openHandleCount(), before);
}

TEST(Random, SystemSourceFillsAndDiffers) {
    unsigned char buf[4096] = {};
    ASSERT_TRUE(fillRandom(buf, sizeof buf));
    int counts[256] = {};
    for (unsigned char c : buf) ++counts[c];
    for (int c : counts) EXPECT_LT(c, 64);  // 16 expected per value; all-same or zero fails
    std::set<uint64_t> seen;
    // 100 values make 4950 pairs, so a chance repeat among 64-bit numbers is practically
    // impossible.
    for (int i = 0; i < 100; ++i) seen.insert(random64());
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_TRUE(fillRandom(buf, 0));
}

}  // namespace

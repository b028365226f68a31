// The timer's texts: the speed line, the keep-alive rule, and the server and slot lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/engine/localhelp.h"
#include "client/rules/speedline.h"
#include "ftpcheck/jointcheck.h"

namespace {

using namespace speedline;

// The speed line's rates read as the task rows' do: binary units, one decimal.
TEST(SpeedLine, RateForms) {
    struct Case {
        int64_t rate;
        const char* text;
    } cases[] = {
        {0, "Down:0 B/s"},
        {1023, "Down:1023 B/s"},
        {1024, "Down:1.0 KiB/s"},
        {1536, "Down:1.5 KiB/s"},
        {1048575, "Down:1024.0 KiB/s"},
        {1048576, "Down:1.0 MiB/s"},
        {29832806, "Down:28.5 MiB/s"},
        {1073741823, "Down:1024.0 MiB/s"},
        {1073741824, "Down:1.0 GiB/s"},
        {5ll * 1073741824 + 536870912, "Down:5.5 GiB/s"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatRate("Down:", c.rate), c.text) << c.rate;
    EXPECT_EQ(FormatRate("Up:", 2048), "Up:2.0 KiB/s");
    EXPECT_EQ(FormatRate("Up:", 123456789), "Up:117.7 MiB/s");
    // The same figure as a task row's progress shows.
    EXPECT_EQ(FormatRate("", 29832806), RateText(29832806));
}

TEST(SpeedLine, FirstTickArmsThenRedrawsOnlyWhenMovedOrForced) {
    SpeedLineState st;
    std::string text;
    EXPECT_FALSE(StepSpeedLine(st, 0, 0, false, false, text));
    EXPECT_EQ(text, "--");
    SpeedLineState single;
    EXPECT_FALSE(StepSpeedLine(single, 5, 5, false, true, text));
    EXPECT_EQ(text, "+-");
    // Nothing moved: no redraw until a forced one, which shows zero rates.
    EXPECT_FALSE(StepSpeedLine(st, 0, 0, false, false, text));
    EXPECT_EQ(text, "");
    ASSERT_TRUE(StepSpeedLine(st, 0, 0, true, false, text));
    EXPECT_EQ(text, "Down:0 B/s | Up:0 B/s (0 : 0)  ");
    // Bytes moved: the rates are the differences.
    ASSERT_TRUE(StepSpeedLine(st, 1048576, 1023, false, false, text));
    EXPECT_EQ(text, "Down:1.0 MiB/s | Up:1023 B/s (1048576 : 1023)  ");
    // The totals stand still but the last rates were not 0: one more redraw shows 0.
    ASSERT_TRUE(StepSpeedLine(st, 1048576, 1023, false, false, text));
    EXPECT_EQ(text, "Down:0 B/s | Up:0 B/s (1048576 : 1023)  ");
    EXPECT_FALSE(StepSpeedLine(st, 1048576, 1023, false, false, text));
    // Counters that went back start again from the new values.
    ASSERT_TRUE(StepSpeedLine(st, 10, 20, false, true, text));
    EXPECT_EQ(text, "Down:0 B/s | Up:0 B/s (10 : 20) +");
    ASSERT_TRUE(StepSpeedLine(st, 10 + 1024, 20, false, true, text));
    EXPECT_EQ(text, "Down:1.0 KiB/s | Up:0 B/s (1034 : 20) +");
}

// A cycle ends every 12th tick and every 6th cycle renews the keep-awake request; a timer
// started again counts both from zero.
TEST(SpeedLine, TimerCyclesAndKeepAwake) {
    TimerTicks t;
    std::vector<int> cycleEnds, keepAwake;
    for (int tick = 1; tick <= 2 * kTicksPerCycle * kCyclesPerAwake; ++tick) {
        const TimerTicks::Step step = t.tick();
        if (step.cycleEnds) cycleEnds.push_back(tick);
        if (step.keepAwake) keepAwake.push_back(tick);
        EXPECT_TRUE(step.cycleEnds || !step.keepAwake) << tick;
    }
    ASSERT_EQ(cycleEnds.size(), 2u * kCyclesPerAwake);
    for (size_t i = 0; i < cycleEnds.size(); ++i)
        EXPECT_EQ(cycleEnds[i], static_cast<int>(i + 1) * kTicksPerCycle);
    EXPECT_EQ(keepAwake, (std::vector<int>{72, 144}));

    // Five cycles and a part, then a restart: the next keep-awake is six whole cycles away.
    for (int i = 0; i < 5 * kTicksPerCycle + 7; ++i) t.tick();
    t.restart();
    int firstCycle = 0, firstAwake = 0;
    for (int tick = 1; firstAwake == 0 && tick <= 100; ++tick) {
        const TimerTicks::Step step = t.tick();
        if (step.cycleEnds && firstCycle == 0) firstCycle = tick;
        if (step.keepAwake) firstAwake = tick;
    }
    EXPECT_EQ(firstCycle, 12);
    EXPECT_EQ(firstAwake, 72);
}

TEST(SpeedLine, KeepAliveNeedsBothQuietTimes) {
    const int64_t now = 1700000000;
    struct Case {
        int64_t sinceReply;
        int64_t sinceCommand;
        bool due;
    } cases[] = {
        {224, 300, false}, {225, 300, true}, {300, 214, false},
        {300, 215, true},  {225, 215, true}, {0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeepAliveDue(now, now - c.sinceReply, now - c.sinceCommand), c.due)
            << c.sinceReply << " " << c.sinceCommand;
}

TEST(SpeedLine, SpeedTestReplyNeedsAPathInItsFirstLine) {
    const std::string long1000 = "200 /" + std::string(995, 'p');
    struct Case {
        std::string reply;
        bool path;
    } cases[] = {
        {"200 1/vn_1a_2b.mem\r\n", true},
        {"200 1/x", true},      // 7 characters
        {"200 1/\r\n", false},  // 6
        {long1000 + "\r\n", true},
        {long1000 + "q\r\n", false},  // 1001
        {"200 no path here\r\n", false},
        {"200/abcdef\r\n", false},  // the '/' lies inside the first four
        {"200 first line\r\n200 1/next\r\n", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(SpeedTestReply(c.reply.c_str()), c.path) << c.reply;
    EXPECT_FALSE(SpeedTestReply(nullptr));
}

TEST(SpeedLine, ServerAndSlotLines) {
    ServerFacts f;
    f.version = 430;
    f.ipv4 = false;
    f.administrator = true;
    f.commandProtect = true;
    f.httpsStream = true;
    f.downloaded = 123;
    f.uploaded = 4567890123ll;
    f.level = 5;
    f.singleThread = true;
    f.hashFunction = 2;
    f.tls = true;
    f.fileTls = true;
    f.jointTls = true;
    const std::vector<std::string> lines = ServerInfoLines(f);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Server version:4.30, Ip protocol:IPV6 User type:Admin Command protect:1");
    EXPECT_EQ(lines[1],
              "Http stream type:Https Download:123 bytes Upload:4567890123 bytes level:5");
    char crc[32];
    std::snprintf(crc, sizeof crc, "%llx", static_cast<unsigned long long>(StandardCrc()));
    EXPECT_EQ(lines[2], std::string("Single thread mode:Yes Hash function:2 Standard crc:") + crc);
    EXPECT_EQ(lines[3], "Core tls:1 , list ssl:0 file ssl:1 joint ssl:1 parallel disk io:0");
    EXPECT_EQ(lines[4], "Qos: Unknown total:0 done:0 release:0 Ecode:0");
    EXPECT_EQ(ServerInfoLines(ServerFacts{})[0],
              "Server version:0.00, Ip protocol:IPV4 User type:User Command protect:0");

    // The self-test buffer, built here byte by byte.
    unsigned char buffer[1024];
    for (unsigned char& b : buffer) b = 0x01;
    const unsigned char word[4] = {0x78, 0x56, 0x34, 0x12};
    for (int i = 0; i < 4; ++i) buffer[i] = buffer[252 + i] = word[i];
    EXPECT_EQ(StandardCrc(), jointBlockCrc1(buffer, sizeof buffer));
    buffer[253] = 0x01;
    EXPECT_NE(StandardCrc(), jointBlockCrc1(buffer, sizeof buffer));

    SlotFacts s;
    s.slot = 2;
    s.running = true;
    s.busy = true;
    s.connected = true;
    s.taskId = 2147483647;
    s.step = 100;
    s.broken = true;
    EXPECT_EQ(
        SlotStatusLine(s),
        "Thread [2] Active status=Busy connect=Yes login=No taskid=2147483647 step=100 error=1");
    EXPECT_EQ(SlotStatusLine(SlotFacts{1}),
              "Thread [1] Unactive status=Wait connect=No login=No taskid=0 step=0 error=0");
}

}  // namespace

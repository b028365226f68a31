// The log files and line logs: hand-over and flush rules driven by an injected clock, ring
// files at their cap, drops when both buffers stay full, and the line format on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "service/core/daemonlog.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int64_t> gNow{1'700'000'000};
int64_t fakeClock() {
    return gNow.load();
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        gNow = 1'700'000'000;
    }

    std::string file(const char* name) const { return dir_.file(name); }

    static void startLog(ZR_DaemonLog& log, const std::string& path, uint64_t sizeLimit = 0) {
        log.clock = fakeClock;
        log.sizeLimit = sizeLimit;
        ASSERT_TRUE(log.setPath(path.c_str()));
        ASSERT_TRUE(log.start()) << log.lastError;
    }

    // Waits until the writer has handled `count` messages in all.
    static void waitHandled(const ZR_DaemonLog& log, uint64_t count) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (log.messagesHandled.load() < count && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(log.messagesHandled.load(), count);
    }

    // Sends a tick and waits until the writer has handled it.
    static void tickAndWait(ZR_DaemonLog& log) {
        uint64_t before = log.messagesHandled.load();
        ASSERT_TRUE(log.tick());
        waitHandled(log, before + 1);
    }

    static int64_t sizeOf(const std::string& path) {
        std::error_code ec;
        auto n = fs::file_size(path, ec);
        return ec ? -1 : static_cast<int64_t>(n);
    }

    static std::string readAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    norvo_test::TempFolder dir_{"norvo-logs"};
};

TEST_F(LogTest, HalfMegabyteIsWrittenAtOnce) {
    ZR_DaemonLog log;
    std::string path = file("nlog.txt");
    startLog(log, path);
    std::string chunk(1000, 'x');
    for (int i = 0; i < 524; ++i) ASSERT_TRUE(log.append(chunk.data(), chunk.size()));
    ASSERT_TRUE(log.append(chunk.data(), 287));  // 524287 bytes held
    tickAndWait(log);                            // no time has passed: nothing written
    EXPECT_EQ(sizeOf(path), 0);

    uint64_t before = log.messagesHandled.load();
    ASSERT_TRUE(log.append("y", 1));  // 524288: the writer takes the buffer
    waitHandled(log, before + 1);
    EXPECT_EQ(sizeOf(path), 524288);
    log.stop();
    EXPECT_EQ(sizeOf(path), 524288);
}

TEST_F(LogTest, TickWritesAgedBuffersOfMoreThan16KiB) {
    ZR_DaemonLog log;
    std::string path = file("nlog.txt");
    startLog(log, path);
    std::string big(20000, 'a');
    ASSERT_TRUE(log.append(big.data(), big.size()));

    gNow += 599;
    tickAndWait(log);
    EXPECT_EQ(sizeOf(path), 0);
    gNow += 1;  // 600 s since the start
    tickAndWait(log);
    EXPECT_EQ(sizeOf(path), 20000);

    // A small remainder stays in memory on an aged tick, until a flush is asked for.
    std::string small(16383, 'b');
    ASSERT_TRUE(log.append(small.data(), small.size()));
    gNow += 700;
    tickAndWait(log);
    EXPECT_EQ(sizeOf(path), 20000);

    uint64_t before = log.messagesHandled.load();
    ASSERT_TRUE(log.requestFlush());
    waitHandled(log, before + 1);
    EXPECT_EQ(sizeOf(path), 20000 + 16383);
    EXPECT_EQ(log.flushRequest.load(), 0);

    // A clock that went back restarts the interval instead of writing at once.
    ASSERT_TRUE(log.append(big.data(), big.size()));
    gNow -= 5000;
    tickAndWait(log);
    gNow += 599;
    tickAndWait(log);
    EXPECT_EQ(sizeOf(path), 20000 + 16383);
    gNow += 1;
    tickAndWait(log);
    EXPECT_EQ(sizeOf(path), 2 * 20000 + 16383);
    log.stop();
}

TEST_F(LogTest, StopWritesWhatIsHeld) {
    ZR_DaemonLog log;
    std::string path = file("nlog.txt");
    startLog(log, path);
    ASSERT_TRUE(log.append("first\r\n", 7));
    log.stop();
    EXPECT_EQ(readAll(path), "first\r\n");
    EXPECT_FALSE(log.append("late\r\n", 6));

    // A second start appends to the same file.
    ASSERT_TRUE(log.start());
    ASSERT_TRUE(log.append("second\r\n", 8));
    log.stop();
    EXPECT_EQ(readAll(path), "first\r\nsecond\r\n");
}

TEST_F(LogTest, StartAndAppendRefusals) {
    ZR_DaemonLog log;
    EXPECT_FALSE(log.start());
    EXPECT_EQ(log.lastError, -2);
    EXPECT_FALSE(log.append("x", 1));  // not started

    startLog(log, file("nlog.txt"));
    EXPECT_FALSE(log.start());
    EXPECT_EQ(log.lastError, -1);
    EXPECT_FALSE(log.setPath(file("other.txt").c_str()));  // only while stopped

    std::string huge(kLogBufferSize, 'h');
    EXPECT_FALSE(log.append(huge.data(), huge.size()));
    EXPECT_TRUE(log.append(huge.data(), huge.size() - 1));
    EXPECT_FALSE(log.append(nullptr, 5));
    EXPECT_FALSE(log.append("x", 0));
    log.stop();

    ZR_DaemonLog bad;
    ASSERT_TRUE(bad.setPath(file("missing/nlog.txt").c_str()));
    EXPECT_FALSE(bad.start());
    EXPECT_EQ(bad.lastError, -5);
}

TEST_F(LogTest, RingFileNearItsCapStartsEmpty) {
    struct Case {
        int64_t existing;
        int64_t expectedStart;
    } cases[] = {
        {5 * 1024 * 1024, 0},                // 8 MiB − 3 MiB or more: emptied
        {4 * 1024 * 1024, 4 * 1024 * 1024},  // below: appended to
    };
    for (const Case& c : cases) {
        std::string path = file("ring.txt");
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            std::string fill(c.existing, 'o');
            out << fill;
        }
        ZR_DaemonLog log;
        startLog(log, path, kLogRingMinSize);
        EXPECT_EQ(sizeOf(path), c.expectedStart);
        ASSERT_TRUE(log.append("new\r\n", 5));
        log.stop();
        EXPECT_EQ(sizeOf(path), c.expectedStart + 5);
        std::string all = readAll(path);
        EXPECT_EQ(all.substr(all.size() - 5), "new\r\n");
    }
}

TEST_F(LogTest, RingFileRewindsAtItsCap) {
    std::string path = file("ring.txt");
    ZR_DaemonLog log;
    startLog(log, path, kLogRingMinSize);
    // Each block is a hand-over's worth, so each is written when it arrives.
    std::string block(kLogHandOverSize, 'r');
    int blocks = static_cast<int>(kLogRingMinSize / kLogHandOverSize);  // 16 reach the cap
    for (int i = 0; i < blocks; ++i) {
        uint64_t before = log.messagesHandled.load();
        ASSERT_TRUE(log.append(block.data(), block.size()));
        waitHandled(log, before + 1);
    }
    EXPECT_EQ(log.wrapCount.load(), 1u);
    std::string fresh(kLogHandOverSize, 'N');
    uint64_t before = log.messagesHandled.load();
    ASSERT_TRUE(log.append(fresh.data(), fresh.size()));
    waitHandled(log, before + 1);
    log.stop();
    EXPECT_EQ(sizeOf(path), static_cast<int64_t>(kLogRingMinSize));
    std::string all = readAll(path);
    EXPECT_EQ(all.substr(0, fresh.size()), fresh);  // overwritten from the start
    EXPECT_EQ(all[fresh.size()], 'r');              // older text behind it
}

TEST_F(LogTest, BelowTheRingSizeTheFileGrows) {
    std::string path = file("grow.txt");
    ZR_DaemonLog log;
    startLog(log, path, 4 * 1024 * 1024);  // below 8 MiB: no limit
    std::string block(kLogHandOverSize, 'g');
    for (int i = 0; i < 18; ++i) {
        uint64_t before = log.messagesHandled.load();
        ASSERT_TRUE(log.append(block.data(), block.size()));
        waitHandled(log, before + 1);
    }
    log.stop();
    EXPECT_EQ(sizeOf(path), 18 * static_cast<int64_t>(kLogHandOverSize));
    EXPECT_EQ(log.wrapCount.load(), 0u);
}

// The writer is held up by a pipe that nobody reads, so both buffers fill and the producer
// drops its text instead of waiting.
TEST_F(LogTest, DropsWhenBothBuffersStayFull) {
    std::string path = file("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ZR_DaemonLog log;
    startLog(log, path);

    std::string block(100000, 'p');
    uint64_t accepted = 0;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(log.append(block.data(), block.size()));
        accepted += block.size();
    }
    // The writer takes the first buffer and hangs on the pipe.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.activeHeld() != 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(log.activeHeld(), 0u);
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(log.append(block.data(), block.size())) << i;
        accepted += block.size();
    }
    EXPECT_FALSE(log.append(block.data(), block.size()));  // both buffers full
    EXPECT_EQ(log.dropCount.load(), 1u);
    EXPECT_EQ(log.retryCount.load(), static_cast<uint64_t>(kLogAppendTries));
    EXPECT_TRUE(log.append("small\r\n", 7));  // what still fits goes in
    accepted += 7;

    // Drain the pipe; the stop then writes everything that was accepted.
    std::atomic<uint64_t> drained{0};
    std::thread reader([&] {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> buf(65536);
        while (in.read(buf.data(), buf.size()) || in.gcount() > 0) drained += in.gcount();
    });
    log.stop();
    reader.join();
    EXPECT_EQ(drained.load(), accepted);
}

TEST_F(LogTest, LinesCarryTheTimePrefixAndCrLf) {
    ZR_DaemonLog log;
    std::string path = file("nlog.txt");
    startLog(log, path);
    ZR_MinMemLog line;
    line.clock = fakeClock;
    line.owner = &log;
    ASSERT_TRUE(line.start());

    // Enough lines for many hand-overs, yet less than one buffer, so that nothing is dropped
    // however late the writer runs.
    const int kLines = 30000;
    char text[64];
    for (int i = 0; i < kLines; ++i) {
        int n = std::snprintf(text, sizeof text, "<Ftp main> line %d", i);
        ASSERT_TRUE(line.write(text, n, true));
        if (i % 5000 == 0) ++gNow;
    }
    gNow = INT64_MAX;  // cannot be converted to a local time
    ASSERT_TRUE(line.write("unconvertible", 0, true));
    line.flushToOwner();
    log.stop();

    std::string all = readAll(path);
    std::regex shape(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  <Ftp main> line (\d+)$)");
    std::size_t pos = 0;
    int expected = 0;
    while (pos < all.size()) {
        std::size_t end = all.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "line without CR LF at " << pos;
        std::string one = all.substr(pos, end - pos);
        pos = end + 2;
        if (expected == kLines) {
            EXPECT_EQ(one, "? unconvertible");
            ++expected;
            continue;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_match(one, m, shape)) << one;
        ASSERT_EQ(std::stoi(m[1]), expected);
        ++expected;
    }
    EXPECT_EQ(expected, kLines + 1);
}

TEST_F(LogTest, LineLogLimitsAndAgedHandOver) {
    ZR_DaemonLog log;
    startLog(log, file("nlog.txt"));
    ZR_MinMemLog line;
    line.clock = fakeClock;
    EXPECT_FALSE(line.start());  // no owner
    line.owner = &log;
    ASSERT_TRUE(line.start());
    ASSERT_TRUE(line.start());  // already started

    std::string tooLong(kLineLogBufferSize / 5, 'l');  // 19660 bytes
    EXPECT_FALSE(line.write(tooLong.data(), static_cast<int>(tooLong.size()), false));
    EXPECT_TRUE(line.write(tooLong.data(), static_cast<int>(tooLong.size()) - 1, false));
    EXPECT_TRUE(line.write("", 0, true));  // nothing to do
    EXPECT_FALSE(line.write(nullptr, 3, true));

    // Held text goes to the owner once it is 580 s old and more than 4095 bytes.
    int64_t before = log.total.load();
    EXPECT_EQ(before, 0);
    gNow += kLineLogFlushAge - 1;
    ASSERT_TRUE(line.write("a", 1, true));
    EXPECT_EQ(log.total.load(), 0);
    gNow += 1;
    ASSERT_TRUE(line.write("b", 1, true));
    EXPECT_GT(log.total.load(), 19659);
    EXPECT_LT(line.used, 100);

    // Less than 4096 bytes free after a line: handed over at once.
    std::string chunk(19000, 'c');
    int64_t total = log.total.load() + line.used;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(line.write(chunk.data(), static_cast<int>(chunk.size()), true));
    EXPECT_EQ(log.total.load(), total + 5 * (19000 + 2 + 21) - line.used);
    log.stop();
}

}  // namespace

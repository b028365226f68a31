// The one-second timer and the server-information command without a window: the timer's
// counters, the speed line, the keep-alive rule, and the server and work-slot lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace speedline {

inline constexpr char kKeepAliveLine[] = "Keep alive: send noop command";

// Ticks of one cycle of the timer, cycles between keep-awake requests, and the log size
// at which a cycle clears the log.
constexpr int kTicksPerCycle = 12;
constexpr int kCyclesPerAwake = 6;
constexpr int kLogClearLines = 1500;

// The one-second timer's counters: each tick steps them, a cycle ends every kTicksPerCycle
// ticks, and every kCyclesPerAwake cycles the cycle also renews the keep-awake request.
class TimerTicks {
public:
    struct Step {
        bool cycleEnds = false;
        bool keepAwake = false;
    };
    Step tick();
    // The timer starts again: a whole cycle before the first cycle's end.
    void restart() { ticks_ = cycles_ = 0; }

private:
    int32_t ticks_ = 0;
    int32_t cycles_ = 0;
};

// Seconds of quiet on work slot 0 before the keep-alive NOOP: since its last reply and since
// its last command.
constexpr int64_t kKeepAliveReplyQuiet = 225;
constexpr int64_t kKeepAliveCommandQuiet = 215;

// True when the keep-alive is due at now (Unix seconds).
bool KeepAliveDue(int64_t now, int64_t lastReply, int64_t lastCommand);

// "Down:" or "Up:" and the rate in the units of the task rows (RateText).
std::string FormatRate(const char* prefix, int64_t rate);

// What the speed line last showed. The totals start at -1: nothing shown since start.
struct SpeedLineState {
    int64_t lastDown = -1;
    int64_t lastUp = -1;
    int64_t rateDown = 0;
    int64_t rateUp = 0;
};

// One step of the speed line with the totals now read. Returns true with the new line in
// text when it was redrawn. On the first step after start it arms the line: false, with the
// armed text ("--", or "+-" in single-thread mode) in text. Otherwise false, text empty, when
// nothing moved and force is off.
bool StepSpeedLine(SpeedLineState& state, int64_t down, int64_t up, bool force, bool singleThread,
                   std::string& text);

// True when a reply to the throughput-test command hands out a test path: its first line is
// 7 to 1000 characters long and has a '/' after its first four.
bool SpeedTestReply(const char* reply);

// The facts the server-information lines report.
struct ServerFacts {
    int32_t version = 0;  // times 100
    bool ipv4 = true;
    bool administrator = false;
    bool commandProtect = false;
    bool httpsStream = false;
    int64_t downloaded = 0;
    int64_t uploaded = 0;
    int32_t level = 0;
    bool singleThread = false;
    uint32_t hashFunction = 0;
    bool tls = false;
    bool listTls = false;
    bool fileTls = false;
    bool jointTls = false;
    bool diskIo = false;
    bool qosActive = false;
    int32_t qosTotal = 0;
    int32_t qosDone = 0;
    int32_t qosReleased = 0;
    int32_t qosError = 0;
};

// The five server lines, in order (the QoS line only when it could be formed).
std::vector<std::string> ServerInfoLines(const ServerFacts& facts);

// One work-slot line.
struct SlotFacts {
    int slot = 0;
    bool running = false;
    bool busy = false;
    bool connected = false;
    bool loggedIn = false;
    int32_t taskId = 0;
    int32_t step = 0;
    bool broken = false;
};
std::string SlotStatusLine(const SlotFacts& facts);

// The joint check of mode 1 over the fixed 1024-byte self-test buffer: bytes 0-3 and 252-255
// hold 0x12345678 little-endian, every other byte 0x01.
uint64_t StandardCrc();

}  // namespace speedline

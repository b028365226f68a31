/*
 * Builds the text lines for transfer speed, server facts and slot states, and decides when timed
 * work is due. TimerTicks and SpeedLineState carry counts from one call to the next; the other
 * functions depend on their arguments alone. StepSpeedLine receives running byte totals and takes
 * the growth since its previous call as the rate, so the rate's time unit is the caller's calling
 * interval. Lines are formatted into fixed local buffers and copied out as strings.
 */
#include "client/rules/speedline.h"

#include <array>
#include <string_view>

#include "client/engine/localhelp.h"
#include "platform/format.h"
#include "ftpcheck/jointcheck.h"

namespace speedline {

namespace {

constexpr size_t kLineSize = 200;
constexpr size_t kQosLineSize = 100;
constexpr size_t kSlotLineSize = 500;

const char* yesNo(bool b) {
    return b ? "Yes" : "No";
}

// n is taken as the length of the text in buffer, so it must not exceed what was stored there; a
// negative n, a failed format, gives an empty string.
std::string formatted(char* buffer, int n) {
    return n >= 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

// keepAwake is set only on a tick that also ends a cycle. With 4 ticks per cycle and 3 cycles per
// awake, ticks 4, 8 and 12 would end cycles and the 12th would also set keepAwake.
TimerTicks::Step TimerTicks::tick() {
    Step step;
    if (++ticks_ < kTicksPerCycle) return step;
    ticks_ = 0;
    step.cycleEnds = true;
    if (++cycles_ >= kCyclesPerAwake) {
        cycles_ = 0;
        step.keepAwake = true;
    }
    return step;
}

// Both silences must have lasted long enough, and reaching a limit exactly counts. All three times
// must share one unit and clock.
bool KeepAliveDue(int64_t now, int64_t lastReply, int64_t lastCommand) {
    return now - lastReply >= kKeepAliveReplyQuiet && now - lastCommand >= kKeepAliveCommandQuiet;
}

std::string FormatRate(const char* prefix, int64_t rate) {
    return prefix + RateText(rate);
}

// False does not mean there is no text: the first sample returns false with a placeholder. With
// last totals 1000 and 200, new totals 5000 and 200 give rates of 4000 and 0.
bool StepSpeedLine(SpeedLineState& st, int64_t down, int64_t up, bool force, bool singleThread,
                   std::string& text) {
    text.clear();
    // The old rates are tested too, so that when a transfer stops one more line is made showing
    // zero; after that the calls stay quiet unless forced.
    if (down == st.lastDown && up == st.lastUp && st.rateDown == 0 && st.rateUp == 0 && !force)
        return false;
    // A negative total marks that no sample was taken yet. The next call measures from 0, not from
    // the totals passed here.
    if (st.lastDown < 0 || st.lastUp < 0) {
        st.lastDown = st.lastUp = 0;
        text = singleThread ? "+-" : "--";
        return false;
    }
    // Counters that went back were reset by a new connection: start again from them.
    if (down < st.lastDown || up < st.lastUp) {
        // Both totals are realigned even if just one went back, so this step shows 0 for both: a
        // fall from 900 to 50 is not a rate of -850.
        st.lastDown = down;
        st.lastUp = up;
    }
    st.rateDown = down - st.lastDown > 0 ? down - st.lastDown : 0;
    st.rateUp = up - st.lastUp > 0 ? up - st.lastUp : 0;
    const std::string d = FormatRate("Down:", st.rateDown);
    const std::string u = FormatRate("Up:", st.rateUp);
    st.lastDown = down;
    st.lastUp = up;
    char line[kLineSize + 96];
    text = formatted(
        line, platform::boundedFormat(line, sizeof line, "%s | %s (%" PRId64 " : %" PRId64 ") %c",
                                      d.c_str(), u.c_str(), down, up, singleThread ? '+' : ' '));
    return true;
}

// Looks only at the first line, or at the whole reply when it has no CR LF. "200 5/9" passes with
// 7 characters and a '/' at offset 5; "200 OK" is too short.
bool SpeedTestReply(const char* reply) {
    if (reply == nullptr) return false;
    const std::string_view all(reply);
    const std::string_view first = all.substr(0, all.find("\r\n"));
    return first.size() >= 7 && first.size() <= 1000 &&
           first.find('/', 4) != std::string_view::npos;
}

std::vector<std::string> ServerInfoLines(const ServerFacts& f) {
    std::vector<std::string> lines;
    char b[kLineSize];
    // Copies b into lines before the next format overwrites it. A failed format drops its line, so
    // a line's position is not fixed.
    const auto add = [&](int n) {
        if (n >= 0) lines.emplace_back(b, static_cast<size_t>(n));
    };
    // 405 is shown as 4.05; a negative version becomes 0.00.
    const unsigned version = f.version > 0 ? static_cast<unsigned>(f.version) : 0u;
    add(platform::boundedFormat(
        b, sizeof b, "Server version:%u.%02u, Ip protocol:%s User type:%s Command protect:%d",
        version / 100, version % 100, f.ipv4 ? "IPV4" : "IPV6", f.administrator ? "Admin" : "User",
        f.commandProtect ? 1 : 0));
    add(platform::boundedFormat(
        b, sizeof b,
        "Http stream type:%s Download:%" PRId64 " bytes Upload:%" PRId64 " bytes level:%d",
        f.httpsStream ? "Https" : "Http", f.downloaded, f.uploaded, f.level));
    add(platform::boundedFormat(b, sizeof b,
                                "Single thread mode:%s Hash function:%u Standard crc:%" PRIx64,
                                yesNo(f.singleThread), f.hashFunction, StandardCrc()));
    add(platform::boundedFormat(
        b, sizeof b, "Core tls:%d , list ssl:%d file ssl:%d joint ssl:%d parallel disk io:%d",
        f.tls ? 1 : 0, f.listTls ? 1 : 0, f.fileTls ? 1 : 0, f.jointTls ? 1 : 0, f.diskIo ? 1 : 0));
    add(platform::boundedFormat(b, kQosLineSize, "Qos: %s total:%d done:%d release:%d Ecode:%d",
                                f.qosActive ? "Active" : "Unknown", f.qosTotal, f.qosDone,
                                f.qosReleased, f.qosError));
    return lines;
}

std::string SlotStatusLine(const SlotFacts& f) {
    char b[kSlotLineSize];
    return formatted(
        b,
        platform::boundedFormat(
            b, sizeof b, "Thread [%d] %s status=%s connect=%s login=%s taskid=%ld step=%d error=%d",
            f.slot, f.running ? "Active" : "Unactive", f.busy ? "Busy" : "Wait", yesNo(f.connected),
            yesNo(f.loggedIn), static_cast<long>(f.taskId), f.step, f.broken ? 1 : 0));
}

// The input is fixed, so the result depends only on jointBlockCrc1. kWord is spelled out in bytes
// to keep the buffer the same on any byte order; it lands at offsets 0 to 3 and 252 to 255.
uint64_t StandardCrc() {
    std::array<uint8_t, 1024> buffer;
    buffer.fill(0x01);
    constexpr uint8_t kWord[4] = {0x78, 0x56, 0x34, 0x12};
    for (size_t i = 0; i < 4; ++i) buffer[i] = buffer[252 + i] = kWord[i];
    return jointBlockCrc1(buffer.data(), buffer.size());
}

}  // namespace speedline

// The one-second timer of the main window (speed line, keep-awake, log size, keep-alive), the
// server-information lines and the HTTP speed test.
#include <wx/listbox.h>
#include <wx/timer.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "client/engine/qornclient.h"
#include "client/mainwindow/connecttexts.h"
#include "client/mainwindow/mainframe.h"
#include "client/rules/consolereply.h"
#include "client/rules/speedline.h"
#include "platform/misc.h"
#include "platform/socket.h"
#include "client/mainwindow/windowresults.h"

namespace {

constexpr int kSpeedTestTimeout = 45;
// With fewer log lines than this, MainFrame_ShowServerInfo leaves the scroll position alone.
constexpr int kServerInfoScrollLines = 3;
constexpr int kInfoSlots = 3;  // the lines cover work slots 1 and 2

inline constexpr char kVerbSpeedTest[] = "SNMF";
inline constexpr char kSpeedTestMapFailed[] = "Memory file map failed, speed test stop.";
inline constexpr char kSpeedTestStarted[] =
    "Success to start http speed test thread, please wait 45-60 seconds";
inline constexpr char kSpeedTestNotStarted[] = "Failed to start http speed test thread";
// Ends in a blank because platform::keepAwakeError() is appended to it.
inline constexpr char kKeepAwakeRefused[] = "Keep-awake not available, the machine may sleep: ";

// Where no logind answers (containers, chroots) the machine may sleep under a transfer; the
// log says so once in the program's life, not at every renewal.
bool keepAwakeRefusalLogged = false;

}  // namespace

// Does nothing without a timer or with one already stopped, so it may be called repeatedly. The
// timer object stays and could be started again.
void norvoc::OwnedWindows::stopTimer() {
    if (timer != nullptr && timer->IsRunning()) timer->Stop();
}

// Stops the timer before deleting it, so that it is not destroyed while running. The null left
// behind makes a second call, or a later stopTimer, harmless.
void norvoc::OwnedWindows::dropTimer() {
    stopTimer();
    delete timer;
    timer = nullptr;
}

// The connection check comes first because it may disconnect the window; the rest of the tick is
// then skipped.
void WQorncMyFramemain::MainFrame_OnTimer(wxTimerEvent&) {
    if (!connection_.connected() || MainFrame_CheckControlConnection()) return;
    MainFrame_UpdateProgress();
    // Remembered so that the end of a cycle forces a redraw only if this tick has not already made
    // one.
    const bool redrawn = MainFrame_UpdateSpeedLine(false);
    const speedline::TimerTicks::Step step = timerTicks_.tick();
    // Everything below runs only on a tick that ends a cycle.
    if (!step.cycleEnds) return;
    if (!redrawn) MainFrame_UpdateSpeedLine(true);
    // A return of 0 means the request was refused. The flag is tested last, so a refusal already
    // logged silences the message but not the next renewal.
    if (step.keepAwake &&
        platform::setThreadExecutionState(platform::kEsContinuous | platform::kEsSystemRequired) ==
            0 &&
        !keepAwakeRefusalLogged) {
        keepAwakeRefusalLogged = true;
        appendLog(kKeepAwakeRefused + platform::keepAwakeError());
    }
    // Clearing comes before the keep-alive, so the keep-alive's own line lands in the fresh log
    // instead of being wiped with the old one.
    if (m_listLog->GetCount() >= static_cast<unsigned>(speedline::kLogClearLines)) clearLog();
    // A keep-alive goes out only while slot 0 runs and has no common task, since the command needs
    // that slot itself.
    const ZR_QornClient_Slot* s = engine_ != nullptr ? engine_->slot(0) : nullptr;
    if (s == nullptr || !s->running || s->commonOp != kOpIdle) return;
    if (!speedline::KeepAliveDue(static_cast<int64_t>(std::time(nullptr)), s->lastReplyTime,
                                 s->lastCommandTime))
        return;
    appendLog(speedline::kKeepAliveLine);
    // Stands last because a failed command can disconnect the window, and nothing after it then
    // relies on the slot.
    MainFrame_SendCommand(console::kVerbNoop, nullptr, 0);
}

// Returns true when the connection is gone, which tells the timer to end its tick. False also
// covers the cases where nothing could be checked: no slot, a busy slot, no socket or nothing to
// read.
bool WQorncMyFramemain::MainFrame_CheckControlConnection() {
    const ZR_QornClient_Slot* s = engine_ != nullptr ? engine_->slot(0) : nullptr;
    // Only the window hands slot 0 its tasks: while none runs, nothing reads the control
    // connection, and a look at it here takes nothing away from a reader.
    if (s == nullptr || !s->running || s->commonOp != kOpIdle) return false;
    const platform::Socket socket = s->controlSocket;
    // A wait of 0 only polls, so the window's thread is not held up on a quiet connection.
    if (socket == platform::kInvalidSocket ||
        platform::waitReadable(socket, 0) != platform::kWaitReady)
        return false;
    char first;
    // A socket that reports readable yet yields 0 bytes was closed by the other side; a negative
    // result is an error. Both are treated as a closed service.
    if (platform::recvSome(socket, &first, 1, true) <= 0) {
        char text[160];
        std::snprintf(text, sizeof text, norvoc::kLineConnectionLost, norvoc::kReasonServiceClosed);
        appendLog(text);
        MainFrame_KeepLogReadable();
        MainFrame_Disconnect(norvoc::kReasonServiceClosed);
        return true;
    }
    // Bytes that nobody asked for: the service's farewell before it closes, or TLS records
    // of its own. A command reads them and fails when the connection is gone.
    MainFrame_SendCommand(console::kVerbNoop, nullptr, 0);
    // Asks for the state afresh, as the command just sent may itself have disconnected.
    return !connection_.connected();
}

// Returns whether the line was redrawn, which the timer uses to decide on a forced redraw. Without
// a connection it still resets the status line but returns false.
bool WQorncMyFramemain::MainFrame_UpdateSpeedLine(bool force) {
    if (closing_ || engine_ == nullptr) return false;
    const bool single = engine_->singleThread != 0;
    if (!connection_.connected()) {
        setStatusLine(single ? "+" : "");
        return false;
    }
    const ZR_QornClient_Session* session = engine_->session();
    if (session == nullptr) return false;
    std::string text;
    const bool redrawn = speedline::StepSpeedLine(speedLine_, session->downloadedBytes,
                                                  session->uploadedBytes, force, single, text);
    // An empty text means there is nothing new to show, so the present status line stays.
    if (!text.empty()) setStatusLine(text);
    return redrawn;
}

// Copies the engine's and the session's values into a plain record, from which the rules build the
// lines; the slots' lines follow.
void WQorncMyFramemain::MainFrame_ShowServerInfo() {
    if (!connection_.connected() || engine_ == nullptr || engine_->session() == nullptr) return;
    const ZR_QornClient_Session* session = engine_->session();
    speedline::ServerFacts f;
    f.version = session->serverVersion;
    f.ipv4 = session->ipv4 != 0;
    f.administrator = session->administrator != 0;
    f.commandProtect = engine_->commandProtectOption != 0;
    f.httpsStream = session->streamTls != 0;
    f.downloaded = session->downloadedBytes;
    f.uploaded = session->uploadedBytes;
    f.level = session->accessLevel;
    f.singleThread = engine_->singleThread != 0;
    f.hashFunction = static_cast<uint32_t>(session->hashFunction);
    f.tls = engine_->tlsOption != 0;
    f.listTls = engine_->listTls != 0;
    f.fileTls = engine_->fileTls != 0;
    f.jointTls = engine_->jointTls != 0;
    f.diskIo = engine_->diskIoOption != 0;
    f.qosActive = engine_->qos.running != 0;
    f.qosTotal = static_cast<int32_t>(engine_->qos.total);
    f.qosDone = static_cast<int32_t>(engine_->qos.done);
    f.qosReleased = static_cast<int32_t>(engine_->qos.released);
    f.qosError = static_cast<int32_t>(engine_->qos.lastError);
    for (const std::string& l : speedline::ServerInfoLines(f)) appendLog(l);
    MainFrame_ShowSlotStatus();
    const unsigned n = m_listLog->GetCount();
    // Shows the newest line: with 3 lines the index is 2. The threshold also keeps n - 1 from
    // wrapping round at an empty log.
    if (n >= kServerInfoScrollLines) m_listLog->SetFirstItem(static_cast<int>(n - 1));
}

// Uses engine_ without a check, so a caller must have made sure of it, as MainFrame_ShowServerInfo
// does.
void WQorncMyFramemain::MainFrame_ShowSlotStatus() {
    // Slot 0 is left out. With a slotCount of 2 only slot 1 is shown; with 5, slots 1 and 2.
    for (int i = 1; i < kInfoSlots && i < engine_->slotCount; ++i) {
        const ZR_QornClient_Slot* s = engine_->slot(i);
        if (s == nullptr) continue;
        speedline::SlotFacts f;
        f.slot = i;
        f.running = s->running != 0;
        f.busy = s->state == kSlotBatch;
        // Says that the slot holds a socket, not that the other side still answers.
        f.connected = s->controlSocket != platform::kInvalidSocket;
        f.loggedIn = s->loggedIn != 0;
        f.taskId = s->currentTaskId;
        f.step = s->loginStep;
        f.broken = s->broken != 0;
        appendLog(speedline::SlotStatusLine(f));
    }
}

// Runs the command on slot 0 and, if its reply qualifies, hands the reply text to the engine to
// start the test. Failures after the round trip appear at most in the log, not in the result.
window_result::SpeedTestResult WQorncMyFramemain::MainFrame_StartSpeedTest() {
    using window_result::kSpeedTestAsked;
    if (!connection_.connected()) return window_result::kSpeedTestNotConnected;
    appendLog(kVerbSpeedTest);
    const window_result::ConsoleResult r =
        MainFrame_RunConsoleCommand(kVerbSpeedTest, nullptr, kSpeedTestTimeout);
    // The cast keeps the number; the static_asserts in windowresults.h hold the shared codes
    // equal, so -120 means a refused start in both enums.
    if (r < 0) return static_cast<window_result::SpeedTestResult>(r);
    if (r == window_result::kConsoleFailed) return kSpeedTestAsked;
    const ZR_QornClient_Slot* s = engine_->slot(0);
    // Any 2xx reply counts as success: 226 goes on, 550 logs the failed map and stops.
    if (s->commonReplyCode < 200 || s->commonReplyCode > 299) {
        appendLog(kSpeedTestMapFailed);
        return kSpeedTestAsked;
    }
    // The connection is tested again because it may have been lost while the command ran.
    if (!speedline::SpeedTestReply(s->replyText) || !connection_.connected())
        return kSpeedTestAsked;
    // The engine stops an earlier test, resets the speed-test context and waits until its
    // thread reports running.
    appendLog(engine_->StartSpeedTest(s->replyText) ? kSpeedTestStarted : kSpeedTestNotStarted);
    return kSpeedTestAsked;
}

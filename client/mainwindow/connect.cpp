// The connection spine of the main window: the common-task round trip to work slot 0, the
// connect sequence (wake-on-LAN, mail-DNS, the engine's threads and callbacks, log-in, the
// server's facts, the first listing, the timer), the disconnect and the last-error lines.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include <cinttypes>
#include <cstdio>

#include "client/engine/qornclient.h"
#include "client/mainwindow/browserules.h"
#include "client/mainwindow/connecttexts.h"
#include "client/mainwindow/events.h"
#include "client/mainwindow/mainframe.h"
#include "client/mainwindow/wakeonlan.h"
#include "platform/clock.h"

using namespace norvoc;

namespace {

// Formatted log lines are built in a buffer of this size.
constexpr size_t kLineBuffer = 180;
constexpr int32_t kCommonTaskKind = 8;
constexpr size_t kLogClearLines = 1500;

template <typename... A>
std::string line(const char* format, A... args) {
    char text[kLineBuffer];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace

CommonTaskOutcome WQorncMyFramemain::MainFrame_RunCommonTask(int32_t op, const char* first,
                                                             const char* second, int32_t timeout) {
    awaitedTaskId_ = engine_->NextTaskId();
    taskTag_ = engine_->MakeRandom64();
    awaitedKind_ = kCommonTaskKind;
    if (!engine_->SetCommonTaskPara(op, first, second, taskTag_, timeout, awaitedTaskId_))
        return CommonTaskOutcome::kRefused;
    WQorncWaitDialog* wait = waitDialog_;
    if (wait == nullptr) return CommonTaskOutcome::kRefused;
    wait->m_waitKind = kCommonTaskKind;
    wait->m_cancelled = false;
    wait->m_waitTaskId = awaitedTaskId_;
    const int modal = wait->ShowModal();
    wait->m_waitKind = 0;
    wait->m_waitTaskId = -1;
    return modal != 0 ? CommonTaskOutcome::kBrokenOff : CommonTaskOutcome::kDone;
}

int WQorncMyFramemain::MainFrame_RunCommonTaskOrDisconnect(int32_t op, const char* first,
                                                           const char* refusedLine) {
    switch (MainFrame_RunCommonTask(op, first, nullptr, 0)) {
    case CommonTaskOutcome::kRefused:
        appendLog(refusedLine);
        MainFrame_Disconnect();
        return -120;
    case CommonTaskOutcome::kBrokenOff: MainFrame_Disconnect(); return -122;
    case CommonTaskOutcome::kDone: break;
    }
    return 0;
}

int32_t WQorncMyFramemain::commonResult() {
    ZR_QornClient_Slot* s = engine_ != nullptr ? engine_->slot(0) : nullptr;
    return s != nullptr ? s->commonResult : -10000;
}

int32_t WQorncMyFramemain::commonReplyCode() {
    ZR_QornClient_Slot* s = engine_ != nullptr ? engine_->slot(0) : nullptr;
    return s != nullptr ? s->commonReplyCode : 0;
}

void WQorncMyFramemain::MainFrame_LogLastError() {
    ZR_QornClient_Slot* s = engine_ != nullptr ? engine_->slot(0) : nullptr;
    // The engine keeps its last failure as slot 0's result and the slot's error text.
    appendLog(line(kLineLastError, s != nullptr ? s->commonResult : 0));
    if (s != nullptr && s->errorText[0] != '\0') appendLog(s->errorText);
}

std::string WQorncMyFramemain::MainFrame_LastErrorText() {
    ZR_QornClient_Slot* s = engine_ != nullptr ? engine_->slot(0) : nullptr;
    if (s != nullptr && s->errorText[0] != '\0') return s->errorText;
    return line(kLineLastError, s != nullptr ? s->commonResult : 0);
}

void WQorncMyFramemain::MainFrame_DisconnectAfterError() {
    MainFrame_LogLastError();
    MainFrame_KeepLogReadable();
    MainFrame_Disconnect(MainFrame_LastErrorText());
}

void WQorncMyFramemain::MainFrame_KeepLogReadable() {
    const unsigned n = m_listLog->GetCount();
    if (n > 2299)
        clearLog();
    else if (n > 2)
        m_listLog->SetFirstItem(static_cast<int>(n - 1));
}

void WQorncMyFramemain::MainFrame_SendWakeOnLan() {
    if (connected_) return;
    sendWakeOnLan(options_.Wakeup_mac, options_.Broadcast_ip,
                  [this](const std::string& l) { appendLog(l); });
}

void WQorncMyFramemain::MainFrame_InstallCallbacks() {
    engine_->ThreadLogCallback = PostThreadLog;
    engine_->CommonTaskDoneCallback = PostWaitNotice;
    engine_->TaskStartCallback = PostTaskStart;
    engine_->TaskRecordCallback = PostTaskRecord;
    engine_->ThreadStateCallback = PostThreadState;
}

void WQorncMyFramemain::MainFrame_StartTimer() {
    if (timer_ == nullptr || timer_->IsRunning()) return;
    tickCounter_ = 0;
    awakeCounter_ = 0;
    timer_->Start(1000, wxTIMER_CONTINUOUS);
    appendLog(kLineStartTimer);
}

void WQorncMyFramemain::MainFrame_FailConnect() {
    MainFrame_EnableConnectInputs(true);
    connected_ = 0;
}

int WQorncMyFramemain::MainFrame_Connect() {
    if (timer_ != nullptr && timer_->IsRunning()) timer_->Stop();
    if (m_listLog->GetCount() >= kLogClearLines) clearLog();
    if (engine_ == nullptr) {
        appendLog(kLineCoreNull);
        return -101;
    }
    if (engine_->session() == nullptr || engine_->slot(0) == nullptr) {
        appendLog(kLineCoreParaNull);
        return -102;
    }
    MainFrame_ControlsToSettings();
    if (mainSet_.Server_addr.empty() || mainSet_.Pass_word.empty() || mainSet_.User_name.empty() ||
        mainSet_.Port_num == 0) {
        appendLog(kLineEmptyParameter);
        return -103;
    }
    if (MainFrame_ConfigureClient() < 0) {
        appendLog(kLineCheckParameters);
        return -104;
    }
    if (m_checkWakeUp->GetValue()) {
        MainFrame_SendWakeOnLan();
        m_checkWakeUp->SetValue(false);
        if (!m_checkEmailDns->GetValue()) platform::sleepMs(600);
    }
    if (m_checkEmailDns->GetValue()) MainFrame_EmailDns();

    MainFrame_EnableConnectInputs(false);
    // The callbacks go in before and after the stop: a report of a thread that the stop ends
    // then still finds a receiver.
    MainFrame_InstallCallbacks();
    engine_->StopAll();
    MainFrame_InstallCallbacks();
    disconnecting_ = 0;

    if (!engine_->StartWorkThreads()) {
        engine_->StopWorkThreads(false);
        appendLog(kLineWorkThreadsFailed);
        MainFrame_FailConnect();
        return -111;
    }
    if (!MainFrame_StartHttpThread()) {
        engine_->StopWorkThreads(false);
        appendLog(kLineHttpThreadFailed);
        MainFrame_FailConnect();
        return -112;
    }

    switch (MainFrame_RunCommonTask(kOpLogin, nullptr, nullptr, 0)) {
    case CommonTaskOutcome::kRefused:
        appendLog(kLineLoginRefused);
        MainFrame_FailConnect();
        return -106;
    case CommonTaskOutcome::kBrokenOff: MainFrame_Disconnect(); return -111;
    case CommonTaskOutcome::kDone: break;
    }
    const int32_t result = commonResult();
    appendLog(line(kLineExecuteResult, result, commonReplyCode()));
    if (result <= 0) {
        MainFrame_DisconnectAfterError();
        return result < 0 ? -112 : -113;
    }
    MainFrame_LogServerFacts();

    remoteDir_ = "/";
    MainFrame_ShowRemoteDir();
    const int listed = MainFrame_ListRemote();
    if (listed < 0) return listed;

    MainFrame_ShowRemoteList();
    MainFrame_ShowTaskList(-1);
    MainFrame_ShowThreadList();
    MainFrame_StartTimer();
    const ZR_QornClient_Session* session = engine_->session();
    MainFrame_BuildRemotePopup(static_cast<unsigned>(session->serverVersion.load()),
                               engine_->backupMode != 0);
    return 1;
}

void WQorncMyFramemain::MainFrame_LogServerFacts() {
    const ZR_QornClient_Session* s = engine_->session();
    const int version = s->serverVersion;
    appendLog(line(kLineServerVersion, version / 100, version % 100));
    appendLog(line(kLineStreamMode, s->streamTls ? "Https" : "Http",
                   static_cast<unsigned>(s->streamPort)));
    appendLog(line(kLineCoreTls, engine_->listTls ? 1 : 0, engine_->jointTls ? 1 : 0,
                   engine_->fileTls ? 1 : 0));
    const ZR_QornClient_Slot* slot0 = engine_->slot(0);
    appendLog(line(kLineJointMode, options_.Joint_encrypt ? "Enable" : "Disable",
                   s->jointCheck ? "Enable" : "Disable",
                   slot0 != nullptr ? static_cast<int>(slot0->jointCheck) : 0));
    if (s->commandProtect) appendLog(line(kLineCommandProtect, s->protectLevel));
    appendLog(kLineLoginSuccess);
}

int WQorncMyFramemain::MainFrame_Disconnect(const std::string& reason) {
    remoteCopyKinds_.clear();
    remoteCopyPaths_.clear();
    if (engine_ == nullptr) return 0;
    awaitedTaskId_ = -1;
    disconnecting_ = 1;
    engine_->StopAll();
    if (timer_ != nullptr && timer_->IsRunning()) timer_->Stop();
    connected_ = 0;
    MainFrame_EnableConnectInputs(true);
    remoteEntries_.clear();
    m_listRemote->DeleteAllItems();
    remoteDir_.clear();
    MainFrame_ShowRemoteDir();
    MainFrame_UpdateConnectState();
    disconnecting_ = 0;
    for (ZR_QornClient_Taskdata& t : pendingTasks_) {
        t.result = kTaskResultFailed;
        t.windowValue = 0;
        t.secondWindowValue = -1;
        t.errorText = kLineFailByDisconnect;
    }
    failedTasks_.splice(failedTasks_.end(), pendingTasks_);
    MainFrame_ShowTaskList(-1);
    MainFrame_ShowThreadList();
    MainFrame_StopBackupScan();
    MainFrame_DestroyRemotePopup();
    setStatusLine(reason.empty() ? std::string(kStatusDisconnected)
                                 : std::string(kStatusDisconnected) + ": " + reason);
    return 0;
}

// The connection spine of the main window: the common-task round trip to work slot 0, the
// connect sequence (wake-on-LAN, mail-DNS, the engine's threads and callbacks, log-in, the
// server's facts, the first listing, the timer), the disconnect and the last-error lines.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "client/engine/qornclient.h"
#include "client/engine/tlstrust.h"
#include "client/mainwindow/connecttexts.h"
#include "client/mainwindow/events.h"
#include "client/mainwindow/mainframe.h"
#include "client/mainwindow/texts.h"
#include "client/rules/browserules.h"
#include "client/rules/wakeonlan.h"
#include "platform/clock.h"
#include "stores/storetext.h"
#include "client/mainwindow/windowresults.h"

using namespace norvoc;

namespace {

// Formatted log lines are built in a buffer of this size.
constexpr size_t kLineBuffer = 180;
constexpr int32_t kCommonTaskKind = 8;
// A connect that finds this many lines or more starts on a cleared log. MainFrame_KeepLogReadable
// has its own, higher limit.
constexpr size_t kLogClearLines = 1500;

// Formats one log line and cuts it at 179 characters, the buffer less its end mark. The arguments
// pass through a C variadic call, so their types must match the format and a std::string has to be
// given as c_str(). The format must be one of the program's own constants, never text from the
// language file.
template <typename... A>
std::string line(const char* format, A... args) {
    char text[kLineBuffer];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The question about a changed certificate: the text, and two buttons of which Refuse is the
// default (Escape refuses too). True when the user trusts the new certificate.
bool askTrust(wxWindow* parent, const norvoc::UiTextTable& texts, const std::string& text) {
    auto shown = [&](int index) { return wxString::FromUTF8(texts[static_cast<size_t>(index)]); };
    wxDialog d(parent, wxID_ANY, shown(norvoc::kTextCertificateCaption), wxDefaultPosition,
               wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(&d, wxID_ANY, wxString::FromUTF8(text)), 1, wxALL | wxEXPAND, 12);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(&d, wxID_YES, shown(norvoc::kTextCertificateTrust)), 0, wxALL, 6);
    auto* refuse = new wxButton(&d, wxID_NO, shown(norvoc::kTextCertificateRefuse));
    buttons->Add(refuse, 0, wxALL, 6);
    top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
    // Comes after the sizers are filled and before CentreOnParent, which needs the final size. The
    // dialog owns its sizers and child controls, so the pointers made with new are not deleted
    // here.
    d.SetSizerAndFit(top);
    d.SetEscapeId(wxID_NO);
    refuse->SetDefault();
    refuse->SetFocus();
    // wxDialog does not end by itself on a Yes button, so this handler ends it with the id of
    // whichever button was clicked.
    d.Bind(wxEVT_BUTTON, [&d](wxCommandEvent& e) { d.EndModal(e.GetId()); });
    d.CentreOnParent();
    return d.ShowModal() == wxID_YES;
}

}  // namespace

// Hands one operation to the engine and waits in a modal dialog until it is over. ShowModal runs
// its own event loop, so other events are handled meanwhile and members may have changed on
// return. kDone says only that the wait ended normally; whether the operation succeeded is read
// from commonResult().
CommonTaskOutcome WQorncMyFramemain::MainFrame_RunCommonTask(int32_t op, const char* first,
                                                             const char* second, int32_t timeout) {
    // The id and tag are recorded before the engine receives them, so they are in place however
    // soon the task reports back. Each call replaces the last pair, so one common task is awaited
    // at a time.
    awaitedTask_.id = engine_->NextTaskId();
    awaitedTask_.tag = engine_->MakeRandom64();
    if (!engine_->SetCommonTaskPara(op, first, second, awaitedTask_.tag, timeout, awaitedTask_.id))
        return CommonTaskOutcome::kRefused;
    WQorncWaitDialog* wait = owned_.waitDialog;
    if (wait == nullptr) return CommonTaskOutcome::kRefused;
    wait->m_waitKind = kCommonTaskKind;
    wait->m_cancelled = false;
    wait->m_waitTaskId = awaitedTask_.id;
    const int modal = wait->ShowModal();
    wait->m_waitKind = 0;
    wait->m_waitTaskId = -1;
    return modal != 0 ? CommonTaskOutcome::kBrokenOff : CommonTaskOutcome::kDone;
}

// For operations without which the session cannot go on: a refused or broken-off task ends the
// connection here. On kTaskRan the caller still has to look at commonResult().
window_result::WindowTaskResult WQorncMyFramemain::MainFrame_RunCommonTaskOrDisconnect(
    int32_t op, const char* first, const char* refusedLine) {
    switch (MainFrame_RunCommonTask(op, first, nullptr, 0)) {
    case CommonTaskOutcome::kRefused:
        appendLog(refusedLine);
        MainFrame_Disconnect();
        return window_result::kTaskRefused;
    case CommonTaskOutcome::kBrokenOff:
        MainFrame_Disconnect();
        return window_result::kTaskBrokenOff;
    case CommonTaskOutcome::kDone: break;
    }
    return window_result::kTaskRan;
}

// A missing engine or slot gives kNoSlot, so callers can test the result without a null check of
// their own.
int32_t WQorncMyFramemain::commonResult() {
    ZR_QornClient_Slot* s = engine_ != nullptr ? engine_->slot(0) : nullptr;
    return s != nullptr ? s->commonResult : engine_result::kNoSlot;
}

int32_t WQorncMyFramemain::commonReplyCode() {
    ZR_QornClient_Slot* s = engine_ != nullptr ? engine_->slot(0) : nullptr;
    return s != nullptr ? s->commonReplyCode : 0;
}

std::string WQorncMyFramemain::MainFrame_LastErrorWords() {
    // The engine keeps its last failure as slot 0's result.
    const int32_t result = commonResult();
    // A result without words gives an empty string, which the callers take as the sign to fall
    // back to the slot's error text.
    if (engine_result::wordsOf(engine_result::Operation::kSlot, result) == nullptr) return {};
    return line(kLineFailedWords,
                engine_result::describe(engine_result::Operation::kSlot, result).c_str());
}

// Logs the result number, then the slot's error text and the words where there are any. The status
// line gets the words, else the error text, else stays as it was. The words are returned, possibly
// empty, for use as the reason of a disconnect.
std::string WQorncMyFramemain::MainFrame_LogLastError() {
    ZR_QornClient_Slot* s = engine_ != nullptr ? engine_->slot(0) : nullptr;
    appendLog(line(kLineLastError, s != nullptr ? s->commonResult : 0));
    if (s != nullptr && s->errorText[0] != '\0') appendLog(s->errorText);
    const std::string words = MainFrame_LastErrorWords();
    if (words.empty()) {
        if (s != nullptr && s->errorText[0] != '\0') setStatusLine(s->errorText);
        return words;
    }
    appendLog(words);
    setStatusLine(words);
    return words;
}

// True means that the user agreed and the new fingerprint was stored as the pin. MainFrame_Connect
// logs in again on true, so a pin that could not be stored must give false: the new attempt would
// be checked against the old one.
bool WQorncMyFramemain::MainFrame_TrustChangedCertificate(const std::string& pinned,
                                                          const std::string& shown) {
    const std::string pinFile =
        tls_trust::pinFilePath(engine_->dataFolder, engine_->serverAddress, engine_->serverPort);
    // The paragraphs come from the language file: they are filled, never used as a format.
    auto part = [this](int index) { return texts_.ui[static_cast<size_t>(index)]; };
    const std::string text =
        zr_store::fillText(part(kTextCertificateChanged),
                           {engine_->serverAddress, std::to_string(engine_->serverPort)}) +
        "\n\n" + part(kTextCertificatePinned) + "\n" + pinned + "\n\n" +
        part(kTextCertificateShown) + "\n" + shown + "\n\n" + part(kTextCertificateAdvice) +
        "\n\n" + zr_store::fillText(part(kTextCertificatePinFile), {pinFile});
    if (!askTrust(this, texts_.ui, text)) {
        appendLog(kLineCertificateRefused);
        return false;
    }
    if (!tls_trust::replacePin(engine_->dataFolder, engine_->serverAddress, engine_->serverPort,
                               shown)) {
        appendLog(kLineCertificateNotPinned + pinFile);
        return false;
    }
    appendLog(kLineCertificateTrusted + pinFile);
    return true;
}

std::string WQorncMyFramemain::MainFrame_LastErrorText() {
    ZR_QornClient_Slot* s = engine_ != nullptr ? engine_->slot(0) : nullptr;
    if (s != nullptr && s->errorText[0] != '\0') return s->errorText;
    return line(kLineLastError, s != nullptr ? s->commonResult : 0);
}

void WQorncMyFramemain::MainFrame_DisconnectAfterError() {
    // The error is taken from slot 0 before the disconnect stops the engine. The status line
    // written here is then replaced by the disconnect's own, which carries the same reason.
    const std::string words = MainFrame_LogLastError();
    MainFrame_KeepLogReadable();
    MainFrame_Disconnect(words.empty() ? MainFrame_LastErrorText() : words);
}

void WQorncMyFramemain::MainFrame_KeepLogReadable() {
    const unsigned n = m_listLog->GetCount();
    // From 2300 lines on the log is emptied; from 3 to 2299 it is scrolled to its end, so 500
    // lines bring item 499 into view. Shorter logs are left alone, which also keeps n - 1 from
    // wrapping at 0.
    if (n > 2299)
        clearLog();
    else if (n > 2)
        m_listLog->SetFirstItem(static_cast<int>(n - 1));
}

void WQorncMyFramemain::MainFrame_SendWakeOnLan() {
    if (connection_.connected()) return;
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
    // A running timer is left as it is, so a second call neither resets timerTicks_ nor logs the
    // start again.
    if (owned_.timer == nullptr || owned_.timer->IsRunning()) return;
    timerTicks_.restart();
    owned_.timer->Start(1000, wxTIMER_CONTINUOUS);
    appendLog(kLineStartTimer);
}

// Records the failure and hands the code back, so that a step can fail in one return statement.
// Logging is left to MainFrame_Connect; a null shown stands for no further text.
window_result::ConnectResult WQorncMyFramemain::MainFrame_FailConnect(
    window_result::ConnectResult result, const char* shown) {
    connection_.failStep(result, connection_.words().describe(window_result::kConnectRows, result),
                         shown ? shown : "");
    return result;
}

window_result::ConnectResult WQorncMyFramemain::MainFrame_Connect() {
    const window_result::ConnectResult result = MainFrame_ConnectSteps();
    if (result == window_result::kConnectDone) return result;
    appendLog(connection_.failureLine());
    const ConnectionFailure& failure = connection_.lastFailure();
    // An empty offered certificate means that the failure had another cause and there is nothing
    // to ask. The fingerprints are copied below because failure refers into connection_, which the
    // next attempt uses again.
    if (failure.offeredCertificate.empty()) return result;
    // The user decides about a changed certificate; trusted, the log-in runs again on it.
    const std::string pinned = failure.pinnedCertificate, offered = failure.offeredCertificate;
    connection_.keepFailureQuiet();
    return MainFrame_TrustChangedCertificate(pinned, offered) ? MainFrame_Connect() : result;
}

// Runs the steps in order and returns at the first that fails. The settings are checked before
// anything is sent or stopped, and the server's version and the listing are used only after the
// log-in has given a positive result.
window_result::ConnectResult WQorncMyFramemain::MainFrame_ConnectSteps() {
    using namespace window_result;
    connection_.beginConnect();
    owned_.stopTimer();
    if (m_listLog->GetCount() >= kLogClearLines) clearLog();
    if (engine_ == nullptr) return MainFrame_FailConnect(kConnectNoEngine);
    // Later steps use the session and slot 0 without testing them again, so both must exist before
    // going on.
    if (engine_->session() == nullptr || engine_->slot(0) == nullptr)
        return MainFrame_FailConnect(kConnectNoSession);
    MainFrame_ControlsToSettings();
    if (mainSet_.Server_addr.empty() || mainSet_.Pass_word.empty() || mainSet_.User_name.empty() ||
        mainSet_.Port_num == 0)
        return MainFrame_FailConnect(kConnectEmptySettings, kLineEmptyParameter);
    if (MainFrame_ConfigureClient() < 0)
        return MainFrame_FailConnect(kConnectBadSettings, kLineCheckParameters);
    if (m_checkWakeUp->GetValue()) {
        MainFrame_SendWakeOnLan();
        m_checkWakeUp->SetValue(false);
        // The pause after the wake-up packet is left out when the mail-DNS step follows. It blocks
        // the window for 600 ms. The wake-up box has been unticked by then, so the next connect
        // sends no packet unless it is ticked again.
        if (!m_checkEmailDns->GetValue()) platform::sleepMs(600);
    }
    if (m_checkEmailDns->GetValue()) MainFrame_EmailDns();

    // From here to the end of the log-in, a failing step must enable the inputs again, either
    // directly or through MainFrame_Disconnect; otherwise the user could not start another
    // attempt.
    MainFrame_EnableConnectInputs(false);
    // The callbacks go in before and after the stop: a report of a thread that the stop ends
    // then still finds a receiver.
    MainFrame_InstallCallbacks();
    engine_->StopAll();
    MainFrame_InstallCallbacks();

    if (!engine_->StartWorkThreads()) {
        // Some threads may be running although the start as a whole failed, so they are stopped
        // before the failure is returned.
        engine_->StopWorkThreads(false);
        MainFrame_EnableConnectInputs(true);
        return MainFrame_FailConnect(kConnectNoWorkThreads);
    }
    if (!MainFrame_StartHttpThread()) {
        engine_->StopWorkThreads(false);
        MainFrame_EnableConnectInputs(true);
        return MainFrame_FailConnect(kConnectNoStreamThread);
    }

    switch (MainFrame_RunCommonTask(kOpLogin, nullptr, nullptr, 0)) {
    case CommonTaskOutcome::kRefused:
        MainFrame_EnableConnectInputs(true);
        return MainFrame_FailConnect(kConnectLoginNotStarted);
    case CommonTaskOutcome::kBrokenOff:
        MainFrame_Disconnect();
        return MainFrame_FailConnect(kConnectBrokenOff);
    case CommonTaskOutcome::kDone: break;
    }
    const int32_t result = commonResult();
    // Above 0 the log-in worked, below 0 it failed, and 0 means that it ended without a result.
    // The last two share this path and differ in the code returned.
    if (result <= 0) {
        const ZR_QornClient_Slot* slot0 = engine_->slot(0);
        // Recorded before the disconnect, which takes the words as its reason. The fingerprints
        // noted next are what MainFrame_Connect looks for when it decides whether to ask about the
        // certificate.
        connection_.failLogIn(result, slot0->errorText);
        if (slot0->certificateChanged != 0)
            connection_.noteChangedCertificate(slot0->pinnedFingerprint, slot0->shownFingerprint);
        MainFrame_KeepLogReadable();
        MainFrame_Disconnect(connection_.lastFailure().words);
        return result < 0 ? kConnectLoginFailed : kConnectLoginNoResult;
    }
    appendLog(line(kLineExecuteResult, result, commonReplyCode()));
    MainFrame_LogServerFacts();

    remotePane_.setFolder("/");
    MainFrame_ShowRemoteDir();
    // A failed listing's result is the connect's kConnectList* of the same value.
    const window_result::RemoteResult listed = MainFrame_ListRemote();
    if (listed < 0) {
        // A listing the engine failed is shown in words as it was logged.
        const auto failed = static_cast<ConnectResult>(listed);
        connection_.failStep(failed, connection_.words().describe(kConnectRows, failed),
                             failed == kConnectListFailed ? MainFrame_LastErrorWords() : "");
        return failed;
    }

    MainFrame_ShowRemoteList();
    MainFrame_ShowTaskList(-1);
    MainFrame_ShowThreadList();
    MainFrame_StartTimer();
    // The last disconnect's words go now, not at the timer's next speed line.
    setStatusLine("");
    MainFrame_UpdateSpeedLine(true);
    const ZR_QornClient_Session* session = engine_->session();
    // Built only now because the choice of items depends on the version and backup mode of the
    // server just logged in to; MainFrame_Disconnect destroys the pop-up again.
    MainFrame_BuildRemotePopup(static_cast<unsigned>(session->serverVersion.load()),
                               engine_->backupMode != 0);
    return kConnectDone;
}

void WQorncMyFramemain::MainFrame_LogServerFacts() {
    const ZR_QornClient_Session* s = engine_->session();
    const int version = s->serverVersion;
    // The version is held times 100, so 337 is split into 3 and 37.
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

// Ends the session and brings the window back to its offline state. It is also called for a log-in
// that failed or was broken off, so it does not require a finished connect. Without an engine it
// only drops the remembered copies and leaves the status line alone.
void WQorncMyFramemain::MainFrame_Disconnect(const std::string& reason) {
    remotePane_.clearCopies();
    if (engine_ == nullptr) return;
    // Cleared before StopAll, so awaitedTask_ no longer names a task of the old session while the
    // engine is stopping.
    awaitedTask_ = {};
    connection_.beginDisconnect();
    engine_->StopAll();
    owned_.stopTimer();
    MainFrame_EnableConnectInputs(true);
    remotePane_.clear();
    m_listRemote->DeleteAllItems();
    MainFrame_ShowRemoteDir();
    connection_.markOffline();
    MainFrame_UpdateConnectState();
    // The pending tasks are marked as failed before the list is drawn again, so that it shows them
    // with that outcome.
    taskLists_.failAllPending(kLineFailByDisconnect);
    MainFrame_ShowTaskList(-1);
    MainFrame_ShowThreadList();
    MainFrame_StopBackupScan();
    MainFrame_DestroyRemotePopup();
    const std::string& disconnected = texts_.ui[kTextDisconnected];
    setStatusLine(reason.empty() ? disconnected : disconnected + ": " + reason);
}

// Console commands of the main window: the one path by which a verb reaches work slot 0 and
// its reply reaches the log list, the three questions put before grave commands, the
// command-protect exchange, and the last-status and hot/top commands.
#include <wx/listbox.h>

#include <string>

#include "client/engine/login.h"
#include "client/engine/qornclient.h"
#include "client/forms/inputdialog.h"
#include "client/mainwindow/mainframe.h"
#include "client/rules/consolereply.h"
#include "client/mainwindow/windowresults.h"

namespace {

// Sends a console command as a common task in slot 0 and turns the way it ended into a
// ConsoleResult. MainFrame_RunConsoleCommand does the sending and ends the connection when the
// task is refused, broken off or lost; MainFrame_SendCommand adds the reply lines to the log. The
// reply code and text stay in slot 0, where the protect exchange and the status look-ups parse
// them. A caller has to read what it needs from the slot before it sends the next command.
constexpr size_t kProofLength = 128;

}  // namespace

window_result::ConsoleResult WQorncMyFramemain::MainFrame_RunConsoleCommand(const char* verb,
                                                                            const char* argument,
                                                                            int32_t timeout) {
    if (!connection_.connected() || engine_ == nullptr) return window_result::kConsoleNotConnected;
    switch (MainFrame_RunCommonTask(kOpConsole, verb, argument, timeout)) {
    case CommonTaskOutcome::kRefused:
        appendLog(console::kRefusedCommand);
        MainFrame_Disconnect();
        MainFrame_KeepLogReadable();
        return window_result::kConsoleRefused;
    case CommonTaskOutcome::kBrokenOff:
        MainFrame_Disconnect();
        return window_result::kConsoleBrokenOff;
    // kDone only says that the task ran to its end; whether the command worked is read from
    // commonResult below.
    case CommonTaskOutcome::kDone: break;
    }
    const ZR_QornClient_Slot* s = engine_->slot(0);
    // Below zero, or with no slot, the session is given up. Zero is a failed command on a
    // connection that is kept, so the user can go on with another one.
    if (s == nullptr || s->commonResult < 0) {
        MainFrame_DisconnectAfterError();
        return window_result::kConsoleLost;
    }
    if (s->commonResult == 0) {
        appendLog(console::kFailedZero);
        return window_result::kConsoleFailed;
    }
    return window_result::kConsoleDone;
}

void WQorncMyFramemain::MainFrame_LogReplyLines() {
    const ZR_QornClient_Slot* s = engine_ != nullptr ? engine_->slot(0) : nullptr;
    if (s == nullptr) return;
    for (const std::string& l : console::ReplyLines(s->replyText)) appendLog(l);
    MainFrame_KeepLogReadable();
}

// Reply lines are logged for kConsoleDone alone; for the other results the log gets at most what
// MainFrame_RunConsoleCommand wrote. Done does not mean that the service agreed: that is in the
// slot's commonReplyCode, which callers who care test themselves.
window_result::ConsoleResult WQorncMyFramemain::MainFrame_SendCommand(const char* verb,
                                                                      const char* argument,
                                                                      int32_t timeout) {
    const window_result::ConsoleResult r = MainFrame_RunConsoleCommand(verb, argument, timeout);
    if (r == window_result::kConsoleDone) MainFrame_LogReplyLines();
    return r;
}

bool WQorncMyFramemain::MainFrame_Confirm(const char* text, const char* caption,
                                          ConfirmDefault answer) {
    // Both branches give a temporary string, since one of them builds a new one; binding it to a
    // const reference keeps it alive until the method returns.
    const std::string& body =
        text != nullptr ? std::string(text) : texts_.ui[norvoc::kTextMakeSure];
    const std::string& head =
        caption != nullptr ? std::string(caption) : texts_.ui[norvoc::kTextHeadSure];
    // A question whose Yes deletes something takes No for Enter, so that a key pressed by
    // habit leaves everything as it was.
    const long yesOrNo = answer == ConfirmDefault::kNo ? wxYES_NO | wxNO_DEFAULT : wxYES_NO;
    return showMessageBox(this, wxString::FromUTF8(body), wxString::FromUTF8(head),
                          yesOrNo | wxICON_QUESTION, norvoc::messageBoxLabels(&texts_.ui)) == wxYES;
}

bool WQorncMyFramemain::MainFrame_ConfirmNumber(const char* text) {
    WQorncMyDialogInput dialog(this);
    dialog.m_texts = &texts_.ui;
    dialog.m_textMode = false;
    dialog.m_message = text != nullptr ? text : "";
    return dialog.ShowModal() == 1;
}

bool WQorncMyFramemain::MainFrame_InputText(std::string& value, const char* prompt) {
    WQorncMyDialogInput dialog(this);
    dialog.m_texts = &texts_.ui;
    dialog.m_textMode = true;
    if (prompt != nullptr) dialog.m_heading = prompt;
    dialog.m_value = value;
    // Cleared only after the dialog has taken the old text as its starting value. A cancelled
    // dialog thus leaves the caller with an empty string, and an empty entry counts as a cancel.
    value.clear();
    if (dialog.ShowModal() != 1) return false;
    value = dialog.m_value;
    return !value.empty();
}

// Proves one coming command to the service: argument and kind go into the proof, so they must be
// those of the command sent afterwards. The early results tell apart why nothing was sent;
// kConsoleNoProofNeeded is the one where the command may simply follow.
window_result::ConsoleResult WQorncMyFramemain::MainFrame_CommandProtect(const char* argument,
                                                                         int kind,
                                                                         int32_t timeout) {
    ZR_QornClient_Slot* s = engine_ != nullptr ? engine_->slot(0) : nullptr;
    if (!connection_.connected() || s == nullptr) return window_result::kConsoleNotConnected;
    if (!s->running || !s->loggedIn) return window_result::kConsoleNotLoggedIn;
    if (!s->commandProtect || s->protectLevel < 1) return window_result::kConsoleNoProofNeeded;
    // Slot 0 is idle between common tasks, so the window may advance its protection state.
    s->protectNonce = engine_->MakeRandom64();
    // The counter moves before the proof is made and is not set back when a later step fails. With
    // counter 10 and step 3 this proof uses 13; if the reply then brings step 5, the next one uses
    // 18.
    s->protectCounter += s->protectStep;
    char proof[kProofLength + 1];
    if (!MakeCommandProtectCode(argument, s->protectNonce, s->protectCounter, s->protectKey, kind,
                                proof))
        return window_result::kConsoleNoProof;
    std::string parameter;
    if (!console::FormatProtectParameter(kind, s->protectNonce, proof, parameter))
        return window_result::kConsoleNoParameter;
    const window_result::ConsoleResult r =
        MainFrame_RunConsoleCommand(console::kVerbProtect, parameter.c_str(), timeout);
    if (r != window_result::kConsoleDone) return r;
    MainFrame_LogReplyLines();
    // A finished task is not enough here: the reply code must lie in 200 to 299, both ends
    // included, or the proof counts as refused.
    if (s->commonReplyCode < 200 || s->commonReplyCode > 299) {
        appendLog(console::kProtectFailed);
        return window_result::kConsoleProofRefused;
    }
    const std::vector<std::string> lines = console::ReplyLines(s->replyText);
    int step = 0;
    // The first reply line may carry the step for the next proof. When there is no line or it does
    // not parse, the old step stays in force and the result is still kConsoleDone.
    if (!lines.empty() && console::ParseProtectStep(lines[0], step))
        s->protectStep = static_cast<uint64_t>(step);
    return window_result::kConsoleDone;
}

// Asks for the folder first and for the file only when the first reply says there is one. Both
// outputs start empty, and folder may be filled even when the result is kStatusFailed, because the
// second command can fail after the first was parsed.
window_result::LastStatusResult WQorncMyFramemain::MainFrame_GetLastStatus(std::string& folder,
                                                                           std::string& file) {
    folder.clear();
    file.clear();
    if (!connection_.connected()) return window_result::kStatusFailed;
    if (MainFrame_SendCommand(console::kVerbLastDir, nullptr, console::kStatusTimeout) <= 0 ||
        !connection_.connected())
        return window_result::kStatusFailed;
    const ZR_QornClient_Slot* s = engine_->slot(0);
    const char* failure = nullptr;
    const int found =
        console::ParseLastDirReply(s->commonReplyCode, s->replyText, folder, &failure);
    // 0 means no folder, with the reason in failure; 1 means a folder alone; other values lead on
    // to the question for the file.
    if (found == 0) {
        appendLog(failure);
        return window_result::kStatusNone;
    }
    appendLog(folder);
    if (found == 1) return window_result::kStatusFolder;
    if (MainFrame_SendCommand(console::kVerbLastFile, nullptr, console::kStatusTimeout) < 1 ||
        !connection_.connected())
        return window_result::kStatusFailed;
    // A file reply that cannot be parsed lowers the result to the folder alone instead of failing
    // the look-up.
    return console::ParseLastFileReply(s->commonReplyCode, s->replyText, file)
               ? window_result::kStatusFolderAndFile
               : window_result::kStatusFolder;
}

// One reply holds both folder and name, so a single command is enough here. A reply that does not
// parse logs its reason; a failed send returns false without a further line from this method.
bool WQorncMyFramemain::MainFrame_GetHotOrTop(std::string& folder, std::string& name, bool hot) {
    folder.clear();
    name.clear();
    if (!connection_.connected()) return false;
    if (MainFrame_SendCommand(hot ? console::kVerbHot : console::kVerbTop, nullptr,
                              console::kStatusTimeout) <= 0 ||
        !connection_.connected())
        return false;
    const ZR_QornClient_Slot* s = engine_->slot(0);
    const char* failure = nullptr;
    if (!console::ParseHotOrTopReply(hot, s->commonReplyCode, s->replyText, folder, name,
                                     &failure)) {
        appendLog(failure);
        return false;
    }
    return true;
}

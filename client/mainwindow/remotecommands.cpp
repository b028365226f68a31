// The commands of the remote list's pop-up on its folders and entries: folder changes,
// transfers, opening files, rename, delete, make dir, trim, find and the remote clipboard.
// Each handler repeats the checks it relies on, since an id can still arrive after the
// connection changed, and again after every dialog, since the connection may end meanwhile.
#include <wx/listbox.h>
#include <wx/listctrl.h>

#include <cstdio>

#include "client/engine/qornclient.h"
#include "client/mainwindow/mainframe.h"
#include "client/mainwindow/menus.h"
#include "ftpcheck/protectcheck.h"
#include "client/mainwindow/windowresults.h"

namespace {

// Carries out the remote pop-up's commands: a handler checks the connection, takes its targets
// from the list's selection and remotePane_, asks the user where needed, and then sends a command
// or passes the work to another window method. Before a command that changes the server's files is
// sent from here, MainFrame_ProveIfProtected gets the same argument, and a negative result ends
// the handler. Copy and paste meet in remotePane_, which keeps the marked paths between the two
// commands. Row numbers double as indexes into its entries, so targets are copied before a dialog
// or a new listing can replace them.
constexpr int32_t kRenameTimeout = 120;
constexpr int32_t kDeleteTimeout = 210;
// Counted in bytes of the UTF-8 string, not in characters: 127 bytes pass, 128 do not.
constexpr size_t kTrimTextMax = 127;
constexpr unsigned kPasteVersionMin = 320;
inline constexpr char kLineUnsafeName[] = "Unsafe file or dir name ";
constexpr size_t kClipboardMax = 6;
constexpr int kFindMinEntries = 16;  // Find needs more entries than this
// The log is emptied once it holds more lines than this, so 2299 lines stay and 2300 are cleared.
constexpr unsigned kLogClearLines = 2299;

// The pointer belongs to the string in the table and is valid only while that string is unchanged.
const char* text(const norvoc::UiTextTable& texts, int index) {
    return texts[static_cast<size_t>(index)].c_str();
}

}  // namespace

// Gives the row when exactly one is selected and it has an entry, otherwise kNoSingleSelection.
// That code has to stay negative: the rename handler tests for a value below 0 and then indexes
// the entries without a further check.
int WQorncMyFramemain::MainFrame_OneSelectedRemote() const {
    const std::vector<long> rows = MainFrame_SelectedRows(m_listRemote);
    if (rows.size() != 1 || remotePane_.entryAt(rows[0]) == nullptr)
        return window_result::kNoSingleSelection;
    return static_cast<int>(rows[0]);
}

bool WQorncMyFramemain::MainFrame_OneSelectedFile(ZRC_ftpres& copy) const {
    // The failure code goes straight into entryAt, which must answer null for it. The caller's
    // copy is written only when the result is true.
    const ZRC_ftpres* e = remotePane_.entryAt(MainFrame_OneSelectedRemote());
    if (e == nullptr || e->type == kTypeFolder) return false;
    copy = *e;  // the assignment classifies a type not yet known
    return true;
}

// The names keep the order of the entries, so a position found in this vector is also the row to
// select in the list.
std::vector<std::string> WQorncMyFramemain::MainFrame_RemoteNames() const {
    std::vector<std::string> names;
    names.reserve(remotePane_.entries().size());
    for (const ZRC_ftpres& e : remotePane_.entries()) names.push_back(e.name);
    return names;
}

// An index outside the list is ignored, which lets the find handler pass on its search result
// unchecked.
void WQorncMyFramemain::MainFrame_SelectRemoteRow(int index) {
    if (index < 0 || index >= m_listRemote->GetItemCount()) return;
    char line[48];
    std::snprintf(line, sizeof line, "Success : %d", index);
    appendLog(line);
    const unsigned count = m_listLog->GetCount();
    if (count > kLogClearLines)
        clearLog();
    else if (count > 2)
        m_listLog->SetFirstItem(static_cast<int>(count) - 1);
    // Each search continues after row r, so clearing the state of r does not disturb the loop.
    // Without it the new row would join the old selection instead of replacing it.
    for (long r = -1;
         (r = m_listRemote->GetNextItem(r, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) >= 0;)
        m_listRemote->SetItemState(r, 0, wxLIST_STATE_SELECTED);
    m_listRemote->EnsureVisible(index);
    m_listRemote->SetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                               wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

// ---- folders, transfers and the remote clipboard ------------------------------------------------

void WQorncMyFramemain::MainFrame_OnRemoteRoot(wxCommandEvent&) {
    if (connection_.connected()) MainFrame_ChangeRemoteDir("/");
}

void WQorncMyFramemain::MainFrame_OnRemoteRefresh(wxCommandEvent&) {
    if (connection_.connected()) MainFrame_RefreshRemoteList();
}

void WQorncMyFramemain::MainFrame_OnRemoteDownload(wxCommandEvent&) {
    if (connection_.connected()) MainFrame_AddDownloadTasks(false);
}

void WQorncMyFramemain::MainFrame_OnRemoteSync(wxCommandEvent&) {
    // The ended session's version stays behind: only a connection may bring the question up.
    if (!connection_.connected() || MainFrame_SessionFacts().version <= 312) return;
    // Version 312 is still turned away above; 313 is the first to reach this question.
    const std::string question = std::string(text(texts_.ui, norvoc::kTextSyncDownload)) + "\n" +
                                 text(texts_.ui, norvoc::kTextSyncDownloadDeletes);
    // No is the default button here, unlike in the continue question below, which leaves the
    // default to MainFrame_Confirm.
    if (MainFrame_Confirm(question.c_str(), nullptr, ConfirmDefault::kNo) &&
        connection_.connected())
        MainFrame_AddDownloadTasks(true);
}

void WQorncMyFramemain::MainFrame_OnRemoteDownloadContinue(wxCommandEvent&) {
    if (!connection_.connected()) return;
    if (MainFrame_Confirm(text(texts_.ui, norvoc::kTextBreakContinue)) && connection_.connected())
        MainFrame_AddContinueDownloadTasks();
}

void WQorncMyFramemain::MainFrame_OnRemoteCopy(wxCommandEvent&) {
    if (!connection_.connected() || !MainFrame_SessionFacts().backupMode) return;
    const std::vector<long> rows = MainFrame_SelectedRows(m_listRemote);
    // A selection of seven rows is refused as a whole, not cut to six, and earlier marks stay as
    // they were.
    if (rows.empty() || rows.size() > kClipboardMax) return;
    // This only marks the entries; nothing is sent to the server before the paste.
    remotePane_.markCopies(rows);
}

void WQorncMyFramemain::MainFrame_OnRemoteFind(wxCommandEvent&) {
    // With 16 entries the command does nothing; 17 are enough.
    if (!connection_.connected() ||
        remotePane_.entries().size() <= static_cast<size_t>(kFindMinEntries))
        return;
    std::string typed;
    if (!MainFrame_InputText(typed, nullptr) || !connection_.connected()) return;
    MainFrame_SelectRemoteRow(norvoc::findEntryContaining(MainFrame_RemoteNames(), typed));
}

void WQorncMyFramemain::MainFrame_OnRemotePaste(wxCommandEvent&) {
    // The facts are taken once, before the loop, so the loop asks connection_ itself after each
    // command.
    const norvoc::SessionFacts facts = MainFrame_SessionFacts();
    if (!facts.connected || facts.version < kPasteVersionMin || !facts.backupMode ||
        remotePane_.copyPaths().empty())
        return;
    // Copies: a disconnect during a command empties the clipboard.
    const std::vector<int> kinds = remotePane_.copyKinds();
    const std::vector<std::string> paths = remotePane_.copyPaths();
    // Kinds and paths are parallel vectors, matched by index; the second bound keeps the loop
    // inside the shorter one.
    for (size_t i = 0; i < paths.size() && i < kinds.size(); ++i) {
        // Only absolute paths of kind 0 are copied; other marks are passed over without ending the
        // paste.
        if (paths[i].empty() || paths[i][0] != '/' || kinds[i] != 0) continue;
        const std::string argument = "0 *" + paths[i];
        // A negative proof returns with the marks left in place, while a failed command breaks out
        // and reaches clearCopies.
        if (MainFrame_ProveIfProtected(argument.c_str(), norvo::ftpcheck::kProtectCopy) < 0) return;
        if (MainFrame_SendCommand("RCPY", argument.c_str(), 0) < 0 || !connection_.connected())
            break;
    }
    // After this a second paste finds no paths and does nothing until entries are marked again.
    remotePane_.clearCopies();
}

// ---- files to open, the speed test and the status summary ------------------------------------

void WQorncMyFramemain::MainFrame_OnRemotePlay(wxCommandEvent&) {
    ZRC_ftpres copy;
    if (connection_.connected() && MainFrame_OneSelectedFile(copy)) MainFrame_OpenRemoteFile(copy);
}

void WQorncMyFramemain::MainFrame_OnRemoteOpen(wxCommandEvent&) {
    ZRC_ftpres copy;
    // Without a program set in Prog_self there is nothing to open the file with, so the selection
    // is not even read.
    if (connection_.connected() && !options_.Prog_self.empty() && MainFrame_OneSelectedFile(copy))
        MainFrame_OpenWithOwnProgram(copy);
}

void WQorncMyFramemain::MainFrame_OnPlaySubtitle(wxCommandEvent&) {
    ZRC_ftpres copy;
    if (connection_.connected() && MainFrame_OneSelectedFile(copy))
        MainFrame_PlayWithSubtitle(copy);
}

void WQorncMyFramemain::MainFrame_OnSpeedTest(wxCommandEvent&) {
    // The order of the tests matters, since the session is reached through engine_ and streamTls
    // through the session. A session with streamTls set gets no speed test.
    if (connection_.connected() && engine_ && engine_->session() && !engine_->session()->streamTls)
        MainFrame_StartSpeedTest();
}

void WQorncMyFramemain::MainFrame_OnStatusInfo(wxCommandEvent&) {
    if (connection_.connected()) MainFrame_ShowServerInfo();
}

// ---- rename, delete, make dir and trim ----------------------------------------------------------

void WQorncMyFramemain::MainFrame_OnRemoteRename(wxCommandEvent&) {
    if (!connection_.connected()) return;
    const int index = MainFrame_OneSelectedRemote();
    if (index < 0) return;
    // Indexing is in range because MainFrame_OneSelectedRemote found an entry for this row. The
    // reference must not be used once the dialog has opened.
    const ZRC_ftpres& e = remotePane_.entries()[static_cast<size_t>(index)];
    if (!e.flag || e.name.empty()) return;
    const std::string oldName = e.name;  // the entries may be listed again meanwhile
    std::string newName = oldName;
    if (!MainFrame_InputText(newName, text(texts_.ui, norvoc::kTextInputTitle))) return;
    bool unsafe = false;
    // Two outcomes send nothing: unsafe set to true, which is logged, and an empty argument, which
    // ends the command silently.
    const std::string argument = norvoc::renameArgument(oldName, newName, unsafe);
    // Security: a typed name that is not one plain path element is never sent.
    if (unsafe) {
        appendLog(kLineUnsafeName);
        return;
    }
    if (argument.empty() || !connection_.connected()) return;
    // The service protects RNAM like the other changes of the backup folder.
    if (MainFrame_ProveIfProtected(argument.c_str(), norvo::ftpcheck::kProtectModify) < 0) return;
    MainFrame_SendCommand("RNAM", argument.c_str(), kRenameTimeout);
    // The result of RNAM is not consulted: while the connection lasts, the list is fetched again
    // and shows what the server now holds.
    if (connection_.connected()) MainFrame_RefreshRemoteList();
}

void WQorncMyFramemain::MainFrame_OnRemoteDelete(wxCommandEvent&) {
    if (!connection_.connected()) return;
    // Whole entries are copied, so the loop below does not depend on the pane while the question
    // is open or commands run.
    std::vector<ZRC_ftpres> targets;
    for (const long r : MainFrame_SelectedRows(m_listRemote)) {
        // Row 0 is never a target, even when it is part of the selection, and entries without
        // their flag are left out as well.
        const ZRC_ftpres* e = r >= 1 ? remotePane_.entryAt(r) : nullptr;
        if (e != nullptr && e->flag) targets.push_back(*e);
    }
    if (targets.empty()) return;
    if (!MainFrame_Confirm(text(texts_.ui, norvoc::kTextDeleteWarning), nullptr,
                           ConfirmDefault::kNo) ||
        !connection_.connected())
        return;
    for (const ZRC_ftpres& e : targets) {
        // Each target is proved under its own name just before its command, so one proof does not
        // stand for the whole selection.
        if (MainFrame_ProveIfProtected(e.name.c_str(), norvo::ftpcheck::kProtectModify) < 0) return;
        const char* verb = e.type == kTypeFolder ? "RMD" : "DELE";
        // The first failure leaves the remaining targets alone. The refresh after the loop still
        // runs while connected, so deletions made up to then become visible.
        if (MainFrame_SendCommand(verb, e.name.c_str(), kDeleteTimeout) < 0 ||
            !connection_.connected())
            break;
    }
    if (connection_.connected()) MainFrame_RefreshRemoteList();
}

void WQorncMyFramemain::MainFrame_OnRemoteMakeDir(wxCommandEvent&) {
    if (!connection_.connected() || !MainFrame_SessionFacts().backupMode) return;
    std::string name;
    if (!MainFrame_InputText(name, nullptr) || !connection_.connected()) return;
    // Security: the name must stay one element of the shown folder.
    if (!norvoc::isCleanTypedName(name)) {
        appendLog(norvoc::kLineBadInput);
        return;
    }
    if (MainFrame_ProveIfProtected(name.c_str(), norvo::ftpcheck::kProtectModify) < 0) return;
    // The list is fetched again only if the command succeeded; the refresh checks the connection
    // itself.
    if (MainFrame_SendCommand("MKD", name.c_str(), 0) >= 0) MainFrame_RefreshRemoteList();
}

void WQorncMyFramemain::MainFrame_OnRemoteTrim(wxCommandEvent&) {
    if (!connection_.connected() || !MainFrame_SessionFacts().backupMode) return;
    const std::vector<long> rows = MainFrame_SelectedRows(m_listRemote);
    std::string typed;
    // The first selected entry's name is offered as a start for the input. With no selection, or
    // with row 0 first, the field starts empty.
    if (const ZRC_ftpres* e =
            !rows.empty() && rows[0] >= 1 ? remotePane_.entryAt(rows[0]) : nullptr)
        typed = e->name;
    if (!MainFrame_InputText(typed, text(texts_.ui, norvoc::kTextInputTitle))) return;
    if (!connection_.connected() || typed.size() > kTrimTextMax) return;
    if (!MainFrame_Confirm(text(texts_.ui, norvoc::kTextTrimWarning), nullptr,
                           ConfirmDefault::kNo) ||
        !connection_.connected())
        return;
    // Typing docs gives "5 *docs"; the leading 5 sets this RCPY apart from the paste, which begins
    // with 0.
    const std::string argument = "5 *" + typed;
    // The service protects every RCPY, the trim among them.
    if (MainFrame_ProveIfProtected(argument.c_str(), norvo::ftpcheck::kProtectCopy) < 0) return;
    // Neither the result nor the list is looked at afterwards, so the pane keeps its rows until
    // the next refresh.
    MainFrame_SendCommand("RCPY", argument.c_str(), 0);
}

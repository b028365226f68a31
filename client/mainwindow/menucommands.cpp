// The commands of the task, local and thread pop-ups and of the Ctrl+Alt keys.
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>

#include <cstdio>

#include "client/engine/qornclient.h"
#include "client/forms/inputdialog.h"
#include "client/mainwindow/mainframe.h"
#include "client/mainwindow/menus.h"
#include "foundations/utf8path.h"
#include "platform/desktop.h"
#include "platform/file.h"
#include "platform/thread.h"

namespace norvoc {

// The folder may come with or without a trailing slash: "/home/a" and "/home/a/" both become
// "/home/a/" once the added slash is collapsed. An empty folder would give "/name", directly under
// the root, so the make-dir and delete handlers return early when Local_dir is empty.
std::string localEntryPath(const std::string& localFolder, const std::string& name) {
    std::string prefix = localFolder + "/";
    replaceAll(prefix, "//", "/");
    // The name joins after the collapsing, so it goes into the path exactly as given.
    return prefix + name;
}

bool isUsableTypedName(const std::string& name) {
    if (!isValidFileName(name.c_str())) return false;
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would read as -61, fall below
    // 0x20 and get every accented name refused.
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

LocalRename renameLocalEntry(const std::string& localFolder, const std::string& oldName,
                             const std::string& newName) {
    // Only the new name is checked, since the old one comes from the pane's own listing. An
    // unchanged name stops here without touching the disk, and the caller reports nothing for
    // kIgnored.
    if (!isUsableTypedName(newName) || newName == oldName) return LocalRename::kIgnored;
    // The rename never replaces: an existing entry of the new name makes it fail.
    const std::string from = localEntryPath(localFolder, oldName);
    const std::string to = localEntryPath(localFolder, newName);
    return platform::renameNoReplace(from.c_str(), to.c_str()) == 0 ? LocalRename::kDone
                                                                    : LocalRename::kFailed;
}

}  // namespace norvoc

// ---- task pop-up ---------------------------------------------------------------------------

void WQorncMyFramemain::MainFrame_OnTaskRemove(wxCommandEvent&) {
    const int category = m_comboTaskCategory->GetSelection();
    // A combo box without a selection returns -1, which is handled like the pending category.
    if (category == norvoc::kCategoryPending || category < 0) {
        MainFrame_RemovePendingTasks();
        return;
    }
    // The row numbers only have meaning together with the category on display, so both go to
    // take(). The list is redrawn only if something was selected.
    const std::vector<long> rows = MainFrame_SelectedRows(m_listTask);
    taskLists_.take(category, rows);
    if (!rows.empty()) MainFrame_ShowTaskList(-1);
}

// Shared by both restart commands, which differ only in continueMode. It works only while the
// failed category is displayed, because the selected rows are used as positions in the failed
// list.
void WQorncMyFramemain::MainFrame_RestartFailedTasks(bool continueMode) {
    if (!connection_.connected() ||
        m_comboTaskCategory->GetSelection() != norvoc::kCategoryFailed ||
        taskLists_.failed().empty())
        return;
    std::vector<ZR_QornClient_Taskdata> taken =
        taskLists_.takeFailedForRestart(MainFrame_SelectedRows(m_listTask), continueMode);
    if (taken.empty()) return;
    // The tasks have already left the failed list, so each one must be handed back: to the queue
    // if the requeue succeeds, to refuseRestart otherwise. A path that did neither would lose the
    // task.
    for (ZR_QornClient_Taskdata& t : taken) {
        if (MainFrame_RequeueTask(t)) {
            taskLists_.queue(std::move(t));
        } else {
            taskLists_.refuseRestart(std::move(t));
            appendLog("Error: failed to reset failed task");
        }
    }
    // The wake-up follows the loop so that the slots find the tasks already queued.
    MainFrame_WakeTransferSlots();
    MainFrame_ShowTaskList(-1);
}

void WQorncMyFramemain::MainFrame_OnTaskRestart(wxCommandEvent&) {
    MainFrame_RestartFailedTasks(false);
}

void WQorncMyFramemain::MainFrame_OnTaskRestartContinue(wxCommandEvent&) {
    MainFrame_RestartFailedTasks(true);
}

void WQorncMyFramemain::MainFrame_OnTaskStart(wxCommandEvent&) {
    if (!connection_.connected()) return;
    appendLog("Info: post message to work thread");
    MainFrame_WakeTransferSlots();
}

void WQorncMyFramemain::MainFrame_OnTaskRefresh(wxCommandEvent&) {
    MainFrame_OnTaskCategory();
}

// ---- local pop-up --------------------------------------------------------------------------

namespace {

// The version must be strictly above the limit: with 312, a server at 312 is refused and one at
// 313 passes. The engine is tested before its session is read, so a null engine ends the check
// early.
bool uploadsAllowed(ZR_QornClient* engine, bool connected, int aboveVersion) {
    if (!connected || engine == nullptr || engine->session() == nullptr) return false;
    return static_cast<unsigned>(engine->session()->serverVersion.load()) >
               static_cast<unsigned>(aboveVersion) &&
           engine->backupMode != 0;
}

}  // namespace

void WQorncMyFramemain::MainFrame_OnLocalUpload(wxCommandEvent&) {
    if (uploadsAllowed(engine_, connection_.connected(), 312)) MainFrame_AddUploadTasks(false);
}

void WQorncMyFramemain::MainFrame_OnLocalSync(wxCommandEvent&) {
    if (!uploadsAllowed(engine_, connection_.connected(), 312)) return;
    const std::string question =
        texts_.ui[norvoc::kTextSyncUpload] + "\n" + texts_.ui[norvoc::kTextSyncUploadDeletes];
    // "No" is the default answer here, unlike in the continue command. The connection is tested
    // again because it can drop while the question is open.
    if (MainFrame_Confirm(question.c_str(), nullptr, ConfirmDefault::kNo) &&
        connection_.connected())
        MainFrame_AddUploadTasks(true);
}

void WQorncMyFramemain::MainFrame_OnLocalUploadContinue(wxCommandEvent&) {
    // Continuing an upload needs a newer server than a plain upload does: 412 is still refused,
    // 413 passes.
    if (!uploadsAllowed(engine_, connection_.connected(), 412)) return;
    if (MainFrame_Confirm(texts_.ui[norvoc::kTextBreakContinue].c_str()) && connection_.connected())
        MainFrame_AddContinueUploadTasks();
}

void WQorncMyFramemain::MainFrame_OnLocalRefresh(wxCommandEvent&) {
    MainFrame_RescanLocalDir();
}

void WQorncMyFramemain::MainFrame_OnLocalMakeDir(wxCommandEvent&) {
    if (mainSet_.Local_dir.empty()) return;
    std::string name;
    if (!MainFrame_InputText(name, nullptr) || !norvoc::isUsableTypedName(name)) return;
    if (utf8MakeDir(norvoc::localEntryPath(mainSet_.Local_dir, name).c_str()))
        MainFrame_RescanLocalDir();
    else
        appendLog("Failed to make dir");
}

void WQorncMyFramemain::MainFrame_OnLocalRename(wxCommandEvent&) {
    const std::vector<long> rows = MainFrame_SelectedRows(m_listLocal);
    // Exactly one row must be selected, and row 0 does not count as an entry. With none, several
    // or only row 0 selected, the command does nothing.
    const ZRC_ftpres* e = rows.size() == 1 && rows[0] >= 1 ? localPane_.entryAt(rows[0]) : nullptr;
    if (e == nullptr) return;
    // Copied before the dialog opens, so the name no longer depends on the pane's entry, which a
    // rescan could replace meanwhile.
    const std::string oldName = e->name;
    std::string newName = oldName;
    if (!MainFrame_InputText(newName, nullptr)) return;
    switch (norvoc::renameLocalEntry(mainSet_.Local_dir, oldName, newName)) {
    case norvoc::LocalRename::kDone: MainFrame_RescanLocalDir(); break;
    case norvoc::LocalRename::kFailed: appendLog("Failed to rename"); break;
    case norvoc::LocalRename::kIgnored: break;
    }
}

void WQorncMyFramemain::MainFrame_OnLocalDelete(wxCommandEvent&) {
    if (mainSet_.Local_dir.empty()) return;
    const std::vector<long> rows = MainFrame_SelectedRows(m_listLocal);
    if (rows.empty() || !MainFrame_Confirm(texts_.ui[norvoc::kTextDeleteWarning].c_str(), nullptr,
                                           ConfirmDefault::kNo))
        return;
    // Copies: the entries are read again only at the end.
    const std::vector<ZRC_ftpres> entries = localPane_.entries();
    for (const long r : rows) {
        // Row numbers index the copied entries directly, with row 0 left out: of 5 entries, rows 1
        // to 4 can be deleted. Testing r < 1 first also keeps a negative row from turning into a
        // huge size_t.
        if (r < 1 || static_cast<size_t>(r) >= entries.size()) continue;
        const ZRC_ftpres& e = entries[static_cast<size_t>(r)];
        const std::string path = norvoc::localEntryPath(mainSet_.Local_dir, e.name);
        // A tree is removed with its links, never following one.
        if (e.type == 0)
            utf8DeleteTree(path.c_str());
        else
            utf8RemoveFile(path.c_str());
    }
    // A single rescan after the loop also brings back into view whatever could not be removed.
    MainFrame_RescanLocalDir();
}

void WQorncMyFramemain::MainFrame_OnLocalClearInfo(wxCommandEvent&) {
    clearLog();
}

// ---- thread pop-up -------------------------------------------------------------------------

void WQorncMyFramemain::MainFrame_OnThreadStop(wxCommandEvent&) {
    if (!connection_.connected() || engine_ == nullptr) return;
    bool marked = false;
    // Row r stands for slot r + 1, as slot 0 carries the common tasks such as file mapping. With a
    // slotCount of 3, rows 0 and 1 reach slots 1 and 2, and row 2 gets a null slot and is skipped.
    for (const long r : MainFrame_SelectedRows(m_listThread)) {
        ZR_QornClient_Slot* s =
            r + 1 < engine_->slotCount ? engine_->slot(static_cast<int>(r + 1)) : nullptr;
        if (s == nullptr || !s->running) continue;
        // This only raises a flag; the handler does not wait for the transfer to end.
        s->abort = 1;
        appendLog("Success set thread task stop mode");
        marked = true;
    }
    if (marked) MainFrame_ShowThreadList();
}

void WQorncMyFramemain::MainFrame_OnThreadStart(wxCommandEvent&) {
    if (!connection_.connected() || engine_ == nullptr) return;
    bool cancelled = false;
    for (const long r : MainFrame_SelectedRows(m_listThread)) {
        ZR_QornClient_Slot* s =
            r + 1 < engine_->slotCount ? engine_->slot(static_cast<int>(r + 1)) : nullptr;
        if (s == nullptr) continue;
        // Read before the flags are cleared, because the log line and the redraw below depend on
        // the earlier state.
        const bool paused = s->running && s->pacingRequest;
        // Unlike the stop command, this also applies to slots that are not running. Both flags are
        // reset before the wake message, so the thread does not wake to find the old request.
        s->abort = 0;
        if (paused) s->pacingRequest = 0;
        // The id is loaded once, so the value tested is the value posted to; 0 means there is no
        // thread to wake.
        if (const uint32_t thread = s->threadId.load(); thread != 0)
            platform::ThreadMailbox::post(thread, WM_WORKTHREAD_WAKE);
        if (paused) {
            appendLog("Success cancel thread pause mode");
            cancelled = true;
        }
    }
    if (cancelled) MainFrame_ShowThreadList();
}

void WQorncMyFramemain::MainFrame_OnThreadRefresh(wxCommandEvent&) {
    MainFrame_ShowThreadList();
}

// ---- Ctrl+Alt keys -------------------------------------------------------------------------

void WQorncMyFramemain::MainFrame_OnClearOpenedList(wxCommandEvent&) {
    m_listOpened->Clear();
}

void WQorncMyFramemain::MainFrame_OnWakeWorkers(wxCommandEvent&) {
    if (!connection_.connected() || engine_ == nullptr) return;
    bool all = true;
    // A failure does not end the loop: slot 2 is still woken when slot 1 cannot be. "Success"
    // therefore means that both posts went through, and a missing slot counts as a failure.
    for (int i = 1; i <= 2; ++i) {
        ZR_QornClient_Slot* s = i < engine_->slotCount ? engine_->slot(i) : nullptr;
        const uint32_t thread = s != nullptr ? s->threadId.load() : 0u;
        if (thread == 0 || !platform::ThreadMailbox::post(thread, WM_WORKTHREAD_WAKE)) all = false;
    }
    appendLog(std::string("Post message to work thread :") + (all ? "Success" : "Fail"));
}

void WQorncMyFramemain::MainFrame_OnToggleDebug(wxCommandEvent&) {
    if (engine_ == nullptr || engine_->session() == nullptr) return;
    // A reference, so the toggle lands in the session itself and the log line reads the new value.
    uint8_t& flag = engine_->session()->debugLog;
    flag = flag ? 0 : 1;
    appendLog(std::string("Debugmode:") + (flag ? "Enable" : "Disable"));
}

void WQorncMyFramemain::MainFrame_OnOpenDataFolder(wxCommandEvent&) {
    // xdg-open gets the folder as one argument of its own, never through a shell.
    std::string why;
    if (!platform::openOnDesktop(folders_.data, why))
        appendLog("Failed to open " + folders_.data + ": " + why);
}

void WQorncMyFramemain::MainFrame_OnNothingChanged(wxCommandEvent&) {
    appendLog("Nothing changed in windows");
}

void WQorncMyFramemain::MainFrame_OnToggleRecordPassword(wxCommandEvent&) {
    // Only the setting in memory changes here; this handler writes no file.
    mainSet_.Record_Pass = mainSet_.Record_Pass ? 0 : 1;
    appendLog(std::string("Record password to config file : ") +
              (mainSet_.Record_Pass ? "Enable" : "Disable"));
}

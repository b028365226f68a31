// The commands of the remote list's pop-up and of its "Remote", "Expert" and "Admin tool"
// sub-menus. Each handler repeats the checks it relies on, since an id can still arrive after
// the connection changed.
#include <wx/listbox.h>
#include <wx/listctrl.h>

#include <cstdio>

#include "client/engine/qornclient.h"
#include "client/mainwindow/mainframe.h"
#include "client/mainwindow/menus.h"

namespace {

constexpr int kTextInputTitle = 22;
constexpr int kTextSyncDownload = 36;
constexpr int kTextBreakContinue = 41;
constexpr size_t kClipboardMax = 6;
constexpr int kFindMinEntries = 16;  // Find needs more entries than this
constexpr unsigned kLogClearLines = 2299;

unsigned serverVersion(ZR_QornClient* engine) {
    return engine && engine->session() ? static_cast<unsigned>(engine->session()->serverVersion.load()) : 0u;
}

bool backupMode(ZR_QornClient* engine) {
    return engine && engine->backupMode != 0;
}

}  // namespace

int WQorncMyFramemain::MainFrame_OneSelectedRemote() const {
    const std::vector<long> rows = MainFrame_SelectedRows(m_listRemote);
    if (rows.size() != 1 || static_cast<size_t>(rows[0]) >= remoteEntries_.size()) return -1;
    return static_cast<int>(rows[0]);
}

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
    for (long r = -1; (r = m_listRemote->GetNextItem(r, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) >= 0;)
        m_listRemote->SetItemState(r, 0, wxLIST_STATE_SELECTED);
    m_listRemote->EnsureVisible(index);
    m_listRemote->SetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                               wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

// ---- folders, transfers and the remote clipboard ----------------------------------------------------

void WQorncMyFramemain::MainFrame_OnRemoteRoot(wxCommandEvent&) {
    if (connected_) MainFrame_ChangeRemoteDir("/");
}

void WQorncMyFramemain::MainFrame_OnRemoteRefresh(wxCommandEvent&) {
    if (connected_) MainFrame_RefreshRemoteList();
}

void WQorncMyFramemain::MainFrame_OnRemoteDownload(wxCommandEvent&) {
    if (connected_) MainFrame_AddDownloadTasks(false);
}

void WQorncMyFramemain::MainFrame_OnRemoteSync(wxCommandEvent&) {
    if (serverVersion(engine_) <= 312) return;
    if (MainFrame_AskYesNo(uiTexts_[kTextSyncDownload]) && connected_) MainFrame_AddDownloadTasks(true);
}

void WQorncMyFramemain::MainFrame_OnRemoteDownloadContinue(wxCommandEvent&) {
    if (!connected_) return;
    if (MainFrame_AskYesNo(uiTexts_[kTextBreakContinue]) && connected_) MainFrame_AddContinueDownloadTasks();
}

void WQorncMyFramemain::MainFrame_OnRemoteCopy(wxCommandEvent&) {
    if (!connected_ || !backupMode(engine_)) return;
    const std::vector<long> rows = MainFrame_SelectedRows(m_listRemote);
    if (rows.empty() || rows.size() > kClipboardMax) return;
    remoteCopyKinds_.clear();
    remoteCopyPaths_.clear();
    for (const long r : rows) {
        if (r < 1 || static_cast<size_t>(r) >= remoteEntries_.size()) continue;
        const ZRC_ftpres& e = remoteEntries_[static_cast<size_t>(r)];
        if (e.type == 0) continue;
        remoteCopyKinds_.push_back(0);
        remoteCopyPaths_.push_back(e.flag ? norvoc::remotePath(remoteDir_, e.name) : e.name);
    }
}

void WQorncMyFramemain::MainFrame_OnRemoteFind(wxCommandEvent&) {
    if (!connected_ || remoteEntries_.size() <= static_cast<size_t>(kFindMinEntries)) return;
    std::string text;
    if (!MainFrame_InputText(text, nullptr) || !connected_) return;
    std::vector<std::string> names;
    names.reserve(remoteEntries_.size());
    for (const ZRC_ftpres& e : remoteEntries_) names.push_back(e.name);
    MainFrame_SelectRemoteRow(norvoc::findEntryContaining(names, text));
}

// ---- commands that go through the console of work slot 0 -------------------------------------

void WQorncMyFramemain::MainFrame_OnRemotePlay(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnRemoteOpen(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnPlaySubtitle(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnRemoteRename(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnRemoteDelete(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnRemoteTrim(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnRemoteMakeDir(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnServerBackup(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnServerInfo(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnNoop(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnSendMail(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnSnapshot(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnServerRestart(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnServerShutdown(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnIpList(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnUserList(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnOnlineUsers(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnLoginList(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnCrcBenchmark(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnSpeedTest(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnBadUsers(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnClearMaps(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnClearLog(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnGetBoard(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnAddBoard(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnClearPush(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnPushFile(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnCutFile(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnDeletePush(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnFileHash(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnEasyBackup(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnStatusInfo(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnDirCheck(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnLoadStatus(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnSaveStatus(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnGetHot(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnAddHot(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnClearHot(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnGetTop(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnSetTop(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnRemoveTop(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnRemotePaste(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnTempAccount(wxCommandEvent&) {}
void WQorncMyFramemain::MainFrame_OnCpuTest(wxCommandEvent&) {}

// The download and upload producers of the main window: the selected rows of a pane become
// tasks in the engine's queue and copies in the window's pending list; the transfer slots are
// woken afterwards.
#include <wx/combobox.h>
#include <wx/listctrl.h>

#include <ctime>
#include <vector>

#include "client/engine/qornclient.h"
#include "client/mainwindow/mainframe.h"
#include "client/rules/producers.h"

namespace {

std::vector<long> selectedRows(const wxListCtrl* list) {
    std::vector<long> rows;
    for (long r = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); r >= 0;
         r = list->GetNextItem(r, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(r);
    return rows;
}

}  // namespace

void WQorncMyFramemain::MainFrame_QueueTransfers(bool upload, producers::Mode mode) {
    if (engine_ == nullptr) return;
    const std::vector<long> rows = selectedRows(upload ? m_listLocal : m_listRemote);
    const std::string local = mainSet_.Local_dir;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const bool fileTime = options_.Filetime_sync != 0;
    producers::Outcome o =
        upload ? producers::QueueUploads(engine_, {localPane_.entries(), rows}, local,
                                         remotePane_.folder(), mode, fileTime, now)
               : producers::QueueDownloads(engine_, {remotePane_.entries(), rows}, local,
                                           remotePane_.folder(), mode, fileTime, now);
    for (const std::string& l : o.log) appendLog(l);
    if (o.queued.empty()) return;
    for (ZR_QornClient_Taskdata& t : o.queued) taskLists_.queue(std::move(t));
    // A download redraws only a shown pending list; an upload redraws whatever list is shown.
    if (!upload && m_comboTaskCategory->GetSelection() <= 0) MainFrame_ShowTaskList(-1);
    MainFrame_WakeTransferSlots();
    if (upload) MainFrame_ShowTaskList(-1);
}

void WQorncMyFramemain::MainFrame_WakeTransferSlots() {
    std::vector<std::string> log;
    producers::WakeTransferSlots(engine_, log);
    for (const std::string& l : log) appendLog(l);
}

void WQorncMyFramemain::MainFrame_AddDownloadTasks(bool sync) {
    MainFrame_QueueTransfers(false, sync ? producers::Mode::kSync : producers::Mode::kPlain);
}

void WQorncMyFramemain::MainFrame_AddContinueDownloadTasks() {
    MainFrame_QueueTransfers(false, producers::Mode::kContinue);
}

void WQorncMyFramemain::MainFrame_AddUploadTasks(bool sync) {
    MainFrame_QueueTransfers(true, sync ? producers::Mode::kSync : producers::Mode::kPlain);
}

void WQorncMyFramemain::MainFrame_AddContinueUploadTasks() {
    MainFrame_QueueTransfers(true, producers::Mode::kContinue);
}

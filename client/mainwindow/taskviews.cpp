// The task and work-slot views of the main window, the hand-back of a retried task and the
// removal of pending tasks.
#include <wx/combobox.h>
#include <wx/listctrl.h>

#include <algorithm>
#include <vector>

#include "client/engine/qornclient.h"
#include "client/mainwindow/mainframe.h"
#include "client/mainwindow/taskrows.h"

namespace {

// Entries of the window's text table that the rows show.
constexpr int kTextDownload = 8;
constexpr int kTextTaskSuccess = 19;

// The task lists of the category choice.
constexpr int kCategorySuccess = 1;
constexpr int kCategoryFailed = 2;

void setCell(wxListCtrl* list, long row, int column, const std::string& text, int image = -1) {
    wxListItem item;
    item.SetId(row);
    item.SetColumn(column);
    item.SetText(wxString::FromUTF8(text));
    item.SetMask(wxLIST_MASK_TEXT | (image >= 0 ? wxLIST_MASK_IMAGE : 0));
    if (image >= 0) item.SetImage(image);
    list->SetItem(item);
}

}  // namespace

taskrows::RowTexts WQorncMyFramemain::MainFrame_RowTexts() const {
    taskrows::RowTexts t;
    std::string* fields[] = {&t.download, &t.upload, &t.ftp, &t.joint, &t.jointSync, &t.busy,
                             &t.wait, nullptr, nullptr, &t.taskWait, &t.taskFail, &t.taskSuccess};
    for (int i = kTextDownload; i <= kTextTaskSuccess; ++i)
        if (std::string* f = fields[i - kTextDownload]; f != nullptr && !uiTexts_[static_cast<size_t>(i)].empty())
            *f = uiTexts_[static_cast<size_t>(i)];
    return t;
}

std::list<ZR_QornClient_Taskdata>& WQorncMyFramemain::MainFrame_TaskListOf(int which) {
    if (which < 0) which = m_comboTaskCategory->GetSelection();
    if (which == kCategorySuccess) return successTasks_;
    if (which == kCategoryFailed) return failedTasks_;
    return pendingTasks_;
}

void WQorncMyFramemain::MainFrame_ShowTaskList(int which) {
    const std::list<ZR_QornClient_Taskdata>& tasks = MainFrame_TaskListOf(which);
    const taskrows::RowTexts texts = MainFrame_RowTexts();
    m_listTask->Freeze();
    m_listTask->DeleteAllItems();
    long row = 0;
    for (const ZR_QornClient_Taskdata& t : tasks) {
        const taskrows::TaskRow r = taskrows::TaskRowOf(t, row, texts);
        m_listTask->InsertItem(row, wxString::FromUTF8(r.cells[taskrows::kColNo]), r.image);
        for (int c = taskrows::kColName; c <= taskrows::kColBytes; ++c)
            setCell(m_listTask, row, c, r.cells[static_cast<size_t>(c)]);
        if (!t.errorText.empty()) setCell(m_listTask, row, taskrows::kColError, t.errorText);
        ++row;
    }
    m_listTask->Thaw();
}

void WQorncMyFramemain::MainFrame_UpdateTaskRow(int32_t taskId) {
    const std::list<ZR_QornClient_Taskdata>& tasks = MainFrame_TaskListOf(-1);
    const taskrows::RowTexts texts = MainFrame_RowTexts();
    const long rows = m_listTask->GetItemCount();
    long row = 0;
    for (auto it = tasks.begin(); it != tasks.end() && row < rows; ++it, ++row) {
        if (it->taskId != taskId) continue;
        const taskrows::TaskStatus st = taskrows::StatusOf(it->result, texts);
        setCell(m_listTask, row, taskrows::kColStatus, *st.text, st.image);
        setCell(m_listTask, row, taskrows::kColNo, taskrows::TaskNumberText(row, it->taskId), st.image);
        setCell(m_listTask, row, taskrows::kColResult, taskrows::TaskResultText(*it));
        setCell(m_listTask, row, taskrows::kColBytes, taskrows::TaskBytesText(*it));
        if (!it->errorText.empty()) setCell(m_listTask, row, taskrows::kColError, it->errorText);
        return;
    }
}

void WQorncMyFramemain::MainFrame_ShowThreadList() {
    m_listThread->DeleteAllItems();
    if (!connected_ || engine_ == nullptr || engine_->slot(0) == nullptr) return;
    const taskrows::RowTexts texts = MainFrame_RowTexts();
    long row = 0;
    for (int i = 1; i < engine_->slotCount && i < kClientSlotMax; ++i, ++row) {
        const ZR_QornClient_Slot* s = engine_->slot(i);
        const taskrows::SlotRow r = taskrows::SlotRowOf(row, s->currentTaskId, s->pacingRequest != 0,
                                                        s->state == kSlotBatch, s->receivedBytes, s->sentBytes, texts);
        m_listThread->InsertItem(row, wxString::FromUTF8(r.number), r.image);
        setCell(m_listThread, row, 1, r.status);
        setCell(m_listThread, row, 2, r.transfer);
        setCell(m_listThread, row, 3, taskrows::ValueText(s->currentTaskId));
    }
    m_listThread->InsertItem(row, " ", taskrows::kImageWait);
    setCell(m_listThread, row, 1, " ");
}

void WQorncMyFramemain::MainFrame_UpdateThreadRow(int slot, int kind, int32_t value) {
    if (!connected_ || engine_ == nullptr || slot <= 0 || slot >= engine_->slotCount) return;
    const long row = slot - 1;
    if (row >= m_listThread->GetItemCount()) return;
    const ZR_QornClient_Slot* s = engine_->slot(slot);
    if (s == nullptr) return;
    const taskrows::RowTexts texts = MainFrame_RowTexts();
    if (kind == 0 || kind == 1) {
        const taskrows::SlotRow r = taskrows::SlotRowOf(row, s->currentTaskId, s->pacingRequest != 0, kind == 1,
                                                        s->receivedBytes, s->sentBytes, texts);
        setCell(m_listThread, row, 0, r.number, r.image);
        setCell(m_listThread, row, 1, r.status);
    }
    setCell(m_listThread, row, 2, taskrows::SlotBytesText(s->receivedBytes, s->sentBytes));
    setCell(m_listThread, row, 3, taskrows::ValueText(value));
}

bool WQorncMyFramemain::MainFrame_RequeueTask(const ZR_QornClient_Taskdata& task) {
    return engine_ != nullptr && taskrows::RequeueTask(engine_, task, options_.Filetime_sync != 0);
}

void WQorncMyFramemain::MainFrame_RemovePendingTasks() {
    if (m_comboTaskCategory->GetSelection() == kCategorySuccess ||
        m_comboTaskCategory->GetSelection() == kCategoryFailed || pendingTasks_.empty())
        return;
    std::vector<long> rows;
    for (long r = m_listTask->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); r >= 0;
         r = m_listTask->GetNextItem(r, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(r);
    // Highest row first, so that a removal never shifts a row still to be handled.
    std::sort(rows.rbegin(), rows.rend());
    for (const long r : rows) {
        if (pendingTasks_.empty()) break;
        if (r < 0 || static_cast<size_t>(r) >= pendingTasks_.size()) continue;
        auto it = std::next(pendingTasks_.begin(), r);
        if (connected_ && engine_ != nullptr && !taskrows::TakeBackQueuedTask(engine_, it->taskId)) {
            appendLog(taskrows::BusyTaskWarning(it->taskId));
            continue;
        }
        pendingTasks_.erase(it);
    }
    MainFrame_ShowTaskList(-1);
}

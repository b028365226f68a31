// The task and work-slot views of the main window, the hand-back of a retried task and the
// removal of pending tasks.
#include <wx/combobox.h>
#include <wx/listctrl.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "client/engine/qornclient.h"
#include "client/mainwindow/mainframe.h"
#include "client/mainwindow/texts.h"
#include "client/rules/taskrows.h"
#include "platform/clock.h"

namespace {

// Entries of the window's text table that the rows show.

void setCell(wxListCtrl* list, long row, int column, const std::string& text, int image = -1) {
    wxListItem item;
    item.SetId(row);
    item.SetColumn(column);
    item.SetText(wxString::FromUTF8(text));
    // The image bit is set only when an image is given, so a text update without one leaves the
    // image the cell already shows.
    item.SetMask(wxLIST_MASK_TEXT | (image >= 0 ? wxLIST_MASK_IMAGE : 0));
    if (image >= 0) item.SetImage(image);
    list->SetItem(item);
}

// A few pixels of a list stay free, so that columns whose needs fit never call for a
// horizontal scroll bar.
constexpr int kListMargin = 8;

}  // namespace

// Gives a reference into the settings, so a write through it changes the stored widths. A list
// that is none of the three tested falls to the local one.
std::vector<int32_t>& WQorncMyFramemain::MainFrame_StoredWidths(wxListCtrl* list) {
    return list == m_listTask     ? mainSet_.Task_List
           : list == m_listThread ? mainSet_.Thread_List
           : list == m_listRemote ? mainSet_.Ftp_List
                                  : mainSet_.Local_List;
}

// Three figures go into a column's width: its stored width as the base, the width its title and
// measured cells need, and the client width the columns share. The taskrows functions do the
// dividing; this method measures and applies.
void WQorncMyFramemain::MainFrame_FitColumns(wxListCtrl* list) {
    // From the widths the columns were made with (the stored ones), so that a list made
    // smaller gives its columns' extra back.
    const bool tasks = list == m_listTask;
    const std::vector<int32_t>& stored = MainFrame_StoredWidths(list);
    const int columns = list->GetColumnCount();
    std::vector<int> base(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c)
        base[static_cast<size_t>(c)] =
            static_cast<size_t>(c) < stored.size() ? stored[static_cast<size_t>(c)] : 0;
    std::vector<int> cells;
    std::vector<int> needs = norvoc::columnNeeds(list, 0, norvoc::kMeasuredRows, &cells);
    // The last row holds the longest row number of a long list.
    if (const long last = list->GetItemCount() - 1; last >= norvoc::kMeasuredRows) {
        // Rows 0 to kMeasuredRows - 1 are measured already, so one more row is enough, and only
        // when the last one lies beyond them.
        const std::vector<int> lastNeeds = norvoc::columnNeeds(list, last, 1);
        for (size_t c = 0; c < needs.size() && c < lastNeeds.size(); ++c)
            needs[c] = std::max(needs[c], lastNeeds[c]);
    }
    const int width = list->GetClientSize().x - kListMargin;
    // The file lists' names and the thread list's transfer figures run long.
    static constexpr int kPaneGrowing[] = {1};
    static constexpr int kThreadGrowing[] = {2};
    const std::vector<int> fitted =
        tasks
            ? taskrows::TaskColumnWidths(base, width, needs, cells)
            : taskrows::PaneColumnWidths(base, needs,
                                         list == m_listThread ? std::span<const int>(kThreadGrowing)
                                                              : std::span<const int>(kPaneGrowing),
                                         width);
    // A column already at its fitted width is not set again, since this can run from the progress
    // updates through MainFrame_FitCutRow.
    for (int c = 0; c < columns; ++c)
        if (list->GetColumnWidth(c) != fitted[static_cast<size_t>(c)])
            list->SetColumnWidth(c, fitted[static_cast<size_t>(c)]);
}

void WQorncMyFramemain::MainFrame_FitCutRow(wxListCtrl* list, long row) {
    // Only a cell that no longer fits its column calls for measuring the whole list (a title
    // may have given way).
    std::vector<int> cells;
    // The returned needs include the titles and are dropped; a title wider than its column would
    // otherwise start a full refit on each update.
    norvoc::columnNeeds(list, row, 1, &cells);
    for (int c = 0; c < static_cast<int>(cells.size()); ++c)
        if (cells[static_cast<size_t>(c)] > list->GetColumnWidth(c)) {
            MainFrame_FitColumns(list);
            return;
        }
}

taskrows::RowTexts WQorncMyFramemain::MainFrame_RowTexts() const {
    taskrows::RowTexts t;
    // Position i belongs to text index kTextDownload + i, so the array has to span that index
    // range exactly; a null skips a text that the rows do not show.
    std::string* fields[] = {&t.download,  &t.upload,   &t.ftp,      &t.joint,
                             &t.jointSync, &t.busy,     &t.wait,     nullptr,
                             nullptr,      &t.taskWait, &t.taskFail, &t.taskSuccess};
    for (int i = norvoc::kTextDownload; i <= norvoc::kTextTaskSuccess; ++i)
        if (std::string* f = fields[i - norvoc::kTextDownload];
            f != nullptr && !texts_.ui[static_cast<size_t>(i)].empty())
            *f = texts_.ui[static_cast<size_t>(i)];
    // kUnusedUiText is the filler that resetUiTexts puts into entries without a default. It would
    // otherwise appear as a cell text, so it counts as missing here.
    if (const std::string& complete = texts_.ui[static_cast<size_t>(norvoc::kTextAlreadyComplete)];
        !complete.empty() && complete != norvoc::kUnusedUiText)
        t.alreadyComplete = complete;
    return t;
}

// A negative which stands for the category the combo box shows.
const norvoc::TaskLists::List& WQorncMyFramemain::MainFrame_TaskListOf(int which) const {
    return taskLists_.of(which < 0 ? m_comboTaskCategory->GetSelection() : which);
}

// Rebuilds the view from nothing: rows are numbered by position in the list, and
// MainFrame_UpdateTaskRow later finds its row by that same position. A change in the list's order
// or length therefore calls for showing it again before rows are updated.
void WQorncMyFramemain::MainFrame_ShowTaskList(int which) {
    const std::list<ZR_QornClient_Taskdata>& tasks = MainFrame_TaskListOf(which);
    const taskrows::RowTexts texts = MainFrame_RowTexts();
    m_listTask->Freeze();
    m_listTask->DeleteAllItems();
    long row = 0;
    auto show = [&](const ZR_QornClient_Taskdata& t) {
        const taskrows::TaskRow r =
            taskrows::TaskRowOf(t, row, texts, taskLists_.progressOf(t.taskId));
        m_listTask->InsertItem(row, wxString::FromUTF8(r.cells[taskrows::kColNo]), r.image);
        for (int c = taskrows::kColName; c <= taskrows::kColBytes; ++c)
            setCell(m_listTask, row, c, r.cells[static_cast<size_t>(c)]);
        if (!t.errorText.empty()) setCell(m_listTask, row, taskrows::kColError, t.errorText);
        ++row;
    };
    for (const ZR_QornClient_Taskdata& t : tasks) show(t);
    // The pending view goes on showing the tasks that ended under it, after the pending ones,
    // so that the row numbers of the pending tasks stay those of the pending list.
    if (&tasks == &taskLists_.pending())
        for (const ZR_QornClient_Taskdata& t : taskLists_.endedShown()) show(t);
    MainFrame_FitColumns(m_listTask);
    m_listTask->Thaw();
}

// The two requests are handled apart: the local list is rescanned at once, while the remote
// request stays set until a listing can start. Without a connection, an engine or a remote folder
// there is nothing to list, and the request is dropped.
void WQorncMyFramemain::MainFrame_RelistAfterTransfers() {
    if (taskLists_.takeRelistLocal()) MainFrame_RescanLocalDir();
    if (!taskLists_.relistRemoteWanted()) return;
    if (!connection_.connected() || engine_ == nullptr || remotePane_.folder().empty()) {
        taskLists_.takeRelistRemote();
        return;
    }
    // The remote listing is a common task of slot 0: while another one runs (its wait dialog
    // is up), the timer's next tick lists.
    const ZR_QornClient_Slot* s = engine_->slot(0);
    if (s == nullptr || s->commonOp != kOpIdle ||
        (owned_.waitDialog != nullptr && owned_.waitDialog->IsModal()))
        return;
    // The request is taken before the listing is queued, so the next timer tick does not queue a
    // second one. The queued call runs later from the event loop, when the connection may be gone,
    // and so tests it again.
    taskLists_.takeRelistRemote();
    CallAfter([this] {
        if (connection_.connected()) MainFrame_RefreshRemoteList();
    });
}

void WQorncMyFramemain::MainFrame_UpdateProgress() {
    if (!connection_.connected() || engine_ == nullptr) return;
    const uint64_t now = platform::tickCount64();
    const bool pendingShown = m_comboTaskCategory->GetSelection() <= 0;
    for (int i = 1; i < engine_->slotCount && i < kClientSlotMax; ++i) {
        const ZR_QornClient_Slot* s = engine_->slot(i);
        // The id is read once and used for the rest of the pass, because the slot's value can
        // change meanwhile.
        const int32_t id = s != nullptr ? s->currentTaskId.load() : 0;
        if (id == 0 || s->state != kSlotBatch) continue;
        // Bytes of this task alone: with 7000 received, 1000 sent and a base of 5000, moved is
        // 3000. The clamp keeps a base above the counters from giving a negative count.
        const int64_t moved =
            std::max<int64_t>(0, s->receivedBytes + s->sentBytes - s->taskBaseBytes);
        const int64_t rate = taskLists_.slotRate(i, id, moved, now);
        const taskrows::Progress* p = taskLists_.measure(id, moved, s->taskKeptBytes, rate, now);
        if (p == nullptr) continue;
        if (pendingShown) MainFrame_UpdateTaskRow(id);
        const long row = i - 1;
        if (row < m_listThread->GetItemCount()) {
            setCell(m_listThread, row, 2, taskrows::ProgressText(*p));
            MainFrame_FitCutRow(m_listThread, row);
        }
    }
    // Relisting waits until no task is pending; the request stays set and is looked at again on
    // the next update.
    if (taskLists_.relistRemoteWanted() && taskLists_.pending().empty())
        MainFrame_RelistAfterTransfers();
}

// Walks the shown list in step with the row numbers. Tasks that ended under the pending view stand
// below the pending ones and come from another list, so they are not reached and their rows stay
// as they are.
void WQorncMyFramemain::MainFrame_UpdateTaskRow(int32_t taskId) {
    const std::list<ZR_QornClient_Taskdata>& tasks = MainFrame_TaskListOf(-1);
    const taskrows::RowTexts texts = MainFrame_RowTexts();
    const long rows = m_listTask->GetItemCount();
    long row = 0;
    for (auto it = tasks.begin(); it != tasks.end() && row < rows; ++it, ++row) {
        if (it->taskId != taskId) continue;
        const taskrows::TaskStatus st = taskrows::StatusOf(it->result, texts);
        setCell(m_listTask, row, taskrows::kColStatus, *st.text, st.image);
        setCell(m_listTask, row, taskrows::kColNo, taskrows::TaskNumberText(row, it->taskId),
                st.image);
        setCell(m_listTask, row, taskrows::kColResult, taskrows::TaskResultText(*it));
        const taskrows::Progress* p = taskLists_.progressOf(it->taskId);
        setCell(m_listTask, row, taskrows::kColBytes,
                p != nullptr ? taskrows::ProgressText(*p) : taskrows::TaskBytesText(*it, texts));
        if (!it->errorText.empty()) setCell(m_listTask, row, taskrows::kColError, it->errorText);
        MainFrame_FitCutRow(m_listTask, row);
        return;
    }
}

void WQorncMyFramemain::MainFrame_ShowThreadList() {
    m_listThread->DeleteAllItems();
    if (!connection_.connected() || engine_ == nullptr || engine_->slot(0) == nullptr) return;
    const taskrows::RowTexts texts = MainFrame_RowTexts();
    long row = 0;
    for (int i = 1; i < engine_->slotCount && i < kClientSlotMax; ++i, ++row) {
        const ZR_QornClient_Slot* s = engine_->slot(i);
        const taskrows::SlotRow r =
            taskrows::SlotRowOf(row, s->currentTaskId, s->pacingRequest != 0,
                                s->state == kSlotBatch, s->receivedBytes, s->sentBytes, texts);
        m_listThread->InsertItem(row, wxString::FromUTF8(r.number), r.image);
        setCell(m_listThread, row, 1, r.status);
        setCell(m_listThread, row, 2, r.transfer);
        setCell(m_listThread, row, 3, taskrows::ValueText(s->currentTaskId));
    }
    // One blank row closes the list: with a slotCount of 4, within kClientSlotMax, slots 1 to 3
    // take rows 0 to 2 and the blank one is row 3.
    m_listThread->InsertItem(row, " ", taskrows::kImageWait);
    setCell(m_listThread, row, 1, " ");
    MainFrame_FitColumns(m_listThread);
}

// Kinds 0 and 1 also rewrite number, image and status, with kind 1 taken as batch in place of the
// slot's state that MainFrame_ShowThreadList reads. Other kinds touch only the byte figures and
// the value.
void WQorncMyFramemain::MainFrame_UpdateThreadRow(int slot, int kind, int32_t value) {
    if (!connection_.connected() || engine_ == nullptr || slot <= 0 || slot >= engine_->slotCount)
        return;
    const long row = slot - 1;
    if (row >= m_listThread->GetItemCount()) return;
    const ZR_QornClient_Slot* s = engine_->slot(slot);
    if (s == nullptr) return;
    const taskrows::RowTexts texts = MainFrame_RowTexts();
    if (kind == 0 || kind == 1) {
        const taskrows::SlotRow r =
            taskrows::SlotRowOf(row, s->currentTaskId, s->pacingRequest != 0, kind == 1,
                                s->receivedBytes, s->sentBytes, texts);
        setCell(m_listThread, row, 0, r.number, r.image);
        setCell(m_listThread, row, 1, r.status);
    }
    setCell(m_listThread, row, 2, taskrows::SlotBytesText(s->receivedBytes, s->sentBytes));
    setCell(m_listThread, row, 3, taskrows::ValueText(value));
    MainFrame_FitCutRow(m_listThread, row);
}

bool WQorncMyFramemain::MainFrame_RequeueTask(const ZR_QornClient_Taskdata& task) {
    return engine_ != nullptr && taskrows::RequeueTask(engine_, task, options_.Filetime_sync != 0);
}

// The selected row numbers refer to the pending list, so the method returns when the done or
// failed tasks are shown.
void WQorncMyFramemain::MainFrame_RemovePendingTasks() {
    if (m_comboTaskCategory->GetSelection() == norvoc::kCategoryDone ||
        m_comboTaskCategory->GetSelection() == norvoc::kCategoryFailed ||
        taskLists_.pending().empty())
        return;
    // A task the engine has already handed to a slot stays.
    taskLists_.take(norvoc::kCategoryPending, MainFrame_SelectedRows(m_listTask),
                    [this](const ZR_QornClient_Taskdata& t) {
                        // True removes the task. Without a connection or engine nothing has to be
                        // taken back from a queue; otherwise the engine must give the task up
                        // first, or it could still run a task that is no longer listed.
                        if (!connection_.connected() || engine_ == nullptr ||
                            taskrows::TakeBackQueuedTask(engine_, t.taskId))
                            return true;
                        appendLog(taskrows::BusyTaskWarning(t.taskId));
                        return false;
                    });
    MainFrame_ShowTaskList(-1);
}

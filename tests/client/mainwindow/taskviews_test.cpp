// The task and work-slot views in the window: rows as drawn, which list a producer redraws,
// removing pending tasks against the engine's queue, and the speed line of the timer.
#include <gtest/gtest.h>

#include <functional>

#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include "client/engine/qornclient.h"
#include "client/mainwindow/texts.h"
#include "tests/client/mainwindow/client_fixture.h"

namespace {

using namespace clienttest;

class TaskViewsTest : public ClientFrameTest {
protected:
    void SetUp() override {
        ClientFrameTest::SetUp();
        if (HasFatalFailure()) return;
        open();
        engine()->Setup();
    }
    ZR_QornClient* engine() { return frame()->engine(); }
    // Queues a task as the engine's producers do; adjust (when given) changes it first.
    void pend(int32_t id, int32_t type = kTaskFileDownload,
              const std::function<void(ZR_QornClient_Taskdata&)>& adjust = nullptr) {
        ZR_QornClient_Taskdata t;
        t.valid = 1;
        t.taskId = id;
        t.type = type;
        t.localFolder = "/in";
        t.remoteFolder = "/demo";
        t.names = "n" + std::to_string(id);
        if (adjust) adjust(t);
        frame()->editTaskLists().queue(t);
    }
    std::string cell(wxListCtrl* list, long row, int column) {
        return utf8(list->GetItemText(row, column));
    }
    int image(wxListCtrl* list, long row) {
        wxListItem item;
        item.SetId(row);
        item.SetMask(wxLIST_MASK_IMAGE);
        list->GetItem(item);
        return item.GetImage();
    }
    std::string status() { return utf8(frame()->GetStatusBar()->GetStatusText()); }
    std::vector<int32_t> pendingIds() {
        std::vector<int32_t> ids;
        for (const auto& t : frame()->taskLists().pending()) ids.push_back(t.taskId);
        return ids;
    }
};

TEST_F(TaskViewsTest, RowsFollowTheChosenListAndSingleEventsRefreshOneRow) {
    pend(5);
    pend(6, kTaskDirUpload, [](ZR_QornClient_Taskdata& t) {
        t.localFolder = "/home/u/docs";
        t.remoteFolder = "/up/docs";
    });
    // A failed task at the end of the failed list (result -1).
    ZR_QornClient_Taskdata failed = *frame()->taskLists().pendingTask(6);
    failed.taskId = 9;
    failed.errorText = "Connect failed 2";
    frame()->editTaskLists().refuseRestart(failed);

    frame()->MainFrame_ShowTaskList(-1);
    wxListCtrl* list = frame()->taskList();
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(cell(list, 0, 0), "0:5");
    EXPECT_EQ(cell(list, 0, 1), "/in<--/demo : n5");
    EXPECT_EQ(cell(list, 1, 1), "/home/u/docs--->>>/up/docs");
    EXPECT_EQ(cell(list, 1, 2), "Upload");
    EXPECT_EQ(cell(list, 1, 5), "Joint");
    EXPECT_EQ(cell(list, 1, 6), "Task wait");
    EXPECT_EQ(cell(list, 1, 7), "Succ:0 Fail:0");
    EXPECT_EQ(cell(list, 1, 8), "0 bytes");
    EXPECT_EQ(image(list, 1), 0);

    // A start event refreshes the cells of that row only.
    frame()->taskReport(1, norvoc::kTaskCodeStarted, 6);
    EXPECT_EQ(cell(list, 1, 6), "Busy");
    ASSERT_NE(frame()->taskLists().progressOf(6), nullptr);
    EXPECT_EQ(cell(list, 1, 8), taskrows::ProgressText(*frame()->taskLists().progressOf(6)));
    EXPECT_EQ(image(list, 1), 1);
    EXPECT_EQ(cell(list, 1, 3), "0");                        // not a refreshed cell
    frame()->taskReport(1, norvoc::kTaskCodeStarted, 1234);  // not shown: nothing changes
    EXPECT_EQ(cell(list, 0, 6), "Task wait");

    frame()->MainFrame_ShowTaskList(2);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(cell(list, 0, 6), "Task fail");
    EXPECT_EQ(cell(list, 0, 10), "Connect failed 2");
    EXPECT_EQ(image(list, 0), 3);
    gui::runEvents(200);
    shot("task_list_failed.png");
}

TEST_F(TaskViewsTest, DownloadsLeaveAShownFailedListUploadsRedrawIt) {
    frame()->setConnected(true);
    frame()->mainSet().Local_dir = "/home/u/in";
    frame()->editRemotePane().setFolder("/demo");
    frame()->editRemotePane().setEntries(
        {ZRC_ftpres(1, 0, 0, 0, ".."), ZRC_ftpres(1, 5, 3, 0, "a.txt")});
    frame()->editLocalPane().setEntries(frame()->remotePane().entries());
    ZR_QornClient_Taskdata failed;
    failed.taskId = 3;
    failed.type = kTaskFileDownload;
    frame()->editTaskLists().refuseRestart(failed);  // failed, result -1
    engine()->slotCount = 3;                         // two transfer slots, without threads
    frame()->taskCategory()->SetSelection(2);
    frame()->MainFrame_ShowTaskList(-1);
    wxListCtrl* list = frame()->taskList();
    // A marker in the shown row tells whether the list was drawn again.
    list->SetItem(0, 1, "marker");

    frame()->remoteList()->SetItemCount(2);  // the pane's rows show its entries
    select(frame()->remoteList(), {1});
    frame()->MainFrame_AddDownloadTasks(false);
    EXPECT_EQ(frame()->taskLists().pending().size(), 1u);
    EXPECT_EQ(cell(list, 0, 1), "marker");

    frame()->localList()->SetItemCount(2);
    select(frame()->localList(), {1});
    frame()->MainFrame_AddUploadTasks(false);
    EXPECT_EQ(frame()->taskLists().pending().size(), 2u);
    EXPECT_NE(cell(list, 0, 1), "marker");
    EXPECT_EQ(list->GetItemCount(), 1);  // still the failed list
    // Slots without threads cannot be woken: one warning for each transfer slot and wake-up.
    int warnings = 0;
    for (const auto& l : log())
        warnings += l == "Warning: failed to send message to sub work thread";
    EXPECT_EQ(warnings, 4);
    frame()->setConnected(false);
}

TEST_F(TaskViewsTest, AnUnsafeListedNameQueuesNothingAndIsLogged) {
    frame()->setConnected(true);
    frame()->mainSet().Local_dir = temp_.file("in");
    frame()->editRemotePane().setFolder("/demo");
    frame()->editRemotePane().setEntries(
        {ZRC_ftpres(1, 0, 0, 0, ".."), ZRC_ftpres(1, 5, 3, 0, "fine.txt"),
         ZRC_ftpres(1, 5, 3, 0, "a\r\nb"), ZRC_ftpres(1, 0, 0, 0, "../x")});
    frame()->remoteList()->SetItemCount(4);
    select(frame()->remoteList(), {1, 2});
    frame()->MainFrame_AddDownloadTasks(false);
    EXPECT_EQ(lastLog(), "Unsafe file or dir name a\\x0d\\x0ab");
    select(frame()->remoteList(), {1, 3});
    frame()->MainFrame_AddDownloadTasks(true);
    EXPECT_EQ(lastLog(), "Unsafe file or dir name ../x");
    EXPECT_TRUE(frame()->taskLists().pending().empty());
    EXPECT_EQ(engine()->QueuedTaskCount(), 0u);
    frame()->setConnected(false);
}

TEST_F(TaskViewsTest, RemovingPendingTasksRespectsTasksASlotTook) {
    for (int32_t id = 1; id <= 5; ++id) {
        pend(id);
        ASSERT_TRUE(AddFileDownloadTask(engine(), "/demo", "/in", "x", id, true, false));
    }
    frame()->MainFrame_ShowTaskList(-1);
    frame()->setConnected(true);
    select(frame()->taskList(), {1, 3});
    menu(norvoc::MenuId::kTaskRemove);
    EXPECT_EQ(pendingIds(), (std::vector<int32_t>{1, 3, 5}));
    EXPECT_EQ(engine()->QueuedTaskCount(), 3u);
    EXPECT_EQ(frame()->taskList()->GetItemCount(), 3);

    // Task 3 left the queue (a slot took it) while others still wait: it stays, with the warning.
    ASSERT_TRUE(engine()->RemoveQueuedTask(3));
    select(frame()->taskList(), {0, 1});
    menu(norvoc::MenuId::kTaskRemove);
    EXPECT_EQ(pendingIds(), (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(lastLog(), "Warning: task is busy, failed to remove id=3");

    // Once the queue is empty, a copy goes even while a slot may still work on it.
    ASSERT_TRUE(engine()->RemoveQueuedTask(5));
    select(frame()->taskList(), {0, 1});
    menu(norvoc::MenuId::kTaskRemove);
    EXPECT_TRUE(frame()->taskLists().pending().empty());
    frame()->setConnected(false);
}

// A window 1920 pixels wide: the task list's columns fill it, the long cells widest, and a
// long name that the stored width would cut is shown whole.
TEST_F(TaskViewsTest, TaskCellsUseTheListsWidth) {
    pend(7, kTaskDirDownload, [](ZR_QornClient_Taskdata& t) {
        t.remoteFolder = "/demo/summer";
        t.localFolder = "/home/user/Pictures";
    });
    frame()->MainFrame_ShowTaskList(-1);
    frame()->SetSize(1920, 700);
    wxListCtrl* list = frame()->taskList();
    gui::runEventsUntil([&] { return list->GetColumnWidth(1) > 150; }, 3000);
    gui::runEvents(200);
    int sum = 0;
    for (int c = 0; c < list->GetColumnCount(); ++c) sum += list->GetColumnWidth(c);
    EXPECT_LE(sum, list->GetClientSize().x);
    EXPECT_GE(sum, list->GetClientSize().x - 16);
    const std::string name = cell(list, 0, 1);
    EXPECT_GE(list->GetColumnWidth(1), list->GetTextExtent(wxString::FromUTF8(name)).x) << name;
    shot("task_list_wide.png");
}

// The cells whose text is wider than their column (with the list's cell margins), as
// "row,column: text".
std::vector<std::string> cutCells(wxListCtrl* list) {
    std::vector<std::string> cut;
    for (long r = 0; r < list->GetItemCount(); ++r) {
        std::vector<int> cell;
        norvoc::columnNeeds(list, r, 1, &cell);
        for (int c = 0; c < list->GetColumnCount(); ++c) {
            const std::string text = utf8(list->GetItemText(r, c));
            if (!text.empty() && cell[static_cast<size_t>(c)] > list->GetColumnWidth(c))
                cut.push_back(std::to_string(r) + "," + std::to_string(c) + ": " + text);
        }
    }
    return cut;
}

// A 5 MiB download and a 3 MiB upload ended under the pending view and a third transfer
// running, in a window of either screen size: every cell of the task and the thread lists
// shows whole (the empty columns' titles give way first; where the cells need more than the
// list's width, it scrolls), also after the running transfer's progress grew its cells.
TEST_F(TaskViewsTest, NoTaskOrThreadCellIsCut) {
    frame()->setConnected(true);
    engine()->slotCount = 3;
    // Started, then ended under the pending view at about 28 MB/s.
    auto end = [&](int32_t id, int32_t type, int64_t bytes) {
        pend(id, type, [&](ZR_QornClient_Taskdata& t) {
            t.names = "file" + std::to_string(id) + ".bin";
            t.totalBytes = bytes;
        });
        frame()->editTaskLists().start(id, 1000);
        norvoc::TaskOutcome outcome;
        outcome.result = kTaskResultDone;
        outcome.successCount = 1;
        outcome.byteCount = bytes;
        frame()->editTaskLists().end(id, outcome, 1000 + bytes * 1000 / 28000000, true);
    };
    end(8, kTaskFileDownload, 5242880);
    end(9, kTaskFileUpload, 3145728);
    pend(10, kTaskFileDownload, [](ZR_QornClient_Taskdata& t) {
        t.totalBytes = 104857600;
        // A name long enough that the empty columns have to give their titles' room at 1920.
        t.localFolder = "/home/user/Downloads/" + std::string(40, 'd');
    });
    frame()->MainFrame_ShowTaskList(-1);
    frame()->MainFrame_ShowThreadList();
    ZR_QornClient_Slot* slot = engine()->slot(1);
    slot->state = kSlotBatch;
    slot->currentTaskId = 10;
    slot->receivedBytes = 52428800;
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{1024, 768}}) {
        frame()->SetSize(w, h);
        gui::runEventsUntil([&] { return frame()->GetSize().x == w; }, 3000);
        gui::runEvents(200);
        frame()->MainFrame_UpdateProgress();
        wxListCtrl* tasks = frame()->taskList();
        EXPECT_EQ(cutCells(tasks), std::vector<std::string>{}) << w;
        EXPECT_EQ(cutCells(frame()->threadList()), std::vector<std::string>{}) << w;
        shot("task_list_" + std::to_string(w) + ".png");
    }
    slot->currentTaskId = 0;
    slot->state = 0;
    frame()->setConnected(false);
}

TEST_F(TaskViewsTest, SlotListAndItsRowEvents) {
    engine()->slotCount = 3;
    frame()->MainFrame_ShowThreadList();
    EXPECT_EQ(frame()->threadList()->GetItemCount(), 0);  // not connected
    frame()->setConnected(true);
    engine()->slot(2)->pacingRequest = 1;
    engine()->slot(2)->currentTaskId = 12;
    engine()->slot(2)->receivedBytes = 1048576;
    engine()->slot(1)->state = kSlotBatch;
    frame()->MainFrame_ShowThreadList();
    wxListCtrl* list = frame()->threadList();
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(cell(list, 0, 0), "0:0");
    EXPECT_EQ(cell(list, 0, 1), "Busy");
    EXPECT_EQ(image(list, 0), 1);
    EXPECT_EQ(cell(list, 1, 0), "1:12 (Paused)");
    EXPECT_EQ(cell(list, 1, 1), "Wait");
    EXPECT_EQ(cell(list, 1, 2), "1048576 : 0");
    EXPECT_EQ(cell(list, 1, 3), "12");
    EXPECT_EQ(cell(list, 2, 0), " ");
    EXPECT_EQ(cell(list, 2, 1), " ");

    engine()->slot(2)->pacingRequest = 0;
    frame()->taskReport(2, norvoc::kTaskCodeBusy, 0);
    EXPECT_EQ(cell(list, 1, 0), "1:12");
    EXPECT_EQ(cell(list, 1, 1), "Busy");
    EXPECT_EQ(image(list, 1), 1);
    engine()->slot(2)->sentBytes = 5;
    frame()->taskReport(2, norvoc::kTaskCodeRunning, 12);
    EXPECT_EQ(cell(list, 1, 1), "Busy");  // progress leaves the state
    EXPECT_EQ(cell(list, 1, 2), "1048576 : 5");
    frame()->taskReport(2, norvoc::kTaskCodeWaiting, 0);
    EXPECT_EQ(cell(list, 1, 1), "Wait");
    EXPECT_EQ(image(list, 1), 0);
    EXPECT_EQ(cell(list, 1, 3), "0");
    frame()->taskReport(3, norvoc::kTaskCodeBusy, 0);  // no such slot
    frame()->taskReport(0, norvoc::kTaskCodeBusy, 0);
    EXPECT_EQ(list->GetItemCount(), 3);
    gui::runEvents(200);
    shot("thread_list.png");
    frame()->setConnected(false);
    frame()->MainFrame_ShowThreadList();
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST_F(TaskViewsTest, TimerTicksDrawTheSpeedLineAndClearTheLog) {
    frame()->setConnected(true);
    ZR_QornClient_Session* session = engine()->session();
    frame()->tick();
    EXPECT_EQ(status(), "--");
    frame()->setStatusLine("untouched");
    for (int i = 0; i < 5; ++i) frame()->tick();
    EXPECT_EQ(status(), "untouched");  // nothing moved
    session->downloadedBytes = 2048;
    frame()->tick();
    EXPECT_EQ(status(), "Down:2.0 KiB/s | Up:0 B/s (2048 : 0)  ");
    frame()->tick();
    EXPECT_EQ(status(), "Down:0 B/s | Up:0 B/s (2048 : 0)  ");
    frame()->setStatusLine("untouched");
    for (int i = 0; i < 1500; ++i) frame()->appendLog("line");
    for (int i = 0; i < 3; ++i) frame()->tick();
    EXPECT_EQ(status(), "untouched");
    EXPECT_GE(frame()->logList()->GetCount(), 1500u);
    frame()->tick();  // the twelfth: a forced redraw, and the log cleared
    EXPECT_EQ(status(), "Down:0 B/s | Up:0 B/s (2048 : 0)  ");
    EXPECT_EQ(frame()->logList()->GetCount(), 0u);
    frame()->setConnected(false);
    frame()->tick();
    EXPECT_EQ(status(),
              "Down:0 B/s | Up:0 B/s (2048 : 0)  ");  // a disconnected tick does nothing
}

}  // namespace

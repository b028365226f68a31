// The window's task lists: a task's start and end, the moves between pending, done and failed,
// the rows taken out of a list, the restart of failed tasks and the slots' transfer rates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/rules/tasklists.h"

// Named, so that its helpers stay apart from those of the other tests of a unity build.
namespace tasklists_test {

using norvoc::TaskLists;

ZR_QornClient_Taskdata task(int32_t id, int32_t type = -1) {
    ZR_QornClient_Taskdata t;
    t.valid = 1;
    t.taskId = id;
    t.type = type;
    t.totalBytes = 1000;
    return t;
}

std::vector<int32_t> ids(const TaskLists::List& list) {
    std::vector<int32_t> out;
    for (const auto& t : list) out.push_back(t.taskId);
    return out;
}

TEST(TaskLists, CategoryChoosesTheList) {
    TaskLists lists;
    EXPECT_EQ(&lists.of(norvoc::kCategoryPending), &lists.pending());
    EXPECT_EQ(&lists.of(norvoc::kCategoryDone), &lists.done());
    EXPECT_EQ(&lists.of(norvoc::kCategoryFailed), &lists.failed());
    EXPECT_EQ(&lists.of(7), &lists.pending());
}

TEST(TaskLists, StartAndEndKeepTheTaskFigures) {
    TaskLists lists;
    lists.queue(task(1));
    lists.queue(task(2, 3));
    EXPECT_EQ(lists.start(9, 5000), nullptr);
    EXPECT_EQ(lists.progressOf(9), nullptr);
    const ZR_QornClient_Taskdata* t = lists.start(2, 5000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->taskId, 2);
    EXPECT_EQ(t->result, 1);
    ASSERT_NE(lists.progressOf(2), nullptr);
    EXPECT_EQ(lists.progressOf(2)->size, 1000);
    EXPECT_EQ(lists.progressOf(2)->startMs, 5000u);

    // Ended after 2 s with 600 bytes: the average rate; a remote transfer lists that pane again.
    ZR_QornClient_Taskdata ended = *t;
    ended.result = kTaskResultDone;
    ended.byteCount = 600;
    lists.noteEnd(ended, 7000, true);
    const taskrows::Progress* p = lists.progressOf(2);
    EXPECT_EQ(p->moved, 600);
    EXPECT_EQ(p->rate, 300);
    EXPECT_TRUE(p->done);
    EXPECT_EQ(ids(lists.endedShown()), (std::vector<int32_t>{2}));
    EXPECT_TRUE(lists.relistRemoteWanted());
    EXPECT_FALSE(lists.takeRelistLocal());

    // A download that failed while another view was shown: not among the ended ones shown.
    ZR_QornClient_Taskdata first = lists.pending().front();
    first.result = kTaskResultFailed;
    lists.noteEnd(first, 8000, false);
    EXPECT_FALSE(lists.progressOf(1)->done);
    EXPECT_EQ(lists.progressOf(1)->rate, 0);  // it never started
    EXPECT_EQ(lists.endedShown().size(), 1u);
    EXPECT_TRUE(lists.takeRelistLocal());
}

// An ended task takes the record's fields and moves by its result (below 100 it failed); only a
// pending task ends; a disconnect fails every pending task.
TEST(TaskLists, EndMovesByResultAndADisconnectFailsEveryPendingTask) {
    TaskLists lists;
    for (int32_t id : {9, 1, 2, 3, 4}) lists.queue(task(id));
    norvoc::TaskOutcome refusedOutcome;
    refusedOutcome.result = kTaskResultFailed;
    lists.end(9, refusedOutcome, 1000, false);
    norvoc::TaskOutcome doneOutcome;
    doneOutcome.result = kTaskResultDone + 1;
    doneOutcome.successCount = 3;
    doneOutcome.failureCount = 1;
    doneOutcome.byteCount = 700;
    doneOutcome.secondByteCount = -5;
    doneOutcome.thirdByteCount = 7;
    const ZR_QornClient_Taskdata* ended = lists.end(1, doneOutcome, 2000, false);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended, &lists.done().back());
    EXPECT_EQ(ended->result, kTaskResultDone + 1);
    EXPECT_EQ(ended->successCount, 3);
    EXPECT_EQ(ended->failureCount, 1);
    EXPECT_EQ(ended->byteCount, 700);
    EXPECT_EQ(ended->secondByteCount, -5);
    EXPECT_EQ(ended->thirdByteCount, 7);
    // The bytes moved and those already in place (the third byte count).
    EXPECT_EQ(lists.progressOf(1)->moved, 707);
    norvoc::TaskOutcome lowOutcome;
    lowOutcome.result = 5;
    lowOutcome.errorText = "refused";
    EXPECT_EQ(lists.end(2, lowOutcome, 3000, false)->result, kTaskResultFailed);
    EXPECT_EQ(lists.end(2, doneOutcome, 3000, false), nullptr);  // no longer pending
    EXPECT_EQ(lists.end(77, doneOutcome, 3000, false), nullptr);
    EXPECT_EQ(ids(lists.done()), (std::vector<int32_t>{1}));
    EXPECT_EQ(ids(lists.failed()), (std::vector<int32_t>{9, 2}));
    EXPECT_EQ(lists.failed().back().errorText, "refused");

    lists.measure(3, 10, 0, 1, 4000);
    lists.failAllPending("Failed by disconnect");
    EXPECT_TRUE(lists.pending().empty());
    EXPECT_EQ(ids(lists.failed()), (std::vector<int32_t>{9, 2, 3, 4}));
    for (auto it = std::next(lists.failed().begin(), 2); it != lists.failed().end(); ++it) {
        EXPECT_EQ(it->result, kTaskResultFailed);
        EXPECT_EQ(it->windowValue, 0);
        EXPECT_EQ(it->secondWindowValue, -1);
        EXPECT_EQ(it->errorText, "Failed by disconnect");
    }
}

TEST(TaskLists, TakeRowsHighestFirstAndKeepsWhatCannotBeTaken) {
    struct Case {
        std::vector<long> rows;
        std::vector<int32_t> taken;
        std::vector<int32_t> left;
    } cases[] = {
        {{0, 2}, {3, 1}, {2, 4, 5}},
        {{4, 1, 3}, {5, 4, 2}, {1, 3}},
        {{5, 9, -1}, {}, {1, 2, 3, 4, 5}},
        {{0, 1, 2, 3, 4}, {5, 4, 3, 2, 1}, {}},
    };
    for (const Case& c : cases) {
        TaskLists::List list = {task(1), task(2), task(3), task(4), task(5)};
        std::vector<int32_t> taken;
        for (const auto& t : TaskLists::takeRows(list, c.rows)) taken.push_back(t.taskId);
        EXPECT_EQ(taken, c.taken) << ::testing::PrintToString(c.rows);
        EXPECT_EQ(ids(list), c.left) << ::testing::PrintToString(c.rows);
    }
    // A task the engine no longer gives back stays in its row.
    TaskLists::List list = {task(1), task(2), task(3)};
    std::vector<int32_t> asked;
    TaskLists::takeRows(list, {0, 1, 2}, [&](const ZR_QornClient_Taskdata& t) {
        asked.push_back(t.taskId);
        return t.taskId != 2;
    });
    EXPECT_EQ(asked, (std::vector<int32_t>{3, 2, 1}));
    EXPECT_EQ(ids(list), (std::vector<int32_t>{2}));
}

TEST(TaskLists, RestartTakesFailedTasksBackToTheirStart) {
    for (const bool continueMode : {false, true}) {
        TaskLists lists;
        for (int32_t id : {1, 2, 3}) {
            ZR_QornClient_Taskdata t = task(id);
            t.valid = 0;
            t.secondWindowValue = 4;
            lists.queue(t);
            norvoc::TaskOutcome broken;
            broken.result = kTaskResultFailed;
            broken.successCount = 2;
            broken.failureCount = 1;
            broken.byteCount = 500;
            broken.errorText = "broken";
            lists.end(id, broken, 1000, false);
        }
        const auto taken = lists.takeFailedForRestart({2, 0}, continueMode);
        ASSERT_EQ(taken.size(), 2u);
        EXPECT_EQ(taken[0].taskId, 3);
        EXPECT_EQ(taken[1].taskId, 1);
        for (const auto& t : taken) {
            EXPECT_EQ(t.valid, 1);
            EXPECT_EQ(t.result, 0);
            EXPECT_EQ(t.successCount, 0);
            EXPECT_EQ(t.failureCount, 0);
            EXPECT_EQ(t.byteCount, 0);
            EXPECT_EQ(t.secondWindowValue, -1);
            EXPECT_EQ(t.errorText, "");
            EXPECT_EQ(t.continueMode, continueMode ? 1 : 0);
            EXPECT_EQ(lists.progressOf(t.taskId), nullptr);
        }
        EXPECT_EQ(ids(lists.failed()), (std::vector<int32_t>{2}));
        EXPECT_NE(lists.progressOf(2), nullptr);
    }
}

// Queued tasks join the pending list in order; a restart the engine refused goes back to the
// end of the failed list as failed (-1); a change of view lets the ended tasks shown go.
TEST(TaskLists, QueueRefusedRestartAndAChangeOfView) {
    TaskLists lists;
    for (int32_t id : {4, 5}) lists.queue(task(id));
    lists.refuseRestart(task(1));
    ZR_QornClient_Taskdata refused = task(2);
    refused.result = 0;
    lists.refuseRestart(refused);
    EXPECT_EQ(ids(lists.pending()), (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(ids(lists.failed()), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(lists.failed().back().result, -1);
    lists.noteEnd(task(3), 1000, true);
    EXPECT_EQ(ids(lists.endedShown()), (std::vector<int32_t>{3}));
    lists.viewChanged();
    EXPECT_TRUE(lists.endedShown().empty());
    EXPECT_EQ(ids(lists.pending()), (std::vector<int32_t>{4, 5}));
}

// A look at a running task keeps its figures (its start: the first look unless it was noted
// at its start), and only a pending task has any; a relist wish is taken once.
TEST(TaskLists, MeasureRunningTasksAndTakeTheRelistWishesOnce) {
    TaskLists lists;
    lists.queue(task(1));
    lists.queue(task(2));
    EXPECT_EQ(lists.measure(9, 100, 0, 10, 4000), nullptr);
    EXPECT_EQ(lists.progressOf(9), nullptr);
    const taskrows::Progress* p = lists.measure(1, 100, 0, 10, 4000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->moved, 100);
    EXPECT_EQ(p->size, 1000);
    EXPECT_EQ(p->rate, 10);
    EXPECT_EQ(p->startMs, 4000u);
    p = lists.measure(1, 300, 0, 20, 6000);
    EXPECT_EQ(p->moved, 300);
    EXPECT_EQ(p->startMs, 4000u);
    EXPECT_EQ(lists.pendingTask(1)->byteCount, 300);
    ASSERT_NE(lists.start(2, 5000), nullptr);
    EXPECT_EQ(lists.measure(2, 50, 0, 5, 7000)->startMs, 5000u);
    // A continued file counts the bytes that were there already: 87% once 20 of its 1000
    // bytes came after the 850 kept, its own byte count the 20 moved.
    p = lists.measure(2, 20, 850, 5, 7500);
    EXPECT_EQ(p->moved, 870);
    EXPECT_EQ(taskrows::ProgressText(*p).substr(0, 4), "87% ");
    EXPECT_EQ(lists.pendingTask(2)->byteCount, 20);
    ZR_QornClient_Taskdata ended = *lists.pendingTask(2);
    ended.byteCount = 150;
    ended.thirdByteCount = 850;
    ended.result = kTaskResultDone;
    lists.noteEnd(ended, 9000, false);
    EXPECT_EQ(lists.progressOf(2)->moved, 1000);
    EXPECT_EQ(lists.progressOf(2)->rate, 150 * 1000 / 4000);

    ZR_QornClient_Taskdata upload = task(3, -1);
    upload.result = kTaskResultDone;
    lists.noteEnd(upload, 8000, false);
    EXPECT_TRUE(lists.takeRelistLocal());
    EXPECT_FALSE(lists.takeRelistLocal());
    EXPECT_FALSE(lists.takeRelistRemote());
}

TEST(TaskLists, SlotRateCountsTheBytesSinceTheLastLookAtTheSameTask) {
    TaskLists lists;
    EXPECT_EQ(lists.slotRate(1, 7, 1000, 10000), 0);  // the first look
    EXPECT_EQ(lists.slotRate(1, 7, 3000, 11000), 2000);
    EXPECT_EQ(lists.slotRate(2, 8, 500, 11000), 0);   // another slot has a meter of its own
    EXPECT_EQ(lists.slotRate(1, 7, 3000, 11000), 0);  // no time passed
    EXPECT_EQ(lists.slotRate(1, 7, 2000, 11500), 0);  // a restarted count never goes below 0
    EXPECT_EQ(lists.slotRate(1, 9, 9000, 12500), 0);  // the slot took another task
    EXPECT_EQ(lists.slotRate(1, 9, 9500, 13000), 1000);
    EXPECT_EQ(lists.slotRate(2, 8, 1000, 12000), 500);
}

}  // namespace tasklists_test

// The window's task lists without a window: the pending, done and failed tasks, the figures
// of the tasks that run or ran, and the moves between the lists. The window shows one list at
// a time in its task view, chosen by the category (0 pending, 1 done, 2 failed).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "client/engine/taskdata.h"
#include "client/rules/taskrows.h"

namespace norvoc {

constexpr int kCategoryPending = 0;
constexpr int kCategoryDone = 1;
constexpr int kCategoryFailed = 2;

// What the engine's record of an ended task reports.
struct TaskOutcome {
    int result = 0;
    int successCount = 0;
    int failureCount = 0;
    int64_t byteCount = 0;
    int64_t secondByteCount = 0;
    int64_t thirdByteCount = 0;
    std::string errorText;
};

class TaskLists {
public:
    using List = std::list<ZR_QornClient_Taskdata>;

    const List& pending() const { return pending_; }
    const List& done() const { return done_; }
    const List& failed() const { return failed_; }
    // Tasks that ended while the pending view was shown: it keeps showing them, after the
    // pending ones, until the user changes the view.
    const List& endedShown() const { return endedShown_; }
    // The list of a category: 1 done, 2 failed, any other pending.
    const List& of(int category) const;
    // The pending task of the id, or null.
    const ZR_QornClient_Taskdata* pendingTask(int32_t taskId) const;
    // The figures of a task that runs or ran, or null.
    const taskrows::Progress* progressOf(int32_t taskId) const;

    // Whether the remote pane waits to be listed again (the wish stays until taken).
    bool relistRemoteWanted() const { return relistRemote_; }
    // Whether the panes must be listed again, each wish cleared as it is taken.
    bool takeRelistLocal() { return std::exchange(relistLocal_, false); }
    bool takeRelistRemote() { return std::exchange(relistRemote_, false); }
    // A look at a running pending task: the bytes it moved (its byteCount too) and those of its
    // files that were in place already (kept: a continued file counts from its start), its
    // rate, its size, and this look as its start when none was noted. Null when no pending
    // task has the id.
    const taskrows::Progress* measure(int32_t taskId, int64_t moved, int64_t kept, int64_t rate,
                                      uint64_t nowMs);
    // The pending task has started at nowMs: result 1 and fresh figures. Null when no pending
    // task has the id.
    const ZR_QornClient_Taskdata* start(int32_t taskId, uint64_t nowMs);
    // The ending of a task (its fields as the engine's record set them): its final figures,
    // its place among the ended ones shown when the pending view is shown, and the pane it
    // changed.
    void noteEnd(const ZR_QornClient_Taskdata& task, uint64_t nowMs, bool pendingShown);
    // The pending task of the id ended as the engine's record says (a result below 100 counts
    // as failed): it takes the record's fields, its ending is noted (noteEnd) and it moves to
    // the done (result 100 or more) or failed list. The task in its new list; null when no
    // pending task has the id.
    const ZR_QornClient_Taskdata* end(int32_t taskId, const TaskOutcome& outcome, uint64_t nowMs,
                                      bool pendingShown);
    // A task the engine queued: it goes to the end of the pending list.
    void queue(ZR_QornClient_Taskdata task);
    // A failed task taken for a restart that the engine refused to queue again: back to the end
    // of the failed list, with result -1.
    void refuseRestart(ZR_QornClient_Taskdata task);
    // The user chose another view: the tasks that ended under the pending view go from it.
    void viewChanged() { endedShown_.clear(); }
    // Every pending task fails with the reason and moves to the end of the failed list.
    void failAllPending(const std::string& reason);
    // Takes the rows of a list out, highest row first (so that no removal moves a row still
    // to be taken); rows beyond the list, and those canTake (when given) refuses, stay. The
    // tasks taken, in that order.
    using CanTake = std::function<bool(const ZR_QornClient_Taskdata&)>;
    static std::vector<ZR_QornClient_Taskdata> takeRows(List& list, std::vector<long> rows,
                                                        const CanTake& canTake = nullptr);
    // takeRows on the list of a category.
    std::vector<ZR_QornClient_Taskdata> take(int category, const std::vector<long>& rows,
                                             const CanTake& canTake = nullptr);
    // Takes failed tasks for a restart: cleared results and figures, continuing partial
    // files when asked.
    std::vector<ZR_QornClient_Taskdata> takeFailedForRestart(const std::vector<long>& rows,
                                                             bool continueMode);

    // The rate of the slot's transfer from the bytes it moved since the last look at it
    // (0 at the first look at a task), and notes this look.
    int64_t slotRate(int slot, int32_t taskId, int64_t moved, uint64_t nowMs);

private:
    // Per slot: the task measured last, its bytes then and when.
    struct SlotMeter {
        int32_t taskId = 0;
        int64_t moved = 0;
        uint64_t atMs = 0;
    };
    List& listOf(int category);
    ZR_QornClient_Taskdata* findPending(int32_t taskId);

    List pending_, done_, failed_, endedShown_;
    // The figures of the tasks that run or ran, by task id.
    std::map<int32_t, taskrows::Progress> progress_;
    // The panes that ended transfers changed, listed again when the pending list is empty.
    bool relistLocal_ = false;
    bool relistRemote_ = false;
    std::map<int, SlotMeter> slotMeters_;
};

}  // namespace norvoc

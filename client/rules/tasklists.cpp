/*
 * Keeps tasks in linked lists by state, with their progress figures in a separate map by task id.
 * A task enters through queue; start and measure fill its figures, and end writes the outcome, has
 * noteEnd finish the figures, then splices the task to done or failed. takeFailedForRestart
 * removes failed tasks and clears their results; the caller puts them back through queue or
 * refuseRestart. No lock guards this shared state, so calls must not overlap between threads.
 */
#include "client/rules/tasklists.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace norvoc {

TaskLists::List& TaskLists::listOf(int category) {
    if (category == kCategoryDone) return done_;
    if (category == kCategoryFailed) return failed_;
    return pending_;
}

const TaskLists::List& TaskLists::of(int category) const {
    return const_cast<TaskLists*>(this)->listOf(category);
}

ZR_QornClient_Taskdata* TaskLists::findPending(int32_t taskId) {
    const auto it =
        std::find_if(pending_.begin(), pending_.end(),
                     [taskId](const ZR_QornClient_Taskdata& t) { return t.taskId == taskId; });
    return it != pending_.end() ? &*it : nullptr;
}

const ZR_QornClient_Taskdata* TaskLists::pendingTask(int32_t taskId) const {
    return const_cast<TaskLists*>(this)->findPending(taskId);
}

// The map keeps its entries in place, so the pointer stays good until takeFailedForRestart erases
// the id; later looks change the figures behind it.
const taskrows::Progress* TaskLists::progressOf(int32_t taskId) const {
    const auto it = progress_.find(taskId);
    return it != progress_.end() ? &it->second : nullptr;
}

// With 300 bytes moved and 700 kept, the progress shows 1000 while byteCount becomes 300, because
// the average rate in noteEnd must count transferred bytes alone.
const taskrows::Progress* TaskLists::measure(int32_t taskId, int64_t moved, int64_t kept,
                                             int64_t rate, uint64_t nowMs) {
    ZR_QornClient_Taskdata* t = findPending(taskId);
    if (t == nullptr) return nullptr;
    taskrows::Progress& p = progress_[taskId];
    p.moved = moved + kept;
    p.size = t->totalBytes;
    p.rate = rate;
    if (p.startMs == 0) p.startMs = nowMs;
    t->byteCount = moved;
    return &p;
}

void TaskLists::queue(ZR_QornClient_Taskdata task) {
    pending_.push_back(std::move(task));
}

void TaskLists::refuseRestart(ZR_QornClient_Taskdata task) {
    // takeFailedForRestart set the result to 0, which StatusOf would show as waiting; a negative
    // one shows as failed again.
    task.result = -1;
    failed_.push_back(std::move(task));
}

const ZR_QornClient_Taskdata* TaskLists::start(int32_t taskId, uint64_t nowMs) {
    ZR_QornClient_Taskdata* t = findPending(taskId);
    if (t == nullptr) return nullptr;
    t->result = 1;
    taskrows::Progress& p = progress_[taskId];
    // Drops the rate and the done mark of an earlier run, which would otherwise show 100% at once.
    p = taskrows::Progress{};
    p.size = t->totalBytes;
    p.startMs = nowMs;
    return t;
}

// Needs the final result and byte counts in t already. With 5000 bytes in 2000 ms the average is
// 2500 bytes a second; bytes that were in place count as moved but not in the rate. Without a
// noted start the last rate stays.
void TaskLists::noteEnd(const ZR_QornClient_Taskdata& t, uint64_t nowMs, bool pendingShown) {
    taskrows::Progress& p = progress_[t.taskId];
    p.moved = t.byteCount + t.thirdByteCount;
    p.size = t.totalBytes;
    p.done = t.result >= kTaskResultDone;
    // A finished task keeps its average rate.
    if (p.startMs != 0 && nowMs > p.startMs)
        p.rate = t.byteCount * 1000 / static_cast<int64_t>(nowMs - p.startMs);
    // A copy, because the task itself goes on to the done or failed list.
    if (pendingShown) endedShown_.push_back(t);
    (t.type < 0 ? relistLocal_ : relistRemote_) = true;
}

const ZR_QornClient_Taskdata* TaskLists::end(int32_t taskId, const TaskOutcome& outcome,
                                             uint64_t nowMs, bool pendingShown) {
    const auto it =
        std::find_if(pending_.begin(), pending_.end(),
                     [taskId](const ZR_QornClient_Taskdata& t) { return t.taskId == taskId; });
    if (it == pending_.end()) return nullptr;
    // A leftover 0 or 1 would read as waiting or busy in StatusOf, so everything below done
    // becomes failed.
    it->result = outcome.result < kTaskResultDone ? kTaskResultFailed : outcome.result;
    it->successCount = outcome.successCount;
    it->failureCount = outcome.failureCount;
    it->byteCount = outcome.byteCount;
    it->secondByteCount = outcome.secondByteCount;
    it->thirdByteCount = outcome.thirdByteCount;
    it->errorText = outcome.errorText;
    noteEnd(*it, nowMs, pendingShown);
    // A splice keeps the element, so the task stays where the returned pointer points.
    List& into = it->result >= kTaskResultDone ? done_ : failed_;
    into.splice(into.end(), pending_, it);
    return &*it;
}

void TaskLists::failAllPending(const std::string& reason) {
    for (ZR_QornClient_Taskdata& t : pending_) {
        t.result = kTaskResultFailed;
        t.windowValue = 0;
        t.secondWindowValue = -1;
        t.errorText = reason;
    }
    failed_.splice(failed_.end(), pending_);
}

std::vector<ZR_QornClient_Taskdata> TaskLists::takeRows(List& list, std::vector<long> rows,
                                                        const CanTake& canTake) {
    // Rows must be distinct: after an erase the next task moves up into that row, and a repeated
    // number would take it too.
    std::sort(rows.rbegin(), rows.rend());
    std::vector<ZR_QornClient_Taskdata> taken;
    for (const long r : rows) {
        if (r < 0 || static_cast<size_t>(r) >= list.size()) continue;
        const auto it = std::next(list.begin(), r);
        if (canTake && !canTake(*it)) continue;
        taken.push_back(std::move(*it));
        list.erase(it);
    }
    return taken;
}

std::vector<ZR_QornClient_Taskdata> TaskLists::take(int category, const std::vector<long>& rows,
                                                    const CanTake& canTake) {
    return takeRows(listOf(category), rows, canTake);
}

std::vector<ZR_QornClient_Taskdata> TaskLists::takeFailedForRestart(const std::vector<long>& rows,
                                                                    bool continueMode) {
    std::vector<ZR_QornClient_Taskdata> taken = takeRows(failed_, rows);
    for (ZR_QornClient_Taskdata& t : taken) {
        t.valid = 1;
        t.result = t.successCount = t.failureCount = 0;
        t.byteCount = 0;
        t.secondWindowValue = -1;
        t.errorText.clear();
        progress_.erase(t.taskId);
        // The flag is only ever set here, so a task that already continued partial files keeps
        // doing so.
        if (continueMode) t.continueMode = 1;
    }
    return taken;
}

int64_t TaskLists::slotRate(int slot, int32_t taskId, int64_t moved, uint64_t nowMs) {
    SlotMeter& m = slotMeters_[slot];
    int64_t rate = 0;
    // The same task must have been seen earlier: this avoids mixing two tasks' bytes, a division
    // by zero and an unsigned wrap. From 3000 bytes at 1000 ms to 8000 at 3000 ms gives 2500 a
    // second; a falling count gives 0.
    if (m.taskId == taskId && nowMs > m.atMs)
        rate =
            std::max<int64_t>(0, (moved - m.moved) * 1000 / static_cast<int64_t>(nowMs - m.atMs));
    m = SlotMeter{taskId, moved, nowMs};
    return rate;
}

}  // namespace norvoc

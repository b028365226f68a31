/*
 * Turns task records and slot figures into the strings, images and column widths of the lists, and
 * hands tasks to the engine's queue or takes them out of it. TaskRowOf and TaskEndLine are put
 * together from the same small text functions, so a row and its log line describe a task alike.
 * PaneColumnWidths and TaskColumnWidths prepare the limits and leave the sharing of pixels to
 * ColumnWidths. The text and width functions keep no state; RequeueTask and TakeBackQueuedTask act
 * on the engine.
 */
#include "client/rules/taskrows.h"

#include <algorithm>
#include <ctime>
#include <iterator>

#include "client/engine/localhelp.h"
#include "client/engine/qornclient.h"
#include "client/rules/browserules.h"
#include "foundations/lock.h"
#include "platform/format.h"

namespace taskrows {

namespace {

constexpr size_t kWarningSize = 200;

// Meant for numbers and short fixed words. Folder names, file names and error texts are joined as
// strings by the callers, so the 128 bytes never limit them. A negative count from the formatter
// gives an empty string.
std::string printed(const char* format, auto... values) {
    char text[128];
    const int n = platform::boundedFormat(text, sizeof text, format, values...);
    return n >= 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

}  // namespace

// The text pointer leads into t, so t must outlive the returned status. Results from 2 up to just
// below done count as waiting, like 0.
TaskStatus StatusOf(int32_t result, const RowTexts& t) {
    if (result == 1) return {&t.busy, kImageBusy};
    if (result < 0) return {&t.taskFail, kImageFailed};
    if (result >= kTaskResultDone) return {&t.taskSuccess, kImageSuccess};
    return {&t.taskWait, kImageWait};
}

std::string TaskNumberText(long row, int32_t taskId) {
    return printed("%ld:%ld", row, static_cast<long>(taskId));
}

// The local side stands left and the remote side right, with the arrow head pointing at the
// receiver. Single-file tasks alone list their names; a joint transfer shows dots in their place.
std::string TaskDescription(const ZR_QornClient_Taskdata& t) {
    const std::string& local = t.localFolder;
    const std::string& remote = t.remoteFolder;
    switch (t.type) {
    case kTaskFileDownload: return local + "<--" + remote + " : " + t.names;
    case kTaskJointDownload: return local + "<<--" + remote + " : ...";
    case kTaskDirDownload: return local + "<<<---" + remote;
    case kTaskMirrorDownload: return local + "<<<===" + remote;
    case kTaskFileUpload: return local + " : " + t.names + "-->" + remote;
    case kTaskJointUpload: return "...-->>" + remote;
    case kTaskDirUpload: return local + "--->>>" + remote;
    case kTaskMirrorUpload: return local + "===>>>" + remote;
    default: return "-Unknown type-";
    }
}

// Everything below 1 reads as a download, 0 included, whereas TaskDescription and TaskKind match
// exact types.
std::string TaskDirection(const ZR_QornClient_Taskdata& t, const RowTexts& texts) {
    std::string s = t.type < 1 ? texts.download : texts.upload;
    if (t.continueMode) s += " <c>";
    return s;
}

std::string TaskKind(int32_t type, const RowTexts& t) {
    switch (type) {
    case kTaskFileDownload:
    case kTaskFileUpload: return t.ftp;
    case kTaskJointDownload:
    case kTaskJointUpload:
    case kTaskDirDownload:
    case kTaskDirUpload: return t.joint;
    case kTaskMirrorDownload:
    case kTaskMirrorUpload: return t.jointSync;
    default: return "?";
    }
}

std::string TaskTimeText(int64_t time) {
    return paneTimeText(time);
}

std::string TaskResultText(const ZR_QornClient_Taskdata& t) {
    return printed("Succ:%d Fail:%d", t.successCount, t.failureCount);
}

std::string TaskBytesText(const ZR_QornClient_Taskdata& t, const RowTexts& texts) {
    // The third count holds bytes that were already in place. A failed task, or one with nothing
    // in place either, still reports "0 bytes".
    if (t.result >= kTaskResultDone && t.byteCount == 0 && t.thirdByteCount > 0)
        return texts.alreadyComplete;
    return printed("%" PRId64 " bytes", t.byteCount);
}

std::string TaskSizeText(const ZR_QornClient_Taskdata& t) {
    return printed("%" PRId64, t.totalBytes > 0 ? t.totalBytes : t.byteCount);
}

// Spare is the list width less all columns, each first raised to its need. Widths 100 and 50 with
// needs 60 and 50 in a list of 120 leave -30: the last column has nothing to give, the first gives
// 30 and ends at 70.
std::vector<int> ColumnWidths(const std::vector<int>& widths, const std::vector<int>& needs,
                              std::span<const int> growing, int clientWidth,
                              const std::vector<int>& cellNeeds) {
    std::vector<int> out = widths;
    const size_t n = out.size();
    auto need = [&](size_t c) { return c < needs.size() ? needs[c] : 0; };
    int spare = clientWidth;
    for (size_t c = 0; c < n; ++c) {
        out[c] = std::max(out[c], need(c));
        spare -= out[c];
    }
    // While the columns are wider than the list, the first count give back what they hold
    // beyond floor(column), the last (the reserved ones) first, so that the columns before
    // them come into view.
    auto giveBack = [&](size_t count, auto floor) {
        // Testing spare first ends the loop once the columns fit and keeps the clamp's upper bound
        // above zero. The lower bound of 0 keeps a column already narrower than its floor from
        // being widened.
        for (size_t d = std::min(n, count); spare < 0 && d-- > 0;) {
            const int give = std::clamp(out[d] - floor(d), 0, -spare);
            out[d] -= give;
            spare += give;
        }
    };
    // Columns past the end of needs are left out of this round and keep their width.
    giveBack(needs.size(), need);
    // Runs only when cellNeeds has entries and the first round did not free enough. The count also
    // keeps the index inside cellNeeds.
    giveBack(cellNeeds.size(), [&](size_t c) { return std::max(cellNeeds[c], kNarrowestColumn); });
    // Indexes outside the list are dropped before the division below; with none left, the spare
    // pixels stay unused.
    std::vector<int> grow;
    for (const int g : growing)
        if (g >= 0 && static_cast<size_t>(g) < n) grow.push_back(g);
    // The last growing columns take the pixels that do not share out evenly.
    for (size_t i = 0; spare > 0 && i < grow.size(); ++i) {
        // Dividing by the columns still to come hands out every pixel: 10 over three columns gives
        // 3, 3 and 4.
        const int share = spare / static_cast<int>(grow.size() - i);
        out[static_cast<size_t>(grow[i])] += share;
        spare -= share;
    }
    return out;
}

// Raising a growing column's need to its given width stops ColumnWidths from shrinking it below
// that. Passing no cellNeeds leaves out the second round, which would cut into titles.
std::vector<int> PaneColumnWidths(const std::vector<int>& widths, const std::vector<int>& needs,
                                  std::span<const int> growing, int clientWidth) {
    std::vector<int> kept = needs;
    // ColumnWidths lets only columns with a need entry give back, so each column gets one; a
    // filled-in 0 lets that column shrink down to nothing.
    kept.resize(std::max(kept.size(), widths.size()), 0);
    for (const int g : growing)
        if (g >= 0 && static_cast<size_t>(g) < widths.size())
            kept[static_cast<size_t>(g)] =
                std::max(kept[static_cast<size_t>(g)], widths[static_cast<size_t>(g)]);
    return ColumnWidths(widths, kept, growing, clientWidth);
}

std::vector<int> TaskColumnWidths(const std::vector<int>& widths, int clientWidth,
                                  const std::vector<int>& needs,
                                  const std::vector<int>& cellNeeds) {
    static constexpr int kGrowing[] = {kColName, kColBytes, kColError};
    // The error column is the highest growing index, so a shorter list would lack a column meant
    // to grow.
    if (widths.size() <= static_cast<size_t>(kColError)) return widths;
    return ColumnWidths(widths, needs, kGrowing, clientWidth, cellNeeds);
}

std::string ProgressText(const Progress& p) {
    // The percentage and the rate first: a narrow column still shows them.
    if (p.size <= 0) return RateText(p.rate) + printed("  %" PRId64 " bytes", p.moved);
    // A done task shows 100 even if it moved less than its size, and a count past the size is held
    // at 100. The division rounds down, so 999 of 1000 bytes still shows 99. The return above
    // keeps the size from being zero.
    const int64_t percent = p.done || p.moved >= p.size ? 100 : p.moved * 100 / p.size;
    return printed("%" PRId64 "%%  ", percent) + RateText(p.rate) +
           printed("  %" PRId64 " / %" PRId64 " bytes", p.moved, p.size);
}

std::string TaskStartLine(const ZR_QornClient_Taskdata& t) {
    return printed("Task %ld start: ", static_cast<long>(t.taskId)) + TaskDescription(t);
}

std::string TaskEndLine(const ZR_QornClient_Taskdata& t, const RowTexts& texts) {
    const bool done = t.result >= kTaskResultDone;
    std::string line =
        printed(done ? "Task %ld done: " : "Task %ld failed: ", static_cast<long>(t.taskId));
    if (!done) line += (t.errorText.empty() ? std::string("no reason given") : t.errorText) + ", ";
    // Success and failure counts are given for every type but the two single-file ones, an unknown
    // type included.
    const bool joint = t.type != kTaskFileDownload && t.type != kTaskFileUpload;
    if (joint) line += TaskResultText(t) + ", ";
    return line + TaskBytesText(t, texts) + ", " + TaskDescription(t);
}

// The record supplies every cell except the bytes cell, which shows progress when it is given. A
// null progress is fine: the cell then falls back to the byte count.
TaskRow TaskRowOf(const ZR_QornClient_Taskdata& t, long row, const RowTexts& texts,
                  const Progress* progress) {
    TaskRow r;
    const TaskStatus st = StatusOf(t.result, texts);
    r.image = st.image;
    r.cells[kColNo] = TaskNumberText(row, t.taskId);
    r.cells[kColName] = TaskDescription(t);
    r.cells[kColType] = TaskDirection(t, texts);
    r.cells[kColSize] = TaskSizeText(t);
    // The record's second 64-bit value is the time the task was queued or finished.
    r.cells[kColTime] = TaskTimeText(t.secondByteCount);
    r.cells[kColKind] = TaskKind(t.type, texts);
    r.cells[kColStatus] = *st.text;
    r.cells[kColResult] = TaskResultText(t);
    r.cells[kColBytes] = progress != nullptr ? ProgressText(*progress) : TaskBytesText(t, texts);
    r.cells[kColError] = t.errorText;
    return r;
}

std::string SlotBytesText(int64_t received, int64_t sent) {
    return printed("%" PRIu64 " : %" PRIu64, static_cast<uint64_t>(received),
                   static_cast<uint64_t>(sent));
}

std::string ValueText(int32_t value) {
    return printed("%ld", static_cast<long>(value));
}

// Paused and busy are independent: a paused slot can still show as busy, since the pause is marked
// only in the number cell.
SlotRow SlotRowOf(long row, int32_t taskId, bool paused, bool busy, int64_t received, int64_t sent,
                  const RowTexts& texts) {
    SlotRow r;
    r.number = TaskNumberText(row, taskId);
    if (paused) r.number += " (Paused)";
    r.status = busy ? texts.busy : texts.wait;
    r.transfer = SlotBytesText(received, sent);
    r.image = busy ? kImageBusy : kImageWait;
    return r;
}

// Reusing the task's own id lets figures kept by id still match it. The record is not changed, so
// after a refusal the caller can still put it back in a list.
bool RequeueTask(ZR_QornClient* engine, const ZR_QornClient_Taskdata& t, bool fileTime) {
    const char* remote = t.remoteFolder.c_str();
    const char* local = t.localFolder.c_str();
    const bool cont = t.continueMode != 0;
    switch (t.type) {
    case kTaskFileUpload:
        return AddFileUploadTask(engine, remote, local, t.names.c_str(), t.taskId, fileTime, cont);
    case kTaskJointUpload:
        return AddJointUploadTask(engine, remote, t.names.c_str(), t.taskId, fileTime, cont);
    case kTaskDirUpload:
    case kTaskMirrorUpload:
        return AddDirUploadTask(engine, remote, local, t.taskId, fileTime,
                                t.type == kTaskMirrorUpload, cont);
    case kTaskFileDownload:
        return AddFileDownloadTask(engine, remote, local, t.names.c_str(), t.taskId, fileTime,
                                   cont);
    case kTaskJointDownload:
        // The joint download takes the names before the remote folder, unlike the file download
        // above.
        return AddJointDownloadTask(engine, t.names.c_str(), remote, local, t.taskId, fileTime,
                                    cont);
    case kTaskDirDownload:
    case kTaskMirrorDownload:
        return AddDirDownloadTask(engine, remote, local, t.taskId, fileTime,
                                  t.type == kTaskMirrorDownload, cont);
    default: return false;
    }
}

bool TakeBackQueuedTask(ZR_QornClient* engine, int32_t taskId) {
    if (engine == nullptr) return true;
    // One hold of the queue lock across the count and the removal, so that no slot takes the
    // task between them.
    ZR_LockHold hold(engine->queueLock);
    // Both calls rely on the hold above, which lasts until the return.
    if (engine->QueuedTaskCount() == 0) return true;
    return engine->RemoveQueuedTask(taskId);
}

// Words the case where TakeBackQueuedTask returned false. The fixed text and a 32-bit id fit well
// within the buffer.
std::string BusyTaskWarning(int32_t taskId) {
    char text[kWarningSize];
    const int n =
        platform::boundedFormat(text, sizeof text, "Warning: task is busy, failed to remove id=%ld",
                                static_cast<long>(taskId));
    return n >= 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

}  // namespace taskrows

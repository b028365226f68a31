/*
 * Carries reports from the engine's threads and the backup scan to the GUI thread and acts on them
 * there. A callback packs slot, code and task id into a heap event and queues it on the main
 * window, found through an atomic global pointer; the handler unpacks it and updates log, task
 * list and thread rows. A task's result travels as one text record, written and parsed here, so
 * the two functions must change together. The backup scan follows the same path: its thread
 * collects file lists and queues one event, whose handler turns the lists into upload tasks and
 * wakes the work threads.
 */
#include "client/mainwindow/events.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "client/engine/qornclient.h"
#include "client/engine/taskdata.h"
#include "client/mainwindow/mainframe.h"
#include "platform/clock.h"
#include "platform/format.h"

wxDEFINE_EVENT(EVT_THREAD_LOG, wxCommandEvent);
wxDEFINE_EVENT(EVT_TASK_PUT, wxCommandEvent);
wxDEFINE_EVENT(EVT_BACKUP_SCAN, wxCommandEvent);

namespace norvoc {

namespace {

inline constexpr char kLineWakeFailed[] = "Warning: failed to send message to sub work thread";
inline constexpr char kLineBackupAdded[] = "Quick backup task add:";
// Below this server version OnBackupTasksEvent adds no backup uploads.
constexpr int32_t kBackupVersionMin = 337;
// Indexed by the same i as the scan's lists and kBackupFolders, so the order of the three has to
// agree.
inline constexpr const char* kBackupRefusedLines[kBackupListCount] = {
    "Failed to add auto backup doc joint files upload task: ...",
    "Failed to add auto backup pict joint files upload task: ...",
    "Failed to add auto backup media joint files upload task: ...",
    "Failed to add auto backup other joint files upload task: ...",
};

WQorncMyFramemain* mainFrame() {
    return g_mainFrame.load();
}

// The caller hands the event to QueueEvent, which takes ownership; it must not be deleted or used
// after that.
wxCommandEvent* newEvent(wxEventType type, int i, long extra) {
    auto* ev = new wxCommandEvent(type, 0);
    ev->SetInt(i);
    ev->SetExtraLong(extra);
    return ev;
}

// Each pass removes one slash and searches again from the start, so longer runs shrink too:
// "a///b" becomes "a//b", then "a/b".
std::string withoutDoubleSlashes(std::string path) {
    for (size_t at; (at = path.find("//")) != std::string::npos;) path.erase(at, 1);
    return path;
}

}  // namespace

// An example record is "12 0 3 1 4096 0 0 *disk full": task 12, result 0, three successes, one
// failure, 4096 bytes, two more counts and the error text. A failed format gives an empty string,
// which parseTaskRecord answers with kIgnored.
std::string formatTaskRecord(const ZR_QornClient_Taskdata& t) {
    char record[kTaskRecordBuffer];
    const size_t n = t.errorText.size();
    // A text of 500 bytes or more is left out as a whole, not cut; the '*' is written in either
    // case, because the parser needs it.
    const bool withText = n >= 1 && n <= kTaskRecordTextMax;
    const int len = platform::boundedFormat(
        record, kTaskRecordLimit + 1, "%ld %d %d %d %" PRId64 " %" PRId64 " %" PRId64 " *%s",
        static_cast<long>(t.taskId), t.result, t.successCount, t.failureCount, t.byteCount,
        t.secondByteCount, t.thirdByteCount, withText ? t.errorText.c_str() : "");
    return len < 0 ? std::string() : std::string(record, static_cast<size_t>(len));
}

RecordParse parseTaskRecord(const std::string& record, TaskRecordFields& out) {
    // The seven numbers hold no '*', so the first one found is the separator and the error text
    // may contain others.
    const size_t star = record.find('*');
    if (record.empty() || star == std::string::npos) return RecordParse::kIgnored;
    // The fields are filled in a local and moved to out at the end, so out keeps its old content
    // unless kRead is returned.
    TaskRecordFields f;
    if (std::sscanf(record.c_str(), "%ld %d %d %d %" SCNd64 " %" SCNd64 " %" SCNd64 " ", &f.taskId,
                    &f.result, &f.successCount, &f.failureCount, &f.byteCount, &f.secondByteCount,
                    &f.thirdByteCount) < 7)
        return RecordParse::kUnreadable;
    f.errorText = record.substr(star + 1);
    out = std::move(f);
    return RecordParse::kRead;
}

// The tests depend on their order: kLogInfo is taken first, then the range up to kLogFailed, then
// kLogUndefined, and what remains counts as success. Slot 3 with kLogInfo and the text "login"
// gives "Thread :3 Start:login".
std::string threadLogLine(int code, long slot, const std::string& text) {
    if (code == kLogPlain || slot == 0) return text;
    char prefix[80];
    if (code == kLogInfo)
        std::snprintf(prefix, sizeof prefix, "Thread :%ld Start:", slot);
    else if (code <= kLogFailed)
        std::snprintf(prefix, sizeof prefix, "Thread :%ld Failed (%d):", slot, code);
    else if (code == kLogUndefined)
        std::snprintf(prefix, sizeof prefix, "Thread :%ld Undefine (%d):", slot, code);
    else
        std::snprintf(prefix, sizeof prefix, "Thread :%ld Success (%d):", slot, code);
    return prefix + text;
}

void PostThreadLog(int slot, const char* text, int kind) {
    WQorncMyFramemain* frame = mainFrame();
    // An empty text is not queued, which keeps an empty EVT_THREAD_LOG string free for the close
    // request.
    if (!frame || !text || !*text) return;
    // Kind and slot go out together or both as 0; slot 0 makes threadLogLine return the text
    // without a prefix.
    const bool tagged = kind != 0 && slot != 0;
    wxCommandEvent* ev = newEvent(EVT_THREAD_LOG, tagged ? kind : 0, tagged ? slot : 0);
    ev->SetString(wxString::FromUTF8(text));
    frame->GetEventHandler()->QueueEvent(ev);
}

void PostWaitNotice(int32_t taskId, uint64_t) {
    WQorncMyFramemain* frame = mainFrame();
    if (!frame || !frame->owned_.waitDialog) return;
    QueueWaitDone(frame->owned_.waitDialog, kWaitKindCommonTask, taskId);
}

void PostTaskStart(int slot, const ZR_QornClient_Taskdata& task) {
    WQorncMyFramemain* frame = mainFrame();
    // A start is reported only while connected. PostTaskRecord has no such test, so results are
    // queued after the connection has gone as well.
    if (!frame || !frame->connection_.connected()) return;
    wxCommandEvent* ev =
        newEvent(EVT_TASK_PUT, slot * kTaskSlotFactor + kTaskCodeStarted, task.taskId);
    ev->SetTimestamp(slot);
    frame->GetEventHandler()->QueueEvent(ev);
}

void PostTaskRecord(int slot, const ZR_QornClient_Taskdata& task) {
    WQorncMyFramemain* frame = mainFrame();
    if (!frame) return;
    // Slot 3 gives 3 * 1000 + 1 = 3001, which OnTaskEvent splits again by division and remainder.
    // The codes must stay below 1000 for this to work.
    wxCommandEvent* ev =
        newEvent(EVT_TASK_PUT, slot * kTaskSlotFactor + kTaskCodeRecord, task.taskId);
    ev->SetString(wxString::FromUTF8(formatTaskRecord(task)));
    ev->SetTimestamp(slot);
    frame->GetEventHandler()->QueueEvent(ev);
}

void PostThreadState(int slot, int state, int32_t value) {
    WQorncMyFramemain* frame = mainFrame();
    // As an unsigned number a negative state becomes very large, so the single test s > 2 rejects
    // both ends.
    const unsigned s = static_cast<unsigned>(state);
    if (!frame || s > 2) return;
    // State 0 maps to code 4, since code 0 already means a started task; for slot 2 the event's
    // Int is then 2004.
    const int code = s == 1 ? kTaskCodeBusy : s == 2 ? kTaskCodeRunning : kTaskCodeWaiting;
    wxCommandEvent* ev = newEvent(EVT_TASK_PUT, slot * kTaskSlotFactor + code, value);
    ev->SetTimestamp(slot);
    frame->GetEventHandler()->QueueEvent(ev);
}

}  // namespace norvoc

using namespace norvoc;

void WQorncMyFramemain::OnThreadLogEvent(wxCommandEvent& event) {
    const std::string text = event.GetString().ToStdString(wxConvUTF8);
    // All three conditions are needed to recognise the close request that MainFrame_OnClose
    // queues; an ordinary log line has a text.
    if (event.GetInt() == kCloseRequestInt && event.GetExtraLong() == kCloseRequestExtra &&
        text.empty()) {
        MainFrame_Exit();
        return;
    }
    if (text.empty()) return;
    appendLog(threadLogLine(event.GetInt(), event.GetExtraLong(), text));
}

void WQorncMyFramemain::OnTaskEvent(wxCommandEvent& event) {
    int slot = event.GetInt() / kTaskSlotFactor;
    const int code = event.GetInt() % kTaskSlotFactor;
    // A slot outside the engine's range, or a missing engine, is counted as slot 0 and the event
    // is still handled.
    if (slot < 0 || !engine_ || slot >= engine_->slotCount) slot = 0;
    const long id = event.GetExtraLong();
    switch (code) {
    case kTaskCodeStarted: {
        if (id < 0) return;
        if (const ZR_QornClient_Taskdata* t =
                taskLists_.start(static_cast<int32_t>(id), platform::tickCount64())) {
            appendLog(taskrows::TaskStartLine(*t));
            // Selection 0 is the waiting view, the first entry appended in the constructor. Only
            // there is the started task's row updated.
            if (m_comboTaskCategory->GetSelection() == 0) MainFrame_UpdateTaskRow(t->taskId);
        }
        return;
    }
    case kTaskCodeRecord: {
        TaskRecordFields f;
        switch (parseTaskRecord(event.GetString().ToStdString(wxConvUTF8), f)) {
        case RecordParse::kIgnored: return;
        case RecordParse::kUnreadable: appendLog(kRecordUnreadableLine); return;
        case RecordParse::kRead: break;
        }
        // The last argument is true for the waiting view and also for no selection (-1). In that
        // view an ended task may stay listed until the view changes, see MainFrame_OnTaskCategory.
        const ZR_QornClient_Taskdata* t =
            taskLists_.end(static_cast<int32_t>(id), f, platform::tickCount64(),
                           m_comboTaskCategory->GetSelection() <= 0);
        if (t == nullptr) return;
        appendLog(taskrows::TaskEndLine(*t, MainFrame_RowTexts()));
        MainFrame_ShowTaskList(-1);
        // The folders are listed again only when no task is pending, so ten queued transfers cause
        // one new listing after the last, not ten.
        if (taskLists_.pending().empty()) MainFrame_RelistAfterTransfers();
        return;
    }
    case kTaskCodeBusy: MainFrame_UpdateThreadRow(slot, 1, static_cast<int32_t>(id)); return;
    case kTaskCodeRunning: MainFrame_UpdateThreadRow(slot, 2, static_cast<int32_t>(id)); return;
    case kTaskCodeWaiting: MainFrame_UpdateThreadRow(slot, 0, static_cast<int32_t>(id)); return;
    default: return;
    }
}

void WQorncMyFramemain::OnBackupTasksEvent(wxCommandEvent& event) {
    const std::string target = backupScan_.target();
    // The connection may have changed while the scan ran, so everything the uploads depend on is
    // tested now and not when the scan was started.
    if (event.GetInt() != kBackupScanDone || !connection_.connected() || target.empty() ||
        !engine_ || !engine_->backupMode || !engine_->session() ||
        engine_->session()->serverVersion < kBackupVersionMin)
        return;
    bool added = false;
    for (int i = 0; i < kBackupListCount; ++i) {
        const std::string& list = backupScan_.list(i);
        if (list.empty()) continue;
        const std::string remote = withoutDoubleSlashes(target + "/" + kBackupFolders[i]);
        const int32_t id = engine_->NextTaskId();
        // A refused list is logged and the loop goes on, so one refusal does not hold back the
        // other lists.
        if (!AddJointUploadTask(engine_, remote.c_str(), list.c_str(), id,
                                options_.Filetime_sync != 0, false)) {
            appendLog(kBackupRefusedLines[i]);
            continue;
        }
        // The window keeps its own record under the id given to the engine; the start and result
        // events carry only that id and are matched to the record by it.
        ZR_QornClient_Taskdata own;
        own.type = kTaskJointUpload;
        own.taskId = id;
        own.remoteFolder = remote;
        own.names = list;
        own.result = 0;
        // For a queued task this field holds the current time in seconds, not a number of bytes.
        own.secondByteCount = static_cast<int64_t>(std::time(nullptr));
        taskLists_.queue(std::move(own));
        added = true;
    }
    if (added) {
        appendLog(kLineBackupAdded + target);
        // The threads are woken once, after all lists have been added. Slot 0 is left out. A
        // missing slot or a thread id of 0 counts as a failed wake-up and is logged like a refused
        // post.
        for (int s = 1; s < engine_->slotCount; ++s) {
            ZR_QornClient_Slot* slot = engine_->slot(s);
            const uint32_t thread = slot ? slot->threadId.load() : 0;
            if (thread == 0 || !platform::ThreadMailbox::post(thread, WM_WORKTHREAD_WAKE))
                appendLog(kLineWakeFailed);
        }
        MainFrame_ShowTaskList(-1);
    }
    backupScan_.finish();
}

// Runs on the scan thread, so it touches no window and only queues an event. When the frame is no
// longer the current main window nothing is collected and the count is 0.
int BackupScanThreadProc(WQorncMyFramemain* frame, BackupScanState& scan) {
    const int count = g_mainFrame.load() == frame
                          ? scan.collect({CollectBackupDocuments, CollectBackupPictures,
                                          CollectBackupMedia, CollectBackupFavorites})
                          : 0;
    // A stopped scan sends nothing, since the stop is also how the window ends the scan on its way
    // out.
    if (!scan.stopped())
        frame->GetEventHandler()->QueueEvent(newEvent(EVT_BACKUP_SCAN, kBackupScanDone, count));
    return 0;
}

bool WQorncMyFramemain::MainFrame_StartBackupScan() {
    // The lambda holds this, so the window has to outlive the scan; MainFrame_Exit and the
    // destructor therefore stop it before they take anything else apart.
    return backupScan_.start([this] { BackupScanThreadProc(this, backupScan_); });
}

void WQorncMyFramemain::MainFrame_StopBackupScan() {
    backupScan_.end();
}

// The bridge between the engine's work threads (and the backup scan thread) and the GUI
// thread: the client's own command-event types, the five callbacks the connect sequence
// installs in the engine, and the texts those events carry. A callback only builds a heap
// event and queues it; everything that touches a window happens in the main window's
// handlers.
#pragma once

#include <wx/event.h>

#include <cstdint>
#include <string>

// EVT_WAIT_DONE, a common task done, belongs to the task wait dialog that handles it.
#include "client/forms/waitdialogs.h"
#include "client/rules/tasklists.h"

class ZR_QornClient_Taskdata;

// Event types, made at program start. Each carries a wxCommandEvent whose Int, ExtraLong,
// String and time stamp hold the payload.
wxDECLARE_EVENT(EVT_THREAD_LOG, wxCommandEvent);   // a log line, or the close request
wxDECLARE_EVENT(EVT_TASK_PUT, wxCommandEvent);     // slot x 1000 + task code
wxDECLARE_EVENT(EVT_BACKUP_SCAN, wxCommandEvent);  // the backup scan's file count

namespace norvoc {

// The close request: EVT_THREAD_LOG with these values and an empty string.
constexpr int kCloseRequestInt = -1111;
constexpr long kCloseRequestExtra = -2222;

// Task codes of EVT_TASK_PUT (Int modulo 1000).
constexpr int kTaskSlotFactor = 1000;
enum TaskCode : int {
    kTaskCodeStarted = 0,
    kTaskCodeRecord = 1,
    kTaskCodeBusy = 2,     // slot state 1
    kTaskCodeRunning = 3,  // slot state 2
    kTaskCodeWaiting = 4,  // slot state 0
};

// Int of EVT_BACKUP_SCAN.
constexpr int kBackupScanDone = 1;

// The task result record "%ld %d %d %d %I64d %I64d %I64d *%s"; the error text follows the
// '*' only when it is 1 to 499 bytes long.
constexpr size_t kTaskRecordBuffer = 1200;
constexpr size_t kTaskRecordLimit = 1198;
constexpr size_t kTaskRecordTextMax = 499;
std::string formatTaskRecord(const ZR_QornClient_Taskdata& task);

// The record's task id and its outcome; the error text is everything after the first '*'.
struct TaskRecordFields : TaskOutcome {
    long taskId = 0;
};
enum class RecordParse { kIgnored, kUnreadable, kRead };
// kIgnored for an empty text or one without '*'; kUnreadable when fewer than seven numbers
// lead it.
RecordParse parseTaskRecord(const std::string& record, TaskRecordFields& out);
inline constexpr char kRecordUnreadableLine[] =
    "Waring: failed to spilit value form task put event";

// The log list's line for an engine report: the text behind a prefix chosen by its code when
// both code and slot are non-zero, the text alone otherwise.
std::string threadLogLine(int code, long slot, const std::string& text);

// The callbacks of the engine (they find the main window through its global pointer and do
// nothing without one).
void PostThreadLog(int slot, const char* text, int kind);
void PostWaitNotice(int32_t taskId, uint64_t tag);
void PostTaskStart(int slot, const ZR_QornClient_Taskdata& task);
void PostTaskRecord(int slot, const ZR_QornClient_Taskdata& task);
void PostThreadState(int slot, int state, int32_t value);

}  // namespace norvoc

// The task and work-slot views' texts, and the two operations that hand a window task back
// to the engine or take it out of the engine's queue. None of them needs a window.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "client/engine/taskdata.h"

class ZR_QornClient;

namespace taskrows {

// The interface texts the rows use; the window fills them from its text table.
struct RowTexts {
    std::string download = "Download";
    std::string upload = "Upload";
    std::string ftp = "Ftp";
    std::string joint = "Joint";
    std::string jointSync = "Joint-sync";
    std::string busy = "Busy";
    std::string wait = "Wait";
    std::string taskWait = "Task wait";
    std::string taskFail = "Task fail";
    std::string taskSuccess = "Task success";
    // What a task that moved nothing because its files were complete already says in place
    // of "0 bytes".
    std::string alreadyComplete = "already complete";
};

// Images of the task image set.
enum TaskImage : int { kImageWait = 0, kImageBusy = 1, kImageSuccess = 2, kImageFailed = 3 };

// Columns of the task list.
enum TaskColumn : int {
    kColNo = 0,
    kColName = 1,
    kColType = 2,
    kColSize = 3,
    kColTime = 4,
    kColKind = 5,
    kColStatus = 6,
    kColResult = 7,
    kColBytes = 8,
    kColError = 10,
    kTaskColumns = 12,
};

// The status of a window copy by its result: 0 queued, 1 started, below 0 failed, 100 or
// more done.
struct TaskStatus {
    const std::string* text;
    int image;
};
TaskStatus StatusOf(int32_t result, const RowTexts& texts);

// The cells of one task row (row numbers from 0). The error cell is empty when the record has
// no error text; cells 9 and 11 stay empty.
struct TaskRow {
    std::array<std::string, kTaskColumns> cells;
    int image = kImageWait;
};
// The figures of a task that runs or ran: bytes moved, bytes to move (0 unknown), bytes a
// second (while it runs the last second's, once it ended the average) and when it started.
struct Progress {
    int64_t moved = 0;
    int64_t size = 0;
    int64_t rate = 0;
    uint64_t startMs = 0;
    // The task ended done: the file is whole (a resume moved only its missing part).
    bool done = false;
};
// "pct%  rate  moved / size bytes" ("rate  moved bytes" while the size is unknown); 100% once
// done.
std::string ProgressText(const Progress& progress);
// The row with the task's figures when it has any: the size cell shows the bytes to move, the
// transfer-bytes cell the progress.
TaskRow TaskRowOf(const ZR_QornClient_Taskdata& task, long row, const RowTexts& texts,
                  const Progress* progress = nullptr);
// The column widths of a report list clientWidth pixels wide. Each column starts at its
// width given, widened to what its cells need (needs: the pixels of its widest cell, or of
// its title; missing entries need nothing). Columns wider than the list together give back
// what they hold beyond their needs, the last first; while they still are, titles wider than
// their cells give way too (cellNeeds: the cells' alone), the last first, so that an empty or
// reserved column shrinks before the list scrolls, to kNarrowestColumn at least. What the
// list holds beyond the columns is shared by the growing columns. So no cell is cut: while
// the needs fit the list shows every column and never stands empty, past that it scrolls.
constexpr int kNarrowestColumn = 24;
std::vector<int> ColumnWidths(const std::vector<int>& widths, const std::vector<int>& needs,
                              std::span<const int> growing, int clientWidth,
                              const std::vector<int>& cellNeeds = {});
// The file panes' and the work-slot list's, from the widths the user gave them: as
// ColumnWidths, but a growing column never gives back below its width given and no title
// gives way, so that a saved width comes back as saved and every title stays readable.
std::vector<int> PaneColumnWidths(const std::vector<int>& widths, const std::vector<int>& needs,
                                  std::span<const int> growing, int clientWidth);
// The task list's, whose growing columns are those whose cells run long: the name, the
// transfer bytes and the error. A list without every column is left as it is.
std::vector<int> TaskColumnWidths(const std::vector<int>& widths, int clientWidth,
                                  const std::vector<int>& needs = {},
                                  const std::vector<int>& cellNeeds = {});
// The log lines of a task's start and end (with its result and figures).
std::string TaskStartLine(const ZR_QornClient_Taskdata& task);
std::string TaskEndLine(const ZR_QornClient_Taskdata& task, const RowTexts& texts);
// The parts of a row: the first column, the transfer description, the direction, the
// transfer kind and the modification-time text.
std::string TaskNumberText(long row, int32_t taskId);
std::string TaskDescription(const ZR_QornClient_Taskdata& task);
std::string TaskDirection(const ZR_QornClient_Taskdata& task, const RowTexts& texts);
std::string TaskKind(int32_t type, const RowTexts& texts);
std::string TaskTimeText(int64_t time);
std::string TaskResultText(const ZR_QornClient_Taskdata& task);
// The bytes moved, or the texts' alreadyComplete for a done task that moved none because its
// files were complete already.
std::string TaskBytesText(const ZR_QornClient_Taskdata& task, const RowTexts& texts);
// The bytes to move when known, else the bytes moved.
std::string TaskSizeText(const ZR_QornClient_Taskdata& task);

// One work-slot row. The slot is busy while its state is 2.
struct SlotRow {
    std::string number;    // "row:task" and " (Paused)" when paused
    std::string status;    // Busy or Wait
    std::string transfer;  // "received : sent"
    int image = kImageWait;
};
SlotRow SlotRowOf(long row, int32_t taskId, bool paused, bool busy, int64_t received, int64_t sent,
                  const RowTexts& texts);
std::string SlotBytesText(int64_t received, int64_t sent);
std::string ValueText(int32_t value);

// Hands a reset record to the engine again, with its own task id and continue flag and the
// file-time flag given; false for a type the engine has no producer for, or when the engine
// refuses it.
bool RequeueTask(ZR_QornClient* engine, const ZR_QornClient_Taskdata& task, bool fileTime);

// Takes a pending task out of the engine's queue under its queue lock: true when the window
// copy may go (the queue is empty, or the task was still queued and is gone from it), false
// when a work slot already took it while other tasks wait.
bool TakeBackQueuedTask(ZR_QornClient* engine, int32_t taskId);
// The warning for a task a slot already took.
std::string BusyTaskWarning(int32_t taskId);

}  // namespace taskrows

// The task and work-slot rows, the hand-back of a failed task to the engine, and the removal
// of a queued task.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "client/engine/qornclient.h"
#include "client/rules/taskrows.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/support/env_guard.h"
#include "tests/support/loopback.h"

namespace {

using namespace taskrows;

ZR_QornClient_Taskdata task(int32_t type, int32_t id = 7) {
    ZR_QornClient_Taskdata t;
    t.valid = 1;
    t.type = type;
    t.taskId = id;
    t.localFolder = "/home/u/in";
    t.remoteFolder = "/demo/films";
    t.names = "one.mkv";
    return t;
}

TEST(TaskRows, DescriptionAndKindByType) {
    const RowTexts texts;
    struct Case {
        int32_t type;
        const char* description;
        const char* kind;
        const char* direction;
    } cases[] = {
        {-1, "/home/u/in<--/demo/films : one.mkv", "Ftp", "Download"},
        {-2, "/home/u/in<<--/demo/films : ...", "Joint", "Download"},
        {-3, "/home/u/in<<<---/demo/films", "Joint", "Download"},
        {-4, "/home/u/in<<<===/demo/films", "Joint-sync", "Download"},
        {1, "/home/u/in : one.mkv-->/demo/films", "Ftp", "Upload"},
        {2, "...-->>/demo/films", "Joint", "Upload"},
        {3, "/home/u/in--->>>/demo/films", "Joint", "Upload"},
        {4, "/home/u/in===>>>/demo/films", "Joint-sync", "Upload"},
        {0, "-Unknown type-", "?", "Download"},
        {5, "-Unknown type-", "?", "Upload"},
        {-5, "-Unknown type-", "?", "Download"},
    };
    for (const Case& c : cases) {
        const ZR_QornClient_Taskdata t = task(c.type);
        EXPECT_EQ(TaskDescription(t), c.description) << c.type;
        EXPECT_EQ(TaskKind(c.type, texts), c.kind) << c.type;
        EXPECT_EQ(TaskDirection(t, texts), c.direction) << c.type;
    }
    ZR_QornClient_Taskdata resumed = task(-1);
    resumed.continueMode = 1;
    EXPECT_EQ(TaskDirection(resumed, texts), "Download <c>");
    // The window's own texts are used.
    RowTexts local;
    local.upload = "Hochladen";
    local.jointSync = "Abgleich";
    EXPECT_EQ(TaskDirection(task(4), local), "Hochladen");
    EXPECT_EQ(TaskKind(4, local), "Abgleich");
}

TEST(TaskRows, StatusAndImageByResult) {
    const RowTexts texts;
    struct Case {
        int32_t result;
        const char* text;
        int image;
    } cases[] = {
        {0, "Task wait", kImageWait},         {1, "Busy", kImageBusy},
        {2, "Task wait", kImageWait},         {99, "Task wait", kImageWait},
        {100, "Task success", kImageSuccess}, {250, "Task success", kImageSuccess},
        {-1, "Task fail", kImageFailed},      {INT32_MIN, "Task fail", kImageFailed},
    };
    for (const Case& c : cases) {
        const TaskStatus s = StatusOf(c.result, texts);
        EXPECT_EQ(*s.text, c.text) << c.result;
        EXPECT_EQ(s.image, c.image) << c.result;
    }
}

TEST(TaskRows, WholeRowAndTimeText) {
    norvo_test::EnvGuard env;
    env.set("TZ", "UTC");
    tzset();
    ZR_QornClient_Taskdata t = task(-3, 2147483647);
    t.result = -1;
    t.successCount = 3;
    t.failureCount = 2;
    t.byteCount = 5000000000ll;
    t.secondByteCount = 1700000000;  // 2023-11-14 22:13:20 UTC
    t.errorText = "Connect failed 2";
    const TaskRow r = TaskRowOf(t, 12, RowTexts());
    EXPECT_EQ(r.image, kImageFailed);
    EXPECT_EQ(r.cells[kColNo], "12:2147483647");
    EXPECT_EQ(r.cells[kColName], "/home/u/in<<<---/demo/films");
    EXPECT_EQ(r.cells[kColType], "Download");
    EXPECT_EQ(r.cells[kColSize], "5000000000");
    EXPECT_EQ(r.cells[kColTime], "2023-11-14 22:13:20");
    EXPECT_EQ(r.cells[kColKind], "Joint");
    EXPECT_EQ(r.cells[kColStatus], "Task fail");
    EXPECT_EQ(r.cells[kColResult], "Succ:3 Fail:2");
    EXPECT_EQ(r.cells[kColBytes], "5000000000 bytes");
    EXPECT_EQ(r.cells[kColError], "Connect failed 2");
    EXPECT_EQ(r.cells[9], "");
    EXPECT_EQ(r.cells[11], "");
    EXPECT_EQ(TaskTimeText(1704067205), "2024-01-01 00:00:05");  // two digits each
    EXPECT_EQ(TaskTimeText(0), "--");
    EXPECT_EQ(TaskTimeText(-5), "--");
    EXPECT_EQ(TaskTimeText(INT64_MAX), "--");  // beyond what local time can show
    env.set("TZ", nullptr);
    tzset();
}

TEST(TaskRows, ProgressFiguresAndTheTasksLogLines) {
    // A running or ended task's figures: bytes moved of the size, the percentage, the rate.
    struct Case {
        Progress p;
        const char* text;
    } cases[] = {
        {{536870912, 1073741824, 104857600, 0}, "50%  100.0 MiB/s  536870912 / 1073741824 bytes"},
        {{1073741824, 1073741824, 1610612736, 0}, "100%  1.5 GiB/s  1073741824 / 1073741824 bytes"},
        {{0, 70000, 0, 0}, "0%  0 B/s  0 / 70000 bytes"},
        {{4096, 0, 1536, 0}, "1.5 KiB/s  4096 bytes"},  // a folder task: no size known
        {{7, 5, 1023, 0}, "100%  1023 B/s  7 / 5 bytes"},
        // A finished resume moved only the missing part: the file is whole all the same.
        {{60, 1000, 30, 0, true}, "100%  30 B/s  60 / 1000 bytes"},
        {{60, 1000, 30, 0, false}, "6%  30 B/s  60 / 1000 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgressText(c.p), c.text);

    // The row of a task with figures shows the size to move and the progress.
    ZR_QornClient_Taskdata t;
    t.taskId = 12;
    t.type = kTaskFileDownload;
    t.localFolder = "/home/u/in";
    t.remoteFolder = "/demo/q";
    t.names = "big.bin";
    t.totalBytes = 1073741824;
    t.byteCount = 536870912;
    t.result = 1;
    const RowTexts texts;
    const Progress running{536870912, 1073741824, 104857600, 0};
    const TaskRow r = TaskRowOf(t, 0, texts, &running);
    EXPECT_EQ(r.cells[kColSize], "1073741824");
    EXPECT_EQ(r.cells[kColBytes], "50%  100.0 MiB/s  536870912 / 1073741824 bytes");
    EXPECT_EQ(TaskRowOf(t, 0, texts).cells[kColBytes], "536870912 bytes");

    // Every task's start and end is logged, single files too, with the result.
    EXPECT_EQ(TaskStartLine(t), "Task 12 start: /home/u/in<--/demo/q : big.bin");
    t.result = kTaskResultDone;
    t.byteCount = 1073741824;
    EXPECT_EQ(TaskEndLine(t, texts),
              "Task 12 done: 1073741824 bytes, /home/u/in<--/demo/q : big.bin");
    // A file complete already is passed over: the task says so in place of "0 bytes".
    t.byteCount = 0;
    t.thirdByteCount = 1073741824;
    EXPECT_EQ(TaskEndLine(t, texts),
              "Task 12 done: already complete, /home/u/in<--/demo/q : big.bin");
    RowTexts chinese;
    chinese.alreadyComplete = "\xe5\xb7\xb2\xe5\xae\x8c\xe6\x95\xb4";
    EXPECT_EQ(TaskRowOf(t, 0, chinese).cells[kColBytes], chinese.alreadyComplete);
    t.result = kTaskResultFailed;
    EXPECT_EQ(TaskRowOf(t, 0, texts).cells[kColBytes], "0 bytes");
    t.thirdByteCount = 0;
    t.errorText = "Connect failed";
    EXPECT_EQ(TaskEndLine(t, texts),
              "Task 12 failed: Connect failed, 0 bytes, /home/u/in<--/demo/q : big.bin");
    t.type = kTaskJointUpload;
    t.errorText.clear();
    t.successCount = 2;
    t.failureCount = 1;
    EXPECT_EQ(TaskEndLine(t, texts),
              "Task 12 failed: no reason given, Succ:2 Fail:1, 0 bytes, ...-->>/demo/q");
}

// The width a task list has beyond its columns goes to the name, the transfer bytes and the
// error cells; a list narrower than its columns keeps them as they are.
TEST(TaskRows, SpareListWidthGoesToTheLongCells) {
    const std::vector<int> stored = {50, 150, 60, 80, 80, 50, 60, 80, 80, 80, 80, 80};
    const int sum = 930;
    const struct {
        int client;
        std::vector<int> widths;
    } cases[] = {
        {sum, stored},
        {sum - 300, stored},
        {sum + 1, {50, 150, 60, 80, 80, 50, 60, 80, 80, 80, 81, 80}},
        {sum + 350, {50, 266, 60, 80, 80, 50, 60, 80, 197, 80, 197, 80}},
    };
    for (const auto& c : cases) EXPECT_EQ(TaskColumnWidths(stored, c.client), c.widths) << c.client;
    // A list without every column is left alone.
    EXPECT_EQ(TaskColumnWidths({50, 150}, 900), (std::vector<int>{50, 150}));
}

// A column whose cells need more than its width gets it, first out of the list's spare width,
// then out of what the last columns hold beyond their own needs; never from a column's need,
// and never cut. Columns wider than the list shrink towards their needs, the last first.
TEST(TaskRows, CutCellsTakeTheRoomTheyNeedFirst) {
    const std::vector<int> stored = {50, 150, 60, 80, 80, 50, 60, 80, 80, 80, 80, 80};
    // Each column's title need, and the cells as a list shows them.
    const std::vector<int> titles = {40, 60, 50, 50, 70, 50, 60, 60, 80, 70, 60, 70};
    auto with = [&](std::initializer_list<std::pair<int, int>> cells) {
        std::vector<int> needs = titles;
        for (const auto& [column, need] : cells) needs[static_cast<size_t>(column)] = need;
        return needs;
    };
    const struct {
        const char* what;
        int client;
        std::vector<int> needs;
        std::vector<int> widths;
    } cases[] = {
        {"spare width: the number cell first, the rest shared",
         1000,
         with({{kColNo, 90}}),
         {90, 160, 60, 80, 80, 50, 60, 80, 90, 80, 90, 80}},
        {"no spare width: the last columns give",
         930,
         with({{kColNo, 90}, {kColTime, 130}}),
         {90, 150, 60, 50, 130, 50, 60, 60, 80, 70, 60, 70}},
        {"what cannot be given is not cut: the list scrolls",
         600,
         with({{kColNo, 90}, {kColTime, 300}}),
         {90, 60, 50, 50, 300, 50, 60, 60, 80, 70, 60, 70}},
        {"a 1024 pixel window's list: every cell whole, the list scrolls",
         624,
         with({{kColTime, 102}, {kColStatus, 92}, {kColResult, 88}, {kColBytes, 293}}),
         {40, 60, 50, 50, 102, 50, 92, 88, 293, 70, 60, 70}},
        {"cells within their columns change nothing", 930, with({{kColNo, 50}}), stored},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TaskColumnWidths(stored, c.client, c.needs), c.widths) << c.what;

    // The file lists: only the name grows; a wide time cell takes from the reserved column.
    const std::vector<int> pane = {45, 180, 50, 160, 120, 180};
    const int name[] = {1};
    EXPECT_EQ(ColumnWidths(pane, {40, 90, 40, 60, 150, 90}, name, 735),
              (std::vector<int>{45, 180, 50, 160, 150, 150}));
    EXPECT_EQ(ColumnWidths(pane, {40, 90, 40, 60, 150, 90}, name, 1000),
              (std::vector<int>{45, 415, 50, 160, 150, 180}));
    // A pane narrower than its columns: they give back down to their needs, so that the time
    // comes into view.
    EXPECT_EQ(ColumnWidths(pane, {40, 90, 40, 60, 150, 90}, name, 470),
              (std::vector<int>{40, 90, 40, 60, 150, 90}));
    EXPECT_EQ(ColumnWidths(pane, {40, 90, 40, 60, 150, 90}, name, 600),
              (std::vector<int>{45, 180, 50, 85, 150, 90}));
}

// The file panes from the widths the user gave: the name keeps its width given whatever the
// list's room (the others give back to their needs first, then the list scrolls), grows
// into spare room, and no title gives way to its empty cells.
TEST(TaskRows, PaneColumnsKeepTheNameTheUserGave) {
    const std::vector<int> stored = {45, 240, 50, 24, 120, 180};
    const std::vector<int> needs = {40, 90, 40, 60, 150, 90};
    const int name[] = {1};
    const struct {
        int client;
        std::vector<int> widths;
    } cases[] = {
        {500, {40, 240, 40, 60, 150, 90}},
        {700, {45, 240, 50, 60, 150, 155}},
        {1000, {45, 515, 50, 60, 150, 180}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PaneColumnWidths(stored, needs, name, c.client), c.widths) << c.client;
}

// Columns whose needs exceed the list: titles wider than their cells give way, the empty
// reserved columns at the end first, down to the narrowest column, before the list scrolls.
TEST(TaskRows, TitlesGiveWayBeforeTheListScrolls) {
    const std::vector<int> stored = {50, 150, 60, 80, 80, 50, 60, 80, 80, 80, 80, 80};
    const std::vector<int> cells = {57, 600, 73, 80, 30, 30, 92, 88, 301, 0, 0, 0};
    const std::vector<int> needs = {57, 600, 73, 80, 70, 50, 92, 88, 301, 70, 60, 70};
    EXPECT_EQ(TaskColumnWidths(stored, 1512, needs, cells),
              (std::vector<int>{57, 600, 73, 80, 70, 50, 92, 88, 301, 53, 24, 24}));
    EXPECT_EQ(TaskColumnWidths(stored, 1000, needs, cells),
              (std::vector<int>{57, 600, 73, 80, 30, 30, 92, 88, 301, 24, 24, 24}));
    // Without the cells' needs the titles stay whole.
    EXPECT_EQ(TaskColumnWidths(stored, 1512, needs),
              (std::vector<int>{57, 600, 73, 80, 70, 50, 92, 88, 301, 70, 60, 70}));
}

TEST(TaskRows, SlotRows) {
    RowTexts texts;
    const SlotRow busy = SlotRowOf(0, 15, false, true, 1048576, 0, texts);
    EXPECT_EQ(busy.number, "0:15");
    EXPECT_EQ(busy.status, "Busy");
    EXPECT_EQ(busy.transfer, "1048576 : 0");
    EXPECT_EQ(busy.image, kImageBusy);
    const SlotRow paused = SlotRowOf(1, 0, true, false, 0, 7, texts);
    EXPECT_EQ(paused.number, "1:0 (Paused)");
    EXPECT_EQ(paused.status, "Wait");
    EXPECT_EQ(paused.transfer, "0 : 7");
    EXPECT_EQ(paused.image, kImageWait);
    EXPECT_EQ(ValueText(-1), "-1");
}

// What the engine queued, as its first transfer slot reports it back: failed, because the
// batch cannot log in on a loopback port where nothing listens.
ZR_QornClient_Taskdata firstQueued(engine_test::Harness& h) {
    h.server("127.0.0.1", norvo_test::closedLoopbackPort(platform::AddressFamily::kIpv4));
    const uint32_t loop = platform::kIpv4Loopback;
    std::memcpy(h.engine.session()->serverAddress, &loop, 4);
    if (!h.start(2)) return {};
    h.engine.WakeTransferSlots();
    h.waitRecords(1, 20000);
    h.engine.StopAll();
    const auto r = h.records();
    return r.empty() ? ZR_QornClient_Taskdata() : r[0];
}

TEST(TaskRows, RequeueKeepsIdTypeAndContinueFlag) {
    struct Case {
        int32_t type;
        bool continueMode;
        bool fileTime;
    } cases[] = {{-1, true, false}, {-2, false, true}, {-3, true, true}, {-4, false, false},
                 {1, false, true},  {2, true, false},  {3, false, true}, {4, true, false}};
    int32_t id = 40;
    for (const Case& c : cases) {
        engine_test::Harness h;
        ZR_QornClient_Taskdata t = task(c.type, ++id);
        t.continueMode = c.continueMode ? 1 : 0;
        t.result = -1;
        t.errorText = "old";
        if (c.type == 2) t.names = "/home/u/a\r\n/home/u/b\r\n";
        ASSERT_TRUE(RequeueTask(&h.engine, t, c.fileTime)) << c.type;
        const ZR_QornClient_Taskdata q = firstQueued(h);
        EXPECT_EQ(q.taskId, id) << c.type;
        EXPECT_EQ(q.type, c.type) << c.type;  // -4 stays a mirror download
        EXPECT_EQ(q.continueMode, c.continueMode ? 1 : 0) << c.type;
        EXPECT_EQ(q.fileTime, c.fileTime ? 1 : 0) << c.type;
        EXPECT_EQ(q.remoteFolder, "/demo/films") << c.type;
        const bool folder = c.type == 3 || c.type == 4 || c.type == -3 || c.type == -4;
        EXPECT_EQ(q.names, folder ? "" : t.names) << c.type;
        EXPECT_EQ(q.localFolder, c.type == 2 ? "" : "/home/u/in") << c.type;
    }
    engine_test::Harness h;
    for (int32_t bad : {0, 5, -5}) EXPECT_FALSE(RequeueTask(&h.engine, task(bad), true)) << bad;
    EXPECT_EQ(h.engine.QueuedTaskCount(), 0u);
}

TEST(TaskRows, TakeBackQueuedTask) {
    engine_test::Harness h;
    // An empty queue: the task is not queued any more, so the copy may go.
    EXPECT_TRUE(TakeBackQueuedTask(&h.engine, 5));
    ASSERT_TRUE(AddFileDownloadTask(&h.engine, "/r", "/l", "a", 5, true, false));
    ASSERT_TRUE(AddFileDownloadTask(&h.engine, "/r", "/l", "b", 6, true, false));
    EXPECT_TRUE(TakeBackQueuedTask(&h.engine, 5));
    EXPECT_EQ(h.engine.QueuedTaskCount(), 1u);
    // Task 5 is gone while task 6 still waits: a slot must have taken it.
    EXPECT_FALSE(TakeBackQueuedTask(&h.engine, 5));
    EXPECT_EQ(BusyTaskWarning(5), "Warning: task is busy, failed to remove id=5");
    EXPECT_EQ(h.engine.QueuedTaskCount(), 1u);
}

}  // namespace

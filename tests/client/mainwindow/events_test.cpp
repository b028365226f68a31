// The engine's reports as the main window receives them: the callbacks queue events, and the
// handlers turn them into log lines and moves of tasks between the lists; records that cannot
// be read, ids that are no longer pending and codes outside the table change nothing; the
// backup scan's event queues uploads only in backup mode on a new enough service.
#include <gtest/gtest.h>

#include "client/engine/qornclient.h"
#include "client/mainwindow/events.h"
#include "tests/client/mainwindow/client_fixture.h"

namespace {

using namespace clienttest;
using namespace norvoc;

// A record is seven numbers parted by single spaces, then a '*' and the error text up to the end:
// slot and codes travel elsewhere in the event. The test writes records with formatTaskRecord and
// reads them with parseTaskRecord, so a change of the layout has to be made in both.
TEST(ClientTaskRecord, ErrorTextTravelsOnlyWhenItFits) {
    ZR_QornClient_Taskdata t;
    t.taskId = 42;
    t.result = 100;
    t.successCount = 3;
    t.failureCount = 1;
    t.byteCount = 1234567890123;
    t.secondByteCount = -5;
    t.thirdByteCount = 7;
    EXPECT_EQ(formatTaskRecord(t), "42 100 3 1 1234567890123 -5 7 *");
    t.errorText = "bad * star";
    EXPECT_EQ(formatTaskRecord(t), "42 100 3 1 1234567890123 -5 7 *bad * star");
    // 499 characters is the longest text that still travels. One more and the text is dropped
    // whole, not cut, so the receiver sees the same lone '*' as for a task without an error.
    t.errorText.assign(499, 'e');
    EXPECT_EQ(formatTaskRecord(t), "42 100 3 1 1234567890123 -5 7 *" + t.errorText);
    t.errorText.assign(500, 'e');
    EXPECT_EQ(formatTaskRecord(t), "42 100 3 1 1234567890123 -5 7 *");

    TaskRecordFields f;
    // The text holds a '*' of its own and still comes back whole, so the split is at the first
    // star and later ones belong to the text.
    ASSERT_EQ(parseTaskRecord("42 100 3 1 1234567890123 -5 7 *bad * star", f), RecordParse::kRead);
    EXPECT_EQ(f.byteCount, 1234567890123);
    EXPECT_EQ(f.errorText, "bad * star");
    // The star decides between the two failures. Without one the record is ignored; with one, but
    // without seven readable numbers before it, it is unreadable, as with the 'x' in fourth place
    // or the six numbers of the last case.
    EXPECT_EQ(parseTaskRecord("", f), RecordParse::kIgnored);
    EXPECT_EQ(parseTaskRecord("1 2 3 4 5 6 7", f), RecordParse::kIgnored);
    EXPECT_EQ(parseTaskRecord("1 2 3 x 5 6 7 *", f), RecordParse::kUnreadable);
    EXPECT_EQ(parseTaskRecord("1 2 3 4 5 6 *", f), RecordParse::kUnreadable);
}

// Opens the window for each test and feeds it events through its real queue. Tests either go
// through the engine's callbacks or use put() to build an event no callback would send.
class ClientEventsTest : public ClientFrameTest {
protected:
    void SetUp() override {
        ClientFrameTest::SetUp();
        // A failed ASSERT in the base SetUp leaves that function only, so without this check
        // open() would run on a half-prepared fixture.
        if (HasFatalFailure()) return;
        open();
    }
    // Puts a task straight into the pending list, past the engine, so the event under test is the
    // one thing that can move it.
    void pend(int32_t id) {
        ZR_QornClient_Taskdata t;
        t.taskId = id;
        t.type = kTaskFileDownload;
        frame()->editTaskLists().queue(t);
    }
    // Builds a task event by hand. The int holds slot * 1000 plus a code, so 1001 is slot 1 with
    // code 1; the extra long is the task id and the string is the record.
    void put(int i, long extra, const std::string& text = std::string()) {
        auto* ev = new wxCommandEvent(EVT_TASK_PUT, 0);
        ev->SetInt(i);
        ev->SetExtraLong(extra);
        ev->SetString(wxString::FromUTF8(text));
        // QueueEvent takes over the event, so it is not deleted here. The handler runs during
        // runEvents, and callers can check the lists as soon as put() returns.
        frame()->GetEventHandler()->QueueEvent(ev);
        gui::runEvents(30);
    }
    // The pointer leads into the pending list, so look the task up again after events have run
    // instead of keeping it: a result record takes its task out of the list.
    const ZR_QornClient_Taskdata* pending(int32_t id) const {
        for (const auto& t : frame()->taskLists().pending())
            if (t.taskId == id) return &t;
        return nullptr;
    }
};

TEST_F(ClientEventsTest, EngineLinesArriveWithTheirPrefixes) {
    struct Case {
        int slot, kind;
        const char* text;
        const char* line;  // null: nothing is logged
    };
    // Kind 1 is a start, 2 and 3 are successes, -1 has its own word and the other negative kinds
    // here are failures. Slot 0 or kind 0 leaves the text without a prefix, even for a failure
    // such as -2, and an empty text logs nothing.
    const std::vector<Case> cases = {
        {2, 1, "get a.txt", "Thread :2 Start:get a.txt"},
        {3, -1, "odd", "Thread :3 Undefine (-1):odd"},
        {1, -5, "refused", "Thread :1 Failed (-5):refused"},
        {1, -2, "cut", "Thread :1 Failed (-2):cut"},
        {4, 2, "done", "Thread :4 Success (2):done"},
        {2, 3, "sent", "Thread :2 Success (3):sent"},
        {0, -2, "slot zero", "slot zero"},
        {3, 0, "plain", "plain"},
        {2, 1, "", nullptr},
    };
    for (const Case& c : cases) {
        // The count is needed for the row without a line: the last line alone could not tell that
        // nothing was added.
        const size_t before = log().size();
        PostThreadLog(c.slot, c.text, c.kind);
        gui::runEvents(30);
        if (!c.line) {
            EXPECT_EQ(log().size(), before) << c.text;
            continue;
        }
        EXPECT_EQ(lastLog(), c.line);
    }
    // The trace repeats log lines after the word "log". The last row logs nothing, so the row
    // before it must still end the file.
    const auto trace = norvo_test::readLines(trace_);
    EXPECT_EQ(trace.back(), "log plain");
}

// Of three pending tasks, 8 ends with result 100 and goes to the done list, 7 ends with 50 and
// goes to the failed list, and 9 gets no record and stays.
TEST_F(ClientEventsTest, ResultRecordsMoveTheirTaskOnce) {
    pend(7);
    pend(8);
    pend(9);
    ZR_QornClient_Taskdata done;
    done.taskId = 8;
    done.result = 100;
    done.successCount = 2;
    done.byteCount = 4096;
    done.errorText = "all fine";
    PostTaskRecord(1, done);
    ZR_QornClient_Taskdata failed;
    failed.taskId = 7;
    failed.result = 50;
    failed.failureCount = 1;
    failed.errorText.assign(500, 'x');  // too long to travel: a lone '*'
    PostTaskRecord(2, failed);
    gui::runEvents(50);
    ASSERT_EQ(frame()->taskLists().done().size(), 1u);
    EXPECT_EQ(frame()->taskLists().done().front().taskId, 8);
    EXPECT_EQ(frame()->taskLists().done().front().byteCount, 4096);
    EXPECT_EQ(frame()->taskLists().done().front().errorText, "all fine");
    ASSERT_EQ(frame()->taskLists().failed().size(), 1u);
    // A failed task is stored with -1, not with the 50 that came in the record, while its failure
    // count is taken over as sent.
    EXPECT_EQ(frame()->taskLists().failed().front().result, -1);
    EXPECT_EQ(frame()->taskLists().failed().front().failureCount, 1);
    EXPECT_EQ(frame()->taskLists().failed().front().errorText, "");
    ASSERT_EQ(frame()->taskLists().pending().size(), 1u);

    // The same record again, and one for an id never queued: no list changes.
    PostTaskRecord(1, done);
    // Id 77 was never pended. Records are matched against the pending list alone, which is also
    // why the repeated record for 8 finds nothing: that task has already moved to done.
    done.taskId = 77;
    PostTaskRecord(1, done);
    gui::runEvents(50);
    EXPECT_EQ(frame()->taskLists().done().size(), 1u);
    EXPECT_EQ(frame()->taskLists().pending().size(), 1u);

    // A record that does not scan is reported once and leaves its task pending.
    const size_t lines = log().size();
    // The third number is an 'x' but the star is there, so this is the unreadable case, which
    // costs one log line. The count shows that the line was added once.
    put(1001, 9, "9 100 x 0 0 0 0 *");
    EXPECT_EQ(log().size(), lines + 1);
    EXPECT_EQ(lastLog(), kRecordUnreadableLine);
    put(1001, 9, "9 100 0 0 0 0 0");  // no '*': ignored silently
    EXPECT_EQ(log().size(), lines + 1);
    EXPECT_NE(pending(9), nullptr);
}

// Two gates are tested apart: the callback, which posts nothing while disconnected, and the
// handler, which acts on code 0 alone among the codes tried here.
TEST_F(ClientEventsTest, StartEventsMarkTheTaskRunningAndOddCodesAreIgnored) {
    pend(5);
    pend(6);
    // Disconnected: the callback posts nothing.
    PostTaskStart(1, *pending(5));
    gui::runEvents(30);
    EXPECT_EQ(pending(5)->result, 0);
    frame()->setConnected(true);
    PostTaskStart(1, *pending(5));
    gui::runEvents(30);
    EXPECT_EQ(pending(5)->result, 1);
    // The hand-made events below are sent while disconnected, and one of them still marks its task
    // as running. The connection is therefore checked when posting, not when handling.
    frame()->setConnected(false);

    put(5, 6);    // code 5
    put(999, 6);  // code 999
    EXPECT_EQ(pending(6)->result, 0);
    // -1000 splits into slot -1 and code 0, a valid start in spite of the negative slot, so task 6
    // goes from result 0 to 1.
    put(-1000, 6);  // slot -1 counts as slot 0, code 0
    EXPECT_EQ(pending(6)->result, 1);
    put(2000, -4);  // a negative id finds nothing
    EXPECT_EQ(frame()->taskLists().pending().size(), 2u);
}

// A close request travels as a log event with a special int, a special extra long and an empty
// text. If one of the three differs, it must not close the window.
TEST_F(ClientEventsTest, TheCloseRequestNeedsAllThreeValues) {
    auto queue = [&](int i, long extra, const char* text) {
        auto* ev = new wxCommandEvent(EVT_THREAD_LOG, 0);
        ev->SetInt(i);
        ev->SetExtraLong(extra);
        ev->SetString(text);
        frame()->GetEventHandler()->QueueEvent(ev);
        gui::runEvents(50);
    };
    queue(kCloseRequestInt, kCloseRequestExtra, "not empty");
    ASSERT_FALSE(gone());
    // With a text the event is an ordinary log line, and the two special values show up in its
    // prefix as slot and kind.
    EXPECT_EQ(lastLog(), "Thread :-2222 Failed (-1111):not empty");
    queue(kCloseRequestInt, 0, "");
    ASSERT_FALSE(gone());
    // Comes last because the window is gone afterwards and frame() can no longer be used.
    queue(kCloseRequestInt, kCloseRequestExtra, "");
    EXPECT_TRUE(gui::runEventsUntil([&] { return gone(); }, 5000));
}

TEST_F(ClientEventsTest, BackupScanQueuesUploadsOnlyInBackupModeFromVersion337) {
    ZR_QornClient* engine = frame()->engine();
    ASSERT_TRUE(engine->Setup());
    frame()->setConnected(true);
    // A scan for /bk/ that found a document and two media files.
    auto arm = [&] {
        ASSERT_TRUE(frame()->editBackupScan().prepare("/bk/"));
        // A null entry stands for a list without a finder. The first finder's paths end up in the
        // __doc__ upload and the third's in __media__; the returned counts, 1 and 2, add up to the
        // 3 that scanDone reports.
        frame()->editBackupScan().collect(
            {[](const std::atomic<uint8_t>&, std::string& list) {
                 list = "/home/u/Documents/a.txt\r\n";
                 return 1;
             },
             nullptr,
             [](const std::atomic<uint8_t>&, std::string& list) {
                 list = "/home/u/Videos/v.mkv\r\n/home/u/Music/m.ogg\r\n";
                 return 2;
             },
             nullptr});
    };
    auto scanDone = [&] {
        auto* ev = new wxCommandEvent(EVT_BACKUP_SCAN, 0);
        ev->SetInt(kBackupScanDone);
        ev->SetExtraLong(3);
        frame()->GetEventHandler()->QueueEvent(ev);
        gui::runEvents(50);
    };
    struct Case {
        uint8_t backup;
        int32_t version;
    };
    // Each row fails one condition: 430 is new enough but backup mode is off, and 336 is one
    // version short with the mode on. The refused event must keep the lists and the target.
    for (const Case c : {Case{0, 430}, Case{1, 336}}) {
        arm();
        engine->backupMode = c.backup;
        engine->session()->serverVersion = c.version;
        scanDone();
        EXPECT_TRUE(frame()->taskLists().pending().empty()) << int(c.backup) << " " << c.version;
        EXPECT_EQ(frame()->backupScan().list(0), "/home/u/Documents/a.txt\r\n");
        EXPECT_EQ(frame()->backupScan().target(), "/bk/");
    }
    engine->backupMode = 1;
    engine->session()->serverVersion = 337;
    // No arm() before this: the event uses the result that the refused 336 run left in place, now
    // that both conditions hold.
    scanDone();
    // One task per filled list, not per file: the two media paths share a task, and the two empty
    // lists give none. The remote folder is the target with the list's own folder name added.
    ASSERT_EQ(frame()->taskLists().pending().size(), 2u);
    const auto& doc = frame()->taskLists().pending().front();
    EXPECT_EQ(doc.type, kTaskJointUpload);
    EXPECT_EQ(doc.remoteFolder, "/bk/__doc__");
    EXPECT_EQ(doc.names, "/home/u/Documents/a.txt\r\n");
    EXPECT_GT(doc.secondByteCount, 0);
    EXPECT_EQ(frame()->taskLists().pending().back().remoteFolder, "/bk/__media__");
    EXPECT_NE(doc.taskId, frame()->taskLists().pending().back().taskId);
    EXPECT_EQ(engine->QueuedTaskCount(), 2u);
    EXPECT_EQ(lastLog(), "Quick backup task add:/bk/");
    // Once queued, the result is emptied, so a second event could not upload the same files again.
    for (int i = 0; i < norvoc::kBackupListCount; ++i)
        EXPECT_TRUE(frame()->backupScan().list(i).empty()) << i;
    EXPECT_TRUE(frame()->backupScan().target().empty());
    frame()->setConnected(false);
}

TEST_F(ClientEventsTest, TheScanThreadReportsItsCountUnlessStopped) {
    long count = -1;
    frame()->Bind(EVT_BACKUP_SCAN, [&](wxCommandEvent& e) {
        if (e.GetInt() == kBackupScanDone) count = e.GetExtraLong();
        // Skip passes the event on to the frame's own handler, which would otherwise not see it;
        // the checks on what that handler does rest on this.
        e.Skip();
    });
    ASSERT_TRUE(frame()->editBackupScan().prepare("/bk"));
    ASSERT_TRUE(frame()->MainFrame_StartBackupScan());
    ASSERT_TRUE(gui::runEventsUntil([&] { return count >= 0; }, 10000));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(frame()->backupScan().started());
    // Disconnected: the event changes nothing.
    EXPECT_TRUE(frame()->taskLists().pending().empty());
    EXPECT_EQ(frame()->backupScan().target(), "/bk");

    // A scan stopped at once reports nothing.
    count = -1;
    ASSERT_TRUE(frame()->MainFrame_StartBackupScan());
    // After the stop returns, the scan must no longer count as running.
    frame()->MainFrame_StopBackupScan();
    EXPECT_FALSE(frame()->backupScan().running());
    gui::runEvents(200);
    // Both outcomes are allowed, since the thread may have finished and posted its 0 before the
    // stop reached it.
    EXPECT_TRUE(count == -1 || count == 0);
}

TEST_F(ClientEventsTest, CommonTaskNoticesGoToTheWaitDialog) {
    ASSERT_NE(frame()->waitDialog(), nullptr);
    long seen = -1;
    int kind = 0;
    // The handler does not skip, so the notice ends here. The first argument of PostWaitNotice
    // arrives as the extra long and the event's int is 8.
    frame()->waitDialog()->Bind(EVT_WAIT_DONE, [&](wxCommandEvent& e) {
        seen = e.GetExtraLong();
        kind = e.GetInt();
    });
    PostWaitNotice(31, 0xABCDu);
    ASSERT_TRUE(gui::runEventsUntil([&] { return seen >= 0; }, 2000));
    EXPECT_EQ(seen, 31);
    EXPECT_EQ(kind, 8);
    EXPECT_EQ(frame()->waitDialog()->m_client, frame()->engine());
}

}  // namespace

// Transfers from the window against the real service: the selected rows of the remote pane
// are queued, the task events move them to the success list, and the files arrive whole.
#include <gtest/gtest.h>

#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/engine/qornclient.h"
#include "tests/support/temp_folder.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/client/mainwindow/client_fixture.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;

namespace {

using namespace clienttest;

// Downloads files from a running service through the window's own lists and checks the result on
// disk, in the task rows and in the log. The service and its test files are set up once for the
// suite, and the tests only read those files. Each test connects, sets the local folder, enters
// the remote one, selects rows and queues them. The tasks then advance while the test runs the
// event loop, so the pending list is examined before that and the done list after it.
class WindowTransfersTest : public ServiceFrameTest {
protected:
    static void SetUpTestSuite() {
        const std::string q = startService();
        if (q.empty()) return;
        fs::create_directories(q + "/f1/sub");
        norvo_test::writeBytes(q + "/a.bin", norvo_test::randomBytes(70000, 7));
        // 64u << 20 is 67108864 bytes. The tests work out their expected figures from the same
        // shift, so a change of size here has to be made there too.
        norvo_test::writeBytes(q + "/big.bin", norvo_test::randomBytes(64u << 20, 8));
        norvo_test::writeBytes(q + "/f1/sub/c.txt", "c");
    }
    // Looks the name up in the pane's entries, taking list row r to show entry r, and checks both
    // counts so that a longer list can't index past the entries. It gives -1 for an unknown name;
    // callers accept only rows above 0.
    long rowOf(const std::string& name) {
        for (long r = 0; r < frame()->remoteList()->GetItemCount(); ++r)
            if (r < static_cast<long>(frame()->remotePane().entries().size()) &&
                frame()->remotePane().entries()[r].name == name)
                return r;
        return -1;
    }
    // The text of the shown task row of the task id, column col.
    std::string taskCell(int32_t id, int col) {
        wxListCtrl* list = frame()->taskList();
        // The colon keeps one id from matching the tail of another: a cell ending in ":12" does
        // not end with ":2".
        for (long r = 0; r < list->GetItemCount(); ++r)
            if (utf8(list->GetItemText(r, 0)).ends_with(":" + std::to_string(id)))
                return utf8(list->GetItemText(r, col));
        // A text no real cell should equal, so that a caller's comparison fails and prints the
        // cause.
        return "<no row>";
    }
};

TEST_F(WindowTransfersTest, SelectedRowsDownloadWhole) {
    const std::string in = temp_.file("in");
    fs::create_directories(in);
    ASSERT_EQ(connectAsAdmin(), 1) << ::testing::PrintToString(log());
    // Set before anything is queued, since the files are expected in this folder.
    frame()->mainSet().Local_dir = in;
    ASSERT_EQ(frame()->MainFrame_ChangeRemoteDir("/demo/q"), 1);
    const long a = rowOf("a.bin"), big = rowOf("big.bin"), f1 = rowOf("f1");
    ASSERT_TRUE(a > 0 && big > 0 && f1 > 0);
    wxListCtrl* list = frame()->remoteList();
    for (long r : {a, big, f1}) list->SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    frame()->MainFrame_AddDownloadTasks(false);
    // Three rows give two tasks: the two files share one joint download and the folder gets its
    // own. The size is asserted first because front() and back() need a filled list.
    ASSERT_EQ(frame()->taskLists().pending().size(), 2u) << ::testing::PrintToString(log());
    EXPECT_EQ(frame()->taskLists().pending().front().type, kTaskJointDownload);
    EXPECT_EQ(frame()->taskLists().pending().back().type, kTaskDirDownload);
    EXPECT_EQ(frame()->taskLists().pending().back().taskId,
              frame()->taskLists().pending().front().taskId + 1);
    EXPECT_EQ(frame()->taskList()->GetItemCount(), 2);
    // Failed tasks count towards the end as well, so a failure ends the wait early instead of
    // using up the 120000 limit; the check of the done list then tells the two apart.
    EXPECT_TRUE(gui::runEventsUntil(
        [&] {
            return frame()->taskLists().done().size() + frame()->taskLists().failed().size() == 2;
        },
        120000));
    EXPECT_EQ(frame()->taskLists().done().size(), 2u) << ::testing::PrintToString(log());
    EXPECT_TRUE(frame()->taskLists().pending().empty());
    EXPECT_TRUE(norvo_test::sameFile(in + "/a.bin", box->demoFolder() + "/q/a.bin"));
    EXPECT_TRUE(norvo_test::sameFile(in + "/big.bin", box->demoFolder() + "/q/big.bin"));
    EXPECT_TRUE(norvo_test::sameFile(in + "/f1/sub/c.txt", box->demoFolder() + "/q/f1/sub/c.txt"));
    // The default view still shows the ended tasks, with their final figures, until the view
    // changes; the log tells each task's start and end; the local pane lists what arrived.
    gui::runEvents(300);
    ASSERT_EQ(frame()->taskList()->GetItemCount(), 2);
    // 70000 + 67108864 = 67178864, the size of both files together. The folder task holds a single
    // byte, so this figure in column 3 picks out the joint row whichever order the rows have.
    const std::string joint = std::to_string(70000 + (64 << 20));
    long jointRow = -1;
    for (long r = 0; r < 2; ++r) {
        EXPECT_EQ(utf8(frame()->taskList()->GetItemText(r, 6)), "Task success");
        if (utf8(frame()->taskList()->GetItemText(r, 3)) == joint) jointRow = r;
    }
    ASSERT_NE(jointRow, -1);
    const std::string figures = utf8(frame()->taskList()->GetItemText(jointRow, 8));
    // rfind with position 0 tests for a prefix only. The next check wants the same total on both
    // sides of the slash, with two spaces before it so that no longer number can match.
    EXPECT_EQ(figures.rfind("100%  ", 0), 0u) << figures;
    EXPECT_NE(figures.find("  " + joint + " / " + joint + " bytes"), std::string::npos) << figures;
    shot("transfers_ended_in_view.png");
    const auto lines = log();
    for (const ZR_QornClient_Taskdata& t : frame()->taskLists().done())
        for (const std::string& what : {std::string(" start: "), std::string(" done: ")}) {
            // The words after the id close the number off, so the head for task 1 can't match a
            // line of task 12.
            const std::string head = "Task " + std::to_string(t.taskId) + what;
            bool found = false;
            for (const std::string& l : lines) found = found || l.rfind(head, 0) == 0;
            EXPECT_TRUE(found) << head << ::testing::PrintToString(lines);
        }
    // The test never refreshes the local pane itself, so finding the names there shows that the
    // window did so after the downloads.
    auto listed = [&](const std::string& name) {
        for (const ZRC_ftpres& e : frame()->localPane().entries())
            if (e.name == name) return true;
        return false;
    };
    EXPECT_TRUE(listed("a.bin") && listed("big.bin") && listed("f1"));
    // Choosing a category drops the ended tasks from the view though the done list still holds
    // them; showing list 1 brings them back from there.
    frame()->categoryChosen();
    EXPECT_EQ(frame()->taskList()->GetItemCount(), 0);
    frame()->MainFrame_ShowTaskList(1);
    gui::runEvents(200);
    EXPECT_EQ(utf8(frame()->taskList()->GetItemText(0, 6)), "Task success");
    shot("transfers_done.png");
}

// A continued download counts the bytes already there: its row ends at the whole file, not
// at the part this run moved. Asked again, the complete file is passed over, and its row and
// log say that it was complete already, not "0 bytes".
TEST_F(WindowTransfersTest, AContinuedFileCountsFromItsStartAndACompleteOneSaysSo) {
    const std::string in = temp_.file("in");
    fs::create_directories(in);
    const std::string whole = box->demoFolder() + "/q/big.bin";
    // 58720256 of 67108864 bytes are there beforehand, which leaves 8388608 to fetch. They are a
    // true prefix of the source, so the continued file can end up equal to it.
    const int64_t size = 64 << 20, kept = 56 << 20;
    norvo_test::writeBytes(in + "/big.bin",
                           norvo_test::readBytes(whole).substr(0, static_cast<size_t>(kept)));
    ASSERT_EQ(connectAsAdmin(), 1) << ::testing::PrintToString(log());
    frame()->mainSet().Local_dir = in;
    ASSERT_EQ(frame()->MainFrame_ChangeRemoteDir("/demo/q"), 1);
    // Gives the id of the finished task, or 0 when the row, the queueing or the finish fails.
    // ASSERT can't be used in a lambda that returns a value, so the callers assert on the 0.
    auto runOne = [&](bool continued) -> int32_t {
        wxListCtrl* list = frame()->remoteList();
        // Clears the selection first, so that big.bin is the only row queued, also on the second
        // call.
        for (long r = 0; r < list->GetItemCount(); ++r)
            list->SetItemState(r, 0, wxLIST_STATE_SELECTED);
        const long row = rowOf("big.bin");
        if (row <= 0) return 0;
        list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        // The done list keeps earlier tasks: on the second run it already holds the first one, so
        // the wait is for growth and not for a filled list.
        const size_t before = frame()->taskLists().done().size();
        if (continued)
            frame()->MainFrame_AddContinueDownloadTasks();
        else
            frame()->MainFrame_AddDownloadTasks(false);
        if (frame()->taskLists().pending().size() != 1) return 0;
        const int32_t id = frame()->taskLists().pending().front().taskId;
        if (!gui::runEventsUntil([&] { return frame()->taskLists().done().size() > before; },
                                 120000))
            return 0;
        gui::runEvents(300);
        return id;
    };
    const int32_t resumed = runOne(true);
    ASSERT_NE(resumed, 0) << ::testing::PrintToString(log());
    EXPECT_TRUE(norvo_test::sameFile(in + "/big.bin", whole));
    const std::string sizeText = std::to_string(size);
    // A count of this run's bytes alone would show 8388608 here; the row must show 67108864 on
    // both sides.
    const std::string figures = taskCell(resumed, 8);
    EXPECT_EQ(figures.rfind("100%  ", 0), 0u) << figures;
    EXPECT_NE(figures.find("  " + sizeText + " / " + sizeText + " bytes"), std::string::npos)
        << figures;
    shot("transfers_continued.png");

    // An ordinary download this time, with the complete file already in place. It still has to end
    // in the done list, or runOne gives 0.
    const int32_t skipped = runOne(false);
    ASSERT_NE(skipped, 0) << ::testing::PrintToString(log());
    const std::string head = "Task " + std::to_string(skipped) + " done: ";
    // Stays empty when the log has no end line for this task, and the prefix check then fails.
    std::string endLine;
    for (const std::string& l : log())
        if (l.rfind(head, 0) == 0) endLine = l;
    EXPECT_EQ(endLine.rfind(head + "already complete, ", 0), 0u) << endLine;
    shot("transfers_already_complete.png");
}

}  // namespace

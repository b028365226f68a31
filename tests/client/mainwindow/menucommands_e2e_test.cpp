// The pop-ups and their commands against the real service: failed tasks restarted under
// their old ids, success rows removed, a transfer slot stopped mid-download and started
// again, each checked through the task lists and the files that arrive; and every pop-up
// saved as shown while connected.
#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "client/engine/qornclient.h"
#include "tests/support/temp_folder.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/client/mainwindow/client_fixture.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;

namespace {

using namespace clienttest;
using I = norvoc::MenuId;
using norvoc::menuIdValue;

constexpr size_t kBigSize = 160u << 20;
constexpr int kCategorySuccess = 1;
constexpr int kCategoryFailed = 2;

// Opens a pop-up through show(), which returns once the menu has closed, and saves it as
// <name>.png in the test output, then each sub-menu among its last `last` entries that the
// keyboard opens as <name>-<k>.png. The paths saved.
std::vector<std::string> capturePopup(const std::function<void()>& show, const std::string& name,
                                      int last = 0) {
    const std::string display = gui::sharedDisplay().name();
    const std::string folder = gui::outputFolder("client_mainwindow");
    std::set<unsigned long> before;
    for (const gui::WindowInfo& w : gui::topLevelWindows(display)) before.insert(w.id);
    auto opened = [&] {
        std::vector<gui::WindowInfo> out;
        for (const gui::WindowInfo& w : gui::topLevelWindows(display))
            // The toolkit's own helper windows lie off the screen or are one pixel wide.
            if (!before.count(w.id) && w.x + w.width > 0 && w.y + w.height > 0 && w.width > 1 &&
                w.height > 1)
                out.push_back(w);
        return out;
    };
    auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // The first opened window that is not in known, waiting up to 2 s for one.
    auto next = [&](const std::set<unsigned long>& known, gui::WindowInfo& out) {
        for (int i = 0; i < 40; ++i, pause(50))
            for (const gui::WindowInfo& w : opened())
                if (!known.count(w.id)) {
                    out = w;
                    pause(300);  // drawn
                    return true;
                }
        return false;
    };
    std::vector<std::string> saved;
    // The menu runs its own loop on this thread; another thread watches the display, saves
    // and sends the keys.
    std::thread driver([&] {
        gui::WindowInfo menu, sub;
        std::set<unsigned long> known;
        if (!next(known, menu)) return;
        if (gui::saveWindowPng(display, menu, folder + name + ".png"))
            saved.push_back(folder + name + ".png");
        known.insert(menu.id);
        // Up from no selection reaches the last enabled entry first.
        for (int i = 0; i < last; ++i) {
            gui::xdotool(display, {"key", "Up", "Right"});
            if (!next(known, sub)) continue;
            known.insert(sub.id);
            const std::string path =
                folder + name + "-" + std::to_string(known.size() - 1) + ".png";
            if (gui::saveWindowPng(display, sub, path)) saved.push_back(path);
            gui::xdotool(display, {"key", "Left"});
            pause(200);
        }
        for (int i = 0; i < 3 && !opened().empty(); ++i) {
            gui::xdotool(display, {"key", "Escape"});
            for (int k = 0; k < 20 && !opened().empty(); ++k) pause(50);
        }
    });
    show();
    driver.join();
    return saved;
}

std::vector<int32_t> idsOf(const std::list<ZR_QornClient_Taskdata>& tasks) {
    std::vector<int32_t> ids;
    for (const auto& t : tasks) ids.push_back(t.taskId);
    return ids;
}

class MenuCommandsE2e : public ServiceFrameTest {
protected:
    static void SetUpTestSuite() {
        const std::string q = startService();
        if (q.empty()) return;
        fs::create_directories(q + "/f1");
        for (int i = 1; i <= 4; ++i)
            norvo_test::writeBytes(q + "/s" + std::to_string(i) + ".txt",
                                   "small " + std::to_string(i));
        norvo_test::writeBytes(q + "/r1.bin", norvo_test::randomBytes(70000, 11));
        norvo_test::writeBytes(q + "/r2.bin", norvo_test::randomBytes(90000, 12));
        norvo_test::writeBytes(q + "/big.bin", norvo_test::randomBytes(kBigSize, 13));
        norvo_test::writeBytes(q + "/f1/c.txt", "c");
    }
    void SetUp() override {
        ServiceFrameTest::SetUp();
        in_ = temp_.file("in");
        fs::create_directories(in_);
    }
    void connectToQ() {
        ASSERT_EQ(connectAsAdmin(), 1) << ::testing::PrintToString(log());
        frame()->mainSet().Local_dir = in_;
        ASSERT_EQ(frame()->MainFrame_ChangeRemoteDir("/demo/q"), 1);
    }
    static std::string remote(const std::string& name) { return box->demoFolder() + "/q/" + name; }
    // Queues the downloads of the named remote entries, selected together.
    void download(std::initializer_list<const char*> names) {
        std::vector<long> rows;
        for (const char* n : names)
            for (long r = 0; r < static_cast<long>(frame()->remotePane().entries().size()); ++r)
                if (frame()->remotePane().entries()[static_cast<size_t>(r)].name == n)
                    rows.push_back(r);
        ASSERT_EQ(rows.size(), names.size());
        select(frame()->remoteList(), rows);
        frame()->MainFrame_AddDownloadTasks(false);
    }
    bool waitDone(size_t success, size_t failed, uint32_t ms = 120000) {
        return gui::runEventsUntil(
            [&] {
                return frame()->taskLists().done().size() == success &&
                       frame()->taskLists().failed().size() == failed;
            },
            ms);
    }
    // Shows the task list of category with rows selected.
    void showTasks(int category, std::initializer_list<long> rows) {
        frame()->taskCategory()->SetSelection(category);
        frame()->MainFrame_ShowTaskList(-1);
        select(frame()->taskList(), rows);
    }

    std::string in_;
};

TEST_F(MenuCommandsE2e, RestartQueuesTwoFailedTasksUnderTheirIdsAndWakesEachSlotOnce) {
    connectToQ();
    // Listed, then gone from the service's disk: both downloads fail.
    for (const char* n : {"r1.bin", "r2.bin"})
        fs::rename(remote(n), remote(std::string(n) + ".away"));
    download({"r1.bin"});
    download({"r2.bin"});
    const std::vector<int32_t> queued = idsOf(frame()->taskLists().pending());
    ASSERT_EQ(queued.size(), 2u);
    ASSERT_TRUE(waitDone(0, 2)) << ::testing::PrintToString(log());
    for (const char* n : {"r1.bin", "r2.bin"})
        fs::rename(remote(std::string(n) + ".away"), remote(n));
    // Every wake-up of the downloads has been taken; from here each one a slot takes shows as
    // one return to waiting. The slots are idle while the callback is replaced.
    gui::runEvents(1000);
    ZR_QornClient* engine = frame()->engine();
    ASSERT_EQ(engine->slotCount, 3);
    static std::atomic<int> waits[3];
    for (auto& w : waits) w = 0;
    ZR_ThreadStateCallback shown = engine->ThreadStateCallback;
    engine->ThreadStateCallback = [shown](int slot, int state, int32_t value) {
        if (state == 0 && slot >= 0 && slot < 3) ++waits[slot];
        if (shown) shown(slot, state, value);
    };

    // Restart with the success list shown does nothing.
    showTasks(kCategorySuccess, {});
    menu(I::kTaskRestart);
    EXPECT_EQ(frame()->taskLists().failed().size(), 2u);

    showTasks(kCategoryFailed, {0, 1});
    std::vector<int32_t> failed = idsOf(frame()->taskLists().failed());
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, queued);
    // Without the event loop, so that the pending list is seen before the tasks end.
    wxCommandEvent restart(wxEVT_MENU, menuIdValue(I::kTaskRestart));
    frame()->ProcessWindowEvent(restart);
    EXPECT_TRUE(frame()->taskLists().failed().empty());
    std::vector<int32_t> pending = idsOf(frame()->taskLists().pending());
    std::sort(pending.begin(), pending.end());
    EXPECT_EQ(pending, queued);  // the old ids
    for (const auto& t : frame()->taskLists().pending()) {
        EXPECT_EQ(t.result, 0);
        EXPECT_TRUE(t.errorText.empty());
        EXPECT_EQ(t.continueMode, 0);  // plain Restart leaves it as it was
    }
    ASSERT_TRUE(waitDone(2, 0)) << ::testing::PrintToString(log());
    std::vector<int32_t> done = idsOf(frame()->taskLists().done());
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, queued);
    EXPECT_TRUE(norvo_test::sameFile(in_ + "/r1.bin", remote("r1.bin")));
    EXPECT_TRUE(norvo_test::sameFile(in_ + "/r2.bin", remote("r2.bin")));
    gui::runEvents(1000);
    EXPECT_EQ(waits[1], 1);
    EXPECT_EQ(waits[2], 1);
    engine->ThreadStateCallback = shown;
}

TEST_F(MenuCommandsE2e, RemoveTakesSuccessRowsOneAndThree) {
    connectToQ();
    for (const char* n : {"s1.txt", "s2.txt", "s3.txt", "s4.txt"}) download({n});
    download({"r1.bin"});
    ASSERT_TRUE(waitDone(5, 0)) << ::testing::PrintToString(log());
    showTasks(kCategorySuccess, {1, 3});
    std::vector<int32_t> want = idsOf(frame()->taskLists().done());
    want.erase(want.begin() + 3);
    want.erase(want.begin() + 1);
    menu(I::kTaskRemove);
    EXPECT_EQ(idsOf(frame()->taskLists().done()), want);
    EXPECT_EQ(frame()->taskList()->GetItemCount(), 3);
    // Removing more rows than the list holds stops at its end.
    showTasks(kCategorySuccess, {0, 1, 2});
    menu(I::kTaskRemove);
    EXPECT_TRUE(frame()->taskLists().done().empty());
    menu(I::kTaskRemove);
    EXPECT_EQ(frame()->taskList()->GetItemCount(), 0);
}

TEST_F(MenuCommandsE2e, ThreadStopEndsTheDownloadAndStartRunsTheRestOfTheQueue) {
    // One transfer slot: the second task waits for it.
    frame()->m_checkSingleThread->SetValue(true);
    connectToQ();
    ZR_QornClient* engine = frame()->engine();
    const int64_t before = engine->session()->downloadedBytes;
    download({"big.bin", "f1"});
    ASSERT_EQ(frame()->taskLists().pending().size(), 2u);
    const int32_t bigId = frame()->taskLists().pending().front().taskId;
    ASSERT_TRUE(gui::runEventsUntil(
        [&] { return engine->session()->downloadedBytes - before >= (8 << 20); }, 60000));
    ASSERT_TRUE(frame()->taskLists().done().empty())
        << "the download ended before it could be stopped";
    frame()->MainFrame_ShowThreadList();
    select(frame()->threadList(), {0});
    frame()->clearLog();
    menu(I::kThreadStop);
    ASSERT_TRUE(waitDone(0, 1)) << ::testing::PrintToString(log());
    // The stop's own line, then only the stopped task's end.
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Success set thread task stop mode");
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind("Task " + std::to_string(bigId) + " failed: ", 0), 0u) << lines[i];
    EXPECT_EQ(frame()->taskLists().failed().front().taskId, bigId);
    EXPECT_LT(fs::file_size(in_ + "/big.bin"), kBigSize);
    // The stopped slot leaves the folder task queued until it is started again.
    gui::runEvents(1000);
    EXPECT_EQ(frame()->taskLists().pending().size(), 1u);
    EXPECT_FALSE(fs::exists(in_ + "/f1/c.txt"));
    frame()->MainFrame_ShowThreadList();
    select(frame()->threadList(), {0});
    menu(I::kThreadStart);
    ASSERT_TRUE(waitDone(1, 1)) << ::testing::PrintToString(log());
    EXPECT_TRUE(norvo_test::sameFile(in_ + "/f1/c.txt", remote("f1/c.txt")));

    // Restart(continue) finishes the stopped file from where it ended.
    showTasks(kCategoryFailed, {0});
    menu(I::kTaskRestartContinue);
    ASSERT_EQ(frame()->taskLists().pending().size(), 1u);
    EXPECT_EQ(frame()->taskLists().pending().front().taskId, bigId);
    EXPECT_EQ(frame()->taskLists().pending().front().continueMode, 1);
    ASSERT_TRUE(waitDone(2, 0)) << ::testing::PrintToString(log());
    EXPECT_TRUE(norvo_test::sameFile(in_ + "/big.bin", remote("big.bin")));
    EXPECT_EQ(frame()->taskLists().done().back().taskId, bigId);
    EXPECT_LT(frame()->taskLists().done().back().byteCount, static_cast<int64_t>(kBigSize));
}

// Stop through the real pop-up: the right button pressed on a transfer row that is not
// selected (another row is), the menu's Stop chosen by the keyboard. The clicked row is the
// one that stops.
TEST_F(MenuCommandsE2e, RightClickOnAnUnselectedThreadRowStopsThatRow) {
    frame()->m_checkSingleThread->SetValue(true);
    connectToQ();
    ZR_QornClient* engine = frame()->engine();
    const int64_t before = engine->session()->downloadedBytes;
    download({"big.bin"});
    ASSERT_TRUE(gui::runEventsUntil(
        [&] { return engine->session()->downloadedBytes - before >= (8 << 20); }, 60000));
    // The service held still while the menu is used, so that the download is still running
    // when Stop is chosen, whatever the speed of the machine.
    const int service = box->servicePid();
    ASSERT_GT(service, 0);
    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    struct Resume {
        int pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{service};
    ASSERT_TRUE(frame()->taskLists().done().empty())
        << "the download ended before it could be stopped";
    frame()->MainFrame_ShowThreadList();
    wxListCtrl* list = frame()->threadList();
    ASSERT_GE(list->GetItemCount(), 2);
    select(list, {});
    frame()->clearLog();
    wxRect row;
    ASSERT_TRUE(list->GetItemRect(0, row));
    const wxPoint at = list->ClientToScreen(wxPoint(row.x + 20, row.y + row.height / 2));
    const std::string display = gui::sharedDisplay().name();
    std::set<unsigned long> known;
    for (const gui::WindowInfo& w : gui::topLevelWindows(display)) known.insert(w.id);
    // The windows the press opened: its menu, and only one.
    const auto menus = [&] {
        std::vector<gui::WindowInfo> out;
        for (const gui::WindowInfo& w : gui::topLevelWindows(display))
            if (!known.count(w.id) && w.width > 1 && w.height > 1 && w.x + w.width > 0)
                out.push_back(w);
        return out;
    };
    std::thread driver([&] {
        gui::xdotool(display, {"mousemove", std::to_string(at.x), std::to_string(at.y)});
        gui::xdotool(display, {"click", "3"});
        for (int i = 0; i < 40 && menus().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (const auto shown = menus(); !shown.empty())
            gui::saveWindowPng(display, shown.front(),
                               gui::outputFolder("client_mainwindow") + "popup-thread-stop.png");
        // The menu holds Start, Stop and Refresh: Down reaches Start first.
        gui::xdotool(display, {"key", "Down", "Down", "Return"});
    });
    const bool stopped = gui::runEventsUntil(
        [&] {
            const auto l = log();
            return std::find(l.begin(), l.end(), "Success set thread task stop mode") != l.end();
        },
        10000);
    driver.join();
    EXPECT_TRUE(stopped) << ::testing::PrintToString(log());
    ::kill(service, SIGCONT);
    ASSERT_TRUE(waitDone(0, 1, 60000)) << ::testing::PrintToString(log());
    EXPECT_LT(fs::file_size(in_ + "/big.bin"), kBigSize);
}

// Exit while connected ends every transfer: Enter pressed on its question, as a real key,
// answers No: the window and its connection stay.
TEST_F(MenuCommandsE2e, EnterAtTheExitQuestionKeepsTheWindowAndItsTransfers) {
    connectToQ();
    clienttest::QuestionAnswers dialogs;
    dialogs.push([&](wxDialog* question) {
        gui::runEvents(300);
        EXPECT_TRUE(
            gui::saveScreenPng(gui::sharedDisplay().name(),
                               gui::outputFolder("client_mainwindow") + "exit-question.png"));
        ASSERT_TRUE(gui::focusWindow(question));
        wxUIActionSimulator().Char(WXK_RETURN);
        gui::runEvents(500);
        question->Hide();  // should the key have missed it
    });
    menu(wxID_EXIT);
    ASSERT_EQ(dialogs.seen().size(), 1u);
    gui::runEvents(300);
    ASSERT_FALSE(gone()) << "Enter exited";
    EXPECT_TRUE(frame()->connection().connected());
}

TEST_F(MenuCommandsE2e, PopupsShowEveryLabelWhenConnected) {
    // Normal and backup mode: each pop-up with its sub-menus, with a file of each pane and a
    // failed task selected, so that most items are enabled.
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup);
        frame()->m_checkBackupUser->SetValue(backup);
        // The backup folder holds no q folder: its root is listed.
        ASSERT_EQ(connectAsAdmin(), 1) << ::testing::PrintToString(log());
        const std::string mode = backup ? "backup" : "normal";
        if (!backup) {
            ASSERT_EQ(frame()->MainFrame_ChangeRemoteDir("/demo/q"), 1);
            for (long r = 0; r < static_cast<long>(frame()->remotePane().entries().size()); ++r)
                if (frame()->remotePane().entries()[static_cast<size_t>(r)].name == "s1.txt")
                    select(frame()->remoteList(), {r});
        }
        ASSERT_NE(frame()->remotePopup(), nullptr);
        // The sub-menus "Remote", "Expert" and "Admin tool" close the pop-up; "Remote" is
        // enabled in backup mode only.
        const auto shots = capturePopup([&] { frame()->rightClick(frame()->remoteList()); },
                                        "popup-remote-" + mode, 3);
        EXPECT_EQ(shots.size(), backup ? 4u : 3u) << ::testing::PrintToString(shots);
        frame()->MainFrame_Disconnect();
        gui::runEvents(100);
    }
    // Still in backup mode, where the local pop-up's uploads are enabled.
    ASSERT_EQ(connectAsAdmin(), 1);
    frame()->mainSet().Local_dir = in_;
    norvo_test::writeBytes(in_ + "/up.txt", "up");
    frame()->MainFrame_RescanLocalDir();
    select(frame()->localList(), {1});
    EXPECT_EQ(
        capturePopup([&] { frame()->rightClick(frame()->localList()); }, "popup-local").size(), 1u);
    ZR_QornClient_Taskdata failed;
    failed.taskId = 900;
    failed.type = kTaskFileDownload;
    failed.names = "gone.bin";
    frame()->editTaskLists().refuseRestart(failed);  // on the failed list
    showTasks(kCategoryFailed, {0});
    EXPECT_EQ(capturePopup([&] { frame()->rightClick(frame()->taskList()); }, "popup-task").size(),
              1u);
    frame()->MainFrame_ShowThreadList();
    select(frame()->threadList(), {0});
    EXPECT_EQ(
        capturePopup([&] { frame()->rightClick(frame()->threadList()); }, "popup-thread").size(),
        1u);
}

}  // namespace

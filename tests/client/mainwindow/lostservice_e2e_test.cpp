// The window when its service goes away under it: a command chosen in the real remote pop-up
// that ends in a disconnect (the service paused and the wait broken off, or the service
// stopped), and a service stopped while the window sits connected. The window must live on,
// show itself disconnected with the reason, keep its queued tasks as failed ones and connect
// again.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/timer.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <thread>

#include "client/mainwindow/connecttexts.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/client/mainwindow/client_fixture.h"
#include "tests/support/service_sandbox.h"

namespace {

using namespace clienttest;
using norvo_test::ServiceSandbox;
using I = norvoc::MenuId;
using norvoc::menuIdValue;

constexpr int kIdNoop = menuIdValue(I::kNoop);
constexpr int kIdRefresh = menuIdValue(I::kRemoteRefresh);

void pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Runs the modal dialogs as the user meets them; a wait dialog shown while breakWaits is set
// gets its Break button pressed once it has waited a while.
class BreakingAnswers : public QuestionAnswers {
public:
    bool breakWaits = false;
    int broken = 0;

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* wait = dynamic_cast<WQorncWaitDialog*>(dialog); wait != nullptr && breakWaits) {
            auto* timer = new wxTimer();
            timer->Bind(wxEVT_TIMER, [this, wait, timer](wxTimerEvent&) {
                for (wxWindow* w : wait->GetChildren())
                    if (auto* b = dynamic_cast<wxButton*>(w); b != nullptr && wait->IsModal()) {
                        wxCommandEvent press(wxEVT_BUTTON, b->GetId());
                        press.SetEventObject(b);
                        b->ProcessWindowEvent(press);
                        ++broken;
                        break;
                    }
                wait->CallAfter([timer] { delete timer; });
            });
            timer->StartOnce(800);
        }
        return QuestionAnswers::Enter(dialog);
    }
};

class LostServiceE2e : public ClientFrameTest {
protected:
    void SetUp() override {
        ClientFrameTest::SetUp();
        if (HasFatalFailure()) return;
        box_ = engine_test::makeEngineService(0);
        ASSERT_NE(box_, nullptr);
        open();
        frame()->Bind(wxEVT_MENU_HIGHLIGHT, [this](wxMenuEvent& e) {
            highlighted_ = e.GetMenuId();
            e.Skip();
        });
    }
    void TearDown() override {
        if (box_ && paused_) ::kill(box_->servicePid(), SIGCONT);
        if (frame_ && frame()->connection().connected()) frame()->MainFrame_Disconnect();
        ClientFrameTest::TearDown();
        box_.reset();
    }
    int connectAsAdmin() {
        return connectTo(box_->ports().ftpV4, norvo_test::kAdminUser, norvo_test::kAdminPassword);
    }
    std::string status() const { return utf8(frame()->GetStatusBar()->GetStatusText()); }

    // Opens the remote pop-up the way a right-click does and chooses the item with the
    // keyboard while the menu runs its own loop on this thread; false when the item was
    // never reached.
    bool chooseFromRemotePopup(int id) {
        const std::string display = gui::sharedDisplay().name();
        std::set<unsigned long> before;
        for (const gui::WindowInfo& w : gui::topLevelWindows(display)) before.insert(w.id);
        std::atomic<bool> chosen{false};
        highlighted_ = 0;
        std::thread driver([&] {
            bool shown = false;
            for (int i = 0; i < 60 && !shown; ++i, pause(50))
                for (const gui::WindowInfo& w : gui::topLevelWindows(display))
                    if (!before.count(w.id) && w.width > 1 && w.height > 1 && w.x + w.width > 0)
                        shown = true;
            if (!shown) return;
            pause(300);
            for (int i = 0; i < 40 && highlighted_ != id; ++i) {
                gui::xdotool(display, {"key", "Down"});
                for (int k = 0; k < 10 && highlighted_ == 0; ++k) pause(20);
                pause(60);
            }
            if (highlighted_ == id) {
                chosen = true;
                gui::xdotool(display, {"key", "Return"});
            } else {
                gui::xdotool(display, {"key", "Escape"});
            }
        });
        frame()->rightClick(frame()->remoteList());
        driver.join();
        gui::runEvents(200);
        return chosen;
    }
    // A waiting task of the window's own queue, which a disconnect must keep as a failed one.
    void queueTask() {
        ZR_QornClient_Taskdata t;
        t.taskId = 777;
        t.type = kTaskFileDownload;
        t.names = "queued.bin";
        frame()->editTaskLists().queue(t);
    }
    bool keptAsFailed() const {
        for (const auto& t : frame()->taskLists().failed())
            if (t.taskId == 777 && t.errorText == norvoc::kLineFailByDisconnect) return true;
        return false;
    }

    std::unique_ptr<ServiceSandbox> box_;
    std::atomic<int> highlighted_{0};
    bool paused_ = false;
};

// The service paused (the reply never comes, the user breaks the wait off) or stopped (the
// command fails at once): either way the chosen item's handler disconnects while the menu is
// still up.
TEST_F(LostServiceE2e, APopupCommandThatDisconnectsLeavesTheWindowRunning) {
    struct Case {
        const char* name;
        bool stop;
        int item;
    };
    const Case cases[] = {
        {"paused, Noop, Break", false, kIdNoop},
        {"paused, Refresh, Break", false, kIdRefresh},
        {"stopped, Noop", true, kIdNoop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(connectAsAdmin(), 1) << ::testing::PrintToString(log());
        ASSERT_NE(frame()->remotePopup(), nullptr);
        queueTask();
        // The one-second check would find a stopped service first; here the command must.
        frame()->timer()->Stop();
        BreakingAnswers answers;
        if (c.stop) {
            ASSERT_TRUE(box_->stopService());
        } else {
            ASSERT_EQ(::kill(box_->servicePid(), SIGSTOP), 0);
            paused_ = true;
            answers.breakWaits = true;
        }
        ASSERT_TRUE(chooseFromRemotePopup(c.item));
        gui::runEventsUntil([&] { return !frame()->connection().connected(); }, 15000);
        EXPECT_FALSE(frame()->connection().connected());
        EXPECT_EQ(frame()->remotePopup(), nullptr);
        EXPECT_EQ(answers.broken, c.stop ? 0 : 1);
        EXPECT_TRUE(keptAsFailed()) << ::testing::PrintToString(log());
        EXPECT_EQ(status().rfind(norvoc::kStatusDisconnected, 0), 0u) << status();
        EXPECT_EQ(utf8(frame()->m_buttonConnect->GetLabel()), "Connect");
        if (paused_) {
            ASSERT_EQ(::kill(box_->servicePid(), SIGCONT), 0);
            paused_ = false;
        }
        std::vector<long> rows(frame()->taskLists().failed().size());
        std::iota(rows.begin(), rows.end(), 0L);
        frame()->editTaskLists().take(norvoc::kCategoryFailed, rows);
    }
    // The window connects again, its pop-up built anew.
    ASSERT_TRUE(box_->startService());
    ASSERT_EQ(connectAsAdmin(), 1) << ::testing::PrintToString(log());
    EXPECT_NE(frame()->remotePopup(), nullptr);
}

// A service stopped under a connected, idle window: within a few seconds the window shows
// itself disconnected with the reason, as a broken-off wait would leave it.
TEST_F(LostServiceE2e, AServiceThatStopsUnderTheWindowShowsItDisconnected) {
    ASSERT_EQ(connectAsAdmin(), 1) << ::testing::PrintToString(log());
    queueTask();
    gui::runEvents(2500);  // the TLS session's own records, if any, are read by then
    ASSERT_TRUE(frame()->connection().connected()) << ::testing::PrintToString(log());
    QuestionAnswers answers;
    ASSERT_TRUE(box_->stopService());
    EXPECT_TRUE(gui::runEventsUntil([&] { return !frame()->connection().connected(); }, 10000))
        << ::testing::PrintToString(log());
    EXPECT_EQ(utf8(frame()->m_buttonConnect->GetLabel()), "Connect");
    EXPECT_TRUE(frame()->m_textAddress->IsEnabled());
    EXPECT_TRUE(keptAsFailed());
    EXPECT_EQ(status().rfind(std::string(norvoc::kStatusDisconnected) + ": ", 0), 0u) << status();
    EXPECT_GT(status().size(), std::string(norvoc::kStatusDisconnected).size() + 2) << status();
    shot("lost-service.png");
}

}  // namespace

// The wait dialogs. The task wait dialog waits for real common tasks of an engine logged in
// to the real service on loopback: the done event closes it (also when it was queued before
// the dialog was shown), other ids and kinds do not, a slot that cannot report closes it at
// once, and Disconnect breaks off. The two polling dialogs are driven by timer events sent
// to them, so that no test waits for their intervals.
#include <wx/frame.h>

#include <chrono>
#include <thread>

#include "client/forms/waitdialogs.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/client/forms/dialog_support.h"

namespace {

using namespace formstest;

class TaskWait : public WQorncWaitDialog {
public:
    using WQorncWaitDialog::m_buttonDisconnect;
    using WQorncWaitDialog::m_staticDots;
    using WQorncWaitDialog::m_staticExecuting;
    using WQorncWaitDialog::WQorncWaitDialog;
};

class TaskWaitTest : public DialogTest {
protected:
    static void SetUpTestSuite() { service_ = engine_test::makeEngineService(0).release(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        DialogTest::SetUp();
        ASSERT_NE(service_, nullptr);
        parent_ = new wxFrame(nullptr, wxID_ANY, "wait parent");
        dialog_ = new TaskWait(parent_);
        dialog_->m_client = &h_.engine;
        // As the main window's callback does: the done event is queued to the dialog.
        auto record = h_.engine.CommonTaskDoneCallback;
        h_.engine.CommonTaskDoneCallback = [record, this](int32_t id, uint64_t tag) {
            record(id, tag);
            norvoc::QueueWaitDone(dialog_, norvoc::kWaitKindCommonTask, id);
        };
        h_.server("127.0.0.1", service_->ports().ftpV4, "admin", norvo_test::kAdminPassword);
    }
    void TearDown() override {
        h_.engine.StopAll();
        gui::runEvents(50);
        dialog_->Destroy();
        parent_->Destroy();
        DialogTest::TearDown();
    }
    // Logs in on slot 0 (its done event is handled while the dialog is hidden).
    void login() {
        ASSERT_TRUE(h_.start(1));
        ASSERT_EQ(h_.run(kOpLogin), 1) << h_.slot0().errorText;
        gui::runEvents(50);
    }
    // Hands a console command to slot 0; its task id.
    int32_t post(const char* command) {
        const int32_t id = h_.engine.NextTaskId();
        EXPECT_TRUE(h_.engine.SetCommonTaskPara(kOpConsole, command, "", 7, 0, id));
        return id;
    }
    // The owner's showing for one task; script (optional) runs inside the dialog. A dialog
    // still open after 20 s is broken off, so that a fault ends the test with 1.
    int wait(int32_t id, std::function<void()> script = {}) {
        dialog_->m_waitKind = norvoc::kWaitKindCommonTask;
        dialog_->m_cancelled = false;
        dialog_->m_waitTaskId = id;
        answers_.push([this, script](wxDialog*) {
            if (script) script();
            if (!gui::runEventsUntil([this] { return !dialog_->IsModal(); }, 20000))
                dialog_->EndModal(1);
        });
        const int result = dialog_->ShowModal();
        dialog_->m_waitKind = 0;
        dialog_->m_waitTaskId = -1;
        return result;
    }
    static norvo_test::ServiceSandbox* service_;
    engine_test::Harness h_;
    gui::DialogAnswers answers_;
    wxFrame* parent_ = nullptr;
    TaskWait* dialog_ = nullptr;
};
norvo_test::ServiceSandbox* TaskWaitTest::service_ = nullptr;

TEST_F(TaskWaitTest, DoneEventClosesItAlsoWhenQueuedBeforeShowing) {
    login();
    int32_t id = post("NOOP");
    EXPECT_EQ(wait(id), 0);
    EXPECT_FALSE(dialog_->m_cancelled);
    EXPECT_EQ(h_.slot0().commonReplyCode, 200);

    // The task ends before the dialog is shown: its event waits in the queue, ahead of the
    // dialog's own re-check (which alone would keep waiting, slot 0 being idle with this id).
    const int before = h_.completions();
    id = post("STAT");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (h_.completions() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(h_.completions(), before);
    EXPECT_EQ(wait(id), 0);
    EXPECT_FALSE(dialog_->m_cancelled);
}

TEST_F(TaskWaitTest, OtherIdsAndKindsAreIgnoredAndBreakGivesOne) {
    login();
    norvoc::UiTextTable texts;
    texts.fill("--");
    texts[norvoc::dialogtext::kButtonBreak] = "Break";
    texts[norvoc::dialogtext::kCommonWait] = "Executing.... please wait a moment.";
    dialog_->m_texts = &texts;
    // Slot 0 is idle with the log-in's id: a re-check keeps waiting for that id's event.
    const int32_t id = h_.slot0().commonTaskId;
    bool stillOpen = false;
    EXPECT_EQ(wait(id,
                   [&] {
                       EXPECT_EQ(labelOf(dialog_->m_buttonDisconnect), "Break");
                       EXPECT_EQ(labelOf(dialog_->m_staticDots),
                                 "Executing.... please wait a moment.");
                       EXPECT_EQ(labelOf(dialog_->m_staticExecuting),
                                 "Executing.... please wait a moment.");
                       shoot(dialog_, "task-wait");
                       norvoc::QueueWaitDone(dialog_, norvoc::kWaitKindCommonTask, id + 1000);
                       norvoc::QueueWaitDone(dialog_, 3, id);  // another kind: a re-check
                       gui::runEvents(300);
                       stillOpen = dialog_->IsModal();
                       norvoc::QueueWaitDone(dialog_, norvoc::kWaitKindCommonTask, id);
                   }),
              0);
    EXPECT_TRUE(stillOpen);

    // Broken off: 1, and the task's late event finds nothing to end.
    EXPECT_EQ(wait(id,
                   [&] {
                       gui::runEvents(200);
                       click(dialog_->m_buttonDisconnect);
                   }),
              1);
    EXPECT_TRUE(dialog_->m_cancelled);
    norvoc::QueueWaitDone(dialog_, norvoc::kWaitKindCommonTask, id);
    gui::runEvents(200);
    EXPECT_FALSE(dialog_->IsShown());
    EXPECT_TRUE(dialog_->m_cancelled);
    EXPECT_EQ(dialog_->GetReturnCode(), 1);
}

TEST_F(TaskWaitTest, SlotThatCannotReportClosesItAtOnce) {
    // Slot 0 not running: no thread will ever report the task.
    EXPECT_EQ(wait(5), 0);
    EXPECT_FALSE(dialog_->m_cancelled);
    // Slot 0 idle after another task.
    login();
    EXPECT_EQ(wait(h_.slot0().commonTaskId + 1), 0);
    EXPECT_FALSE(dialog_->m_cancelled);
}

// ---- the polling dialogs -------------------------------------------------------------------

class CommonWait : public WQorncMyCommonWaitDlg {
public:
    using WQorncMyCommonWaitDlg::m_buttonBreak;
    using WQorncMyCommonWaitDlg::m_staticWaiting;
    using WQorncMyCommonWaitDlg::WQorncMyCommonWaitDlg;
};
class DownloadWait : public WQorncTimerDownloadDialog {
public:
    using WQorncTimerDownloadDialog::m_buttonBreak;
    using WQorncTimerDownloadDialog::m_staticDownloading;
    using WQorncTimerDownloadDialog::WQorncTimerDownloadDialog;
};

template <typename Dialog>
void tick(Dialog& d) {
    wxTimerEvent event(d.m_timer);
    d.ProcessWindowEvent(event);
}

class PollWaitTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        parent_ = new wxFrame(nullptr, wxID_ANY, "poll parent");
    }
    void TearDown() override {
        parent_->Destroy();
        DialogTest::TearDown();
    }
    wxFrame* parent_ = nullptr;
    gui::DialogAnswers answers_;
};

TEST_F(PollWaitTest, CommonWaitEndsWhenBothBusyBytesClear) {
    std::atomic<uint8_t> busy{0}, busy2{1};
    {
        // Clear from the start: the first tick ends it.
        CommonWait d(parent_);
        d.m_busyFlag = &busy;
        d.m_message = "Looking the address up";
        const int result = showWith(answers_, &d, [&](wxDialog*) {
            EXPECT_TRUE(d.m_timer.IsRunning());
            EXPECT_EQ(d.m_timer.GetInterval(), 500);
            EXPECT_EQ(labelOf(d.m_staticWaiting), "Looking the address up");
            shoot(&d, "common-wait");
            tick(d);
        });
        EXPECT_EQ(result, 1);
        EXPECT_FALSE(d.m_timer.IsRunning());
    }
    {
        CommonWait d(parent_);
        d.m_busyFlag = &busy;
        d.m_busyFlag2 = &busy2;
        std::vector<bool> open;
        const int result = showWith(answers_, &d, [&](wxDialog*) {
            tick(d);
            open.push_back(d.IsModal());
            busy = 1;
            busy2 = 0;
            tick(d);
            open.push_back(d.IsModal());
            busy = 0;
            tick(d);
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(open, (std::vector<bool>{true, true}));
    }
}

TEST_F(PollWaitTest, CommonWaitBreak) {
    std::atomic<uint8_t> busy{1}, stop{0};
    norvoc::UiTextTable texts;
    texts.fill("--");
    texts[norvoc::dialogtext::kButtonBreak] = "Abbrechen";
    for (bool withFlag : {true, false}) {
        CommonWait d(parent_);
        d.m_busyFlag = &busy;
        d.m_texts = &texts;
        if (withFlag) d.m_breakFlag = &stop;
        const int result = showWith(answers_, &d, [&](wxDialog*) {
            EXPECT_EQ(labelOf(d.m_buttonBreak), "Abbrechen");
            click(d.m_buttonBreak);
        });
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(d.m_timer.IsRunning());
        EXPECT_EQ(stop.load(), 1);  // set by the first round, untouched by the second
    }
}

TEST_F(PollWaitTest, DownloadWaitEndsOnAResultAndGivesUpAtTheLimit) {
    std::atomic<uint8_t> busy{1}, cancel{0};
    std::atomic<int32_t> done{0};
    {
        // The 3000th tick gives up even though the download is still busy.
        DownloadWait d(parent_);
        d.m_busyFlag = &busy;
        d.m_doneValue = &done;
        d.m_cancelFlag = &cancel;
        bool openAt2999 = false;
        const int result = showWith(answers_, &d, [&](wxDialog*) {
            EXPECT_EQ(d.m_timer.GetInterval(), 100);
            EXPECT_EQ(labelOf(d.m_staticDownloading), "Downloading items, please waiting......");
            shoot(&d, "download-wait");
            // Only the ticks sent here count.
            d.m_timer.Stop();
            d.m_ticks = 0;
            for (int i = 0; i < 2999; ++i) tick(d);
            openAt2999 = d.IsModal() && cancel == 0;
            tick(d);
        });
        EXPECT_TRUE(openAt2999);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(cancel.load(), 1);
        EXPECT_EQ(d.m_ticks, 3000);
    }
    // Busy clear with a result: 1, a failed (negative) result too; a result of 0 keeps it
    // waiting.
    for (int32_t value : {1, -5}) {
        cancel = 0;
        DownloadWait d(parent_);
        d.m_busyFlag = &busy;
        d.m_doneValue = &done;
        d.m_cancelFlag = &cancel;
        bool openWithoutResult = false;
        busy = 1;
        done = 0;
        const int result = showWith(answers_, &d, [&](wxDialog*) {
            d.m_timer.Stop();
            busy = 0;
            tick(d);
            openWithoutResult = d.IsModal();
            done = value;
            tick(d);
        });
        EXPECT_TRUE(openWithoutResult);
        EXPECT_EQ(result, 1) << value;
        EXPECT_EQ(cancel.load(), 0);
    }
}

TEST_F(PollWaitTest, DownloadWaitBreakSetsTheCancelByte) {
    std::atomic<uint8_t> busy{1}, cancel{0};
    std::atomic<int32_t> done{0};
    norvoc::UiTextTable texts;
    texts.fill("--");
    texts[norvoc::dialogtext::kButtonBreak] = "Break";
    texts[norvoc::dialogtext::kDownloading] = "Downloading.... please wait a moment.";
    DownloadWait d(parent_);
    d.m_busyFlag = &busy;
    d.m_doneValue = &done;
    d.m_cancelFlag = &cancel;
    d.m_texts = &texts;
    const int result = showWith(answers_, &d, [&](wxDialog*) {
        EXPECT_EQ(labelOf(d.m_staticDownloading), "Downloading.... please wait a moment.");
        click(d.m_buttonBreak);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(cancel.load(), 1);
    EXPECT_FALSE(d.m_timer.IsRunning());
}

}  // namespace

// The window and its settings dialog under a real window manager (openbox), which frames,
// places and sizes them as a desktop does: at their default and smallest sizes nothing is
// cut, hidden or outside.
#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/client/mainwindow/client_fixture.h"

namespace {

using namespace clienttest;

class WindowManagerTest : public ClientFrameTest {
protected:
    void SetUp() override {
        ClientFrameTest::SetUp();
        if (HasFatalFailure()) return;
        wm_ = std::make_unique<gui::WindowManager>(gui::sharedDisplay().name());
        ASSERT_TRUE(wm_->ok()) << "openbox did not start";
        ASSERT_TRUE(writeConfig(
            "NorvoLangEn.ini",
            norvo_test::readBytes(norvo_test::norvoBuildDir() + "/config/NorvoLangEn.ini")));
    }
    void TearDown() override {
        ClientFrameTest::TearDown();
        wm_.reset();
    }
    // Nothing cut, overlapping or outside; the status bar lies below the client area.
    static void expectLaidOut(wxTopLevelWindow* w, const std::string& what) {
        wxStatusBar* bar =
            dynamic_cast<wxFrame*>(w) ? static_cast<wxFrame*>(w)->GetStatusBar() : nullptr;
        if (bar) bar->Hide();
        for (const std::string& p : gui::layoutProblems(w)) ADD_FAILURE() << what << ": " << p;
        if (bar) bar->Show();
        // A dialog's rows all fit: none lies under its buttons.
        if (auto* d = dynamic_cast<wxDialog*>(w)) {
            const wxSize need = d->GetSizer()->GetMinSize();
            EXPECT_GE(d->GetClientSize().y, need.y) << what;
            EXPECT_GE(d->GetClientSize().x, need.x) << what;
        }
    }
    void resize(wxTopLevelWindow* w, wxSize size) {
        w->SetSize(size);
        gui::runEvents(400);
        w->Layout();
        gui::runEvents(200);
    }
    std::unique_ptr<gui::WindowManager> wm_;
};

TEST_F(WindowManagerTest, WindowAndSettingsAtDefaultAndSmallestSize) {
    TestFrame* f = open();
    gui::runEvents(500);
    expectLaidOut(f, "window at its default size");
    shot("wm-window-default.png");
    // The smallest size the window starts at from a saved one.
    resize(f, wxSize(847, 680));
    expectLaidOut(f, "window at its smallest size");
    shot("wm-window-minimum.png");
    resize(f, wxSize(1000, 720));
    // Twice: the second opening is the one that came up short.
    for (const char* pass : {"first", "second"}) {
        SCOPED_TRACE(pass);
        gui::DialogAnswers answers;
        answers.push([&](wxDialog* d) {
            gui::runEvents(500);
            EXPECT_GE(d->GetSize().y, d->GetMinSize().y);
            expectLaidOut(d, "settings at their default size");
            gui::saveWindowPng(
                d, gui::outputFolder("client_mainwindow") + "wm-settings-" + pass + ".png");
            resize(d, d->GetMinSize());
            expectLaidOut(d, "settings at their smallest size");
            gui::saveWindowPng(
                d, gui::outputFolder("client_mainwindow") + "wm-settings-minimum-" + pass + ".png");
            d->EndModal(0);
        });
        menu(norvoc::kIdMenuConfig);
        EXPECT_EQ(answers.seen().size(), 1u);
    }
}

// Quit while maximised, start again: the window comes back at a size of its own (not the
// screen's), with file panes of several rows. Maximize() on a shown window only asks the
// window manager (a _NET_WM_STATE request): without one nothing happens, and with one the
// window is maximised (IsMaximized() true, the screen's size) only once the event loop has
// taken the manager's answer.
TEST_F(WindowManagerTest, QuitWhileMaximisedAndStartAgain) {
    const std::string local = temp_.file("local");
    std::filesystem::create_directories(local);
    for (int i = 0; i < 8; ++i) norvo_test::writeBytes(local + "/f" + std::to_string(i), "x");
    ASSERT_TRUE(writeData("NorvoMain.ini", "[ZRC_LastSet]\r\nLocal_dir=" + local + "\r\n"));
    TestFrame* f = open();
    gui::runEvents(300);
    const wxSize before = f->GetSize();
    const wxRect area = wxDisplay(0u).GetClientArea();
    f->Maximize(true);
    ASSERT_TRUE(
        gui::runEventsUntil([&] { return f->IsMaximized() && f->GetSize().x > before.x; }, 5000))
        << f->GetSize().x << "x" << f->GetSize().y << " on " << area.width << "x" << area.height;
    gui::runEvents(300);
    shot("wm-window-maximised.png");
    f->Close();
    ASSERT_TRUE(gui::runEventsUntil([&] { return gone(); }, 5000));
    // The size saved is the one it had before it was maximised.
    const std::string saved = norvo_test::readBytes(data("NorvoMain.ini"));
    const auto value = [&](const std::string& key) {
        const size_t at = saved.find("\n" + key + "=");
        return at == std::string::npos ? -1 : std::atoi(saved.c_str() + at + key.size() + 2);
    };
    EXPECT_EQ(value("Main_width"), before.x) << saved;
    EXPECT_EQ(value("Main_height"), before.y) << saved;
    f = open();
    gui::runEvents(500);
    EXPECT_FALSE(f->IsMaximized());
    EXPECT_EQ(f->GetSize(), before);
    EXPECT_GE(visibleRows(f->localList()), 4);
    expectLaidOut(f, "window after a maximised quit");
    shot("wm-window-after-maximised.png");
}

}  // namespace

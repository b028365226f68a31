// The main window's form: its windows, ids, limits and initial texts, which handlers a
// subclass reaches through real clicks (the list double clicks included), that unhandled
// events keep the toolkit's default, and which controls grow when the window grows.
#include <gtest/gtest.h>

#include <wx/sizer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <algorithm>

#include <map>
#include <string>

#include "client/forms/myframemain.h"
#include "tests/support/gui/display.h"
#include "tests/support/gui/toolkit.h"

namespace {

namespace gui = norvo_test::gui;

std::string text(const wxWindow* w) {
    return w->GetLabel().ToStdString(wxConvUTF8);
}

// The form with its members in reach and a few handlers overridden to count their calls.
class Frame : public MyFramemain {
public:
    Frame() : MyFramemain(nullptr) {}
    using MyFramemain::m_buttonConnect;
    using MyFramemain::m_buttonFolder;
    using MyFramemain::m_checkBackupUser;
    using MyFramemain::m_checkEmailDns;
    using MyFramemain::m_checkSingleThread;
    using MyFramemain::m_checkTls;
    using MyFramemain::m_checkWakeUp;
    using MyFramemain::m_comboSites;
    using MyFramemain::m_comboTaskCategory;
    using MyFramemain::m_listLocal;
    using MyFramemain::m_listLog;
    using MyFramemain::m_listOpened;
    using MyFramemain::m_listRemote;
    using MyFramemain::m_listTask;
    using MyFramemain::m_listThread;
    using MyFramemain::m_menubar;
    using MyFramemain::m_menuSystem;
    using MyFramemain::m_staticLocalDir;
    using MyFramemain::m_staticRemoteDir;
    using MyFramemain::m_staticRspcCode;
    using MyFramemain::m_staticServerAddress;
    using MyFramemain::m_staticTaskList;
    using MyFramemain::m_staticWorkingThread;
    using MyFramemain::m_statusBar;
    using MyFramemain::m_textAddress;
    using MyFramemain::m_textLocalDir;
    using MyFramemain::m_textPassword;
    using MyFramemain::m_textPort;
    using MyFramemain::m_textRspcCode;
    using MyFramemain::m_textUsername;

    std::map<std::string, int> calls;

protected:
    void OnConnectClick(wxCommandEvent&) override { ++calls["connect"]; }
    void OnRemoteDClick(wxMouseEvent&) override { ++calls["remote dclick"]; }
    void OnLocalDClick(wxMouseEvent& e) override {
        ++calls["local dclick"];
        e.Skip();
    }
    // An empty override consumes the event; the box has changed its own state before.
    void OnWakeUpCheck(wxCommandEvent&) override { ++calls["wake"]; }
};

class FramemainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gui::startToolkit()) << gui::sharedDisplay().error();
        frame_ = new Frame();
    }
    void TearDown() override {
        frame_->Destroy();
        gui::runEvents(50);
    }
    void show() {
        frame_->Show();
        gui::runEvents(300);
    }
    // A real click in the middle of a window, or a double click.
    void clickOn(wxWindow* w, bool twice = false) {
        wxUIActionSimulator sim;
        const wxPoint centre =
            w->ClientToScreen(wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2));
        sim.MouseMove(centre);
        gui::runEvents(100);
        if (twice)
            sim.MouseDblClick();
        else
            sim.MouseClick();
        gui::runEvents(300);
    }
    // Nothing cut or overlapping; the status bar lies below the client area by design.
    void expectLaidOut() {
        frame_->m_statusBar->Hide();
        for (const std::string& p : gui::layoutProblems(frame_)) ADD_FAILURE() << p;
        frame_->m_statusBar->Show();
    }
    Frame* frame_ = nullptr;
};

TEST_F(FramemainTest, WindowsIdsTextsAndLimits) {
    EXPECT_EQ(frame_->GetTitle(), "WQornc");
    EXPECT_EQ(frame_->GetSize(), wxSize(847, 600));
    EXPECT_EQ(frame_->GetMinSize(), wxDefaultSize);
    ASSERT_EQ(frame_->GetMenuBar(), frame_->m_menubar);
    ASSERT_EQ(frame_->m_menubar->GetMenuCount(), 1u);
    EXPECT_EQ(frame_->m_menubar->GetMenuLabelText(0), "System");
    EXPECT_EQ(frame_->m_menuSystem->GetMenuItemCount(), 0u);
    EXPECT_EQ(frame_->GetStatusBar(), frame_->m_statusBar);
    EXPECT_EQ(frame_->m_statusBar->GetName(), "status_line");
    EXPECT_EQ(frame_->m_statusBar->GetFieldsCount(), 1);

    // Every numbered window, with its built-in text where it has one.
    const struct {
        int id;
        const char* text;
    } numbered[] = {
        {1001, "Server Address:"}, {1002, nullptr},
        {1003, nullptr},           {1004, "Port:"},
        {1005, nullptr},           {1006, "Username:"},
        {1007, "Password:"},       {1008, nullptr},
        {1009, "Enable tls/ssl"},  {1010, "Backup user mode"},
        {1011, "Do email dns"},    {1012, "Wake up   "},
        {1013, "Rspc code:"},      {1014, nullptr},
        {1015, "Local dir:"},      {1016, nullptr},
        {1017, "Folder"},          {1018, "/"},
        {1019, nullptr},           {1020, nullptr},
        {1021, "Task list:"},      {1022, nullptr},
        {1023, "Working thread"},  {1024, nullptr},
        {1025, nullptr},           {1026, nullptr},
    };
    for (const auto& n : numbered) {
        wxWindow* w = frame_->FindWindow(n.id);
        ASSERT_NE(w, nullptr) << n.id;
        EXPECT_EQ(w->GetParent(), frame_) << n.id;
        if (n.text) {
            EXPECT_EQ(text(w), n.text) << n.id;
        }
    }
    EXPECT_TRUE(frame_->m_comboSites->HasFlag(wxCB_READONLY));
    EXPECT_TRUE(frame_->m_comboTaskCategory->HasFlag(wxCB_READONLY));
    EXPECT_EQ(frame_->m_textAddress->GetValue(), "192.168.1.2");
    EXPECT_EQ(frame_->m_textUsername->GetValue(), "admin");
    EXPECT_EQ(frame_->m_textPassword->GetValue(), "");
    EXPECT_EQ(text(frame_->m_buttonConnect), "Connect");
    EXPECT_EQ(text(frame_->m_checkSingleThread), "Single thread");
    for (wxCheckBox* c : {frame_->m_checkTls, frame_->m_checkBackupUser, frame_->m_checkEmailDns,
                          frame_->m_checkWakeUp, frame_->m_checkSingleThread})
        EXPECT_FALSE(c->GetValue()) << text(c);
    EXPECT_TRUE(frame_->m_textPassword->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(frame_->m_textRspcCode->HasFlag(wxTE_PASSWORD));
    EXPECT_FALSE(frame_->m_textLocalDir->IsEditable());
    EXPECT_TRUE(frame_->m_listThread->HasFlag(wxLC_SINGLE_SEL));
    EXPECT_FALSE(frame_->m_listTask->HasFlag(wxLC_SINGLE_SEL));
    EXPECT_EQ(frame_->m_listLog->GetCount(), 0u);
    EXPECT_EQ(frame_->m_listOpened->GetCount(), 0u);

    // Typing past a limit keeps only the first characters (typed one by one: the toolkit
    // refuses a longer insertion whole).
    const struct {
        wxTextCtrl* field;
        std::size_t limit;
    } limits[] = {{frame_->m_textAddress, 80},
                  {frame_->m_textUsername, 65},
                  {frame_->m_textPassword, 65},
                  {frame_->m_textRspcCode, 64}};
    for (const auto& l : limits) {
        l.field->ChangeValue("");
        for (int i = 0; i < 100; ++i) l.field->WriteText("x");
        EXPECT_EQ(l.field->GetValue().length(), l.limit);
    }
    frame_->m_textPort->ChangeValue("");
    for (int i = 0; i < 100; ++i) frame_->m_textPort->WriteText("9");
    EXPECT_EQ(frame_->m_textPort->GetValue().length(), 100u);
}

TEST_F(FramemainTest, ClicksReachTheOverridesAndOthersKeepTheirDefault) {
    show();
    clickOn(frame_->m_buttonConnect);
    EXPECT_EQ(frame_->calls["connect"], 1);
    // The list's own window takes the double click (the rows are drawn by an inner window).
    clickOn(frame_->m_listRemote, true);
    EXPECT_EQ(frame_->calls["remote dclick"], 1);
    clickOn(frame_->m_listLocal, true);
    EXPECT_EQ(frame_->calls["local dclick"], 1);
    // A check box whose handler is not overridden still changes state; the overridden one
    // counts the click.
    clickOn(frame_->m_checkTls);
    EXPECT_TRUE(frame_->m_checkTls->GetValue());
    clickOn(frame_->m_checkWakeUp);
    EXPECT_EQ(frame_->calls["wake"], 1);
    EXPECT_TRUE(frame_->m_checkWakeUp->GetValue());
    // The close request without an override is not vetoed: the frame is destroyed.
    wxWeakRef<wxFrame> alive(frame_);
    Frame* other = new Frame();
    wxWeakRef<wxFrame> otherAlive(other);
    other->Show();
    gui::runEvents(100);
    other->Close();
    gui::runEventsUntil([&] { return !otherAlive; }, 2000);
    EXPECT_FALSE(otherAlive);
    EXPECT_TRUE(alive);
}

TEST_F(FramemainTest, OnlyTheListedControlsGrow) {
    show();
    const std::string out = gui::outputFolder("client_forms");
    EXPECT_TRUE(gui::saveWindowPng(frame_, out + "framemain-default.png"));
    expectLaidOut();

    std::map<wxWindow*, wxSize> before;
    for (wxWindow* c : frame_->GetChildren()) before[c] = c->GetSize();
    frame_->SetSize(0, 0, 1200, 900);  // on the screen whole, for the screenshot
    frame_->Layout();
    gui::runEvents(300);
    EXPECT_TRUE(gui::saveWindowPng(frame_, out + "framemain-large.png"));

    // The panes share the width; the panes, the task and thread lists and the two log lists
    // share the height.
    const std::vector<wxWindow*> wider = {
        frame_->m_textAddress,         frame_->m_buttonConnect, frame_->m_staticRemoteDir,
        frame_->m_listLocal,           frame_->m_listRemote,    frame_->m_comboTaskCategory,
        frame_->m_staticWorkingThread, frame_->m_listTask,      frame_->m_listLog};
    const std::vector<wxWindow*> taller = {frame_->m_listLocal, frame_->m_listRemote,
                                           frame_->m_listTask,  frame_->m_listThread,
                                           frame_->m_listLog,   frame_->m_listOpened};
    for (wxWindow* c : frame_->GetChildren()) {
        if (c == frame_->m_statusBar) continue;
        const bool w = std::find(wider.begin(), wider.end(), c) != wider.end();
        const bool h = std::find(taller.begin(), taller.end(), c) != taller.end();
        const wxSize now = c->GetSize();
        if (w)
            EXPECT_GT(now.x, before[c].x) << c->GetName() << " " << c->GetId();
        else
            EXPECT_EQ(now.x, before[c].x) << c->GetName() << " " << c->GetId();
        if (h)
            EXPECT_GT(now.y, before[c].y) << c->GetName() << " " << c->GetId();
        else
            EXPECT_EQ(now.y, before[c].y) << c->GetName() << " " << c->GetId();
    }
    EXPECT_LE(std::abs(frame_->m_listLocal->GetSize().x - frame_->m_listRemote->GetSize().x), 1);
    EXPECT_GT(frame_->m_listLocal->GetSize().y, frame_->m_listTask->GetSize().y);
    EXPECT_EQ(frame_->m_listThread->GetSize().x, 380);
    EXPECT_GE(frame_->m_listTask->GetSize().y, 90);
    EXPECT_GE(frame_->m_listLog->GetSize().y, 70);

    // The smallest size the rows allow: still nothing cut or overlapping.
    frame_->SetClientSize(frame_->GetSizer()->GetMinSize());
    frame_->Layout();
    gui::runEvents(300);
    EXPECT_TRUE(gui::saveWindowPng(frame_, out + "framemain-minimum.png"));
    expectLaidOut();
}

}  // namespace

namespace {

// The connection bar's fields show their widest legal values whole, at the form's default
// size and at its smallest.
TEST_F(FramemainTest, FieldsShowTheirWidestValues) {
    show();
    for (const wxSize size : {frame_->GetSize(), frame_->GetBestSize()}) {
        frame_->SetSize(size);
        frame_->Layout();
        gui::runEvents(200);
        frame_->m_textPort->ChangeValue("65535");
        const int need =
            frame_->m_textPort->GetSizeFromTextSize(frame_->m_textPort->GetTextExtent("65535").x).x;
        EXPECT_GE(frame_->m_textPort->GetSize().x, need) << size.x << "x" << size.y;
        expectLaidOut();
    }
    EXPECT_TRUE(
        gui::saveWindowPng(frame_, gui::outputFolder("client_forms") + "framemain-port.png"));
}

}  // namespace

// The main-window fixture of the in-process tests: the toolkit and the client's resources on
// the test's own display, a program folder with config/, HOME and XDG_DATA_HOME inside a
// temporary folder (so NV_Data is the test's own), the trace file, and a window opened on
// that program folder with its engine, which can be logged in to a service directly.
#pragma once

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/engine/qornclient.h"
#include "client/forms/inputdialog.h"
#include "client/mainwindow/clientapp.h"
#include "client/mainwindow/events.h"
#include "client/mainwindow/mainframe.h"
#include "client/rules/launch.h"
#include "client/rules/menuids.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/support/env_guard.h"
#include "tests/support/gui/display.h"
#include "tests/support/gui/toolkit.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace clienttest {

namespace gui = norvo_test::gui;

inline std::string utf8(const wxString& s) {
    return s.ToStdString(wxConvUTF8);
}

// Starts the toolkit and registers the client's resources once per test process.
inline bool startClientToolkit() {
    if (!gui::startToolkit()) return false;
    static bool resources = false;
    if (!resources) {
        wxInitAllImageHandlers();
        wxXmlResource::Get()->InitAllHandlers();
        resources = InitXmlResource();
    }
    return resources;
}

// Answers the questions of the code under test (as DialogAnswers does) while the task wait
// dialog, which every console command shows until its reply is in, runs as it would.
class QuestionAnswers : public gui::DialogAnswers {
protected:
    int Enter(wxDialog* dialog) override {
        if (dynamic_cast<WQorncWaitDialog*>(dialog) != nullptr) return wxID_NONE;
        return gui::DialogAnswers::Enter(dialog);
    }
};

// The window with the operations that the tests drive.
class TestFrame : public WQorncMyFramemain {
public:
    using WQorncMyFramemain::WQorncMyFramemain;
    // Leaves the connection as a connect's first listing or a disconnect would.
    void setConnected(bool on) { on ? connection_.markConnected() : connection_.markOffline(); }
    // The records that the tests set up as the engine or the service would have left them.
    using WQorncMyFramemain::editBackupScan;
    using WQorncMyFramemain::editLocalPane;
    using WQorncMyFramemain::editRemotePane;
    using WQorncMyFramemain::editTaskLists;
    // The window's handlers that the tests drive.
    using WQorncMyFramemain::MainFrame_AddContinueDownloadTasks;
    using WQorncMyFramemain::MainFrame_AddDownloadTasks;
    using WQorncMyFramemain::MainFrame_AddUploadTasks;
    using WQorncMyFramemain::MainFrame_BuildRemotePopup;
    using WQorncMyFramemain::MainFrame_ChangeRemoteDir;
    using WQorncMyFramemain::MainFrame_CommandProtect;
    using WQorncMyFramemain::MainFrame_Confirm;
    using WQorncMyFramemain::MainFrame_ConfirmNumber;
    using WQorncMyFramemain::MainFrame_Connect;
    using WQorncMyFramemain::MainFrame_Disconnect;
    using WQorncMyFramemain::MainFrame_EnableWakeAndDns;
    using WQorncMyFramemain::MainFrame_GetHotOrTop;
    using WQorncMyFramemain::MainFrame_GetLastStatus;
    using WQorncMyFramemain::MainFrame_InputText;
    using WQorncMyFramemain::MainFrame_OpenRemoteFile;
    using WQorncMyFramemain::MainFrame_OpenWithOwnProgram;
    using WQorncMyFramemain::MainFrame_PlayWithSubtitle;
    using WQorncMyFramemain::MainFrame_RefreshRemoteList;
    using WQorncMyFramemain::MainFrame_RescanLocalDir;
    using WQorncMyFramemain::MainFrame_RunCommonTask;
    using WQorncMyFramemain::MainFrame_SendCommand;
    using WQorncMyFramemain::MainFrame_SettingsToControls;
    using WQorncMyFramemain::MainFrame_ShowServerInfo;
    using WQorncMyFramemain::MainFrame_ShowTaskList;
    using WQorncMyFramemain::MainFrame_ShowThreadList;
    using WQorncMyFramemain::MainFrame_StartBackupScan;
    using WQorncMyFramemain::MainFrame_StartSpeedTest;
    using WQorncMyFramemain::MainFrame_StopBackupScan;
    using WQorncMyFramemain::MainFrame_StopClient;
    using WQorncMyFramemain::MainFrame_TrustChangedCertificate;
    using WQorncMyFramemain::MainFrame_UpdateProgress;
    using WQorncMyFramemain::MainFrame_ViewRemotePicture;
    // The window's timer and the user's gestures on its lists, as the events its handlers
    // receive.
    void tick() {
        wxTimer timer(this, norvoc::kIdTimer);
        wxTimerEvent event(timer);
        ProcessWindowEvent(event);
    }
    void rightClick(wxListCtrl* list) { listEvent(list, wxEVT_LIST_ITEM_RIGHT_CLICK, -1); }
    void columnClick(wxListCtrl* list, int column) {
        listEvent(list, wxEVT_LIST_COL_CLICK, column);
    }
    // A task or slot report of the engine for slot, as its callbacks post it (code: one of
    // kTaskCode..., value: the task id or the slot's value).
    void taskReport(int slot, int code, long value) {
        wxCommandEvent event(EVT_TASK_PUT, 0);
        event.SetInt(slot * norvoc::kTaskSlotFactor + code);
        event.SetExtraLong(value);
        ProcessWindowEvent(event);
    }
    // The task view's category chosen anew (its current selection).
    void categoryChosen() {
        wxCommandEvent event(wxEVT_COMBOBOX, m_comboTaskCategory->GetId());
        event.SetEventObject(m_comboTaskCategory);
        event.SetInt(m_comboTaskCategory->GetSelection());
        m_comboTaskCategory->GetEventHandler()->ProcessEvent(event);
    }
    wxListBox* logList() const { return m_listLog; }
    wxListCtrl* taskList() const { return m_listTask; }
    wxListCtrl* threadList() const { return m_listThread; }
    wxListCtrl* localList() const { return m_listLocal; }
    wxListCtrl* remoteList() const { return m_listRemote; }
    wxListBox* openedList() const { return m_listOpened; }
    wxMenuBar* menuBar() const { return m_menubar; }
    wxMenu* systemMenu() const { return m_menuSystem; }
    wxComboBox* sites() const { return m_comboSites; }
    wxComboBox* taskCategory() const { return m_comboTaskCategory; }

private:
    static void listEvent(wxListCtrl* list, wxEventType type, int column) {
        wxListEvent event(type, list->GetId());
        event.SetEventObject(list);
        event.m_col = column;
        list->GetEventHandler()->ProcessEvent(event);
        gui::runEvents(20);  // what the handler left for after its return
    }

public:
    // The connection bar, the panes' labels and boxes, for the connect and pane tests.
    using MyFramemain::m_buttonConnect;
    using MyFramemain::m_checkBackupUser;
    using MyFramemain::m_checkEmailDns;
    using MyFramemain::m_checkSingleThread;
    using MyFramemain::m_checkTls;
    using MyFramemain::m_checkWakeUp;
    using MyFramemain::m_listLocal;
    using MyFramemain::m_listLog;
    using MyFramemain::m_listOpened;
    using MyFramemain::m_listRemote;
    using MyFramemain::m_staticRemoteDir;
    using MyFramemain::m_statusBar;
    using MyFramemain::m_textAddress;
    using MyFramemain::m_textLocalDir;
    using MyFramemain::m_textPassword;
    using MyFramemain::m_textPort;
    using MyFramemain::m_textUsername;
    wxWindow* control(const char* which) const {
        const std::string w = which;
        if (w == "address") return m_staticServerAddress;
        if (w == "port") return m_staticPort;
        if (w == "tls") return m_checkTls;
        if (w == "wake") return m_checkWakeUp;
        if (w == "dns") return m_checkEmailDns;
        if (w == "folder") return m_buttonFolder;
        return nullptr;
    }
};

// The rows a report list shows below its header.
inline int visibleRows(wxListCtrl* list) {
    const int header = 30;
    wxRect row;
    if (list->GetItemCount() == 0 || !list->GetItemRect(0, row) || row.height <= 0) return 0;
    return (list->GetClientSize().y - header) / row.height;
}

class ClientFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startClientToolkit()) << gui::sharedDisplay().error();
        ASSERT_TRUE(temp_.ok());
        prog_ = temp_.file("prog");
        std::filesystem::create_directories(prog_ + "/config");
        std::filesystem::create_directories(temp_.file("home"));
        trace_ = temp_.file("trace.txt");
        env_.set("HOME", temp_.file("home").c_str());
        env_.set("XDG_DATA_HOME", temp_.file("xdg").c_str());
        // The media-player search at start reads the test's own desktop entries only.
        std::filesystem::create_directories(temp_.file("xdg-dirs"));
        env_.set("XDG_DATA_DIRS", temp_.file("xdg-dirs").c_str());
        env_.set("XDG_CONFIG_HOME", temp_.file("xdg-config").c_str());
        env_.set(norvoc::kTraceFileEnv, trace_.c_str());
        for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG"}) env_.set(v, nullptr);
        // The players the machine has installed must not decide what a test sees: the search
        // takes only the PATH folders inside the test's own folder.
        launch::setPlayerSearch([root = temp_.path().string() + "/"] {
            const char* set = std::getenv("PATH");
            const std::string path = set ? set : "";
            std::vector<std::string> own;
            for (size_t at = 0; at <= path.size();) {
                const size_t colon = std::min(path.find(':', at), path.size());
                const std::string folder = path.substr(at, colon - at);
                if (folder.rfind(root, 0) == 0) own.push_back(folder);
                at = colon + 1;
            }
            return launch::sessionPlayerSearch(own);
        });
    }
    void TearDown() override {
        launch::setPlayerSearch(nullptr);
        if (frame_) {
            if (frame()->engine() != nullptr) frame()->engine()->StopAll();
            frame()->setConnected(false);
            frame_->Destroy();
            gui::runEvents(50);
        }
    }

    // NV_Data/<name> of the test's data home.
    std::string data(const std::string& name = std::string()) const {
        return temp_.file("xdg/NV_Data/" + name);
    }
    bool writeData(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(data());
        return norvo_test::writeBytes(data(name), text);
    }
    bool writeConfig(const std::string& name, const std::string& text) const {
        return norvo_test::writeBytes(prog_ + "/config/" + name, text);
    }

    TestFrame* open() {
        auto* f = new TestFrame(prog_);
        frame_ = f;
        f->Show(true);
        gui::runEventsUntil(
            [&] { return gui::windowShown(gui::sharedDisplay().name(), utf8(f->GetTitle())); },
            10000);
        gui::runEvents(100);
        return f;
    }
    TestFrame* frame() const { return static_cast<TestFrame*>(frame_.get()); }

    // Brings the window's engine up on the service at the loopback port and logs slot 0 in as
    // admin, the way the connect sequence does, without its first listing.
    bool connectEngine(uint16_t port, bool backup, bool protect) {
        ZR_QornClient* e = frame()->engine();
        if (!e->SetServerPara("127.0.0.1", "admin", norvo_test::kAdminPassword, "", false, true,
                              port, 0, backup, false, false, false))
            return false;
        e->slotCount = 3;
        e->commandProtectOption = protect ? 1 : 0;
        e->dataFolder = temp_.file("pins");
        e->ThreadLogCallback = norvoc::PostThreadLog;
        e->CommonTaskDoneCallback = norvoc::PostWaitNotice;
        e->TaskStartCallback = norvoc::PostTaskStart;
        e->TaskRecordCallback = norvoc::PostTaskRecord;
        e->ThreadStateCallback = norvoc::PostThreadState;
        if (!e->StartWorkThreads()) return false;
        if (frame()->MainFrame_RunCommonTask(kOpLogin, nullptr, nullptr, 0) !=
                CommonTaskOutcome::kDone ||
            e->slot(0)->commonResult != 1)
            return false;
        frame()->setConnected(true);
        gui::runEvents(200);  // the log-in's own lines
        return true;
    }
    // Fills the open window's connection bar with the service on loopback and a log-in, and
    // connects: the result of MainFrame_Connect.
    int connectTo(uint16_t port, const std::string& user, const std::string& password) {
        frame()->m_textAddress->ChangeValue("127.0.0.1");
        frame()->m_textPort->ChangeValue(std::to_string(port));
        frame()->m_textUsername->ChangeValue(wxString::FromUTF8(user));
        frame()->m_textPassword->ChangeValue(wxString::FromUTF8(password));
        return frame()->MainFrame_Connect();
    }
    bool gone() const { return !frame_; }

    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (unsigned i = 0; i < frame()->logList()->GetCount(); ++i)
            out.push_back(utf8(frame()->logList()->GetString(i)));
        return out;
    }
    std::string lastLog() const {
        const auto l = log();
        return l.empty() ? std::string() : l.back();
    }
    void menu(int id) {
        wxCommandEvent ev(wxEVT_MENU, id);
        ev.SetEventObject(frame_);
        frame_->ProcessWindowEvent(ev);
        gui::runEvents(20);
    }
    void menu(norvoc::MenuId id) { menu(norvoc::menuIdValue(id)); }

public:
    // The input dialog's answer: text typed in and OK pressed.
    static gui::DialogAnswers::Script typeAndOk(const std::string& text) {
        return [text](wxDialog* d) {
            wxTextCtrl* field = nullptr;
            wxButton* ok = nullptr;
            for (wxWindow* w : d->GetChildren()) {
                if (auto* t = dynamic_cast<wxTextCtrl*>(w)) field = t;
                if (auto* b = dynamic_cast<wxButton*>(w); b && !ok) ok = b;
            }
            ASSERT_NE(field, nullptr);
            ASSERT_NE(ok, nullptr);
            field->SetValue(wxString::FromUTF8(text));
            wxCommandEvent press(wxEVT_BUTTON, ok->GetId());
            press.SetEventObject(ok);
            ok->ProcessWindowEvent(press);
        };
    }
    // The number-mode input dialog's answer: the number it shows typed back and OK pressed.
    static gui::DialogAnswers::Script typeNumberBack() {
        return [](wxDialog* d) {
            auto* input = dynamic_cast<WQorncMyDialogInput*>(d);
            ASSERT_NE(input, nullptr);
            ASSERT_FALSE(input->m_textMode);
            typeAndOk(std::to_string(input->m_number))(d);
        };
    }
    // Selects exactly the rows given.
    static void select(wxListCtrl* list, const std::vector<long>& rows) {
        for (long r = 0; r < list->GetItemCount(); ++r)
            list->SetItemState(r, 0, wxLIST_STATE_SELECTED);
        for (long r : rows) list->SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }

protected:
    std::string shot(const std::string& name) {
        const std::string path = gui::outputFolder("client_mainwindow") + name;
        EXPECT_TRUE(gui::saveWindowPng(frame(), path)) << path;
        return path;
    }

    norvo_test::TempFolder temp_{"norvoc-frame"};
    norvo_test::EnvGuard env_;
    std::string prog_, trace_;
    wxWeakRef<wxFrame> frame_;
};

// A window opened for each test of a suite that shares one real service on loopback (the
// engine tests' service: the administrator, a backup folder, TLS offered).
class ServiceFrameTest : public ClientFrameTest {
protected:
    // Starts the suite's service (configure, when given, changes its settings first): its
    // demo folder's q/ (made here, for the suite's files), or empty when the service did not
    // start. Called by the suite's SetUpTestSuite.
    static std::string startService(
        const std::function<void(norvo_test::ServiceSandbox&)>& configure = nullptr) {
        box = engine_test::makeEngineService(0, configure).release();
        if (box == nullptr) return std::string();
        const std::string q = box->demoFolder() + "/q";
        std::filesystem::create_directories(q);
        return q;
    }
    static void TearDownTestSuite() {
        delete box;
        box = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(box, nullptr);
        ClientFrameTest::SetUp();
        if (HasFatalFailure()) return;
        open();
    }
    void TearDown() override {
        if (frame_ && frame()->connection().connected()) frame()->MainFrame_Disconnect();
        ClientFrameTest::TearDown();
    }
    // Connects as the administrator.
    int connectAsAdmin() {
        return connectTo(box->ports().ftpV4, norvo_test::kAdminUser, norvo_test::kAdminPassword);
    }

    static inline norvo_test::ServiceSandbox* box = nullptr;
};

}  // namespace clienttest

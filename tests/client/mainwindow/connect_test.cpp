// Connecting and browsing from the real main window under the test's own display, against the
// real NorvoSvr on loopback: the log-in's trace, the remote pane, folder changes, refresh,
// Break, the failed tasks of a disconnect, the refusals, TLS and IPv6, and the remembered
// position of a long folder.
#include <gtest/gtest.h>

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/engine/qornclient.h"
#include "client/engine/tlstrust.h"
#include "client/mainwindow/connecttexts.h"
#include "client/mainwindow/windowresults.h"
#include "client/mainwindow/mainframe.h"
#include "tests/client/engine/address_mail.h"
#include "tests/client/mainwindow/client_fixture.h"
#include "tests/support/gui/display.h"
#include "tests/support/gui/toolkit.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"

namespace {

namespace gui = norvo_test::gui;
namespace fs = std::filesystem;

// The result is a copy of the log list box from top to bottom at this moment. Lines logged later
// are not in it, so the tests call this again after each action they check.
std::vector<std::string> logLines(const clienttest::TestFrame* f) {
    std::vector<std::string> lines;
    for (unsigned i = 0; i < f->m_listLog->GetCount(); ++i)
        lines.push_back(f->m_listLog->GetString(i).utf8_string());
    return lines;
}

// Index of the first line at or after from that starts with text; -1 when none.
int findLine(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
    // A negative from starts at the top, so a caller may pass the result of a failed search. rfind
    // with position 0 can match only at the start of a line, which makes this a prefix test:
    // "Login success!" is not found in the middle of another line.
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i)
        if (lines[static_cast<size_t>(i)].rfind(text, 0) == 0) return i;
    return -1;
}

// Column 1 holds the names. The tests below also read column 2 for the kind of entry ("Folder")
// and column 3 for the size ("5[Bytes]").
std::vector<std::string> paneNames(const wxListCtrl* list) {
    std::vector<std::string> names;
    for (long r = 0; r < list->GetItemCount(); ++r)
        names.push_back(list->GetItemText(r, 1).utf8_string());
    return names;
}

// The whole name must match, unlike the prefix search in findLine. The result is a row index that
// counts the ".." row, so the first real entry of a folder is row 1.
long rowOf(const wxListCtrl* list, const std::string& name) {
    for (long r = 0; r < list->GetItemCount(); ++r)
        if (list->GetItemText(r, 1).utf8_string() == name) return r;
    return -1;
}

// Every row is cleared first because a list control can hold several selected rows, and a row left
// from an earlier step would stay selected beside the new one. A negative row just clears the
// selection.
void selectOnly(wxListCtrl* list, long row) {
    for (long r = 0; r < list->GetItemCount(); ++r) list->SetItemState(r, 0, wxLIST_STATE_SELECTED);
    if (row >= 0) list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// The real service with the shares "demo" (hello.txt and a folder "sub") and "long" (49
// folders) and a certificate for the TLS log-ins; one for the whole suite.
class ConnectTest : public clienttest::ClientFrameTest {
protected:
    // Shares, certificate and TLS settings are all written before startRunning, so they are in
    // place when the service starts. The tests share this one service, so a test that changes its
    // folders changes them for the tests that follow.
    static void SetUpTestSuite() {
        service_ = new norvo_test::ServiceSandbox();
        ASSERT_TRUE(service_->ok());
        const std::string demo = service_->demoFolder();
        fs::create_directories(demo + "/sub");
        longFolder_ = service_->root() + "/long";
        // The names run from f100 to f148. Starting at 100 gives them all the same length, so
        // sorting by text and by number gives the same order. With the ".." row the pane shows 50
        // rows for this folder.
        for (int i = 0; i < 49; ++i)
            fs::create_directories(longFolder_ + "/f" + std::to_string(100 + i));
        ASSERT_TRUE(service_->writeShares(std::string(";;Norvo resource file\r\n\r\n") +
                                          "0:0:0:0*demo*" + demo + "\r\n0:0:0:0*long*" +
                                          longFolder_ + "\r\n"));
        ASSERT_TRUE(service_->makeCertificate(""));
        service_->set("Norvo_ftp", "Service_ipv4tls", "1");
        service_->set("Norvo_ftp", "Service_ipv6tls", "1");
        ASSERT_TRUE(service_->startRunning());
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }

    // Each test gets its own window while the service lives for the whole suite. The null check
    // stops a test before it opens a window when the suite has no service. The base SetUp has to
    // come before open().
    void SetUp() override {
        ASSERT_NE(service_, nullptr);
        ClientFrameTest::SetUp();
        frame_ = open();
        ASSERT_NE(frame_, nullptr);
    }
    // A test that ends early at an ASSERT may still be logged in, so the connection is closed here
    // while the window exists, before the base class takes it down. frame_ is still null when
    // SetUp stopped before opening it.
    void TearDown() override {
        if (frame_ != nullptr && frame_->connection().connected()) frame_->MainFrame_Disconnect();
        ClientFrameTest::TearDown();
    }

    // Every input is written, including the boxes that should be off, so a loop can call this
    // again for each case without leftovers from the one before. A test that wants another address
    // or the mail look-up must change it after this call. The address family decides both address
    // and port; TLS changes only its box and uses the same port.
    void fillConnection(bool v6, bool tls,
                        const std::string& password = norvo_test::kAdminPassword) {
        frame_->m_textAddress->ChangeValue(v6 ? "::1" : "127.0.0.1");
        frame_->m_textPort->ChangeValue(
            std::to_string(v6 ? service_->ports().ftpV6 : service_->ports().ftpV4));
        frame_->m_textUsername->ChangeValue(norvo_test::kAdminUser);
        frame_->m_textPassword->ChangeValue(password);
        frame_->m_checkTls->SetValue(tls);
        frame_->m_checkBackupUser->SetValue(false);
        frame_->m_checkEmailDns->SetValue(false);
        frame_->m_checkWakeUp->SetValue(false);
    }

    // The same button connects and breaks, so what a click does depends on whether the window is
    // connected. ProcessWindowEvent runs the handler before it returns, message boxes included, so
    // an answer for a box must be queued before this call. The short event run afterwards handles
    // what the handler left in the queue.
    void clickConnect() {
        wxCommandEvent ev(wxEVT_BUTTON, frame_->m_buttonConnect->GetId());
        ev.SetEventObject(frame_->m_buttonConnect);
        frame_->m_buttonConnect->ProcessWindowEvent(ev);
        gui::runEvents(50);
    }

    // The made-up mouse event is given no position, so the selection set just before is what names
    // the row. The event goes to the list's target window, because that inner window, not the list
    // control around it, receives the mouse.
    void doubleClick(long row) {
        selectOnly(frame_->m_listRemote, row);
        wxMouseEvent ev(wxEVT_LEFT_DCLICK);
        ev.SetEventObject(frame_->m_listRemote->GetTargetWindow());
        frame_->m_listRemote->GetTargetWindow()->ProcessWindowEvent(ev);
        gui::runEvents(50);
    }

    static norvo_test::ServiceSandbox* service_;
    static std::string longFolder_;
    clienttest::TestFrame* frame_ = nullptr;
};
norvo_test::ServiceSandbox* ConnectTest::service_ = nullptr;
std::string ConnectTest::longFolder_;

TEST_F(ConnectTest, LogsInListsBrowsesAndBreaks) {
    fillConnection(false, false);
    clickConnect();
    ASSERT_TRUE(frame_->connection().connected()) << ::testing::PrintToString(logLines(frame_));

    // The facts in order, from the execute-result line to the timer.
    const auto lines = logLines(frame_);
    int at = findLine(lines, "Execute result: 1 [response code=");
    for (const char* next : {"Server version:4.30", "Http stream mode:Http [",
                             "Core list ssl=0 joint ssl=0 file ssl=0", "Joint crc mode: client=",
                             "Login success!", "Success get list:", "Start noop timer"}) {
        const int found = findLine(lines, next, at + 1);
        EXPECT_GT(found, at) << next << "\n" << ::testing::PrintToString(lines);
        at = found;
    }
    EXPECT_EQ(frame_->m_buttonConnect->GetLabel(), "Break");
    EXPECT_FALSE(frame_->m_textAddress->IsEnabled());
    EXPECT_EQ(frame_->m_staticRemoteDir->GetLabel().utf8_string(), "Remote dir:  /");

    // The root lists the share.
    const auto root = paneNames(frame_->m_listRemote);
    // The ".." row is there even at the root, so a root that lists a share has at least two rows.
    ASSERT_GE(root.size(), 2u);
    EXPECT_EQ(root[0], "..");
    EXPECT_NE(rowOf(frame_->m_listRemote, "demo"), -1) << ::testing::PrintToString(root);
    frame_->Raise();
    gui::runEvents(200);
    EXPECT_TRUE(gui::saveWindowPng(frame_, gui::outputFolder("client_connect") + "connected.png"));

    // Into the share, into a folder, back up twice.
    doubleClick(rowOf(frame_->m_listRemote, "demo"));
    EXPECT_EQ(frame_->remotePane().folder(), "/demo");
    EXPECT_NE(rowOf(frame_->m_listRemote, "hello.txt"), -1);
    EXPECT_EQ(frame_->m_listRemote->GetItemText(rowOf(frame_->m_listRemote, "sub"), 2), "Folder");
    doubleClick(rowOf(frame_->m_listRemote, "sub"));
    EXPECT_EQ(frame_->remotePane().folder(), "/demo/sub");
    EXPECT_EQ(paneNames(frame_->m_listRemote), std::vector<std::string>{".."});
    doubleClick(0);
    EXPECT_EQ(frame_->remotePane().folder(), "/demo");
    // Find gives -1 when the text is missing and 0 when the label starts with it. Above 0 means
    // the folder stands behind the "Remote dir:" words.
    EXPECT_GT(frame_->m_staticRemoteDir->GetLabel().Find("/demo"), 0);

    // A refresh sees a new file; a folder that does not exist keeps everything.
    ASSERT_TRUE(norvo_test::writeBytes(service_->demoFolder() + "/fresh.bin", "12345"));
    EXPECT_EQ(frame_->MainFrame_RefreshRemoteList(), 1);
    const long fresh = rowOf(frame_->m_listRemote, "fresh.bin");
    ASSERT_NE(fresh, -1);
    EXPECT_EQ(frame_->m_listRemote->GetItemText(fresh, 3), "5[Bytes]");
    // The rows are copied before the failed change and compared after it, so a pane that was
    // emptied or filled anew with something else would be noticed even though the folder text is
    // still "/demo".
    const auto before = paneNames(frame_->m_listRemote);
    EXPECT_EQ(frame_->MainFrame_ChangeRemoteDir("/demo/missing"), 0);
    EXPECT_NE(findLine(logLines(frame_), norvoc::kLineCwdFailed), -1);
    EXPECT_TRUE(frame_->connection().connected());
    EXPECT_EQ(frame_->remotePane().folder(), "/demo");
    EXPECT_EQ(paneNames(frame_->m_listRemote), before);

    // A listed name with a control character is never sent: the engine's reason is logged
    // and the connection stays.
    EXPECT_EQ(frame_->MainFrame_ChangeRemoteDir("bad\r\nDELE hello.txt"), 0);
    EXPECT_NE(findLine(logLines(frame_), "Bad characters in folder"), -1);
    EXPECT_TRUE(frame_->connection().connected());
    EXPECT_TRUE(fs::exists(service_->demoFolder() + "/hello.txt"));

    // Break: the pending tasks fail by the disconnect.
    for (int32_t id : {901, 902, 903}) {
        ZR_QornClient_Taskdata t;
        t.valid = 1;
        t.taskId = id;
        t.type = kTaskFileDownload;
        t.result = 1;
        frame_->editTaskLists().queue(t);
    }
    // The window is connected here, so this click is the Break.
    clickConnect();
    EXPECT_FALSE(frame_->connection().connected());
    EXPECT_TRUE(frame_->taskLists().pending().empty());
    ASSERT_EQ(frame_->taskLists().failed().size(), 3u);
    for (const auto& t : frame_->taskLists().failed()) {
        EXPECT_EQ(t.result, -1);
        EXPECT_EQ(t.errorText, norvoc::kLineFailByDisconnect);
    }
    EXPECT_EQ(frame_->m_listRemote->GetItemCount(), 0);
    EXPECT_EQ(frame_->m_buttonConnect->GetLabel(), "Connect");
    EXPECT_TRUE(frame_->m_textAddress->IsEnabled());
    // The pane's folder becomes empty on a disconnect, not "/", which keeps "not connected" apart
    // from "at the root".
    EXPECT_EQ(frame_->remotePane().folder(), "");

    // The connection is remembered with the password protected.
    const std::string mainSet = frame_->dataFolder() + "NorvoMain.ini";
    // Finding the address shows that the settings really reached the file. Without that check, the
    // missing password would prove nothing, since an empty file lacks it too.
    ASSERT_TRUE(frame_->mainSet().SaveToFile(mainSet.c_str()));
    const std::string stored = norvo_test::ServiceSandbox::readFile(mainSet);
    EXPECT_NE(stored.find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(stored.find(norvo_test::kAdminPassword), std::string::npos);
}

TEST_F(ConnectTest, LogsInOverTlsAndIpv6) {
    struct Case {
        bool v6, tls;
    };
    // Plain IPv4 is left to the test above; these are the other three combinations. They share one
    // window, so each must disconnect before the next. The control connection's TLS object has to
    // exist exactly when TLS was asked for, which catches a log-in that quietly went on in plain
    // text.
    for (const Case c : {Case{false, true}, Case{true, false}, Case{true, true}}) {
        fillConnection(c.v6, c.tls);
        EXPECT_EQ(frame_->MainFrame_Connect(), 1)
            << c.v6 << c.tls << ::testing::PrintToString(logLines(frame_));
        EXPECT_NE(rowOf(frame_->m_listRemote, "demo"), -1);
        EXPECT_EQ(frame_->engine()->slot(0)->controlTls != nullptr, c.tls);
        frame_->MainFrame_Disconnect();
        EXPECT_FALSE(frame_->connection().connected());
    }
}

TEST_F(ConnectTest, ChangedCertificateAsksWhetherToTrustIt) {
    // The self-signed certificate is pinned at the first log-in. Another pin stands for a
    // replaced certificate: the window shows both fingerprints and does what the user says.
    fillConnection(false, true);
    ASSERT_EQ(frame_->MainFrame_Connect(), 1);
    frame_->MainFrame_Disconnect();
    // The pin file belongs to one address and port under the engine's data folder, so the path
    // must be built from the same values that fillConnection put into the window. Its first 64
    // characters are the fingerprint, followed by a line end.
    const std::string pin =
        tls_trust::pinFilePath(frame_->engine()->dataFolder, "127.0.0.1", service_->ports().ftpV4);
    ASSERT_TRUE(fs::exists(pin));
    const std::string shown = norvo_test::readBytes(pin).substr(0, 64);
    const std::string old(64, 'a');

    struct Case {
        const char* what;
        bool trust;
    };
    for (const Case c : {Case{"refused", false}, Case{"trusted", true}}) {
        SCOPED_TRACE(c.what);
        // The old pin is written anew for each case, so both start from the same mismatch whatever
        // the case before left in the file. The 64 letters have the length of a real fingerprint
        // but differ from the one the service shows.
        ASSERT_TRUE(norvo_test::writeBytes(pin, old + "\n"));
        frame_->clearLog();
        clienttest::QuestionAnswers answers;
        std::string box;
        std::vector<std::string> whileAsked;
        // This runs while the question is open inside MainFrame_Connect, which is the only time
        // its texts and the log of that moment can be read. The checks in here are EXPECT and not
        // ASSERT: an ASSERT would leave before EndModal, and the dialog would stay open with the
        // connect waiting for it.
        answers.push([&](wxDialog* d) {
            gui::runEvents(300);
            whileAsked = logLines(frame_);
            box = clienttest::utf8(d->GetTitle());
            // Title and static texts are joined into one string, so the checks after the dialog is
            // gone can search it for the old fingerprint, the new one and the path of the pin
            // file.
            for (wxWindow* w : d->GetChildren())
                if (auto* t = dynamic_cast<wxStaticText*>(w))
                    box += " | " + clienttest::utf8(t->GetLabel());
            EXPECT_TRUE(gui::saveWindowPng(
                d, gui::outputFolder("client_mainwindow") + "certificate_changed.png"));
            EXPECT_TRUE(gui::layoutProblems(d).empty())
                << ::testing::PrintToString(gui::layoutProblems(d));
            d->EndModal(c.trust ? wxID_YES : wxID_NO);
        });
        const int result = frame_->MainFrame_Connect();
        const auto lines = logLines(frame_);
        ASSERT_EQ(answers.seen().size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(box.find("Server certificate changed"), std::string::npos) << box;
        EXPECT_NE(box.find(old), std::string::npos) << box;
        EXPECT_NE(box.find(shown), std::string::npos) << box;
        EXPECT_NE(box.find(pin), std::string::npos) << box;
        // Nothing says the certificate was refused while the user has not yet decided.
        for (const std::string& l : whileAsked)
            EXPECT_EQ(l.find("refused"), std::string::npos) << l;
        // The first log-in's failure, with the engine's reason, stands before the question.
        const int failed = findLine(lines, "Connect failed : Log-in failed: ");
        ASSERT_NE(failed, -1) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[static_cast<size_t>(failed)].find("[Server certificate changed"),
                  std::string::npos)
            << lines[static_cast<size_t>(failed)];
        // On yes, the same MainFrame_Connect call goes on to a working log-in and returns 1, with
        // the new fingerprint in the pin file. On no, the file must keep its old bytes exactly, so
        // the next connect would ask again.
        if (c.trust) {
            EXPECT_EQ(result, 1) << ::testing::PrintToString(lines);
            EXPECT_TRUE(frame_->connection().connected());
            EXPECT_EQ(norvo_test::readBytes(pin).substr(0, 64), shown);
            EXPECT_NE(findLine(lines, "Info: the new server certificate is trusted"), -1);
            frame_->MainFrame_Disconnect();
        } else {
            EXPECT_TRUE(result == window_result::kConnectLoginFailed ||
                        result == window_result::kConnectLoginNoResult)
                << result;
            EXPECT_FALSE(frame_->connection().connected());
            EXPECT_TRUE(frame_->m_textAddress->IsEnabled());
            EXPECT_EQ(norvo_test::readBytes(pin), old + "\n");
            EXPECT_NE(findLine(lines, "Info: the changed server certificate was refused"), -1);
        }
    }
    fs::remove(pin);
}

TEST_F(ConnectTest, RefusedLogInsLeaveTheInputsUsable) {
    fillConnection(false, false, "");
    EXPECT_EQ(frame_->MainFrame_Connect(), window_result::kConnectEmptySettings);
    EXPECT_EQ(frame_->connection().lastFailure().shown, norvoc::kLineEmptyParameter);

    fillConnection(false, false, "wrong-password");
    frame_->clearLog();
    // Calling MainFrame_Connect directly gives back the result code and opens no failure box. The
    // box belongs to the button's path, so an answer is queued only before clickConnect further
    // down.
    const int result = frame_->MainFrame_Connect();
    EXPECT_TRUE(result == window_result::kConnectLoginNoResult ||
                result == window_result::kConnectLoginFailed)
        << result;
    EXPECT_EQ(frame_->connection().lastFailure().shown.rfind("Log-in failed: ", 0), 0u);
    EXPECT_FALSE(frame_->connection().connected());
    EXPECT_TRUE(frame_->m_textAddress->IsEnabled());
    EXPECT_TRUE(frame_->m_textPassword->IsEnabled());

    clienttest::QuestionAnswers answers;
    answers.push(wxID_OK);
    clickConnect();
    EXPECT_NE(findLine(logLines(frame_), "Connect failed :"), -1);
    EXPECT_EQ(answers.seen().size(), 1u);
}

TEST_F(ConnectTest, FailedConnectsSayWhyInWords) {
    // Each failure is one log line with one code, the engine's own text in brackets; the
    // status line and a message box say it in words.
    const uint16_t closed = norvo_test::freeLoopbackPort();
    struct Case {
        const char* what;
        std::string port, password;
        const char* words;
        const char* connectLine;  // the connect's result in words, not as a bare number
    } cases[] = {
        {"wrong password", std::to_string(service_->ports().ftpV4), "wrong-password",
         "Log-in failed: wrong user name, password or response code (-42)",
         "Connect failed : Log-in failed: wrong user name, password or response code (-42)"},
        {"closed port", std::to_string(closed), norvo_test::kAdminPassword,
         "Log-in failed: the service could not be reached",
         "Connect failed : Log-in failed: the service could not be reached: wrong address or port, "
         "or the service is not running (-3) [Connect failed"},
        {"empty password", std::to_string(service_->ports().ftpV4), "", norvoc::kLineEmptyParameter,
         "Connect failed : the address, the port, the user name or the password is empty (-103)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fillConnection(false, false, c.password);
        frame_->m_textPort->ChangeValue(c.port);
        frame_->clearLog();
        clienttest::QuestionAnswers answers;
        answers.push(wxID_OK);
        clickConnect();
        const auto lines = logLines(frame_);
        EXPECT_FALSE(frame_->connection().connected());
        EXPECT_NE(findLine(lines, c.connectLine), -1) << ::testing::PrintToString(lines);
        // Nothing else repeats the failure: no code line, no second table's number.
        const auto mentions = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("(-") != std::string::npos || l.rfind("Last error code:", 0) == 0 ||
                   l.rfind("Execute result:", 0) == 0 || l.rfind("Log-in failed", 0) == 0;
        });
        EXPECT_EQ(mentions, 1) << ::testing::PrintToString(lines);
        EXPECT_EQ(frame_->GetStatusBar()->GetStatusText().utf8_string().rfind(c.words, 0), 0u)
            << frame_->GetStatusBar()->GetStatusText().utf8_string();
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_NE(answers.seen().front().find(c.words), std::string::npos)
            << answers.seen().front();
    }
}

TEST_F(ConnectTest, LongFolderSelectsTheRowItWasLeftBy) {
    fillConnection(false, false);
    ASSERT_EQ(frame_->MainFrame_Connect(), 1);
    ASSERT_EQ(frame_->MainFrame_ChangeRemoteDir("/long"), 1);
    ASSERT_EQ(frame_->m_listRemote->GetItemCount(), 50);  // ".." and 49 folders

    // The name is read from the pane and not worked out from the row number, so the test does not
    // depend on how the folder is sorted.
    const std::string left = frame_->m_listRemote->GetItemText(30, 1).utf8_string();
    doubleClick(30);
    EXPECT_EQ(frame_->remotePane().folder(), "/long/" + left);
    EXPECT_EQ(frame_->remotePane().rememberedItem(), 30);
    doubleClick(0);
    ASSERT_EQ(frame_->remotePane().folder(), "/long");
    // Starting at -1, GetNextItem looks through all rows and gives the first selected one, or -1
    // when there is none. Going up through ".." must therefore have selected row 30 again.
    EXPECT_EQ(frame_->m_listRemote->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 30);

    // One entry more: the remembered row no longer belongs to this folder.
    fs::create_directories(longFolder_ + "/zz-new");
    // The pane still shows the 50 rows of its last listing at this point, so row 30 is left from a
    // folder of 50. The way back lists 51 rows, and row 30 could now be another entry, so nothing
    // may be selected.
    doubleClick(30);
    doubleClick(0);
    ASSERT_EQ(frame_->m_listRemote->GetItemCount(), 51);
    EXPECT_EQ(frame_->m_listRemote->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), -1);
    // The folder belongs to the service that the whole suite shares. Left behind, it would break
    // the count of 50 rows when this test runs again on the same service.
    fs::remove(longFolder_ + "/zz-new");
}

// The mailbox account of the window's options for a scripted POP3 server on 127.0.0.1.
void useMailbox(ZRC_ConfigClass& o, uint16_t port) {
    o.Server_enableddns = 1;
    o.Server_enableipv6 = 0;
    o.Server_enabletls = 0;
    o.Server_autodel = 1;
    o.Server_maxmails = 10;
    o.Server_port = port;
    o.Server_username = "mbox";
    o.Server_password = "mail-secret";
    o.Server_address = "127.0.0.1";
    o.Server_subject = norvo::ftpcheck::kMailBuiltInSubject;
    o.Server_encrypt = "Window-check-key-5";
}

TEST_F(ConnectTest, MailDnsFindsTheAddressThatIsLoggedInTo) {
    engine_test::Mailbox box;
    // The box holds an ordinary mail beside the one with the address, so the look-up has to pick
    // the right one. "::1" differs from the address typed in, which makes the source of the final
    // address plain.
    box.mails = {engine_test::plainMail(1),
                 engine_test::addressMail(7, "::1", "Window-check-key-5")};
    engine_test::ScriptedServer mailbox(engine_test::pop3Server(box));
    useMailbox(frame_->options(), mailbox.port());
    // The configured address is the IPv4 loopback, the port the service's IPv6 one: only the
    // address from the mailbox leads to the service.
    fillConnection(true, false);
    // This must follow fillConnection, which sets the address to "::1" and clears the mail box.
    // Address and port now belong to different families, so a log-in that ignored the mail could
    // not reach the service.
    frame_->m_textAddress->ChangeValue("127.0.0.1");
    frame_->m_checkEmailDns->SetValue(true);
    EXPECT_EQ(frame_->MainFrame_Connect(), 1) << ::testing::PrintToString(logLines(frame_));
    EXPECT_EQ(frame_->m_textAddress->GetValue().utf8_string(), "::1");
    EXPECT_EQ(frame_->mainSet().Server_addr, "::1");
    EXPECT_NE(findLine(logLines(frame_), norvoc::kLineDnsSuccess), -1);
    EXPECT_NE(rowOf(frame_->m_listRemote, "demo"), -1);
    frame_->MainFrame_Disconnect();
    // finish ends the scripted server and gives back the commands it received. The user name among
    // them shows that the mailbox was really asked.
    const auto commands = mailbox.finish();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "USER mbox"), commands.end());
}

TEST_F(ConnectTest, BreakingTheMailDnsWaitConnectsToTheConfiguredAddress) {
    // A mailbox that never greets: the look-up waits until the user breaks it off.
    engine_test::ScriptedServer mailbox([](engine_test::ScriptConn& c) { c.command(30000); });
    useMailbox(frame_->options(), mailbox.port());
    fillConnection(false, false);
    frame_->m_checkEmailDns->SetValue(true);
    wxTimer breaker;
    int broken = 0;
    // MainFrame_Connect does not return while its wait dialog is open, so the break has to come
    // from a timer that the dialog's own event loop serves. The timer keeps ticking every 100 ms;
    // the count lets only the first hit end the dialog, and IsModal is checked because EndModal is
    // valid only for a dialog shown modally.
    breaker.Bind(wxEVT_TIMER, [&broken](wxTimerEvent&) {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<WQorncMyCommonWaitDlg*>(w);
                d != nullptr && d->IsModal() && broken == 0) {
                ++broken;
                d->EndModal(0);
            }
    });
    breaker.Start(100);
    EXPECT_EQ(frame_->MainFrame_Connect(), 1) << ::testing::PrintToString(logLines(frame_));
    breaker.Stop();
    // Exactly one break shows that the wait dialog appeared. With 0 the look-up would have ended
    // by itself and the test would say nothing about breaking it.
    EXPECT_EQ(broken, 1);
    EXPECT_NE(findLine(logLines(frame_), norvoc::kLineDnsCanceled), -1);
    EXPECT_EQ(frame_->m_textAddress->GetValue().utf8_string(), "127.0.0.1");
    frame_->MainFrame_Disconnect();
}

}  // namespace

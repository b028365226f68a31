// What the account and share editors write is what the service reads: an account edited and
// a share added and another deleted through the dialogs, then the real NorvoSvr started on
// those files and Python's ftplib logging in with the new password.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "admin/mainwindow/accounts.h"
#include "admin/mainwindow/admintext.h"
#include "admin/mainwindow/shares.h"
#include "tests/admin/mainwindow/frame_fixture.h"
#include "tests/support/service_sandbox.h"

namespace {

namespace gui = norvo_test::gui;
using admintest::click;
using admintest::doubleClickRow;

class EditorsServiceTest : public admintest::AdminFrameTest {
protected:
    void SetUp() override {
        AdminFrameTest::SetUp();
        ASSERT_TRUE(box_.ok());
        for (const char* f : {"nvalang_en.ini", "nvalang_cn.ini"})
            std::filesystem::copy_file(admintest::sourceDir() + "/resources/" + f,
                                       box_.configPath(f));
        for (const std::string& e : box_.serviceEnvironment()) {
            const std::size_t eq = e.find('=');
            env_.set(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str());
        }
    }
    norvo_test::ServiceSandbox box_;
};

TEST_F(EditorsServiceTest, TheServiceReadsWhatTheEditorsWrote) {
    const std::string films = box_.root() + "/films";
    std::filesystem::create_directories(films);
    ASSERT_TRUE(norvo_test::writeBytes(films + "/f.txt", "film"));
    std::string folder = box_.programFolder();
    folder.pop_back();
    open(folder);

    gui::DialogAnswers answers;
    // The administrator account: a new password and a new level.
    answers.push([&](wxDialog* d) {
        auto* list = dynamic_cast<MyProject2AccountDialog*>(d);
        answers.push([&](wxDialog* e) {
            admintest::boxAfterLabel(e, "Password")->SetValue("Edited-pass-9");
            admintest::boxAfterLabel(e, "Level")->SetValue("4");
            admintest::boxAfterLabel(e, "Internet level")->SetValue("4");
            click(admintest::buttonLabelled(e, "OK"));
        });
        doubleClickRow(list->list(), 0);
        click(list->saveButton());
    });
    menu(admin::kIdAccount);
    // The shares: "films" added at level 3, "demo" deleted.
    answers.push([&](wxDialog* d) {
        auto* list = dynamic_cast<MyProject2ShareDialog*>(d);
        answers.push([&](wxDialog* e) {
            admintest::boxAfterLabel(e, "Map name")->SetValue("films");
            admintest::boxAfterLabel(e, "Real path")->SetValue(admin::fromUtf8(films));
            admintest::boxAfterLabel(e, "Access level")->SetValue("3");
            click(admintest::buttonLabelled(e, "Save"));
        });
        click(list->newButton());
        list->list()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxCommandEvent del(wxEVT_MENU, kIdShareDelete);
        d->ProcessWindowEvent(del);
        click(list->saveButton());
    });
    menu(admin::kIdResource);
    EXPECT_EQ(answers.pending(), 0u);

    ASSERT_TRUE(box_.startRunning());
    const std::string script =
        "import ftplib, sys\n"
        "f = ftplib.FTP()\n"
        "f.connect('127.0.0.1', int(sys.argv[1]), timeout=30)\n"
        "try:\n"
        "    f.login('admin', 'Sandbox-pass-1')\n"
        "    print('old password accepted')\n"
        "except ftplib.error_perm:\n"
        "    print('old password refused')\n"
        "f = ftplib.FTP()\n"
        "f.connect('127.0.0.1', int(sys.argv[1]), timeout=30)\n"
        "f.login('admin', 'Edited-pass-9')\n"
        "print('root', sorted(n for n, fa in f.mlsd('/') if fa.get('type') == 'dir'))\n"
        "f.cwd('/films')\n"
        "print('films', sorted(f.nlst()))\n"
        "f.quit()\n";
    const auto r = norvo_test::runProgram(
        {"/usr/bin/python3", "-c", script, std::to_string(box_.ports().ftpV4)}, {}, 60000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "old password refused\nroot ['films']\nfilms ['f.txt']\n")
        << r.err << norvo_test::readBytes(box_.configPath("myshare.txt"))
        << norvo_test::readBytes(box_.configPath("myaccount.ini"));
}

// The window follows the service when a shell starts or stops it: no Refresh, and well within
// the 5 s an administrator would wait.
TEST_F(EditorsServiceTest, TheStatusFollowsAServiceStoppedAndStartedFromAShell) {
    std::string folder = box_.programFolder();
    folder.pop_back();
    ASSERT_TRUE(box_.startRunning());
    open(folder);
    EXPECT_EQ(status(), "Running");

    ASSERT_TRUE(box_.stopService());
    EXPECT_TRUE(gui::runEventsUntil([&] { return status() == "Stopped"; }, 5000)) << status();
    shot("status-after-shell-stop.png");
    const std::vector<int> stopped = enabled();
    EXPECT_NE(std::find(stopped.begin(), stopped.end(), admin::kIdStart), stopped.end());
    EXPECT_EQ(std::find(stopped.begin(), stopped.end(), admin::kIdStop), stopped.end());

    ASSERT_TRUE(box_.startService());
    EXPECT_TRUE(gui::runEventsUntil([&] { return status() == "Running"; }, 5000)) << status();
    const std::vector<int> running = enabled();
    EXPECT_EQ(std::find(running.begin(), running.end(), admin::kIdStart), running.end());
    EXPECT_NE(std::find(running.begin(), running.end(), admin::kIdStop), running.end());
}

// A restart from a shell between two of the window's looks leaves the state word as it was;
// the information list still follows the settings the new process started with.
TEST_F(EditorsServiceTest, TheInformationListFollowsARestartFromAShell) {
    std::string folder = box_.programFolder();
    folder.pop_back();
    ASSERT_TRUE(box_.startRunning());
    open(folder);
    const auto shows = [&](const std::string& line) {
        const std::vector<std::string> lines = info();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    const uint16_t before = box_.ports().ftpV4;
    ASSERT_TRUE(shows("Ftp service port (ipv4): " + std::to_string(before)))
        << ::testing::PrintToString(info());
    const uint16_t moved = norvo_test::freeLoopbackPort();
    box_.set("Norvo_ftp", "Service_portv4", std::to_string(moved));
    ASSERT_TRUE(box_.writeConfig());
    const auto r = box_.tool({"restart"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(gui::runEventsUntil(
        [&] { return shows("Ftp service port (ipv4): " + std::to_string(moved)); }, 5000))
        << ::testing::PrintToString(info());
    EXPECT_EQ(status(), "Running");
    gui::runEvents(300);
    shot("info-after-shell-restart.png");
}

// A service killed from a shell reads as the service manager's query words it.
TEST_F(EditorsServiceTest, AKilledServiceReadsAsKilledOrCrashed) {
    std::string folder = box_.programFolder();
    folder.pop_back();
    ASSERT_TRUE(box_.startRunning());
    open(folder);
    const int pid = box_.servicePid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    uint32_t exitCode = 0;
    ASSERT_TRUE(box_.waitState("STOPPED", 10000, &exitCode));
    const std::string crashed =
        "Stopped: the service process ended without reporting stopped (killed or crashed)";
    EXPECT_TRUE(gui::runEventsUntil([&] { return status() == crashed; }, 5000))
        << status() << " exit code " << exitCode;
    gui::runEvents(300);
    shot("status-after-kill.png");
    // Started again, the status is the plain word.
    ASSERT_TRUE(box_.startService());
    EXPECT_TRUE(gui::runEventsUntil([&] { return status() == "Running"; }, 5000)) << status();
}

}  // namespace

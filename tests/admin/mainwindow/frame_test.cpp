// The main window built in-process on the test's own display: title, menu and status word,
// the language files, the information list, the accelerator keys, the list trimming, and the
// service commands on a real NorvoSvr through a service manager state folder of the test's
// own.
#include <gtest/gtest.h>

#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/norvoservice.h"
#include "admin/mainwindow/admintext.h"
#include "platform/servicemanager.h"
#include "tests/admin/mainwindow/frame_fixture.h"
#include "tests/support/service_sandbox.h"

namespace {

namespace gui = norvo_test::gui;
using admintest::AdminFrameTest;
using admintest::ProgramFolder;
using norvo_test::readLines;

// set.ini is written before open(), because the settings part of the information list is read from
// it while the window is built.
TEST_F(AdminFrameTest, OpensWithTitleMenuStatusAndInformation) {
    ASSERT_TRUE(prog_.write("set.ini", admintest::kFixtureSetIni));
    open();
    EXPECT_EQ(title(), "NorvoAdmin program 4.30");
    EXPECT_EQ(frame_->GetSize(), wxSize(776, 560));
    EXPECT_EQ(frame_->GetMinSize(), wxSize(680, 530));
    EXPECT_EQ(frame_->GetMenuBar()->GetMenuLabelText(0), "System menu");
    const std::vector<std::pair<int, const char*>> items = {
        {admin::kIdInstall, "Install service"},   {admin::kIdStart, "Start service"},
        {admin::kIdStop, "Stop service"},         {admin::kIdUninstall, "Uninstall service"},
        {admin::kIdSetting, "Service config"},    {admin::kIdAccount, "Service account"},
        {admin::kIdResource, "Service resource"}, {admin::kIdRefresh, "Refresh service"},
        {admin::kIdFirewall, "Reset firewall"},   {admin::kIdExit, "System exit"}};
    // The count is a fatal check because the loop looks items up by position: a shorter menu would
    // hand back a null item, which the loop would then dereference.
    ASSERT_EQ(frame_->mainMenu()->GetMenuItemCount(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(frame_->mainMenu()->FindItemByPosition(i)->GetId(), items[i].first);
        EXPECT_EQ(itemText(items[i].first), items[i].second);
    }
    // Not installed: Install and everything but the other three service items.
    EXPECT_EQ(status(), "Uninstall");
    // The comparison depends on order, so enabled() has to give the ids in menu order. Start, Stop
    // and Uninstall are missing because there is no service for them to act on.
    EXPECT_EQ(enabled(), (std::vector<int>{admin::kIdInstall, admin::kIdSetting, admin::kIdAccount,
                                           admin::kIdResource, admin::kIdRefresh,
                                           admin::kIdFirewall, admin::kIdExit}));
    const auto lines = info();
    // The lines above "Config data:" include the addresses of the host and differ between
    // machines, so only what follows that line is compared with a fixed list.
    const auto at = std::find(lines.begin(), lines.end(), "Config data:");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(std::vector<std::string>(at + 1, lines.end()), admintest::kFixtureSummary);
    // The seam saw the same lines and the status word.
    const auto echo = readLines(echoPath_);
    // The echoed numbers are the ids of the enabled items in the same order as above: 1801 is
    // kIdInstall, 1805 kIdSetting, and so on to 1815 for kIdExit. A changed id therefore has to be
    // changed here too.
    EXPECT_NE(std::find(echo.begin(), echo.end(),
                        "status Uninstall | enabled 1801 1805 1806 1807 1808 1809 1815"),
              echo.end());
    // Being the last echo entry, this also shows that the information lines are written after the
    // status word. The row gives the value the service uses, 0, and then the differing value in
    // the file, -5.
    EXPECT_EQ(echo.back(), "info Ftp shake code : 0 (set.ini: -5)");
    ASSERT_EQ(frame_->GetIcons().GetIconCount(), 1u);
    EXPECT_EQ(frame_->GetIcons().GetIconByIndex(0).GetWidth(), 64);
    shot("main.png");

    // Enlarged, the list grows both ways and the status line stays below it, at the bottom.
    const wxRect before = frame_->infoList()->GetRect();
    frame_->SetSize(1000, 760);
    // The new size reaches the controls through events, so these must be processed before the
    // rectangles are read again.
    gui::runEvents(300);
    const wxRect after = frame_->infoList()->GetRect();
    EXPECT_GT(after.width, before.width);
    EXPECT_GT(after.height, before.height);
    const wxRect st = frame_->statusText()->GetRect();
    // wxRect::GetBottom() is the last row inside the rectangle, y + height - 1: a list at y 10
    // with height 20 ends at row 29.
    EXPECT_GE(st.y, after.GetBottom());
    EXPECT_LE(st.GetBottom(), frame_->GetClientSize().y);
    shot("main-large.png");
}

TEST_F(AdminFrameTest, LangsetAndLocaleChooseTheLanguageFile) {
    ASSERT_TRUE(prog_.write("Langset.ini", "[Language_set]\r\nDefault_language=1\r\n"));
    open();
    EXPECT_EQ(title(), "NorvoAdmin 管理程序 4.30");
    EXPECT_EQ(frame_->GetMenuBar()->GetMenuLabelText(0).ToStdString(wxConvUTF8), "系统菜单");
    EXPECT_EQ(itemText(admin::kIdRefresh), "刷新服务");
    shot("main-chinese.png");
    // The window must not be used after Destroy(), so the pointer is cleared before open() builds
    // the next one.
    frame_->Destroy();
    frame_ = nullptr;

    // Automatic choice: a Hong Kong locale reads the Chinese file, Macao the English one.
    prog_.remove("Langset.ini");
    // With Langset.ini gone the choice falls back to automatic, and only then does the locale
    // decide which file is read.
    env_.set("LANG", "zh_HK.UTF-8");
    open();
    EXPECT_EQ(title(), "NorvoAdmin 管理程序 4.30");
    frame_->Destroy();
    frame_ = nullptr;
    // LANG still says Hong Kong here. LC_MESSAGES takes precedence over it, so the English title
    // shows both that order and the treatment of Macao.
    env_.set("LC_MESSAGES", "zh_MO.UTF-8");
    open();
    EXPECT_EQ(title(), "NorvoAdmin program 4.30");
}

TEST_F(AdminFrameTest, UnderAChineseLocaleTheInformationListIsChinese) {
    ASSERT_TRUE(prog_.write("set.ini", admintest::kFixtureSetIni));
    env_.set("LANG", "zh_CN.UTF-8");
    open();
    const std::vector<std::string> lines = info();
    ASSERT_FALSE(lines.empty());
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // The rest of the heading is left open.
    EXPECT_EQ(lines.front().rfind("norvo 服务程序管理工具, 版本:4.30", 0), 0u) << lines.front();
    for (const char* line : {"配置数据:", "FTP 服务端口 (ipv6): 21 （set.ini：abc）",
                             "内存池: 未设置", "IP 防火墙: ipv4=启用 ipv6=启用"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    // No line of the settings summary stays English.
    const auto from = std::find(lines.begin(), lines.end(), "配置数据:");
    // If the heading were missing, from would equal end() and this loop would pass without
    // checking anything. The search for the same heading in the loop above is what catches that
    // case.
    for (auto l = from; l != lines.end(); ++l)
        EXPECT_EQ(l->find("not found"), std::string::npos) << *l;
    EXPECT_EQ(status(), "未安装");
    // The help lines are added by a key press and not by the opening of the window, so their
    // language needs a check of its own.
    keys('h');
    EXPECT_EQ(info().back(), "Ctrl alt 2 = 无功能");
    shot("main-chinese-info.png");
}

TEST_F(AdminFrameTest, ALanguageLineWithOtherConversionsIsNotUsed) {
    // A format whose conversions differ from the built-in one would read arguments that
    // are not there; the built-in line stands in for it.
    std::string en = norvo_test::readBytes(prog_.config("nvalang_en.ini"));
    // The two edits are opposites. The first turns one %d into two %s and must be rejected; the
    // second changes only words and must be used. Together they show that a rejected line does not
    // discard the rest of the file.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"Info_MaxUser=Max user: %d",
                                                                       "Info_MaxUser=Users %s %s"},
                                   {"Info_ConfigData=Config data:", "Info_ConfigData=Settings:"}}) {
        // A text that is not found would make replace() throw for a position past the end, so the
        // test stops here and names the missing text instead.
        ASSERT_NE(en.find(from), std::string::npos) << from;
        en.replace(en.find(from), from.size(), to);
    }
    ASSERT_TRUE(prog_.write("nvalang_en.ini", en));
    // 40 is a value the service takes as it is, so the row has no "(set.ini: ...)" part and shows
    // just how the number was formatted.
    ASSERT_TRUE(prog_.write("set.ini", "[Norvo_ftp]\r\nMax_users=40\r\n"));
    open();
    const std::vector<std::string> lines = info();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Max user: 40"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Settings:"), lines.end());
}

TEST_F(AdminFrameTest, MissingAndEmptyKeysKeepTheirDefaults) {
    ASSERT_TRUE(prog_.write(
        "nvalang_en.ini",
        "[Common_Title]\r\nProgram_title=\r\n[Main_Menu]\r\nMenu_Start=\r\nMenu_Stop=Halt\r\n"));
    prog_.remove("nvalang_cn.ini");
    // Choice 1 asks for the Chinese file, which has just been removed, so the English one is read
    // in its place. "Halt" below can only come from there.
    ASSERT_TRUE(prog_.write("Langset.ini", "[Language_set]\r\nDefault_language=1\r\n"));
    open();
    // Program_title is present but empty, while the menu title and the Uninstall text have no key
    // at all. Both cases end in the built-in text.
    EXPECT_EQ(title(), "NorvoAdmin program 4.30");
    EXPECT_EQ(frame_->GetMenuBar()->GetMenuLabelText(0), "System menu");
    EXPECT_EQ(itemText(admin::kIdStart), "Start service");
    EXPECT_EQ(itemText(admin::kIdStop), "Halt");
    EXPECT_EQ(itemText(admin::kIdUninstall), "Uninstall service");
}

TEST_F(AdminFrameTest, AcceleratorKeysShowHelpRefreshAndDoNothing) {
    open();
    const std::size_t before = info().size();
    keys('h');
    auto lines = info();
    // This has to be fatal: with fewer than five lines, end() - 5 below would point before the
    // start of the vector.
    ASSERT_EQ(lines.size(), before + 5);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()),
              (std::vector<std::string>{
                  "Ctrl alt R = Refresh config and service status", "Ctrl alt W = Show website",
                  "Ctrl alt H = Show help information", "Ctrl alt 1 = function one for some os",
                  "Ctrl alt 2 = function two for some os"}));
    shot("help-lines.png");
    // This key has a help line but no action, so the whole list is compared and not just its
    // length.
    keys('2');
    EXPECT_EQ(info(), lines);
    // Refresh clears the list and builds it again, which drops the five help lines and brings the
    // count back to that of a newly opened window.
    keys('r');
    EXPECT_EQ(info().size(), before);
    const auto echo = readLines(echoPath_);
    // The search for "clear" starts at the last help line, because a clear echoed earlier, before
    // the help was shown, would prove nothing about the refresh.
    const auto help =
        std::find(echo.begin(), echo.end(), "info Ctrl alt 2 = function two for some os");
    ASSERT_NE(help, echo.end());
    EXPECT_NE(std::find(help, echo.end(), "clear"), echo.end());
    // Ctrl+Q is no key of this tool.
    ASSERT_TRUE(gui::focusWindow(frame_));
    wxUIActionSimulator sim;
    sim.Char('q', wxMOD_CONTROL);
    gui::runEvents(300);
    // The display is asked for a window of this title, which tests that the window is really still
    // shown and has not merely kept its object.
    EXPECT_TRUE(gui::windowShown(gui::sharedDisplay().name(), title()));
}

TEST_F(AdminFrameTest, TrimEmptiesLongListsAndKeepsShortOnes) {
    open();
    // The lines added on opening are cleared first, so that the count below is exactly the number
    // appended here.
    frame_->clearInfo();
    for (int i = 0; i < 2299; ++i) frame_->appendInfo("line " + std::to_string(i));
    // This pins the limit from both sides: 2299 lines stay untouched, while 2300 empty the list
    // altogether instead of cutting it down to the newest ones.
    frame_->AdminFrame_TrimInfoList();
    EXPECT_EQ(frame_->infoList()->GetCount(), 2299u);
    frame_->appendInfo("one more");
    frame_->AdminFrame_TrimInfoList();
    EXPECT_EQ(frame_->infoList()->GetCount(), 0u);
}

TEST_F(AdminFrameTest, MissingConfigFolderIsReported) {
    // The language files lie in the same folder, so the title below also shows that the built-in
    // texts serve when there is no file to read.
    std::filesystem::remove_all(prog_.path() + "/config");
    open();
    EXPECT_EQ(info().back(), "Error:config directory not found!");
    EXPECT_EQ(title(), "NorvoAdmin program 4.30");
}

TEST_F(AdminFrameTest, PagesAndFoldersAreNeverOpenedAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    open();
    // This build names no website: the key opens nothing and says where the documentation is.
    keys('w');
    EXPECT_EQ(info().back(),
              "Ctrl alt W: this build names no website; the documentation is README.md and "
              "docs/configuration.md");
    keys('1');
    // Only the start of the line is compared, up to the folder and the first words of the reason.
    // The remaining wording may vary.
    EXPECT_EQ(info().back().rfind("Not opened: " + prog_.path() + " (no desktop user", 0), 0u)
        << info().back();
}

TEST_F(AdminFrameTest, FirewallQuestionAnsweredNoChangesNothing) {
    open();
    gui::DialogAnswers answers;
    // The answer is queued before the call, because the dialog is modal and the call does not
    // return until it has been answered.
    answers.push(wxID_NO);
    const auto before = info();
    EXPECT_EQ(frame_->AdminFrame_ResetFirewall(), MyProject2NorvoFramemain::kFirewallDeclined);
    ASSERT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(answers.seen()[0],
              "Reset firewall? | Reset the firewall rules? The nftables table inet norvo gets one "
              "accept rule for each "
              "port of the service, in place of the old ones.");
    // A declined reset adds no line to the list, not even one about the refusal; the caller learns
    // of it through the return value alone.
    EXPECT_EQ(info(), before);
    EXPECT_EQ(status(), "Uninstall");
}

// The service commands on the real NorvoSvr of a sandbox, whose program folder is the
// window's.
class AdminServiceTest : public AdminFrameTest {
protected:
    void SetUp() override {
        // The base set-up runs first, and the sandbox's variables are then laid over the
        // environment it prepared. They are in place before a test opens the window, so window and
        // service work on the same state folder.
        AdminFrameTest::SetUp();
        ASSERT_TRUE(box_.ok());
        ASSERT_TRUE(box_.writeConfig());
        for (const std::string& e : box_.serviceEnvironment()) {
            // The entry is split at its first '=', so a value may contain more of them: "A=b=c"
            // sets A to "b=c".
            const std::size_t eq = e.find('=');
            env_.set(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str());
        }
        folder_ = box_.programFolder();
        // The closing slash is dropped, because the tests append "/config/" to this folder and
        // compare messages that show it without one.
        folder_.pop_back();
    }
    // Asks a fresh service manager on each call, independently of what the window shows. A failed
    // query gives 0, which the tests take as "not installed"; the reason for the failure is not
    // kept.
    int state() {
        platform::ServiceManager sm;
        platform::ServiceStatus st;
        if (sm.query(platform::kNorvoServiceName, st) != platform::kServiceOk) return 0;
        return static_cast<int>(st.currentState);
    }
    std::string lastLines(std::size_t n) const {
        const auto l = info();
        std::string s;
        // The sizes are unsigned, so the test comes before the subtraction: one line with n = 2
        // would wrap round to a huge index. Such a short list is returned whole.
        for (std::size_t i = l.size() >= n ? l.size() - n : 0; i < l.size(); ++i) s += l[i] + "\n";
        return s;
    }

    norvo_test::ServiceSandbox box_;
    std::string folder_;
};

TEST_F(AdminServiceTest, InstallStartStopUninstallFollowTheService) {
    if (::geteuid() != 0) GTEST_SKIP() << "service control needs root";
    open(folder_);
    EXPECT_EQ(status(), "Uninstall");

    gui::DialogAnswers answers;
    // No declines only the automatic start. The service is still installed, with result 0 and a
    // start type of demand start, as checked below.
    answers.push(wxID_NO);
    menu(admin::kIdInstall);
    ASSERT_EQ(answers.seen().size(), 1u);
    // The question names the program it registers.
    EXPECT_EQ(answers.seen()[0], "Auto start - " + box_.programPath() +
                                     " | Start the norvo service at every boot? Yes installs "
                                     "and enables the systemd unit Norvo_Service.service.");
    EXPECT_EQ(info().back(), "Install service result:0");
    platform::ServiceManager sm;
    platform::ServiceConfig config;
    ASSERT_EQ(sm.queryConfig(platform::kNorvoServiceName, config), platform::kServiceOk);
    EXPECT_EQ(config.program, box_.programPath());
    EXPECT_EQ(config.startType, platform::kServiceDemandStart);
    EXPECT_EQ(status(), "Stopped");
    EXPECT_EQ(enabled(), (std::vector<int>{admin::kIdStart, admin::kIdUninstall, admin::kIdSetting,
                                           admin::kIdAccount, admin::kIdResource, admin::kIdRefresh,
                                           admin::kIdFirewall, admin::kIdExit}));

    // Installing again is refused before any question.
    menu(admin::kIdInstall);
    // The item is disabled by now, yet the command still reaches its handler, which has to refuse
    // by itself. seen() keeps growing over the test, so an unchanged count of 1 means that no
    // dialog came up.
    EXPECT_EQ(answers.seen().size(), 1u);
    EXPECT_EQ(info().back(), "Failed to get norvo service status");

    // Start returns once the service reports running.
    menu(admin::kIdStart);
    EXPECT_EQ(info().back(), "Start service result:0");
    // state() goes to the service manager directly, so the window's own report is checked against
    // a second source.
    EXPECT_EQ(state(), static_cast<int>(platform::kServiceRunning));
    EXPECT_EQ(status(), "Running");
    // A running service leaves only Stop among the four service commands; Uninstall is disabled
    // until it has stopped.
    EXPECT_EQ(enabled(), (std::vector<int>{admin::kIdStop, admin::kIdSetting, admin::kIdAccount,
                                           admin::kIdResource, admin::kIdRefresh,
                                           admin::kIdFirewall, admin::kIdExit}));
    // The real service greets on loopback.
    auto c = box_.connect(false);
    ASSERT_TRUE(c.valid());
    std::string welcome;
    // A registered state of running does not prove that the port is served, so the greeting is
    // read from a real connection.
    ASSERT_TRUE(norvo_test::ServiceSandbox::readLine(c.get(), welcome));
    EXPECT_EQ(welcome.rfind("220 Welcome to norvo server 4.30", 0), 0u) << welcome;
    shot("service-running.png");

    menu(admin::kIdStop);
    EXPECT_EQ(info().back(), "Stop service result:0");
    EXPECT_EQ(status(), "Stopped");
    EXPECT_EQ(state(), static_cast<int>(platform::kServiceStopped));

    // Uninstall asks first; No leaves the service registered.
    answers.push(wxID_NO);
    // The count is taken before the refused uninstall, because this path must add no result line
    // at all.
    const std::size_t lines = info().size();
    menu(admin::kIdUninstall);
    // The install question is still at index 0, so this one is the second entry. The check is
    // fatal because index 1 is read next.
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[1],
              "Uninstall service | Uninstall the norvo service? A running service is stopped "
              "first; its settings in config/ stay.");
    EXPECT_EQ(info().size(), lines);
    EXPECT_EQ(state(), static_cast<int>(platform::kServiceStopped));
    answers.push(wxID_YES);
    menu(admin::kIdUninstall);
    EXPECT_EQ(info().back(), "Uninstall service result:0");
    EXPECT_EQ(status(), "Uninstall");
    EXPECT_EQ(enabled(), (std::vector<int>{admin::kIdInstall, admin::kIdSetting, admin::kIdAccount,
                                           admin::kIdResource, admin::kIdRefresh,
                                           admin::kIdFirewall, admin::kIdExit}));
    // 0 is the failed query of state(): the service manager no longer knows the service, which
    // goes further than it being stopped.
    EXPECT_EQ(state(), 0);
}

TEST_F(AdminServiceTest, UninstallStopsARunningServiceFirstAndLeavesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "service control needs root";
    open(folder_);
    // Automatic start installs a boot unit where systemd runs: the test asks for it only
    // where the start type is recorded alone.
    const bool systemd = std::filesystem::is_directory("/run/systemd/system");
    gui::DialogAnswers answers;
    answers.push(systemd ? wxID_NO : wxID_YES);
    menu(admin::kIdInstall);
    platform::ServiceManager sm;
    platform::ServiceConfig config;
    ASSERT_EQ(sm.queryConfig(platform::kNorvoServiceName, config), platform::kServiceOk);
    EXPECT_EQ(config.startType,
              systemd ? platform::kServiceDemandStart : platform::kServiceAutoStart);
    menu(admin::kIdStart);
    ASSERT_TRUE(box_.waitState("RUNNING", 21000));
    // The process id is fetched while the service runs, since it could not be asked for once the
    // service is removed.
    const int pid = box_.servicePid();
    ASSERT_GT(pid, 0);
    answers.push(wxID_YES);
    // The menu disables Uninstall while the service runs, but the command is sent all the same,
    // which exercises the handler's own stop before the removal.
    menu(admin::kIdUninstall);
    EXPECT_EQ(info().back(), "Uninstall service result:0");
    EXPECT_EQ(status(), "Uninstall");
    // Zero start ticks mean that no such process is left, so the service was really ended and not
    // just removed from the records.
    EXPECT_EQ(platform::processStartTicks(pid), 0u);
    // An empty folder never enters the loop, and each leftover entry is reported by its path. The
    // folder itself has to remain, or the iterator would throw.
    for (const auto& e : std::filesystem::directory_iterator(box_.stateDir()))
        ADD_FAILURE() << "left in the state folder: " << e.path();
}

TEST_F(AdminServiceTest, FailedCommandsReportTheirOwnNegativeResults) {
    if (::geteuid() != 0) GTEST_SKIP() << "service control needs root";
    open(folder_);
    // Not installed: start, stop and uninstall find no service.
    menu(admin::kIdStart);
    // A failed command adds two lines, the result number and then the reason in words, which is
    // why two lines are compared.
    EXPECT_EQ(lastLines(2),
              "Start service result:-2\nStart service failed: the service is not installed\n");
    menu(admin::kIdStop);
    EXPECT_EQ(info().back().rfind("Stop service", 0), 0u);
    // Here the result is the line before the last. This check only rules out success, while the
    // exact number for a service that is installed but stopped is tested below.
    EXPECT_NE(info()[info().size() - 2], "Stop service result:0");
    // Installed but stopped: stop fails with its own result and says why.
    gui::DialogAnswers answers;
    answers.push(wxID_NO);
    menu(admin::kIdInstall);
    menu(admin::kIdStop);
    EXPECT_EQ(lastLines(2),
              "Stop service result:-4\nStop service failed: the service is not running\n");
    // A program that is no longer there cannot be started.
    std::filesystem::remove(box_.programPath());
    menu(admin::kIdStart);
    EXPECT_EQ(info()[info().size() - 2], "Start service result:-3");
    // The status says why the service stopped, as the service manager's query does.
    EXPECT_EQ(status(), "Stopped: No such file or directory");
    answers.push(wxID_YES);
    // Removing the service does not need its program file, so this succeeds although the start
    // before it could not.
    menu(admin::kIdUninstall);
    EXPECT_EQ(info().back(), "Uninstall service result:0");
}

// Under Chinese the lines the commands and keys add are the language file's, with the values
// they name (the command's menu text, the result, the service manager's reason, the folder).
TEST_F(AdminServiceTest, UnderChineseTheCommandLinesAreChinese) {
    if (::geteuid() != 0) GTEST_SKIP() << "service control needs root";
    const std::string config = folder_ + "/config/";
    // overwrite_existing is needed because copy_file otherwise fails when the target is already
    // there.
    std::filesystem::copy_file(admintest::sourceDir() + "/resources/nvalang_cn.ini",
                               config + "nvalang_cn.ini",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(
        norvo_test::writeBytes(config + "Langset.ini", "[Language_set]\r\nDefault_language=1\r\n"));
    open(folder_);
    using admintest::chineseText;
    // The expected texts are looked up by section and key instead of being written out, so the
    // test follows the language file when a translation changes.
    const std::string start = chineseText("Main_Menu", "Menu_Start");
    const std::string result = chineseText("Info_String", "Info_CommandResult");
    const std::string failed = chineseText("Info_String", "Info_CommandFailed");
    auto filled = [](std::string text, std::initializer_list<std::string> args) {
        // Each argument replaces the first %s still left, so "%s: %s" with "Stop" and "-4" becomes
        // "Stop: -4". The text needs at least as many %s as there are arguments, since replace()
        // throws when find() gives npos.
        for (const std::string& a : args) text.replace(text.find("%s"), 2, a);
        return text;
    };
    menu(admin::kIdStart);
    EXPECT_EQ(lastLines(2),
              filled(result, {start, "-2"}) + "\n" +
                  filled(failed, {start, chineseText("Info_String", "Why_NotInstalled")}) + "\n");
    gui::DialogAnswers answers;
    answers.push(wxID_NO);
    menu(admin::kIdInstall);
    EXPECT_EQ(info().back(), filled(result, {chineseText("Main_Menu", "Menu_Install"), "0"}));
    const std::string stop = chineseText("Main_Menu", "Menu_Stop");
    menu(admin::kIdStop);
    EXPECT_EQ(lastLines(2),
              filled(result, {stop, "-4"}) + "\n" +
                  filled(failed, {stop, chineseText("Info_String", "Why_NotActive")}) + "\n");
    // Installed already: the service's state is not that of one to install.
    menu(admin::kIdInstall);
    EXPECT_EQ(info().back(), chineseText("Info_String", "Info_NoServiceStatus"));
    menu(admin::kIdStart);
    EXPECT_EQ(info().back(), filled(result, {start, "0"}));
    keys('1');
    // Nobody's desktop to open it on: the line up to the reason.
    const std::string notOpened =
        filled(chineseText("Info_String", "Info_NotOpened"), {folder_, "|"});
    EXPECT_EQ(info().back().rfind(notOpened.substr(0, notOpened.find('|')), 0), 0u)
        << info().back();
    shot("service-commands-chinese.png");
    menu(admin::kIdStop);
    EXPECT_EQ(info().back(), filled(result, {stop, "0"}));
    answers.push(wxID_YES);
    menu(admin::kIdUninstall);
    EXPECT_EQ(info().back(), filled(result, {chineseText("Main_Menu", "Menu_Uninstall"), "0"}));
}

TEST_F(AdminServiceTest, AStartThatStopsSaysWhyInWords) {
    if (::geteuid() != 0) GTEST_SKIP() << "service control needs root";
    // TLS on the IPv4 port without a certificate: the service stops during its start.
    box_.set("Norvo_ftp", "Service_ipv4tls", "1");
    // SetUp() has already written the configuration, so the changed setting reaches the service
    // only through this second write, before the start.
    ASSERT_TRUE(box_.writeConfig());
    open(folder_);
    gui::DialogAnswers answers;
    answers.push(wxID_NO);
    menu(admin::kIdInstall);
    menu(admin::kIdStart);
    const auto l = info();
    // Both of the last two lines are read below, and a shorter list would make l.size() - 2 wrap
    // round.
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[l.size() - 2], "Start service result:-3");
    EXPECT_EQ(l.back().rfind("Start service failed: failed to load ssl file", 0), 0u) << l.back();
    // The reason appears in two forms: the command's line carries the service's own error text,
    // while the status keeps to a general sentence that points to it.
    EXPECT_EQ(status(),
              "Stopped: the service failed for a reason of its own (see its last error and its "
              "log)");
    shot("service-start-failed.png");
}

TEST_F(AdminServiceTest, InstallRefusesAProgramFolderWithoutConfig) {
    if (::geteuid() != 0) GTEST_SKIP() << "service control needs root";
    // The folder is removed before the window opens and after SetUp() wrote it, so the program is
    // there and only its settings are missing.
    box_.removeConfigDir();
    open(folder_);
    // No answer is queued, since the refusal has to come before the question about automatic
    // start.
    gui::DialogAnswers answers;
    menu(admin::kIdInstall);
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_EQ(info().back(), "Install refused: " + folder_ +
                                 " has no config/ folder, where the service reads its settings");
    // The refusal must leave nothing registered, so the service manager is asked as well as the
    // status line.
    EXPECT_EQ(state(), 0);
    EXPECT_EQ(status(), "Uninstall");
}

}  // namespace

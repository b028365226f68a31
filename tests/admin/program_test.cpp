// The real NorvoAdmin program under a display of the test's own, driven with xdotool as a
// user drives it: it starts with its title and information list, answers an accelerator and
// its menu, resets the firewall inside a network namespace of its own, and run by a user
// without root rights it warns and greys the service items. Screenshots go to
// <build>/testout/admin_program/.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/mainwindow/firewall.h"
#include "platform/childprocess.h"
#include "tests/admin/mainwindow/admin_fixture.h"
#include "tests/support/gui/display.h"
#include "tests/support/service_sandbox.h"

namespace {

namespace fs = std::filesystem;
namespace gui = norvo_test::gui;

constexpr char kTitle[] = "NorvoAdmin program 4.30";

using norvo_test::readLines;

// A copy of NorvoAdmin in a program folder of its own with the fixture set.ini, its echo
// file, and the display it runs on.
class AdminProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display_.ok()) << display_.error();
        ASSERT_TRUE(prog_.ok());
        ASSERT_TRUE(prog_.write("set.ini", admintest::kFixtureSetIni));
        program_ = prog_.path() + "/NorvoAdmin";
        std::error_code ec;
        fs::create_hard_link(norvo_test::norvoBuildDir() + "/NorvoAdmin", program_, ec);
        if (ec) fs::copy_file(norvo_test::norvoBuildDir() + "/NorvoAdmin", program_);
        echo_ = prog_.temp().file("echo.txt");
        std::ofstream(echo_).flush();
        home_ = prog_.temp().file("home");
        fs::create_directories(home_);
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env = display_.environment();
        env.push_back("NORVO_ADMIN_ECHO=" + echo_);
        env.push_back("NORVO_SERVICE_STATE_DIR=" + prog_.temp().file("state"));
        env.push_back("HOME=" + home_);
        // No locale: the automatic language choice gives English whatever the machine has.
        for (const char* v : {"LC_ALL=", "LC_MESSAGES=", "LANG="}) env.push_back(v);
        return env;
    }
    // Waits until the echo file holds line (after the index from, when given).
    bool waitEcho(const std::string& line, uint32_t timeoutMs, std::size_t from = 0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto lines = readLines(echo_);
            if (lines.size() > from && std::find(lines.begin() + static_cast<long>(from),
                                                 lines.end(), line) != lines.end())
                return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool keys(const std::vector<std::string>& names) {
        std::vector<std::string> args = {"key", "--delay", "120"};
        args.insert(args.end(), names.begin(), names.end());
        return gui::xdotool(display_.name(), args);
    }
    // Opens the menu with F10 and picks the n-th enabled item.
    bool pickMenuItem(int n, const std::string& shot = std::string()) {
        if (!keys({"F10"})) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (!shot.empty()) gui::saveScreenPng(display_.name(), out() + shot);
        std::vector<std::string> downs(static_cast<std::size_t>(n), "Down");
        downs.push_back("Return");
        return keys(downs);
    }
    std::string out() const { return gui::outputFolder("admin_program"); }

    gui::VirtualDisplay display_;
    admintest::ProgramFolder prog_;
    std::string program_, echo_, home_;
};

TEST_F(AdminProgramTest, StartsShowsItsListAndAnswersKeysAndMenu) {
    if (::geteuid() != 0) GTEST_SKIP() << "the menu positions below are those of a root run";
    gui::RunningProgram admin({program_}, environment());
    ASSERT_TRUE(admin.started());
    gui::WindowInfo w;
    ASSERT_TRUE(gui::findWindow(display_.name(), kTitle, 30000, w));
    ASSERT_TRUE(waitEcho("info Ftp shake code : 0 (set.ini: -5)", 10000));
    // The list as the fixture gives it, below the status of a service that is not installed.
    auto lines = readLines(echo_);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "status Uninstall | enabled 1801 1805 1806 1807 1808 1809 1815"),
              lines.end());
    auto at = std::find(lines.begin(), lines.end(), "info Config data:");
    ASSERT_NE(at, lines.end());
    std::vector<std::string> summary;
    for (auto i = at + 1; i != lines.end(); ++i) summary.push_back(i->substr(5));
    EXPECT_EQ(summary, admintest::kFixtureSummary);

    ASSERT_TRUE(gui::focusWindow(display_.name(), w.id));
    ASSERT_TRUE(keys({"ctrl+alt+h"}));
    ASSERT_TRUE(waitEcho("info Ctrl alt 2 = function two for some os", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(gui::saveWindowPng(display_.name(), w, out() + "main-help.png"));

    // Ctrl+Q is no key of this tool.
    ASSERT_TRUE(keys({"ctrl+q"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(admin.running());

    // Menu: the fifth enabled item is "Refresh service", which refills the list.
    const std::size_t before = readLines(echo_).size();
    ASSERT_TRUE(pickMenuItem(5, "menu-open.png"));
    ASSERT_TRUE(waitEcho("clear", 10000, before));
    ASSERT_TRUE(waitEcho("info Ftp shake code : 0 (set.ini: -5)", 10000, before));

    // The seventh is "System exit".
    ASSERT_TRUE(pickMenuItem(7));
    EXPECT_EQ(admin.wait(10000), 0);
}

TEST_F(AdminProgramTest, WithoutRootItWarnsAndGreysTheServiceItems) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    // The user "nobody" must reach the program folder and write the echo file.
    for (const fs::path& p :
         {prog_.temp().path(), fs::path(prog_.path()), fs::path(prog_.path() + "/config")})
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(echo_, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                              fs::perms::others_exec));
    fs::permissions(home_, fs::perms::all);
    gui::RunningProgram admin(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program_},
        environment());
    gui::WindowInfo w;
    ASSERT_TRUE(gui::findWindow(display_.name(), kTitle, 30000, w));
    ASSERT_TRUE(waitEcho("info Ftp shake code : 0 (set.ini: -5)", 10000));
    const auto lines = readLines(echo_);
    EXPECT_NE(
        std::find(
            lines.begin(), lines.end(),
            "status Error found (please install service first) | enabled 1805 1806 1807 1808 1815"),
        lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "info Warning: need administrator[root] account!"),
        lines.end());
    ASSERT_TRUE(gui::focusWindow(display_.name(), w.id));
    ASSERT_TRUE(keys({"F10"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(gui::saveScreenPng(display_.name(), out() + "menu-not-root.png"));
    ASSERT_TRUE(keys({"Escape"}));
    // The fifth enabled item is "System exit" here.
    ASSERT_TRUE(pickMenuItem(5));
    EXPECT_EQ(admin.wait(10000), 0);
}

// Uninstall asks with No as its default: Return and Escape at the question leave the
// registered service as it was.
TEST_F(AdminProgramTest, EnterAndEscapeAtTheUninstallQuestionKeepTheService) {
    if (::geteuid() != 0) GTEST_SKIP() << "the service items need root";
    const std::string tool = norvo_test::norvoBuildDir() + "/norvo-service";
    const std::vector<std::string> state = {"NORVO_SERVICE_STATE_DIR=" +
                                            prog_.temp().file("state")};
    ASSERT_EQ(norvo_test::runProgram(
                  {tool, "install", norvo_test::norvoBuildDir() + "/NorvoSvr", "demand"}, state)
                  .exitCode,
              0);
    gui::RunningProgram admin({program_}, environment());
    gui::WindowInfo w;
    ASSERT_TRUE(gui::findWindow(display_.name(), kTitle, 30000, w));
    ASSERT_TRUE(waitEcho("info Config data:", 10000));
    for (const char* key : {"Return", "Escape"}) {
        ASSERT_TRUE(gui::focusWindow(display_.name(), w.id));
        // Stopped: "Uninstall service" is the second enabled item, after "Start service".
        ASSERT_TRUE(pickMenuItem(2));
        gui::WindowInfo question;
        ASSERT_TRUE(gui::findWindow(display_.name(), "Uninstall service", 10000, question)) << key;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(gui::saveWindowPng(display_.name(), question,
                                       out() + "uninstall-question-" + key + ".png"));
        ASSERT_TRUE(gui::focusWindow(display_.name(), question.id));
        ASSERT_TRUE(keys({key}));
        // The question is gone, and the service is still registered (query: 3, stopped).
        for (int i = 0; i < 50 && gui::windowShown(display_.name(), "Uninstall service"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(gui::windowShown(display_.name(), "Uninstall service")) << key;
        EXPECT_EQ(norvo_test::runProgram({tool, "query"}, state).exitCode, 3) << key;
    }
    const auto lines = readLines(echo_);
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("Uninstall service result"), std::string::npos);
    EXPECT_EQ(norvo_test::runProgram({tool, "remove"}, state).exitCode, 0);
}

TEST_F(AdminProgramTest, FirewallResetInItsOwnNetworkGivesTheRulesTwice) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace and nft";
    const std::string nft = admin::nftProgram();
    if (nft.empty()) GTEST_SKIP() << "nft is not installed";
    if (platform::runProgram({"/usr/bin/unshare", "--net", "/bin/true"}).exitCode != 0)
        GTEST_SKIP() << "no network namespaces here";
    ASSERT_TRUE(
        prog_.write("set.ini",
                    "[Norvo_ftp]\r\nImplicit_mode=1\r\nService_portv4=2121\r\nService_portv6=0\r\n"
                    "[Norvo_extend]\r\nEcon_portv4=3030\r\n[Norvo_http]\r\nService_portv4=8090\r\n"
                    "Enable_httpsv6=1\r\nService_sslv6port=8443\r\n"));
    gui::RunningProgram admin({"/usr/bin/unshare", "--net", program_}, environment());
    gui::WindowInfo w;
    ASSERT_TRUE(gui::findWindow(display_.name(), kTitle, 30000, w));
    ASSERT_TRUE(waitEcho("info Config data:", 10000));
    // unshare runs the tool in its own process.
    const std::string netns = "--net=/proc/" + std::to_string(admin.pid()) + "/ns/net";

    const std::string expected =
        "Norvo_ftp_portv4 2121\nNorvo_ftp_implicitv4 2120\nNorvo_ftp_portv6 "
        "21\nNorvo_ftp_implicitv6 20\n"
        "Norvo_ftp_fixdataportv4 3030\nNorvo_ftp_fixdataportv6 2020\nNorvo_http_v4 "
        "8090\nNorvo_http_v6 8080\n"
        "Norvo_http_ssl_v6 8443\n";
    // Without Basic_dataport the passive ports come from the namespace's local port range.
    const auto range = platform::runProgram(
        {"/usr/bin/nsenter", netns, "/bin/cat", "/proc/sys/net/ipv4/ip_local_port_range"});
    ASSERT_EQ(range.exitCode, 0) << range.err;
    unsigned first = 0, last = 0;
    std::istringstream(range.out) >> first >> last;
    ASSERT_GT(last, first) << range.out;
    const std::string withPassive =
        expected + "Norvo_ftp_passive " + std::to_string(first) + "-" + std::to_string(last) + "\n";
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(gui::focusWindow(display_.name(), w.id));
        const std::size_t before = readLines(echo_).size();
        // "Reset firewall" is the sixth enabled item; its question is answered with Return (Yes).
        ASSERT_TRUE(pickMenuItem(6));
        gui::WindowInfo question;
        ASSERT_TRUE(gui::findWindow(display_.name(), "Reset firewall?", 10000, question));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (run == 0) {
            EXPECT_TRUE(
                gui::saveWindowPng(display_.name(), question, out() + "firewall-question.png"));
        }
        ASSERT_TRUE(gui::focusWindow(display_.name(), question.id));
        ASSERT_TRUE(keys({"Return"}));
        ASSERT_TRUE(waitEcho(
            "info ======firewall rules in nftables table inet norvo updated======", 20000, before))
            << run;
        const auto lines = readLines(echo_);
        EXPECT_NE(
            std::find(
                lines.begin() + static_cast<long>(before), lines.end(),
                "info Firewall rule NorvoSvr_Prog: not applicable on Linux (rules name ports)"),
            lines.end());
        EXPECT_NE(std::find(lines.begin() + static_cast<long>(before), lines.end(),
                            "info " + nft +
                                " add rule inet norvo input tcp dport 2120 accept comment "
                                "\"Norvo_ftp_implicitv4\""),
                  lines.end());
        const auto listed = platform::runProgram(
            {"/usr/bin/nsenter", netns, nft, "list", "chain", "inet", "norvo", "input"});
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        std::string got;
        std::istringstream in(listed.out);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string tcp, dport, port, accept, comment, name;
            if (words >> tcp >> dport >> port >> accept >> comment >> name && tcp == "tcp") {
                got += name.substr(1, name.size() - 2) + " " + port + "\n";
            }
        }
        EXPECT_EQ(got, withPassive) << "run " << run;
    }
    EXPECT_TRUE(gui::saveWindowPng(display_.name(), w, out() + "firewall-done.png"));
}

// The configuration dialog on a 1024 x 768 screen under a window manager, in both languages:
// it fits the screen, and a screenshot of every page shows it whole (saved as
// config-1024-<language>-<page>.png).
TEST_F(AdminProgramTest, TheConfigurationDialogFitsASmallScreen) {
    if (::geteuid() != 0) GTEST_SKIP() << "the menu positions below are those of a root run";
    gui::VirtualDisplay small(1024, 768);
    ASSERT_TRUE(small.ok()) << small.error();
    // The small display's entries in place of the fixture display's.
    std::vector<std::string> env = small.environment();
    auto keyOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
    for (const std::string& e : environment())
        if (std::none_of(env.begin(), env.end(),
                         [&](const std::string& s) { return keyOf(s) == keyOf(e); }))
            env.push_back(e);
    gui::RunningProgram wm({"/usr/bin/openbox"}, env);
    ASSERT_TRUE(wm.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    for (const char* language : {"2", "1"}) {
        ASSERT_TRUE(prog_.write(
            "Langset.ini", std::string("[Language_set]\r\nDefault_language=") + language + "\r\n"));
        const std::string name = language[0] == '1' ? "chinese" : "english";
        gui::RunningProgram admin({program_}, env);
        ASSERT_TRUE(admin.started());
        gui::WindowInfo w;
        ASSERT_TRUE(gui::findWindow(small.name(), "NorvoAdmin", 30000, w));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(gui::focusWindow(small.name(), w.id));
        // F10 opens the menu; the second enabled item is "Service config".
        ASSERT_TRUE(
            gui::xdotool(small.name(), {"key", "--delay", "150", "F10", "Down", "Down", "Return"}));
        gui::WindowInfo d;
        ASSERT_TRUE(gui::findWindow(small.name(),
                                    language[0] == '1' ? "服务设置" : "Service config", 20000, d))
            << name;
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        ASSERT_TRUE(gui::findWindow(small.name(),
                                    language[0] == '1' ? "服务设置" : "Service config", 1000, d));
        EXPECT_GE(d.x, 0) << name;
        EXPECT_GE(d.y, 0) << name;
        EXPECT_LE(d.x + d.width, 1024) << name << " " << d.width;
        EXPECT_LE(d.y + d.height, 768) << name << " " << d.height;
        ASSERT_TRUE(gui::focusWindow(small.name(), d.id));
        // The dialog opens on its first page; Ctrl+Page Down walks the tabs.
        for (int page = 0; page < 10; ++page) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            EXPECT_TRUE(gui::saveScreenPng(
                small.name(), out() + "config-1024-" + name + "-" + std::to_string(page) + ".png"));
            ASSERT_TRUE(gui::xdotool(small.name(), {"key", "ctrl+Next"}));
        }
        // Escape closes the dialog.
        ASSERT_TRUE(gui::xdotool(small.name(), {"key", "Escape"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(gui::findWindow(small.name(),
                                     language[0] == '1' ? "服务设置" : "Service config", 1000, d))
            << name;
    }
}

// The main window and the settings dialog at a small and a large screen, under a window
// manager: each gets a screenshot (main-<size>.png, config-<size>.png) of the whole screen.
TEST_F(AdminProgramTest, TheWindowsAtASmallAndALargeScreen) {
    if (::geteuid() != 0) GTEST_SKIP() << "the menu positions below are those of a root run";
    for (const auto& [width, height] : {std::pair{800, 600}, std::pair{1920, 1080}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        gui::VirtualDisplay screen(width, height);
        ASSERT_TRUE(screen.ok()) << screen.error();
        std::vector<std::string> env = screen.environment();
        for (const std::string& e : environment())
            if (e.rfind("DISPLAY=", 0) != 0) env.push_back(e);
        gui::WindowManager wm(screen.name());
        ASSERT_TRUE(wm.ok());
        gui::RunningProgram admin({program_}, env);
        ASSERT_TRUE(admin.started());
        gui::WindowInfo w;
        ASSERT_TRUE(gui::findWindow(screen.name(), "NorvoAdmin", 30000, w));
        ASSERT_TRUE(gui::xdotool(screen.name(), {"windowmove", std::to_string(w.id), "0", "0"}));
        ASSERT_TRUE(gui::xdotool(screen.name(), {"windowsize", std::to_string(w.id),
                                                 std::to_string(width), std::to_string(height)}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_TRUE(gui::saveScreenPng(screen.name(), out() + "main-" + size + ".png"));
        ASSERT_TRUE(gui::focusWindow(screen.name(), w.id));
        ASSERT_TRUE(gui::xdotool(screen.name(),
                                 {"key", "--delay", "150", "F10", "Down", "Down", "Return"}));
        gui::WindowInfo d;
        ASSERT_TRUE(gui::findWindow(screen.name(), "Service config", 20000, d));
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_TRUE(gui::saveScreenPng(screen.name(), out() + "config-" + size + ".png"));
        ASSERT_TRUE(gui::focusWindow(screen.name(), d.id));
        ASSERT_TRUE(gui::xdotool(screen.name(), {"key", "Escape"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(gui::findWindow(screen.name(), "Service config", 1000, d));
    }
}

// A window that is gone by the time a test looks at it (a dialog that closed meanwhile) fails
// that look alone: Xlib's default handler of the BadWindow error would end the test process.
TEST(GuiDisplay, AWindowGoneMeanwhileFailsTheLookAlone) {
    gui::VirtualDisplay screen;
    ASSERT_TRUE(screen.ok()) << screen.error();
    Display* d = XOpenDisplay(screen.name().c_str());
    ASSERT_NE(d, nullptr);
    const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    XMapWindow(d, gone);
    XSync(d, False);
    EXPECT_EQ(gui::topLevelWindows(screen.name()).size(), 1u);
    XDestroyWindow(d, gone);
    XCloseDisplay(d);
    EXPECT_FALSE(gui::focusWindow(screen.name(), gone));
    EXPECT_TRUE(gui::topLevelWindows(screen.name()).empty());
}

}  // namespace

// The real NorvoC under a display of the test's own: copied with config/ into a program folder,
// with HOME and XDG_DATA_HOME in a temporary folder, it starts with its title, makes its
// private data folder and settings files on a first start (reading Progset.ini and lastset.ini),
// writes the banner into its trace file, and ends through its menu's Exit, saving NorvoMain.ini.
// Screenshots go to <build>/testout/client_program/.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gui/display.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace gui = norvo_test::gui;
using norvo_test::readBytes;
using norvo_test::readLines;

// A path that cannot be read gives 0, which matches none of the expected modes, so a missing file
// fails the comparison. The mask keeps the set-id and sticky bits, so these would show as a
// difference too.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

// The tests hold the client as a local variable, so it is gone before the fixture's display and
// temporary folder are taken down. What the client did is read from outside only: its trace file,
// its settings files, its window and its exit code.
class ClientProgramTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can rely on the
    // display, the folder and the copied program.
    void SetUp() override {
        ASSERT_TRUE(display_.ok()) << display_.error();
        ASSERT_TRUE(temp_.ok());
        prog_ = temp_.file("prog");
        fs::create_directories(prog_ + "/config");
        // The config folder is made before the copy, so a build without one still leaves a place
        // for a test's own language files.
        const std::string built = norvo_test::norvoBuildDir();
        if (fs::is_directory(built + "/config"))
            fs::copy(built + "/config", prog_ + "/config", fs::copy_options::recursive);
        program_ = prog_ + "/NorvoC";
        fs::copy_file(built + "/NorvoC", program_);
        // Only the home folder is made. The folder for XDG_DATA_HOME is left out, so a test that
        // writes no settings starts the client without any data folder.
        fs::create_directories(temp_.file("home"));
        trace_ = temp_.file("trace.txt");
    }
    std::vector<std::string> environment() const {
        std::vector<std::string> env = display_.environment();
        env.push_back("HOME=" + temp_.file("home"));
        env.push_back("XDG_DATA_HOME=" + temp_.file("xdg"));
        env.push_back("NORVO_CLIENT_ECHO=" + trace_);
        // An empty locale variable counts as unset, so the language of the machine running the
        // tests does not reach the client's messages.
        for (const char* v : {"LC_ALL=", "LC_MESSAGES=", "LANG="}) env.push_back(v);
        return env;
    }
    std::string data(const std::string& name = std::string()) const {
        return temp_.file("xdg/NV_Data/" + name);
    }
    // The line must match as a whole, and the file is read afresh every 50 ms. The search comes
    // before the look at the clock, so a line already there is found even with a timeout of 0. It
    // also finds a line written long ago, so a second occurrence has to be counted instead.
    bool waitTrace(const std::string& line, uint32_t timeoutMs) const {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto lines = readLines(trace_);
            if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // All keys go out in one call with 120 ms between them, which gives the menu time to follow
    // each step.
    bool keys(const std::vector<std::string>& names) const {
        std::vector<std::string> args = {"key", "--delay", "120"};
        args.insert(args.end(), names.begin(), names.end());
        return gui::xdotool(display_.name(), args);
    }
    // Opens the System menu with F10 and picks Exit, its third enabled item (Site is disabled).
    bool pickExit(const std::string& shot) const {
        if (!keys({"F10"})) return false;
        // The menu needs a moment to open; arrow keys sent earlier could go to the window behind
        // it.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (!shot.empty()) gui::saveScreenPng(display_.name(), out() + shot);
        return keys({"Down", "Down", "Down", "Return"});
    }
    std::string out() const { return gui::outputFolder("client_program"); }

    gui::VirtualDisplay display_;
    norvo_test::TempFolder temp_{"norvoc-program"};
    std::string prog_, program_, trace_;
};

TEST_F(ClientProgramTest, FirstStartMakesItsDataFolderAndEndsThroughExit) {
    // The folder is made here with the ordinary permissions of the test, yet 0700 is expected
    // below. The client therefore has to tighten a folder it finds, not just create its own with
    // the right mode.
    fs::create_directories(data());
    ASSERT_TRUE(norvo_test::writeBytes(data("Progset.ini"),
                                       "[NVProg_set]\r\nBroadcast_ip=192.168.7.255\r\n"));
    ASSERT_TRUE(norvo_test::writeBytes(data("lastset.ini"),
                                       "[NV_Dlg]\r\nServer_Addr=10.1.2.3\r\nServer_Port=2121\r\n"
                                       "User_name=dora\r\nPass_word=plain-pass\r\n"));
    gui::RunningProgram client({program_}, environment());
    ASSERT_TRUE(client.started());
    gui::WindowInfo w;
    // The language file shipped beside the program names it.
    ASSERT_TRUE(gui::findWindow(display_.name(), "NorvoC v1.60 [1076]", 30000, w));
    ASSERT_TRUE(waitTrace("log Norvo client program version:1.60 [1076]", 10000));
    // No web address is shown where the build names none.
    for (const std::string& l : readLines(trace_))
        EXPECT_NE(l.rfind("log Web site: [", 0), 0u) << l;

    EXPECT_EQ(modeOf(data()), 0700u);
    EXPECT_EQ(modeOf(data("temp")), 0700u);
    EXPECT_EQ(modeOf(data("NorvoSet.ini")), 0600u);
    EXPECT_EQ(modeOf(data("NorvoMain.ini")), 0600u);
    // The old files are carried over into two new ones: the broadcast address from Progset.ini
    // into NorvoSet.ini, the server's address and port from lastset.ini into NorvoMain.ini.
    EXPECT_NE(readBytes(data("NorvoSet.ini")).find("192.168.7.255"), std::string::npos);
    const std::string mainSet = readBytes(data("NorvoMain.ini"));
    EXPECT_NE(mainSet.find("10.1.2.3"), std::string::npos);
    EXPECT_NE(mainSet.find("2121"), std::string::npos);
    // The password of the old file must not turn up in clear text in the new one.
    EXPECT_EQ(mainSet.find("plain-pass"), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(gui::saveWindowPng(display_.name(), w, out() + "first-start.png"));

    // The menu shows Exit with Ctrl+Q, and the key ends the program as the item does.
    ASSERT_TRUE(gui::focusWindow(display_.name(), w.id));
    ASSERT_TRUE(keys({"F10"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    gui::saveScreenPng(display_.name(), out() + "menu-open.png");
    // The menu was opened for the screenshot only. It has to be closed again so that Ctrl+Q
    // reaches the window and not an open menu.
    ASSERT_TRUE(keys({"Escape"}));
    ASSERT_TRUE(norvo_test::writeBytes(data("temp/left.srt"), "x"));
    // The file was already written at the start. With it removed while the client runs, finding it
    // again after the end proves that the exit saved it.
    fs::remove(data("NorvoMain.ini"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(gui::focusWindow(display_.name(), w.id));
    ASSERT_TRUE(keys({"ctrl+q"}));
    EXPECT_EQ(client.wait(15000), 0);
    EXPECT_TRUE(fs::exists(data("NorvoMain.ini")));
    // The planted left.srt must be gone but the folder itself must stay, as is_empty throws for a
    // path that does not exist.
    EXPECT_TRUE(fs::is_empty(data("temp")));
}

TEST_F(ClientProgramTest, ALanguageFileNamesTheWindow) {
    // These files go into the copied config folder, so the build's own language files keep their
    // content for the other tests.
    ASSERT_TRUE(norvo_test::writeBytes(prog_ + "/config/Langset.ini",
                                       "[Language_set]\r\nDefault_language=2\r\n"));
    ASSERT_TRUE(norvo_test::writeBytes(prog_ + "/config/NorvoLangEn.ini",
                                       "[Main_Frame]\r\nStatic_Progname=Norvo fixture \r\n"));
    gui::RunningProgram client({program_}, environment());
    gui::WindowInfo w;
    // The version is put directly behind the name from the file. The blank at the end of "Norvo
    // fixture " is lost in reading, which is why the title has none before 1.60.
    ASSERT_TRUE(gui::findWindow(display_.name(), "Norvo fixture1.60 [1076]", 30000, w));
    // The trace line is the same as with the shipped language file, so it does not depend on the
    // name given here.
    ASSERT_TRUE(waitTrace("log Norvo client program version:1.60 [1076]", 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(gui::saveWindowPng(display_.name(), w, out() + "fixture-title.png"));
    ASSERT_TRUE(gui::focusWindow(display_.name(), w.id));
    ASSERT_TRUE(pickExit(""));
    EXPECT_EQ(client.wait(15000), 0);
}

TEST_F(ClientProgramTest, ConnectClickedLogsInListsTheShareAndBreaks) {
    // The service is declared before the client and so outlives it; its port is known only once it
    // has started, hence the settings are written after that.
    norvo_test::ServiceSandbox service;
    ASSERT_TRUE(service.ok());
    ASSERT_TRUE(service.startRunning());
    fs::create_directories(data());
    // The password is planted in clear text. The login shows that the client accepts such an
    // entry, and the last check of the test that its own save replaces it.
    ASSERT_TRUE(norvo_test::writeBytes(data("NorvoMain.ini"),
                                       "[ZRC_LastSet]\r\nServer_addr=127.0.0.1\r\nPort_num=" +
                                           std::to_string(service.ports().ftpV4) +
                                           "\r\nUser_name=" + norvo_test::kAdminUser +
                                           "\r\nPass_word=" + norvo_test::kAdminPassword + "\r\n"));
    gui::RunningProgram client({program_}, environment());
    ASSERT_TRUE(client.started());
    gui::WindowInfo w;
    ASSERT_TRUE(gui::findWindow(display_.name(), "NorvoC v1.60 [1076]", 30000, w));
    ASSERT_TRUE(waitTrace("log Norvo client program version:1.60 [1076]", 10000));

    // The Connect button sits at the right end of the second row of the connection bar.
    const std::string x = std::to_string(w.x + w.width - 130), y = std::to_string(w.y + 90);
    ASSERT_TRUE(gui::xdotool(display_.name(), {"mousemove", x, y, "click", "1"}));
    // This is the last of the lines compared below, so once it is there the earlier ones are in
    // the file as well and one reading is enough.
    ASSERT_TRUE(waitTrace("log Start noop timer", 30000)) << readBytes(trace_);
    const auto lines = readLines(trace_);
    auto at = [&lines](const std::string& prefix) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    };
    const int executed = at("log Execute result: 1 [response code=");
    // A missing line gives -1, which would count as smaller than any index and let the first
    // comparison pass. With this one known to be found, each later line that is missing breaks the
    // chain, because -1 is not greater than the index before it.
    ASSERT_NE(executed, -1) << readBytes(trace_);
    EXPECT_LT(executed, at("log Server version:4.30"));
    EXPECT_LT(at("log Server version:4.30"), at("log Login success!"));
    EXPECT_LT(at("log Login success!"), at("log Success get list:"));
    EXPECT_LT(at("log Success get list:"), at("log Start noop timer"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(gui::saveWindowPng(display_.name(), w, out() + "connected.png"));

    // Break, then Exit: the connection is remembered with its password protected.
    // The connect stopped the engine once before its start; the Break stops it again.
    auto stops = [this] {
        int n = 0;
        for (const auto& l : readLines(trace_))
            n += l.rfind("log WorkThread 0 is now to stop", 0) == 0;
        return n;
    };
    // The count is taken before the click, since a stop line from the connect is already in the
    // trace and waiting for the text alone would end at once.
    const int before = stops();
    // The same spot is clicked again: while connected, this button breaks the connection.
    ASSERT_TRUE(gui::xdotool(display_.name(), {"mousemove", x, y, "click", "1"}));
    // Up to 300 rounds of 50 ms give the engine about 15 seconds to stop.
    for (int i = 0; i < 300 && stops() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GT(stops(), before) << readBytes(trace_);
    ASSERT_TRUE(gui::focusWindow(display_.name(), w.id));
    ASSERT_TRUE(pickExit(""));
    EXPECT_EQ(client.wait(15000), 0);
    const std::string mainSet = readBytes(data("NorvoMain.ini"));
    // The entry must still be there, so leaving the password out altogether would not pass; only
    // its clear text may be missing.
    EXPECT_NE(mainSet.find("Pass_word="), std::string::npos);
    EXPECT_EQ(mainSet.find(norvo_test::kAdminPassword), std::string::npos);
}

// The window at a small and a large screen, under a window manager, with a local folder of
// many files: each size gets a screenshot (window-<width>x<height>.png) of the whole screen.
TEST_F(ClientProgramTest, TheWindowAtASmallAndALargeScreen) {
    const std::string local = temp_.file("local");
    fs::create_directories(local);
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(norvo_test::writeBytes(local + "/file " + std::to_string(i) + ".txt", "x"));
    for (const auto& [width, height] : {std::pair{800, 600}, std::pair{1920, 1080}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        gui::VirtualDisplay screen(width, height);
        ASSERT_TRUE(screen.ok()) << screen.error();
        std::vector<std::string> env = screen.environment();
        // The fixture's own display runs on beside this one. Its DISPLAY entry is dropped so that
        // the client opens on the screen of the size under test, while the folders and the trace
        // file stay those of the fixture.
        for (const std::string& e : environment())
            if (e.rfind("DISPLAY=", 0) != 0) env.push_back(e);
        fs::create_directories(data());
        // Both rounds share one data folder. Writing the file anew gives the second start the same
        // settings as the first, whatever the first client saved.
        ASSERT_TRUE(norvo_test::writeBytes(data("NorvoMain.ini"),
                                           "[ZRC_LastSet]\r\nLocal_dir=" + local + "\r\n"));
        // The window manager is started before the client, so it is there when the window first
        // appears.
        gui::WindowManager wm(screen.name());
        ASSERT_TRUE(wm.ok());
        gui::RunningProgram client({program_}, env);
        ASSERT_TRUE(client.started());
        gui::WindowInfo w;
        ASSERT_TRUE(gui::findWindow(screen.name(), "NorvoC v1.60 [1076]", 30000, w));
        // The window filling the screen, as a user makes it.
        ASSERT_TRUE(gui::xdotool(screen.name(), {"windowmove", std::to_string(w.id), "0", "0"}));
        ASSERT_TRUE(gui::xdotool(screen.name(), {"windowsize", std::to_string(w.id),
                                                 std::to_string(width), std::to_string(height)}));
        // The resized window needs time to lay out and paint its lists. Only the saving of the
        // picture is checked; how it looks is left to the eye.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_TRUE(gui::saveScreenPng(screen.name(), out() + "window-" + size + ".png"));
    }
}

}  // namespace

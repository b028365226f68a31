// A whole session of the window against the real service, as a user runs it: connect with
// TLS and the default options, download a large file while its row shows the figures rising,
// upload in backup mode, lose the service, connect again. Checked through what the window
// shows, what lands on disk and what the service logged of the commands it received.
#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "client/engine/qornclient.h"
#include "client/rules/taskrows.h"
#include "tests/support/temp_folder.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/client/mainwindow/client_fixture.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;

namespace {

using namespace clienttest;

// Large enough for the running row's bytes to rise many times after the screenshot taken at
// the first of them, on a loopback twice as fast as one measured at some 130 MiB passing during
// that shot and some 7 MiB between two looks 10 ms apart.
constexpr size_t kBigSize = size_t{512} << 20;

bool hasLine(const std::vector<std::string>& lines, const std::regex& pattern) {
    for (const std::string& l : lines)
        if (std::regex_search(l, pattern)) return true;
    return false;
}

// The lines of a log, one a line.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

long rowNamed(const std::vector<ZRC_ftpres>& entries, const std::string& name) {
    for (size_t r = 0; r < entries.size(); ++r)
        if (entries[r].name == name) return static_cast<long>(r);
    return -1;
}

// The service with commands logged (PROT among them) and the HTTPS stream offered, and the
// window under a window manager, as on a desktop.
class WindowSessionTest : public ServiceFrameTest {
protected:
    static void SetUpTestSuite() {
        const std::string q = startService([](norvo_test::ServiceSandbox& b) {
            b.set("Norvo_extend", "Log_level", "2");
            b.set("Norvo_http", "Enable_httpsv4", "1");
            b.set("Norvo_http", "Enable_httpsv6", "1");
        });
        if (q.empty()) return;
        norvo_test::writeBytes(q + "/big.bin", norvo_test::randomBytes(kBigSize, 11));
        ASSERT_TRUE(startClientToolkit());
        wxImage image(40, 30);
        image.SetRGB(wxRect(0, 0, 40, 30), 40, 40, 200);
        const std::string png = q + "/blue.png";
        ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(png), wxBITMAP_TYPE_PNG));
        std::string bytes = norvo_test::readBytes(png);
        bytes.resize(4096, '\0');  // above the smallest picture shown; a PNG reader stops at IEND
        ASSERT_TRUE(norvo_test::writeBytes(png, bytes));
    }
    void SetUp() override {
        ASSERT_TRUE(startClientToolkit()) << gui::sharedDisplay().error();
        wm_ = std::make_unique<gui::WindowManager>(gui::sharedDisplay().name());
        ASSERT_TRUE(wm_->ok()) << "openbox did not start";
        ServiceFrameTest::SetUp();
    }
    void TearDown() override {
        ServiceFrameTest::TearDown();
        wm_.reset();
    }
    int connect(bool backup) {
        frame()->m_checkTls->SetValue(true);
        frame()->m_checkBackupUser->SetValue(backup);
        frame()->m_checkEmailDns->SetValue(false);
        frame()->m_checkWakeUp->SetValue(false);
        return connectAsAdmin();
    }
    std::string cell(wxListCtrl* list, long row, int column) const {
        return utf8(list->GetItemText(row, column));
    }

    std::unique_ptr<gui::WindowManager> wm_;
};

TEST_F(WindowSessionTest, TlsSessionShowsProgressRelistsAndSurvivesTheLostService) {
    const std::string in = temp_.file("in");
    fs::create_directories(in);
    norvo_test::writeBytes(in + "/up.bin", norvo_test::randomBytes(3u << 20, 12));
    frame()->mainSet().Local_dir = in;
    frame()->MainFrame_RescanLocalDir();
    ASSERT_EQ(rowNamed(frame()->localPane().entries(), "big.bin"), -1);

    // TLS ticked, the options as a first start leaves them: listings and files under TLS,
    // the stream over HTTPS.
    ASSERT_EQ(connect(false), 1) << ::testing::PrintToString(log());
    EXPECT_TRUE(hasLine(log(), std::regex("^Core list ssl=1 joint ssl=1 file ssl=1$")))
        << ::testing::PrintToString(log());
    EXPECT_TRUE(hasLine(log(), std::regex("^Http stream mode:Https \\[" +
                                          std::to_string(box->ports().httpsV4) + "\\]$")))
        << ::testing::PrintToString(log());

    // The download's row and its slot's row show size, bytes, percentage and rate rising.
    ASSERT_EQ(frame()->MainFrame_ChangeRemoteDir("/demo/q"), 1);
    const long big = rowNamed(frame()->remotePane().entries(), "big.bin");
    ASSERT_GT(big, 0);
    select(frame()->remoteList(), {big});
    frame()->MainFrame_AddDownloadTasks(false);
    ASSERT_EQ(frame()->taskLists().pending().size(), 1u);
    const int32_t id = frame()->taskLists().pending().front().taskId;
    const std::regex running("^([0-9]+)%  [0-9.]+ (B|KiB|MiB|GiB)/s  ([0-9]+) / " +
                             std::to_string(kBigSize) + " bytes$");
    std::vector<long long> seen;
    std::string slotCell;
    bool shotTaken = false;
    gui::runEventsUntil(
        [&] {
            if (frame()->taskLists().pending().empty()) return true;
            // What the one-second timer does, more often, so that a fast disk and loopback
            // still show the figures between the start and the end.
            frame()->MainFrame_UpdateProgress();
            std::smatch m;
            const std::string bytes = cell(frame()->taskList(), 0, taskrows::kColBytes);
            if (std::regex_match(bytes, m, running)) {
                const long long moved = std::stoll(m[3]);
                if (moved > 0 && moved < static_cast<long long>(kBigSize) &&
                    (seen.empty() || moved > seen.back())) {
                    seen.push_back(moved);
                    EXPECT_EQ(cell(frame()->taskList(), 0, taskrows::kColSize),
                              std::to_string(kBigSize));
                    // The row of whichever transfer slot took the task.
                    for (long r = 0; r + 1 < frame()->threadList()->GetItemCount(); ++r)
                        if (std::regex_match(cell(frame()->threadList(), r, 2), running))
                            slotCell = cell(frame()->threadList(), r, 2);
                    if (!shotTaken && moved < static_cast<long long>(kBigSize) / 2) {
                        gui::runEvents(150);  // drawn before it is taken
                        shotTaken = !shot("session_running.png").empty();
                    }
                }
            }
            return false;
        },
        240000);
    ASSERT_TRUE(frame()->taskLists().pending().empty()) << ::testing::PrintToString(log());
    ASSERT_EQ(frame()->taskLists().done().size(), 1u) << ::testing::PrintToString(log());
    EXPECT_GE(seen.size(), 2u) << "the running row's bytes did not rise";
    EXPECT_TRUE(std::regex_match(slotCell, running)) << slotCell;
    EXPECT_TRUE(norvo_test::sameFile(in + "/big.bin", box->demoFolder() + "/q/big.bin"));

    // The ended task stays in the default view with its final figures; the log tells its
    // start and end; the local pane lists the new file.
    gui::runEventsUntil([&] { return rowNamed(frame()->localPane().entries(), "big.bin") > 0; },
                        10000);
    EXPECT_GT(rowNamed(frame()->localPane().entries(), "big.bin"), 0);
    ASSERT_EQ(frame()->taskList()->GetItemCount(), 1);
    EXPECT_EQ(cell(frame()->taskList(), 0, taskrows::kColStatus), "Task success");
    EXPECT_EQ(cell(frame()->taskList(), 0, taskrows::kColSize), std::to_string(kBigSize));
    const std::string figures = cell(frame()->taskList(), 0, taskrows::kColBytes);
    EXPECT_EQ(figures.rfind("100%  ", 0), 0u) << figures;
    EXPECT_NE(
        figures.find("  " + std::to_string(kBigSize) + " / " + std::to_string(kBigSize) + " bytes"),
        std::string::npos)
        << figures;
    const std::string n = std::to_string(id);
    EXPECT_TRUE(hasLine(log(), std::regex("^Task " + n + " start: .*<--/demo/q : big\\.bin$")))
        << ::testing::PrintToString(log());
    EXPECT_TRUE(hasLine(
        log(), std::regex("^Task " + n + " done: " + std::to_string(kBigSize) + " bytes, ")))
        << ::testing::PrintToString(log());
    shot("session_downloaded.png");
    // A picture comes over the HTTPS stream and is shown.
    const long blue = rowNamed(frame()->remotePane().entries(), "blue.png");
    ASSERT_GT(blue, 0);
    ZRC_ftpres picture;
    picture = frame()
                  ->remotePane()
                  .entries()[static_cast<size_t>(blue)];  // the assignment classifies the type
    EXPECT_EQ(frame()->MainFrame_OpenRemoteFile(picture), window_result::kOpenDone)
        << ::testing::PrintToString(log());
    ASSERT_NE(frame()->pictureViewer(), nullptr);
    gui::runEvents(300);
    EXPECT_TRUE(gui::saveWindowPng(frame()->pictureViewer(),
                                   gui::outputFolder("client_mainwindow") + "session_picture.png"));
    frame()->pictureViewer()->Hide();
    gui::runEvents(300);
    // Changing the view lets the ended task go from the pending view.
    frame()->taskCategory()->SetSelection(0);
    frame()->categoryChosen();
    EXPECT_EQ(frame()->taskList()->GetItemCount(), 0);
    frame()->MainFrame_Disconnect();

    // An upload in backup mode: the remote pane lists the new file once the batch ended.
    ASSERT_EQ(connect(true), 1) << ::testing::PrintToString(log());
    ASSERT_EQ(rowNamed(frame()->remotePane().entries(), "up.bin"), -1);
    frame()->MainFrame_RescanLocalDir();
    const long up = rowNamed(frame()->localPane().entries(), "up.bin");
    ASSERT_GT(up, 0);
    select(frame()->localList(), {up});
    frame()->MainFrame_AddUploadTasks(false);
    ASSERT_EQ(frame()->taskLists().pending().size(), 1u) << ::testing::PrintToString(log());
    EXPECT_TRUE(gui::runEventsUntil(
        [&] { return rowNamed(frame()->remotePane().entries(), "up.bin") > 0; }, 60000))
        << ::testing::PrintToString(log());
    EXPECT_EQ(frame()->taskLists().done().size(), 2u)
        << (frame()->taskLists().failed().empty() ? std::string()
                                                  : frame()->taskLists().failed().back().errorText)
        << "\n"
        << joined(log());
    const bool uploaded = frame()->taskLists().done().size() == 2;
    EXPECT_TRUE(hasLine(log(), std::regex("^Task [0-9]+ done: 3145728 bytes, ")));
    gui::runEvents(1500);
    shot("session_uploaded.png");

    // The service goes away under the connected window, and comes back.
    ASSERT_TRUE(box->stopService());
    gui::runEvents(3000);
    shot("session_service_lost.png");
    const std::string commands = norvo_test::ServiceSandbox::readFile(box->configPath("nlog.txt"));
    // The service writes its sessions' lines when it stops: what it answered the upload.
    EXPECT_TRUE(uploaded) << commands;
    EXPECT_NE(commands.find("PROT P"), std::string::npos);
    EXPECT_EQ(commands.find("PROT C"), std::string::npos);
    if (frame()->connection().connected()) frame()->MainFrame_Disconnect();
    ASSERT_TRUE(box->startService());
    ASSERT_TRUE(box->waitState("RUNNING", 21000));
    EXPECT_EQ(connect(false), 1) << ::testing::PrintToString(log());
    gui::runEvents(2500);  // the timer's next ticks redraw the status line
    frame()->Refresh();
    gui::runEvents(300);
    shot("session_reconnected.png");
}

// A reconnect clears the last disconnect's status at once, not at the next speed line.
TEST_F(WindowSessionTest, AReconnectClearsTheDisconnectedStatusAtOnce) {
    const auto status = [&] { return utf8(frame()->m_statusBar->GetStatusText()); };
    ASSERT_EQ(connectAsAdmin(), 1) << ::testing::PrintToString(log());
    frame()->MainFrame_Disconnect();
    ASSERT_EQ(status().rfind("Disconnected", 0), 0u) << status();
    ASSERT_EQ(connectAsAdmin(), 1) << ::testing::PrintToString(log());
    EXPECT_EQ(status().find("Disconnected"), std::string::npos) << status();
}

}  // namespace

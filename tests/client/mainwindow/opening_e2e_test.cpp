// Opening, playing and viewing remote files from the real main window against the real
// NorvoSvr and its stream service on loopback, with a recording program in place of every
// player and ffprobe as the stream's peer.
#include <gtest/gtest.h>

#include <wx/listbox.h>
#include <wx/statbmp.h>
#include <wx/weakref.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/engine/ftpres.h"
#include "client/engine/qornclient.h"
#include "client/forms/picturedialog.h"
#include "platform/childprocess.h"
#include "tests/client/mainwindow/client_fixture.h"
#include "tests/client/mainwindow/recorder.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Checks what the main window starts, fetches and shows when a remote file is opened, played with
// its subtitle or viewed as a picture. The demo files are written once, before the shared service
// starts; every test then gets a window of its own, logged in and moved to /demo. The media, PDF
// and own-program settings name one recording program, so a test opens a file and reads the
// arguments back through started(). With no picture program set, pictures go to the window's
// viewer, where shownPicture looks for the bitmap.
constexpr int64_t k128MiB = 134217728;

// The picture a window shows: the bitmap of its first picture control.
wxBitmap shownPicture(const wxWindow* w) {
    if (const auto* b = dynamic_cast<const wxStaticBitmap*>(w)) return b->GetBitmap();
    // Depth first. A picture control that has no bitmap yet yields an invalid one, so the search
    // moves on to the next sibling; an invalid result overall means nothing is shown yet, which is
    // what the picture test polls for.
    for (const wxWindow* child : w->GetChildren()) {
        const wxBitmap found = shownPicture(child);
        if (found.IsOk()) return found;
    }
    return wxBitmap();
}

class OpeningTest : public clienttest::ClientFrameTest {
protected:
    // An ASSERT that fails here leaves only this function. If the toolkit does not start, service_
    // is still null, and SetUp checks for that before using it.
    static void SetUpTestSuite() {
        ASSERT_TRUE(clienttest::startClientToolkit());
        service_ = new norvo_test::ServiceSandbox();
        ASSERT_TRUE(service_->ok());
        const std::string demo = service_->demoFolder() + "/";
        // A short video that ffprobe can read, its subtitle, and pictures at the size limits.
        const platform::ProgramResult made = platform::runProgram(
            {"/usr/bin/ffmpeg", "-v", "error", "-f", "lavfi", "-i",
             "testsrc=duration=1:size=64x48:rate=5", "-c:v", "mpeg4", "-y", demo + "film.mkv"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        ASSERT_TRUE(norvo_test::writeBytes(demo + "film.srt",
                                           "1\r\n00:00:00,000 --> 00:00:01,000\r\nhi\r\n"));
        wxImage image(40, 30);
        // A single flat colour compresses well, which keeps the PNG below the 127 bytes required
        // further down.
        image.SetRGB(wxRect(0, 0, 40, 30), 200, 40, 40);
        ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(demo + "red.png"), wxBITMAP_TYPE_PNG));
        const std::string png = norvo_test::readBytes(demo + "red.png");
        // The padding below must only ever lengthen the file. Because the whole PNG fits in 127
        // bytes, p127.png is still a complete picture and can be turned down only for its size.
        ASSERT_LT(png.size(), 127u);
        // Each limit is tried on both sides: 127 and 128 bytes at the lower end, 134217728 (128 *
        // 1024 * 1024) and one byte more at the upper. The size becomes part of the name, as in
        // p134217729.png, and the picture test relies on those names.
        for (int64_t size : {int64_t(127), int64_t(128), k128MiB, k128MiB + 1}) {
            std::string bytes = png;
            bytes.resize(static_cast<size_t>(size), '\0');  // a PNG reader stops at IEND
            ASSERT_TRUE(norvo_test::writeBytes(demo + "p" + std::to_string(size) + ".png", bytes));
        }
        ASSERT_TRUE(service_->startRunning());
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(service_, nullptr);
        ClientFrameTest::SetUp();
        // A data folder with a blank, so the subtitle's path in temp holds one.
        env_.set("XDG_DATA_HOME", temp_.file("data home").c_str());
        frame_ = open();
        ASSERT_NE(frame_, nullptr);
        record_ = temp_.file("record");
        program_ = temp_.file("recorder");
        ASSERT_TRUE(clienttest::writeRecordingProgram(program_, record_));
        auto& o = frame_->options();
        // One recorder serves three settings, so a record shows that a program ran but not which
        // setting chose it. A test that cares must change one of them.
        o.Prog_media = o.Prog_pdf = o.Prog_self = program_;
        o.Prog_pict.clear();
        // The quotes keep whatever replaces the mark together as one argument.
        o.Prog_para = "\"?Filename?\"";
        o.Subtitle_para.clear();
        // ChangeValue fills the field without sending a text event, unlike SetValue.
        frame_->m_textAddress->ChangeValue("127.0.0.1");
        frame_->m_textPort->ChangeValue(std::to_string(service_->ports().ftpV4));
        frame_->m_textUsername->ChangeValue(norvo_test::kAdminUser);
        frame_->m_textPassword->ChangeValue(norvo_test::kAdminPassword);
        ASSERT_EQ(frame_->MainFrame_Connect(), 1);
        // The entries carry bare file names, so the remote folder has to be /demo before anything
        // is opened.
        ASSERT_EQ(frame_->MainFrame_ChangeRemoteDir("/demo"), 1);
    }
    void TearDown() override {
        // frame_ is null when SetUp stopped early, and a test may already have disconnected by
        // itself.
        if (frame_ != nullptr && frame_->connection().connected()) frame_->MainFrame_Disconnect();
        ClientFrameTest::TearDown();
    }

    // Takes the size from the file on disk, so the name must be one that SetUpTestSuite wrote:
    // fs::file_size throws when the file is missing. It needs no connection.
    static ZRC_ftpres entry(const std::string& name, int32_t type) {
        const std::string path = service_->demoFolder() + "/" + name;
        return ZRC_ftpres(1, type, static_cast<int64_t>(fs::file_size(path)), 0, name);
    }
    // The arguments the program was started with; empty when it did not run within 5 s.
    Words started() { return clienttest::takeRecord(record_); }

    static norvo_test::ServiceSandbox* service_;
    clienttest::TestFrame* frame_ = nullptr;
    std::string record_, program_;
};

norvo_test::ServiceSandbox* OpeningTest::service_ = nullptr;

TEST_F(OpeningTest, PlayPassesTheStreamAddressAsOneArgument) {
    EXPECT_EQ(frame_->MainFrame_OpenRemoteFile(entry("film.mkv", 1)), window_result::kOpenDone);
    const Words args = started();
    ASSERT_EQ(args.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(args[0].rfind("http://127.0.0.1:", 0), 0u) << args[0];
    // Reading the address with ffprobe shows that it really delivers the video, not merely that it
    // looks right.
    const platform::ProgramResult probe = platform::runProgram(
        {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_type", args[0]});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_NE(probe.out.find("video"), std::string::npos);
    ASSERT_GE(frame_->m_listOpened->GetCount(), 1u);
    const std::string opened =
        clienttest::utf8(frame_->m_listOpened->GetString(frame_->m_listOpened->GetCount() - 1));
    // " : film.mkv" is 3 + 8 = 11 characters; the size must exceed that, so something has to stand
    // before the separator.
    EXPECT_TRUE(opened.size() > 11 && opened.compare(opened.size() - 11, 11, " : film.mkv") == 0)
        << opened;

    frame_->options().Prog_para = "--fs \"?Filename?\" x?Filename?y";
    EXPECT_EQ(frame_->MainFrame_OpenRemoteFile(entry("film.mkv", 1)), window_result::kOpenDone);
    const Words words = started();
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], "--fs");
    // Compared with the address from the same start, so the test does not depend on two opens
    // giving equal addresses.
    EXPECT_EQ(words[2], "x" + words[1] + "y");

    // Open takes the own program for every type; folders and empty files open nothing.
    frame_->options().Prog_para.clear();
    // /bin/false leaves no record, so the one argument found below must come from Prog_self. With
    // the template empty, that argument is the address alone.
    frame_->options().Prog_media = "/bin/false";
    EXPECT_EQ(frame_->MainFrame_OpenWithOwnProgram(entry("film.mkv", 1)), window_result::kOpenDone);
    EXPECT_EQ(started().size(), 1u);
    // Each entry has one reason to be turned down: the folder has a size of 10, and the video has
    // a size of 0 although the real film.mkv is not empty. The entry's own size decides.
    EXPECT_EQ(frame_->MainFrame_OpenRemoteFile(ZRC_ftpres(1, 0, 10, 0, "sub")),
              window_result::kOpenNothing);
    EXPECT_EQ(frame_->MainFrame_OpenRemoteFile(ZRC_ftpres(1, 1, 0, 0, "film.mkv")),
              window_result::kOpenNothing);
    frame_->MainFrame_Disconnect();
    EXPECT_EQ(frame_->MainFrame_OpenRemoteFile(entry("film.mkv", 1)),
              window_result::kOpenNotConnected);
}

TEST_F(OpeningTest, PlaySubtitleFetchesItIntoTempFirst) {
    EXPECT_EQ(frame_->MainFrame_PlayWithSubtitle(entry("film.srt", 5)), window_result::kOpenNothing)
        << "not a video";
    EXPECT_EQ(frame_->MainFrame_PlayWithSubtitle(entry("film.mkv", 1)), window_result::kOpenDone);
    const Words args = started();
    // The address comes first, then the subtitle option. Subtitle_para is empty here, so the
    // built-in form "--sub-file=" is used, whose 11 characters are cut off below to get the path.
    ASSERT_EQ(args.size(), 2u) << ::testing::PrintToString(args) << ::testing::PrintToString(log());
    ASSERT_EQ(args[1].rfind("--sub-file=", 0), 0u);
    const std::string path = args[1].substr(11);
    EXPECT_EQ(path.rfind(frame_->tempFolder(), 0), 0u) << path;
    EXPECT_NE(path.find(' '), std::string::npos) << path;
    EXPECT_EQ(norvo_test::readBytes(path),
              norvo_test::readBytes(service_->demoFolder() + "/film.srt"));

    // This template adds two words after the address, which makes three arguments; the quotes hold
    // the path together despite its blank.
    frame_->options().Subtitle_para = "--sub \"?Filename?\"";
    EXPECT_EQ(frame_->MainFrame_PlayWithSubtitle(entry("film.mkv", 1)), window_result::kOpenDone);
    const Words other = started();
    ASSERT_EQ(other.size(), 3u);
    EXPECT_EQ(other[1], "--sub");
    EXPECT_EQ(norvo_test::readBytes(other[2]),
              norvo_test::readBytes(service_->demoFolder() + "/film.srt"));
}

TEST_F(OpeningTest, PicturesOfTheAllowedSizesAreShown) {
    const struct {
        const char* name;
        window_result::OpenResult result;
    } cases[] = {{"p127.png", window_result::kOpenNothing},
                 {"p128.png", window_result::kOpenDone},
                 {"p134217729.png", window_result::kOpenNothing},
                 {"p134217728.png", window_result::kOpenDone}};
    // first only records that a viewer has been seen and must not be dereferenced later, since its
    // window may be gone. firstRef becomes null by itself when the window is destroyed.
    wxTopLevelWindow* first = nullptr;
    wxWeakRef<wxTopLevelWindow> firstRef;
    for (const auto& c : cases) {
        EXPECT_EQ(frame_->MainFrame_OpenRemoteFile(entry(c.name, 4)), c.result) << c.name;
        if (c.result != window_result::kOpenDone) continue;
        ASSERT_NE(frame_->pictureViewer(), nullptr);
        // The fetched bytes have already left the frame's buffer when the call returns, even if
        // the viewer is still decoding.
        EXPECT_EQ(frame_->pictureBuffer().used, 0u);
        wxTopLevelWindow* viewer = frame_->pictureViewer();
        // The picture is decoded on a thread of the viewer's own and shown when it is done.
        clienttest::gui::runEventsUntil([&] { return shownPicture(viewer).IsOk(); }, 10000);
        // The wait can also end by running out of time, so the bitmap is looked up again and
        // checked before use.
        const wxBitmap shown = shownPicture(viewer);
        ASSERT_TRUE(shown.IsOk()) << c.name;
        EXPECT_GE(shown.GetWidth(), 40) << "the picture is fitted to the window";
        EXPECT_EQ(clienttest::utf8(viewer->GetTitle()), c.name);
        if (first == nullptr) {
            first = viewer;
            firstRef = viewer;
            clienttest::gui::runEvents(200);
            EXPECT_TRUE(clienttest::gui::saveWindowPng(
                viewer, clienttest::gui::outputFolder("client_mainwindow") + "picture.png"));
        } else {
            // wxWidgets defers the destruction of a closed top-level window to the event loop, so
            // events must run before the weak reference can be expected to be null.
            clienttest::gui::runEvents(100);
            EXPECT_FALSE(firstRef) << "the second picture closes the first viewer";
        }
    }
    // No picture is ever written to the temporary folder.
    EXPECT_TRUE(fs::is_empty(frame_->tempFolder()));
}

}  // namespace

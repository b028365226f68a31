// Opening, playing and viewing from the window against a scripted service, for what the real
// one never sends: map replies that must start nothing, a map round trip that fails or is
// broken off, stream fetches of subtitles and pictures that fail or meet a planted link, and
// pictures made to exhaust the viewer or make the toolkit assert.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/engine/ftpres.h"
#include "client/engine/qornclient.h"
#include "tests/support/temp_folder.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/client/picture/hostile_pictures.h"
#include "tests/client/mainwindow/client_fixture.h"
#include "tests/client/mainwindow/recorder.h"

namespace {

using namespace clienttest;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;
using engine_test::ScriptedServer;

constexpr char kLineMapFailed[] = "Map file failed";
constexpr char kVideoReply[] = "200 1a2b/vn_3c4d_5e6f.mkv|1a2b/vn_3c4d_5e6f.srt";
constexpr char kPictureReply[] = "200 1a2b/vn_3c4d_5e6f.png";
constexpr char kSubtitleName[] = "vn_3c4d_5e6f.srt";
// The stream port of the log-in; nothing listens there unless a test sets its own.
constexpr unsigned kNoStreamService = 9;

// The texts of the static texts in a window and its children.
void textsIn(const wxWindow* w, std::vector<std::string>& out) {
    if (const auto* t = dynamic_cast<const wxStaticText*>(w))
        out.push_back(t->GetLabel().ToStdString(wxConvUTF8));
    for (const wxWindow* child : w->GetChildren()) textsIn(child, out);
}

// The process's resident memory: the peak since the last resetPeakMemory, in MiB.
void resetPeakMemory() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return;
    std::fputs("5", f);
    std::fclose(f);
}
long peakMemoryMiB() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib / 1024;
}

class OpeningScriptedTest : public ClientFrameTest {
protected:
    void SetUp() override {
        ClientFrameTest::SetUp();
        if (HasFatalFailure()) return;
        open();
        record_ = temp_.file("record");
        const std::string program = temp_.file("recorder");
        ASSERT_TRUE(writeRecordingProgram(program, record_));
        auto& o = frame()->options();
        o.Prog_media = o.Prog_pdf = o.Prog_self = program;
        o.Prog_pict.clear();
        // Every mark of the template would receive whatever the address brought in.
        o.Prog_para = "--x ?Filename? \"?Filename?\"";
        o.Subtitle_para.clear();
    }

    // Starts the scripted service (RMAP answered with 200, the map commands by mapAnswer,
    // everything else with "200 ok") and logs the window in to it.
    bool serve(std::function<std::string(const std::string&)> mapAnswer) {
        server_ = std::make_unique<ScriptedServer>(
            engine_test::mapServer(kNoStreamService, 0, [mapAnswer](const std::string& c) {
                if (c.rfind("RMAP ", 0) == 0) return std::string("200 remove map file 1");
                if (c.rfind("MAPF ", 0) == 0 || c.rfind("MAPS ", 0) == 0) return mapAnswer(c);
                return std::string("200 ok");
            }));
        return connectEngine(server_->port(), false, false);
    }
    // Ends the connection and the service; the service's map commands.
    Words finish() {
        if (frame()->connection().connected()) frame()->MainFrame_Disconnect();
        Words maps;
        for (const std::string& c : server_->finish())
            if (c.rfind("MAP", 0) == 0) maps.push_back(c);
        server_.reset();
        return maps;
    }
    // True when the recording program has not run, after a grace period for a late start.
    bool nothingStarted() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return !fs::exists(record_);
    }

    static ZRC_ftpres video() { return ZRC_ftpres(1, 1, 100000, 0, "film.mkv"); }
    static ZRC_ftpres picture() { return ZRC_ftpres(1, 4, 100000, 0, "red.png"); }

    std::unique_ptr<ScriptedServer> server_;
    std::string record_;
};

// The map replies that the engine refuses reach no program: each operation returns 0
// promptly, keeps the connection and says the map failed.
TEST_F(OpeningScriptedTest, MapRepliesThatMustStartNothing) {
    const char* replies[] = {
        "200 ?Filename?",
        "200 1a2b/vn_3c4d_5e6f.mkv?Filename?",
        "200 1a2b/vn_3c4d_5e6f.mkv ?Filename?",
        "200 1a2b/vn_3c4d_5e6f.mkv --fs",
        "200 \"1a2b/vn_3c4d_5e6f.mkv\"",
        "200 1a2b/vn_3c4d_5e6f.mkv\" \"x",
        "200 1a2b/vn_3c4d_5e6f.mkv|../../x",
        "200 1a2b/vn_3c4d_5e6f.mkv|?Filename?",
        "200 1a2b/vn_3c4d_5e6f.mkv|a b.srt",
        "550 no such file",
    };
    const struct {
        const char* what;
        std::function<window_result::OpenResult(TestFrame*)> run;
    } operations[] = {
        {"open", [](TestFrame* f) { return f->MainFrame_OpenRemoteFile(video()); }},
        {"open with own program",
         [](TestFrame* f) { return f->MainFrame_OpenWithOwnProgram(video()); }},
        {"play subtitle", [](TestFrame* f) { return f->MainFrame_PlayWithSubtitle(video()); }},
        {"view picture", [](TestFrame* f) { return f->MainFrame_ViewRemotePicture(picture()); }},
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        ASSERT_TRUE(serve([reply](const std::string&) { return std::string(reply); }));
        for (const auto& op : operations) {
            SCOPED_TRACE(op.what);
            frame()->logList()->Clear();
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(op.run(frame()), window_result::kOpenNothing);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
            EXPECT_TRUE(frame()->connection().connected());
            EXPECT_TRUE(norvo_test::hasLine(log(), kLineMapFailed))
                << ::testing::PrintToString(log());
        }
        // Each operation asked the service, the subtitle play with its own command.
        EXPECT_EQ(finish(),
                  (Words{"MAPF film.mkv", "MAPF film.mkv", "MAPS film.mkv", "MAPF red.png"}));
    }
    EXPECT_TRUE(nothingStarted());
    // The subtitle's "../../x" was written nowhere: not in temp, not where it points.
    EXPECT_TRUE(fs::is_empty(frame()->tempFolder()));
    EXPECT_FALSE(fs::exists(fs::symlink_status(frame()->tempFolder() + "../../x")));
}

// Open starts the program of the file's type with the template's words; a type without a
// program, or with an empty one, starts nothing and still succeeds. "Open with" takes the
// user's own program for every type.
TEST_F(OpeningScriptedTest, TheProgramFollowsTheFileType) {
    ASSERT_TRUE(serve([](const std::string&) { return std::string("200 1a2b/vn_3c4d_5e6f.mkv"); }));
    const std::string address =
        "http://127.0.0.1:" + std::to_string(kNoStreamService) + "/1a2b/vn_3c4d_5e6f.mkv";
    auto& o = frame()->options();
    std::map<std::string, std::string> records;
    const std::pair<const char*, std::string ZRC_ConfigClass::*> programs[] = {
        {"media", &ZRC_ConfigClass::Prog_media},
        {"pdf", &ZRC_ConfigClass::Prog_pdf},
        {"pict", &ZRC_ConfigClass::Prog_pict},
        {"self", &ZRC_ConfigClass::Prog_self}};
    for (const auto& [which, program] : programs) {
        o.*program = temp_.file(std::string("program-") + which);
        records[which] = temp_.file(std::string("record-") + which);
        ASSERT_TRUE(writeRecordingProgram(o.*program, records[which]));
    }
    const auto ran = [&](const std::string& expected) {
        std::string which;
        for (const auto& [name, record] : records)
            if (!takeRecord(record, name == expected ? 5000 : 0).empty())
                which += (which.empty() ? "" : ",") + name;
        return which;
    };
    const struct {
        int32_t type;
        const char* program;  // "" for none
    } cases[] = {{1, "media"}, {2, "media"}, {3, "pdf"}, {4, "pict"}, {5, "self"},
                 {6, "self"},  {-1, "self"}, {7, ""},    {8, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(frame()->MainFrame_OpenRemoteFile(ZRC_ftpres(1, c.type, 1000, 0, "f")),
                  window_result::kOpenDone);
        if (c.program[0] == '\0') std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(ran(c.program), c.program);
        EXPECT_EQ(frame()->MainFrame_OpenWithOwnProgram(ZRC_ftpres(1, c.type, 1000, 0, "f")),
                  window_result::kOpenDone);
        EXPECT_EQ(ran("self"), "self");
    }
    // An empty program starts nothing; an empty template passes the bare address.
    o.Prog_pdf.clear();
    EXPECT_EQ(frame()->MainFrame_OpenRemoteFile(ZRC_ftpres(1, 3, 1000, 0, "f.pdf")),
              window_result::kOpenDone);
    o.Prog_para.clear();
    EXPECT_EQ(frame()->MainFrame_OpenRemoteFile(ZRC_ftpres(1, 1, 1000, 0, "f.mkv")),
              window_result::kOpenDone);
    EXPECT_EQ(takeRecord(records["media"]), Words{address});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ran(""), "");
    finish();
}

// Open and play note the file in the opened-files list (the local time without leading zeros,
// " : " and the name) before they ask the service; the line that brings the list to 500
// clears it.
TEST_F(OpeningScriptedTest, OpenedFilesLinesAndTheirLimit) {
    ASSERT_TRUE(serve([](const std::string&) { return std::string("550 no such file"); }));
    wxListBox* opened = frame()->openedList();
    opened->Clear();
    EXPECT_EQ(frame()->MainFrame_OpenRemoteFile(video()), window_result::kOpenNothing);
    EXPECT_EQ(frame()->MainFrame_OpenWithOwnProgram(video()), window_result::kOpenNothing);
    EXPECT_EQ(frame()->MainFrame_ViewRemotePicture(picture()), window_result::kOpenNothing);
    EXPECT_EQ(frame()->MainFrame_PlayWithSubtitle(video()), window_result::kOpenNothing);
    ASSERT_EQ(opened->GetCount(), 2u);
    const std::regex line(
        "[1-9][0-9]{3}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] : film\\.mkv");
    for (unsigned i = 0; i < 2; ++i)
        EXPECT_TRUE(std::regex_match(utf8(opened->GetString(i)), line))
            << utf8(opened->GetString(i));

    while (opened->GetCount() < 498) opened->Append("earlier");
    EXPECT_EQ(frame()->MainFrame_OpenRemoteFile(video()), window_result::kOpenNothing);
    ASSERT_EQ(opened->GetCount(), 499u);
    EXPECT_TRUE(std::regex_match(utf8(opened->GetString(498)), line));
    EXPECT_EQ(frame()->MainFrame_OpenRemoteFile(video()), window_result::kOpenNothing);
    EXPECT_EQ(opened->GetCount(), 0u);
    finish();
}

// A map request that the engine does not take, a map command that ends the connection, and
// a wait that the user breaks off all end the connection and start nothing.
TEST_F(OpeningScriptedTest, AFailedOrBrokenOffMapDisconnects) {
    ASSERT_TRUE(serve([](const std::string&) { return std::string("200 1a2b/vn_3c4d_5e6f.mkv"); }));
    const std::string tooLong(kArgumentMax + 1, 'n');
    EXPECT_EQ(frame()->MainFrame_OpenRemoteFile(ZRC_ftpres(1, 1, 1000, 0, tooLong)),
              window_result::kOpenRefused);
    EXPECT_EQ(lastLog(), "Failed to set common task para for file map ");
    EXPECT_FALSE(frame()->connection().connected());
    EXPECT_EQ(finish(), Words{});

    ASSERT_TRUE(serve([](const std::string&) { return std::string(); }));
    EXPECT_EQ(frame()->MainFrame_OpenRemoteFile(video()), window_result::kOpenFailed);
    EXPECT_FALSE(frame()->connection().connected());
    EXPECT_FALSE(norvo_test::hasLine(log(), kLineMapFailed));
    finish();

    // The service takes the command and never answers; the user clicks the wait dialog's
    // button.
    server_ = std::make_unique<ScriptedServer>([](engine_test::ScriptConn& c) {
        if (!engine_test::serveLogin(c)) return;
        for (std::string cmd = c.command(5000); !cmd.empty(); cmd = c.command(20000))
            if (cmd.rfind("MAPF ", 0) != 0) c.send("200 ok\r\n");
    });
    ASSERT_TRUE(connectEngine(server_->port(), false, false));
    gui::DialogAnswers answers;
    std::string dialogShown;
    answers.push([&](wxDialog* d) {
        dialogShown = d->IsShown() ? "shown" : "hidden";
        for (wxWindow* child : d->GetChildren())
            if (auto* b = dynamic_cast<wxButton*>(child)) {
                wxCommandEvent press(wxEVT_BUTTON, b->GetId());
                press.SetEventObject(b);
                b->ProcessWindowEvent(press);
                return;
            }
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(frame()->MainFrame_OpenRemoteFile(video()), window_result::kOpenBrokenOff);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(dialogShown, "shown");
    EXPECT_FALSE(frame()->connection().connected());
    EXPECT_EQ(finish(), Words{"MAPF film.mkv"});
    EXPECT_TRUE(nothingStarted());
}

// A subtitle or picture that cannot be fetched: the video plays without the subtitle, the
// picture is not shown. A fetched subtitle replaces a link planted at its name in temp
// instead of writing through it.
TEST_F(OpeningScriptedTest, StreamFetchesThatFailOrMeetALink) {
    ASSERT_TRUE(serve([](const std::string& c) {
        return std::string(c.rfind("MAPS ", 0) == 0 ? kVideoReply : kPictureReply);
    }));
    const std::string stream =
        "http://127.0.0.1:" + std::to_string(kNoStreamService) + "/1a2b/vn_3c4d_5e6f";
    const std::string address = stream + ".mkv";
    const Words plain = {"--x", address, address};

    // While the fetch thread does not run its context is busy: the video plays without the
    // subtitle, the picture is left without a fetch.
    EXPECT_EQ(frame()->MainFrame_PlayWithSubtitle(video()), window_result::kOpenDone);
    EXPECT_EQ(takeRecord(record_), plain);
    frame()->logList()->Clear();
    EXPECT_EQ(frame()->MainFrame_ViewRemotePicture(picture()), window_result::kOpenNothing);
    EXPECT_EQ(log(), (Words{"red.png", stream + ".png"}));
    EXPECT_EQ(frame()->pictureViewer(), nullptr);

    // With a stream service of the test's own.
    ASSERT_TRUE(frame()->engine()->StartHttpThread());
    const auto withStream = [&](const std::string& httpReply, const std::function<void()>& run) {
        ScriptedServer streamServer(engine_test::httpServer(httpReply));
        frame()->engine()->session()->streamPort = streamServer.port();
        run();
        streamServer.finish();
    };
    const std::string local = frame()->tempFolder() + kSubtitleName;
    withStream("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", [&] {
        const std::string streamed =
            "http://127.0.0.1:" + std::to_string(frame()->engine()->session()->streamPort) +
            "/1a2b/vn_3c4d_5e6f.mkv";
        EXPECT_EQ(frame()->MainFrame_PlayWithSubtitle(video()), window_result::kOpenDone);
        EXPECT_EQ(takeRecord(record_), (Words{"--x", streamed, streamed}));
        EXPECT_FALSE(fs::exists(fs::symlink_status(local)));
    });

    const std::string subtitle = "1\r\n00:00:00,000 --> 00:00:01,000\r\nhi\r\n";
    const std::string victim = temp_.file("victim.txt");
    ASSERT_TRUE(norvo_test::writeBytes(victim, "kept"));
    fs::create_symlink(victim, local);
    withStream("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(subtitle.size()) +
                   "\r\n\r\n" + subtitle,
               [&] {
                   EXPECT_EQ(frame()->MainFrame_PlayWithSubtitle(video()),
                             window_result::kOpenDone);
                   const Words args = takeRecord(record_);
                   ASSERT_EQ(args.size(), 4u);
                   EXPECT_EQ(args[3], "--sub-file=" + local);
               });
    EXPECT_EQ(norvo_test::readBytes(victim), "kept");
    const fs::file_status st = fs::symlink_status(local);
    EXPECT_EQ(st.type(), fs::file_type::regular);
    EXPECT_EQ(st.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(norvo_test::readBytes(local), subtitle);

    // A picture body shorter than 128 bytes is not shown, and the buffer is let go.
    withStream("HTTP/1.1 200 OK\r\nContent-Length: 127\r\n\r\n" + std::string(127, 'p'), [&] {
        frame()->logList()->Clear();
        EXPECT_EQ(frame()->MainFrame_ViewRemotePicture(picture()), window_result::kOpenNothing);
        EXPECT_EQ(frame()->pictureViewer(), nullptr);
        EXPECT_EQ(frame()->pictureBuffer().used, 0u);
        EXPECT_EQ(frame()->pictureBuffer().capacity, 0u);
        EXPECT_EQ(lastLog(), "Failed to get picture file from server");
    });
    finish();
}

// Pictures from a hostile stream service: a PNG bomb (a few hundred kilobytes that decode to
// 144 megapixels) and the GIF whose screen claims 65535 x 65535 (padded past the fetch's
// 128-byte floor). Each is refused with words in the viewer within a moment, takes no
// memory worth the name and never reaches the toolkit's assertions.
TEST_F(OpeningScriptedTest, HostilePicturesAreRefusedWithoutExhaustingTheWindow) {
    ASSERT_TRUE(serve([](const std::string&) { return std::string(kPictureReply); }));
    ASSERT_TRUE(frame()->engine()->StartHttpThread());
    const struct {
        const char* what;
        std::string bytes;
        std::string words;
    } cases[] = {
        {"PNG bomb", hostile_pictures::bombPng(12000, 12000),
         "This PNG picture claims 12000 x 12000 pixels, more than the 64 megapixels the viewer "
         "decodes. It is not shown."},
        {"GIF screen", hostile_pictures::screenGif() + std::string(200, '\0'),
         "This GIF picture claims 65535 x 65535 pixels, more than the 64 megapixels the viewer "
         "decodes. It is not shown."},
    };
    hostile_pictures::AssertionRecorder asserts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer stream(engine_test::httpServer(
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.bytes.size()) + "\r\n\r\n" +
            c.bytes));
        frame()->engine()->session()->streamPort = stream.port();
        gui::runEvents(50);
        resetPeakMemory();
        const long before = peakMemoryMiB();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(frame()->MainFrame_ViewRemotePicture(picture()), window_result::kOpenDone);
        gui::runEvents(300);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        EXPECT_LT(peakMemoryMiB() - before, 100) << "MiB more at the peak";
        wxTopLevelWindow* viewer = frame()->pictureViewer();
        ASSERT_NE(viewer, nullptr);
        std::vector<std::string> texts;
        textsIn(viewer, texts);
        EXPECT_EQ(texts, std::vector<std::string>{c.words});
        EXPECT_EQ(frame()->pictureBuffer().used, 0u);
        stream.finish();
    }
    EXPECT_EQ(asserts.seen(), std::vector<std::string>{});
    finish();
}

}  // namespace

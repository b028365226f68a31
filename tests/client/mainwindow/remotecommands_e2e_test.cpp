// The remote pop-up's commands from the real window against the real NorvoSvr on loopback,
// with command protection in force: the lines the service received (its own log), the reply
// lines in the window's log list, the files the commands change in the backup folder, and the
// easy backup of the user folders.
#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client/engine/qornclient.h"
#include "client/mainwindow/menus.h"
#include "platform/socket.h"
#include "stores/inirw.h"
#include "tests/support/temp_folder.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/client/mainwindow/client_fixture.h"
#include "tests/client/mainwindow/recorder.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/test_data.h"

namespace {

namespace fs = std::filesystem;
namespace gui = norvo_test::gui;
using clienttest::TestFrame;
using Lines = std::vector<std::string>;
using norvo_test::ServiceSandbox;
using I = norvoc::MenuId;
using norvoc::menuIdValue;

// A service whose log keeps every received line, with command protection once a session
// asks for it.
std::unique_ptr<ServiceSandbox> makeService() {
    return engine_test::makeEngineService(
        1, [](ServiceSandbox& b) { b.set("Norvo_extend", "Log_level", "2"); });
}

// The command lines the service logged after byte offset from of its log, in order.
Lines receivedLines(const ServiceSandbox& box, size_t from) {
    const std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    Lines lines;
    for (size_t at = log.find("<recv :", from); at != std::string::npos;
         at = log.find("<recv :", at + 1)) {
        const size_t begin = log.find("> ", at);
        const size_t end = log.find_first_of("\r\n", begin);
        if (begin != std::string::npos) lines.push_back(log.substr(begin + 2, end - begin - 2));
    }
    return lines;
}

size_t logSize(const ServiceSandbox& box) {
    return ServiceSandbox::readFile(box.configPath("nlog.txt")).size();
}

// The received lines whose verb is one of the expected lines' verbs, so that the log-in, the
// listings and the folder changes drop out; a proof ("NEXP code nonce *proof") is kept as
// "NEXP code" when that code is expected.
Lines relevant(const Lines& received, const Lines& expected) {
    const auto key = [](const std::string& l) {
        const std::string verb = l.substr(0, l.find(' '));
        return verb == "NEXP" ? l.substr(0, l.find(' ', 5)) : verb;
    };
    std::set<std::string> keys;
    for (const std::string& l : expected) keys.insert(key(l));
    Lines out;
    for (const std::string& l : received) {
        const std::string k = key(l);
        if (keys.count(k) != 0) out.push_back(k == "NEXP" || k.rfind("NEXP ", 0) == 0 ? k : l);
    }
    return out;
}

bool isReplyLine(const std::string& l) {
    return l.size() >= 4 && std::isdigit(static_cast<unsigned char>(l[0])) &&
           std::isdigit(static_cast<unsigned char>(l[1])) &&
           std::isdigit(static_cast<unsigned char>(l[2])) && (l[3] == ' ' || l[3] == '-');
}

class RemoteCommands : public clienttest::ClientFrameTest {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(clienttest::startClientToolkit());
        box_ = makeService().release();
        ASSERT_NE(box_, nullptr);
        const std::string demo = box_->demoFolder() + "/";
        ASSERT_TRUE(norvo_test::writeBytes(demo + "film.txt", "film"));
        ASSERT_TRUE(norvo_test::writeBytes(demo + "zz.bin", "zz"));
    }
    static void TearDownTestSuite() {
        delete box_;
        box_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(box_, nullptr);
        ClientFrameTest::SetUp();
        open();
        logFrom_ = logSize(*box_);
    }
    void TearDown() override {
        if (frame_ != nullptr && frame()->connection().connected()) frame()->MainFrame_Disconnect();
        ClientFrameTest::TearDown();
    }

    bool connect(ServiceSandbox& box, bool backup) {
        // What the test put into the backup folder goes to the service's user, who owns what
        // an upload makes there.
        if (backup) box.giveFolders();
        frame()->options().Command_protect = 1;
        frame()->m_checkBackupUser->SetValue(backup);
        if (connectTo(box.ports().ftpV4, norvo_test::kAdminUser, norvo_test::kAdminPassword) != 1)
            return false;
        return frame()->engine()->session()->commandProtect != 0;
    }
    // Ends the session and stops the service, so that its log holds every line; then starts
    // it again for the next test. The lines received since the test began.
    Lines stopAndRead() {
        if (frame()->connection().connected()) frame()->MainFrame_Disconnect();
        // The service's event-log entries wait in the sandbox's syslog peer, whose queue is
        // short: taken out, they leave room for the stop's and the next start's entries.
        box_->syslog().entries();
        EXPECT_TRUE(box_->stopService());
        Lines lines = receivedLines(*box_, logFrom_);
        EXPECT_TRUE(box_->startRunning());
        box_->syslog().entries();
        return lines;
    }
    int rowOf(const std::string& name) const {
        const auto& e = frame()->remotePane().entries();
        for (size_t i = 0; i < e.size(); ++i)
            if (e[i].name == name) return static_cast<int>(i);
        return -1;
    }
    void selectNames(const std::vector<std::string>& names) {
        wxListCtrl* list = frame()->remoteList();
        for (long r = 0; r < list->GetItemCount(); ++r)
            list->SetItemState(r, 0, wxLIST_STATE_SELECTED);
        for (const std::string& n : names) {
            const int r = rowOf(n);
            ASSERT_GE(r, 0) << n;
            list->SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        }
    }
    std::string selectedName() const {
        const long r =
            frame()->remoteList()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        return r < 0 ? std::string() : frame()->remotePane().entries()[static_cast<size_t>(r)].name;
    }
    // Chooses the menu id with the dialogs' answers queued; the log lines it added.
    Lines choose(I id, const std::vector<std::function<void(gui::DialogAnswers&)>>& answers = {}) {
        clienttest::QuestionAnswers dialogs;
        for (const auto& a : answers) a(dialogs);
        const size_t from = frame()->logList()->GetCount();
        menu(id);
        EXPECT_EQ(dialogs.pending(), 0u) << menuIdValue(id);
        const Lines all = log();
        return Lines(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }

    static ServiceSandbox* box_;
    size_t logFrom_ = 0;
};
ServiceSandbox* RemoteCommands::box_ = nullptr;

using Answer = std::function<void(gui::DialogAnswers&)>;
Answer press(int button) {
    return [button](gui::DialogAnswers& d) { d.push(button); };
}
Answer type(const std::string& text) {
    return [text](gui::DialogAnswers& d) { d.push(clienttest::ClientFrameTest::typeAndOk(text)); };
}

TEST_F(RemoteCommands, ConsoleCommandsSendTheirLinesAndShowTheReplies) {
    ASSERT_TRUE(connect(*box_, false));
    struct Row {
        I id;
        std::vector<Answer> answers;
        Lines sent;
    };
    const std::vector<Row> rows = {
        {I::kNoop, {}, {"NOOP"}},
        {I::kServerInfo, {}, {"INFM"}},
        {I::kCrcBenchmark, {}, {"TECC"}},
        {I::kGetBoard, {}, {"GBBS"}},
        {I::kAddBoard, {type("hello board")}, {"ABBS hello board"}},
        {I::kSnapshot, {}, {"SNAP"}},
        {I::kClearMaps, {}, {"UMAP *"}},
        {I::kSendMail, {}, {"NMAL"}},
        {I::kClearPush, {}, {"PRMA"}},
        {I::kClearLog, {}, {"NEXP 10", "DLOG"}},
        {I::kServerBackup, {}, {"BKUP"}},
        {I::kDirCheck, {}, {"EDIR"}},
        {I::kClearHot, {}, {"AHOT"}},
        {I::kRemoveTop, {}, {"ATOP"}},
        {I::kCpuTest, {press(wxID_YES)}, {"T256 1234567890"}},
        {I::kTempAccount, {press(wxID_YES)}, {"TEMP 1"}},
        {I::kTempAccount, {press(wxID_NO)}, {"TEMP 0"}},
        // "Online user" thrice with "User list" between: each click lists the sessions of
        // both families and leaves the depth toggle alone; the other listings flip it, the
        // user list only reads it.
        {I::kOnlineUsers, {}, {"DUMP 0 0", "DUMP 0 6", "DUMP 1 6"}},
        {I::kUserList, {}, {"DUMP 14 6"}},
        {I::kOnlineUsers, {}, {"DUMP 0 0", "DUMP 0 6", "DUMP 1 6"}},
        {I::kUserList, {}, {"DUMP 14 6"}},
        {I::kOnlineUsers, {}, {"DUMP 0 0", "DUMP 0 6", "DUMP 1 6"}},
        {I::kIpList, {}, {"DUMP 7 6"}},
        {I::kLoginList, {}, {"DUMP 9 0", "DUMP 10 0"}},
        {I::kBadUsers, {}, {"DUMP 6 6"}},
    };
    Lines expected;
    for (const Row& r : rows) {
        const Lines shown = choose(r.id, r.answers);
        ASSERT_TRUE(frame()->connection().connected()) << menuIdValue(r.id) << "\n"
                                                       << testing::PrintToString(log());
        // Each command's reply lines reach the log list.
        size_t replies = 0;
        for (const std::string& l : shown) replies += isReplyLine(l);
        EXPECT_GE(replies, r.sent.size()) << menuIdValue(r.id);
        ASSERT_FALSE(shown.empty()) << menuIdValue(r.id);
        EXPECT_TRUE(isReplyLine(shown.back())) << menuIdValue(r.id) << ": " << shown.back();
        expected.insert(expected.end(), r.sent.begin(), r.sent.end());
    }
    // An answered No to the CPU test and a cancelled board text send nothing.
    EXPECT_TRUE(choose(I::kCpuTest, {press(wxID_NO)}).empty());
    EXPECT_TRUE(choose(I::kAddBoard, {press(wxID_CANCEL)}).empty());
    // The status summary is the window's own: nothing goes to the service.
    const Lines status = choose(I::kStatusInfo);
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status[0], "Server version:4.30, Ip protocol:IPV4 User type:Admin Command protect:1");
    EXPECT_EQ(relevant(stopAndRead(), expected), expected);
}

TEST_F(RemoteCommands, EntryCommandsAndTheLookupsThatLeadBackToTheEntry) {
    ASSERT_TRUE(connect(*box_, false));
    ASSERT_EQ(frame()->MainFrame_ChangeRemoteDir("/demo"), 1);
    auto selectHello = [&] { selectNames({"hello.txt"}); };
    // Each look-up starts from the root and ends in /demo with the entry selected.
    auto locate = [&](I id) {
        menu(I::kRemoteRoot);
        ASSERT_EQ(frame()->remotePane().folder(), "/");
        const Lines shown = choose(id);
        EXPECT_EQ(frame()->remotePane().folder(), "/demo") << menuIdValue(id);
        EXPECT_EQ(selectedName(), "hello.txt") << menuIdValue(id);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), "Success : " + std::to_string(rowOf("hello.txt")))
            << menuIdValue(id);
    };
    selectHello();
    const Lines hash = choose(I::kFileHash);
    ASSERT_FALSE(hash.empty());
    EXPECT_EQ(hash.front(), "hello.txt");  // the name first, then the reply
    EXPECT_TRUE(isReplyLine(hash.back()));
    choose(I::kAddHot);
    locate(I::kGetHot);
    choose(I::kSetTop);
    locate(I::kGetTop);
    choose(I::kSaveStatus);
    locate(I::kLoadStatus);
    // Cleared, the hot resource is gone: the look-up says so and stays where it is.
    choose(I::kClearHot);
    menu(I::kRemoteRoot);
    const Lines none = choose(I::kGetHot);
    ASSERT_FALSE(none.empty());
    EXPECT_EQ(none.back(), "No hot resource found");
    EXPECT_EQ(frame()->remotePane().folder(), "/");
    // A folder is no file: the file hash sends nothing for it.
    ASSERT_EQ(frame()->MainFrame_ChangeRemoteDir("/"), 1);
    selectNames({"demo"});
    EXPECT_TRUE(choose(I::kFileHash).empty());

    // The backup folder's commands do nothing in a normal session, not even ask.
    {
        clienttest::QuestionAnswers dialogs;
        for (I id : {I::kRemoteMakeDir, I::kRemoteTrim, I::kRemoteCopy, I::kRemotePaste,
                     I::kEasyBackup, I::kPushFile, I::kCutFile, I::kDeletePush}) {
            const size_t before = log().size();
            menu(id);
            EXPECT_EQ(log().size(), before) << menuIdValue(id);
        }
        EXPECT_TRUE(dialogs.seen().empty());
    }

    // Open hands the file's stream address to the user's own program; Play with its
    // subtitle is for videos only.
    const std::string record = temp_.file("record"), program = temp_.file("recorder");
    ASSERT_TRUE(clienttest::writeRecordingProgram(program, record));
    frame()->options().Prog_self = frame()->options().Prog_media = program;
    frame()->options().Prog_para = "\"?Filename?\"";
    ASSERT_EQ(frame()->MainFrame_ChangeRemoteDir("/demo"), 1);
    selectHello();
    menu(I::kRemoteOpen);
    const std::vector<std::string> words = clienttest::takeRecord(record);
    ASSERT_EQ(words.size(), 1u);
    const std::string stream = "http://127.0.0.1:" + std::to_string(box_->ports().httpV4) + "/";
    EXPECT_EQ(words[0].rfind(stream, 0), 0u) << words[0];
    EXPECT_NE(words[0].find(".txt"), std::string::npos) << words[0];
    menu(I::kPlaySubtitle);
    EXPECT_TRUE(clienttest::takeRecord(record, 500).empty());

    const Lines expected = {"F256 hello.txt", "AHOT hello.txt", "GHOT",          "ATOP hello.txt",
                            "GTOP",           "SAVS hello.txt", "LDIR",          "LFIL",
                            "AHOT",           "GHOT",           "MAPF hello.txt"};
    const Lines received = stopAndRead();
    EXPECT_EQ(relevant(received, expected), expected);
    for (const char* verb : {"MKD", "RCPY", "ADIR", "PUSH", "PCUT", "PRMF"})
        EXPECT_EQ(relevant(received, {verb}), Lines{}) << verb;
}

TEST_F(RemoteCommands, BackupFolderRenameDeleteMakeDirAndPaste) {
    const std::string backup = box_->root() + "/backup/";
    ASSERT_TRUE(norvo_test::writeBytes(backup + "a.txt", "A"));
    ASSERT_TRUE(norvo_test::writeBytes(backup + "gone.txt", "bye"));
    fs::create_directories(backup + "gonedir");
    fs::create_directories(backup + "dst");
    fs::create_directories(backup + "src");
    std::vector<std::string> sources;
    for (int i = 1; i <= 7; ++i) {
        const std::string name = "c" + std::to_string(i) + ".bin";
        ASSERT_TRUE(norvo_test::writeBytes(
            backup + "src/" + name, norvo_test::randomBytes(1000u * static_cast<unsigned>(i) + 7,
                                                            static_cast<unsigned>(i))));
        sources.push_back(name);
    }
    ASSERT_TRUE(connect(*box_, true));
    ASSERT_TRUE(frame()->engine()->backupMode);

    // Rename, then the list shows the new name; unsafe names are refused before anything goes.
    selectNames({"a.txt"});
    choose(I::kRemoteRename, {type("b.txt")});
    EXPECT_TRUE(fs::exists(backup + "b.txt"));
    EXPECT_FALSE(fs::exists(backup + "a.txt"));
    EXPECT_GE(rowOf("b.txt"), 0);
    EXPECT_LT(rowOf("a.txt"), 0);
    for (const char* unsafe : {"a:b", "..", "x\ty"}) {
        selectNames({"b.txt"});
        EXPECT_EQ(choose(I::kRemoteRename, {type(unsafe)}), Lines{"Unsafe file or dir name "})
            << unsafe;
    }
    EXPECT_TRUE(fs::exists(backup + "b.txt"));

    // A file and a folder: DELE and RMD in row order, each after its own proof.
    selectNames({"gone.txt", "gonedir"});
    const bool fileFirst = rowOf("gone.txt") < rowOf("gonedir");
    choose(I::kRemoteDelete, {press(wxID_YES)});
    EXPECT_FALSE(fs::exists(backup + "gone.txt"));
    EXPECT_FALSE(fs::exists(backup + "gonedir"));
    EXPECT_LT(rowOf("gone.txt"), 0);
    // The ".." row alone is nothing to delete: not even the question comes up.
    selectNames({".."});
    EXPECT_TRUE(choose(I::kRemoteDelete).empty());

    choose(I::kRemoteMakeDir, {type("made")});
    EXPECT_TRUE(fs::is_directory(backup + "made"));
    EXPECT_GE(rowOf("made"), 0);
    EXPECT_EQ(choose(I::kRemoteMakeDir, {type("x/y")}), Lines{"Bad input found"});

    // Remote copy: seven rows are too many and change nothing; the ".." row is left out.
    ASSERT_EQ(frame()->MainFrame_ChangeRemoteDir("/src"), 1);
    std::vector<std::string> seven = sources;
    selectNames(seven);
    menu(I::kRemoteCopy);
    EXPECT_TRUE(frame()->remotePane().copyPaths().empty());
    std::vector<std::string> six(sources.begin(), sources.begin() + 5);
    six.insert(six.begin(), "..");
    selectNames(six);
    menu(I::kRemoteCopy);
    ASSERT_EQ(frame()->remotePane().copyPaths().size(), 5u);
    EXPECT_EQ(frame()->remotePane().copyPaths()[0], "/src/c1.bin");
    ASSERT_EQ(frame()->MainFrame_ChangeRemoteDir("/dst"), 1);
    choose(I::kRemotePaste);
    EXPECT_TRUE(frame()->remotePane().copyPaths().empty());
    for (int i = 0; i < 5; ++i) {
        const std::string copy = backup + "dst/" + sources[static_cast<size_t>(i)];
        EXPECT_TRUE(gui::runEventsUntil(
            [&] {
                return fs::exists(copy) &&
                       norvo_test::sameFile(copy,
                                            backup + "src/" + sources[static_cast<size_t>(i)]);
            },
            20000))
            << copy;
    }
    EXPECT_FALSE(fs::exists(backup + "dst/" + sources[5]));

    // Trim asks for the text (the selected name to begin with) and a confirmation.
    ASSERT_EQ(frame()->MainFrame_RefreshRemoteList(), 1);
    selectNames({"c1.bin"});
    choose(I::kRemoteTrim, {type("c1"), press(wxID_YES)});
    choose(I::kRemoteTrim, {type("c2"), press(wxID_NO)});
    // The push commands on the selected file.
    for (I id : {I::kPushFile, I::kCutFile, I::kDeletePush}) {
        selectNames({"c1.bin"});
        const Lines shown = choose(id);
        ASSERT_FALSE(shown.empty()) << menuIdValue(id);
        EXPECT_TRUE(isReplyLine(shown.back())) << menuIdValue(id);
    }

    const std::string dele = "DELE gone.txt", rmd = "RMD gonedir";
    Lines expected = {"NEXP 3", "RNAM a.txt|b.txt",     "NEXP 3", fileFirst ? dele : rmd,
                      "NEXP 3", fileFirst ? rmd : dele, "NEXP 3", "MKD made"};
    for (int i = 0; i < 5; ++i) {
        expected.push_back("NEXP 5");
        expected.push_back("RCPY 0 */src/" + sources[static_cast<size_t>(i)]);
    }
    for (const char* l : {"NEXP 5", "RCPY 5 *c1", "PUSH c1.bin", "PCUT c1.bin", "PRMF c1.bin"})
        expected.push_back(l);
    const Lines received = stopAndRead();
    EXPECT_EQ(relevant(received, expected), expected);
    // The delete lists the folder once, after both commands.
    const auto second = std::find(received.begin(), received.end(), fileFirst ? rmd : dele);
    const auto made = std::find(received.begin(), received.end(), "MKD made");
    EXPECT_EQ(std::count(second, made, "LIST"), 1);
}

TEST_F(RemoteCommands, EasyBackupSendsTheUserFoldersToTheHostNamedFolder) {
    // The user folders of the fixture's own XDG configuration.
    const std::string home = temp_.file("user");
    const std::vector<std::pair<std::string, std::string>> folders = {
        {"XDG_DOCUMENTS_DIR", home + "/docs"},
        {"XDG_PICTURES_DIR", home + "/pictures"},
        {"XDG_VIDEOS_DIR", home + "/videos"},
        {"XDG_MUSIC_DIR", home + "/music"},
    };
    std::string dirs = "# user folders\n";
    for (const auto& [key, path] : folders) {
        fs::create_directories(path);
        dirs += key + "=\"" + path + "\"\n";
    }
    fs::create_directories(temp_.file("xdg-config"));
    ASSERT_TRUE(norvo_test::writeBytes(temp_.file("xdg-config/user-dirs.dirs"), dirs));
    const std::vector<std::pair<std::string, std::string>> files = {
        {home + "/docs/report.txt", "__doc__"}, {home + "/docs/large.bin", "__doc__"},
        {home + "/pictures/p.png", "__pict__"}, {home + "/videos/v.mkv", "__media__"},
        {home + "/music/m.mp3", "__media__"},
    };
    for (size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(norvo_test::writeBytes(
            files[i].first, norvo_test::randomBytes(300000 + i, static_cast<unsigned>(20 + i))));

    std::string host;
    ASSERT_TRUE(platform::hostName(host));
    const std::string name = norvoc::backupName(host);
    ASSERT_TRUE(connect(*box_, true));
    const Lines shown = choose(I::kEasyBackup);
    EXPECT_EQ(shown.front(), name);
    // The scan's lines follow the reply at once; the transfers' lines may come after them.
    const auto started =
        std::find(shown.begin(), shown.end(), "Success start backup file scan thread");
    ASSERT_NE(started, shown.end());
    ASSERT_NE(started + 1, shown.end());
    EXPECT_EQ(started[1], "Success start quick backup auto scan thread.");
    EXPECT_TRUE(isReplyLine(started[-1])) << started[-1];
    const std::string target = box_->root() + "/backup/" + name + "/";
    for (const auto& [path, sub] : files) {
        const std::string arrived = target + sub + "/" + fs::path(path).filename().string();
        EXPECT_TRUE(gui::runEventsUntil(
            [&] { return fs::exists(arrived) && norvo_test::sameFile(arrived, path); }, 60000))
            << arrived;
    }
    const Lines expected = {"NEXP 3", "ADIR " + name};
    EXPECT_EQ(relevant(stopAndRead(), expected), expected);
}

// Every menu id once, connected to the real service as its administrator in a shared folder
// with a file selected, every question cancelled: the connection stands after each, each
// asks at most its one question, and the service receives exactly the lines of the commands
// that ask nothing, in order.
TEST_F(RemoteCommands, EveryIdConnectedHasItsEffectOrNone) {
    ASSERT_TRUE(connect(*box_, false));
    TestFrame* f = frame();
    const std::string record = temp_.file("record"), program = temp_.file("recorder");
    ASSERT_TRUE(clienttest::writeRecordingProgram(program, record));
    f->options().Prog_self = f->options().Prog_media = f->options().Prog_pdf = program;
    f->options().Prog_para = "\"?Filename?\"";
    f->mainSet().Local_dir = temp_.file("local");
    fs::create_directories(f->mainSet().Local_dir);
    ASSERT_TRUE(f->MainFrame_RescanLocalDir());
    f->engine()->httpSpeed()->speedTestMs = 1500;  // a short measurement of its own

    // The ids that ask, and the lines of those that send (proofs, folder changes and
    // listings aside); every other id neither asks nor sends.
    const std::set<I> asking = {I::kRemoteSync,    I::kRemoteRename,           I::kRemoteDelete,
                                I::kServerRestart, I::kServerShutdown,         I::kAddBoard,
                                I::kCpuTest,       I::kRemoteDownloadContinue, I::kLocalMakeDir,
                                I::kTempAccount};
    const std::map<I, Lines> sending = {
        {I::kRemotePlay, {"MAPF hello.txt"}},
        {I::kRemoteOpen, {"MAPF hello.txt"}},
        {I::kServerBackup, {"BKUP"}},
        {I::kServerInfo, {"INFM"}},
        {I::kNoop, {"NOOP"}},
        {I::kSendMail, {"NMAL"}},
        {I::kSnapshot, {"SNAP"}},
        {I::kIpList, {"DUMP 7 6"}},
        {I::kUserList, {"DUMP 14 0"}},
        {I::kOnlineUsers, {"DUMP 0 0", "DUMP 0 6", "DUMP 1 0"}},
        {I::kLoginList, {"DUMP 9 0", "DUMP 10 0"}},
        {I::kCrcBenchmark, {"TECC"}},
        {I::kSpeedTest, {"SNMF"}},
        {I::kBadUsers, {"DUMP 6 6"}},
        {I::kClearMaps, {"UMAP *"}},
        {I::kClearLog, {"NEXP 10", "DLOG"}},
        {I::kGetBoard, {"GBBS"}},
        {I::kClearPush, {"PRMA"}},
        {I::kFileHash, {"F256 hello.txt"}},
        {I::kDirCheck, {"EDIR"}},
        {I::kLoadStatus, {"LDIR"}},
        {I::kSaveStatus, {"SAVS hello.txt"}},
        {I::kGetHot, {"GHOT"}},
        {I::kAddHot, {"AHOT hello.txt"}},
        {I::kClearHot, {"AHOT"}},
        {I::kGetTop, {"GTOP"}},
        {I::kSetTop, {"ATOP hello.txt"}},
        {I::kRemoveTop, {"ATOP"}},
        {I::kTempAccount, {"TEMP 0"}},  // any answer but Yes switches the temporary account off
    };
    Lines expected;
    for (int value = menuIdValue(norvoc::kFirstMenuId); value <= menuIdValue(norvoc::kLastMenuId);
         ++value) {
        const I id = static_cast<I>(value);
        if (id == I::kOpenDataFolder) continue;  // it would start the desktop's file manager
        if (f->remotePane().folder() != "/demo") {
            ASSERT_EQ(f->MainFrame_ChangeRemoteDir("/demo"), 1) << value;
        }
        selectNames({"hello.txt"});
        clienttest::QuestionAnswers dialogs;
        menu(id);
        ASSERT_TRUE(f->connection().connected()) << value;
        EXPECT_EQ(dialogs.seen().size(), asking.count(id)) << value;
        // The sync question says what the sync deletes.
        if (id == I::kRemoteSync && !dialogs.seen().empty()) {
            EXPECT_NE(dialogs.seen()[0].find("Do you really want to do sync download?\nFiles and "
                                             "folders found only on the local side are deleted."),
                      std::string::npos)
                << dialogs.seen()[0];
        }
        if (const auto it = sending.find(id); it != sending.end())
            expected.insert(expected.end(), it->second.begin(), it->second.end());
    }
    f->engine()->StopSpeedTest();
    // The download of the selected file arrived.
    const std::string downloaded = f->mainSet().Local_dir + "/hello.txt";
    EXPECT_TRUE(gui::runEventsUntil(
        [&] { return norvo_test::sameFile(downloaded, box_->demoFolder() + "/hello.txt"); },
        20000));

    // Disconnected, the ended session's facts (version, administrator) still stand: no id
    // asks anything but the local make dir, which needs no connection.
    f->MainFrame_Disconnect();
    for (int value = menuIdValue(norvoc::kFirstMenuId); value <= menuIdValue(norvoc::kLastMenuId);
         ++value) {
        const I id = static_cast<I>(value);
        // The file manager and the file dialogs.
        if (id == I::kOpenDataFolder || id == I::kImportSettings || id == I::kExportSettings)
            continue;
        clienttest::QuestionAnswers dialogs;
        menu(id);
        EXPECT_EQ(dialogs.seen().size(), id == I::kLocalMakeDir ? 1u : 0u) << value;
        EXPECT_FALSE(f->connection().connected()) << value;
    }
    EXPECT_EQ(relevant(stopAndRead(), expected), expected);
}

// A shutdown or restart is sent only after the number check: each case runs a service of
// its own. A cancelled number check sends nothing; the typed-back number sends the line after
// its proof. The service may not restart the machine here, so it refuses and keeps running.
// The questions whose Yes deletes (both syncs and both deletes) answer No to Enter and to
// Escape, pressed as real keys on the shown question: no task is queued, no file goes, on
// either side.
TEST_F(RemoteCommands, EnterAndEscapeAtADeletingQuestionDeleteNothing) {
    const std::string remote = box_->root() + "/backup/keep.txt";
    ASSERT_TRUE(norvo_test::writeBytes(remote, "remote"));
    ASSERT_TRUE(connect(*box_, true));
    TestFrame* f = frame();
    f->mainSet().Local_dir = temp_.file("local");
    fs::create_directories(f->mainSet().Local_dir);
    const std::string local = f->mainSet().Local_dir + "/only-local.txt";
    ASSERT_TRUE(norvo_test::writeBytes(local, "local"));
    ASSERT_TRUE(f->MainFrame_RescanLocalDir());
    f->MainFrame_RefreshRemoteList();
    ASSERT_GE(rowOf("keep.txt"), 0);
    const auto localRow = [&] {
        for (size_t i = 0; i < f->localPane().entries().size(); ++i)
            if (f->localPane().entries()[i].name == "only-local.txt") return static_cast<long>(i);
        return -1L;
    };
    ASSERT_GE(localRow(), 0);
    const struct {
        const char* key;
        int code;
    } keys[] = {{"Enter", WXK_RETURN}, {"Escape", WXK_ESCAPE}};
    for (const auto& k : keys) {
        for (I id : {I::kRemoteSync, I::kRemoteDelete, I::kLocalSync, I::kLocalDelete}) {
            SCOPED_TRACE(std::string(k.key) + " at " + std::to_string(menuIdValue(id)));
            selectNames({"keep.txt"});
            select(f->localList(), {localRow()});
            const size_t tasks = f->taskLists().pending().size();
            const size_t lines = log().size();
            clienttest::QuestionAnswers dialogs;
            dialogs.push([&](wxDialog* question) {
                gui::runEvents(300);
                ASSERT_TRUE(gui::focusWindow(question));
                if (id == I::kRemoteSync && k.code == WXK_RETURN)
                    gui::saveWindowPng(
                        question, gui::outputFolder("client_mainwindow") + "sync-question.png");
                wxUIActionSimulator().Char(k.code);
                gui::runEvents(500);
                // The question ends on its key; one the key missed would be hidden here, and
                // then answer nothing.
                question->Hide();
            });
            menu(id);
            ASSERT_EQ(dialogs.seen().size(), 1u);
            EXPECT_EQ(dialogs.pending(), 0u);
            gui::runEvents(300);
            EXPECT_EQ(f->taskLists().pending().size(), tasks);
            EXPECT_EQ(log().size(), lines);
            EXPECT_EQ(norvo_test::readBytes(remote), "remote");
            EXPECT_EQ(norvo_test::readBytes(local), "local");
        }
    }
}

// With Chinese chosen, the shipped Chinese file gives both sync questions, their caption and
// the line that says what the sync deletes: no English sentence is left in them.
TEST_F(RemoteCommands, UnderChineseTheSyncQuestionsAreChinese) {
    if (frame()->engine() != nullptr) frame()->engine()->StopAll();
    frame_->Destroy();
    gui::runEvents(50);
    const std::string shipped = norvo_test::norvoBuildDir() + "/config/NorvoLang.ini";
    ASSERT_TRUE(writeConfig("NorvoLang.ini", norvo_test::readBytes(shipped))) << shipped;
    ASSERT_TRUE(writeConfig("Langset.ini", "[Language_set]\r\nDefault_language=1\r\n"));
    open();
    ASSERT_TRUE(connect(*box_, true));
    ZR_IniRW chinese;
    chinese.autoSave = 0;
    ASSERT_TRUE(chinese.load(shipped));
    const auto text = [&](const char* key) {
        std::string value;
        chinese.getString("System_Common", key, value);
        EXPECT_FALSE(value.empty()) << key;
        return value;
    };
    const std::string caption = text("Text_HeadSure") + " | ";
    const struct {
        I id;
        std::string question;
    } cases[] = {
        {I::kRemoteSync,
         caption + text("Text_SyncDownload") + "\n" + text("Text_SyncDownloadDeletes")},
        {I::kLocalSync, caption + text("Text_SyncUpload") + "\n" + text("Text_SyncUploadDeletes")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(menuIdValue(c.id));
        clienttest::QuestionAnswers dialogs;
        dialogs.push([&](wxDialog* question) {
            gui::runEvents(300);
            // The toolkit's own message box does not count as shown: the screen holds it.
            EXPECT_TRUE(gui::saveScreenPng(gui::sharedDisplay().name(),
                                           gui::outputFolder("client_mainwindow") +
                                               "sync-question-" +
                                               std::to_string(menuIdValue(c.id)) + "-zh.png"));
            ASSERT_TRUE(gui::focusWindow(question));
            wxUIActionSimulator().Char(WXK_ESCAPE);
            gui::runEvents(500);
            question->Hide();  // should Escape have missed it
        });
        menu(c.id);
        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_EQ(dialogs.seen()[0], c.question);
        EXPECT_FALSE(std::any_of(c.question.begin(), c.question.end(), [](char ch) {
            return std::isalpha(static_cast<unsigned char>(ch));
        })) << c.question;
    }
}

TEST_F(RemoteCommands, ShutdownAndRestartOnlyAfterTheNumberIsTypedBack) {
    const std::vector<std::pair<int, std::string>> cases = {
        {menuIdValue(I::kServerRestart), "SHUT R"}, {menuIdValue(I::kServerShutdown), "SHUT"}};
    for (const auto& [id, line] : cases) {
        std::unique_ptr<ServiceSandbox> own = makeService();
        ASSERT_NE(own, nullptr);
        ASSERT_TRUE(connect(*own, false));
        clienttest::QuestionAnswers dialogs;
        dialogs.push(wxID_CANCEL);
        dialogs.push(wxID_CANCEL);
        menu(I::kServerRestart);
        menu(I::kServerShutdown);
        EXPECT_EQ(dialogs.seen().size(), 2u);
        EXPECT_EQ(own->queryState(), "RUNNING");
        const std::string shotPath =
            gui::outputFolder("client_mainwindow") + "shut-" + std::to_string(id) + ".png";
        dialogs.push([&](wxDialog* d) {
            gui::runEvents(100);
            EXPECT_TRUE(gui::saveWindowPng(d, shotPath)) << shotPath;
            EXPECT_EQ(gui::layoutProblems(d), std::vector<std::string>{}) << id;
            clienttest::ClientFrameTest::typeNumberBack()(d);
        });
        menu(id);
        EXPECT_EQ(dialogs.pending(), 0u);
        frame()->MainFrame_Disconnect();
        EXPECT_EQ(own->queryState(), "RUNNING") << line;
        // Stopped, the service has written every line it received.
        own->syslog().entries();
        EXPECT_TRUE(own->stopService()) << line;
        const Lines expected = {"NEXP 10", line};
        EXPECT_EQ(relevant(receivedLines(*own, 0), expected), expected);
    }
}

}  // namespace

// Console commands from the window against the real service and a scripted one: reply lines
// in the log, a reply too large for the slot, command protection before a critical command,
// the status replies, the keep-alive and the server-information lines.
#include <gtest/gtest.h>

#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/engine/qornclient.h"
#include "client/mainwindow/events.h"
#include "platform/clock.h"
#include "ftpcheck/protectcheck.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/client/mainwindow/client_fixture.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/test_data.h"

namespace {

using namespace clienttest;

// The window is opened here but not connected, since each test chooses its own server and calls
// connectEngine itself. An ASSERT that fails in the base SetUp only leaves that function, so the
// check for a fatal failure is needed to keep open() from running on a half-made fixture.
class ConsoleTest : public ClientFrameTest {
protected:
    void SetUp() override {
        ClientFrameTest::SetUp();
        if (HasFatalFailure()) return;
        open();
    }
    size_t logSize() const { return frame()->logList()->GetCount(); }
    // The tests take logSize() before an action and read the new lines with this afterwards. The
    // start is limited to the present size because a console command can clear a long log: with
    // from at 2300 and an empty log the result is empty, not a range past the end.
    std::vector<std::string> logSince(size_t from) const {
        const auto l = log();
        return std::vector<std::string>(l.begin() + static_cast<long>(std::min(from, l.size())),
                                        l.end());
    }
};

class ConsoleServiceTest : public ConsoleTest {
protected:
    // release hands the service over to the raw pointer, so the suite owns it from here and
    // TearDownTestSuite has to delete it. It is shared by the tests of this class.
    static void SetUpTestSuite() { box = engine_test::makeEngineService(1).release(); }
    static void TearDownTestSuite() {
        delete box;
        box = nullptr;
    }
    static norvo_test::ServiceSandbox* box;
};
norvo_test::ServiceSandbox* ConsoleServiceTest::box = nullptr;

TEST_F(ConsoleServiceTest, RepliesBecomeLogLinesAndProtectionPrecedesDele) {
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(connectEngine(box->ports().ftpV4, false, false));
    size_t from = logSize();
    EXPECT_EQ(frame()->MainFrame_SendCommand("NOOP", nullptr, 0), 1);
    auto lines = logSince(from);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 4), "200 ");

    // A multi-line reply: one log line per reply line, in order.
    from = logSize();
    EXPECT_EQ(frame()->MainFrame_SendCommand("INFM", nullptr, 0), 1);
    lines = logSince(from);
    ASSERT_GE(lines.size(), 3u);
    // In a reply of several lines the first has a hyphen after its three-digit code and the last
    // has a space there, as in "211-first" and "211 last". The checks look at that fourth
    // character, so they hold for any code.
    EXPECT_EQ(lines.front().substr(0, 4), lines.front().substr(0, 3) + "-");
    EXPECT_EQ(lines.back()[3], ' ');
    for (const auto& l : lines) EXPECT_EQ(l.find('\r'), std::string::npos);

    frame()->MainFrame_ShowServerInfo();
    // The server information is the last seven lines of the log, which is why the start is counted
    // back from the end. The last two are one line for each of threads 1 and 2, so another thread
    // or another line would shift every index here.
    const auto info = logSince(logSize() - 7);
    EXPECT_EQ(info[0], "Server version:4.30, Ip protocol:IPV4 User type:Admin Command protect:0");
    EXPECT_EQ(info[1].rfind("Http stream type:Http Download:", 0), 0u);
    EXPECT_EQ(info[2].rfind("Single thread mode:No Hash function:", 0), 0u);
    EXPECT_EQ(info[4], "Qos: Unknown total:0 done:0 release:0 Ecode:0");
    EXPECT_EQ(info[5].rfind("Thread [1] Active status=Wait", 0), 0u);
    EXPECT_EQ(info[6].rfind("Thread [2] Active status=Wait", 0), 0u);
    EXPECT_TRUE(frame()->connection().connected());
}

TEST_F(ConsoleServiceTest, ProtectedDeleInBackupMode) {
    ASSERT_NE(box, nullptr);
    const std::string victim = box->root() + "/backup/victim.txt";
    norvo_test::writeBytes(victim, "bye");
    ASSERT_TRUE(connectEngine(box->ports().ftpV4, true, true));
    ASSERT_TRUE(frame()->engine()->session()->commandProtect);
    // The critical command alone is refused; after its proof it runs.
    EXPECT_EQ(frame()->MainFrame_SendCommand("DELE", "victim.txt", 0), 1);
    EXPECT_TRUE(std::filesystem::exists(victim));
    const uint64_t stepBefore = frame()->engine()->slot(0)->protectStep;
    // The proof names the same file as the DELE after it and moves the slot's protectStep on. The
    // order is fixed: proof first, then the command it stands for.
    EXPECT_EQ(frame()->MainFrame_CommandProtect("victim.txt", norvo::ftpcheck::kProtectModify, 0),
              1);
    EXPECT_NE(frame()->engine()->slot(0)->protectStep, stepBefore);
    EXPECT_EQ(frame()->MainFrame_SendCommand("DELE", "victim.txt", 0), 1);
    EXPECT_FALSE(std::filesystem::exists(victim));
    EXPECT_EQ(lastLog().substr(0, 1), "2");
}

TEST_F(ConsoleServiceTest, SpeedTestOnTheStreamService) {
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(connectEngine(box->ports().ftpV4, false, false));
    ASSERT_NE(frame()->engine()->httpSpeed(), nullptr);
    // The time is set before the test starts so that the measurement takes 1.5 seconds. The log
    // still speaks of 45-60 seconds, because that text does not follow this value.
    frame()->engine()->httpSpeed()->speedTestMs = 1500;  // the test's own short measurement
    size_t from = logSize();
    EXPECT_EQ(frame()->MainFrame_StartSpeedTest(), window_result::kSpeedTestAsked);
    auto lines = logSince(from);
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "SNMF", "Success to start http speed test thread, please wait 45-60 seconds"}));
    // The start returns at once and the result line comes later, so events are run until it is in
    // the log, for 30 seconds at most.
    EXPECT_TRUE(gui::runEventsUntil(
        [&] {
            for (const auto& l : log())
                if (l.find("Http network speed test done: ") != std::string::npos) return true;
            return false;
        },
        30000));
    frame()->engine()->StopSpeedTest();
}

// A scripted service: the log-in, then what the test's script answers.
class ConsoleScriptedTest : public ConsoleTest {};

TEST_F(ConsoleScriptedTest, OversizedReplyFailsZeroAndARefusedProofStopsTheCommand) {
    engine_test::ScriptedServer server([](engine_test::ScriptConn& c) {
        if (!engine_test::serveLogin(c)) return;
        // An empty command ends the script, which happens when nothing arrives within 5 seconds or
        // the client has gone. Commands without a branch of their own get "200 ok".
        for (std::string cmd = c.command(5000); !cmd.empty(); cmd = c.command(5000)) {
            if (cmd == "BIGR") {
                std::string r;
                // Each line has 4 + 66 + 2 = 72 bytes, so the hundred lines alone make 7200 and
                // are over the slot's limit before the closing line is added.
                for (int i = 0; i < 100; ++i) r += "200-" + std::string(66, 'x') + "\r\n";
                c.send(r + "200 end\r\n");  // 7208 bytes: more than the slot's 6143
            } else if (cmd.rfind("NEXP", 0) == 0) {
                c.send("550 proof refused\r\n");
            } else if (cmd == "INFM") {
                c.send("211-first\r\n211-second line\r\n211 last\r\n");
            } else {
                c.send("200 ok\r\n");
            }
        }
    });
    ASSERT_TRUE(connectEngine(server.port(), true, false));
    EXPECT_EQ(frame()->MainFrame_SendCommand("BIGR", nullptr, 0), 0);
    EXPECT_EQ(lastLog(), "Failed 0");
    EXPECT_TRUE(frame()->connection().connected());
    size_t from = logSize();
    // This exchange also shows that nothing of the oversized reply was left behind: the next
    // command gets exactly its own three lines.
    EXPECT_EQ(frame()->MainFrame_SendCommand("INFM", nullptr, 0), 1);
    EXPECT_EQ(logSince(from),
              (std::vector<std::string>{"211-first", "211-second line", "211 last"}));

    // Without protection set up at log-in, the exchange sends nothing.
    EXPECT_EQ(frame()->MainFrame_CommandProtect("victim.txt", 3, 0), 0);
    // With it, a refused proof keeps the connection and the caller sends no DELE.
    ZR_QornClient_Slot* s = frame()->engine()->slot(0);
    // The scripted log-in sets up no protection, so the test fills in the slot by hand. With
    // commandProtect at 0 the call above returned 0 without sending anything.
    s->commandProtect = 1;
    s->protectLevel = 1;
    std::snprintf(s->protectKey, sizeof s->protectKey, "%s", std::string(64, 'k').c_str());
    from = logSize();
    const int r = frame()->MainFrame_CommandProtect("victim.txt", 3, 0);
    EXPECT_EQ(r, -80);
    // This is the rule for callers: a negative result stops the critical command, while 0, meaning
    // no protection in use, lets it go on. Here -80 keeps the DELE from being sent.
    if (r >= 0) frame()->MainFrame_SendCommand("DELE", "victim.txt", 0);
    EXPECT_EQ(logSince(from), (std::vector<std::string>{"550 proof refused",
                                                        "Fatal error: command protect failed"}));
    EXPECT_TRUE(frame()->connection().connected());
    EXPECT_EQ(frame()->MainFrame_SendCommand("NOOP", nullptr, 0), 1);
    EXPECT_EQ(lastLog(), "200 ok");
    frame()->engine()->StopAll();
    int nexp = 0, dele = 0;
    // One NEXP and no DELE in what the server received confirm both halves: the call without
    // protection sent nothing, and the refused proof was not followed by the command.
    for (const std::string& c : server.commands()) {
        nexp += c.rfind("NEXP 3 ", 0) == 0;
        dele += c.rfind("DELE", 0) == 0;
    }
    EXPECT_EQ(nexp, 1);
    EXPECT_EQ(dele, 0);
}

TEST_F(ConsoleScriptedTest, StatusRepliesKeepAliveAndQuestions) {
    engine_test::ScriptedServer server([](engine_test::ScriptConn& c) {
        if (!engine_test::serveLogin(c)) return;
        // The counters let one command get different answers: the first GHOT names a usable file
        // and the second one with "?", the first SNMF is accepted without a path and the second is
        // refused.
        int ghot = 0, snmf = 0;
        for (std::string cmd = c.command(5000); !cmd.empty(); cmd = c.command(5000)) {
            if (cmd == "LDIR")
                c.send("201 /demo/films  \r\n");
            else if (cmd == "LFIL")
                c.send("200 one.mkv\r\n");
            else if (cmd == "GHOT")
                c.send(++ghot == 1 ? "200 /demo/films/two.mkv\r\n" : "200 /demo/what?.mkv\r\n");
            else if (cmd == "GTOP")
                c.send("550 none\r\n");
            else if (cmd == "SNMF")
                c.send(++snmf == 1 ? "200 no test path\r\n" : "550 no memory map\r\n");
            else
                c.send("200 ok\r\n");
        }
    });
    ASSERT_TRUE(connectEngine(server.port(), false, false));
    std::string folder, file;
    // The folder comes from the LDIR reply and the file from LFIL. The code in front and the two
    // spaces behind "/demo/films" must both be gone.
    EXPECT_EQ(frame()->MainFrame_GetLastStatus(folder, file), window_result::kStatusFolderAndFile);
    EXPECT_EQ(folder, "/demo/films");
    EXPECT_EQ(file, "one.mkv");
    EXPECT_TRUE(frame()->MainFrame_GetHotOrTop(folder, file, true));
    EXPECT_EQ(folder, "/demo/films");
    EXPECT_EQ(file, "two.mkv");
    // The "?" makes the name unusable, and both strings are emptied, so the folder and file of the
    // successful call before cannot be taken for this answer.
    EXPECT_FALSE(frame()->MainFrame_GetHotOrTop(folder, file, true));
    EXPECT_EQ(lastLog(), "Bad style of response, unsafe filename");
    EXPECT_TRUE(folder.empty() && file.empty());
    EXPECT_FALSE(frame()->MainFrame_GetHotOrTop(folder, file, false));
    EXPECT_EQ(lastLog(), "No top resource found");

    // A speed-test reply without a test path starts nothing; a refusal says so.
    size_t from = logSize();
    EXPECT_EQ(frame()->MainFrame_StartSpeedTest(), window_result::kSpeedTestAsked);
    EXPECT_EQ(logSince(from), std::vector<std::string>{"SNMF"});
    from = logSize();
    EXPECT_EQ(frame()->MainFrame_StartSpeedTest(), window_result::kSpeedTestAsked);
    EXPECT_EQ(logSince(from),
              (std::vector<std::string>{"SNMF", "Memory file map failed, speed test stop."}));

    // The keep-alive: due only when both quiet times have passed, at a twelfth tick.
    ZR_QornClient_Slot* s0 = frame()->engine()->slot(0);
    const int64_t now = platform::unixTime();
    // Three steps find both limits: 224 seconds since the last reply is too short even with 300
    // since the last command, 225 with 214 is still too short, and 225 with 215 sends the NOOP.
    // Twelve ticks are run each time because any twelve in a row include one at which the
    // keep-alive is checked.
    s0->lastReplyTime = now - 224;
    s0->lastCommandTime = now - 300;
    for (int i = 0; i < 12; ++i) frame()->tick();
    EXPECT_NE(lastLog(), "200 ok");
    s0->lastReplyTime = now - 225;
    s0->lastCommandTime = now - 214;
    for (int i = 0; i < 12; ++i) frame()->tick();
    EXPECT_NE(lastLog(), "200 ok");
    s0->lastCommandTime = now - 215;
    from = logSize();
    for (int i = 0; i < 12; ++i) frame()->tick();
    EXPECT_EQ(logSince(from),
              (std::vector<std::string>{"Keep alive: send noop command", "200 ok"}));
    EXPECT_GE(s0->lastReplyTime.load(), now);  // renewed by the NOOP

    // A console command keeps the log short: above 2299 lines it is cleared after the reply.
    while (logSize() < 2300) frame()->appendLog("filler");
    EXPECT_EQ(frame()->MainFrame_SendCommand("NOOP", nullptr, 0), 1);
    EXPECT_EQ(logSize(), 0u);

    // The questions.
    gui::DialogAnswers answers;
    std::string value = "kept before";
    answers.push(wxID_CANCEL);
    // Cancel empties the caller's string, so a default put there beforehand is lost and the return
    // value has to be checked.
    EXPECT_FALSE(frame()->MainFrame_InputText(value, "Name?"));
    EXPECT_EQ(value, "");
    answers.push(wxID_YES);
    EXPECT_TRUE(frame()->MainFrame_Confirm(nullptr));
    answers.push(wxID_NO);
    EXPECT_FALSE(frame()->MainFrame_Confirm("Really?"));
    ASSERT_EQ(answers.seen().size(), 3u);
    EXPECT_EQ(answers.seen()[1], "Please confirm | Do you really want to do this operation?");
    EXPECT_EQ(answers.seen()[2], "Please confirm | Really?");
    answers.push(wxID_CANCEL);
    EXPECT_FALSE(frame()->MainFrame_ConfirmNumber("Delete everything?"));
}

TEST_F(ConsoleScriptedTest, AKeepAwakeRefusalIsLoggedOnce) {
    // No system bus: logind cannot hand out a sleep inhibitor.
    env_.set("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + temp_.file("no-bus")).c_str());
    engine_test::ScriptedServer server([](engine_test::ScriptConn& c) {
        if (!engine_test::serveLogin(c)) return;
        for (std::string cmd = c.command(5000); !cmd.empty(); cmd = c.command(5000))
            c.send("200 ok\r\n");
    });
    ASSERT_TRUE(connectEngine(server.port(), false, false));
    ZR_QornClient_Slot* s0 = frame()->engine()->slot(0);
    // Three keep-awake renewals (every 72 ticks), without a keep-alive between them.
    for (int i = 0; i < 3 * 72; ++i) {
        s0->lastReplyTime = s0->lastCommandTime = platform::unixTime();
        frame()->tick();
    }
    int refusals = 0;
    for (const std::string& line : log())
        if (line.rfind("Keep-awake not available, the machine may sleep: no system bus (", 0) == 0)
            ++refusals;
    EXPECT_EQ(refusals, 1) << ::testing::PrintToString(log());
    frame()->engine()->StopAll();
}

}  // namespace

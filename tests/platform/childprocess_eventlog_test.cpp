// Child programs run from an argument list, and event-log entries as a syslog peer receives
// them.
#include <gtest/gtest.h>

#include <string>

#include "platform/childprocess.h"
#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/process.h"
#include "tests/support/temp_folder.h"

using namespace platform;

TEST(ChildProcess, CollectsBothStreamsTheExitStatusAndTheExtraEnvironment) {
    ProgramResult r = runProgram(
        {"/bin/sh", "-c", "echo \"out $NORVO_CHILD_TEST\"; echo err >&2; read x; exit 3"},
        {"NORVO_CHILD_TEST=replaced"});
    EXPECT_EQ(r.exitCode, 3);  // standard input is empty, so read returns at once
    EXPECT_EQ(r.out, "out replaced\n");
    EXPECT_EQ(r.err, "err\n");

    r = runProgram({"/nonexistent/program"});
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_NE(r.err.find("/nonexistent/program"), std::string::npos) << r.err;
}

TEST(ChildProcess, AProgramThatOutlivesItsTimeOutIsKilled) {
    uint64_t started = tickCount64();
    ProgramResult r = runProgram({"/bin/sleep", "30"}, {}, 300);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_LT(tickCount64() - started, 10000u);
    EXPECT_FALSE(killProcess(0));
}

// A syslog receiver in a folder of its own and an event log of the source "NorvoSvr.exe"
// that sends to it.
struct LogToPeer {
    norvo_test::TempFolder dir{"norvo-eventlog"};
    EventLogReceiver peer{dir / "log.sock"};
    EventLog log;

    bool open() {
        if (!dir.ok() || !peer.isOpen()) return false;
        ::setenv(kSyslogSocketEnv, peer.path().c_str(), 1);
        const bool opened = log.open("NorvoSvr.exe");
        ::unsetenv(kSyslogSocketEnv);
        return opened;
    }
};

TEST(EventLog, EntriesReachTheSyslogPeerWithLevelIdentAndEventId) {
    LogToPeer f;
    ASSERT_TRUE(f.open());
    EventLog& log = f.log;
    EventLogReceiver& peer = f.peer;

    struct Case {
        int type;
        const char* text;
        const char* priority;  // daemon facility with the type's severity
        const char* shown;
    } cases[] = {
        {kEventTypeError, "failed to load ssl file", "<27>", "failed to load ssl file"},
        {kEventTypeInformation, "service start", "<30>", "service start"},
        // A line break from a caller cannot split the entry.
        {kEventTypeWarning, "two\r\nlines", "<28>", "two  lines"},
    };
    const std::string ident =
        "NorvoSvr.exe[" + std::to_string(processId()) + "]: event 0xC0020001: ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(log.report(c.type, 0xC0020001u, c.text));
        std::string entry;
        ASSERT_TRUE(peer.receive(entry, 5000));
        EXPECT_EQ(entry.rfind(c.priority, 0), 0u) << entry;
        EXPECT_NE(entry.find(ident + c.shown), std::string::npos) << entry;
        EXPECT_EQ(entry.find('\n'), std::string::npos) << entry;
    }
    std::string none;
    EXPECT_FALSE(peer.receive(none, 0));
}

// A peer that stops reading must not hold the reporter up: once its queue is full a report
// gives up after the bounded wait and says so, and later reports go through again once the
// peer has read.
TEST(EventLog, AFullPeerQueueDropsTheEntryAfterABoundedWait) {
    LogToPeer f;
    ASSERT_TRUE(f.open());
    EventLog& log = f.log;
    EventLogReceiver& peer = f.peer;

    int queued = 0;
    uint64_t refusedAfterMs = 0;
    for (; queued < 100000; ++queued) {
        const uint64_t start = tickCount64();
        if (!log.report(kEventTypeInformation, 1, "filling the queue")) {
            refusedAfterMs = tickCount64() - start;
            break;
        }
    }
    ASSERT_LT(queued, 100000) << "the peer's queue never filled";
    EXPECT_GE(refusedAfterMs + 50, static_cast<uint64_t>(kReportWaitMs));
    EXPECT_LT(refusedAfterMs, static_cast<uint64_t>(kReportWaitMs) + 2000);

    std::string entry;
    ASSERT_TRUE(peer.receive(entry, 1000));
    EXPECT_TRUE(log.report(kEventTypeInformation, 2, "room again"));
}

// The engine without a service: slot counts, task ids, the task record and queue, slot 0's
// common-task rules, transfer batches that cannot log in, and how fast a stop takes effect.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/thread.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_folder.h"

using engine_test::Harness;

namespace {

uint64_t now() {
    return platform::tickCount64();
}

// Points the session at a loopback port on which nothing listens, as slot 0's log-in would.
void aimAtClosedPort(Harness& h) {
    h.server("127.0.0.1", norvo_test::closedLoopbackPort(platform::AddressFamily::kIpv4));
    const uint32_t loop = platform::kIpv4Loopback;
    std::memcpy(h.engine.session()->serverAddress, &loop, 4);
    h.engine.session()->ipv4 = 1;
}

TEST(EngineThreads, SlotCountMustBeOneToFour) {
    for (int count : {0, 5, -1}) {
        Harness h;
        h.engine.slotCount = count;
        EXPECT_FALSE(h.engine.StartWorkThreads()) << count;
        EXPECT_EQ(h.engine.slot(0)->running, 0) << count;
    }
    Harness h;
    EXPECT_TRUE(h.start(4));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h.engine.slot(i)->running, 1) << i;
    EXPECT_EQ(h.engine.slot(4)->running, 0);
    h.engine.StopAll();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h.engine.slot(i)->running, 0) << i;
}

TEST(EngineThreads, TaskIdsWrapToOne) {
    Harness h;
    EXPECT_EQ(h.engine.NextTaskId(), 1);
    EXPECT_EQ(h.engine.NextTaskId(), 2);
    h.engine.taskIdCounter = INT32_MAX;
    EXPECT_EQ(h.engine.NextTaskId(), INT32_MAX);
    EXPECT_EQ(h.engine.NextTaskId(), 1);
    h.engine.taskIdCounter = -5;
    EXPECT_EQ(h.engine.NextTaskId(), 1);
    EXPECT_EQ(h.engine.NextTaskId(), 1 + 1);
}

TEST(EngineTaskdata, ResetCopiesAndProducers) {
    ZR_QornClient_Taskdata t;
    t.type = 3;
    t.result = 100;
    t.names = "x";
    t.secondWindowValue = 9;
    t.Reset();
    EXPECT_EQ(t.skipIdentical, 1);
    EXPECT_EQ(t.fileTime, 1);
    EXPECT_EQ(t.type, 0);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.secondWindowValue, -1);
    EXPECT_TRUE(t.names.empty());
    t.errorText = "copied";
    ZR_QornClient_Taskdata u(t);
    u = u;
    EXPECT_EQ(u.errorText, "copied");

    Harness h;
    EXPECT_TRUE(AddFileDownloadTask(&h.engine, "/r", "/l", "a.bin", 11, true, true));
    EXPECT_TRUE(AddJointDownloadTask(&h.engine, "a\r\nb\r\n", "/r", "/l", 12, false, true));
    EXPECT_TRUE(AddFileUploadTask(&h.engine, "/r", "/l", "c.bin", 13, true, false));
    EXPECT_TRUE(AddJointUploadTask(&h.engine, "/r", "/l/c\r\n", 14, true, false));
    EXPECT_EQ(h.engine.QueuedTaskCount(), 4u);
    EXPECT_TRUE(h.engine.RemoveQueuedTask(12));
    EXPECT_FALSE(h.engine.RemoveQueuedTask(12));
    EXPECT_EQ(h.engine.QueuedTaskCount(), 3u);
}

TEST(EngineThreads, CommonTaskRules) {
    Harness h;
    EXPECT_FALSE(h.engine.SetCommonTaskPara(kOpLogin, "", "", 1, 0, 1));  // no thread yet
    ASSERT_TRUE(h.start(1));
    // Op 15 wakes slot 0 but runs nothing and reports nothing.
    EXPECT_TRUE(h.engine.SetCommonTaskPara(kOpIdle, "", "", 1, 0, 1));
    platform::sleepMs(300);
    EXPECT_EQ(h.completions(), 0);
    // An op without a meaning completes with 0.
    EXPECT_EQ(h.run(2), 0);
    EXPECT_EQ(h.completions(), 1);
    // A first argument of 2001 characters is refused.
    EXPECT_FALSE(
        h.engine.SetCommonTaskPara(kOpConsole, std::string(2001, 'a').c_str(), "", 1, 0, 2));
    // A console command with a control character is refused before any line is formed.
    EXPECT_EQ(h.run(kOpConsole, "NOOP\r\nDELE x"), 0);
    EXPECT_STREQ(h.slot0().errorText, "Bad characters in command");
    EXPECT_EQ(h.run(kOpConsole, "NOOP", "a\nb"), 0);
    // A reply time-out of 5 s or less stands for the command time-out.
    h.engine.commandTimeout = 3;
    EXPECT_EQ(h.run(2, "", "", 4), 0);
}

TEST(EngineThreads, BusyPostRefusedAndStopAllEndsABlockedWaitWithinASecond) {
    // A service that accepts and never says a word.
    engine_test::ScriptedServer silent([](engine_test::ScriptConn& c) {
        std::string l;
        c.readLine(l, 20000);
    });
    Harness h;
    h.server("127.0.0.1", silent.port());
    ASSERT_TRUE(h.start(1));
    ASSERT_TRUE(h.engine.SetCommonTaskPara(kOpLogin, "", "", 1, 0, h.engine.NextTaskId()));
    platform::sleepMs(700);
    EXPECT_FALSE(h.engine.SetCommonTaskPara(kOpConsole, "NOOP", "", 1, 0, 2));
    EXPECT_EQ(h.slot0().commonOp, kOpLogin);
    const uint64_t t0 = now();
    h.engine.StopAll();
    EXPECT_LT(now() - t0, 1000u);
    EXPECT_EQ(h.slot0().running, 0);
}

TEST(EngineThreads, FailedBatchLoginReportsTheTaskAndPaces) {
    Harness h;
    aimAtClosedPort(h);
    ASSERT_TRUE(h.start(2));
    ASSERT_TRUE(AddFileDownloadTask(&h.engine, "/demo", "/tmp", "a", 21, true, false));
    EXPECT_EQ(h.engine.WakeTransferSlots(), 1);
    ASSERT_TRUE(h.waitRecords(1, 10000));
    auto r = h.records();
    EXPECT_EQ(r[0].taskId, 21);
    EXPECT_EQ(r[0].result, -1);
    EXPECT_EQ(r[0].errorText, "Connect failed 2");
    EXPECT_EQ(h.engine.slot(1)->pacingRequest, 1);
    // While it paces, the slot leaves new work queued and its wake-ups waiting.
    ASSERT_TRUE(AddFileDownloadTask(&h.engine, "/demo", "/tmp", "b", 22, true, false));
    h.engine.WakeTransferSlots();
    platform::sleepMs(1500);
    EXPECT_EQ(h.engine.QueuedTaskCount(), 1u);
    EXPECT_EQ(h.records().size(), 1u);
    const uint64_t t0 = now();
    h.engine.StopAll();
    EXPECT_LT(now() - t0, 1000u);
}

// A service for batches: logs in and answers nothing else; every batch ends by closing.
void loginOnly(engine_test::ScriptConn& c) {
    if (!engine_test::serveLogin(c)) return;
    std::string l;
    while (c.readLine(l, 20000)) {}
}

TEST(EngineThreads, BatchTakesTasksInOrderAndReportsUnknownTypes) {
    engine_test::ScriptedServer server(loginOnly);
    Harness h;
    h.server("127.0.0.1", server.port());
    ASSERT_TRUE(h.start(2));
    ASSERT_EQ(h.run(kOpLogin), 1) << h.slot0().errorText;
    for (int i = 0; i < 6; ++i) {
        ZR_QornClient_Taskdata t;
        t.valid = 1;
        t.type = i % 2 == 0 ? 5 : -9;
        t.taskId = 100 + i;
        ASSERT_TRUE(queueTask(&h.engine, t));
    }
    h.engine.WakeTransferSlots();
    ASSERT_TRUE(h.waitRecords(6, 20000));
    auto r = h.records();
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].taskId, static_cast<int>(100 + i));  // queue order, one slot
        EXPECT_EQ(r[i].result, -1);
        EXPECT_EQ(r[i].errorText, "Unknwon task type");
    }
}

// A failed task carries the reason it failed into its record: the user's stop, a lost
// connection, the service's refusal.
TEST(EngineThreads, AFailedTaskSaysWhy) {
    enum class End { kRefuse, kClose, kHold };
    struct Case {
        End end;
        const char* reason;  // the start of the record's error text
    };
    const Case cases[] = {
        {End::kRefuse,
         "Change to remote path failed (the service replied: 550 Permission denied "
         "here)"},
        {End::kClose, "connection lost: "},
        {End::kHold, "stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::atomic<bool> release{false};
        engine_test::ScriptedServer server([&](engine_test::ScriptConn& conn) {
            if (!engine_test::serveLogin(conn)) return;
            std::string l;
            while (conn.readLine(l, 20000)) {
                if (c.end == End::kClose) return;
                if (c.end == End::kHold) {
                    while (!release) platform::sleepMs(20);
                    return;
                }
                conn.send("550 Permission denied here\r\n");
            }
        });
        Harness h;
        h.server("127.0.0.1", server.port());
        ASSERT_TRUE(h.start(2));
        ASSERT_EQ(h.run(kOpLogin), 1) << h.slot0().errorText;
        norvo_test::TempFolder t;
        ASSERT_TRUE(
            AddFileDownloadTask(&h.engine, "/demo", t.path().c_str(), "a.bin", 31, true, false));
        h.engine.WakeTransferSlots();
        if (c.end == End::kHold) {
            // The user's stop of the busy slot.
            for (int i = 0; i < 200 && h.engine.slot(1)->currentTaskId != 31; ++i)
                platform::sleepMs(20);
            platform::sleepMs(200);
            h.engine.slot(1)->abort = 1;
        }
        ASSERT_TRUE(h.waitRecords(1, 30000));
        release = true;
        const auto r = h.records();
        EXPECT_EQ(r[0].result, -1);
        EXPECT_EQ(r[0].errorText.rfind(c.reason, 0), 0u) << r[0].errorText;
        h.engine.StopAll();
    }
}

TEST(EngineThreads, TwoSlotsRunEveryTaskOnceAndSingleThreadModeUsesSlotOne) {
    engine_test::ScriptedServer server(loginOnly);
    for (bool single : {false, true}) {
        Harness h;
        h.server("127.0.0.1", server.port());
        h.engine.singleThread = single ? 1 : 0;
        ASSERT_TRUE(h.start(3));
        ASSERT_EQ(h.run(kOpLogin), 1);
        if (single) {
            // Slot 2 ignores a wake-up in single-thread mode.
            ZR_QornClient_Taskdata t;
            t.type = 5;
            t.taskId = 1;
            queueTask(&h.engine, t);
            platform::ThreadMailbox::post(h.engine.slot(2)->threadId, WM_WORKTHREAD_WAKE);
            platform::sleepMs(400);
            EXPECT_EQ(h.engine.QueuedTaskCount(), 1u);
            ASSERT_TRUE(h.engine.RemoveQueuedTask(1));
        }
        for (int i = 0; i < 8; ++i) {
            ZR_QornClient_Taskdata t;
            t.type = 5;
            t.taskId = 200 + i;
            queueTask(&h.engine, t);
        }
        h.engine.WakeTransferSlots();
        ASSERT_TRUE(h.waitRecords(8, 20000));
        platform::sleepMs(100);
        auto r = h.records();
        EXPECT_EQ(r.size(), 8u);
        std::vector<int> seen(8, 0);
        for (const auto& t : r) ++seen[t.taskId - 200];
        for (int n : seen) EXPECT_EQ(n, 1);
        if (single) {
            for (int s : h.startedSlots()) EXPECT_EQ(s, 1);
        }
        // Slot 0 still runs common tasks.
        EXPECT_EQ(h.run(2), 0);
    }
}

}  // namespace

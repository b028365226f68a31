// The worker pool: size clamps, hand-over through the stamped wake-up, no task lost or run
// twice under load, busy workers with free slots, the status line and a stop that ends
// every thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundations/lock.h"
#include "platform/confinement.h"
#include "platform/thread.h"
#include "service/core/daemonlog.h"
#include "service/core/threadpool.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the test tasks record; passed as the task argument.
struct TaskLog {
    static constexpr int kMax = 20000;
    std::atomic<int> runs[kMax] = {};
    std::atomic<int> total{0};
    std::atomic<bool> gate{true};  // blocking tasks wait until it opens
    std::atomic<int> waiting{0};
    std::atomic<int> httpRuns{0};
};

int recordingTask(int session, uint8_t, int zero, std::atomic<uint8_t>* stop, void* argument) {
    auto* log = static_cast<TaskLog*>(argument);
    EXPECT_EQ(zero, 0);
    log->waiting.fetch_add(1);
    while (!log->gate.load() && !stop->load()) std::this_thread::sleep_for(1ms);
    log->waiting.fetch_sub(1);
    if (session >= 0 && session < TaskLog::kMax) log->runs[session].fetch_add(1);
    log->total.fetch_add(1);
    return 0;
}

int httpTask(int, uint8_t, int, std::atomic<uint8_t>*, void* argument) {
    static_cast<TaskLog*>(argument)->httpRuns.fetch_add(1);
    static_cast<TaskLog*>(argument)->total.fetch_add(1);
    return 0;
}

int threadCount() {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer starts its own thread with the first thread the process makes.
    static const bool sanitizerThreadUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)sanitizerThreadUp;
#endif
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

template <typename Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void preparePool(ZR_NorvoThreadPool& pool, uint32_t largest = 32) {
    pool.ftpTask = recordingTask;
    pool.httpTask = httpTask;
    pool.largest = largest;
}

TEST(PoolSetup, ClampsTheSizes) {
    struct Case {
        uint32_t low, high, largest;
        uint32_t wantLow, wantHigh, wantLargest;
    } cases[] = {
        {6, 16, 112, 6, 16, 112},  // built-in sizes stay
        {6, 16, 0, 6, 16, 132},    {6, 16, 10, 6, 16, 32},
        {6, 16, 1000, 6, 16, 256}, {10, 12, 112, 10, 20, 112},  // 12 <= 10 + 3
        {1, 16, 112, 3, 16, 112},  {20, 30, 112, 16, 30, 112},
        {16, 40, 32, 8, 16, 32},                              // low >= largest/2, high >= largest
        {6, 200, 112, 6, 56, 112}, {15, 40, 32, 15, 25, 32},  // high - low <= 3 after the halving
        {15, 3, 32, 6, 16, 32},                               // low >= high
    };
    for (const Case& c : cases) {
        ZR_NorvoThreadPool pool;
        pool.low = c.low;
        pool.high = c.high;
        pool.largest = c.largest;
        ASSERT_TRUE(pool.setup());
        EXPECT_EQ(pool.low, c.wantLow) << c.low << "/" << c.high << "/" << c.largest;
        EXPECT_EQ(pool.high, c.wantHigh) << c.low << "/" << c.high << "/" << c.largest;
        EXPECT_EQ(pool.largest, c.wantLargest) << c.low << "/" << c.high << "/" << c.largest;
        EXPECT_FALSE(pool.setup());  // slots exist already
        for (uint32_t i = 0; i < pool.largest; ++i) {
            EXPECT_EQ(pool.slots[i].index, i);
            EXPECT_EQ(pool.slots[i].state.load(), kSlotFree);
        }
        EXPECT_TRUE(pool.stop());
    }
}

TEST(PoolStart, RefusesWithoutTaskProcedures) {
    ZR_NorvoThreadPool pool;
    EXPECT_FALSE(pool.start());
    pool.ftpTask = recordingTask;
    EXPECT_FALSE(pool.start());
    EXPECT_FALSE(pool.stop());  // never set up
    char buf[100];
    EXPECT_EQ(pool.status(buf, sizeof buf, true), 25);
    EXPECT_STREQ(buf, "thread pool: not active\r\n");
}

TEST(PoolStatus, ExactLine) {
    ZR_NorvoThreadPool pool;
    preparePool(pool);
    ASSERT_TRUE(pool.start());
    // The first tick starts (6 + 16 - 0) / 2 + 1 = 12 workers.
    ASSERT_TRUE(waitFor([&] { return pool.idleCount() == 12; }));
    char buf[200];
    int n = pool.status(buf, sizeof buf, false);
    EXPECT_STREQ(buf, "thread pool: add 1 : del 0 max:32 active:12 wait:12 error:0 daemon:1  ");
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    pool.status(buf, sizeof buf, true);
    EXPECT_STREQ(buf, "thread pool: add 1 : del 0 max:32 active:12 wait:12 error:0 daemon:1 \r\n");
    EXPECT_TRUE(pool.stop());
    pool.status(buf, sizeof buf, false);
    EXPECT_STREQ(buf, "thread pool: not active ");
}

TEST(PoolLoad, TenThousandTasksFromEightThreadsRunOnceEach) {
    const int before = threadCount();
    auto log = std::make_unique<TaskLog>();
    {
        ZR_NorvoThreadPool pool;
        preparePool(pool, 256);
        ASSERT_TRUE(pool.start());
        constexpr int kPosters = 8;
        constexpr int kEach = 1250;
        std::atomic<int> failed{0};
        std::vector<std::thread> posters;
        for (int t = 0; t < kPosters; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    int session = t * kEach + i;
                    uint8_t type = (session % 10 == 0) ? kTaskHttp : kTaskFtp;
                    if (!pool.postTask(session, type, session & 1, 0, log.get()))
                        failed.fetch_add(1);
                }
            });
        }
        for (auto& p : posters) p.join();
        EXPECT_EQ(failed.load(), 0);
        ASSERT_TRUE(waitFor([&] { return log->total.load() == kPosters * kEach; }));
        for (int s = 0; s < kPosters * kEach; ++s) {
            if (s % 10 == 0) continue;
            ASSERT_EQ(log->runs[s].load(), 1) << "session " << s;
        }
        EXPECT_EQ(log->httpRuns.load(), kPosters * kEach / 10);
        EXPECT_EQ(pool.errorCount.load(), 0);
        EXPECT_TRUE(pool.stop());
        EXPECT_FALSE(pool.daemonRunning());
        EXPECT_EQ(pool.slots, nullptr);
    }
    EXPECT_EQ(threadCount(), before);
}

// A wake-up that does not carry the current stamp runs nothing and leaves the slot alone,
// even while that slot holds a newer task whose own message is still on its way.
TEST(PoolStamp, StaleAndRepeatedWakeUpsRunNothing) {
    std::string tmpl = (fs::temp_directory_path() / "norvo-pool-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    std::string logPath = tmpl + "/nlog.txt";
    auto log = std::make_unique<TaskLog>();
    {
        ZR_DaemonLog ftpLog;
        ASSERT_TRUE(ftpLog.setPath(logPath.c_str()));
        ASSERT_TRUE(ftpLog.start());
        ZR_NorvoThreadPool pool;
        preparePool(pool);
        pool.log.owner = &ftpLog;
        pool.logLevel = 4;
        ASSERT_TRUE(pool.start());
        ASSERT_TRUE(waitFor([&] { return pool.idleCount() == 12; }));

        WorkerSlot* slot = nullptr;
        for (uint32_t i = 0; i < pool.largest && !slot; ++i) {
            if (pool.slots[i].running && pool.slots[i].state == kSlotIdle) slot = &pool.slots[i];
        }
        ASSERT_NE(slot, nullptr);
        // The hand-over as postTask writes it, with its message held back.
        constexpr uint32_t kStamp = 77777;
        {
            ZR_LockHold hold(pool.slotLock);
            slot->taskType = kTaskFtp;
            slot->ipv6 = 1;
            slot->sessionIndex = 42;
            slot->argument = log.get();
            slot->stamp = kStamp;
            slot->lastStamp = kStamp;
            slot->state = kSlotBusy;
            slot->taskPresent = 1;
        }
        ASSERT_TRUE(platform::ThreadMailbox::post(slot->threadId, kMsgPoolTask, 70000, 70000));
        ASSERT_TRUE(waitFor([&] { return pool.errorCount.load() == 1; }));
        EXPECT_EQ(slot->state.load(), kSlotBusy);
        EXPECT_EQ(slot->taskPresent.load(), 1);
        EXPECT_EQ(log->runs[42].load(), 0);

        // The real message runs the task once; a repeat of it runs nothing.
        ASSERT_TRUE(platform::ThreadMailbox::post(slot->threadId, kMsgPoolTask, kStamp, kStamp));
        ASSERT_TRUE(waitFor([&] { return log->runs[42].load() == 1 && slot->state == kSlotIdle; }));
        ASSERT_TRUE(platform::ThreadMailbox::post(slot->threadId, kMsgPoolTask, kStamp, kStamp));
        ASSERT_TRUE(waitFor([&] { return pool.errorCount.load() == 2; }));
        EXPECT_EQ(log->runs[42].load(), 1);
        EXPECT_EQ(slot->state.load(), kSlotIdle);
        int index = static_cast<int>(slot->index);
        unsigned number = slot->slotNumber;
        EXPECT_TRUE(pool.stop());
        ftpLog.stop();

        std::ifstream in(logPath, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        char line[200];
        std::snprintf(line, sizeof line,
                      "  <UnionThread %d %x> : **** Fatal error of bad lparam ,70000:77777 , "
                      "type=Ftp num=42\r\n",
                      index, number);
        EXPECT_NE(all.find(line), std::string::npos) << all.substr(0, 2000);
        std::snprintf(line, sizeof line,
                      "  <UnionThread %d %x> : start new task type=Ftp num=42 protocol=Ipv6\r\n",
                      index, number);
        EXPECT_NE(all.find(line), std::string::npos);
        std::snprintf(line, sizeof line,
                      "  <UnionThread %d %x> : task done  type=Ftp num=42 protocol=Ipv6\r\n", index,
                      number);
        EXPECT_NE(all.find(line), std::string::npos);
        std::snprintf(line, sizeof line,
                      "  <UnionThread %d %x> : **** Fatal error of bad lparam ,77777:77776 , "
                      "type=Ftp num=42\r\n",
                      index, number);
        EXPECT_NE(all.find(line), std::string::npos);
    }
    fs::remove_all(tmpl);
}

// With every started worker busy and slots still free, a connection is served rather than
// dropped; only when every slot is busy does postTask fail, and then at once.
TEST(PoolBusy, FreeSlotsServeEveryPost) {
    auto log = std::make_unique<TaskLog>();
    ZR_NorvoThreadPool pool;
    preparePool(pool, 32);
    ASSERT_TRUE(pool.start());
    log->gate = false;
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(pool.postTask(i, kTaskFtp, 0, 0, log.get())) << "post " << i;
    }
    ASSERT_TRUE(waitFor([&] { return log->waiting.load() == 32; }));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.postTask(99, kTaskFtp, 0, 0, log.get()));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    EXPECT_EQ(pool.postFailCount.load(), 1);

    log->gate = true;
    ASSERT_TRUE(waitFor([&] { return log->total.load() == 32; }));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(log->runs[i].load(), 1);
    EXPECT_EQ(pool.highestUsed.load(), 31u);
    EXPECT_TRUE(pool.stop());
}

// Workers started by posters and the daemon while idle ones are stopped at the same time:
// every start returns, however the threads are scheduled, and the pool still hands tasks
// over and stops.
TEST(PoolChurn, StartsAndIdleStopsInATightLoopNeverHang) {
    auto log = std::make_unique<TaskLog>();
    ZR_NorvoThreadPool pool;
    preparePool(pool, 64);
    ASSERT_TRUE(pool.start());
    constexpr int kStarters = 12;  // more threads than cores, so starters get preempted
    constexpr int kStoppers = 4;
    constexpr int kRounds = 400;
    std::atomic<int> startersDone{0};
    std::atomic<bool> stopStoppers{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kStarters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) pool.startWorkers(1 + i % 3);
            startersDone.fetch_add(1);
        });
    }
    for (int t = 0; t < kStoppers; ++t) {
        threads.emplace_back([&] {
            while (!stopStoppers.load()) pool.stopIdleWorkers(64);
        });
    }
    const bool finished = waitFor([&] { return startersDone.load() == kStarters; }, 90s);
    stopStoppers = true;
    if (!finished) {
        // A starter waits for a worker that was already stopped: report it and leave, the
        // pool cannot be stopped under it.
        ADD_FAILURE() << "a worker start never returned (" << startersDone.load() << " of "
                      << kStarters << " starters done)";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(pool.postTask(i, kTaskFtp, 0, 0, log.get())) << "post " << i;
    ASSERT_TRUE(waitFor([&] { return log->total.load() == 20; }));
    // The daemon may be starting workers now and then; no slot stays between states.
    EXPECT_TRUE(waitFor([&] {
        for (uint32_t i = 0; i < pool.largest; ++i) {
            const int32_t state = pool.slots[i].state.load();
            if (state != kSlotFree && state != kSlotIdle) return false;
        }
        return true;
    }));
    EXPECT_TRUE(pool.stop());
}

// Stream requests never take the workers kept for FTP sessions: past its share an HTTP task
// is refused at once, while FTP tasks still find workers.
TEST(PoolReserve, HttpTasksLeaveTheFtpWorkers) {
    auto log = std::make_unique<TaskLog>();
    ZR_NorvoThreadPool pool;
    preparePool(pool, 32);
    pool.httpTask = recordingTask;
    pool.ftpReserve = 8;
    ASSERT_TRUE(pool.start());
    log->gate = false;
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(pool.postTask(i, kTaskHttp, 0, 0, log.get())) << "http " << i;
    ASSERT_TRUE(waitFor([&] { return log->waiting.load() == 24; }));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.postTask(24, kTaskHttp, 0, 0, log.get()));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    for (int i = 25; i < 33; ++i)
        EXPECT_TRUE(pool.postTask(i, kTaskFtp, 0, 0, log.get())) << "ftp " << i;
    ASSERT_TRUE(waitFor([&] { return log->waiting.load() == 32; }));
    log->gate = true;
    ASSERT_TRUE(waitFor([&] { return log->total.load() == 32; }));
    // Finished stream tasks give their workers back.
    ASSERT_TRUE(waitFor([&] { return pool.httpBusy.load() == 0; }));
    EXPECT_TRUE(pool.postTask(40, kTaskHttp, 0, 0, log.get()));
    ASSERT_TRUE(waitFor([&] { return log->total.load() == 33; }));
    EXPECT_EQ(log->runs[24].load(), 0);
    EXPECT_TRUE(pool.stop());
}

// The threads tasks ran on, and whether an FTP task confines its worker.
struct ThreadLog {
    std::atomic<bool> confine{false};
    std::atomic<uint64_t> keepFor{0};  // the key a confined FTP task keeps its worker for
    std::atomic<bool> gate{true};
    std::atomic<int> done{0};
    std::atomic<int> waiting{0};
    ZR_Lock lock;
    std::vector<uint32_t> ftpThreads, httpThreads;
};

int threadTask(bool ftp, std::atomic<uint8_t>* stop, void* argument) {
    auto* log = static_cast<ThreadLog*>(argument);
    // Confined to everything: the worker counts as confined, the test reaches what it did.
    if (ftp && log->confine.load()) {
        platform::ConfinementRules everything;
        everything.paths = {{"/", platform::kConfineReadWrite}};
        // A worker already confined (kept for an account) is not confined again.
        if (platform::threadConfinements() == 0) {
            EXPECT_TRUE(platform::confineThisThread(everything).paths.confined);
        }
        ZR_NorvoThreadPool::keepWorkerFor(log->keepFor.load());
    }
    {
        ZR_LockHold hold(log->lock);
        (ftp ? log->ftpThreads : log->httpThreads).push_back(platform::currentThreadId());
    }
    log->waiting.fetch_add(1);
    while (!log->gate.load() && !stop->load()) std::this_thread::sleep_for(1ms);
    log->waiting.fetch_sub(1);
    log->done.fetch_add(1);
    return 0;
}

void prepareThreadPool(ZR_NorvoThreadPool& pool, std::atomic<int>& streamConfines) {
    pool.ftpTask = [](int, uint8_t, int, std::atomic<uint8_t>* stop, void* a) {
        return threadTask(true, stop, a);
    };
    pool.httpTask = [](int, uint8_t, int, std::atomic<uint8_t>* stop, void* a) {
        return threadTask(false, stop, a);
    };
    pool.largest = 32;
    pool.streamConfine = [&streamConfines] {
        streamConfines.fetch_add(1);
        return true;
    };
}

bool distinct(std::vector<uint32_t> ids) {
    std::sort(ids.begin(), ids.end());
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

// A worker that its session confined, and that was kept for no account, ends with the
// session: every such session gets a thread of its own, while sessions that confine nothing
// share the workers.
TEST(PoolConfinement, AConfinedWorkerNeverServesASecondSession) {
    std::string reason;
    if (platform::confinementAbi(&reason) == 0) GTEST_SKIP() << reason;
    std::atomic<int> streamConfines{0};
    auto log = std::make_unique<ThreadLog>();
    ZR_NorvoThreadPool pool;
    prepareThreadPool(pool, streamConfines);
    ASSERT_TRUE(pool.start());
    constexpr int kSessions = 40;
    for (bool confine : {false, true}) {
        log->confine = confine;
        log->ftpThreads.clear();
        log->done = 0;
        // One after another, so that a free worker is always there to be reused.
        for (int i = 0; i < kSessions; ++i) {
            ASSERT_TRUE(pool.postTask(i, kTaskFtp, 0, 0, log.get()));
            ASSERT_TRUE(waitFor([&] { return log->done.load() == i + 1; }));
        }
        ZR_LockHold hold(log->lock);
        EXPECT_EQ(distinct(log->ftpThreads), confine) << (confine ? "confined" : "free");
    }
    EXPECT_TRUE(pool.stop());
}

// A worker kept for an account takes only that account's sessions: a session posted with the
// key reuses it, a new connection (no key) or another account's key never does.
TEST(PoolConfinement, AWorkerKeptForAnAccountServesOnlyThatAccount) {
    std::string reason;
    if (platform::confinementAbi(&reason) == 0) GTEST_SKIP() << reason;
    std::atomic<int> streamConfines{0};
    auto log = std::make_unique<ThreadLog>();
    ZR_NorvoThreadPool pool;
    prepareThreadPool(pool, streamConfines);
    ASSERT_TRUE(pool.start());
    constexpr uint64_t kAccountA = 0x4000000000000002ULL, kAccountB = 0x4000000000000004ULL;
    auto runOne = [&](int session, uint64_t key, bool confine) {
        log->confine = confine;
        log->keepFor = key;
        const int before = log->done.load();
        EXPECT_TRUE(pool.postTask(session, kTaskFtp, 0, 0, log.get(), key));
        EXPECT_TRUE(waitFor([&] { return log->done.load() == before + 1; }));
        ZR_LockHold hold(log->lock);
        return log->ftpThreads.back();
    };
    const uint32_t a = runOne(1, kAccountA, true);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(runOne(10 + i, kAccountA, true), a) << i;
    for (int i = 0; i < 10; ++i) EXPECT_NE(runOne(30 + i, 0, false), a) << i;
    const uint32_t b = runOne(50, kAccountB, true);
    EXPECT_NE(b, a);
    EXPECT_EQ(runOne(51, kAccountB, true), b);
    EXPECT_EQ(runOne(52, kAccountA, true), a);
    EXPECT_TRUE(pool.stop());
}

// Stream tasks confine their worker once and keep it; an FTP session never runs on such a
// worker, and idle stream workers holding every slot make room for it.
TEST(PoolConfinement, StreamWorkersRunOnlyStreamTasks) {
    std::atomic<int> streamConfines{0};
    auto log = std::make_unique<ThreadLog>();
    ZR_NorvoThreadPool pool;
    prepareThreadPool(pool, streamConfines);
    ASSERT_TRUE(pool.start());
    log->gate = false;
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(pool.postTask(i, kTaskHttp, 0, 0, log.get())) << i;
    ASSERT_TRUE(waitFor([&] { return log->waiting.load() == 32; }));
    log->gate = true;
    ASSERT_TRUE(waitFor([&] { return log->done.load() == 32 && pool.httpBusy.load() == 0; }));
    EXPECT_EQ(streamConfines.load(), 32);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(pool.postTask(100 + i, kTaskFtp, 0, 0, log.get())) << i;
        ASSERT_TRUE(pool.postTask(200 + i, kTaskHttp, 0, 0, log.get())) << i;
    }
    ASSERT_TRUE(waitFor([&] { return log->done.load() == 48; }));
    ZR_LockHold hold(log->lock);
    std::vector<uint32_t> streamWorkers = log->httpThreads;
    std::sort(streamWorkers.begin(), streamWorkers.end());
    streamWorkers.erase(std::unique(streamWorkers.begin(), streamWorkers.end()),
                        streamWorkers.end());
    EXPECT_EQ(streamConfines.load(), static_cast<int>(streamWorkers.size()))
        << "a stream worker is confined once";
    for (uint32_t id : log->ftpThreads)
        EXPECT_EQ(std::count(log->httpThreads.begin(), log->httpThreads.end(), id), 0) << id;
    EXPECT_TRUE(pool.stop());
}

// Stop ends busy workers too: their task sees the stop request.
TEST(PoolStop, EndsBusyWorkers) {
    const int before = threadCount();
    auto log = std::make_unique<TaskLog>();
    {
        ZR_NorvoThreadPool pool;
        preparePool(pool, 32);
        ASSERT_TRUE(pool.start());
        log->gate = false;
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.postTask(i, kTaskFtp, 0, 0, log.get()));
        ASSERT_TRUE(waitFor([&] { return log->waiting.load() == 5; }));
        EXPECT_TRUE(pool.stop());
        EXPECT_EQ(log->total.load(), 5);
        EXPECT_FALSE(pool.postTask(6, kTaskFtp, 0, 0, log.get()));
    }
    EXPECT_EQ(threadCount(), before);
}

}  // namespace

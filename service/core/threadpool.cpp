#include "service/core/threadpool.h"

#include <openssl/crypto.h>

#include <cstdarg>
#include <new>
#include <vector>

#include "platform/clock.h"
#include "platform/confinement.h"
#include "platform/format.h"
#include "stores/setinikeys.h"

namespace {

// Log texts of the workers.
constexpr const char* kLogWorkerStart = "<UnionThread %d %x> : thread id %u start now\r\n";
constexpr const char* kLogWorkerExit = "<UnionThread %d %x> : thread id %u exit now\r\n";
constexpr const char* kLogTaskStart =
    "<UnionThread %d %x> : start new task type=%s num=%d protocol=%s\r\n";
constexpr const char* kLogTaskDone =
    "<UnionThread %d %x> : task done  type=%s num=%d protocol=%s\r\n";
constexpr const char* kLogNoTask =
    "<UnionThread %d %x> : **** Fatal error of no new task ,%u:%u type=%s num=%d\r\n";
constexpr const char* kLogBadStamp =
    "<UnionThread %d %x> : **** Fatal error of bad lparam ,%u:%u , type=%s num=%d\r\n";
constexpr const char* kStatusInactive = "thread pool: not active%s";
constexpr const char* kStatusLine =
    "thread pool: add %" PRId64 " : del %" PRId64 " max:%u active:%u wait:%u error:%d daemon:%d %s";

constexpr std::size_t kWorkerLineMax = 512;

// Counts a call in progress so that stop does not free the slots under it.
class CallerHold {
public:
    explicit CallerHold(std::atomic<int>& n) : n_(n) { n_.fetch_add(1); }
    ~CallerHold() { n_.fetch_sub(1); }
    CallerHold(const CallerHold&) = delete;
    CallerHold& operator=(const CallerHold&) = delete;

private:
    std::atomic<int>& n_;
};

// The key the running task kept its worker under (keepWorkerFor); 0: none.
thread_local uint64_t tKeepKey = 0;

// Whether an idle worker of workerKey takes a task in that pass: in pass 0 only workers kept
// for the task's kind (stream tasks) or key (a session's account), in pass 1 fresh ones.
// Security: an FTP session never runs on a worker confined for stream tasks or for another
// account.
bool takesTask(uint64_t workerKey, uint8_t taskType, uint64_t key, int pass) {
    if (pass == 1) return workerKey == 0;
    if (taskType == kTaskHttp) return workerKey == kStreamWorker;
    return key != 0 && key != kStreamWorker && workerKey == key;
}

const char* typeText(uint8_t type) {
    return type == kTaskFtp ? "Ftp" : "Http";
}
const char* familyText(uint8_t ipv6) {
    return ipv6 ? "Ipv6" : "Ipv4";
}

}  // namespace

ZR_NorvoThreadPool::ZR_NorvoThreadPool() {
    daemonSlot.pool = this;
}

ZR_NorvoThreadPool::~ZR_NorvoThreadPool() {
    if (slots) stop();
    if (daemonThread_.joinable()) daemonThread_.join();
}

void ZR_NorvoThreadPool::writeLog(const char* format, ...) {
    if (!log.started.load(std::memory_order_relaxed)) return;
    char line[kWorkerLineMax];
    va_list args;
    va_start(args, format);
    int n = platform::boundedFormatV(line, sizeof line, format, args);
    va_end(args);
    if (n <= 0) return;
    ZR_LockHold hold(logLock);
    log.write(line, n, false);
}

bool ZR_NorvoThreadPool::setup() {
    if (slots) return false;
    if (low < 3)
        low = 3;
    else if (low > 16)
        low = 16;
    if (high <= low + 3) high += 8;
    // No size takes the settings row's default; none passes the row's highest.
    const ZR_SetKey& row = setIniKey(ZR_SetKeyId::Pool_maxthread);
    if (largest == 0)
        largest = static_cast<uint32_t>(row.def);
    else if (largest <= kPoolSmallestLargest)
        largest = kPoolSmallestLargest;
    else if (largest > row.high)
        largest = static_cast<uint32_t>(row.highValue);
    if (low >= largest / 2) low = 8;
    if (high >= largest) high = largest / 2;
    if (low >= high) {
        low = 6;
        high = 16;
    } else if (high - low <= 3) {
        high = low + 10;
    }
    if (ftpReserve > largest / 2) ftpReserve = largest / 2;

    slots.reset(new (std::nothrow) WorkerSlot[largest]);
    if (!slots) return false;
    uint32_t f = platform::tickCount() % 10000 + 31815;
    for (uint32_t i = 0; i < largest; ++i) {
        WorkerSlot& s = slots[i];
        uint32_t number = f % 5000 + 35 * i + 105;
        s.slotNumber = number;
        f += number / 2 + 271 * i;
        if (f > 199999) f = f / 10 + 53;
        if (f < 100) f += 118;
        s.index = i;
        s.pool = this;
        s.state = kSlotFree;
    }
    return true;
}

bool ZR_NorvoThreadPool::start() {
    stopping = 0;
    highestUsed = 0;
    addCount = 0;
    delCount = 0;
    slotErrorCount = 0;
    startFailCount = 0;
    postFailCount = 0;
    httpBusy = 0;
    idle_ = 0;
    daemonSlot.running = 0;
    daemonSlot.started = 0;
    if (slots || !ftpTask || !httpTask || !setup()) return false;
    if (logLevel > 0) log.start();
    if (daemonRunning()) return false;
    daemonSlot.stopRequest = 0;
    daemonSlot.threadId = 0;
    if (daemonThread_.joinable()) daemonThread_.join();
    if (!daemonThread_.start([this] { poolDaemonThread(); }, kPoolDaemonStack)) {
        startFailCount.fetch_add(1);
        return false;
    }
    daemonSlot.threadId = daemonThread_.id();
    while (!daemonRunning() && !daemonSlot.started.load()) platform::yieldThread();
    if (!platform::ThreadMailbox::post(daemonSlot.threadId.load(), kMsgPoolTask)) {
        platform::sleepMs(0);
        platform::ThreadMailbox::post(daemonSlot.threadId.load(), kMsgPoolTask);
    }
    return true;
}

bool ZR_NorvoThreadPool::postToDaemon() {
    if (!daemonRunning() || daemonSlot.stopRequest.load()) return false;
    return platform::ThreadMailbox::post(daemonSlot.threadId.load(), kMsgPoolTask);
}

int ZR_NorvoThreadPool::runningCount() const {
    if (!slots) return 0;
    int n = 0;
    for (uint32_t i = 0; i < largest; ++i) n += slots[i].running.load() ? 1 : 0;
    return n;
}

int ZR_NorvoThreadPool::idleCount() const {
    if (!slots) return 0;
    int n = 0;
    for (uint32_t i = 0; i < largest; ++i) {
        const WorkerSlot& s = slots[i];
        if (s.running.load() && s.state.load() == kSlotIdle) ++n;
    }
    return n;
}

bool ZR_NorvoThreadPool::anySlotNotBusy() const {
    for (uint32_t i = 0; i < largest; ++i) {
        if (slots[i].state.load() != kSlotBusy) return true;
    }
    return false;
}

bool ZR_NorvoThreadPool::anyFreeSlot() const {
    for (uint32_t i = 0; i < largest; ++i) {
        const WorkerSlot& s = slots[i];
        if (!s.running.load() && s.state.load() == kSlotFree) return true;
    }
    return false;
}

void ZR_NorvoThreadPool::moveSlot(WorkerSlot& s, int32_t to) {
    const int32_t from = s.state.exchange(to);
    if (from == kSlotIdle && to != kSlotIdle)
        idle_.fetch_sub(1);
    else if (from != kSlotIdle && to == kSlotIdle)
        idle_.fetch_add(1);
}

void ZR_NorvoThreadPool::resetSlot(WorkerSlot& s) {
    s.slotNumber.fetch_add(1);
    s.argument = nullptr;
    s.taskPresent = 0;
    s.started = 0;
    s.stopRequest = 0;
    s.workerKey = 0;
    s.running = 0;
}

void ZR_NorvoThreadPool::poolDaemonThread() {
    daemonSlot.threadId = platform::currentThreadId();
    daemonSlot.running.store(1, std::memory_order_release);
    daemonSlot.started = 1;
    if (daemonSlot.stopRequest.load()) {
        daemonSlot.running.store(0, std::memory_order_release);
        return;
    }
    platform::ThreadMessage msg;
    while (platform::ThreadMailbox::getMessage(msg)) {
        if (daemonSlot.stopRequest.load()) break;
        if (msg.message != kMsgPoolTask || !slots || stopping.load()) continue;
        int idle = 0;
        int free = 0;
        for (uint32_t i = 0; i < largest; ++i) {
            const WorkerSlot& s = slots[i];
            if (!s.running.load())
                ++free;
            else if (s.state.load() == kSlotIdle)
                ++idle;
        }
        int lowMark = static_cast<int>(low);
        int highMark = static_cast<int>(high);
        if (idle <= lowMark && free > 0) {
            int n = lowMark + highMark - idle;
            startWorkers(n <= 3 ? 3 : (n < 32 ? n / 2 + 1 : 16));
        } else if (idle >= highMark) {
            int over = idle - highMark;
            stopIdleWorkers(idle == highMark ? 1 : (over < 13 ? over : 12));
        }
    }
    daemonSlot.running.store(0, std::memory_order_release);
}

int ZR_NorvoThreadPool::startWorkers(int n) {
    if (n <= 0 || stopping.load()) return 0;
    if (!slots) return -1;
    CallerHold calling(callers_);
    if (stopping.load()) return 0;
    addCount.fetch_add(1);
    int startedCount = 0;
    for (uint32_t i = 0; i < largest && startedCount < n && !stopping.load(); ++i) {
        WorkerSlot& s = slots[i];
        if (s.running.load() || s.state.load() != kSlotFree) continue;
        {
            ZR_LockHold hold(slotLock);
            if (s.running.load() || s.state.load() != kSlotFree) continue;
            resetSlot(s);
            moveSlot(s, kSlotStarting);
        }
        bool ok = false;
        if (!stopping.load()) {
            if (s.thread.joinable()) s.thread.join();  // an ended thread of an earlier round
            if (s.thread.start([this, &s] { UnionThread(&s); }, kPoolWorkerStack)) {
                s.threadId = s.thread.id();
                // The worker leaves the slot in state starting, so nothing else touches the
                // slot until this starter has seen the worker up and made it idle itself.
                s.started.wait(0, std::memory_order_acquire);
                ok = s.running.load(std::memory_order_acquire) != 0;
                if (ok) {
                    ZR_LockHold hold(slotLock);
                    moveSlot(s, kSlotIdle);
                }
            } else {
                startFailCount.fetch_add(1);
            }
        }
        if (!ok) {
            // The loop stops here; the slot it was preparing is free again.
            if (!s.running.load()) {
                if (s.thread.joinable()) s.thread.join();
                ZR_LockHold hold(slotLock);
                moveSlot(s, kSlotFree);
            }
            break;
        }
        ++startedCount;
    }
    return startedCount;
}

int ZR_NorvoThreadPool::stopIdleWorkers(int n, bool keyedOnly) {
    if (!slots) return -1;
    if (n <= 0) return 0;
    delCount.fetch_add(1);
    int stoppedCount = 0;
    for (uint32_t i = 0; i < largest && stoppedCount < n && !stopping.load(); ++i) {
        WorkerSlot& s = slots[i];
        if (!s.running.load() || s.state.load() != kSlotIdle) continue;
        if (keyedOnly && s.workerKey.load() == 0) continue;
        {
            ZR_LockHold hold(slotLock);
            if (!s.running.load() || s.state.load() != kSlotIdle) continue;
            moveSlot(s, kSlotStopping);
        }
        s.taskPresent = 0;
        s.stopRequest = 1;
        platform::ThreadMailbox::post(s.threadId.load(), kMsgPoolWake);
        // The worker reads the wake-up (or any message before it) and ends on its stop
        // request; join blocks until then.
        if (s.thread.joinable()) s.thread.join();
        {
            ZR_LockHold hold(slotLock);
            resetSlot(s);
            moveSlot(s, kSlotFree);
        }
        ++stoppedCount;
    }
    return stoppedCount;
}

int ZR_NorvoThreadPool::tryHandOver(int sessionIndex, uint8_t taskType, uint8_t ipv6,
                                    void* argument, uint64_t key) {
    // Security: however many stream connections arrive, FTP sessions find their workers.
    if (taskType == kTaskHttp && httpBusy.load() + ftpReserve >= largest) return -2;
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < largest; ++i) {
            if (stopping.load()) return -1;
            WorkerSlot& s = slots[i];
            if (s.state.load() != kSlotIdle || !s.running.load() || s.stopRequest.load()) continue;
            if (!takesTask(s.workerKey.load(), taskType, key, pass)) continue;
            {
                ZR_LockHold hold(slotLock);
                if (s.state.load() != kSlotIdle || !s.running.load() || s.stopRequest.load()) {
                    continue;
                }
                s.taskType = taskType;
                s.ipv6 = ipv6;
                s.sessionIndex = sessionIndex;
                // Stamps of one slot always move forward, so a message left over from an earlier
                // hand-over in the same millisecond can never match the current one.
                uint32_t stamp = platform::tickCount();
                if (static_cast<int32_t>(stamp - s.lastStamp) <= 0) stamp = s.lastStamp + 1;
                s.lastStamp = stamp;
                s.stamp = stamp;
                s.argument = argument;
                moveSlot(s, kSlotBusy);
                s.taskPresent = 1;
                if (taskType == kTaskHttp) httpBusy.fetch_add(1);
                if (!platform::ThreadMailbox::post(s.threadId.load(), kMsgPoolTask, stamp,
                                                   static_cast<intptr_t>(stamp))) {
                    // The worker cannot be reached (its mailbox is gone or full): take the task
                    // back and try the next one.
                    if (taskType == kTaskHttp) httpBusy.fetch_sub(1);
                    s.taskPresent = 0;
                    moveSlot(s, kSlotIdle);
                    continue;
                }
            }
            // The daemon acts only at or past a mark; a tick between them would wake it for
            // nothing on every request.
            const int idle = idleNow();
            if (idle <= static_cast<int>(low) || idle >= static_cast<int>(high)) postToDaemon();
            uint32_t seen = highestUsed.load();
            while (i > seen && !highestUsed.compare_exchange_weak(seen, i)) {}
            return 1;
        }
    return 0;
}

bool ZR_NorvoThreadPool::postTask(int sessionIndex, uint8_t taskType, uint8_t ipv6, uint8_t tls,
                                  void* argument, uint64_t preferKey) {
    (void)tls;  // the session record holds the TLS state
    if (!slots || stopping.load()) return false;
    CallerHold calling(callers_);
    if (!slots || stopping.load()) return false;

    if (!(daemonRunning() && !daemonSlot.stopRequest.load() && idleNow() > 0)) {
        postToDaemon();
        for (int i = 0; i < 3; ++i) platform::sleepMs(0);
    }
    uint64_t deadline = platform::tickCount64() + kPoolPostWaitMs;
    for (;;) {
        int r = tryHandOver(sessionIndex, taskType, ipv6, argument, preferKey);
        if (r > 0) return true;
        if (r == -1) return false;
        if (r < 0) break;
        // No idle worker. While some slot is not busy the connection is not dropped: a free
        // slot gets a worker started here rather than at the daemon's next round, and a slot
        // that is being started or stopped becomes usable within moments.
        if (!anySlotNotBusy() || platform::tickCount64() >= deadline) break;
        // Idle workers kept for stream tasks or other accounts cannot take the task: one of
        // them makes room for a fresh worker.
        if (taskType == kTaskFtp && !anyFreeSlot()) stopIdleWorkers(1, true);
        if (!anyFreeSlot() || startWorkers(1) < 1) platform::sleepMs(1);
    }
    postFailCount.fetch_add(1);
    return false;
}

void ZR_NorvoThreadPool::UnionThread(WorkerSlot* slot) {
    WorkerSlot& s = *slot;
    s.threadId = platform::currentThreadId();
    s.running.store(1, std::memory_order_release);
    s.started.store(1, std::memory_order_release);
    s.started.notify_all();
    const int index = static_cast<int>(s.index);
    if (logLevel > 1) writeLog(kLogWorkerStart, index, s.slotNumber.load(), s.threadId.load());

    platform::ThreadMessage msg;
    while (!s.stopRequest.load() && platform::ThreadMailbox::getMessage(msg)) {
        if (msg.message == kMsgPoolTask) {
            uint32_t carried = static_cast<uint32_t>(msg.lparam);
            uint32_t current = s.stamp.load();
            if (carried == current) {
                s.stamp = current - 1;  // a repeat of this message no longer matches
                if (s.taskPresent.load()) {
                    if (!runTask(s)) break;
                } else {
                    // A matching stamp without a task: nothing was handed over, so the slot
                    // keeps whatever state it has.
                    errorCount.fetch_add(1);
                    if (logLevel > 0) {
                        writeLog(kLogNoTask, index, s.slotNumber.load(), carried, current,
                                 typeText(s.taskType), s.sessionIndex);
                    }
                }
            } else {
                // A stale or repeated wake-up. The slot may already hold a newer task whose
                // own message is on its way, so it is left alone: releasing it here would
                // lose that task and leave its connection unserved.
                errorCount.fetch_add(1);
                if (logLevel > 0) {
                    writeLog(kLogBadStamp, index, s.slotNumber.load(), carried, current,
                             typeText(s.taskType), s.sessionIndex);
                }
            }
        }
    }
    OPENSSL_thread_stop();
    if (logLevel > 1) writeLog(kLogWorkerExit, index, s.slotNumber.load(), s.threadId.load());
    if (platform::threadConfinements() > 0 && !s.stopRequest.load())
        retireSlot(s);
    else
        s.running.store(0, std::memory_order_release);
}

bool ZR_NorvoThreadPool::runTask(WorkerSlot& s) {
    const int index = static_cast<int>(s.index);
    const char* type = typeText(s.taskType);
    const char* family = familyText(s.ipv6);
    if (logLevel > 3)
        writeLog(kLogTaskStart, index, s.slotNumber.load(), type, s.sessionIndex, family);
    const bool ftp = s.taskType == kTaskFtp;
    // Security: a stream task runs only on a worker confined to what maps can point at.
    bool runnable = true;
    if (!ftp && s.workerKey.load() != kStreamWorker && streamConfine) {
        runnable = streamConfine();
        if (runnable) s.workerKey = kStreamWorker;
    }
    // A task that may not run is handed a stop request at once, so that it gives up its
    // connection at its first look.
    std::atomic<uint8_t> refused{1};
    ZR_TaskProc proc = ftp ? ftpTask : httpTask;
    if (proc) proc(s.sessionIndex, s.ipv6, 0, runnable ? &s.stopRequest : &refused, s.argument);
    if (!ftp) httpBusy.fetch_sub(1);
    if (logLevel > 3)
        writeLog(kLogTaskDone, index, s.slotNumber.load(), type, s.sessionIndex, family);
    // A worker that its FTP task confined (the session's account) is kept for that account,
    // or ends here.
    if (ftp && platform::threadConfinements() > 0) {
        if (tKeepKey == 0 || tKeepKey == kStreamWorker) return false;
        s.workerKey = tKeepKey;
    }
    taskDone(s.index);
    return true;
}

void ZR_NorvoThreadPool::keepWorkerFor(uint64_t key) {
    tKeepKey = key;
}

void ZR_NorvoThreadPool::retireSlot(WorkerSlot& s) {
    {
        // Under the slot lock, so that a starter sees the slot free only once its worker is
        // gone from it; the starter joins this thread before it starts the next.
        ZR_LockHold hold(slotLock);
        s.taskPresent = 0;
        s.running.store(0, std::memory_order_release);
        moveSlot(s, kSlotFree);
    }
    if (idleNow() <= static_cast<int>(low) && !stopping.load()) postToDaemon();
}

void ZR_NorvoThreadPool::taskDone(uint32_t slotIndex) {
    if (!slots || slotIndex >= largest) return;
    WorkerSlot& s = slots[slotIndex];
    s.taskPresent = 0;
    moveSlot(s, kSlotIdle);
    const int idle = idleNow();
    if ((idle <= static_cast<int>(low) || idle >= static_cast<int>(high)) && !stopping.load()) {
        postToDaemon();
    }
}

int ZR_NorvoThreadPool::status(char* buffer, std::size_t size, bool lineEnd) const {
    if (!buffer || size == 0) return 0;
    const char* end = lineEnd ? "\r\n" : " ";
    int n;
    if (!slots) {
        n = platform::boundedFormat(buffer, size, kStatusInactive, end);
    } else {
        n = platform::boundedFormat(
            buffer, size, kStatusLine, addCount.load(), delCount.load(), largest,
            static_cast<unsigned>(runningCount()), static_cast<unsigned>(idleCount()),
            static_cast<int>(errorCount.load()), daemonRunning() ? 1 : 0, end);
    }
    return n < 0 ? 0 : n;
}

bool ZR_NorvoThreadPool::stop() {
    if (!slots) return false;
    stopping = 1;
    for (uint32_t i = 0; i < largest; ++i) slots[i].stopRequest = 1;
    daemonSlot.stopRequest = 1;
    if (daemonRunning()) platform::ThreadMailbox::post(daemonSlot.threadId.load(), kMsgPoolTask);
    // The daemon ends at its next message; a start or stop it is running gives up on
    // `stopping` after the slot in hand.
    if (daemonThread_.joinable()) daemonThread_.join();
    daemonSlot.threadId = 0;

    // Posters and starters see `stopping` and leave; wait for the last one.
    while (callers_.load() > 0) platform::sleepMs(1);

    // A busy worker ends when its task procedure sees the stop request and returns; an idle
    // one as soon as it reads the wake-up, so each running worker is woken once.
    std::vector<uint32_t> woken(largest, 0);
    for (;;) {
        int left = 0;
        for (uint32_t i = 0; i < largest; ++i) {
            WorkerSlot& s = slots[i];
            s.stopRequest = 1;
            if (s.running.load()) {
                uint32_t id = s.threadId.load();
                if (woken[i] != id && platform::ThreadMailbox::post(id, kMsgPoolWake))
                    woken[i] = id;
                ++left;
            } else if (s.state.load() == kSlotStarting && !s.started.load()) {
                ++left;
            }
        }
        if (left == 0) break;
        platform::sleepMs(1);
    }
    for (uint32_t i = 0; i < largest; ++i) {
        if (slots[i].thread.joinable()) slots[i].thread.join();
    }
    slots.reset();
    if (logLevel > 0 && log.started.load()) log.flushToOwner();
    return true;
}

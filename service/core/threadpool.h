// The worker thread pool: every FTP control session and every HTTP stream request runs on a
// worker ("UnionThread") for the whole life of its connection. Posters (the FTP main listener,
// the stream service's accept thread) hand a task to an idle worker with postTask; a daemon
// thread keeps the number of idle workers between a low and a high mark.
//
// Start: the starter claims a free slot (state starting) and starts its thread; the worker
// reports `started` and only its starter moves the slot on to idle, so a slot is never
// stopped, reset or handed a task while its starter still waits for it.
//
// Hand-over: the task is written into the worker's slot under the slot lock together with a
// stamp, and the worker is woken with a thread message that carries the same stamp. A worker
// runs a task only from the message of the current hand-over; after the run the stamp is
// moved on, so a repeated or stale message runs nothing.
//
// Confinement: a worker whose FTP task confined it (a session's log-in confines its thread to
// the account) is kept for that account's sessions only, under the key its task gave
// (keepWorkerFor), or ends with the task when it got none; so it never works for another
// account. A worker confines itself with streamConfine before its first stream task and from
// then on runs stream tasks only. A fresh worker (key 0) takes any task.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundations/lock.h"
#include "platform/thread.h"
#include "service/core/daemonlog.h"

constexpr uint32_t kMsgPoolWake = platform::kWmUser + 15;  // 1039: look at the stop request
constexpr uint32_t kMsgPoolTask = platform::kWmUser + 16;  // 1040: hand-over / daemon tick

constexpr std::size_t kPoolWorkerStack = 6u * 1024u * 1024u;
constexpr std::size_t kPoolDaemonStack = 4u * 1024u * 1024u;
constexpr uint32_t kPoolDefaultLargest = 92;
constexpr uint32_t kPoolSmallestLargest = 32;  // setup makes any smaller pool this large
constexpr uint32_t kPoolDefaultLow = 6;
constexpr uint32_t kPoolDefaultHigh = 16;
// How long postTask waits for a worker when every started one is busy but slots are free.
constexpr uint32_t kPoolPostWaitMs = 2000;

// Probe codes of the pool's locks (TEST command).
constexpr int kProbeCodePoolSlots = 2001;
constexpr int kProbeCodePoolLog = 2002;

enum ZR_SlotState : int32_t {
    kSlotFree = 0,  // no thread
    kSlotStarting = 1,
    kSlotStopping = 3,
    kSlotIdle = 4,
    kSlotBusy = 5,
};

enum ZR_TaskType : uint8_t {
    kTaskHttp = 0,
    kTaskFtp = 1,
};

// A task procedure: (session index, IPv6 flag, 0, the worker's stop-request byte, argument).
// It runs for the life of one connection and watches the stop request to end early. The
// result is not used. The server sets the FTP session task and the stream service's task.
using ZR_TaskProc = int (*)(int sessionIndex, uint8_t ipv6, int zero,
                            std::atomic<uint8_t>* stopRequest, void* argument);

class ZR_NorvoThreadPool;

// The key of a worker confined for stream tasks.
constexpr uint64_t kStreamWorker = ~uint64_t{0};

// One possible worker (or the daemon's control record).
struct WorkerSlot {
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> stopRequest{0};
    std::atomic<uint8_t> started{0};
    uint32_t index = 0;
    std::atomic<uint32_t> threadId{0};
    std::atomic<uint32_t> slotNumber{0};  // shown in the worker's log lines
    std::atomic<int32_t> state{kSlotFree};
    uint8_t taskType = 0;  // task fields: written under the slot lock
    uint8_t ipv6 = 0;      // before the hand-over message is posted
    std::atomic<uint8_t> taskPresent{0};
    int32_t sessionIndex = 0;
    std::atomic<uint32_t> stamp{0};  // the wake-up message must carry it
    void* argument = nullptr;
    ZR_NorvoThreadPool* pool = nullptr;

    std::atomic<uint64_t> workerKey{0};  // 0 fresh; kStreamWorker; else an account's key
    uint32_t lastStamp = 0;              // stamp of the latest hand-over
    platform::Thread thread;
};

class ZR_NorvoThreadPool {
public:
    ZR_NorvoThreadPool();
    virtual ~ZR_NorvoThreadPool();
    ZR_NorvoThreadPool(const ZR_NorvoThreadPool&) = delete;
    ZR_NorvoThreadPool& operator=(const ZR_NorvoThreadPool&) = delete;

    // Set the task procedures, the sizes, logLevel and the log's owner first.
    bool start();
    bool setup();
    // preferKey: an FTP task goes to an idle worker kept under that key first (a session that
    // logged in moves to a worker confined for its account), else to a fresh one.
    bool postTask(int sessionIndex, uint8_t taskType, uint8_t ipv6, uint8_t tls, void* argument,
                  uint64_t preferKey = 0);
    // Called by a task on its worker once it confined the thread for an account: the worker
    // is kept for tasks posted with that key (non-zero) instead of ending with the task.
    static void keepWorkerFor(uint64_t key);
    // One status line; returns its length (bounded by the buffer size).
    int status(char* buffer, std::size_t size, bool lineEnd) const;
    bool stop();
    int startWorkers(int n);
    // keyedOnly: only workers kept for stream tasks or an account.
    int stopIdleWorkers(int n, bool keyedOnly = false);
    void taskDone(uint32_t slotIndex);

    bool daemonRunning() const { return daemonSlot.running.load(std::memory_order_acquire) != 0; }
    int runningCount() const;
    int idleCount() const;

    ZR_TaskProc ftpTask = nullptr;
    ZR_TaskProc httpTask = nullptr;
    // Confines the calling worker for stream tasks; false when it could not (the task is then
    // not run). Null: stream workers stay as they are.
    std::function<bool()> streamConfine;
    int32_t logLevel = 0;
    uint32_t low = kPoolDefaultLow;
    uint32_t high = kPoolDefaultHigh;
    uint32_t largest = kPoolDefaultLargest;
    // Workers that HTTP tasks always leave to FTP sessions (the server sets the number of FTP
    // sessions it may hold; setup lowers it to half the slots). A stream request that would
    // take one of them is refused as a full pool refuses it.
    uint32_t ftpReserve = 0;
    std::atomic<uint32_t> httpBusy{0};  // workers running an HTTP task
    std::atomic<uint8_t> stopping{0};
    std::atomic<uint32_t> highestUsed{0};
    std::atomic<int64_t> errorCount{0};  // wake-ups without a task or with a wrong stamp
    std::atomic<int64_t> addCount{0};
    std::atomic<int64_t> delCount{0};
    std::atomic<int64_t> slotErrorCount{0};
    std::atomic<int64_t> startFailCount{0};
    std::atomic<int64_t> postFailCount{0};
    WorkerSlot daemonSlot;
    mutable ZR_Lock slotLock;
    ZR_Lock logLock;
    ZR_MinMemLog log;
    std::unique_ptr<WorkerSlot[]> slots;

private:
    void poolDaemonThread();
    void UnionThread(WorkerSlot* slot);
    bool postToDaemon();
    int tryHandOver(int sessionIndex, uint8_t taskType, uint8_t ipv6, void* argument, uint64_t key);
    bool anyFreeSlot() const;
    bool anySlotNotBusy() const;
    // Sets a slot's state and keeps the count of idle slots with it.
    void moveSlot(WorkerSlot& slot, int32_t state);
    // The slots in state idle, without a pass over the slots (the hand-over's decisions).
    int idleNow() const { return idle_.load(std::memory_order_relaxed); }
    void resetSlot(WorkerSlot& slot);
    // Runs the slot's task; false when the worker must end with it (its task confined it).
    bool runTask(WorkerSlot& slot);
    // Gives the slot of a worker that ends after its task back as free.
    void retireSlot(WorkerSlot& slot);
    void writeLog(const char* format, ...) __attribute__((format(printf, 2, 3)));

    platform::Thread daemonThread_;
    std::atomic<int> callers_{0};  // postTask / startWorkers calls in progress
    std::atomic<int> idle_{0};     // slots in state idle (moveSlot)
};

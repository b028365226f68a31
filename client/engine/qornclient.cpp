// The engine object, its work threads, slot 0's common tasks and the transfer slots' batches.
#include "client/engine/qornclient.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "client/engine/localhelp.h"
#include "client/engine/slotstate.h"
#include "client/engine/tlsio.h"
#include "foundations/sockethelp.h"
#include "foundations/utf8path.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/random.h"

namespace {

namespace text {
constexpr char kBadCommandLength[] = "Bad command length";
constexpr char kBadCommandCharacters[] = "Bad characters in command";
constexpr char kUnknownTaskType[] = "Unknwon task type";
constexpr char kBuffNotZero[] = "Ftp command buff remain not zero";
// The reasons of a failed task (the task list's Error column and the log line).
constexpr char kTaskStopped[] = "stopped";
// Put before a cause: TaskFailureReason appends the slot's error text, the words for the result
// code or kServiceClosed.
constexpr char kTaskConnectionLost[] = "connection lost: ";
constexpr char kServiceClosed[] = "the service closed the connection";
constexpr char kTaskServiceReplied[] = "the service replied: ";
// RunBatch puts the failure count in front, so three skipped entries give "3 files or folders
// skipped (named in the log)".
constexpr char kTreeSkipped[] = " files or folders skipped (named in the log)";
constexpr char kThreadStop[] = "WorkThread %d is now to stop......\r\n";
}  // namespace text

// A console line is formatted into the first 4000 bytes of the slot's command buffer, but it is
// sent only when its length lies between the two limits below.
constexpr size_t kConsoleFormatSize = 4000;
constexpr size_t kConsoleMinLine = 4;
constexpr size_t kConsoleMaxLine = 1499;

using slotstate::setError;
// The task's remote folder, or null (no CWD) when it has none.
const char* remoteOrNull(const ZR_QornClient_Taskdata& t) {
    return t.remoteFolder.empty() ? nullptr : t.remoteFolder.c_str();
}

// For these types RunBatch turns a positive result into a failed task when failureCount is above
// 0. Joint tasks are not among them, so a positive result counts as done there.
bool isTreeTask(int32_t type) {
    return type == kTaskDirUpload || type == kTaskDirDownload || type == kTaskMirrorUpload ||
           type == kTaskMirrorDownload;
}

// Cuts the text to size - 1 bytes and ends it with a zero byte; a null source gives an empty
// string.
void copyText(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src ? src : "");
}

}  // namespace

// Null counts as having none. The bytes are read as unsigned, so the bytes of UTF-8 characters
// (0x80 and up) pass instead of comparing as negative numbers below 0x20. Tab, CR and LF count as
// control characters.
bool hasControlCharacters(const char* text) {
    if (text == nullptr) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7f) return true;
    return false;
}

ZR_QornClient::ZR_QornClient() {
    InitWinsock();
    // Seed: the clock rotated, the tick count and the thread id stirred in, and bits of the
    // system's random source, since the values drawn guard log-ins and data connections.
    uint64_t s = std::rotl(static_cast<uint64_t>(platform::unixTime()), 5);
    uint32_t lo = static_cast<uint32_t>(s) ^ platform::tickCount();
    uint32_t hi = static_cast<uint32_t>(s >> 32) ^ platform::currentThreadId();
    const uint64_t r = platform::random64();
    lo ^= static_cast<uint32_t>(r);
    hi ^= static_cast<uint32_t>(r >> 32);
    lo += 160;
    // Small halves are lifted: lo by 160 to 1159 and hi by 17 to 196. After both steps lo is at
    // least 160 and hi at least 17, even when the addition of 160 wrapped around, so neither half
    // of random_ is zero.
    if (lo < 1000) lo += static_cast<uint32_t>((std::clock() / 1000 + 11) % 1000) + 160;
    if (hi < 100) hi += platform::tickCount() % 180 + 17;
    random_ = (static_cast<uint64_t>(hi) << 32) | lo;
    // A failed allocation ends the process here, so no engine object exists without its slots,
    // session and HTTP records.
    if (!Setup()) std::exit(-1);
    taskIdCounter = 1;
}

// The queue is cleared after Release because the work threads take tasks from it until Release has
// joined them.
ZR_QornClient::~ZR_QornClient() {
    Release();
    {
        ZR_LockHold g(queueLock);
        queue_.clear();
    }
}

// Creates only what is missing, so a further call keeps existing slots and their state. After
// Release it rebuilds the session, the slots and the HTTP records, while pop3_ is still there. A
// false return leaves the parts made so far in place.
bool ZR_QornClient::Setup() {
    if (!pop3_) {
        pop3_.reset(new (std::nothrow) ZR_SmtpPop3Client());
        if (!pop3_) return false;
    }
    dnsTask.owner = this;
    if (!session_) {
        session_.reset(new (std::nothrow) ZR_QornClient_Session());
        if (!session_) return false;
        session_->ipv4 = 1;
    }
    if (!slots_) {
        // The array has its full size whatever slotCount says; slotCount decides only how many
        // slots get a thread.
        slots_.reset(new (std::nothrow) ZR_QornClient_Slot[kClientSlotMax]);
        if (!slots_) return false;
        for (int i = 0; i < kClientSlotMax; ++i) {
            ZR_QornClient_Slot& s = slots_[i];
            s.index = static_cast<uint16_t>(i);
            s.econnPort = kDefaultEconnPort;
            s.streamPort = kDefaultStreamPort;
            s.owner = this;
            s.commonOp = kOpIdle;
        }
    }
    for (auto& h : http_) {
        if (h) continue;
        h.reset(new (std::nothrow) ZR_QornClient_Http());
        if (!h) return false;
        h->reset();
        h->owner = this;
    }
    return true;
}

// A setting below kShortestTimeout is replaced by the default, not raised to the shortest value; a
// setting equal to it is kept.
int32_t ZR_QornClient::effectiveConnectTimeout() const {
    return connectTimeout < kShortestTimeout ? kDefaultConnectTimeout : connectTimeout;
}

int32_t ZR_QornClient::effectiveCommandTimeout() const {
    return commandTimeout < kShortestTimeout ? kDefaultCommandTimeout : commandTimeout;
}

// All checks come before the first copy, so a refused call leaves the earlier settings whole. An
// unusable rspc does not refuse the call: it is stored as an empty text.
bool ZR_QornClient::SetServerPara(const char* address, const char* user, const char* pass,
                                  const char* rspc, bool tls, bool fixed, uint16_t port,
                                  uint64_t shake, bool backup, bool fileTlsOn, bool fixedResp,
                                  bool listTlsOn) {
    // Null, empty and overlong texts fail; a text of exactly max bytes passes.
    auto fits = [](const char* t, size_t max) {
        return t != nullptr && t[0] != '\0' && std::strlen(t) <= max;
    };
    if (!fits(address, kServerAddressMax) || !fits(user, kTextFieldMax) ||
        !fits(pass, kTextFieldMax))
        return false;
    // Security: the address and the user name go into a look-up and a command line.
    if (hasControlCharacters(address) || hasControlCharacters(user)) return false;
    copyText(serverAddress, sizeof serverAddress, address);
    copyText(userName, sizeof userName, user);
    copyText(password, sizeof password, pass);
    copyText(responseCode, sizeof responseCode, fits(rspc, kTextFieldMax) ? rspc : "");
    serverPort = port == 0 ? kDefaultServerPort : port;
    tlsOption = tls ? 1 : 0;
    fixedConnect = fixed ? 1 : 0;
    backupMode = backup ? 1 : 0;
    fixedResponse = fixedResp ? 1 : 0;
    shakeCode = shake;
    // The list and file options count only together with tls: with tls false and fileTlsOn true,
    // fileTls becomes 0, and jointTls follows it.
    listTls = tls && listTlsOn ? 1 : 0;
    fileTls = tls && fileTlsOn ? 1 : 0;
    jointTls = fileTls;
    return true;
}

// Starts one thread for each slot and waits for it to report before starting the next. On a false
// return the slots started before stay running until StopWorkThreads ends them.
bool ZR_QornClient::StartWorkThreads() {
    if (!slots_ || slotCount < 1 || slotCount > kClientSlotCountMax) return false;
    pacing_.reset(new (std::nothrow) ZR_WaitMutex());
    if (!pacing_) return false;
    for (int i = 0; i < slotCount; ++i) {
        ZR_QornClient_Slot* s = &slots_[i];
        // Cleared before the start, because WorkThread leaves its loop as soon as it sees stop
        // set.
        s->stop = 0;
        s->threadId = 0;
        if (s->thread.joinable()) s->thread.join();
        if (!s->thread.start([this, s] { WorkThread(s); }, kWorkThreadStack, true)) return false;
        while (!s->running && !s->started) platform::yieldThread();
        if (!s->running) return false;
    }
    return true;
}

// Sets the stop flags, breaks blocking waits and wakes each slot, then waits without a time limit
// until its thread has gone. The slots are handled one after another, so the next slot gets its
// flags only when the one before has ended.
void ZR_QornClient::StopWorkThreads(bool shutdownSockets) {
    if (pacing_ && !pacing_->closed) {
        // Each pass takes tokens without waiting until none is left or 3 * maximum are taken, then
        // gives one back, so that old releases do not pile up in the semaphore.
        for (int pass = 0; pass < 5; ++pass) {
            for (int i = 0; i < 3 * pacing_->maximum && pacing_->semaphore.wait(0); ++i) {}
            pacing_->semaphore.release(1);
        }
    }
    if (!slots_) return;
    const int count = slotCount < kClientSlotMax ? slotCount : kClientSlotMax;
    for (int i = 0; i < count; ++i) {
        ZR_QornClient_Slot* s = &slots_[i];
        // stop goes up before abort because TaskFailureReason reads abort without stop as the
        // user's stop of this slot. All three flags are set before the sockets are shut down, so a
        // thread thrown out of a wait finds them.
        s->stop = 1;
        s->abort = 1;
        s->dataAbort = 1;
        if (s->running) {
            // The sockets are only shut down here, not closed: the thread may still use the
            // descriptor, and the number of a closed one could be given to another connection in
            // the meantime.
            if (shutdownSockets) {
                // Blocked waits end at once on a socket shut down under them.
                const platform::Socket d = s->dataSocket;
                if (d != platform::kInvalidSocket)
                    platform::shutdownSocket(d, platform::kShutdownBoth);
                const platform::Socket c = s->controlSocket;
                if (c != platform::kInvalidSocket)
                    platform::shutdownSocket(c, platform::kShutdownBoth);
            }
            // A second post is tried when the first fails. The message only shortens the wait,
            // since WorkThread also tests stop after each wait step.
            const uint32_t id = s->threadId;
            if (!platform::ThreadMailbox::post(id, WM_WORKTHREAD_WAKE))
                platform::ThreadMailbox::post(id, WM_WORKTHREAD_WAKE);
            uint32_t pause = 2;
            while (s->running) {
                // Set again on each turn because RunBatch clears abort when a batch begins; a
                // thread that was just starting one would otherwise lose the request. The pauses
                // run 2, 3, up to 9 ms, then 1, 2 and so on.
                s->abort = 1;
                platform::sleepMs(pause);
                pause = pause >= 9 ? 1 : pause + 1;
            }
        }
        // running drops to 0 shortly before the thread function returns, so the join is still
        // needed before the slot can be reused.
        if (s->thread.joinable()) s->thread.join();
    }
}

// Call it only after the work threads have ended, as StopAll does, since it resets slot data they
// use. One slot's failure makes the result false but does not keep the others from being reset.
bool ZR_QornClient::ResetSlots() {
    if (!slots_) return false;
    bool ok = true;
    const int count = slotCount < kClientSlotMax ? slotCount : kClientSlotMax;
    for (int i = 0; i < count; ++i) {
        if (!InitSessionData(&slots_[i], true)) ok = false;
        slots_[i].stop = 0;
    }
    if (session_ && session_->tlsContext) {
        SSL_CTX_free(session_->tlsContext);
        // The null pointer keeps Release from freeing the context a second time.
        session_->tlsContext = nullptr;
    }
    return ok;
}

// Ends all activity but keeps the slots, the session and the HTTP records, so StartWorkThreads can
// follow. pacing_ goes only after the threads have ended, because a waiting slot uses its
// semaphore; StartWorkThreads makes a new one.
void ZR_QornClient::StopAll() {
    if (!slots_) return;
    StopHttpThread();
    StopSpeedTest();
    StopEmailDns();
    StopWorkThreads(true);
    platform::sleepMs(1);
    ResetSlots();
    StopQos();
    pacing_.reset();
}

// Each TLS object goes before the socket it runs on. The exchange takes the descriptor out of the
// slot in one step, so it is closed once even if another path, such as EndBatch, also gets to it.
void ZR_QornClient::freeSlotConnections(ZR_QornClient_Slot* s) {
    engine_tls::release(s->dataTls);
    const platform::Socket d = s->dataSocket.exchange(platform::kInvalidSocket);
    if (d != platform::kInvalidSocket) platform::closeSocket(d);
    engine_tls::release(s->controlTls);
    const platform::Socket c = s->controlSocket.exchange(platform::kInvalidSocket);
    if (c != platform::kInvalidSocket) platform::closeSocket(c);
}

// Goes further than StopAll: the objects themselves are destroyed. The threads must end first
// because they use the slots, the session and the semaphore. Afterwards slots_ is null, on which
// SetCommonTaskPara, WakeTransferSlots and StartWorkThreads return without doing anything.
void ZR_QornClient::Release() {
    StopHttpThread();
    StopSpeedTest();
    StopWorkThreads(true);
    StopEmailDns();
    pacing_.reset();
    for (auto& h : http_) {
        if (h) h->closeConnection();
        h.reset();
    }
    if (slots_) {
        // Covers the whole array, not just slotCount slots, so connections and buffers are freed
        // whatever slotCount is by now.
        for (int i = 0; i < kClientSlotMax; ++i) {
            freeSlotConnections(&slots_[i]);
            slots_[i].dataBuffer.reset();
            slots_[i].dataCapacity = 0;
        }
        slots_.reset();
    }
    StopQos();
    if (session_) {
        if (session_->tlsContext) SSL_CTX_free(session_->tlsContext);
        session_.reset();
    }
}

// Hands one task to slot 0 and returns at once; the outcome is in the slot's common fields when
// commonDone is 1, and CommonTaskDoneCallback announces it. There is no queue here: while a task
// is in hand, a second one is refused.
bool ZR_QornClient::SetCommonTaskPara(int32_t op, const char* first, const char* second,
                                      uint64_t tag, int32_t replyTimeout, int32_t taskId) {
    if (!slots_) return false;
    if (first != nullptr && std::strlen(first) > kArgumentMax) return false;
    ZR_QornClient_Slot* s = &slots_[0];
    {
        ZR_LockHold g(commonTaskLock);
        if (!s->running || s->commonOp != kOpIdle) return false;
        s->commonResult = 0;
        s->commonReplyCode = 0;
        s->commonDone = 0;
        // A timeout of 5 or less selects the command timeout of the settings; 6 and above are used
        // as given.
        s->commonTimeout = replyTimeout <= 5 ? effectiveCommandTimeout() : replyTimeout;
        s->firstArgument[0] = s->secondArgument[0] = '\0';
        s->replyText[0] = s->secondReplyText[0] = '\0';
        s->commonTag = tag;
        s->commonTaskId = taskId;
        if (first != nullptr && first[0] != '\0')
            copyText(s->firstArgument, sizeof s->firstArgument, first);
        if (second != nullptr) {
            const size_t n = std::strlen(second);
            if (n >= 1 && n <= kArgumentMax - 1)
                copyText(s->secondArgument, sizeof s->secondArgument, second);
        }
        // From here until RunCommonTask sets kOpIdle again, the arguments belong to slot 0's
        // thread and no other call can overwrite them.
        s->commonOp = op;
    }
    if (slotCount < 1 || s->threadId == 0) return false;
    return platform::ThreadMailbox::post(s->threadId, WM_WORKTHREAD_WAKE);
}

// Identifiers run from 1 to INT32_MAX and then start again at 1; the comparison before the
// addition avoids signed overflow. 0 is never handed out, because a slot's currentTaskId of 0
// means that it has no task.
int32_t ZR_QornClient::NextTaskId() {
    ZR_LockHold g(queueLock);
    const int32_t id = taskIdCounter >= 1 ? taskIdCounter : 1;
    taskIdCounter = id == INT32_MAX ? 1 : id + 1;
    return id;
}

// Begins at 1 because slot 0 does not take queued tasks. The result counts posted messages, not
// slots that will work: with singleThread set, slots from 2 up drop theirs.
int ZR_QornClient::WakeTransferSlots() {
    if (!slots_) return 0;
    int posted = 0;
    for (int i = 1; i < slotCount && i < kClientSlotMax; ++i)
        if (slots_[i].running &&
            platform::ThreadMailbox::post(slots_[i].threadId, WM_WORKTHREAD_WAKE))
            ++posted;
    return posted;
}

// Finds only tasks that still wait. Once RunBatch has taken a task it is out of the queue, and
// this returns false.
bool ZR_QornClient::RemoveQueuedTask(int32_t taskId) {
    ZR_LockHold g(queueLock);
    for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (it->taskId == taskId) {
            queue_.erase(it);
            return true;
        }
    return false;
}

size_t ZR_QornClient::QueuedTaskCount() {
    ZR_LockHold g(queueLock);
    return queue_.size();
}

// Appends a copy and wakes nobody; an idle slot looks at the queue only after a wake-up, so
// WakeTransferSlots has to follow.
bool queueTask(ZR_QornClient* engine, ZR_QornClient_Taskdata& task) {
    if (engine == nullptr) return false;
    ZR_LockHold g(engine->queueLock);
    engine->queue_.push_back(task);
    return true;
}

// Passes on slot 0's lines only; lines of transfer slots and of a null slot are dropped. logAlways
// reports every slot, and a null one as slot 0.
void ZR_QornClient::log(const ZR_QornClient_Slot* s, const char* t, int kind) {
    if (s != nullptr && s->index == 0) logAlways(s, t, kind);
}

void ZR_QornClient::logAlways(const ZR_QornClient_Slot* s, const char* t, int kind) {
    if (ThreadLogCallback) ThreadLogCallback(s ? s->index : 0, t, kind);
}

// ---- the work thread -------------------------------------------------------------------------

void ZR_QornClient::WorkThread(ZR_QornClient_Slot* s) {
    // Stored before running goes up, because the methods that post wake-ups test running first and
    // then use this identifier.
    s->threadId = platform::currentThreadId();
    const bool transfer = s->index != 0;
    if (transfer && diskIoOption) {
        s->diskIo.reset(new (std::nothrow) ZR_AsyncFileRW());
        // Without a disk thread, whether for lack of memory or a failed start, the slot goes on
        // with diskIo null.
        if (s->diskIo && !s->diskIo->Start()) s->diskIo.reset();
    }
    s->state = kSlotWaiting;
    s->running = 1;
    s->started = 1;
    s->woken = 0;
    while (!s->stop) {
        s->currentTaskId = 0;
        s->state = kSlotWaiting;
        if (transfer && ThreadStateCallback) ThreadStateCallback(s->index, 0, 0);
        s->woken = 0;
        if (transfer && s->pacingRequest && !s->stop) {
            // A slot whose batch failed waits up to 72 s before it looks at its messages
            // again; wake-ups posted meanwhile stay queued.
            for (int i = 0; i < kPacingWaits && s->pacingRequest && !s->stop; ++i) {
                // Each turn lasts one step at most and tests stop and pacingRequest again, so
                // either can end the wait early. A token taken from the semaphore shortens its
                // turn, so 72 s is the upper bound.
                if (pacing_ && !pacing_->closed)
                    pacing_->semaphore.wait(kWaitStepMs);
                else
                    platform::yieldThread();
            }
            s->pacingRequest = 0;
        }
        platform::ThreadMessage msg;
        bool got = false;
        // Waits in short steps so that stop is noticed even when no message comes.
        while (!s->stop && !(got = platform::ThreadMailbox::waitMessage(msg, kWaitStepMs))) {}
        if (s->stop) break;
        if (!got || msg.message != WM_WORKTHREAD_WAKE) continue;
        // With singleThread set, slot 1 alone works on the queue; the message is used up, so slots
        // from 2 up need a new wake-up after the option is turned off.
        if (singleThread && s->index >= 2) continue;
        s->woken = 1;
        if (s->stop) break;
        if (transfer)
            RunBatch(s);
        else
            RunCommonTask(s);
    }
    char line[64];
    platform::boundedFormat(line, sizeof line, text::kThreadStop, int(s->index));
    logAlways(s, line);
    s->diskIo.reset();  // its destructor stops the disk thread
    s->state = kSlotStopped;
    // Frees OpenSSL's data for this thread, so it has to run on the thread itself, after its last
    // TLS call.
    OPENSSL_thread_stop();
    platform::yieldThread();
    // Must stay the last access to the slot: StopWorkThreads waits for this value and its callers
    // then reset or free the slot.
    s->running = 0;
}

// Returns 0 with nothing sent when the command is empty or refused, otherwise SendCommand's
// result. The reply text and code go into the slot's fields, where the task's owner reads them.
int ZR_QornClient::ConsoleCommand(ZR_QornClient_Slot* s) {
    if (s->firstArgument[0] == '\0') return 0;
    // Security: an argument with a control character could end the line and start another.
    if (hasControlCharacters(s->firstArgument) || hasControlCharacters(s->secondArgument)) {
        setError(s, text::kBadCommandCharacters);
        return 0;
    }
    const int n = s->secondArgument[0] != '\0'
                      ? platform::boundedFormat(s->commandBuffer, kConsoleFormatSize, "%s %s\r\n",
                                                s->firstArgument, s->secondArgument)
                      : platform::boundedFormat(s->commandBuffer, kConsoleFormatSize, "%s\r\n",
                                                s->firstArgument);
    if (n < 0) return 0;
    // The length includes CR LF, so the command has 2 to 1497 characters: "ab" makes 4 bytes and
    // is sent, "a" makes 3 and is refused.
    if (static_cast<size_t>(n) < kConsoleMinLine || static_cast<size_t>(n) > kConsoleMaxLine) {
        setError(s, text::kBadCommandLength);
        return 0;
    }
    int code = 0;
    const int r = SendCommand(s, s->commandBuffer, static_cast<size_t>(n), s->replyText,
                              kReplyTextSize, s->commonTimeout, &code);
    s->commonReplyCode = code;
    return r;
}

// Operation and tag are copied under the lock, but the arguments are read without it: while
// commonOp is not idle, SetCommonTaskPara refuses to write them.
void ZR_QornClient::RunCommonTask(ZR_QornClient_Slot* s) {
    int32_t op;
    uint64_t tag;
    {
        ZR_LockHold g(commonTaskLock);
        op = s->commonOp;
        tag = s->commonTag;
        // A wake-up without a task leaves the reply texts of the task before to its reader.
        if (op == kOpIdle) return;
        s->replyText[0] = s->secondReplyText[0] = '\0';
    }
    // SetCommonTaskPara left 0 here, so an unknown operation or a missing argument reports 0.
    int64_t result = s->commonResult;
    std::string folder;
    switch (op) {
    case kOpLogin: result = Login(s); break;
    case kOpList: {
        bool refused = false;
        result = List(s, s->firstArgument[0] ? s->firstArgument : nullptr, &refused);
        break;
    }
    case kOpConsole: result = ConsoleCommand(s); break;
    case kOpParentDir:
        result = ChangeDir(s, "..", folder);
        copyText(s->replyText, sizeof s->replyText, folder.c_str());
        break;
    case kOpMapFile: result = MapFileUrl(s->firstArgument, s->replyText); break;
    case kOpMapStream:
        result = MapStreamUrl(s->firstArgument, s->replyText, s->secondReplyText);
        break;
    case kOpRename:
        if (s->firstArgument[0] && s->secondArgument[0])
            result = RenameRemote(s->firstArgument, s->secondArgument);
        break;
    case kOpChangeDir:
        if (s->firstArgument[0]) {
            result = ChangeDir(s, s->firstArgument, folder);
            copyText(s->replyText, sizeof s->replyText, folder.c_str());
        }
        break;
    case kOpPrintDir:
        result = PrintWorkDir(folder);
        copyText(s->replyText, sizeof s->replyText, folder.c_str());
        break;
    default: break;
    }
    // Results above INT32_MAX are capped instead of wrapping: 3000000000 becomes 2147483647.
    // Negative codes keep their value.
    s->commonResult = static_cast<int32_t>(result > INT32_MAX ? INT32_MAX : result);
    int32_t id;
    {
        ZR_LockHold g(commonTaskLock);
        s->firstArgument[0] = s->secondArgument[0] = '\0';
        s->commonTimeout = 0;
        // Idle and done change under one lock. The task identifier is read before the lock is let
        // go, because the next SetCommonTaskPara may overwrite it right after.
        s->commonOp = kOpIdle;
        s->commonDone = 1;
        id = s->commonTaskId;
    }
    // Called outside the lock and with the slot already idle, so the callback can itself hand over
    // the next task.
    if (CommonTaskDoneCallback) CommonTaskDoneCallback(id, tag);
}

// The order of the tests decides the wording: user's stop, lost connection, engine's stop, then
// the error and the service's reply, and last the plain result code.
std::string ZR_QornClient::TaskFailureReason(const ZR_QornClient_Slot* s, int64_t result) {
    // The user's stop of a slot sets abort alone (the broken connection it leaves is its
    // consequence); the engine's stop sets stop and abort, after a lost connection set broken.
    if (s->abort && !s->stop) return text::kTaskStopped;
    const std::string error = s->errorText;
    if (s->broken || s->controlSocket == platform::kInvalidSocket ||
        result == engine_result::kNoFinalReply) {
        // The slot's own error text is preferred. The words for kStopped are passed over because
        // they would not explain a lost connection; with neither text, the reason is that the
        // service closed it.
        const char* words =
            engine_result::wordsOf(engine_result::Operation::kSlot, static_cast<int>(result));
        return std::string(text::kTaskConnectionLost) +
               (!error.empty()                                          ? error
                : words != nullptr && result != engine_result::kStopped ? words
                                                                        : text::kServiceClosed);
    }
    if (s->stop) return text::kTaskStopped;
    const std::string reply =
        s->lastReply[0] ? std::string(text::kTaskServiceReplied) + s->lastReply : std::string();
    // With both texts the reply goes in brackets: error "no access" and reply "550 denied" give
    // "no access (the service replied: 550 denied)".
    if (!error.empty()) return reply.empty() ? error : error + " (" + reply + ")";
    if (!reply.empty()) return reply;
    return engine_result::describe(engine_result::Operation::kTransfer, static_cast<int>(result));
}

// RunBatch has already taken the task out of the queue, so without this report it would vanish
// from the user's view; it is not put back.
void ZR_QornClient::ReportBatchStartFailure(ZR_QornClient_Slot* s, ZR_QornClient_Taskdata& task) {
    // The task in hand is reported failed with the slot's reason; the callbacks stay, so the
    // tasks after it are reported too.
    task.result = kTaskResultFailed;
    if (s->errorText[0]) task.errorText = s->errorText;
    if (TaskRecordCallback) TaskRecordCallback(s->index, task);
}

// RunBatch reads the sign for transfer tasks: above 0 is success, 0 a failure that leaves the
// session usable, and below 0 a failure after which the next task logs in again.
int64_t ZR_QornClient::RunTask(ZR_QornClient_Slot* s, ZR_QornClient_Taskdata& task) {
    switch (task.type) {
    case kTaskList: {
        bool refused = false;
        return List(s, task.remoteFolder.c_str(), &refused);
    }
    case kTaskFileDownload: {
        // A folder that already ends in a slash would double it: "dl/" and "a.txt" give
        // "dl//a.txt", which is reduced to "dl/a.txt".
        std::string local = task.localFolder + "/" + task.names;
        replaceAll(local, "//", "/");
        return DownloadFile(s, remoteOrNull(task), local.c_str(), task.names.c_str(),
                            task.skipIdentical, task.fileTime, task.continueMode, &task.byteCount);
    }
    case kTaskFileUpload:
        return UploadFile(s, remoteOrNull(task), task.localFolder.c_str(), task.names.c_str(),
                          task.skipIdentical, task.fileTime, task.continueMode, &task.byteCount);
    case kTaskJointDownload:
        // A non-empty secondList selects the folder form of the joint transfer; otherwise the
        // files come from names. Joint uploads choose the same way.
        if (!task.secondList.empty())
            return JointDownloadFolder(s, task.localFolder.c_str(), task.secondList.c_str(),
                                       task.skipIdentical, task.fileTime, task.continueMode,
                                       &task.byteCount, &task.failureCount, &task.successCount);
        return JointDownloadNames(s, task.names.c_str(), task.localFolder.c_str(),
                                  remoteOrNull(task), task.skipIdentical, task.fileTime,
                                  task.continueMode, &task.byteCount, &task.failureCount,
                                  &task.successCount);
    case kTaskJointUpload:
        if (!task.secondList.empty())
            return JointUploadFolder(s, remoteOrNull(task), task.secondList.c_str(),
                                     task.skipIdentical, task.fileTime, task.continueMode,
                                     &task.byteCount, &task.failureCount, &task.successCount);
        return JointUploadNames(s, remoteOrNull(task), task.names.c_str(), task.skipIdentical,
                                task.fileTime, task.continueMode, &task.byteCount,
                                &task.failureCount, &task.successCount);
    case kTaskDirUpload:
        return JointUploadTree(s, task.remoteFolder.c_str(), task.localFolder.c_str(),
                               task.skipIdentical, task.fileTime, task.continueMode,
                               &task.byteCount, &task.failureCount, &task.successCount);
    case kTaskDirDownload:
        return JointDownloadTree(s, task.localFolder.c_str(), task.remoteFolder.c_str(),
                                 task.skipIdentical, task.fileTime, task.continueMode,
                                 &task.byteCount, &task.failureCount, &task.successCount);
    case kTaskMirrorUpload:
        return MirrorUploadTree(s, task.remoteFolder.c_str(), task.localFolder.c_str(),
                                task.skipIdentical, task.fileTime, &task.byteCount,
                                &task.failureCount, &task.successCount);
    case kTaskMirrorDownload:
        return MirrorDownloadTree(s, task.localFolder.c_str(), task.remoteFolder.c_str(),
                                  task.skipIdentical, task.fileTime, &task.byteCount,
                                  &task.failureCount, &task.successCount);
    // The text is set here because RunBatch fills in a reason for result 0 only when errorText is
    // still empty.
    default: task.errorText = text::kUnknownTaskType; return 0;
    }
}

// Takes tasks until the queue is empty, a stop comes or the connection fails, over one log-in as
// long as the results allow. Tasks not yet taken stay queued for other slots or a later wake-up.
void ZR_QornClient::RunBatch(ZR_QornClient_Slot* s) {
    bool batchLoggedIn = false;
    s->state = kSlotBatch;
    if (ThreadStateCallback) ThreadStateCallback(s->index, 1, 0);
    s->broken = 0;
    s->loggedIn = 0;
    s->dataAbort = 0;
    // Clears a stop meant for an earlier batch, which would otherwise end this one before its
    // first task.
    s->abort = 0;
    while (!s->stop) {
        s->currentTaskId = 0;
        // Tested before a task is taken, so a stopped slot leaves the next one in the queue.
        if (s->abort) break;
        ZR_QornClient_Taskdata task;
        {
            ZR_LockHold g(queueLock);
            if (queue_.empty()) break;
            // Copied and removed under one lock, so two slots cannot get the same task; the oldest
            // goes first.
            task = queue_.front();
            queue_.pop_front();
        }
        s->taskBaseBytes = s->receivedBytes + s->sentBytes;
        s->taskKeptBytes = 0;
        s->currentTaskId = task.taskId;
        if (ThreadStateCallback) ThreadStateCallback(s->index, 1, 0);
        if (TaskStartCallback) TaskStartCallback(s->index, task);
        if (ThreadStateCallback) ThreadStateCallback(s->index, 2, task.taskId);
        s->state = kSlotTaking;
        if (!batchLoggedIn) {
            if (Login(s) < 1) {
                // Makes WorkThread hold this slot back before its next batch, so a failing log-in
                // is not repeated at once.
                s->pacingRequest = 1;
                ReportBatchStartFailure(s, task);
                break;
            }
            batchLoggedIn = true;
        }
        if (slotstate::slotCondition(s) != engine_result::kSlotUsable) {
            s->pacingRequest = 1;
            ReportBatchStartFailure(s, task);
            break;
        }
        int ready = 0;
        // No bytes may be left from earlier replies, or the next command would take an old reply
        // for its own. The zero wait also shows a connection closed by the service, since such a
        // socket is readable.
        if (s->broken || s->controlSocket == platform::kInvalidSocket || s->abort || s->stop ||
            s->receiveCount != 0 || !waitReadable(s->controlSocket, &ready, 0) || ready) {
            s->broken = 1;
            setError(s, text::kBuffNotZero);
            ReportBatchStartFailure(s, task);
            break;
        }
        task.byteCount = 0;
        // Both texts are emptied so that TaskFailureReason cannot quote an error or a reply of the
        // task before.
        s->errorText[0] = '\0';
        s->lastReply[0] = '\0';
        // The log-in of a new batch set the counters back; the task's bytes count from here.
        s->taskBaseBytes = s->receivedBytes + s->sentBytes;
        s->state = kSlotBatch;
        const int64_t r = RunTask(s, task);
        // A list task gets no done or failed result here; 0 or less only makes the next task log
        // in again.
        if (task.type == kTaskList) {
            if (r <= 0) batchLoggedIn = false;
        } else if (r < 0) {
            task.result = kTaskResultFailed;
            task.errorText = TaskFailureReason(s, r);
            // After a negative result the state of the dialogue is not relied on, so the next task
            // gets a new connection. A result of 0 keeps the present one.
            batchLoggedIn = false;
        } else if (r == 0) {
            task.result = kTaskResultFailed;
            if (task.errorText.empty()) task.errorText = TaskFailureReason(s, r);
        } else if (isTreeTask(task.type) && task.failureCount > 0) {
            // A walk that skipped a file or a folder did not bring the whole tree.
            task.result = kTaskResultFailed;
            task.errorText = std::to_string(task.failureCount) + text::kTreeSkipped;
        } else {
            task.result = kTaskResultDone;
        }
        task.thirdByteCount = s->taskKeptBytes;
        if (TaskRecordCallback) TaskRecordCallback(s->index, task);
        // Without a usable log-in the batch ends here, after the report, so the task in hand is
        // still recorded.
        if (!s->loggedIn || s->broken) break;
        if (!batchLoggedIn) {
            // The next task logs in again on a fresh connection.
            EndBatch(s);
        }
    }
    EndBatch(s);
}

// Can run twice in a row, when the queue turns out empty after a forced new log-in: the second
// call finds an invalid control socket and skips the close.
void ZR_QornClient::EndBatch(ZR_QornClient_Slot* s) {
    CloseData(s);
    // The orderly TLS shutdown needs the socket still open, so it comes before the socket is shut
    // down and closed.
    if (s->controlTls != nullptr && session_ && session_->tlsContext)
        engine_tls::shutdownAndFree(s->controlTls);
    else
        engine_tls::release(s->controlTls);
    const platform::Socket c = s->controlSocket.exchange(platform::kInvalidSocket);
    if (c != platform::kInvalidSocket) {
        platform::shutdownSocket(c, platform::kShutdownBoth);
        platform::closeSocket(c);
    }
    // Login has to start from its first step on the next connection, so no progress or log-in mark
    // of the old one may remain.
    s->loginStep = 0;
    s->dataAbort = 0;
    s->loggedIn = 0;
    s->sessionUsable = 0;
}

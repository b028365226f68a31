// ZR_QornClient: the client's protocol engine.
//
// The engine owns up to five work slots. Each running slot has a work thread of its own, its
// own control connection and its own data connection. Slot 0 is the command slot: it logs in
// first and runs one common task at a time (log-in, listing, folder change, console command,
// rename, print folder) for the main window. Every other slot is a transfer slot: woken, it
// takes tasks from the shared queue until the queue is empty, logging in on its own control
// connection before the first task of such a batch and closing it after the last.
//
// Operations return 1 or a positive count on success, 0 for a refusal or failure that leaves
// the connection usable, and a negative code for a condition of the slot, named in results.h;
// kStopped (-111) always means that the slot's abort or stop flag was set. The short English
// text of a failure is left in the slot's error text. Every blocking network wait is at most
// 500 ms long; between waits the slot's abort and stop flags are tested, so a stop takes
// effect within about half a second.
//
// The main window's GUI thread calls the operations, writes the settings and queues tasks;
// the callbacks run on the work threads and must only hand the data on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "client/engine/asyncfile.h"
#include "client/engine/http.h"
#include "client/engine/pop3.h"
#include "client/engine/qos.h"
#include "client/engine/results.h"
#include "client/engine/taskdata.h"
#include "foundations/lock.h"
#include "platform/boundedfolder.h"
#include "platform/socket.h"
#include "platform/sync.h"
#include "platform/thread.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

// Thread message that wakes a work thread.
constexpr uint32_t WM_WORKTHREAD_WAKE = platform::kWmUser + 15;  // 1039

constexpr int kClientSlotMax = 5;       // slots ever allocated
constexpr int kClientSlotCountMax = 4;  // slots that may run
constexpr size_t kWorkThreadStack = 6u << 20;
constexpr int kPacingMaxCount = 72;
constexpr int kPacingWaits = 144;  // 144 waits of 500 ms: at most 72 s
constexpr uint32_t kWaitStepMs = 500;
// The longest a data connection's close waits for room to send its TLS close notify.
constexpr uint32_t kCloseNotifyWaitMs = 30000;

constexpr int32_t kDefaultConnectTimeout = 65;
constexpr int32_t kDefaultCommandTimeout = 128;
constexpr int32_t kDefaultDataIdleTimeout = 128;
constexpr int32_t kDefaultDataOpenTimeout = 72;
constexpr int32_t kShortestTimeout = 6;  // time-outs below this take the defaults
constexpr uint16_t kDefaultServerPort = 21;
constexpr uint16_t kDefaultEconnPort = 2020;
constexpr uint16_t kDefaultStreamPort = 8080;

// Sizes of a slot's fixed buffers (each array has a byte more for the terminator).
constexpr size_t kCommandBufferSize = 4096;
constexpr size_t kReplyBufferSize = 6144;
constexpr size_t kReceiveBufferSize = 8192;
constexpr size_t kDataCommandSize = 2020;
constexpr size_t kArgumentMax = 2000;
constexpr size_t kReplyTextSize = 6144;
constexpr size_t kErrorTextSize = 255;
constexpr size_t kTextFieldMax = 128;  // user name, password, response code
constexpr size_t kServerAddressMax = 256;
constexpr size_t kLastMapPathSize = 800;
constexpr size_t kCompanionPathSize = 400;
constexpr size_t kMapAddressSize = 4096;  // each out address of the map requests

// Data buffer: 1536 KiB usable plus 4 KiB spare; a listing grows it in 2 MiB steps to 72 MiB.
constexpr uint64_t kDataBufferCapacity = 1536u * 1024u;
constexpr uint64_t kDataBufferSpare = 4096;
constexpr uint64_t kListGrowStep = 2u << 20;
constexpr uint64_t kListMemoryLimit = 72u << 20;
constexpr uint64_t kListMinFree = 32u * 1024u;

// Common-task operation codes of slot 0.
enum ZR_CommonOp : int32_t {
    kOpLogin = 0,
    kOpList = 1,
    kOpConsole = 3,
    kOpParentDir = 4,
    kOpMapFile = 5,
    kOpMapStream = 6,
    kOpRename = 8,
    kOpChangeDir = 9,
    kOpPrintDir = 12,
    kOpIdle = 15,
};

// Slot states.
enum ZR_SlotState : int32_t { kSlotStopped = 0, kSlotTaking = 1, kSlotBatch = 2, kSlotWaiting = 3 };

// Kinds of the log callback.
enum ZR_LogKind : int {
    kLogPlain = 0,
    kLogInfo = 1,
    kLogReceived = 2,
    kLogSent = 3,
    kLogUndefined = -1,  // no line of the engine has this kind; the window still tells it apart
    kLogFailed = -2,
    kLogMissing = -100,
};

// Data connection kinds: they choose the socket buffer sizes.
enum ZR_DataKind : int {
    kDataList = 0,
    kDataDownload = 1,
    kDataJointDownload = 2,
    kDataUpload = -1,
    kDataJointUpload = -2,
    kDataReceive = 100
};

// The pacing semaphore shared by the transfer slots.
class ZR_WaitMutex {
public:
    ZR_WaitMutex() : semaphore(0, kPacingMaxCount) {}
    virtual ~ZR_WaitMutex() = default;
    std::atomic<uint8_t> closed{0};
    platform::Semaphore semaphore;
    int32_t maximum = kPacingMaxCount;
};

// The facts shared by all slots of one connection; slot 0 alone writes them.
struct ZR_QornClient_Session {
    uint8_t streamTls = 0;
    uint8_t ipv4 = 1;
    uint8_t debugLog = 0;
    uint8_t administrator = 0;
    uint8_t jointCheck = 0;
    std::atomic<uint8_t> commandProtect{0};
    uint16_t streamPort = 0;
    int32_t accessLevel = 0;
    int32_t protectLevel = 0;
    int32_t replyValue = 0;
    std::atomic<int32_t> serverVersion{0};
    int32_t hashFunction = 0;
    std::atomic<int64_t> downloadedBytes{0};
    std::atomic<int64_t> uploadedBytes{0};
    uint8_t serverAddress[16] = {};  // IPv4 in host order in the first 4 bytes, or IPv6
    SSL_CTX* tlsContext = nullptr;
    // The reply text of the last map (released with RMAP before the next) and the companion's
    // extended stream path.
    char lastMapPath[kLastMapPathSize] = {};
    char companionPath[kCompanionPathSize] = {};
};

class ZR_QornClient;
struct ZR_LoginState;

// One work slot.
struct ZR_QornClient_Slot {
    std::atomic<uint8_t> running{0};
    std::atomic<uint8_t> loggedIn{0};
    std::atomic<uint8_t> abort{0};
    std::atomic<uint8_t> dataAbort{0};
    std::atomic<uint8_t> woken{0};
    std::atomic<uint8_t> started{0};
    std::atomic<uint8_t> sessionUsable{0};
    std::atomic<uint8_t> broken{0};
    std::atomic<uint8_t> pacingRequest{0};
    std::atomic<uint8_t> stop{0};
    uint8_t streamTls = 0;
    uint8_t jointCheck = 0;
    uint8_t saltedLogin = 0;
    std::atomic<uint8_t> commandProtect{0};
    uint16_t index = 0;
    uint16_t econnPort = kDefaultEconnPort;
    uint16_t streamPort = kDefaultStreamPort;
    uint16_t responseValue = 0;
    std::atomic<int32_t> state{kSlotStopped};
    int32_t loginStep = 0;
    uint32_t challenge = 0;
    int32_t receiveCount = 0;
    int32_t dataCount = 0;
    uint32_t econnSession = 0;
    int32_t serverVersion = 0;
    int32_t hashFunction = 0;
    int32_t replyValue = 0;
    int32_t qosFlow = 0;
    std::atomic<uint32_t> threadId{0};
    std::atomic<platform::Socket> controlSocket{platform::kInvalidSocket};
    std::atomic<platform::Socket> dataSocket{platform::kInvalidSocket};
    std::atomic<int32_t> currentTaskId{0};
    uint64_t dataCapacity = 0;
    uint64_t serverNonce = 0;
    std::atomic<int64_t> receivedBytes{0};
    std::atomic<int64_t> sentBytes{0};
    // received and sent bytes when the running task began its data work: the window's progress
    // of the task counts from here.
    std::atomic<int64_t> taskBaseBytes{0};
    // Bytes of the running task's files that were in place already and were not moved: the
    // start of a continued file, a copy passed over as identical. The window counts them into
    // the task's progress; the task's record carries them as its third byte count.
    mutable std::atomic<int64_t> taskKeptBytes{0};
    std::atomic<int64_t> lastCommandTime{0};
    std::atomic<int64_t> lastReplyTime{0};
    uint64_t jointKey = 0;
    uint64_t jointValue = 0;
    uint64_t connectionId = 0;
    uint64_t econnValue = 0;
    uint64_t loginNonce[2] = {};
    SSL* controlTls = nullptr;
    SSL* dataTls = nullptr;
    ZR_QornClient* owner = nullptr;

    // Common-task fields of slot 0 (guarded by the engine's common-task lock).
    std::atomic<uint8_t> commonDone{0};
    std::atomic<int32_t> commonOp{kOpIdle};
    int32_t commonResult = 0;
    int32_t commonReplyCode = 0;
    int32_t commonTimeout = 0;
    int32_t commonTaskId = 0;
    uint64_t commonTag = 0;
    char firstArgument[kArgumentMax + 1] = {};
    char secondArgument[kArgumentMax + 1] = {};
    char replyText[kReplyTextSize + 1] = {};
    char secondReplyText[kReplyTextSize + 1] = {};

    char econnTokenLine[64] = {};
    char saltedHash[65] = {};
    char errorText[kErrorTextSize + 1] = {};
    // The last final reply line the service sent (without CR LF, cut to fit): the reason a
    // task that the service refused reports when the slot's error text is empty.
    char lastReply[160] = {};
    int32_t protectLevel = 0;
    uint64_t protectStep = 0;
    uint64_t protectNonce = 0;
    uint64_t protectCounter = 0;
    char protectKey[129] = {};
    char sessionKey[130] = {};
    // SHA-256 of the control connection's certificate: every TLS data connection must show
    // the same one.
    uint8_t controlCertificate[32] = {};
    uint8_t controlCertificateSet = 0;
    // Set by a TLS handshake whose service showed a certificate other than the pinned one:
    // both fingerprints as hexadecimal text, for the user to decide.
    uint8_t certificateChanged = 0;
    char pinnedFingerprint[65] = {};
    char shownFingerprint[65] = {};
    uint8_t sslWantsWrite = 0;  // the TLS library last asked to write on the control connection
    char commandBuffer[kCommandBufferSize + 1] = {};
    char replyBuffer[kReplyBufferSize + 1] = {};
    char receiveBuffer[kReceiveBufferSize + 1] = {};
    char dataCommand[kDataCommandSize] = {};
    std::unique_ptr<char[]> dataBuffer;      // dataCapacity + kDataBufferSpare bytes
    std::unique_ptr<ZR_AsyncFileRW> diskIo;  // transfer slots with the disk I/O option
    platform::Thread thread;
};

// Line id and sequence number of the joint lines; both change before every line sent.
struct ZR_JointCounter {
    uint64_t id = 0;
    uint32_t sequence = 0;
    void start(uint32_t threadId, uint64_t random);
    // s += tick mod seqMod; s += (s + seqAdd > 10) ? seqAdd : seqLow;
    // d = rotl1(d + tick mod idMod); d += (d + idAdd > 1000) ? idAdd : idLow.
    void advance(uint32_t seqMod, uint32_t seqAdd, uint32_t seqLow, uint32_t idMod, uint64_t idAdd,
                 uint64_t idLow);
};

// The requests of one file of a joint download that are on their way: its FILE line, and its
// READ from the start when no local copy waits for FILE's answer (to be skipped or resumed).
struct ZR_JointSent {
    bool file = false, read = false;
};

// What FILE told of the remote file of a joint download: its status, size and time.
struct ZR_JointRemote {
    int status = 0;
    int64_t size = 0, time = 0;
};

// FILE's answer for a file of a joint upload that came before the file's turn.
struct ZR_JointAhead {
    bool known = false;
    ZR_JointRemote remote;
};

// The reasons a tail probe (TFBS) ends the exchange with: a refusing code, a reply without its
// '*', a reply whose count cannot be read.
struct ZR_JointTailReasons {
    const char* code;
    const char* star;
    const char* count;
};

// What the head of a single-file transfer learned: the remote file's size, creation and
// modification times (SIZT), the local file's, and whether the transfer continues a partial copy.
struct ZR_TransferFacts {
    int64_t remote[3] = {-1, 0, 0};
    int64_t localSize = 0, localCreate = 0, localModify = 0;
    bool haveLocal = false;
    bool resume = false;
};

using ZR_ThreadLogCallback = std::function<void(int slot, const char* text, int kind)>;
using ZR_CommonTaskDoneCallback = std::function<void(int32_t taskId, uint64_t tag)>;
using ZR_TaskCallback = std::function<void(int slot, const ZR_QornClient_Taskdata& task)>;
using ZR_ThreadStateCallback = std::function<void(int slot, int state, int32_t value)>;

// A file of a remote folder's listing: its name, size and modification time.
struct ZR_ListedFile {
    std::string name;
    int64_t size = 0, time = 0;
};

// The counters that a folder walk adds to: bytes moved, files failed, files done.
struct ZR_TreeCounters {
    int64_t* bytes;
    int32_t* failed;
    int32_t* done;
    void add(int64_t b, int32_t f, int32_t d) const {
        *bytes += b;
        *failed += f;
        *done += d;
    }
};

class ZR_QornClient {
public:
    ZR_QornClient();
    virtual ~ZR_QornClient();
    ZR_QornClient(const ZR_QornClient&) = delete;
    ZR_QornClient& operator=(const ZR_QornClient&) = delete;

    // ---- set-up, work threads and the task queue (qornclient.cpp) -----------------------
    bool Setup();
    bool SetServerPara(const char* address, const char* user, const char* password,
                       const char* responseCode, bool tls, bool fixedConnect, uint16_t port,
                       uint64_t shakeCode, bool backupMode, bool fileTls, bool fixedResponse,
                       bool listTls);
    bool StartWorkThreads();
    void StopWorkThreads(bool shutdownSockets);
    void StopAll();
    bool SetCommonTaskPara(int32_t op, const char* first, const char* second, uint64_t tag,
                           int32_t replyTimeout, int32_t taskId);
    // The next task id under the queue lock: 1 to 2147483647, then 1 again.
    int32_t NextTaskId();
    // Posts the wake-up message to every running transfer slot; the count of posts made.
    int WakeTransferSlots();
    // Takes a queued task out by id (false when a slot already took it).
    bool RemoveQueuedTask(int32_t taskId);
    size_t QueuedTaskCount();
    // Time-outs as used: values below 6 s take the defaults.
    int32_t effectiveConnectTimeout() const;
    int32_t effectiveCommandTimeout() const;

    // ---- a slot's control connection (control.cpp) --------------------------------------
    uint64_t MakeRandom64();
    int ReadFullLine(ZR_QornClient_Slot* slot, int timeoutSeconds, int* replyCode, bool consume);
    int SendCommand(ZR_QornClient_Slot* slot, const char* command, size_t length, char* reply,
                    size_t replySize, int timeoutSeconds, int* replyCode);
    int64_t List(ZR_QornClient_Slot* slot, const char* folder, bool* refused);

    // ---- log-in and command protection (login.cpp) --------------------------------------
    int Login(ZR_QornClient_Slot* slot);
    int CommandProtect(ZR_QornClient_Slot* slot, int kind, const char* argument);

    // ---- the transfer tasks: single files (transfer.cpp) ----------------------------------
    int DownloadFile(ZR_QornClient_Slot* slot, const char* remoteFolder, const char* localPath,
                     const char* remoteName, bool skipIdentical, bool fileTime, bool continueMode,
                     int64_t* bytes);
    int UploadFile(ZR_QornClient_Slot* slot, const char* remoteFolder, const char* localPath,
                   const char* remoteName, bool skipIdentical, bool fileTime, bool continueMode,
                   int64_t* bytes);
    int MakeRemoteDir(ZR_QornClient_Slot* slot, const char* path);

    // ---- joint transfers (joint.cpp) --------------------------------------------------------
    int JointDownloadNames(ZR_QornClient_Slot* slot, const char* nameList, const char* localFolder,
                           const char* remoteFolder, bool skipIdentical, bool fileTime,
                           bool continueMode, int64_t* bytes, int32_t* failed, int32_t* done);
    int JointDownloadFolder(ZR_QornClient_Slot* slot, const char* localFolder,
                            const char* remoteFolder, bool skipIdentical, bool fileTime,
                            bool continueMode, int64_t* bytes, int32_t* failed, int32_t* done);
    int JointUploadNames(ZR_QornClient_Slot* slot, const char* remoteFolder, const char* pathList,
                         bool skipIdentical, bool fileTime, bool continueMode, int64_t* bytes,
                         int32_t* failed, int32_t* done);
    int JointUploadFolder(ZR_QornClient_Slot* slot, const char* remoteFolder,
                          const char* localFolder, bool skipIdentical, bool fileTime,
                          bool continueMode, int64_t* bytes, int32_t* failed, int32_t* done);

    // ---- folder trees and mirrors (tree.cpp) ------------------------------------------------
    // Depth-first walks: one listing and at most one joint transfer per folder. 1 the walk
    // ended (however many files failed), 0 refused at the top, negative ended the walk.
    int JointDownloadTree(ZR_QornClient_Slot* slot, const char* localFolder,
                          const char* remoteFolder, bool skipIdentical, bool fileTime,
                          bool continueMode, int64_t* bytes, int32_t* failed, int32_t* done);
    int JointUploadTree(ZR_QornClient_Slot* slot, const char* remoteFolder, const char* localFolder,
                        bool skipIdentical, bool fileTime, bool continueMode, int64_t* bytes,
                        int32_t* failed, int32_t* done);
    // Mirrors: the tree walks that first delete what the other side does not list (after a
    // complete listing only), then move the files without resuming.
    int MirrorDownloadTree(ZR_QornClient_Slot* slot, const char* localFolder,
                           const char* remoteFolder, bool skipIdentical, bool fileTime,
                           int64_t* bytes, int32_t* failed, int32_t* done);
    int MirrorUploadTree(ZR_QornClient_Slot* slot, const char* remoteFolder,
                         const char* localFolder, bool skipIdentical, bool fileTime, int64_t* bytes,
                         int32_t* failed, int32_t* done);

    // ---- map-file addresses, slot 0's common tasks 5 and 6 (mapurl.cpp) -------------------
    // The stream address of a mapped file into out (kMapAddressSize bytes): its length, 0
    // when the service refused or answered in another form, or a negative code.
    int MapFileUrl(const char* path, char* out);
    // The same for a media file and its companion (such as subtitles): the companion's
    // address, when the service names one, goes into companionOut.
    int MapStreamUrl(const char* path, char* out, char* companionOut);

    // ---- HTTP client and speed test (http.cpp) ------------------------------------------------
    bool StartHttpThread();
    void StopHttpThread();
    // Hands one fetch to the fetch thread: into the local file when localPath is given, else
    // into memory. The caller then waits until the fetch context is no longer busy and its
    // result is not 0, or sets its abort flag.
    bool HttpDownload(const char* url, const char* localPath, ZR_BinMemory* memory);
    // Starts a speed test from the reply text of the console command that armed it
    // ("200 " and the test path): false when the reply has no such path or the thread does
    // not start. The done or failed line goes to ThreadLogCallback.
    bool StartSpeedTest(const char* replyText);
    void StopSpeedTest();
    ZR_QornClient_Http* httpFetch() { return http_[0].get(); }
    ZR_QornClient_Http* httpSpeed() { return http_[1].get(); }

    // ---- mail-DNS look-up (pop3.cpp) ------------------------------------------------------------
    // Stops a look-up that still runs, clears the record and starts EmailDnsThread; the main
    // window then waits until the record's running flag clears and reads its result.
    bool StartEmailDns();
    void StopEmailDns();
    ZR_SmtpPop3Client* pop3() { return pop3_.get(); }
    ZR_QornClient_DnsTask dnsTask;

    ZR_QornClient_Slot* slot(int i) {
        return slots_ && i >= 0 && i < kClientSlotMax ? &slots_[i] : nullptr;
    }
    ZR_QornClient_Session* session() { return session_.get(); }

    // ---- settings (written by the main window before a connect) -------------------------
    uint8_t tlsOption = 0;
    uint8_t jointCheckOption = 0;
    uint8_t streamExtension = 0;
    uint8_t fixedResponse = 0;
    uint8_t listTls = 0;
    uint8_t fileTls = 0;
    uint8_t jointTls = 0;
    uint8_t qosOption = 0;
    uint8_t fixedConnect = 0;
    uint8_t backupMode = 0;
    uint8_t releasePreviousMap = 1;
    uint8_t localTree = 1;
    uint8_t hiddenFiles = 1;
    uint8_t tlsNoRenegotiation = 1;
    uint8_t commandProtectOption = 0;
    uint8_t diskIoOption = 1;
    uint8_t singleThread = 0;
    uint16_t serverPort = kDefaultServerPort;
    int32_t slotCount = 0;
    int32_t connectTimeout = kDefaultConnectTimeout;
    int32_t dataIdleTimeout = kDefaultDataIdleTimeout;
    int32_t commandTimeout = kDefaultCommandTimeout;
    int32_t dataOpenTimeout = kDefaultDataOpenTimeout;
    uint64_t shakeCode = 0;
    char userName[kTextFieldMax + 1] = {};
    char password[kTextFieldMax + 1] = {};
    char responseCode[kTextFieldMax + 1] = {};
    char serverAddress[kServerAddressMax + 1] = {};
    // Folder of the certificate pins (the client's data folder); empty: the default data
    // folder of the user.
    std::string dataFolder;

    // Callbacks (each may be empty; all run on work threads).
    ZR_ThreadLogCallback ThreadLogCallback;
    ZR_CommonTaskDoneCallback CommonTaskDoneCallback;
    ZR_TaskCallback TaskStartCallback;
    ZR_TaskCallback TaskRecordCallback;
    ZR_ThreadStateCallback ThreadStateCallback;

    ZR_QosFunc qos;
    // Next task id that NextTaskId hands out (guarded by the queue lock).
    int32_t taskIdCounter = 1;
    // The queue lock guards the task queue and taskIdCounter; the common-task lock slot 0's
    // common-task fields.
    ZR_Lock queueLock;
    ZR_Lock commonTaskLock;

private:
    friend class ZR_EngineThread;
    friend bool queueTask(ZR_QornClient* engine, ZR_QornClient_Taskdata& task);

    // ---- work threads, slots, batches and common tasks (qornclient.cpp) ---------------------
    bool ResetSlots();
    void Release();
    void WorkThread(ZR_QornClient_Slot* slot);
    void RunCommonTask(ZR_QornClient_Slot* slot);
    void RunBatch(ZR_QornClient_Slot* slot);
    int64_t RunTask(ZR_QornClient_Slot* slot, ZR_QornClient_Taskdata& task);
    int ConsoleCommand(ZR_QornClient_Slot* slot);
    void EndBatch(ZR_QornClient_Slot* slot);
    void ReportBatchStartFailure(ZR_QornClient_Slot* slot, ZR_QornClient_Taskdata& task);
    // The words a failed task reports: "stopped" when the user stopped it, "connection lost:
    // ..." when the control connection broke, else the slot's error text, else the service's
    // last reply, else the result in words.
    static std::string TaskFailureReason(const ZR_QornClient_Slot* slot, int64_t result);
    void freeSlotConnections(ZR_QornClient_Slot* slot);
    void log(const ZR_QornClient_Slot* slot, const char* text, int kind = kLogPlain);
    void logAlways(const ZR_QornClient_Slot* slot, const char* text, int kind = kLogPlain);

    // ---- control connection, listing and folder commands (control.cpp) ----------------------
    int InitConfig();
    bool InitSessionData(ZR_QornClient_Slot* slot, bool full);
    int Connect(ZR_QornClient_Slot* slot);
    int SSL_Connect(ZR_QornClient_Slot* slot);
    bool tlsContextReady();
    // Closes the data connection; under TLS with its close notify unless `whole` is false
    // (an upload that did not send all its bytes).
    void CloseData(ZR_QornClient_Slot* slot, bool whole = true);
    bool ensureDataBuffer(ZR_QornClient_Slot* slot);
    // The steps of List.
    int listPrepare(ZR_QornClient_Slot* slot, const char* folder);
    int listOpenData(ZR_QornClient_Slot* slot, bool* tls);
    int listMakeRoom(ZR_QornClient_Slot* slot);
    int listReceive(ZR_QornClient_Slot* slot, bool tls, bool* refused, bool& complete);
    int ChangeDir(ZR_QornClient_Slot* slot, const char* folder, std::string& newFolder);
    int PrintWorkDir(std::string& folder);
    int RenameRemote(const char* oldName, const char* newName);

    // ---- the steps of Login (login.cpp), each 1 or the log-in's result --------------------------
    int loginSend(ZR_QornClient_Slot* slot, const char* text, ZR_LoginState& state);
    int loginConnect(ZR_QornClient_Slot* slot);
    int loginWelcome(ZR_QornClient_Slot* slot);
    int loginStartTls(ZR_QornClient_Slot* slot, ZR_LoginState& state);
    int loginUser(ZR_QornClient_Slot* slot, ZR_LoginState& state);
    int loginChooseMode(ZR_QornClient_Slot* slot, ZR_LoginState& state);
    int loginPassword(ZR_QornClient_Slot* slot, ZR_LoginState& state);
    int loginNewMode(ZR_QornClient_Slot* slot, const char* reply, const char* expectedAnswer,
                     bool haveResponseCode, bool protectOn);
    int loginOldMode(ZR_QornClient_Slot* slot, const char* passReply);

    // ---- data connections (dataconn.cpp) ------------------------------------------------------
    int OpenDataConnectAIO(ZR_QornClient_Slot* slot, bool listing, const char* command, bool* tls,
                           int kind);
    // The steps of OpenDataConnectAIO, each 1 or the open's result.
    int checkDataCommand(ZR_QornClient_Slot* slot, const char* command);
    int sendDataProtection(ZR_QornClient_Slot* slot, bool protP);
    int requestDataPort(ZR_QornClient_Slot* slot, bool protP, uint32_t& port);
    int readEconnReply(ZR_QornClient_Slot* slot, const char* reply, uint32_t& port);
    int readPasvReply(ZR_QornClient_Slot* slot, const char* reply, uint32_t& port);
    int readEpsvReply(ZR_QornClient_Slot* slot, const char* reply, uint32_t& port);
    int startDataCommand(ZR_QornClient_Slot* slot, uint32_t port, const char* command, int kind);
    bool dataConnected(ZR_QornClient_Slot* slot);
    int finishDataConnect(ZR_QornClient_Slot* slot, bool protP);
    int DataConnect(ZR_QornClient_Slot* slot, uint16_t port, int kind);
    int DataSslConnect(ZR_QornClient_Slot* slot);
    int SendFixToken(ZR_QornClient_Slot* slot, bool fixedResponse);
    int closeDataAndReadFinal(ZR_QornClient_Slot* slot, int withReply, const char* textWithReply,
                              int withoutReply, const char* textWithoutReply);
    // One receive or send on the data connection within 500 ms: bytes moved, 0 nothing yet,
    // kDataEnd an orderly end (a close, under TLS with close_notify), kDataBroken otherwise.
    static constexpr int kDataEnd = -1;
    static constexpr int kDataBroken = -2;
    int dataReceive(ZR_QornClient_Slot* slot, bool tls, char* into, size_t room, bool& wantWrite);
    int dataSend(ZR_QornClient_Slot* slot, bool tls, const char* from, size_t n, bool& wantRead);

    // ---- single-file transfers (transfer.cpp) ---------------------------------------------------
    int changeToTaskFolder(ZR_QornClient_Slot* slot, const char* remoteFolder);
    int transferStart(ZR_QornClient_Slot* slot, const char* remoteFolder, const char* remoteName,
                      bool upload, int* sizeCode, int64_t attrs[3]);
    // The head that DownloadFile and UploadFile share: the slot's checks, the remote folder,
    // SIZT, the local file, the skip of an identical file and the continue check. True when
    // the transfer goes on; false with the transfer's result in result.
    bool transferHead(ZR_QornClient_Slot* slot, const char* remoteFolder, const char* localPath,
                      const char* remoteName, bool upload, bool skipIdentical, bool fileTime,
                      bool continueMode, int64_t* bytes, ZR_TransferFacts& facts, int& result);
    int resumeCheck(ZR_QornClient_Slot* slot, const char* samplePath, int64_t continuePoint,
                    int64_t remoteSize, const char* remoteName);
    void extendOptionLine(ZR_QornClient_Slot* slot, bool resume, bool disk, int blockKiB);
    // Closes the data connection and reads the transfer's last reply into code: 1 after a whole
    // data phase; 0 when the data phase was aborted and the service still answered (the file
    // fails, the session stays); negative when the session is lost.
    int finalTransferReply(ZR_QornClient_Slot* slot, bool aborted, int* code);
    void receiveToFile(ZR_QornClient_Slot* slot, bool tls, std::FILE* file, ZR_AsyncFileRW* disk,
                       int64_t* bytes, int64_t& received, bool& writeFailed, bool& aborted);
    void sendFromFile(ZR_QornClient_Slot* slot, bool tls, std::FILE* file, ZR_AsyncFileRW* disk,
                      int64_t toSend, int64_t* bytes, bool& complete, bool& aborted);

    // ---- joint transfers (joint.cpp) ------------------------------------------------------------
    int SendJointLine(ZR_QornClient_Slot* slot, const char* bytes, int length, int timeoutSeconds);
    int ReadJointLine(ZR_QornClient_Slot* slot, int timeoutSeconds, int* replyCode);
    int JointCommand(ZR_QornClient_Slot* slot, const char* line, int length, int* replyCode,
                     char* reply, int replySize);
    int JointDownload(ZR_QornClient_Slot* slot, const char* localFolder, const char* remoteFolder,
                      const std::vector<std::string>& names, bool skipIdentical, bool fileTime,
                      int64_t* bytes, int32_t* failed, int32_t* done, bool continueMode);
    int JointUpload(ZR_QornClient_Slot* slot, const char* remoteFolder,
                    const std::vector<std::string>& paths, bool skipIdentical, bool fileTime,
                    int64_t* bytes, int32_t* failed, int32_t* done, bool makeFolder,
                    bool continueMode);
    int takeJointLine(ZR_QornClient_Slot* slot, int n, char* out, int outSize);
    int signJointLine(ZR_QornClient_Slot* slot, const char* text, char* out, size_t outSize);
    // Signs text and exchanges it as one joint command whose reply must pass its check: 1 with
    // the reply's code and checked text; 0 when the line cannot be signed (the file fails, the
    // exchange goes on); kJointEnded when the exchange ends (no reply, the slot stopped, a bad
    // reply).
    int jointCheckedCommand(ZR_QornClient_Slot* slot, const char* text, int& code,
                            std::string& replyText);
    // FILE for name on the counter's current step: 1 with the file's status, size and time, 0 or
    // kJointEnded as jointCheckedCommand (kJointEnded also for a refusing or malformed reply).
    int jointFileRequest(ZR_QornClient_Slot* slot, const ZR_JointCounter& counter,
                         const std::string& name, int& status, int64_t& size, int64_t& time);
    int jointPrepare(ZR_QornClient_Slot* slot, const char* remoteFolder, int protectCode,
                     const char* command, bool* tls, int kind);
    int32_t jointCheckMode(const ZR_QornClient_Slot* slot) const;
    int jointFinish(ZR_QornClient_Slot* slot, bool aborted, ZR_JointCounter& counter);
    // Reads the next joint reply, which must pass its check: 1 with its code and checked text,
    // kJointEnded when the exchange ends.
    int jointCheckedReply(ZR_QornClient_Slot* slot, int& code, std::string& replyText,
                          const char* noReply = "Send joint cmd failed 01");
    // Sends a joint download's requests for name in one write (see ZR_JointSent); false when
    // the exchange ends.
    bool jointSendRequests(ZR_QornClient_Slot* slot, const std::string& folder,
                           const std::string& name, int checkMode, ZR_JointCounter& counter,
                           ZR_JointSent& sent);
    // One file of a joint download whose requests `sent` may already be on their way; the
    // requests of `next` (when there is one) go out as soon as the service has taken this
    // file's READ, ahead of its data.
    int jointDownloadOne(ZR_QornClient_Slot* slot, const std::string& folder,
                         const std::string& name, const std::string* next, bool fileTime,
                         bool continueMode, int checkMode, ZR_JointCounter& counter, int64_t* bytes,
                         ZR_JointSent& sent, ZR_JointSent& nextSent);
    int jointReceiveData(ZR_QornClient_Slot* slot, std::FILE* file, ZR_AsyncFileRW* disk,
                         int checkMode, const std::string& name, int64_t* bytes, int64_t& received);
    // One file of a joint upload. FILE's answer for it may have come already (ahead); FILE for
    // the next path (when it is one to ask for) goes out in one write with this file's OPEN,
    // and its answer, read before OPEN's, lands in nextAhead.
    int jointUploadOne(ZR_QornClient_Slot* slot, const std::string& path, const std::string* next,
                       const ZR_JointAhead& ahead, ZR_JointAhead& nextAhead, bool fileTime,
                       bool continueMode, int checkMode, int blockSize, ZR_JointCounter& counter,
                       int64_t* bytes);
    // OPEN (line) exchanged with the FILE line of the next file sent ahead of it (nextFile,
    // nextLength 0 for none): 1 with OPEN's code, kJointEnded when the exchange ends.
    int jointOpenWithNext(ZR_QornClient_Slot* slot, const char* nextFile, int nextLength,
                          const char* line, int length, ZR_JointAhead& nextAhead, int& code);
    int jointEnd(ZR_QornClient_Slot* slot, const char* why);
    int jointSignedExchange(ZR_QornClient_Slot* slot, const char* line, int length, int& code,
                            std::string& replyText);
    int jointTailProbe(ZR_QornClient_Slot* slot, const char* text, const ZR_JointTailReasons& why,
                       std::string& replyText, size_t& star, int& count);
    int jointFileAnswer(ZR_QornClient_Slot* slot, int& status, int64_t& remoteSize,
                        int64_t& remoteTime);
    int jointDownloadResume(ZR_QornClient_Slot* slot, const std::string& path,
                            const std::string& name, int64_t localSize, ZR_JointCounter& counter,
                            bool& resume);
    int jointDownloadRead(ZR_QornClient_Slot* slot, const std::string& path,
                          const std::string& name, const ZR_JointRemote& remote, bool fileTime,
                          bool continueMode, int checkMode, ZR_JointCounter& counter, int& code,
                          bool& resume, int64_t& localSize);
    int jointDownloadFile(ZR_QornClient_Slot* slot, const std::string& path,
                          const std::string& name, const ZR_JointRemote& remote, bool resume,
                          int64_t localSize, int checkMode, int64_t* bytes);
    int jointUploadResume(ZR_QornClient_Slot* slot, const std::string& path,
                          const std::string& name, int64_t remoteSize, std::FILE* file,
                          ZR_JointCounter& counter, bool& resume);
    int jointSendBlocks(ZR_QornClient_Slot* slot, std::FILE* file, ZR_AsyncFileRW* disk,
                        int checkMode, int blockSize, ZR_JointCounter& counter, int64_t* bytes);
    // The skip of an identical file that a joint transfer makes after FILE, made from a listing
    // of the remote folder that a tree walk has just read: every name of `names` whose local
    // file (localBase + name) the listing shows with the same size and, with fileTime, the same
    // time counts as done in total and is logged as the joint transfer logs its skip; the
    // other names stay, in their order, for the joint transfer.
    // The log line of an identical file passed over: the skip with the local size, which
    // counts as the task's kept bytes.
    void jointLogSkip(const ZR_QornClient_Slot* slot, bool upload, int64_t size);
    void passListedCopies(const ZR_QornClient_Slot* slot, const std::string& localBase,
                          const std::vector<ZR_ListedFile>& listed, bool upload, bool fileTime,
                          std::vector<std::string>& names, const ZR_TreeCounters& total);

    // ---- folder trees (tree.cpp) ----------------------------------------------------------------
    // Makes the remote folder the current one, creating its last level when needed: 1 done, 0
    // refused, negative for the slot's conditions or a failed send.
    int MakeRemotePath(ZR_QornClient_Slot* slot, const char* path);
    // What a walk passes over in a folder (count files or folders, counted as failed) and a
    // folder it does not enter: logged with the folder and why.
    void treeSkipped(const ZR_QornClient_Slot* slot, const char* what, const char* folder,
                     const char* why, int32_t count, const ZR_TreeCounters& total);
    void treeNotEntered(const ZR_QornClient_Slot* slot, const char* folder, const char* why,
                        const ZR_TreeCounters& total);
    bool treeTooDeep(ZR_QornClient_Slot* slot, const char* folder, int depth,
                     const ZR_TreeCounters& total);
    // The plain files of one level of a tree download, in one joint download: 1 or negative.
    int downloadTreeFiles(ZR_QornClient_Slot* slot, const char* localFolder,
                          const char* remoteFolder, const std::vector<std::string>& files,
                          bool skipIdentical, bool fileTime, bool continueMode,
                          const ZR_TreeCounters& total);
    // One level of a tree download into localFolder, the folder named in parent's (the walk's
    // first level has none).
    int downloadTreeLevel(ZR_QornClient_Slot* slot, const char* localFolder,
                          const char* remoteFolder, bool skipIdentical, bool fileTime,
                          bool continueMode, const ZR_TreeCounters& total, int depth, bool mirror,
                          const platform::BoundedFolder* parent = nullptr);
    int uploadTreeLevel(ZR_QornClient_Slot* slot, const char* remoteFolder, const char* localFolder,
                        bool skipIdentical, bool fileTime, bool continueMode,
                        const ZR_TreeCounters& total, int depth, bool mirror);
    // The mirror upload's deletion pass: removes the remote entries of the current folder that
    // have no local match; the remote files that have one go to kept.
    int removeRemoteExtras(ZR_QornClient_Slot* slot, const char* remoteFolder,
                           const std::vector<std::string>& folders,
                           const std::vector<std::string>& files, std::vector<ZR_ListedFile>& kept);
    // The mirror download's deletion pass in one level: removes the local links, and the local
    // folders and files that the level's listing (names, kinds) does not hold.
    void removeLocalExtras(const ZR_QornClient_Slot* slot, const platform::BoundedFolder& level,
                           const std::string& localBase, const std::vector<std::string>& names,
                           const std::vector<int32_t>& kinds,
                           const std::vector<std::string>& localFolders,
                           const std::vector<std::string>& localFiles);
    // The log line of one deletion of a sync: what was deleted, or could not be.
    void logDeletion(const ZR_QornClient_Slot* slot, const char* what, const std::string& path,
                     bool done);

    // ---- map requests (mapurl.cpp), the HTTP threads (http.cpp), QoS (qos.cpp) ------------------
    int mapRequest(const char* path, char* out, char* companionOut, bool stream);
    // Releases the last mapped path (RMAP); false when the command could not be sent, which
    // breaks the slot.
    bool releaseLastMap(ZR_QornClient_Slot* slot);
    // Asks the service to map path (MAPS for a stream with its companion, MAPF for a file) and
    // takes the stream paths from its reply: 1 with text (and companion) set, 0 when the
    // request or reply is unusable, kMapNotSent when the command could not be sent.
    int askMap(ZR_QornClient_Slot* slot, const char* path, bool stream, std::string& text,
               std::string& companion);
    bool startContextThread(ZR_QornClient_Http* c, void (*body)(ZR_QornClient_Http*));
    void StopQos();

    // ---- state (qornclient.cpp builds and frees it) ---------------------------------------------
    ZR_Lock slotStateLock;  // held while a slot's state is reset
    uint64_t random_ = 0;
    ZR_Lock randomLock_;
    std::unique_ptr<ZR_QornClient_Http> http_[2];
    std::unique_ptr<ZR_SmtpPop3Client> pop3_;
    platform::Thread dnsThread_;
    std::unique_ptr<ZR_QornClient_Session> session_;
    std::unique_ptr<ZR_QornClient_Slot[]> slots_;
    std::unique_ptr<ZR_WaitMutex> pacing_;
    std::list<ZR_QornClient_Taskdata> queue_;
};

// Producers' common step: appends a copy of the task under the queue lock.
bool queueTask(ZR_QornClient* engine, ZR_QornClient_Taskdata& task);

// True for a remote name the transfers may send: not empty, shorter than 1500 bytes, none of
// " * / : < > ? \ | and no control character.
bool isPlainRemoteName(const char* name);

// True when the text holds a byte below 0x20 or DEL: such a name, path or argument is refused
// before any command line is formed, so that it can never end a line or start another.
bool hasControlCharacters(const char* text);

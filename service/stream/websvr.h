// ZR_WebSvr: the read-only HTTP and HTTPS stream service for mapped files, and its session
// record ZR_HttpSession.
//
// Up to four listeners (HTTP and HTTPS over IPv4 and IPv6) feed one accept thread. It takes a
// free session record for each connection and posts it to the server's thread pool as an
// HTTP task; a pool worker runs streamTask on the record, stage by stage: admission, TLS, one
// GET head, the map look-up, one reply head and the file or a byte range of it, and the close.
// Every reply closes the connection. A stage that must wait for its socket (the first byte,
// the handshake, more of the head, room for more of the file) parks the task and the worker
// leaves it; the poller thread waits on the parked sockets and their time-outs and posts each
// task to the pool again when it may go on. So a session holds a worker only while it works.
//
// A record is written by the accept thread only while it is free and by its stream task while
// it is in use (whichever thread runs it; `parked` hands it from one to the next); `used` is
// set last and cleared last. The status commands, the map upkeep and KILL read (KILL and stop
// also set `stop` and shut the socket down, which wakes a parked task) without a lock; a
// socket is closed only by its stream task or by close(), and other threads reach it only
// through borrowSocket.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/lock.h"
#include "foundations/random.h"
#include "platform/boundedfolder.h"
#include "platform/readyset.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "service/core/admission.h"
#include "service/core/firewall.h"
#include "service/core/netrecord.h"
#include "service/core/daemonlog.h"
#include "service/core/filesend.h"
#include "service/core/listenaddress.h"
#include "service/core/serversettings.h"
#include "service/core/tlsown.h"
#include "service/stream/mapfiles.h"
#include "stores/ftpaccount.h"
#include "stores/ftpresource.h"

class ZR_MMemXPool;
class ZR_NorvoThreadPool;

constexpr std::size_t kWebErrorTextMax = 200;
constexpr std::size_t kHttpHeadMax = 2198;  // longest request head
constexpr std::size_t kHttpHeadBuffer = 2200;
constexpr std::size_t kHttpReplyHeadMax = 2400;
constexpr std::size_t kHttpLogLineMax = 1480;
constexpr std::size_t kHttpHkeyLength = 10;
constexpr std::size_t kHttpExtensionMax = 7;
constexpr std::size_t kHttpBlockBuffer = 532480;  // 520 KiB from the memory pool (TLS)
// One read of the file under TLS, 64 KiB: the block is still in the processor's cache when
// OpenSSL copies it into its records, where a block of 512 KiB had left it and cost a tenth
// more processor time per request.
constexpr std::size_t kHttpFileRead = 65536;
constexpr std::size_t kThroughputBlock = 131072;
constexpr int64_t kThroughputArmSeconds = 65;
constexpr int64_t kThroughputRunSeconds = 132;
constexpr int kHttpSessionsMin = 8, kHttpSessionsDefault = 72, kHttpSessionsMax = 256;
constexpr int kHttpHeadTimeoutMin = 8, kHttpHeadTimeoutLow = 48, kHttpHeadTimeoutMax = 128;
// Who gets a session and who gives way: service/core/admission.h.
// A connection the service cannot serve (a full table, its client's share, a busy pool, or one
// that gave way before its head) is answered "503" with a Retry-After before the close: the
// seconds until a session in use is likely to be free for it (each turned-away client still
// waiting is given a session of its own), from what each stream has left to send and the pace
// of its reader, within these bounds; this many when the table knows no better.
constexpr int kHttpRetryAfterSeconds = 1;
constexpr int kHttpRetryAfterMax = 60;
// A stream's pace is judged from kHttpPaceFromMs after its start on (what the socket buffers
// took at once is not the reader's pace), once kHttpPaceWindowMs have passed; younger ones are
// judged by the pace of recent streams.
constexpr uint64_t kHttpPaceFromMs = 250;
constexpr uint64_t kHttpPaceWindowMs = 500;
constexpr uint64_t kHttpRetryAfterCacheMs = 100;
// The most promises of a session to come back for that are kept, per session of the table.
constexpr int kHttpPromisesPerSession = 4;
// TLS connections turned away are told so after their handshakes, each in a record of its own
// kept beside the table for refusals, an eighth of Max_session of them (at least one): enough
// for a crowd of refusals one after another, few enough that refusals cannot take much memory
// or processor time. While every session and every refusal record is taken, new TLS
// connections wait in the listen queue.
constexpr int kHttpRefusalShare = 8;
// The longest a reply head may take to go out.
inline constexpr int64_t kHeadSendSeconds = 65;
// The accept thread's lines when a session gives way to a new connection (its position).
inline constexpr char kLogGaveWayBeforeHead[] =
    "Http main: <position=%d without a head gives way to a new connect>\r\n";
inline constexpr char kLogReaderGaveWay[] =
    "Http main: <position=%d, the slowest reader of a full table, gives way to a new "
    "connect>\r\n";
// Test-only: a number of milliseconds in this variable stands for kHttpFloorAfterMs (read once).
inline constexpr char kHttpFloorAfterEnv[] = "NORVO_STREAM_FLOOR_AFTER_MS";
uint64_t streamFloorAfterMs();
// The bytes a reply to one range of a file of size bytes sends, from first on: the range as
// parsed (-1 where a number was absent; "bytes=-N" is the last N bytes, an end past the file
// is cut to its last byte). False when the range does not fit the file (416).
bool replyRange(int64_t rangeFirst, int64_t rangeLast, int64_t size, int64_t& first,
                int64_t& length);
// The end of a reply: its last bytes, at most this many, go into the socket in a write or
// two. While its session writes them, for at most kReplyEndGraceMs, the session no longer
// counts for its client's share.
constexpr int64_t kReplyEndBytes = 256 * 1024;
constexpr uint64_t kReplyEndGraceMs = 100;
// Milliseconds a new connection has to send its first byte (the request head or the TLS
// hello). Players and browsers send at once; a preconnect that is never used, or a client
// that only holds the connection, gives its session back after this instead of Get_timeout.
constexpr uint32_t kHttpFirstByteMs = 5000;
// How long a file send waits for a full socket on its worker before it parks: a reader on a
// fast link frees room within a moment, and costs no hand-over to the poller and back.
constexpr uint32_t kParkAfterMs = 1;
constexpr unsigned kWebAcceptStack = 4u * 1024u * 1024u;
constexpr int kWebAcceptBurst = 32;

// Listener order of the service.
enum ZR_WebListener : int {
    kWebHttpV4 = 0,
    kWebHttpsV4 = 1,
    kWebHttpV6 = 2,
    kWebHttpsV6 = 3,
    kWebListenerCount = 4
};

// Task states (state) and request codes (requestCode) of a stream session.
enum ZR_HttpState : uint16_t {
    kHttpStarted = 1,
    kHttpAdmitted = 2,
    kHttpMapsPresent = 4,
    kHttpTlsReady = 5,
    kHttpHeadRead = 7,
    kHttpHeadParsed = 8,
    kHttpStreaming = 10,
};
enum ZR_HttpRequestCode : uint16_t {
    kReqNoMap = 2001,
    kReqThroughput = 2002,
    kReqRangeUnfit = 2003,
    kReqShortHead = 2051,
    kReqNoBlankLine = 2052,
    kReqHeadTooShort = 2053,
    kReqFirstLineShort = 2054,
    kReqNotGet = 2055,
    kReqNoSlash = 2056,
    kReqExtensionLong = 2057,
    kReqNoSecondSlash = 2058,
    kReqNothingAfterSlash = 2059,
    kReqHkeyLength = 2060,
    kReqDir64NotHex = 2061,
    kReqNoVn = 2062,
    kReqKeysNotHex = 2063,
    kReqRangeComma = 2070,
    kReqRangeNoDash = 2071,
    kReqRangeNegative = 2072,
    kReqRangeEndBelowStart = 2073,
    kReqRangeOverflow = 2074,
    kReqNoFile = 4000,
    kReqNoBuffer = 4001,
    kReqStreaming = 5000,
    kReqWorkerStop = 5004,
    kReqShortRead = 5005,
    kReqBlockNotSent = 5008,
    kReqSessionStop = 5010,
    kReqBelowFloor = 5011,
};

enum ZR_HeadPhase : uint8_t { kHeadAwaited = 0, kHeadTaken = 1, kHeadGaveWay = 2 };

// Where a stream task goes on when a pool worker takes it up: the stages of a request, in
// their order.
enum ZR_HttpStage : uint8_t {
    kStageOpen = 0,       // the address rules and the map table
    kStageFirstByte = 1,  // TLS: the client's first byte
    kStageHandshake = 2,
    kStageHead = 3,     // the request head
    kStageRequest = 4,  // the head's parse, the map look-up and the reply head
    kStageBody = 5,     // the file or its range
};
// What a stage came to: the next stage is set, the task waits for its socket, or it ends.
enum class ZR_HttpStep : uint8_t { kNext, kWait, kEnd };

// The rate floor's record of one file send.
struct ZR_FloorState {
    uint64_t startTick = 0;
    uint64_t afterMs = 0;
    uint64_t nextLook = 0;
    bool below = false;
    int64_t moved = 0;  // file bytes the socket (or TLS) took
};

class ZR_HttpSession {
public:
    ZR_HttpSession();
    virtual ~ZR_HttpSession();
    ZR_HttpSession(const ZR_HttpSession&) = delete;
    ZR_HttpSession& operator=(const ZR_HttpSession&) = delete;

    // Frees the block buffer, shuts TLS and the socket down and closes them, hands the
    // session log to the web log and marks the record free.
    void close();
    // Clears the record for a new connection (the accept thread, before `used` is set).
    void resetForConnect();
    // Runs `use(fd)` on the socket from a thread other than the stream task's, unless the
    // socket was taken for closing already. takeSocket waits for such a use to end, so the
    // number `use` gets cannot meanwhile name a newer connection's socket; `use` must not
    // block.
    template <class Use>
    void borrowSocket(Use&& use) const {
        borrowers.fetch_add(1);
        const int fd = socket.load();
        if (fd != platform::kInvalidSocket) use(fd);
        borrowers.fetch_sub(1, std::memory_order_release);
    }
    // Takes the socket out of the record for closing, once no other thread uses it.
    int takeSocket();

    std::atomic<uint8_t> used{0};
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> isIpv4{1};
    uint8_t tls = 0;
    // Turned away (a TLS connection the table had no session for): answered 503 after its
    // handshake, in one of the few records refusals may hold.
    std::atomic<uint8_t> refusing{0};
    // Set while the session runs the throughput test, with its client's key, so that other
    // sessions can tell without reading the record's address.
    std::atomic<uint8_t> throughput{0};
    std::atomic<uint64_t> throughputClient{0};
    uint8_t range = 0;
    uint16_t index = 0;
    uint16_t tlsWant = 0;
    std::atomic<uint16_t> requestCode{0};
    std::atomic<uint16_t> sendCode{0};
    std::atomic<uint16_t> state{0};
    std::atomic<int32_t> headLength{0};  // request head bytes read so far
    std::atomic<uint32_t> serial{0};
    std::atomic<int32_t> mapPosition{-1};
    std::atomic<uint32_t> mapSerial{0};
    std::atomic<int> socket{platform::kInvalidSocket};
    mutable std::atomic<int> borrowers{0};  // threads inside borrowSocket
    std::atomic<int64_t> connectTime{0};
    std::atomic<int64_t> lastSendTime{0};
    std::atomic<int64_t> fileSize{0};
    std::atomic<int64_t> rangeStart{0};
    std::atomic<int64_t> rangeLength{0};
    std::atomic<int64_t> bytesSent{0};
    std::atomic<uint64_t> streamTick{0};  // tick count at which the file send began
    // The reader's pace: bytes a millisecond since the stream's pace mark, worked out every
    // half second (0: not known yet).
    std::atomic<double> pace{0};
    uint64_t paceMarkTick = 0;  // the mark: kHttpPaceFromMs into the stream
    int64_t paceMarkBytes = 0;
    uint64_t paceTick = 0;  // when the pace was last worked out
    // The tick count at which the session began to write the end of its reply (0: not yet). A
    // client may connect again as soon as the last bytes came, before it sees the close.
    std::atomic<uint64_t> lastWriteTick{0};
    // The tick count of the accept (written by the accept thread before `used`).
    std::atomic<uint64_t> acceptTick{0};
    // The tick count at which the body's send began (0: none yet) and the body bytes the
    // socket took since: the accept thread measures a reader's rate by them.
    std::atomic<uint64_t> bodyTick{0};
    std::atomic<int64_t> bodyTaken{0};
    // kHeadAwaited until the stream task has its whole head (kHeadTaken) or the accept thread
    // made the session give way (kHeadGaveWay); whichever moves it first decides.
    std::atomic<uint8_t> headPhase{0};
    // The request's range as parsed: -1 where a number was absent.
    int64_t rangeFirst = -1;
    int64_t rangeLast = -1;
    ZR_MapKeys keys;
    uint8_t peerAddress[16] = {};
    platform::SocketAddress peerSockaddr;
    char hkey[kHttpHkeyLength + 1] = {};
    char extension[kHttpExtensionMax + 1] = {};
    char mime[kMapMimeMax + 1] = {};
    char path[kMapPathMax + 1] = {};
    char replyHead[kHttpReplyHeadMax] = {};
    char head[kHttpHeadBuffer + 1] = {};
    char logLine[kHttpLogLineMax] = {};
    char* blockBuffer = nullptr;
    ZR_MMemXPool* blockPool = nullptr;  // where blockBuffer goes back to
    SslPtr tlsConn;
    ZR_MFile file;
    ZR_MinMemLog sessionLog;

    // The task between its turns on pool workers. A worker that must wait for the socket sets
    // waitWrite and waitMs and parks the task; `parked` is set last and taken (exchanged for 0)
    // by whichever thread resumes it, so one worker at a time runs a session's task.
    uint8_t stage = kStageOpen;
    uint8_t waitWrite = 0;
    uint32_t waitMs = 0;
    std::atomic<uint8_t> parked{0};
    std::atomic<uint64_t> parkUntil{0};          // tick count at which the wait is over
    int armedSocket = platform::kInvalidSocket;  // the socket as the ready set knows it
    uint64_t firstByteBy = 0;                    // tick count by which the first byte is due
    uint64_t stageTick = 0;                      // tick count at which the stage began
    int idleTries = 0;
    bool whole = false;  // the file went out whole
    ZR_SendState send;
    ZR_FloorState floor;
};

// The share and backup folders that mapped files are opened below, each opened at its first
// use and held while the service runs: a request then opens only its file, beneath the held
// folder, instead of walking the folder's whole path first. Places are filled once and never
// change, so lookups take no lock. Each folder is opened as configuredroots.h opens it (the
// folder found when the configuration was read), and used only while its path still leads to
// it, looked at again at most kRecheckMs after the last look: a folder moved away, or one
// swapped for a link or made anew at its path, stops being served within that time.
class ZR_RootFolders {
public:
    // Every share and every account's backup folder fits.
    static constexpr int kMax = static_cast<int>(kMaxShares) + kAccountSlotCount;
    static constexpr uint64_t kRecheckMs = 1000;
    // The held folder of root (a path from the map table): opened now when it is new; null
    // when it cannot be opened, every place is taken or root no longer leads to the held
    // folder (the caller then tries to open the configured folder itself).
    const platform::BoundedFolder* find(std::string_view root);

private:
    struct Place {
        std::string path;
        platform::BoundedFolder folder;
        std::atomic<uint64_t> checkedAt{0};  // tick count of the last look at the path
    };
    const platform::BoundedFolder* stillAt(Place& p);
    Place places_[kMax];
    std::atomic<int> filled_{0};  // places below it are complete
    ZR_Lock fillLock_;
};

class ZR_WebSvr {
public:
    ZR_WebSvr();
    virtual ~ZR_WebSvr();
    ZR_WebSvr(const ZR_WebSvr&) = delete;
    ZR_WebSvr& operator=(const ZR_WebSvr&) = delete;

    bool start();
    void stop();
    // The HTTP task a pool worker runs for one accepted stream connection: -1 without a
    // service, -2 for an index outside the table, else true when a file went out whole.
    static int streamTask(int sessionIndex, uint8_t ipv6, int zero,
                          std::atomic<uint8_t>* stopRequest, void* service);
    // The map table's session lookup (see ZR_MapSessionLookup).
    static int findSessionByMap(int hint, int position, uint32_t serial, bool isIpv4,
                                void* service);
    // Stream tasks that are parked, waiting for their sockets (probe and benchmarks).
    int parkedCount() const;
    int listSession(int position, char* out, std::size_t size);
    int listSessionNext(int position, char* out);
    bool writeLog(const char* text, int length, bool addLineEnd);

    // Arms the throughput test for one client (SNMF): fresh keys, armed for 65 s, one request.
    // The reply text "200 1/vn_%x_%x.mem\r\n" goes to out; its length, or -1 when it does not fit.
    int armThroughputTest(bool isIpv4, const uint8_t address[16], char* out, std::size_t size);

    ZR_HttpSession* sessionAt(int index) const {
        return sessions_ && index >= 0 && index < recordCount_ ? &sessions_[index] : nullptr;
    }
    uint16_t listenerPort(int which) const { return listenerPorts_[which]; }

    ZR_HttpSettings settings;  // switches, ports, time-outs (copies made by the loader)
    ZR_DaemonLog webLog;       // wlog.txt
    ZR_MinMemLog log;          // the accept thread's line log; handed to the web log
    ZR_IPFireWall firewall;
    ZR_NetRecord records[3];  // connections over IPv4, over IPv6, visitors
    SslCtxPtr tlsContextV4;   // a reference of the server's contexts (sharedSslCtx)
    SslCtxPtr tlsContextV6;
    ZR_MapFiles* mapTable = nullptr;
    ZR_MMemXPool* memoryPool = nullptr;
    ZR_NorvoThreadPool* threadPool = nullptr;
    int32_t lastError = 0;
    char errorText[kWebErrorTextMax + 1] = {0};
    ZR_ListenFailure listenFailure;  // why start could not open a listener

    std::atomic<bool> runningFlag{false};  // set while the service runs (probe code 9004)
    std::atomic<bool> stopping{false};
    ZR_Lock lock;  // the bytes-sent total (probe code 4001)
    int32_t sessionCount = 0;
    int64_t creationTime = 0;

    std::atomic<uint64_t> acceptedCount{0}, refusedCount{0}, transferCount{0};
    std::atomic<uint64_t> fatalCount{0}, poolFullCount{0}, diskReadErrorCount{0};
    std::atomic<uint64_t> badIndexCount{0};
    std::atomic<uint64_t> addressFullCount{0};  // refused: the client held its share
    std::atomic<uint64_t> bytesSentTotal{0};

    // Throughput-test record. SNMF writes every field and publishes `armed` last (release);
    // the stream task reads `armed` first (acquire).
    struct ThroughputTest {
        std::atomic<uint8_t> armed{0};
        uint8_t isIpv4 = 1;
        ZR_MapKeys keys;
        char extension[4] = {};
        int64_t armedAt = 0;
        int64_t startedAt = 0;
        uint8_t address[16] = {};
    } throughputTest;

    // Thread control of the accept thread.
    std::atomic<uint8_t> acceptRunning{0};
    std::atomic<uint8_t> acceptStopRequest{0};
    std::atomic<uint8_t> acceptStarted{0};
    std::atomic<uint32_t> acceptThreadId{0};

    // Clock (Unix seconds); tests step it through the time rules.
    int64_t (*clock)() = nullptr;

private:
    int64_t now() const;
    bool openListeners();
    void closeListeners(bool close);
    void acceptThread();
    void takeConnection(platform::Socket s, const platform::SocketAddress& peer, bool ipv4,
                        bool tls);
    // The record a new connection of client takes (null: refused); may make a session that
    // has not read its head give way.
    ZR_HttpSession* admit(const uint8_t address[16], bool ipv4);
    // Makes the session give way to a new connection: one chosen before its head is told to
    // come again, a reader's send ends. False when the head of one chosen before it came
    // meanwhile: it is a reader now, which only the reader rule may choose.
    bool giveWayFor(ZR_HttpSession& chosen, bool beforeItsHead);
    // The record for a new connection once a session gave way to it: free, or, when null, the
    // one that gave way once it is free, waiting at most kHttpYieldWaitMs; null when none freed.
    ZR_HttpSession* freedRecord(ZR_HttpSession& chosen, ZR_HttpSession* free);
    // Tells a connection that cannot be served so (plain: a 503 status line) and closes it.
    void refuse(platform::Socket s, bool tls);
    // A free record for a TLS connection turned away (null: none).
    ZR_HttpSession* refusalRecord();
    // Whether a new TLS connection finds a record: a free session or a free refusal record.
    bool tlsRecordFree() const;
    void closeAllSessions();
    // Runs the task's stages until it waits (2: parked) or ends (1: the file went out whole).
    int runSession(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop);
    // Security: the address rules (Net_type, the firewall) of a new session.
    bool checkRemoteIp(const ZR_HttpSession& s);
    ZR_HttpStep openSession(ZR_HttpSession& s);
    // Logs line and ends the task.
    ZR_HttpStep ended(ZR_HttpSession& s, const char* line);
    ZR_HttpStep noRequest(ZR_HttpSession& s);
    ZR_HttpStep handshakeFailed(ZR_HttpSession& s);
    bool newTlsConnection(ZR_HttpSession& s);
    int readTlsHead(ZR_HttpSession& s, std::size_t got);
    // Tells the session's client to come again (503 with Retry-After).
    void tellBusy(ZR_HttpSession& s);
    // The Retry-After of a connection turned away: when a session is likely to be free for it.
    int retryAfterSeconds();
    // When the sessions in use are likely to end (sessionEnds_, meanStreamMs_).
    void predictSessionEnds(uint64_t tick);
    // Adds the end of r's stream at pace (bytes a millisecond); its whole length in ms.
    double addSessionEnd(const ZR_HttpSession& r, double pace, uint64_t tick);
    // Takes the pace of a stream that ends into the pace of recent streams.
    void noteStreamRate(const ZR_HttpSession& s);
    // Moves the stream's pace mark on (its stream task, after bytes moved).
    static void notePace(ZR_HttpSession& s, uint64_t tick);
    ZR_HttpStep awaitFirstByte(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop);
    ZR_HttpStep shakeHands(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop);
    ZR_HttpStep takeHead(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop);
    ZR_HttpStep answerRequest(ZR_HttpSession& s);
    ZR_HttpStep streamBody(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop);
    bool requestParsed(ZR_HttpSession& s);
    // The map look-up: 1 a file, 0 the throughput test, -1 none (answered).
    int requestedFile(ZR_HttpSession& s);
    ZR_HttpStep sendReplyHead(ZR_HttpSession& s);
    // The head read so far: its length once whole, kHeadWaits to wait, else a failure.
    int readHead(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop);
    int parseHead(ZR_HttpSession& s);
    // The path of the request line (from its '/' to lineEnd): the map keys and the extension.
    int parsePath(ZR_HttpSession& s, const char* path, const char* lineEnd);
    int parseRange(ZR_HttpSession& s, const char* value);
    int findFile(ZR_HttpSession& s);
    // The throughput test, when the request is its armed one: 0 to run it, kThroughputBusy
    // (-4) when the client runs one already, 1 when the request is not the test's.
    int takeThroughputTest(ZR_HttpSession& s);
    // Opens the mapped file at s.path (its first rootLength bytes the share or backup folder):
    // 0, or -2 / -3 as findFile.
    int openMapped(ZR_HttpSession& s, std::size_t rootLength, platform::FileHandle& f,
                   platform::FileStat& st);
    bool clientRunsThroughput(const ZR_HttpSession& s) const;
    // With more (plain only), the bytes wait for the next send.
    bool sendHead(ZR_HttpSession& s, const char* data, int64_t length, int64_t seconds,
                  bool more = false);
    // The start of a file send: its buffer (TLS), its floor and its place in the file.
    bool beginFile(ZR_HttpSession& s);
    // Sends on: kSendDone once all went out, kSendWouldBlock to wait, else the failure.
    int sendFile(ZR_HttpSession& s, std::atomic<uint8_t>* workerStop);
    // The codes of a file send that ended with result.
    void fileSendEnded(ZR_HttpSession& s, int result);
    void streamThroughput(ZR_HttpSession& s);
    void endSession(ZR_HttpSession& s, bool streamedWhole);
    void sessionLogf(ZR_HttpSession& s, int minLevel, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    bool stopped(const ZR_HttpSession& s, std::atomic<uint8_t>* workerStop) const;
    // Whether Get_timeout has passed since the connection began (its head is late).
    bool headLate(const ZR_HttpSession& s) const;

    // The poller: one thread that waits on the sockets of parked tasks and their time-outs and
    // hands each task that may go on back to the pool.
    bool startPoller();
    void stopPoller();
    void pollThread();
    // Parks s's task (its worker then leaves it): it waits for its socket, or s.waitMs.
    void park(ZR_HttpSession& s);
    // Hands a task taken from its park to a pool worker.
    void resume(ZR_HttpSession& s);
    // Parks s's task to be offered to the pool again in a moment (every stream worker busy).
    void offerAgain(ZR_HttpSession& s);
    // Wakes the poller if it would sleep past until.
    void pollBy(uint64_t until);

    std::atomic<int> listeners_[kWebListenerCount] = {
        platform::kInvalidSocket, platform::kInvalidSocket, platform::kInvalidSocket,
        platform::kInvalidSocket};
    uint16_t listenerPorts_[kWebListenerCount] = {};
    // The table: sessionCount sessions, then the records of refusals (recordCount_ in all).
    std::unique_ptr<ZR_HttpSession[]> sessions_;
    int32_t recordCount_ = 0;
    // For admit (the accept thread): the sessions in use, as the admission snapshot has them.
    std::vector<ZR_StreamSession> seen_;
    ZR_NoLockRandom64 random_;
    ZR_RootFolders rootFolders_;
    platform::Thread acceptThread_;
    platform::ReadySet readySet_;
    platform::Thread pollThread_;
    std::atomic<uint8_t> pollStop_{0};
    std::atomic<uint64_t> pollWakeAt_{0};  // tick count at which the poller looks next
    std::atomic<double> recentRate_{0};    // bytes a millisecond of recent streams
    // For retryAfterSeconds (under retryLock_): the predicted ends of the sessions in use, as
    // tick counts in order, worked out at most every kHttpRetryAfterCacheMs; the mean length
    // of their streams; and the times told to clients turned away that are still ahead.
    ZR_Lock retryLock_;
    std::vector<uint64_t> sessionEnds_;
    uint64_t sessionEndsAt_ = 0;
    uint64_t meanStreamMs_ = 0;
    std::vector<uint64_t> promised_;
    bool started_ = false;
};

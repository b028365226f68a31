// ZR_FtpSession: the state of one control connection of the FTP command server.
//
// The server keeps two fixed arrays of these records (IPv4 and IPv6, Max_users each), made
// once at start. The FTP main listener prepares a free record with resetForConnect, stores the
// socket and addresses, sets inUse and posts the session task, which owns the record for the
// life of the connection. Handlers read and write the fields directly; replies, log lines and
// the failed-login line are built in the record's own buffers, so no command needs the heap.
//
// A record in use is written only by the pool thread that runs its task. Another session's
// KILL may set stopRequested, and the status commands read the fields of other sessions
// without a lock: those fields are ZR_Shared, whole values read and written atomically
// (relaxed), so a reader never sees a torn value. Use them like plain values; pass `.get()`
// (or a cast) to printf-style formatting.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "foundations/lock.h"
#include "foundations/random.h"
#include "platform/confinement.h"
#include "platform/socket.h"
#include "ftpcheck/protectcheck.h"
#include "service/core/codes.h"
#include "service/core/daemonlog.h"
#include "service/core/tlsown.h"

class ZR_QornSvr;

// Sizes of the record's fixed buffers (each array is one or two bytes longer for the zero).
constexpr std::size_t kMaxCommandLine = 1578;  // bytes before the LF of one command line
constexpr std::size_t kRecvBufferData = 1680;  // receive area
constexpr std::size_t kReplyMax = 4000;        // longest reply
constexpr std::size_t kLogLineLimit = 1680;    // a session log line is cut here
constexpr std::size_t kTagTextSize = 514;
constexpr std::size_t kFailLineLimit = 512;  // failed-login line: at most 511 characters
constexpr std::size_t kCurrentDirSize = 1283;
constexpr std::size_t kUserNameMaxText = 128;  // longest login name
constexpr int kUnknownAccountSlot = 32;        // the fallback slot of a session not logged in
constexpr int kProxyAccountSlot = 7;
constexpr int kAdminAccountSlot = 0;
constexpr int kTempAccountSlot = 2;
constexpr int kNoCommand = 128;  // lastCommand after reset
constexpr int32_t kEconnSemaphoreMax = 72;

// Session stages (stage), shown as "ext:" in the status lines.
enum ZR_SessionStage : uint16_t {
    kStageFirewall = 1,
    kStageNetType = 2,
    kStageImplicitTls = 7,
    kStageWelcomePlain = 8,
    kStageWelcomeTls = 9,
    kStageReady = 10,
    kStageWaitLine = 11,
    kStageLineReceived = 12,
    kStageLengthCheck = 15,
    kStageParsing = 16,
    kStageDispatching = 20,
    kStageCommandDone = 21,
    kStageClosing = 98,
    kStageClosed = 100,
};

// A field that other threads read (and, for stopRequested, write) without a lock.
template <typename T>
class ZR_Shared {
public:
    constexpr ZR_Shared(T v = T{}) noexcept : v_(v) {}
    ZR_Shared(const ZR_Shared&) = delete;
    T get() const noexcept { return v_.load(std::memory_order_relaxed); }
    operator T() const noexcept { return get(); }
    ZR_Shared& operator=(T v) noexcept {
        v_.store(v, std::memory_order_relaxed);
        return *this;
    }
    ZR_Shared& operator=(const ZR_Shared& o) noexcept { return *this = o.get(); }
    // Hands the record over: every write before it is seen by whoever reads it with acquire.
    void publish(T v) noexcept { v_.store(v, std::memory_order_release); }
    T acquire() const noexcept { return v_.load(std::memory_order_acquire); }
    // Single writer: read-modify-write without a locked instruction.
    ZR_Shared& operator+=(T d) noexcept { return *this = static_cast<T>(get() + d); }
    ZR_Shared& operator-=(T d) noexcept { return *this = static_cast<T>(get() - d); }
    ZR_Shared& operator++() noexcept { return *this += T(1); }
    T operator++(int) noexcept {
        T old = get();
        *this = static_cast<T>(old + 1);
        return old;
    }

private:
    std::atomic<T> v_;
};

// How far a passive data connection got while the session waited for its transfer command:
// taken from the listener (dataSocket is then the connection), its TLS handshake begun in
// dataTlsConn, that handshake done, or failed.
enum ZR_DataEarly : uint8_t {
    kDataEarlyNone,
    kDataEarlyAccepted,
    kDataEarlyHandshake,
    kDataEarlyReady,
    kDataEarlyFailed,
};

// Owns one TLS object, as the socket holders own a socket: frees it when it is replaced,
// reset or destroyed. It reads as the SSL* it holds, so the OpenSSL calls take it as it stands.
class ZR_TlsConn {
public:
    ZR_TlsConn() = default;
    ZR_TlsConn(const ZR_TlsConn&) = delete;
    ZR_TlsConn& operator=(const ZR_TlsConn&) = delete;

    ZR_TlsConn& operator=(SSL* tls) {
        reset(tls);
        return *this;
    }
    ZR_TlsConn& operator=(SslPtr tls) {
        tls_ = std::move(tls);
        return *this;
    }
    operator SSL*() const { return tls_.get(); }
    SSL* get() const { return tls_.get(); }
    // Frees the object held (without a TLS shutdown) and holds tls instead.
    void reset(SSL* tls = nullptr) {
        if (tls != tls_.get()) tls_.reset(tls);
    }

private:
    SslPtr tls_;
};

// Shuts a TLS object down (up to five tries, yielding between them) and frees it.
void shutdownAndFreeTls(ZR_TlsConn& tls);

class ZR_FtpSession {
public:
    ZR_FtpSession();
    virtual ~ZR_FtpSession();
    ZR_FtpSession(const ZR_FtpSession&) = delete;
    ZR_FtpSession& operator=(const ZR_FtpSession&) = delete;

    // Idle values of every field (the constructor calls it).
    void initFields();
    // Prepares the record for a new connection; connection number: the listener's count.
    bool resetForConnect(uint32_t connectionNumber);
    // Asks the session task to end: sets stopRequested and wakes the waits that watch
    // stopSignal (the control reads before the log-in, the control TLS handshake).
    void requestStop() {
        stopRequested = true;
        stopSignal.raise();
    }
    // Full close at the end of a session; clears inUse.
    void closeAll();
    // Closes both connections and clears the data state; the record stays in use.
    void closeConnections();
    // Closes the data connection after a transfer or listing.
    bool closeData(bool noShutdown, bool resetJoint);
    // "Ftp <%d:%x %s %I64x ssl:%d> %u code:%u %u " into out (kTagTextSize bytes); its length.
    int formatTag(char* out);
    // The failed-login line into out (kFailLineLimit bytes); its length, <= 0 on failure.
    int formatLoginFailLine(char* out);
    // The peer address as text ("%u.%u.%u.%u" or eight hex groups) into out (>= 40 bytes).
    int formatPeerAddress(char* out) const;
    // Stirs the session generator with v (step counter + 1, state + v, upper half kept
    // non-zero).
    void stir(uint64_t v);
    // Next value of the session generator (the whole 64-bit state after one step).
    uint64_t nextRandom();
    // Keeps a failed step's cause for the status lines (a cause of 0 leaves the last one
    // shown) and hands the result on.
    ZR_Result noteResult(ZR_Result r) {
        if (!r && r.code() != 0) statusCode2 = r.code();
        return r;
    }

    // ---- flags ------------------------------------------------------------------------
    ZR_Shared<bool> inUse;
    ZR_Shared<bool> stopRequested;
    platform::WakeSignal stopSignal;
    bool isIpv4 = true;
    ZR_Shared<bool> isLocal{true};
    ZR_Shared<bool> controlTls;
    ZR_Shared<bool> loggedIn;
    ZR_Shared<bool> backupMode;
    ZR_Shared<bool> protectShown;
    ZR_Shared<bool> isAdmin;
    ZR_Shared<bool> httpExtended;
    ZR_Shared<bool> httpsFirst;
    ZR_Shared<bool> dataTls;
    ZR_Shared<bool> ftpListMode{true};
    ZR_Shared<bool> nlstMode;
    ZR_Shared<bool> mlsdMode;
    ZR_Shared<bool> responseOn;
    ZR_Shared<bool> econnMode;
    ZR_Shared<bool> jointCheck;
    bool skipDataShutdown = false;
    ZR_Shared<bool> implicitTls;
    ZR_Shared<bool> implicitTlsDone;
    ZR_Shared<bool> loginFlag2;
    // The client sent USER: its log-in is under way (the listener spares such a session).
    ZR_Shared<bool> userSent;

    // ---- small numbers ------------------------------------------------------------------
    uint16_t index = 0;
    ZR_Shared<uint16_t> passivePort;
    ZR_Shared<uint16_t> activePort;
    ZR_Shared<uint16_t> econnCode;
    ZR_Shared<uint16_t> statusCode;
    ZR_Shared<uint16_t> statusCode2;
    ZR_Shared<uint16_t> waitPoint;
    uint16_t controlTlsWant = 0;
    uint16_t dataTlsWant = 0;
    uint8_t dataEarly = kDataEarlyNone;  // ZR_DataEarly
    ZR_Shared<int16_t> loginType;
    ZR_Shared<uint16_t> stage;
    ZR_Shared<int32_t> recvLength;
    ZR_Shared<int32_t> dataMode;
    ZR_Shared<int32_t> accessLevel;
    ZR_Shared<int32_t> mapIndex{-1};
    int32_t compactListLimit = 0;
    int32_t pendingAfterList = 0;
    // Failed log-ins this session counted at the firewall, and of those the ones the firewall
    // took (below its threshold) for the user name the session holds now: a good login to
    // that account takes back these, and nothing another account's failures counted.
    uint32_t loginFailures = 0;
    uint32_t forgivableFailures = 0;
    ZR_Shared<uint32_t> sessionId;
    ZR_Shared<int32_t> accountSlot{kUnknownAccountSlot};
    ZR_Shared<int32_t> lastCommand{kNoCommand};
    ZR_Shared<int> controlSocket{platform::kInvalidSocket};
    ZR_Shared<int> dataSocket{platform::kInvalidSocket};

    // ---- times and counters -------------------------------------------------------------
    ZR_Shared<int64_t> connectTime;
    ZR_Shared<uint64_t> connectTick;  // monotonic tick count (ms) when the listener took it
    ZR_Shared<int64_t> lastCommandTime;
    ZR_Shared<uint64_t> refusedCount2;
    ZR_Shared<int64_t> restOffset;
    ZR_Shared<uint64_t> sessionNonce;
    uint64_t clientValue = 0;
    ZR_Shared<uint64_t> uploadBytes;    // sent on data connections
    ZR_Shared<uint64_t> downloadBytes;  // received on data connections
    ZR_Shared<uint64_t> refusedCount;
    ZR_Shared<uint64_t> recvCalls;
    uint64_t jointServerValue = 0;
    uint64_t jointClientKey = 0;
    uint64_t mapDir64 = 0;
    uint64_t mapUnicode = 0;
    uint64_t mapHash = 0;
    uint8_t peerAddress[16] = {};  // IPv4: host-order value in the first four bytes

    // ---- command protect ----------------------------------------------------------------
    int32_t protectState = 0;
    int32_t protectCode = 0;
    uint32_t protectCounter = 0;
    uint64_t protectClientValue = 0;
    uint64_t protectServerValue = 0;
    char protectKey[norvo::ftpcheck::kProtectKeyLength + 1] = {};
    char protectProof[norvo::ftpcheck::kProtectProofLength + 1] = {};

    // ---- texts and buffers --------------------------------------------------------------
    platform::SocketAddress peerSockaddr;
    char econnToken[65] = {};
    char userName[kUserNameMaxText + 2] = {};
    char password[129] = {};
    char failLine[kFailLineLimit + 2] = {};
    char tagText[kTagTextSize] = {};
    char httpKey[38] = {};
    char mapExtension[12] = {};
    char mapText2[12] = {};
    char replyBuffer[kReplyMax + 2] = {};
    char recvBuffer[kRecvBufferData + 2] = {};
    char logLine[1884] = {};
    char currentDir[kCurrentDirSize] = {};

    ZR_Shared<char*> transferBuffer{nullptr};  // from the memory pool or the heap
    // Gives transferBuffer back where it came from (set by whoever takes the buffer; null
    // means it came from ZR_MMemXPool::allocFrom(ZR_MMemXPool::processPool(), size)).
    void (*transferRelease)(ZR_FtpSession& session, char* buffer) = nullptr;
    const char* backupRoot = nullptr;  // the account's backup folder (backup mode)
    // After a log-in on a thread not yet confined: the key of the workers kept for the account
    // (and its level and mode), to which the session moves once the reply went out (0: it
    // stays), and the confinement those workers run under.
    uint64_t loginMoveKey = 0;
    bool movedAfterLogin = false;  // the session goes on, on the worker it moved to
    uint64_t confinementKey = 0;
    std::shared_ptr<const platform::PreparedConfinement> confinement;
    ZR_TlsConn controlTlsConn;
    ZR_TlsConn dataTlsConn;
    ZR_Semaphore econnReady;
    ZR_MFile openFile;
    ZR_NoLockRandom64 random;
    ZR_MinMemLog sessionLog;

    // The server whose tables hold this record (set by the maker of the arrays); used to
    // give the transfer buffer back to its memory pool.
    ZR_QornSvr* server = nullptr;

private:
    void clearConnectionState();
    void clearConnectionValues();
    void releaseTransferBuffer();
    void closeOpenFile();
};

// ZR_EFtpCon: the extended connection service ("Econn"), which hands a client's separately
// opened data connection to the waiting control session through one fixed port per family.
//
// A session that runs CONN or CONS registers a wait entry under its session index: the
// client's address, a 32-character token and the confirmation flags. The client opens a
// connection to the Econn port and sends the 43-byte identification line ("%08x" index, a
// blank, the token, CR LF). One listener thread per family admits connections only from
// addresses that a session waits for, reads the line, checks index, address and token,
// optionally answers with the 10-byte confirmation, parks the socket in the wait entry and
// wakes the session through its semaphore; the session then takes the socket over
// (takeEconnSocket below).
//
// Each family's wait table is guarded by that family's lock; the pending table (connections
// still sending their line) is written by the family's listener thread alone, under that lock,
// so that the status lines can read it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundations/lock.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "service/core/codes.h"
#include "service/core/threadcontrol.h"
#include "service/core/daemonlog.h"
#include "service/core/listenaddress.h"
#include "stores/setinikeys.h"

class ZR_FtpSession;

constexpr int kEconnWaitEntries = 64;      // one per session index 0..63
constexpr int kEconnPendingEntries = 127;  // unidentified connections per family
constexpr int kEconnIdentLength = 43;
constexpr std::size_t kEconnTokenLengthChars = 32;
constexpr int kEconnConfirmLength = 10;
constexpr int kEconnExtraPending = 16;  // unidentified connections beyond the waiting ones
constexpr int kEconnAcceptPerPass = 128;
constexpr uint16_t kEconnDefaultPort = 2020;
// start takes a time-out outside its range as the fallback; the settings reader names the
// value so taken, by the same range.
using setini_econn::kFallbackConnectTimeout, setini_econn::kMaxConnectTimeout,
    setini_econn::kMinConnectTimeout;
using setini_econn::kFallbackDataWait, setini_econn::kMaxDataWait, setini_econn::kMinDataWait;
constexpr uint32_t kEconnPollBusyMs = 2100;  // while connections are identifying
constexpr uint32_t kEconnPollIdleMs = 10100;
constexpr int64_t kEconnSweepSeconds = 12;  // time-out passes run at least this far apart
constexpr int kEconnListenBacklog = 20;
constexpr int kEconnSendBuffer = 32768;
constexpr int kEconnReceiveBuffer = 24576;
constexpr int kEconnDataBuffer = 4 * 1024 * 1024;  // asked for; the system caps it
constexpr unsigned kEconnThreadStack = 4u * 1024u * 1024u;
constexpr uint32_t kEconnSessionWaitMs = 1000;  // one wait of takeEconnSocket

// Wait states.
enum : int32_t { kEconnFree = 0, kEconnWaiting = 1, kEconnHandedOver = 2 };

struct ZR_EconnWaitEntry {
    bool used = false;
    bool tls = false;
    bool replyOn = true;
    int32_t state = kEconnFree;
    uint16_t code = 0;
    uint8_t address[16] = {};  // IPv4: host-order value in the first four bytes
    platform::Socket socket = platform::kInvalidSocket;
    int64_t time = 0;
    ZR_Semaphore* owner = nullptr;
    char token[65] = {};
};

struct ZR_EconnPendingEntry {
    bool used = false;
    platform::Socket socket = platform::kInvalidSocket;
    int32_t received = 0;
    int64_t acceptTime = 0;
    uint8_t address[16] = {};
    char line[60] = {};
};

class ZR_EFtpCon;

// Control bytes of one listener thread; the starter and the stopper poll them.
using ZR_EconnThreadControl = ZR_ThreadControl<ZR_EFtpCon>;

class ZR_EFtpCon {
public:
    ZR_EFtpCon();
    virtual ~ZR_EFtpCon();
    ZR_EFtpCon(const ZR_EFtpCon&) = delete;
    ZR_EFtpCon& operator=(const ZR_EFtpCon&) = delete;

    // Makes the tables, opens the listeners, starts the listener threads. False with the
    // code in lastError (0 when neither family is enabled).
    bool start();
    // Ends both threads and closes every socket the service holds.
    void stop();

    // Registers the wait entry of a session (CONN, CONS). The token must be 32 characters.
    bool addnewwaitsessionIpv4(uint32_t address, const char* token, int index, bool tls, bool reply,
                               uint32_t code, ZR_Semaphore* owner);
    bool addnewwaitsessionIpv6(const uint8_t address[16], const char* token, int index, bool tls,
                               bool reply, uint32_t code, ZR_Semaphore* owner);
    // Removes a session's wait entry and closes a socket it holds; true when one was removed.
    bool removesessionforclose(int index, bool isIpv4);
    // True when the wait entry of that index is registered (read without the lock).
    bool issessionactive2(int index, bool isIpv4);
    // Listener-thread passes: expire old connections; close unidentified connections whose
    // address no longer has a waiting entry.
    int checkTimeouts(bool isIpv4);
    void dropOrphanPending(bool isIpv4);
    // Status lines for DUMP ("200-..." and CR LF, at most 1000 bytes); 0 when none.
    int listWaitEntries(int index, bool isIpv6, char* out);
    int listPendingEntries(int index, bool isIpv6, char* out);

    // Takes the connection handed to the session's entry when it carries the session's
    // token: 1 taken (out holds it, the entry is free), 0 nothing handed over yet, -1 a
    // connection with another token was handed over (it is closed and the entry freed).
    int takeHandedConnection(int index, bool isIpv4, const char* token, platform::Socket& out);
    // The session side of the hand-over: waits (1 s at a time on the session's semaphore,
    // watching its control connection and stop flag) until the service hands the session a
    // connection, at most connectTimeoutSeconds. The socket becomes the session's dataSocket.
    // A failure carries its code (6021..6028).
    ZR_Result takeEconnSocket(ZR_FtpSession& s, int index, bool isIpv4,
                              int64_t connectTimeoutSeconds);

    // Thread procedures (argument: the family's control block).
    static void econnThreadV4(ZR_EconnThreadControl* control);
    static void econnThreadV6(ZR_EconnThreadControl* control);

    std::atomic<bool> running{false};
    bool enableV4 = true;
    bool enableV6 = true;
    uint16_t portV4 = kEconnDefaultPort;
    uint16_t portV6 = kEconnDefaultPort;
    int32_t extraPendingPerAddress = kEconnExtraPending;
    int64_t connectTimeout = 65;
    int64_t dataWaitTimeout = 100;
    std::atomic<bool> sweepRequestV4{false}, sweepRequestV6{false};
    std::atomic<uint64_t> acceptedV4{0}, deniedV4{0}, acceptedV6{0}, deniedV6{0};
    std::atomic<uint64_t> sessionWakeups{0};
    std::atomic<platform::Socket> listenV4{platform::kInvalidSocket};
    std::atomic<platform::Socket> listenV6{platform::kInvalidSocket};
    ZR_Lock lockV4;
    ZR_Lock lockV6;
    ZR_EconnThreadControl threadV4;
    ZR_EconnThreadControl threadV6;
    std::unique_ptr<ZR_EconnPendingEntry[]> pendingV4, pendingV6;
    std::unique_ptr<ZR_EconnWaitEntry[]> waitV4, waitV6;
    int32_t lastError = 0;
    ZR_ListenFailure listenFailure;  // why start could not open a listener
    ZR_MinMemLog log;                // owner: the FTP log

private:
    bool addWait(bool isIpv4, const uint8_t address[16], const char* token, int index, bool tls,
                 bool reply, uint32_t code, ZR_Semaphore* owner);
    bool openListener(bool isIpv4);
    void listenerLoop(bool isIpv4);
    void handlePending(bool isIpv4, ZR_EconnPendingEntry& p);
    void acceptConnections(bool isIpv4);
    void releaseTables();
    ZR_EconnWaitEntry* waitTable(bool isIpv4) const { return isIpv4 ? waitV4.get() : waitV6.get(); }
    ZR_EconnPendingEntry* pendingTable(bool isIpv4) const {
        return isIpv4 ? pendingV4.get() : pendingV6.get();
    }
    ZR_Lock& lockOf(bool isIpv4) { return isIpv4 ? lockV4 : lockV6; }
};

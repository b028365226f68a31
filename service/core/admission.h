// Admission: who gets a record of a listener's table when it comes, and who gives way.
//
// The FTP listener, the stream's accept thread and Econn's listener each gather a snapshot
// of what they know (their table and the new connection's client) and carry out the verdict
// that a pure function of this file gives them. Every number of the rules is one row below,
// with its reason; the random draw is an argument, so that a test can fix it.
//
// A client is an IPv4 address or an IPv6 /64 (addresskey.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "service/core/addresskey.h"

// ---- the numbers -------------------------------------------------------------------------------

// FTP. A client may hold Max_users / kLoginWaitShare sessions that have not logged in nor sent
// USER (at least kLoginWaitFloor): a user, or an office behind one router, has a few log-ins in
// flight, and keeping every other client out then takes four addresses or more instead of one.
constexpr int kLoginWaitShare = 4;
constexpr int kLoginWaitFloor = 2;
// FTP. A client may hold Max_users / kSessionShare sessions in all, logged in or not (at least
// kSessionFloor): a desktop client uses a handful; the other half stays open to every other
// client, the administrator among them.
constexpr int kSessionShare = 2;
constexpr int kSessionFloor = 2;
// FTP. Sessions that have not logged in hold at most Max_users less this many records; past
// that, and whenever the table is full, a new connection takes the place of one of them, so
// that addresses that never log in cannot keep a log-in out.
constexpr int kLoginReserve = 1;
// FTP. With records still free (past the reserve), only a session this old gives way: a client
// in the middle of its log-in is not pushed out by the next one.
constexpr uint64_t kGiveWayAfterMs = 1000;
// FTP. The draw spares the sessions of a client in good standing (a weight below
// kGraceWeight) for kFullTableGraceMs while another session can give way: a log-in takes a
// round trip or two and a person's pause before USER and before PASS (three seconds for a
// slow office line, with several at once from one router), while a flood that reconnects
// whenever it is dropped is turned away at each drop and keeps no standing. A session that
// sent USER is in line: it does not count for its client's share of sessions not logged in,
// and when it gives way all the same it adds nothing to its client's weight (waiting is no
// fault); the share of the whole table still bounds such sessions.
constexpr uint64_t kFullTableGraceMs = 5000;
constexpr double kGraceWeight = 0.5;
// FTP. A client's weight: one for each of its sessions made to give way, less one for each of
// its log-ins, halving every kStrikeHalfLifeMs. A client that reconnects faster than it logs
// in gathers weight; one that logs in as often as it connects keeps none.
constexpr uint64_t kStrikeHalfLifeMs = 10000;
constexpr double kStrikeCredit = 1.0;
// FTP. From this weight on, a client's new connection makes no one give way: it is turned away
// at once, and the listener does not wait on its behalf. The turn-away adds no weight, so the
// client is admitted again once its weight has decayed below this.
constexpr double kStrikeRefuse = 3.0;
// FTP. How long the listener waits for the record of a session that gives way: its waits
// before the log-in end at once on its stop signal, so this only covers a session busy
// elsewhere.
constexpr uint32_t kGiveWayWaitMs = 300;

// Stream. A client may hold Max_session / kHttpSessionShare sessions (at least
// kHttpSessionFloor): a player or a browser tab uses one to six, a household a few times that.
constexpr int kHttpSessionShare = 4;
constexpr int kHttpSessionFloor = 2;
// Stream. Sessions before their heads hold at most the table less a kHttpHeadTableShare-th
// (three quarters): the rest stays for sessions past their heads.
constexpr int kHttpHeadTableShare = 4;
// Stream. A connection that has sent nothing holds its head back once it is this old: a client
// that sends at once may be accepted just before its first bytes come.
constexpr uint64_t kHttpHeadGraceMs = 2000;
// Stream. The rate floor: once a reply has run kHttpFloorAfterMs, a send whose peer has taken
// less than kHttpFloorBytesPerSecond on average since its start ends. A stall (a paused
// player) ends by the sender's no-progress limit instead.
constexpr int64_t kHttpFloorBytesPerSecond = 4096;
constexpr uint64_t kHttpFloorAfterMs = 30000;
// Stream. A full table makes the slowest reader of the client with the most sessions give way
// to a new connection of a client with at least kHttpYieldMargin fewer: a reader just above
// the floor, or one that came back after the floor ended it, does not hold a record another
// client waits for, and two clients never take one record back and forth. Only a reader whose
// body has run kHttpYieldAfterMs is measured (a start is a burst).
constexpr int kHttpYieldMargin = 2;
constexpr uint64_t kHttpYieldAfterMs = 5000;
// Stream. How long the accept thread waits for the record of a reader that gives way (its
// socket is shut down, so its send ends at once).
constexpr uint32_t kHttpYieldWaitMs = 300;

// Log-in wall. An IPv6 /64 is counted as one client for failed log-ins too: where prefix block
// is off, its addresses together are refused from kWallPrefixFactor times the threshold (each
// address alone still from the threshold), so that fresh addresses of one subscriber's /64
// cannot guess without end.
constexpr uint32_t kWallPrefixFactor = 2;

// ---- verdicts ----------------------------------------------------------------------------------

enum class ZR_Verdict : uint8_t {
    kAdmit,                // a free record
    kAdmitAfterGiveWay,    // the record of the session named in the verdict
    kRefuseClientWaiting,  // the client holds its share of sessions not logged in
    kRefuseClientHeld,     // the client holds its share of the table
    kRefuseStruck,         // the client reconnects faster than it logs in
    kRefuseFull,           // the table is full and no one may give way
    kRefuseHeadsHeld,      // heads held back fill their part of the table
    kRefuseNotAwaited,     // no session waits for a connection of this client (Econn)
};

// The words of a verdict, for logs and test messages.
const char* admissionWords(ZR_Verdict verdict);

struct ZR_AdmissionVerdict {
    ZR_Verdict verdict = ZR_Verdict::kRefuseFull;
    int giveWay = -1;     // the index (in the snapshot's table) of the session that gives way
    bool strike = false;  // the giving way counts against that session's client
    bool admitted() const {
        return verdict == ZR_Verdict::kAdmit || verdict == ZR_Verdict::kAdmitAfterGiveWay;
    }
};

// ---- FTP ---------------------------------------------------------------------------------------

// A session of the FTP table that has not logged in and was not asked to stop.
struct ZR_FtpWaiting {
    int index = -1;
    ZR_AddressKey client;
    double weight = 0.0;  // its client's weight
    uint64_t ageMs = 0;   // since the listener took it
    bool inLine = false;  // it sent USER
};

// What the FTP listener knows of one family's table when a connection of client comes.
struct ZR_FtpSnapshot {
    int tableSize = 0;      // Max_users
    bool hasFree = false;   // a record is free
    int clientWaiting = 0;  // sessions of the client not logged in and not in line
    int clientHeld = 0;     // sessions of the client in all
    double clientWeight = 0.0;
    std::span<const ZR_FtpWaiting> waiting;  // every session not logged in and not stopping
};

// The verdict for the new connection. draw: a uniform random 64-bit value, which picks the
// session that gives way.
ZR_AdmissionVerdict ftpAdmission(const ZR_FtpSnapshot& s, uint64_t draw);

// A client's weight after its decay over elapsedMs.
double decayedWeight(double weight, uint64_t elapsedMs);

// ---- stream ------------------------------------------------------------------------------------

// A stream session in use, as the accept thread sees it.
struct ZR_StreamSession {
    int index = -1;
    ZR_AddressKey client;
    bool beforeHead = false;  // has not read its head (and was not stopped)
    bool holdsBack = false;   // before its head and holding it back (only looked at when needed)
    bool counts = true;       // counts for its client's share (not writing the end of a reply)
    uint64_t acceptTick = 0;  // for the head rule: the oldest gives way
    uint64_t bodyMs = 0;      // how long its body has been sent (0: not sending one)
    int64_t bodyTaken = 0;    // body bytes sent so far
};

struct ZR_StreamSnapshot {
    int tableSize = 0;  // Max_session
    bool hasFree = false;
    ZR_AddressKey client;
    // Whether holdsBack is filled in (the accept thread peeks only once heads fill their part).
    bool headsLooked = false;
    std::span<const ZR_StreamSession> sessions;  // the sessions in use
};

// Whether the accept thread needs to look which sessions hold their heads back.
bool streamNeedsHeadLook(const ZR_StreamSnapshot& s);
// The verdict for the new connection: admitted to a free record, or to the record of a
// session that gives way (a held-back head, or the slowest reader of a full table).
ZR_AdmissionVerdict streamAdmission(const ZR_StreamSnapshot& s);
// Whether a send that ran ranMs and whose peer took taken bytes is below the rate floor.
bool belowRateFloor(int64_t taken, uint64_t ranMs, uint64_t floorAfterMs);

// ---- Econn -------------------------------------------------------------------------------------

// Econn's listener: waiting, the sessions that wait for a data connection of the client; held,
// the client's unidentified connections; extra, how many more of those than waiting sessions
// it may hold; slotFree, whether the pending table has room. kAdmitAfterGiveWay: the client's
// connection silent the longest gives way (the caller refuses when it has none).
ZR_Verdict econnAdmission(int waiting, int held, int extra, bool slotFree);

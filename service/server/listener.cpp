// The FTP main listener: accepts control connections on the FTP listen sockets, gives each a
// free session record of its family and hands it to the thread pool as an FTP task.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/clock.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "service/core/addresskey.h"
#include "service/server/qornsvr.h"
#include "service/server/servertext.h"

namespace {

constexpr std::size_t kListenLineSize = 2048;
constexpr uint32_t kListenPollMs = 580000;
constexpr int kAcceptBurst = 32;

// The sessions that one client (an IPv4 address or an IPv6 /64) may hold before they log in:
// a quarter of Max_users, at least 2. A user, or an office behind one router, logs in within
// a round trip or two, so a few connections at a time are ample for it, and keeping every
// other client out then takes four addresses or more instead of one.
constexpr int kLoginWaitShare = 4;
constexpr int kLoginWaitFloor = 2;
// The sessions one client may hold in all, logged in or not: half of Max_users, at least 2.
// A desktop client with a few transfers at once uses a handful; the other half stays open to
// every other client, the administrator among them.
constexpr int kSessionShare = 2;
constexpr int kSessionFloor = 2;
// Sessions that have not logged in hold at most Max_users less this many records: past that,
// and whenever the table is full, a new connection takes the place of one of them. Many
// addresses that never log in then cannot keep a log-in out: a record stays free, or is freed,
// for the next connection, and a log-in takes a round trip where the others wait for the
// log-in time-out.
constexpr int kLoginReserve = 1;
// Past the reserve (the table not full yet), only a session that has waited this long gives
// way: a client in the middle of its log-in is not pushed out by the next one. A full table
// grants the same second to the sessions of an address with no turn-away lately (a weight
// below kGraceWeight: none in the last ten seconds, or one longer ago) as long as another
// session can give way: a user's log-in takes a round trip or two, and a flood that
// reconnects whenever it is dropped would otherwise draw that user in between, while the
// flood's own addresses, turned away at each drop, keep no grace.
constexpr uint64_t kGiveWayAfterMs = 1000;
constexpr double kGraceWeight = 0.5;
// How long the listener waits for the record of a session that gives way. The session's
// waits before the log-in end at once on its stop signal, so the record is free within a
// few milliseconds; the bound only covers a session busy elsewhere.
constexpr uint32_t kGiveWayWaitMs = 300;
// The turn-aways of an address (its connection refused, or its session made to give way) are
// remembered with a weight that halves every kStrikeHalfLifeMs, in a table of kStrikeSlots.
constexpr uint64_t kStrikeHalfLifeMs = 10000;
constexpr std::size_t kStrikeSlots = 1024;
// From this weight on, a client's new connection makes no one give way. A user whose session
// was once made to give way stays far below it; a client that reconnects whenever it is
// dropped passes it within a few tries and stays above it while it goes on.
constexpr double kStrikeRefuse = 3.0;
constexpr std::size_t kStrikeProbe = 8;

void addressText(const platform::SocketAddress& a, char* out, std::size_t size) {
    if (a.family == platform::AddressFamily::kIpv4) {
        std::snprintf(out, size, "%u.%u.%u.%u", (a.ipv4 >> 24) & 255u, (a.ipv4 >> 16) & 255u,
                      (a.ipv4 >> 8) & 255u, a.ipv4 & 255u);
    } else {
        const uint8_t* b = a.ipv6;
        std::snprintf(out, size, "%x:%x:%x:%x:%x:%x:%x:%x", (b[0] << 8) | b[1], (b[2] << 8) | b[3],
                      (b[4] << 8) | b[5], (b[6] << 8) | b[7], (b[8] << 8) | b[9],
                      (b[10] << 8) | b[11], (b[12] << 8) | b[13], (b[14] << 8) | b[15]);
    }
}

// The listener's log lines (each one formatted line into the listen log); without its line
// buffer the listener runs without them.
class ListenLines {
public:
    explicit ListenLines(ZR_QornSvr& server)
        : server_(server), line_(new (std::nothrow) char[kListenLineSize]) {}

    template <typename... Args>
    void write(const char* format, Args... args) {
        if (!line_) return;
        int n = std::snprintf(line_.get(), kListenLineSize, format, args...);
        if (n > 0 && static_cast<std::size_t>(n) < kListenLineSize)
            server_.listenLog.write(line_.get(), n, false);
    }
    void release() { line_.reset(); }

private:
    ZR_QornSvr& server_;
    std::unique_ptr<char[]> line_;
};

// The listen sockets to wait on, in this order: IPv4, IPv6, then the implicit-TLS ones when
// that mode is on. which[] gives each item's socket kind; the count of items.
std::size_t listenItems(const ListenControl& lc, bool implicitMode,
                        platform::PollItem items[ListenControl::kCount],
                        int which[ListenControl::kCount]) {
    std::size_t count = 0;
    const int order[ListenControl::kCount] = {ListenControl::kV4, ListenControl::kV6,
                                              ListenControl::kImplicitV4,
                                              ListenControl::kImplicitV6};
    for (int k : order) {
        if (k >= ListenControl::kImplicitV4 && !implicitMode) continue;
        platform::Socket s = lc.sockets[k];
        if (s == platform::kInvalidSocket) continue;
        items[count].socket = s;
        items[count].events = platform::kPollRead;
        items[count].ready = 0;
        which[count++] = k;
    }
    return count;
}

// The recent turn-aways of each address. A client that keeps reconnecting to take records
// from others is turned away again and again and gathers weight; a user who connects once
// and logs in has none. The listener thread alone uses it.
class StrikeTable {
public:
    void strike(const ZR_AddressKey& key, uint64_t now) {
        Slot& slot = find(key, now);
        slot.weight = decayed(slot, now) + 1.0;
        slot.tick = now;
    }
    double weight(const ZR_AddressKey& key, uint64_t now) const {
        const std::size_t first = start(key);
        for (std::size_t i = 0; i < kStrikeProbe; ++i) {
            const Slot& slot = slots_[(first + i) % kStrikeSlots];
            if (slot.used && slot.key == key) return decayed(slot, now);
        }
        return 0.0;
    }

private:
    struct Slot {
        ZR_AddressKey key;
        double weight = 0.0;
        uint64_t tick = 0;
        bool used = false;
    };
    static std::size_t start(const ZR_AddressKey& key) {
        const uint64_t h =
            (key.value ^ (key.ipv4 ? 0 : 0x9E3779B97F4A7C15ull)) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h >> 40) % kStrikeSlots;
    }
    static double decayed(const Slot& slot, uint64_t now) {
        if (!slot.used) return 0.0;
        const double halves = static_cast<double>(now - slot.tick) / kStrikeHalfLifeMs;
        return slot.weight * std::exp2(-halves);
    }
    // The key's slot, or the slot it takes over: a free one or the lightest of its probe.
    Slot& find(const ZR_AddressKey& key, uint64_t now) {
        const std::size_t first = start(key);
        Slot* lightest = nullptr;
        for (std::size_t i = 0; i < kStrikeProbe; ++i) {
            Slot& slot = slots_[(first + i) % kStrikeSlots];
            if (slot.used && slot.key == key) return slot;
            if (lightest == nullptr || decayed(slot, now) < decayed(*lightest, now))
                lightest = &slot;
        }
        *lightest = Slot{key, 0.0, now, true};
        return *lightest;
    }
    std::vector<Slot> slots_ = std::vector<Slot>(kStrikeSlots);
};

// A record that frees within kGiveWayWaitMs; -1 when none does.
int waitForFreeRecord(ZR_QornSvr& svr, bool v6) {
    const uint64_t start = platform::tickCount64();
    do {
        platform::sleepMs(1);
        for (int k = 0; k < svr.settings.Max_users; ++k)
            if (!svr.session(k, v6 ? 1 : 0)->inUse.acquire()) return k;
    } while (platform::tickCount64() - start < kGiveWayWaitMs);
    return -1;
}

// What the listener knows of one family's table when a connection comes.
struct TableView {
    int free = -1;       // a free record
    int waiting = 0;     // sessions of this client that have not logged in yet
    int held = 0;        // all sessions of this client
    int waitingAll = 0;  // sessions of every client not logged in and not asked to stop
};

// Security: the session that gives way is drawn at random among those that have not logged
// in, each weighted by the square of its address's share of them and of one plus its
// address's recent turn-aways. Order gives an attacker nothing to steer (the oldest or the
// youngest would be whoever reconnects at the right moment), and the weights send the draw
// to addresses that hold many records or keep coming back, while a user's one connection
// from an address without turn-aways is rarely drawn. A session younger than kGiveWayAfterMs
// takes no part when the table has room; when it is full, it takes part only if its address
// was turned away lately or no other session can give way.
int drawGiveWay(ZR_QornSvr& svr, bool v6, const StrikeTable& strikes, uint64_t now,
                bool tableFull) {
    const int n = svr.settings.Max_users;
    std::vector<double> weight(static_cast<std::size_t>(n), 0.0);
    std::vector<bool> graced(static_cast<std::size_t>(n), false);
    double openTotal = 0.0;  // the sessions without a grace
    double gracedTotal = 0.0;
    for (int k = 0; k < n; ++k) {
        const ZR_FtpSession* r = svr.session(k, v6 ? 1 : 0);
        if (!r->inUse.acquire() || r->loggedIn || r->stopRequested) continue;
        const ZR_AddressKey key = addressKey(r->peerAddress, !v6);
        const double struck = strikes.weight(key, now);
        // The session's thread sets connectTick again at the welcome, possibly after now.
        if (r->connectTick + kGiveWayAfterMs > now) {
            if (!tableFull) continue;
            graced[static_cast<std::size_t>(k)] = struck < kGraceWeight;
        }
        int share = 0;
        for (int j = 0; j < n; ++j) {
            const ZR_FtpSession* o = svr.session(j, v6 ? 1 : 0);
            if (o->inUse.acquire() && !o->loggedIn && !o->stopRequested &&
                addressKey(o->peerAddress, !v6) == key)
                ++share;
        }
        const double turned = 1.0 + struck;
        const double w = double(share) * share * turned * turned;
        weight[static_cast<std::size_t>(k)] = w;
        (graced[static_cast<std::size_t>(k)] ? gracedTotal : openTotal) += w;
    }
    double total = openTotal;
    if (openTotal > 0.0) {
        for (int k = 0; k < n; ++k)
            if (graced[static_cast<std::size_t>(k)]) weight[static_cast<std::size_t>(k)] = 0.0;
    } else {
        total = gracedTotal;
    }
    if (total <= 0.0) return -1;
    double pick = total * static_cast<double>(platform::random64() >> 11) * 0x1.0p-53;
    int last = -1;
    for (int k = 0; k < n; ++k) {
        if (weight[static_cast<std::size_t>(k)] <= 0.0) continue;
        last = k;
        pick -= weight[static_cast<std::size_t>(k)];
        if (pick < 0.0) return k;
    }
    return last;
}

// The free session record of the family for a new connection of a client, or -1 when the
// table is full or the client holds its share of it.
int freeRecordFor(ZR_QornSvr& svr, const uint8_t peerBytes[16], bool v6, ListenLines& log,
                  const char* address, StrikeTable& strikes) {
    const ServerSettings& c = svr.settings;
    TableView t;
    const ZR_AddressKey client = addressKey(peerBytes, !v6);
    for (int k = 0; k < c.Max_users; ++k) {
        const ZR_FtpSession* record = svr.session(k, v6 ? 1 : 0);
        if (record == nullptr) break;  // the family has no table
        if (!record->inUse.acquire()) {
            if (t.free < 0) t.free = k;
            continue;
        }
        if (addressKey(record->peerAddress, !v6) == client) {
            ++t.held;
            if (!record->loggedIn) ++t.waiting;
        }
        if (!record->loggedIn && !record->stopRequested) ++t.waitingAll;
    }
    const uint64_t now = platform::tickCount64();
    // Security: connections of one client that never log in would hold every record until
    // the log-in time-out, and logged-in ones for as long as they like; past either share,
    // that client is turned away as a full table turns everyone away, and the other clients
    // still get in.
    if (t.waiting >= perAddressShare(c.Max_users, kLoginWaitShare, kLoginWaitFloor) ||
        t.held >= perAddressShare(c.Max_users, kSessionShare, kSessionFloor)) {
        strikes.strike(client, now);
        return -1;
    }
    // Security: clients of several addresses that never log in take no more than their
    // records less the reserve, and a full table makes one of them give way, so that they
    // cannot keep the administrator's log-in out.
    if (t.waitingAll == 0 || (t.free >= 0 && t.waitingAll < c.Max_users - kLoginReserve))
        return t.free;
    // Security: a client turned away again and again lately (it reconnects as fast as it is
    // dropped) makes no one give way: it is turned away at once, the listener does not wait
    // on its behalf, and the records it would churn stay with the sessions that hold them.
    if (strikes.weight(client, now) >= kStrikeRefuse) {
        strikes.strike(client, now);
        return -1;
    }
    const int chosen = drawGiveWay(svr, v6, strikes, now, t.free < 0);
    if (chosen >= 0) {
        ZR_FtpSession* victim = svr.session(chosen, v6 ? 1 : 0);
        strikes.strike(addressKey(victim->peerAddress, !v6), now);
        victim->requestStop();
        if (c.Log_level > 3) log.write(kListenGaveWay, chosen, address);
        if (t.free < 0) t.free = waitForFreeRecord(svr, v6);
    }
    if (t.free < 0) strikes.strike(client, now);
    return t.free;
}

// One accepted control connection: recorded, then given a free record and handed to the
// thread pool, or turned away. number: the session id the next record gets.
void takeConnection(ZR_QornSvr& svr, platform::Socket s, const platform::SocketAddress& peer,
                    bool v6, bool implicit, uint32_t& number, ListenLines& log,
                    StrikeTable& strikes) {
    const ServerSettings& c = svr.settings;
    platform::setNonBlocking(s, true);
    platform::setOobInline(s, true);
    platform::setNoDelay(s, true);

    char address[64];
    addressText(peer, address, sizeof address);
    if (c.Log_level > 3) log.write(kListenNewConnect, address);
    if (v6)
        svr.netRecords[kRecordConnectV6].addIpv6(peer.ipv6);
    else
        svr.netRecords[kRecordConnectV4].addIpv4(peer.ipv4);

    uint8_t peerBytes[16] = {};
    if (v6)
        std::memcpy(peerBytes, peer.ipv6, 16);
    else
        std::memcpy(peerBytes, &peer.ipv4, 4);
    const int free = freeRecordFor(svr, peerBytes, v6, log, address, strikes);
    ++svr.acceptCount;
    if (free < 0) {
        ++(v6 ? svr.refusedFullV6 : svr.refusedFullV4);
        // One try: a fresh connection's send buffer is empty, and the listener never waits
        // on a client it turns away.
        (void)platform::sendSome(s, kListenFullReply, sizeof kListenFullReply - 1);
        platform::shutdownSocket(s, platform::kShutdownBoth);
        platform::closeSocket(s);
        if (c.Log_level > 3) log.write(kListenFull, address);
        return;
    }
    ZR_FtpSession& rec = *svr.session(free, v6 ? 1 : 0);
    rec.resetForConnect(number++);
    rec.controlSocket = s;
    rec.implicitTls = c.Implicit_mode && implicit;
    rec.peerSockaddr = peer;
    std::memcpy(rec.peerAddress, peerBytes, sizeof rec.peerAddress);
    // Last: the status commands read the address of any record they see in use.
    rec.inUse.publish(true);
    if (svr.threadPool.postTask(free, kTaskFtp, v6 ? 1 : 0, 0, &svr)) {
        if (c.Log_level > 4) log.write(kListenGotThread, free, v6 ? "IPV6" : "IPV4");
    } else {
        ++svr.postFailCount;
        rec.closeAll();
        if (c.Log_level > 3) log.write(kListenNoThread, address);
    }
}

}  // namespace

int ZR_QornSvr::ftpTaskProc(int sessionIndex, uint8_t ipv6, int, std::atomic<uint8_t>*,
                            void* server) {
    ZR_QornSvr* svr = static_cast<ZR_QornSvr*>(server);
    return svr->sessionTask(sessionIndex, ipv6 ? 1 : 0, svr);
}

void ZR_QornSvr::ftpMainThread(ThreadControl* control) {
    ZR_QornSvr* svr = control->owner;
    ListenControl& lc = svr->listenControl;
    const ServerSettings& c = svr->settings;
    lc.threadId = platform::currentThreadId();
    lc.running = 1;
    lc.started = 1;
    ListenLines log(*svr);
    StrikeTable strikes;

    if (!svr->loadAccountAndResource() && c.Log_level > 0)
        svr->listenLog.write(kListenLoadWarning, -1, false);
    svr->writeReportFile();

    uint32_t number = lc.threadId;
    while (!lc.stopRequest) {
        number =
            number == static_cast<uint32_t>(-11) ? platform::tickCount() % 100 + 3 : number + 11;
        platform::PollItem items[ListenControl::kCount];
        int which[ListenControl::kCount];
        const std::size_t count = listenItems(lc, c.Implicit_mode, items, which);
        if (count == 0) {
            platform::sleepMs(1);
            continue;
        }
        int r = platform::pollSockets(items, count, kListenPollMs);
        if (lc.stopRequest) break;
        if (r <= 0) continue;

        for (std::size_t i = 0; i < count && !lc.stopRequest; ++i) {
            if (!(items[i].ready &
                  (platform::kPollRead | platform::kPollError | platform::kPollHangup)))
                continue;
            const int kind = which[i];
            const bool v6 = kind == ListenControl::kV6 || kind == ListenControl::kImplicitV6;
            const bool implicit = kind >= ListenControl::kImplicitV4;
            for (int burst = 0; burst < kAcceptBurst && !lc.stopRequest; ++burst) {
                platform::SocketAddress peer;
                platform::Socket s = platform::acceptSocket(items[i].socket, &peer);
                if (s == platform::kInvalidSocket) break;
                takeConnection(*svr, s, peer, v6, implicit, number, log, strikes);
            }
        }
    }

    log.release();
    svr->listenLog.flushToOwner();
    lc.running = 0;
}

// The FTP main listener: accepts control connections on the FTP listen sockets, gives each a
// free session record of its family and hands it to the thread pool as an FTP task.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/clock.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "service/core/addresskey.h"
#include "service/core/admission.h"
#include "service/server/qornsvr.h"
#include "service/server/servertext.h"

namespace {

constexpr std::size_t kListenLineSize = 2048;
constexpr uint32_t kListenPollMs = 580000;
constexpr int kAcceptBurst = 32;

// Slots of the table of client weights, and how many of them one client may land in.
constexpr std::size_t kStrikeSlots = 1024;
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

// The weight of each client: its recent turn-aways less its log-ins (admission.h). A client
// that keeps reconnecting to take records from others is turned away again and again and
// gathers weight; a user who connects and logs in has none. The listener thread alone uses it.
class StrikeTable {
public:
    void strike(const ZR_AddressKey& key, uint64_t now) {
        Slot& slot = find(key, now);
        slot.weight = decayed(slot, now) + 1.0;
        slot.tick = now;
    }
    // A log-in of the client: it takes one turn-away back.
    void credit(const ZR_AddressKey& key, uint64_t now) {
        Slot* slot = existing(key);
        if (slot == nullptr) return;
        slot->weight = std::max(0.0, decayed(*slot, now) - kStrikeCredit);
        slot->tick = now;
    }
    double weight(const ZR_AddressKey& key, uint64_t now) {
        const Slot* slot = existing(key);
        return slot ? decayed(*slot, now) : 0.0;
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
        return slot.used ? decayedWeight(slot.weight, now - slot.tick) : 0.0;
    }
    Slot* existing(const ZR_AddressKey& key) {
        const std::size_t first = start(key);
        for (std::size_t i = 0; i < kStrikeProbe; ++i) {
            Slot& slot = slots_[(first + i) % kStrikeSlots];
            if (slot.used && slot.key == key) return &slot;
        }
        return nullptr;
    }
    // The key's slot, or the slot it takes over: a free one or the lightest of its probe.
    Slot& find(const ZR_AddressKey& key, uint64_t now) {
        if (Slot* slot = existing(key)) return *slot;
        const std::size_t first = start(key);
        Slot* lightest = nullptr;
        for (std::size_t i = 0; i < kStrikeProbe; ++i) {
            Slot& slot = slots_[(first + i) % kStrikeSlots];
            if (lightest == nullptr || decayed(slot, now) < decayed(*lightest, now))
                lightest = &slot;
        }
        *lightest = Slot{key, 0.0, now, true};
        return *lightest;
    }
    std::vector<Slot> slots_ = std::vector<Slot>(kStrikeSlots);
};

// What the listener remembers between connections: the client weights, and for each record
// of each family whether its log-in was credited to its client already.
struct ListenerMemory {
    StrikeTable strikes;
    std::vector<uint8_t> credited[2];
    std::vector<ZR_FtpWaiting> waiting;  // reused for each snapshot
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

// The snapshot of the family's table for a new connection of client; the log-ins seen since
// the last look are credited to their clients first. free: a free record, or -1.
ZR_FtpSnapshot gatherSnapshot(ZR_QornSvr& svr, bool v6, const ZR_AddressKey& client,
                              ListenerMemory& memory, uint64_t now, int& free) {
    const int n = svr.settings.Max_users;
    std::vector<uint8_t>& credited = memory.credited[v6 ? 1 : 0];
    if (credited.size() != static_cast<std::size_t>(n)) credited.assign(n, 1);
    ZR_FtpSnapshot snap;
    snap.tableSize = n;
    memory.waiting.clear();
    free = -1;
    for (int k = 0; k < n; ++k) {
        const ZR_FtpSession* record = svr.session(k, v6 ? 1 : 0);
        if (record == nullptr) break;  // the family has no table
        const ZR_AddressKey key = addressKey(record->peerAddress, !v6);
        if (record->loggedIn && !credited[k]) {
            credited[k] = 1;
            memory.strikes.credit(key, now);
        }
        if (!record->inUse.acquire()) {
            if (free < 0) free = k;
            continue;
        }
        if (key == client) {
            ++snap.clientHeld;
            if (!record->loggedIn && !record->userSent) ++snap.clientWaiting;
        }
        if (record->loggedIn || record->stopRequested) continue;
        // The session's thread sets connectTick again at the welcome, possibly after now.
        const uint64_t since = record->connectTick;
        memory.waiting.push_back({k, key, memory.strikes.weight(key, now),
                                  since < now ? now - since : 0, record->userSent});
    }
    snap.hasFree = free >= 0;
    snap.clientWeight = memory.strikes.weight(client, now);
    snap.waiting = memory.waiting;
    return snap;
}

// The free session record of the family for a new connection of a client, or -1 when it is
// turned away (admission.h gives the rules).
int freeRecordFor(ZR_QornSvr& svr, const uint8_t peerBytes[16], bool v6, ListenLines& log,
                  const char* address, ListenerMemory& memory) {
    const ZR_AddressKey client = addressKey(peerBytes, !v6);
    const uint64_t now = platform::tickCount64();
    int free = -1;
    const ZR_FtpSnapshot snap = gatherSnapshot(svr, v6, client, memory, now, free);
    const ZR_AdmissionVerdict v = ftpAdmission(snap, platform::random64());
    if (v.verdict == ZR_Verdict::kAdmitAfterGiveWay) {
        ZR_FtpSession* victim = svr.session(v.giveWay, v6 ? 1 : 0);
        if (v.strike) memory.strikes.strike(addressKey(victim->peerAddress, !v6), now);
        victim->requestStop();
        if (svr.settings.Log_level > 3) log.write(kListenGaveWay, v.giveWay, address);
        if (free < 0) free = waitForFreeRecord(svr, v6);
    }
    return v.admitted() ? free : -1;
}

// One accepted control connection: recorded, then given a free record and handed to the
// thread pool, or turned away. number: the session id the next record gets.
void takeConnection(ZR_QornSvr& svr, platform::Socket s, const platform::SocketAddress& peer,
                    bool v6, bool implicit, uint32_t& number, ListenLines& log,
                    ListenerMemory& memory) {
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
    const int free = freeRecordFor(svr, peerBytes, v6, log, address, memory);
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
    memory.credited[v6 ? 1 : 0][static_cast<std::size_t>(free)] = 0;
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
    ListenerMemory memory;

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
                takeConnection(*svr, s, peer, v6, implicit, number, log, memory);
            }
        }
    }

    log.release();
    svr->listenLog.flushToOwner();
    lc.running = 0;
}

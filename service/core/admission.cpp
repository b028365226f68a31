#include "service/core/admission.h"

#include <cmath>

namespace {

struct VerdictWords {
    ZR_Verdict verdict;
    const char* words;
};
constexpr VerdictWords kVerdictWords[] = {
    {ZR_Verdict::kAdmit, "admitted"},
    {ZR_Verdict::kAdmitAfterGiveWay, "admitted, another session gives way"},
    {ZR_Verdict::kRefuseClientWaiting, "refused: the client holds its share of log-ins"},
    {ZR_Verdict::kRefuseClientHeld, "refused: the client holds its share of the table"},
    {ZR_Verdict::kRefuseStruck, "refused: the client reconnects faster than it logs in"},
    {ZR_Verdict::kRefuseFull, "refused: the table is full"},
    {ZR_Verdict::kRefuseHeadsHeld, "refused: held-back heads fill their part of the table"},
    {ZR_Verdict::kRefuseNotAwaited, "refused: no session waits for this client"},
};

ZR_AdmissionVerdict verdictOf(ZR_Verdict v, int giveWay = -1) {
    return ZR_AdmissionVerdict{v, giveWay};
}

int sessionsOf(std::span<const ZR_FtpWaiting> waiting, const ZR_AddressKey& client) {
    int n = 0;
    for (const ZR_FtpWaiting& w : waiting) n += w.client == client;
    return n;
}

// Security: the session that gives way is drawn at random, each weighted by the square of its
// client's share of the sessions not logged in and of one plus its client's weight. Order gives
// an attacker nothing to steer (the oldest or the youngest would be whoever reconnects at the
// right moment), and the weights send the draw to clients that hold many records or keep
// coming back. Spared while another session can give way: a session of a client in good
// standing in its first kFullTableGraceMs, and, with records free, any session in its first
// kGiveWayAfterMs. With records free a spared session never gives way; a full table draws
// among the spared ones past their first kGiveWayAfterMs, then among the rest. -1: none.
int drawGiveWay(std::span<const ZR_FtpWaiting> waiting, bool full, uint64_t draw) {
    auto weightOf = [&](const ZR_FtpWaiting& w) {
        const double share = sessionsOf(waiting, w.client);
        const double turned = 1.0 + w.weight;
        return share * share * turned * turned;
    };
    // 0: open; 1: spared, past its first kGiveWayAfterMs; 2: spared, younger.
    auto tierOf = [&](const ZR_FtpWaiting& w) {
        const bool young = w.ageMs < kGiveWayAfterMs;
        const bool spared =
            (w.weight < kGraceWeight && w.ageMs < kFullTableGraceMs) || (!full && young);
        return !spared ? 0 : young ? 2 : 1;
    };
    double total[3] = {0.0, 0.0, 0.0};
    for (const ZR_FtpWaiting& w : waiting) total[tierOf(w)] += weightOf(w);
    int tier = 0;
    while (tier < 2 && total[tier] <= 0.0 && full) ++tier;
    if (total[tier] <= 0.0) return -1;
    double pick = total[tier] * static_cast<double>(draw >> 11) * 0x1.0p-53;
    int last = -1;
    for (const ZR_FtpWaiting& w : waiting) {
        if (tierOf(w) != tier) continue;
        last = w.index;
        pick -= weightOf(w);
        if (pick < 0.0) return w.index;
    }
    return last;
}

// The reader that gives way to a new connection of a client holding clientHeld sessions when
// the table is full: of the clients with at least kHttpYieldMargin more sessions, the one with
// the most, its reader with the lowest rate since its body began. -1: none.
int slowestReader(const ZR_StreamSnapshot& s, int clientHeld) {
    int chosen = -1, chosenCount = 0;
    const ZR_StreamSession* best = nullptr;
    for (const ZR_StreamSession& r : s.sessions) {
        if (r.bodyMs < kHttpYieldAfterMs || r.client == s.client) continue;
        int count = 0;
        for (const ZR_StreamSession& o : s.sessions) count += o.counts && o.client == r.client;
        if (count < clientHeld + kHttpYieldMargin || count < chosenCount) continue;
        // Rates compared without a division: taken / ms below the best's.
        const bool slower =
            best == nullptr || count > chosenCount ||
            static_cast<double>(r.bodyTaken) * static_cast<double>(best->bodyMs) <
                static_cast<double>(best->bodyTaken) * static_cast<double>(r.bodyMs);
        if (!slower) continue;
        best = &r;
        chosen = r.index;
        chosenCount = count;
    }
    return chosen;
}

// The session holding its head back that gives way to a new connection whose client holds
// clientHeads of them: the oldest of the client holding the most of them, when that is more
// than the new connection's client. A client that keeps reconnecting then pushes out only
// clients richer than itself, never a newcomer. -1: none.
int heldBackHead(const ZR_StreamSnapshot& s, int clientHeads) {
    const ZR_StreamSession* chosen = nullptr;
    int chosenHeads = clientHeads;
    for (const ZR_StreamSession& r : s.sessions) {
        if (!r.holdsBack || r.client == s.client) continue;
        int heads = 0;
        for (const ZR_StreamSession& o : s.sessions) heads += o.holdsBack && o.client == r.client;
        if (heads > chosenHeads ||
            (chosen && heads == chosenHeads && r.acceptTick < chosen->acceptTick)) {
            chosen = &r;
            chosenHeads = heads;
        }
    }
    return chosen ? chosen->index : -1;
}

struct StreamCounts {
    int held = 0;   // sessions of the new connection's client that count for its share
    int heads = 0;  // sessions before their heads, of every client
};

StreamCounts streamCounts(const ZR_StreamSnapshot& s) {
    StreamCounts c;
    for (const ZR_StreamSession& r : s.sessions) {
        c.held += r.counts && r.client == s.client;
        c.heads += r.beforeHead;
    }
    return c;
}

int headRoomOf(int tableSize) {
    return tableSize - tableSize / kHttpHeadTableShare;
}

}  // namespace

const char* admissionWords(ZR_Verdict verdict) {
    for (const VerdictWords& w : kVerdictWords)
        if (w.verdict == verdict) return w.words;
    return "unknown verdict";
}

double decayedWeight(double weight, uint64_t elapsedMs) {
    return weight * std::exp2(-static_cast<double>(elapsedMs) / kStrikeHalfLifeMs);
}

ZR_AdmissionVerdict ftpAdmission(const ZR_FtpSnapshot& s, uint64_t draw) {
    // Security: connections of one client that never log in would hold every record until
    // the log-in time-out, and logged-in ones for as long as they like; past either share,
    // that client is turned away as a full table turns everyone away, and the others still
    // get in. Waiting in line is no fault: the turn-away adds nothing to the client's weight.
    if (s.clientWaiting >= perAddressShare(s.tableSize, kLoginWaitShare, kLoginWaitFloor))
        return verdictOf(ZR_Verdict::kRefuseClientWaiting);
    if (s.clientHeld >= perAddressShare(s.tableSize, kSessionShare, kSessionFloor))
        return verdictOf(ZR_Verdict::kRefuseClientHeld);
    // Security: clients of several addresses that never log in take no more than their
    // records less the reserve, and a full table makes one of them give way, so that they
    // cannot keep the administrator's log-in out.
    const int waitingAll = static_cast<int>(s.waiting.size());
    if (waitingAll == 0 || (s.hasFree && waitingAll < s.tableSize - kLoginReserve))
        return verdictOf(s.hasFree ? ZR_Verdict::kAdmit : ZR_Verdict::kRefuseFull);
    // Security: a client that reconnects as fast as it is dropped makes no one give way: the
    // records it would churn stay with the sessions that hold them.
    if (s.clientWeight >= kStrikeRefuse) return verdictOf(ZR_Verdict::kRefuseStruck);
    const int chosen = drawGiveWay(s.waiting, !s.hasFree, draw);
    for (const ZR_FtpWaiting& w : s.waiting) {
        if (w.index != chosen) continue;
        ZR_AdmissionVerdict v = verdictOf(ZR_Verdict::kAdmitAfterGiveWay, chosen);
        v.strike = !w.inLine;
        return v;
    }
    return verdictOf(s.hasFree ? ZR_Verdict::kAdmit : ZR_Verdict::kRefuseFull);
}

bool streamNeedsHeadLook(const ZR_StreamSnapshot& s) {
    const StreamCounts c = streamCounts(s);
    return c.held < perAddressShare(s.tableSize, kHttpSessionShare, kHttpSessionFloor) &&
           c.heads >= headRoomOf(s.tableSize);
}

ZR_AdmissionVerdict streamAdmission(const ZR_StreamSnapshot& s) {
    const StreamCounts c = streamCounts(s);
    // Security: one client holding every session would shut all others out; past its share
    // it is turned away as a full table turns everyone away.
    if (c.held >= perAddressShare(s.tableSize, kHttpSessionShare, kHttpSessionFloor))
        return verdictOf(ZR_Verdict::kRefuseClientHeld);
    // Security: connections that hold back their heads, from however many clients, leave
    // room for those that send theirs. Queued heads and connections that sent nothing yet
    // never give way; when none gives way, the new connection is turned away if its own
    // client holds heads back, or if those that hold back fill the part by themselves.
    const int headRoom = headRoomOf(s.tableSize);
    if (s.headsLooked && c.heads >= headRoom) {
        int holding = 0, clientHeads = 0;
        for (const ZR_StreamSession& r : s.sessions) {
            holding += r.holdsBack;
            clientHeads += r.holdsBack && r.client == s.client;
        }
        const int head = heldBackHead(s, clientHeads);
        if (head >= 0) return verdictOf(ZR_Verdict::kAdmitAfterGiveWay, head);
        if (holding >= headRoom || clientHeads > 0) return verdictOf(ZR_Verdict::kRefuseHeadsHeld);
    }
    if (s.hasFree) return verdictOf(ZR_Verdict::kAdmit);
    // Security: readers that take a trickle, however many come back, cannot hold a full table
    // against a client with fewer sessions.
    const int reader = slowestReader(s, c.held);
    if (reader >= 0) return verdictOf(ZR_Verdict::kAdmitAfterGiveWay, reader);
    return verdictOf(ZR_Verdict::kRefuseFull);
}

bool belowRateFloor(int64_t taken, uint64_t ranMs, uint64_t floorAfterMs) {
    return ranMs >= floorAfterMs &&
           taken * 1000 < kHttpFloorBytesPerSecond * static_cast<int64_t>(ranMs);
}

ZR_Verdict econnAdmission(int waiting, int held, int extra, bool slotFree) {
    // Security: only clients that a session waits for may hold a connection here.
    if (waiting == 0) return ZR_Verdict::kRefuseNotAwaited;
    // Security: past its share the client's connection that has been silent the longest gives
    // way to the new one. A real client sends its line as soon as it connects, so idle
    // connections opened from its address cannot keep its data connection out.
    if (held > waiting + extra || !slotFree) return ZR_Verdict::kAdmitAfterGiveWay;
    return ZR_Verdict::kAdmit;
}

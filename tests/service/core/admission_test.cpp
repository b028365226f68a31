// The admission rules as a table of cases: each row a snapshot of a listener's table, a fixed
// draw and the verdict expected.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "service/core/admission.h"

namespace {

ZR_AddressKey client(uint32_t v4) {
    return ZR_AddressKey{v4, true};
}

constexpr uint64_t kLowDraw = 0;              // picks the first weighted session
constexpr uint64_t kHighDraw = ~uint64_t{0};  // picks the last

// ---- FTP ---------------------------------------------------------------------------------------

struct FtpCase {
    const char* name;
    int tableSize;
    bool hasFree;
    int clientWaiting, clientHeld;
    double clientWeight;
    std::vector<ZR_FtpWaiting> waiting;
    uint64_t draw;
    ZR_Verdict verdict;
    int giveWay;
};

// n sessions of one client, starting at index first.
std::vector<ZR_FtpWaiting> sessions(int first, int n, uint32_t who, double weight, uint64_t age,
                                    bool inLine = false) {
    std::vector<ZR_FtpWaiting> v;
    for (int i = 0; i < n; ++i) v.push_back({first + i, client(who), weight, age, inLine});
    return v;
}
std::vector<ZR_FtpWaiting> operator+(std::vector<ZR_FtpWaiting> a,
                                     const std::vector<ZR_FtpWaiting>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<FtpCase>& ftpCases() {
    using V = ZR_Verdict;
    constexpr bool kInLine = true;
    static const std::vector<FtpCase> cases = {
        {"room in the table", 32, true, 0, 0, 0.0, sessions(0, 5, 9, 0, 9000), kLowDraw, V::kAdmit,
         -1},
        {"a quarter of the table waiting to log in", 32, true, 8, 8, 0.0, sessions(0, 8, 1, 0, 0),
         kLowDraw, V::kRefuseClientWaiting, -1},
        {"half of the table held", 32, true, 2, 16, 0.0, sessions(0, 2, 1, 0, 0), kLowDraw,
         V::kRefuseClientHeld, -1},
        {"the floor of 2 in a small table", 4, true, 2, 2, 0.0, sessions(0, 2, 1, 0, 0), kLowDraw,
         V::kRefuseClientWaiting, -1},
        {"empty and full: nobody can give way",
         4,
         false,
         0,
         0,
         0.0,
         {},
         kLowDraw,
         V::kRefuseFull,
         -1},
        // Past the reserve with a record free: sessions in their first second, and those of a
        // client in good standing in their first five, are spared and never give way.
        {"reserve reached, all in their first second", 8, true, 0, 0, 0.0,
         sessions(0, 7, 2, 0.6, 500), kLowDraw, V::kAdmit, -1},
        {"reserve reached, all in good standing", 8, true, 0, 0, 0.0, sessions(0, 7, 2, 0, 4900),
         kLowDraw, V::kAdmit, -1},
        {"reserve reached, the old one gives way", 8, true, 0, 0, 0.0,
         sessions(0, 6, 2, 0, 500) + sessions(6, 1, 3, 0, 5000), kLowDraw, V::kAdmitAfterGiveWay,
         6},
        {"reserve reached, a struck one gives way after its first second", 8, true, 0, 0, 0.0,
         sessions(0, 6, 2, 0, 500) + sessions(6, 1, 3, 0.5, 1000), kLowDraw, V::kAdmitAfterGiveWay,
         6},
        {"a heavy client is refused at once", 8, false, 0, 0, 3.0, sessions(0, 8, 2, 0, 9000),
         kLowDraw, V::kRefuseStruck, -1},
        // A full table: sessions of a client in good standing are spared while a struck one
        // can give way, whatever the draw; a struck client's are not, however young.
        {"full: the struck session gives way", 8, false, 0, 0, 0.0,
         sessions(0, 7, 4, 0.0, 4900) + sessions(7, 1, 5, 1.0, 100), kLowDraw,
         V::kAdmitAfterGiveWay, 7},
        {"full: all spared, one past its first second gives way", 8, false, 0, 0, 0.0,
         sessions(0, 4, 4, 0.0, 500) + sessions(4, 1, 6, 0.0, 1500) + sessions(5, 3, 4, 0.0, 500),
         kHighDraw, V::kAdmitAfterGiveWay, 4},
        {"full: all spared and young, the draw picks among them", 8, false, 0, 0, 0.0,
         sessions(0, 8, 4, 0.0, 500), kHighDraw, V::kAdmitAfterGiveWay, 7},
        // Case: an office behind one router logs in slowly under a flood. Its sessions, in
        // line or not yet, are spared for five seconds while the flood's give way, though the
        // office holds the most; in line, drawn all the same, they add nothing to its weight.
        {"full: an office's log-ins keep five seconds", 32, false, 1, 1, 0.0,
         sessions(0, 4, 10, 0.0, 1400) + sessions(4, 5, 10, 0.0, 2900, kInLine) +
             sessions(9, 23, 20, 0.6, 9000),
         kLowDraw, V::kAdmitAfterGiveWay, 9},
        {"full: five seconds and no more", 32, false, 1, 1, 0.0,
         sessions(0, 9, 10, 0.0, 5000, kInLine) + sessions(9, 23, 20, 0.6, 9000), kLowDraw,
         V::kAdmitAfterGiveWay, 0},
        {"full: only sessions in line left", 32, false, 1, 1, 0.0,
         sessions(0, 32, 10, 0.0, 2900, kInLine), kLowDraw, V::kAdmitAfterGiveWay, 0},
        {"past the reserve: only sessions in line left", 32, true, 1, 1, 0.0,
         sessions(0, 31, 10, 0.0, 2900, kInLine), kLowDraw, V::kAdmit, -1},
        {"a struck client's session in line is not spared", 32, false, 1, 1, 0.0,
         sessions(0, 7, 10, 0.5, 2900, kInLine) + sessions(7, 25, 20, 0.6, 9000), kLowDraw,
         V::kAdmitAfterGiveWay, 0},
        // The draw's weights: the square of the share times the square of one plus the weight.
        // Clients 30 and 33 hold one session each (1 each), clients 31 and 32 three (9 each):
        // of the total of 56, a draw just below 1/56 picks the first session, one just above
        // it the second.
        {"draw weights: share squared", 8, false, 0, 0, 0.0,
         sessions(0, 1, 30, 0.0, 9000) + sessions(1, 3, 31, 0.0, 9000) +
             sessions(4, 3, 32, 0.0, 9000) + sessions(7, 1, 33, 0.0, 9000),
         uint64_t(0.9 / 56.0 * 0x1.0p64), V::kAdmitAfterGiveWay, 0},
        {"draw weights: past the first share", 8, false, 0, 0, 0.0,
         sessions(0, 1, 30, 0.0, 9000) + sessions(1, 3, 31, 0.0, 9000) +
             sessions(4, 3, 32, 0.0, 9000) + sessions(7, 1, 33, 0.0, 9000),
         uint64_t(1.1 / 56.0 * 0x1.0p64), V::kAdmitAfterGiveWay, 1},
        // One plus the weight, squared: a session of weight 1 (4) against three of weight 0
        // held one each (1 each): a draw past 3/7 picks it.
        {"draw weights: one plus the weight squared", 8, false, 0, 0, 0.0,
         sessions(0, 1, 40, 0.0, 9000) + sessions(1, 1, 41, 0.0, 9000) +
             sessions(2, 1, 42, 0.0, 9000) + sessions(3, 1, 43, 1.0, 9000) +
             sessions(4, 4, 44, 0.0, 100),
         uint64_t(3.1 / 7.0 * 0x1.0p64), V::kAdmitAfterGiveWay, 3},
    };
    return cases;
}

class FtpAdmission : public testing::TestWithParam<std::size_t> {};

TEST_P(FtpAdmission, GivesTheVerdictOfItsRow) {
    const FtpCase& c = ftpCases()[GetParam()];
    ZR_FtpSnapshot s;
    s.tableSize = c.tableSize;
    s.hasFree = c.hasFree;
    s.clientWaiting = c.clientWaiting;
    s.clientHeld = c.clientHeld;
    s.clientWeight = c.clientWeight;
    s.waiting = c.waiting;
    const ZR_AdmissionVerdict v = ftpAdmission(s, c.draw);
    EXPECT_EQ(std::string(admissionWords(v.verdict)), admissionWords(c.verdict)) << c.name;
    EXPECT_EQ(v.giveWay, c.giveWay) << c.name;
    // The one that gives way counts against its client unless it was in line.
    for (const ZR_FtpWaiting& w : c.waiting) {
        if (w.index == v.giveWay) {
            EXPECT_EQ(v.strike, !w.inLine) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FtpAdmission, testing::Range<std::size_t>(0, ftpCases().size()));

TEST(FtpAdmissionWeight, HalvesEveryTenSeconds) {
    EXPECT_DOUBLE_EQ(decayedWeight(4.0, 0), 4.0);
    EXPECT_DOUBLE_EQ(decayedWeight(4.0, kStrikeHalfLifeMs), 2.0);
    EXPECT_DOUBLE_EQ(decayedWeight(4.0, 2 * kStrikeHalfLifeMs), 1.0);
}

// ---- stream ------------------------------------------------------------------------------------

ZR_StreamSession reader(int index, uint32_t who, uint64_t bodyMs, int64_t taken) {
    ZR_StreamSession r;
    r.index = index;
    r.client = client(who);
    r.bodyMs = bodyMs;
    r.bodyTaken = taken;
    return r;
}
ZR_StreamSession head(int index, uint32_t who, bool holdsBack, uint64_t acceptTick) {
    ZR_StreamSession r;
    r.index = index;
    r.client = client(who);
    r.beforeHead = true;
    r.holdsBack = holdsBack;
    r.acceptTick = acceptTick;
    return r;
}

struct StreamCase {
    const char* name;
    int tableSize;
    bool hasFree;
    uint32_t who;
    bool headsLooked;
    std::vector<ZR_StreamSession> sessions;
    ZR_Verdict verdict;
    int giveWay;
};

// Readers filling a table of 16 (a share of 4 each; the table counts as full): client 1 holds
// 5 (one of them slow), client 2 holds 3.
std::vector<ZR_StreamSession> fullOfReaders() {
    return {reader(0, 1, 60000, 60000 * 50), reader(1, 1, 60000, 6 * 1024 * 60),
            reader(2, 1, 60000, 60000 * 40), reader(3, 1, 60000, 60000 * 30),
            reader(4, 1, 3000, 10),  // just started: not measured
            reader(5, 2, 60000, 1000),       reader(6, 2, 60000, 1000),
            reader(7, 2, 60000, 1000)};
}

const std::vector<StreamCase>& streamCases() {
    using V = ZR_Verdict;
    static const std::vector<StreamCase> cases = {
        {"room", 8, true, 9, false, {reader(0, 1, 1, 1)}, V::kAdmit, -1},
        {"the client's share",
         8,
         true,
         1,
         false,
         {reader(0, 1, 1, 1), reader(1, 1, 1, 1)},
         V::kRefuseClientHeld,
         -1},
        // Case: readers just above the floor fill the table; a probe from elsewhere gets the
        // record of the slowest measured reader of the client with the most sessions.
        {"full of slow readers: the slowest of the richest gives way", 16, false, 9, false,
         fullOfReaders(), V::kAdmitAfterGiveWay, 1},
        // A reader of client 2 coming back after the floor ended it: client 2 holds 3, client 1
        // holds 5, at least two more, so one of client 1's readers gives way.
        {"a reader coming back pushes only a client two richer", 16, false, 2, false,
         fullOfReaders(), V::kAdmitAfterGiveWay, 1},
        {"no client two richer: refused",
         8,
         false,
         1,
         false,
         {reader(0, 1, 60000, 1), reader(1, 2, 60000, 1), reader(2, 2, 60000, 1)},
         V::kRefuseFull,
         -1},
        {"full of unmeasured readers: refused",
         8,
         false,
         9,
         false,
         {reader(0, 1, 100, 1), reader(1, 1, 100, 1), reader(2, 1, 100, 1)},
         V::kRefuseFull,
         -1},
        // Heads held back fill three quarters (6 of 8): the oldest of the client holding the
        // most gives way to a newcomer.
        {"held-back heads: the oldest of the richest gives way",
         8,
         true,
         9,
         true,
         {head(0, 1, true, 50), head(1, 1, true, 40), head(2, 1, true, 60), head(3, 2, true, 10),
          head(4, 2, false, 5), head(5, 3, true, 1)},
         V::kAdmitAfterGiveWay,
         1},
        {"held-back heads: a client that holds some itself is refused",
         8,
         true,
         1,
         true,
         {head(0, 1, true, 50), head(1, 2, true, 40), head(2, 3, true, 60), head(3, 4, true, 10),
          head(4, 5, true, 5), head(5, 6, true, 1)},
         V::kRefuseHeadsHeld,
         -1},
        {"queued heads never give way",
         8,
         true,
         9,
         true,
         {head(0, 1, false, 50), head(1, 1, false, 40), head(2, 2, false, 60),
          head(3, 2, false, 10), head(4, 3, false, 5), head(5, 3, false, 1)},
         V::kAdmit,
         -1},
    };
    return cases;
}

class StreamAdmission : public testing::TestWithParam<std::size_t> {};

TEST_P(StreamAdmission, GivesTheVerdictOfItsRow) {
    const StreamCase& c = streamCases()[GetParam()];
    ZR_StreamSnapshot s;
    s.tableSize = c.tableSize;
    s.hasFree = c.hasFree;
    s.client = client(c.who);
    s.headsLooked = c.headsLooked;
    s.sessions = c.sessions;
    if (!c.headsLooked) {
        EXPECT_FALSE(streamNeedsHeadLook(s)) << c.name;
    }
    const ZR_AdmissionVerdict v = streamAdmission(s);
    EXPECT_EQ(std::string(admissionWords(v.verdict)), admissionWords(c.verdict)) << c.name;
    EXPECT_EQ(v.giveWay, c.giveWay) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamAdmission,
                         testing::Range<std::size_t>(0, streamCases().size()));

TEST(StreamAdmissionHeads, TheHeadsAreLookedAtOnlyOnceTheyFillTheirPart) {
    std::vector<ZR_StreamSession> heads;
    for (int i = 0; i < 5; ++i) heads.push_back(head(i, 1 + i, false, 0));
    ZR_StreamSnapshot s;
    s.tableSize = 8;
    s.hasFree = true;
    s.client = client(9);
    s.sessions = heads;
    EXPECT_FALSE(streamNeedsHeadLook(s));
    heads.push_back(head(5, 7, false, 0));
    s.sessions = heads;
    EXPECT_TRUE(streamNeedsHeadLook(s));
}

TEST(StreamRateFloor, EndsASendBelowFourKiBASecondOnceItRanLongEnough) {
    struct Row {
        int64_t taken;
        uint64_t ranMs;
        bool below;
    } rows[] = {
        {0, kHttpFloorAfterMs - 1, false},      // too early to judge
        {4095 * 30, kHttpFloorAfterMs, true},   // just below
        {4096 * 30, kHttpFloorAfterMs, false},  // at the floor
        {6144 * 240, 240000, false},            // 6 KiB a second: above it
        {1310 * 100, 100000, true},             // 64 KB every 50 s
    };
    for (const Row& r : rows)
        EXPECT_EQ(belowRateFloor(r.taken, r.ranMs, kHttpFloorAfterMs), r.below)
            << r.taken << " bytes in " << r.ranMs << " ms";
}

// ---- Econn -------------------------------------------------------------------------------------

TEST(EconnAdmission, OnlyAwaitedClientsAndTheirShare) {
    struct Row {
        int waiting, held, extra;
        bool slotFree;
        ZR_Verdict verdict;
    } rows[] = {
        {0, 0, 2, true, ZR_Verdict::kRefuseNotAwaited},
        {1, 0, 2, true, ZR_Verdict::kAdmit},
        {1, 3, 2, true, ZR_Verdict::kAdmit},
        {1, 4, 2, true, ZR_Verdict::kAdmitAfterGiveWay},   // past its share: the silent one goes
        {1, 0, 2, false, ZR_Verdict::kAdmitAfterGiveWay},  // a full table: the same
    };
    for (const Row& r : rows)
        EXPECT_EQ(
            std::string(admissionWords(econnAdmission(r.waiting, r.held, r.extra, r.slotFree))),
            admissionWords(r.verdict))
            << r.waiting << " " << r.held << " " << r.extra << " " << r.slotFree;
}

TEST(AdmissionWords, EveryVerdictHasItsOwn) {
    std::vector<std::string> seen;
    for (int v = 0; v <= static_cast<int>(ZR_Verdict::kRefuseNotAwaited); ++v) {
        const std::string words = admissionWords(static_cast<ZR_Verdict>(v));
        EXPECT_NE(words, "unknown verdict") << v;
        for (const std::string& other : seen) EXPECT_NE(words, other);
        seen.push_back(words);
    }
}

}  // namespace

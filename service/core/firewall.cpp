#include "service/core/firewall.h"

#include <cstring>
#include <mutex>
#include <new>

#include "platform/clock.h"
#include "platform/format.h"
#include "service/core/replytext.h"
#include "service/core/admission.h"
#include "service/core/sharedtext.h"

ZR_IPFireWall::ZR_IPFireWall() : clock(&platform::steadyUnixTime) {}

ZR_IPFireWall::~ZR_IPFireWall() {
    freeTables();
}

void ZR_IPFireWall::applySettings(const ZR_FirewallSettings& s) {
    ipv4On = s.Ipv4_ipwall != 0;
    ipv6On = s.Ipv6_ipwall != 0;
    streamInstance = s.webInstance != 0;
    prefixBlock = s.Ipwall_prefixpblock != 0;
    threshold = s.Max_trytimes;
    capacity = s.Ipwall_listnum;
    window = s.Record_seconds;
    scanGap = s.Loop_scangapsec;
}

void ZR_IPFireWall::freeTables() {
    {
        std::lock_guard<ZR_Lock> g(lockV4_);
        delete[] tableV4_;
        tableV4_ = nullptr;
    }
    std::lock_guard<ZR_Lock> g(lockV6_);
    delete[] tableV6_;
    tableV6_ = nullptr;
}

bool ZR_IPFireWall::start() {
    started = false;
    freeTables();
    if (capacity < kWallCapacityMin) capacity = kWallCapacityLow;
    if (capacity > kWallCapacityMax) capacity = kWallCapacityMax;
    if (window < kWallWindowMin) window = kWallWindowLow;
    if (window > kWallWindowMax) window = kWallWindowMax;
    if (threshold < kWallThresholdMin)
        threshold = streamInstance ? kWallThresholdLowHttp : kWallThresholdLowFtp;
    if (threshold > kWallThresholdMax) threshold = kWallThresholdMax;
    if (scanGap < kWallScanGapMin) scanGap = kWallScanGapLow;
    if (scanGap > kWallScanGapMax) scanGap = kWallScanGapHigh;
    lastScanV4_ = lastScanV6_ = clock();
    tableSize_ = capacity;
    for (bool v4 : {true, false}) {
        if (!familyOn(v4)) continue;
        ZR_IPWallEntry* t = new (std::nothrow) ZR_IPWallEntry[tableSize_];
        if (t == nullptr) return false;
        std::lock_guard<ZR_Lock> g(lockOf(v4));
        table(v4) = t;
    }
    started = true;
    return true;
}

void ZR_IPFireWall::stop() {
    started = false;
    freeTables();
}

namespace {

// The kinds of entry (the used byte): an address's own count, and, for IPv6 without prefix
// block, the count of its whole /64.
constexpr uint8_t kAddressEntry = 1;
constexpr uint8_t kPrefixEntry = 2;

}  // namespace

bool ZR_IPFireWall::matches(const ZR_IPWallEntry& e, const uint8_t address[16], bool isIpv4,
                            uint8_t kind) const {
    if (e.used != kind) return false;
    // With prefix block an IPv6 address matches on its /64 prefix alone.
    const bool prefix = kind == kPrefixEntry || (!isIpv4 && prefixBlock);
    return std::memcmp(e.address, address, prefix ? 8 : 16) == 0;
}

uint32_t ZR_IPFireWall::limitOf(uint8_t kind) const {
    return kind == kPrefixEntry ? threshold * kWallPrefixFactor : threshold;
}

bool ZR_IPFireWall::countsPrefix(bool isIpv4) const {
    return !isIpv4 && !prefixBlock;
}

bool ZR_IPFireWall::check(const uint8_t address[16], bool isIpv4) {
    if (!started || !familyOn(isIpv4)) return true;
    std::lock_guard<ZR_Lock> g(lockOf(isIpv4));
    ZR_IPWallEntry* t = table(isIpv4);
    if (t == nullptr) return true;
    const int64_t now = clock();
    for (uint32_t i = 0; i < tableSize_; ++i) {
        const ZR_IPWallEntry& e = t[i];
        if (!e.used || now - e.lastFailure > window) continue;
        // Security: a client given a whole /64 takes a fresh address for every try; its
        // prefix's count stops the guessing that its addresses' own counts never would.
        const bool mine = matches(e, address, isIpv4, kAddressEntry) ||
                          (countsPrefix(isIpv4) && matches(e, address, isIpv4, kPrefixEntry));
        if (mine && static_cast<uint32_t>(e.failures) >= limitOf(e.used)) return false;
    }
    // Security: an address without a fresh entry has not failed recently; it is admitted even
    // when the table is full, so that a flood of failing addresses cannot lock everyone out
    // (recordFailure makes room for it should it fail).
    return true;
}

bool ZR_IPFireWall::recordFailure(const uint8_t address[16], bool isIpv4) {
    if (!started || !familyOn(isIpv4) || capacity == 0) return false;
    std::lock_guard<ZR_Lock> g(lockOf(isIpv4));
    ZR_IPWallEntry* t = table(isIpv4);
    if (t == nullptr) return false;
    const int64_t now = clock();
    const bool rose = countFailure(t, address, isIpv4, kAddressEntry, now);
    if (countsPrefix(isIpv4)) countFailure(t, address, isIpv4, kPrefixEntry, now);
    return rose;
}

bool ZR_IPFireWall::countFailure(ZR_IPWallEntry* t, const uint8_t address[16], bool isIpv4,
                                 uint8_t kind, int64_t now) {
    ZR_IPWallEntry* freeSlot = nullptr;
    ZR_IPWallEntry* oldest = nullptr;       // the oldest entry that blocks nobody
    ZR_IPWallEntry* soonestFree = nullptr;  // the block that ends first
    for (uint32_t i = 0; i < tableSize_; ++i) {
        ZR_IPWallEntry& e = t[i];
        if (!e.used) {
            if (freeSlot == nullptr) freeSlot = &e;
            continue;
        }
        if (matches(e, address, isIpv4, kind)) {
            // A stale entry continues its old count.
            e.lastFailure = now;
            if (static_cast<uint32_t>(e.failures) >= limitOf(kind)) return false;
            ++e.failures;
            return true;
        }
        bool blocks =
            now - e.lastFailure <= window && static_cast<uint32_t>(e.failures) >= limitOf(e.used);
        ZR_IPWallEntry*& pick = blocks ? soonestFree : oldest;
        if (pick == nullptr || e.lastFailure < pick->lastFailure) pick = &e;
    }
    // Security: every failure counts, so a full table makes room. It gives up its oldest entry
    // below the threshold (stale ones first, as they are the oldest); only a table full of
    // blocks gives up the block that ends soonest, since an address that is counted nowhere
    // could guess without end.
    ZR_IPWallEntry* slot = freeSlot != nullptr ? freeSlot
                           : oldest != nullptr ? oldest
                                               : soonestFree;
    if (slot == nullptr) return false;
    std::memset(slot->address, 0, sizeof slot->address);
    std::memcpy(slot->address, address, kind == kPrefixEntry ? 8 : 16);
    slot->failures = 1;
    slot->lastFailure = now;
    slot->used = kind;
    return true;
}

void ZR_IPFireWall::forgive(const uint8_t address[16], bool isIpv4, uint32_t failures) {
    if (!started || !familyOn(isIpv4) || capacity == 0 || failures == 0) return;
    std::lock_guard<ZR_Lock> g(lockOf(isIpv4));
    ZR_IPWallEntry* t = table(isIpv4);
    if (t == nullptr) return;
    for (uint8_t kind : {kAddressEntry, kPrefixEntry}) {
        if (kind == kPrefixEntry && !countsPrefix(isIpv4)) break;
        for (uint32_t i = 0; i < tableSize_; ++i) {
            ZR_IPWallEntry& e = t[i];
            if (!matches(e, address, isIpv4, kind)) continue;
            // Security: only the failures the caller counted go; those of other sessions
            // and other accounts at this address keep counting towards the block.
            if (static_cast<uint32_t>(e.failures) <= failures)
                e = ZR_IPWallEntry{};
            else
                e.failures -= static_cast<int32_t>(failures);
            break;
        }
    }
}

bool ZR_IPFireWall::remove(const uint8_t address[16], bool isIpv4) {
    if (!started || !familyOn(isIpv4) || capacity == 0) return false;
    std::lock_guard<ZR_Lock> g(lockOf(isIpv4));
    ZR_IPWallEntry* t = table(isIpv4);
    if (t == nullptr) return false;
    // The address's entry goes, and with it the count of its /64 that it is part of.
    bool removed = false;
    for (uint32_t i = 0; i < tableSize_; ++i) {
        ZR_IPWallEntry& e = t[i];
        if (matches(e, address, isIpv4, kAddressEntry) ||
            (countsPrefix(isIpv4) && matches(e, address, isIpv4, kPrefixEntry))) {
            removed |= e.used == kAddressEntry;
            e = ZR_IPWallEntry{};
        }
    }
    return removed;
}

void ZR_IPFireWall::clear() {
    for (bool v4 : {true, false}) {
        if (!familyOn(v4)) continue;
        std::lock_guard<ZR_Lock> g(lockOf(v4));
        ZR_IPWallEntry* t = table(v4);
        if (t == nullptr) continue;
        for (uint32_t i = 0; i < tableSize_; ++i)
            if (t[i].used) t[i] = ZR_IPWallEntry{};
    }
}

void ZR_IPFireWall::expire(bool isIpv6, int64_t now) {
    const bool v4 = !isIpv6;
    if (!started || !familyOn(v4)) return;
    std::lock_guard<ZR_Lock> g(lockOf(v4));
    ZR_IPWallEntry* t = table(v4);
    if (t == nullptr) return;
    int64_t& last = v4 ? lastScanV4_ : lastScanV6_;
    if (!(now < last || now - last >= scanGap)) return;
    last = now;
    for (uint32_t i = 0; i < tableSize_; ++i) {
        ZR_IPWallEntry& e = t[i];
        if (!e.used) continue;
        if (e.lastFailure > now) e.lastFailure = now;  // the clock went back
        if (now - e.lastFailure >= window) e.used = 0;
    }
}

int ZR_IPFireWall::list(int index, bool isIpv6, char* out) {
    const bool v4 = !isIpv6;
    if (!started || !familyOn(v4) || index < 0 || static_cast<uint32_t>(index) >= tableSize_)
        return 0;
    ZR_IPWallEntry copy;
    {
        std::lock_guard<ZR_Lock> g(lockOf(v4));
        ZR_IPWallEntry* t = table(v4);
        if (t == nullptr || !t[index].used) return 0;
        copy = t[index];
    }
    char ip[40], when[64];
    formatAddressText(copy.address, v4, ip);
    formatTimeText(copy.lastFailure, when, sizeof when);
    int n = platform::boundedFormat(
        out, kWallListLineMax + 1, ftp_reply::status::kWallLine, index, ip, when,
        static_cast<uint32_t>(copy.failures) < limitOf(copy.used) ? "Record" : "Blocked");
    return n > 0 ? n : 0;
}

int ZR_IPFireWall::blockedCount(bool isIpv6) {
    return countEntries(isIpv6, true);
}

int ZR_IPFireWall::usedCount(bool isIpv6) {
    return countEntries(isIpv6, false);
}

int ZR_IPFireWall::countEntries(bool isIpv6, bool blockedOnly) {
    const bool v4 = !isIpv6;
    if (!started || !familyOn(v4)) return 0;
    std::lock_guard<ZR_Lock> g(lockOf(v4));
    ZR_IPWallEntry* t = table(v4);
    if (t == nullptr) return 0;
    int n = 0;
    for (uint32_t i = 0; i < tableSize_; ++i)
        if (t[i].used &&
            (!blockedOnly || static_cast<uint32_t>(t[i].failures) >= limitOf(t[i].used)))
            ++n;
    return n;
}

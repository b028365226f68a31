/*
 * Remembers recently seen addresses in a table of fixed size, so memory stays bounded however many
 * clients come. init must succeed first; until then adding and listing do nothing. The public add
 * functions bring an address into one 16-byte form and meet in add, which counts a repeat visit in
 * its existing entry or claims a slot for a new address. No timer ages the entries: add and
 * listNewestFirst free the expired ones they come across.
 */
#include "service/core/netrecord.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

#include "platform/clock.h"
#include "platform/format.h"
#include "service/core/replytext.h"
#include "service/core/sharedtext.h"

ZR_NetRecord::ZR_NetRecord() : clock(&platform::steadyUnixTime) {}

ZR_NetRecord::~ZR_NetRecord() {
    std::lock_guard<ZR_Lock> g(lock_);
    delete[] table_;
    table_ = nullptr;
}

bool ZR_NetRecord::init(int n) {
    std::lock_guard<ZR_Lock> g(lock_);
    // A second init discards the old records. The state is reset before the allocation, so a
    // failure leaves the table stopped and empty.
    if (table_ != nullptr) {
        delete[] table_;
        table_ = nullptr;
        started_ = false;
        count_ = 0;
    }
    if (n < 1) n = kNetRecordDefaultSize;
    table_ = new (std::nothrow) ZR_NetRecordEntry[n];
    if (table_ == nullptr) return false;
    count_ = n;
    started_ = true;
    return true;
}

void ZR_NetRecord::clear() {
    std::lock_guard<ZR_Lock> g(lock_);
    for (int i = 0; i < count_ && table_ != nullptr; ++i) table_[i] = ZR_NetRecordEntry{};
}

void ZR_NetRecord::addIpv4(uint32_t address) {
    // The zeros after the four bytes matter, because add compares all 16.
    uint8_t a[16] = {};
    std::memcpy(a, &address, 4);
    add(false, a);
}

void ZR_NetRecord::addIpv6(const uint8_t address[16]) {
    add(true, address);
}

void ZR_NetRecord::addPeer(const uint8_t address[16], bool isIpv4) {
    if (!isIpv4) {
        add(true, address);
        return;
    }
    uint32_t v;
    std::memcpy(&v, address, 4);
    addIpv4(v);
}

void ZR_NetRecord::add(bool ipv6, const uint8_t address[16]) {
    if (!started_) return;
    std::lock_guard<ZR_Lock> g(lock_);
    if (table_ == nullptr) return;
    const int64_t now = clock();
    ZR_NetRecordEntry* freeSlot = nullptr;
    ZR_NetRecordEntry* oldest = nullptr;
    for (int i = 0; i < count_; ++i) {
        ZR_NetRecordEntry& e = table_[i];
        // An entry last seen at 1000 still counts at 864999 and is freed at 865000.
        if (e.used && now - e.lastSeen >= kNetRecordLife) {
            e.used = 0;
            e.times = 0;
        }
        if (!e.used) {
            // The scan goes on after a free slot is found, since the address may sit in a later
            // entry and must not be entered twice.
            if (freeSlot == nullptr) freeSlot = &e;
            continue;
        }
        if ((e.ipv6 != 0) == ipv6 && std::memcmp(e.address, address, 16) == 0) {
            e.lastSeen = now;
            e.kind = 0;
            ++e.times;
            return;
        }
        if (oldest == nullptr || e.lastSeen < oldest->lastSeen) oldest = &e;
    }
    // Only a full table of current entries loses one, the entry seen longest ago.
    ZR_NetRecordEntry* slot = freeSlot != nullptr ? freeSlot : oldest;
    if (slot == nullptr) return;
    std::memcpy(slot->address, address, 16);
    slot->lastSeen = now;
    slot->kind = 0;
    slot->times = 1;
    slot->ipv6 = ipv6 ? 1 : 0;
    slot->used = 1;
}

int ZR_NetRecord::list(char* out, std::size_t room, bool ftp) {
    return listNewestFirst(out, room, ftp, kNetRecordListLines);
}

int ZR_NetRecord::listNewestFirst(char* out, std::size_t room, bool ftp, int maxLines) {
    if (!started_ || out == nullptr) return 0;
    // The order is made from a copy of the flags and times; each entry is looked at again
    // under the lock while it is written.
    std::unique_ptr<int[]> order(new (std::nothrow) int[count_]);
    std::unique_ptr<int64_t[]> seen(new (std::nothrow) int64_t[count_]);
    if (!order || !seen) return 0;
    {
        std::lock_guard<ZR_Lock> g(lock_);
        for (int i = 0; i < count_; ++i) {
            order[i] = i;
            // INT64_MIN is below any real time, so unused entries sort last.
            seen[i] = table_[i].used ? table_[i].lastSeen : INT64_MIN;
        }
    }
    // Insertion sort: newest first, unused last, equal times keep table order.
    for (int i = 1; i < count_; ++i) {
        int v = order[i];
        int j = i - 1;
        // The strict comparison keeps ties in place: times 5, 9, 9 give the order 1, 2, 0.
        while (j >= 0 && seen[order[j]] < seen[v]) {
            order[j + 1] = order[j];
            --j;
        }
        order[j + 1] = v;
    }
    std::size_t used = 0;
    int lines = 0;
    const int64_t now = clock();
    std::lock_guard<ZR_Lock> g(lock_);
    // With room 500, a further line is begun at 269 bytes used (231 left) but not at 270.
    for (int k = 0; k < count_ && lines < maxLines && room - used > kNetRecordLineRoom; ++k) {
        ZR_NetRecordEntry& e = table_[order[k]];
        // The lock was released after the copy, so the entry may have been cleared or refilled
        // since; what it holds now is what gets written.
        if (!e.used) continue;
        if (now - e.lastSeen >= kNetRecordLife) {
            e.used = 0;
            e.times = 0;
            continue;
        }
        char ip[40], when[64];
        formatAddressText(e.address, e.ipv6 == 0, ip);
        std::tm tm{};
        if (platform::localTime(e.lastSeen, tm))
            platform::boundedFormat(when, sizeof when, "%02d:%02d:%02d%c%d-%02d-%02d", tm.tm_hour,
                                    tm.tm_min, tm.tm_sec, ' ', tm.tm_year + 1900, tm.tm_mon + 1,
                                    tm.tm_mday);
        else
            platform::boundedFormat(when, sizeof when, "Out of time");
        int n = platform::boundedFormat(out + used, room - used, ftp_reply::status::kRecordLine,
                                        ftp ? "Ftp" : "Http", ip, when, e.times);
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
        ++lines;
    }
    return static_cast<int>(used);
}

// Takes a table position, not a rank by time, and applies no age limit: an expired entry still
// shows until add or a listing frees it.
int ZR_NetRecord::listDetail(int index, char* out) {
    if (!started_ || out == nullptr || index < 0 || index >= count_) return 0;
    ZR_NetRecordEntry copy;
    {
        std::lock_guard<ZR_Lock> g(lock_);
        if (table_ == nullptr || !table_[index].used) return 0;
        // Copying the entry lets the formatting run without holding up add.
        copy = table_[index];
    }
    char ip[40], when[64];
    formatAddressText(copy.address, copy.ipv6 == 0, ip);
    formatTimeText(copy.lastSeen, when, sizeof when);
    int n =
        platform::boundedFormat(out, kNetRecordDetailMax + 1, ftp_reply::status::kRecordDetailLine,
                                index, copy.kind, ip, when, copy.times);
    return n > 0 ? n : 0;
}

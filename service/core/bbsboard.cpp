/*
 * Keeps short messages in fixed slots of two heap areas and formats them as one text listing. A
 * ring's position is both the slot the next post fills and, once the ring has wrapped, its oldest
 * message, so posting and listing share that one index. Posts are refused until reset has made the
 * areas.
 */
#include "service/core/bbsboard.h"

#include <cstring>
#include <mutex>
#include <new>

#include "platform/format.h"
#include "service/core/replytext.h"

namespace reply = ftp_reply::board;

ZR_BBSBoard::~ZR_BBSBoard() {
    release();
}

bool ZR_BBSBoard::reset() {
    release();
    for (Ring* r : {&admin_, &users_}) {
        std::lock_guard<ZR_Lock> g(r->lock);
        r->area.reset(new (std::nothrow) char[kBoardAreaSize]());
    }
    on.store(admin_.area && users_.area, std::memory_order_release);
    return active();
}

void ZR_BBSBoard::release() {
    // The flag drops before the areas go, so a listing that starts meanwhile gives the disabled
    // line.
    on.store(false, std::memory_order_release);
    for (Ring* r : {&admin_, &users_}) {
        std::lock_guard<ZR_Lock> g(r->lock);
        r->area.reset();
        r->position = 0;
        for (bool& u : r->used) u = false;
    }
}

bool ZR_BBSBoard::post(const char* text, std::size_t length, bool admin) {
    // At 119 bytes the zero lands in byte 119, the last of the 120-byte slot.
    if (length == 0 || length > kBoardMessageMax) return false;
    Ring& r = admin ? admin_ : users_;
    std::lock_guard<ZR_Lock> g(r.lock);
    if (!r.area) return false;
    char* slot = r.area.get() + r.position * kBoardSlotSize;
    std::memcpy(slot, text, length);
    slot[length] = '\0';
    r.used[r.position] = true;
    r.position = (r.position + 1) % kBoardSlots;
    return true;
}

bool ZR_BBSBoard::listRing(const Ring& r, char* out, std::size_t& length) {
    std::lock_guard<ZR_Lock> g(r.lock);
    // A release can come between list's check of the flag and this lock, so a missing area counts
    // as an empty ring, not a failure.
    if (!r.area) return true;
    for (int k = 0; k < kBoardSlots; ++k) {
        if (kBoardListSize - length < kBoardListReserve) break;
        // After eight posts position is 2: slots 2 to 5 hold messages 3 to 6, then slots 0 and 1
        // hold 7 and 8. Before the first wrap the walk starts on unused slots, which the used flag
        // skips.
        const uint32_t i = (r.position + k) % kBoardSlots;
        const char* text = r.area.get() + i * kBoardSlotSize;
        if (!r.used[i] || text[0] == '\0') continue;
        int n =
            platform::boundedFormat(out + length, kBoardListSize - length, reply::kBoardLine, text);
        if (n < 0) return false;
        length += static_cast<std::size_t>(n);
    }
    return true;
}

int ZR_BBSBoard::list(char* out) const {
    if (out == nullptr) return -2;
    if (!active()) {
        int n = platform::boundedFormat(out, kBoardListSize, "%s\r\n", reply::kDisabled);
        return n < 0 ? 0 : n;
    }
    std::size_t length = 0;
    out[0] = '\0';
    if (!listRing(admin_, out, length)) return 0;
    int n = platform::boundedFormat(out + length, kBoardListSize - length, "%s\r\n",
                                    reply::kListSeparator);
    if (n < 0) return 0;
    length += static_cast<std::size_t>(n);
    if (!listRing(users_, out, length)) return 0;
    n = platform::boundedFormat(out + length, kBoardListSize - length, "%s\r\n", reply::kListEnd);
    if (n < 0) return 0;
    return static_cast<int>(length) + n;
}

void ZR_BBSBoard::clearRing(Ring& r) {
    std::lock_guard<ZR_Lock> g(r.lock);
    for (int i = 0; i < kBoardSlots; ++i) {
        r.used[i] = false;
        if (r.area) r.area[i * kBoardSlotSize] = '\0';
    }
    r.position = 0;
}

void ZR_BBSBoard::clear() {
    clearRing(admin_);
    clearRing(users_);
}

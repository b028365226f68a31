// ZR_BBSBoard: the service's small message board in memory, lost when the service stops.
//
// Two rings of six slots each: the administrator's messages and everyone else's. Each ring
// has its own lock; a listing holds one lock at a time, so posts, listings and clears of any
// number of sessions never wait on each other for long. The active flag changes only at the
// service's start and stop and is read without a lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundations/lock.h"

constexpr int kBoardSlots = 6;               // messages kept per ring
constexpr std::size_t kBoardSlotSize = 120;  // one message and its zero
constexpr std::size_t kBoardMessageMax = 119;
constexpr std::size_t kBoardAreaSize = 722;     // six slots; the last two bytes unused
constexpr std::size_t kBoardListSize = 2000;    // the listing's buffer
constexpr std::size_t kBoardListReserve = 140;  // a ring stops when less than this is left

class ZR_BBSBoard {
public:
    ZR_BBSBoard() = default;
    virtual ~ZR_BBSBoard();
    ZR_BBSBoard(const ZR_BBSBoard&) = delete;
    ZR_BBSBoard& operator=(const ZR_BBSBoard&) = delete;

    // Marks the board off, frees both rings, clears positions and used flags, then makes two
    // zeroed rings; the board is on only when both exist.
    bool reset();
    // Marks the board off and frees both rings; positions and flags cleared.
    void release();

    // Stores a message of 1 to 119 bytes in the administrator's or the users' ring,
    // replacing the oldest once the ring is full; false when it is too long, empty or the
    // ring does not exist.
    bool post(const char* text, std::size_t length, bool admin);
    // The listing, oldest first per ring, into out (kBoardListSize bytes): its length, 0 when
    // even the closing line did not fit, -2 without a buffer.
    int list(char* out) const;
    // Forgets every message of both rings.
    void clear();

    bool active() const { return on.load(std::memory_order_acquire); }

private:
    struct Ring {
        mutable ZR_Lock lock;
        uint32_t position = 0;  // the slot the next message takes
        bool used[kBoardSlots] = {};
        std::unique_ptr<char[]> area;  // kBoardAreaSize bytes
    };
    // Appends the ring's messages, oldest first; false when a line could not be formatted.
    static bool listRing(const Ring& ring, char* out, std::size_t& length);
    static void clearRing(Ring& ring);

    std::atomic<bool> on{false};
    Ring admin_;
    Ring users_;
};

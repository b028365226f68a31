// ZR_NetRecord: a small fixed table of recent client addresses with the time each was last
// seen and how often, kept for the administrator's status lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundations/lock.h"

// One entry (40 bytes). address: IPv4 as the 32-bit host-order value in the first four bytes;
// IPv6 the 16 bytes.
struct ZR_NetRecordEntry {
    uint8_t used = 0;
    uint8_t ipv6 = 0;
    int32_t kind = 0;
    uint8_t address[16] = {};
    int64_t lastSeen = 0;  // Unix seconds
    uint64_t times = 0;
};
static_assert(sizeof(ZR_NetRecordEntry) == 40);

constexpr int64_t kNetRecordLife = 864000;  // an entry is current for 10 days
constexpr int kNetRecordDefaultSize = 16;
constexpr int kNetRecordListLines = 16;
constexpr std::size_t kNetRecordLineRoom = 230;  // a listing needs more room than this per line
constexpr std::size_t kNetRecordDetailMax = 1000;

class ZR_NetRecord {
public:
    ZR_NetRecord();
    virtual ~ZR_NetRecord();
    ZR_NetRecord(const ZR_NetRecord&) = delete;
    ZR_NetRecord& operator=(const ZR_NetRecord&) = delete;

    // Allocates n zeroed entries (16 when n < 1); false when memory is short.
    bool init(int n);
    // Frees every entry (the table stays).
    void clear();
    void addIpv4(uint32_t address);
    void addIpv6(const uint8_t address[16]);
    // A session's peerAddress: the IPv4 value in its first four bytes, else 16 IPv6 bytes.
    void addPeer(const uint8_t address[16], bool isIpv4);
    // Status lines "200-%s: %s time:%s [%I64u]\r\n", newest first, at most 16 / maxLines;
    // returns the bytes written (no terminator counted; one is written when room allows).
    int list(char* out, std::size_t room, bool ftp);
    int listNewestFirst(char* out, std::size_t room, bool ftp, int maxLines);
    // "200-%d type=%d ip=%s time=%s times=%I64u \r\n" for a used entry, 0 otherwise. out needs
    // kNetRecordDetailMax + 1 bytes.
    int listDetail(int index, char* out);

    int size() const { return count_; }
    bool isStarted() const { return started_; }

    // Clock of the table (Unix seconds); tests step it through the ten-day rule.
    int64_t (*clock)() = nullptr;

private:
    void add(bool ipv6, const uint8_t address[16]);

    bool started_ = false;
    int count_ = 0;
    ZR_NetRecordEntry* table_ = nullptr;
    ZR_Lock lock_;
};

// ZR_IPFireWall: per address family, a fixed table of client addresses that failed, with a
// failure count and the time of the last failure. An address whose recent entry reached the
// threshold is refused at connect time until the entry is older than the window or is
// removed; so is every IPv6 address of a /64 whose addresses together reached
// kWallPrefixFactor times the threshold (with prefix block the /64 is one entry, refused from
// the threshold). A good login takes back only the failures its own session made for that
// account. The FTP service owns one, the HTTP stream service a second one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "foundations/lock.h"
#include "service/core/serversettings.h"

// One table entry (32 bytes). address: IPv4 as the 32-bit host-order value in the first four
// bytes and zeros after it; IPv6 the 16 address bytes. used: 1 for an address's entry, 2 for
// the entry that counts a whole IPv6 /64 (its first 8 bytes, zeros after them) where prefix
// block is off.
struct ZR_IPWallEntry {
    uint8_t used = 0;
    int32_t failures = 0;
    int64_t lastFailure = 0;  // Unix seconds
    uint8_t address[16] = {};
};
static_assert(sizeof(ZR_IPWallEntry) == 32);

// Clamps that start applies to the configured values.
constexpr uint32_t kWallCapacityMin = 64, kWallCapacityLow = 72, kWallCapacityMax = 1024;
constexpr int64_t kWallWindowMin = 300, kWallWindowLow = 720, kWallWindowMax = 86400;
constexpr uint32_t kWallThresholdMin = 6, kWallThresholdLowFtp = 10, kWallThresholdLowHttp = 12,
                   kWallThresholdMax = 72;
constexpr int64_t kWallScanGapMin = 60, kWallScanGapLow = 72, kWallScanGapMax = 600,
                  kWallScanGapHigh = 300;
constexpr std::size_t kWallListLineMax = 1000;

class ZR_IPFireWall {
public:
    ZR_IPFireWall();
    virtual ~ZR_IPFireWall();
    ZR_IPFireWall(const ZR_IPFireWall&) = delete;
    ZR_IPFireWall& operator=(const ZR_IPFireWall&) = delete;

    // Stores the configured values (the settings loader calls it before start).
    void applySettings(const ZR_FirewallSettings& s);

    // Clamps the settings and allocates the tables of the families that are on. False when
    // memory is short.
    bool start();
    // Frees both tables; every operation then admits / does nothing until the next start.
    void stop();

    // True to admit the address, false to refuse it.
    bool check(const uint8_t address[16], bool isIpv4);
    // True when the address's count rose (a count at the threshold stays where it is).
    bool recordFailure(const uint8_t address[16], bool isIpv4);
    // Takes back `failures` counted failures of the address (the ones a session's own wrong
    // passwords added); the entry is freed when its count reaches 0.
    void forgive(const uint8_t address[16], bool isIpv4, uint32_t failures);
    // True when an entry was removed.
    bool remove(const uint8_t address[16], bool isIpv4);
    void clear();
    // One status line "200-%d ip=%s time=%s type=%s\r\n" for a used entry; 0 when there is
    // none. out needs kWallListLineMax + 1 bytes.
    int list(int index, bool isIpv6, char* out);
    // Frees the family's stale entries when the scan gap has passed since the last pass.
    void expire(bool isIpv6, int64_t now);

    // Entries of the family that have reached the threshold (INFO counts them).
    int blockedCount(bool isIpv6);
    // Entries of the family in use; the table is full when it reaches the capacity.
    int usedCount(bool isIpv6);

    // Settings and state; the settings are read by the status commands and the report.
    std::atomic<bool> started{false};  // read by session threads while the stop clears it
    bool ipv4On = true;
    bool ipv6On = true;
    bool streamInstance = false;
    bool prefixBlock = false;
    uint32_t threshold = 8;
    uint32_t capacity = 160;
    int64_t window = 3600;
    int64_t scanGap = 120;
    // Clock of the tables (Unix seconds); tests step it through the time rules.
    int64_t (*clock)() = nullptr;

private:
    ZR_IPWallEntry*& table(bool isIpv4) { return isIpv4 ? tableV4_ : tableV6_; }
    bool familyOn(bool isIpv4) const { return isIpv4 ? ipv4On : ipv6On; }
    ZR_Lock& lockOf(bool isIpv4) { return isIpv4 ? lockV4_ : lockV6_; }
    bool matches(const ZR_IPWallEntry& e, const uint8_t address[16], bool isIpv4,
                 uint8_t kind) const;
    // The count at which an entry of the kind blocks.
    uint32_t limitOf(uint8_t kind) const;
    // Whether the family's addresses are also counted by their /64 (IPv6 without prefix
    // block).
    bool countsPrefix(bool isIpv4) const;
    // One failure in the entry of the kind (made when there is none); true when it rose.
    bool countFailure(ZR_IPWallEntry* t, const uint8_t address[16], bool isIpv4, uint8_t kind,
                      int64_t now);
    void freeTables();
    int countEntries(bool isIpv6, bool blockedOnly);

    ZR_IPWallEntry* tableV4_ = nullptr;
    ZR_IPWallEntry* tableV6_ = nullptr;
    uint32_t tableSize_ = 0;  // capacity the tables were made with
    int64_t lastScanV4_ = 0;
    int64_t lastScanV6_ = 0;
    ZR_Lock lockV4_;
    ZR_Lock lockV6_;
};

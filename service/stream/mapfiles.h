// ZR_MapFiles: the table of mapped files that control sessions fill through the map commands
// and the HTTP stream service serves.
//
// A map publishes one local file under three 64-bit keys and its extension. A short map is
// bound to the address family and address of the client that made it and goes once no
// stream session has served it for some minutes; a long map is served to anybody until its
// life has passed, the table runs full, or a command removes it.
//
// Threads: control-session workers add, mark and remove maps; stream workers look them up;
// the timer thread runs the upkeep every 30 seconds. One entry lock guards every change. Each
// operation looks at a slot without the lock first and decides again under it, so the fields
// read without the lock are atomics; a slot's `used` flag is set last and cleared last.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundations/lock.h"
#include "service/core/daemonlog.h"

constexpr uint16_t kMapTableMin = 64;
constexpr uint16_t kMapTableMax = 1024;
constexpr std::size_t kMapPathMax = 1279;    // longest local path of a map
constexpr std::size_t kMapExtensionMax = 6;  // longest usable extension of a mapped file
constexpr std::size_t kMapMimeMax = 40;
constexpr std::size_t kMapLogLineMax = 1679;
constexpr std::size_t kMapUrlMax = 130;            // "%x/vn_%x_%x.%s" of one map
constexpr int64_t kMapSubtitleMaxSize = 67108864;  // 64 MiB
constexpr int64_t kMapLargeFile = 37748736;        // 36 MiB: larger short maps live longer
constexpr int kMapPositionModulus = 2000;          // position = (dir64 mod 65536) mod 2000
// Short maps one account may hold, from all of its sessions, those marked for removal counted
// until they are removed. A client maps the file it is about to play, a playlist a few ahead;
// an account making more is filling the table.
constexpr int kMapShortPerAccount = 32;

// Codes of the table's operations (the map commands and the stream service print them).
enum ZR_MapCode : int {
    kMapNotStarted = -100,
    kMapBadPathLength = -95,
    kMapNotAFile = -99,
    kMapEmptyFile = -98,
    kMapLongExists = -10,
    kMapLongFull = -11,
    kMapTableFull = -1,
    kMapSessionFull = -12,
    kFindOutOfRange = -101,
    kFindUnused = -10,
    kFindKeys = -11,
    kFindKeysLocked = -12,
    kFindFamily = -13,
    kFindIpv4Address = -14,
    kFindIpv6Address = -15,
    kFindNoExtension = -21,
    kFindSubtitleCut = -32,
    kFindSubtitleLong = -33,
    kFindExpired = -40,
};

// One slot of the table.
struct ZR_MapEntry {
    std::atomic<uint8_t> used{0};
    std::atomic<uint8_t> marked{0};
    std::atomic<uint8_t> isIpv4{1};
    std::atomic<uint8_t> isLong{0};
    uint8_t hasSubtitle = 0;
    uint8_t https = 0;
    uint8_t video = 0;
    uint16_t type = 0;
    uint16_t slotNumber = 0;
    uint16_t rootLength = 0;  // bytes of path that name its bounding folder; 0: none known
    std::atomic<uint16_t> outTimes{0};
    std::atomic<uint16_t> playTimes{0};
    std::atomic<int32_t> servingSession{-1};
    std::atomic<uint64_t> owner{0};  // the account that made a short map; 0: none known
    std::atomic<uint32_t> serial{0};
    std::atomic<int64_t> lastUsed{0};
    std::atomic<int64_t> added{0};
    std::atomic<int64_t> size{0};
    int64_t subtitleSize = 0;
    std::atomic<uint64_t> hash{0};
    std::atomic<uint64_t> unicode{0};
    std::atomic<uint64_t> dir64{0};
    uint8_t address[16] = {};
    char extension[kMapExtensionMax + 2] = {};
    char subtitleExtension[4] = {};
    char mime[kMapMimeMax + 1] = {};
    char path[kMapPathMax + 1] = {};
};

// The three keys and the extension of a request or a map path.
struct ZR_MapKeys {
    uint64_t dir64 = 0;
    uint64_t unicode = 0;
    uint64_t hash = 0;
};

// Reads 1 to 16 hexadecimal digits (either case) at p and moves p past them; false when
// there is none or more than 16.
bool parseHexKey(const char*& p, uint64_t& out);

// Which stream session serves a map: (session hint, position, serial, IPv4 flag, user data)
// -> session index, negative for none.
using ZR_MapSessionLookup = int (*)(int hint, int position, uint32_t serial, bool isIpv4,
                                    void* user);

class ZR_MapFiles {
public:
    ZR_MapFiles();
    virtual ~ZR_MapFiles();
    ZR_MapFiles(const ZR_MapFiles&) = delete;
    ZR_MapFiles& operator=(const ZR_MapFiles&) = delete;

    // Frees an old table, clamps the size to 64..1024, makes the table; false when memory
    // is short.
    bool start();
    // Frees the table (the stop sequence); the log's pending lines go to the FTP log first.
    void release();

    // Publishes a file: the position, or a negative ZR_MapCode. address: the client's 16
    // bytes (IPv4 in the first four), read for short maps only. extension (when given, 8
    // bytes) and subtitleExtension (4 bytes) receive the texts; empty when there is none.
    // rootLength: how many leading bytes of path name the share or backup folder it must stay
    // below when it is opened (path is that folder, '/', the path below it). owner: a value
    // that names the account making a short map (0: none), which holds at most
    // kMapShortPerAccount of them. A full table refuses a short map and keeps its long maps.
    int addMap(const char* path, bool isIpv4, bool https, bool isLong, const uint8_t address[16],
               ZR_MapKeys& keys, char* extension, bool probeSubtitle, char* subtitleExtension,
               std::size_t rootLength = 0, uint64_t owner = 0);
    // Looks a request up: the position, or a negative code. path receives kMapPathMax + 1
    // bytes, mime (may be null) kMapMimeMax + 1, rootLength (may be null) the map's.
    int findMap(const ZR_MapKeys& keys, const char* extension, int session, bool isIpv4,
                const uint8_t address[16], char* path, uint32_t& serial, int64_t& size, char* mime,
                std::size_t* rootLength = nullptr);
    bool markShort(int position, const ZR_MapKeys& keys);
    // Marks the short map a map path names: its position, or a negative code.
    int markByUrl(const char* url);
    // The map path of the first long map whose local file `readable` admits
    // ("%x/vn_%x_%x[.ext]"); false when there is none. `readable` runs under the table's lock.
    bool firstLongUrl(char* out, std::size_t size,
                      const std::function<bool(const char* path)>& readable);

    // The upkeep pass (every 30 s from the timer) and its removals; each gives the number
    // removed.
    int maintain();
    int removeAllLong();
    bool removeLongByPath(const char* path);
    int removeMarked();
    int expireLong();
    int removeIdle();
    int removeTimedOut();
    int removeSessionTimeout();

    // Status lines (DUMP, the snapshot): the number of characters written.
    int listEntry(int position, char* out, std::size_t size);
    int listEntryNext(int position, char* out);

    // Extension helpers.
    bool mimeType(const char* extension, char* out) const;
    static bool isVideoExt(const char* extension);
    static bool cutExtension(const char* path, const char* extension, char* out, std::size_t size);
    static bool findSubtitle(const char* videoPath, const char* extension, char* subtitleExtension,
                             int64_t& size);
    // The usable extension of a path's last component (1..6 letters, digits or '_'), else "".
    static void usableExtension(const char* path, char* out);
    // "%x/vn_%x_%x.%s" (or without ".%s" when ext is empty) into out; its length or -1.
    static int formatUrl(char* out, std::size_t size, const ZR_MapKeys& keys, const char* ext);
    // Position of a map by its dir64 key.
    static int positionOf(uint64_t dir64) {
        return static_cast<int>((dir64 & 0xFFFF) % kMapPositionModulus);
    }

    // Settings (the loader sets them before start).
    uint16_t tableSize = 160;         // Max_items
    int32_t mimeLevel = 10;           // Http_mimetype
    int64_t timeoutNormal = 300;      // Timeout_normal (only the report prints it)
    int64_t timeoutMedia = 480;       // Timeout_media (only the report prints it)
    int64_t timeoutLongmap = 129600;  // Timeout_longmap: life of a long map, seconds

    ZR_MinMemLog log;    // owner: the FTP log
    bool logOn = false;  // Log_level > 3
    std::atomic<bool> stopping{false};
    std::atomic<uint32_t> capacity{0};
    std::atomic<int32_t> shortCount{0};
    std::atomic<int32_t> longCount{0};
    std::atomic<int32_t> recountFixes{0};
    std::atomic<int32_t> passesWithoutPlay{0};
    uint8_t emptyPasses = 0;
    int64_t lastExpiry = 0;
    int64_t lastStagedPass = 0;
    ZR_MapSessionLookup sessionLookup = nullptr;
    void* sessionLookupUser = nullptr;
    ZR_Lock lock;  // the entry lock (probe code 3001)
    // Clock of the table (Unix seconds); tests step it through the time rules.
    int64_t (*clock)() = nullptr;

    const ZR_MapEntry* entries() const { return table_.get(); }

private:
    int64_t now() const;
    void clearEntry(ZR_MapEntry& e);
    bool sameMap(const ZR_MapEntry& e, const ZR_MapKeys& keys) const;
    // The remove step under the lock when `still` accepts the slot again; true when removed.
    template <typename Check>
    bool removeIf(int position, const char* tag, Check still);
    int formatEntry(int position, char* out, std::size_t size, bool next);
    void writeMapLog(const char* line, int length);
    // The steps of addMap: whether the table takes one more map of the kind (0, else the
    // refusal), and the hash key of a new map.
    int roomFor(const char* path, int64_t size, bool isLong, uint64_t owner) const;
    uint64_t newHashKey(const char* path, std::size_t pathLength, bool isIpv4, bool isLong,
                        uint32_t tick, uint64_t random);

    std::unique_ptr<ZR_MapEntry[]> table_;
    uint32_t addCounter_ = 0;
    uint8_t dir64Counter_ = 0;
    uint64_t keyState_ = 0;
};

/*
 * Keeps a fixed table of published files, each reached by three 64-bit keys that together form its
 * URL, and serves, marks, lists and retires them. The first key also carries the slot number, so a
 * lookup goes straight to one slot instead of searching. Short maps belong to one client address
 * and end through marking, disuse or age; long maps serve any client until their set life has
 * passed. Methods look at an entry's used flag without the lock, then take the lock and test again
 * before they change anything. start() must succeed before maps can be added, and maintain() must
 * be called regularly, because nothing else drives the timed removals.
 */
#include "service/stream/mapfiles.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/random.h"
#include "service/core/replytext.h"
#include "service/core/sharedtext.h"

namespace {

// Fixed addends of the hash key (any values serve; the keys' secrecy rests on the system
// random source mixed in after them).
constexpr uint32_t kHashAddendV4 = 0x5A3Cu;
// Used for IPv6 maps in the lowest 16 bits of the hash key, while the IPv4 addend goes into the 16
// bits above them.
constexpr uint32_t kHashAddendV6 = 0x2C71u;
constexpr uint64_t kKeyStateAddend = 0x6D2B79F5A1C3E58Full;

// The add counter starts somewhere from 1 to 10000, taken from the tick count.
constexpr int kAddCounterMod = 10000;
// findMap stops counting plays just past this value, so the count cannot wrap to 0 and make a busy
// map look never played.
constexpr uint16_t kPlayTimesCap = 60000;
// 61440 s is a little over 17 hours. A long map past its life may stay in the table that long, but
// findMap already refuses it.
constexpr int64_t kExpiryGap = 61440;  // seconds between periodic expiries of long maps
// maintain() skips its staged part when the last one was less than 15 s ago, unless the table is
// three quarters full.
constexpr int64_t kStagedPassGap = 15;
constexpr int kPassesWithoutPlayLimit = 30;
// After 11 staged passes in a row without a short map, maintain() counts the table afresh.
constexpr int kEmptyPassesRecount = 11;
// A map dated more than 120 s ahead of the clock counts as idle too, since its age would otherwise
// stay negative for a long time.
constexpr int64_t kIdleFutureSlack = 120;
constexpr int64_t kIdleAge = 60;
constexpr int64_t kSessionTimeoutAge = 60;
constexpr int64_t kLookAheadSlack = 60;  // removeTimedOut looks at a map used this far ahead
constexpr int64_t kLookBehind = 90;      // ... or this long ago

// The level is the lowest mimeLevel at which the row is used.
struct MimeRow {
    int level;
    const char* ext;
    const char* type;
};

// Levels add up: with mimeLevel 2 the text rows and the pictures are known, but not pdf. No row
// has a level from 6 to 9, so those settings act like 5.
constexpr MimeRow kMimeTable[] = {
    {1, "md", "text/plain"},
    {1, "js", "text/javascript"},
    {1, "txt", "text/plain"},
    {2, "png", "image/png"},
    {2, "jpg", "image/jpeg"},
    {2, "bmp", "image/bmp"},
    {2, "jpeg", "image/jpeg"},
    {2, "webp", "image/webp"},
    {3, "pdf", "application/pdf"},
    {4, "ppt", "application/vnd.ms-powerpoint"},
    {4, "doc", "application/msword"},
    {4, "ics", "text/calendar"},
    {4, "xls", "application/vnd.ms-excel"},
    {4, "xlm", "text/xml"},
    {4, "htm", "text/html"},
    {4, "html", "text/html"},
    {4, "wps", "application/kswps"},
    {4, "dps", "application/ksdps"},
    {5, "mp3", "audio/mpeg"},
    {5, "mp4", "video/mp4"},
    {5, "aac", "audio/aac"},
    {5, "oga", "audio/ogg"},
    {5, "ogv", "video/ogg"},
    {5, "3gp", "video/3gpp"},
    {5, "wav", "audio/wav"},
    {5, "avi", "video/x-msvideo"},
    {5, "weba", "audio/webm"},
    {5, "webm", "video/webm"},
    {5, "mpeg", "video/mpeg"},
    {5, "flac", "audio/flac"},
    {10, "mobi", "application/x-mobipocket-ebook"},
    {10, "prc", "application/x-mobipocket-ebook"},
    {10, "epub", "application/epub+zip"},
    {10, "azw3", "application/x-mobi8-ebook"},
    {10, "azw", "application/vnd.amazon.ebook"},
};

// Matched as whole words in either case. Only a file with one of these extensions is probed for a
// subtitle.
constexpr const char* kVideoExtensions[] = {
    "ts",   "wm",   "rm",   "avi",  "mkv",  "mp4",  "mpg",  "mtv",   "vob",  "mod",
    "264",  "265",  "avc",  "wmv",  "3gp",  "iso",  "mpeg", "h264",  "hevc", "x264",
    "h265", "x265", "webm", "divx", "rmvb", "3gpp", "mk3d", "mpeg4",
};

// Tried in this order, so srt wins when several exist. Each must have exactly three letters,
// because findSubtitle copies four bytes, the last being the terminator.
constexpr const char* kSubtitleExtensions[] = {"srt", "ass", "ssa"};

// Log tags of the removals.
constexpr char kTagRemoveLong[] = "<remove long>";
constexpr char kTagRemoveLongPath[] = "<remove long 2>";
constexpr char kTagRemoveMarked[] = "<remove marked>";
constexpr char kTagExpireLong[] = "<delete>";
constexpr char kTagRemoveIdle[] = "<delete 2>";
constexpr char kTagRemoveTimeout[] = "<remove timeout n>";
constexpr char kTagSessionTimeout[] = "<remove session timeout>";

// n must lie between 1 and 63: with 0 the right shift would be by 64 bits, which C++ leaves
// undefined.
uint64_t rotl(uint64_t v, int n) {
    return (v << n) | (v >> (64 - n));
}

// Keys compared without an early exit, so that the time of a refusal tells nothing about
// how much of a guessed key was right.
bool keysEqual(const ZR_MapEntry& e, const ZR_MapKeys& k) {
    // Each XOR is 0 only for equal keys, and OR keeps any differing bit, so d is 0 only when all
    // three keys match.
    uint64_t d = (e.dir64.load(std::memory_order_relaxed) ^ k.dir64) |
                 (e.unicode.load(std::memory_order_relaxed) ^ k.unicode) |
                 (e.hash.load(std::memory_order_relaxed) ^ k.hash);
    return d == 0;
}

// Called with the lock held, so that the three separate loads belong to the same map.
ZR_MapKeys keysOf(const ZR_MapEntry& e) {
    return {e.dir64.load(std::memory_order_relaxed), e.unicode.load(std::memory_order_relaxed),
            e.hash.load(std::memory_order_relaxed)};
}

// Cuts text that is too long and always ends it with a terminator; size must be at least 1.
void copyText(char* out, std::size_t size, const char* in) {
    std::size_t n = std::strlen(in);
    if (n >= size) n = size - 1;
    std::memcpy(out, in, n);
    out[n] = '\0';
}

// Map times are dates (shown by the status commands) and ages: a step of the system clock
// must not end a map's life, nor stretch it.
int64_t defaultClock() {
    return platform::steadyUnixTime();
}

}  // namespace

// Reads 1 to 16 hexadecimal digits (either case) at p and moves p past them.
bool parseHexKey(const char*& p, uint64_t& out) {
    uint64_t v = 0;
    int digits = 0;
    for (;; ++p) {
        char c = *p;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // The 17th digit is refused before the shift, so no high bits are lost. For "1aF_" the
        // value grows 1, 26, 431 and p stops at the underscore.
        if (++digits > 16) return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    // out is written only on success, whereas p may have moved even on a refusal.
    if (digits == 0) return false;
    out = v;
    return true;
}

// Seeds the key state from the tick count. This only varies the start; newHashKey mixes in system
// random bits for each map.
ZR_MapFiles::ZR_MapFiles() {
    keyState_ = rotl(platform::tickCount64(), 21);
    addCounter_ = platform::tickCount() % kAddCounterMod + 1;
}

ZR_MapFiles::~ZR_MapFiles() {
    release();
}

// All dates and ages of maps come from here, so a clock set by the caller moves every timeout
// together.
int64_t ZR_MapFiles::now() const {
    return clock ? clock() : defaultClock();
}

// Empties a slot but leaves its serial and slot number alone. The serial must outlive the map,
// since addMap advances it and removeTimedOut uses it to tell a refilled slot from the map it
// looked at. The out and play counts are reset by addMap.
void ZR_MapFiles::clearEntry(ZR_MapEntry& e) {
    // Cleared first, so that a reader without the lock passes over the slot while the other fields
    // are being wiped.
    e.used.store(0, std::memory_order_release);
    e.marked = 0;
    e.isIpv4 = 1;
    e.isLong = 0;
    e.hasSubtitle = 0;
    e.https = 0;
    e.video = 0;
    e.type = 0;
    e.servingSession = -1;
    e.owner = 0;
    e.lastUsed = 0;
    e.added = 0;
    e.size = 0;
    e.subtitleSize = 0;
    e.hash = 0;
    e.unicode = 0;
    e.dir64 = 0;
    std::memset(e.address, 0, sizeof e.address);
    e.extension[0] = e.subtitleExtension[0] = e.mime[0] = e.path[0] = '\0';
    e.rootLength = 0;
}

// Can be called again to begin afresh: the old table and its maps are dropped first. Returns false
// when memory for the table runs out, and capacity then stays 0.
bool ZR_MapFiles::start() {
    release();
    stopping = false;
    emptyPasses = 0;
    shortCount = longCount = recountFixes = passesWithoutPlay = 0;
    // The wanted size is brought into the permitted range before anything is allocated from it.
    if (tableSize < kMapTableMin) tableSize = kMapTableMin;
    if (tableSize > kMapTableMax) tableSize = kMapTableMax;
    if (logOn && !log.started) log.start();
    table_.reset(new (std::nothrow) ZR_MapEntry[tableSize]);
    if (!table_) return false;
    lastExpiry = lastStagedPass = now();
    // The start value lies between 17121 and 22120, so serials differ from one start to the next.
    uint32_t b = platform::tickCount() % 5000 + 17121;
    for (uint32_t i = 0; i < tableSize; ++i) {
        ZR_MapEntry& e = table_[i];
        clearEntry(e);
        e.slotNumber = static_cast<uint16_t>(i);
        // With b at 17121, slot 0 gets serial 17136. Then b becomes 5707 + 11505 + 5712 = 22924,
        // and slot 1 gets 22924 + 27 + 15 = 22966.
        uint32_t serial = b + 27 * i + 15;
        e.serial = serial;
        b = b / 3 + ((i % 10) + 1) * 11505 + serial / 3;
        if (b > 200000)
            b /= 3;
        else if (b < 1000)
            b += 281 + 23 * i;
    }
    // Set only after every entry is ready, because the other methods use capacity as the bound of
    // the slots they may touch.
    capacity = tableSize;
    return true;
}

// Takes no lock while it frees the table, so no other thread may still be using the maps. Calling
// it twice does no harm, and the destructor relies on that.
void ZR_MapFiles::release() {
    if (logOn && log.started) log.flushToOwner();
    // Set to 0 before the table goes, so that the range checks refuse every position from here on.
    capacity = 0;
    table_.reset();
    shortCount = 0;
    longCount = 0;
}

// Callers format the line under the map lock but call this after letting it go, so that writing
// the log does not hold up lookups. A length of 0 means that no line was made.
void ZR_MapFiles::writeMapLog(const char* line, int length) {
    if (length > 0 && log.started) log.write(line, length, false);
}

// Gives an empty text when there is no extension fit for a URL. out must hold kMapExtensionMax + 1
// characters. "a.tar.gz" gives "gz", while "name." and "a.b-c" give nothing.
void ZR_MapFiles::usableExtension(const char* path, char* out) {
    out[0] = '\0';
    // Only the last path part is searched, so a dot in a folder name such as "/v1.2/readme" is not
    // taken for an extension.
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    if (!dot) return;
    const char* ext = dot + 1;
    std::size_t n = std::strlen(ext);
    if (n < 1 || n > kMapExtensionMax) return;
    for (const char* c = ext; *c; ++c) {
        bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                  (*c >= '0' && *c <= '9') || *c == '_';
        if (!ok) return;
    }
    std::memcpy(out, ext, n + 1);
}

// Writes out only when a row matches, so the caller must have emptied it before. out needs room
// for kMapMimeMax + 1 characters.
bool ZR_MapFiles::mimeType(const char* extension, char* out) const {
    if (!extension || !extension[0] || mimeLevel <= 0) return false;
    for (const MimeRow& r : kMimeTable) {
        if (r.level > mimeLevel) continue;
        const std::size_t n = std::strlen(extension);
        // The lengths are compared first, so that "mp" or "mp34" cannot match "mp3" by its
        // beginning.
        if (std::strlen(r.ext) != n || !equalsIgnoreCase(r.ext, extension, n)) continue;
        copyText(out, kMapMimeMax + 1, r.type);
        return true;
    }
    return false;
}

bool ZR_MapFiles::isVideoExt(const char* extension) {
    if (!extension || !extension[0]) return false;
    for (const char* v : kVideoExtensions)
        if (std::strlen(v) == std::strlen(extension) &&
            equalsIgnoreCase(v, extension, std::strlen(v)))
            return true;
    return false;
}

// Copies the path up to and including the dot: "/a/film.mkv" with "mkv" gives "/a/film.", ready
// for another extension. Only the length and the dot are checked, so extension must have been
// taken from this same path.
bool ZR_MapFiles::cutExtension(const char* path, const char* extension, char* out,
                               std::size_t size) {
    if (!path || !extension || !out || !extension[0]) return false;
    std::size_t pl = std::strlen(path), el = std::strlen(extension);
    if (el >= pl || pl - el >= size) return false;
    std::memcpy(out, path, pl - el);
    out[pl - el] = '\0';
    return out[pl - el - 1] == '.';
}

// Looks beside the video for a file of the same name with a subtitle extension. Empty files and
// files above kMapSubtitleMaxSize are passed over, and the next extension is tried. The outputs
// are written only on success.
bool ZR_MapFiles::findSubtitle(const char* videoPath, const char* extension,
                               char* subtitleExtension, int64_t& size) {
    if (!videoPath || !videoPath[0] || !extension || !extension[0] || !subtitleExtension)
        return false;
    // The cut path may fill kMapPathMax characters, and the spare bytes leave room for the four
    // that are added behind it.
    char base[kMapPathMax + 8];
    if (!cutExtension(videoPath, extension, base, kMapPathMax + 1)) return false;
    std::size_t n = std::strlen(base);
    for (const char* ext : kSubtitleExtensions) {
        std::memcpy(base + n, ext, 4);
        platform::FileStat st;
        if (platform::statPath(base, st) != 0 || !st.isRegular) continue;
        if (st.size < 1 || st.size > kMapSubtitleMaxSize) continue;
        std::memcpy(subtitleExtension, ext, 4);
        size = st.size;
        return true;
    }
    return false;
}

// The keys are written without leading zeros: 0x1a, 0x2b and 0x3c with "mp4" give
// "1a/vn_2b_3c.mp4". markByUrl reads this same form back.
int ZR_MapFiles::formatUrl(char* out, std::size_t size, const ZR_MapKeys& k, const char* ext) {
    if (ext && ext[0])
        return platform::boundedFormat(out, size, "%" PRIx64 "/vn_%" PRIx64 "_%" PRIx64 ".%s",
                                       k.dir64, k.unicode, k.hash, ext);
    return platform::boundedFormat(out, size, "%" PRIx64 "/vn_%" PRIx64 "_%" PRIx64, k.dir64,
                                   k.unicode, k.hash);
}

// Returns 0 when the map may be added, otherwise the refusal that addMap hands on. A long map
// counts as already there only when both path and size agree, so a file whose size has changed can
// be published again.
int ZR_MapFiles::roomFor(const char* path, int64_t size, bool isLong, uint64_t owner) const {
    const uint32_t entries = capacity;
    if (isLong) {
        for (uint32_t i = 0; i < entries; ++i) {
            const ZR_MapEntry& e = table_[i];
            if (e.used.load(std::memory_order_acquire) && e.isLong && e.size == size &&
                std::strcmp(e.path, path) == 0)
                return kMapLongExists;
        }
        // The test is "more than a quarter": with 400 slots the 101st long map is still accepted
        // and the 102nd refused.
        if (longCount > static_cast<int32_t>(entries / 4)) return kMapLongFull;
    } else if (owner != 0) {
        // Security: one account mapping file after file, from one session or from many in
        // turn, would fill the table for everyone; the maps it gave up count until they are
        // gone, as each new map marks the one before.
        int held = 0;
        // Owner 0 stands for no account here and skips this limit.
        for (uint32_t i = 0; i < entries; ++i) {
            const ZR_MapEntry& e = table_[i];
            if (e.used.load(std::memory_order_acquire) && !e.isLong && e.owner == owner) ++held;
        }
        if (held >= kMapShortPerAccount) return kMapSessionFull;
    }
    return 0;
}

// The add counter, the family, the tick count and the path folded together, then the key
// state and a value of the system random source.
uint64_t ZR_MapFiles::newHashKey(const char* path, std::size_t pathLength, bool isIpv4, bool isLong,
                                 uint32_t tick, uint64_t random) {
    // The counter moves on with each call, so two maps of one path made within the same tick still
    // start from different values.
    uint64_t v = addCounter_++;
    if (isIpv4)
        v = (v & ~0xFFFF0000ull) | ((((v >> 16) + kHashAddendV4) & 0xFFFF) << 16);
    else
        v = (v & ~0xFFFFull) | ((v + kHashAddendV6) & 0xFFFF);
    // The counter is in the low half and the tick count in the high half, before the path is
    // folded over both.
    v |= static_cast<uint64_t>(tick) << 32;
    if (isLong) {
        // Sets long maps apart from short ones: bits 32 to 47 are flipped, then the byte at bit 40
        // is raised by one, wrapping within itself.
        v ^= 0xFFFFull << 32;
        uint64_t b = ((v >> 40) + 1) & 0xFF;
        v = (v & ~(0xFFull << 40)) | (b << 40);
    }
    // The first six path bytes go into bytes 2 to 7. After that the value is turned by 3 bits and
    // the next eight bytes start at byte 0, so equal letters at different places leave different
    // marks.
    int k = 2;
    for (std::size_t i = 0; i < pathLength; ++i) {
        v ^= static_cast<uint64_t>(static_cast<uint8_t>(path[i])) << (8 * k);
        if (++k > 7) {
            v = rotl(v, 3) ^ 0xFF;
            k = 0;
        }
    }
    // Advanced for each map, so the state mixed in differs from that of the map before.
    keyState_ = rotl(keyState_ + kKeyStateAddend, 3);
    v ^= keyState_ ^ random;
    // Neither half of the key may be 0. An empty low half gets a value from 3 to 10002, an empty
    // high half one from 207 to 5206.
    if ((v & 0xFFFFFFFFull) == 0) v |= tick % 10000 + 3;
    if ((v >> 32) == 0) v |= static_cast<uint64_t>(tick % 5000 + 207) << 32;
    return v;
}

// Publishes a regular, non-empty file and returns its slot, from 0 up, or a refusal code. The file
// checks, keys and subtitle probe come before the lock, so that slow disk access does not block
// lookups. keys is set only on success.
int ZR_MapFiles::addMap(const char* path, bool isIpv4, bool https, bool isLong,
                        const uint8_t address[16], ZR_MapKeys& keys, char* extensionOut,
                        bool probeSubtitle, char* subtitleExtensionOut, std::size_t rootLength,
                        uint64_t owner) {
    // Emptied before the first refusal, so the caller never reads leftovers from an earlier call.
    if (subtitleExtensionOut) subtitleExtensionOut[0] = '\0';
    if (extensionOut) extensionOut[0] = '\0';
    if (!table_ || !path) return kMapNotStarted;
    std::size_t pathLength = std::strlen(path);
    if (pathLength < 1 || pathLength > kMapPathMax) return kMapBadPathLength;
    platform::FileStat st;
    if (platform::statPath(path, st) != 0 || !st.isRegular) return kMapNotAFile;
    if (st.size < 1) return kMapEmptyFile;
    // Kept only if it ends right before a slash of the path: for "/srv/pub/a.txt" a length of 8 is
    // accepted. Any other value becomes 0.
    if (rootLength >= pathLength || path[rootLength] != '/') rootLength = 0;
    const uint32_t size = capacity;
    if (int refused = roomFor(path, st.size, isLong, owner)) return refused;

    const uint32_t tick = platform::tickCount();
    uint64_t random[3];
    // Three separate values: one is mixed into the hash key, one is the whole second key and one
    // fills the middle of the first key.
    platform::fillRandom(random, sizeof random);
    const uint64_t hashKey = newHashKey(path, pathLength, isIpv4, isLong, tick, random[0]);
    const uint64_t unicodeKey = random[1];
    const uint64_t dir64Base = random[2];

    char ext[kMapExtensionMax + 2];
    usableExtension(path, ext);
    char mime[kMapMimeMax + 1] = {};
    bool video = false;
    if (ext[0]) {
        mimeType(ext, mime);
        video = isVideoExt(ext);
        if (extensionOut) std::memcpy(extensionOut, ext, std::strlen(ext) + 1);
    }
    char subExt[4] = {};
    int64_t subSize = 0;
    bool hasSub =
        !isLong && probeSubtitle && ext[0] && video && findSubtitle(path, ext, subExt, subSize);

    char line[kMapLogLineMax + 1];
    int lineLength = 0;
    // The first free slot is taken. The flag is read without the lock to pass quickly over used
    // slots.
    for (uint32_t pos = 0; pos < size; ++pos) {
        ZR_MapEntry& e = table_[pos];
        if (e.used.load(std::memory_order_acquire)) continue;
        {
            ZR_LockHold hold(lock);
            // Another thread may have filled the slot while this one waited for the lock; the
            // search then goes on with the next slot.
            if (e.used.load(std::memory_order_relaxed)) continue;
            // Raised by 3 to 102 on each reuse, so the new map's serial differs from the last
            // one's. If the sum wraps to 0, a value from 17 to 216 is used instead.
            uint32_t serial = e.serial + tick % 100 + 3;
            if (serial == 0) serial = tick % 200 + 17;
            e.serial = serial;
            const uint8_t counter = dir64Counter_++;
            // The random value keeps only its middle 40 bits; the top byte is the counter and the
            // low 16 bits are left free for the slot.
            uint64_t d =
                (dir64Base & 0x00FFFFFFFFFF0000ull) | (static_cast<uint64_t>(counter) << 56);
            // Keeps the top 16 bits from all being 0 when the counter has wrapped.
            if (counter == 0 && ((d >> 48) & 0xFF) == 0) d |= 1ull << 48;
            // Folds in the slot that findMap and markByUrl recover with positionOf. With counter
            // 12 and slot 7 this adds 3 * kMapPositionModulus + 7.
            d |= static_cast<uint64_t>((counter % 10 + 1) * kMapPositionModulus + pos);
            e.dir64 = d;
            e.unicode = unicodeKey;
            e.hash = hashKey;
            std::memcpy(e.path, path, pathLength + 1);
            e.rootLength = static_cast<uint16_t>(rootLength);
            e.size = st.size;
            e.isLong = isLong;
            e.hasSubtitle = hasSub;
            std::memcpy(e.subtitleExtension, subExt, sizeof subExt);
            e.subtitleSize = hasSub ? subSize : 0;
            // A long map has no client address, as findMap does not compare one for it. For IPv4
            // only the first four bytes count.
            if (isLong)
                std::memset(e.address, 0, sizeof e.address);
            else
                std::memcpy(e.address, address, isIpv4 ? 4 : 16);
            e.servingSession = -1;
            // Long maps carry no owner, so they do not use up an account's share of short maps.
            e.owner = isLong ? 0 : owner;
            const int64_t t = now();
            e.added = t;
            e.lastUsed = t;
            e.isIpv4 = isIpv4;
            e.https = https;
            e.marked = 0;
            e.outTimes = 0;
            e.playTimes = 0;
            std::memcpy(e.mime, mime, sizeof mime);
            e.video = video;
            std::memcpy(e.extension, ext, sizeof ext);
            (isLong ? longCount : shortCount) += 1;
            // Stored last and with release order: a reader that sees 1 with an acquire load also
            // sees the fields written above.
            e.used.store(1, std::memory_order_release);
            keys = keysOf(e);
            if (logOn)
                lineLength = platform::boundedFormat(
                    line, sizeof line,
                    "Map file: <add>  pos=%d serial=%u protocl=%s ssl=%d mode=%d file=%s dir64= "
                    "%" PRIx64 " unicode=%" PRIx64 " hash=%" PRIx64 " [%u] ext=%s mime=%s\r\n",
                    static_cast<int>(pos), serial, isIpv4 ? "Ipv4" : "Ipv6", https ? 1 : 0,
                    isLong ? 1 : 0, path, keys.dir64, keys.unicode, keys.hash,
                    unsigned(e.slotNumber), ext[0] ? ext : "Null", mime[0] ? mime : "Null");
        }
        writeMapLog(line, lineLength);
        if (subtitleExtensionOut && hasSub)
            std::memcpy(subtitleExtensionOut, subExt, sizeof subExt);
        return static_cast<int>(pos);
    }
    // A full table makes no room by dropping long maps: the administrator published them for
    // others, and short maps come and go by themselves.
    if (isLong) removeAllLong();
    return kMapTableFull;
}

// Meant to be called under the lock for a final answer. Without the lock it is only a quick first
// check, as the slot can change right after.
bool ZR_MapFiles::sameMap(const ZR_MapEntry& e, const ZR_MapKeys& keys) const {
    return e.used.load(std::memory_order_acquire) && keysEqual(e, keys);
}

// Turns the keys of a request into the file to serve, and returns its slot or a code for the check
// that failed. path must hold kMapPathMax + 1 characters. A hit also keeps the map alive, by
// renewing its last use and resetting its out count.
int ZR_MapFiles::findMap(const ZR_MapKeys& keys, const char* extension, int session, bool isIpv4,
                         const uint8_t address[16], char* path, uint32_t& serial, int64_t& size,
                         char* mime, std::size_t* rootLength) {
    if (mime) mime[0] = '\0';
    if (rootLength) *rootLength = 0;
    // The slot comes from a key sent by the client, so it is checked against capacity before the
    // table is touched.
    const int pos = positionOf(keys.dir64);
    if (!table_ || pos >= static_cast<int>(capacity.load())) return kFindOutOfRange;
    ZR_MapEntry& e = table_[pos];
    if (!e.used.load(std::memory_order_acquire)) return kFindUnused;
    // Security: the keys are the only guard of a published file.
    if (!keysEqual(e, keys)) return kFindKeys;
    const char* ext = extension ? extension : "";
    bool shortHit = false;
    {
        ZR_LockHold hold(lock);
        // Repeated under the lock, since the slot may have been emptied or refilled after the
        // first comparison.
        if (!sameMap(e, keys)) return kFindKeysLocked;
        const int64_t t = now();
        if (!e.isLong) {
            // Security: a short map is served only to the client that made it.
            if (e.isIpv4 != static_cast<uint8_t>(isIpv4)) return kFindFamily;
            if (isIpv4 && std::memcmp(e.address, address, 4) != 0) return kFindIpv4Address;
            if (!isIpv4 && std::memcmp(e.address, address, 16) != 0) return kFindIpv6Address;
        } else if (timeoutLongmap > 0 && t - e.added >= timeoutLongmap) {
            // Security: a long map whose life has passed is not served, whether or not the
            // upkeep has removed it yet.
            return kFindExpired;
        }
        bool subtitle = false;
        bool sameExtension = false;
        if (e.extension[0]) {
            // A map whose file has an extension must be asked for with one; a map without an
            // extension takes any.
            if (!ext[0]) return kFindNoExtension;
            sameExtension = std::strcmp(ext, e.extension) == 0;
            // The main file comes first, and the subtitle is chosen only if its own extension was
            // asked for, in the exact case that was stored.
            subtitle =
                !sameExtension && e.hasSubtitle && std::strcmp(ext, e.subtitleExtension) == 0;
        }
        if (subtitle) {
            char cut[kMapPathMax + 2];
            if (!cutExtension(e.path, e.extension, cut, sizeof cut)) return kFindSubtitleCut;
            std::size_t n = std::strlen(cut), m = std::strlen(e.subtitleExtension);
            // The subtitle's extension can be longer than the video's, as srt is longer than ts,
            // so the joined path is measured again.
            if (n + m >= kMapPathMax + 1) return kFindSubtitleLong;
            std::memcpy(path, cut, n);
            std::memcpy(path + n, e.subtitleExtension, m + 1);
            size = e.subtitleSize;
        } else {
            std::memcpy(path, e.path, std::strlen(e.path) + 1);
            size = e.size;
            // Tells removeTimedOut which session to ask about first. A subtitle request leaves it
            // alone, so the session playing the video stays on record.
            e.servingSession = session;
            // Without an exact match of the extension the type stays empty, and the main file is
            // still given.
            if (mime && sameExtension && e.mime[0]) copyText(mime, kMapMimeMax + 1, e.mime);
        }
        serial = e.serial;
        if (rootLength) *rootLength = e.rootLength;
        e.lastUsed = t;
        // The count stops at 60001.
        if (e.playTimes <= kPlayTimesCap) e.playTimes += 1;
        // The countdown to removal begins again from nothing after each request.
        e.outTimes = 0;
        shortHit = !e.isLong;
    }
    // Only short maps hold back the clearing that maintain() does after a long run of passes
    // without play.
    if (shortHit) passesWithoutPlay = 0;
    return pos;
}

// Marks a short map as given up without removing it, so a transfer in progress is not cut off. The
// upkeep removes it once no session serves it. Long maps cannot be marked.
bool ZR_MapFiles::markShort(int position, const ZR_MapKeys& keys) {
    if (!table_ || position < 0 || position >= static_cast<int>(capacity.load())) return false;
    ZR_MapEntry& e = table_[position];
    if (!sameMap(e, keys) || e.isLong) return false;
    ZR_LockHold hold(lock);
    if (!sameMap(e, keys) || e.isLong) return false;
    e.marked = 1;
    return true;
}

// Does the same as markShort from the URL text, "dir/vn_unicode_hash" with an optional extension.
// Returns the slot, where 0 is valid, so failure must be tested as less than 0. Each negative
// value names the check that failed.
int ZR_MapFiles::markByUrl(const char* url) {
    if (!url || !url[0]) return -1;
    if (!table_) return -2;
    const char* slash = std::strchr(url, '/');
    if (!slash) return -3;
    if (std::strncmp(slash + 1, "vn_", 3) != 0) return -4;
    const char* rest = slash + 4;
    if (!rest[0]) return -5;
    const char* dot = std::strchr(rest, '.');
    ZR_MapKeys k;
    const char* p = url;
    if (!parseHexKey(p, k.dir64)) return -7;
    p = rest;
    if (!parseHexKey(p, k.unicode) || *p != '_') return -8;
    ++p;
    if (!parseHexKey(p, k.hash)) return -8;
    const int pos = positionOf(k.dir64);
    if (pos >= static_cast<int>(capacity.load())) return -10;
    ZR_MapEntry& e = table_[pos];
    if (!e.used.load(std::memory_order_acquire)) return -11;
    if (e.hash.load() != k.hash) return -12;
    if (e.unicode.load() != k.unicode) return -15;
    ZR_LockHold hold(lock);
    // The keys are compared again under the lock; a long map is refused here as well.
    if (!sameMap(e, k) || e.isLong) return -20;
    const std::size_t mapExt = std::strlen(e.extension);
    if (dot) {
        const char* ext = dot + 1;
        const std::size_t n = std::strlen(ext);
        // Text of more than 7 characters after the dot is accepted only if the map has no
        // extension. Shorter text must match exactly, and a dot with nothing behind it passes.
        if (n > 7) {
            if (mapExt) return -21;
        } else if (n > 0) {
            if (n != mapExt) return -22;
            if (std::memcmp(ext, e.extension, n) != 0) return -23;
        }
    } else if (mapExt) {
        return -29;
    }
    e.marked = 1;
    return pos;
}

// Gives the URL of the first long map, in slot order, that the caller's test accepts. Returns
// false if there is none or if the URL cannot be formatted.
bool ZR_MapFiles::firstLongUrl(char* out, std::size_t size,
                               const std::function<bool(const char* path)>& readable) {
    if (!table_) return false;
    const uint32_t n = capacity;
    for (uint32_t i = 0; i < n; ++i) {
        ZR_MapEntry& e = table_[i];
        if (!e.used.load(std::memory_order_acquire) || !e.isLong) continue;
        ZR_LockHold hold(lock);
        // The caller's test runs with the lock held, which keeps the path steady while it is read;
        // a slow test holds up all other work on the maps.
        if (!e.used.load(std::memory_order_relaxed) || !e.isLong || !readable(e.path)) continue;
        return formatUrl(out, size, keysOf(e), e.extension) > 0;
    }
    return false;
}

// ---- upkeep ---------------------------------------------------------------------------------

template <typename Check>
bool ZR_MapFiles::removeIf(int position, const char* tag, Check still) {
    // The common end of all removals. The callers choose a slot without the lock, and the test
    // passed in as still is repeated under it, so a map that was just used or replaced survives.
    // position must be within the table.
    ZR_MapEntry& e = table_[position];
    char line[kMapLogLineMax + 1];
    int lineLength = 0;
    {
        ZR_LockHold hold(lock);
        if (!e.used.load(std::memory_order_relaxed) || !still(e)) return false;
        // The line is made before the entry is wiped, as it needs the keys and counts, and written
        // after the lock is released.
        if (logOn) {
            const ZR_MapKeys k = keysOf(e);
            lineLength = platform::boundedFormat(
                line, sizeof line,
                "Map file: %s  pos=%d serial=%u protocl=%s ssl=%d mode=%d dir64= %" PRIx64
                " unicode=%" PRIx64 " hash=%" PRIx64 " [%u] play times=%u\r\n",
                tag, position, e.serial.load(), e.isIpv4 ? "Ipv4" : "Ipv6", e.https,
                e.isLong.load(), k.dir64, k.unicode, k.hash, unsigned(e.slotNumber),
                unsigned(e.playTimes.load()));
        }
        // Chosen before clearEntry, which sets isLong to 0; later, every map would be counted as
        // short.
        std::atomic<int32_t>& count = e.isLong ? longCount : shortCount;
        clearEntry(e);
        if (count > 0) count -= 1;
    }
    writeMapLog(line, lineLength);
    return true;
}

// Returns how many long maps were removed, whatever their age or use.
int ZR_MapFiles::removeAllLong() {
    if (!table_) return 0;
    int removed = 0;
    const uint32_t n = capacity;
    for (uint32_t i = 0; i < n; ++i) {
        if (!table_[i].used.load(std::memory_order_acquire) || !table_[i].isLong) continue;
        removed += removeIf(static_cast<int>(i), kTagRemoveLong,
                            [](const ZR_MapEntry& e) { return e.isLong != 0; });
    }
    return removed;
}

// Removes at most one long map, the first whose path is exactly the same, and tells whether it
// found one.
bool ZR_MapFiles::removeLongByPath(const char* path) {
    if (!table_ || !path) return false;
    std::size_t len = std::strlen(path);
    if (len < 1 || len > kMapPathMax) return false;
    const uint32_t n = capacity;
    auto matches = [path](const ZR_MapEntry& e) {
        return e.isLong && std::strcmp(e.path, path) == 0;
    };
    for (uint32_t i = 0; i < n; ++i) {
        if (!table_[i].used.load(std::memory_order_acquire) || !table_[i].isLong) continue;
        if (removeIf(static_cast<int>(i), kTagRemoveLongPath, matches)) return true;
    }
    return false;
}

// Clears given-up maps early when the table is crowded, without waiting for the full count in
// removeTimedOut.
int ZR_MapFiles::removeMarked() {
    if (!table_) return 0;
    int removed = 0;
    // An out count other than 0 means the upkeep found no session for the map, and it has not been
    // asked for since.
    auto still = [](const ZR_MapEntry& e) { return !e.isLong && e.marked && e.outTimes != 0; };
    for (uint32_t i = 0; i < capacity; ++i)
        if (table_[i].used.load(std::memory_order_acquire) && still(table_[i]))
            removed += removeIf(static_cast<int>(i), kTagRemoveMarked, still);
    return removed;
}

// A life of 0 or less means that long maps do not expire. With a life of 3600 s, a map added at
// 1000 goes from 4600 on, the same limit at which findMap stops serving it.
int ZR_MapFiles::expireLong() {
    if (!table_ || timeoutLongmap <= 0) return 0;
    const int64_t t = now();
    const int64_t life = timeoutLongmap;
    auto still = [t, life](const ZR_MapEntry& e) { return e.isLong && t - e.added >= life; };
    int removed = 0;
    for (uint32_t i = 0; i < capacity; ++i)
        if (table_[i].used.load(std::memory_order_acquire) && still(table_[i]))
            removed += removeIf(static_cast<int>(i), kTagExpireLong, still);
    return removed;
}

// Removes short maps that nobody has fetched within 60 s of their making.
int ZR_MapFiles::removeIdle() {
    if (!table_) return 0;
    const int64_t t = now();
    // Long maps are left to their own life: a crowded table makes room among short maps only.
    auto still = [t](const ZR_MapEntry& e) {
        return !e.isLong && e.playTimes == 0 &&
               (e.added > t + kIdleFutureSlack || t - e.added >= kIdleAge);
    };
    int removed = 0;
    for (uint32_t i = 0; i < capacity; ++i)
        if (table_[i].used.load(std::memory_order_acquire) && still(table_[i]))
            removed += removeIf(static_cast<int>(i), kTagRemoveIdle, still);
    return removed;
}

// Unlike removeIdle, this also takes maps that have been played. maintain() calls it only after a
// long run of passes in which no short map was served.
int ZR_MapFiles::removeSessionTimeout() {
    if (!table_) return 0;
    const int64_t t = now();
    auto still = [t](const ZR_MapEntry& e) {
        return !e.isLong && t - e.added >= kSessionTimeoutAge;
    };
    int removed = 0;
    for (uint32_t i = 0; i < capacity; ++i)
        if (table_[i].used.load(std::memory_order_acquire) && still(table_[i]))
            removed += removeIf(static_cast<int>(i), kTagSessionTimeout, still);
    return removed;
}

// Follows each short map's session and counts the passes since it was lost. The count begins at 1
// on the pass that finds no session, and grows by one per pass until the map is due.
int ZR_MapFiles::removeTimedOut() {
    if (!table_) return 0;
    int removed = 0;
    const int64_t t = now();
    for (uint32_t i = 0; i < capacity; ++i) {
        ZR_MapEntry& e = table_[i];
        if (!e.used.load(std::memory_order_acquire) || e.isLong) continue;
        // Remembered so that each later step can tell whether the slot still holds this map.
        const uint32_t serial = e.serial;
        auto same = [serial](const ZR_MapEntry& x) {
            return x.used.load(std::memory_order_relaxed) && !x.isLong && x.serial == serial;
        };
        const int64_t last = e.lastUsed;
        // A new map that has not been played gets about 90 s for its first request before the
        // countdown can begin. A marked map gets no such delay.
        if (!e.marked && e.playTimes == 0 && last <= t + kLookAheadSlack && last >= t - kLookBehind)
            continue;
        const int serving = e.servingSession;
        // Once the session is known to be lost it is not looked up again; only a new request
        // through findMap sets the count back.
        if (e.outTimes != 0 && serving < 0) {
            ZR_LockHold hold(lock);
            if (same(e)) e.outTimes += 1;
        } else {
            int found = -1;
            // The lookup reads the stream sessions without their lock: its answer may be
            // stale, and the serial check under the lock keeps a refilled slot untouched.
            if (!stopping && sessionLookup)
                found = sessionLookup(serving, static_cast<int>(i), serial, e.isIpv4 != 0,
                                      sessionLookupUser);
            if (found < 0) {
                ZR_LockHold hold(lock);
                if (same(e)) {
                    e.servingSession = -1;
                    e.outTimes = 1;
                }
            } else if (found != serving) {
                ZR_LockHold hold(lock);
                if (same(e)) {
                    // The map has passed to another session, so that one is recorded and the
                    // countdown is cancelled.
                    e.servingSession = found;
                    e.outTimes = 0;
                }
            }
        }
        auto due = [&same](const ZR_MapEntry& x) {
            if (!same(x)) return false;
            const bool large = x.size > kMapLargeFile;
            // A marked map goes at a count of 6, or 7 for a large file.
            if (x.marked) return x.outTimes > (large ? 6 : 5);
            // An unmarked map waits longer: a count of 12, or 20 for a large file, so a player
            // that pauses can come back.
            return x.outTimes >= (large ? 20 : 12);
        };
        if (due(e)) removed += removeIf(static_cast<int>(i), kTagRemoveTimeout, due);
    }
    return removed;
}

// One upkeep pass, returning the number of maps removed. Cheap checks run each time; the staged
// part, with its walk over all sessions, runs at most every 15 s unless the table is crowded.
int ZR_MapFiles::maintain() {
    if (stopping || !table_) return 0;
    int removed = 0;
    const int64_t t = now();
    const int32_t size = static_cast<int32_t>(capacity.load());
    // Acts on the 31st pass in a row without a short map being served, then starts counting anew.
    if (++passesWithoutPlay > kPassesWithoutPlayLimit) {
        passesWithoutPlay = 0;
        if (shortCount > 0) removed += removeSessionTimeout();
    }
    // A clock that has gone back also triggers the expiry, since the difference would otherwise
    // stay negative and delay it.
    if (t < lastExpiry || t - lastExpiry >= kExpiryGap) {
        lastExpiry = t;
        removed += expireLong();
    }
    const bool recent = t >= lastStagedPass && t - lastStagedPass < kStagedPassGap;
    if (recent && shortCount + longCount < (3 * size) / 4) return removed;
    lastStagedPass = t;
    // With 1000 slots this begins at 750 maps. Expired long maps go first, marked ones follow if
    // 500 short maps are held, and unplayed ones if 666 are still left after that.
    if (shortCount + longCount >= (3 * size) / 4) {
        removed += expireLong();
        if (shortCount >= size / 2) removed += removeMarked();
        if (shortCount >= (2 * size) / 3) removed += removeIdle();
    } else if (shortCount > 0) {
        // The run of passes without short maps is broken, so the recount is put off again.
        emptyPasses = 0;
    } else if (++emptyPasses >= kEmptyPassesRecount) {
        emptyPasses = 0;
        // The lock keeps maps from coming or going during the count, so the totals can be compared
        // with the running counters and replace them if they differ.
        ZR_LockHold hold(lock);
        int32_t longs = 0, shorts = 0;
        for (int32_t i = 0; i < size; ++i)
            if (table_[i].used.load(std::memory_order_relaxed))
                (table_[i].isLong ? longs : shorts) += 1;
        if (longs != longCount || shorts != shortCount) {
            longCount = longs;
            shortCount = shorts;
            recountFixes += 1;
        }
    }
    removed += removeTimedOut();
    return removed;
}

// ---- status lines ---------------------------------------------------------------------------

int ZR_MapFiles::formatEntry(int position, char* out, std::size_t size, bool next) {
    // Writes the status line of one slot, or returns 0 if it is empty. The caller must have
    // checked the table and the position. The lock is held throughout, so all values belong to one
    // map.
    ZR_MapEntry& e = table_[position];
    ZR_LockHold hold(lock);
    if (!e.used.load(std::memory_order_relaxed)) return 0;
    char url[kMapUrlMax + 8];
    const ZR_MapKeys k = keysOf(e);
    platform::boundedFormat(url, sizeof url, "%" PRIx64 "/vn_%" PRIx64 "_%" PRIx64 ".%s", k.dir64,
                            k.unicode, k.hash, e.extension[0] ? e.extension : " ");
    char added[40], used[40];
    formatTimeText(e.added, added, sizeof added);
    formatTimeText(e.lastUsed, used, sizeof used);
    int n = platform::boundedFormat(
        out, size,
        "200%c%d [max:%u] serial=%x ssl=%d ip=%d long map=%d start=%s type=%u sub=%d out-times:%u  "
        "play-times:%u mark:%d last used=%d time=%s filesize=%" PRId64 " url=%s \r\n",
        next ? '-' : ' ', position, capacity.load(), e.serial.load(), e.https, e.isIpv4 ? 4 : 6,
        e.isLong.load(), added, unsigned(e.type), e.hasSubtitle, unsigned(e.outTimes.load()),
        unsigned(e.playTimes.load()), e.marked.load(), e.servingSession.load(), used, e.size.load(),
        url);
    return n < 0 ? 0 : n;
}

// Always answers with a line when there is a buffer: a slot that is empty, or is emptied before
// formatEntry gets the lock, is reported as not active.
int ZR_MapFiles::listEntry(int position, char* out, std::size_t size) {
    if (!out || size == 0) return 0;
    int n;
    if (!table_)
        n = platform::boundedFormat(out, size, ftp_reply::stream::kMapsNotReady);
    else if (position < 0 || position >= static_cast<int>(capacity))
        n = platform::boundedFormat(out, size, ftp_reply::stream::kMapOutOfRange, capacity.load());
    else if (!table_[position].used.load(std::memory_order_acquire) ||
             (n = formatEntry(position, out, size, false)) == 0)
        n = platform::boundedFormat(out, size, ftp_reply::stream::kMapNotActive, position,
                                    capacity.load());
    return n < 0 ? 0 : n;
}

// For walking through the table: an empty or invalid slot gives 0 and no text, so the caller can
// pass over it. out must hold at least 1001 bytes, as no size is passed in.
int ZR_MapFiles::listEntryNext(int position, char* out) {
    if (!out || !table_ || position < 0 || position >= static_cast<int>(capacity)) return 0;
    if (!table_[position].used.load(std::memory_order_acquire)) return 0;
    return formatEntry(position, out, 1001, true);
}

/*
 * Reads a text file of shared folders into four parallel vectors, finds a share's folder by name
 * and session level, and writes the table back. Lines have the form
 * level:number:number:extra*name*folder. Loading passes each line through a series of checks and
 * skips a line that fails one, without ending the load. Saving builds the complete text from the
 * table, so comments and skipped lines of the old file are not carried over.
 */
#include "stores/ftpresource.h"

#include <cstdio>
#include <cstring>

#include "foundations/utf8path.h"
#include "platform/clock.h"
#include "stores/ftpaccount.h"
#include "stores/inirw.h"
#include "stores/storefile.h"
#include "stores/storetext.h"

namespace {

std::string trimBoth(std::string_view t) {
    std::size_t b = 0, e = t.size();
    while (b < e && zr_store::isSpace(t[b])) ++b;
    while (e > b && zr_store::isSpace(t[e - 1])) --e;
    return std::string(t.substr(b, e - b));
}

// "%d:%d:%d:%d": how many numbers could be read, as a scan of that format counts them.
int scanNumbers(const std::string& text, int32_t out[4]) {
    const char* p = text.c_str();
    int count = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // The colon must follow the digits directly, so "5 :0:0" yields one number; blanks
            // after a colon are skipped.
            if (*p != ':') break;
            ++p;
        }
        while (zr_store::isSpace(*p)) ++p;
        const char* start = p;
        bool neg = false;
        if (*p == '+' || *p == '-') neg = *p++ == '-';
        if (*p < '0' || *p > '9') {
            p = start;
            break;
        }
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') v = v * 10u + static_cast<uint64_t>(*p++ - '0');
        // Only the low 32 bits are kept, so long input wraps: "4294967297" gives 1, and "-5" gives
        // -5.
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(neg ? 0u - v : v));
        ++count;
    }
    return count;
}

// A share name is one usable path element of at most 255 characters.
bool isShareName(const std::string& name) {
    return name.size() <= kShareNameMax && isValidFileName(name.c_str());
}

bool hasLineEnd(const std::string& t) {
    // The explicit length 3 puts the NUL into the set. It matters because the reader cuts a line
    // at its first NUL.
    return t.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

void ZR_FtpResource::clear() {
    names.clear();
    paths.clear();
    levels.clear();
    extras.clear();
}

// Works in place and can leave folder altered when it returns false, so a refused string must not
// be used. "\srv\music\" becomes "/srv/music"; the root "/" fails the length test.
bool ZR_FtpResource::normaliseShareFolder(std::string& folder) {
    if (folder.size() < 2 || folder.size() > kSharePathMax) return false;
    for (char& c : folder)
        if (c == '\\') c = '/';
    if (folder.back() == '/') folder.pop_back();
    if (folder.size() < 2 || folder.back() == '/' ||
        folder.compare(folder.size() - 2, 2, "/.") == 0)
        return false;
    // Security: only plain absolute folders become shares (no ".." steps).
    return ZR_FtpAccount::isAbsoluteLocalPath(folder.c_str());
}

void ZR_FtpResource::makeShareNameUnique(std::string& name, uint32_t& suffix) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != name) continue;
        char tail[40];
        // Table size in decimal, then the suffix in hex: "Music" clashing in a table of 3 with
        // suffix 10 becomes "Music__3_a". The suffix then moves on, so the next clash gets another
        // tail.
        std::snprintf(tail, sizeof tail, "__%zu_%x", names.size(), static_cast<unsigned>(suffix));
        name += tail;
        ++suffix;
    }
}

bool ZR_FtpResource::addShare(const std::string& name, const std::string& path, int32_t level,
                              int32_t extra) {
    if (names.size() >= kMaxShares) return false;
    // The four vectors must grow together, since one index addresses a share in all of them.
    names.push_back(name);
    paths.push_back(path);
    levels.push_back(level);
    extras.push_back(extra);
    return true;
}

bool ZR_FtpResource::findSharePath(const char* name, int32_t level, std::string& out) const {
    out.clear();
    if (name == nullptr || *name == '\0') return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The first entry with the name decides. A level 5 share asked for at level 4 gives false
        // and an empty out, just like an unknown name.
        if (names[i] != name) continue;
        // Security: a share is handed out only to sessions whose level reaches it.
        if (level < levels[i]) return false;
        out = paths[i];
        return true;
    }
    return false;
}

bool ZR_FtpResource::loadShareFile(ZR_FtpResource& table, const char* path) {
    table.lastError_.clear();
    if (path == nullptr || utf8PathType(path) != kPathFile) {
        table.lastError_ = "no share file";
        return false;
    }
    // Cleared only after the file test: a missing file leaves the old table in place, while one
    // that fails to open leaves it empty.
    table.clear();
    uint32_t suffix = platform::tickCount() % 1000u + 1u;
    zr_store::ZR_StoreReader in;
    if (!in.open(path)) {
        table.lastError_ = std::string("cannot open ") + path;
        return false;
    }
    std::string line;
    while (in.readPiece(line, kShareLineMax)) {
        if (std::size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
        if (line.empty()) continue;
        const char first = line[0];
        if (first == '\n' || first == '\r' || first == '#' || first == '*' || first == ';')
            continue;

        std::size_t star = line.find('*');
        if (star == std::string::npos) continue;
        std::string numbers = line.substr(0, star);
        std::string rest = trimBoth(std::string_view(line).substr(star + 1));
        std::size_t star2 = rest.find('*');
        if (star2 == std::string::npos) continue;
        std::string rawName = rest.substr(0, star2);
        std::string folder = trimBoth(std::string_view(rest).substr(star2 + 1));
        if (folder.empty()) continue;

        int32_t nums[4] = {0, 0, 0, 0};
        if (scanNumbers(numbers, nums) < 3) continue;
        int32_t level = nums[0] < 0 ? -1 : nums[0];
        int32_t extra = nums[3];

        if (rawName.empty() || rawName.size() > kShareNameRawMax) continue;
        std::size_t nameEnd = rawName.size();
        while (nameEnd > 0 && zr_store::isSpace(rawName[nameEnd - 1])) --nameEnd;
        std::string name = rawName.substr(0, nameEnd);
        if (name.empty()) continue;
        if (folder.size() < 2 || folder.size() > kSharePathRawMax) continue;

        if (!isShareName(name)) continue;

        if (!ZR_FtpResource::normaliseShareFolder(folder)) continue;
        if (utf8PathType(folder.c_str()) != kPathFolder || name.size() > kShareNameStoredMax)
            continue;

        table.makeShareNameUnique(name, suffix);
        table.addShare(name, folder, level, extra);
        // Stopping here means the addShare above always has room, so its result needs no check.
        if (table.names.size() >= kMaxShares) break;
    }
    // A read error can still go with a true result and the shares read so far. False without error
    // text means that no line gave a usable share.
    if (in.failed()) table.lastError_ = std::string("read error in ") + path;
    return !table.names.empty();
}

bool ZR_FtpResource::saveShareFile(const ZR_FtpResource& table, const char* path) {
    table.lastError_.clear();
    if (path == nullptr || *path == '\0') {
        table.lastError_ = "no file name";
        return false;
    }
    std::string text = kShareFileHeader;
    text += "\r\n\r\n";
    const std::size_t n = table.names.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& name = table.names[i];
        const std::string& folder = i < table.paths.size() ? table.paths[i] : std::string();
        if (name.empty() || folder.empty()) continue;
        // A line end or a '*' in a name would split the line differently when read back
        // and change or invent shares: refuse the whole save, keep the old file.
        if (hasLineEnd(name) || hasLineEnd(folder) || name.find('*') != std::string::npos) {
            table.lastError_ = "share " + std::to_string(i) + " holds a line end or '*'";
            return false;
        }
        const int32_t level = i < table.levels.size() ? table.levels[i] : 0;
        const int32_t extra = i < table.extras.size() ? table.extras[i] : 0;
        // Zeros stand in for the two numbers that loading drops.
        text += std::to_string(level) + ":0:0:" + std::to_string(extra) + "*" + name + "*" +
                folder + "\r\n";
    }
    text += "\r\n";
    return zr_store::replaceFile(path, text, ZR_IniRW::kDefaultNewFileMode, table.lastError_);
}

#include "foundations/utf8path.h"

#include <cstring>
#include <ctime>
#include <type_traits>

#include "foundations/multistring.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/utf.h"

namespace {

// A path is usable when it is not null and fits the UTF-16 limit. A UTF-8 text never needs
// more UTF-16 units than it has bytes, so only long texts are measured.
bool convertible(const char* path) {
    if (!path) return false;
    const size_t bytes = std::strlen(path);
    if (bytes <= kMaxPathUnits) return true;
    const platform::UtfResult r = platform::utf8ToUtf16(path, bytes, nullptr, 0);
    return r.written <= kMaxPathUnits;
}

bool isHidden(const std::string& name) {
    return !name.empty() && name[0] == '.';
}

// Names go out to peers as UTF-8 text; a name that is not valid UTF-8 cannot be named.
bool validName(const std::string& name) {
    const platform::UtfResult r =
        platform::utf8ToUtf16(name.data(), name.size(), nullptr, 0, platform::UtfInvalid::kFail);
    return r.ok() && r.invalid == 0;
}

// Walks the folder and hands each listed folder or regular file to the visitor. A symbolic
// link is never followed, so its target's kind is unknown: it is left out with the other
// kinds, and a recursive walk over these lists cannot leave the tree or loop.
template <typename Visit>
bool walkFolder(const char* path, bool skipHidden, Visit visit) {
    if (!convertible(path)) return false;
    const char* folder = *path ? path : "/";
    const int rc = platform::forEachDirEntry(folder, true, [&](const platform::DirEntry& e) {
        if (e.kind != platform::EntryKind::kDir && e.kind != platform::EntryKind::kFile)
            return true;
        if (skipHidden && isHidden(e.name)) return true;
        if (!validName(e.name)) return true;
        if constexpr (std::is_same_v<decltype(visit(e)), bool>) {
            return visit(e);
        } else {
            visit(e);
            return true;
        }
    });
    return rc == 0;
}

}  // namespace

std::FILE* utf8Fopen(const char* path, const char* mode) {
    if (!convertible(path) || !mode) return nullptr;
    if (std::strlen(mode) > kMaxOpenMode || *mode == '\0') return nullptr;
    return platform::openStdioFile(path, mode);
}

bool utf8Stat(const char* path, int64_t* size, int* kind, int64_t* modifyTime) {
    if (kind) *kind = kStatKindOther;
    if (!convertible(path)) return false;
    platform::FileStat st;
    if (platform::statPath(path, st) != 0) return false;
    if (size) *size = st.size;
    if (modifyTime) *modifyTime = st.mtime;
    if (kind) {
        if (st.isDir)
            *kind = kStatKindFolder;
        else if (st.isRegular)
            *kind = kStatKindFile;
    }
    return true;
}

bool utf8StatFile(const char* path, int64_t* size, int64_t* createTime, int64_t* modifyTime) {
    if (!convertible(path)) return false;
    platform::FileStat st;
    if (platform::statPath(path, st) != 0 || !st.isRegular) return false;
    if (size) *size = st.size;
    if (createTime) *createTime = st.ctime;
    if (modifyTime) *modifyTime = st.mtime;
    return true;
}

bool utf8CanRead(const char* path) {
    if (!convertible(path)) return false;
    return platform::accessPath(path, platform::kAccessRead) == 0;
}

bool utf8IsDirectory(const char* path) {
    if (!convertible(path) || *path == '\0') return false;
    platform::FileStat st;
    return platform::statPath(path, st) == 0 && st.isDir;
}

int32_t utf8PathType(const char* path) {
    if (!path || *path == '\0') return kPathMissing;
    if (!convertible(path)) return kPathNotConvertible;
    platform::FileStat st;
    if (platform::statPath(path, st) != 0) return kPathMissing;
    if (st.isDir) return kPathFolder;
    if (st.isRegular) return kPathFile;
    return kPathMissing;
}

bool utf8DirExists(const char* path) {
    if (!path || *path == '\0' || !convertible(path)) return false;
    // "path/." resolves only through a folder, so a file path fails here even where a
    // plain stat of the same path would succeed.
    std::string probe(path);
    probe += probe.back() == '/' ? "." : "/.";
    platform::FileStat st;
    return platform::statPath(probe.c_str(), st) == 0 && st.isDir;
}

bool utf8MakeDir(const char* path) {
    if (!convertible(path)) return false;
    if (std::strcmp(path, "/") == 0) return true;  // the root always exists
    return platform::makeDir(path) == 0;
}

bool utf8RemoveFile(const char* path) {
    if (!convertible(path)) return false;
    return platform::unlinkFile(path) == 0;
}

bool utf8DeleteTree(const char* path) {
    if (!path || std::strlen(path) < 2 || !convertible(path)) return false;
    // Security: a path of slashes only is the root; deleting it would empty the machine.
    if (std::strspn(path, "/") == std::strlen(path)) return false;
    return platform::deleteTree(path) == 0;
}

bool utf8SetFileTimes(const char* path, int64_t createTime, int64_t modifyTime) {
    if (!path) return false;
    if (createTime < 1 && modifyTime < 1) return true;
    if (!convertible(path)) return false;
    // The file must be one that may be opened for reading and writing, as setting its
    // times requires; a folder or a read-only file fails.
    platform::FileHandle fh;
    if (platform::openFile(path, platform::kOpenReadWrite, fh) != 0) return false;
    if (modifyTime < 1) return true;  // a creation time cannot be set here: nothing to do
    return platform::setFileTimes(path, modifyTime) == 0;
}

bool listFolder(const char* path, std::vector<std::string>& folderNames,
                std::vector<std::string>& fileNames, std::vector<int64_t>& fileSizes,
                std::vector<int64_t>& fileTimes, bool skipHidden) {
    return walkFolder(path, skipHidden, [&](const platform::DirEntry& e) {
        if (e.kind == platform::EntryKind::kDir) {
            folderNames.push_back(e.name);
        } else {
            fileNames.push_back(e.name);
            fileSizes.push_back(e.size);
            fileTimes.push_back(e.mtime);
        }
    });
}

bool visitFolder(const char* path, bool skipHidden,
                 const std::function<bool(const platform::DirEntry&)>& visit) {
    return walkFolder(path, skipHidden, [&](const platform::DirEntry& e) { return visit(e); });
}

bool listFolderMulti(const char* path, ZR_MultiString& folderNames, ZR_MultiString& fileNames,
                     std::vector<int64_t>& fileSizes, std::vector<int64_t>& fileTimes,
                     std::vector<int64_t>& folderTimes, bool skipHidden) {
    return walkFolder(path, skipHidden, [&](const platform::DirEntry& e) {
        if (e.kind == platform::EntryKind::kDir) {
            if (folderNames.append(e.name.c_str())) folderTimes.push_back(e.mtime);
        } else if (fileNames.append(e.name.c_str())) {
            fileSizes.push_back(e.size);
            fileTimes.push_back(e.mtime);
        }
    });
}

int timeToText(int64_t t, char* buf, size_t size) {
    if (!buf) return -1;
    if (size == 0) return 0;
    std::tm tm{};
    if (t <= 0 || !platform::localTime(t, tm)) return platform::boundedFormat(buf, size, "--");
    return platform::boundedFormat(buf, size, "%d-%d-%d %d:%d:%d", tm.tm_year + 1900, tm.tm_mon + 1,
                                   tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int timeToClockText(int64_t t, char* buf) {
    if (!buf) return -1;
    std::tm tm{};
    int n = -1;
    if (t >= 0 && platform::localTime(t, tm))
        n = platform::boundedFormat(buf, kClockTextSize, "%02d:%02d:%02d%c%d-%02d-%02d", tm.tm_hour,
                                    tm.tm_min, tm.tm_sec, ' ', tm.tm_year + 1900, tm.tm_mon + 1,
                                    tm.tm_mday);
    if (n < 0) n = platform::boundedFormat(buf, kClockTextSize, "Out of time");
    return n;
}

void replaceAll(std::string& s, std::string_view what, std::string_view with) {
    if (what.empty() || with.find(what) != std::string_view::npos) return;
    // Before the first occurrence nothing matches, and a replacement can only create a new
    // match that overlaps it, so the next search may start just short of it.
    size_t from = 0;
    for (;;) {
        const size_t at = s.find(what, from);
        if (at == std::string::npos) return;
        s.replace(at, what.size(), with);
        from = at >= what.size() - 1 ? at - (what.size() - 1) : 0;
    }
}

bool isValidFileName(const char* name) {
    if (!name || *name == '\0') return false;
    if (std::strpbrk(name, "\"*/:<>?\\|")) return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

int readFileBlockAt(const char* path, uint8_t* buf, int64_t offset, int64_t* fileSize) {
    if (!path || !buf || offset < kFileBlockMinOffset) return kFileBlockBadArgs;
    platform::FileHandle fh;
    if (!convertible(path) || platform::openFile(path, platform::kOpenRead, fh) != 0)
        return kFileBlockOpenFailed;
    return readFileBlockFrom(fh.fd(), buf, offset, fileSize);
}

int readFileBlockFrom(int fd, uint8_t* buf, int64_t offset, int64_t* fileSize) {
    if (fd < 0 || !buf || offset < kFileBlockMinOffset) return kFileBlockBadArgs;
    platform::FileStat st;
    if (platform::statHandle(fd, st) != 0 || st.size < kFileBlockMinFileSize)
        return kFileBlockTooSmall;
    if (fileSize) *fileSize = st.size;
    if (offset >= st.size) return kFileBlockBeyondEnd;
    if (platform::seekFile(fd, offset, 0) != offset) return kFileBlockSeekFailed;
    const int64_t n = platform::readFull(fd, buf, kFileBlockSize);
    return n < 0 ? 0 : static_cast<int>(n);
}

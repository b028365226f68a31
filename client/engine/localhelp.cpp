/*
 * Walks local folders, moves bytes over non-blocking sockets, trims and splits text and grows a
 * byte buffer, mostly as thin layers over platform calls. The file and folder listers hand their
 * vectors to one shared walk, listInto, where a null vector means that column is not wanted; the
 * link lister walks by itself. Both socket transfers pass through oneTransfer, which turns
 * platform counts and errors into engine result codes. The std::string trims rest on two position
 * searches that share one blank test. Apart from ZR_BinMemory, which owns its block, results go
 * straight into the caller's objects.
 */
#include "client/engine/localhelp.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <new>

#include "client/engine/results.h"
#include "foundations/utf8path.h"
#include "platform/file.h"
#include "platform/process.h"
#include "ftpcheck/jointcheck.h"

bool isClientBlank(char c) {
    // strchr also finds the terminating zero of the set, so without the first test '\0' would
    // count as a blank.
    return c != '\0' && std::strchr(kClientBlanks, c) != nullptr;
}

bool StatPath(const char* path, int* kind) {
    // Set before any check, so a null path or a failed stat leaves -1 and not the caller's old
    // value.
    if (kind) *kind = -1;
    if (path == nullptr) return false;
    int k = kStatKindOther;
    if (!utf8Stat(path, nullptr, &k, nullptr)) return false;
    if (kind) *kind = k;
    return true;
}

bool MakePathRecursive(const char* path) {
    if (path == nullptr) return false;
    if (utf8CanRead(path)) return true;
    // Only absolute paths: the root itself is never made.
    if (path[0] != '/') return false;
    const size_t n = std::strlen(path);
    if (n >= kLocalPathMax) return false;
    // An empty path component is refused here, before anything is created.
    if (std::strstr(path, "//") != nullptr) return false;
    // A lone "/" gets this far only when the read test above failed, and there is nothing to
    // create for it.
    if (n == 1) return false;
    return platform::makePath(path) == 0;
}

bool GetProgramDir(std::string& out) {
    out = platform::programFolder(true);
    // An empty or one-character result counts as not found, and out then becomes "/" so that the
    // caller still holds a usable prefix.
    if (out.size() > 1) return true;
    out = "/";
    return false;
}

bool DeleteFilesInDir(const char* folder, const volatile uint8_t* stop) {
    if (folder == nullptr) return false;
    std::string path;
    return visitFolder(folder, false, [&](const platform::DirEntry& e) {
        // The flag is read again before each entry, so a stop set during the walk spares the files
        // not yet reached.
        if (stop != nullptr && *stop) return false;
        if (e.kind == platform::EntryKind::kDir) return true;
        path.assign(folder);
        // The slash is added only where it is missing: "/tmp/a" and "/tmp/a/" both give
        // "/tmp/a/name".
        if (path.empty() || path.back() != '/') path.push_back('/');
        path += e.name;
        // The result is not looked at: a file that cannot be removed does not end the walk or
        // change the return value.
        utf8RemoveFile(path.c_str());
        return true;
    });
}

namespace {

// The shared walk of the listers: folders (with their times when asked) and files.
bool listInto(const char* folder, std::vector<std::string>* folderNames,
              std::vector<int64_t>* folderTimes, std::vector<std::string>& fileNames,
              std::vector<int64_t>* fileSizes, std::vector<int64_t>* fileTimes, bool skipHidden,
              const volatile uint8_t* stop) {
    if (folder == nullptr) return false;
    return visitFolder(folder, skipHidden, [&](const platform::DirEntry& e) {
        if (stop != nullptr && *stop) return false;
        if (e.kind == platform::EntryKind::kDir) {
            // Without a folder vector the entry is passed over, and the walk goes on to the next
            // one.
            if (folderNames == nullptr) return true;
            folderNames->push_back(e.name);
            if (folderTimes) folderTimes->push_back(e.mtime);
            return true;
        }
        // The name, size and time of an entry are added in the same step, so equal positions
        // describe the same file as long as the caller's vectors started with equal lengths.
        fileNames.push_back(e.name);
        if (fileSizes) fileSizes->push_back(e.size);
        if (fileTimes) fileTimes->push_back(e.mtime);
        return true;
    });
}

}  // namespace

bool ListLocalDir(const char* folder, std::vector<std::string>& folderNames,
                  std::vector<int64_t>& folderTimes, std::vector<std::string>& fileNames,
                  std::vector<int64_t>& fileSizes, std::vector<int64_t>& fileTimes,
                  bool skipHidden) {
    return listInto(folder, &folderNames, &folderTimes, fileNames, &fileSizes, &fileTimes,
                    skipHidden, nullptr);
}

bool ScanLocalFolder(const char* folder, std::vector<std::string>& folderNames,
                     std::vector<std::string>& fileNames, std::vector<int64_t>& fileSizes,
                     std::vector<int64_t>& fileTimes, bool skipHidden) {
    return listInto(folder, &folderNames, nullptr, fileNames, &fileSizes, &fileTimes, skipHidden,
                    nullptr);
}

bool ScanLocalFolderSizes(const char* folder, std::vector<std::string>& folderNames,
                          std::vector<std::string>& fileNames, std::vector<int64_t>& fileSizes,
                          bool skipHidden) {
    return listInto(folder, &folderNames, nullptr, fileNames, &fileSizes, nullptr, skipHidden,
                    nullptr);
}

bool ListLocalLinks(const char* folder, std::vector<std::string>& linkNames, bool skipHidden) {
    if (folder == nullptr) return false;
    return platform::forEachDirEntry(folder, false, [&](const platform::DirEntry& e) {
               // The walk is asked for hidden entries too, and skipHidden is applied here, to the
               // links alone.
               if (e.kind == platform::EntryKind::kSymlink && !(skipHidden && e.name[0] == '.'))
                   linkNames.push_back(e.name);
               return true;
           }) == 0;
}

bool ListDirFiles(const char* folder, std::vector<std::string>& fileNames,
                  std::vector<int64_t>& fileSizes, std::vector<int64_t>& fileTimes,
                  const volatile uint8_t* stop) {
    // The null folder vectors make listInto pass over sub-folders, and this is the one lister that
    // hands it a stop flag.
    return listInto(folder, nullptr, nullptr, fileNames, &fileSizes, &fileTimes, true, stop);
}

int ReadTailSample(const char* path, uint8_t* buffer, int64_t offset) {
    return readFileBlockAt(path, buffer, offset, nullptr);
}

bool InitWinsock() {
    // On POSIX systems a write to a connection the peer has closed raises SIGPIPE, which ends the
    // process by default; ignored, the write fails with an error that SendData can report.
    platform::ignoreSigpipe();
    return true;
}

namespace {

// One call, tried once more at once when it would block.
template <typename Call>
int oneTransfer(Call call, int attempts = 2) {
    // The attempts follow each other without waiting, so a caller that gets 0 has to wait for
    // readiness itself before it tries again.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int64_t n = call();
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return engine_result::kSocketClosed;
        // The error has to be read before another socket call can replace it; anything but "would
        // block" ends the loop at once.
        if (!platform::isWouldBlock(platform::lastSocketError()))
            return engine_result::kSocketFailed;
    }
    return 0;
}

}  // namespace

platform::Socket OpenClientSocket(bool ipv4, int sendBuffer, int receiveBuffer) {
    const platform::Socket s = platform::createTcpSocket(ipv4 ? platform::AddressFamily::kIpv4
                                                              : platform::AddressFamily::kIpv6);
    if (s == platform::kInvalidSocket) return s;
    platform::setNonBlocking(s, true);
    platform::setOobInline(s, true);
    // The socket is not yet connected here, so the sizes are in place before the TCP handshake,
    // which settles the window scale.
    if (sendBuffer > 0) platform::setSendBufferSize(s, sendBuffer);
    if (receiveBuffer > 0) platform::setReceiveBufferSize(s, receiveBuffer);
    return s;
}

int RecvData(platform::Socket s, void* buffer, size_t size, bool retry) {
    // A zero-length read is refused because its result of 0 would look like a close by the peer.
    if (buffer == nullptr || size == 0) return engine_result::kSocketFailed;
    return oneTransfer([&] { return platform::recvSome(s, buffer, size); }, retry ? 2 : 1);
}

int SendData(platform::Socket s, const void* data, size_t length) {
    if (data == nullptr || length == 0) return engine_result::kSocketFailed;
    // A send that moved nothing is "would block", never a close.
    return oneTransfer([&]() -> int64_t {
        const int64_t n = platform::sendSome(s, data, length);
        return n == 0 ? -1 : n;
    });
}

int SplitString(const char* text, std::vector<std::string>& out, const char* delimiter) {
    // These null cases return before out is emptied, so its old pieces stay; an empty delimiter
    // returns with out already cleared.
    if (text == nullptr || delimiter == nullptr) return 0;
    out.clear();
    const size_t dn = std::strlen(delimiter);
    if (dn == 0) return 0;
    const char* p = text;
    for (;;) {
        const char* hit = std::strstr(p, delimiter);
        const size_t n = hit ? static_cast<size_t>(hit - p) : std::strlen(p);
        // Pieces between adjacent delimiters are dropped: "a,,b" split at "," gives "a" and "b"
        // and returns 2.
        if (n > 0) out.emplace_back(p, n);
        if (hit == nullptr) break;
        p = hit + dn;
    }
    return static_cast<int>(out.size());
}

bool TrimTrailingSpaces(char* text) {
    if (text == nullptr || text[0] == '\0') return false;
    size_t n = std::strlen(text);
    while (n > 0 && std::strchr(" \t\n\v\f\r", text[n - 1]) != nullptr) --n;
    // Text made up of white space alone becomes empty and gives false. The set used above lacks
    // the backspace that kClientBlanks has.
    text[n] = '\0';
    return n > 0;
}

void TrimStringLeft(std::string& s) {
    // A negative position means that s is empty or all blank, and both cases end as an empty
    // string.
    const int first = FindFirstNonBlank(s);
    if (first < 0)
        s.clear();
    else
        s.erase(0, static_cast<size_t>(first));
}

void TrimStringRight(std::string& s) {
    const int last = FindLastNonBlank(s);
    if (last < 0)
        s.clear();
    else
        s.erase(static_cast<size_t>(last) + 1);
}

int FindFirstNonBlank(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (!isClientBlank(s[i])) return static_cast<int>(i);
    return kNoNonBlank;
}

int FindLastNonBlank(const std::string& s) {
    // The index runs from size down to 1 and is used less one, because an unsigned counter cannot
    // go below zero to end the loop.
    for (size_t i = s.size(); i > 0; --i)
        if (!isClientBlank(s[i - 1])) return static_cast<int>(i - 1);
    return kNoNonBlank;
}

std::string RateText(int64_t rate) {
    static constexpr const char* kUnits[] = {"KiB/s", "MiB/s", "GiB/s"};
    char text[64];
    if (rate < 1024) {
        std::snprintf(text, sizeof text, "%" PRId64 " B/s", rate < 0 ? int64_t{0} : rate);
        return text;
    }
    double v = static_cast<double>(rate) / 1024.0;
    size_t unit = 0;
    // Stops at the last unit however large the value is. For 103000000 the first division gives
    // about 100585.9 KiB/s and one more gives 98.2, printed as "98.2 MiB/s".
    while (v >= 1024.0 && unit + 1 < std::size(kUnits)) {
        v /= 1024.0;
        ++unit;
    }
    std::snprintf(text, sizeof text, "%.1f %s", v, kUnits[unit]);
    return text;
}

int Md5Hex(const void* data, size_t length, char* out) {
    md5HexDigest(data, length, out);
    return 1;
}

bool ZR_BinMemory::Append(const void* data, uint64_t length) {
    if (data == nullptr || length == 0) return true;
    // used never exceeds capacity, so the unsigned difference cannot wrap. The source must not lie
    // inside block, since growing frees the old array before the new bytes are copied.
    if (!block || capacity - used < length) {
        if (!growable) return false;
        // Doubling is enough when length is below capacity; otherwise length is added on top. The
        // result then goes up to a multiple of 1024: 100 bytes into an empty buffer give 1024, and
        // 10 more bytes into a full 1024 give 3072.
        const uint64_t wanted = 2 * capacity + (length >= capacity ? length : 0);
        const uint64_t size = (wanted / 1024) * 1024 + 1024;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size]);
        // A failed allocation leaves block, capacity and used as they were, so the data held so
        // far stays valid.
        if (!grown) return false;
        if (used > 0) std::memcpy(grown.get(), block.get(), used);
        block = std::move(grown);
        capacity = size;
    }
    std::memcpy(block.get() + used, data, length);
    used += length;
    return true;
}

// The client's local file, socket and string helpers. None keeps state between calls, so any
// thread may call them. Paths are UTF-8 with '/' as separator; a name beginning with '.'
// counts as hidden.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"

// The blank set of the client's trims: space, tab, LF, CR, VT, FF and backspace.
inline constexpr char kClientBlanks[] = " \t\n\r\v\f\b";
bool isClientBlank(char c);

// ---- local paths and folders ----------------------------------------------------------------
// True when the path exists; kind 1 folder, 0 regular file, -1 anything else (also on failure).
bool StatPath(const char* path, int* kind = nullptr);
// Makes a folder with every missing level below the root; the path must begin with '/' and be
// shorter than the platform's path limit.
constexpr size_t kLocalPathMax = 4096;
bool MakePathRecursive(const char* path);
// The running program's folder with a trailing '/'; "/" and false when it cannot be found.
bool GetProgramDir(std::string& out);
// Deletes every file directly in the folder (sub-folders stay). True when it could be listed.
bool DeleteFilesInDir(const char* folder, const volatile uint8_t* stop);

// The folder listers append to the caller's vectors; true when the folder could be listed.
bool ListLocalDir(const char* folder, std::vector<std::string>& folderNames,
                  std::vector<int64_t>& folderTimes, std::vector<std::string>& fileNames,
                  std::vector<int64_t>& fileSizes, std::vector<int64_t>& fileTimes,
                  bool skipHidden);
bool ScanLocalFolder(const char* folder, std::vector<std::string>& folderNames,
                     std::vector<std::string>& fileNames, std::vector<int64_t>& fileSizes,
                     std::vector<int64_t>& fileTimes, bool skipHidden);
bool ScanLocalFolderSizes(const char* folder, std::vector<std::string>& folderNames,
                          std::vector<std::string>& fileNames, std::vector<int64_t>& fileSizes,
                          bool skipHidden);
// The symbolic links directly in the folder (never followed), which the listers above leave
// out.
bool ListLocalLinks(const char* folder, std::vector<std::string>& linkNames, bool skipHidden);
// Files only, hidden ones always left out; a set stop flag ends the scan.
bool ListDirFiles(const char* folder, std::vector<std::string>& fileNames,
                  std::vector<int64_t>& fileSizes, std::vector<int64_t>& fileTimes,
                  const volatile uint8_t* stop);

// The 512 bytes at offset of a file larger than 2 MiB, for the resume check: the count read,
// -1 null argument or offset below 1 MiB, -2 cannot open, -3 file of 2 MiB or less, -4 offset
// at or past the end, -5 seek failed.
int ReadTailSample(const char* path, uint8_t* buffer, int64_t offset);

// ---- sockets ------------------------------------------------------------------------------
// Prepares the process for the engine's sockets (SIGPIPE ignored); always true here.
bool InitWinsock();
// A new non-blocking TCP socket of the family with out-of-band data inline and the buffer
// sizes given (0: the system's, which grows with the connection); kInvalidSocket when none
// can be made.
platform::Socket OpenClientSocket(bool ipv4, int sendBuffer, int receiveBuffer);
// One receive or send on a non-blocking socket: the byte count; kSocketClosed (-3) the peer
// closed; kSocketFailed (-1) a socket error; 0 when it would block twice in a row (once, when
// retry is false).
int RecvData(platform::Socket s, void* buffer, size_t size, bool retry = true);
int SendData(platform::Socket s, const void* data, size_t length);

// ---- strings and buffers ------------------------------------------------------------------
// Empties out and appends every non-empty piece between delimiters; the count of pieces.
int SplitString(const char* text, std::vector<std::string>& out, const char* delimiter);
// Cuts trailing white space in place; true when something is left.
bool TrimTrailingSpaces(char* text);
void TrimStringLeft(std::string& s);
void TrimStringRight(std::string& s);
// The position of the first or last character that is not blank; kNoNonBlank when there is none.
constexpr int kNoNonBlank = -1;
int FindFirstNonBlank(const std::string& s);
int FindLastNonBlank(const std::string& s);
// MD5 of the data as 32 lower-case hexadecimal digits (out: 33 bytes); 1.
int Md5Hex(const void* data, size_t length, char* out);

// Bytes a second in the binary units, the one form every speed the client shows takes:
// "512 B/s", "1.5 KiB/s", "98.2 MiB/s", "1.1 GiB/s".
std::string RateText(int64_t bytesPerSecond);

// An owned, growable byte buffer.
class ZR_BinMemory {
public:
    ZR_BinMemory() = default;
    virtual ~ZR_BinMemory() = default;
    ZR_BinMemory(const ZR_BinMemory&) = delete;
    ZR_BinMemory& operator=(const ZR_BinMemory&) = delete;

    bool Append(const void* data, uint64_t length);

    uint8_t growable = 1;
    std::unique_ptr<uint8_t[]> block;
    uint64_t capacity = 0;
    uint64_t used = 0;
};

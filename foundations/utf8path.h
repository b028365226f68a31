// File and folder access by UTF-8 path, local-time texts, the file-name check, an in-place
// text replacement and the block read of the transfer checks.
//
// Local paths are absolute Linux paths with '/' as separator; they go to the system
// unchanged. A path is refused as not convertible when it is null or longer than 8191
// UTF-16 units (the limit of the service's UTF-16 texts); such a path gives the operation's
// failure value. File names are compared exactly (case-sensitive). A name beginning with
// '.' counts as hidden. Folder listings and tree deletes never follow symbolic links.
//
// Times are 64-bit signed seconds since 1970-01-01 00:00 UTC. No function keeps state or
// writes a log: results are the only report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

class ZR_MultiString;

// The longest path, in UTF-16 units without the terminator, that the operations accept.
constexpr size_t kMaxPathUnits = 8191;
// Longest open mode of utf8Fopen.
constexpr size_t kMaxOpenMode = 16;

// Kinds from utf8Stat: folders and files are coded the other way round from utf8PathType.
constexpr int kStatKindOther = -1;
constexpr int kStatKindFile = 0;
constexpr int kStatKindFolder = 1;

// Results of utf8PathType.
constexpr int32_t kPathFolder = 0;
constexpr int32_t kPathFile = 1;
constexpr int32_t kPathMissing = -1;  // also another kind, or an empty path
constexpr int32_t kPathNotConvertible = -2;

// readFileBlockAt: reads kFileBlockSize bytes of a large file at an offset.
constexpr size_t kFileBlockSize = 512;
constexpr int64_t kFileBlockMinOffset = 1048576;    // offsets below this are refused
constexpr int64_t kFileBlockMinFileSize = 2097153;  // smaller files are refused
constexpr int kFileBlockBadArgs = -1;               // null argument or offset below the minimum
constexpr int kFileBlockOpenFailed = -2;
constexpr int kFileBlockTooSmall = -3;   // size unknown or below the minimum
constexpr int kFileBlockBeyondEnd = -4;  // offset at or past the end
constexpr int kFileBlockSeekFailed = -5;

// Buffer sizes of the time texts.
constexpr size_t kTimeTextSize = 48;
constexpr size_t kClockTextSize = 36;

// Opens a file like fopen (close-on-exec); null when the path or mode (at most 16
// characters, null refused) is unusable or the open fails.
std::FILE* utf8Fopen(const char* path, const char* mode);

// True when the path exists (links followed). Each out may be null. kind is set to
// kStatKindOther first, then kStatKindFolder or kStatKindFile.
bool utf8Stat(const char* path, int64_t* size, int* kind, int64_t* modifyTime);
// True only for an existing regular file; fills the outs then. Linux keeps no creation
// time: the status-change time stands in for it.
bool utf8StatFile(const char* path, int64_t* size, int64_t* createTime, int64_t* modifyTime);
// True when the path may be read.
bool utf8CanRead(const char* path);
// True when the path is a folder (empty path: false).
bool utf8IsDirectory(const char* path);
// kPathFolder, kPathFile, kPathMissing (missing, another kind, null or empty path) or
// kPathNotConvertible.
int32_t utf8PathType(const char* path);
// True when the path names an existing folder: "path/." must stat as a folder, so a
// trailing '/' is allowed and a file path gives false.
bool utf8DirExists(const char* path);
// Makes one folder level; false when it exists already or the parent is missing. The root
// "/" counts as made without any call.
bool utf8MakeDir(const char* path);
// Deletes a file or a link (never a folder).
bool utf8RemoveFile(const char* path);
// Deletes a file, or a folder with everything below it, links removed but never followed.
// Null, empty and one-byte paths, and the root in any spelling ("/", "//"), give false.
bool utf8DeleteTree(const char* path);
// Sets the modification time when it is at least 1. Linux cannot set a creation time, so a
// creation time alone only checks that the file can be opened for reading and writing.
// Both times below 1: true without touching the file (even a missing one).
bool utf8SetFileTimes(const char* path, int64_t createTime, int64_t modifyTime);

// Lists the folder's sub-folders and regular files (unsorted; "." and ".." left out).
// Symbolic links and other kinds are left out, as are names that are not valid UTF-8;
// with skipHidden names beginning with '.' too. A file's size and modification time go to
// fileSizes / fileTimes at the same index as its name. The vectors are appended to.
// False when the folder cannot be read.
bool listFolder(const char* path, std::vector<std::string>& folderNames,
                std::vector<std::string>& fileNames, std::vector<int64_t>& fileSizes,
                std::vector<int64_t>& fileTimes, bool skipHidden);
// The same walk, handing each folder or regular file (with its size and modification time)
// to visit, which returns false to end the walk early. False when the folder cannot be read.
bool visitFolder(const char* path, bool skipHidden,
                 const std::function<bool(const platform::DirEntry&)>& visit);
// The same walk into two string lists; folder modification times go to folderTimes. Values
// are appended only when the list accepted the name.
bool listFolderMulti(const char* path, ZR_MultiString& folderNames, ZR_MultiString& fileNames,
                     std::vector<int64_t>& fileSizes, std::vector<int64_t>& fileTimes,
                     std::vector<int64_t>& folderTimes, bool skipHidden);

// Local time as "%d-%d-%d %d:%d:%d" (year, month, day, hour, minute, second, no padding);
// "--" for a time of 0 or less or one the conversion rejects. The text length; -1 for a
// null buffer or a text that does not fit (buffer then empty); 0 for size 0.
int timeToText(int64_t t, char* buf, size_t size);
// Local time as "hh:mm:ss yyyy-mm-dd" in a buffer of at least kClockTextSize bytes;
// "Out of time" when the conversion fails (negative times included). The text length.
int timeToClockText(int64_t t, char* buf);

// Replaces occurrences of `what` until none is left, each time the first from the start
// ("a////b" with "//" -> "/" gives "a/b"). Nothing happens for an empty `what` or when
// `with` contains `what`, as the replacing would never end.
void replaceAll(std::string& s, std::string_view what, std::string_view with);

// True when the name is usable as one path element: not empty, not "." or "..", and none
// of the characters " * / : < > ? \ |.
bool isValidFileName(const char* name);

// Reads up to kFileBlockSize bytes at offset from a file of at least kFileBlockMinFileSize
// bytes; fileSize (when given) receives the size once it is known. The count read, or one
// of the kFileBlock* codes.
int readFileBlockAt(const char* path, uint8_t* buf, int64_t offset, int64_t* fileSize);
// The same from a file already open for reading (its position moves).
int readFileBlockFrom(int fd, uint8_t* buf, int64_t offset, int64_t* fileSize);

// Holder used by the listing code; it has no operations of its own.
class ZR_UtcTimeToStr {};

// File system calls by UTF-8 path.
//
// Paths are passed to the kernel unchanged (Linux paths are bytes; our texts are UTF-8).
// Every call retries on EINTR. Calls that report success or failure return 0 or the errno
// value of the failure (a positive code such as ENOENT, EEXIST, ENOTDIR, EACCES); calls that
// move data return the byte count, or the negated errno value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Open flags (combine with |).
enum OpenFlags : unsigned {
  kOpenRead = 1u,
  kOpenWrite = 2u,
  kOpenReadWrite = 3u,
  kOpenCreate = 4u,      // create when missing
  kOpenTruncate = 8u,    // cut to size 0
  kOpenExclusive = 16u,  // with kOpenCreate: fail with EEXIST when it exists
  kOpenAppend = 32u,
  kOpenNoFollow = 64u,  // fail with ELOOP when the last component is a symbolic link
  // One writer per file: fail with EBUSY while another open description holds the file with
  // this flag (in this process or another); kOpenTruncate then cuts the file only once the
  // claim is held, so a refused open changes nothing. The claim ends when the file closes.
  kOpenOneWriter = 128u,
  kOpenPathOnly = 256u,  // a descriptor that only names the object (stat, times, reopen)
};

// Permission bits for created files and folders; the process umask still applies.
constexpr unsigned kModeDefault = 0666u;
constexpr unsigned kModePrivate = 0600u;  // secrets: owner only
constexpr unsigned kModeDirDefault = 0777u;

// Owns one open file descriptor; closes it on destruction.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives up ownership without closing.
  int release();
  // Closes (when open) and takes fd.
  void reset(int fd = -1);
  // Closes now; 0 or the errno of close (the descriptor is gone in either case).
  int close();
  // Ends the writing of the file without closing it: 0 or the errno that close would report
  // (a file system's write-back error), and a kOpenOneWriter claim is given up. The close
  // itself, which may take long (ext4 starts writing back a file that was cut to size 0),
  // can then come later without holding anyone up.
  int endWriting();

 private:
  int fd_ = -1;
};

// Opens path; on success out owns the descriptor (close-on-exec). 0 or errno.
int openFile(const char* path, unsigned flags, FileHandle& out, unsigned mode = kModeDefault);

// Opens the object that a descriptor (a path-only one too) refers to anew, with other flags
// (kOpenCreate, kOpenExclusive and kOpenNoFollow do not apply). 0 or errno.
int reopenFile(int fd, unsigned flags, FileHandle& out);

// fopen with close-on-exec ("rb", "wb", "ab", "r+b", ...); null on failure with errno set.
std::FILE* openStdioFile(const char* path, const char* mode);
// A stdio stream over a file opened with openFile, for the mode it was opened with ("wb",
// "r+b", ...): on success the stream owns the descriptor and file is left empty; null with
// errno set otherwise (file still owns it).
std::FILE* adoptAsStdioFile(FileHandle& file, const char* mode);

// One read / write, EINTR retried. Count (0 = end of file for reads) or -errno.
int64_t readSome(int fd, void* buf, size_t n);
int64_t writeSome(int fd, const void* buf, size_t n);

// Reads until n bytes or end of file: the count (less than n only at end of file) or -errno.
int64_t readFull(int fd, void* buf, size_t n);
int64_t preadFull(int fd, void* buf, size_t n, int64_t offset);

// Writes all n bytes: 0 or errno.
int writeFull(int fd, const void* buf, size_t n);
int pwriteFull(int fd, const void* buf, size_t n, int64_t offset);

// Moves the file position: the new position or -errno. whence: 0 start, 1 current, 2 end.
int64_t seekFile(int fd, int64_t offset, int whence);

int truncateFile(int fd, int64_t size);
int syncFile(int fd);

// Result of stat/lstat.
struct FileStat {
  int64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970 (may be negative)
  int64_t atime = 0;
  int64_t ctime = 0;    // status change time
  int32_t ctimeNs = 0;  // its nanoseconds: any write, truncation or time change moves it
  uint32_t mode = 0;    // permission bits and file type bits as the kernel gives them
  uint32_t uid = 0;     // owner
  uint32_t gid = 0;
  bool isDir = false;
  bool isRegular = false;
  bool isSymlink = false;  // only from lstatPath / a no-follow listing
};

int statPath(const char* path, FileStat& out);  // follows symbolic links
// Gives a file the owner and group of another (a rewritten file keeps its owner). 0 or errno.
int changeOwner(const char* path, uint32_t uid, uint32_t gid);
// Sets the permission bits of a file or folder (links followed). 0 or errno.
int setFileMode(const char* path, unsigned mode);
uint32_t currentUid();
uint32_t currentGid();
int lstatPath(const char* path, FileStat& out);  // describes a link itself
// Describes the entry `name` of an open folder (a link itself, not what it names).
int lstatAt(int folderFd, const char* name, FileStat& out);
int statHandle(int fd, FileStat& out);

// Access tests (combine with |); kAccessExists alone tests existence.
enum AccessMode : int { kAccessExists = 0, kAccessExec = 1, kAccessWrite = 2, kAccessRead = 4 };
int accessPath(const char* path, int mode);

int makeDir(const char* path, unsigned mode = kModeDirDefault);  // one level; EEXIST if there
// Makes every missing folder of path, parents first (mkdir -p): 0 when path is a folder
// afterwards, else the errno of the step that failed (ENOTDIR when something else stands there).
int makePath(const char* path, unsigned mode = kModeDirDefault);
int unlinkFile(const char* path);                  // files and links only; a folder gives EISDIR
int removeDir(const char* path);                   // empty folders only
int renamePath(const char* from, const char* to);  // replaces an existing target
// Renames only when nothing exists at `to` (EEXIST otherwise), atomically.
int renameNoReplace(const char* from, const char* to);

// Sets times in seconds since 1970 (before 1970 allowed); kKeepTime leaves one unchanged.
constexpr int64_t kKeepTime = INT64_MIN;
int setFileTimes(const char* path, int64_t modifyTime, int64_t accessTime = kKeepTime);
// The same for the object an open descriptor (a path-only one too) refers to.
int setHandleTimes(int fd, int64_t modifyTime, int64_t accessTime = kKeepTime);
// Sets the modification time as setHandleTimes does and reads it back: EOVERFLOW, with the
// time the file had before put back exactly, when the file system cannot hold that time (it
// keeps the nearest time of its range instead).
int setHandleModifyTimeExact(int fd, int64_t modifyTime);
// The same for a stdio file open for writing: what it holds buffered is written first, so
// that closing it afterwards changes no time. 0 or errno.
int setStdioFileTimes(std::FILE* file, int64_t modifyTime);

// Absolute path with every link and "." / ".." resolved; the path must exist.
int realPath(const char* path, std::string& out);

// Folder entries, unsorted, "." and ".." left out; symbolic links are reported as links,
// never followed.
enum class EntryKind { kFile, kDir, kSymlink, kOther };

struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  // Filled only when the listing was asked for details (lstat of the entry, so a link's
  // own values); 0 otherwise.
  int64_t size = 0;
  int64_t mtime = 0;
};

// Calls visit for each entry; visit returns false to stop early. 0 or errno (of opening the
// folder or of reading it).
int forEachDirEntry(const char* path, bool withDetails,
                    const std::function<bool(const DirEntry&)>& visit);
// The same over an open folder descriptor (BoundedFolder::openFolder); it stays open.
int forEachDirEntryIn(int folderFd, bool withDetails,
                      const std::function<bool(const DirEntry&)>& visit);
int listDir(const char* path, std::vector<DirEntry>& out, bool withDetails = false);

// Deletes a file, a link, or a folder with everything below it. A symbolic link anywhere in
// the tree is removed itself; what it points to is never touched. 0 or the first errno.
int deleteTree(const char* path);

struct DiskSpace {
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;       // free for root
  uint64_t availableBytes = 0;  // free for this user
};
int diskSpace(const char* path, DiskSpace& out);

// The errno text of a code.
std::string errorText(int code);

}  // namespace platform

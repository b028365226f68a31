/*
 * Wraps Linux file calls so that a failure comes back as a return value and rarely has to be read
 * from errno. Opening runs in two stages: systemOpenFlags translates the flags before the kernel
 * call, then finishOpen takes the writer claim, does the delayed truncation and hands over the
 * descriptor. The stat calls clear their result first and fill it through fillStat, so a failed
 * one leaves zeros. Listing and tree deletion name entries relative to an open folder, which keeps
 * them in that folder even when its path changes meanwhile.
 */
#include "platform/file.h"

#include "platform/fileinternal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace detail {

// Whole seconds are kept for all times; only ctime also keeps its nanoseconds. The kernel's
// nanoseconds count upwards from tv_sec, so half a second before 1970 is stored as -1.
void fillStat(const struct stat& st, FileStat& out) {
  out.size = static_cast<int64_t>(st.st_size);
  out.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  out.atime = static_cast<int64_t>(st.st_atim.tv_sec);
  out.ctime = static_cast<int64_t>(st.st_ctim.tv_sec);
  out.ctimeNs = static_cast<int32_t>(st.st_ctim.tv_nsec);
  out.mode = static_cast<uint32_t>(st.st_mode);
  out.uid = static_cast<uint32_t>(st.st_uid);
  out.gid = static_cast<uint32_t>(st.st_gid);
  out.isDir = S_ISDIR(st.st_mode);
  out.isRegular = S_ISREG(st.st_mode);
  out.isSymlink = S_ISLNK(st.st_mode);
}

// Gives -1 when neither reading nor writing is asked for. Example: kOpenWrite | kOpenCreate |
// kOpenTruncate | kOpenOneWriter (142) becomes O_CLOEXEC | O_WRONLY | O_CREAT, with the truncation
// held back.
int systemOpenFlags(unsigned flags) {
  int f = O_CLOEXEC;
  // Path-only opens leave before the access check below, because O_PATH ignores the access mode
  // and the creation flags.
  if (flags & kOpenPathOnly) return f | O_PATH | ((flags & kOpenNoFollow) ? O_NOFOLLOW : 0);
  switch (flags & kOpenReadWrite) {
    case kOpenRead: f |= O_RDONLY; break;
    case kOpenWrite: f |= O_WRONLY; break;
    case kOpenReadWrite: f |= O_RDWR; break;
    default: return -1;
  }
  if (flags & kOpenCreate) f |= O_CREAT;
  // O_TRUNC would cut the file inside open, before the lock is tried, and so destroy the data of a
  // writer that holds the claim. finishOpen cuts it instead.
  if ((flags & kOpenTruncate) && !(flags & kOpenOneWriter)) f |= O_TRUNC;
  if (flags & kOpenExclusive) f |= O_EXCL;
  if (flags & kOpenAppend) f |= O_APPEND;
  if (flags & kOpenNoFollow) f |= O_NOFOLLOW;
  return f;
}

// Owns fd from the first line, so an early return closes it and thereby drops a lock already
// taken. out is assigned only on success.
int finishOpen(int fd, unsigned flags, FileHandle& out) {
  FileHandle h(fd);
  if (flags & kOpenOneWriter) {
    // The claim is a lock of the open description: two opens, even of one process, exclude
    // each other, and a writer that dies releases it.
    if (retry([&] { return ::flock(h.fd(), LOCK_EX | LOCK_NB); }) != 0)
      return errno == EWOULDBLOCK ? EBUSY : errno;
    if ((flags & kOpenTruncate) && retry([&] { return ::ftruncate(h.fd(), 0); }) != 0) return errno;
  }
  out = std::move(h);
  return 0;
}

}  // namespace detail

using detail::errOf;
using detail::fillStat;
using detail::retry;

namespace {

EntryKind kindOfMode(mode_t m) {
  if (S_ISREG(m)) return EntryKind::kFile;
  if (S_ISDIR(m)) return EntryKind::kDir;
  if (S_ISLNK(m)) return EntryKind::kSymlink;
  return EntryKind::kOther;
}

}  // namespace

FileHandle::~FileHandle() {
  close();
}

// other is emptied before the old descriptor here is closed, so no two handles hold the same one.
// An error from closing the old one is lost; call close first where it matters.
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int FileHandle::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// fd must not be the descriptor already held: it would be closed first and its dead number stored.
void FileHandle::reset(int fd) {
  close();
  fd_ = fd;
}

int FileHandle::close() {
  if (fd_ < 0) return 0;
  // close is not retried on EINTR: on Linux the descriptor is released already.
  int r = ::close(fd_);
  fd_ = -1;
  return r == 0 || errno == EINTR ? 0 : errno;
}

// The flush comes before the unlock, so the next writer cannot get the claim while this one's data
// is still being flushed. Closing the duplicate keeps the lock, which belongs to the open
// description that both descriptors share.
int FileHandle::endWriting() {
  if (fd_ < 0) return EBADF;
  // Every close runs the file system's flush, where close finds its errors; only the last
  // one releases the file. A second descriptor's close is the former alone.
  int d = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (d < 0) return errno;
  int r = ::close(d) == 0 || errno == EINTR ? 0 : errno;
  // The explicit unlock acts on the shared description. A flush error found earlier takes
  // precedence over an unlock error.
  if (retry([&] { return ::flock(fd_, LOCK_UN); }) != 0 && r == 0) r = errno;
  return r;
}

int openFile(const char* path, unsigned flags, FileHandle& out, unsigned mode) {
  out.reset();
  if (!path) return EINVAL;
  int f = detail::systemOpenFlags(flags);
  if (f < 0) return EINVAL;
  int fd = retry([&] { return ::open(path, f, static_cast<mode_t>(mode)); });
  if (fd < 0) return errno;
  return detail::finishOpen(fd, flags, out);
}

// out is closed first, so fd must not be the descriptor that out itself holds.
int reopenFile(int fd, unsigned flags, FileHandle& out) {
  out.reset();
  // The /proc entry is itself a symbolic link that exists: O_NOFOLLOW would fail on it with ELOOP,
  // and O_CREAT with O_EXCL would fail with EEXIST.
  int f = detail::systemOpenFlags(flags & ~(kOpenCreate | kOpenExclusive | kOpenNoFollow));
  if (f < 0 || fd < 0) return EINVAL;
  // The descriptor's entry under /proc names the object itself, whatever became of its path.
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  int nfd = retry([&] { return ::open(self, f); });
  if (nfd < 0) return errno;
  return detail::finishOpen(nfd, flags, out);
}

std::FILE* openStdioFile(const char* path, const char* mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  char m[24];
  size_t n = std::strlen(mode);
  // Room is needed for the added 'e' and the terminator: "r+b" takes 5 bytes, and a mode of up to
  // 22 characters fits in the 24.
  if (n + 2 > sizeof m) {
    errno = EINVAL;
    return nullptr;
  }
  std::memcpy(m, mode, n);
  m[n] = 'e';  // close-on-exec
  m[n + 1] = '\0';
  std::FILE* f;
  do {
    f = std::fopen(path, m);
  } while (!f && errno == EINTR);
  return f;
}

std::FILE* adoptAsStdioFile(FileHandle& file, const char* mode) {
  if (!file.valid() || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  std::FILE* f = ::fdopen(file.fd(), mode);
  // Ownership moves only once the stream exists; otherwise both fclose and the handle would close
  // the same descriptor.
  if (f) file.release();
  return f;
}

int64_t readSome(int fd, void* buf, size_t n) {
  ssize_t r = retry([&] { return ::read(fd, buf, n); });
  return r < 0 ? -static_cast<int64_t>(errno) : static_cast<int64_t>(r);
}

int64_t writeSome(int fd, const void* buf, size_t n) {
  ssize_t r = retry([&] { return ::write(fd, buf, n); });
  return r < 0 ? -static_cast<int64_t>(errno) : static_cast<int64_t>(r);
}

// Short reads are continued: for n = 100, reads of 60 and 40 give 100, while 60 and then end of
// file give 60. An error after some bytes returns only the error, though the file position has
// moved.
int64_t readFull(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = retry([&] { return ::read(fd, p + done, n - done); });
    if (r < 0) return -static_cast<int64_t>(errno);
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

// Leaves the descriptor's file position alone, so it can be mixed with readSome on the same
// descriptor.
int64_t preadFull(int fd, void* buf, size_t n, int64_t offset) {
  if (offset < 0) return -EINVAL;
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = retry([&] {
      return ::pread(fd, p + done, n - done,
                     static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
    if (r < 0) return -static_cast<int64_t>(errno);
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

int writeFull(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = retry([&] { return ::write(fd, p, n); });
    if (r < 0) return errno;
    // A write that takes nothing would repeat forever, so it counts as an I/O error.
    if (r == 0) return EIO;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}

// On failure, part of the data may already be written. On Linux a descriptor opened with
// kOpenAppend writes at the end of the file whatever offset says.
int pwriteFull(int fd, const void* buf, size_t n, int64_t offset) {
  if (offset < 0) return EINVAL;
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = retry([&] { return ::pwrite(fd, p, n, static_cast<off_t>(offset)); });
    if (r < 0) return errno;
    if (r == 0) return EIO;
    p += r;
    offset += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}

int64_t seekFile(int fd, int64_t offset, int whence) {
  int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
  if (w < 0) return -EINVAL;
  off_t r = ::lseek(fd, static_cast<off_t>(offset), w);
  return r < 0 ? -static_cast<int64_t>(errno) : static_cast<int64_t>(r);
}

int truncateFile(int fd, int64_t size) {
  return errOf(retry([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }));
}

int syncFile(int fd) {
  return errOf(retry([&] { return ::fsync(fd); }));
}

// An id of 0xFFFFFFFF leaves that owner or group unchanged, as chown defines for -1. Where both
// are set, call this before setFileMode, since chown can clear the set-user-id and set-group-id
// bits.
int changeOwner(const char* path, uint32_t uid, uint32_t gid) {
  if (path == nullptr) return EINVAL;
  return ::chown(path, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 ? 0 : errno;
}

int setFileMode(const char* path, unsigned mode) {
  if (path == nullptr) return EINVAL;
  return ::chmod(path, static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

uint32_t currentUid() {
  return static_cast<uint32_t>(::geteuid());
}
uint32_t currentGid() {
  return static_cast<uint32_t>(::getegid());
}

int statPath(const char* path, FileStat& out) {
  out = FileStat{};
  if (!path) return EINVAL;
  struct stat st;
  if (retry([&] { return ::stat(path, &st); }) != 0) return errno;
  fillStat(st, out);
  return 0;
}

int lstatPath(const char* path, FileStat& out) {
  out = FileStat{};
  if (!path) return EINVAL;
  struct stat st;
  if (retry([&] { return ::lstat(path, &st); }) != 0) return errno;
  fillStat(st, out);
  return 0;
}

// folderFd is used only for a relative name; an absolute one is looked up from the root.
int lstatAt(int folderFd, const char* name, FileStat& out) {
  out = FileStat{};
  if (!name) return EINVAL;
  struct stat st;
  if (retry([&] { return ::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW); }) != 0) return errno;
  fillStat(st, out);
  return 0;
}

int statHandle(int fd, FileStat& out) {
  out = FileStat{};
  struct stat st;
  if (retry([&] { return ::fstat(fd, &st); }) != 0) return errno;
  fillStat(st, out);
  return 0;
}

// access tests with the real user and group ids, whereas currentUid and currentGid give the
// effective ones.
int accessPath(const char* path, int mode) {
  if (!path) return EINVAL;
  int m = mode == kAccessExists ? F_OK : 0;
  if (mode & kAccessRead) m |= R_OK;
  if (mode & kAccessWrite) m |= W_OK;
  if (mode & kAccessExec) m |= X_OK;
  return errOf(retry([&] { return ::access(path, m); }));
}

int makeDir(const char* path, unsigned mode) {
  if (!path) return EINVAL;
  return errOf(retry([&] { return ::mkdir(path, static_cast<mode_t>(mode)); }));
}

int makePath(const char* path, unsigned mode) {
  if (!path || *path == '\0') return EINVAL;
  const std::string whole(path);
  // Starting at 1 skips the root slash. For "/a//b/" the rounds make "/a", skip the second slash
  // of the pair, make "/a//b", and finally try the whole text, which gives EEXIST.
  for (size_t at = whole.find('/', 1);; at = whole.find('/', at + 1)) {
    const std::string part = whole.substr(0, at);
    if (at == std::string::npos || whole[at - 1] != '/') {
      const int r = makeDir(part.c_str(), mode);
      // EEXIST also covers a folder that another process made meanwhile. If a plain file stands
      // there, the next level fails with ENOTDIR, or the check after the loop finds it.
      if (r != 0 && r != EEXIST) return r;
    }
    if (at == std::string::npos) break;
  }
  FileStat st;
  const int r = statPath(path, st);
  if (r != 0) return r;
  return st.isDir ? 0 : ENOTDIR;
}

int unlinkFile(const char* path) {
  if (!path) return EINVAL;
  return errOf(retry([&] { return ::unlink(path); }));
}

int removeDir(const char* path) {
  if (!path) return EINVAL;
  return errOf(retry([&] { return ::rmdir(path); }));
}

int renamePath(const char* from, const char* to) {
  if (!from || !to) return EINVAL;
  return errOf(retry([&] { return ::rename(from, to); }));
}

int renameNoReplace(const char* from, const char* to) {
  if (!from || !to) return EINVAL;
  int r = retry([&] { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); });
  if (r == 0) return 0;
  int e = errno;
  // Only these two codes can mean that the flag is not supported; others, such as EEXIST, are the
  // real answer.
  if (e != EINVAL && e != ENOSYS) return e;
  // A file system without the flag: for anything but a folder, a hard link is equally
  // atomic about an existing target; the old name goes afterwards.
  struct stat st;
  if (retry([&] { return ::lstat(from, &st); }) != 0) return errno;
  // Folders cannot be hard-linked, so the first error stands.
  if (S_ISDIR(st.st_mode)) return e;
  if (retry([&] { return ::link(from, to); }) != 0) return errno;
  // Both names exist for a moment here. If the old one cannot be removed, the new one is
  // withdrawn, so that a failed rename leaves the file under its old name.
  if (retry([&] { return ::unlink(from); }) != 0) {
    int u = errno;
    ::unlink(to);
    return u;
  }
  return 0;
}

int setFileTimes(const char* path, int64_t modifyTime, int64_t accessTime) {
  if (!path) return EINVAL;
  timespec ts[2];
  // utimensat takes the access time first and the modification time second, the reverse of the
  // parameters here. With UTIME_OMIT the seconds are ignored.
  ts[0].tv_sec = accessTime == kKeepTime ? 0 : static_cast<time_t>(accessTime);
  ts[0].tv_nsec = accessTime == kKeepTime ? UTIME_OMIT : 0;
  ts[1].tv_sec = modifyTime == kKeepTime ? 0 : static_cast<time_t>(modifyTime);
  ts[1].tv_nsec = modifyTime == kKeepTime ? UTIME_OMIT : 0;
  return errOf(retry([&] { return ::utimensat(AT_FDCWD, path, ts, 0); }));
}

int setHandleTimes(int fd, int64_t modifyTime, int64_t accessTime) {
  if (fd < 0) return EBADF;
  // Through the descriptor's entry under /proc, which also serves path-only descriptors.
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return setFileTimes(self, modifyTime, accessTime);
}

int setHandleModifyTimeExact(int fd, int64_t modifyTime) {
  struct stat before, after;
  if (fd < 0) return EBADF;
  if (::fstat(fd, &before) != 0) return errno;
  if (int r = setHandleTimes(fd, modifyTime)) return r;
  if (::fstat(fd, &after) != 0) return errno;
  // A file system may clamp a time and still report success: where the last possible second is
  // 2147483647, asking for 2147483648 reads back one less. Only seconds are compared, as only
  // seconds were set.
  if (after.st_mtim.tv_sec == static_cast<time_t>(modifyTime)) return 0;
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  // The saved value includes the nanoseconds, which setHandleTimes could not put back.
  ts[1] = before.st_mtim;
  if (int r = errOf(retry([&] { return ::utimensat(AT_FDCWD, self, ts, 0); }))) return r;
  return EOVERFLOW;
}

int setStdioFileTimes(std::FILE* file, int64_t modifyTime) {
  if (!file) return EINVAL;
  // Bytes still buffered would be written by fclose and move the modification time to the present.
  if (std::fflush(file) != 0) return errno;
  timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = modifyTime == kKeepTime ? 0 : static_cast<time_t>(modifyTime);
  ts[1].tv_nsec = modifyTime == kKeepTime ? UTIME_OMIT : 0;
  const int fd = ::fileno(file);
  return errOf(retry([&] { return ::futimens(fd, ts); }));
}

int realPath(const char* path, std::string& out) {
  out.clear();
  if (!path) return EINVAL;
  char* r = ::realpath(path, nullptr);
  if (!r) return errno;
  out = r;
  std::free(r);
  return 0;
}

int forEachDirEntry(const char* path, bool withDetails,
                    const std::function<bool(const DirEntry&)>& visit) {
  if (!path) return EINVAL;
  int fd = retry([&] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  FileHandle holder(fd);
  return forEachDirEntryIn(fd, withDetails, visit);
}

int forEachDirEntryIn(int folderFd, bool withDetails,
                      const std::function<bool(const DirEntry&)>& visit) {
  // The listing reads through a descriptor of its own, so the caller's stays open and at
  // its position.
  int fd = retry([&] { return ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int e = errno;
    ::close(fd);
    return e;
  }
  // One entry is reused for the whole listing, so visit must copy what it wants to keep.
  DirEntry entry;
  int result = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart. It is
    // cleared in each round because visit or fstatat may have set it.
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (!d) {
      result = errno;
      break;
    }
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entry.name.assign(name);
    entry.size = 0;
    entry.mtime = 0;
    bool known = true;
    switch (d->d_type) {
      case DT_REG: entry.kind = EntryKind::kFile; break;
      case DT_DIR: entry.kind = EntryKind::kDir; break;
      case DT_LNK: entry.kind = EntryKind::kSymlink; break;
      case DT_UNKNOWN: known = false; break;
      default: entry.kind = EntryKind::kOther; break;
    }
    // Some file systems do not give the type in the listing, so it is looked up even without
    // details. An entry of known type whose lookup fails is still reported, with size and time 0.
    if (withDetails || !known) {
      struct stat st;
      if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.kind = kindOfMode(st.st_mode);
        if (withDetails) {
          entry.size = static_cast<int64_t>(st.st_size);
          entry.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
        }
      } else if (!known) {
        continue;  // vanished while we listed
      }
    }
    if (!visit(entry)) break;
  }
  ::closedir(dir);  // closes fd as well
  return result;
}

// On a read error, out keeps the entries found before it.
int listDir(const char* path, std::vector<DirEntry>& out, bool withDetails) {
  out.clear();
  return forEachDirEntry(path, withDetails, [&](const DirEntry& e) {
    out.push_back(e);
    return true;
  });
}

namespace detail {

// Recurses with one open folder per level, so the depth of a tree is bounded by the descriptor
// limit as well as the stack.
int deleteTreeAt(int parentFd, const char* name) {
  struct stat st;
  if (retry([&] { return ::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW); }) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return errOf(retry([&] { return ::unlinkat(parentFd, name, 0); }));
  // O_NOFOLLOW: a folder that became a link since the look above is not entered.
  int fd = retry(
      [&] { return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  int first = 0;
  if (fd < 0) {
    first = errno;
  } else if (DIR* dir = ::fdopendir(fd)) {
    // Delete as much as possible and report the first failure.
    while (struct dirent* d = ::readdir(dir)) {
      const char* n = d->d_name;
      if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
      // A known non-folder is unlinked without a stat; a folder or an unknown type goes through
      // the full check in the nested call.
      int r = d->d_type != DT_DIR && d->d_type != DT_UNKNOWN
                  ? errOf(retry([&] { return ::unlinkat(fd, n, 0); }))
                  : deleteTreeAt(fd, n);
      if (r != 0 && first == 0) first = r;
    }
    ::closedir(dir);  // closes fd as well
  } else {
    first = errno;
    ::close(fd);
  }
  // Tried even after a failure inside. If a file gave EACCES, the ENOTEMPTY that follows here does
  // not replace it.
  if (retry([&] { return ::unlinkat(parentFd, name, AT_REMOVEDIR); }) != 0 && first == 0)
    first = errno;
  return first;
}

}  // namespace detail

int deleteTree(const char* path) {
  if (!path || !*path) return EINVAL;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  // "/a/b//" has become "/a/b" and splits into "/a" and "b"; "x" gives "." and "x"; "/x" gives "/"
  // and "x". Dropping the trailing slashes also makes "link/" mean the link, not its target.
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // "/" leaves an empty name, so the root is refused, as are names that stand for a folder itself
  // or its parent.
  if (name.empty() || name == "." || name == "..") return EINVAL;
  int parent = retry([&] { return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (parent < 0) return errno;
  FileHandle holder(parent);
  return detail::deleteTreeAt(parent, name.c_str());
}

int diskSpace(const char* path, DiskSpace& out) {
  out = DiskSpace{};
  if (!path) return EINVAL;
  struct statvfs sv;
  if (retry([&] { return ::statvfs(path, &sv); }) != 0) return errno;
  // The block counts are in units of f_frsize: 1000 blocks of 4096 are 4096000 bytes. f_bsize
  // serves only where that field is 0.
  uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  out.totalBytes = static_cast<uint64_t>(sv.f_blocks) * unit;
  out.freeBytes = static_cast<uint64_t>(sv.f_bfree) * unit;
  out.availableBytes = static_cast<uint64_t>(sv.f_bavail) * unit;
  return 0;
}

std::string errorText(int code) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf).
  const char* s = ::strerror_r(code, buf, sizeof buf);
  return s ? std::string(s) : std::string();
}

}  // namespace platform

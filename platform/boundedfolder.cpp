#include "platform/boundedfolder.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/fileinternal.h"

namespace platform {
namespace {

using detail::errOf;
using detail::retry;

constexpr int kBeneathAttempts = 8;  // openat2 gives EAGAIN while a rename races the walk

// A relative path without leading '/'; "" becomes "." (the folder itself).
std::string relativeText(std::string_view rel) {
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  return rel.empty() ? std::string(".") : std::string(rel);
}

// The real path of what a descriptor refers to, as the kernel shows it under /proc.
bool descriptorPath(int fd, std::string& out) {
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  char buf[4096];
  ssize_t n = ::readlink(self, buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  out.assign(buf, static_cast<size_t>(n));
  return true;
}

// Whether path lies at or below root, by whole components ("/a/films" does not admit
// "/a/films2").
bool isUnder(std::string_view path, std::string_view root) {
  if (root == "/") return !path.empty() && path.front() == '/';
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

// Opens an absolute path one component at a time, never through a link (for a kernel without
// openat2).
int openWithoutLinks(const std::string& path) {
  int fd = retry([&] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return -errno;
  FileHandle at(fd);
  std::size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    const std::size_t end = std::min(path.find('/', pos), path.size());
    if (end == pos) break;
    const std::string name = path.substr(pos, end - pos);
    if (name == "..") return -ELOOP;
    fd = retry([&] {
      return ::openat(at.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0) return -errno;
    at.reset(fd);
    pos = end;
  }
  return at.release();
}

}  // namespace

int identifyFolder(const char* path, FolderIdentity& out) {
  out = FolderIdentity{};
  if (path == nullptr || *path == '\0') return EINVAL;
  char* real = ::realpath(path, nullptr);
  if (real == nullptr) return errno;
  out.path = real;
  std::free(real);
  struct stat st;
  if (::stat(out.path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  out.device = st.st_dev;
  out.inode = st.st_ino;
  return 0;
}

int BoundedFolder::openIdentified(const FolderIdentity& id) {
  fd_.reset();
  if (id.path.empty() || id.path.front() != '/') return EINVAL;
  // Security: no component of the path may be a link now, so a folder of the path replaced
  // by a link since it was found cannot lead elsewhere.
  open_how how{};
  how.flags = static_cast<uint64_t>(O_PATH | O_DIRECTORY | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  int e = 0;
  for (int attempt = 0; attempt < kBeneathAttempts; ++attempt) {
    fd = ::syscall(SYS_openat2, AT_FDCWD, id.path.c_str(), &how, sizeof how);
    if (fd >= 0) break;
    e = errno;
    if (e != EINTR && e != EAGAIN) break;
  }
  if (fd < 0 && (e == ENOSYS || e == EPERM || e == EAGAIN)) {
    fd = openWithoutLinks(id.path);
    if (fd < 0) e = static_cast<int>(-fd);
  }
  if (fd < 0) return e;
  FileHandle held(static_cast<int>(fd));
  // Security: and it must be the folder found then, not another one put at its path.
  struct stat st;
  if (::fstat(held.fd(), &st) != 0) return errno;
  if (st.st_dev != id.device || st.st_ino != id.inode) return ESTALE;
  fd_ = std::move(held);
  return 0;
}

int BoundedFolder::open(const char* folder) {
  fd_.reset();
  if (folder == nullptr || *folder == '\0') return EINVAL;
  int fd = retry([&] { return ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  fd_.reset(fd);
  return 0;
}

std::string BoundedFolder::pathThrough() const {
  // The kernel resolves /proc/self/fd/N to the object the descriptor holds, not to a path.
  return fd_.valid() ? "/proc/self/fd/" + std::to_string(fd_.fd()) : std::string();
}

int BoundedFolder::openChild(const BoundedFolder& parent, std::string_view name) {
  fd_.reset();
  if (!parent.valid()) return EBADF;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return EINVAL;
  const std::string child(name);
  // Security: O_NOFOLLOW on the one name keeps a link in its place from leading anywhere.
  int fd = retry([&] {
    return ::openat(parent.fd(), child.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  });
  if (fd < 0) return errno;
  fd_.reset(fd);
  return 0;
}

bool BoundedFolder::isAt(const char* path) const {
  struct stat held, named;
  if (!fd_.valid() || path == nullptr || ::fstat(fd_.fd(), &held) != 0 || ::stat(path, &named) != 0)
    return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool BoundedFolder::holdsByRealPath(int fd) const {
  std::string root, object;
  return descriptorPath(fd_.fd(), root) && descriptorPath(fd, object) && isUnder(object, root);
}

int BoundedFolder::resolve(std::string_view rel, int systemFlags, unsigned mode,
                           FileHandle& out) const {
  out.reset();
  if (!fd_.valid()) return EBADF;
  const std::string path = relativeText(rel);
  // Security: a name that may be created is never reached through a link in its place.
  if (systemFlags & O_CREAT) systemFlags |= O_NOFOLLOW;
  // Security: the kernel resolves the path beneath the folder's descriptor and refuses any
  // step, a link's included, that would leave it; the object opened is the one checked.
  open_how how{};
  how.flags = static_cast<uint64_t>(systemFlags | O_CLOEXEC);
  how.mode = (systemFlags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int e = 0;
  for (int attempt = 0; attempt < kBeneathAttempts; ++attempt) {
    long fd = ::syscall(SYS_openat2, fd_.fd(), path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      out.reset(static_cast<int>(fd));
      return 0;
    }
    e = errno;
    if (e != EINTR && e != EAGAIN) break;
  }
  // EXDEV: a link with an absolute target, or one that climbs above the folder (it may still
  // end inside it); the others: a kernel or sandbox without openat2.
  if (e == EXDEV || e == ENOSYS || e == EPERM || e == EAGAIN)
    return resolveByRealPath(path, systemFlags, mode, out);
  return e;
}

int BoundedFolder::resolveByRealPath(const std::string& path, int systemFlags, unsigned mode,
                                     FileHandle& out) const {
  if (systemFlags & O_CREAT) {
    // The new entry goes into a parent folder resolved and checked first; its last name is
    // opened without following a link.
    FileHandle parent;
    std::string name;
    if (int r = openParent(path, parent, name)) return r;
    int fd = retry([&] {
      return ::openat(parent.fd(), name.c_str(), systemFlags | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    });
    if (fd < 0) return errno;
    out.reset(fd);
    return 0;
  }
  int fd = retry([&] {
    return ::openat(fd_.fd(), path.c_str(),
                    O_PATH | O_CLOEXEC | (systemFlags & (O_NOFOLLOW | O_DIRECTORY)));
  });
  if (fd < 0) return errno;
  FileHandle object(fd);
  // Security: the object reached, wherever the links led, must lie at or below the folder
  // by its real path; only then is it opened for use, through its own descriptor.
  if (!holdsByRealPath(object.fd())) return EXDEV;
  if (systemFlags & O_PATH) {
    out = std::move(object);
    return 0;
  }
  if (systemFlags & O_NOFOLLOW) {
    struct stat st;
    if (::fstat(object.fd(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
  }
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", object.fd());
  int reopened = retry([&] { return ::open(self, (systemFlags & ~O_NOFOLLOW) | O_CLOEXEC); });
  if (reopened < 0) return errno;
  out.reset(reopened);
  return 0;
}

int BoundedFolder::openParent(std::string_view rel, FileHandle& parent, std::string& name) const {
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  const std::size_t slash = rel.rfind('/');
  name.assign(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (name.empty() || name == "." || name == "..") return EINVAL;
  return resolve(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash),
                 O_PATH | O_DIRECTORY, 0, parent);
}

int BoundedFolder::mayMakeFile(std::string_view rel) const {
  FileHandle parent;
  std::string name;
  if (int r = openParent(rel, parent, name)) return r;
  const int fd = ::openat(parent.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  return errno == EOPNOTSUPP || errno == EISDIR ? 0 : errno;
}

int BoundedFolder::openFile(std::string_view rel, unsigned flags, FileHandle& out, unsigned mode,
                            FileStat* opened) const {
  out.reset();
  const int f = detail::systemOpenFlags(flags);
  if (f < 0) return EINVAL;
  if (f & O_PATH) {
    FileHandle h;
    if (int r = resolve(rel, f, mode, h)) return r;
    return detail::finishOpen(h.release(), flags, out);
  }
  // Security: opened without waiting, so that a FIFO (or a device) in the folder cannot hold
  // the caller in open() until a peer appears; anything but a regular file is refused.
  FileHandle h;
  // A FIFO without a reader fails an open for writing with ENXIO: no regular file either.
  if (int r = resolve(rel, f | O_NONBLOCK, mode, h)) return r == ENXIO ? EINVAL : r;
  struct stat st;
  if (::fstat(h.fd(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (opened) detail::fillStat(st, *opened);
  // The status flags are those it was opened with, so they need not be read back.
  if (::fcntl(h.fd(), F_SETFL, f & ~O_NONBLOCK) != 0) return errno;
  return detail::finishOpen(h.release(), flags, out);
}

int BoundedFolder::openFolder(std::string_view rel, FileHandle& out) const {
  return resolve(rel, O_RDONLY | O_DIRECTORY, 0, out);
}

int BoundedFolder::stat(std::string_view rel, FileStat& out) const {
  out = FileStat{};
  FileHandle h;
  if (int r = resolve(rel, O_PATH, 0, h)) return r;
  return statHandle(h.fd(), out);
}

int BoundedFolder::makeDir(std::string_view rel, int64_t modifyTime, unsigned mode) const {
  FileHandle parent;
  std::string name;
  if (int r = openParent(rel, parent, name)) return r;
  if (retry([&] { return ::mkdirat(parent.fd(), name.c_str(), static_cast<mode_t>(mode)); }) != 0)
    return errno;
  if (modifyTime != kKeepTime) {
    int fd = retry([&] {
      return ::openat(parent.fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd >= 0) {
      FileHandle made(fd);
      setHandleTimes(made.fd(), modifyTime);
    }
  }
  return 0;
}

int BoundedFolder::removeFile(std::string_view rel) const {
  FileHandle parent;
  std::string name;
  if (int r = openParent(rel, parent, name)) return r;
  return errOf(retry([&] { return ::unlinkat(parent.fd(), name.c_str(), 0); }));
}

int BoundedFolder::deleteTree(std::string_view rel) const {
  FileHandle parent;
  std::string name;
  if (int r = openParent(rel, parent, name)) return r;
  return detail::deleteTreeAt(parent.fd(), name.c_str());
}

int BoundedFolder::renameNoReplace(std::string_view from, std::string_view to) const {
  FileHandle fromParent, toParent;
  std::string fromName, toName;
  if (int r = openParent(from, fromParent, fromName)) return r;
  if (int r = openParent(to, toParent, toName)) return r;
  return errOf(retry([&] {
    return ::renameat2(fromParent.fd(), fromName.c_str(), toParent.fd(), toName.c_str(),
                       RENAME_NOREPLACE);
  }));
}

}  // namespace platform

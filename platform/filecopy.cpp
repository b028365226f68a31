#include "platform/filecopy.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileinternal.h"
#include "platform/random.h"

namespace platform {
namespace {

using detail::retry;

constexpr int kTempNameAttempts = 16;
constexpr std::size_t kNameMax = 255;

// A hidden name beside `name` that nothing else uses: ".name.nv<hex>", or ".nv<hex>.tmp"
// where the name is too long to carry.
std::string tempName(const std::string& name) {
  static std::atomic<uint64_t> counter{0};
  char tail[40];
  std::snprintf(tail, sizeof tail, ".nv%016" PRIx64,
                random64() ^ counter.fetch_add(1, std::memory_order_relaxed));
  if (1 + name.size() + std::char_traits<char>::length(tail) <= kNameMax) return "." + name + tail;
  return std::string(tail) + ".tmp";
}

// The new file of one copy, in the destination's folder until it takes its name.
class NewFile {
 public:
  NewFile(int folder, const std::string& name) : folder_(folder), name_(name) {}
  ~NewFile() {
    // A named temporary file that did not take the destination's name goes again; an
    // unnamed one vanishes with its descriptor.
    if (!temp_.empty()) ::unlinkat(folder_, temp_.c_str(), 0);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  int create(mode_t mode) {
    int fd = retry([&] { return ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); });
    if (fd >= 0) {
      fd_.reset(fd);
      return 0;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
    // A file system without unnamed files: a hidden name of its own, made here and only here.
    int e = EEXIST;
    for (int i = 0; i < kTempNameAttempts && e == EEXIST; ++i) {
      std::string t = tempName(name_);
      fd = retry([&] {
        return ::openat(folder_, t.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                        mode);
      });
      if (fd >= 0) {
        fd_.reset(fd);
        temp_ = std::move(t);
        return 0;
      }
      e = errno;
    }
    return e;
  }
  int fd() const { return fd_.fd(); }

  // Gives the complete file the destination's name, replacing what is there (a link too,
  // not what it names). 0 or errno; on failure the old destination is as it was.
  int takeName(bool destinationExists) {
    if (temp_.empty()) {
      char self[40];
      std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_.fd());
      if (!destinationExists) {
        if (retry([&] {
              return ::linkat(AT_FDCWD, self, folder_, name_.c_str(), AT_SYMLINK_FOLLOW);
            }) == 0)
          return 0;
        if (errno != EEXIST) return errno;
      }
      int e = EEXIST;
      for (int i = 0; i < kTempNameAttempts && e == EEXIST; ++i) {
        std::string t = tempName(name_);
        if (retry([&] {
              return ::linkat(AT_FDCWD, self, folder_, t.c_str(), AT_SYMLINK_FOLLOW);
            }) == 0) {
          temp_ = std::move(t);
          e = 0;
        } else {
          e = errno;
        }
      }
      if (e != 0) return e;
    }
    if (retry([&] { return ::renameat(folder_, temp_.c_str(), folder_, name_.c_str()); }) != 0)
      return errno;
    temp_.clear();
    return 0;
  }

 private:
  int folder_;
  const std::string& name_;
  FileHandle fd_;
  std::string temp_;
};

CopyResult fail(CopyJob& job, CopyResult r, int e) {
  job.error = e;
  return r;
}

}  // namespace

CopyResult copyFileBelow(const BoundedFolder& from, std::string_view fromRel,
                         const BoundedFolder& to, std::string_view toRel, CopyJob& job) {
  job.bytesWritten = 0;
  job.error = 0;
  if (job.buffer.empty()) return fail(job, CopyResult::kOpenFailed, EINVAL);

  // The source: looked at through a descriptor that only names it, so that neither a link
  // nor a special file (a pipe would block the read) is ever opened.
  FileHandle named;
  if (int r = from.openFile(fromRel, kOpenRead | kOpenNoFollow | kOpenPathOnly, named))
    return fail(job, CopyResult::kNoSource, r);
  struct stat src;
  if (::fstat(named.fd(), &src) != 0) return fail(job, CopyResult::kNoSource, errno);
  if (!S_ISREG(src.st_mode)) return fail(job, CopyResult::kNoSource, EINVAL);

  FileHandle folder;
  std::string name;
  if (int r = to.openParent(toRel, folder, name)) return fail(job, CopyResult::kOpenFailed, r);
  struct stat dst;
  const bool exists = ::fstatat(folder.fd(), name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) {
    // One file under two names: copying would cut it to nothing before reading it.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return CopyResult::kSameFile;
    if (S_ISREG(dst.st_mode) && dst.st_size == src.st_size &&
        (!job.compareTime || dst.st_mtim.tv_sec == src.st_mtim.tv_sec))
      return CopyResult::kCurrent;
    if (S_ISDIR(dst.st_mode)) return fail(job, CopyResult::kOpenFailed, EISDIR);
  }

  FileHandle in;
  if (int r = reopenFile(named.fd(), kOpenRead, in)) return fail(job, CopyResult::kOpenFailed, r);
  NewFile out(folder.fd(), name);
  if (int r = out.create(src.st_mode & 0777)) return fail(job, CopyResult::kOpenFailed, r);

  // The kernel copies between the two files without passing the bytes through here; where it
  // cannot (or reports any failure), plain reads and writes take over from the same
  // position, so that a failure is named as a read or a write failure.
  const std::size_t block = job.buffer.size();
  bool kernelCopy = true;
  for (;;) {
    if (job.goOn && !job.goOn()) return fail(job, CopyResult::kStopped, ECANCELED);
    if (kernelCopy) {
      ssize_t n = ::copy_file_range(in.fd(), nullptr, out.fd(), nullptr, block, 0);
      if (n > 0) {
        job.bytesWritten += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      kernelCopy = false;
      // An end reported before the size known at the start is checked by a plain read.
      if (n == 0 && job.bytesWritten >= src.st_size) break;
    }
    int64_t got = readSome(in.fd(), job.buffer.data(), block);
    if (got < 0) return fail(job, CopyResult::kReadFailed, static_cast<int>(-got));
    if (got == 0) break;
    if (int e = writeFull(out.fd(), job.buffer.data(), static_cast<std::size_t>(got)))
      return fail(job, CopyResult::kWriteFailed, e);
    job.bytesWritten += got;
  }

  // Only the modification time can be set on Linux; it is the whole of the file's times here.
  const struct timespec times[2] = {{0, UTIME_OMIT}, src.st_mtim};
  if (::futimens(out.fd(), times) != 0) return fail(job, CopyResult::kFinishFailed, errno);
  if (int r = out.takeName(exists)) return fail(job, CopyResult::kFinishFailed, r);
  return CopyResult::kCopied;
}

}  // namespace platform

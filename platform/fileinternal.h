// Pieces of the file calls that file.cpp and boundedfolder.cpp share; not for use outside
// platform/.
#pragma once

#include <cerrno>
#include <sys/stat.h>

#include "platform/file.h"

namespace platform::detail {

// Retries a call that reports failure as -1 with errno EINTR.
template <typename F>
auto retry(F f) {
  decltype(f()) r;
  do {
    r = f();
  } while (r == -1 && errno == EINTR);
  return r;
}

inline int errOf(int r) {
  return r == 0 ? 0 : errno;
}

void fillStat(const struct stat& st, FileStat& out);

// The open(2) flags of kOpen* flags (close-on-exec included); -1 for a bad access mode.
// kOpenTruncate is left out under kOpenOneWriter: finishOpen truncates once the claim is held.
int systemOpenFlags(unsigned flags);

// The steps after a successful open of fd: the one-writer claim and the truncation it defers.
// 0, or errno with fd closed.
int finishOpen(int fd, unsigned flags, FileHandle& out);

// Deletes the entry `name` of the folder parentFd: a file or link itself, or a folder with
// everything below it, walked by descriptors so that a folder swapped for a link during the
// walk is never entered. 0 or the first errno.
int deleteTreeAt(int parentFd, const char* name);

}  // namespace platform::detail

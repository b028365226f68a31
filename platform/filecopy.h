// Copies one file from below one bounding folder to below another (or the same one).
//
// The destination is only ever its old self or the whole new copy: the bytes go into a new
// file beside it that has no name yet (or, where the file system cannot make such a file, a
// hidden temporary name), which takes the destination's name in one rename once it is
// complete and carries the source's modification time. A copy that fails at any point,
// stopped or refused midway, leaves the old destination untouched and no partial file.
//
// The source's last name is never followed when it is a link (a link is not a file to
// copy); the destination's last name is replaced, not written through, so a link there is
// removed and what it named is left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/boundedfolder.h"

namespace platform {

enum class CopyResult {
  kCopied,      // the destination holds the source's bytes and modification time
  kCurrent,     // the destination had the source's size (and time, when compared)
  kSameFile,    // source and destination are one file (same device and inode)
  kNoSource,    // the source is missing, a link, or not a regular file
  kOpenFailed,  // the source could not be opened, or the new file not made
  kReadFailed,
  kWriteFailed,
  kStopped,       // goOn answered false before a block
  kFinishFailed,  // the new file could not take its time or the destination's name
};

struct CopyJob {
  // With compareTime the destination is current when size and modification time (in
  // seconds) are the source's; without it the size alone decides.
  bool compareTime = true;
  // Blocks of this size go through it where the kernel cannot copy between the files
  // itself; it also sets the block size between two goOn calls.
  std::span<char> buffer;
  // Asked before each block; false stops the copy (kStopped).
  std::function<bool()> goOn;

  // Results of the last copy.
  int64_t bytesWritten = 0;  // bytes written into the new file, a failed copy's too
  int error = 0;             // errno of the failure, 0 when there was none
};

// Copies from.rel to to.rel (both resolved below their folders). kCopied, kCurrent and
// kSameFile are success.
CopyResult copyFileBelow(const BoundedFolder& from, std::string_view fromRel,
                         const BoundedFolder& to, std::string_view toRel, CopyJob& job);

inline bool copySucceeded(CopyResult r) {
  return r == CopyResult::kCopied || r == CopyResult::kCurrent || r == CopyResult::kSameFile;
}

}  // namespace platform

#include "platform/confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

// Rights of later Landlock versions, named here where the system's header predates them.
constexpr uint64_t kTruncate = 1ULL << 14;  // version 3
constexpr uint64_t kIoctlDev = 1ULL << 15;  // version 5

constexpr uint64_t kReadRights = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
// Rights that a rule on a single file may carry.
constexpr uint64_t kFileRights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                 LANDLOCK_ACCESS_FS_READ_FILE | kTruncate | kIoctlDev;

// Every file-system right the kernel of that version knows, so that none stays allowed by
// default.
uint64_t handledRights(int abi) {
  uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // the rights of version 1
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= kTruncate;
  if (abi >= 5) rights |= kIoctlDev;
  return rights;
}

uint64_t rightsOf(int access, uint64_t handled) {
  switch (access) {
    case kConfineReadWrite: return handled;
    case kConfineReadExecute: return kReadRights | LANDLOCK_ACCESS_FS_EXECUTE;
    case kConfineFiles:
      return handled & (kReadRights | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_MAKE_REG |
                        LANDLOCK_ACCESS_FS_REMOVE_FILE | kTruncate);
    default: return kReadRights;
  }
}

// Owns the ruleset descriptor.
struct Ruleset {
  int fd = -1;
  ~Ruleset() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

int confinementAbi(std::string* reason) {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi > 0) return static_cast<int>(abi);
  if (reason) {
    const int e = errno;
    *reason = e == ENOSYS       ? "the kernel has no Landlock"
              : e == EOPNOTSUPP ? "Landlock is switched off in this kernel"
                                : std::string("Landlock is not available: ") + std::strerror(e);
  }
  return 0;
}

ConfinementResult confineToPaths(const std::vector<ConfinedPath>& paths) {
  ConfinementResult out;
  out.abi = confinementAbi(&out.reason);
  if (out.abi == 0) return out;
  const uint64_t handled = handledRights(out.abi);
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = handled;
  Ruleset ruleset;
  ruleset.fd = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset.fd < 0) {
    out.reason = std::string("cannot make a Landlock rule set: ") + std::strerror(errno);
    return out;
  }
  for (const ConfinedPath& p : paths) {
    const int fd = ::open(p.path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (e == ENOENT || e == ENOTDIR) {
        out.skipped += (out.skipped.empty() ? "" : ", ") + p.path;
        continue;
      }
      out.reason = "cannot open " + p.path + ": " + std::strerror(e);
      return out;
    }
    struct stat st {};
    const bool isDir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    landlock_path_beneath_attr rule{};
    rule.parent_fd = fd;
    rule.allowed_access = rightsOf(p.access, handled) & (isDir ? handled : kFileRights & handled);
    const long r =
        ::syscall(SYS_landlock_add_rule, ruleset.fd, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    const int e = errno;
    ::close(fd);
    if (r != 0) {
      out.reason = "cannot add the Landlock rule for " + p.path + ": " + std::strerror(e);
      return out;
    }
    ++(isDir ? out.folders : out.files);
  }
  // Landlock asks that the process cannot gain rights through a program it starts.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_landlock_restrict_self, ruleset.fd, 0) != 0) {
    out.reason = std::string("cannot confine the process: ") + std::strerror(errno);
    return out;
  }
  out.confined = true;
  return out;
}

}  // namespace platform

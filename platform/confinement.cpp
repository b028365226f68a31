/*
 * Builds a Landlock rule set from paths, ports and scopes, then locks the calling thread into it.
 * Preparing asks the kernel for its version, declares the rights that version knows as denied by
 * default, adds a rule for each path that exists and keeps the descriptor. Applying sets
 * no_new_privs, enforces the descriptor and, if asked, installs a system-call filter against Unix
 * sockets; it can be repeated on many threads. A limit the kernel lacks is recorded and passed
 * over, while a failing path or port rule stops the preparation.
 */
#include "platform/confinement.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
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
  // MAKE_SYM is the highest right of version 1, bit 12, so shifting it once and subtracting 1 sets
  // bits 0 to 12: 0x1FFF.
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
      // Masking with handled drops kTruncate on kernels below version 3, which would refuse a rule
      // naming a right they do not know.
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

namespace {

// The ruleset attribute and the port rule of later Landlock versions, which the system's
// header predates.
struct RulesetAttr {
  // The three fields follow the kernel's layout, and prepare passes a prefix of 8, 16 or 24 bytes
  // according to the version, so their order and width must stay.
  uint64_t handledAccessFs = 0;
  uint64_t handledAccessNet = 0;  // version 4
  uint64_t scoped = 0;            // version 6
};
struct NetPortAttr {
  uint64_t allowedAccess = 0;
  uint64_t port = 0;
};
constexpr int kRuleNetPort = 2;
constexpr uint64_t kNetBindTcp = 1ULL << 0;
constexpr uint64_t kNetConnectTcp = 1ULL << 1;
constexpr uint64_t kScopeAbstractUnix = 1ULL << 0;
constexpr uint64_t kScopeSignal = 1ULL << 1;
constexpr int kNetAbi = 4;
constexpr int kScopeAbi = 6;

// Counts per thread, although a new thread inherits the restrictions of the one that started it:
// its own count still begins at 0.
thread_local int tThreadConfinements = 0;

// Adds a rule for each path that exists; false with out.reason at the first failure.
bool addPathRules(int rulesetFd, const std::vector<ConfinedPath>& paths, uint64_t handled,
                  ConfinementResult& out) {
  for (const ConfinedPath& p : paths) {
    const int fd = ::open(p.path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      // A missing path gets no rule, so it stays refused even if it is created later, unless a
      // rule on a parent folder covers it.
      if (e == ENOENT || e == ENOTDIR) {
        out.skipped += (out.skipped.empty() ? "" : ", ") + p.path;
        continue;
      }
      out.reason = "cannot open " + p.path + ": " + std::strerror(e);
      return false;
    }
    struct stat st {};
    const bool isDir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    landlock_path_beneath_attr rule{};
    rule.parent_fd = fd;
    // The kernel rejects a rule that puts folder rights on a plain file, hence the mask. For
    // kConfineFiles on a file under version 3, reading, writing and truncating remain, while
    // listing, making and removing fall away.
    rule.allowed_access = rightsOf(p.access, handled) & (isDir ? handled : kFileRights & handled);
    const long r =
        ::syscall(SYS_landlock_add_rule, rulesetFd, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    const int e = errno;
    ::close(fd);
    if (r != 0) {
      out.reason = "cannot add the Landlock rule for " + p.path + ": " + std::strerror(e);
      return false;
    }
    ++(isDir ? out.folders : out.files);
  }
  return true;
}

// Adds one rule per port for the access; false with the reason at a failure.
bool addPortRules(int rulesetFd, const std::vector<uint16_t>& ports, uint64_t access,
                  std::string& reason) {
  // An empty list adds no rule, so an access that prepare declared as handled is then refused on
  // every port.
  for (uint16_t port : ports) {
    NetPortAttr rule;
    rule.allowedAccess = access;
    rule.port = port;
    if (::syscall(SYS_landlock_add_rule, rulesetFd, kRuleNetPort, &rule, 0) != 0) {
      reason = "cannot add the Landlock rule for port " + std::to_string(port) + ": " +
               std::strerror(errno);
      return false;
    }
  }
  return true;
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// Security: Landlock does not yet govern connections to Unix sockets by path, so a thread that
// needs none gets a filter that refuses to make one (and io_uring, which makes sockets past
// the filter, and every system call of another architecture's numbering). The filter holds
// for the calling thread and the threads it starts later.
bool refuseUnixSockets(std::string& why) {
#if defined(__x86_64__) || defined(__aarch64__)
  constexpr uint32_t kX32Bit = 0x40000000;
  // Jump offsets count from the next instruction, so adding or removing a line means recomputing
  // them. Index 8 allows and index 9 refuses: the architecture test at index 1 jumps 7 on a
  // mismatch, 1 + 1 + 7 = 9. At index 5 a call other than socket goes to 5 + 1 + 2 = 8, and at
  // index 7 AF_UNIX goes to 7 + 1 + 1 = 9.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 0, 7),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kX32Bit, 5, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
  };
  sock_fprog program{};
  program.len = static_cast<unsigned short>(sizeof code / sizeof code[0]);
  program.filter = code;
  // An unprivileged thread may install a filter only once no_new_privs is set, which apply has
  // done before calling this.
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0) return true;
  why = std::string("Unix sockets (") + std::strerror(errno) + ")";
  return false;
#else
  why = "Unix sockets (no system-call filter for this processor)";
  return false;
#endif
}

void addUnconfined(std::string& list, const char* what) {
  list += (list.empty() ? "" : ", ") + std::string(what);
}

}  // namespace

ConfinementResult confineToPaths(const std::vector<ConfinedPath>& paths) {
  ConfinementRules rules;
  rules.paths = paths;
  return confineToRules(rules).paths;
}

PreparedConfinement::~PreparedConfinement() {
  if (fd_ >= 0) ::close(fd_);
}

bool PreparedConfinement::prepare(const ConfinementRules& rules) {
  result_ = RulesResult();
  ConfinementResult& out = result_.paths;
  out.abi = confinementAbi(&out.reason);
  if (out.abi == 0) return false;
  const bool limitsPorts = rules.limitBind || rules.limitConnect;
  const bool ports = limitsPorts && out.abi >= kNetAbi;
  const bool scopes = (rules.scopeSignals || rules.scopeAbstractSockets) && out.abi >= kScopeAbi;
  // A missing feature does not stop the preparation. On version 3 with limitBind set, ports is
  // false, the limit is named in unconfined and the path rules go ahead.
  if (limitsPorts && !ports) addUnconfined(result_.unconfined, "TCP bind and connect ports");
  if (rules.scopeSignals && !scopes) addUnconfined(result_.unconfined, "signals");
  if (rules.scopeAbstractSockets && !scopes)
    addUnconfined(result_.unconfined, "abstract Unix sockets");

  const uint64_t handled = handledRights(out.abi);
  RulesetAttr attr;
  attr.handledAccessFs = handled;
  // Only the limits asked for are declared: with limitBind alone, connecting stays free, whereas
  // declaring it without port rules would block all TCP connects.
  if (ports)
    attr.handledAccessNet =
        (rules.limitBind ? kNetBindTcp : 0) | (rules.limitConnect ? kNetConnectTcp : 0);
  if (scopes)
    attr.scoped = (rules.scopeSignals ? kScopeSignal : 0) |
                  (rules.scopeAbstractSockets ? kScopeAbstractUnix : 0);
  // An older kernel takes only the fields it knows.
  const size_t size = out.abi >= kScopeAbi ? sizeof attr
                      : out.abi >= kNetAbi ? offsetof(RulesetAttr, scoped)
                                           : offsetof(RulesetAttr, handledAccessNet);
  Ruleset ruleset;
  ruleset.fd = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
  if (ruleset.fd < 0) {
    out.reason = std::string("cannot make a Landlock rule set: ") + std::strerror(errno);
    return false;
  }
  if (!addPathRules(ruleset.fd, rules.paths, handled, out)) return false;
  if (ports &&
      ((rules.limitBind && !addPortRules(ruleset.fd, rules.bindPorts, kNetBindTcp, out.reason)) ||
       (rules.limitConnect &&
        !addPortRules(ruleset.fd, rules.connectPorts, kNetConnectTcp, out.reason))))
    return false;
  result_.ports = ports;
  result_.scopes = scopes;
  noUnixSockets_ = rules.noUnixSockets;
  if (fd_ >= 0) ::close(fd_);
  fd_ = ruleset.fd;
  // fd_ owns the descriptor now; without this reset the destructor of ruleset would close it.
  ruleset.fd = -1;
  return true;
}

// Works on a copy of the prepared result and leaves the object unchanged, so one rule set can
// serve many threads. Without a descriptor it returns what prepare recorded, reason included.
RulesResult PreparedConfinement::apply() const {
  RulesResult result = result_;
  if (fd_ < 0) return result;
  // Landlock asks that the process cannot gain rights through a program it starts.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_landlock_restrict_self, fd_, 0) != 0) {
    result.paths.reason = std::string("cannot confine the process: ") + std::strerror(errno);
    result.ports = result.scopes = false;
    return result;
  }
  // Set before the filter is tried: if that fails, the path rules remain in force and the failure
  // appears only in unconfined.
  result.paths.confined = true;
  if (noUnixSockets_) {
    std::string why;
    result.unixSockets = refuseUnixSockets(why);
    if (!result.unixSockets) addUnconfined(result.unconfined, why.c_str());
  }
  return result;
}

RulesResult PreparedConfinement::applyThisThread() const {
  RulesResult r = apply();
  if (r.paths.confined) ++tThreadConfinements;
  return r;
}

RulesResult confineToRules(const ConfinementRules& rules) {
  PreparedConfinement prepared;
  // The return value can be ignored: after a failure apply finds no descriptor and hands back the
  // reason.
  prepared.prepare(rules);
  return prepared.apply();
}

RulesResult confineThisThread(const ConfinementRules& rules) {
  PreparedConfinement prepared;
  prepared.prepare(rules);
  return prepared.applyThisThread();
}

int threadConfinements() {
  return tThreadConfinements;
}

}  // namespace platform

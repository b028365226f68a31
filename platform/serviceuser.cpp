/*
 * Looks up or creates the account a service runs as, hands files and trees to it, tests what it
 * can reach and turns the calling process into it. The two tree walks share the variables in the
 * unnamed namespace, because nftw passes no argument of the caller's to its callback, so two walks
 * must not run at the same time. Both userCanUse and becomeServiceUser give up root in one fixed
 * order: groups, group ids, user ids.
 */
#include "platform/serviceuser.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/childprocess.h"

namespace platform {

bool findServiceUser(const std::string& name, ServiceUser& out) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwnam_r returns 0 with found still null when there is no such user, so both are tested. On
  // false, out is left untouched.
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  out.name = name;
  out.uid = found->pw_uid;
  out.gid = found->pw_gid;
  return true;
}

int makeServiceUser(const std::string& name, ServiceUser& out, std::string& why) {
  if (findServiceUser(name, out)) return 0;
  std::string tool;
  // The loop has no break, so the last match counts: with both paths present, /sbin/useradd is
  // run.
  for (const char* p : {"/usr/sbin/useradd", "/sbin/useradd"})
    if (::access(p, X_OK) == 0) tool = p;
  if (tool.empty()) {
    why = "useradd not found (package passwd)";
    return ENOENT;
  }
  const ProgramResult r = runProgram(
      {tool, "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
       "--shell", "/usr/sbin/nologin", "--comment", "Norvo file service", name},
      {}, 60000);
  // A user made at the same moment by another install counts.
  if (findServiceUser(name, out)) return 0;
  // The error output is preferred as the reason, the normal output stands in when it is empty, and
  // line ends are trimmed.
  why = "useradd " + name + " failed: " + (r.err.empty() ? r.out : r.err);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
  // ENOENT here means that useradd reported success, yet the lookup still finds no such user.
  return r.exitCode == 0 ? ENOENT : EPERM;
}

namespace {

uint32_t gTreeUid = 0, gTreeGid = 0;
int gTreeError = 0;
// Points at the caller's list, which must outlive the walk.
const std::vector<std::string>* gTreeKeep = nullptr;
std::string gForeign;

// Returns 0 in each case so that one failure does not end the walk. FTW_NS entries have no valid
// stat data, and FTW_DNR folders cannot be read, so both are passed over.
int giveEntry(const char* path, const struct stat* st, int kind, FTW*) {
  if (kind == FTW_NS || kind == FTW_DNR) return 0;
  for (const std::string& kept : *gTreeKeep)
    if (kept == path) return 0;
  // Security: a file with a second name may be that of a file outside the tree (a hard link
  // to a system file); only the owner of such a file changes it.
  if (!S_ISDIR(st->st_mode) && st->st_nlink > 1) return 0;
  // The test of gTreeError comes last on purpose: lchown is still tried after an earlier failure,
  // but only the first errno is kept.
  if ((st->st_uid != gTreeUid || st->st_gid != gTreeGid) &&
      ::lchown(path, gTreeUid, gTreeGid) != 0 && gTreeError == 0)
    gTreeError = errno;
  return 0;
}

// Returning 1 makes nftw stop, so gForeign holds the first match.
int findForeign(const char* path, const struct stat* st, int kind, FTW*) {
  if (kind == FTW_NS || st->st_uid == 0 || st->st_uid == gTreeUid) return 0;
  gForeign = path;
  return 1;
}

}  // namespace

std::string foreignEntry(const std::string& path, uint32_t uid) {
  gTreeUid = uid;
  // The result of an earlier call would otherwise come back when this walk finds nothing.
  gForeign.clear();
  ::nftw(path.c_str(), findForeign, 32, FTW_PHYS | FTW_MOUNT);
  return gForeign;
}

int giveTreeTo(const std::string& path, uint32_t uid, uint32_t gid,
               const std::vector<std::string>& keep) {
  gTreeUid = uid;
  gTreeGid = gid;
  gTreeError = 0;
  gTreeKeep = &keep;
  // giveEntry returns only 0, so a nonzero result means that nftw itself failed. The 32 limits how
  // many folders it holds open at once, not the depth, and FTW_MOUNT keeps the walk on one file
  // system.
  if (::nftw(path.c_str(), giveEntry, 32, FTW_PHYS | FTW_MOUNT) != 0) return errno ? errno : EIO;
  return gTreeError;
}

std::string ownerAndMode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::string();
  std::vector<char> buf(16384);
  // Each lookup copies the name into a string of its own, as the next one overwrites the shared
  // buf. An id without an account is shown as its number.
  auto userName = [&buf](uid_t uid) {
    passwd pw{};
    passwd* found = nullptr;
    return ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found
               ? std::string(found->pw_name)
               : std::to_string(uid);
  };
  auto groupName = [&buf](gid_t gid) {
    group gr{};
    group* found = nullptr;
    return ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found
               ? std::string(found->gr_name)
               : std::to_string(gid);
  };
  char mode[8];
  // 07777 drops the file type and keeps the set-id and sticky bits: 0100640 becomes "0640".
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "owned by " + userName(st.st_uid) + ":" + groupName(st.st_gid) + ", mode " + mode;
}

bool keepFileForService(const std::string& path, const ServiceUser& user, unsigned mode,
                        std::string& why) {
  // All checks and changes go through this one descriptor, so they concern the same file even if
  // path is replaced meanwhile. O_NOFOLLOW makes a link fail, and O_NONBLOCK keeps a named pipe
  // from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  if (!ok)
    why = path + ": not given to the service's group: it is not a plain file with one name (" +
          (fd < 0 ? std::string(std::strerror(errno)) : ownerAndMode(path)) + ")";
  else if (::fchown(fd, 0, user.gid) != 0 || ::fchmod(fd, mode) != 0)
    ok = false, why = path + ": " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return ok;
}

int userCanUse(const ServiceUser& user, const std::string& path, bool write, std::string& why) {
  // The folders on the way, each of which the user must be able to pass, then path itself.
  std::vector<std::string> steps;
  // The search starts at 1 to skip the root folder: "/srv/a/b" gives "/srv", "/srv/a" and then the
  // path itself.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    steps.push_back(path.substr(0, at));
  steps.push_back(path);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int e = errno;
    why = path + ": " + std::strerror(e);
    return e;
  }
  // A folder needs the execute right as well, or the names in it could be listed but not used.
  const int want = R_OK | (S_ISDIR(st.st_mode) ? X_OK : 0) | (write ? W_OK : 0);
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return errno;
  const pid_t child = ::fork();
  if (child < 0) {
    // Saved first, because close may change errno.
    const int e = errno;
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return e;
  }
  if (child == 0) {
    // Only async-signal-safe calls: the caller may have threads.
    int32_t report[2] = {-1, 0};
    const gid_t group = user.gid;
    // The user id goes last, since without root the groups could no longer be set. access judges
    // by the real ids, which is why all three ids are changed.
    if (::setgroups(1, &group) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
        ::setresuid(user.uid, user.uid, user.uid) != 0) {
      report[1] = errno;
    } else {
      for (size_t i = 0; i < steps.size() && report[1] == 0; ++i)
        if (::access(steps[i].c_str(), i + 1 < steps.size() ? X_OK : want) != 0)
          report[0] = static_cast<int32_t>(i), report[1] = errno;
    }
    // The 8 bytes are below PIPE_BUF, so they arrive whole. An index of -1 means that taking the
    // ids failed, otherwise it is the step that was refused.
    ssize_t ignored = ::write(pipefd[1], report, sizeof report);
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipefd[1]);
  int32_t report[2] = {-1, EIO};
  ssize_t got;
  do {
    // The parent has closed its write end, so a child that dies without reporting gives 0 here,
    // which becomes EIO below, instead of a wait without end.
    got = ::read(pipefd[0], report, sizeof report);
  } while (got < 0 && errno == EINTR);
  ::close(pipefd[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  if (got != sizeof report) report[0] = -1, report[1] = EIO;
  if (report[1] == 0) return 0;
  if (report[0] < 0) {
    why = "cannot take the ids of the user " + user.name + ": " + std::strerror(report[1]);
  } else {
    const std::string& at = steps[static_cast<size_t>(report[0])];
    why = std::string(std::strerror(report[1])) + " for the user " + user.name + " at " + at;
    if (const std::string owner = ownerAndMode(at); !owner.empty()) why += " (" + owner + ")";
  }
  return report[1];
}

// EINVAL in the loop marks a capability number the kernel does not know. A failure at any step
// returns at once and does not undo the steps before it.
int becomeServiceUser(uint32_t uid, uint32_t gid) {
  // The bounding set first: dropping needs the capability to change capabilities, which
  // root gives up with its user id.
  for (int cap = 0; cap <= 63; ++cap)
    if (cap != CAP_NET_BIND_SERVICE && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 &&
        errno != EINVAL)
      return errno;
  const gid_t group = gid;
  if (::setgroups(1, &group) != 0) return errno;
  if (::setresgid(gid, gid, gid) != 0) return errno;
  // The permitted set survives the change of user only with keep-caps.
  if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return errno;
  if (::setresuid(uid, uid, uid) != 0) return errno;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  // Version 3 spreads the sets over two 32-bit words. The capability has number 10, so it is bit
  // 0x400 of the first word and the second stays zero. The change of user cleared the effective
  // set, and the ambient set accepts only what is both permitted and inheritable.
  data[0].effective = data[0].permitted = data[0].inheritable = 1u << CAP_NET_BIND_SERVICE;
  if (::syscall(SYS_capset, &header, data) != 0) return errno;
  // Ambient: the capability goes on through exec into the service's program.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_BIND_SERVICE, 0, 0) != 0) return errno;
  if (::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) return errno;
  // This cannot be taken back and passes through exec, so a set-user-id program started later
  // gains nothing.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  return 0;
}

}  // namespace platform

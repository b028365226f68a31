#include "platform/serviceuser.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/childprocess.h"

namespace platform {

bool findServiceUser(const std::string& name, ServiceUser& out) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  out.name = name;
  out.uid = found->pw_uid;
  out.gid = found->pw_gid;
  return true;
}

int makeServiceUser(const std::string& name, ServiceUser& out, std::string& why) {
  if (findServiceUser(name, out)) return 0;
  std::string tool;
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
  why = "useradd " + name + " failed: " + (r.err.empty() ? r.out : r.err);
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
  return r.exitCode == 0 ? ENOENT : EPERM;
}

namespace {

uint32_t gTreeUid = 0, gTreeGid = 0;
int gTreeError = 0;

int giveEntry(const char* path, const struct stat* st, int kind, FTW*) {
  if (kind == FTW_NS || kind == FTW_DNR) return 0;
  // Security: a file with a second name may be that of a file outside the tree (a hard link
  // to a system file); only the owner of such a file changes it.
  if (!S_ISDIR(st->st_mode) && st->st_nlink > 1) return 0;
  if ((st->st_uid != gTreeUid || st->st_gid != gTreeGid) &&
      ::lchown(path, gTreeUid, gTreeGid) != 0 && gTreeError == 0)
    gTreeError = errno;
  return 0;
}

}  // namespace

int giveTreeTo(const std::string& path, uint32_t uid, uint32_t gid) {
  gTreeUid = uid;
  gTreeGid = gid;
  gTreeError = 0;
  if (::nftw(path.c_str(), giveEntry, 32, FTW_PHYS | FTW_MOUNT) != 0) return errno ? errno : EIO;
  return gTreeError;
}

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
  data[0].effective = data[0].permitted = data[0].inheritable = 1u << CAP_NET_BIND_SERVICE;
  if (::syscall(SYS_capset, &header, data) != 0) return errno;
  // Ambient: the capability goes on through exec into the service's program.
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_BIND_SERVICE, 0, 0) != 0) return errno;
  if (::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) return errno;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  return 0;
}

}  // namespace platform

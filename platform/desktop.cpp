/*
 * Maps a locale name to a locale number by table lookup, and starts xdg-open as the user at the
 * desktop. The opening first settles which account to use and, for a root process, builds that
 * account's groups and a small environment, since little may be done after fork. A child then
 * forks a grandchild, which changes user if needed, detaches its standard streams and executes the
 * opener. A pipe carries the error number back if that fails; the caller waits for this outcome,
 * not for the opened program.
 */
#include "platform/desktop.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace platform {

namespace {

struct RegionNumber {
  const char* region;
  uint32_t number;
};

struct LanguageNumbers {
  const char* language;
  uint32_t mainNumber;  // no region, or a region not listed
  const RegionNumber* regions;
  std::size_t regionCount;
};

constexpr RegionNumber kChineseRegions[] = {
    {"CN", kLocaleChineseChina},     {"TW", kLocaleChineseTaiwan}, {"HK", kLocaleChineseHongKong},
    {"SG", kLocaleChineseSingapore}, {"MO", kLocaleChineseMacao},
};

// Searched by language first. An entry without regions gives its main number for any region, so
// de_AT yields 0x0407.
constexpr LanguageNumbers kLanguages[] = {
    {"en", kLocaleEnglishUs, nullptr, 0},
    {"zh", kLocaleChineseChina, kChineseRegions, std::size(kChineseRegions)},
    {"ru", 0x0419, nullptr, 0},
    {"ja", 0x0411, nullptr, 0},
    {"de", 0x0407, nullptr, 0},
    {"ar", 0x0401, nullptr, 0},
    {"es", 0x0C0A, nullptr, 0},
    {"fr", 0x040C, nullptr, 0},
};

// The environment entries that reach a program opened for another user: where its display
// and session are, and its language.
constexpr const char* kSessionVariables[] = {"DISPLAY",         "WAYLAND_DISPLAY",
                                             "XAUTHORITY",      "DBUS_SESSION_BUS_ADDRESS",
                                             "XDG_RUNTIME_DIR", "LANG",
                                             "LANGUAGE",        "LC_ALL",
                                             "LC_MESSAGES"};

bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// xdg-open from the fixed system folders; the search path of a root process is not trusted
// to name the program.
std::string findOpener() {
  for (const char* p : {"/usr/bin/xdg-open", "/usr/local/bin/xdg-open", "/bin/xdg-open"})
    if (executable(p)) return p;
  return std::string();
}

bool parseId(const char* text, uint32_t& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text, &end, 10);
  // Overflow sets errno, and trailing characters leave end short of the terminator. The bound
  // excludes 0xFFFFFFFF, which as a uid_t is -1 and names no user.
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFEul) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// Cuts the name at its separators: zh_HK.UTF-8 splits into zh and HK and gives 0x0C04, while
// zh.UTF-8 has an empty region, matches none in the list and gives 0x0804. The comparison is
// case-sensitive.
uint32_t localeNumber(const std::string& name) {
  std::string lang, region;
  std::size_t i = 0;
  while (i < name.size() && name[i] != '_' && name[i] != '.' && name[i] != '@') lang += name[i++];
  if (i < name.size() && name[i] == '_') {
    ++i;
    while (i < name.size() && name[i] != '.' && name[i] != '@') region += name[i++];
  }
  for (const auto& l : kLanguages) {
    if (lang != l.language) continue;
    for (std::size_t r = 0; r < l.regionCount; ++r)
      if (region == l.regions[r].region) return l.regions[r].number;
    return l.mainNumber;
  }
  return kLocaleEnglishUs;
}

uint32_t systemDefaultLocale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // An empty variable counts as unset, so the next one decides.
    if (v && *v) return localeNumber(v);
  }
  return kLocaleEnglishUs;
}

bool desktopUser(DesktopUser& out, std::string& why) {
  out = DesktopUser();
  uid_t uid = ::geteuid();
  bool viaSudo = false;
  if (uid == 0) {
    uint32_t sudoUid = 0;
    if (!parseId(std::getenv("SUDO_UID"), sudoUid) || sudoUid == 0) {
      why =
          "no desktop user: the tool runs as root and was not started through sudo by another user";
      return false;
    }
    uid = static_cast<uid_t>(sudoUid);
    viaSudo = true;
  }
  // The strings in pw point into this buffer, so they are copied to out before it goes.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
    why = "no account for user id " + std::to_string(uid);
    return false;
  }
  out.uid = static_cast<uint32_t>(uid);
  out.gid = static_cast<uint32_t>(found->pw_gid);
  uint32_t sudoGid = 0;
  // The account's primary group stays when SUDO_GID is absent or malformed.
  if (viaSudo && parseId(std::getenv("SUDO_GID"), sudoGid)) out.gid = sudoGid;
  out.name = found->pw_name ? found->pw_name : "";
  out.home = found->pw_dir ? found->pw_dir : "/";
  out.switchUser = viaSudo;
  return true;
}

bool openOnDesktop(const std::string& target, std::string& why) {
  DesktopUser user;
  if (!desktopUser(user, why)) return false;
  const std::string opener = findOpener();
  if (opener.empty()) {
    why = "xdg-open is not installed";
    return false;
  }

  // Everything the children need is prepared here: after fork only async-signal-safe calls.
  std::vector<gid_t> groups;
  std::vector<std::string> env;
  if (user.switchUser) {
    int count = 64;
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(user.name.c_str(), static_cast<gid_t>(user.gid), groups.data(), &count) <
        0) {
      // When 64 places are too few, the first call has stored the needed number in count, so the
      // second normally fits; if it fails too, the list is left empty.
      groups.resize(static_cast<std::size_t>(count));
      if (::getgrouplist(user.name.c_str(), static_cast<gid_t>(user.gid), groups.data(), &count) <
          0)
        count = 0;
    }
    groups.resize(static_cast<std::size_t>(count));
    // Root's own environment is not passed on; the program gets these values and those session
    // variables that are set.
    env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + user.home, "USER=" + user.name,
           "LOGNAME=" + user.name};
    for (const char* var : kSessionVariables)
      if (const char* v = std::getenv(var)) env.push_back(std::string(var) + "=" + v);
  } else {
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  // The pointers refer to the strings in env, which must therefore not change or grow before
  // execve.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = opener, argument = target;
  char* argv[] = {program.data(), argument.data(), nullptr};

  int pipefd[2];
  // Close-on-exec makes the pipe report the outcome: a successful execve closes the write end and
  // the parent reads 0 bytes, while a failed one sends the error number.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) {
    why = "pipe failed";
    return false;
  }
  pid_t child = ::fork();
  if (child < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    why = "fork failed";
    return false;
  }
  if (child == 0) {
    ::close(pipefd[0]);
    ::setsid();
    // The grandchild is adopted by init, so nobody has to wait for the opened program.
    if (::fork() != 0) ::_exit(0);
    int err = 0;
    if (user.switchUser) {
      // Security: groups, then group, then user; a failed step ends the child, so the
      // program never runs with root rights.
      if (::setgroups(groups.size(), groups.data()) != 0 ||
          ::setgid(static_cast<gid_t>(user.gid)) != 0 ||
          ::setuid(static_cast<uid_t>(user.uid)) != 0 || ::setuid(0) == 0)
        err = errno ? errno : EPERM;
    }
    if (err == 0) {
      // A signal mask survives execve, so signals blocked by the caller would stay blocked in the
      // opened program.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        // If a standard stream was closed, open may have returned 0, 1 or 2 itself, and closing it
        // would undo the redirection.
        if (devnull > 2) ::close(devnull);
      }
      if (::chdir(user.home.c_str()) != 0 && ::chdir("/") != 0) {}
      ::execve(program.c_str(), argv, envp.data());
      err = errno;
    }
    ssize_t ignored = ::write(pipefd[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(pipefd[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  int err = 0;
  ssize_t got;
  do {
    // After a successful execve, end of file arrives only because the parent closed its own write
    // end above; otherwise this read would wait forever.
    got = ::read(pipefd[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(pipefd[0]);
  if (got == sizeof err) {
    why = std::string("xdg-open could not be started: ") + std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace platform

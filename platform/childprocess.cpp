/*
 * Starts child programs with posix_spawn from argument vectors. One way holds the caller while it
 * gathers both output streams through pipes and then reaps the child; the other returns the
 * process id at once and leaves the reaping to a detached thread. Failure to start is reported as
 * text, taken from the spawn call's return value.
 */
#include "platform/childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/clock.h"

extern char** environ;

namespace platform {

namespace {
std::string nameOf(const std::string& entry) {
  // An entry without '=' counts as a name in full, because substr then takes the whole string.
  return entry.substr(0, entry.find('='));
}
}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, uint32_t timeoutMs) {
  ProgramResult r;
  if (argv.empty()) return r;
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool overridden = false;
    // With "LANG=C" in extraEnv the inherited "LANG=..." entry is dropped, so the child doesn't
    // get two entries of one name.
    for (const auto& x : extraEnv)
      if (nameOf(x) == nameOf(entry)) overridden = true;
    if (!overridden) env.push_back(entry);
  }
  for (const auto& x : extraEnv) env.push_back(x);
  std::vector<char*> envp, args;
  // These pointers refer into the strings of env, so env must not grow or change from here until
  // the spawn.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes on 1 and 2
  // don't carry the flag and stay open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return r;
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argCopy[0].c_str(), &fa, nullptr, args.data(), envp.data());
  // The parent's write ends must be closed as well, or its reads would never see the end of the
  // output.
  posix_spawn_file_actions_destroy(&fa);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    r.err = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
    return r;
  }
  // One deadline covers all the reading; output that arrives does not extend it.
  uint64_t deadline = tickCount64() + timeoutMs;
  pollfd p[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  bool killed = false;
  while (p[0].fd >= 0 || p[1].fd >= 0) {
    uint64_t now = tickCount64();
    if (now >= deadline) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    int n = ::poll(p, 2, static_cast<int>(deadline - now));
    if (n < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is handled by reading too, since data may still be in the pipe; the stream ends
      // only when read gives 0 or a real error.
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t got = ::read(p[i].fd, buf, sizeof buf);
      if (got > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(p[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone. Serving both in
        // one loop keeps the child from blocking on a full pipe nobody reads.
        p[i].fd = -1;
      }
    }
  }
  for (auto& x : p)
    if (x.fd >= 0) ::close(x.fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // A child that exits with 3 gives 3; one ended by a signal gives -1, as does one past the
  // deadline even if it exited just before the kill.
  r.exitCode = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return r;
}

bool killProcess(int pid) {
  // Zero and negative values are refused because kill would take them as process groups, or for -1
  // as every process it may signal.
  return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

int startDetachedProgram(const std::vector<std::string>& argv, std::string& why) {
  if (argv.empty() || argv[0].empty()) {
    why = "no program";
    return -1;
  }
  std::vector<std::string> argCopy = argv;
  std::vector<char*> args;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argCopy[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    why = std::strerror(rc);
    return -1;
  }
  // The wait blocks this thread only, never the caller's; without it every program started
  // would stay a zombie until the caller exits.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return pid;
}

}  // namespace platform

// Child programs run from an argument list (never through a shell), with their output
// collected, and an end forced on a process that no longer answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ProgramResult {
  int exitCode = -1;  // the exit status; -1 when it could not run, was killed or timed out
  std::string out;    // standard output
  std::string err;    // standard error (or why the program could not run)
};

// Runs argv[0] (a path) with argv, the caller's environment plus extraEnv ("NAME=value",
// replacing an entry of the same name) and standard input on /dev/null; collects both
// output streams and kills the program after timeoutMs.
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv = {}, uint32_t timeoutMs = 60000);

// Starts argv[0] (looked up on PATH when it has no '/') with argv and the caller's
// environment, standard input on /dev/null, and does not wait for it: a thread of its own
// reaps the child when it ends. The child's process id, or -1 with the reason in why.
int startDetachedProgram(const std::vector<std::string>& argv, std::string& why);

// Ends process pid at once (it cannot catch this). False when there is no such process or it
// may not be signalled.
bool killProcess(int pid);

}  // namespace platform

// Confinement of the calling process to the paths it names (Landlock on Linux).
//
//   std::vector<platform::ConfinedPath> paths = {{"/srv/share", platform::kConfineRead},
//                                                {"/srv/backup", platform::kConfineReadWrite}};
//   platform::ConfinementResult r = platform::confineToPaths(paths);
//   if (!r.confined) ... r.reason says why (a kernel without Landlock, say)
//
// After a confinement that took, the calling thread and every thread and program it starts
// afterwards reach files only below the paths given, with the rights given, whatever links,
// path checks or user rights would allow; the rights cannot be widened again. Threads that
// were already running are not confined: confine before the first thread. The process also
// gives up gaining privileges through programs it starts (no_new_privs), which Landlock asks.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum ConfineAccess : int {
  kConfineRead = 0,         // read files and list folders
  kConfineReadExecute = 1,  // that, and run programs from it
  kConfineReadWrite = 2,    // everything: make, write, truncate, rename, remove
  kConfineFiles = 3,        // read, and make, write, truncate and remove plain files only
};

struct ConfinedPath {
  std::string path;  // a folder or a file; a link in it is followed now
  int access = kConfineRead;
};

struct ConfinementResult {
  bool confined = false;
  int folders = 0;      // folders that rules were made for
  int files = 0;        // single files that rules were made for
  int abi = 0;          // the kernel's Landlock version; 0 without Landlock
  std::string skipped;  // paths that do not exist now, separated by ", "
  std::string reason;   // why the process is not confined ("" when it is)
};

// The kernel's Landlock version (1 and up), or 0 with the reason when it has none or has it
// switched off.
int confinementAbi(std::string* reason = nullptr);
// Confines the process to paths. A path that does not exist now gets no rule (it is named in
// `skipped`); one that cannot be opened for another reason, or a failing system call, leaves
// the process unconfined with the reason.
ConfinementResult confineToPaths(const std::vector<ConfinedPath>& paths);

}  // namespace platform

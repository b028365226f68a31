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
//
// A confinement restricts the thread that asks (and the threads it starts later), so a thread
// can narrow itself further for one task with confineThisThread: each layer can only take
// rights away, never give back what an earlier layer refused.
#pragma once

#include <cstdint>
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

// A full set of rules: paths, and where the kernel has them the TCP ports, the scopes and
// the Unix sockets. Every limit that is false leaves that kind of access as it is.
struct ConfinementRules {
  std::vector<ConfinedPath> paths;
  bool limitBind = false;  // TCP bind only to bindPorts (0: a port the system chooses)
  std::vector<uint16_t> bindPorts;
  bool limitConnect = false;  // TCP connect only to connectPorts
  std::vector<uint16_t> connectPorts;
  bool scopeSignals = false;          // no signal to a process outside the confinement
  bool scopeAbstractSockets = false;  // no connection to an abstract Unix socket outside it
  bool noUnixSockets = false;         // no new Unix socket at all (a system-call filter)
};

struct RulesResult {
  ConfinementResult paths;   // the file-system part, as confineToPaths gives it
  bool ports = false;        // the TCP limits asked for took
  bool scopes = false;       // the signal and abstract-socket scopes asked for took
  bool unixSockets = false;  // the Unix-socket filter asked for took
  std::string unconfined;    // what was asked for but the kernel could not confine, ", "-separated
};

// The kernel's Landlock version (1 and up), or 0 with the reason when it has none or has it
// switched off.
int confinementAbi(std::string* reason = nullptr);
// Confines the process to paths. A path that does not exist now gets no rule (it is named in
// `skipped`); one that cannot be opened for another reason, or a failing system call, leaves
// the process unconfined with the reason.
ConfinementResult confineToPaths(const std::vector<ConfinedPath>& paths);
// Confines the process (before its first thread) or, on a running thread, that thread and the
// threads it starts later, to rules. The file-system part behaves as confineToPaths; a limit
// the kernel lacks (ports before Landlock 4, scopes before 6) is named in `unconfined` and the
// rest still applies. Nothing applies unless the paths part took.
RulesResult confineToRules(const ConfinementRules& rules);
// confineToRules for the calling thread; afterwards threadConfinements() counts it.
RulesResult confineThisThread(const ConfinementRules& rules);
// The confinements confineThisThread and applyThisThread made on the calling thread (0 on a
// fresh thread).
int threadConfinements();

// A rule set made once and applied to many threads (every log-in of one account, say): the
// paths are opened and the rules made when it is prepared, so that applying it is a system
// call or two.
class PreparedConfinement {
 public:
  PreparedConfinement() = default;
  ~PreparedConfinement();
  PreparedConfinement(const PreparedConfinement&) = delete;
  PreparedConfinement& operator=(const PreparedConfinement&) = delete;

  // Makes the rule set; false, with prepared().paths.reason, when it cannot be made.
  bool prepare(const ConfinementRules& rules);
  const RulesResult& prepared() const { return result_; }
  // Confines the calling thread and the threads it starts later, as confineToRules does.
  RulesResult apply() const;
  // apply, counted by threadConfinements.
  RulesResult applyThisThread() const;

 private:
  int fd_ = -1;
  bool noUnixSockets_ = false;
  RulesResult result_;
};

}  // namespace platform

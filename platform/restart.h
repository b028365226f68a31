// Restart or power-off of the machine on the service's request.
//
// The machine is really restarted (systemctl reboot / poweroff, run from an argument list,
// never a shell) only when the environment variable NORVO_ALLOW_MACHINE_RESTART is "1" for
// the service; otherwise a request is only recorded by the caller (its logs and the event
// log) and counts as carried out.
#pragma once

#include <string>

namespace platform {

constexpr const char* kAllowMachineRestartEnv = "NORVO_ALLOW_MACHINE_RESTART";

enum MachineRestartMode : int { kMachineRestart = 1, kMachinePowerOff = 2 };

// True when requests really restart the machine.
bool machineRestartAllowed();
// True when a request could be carried out now: always when only recorded; with real
// restarts, when systemctl is found on PATH.
bool machineRestartPossible();
// Carries the request out. Recorded only: true. Real: runs systemctl and true when it
// accepted the request. detail (when given) receives what was done or why it failed.
bool requestMachineRestart(int mode, std::string* detail = nullptr);

}  // namespace platform

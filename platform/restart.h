// Restart or power-off of the machine on the service's request.
//
// The machine is restarted (systemctl reboot / poweroff, run from an argument list, never a
// shell) only when the environment variable NORVO_ALLOW_MACHINE_RESTART is "1" for the
// service; without it a request cannot be carried out and is refused, so that the service
// that asked goes on running.
#pragma once

#include <string>

namespace platform {

constexpr const char* kAllowMachineRestartEnv = "NORVO_ALLOW_MACHINE_RESTART";

enum MachineRestartMode : int { kMachineRestart = 1, kMachinePowerOff = 2 };

// True when requests may restart the machine.
bool machineRestartAllowed();
// True when a request could be carried out now: it is allowed and systemctl is found on
// PATH. Otherwise false, and reason (when given) says why in a few words.
bool machineRestartPossible(std::string* reason = nullptr);
// Carries the request out: runs systemctl and true when it accepted the request; false when
// the request is not possible or systemctl refused it. detail (when given) receives what was
// done or why it failed.
bool requestMachineRestart(int mode, std::string* detail = nullptr);

}  // namespace platform

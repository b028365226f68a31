#include "platform/misc.h"

#include <unistd.h>

namespace platform {

uint32_t setThreadExecutionState(uint32_t flags) {
  // There is nothing to renew; answer as a successful request with the state now in force.
  return flags | kEsContinuous;
}

bool isUserAdmin() { return geteuid() == 0; }

}  // namespace platform

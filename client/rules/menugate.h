// The menu gate: which commands of the remote pop-up the service offers, for its version and
// its backup mode. It is written once, here beside the ids; the pop-up's builder leaves out
// what the gate closes, and the pop-up's plan enables only what the gate opens.
#pragma once

#include "client/rules/menuids.h"

namespace norvoc {

// When the remote pop-up offers an item, for the service version v (times 100) and backup
// mode b.
enum class Offered {
    kAlways,
    kFrom330,         // v >= 330
    kFrom413,         // v >= 413
    kBackupFrom330,   // b and v >= 330
    kBackupFrom331,   // b and v >= 331
    kBackup330To399,  // b and 330 <= v <= 399
    kBackup312To399,  // b and 312 <= v <= 399
    kPlainFrom362,    // not b and v >= 362
};
bool isOffered(Offered when, unsigned version, bool backupMode);

// The gate of one command; kAlways for the commands it does not name.
Offered offeredWhen(MenuId id);
// Whether a service of this version and backup mode offers the command.
bool menuOffered(MenuId id, unsigned version, bool backupMode);

}  // namespace norvoc

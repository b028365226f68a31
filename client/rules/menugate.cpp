/*
 * Decides whether a command is offered: offeredWhen finds the command's condition in a table,
 * isOffered tests that condition against version and backup mode, and menuOffered joins the two.
 * Nothing is stored between calls.
 */
#include "client/rules/menugate.h"

namespace norvoc {

namespace {

using I = MenuId;
using W = Offered;

struct GateRow {
    MenuId id;
    Offered when;
};

// The first row with an id wins, so a second row for it would have no effect.
constexpr GateRow kGate[] = {
    {I::kRemoteDownload, W::kFrom330},
    {I::kRemoteSync, W::kFrom330},
    {I::kRemoteDownloadContinue, W::kFrom413},
    {I::kRemoteRename, W::kBackupFrom330},
    {I::kRemoteDelete, W::kBackupFrom330},
    {I::kRemoteTrim, W::kBackup330To399},
    {I::kRemoteMakeDir, W::kBackupFrom330},
    {I::kSetTop, W::kPlainFrom362},
    {I::kGetTop, W::kPlainFrom362},
    {I::kRemoveTop, W::kPlainFrom362},
    // the Remote sub-menu
    {I::kRemoteCopy, W::kBackupFrom330},
    {I::kRemotePaste, W::kBackupFrom330},
    {I::kRemoteMove, W::kBackupFrom330},
    {I::kPushFile, W::kBackup330To399},
    {I::kCutFile, W::kBackup330To399},
    {I::kDeletePush, W::kBackup330To399},
    // the Expert sub-menu
    {I::kEasyBackup, W::kBackupFrom331},
    {I::kDirCheck, W::kBackupFrom331},
    {I::kLoadStatus, W::kPlainFrom362},
    {I::kSaveStatus, W::kPlainFrom362},
    {I::kGetHot, W::kPlainFrom362},
    {I::kAddHot, W::kPlainFrom362},
    {I::kClearHot, W::kPlainFrom362},
    // the Admin tool sub-menu
    {I::kClearPush, W::kBackup330To399},
    {I::kClearLog, W::kBackup312To399},
};

}  // namespace

// At version 400 in backup mode, kBackup330To399 is closed while kBackupFrom330 stays open;
// kPlainFrom362 needs backup mode off.
bool isOffered(Offered w, unsigned v, bool b) {
    switch (w) {
    case W::kAlways: return true;
    case W::kFrom330: return v >= 330;
    case W::kFrom413: return v >= 413;
    case W::kBackupFrom330: return b && v >= 330;
    case W::kBackupFrom331: return b && v >= 331;
    case W::kBackup330To399: return b && v >= 330 && v <= 399;
    case W::kBackup312To399: return b && v >= 312 && v <= 399;
    case W::kPlainFrom362: return !b && v >= 362;
    }
    // Reached only by a value that is no named enumerator; it closes the item.
    return false;
}

Offered offeredWhen(MenuId id) {
    for (const GateRow& r : kGate)
        if (r.id == id) return r.when;
    // A command without a row is open to every service, so a restricted one must be given a row.
    return W::kAlways;
}

bool menuOffered(MenuId id, unsigned version, bool backupMode) {
    return isOffered(offeredWhen(id), version, backupMode);
}

}  // namespace norvoc

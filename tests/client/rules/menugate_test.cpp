// The menu gate: which commands the remote pop-up offers for a service's version and backup
// mode, and the pop-up's plan, which enables only what the gate opens.
#include "client/rules/menugate.h"

#include <gtest/gtest.h>

#include "client/rules/browserules.h"

using norvoc::MenuId;
using norvoc::menuOffered;

namespace {

// Versions are whole numbers, 330 for 3.30. The rows sit on both sides of a limit, such as 329 and
// 330 or 399 and 400, and many refused rows break a single condition: kRemoteRename fails at 330
// for the mode alone and at 329 for the version alone. A changed limit therefore shows up as a
// named row.
TEST(MenuGateTest, EachCommandIsOfferedInItsStates) {
    struct Case {
        MenuId id;
        unsigned version;
        bool backup;
        bool offered;
    } cases[] = {
        // always, whatever the service
        {MenuId::kRemoteRefresh, 0, false, true},
        {MenuId::kServerBackup, 300, true, true},
        {MenuId::kFileHash, 312, false, true},
        // from 3.30
        {MenuId::kRemoteDownload, 329, true, false},
        {MenuId::kRemoteDownload, 330, false, true},
        {MenuId::kRemoteSync, 330, true, true},
        // from 4.13
        {MenuId::kRemoteDownloadContinue, 412, false, false},
        {MenuId::kRemoteDownloadContinue, 413, true, true},
        // backup mode from 3.30
        {MenuId::kRemoteRename, 330, false, false},
        {MenuId::kRemoteRename, 329, true, false},
        {MenuId::kRemoteDelete, 330, true, true},
        {MenuId::kRemoteMakeDir, 500, true, true},
        {MenuId::kRemoteCopy, 330, true, true},
        {MenuId::kRemotePaste, 330, false, false},
        {MenuId::kRemoteMove, 400, true, true},
        // backup mode from 3.31
        {MenuId::kEasyBackup, 330, true, false},
        {MenuId::kEasyBackup, 331, true, true},
        {MenuId::kDirCheck, 331, false, false},
        // backup mode from 3.30 to 3.99
        {MenuId::kRemoteTrim, 399, true, true},
        {MenuId::kRemoteTrim, 400, true, false},
        {MenuId::kPushFile, 330, true, true},
        {MenuId::kCutFile, 329, true, false},
        {MenuId::kDeletePush, 350, false, false},
        {MenuId::kClearPush, 399, true, true},
        // backup mode from 3.12 to 3.99
        {MenuId::kClearLog, 311, true, false},
        {MenuId::kClearLog, 312, true, true},
        {MenuId::kClearLog, 400, true, false},
        // plain mode from 3.62
        {MenuId::kSetTop, 361, false, false},
        {MenuId::kSetTop, 362, false, true},
        {MenuId::kGetTop, 362, true, false},
        {MenuId::kRemoveTop, 500, false, true},
        {MenuId::kLoadStatus, 362, false, true},
        {MenuId::kSaveStatus, 362, true, false},
        {MenuId::kGetHot, 362, false, true},
        {MenuId::kAddHot, 361, false, false},
        {MenuId::kClearHot, 400, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(menuOffered(c.id, c.version, c.backup), c.offered)
            << norvoc::menuIdValue(c.id) << " at " << c.version << (c.backup ? " backup" : "");
}

// Holds two separate rule sets together: planRemotePopup decides from the selection and the facts,
// menuOffered from version and mode. The check runs one way. An item in the plan must be offered
// by the gate, while an offered item that the plan leaves out is no failure, since the selection
// may rule it out.
TEST(MenuGateTest, ThePopupPlanEnablesOnlyWhatTheGateOffers) {
    // Everything selectable, an administrator: the plan would enable whatever it may.
    const std::vector<ZRC_ftpres> entries = {
        ZRC_ftpres(1, kTypeFolder, 0, 0, ".."), ZRC_ftpres(1, kTypeFolder, 0, 0, "d"),
        ZRC_ftpres(1, GetFileTypeByExt("a.txt"), 10, 0, "a.txt")};
    // Two modes, 13 versions and three selections give 78 plans. The versions include the values
    // next to the gate's limits, where the two rule sets would drift apart first.
    for (const bool backup : {false, true})
        for (const int version :
             {300, 312, 320, 329, 330, 331, 337, 355, 362, 399, 400, 413, 500}) {
            // The facts are built anew for each version and mode, so nothing carries over from the
            // round before.
            RemoteMenuFacts facts;
            facts.version = version;
            facts.backup = backup;
            facts.admin = true;
            facts.hashFunction = 2;
            facts.copyMarks = 1;
            // The rows are indexes into entries: the ".." row alone, the file alone, then the
            // folder and the file together. They cover different selection counts, which open
            // different items.
            for (const std::vector<long>& rows :
                 {std::vector<long>{0}, std::vector<long>{2}, std::vector<long>{1, 2}}) {
                // The same version and mode go to the plan and to the gate, so a mismatch can come
                // from the rules alone.
                const auto plan = planRemotePopup(countRemoteSelection(rows, entries), facts);
                for (const MenuItemState& item : plan.items)
                    EXPECT_TRUE(menuOffered(item.id, static_cast<unsigned>(version), backup))
                        << norvoc::menuIdValue(item.id) << " at " << version;
            }
        }
}

}  // namespace

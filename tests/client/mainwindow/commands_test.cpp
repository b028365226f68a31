// The command table: every id has one row, and the console commands and the commands on one
// entry ask for what a session and an entry must be before a line may go out, and say which
// line it is.
#include "client/mainwindow/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using norvoc::MenuId;
using norvoc::SessionFacts;
using I = norvoc::MenuId;

int name(MenuId id) {
    return norvoc::menuIdValue(id);
}
const norvoc::ConsoleCommand& console(MenuId id) {
    return norvoc::commandRow(id).console;
}

SessionFacts session(bool connected, bool admin, bool backup, unsigned version) {
    SessionFacts f;
    f.connected = connected;
    f.administrator = admin;
    f.backupMode = backup;
    f.version = version;
    return f;
}

// Each id has one row and at most one action (menuids.h holds the ids to their numbers).
TEST(CommandTable, OneRowPerIdWithOneAction) {
    std::set<int> ids;
    for (const norvoc::CommandRow& r : norvoc::commandRows()) {
        EXPECT_TRUE(ids.insert(name(r.id)).second) << name(r.id);
        const int actions =
            (r.handler != nullptr) + (r.console.verb != nullptr) + (r.entry.verb != nullptr);
        EXPECT_LE(actions, 1) << name(r.id);
        if (r.menu != norvoc::CommandMenu::kNone) {
            EXPECT_NE(r.labelKey, nullptr) << name(r.id);
            EXPECT_NE(r.label, nullptr) << name(r.id);
        }
    }
    EXPECT_EQ(ids.size(), 84u);
    // The twelve Ctrl+Alt keys, each on its own id.
    std::set<int> keys, keyIds;
    for (const norvoc::AcceleratorKey& k : norvoc::acceleratorKeys()) {
        keys.insert(k.keyCode);
        keyIds.insert(k.command);
    }
    EXPECT_EQ(keys, (std::set<int>{'c', 'd', 'g', 'i', 'l', 'm', 'p', 'r', 't', 'u', 314, 316}));
    EXPECT_EQ(keyIds.size(), 12u);
}

TEST(ConsoleRules, GatesFollowAdministratorBackupModeAndVersion) {
    struct Case {
        MenuId id;
        SessionFacts facts;
        bool passes;
    };
    const Case cases[] = {
        {I::kNoop, session(false, false, false, 0), true},  // NOOP: its send checks the connection
        {I::kGetBoard, session(false, false, false, 430), false},
        {I::kSnapshot, session(true, false, false, 430), false},  // SNAP needs the administrator
        {I::kSnapshot, session(true, true, false, 430), true},
        {I::kServerBackup, session(true, true, false, 399), false},  // BKUP: backup mode or 4.00
        {I::kServerBackup, session(true, true, true, 399), true},
        {I::kServerBackup, session(true, true, false, 400), true},
        {I::kServerBackup, session(true, false, true, 430), false},
        {I::kDirCheck, session(true, false, false, 337), false},  // EDIR above 3.37
        {I::kDirCheck, session(true, false, false, 338), true},
        {I::kClearHot, session(true, true, true, 430), false},  // clearing hot: not in backup mode
        {I::kClearHot, session(true, false, false, 430), false},
        {I::kClearHot, session(true, true, false, 430), true},
        {I::kRemoveTop, session(true, false, false, 430), true},
        {I::kRemoveTop, session(true, false, true, 430), false},
        {I::kCpuTest, session(false, true, false, 430),
         false},  // no CPU test question once disconnected
        {I::kServerRestart, session(false, true, false, 430), false},
        {I::kServerShutdown, session(true, false, false, 430), true},
    };
    for (const Case& c : cases) {
        const norvoc::ConsoleCommand& row = norvoc::commandRow(c.id).console;
        ASSERT_NE(row.verb, nullptr) << name(c.id);
        EXPECT_EQ(norvoc::consoleGatesPass(row.gates, c.facts), c.passes) << name(c.id);
    }
    EXPECT_EQ(console(I::kRemoteRename).verb, nullptr);  // rename is no console row
    // The grave ones ask first; the two that change the machine or the logs prove first.
    EXPECT_EQ(console(I::kServerRestart).ask, norvoc::ConsoleAsk::kNumber);
    EXPECT_EQ(console(I::kServerShutdown).ask, norvoc::ConsoleAsk::kNumber);
    EXPECT_EQ(console(I::kCpuTest).ask, norvoc::ConsoleAsk::kConfirm);
    for (MenuId id : {I::kServerRestart, I::kServerShutdown, I::kClearLog})
        EXPECT_EQ(console(id).proof, 10) << name(id);
}

TEST(ConsoleRules, EntryCommandsNeedTheirKindOfEntry) {
    norvoc::EntryFacts file;
    file.index = 2;
    file.type = 5;
    file.relative = true;
    file.size = 67108864;
    file.name = "a.txt";
    file.belowRoot = true;
    const SessionFacts admin = session(true, true, false, 430);
    const SessionFacts user = session(true, false, false, 430);
    const SessionFacts backup = session(true, false, true, 430);

    auto with = [&](auto change) {
        norvoc::EntryFacts e = file;
        change(e);
        return e;
    };
    const norvoc::EntryFacts folder = with([](auto& e) { e.type = 0; });
    const norvoc::EntryFacts atRoot = with([](auto& e) { e.belowRoot = false; });
    const norvoc::EntryFacts listedFull = with([](auto& e) { e.relative = false; });
    const norvoc::EntryFacts tooLarge = with([](auto& e) { e.size = 67108865; });
    const norvoc::EntryFacts parent = with([](auto& e) { e.index = 0; });

    struct Case {
        MenuId id;
        SessionFacts facts;
        norvoc::EntryFacts entry;
        std::string line;  // empty: nothing is sent
        int32_t timeout;
    };
    const Case cases[] = {
        {I::kFileHash, user, file, "F256 a.txt", 1000},
        {I::kFileHash, user, folder, "", 0},
        {I::kFileHash, backup, listedFull, "F256 a.txt", 1000},
        {I::kAddHot, admin, file, "AHOT a.txt", 72},
        {I::kAddHot, user, file, "", 0},
        {I::kAddHot, admin, atRoot, "", 0},
        {I::kAddHot, admin, listedFull, "", 0},
        {I::kSetTop, user, file, "ATOP a.txt", 72},
        {I::kSetTop, backup, file, "", 0},
        {I::kSetTop, user, folder, "", 0},
        // Save status names the entry only below the root and for a relative file.
        {I::kSaveStatus, user, file, "SAVS a.txt", 72},
        {I::kSaveStatus, user, atRoot, "SAVS", 72},
        {I::kSaveStatus, user, folder, "SAVS", 72},
        {I::kSaveStatus, backup, file, "", 0},
        {I::kPushFile, backup, file, "PUSH a.txt", 165},
        {I::kPushFile, backup, tooLarge, "", 0},
        {I::kPushFile, backup, parent, "", 0},
        {I::kPushFile, backup, listedFull, "", 0},
        {I::kPushFile, user, file, "", 0},
        {I::kCutFile, backup, atRoot, "PCUT a.txt", 165},
        {I::kDeletePush, backup, file, "PRMF a.txt", 125},
        {I::kDeletePush, backup, folder, "", 0},
        {I::kDeletePush, session(false, false, true, 430), file, "", 0},
    };
    for (const Case& c : cases) {
        norvoc::EntryLine out;
        const bool sent =
            norvoc::entryCommandLine(norvoc::commandRow(c.id).entry, c.facts, c.entry, out);
        EXPECT_EQ(sent, !c.line.empty()) << name(c.id) << " " << c.line;
        if (!sent) continue;
        const std::string line =
            out.line.argument.empty() ? out.line.verb : out.line.verb + " " + out.line.argument;
        EXPECT_EQ(line, c.line) << name(c.id);
        EXPECT_EQ(out.timeout, c.timeout) << name(c.id);
        EXPECT_EQ(out.logName, c.id == I::kFileHash) << name(c.id);
    }
}

}  // namespace

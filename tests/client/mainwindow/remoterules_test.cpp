// The conditions of the remote pop-up's console commands and of its commands on one entry:
// what a session and an entry must be before a line may go out, and which line it is.
#include <gtest/gtest.h>

#include <string>

#include "client/mainwindow/menus.h"

namespace {

using norvoc::SessionFacts;

SessionFacts session(bool connected, bool admin, bool backup, unsigned version) {
    SessionFacts f;
    f.connected = connected;
    f.administrator = admin;
    f.backupMode = backup;
    f.version = version;
    return f;
}

TEST(ConsoleRules, GatesFollowAdministratorBackupModeAndVersion) {
    struct Case {
        int id;
        SessionFacts facts;
        bool passes;
    };
    const Case cases[] = {
        {2113, session(false, false, false, 0), true},  // NOOP: its send checks the connection
        {2131, session(false, false, false, 430), false},
        {2119, session(true, false, false, 430), false},  // SNAP needs the administrator
        {2119, session(true, true, false, 430), true},
        {2111, session(true, true, false, 399), false},  // BKUP: backup mode or 4.00
        {2111, session(true, true, true, 399), true},
        {2111, session(true, true, false, 400), true},
        {2111, session(true, false, true, 430), false},
        {2141, session(true, false, false, 337), false},  // EDIR above 3.37
        {2141, session(true, false, false, 338), true},
        {2146, session(true, true, true, 430), false},  // clearing hot: not in backup mode
        {2146, session(true, false, false, 430), false},
        {2146, session(true, true, false, 430), true},
        {2149, session(true, false, false, 430), true},
        {2149, session(true, false, true, 430), false},
        {2154, session(false, true, false, 430), false},  // no CPU test question once disconnected
        {2120, session(false, true, false, 430), false},
        {2121, session(true, false, false, 430), true},
    };
    for (const Case& c : cases) {
        const norvoc::ConsoleCommand* row = norvoc::consoleCommand(c.id);
        ASSERT_NE(row, nullptr) << c.id;
        EXPECT_EQ(norvoc::consoleGatesPass(row->gates, c.facts), c.passes) << c.id;
    }
    EXPECT_EQ(norvoc::consoleCommand(2108), nullptr);  // rename is no console row
    // The grave ones ask first; the two that change the machine or the logs prove first.
    EXPECT_EQ(norvoc::consoleCommand(2120)->ask, norvoc::ConsoleAsk::kNumber);
    EXPECT_EQ(norvoc::consoleCommand(2121)->ask, norvoc::ConsoleAsk::kNumber);
    EXPECT_EQ(norvoc::consoleCommand(2154)->ask, norvoc::ConsoleAsk::kConfirm);
    for (int id : {2120, 2121, 2130}) EXPECT_EQ(norvoc::consoleCommand(id)->proof, 10) << id;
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
        int id;
        SessionFacts facts;
        norvoc::EntryFacts entry;
        std::string line;  // empty: nothing is sent
        int32_t timeout;
    };
    const Case cases[] = {
        {2138, user, file, "F256 a.txt", 1000},
        {2138, user, folder, "", 0},
        {2138, backup, listedFull, "F256 a.txt", 1000},
        {2145, admin, file, "AHOT a.txt", 72},
        {2145, user, file, "", 0},
        {2145, admin, atRoot, "", 0},
        {2145, admin, listedFull, "", 0},
        {2148, user, file, "ATOP a.txt", 72},
        {2148, backup, file, "", 0},
        {2148, user, folder, "", 0},
        // Save status names the entry only below the root and for a relative file.
        {2143, user, file, "SAVS a.txt", 72},
        {2143, user, atRoot, "SAVS", 72},
        {2143, user, folder, "SAVS", 72},
        {2143, backup, file, "", 0},
        {2134, backup, file, "PUSH a.txt", 165},
        {2134, backup, tooLarge, "", 0},
        {2134, backup, parent, "", 0},
        {2134, backup, listedFull, "", 0},
        {2134, user, file, "", 0},
        {2135, backup, atRoot, "PCUT a.txt", 165},
        {2136, backup, file, "PRMF a.txt", 125},
        {2136, backup, folder, "", 0},
        {2136, session(false, false, true, 430), file, "", 0},
    };
    for (const Case& c : cases) {
        norvoc::EntryLine out;
        const bool sent = norvoc::entryCommandLine(c.id, c.facts, c.entry, out);
        EXPECT_EQ(sent, !c.line.empty()) << c.id << " " << c.line;
        if (!sent) continue;
        const std::string line = out.line.argument.empty() ? out.line.verb : out.line.verb + " " + out.line.argument;
        EXPECT_EQ(line, c.line) << c.id;
        EXPECT_EQ(out.timeout, c.timeout) << c.id;
        EXPECT_EQ(out.logName, c.id == 2138) << c.id;
    }
}

}  // namespace

// The rules of the remote pop-up's commands that need no window: the console commands and
// their conditions, the commands on one entry, the listing lines and their depth toggle, the
// rename argument, the typed-name checks and the entry searches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvoc {

// The listing commands' lines for the server version: the DUMP arguments (second number 6
// while deep is set, else 0; "Online user" asks for the sessions of both families each time)
// from 4.00 on, the older verbs below.
struct ConsoleLine {
    std::string verb;
    std::string argument;  // empty: the verb alone
};
enum class Listing { kIpList, kUserList, kOnlineUsers, kLoginList, kBadUsers };
std::vector<ConsoleLine> listingLines(Listing which, unsigned version, bool deep);
// Whether the listing flips the depth toggle afterwards ("User list" never does).
bool listingFlipsDepth(Listing which);
// The listings' depth toggle, deep from the start: a listing's lines at the depth now, and
// the flip of the listings that flip it once they were sent whole.
class ListingDepth {
public:
    std::vector<ConsoleLine> lines(Listing which, unsigned version) const {
        return listingLines(which, version, deep_);
    }
    void sentWhole(Listing which) {
        if (listingFlipsDepth(which)) deep_ = !deep_;
    }

private:
    bool deep_ = true;
};

// The RNAM argument "old|new", or empty when the new name is not 1 to 511 bytes long.
// unsafe is set when the new name is not usable as one path element (nothing may be sent).
std::string renameArgument(const std::string& oldName, const std::string& newName, bool& unsafe);

// The log line of a typed folder or backup name that is refused.
inline constexpr char kLineBadInput[] = "Bad input found";
// A typed folder or backup name holding none of * \ / ? | < > nor control bytes.
bool isCleanTypedName(const std::string& name);
// The folder joined with name by '/', every "//" made one '/'.
std::string remotePath(const std::string& folder, const std::string& name);
// The backup name from the host name: "__PC" appended when it is 2 bytes or fewer.
std::string backupName(const std::string& hostName);
// The first entry from index 1 up whose name contains text (byte-exact); -1 when none.
int findEntryContaining(const std::vector<std::string>& names, const std::string& text);
// The first entry from index 1 up whose name is exactly name; -1 when none.
int findEntryNamed(const std::vector<std::string>& names, const std::string& name);

// What the session is at the moment a remote command is chosen.
struct SessionFacts {
    bool connected = false;
    bool administrator = false;
    bool backupMode = false;
    unsigned version = 0;  // the service's version times 100
};

// The conditions a console command needs before anything is asked or sent.
enum ConsoleGate : unsigned {
    kGateConnected = 1u << 0,
    kGateAdministrator = 1u << 1,
    kGateBackupOrVersion400 = 1u << 2,
    kGateAboveVersion337 = 1u << 3,
    kGateNotBackup = 1u << 4,
};
bool consoleGatesPass(unsigned gates, const SessionFacts& facts);

// What the user is asked before a console command goes out.
enum class ConsoleAsk {
    kNone,
    kText,     // the argument is typed in; an empty one sends nothing
    kConfirm,  // Yes/No with the text of the row
    kNumber,   // the shown number typed back, with the text of the row
};

// One console command of the remote pop-up that needs no selection; a null verb: none.
struct ConsoleCommand {
    const char* verb = nullptr;
    const char* argument = nullptr;  // null: the verb alone (or the typed text)
    int32_t timeout = 0;             // reply time-out in seconds; 0 the configured one
    unsigned gates = 0;
    ConsoleAsk ask = ConsoleAsk::kNone;
    int askText = -1;  // the text table's entry the question shows; -1 none
    int proof = 0;     // the command-protect code of the proof sent first; 0 none
};

// The conditions of a command on the one selected remote entry.
enum EntryNeed : unsigned {
    kNeedFile = 1u << 0,
    kNeedRelative = 1u << 1,
    kNeedBelowRoot = 1u << 2,
    kNeedNotBackup = 1u << 3,
    kNeedBackup = 1u << 4,
    kNeedAdministrator = 1u << 5,
    kNeedIndexAbove0 = 1u << 6,
    kNeedAtMost64MiB = 1u << 7,
    kNameOptional = 1u << 8,  // without the other conditions the verb goes alone
    kLogName = 1u << 9,
};
// One command on the selected entry; a null verb: none.
struct EntryCommand {
    const char* verb = nullptr;
    int32_t timeout = 0;  // reply time-out in seconds
    unsigned needs = 0;
};

// The facts of the selected entry such a command reads.
struct EntryFacts {
    long index = -1;        // the entry's row
    int32_t type = 0;       // 0 a folder
    bool relative = false;  // the name is relative to the shown folder
    int64_t size = 0;
    std::string name;
    bool belowRoot = false;  // the shown folder is not "/"
};
struct EntryLine {
    ConsoleLine line;
    int32_t timeout = 0;   // reply time-out in seconds
    bool logName = false;  // the name goes to the log list before the command
};
// The line of the command for the entry, or false when the entry or the session does not
// meet the command's conditions.
bool entryCommandLine(const EntryCommand& command, const SessionFacts& session,
                      const EntryFacts& entry, EntryLine& out);

// The export file's name that the settings dialogs offer.
inline constexpr char kExportFileName[] = "Norvo_config.txt";

}  // namespace norvoc

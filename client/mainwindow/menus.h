// The fixed pop-up menus of the task, local and thread lists, and the rules of the local
// pop-up's file commands.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

class wxMenu;
class ZR_IniRW;

namespace norvoc {

inline constexpr char kTaskPopupSection[] = "TaskPop_Menu";
inline constexpr char kLocalPopupSection[] = "LocalPop_Menu";
inline constexpr char kThreadPopupSection[] = "ThreadPop_Menu";

// The lowest and highest menu id that the window binds.
constexpr int kFirstMenuId = 2101;
constexpr int kLastMenuId = 2184;

struct FixedPopupItem {
    int id;
    const char* key;
    const char* text;  // the English default
};

// The items of each fixed pop-up in the order they are shown.
std::span<const FixedPopupItem> taskPopupItems();
std::span<const FixedPopupItem> localPopupItems();
std::span<const FixedPopupItem> threadPopupItems();

// Each item's id and label: the language file's value trimmed on both sides, or the English
// default when the key is absent or only blanks.
std::vector<std::pair<int, std::string>> fixedPopupLabels(const ZR_IniRW& language,
                                                          const char* section,
                                                          std::span<const FixedPopupItem> items);

// Fill an empty menu with the items of the pop-up, their texts read from the language file
// (the English defaults when it cannot be read); a null menu is left alone.
void BuildTaskPopup(wxMenu* menu, const std::string& languagePath);
void BuildLocalPopup(wxMenu* menu, const std::string& languagePath);
void BuildThreadPopup(wxMenu* menu, const std::string& languagePath);

// The local folder joined with one entry's name by a single '/'.
std::string localEntryPath(const std::string& localFolder, const std::string& name);
// A typed name usable as one local path element: a valid file name without control bytes.
bool isUsableTypedName(const std::string& name);

// Outcomes of the local rename.
enum class LocalRename { kDone, kIgnored, kFailed };
// Renames an entry of the local folder without ever replacing an existing entry: kIgnored
// for an unusable name or the old name itself, kFailed when the rename did not happen.
LocalRename renameLocalEntry(const std::string& localFolder, const std::string& oldName,
                             const std::string& newName);

}  // namespace norvoc

namespace norvoc {

// The rules of the remote pop-up's commands that need no window.

// The listing commands' lines for the server version: the DUMP arguments (second number 6
// while deep is set, else 0) from 4.00 on, the older verbs below.
struct ConsoleLine {
    std::string verb;
    std::string argument;  // empty: the verb alone
};
enum class Listing { kIpList, kUserList, kOnlineUsers, kLoginList, kBadUsers };
std::vector<ConsoleLine> listingLines(Listing which, unsigned version, bool deep);
// Whether the listing flips the depth toggle afterwards ("User list" never does).
bool listingFlipsDepth(Listing which);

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

// One console command of the remote pop-up that needs no selection.
struct ConsoleCommand {
    int id;                // the menu id
    const char* verb;
    const char* argument;  // null: the verb alone (or the typed text)
    int32_t timeout;       // reply time-out in seconds; 0 the configured one
    unsigned gates;
    ConsoleAsk ask;
    int askText;           // the text table's entry the question shows
    int proof;             // the command-protect code of the proof sent first; 0 none
};
std::span<const ConsoleCommand> consoleCommands();
// The row of a menu id; null when the id is not one of them.
const ConsoleCommand* consoleCommand(int id);

// The commands on the one selected remote entry, by menu id: the line to send, or false
// when the entry or the session does not meet the command's conditions.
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
bool entryCommandLine(int id, const SessionFacts& session, const EntryFacts& entry, EntryLine& out);

// The export file's name that the settings dialogs offer.
inline constexpr char kExportFileName[] = "Norvo_config.txt";

}  // namespace norvoc

// The fixed pop-up menus of the task, local and thread lists, and the rules of the local
// pop-up's file commands.
#pragma once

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

// The export file's name that the settings dialogs offer.
inline constexpr char kExportFileName[] = "Norvo_config.txt";

}  // namespace norvoc

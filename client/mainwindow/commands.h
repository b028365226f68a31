// The main window's one command table: a row per menu id, in the order the items stand in
// their menus. A row says which menu holds the item, its label (the language file's key and
// the English default), its Ctrl+Alt key, and what choosing it does: a handler of the window,
// a console command sent as the row gives it, or a command on the one selected remote entry.
// The pop-ups, the binding of the ids and the accelerator keys are all built from it; which
// items the remote pop-up offers is the menu gate's (client/rules/menugate.h), and which
// offered items are enabled for a selection is planned by the pop-up rules of browserules.h.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "client/rules/menugate.h"
#include "client/rules/menuids.h"
#include "client/rules/remoterules.h"

class WQorncMyFramemain;
class wxCommandEvent;
class ZR_IniRW;

namespace norvoc {

// The menu that holds an item: the remote pop-up, its three sub-menus and the fixed pop-ups;
// kNone for a key alone or an id without an item.
enum class CommandMenu {
    kRemotePopup,
    kRemoteSub,
    kExpertSub,
    kAdminSub,
    kTask,
    kLocal,
    kThread,
    kNone
};

struct CommandRow {
    MenuId id = kFirstMenuId;
    CommandMenu menu = CommandMenu::kNone;
    const char* labelKey = nullptr;  // the key in the menu's section of the language file
    const char* label = nullptr;     // the English default
    int key = 0;                     // the key code that chooses it with Ctrl+Alt; 0 none
    // The window's handler; null: the console or the entry command runs (or, with neither,
    // nothing).
    void (WQorncMyFramemain::*handler)(wxCommandEvent&) = nullptr;
    ConsoleCommand console{};
    EntryCommand entry{};
};

// The class that holds the rows (commands.cpp).
struct CommandTable;

// The whole table, and the row of one id.
std::span<const CommandRow> commandRows();
const CommandRow& commandRow(MenuId id);

// ---- labels -------------------------------------------------------------------------------------
inline constexpr char kRemotePopupSection[] = "FtpPop_Menu";
inline constexpr char kTaskPopupSection[] = "TaskPop_Menu";
inline constexpr char kLocalPopupSection[] = "LocalPop_Menu";
inline constexpr char kThreadPopupSection[] = "ThreadPop_Menu";

// The language file's value of section/key trimmed on both sides, or the English default when
// the key is absent or only blanks.
std::string menuLabel(const ZR_IniRW& language, const char* section, const char* key,
                      const char* text);

// The labels of the remote pop-up and its sub-menus, by key.
using RemotePopupLabels = std::map<std::string, std::string>;
RemotePopupLabels remotePopupLabels(const ZR_IniRW& language);

// ---- the fixed pop-ups ------------------------------------------------------------------------
struct FixedPopupItem {
    int id;
    const char* key;
    const char* text;  // the English default
};
// The items of the task, local or thread pop-up in the order they are shown.
std::vector<FixedPopupItem> fixedPopupItems(CommandMenu menu);
// Each item's id and label.
std::vector<std::pair<int, std::string>> fixedPopupLabels(const ZR_IniRW& language,
                                                          const char* section,
                                                          std::span<const FixedPopupItem> items);

// ---- the remote pop-up --------------------------------------------------------------------------
// Where an item of the remote pop-up goes.
enum class PopupMenu { kPopup, kRemote, kExpert, kAdmin };

// One entry of the built pop-up: a command item or, with id 0, the entry that carries the
// sub-menu named by submenu.
struct PopupItem {
    PopupMenu menu;
    int id;
    const char* labelKey;
    PopupMenu submenu;
};

// The entries of the remote pop-up for a server version (times 100) and backup mode, in the
// order they are appended to their menus.
std::vector<PopupItem> remotePopupItems(unsigned version, bool backupMode);

// ---- accelerator keys -------------------------------------------------------------------------
struct AcceleratorKey {
    int keyCode;
    int command;
};
// The Ctrl+Alt keys.
std::vector<AcceleratorKey> acceleratorKeys();

}  // namespace norvoc

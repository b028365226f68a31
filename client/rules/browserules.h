// The main window's connect and browse rules that need no window: the file panes' texts and
// order, the column-click sort modes, the local parent step, the remote entry list built from
// a listing, the remembered remote-list positions, the enabling of the remote, local and task
// pop-up menus, and the transfer of the connection settings into the engine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/engine/ftpres.h"
#include "client/rules/menuids.h"
#include "client/rules/ruleresults.h"

class ZR_QornClient;
class ZRC_ConfigClass;
class ZRC_MainSetCalss;

// ---- pane texts and order ---------------------------------------------------------------------
// Column 3: "0", "%I64d[Bytes]", or the size, two blanks and the quotient in KB, MB or GB with
// two decimals (the quotient rounded to single precision first).
std::string paneSizeText(int64_t size);
// Column 4: "%d-%02d-%02d %02d:%02d:%02d" in local time (the task list's and the opened
// list's times too), "--" for 0 or less, a time that does not convert
// or one after the year kLastShownYear.
inline constexpr int kLastShownYear = 9999;
std::string paneTimeText(int64_t time);
// Column 5: "%I64d:%I64d [%c] %d" (size, time, 'n' flag on / 'x' off, type); the local pane
// always shows 'n'.
std::string paneReservedText(const ZRC_ftpres& entry);
// The pane image of an entry: its type when it lies in 0 to 10, else 10 (unknown).
int paneImageIndex(int32_t type);
// Sorts a pane's entries in the pane's mode; a pane of fewer than 3 entries keeps its order.
void sortPaneEntries(std::vector<ZRC_ftpres>& entries, int32_t mode);
// The sort mode after a click on a column: 1 (name) toggles 0 / 1 (any other mode gives 0),
// 2 gives 4 (type), 3 gives 2 (size), 4 gives 3 (time); other columns keep the mode.
int32_t sortModeAfterColumnClick(int column, int32_t mode);

// ---- local folders ------------------------------------------------------------------------------
// The parent of a local folder ("/data/music" gives "/data", "/data" gives "/"); nothing for
// "/", for a text shorter than 2 characters or one without a folder part.
std::optional<std::string> localParentFolder(const std::string& folder);
// The folder, '/' and the name, with every doubled '/' made one.
std::string joinLocalPath(const std::string& folder, const std::string& name);

// ---- remote entries ----------------------------------------------------------------------------
// Rebuilds the remote entries from a listing: -1 (entries untouched) without a listing,
// otherwise ".." first and one entry per listed line; the count of lines parsed.
int buildRemoteEntries(const char* listing, std::vector<ZRC_ftpres>& entries);

// The remembered (entry count, selected row) of the remote folders of depth 1, 2 and 3.
class RemoteListPositions {
public:
    // The depth of a remote folder: its count of '/', counted up to 4.
    static int depthOf(const std::string& folder);
    // Remembers the row for the folder being left (depths 1 to 3 only).
    void remember(const std::string& folder, int entryCount, int row);
    // The row to select again after folder was listed with entryCount entries, or -1.
    int restore(const std::string& folder, int entryCount) const;
    std::array<std::pair<int, int>, 3> pairs{};  // (entry count, row) for depths 1 to 3
};
// Lists of this many entries or more remember the double-clicked row.
constexpr int kRememberedListMin = 17;

// ---- pop-up menus ------------------------------------------------------------------------------
struct MenuItemState {
    norvoc::MenuId id;
    bool enabled;
    bool operator==(const MenuItemState&) const = default;
};

// What the remote pop-up's rules count over the selected rows that index an entry.
struct RemoteSelection {
    int n = 0;                    // selected rows
    bool p = false;               // row 0 ("..") selected
    int d = 0, f = 0;             // folders, files (row 0 not counted)
    int m = 0, pdf = 0, pic = 0;  // files of type 1 or 2, 3, 4
};
RemoteSelection countRemoteSelection(const std::vector<long>& rows,
                                     const std::vector<ZRC_ftpres>& entries);

// The session and window facts the remote pop-up's rules read.
struct RemoteMenuFacts {
    int version = 0;         // V: service version times 100
    bool backup = false;     // B
    bool admin = false;      // A
    bool streamTls = false;  // H
    int hashFunction = 0;    // S
    bool belowRoot = false;  // the current remote folder is longer than one character
    size_t entryCount = 0;
    bool pdfProgram = false;   // Prog_pdf set
    bool selfProgram = false;  // Prog_self set
    size_t copyMarks = 0;      // remote paths marked for a paste
};

// The states to set; an item absent from items keeps its state. A sub-menu's own items are
// listed only when the sub-menu item is enabled.
struct RemotePopupPlan {
    std::vector<MenuItemState> items;
    bool remote = false, expert = false, admin = false;  // the three sub-menu items
};
RemotePopupPlan planRemotePopup(const RemoteSelection& s, const RemoteMenuFacts& facts);

struct LocalSelection {
    int files = 0, folders = 0;
    bool parent = false;  // row 0 ("..")
};
LocalSelection countLocalSelection(const std::vector<long>& rows,
                                   const std::vector<ZRC_ftpres>& entries);
std::vector<MenuItemState> planLocalPopup(const LocalSelection& s, bool connected, bool backup,
                                          int version);

// The task pop-up for the category shown (0 waiting, 1 done, 2 failed); nothing for any other.
std::optional<std::vector<MenuItemState>> planTaskPopup(int category, bool connected, int version);

// ---- connection settings ------------------------------------------------------------------------
// Hands the connection settings of the records to the engine.
rule_result::ConfigureResult configureClient(ZR_QornClient* engine, const ZRC_MainSetCalss& set,
                                             const ZRC_ConfigClass& options);

// How a common task handed to work slot 0 ended: the engine did not take it, the user broke
// off the wait, or slot 0 finished it (its result, reply code and reply text are then set).
enum class CommonTaskOutcome { kRefused, kBrokenOff, kDone };

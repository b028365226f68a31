/*
 * Holds the main window's commands as one compile-time table and derives from it the data for the
 * pop-up menus, their labels and the Ctrl+Alt keys. The building functions walk the rows in table
 * order, keep those that fit the menu or key asked for, and return plain data without touching a
 * window, so moving a row moves its item in the menu. A static_assert ties the table to the range
 * of menu ids, and commandRow relies on it when it uses a look-up's result unchecked. Labels come
 * from the language file, with the row's English text as fallback.
 */
#include "client/mainwindow/commands.h"

#include <wx/defs.h>

#include <algorithm>
#include <cstdlib>

#include "client/engine/localhelp.h"
#include "client/mainwindow/mainframe.h"
#include "ftpcheck/protectcheck.h"
#include "stores/inirw.h"

namespace norvoc {

namespace {

using F = WQorncMyFramemain;
using I = MenuId;
using M = CommandMenu;
using Ask = ConsoleAsk;

// The text table's entries that the questions show.
constexpr int kNoText = -1;
constexpr unsigned kAdmin = kGateAdministrator;
constexpr unsigned kConnected = kGateConnected;
// Goes into the last field of a console command. The Clear log, Restart and Shutdown rows set it;
// the other console rows give 0 there.
constexpr int kProtectShut = norvo::ftpcheck::kProtectShut;
// Shared by the PUSH, PCUT and PRMF rows so that the three keep the same conditions. The set
// contains kNeedBackup, whereas Set top, Save status and Add hot carry kNeedNotBackup; no entry
// row names both.
constexpr unsigned kPushNeeds =
    kNeedBackup | kNeedIndexAbove0 | kNeedRelative | kNeedFile | kNeedAtMost64MiB;
// The common part for commands on one file below the root. Set top adds kNeedNotBackup to it, Save
// status also kNameOptional, and Add hot also kNeedAdministrator, so a flag added here changes
// three rows at once.
constexpr unsigned kBelowRootFile = kNeedBelowRoot | kNeedFile | kNeedRelative;

// The entries that carry the remote pop-up's sub-menus, appended to the pop-up after its own
// items.
struct SubmenuRow {
    PopupMenu submenu;
    // Looked up in the same language section as the item labels, and also the key under which
    // remotePopupLabels stores the result, so it must differ from the labelKey of the command
    // rows.
    const char* labelKey;
    const char* label;
};
// The array order is the order in which the entries are appended. remotePopupItems adds all three
// whatever the version and mode are, even when no item of a sub-menu is offered.
constexpr SubmenuRow kSubmenus[] = {
    {PopupMenu::kRemote, "SubPop_Remote", "Remote"},
    {PopupMenu::kExpert, "SubPop_Expert", "Expert"},
    {PopupMenu::kAdmin, "SubPop_Admin", "Admin tool"},
};

// Every id of the range has exactly one row.
constexpr bool eachIdOnce(std::span<const CommandRow> rows) {
    // Catches what the loop alone would let through, a surplus row with an id outside the range:
    // when there are as many rows as ids and each id is found once, no row is left over.
    if (rows.size() != static_cast<size_t>(kMenuIdCount)) return false;
    // Walks the numeric values, so the ids between the two ends must form one run without gaps. A
    // value with no row gives false, and so does one with two. An id that does nothing, such as
    // kSpare, needs its row as well.
    for (int id = menuIdValue(kFirstMenuId); id <= menuIdValue(kLastMenuId); ++id)
        if (std::count_if(rows.begin(), rows.end(),
                          [id](const CommandRow& r) { return menuIdValue(r.id) == id; }) != 1)
            return false;
    return true;
}

// Maps a menu to the language file section with its labels. It returns the header's section
// constant itself, and remotePopupLabels depends on that because it compares addresses, not
// characters.
const char* sectionOf(CommandMenu menu) {
    switch (menu) {
    case M::kTask: return kTaskPopupSection;
    case M::kLocal: return kLocalPopupSection;
    case M::kThread: return kThreadPopupSection;
    // Takes in the remote pop-up, its three sub-menus and kNone. The last matters for rows such as
    // kRemoteShare, which have a label key but no menu: through this branch their labels are still
    // read from the remote section.
    default: return kRemotePopupSection;
    }
}

}  // namespace

// The rows stand in a class of their own, which the window befriends, so that they may name
// the window's private handlers.
struct CommandTable {
    // Ids without an item of their own, and items that do nothing, have no action: they are
    // bound to the window's no-operation handler.
    static constexpr CommandRow kRows[] = {
        // ---- the remote pop-up's own items
        {.id = I::kRemoteRoot,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_Root",
         .label = "Root dir",
         .handler = &F::MainFrame_OnRemoteRoot},
        {.id = I::kRemoteRefresh,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_Refresh",
         .label = "Refresh",
         .handler = &F::MainFrame_OnRemoteRefresh},
        {.id = I::kRemotePlay,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_Play",
         .label = "Play",
         .handler = &F::MainFrame_OnRemotePlay},
        {.id = I::kRemoteDownload,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_Download",
         .label = "Download",
         .handler = &F::MainFrame_OnRemoteDownload},
        {.id = I::kRemoteSync,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_SyncDownload",
         .label = "Sync",
         .handler = &F::MainFrame_OnRemoteSync},
        {.id = I::kRemoteDownloadContinue,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_Download2",
         .label = "Download (continue)",
         .handler = &F::MainFrame_OnRemoteDownloadContinue},
        {.id = I::kRemoteOpen,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_Open",
         .label = "Open",
         .handler = &F::MainFrame_OnRemoteOpen},
        {.id = I::kRemoteRename,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_Rename",
         .label = "Rename",
         .handler = &F::MainFrame_OnRemoteRename},
        {.id = I::kRemoteDelete,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_Del",
         .label = "Delete",
         .handler = &F::MainFrame_OnRemoteDelete},
        {.id = I::kRemoteTrim,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_Trim",
         .label = "Trim",
         .handler = &F::MainFrame_OnRemoteTrim},
        {.id = I::kSetTop,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_AddUserRes",
         .label = "Set top",
         .entry = {"ATOP", 72, kNeedNotBackup | kBelowRootFile}},
        {.id = I::kGetTop,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_GetUserRes",
         .label = "Get top",
         .handler = &F::MainFrame_OnGetTop},
        {.id = I::kRemoveTop,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_RemoveUserRes",
         .label = "Remove top",
         .console = {"ATOP", nullptr, 72, kConnected | kGateNotBackup, Ask::kNone, kNoText, 0}},
        {.id = I::kNoop,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_Noop",
         .label = "Noop",
         .console = {"NOOP", nullptr, 0, 0, Ask::kNone, kNoText, 0}},
        {.id = I::kRemoteFind,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_Find",
         .label = "Find",
         .handler = &F::MainFrame_OnRemoteFind},
        {.id = I::kPlaySubtitle,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_SubPlay",
         .label = "Play subtitle",
         .handler = &F::MainFrame_OnPlaySubtitle},
        {.id = I::kRemoteMakeDir,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_Mkd",
         .label = "Make dir",
         .handler = &F::MainFrame_OnRemoteMakeDir},
        {.id = I::kGetBoard,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_GetBBS",
         .label = "Get bbs",
         .console = {"GBBS", nullptr, 0, kConnected, Ask::kNone, kNoText, 0}},
        {.id = I::kAddBoard,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_AddBBS",
         .label = "Add bbs",
         .console = {"ABBS", nullptr, 0, kConnected, Ask::kText, kNoText, 0}},
        {.id = I::kSpeedTest,
         .menu = M::kRemotePopup,
         .labelKey = "Pop_Speed",
         .label = "Speed test",
         .handler = &F::MainFrame_OnSpeedTest},
        // ---- its Remote sub-menu ("Remote move" is never enabled)
        {.id = I::kRemoteCopy,
         .menu = M::kRemoteSub,
         .labelKey = "Pop_RemoteCopy",
         .label = "Remote copy",
         .handler = &F::MainFrame_OnRemoteCopy},
        {.id = I::kRemotePaste,
         .menu = M::kRemoteSub,
         .labelKey = "Pop_RemotePaste",
         .label = "Remote paste",
         .handler = &F::MainFrame_OnRemotePaste},
        {.id = I::kRemoteMove,
         .menu = M::kRemoteSub,
         .labelKey = "Pop_RemoteMove",
         .label = "Remote move"},
        {.id = I::kPushFile,
         .menu = M::kRemoteSub,
         .labelKey = "Pop_PushFile",
         .label = "Push file",
         .entry = {"PUSH", 165, kPushNeeds}},
        {.id = I::kCutFile,
         .menu = M::kRemoteSub,
         .labelKey = "Pop_CutFile",
         .label = "Cut file",
         .entry = {"PCUT", 165, kPushNeeds}},
        {.id = I::kDeletePush,
         .menu = M::kRemoteSub,
         .labelKey = "Pop_DeleteFile",
         .label = "Delete push",
         .entry = {"PRMF", 125, kPushNeeds}},
        // ---- its Expert sub-menu
        {.id = I::kFileHash,
         .menu = M::kExpertSub,
         .labelKey = "Pop_FileHash",
         .label = "File hash",
         .entry = {"F256", 1000, kNeedFile | kLogName}},
        {.id = I::kEasyBackup,
         .menu = M::kExpertSub,
         .labelKey = "Pop_EasyBackup",
         .label = "Easy Backup",
         .handler = &F::MainFrame_OnEasyBackup},
        {.id = I::kStatusInfo,
         .menu = M::kExpertSub,
         .labelKey = "Pop_StatusInfo",
         .label = "Status info",
         .key = 'i',
         .handler = &F::MainFrame_OnStatusInfo},
        {.id = I::kDirCheck,
         .menu = M::kExpertSub,
         .labelKey = "Pop_Exist",
         .label = "Dir check",
         .console = {"EDIR", nullptr, 65, kConnected | kGateAboveVersion337, Ask::kNone, kNoText,
                     0}},
        {.id = I::kSaveStatus,
         .menu = M::kExpertSub,
         .labelKey = "Pop_SaveStatus",
         .label = "Save status",
         .entry = {"SAVS", 72, kNeedNotBackup | kNameOptional | kBelowRootFile}},
        {.id = I::kAddHot,
         .menu = M::kExpertSub,
         .labelKey = "Pop_AddHotRes",
         .label = "Add hot",
         .entry = {"AHOT", 72, kNeedNotBackup | kNeedAdministrator | kBelowRootFile}},
        {.id = I::kGetHot,
         .menu = M::kExpertSub,
         .labelKey = "Pop_GetHotRes",
         .label = "Get hot",
         .handler = &F::MainFrame_OnGetHot},
        {.id = I::kClearHot,
         .menu = M::kExpertSub,
         .labelKey = "Pop_RemoveHotRes",
         .label = "Clear hot",
         .console = {"AHOT", nullptr, 72, kConnected | kGateNotBackup | kAdmin, Ask::kNone, kNoText,
                     0}},
        {.id = I::kLoadStatus,
         .menu = M::kExpertSub,
         .labelKey = "Pop_LoadStatus",
         .label = "Load status",
         .handler = &F::MainFrame_OnLoadStatus},
        // ---- its Admin tool sub-menu
        {.id = I::kServerInfo,
         .menu = M::kAdminSub,
         .labelKey = "Pop_Info",
         .label = "Server information",
         .console = {"INFM", nullptr, 0, 0, Ask::kNone, kNoText, 0}},
        {.id = I::kSendMail,
         .menu = M::kAdminSub,
         .labelKey = "Pop_Mail",
         .label = "Send mail",
         .console = {"NMAL", nullptr, 0, kAdmin, Ask::kNone, kNoText, 0}},
        {.id = I::kServerBackup,
         .menu = M::kAdminSub,
         .labelKey = "Pop_Backup",
         .label = "Server backup",
         .console = {"BKUP", nullptr, 0, kAdmin | kGateBackupOrVersion400, Ask::kNone, kNoText, 0}},
        {.id = I::kClearMaps,
         .menu = M::kAdminSub,
         .labelKey = "Pop_UnmapLong",
         .label = "Clear maps",
         .console = {"UMAP", "*", 0, kAdmin, Ask::kNone, kNoText, 0}},
        {.id = I::kSnapshot,
         .menu = M::kAdminSub,
         .labelKey = "Pop_Snap",
         .label = "Snapshot",
         .console = {"SNAP", nullptr, 0, kAdmin, Ask::kNone, kNoText, 0}},
        {.id = I::kOnlineUsers,
         .menu = M::kAdminSub,
         .labelKey = "Pop_Online",
         .label = "Online user",
         .handler = &F::MainFrame_OnOnlineUsers},
        {.id = I::kLoginList,
         .menu = M::kAdminSub,
         .labelKey = "Pop_LoginList",
         .label = "Login list",
         .handler = &F::MainFrame_OnLoginList},
        {.id = I::kBadUsers,
         .menu = M::kAdminSub,
         .labelKey = "Pop_BadUserList",
         .label = "Bad user",
         .handler = &F::MainFrame_OnBadUsers},
        {.id = I::kIpList,
         .menu = M::kAdminSub,
         .labelKey = "Pop_IpList",
         .label = "Ip list",
         .handler = &F::MainFrame_OnIpList},
        {.id = I::kUserList,
         .menu = M::kAdminSub,
         .labelKey = "Pop_UserList",
         .label = "User list",
         .handler = &F::MainFrame_OnUserList},
        {.id = I::kClearPush,
         .menu = M::kAdminSub,
         .labelKey = "Pop_ClearPushFiles",
         .label = "Clear push",
         .console = {"PRMA", nullptr, 0, kAdmin, Ask::kNone, kNoText, 0}},
        {.id = I::kClearLog,
         .menu = M::kAdminSub,
         .labelKey = "Pop_ClearLogs",
         .label = "Clear log",
         .console = {"DLOG", nullptr, 0, kAdmin, Ask::kNone, kNoText, kProtectShut}},
        // A stale administrator flag of an ended session must not bring the question up.
        {.id = I::kCpuTest,
         .menu = M::kAdminSub,
         .labelKey = "Pop_CpuTest",
         .label = "Cpu test",
         .console = {"T256", "1234567890", 485, kConnected | kAdmin, Ask::kConfirm, kTextCpuTest,
                     0}},
        {.id = I::kCrcBenchmark,
         .menu = M::kAdminSub,
         .labelKey = "Pop_EccTest",
         .label = "CRC benchmark",
         .console = {"TECC", nullptr, 0, 0, Ask::kNone, kNoText, 0}},
        {.id = I::kServerRestart,
         .menu = M::kAdminSub,
         .labelKey = "Pop_Restart",
         .label = "Restart",
         .console = {"SHUT", "R", 0, kConnected, Ask::kNumber, kTextServerShut, kProtectShut}},
        {.id = I::kServerShutdown,
         .menu = M::kAdminSub,
         .labelKey = "Pop_Shutdown",
         .label = "Shutdown",
         .console = {"SHUT", nullptr, 0, kConnected, Ask::kNumber, kTextServerShut, kProtectShut}},
        // ---- labels of the language file without an item
        {.id = I::kRemoteShare, .labelKey = "Pop_Share", .label = "Share"},
        {.id = I::kRemoteSearch, .labelKey = "Pop_Search", .label = "Search"},
        {.id = I::kReserved, .labelKey = "Pop_ReservedMenu", .label = "Reserved menu"},
        {.id = I::kImageIndex, .labelKey = "Pop_RemotePictIndex", .label = "Image index"},
        {.id = I::kSpare},
        // ---- the task pop-up ("Open" does nothing)
        {.id = I::kTaskOpen, .menu = M::kTask, .labelKey = "PopTask_Open", .label = "Open"},
        {.id = I::kTaskRemove,
         .menu = M::kTask,
         .labelKey = "PopTask_Remove",
         .label = "Remove",
         .handler = &F::MainFrame_OnTaskRemove},
        {.id = I::kTaskRestart,
         .menu = M::kTask,
         .labelKey = "PopTask_Restart",
         .label = "Restart",
         .handler = &F::MainFrame_OnTaskRestart},
        {.id = I::kTaskRestartContinue,
         .menu = M::kTask,
         .labelKey = "PopTask_Restart2",
         .label = "Restart(continue)",
         .handler = &F::MainFrame_OnTaskRestartContinue},
        {.id = I::kTaskStart,
         .menu = M::kTask,
         .labelKey = "PopTask_Startnow",
         .label = "Start",
         .handler = &F::MainFrame_OnTaskStart},
        {.id = I::kTaskRefresh,
         .menu = M::kTask,
         .labelKey = "PopTask_Refresh",
         .label = "Refresh",
         .handler = &F::MainFrame_OnTaskRefresh},
        // ---- the local pop-up ("Upload (continue)" carries the highest id but stands third)
        {.id = I::kLocalUpload,
         .menu = M::kLocal,
         .labelKey = "PopLocal_Upload",
         .label = "Upload",
         .handler = &F::MainFrame_OnLocalUpload},
        {.id = I::kLocalSync,
         .menu = M::kLocal,
         .labelKey = "PopLocal_Sync",
         .label = "Sync",
         .handler = &F::MainFrame_OnLocalSync},
        {.id = I::kLocalUploadContinue,
         .menu = M::kLocal,
         .labelKey = "PopLocal_Upload2",
         .label = "Upload (continue)",
         .handler = &F::MainFrame_OnLocalUploadContinue},
        {.id = I::kLocalRefresh,
         .menu = M::kLocal,
         .labelKey = "PopLocal_Refresh",
         .label = "Refresh",
         .handler = &F::MainFrame_OnLocalRefresh},
        {.id = I::kLocalMakeDir,
         .menu = M::kLocal,
         .labelKey = "PopLocal_MakeDir",
         .label = "Make dir",
         .handler = &F::MainFrame_OnLocalMakeDir},
        {.id = I::kLocalRename,
         .menu = M::kLocal,
         .labelKey = "PopLocal_Rename",
         .label = "Rename",
         .handler = &F::MainFrame_OnLocalRename},
        {.id = I::kLocalDelete,
         .menu = M::kLocal,
         .labelKey = "PopLocal_Delete",
         .label = "Delete",
         .handler = &F::MainFrame_OnLocalDelete},
        {.id = I::kLocalClearInfo,
         .menu = M::kLocal,
         .labelKey = "PopLocal_ClearInfo",
         .label = "Clear info",
         .handler = &F::MainFrame_OnLocalClearInfo},
        // ---- the thread pop-up (Start comes before Stop)
        {.id = I::kThreadStart,
         .menu = M::kThread,
         .labelKey = "PopThread_Start",
         .label = "Start",
         .handler = &F::MainFrame_OnThreadStart},
        {.id = I::kThreadStop,
         .menu = M::kThread,
         .labelKey = "PopThread_Stop",
         .label = "Stop",
         .handler = &F::MainFrame_OnThreadStop},
        {.id = I::kThreadRefresh,
         .menu = M::kThread,
         .labelKey = "PopThread_Refresh",
         .label = "Refresh",
         .handler = &F::MainFrame_OnThreadRefresh},
        // ---- the Ctrl+Alt keys without an item (Left and Right do nothing)
        {.id = I::kClearOpenedList, .key = 'c', .handler = &F::MainFrame_OnClearOpenedList},
        {.id = I::kKeyLeft, .key = WXK_LEFT},
        {.id = I::kKeyRight, .key = WXK_RIGHT},
        {.id = I::kWakeWorkers, .key = 'p', .handler = &F::MainFrame_OnWakeWorkers},
        {.id = I::kToggleDebug, .key = 'd', .handler = &F::MainFrame_OnToggleDebug},
        {.id = I::kOpenDataFolder, .key = 'l', .handler = &F::MainFrame_OnOpenDataFolder},
        {.id = I::kImportSettings, .key = 'g', .handler = &F::MainFrame_OnImportSettings},
        {.id = I::kExportSettings, .key = 'u', .handler = &F::MainFrame_OnExportSettings},
        {.id = I::kTempAccount, .key = 't', .handler = &F::MainFrame_OnTempAccount},
        {.id = I::kNothingChanged, .key = 'm', .handler = &F::MainFrame_OnNothingChanged},
        {.id = I::kToggleRecordPassword,
         .key = 'r',
         .handler = &F::MainFrame_OnToggleRecordPassword},
    };
};
// Evaluated by the compiler, so a new menu id without a row, or a copied row whose id was not
// changed, stops the build. It looks at ids alone: two rows with the same Ctrl+Alt key or label
// key would pass.
static_assert(eachIdOnce(CommandTable::kRows), "every menu id needs exactly one row");

// The span refers to a static array, so it and references to its rows stay valid for the whole
// run. Other code reaches the rows through here, since the header only declares CommandTable.
std::span<const CommandRow> commandRows() {
    return CommandTable::kRows;
}

const CommandRow& commandRow(MenuId id) {
    const std::span<const CommandRow> rows = commandRows();
    // Dereferenced without a test against rows.end(), because the static_assert above proves a row
    // for each id from kFirstMenuId to kLastMenuId. A number from elsewhere must be checked
    // against that range before it is cast to MenuId and passed in.
    return *std::find_if(rows.begin(), rows.end(),
                         [id](const CommandRow& r) { return r.id == id; });
}

// A stored value of "  Open " gives "Open", while a missing key and a value of three blanks both
// give text. That parameter must not be null, because a std::string is built from it.
std::string menuLabel(const ZR_IniRW& language, const char* section, const char* key,
                      const char* text) {
    // A null from getValue is turned into an empty string, since a std::string must not be built
    // from null; the missing key then takes the same path as a blank value.
    const char* raw = language.getValue(section, key);
    std::string value = raw ? raw : "";
    // The trims change the copy in place and must come before the test for empty, or a label made
    // of blanks would reach the menu instead of the English default.
    TrimStringLeft(value);
    TrimStringRight(value);
    return value.empty() ? std::string(text) : value;
}

// Collects the labels without asking which items are offered, so one map serves for any server
// version and mode and needs no connection.
RemotePopupLabels remotePopupLabels(const ZR_IniRW& language) {
    RemotePopupLabels labels;
    // Two tests choose the rows. The null test drops rows such as kClearOpenedList and kSpare,
    // which have no key to index the map with. The section test is a pointer comparison, which
    // works because kRemotePopupSection is an inline constexpr array with one address in the whole
    // program. Rows of the task, local and thread pop-ups fail it; rows with kNone pass, so the
    // map also holds Pop_Share and the other labels without an item.
    for (const CommandRow& r : commandRows())
        if (r.labelKey != nullptr && sectionOf(r.menu) == kRemotePopupSection)
            labels[r.labelKey] = menuLabel(language, kRemotePopupSection, r.labelKey, r.label);
    // The sub-menu captions share the map with the items. Their keys begin with SubPop_ and the
    // items' keys with Pop_, so neither overwrites the other.
    for (const SubmenuRow& s : kSubmenus)
        labels[s.labelKey] = menuLabel(language, kRemotePopupSection, s.labelKey, s.label);
    return labels;
}

// Picks the rows of one menu by equality and keeps the table order: kThread gives Start, Stop,
// Refresh, and kLocal gives eight items with "Upload (continue)" third. No gate is asked, so these
// menus are the same for any server. Do not pass kNone, which would also match rows whose label
// key is null.
std::vector<FixedPopupItem> fixedPopupItems(CommandMenu menu) {
    std::vector<FixedPopupItem> items;
    for (const CommandRow& r : commandRows())
        if (r.menu == menu) items.push_back({menuIdValue(r.id), r.labelKey, r.label});
    return items;
}

// Resolves the labels for a list made by fixedPopupItems, one pair per item in the same order. The
// section must belong to the items' menu, for example kTaskPopupSection with the items of kTask; a
// key that the given section lacks yields its English default.
std::vector<std::pair<int, std::string>> fixedPopupLabels(const ZR_IniRW& language,
                                                          const char* section,
                                                          std::span<const FixedPopupItem> items) {
    std::vector<std::pair<int, std::string>> labels;
    for (const FixedPopupItem& item : items)
        labels.emplace_back(item.id, menuLabel(language, section, item.key, item.text));
    return labels;
}

// Builds the list in two passes, first the command items in table order, then the sub-menu
// entries, so the sub-menus stand below the items of the top-level pop-up. An entry carries only
// its label key, to be looked up in the map of remotePopupLabels.
std::vector<PopupItem> remotePopupItems(unsigned version, bool backupMode) {
    std::vector<PopupItem> items;
    for (const CommandRow& r : commandRows()) {
        // Relies on the order of CommandMenu: the four remote menus come first, so a value above
        // kAdminSub is kTask, kLocal, kThread or kNone and is skipped before menuOffered is asked.
        // An item that the gate turns down is left out of the list, not added as disabled.
        if (r.menu > M::kAdminSub || !menuOffered(r.id, version, backupMode)) continue;
        // The cast needs both enums to list the remote menus in the same order: kRemotePopup and
        // kPopup are 0, kRemoteSub and kRemote 1, kExpertSub and kExpert 2, kAdminSub and kAdmin
        // 3. A menu inserted into one enum alone would send items to the wrong place. The last
        // field is a filler here, since a command item opens no sub-menu.
        items.push_back(
            {static_cast<PopupMenu>(r.menu), menuIdValue(r.id), r.labelKey, PopupMenu::kPopup});
    }
    // The first field puts the entry into the top-level pop-up and the last names the menu that
    // hangs from it. As 0 marks these entries, no command id may have that value.
    for (const SubmenuRow& s : kSubmenus)
        items.push_back({PopupMenu::kPopup, 0, s.labelKey, s.submenu});
    return items;
}

// Lists the rows with a key whatever menu they stand in: first 'i' of Status info in the Expert
// sub-menu, then the rows without an item, twelve in all. Left and Right are listed too, although
// they have no handler. The Ctrl and Alt modifiers are not stored and are left to the caller.
std::vector<AcceleratorKey> acceleratorKeys() {
    std::vector<AcceleratorKey> keys;
    // Zero is the default of the key field and means no key. A code given to two rows would come
    // out twice with different commands, so keep the codes distinct.
    for (const CommandRow& r : commandRows())
        if (r.key != 0) keys.push_back({r.key, menuIdValue(r.id)});
    return keys;
}

}  // namespace norvoc

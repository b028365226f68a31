// The local and remote file panes: drawn whole from their entry vectors (sorted in the pane's
// own mode), the local pane's column click, pop-up, double click, parent step and rescan.
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <cstdio>

#include "client/engine/localhelp.h"
#include "client/engine/qornclient.h"
#include "client/forms/selectdialogs.h"
#include "client/mainwindow/connecttexts.h"
#include "client/mainwindow/mainframe.h"
#include "client/rules/browserules.h"
#include "foundations/utf8path.h"

using namespace norvoc;

namespace {

// Fills and drives the two file panes, which are virtual lists: the rows live in PaneEntries, and
// the lists hold only a row count and callbacks that look cells up by index. MainFrame_ServePane
// installs those callbacks; MainFrame_DrawPane sorts the entries and announces their number. The
// local pane turns on mainSet_.Local_dir, where an empty string means that no folder is chosen.
// Handlers that move to another folder change that string first, and MainFrame_RescanLocalDir then
// reads the folder and redraws.
wxString fromUtf8(const std::string& s) {
    return wxString::FromUTF8(s.data(), s.size());
}

// The selected rows of a list control, in order.
std::vector<long> selectedRows(const wxListCtrl* list) {
    std::vector<long> rows;
    // Starting at -1 makes the search include row 0; each later search begins after the row just
    // found.
    for (long r = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); r != -1;
         r = list->GetNextItem(r, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(r);
    return rows;
}

// The shown row at point (in the list's own coordinates), or -1 where there is none.
long rowAt(const wxListCtrl* list, const wxPoint& point) {
    const long first = std::max(list->GetTopItem(), 0L);
    // The extra row covers one that is only partly visible at the bottom. With top row 10, 20 rows
    // a page and 100 items, rows 10 to 30 are tested; with 25 items the test stops at row 24.
    const long end = std::min<long>(list->GetItemCount(), first + list->GetCountPerPage() + 1);
    wxRect rect;
    for (long r = first; r < end; ++r)
        if (list->GetItemRect(r, rect) && rect.Contains(point)) return r;
    return -1;
}

// These two are only starting capacities for the rescan's vectors, not limits on a folder's size.
constexpr size_t kLocalFolderRoom = 128;
constexpr size_t kLocalFileRoom = 256;

}  // namespace

std::vector<long> WQorncMyFramemain::MainFrame_SelectedRows(const wxListCtrl* list) {
    return selectedRows(list);
}

void WQorncMyFramemain::MainFrame_OnListRightClick(wxListCtrl* list, long row,
                                                   void (WQorncMyFramemain::*show)()) {
    // The toolkit's list may report one press twice: first without a row, then, once the
    // handler of the first has returned, with the row it selected. The first opens the menu,
    // on the row under the pointer; the second finds it shown and does nothing.
    if (rightClickShown_) return;
    // rowAt expects the list's own coordinates, while the mouse position comes in screen
    // coordinates.
    if (row < 0) row = rowAt(list, list->ScreenToClient(wxGetMousePosition()));
    // The selection must be settled before the menu is shown, since MainFrame_OnLocalMenu enables
    // its items by the selected rows.
    MainFrame_SelectClickedRow(list, row);
    rightClickShown_ = true;
    (this->*show)();
    // Clearing the flag directly would be too early for a second report that follows this
    // handler's return. CallAfter queues the reset for the event loop instead.
    CallAfter([this] { rightClickShown_ = false; });
}

// A click on a selected row keeps the whole selection, so the menu can act on all of it; a click
// elsewhere makes that row the only one. With rows 2, 3 and 4 selected, a click on 3 changes
// nothing, while a click on 7 leaves just 7. A row out of range also changes nothing.
void WQorncMyFramemain::MainFrame_SelectClickedRow(wxListCtrl* list, long row) {
    if (row < 0 || row >= list->GetItemCount() ||
        list->GetItemState(row, wxLIST_STATE_SELECTED) != 0)
        return;
    for (const long r : selectedRows(list)) list->SetItemState(r, 0, wxLIST_STATE_SELECTED);
    list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                       wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

void WQorncMyFramemain::MainFrame_DrawPane(wxListCtrl* list, PaneEntries& pane) {
    // Sorting comes first because the callbacks translate a row number straight into an index of
    // this vector.
    pane.sort();
    // The rows are virtual: the list asks for the cells of the rows it shows.
    list->DeleteAllItems();
    list->SetItemCount(static_cast<long>(pane.entries().size()));
    // A new sort order can leave the count unchanged, so the visible rows are explicitly repainted
    // to ask for their cells again.
    list->Refresh();
    MainFrame_FitColumns(list);
}

// Both callbacks keep a reference to the pane, which must therefore outlive their use by the list.
// They read the entries afresh on each call, so sorting or refilling needs no second call of this
// method.
void WQorncMyFramemain::MainFrame_ServePane(PaneListCtrl* list, const PaneEntries& pane,
                                            bool remote) {
    list->cellText = [this, &pane, remote](long row, long column) -> wxString {
        if (row < 0 || static_cast<size_t>(row) >= pane.entries().size()) return wxString();
        const ZRC_ftpres& e = pane.entries()[static_cast<size_t>(row)];
        switch (column) {
        case 0: return wxString::Format("%ld", row);
        case 1: return fromUtf8(e.name);
        case 2: return fromUtf8(texts_.ui[e.type == kTypeFolder ? kTextDir : kTextFile]);
        case 3: return fromUtf8(paneSizeText(e.size));
        case 4: return fromUtf8(paneTimeText(e.time));
        case 5: {
            // The flag is set on a copy, so a local row shows the reserved text for flag 1 while
            // the stored entry keeps its own value.
            ZRC_ftpres shown = e;
            if (!remote) shown.flag = 1;
            return fromUtf8(paneReservedText(shown));
        }
        default: return wxString();
        }
    };
    list->rowImage = [&pane](long row) {
        // An index of -1 tells the list control to draw no image.
        if (row < 0 || static_cast<size_t>(row) >= pane.entries().size()) return -1;
        return paneImageIndex(pane.entries()[static_cast<size_t>(row)].type);
    };
}

void WQorncMyFramemain::MainFrame_ShowRemoteList() {
    MainFrame_DrawPane(m_listRemote, remotePane_);
}

void WQorncMyFramemain::MainFrame_ShowLocalList() {
    MainFrame_DrawPane(m_listLocal, localPane_);
}

// Returns true only when the folder was listed and drawn. The pane is emptied before any check, so
// each false return leaves it without rows instead of showing the previous folder.
bool WQorncMyFramemain::MainFrame_RescanLocalDir() {
    m_listLocal->DeleteAllItems();
    localPane_.clearEntries();
    // ChangeValue, unlike SetValue, sends no text event. The field is set before the folder is
    // checked, so a missing folder's path stays visible there after Local_dir is cleared.
    m_textLocalDir->ChangeValue(fromUtf8(mainSet_.Local_dir));
    if (mainSet_.Local_dir.empty()) return false;
    if (!utf8DirExists(mainSet_.Local_dir.c_str())) {
        appendLog(kLineLocalDirMissing);
        mainSet_.Local_dir.clear();
        return false;
    }
    std::vector<std::string> folderNames, fileNames;
    std::vector<int64_t> folderTimes, fileSizes, fileTimes;
    folderNames.reserve(kLocalFolderRoom);
    folderTimes.reserve(kLocalFolderRoom);
    fileNames.reserve(kLocalFileRoom);
    fileSizes.reserve(kLocalFileRoom);
    fileTimes.reserve(kLocalFileRoom);
    if (!ListLocalDir(mainSet_.Local_dir.c_str(), folderNames, folderTimes, fileNames, fileSizes,
                      fileTimes, options_.Sys_nosyshide != 0)) {
        // Here Local_dir is kept, unlike for a missing folder, so a later rescan tries the same
        // folder again.
        appendLog(kLineLocalListFailed);
        return false;
    }
    localPane_.fill(folderNames, folderTimes, fileNames, fileSizes, fileTimes);
    MainFrame_ShowLocalList();
    return true;
}

void WQorncMyFramemain::MainFrame_LocalParentDir() {
    const std::optional<std::string> parent = localParentFolder(mainSet_.Local_dir);
    // The parent is tested before Local_dir changes; without a usable parent the pane stays as it
    // is.
    if (!parent || !utf8DirExists(parent->c_str())) return;
    mainSet_.Local_dir = *parent;
    MainFrame_RescanLocalDir();
}

void WQorncMyFramemain::MainFrame_OnLocalColumn(int column) {
    if (localPane_.sortByColumn(column)) MainFrame_ShowLocalList();
}

// States whose id has no item in this menu are skipped, because wxMenu::Enable expects an existing
// item.
void WQorncMyFramemain::MainFrame_EnableItems(wxMenu* menu,
                                              const std::vector<MenuItemState>& states) {
    for (const MenuItemState& s : states)
        if (menu->FindItem(norvoc::menuIdValue(s.id)) != nullptr)
            menu->Enable(norvoc::menuIdValue(s.id), s.enabled);
}

void WQorncMyFramemain::MainFrame_OnLocalMenu() {
    if (popups_.local == nullptr || mainSet_.Local_dir.empty()) return;
    const LocalSelection s = countLocalSelection(selectedRows(m_listLocal), localPane_.entries());
    // Without an engine or a session the version counts as 0 for the menu plan.
    const int version = engine_ != nullptr && engine_->session() != nullptr
                            ? engine_->session()->serverVersion.load()
                            : 0;
    MainFrame_EnableItems(popups_.local,
                          planLocalPopup(s, connection_.connected(),
                                         engine_ != nullptr && engine_->backupMode != 0, version));
    PopupMenu(popups_.local);
}

// Only stores the chosen folder; the caller has to rescan when this returns true. A cancelled
// dialog or an empty path leaves Local_dir untouched.
bool WQorncMyFramemain::MainFrame_ChooseLocalFolder(const std::string& start) {
    WQorncMyDialogSelectDir* dialog = new WQorncMyDialogSelectDir(this);
    dialog->m_path = start;
    dialog->m_title = texts_.ui[6];
    dialog->m_label = texts_.ui[7];
    dialog->m_okText = texts_.ui[kTextButtonOk];
    dialog->m_cancelText = texts_.ui[kTextButtonCancel];
    dialog->m_browseText = texts_.ui[dialogtext::kButtonBrowse];
    bool chosen = false;
    if (dialog->ShowModal() == 1 && !dialog->m_path.empty()) {
        mainSet_.Local_dir = dialog->m_path;
        chosen = true;
    }
    // The path is copied out before this, since Destroy ends the dialog's life.
    dialog->Destroy();
    return chosen;
}

void WQorncMyFramemain::MainFrame_OnLocalActivate() {
    if (mainSet_.Local_dir.empty()) {
        if (MainFrame_ChooseLocalFolder(std::string())) MainFrame_RescanLocalDir();
        return;
    }
    const std::vector<long> rows = selectedRows(m_listLocal);
    // The row is checked against the list's count and, through entryAt, against the entries. With
    // several rows selected only the first one counts.
    const ZRC_ftpres* e = rows.empty() || rows.front() >= m_listLocal->GetItemCount()
                              ? nullptr
                              : localPane_.entryAt(rows.front());
    if (e == nullptr) return;
    // Row 0 stands for the step to the parent folder, whatever its entry holds.
    if (rows.front() == 0) {
        MainFrame_LocalParentDir();
        return;
    }
    if (e->type != kTypeFolder) return;
    const std::string path = joinLocalPath(mainSet_.Local_dir, e->name);
    if (!utf8DirExists(path.c_str())) return;
    // The rescan clears the entries that e points into, so the path was built beforehand and e
    // must not be used after it.
    mainSet_.Local_dir = path;
    MainFrame_RescanLocalDir();
}

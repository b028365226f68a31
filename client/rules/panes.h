// The two file panes' state and the decisions over it, without a window: the window keeps the
// list controls and draws them from these records.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/engine/ftpres.h"
#include "client/rules/browserules.h"

namespace norvoc {

// What both panes hold: the entries (".." first) and the sort mode they are drawn in.
class PaneEntries {
public:
    const std::vector<ZRC_ftpres>& entries() const { return entries_; }
    int32_t sortMode() const { return sortMode_; }
    // The entry a row of the pane shows, or null for a row beyond the entries.
    const ZRC_ftpres* entryAt(long row) const;
    // Replaces the entries (they are drawn sorted in the pane's mode).
    void setEntries(std::vector<ZRC_ftpres> entries) { entries_ = std::move(entries); }
    void clearEntries() { entries_.clear(); }
    // Sorts the entries in the pane's mode, as they are drawn.
    void sort() { sortPaneEntries(entries_, sortMode_); }
    // Takes the mode a click on column gives: true when it changed.
    bool sortByColumn(int column);

protected:
    std::vector<ZRC_ftpres> entries_;
    int32_t sortMode_ = 0;
};

// The local pane; its folder is the saved settings' Local_dir, which the window keeps.
class LocalPane : public PaneEntries {
public:
    // Rebuilds the entries from a folder's listing: "..", the folders, then the files with
    // their types taken from their names.
    void fill(std::vector<std::string>& folderNames, const std::vector<int64_t>& folderTimes,
              std::vector<std::string>& fileNames, const std::vector<int64_t>& fileSizes,
              const std::vector<int64_t>& fileTimes);
};

// The remote pane: the folder the service named, its entries, the positions remembered in
// it and the paths marked for a paste.
class RemotePane : public PaneEntries {
public:
    // Empty while not connected.
    const std::string& folder() const { return folder_; }
    // The row last opened in a long list; saved above 16.
    int32_t rememberedItem() const { return rememberedItem_; }
    // The marked paths (full for a flagged entry, else the name) and their kinds, in step.
    const std::vector<int>& copyKinds() const { return copyKinds_; }
    const std::vector<std::string>& copyPaths() const { return copyPaths_; }

    // The folder the service names as the current one.
    void setFolder(std::string folder) { folder_ = std::move(folder); }
    // The entries from the service's listing of the folder (buildRemoteEntries): -1, the
    // entries untouched, without a listing, else the count of lines parsed.
    int fillFromListing(const char* listing) { return buildRemoteEntries(listing, entries_); }
    // The remembered item the saved settings hold.
    void restoreRememberedItem(int32_t item) { rememberedItem_ = item; }
    // Below the root: the pop-up's folder commands and remembered positions apply.
    bool belowRoot() const { return folder_.size() > 1; }
    // Notes the row being opened: its position for the folder being left (a long list below
    // the root while connected) and the remembered item (a long list).
    void noteOpened(int row, bool connected, bool folderRow);
    // The row to select again once the entries of folder are listed, or -1.
    int rowToRestore() const {
        return positions_.restore(folder_, static_cast<int>(entries_.size()));
    }
    // Marks the selected rows' files for a paste, replacing the marks; ".." and folders are
    // left out.
    void markCopies(const std::vector<long>& rows);
    void clearCopies();
    // What a disconnect leaves: no folder, entries or marks.
    void clear();

private:
    std::string folder_;
    RemoteListPositions positions_;
    int32_t rememberedItem_ = 0;
    std::vector<int> copyKinds_;
    std::vector<std::string> copyPaths_;
};

}  // namespace norvoc

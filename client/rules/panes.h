// The two file panes' state and the decisions over it, without a window: the window keeps the
// list controls and draws them from these records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/engine/ftpres.h"
#include "client/rules/browserules.h"

namespace norvoc {

// What both panes hold: the entries (".." first) and the sort mode they are drawn in.
class PaneEntries {
public:
    std::vector<ZRC_ftpres> entries;
    int32_t sortMode = 0;

    // The entry a row of the pane shows, or null for a row beyond the entries.
    const ZRC_ftpres* entryAt(long row) const;
    // Sorts the entries in the pane's mode, as they are drawn.
    void sort() { sortPaneEntries(entries, sortMode); }
    // Takes the mode a click on column gives: true when it changed.
    bool sortByColumn(int column);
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
    std::string folder;  // empty while not connected
    RemoteListPositions positions;
    int32_t rememberedItem = 0;  // the row last opened in a long list; saved above 16
    // The marked paths (full for a flagged entry, else the name) and their kinds, in step.
    std::vector<int> copyKinds;
    std::vector<std::string> copyPaths;

    // Below the root: the pop-up's folder commands and remembered positions apply.
    bool belowRoot() const { return folder.size() > 1; }
    // Notes the row being opened: its position for the folder being left (a long list below
    // the root while connected) and the remembered item (a long list).
    void noteOpened(int row, bool connected, bool folderRow);
    // The row to select again once the entries of folder are listed, or -1.
    int rowToRestore() const { return positions.restore(folder, static_cast<int>(entries.size())); }
    // Marks the selected rows' files for a paste, replacing the marks; ".." and folders are
    // left out.
    void markCopies(const std::vector<long>& rows);
    void clearCopies();
    // What a disconnect leaves: no folder, entries or marks.
    void clear();
};

}  // namespace norvoc

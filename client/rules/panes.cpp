/*
 * Holds the rows of the local and remote lists, with the sort mode, the remembered positions and
 * the entries marked for copying.
 */
#include "client/rules/panes.h"

#include <utility>

#include "client/rules/remoterules.h"

namespace norvoc {

// The pointer leads into entries_ and is invalid once the list is filled again or cleared.
const ZRC_ftpres* PaneEntries::entryAt(long row) const {
    return row >= 0 && static_cast<size_t>(row) < entries_.size()
               ? &entries_[static_cast<size_t>(row)]
               : nullptr;
}

// Only records the mode; true tells the caller that it changed, not that rows were moved.
bool PaneEntries::sortByColumn(int column) {
    const int32_t mode = sortModeAfterColumnClick(column, sortMode_);
    if (mode == sortMode_) return false;
    sortMode_ = mode;
    return true;
}

// The names are moved out of the caller's vectors. Times and sizes are read by the same index, so
// those vectors must be at least as long as the name vectors.
void LocalPane::fill(std::vector<std::string>& folderNames, const std::vector<int64_t>& folderTimes,
                     std::vector<std::string>& fileNames, const std::vector<int64_t>& fileSizes,
                     const std::vector<int64_t>& fileTimes) {
    entries_.clear();
    entries_.reserve(folderNames.size() + fileNames.size() + 1);
    entries_.emplace_back(1, kTypeFolder, 0, 0, "..");
    for (size_t i = 0; i < folderNames.size(); ++i)
        entries_.emplace_back(1, kTypeFolder, 0, folderTimes[i], std::move(folderNames[i]));
    for (size_t i = 0; i < fileNames.size(); ++i) {
        const int32_t type = GetFileTypeByExt(fileNames[i].c_str());
        entries_.emplace_back(1, type, fileSizes[i], fileTimes[i], std::move(fileNames[i]));
    }
}

void RemotePane::noteOpened(int row, bool connected, bool folderRow) {
    const int count = static_cast<int>(entries_.size());
    if (count < kRememberedListMin) return;
    if (connected && belowRoot()) positions_.remember(folder_, count, row);
    if (folderRow) rememberedItem_ = row;
}

void RemotePane::markCopies(const std::vector<long>& rows) {
    clearCopies();
    // Row 0, folders and rows outside the list are skipped. Both vectors grow together, so an
    // index means the same entry in each.
    for (const long r : rows) {
        const ZRC_ftpres* e = r >= 1 ? entryAt(r) : nullptr;
        if (e == nullptr || e->type == kTypeFolder) continue;
        copyKinds_.push_back(0);
        copyPaths_.push_back(e->flag ? remotePath(folder_, e->name) : e->name);
    }
}

void RemotePane::clearCopies() {
    copyKinds_.clear();
    copyPaths_.clear();
}

void RemotePane::clear() {
    clearCopies();
    entries_.clear();
    folder_.clear();
}

}  // namespace norvoc

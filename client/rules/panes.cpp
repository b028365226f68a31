#include "client/rules/panes.h"

#include <utility>

#include "client/rules/remoterules.h"

namespace norvoc {

const ZRC_ftpres* PaneEntries::entryAt(long row) const {
    return row >= 0 && static_cast<size_t>(row) < entries.size()
               ? &entries[static_cast<size_t>(row)]
               : nullptr;
}

bool PaneEntries::sortByColumn(int column) {
    const int32_t mode = sortModeAfterColumnClick(column, sortMode);
    if (mode == sortMode) return false;
    sortMode = mode;
    return true;
}

void LocalPane::fill(std::vector<std::string>& folderNames, const std::vector<int64_t>& folderTimes,
                     std::vector<std::string>& fileNames, const std::vector<int64_t>& fileSizes,
                     const std::vector<int64_t>& fileTimes) {
    entries.clear();
    entries.reserve(folderNames.size() + fileNames.size() + 1);
    entries.emplace_back(1, kTypeFolder, 0, 0, "..");
    for (size_t i = 0; i < folderNames.size(); ++i)
        entries.emplace_back(1, kTypeFolder, 0, folderTimes[i], std::move(folderNames[i]));
    for (size_t i = 0; i < fileNames.size(); ++i) {
        const int32_t type = GetFileTypeByExt(fileNames[i].c_str());
        entries.emplace_back(1, type, fileSizes[i], fileTimes[i], std::move(fileNames[i]));
    }
}

void RemotePane::noteOpened(int row, bool connected, bool folderRow) {
    const int count = static_cast<int>(entries.size());
    if (count < kRememberedListMin) return;
    if (connected && belowRoot()) positions.remember(folder, count, row);
    if (folderRow) rememberedItem = row;
}

void RemotePane::markCopies(const std::vector<long>& rows) {
    clearCopies();
    for (const long r : rows) {
        const ZRC_ftpres* e = r >= 1 ? entryAt(r) : nullptr;
        if (e == nullptr || e->type == kTypeFolder) continue;
        copyKinds.push_back(0);
        copyPaths.push_back(e->flag ? remotePath(folder, e->name) : e->name);
    }
}

void RemotePane::clearCopies() {
    copyKinds.clear();
    copyPaths.clear();
}

void RemotePane::clear() {
    clearCopies();
    entries.clear();
    folder.clear();
}

}  // namespace norvoc

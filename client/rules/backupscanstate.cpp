#include "client/rules/backupscanstate.h"

#include <utility>

namespace norvoc {

namespace {
constexpr size_t kBackupScanStack = 6u << 20;
}

bool BackupScanState::prepare(const std::string& remoteFolder) {
    if (running) return false;
    clearLists();
    target = remoteFolder;
    return true;
}

void BackupScanState::clearLists() {
    for (std::string& list : lists) list.clear();
}

bool BackupScanState::start(std::function<void()> body) {
    if (running) return false;
    if (thread_.joinable()) thread_.join();
    stop = 0;
    started = 0;
    // The flag is up before the thread runs, so that a stop right after the start waits for it.
    running = 1;
    const bool made = thread_.start(
        [this, body = std::move(body)] {
            started = 1;
            body();
            running = 0;
        },
        kBackupScanStack, false);
    if (!made) running = 0;
    return made;
}

void BackupScanState::end() {
    stop = 1;
    // The collectors test the stop byte between files, so the join ends within one file.
    if (thread_.joinable()) thread_.join();
    running = 0;
}

}  // namespace norvoc

#include "client/rules/backupscanstate.h"

#include <utility>

namespace norvoc {

namespace {
constexpr size_t kBackupScanStack = 6u << 20;
}

bool BackupScanState::prepare(const std::string& remoteFolder) {
    if (running_) return false;
    clearLists();
    target_ = remoteFolder;
    return true;
}

int BackupScanState::collect(const std::array<Collector, kBackupListCount>& collectors) {
    int count = 0;
    for (int i = 0; i < kBackupListCount; ++i)
        if (collectors[i] != nullptr && !stop_) count += collectors[i](stop_, lists_[i]);
    return count;
}

void BackupScanState::finish() {
    clearLists();
    target_.clear();
}

void BackupScanState::clearLists() {
    for (std::string& list : lists_) list.clear();
}

bool BackupScanState::start(std::function<void()> body) {
    if (running_) return false;
    if (thread_.joinable()) thread_.join();
    stop_ = 0;
    started_ = 0;
    // The flag is up before the thread runs, so that a stop right after the start waits for it.
    running_ = 1;
    const bool made = thread_.start(
        [this, body = std::move(body)] {
            started_ = 1;
            body();
            running_ = 0;
        },
        kBackupScanStack, false);
    if (!made) running_ = 0;
    return made;
}

void BackupScanState::end() {
    stop_ = 1;
    // The collectors test the stop_ byte between files, so the join ends within one file.
    if (thread_.joinable()) thread_.join();
    running_ = 0;
}

}  // namespace norvoc

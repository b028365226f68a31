// What the automatic backup's scan thread and the window share, without a window.
//
// Locking: none beyond the atomics, because the two sides take turns. The window writes the
// target and the lists only while no scan runs (prepare refuses while one does, and a stop
// joins the thread); the scan thread writes the lists only between its start and the done
// notice it posts last, and the window reads them only on that notice.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/thread.h"

namespace norvoc {

// The remote sub-folders of the automatic backup, in the order their lists are sent.
constexpr int kBackupListCount = 4;
inline constexpr const char* kBackupFolders[kBackupListCount] = {"__doc__", "__pict__", "__media__",
                                                                 "__other__"};

class BackupScanState {
public:
    // Fills one list (path, CR LF per file) and tests the stop byte between files; the count of
    // files found.
    using Collector = int (*)(const std::atomic<uint8_t>& stop, std::string& list);

    // From before the thread runs until its body has ended.
    bool running() const { return running_ != 0; }
    // Once the thread's body has begun.
    bool started() const { return started_ != 0; }
    // Once the scan was asked to end.
    bool stopped() const { return stop_ != 0; }
    // The remote folder the lists go to; empty when no backup waits for a scan.
    const std::string& target() const { return target_; }
    // The list of a sub-folder (0 to kBackupListCount - 1): one line for every file found.
    const std::string& list(int which) const { return lists_[which]; }

    // Empties the lists and takes the target for the next scan: false while a scan runs.
    bool prepare(const std::string& remoteFolder);
    // The scan's work on its thread: each collector (null: none) fills its list in order,
    // until a stop. The count of files found.
    int collect(const std::array<Collector, kBackupListCount>& collectors);
    // The lists were handed on (or dropped): no lists and no target are left.
    void finish();
    // Starts body on the scan's own thread: false while a scan runs or when it could not
    // start. The body sets started, and running ends when it returns.
    bool start(std::function<void()> body);
    // Sets the stop byte and waits until the scan has ended.
    void end();

private:
    void clearLists();

    std::atomic<uint8_t> running_{0};
    std::atomic<uint8_t> started_{0};
    std::atomic<uint8_t> stop_{0};
    std::string target_;
    std::string lists_[kBackupListCount];
    platform::Thread thread_;
};

}  // namespace norvoc

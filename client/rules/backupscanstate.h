// What the automatic backup's scan thread and the window share, without a window.
//
// Locking: none beyond the atomics, because the two sides take turns. The window writes the
// target and the lists only while no scan runs (prepare refuses while one does, and a stop
// joins the thread); the scan thread writes the lists only between its start and the done
// notice it posts last, and the window reads them only on that notice.
#pragma once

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
    // Set from before the thread runs until its body has ended.
    std::atomic<uint8_t> running{0};
    // Set by the thread when its body begins.
    std::atomic<uint8_t> started{0};
    // Asks the scan to end; the collectors test it between files.
    std::atomic<uint8_t> stop{0};
    // The remote folder the lists go to; empty when no backup waits for a scan.
    std::string target;
    // Per sub-folder: one line for every file found (path, CR LF).
    std::string lists[kBackupListCount];

    // Empties the lists and takes the target for the next scan: false while a scan runs.
    bool prepare(const std::string& remoteFolder);
    void clearLists();
    // Starts body on the scan's own thread: false while a scan runs or when it could not
    // start. The body sets started, and running ends when it returns.
    bool start(std::function<void()> body);
    // Sets the stop byte and waits until the scan has ended.
    void end();

private:
    platform::Thread thread_;
};

}  // namespace norvoc

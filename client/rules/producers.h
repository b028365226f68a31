// The transfer producers' work that needs no window: the selected pane entries become tasks
// in the engine's queue, and the window gets its own copies and the lines to log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/engine/ftpres.h"
#include "client/engine/taskdata.h"

class ZR_QornClient;

namespace producers {

inline constexpr char kLocalDirNotFound[] = "Local dir not found";
inline constexpr char kUnsafeName[] = "Unsafe file or dir name ";
inline constexpr char kWakeFailed[] = "Warning: failed to send message to sub work thread";

// How the selection is queued: plain, with folders mirrored, or resumed (never mirrored).
enum class Mode { kPlain, kSync, kContinue };

// The selection of a pane: its entries (row r shows entry r, row 0 is "..") and the selected
// rows in ascending order.
struct Selection {
    const std::vector<ZRC_ftpres>& entries;
    const std::vector<long>& rows;
};

// The window's copies of the tasks the engine took, in the order queued, and the lines to log.
struct Outcome {
    std::vector<ZR_QornClient_Taskdata> queued;
    std::vector<std::string> log;
};

// Downloads of the selected remote entries into the local folder: the files first (one task
// for one file, one joint task for several), then one task per folder. Nothing is queued when
// a selected entry is not relative to the listed folder or its name is not a plain path
// component.
Outcome QueueDownloads(ZR_QornClient* engine, const Selection& selection,
                       const std::string& localFolder, const std::string& remoteFolder, Mode mode,
                       bool fileTime, int64_t now);
// Uploads of the selected local entries into the remote folder, in the same order.
Outcome QueueUploads(ZR_QornClient* engine, const Selection& selection,
                     const std::string& localFolder, const std::string& remoteFolder, Mode mode,
                     bool fileTime, int64_t now);

// Wakes every transfer slot (1 to the slot count - 1); one warning line per slot that cannot
// be woken goes into log.
void WakeTransferSlots(ZR_QornClient* engine, std::vector<std::string>& log);

// The folder and a name joined by one '/', every doubled '/' removed.
std::string JoinLocalPath(const std::string& folder, const std::string& name);
std::string JoinRemotePath(const std::string& folder, const std::string& name);

// The log line for a refused name; control characters are shown as \xNN, so that the line
// stays one line.
std::string UnsafeNameLine(const std::string& name);

}  // namespace producers

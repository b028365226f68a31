// The ids of the main window's commands: the items of the remote, task, local and thread
// pop-ups and the Ctrl+Alt keys. They run without a gap from the first; the ids that name no
// item (or an item that does nothing) keep their place, so that every id of the range is bound.
#pragma once

namespace norvoc {

enum class MenuId : int {
    kRemoteRoot = 2101,
    kRemoteRefresh,
    kRemotePlay,
    kRemoteDownload,
    kRemoteSync,
    kRemoteOpen,
    kRemoteShare,  // no item
    kRemoteRename,
    kRemoteDelete,
    kRemoteTrim,
    kServerBackup,
    kServerInfo,
    kNoop,
    kRemoteSearch,  // no item
    kRemoteFind,
    kSendMail,
    kPlaySubtitle,
    kRemoteMakeDir,
    kSnapshot,
    kServerRestart,
    kServerShutdown,
    kIpList,
    kUserList,
    kOnlineUsers,
    kLoginList,
    kCrcBenchmark,
    kSpeedTest,
    kBadUsers,
    kClearMaps,
    kClearLog,
    kGetBoard,
    kAddBoard,
    kClearPush,
    kPushFile,
    kCutFile,
    kDeletePush,
    kReserved,  // no item
    kFileHash,
    kEasyBackup,
    kStatusInfo,
    kDirCheck,
    kLoadStatus,
    kSaveStatus,
    kGetHot,
    kAddHot,
    kClearHot,
    kGetTop,
    kSetTop,
    kRemoveTop,
    kRemoteCopy,
    kRemotePaste,
    kRemoteMove,
    kImageIndex,  // no item
    kCpuTest,
    kSpare,  // no item
    kRemoteDownloadContinue,
    kTaskOpen,
    kTaskRemove,
    kTaskRestart,
    kTaskRestartContinue,
    kTaskStart,
    kTaskRefresh,
    kLocalUpload,
    kLocalSync,
    kLocalRefresh,
    kLocalMakeDir,
    kLocalRename,
    kLocalDelete,
    kLocalClearInfo,
    kLocalUploadContinue,
    kThreadStop,
    kThreadStart,
    kThreadRefresh,
    kClearOpenedList,
    kKeyLeft,
    kKeyRight,
    kWakeWorkers,
    kToggleDebug,
    kOpenDataFolder,
    kImportSettings,
    kExportSettings,
    kTempAccount,
    kNothingChanged,
    kToggleRecordPassword,
};

constexpr MenuId kFirstMenuId = MenuId::kRemoteRoot;
constexpr MenuId kLastMenuId = MenuId::kToggleRecordPassword;
constexpr int kMenuIdCount = static_cast<int>(kLastMenuId) - static_cast<int>(kFirstMenuId) + 1;
// The ids keep their numbers from 2101 on; a new id goes after the last one.
static_assert(static_cast<int>(kFirstMenuId) == 2101);

// The id as the toolkit takes it.
constexpr int menuIdValue(MenuId id) {
    return static_cast<int>(id);
}

}  // namespace norvoc

// Texts of the server object: the welcome banner, the step lines of the start and stop
// sequences (start log), their event-log entries, the listener's lines and the log files.
// They are the service's own texts, compared by administrators and tests; keep them exact.
#pragma once

#include <cstdint>

#include "platform/thread.h"

// Thread messages of the io thread.
constexpr uint32_t kMsgIoTask = platform::kWmUser + 20;  // 1044: a task was queued
constexpr uint32_t kMsgIoStop = platform::kWmUser + 21;  // 1045: wake up at the stop

// Timer thread.
inline constexpr char kTimerBackupStartFailed[] = "Timerdaemon: failed to start backup thread\r\n";
// Followed by the reason.
inline constexpr char kTimerKeepAwakeFailed[] =
    "Timerdaemon: keep-awake not available, the machine may sleep: ";

inline constexpr char kWelcomeBanner[] = "220 Welcome to norvo server %u.%02u |%llx\r\n";

inline constexpr char kFtpLogFile[] = "nlog.txt";
inline constexpr char kFailLogFile[] = "nfail.txt";
inline constexpr char kWebLogFile[] = "wlog.txt";
inline constexpr char kReportFile[] = "config/nreport.txt";

// Step lines (start log).
inline constexpr char kStepStartHead[] = "\r\n******Norvo service start******\r\n";
inline constexpr char kStepLoadConfig[] = "Norvo service: load config files ...\r\n";
inline constexpr char kStepMemoryPool[] = "Norvo service: start memory pool ...\r\n";
inline constexpr char kStepMemoryPoolFailed[] = "Norvo service: failed to start memory pool\r\n";
inline constexpr char kLineWebLogWarning[] = "Warning: failed to start web log\r\n";
// A log file that cannot be opened: "Warning: failed to open log file: PATH: REASON", then
// where its lines go.
inline constexpr char kLineLogOpenFailed[] = "Warning: failed to open log file: ";
inline constexpr char kLogWrittenTo[] = "; it is written to ";
inline constexpr char kLogNorAt[] = "; nor ";
inline constexpr char kLogLinesLost[] = "; its lines are lost";
inline constexpr char kLogPathTooLong[] = "path longer than 1280 characters";
inline constexpr char kLogNoMemory[] = "no memory for its buffers";
inline constexpr char kLogNoWriter[] = "its writer thread did not start";
inline constexpr char kStepLoadSsl[] = "Norvo service: load ssl file ...\r\n";
inline constexpr char kStepLoadSslFailed[] = "Norvo service: failed to load ssl file";  // + why
inline constexpr char kStepMallocUsers[] = "Norvo service: malloc user memory......\r\n";
inline constexpr char kStepMallocUsersFailed[] =
    "Norvo service: failed to malloc memory for user\r\n";
inline constexpr char kStepFileMap[] = "Norvo service: start file map ...\r\n";
inline constexpr char kStepFileMapFailed[] = "Norvo service: failed to start file map\r\n";
inline constexpr char kLineFirewallWarning[] = "Warning: ip firewall not start\r\n";
inline constexpr char kStepEconn[] = "Norvo service: start econn service ...\r\n";
inline constexpr char kStepEconnFailed[] = "Norvo service: failed to start econn service\r\n";
inline constexpr char kStepThreadPool[] = "Norvo service: start thread pool ...\r\n";
inline constexpr char kStepThreadPoolFailed[] = "Norvo service: failed to start thread pool\r\n";
inline constexpr char kStepFtpPorts[] = "Norvo service: prepare ftp service port ...\r\n";
inline constexpr char kStepFtpPortsFailed[] =
    "Norvo service: failed to listen on ftp service port\r\n";
inline constexpr char kStepStream[] = "Norvo service: start http stream service ...\r\n";
inline constexpr char kStepStreamFailed[] =
    "Norvo service: failed to start http stream service:%d  %s\r\n";
inline constexpr char kStepIoDaemon[] = "Norvo service: start io daemon thread ...\r\n";
inline constexpr char kStepIoDaemonFailed[] = "Norvo service: failed to start io daemon thread\r\n";
inline constexpr char kStepTimer[] = "Norvo service: start timer daemon thread ...\r\n";
inline constexpr char kStepTimerFailed[] = "Norvo service: failed to start timer daemon thread\r\n";
inline constexpr char kStepListener[] = "Norvo service: start main listen thread ...\r\n";
inline constexpr char kStepListenerFailed[] =
    "Norvo service: failed to start main listen thread\r\n";
inline constexpr char kStepSuccess[] = "Norvo service: success start ...\r\n\r\n";

inline constexpr char kStepTryStop[] = "Norvo service: try to stop\r\n";
inline constexpr char kStepListenerStopped[] =
    "Norvo service: success to stop main listen thread\r\n";
inline constexpr char kStepStreamStopped[] =
    "Norvo service: success to stop http stream service\r\n";
inline constexpr char kStepIoStopped[] = "Norvo service: success to stop io daemon thread\r\n";
inline constexpr char kStepTimerStopped[] =
    "Norvo service: success to stop timer daemon thread\r\n";
inline constexpr char kStepMailStopped[] = "Norvo service: success to stop mail thread\r\n";
inline constexpr char kStepBackupStopped[] =
    "Norvo service: success to stop auto backup thread\r\n";
inline constexpr char kStepUsersFreed[] = "Norvo service: success to free user memory\r\n";
inline constexpr char kStepEconnStopped[] = "Norvo service: success to stop econn service\r\n";
inline constexpr char kStepThreadPoolStopped[] = "Norvo service: success to stop thread pool\r\n";
inline constexpr char kStepFileMapStopped[] = "Norvo service: success to stop file map\r\n";
inline constexpr char kStepPoolStopped[] = "Norvo service: success to stop memory pool\r\n";
inline constexpr char kStepStopped[] = "Norvo service: success stopped!\r\n";
// A thread that did not end within the stop's bound is left behind (and named).
inline constexpr char kStepThreadStuck[] = "Norvo service: warning: %s did not stop in time\r\n";

// Lines written through writeLogLine when the start log may not run.
inline constexpr char kLineFailLogWarning[] = "Warning: failed to start bad login log daemon\r\n";
inline constexpr char kLineStartLogWarning[] =
    "Warning: failed to start min log for service start\r\n";

// Event-log entries.
inline constexpr char kEvServiceStart[] = "service start";
inline constexpr char kEvNoConfigDir[] = "could not found sub directory of config";
inline constexpr char kEvNoSessionTask[] = "no session task to serve the control connections";
inline constexpr char kEvConfigLoadFailed[] = "failed to load config file";
inline constexpr char kEvFtpLogFailed[] = "failed to start ftp log";
inline constexpr char kEvFailLogFailed[] = "failed to start login log daemon";
inline constexpr char kEvStartLogFailed[] = "failed to start min log for service start";
inline constexpr char kEvMemoryPoolFailed[] = "failed to start memory pool";
inline constexpr char kEvWebLogFailed[] = "failed to start web log";
inline constexpr char kEvLoadSslFailed[] = "failed to load ssl file";
inline constexpr char kEvMallocUsersFailed[] = "malloc user memory failed";
inline constexpr char kEvFileMapFailed[] = "failed to start file map";
inline constexpr char kEvFirewallFailed[] = "failed to start ip firewall";
inline constexpr char kEvEconnFailed[] = "failed to start econn service";
inline constexpr char kEvThreadPoolFailed[] = "failed to start thread pool";
inline constexpr char kEvFtpListenFailed[] = "failed to start ftp listen";
inline constexpr char kEvStreamFailed[] = "failed to start http stream service";
inline constexpr char kEvIoDaemonFailed[] = "failed to start io daemon thread";
inline constexpr char kEvTimerFailed[] = "failed to start timer daemon thread";
inline constexpr char kEvListenerFailed[] = "failed to start ftp main thread";
inline constexpr char kEvStartSuccess[] = "norvo service start success done!";
inline constexpr char kEvStopDone[] = "norvo service stop done";

// FTP main listener.
inline constexpr char kListenNewConnect[] = "<Ftp main> new connect from :%s\r\n";
inline constexpr char kListenFull[] = "<Ftp main> connect full , deny :%s\r\n";
// The reply line a refused connection gets before the close, so that a client can tell the
// user why (as other FTP servers answer a full table).
inline constexpr char kListenFullReply[] = "421 There are too many connected users\r\n";
inline constexpr char kListenGaveWay[] =
    "<Ftp main> session %d, not logged in, gives way to a new connect from :%s\r\n";
inline constexpr char kListenGotThread[] = "<Ftp main> success got thread for %d %s session\r\n";
inline constexpr char kListenNoThread[] = "<Ftp main> failed to find work thread , deny :%s\r\n";
inline constexpr char kListenLoadWarning[] = "Warning: Failed to load resouce or account file\r\n";

// The process's confinement to the folders of its configuration: one line at start, in the
// start log and the system log, "Norvo service: confined to 5 folders" with the missing
// folders named and what sessions and stream workers are confined to, or the reason it is
// not confined.
inline constexpr char kLineConfined[] = "Norvo service: confined to ";
inline constexpr char kLineConfinedFolders[] = " folders";
inline constexpr char kLineConfinedMissing[] = " (missing, so not reachable: ";
// A configured folder that the service's user cannot use, named at start (start log, system
// log, the manager's status): "Warning: the share folder /srv/x (share "x") cannot be read by
// the service's user: Permission denied\r\n".
inline constexpr char kLineFolderUnusable[] = "Warning: the ";
inline constexpr char kLineFolderCannotRead[] = " cannot be read by the service's user: ";
inline constexpr char kLineFolderCannotWrite[] = " cannot be written by the service's user: ";
inline constexpr char kFolderShare[] = "share folder ";
inline constexpr char kFolderBackup[] = "backup folder ";
inline constexpr char kFolderLog[] = "log folder ";
inline constexpr char kFolderBackupSource[] = "automatic backup source ";
inline constexpr char kFolderBackupDest[] = "automatic backup destination ";
// What each kind of thread is confined to, after the folders.
inline constexpr char kLineConfinedPorts[] = "; TCP bind only to its listening and data ports";
inline constexpr char kLineConfinedScopes[] =
    "; no signal to another process, no abstract Unix socket of another";
inline constexpr char kLineConfinedSessions[] =
    "; a session after its log-in: its account's shares at its level read-only and, in backup "
    "mode, its own backup folder, no TCP connect but the active data connections the service "
    "makes for it, no Unix socket";
inline constexpr char kLineConfinedStream[] =
    "; stream workers: the shares and backup folders a map can point at, read-only, no TCP bind "
    "or connect, no Unix socket";
inline constexpr char kLineUnconfined[] = "; this kernel cannot confine: ";
inline constexpr char kLineNotConfined[] =
    "Norvo service: not confined to its folders, it runs with the rights of its user: ";

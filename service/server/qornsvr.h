// ZR_QornSvr: the one server object of NorvoSvr.
//
// It holds every service of the process by value (settings, logs, memory pool, account and
// share tables, session tables, firewall, recent-client records, map table, Econn service,
// thread pool, HTTP stream service, mail client, message board, io-task queue) and the control
// records of the five service threads. The service's main routine creates it, runs `start`
// once, and at the end runs `stop` and deletes it.
//
// Its operations are defined across the service's files: below, each group of declarations
// names the file that defines it, and each group of data members the files that own it.
// The command handlers and the session task are defined in service/ftp, which stands on this
// folder; the server reaches them only through the session task the program hands it
// (sessionTask), so that this folder links nothing above it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/confinement.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "foundations/lock.h"
#include "foundations/mempool.h"
#include "stores/ftpaccount.h"
#include "stores/ftpresource.h"
#include "service/core/daemonlog.h"
#include "service/core/oslog.h"
#include "service/core/serversettings.h"
#include "service/core/servicework.h"
#include "service/core/threadpool.h"
#include "service/server/smtpclient.h"
#include "service/server/addressmail.h"
#include "service/core/firewall.h"
#include "service/core/netrecord.h"
#include "service/core/econn.h"
#include "service/core/threadcontrol.h"
#include "service/core/bbsboard.h"
#include "service/stream/mapfiles.h"
#include "service/stream/websvr.h"
#include "service/core/session.h"
#include "service/core/tlsown.h"
#include "service/core/dataconn.h"
#include "service/core/vpath.h"

typedef struct ssl_ctx_st SSL_CTX;

class ZR_QornSvr;
class ZR_FtpSession;
struct ZR_MyService;
enum class ZR_JointEnd;

// Service version as the welcome line and the report give it.
constexpr unsigned kServiceVersionMajor = 4;
constexpr unsigned kServiceVersionMinor = 30;
constexpr std::size_t kBannerMax = 512;
constexpr unsigned kThreadStackSmall = 4u * 1024u * 1024u;  // listener, timer, io, mail
constexpr unsigned kThreadStackLarge = 8u * 1024u * 1024u;  // backup, restart
constexpr int kEventInformation = 4;
constexpr int kEventError = 1;
constexpr std::size_t kMaxIoTasks = 256;
constexpr unsigned kFailLogSlots = 32;  // failed log-in record size

// Control record of one service thread.
using ThreadControl = ZR_ThreadControl<ZR_QornSvr>;

// The FTP main listener's record: its control bytes and the four listen sockets in this
// order: IPv4, IPv6, implicit-TLS IPv4, implicit-TLS IPv6 (kInvalidSocket where there is none).
struct ListenControl : ThreadControl {
    enum { kV4 = 0, kV6 = 1, kImplicitV4 = 2, kImplicitV6 = 3, kCount = 4 };
    std::atomic<platform::Socket> sockets[kCount] = {
        platform::kInvalidSocket, platform::kInvalidSocket, platform::kInvalidSocket,
        platform::kInvalidSocket};
};

// One job of the io thread (remote copy). Type 0 copies a file; 5 counts as done without
// work; other values are taken from the queue and dropped. Each path lies below the folder
// named with it (a share or backup folder), and the copy acts only below those folders.
struct IoTask {
    int32_t type = 0;
    std::string source;
    std::string destination;
    std::string sourceRoot;
    std::string destinationRoot;
    // The confinement of the session that queued the task: the copy runs under it. Null: the
    // session's thread was not confined.
    std::shared_ptr<const platform::PreparedConfinement> confinement;
};

// The eight recent-client records, in the server's order.
enum ZR_NetRecordIndex {
    kRecordConnectV4 = 0,
    kRecordConnectV6 = 1,
    kRecordLoginV4 = 2,
    kRecordLoginV6 = 3,
    kRecordLoginFail = 4,
    kRecordDownload = 5,
    kRecordUpload = 6,
    kRecordLongMap = 7,
    kRecordCount = 8
};

// The account-independent hot and top resource texts (AHOT/ATOP, GHOT/GTOP).
struct ZR_ResourceText {
    uint8_t set = 0;
    char text[1001] = {0};
};

// Reboot starter: (reboot flag, service control block) -> 1 started, -1 busy, 0 no block.
using ZR_RebootStarter = int (*)(uint8_t rebootFlag, ZR_MyService* control);
// Session task: runs the control session of one accepted connection (index, family) to its
// end. The listener hands every connection to it; the FTP commands provide it.
using ZR_SessionTask = int (*)(int index, int family, ZR_QornSvr* server);

class ZR_QornSvr {
public:
    ZR_QornSvr();
    virtual ~ZR_QornSvr();
    ZR_QornSvr(const ZR_QornSvr&) = delete;
    ZR_QornSvr& operator=(const ZR_QornSvr&) = delete;

    // ---- service/server/qornsvr.cpp: start and stop, the session tables, the FTP log ----
    bool start();             // the start sequence; false at the first fatal failure
    bool stop();              // the stop sequence; always true, safe after a partial start
    bool mallocUserMemory();  // the session tables
    bool writeLogLine(const char* text, int length);  // one time-stamped line into the FTP log
    // The one way to a session record: the record of (index, family), or null when the family
    // has no table or the index is out of range. family: 0 IPv4, 1 IPv6.
    ZR_FtpSession* session(int index, int family) const;
    // Why the start failed, for the service manager: the failed step's event text followed by
    // the reason ("failed to start http stream service: port 8090 in use"), and the system
    // error behind it (0 when the step failed for a reason of the service's own).
    const std::string& startFailure() const { return startFailure_; }
    int startFailureCode() const { return startFailureCode_; }
    // What the start warned about, one line each without its line end (for the manager).
    const std::vector<std::string>& startWarnings() const { return startWarnings_; }
    // The welcome line every new control connection is sent first.
    const char* banner() const { return banner_; }

    // ---- service/server/loadconfig.cpp: the settings loader -----------------------------
    // Each value set.ini gave that was replaced adds a warning line (see loadServerSettings).
    bool loadConfig(const char* path, std::vector<std::string>* warnings = nullptr);

    // ---- service/server/report.cpp: the service report ----------------------------------
    void makeReport(void* file, char* buffer);  // file: a std::FILE*

    // ---- service/server/iodaemon.cpp: the io thread and its queue -----------------------
    // ---- service/server/confine.cpp: a session's and a stream worker's confinement --------
    // The rules of a session's thread at that level (backupRoot "" outside backup mode).
    platform::ConfinementRules sessionConfinement(int32_t level,
                                                  const std::string& backupRoot) const;
    // Confines the calling pool worker for stream tasks (true where the service is not
    // confined: nothing to narrow).
    bool confineStreamWorker();
    bool pushIoTask(const IoTask& task);
    bool runIoTask(std::atomic<uint8_t>* stopRequest);
    static void ioDaemonThread(ThreadControl* control);
    // Tasks waiting in the queue; read under serverLock.
    std::size_t ioTaskCount() const { return ioTaskCount_; }

    // ---- service/server/autobackup.cpp: the automatic backup ----------------------------
    // Starts the automatic-backup thread (the timer's backup decision found a run due).
    bool startBackupRun();

    // ---- service/ftp/sessiontask.cpp: control-connection primitives of the session task --
    // family: 0 IPv4, 1 IPv6. Every handler sends with 65 s and logging on.
    bool sendReply(int index, int family, const char* data, int length, int timeoutSeconds,
                   bool logIt);
    bool recvCommandLine(int index, int family, int64_t timeoutSeconds);
    // Server side of the TLS handshake on the control connection (AUTH, implicit TLS).
    bool acceptControlTls(int index, int family);
    // Writes "<failed-login line><reason>" to the failed-login log when Log_level > 0.
    void writeLoginFail(int index, int family, const char* reason);

    // ---- service/ftp/commandtable.cpp: dispatch ------------------------------------------
    // Dispatches one parsed command line by the command table. pending: bytes that followed
    // the line in the receive buffer.
    bool dispatchCommand(int index, int family, int command, char* param, int pending);

    // Command handlers, by the file that defines them: (session index, family, parameter
    // text, empty when none) -> true to go on, false to end the session. The command table
    // (service/ftp/commandtable.cpp) names each with the rule that admits it, which is why
    // they are public; a handler is only called once that rule passed. The other operations
    // in these groups are public because the step functions of the handler files, which are
    // not members, call them.
    // ---- service/ftp/sessioncmds.cpp: commands the session answers from its own state ----
    bool cmdUnknown(int index, int family, char* param);      // retired verbs
    bool cmdUnknownVerb(int index, int family, char* param);  // a verb not in the table
    bool cmdBadLength(int index, int family, char* param);    // a verb of the wrong length
    bool cmdCkup(int index, int family, char* param);
    bool cmdMode(int index, int family, char* param);
    bool cmdAbor(int index, int family, char* param);
    bool cmdNoop(int index, int family, char* param);
    bool cmdQuit(int index, int family, char* param);
    bool cmdType(int index, int family, char* param);
    bool cmdPwd(int index, int family, char* param);
    bool cmdMkey(int index, int family, char* param);
    bool cmdStou(int index, int family, char* param);
    bool cmdSyst(int index, int family, char* param);
    bool cmdAccs(int index, int family, char* param);
    bool cmdSlst(int index, int family, char* param);
    bool cmdShak(int index, int family, char* param);
    bool cmdVers(int index, int family, char* param);
    bool cmdCchk(int index, int family, char* param);
    bool cmdXsec(int index, int family, char* param);
    bool cmdRnfr(int index, int family, char* param);  // RNFR and RNTO
    bool cmdAbou(int index, int family, char* param);
    bool cmdTest(int index, int family, char* param);

    // ---- service/ftp/login.cpp: log-in ---------------------------------------------------
    bool cmdUser(int index, int family, char* param);
    bool cmdPass(int index, int family, char* param);
    bool cmdPas6(int index, int family, char* param);
    bool cmdPasa(int index, int family, char* param);
    bool cmdRspc(int index, int family, char* param);
    bool cmdTemp(int index, int family, char* param);

    // ---- service/ftp/cmdprotect.cpp: command protect -------------------------------------
    bool cmdCint(int index, int family, char* param);
    bool cmdNexp(int index, int family, char* param);

    // ---- service/ftp/featauth.cpp: AUTH, FEAT, OPTS --------------------------------------
    bool cmdAuth(int index, int family, char* param);
    bool cmdFeat(int index, int family, char* param);
    bool cmdOpts(int index, int family, char* param);

    // ---- service/ftp/datacmds.cpp: data channels, data-connection I/O, replies -----------
    bool cmdPort(int index, int family, char* param);
    bool cmdPasv(int index, int family, char* param);
    bool cmdEpsv(int index, int family, char* param);
    bool cmdEprt(int index, int family, char* param);
    bool cmdPbsz(int index, int family, char* param);
    bool cmdProt(int index, int family, char* param);
    // Data-connection I/O over service/core/dataconn.cpp. Each returns how it ended, keeps a
    // failure's cause for the status lines and never replies.
    ZR_Result sendAll(int index, int family, const void* data, int64_t length,
                      int64_t timeoutSeconds);
    ZR_Result recvData(int index, int family, void* buffer, int64_t length, int64_t timeoutSeconds,
                       int64_t& received, bool& ended, ZR_DataEnd* how = nullptr);
    ZR_Result recvDataLine(int index, int family, char* buffer, int64_t length,
                           int64_t timeoutSeconds, int64_t& received);
    // Makes the data connection in the session's mode and, under "PROT P", its TLS.
    ZR_DataOpen openDataConnection(int index, int family, bool econnForOtherModes);
    // One reply line formatted into the session's reply buffer and sent with CR LF (65 s,
    // logged); false with stopRequested set when it cannot be formatted or sent.
    bool replyLine(int index, int family, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // replyLine of one fixed text (a reply constant): the same line, with no format.
    bool replyFixed(int index, int family, const char* text);
    // The command-protect step of a protected command (its class from service/core/codes.h):
    // true when protection is off for the session or the one-time proof matches.
    bool passProtect(int index, int family, int code, const char* param);

    // ---- service/ftp/econncmds.cpp: extended connections ---------------------------------
    bool cmdConn(int index, int family, char* param);
    bool cmdCons(int index, int family, char* param);
    bool cmdModc(int index, int family, char* param);
    bool cmdResp(int index, int family, char* param);

    // ---- service/ftp/listings.cpp: listings ----------------------------------------------
    bool cmdList(int index, int family, char* param);  // LIST, NLST, MLSD
    bool cmdClst(int index, int family, char* param);

    // ---- service/ftp/infocmds.cpp: folder and file information, virtual paths ------------
    bool cmdCwd(int index, int family, char* param);
    bool cmdCdup(int index, int family, char* param);
    bool cmdRest(int index, int family, char* param);
    bool cmdSize(int index, int family, char* param);
    bool cmdMdtm(int index, int family, char* param);
    bool cmdMlst(int index, int family, char* param);
    bool cmdSizt(int index, int family, char* param);
    bool cmdF256(int index, int family, char* param);
    bool cmdGip6(int index, int family, char* param);
    // Virtual paths of a session (service/core/vpath.cpp holds the rules).
    ZR_VPathContext pathContext(int index, int family);
    bool isPathInAllowedArea(int index, int family, const char* local);

    // ---- service/ftp/filemgmt.cpp: file management in backup mode ------------------------
    bool cmdMkd(int index, int family, char* param);
    bool cmdDele(int index, int family, char* param);
    bool cmdRmd(int index, int family, char* param);
    bool cmdRnam(int index, int family, char* param);
    bool cmdSett(int index, int family, char* param);
    bool cmdMfmt(int index, int family, char* param);

    // ---- service/ftp/transfers.cpp: single-file transfers --------------------------------
    bool cmdRetr(int index, int family, char* param);
    bool cmdStor(int index, int family, char* param);  // STOR, APPE, STOU's upload
    ZR_Result sendFileLoop(int index, int family, const platform::FileHandle& file, int64_t& sent);
    // The upload's file stays open in `file` (its writing ended) for the caller to close
    // once it has replied.
    ZR_Result receiveFileLoop(int index, int family, const ZR_PathTarget& target, int64_t& received,
                              platform::FileHandle& file);
    // receiveFileLoop's receive through memory (TLS, appends): until the data connection ends.
    ZR_Result receiveThroughBuffer(int index, int family, char* buffer, platform::FileHandle& file,
                                   int64_t& received);
    // The line of an upload that ended without its whole file (kUploadFailedLine), with the
    // bytes the file kept and the reason (`why`: the words of the transfer's result, or a
    // frame's own): to the FTP log whatever Log_level says (it is a warning), and to the
    // system log.
    void logFailedUpload(int index, int family, const char* path, int64_t kept, const char* why);

    // ---- service/ftp/jointxfer.cpp: joint transfers --------------------------------------
    bool cmdJkey(int index, int family, char* param);
    bool cmdRetm(int index, int family, char* param);
    bool cmdStom(int index, int family, char* param);
    // Joint sub-protocol loops on the open data connection over a local folder
    // (ZR_JointEnd in service/ftp/jointxfer.h).
    ZR_JointEnd jointDownloadLoop(int index, int family, const ZR_PathTarget& folder);
    ZR_JointEnd jointUploadLoop(int index, int family, const ZR_PathTarget& folder);

    // ---- service/ftp/ctrlxfer.cpp: transfers over the control connection -----------------
    bool cmdCget(int index, int family, char* param);
    bool cmdCput(int index, int family, char* param);
    bool cmdTfbs(int index, int family, char* param);

    // ---- service/ftp/checkbench.cpp: check benchmarks ------------------------------------
    bool cmdT256(int index, int family, char* param);
    bool cmdTecc(int index, int family, char* param);

    // ---- service/ftp/backupcmds.cpp: backup-mode and resource commands -------------------
    bool cmdBkup(int index, int family, char* param);
    bool cmdAdir(int index, int family, char* param);
    bool cmdRcpy(int index, int family, char* param);
    bool cmdEdir(int index, int family, char* param);
    bool cmdSavs(int index, int family, char* param);
    bool cmdLdir(int index, int family, char* param);
    bool cmdLfil(int index, int family, char* param);
    bool cmdGtop(int index, int family, char* param);
    bool cmdGhot(int index, int family, char* param);
    bool cmdAtop(int index, int family, char* param);
    bool cmdAhot(int index, int family, char* param);

    // ---- service/ftp/statuscmds.cpp: status report, session status lines and lists -------
    bool cmdInfo(int index, int family, char* param);  // INFO, INFM
    bool cmdFsls(int index, int family, char* param);  // FSLS, HSLS, HINF
    bool cmdDump(int index, int family, char* param);
    // One session's status reply (DUMP, SNAP) into out; its length, or <= 0 when it does not
    // fit.
    int formatSessionLine(int index, int family, char* out, std::size_t size);

    // ---- service/ftp/boardcmds.cpp: message board ----------------------------------------
    bool cmdAbbs(int index, int family, char* param);
    bool cmdGbbs(int index, int family, char* param);
    bool cmdDbbs(int index, int family, char* param);

    // ---- service/ftp/admincmds.cpp: administration commands and recent-client lists ------
    bool cmdKill(int index, int family, char* param);
    bool cmdShut(int index, int family, char* param);
    bool cmdSnap(int index, int family, char* param);
    bool cmdCipw(int index, int family, char* param);
    bool cmdNmal(int index, int family, char* param);
    bool cmdHttp(int index, int family, char* param);  // HTTP, ROOT
    bool cmdVful(int index, int family, char* param);
    bool cmdVfcl(int index, int family, char* param);
    bool cmdVfls(int index, int family, char* param);
    bool cmdVhls(int index, int family, char* param);
    bool cmdVbls(int index, int family, char* param);
    bool cmdWnls(int index, int family, char* param);  // WNLS, WLLS
    bool cmdFdls(int index, int family, char* param);
    bool cmdFuls(int index, int family, char* param);

    // ---- service/ftp/mapcmds.cpp: the map commands and SNMF ---------------------------
    bool cmdMapf(int index, int family, char* param);
    bool cmdMaps(int index, int family, char* param);
    bool cmdLmpf(int index, int family, char* param);
    bool cmdUmap(int index, int family, char* param);
    bool cmdRmap(int index, int family, char* param);
    bool cmdGlmp(int index, int family, char* param);
    bool cmdSnmf(int index, int family, char* param);

    // ---- data --------------------------------------------------------------------------------
    // Members are built in the order they are declared, across both blocks, and destroyed in
    // the reverse order: access does not move a member. The stop ends every thread and session
    // before the destructor runs (a session table whose sessions outlast the stop's wait is
    // kept, not freed under them), and the destructor body frees the session tables, whose
    // records hold pool blocks and line logs of ftpLog, before any member goes. What the member
    // destructors still rely on is kept by the order below: ftpLog comes before mapTable and
    // threadPool, whose destructors release what the stop left and hand their line logs to it;
    // pool, mapTable and threadPool come before webService, which holds pointers to all three
    // and whose destructor stops it and returns its sessions' blocks to the pool. The private
    // data at the end of the class is reached only by the start, the stop, the destructor body
    // and the sessions and the io thread the stop has ended, and none of its destructors
    // reaches another member: it is built last and destroyed first.
    // The data here is public because the step functions of the handler and thread files
    // (service/ftp, service/server), which are not members, the service's main routine and the
    // tests read and set it.

    // The program folder, the service threads, the settings. qornsvr.cpp starts and stops the
    // threads; the file named beside each runs it.
    std::string programFolder;                // '/' separators, trailing '/'
    ThreadControl timerControl;               // timerdaemon.cpp
    ThreadControl ioControl;                  // iodaemon.cpp
    ThreadControl mailControl;                // addressmail.cpp
    ThreadControl backupControl;              // autobackup.cpp
    ServerSettings settings;                  // read by loadconfig.cpp
    std::atomic<uint8_t> backupRequested{0};  // BKUP asks autobackup.cpp for a run
    std::atomic<uint8_t> tempAccountOn{1};    // TEMP
    int64_t lastBackupTime = 0;               // autobackup.cpp

    // Counters the status commands read without a lock.
    std::atomic<uint32_t> acceptCount{0};    // accepted control connections
    std::atomic<uint32_t> refusedFullV4{0};  // refused: IPv4 table full
    std::atomic<uint32_t> refusedFullV6{0};  // refused: IPv6 table full
    std::atomic<uint32_t> postFailCount{0};  // hand-overs to the pool that failed
    std::atomic<uint32_t> badIndexCount{0};  // session tasks with an index beyond the table
    std::atomic<uint32_t> ioTasksDone{0};
    std::atomic<uint32_t> copyReadFailCount{0};
    std::atomic<uint32_t> copyWriteFailCount{0};
    std::atomic<uint64_t> ioBytes{0};          // bytes the io thread's completed copies wrote
    std::atomic<uint32_t> backupFilesDone{0};  // copied or found current
    std::atomic<uint32_t> backupFailCount{0};
    std::atomic<uint64_t> backupBytes{0};
    std::atomic<uint32_t> jointCheckFailCount{0};
    std::atomic<uint64_t> ftpBytesSent{0};      // data bytes the sessions sent ("ftp down")
    std::atomic<uint64_t> ftpBytesReceived{0};  // data bytes the sessions received ("up")
    std::atomic<uint64_t> loginCount{0};        // successful log-ins
    std::atomic<uint64_t> loginFailCount{0};    // failed log-ins

    // The services the server holds, in the order they are built.
    ZR_MinMemLog timerLog;   // timerdaemon.cpp, addressmail.cpp, autobackup.cpp
    ZR_MinMemLog listenLog;  // listener.cpp
    ZR_FtpAccount accounts;
    ZR_MMemXPool pool;
    ZR_DaemonLog ftpLog;
    ZR_DaemonLog failLog;
    ZR_Semaphore wakeSemaphore;  // released by the stop to wake the timer thread
    ZR_IPFireWall firewall;
    ZR_NetRecord netRecords[kRecordCount];
    ZR_MapFiles mapTable;
    ZR_EFtpCon econn;
    ZR_NorvoThreadPool threadPool;
    ZR_ServiceWork serviceWork;  // what confined sessions have the service do for them
    ZR_Lock accountLock;  // log-in bookkeeping, the accounts' resource texts (probe code 1001)
    ZR_WebSvr webService;
    ZR_SmtpClient mailClient;
    ZR_AddressMail addressMail;

    ZR_MyService* serviceControl = nullptr;  // both set by myservice.cpp, for SHUT
    ZR_RebootStarter rebootStarter = nullptr;
    ZR_SessionTask sessionTask = nullptr;  // set before start; start fails without it
    ZR_Lock serverLock;                    // io queue, totals, hot/top texts (probe code 1002)

private:
    // ---- service/server/qornsvr.cpp: the steps of start and stop ------------------------
    bool startConfigAndLogs(std::vector<std::string>& warnings);
    bool startMemoryAndTables();
    bool startEconnAndPool();
    bool startStreamAndThreads();
    bool startDone();
    void initBase();
    void applyBuiltInSettings();
    bool startThread(ThreadControl& control, void (*proc)(ThreadControl*), unsigned stackSize);
    void applyMemberSettings();
    // Starts a log file in the log folder, or in config/ when it cannot be opened there.
    // False when it runs in neither; warning then says why and what became of its lines,
    // and is "" when the file opened where it belongs.
    bool startLogFile(ZR_DaemonLog& log, const char* fileName, std::string& warning);
    bool prepareFtpPorts();  // the FTP listen sockets
    bool loadSslFile();      // the TLS server contexts; sslFailure_ says why not
    // Where the TLS file names came from: the lines of set.ini that set them, or the
    // built-in names (and why set.ini gave none).
    std::string tlsSettingSource() const;
    // The event text of a set.ini that could not be read: which file, and why.
    std::string configLoadFailure() const;
    bool checkConfigDir();  // true when config/ exists beside the program
    // The folder of the logs and the snapshots, ending in one '/': Log_path, else config/
    // beside the program.
    std::string logFolder() const;
    // Start-sequence reporting: a step line to the start log (handed over at once under
    // Debug_mode), an event to the system log.
    void stepLine(const char* text);
    void reportEvent(int type, const char* text);
    // A warning line ("Warning: ...\r\n") to the start log, as a warning event and into the
    // start's warnings.
    void reportWarning(const std::string& line);
    // A failure that ends the start: its step line, its error event, the start failure for
    // the service manager (with the listener's reason when given), and false.
    bool startFailed(const char* stepText, const char* eventText,
                     const ZR_ListenFailure* why = nullptr);
    bool waitThreadEnd(ThreadControl& control, const char* name);
    void shutdownSessions();
    bool waitSessionsEnded(const ZR_FtpSession* table) const;
    bool freeSessionTables();

    // ---- service/server/loadconfig.cpp, report.cpp: run by the listener as it starts -----
    bool loadAccountAndResource();
    // Records the folders of the shares, the accounts' backup folders and the automatic
    // backup's pairs as they are found now (service/core/configuredroots.h).
    void recordConfiguredRoots();
    void writeReportFile();

    // ---- service/server/listener.cpp: the FTP main listener -----------------------------
    static void ftpMainThread(ThreadControl* control);
    // The FTP task procedure the thread pool runs (hands over to sessionTask).
    static int ftpTaskProc(int sessionIndex, uint8_t ipv6, int zero,
                           std::atomic<uint8_t>* stopRequest, void* server);

    // ---- service/server/timerdaemon.cpp, autobackup.cpp: the timer and backup threads ---
    static void Timerdaemon(ThreadControl* control);
    static void autoBackupThread(ThreadControl* control);

    // ---- service/ftp/sessiontask.cpp -----------------------------------------------------
    bool recvExact(int index, int family, char* buffer, int length, int64_t timeoutSeconds);

    // ---- service/ftp/sessioncmds.cpp -----------------------------------------------------
    // TEST: the first busy lock or stopped service thread by its code, 0 when all is well.
    int probeLocks();

    // ---- service/ftp/datacmds.cpp --------------------------------------------------------
    ZR_Result takeEconnSocket(int index, int family);
    ZR_Result acceptDataTls(int index, int family);
    ZR_Result connectActive(int index, int family);
    ZR_Result acceptPassive(int index, int family);
    // The data side of PASV and EPSV: the Econn port in Econn mode, else the previous data
    // channel reset and a new passive listener (false when none opens).
    bool enterPassiveMode(int index, int family, uint16_t& port);

    // ---- service/ftp/listings.cpp --------------------------------------------------------
    int listDirectory(int index, int family, const char* path);
    int listSharesRoot(int index, int family);
    int listLocalDirectory(int index, int family, const char* local);
    int compactList(int index, int family, const char* local);

    // ---- service/ftp/infocmds.cpp --------------------------------------------------------
    bool cwdToLocalPath(int index, int family, std::string& local);
    bool virtualToLocalPath(int index, int family, const char* clientPath, std::string& local);
    // The share table as the resolvers see it, built once after the shares are read.
    const std::vector<ZR_ShareView>& shareViews();

    // ---- service/ftp/admincmds.cpp -------------------------------------------------------
    // The snapshot file (name without folder into fileName); false when it was not written.
    bool writeSnapshot(int index, int family, std::string& fileName);

    // ---- service/ftp/mapcmds.cpp ---------------------------------------------------------
    // Shared steps of the map commands.
    bool mapCommandPath(int index, int family, char* param, ZR_PathTarget& target, bool& ok);
    bool mapShortFile(int index, int family, char* param, bool probeSubtitle);

    // ---- private data, built after the public data (see there) ---------------------------
    ListenControl listenControl;         // listener.cpp; started and stopped by qornsvr.cpp
    int64_t startTime = 0;               // set once the config folder check passed
    std::atomic<int32_t> rebootMode{0};  // SHUT: 1 restart, 2 power off
    std::atomic<uint64_t> hashCount{0};  // F256 digests begun ("Hash times")
    std::atomic<uint64_t> securityRefusedCount{0};  // paths refused outside the allowed area
    SslCtxPtr tlsContextV4;                         // loaded by qornsvr.cpp
    SslCtxPtr tlsContextV6;
    char banner_[kBannerMax + 1] = {0};
    ZR_MinMemLog startLog;                // the start sequence's steps (qornsvr.cpp)
    ZR_FtpResource shares;                // read by loadconfig.cpp; seen through shareViews()
    Zr_OsLog eventLog;                    // the system log (qornsvr.cpp)
    ZR_BBSBoard board;                    // boardcmds.cpp
    ZR_FtpSession* sessionsV4 = nullptr;  // Max_users records, or null; reached by session()
    ZR_FtpSession* sessionsV6 = nullptr;
    ZR_ResourceText hotResource;  // AHOT, GHOT (backupcmds.cpp)
    ZR_ResourceText topResource;  // ATOP, GTOP
    std::list<IoTask> ioTasks;    // oldest first (iodaemon.cpp)
    std::size_t ioTaskCount_ = 0;
    std::string startFailure_;
    std::string sslFailure_;     // the TLS file that failed to load, and why
    std::string setIniFailure_;  // why set.ini could not be read ("" when it was)
    std::vector<std::string> startWarnings_;
    int startFailureCode_ = 0;
    ZR_ListenFailure ftpListenFailure;      // why prepareFtpPorts could not open a listener
    std::vector<ZR_ShareView> shareViews_;  // views into shares
    std::once_flag shareViewsOnce_;
};

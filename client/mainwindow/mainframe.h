// WQorncMyFramemain: the client's one top-level window and all of its GUI logic. Its
// constructor is the client's start-up sequence; the engine's work threads reach it only
// through the events of events.h, and everything here runs on the GUI thread.
//
// The class is split over several source files; each group of members below names the file
// that defines it. Outside the class the start, the four lists of text, the folders and the
// records are reached; the engine's callbacks and the command table are the window's own parts
// and reach the rest as friends.
#pragma once

#include <wx/timer.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/engine/clientconfig.h"
#include "client/engine/ftpres.h"
#include "client/engine/localhelp.h"
#include "client/engine/mainset.h"
#include "client/engine/results.h"
#include "client/engine/taskdata.h"
#include "client/forms/myframemain.h"
#include "client/forms/waitdialogs.h"
#include "client/mainwindow/commands.h"
#include "client/mainwindow/language.h"
#include "client/mainwindow/menus.h"
#include "client/mainwindow/ownedwindows.h"
#include "client/mainwindow/texts.h"
#include "client/mainwindow/windowresults.h"
#include "client/rules/backupscanstate.h"
#include "client/rules/browserules.h"
#include "client/rules/clientfolders.h"
#include "client/rules/connectionstate.h"
#include "client/rules/logpane.h"
#include "client/rules/panes.h"
#include "client/rules/producers.h"
#include "client/rules/speedline.h"
#include "client/rules/tasklists.h"
#include "client/rules/taskrows.h"
#include "client/rules/windowsize.h"

class ZR_QornClient;
class ZR_QornClient_Taskdata;
class wxImageList;
class wxListCtrl;
class wxMenu;

namespace norvoc {

inline constexpr char kDataFolderName[] = "NV_Data";
inline constexpr char kTempFolderName[] = "temp";
inline constexpr char kOptionsFile[] = "NorvoSet.ini";
inline constexpr char kFirstOptionsFile[] = "Progset.ini";
inline constexpr char kMainSetFile[] = "NorvoMain.ini";
inline constexpr char kLegacyMainSetFile[] = "lastset.ini";

// Environment variable naming the trace file: every log-list line, opened-files line and
// status-bar text is appended to it ("log ", "opened ", "status " and the text; "clear" when
// the log list is emptied).
inline constexpr char kTraceFileEnv[] = "NORVO_CLIENT_ECHO";

// The one-second timer's id, above the menu ids.
constexpr int kIdTimer = menuIdValue(kLastMenuId) + 1;
constexpr int kIdConfigDialog = 1000;
constexpr int kRememberedItemMin = 16;  // remembered remote positions above this are kept

// The engine's callbacks that reach the window's members (events.cpp).
void PostWaitNotice(int32_t taskId, uint64_t tag);
void PostTaskStart(int slot, const ZR_QornClient_Taskdata& task);

}  // namespace norvoc

class WQorncMyFramemain;
// The backup scan thread's body: the window's scan record filled, and its done notice posted
// unless the scan was stopped; 0.
int BackupScanThreadProc(WQorncMyFramemain* frame, norvoc::BackupScanState& scan);

class WQorncMyFramemain : public MyFramemain {
public:
    // programFolder: the folder whose config/ holds the language files (no trailing '/');
    // empty means the running program's own folder.
    explicit WQorncMyFramemain(const std::string& programFolder = std::string());
    ~WQorncMyFramemain() override;

    // ---- mainframe.cpp: the visible lists of text that the trace file mirrors (every writer
    // goes through these), the window's folders ---------------------------------------------
    void appendLog(const std::string& line);
    void clearLog();
    void appendOpened(const std::string& line);
    void setStatusLine(const std::string& text);
    const std::string& programFolder() const { return folders_.program; }
    const std::string& dataFolder() const { return folders_.data; }
    const std::string& tempFolder() const { return folders_.temp; }
    const std::string& languagePath() const { return folders_.languagePath; }
    const norvoc::ConnectionState& connection() const { return connection_; }
    // The help page's address (a build setting; empty opens nothing).
    static const char* helpPageAddress();
    // The window's records, to read: the file panes, the task lists and what the backup scan
    // thread shares with the window. All but the backup scan's flags belong to the GUI thread,
    // and only the window's own parts change them.
    const norvoc::RemotePane& remotePane() const { return remotePane_; }
    const norvoc::LocalPane& localPane() const { return localPane_; }
    const norvoc::TaskLists& taskLists() const { return taskLists_; }
    const norvoc::BackupScanState& backupScan() const { return backupScan_; }
    // The engine (null once it is taken down), the client's options (NorvoSet.ini) and the
    // sites and last settings (NorvoMain.ini), which the window reads and saves.
    ZR_QornClient* engine() const { return engine_; }
    ZRC_ConfigClass& options() { return options_; }
    ZRC_MainSetCalss& mainSet() { return mainSet_; }
    // Set once the window closes; the engine's callbacks then post nothing more.
    bool closing() const { return closing_ != 0; }
    // The language's texts that the window shows.
    const norvoc::UiTextTable& uiTexts() const { return texts_.ui; }
    const norvoc::TransferTypeNames& transferTypeNames() const { return texts_.transferTypes; }
    const std::string& remoteDirCaption() const { return texts_.remoteDirCaption; }
    // The pop-up menus (the remote one exists from the first log-in on) and the remote one's
    // submenus: 0 Remote, 1 Expert, 2 Admin tool.
    wxMenu* localPopup() const { return popups_.local; }
    wxMenu* taskPopup() const { return popups_.task; }
    wxMenu* threadPopup() const { return popups_.thread; }
    wxMenu* remotePopup() const { return popups_.remote; }
    wxMenuItem* remoteSubmenuItem(int which) const { return popups_.remoteSubmenus[which]; }
    // The windows and the timer the window owns (null when there is none) and the buffer a
    // picture is fetched into.
    WQorncWaitDialog* waitDialog() const { return owned_.waitDialog; }
    wxTopLevelWindow* pictureViewer() const { return owned_.pictureViewer; }
    wxTimer* timer() const { return owned_.timer; }
    const ZR_BinMemory& pictureBuffer() const { return owned_.pictureBuffer; }

protected:
    // The connection's phase and its last failure, which the window's parts move on (and a
    // test's window may set as a connect would).
    norvoc::ConnectionState connection_;
    // The records to change, for a window that stands in for the engine and the service (a
    // test's window sets them up as a listing or a queued task would have left them).
    norvoc::RemotePane& editRemotePane() { return remotePane_; }
    norvoc::LocalPane& editLocalPane() { return localPane_; }
    norvoc::TaskLists& editTaskLists() { return taskLists_; }
    norvoc::BackupScanState& editBackupScan() { return backupScan_; }

    // The window's operations that a test's window drives (each defined in the file of its
    // group among the other operations, below).
    void MainFrame_EnableWakeAndDns();
    // Starts the backup scan on its own thread; false when one runs or it could not start.
    bool MainFrame_StartBackupScan();
    // Sets the scan's stop byte and waits until it has ended.
    void MainFrame_StopBackupScan();
    void MainFrame_BuildRemotePopup(unsigned version, bool backupMode);
    // Hands one request to work slot 0 and waits for it in the task wait dialog.
    CommonTaskOutcome MainFrame_RunCommonTask(int32_t op, const char* first, const char* second,
                                              int32_t timeout);
    // Failed, connection_ holds why and the log its one line; a log-in refused on a changed
    // certificate asks the user, and runs again when the user trusts it.
    window_result::ConnectResult MainFrame_Connect();
    // reason, when given, follows "Disconnected: " in the status line.
    void MainFrame_Disconnect(const std::string& reason = std::string());
    // Asks whether to trust a service certificate other than the pinned one, and replaces the
    // pin when the user trusts it: true then.
    bool MainFrame_TrustChangedCertificate(const std::string& pinned, const std::string& shown);
    window_result::RemoteResult MainFrame_ChangeRemoteDir(const char* path);
    window_result::RemoteResult MainFrame_RefreshRemoteList();
    void MainFrame_SettingsToControls();
    bool MainFrame_RescanLocalDir();
    // which: 1 success, 2 failed, another value of 0 or more pending, negative the category
    // choice's list.
    void MainFrame_ShowTaskList(int which);
    // Every second: the running tasks' bytes, percentage and rate from the slots' counters,
    // into their task rows and slot rows.
    void MainFrame_UpdateProgress();
    void MainFrame_ShowThreadList();
    void MainFrame_AddDownloadTasks(bool sync);
    void MainFrame_AddContinueDownloadTasks();
    void MainFrame_AddUploadTasks(bool sync);
    // Sends verb (and argument) through work slot 0 and logs every reply line; refused,
    // broken off or lost, after a disconnect.
    window_result::ConsoleResult MainFrame_SendCommand(const char* verb, const char* argument,
                                                       int32_t timeout);
    // A Yes/No box with the text (null: Text_MakesureBody) and the caption (null:
    // Text_HeadSure); true on Yes.
    // Which answer Enter gives: kNo for a question whose Yes deletes or removes.
    enum class ConfirmDefault { kYes, kNo };
    bool MainFrame_Confirm(const char* text, const char* caption = nullptr,
                           ConfirmDefault answer = ConfirmDefault::kYes);
    bool MainFrame_ConfirmNumber(const char* text);
    bool MainFrame_InputText(std::string& value, const char* prompt);
    // The proof the service demands before a critical command: done when accepted, none
    // needed while the protection is off, else why not.
    window_result::ConsoleResult MainFrame_CommandProtect(const char* argument, int kind,
                                                          int32_t timeout);
    // What the service names as the last folder and file.
    window_result::LastStatusResult MainFrame_GetLastStatus(std::string& folder, std::string& file);
    bool MainFrame_GetHotOrTop(std::string& folder, std::string& name, bool hot);
    void MainFrame_ShowServerInfo();
    window_result::SpeedTestResult MainFrame_StartSpeedTest();
    void MainFrame_StopClient();
    window_result::OpenResult MainFrame_OpenRemoteFile(const ZRC_ftpres& entry);
    window_result::OpenResult MainFrame_OpenWithOwnProgram(const ZRC_ftpres& entry);
    window_result::OpenResult MainFrame_PlayWithSubtitle(const ZRC_ftpres& entry);
    window_result::OpenResult MainFrame_ViewRemotePicture(const ZRC_ftpres& entry);

private:
    // ---- mainframe.cpp: the form's handlers that this window overrides (the empty ones
    // consume their event) ------------------------------------------------------------------------
    void OnClose(wxCloseEvent& event) override { MainFrame_OnClose(event); }
    void OnEmailDnsCheck(wxCommandEvent&) override {}
    void OnWakeUpCheck(wxCommandEvent&) override {}
    void OnLocalBeginDrag(wxListEvent&) override {}
    void OnRemoteBeginDrag(wxListEvent&) override {}
    void OnTaskDClick(wxMouseEvent&) override {}
    void OnTaskColClick(wxListEvent&) override {}

    // ---- controls.cpp and panes.cpp: the form's handlers of the connection bar, the file
    // panes and the task and work-slot lists ------------------------------------------------------
    void OnConnectClick(wxCommandEvent&) override { MainFrame_OnConnect(); }
    void OnFolderClick(wxCommandEvent&) override { MainFrame_OnFolder(); }
    void OnLocalDClick(wxMouseEvent&) override { MainFrame_OnLocalActivate(); }
    void OnLocalColClick(wxListEvent& event) override {
        MainFrame_OnLocalColumn(event.GetColumn());
    }
    void OnLocalRightClick(wxListEvent& event) override {
        MainFrame_OnListRightClick(m_listLocal, event.GetIndex(),
                                   &WQorncMyFramemain::MainFrame_OnLocalMenu);
    }
    void OnRemoteDClick(wxMouseEvent&) override { MainFrame_OnRemoteActivate(); }
    void OnRemoteColClick(wxListEvent& event) override {
        MainFrame_OnRemoteColumn(event.GetColumn());
    }
    void OnRemoteRightClick(wxListEvent& event) override {
        MainFrame_OnListRightClick(m_listRemote, event.GetIndex(),
                                   &WQorncMyFramemain::MainFrame_OnRemoteMenu);
    }
    void OnTaskCategory(wxCommandEvent&) override { MainFrame_OnTaskCategory(); }
    void OnTaskRightClick(wxListEvent& event) override {
        MainFrame_OnListRightClick(m_listTask, event.GetIndex(),
                                   &WQorncMyFramemain::MainFrame_OnTaskMenu);
    }
    void OnThreadRightClick(wxListEvent& event) override {
        MainFrame_OnListRightClick(m_listThread, event.GetIndex(),
                                   &WQorncMyFramemain::MainFrame_OnThreadMenu);
    }
    void OnSingleThreadCheck(wxCommandEvent&) override { MainFrame_OnSingleThread(); }

    // The window's other operations, by the file that defines them.

    // ---- mainframe.cpp: start-up, close, the main menu's commands, data folder, exit ----------
    std::string selectLanguagePath() const;
    bool MainFrame_PrepareDataFolder();
    bool MainFrame_ImportLastSet(const std::string& path);
    void MainFrame_ClearTempFolder();
    void MainFrame_ShowBanner();
    void MainFrame_Exit();
    void MainFrame_OnClose(wxCloseEvent& event);
    void MainFrame_OnMenuExit(wxCommandEvent& event);
    void MainFrame_OnMenuConfig(wxCommandEvent& event);
    void MainFrame_OnMenuHelp(wxCommandEvent& event);
    // The settings dialog on the options record; saves NorvoSet.ini after OK.
    void MainFrame_RunConfigDialog();
    void MainFrame_DestroyWaitDialog();
    void MainFrame_WatchLogScroll();
    void trace(const char* kind, const std::string& text);

    // ---- events.cpp: the handlers of the client's own events, the backup scan ---------------
    void OnThreadLogEvent(wxCommandEvent& event);
    void OnTaskEvent(wxCommandEvent& event);
    void OnBackupTasksEvent(wxCommandEvent& event);

    // ---- texts.cpp: icons, language texts, list columns and the main menu -----------------------
    bool MainFrame_LoadTexts(const std::string& languagePath);

    // ---- language.cpp: language choice, remote pop-up menu, accelerator keys --------------------
    void MainFrame_ReadLanguageChoice();
    bool MainFrame_IsChineseChoice() const;
    void MainFrame_LoadRemotePopupTexts();
    void MainFrame_SetAccelerators();
    void MainFrame_DestroyRemotePopup();

    // ---- connect.cpp: the common-task round trip, connect, disconnect, wake-on-LAN ----------
    // The same for the tasks whose refusal (refusedLine logged) or break-off disconnects.
    window_result::WindowTaskResult MainFrame_RunCommonTaskOrDisconnect(int32_t op,
                                                                        const char* first,
                                                                        const char* refusedLine);
    int32_t commonResult();     // slot 0's result; kNoSlot without slot 0
    int32_t commonReplyCode();  // slot 0's reply code; 0 without slot 0
    // The connect's steps, up to the first listing and the timer.
    window_result::ConnectResult MainFrame_ConnectSteps();
    // Slot 0's last failure in words ("Failed: words (code)"); empty when the table has none.
    std::string MainFrame_LastErrorWords();
    // The engine's last failure: its code and text, and its words in the log and in the
    // status line. The words, empty when the table has none.
    std::string MainFrame_LogLastError();
    // The last error's text (the slot's error text, else the "Last error code" line).
    std::string MainFrame_LastErrorText();
    // Logs the last error and disconnects with it (in words where known) as the reason.
    void MainFrame_DisconnectAfterError();
    // Keeps the normal size, fits the columns of the file, task and thread lists to their
    // widths, and keeps a column width the user sets by dragging as that list's own.
    void MainFrame_WatchSizes();
    // Fits the columns of the local, remote, task or thread list to its cells and its width.
    void MainFrame_FitColumns(wxListCtrl* list);
    // The column widths of the list that the user gave it (read from and saved to the main
    // settings); the fit starts from them.
    std::vector<int32_t>& MainFrame_StoredWidths(wxListCtrl* list);
    // Fits them when a cell of the row no longer fits its column.
    void MainFrame_FitCutRow(wxListCtrl* list, long row);
    void MainFrame_KeepLogReadable();
    void MainFrame_SendWakeOnLan();
    void MainFrame_InstallCallbacks();
    void MainFrame_LogServerFacts();
    void MainFrame_StartTimer();
    // Notes a failed step of the connect; shown: what the user is told (null: nothing).
    window_result::ConnectResult MainFrame_FailConnect(window_result::ConnectResult result,
                                                       const char* shown = nullptr);

    // ---- maildns.cpp: the mail-DNS step of the connect and the engine's HTTP thread ----------
    void MainFrame_EmailDns();
    bool MainFrame_StartHttpThread();

    // ---- remotelist.cpp: remote entries, folder change, listing again -----------------------
    int MainFrame_ParseRemoteList();
    // Lists the current remote folder into the entries; failed, after a disconnect.
    window_result::RemoteResult MainFrame_ListRemote();

    // ---- controls.cpp: controls and connection settings ---------------------------------------
    void MainFrame_OnConnect();
    void MainFrame_OnFolder();
    void MainFrame_OnRemoteActivate();
    void MainFrame_OnRemoteColumn(int column);
    void MainFrame_OnRemoteMenu();
    void MainFrame_OnTaskCategory();
    void MainFrame_OnTaskMenu();
    void MainFrame_OnThreadMenu();
    void MainFrame_OnSingleThread();
    void MainFrame_ControlsToSettings();
    void MainFrame_UpdateConnectState();
    void MainFrame_ShowRemoteDir();
    void MainFrame_EnableConnectInputs(bool enable);
    rule_result::ConfigureResult MainFrame_ConfigureClient();

    // ---- panes.cpp: local and remote file panes -----------------------------------------------
    void MainFrame_ShowRemoteList();
    void MainFrame_ShowLocalList();
    void MainFrame_LocalParentDir();
    void MainFrame_OnLocalColumn(int column);
    void MainFrame_OnLocalMenu();
    void MainFrame_OnLocalActivate();
    bool MainFrame_ChooseLocalFolder(const std::string& start);
    void MainFrame_DrawPane(wxListCtrl* list, norvoc::PaneEntries& pane);
    // Gives the pane its cells from the entries (a remote pane's reserved column shows their
    // flags, a local one's does not).
    void MainFrame_ServePane(PaneListCtrl* list, const norvoc::PaneEntries& pane, bool remote);
    static std::vector<long> MainFrame_SelectedRows(const wxListCtrl* list);
    // A row right-clicked outside the selection becomes the selection, so that the pop-up
    // acts on the row under the pointer; a click inside the selection keeps it whole.
    static void MainFrame_SelectClickedRow(wxListCtrl* list, long row);
    // The right button on a list: the row under the pointer selected as above, then the
    // list's pop-up, once for one press.
    void MainFrame_OnListRightClick(wxListCtrl* list, long row, void (WQorncMyFramemain::*show)());
    static void MainFrame_EnableItems(wxMenu* menu, const std::vector<MenuItemState>& states);

    // ---- taskviews.cpp: task and work-slot views, handing tasks back, removing pending ones ----
    // Lists the panes again that the ended batch of transfers changed (once a batch).
    void MainFrame_RelistAfterTransfers();
    void MainFrame_UpdateTaskRow(int32_t taskId);
    // kind: 0 waiting, 1 busy, any other value progress.
    void MainFrame_UpdateThreadRow(int slot, int kind, int32_t value);
    // Queues the reset record again under its own id and continue flag; false when the engine
    // has no producer for its type.
    bool MainFrame_RequeueTask(const ZR_QornClient_Taskdata& task);
    void MainFrame_RemovePendingTasks();
    const norvoc::TaskLists::List& MainFrame_TaskListOf(int which) const;
    taskrows::RowTexts MainFrame_RowTexts() const;

    // ---- transfers.cpp: the download and upload producers ---------------------------------------
    void MainFrame_AddContinueUploadTasks();
    // Posts the wake-up to every transfer slot, logging each that cannot be woken.
    void MainFrame_WakeTransferSlots();
    void MainFrame_QueueTransfers(bool upload, producers::Mode mode);

    // ---- console.cpp: console commands, questions, command protection, status replies --------
    // The round trip of one console command without logging its reply: the results of
    // MainFrame_SendCommand.
    window_result::ConsoleResult MainFrame_RunConsoleCommand(const char* verb, const char* argument,
                                                             int32_t timeout);
    void MainFrame_LogReplyLines();

    // ---- timer.cpp: the one-second timer, server information, speed test -----------------------
    void MainFrame_OnTimer(wxTimerEvent& event);
    // While slot 0 is idle, a control connection that the service closed disconnects with
    // the reason, and one on which the service spoke unasked is tried with NOOP; true when
    // the window is no longer connected.
    bool MainFrame_CheckControlConnection();
    bool MainFrame_UpdateSpeedLine(bool force);
    void MainFrame_ShowSlotStatus();

    // ---- popups.cpp: the local, task and thread pop-ups and the menu binding; taking the
    // engine and the window's dialogs down ----------------------------------------------------
    void MainFrame_BuildFixedPopups();
    // Binds each menu id to the action of its row in the command table, one binding per id.
    void MainFrame_BindMenus();
    void MainFrame_OnNoOperation(wxCommandEvent&) {}

    // ---- menucommands.cpp: the task, local and thread pop-ups' commands and the Ctrl+Alt keys
    void MainFrame_OnTaskRemove(wxCommandEvent& event);
    void MainFrame_OnTaskRestart(wxCommandEvent& event);
    void MainFrame_OnTaskRestartContinue(wxCommandEvent& event);
    void MainFrame_OnTaskStart(wxCommandEvent& event);
    void MainFrame_OnTaskRefresh(wxCommandEvent& event);
    void MainFrame_OnLocalUpload(wxCommandEvent& event);
    void MainFrame_OnLocalSync(wxCommandEvent& event);
    void MainFrame_OnLocalUploadContinue(wxCommandEvent& event);
    void MainFrame_OnLocalRefresh(wxCommandEvent& event);
    void MainFrame_OnLocalMakeDir(wxCommandEvent& event);
    void MainFrame_OnLocalRename(wxCommandEvent& event);
    void MainFrame_OnLocalDelete(wxCommandEvent& event);
    void MainFrame_OnLocalClearInfo(wxCommandEvent& event);
    void MainFrame_OnThreadStop(wxCommandEvent& event);
    void MainFrame_OnThreadStart(wxCommandEvent& event);
    void MainFrame_OnThreadRefresh(wxCommandEvent& event);
    void MainFrame_OnClearOpenedList(wxCommandEvent& event);
    void MainFrame_OnWakeWorkers(wxCommandEvent& event);
    void MainFrame_OnToggleDebug(wxCommandEvent& event);
    void MainFrame_OnOpenDataFolder(wxCommandEvent& event);
    void MainFrame_OnNothingChanged(wxCommandEvent& event);
    void MainFrame_OnToggleRecordPassword(wxCommandEvent& event);
    void MainFrame_OnImportSettings(wxCommandEvent& event);
    void MainFrame_OnExportSettings(wxCommandEvent& event);
    // The restart of the selected failed tasks, continuing partial files when asked.
    void MainFrame_RestartFailedTasks(bool continueMode);

    // ---- remotecommands.cpp: the remote pop-up's commands on folders, entries, transfers,
    // files to open and the remote clipboard ------------------------------------------------------
    void MainFrame_OnRemoteRoot(wxCommandEvent& event);
    void MainFrame_OnRemoteRefresh(wxCommandEvent& event);
    void MainFrame_OnRemotePlay(wxCommandEvent& event);
    void MainFrame_OnRemoteDownload(wxCommandEvent& event);
    void MainFrame_OnRemoteSync(wxCommandEvent& event);
    void MainFrame_OnRemoteOpen(wxCommandEvent& event);
    void MainFrame_OnRemoteRename(wxCommandEvent& event);
    void MainFrame_OnRemoteDelete(wxCommandEvent& event);
    void MainFrame_OnRemoteTrim(wxCommandEvent& event);
    void MainFrame_OnRemoteFind(wxCommandEvent& event);
    void MainFrame_OnPlaySubtitle(wxCommandEvent& event);
    void MainFrame_OnRemoteMakeDir(wxCommandEvent& event);
    void MainFrame_OnSpeedTest(wxCommandEvent& event);
    void MainFrame_OnStatusInfo(wxCommandEvent& event);
    void MainFrame_OnRemoteCopy(wxCommandEvent& event);
    void MainFrame_OnRemotePaste(wxCommandEvent& event);
    void MainFrame_OnRemoteDownloadContinue(wxCommandEvent& event);
    // Selects remote row index, logs "Success : index" and keeps the log list readable.
    void MainFrame_SelectRemoteRow(int index);
    // The one selected remote entry's index, or -1.
    int MainFrame_OneSelectedRemote() const;
    // A copy of the one selected entry when it is a file (its type classified); false when
    // there is none.
    bool MainFrame_OneSelectedFile(ZRC_ftpres& copy) const;
    std::vector<std::string> MainFrame_RemoteNames() const;

    // ---- consolecommands.cpp: the remote pop-up's console commands, listings, commands on one
    // entry, the hot/top/status look-ups, the easy backup and the temporary account -------------
    void MainFrame_OnIpList(wxCommandEvent& event);
    void MainFrame_OnUserList(wxCommandEvent& event);
    void MainFrame_OnOnlineUsers(wxCommandEvent& event);
    void MainFrame_OnLoginList(wxCommandEvent& event);
    void MainFrame_OnBadUsers(wxCommandEvent& event);
    void MainFrame_OnEasyBackup(wxCommandEvent& event);
    void MainFrame_OnLoadStatus(wxCommandEvent& event);
    void MainFrame_OnGetHot(wxCommandEvent& event);
    void MainFrame_OnGetTop(wxCommandEvent& event);
    void MainFrame_OnTempAccount(wxCommandEvent& event);
    norvoc::SessionFacts MainFrame_SessionFacts() const;
    // A console command of the command table: its gates, its question, its proof, the line.
    void MainFrame_SendConsoleRow(const norvoc::ConsoleCommand& row);
    // The listing's lines; the depth toggle flips afterwards when the listing flips it.
    void MainFrame_SendListing(norvoc::Listing which);
    // A command of the command table on the one selected entry.
    void MainFrame_SendEntryCommand(const norvoc::EntryCommand& command);
    // The folder and file the service names (GHOT, GTOP, or LDIR and LFIL), changed to and
    // selected.
    enum class Locate { kHot, kTop, kLastStatus };
    void MainFrame_LocateByName(Locate which);
    // The one-time proof before a protected command while the session's command protection is
    // on: done or none needed to go on; negative after the connection was dropped.
    window_result::ConsoleResult MainFrame_ProveIfProtected(const char* argument, int code);

    // ---- opening.cpp: opening, playing and viewing remote files ------------------------------
    // The map request through work slot 0 (op 5 plain, 6 with the subtitle's address).
    window_result::OpenResult MainFrame_MapRemoteFile(int32_t op, const ZRC_ftpres& entry,
                                                      std::string& address, std::string& subtitle);
    window_result::OpenResult MainFrame_OpenWith(const ZRC_ftpres& entry, bool ownProgram);
    // Fetches the address into memory behind the download dialog; true when it arrived whole.
    bool MainFrame_FetchToMemory(const std::string& address, wxWindow* parent, ZR_BinMemory& into);
    void MainFrame_StartProgram(const std::string& program,
                                const std::vector<std::string>& arguments);
    void MainFrame_AddOpenedLine(const std::string& name);

private:
    // The window's own parts outside the class.
    friend struct norvoc::CommandTable;
    friend void norvoc::PostWaitNotice(int32_t taskId, uint64_t tag);
    friend void norvoc::PostTaskStart(int slot, const ZR_QornClient_Taskdata& task);

    // ---- the state the files above share, by record -----------------------------------------
    // mainframe.cpp: the folders, the log list's follow, the trace file, the size a close saves.
    norvoc::ClientFolders folders_;
    norvoc::LogPaneState logPane_;
    norvoc::TraceFile traceFile_;
    norvoc::NormalSize normalSize_;
    // Set once the window closes; read by the engine's callbacks on work threads.
    std::atomic<uint8_t> closing_{0};
    // panes.cpp: a list's pop-up of the right button's press is shown or has just closed.
    bool rightClickShown_ = false;
    // The file panes, the task lists and what the backup scan thread shares with the window.
    norvoc::RemotePane remotePane_;
    norvoc::LocalPane localPane_;
    norvoc::TaskLists taskLists_;
    norvoc::BackupScanState backupScan_;
    // connect.cpp: the common task awaited. timer.cpp: the one-second timer's counters and what
    // the speed line last showed. consolecommands.cpp: the listings' depth toggle.
    norvoc::AwaitedTask awaitedTask_;
    speedline::TimerTicks timerTicks_;
    speedline::SpeedLineState speedLine_;
    norvoc::ListingDepth listingDepth_;
    // texts.cpp and language.cpp: what the window shows in its language, the lists' images.
    norvoc::WindowTexts texts_;
    norvoc::FileImages images_;
    // popups.cpp: the pop-up menus; the dialogs, the timer and the picture buffer.
    norvoc::PopupMenus popups_;
    norvoc::OwnedWindows owned_;
    // The two settings files and the engine.
    ZRC_ConfigClass options_;
    ZRC_MainSetCalss mainSet_;
    ZR_QornClient* engine_ = nullptr;
};

// The one main window, for the engine's callbacks and the scan thread; null when there is none.
extern std::atomic<WQorncMyFramemain*> g_mainFrame;

// The collectors of the automatic backup: each empties the list and appends one line for
// every plain file directly in its user folder (folder, '/', name, CR LF); the count, 0 when
// the folder is not configured or cannot be listed or the scan was stopped.
int CollectBackupDocuments(const std::atomic<uint8_t>& stop, std::string& list);
int CollectBackupPictures(const std::atomic<uint8_t>& stop, std::string& list);
int CollectBackupMedia(const std::atomic<uint8_t>& stop, std::string& list);
int CollectBackupFavorites(const std::atomic<uint8_t>& stop, std::string& list);
namespace norvoc {
// The user folder of key ("XDG_DOCUMENTS_DIR", ...) from user-dirs.dirs in $XDG_CONFIG_HOME
// (or ~/.config), without a trailing '/'; false when the file or the entry is missing or the
// entry names the home folder itself.
bool backupUserFolder(const char* key, std::string& folder);
}  // namespace norvoc
// The programs that play video files (see launch::findPlayers); false when there are none.
bool FindMediaPlayers(std::vector<std::string>& paths);

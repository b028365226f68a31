/*
 * Builds the main window, holds its shared state together and takes it down again. The constructor
 * works in a fixed order: the language path and data folder come first, the settings files are
 * read from there, the controls are filled from the settings, and the engine is created near the
 * end. Closing has two routes, the window's close event and the Exit item, and both lead to
 * MainFrame_Exit, which saves the settings, stops the client and destroys the window. Text shown
 * in the log, the opened list and the status line passes through small methods that also write it
 * to the trace.
 */
#include "client/mainwindow/mainframe.h"

#include <wx/display.h>
#include <wx/menu.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "client/engine/datafolder.h"
#include "client/engine/qornclient.h"
#include "client/forms/configdialog.h"
#include "client/mainwindow/events.h"
#include "client/rules/launch.h"
#include "foundations/utf8path.h"
#include "platform/desktop.h"
#include "platform/file.h"
#include "platform/process.h"

#ifndef NORVO_CLIENT_WEBSITE
// An empty address makes MainFrame_ShowBanner leave out its web line and MainFrame_OnMenuHelp open
// the local help file.
#define NORVO_CLIENT_WEBSITE ""
#endif

// Atomic because the engine's callbacks and the scan thread read it while the GUI thread sets and
// clears it.
std::atomic<WQorncMyFramemain*> g_mainFrame{nullptr};

namespace norvoc {

namespace {

inline constexpr char kLineDataFolderFailed[] = "Fatal error: failed to prepare data folder";
inline constexpr char kLineConfigWhileConnected[] = "Please close connection before config!";
inline constexpr char kLineSaveFailed[] = "Failed to save last status";
inline constexpr char kLineWarning[] = "Warning: ";
inline constexpr char kLineMediaDefault[] = "Media program is empty, default is selected";
inline constexpr char kStatusCloseRefused[] = "Break the connection before closing the window";
inline constexpr char kExitWhileConnected[] =
    "The connection is open: exit anyway? Running and waiting transfers end with it.";
inline constexpr char kHelpFile[] = "NorvoC-help.md";
inline constexpr char kHelpMissing[] = "Help file not found: ";
constexpr int kBuildYear = 2026;
constexpr int kBuildMonth = 10;
constexpr unsigned kPrivateFolderMode = 0700;

// The folder made owner-only: created with 0700 when missing, tightened to 0700 when it is
// ours and more open, since it holds the settings files and their secrets.
bool ensureOwnerOnlyFolder(const std::string& folder) {
    if (!ensurePrivateFolder(folder)) return false;
    platform::FileStat st;
    // lstat does not follow a symbolic link, so a link is not taken for a folder and its target's
    // mode stays as it is. The mask 0077 covers all rights of group and others: 0755 leaves 0055
    // and is tightened, 0700 leaves 0 and is not touched.
    if (platform::lstatPath(folder.c_str(), st) == 0 && st.isDir &&
        st.uid == platform::currentUid() && (st.mode & 0077u) != 0)
        platform::setFileMode(folder.c_str(), kPrivateFolderMode);
    return true;
}

}  // namespace

}  // namespace norvoc

using namespace norvoc;

WQorncMyFramemain::WQorncMyFramemain(const std::string& programFolder)
    : MyFramemain(nullptr, wxID_ANY, kDefaultTitle, wxDefaultPosition, wxSize(847, 600),
                  MyFramemain::kStyle) {
    std::string tracePath;
    // Opened before anything is logged, so the trace also holds the lines written during
    // construction.
    if (platform::getEnv(kTraceFileEnv, tracePath) && !tracePath.empty())
        traceFile_.open(tracePath);
    // From here on the callbacks can find the window, although engine_ is set much later; handlers
    // that can run in between have to test engine_.
    g_mainFrame = this;

    texts_.reset();

    InitWinsock();
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);

    std::string program = programFolder;
    if (program.empty()) GetProgramDir(program);
    folders_.setProgram(std::move(program));

    // selectLanguagePath uses the choice read here, so the two calls cannot change places.
    MainFrame_ReadLanguageChoice();
    folders_.languagePath = selectLanguagePath();

    // Sets folders_.data, which the settings paths below start with. A failure is logged and the
    // start goes on.
    if (!MainFrame_PrepareDataFolder()) appendLog(kLineDataFolderFailed);
    // The key folder is the data folder without its final slash. The test for empty is needed
    // because size() - 1 would wrap around on an empty string.
    options_.keyFolder = mainSet_.keyFolder =
        folders_.data.empty() ? std::string() : folders_.data.substr(0, folders_.data.size() - 1);

    const std::string optionsPath = folders_.data + kOptionsFile;
    if (utf8CanRead(optionsPath.c_str())) {
        options_.LoadFromFile(optionsPath.c_str());
    } else {
        // On a first start the values come from the other options file and are saved under the
        // current name at once, so the next start takes the branch above.
        options_.LoadProgset((folders_.data + kFirstOptionsFile).c_str());
        options_.SaveToFile(optionsPath.c_str());
    }
    // A file past the ini engine's limits is read but never saved over; a save that
    // failed says why.
    if (!options_.lastWarning.empty()) appendLog(kLineWarning + options_.lastWarning);
    const std::string mainSetPath = folders_.data + kMainSetFile;
    if (utf8CanRead(mainSetPath.c_str())) {
        mainSet_.LoadFromFile(mainSetPath.c_str());
        // Only a number above the minimum replaces the pane's own value; MainFrame_Exit applies
        // the same limit when it stores one.
        if (mainSet_.Last_itemnum > kRememberedItemMin)
            remotePane_.restoreRememberedItem(mainSet_.Last_itemnum);
    } else {
        MainFrame_ImportLastSet(folders_.data + kLegacyMainSetFile);
        mainSet_.SaveToFile(mainSetPath.c_str());
    }
    if (!mainSet_.lastWarning.empty()) appendLog(kLineWarning + mainSet_.lastWarning);

    MainFrame_SettingsToControls();
    MainFrame_LoadTexts(folders_.languagePath);

    // The order fixes the selection numbers: 0 is the waiting view, and OnTaskEvent compares the
    // selection with 0 to recognise it.
    for (int i : {kTextTaskWait, kTextTaskSuccess, kTextTaskFail})
        m_comboTaskCategory->Append(wxString::FromUTF8(texts_.ui[static_cast<size_t>(i)]));
    m_comboTaskCategory->SetSelection(0);

    MainFrame_UpdateConnectState();
    // Comes after MainFrame_SettingsToControls, so a saved tick is removed again when the options
    // it needs are incomplete.
    MainFrame_EnableWakeAndDns();
    MainFrame_ShowRemoteDir();

    Bind(EVT_THREAD_LOG, &WQorncMyFramemain::OnThreadLogEvent, this);
    m_listLog->Bind(wxEVT_IDLE, [this](wxIdleEvent& idle) {
        // Idle time is used to notice that the user has scrolled the log; Skip lets other idle
        // handling go on.
        MainFrame_WatchLogScroll();
        idle.Skip();
    });
    Bind(EVT_TASK_PUT, &WQorncMyFramemain::OnTaskEvent, this);
    Bind(EVT_BACKUP_SCAN, &WQorncMyFramemain::OnBackupTasksEvent, this);

    popups_.local = new wxMenu();
    popups_.task = new wxMenu();
    popups_.thread = new wxMenu();
    // The dialog exists before the engine does; its client and texts are filled in once the engine
    // has been created below.
    owned_.waitDialog = new WQorncWaitDialog(this);
    MainFrame_LoadRemotePopupTexts();
    MainFrame_BuildFixedPopups();

    owned_.timer = new wxTimer(this, kIdTimer);
    Bind(wxEVT_TIMER, &WQorncMyFramemain::MainFrame_OnTimer, this, kIdTimer);

    // GetFromWindow gives -1 when the window is on no display; max turns that into display 0, so
    // the geometry can still be asked for.
    const wxRect screen =
        wxDisplay(static_cast<unsigned>(std::max(0, wxDisplay::GetFromWindow(this)))).GetGeometry();
    const WindowSize size =
        startWindowSize(mainSet_.Main_width, mainSet_.Main_height, screen.width, screen.height);
    // A width of 0 or less means there is no size to apply, and the window keeps the 847 by 600 it
    // was created with.
    if (size.width > 0) SetSize(size.width, size.height);
    // Follows SetSize so that the first normal size noted is the one the window really starts
    // with.
    MainFrame_WatchSizes();
    MainFrame_ServePane(m_listLocal, localPane_, false);
    MainFrame_ServePane(m_listRemote, remotePane_, true);

    MainFrame_RescanLocalDir();

    engine_ = new ZR_QornClient();
    engine_->dataFolder = options_.keyFolder;
    owned_.waitDialog->m_client = engine_;
    owned_.waitDialog->m_texts = &texts_.ui;

    // A player is searched for only when none is set. The choice is made in options_ alone and is
    // not written to the file here.
    if (options_.Prog_media.empty()) {
        std::vector<std::string> players;
        if (FindMediaPlayers(players) && !players.empty()) {
            for (const std::string& p : players) appendLog(p);
            options_.Prog_media = launch::choosePlayer(players);
            appendLog(kLineMediaDefault);
            appendLog(options_.Prog_media);
        }
    }

    // wxGTK gives the Exit item (the toolkit's exit id) its stock Ctrl+Q key, which reaches
    // the Exit item's handler and its question.
    MainFrame_SetAccelerators();
    Centre(wxBOTH);
    MainFrame_ShowBanner();
}

WQorncMyFramemain::~WQorncMyFramemain() {
    // The scan thread holds a pointer to this window, so it is stopped before any member goes.
    MainFrame_StopBackupScan();
    MainFrame_DestroyRemotePopup();
    popups_.dropFixed();
    if (owned_.pictureViewer) owned_.pictureViewer->Destroy();
    owned_.pictureViewer = nullptr;
    if (engine_) {
        // An open connection is stopped before the engine is deleted. The global pointer is
        // cleared only at the end, as callbacks may still look for the window while the engine
        // shuts down.
        if (connection_.connected()) engine_->StopAll();
        delete engine_;
        engine_ = nullptr;
    }
    owned_.dropTimer();
    g_mainFrame = nullptr;
}

std::string WQorncMyFramemain::selectLanguagePath() const {
    return selectLanguageFile(folders_.program, texts_.languageChoice,
                              platform::systemDefaultLocale());
}

bool WQorncMyFramemain::MainFrame_PrepareDataFolder() {
    const std::string folder = defaultDataFolder();
    if (folder.empty()) return false;
    // Set before the folder is created, so the settings paths point into it even when the next
    // step fails; folders_.temp then stays unset.
    folders_.data = joinProgramPath(folder, "/");
    if (!ensureOwnerOnlyFolder(folder)) return false;
    folders_.temp = folders_.data + kTempFolderName + "/";
    const std::string temp = folders_.data + kTempFolderName;
    // Files left in the temp folder by an earlier run are removed at the start; the folder is then
    // created or tightened. The outcome of that last step does not change the result.
    if (utf8DirExists(temp.c_str())) MainFrame_ClearTempFolder();
    ensureOwnerOnlyFolder(temp);
    return true;
}

bool WQorncMyFramemain::MainFrame_ImportLastSet(const std::string& path) {
    return !path.empty() && ImportLastSet(path.c_str(), mainSet_);
}

void WQorncMyFramemain::MainFrame_ClearTempFolder() {
    // The test keeps an empty path from reaching the deletion, as when the data folder could not
    // be prepared.
    if (!folders_.temp.empty()) launch::clearFolderFiles(folders_.temp);
}

void WQorncMyFramemain::MainFrame_ShowBanner() {
    appendLog("Norvo client program version:" + programVersionText());
    if (*NORVO_CLIENT_WEBSITE == '\0') return;  // no web address to show
    char line[600];
    // The line ends in the form "[2026-10]"; snprintf cuts it at the buffer's size if the address
    // is very long.
    std::snprintf(line, sizeof line, "Web site: %s[%d-%02d]", NORVO_CLIENT_WEBSITE, kBuildYear,
                  kBuildMonth);
    appendLog(line);
}

const char* WQorncMyFramemain::helpPageAddress() {
    return NORVO_CLIENT_WEBSITE;
}

void WQorncMyFramemain::MainFrame_EnableWakeAndDns() {
    // While connected the inputs stay as MainFrame_EnableConnectInputs left them.
    if (connection_.connected()) return;
    const bool wake = !options_.Broadcast_ip.empty() && !options_.Wakeup_mac.empty();
    m_checkWakeUp->Enable(wake);
    // An option that cannot be used is also unticked; otherwise MainFrame_ControlsToSettings would
    // store a tick the user can no longer remove.
    if (!wake) m_checkWakeUp->SetValue(false);
    const bool dns = options_.Server_enableddns && !options_.Server_address.empty() &&
                     !options_.Server_username.empty() && !options_.Server_password.empty();
    m_checkEmailDns->Enable(dns);
    if (!dns) m_checkEmailDns->SetValue(false);
}

void WQorncMyFramemain::MainFrame_Exit() {
    // Set first, so a close event that arrives during the shutdown queues no further request.
    closing_ = 1;
    MainFrame_StopBackupScan();
    // The controls are read while they still exist, and before the save that follows. A failed
    // save is logged but does not stop the exit.
    MainFrame_ControlsToSettings();
    if (remotePane_.rememberedItem() > kRememberedItemMin)
        mainSet_.Last_itemnum = remotePane_.rememberedItem();
    if (!mainSet_.SaveToFile((folders_.data + kMainSetFile).c_str())) appendLog(kLineSaveFailed);
    if (!mainSet_.lastWarning.empty()) appendLog(kLineWarning + mainSet_.lastWarning);
    if (owned_.pictureViewer) owned_.pictureViewer->Destroy();
    owned_.pictureViewer = nullptr;
    // Sets the pointer to null, after which PostWaitNotice sends nothing more, and only then is
    // the client stopped.
    MainFrame_DestroyWaitDialog();
    MainFrame_StopClient();
    // Comes after the client has been stopped, so its transfers are over when the temp files are
    // removed.
    MainFrame_ClearTempFolder();
    OPENSSL_thread_stop();
    closing_ = 1;
    // A top-level window is not deleted at once: wxWidgets does it later from the event loop, so
    // the destructor runs after this method has returned. It therefore meets a pictureViewer that
    // is already null.
    Destroy();
}

void WQorncMyFramemain::MainFrame_OnClose(wxCloseEvent&) {
    // A connected window stays open and says why; a second close while the first request
    // waits adds none.
    if (connection_.connected()) {
        setStatusLine(kStatusCloseRefused);
        return;
    }
    if (closing_) return;
    closing_ = 1;
    // Queued instead of calling MainFrame_Exit directly, so log and task events already waiting
    // are handled first. OnThreadLogEvent recognises the two numbers together with the empty
    // string.
    auto* request = new wxCommandEvent(EVT_THREAD_LOG, 0);
    request->SetInt(kCloseRequestInt);
    request->SetExtraLong(kCloseRequestExtra);
    GetEventHandler()->QueueEvent(request);
}

void WQorncMyFramemain::MainFrame_OnMenuExit(wxCommandEvent&) {
    // Yes ends every running and waiting transfer: Enter pressed by habit keeps them.
    if (connection_.connected() &&
        !MainFrame_Confirm(kExitWhileConnected, nullptr, ConfirmDefault::kNo))
        return;
    MainFrame_Exit();
}

void WQorncMyFramemain::MainFrame_OnMenuConfig(wxCommandEvent&) {
    if (connection_.connected()) {
        appendLog(kLineConfigWhileConnected);
        return;
    }
    MainFrame_RunConfigDialog();
    // The dialog may have changed the addresses these two boxes depend on, so their state is
    // worked out again.
    MainFrame_EnableWakeAndDns();
}

void WQorncMyFramemain::MainFrame_OnMenuHelp(wxCommandEvent&) {
    // The build's help page when it names one, else the help file beside the program.
    std::string page = helpPageAddress();
    if (page.empty()) {
        page = joinProgramPath(folders_.program, std::string("/") + kHelpFile);
        int kind = kStatKindOther;
        if (!utf8Stat(page.c_str(), nullptr, &kind, nullptr) || kind != kStatKindFile) {
            appendLog(kHelpMissing + page);
            setStatusLine(kHelpMissing + page);
            return;
        }
    }
    std::string why;
    if (!platform::openOnDesktop(page, why)) {
        appendLog("Failed to open " + page + ": " + why);
        setStatusLine("Failed to open " + page + ": " + why);
        return;
    }
    setStatusLine("Help: " + page);
}

void WQorncMyFramemain::trace(const char* kind, const std::string& text) {
    traceFile_.write(kind, text);
}

void WQorncMyFramemain::MainFrame_WatchSizes() {
    // The first size is noted without a test, so there is a normal size to save even if the window
    // is never resized.
    normalSize_.note({GetSize().x, GetSize().y}, true);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        // Sizes of a maximized, full-screen or minimized window are passed with false, so they are
        // not taken for the normal size.
        normalSize_.note({GetSize().x, GetSize().y},
                         !IsMaximized() && !IsFullScreen() && !IsIconized());
        e.Skip();
    });
    for (wxListCtrl* list :
         std::initializer_list<wxListCtrl*>{m_listLocal, m_listRemote, m_listTask, m_listThread}) {
        list->Bind(wxEVT_SIZE, [this, list](wxSizeEvent& e) {
            e.Skip();
            MainFrame_FitColumns(list);
        });
        // The list takes the dragged width once the drag has ended; from then on it is the
        // user's, which the fit starts from and a close saves. The widths the fit added to
        // share out the list's room are not saved, so a smaller window gives them back.
        list->Bind(wxEVT_LIST_COL_END_DRAG, [this, list](wxListEvent& e) {
            e.Skip();
            const int column = e.GetColumn();
            CallAfter([this, list, column] {
                std::vector<int32_t>& stored = MainFrame_StoredWidths(list);
                // The column can be -1 or lie beyond the stored widths, and such a drag changes
                // nothing.
                if (column >= 0 && static_cast<size_t>(column) < stored.size())
                    stored[static_cast<size_t>(column)] = list->GetColumnWidth(column);
            });
        });
    }
}

void WQorncMyFramemain::appendLog(const std::string& line) {
    // A text with line ends (the engine's lines end in CR LF) becomes one row per line, none
    // of them with its line end: a row never grows to two lines' height.
    std::vector<std::string> rows;
    for (size_t at = 0; at < line.size();) {
        size_t end = line.find_first_of("\r\n", at);
        if (end == std::string::npos) end = line.size();
        // "a\r\nb" gives the rows "a" and "b": the empty piece between CR and LF is skipped, as
        // are blank lines inside the text.
        if (end > at) rows.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    // An empty text, or one of line ends only, still adds one blank row.
    if (rows.empty()) rows.emplace_back();
    // The scroll position is read before the rows are added; afterwards the old last row would no
    // longer be the last and the view would seem scrolled up.
    MainFrame_WatchLogScroll();
    for (const std::string& r : rows) {
        m_listLog->Append(wxString::FromUTF8(r));
        trace("log ", r);
    }
    // The log moves to the new row only while it follows the end, so a user reading further up is
    // not pulled away.
    if (logPane_.follows()) m_listLog->EnsureVisible(static_cast<int>(m_listLog->GetCount()) - 1);
}

void WQorncMyFramemain::MainFrame_WatchLogScroll() {
    logPane_.watch(m_listLog->GetTopItem(), m_listLog->GetCountPerPage(),
                   static_cast<int>(m_listLog->GetCount()));
}

void WQorncMyFramemain::clearLog() {
    m_listLog->Clear();
    // The remembered position belongs to rows that are gone, so it starts afresh.
    logPane_.reset();
    trace("clear", std::string());
}

void WQorncMyFramemain::appendOpened(const std::string& line) {
    m_listOpened->Append(wxString::FromUTF8(line));
    trace("opened ", line);
}

void WQorncMyFramemain::setStatusLine(const std::string& text) {
    m_statusBar->SetStatusText(wxString::FromUTF8(text));
    trace("status ", text);
}

void WQorncMyFramemain::MainFrame_RunConfigDialog() {
    WQorncMyDialogConfig dialog(this, kIdConfigDialog, "Config", wxDefaultPosition,
                                wxSize(757, 630), wxCAPTION | wxRESIZE_BORDER);
    dialog.m_langPath = folders_.languagePath;
    // The dialog works on the window's own options through this pointer. They are written to the
    // file only when it ends with 1.
    dialog.m_options = &options_;
    dialog.m_texts = &texts_.ui;
    if (dialog.ShowModal() != 1) return;
    const std::string path = folders_.data + kOptionsFile;
    appendLog(path);
    appendLog(options_.Prog_pict);
    options_.SaveToFile(path.c_str());
    if (!options_.lastWarning.empty()) appendLog(kLineWarning + options_.lastWarning);
}

void WQorncMyFramemain::MainFrame_DestroyWaitDialog() {
    if (owned_.waitDialog) owned_.waitDialog->Destroy();
    // Cleared because Destroy leaves the pointer dangling; a second call then does nothing.
    owned_.waitDialog = nullptr;
}

/*
 * Keeps the main window in step with the service and carries out its menu and key commands. The
 * constructor loads the texts, fills the menu, shows the state and starts a timer.
 * AdminFrame_UpdateServiceState takes a new snapshot of the service, sets title, menu items and
 * status text, and rebuilds the information list. A command therefore runs first, then has the
 * state updated, and only then adds its result lines, because the rebuild clears the list. The
 * editors work in the settings folder, which may differ from the tool's own, and a saved edit
 * leads to the restart offer.
 */
#include "admin/mainwindow/adminframe.h"

#include <wx/accel.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>
#include <vector>

#include "admin/mainwindow/accounts.h"
#include "admin/mainwindow/admintext.h"
#include "admin/mainwindow/configeditor.h"
#include "admin/mainwindow/editorparts.h"
#include "admin/mainwindow/firewall.h"
#include "admin/mainwindow/infolist.h"
#include "admin/mainwindow/language.h"
#include "admin/mainwindow/servicectl.h"
#include "admin/mainwindow/shares.h"
#include "foundations/utf8path.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/misc.h"
#include "platform/norvoservice.h"
#include "platform/process.h"
#include "stores/configdata2.h"

using namespace admin;

namespace {

// The web page Ctrl+Alt+W opens: the build's NORVO_ADMIN_WEBSITE. Empty, the key opens nothing
// and a line says why, rather than open an address that is not there.
#ifndef NORVO_ADMIN_WEBSITE
#define NORVO_ADMIN_WEBSITE ""
#endif
constexpr char kWebsite[] = NORVO_ADMIN_WEBSITE;

// How often the window asks the service manager for the service's state.
constexpr int kStatePollMs = 2000;

// The menu items' enabled state for a service state: Install, Start, Stop, Uninstall,
// Firewall (the editors, Refresh and Exit stay enabled).
struct MenuState {
    // menuStateFor fills the fields by position, so their order must match its lists. word is the
    // default for when the language file has no text for key.
    bool install, start, stop, uninstall, firewall;
    const char* word;
    const char* key;  // of the word in section Info_String
};

// Install is enabled only when nothing is registered and Uninstall only in the stopped state, so a
// running service has to be stopped before it can be removed.
MenuState menuStateFor(int state) {
    switch (state) {
    case kStateNotInstalled:
        return {true, false, false, false, true, "Uninstall", "Status_NotInstalled"};
    case kStateStopped: return {false, true, false, true, true, "Stopped", "Status_Stopped"};
    case kStateRunning: return {false, false, true, false, true, "Running", "Status_Running"};
    case kStatePaused: return {false, true, true, false, true, "Unknown status", "Status_Unknown"};
    // Any other value disables all five items, the firewall one too.
    default:
        return {false,         false, false,
                false,         false, "Error found (please install service first)",
                "Status_Error"};
    }
}

}  // namespace

// Takes line.text when the loaded language has nothing for line.key, and then fills in args.
std::string MyProject2NorvoFramemain::infoText(const InfoLine& line,
                                               std::initializer_list<std::string> args) const {
    // A text from a language file: its %s are replaced, never used as a format.
    return fillText(languageText(languageTexts_, kSectionInfo, line.key, line.text), args);
}

MyProject2NorvoFramemain::MyProject2NorvoFramemain(const std::string& programFolder)
    : NorvoFramemain(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(776, 560)) {
    // Opened before anything is shown, so the echo also gets the first status and list lines.
    // Append mode keeps the lines of earlier runs. If the open fails, the pointer is null and echo
    // does nothing.
    std::string echoPath;
    if (platform::getEnv(kEchoFileEnv, echoPath) && !echoPath.empty())
        echoFile_ = std::fopen(echoPath.c_str(), "a");
    setupReader(languageTexts_);
    // Set before AdminFrame_Init, which looks the folder up itself only when this is empty.
    programFolder_ = programFolder;

    AdminFrame_Init();

    // The keys arrive as menu events with these ids, so the handlers bound in AdminFrame_Init
    // serve them too.
    std::vector<wxAcceleratorEntry> keys;
    for (const KeyCommand& k : kKeyCommands)
        keys.emplace_back(wxACCEL_CTRL | wxACCEL_ALT, k.key, k.id);
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(keys.size()), keys.data()));

    // Done once before the timer starts, so that the first tick has a real snapshot to compare
    // with.
    AdminFrame_UpdateServiceState();
    stateTimer_.SetOwner(this);
    Bind(wxEVT_TIMER, &MyProject2NorvoFramemain::AdminFrame_OnStateTimer, this);
    stateTimer_.Start(kStatePollMs);
    // Has to follow the update above, which clears the list; added earlier, the line would be
    // lost.
    if (!configDirFound_)
        appendInfo(languageText(languageTexts_, kSectionInfo, kKeyNoConfigDir, kLineNoConfigDir));

    // The icon is a resource registered by the application; without it the default stays.
    wxIcon icon = wxXmlResource::Get()->LoadIcon("iconmain.ico");
    if (icon.IsOk()) SetIcon(icon);
}

MyProject2NorvoFramemain::~MyProject2NorvoFramemain() {
    stateTimer_.Stop();
    if (echoFile_) std::fclose(echoFile_);
}

void MyProject2NorvoFramemain::AdminFrame_Init() {
    // Program folder with forward slashes and no trailing '/'; "/" when it cannot be found.
    if (programFolder_.empty()) {
        programFolder_ = platform::programFolder(true);
        if (programFolder_.empty()) programFolder_ = "/";
    }
    // Other paths are made by adding "/config" to this one. "/opt/tool/" becomes "/opt/tool",
    // while the size test keeps a lone "/".
    if (programFolder_.size() >= 2 && programFolder_.back() == '/') programFolder_.pop_back();

    // From here the order is fixed: the choice selects the language file, and the title and the
    // menu need the texts loaded from it.
    languageChoice_ = AdminFrame_ReadLanguageChoice();
    // The load result is not kept: without a file every text keeps its default.
    languageTexts_.load(
        languageFilePath(programFolder_, languageChoice_, platform::systemDefaultLocale()));
    // Only remembered here; the constructor reports it once the list has been filled.
    configDirFound_ = AdminFrame_ConfigDirExists();

    AdminFrame_FindSettingsFolder();

    std::string menuTitle;
    if (languageTexts_.getString(kSectionMenu, kKeyMenuTitle, menuTitle) && !menuTitle.empty())
        m_menubar->SetMenuLabel(0, fromUtf8(menuTitle));
    std::vector<wxMenuItem*> items;
    for (const MenuItemText& m : kMenuItems)
        items.push_back(new wxMenuItem(
            m_menu, m.id, fromUtf8(languageText(languageTexts_, kSectionMenu, m.key, m.text)),
            wxEmptyString, wxITEM_NORMAL));
    // Append hands the item over to the menu, which deletes it; the vector does not own it.
    for (wxMenuItem* item : items) m_menu->Append(item);

    // Menu items and keys both send wxEVT_MENU with their id, so one kind of binding covers them.
    // Refresh has two ids, one for the item and one for the key, with the same handler.
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnInstall, this, kIdInstall);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnStart, this, kIdStart);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnStop, this, kIdStop);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnUninstall, this, kIdUninstall);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnServiceConfig, this, kIdSetting);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnServiceAccount, this, kIdAccount);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnServiceResource, this, kIdResource);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnRefresh, this, kIdRefresh);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnResetFirewall, this, kIdFirewall);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminForm_OnClose, this, kIdExit);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnRefresh, this, kIdKeyRefresh);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnHelpKeys, this, kIdKeyHelp);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnWebsite, this, kIdKeyWebsite);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnOpenFolder, this, kIdKeyFolder);
    Bind(wxEVT_MENU, &MyProject2NorvoFramemain::AdminFrame_OnNothing, this, kIdKeyNothing);
}

// Runs at each state update and not just at the start, so that the folder and the title follow
// when a service is installed or removed meanwhile.
void MyProject2NorvoFramemain::AdminFrame_FindSettingsFolder() {
    // The service reads the config/ beside the program it is registered with, which need not
    // be the folder this tool was started from.
    const std::string registered =
        platform::isUserAdmin() ? ServiceCtl_RegisteredFolder() : std::string();
    // Without administrator rights the service is not asked, and the tool's own folder is used, as
    // it is when no folder is registered.
    settingsFolder_ = registered.empty() ? programFolder_ : registered;
    std::string title =
        languageText(languageTexts_, kSectionTitle, kKeyProgramTitle, kDefaultProgramTitle);
    char version[32];
    // The minor number gets at least two digits: 3 and 7 would give " 3.07".
    std::snprintf(version, sizeof version, " %u.%02u", kVersionMajor, kVersionMinor);
    title += version;
    if (settingsFolder_ != programFolder_)
        title +=
            " - " +
            languageText(languageTexts_, kSectionTitle, kKeyEditingTitle, kDefaultEditingTitle) +
            " " + joinPath(settingsFolder_, "/config");
    SetTitle(fromUtf8(title));
}

int MyProject2NorvoFramemain::AdminFrame_ReadLanguageChoice() {
    return readLanguageChoice(programFolder_);
}

// Looks beside this tool and not in settingsFolder_, because Install registers the program of this
// folder.
bool MyProject2NorvoFramemain::AdminFrame_ConfigDirExists() {
    return utf8DirExists(joinPath(programFolder_, "/config").c_str());
}

void MyProject2NorvoFramemain::echo(const std::string& line) {
    if (!echoFile_) return;
    std::fwrite(line.data(), 1, line.size(), echoFile_);
    std::fputc('\n', echoFile_);
    // Flushed after each line, so that whoever reads the file sees the line at once and a sudden
    // end of the tool does not lose it.
    std::fflush(echoFile_);
}

void MyProject2NorvoFramemain::appendInfo(const std::string& line) {
    m_listBox->Append(fromUtf8(line));
    echo("info " + line);
}

void MyProject2NorvoFramemain::clearInfo() {
    m_listBox->Clear();
    echo("clear");
}

// Call it after the menu items have been set, because the echoed line lists the ids that are
// enabled at that moment.
void MyProject2NorvoFramemain::setStatus(const std::string& text) {
    // SetLabelText shows an & as it is, where SetLabel would take it for a key mark.
    m_staticText->SetLabelText(fromUtf8(text));
    Layout();
    std::string enabled;
    for (const MenuItemText& m : kMenuItems)
        if (m_menu->IsEnabled(m.id)) enabled += (enabled.empty() ? "" : " ") + std::to_string(m.id);
    echo("status " + text + " | enabled " + enabled);
}

// Drops whatever the list held, so a line that is meant to stay must be appended after this call.
void MyProject2NorvoFramemain::AdminFrame_ShowInfo() {
    clearInfo();
    for (const std::string& line :
         informationLines(settingsFolder_, platform::isUserAdmin(), &languageTexts_))
        appendInfo(line);
}

void MyProject2NorvoFramemain::AdminFrame_UpdateServiceState() {
    AdminFrame_FindSettingsFolder();
    // The whole snapshot is kept, not just the state, because the timer compares it with the next
    // one. Without administrator rights a default one stands in and no query is made.
    shown_ = platform::isUserAdmin() ? ServiceCtl_QuerySeen() : ServiceCtlSeen();
    const int state = shown_.state;
    if (m_menubar->GetMenuCount() > 0) {
        const MenuState s = menuStateFor(state);
        m_menu->Enable(kIdInstall, s.install);
        m_menu->Enable(kIdStart, s.start);
        m_menu->Enable(kIdStop, s.stop);
        m_menu->Enable(kIdUninstall, s.uninstall);
        for (int id : {kIdSetting, kIdAccount, kIdResource, kIdRefresh, kIdExit})
            m_menu->Enable(id, true);
        m_menu->Enable(kIdFirewall, s.firewall);
        std::string word = languageText(languageTexts_, kSectionInfo, s.key, s.word);
        // A stop with an exit code (a crash, a failed start) says why, as the query does.
        if (state == kStateStopped && shown_.exitCode != 0) {
            // An exit code of 0 adds nothing. With 5, the status would read as the state's word,
            // ": " and the explanation of 5.
            ServiceCtlWhy why;
            why.exitCode = shown_.exitCode;
            word += ": " + ServiceCtl_WhyText(languageTexts_, why);
        }
        setStatus(word);
    }
    // Comes last and uses the settings folder found at the top, so the list describes the same
    // folder as the title.
    AdminFrame_ShowInfo();
}

void MyProject2NorvoFramemain::AdminFrame_OnStateTimer(wxTimerEvent&) {
    // Without administrator rights the update would not query the service either, so there is
    // nothing to compare.
    if (!platform::isUserAdmin()) return;
    // A restart between two looks leaves the state as it was but runs a new process, which
    // may have read changed settings: the list is read again for it too.
    if (ServiceCtl_QuerySeen() != shown_) AdminFrame_UpdateServiceState();
}

void MyProject2NorvoFramemain::AdminFrame_ShowHelpLines() {
    for (const InfoLine& line : kHelpLines) appendInfo(infoText(line));
}

// More than kInfoListMaxLines lines empty the list altogether instead of shortening it. Otherwise,
// from 8 lines on, the last but one is brought into view: with 10 lines that is index 8 of 0 to 9.
void MyProject2NorvoFramemain::AdminFrame_TrimInfoList() {
    const unsigned n = m_listBox->GetCount();
    if (n > kInfoListMaxLines)
        clearInfo();
    else if (n > 7)
        m_listBox->EnsureVisible(static_cast<int>(n - 2));
}

// True only for Yes; any other result counts as a refusal. headTail is added to the heading
// untranslated, as Install does with the program's path. noFirst makes No the default button.
bool MyProject2NorvoFramemain::ask(const char* bodyKey, const char* bodyDefault,
                                   const char* headKey, const char* headDefault,
                                   const std::string& headTail, bool noFirst) {
    const std::string body = languageText(languageTexts_, kSectionDialog, bodyKey, bodyDefault);
    const std::string head = languageText(languageTexts_, kSectionDialog, headKey, headDefault);
    return messageBox(this, &languageTexts_, body, head + headTail,
                      wxYES_NO | (noFirst ? wxNO_DEFAULT : 0)) == wxYES;
}

// Call it after AdminFrame_UpdateServiceState, which would otherwise clear these lines. A failure
// adds a second line, but only when there is a reason to give.
void MyProject2NorvoFramemain::reportResult(int menuId, int result, const ServiceCtlWhy& why) {
    // The command is named by its menu item.
    std::string what;
    // An id that is not in kMenuItems leaves the name empty.
    for (const MenuItemText& m : kMenuItems)
        if (m.id == menuId) what = languageText(languageTexts_, kSectionMenu, m.key, m.text);
    appendInfo(infoText(kLineCommandResult, {what, std::to_string(result)}));
    if (result != kCtlOk && !why.empty())
        appendInfo(infoText(kLineCommandFailed, {what, ServiceCtl_WhyText(languageTexts_, why)}));
    // The outcome follows the settings summary: the list shows its end.
    m_listBox->EnsureVisible(static_cast<int>(m_listBox->GetCount()) - 1);
}

void MyProject2NorvoFramemain::AdminFrame_OnInstall(wxCommandEvent&) {
    const std::string path = joinPath(programFolder_ + "/", platform::kNorvoServiceProgram);
    // Any answer other than "not installed" ends the command, so an existing registration is left
    // alone.
    if (ServiceCtl_QueryState() != kStateNotInstalled) {
        appendInfo(infoText(kLineNoServiceStatus));
        return;
    }
    // A service registered without config/ beside it stops at its first start.
    if (!AdminFrame_ConfigDirExists()) {
        appendInfo(infoText({kKeyInstallNoConfig, kLineInstallNoConfig}, {programFolder_}));
        return;
    }
    // No does not call the installation off; it only passes autoStart as false. The heading shows
    // the path about to be registered.
    const bool autoStart = ask(kKeyAutoBootBody, kDefaultAutoBootBody, kKeyAutoBootHead,
                               kDefaultAutoBootHead, " - " + path);
    ServiceCtlWhy why;
    // runCommand cannot be used, as its function pointer has no room for the path and the start
    // choice. The order is the same as there: command, pause, update, report.
    const int result = ServiceCtl_Install(path, autoStart, why);
    platform::sleepMs(200);
    AdminFrame_UpdateServiceState();
    reportResult(kIdInstall, result, why);
}

// Shared by Start, Stop and Uninstall. A pauseMs of 0 reads the new state straight after the
// command. The result is returned so that offerRestart can decide whether to go on.
int MyProject2NorvoFramemain::runCommand(int menuId, int (*command)(ServiceCtlWhy&),
                                         uint32_t pauseMs) {
    ServiceCtlWhy why;
    // Start waits for the service's outcome, which can take seconds.
    wxBusyCursor busy;
    const int result = command(why);
    if (pauseMs) platform::sleepMs(pauseMs);
    // Must stand between the command and its report: it rebuilds the list, and the result lines
    // then follow the new summary.
    AdminFrame_UpdateServiceState();
    reportResult(menuId, result, why);
    return result;
}

void MyProject2NorvoFramemain::offerRestart() {
    // The rights are tested first, so the service is queried only when the tool has them.
    const bool running = platform::isUserAdmin() && ServiceCtl_QueryState() == kStateRunning;
    if (running &&
        ask(kKeyRestartBody, kDefaultRestartBody, kKeyRestartHead, kDefaultRestartHead)) {
        // Start is tried only after a successful stop. When the stop fails, runCommand has already
        // reported it and nothing more is done.
        if (runCommand(kIdStop, ServiceCtl_Stop, 200) == kCtlOk)
            runCommand(kIdStart, ServiceCtl_Start, 200);
        return;
    }
    // Reached when the service is not running, when the rights to ask are lacking, or when the
    // user said No; the saved settings then wait for the next start.
    appendInfo(infoText({kKeySavedNextStart, kLineSavedNextStart}));
}

void MyProject2NorvoFramemain::AdminFrame_OnStart(wxCommandEvent&) {
    runCommand(kIdStart, ServiceCtl_Start, 200);
}

void MyProject2NorvoFramemain::AdminFrame_OnStop(wxCommandEvent&) {
    runCommand(kIdStop, ServiceCtl_Stop, 200);
}

void MyProject2NorvoFramemain::AdminFrame_OnUninstall(wxCommandEvent&) {
    // The last argument makes No the default, so pressing Enter alone does not remove the service.
    if (!ask(kKeyUninstallBody, kDefaultUninstallBody, kKeyUninstallHead, kDefaultUninstallHead,
             std::string(), true))
        return;
    runCommand(kIdUninstall, ServiceCtl_Uninstall, 0);
}

void MyProject2NorvoFramemain::AdminFrame_OnServiceConfig(wxCommandEvent&) {
    // Given settingsFolder_ rather than the tool's folder, so the edit reaches the files that the
    // registered service reads.
    MyProject2DialogConfig dialog(this, settingsFolder_, &languageTexts_);
    if (dialog.ShowModal() == kDialogSaved) offerRestart();
}

// The service reads accounts and shares at its start, as it reads set.ini.
void MyProject2NorvoFramemain::AdminFrame_OnServiceAccount(wxCommandEvent&) {
    if (AdminFrame_OpenAccounts() == kDialogSaved) offerRestart();
}

void MyProject2NorvoFramemain::AdminFrame_OnServiceResource(wxCommandEvent&) {
    if (AdminFrame_OpenShares() == kDialogSaved) offerRestart();
}

// The list dialogs end their modal run themselves (Save, Exit, the close box) and go when
// their opener returns.
int MyProject2NorvoFramemain::AdminFrame_OpenAccounts() {
    MyProject2AccountDialog dialog(this, settingsFolder_ + "/config/myaccount.ini",
                                   &languageTexts_);
    return dialog.ShowModal();
}

int MyProject2NorvoFramemain::AdminFrame_OpenShares() {
    MyProject2ShareDialog dialog(this, settingsFolder_ + "/config/myshare.txt", &languageTexts_);
    return dialog.ShowModal();
}

void MyProject2NorvoFramemain::AdminFrame_OnRefresh(wxCommandEvent&) {
    AdminFrame_UpdateServiceState();
}

void MyProject2NorvoFramemain::AdminFrame_OnResetFirewall(wxCommandEvent&) {
    AdminFrame_ResetFirewall();
}

void MyProject2NorvoFramemain::AdminFrame_OnHelpKeys(wxCommandEvent&) {
    AdminFrame_ShowHelpLines();
}

void MyProject2NorvoFramemain::openForUser(const std::string& target) {
    std::string why;
    // Success is silent; only a failure adds a line, with the target and the reason.
    if (platform::openOnDesktop(target, why)) return;
    appendInfo(infoText(kLineNotOpened, {target, why}));
}

void MyProject2NorvoFramemain::AdminFrame_OnWebsite(wxCommandEvent&) {
    if (kWebsite[0] == '\0') {
        appendInfo(infoText(kLineNoWebsite));
        return;
    }
    openForUser(kWebsite);
}

void MyProject2NorvoFramemain::AdminFrame_OnOpenFolder(wxCommandEvent&) {
    // Opens the tool's own folder, even while the editors work in another one.
    if (!programFolder_.empty()) openForUser(programFolder_);
}

void MyProject2NorvoFramemain::AdminForm_OnClose(wxEvent&) {
    // Destroy deletes the window later, from the event loop, so the timer is stopped first to keep
    // a tick from reaching a window that is closing.
    stateTimer_.Stop();
    Destroy();
}

int MyProject2NorvoFramemain::AdminFrame_ResetFirewall() {
    const std::string settingsPath = settingsFolder_ + "/config/set.ini";
    // The steps before resetFirewallRules change no rule: the answer, the nft program and the
    // settings file must all be there first, and each one that is lacking ends the run with its
    // own return.
    if (!ask(kKeyFireWallBody, kDefaultFireWallBody, kKeyFireWallHead, kDefaultFireWallHead))
        return kFirewallDeclined;
    const std::string nft = nftProgram();
    if (nft.empty()) {
        setStatus(infoText(kLineNoNft));
        return kFirewallNoTool;
    }
    // A rule that admits a program rather than ports has no nftables form.
    appendInfo(infoText(kLineProgramRule, {kProgramRuleName}));

    ZR_ConfigData2 config;
    // Set before readFile, so the folder is already known while the settings are read.
    config.programFolder = settingsFolder_ + "/";
    if (!config.readFile(settingsPath.c_str())) {
        appendInfo(infoText(kLineNoSettingsFile));
        AdminFrame_TrimInfoList();
        return kFirewallDone;
    }
    std::string why;
    // The callback adds lines to the list during the reset, so they stand above the closing line.
    // why is used only when rc is not 0.
    const int rc = resetFirewallRules(
        nft, firewallPortRules(config), [this](const std::string& line) { appendInfo(line); }, why);
    if (rc != 0) {
        appendInfo(infoText(kLineFirewallFailed, {why}));
        setStatus(infoText(kLineFirewallFailedStatus));
        AdminFrame_TrimInfoList();
        return rc;
    }
    appendInfo(infoText(kLineFirewallDone));
    AdminFrame_TrimInfoList();
    return kFirewallDone;
}

// MyProject2NorvoFramemain: the administrator tool's one top-level window. It finds its
// program folder, loads the language file, builds the menu and the accelerator keys, shows
// the service state and the information list, and runs the service commands and the
// firewall reset. Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#include <wx/timer.h>

#include "admin/forms/norvoframemain.h"
#include "admin/mainwindow/admintext.h"
#include "admin/mainwindow/servicectl.h"
#include "stores/inirw.h"

class MyProject2NorvoFramemain : public NorvoFramemain {
public:
    // programFolder: the folder whose config/ the tool works on (no trailing '/'); empty
    // means the running program's own folder.
    explicit MyProject2NorvoFramemain(const std::string& programFolder = std::string());
    ~MyProject2NorvoFramemain() override;

    const std::string& programFolder() const { return programFolder_; }
    // The folder whose config/ the editors and the information list work on: the folder of
    // the program the service is registered with, else programFolder().
    const std::string& settingsFolder() const { return settingsFolder_; }
    const ZR_IniRW& languageTexts() const { return languageTexts_; }
    int languageChoice() const { return languageChoice_; }

    // The two display controls, for the other parts of the tool.
    void appendInfo(const std::string& line);  // one UTF-8 line at the end of the list
    void clearInfo();
    void setStatus(const std::string& text);  // replaces the status text
    wxListBox* infoList() const { return m_listBox; }
    wxStaticText* statusText() const { return m_staticText; }
    wxMenu* mainMenu() const { return m_menu; }

    // Empties the information list once it holds more lines than it keeps.
    void AdminFrame_TrimInfoList();
    // Results of AdminFrame_ResetFirewall besides the rule tool's own failure.
    enum FirewallResult : int {
        kFirewallDone = 0,       // the rules are set, or there is no settings file to take
        kFirewallDeclined = -2,  // the user said no
        kFirewallNoTool = -3,    // the rule tool nft is missing
    };
    // Asks, then gives the firewall one accept rule per port of the service: a FirewallResult
    // or the rule tool's failure.
    int AdminFrame_ResetFirewall();

protected:
    void OnFrameClose(wxCloseEvent& event) override { AdminForm_OnClose(event); }

private:
    // Everything below is defined in adminframe.cpp.
    void AdminFrame_Init();
    // Takes the settings folder from the registration; the title names it when it is not
    // the tool's own.
    void AdminFrame_FindSettingsFolder();
    int AdminFrame_ReadLanguageChoice();
    bool AdminFrame_ConfigDirExists();
    void AdminFrame_ShowInfo();
    void AdminFrame_UpdateServiceState();
    // The timer's look at the manager: the window follows a service started or stopped
    // elsewhere (a shell, the boot), and the list is rebuilt only when the state changed.
    void AdminFrame_OnStateTimer(wxTimerEvent& event);
    void AdminFrame_ShowHelpLines();
    int AdminFrame_OpenAccounts();
    int AdminFrame_OpenShares();

    void AdminForm_OnClose(wxEvent& event);
    void AdminFrame_OnInstall(wxCommandEvent& event);
    void AdminFrame_OnStart(wxCommandEvent& event);
    void AdminFrame_OnStop(wxCommandEvent& event);
    void AdminFrame_OnUninstall(wxCommandEvent& event);
    void AdminFrame_OnServiceConfig(wxCommandEvent& event);
    void AdminFrame_OnServiceAccount(wxCommandEvent& event);
    void AdminFrame_OnServiceResource(wxCommandEvent& event);
    void AdminFrame_OnRefresh(wxCommandEvent& event);
    void AdminFrame_OnResetFirewall(wxCommandEvent& event);
    void AdminFrame_OnHelpKeys(wxCommandEvent& event);
    void AdminFrame_OnWebsite(wxCommandEvent& event);
    void AdminFrame_OnOpenFolder(wxCommandEvent& event);
    void AdminFrame_OnNothing(wxCommandEvent&) {}

    // A yes/no question; true for yes. A question that removes something has No as its
    // default button (noFirst), so that Enter and Escape leave everything as it was.
    bool ask(const char* bodyKey, const char* bodyDefault, const char* headKey,
             const char* headDefault, const std::string& headTail = std::string(),
             bool noFirst = false);
    // Runs a service command, pauses, refreshes and reports its result.
    int runCommand(int menuId, int (*command)(admin::ServiceCtlWhy&), uint32_t pauseMs);
    // After the settings were saved: the service reads them only at its start, so a running
    // service is offered a restart; otherwise a line says when they take effect.
    void offerRestart();
    // Appends "<menu text> result:<result>" and, after a failure, the reason.
    void reportResult(int menuId, int result, const admin::ServiceCtlWhy& why);
    // The line of section Info_String (its English text without it), each "%s" replaced in
    // turn by the next of args.
    std::string infoText(const admin::InfoLine& line,
                         std::initializer_list<std::string> args = {}) const;
    void openForUser(const std::string& target);
    void echo(const std::string& line);

    int languageChoice_ = 0;
    std::string programFolder_;
    std::string settingsFolder_;
    ZR_IniRW languageTexts_;
    bool configDirFound_ = false;
    admin::ServiceCtlSeen shown_;  // what the window shows of the service
    wxTimer stateTimer_;
    std::FILE* echoFile_ = nullptr;
};

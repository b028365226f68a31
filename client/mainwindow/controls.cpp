// The handlers of the main window's own controls and the operations that keep the connection
// inputs, the settings records and the engine in step.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>

#include "client/engine/qornclient.h"
#include "client/mainwindow/connecttexts.h"
#include "client/mainwindow/mainframe.h"
#include "client/rules/browserules.h"
#include "client/mainwindow/windowresults.h"

using namespace norvoc;

namespace {

// The bytes are copied while the temporary buffer of utf8_str() is still alive, so a caller may
// keep the result.
std::string toUtf8(const wxString& s) {
    return std::string(s.utf8_str());
}
// The length goes along, so the bytes need no terminator. FromUTF8 gives an empty string for bytes
// that are not valid UTF-8.
wxString fromUtf8(const std::string& s) {
    return wxString::FromUTF8(s.data(), s.size());
}

// A text field's value as UTF-8 without its trailing blanks.
std::string fieldText(const wxTextCtrl* field) {
    std::string s = toUtf8(field->GetValue());
    TrimStringRight(s);
    return s;
}

}  // namespace

// ---- handlers -----------------------------------------------------------------------------------

void WQorncMyFramemain::MainFrame_OnConnect() {
    // One button serves both directions: on an open connection the click breaks it, and the
    // connect code below is not reached.
    if (connection_.connected()) {
        MainFrame_Disconnect();
        return;
    }
    if (MainFrame_Connect() == window_result::kConnectDone) {
        MainFrame_UpdateConnectState();
        return;
    }
    // A failure with no text to show ends the handler quietly; otherwise the same text goes to the
    // status line and, after it, into a message box that holds the handler until it is answered.
    const std::string& shown = connection_.lastFailure().shown;
    if (shown.empty()) return;
    setStatusLine(shown);
    showMessageBox(this, wxString::FromUTF8(shown), uiText(texts_.ui, dialogtext::kConnectFailed),
                   wxOK | wxICON_ERROR, norvoc::messageBoxLabels(&texts_.ui));
}

void WQorncMyFramemain::MainFrame_OnFolder() {
    if (MainFrame_ChooseLocalFolder(mainSet_.Local_dir)) MainFrame_RescanLocalDir();
}

void WQorncMyFramemain::MainFrame_OnRemoteActivate() {
    // Only a single selected row is acted on: with none or several selected, e stays null and
    // nothing opens.
    const std::vector<long> rows = MainFrame_SelectedRows(m_listRemote);
    const ZRC_ftpres* e = rows.size() == 1 ? remotePane_.entryAt(rows.front()) : nullptr;
    if (e == nullptr) return;
    remotePane_.noteOpened(static_cast<int>(rows.front()), connection_.connected(),
                           e->type == kTypeFolder);
    if (e->type != kTypeFolder) {
        ZRC_ftpres copy;
        copy = *e;  // the assignment classifies a type not yet known
        MainFrame_OpenRemoteFile(copy);
        return;
    }
    const std::string name = e->name;  // the change rebuilds the entries
    MainFrame_ChangeRemoteDir(name.c_str());
}

void WQorncMyFramemain::MainFrame_OnRemoteColumn(int column) {
    // Without a connection a click on a column heading is ignored. With one, the list is shown
    // again only when the pane reports that the sort took place.
    if (!connection_.connected()) return;
    if (remotePane_.sortByColumn(column)) MainFrame_ShowRemoteList();
}

void WQorncMyFramemain::MainFrame_OnRemoteMenu() {
    if (popups_.remote == nullptr || !connection_.connected() || engine_ == nullptr ||
        engine_->session() == nullptr)
        return;
    // The guard above has checked popup, engine and session, so the pointer can be used without
    // further tests. The facts are gathered anew for each opening, because selection, folder and
    // copy marks change between two of them.
    const ZR_QornClient_Session* session = engine_->session();
    RemoteMenuFacts facts;
    facts.version = session->serverVersion;
    facts.backup = engine_->backupMode != 0;
    facts.admin = session->administrator != 0;
    facts.streamTls = session->streamTls != 0;
    facts.hashFunction = session->hashFunction;
    facts.belowRoot = remotePane_.belowRoot();
    facts.entryCount = remotePane_.entries().size();
    facts.pdfProgram = !options_.Prog_pdf.empty();
    facts.selfProgram = !options_.Prog_self.empty();
    facts.copyMarks = remotePane_.copyPaths().size();
    const RemotePopupPlan plan = planRemotePopup(
        countRemoteSelection(MainFrame_SelectedRows(m_listRemote), remotePane_.entries()), facts);
    MainFrame_EnableItems(popups_.remote, plan.items);
    // The order must match remoteSubmenus, which MainFrame_BuildRemotePopup fills at the submenu's
    // number minus one; a null entry is skipped below.
    const bool submenus[3] = {plan.remote, plan.expert, plan.admin};
    for (int i = 0; i < 3; ++i)
        if (popups_.remoteSubmenus[i] != nullptr) popups_.remoteSubmenus[i]->Enable(submenus[i]);
    // The chosen item's handler runs before PopupMenu returns; one that disconnects retires
    // the menu, which goes only once the toolkit is done with it.
    popups_.remoteShown = true;
    // PopupMenu returns only after the menu has closed. The retired menus are therefore released
    // after this call, and remoteShown is true for exactly its duration.
    PopupMenu(popups_.remote);
    popups_.remoteShown = false;
    popups_.retired.clear();
}

void WQorncMyFramemain::MainFrame_OnTaskCategory() {
    // A change of the view lets the tasks that ended under the pending view go from it.
    taskLists_.viewChanged();
    MainFrame_ShowTaskList(-1);
}

void WQorncMyFramemain::MainFrame_OnTaskMenu() {
    if (popups_.task == nullptr) return;
    // Without an engine or a session the version counts as 0, and the plan is still asked for,
    // since it also depends on the chosen view and the connection.
    const int version = engine_ != nullptr && engine_->session() != nullptr
                            ? engine_->session()->serverVersion.load()
                            : 0;
    const auto plan =
        planTaskPopup(m_comboTaskCategory->GetSelection(), connection_.connected(), version);
    // No plan means that no menu opens for this view.
    if (!plan) return;
    MainFrame_EnableItems(popups_.task, *plan);
    PopupMenu(popups_.task);
}

void WQorncMyFramemain::MainFrame_OnThreadMenu() {
    if (popups_.thread == nullptr) return;
    MainFrame_EnableItems(popups_.thread, {{MenuId::kThreadStart, connection_.connected()},
                                           {MenuId::kThreadStop, connection_.connected()}});
    PopupMenu(popups_.thread);
}

// The tick goes into the settings and, when there is an engine, straight into it, so it takes
// effect without a new connect. This is why MainFrame_EnableConnectInputs leaves this box out of
// its list.
void WQorncMyFramemain::MainFrame_OnSingleThread() {
    mainSet_.SingleT_check = m_checkSingleThread->GetValue() ? 1 : 0;
    if (engine_ != nullptr) engine_->singleThread = mainSet_.SingleT_check;
}

// ---- connection state and settings --------------------------------------------------------------

void WQorncMyFramemain::MainFrame_UpdateConnectState() {
    // The label names what the next click will do, so it has to follow the same connection test as
    // MainFrame_OnConnect.
    m_buttonConnect->SetLabel(
        fromUtf8(texts_.ui[connection_.connected() ? kTextBreak : kTextConnect]));
    if (wxMenuBar* bar = GetMenuBar())
        if (bar->FindItem(kIdMenuConfig) != nullptr)
            bar->Enable(kIdMenuConfig, connection_.allowsSettingsChange());
}

void WQorncMyFramemain::MainFrame_ShowRemoteDir() {
    m_staticRemoteDir->SetLabel(fromUtf8(texts_.remoteDirCaption + " " + remotePane_.folder()));
}

// The counterpart of MainFrame_SettingsToControls: a field added to one belongs in the other, or
// it is lost between two runs. MainFrame_Exit calls it just before it saves the settings.
void WQorncMyFramemain::MainFrame_ControlsToSettings() {
    mainSet_.Tls_check = m_checkTls->GetValue() ? 1 : 0;
    mainSet_.Backup_check = m_checkBackupUser->GetValue() ? 1 : 0;
    mainSet_.Dns_check = m_checkEmailDns->GetValue() ? 1 : 0;
    mainSet_.Wakeup_check = m_checkWakeUp->GetValue() ? 1 : 0;
    mainSet_.SingleT_check = m_checkSingleThread->GetValue() ? 1 : 0;
    mainSet_.Local_dir = fieldText(m_textLocalDir);
    // fieldText drops trailing blanks here too, so a password that ends in a blank is stored
    // without it.
    mainSet_.Pass_word = fieldText(m_textPassword);
    mainSet_.Rspc_code = fieldText(m_textRspcCode);
    mainSet_.Server_addr = fieldText(m_textAddress);
    mainSet_.User_name = fieldText(m_textUsername);
    // Only the leading number is read: "8080x" gives 8080, while an empty field or "abc" makes
    // sscanf return something other than 1 and the default port is taken.
    unsigned port = 0;
    mainSet_.Port_num =
        std::sscanf(fieldText(m_textPort).c_str(), "%u", &port) == 1 ? port : kDefaultServerPort;
    // The flag tells whether the current size is that of a maximized or full-screen window, which
    // is not the size the user gave the normal window.
    const norvoc::WindowSize size =
        normalSize_.toSave({GetSize().x, GetSize().y}, IsMaximized() || IsFullScreen());
    mainSet_.Main_width = size.width;
    mainSet_.Main_height = size.height;
}

void WQorncMyFramemain::MainFrame_SettingsToControls() {
    m_checkTls->SetValue(mainSet_.Tls_check != 0);
    m_checkBackupUser->SetValue(mainSet_.Backup_check != 0);
    m_checkEmailDns->SetValue(mainSet_.Dns_check != 0);
    m_checkWakeUp->SetValue(mainSet_.Wakeup_check != 0);
    m_checkSingleThread->SetValue(mainSet_.SingleT_check != 0);
    // ChangeValue, unlike SetValue on a text field, sends no text event, so filling the fields
    // does not look like typing to a handler.
    m_textLocalDir->ChangeValue(fromUtf8(mainSet_.Local_dir));
    m_textPassword->ChangeValue(fromUtf8(mainSet_.Pass_word));
    m_textRspcCode->ChangeValue(fromUtf8(mainSet_.Rspc_code));
    m_textAddress->ChangeValue(fromUtf8(mainSet_.Server_addr));
    m_textUsername->ChangeValue(fromUtf8(mainSet_.User_name));
    m_textPort->ChangeValue(wxString::Format("%u", mainSet_.Port_num));
}

void WQorncMyFramemain::MainFrame_EnableConnectInputs(bool enable) {
    for (wxWindow* w : std::initializer_list<wxWindow*>{
             m_textPassword, m_textPort, m_textRspcCode, m_textAddress, m_textUsername,
             m_checkBackupUser, m_checkEmailDns, m_checkTls, m_checkWakeUp})
        w->Enable(enable);
    // After enabling, both options start unticked and MainFrame_EnableWakeAndDns then disables the
    // ones whose settings are incomplete. That method returns at once while connected, so the
    // connection state must already be down when the inputs are enabled again.
    if (!enable) return;
    m_checkEmailDns->SetValue(false);
    m_checkWakeUp->SetValue(false);
    MainFrame_EnableWakeAndDns();
}

rule_result::ConfigureResult WQorncMyFramemain::MainFrame_ConfigureClient() {
    return configureClient(engine_, mainSet_, options_);
}

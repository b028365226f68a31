// The local, task and thread pop-up menus and the binding of the menu ids; taking the engine
// and the window's dialogs down at exit.
#include <wx/menu.h>

#include "client/engine/localhelp.h"
#include "client/engine/qornclient.h"
#include "client/mainwindow/commands.h"
#include "client/mainwindow/mainframe.h"
#include "client/mainwindow/menus.h"
#include "stores/inirw.h"

namespace norvoc {

namespace {

void buildPopup(wxMenu* menu, const std::string& languagePath, const char* section,
                std::span<const FixedPopupItem> items) {
    if (menu == nullptr) return;
    ZR_IniRW language;
    language.autoSave = 0;
    language.load(languagePath);
    for (const auto& [id, label] : fixedPopupLabels(language, section, items))
        menu->Append(id, wxString::FromUTF8(label), wxEmptyString);
}

}  // namespace

void PopupMenus::dropRemote() {
    // The sub-menus were appended to the pop-up and go with it. A pop-up on the screen is
    // kept until PopupMenu has returned.
    if (remoteShown && remote != nullptr)
        retired.emplace_back(remote);
    else
        delete remote;
    remote = nullptr;
    for (wxMenuItem*& item : remoteSubmenus) item = nullptr;
}

void PopupMenus::dropFixed() {
    for (wxMenu** menu : {&local, &task, &thread}) {
        delete *menu;
        *menu = nullptr;
    }
}

void BuildTaskPopup(wxMenu* menu, const std::string& languagePath) {
    buildPopup(menu, languagePath, kTaskPopupSection, fixedPopupItems(CommandMenu::kTask));
}

void BuildLocalPopup(wxMenu* menu, const std::string& languagePath) {
    buildPopup(menu, languagePath, kLocalPopupSection, fixedPopupItems(CommandMenu::kLocal));
}

void BuildThreadPopup(wxMenu* menu, const std::string& languagePath) {
    buildPopup(menu, languagePath, kThreadPopupSection, fixedPopupItems(CommandMenu::kThread));
}

}  // namespace norvoc

void WQorncMyFramemain::MainFrame_BuildFixedPopups() {
    norvoc::BuildLocalPopup(popups_.local, folders_.languagePath);
    norvoc::BuildTaskPopup(popups_.task, folders_.languagePath);
    norvoc::BuildThreadPopup(popups_.thread, folders_.languagePath);
    MainFrame_BindMenus();
}

void WQorncMyFramemain::MainFrame_BindMenus() {
    // One binding per id: the row's handler, its console or entry command, or (for an id
    // without an action) the no-operation handler.
    for (const norvoc::CommandRow& row : norvoc::commandRows()) {
        const int id = norvoc::menuIdValue(row.id);
        if (row.handler != nullptr)
            Bind(wxEVT_MENU, row.handler, this, id);
        else if (row.console.verb != nullptr)
            Bind(
                wxEVT_MENU,
                [this, &row](wxCommandEvent&) { MainFrame_SendConsoleRow(row.console); }, id);
        else if (row.entry.verb != nullptr)
            Bind(
                wxEVT_MENU,
                [this, &row](wxCommandEvent&) { MainFrame_SendEntryCommand(row.entry); }, id);
        else
            Bind(wxEVT_MENU, &WQorncMyFramemain::MainFrame_OnNoOperation, this, id);
    }
}

void WQorncMyFramemain::MainFrame_StopClient() {
    MainFrame_DestroyRemotePopup();
    popups_.dropFixed();
    MainFrame_DestroyWaitDialog();
    owned_.closePictureViewer();
    owned_.dropTimer();
    if (engine_) {
        if (connection_.connected()) engine_->StopAll();
        delete engine_;
        engine_ = nullptr;
    }
    connection_.markOffline();
}

// The local, task and thread pop-up menus and the binding of the menu ids; taking the engine
// and the window's dialogs down at exit.
#include <wx/menu.h>

#include "client/engine/localhelp.h"
#include "client/engine/qornclient.h"
#include "client/mainwindow/mainframe.h"
#include "client/mainwindow/menus.h"
#include "stores/inirw.h"

namespace norvoc {

namespace {

constexpr FixedPopupItem kTaskItems[] = {
    {2157, "PopTask_Open", "Open"},
    {2158, "PopTask_Remove", "Remove"},
    {2159, "PopTask_Restart", "Restart"},
    {2160, "PopTask_Restart2", "Restart(continue)"},
    {2161, "PopTask_Startnow", "Start"},
    {2162, "PopTask_Refresh", "Refresh"},
};

// "Upload (continue)" carries the highest id but stands third.
constexpr FixedPopupItem kLocalItems[] = {
    {2163, "PopLocal_Upload", "Upload"},
    {2164, "PopLocal_Sync", "Sync"},
    {2170, "PopLocal_Upload2", "Upload (continue)"},
    {2165, "PopLocal_Refresh", "Refresh"},
    {2166, "PopLocal_MakeDir", "Make dir"},
    {2167, "PopLocal_Rename", "Rename"},
    {2168, "PopLocal_Delete", "Delete"},
    {2169, "PopLocal_ClearInfo", "Clear info"},
};

constexpr FixedPopupItem kThreadItems[] = {
    {2172, "PopThread_Start", "Start"},
    {2171, "PopThread_Stop", "Stop"},
    {2173, "PopThread_Refresh", "Refresh"},
};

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

std::span<const FixedPopupItem> taskPopupItems() { return kTaskItems; }
std::span<const FixedPopupItem> localPopupItems() { return kLocalItems; }
std::span<const FixedPopupItem> threadPopupItems() { return kThreadItems; }

std::vector<std::pair<int, std::string>> fixedPopupLabels(const ZR_IniRW& language,
                                                          const char* section,
                                                          std::span<const FixedPopupItem> items) {
    std::vector<std::pair<int, std::string>> labels;
    for (const FixedPopupItem& item : items) {
        const char* raw = language.getValue(section, item.key);
        std::string value = raw ? raw : "";
        TrimStringLeft(value);
        TrimStringRight(value);
        labels.emplace_back(item.id, value.empty() ? std::string(item.text) : value);
    }
    return labels;
}

void BuildTaskPopup(wxMenu* menu, const std::string& languagePath) {
    buildPopup(menu, languagePath, kTaskPopupSection, kTaskItems);
}

void BuildLocalPopup(wxMenu* menu, const std::string& languagePath) {
    buildPopup(menu, languagePath, kLocalPopupSection, kLocalItems);
}

void BuildThreadPopup(wxMenu* menu, const std::string& languagePath) {
    buildPopup(menu, languagePath, kThreadPopupSection, kThreadItems);
}

}  // namespace norvoc

void WQorncMyFramemain::MainFrame_BuildFixedPopups() {
    norvoc::BuildLocalPopup(localPopup_, languagePath_);
    norvoc::BuildTaskPopup(taskPopup_, languagePath_);
    norvoc::BuildThreadPopup(threadPopup_, languagePath_);
    MainFrame_BindMenus();
}

void WQorncMyFramemain::MainFrame_BindMenus() {
    using F = WQorncMyFramemain;
    using Handler = void (WQorncMyFramemain::*)(wxCommandEvent&);
    struct Binding {
        int id;
        Handler handler;
    };
    // Ids without an item of their own, and items that do nothing, reach the no-operation
    // handler, so that every id of the range is bound exactly once.
    static const Binding kBindings[] = {
        {2101, &F::MainFrame_OnRemoteRoot},
        {2102, &F::MainFrame_OnRemoteRefresh},
        {2103, &F::MainFrame_OnRemotePlay},
        {2104, &F::MainFrame_OnRemoteDownload},
        {2105, &F::MainFrame_OnRemoteSync},
        {2106, &F::MainFrame_OnRemoteOpen},
        {2107, &F::MainFrame_OnNoOperation},
        {2108, &F::MainFrame_OnRemoteRename},
        {2109, &F::MainFrame_OnRemoteDelete},
        {2110, &F::MainFrame_OnRemoteTrim},
        {2111, &F::MainFrame_OnServerBackup},
        {2112, &F::MainFrame_OnServerInfo},
        {2113, &F::MainFrame_OnNoop},
        {2114, &F::MainFrame_OnNoOperation},
        {2115, &F::MainFrame_OnRemoteFind},
        {2116, &F::MainFrame_OnSendMail},
        {2117, &F::MainFrame_OnPlaySubtitle},
        {2118, &F::MainFrame_OnRemoteMakeDir},
        {2119, &F::MainFrame_OnSnapshot},
        {2120, &F::MainFrame_OnServerRestart},
        {2121, &F::MainFrame_OnServerShutdown},
        {2122, &F::MainFrame_OnIpList},
        {2123, &F::MainFrame_OnUserList},
        {2124, &F::MainFrame_OnOnlineUsers},
        {2125, &F::MainFrame_OnLoginList},
        {2126, &F::MainFrame_OnCrcBenchmark},
        {2127, &F::MainFrame_OnSpeedTest},
        {2128, &F::MainFrame_OnBadUsers},
        {2129, &F::MainFrame_OnClearMaps},
        {2130, &F::MainFrame_OnClearLog},
        {2131, &F::MainFrame_OnGetBoard},
        {2132, &F::MainFrame_OnAddBoard},
        {2133, &F::MainFrame_OnClearPush},
        {2134, &F::MainFrame_OnPushFile},
        {2135, &F::MainFrame_OnCutFile},
        {2136, &F::MainFrame_OnDeletePush},
        {2137, &F::MainFrame_OnNoOperation},
        {2138, &F::MainFrame_OnFileHash},
        {2139, &F::MainFrame_OnEasyBackup},
        {2140, &F::MainFrame_OnStatusInfo},
        {2141, &F::MainFrame_OnDirCheck},
        {2142, &F::MainFrame_OnLoadStatus},
        {2143, &F::MainFrame_OnSaveStatus},
        {2144, &F::MainFrame_OnGetHot},
        {2145, &F::MainFrame_OnAddHot},
        {2146, &F::MainFrame_OnClearHot},
        {2147, &F::MainFrame_OnGetTop},
        {2148, &F::MainFrame_OnSetTop},
        {2149, &F::MainFrame_OnRemoveTop},
        {2150, &F::MainFrame_OnRemoteCopy},
        {2151, &F::MainFrame_OnRemotePaste},
        {2152, &F::MainFrame_OnNoOperation},  // "Remote move" is never enabled
        {2153, &F::MainFrame_OnNoOperation},
        {2154, &F::MainFrame_OnCpuTest},
        {2155, &F::MainFrame_OnNoOperation},
        {2156, &F::MainFrame_OnRemoteDownloadContinue},
        {2157, &F::MainFrame_OnNoOperation},  // the task pop-up's "Open"
        {2158, &F::MainFrame_OnTaskRemove},
        {2159, &F::MainFrame_OnTaskRestart},
        {2160, &F::MainFrame_OnTaskRestartContinue},
        {2161, &F::MainFrame_OnTaskStart},
        {2162, &F::MainFrame_OnTaskRefresh},
        {2163, &F::MainFrame_OnLocalUpload},
        {2164, &F::MainFrame_OnLocalSync},
        {2165, &F::MainFrame_OnLocalRefresh},
        {2166, &F::MainFrame_OnLocalMakeDir},
        {2167, &F::MainFrame_OnLocalRename},
        {2168, &F::MainFrame_OnLocalDelete},
        {2169, &F::MainFrame_OnLocalClearInfo},
        {2170, &F::MainFrame_OnLocalUploadContinue},
        {2171, &F::MainFrame_OnThreadStop},
        {2172, &F::MainFrame_OnThreadStart},
        {2173, &F::MainFrame_OnThreadRefresh},
        {2174, &F::MainFrame_OnClearOpenedList},
        {2175, &F::MainFrame_OnNoOperation},  // Ctrl+Alt+Left
        {2176, &F::MainFrame_OnNoOperation},  // Ctrl+Alt+Right
        {2177, &F::MainFrame_OnWakeWorkers},
        {2178, &F::MainFrame_OnToggleDebug},
        {2179, &F::MainFrame_OnOpenDataFolder},
        {2180, &F::MainFrame_OnImportSettings},
        {2181, &F::MainFrame_OnExportSettings},
        {2182, &F::MainFrame_OnTempAccount},
        {2183, &F::MainFrame_OnNothingChanged},
        {2184, &F::MainFrame_OnToggleRecordPassword},
    };
    static_assert(std::size(kBindings) == norvoc::kLastMenuId - norvoc::kFirstMenuId + 1);
    for (const Binding& b : kBindings) Bind(wxEVT_MENU, b.handler, this, b.id);
}

void WQorncMyFramemain::MainFrame_StopClient() {
    MainFrame_DestroyRemotePopup();
    for (wxMenu** menu : {&localPopup_, &taskPopup_, &threadPopup_}) {
        delete *menu;
        *menu = nullptr;
    }
    MainFrame_DestroyWaitDialog();
    if (pictureViewer_) {
        pictureViewer_->Close(true);
        pictureViewer_->Destroy();
        pictureViewer_ = nullptr;
    }
    if (timer_) {
        if (timer_->IsRunning()) timer_->Stop();
        delete timer_;
        timer_ = nullptr;
    }
    if (engine_) {
        if (connected_) engine_->StopAll();
        delete engine_;
        engine_ = nullptr;
    }
    connected_ = 0;
}

#include "client/mainwindow/language.h"

#include <wx/accel.h>
#include <wx/menu.h>

#include <cctype>
#include <cstdlib>

#include "client/engine/localhelp.h"
#include "client/mainwindow/mainframe.h"
#include "foundations/utf8path.h"
#include "platform/desktop.h"
#include "stores/inirw.h"

namespace norvoc {

namespace {

// Locale numbers by language, tested in this order.
struct LcidRange {
    int index;
    std::vector<uint32_t> lcids;
};

const std::vector<LcidRange>& lcidTable() {
    static const std::vector<LcidRange> table = [] {
        std::vector<LcidRange> t = {
            {kLanguageChinese, {0x0404, 0x0804, 0x0C04, 0x1004}},
            {kLanguageGerman, {0x0407, 0x0807, 0x0C07, 0x1007, 0x1407}},
            {kLanguageEnglish, {0x0409, 0x0809, 0x0C09, 0x1009, 0x1409, 0x1809, 0x1C09}},
            {7, {0x0C0A, 0x100A, 0x280A, 0x2C0A, 0x300A, 0x340A, 0x380A, 0x400A, 0x480A, 0x500A}},
            {8, {0x040C, 0x080C, 0x0C0C, 0x100C, 0x140C}},
            {kLanguageArabic, {}},
            {4, {0x0411}},
            {3, {0x0419, 0x0819}},
        };
        // The sixteen Arabic locales, 0x0401 to 0x3C01 in steps of 0x0400.
        for (uint32_t k = 0; k < 16; ++k) t[5].lcids.push_back(0x0401 + k * 0x0400);
        return t;
    }();
    return table;
}

const char* const kLanguageFiles[kLanguageCount] = {
    nullptr,           nullptr,           nullptr,           "NorvoLangRu.ini", "NorvoLangJp.ini",
    "NorvoLangDe.ini", "NorvoLangAr.ini", "NorvoLangSp.ini", "NorvoLangFr.ini",
};

std::string configFile(const std::string& programFolder, const char* name) {
    return joinProgramPath(programFolder, std::string("/config/") + name);
}

bool isRegularFile(const std::string& path) {
    int kind = kStatKindOther;
    return utf8Stat(path.c_str(), nullptr, &kind, nullptr) && kind == kStatKindFile;
}

struct PopupText {
    int position;
    const char* key;
    const char* text;
};

// Positions 25 to 29 and 63 have no key and keep "unknow menu".
constexpr PopupText kPopupTexts[] = {
    {0, "Pop_Root", "Root dir"},
    {1, "Pop_Refresh", "Refresh"},
    {2, "Pop_Play", "Play"},
    {3, "Pop_Download", "Download"},
    {4, "Pop_SyncDownload", "Sync"},
    {5, "Pop_Open", "Open"},
    {6, "Pop_Share", "Share"},
    {7, "Pop_Rename", "Rename"},
    {8, "Pop_Del", "Delete"},
    {9, "Pop_AddUserRes", "Set top"},
    {10, "Pop_GetUserRes", "Get top"},
    {11, "Pop_RemoveUserRes", "Remove top"},
    {12, "Pop_Trim", "Trim"},
    {13, "Pop_Noop", "Noop"},
    {14, "Pop_Search", "Search"},
    {15, "Pop_Find", "Find"},
    {16, "Pop_SubPlay", "Play subtitle"},
    {17, "Pop_Mkd", "Make dir"},
    {18, "Pop_GetBBS", "Get bbs"},
    {19, "Pop_AddBBS", "Add bbs"},
    {20, "Pop_Speed", "Speed test"},
    {21, "Pop_RemoteCopy", "Remote copy"},
    {22, "Pop_RemotePaste", "Remote paste"},
    {23, "Pop_RemoteMove", "Remote move"},
    {24, "Pop_RemotePictIndex", "Image index"},
    {30, "Pop_PushFile", "Push file"},
    {31, "Pop_CutFile", "Cut file"},
    {32, "Pop_DeleteFile", "Delete push"},
    {33, "SubPop_Remote", "Remote"},
    {34, "SubPop_Expert", "Expert"},
    {35, "Pop_ReservedMenu", "Reserved menu"},
    {36, "Pop_FileHash", "File hash"},
    {37, "Pop_EasyBackup", "Easy Backup"},
    {38, "Pop_StatusInfo", "Status info"},
    {39, "Pop_Exist", "Dir check"},
    {40, "Pop_SaveStatus", "Save status"},
    {41, "Pop_AddHotRes", "Add hot"},
    {42, "Pop_GetHotRes", "Get hot"},
    {43, "Pop_RemoveHotRes", "Clear hot"},
    {44, "Pop_LoadStatus", "Load status"},
    {45, "Pop_Info", "Server information"},
    {46, "Pop_Mail", "Send mail"},
    {47, "Pop_Backup", "Server backup"},
    {48, "Pop_UnmapLong", "Clear maps"},
    {49, "Pop_Snap", "Snapshot"},
    {50, "Pop_Online", "Online user"},
    {51, "Pop_LoginList", "Login list"},
    {52, "Pop_BadUserList", "Bad user"},
    {53, "Pop_IpList", "Ip list"},
    {54, "Pop_UserList", "User list"},
    {55, "Pop_ClearPushFiles", "Clear push"},
    {56, "Pop_ClearLogs", "Clear log"},
    {57, "Pop_CpuTest", "Cpu test"},
    {58, "Pop_EccTest", "CRC benchmark"},
    {59, "Pop_Restart", "Restart"},
    {60, "Pop_Shutdown", "Shutdown"},
    {61, "SubPop_Admin", "Admin tool"},
    {62, "Pop_Download2", "Download (continue)"},
};

// When an item of the remote pop-up is present.
enum class When {
    kAlways,
    kFrom330,         // v >= 330
    kFrom413,         // v >= 413
    kBackupFrom330,   // b and v >= 330
    kBackupFrom331,   // b and v >= 331
    kBackup330To399,  // b and 330 <= v <= 399
    kBackup312To399,  // b and 312 <= v <= 399
    kPlainFrom362,    // not b and v >= 362
};

bool holds(When w, unsigned v, bool b) {
    switch (w) {
    case When::kAlways: return true;
    case When::kFrom330: return v >= 330;
    case When::kFrom413: return v >= 413;
    case When::kBackupFrom330: return b && v >= 330;
    case When::kBackupFrom331: return b && v >= 331;
    case When::kBackup330To399: return b && v >= 330 && v <= 399;
    case When::kBackup312To399: return b && v >= 312 && v <= 399;
    case When::kPlainFrom362: return !b && v >= 362;
    }
    return false;
}

struct PopupRow {
    PopupMenu menu;
    int id;  // 0: the entry of a sub-menu
    int position;
    When when;
    PopupMenu submenu = PopupMenu::kPopup;
};

using M = PopupMenu;
const PopupRow kPopupRows[] = {
    {M::kPopup, 2101, 0, When::kAlways},
    {M::kPopup, 2102, 1, When::kAlways},
    {M::kPopup, 2103, 2, When::kAlways},
    {M::kPopup, 2104, 3, When::kFrom330},
    {M::kPopup, 2105, 4, When::kFrom330},
    {M::kPopup, 2156, 62, When::kFrom413},
    {M::kPopup, 2106, 5, When::kAlways},
    {M::kPopup, 2108, 7, When::kBackupFrom330},
    {M::kPopup, 2109, 8, When::kBackupFrom330},
    {M::kPopup, 2110, 12, When::kBackup330To399},
    {M::kPopup, 2148, 9, When::kPlainFrom362},
    {M::kPopup, 2147, 10, When::kPlainFrom362},
    {M::kPopup, 2149, 11, When::kPlainFrom362},
    {M::kPopup, 2113, 13, When::kAlways},
    {M::kPopup, 2115, 15, When::kAlways},
    {M::kPopup, 2117, 16, When::kAlways},
    {M::kPopup, 2118, 17, When::kBackupFrom330},
    {M::kPopup, 2131, 18, When::kAlways},
    {M::kPopup, 2132, 19, When::kAlways},
    {M::kPopup, 2127, 20, When::kAlways},
    {M::kRemote, 2150, 21, When::kBackupFrom330},
    {M::kRemote, 2151, 22, When::kBackupFrom330},
    {M::kRemote, 2152, 23, When::kBackupFrom330},
    {M::kRemote, 2134, 30, When::kBackup330To399},
    {M::kRemote, 2135, 31, When::kBackup330To399},
    {M::kRemote, 2136, 32, When::kBackup330To399},
    {M::kPopup, 0, kSubmenuRemotePosition, When::kAlways, M::kRemote},
    {M::kPopup, 0, kSubmenuExpertPosition, When::kAlways, M::kExpert},
    {M::kExpert, 2138, 36, When::kAlways},
    {M::kExpert, 2139, 37, When::kBackupFrom331},
    {M::kExpert, 2140, 38, When::kAlways},
    {M::kExpert, 2141, 39, When::kBackupFrom331},
    {M::kExpert, 2143, 40, When::kPlainFrom362},
    {M::kExpert, 2145, 41, When::kPlainFrom362},
    {M::kExpert, 2144, 42, When::kPlainFrom362},
    {M::kExpert, 2146, 43, When::kPlainFrom362},
    {M::kExpert, 2142, 44, When::kPlainFrom362},
    {M::kAdmin, 2112, 45, When::kAlways},
    {M::kAdmin, 2116, 46, When::kAlways},
    {M::kAdmin, 2111, 47, When::kAlways},
    {M::kAdmin, 2129, 48, When::kAlways},
    {M::kAdmin, 2119, 49, When::kAlways},
    {M::kAdmin, 2124, 50, When::kAlways},
    {M::kAdmin, 2125, 51, When::kAlways},
    {M::kAdmin, 2128, 52, When::kAlways},
    {M::kAdmin, 2122, 53, When::kAlways},
    {M::kAdmin, 2123, 54, When::kAlways},
    {M::kAdmin, 2133, 55, When::kBackup330To399},
    {M::kAdmin, 2130, 56, When::kBackup312To399},
    {M::kAdmin, 2154, 57, When::kAlways},
    {M::kAdmin, 2126, 58, When::kAlways},
    {M::kAdmin, 2120, 59, When::kAlways},
    {M::kAdmin, 2121, 60, When::kAlways},
    {M::kPopup, 0, kSubmenuAdminPosition, When::kAlways, M::kAdmin},
};

}  // namespace

std::string joinProgramPath(const std::string& folder, const std::string& tail) {
    std::string path = folder + tail;
    for (size_t at; (at = path.find("//")) != std::string::npos;) path.erase(at, 1);
    return path;
}

int languageChoiceFromText(const char* value) {
    if (!value) return kLanguageAuto;
    while (*value && std::isspace(static_cast<unsigned char>(*value))) ++value;
    int64_t n = 0;
    bool overflow = false;
    if (!ZR_IniRW::parseDecimal(value, n, &overflow) || overflow) return kLanguageAuto;
    return n >= 0 && n < kLanguageCount ? static_cast<int>(n) : kLanguageAuto;
}

int readLanguageChoice(const std::string& programFolder) {
    ZR_IniRW ini;
    ini.autoSave = 0;
    if (!ini.load(joinProgramPath(programFolder, kLangsetFile))) return kLanguageAuto;
    return languageChoiceFromText(ini.getValue(kLangsetSection, kLangsetKey));
}

int LanguageFromLcid(uint32_t lcid) {
    for (const LcidRange& r : lcidTable())
        for (uint32_t l : r.lcids)
            if (l == lcid) return r.index;
    return kLanguageAuto;
}

int LanguageFromSystemLcid() {
    return LanguageFromLcid(platform::systemDefaultLocale());
}

bool IsChineseChoice(int choice, uint32_t lcid) {
    if (choice == kLanguageChinese) return true;
    return (choice < kLanguageEnglish || choice >= kLanguageCount) &&
           LanguageFromLcid(lcid) == kLanguageChinese;
}

const char* languageFileName(int index) {
    return index >= 0 && index < kLanguageCount ? kLanguageFiles[index] : nullptr;
}

std::string selectLanguageFile(const std::string& programFolder, int choice, uint32_t lcid) {
    const std::string chinese = configFile(programFolder, kChineseLanguageFile);
    const std::string english = configFile(programFolder, kEnglishLanguageFile);
    if (IsChineseChoice(choice, lcid)) return utf8CanRead(chinese.c_str()) ? chinese : english;
    const int index = choice == kLanguageAuto ? LanguageFromLcid(lcid) : choice;
    std::string path = english;
    if (const char* name = languageFileName(index)) {
        const std::string own = configFile(programFolder, name);
        if (isRegularFile(own)) path = own;
    }
    return utf8CanRead(path.c_str()) ? path : chinese;
}

void resetRemotePopupTexts(RemotePopupTexts& texts) {
    texts.fill(kUnknownMenuText);
}

void loadRemotePopupTexts(const ZR_IniRW& language, RemotePopupTexts& texts) {
    for (const PopupText& t : kPopupTexts) {
        const char* raw = language.getValue(kRemotePopupSection, t.key);
        std::string value = raw ? raw : "";
        TrimStringLeft(value);
        TrimStringRight(value);
        texts[static_cast<size_t>(t.position)] = value.empty() ? t.text : value;
    }
}

std::vector<PopupItem> remotePopupItems(unsigned version, bool backupMode) {
    std::vector<PopupItem> items;
    for (const PopupRow& r : kPopupRows)
        if (holds(r.when, version, backupMode))
            items.push_back({r.menu, r.id, r.position, r.submenu});
    return items;
}

static_assert(WXK_LEFT == 314 && WXK_RIGHT == 316);
const std::array<AcceleratorKey, kAcceleratorCount> kAcceleratorKeys = {{
    {'c', 2174},
    {WXK_LEFT, 2175},
    {WXK_RIGHT, 2176},
    {'i', 2140},
    {'p', 2177},
    {'d', 2178},
    {'g', 2180},
    {'u', 2181},
    {'l', 2179},
    {'t', 2182},
    {'m', 2183},
    {'r', 2184},
}};

}  // namespace norvoc

void WQorncMyFramemain::MainFrame_ReadLanguageChoice() {
    languageChoice_ = norvoc::readLanguageChoice(programFolder_);
}

bool WQorncMyFramemain::MainFrame_IsChineseChoice() const {
    return norvoc::IsChineseChoice(languageChoice_, platform::systemDefaultLocale());
}

void WQorncMyFramemain::MainFrame_LoadRemotePopupTexts() {
    ZR_IniRW language;
    language.autoSave = 0;
    language.load(languagePath_);
    norvoc::loadRemotePopupTexts(language, remotePopupTexts_);
}

void WQorncMyFramemain::MainFrame_DestroyRemotePopup() {
    // The sub-menus were appended to the pop-up and go with it. A pop-up on the screen is
    // kept until PopupMenu has returned.
    if (remotePopupShown_ && remotePopup_ != nullptr)
        retiredRemotePopups_.emplace_back(remotePopup_);
    else
        delete remotePopup_;
    remotePopup_ = nullptr;
    for (wxMenuItem*& item : remoteSubmenuItems_) item = nullptr;
}

void WQorncMyFramemain::MainFrame_BuildRemotePopup(unsigned version, bool backupMode) {
    using norvoc::PopupMenu;
    MainFrame_DestroyRemotePopup();
    remotePopup_ = new wxMenu(0L);
    wxMenu* menus[4] = {remotePopup_, new wxMenu(0L), new wxMenu(0L), new wxMenu(0L)};
    for (const norvoc::PopupItem& item : norvoc::remotePopupItems(version, backupMode)) {
        const wxString text =
            wxString::FromUTF8(remotePopupTexts_[static_cast<size_t>(item.position)]);
        wxMenu* into = menus[static_cast<int>(item.menu)];
        if (item.id != 0) {
            into->Append(item.id, text, wxEmptyString);
            continue;
        }
        const int sub = static_cast<int>(item.submenu);
        remoteSubmenuItems_[sub - 1] = into->AppendSubMenu(menus[sub], text, wxEmptyString);
    }
}

void WQorncMyFramemain::MainFrame_SetAccelerators() {
    std::vector<wxAcceleratorEntry> entries;
    for (const norvoc::AcceleratorKey& k : norvoc::kAcceleratorKeys)
        entries.emplace_back(wxACCEL_CTRL | wxACCEL_ALT, k.keyCode, k.command);
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

/*
 * Chooses the language file for the user's setting and the system locale, and builds the
 * language-dependent remote popup and the accelerator table. The setting is read from an ini file
 * as a number; 0 defers to the locale, which a fixed table turns into a language index. The index
 * picks a file name, and English or Chinese steps in when that file is not there or cannot be
 * read. The window has to read the choice before it selects the path, and load the popup labels
 * from that path before it builds the popup.
 */
#include "client/mainwindow/language.h"

#include <wx/accel.h>
#include <wx/menu.h>

#include <cctype>
#include <cstdlib>

#include "client/engine/localhelp.h"
#include "client/mainwindow/commands.h"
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
    // Built on the first call and shared afterwards. The loop that fills in the Arabic locales
    // addresses its row by position, t[5], not by the language index 6, so a row inserted before
    // it would receive those numbers instead.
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

// Indexed by the language index. The first three entries are null: 0 stands for automatic, and
// Chinese and English are handled through their own constants.
const char* const kLanguageFiles[kLanguageCount] = {
    nullptr,           nullptr,           nullptr,           "NorvoLangRu.ini", "NorvoLangJp.ini",
    "NorvoLangDe.ini", "NorvoLangAr.ini", "NorvoLangSp.ini", "NorvoLangFr.ini",
};

std::string configFile(const std::string& programFolder, const char* name) {
    return joinProgramPath(programFolder, std::string("/config/") + name);
}

// A folder that happens to bear the file's name does not count.
bool isRegularFile(const std::string& path) {
    int kind = kStatKindOther;
    return utf8Stat(path.c_str(), nullptr, &kind, nullptr) && kind == kStatKindFile;
}

}  // namespace

// Lets callers join without checking for a trailing slash: "/opt/app/" and "/config/x.ini" give
// "/opt/app/config/x.ini". Doubled slashes already in the folder are reduced as well.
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
    // The range is tested on the 64-bit value before the cast, so a large number cannot wrap into
    // a valid index. A value of 5 is kept, while 9 and -1 give 0.
    return n >= 0 && n < kLanguageCount ? static_cast<int>(n) : kLanguageAuto;
}

int readLanguageChoice(const std::string& programFolder) {
    ZR_IniRW ini;
    ini.autoSave = 0;
    if (!ini.load(joinProgramPath(programFolder, kLangsetFile))) return kLanguageAuto;
    // The value is turned into a number while ini still exists, so no pointer obtained from it
    // leaves the function.
    return languageChoiceFromText(ini.getValue(kLangsetSection, kLangsetKey));
}

// The first match wins: 0x0407 gives 5, German, while 0x0413 is not in the table and gives 0.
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
    // An explicit choice from 2 to 8 overrides the locale. On locale 0x0804, choice 0 is Chinese
    // and choice 2 is not.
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
    // With choice 0 and locale 0x0407 the index is 5 and NorvoLangDe.ini is taken if it exists. An
    // index without a name of its own, such as 2 or an unknown locale's 0, keeps the English path
    // set below.
    const int index = choice == kLanguageAuto ? LanguageFromLcid(lcid) : choice;
    std::string path = english;
    if (const char* name = languageFileName(index)) {
        const std::string own = configFile(programFolder, name);
        if (isRegularFile(own)) path = own;
    }
    // The Chinese path is the last resort and is returned without a test of its own.
    return utf8CanRead(path.c_str()) ? path : chinese;
}

}  // namespace norvoc

void WQorncMyFramemain::MainFrame_ReadLanguageChoice() {
    texts_.languageChoice = norvoc::readLanguageChoice(folders_.program);
}

bool WQorncMyFramemain::MainFrame_IsChineseChoice() const {
    return norvoc::IsChineseChoice(texts_.languageChoice, platform::systemDefaultLocale());
}

// The labels are kept in texts_, so a popup rebuilt for another server version needs no second
// reading of the file.
void WQorncMyFramemain::MainFrame_LoadRemotePopupTexts() {
    ZR_IniRW language;
    language.autoSave = 0;
    language.load(folders_.languagePath);
    texts_.remotePopupLabels = norvoc::remotePopupLabels(language);
}

void WQorncMyFramemain::MainFrame_DestroyRemotePopup() {
    popups_.dropRemote();
}

void WQorncMyFramemain::MainFrame_BuildRemotePopup(unsigned version, bool backupMode) {
    using norvoc::PopupMenu;
    // The previous popup goes first, because remote and remoteSubmenus are overwritten below.
    MainFrame_DestroyRemotePopup();
    popups_.remote = new wxMenu(0L);
    // The position is the menu's number in the item table: 0 is the popup itself, 1 to 3 are its
    // submenus.
    wxMenu* menus[4] = {popups_.remote, new wxMenu(0L), new wxMenu(0L), new wxMenu(0L)};
    for (const norvoc::PopupItem& item : norvoc::remotePopupItems(version, backupMode)) {
        const wxString text = wxString::FromUTF8(texts_.remotePopupLabels[item.labelKey]);
        wxMenu* into = menus[static_cast<int>(item.menu)];
        // An item with an id is a command; id 0 marks the entry that opens a submenu.
        if (item.id != 0) {
            into->Append(item.id, text, wxEmptyString);
            continue;
        }
        const int sub = static_cast<int>(item.submenu);
        // AppendSubMenu passes the submenu to its parent, which deletes it. The kept pointer
        // serves only to enable or disable the entry and is stored at number minus one, so submenu
        // 1 is at index 0.
        popups_.remoteSubmenus[sub - 1] = into->AppendSubMenu(menus[sub], text, wxEmptyString);
    }
}

void WQorncMyFramemain::MainFrame_SetAccelerators() {
    std::vector<wxAcceleratorEntry> entries;
    for (const norvoc::AcceleratorKey& k : norvoc::acceleratorKeys())
        entries.emplace_back(wxACCEL_CTRL | wxACCEL_ALT, k.keyCode, k.command);
    // The table copies the entries, so the vector may end with this function.
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

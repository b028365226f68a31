// The client's language: the choice in config/Langset.ini, the system locale's language, the
// language file they select, the texts of the remote pop-up menu and the items that menu holds
// for a server version and backup mode, and the Ctrl+Alt accelerator keys. Everything here
// but the toolkit menus is a pure function of its inputs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class ZR_IniRW;

namespace norvoc {

// Language indexes: 0 automatic, then the eight languages with a file each.
constexpr int kLanguageAuto = 0;
constexpr int kLanguageChinese = 1;
constexpr int kLanguageEnglish = 2;
constexpr int kLanguageGerman = 5;
constexpr int kLanguageArabic = 6;
constexpr int kLanguageCount = 9;

inline constexpr char kLangsetFile[] = "/config/Langset.ini";
inline constexpr char kLangsetSection[] = "Language_set";
inline constexpr char kLangsetKey[] = "Default_language";
inline constexpr char kChineseLanguageFile[] = "NorvoLang.ini";
inline constexpr char kEnglishLanguageFile[] = "NorvoLangEn.ini";

// folder + tail with every doubled '/' made one.
std::string joinProgramPath(const std::string& folder, const std::string& tail);

// Default_language of Language_set in <programFolder>/config/Langset.ini, parsed as a
// decimal number after leading white space; 0 when the file, the key or a number is missing
// or the number is outside 0..8.
int readLanguageChoice(const std::string& programFolder);
// The value rule alone, for a text read from the file (null: the key is missing).
int languageChoiceFromText(const char* value);

// The language index of a locale number (LCID): the table of the eight languages, 0 for any
// other locale.
int LanguageFromLcid(uint32_t lcid);
// The same for the session's locale.
int LanguageFromSystemLcid();
// True when the Chinese file comes first: choice 1, or a choice outside 2..8 on a Chinese
// locale.
bool IsChineseChoice(int choice, uint32_t lcid);
// The file name of a language index 3..8 (Ru, Jp, De, Ar, Sp, Fr); null for any other.
const char* languageFileName(int index);

// The language file for a choice on a locale: the chosen language's file when it exists as a
// regular file, the English file in every other case, and the Chinese file when the one taken
// cannot be read; the Chinese choice takes the Chinese file, or the English one when the
// Chinese file cannot be read.
std::string selectLanguageFile(const std::string& programFolder, int choice, uint32_t lcid);

// ---- remote pop-up menu ---------------------------------------------------------------------
constexpr int kRemotePopupTexts = 64;
inline constexpr char kUnknownMenuText[] = "unknow menu";
inline constexpr char kRemotePopupSection[] = "FtpPop_Menu";
using RemotePopupTexts = std::array<std::string, kRemotePopupTexts>;

// Every position "unknow menu".
void resetRemotePopupTexts(RemotePopupTexts& texts);
// Fills the positions that have a key from section FtpPop_Menu (trimmed of the client's
// blanks; the default text when missing or empty); the others keep what they hold.
void loadRemotePopupTexts(const ZR_IniRW& language, RemotePopupTexts& texts);

// Where an item of the remote pop-up goes.
enum class PopupMenu { kPopup, kRemote, kExpert, kAdmin };

// One entry of the built pop-up: a command item (id from 2101) or, with id 0, the entry that
// carries the sub-menu named by submenu.
struct PopupItem {
    PopupMenu menu;
    int id;
    int position;  // index into the remote pop-up texts
    PopupMenu submenu;
};

// Position and id of the entries that carry the sub-menus.
constexpr int kSubmenuRemotePosition = 33;
constexpr int kSubmenuExpertPosition = 34;
constexpr int kSubmenuAdminPosition = 61;

// The entries of the remote pop-up for a server version (times 100) and backup mode, in the
// order they are appended to their menus.
std::vector<PopupItem> remotePopupItems(unsigned version, bool backupMode);

// ---- accelerator keys -------------------------------------------------------------------------
struct AcceleratorKey {
    int keyCode;
    int command;
};
constexpr int kAcceleratorCount = 12;
// The twelve Ctrl+Alt keys in their order.
extern const std::array<AcceleratorKey, kAcceleratorCount> kAcceleratorKeys;

}  // namespace norvoc

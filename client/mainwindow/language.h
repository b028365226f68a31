// The client's language: the choice in config/Langset.ini, the system locale's language and the
// language file they select. Everything here is a pure function of its inputs.
#pragma once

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

}  // namespace norvoc

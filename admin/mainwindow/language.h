// The administrator tool's language: the choice in config/Langset.ini, the system locale,
// the language file they pick, and texts looked up in it with their built-in defaults.
#pragma once

#include <cstdint>
#include <string>

#include "stores/inirw.h"

namespace admin {

// folder + tail with every "//" made one "/".
std::string joinPath(const std::string& folder, const char* tail);

// Sets up an ini object as every reader of the tool does (not loaded, nothing changed,
// trailing blanks trimmed, no leading newline, auto-save on); such an object is never
// changed, so it never writes.
void setupReader(ZR_IniRW& ini);

// Default_language of Language_set in <folder>/config/Langset.ini when it holds a number
// from 0 to 2 (leading white space allowed); 0 (automatic) otherwise.
int readLanguageChoice(const std::string& programFolder);

// True for the four Chinese locales whose texts are the Chinese file's (China, Taiwan,
// Hong Kong, Singapore); Macao and every other locale read the English file.
bool chineseLocale(uint32_t locale);
// True when the Chinese file comes first: choice 1, or choice 0 with a Chinese locale.
bool chineseFirst(int choice, uint32_t locale);

// The language file to load: the preferred one when it exists, else the other one (whether
// it exists or not).
std::string languageFilePath(const std::string& programFolder, int choice, uint32_t locale);

// The trimmed text of section/key when it is not empty, else the default.
std::string languageText(const ZR_IniRW& texts, const char* section, const char* key,
                         const char* def);
// The same for a printf format: the language file's text only when it has the default's
// conversions in the same order (texts null: the default).
std::string languageFormat(const ZR_IniRW* texts, const char* section, const char* key,
                           const char* def);

}  // namespace admin

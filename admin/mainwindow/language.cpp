/*
 * Picks a language file and looks texts up in it. The stored choice and the locale decide through
 * chineseFirst which of two files is preferred, and languageFilePath turns that into a path.
 * Lookups fall back to the caller's default, so a missing file or entry costs only the
 * translation.
 */
#include "admin/mainwindow/language.h"

#include <cctype>

#include "admin/mainwindow/admintext.h"
#include "foundations/utf8path.h"

namespace admin {

std::string joinPath(const std::string& folder, const char* tail) {
    std::string path = folder + tail;
    replaceAll(path, "//", "/");
    return path;
}

void setupReader(ZR_IniRW& ini) {
    ini.loaded = 0;
    ini.changed = 0;
    ini.widePath = 1;
    ini.trimTrailing = 1;
    ini.leadingNewline = 0;
    ini.autoSave = 1;
}

int readLanguageChoice(const std::string& programFolder) {
    ZR_IniRW ini;
    setupReader(ini);
    if (!ini.load(joinPath(programFolder, kLanguageChoiceFile))) return kLanguageAutomatic;
    const char* value = ini.getValue(kLanguageChoiceSection, kLanguageChoiceKey);
    int64_t n = 0;
    if (!value || !ZR_IniRW::parseDecimal(value, n)) return kLanguageAutomatic;
    // A number out of range, however large, is no choice.
    return n >= kLanguageAutomatic && n <= kLanguageEnglish ? static_cast<int>(n)
                                                            : kLanguageAutomatic;
}

bool chineseLocale(uint32_t locale) {
    // Subtracting 0x0404 and masking out 0x0C00 leaves 0 just for 0x0404, 0x0804, 0x0C04 and
    // 0x1004. 0x1404 leaves 0x1000, and smaller values wrap to large ones and fail too.
    return ((locale - 0x0404u) & ~0x0C00u) == 0;
}

bool chineseFirst(int choice, uint32_t locale) {
    return choice == kLanguageChinese || (choice == kLanguageAutomatic && chineseLocale(locale));
}

std::string languageFilePath(const std::string& programFolder, int choice, uint32_t locale) {
    const bool chinese = chineseFirst(choice, locale);
    const std::string first =
        joinPath(programFolder, chinese ? kLanguageFileChinese : kLanguageFileEnglish);
    if (utf8Stat(first.c_str(), nullptr, nullptr, nullptr)) return first;
    return joinPath(programFolder, chinese ? kLanguageFileEnglish : kLanguageFileChinese);
}

std::string languageText(const ZR_IniRW& texts, const char* section, const char* key,
                         const char* def) {
    std::string text;
    if (!texts.getString(section, key, text) || text.empty()) return def;
    return text;
}

namespace {

// The conversions of a printf format ("%u%s%d"), "%%" left out.
std::string conversions(const std::string& format) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        std::size_t j = i + 1;
        // Flags, width and precision are kept, so "%2u" does not match "%02u". A stray sign counts
        // as well: "50% sure" yields "% s", just as printf would read it.
        while (j < format.size() && !std::isalpha(static_cast<unsigned char>(format[j])) &&
               format[j] != '%')
            ++j;
        // A percent sign with no conversion after it leaves the mark "%?", which makes the text
        // differ from a well-formed default.
        if (j >= format.size()) return out + "%?";
        if (format[j] != '%') out += format.substr(i, j + 1 - i);
        // Continues after the conversion, so the second sign of "%%" does not start a new one.
        i = j;
    }
    return out;
}

}  // namespace

std::string languageFormat(const ZR_IniRW* texts, const char* section, const char* key,
                           const char* def) {
    if (!texts) return def;
    const std::string text = languageText(*texts, section, key, def);
    // Security: the format is handed to printf; one whose conversions differ from the
    // built-in one's would read arguments that are not there.
    return conversions(text) == conversions(def) ? text : std::string(def);
}

}  // namespace admin

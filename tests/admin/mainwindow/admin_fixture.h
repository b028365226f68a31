// Fixtures of the administrator tool's tests: a program folder with config/ (the language
// files of resources/, an optional Langset.ini and set.ini), and the set.ini whose summary the
// information-list tests check row by row.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "admin/mainwindow/language.h"
#include "platform/serviceuser.h"
#include "stores/inirw.h"
#include "tests/support/temp_folder.h"

namespace admintest {

// As root with the service's user there, the tool's saves give a settings file to the
// service's group (root's, mode 0640); otherwise it stays the saver's (0600 when new).
inline bool savesForService(platform::ServiceUser& user) {
    return ::geteuid() == 0 && platform::findServiceUser("norvo", user);
}

#ifdef NORVO_SOURCE_DIR
inline std::string sourceDir() {
    return NORVO_SOURCE_DIR;
}
#else
inline std::string sourceDir() {
    return ".";
}
#endif

// A set.ini with a key written with a blank before '=', implicit mode, unparsable ports, a
// value with leading blanks and a negative shake code.
inline const char kFixtureSetIni[] =
    "[Norvo_ftp]\r\n"
    "Service_enablev4=1\r\n"
    "Service_enablev6=0\r\n"
    "Implicit_mode=1\r\n"
    "Service_portv4 =2121\r\n"
    "Service_portv6=abc\r\n"
    "Max_users=   40\r\n"
    "[Norvo_extend]\r\n"
    "Econ_portv4=2020\r\n"
    "[Norvo_http]\r\n"
    "Service_portv4=x\r\n"
    "Enable_httpsv4=1\r\n"
    "[Norvo_option]\r\n"
    "Ftp_shakecode=-5\r\n";

// Its summary, the lines after "Config data:".
inline const std::vector<std::string> kFixtureSummary = {
    "Ipv4 protocl: Enable",
    "Ipv6 protocl: Disable",
    "Implicit mode : Enable",
    "Ftp service port (ipv4): not found",
    "Implicit port ipv4: 20",
    "Ftp service port (ipv6): 21 (set.ini: abc)",
    "Implicit port ipv6: 20",
    "Basic ftp data port: default 0",
    "Max user: 40",
    "Fix data port (ipv4): 2020",
    "Fix data port (ipv6): not found",
    "Http stream service  port (ipv4): 8080 (set.ini: x)",
    "Http stream service  port (ipv6): not found",
    "Https stream service  port (ipv4): not found",
    "Https stream service  port (ipv6): not found",
    "Https stream service (ipv4) : Enabled",
    "Http stream max session: not found",
    "File map max items: not found",
    "Thread pool set: not found",
    "Memory pool set: not found",
    "Auto backup daemon: Disabled",
    "Ipv6 email dns daemon: Disabled",
    "Ip wall set : ipv4=Enable ipv6=Enable",
    "Ftp shake code : 0 (set.ini: -5)",
};

// The text of section/key in the repository's Chinese language file ("" when it has none).
inline std::string chineseText(const char* section, const char* key) {
    ZR_IniRW ini;
    admin::setupReader(ini);
    if (!ini.load(sourceDir() + "/resources/nvalang_cn.ini")) return std::string();
    return admin::languageText(ini, section, key, "");
}

// The English words of a text: runs of two or more ASCII letters, but those of the values it
// names (a user name, a path, a port's label).
inline std::vector<std::string> englishWords(const std::string& text,
                                             const std::vector<std::string>& values = {}) {
    std::string rest = text;
    // The longest first: a name may be a part of a path.
    std::vector<std::string> longestFirst = values;
    std::sort(longestFirst.begin(), longestFirst.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& v : longestFirst)
        for (std::size_t at; !v.empty() && (at = rest.find(v)) != std::string::npos;)
            rest.replace(at, v.size(), " ");
    std::vector<std::string> words;
    std::string word;
    for (const char c : rest + " ") {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            word += c;
            continue;
        }
        if (word.size() >= 2) words.push_back(word);
        word.clear();
    }
    return words;
}

// A program folder: <temp>/prog with config/ holding both language files.
class ProgramFolder {
public:
    ProgramFolder() : temp_("norvo-admin") {
        prog_ = temp_.file("prog");
        std::filesystem::create_directories(prog_ + "/config");
        for (const char* f : {"nvalang_en.ini", "nvalang_cn.ini"})
            std::filesystem::copy_file(sourceDir() + "/resources/" + f, prog_ + "/config/" + f);
    }
    bool ok() const { return temp_.ok(); }
    const std::string& path() const { return prog_; }  // no trailing '/'
    std::string config(const std::string& name) const { return prog_ + "/config/" + name; }
    bool write(const std::string& name, const std::string& text) const {
        return norvo_test::writeBytes(config(name), text);
    }
    void remove(const std::string& name) const { std::filesystem::remove(config(name)); }
    const norvo_test::TempFolder& temp() const { return temp_; }

private:
    norvo_test::TempFolder temp_;
    std::string prog_;
};

}  // namespace admintest

// The settings export and import of Ctrl+Alt+U and Ctrl+Alt+G: the connection and mail
// settings of both records in a text file of the user's choice.
#include <wx/filedlg.h>

#include <sys/stat.h>

#include <cstdio>

#include "client/engine/clientconfig.h"
#include "client/engine/localhelp.h"
#include "client/engine/mainset.h"
#include "client/engine/secretbox.h"
#include "client/mainwindow/mainframe.h"
#include "client/mainwindow/menus.h"
#include "stores/inirw.h"

namespace norvoc {

namespace {

enum class Kind { kText, kSecret, kPort16, kUnsigned, kFlag, kInt };

// One exported key: the field of one of the two records and its default on import.
struct ExportKey {
    const char* key;
    Kind kind;
    std::string ZRC_MainSetCalss::*mainText = nullptr;
    std::string ZRC_ConfigClass::*optionText = nullptr;
    uint8_t ZRC_MainSetCalss::*mainFlag = nullptr;
    uint8_t ZRC_ConfigClass::*optionFlag = nullptr;
    int64_t fallback = 0;
};

using S = ZRC_MainSetCalss;
using C = ZRC_ConfigClass;

ExportKey text(const char* k, std::string S::*f, Kind kind = Kind::kText) {
    ExportKey e{k, kind};
    e.mainText = f;
    return e;
}
ExportKey text(const char* k, std::string C::*f, Kind kind = Kind::kText) {
    ExportKey e{k, kind};
    e.optionText = f;
    return e;
}
ExportKey flag(const char* k, uint8_t S::*f, int64_t fallback) {
    ExportKey e{k, Kind::kFlag};
    e.mainFlag = f;
    e.fallback = fallback;
    return e;
}
ExportKey flag(const char* k, uint8_t C::*f, int64_t fallback) {
    ExportKey e{k, Kind::kFlag};
    e.optionFlag = f;
    e.fallback = fallback;
    return e;
}
ExportKey number(const char* k, Kind kind, int64_t fallback) {
    ExportKey e{k, kind};
    e.fallback = fallback;
    return e;
}

const std::vector<ExportKey>& keys() {
    static const std::vector<ExportKey> table = {
        text("Server_Addr", &S::Server_addr),
        text("Server_username", &S::User_name),
        text("Server_password", &S::Pass_word, Kind::kSecret),
        text("Account_rspcstr", &S::Rspc_code, Kind::kSecret),
        number("Server_port", Kind::kPort16, 21),
        text("Server_wakeupmac", &C::Wakeup_mac),
        text("Server_wakeupip", &C::Broadcast_ip),
        number("Server_shakecode", Kind::kUnsigned, 0),
        flag("Server_tls", &S::Tls_check, 0),
        flag("Server_jointcrc", &C::Joint_encrypt, 1),
        flag("Http_extendpass", &C::Http_extend, 0),
        flag("Mail_enable", &C::Server_enableddns, 0),
        flag("Server_fixconn", &C::Fixed_connect, 1),
        flag("Server_fixcheck", &C::Fixed_response, 0),
        number("Mail_maxnum", Kind::kInt, 35),
        flag("Mail_ipv6", &C::Server_enableipv6, 0),
        flag("Mail_autodel", &C::Server_autodel, 1),
        flag("Mail_tls", &C::Server_enabletls, 1),
        number("Mail_port", Kind::kUnsigned, 995),
        text("Mail_server", &C::Server_address),
        text("Mail_username", &C::Server_username),
        text("Mail_password", &C::Server_password, Kind::kSecret),
        text("Mail_subject", &C::Server_subject),
        text("Mail_encrypt", &C::Server_encrypt, Kind::kSecret),
    };
    return table;
}

// The numbers that have no flag or text member of their own, by key.
int64_t numberOf(const std::string& key, const C& o, const S& m) {
    if (key == "Server_port") return m.Port_num;
    if (key == "Server_shakecode") return o.Shake_code;
    if (key == "Mail_maxnum") return o.Server_maxmails;
    return static_cast<uint32_t>(o.Server_port);
}

void setNumber(const std::string& key, int64_t v, C& o, S& m) {
    if (key == "Server_port") m.Port_num = static_cast<uint32_t>(v) & 0xFFFFu;
    else if (key == "Server_shakecode") o.Shake_code = static_cast<uint32_t>(v);
    else if (key == "Mail_maxnum") o.Server_maxmails = static_cast<int32_t>(v);
    else o.Server_port = static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

std::vector<std::string> exportKeys() {
    std::vector<std::string> out;
    for (const ExportKey& k : keys()) out.emplace_back(k.key);
    return out;
}

bool writeSettingsExport(ZR_IniRW& ini, const C& options, const S& mainSet,
                         const std::string& keyFolder, std::string& why) {
    bool ok = true;
    ini.setValue(kExportHeadSection, "Norvo_Config_Head", "1");
    ini.setValue(kExportSection, kExportMarkKey, "1");
    for (const ExportKey& k : keys()) {
        std::string value;
        if (k.mainText || k.optionText) {
            value = k.mainText ? mainSet.*k.mainText : options.*k.optionText;
            if (k.kind == Kind::kSecret) {
                std::string sealed;
                if (!client_secret::protect(keyFolder, value, sealed, why)) ok = false;
                value = sealed;
            }
        } else if (k.mainFlag || k.optionFlag) {
            value = (k.mainFlag ? mainSet.*k.mainFlag : options.*k.optionFlag) ? "1" : "0";
        } else {
            const int64_t n = numberOf(k.key, options, mainSet);
            char digits[24];
            if (k.kind == Kind::kInt)
                std::snprintf(digits, sizeof digits, "%d", static_cast<int32_t>(n));
            else
                std::snprintf(digits, sizeof digits, "%u", static_cast<uint32_t>(n));
            value = digits;
        }
        ini.setValue(kExportSection, k.key, value);
    }
    return ok;
}

bool readSettingsExport(const ZR_IniRW& ini, C& options, S& mainSet, const std::string& keyFolder) {
    int64_t mark = 0;
    if (!ZR_IniRW::parseDecimal(ini.getValue(kExportSection, kExportMarkKey), mark) || mark != 1)
        return false;
    for (const ExportKey& k : keys()) {
        const char* raw = ini.getValue(kExportSection, k.key);
        if (k.mainText || k.optionText) {
            std::string value = raw ? raw : "";
            TrimStringLeft(value);
            TrimStringRight(value);
            if (k.kind == Kind::kSecret) {
                // A value sealed under another user's or machine's key reads as empty.
                std::string clear;
                client_secret::unprotect(keyFolder, value, clear);
                value = clear;
            }
            (k.mainText ? mainSet.*k.mainText : options.*k.optionText) = value;
            continue;
        }
        int64_t n = 0;
        const bool parsed = ZR_IniRW::parseDecimal(raw, n);
        if (k.mainFlag || k.optionFlag) {
            const uint8_t v = parsed ? (static_cast<int32_t>(n) != 0 ? 1 : 0) : static_cast<uint8_t>(k.fallback);
            (k.mainFlag ? mainSet.*k.mainFlag : options.*k.optionFlag) = v;
        } else {
            setNumber(k.key, parsed ? n : k.fallback, options, mainSet);
        }
    }
    return true;
}

}  // namespace norvoc

namespace {
constexpr char kExportFilter[] = "Config files (*.txt)|*.txt";
}

void WQorncMyFramemain::MainFrame_OnExportSettings(wxCommandEvent&) {
    if (connected_) return;
    wxFileDialog dialog(this, "Output norvoc config file", wxEmptyString, norvoc::kExportFileName,
                        kExportFilter, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK || connected_) return;
    const std::string path = dialog.GetPath().ToStdString(wxConvUTF8);
    ZR_IniRW ini;
    ini.autoSave = 0;
    ini.load(path);
    std::string why;
    if (!norvoc::writeSettingsExport(ini, options_, mainSet_, options_.secretFolder(), why))
        appendLog("Warning: a secret was exported empty: " + why);
    // The file holds the sealed secrets: readable by its owner alone.
    if (ini.save()) ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
}

void WQorncMyFramemain::MainFrame_OnImportSettings(wxCommandEvent&) {
    if (connected_) return;
    wxFileDialog dialog(this, "Open XYZ file", wxEmptyString, norvoc::kExportFileName, kExportFilter,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK || connected_) return;
    ZR_IniRW ini;
    ini.autoSave = 0;
    if (!ini.load(dialog.GetPath().ToStdString(wxConvUTF8)) ||
        !norvoc::readSettingsExport(ini, options_, mainSet_, options_.secretFolder())) {
        appendLog(norvoc::kImportRefused);
        return;
    }
    options_.SaveToFile((dataFolder_ + norvoc::kOptionsFile).c_str());
    MainFrame_SettingsToControls();
    mainSet_.SaveToFile((dataFolder_ + norvoc::kMainSetFile).c_str());
}

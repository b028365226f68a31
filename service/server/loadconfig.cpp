// The server's loading of its configuration files: set.ini in the start sequence, the
// account and share files when the FTP main listener starts.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/eventlog.h"
#include "platform/file.h"
#include "stores/inirw.h"
#include "stores/setinikeys.h"

#include "service/core/accountreader.h"
#include "service/core/configuredroots.h"
#include "service/server/qornsvr.h"
#include "service/server/servertext.h"
#include "service/core/serversettings.h"

bool ZR_QornSvr::loadConfig(const char* path, std::vector<std::string>* warnings) {
    setIniFailure_.clear();
    // A file that cannot be read leaves every built-in setting as it is.
    if (!loadServerSettings(settings, path, programFolder.c_str(), warnings)) {
        platform::FileStat st;
        const int e = path ? platform::statPath(path, st) : EINVAL;
        setIniFailure_ = std::string(path ? path : "set.ini") + ": " +
                         (e != 0          ? std::strerror(e)
                          : !st.isRegular ? "not a file"
                                          : "read error");
        return false;
    }
    applyMemberSettings();
    return true;
}

std::string ZR_QornSvr::configLoadFailure() const {
    return std::string(kEvConfigLoadFailed) + ": " + setIniFailure_ +
           "; the built-in settings are used";
}

std::string ZR_QornSvr::tlsSettingSource() const {
    if (!setIniFailure_.empty())
        return "the built-in settings; set.ini not read: " + setIniFailure_;
    ZR_IniRW ini;
    ini.autoSave = 0;
    if (!ini.load((programFolder + "config/set.ini").c_str())) return "set.ini not read again";
    std::string text;
    for (const ZR_SetKeyId id :
         {ZR_SetKeyId::TLS_certificatefile, ZR_SetKeyId::Tls_privatekeyfile}) {
        const ZR_SetKey& row = setIniKey(id);
        const int line = ini.findKeyLine(row.section, row.key);
        text += std::string(text.empty() ? "" : ", ") + row.key +
                (line >= 0 ? " from set.ini line " + std::to_string(line + 1)
                           : " built in (set.ini [Tls_config] does not set it)");
    }
    return text;
}

bool ZR_QornSvr::loadAccountAndResource() {
    // Shares and account sections left out are logged with the reason, as the listener's lines
    // and as warning events.
    std::vector<std::string> notes;
    std::string sharePath = programFolder + "config/myshare.txt";
    bool sharesFound = loadServiceShareFile(shares, sharePath.c_str(), &notes);
    std::string accountPath = programFolder + "config/myaccount.ini";
    accounts.hashMode = settings.Use_accountsha;
    bool accountsRead = loadServiceAccountFile(accounts, accountPath.c_str(), &notes);
    accounts.maxPosition();  // the highest active slot, whatever the two results
    recordConfiguredRoots();
    for (const std::string& line : notes) {
        listenLog.write(line.c_str(), static_cast<int>(line.size()), false);
        std::string entry = line.substr(0, line.size() - 2);  // without CR LF
        reportEvent(platform::kEventTypeWarning, entry.c_str());
    }
    return accountsRead && sharesFound;
}

void ZR_QornSvr::recordConfiguredRoots() {
    // Every folder the service acts below, as it is found now: the service keeps to these
    // folders while it runs, wherever their paths lead later.
    std::vector<std::string> folders(shares.paths.begin(), shares.paths.end());
    for (int i = 0; i < kAccountSlotCount; ++i)
        if (const ZR_AccountSlot* a = accounts.accountAt(i); a && a->backupDir[0] != '\0')
            folders.emplace_back(a->backupDir);
    for (const char* folder : {settings.Backup_source_1, settings.Backup_dest_1,
                               settings.Backup_source_2, settings.Backup_dest_2})
        if (folder[0] != '\0') folders.emplace_back(folder);
    configuredRoots().setReporter([this](const std::string& text) {
        const std::string line = text + "\r\n";
        ftpLog.append(line.data(), line.size());
        reportEvent(platform::kEventTypeWarning, text.c_str());
    });
    configuredRoots().replace(folders);
}

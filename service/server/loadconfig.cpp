// The server's loading of its configuration files: set.ini in the start sequence, the
// account and share files when the FTP main listener starts.
#include <string>
#include <vector>

#include "platform/eventlog.h"

#include "service/core/accountreader.h"
#include "service/server/qornsvr.h"
#include "service/core/serversettings.h"

bool ZR_QornSvr::loadConfig(const char* path, std::vector<std::string>* warnings) {
    // A file that cannot be read leaves every built-in setting as it is.
    if (!loadServerSettings(settings, path, programFolder.c_str(), warnings)) return false;
    applyMemberSettings();
    return true;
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
    for (const std::string& line : notes) {
        listenLog.write(line.c_str(), static_cast<int>(line.size()), false);
        std::string entry = line.substr(0, line.size() - 2);  // without CR LF
        reportEvent(platform::kEventTypeWarning, entry.c_str());
    }
    return accountsRead && sharesFound;
}

// The server's loading of its configuration files: set.ini in the start sequence, the
// account and share files when the FTP main listener starts.
#include <string>

#include "service/ftp/accountreader.h"
#include "service/runtime/qornsvr.h"
#include "service/runtime/serversettings.h"

bool ZR_QornSvr::loadConfig(const char* path) {
    // A file that cannot be read leaves every built-in setting as it is.
    if (!loadServerSettings(settings, path, programFolder.c_str())) return false;
    applyMemberSettings();
    return true;
}

bool ZR_QornSvr::loadAccountAndResource() {
    std::string sharePath = programFolder + "config/myshare.txt";
    bool sharesFound = loadServiceShareFile(shares, sharePath.c_str());
    std::string accountPath = programFolder + "config/myaccount.ini";
    accounts.hashMode = settings.Use_accountsha;
    bool accountsRead = loadServiceAccountFile(accounts, accountPath.c_str());
    accounts.maxPosition();  // the highest active slot, whatever the two results
    return accountsRead && sharesFound;
}

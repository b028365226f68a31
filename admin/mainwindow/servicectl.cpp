/*
 * Carries out install, start, stop and removal of one service through the platform's service
 * manager and turns the outcomes into result codes. Each operation opens its own ServiceManager,
 * so nothing is kept between calls. Failures fill a ServiceCtlWhy, which ServiceCtl_WhyText later
 * makes into a sentence. The folder and file helpers look at the user the service runs as, since
 * that may not be the user running the tool.
 */
#include "admin/mainwindow/servicectl.h"

#include "admin/mainwindow/admintext.h"
#include "admin/mainwindow/language.h"
#include "platform/norvoservice.h"
#include "platform/file.h"
#include "platform/misc.h"
#include "platform/servicemanager.h"
#include "platform/serviceuser.h"
#include "stores/storetext.h"

namespace admin {

namespace {

using platform::kNorvoServiceName;

// A command's result from the manager's error number: a missing service has a result of its
// own, every other failure is the command's.
int commandResult(int rc, int failure, const platform::ServiceManager& sm, ServiceCtlWhy& why) {
    // Success leaves why untouched, so a caller should pass a fresh one. On failure the text must
    // be fetched from the same manager object that ran the command.
    if (rc == platform::kServiceOk) return kCtlOk;
    why.managerError = rc;
    why.managerText = sm.lastErrorText();
    return rc == platform::kErrorServiceDoesNotExist ? kCtlNoService : failure;
}

// The reason of a code that has words of its own; the message that came with it adds nothing.
const char* reasonKey(int code) {
    for (const ServiceReason& r : kServiceReasons)
        if (r.code == code) return r.key;
    return nullptr;
}

std::string reasonText(const ZR_IniRW& texts, int code) {
    const char* key = reasonKey(code);
    const std::string english = platform::serviceExitCodeText(static_cast<uint32_t>(code));
    return key ? languageText(texts, kSectionInfo, key, english.c_str()) : english;
}

}  // namespace

std::string ServiceCtl_WhyText(const ZR_IniRW& texts, const ServiceCtlWhy& why) {
    // The most specific reason wins: the service's own message, then its exit code when the
    // manager reported no error, then the manager's error.
    if (!why.serviceError.empty()) return why.serviceError;
    if (why.managerError == platform::kServiceOk)
        return reasonText(texts, static_cast<int>(why.exitCode));
    // The number is explained in our own words when it has a key, or when the manager gave no text
    // to quote.
    if (reasonKey(why.managerError) || why.managerText.empty())
        return reasonText(texts, why.managerError);
    return zr_store::fillText(
        languageText(texts, kSectionInfo, kLineManagerSaid.key, kLineManagerSaid.text),
        {std::to_string(why.managerError), why.managerText});
}

int ServiceCtl_QueryState() {
    return ServiceCtl_QuerySeen().state;
}

ServiceCtlSeen ServiceCtl_QuerySeen() {
    platform::ServiceManager sm;
    platform::ServiceStatus st;
    ServiceCtlSeen seen;
    const int rc = sm.query(kNorvoServiceName, st);
    if (rc == platform::kErrorServiceDoesNotExist) {
        seen.state = kStateNotInstalled;
        return seen;
    }
    // Returned as its declaration initialises it, so a refused query is kept apart from a failed
    // one.
    if (rc == platform::kErrorAccessDenied) return seen;
    if (rc != platform::kServiceOk) {
        seen.state = kStateQueryFailed;
        return seen;
    }
    // Pending states count as the state they lead to: stopping is shown as stopped, starting as
    // running.
    switch (st.currentState) {
    case platform::kServiceStopped:
    case platform::kServiceStopPending: seen.state = kStateStopped; break;
    case platform::kServiceStartPending:
    case platform::kServiceRunning: seen.state = kStateRunning; break;
    default: seen.state = kStateOther; break;
    }
    seen.pid = st.pid;
    seen.processStart = st.processStart;
    seen.exitCode = st.exitCode;
    return seen;
}

std::string ServiceCtl_RegisteredFolder() {
    platform::ServiceManager sm;
    platform::ServiceConfig config;
    if (sm.queryConfig(kNorvoServiceName, config) != platform::kServiceOk) return std::string();
    const std::size_t slash = config.program.rfind('/');
    // A program directly under the root, such as "/prog", gives an empty folder just as a path
    // without a slash does.
    if (slash == std::string::npos || slash == 0) return std::string();
    return config.program.substr(0, slash);
}

namespace {

// The user the service runs as when root starts it; false for root and for a service that
// runs as whoever starts it.
bool serviceUser(platform::ServiceUser& user) {
    platform::ServiceManager sm;
    platform::ServiceConfig config;
    // Without a readable registration the default service user is assumed, the one an install
    // would set.
    const std::string name = sm.queryConfig(kNorvoServiceName, config) == platform::kServiceOk
                                 ? config.user
                                 : std::string(platform::kNorvoServiceUser);
    return !name.empty() && platform::findServiceUser(name, user) && !user.isRoot();
}

}  // namespace

bool ServiceCtl_ServiceCanRead(const std::string& folder) {
    platform::ServiceUser user;
    std::string why;
    // For root the test is made with the service user's rights, because root's own access would
    // say little about what that user can read.
    if (platform::isUserAdmin() && serviceUser(user))
        return platform::userCanUse(user, folder, false, why) == 0;
    return platform::accessPath(folder.c_str(), platform::kAccessRead | platform::kAccessExec) == 0;
}

bool ServiceCtl_KeepSettingsFile(const std::string& path, std::string& why) {
    platform::ServiceUser user;
    // Nothing needs to change in these cases, so they count as success and why stays as it was.
    if (!platform::isUserAdmin() || !serviceUser(user)) return true;
    return platform::keepFileForService(path, user, 0640, why);
}

int ServiceCtl_Install(const std::string& path, bool autoStart, ServiceCtlWhy& why) {
    // Anything but a definite "not installed" stops here, including a refused or failed query, so
    // an existing registration is not written over.
    if (ServiceCtl_QueryState() != kStateNotInstalled) return kCtlAlreadyThere;
    platform::ServiceManager sm;
    platform::ServiceConfig config;
    config.name = kNorvoServiceName;
    config.displayName = platform::kNorvoServiceDisplayName;
    config.description = platform::kNorvoServiceDescription;
    config.program = path;
    config.startType = autoStart ? platform::kServiceAutoStart : platform::kServiceDemandStart;
    config.user = platform::kNorvoServiceUser;
    const int rc = sm.install(config);
    if (rc == platform::kServiceOk) return kCtlOk;
    // Called just to fill why. The result is chosen in the next line, where a refusal by the
    // manager gets a code of its own.
    commandResult(rc, kCtlNoService, sm, why);
    return rc == platform::kErrorAccessDenied ? kCtlNoManager : kCtlNoService;
}

int ServiceCtl_Start(ServiceCtlWhy& why) {
    platform::ServiceManager sm;
    const int rc = commandResult(sm.start(kNorvoServiceName), kCtlStartFailed, sm, why);
    if (rc != kCtlOk) return rc;
    // The launch alone says nothing about the service: it may stop at once (a missing
    // certificate, a port in use), so the outcome is the state it reports next.
    platform::ServiceStatus st;
    const int waited = sm.waitStartResult(kNorvoServiceName, st);
    if (waited != platform::kServiceOk) return commandResult(waited, kCtlStartFailed, sm, why);
    if (st.currentState == platform::kServiceRunning) return kCtlOk;
    // managerError is left alone here, so that with a fresh why the text comes from the service's
    // message or exit code.
    why.exitCode = st.exitCode;
    why.serviceError = st.lastError;
    return kCtlStartFailed;
}

int ServiceCtl_Stop(ServiceCtlWhy& why) {
    platform::ServiceManager sm;
    return commandResult(sm.stop(kNorvoServiceName), kCtlStopFailed, sm, why);
}

int ServiceCtl_Uninstall(ServiceCtlWhy& why) {
    platform::ServiceManager sm;
    platform::ServiceStatus st;
    int rc = sm.query(kNorvoServiceName, st);
    if (rc != platform::kServiceOk) return commandResult(rc, kCtlRemoveFailed, sm, why);
    // A pending state counts as not stopped too, so the stop is asked for and awaited before the
    // registration is removed.
    if (st.currentState != platform::kServiceStopped) {
        rc = sm.stop(kNorvoServiceName, kUninstallStopWaitMs);
        // A service that reported stopped between the query and the stop is fine.
        if (rc != platform::kServiceOk && rc != platform::kErrorServiceNotActive)
            return commandResult(rc, kCtlStopFailed, sm, why);
    }
    return commandResult(sm.remove(kNorvoServiceName), kCtlRemoveFailed, sm, why);
}

}  // namespace admin

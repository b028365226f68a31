#include "admin/mainwindow/servicectl.h"

#include "platform/norvoservice.h"
#include "platform/servicemanager.h"

namespace admin {

namespace {

using platform::kNorvoServiceName;

// A command's result from the manager's error number: a missing service has a result of its
// own, every other failure is the command's.
int commandResult(int rc, int failure, const platform::ServiceManager& sm, std::string& why) {
    if (rc == platform::kServiceOk) return kCtlOk;
    why = sm.lastErrorText();
    if (why.empty()) why = "service manager error " + std::to_string(rc);
    return rc == platform::kErrorServiceDoesNotExist ? kCtlNoService : failure;
}

}  // namespace

int ServiceCtl_QueryState() {
    platform::ServiceManager sm;
    platform::ServiceStatus st;
    const int rc = sm.query(kNorvoServiceName, st);
    if (rc == platform::kErrorServiceDoesNotExist) return kStateNotInstalled;
    if (rc == platform::kErrorAccessDenied) return kStateNoManager;
    if (rc != platform::kServiceOk) return kStateQueryFailed;
    switch (st.currentState) {
    case platform::kServiceStopped:
    case platform::kServiceStopPending: return kStateStopped;
    case platform::kServiceStartPending:
    case platform::kServiceRunning: return kStateRunning;
    default: return kStateOther;
    }
}

std::string ServiceCtl_RegisteredFolder() {
    platform::ServiceManager sm;
    platform::ServiceConfig config;
    if (sm.queryConfig(kNorvoServiceName, config) != platform::kServiceOk) return std::string();
    const std::size_t slash = config.program.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::string();
    return config.program.substr(0, slash);
}

int ServiceCtl_Install(const std::string& path, bool autoStart, std::string& why) {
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
    why = sm.lastErrorText();
    return rc == platform::kErrorAccessDenied ? kCtlNoManager : kCtlNoService;
}

int ServiceCtl_Start(std::string& why) {
    platform::ServiceManager sm;
    const int rc = commandResult(sm.start(kNorvoServiceName), kCtlStartFailed, sm, why);
    if (rc != kCtlOk) return rc;
    // The launch alone says nothing about the service: it may stop at once (a missing
    // certificate, a port in use), so the outcome is the state it reports next.
    platform::ServiceStatus st;
    const int waited = sm.waitStartResult(kNorvoServiceName, st);
    if (waited != platform::kServiceOk) return commandResult(waited, kCtlStartFailed, sm, why);
    if (st.currentState == platform::kServiceRunning) return kCtlOk;
    why = !st.lastError.empty() ? st.lastError : platform::serviceExitCodeText(st.exitCode);
    return kCtlStartFailed;
}

int ServiceCtl_Stop(std::string& why) {
    platform::ServiceManager sm;
    return commandResult(sm.stop(kNorvoServiceName), kCtlStopFailed, sm, why);
}

int ServiceCtl_Uninstall(std::string& why) {
    platform::ServiceManager sm;
    platform::ServiceStatus st;
    int rc = sm.query(kNorvoServiceName, st);
    if (rc != platform::kServiceOk) return commandResult(rc, kCtlRemoveFailed, sm, why);
    if (st.currentState != platform::kServiceStopped) {
        rc = sm.stop(kNorvoServiceName, kUninstallStopWaitMs);
        // A service that reported stopped between the query and the stop is fine.
        if (rc != platform::kServiceOk && rc != platform::kErrorServiceNotActive)
            return commandResult(rc, kCtlStopFailed, sm, why);
    }
    return commandResult(sm.remove(kNorvoServiceName), kCtlRemoveFailed, sm, why);
}

}  // namespace admin

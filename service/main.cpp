// NorvoSvr: runs only as the service "Norvo_Service" under the service manager.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "platform/servicehost.h"
#include "service/ftp/commandloop.h"
#include "service/server/confine.h"
#include "service/server/myservice.h"

int main(int argc, char** argv) {
    const std::string folder = platform::programFolder(true);
    // The service manager's install asks which folders the service reads and writes.
    if (argc == 2 && std::strcmp(argv[1], "--folders") == 0) return printServiceFolders(folder);
    // Security: the process confines itself to the folders of its configuration before its
    // first thread (the dispatcher starts the control thread), so that a fault in the path
    // checks reaches no other file; a start without the manager's marker confines nothing,
    // as it serves nothing.
    const std::string stateDir = platform::ServiceHost::markerStateDir();
    if (!stateDir.empty()) confineServiceProcess(folder, stateDir);
    // The program composes the service: the server's listener hands each connection to the
    // FTP commands' session task.
    serviceControlBlock().sessionTask = &ftpSessionTask;
    int rc = platform::ServiceHost::runDispatcher(kServiceName, ServiceMain);
    if (rc == platform::kErrorFailedServiceControllerConnect)
        std::fprintf(stderr,
                     "NorvoSvr: runs only as the service %s; start it with \"norvo-service "
                     "start\" (error %d)\n",
                     kServiceName, rc);
    return rc;
}

// NorvoSvr: runs only as the service "Norvo_Service" under the service manager.
#include <cstdio>

#include "platform/servicehost.h"
#include "service/ftp/commandloop.h"
#include "service/server/myservice.h"

int main() {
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

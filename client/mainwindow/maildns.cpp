// The mail-DNS step of the connect and the engine's HTTP fetch thread. The engine reads no
// mailbox and fetches nothing over HTTP, so the connect goes to the configured address and
// has no fetch thread to start.
#include "client/mainwindow/mainframe.h"

void WQorncMyFramemain::MainFrame_EmailDns() {}

void WQorncMyFramemain::MainFrame_ConfigureMailDns() {}

bool WQorncMyFramemain::MainFrame_StartHttpThread() {
    return true;
}

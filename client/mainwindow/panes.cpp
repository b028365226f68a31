// The local and remote file panes.
#include "client/mainwindow/mainframe.h"

void WQorncMyFramemain::MainFrame_RescanLocalDir() {}

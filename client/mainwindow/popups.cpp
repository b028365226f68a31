// The local, task and thread pop-up menus and the binding of the menu ids; taking the engine
// and the window's dialogs down at exit.
#include "client/mainwindow/mainframe.h"

void WQorncMyFramemain::MainFrame_BuildFixedPopups() {}

void WQorncMyFramemain::MainFrame_StopClient() {}

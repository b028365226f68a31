// The one-second timer.
#include "client/mainwindow/mainframe.h"

void WQorncMyFramemain::MainFrame_OnTimer(wxTimerEvent&) {}

// The connection bar and the other controls of the main window, and their settings.
#include "client/mainwindow/mainframe.h"

void WQorncMyFramemain::MainFrame_SettingsToControls() {}

void WQorncMyFramemain::MainFrame_ControlsToSettings() {}

void WQorncMyFramemain::MainFrame_UpdateConnectState() {}

void WQorncMyFramemain::MainFrame_ShowRemoteDir() {}

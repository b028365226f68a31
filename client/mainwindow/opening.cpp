// Opening, playing and viewing remote files.
#include "client/mainwindow/mainframe.h"

bool FindMediaPlayers(std::vector<std::string>& paths) {
    paths.clear();
    return false;
}

void WQorncMyFramemain::MainFrame_OpenRemoteFile(const ZRC_ftpres&) {}

// Opening, playing and viewing remote files.
#include "client/mainwindow/launch.h"
#include "client/mainwindow/mainframe.h"

bool FindMediaPlayers(std::vector<std::string>& paths) {
    const std::vector<std::string> found = launch::findPlayers(launch::sessionPlayerSearch());
    paths.insert(paths.end(), found.begin(), found.end());
    return !paths.empty();
}

void WQorncMyFramemain::MainFrame_OpenRemoteFile(const ZRC_ftpres&) {}

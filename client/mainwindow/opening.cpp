// Opening, playing and viewing remote files.
#include "client/mainwindow/mainframe.h"

bool FindMediaPlayers(std::vector<std::string>& paths) {
    paths.clear();
    return false;
}

/*
 * Trims a folder's trailing slashes before keeping it as the program folder.
 */
#include "client/rules/clientfolders.h"

namespace norvoc {

void ClientFolders::setProgram(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    program = folder.empty() ? std::string(".") : std::move(folder);
}

}  // namespace norvoc

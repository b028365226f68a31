/*
 * Picks the client's data folder from the environment and creates a folder with its missing
 * parents, leaving the caller to join the two steps.
 */
#include "client/engine/datafolder.h"

#include "client/engine/localhelp.h"
#include "foundations/utf8path.h"
#include "platform/file.h"
#include "platform/process.h"

std::string defaultDataFolder() {
    std::string base;
    // A relative XDG_DATA_HOME counts as unset, so the result doesn't depend on the working
    // directory.
    if (!platform::getEnv("XDG_DATA_HOME", base) || base.empty() || base[0] != '/') {
        std::string home;
        if (!platform::getEnv("HOME", home) || home.empty()) home = "/tmp";
        base = home + "/.local/share";
    }
    if (base.back() != '/') base.push_back('/');
    return base + "NV_Data";
}

bool ensurePrivateFolder(const std::string& folder) {
    if (folder.empty()) return false;
    if (utf8DirExists(folder.c_str())) return true;
    const size_t slash = folder.find_last_of('/');
    // makeDir gets the last level only, so the parents must exist first.
    if (slash != std::string::npos && slash > 0) MakePathRecursive(folder.substr(0, slash).c_str());
    platform::makeDir(folder.c_str(), 0700);
    return utf8DirExists(folder.c_str());
}

// The sources of the automatic backup: the plain files directly in the user's documents,
// pictures, videos and music folders.
#include <algorithm>
#include <fstream>
#include <unordered_set>

#include "client/engine/qornclient.h"
#include "client/mainwindow/events.h"
#include "client/mainwindow/mainframe.h"
#include "foundations/utf8path.h"
#include "platform/process.h"
#include "client/mainwindow/windowresults.h"

namespace norvoc {

namespace {

inline constexpr char kUserDirsFile[] = "user-dirs.dirs";
inline constexpr char kHomeMark[] = "$HOME";
inline constexpr char kLineMusicLeftOut[] =
    "Auto backup: music file left out, a video of the same name is sent: ";
constexpr size_t kListReserve = 16384;
constexpr size_t kNamesReserve = 512;

// When the listing is stopped early.
enum class StopRule {
    kKeepListed,  // the listing ends; what was listed is written and counted
    kNothing,     // the collector ends with 0 (lines written stay)
};

// The plain files directly in folder: links are not followed and hidden names are left out
// (visitFolder); names with a control character are left out too, since they would split the
// CR LF list. False when the folder cannot be listed.
bool listBackupFiles(const std::string& folder, const std::atomic<uint8_t>& stop,
                     std::vector<std::string>& names) {
    names.clear();
    names.reserve(kNamesReserve);
    return visitFolder(folder.c_str(), true, [&](const platform::DirEntry& e) {
        if (stop) return false;
        if (e.kind == platform::EntryKind::kFile && !hasControlCharacters(e.name.c_str()))
            names.push_back(e.name);
        return true;
    });
}

void appendLine(std::string& list, const std::string& folder, const std::string& name) {
    list += folder;
    list += '/';
    list += name;
    list += "\r\n";
}

// One folder's lines; -1 when the collector must end with 0.
int collectFolder(const std::string& folder, const std::atomic<uint8_t>& stop, StopRule rule,
                  std::string& list, std::vector<std::string>& names) {
    if (!listBackupFiles(folder, stop, names)) return window_result::kCollectEnds;
    if (rule == StopRule::kNothing && stop) return window_result::kCollectEnds;
    for (const std::string& name : names) {
        appendLine(list, folder, name);
        if (rule == StopRule::kNothing && stop) return window_result::kCollectEnds;
    }
    return static_cast<int>(names.size());
}

int collectOne(const char* key, const std::atomic<uint8_t>& stop, std::string& list) {
    list.clear();
    list.reserve(kListReserve);
    std::string folder;
    if (!backupUserFolder(key, folder)) return 0;
    std::vector<std::string> names;
    return std::max(0, collectFolder(folder, stop, StopRule::kKeepListed, list, names));
}

}  // namespace

bool backupUserFolder(const char* key, std::string& folder) {
    folder.clear();
    std::string home, config;
    platform::getEnv("HOME", home);
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (!platform::getEnv("XDG_CONFIG_HOME", config) || config.empty()) {
        if (home.empty()) return false;
        config = home + "/.config";
    }
    std::ifstream in(config + "/" + kUserDirsFile);
    if (!in) return false;
    const std::string prefix = std::string(key) + "=";
    std::string line, value;
    bool found = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        value = line.substr(prefix.size());
        found = true;
    }
    if (!found) return false;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    if (value.compare(0, 5, kHomeMark) == 0 && (value.size() == 5 || value[5] == '/')) {
        if (home.empty()) return false;
        value = home + value.substr(5);
    }
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    // The home folder is what user-dirs.dirs names for a folder the user switched off: it is
    // never scanned in place of the missing folder.
    if (value.empty() || value[0] != '/' || value == home) return false;
    folder = value;
    return true;
}

}  // namespace norvoc

using namespace norvoc;

int CollectBackupDocuments(const std::atomic<uint8_t>& stop, std::string& list) {
    return collectOne("XDG_DOCUMENTS_DIR", stop, list);
}

int CollectBackupPictures(const std::atomic<uint8_t>& stop, std::string& list) {
    return collectOne("XDG_PICTURES_DIR", stop, list);
}

int CollectBackupMedia(const std::atomic<uint8_t>& stop, std::string& list) {
    list.clear();
    list.reserve(kListReserve);
    std::string videos, music;
    if (!backupUserFolder("XDG_VIDEOS_DIR", videos)) return 0;
    const bool haveMusic = backupUserFolder("XDG_MUSIC_DIR", music) && music != videos;
    std::vector<std::string> names;
    const int videoCount = collectFolder(videos, stop, StopRule::kNothing, list, names);
    if (videoCount < 0) return 0;
    if (!haveMusic) return videoCount;
    // Both folders go into one remote folder: a music file named like a video would
    // overwrite it there.
    const std::unordered_set<std::string> videoNames(names.begin(), names.end());
    std::vector<std::string> musicNames;
    if (!listBackupFiles(music, stop, musicNames) || stop) return 0;
    int musicCount = 0;
    for (const std::string& name : musicNames) {
        if (videoNames.count(name) != 0) {
            PostThreadLog(0, (kLineMusicLeftOut + music + "/" + name).c_str(), 0);
            continue;
        }
        appendLine(list, music, name);
        ++musicCount;
        if (stop) return 0;
    }
    return videoCount + musicCount;
}

int CollectBackupFavorites(const std::atomic<uint8_t>&, std::string& list) {
    // The desktop has no favourites folder of files.
    list.clear();
    return 0;
}

/*
 * Builds the argument list that opens a file in a local program, and finds the programs that can
 * play video. A template is cut into words before the file or path is put into each, so no value
 * is cut up again; startProgram then sets the program in front. The player search has two halves:
 * sessionPlayerSearch gathers folders and the default entry from the environment into a
 * PlayerSearch, and findPlayers looks up programs from it. The order of its result matters, as
 * choosePlayer falls back to the first path. The only shared state is the search that
 * setPlayerSearch stores.
 */
#include "client/rules/launch.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "platform/childprocess.h"
#include "platform/file.h"
#include "platform/process.h"
#include "client/rules/ruleresults.h"

namespace launch {

namespace {

inline constexpr char kHttp[] = "http://";
inline constexpr char kHttps[] = "https://";
inline constexpr char kDefaultDataDirs[] = "/usr/local/share:/usr/share";
// Players looked for on PATH when no desktop entry names one.
inline constexpr const char* kKnownPlayers[] = {"vlc",      "mpv",     "celluloid", "totem",
                                                "smplayer", "mplayer", "ffplay"};
constexpr uint32_t kMimeQueryTimeoutMs = 5000;

// compare clips the range to the length of s, so a text shorter than the prefix compares unequal
// and needs no length check.
bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Empty pieces are dropped: "a::b" gives "a" and "b". The end of the text counts as a separator,
// so the last piece needs none after it; from then becomes size + 1, which ends the loop.
std::vector<std::string> splitList(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t at = std::min(text.find(separator, from), text.size());
        if (at > from) out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    return out;
}

// The folder test is needed because execute permission on a folder only means it may be entered,
// so accessPath alone would accept folders.
bool isExecutableFile(const std::string& path) {
    platform::FileStat st;
    return platform::statPath(path.c_str(), st) == 0 && !st.isDir &&
           platform::accessPath(path.c_str(), platform::kAccessExec) == 0;
}

// The program named by word: itself when it holds a '/', else the first executable of that
// name in the PATH folders; empty when there is none.
std::string resolveProgram(const std::string& word, const std::vector<std::string>& pathFolders) {
    if (word.empty()) return std::string();
    // A word with a '/' is taken as a path and never looked up in the PATH folders, even when
    // nothing executable is there.
    if (word.find('/') != std::string::npos) return isExecutableFile(word) ? word : std::string();
    for (const std::string& folder : pathFolders) {
        const std::string candidate = folder + "/" + word;
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::string();
}

// The fields of one desktop entry that the search reads.
struct DesktopEntry {
    std::string exec;
    std::vector<std::string> mimeTypes;
    bool hidden = false;
};

// Only keys of the main group count: other groups, such as those of desktop actions, may have
// their own Exec= line, which would overwrite the program. When a key is repeated the last one
// wins. True means only that the file could be opened; without Exec= the field stays empty, and
// findPlayers ends up adding nothing.
bool readDesktopEntry(const std::string& path, DesktopEntry& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    bool mainGroup = false;
    while (std::getline(in, line)) {
        // With a CR left on, a group header or "Hidden=true" from a CR LF file would not match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            mainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!mainGroup) continue;
        if (startsWith(line, "Exec="))
            out.exec = line.substr(5);
        else if (startsWith(line, "MimeType="))
            out.mimeTypes = splitList(line.substr(9), ';');
        else if (line == "Hidden=true")
            out.hidden = true;
    }
    return true;
}

// The program of an Exec= line: its first word, without the field codes ("%f", "%U", ...)
// that the desktop would replace, resolved on PATH.
std::string programOfExec(const std::string& exec, const std::vector<std::string>& pathFolders) {
    const std::vector<std::string> words = splitTemplateWords(exec);
    if (words.empty()) return std::string();
    std::string program;
    const std::string& first = words.front();
    for (size_t i = 0; i < first.size(); ++i) {
        // "%%" stands for one '%', and any other pair vanishes: "/opt/a%%b%f" becomes "/opt/a%b".
        // The extra step skips the second character of the pair; a lone '%' at the end is kept.
        if (first[i] == '%' && i + 1 < first.size()) {
            if (first[i + 1] == '%') program.push_back('%');
            ++i;
            continue;
        }
        program.push_back(first[i]);
    }
    return resolveProgram(program, pathFolders);
}

// An empty program is resolveProgram's "not found", so callers pass its result on unchecked.
// Sorting to find duplicates would lose the order of preference, hence the linear search.
void addOnce(std::vector<std::string>& out, const std::string& program) {
    if (!program.empty() && std::find(out.begin(), out.end(), program) == out.end())
        out.push_back(program);
}

}  // namespace

bool isUsableStreamAddress(const std::string& address) {
    if (address.size() < kStreamAddressMin || address.size() > kStreamAddressMax) return false;
    if (!startsWith(address, kHttp) && !startsWith(address, kHttps)) return false;
    // Security: the address comes from the server and becomes one argument of a local
    // program; a blank, quote or control character could make it read as more than an address.
    for (const char c : address) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters; the cast lets them pass.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7f || c == '"') return false;
    }
    return true;
}

// inWord is kept apart from word because a pair of quotes starts a word even with nothing in it.
// The text -a "b c"d "" gives three words: -a, then b cd, then an empty one. A quote that is never
// closed runs to the end of the text.
std::vector<std::string> splitTemplateWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && isBlank(c)) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

std::string replaceFilenameMark(const std::string& text, const std::string& value) {
    std::string out;
    out.reserve(text.size() + value.size());
    const size_t markLength = std::strlen(kFilenameMark);
    size_t from = 0;
    for (size_t at; (at = text.find(kFilenameMark, from)) != std::string::npos;
         from = at + markLength) {
        out.append(text, from, at - from);
        out += value;
    }
    // Adds what follows the last mark, which is the whole text when there was no mark.
    out.append(text, from, std::string::npos);
    return out;
}

std::vector<std::string> programArguments(const std::string& programTemplate,
                                          const std::string& file) {
    // Splitting comes first so that a file with blanks or quotes stays inside one argument. A
    // template of blanks only is not empty: it gives no words, and so no arguments.
    std::vector<std::string> words =
        splitTemplateWords(programTemplate.empty() ? kDefaultProgramTemplate : programTemplate);
    for (std::string& w : words) w = replaceFilenameMark(w, file);
    return words;
}

std::vector<std::string> subtitleArguments(const std::string& subtitleTemplate,
                                           const std::string& path) {
    // A one-character template counts as none here, while programArguments falls back only for an
    // empty one. Option and path form a single word that is not split, so blanks in the path do no
    // harm.
    if (subtitleTemplate.size() <= 1) return {kSubtitleOption + path};
    std::vector<std::string> words = splitTemplateWords(subtitleTemplate);
    for (std::string& w : words) w = replaceFilenameMark(w, path);
    return words;
}

std::string subtitleFileName(const std::string& address) {
    const size_t slash = address.rfind('/');
    if (slash == std::string::npos || slash + 1 >= address.size()) return std::string();
    // Security: the name comes from the server; only a plain name of safe characters may
    // name a file in the temporary folder, so it cannot climb out of it or hide there.
    std::string name;
    // Other characters are dropped, not replaced, so "/My%20Film.srt" gives "My20Film.srt". The
    // limit counts the characters kept, not those read.
    for (size_t i = slash + 1; i < address.size() && name.size() < kSubtitleNameMax; ++i) {
        const char c = address[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-')
            name.push_back(c);
    }
    // This check must follow the filter, because dropping characters can produce these names:
    // ".%." becomes "..".
    if (name == "." || name == "..") return std::string();
    return name;
}

bool startProgram(const std::string& program, const std::vector<std::string>& arguments,
                  std::string& why) {
    std::vector<std::string> argv;
    argv.reserve(arguments.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return platform::startDetachedProgram(argv, why) > 0;
}

int clearFolderFiles(const std::string& folder) {
    // Apart from having nothing to list, an empty folder would make path.back() below undefined.
    if (folder.empty()) return rule_result::kNoFolder;
    std::string path;
    int removed = 0;
    const int rc =
        platform::forEachDirEntry(folder.c_str(), false, [&](const platform::DirEntry& e) {
            if (e.kind != platform::EntryKind::kFile && e.kind != platform::EntryKind::kSymlink)
                return true;
            path = folder;
            if (path.back() != '/') path.push_back('/');
            path += e.name;
            // unlink removes a link itself and never what it points to.
            if (platform::unlinkFile(path.c_str()) == 0) ++removed;
            return true;
        });
    return rc == 0 ? removed : -1;
}

PlayerSearch sessionPlayerSearch() {
    std::string path;
    std::vector<std::string> folders;
    if (platform::getEnv("PATH", path)) folders = splitList(path, ':');
    return sessionPlayerSearch(std::move(folders));
}

PlayerSearch sessionPlayerSearch(std::vector<std::string> pathFolders) {
    PlayerSearch search;
    std::string home, dataHome, dataDirs;
    platform::getEnv("HOME", home);
    // A variable that is set but empty counts as unset, here and for XDG_DATA_DIRS below. Without
    // HOME as well, there is no user folder in the list.
    if (platform::getEnv("XDG_DATA_HOME", dataHome) && !dataHome.empty())
        search.dataFolders.push_back(dataHome);
    else if (!home.empty())
        search.dataFolders.push_back(home + "/.local/share");
    if (!platform::getEnv("XDG_DATA_DIRS", dataDirs) || dataDirs.empty())
        dataDirs = kDefaultDataDirs;
    for (const std::string& d : splitList(dataDirs, ':')) search.dataFolders.push_back(d);
    search.pathFolders = std::move(pathFolders);
    // pathFolders was moved from just above, so the lookup has to read the copy in search.
    const std::string mime = resolveProgram("xdg-mime", search.pathFolders);
    if (!mime.empty()) {
        // The caller waits for this program, at most for the time-out. If it fails, defaultEntry
        // stays empty and findPlayers goes straight to the other entries.
        const platform::ProgramResult r = platform::runProgram(
            {mime, "query", "default", kVideoMimeType}, {}, kMimeQueryTimeoutMs);
        if (r.exitCode == 0) {
            const std::vector<std::string> lines = splitList(r.out, '\n');
            if (!lines.empty()) search.defaultEntry = lines.front();
        }
    }
    return search;
}

namespace {

// Set by tests only, before the window starts; the window's thread alone reads it.
std::function<PlayerSearch()>& chosenPlayerSearch() {
    static std::function<PlayerSearch()> search;
    return search;
}

}  // namespace

void setPlayerSearch(std::function<PlayerSearch()> search) {
    chosenPlayerSearch() = std::move(search);
}

// Nothing is cached: each call runs the search again, including the wait for xdg-mime in the
// session's one.
PlayerSearch playerSearch() {
    const std::function<PlayerSearch()>& chosen = chosenPlayerSearch();
    return chosen ? chosen() : sessionPlayerSearch();
}

std::vector<std::string> findPlayers(const PlayerSearch& search) {
    std::vector<std::string> players;
    // The name comes from a program's output and is joined to a folder path below; one with a '/'
    // could lead out of applications/.
    const bool plainDefault =
        !search.defaultEntry.empty() && search.defaultEntry.find('/') == std::string::npos;
    if (plainDefault) {
        for (const std::string& folder : search.dataFolders) {
            DesktopEntry entry;
            if (!readDesktopEntry(folder + "/applications/" + search.defaultEntry, entry)) continue;
            addOnce(players, programOfExec(entry.exec, search.pathFolders));
            // The first folder with a readable entry decides, even if its program does not
            // resolve.
            break;
        }
    }
    // An entry of the same name in an earlier folder hides the later ones.
    std::set<std::string> seen;
    for (const std::string& folder : search.dataFolders) {
        const std::string apps = folder + "/applications";
        std::vector<platform::DirEntry> entries;
        if (platform::listDir(apps.c_str(), entries) != 0) continue;
        // Folder listings come in no particular order; sorting keeps the players in the same order
        // from run to run.
        std::sort(entries.begin(), entries.end(),
                  [](const platform::DirEntry& a, const platform::DirEntry& b) {
                      return a.name < b.name;
                  });
        for (const platform::DirEntry& e : entries) {
            // ".desktop" has 8 characters, so the size test asks for a name before it and keeps
            // size() - 8 from wrapping. The insert comes last so that only desktop entries are
            // recorded, and before the entry is read, so that a hidden one in the user's folder
            // also masks the system's entry of that name.
            if (e.kind != platform::EntryKind::kFile || e.name.size() < 9 ||
                e.name.compare(e.name.size() - 8, 8, ".desktop") != 0 ||
                !seen.insert(e.name).second)
                continue;
            DesktopEntry entry;
            if (!readDesktopEntry(apps + "/" + e.name, entry) || entry.hidden) continue;
            if (std::find(entry.mimeTypes.begin(), entry.mimeTypes.end(), kVideoMimeType) ==
                entry.mimeTypes.end())
                continue;
            addOnce(players, programOfExec(entry.exec, search.pathFolders));
        }
    }
    for (const char* known : kKnownPlayers)
        addOnce(players, resolveProgram(known, search.pathFolders));
    return players;
}

std::string choosePlayer(const std::vector<std::string>& paths) {
    for (const std::string& p : paths)
        if (p.find("vlc") != std::string::npos) return p;
    return paths.empty() ? std::string() : paths.front();
}

}  // namespace launch

// Folder trees: the parser of the service's simple listing, the one-level remote folder maker
// and the depth-first walks that hand the plain files of each folder to one joint transfer.
//
// A listed name becomes part of a local path only when it is one plain path component; any
// other entry is skipped and counted as failed, so that a hostile listing ("../x", "a/b", a
// name with a control character) can never make a walk write outside its target folder. The
// walks stop descending below kTreeDepthMax levels, so a folder that lists itself cannot make
// a walk endless.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/engine/localhelp.h"
#include "client/engine/qornclient.h"
#include "client/engine/slotstate.h"
#include "client/engine/tree.h"
#include "foundations/utf8path.h"
#include "platform/file.h"
#include "platform/format.h"

namespace {

constexpr size_t kListRoom = 1024;
constexpr size_t kNameMax = 1499;
constexpr size_t kTreeCommandMax = 2000;
constexpr int kTreeDepthMax = 64;

using namespace engine_result;
using slotstate::setError;
using slotstate::slotCondition;
using slotstate::stopping;

// Every file and link below folder (links are not followed), depth first.
void LocalFilesBelow(const std::string& folder, std::vector<std::string>& out, int depth = 0) {
    if (depth > kTreeDepthMax) return;
    platform::forEachDirEntry(folder.c_str(), false, [&](const platform::DirEntry& e) {
        const std::string path = folder + "/" + e.name;
        if (e.kind == platform::EntryKind::kDir)
            LocalFilesBelow(path, out, depth + 1);
        else
            out.push_back(path);
        return true;
    });
}

}  // namespace

// Security: the one rule that decides whether a listed name may be joined to a folder; a
// name that fails it could climb out of the target ("..", "a/b", "a\b") or split the CR LF
// name lists and command lines it is put into.
bool isPlainPathComponent(std::string_view n) {
    if (n.empty() || n == "." || n == "..") return false;
    for (const char c : n)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

void ReplaceAll(std::string& s, const std::string& what, const std::string& with) {
    replaceAll(s, what, with);
}

std::string RemoteBase(const char* remoteFolder) {
    std::string b = remoteFolder != nullptr && remoteFolder[0] != '\0' ? remoteFolder : "/";
    if (b.back() != '/') b.push_back('/');
    ReplaceAll(b, "//", "/");
    return b;
}

// Local paths use '/' on this platform: the base gets one trailing '/' and loses doubled ones.
std::string LocalBase(const char* localFolder) {
    std::string b = localFolder != nullptr ? localFolder : "";
    if (b.empty() || b.back() != '/') b.push_back('/');
    ReplaceAll(b, "//", "/");
    return b;
}

int ParseSimpleList(const char* text, std::vector<std::string>& names, std::vector<int64_t>& sizes,
                    std::vector<int64_t>& times, std::vector<int32_t>& kinds) {
    names.clear();
    sizes.clear();
    times.clear();
    kinds.clear();
    if (names.capacity() < kListRoom) names.reserve(kListRoom);
    if (sizes.capacity() < kListRoom) sizes.reserve(kListRoom);
    if (times.capacity() < kListRoom) times.reserve(kListRoom);
    if (kinds.capacity() < kListRoom) kinds.reserve(kListRoom);
    if (text == nullptr) return 0;
    int count = 0;
    for (const char* p = text; *p != '\0';) {
        const char* end = std::strstr(p, "\r\n");
        if (end == nullptr) break;  // text after the last CR LF is not a whole line
        const std::string line(p, end);
        p = end + 2;
        const size_t bar = line.find('|');
        if (line.size() < 4 || bar == std::string::npos) continue;
        std::string name = line.substr(bar + 1);
        if (name.empty() || name.size() > kNameMax || name == "." || name == "..") continue;
        const std::string head = line.substr(0, bar);
        uint64_t size = 0, time = 0;
        int kind = 0;
        if (std::sscanf(head.c_str(), "%" SCNx64 " %d %" SCNx64, &size, &kind, &time) != 3)
            continue;
        names.push_back(std::move(name));
        kinds.push_back(kind);
        times.push_back(static_cast<int64_t>(time));
        sizes.push_back(static_cast<int64_t>(size));
        ++count;
    }
    return count;
}

bool listingHoldsNul(const char* listing, int64_t length) {
    return listing != nullptr && length > 0 &&
           std::memchr(listing, '\0', static_cast<size_t>(length)) != nullptr;
}

int ZR_QornClient::MakeRemotePath(ZR_QornClient_Slot* s, const char* path) {
    if (path == nullptr || path[0] == '\0' || !backupMode) return 0;
    if (stopping(s)) return kStopped;
    if (s->broken) return kMakeDirBroken;
    if (!s->sessionUsable) return kMakeDirLost;
    const size_t len = std::strlen(path);
    if (len >= 1500 || path[0] != '/' || std::strpbrk(path + 1, "\n\r*<>?|\\") != nullptr ||
        hasControlCharacters(path))
        return 0;
    char reply[kTreeCommandMax + 1];
    int code = 0;
    // One command: 1 for a 2xx reply, 0 for another, the send's negative result on failure.
    auto command = [&](const char* verb, const std::string& argument) -> int {
        if (argument.size() + std::strlen(verb) + 3 > kTreeCommandMax) return 0;
        const int n = platform::boundedFormat(s->commandBuffer, kTreeCommandMax, "%s %s\r\n", verb,
                                              argument.c_str());
        if (n < 5) return 0;
        const int r = SendCommand(s, s->commandBuffer, static_cast<size_t>(n), reply, sizeof reply,
                                  effectiveCommandTimeout(), &code);
        if (r <= 0) return r < 0 ? r : kMakeDirCwdFailed;
        return code >= 200 && code <= 299 ? 1 : 0;
    };
    if (len == 1) return command("CWD", path);
    if (path[1] == '/') return 0;
    std::vector<std::string> parts;
    for (const char* p = path + 1; *p;) {
        const char* slash = std::strchr(p, '/');
        const size_t n = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
        if (n == 0 || n > kNameMax) break;
        parts.emplace_back(p, n);
        if (!slash) break;
        p = slash + 1;
    }
    if (parts.empty()) return command("CWD", "/");
    auto joined = [&](size_t count) {
        std::string j;
        for (size_t i = 0; i < count; ++i) j += "/" + parts[i];
        return j.empty() ? std::string("/") : j;
    };
    const std::string whole = joined(parts.size());
    int c = command("CWD", whole);
    if (c != 0) return c;
    // Only the last level is ever made: its parent must exist.
    c = command("CWD", joined(parts.size() - 1));
    if (c <= 0) return c;
    if (s->commandProtect && s->protectLevel > 0) {
        const int p = CommandProtect(s, 3, parts.back().c_str());
        if (p < 0) return p;
    }
    c = command("MKD", parts.back());
    if (c < 0) return c;
    return command("CWD", whole);
}

namespace {

// Opens a tree level's local folder, the one named `name` in parent, making it when it is
// missing. A link in its place is removed as a link (and the real folder made), and the open
// never follows one: a link swapped in between makes the open fail.
bool openLevelIn(const platform::BoundedFolder& parent, const std::string& name,
                 platform::BoundedFolder& level) {
    platform::FileStat st;
    if (platform::lstatAt(parent.fd(), name.c_str(), st) == 0 && st.isSymlink)
        parent.removeFile(name);
    parent.makeDir(name);
    return level.openChild(parent, name) == 0;
}

// Opens the local folder of a tree level (see openLevelIn); the first level's parent is
// opened by its path, which the user chose.
bool openLevel(const char* localFolder, const platform::BoundedFolder* parent,
               platform::BoundedFolder& level) {
    std::string path = localFolder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (parent != nullptr) return openLevelIn(*parent, name, level);
    if (slash == std::string::npos || name.empty() || name == "." || name == "..")
        return level.open(path.c_str()) == 0;
    const std::string above = slash == 0 ? "/" : path.substr(0, slash);
    if (!utf8DirExists(above.c_str())) MakePathRecursive(above.c_str());
    platform::BoundedFolder top;
    return top.open(above.c_str()) == 0 && openLevelIn(top, name, level);
}

bool hasEntry(const std::vector<std::string>& names, const std::vector<int32_t>& kinds,
              const std::string& name, bool folder) {
    for (size_t i = 0; i < names.size(); ++i)
        if ((kinds[i] == 0) == folder && names[i] == name) return true;
    return false;
}

}  // namespace

void ZR_QornClient::treeSkipped(const ZR_QornClient_Slot* s, const char* what, const char* folder,
                                const char* why, int32_t count, const ZR_TreeCounters& total) {
    // What the walk passes over is never fetched: the user reads which folder it was.
    const std::string line = std::string(what) + ": " + folder + " (" + why + ")";
    logAlways(s, line.c_str(), kLogFailed);
    total.add(0, count, 0);
}

void ZR_QornClient::treeNotEntered(const ZR_QornClient_Slot* s, const char* folder, const char* why,
                                   const ZR_TreeCounters& total) {
    treeSkipped(s, "Folder not entered", folder, why, 1, total);
}

bool ZR_QornClient::treeTooDeep(ZR_QornClient_Slot* s, const char* folder, int depth,
                                const ZR_TreeCounters& total) {
    if (depth < kTreeDepthMax) return false;
    treeNotEntered(s, folder, "folder tree too deep", total);
    return true;
}

int ZR_QornClient::JointDownloadTree(ZR_QornClient_Slot* s, const char* localFolder,
                                     const char* remoteFolder, bool skipIdentical, bool fileTime,
                                     bool continueMode, int64_t* bytes, int32_t* failed,
                                     int32_t* done) {
    const ZR_TreeCounters total{bytes, failed, done};
    return downloadTreeLevel(s, localFolder, remoteFolder, skipIdentical, fileTime, continueMode,
                             total, 0, false);
}

int ZR_QornClient::MirrorDownloadTree(ZR_QornClient_Slot* s, const char* localFolder,
                                      const char* remoteFolder, bool skipIdentical, bool fileTime,
                                      int64_t* bytes, int32_t* failed, int32_t* done) {
    const ZR_TreeCounters total{bytes, failed, done};
    return downloadTreeLevel(s, localFolder, remoteFolder, skipIdentical, fileTime, false, total, 0,
                             true);
}

int ZR_QornClient::downloadTreeFiles(ZR_QornClient_Slot* s, const char* localFolder,
                                     const char* remoteFolder,
                                     const std::vector<std::string>& files, bool skipIdentical,
                                     bool fileTime, bool continueMode,
                                     const ZR_TreeCounters& total) {
    if (files.empty()) return 1;
    int64_t b = 0;
    int32_t f = 0, d = 0;
    const int r = JointDownload(s, localFolder, remoteFolder, files, skipIdentical, fileTime, &b,
                                &f, &d, continueMode);
    if (r < 0) return r;
    if (r == 0)  // the folder's files were never asked for
        treeSkipped(s, "Files not fetched", remoteFolder,
                    s->errorText[0] != '\0' ? s->errorText : "refused",
                    static_cast<int32_t>(files.size()), total);
    else
        total.add(b, f, d);
    return 1;
}

void ZR_QornClient::removeLocalExtras(
    const ZR_QornClient_Slot* s, const platform::BoundedFolder& level, const std::string& localBase,
    const std::vector<std::string>& names, const std::vector<int32_t>& kinds,
    const std::vector<std::string>& localFolders, const std::vector<std::string>& localFiles) {
    const std::string inLevel = level.pathThrough();
    const std::string levelBase = inLevel + "/";
    // A local link is removed as a link and never followed: without a remote counterpart
    // it is an extra, and in the place of a remote file or folder the real one replaces
    // it, so that no download writes and no deletion reaches through it.
    std::vector<std::string> links;
    ListLocalLinks(inLevel.c_str(), links, hiddenFiles != 0);
    for (const std::string& link : links) {
        if (stopping(s)) break;
        logDeletion(s, "local link", localBase + link, level.removeFile(link) == 0);
    }
    for (const std::string& sub : localFolders) {
        if (stopping(s)) break;
        if (hasEntry(names, kinds, sub, true)) continue;
        // The files go with their folder: each is named before the folder is deleted.
        std::vector<std::string> inside;
        LocalFilesBelow(levelBase + sub, inside);
        const bool gone = level.deleteTree(sub) == 0;
        for (const std::string& f : inside)
            logDeletion(s, "local file", localBase + f.substr(levelBase.size()),
                        utf8PathType(f.c_str()) == kPathMissing);
        logDeletion(s, "local folder", localBase + sub, gone);
    }
    for (const std::string& f : localFiles) {
        if (stopping(s)) break;
        if (!hasEntry(names, kinds, f, false))
            logDeletion(s, "local file", localBase + f, level.removeFile(f) == 0);
    }
}

int ZR_QornClient::downloadTreeLevel(ZR_QornClient_Slot* s, const char* localFolder,
                                     const char* remoteFolder, bool skipIdentical, bool fileTime,
                                     bool continueMode, const ZR_TreeCounters& total, int depth,
                                     bool mirror, const platform::BoundedFolder* parent) {
    if (s == nullptr) return kNotActive;
    if (localFolder == nullptr || remoteFolder == nullptr || localFolder[0] == '\0') return 0;
    if (slotCondition(s) != kSlotUsable) return kNeedLogin;
    if (treeTooDeep(s, remoteFolder, depth, total)) return 1;
    // Security: every level's folder is named after a remote folder (the walk's own folder
    // after the one chosen remotely). A local link in its place is removed as a link and
    // never followed, as a mirror removes every link below: the real folder replaces it. The
    // level's folder is then opened once, inside its parent's, and every file of the level is
    // written and deleted through that descriptor, so that a folder swapped for a link
    // meanwhile leads no download and no deletion outside the chosen folder.
    platform::BoundedFolder level;
    if (!openLevel(localFolder, parent, level)) {
        setError(s, "Local path not exist");
        if (depth == 0) return 0;
        treeNotEntered(s, remoteFolder, "Local path not exist", total);
        return 1;
    }
    const std::string inLevel = level.pathThrough();
    std::vector<std::string> localFolders, localFiles;
    std::vector<int64_t> localSizes, localTimes;
    if (mirror && !ScanLocalFolder(inLevel.c_str(), localFolders, localFiles, localSizes,
                                   localTimes, hiddenFiles != 0)) {
        setError(s, "Local path scan failed");
        return 0;
    }
    bool refused = false;
    const int64_t listed = List(s, remoteFolder, &refused);
    // A refused LIST (a missing or unreadable folder) leaves the control connection usable.
    const bool listRefused = refused || (listed == kDataCommandRefused && !s->broken);
    if (listed < 0 && !listRefused) {
        setError(s, "Remote dir list failed");
        return static_cast<int>(listed);
    }
    // A folder List cannot ask for (its path too long) is not entered, nor deleted below.
    if (listed == 0 && !listRefused && s->errorText[0] != '\0') {
        treeNotEntered(s, remoteFolder, s->errorText, total);
        return 1;
    }
    if (listRefused) {
        // The folder the walk starts in takes a refusal as an empty folder; one below it was
        // just listed by its parent, so its refusal leaves part of the tree behind. A mirror
        // deletes only after a listing that the service completed.
        if (depth > 0) {
            treeNotEntered(s, remoteFolder, s->errorText[0] != '\0' ? s->errorText : "refused",
                           total);
            return 1;
        }
        if (!mirror) return 1;
        setError(s, "Remote dir list failed");
        return 0;
    }
    // A NUL byte ends the parse early and hides the entries behind it: such a listing is
    // incomplete. A mirror deletes nothing after it; the walk fails in its first folder and
    // names a folder below as not entered, so that the task never ends as done.
    if (s->dataBuffer && listingHoldsNul(s->dataBuffer.get(), listed)) {
        s->dataCount = 0;
        setError(s, "Remote dir list failed");
        if (depth == 0) return 0;
        treeNotEntered(s, remoteFolder, "listing incomplete", total);
        return 1;
    }
    std::vector<std::string> names;
    std::vector<int64_t> sizes, times;
    std::vector<int32_t> kinds;
    if (listed > 0 && s->dataBuffer)
        ParseSimpleList(s->dataBuffer.get(), names, sizes, times, kinds);
    s->dataCount = 0;
    const std::string localBase = LocalBase(localFolder);
    const std::string levelBase = inLevel + "/";
    if (mirror) removeLocalExtras(s, level, localBase, names, kinds, localFolders, localFiles);
    std::vector<std::string> files;
    std::vector<ZR_ListedFile> listedFiles;
    std::vector<size_t> folders;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!isPlainPathComponent(names[i])) {
            total.add(0, 1, 0);
        } else if (kinds[i] == 0) {
            folders.push_back(i);
        } else {
            files.push_back(names[i]);
            listedFiles.push_back({names[i], sizes[i], times[i]});
        }
    }
    // The listing just read tells what FILE would: identical copies are passed over here, and
    // a folder whose files are all in place costs no joint exchange.
    passListedCopies(s, levelBase, listedFiles, false, fileTime, files, total);
    if (const int r = downloadTreeFiles(s, inLevel.c_str(), remoteFolder, files, skipIdentical,
                                        fileTime, continueMode, total);
        r < 0)
        return r;
    const std::string remoteBase = RemoteBase(remoteFolder);
    for (const size_t i : folders) {
        const int r = downloadTreeLevel(s, (localBase + names[i]).c_str(),
                                        (remoteBase + names[i]).c_str(), skipIdentical, fileTime,
                                        continueMode, total, depth + 1, mirror, &level);
        if (r < 0) return r;
    }
    return 1;
}

int ZR_QornClient::JointUploadTree(ZR_QornClient_Slot* s, const char* remoteFolder,
                                   const char* localFolder, bool skipIdentical, bool fileTime,
                                   bool continueMode, int64_t* bytes, int32_t* failed,
                                   int32_t* done) {
    const ZR_TreeCounters total{bytes, failed, done};
    return uploadTreeLevel(s, remoteFolder, localFolder, skipIdentical, fileTime, continueMode,
                           total, 0, false);
}

int ZR_QornClient::MirrorUploadTree(ZR_QornClient_Slot* s, const char* remoteFolder,
                                    const char* localFolder, bool skipIdentical, bool fileTime,
                                    int64_t* bytes, int32_t* failed, int32_t* done) {
    const ZR_TreeCounters total{bytes, failed, done};
    return uploadTreeLevel(s, remoteFolder, localFolder, skipIdentical, fileTime, false, total, 0,
                           true);
}

void ZR_QornClient::logDeletion(const ZR_QornClient_Slot* s, const char* what,
                                const std::string& path, bool done) {
    // Every deletion of a sync is in the log, so that the user can see what it took away.
    const std::string line =
        std::string(done ? "Sync deleted " : "Sync could not delete ") + what + ": " + path;
    logAlways(s, line.c_str());
}

int ZR_QornClient::removeRemoteExtras(ZR_QornClient_Slot* s, const char* remoteFolder,
                                      const std::vector<std::string>& folders,
                                      const std::vector<std::string>& files,
                                      std::vector<ZR_ListedFile>& kept) {
    bool refused = false;
    const int64_t listed = List(s, remoteFolder, &refused);
    if (listed < 0) {
        setError(s, "Remote ftp dir failed");
        return static_cast<int>(listed);
    }
    // Only a listing that the service completed may drive deletions.
    if (listed == 0 || refused || !s->dataBuffer) return 1;
    std::vector<std::string> names;
    std::vector<int64_t> sizes, times;
    std::vector<int32_t> kinds;
    ParseSimpleList(s->dataBuffer.get(), names, sizes, times, kinds);
    s->dataCount = 0;
    char reply[kTreeCommandMax + 1];
    for (size_t i = 0; i < names.size(); ++i) {
        const bool folder = kinds[i] == 0;
        const std::vector<std::string>& local = folder ? folders : files;
        if (std::find(local.begin(), local.end(), names[i]) != local.end()) {
            if (!folder) kept.push_back({names[i], sizes[i], times[i]});
            continue;
        }
        // A name that is not one plain component never goes into a command line.
        if (!isPlainPathComponent(names[i]) || names[i].size() + 8 > kTreeCommandMax) continue;
        if (s->commandProtect && s->protectLevel > 0) {
            const int p = CommandProtect(s, 3, names[i].c_str());
            if (p < 0) return p;
        }
        const int n =
            platform::boundedFormat(s->commandBuffer, kTreeCommandMax,
                                    folder ? "RMD %s\r\n" : "DELE %s\r\n", names[i].c_str());
        int code = 0;
        const int r = SendCommand(s, s->commandBuffer, static_cast<size_t>(n), reply, sizeof reply,
                                  effectiveCommandTimeout() + 45, &code);
        if (r <= 0) {
            setError(s, "Remove remote file or dir failed");
            return r < 0 ? r : -1;
        }
        logDeletion(s, folder ? "remote folder" : "remote file",
                    RemoteBase(remoteFolder) + names[i], code >= 200 && code <= 299);
    }
    return 1;
}

int ZR_QornClient::uploadTreeLevel(ZR_QornClient_Slot* s, const char* remoteFolder,
                                   const char* localFolder, bool skipIdentical, bool fileTime,
                                   bool continueMode, const ZR_TreeCounters& total, int depth,
                                   bool mirror) {
    if (s == nullptr) return kNotActive;
    if (localFolder == nullptr || localFolder[0] == '\0' || remoteFolder == nullptr ||
        remoteFolder[0] != '/' || !backupMode)
        return 0;
    if (slotCondition(s) != kSlotUsable) return kNeedLogin;
    if (treeTooDeep(s, remoteFolder, depth, total)) return 1;
    const int made = MakeRemotePath(s, remoteFolder);
    if (made <= 0) {
        setError(s, "Remote ftp dir failed");
        return made;
    }
    std::vector<std::string> folders, files;
    std::vector<int64_t> sizes;
    // The scan reports links as non-folders, so a link to a folder is never entered.
    if (!ScanLocalFolderSizes(localFolder, folders, files, sizes, hiddenFiles != 0)) {
        setError(s, "Scan local dir failed");
        return 0;
    }
    const std::string localBase = LocalBase(localFolder);
    if (mirror) {
        std::vector<ZR_ListedFile> kept;
        const int r = removeRemoteExtras(s, remoteFolder, folders, files, kept);
        if (r < 0) return r;
        // The listing just read tells what FILE would: identical copies are passed over here.
        passListedCopies(s, localBase, kept, true, fileTime, files, total);
    }
    if (!files.empty()) {
        std::vector<std::string> paths;
        paths.reserve(files.size());
        for (const std::string& f : files) paths.push_back(localBase + f);
        int64_t b = 0;
        int32_t f = 0, d = 0;
        const int r = JointUpload(s, remoteFolder, paths, skipIdentical, fileTime, &b, &f, &d,
                                  false, continueMode);
        if (r < 0) return r;
        total.add(b, f, d);
    }
    const std::string remoteBase = RemoteBase(remoteFolder);
    for (const std::string& sub : folders) {
        if (sub == "." || sub == "..") continue;
        const int r =
            uploadTreeLevel(s, (remoteBase + sub).c_str(), (localBase + sub).c_str(), skipIdentical,
                            fileTime, continueMode, total, depth + 1, mirror);
        if (r < 0) return r;
    }
    return 1;
}

namespace {

bool dirTask(ZR_QornClient* engine, int32_t type, const char* remoteFolder, const char* localFolder,
             int32_t taskId, bool fileTime, bool continueMode) {
    if (engine == nullptr || remoteFolder == nullptr || localFolder == nullptr) return false;
    ZR_QornClient_Taskdata t;
    t.Reset();
    t.valid = 1;
    t.localFolder = localFolder;
    t.remoteFolder = remoteFolder;
    t.fileTime = fileTime ? 1 : 0;
    t.skipIdentical = 1;
    t.continueMode = continueMode ? 1 : 0;
    t.taskId = taskId;
    t.type = type;
    return queueTask(engine, t);
}

}  // namespace

bool AddDirUploadTask(ZR_QornClient* engine, const char* remoteFolder, const char* localFolder,
                      int32_t taskId, bool fileTime, uint8_t mirror, bool continueMode) {
    return dirTask(engine, kTaskDirUpload + mirror, remoteFolder, localFolder, taskId, fileTime,
                   continueMode);
}

bool AddDirDownloadTask(ZR_QornClient* engine, const char* remoteFolder, const char* localFolder,
                        int32_t taskId, bool fileTime, uint8_t mirror, bool continueMode) {
    return dirTask(engine, ((mirror & 0xff) ^ 1) - 4, remoteFolder, localFolder, taskId, fileTime,
                   continueMode);
}

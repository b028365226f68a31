// Backup-mode and resource commands: BKUP, ADIR, RCPY, EDIR, SAVS, LDIR, LFIL and the shared
// top and hot resources (ATOP, AHOT, GTOP, GHOT).
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/boundedfolder.h"
#include "service/core/codes.h"
#include "service/core/configuredroots.h"
#include "service/core/replytext.h"
#include "service/core/session.h"
#include "service/ftp/transfers.h"
#include "service/core/vpath.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::backup;

namespace {

// The standard sub-folders of a backup folder made by ADIR, in this order.
constexpr const char* kStandardSubFolders[] = {"__doc__", "__pict__", "__media__", "__other__"};
constexpr std::size_t kEdirNameLimit = 256;     // EDIR names are shorter
constexpr std::size_t kResourceTextMax = 1000;  // longest stored top, hot or folder text
// Type numbers of RCPY: -1 empties the queue, 0 copies a file, 1 to 3 are answered as bad
// parameters, 4 and 5 as unsupported, and anything outside -1 to 5 as unknown.
constexpr int kRcpyDropAll = -1;
constexpr int kRcpyLastType = 5;
constexpr int kRcpyFirstUnsupported = 4;
constexpr int kRcpyCopyFile = 0;  // the one type the io thread carries out

// Returns a view into the caller's text, not a copy, so the result is valid only while that text
// lives unchanged.
std::string_view trimmed(std::string_view t) {
    auto white = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (!t.empty() && white(t.front())) t.remove_prefix(1);
    while (!t.empty() && white(t.back())) t.remove_suffix(1);
    return t;
}

// currentDir, "/", name, with "//" collapsed (the root gives "/name").
std::string inCurrentDir(const char* currentDir, std::string_view name) {
    std::string text(currentDir);
    text.push_back('/');
    text.append(name);
    collapseSlashes(text);
    return text;
}

// Whether `rel` below `root` names a folder, links inside the folder followed.
bool isFolderBelow(const platform::BoundedFolder& root, std::string_view rel) {
    // An error counts as "no folder", so a missing entry and one that cannot be examined look
    // alike to the callers.
    platform::FileStat st;
    return root.stat(rel, st) == 0 && st.isDir;
}

// Makes `rel` below root unless it is a folder already.
bool ensureFolderBelow(const platform::BoundedFolder& root, std::string_view rel) {
    // Looking first makes an existing folder a success, which lets ADIR be repeated. If a plain
    // file holds the name, makeDir decides the result.
    return isFolderBelow(root, rel) || root.makeDir(rel) == 0;
}

}  // namespace

bool ZR_QornSvr::cmdBkup(int index, int family, char*) {
    // The timer's next backup check starts a run at once and clears the request.
    backupRequested = 1;
    return replyFixed(index, family, reply::kDone);
}

bool ZR_QornSvr::cmdAdir(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    s.skipDataShutdown = false;
    // The protection check comes before param is judged as a name, and param is handed to it
    // writable, so the tests below must see the text as it is afterwards.
    if (!passProtect(index, family, kProtectModify, param))
        return replyFixed(index, family, reply::kProtectFail);
    if (param[0] == '\0') return replyFixed(index, family, reply::kBadParameter);
    if (!isPlainName(param)) return replyFixed(index, family, reply::kUnsafeParameter);
    if (s.backupRoot == nullptr) return replyFixed(index, family, reply::kUnsafePathfile);
    // With backup folder "/srv/b", current folder "/x" and the name "new", this gives
    // "/srv/b/x/new". The slashes are collapsed again because the backup folder may end in one.
    std::string local(s.backupRoot);
    local.append(inCurrentDir(s.currentDir, param));
    collapseSlashes(local);
    // target splits the path into the root and the part below it. An empty lower part would mean
    // the backup folder itself, which ADIR refuses to treat as a new folder.
    ZR_PathTarget target;
    if (!isSafeLocalPath(local) || !targetBelow(s.backupRoot, local, target) || target.rel.empty())
        return replyFixed(index, family, reply::kUnsafePathfile);
    // The allowed-area test applies only with Extend_security on, and it comes before anything is
    // created.
    if (settings.Extend_security && !isPathInAllowedArea(index, family, target.local.c_str())) {
        s.statusCode = kStatusAdirSecurity;
        return replyFixed(index, family, reply::kSecurityError);
    }
    // Security: the folders are made below the backup folder's descriptor, never through a
    // link that leads out of it.
    platform::BoundedFolder root;
    // The root has to be open before ensureFolderBelow can use it, so the order of the two tests
    // matters.
    if (openConfiguredRoot(target.root, root) != 0 || !ensureFolderBelow(root, target.rel))
        return replyFixed(index, family, reply::kMakeDirFailed);
    // A failure part way leaves the folders made so far. Repeating the command passes over those
    // and goes on with the rest.
    for (const char* sub : kStandardSubFolders) {
        if (!ensureFolderBelow(root, target.rel + "/" + sub))
            return replyFixed(index, family, reply::kMakeSubDirFailed);
    }
    return replyFixed(index, family, reply::kDone);
}

bool ZR_QornSvr::cmdRcpy(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    s.skipDataShutdown = false;
    if (param[0] == '\0') return replyFixed(index, family, reply::kBadParameters);
    if (!passProtect(index, family, kProtectCopy, param))
        return replyFixed(index, family, reply::kProtectFail);
    const char* star = std::strchr(param, '*');
    if (star == nullptr) return replyFixed(index, family, reply::kBadParameters);
    const std::string typeText(static_cast<const char*>(param), star);
    int type = 0;
    const std::string_view path = trimmed(star + 1);
    // The leading slash is required because the path is later appended to the backup folder
    // without a separator.
    if (std::sscanf(typeText.c_str(), "%d", &type) != 1 || path.empty() || path.front() != '/' ||
        !isSafeVirtualPath(path))
        return replyFixed(index, family, reply::kBadParameters);
    if (type < kRcpyDropAll || type > kRcpyLastType)
        return replyFixed(index, family, reply::kUnknownTaskType);
    if (type == kRcpyDropAll) {
        if (!s.isAdmin) return replyFixed(index, family, reply::kNeedAdmin);
        {
            // The queue and its count change under one lock, so that no other holder of the lock
            // sees them disagree. The inner block releases it before the answer is sent.
            std::lock_guard<ZR_Lock> g(serverLock);
            ioTasks.clear();
            ioTaskCount_ = 0;
        }
        return replyFixed(index, family, reply::kCommandDone);
    }
    if (type >= kRcpyFirstUnsupported) return replyFixed(index, family, reply::kUnsupported);
    // The io thread copies files only: a task of another type would be answered as done and
    // dropped without work.
    if (type != kRcpyCopyFile) return replyFixed(index, family, reply::kBadParameters);
    if (s.backupRoot == nullptr) return replyFixed(index, family, reply::kBadLocalDir);

    IoTask task;
    task.type = type;
    task.source = std::string(s.backupRoot) + std::string(path);
    task.sourceRoot = s.backupRoot;
    // The path starts with "/", so rfind finds a slash: "/docs/a.txt" gives "a.txt".
    const std::string_view fileName = path.substr(path.rfind('/') + 1);
    ZR_PathTarget source;
    if (!isPlainName(fileName) || !isSafeLocalPath(task.source) ||
        !targetBelow(s.backupRoot, task.source, source))
        return replyFixed(index, family, reply::kUnsafePathfile500);
    // A source that is no file of the backup area is refused before anything is queued.
    platform::FileStat st;
    if (statTarget(source, st) != 0 || !st.isRegular)
        return replyFixed(index, family, reply::kBadParameters);
    // The copy goes to the session's current folder, resolved now; a later change of folder does
    // not move a task already queued.
    ZR_PathTarget here;
    if (!cwdToTarget(pathContext(index, family), here))
        return replyFixed(index, family, reply::kBadLocalDir);
    task.destination = here.local;
    task.destinationRoot = here.root;
    task.destination.push_back('/');
    task.destination.append(fileName);
    // "/srv/b/x" and "a.txt" give "/srv/b/x/a.txt"; collapsing covers a folder text that already
    // ends in a slash.
    collapseSlashes(task.destination);
    // Security: the copy reaches no more than the session that asked for it.
    if (platform::threadConfinements() > 0) task.confinement = s.confinement;
    // The text is the same either way and the code tells the result: 200 for a queued task, 500
    // when the queue did not take it. The copying itself comes later.
    return replyLine(index, family, reply::kQueued, pushIoTask(task) ? 200 : 500);
}

// With a name the command tests that entry of the current folder, without one the current folder
// itself.
bool ZR_QornSvr::cmdEdir(int index, int family, char* param) {
    session(index, family)->skipDataShutdown = false;
    ZR_PathTarget here;
    if (param[0] != '\0') {
        if (!isPlainName(param) || std::strlen(param) >= kEdirNameLimit)
            return replyFixed(index, family, reply::kEdirUnsafe);
        if (!cwdToTarget(pathContext(index, family), here))
            return replyFixed(index, family, reply::kNotExist);
        appendName(here, param);
    } else if (!cwdToTarget(pathContext(index, family), here) || here.local.size() < 2) {
        // A local path shorter than two characters, such as a bare "/", is answered as not
        // existing.
        return replyFixed(index, family, reply::kNotExist);
    }
    platform::BoundedFolder root;
    // Opening the root must succeed before the folder is looked up. A plain file of that name gets
    // the same answer as a missing one.
    const bool exists = openConfiguredRoot(here.root, root) == 0 && isFolderBelow(root, here.rel);
    return replyFixed(index, family, exists ? reply::kVdirExists : reply::kNotExist);
}

bool ZR_QornSvr::cmdSavs(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    s.skipDataShutdown = false;
    ZR_AccountSlot* a = accounts.accountAt(s.accountSlot);
    if (a != nullptr) {
        // Every session of the account reads these texts: they change only under the lock.
        std::lock_guard<ZR_Lock> g(accountLock);
        // Saving from the top folder is the way to clear both stored texts.
        if (std::strcmp(s.currentDir, "/") == 0) {
            a->resourceFolder[0] = '\0';
            a->resourceFile[0] = '\0';
        } else {
            const std::size_t n = std::strlen(param);
            // The name is stored only if it fits whole with its terminating zero, which n + 1
            // includes; an unsuitable one leaves the earlier name in place. The folder below is
            // judged separately by its own length.
            if (isPlainName(param) && n < sizeof a->resourceFile)
                std::memcpy(a->resourceFile, param, n + 1);
            const std::size_t d = std::strlen(s.currentDir);
            if (d < sizeof a->resourceFolder) std::memcpy(a->resourceFolder, s.currentDir, d + 1);
        }
    }
    return replyFixed(index, family, reply::kCommandOk);
}

bool ZR_QornSvr::cmdLdir(int index, int family, char*) {
    ZR_FtpSession& s = *session(index, family);
    s.skipDataShutdown = false;
    const ZR_AccountSlot* a = accounts.accountAt(s.accountSlot);
    char folder[kResourceFolderMax + 1] = {};
    bool withFile = false;
    if (a != nullptr) {
        std::lock_guard<ZR_Lock> g(accountLock);
        // The text is copied out under the lock and the answer is built from the copy, so the lock
        // is not held while replying.
        std::memcpy(folder, a->resourceFolder, sizeof folder);
        withFile = a->resourceFile[0] != '\0';
    }
    // A session without an account slot and an account that has saved nothing both end here, since
    // the local array starts out as zeros.
    if (folder[0] == '\0') return replyFixed(index, family, reply::kNoDirFound);
    // Code 201 tells the client that a file name is stored as well, which LFIL returns; 200 means
    // the folder alone.
    return replyLine(index, family, reply::kResourceFolder, withFile ? 201 : 200, folder);
}

bool ZR_QornSvr::cmdLfil(int index, int family, char*) {
    ZR_FtpSession& s = *session(index, family);
    s.skipDataShutdown = false;
    const ZR_AccountSlot* a = accounts.accountAt(s.accountSlot);
    char file[kResourceFileMax + 1] = {};
    if (a != nullptr) {
        std::lock_guard<ZR_Lock> g(accountLock);
        // The size is that of the local array, so kResourceFileMax + 1 must not exceed the slot's
        // own array.
        std::memcpy(file, a->resourceFile, sizeof file);
    }
    if (file[0] == '\0') return replyFixed(index, family, reply::kNoDirFound);
    return replyLine(index, family, reply::kResourceText, file);
}

namespace {

// GTOP and GHOT: the stored text, read under serverLock.
bool readResource(ZR_QornSvr& server, const ZR_ResourceText& resource,
                  char (&out)[sizeof ZR_ResourceText::text]) {
    std::lock_guard<ZR_Lock> g(server.serverLock);
    if (!resource.set || resource.text[0] == '\0') return false;
    // Passing out as a reference to an array of exactly this size makes the compiler reject a
    // smaller buffer, so the whole text can be copied with its terminating zero.
    std::memcpy(out, resource.text, sizeof out);
    return true;
}

}  // namespace

bool ZR_QornSvr::cmdGtop(int index, int family, char*) {
    char text[sizeof ZR_ResourceText::text];
    // text is filled only when readResource returns true, so it must not be used on the other
    // path.
    if (!readResource(*this, topResource, text))
        return replyFixed(index, family, reply::kNoResource);
    return replyLine(index, family, reply::kResourceText, text);
}

bool ZR_QornSvr::cmdGhot(int index, int family, char*) {
    char text[sizeof ZR_ResourceText::text];
    if (!readResource(*this, hotResource, text))
        return replyFixed(index, family, reply::kNoResource);
    return replyLine(index, family, reply::kResourceText, text);
}

namespace {

// ATOP and AHOT: clear the resource, or store currentDir/name in it.
bool setResource(ZR_QornSvr& server, int index, int family, const char* param,
                 ZR_ResourceText& resource, const char* clearedReply) {
    const ZR_FtpSession& s = *server.session(index, family);
    // An empty parameter is the request to clear, and it works from any current folder. Flag and
    // text are reset together under the lock that readResource takes.
    if (param[0] == '\0') {
        std::lock_guard<ZR_Lock> g(server.serverLock);
        resource.set = 0;
        resource.text[0] = '\0';
        return server.replyFixed(index, family, clearedReply);
    }
    // A resource has to be in a sub-folder: from "/" a name is refused, while clearing is still
    // possible there.
    if (!isPlainName(param) || std::strcmp(s.currentDir, "/") == 0)
        return server.replyFixed(index, family, reply::kAtopBadParameter);
    // Built before the lock is taken, which keeps the locked part down to the copy. In "/music"
    // the name "a.mp3" is stored as "/music/a.mp3".
    const std::string text = inCurrentDir(s.currentDir, param);
    {
        std::lock_guard<ZR_Lock> g(server.serverLock);
        if (text.size() <= kResourceTextMax) {
            std::memcpy(resource.text, text.c_str(), text.size() + 1);
            // Set under the same lock as the text, so a reader cannot find the flag on with a
            // half-written text.
            resource.set = 1;
        }
    }
    return server.replyFixed(index, family, reply::kCommandOk);
}

}  // namespace

// topResource belongs to the server rather than to the session or account, so a change here is
// what GTOP returns to other sessions as well.
bool ZR_QornSvr::cmdAtop(int index, int family, char* param) {
    return setResource(*this, index, family, param, topResource, reply::kClearTop);
}

// The hot resource follows the same rules as the top one but is stored apart, so setting or
// clearing one leaves the other alone.
bool ZR_QornSvr::cmdAhot(int index, int family, char* param) {
    return setResource(*this, index, family, param, hotResource, reply::kClearHot);
}

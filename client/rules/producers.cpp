/*
 * Turns the selected rows of a pane into tasks in the engine's queue and reports back through an
 * Outcome. Both queue functions first split the whole selection into files and folders, so a
 * refused entry stops everything before the engine sees a task. After that each task gets its id
 * from the engine, is offered to it, and ends either as a window copy in queued or as a refusal
 * line in log. A task the engine refuses does not stop the ones after it. Waking the transfer
 * slots is a separate step that the queue functions do not take themselves.
 */
#include "client/rules/producers.h"

#include "client/engine/qornclient.h"
#include "client/engine/tree.h"
#include "platform/thread.h"

namespace producers {

namespace {

// Starting capacities only: a longer list still grows past them. Upload items carry the whole
// local path, download items just the name.
constexpr size_t kDownloadListReserve = 1024;
constexpr size_t kUploadListReserve = 2048;

// Refusal lines of the engine's add operations.
inline constexpr char kFileDownloadRefused[] = "Failed to add ftp file download task: ";
inline constexpr char kJointDownloadRefused[] = "Failed to add joint file download task: ";
inline constexpr char kDirDownloadRefused[] = "Failed to add joint dir download task: ";
inline constexpr char kFileUploadRefused[] = "Failed to add ftp file upload task: ";
inline constexpr char kJointUploadRefused[] = "Failed to add joint file upload task: ";
inline constexpr char kDirUploadRefused[] = "Failed to add dir joint upload task: ";

// The selected entries split into files and folders, in selection order; false (with the line
// to log, if any) when the selection must queue nothing.
struct Split {
    // These point into the selection's own entries, so that vector must stay unchanged until the
    // tasks are queued.
    std::vector<const ZRC_ftpres*> files;
    std::vector<const ZRC_ftpres*> folders;
};

// With checkFlag set, an entry without its flag ends the split silently; an unsafe name ends it
// with one line. On false, out may already hold the entries before the refused one, so callers
// must not use it. Rows {0, 2, 5} over 5 entries keep only entry 2.
bool splitSelection(const Selection& sel, bool checkFlag, Split& out,
                    std::vector<std::string>& log) {
    for (const long r : sel.rows) {
        // Row 0 is the parent entry; rows past the entries belong to no entry.
        if (r <= 0 || static_cast<size_t>(r) >= sel.entries.size()) continue;
        const ZRC_ftpres& e = sel.entries[static_cast<size_t>(r)];
        // Checked before the name, so an entry failing both tests leaves no line.
        if (checkFlag && !e.flag) {
            log.clear();
            return false;
        }
        // Security: a name becomes part of a local path and of the CR LF name lists, so one
        // that could leave the target folder or split a list stops the whole selection.
        if (!isPlainPathComponent(e.name)) {
            log.assign(1, UnsafeNameLine(e.name));
            return false;
        }
        (e.type == kTypeFolder ? out.folders : out.files).push_back(&e);
    }
    // Also reached when no row was kept, for example with only ".." selected; both lists are then
    // empty and the callers queue nothing.
    return true;
}

// The strings come by value, so a caller that is done with a path or list can move it in. Folder
// tasks leave totalBytes at 0, since only the sizes of listed files are summed.
ZR_QornClient_Taskdata windowCopy(int32_t type, int32_t id, std::string local, std::string remote,
                                  std::string names, bool fileTime, bool continueMode, int64_t now,
                                  int64_t totalBytes = 0) {
    ZR_QornClient_Taskdata t;
    t.Reset();
    t.valid = 1;
    t.type = type;
    t.taskId = id;
    t.fileTime = fileTime ? 1 : 0;
    t.continueMode = continueMode ? 1 : 0;
    t.localFolder = std::move(local);
    t.remoteFolder = std::move(remote);
    t.names = std::move(names);
    // The record's second 64-bit value holds the time: here the time the task was queued.
    t.secondByteCount = now;
    t.totalBytes = totalBytes;
    return t;
}

// The bytes of the files listed, as their pane shows them.
int64_t sizeOf(const std::vector<const ZRC_ftpres*>& files) {
    int64_t total = 0;
    // A negative size counts as 0 and so cannot lower the sum: 500, -1 and 20 give 520.
    for (const ZRC_ftpres* f : files) total += f->size > 0 ? f->size : 0;
    return total;
}

// The last item is terminated too: two names become "a.txt\r\nb.txt\r\n".
void appendListed(std::string& list, const std::string& item) {
    list += item;
    list += "\r\n";
}

// One direction's folder tasks: the engine's producer, the two task types and the refusal line.
struct FolderKind {
    // Called with the remote path, the local path, the id, then file time, mirror and continue.
    // Both directions share this order, which lets queueFolders serve them without a branch.
    bool (*add)(ZR_QornClient*, const char*, const char*, int32_t, bool, uint8_t, bool);
    int32_t plainType;
    int32_t mirrorType;
    const char* refused;
    const char* refusedSuffix;
};

// Each folder in selection order: an id, both paths, and the engine's folder task.
void queueFolders(ZR_QornClient* engine, const FolderKind& kind,
                  const std::vector<const ZRC_ftpres*>& folders, const std::string& localFolder,
                  const std::string& remoteFolder, Mode mode, bool fileTime, int64_t now,
                  Outcome& out) {
    // At most one of the two flags is true, because they come from a single mode; kPlain sets
    // neither.
    const bool mirror = mode == Mode::kSync;
    const bool cont = mode == Mode::kContinue;
    for (const ZRC_ftpres* d : folders) {
        // Taken before the engine is asked, so that its task and the window's copy carry the same
        // id.
        const int32_t id = engine->NextTaskId();
        std::string remotePath = JoinRemotePath(remoteFolder, d->name);
        std::string localPath = JoinLocalPath(localFolder, d->name);
        // The paths may be moved into the window's copy only after this call, which still reads
        // them through c_str().
        if (kind.add(engine, remotePath.c_str(), localPath.c_str(), id, fileTime, mirror, cont))
            out.queued.push_back(windowCopy(mirror ? kind.mirrorType : kind.plainType, id,
                                            std::move(localPath), std::move(remotePath),
                                            std::string(), fileTime, cont, now));
        else
            out.log.push_back(kind.refused + d->name + kind.refusedSuffix);
    }
}

}  // namespace

// The name is appended directly to what LocalBase returns, so any separator has to come from
// there.
std::string JoinLocalPath(const std::string& folder, const std::string& name) {
    return LocalBase(folder.c_str()) + name;
}

// The root needs the replacement: "/" and "a" first give "//a", then "/a". Doubled slashes inside
// the folder are collapsed as well.
std::string JoinRemotePath(const std::string& folder, const std::string& name) {
    std::string p = folder + "/" + name;
    ReplaceAll(p, "//", "/");
    return p;
}

// A name of "a", CR, LF, "b" is shown as a\x0d\x0ab. Bytes from 0x80 up are kept as they are, so
// UTF-8 names stay readable.
std::string UnsafeNameLine(const std::string& name) {
    std::string line = kUnsafeName;
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : name) {
        // Where char is signed, a byte such as 0xc3 would be negative, pass for a control
        // character and index kHex out of range.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            line += "\\x";
            line += kHex[u >> 4];
            line += kHex[u & 15];
        } else {
            line += c;
        }
    }
    return line;
}

// The engine must not be null. An empty selection returns before the folder is checked and
// therefore logs nothing.
Outcome QueueDownloads(ZR_QornClient* engine, const Selection& sel, const std::string& localFolder,
                       const std::string& remoteFolder, Mode mode, bool fileTime, int64_t now) {
    Outcome out;
    if (sel.rows.empty()) return out;
    // Refuses an empty folder and a single character such as "/".
    if (localFolder.size() < 2) {
        out.log.emplace_back(kLocalDirNotFound);
        return out;
    }
    Split split;
    if (!splitSelection(sel, true, split, out.log)) return out;
    const bool cont = mode == Mode::kContinue;
    const char* local = localFolder.c_str();
    const char* remote = remoteFolder.c_str();
    // Exactly one file becomes a plain file task and several share one joint task; with none, only
    // the folders below are queued.
    if (split.files.size() == 1) {
        const std::string& name = split.files[0]->name;
        const int32_t id = engine->NextTaskId();
        if (AddFileDownloadTask(engine, remote, local, name.c_str(), id, fileTime, cont))
            out.queued.push_back(windowCopy(kTaskFileDownload, id, localFolder, remoteFolder, name,
                                            fileTime, cont, now, sizeOf(split.files)));
        else
            out.log.push_back(kFileDownloadRefused + name);
    } else if (split.files.size() > 1) {
        std::string list;
        list.reserve(kDownloadListReserve);
        for (const ZRC_ftpres* f : split.files) appendListed(list, f->name);
        const int32_t id = engine->NextTaskId();
        if (AddJointDownloadTask(engine, list.c_str(), remote, local, id, fileTime, cont))
            out.queued.push_back(windowCopy(kTaskJointDownload, id, localFolder, remoteFolder,
                                            std::move(list), fileTime, cont, now,
                                            sizeOf(split.files)));
        else
            out.log.push_back(kJointDownloadRefused + split.files[0]->name + "...");
    }
    // A refused folder's line ends with its name here; uploads add "..." through the suffix.
    const FolderKind kind{AddDirDownloadTask, kTaskDirDownload, kTaskMirrorDownload,
                          kDirDownloadRefused, ""};
    queueFolders(engine, kind, split.folders, localFolder, remoteFolder, mode, fileTime, now, out);
    return out;
}

// Unlike a download, this does not require the entries' flag, and an empty local folder returns
// without a log line.
Outcome QueueUploads(ZR_QornClient* engine, const Selection& sel, const std::string& localFolder,
                     const std::string& remoteFolder, Mode mode, bool fileTime, int64_t now) {
    Outcome out;
    if (localFolder.empty() || sel.rows.empty() || remoteFolder.empty()) return out;
    Split split;
    if (!splitSelection(sel, false, split, out.log)) return out;
    const bool cont = mode == Mode::kContinue;
    const char* remote = remoteFolder.c_str();
    if (split.files.size() == 1) {
        const std::string& name = split.files[0]->name;
        // The engine gets the file's full path, and the window's copy keeps that path in its local
        // folder field.
        std::string path = JoinLocalPath(localFolder, name);
        const int32_t id = engine->NextTaskId();
        if (AddFileUploadTask(engine, remote, path.c_str(), name.c_str(), id, fileTime, cont))
            out.queued.push_back(windowCopy(kTaskFileUpload, id, std::move(path), remoteFolder,
                                            name, fileTime, cont, now, sizeOf(split.files)));
        else
            out.log.push_back(kFileUploadRefused + name + "...");
    } else if (split.files.size() > 1) {
        // Each item is a full local path, which is why the window's copy of a joint upload has an
        // empty local folder.
        std::string list;
        list.reserve(kUploadListReserve);
        for (const ZRC_ftpres* f : split.files)
            appendListed(list, JoinLocalPath(localFolder, f->name));
        const int32_t id = engine->NextTaskId();
        if (AddJointUploadTask(engine, remote, list.c_str(), id, fileTime, cont))
            out.queued.push_back(windowCopy(kTaskJointUpload, id, std::string(), remoteFolder,
                                            std::move(list), fileTime, cont, now,
                                            sizeOf(split.files)));
        else
            out.log.push_back(kJointUploadRefused + split.files[0]->name + "...");
    }
    const FolderKind kind{AddDirUploadTask, kTaskDirUpload, kTaskMirrorUpload, kDirUploadRefused,
                          "..."};
    queueFolders(engine, kind, split.folders, localFolder, remoteFolder, mode, fileTime, now, out);
    return out;
}

void WakeTransferSlots(ZR_QornClient* engine, std::vector<std::string>& log) {
    if (engine == nullptr) return;
    // Slot 0 is left out, and the count is capped by kClientSlotMax: a slotCount of 4 wakes slots
    // 1, 2 and 3.
    for (int i = 1; i < engine->slotCount && i < kClientSlotMax; ++i) {
        ZR_QornClient_Slot* s = engine->slot(i);
        // Loaded once, so that the test for 0 and the post use the same id. A missing slot counts
        // as thread 0 and gets the warning without a post.
        const uint32_t thread = s != nullptr ? s->threadId.load() : 0u;
        if (thread == 0 || !platform::ThreadMailbox::post(thread, WM_WORKTHREAD_WAKE))
            log.emplace_back(kWakeFailed);
    }
}

}  // namespace producers

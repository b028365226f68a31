// The automatic backup: the due rule, the backup thread and the folder mirror it runs.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/filecopy.h"
#include "foundations/utf8path.h"
#include "service/core/configuredroots.h"
#include "service/core/vpath.h"
#include "service/server/filejobs.h"
#include "service/server/qornsvr.h"
#include "service/server/servertext.h"

namespace {

constexpr int64_t kRecentRunSeconds = 65;
constexpr int64_t kDaySeconds = 86400;
constexpr int64_t kLastRunOffset = 60;  // a started run counts as made this long ago
constexpr std::size_t kMinFolderText = 2;

// One entry of a folder being mirrored.
struct Entry {
    std::string name;
    int64_t size = 0;
    int64_t mtime = 0;
    bool isFile = false;  // a regular file (a backup's links and special files are not)
};

struct Listing {
    std::vector<Entry> files;  // the source's regular files; every non-folder of a backup
    std::vector<std::string> folders;
};

bool byName(const Entry& a, const Entry& b) {
    return a.name < b.name;
}

const Entry* findEntry(const std::vector<Entry>& sorted, const std::string& name) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), name,
                               [](const Entry& e, const std::string& n) { return e.name < n; });
    return it != sorted.end() && it->name == name ? &*it : nullptr;
}

bool hasFolder(const std::vector<std::string>& sorted, const std::string& name) {
    return std::binary_search(sorted.begin(), sorted.end(), name);
}

// Lists a folder by its descriptor. Names are compared byte for byte (letter case matters);
// with skipHidden, names beginning with '.' are left out. Of a source only regular files
// and folders count: links are never followed. Of a backup every entry that is not a
// folder counts as a file, so that a link or special file in its place is replaced or, in
// synchronisation mode, removed.
bool listEntries(const platform::BoundedFolder& folder, bool skipHidden, bool isBackup,
                 Listing& out) {
    platform::FileHandle fd;
    if (folder.openFolder("", fd) != 0) return false;
    const int r = platform::forEachDirEntryIn(fd.fd(), true, [&](const platform::DirEntry& e) {
        if (skipHidden && !e.name.empty() && e.name[0] == '.') return true;
        if (e.kind == platform::EntryKind::kDir) {
            out.folders.push_back(e.name);
        } else if (e.kind == platform::EntryKind::kFile || isBackup) {
            out.files.push_back(
                Entry{e.name, e.size, e.mtime, e.kind == platform::EntryKind::kFile});
        }
        return true;
    });
    if (r != 0) return false;
    std::sort(out.files.begin(), out.files.end(), byName);
    std::sort(out.folders.begin(), out.folders.end());
    return true;
}

// The recursive walk below both folders' descriptors.
void syncBelow(ZR_QornSvr& svr, const platform::BoundedFolder& source,
               const platform::BoundedFolder& backup, std::span<char> buffer) {
    const std::atomic<uint8_t>& stop = svr.backupControl.stopRequest;
    const ServerSettings& set = svr.settings;
    Listing src, dst;
    if (!listEntries(source, set.Backup_nosyshidden, false, src) || stop) return;
    if (!listEntries(backup, set.Backup_nosyshidden, true, dst) || stop) return;

    if (set.Backup_syncmode) {
        for (const Entry& f : dst.files) {
            if (stop) return;
            if (findEntry(src.files, f.name) == nullptr && backup.removeFile(f.name) != 0)
                ++svr.backupFailCount;
        }
        for (const std::string& d : dst.folders) {
            if (stop) return;
            if (!hasFolder(src.folders, d) && backup.deleteTree(d) != 0) ++svr.backupFailCount;
        }
    }

    for (const Entry& f : src.files) {
        if (stop) return;
        const Entry* b = findEntry(dst.files, f.name);
        if (b != nullptr && b->isFile && b->size == f.size &&
            (!set.Backup_checktime || b->mtime == f.mtime))
            continue;
        backupCopyFile(svr, source, backup, f.name, buffer);
    }

    for (const std::string& d : src.folders) {
        if (stop) return;
        if (!hasFolder(dst.folders, d)) {
            // Security: a link (or other entry) in the folder's place is removed, never
            // entered; its target stays as it is.
            const Entry* other = findEntry(dst.files, d);
            if (other != nullptr && !other->isFile) backup.removeFile(d);
            // The copy keeps the folder's permission bits: a private source folder stays
            // private in the backup.
            platform::FileStat st;
            const unsigned mode = source.stat(d, st) == 0 ? (st.mode & 0777u) : 0700u;
            if (backup.makeDir(d, platform::kKeepTime, mode) != 0) {
                ++svr.backupFailCount;
                continue;
            }
        }
        platform::BoundedFolder subSource, subBackup;
        if (subSource.openChild(source, d) != 0 || subBackup.openChild(backup, d) != 0) {
            ++svr.backupFailCount;
            continue;
        }
        syncBelow(svr, subSource, subBackup, buffer);
    }
}

}  // namespace

bool backupIsDue(bool requested, int64_t now, int64_t lastRun, int localHour, int32_t gapHours,
                 int32_t execHour) {
    if (requested) return true;
    const int64_t elapsed = now - lastRun;
    const int64_t gap = static_cast<int64_t>(gapHours) * 3600;
    return (elapsed < kRecentRunSeconds || elapsed >= gap) &&
           (localHour == execHour || elapsed >= gap + kDaySeconds);
}

void startBackupWhenDue(ZR_QornSvr& svr, bool backupValid, int64_t now) {
    if (!backupValid) return;
    if (svr.backupControl.running) {
        svr.backupRequested = 0;  // a request during a run is dropped
        return;
    }
    std::tm tm{};
    const int hour = platform::localTime(now, tm) ? tm.tm_hour : 0;
    if (!backupIsDue(svr.backupRequested != 0, now, svr.lastBackupTime, hour,
                     svr.settings.Backup_gaphours, svr.settings.Backup_exectime))
        return;
    svr.backupRequested = 0;
    svr.lastBackupTime = now - kLastRunOffset;
    if (!svr.startBackupRun() && svr.settings.Log_level > 0)
        svr.timerLog.write(kTimerBackupStartFailed, 0, false);
}

bool ZR_QornSvr::startBackupRun() {
    // The thread of the previous run has ended (running is 0): it is joined before its
    // control record is used again.
    if (backupControl.thread.joinable()) backupControl.thread.join();
    return startThread(backupControl, &ZR_QornSvr::autoBackupThread, kThreadStackLarge);
}

void ZR_QornSvr::autoBackupThread(ThreadControl* control) {
    ZR_QornSvr* svr = control->owner;
    control->threadId = platform::currentThreadId();
    control->running = 1;
    control->started = 1;
    if (!control->stopRequest) {
        void* buffer = svr->pool.alloc(kCopyBlockSize);
        if (buffer != nullptr) {
            const std::span<char> block(static_cast<char*>(buffer), kCopyBlockSize);
            const ServerSettings& set = svr->settings;
            const struct {
                const char* source;
                const char* backup;
            } pairs[] = {{set.Backup_source_1, set.Backup_dest_1},
                         {set.Backup_source_2, set.Backup_dest_2}};
            for (const auto& p : pairs) {
                if (control->stopRequest) break;
                if (std::strlen(p.source) >= kMinFolderText &&
                    std::strlen(p.backup) >= kMinFolderText && utf8DirExists(p.source) &&
                    utf8DirExists(p.backup))
                    backupSyncFolder(*svr, p.source, p.backup, block);
            }
            svr->pool.free(buffer);
        }
    }
    control->running = 0;
}

bool backupSyncFolder(ZR_QornSvr& svr, const char* source, const char* backup,
                      std::span<char> buffer) {
    if (source == nullptr || backup == nullptr || buffer.empty() || svr.backupControl.stopRequest)
        return false;
    if (std::strlen(source) < kMinFolderText || std::strlen(backup) < kMinFolderText) return false;
    if (!utf8DirExists(backup)) {
        ++svr.backupFailCount;
        return false;
    }
    // A pair whose folders lie one inside the other would copy the backup into itself, or
    // in synchronisation mode delete the source as a stray of its backup: it is refused.
    // Both folders as found when the configuration was read.
    const std::string realSource = configuredRoots().realPathOf(source);
    const std::string realBackup = configuredRoots().realPathOf(backup);
    if (realSource.empty() || realBackup.empty() || isPathUnder(realSource, realBackup) ||
        isPathUnder(realBackup, realSource)) {
        ++svr.backupFailCount;
        return false;
    }
    platform::BoundedFolder from, to;
    if (openConfiguredRoot(source, from) != 0 || openConfiguredRoot(backup, to) != 0) {
        ++svr.backupFailCount;
        return false;
    }
    syncBelow(svr, from, to, buffer);
    return !svr.backupControl.stopRequest;
}

bool backupCopyFile(ZR_QornSvr& svr, const platform::BoundedFolder& source,
                    const platform::BoundedFolder& backup, std::string_view name,
                    std::span<char> buffer) {
    if (name.empty() || buffer.empty()) return false;
    platform::CopyJob job;
    job.compareTime = svr.settings.Backup_checktime != 0;
    job.buffer = buffer;
    const std::atomic<uint8_t>* stop = &svr.backupControl.stopRequest;
    job.goOn = [stop] { return !*stop; };
    const platform::CopyResult r = platform::copyFileBelow(source, name, backup, name, job);
    svr.backupBytes += static_cast<uint64_t>(job.bytesWritten);
    if (platform::copySucceeded(r)) {
        ++svr.backupFilesDone;
        return true;
    }
    if (r == platform::CopyResult::kReadFailed) ++svr.copyReadFailCount;
    if (r == platform::CopyResult::kWriteFailed) ++svr.copyWriteFailCount;
    ++svr.backupFailCount;
    return false;
}

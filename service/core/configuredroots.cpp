/*
 * Maps the configured text of each folder to the identity that folder had when replace ran, and
 * opens folders by that identity. The open method copies an entry under the shared lock, opens the
 * folder with no lock held, and takes the exclusive lock only if the outcome may change the
 * entry's refusal flag. The free functions all work on one table per process.
 */
#include "service/core/configuredroots.h"

#include <cerrno>
#include <cstring>
#include <mutex>

void ZR_ConfiguredRoots::replace(const std::vector<std::string>& folders) {
    // Built before the lock is taken, so slow file system calls do not hold up open, which sees
    // the old table until the swap. New entries start unreported, so a refusal that persists is
    // told again after a reload.
    std::vector<Root> found;
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        bool known = false;
        for (const Root& r : found) known = known || r.configured == folder;
        if (known) continue;
        Root r;
        r.configured = folder;
        if (platform::identifyFolder(folder.c_str(), r.found) == 0) found.push_back(std::move(r));
    }
    std::unique_lock hold(lock_);
    roots_ = std::move(found);
}

int ZR_ConfiguredRoots::open(std::string_view root, platform::BoundedFolder& out) {
    out.close();
    platform::FolderIdentity id;
    bool reported = false;
    {
        std::shared_lock hold(lock_);
        for (const Root& r : roots_)
            if (r.configured == root) {
                id = r.found;
                reported = r.refusalReported;
            }
    }
    if (id.path.empty()) return kRootNotConfigured;
    // Security: the folder found when the configuration was read, reached through no link
    // and checked by device and inode: a folder of its path renamed and replaced by a link
    // (or by another folder) leads nowhere.
    const int e = out.openIdentified(id);
    const int result = (e == ELOOP || e == ESTALE || e == ENOTDIR) ? kRootMoved : e;
    // Returns for a success with no refusal told (true != false) and for a failure already told
    // (false != true).
    if ((result == 0) != reported) return result;
    // A refusal is told once, until the folder opens again.
    std::string text;
    std::function<void(const std::string&)> reporter;
    {
        std::unique_lock hold(lock_);
        reporter = reporter_;
        for (Root& r : roots_) {
            if (r.configured != root) continue;
            if (result == 0) r.refusalReported = false;
            // Tested again under the exclusive lock: of two threads meeting the same refusal, one
            // composes the text.
            if (result == kRootMoved && !r.refusalReported) {
                r.refusalReported = true;
                text = "Refused the folder " + r.configured +
                       ": its path no longer leads to the "
                       "folder " +
                       r.found.path + " found when the configuration was read";
            }
        }
    }
    // Runs on a copy, unlocked, so the reporter may call back into this table without deadlock.
    if (!text.empty() && reporter) reporter(text);
    return result;
}

std::string ZR_ConfiguredRoots::realPathOf(std::string_view root) const {
    std::shared_lock hold(lock_);
    for (const Root& r : roots_)
        if (r.configured == root) return r.found.path;
    return {};
}

void ZR_ConfiguredRoots::setReporter(std::function<void(const std::string&)> reporter) {
    std::unique_lock hold(lock_);
    reporter_ = std::move(reporter);
}

ZR_ConfiguredRoots& configuredRoots() {
    static ZR_ConfiguredRoots table;
    return table;
}

int openConfiguredRoot(std::string_view root, platform::BoundedFolder& out) {
    return configuredRoots().open(root, out);
}

bool rootMoved(std::string_view root) {
    platform::BoundedFolder probe;
    return configuredRoots().open(root, probe) == kRootMoved;
}

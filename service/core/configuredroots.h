// The folders the configuration names (share folders, backup folders, the automatic backup's
// pairs), each recorded as it was found when the configuration was read: its real path and
// its device and inode. Every place that opens such a folder to act below it opens it through
// openConfiguredRoot, which reaches the recorded folder by its recorded real path, following
// no link, and refuses a folder whose path now leads elsewhere. A share configured through a
// link keeps working: the link was resolved when the configuration was read.
//
//   configuredRoots().replace({"/srv/media", "/home/bob/backup"}); // as the files are read
//   platform::BoundedFolder root;
//   if (openConfiguredRoot(target.root, root) != 0) ...refuse...
#pragma once

#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/boundedfolder.h"

// Results of openConfiguredRoot besides 0 and errno values of the open.
constexpr int kRootNotConfigured = -1;  // the folder is none the configuration named
constexpr int kRootMoved = -2;          // its path leads elsewhere than at the read

class ZR_ConfiguredRoots {
public:
    // Records every folder of the list as it is now (the configured text is the key); a
    // folder that cannot be found is left out, and so refused.
    void replace(const std::vector<std::string>& folders);
    // Opens the recorded folder of the configured text root: 0, kRootNotConfigured,
    // kRootMoved or an errno value. A refusal is reported (once until the folder opens again)
    // through the reporter.
    int open(std::string_view root, platform::BoundedFolder& out);
    // The real path recorded for root; "" when root is not recorded.
    std::string realPathOf(std::string_view root) const;
    // Receives the text of a refusal (without line end).
    void setReporter(std::function<void(const std::string&)> reporter);

private:
    struct Root {
        std::string configured;
        platform::FolderIdentity found;
        bool refusalReported = false;
    };
    mutable std::shared_mutex lock_;
    std::vector<Root> roots_;
    std::function<void(const std::string&)> reporter_;
};

// The table of the running service.
ZR_ConfiguredRoots& configuredRoots();

// configuredRoots().open(root, out).
int openConfiguredRoot(std::string_view root, platform::BoundedFolder& out);
// Whether root is a configured folder whose path no longer leads to it (reported as open
// reports it), for a command to say so before it starts.
bool rootMoved(std::string_view root);

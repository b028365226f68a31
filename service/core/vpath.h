// Virtual paths of a control session: the client names files by '/'-separated UTF-8 paths
// below either the shares root (normal mode) or its backup folder (backup mode); these
// functions check that text and turn it into a local path, or refuse it.
//
// The core works over a small view of the session and the share table, so that it can be
// checked without a running server; the command handlers build the view from their session.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// One share as the resolvers see it.
struct ZR_ShareView {
    std::string_view name;    // matched byte for byte
    std::string_view folder;  // absolute local folder ("/srv/media/films")
    int32_t level = 0;        // usable when the session's level reaches it
};

// What the resolvers read of one session and the server.
struct ZR_VPathContext {
    bool loggedIn = false;
    bool backupMode = false;
    bool hasBackupRoot = false;   // backupRoot is set (backup mode after login)
    std::string_view backupRoot;  // the account's backup folder
    int32_t accessLevel = 0;
    std::string_view currentDir = "/";  // the session's virtual current folder
    std::span<const ZR_ShareView> shares;
};

constexpr std::size_t kMaxCurrentDir = 1280;  // longest virtual current folder
constexpr std::size_t kMaxListedName = 1000;  // listings leave out longer names

// Skips leading white space and one leading "./"; with trim, drops one trailing '/' from a
// text longer than one character. Returns the remaining part of the same text.
std::string_view normalizeParameter(std::string_view text, bool trim);

// False for "../", "/..", "//", a leading "..", control characters, and any of " * : < > ? \ |.
bool isSafeVirtualPath(std::string_view path);

// True for one file or folder name: not empty, not "." or "..", no '/', no control character
// and none of " * : < > ? \ |.
bool isPlainName(std::string_view name);

// Splits a path (absolute, or relative to currentDir) into its first component and the rest.
// 0 root, 1 only a first component, 2 both, -1 out of memory. Does not check safety.
int splitVirtualPath(std::string_view path, std::string_view currentDir, std::string& share,
                     std::string& sub);

// Checked split of an absolute path: -2 unsafe or not absolute, -1 empty, 0 root,
// 1 only a share name, 2 share name and sub path.
int splitSharePath(std::string_view path, std::string& share, std::string& sub);

// The first share of that name whose level the session reaches; null when none.
const ZR_ShareView* findShare(const ZR_VPathContext& ctx, std::string_view name);

// Replaces every "//" by "/" until none is left.
void collapseSlashes(std::string& text);

// Local-path checks: an absolute path that does not end in '/' or "/.", holds no "../",
// "/..", "//", control characters nor any of " * : < > ? \ |.
bool isSafeLocalPath(std::string_view path);
// The same without the trailing-'/' rule (used for folders to be listed).
bool isAbsoluteLocalPath(std::string_view path);

// A resolved path as the file calls need it: the share's or backup folder that bounds it
// (open it as a platform::BoundedFolder) and the path below that folder.
struct ZR_PathTarget {
    std::string root;   // the share's or backup folder as configured
    std::string rel;    // below root, without a leading '/'; empty for root itself
    std::string local;  // root, '/', rel: the local path that checks, logs and replies use
};

// Client path → local path. Also refuses a path that leaves its share or backup folder
// through a symbolic link.
bool virtualToLocalPath(const ZR_VPathContext& ctx, std::string_view clientPath,
                        std::string& local);
// The current folder → local path (false at the shares root).
bool cwdToLocalPath(const ZR_VPathContext& ctx, std::string& local);
// The same two with the bounding folder and the path below it.
bool virtualToTarget(const ZR_VPathContext& ctx, std::string_view clientPath,
                     ZR_PathTarget& target);
bool cwdToTarget(const ZR_VPathContext& ctx, ZR_PathTarget& target);
// Adds one plain name below a resolved folder (the joint transfers' and CPUT's file names).
void appendName(ZR_PathTarget& target, std::string_view name);
// A local path as a target below the folder `root`; false when it does not lie at or below it.
bool targetBelow(std::string_view root, std::string local, ZR_PathTarget& target);

// Whether a local path lies inside the session's backup folder or a share it may use,
// compared by whole path components.
bool isPathInAllowedArea(const ZR_VPathContext& ctx, std::string_view local);

// Whether `path` lies at or below `root` by whole components ("films" does not admit "films2").
bool isPathUnder(std::string_view path, std::string_view root);

// Whether `path` still lies below `root` once symbolic links in both are resolved. A path
// whose last component does not exist yet is judged by its parent; a dangling link is refused.
bool staysInsideAfterLinks(std::string_view path, std::string_view root);

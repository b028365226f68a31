#include "service/core/vpath.h"

#include <filesystem>
#include <system_error>

namespace {

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Characters that never stand in a path element. Control characters are refused as well: a
// CR, LF or NUL inside a name is never what a client meant, and they confuse logs and peers.
bool isForbiddenChar(char c) {
    switch (c) {
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|': return true;
    default: return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    }
}

bool hasForbiddenChar(std::string_view s) {
    for (char c : s)
        if (isForbiddenChar(c)) return true;
    return false;
}

bool hasTraversal(std::string_view s) {
    return s.find("../") != std::string_view::npos || s.find("/..") != std::string_view::npos ||
           s.find("//") != std::string_view::npos;
}

void dropOneTrailingSlash(std::string& s) {
    if (s.size() > 1 && s.back() == '/') s.pop_back();
}

// cwdToLocalPath that also tells which folder (share or backup root) the path lies in.
bool cwdToLocalPathIn(const ZR_VPathContext& ctx, std::string& local, std::string_view& root) {
    local.clear();
    std::string_view cur = ctx.currentDir;
    if (ctx.backupMode) {
        if (!ctx.hasBackupRoot) return false;
        local.assign(ctx.backupRoot);
        local.append(cur);
        collapseSlashes(local);
        dropOneTrailingSlash(local);
        root = ctx.backupRoot;
        return !local.empty() && isSafeLocalPath(local);
    }
    if (cur.empty() || cur == "/") return false;  // the shares root has no local folder
    std::string share, sub;
    int g = splitSharePath(cur, share, sub);
    if (g != 1 && g != 2) return false;
    const ZR_ShareView* s = findShare(ctx, share);
    if (s == nullptr || s->folder.empty()) return false;
    local.assign(s->folder);
    if (g == 2) {
        local.push_back('/');
        local.append(sub);
    }
    collapseSlashes(local);
    dropOneTrailingSlash(local);
    root = s->folder;
    return isSafeLocalPath(local);
}

}  // namespace

bool isPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || isForbiddenChar(c)) return false;
    return true;
}

std::string_view normalizeParameter(std::string_view text, bool trim) {
    std::size_t i = 0;
    while (i < text.size() && isWhite(text[i])) ++i;
    text.remove_prefix(i);
    if (text.empty()) return text;
    if (text.size() >= 2 && text[0] == '.' && text[1] == '/') text.remove_prefix(2);
    if (trim && text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    return text;
}

bool isSafeVirtualPath(std::string_view path) {
    if (path.empty()) return true;
    // Security: no climbing out of the share or backup folder, no doubled separators.
    if (hasTraversal(path) || path.starts_with("..")) return false;
    return !hasForbiddenChar(path);
}

void collapseSlashes(std::string& text) {
    std::size_t pos;
    while ((pos = text.find("//")) != std::string::npos) text.erase(pos, 1);
}

int splitVirtualPath(std::string_view path, std::string_view currentDir, std::string& share,
                     std::string& sub) {
    share.clear();
    sub.clear();
    if (path.empty()) return 0;
    std::string full;
    if (path.front() == '/') {
        full.assign(path);
    } else {
        full.assign(currentDir);
        if (!currentDir.empty() && currentDir.back() != '/') full.push_back('/');
        full.append(path);
    }
    collapseSlashes(full);
    std::string_view rest(full);
    rest.remove_prefix(1);
    if (rest.empty()) return 0;
    std::size_t slash = rest.find('/');
    share.assign(rest.substr(0, slash));
    if (slash != std::string_view::npos) {
        rest.remove_prefix(slash);
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        sub.assign(rest);
        dropOneTrailingSlash(sub);
    }
    return sub.empty() ? 1 : 2;
}

int splitSharePath(std::string_view path, std::string& share, std::string& sub) {
    share.clear();
    sub.clear();
    if (path.empty()) return -1;
    if (path.front() != '/') return -2;
    std::string full(path);
    collapseSlashes(full);
    if (!isSafeVirtualPath(full)) return -2;
    std::string_view rest(full);
    rest.remove_prefix(1);
    if (rest.empty()) return 0;
    std::size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    if (!isPlainName(name)) return -2;
    share.assign(name);
    if (slash == std::string_view::npos) return 1;
    rest.remove_prefix(slash);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return 1;
    sub.assign(rest);
    dropOneTrailingSlash(sub);
    if (!isSafeVirtualPath(sub)) {
        share.clear();
        sub.clear();
        return -2;
    }
    return 2;
}

const ZR_ShareView* findShare(const ZR_VPathContext& ctx, std::string_view name) {
    for (const ZR_ShareView& s : ctx.shares) {
        if (s.name == name) {
            // Security: the first share of that name decides; one above the session's level
            // counts as absent, so a second share of the same name cannot be reached around it.
            return ctx.accessLevel >= s.level ? &s : nullptr;
        }
    }
    return nullptr;
}

bool isAbsoluteLocalPath(std::string_view path) {
    if (path.size() < 2 || path.front() != '/') return false;
    // Security: a local path built from client text must not climb or hold odd characters.
    return !hasTraversal(path) && !hasForbiddenChar(path);
}

bool isSafeLocalPath(std::string_view path) {
    if (path.size() < 2) return false;
    if (path.back() == '/' || path.back() == '\\' || path.ends_with("/.")) return false;
    return isAbsoluteLocalPath(path);
}

bool isPathUnder(std::string_view path, std::string_view root) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (root.empty()) return false;
    if (!path.starts_with(root)) return false;
    if (path.size() == root.size()) return true;
    // Security: whole components only, so "/srv/films" does not admit "/srv/films2".
    return root == "/" || path[root.size()] == '/';
}

bool staysInsideAfterLinks(std::string_view path, std::string_view root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path realRoot = fs::canonical(fs::path(std::string(root)), ec);
    if (ec) return false;
    fs::path p{std::string(path)};
    // What is there is looked at first, then resolved: another session may make or remove
    // the file between the two looks (racing uploads to one new name), and either way the
    // path is judged as it stands at one of them, never refused for the change.
    std::error_code ec2;
    const fs::file_type type = fs::symlink_status(p, ec2).type();
    if (type == fs::file_type::none) return false;  // it could not be looked at
    if (type != fs::file_type::not_found) {
        fs::path real = fs::canonical(p, ec);
        if (!ec) return isPathUnder(real.native(), realRoot.native());
        // A link that does not resolve (dangling or looping) is refused: writing through it
        // could create a file anywhere. Anything else that no longer resolves was removed
        // meanwhile and is judged as a new name, by its parent.
        if (type == fs::file_type::symlink) return false;
    }
    fs::path realParent = fs::canonical(p.parent_path(), ec);
    if (ec) return false;
    return isPathUnder(realParent.native(), realRoot.native());
}

namespace {

// Fills target from a resolved local path and the folder it lies in.
bool fillTarget(std::string_view root, std::string& local, ZR_PathTarget& target) {
    target.root.assign(root);
    while (target.root.size() > 1 && target.root.back() == '/') target.root.pop_back();
    if (!isPathUnder(local, target.root)) return false;
    std::string_view below = std::string_view(local).substr(target.root.size());
    while (!below.empty() && below.front() == '/') below.remove_prefix(1);
    target.rel.assign(below);
    target.local = std::move(local);
    return true;
}

void clearTarget(ZR_PathTarget& target) {
    target.root.clear();
    target.rel.clear();
    target.local.clear();
}

}  // namespace

bool cwdToTarget(const ZR_VPathContext& ctx, ZR_PathTarget& target) {
    clearTarget(target);
    std::string local;
    std::string_view root;
    if (!cwdToLocalPathIn(ctx, local, root)) return false;
    // Security: a link inside the share must not lead the session out of it.
    if (!staysInsideAfterLinks(local, root) || !fillTarget(root, local, target)) {
        clearTarget(target);
        return false;
    }
    return true;
}

bool virtualToTarget(const ZR_VPathContext& ctx, std::string_view clientPath,
                     ZR_PathTarget& target) {
    clearTarget(target);
    if (clientPath.empty()) return false;
    std::string_view path = normalizeParameter(clientPath, false);
    if (!isSafeVirtualPath(path)) return false;
    std::string local;
    std::string_view root;
    if (path.find('/') == std::string_view::npos) {
        if (!cwdToLocalPathIn(ctx, local, root) || local.empty()) return false;
        local.push_back('/');
        local.append(path);
    } else if (path.front() != '/') {
        return false;  // "dir/file" relative paths are not accepted
    } else if (ctx.backupMode) {
        if (!ctx.hasBackupRoot) return false;
        local.assign(ctx.backupRoot);
        local.append(path);
        collapseSlashes(local);
        root = ctx.backupRoot;
    } else {
        std::string share, sub;
        if (splitSharePath(path, share, sub) != 2 || share.empty() || sub.empty()) return false;
        const ZR_ShareView* s = findShare(ctx, share);
        if (s == nullptr || s->folder.empty()) return false;
        local.assign(s->folder);
        local.push_back('/');
        local.append(sub);
        collapseSlashes(local);
        root = s->folder;
    }
    // Security: the lexical checks keep ".." out; resolving links keeps the path inside too.
    // The file calls then act below the root's descriptor, which holds against a link
    // swapped in after this check.
    if (local.empty() || !isSafeLocalPath(local) || !staysInsideAfterLinks(local, root) ||
        !fillTarget(root, local, target)) {
        clearTarget(target);
        return false;
    }
    return true;
}

bool cwdToLocalPath(const ZR_VPathContext& ctx, std::string& local) {
    ZR_PathTarget target;
    bool ok = cwdToTarget(ctx, target);
    local = std::move(target.local);
    return ok;
}

bool virtualToLocalPath(const ZR_VPathContext& ctx, std::string_view clientPath,
                        std::string& local) {
    ZR_PathTarget target;
    bool ok = virtualToTarget(ctx, clientPath, target);
    local = std::move(target.local);
    return ok;
}

bool targetBelow(std::string_view root, std::string local, ZR_PathTarget& target) {
    if (fillTarget(root, local, target)) return true;
    clearTarget(target);
    return false;
}

void appendName(ZR_PathTarget& target, std::string_view name) {
    if (!target.rel.empty()) target.rel.push_back('/');
    target.rel.append(name);
    if (target.local.empty() || target.local.back() != '/') target.local.push_back('/');
    target.local.append(name);
}

bool isPathInAllowedArea(const ZR_VPathContext& ctx, std::string_view local) {
    if (local.empty()) return true;
    // Security: nothing is reachable before login.
    if (!ctx.loggedIn) return false;
    if (ctx.backupMode) return ctx.hasBackupRoot && isPathUnder(local, ctx.backupRoot);
    for (const ZR_ShareView& s : ctx.shares)
        if (ctx.accessLevel >= s.level && !s.folder.empty() && isPathUnder(local, s.folder))
            return true;
    return false;
}

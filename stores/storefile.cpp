#include "stores/storefile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/random.h"

namespace zr_store {

bool ZR_StoreReader::open(const char* path) {
    file_.reset();
    pos_ = len_ = 0;
    eof_ = failed_ = false;
    if (path == nullptr || *path == '\0') return false;
    platform::FileHandle h;
    if (platform::openFile(path, platform::kOpenRead, h) != 0) return false;
    // A folder opens for reading on Linux but cannot be read as a file.
    platform::FileStat st;
    if (platform::statHandle(h.fd(), st) != 0 || st.isDir) return false;
    file_ = std::move(h);
    return true;
}

bool ZR_StoreReader::refill() {
    if (eof_ || !file_.valid()) return false;
    if (buf_.size() < kBlock) buf_.resize(kBlock);
    int64_t n = platform::readSome(file_.fd(), buf_.data(), kBlock);
    if (n <= 0) {
        eof_ = true;
        failed_ = n < 0;
        return false;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return true;
}

bool ZR_StoreReader::readPiece(std::string& out, std::size_t maxChars) {
    out.clear();
    std::size_t count = 0;
    bool any = false;
    while (count < maxChars) {
        int c = next();
        if (c < 0) break;
        any = true;
        if (c == '\r' && peek() == '\n') {
            next();
            out.push_back('\n');
            break;
        }
        out.push_back(static_cast<char>(c));
        ++count;
        if (c == '\n') break;
    }
    return any;
}

bool ZR_StoreReader::readLine(std::string& out, std::size_t maxChars, bool& tooLong) {
    out.clear();
    tooLong = false;
    bool any = false;
    for (;;) {
        int c = next();
        if (c < 0) break;
        any = true;
        if (c == '\n') break;
        if (c == '\r' && peek() == '\n') {
            next();
            break;
        }
        if (out.size() < maxChars)
            out.push_back(static_cast<char>(c));
        else
            tooLong = true;
    }
    return any;
}

bool pathExists(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    platform::FileStat st;
    return platform::lstatPath(path, st) == 0;
}

namespace {

std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string failText(const char* what, const std::string& path, int code) {
    std::string t = what;
    t += " ";
    t += path;
    t += ": ";
    t += platform::errorText(code);
    return t;
}

constexpr char kTempSuffix[] = ".tmp";
constexpr std::size_t kTempTagLength = 8;  // the hexadecimal digits between the dots

// Whether name is a temporary file of replaceFile for the file called base: base, '.', eight
// lower-case hexadecimal digits, ".tmp".
bool isTempNameOf(std::string_view name, std::string_view base) {
    const std::size_t want = base.size() + 1 + kTempTagLength + sizeof kTempSuffix - 1;
    if (name.size() != want || !name.starts_with(base) || name[base.size()] != '.' ||
        !name.ends_with(kTempSuffix))
        return false;
    for (char c : name.substr(base.size() + 1, kTempTagLength))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removes the temporary files that earlier saves of target left behind when they were killed.
// A save holds its temporary file claimed (kOpenOneWriter) until it has renamed it, and the
// claim dies with the process: a file that can be claimed belongs to no running save.
void removeStaleTemps(const std::string& target) {
    const std::string folder = folderOf(target);
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::vector<std::string> stale;
    platform::forEachDirEntry(folder.c_str(), false, [&](const platform::DirEntry& e) {
        if (e.kind == platform::EntryKind::kFile && isTempNameOf(e.name, base))
            stale.push_back(e.name);
        return true;
    });
    for (const std::string& name : stale) {
        const std::string path = folder + "/" + name;
        platform::FileHandle claim;
        if (platform::openFile(
                path.c_str(),
                platform::kOpenRead | platform::kOpenNoFollow | platform::kOpenOneWriter,
                claim) == 0)
            platform::unlinkFile(path.c_str());
    }
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view data, unsigned newMode,
                 std::string& err) {
    err.clear();
    if (path.empty()) {
        err = "no file name";
        return false;
    }
    std::string target = path;
    platform::FileStat old;
    bool exists = false;
    if (platform::lstatPath(path.c_str(), old) == 0) {
        if (old.isSymlink) {
            // Replace what the link names, not the link itself.
            std::string resolved;
            if (platform::realPath(path.c_str(), resolved) == 0) {
                target = resolved;
                exists = platform::statPath(target.c_str(), old) == 0;
            } else {
                err = "cannot resolve the link " + path;
                return false;
            }
        } else {
            exists = true;
        }
        if (exists && !old.isRegular) {
            err = path + " is not a regular file";
            return false;
        }
    }
    const unsigned mode = exists ? (old.mode & 07777u) : newMode;

    removeStaleTemps(target);
    // A fresh name beside the target, so the final rename stays within one file system. The
    // claim on it tells later saves that it is in use until the rename.
    platform::FileHandle h;
    std::string temp;
    int rc = EEXIST;
    for (int attempt = 0; attempt < 16 && rc == EEXIST; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x%s",
                      static_cast<unsigned>(platform::random64() & 0xffffffffu), kTempSuffix);
        temp = target + suffix;
        rc = platform::openFile(temp.c_str(),
                                platform::kOpenWrite | platform::kOpenCreate |
                                    platform::kOpenExclusive | platform::kOpenNoFollow |
                                    platform::kOpenOneWriter,
                                h, mode);
        // Another save's clean-up claimed the new file first and removes it: take another name.
        if (rc == EBUSY) rc = EEXIST;
    }
    if (rc != 0) {
        err = failText("cannot create a file beside", target, rc);
        return false;
    }
    auto fail = [&](const char* what, int code) {
        h.close();
        platform::unlinkFile(temp.c_str());
        err = failText(what, target, code);
        return false;
    };
    // The umask may have taken bits away; the file must end with exactly this mode.
    std::error_code ec;
    std::filesystem::permissions(temp, static_cast<std::filesystem::perms>(mode),
                                 std::filesystem::perm_options::replace, ec);
    if (ec) return fail("cannot set the mode of the new", ec.value());
    // A rewritten file keeps its owner; a new one that root writes into a folder of another
    // user (config/ of the service's user) becomes that user's, or the service could not
    // read it.
    platform::FileStat owner = old;
    if (!exists && platform::currentUid() == 0) {
        const std::size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
        if (platform::statPath(folder.c_str(), owner) != 0) owner = platform::FileStat();
    }
    if ((exists || owner.uid != 0) &&
        (owner.uid != platform::currentUid() || owner.gid != platform::currentGid())) {
        rc = platform::changeOwner(temp.c_str(), owner.uid, owner.gid);
        if (rc != 0) return fail("cannot give the old owner to the new", rc);
    }
    if (!data.empty()) {
        rc = platform::writeFull(h.fd(), data.data(), data.size());
        if (rc != 0) return fail("cannot write", rc);
    }
    rc = platform::syncFile(h.fd());
    if (rc != 0) return fail("cannot flush", rc);
    rc = h.close();
    if (rc != 0) {
        platform::unlinkFile(temp.c_str());
        err = failText("cannot close", target, rc);
        return false;
    }
    rc = platform::renamePath(temp.c_str(), target.c_str());
    if (rc != 0) {
        platform::unlinkFile(temp.c_str());
        err = failText("cannot replace", target, rc);
        return false;
    }
    // Make the rename itself durable; the new file is in place either way.
    platform::FileHandle dir;
    if (platform::openFile(folderOf(target).c_str(), platform::kOpenRead, dir) == 0)
        platform::syncFile(dir.fd());
    return true;
}

}  // namespace zr_store

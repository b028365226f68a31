// Folder and file information commands: CWD, CDUP, REST, SIZE, MDTM, MLST, SIZT, F256, GIP6,
// and the server's view of a session's virtual paths.
#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundations/digest.h"
#include "foundations/sockethelp.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "service/ftp/commandloop.h"
#include "service/core/replytext.h"
#include "service/core/codes.h"
#include "service/ftp/commandtable.h"
#include "service/core/sharedtext.h"
#include "service/ftp/transfers.h"
#include "service/core/vpath.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::info;

namespace {

constexpr std::size_t kDigestBlock = 524288;  // one read of F256
// With full blocks that is 16 * 524288 = 8388608 bytes, 8 MiB, hashed between two looks; short
// reads make it less.
constexpr int kDigestReadsPerCheck = 16;      // reads between looks at the control connection

bool isWs(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Moves a virtual folder to its parent: everything from the last '/' goes; "/" at the top.
void toParent(char* cur) {
    // "/a/b" becomes "/a"; in "/a" the last slash is also the first, so the result is "/" and not
    // an empty string. cur is changed in place and needs room for at least two bytes.
    char* slash = std::strrchr(cur, '/');
    if (slash == nullptr || slash == cur)
        std::strcpy(cur, "/");
    else
        *slash = '\0';
}

// Whether local, at or below the share's or backup folder root, is a folder; looked at below
// that folder as the configuration found it, as every later command reaches it.
bool isDirBelow(std::string_view root, const std::string& local) {
    ZR_PathTarget target;
    platform::FileStat st;
    return targetBelow(root, local, target) && statTarget(target, st) == 0 && st.isDir;
}

}  // namespace

// ---- the session's virtual paths --------------------------------------------------------------

const std::vector<ZR_ShareView>& ZR_QornSvr::shareViews() {
    // The share table is read once before the first session and never changes afterwards.
    std::call_once(shareViewsOnce_, [this] {
        // Sessions may ask for the list at the same moment: call_once lets one of them fill it
        // while the others wait, so reading it afterwards needs no lock.
        std::size_t n = shares.count();
        shareViews_.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            shareViews_.push_back({shares.names[i], shares.paths[i], shares.levels[i]});
    });
    return shareViews_;
}

// Gathers the session values that the path functions work from, so those functions need neither
// the server nor the session. Each command builds its own context, which therefore reflects the
// folder and log-in state at that moment.
ZR_VPathContext ZR_QornSvr::pathContext(int index, int family) {
    ZR_FtpSession& s = *session(index, family);
    ZR_VPathContext c;
    c.loggedIn = s.loggedIn;
    c.backupMode = s.backupMode;
    // backupRoot may be null, and text must not be built from a null pointer. The flag carries the
    // absence, and the path is assigned only when there is one.
    c.hasBackupRoot = s.backupRoot != nullptr;
    if (s.backupRoot != nullptr) c.backupRoot = s.backupRoot;
    c.accessLevel = s.accessLevel;
    c.currentDir = s.currentDir;
    c.shares = shareViews();
    return c;
}

bool ZR_QornSvr::virtualToLocalPath(int index, int family, const char* clientPath,
                                    std::string& local) {
    // The output is emptied as well, so a caller that overlooks the result does not go on with an
    // earlier path.
    if (clientPath == nullptr) {
        local.clear();
        return false;
    }
    // The leading :: is needed: inside the class the plain name finds this method, which hides the
    // free function of the same name.
    return ::virtualToLocalPath(pathContext(index, family), clientPath, local);
}

bool ZR_QornSvr::cwdToLocalPath(int index, int family, std::string& local) {
    return ::cwdToLocalPath(pathContext(index, family), local);
}

// Every caller asks only while Extend_security is on, so each refusal here is one refused
// path of the "extend security" count.
bool ZR_QornSvr::isPathInAllowedArea(int index, int family, const char* local) {
    // A null path passes and is not counted. The counter moves only when the free function of the
    // same name refuses the path.
    if (local == nullptr || ::isPathInAllowedArea(pathContext(index, family), local)) return true;
    ++securityRefusedCount;
    return false;
}

// ---- CWD, CDUP, REST --------------------------------------------------------------------------

bool ZR_QornSvr::cmdCwd(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    // An offset given by REST ends here even if the folder change is refused later, so it cannot
    // apply to a transfer after this command.
    s.restOffset = 0;
    std::string_view t(param);
    while (!t.empty() && isWs(t.front())) t.remove_prefix(1);
    while (!t.empty() && isWs(t.back())) t.remove_suffix(1);
    if (t.empty()) return replyFixed(index, family, reply::kBadParameter);
    // Blanks and slashes may alternate at the end: "docs/ /" loses the slash, then the blank, then
    // the next slash, and leaves "docs". The size test keeps a lone "/", which means the top
    // folder.
    while (t.size() > 1 && t.back() == '/') {
        t.remove_suffix(1);
        while (!t.empty() && isWs(t.back())) t.remove_suffix(1);
    }
    // Reads currentDir when it is called, so each branch has to store the new folder before it
    // answers.
    auto answer = [&]() { return replyLine(index, family, reply::kCwdCurrent, s.currentDir); };
    if (t == "/") {
        std::strcpy(s.currentDir, "/");
        return answer();
    }
    if (t == ".") return answer();
    // Only the text is shortened, with no look at the disk; at the top the session stays at "/".
    if (t == "..") {
        toParent(s.currentDir);
        return answer();
    }
    // A climb combined with a further name is refused; only the bare ".." moves up.
    if (t.starts_with("../")) return replyFixed(index, family, reply::kBadParameter);
    // The prefix allows one name in the current folder: "./a" goes on as "a", while "./a/b" is
    // refused. The slash test also stops ".//a" from turning into an absolute path below.
    if (t.starts_with("./")) {
        t.remove_prefix(2);
        if (t.find('/') != std::string_view::npos)
            return replyFixed(index, family, reply::kBadParameter);
    }
    std::string full;
    if (!t.empty() && t.front() == '/') {
        full.assign(t);
    } else {
        // From "/docs" the name "in" gives "/docs/in"; from "/" it gives "/in", because the slash
        // is already there.
        full.assign(s.currentDir);
        if (full.empty() || full.back() != '/') full.push_back('/');
        full.append(t);
    }
    // The check runs on the joined path, so it covers the current folder and the client's part
    // together, before anything is split off or looked up.
    if (!isSafeVirtualPath(full)) return replyFixed(index, family, reply::kUnsafeParameter);
    std::string first, sub;
    // The result selects the case: negative is refused, 0 is the top folder, 1 puts a single name
    // in first, and otherwise sub holds what follows that name.
    int g = splitVirtualPath(full, s.currentDir, first, sub);
    if (g < 0) return replyFixed(index, family, reply::kUnknownParameter);
    if (g == 0) {
        std::strcpy(s.currentDir, "/");
        return answer();
    }
    ZR_VPathContext ctx = pathContext(index, family);
    std::string local, root, next;
    if (g == 1) {
        if (first.empty()) return replyFixed(index, family, reply::kNoSuchDirectory);
        // In backup mode the first name is a folder directly below the backup root. Otherwise it
        // is the name of a share, whose folder may lie anywhere on the disk.
        if (s.backupMode) {
            if (s.backupRoot == nullptr) return replyFixed(index, family, reply::kNoSuchDirectory);
            root = s.backupRoot;
            local = root;
            // A root of "/data" and the name "in" give "/data/in". The root "/" already ends in a
            // slash and gets no second one.
            if (root.size() > 1 && root.back() != '/') local.push_back('/');
            local.append(first);
            collapseSlashes(local);
            if (!isSafeLocalPath(local)) return replyFixed(index, family, reply::kUnsafeParameter);
            // Two separate conditions: the item must be a folder when reached through the root,
            // and its path must still lie inside the root once links are resolved.
            if (!isDirBelow(root, local) || !staysInsideAfterLinks(local, root))
                return replyFixed(index, family, reply::kNoSuchDirectory);
            next = "/" + first;
            if (next.size() > kMaxCurrentDir)
                return replyFixed(index, family, reply::kDirectoryTooLong);
        } else {
            if (!isPlainName(first)) return replyFixed(index, family, reply::kUnsafeParameter);
            const ZR_ShareView* share = findShare(ctx, first);
            if (share == nullptr) return replyFixed(index, family, reply::kNoSuchDirectory);
            // The slash put in front takes one character, hence >= here: a name of kMaxCurrentDir
            // - 1 characters yields a path of exactly kMaxCurrentDir, the same limit as in the
            // other branches.
            if (first.size() >= kMaxCurrentDir)
                return replyFixed(index, family, reply::kDirectoryTooLong);
            local.assign(share->folder);
            if (!isSafeLocalPath(local)) return replyFixed(index, family, reply::kUnsafeParameter);
            // The target is the share's folder itself, with nothing from the client below it, so
            // there is no inner link to check as in the deeper case.
            if (!isDirBelow(share->folder, local))
                return replyFixed(index, family, reply::kNoSuchDirectory);
            next = "/" + first;
        }
    } else {
        if (first.empty() || sub.empty()) return replyFixed(index, family, reply::kNoSuchDirectory);
        if (!isPlainName(first)) return replyFixed(index, family, reply::kUnsafeParameter);
        if (s.backupMode) {
            if (s.backupRoot == nullptr) return replyFixed(index, family, reply::kNoSuchDirectory);
            root = s.backupRoot;
            local = root;
            if (root.size() > 1 && root.back() != '/') local.push_back('/');
            local.append(first).append("/").append(sub);
        } else {
            const ZR_ShareView* share = findShare(ctx, first);
            // An empty folder has to be refused here, because local.back() below is undefined for
            // an empty string.
            if (share == nullptr || share->folder.empty())
                return replyFixed(index, family, reply::kNoSuchDirectory);
            // If the share docs has the folder "/srv/d", then "/docs/in" is looked up as
            // "/srv/d/in", while the session keeps "/docs/in". The client sees only the virtual
            // form.
            root.assign(share->folder);
            local = root;
            if (local.back() != '/') local.push_back('/');
            local.append(sub);
        }
        if (!isSafeLocalPath(local)) return replyFixed(index, family, reply::kUnsafeParameter);
        // Security: a link below the share that leads out of it is no folder of the session.
        if (!isDirBelow(root, local) || !staysInsideAfterLinks(local, root))
            return replyFixed(index, family, reply::kNoSuchDirectory);
        next = "/" + first + "/" + sub;
        // The path is put together anew from its parts, so length and form are checked on the text
        // that will be stored.
        if (next.size() > kMaxCurrentDir || !isSafeVirtualPath(next))
            return replyFixed(index, family, reply::kDirectoryTooLongOrUnsafe);
    }
    while (next.size() > 1 && (next.back() == '/' || isWs(next.back()))) next.pop_back();
    // The copy includes the closing zero, so currentDir must hold kMaxCurrentDir + 1 bytes; the
    // length checks in each branch bound next. Since the store comes last, every refusal above
    // leaves the session in its previous folder.
    std::memcpy(s.currentDir, next.c_str(), next.size() + 1);
    return answer();
}

bool ZR_QornSvr::cmdCdup(int index, int family, char* param) {
    (void)param;
    ZR_FtpSession& s = *session(index, family);
    s.restOffset = 0;
    // The same move as CWD with "..", only with another reply text.
    toParent(s.currentDir);
    return replyLine(index, family, reply::kCurrentDirectory, s.currentDir);
}

bool ZR_QornSvr::cmdRest(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    s.restOffset = 0;
    char* end = nullptr;
    // Digits at the start are enough: "100abc" gives 100. Text without a number and negative
    // values become 0, and a number too large for the type becomes its maximum. The reply states
    // the offset kept, so the client can notice the difference.
    long long v = std::strtoll(param, &end, 10);
    if (end == param || v < 0) v = 0;
    s.restOffset = v;
    return replyLine(index, family, reply::kRestAt, static_cast<int64_t>(v));
}

// ---- SIZE, MDTM, MLST, SIZT ---------------------------------------------------------------------

namespace {

// SIZE, MDTM, MLST and SIZT: the status of the parameter's file or folder. -1 when the path
// does not resolve to a safe local path, 1 when nothing can be looked at there, 0 with st.
int statItem(ZR_QornSvr& server, int index, int family, const char* param, platform::FileStat& st) {
    // A bad path and a missing item keep separate results because the commands answer them
    // differently. Callers must test the result before they read st, which is filled only for 0.
    ZR_PathTarget target;
    if (!virtualToTarget(server.pathContext(index, family), param, target) ||
        target.local.empty() || !isSafeLocalPath(target.local))
        return -1;
    // Security: the status comes from what resolves below the share's or backup folder's own
    // descriptor, as RETR opens it; a name checked and then looked up again could meanwhile
    // be a link that shows an outside file's size and times.
    return statTarget(target, st) == 0 ? 0 : 1;
}

}  // namespace

bool ZR_QornSvr::cmdSize(int index, int family, char* param) {
    platform::FileStat st;
    const int r = statItem(*this, index, family, param, st);
    if (r < 0) return replyFixed(index, family, reply::kBadParameters);
    // The order matters, since st holds nothing usable when r is above 0. A folder gets the same
    // answer as a missing file.
    if (r > 0 || !st.isRegular) return replyFixed(index, family, reply::kFileNotExist);
    return replyLine(index, family, reply::kNumber213, st.size);
}

bool ZR_QornSvr::cmdMdtm(int index, int family, char* param) {
    platform::FileStat st;
    const int r = statItem(*this, index, family, param, st);
    if (r < 0) return replyFixed(index, family, reply::kBadParameters);
    if (r > 0 || !st.isRegular) return replyFixed(index, family, reply::kFileNotExist550);
    return replyLine(index, family, reply::kNumber213, st.mtime);
}

bool ZR_QornSvr::cmdMlst(int index, int family, char* param) {
    platform::FileStat st;
    const int r = statItem(*this, index, family, param, st);
    if (r < 0) return replyFixed(index, family, reply::kBadItem);
    // Folders are accepted here, unlike in SIZE, MDTM and SIZT. Anything else that is no regular
    // file, such as a device or a socket, is answered as missing.
    if (r > 0 || !(st.isDir || st.isRegular))
        return replyFixed(index, family, reply::kItemNotExist);
    // The folder reply carries no size. Both replies repeat the name as the client wrote it, so
    // the local path does not appear.
    if (st.isDir) return replyLine(index, family, reply::kMlstDir, st.mtime, param);
    return replyLine(index, family, reply::kMlstFile, st.size, st.mtime, param);
}

bool ZR_QornSvr::cmdSizt(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    // SIZT drops a pending REST offset; SIZE, MDTM and MLST leave it in place.
    s.restOffset = 0;
    platform::FileStat st;
    const int r = statItem(*this, index, family, param, st);
    if (r < 0) return replyFixed(index, family, reply::kBadParameters);
    if (r > 0 || !st.isRegular) return replyFixed(index, family, reply::kFileNotExist500);
    // Linux keeps no settable creation time; the status-change time stands in for it.
    return replyLine(index, family, reply::kSizt, st.size, st.ctime, st.mtime);
}

// ---- F256 -------------------------------------------------------------------------------------

bool ZR_QornSvr::cmdF256(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    // Other users get the refusal for an unknown command, so the reply does not tell them that the
    // command exists.
    if (settings.Filehash_adminonly && !s.isAdmin)
        return sendRefusal(this, index, family, ftp_refusal::kUnknownCommand);
    if (param[0] == '\0') return replyFixed(index, family, reply::kBadParameter550);
    if (!isPlainName(param)) return replyFixed(index, family, reply::kBadFilename);
    std::string_view cur(s.currentDir);
    // Outside backup mode the top folder lists shares and holds no files, so there is nothing to
    // hash.
    if (!s.backupMode && (cur.empty() || cur == "/"))
        return replyFixed(index, family, reply::kBadDirectory);
    std::string folder;
    // Only the success counts: it gives an unusable current folder its own reply. The file is
    // resolved separately below.
    if (!cwdToLocalPath(index, family, folder))
        return replyFixed(index, family, reply::kBadLocalDirectory);
    // The name resolves below the current folder, links checked against the share.
    ZR_PathTarget file;
    if (!virtualToTarget(pathContext(index, family), param, file))
        return replyFixed(index, family, reply::kFileNotExistOrFailed);
    // The nothrow form turns a lack of memory into a busy reply instead of an exception. The
    // buffer must hold at least kDigestBlock bytes, because each read below may fill that much.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kTransferBufferSize]);
    if (!buffer) return replyFixed(index, family, reply::kServerBusy1);
    platform::FileHandle fd;
    if (openTargetFile(file, platform::kOpenRead, fd) != 0)
        return replyFixed(index, family, reply::kFileNotExistOrFailed);
    // Counts hashes begun, so one that is abandoned later is included.
    ++hashCount;
    ZR_Sha256Context ctx;
    sha256Init(&ctx);
    bool abandoned = false;
    int reads = 0;
    for (;;) {
        int64_t n = platform::readSome(fd.fd(), buffer.get(), kDigestBlock);
        if (n == 0) break;
        if (n < 0) {
            // A failed read is not the end of the file: answer an error, never a digest.
            abandoned = true;
            break;
        }
        // Only the n bytes just read are added, so short reads do not change the digest.
        sha256Update(&ctx, buffer.get(), static_cast<std::size_t>(n));
        if (s.stopRequested) {
            abandoned = true;
            break;
        }
        // The wait time of 0 makes this a mere look. Any result but a timeout, be it new bytes, a
        // closed connection or a failed wait, ends the hash, so a long file does not hold up a
        // client that has moved on.
        if (++reads % kDigestReadsPerCheck == 0 && s.controlSocket != platform::kInvalidSocket) {
            int w = platform::waitReadable(s.controlSocket, 0);
            if (w != platform::kWaitTimeout) {
                abandoned = true;
                break;
            }
        }
    }
    if (abandoned) return replyFixed(index, family, reply::kUnknownError);
    uint8_t digest[kSha256DigestSize];
    sha256Final(&ctx, digest);
    char hex[kSha256HexSize];
    // Each step writes two digits and a closing zero, and the next step overwrites that zero. Byte
    // 31 writes positions 62 to 64, so hex needs 65 bytes; a byte of 10 appears as "0a".
    for (std::size_t i = 0; i < kSha256DigestSize; ++i)
        platform::boundedFormat(hex + 2 * i, 3, "%02x", digest[i]);
    return replyLine(index, family, reply::kText200, hex);
}

// ---- GIP6 -------------------------------------------------------------------------------------

bool ZR_QornSvr::cmdGip6(int index, int family, char* param) {
    (void)param;
    ZR_FtpSession& s = *session(index, family);
    if (!settings.Service_enablev6) return replyFixed(index, family, reply::kIpv6WasDisabled);
    // Room for the longest standard IPv6 text, 45 characters, and its closing zero.
    char text[48];
    if (settings.Gip6_all) {
        std::vector<platform::InterfaceAddress> list;
        platform::interfaceAddresses(list);
        std::string out;
        int count = 0;
        static const uint8_t zero[16] = {};
        for (const platform::InterfaceAddress& a : list) {
            if (a.address.family != platform::AddressFamily::kIpv6) continue;
            if (std::memcmp(a.address.ipv6, zero, 16) == 0) continue;
            // The test comes after both filters, so IPv4 and all-zero addresses use up none of the
            // 16 places.
            if (count == 16) break;
            formatAddressText(a.address.ipv6, false, text);
            out.append(reply::kAddressLineHead).append(text).append("\r\n");
            ++count;
        }
        out.append(reply::kAddressListEnd).append("\r\n");
        // The list has several lines and is sent as one block. If sending fails, the session is
        // marked to stop, as FEAT does.
        if (!sendReply(index, family, out.data(), static_cast<int>(out.size()), kReplyTimeout,
                       true)) {
            s.stopRequested = true;
            return false;
        }
        return true;
    }
    // Connecting a datagram socket sends nothing; it only makes the system pick the
    // outgoing address toward a global one.
    static const uint8_t probe[16] = {0x20, 0x01, 0x48, 0x60, 0x48, 0x60, 0,    0,
                                      0,    0,    0,    0,    0,    0,    0x88, 0x88};
    uint8_t local[16];
    // The port lies between 50000 and 59999: a tick count of 123456 gives 50000 + 3456 = 53456.
    // The local address is used only after success.
    if (!probeLocalIpv6(probe, static_cast<uint16_t>(50000 + platform::tickCount() % 10000), local))
        return replyFixed(index, family, reply::kFailedToGetLocalIpv6);
    formatAddressText(local, false, text);
    return replyLine(index, family, reply::kText200, text);
}

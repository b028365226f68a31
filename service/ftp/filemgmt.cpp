// File management in backup mode: DELE, SETT, MFMT, RNAM, MKD, RMD.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/boundedfolder.h"
#include "platform/file.h"
#include "service/core/codes.h"
#include "service/core/configuredroots.h"
#include "service/core/replytext.h"
#include "service/ftp/transfers.h"
#include "service/core/vpath.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::files;

namespace {

bool isWs(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view trim(std::string_view t) {
    while (!t.empty() && isWs(t.front())) t.remove_prefix(1);
    while (!t.empty() && isWs(t.back())) t.remove_suffix(1);
    return t;
}

}  // namespace

// The allowed-area step under Extend_security: true when the path may be used.
static bool inAllowedArea(ZR_QornSvr& server, int index, int family, const std::string& local,
                          uint16_t code) {
    if (!server.settings.Extend_security ||
        server.isPathInAllowedArea(index, family, local.c_str()))
        return true;
    server.session(index, family)->statusCode = code;
    return false;
}

bool ZR_QornSvr::cmdDele(int index, int family, char* param) {
    if (!passProtect(index, family, kProtectModify, param))
        return replyFixed(index, family, reply::kCommandProtectFail);
    std::string_view p(param);
    while (!p.empty() && isWs(p.front())) p.remove_prefix(1);
    ZR_PathTarget t;
    if (!virtualToTarget(pathContext(index, family), p, t) || !isSafeLocalPath(t.local) ||
        !inAllowedArea(*this, index, family, t.local, kStatusAreaRetrDele))
        return replyFixed(index, family, reply::kBadParameters);
    platform::BoundedFolder root;
    platform::FileStat st;
    if (openConfiguredRoot(t.root, root) != 0 || root.stat(t.rel, st) != 0 || !st.isRegular)
        return replyFixed(index, family, reply::kFileNotExist);
    if (root.removeFile(t.rel) != 0) return replyFixed(index, family, reply::kDeleteFailed);
    return replyFixed(index, family, reply::kSuccessDeleteFile);
}

bool ZR_QornSvr::cmdSett(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    s.restOffset = 0;
    const char* star = std::strchr(param, '*');
    if (star == nullptr) return replyFixed(index, family, reply::kBadParameters);
    std::string times(static_cast<const char*>(param), star);
    long long created = 0, modified = 0;
    std::string_view file(star + 1);
    while (!file.empty() && isWs(file.front())) file.remove_prefix(1);
    // 0 keeps a time; a negative one would be answered as set while nothing changes.
    if (std::sscanf(times.c_str(), "%lld %lld", &created, &modified) < 2 || file.empty() ||
        created < 0 || modified < 0)
        return replyFixed(index, family, reply::kBadParameters2);
    ZR_PathTarget t;
    if (!virtualToTarget(pathContext(index, family), file, t) || !isSafeLocalPath(t.local) ||
        !inAllowedArea(*this, index, family, t.local, kStatusAreaSett))
        return replyFixed(index, family, reply::kBadParameters);
    if (created >= 1 || modified >= 1) {
        // Only a regular file that can be opened for writing has its times set; the creation
        // time cannot be set on Linux, so setting the modification time is the whole change.
        platform::FileHandle h, writable;
        platform::FileStat st;
        bool ok = openTargetFile(t, platform::kOpenPathOnly, h) == 0 &&
                  platform::statHandle(h.fd(), st) == 0 && st.isRegular &&
                  platform::reopenFile(h.fd(), platform::kOpenWrite, writable) == 0;
        if (ok && modified >= 1) ok = platform::setHandleTimes(h.fd(), modified) == 0;
        if (!ok) return replyFixed(index, family, reply::kResetFileTimeFailed);
    }
    return replyLine(index, family, reply::kFileTimes, created, modified);
}

bool ZR_QornSvr::cmdMfmt(int index, int family, char* param) {
    std::string_view p(param);
    while (!p.empty() && isWs(p.front())) p.remove_prefix(1);
    if (p.empty()) return replyFixed(index, family, reply::kBadParameters);
    std::size_t blank = p.find(' ');
    if (blank == std::string_view::npos) return replyFixed(index, family, reply::kBadParameters);
    std::string when(p.substr(0, blank));
    std::string_view file = p.substr(blank + 1);
    while (!file.empty() && isWs(file.front())) file.remove_prefix(1);
    if (file.empty()) return replyFixed(index, family, reply::kBadParameters);
    int y, mo, d, h, mi, sec;
    if (std::sscanf(when.c_str(), "%4d%2d%2d%2d%2d%2d", &y, &mo, &d, &h, &mi, &sec) < 6)
        return replyFixed(index, family, reply::kBadParametersOfTime);
    // A part out of its range is refused rather than replaced: month 13 set as January would
    // be answered as success for a time the client never asked for.
    if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
        sec < 0 || sec > 59)
        return replyFixed(index, family, reply::kBadParametersOfTime);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    int64_t t = 0;
    // Times before 1970 are set as given: the file system holds them, and reporting success
    // without a change would mislead the client.
    bool convertible = platform::makeUtcTime(tm, t);
    // A date the calendar does not have (the 30th of February) would be moved into the next
    // month by the conversion: it is refused instead.
    if (convertible && (tm.tm_year != y - 1900 || tm.tm_mon != mo - 1 || tm.tm_mday != d))
        return replyFixed(index, family, reply::kBadParametersOfTime);
    ZR_PathTarget target;
    if (!virtualToTarget(pathContext(index, family), file, target) ||
        !isSafeLocalPath(target.local) ||
        !inAllowedArea(*this, index, family, target.local, kStatusAreaMfmt))
        return replyFixed(index, family, reply::kBadParameters);
    if (!convertible) return replyFixed(index, family, reply::kFailedToResetModifyTime);
    platform::FileHandle fh;
    platform::FileStat st;
    if (openTargetFile(target, platform::kOpenPathOnly, fh) != 0 ||
        platform::statHandle(fh.fd(), st) != 0 || !st.isRegular)
        return replyFixed(index, family, reply::kFailedToResetModifyTime);
    // A time beyond what the file system holds would be stored as another one: the file
    // keeps its own time and the client hears that its time was refused.
    const int set = platform::setHandleModifyTimeExact(fh.fd(), t);
    if (set == EOVERFLOW) return replyFixed(index, family, reply::kBadParametersOfTime);
    if (set != 0) return replyFixed(index, family, reply::kFailedToResetModifyTime);
    return replyFixed(index, family, reply::kSuccessResetModifyTime);
}

bool ZR_QornSvr::cmdRnam(int index, int family, char* param) {
    if (!passProtect(index, family, kProtectModify, param))
        return replyFixed(index, family, reply::kCommandProtectFail);
    if (param[0] == '\0') return replyFixed(index, family, reply::kOldfileNewfile);
    std::string_view p(param);
    std::size_t bar = p.find('|');
    if (bar == std::string_view::npos) return replyFixed(index, family, reply::kOldfileNewfile);
    std::string_view from = trim(p.substr(0, bar)), to = trim(p.substr(bar + 1));
    if (!isPlainName(from) || !isPlainName(to))
        return replyFixed(index, family, reply::kOldfileNewfile);
    ZR_PathTarget a;
    if (!cwdToTarget(pathContext(index, family), a))
        return replyFixed(index, family, reply::kFailedToGetCurrentWork);
    ZR_PathTarget b = a;
    appendName(a, from);
    appendName(b, to);
    // An existing target is never replaced: the rename fails instead.
    platform::BoundedFolder root;
    if (openConfiguredRoot(a.root, root) != 0 || root.renameNoReplace(a.rel, b.rel) != 0)
        return replyFixed(index, family, reply::kCommandFailed);
    return replyFixed(index, family, reply::kCommandOk);
}

namespace {

// The folder of MKD and RMD: "./ name" or a plain name in the current folder, or an absolute
// path inside the backup area. 0 and the form (0 "./", 1 plain, 2 absolute), -1 bad.
int folderTarget(const char* backupRoot, const ZR_PathTarget& cwd, std::string_view name,
                 ZR_PathTarget& target, int& form) {
    if (name.starts_with("./")) {
        std::string_view rest = name.substr(2);
        while (!rest.empty() && isWs(rest.front())) rest.remove_prefix(1);
        if (!isPlainName(rest)) return -1;
        target = cwd;
        appendName(target, rest);
        form = 0;
        return 0;
    }
    if (!name.empty() && name.front() == '/') {
        if (!isSafeVirtualPath(name) || name == "/" || name == "/." || backupRoot == nullptr)
            return -1;
        target.root.assign(backupRoot);
        target.local = target.root + std::string(name);
        collapseSlashes(target.local);
        target.rel.assign(name);
        collapseSlashes(target.rel);
        target.rel.erase(0, 1);
        form = 2;
        return 0;
    }
    if (!isPlainName(name)) return -1;
    target = cwd;
    appendName(target, name);
    form = 1;
    return 0;
}

// MKD and RMD: the folder that param names (for MKD after its optional "hex time|", given to
// when), resolved below the session's backup folder, in the allowed area, with its root
// opened. Null, or the reply that refuses the command.
const char* folderCommandTarget(ZR_QornSvr& server, int index, int family, const char* param,
                                uint16_t areaBase, uint64_t* when, ZR_PathTarget& t,
                                platform::BoundedFolder& root) {
    if (!server.passProtect(index, family, kProtectModify, param))
        return reply::kCommandProtectFail;
    if (param[0] == '\0') return reply::kBadParameter;
    ZR_PathTarget cwd;
    if (!cwdToTarget(server.pathContext(index, family), cwd)) return reply::kFailedToGetCurrentWork;
    std::string_view name(param);
    if (std::size_t bar = name.find('|'); when && bar != std::string_view::npos) {
        std::string hex(name.substr(0, bar));
        *when = std::strtoull(hex.c_str(), nullptr, 16);
        name = name.substr(bar + 1);
        if (name.empty()) return reply::kBadParameterForMkd;
    }
    int form = 0;
    if (folderTarget(server.session(index, family)->backupRoot, cwd, name, t, form) < 0 ||
        !isSafeLocalPath(t.local))
        return reply::kBadParameter;
    if (!inAllowedArea(server, index, family, t.local, static_cast<uint16_t>(areaBase + form)))
        return reply::kSecurityError;
    if (openConfiguredRoot(t.root, root) != 0) return reply::kCommandFailed500;
    return nullptr;
}

}  // namespace

bool ZR_QornSvr::cmdMkd(int index, int family, char* param) {
    ZR_PathTarget t;
    platform::BoundedFolder root;
    uint64_t when = 0;
    if (const char* refused =
            folderCommandTarget(*this, index, family, param, kStatusAreaMkdBase, &when, t, root))
        return replyFixed(index, family, refused);
    // Security: made in a parent resolved below the backup folder's descriptor, so the parent
    // lies in the backup area once links are resolved, also one swapped in meanwhile.
    const int64_t time = when > 0 ? static_cast<int64_t>(when) : platform::kKeepTime;
    if (root.makeDir(t.rel, time) != 0) return replyFixed(index, family, reply::kCommandFailed500);
    return replyFixed(index, family, reply::kCommandOk);
}

bool ZR_QornSvr::cmdRmd(int index, int family, char* param) {
    ZR_PathTarget t;
    platform::BoundedFolder root;
    // Security: the tree delete works below the backup folder's descriptor and never follows
    // a link: a link itself is removed, what it names stays.
    if (const char* refused =
            folderCommandTarget(*this, index, family, param, kStatusAreaRmdBase, nullptr, t, root))
        return replyFixed(index, family, refused);
    // RMD removes folders: a file of that name is refused and stays.
    platform::FileStat st;
    if (root.stat(t.rel, st) == 0 && !st.isDir)
        return replyFixed(index, family, reply::kBadParameter);
    if (root.deleteTree(t.rel) != 0) return replyFixed(index, family, reply::kCommandFailed500);
    return replyFixed(index, family, reply::kCommandOk250);
}

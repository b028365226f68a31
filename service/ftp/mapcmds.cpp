// The map commands: MAPF and MAPS (short maps, MAPS with the subtitle beside a video), LMPF
// (long maps), UMAP (remove long maps), RMAP (mark a short map for removal) and GLMP (the
// address of a long map). Each answers with one reply line.
#include "service/ftp/mapcmds.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include "service/core/codes.h"
#include "service/core/vpath.h"
#include "service/server/qornsvr.h"

namespace {

// The map path of a reply: "%x/vn_%x_%x" and ".ext" when there is one.
std::string mapUrl(const ZR_MapKeys& keys, const char* ext) {
    char url[kMapUrlMax + 1];
    return ZR_MapFiles::formatUrl(url, sizeof url, keys, ext) > 0 ? url : "";
}

bool mayShare(const ZR_QornSvr& server, const ZR_FtpSession& s) {
    if (s.isAdmin) return true;
    const ZR_AccountSlot* a = server.accounts.accountAt(s.accountSlot);
    return a && a->shareAccess;
}

// The owner a short map counts against: the session's account. Short maps outlive the
// session that made them by minutes, so a bound per session would let one account fill the
// table by opening session after session.
uint64_t mapOwner(const ZR_FtpSession& s) {
    return (uint64_t{1} << 32) | static_cast<uint32_t>(s.accountSlot.get());
}

}  // namespace

// The path steps shared by MAPF, MAPS and LMPF: true with the file's bounding folder and
// local path, false once the refusal went out (ok tells whether it did).
bool ZR_QornSvr::mapCommandPath(int index, int family, char* param, ZR_PathTarget& target,
                                bool& ok) {
    ZR_FtpSession& s = *session(index, family);
    ok = true;
    if (!passProtect(index, family, kProtectMap, param)) {
        s.statusCode = kMapErrProtect;
        ok = replyFixed(index, family, map_reply::kProtectFail);
        return false;
    }
    std::string_view name = normalizeParameter(param, false);
    bool good =
        isSafeVirtualPath(name) && virtualToTarget(pathContext(index, family), name, target);
    const std::string& local = target.local;
    // Security: only files inside the session's shares (or backup folder) can be published.
    if (good && settings.Extend_security && !isPathInAllowedArea(index, family, local.c_str()))
        good = false;
    if (!good || local.empty() || target.rel.empty() || !isSafeLocalPath(local)) {
        s.statusCode = kMapErrPath;
        ok = replyFixed(index, family, map_reply::kBadPath);
        return false;
    }
    return true;
}

bool ZR_QornSvr::mapShortFile(int index, int family, char* param, bool probeSubtitle) {
    ZR_FtpSession& s = *session(index, family);
    if (settings.No_internetmap && !s.isLocal) {
        s.statusCode = kMapErrDisabled;
        return replyFixed(index, family, map_reply::kDisabled);
    }
    if (param == nullptr || param[0] == '\0')
        return replyFixed(index, family, map_reply::kNoParameter);
    ZR_PathTarget target;
    bool ok;
    if (!mapCommandPath(index, family, param, target, ok)) return ok;
    if (settings.Ftp_autoremovelastmap && s.mapIndex >= 0)
        mapTable.markShort(s.mapIndex, {s.mapDir64, s.mapUnicode, s.mapHash});
    s.mapIndex = -1;
    s.mapDir64 = 0;
    ZR_MapKeys keys;
    char ext[kMapExtensionMax + 2], sub[4];
    int pos = mapTable.addMap(target.local.c_str(), family == 0, s.httpsFirst, false, s.peerAddress,
                              keys, ext, probeSubtitle, sub, target.root.size(), mapOwner(s));
    if (pos < 0) {
        s.statusCode = kMapErrAdd;
        return replyLine(index, family, map_reply::kMapFailed, pos);
    }
    webService.firewall.remove(s.peerAddress, family == 0);
    s.mapIndex = pos;
    s.mapDir64 = keys.dir64;
    s.mapUnicode = keys.unicode;
    s.mapHash = keys.hash;
    std::string url = mapUrl(keys, ext);
    if (sub[0]) url += "|" + mapUrl(keys, sub);
    return replyLine(index, family, map_reply::kMapUrl, url.c_str());
}

bool ZR_QornSvr::cmdMapf(int index, int family, char* param) {
    return mapShortFile(index, family, param, false);
}

bool ZR_QornSvr::cmdMaps(int index, int family, char* param) {
    return mapShortFile(index, family, param, true);
}

bool ZR_QornSvr::cmdLmpf(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    // Security: long maps are served to anybody, so only accounts that may share make them.
    if (!mayShare(*this, s)) return replyFixed(index, family, map_reply::kAccessDenied);
    netRecords[kRecordLongMap].addPeer(s.peerAddress, family == 0);
    if ((settings.No_internetmap || param == nullptr || param[0] == '\0') && !s.isLocal) {
        s.statusCode = kMapErrDisabled;
        return replyFixed(index, family, map_reply::kDisabled);
    }
    ZR_PathTarget target;
    bool ok;
    if (!mapCommandPath(index, family, param ? param : const_cast<char*>(""), target, ok))
        return ok;
    ZR_MapKeys keys;
    char ext[kMapExtensionMax + 2];
    int pos = mapTable.addMap(target.local.c_str(), family == 0, s.httpsFirst, true, s.peerAddress,
                              keys, ext, false, nullptr, target.root.size());
    if (pos < 0) {
        s.statusCode = kMapErrAdd;
        return replyLine(index, family, map_reply::kMapFailed, pos);
    }
    webService.firewall.remove(s.peerAddress, family == 0);
    return replyLine(index, family, map_reply::kMapUrl, mapUrl(keys, ext).c_str());
}

bool ZR_QornSvr::cmdUmap(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    if (param == nullptr || param[0] == '\0')
        return replyFixed(index, family, map_reply::kNoParameter450);
    if (!mayShare(*this, s)) return replyFixed(index, family, map_reply::kLimitedByAccount);
    if (std::strchr(param, '*')) {
        if (!s.isAdmin) return replyFixed(index, family, map_reply::kNeedAdmin);
        return replyLine(index, family, map_reply::kCommandOk, mapTable.removeAllLong());
    }
    std::string_view name = normalizeParameter(param, false);
    std::string local;
    if (!isSafeVirtualPath(name) ||
        !virtualToLocalPath(index, family, std::string(name).c_str(), local) || local.empty())
        return replyFixed(index, family, map_reply::kBadPathFile);
    return replyLine(index, family, map_reply::kCommandOk,
                     mapTable.removeLongByPath(local.c_str()) ? 1 : 0);
}

bool ZR_QornSvr::cmdRmap(int index, int family, char* param) {
    if (param == nullptr || param[0] == '\0')
        return replyFixed(index, family, map_reply::kNoParameter450);
    return replyLine(index, family, map_reply::kMarked, mapTable.markByUrl(param));
}

bool ZR_QornSvr::cmdGlmp(int index, int family, char* param) {
    (void)param;
    if (settings.No_internetmap) return replyFixed(index, family, map_reply::kNoInternetMap);
    // Security: the address of a long map opens the file to anybody; only accounts that may
    // make long maps are told it.
    if (!mayShare(*this, *session(index, family)))
        return replyFixed(index, family, map_reply::kAccessDenied);
    // Security: and only of a file the session could read itself (the share-level rule that
    // RETR's paths follow); a long map of a higher share's file stays unknown to it.
    const ZR_VPathContext ctx = pathContext(index, family);
    char url[kMapUrlMax + 1];
    if (!mapTable.firstLongUrl(url, sizeof url,
                               [&](const char* path) { return ::isPathInAllowedArea(ctx, path); }))
        return replyFixed(index, family, map_reply::kNoLongMap);
    return replyLine(index, family, map_reply::kMapUrl, url);
}

bool ZR_QornSvr::cmdSnmf(int index, int family, char* param) {
    (void)param;
    ZR_FtpSession& s = *session(index, family);
    int n = webService.armThroughputTest(family == 0, s.peerAddress, s.replyBuffer, kReplyMax);
    if (n <= 0 || !sendReply(index, family, s.replyBuffer, n, 65, true)) {
        s.stopRequested = true;
        return false;
    }
    return true;
}

// LIST, NLST, MLSD (over the data connection) and CLST (on the control connection).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/boundedfolder.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "service/core/configuredroots.h"
#include "service/ftp/commandloop.h"
#include "service/core/replytext.h"
#include "service/ftp/listformat.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::listing;

namespace {

constexpr int64_t kListSendSeconds = 65;
// A threshold, not a maximum: the line that crosses it still belongs to the block, so a block can
// be almost one full line longer.
constexpr std::size_t kListBatch = 64 * 1024;     // lines are sent in batches of this size
// A piece is sent once it reaches 61440 bytes. The last line can take it from 61439 to 65440 at
// most, still under 64 KiB.
constexpr std::size_t kCompactBatch = 60 * 1024;  // CLST lines go out in pieces of this size

// One entry of a folder listing, valid while the visit that gets it runs.
struct Entry {
    // A view into the directory entry being visited; a visitor that wants to keep the name must
    // copy it.
    std::string_view name;
    uint64_t size = 0;
    int64_t mtime = 0;
};

// Lists one folder below its share or backup folder without holding the folder in memory:
// each pass reads the folder anew and hands over its sub-folders, or its files, one by one
// in the folder's own order, so a listing of any size needs only the block being sent.
// Links are described by what they point to; a link that leads nowhere or out of the
// share or backup folder is left out.
class FolderLister {
public:
    // Must succeed before forEach is called. It splits path into the root and the part below it,
    // opens the root first and then the folder relative to it. False covers a path outside the
    // root as well as either open failing.
    bool open(const std::string& path, std::string_view root, bool skipHidden) {
        // Security: the folder is opened below the share's or backup folder's descriptor, and
        // links in it are followed only there: a folder swapped for a link since the command
        // was checked lists nothing outside.
        std::string_view below = std::string_view(path);
        if (!isPathUnder(below, root)) return false;
        // With root /srv/a, the path /srv/a/x/y leaves x/y, and the root itself leaves an empty
        // string. The leading slashes go too, because the rest must be a relative path.
        below.remove_prefix(std::min(below.size(), root.size()));
        while (!below.empty() && below.front() == '/') below.remove_prefix(1);
        // Kept as an own copy, since forEach needs it later to build the paths of links and the
        // caller's string may be gone by then.
        below_.assign(below);
        skipHidden_ = skipHidden;
        return openConfiguredRoot(root, area_) == 0 && area_.openFolder(below, folder_) == 0;
    }

    // Calls visit for every sub-folder (dirs set) or every file; visit returns false to
    // stop. False when the folder could not be read to its end.
    template <typename Visit>
    bool forEach(bool dirs, Visit&& visit) {
        const platform::EntryKind wanted =
            dirs ? platform::EntryKind::kDir : platform::EntryKind::kFile;
        int rc = platform::forEachDirEntryIn(folder_.fd(), false, [&](const platform::DirEntry& e) {
            // Returning true goes on to the next entry; only false ends the pass.
            if (skipHidden_ && !e.name.empty() && e.name[0] == '.') return true;
            platform::FileStat st;
            if (e.kind == platform::EntryKind::kSymlink) {
                // The link is looked up from the root, not from the open folder, so its path needs
                // the folder's part in front: x and l become x/l, while in the root folder itself
                // it is just l.
                rel_.assign(below_);
                if (!rel_.empty()) rel_.push_back('/');
                rel_.append(e.name);
                // A link that leads out of the share or backup folder is no entry of the session.
                if (area_.stat(rel_, st) != 0) return true;
                const platform::EntryKind kind = st.isDir       ? platform::EntryKind::kDir
                                                 : st.isRegular ? platform::EntryKind::kFile
                                                                : platform::EntryKind::kOther;
                // The kind of the target decides the pass, so a link to a folder appears among the
                // folders and a link to a file among the files.
                if (kind != wanted) return true;
            } else if (e.kind != wanted) {
                return true;
            } else if (platform::lstatAt(folder_.fd(), e.name.c_str(), st) != 0) {
                st = platform::FileStat{};  // gone since it was read: listed without size and time
            }
            // Folders are reported with size 0, whatever size the file system gives them.
            return visit(Entry{e.name, dirs ? 0 : static_cast<uint64_t>(st.size), st.mtime});
        });
        return rc == 0;
    }

private:
    platform::BoundedFolder area_;
    platform::FileHandle folder_;
    std::string below_, rel_;
    bool skipHidden_ = false;
};

enum class Form { kSimple, kList, kNlst, kMlsd };

// The share or backup folder a local folder of the session lies in ("" when none).
std::string_view areaRootOf(const ZR_VPathContext& ctx, std::string_view local) {
    // In backup mode the shares are not consulted at all; without a backup root the result is
    // empty.
    if (ctx.backupMode) return ctx.hasBackupRoot ? ctx.backupRoot : std::string_view();
    // The first share in order that the session may see and that contains the path wins. With /srv
    // ahead of /srv/a, the path /srv/a/x gets /srv as its root.
    for (const ZR_ShareView& s : ctx.shares)
        if (ctx.accessLevel >= s.level && !s.folder.empty() && isPathUnder(local, s.folder))
            return s.folder;
    return {};
}

// The order of the tests is the precedence: without ftpListMode the other two flags have no
// effect, and mlsdMode wins over nlstMode when both are set.
Form formOf(const ZR_FtpSession& s) {
    if (!s.ftpListMode) return Form::kSimple;
    if (s.mlsdMode) return Form::kMlsd;
    if (s.nlstMode) return Form::kNlst;
    return Form::kList;
}

// Collects lines and sends them in large blocks over the data connection.
class LineSender {
public:
    // Use it by formatting into slot() with room() as the limit, then passing the length to
    // commit(). The last partial block goes out only through an explicit flush(); destroying the
    // object drops it.
    LineSender(ZR_QornSvr& server, int index, int family)
        : server_(server), index_(index), family_(family) {
        // Between commits used_ stays below kListBatch, so a whole line always fits behind it:
        // 65535 + 4002 is 69537, within the 69544 bytes reserved here.
        buf_.resize(kListBatch + kListLineMax + 8);
    }
    char* slot() { return buf_.data() + used_; }
    std::size_t room() const { return kListLineMax + 2; }
    bool commit(int n) {
        if (n <= 0) return true;  // nothing formatted (a name over the limit)
        // The closing zero is not counted, so the next line overwrites it and the lines join
        // without a gap.
        used_ += static_cast<std::size_t>(n);
        return used_ < kListBatch || flush();
    }
    bool flush() {
        if (used_ == 0) return true;
        const bool ok = server_
                            .sendAll(index_, family_, buf_.data(), static_cast<int64_t>(used_),
                                     kListSendSeconds)
                            .ok();
        // Reset even when sending failed, which keeps the space behind slot() valid; the caller
        // learns of the failure from the result and must stop.
        used_ = 0;
        return ok;
    }

private:
    ZR_QornSvr& server_;
    int index_, family_;
    std::vector<char> buf_;
    std::size_t used_ = 0;
};

}  // namespace

bool ZR_QornSvr::cmdList(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    if (s.pendingAfterList > 0) return replyFixed(index, family, reply::kTransferAbort);
    s.skipDataShutdown = false;
    std::string_view p(param);
    // Some clients send ls-style options ahead of the path. They are dropped only in this
    // compatible mode, and only when they stand alone or are followed by white space: "-l /pub"
    // and "-la /pub" both become "/pub", while "-lab" stays a path.
    if (s.ftpListMode && settings.List_compatible && !p.empty()) {
        // Reading past the end gives a zero character, so the tests below need no length checks
        // for short parameters.
        auto lower = [&](std::size_t i) {
            return i < p.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(p[i])))
                                : '\0';
        };
        auto isWs = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
        char a = lower(0), b = lower(1), c = lower(2);
        bool option = a == '-' && (b == 'a' || b == 'l' || b == 's');
        if (p.size() == 2 && option) {
            p = {};
        } else if (a == '-' && b == 'l' && (c == 's' || c == 'a') &&
                   (p.size() == 3 || isWs(p[3]))) {
            p.remove_prefix(3);
        } else if (option && p.size() > 2 && isWs(p[2])) {
            p.remove_prefix(2);
        }
        while (!p.empty() && isWs(p.front())) p.remove_prefix(1);
    }
    std::string_view path = normalizeParameter(p, true);
    if (!path.empty() && !isSafeVirtualPath(path))
        return replyFixed(index, family, reply::kUnsafeParameter);
    // listDirectory takes a zero-terminated string, which a view into the parameter does not
    // promise.
    std::string pathText(path);
    int r = listDirectory(index, family, pathText.c_str());
    // r is 1 when the listing and its closing reply went out, 0 when a refusal or failure was
    // answered, and -1 when a reply could not be sent or the listing was stopped. Only the first
    // sets the flag, which was cleared above for each new command.
    if (r == 1) s.skipDataShutdown = true;
    return r >= 0;
}

// Resolves the path to a local folder, checks it, and only then announces the transfer and opens
// the data connection, so a refused path never opens one. Outside backup mode a path with no share
// part leaves named unset and lists the shares instead. Refusals return 0 if the reply was sent,
// otherwise -1.
int ZR_QornSvr::listDirectory(int index, int family, const char* path) {
    ZR_FtpSession& s = *session(index, family);
    std::string_view p =
        (path == nullptr || path[0] == '\0') ? std::string_view(s.currentDir) : path;
    std::string first, sub;
    int g = splitVirtualPath(p, s.currentDir, first, sub);
    std::string local;
    bool named = false;
    std::string_view root;
    // The backup root takes the place of the list of shares, so even an empty path names a real
    // folder here.
    if (s.backupMode) {
        if (s.backupRoot == nullptr) return replyFixed(index, family, reply::kDirNotExist) ? 0 : -1;
        local.assign(s.backupRoot);
        if (g >= 1) local.append("/").append(first);
        if (g == 2) local.append("/").append(sub);
        collapseSlashes(local);
        root = s.backupRoot;
        named = true;
    } else if (g >= 1) {
        ZR_VPathContext ctx = pathContext(index, family);
        const ZR_ShareView* share = findShare(ctx, first);
        if (share == nullptr) return replyFixed(index, family, reply::kDirNotExist) ? 0 : -1;
        local.assign(share->folder);
        // For a share in /srv/a, a path with first part docs and second part x/y gives /srv/a/x/y:
        // the share's name is replaced by its folder. Doubled slashes are then collapsed before
        // the path is checked.
        if (g == 2 && !sub.empty()) local.append("/").append(sub);
        collapseSlashes(local);
        root = share->folder;
        named = true;
    }
    if (named) {
        if (!local.empty() && !isAbsoluteLocalPath(local))
            return replyFixed(index, family, reply::kBadPathfileFound) ? 0 : -1;
        platform::FileStat st;
        // Security: a folder reached through a link that leaves the share is not listed.
        if (platform::statPath(local.c_str(), st) != 0 || !st.isDir ||
            !staysInsideAfterLinks(local, root))
            return replyFixed(index, family, reply::kDirNotExist) ? 0 : -1;
    }
    if (!isDataChannelReady(s))
        return replyFixed(index, family, reply::kBadConnectTypeFound) ? 0 : -1;
    // Copied before the connection is opened, so the start line and a later failure reply report
    // the same mode.
    int mode = s.dataMode;
    if (!replyLine(index, family, reply::kListStart, mode)) return -1;
    const ZR_DataOpen opened = openDataConnection(index, family, true);
    if (opened == ZR_DataOpen::kConnectFailed)
        return replyLine(index, family, reply::kConnectFailed, mode) ? 0 : -1;
    if (opened == ZR_DataOpen::kTlsFailed)
        return replyLine(index, family, reply::kSslConnectFailed, mode) ? 0 : -1;
    int result =
        named ? listLocalDirectory(index, family, local.c_str()) : listSharesRoot(index, family);
    if (result == 1) {
        // Both flags are needed, as in formOf: mlsdMode alone gives the simple form and its
        // ordinary closing reply.
        const char* done = (s.mlsdMode && s.ftpListMode) ? reply::kMlsdCompleted : reply::kListDone;
        return replyFixed(index, family, done) ? 1 : -1;
    }
    if (result == 0) return replyFixed(index, family, reply::kListFailed) ? 0 : -1;
    return -1;
}

// Returns 1 when all lines were sent, 0 when sending failed and -1 when the session was told to
// stop; listDirectory answers the client for the first two and stays silent for the last.
int ZR_QornSvr::listSharesRoot(int index, int family) {
    ZR_FtpSession& s = *session(index, family);
    Form form = formOf(s);
    LineSender out(*this, index, family);
    if (form == Form::kMlsd) {
        std::string_view cur(s.currentDir);
        if (cur.size() <= kMaxListedName) {
            if (!out.commit(formatFactsLine(out.slot(), out.room(), "..", startTime, 0, true,
                                            kFactsParentDir)) ||
                !out.commit(formatFactsLine(out.slot(), out.room(), cur.empty() ? "." : cur,
                                            startTime, 0, true, kFactsCurrentDir)))
                return 0;
        }
    } else if (form == Form::kList) {
        if (!out.commit(formatListLine(out.slot(), out.room(), 'd', 0, ".."))) return 0;
    }
    int32_t level = s.accessLevel;
    for (const ZR_ShareView& share : shareViews()) {
        // Shares above the session's level are left out without any sign to the client.
        if (level < share.level) continue;
        if (s.stopRequested) return -1;
        int n = 0;
        switch (form) {
        case Form::kSimple:
            n = formatSimpleLine(out.slot(), out.room(), 0, 0, 0, share.name);
            break;
        case Form::kMlsd:
            n = formatFactsLine(out.slot(), out.room(), share.name, startTime, 0, true, kFactsDir);
            break;
        // NLST names files only and the top level has none, so n stays 0, nothing is sent and the
        // listing still counts as complete.
        case Form::kNlst: break;
        case Form::kList: n = formatListLine(out.slot(), out.room(), 'd', 0, share.name); break;
        }
        if (!out.commit(n)) return 0;
    }
    return out.flush() ? 1 : 0;
}

// Sends folders first, then the parent line of the MLSD and LIST forms, then files, reading the
// folder once for each kind. The results mean the same as those of listSharesRoot.
int ZR_QornSvr::listLocalDirectory(int index, int family, const char* local) {
    ZR_FtpSession& s = *session(index, family);
    if (local == nullptr) return -1;
    if (!isAbsoluteLocalPath(local)) return 0;
    if (s.stopRequested) return -1;
    int64_t started = platform::unixTime();
    // The path context is a temporary that lives to the end of the condition below, so the root
    // view taken from it is still valid while open runs.
    FolderLister folder;
    if (!folder.open(local, areaRootOf(pathContext(index, family), local),
                     settings.No_syshiddenfile != 0))
        return 0;
    Form form = formOf(s);
    LineSender out(*this, index, family);
    bool stopped = false, failed = false;
    // Both endings return false to the folder pass, so the two flags are what tells a stop (-1, no
    // reply) from a send failure (0, answered by listDirectory).
    auto send = [&](int n) {
        if (s.stopRequested) {
            stopped = true;
            return false;
        }
        failed = !out.commit(n);
        return !failed;
    };
    // NLST lists files only.
    bool read = form == Form::kNlst || folder.forEach(true, [&](const Entry& d) {
        int n = 0;
        switch (form) {
        case Form::kSimple:
            n = formatSimpleLine(out.slot(), out.room(), 0, 0, d.mtime, d.name);
            break;
        case Form::kMlsd:
            n = formatFactsLine(out.slot(), out.room(), d.name, d.mtime, 0, true, kFactsDir);
            break;
        case Form::kNlst: break;
        case Form::kList: n = formatListLine(out.slot(), out.room(), 'd', 0, d.name); break;
        }
        return send(n);
    });
    // The stop is tested first, because a pass that was cut short must not be reported as a failed
    // listing.
    if (stopped) return -1;
    if (!read || failed) return 0;
    if (form == Form::kMlsd) {
        // The parent itself is not looked up; its line carries the time this listing began.
        if (!out.commit(
                formatFactsLine(out.slot(), out.room(), "..", started, 0, true, kFactsParentDir)))
            return 0;
    } else if (form == Form::kList) {
        if (!out.commit(formatListLine(out.slot(), out.room(), 'd', 0, ".."))) return 0;
    }
    read = folder.forEach(false, [&](const Entry& f) {
        int n = 0;
        switch (form) {
        case Form::kSimple:
            n = formatSimpleLine(out.slot(), out.room(), f.size, 1, f.mtime, f.name);
            break;
        case Form::kMlsd:
            n = formatFactsLine(out.slot(), out.room(), f.name, f.mtime, f.size, false, 0);
            break;
        case Form::kNlst:
            // This line bypasses the formatters, so it repeats their name limit. A negative result
            // is harmless, as commit skips anything not above 0.
            if (f.name.size() <= kMaxListedName)
                n = platform::boundedFormat(out.slot(), out.room(), "%.*s\r\n",
                                            static_cast<int>(f.name.size()), f.name.data());
            break;
        case Form::kList: n = formatListLine(out.slot(), out.room(), '-', f.size, f.name); break;
        }
        return send(n);
    });
    if (stopped) return -1;
    if (!read || failed) return 0;
    return out.flush() ? 1 : 0;
}

bool ZR_QornSvr::cmdClst(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    // 0 means no limit. The value is set anew for each command: "100" gives 100, while "31",
    // "1000000" and text without a leading number leave it at 0.
    s.compactListLimit = 0;
    if (param[0] != '\0') {
        char* end = nullptr;
        long v = std::strtol(param, &end, 10);
        if (end != param && v >= 32 && v <= 999999) s.compactListLimit = static_cast<int32_t>(v);
    }
    std::string_view cur(s.currentDir);
    if (s.backupMode || !(cur.empty() || cur == "/")) {
        std::string local;
        if (!cwdToLocalPath(index, family, local))
            return replyFixed(index, family, reply::kUnknownErrorFound);
        // compactList returns 1 for answered refusals too, so false here means that a reply failed
        // or the session was stopped.
        return compactList(index, family, local.c_str()) == 1;
    }
    int32_t level = s.accessLevel;
    int limit = s.compactListLimit;
    int sent = 0;
    for (const ZR_ShareView& share : shareViews()) {
        if (level < share.level) continue;
        if (limit >= 32 && sent >= limit) break;
        if (s.stopRequested) return false;
        // An over-long name is passed over before the count, so it does not use up part of the
        // limit.
        if (share.name.size() > kMaxListedName) continue;
        if (!replyLine(index, family, reply::kCompactShare, static_cast<uint64_t>(startTime),
                       static_cast<int>(share.name.size()), share.name.data()))
            return false;
        ++sent;
    }
    return replyLine(index, family, reply::kCompactSharesEnd, static_cast<uint64_t>(startTime));
}

int ZR_QornSvr::compactList(int index, int family, const char* local) {
    ZR_FtpSession& s = *session(index, family);
    if (local == nullptr) return -1;
    if (!isAbsoluteLocalPath(local)) return replyFixed(index, family, reply::kBadDirFound) ? 1 : -1;
    FolderLister folder;
    if (!folder.open(local, areaRootOf(pathContext(index, family), local),
                     settings.No_syshiddenfile != 0))
        return replyFixed(index, family, reply::kDirNotExistOrUnknown) ? 1 : -1;
    if (s.stopRequested) return -1;
    int limit = s.compactListLimit;
    int count = 0;
    // The listing goes out as one multi-line reply, sent in large pieces while the folder is
    // read.
    std::string text;
    // Room for a piece just under the threshold plus one more line, so appending does not
    // reallocate the text.
    text.reserve(kCompactBatch + kListLineMax + 2);
    char line[kListLineMax + 2];
    // The result must be checked: the text is cleared either way, so a failed piece cannot be sent
    // again.
    auto flush = [&]() {
        bool ok = text.empty() || sendReply(index, family, text.data(),
                                            static_cast<int>(text.size()), kReplyTimeout, false);
        text.clear();
        return ok;
    };
    bool full = false, stopped = false;
    // The pass number doubles as the type field of the line: pass 0 writes folders as 0, pass 1
    // files as 1. The count runs on across both, so with a limit of 40 and 30 folders only 10
    // files follow.
    for (int pass = 0; pass < 2 && !full; ++pass) {
        bool read = folder.forEach(pass == 0, [&](const Entry& e) {
            // Tested before the line is made, so full is set by the first entry beyond the limit
            // and not by the last one listed.
            if (limit >= 32 && count >= limit) {
                full = true;
                return false;
            }
            if (s.stopRequested) {
                stopped = true;
                return false;
            }
            int n = formatCompactLine(line, sizeof line, '-', e.size, pass, e.mtime, e.name);
            if (n <= 0) return true;
            text.append(line, static_cast<std::size_t>(n));
            ++count;
            if (text.size() >= kCompactBatch && !flush()) {
                // Part of a multi-line reply may already be out, and no later reply could follow
                // it cleanly, so the whole session is told to stop.
                s.stopRequested = true;
                stopped = true;
                return false;
            }
            return true;
        });
        if (stopped) return -1;
        if (!read) {
            // The lines sent so far end with the reply of a folder that cannot be read.
            if (!flush()) {
                s.stopRequested = true;
                return -1;
            }
            return replyFixed(index, family, reply::kDirNotExistOrUnknown) ? 1 : -1;
        }
    }
    if (!flush()) {
        s.stopRequested = true;
        return -1;
    }
    // Closes the reply after every complete run, whether or not any entry was listed.
    return replyFixed(index, family, reply::kCompactListEmpty) ? 1 : -1;
}

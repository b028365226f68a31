// Single-file transfers: RETR, and STOR, APPE and STOU (uploads only in backup mode).
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/boundedfolder.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "service/core/codes.h"
#include "service/core/configuredroots.h"
#include "service/core/dataconn.h"
#include "service/core/daemonlog.h"
#include "service/core/replytext.h"
#include "service/core/sharedtext.h"
#include "service/ftp/commandtable.h"
#include "service/ftp/transfers.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::transfer;

namespace {

constexpr std::size_t kFileBlock = 524288;  // one read or receive, 512 KiB
constexpr int kPassiveTransferBuffer = 32768;

}  // namespace

bool fileUnchangedSince(int fd, const platform::FileStat& begun) {
    platform::FileStat now;
    return platform::statHandle(fd, now) == 0 && now.size == begun.size &&
           now.ctime == begun.ctime && now.ctimeNs == begun.ctimeNs;
}

void ZR_QornSvr::logFailedUpload(int index, int family, const char* path, int64_t kept,
                                 const char* why) {
    ZR_FtpSession& s = *session(index, family);
    char shownPath[1024], user[kUserNameMaxText * 4 + 1], ip[48];
    escapeForLog(path, shownPath, sizeof shownPath);
    escapeForLog(s.userName[0] ? s.userName : "-", user, sizeof user);
    if (s.formatPeerAddress(ip) <= 0) std::strcpy(ip, "?");
    // The time prefix, the session's tag, the text, CR LF; the system log gets tag and text.
    char line[2048];
    int p = formatLogTimePrefix(platform::unixTime(), line);
    if (p < 0) p = 0;
    line[p++] = ' ';
    char* text = line + p;
    const int t = s.formatTag(text);
    const int n =
        platform::boundedFormat(text + t, sizeof line - 2 - static_cast<std::size_t>(p + t),
                                kUploadFailedLine, shownPath, kept, user, ip, why);
    if (n < 0) return;
    reportEvent(platform::kEventTypeWarning, text);
    p += t + n;
    line[p++] = '\r';
    line[p++] = '\n';
    ftpLog.append(line, static_cast<std::size_t>(p));
}

ZR_Admission refuseTransfer(ZR_QornSvr& server, int index, int family, const char* text) {
    return server.replyFixed(index, family, text) ? ZR_Admission::kRefused
                                                  : ZR_Admission::kReplyFailed;
}

ZR_Admission admitTransferCommand(ZR_QornSvr& server, int index, int family, char* param,
                                  bool upload) {
    ZR_FtpSession& s = *server.session(index, family);
    s.skipDataShutdown = false;
    server.netRecords[upload ? kRecordUpload : kRecordDownload].addPeer(s.peerAddress, s.isIpv4);
    if (!server.passProtect(index, family, upload ? kProtectUpload : kProtectDownload, param))
        return refuseTransfer(server, index, family, reply::kCommandProtectFail);
    return ZR_Admission::kAdmitted;
}

// Admission shared by RETR and the uploads; admitted with the resolved file in target.
static ZR_Admission admitTransfer(ZR_QornSvr& server, int index, int family, char* param,
                                  bool upload, ZR_PathTarget& target) {
    ZR_FtpSession& s = *server.session(index, family);
    if (ZR_Admission a = admitTransferCommand(server, index, family, param, upload);
        a != ZR_Admission::kAdmitted)
        return a;
    auto no = [&](const char* text) { return refuseTransfer(server, index, family, text); };
    if (!isDataChannelReady(s)) return no(reply::kConnectModeNotReady);
    if (s.dataMode == kDataModePassive)
        platform::raiseSocketBuffer(s.dataSocket, kPassiveTransferBuffer, !upload);
    if (param == nullptr || param[0] == '\0') return no(reply::kBadParameters);
    std::string_view name = normalizeParameter(param, false);
    if (!isSafeVirtualPath(name)) return no(reply::kUnsafeFilename);
    if (!virtualToTarget(server.pathContext(index, family), name, target))
        return no(reply::kBadPathfile);
    const std::string& local = target.local;
    if (server.settings.Extend_security &&
        !server.isPathInAllowedArea(index, family, local.c_str())) {
        s.statusCode = upload ? kStatusAreaStor : kStatusAreaRetrDele;
        return no(reply::kBadPathfile);
    }
    if (local.empty() || !isSafeLocalPath(local)) return no(reply::kBadPathfile);
    if (rootMoved(target.root)) return no(reply::kFolderMoved);
    return ZR_Admission::kAdmitted;
}

// Runs one transfer after admission: 150, the data connection, the loop and its last line.
// A download's file is open already; an upload's is opened by its loop.
static bool runTransfer(ZR_QornSvr& server, int index, int family, const ZR_PathTarget& target,
                        bool upload, platform::FileHandle& file) {
    ZR_FtpSession& s = *server.session(index, family);
    if (!server.replyFixed(index, family, reply::kStartConnectAndTransfer)) return false;
    const ZR_DataOpen opened = s.dataMode >= kDataModeEconn && s.dataMode <= kDataModeActive
                                   ? server.openDataConnection(index, family, false)
                                   : ZR_DataOpen::kConnectFailed;
    if (opened == ZR_DataOpen::kConnectFailed)
        return server.replyFixed(index, family, reply::kDataStreamConnectFailed);
    if (opened == ZR_DataOpen::kTlsFailed)
        return server.replyFixed(index, family, reply::kDataStreamSslConnectFailed);
    int64_t moved = 0;
    // A whole upload's file is closed only after the 226: its writing has ended (errors and
    // the one-writer claim settled) and its close may take long. Any other closes first.
    const ZR_Result end =
        s.noteResult(upload ? server.receiveFileLoop(index, family, target, moved, file)
                            : server.sendFileLoop(index, family, file, moved));
    if (!end) file.close();
    if (end.code() == kStatusTransferNoBuffer)
        return server.replyFixed(index, family, reply::kServerError11);
    if (end.code() == kFileBusyStatus)
        return server.replyFixed(index, family, reply::kFileIsBeingWrittenBy);
    if (!end) {
        if (upload) server.logFailedUpload(index, family, target.local.c_str(), moved, end.words());
        return server.replyFixed(index, family, reply::kFileTransferFailed);
    }
    s.skipDataShutdown = true;
    return server.replyLine(index, family, reply::kTransferDone, moved);
}

// The refusal of a file that openTargetFile could not open (r), with the system's reason.
static bool refuseUnopened(ZR_QornSvr& server, int index, int family, int r) {
    if (r == kRootMoved) return server.replyFixed(index, family, reply::kFolderMoved);
    const std::string why = r == EINVAL ? reply::kNotRegularFile : platform::errorText(r);
    return server.replyLine(index, family, reply::kFileNotOpened, why.c_str());
}

bool ZR_QornSvr::cmdRetr(int index, int family, char* param) {
    ZR_PathTarget target;
    if (ZR_Admission a = admitTransfer(*this, index, family, param, false, target);
        a != ZR_Admission::kAdmitted)
        return refusalSent(a);
    // Opened before the 150, as other servers do, so that what cannot be sent (a FIFO, a
    // device, a folder, a file the service may not read, none at all) is refused before the
    // client opens a data connection for it.
    platform::FileHandle file;
    if (int r = openTargetFile(target, platform::kOpenRead, file))
        return refuseUnopened(*this, index, family, r);
    return runTransfer(*this, index, family, target, false, file);
}

// Whether a new file may be made at target (0, or the system's reason): an upload into a
// folder the service may not write (its mode, a read-only share, the confinement) is refused
// before the 150, as one onto an existing file it cannot write is.
static int newFileRefusal(const ZR_PathTarget& target) {
    platform::BoundedFolder root;
    if (int r = openConfiguredRoot(target.root, root)) return r;
    return root.mayMakeFile(target.rel);
}

bool ZR_QornSvr::cmdStor(int index, int family, char* param) {
    ZR_PathTarget target;
    if (ZR_Admission a = admitTransfer(*this, index, family, param, true, target);
        a != ZR_Admission::kAdmitted)
        return refusalSent(a);
    // The upload opens its file only once the data connection is there, so that nothing is
    // cut or made for an upload that never starts; an existing file it could not write (its
    // mode, a link, no regular file), or a new one in a folder that takes none, is refused
    // before the 150 by calls that change nothing.
    platform::FileHandle file;
    int r = openTargetFile(target, platform::kOpenWrite | platform::kOpenNoFollow, file);
    if (r == ENOENT) r = newFileRefusal(target);
    if (r != 0) return refuseUnopened(*this, index, family, r);
    file.close();
    return runTransfer(*this, index, family, target, true, file);
}

int openTargetFile(const ZR_PathTarget& target, unsigned flags, platform::FileHandle& file) {
    platform::BoundedFolder root;
    if (int r = openConfiguredRoot(target.root, root)) return r;
    // Security: the path was checked when the command arrived; it is opened only now, below
    // the share's or backup folder's own descriptor, so a file or parent folder swapped for a
    // link meanwhile cannot lead outside.
    return root.openFile(target.rel, flags, file);
}

int statTarget(const ZR_PathTarget& target, platform::FileStat& st) {
    platform::BoundedFolder root;
    if (int r = openConfiguredRoot(target.root, root)) return r;
    return root.stat(target.rel, st);
}

ZR_Result ZR_QornSvr::sendFileLoop(int index, int family, const platform::FileHandle& file,
                                   int64_t& sent) {
    ZR_FtpSession& s = *session(index, family);
    sent = 0;
    // Plain data goes from the file cache to the socket without passing through a buffer;
    // TLS must encrypt it in memory.
    const bool tls = s.dataTls && s.dataTlsConn != nullptr;
    std::unique_ptr<char[]> buffer;
    if (tls) {
        buffer.reset(new (std::nothrow) char[kTransferBufferSize]);
        if (!buffer) return ZR_Result::failed(kStatusTransferNoBuffer);
    }
    platform::FileStat begun;
    const int64_t rest = s.restOffset;
    if (platform::statHandle(file.fd(), begun) != 0 || begun.size < rest)
        return ZR_Result::failed();
    // Everything from the restart offset to the end of the file.
    const ZR_Result r = dataSendFile(s, file.fd(), rest, INT64_MAX, settings.File_transfertimeout,
                                     sent, buffer.get(), kFileBlock);
    if (!r) {
        if (r.code() == 0) ++copyReadFailCount;  // the file could not be read
        return r;
    }
    // A file that another session truncated or rewrote meanwhile ended early or sent a mix of
    // two versions: the client must not take it as the file.
    if (rest + sent < begun.size || !fileUnchangedSince(file.fd(), begun))
        return ZR_Result::failed(kStatusFileChanged);
    return ZR_Result::done();
}

ZR_Result ZR_QornSvr::receiveFileLoop(int index, int family, const ZR_PathTarget& target,
                                      int64_t& received, platform::FileHandle& file) {
    ZR_FtpSession& s = *session(index, family);
    received = 0;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kTransferBufferSize]);
    if (!buffer) return ZR_Result::failed(kStatusTransferNoBuffer);
    // One writer per file: a second upload to a file that another session writes is refused
    // before it changes a byte, so the first completes whole.
    unsigned flags = platform::kOpenWrite | platform::kOpenNoFollow | platform::kOpenOneWriter;
    int64_t rest = s.restOffset;
    if (s.lastCommand == kCmdAppe)
        flags |= platform::kOpenCreate | platform::kOpenAppend;
    else if (rest <= 0)
        flags |= platform::kOpenCreate | platform::kOpenTruncate;
    if (int r = openTargetFile(target, flags, file))
        return ZR_Result::failed(r == EBUSY ? kFileBusyStatus : 0);
    if (rest > 0 && s.lastCommand != kCmdAppe) {
        // A resumed upload writes from the offset on and keeps the old bytes beyond it.
        platform::FileStat st;
        if (platform::statHandle(file.fd(), st) != 0 || st.size < rest ||
            platform::seekFile(file.fd(), rest, 0) != rest)
            return ZR_Result::failed();
    }
    const int64_t timeout = settings.File_transfertimeout;
    // Plain data goes from the socket to the file without passing through the buffer; TLS
    // is decrypted in memory, and a file open to append takes no splice.
    constexpr ZR_Result kWriteFailed = ZR_Result::failed(kStatusFileWriteFailed);
    ZR_Result end = ZR_Result::failed(kStatusDataNoPipe);
    if (!(s.dataTls && s.dataTlsConn != nullptr) && s.lastCommand != kCmdAppe)
        end = dataRecvFile(s, file.fd(), static_cast<int64_t>(kFileBlock), timeout, received);
    if (end.code() == kStatusDataNoPipe)
        end = receiveThroughBuffer(index, family, buffer.get(), file, received);
    if (end.code() == kStatusFileWriteFailed) {
        ++copyWriteFailCount;
        return end;
    }
    // What arrived stays on disk either way; only a peer that closed the data connection in
    // order has sent the whole file. A time-out, a reset, a command on the control
    // connection (ABOR) or a stop leaves a partial file: 426.
    if ((end ? file.endWriting() : file.close()) != 0) {
        ++copyWriteFailCount;
        return kWriteFailed;
    }
    return end;
}

ZR_Result ZR_QornSvr::receiveThroughBuffer(int index, int family, char* buffer,
                                           platform::FileHandle& file, int64_t& received) {
    ZR_FtpSession& s = *session(index, family);
    const int64_t timeout = settings.File_transfertimeout;
    while (!s.stopRequested) {
        int64_t got = 0;
        bool ended = false;
        ZR_DataEnd how = ZR_DataEnd::kNone;
        const ZR_Result full = recvData(index, family, buffer, static_cast<int64_t>(kFileBlock),
                                        timeout, got, ended, &how);
        if (got > 0) {
            if (platform::writeFull(file.fd(), buffer, static_cast<std::size_t>(got)) != 0)
                return ZR_Result::failed(kStatusFileWriteFailed);
            received += got;
        }
        if (!full) return how == ZR_DataEnd::kPeerClosed ? ZR_Result::done() : full;
    }
    return ZR_Result::failed();
}

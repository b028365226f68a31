// Transfers over the control connection: CGET and CPUT move one file of the current folder
// in frames announced by 15-byte headers; TFBS answers the tail digest of 512 bytes of a file
// so that a client can check its partial copy before it resumes.
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "foundations/utf8path.h"
#include "platform/file.h"
#include "platform/format.h"
#include "service/core/codes.h"
#include "service/core/replytext.h"
#include "ftpcheck/jointcheck.h"
#include "service/ftp/commandloop.h"
#include "service/ftp/jointxfer.h"
#include "service/ftp/transfers.h"
#include "service/core/vpath.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::control_transfer;

namespace {

constexpr int kFrameData = 218;
constexpr int kFrameEnd = 228;
constexpr int kFrameRefused = 500;
constexpr std::size_t kFrameBufferSize = kCtrlFrameHeader + kCtrlBlockMax;

// Why a CPUT ended without its whole file (the failed-upload line).
constexpr char kCputCutText[] = "the control connection ended or broke inside the upload";
constexpr char kCputBadFrameText[] = "a frame the upload could not read";
constexpr char kCputWriteText[] = "the file could not be written";
constexpr char kCputClientEndText[] = "the client ended it with an error frame";
constexpr char kCputStoppedText[] = "the session was stopped";

// The number a 500 header carries: why CGET or CPUT was refused or ended. Both commands share
// the checks up to the transfer buffer; the file steps after it number differently.
enum class FrameReason : unsigned {
    kTransferFailed = 0,  // CGET: a read failed; CPUT: a write failed (a full disk)
    kNotAdmitted = 1,     // log-in, backup mode or share, proxy slot; CGET: outside the area
    kNoParameter = 2,
    kCputOutsideArea = 2,  // CPUT: the path lies outside the permitted area
    kProtect = 3,          // the command-protect proof failed
    kNoBar = 5,            // no '|' between offset and name
    kBadName = 6,
    kBadOffset = 7,  // the offset is not a number
    kNegativeOffset = 8,
    kNoFolder = 10,  // the current folder does not resolve
    kNoBuffer = 11,  // no transfer buffer
    kCgetOpenFailed = 12,
    kCgetShortFile = 13,  // the file is shorter than the offset
    kCgetSeekFailed = 14,
    kCputShortFile = 12,
    kCputSeekFailed = 13,
    kCputOpenFailed = 15,
    kCputBusy = 16,  // another upload writes the file
};

// Writes the 15-byte header "<text padded with blanks to 13>\r\n" into out.
bool frameHeader(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool frameHeader(char* out, const char* format, ...) {
    char text[kCtrlFrameText + 1];
    va_list args;
    va_start(args, format);
    int n = platform::boundedFormatV(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return false;
    std::memset(out, ' ', kCtrlFrameText);
    std::memcpy(out, text, static_cast<std::size_t>(n));
    out[13] = '\r';
    out[14] = '\n';
    return true;
}

bool sendHeader(ZR_QornSvr& server, int index, int family, int code, unsigned value,
                int64_t timeout) {
    char h[kCtrlFrameHeader];
    if (!frameHeader(h, "%d %u", code, value)) return false;
    return server.sendReply(index, family, h, static_cast<int>(kCtrlFrameHeader),
                            static_cast<int>(timeout), false);
}

// The 500 header that ends a transfer during its frames.
bool sendEndFailed(ZR_QornSvr& server, int index, int family, int64_t timeout) {
    return sendHeader(server, index, family, kFrameRefused,
                      static_cast<unsigned>(FrameReason::kTransferFailed), timeout);
}

// The refusal header of CGET and CPUT (65 s); the handler returns the send result.
bool refuse(ZR_QornSvr& server, int index, int family, FrameReason reason) {
    bool ok = sendHeader(server, index, family, kFrameRefused, static_cast<unsigned>(reason),
                         kReplyTimeout);
    if (!ok) server.session(index, family)->stopRequested = true;
    return ok;
}

// The checks CGET and CPUT share after the log-in step: parameter, protection, name, offset
// and folder. Nothing and the path when they pass, else the reason of the refusal.
std::optional<FrameReason> checkFrameRequest(ZR_QornSvr& server, int index, int family, char* param,
                                             int protectCode, int64_t& offset,
                                             ZR_PathTarget& path) {
    if (param == nullptr || param[0] == '\0') return FrameReason::kNoParameter;
    if (!server.passProtect(index, family, protectCode, param)) return FrameReason::kProtect;
    char* bar = std::strchr(param, '|');
    if (bar == nullptr) return FrameReason::kNoBar;
    const char* name = bar + 1;
    // Security: a name is one plain element of the current folder, never a path.
    if (!isValidFileName(name)) return FrameReason::kBadName;
    *bar = '\0';
    int got = std::sscanf(param, "%" SCNd64, &offset);
    *bar = '|';
    if (got != 1) return FrameReason::kBadOffset;
    if (offset < 0) return FrameReason::kNegativeOffset;
    if (!cwdToTarget(server.pathContext(index, family), path)) return FrameReason::kNoFolder;
    appendName(path, name);
    collapseSlashes(path.local);
    return std::nullopt;
}

// Security: the file must stay inside the share or backup folder after links are resolved,
// and inside the account's permitted area when the extended check is on.
bool pathPermitted(ZR_QornSvr& server, int index, int family, const std::string& path) {
    if (path.empty() || !isSafeLocalPath(path)) return false;
    std::string folder = path.substr(0, path.rfind('/'));
    if (!staysInsideAfterLinks(path, folder.empty() ? "/" : folder)) return false;
    return !server.settings.Extend_security ||
           server.isPathInAllowedArea(index, family, path.c_str());
}

}  // namespace

bool ZR_QornSvr::cmdCget(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    const bool atRoot = std::strcmp(s.currentDir, "/") == 0;
    if (!s.loggedIn || (!s.backupMode && atRoot) || s.accountSlot == kProxyAccountSlot)
        return refuse(*this, index, family, FrameReason::kNotAdmitted);
    int64_t offset = 0;
    ZR_PathTarget path;
    if (auto reason =
            checkFrameRequest(*this, index, family, param, kProtectDownload, offset, path))
        return refuse(*this, index, family, *reason);
    if (!pathPermitted(*this, index, family, path.local)) {
        s.statusCode = kStatusAreaCget;
        return refuse(*this, index, family, FrameReason::kNotAdmitted);
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kFrameBufferSize]);
    if (!buffer) return refuse(*this, index, family, FrameReason::kNoBuffer);
    platform::FileHandle file;
    if (openTargetFile(path, platform::kOpenRead, file) != 0)
        return refuse(*this, index, family, FrameReason::kCgetOpenFailed);
    platform::FileStat begun;
    if (platform::statHandle(file.fd(), begun) != 0 || begun.size < offset)
        return refuse(*this, index, family, FrameReason::kCgetShortFile);
    if (offset > 0 && platform::seekFile(file.fd(), offset, 0) != offset)
        return refuse(*this, index, family, FrameReason::kCgetSeekFailed);
    const int64_t timeout = settings.File_transfertimeout;
    // The end frame tells the client it has the file: a file that another session cut or
    // rewrote meanwhile ends with the error frame instead.
    int64_t position = offset;
    auto end = [&] {
        if (position < begun.size || !fileUnchangedSince(file.fd(), begun)) {
            s.noteResult(ZR_Result::failed(kStatusFileChanged));
            return sendEndFailed(*this, index, family, timeout);
        }
        return sendHeader(*this, index, family, kFrameEnd, 0, timeout);
    };
    // Header and block go out as one piece: the header sits right in front of the block.
    char* block = buffer.get() + kCtrlFrameHeader;
    while (!s.stopRequested) {
        int64_t n = platform::readFull(file.fd(), block, kCtrlBlockMax);
        if (n == 0) return end();
        if (n < 0) {
            ++copyReadFailCount;
            return sendEndFailed(*this, index, family, timeout);
        }
        if (!frameHeader(buffer.get(), "%d-%x", kFrameData, static_cast<unsigned>(n))) return false;
        if (!sendReply(index, family, buffer.get(), static_cast<int>(kCtrlFrameHeader + n),
                       static_cast<int>(timeout), false))
            return false;
        s.uploadBytes += static_cast<uint64_t>(n);
        position += n;
        if (static_cast<std::size_t>(n) < kCtrlBlockMax) return end();
    }
    return false;
}

bool ZR_QornSvr::cmdCput(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    if (!s.loggedIn || !s.backupMode || s.accountSlot == kProxyAccountSlot)
        return refuse(*this, index, family, FrameReason::kNotAdmitted);
    int64_t offset = 0;
    ZR_PathTarget path;
    if (auto reason = checkFrameRequest(*this, index, family, param, kProtectUpload, offset, path))
        return refuse(*this, index, family, *reason);
    if (!pathPermitted(*this, index, family, path.local)) {
        s.statusCode = kStatusAreaCput;
        return refuse(*this, index, family, FrameReason::kCputOutsideArea);
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kFrameBufferSize]);
    if (!buffer) return refuse(*this, index, family, FrameReason::kNoBuffer);
    platform::FileHandle file;
    // Security: the open refuses a symbolic link put in place of the file. One writer per
    // file: a file that another upload writes is refused, untouched, with its own reason.
    const unsigned flags = platform::kOpenWrite | platform::kOpenNoFollow |
                           platform::kOpenOneWriter |
                           (offset == 0 ? platform::kOpenCreate | platform::kOpenTruncate : 0u);
    if (int r = openTargetFile(path, flags, file))
        return refuse(*this, index, family,
                      r == EBUSY ? FrameReason::kCputBusy : FrameReason::kCputOpenFailed);
    if (offset > 0) {
        platform::FileStat st;
        if (platform::statHandle(file.fd(), st) != 0 || st.size < offset)
            return refuse(*this, index, family, FrameReason::kCputShortFile);
        if (platform::seekFile(file.fd(), offset, 0) != offset)
            return refuse(*this, index, family, FrameReason::kCputSeekFailed);
    }
    const int64_t timeout = settings.File_transfertimeout;
    if (!sendHeader(*this, index, family, kFrameData, 0, timeout)) return false;
    char* h = buffer.get();
    char* block = buffer.get() + kCtrlFrameHeader;
    // A failed write (a full disk) is answered with the error frame at once; the client's
    // remaining frames are read and dropped up to its end frame, so that the control
    // connection stays in step and the session goes on.
    bool writeFailed = false;
    int64_t received = 0;
    // What arrived stays in the file; the upload is whole only at the client's end frame.
    auto cut = [&](const char* why) {
        logFailedUpload(index, family, path.local.c_str(), received, why);
        return false;
    };
    auto failWrite = [&] {
        ++copyWriteFailCount;
        s.statusCode = kStatusFrameWriteFailed;
        writeFailed = true;
        return sendEndFailed(*this, index, family, timeout);
    };
    while (!s.stopRequested) {
        if (!recvExact(index, family, h, static_cast<int>(kCtrlFrameHeader), timeout))
            return cut(kCputCutText);
        if ((h[3] != ' ' && h[3] != '-') || h[13] != '\r' || h[14] != '\n') {
            s.statusCode = kStatusFrameBadHeader;
            return cut(kCputBadFrameText);
        }
        if (h[0] < '0' || h[0] > '9' || h[1] < '0' || h[1] > '9' || h[2] < '0' || h[2] > '9') {
            s.statusCode = kStatusFrameBadCode;
            return cut(kCputBadFrameText);
        }
        const int code = (h[0] - '0') * 100 + (h[1] - '0') * 10 + (h[2] - '0');
        if (code == kFrameData) {
            char text[kCtrlFrameText];
            std::memcpy(text, h + 4, 9);
            text[9] = '\0';
            unsigned length = 0;
            if (std::sscanf(text, "%x", &length) != 1) {
                s.statusCode = kStatusFrameBadLength;
                return cut(kCputBadFrameText);
            }
            if (length < 1 || length > kCtrlBlockMax ||
                !recvExact(index, family, block, static_cast<int>(length), timeout)) {
                s.statusCode = kStatusFrameBlockFailed;
                return cut(kCputCutText);
            }
            s.downloadBytes += length;
            if (!writeFailed && platform::writeFull(file.fd(), block, length) != 0 && !failWrite())
                return cut(kCputWriteText);
            if (!writeFailed) received += length;
            continue;
        }
        if (code == kFrameEnd || (code >= 500 && code <= 599)) {
            if (file.close() != 0 && !writeFailed && !failWrite()) return cut(kCputWriteText);
            if (writeFailed)
                cut(kCputWriteText);
            else if (code != kFrameEnd)
                cut(kCputClientEndText);
            return true;
        }
        s.statusCode = kStatusFrameUnknown;
        return cut(kCputBadFrameText);
    }
    return cut(kCputStoppedText);
}

bool ZR_QornSvr::cmdTfbs(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    s.restOffset = 0;
    char* bar = std::strchr(param, '|');
    if (bar == nullptr) return replyFixed(index, family, reply::kBadParameters);
    *bar = '\0';
    int64_t offset = 0;
    if (std::sscanf(param, "%" SCNd64, &offset) != 1) offset = 0;
    *bar = '|';
    if (offset < kFileBlockMinOffset) return replyFixed(index, family, reply::kOutOfRange);
    const char* clientPath = bar + 1;
    while (*clientPath == ' ' || *clientPath == '\t') ++clientPath;
    ZR_PathTarget target;
    if (!virtualToTarget(pathContext(index, family), clientPath, target) || target.local.empty() ||
        !isSafeLocalPath(target.local))
        return replyFixed(index, family, reply::kBadParameters);
    uint8_t sample[kFileBlockSize];
    int64_t size = 0;
    platform::FileHandle file;
    int got = openTargetFile(target, platform::kOpenRead, file) != 0
                  ? kFileBlockOpenFailed
                  : readFileBlockFrom(file.fd(), sample, offset, &size);
    if (got < 0) return replyFixed(index, family, reply::kFailedToGetFileTail);
    if (got == 0) return replyFixed(index, family, reply::kTailEmpty);
    char digest[72];
    if (!fileTailDigest(sample, static_cast<std::size_t>(got), digest))
        return replyFixed(index, family, reply::kTailFailed);
    return replyLine(index, family, reply::kTail, got, size, digest);
}

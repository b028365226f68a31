// Single-file download and upload over one data connection, with skip of identical files,
// resume of partial files, file times and the slot's disk thread; and the level-by-level
// remote folder maker of the joint upload.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "client/engine/asyncfile.h"
#include "client/engine/localhelp.h"
#include "client/engine/qornclient.h"
#include "client/engine/slotstate.h"
#include "client/engine/tlsio.h"
#include "foundations/sockethelp.h"
#include "foundations/utf8path.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "ftpcheck/jointcheck.h"

namespace {

using namespace engine_result;
using namespace slotstate;

// Moves one file per call and reports 1 for success, 0 for a failure of that task alone, or a
// specific engine result code. Both directions first run the same head, which asks for the remote
// size and times, passes over identical copies and settles whether a partial copy can be
// continued. Then the data connection opens, a block loop moves the bytes, and the final reply is
// read before the slot takes another command. All steps share the slot's command buffer, data
// buffer, abort flag and error text, so one slot runs one transfer at a time. The folder maker
// uses only the control connection.
constexpr int32_t kResumeVersion = 413;
// Length in bytes of the piece compared before a resume; the service must report this same count
// back, or the partial copy is not continued.
constexpr size_t kSampleSize = 512;
constexpr size_t kReplySize = 4096;

// Closes a C stream once.
struct FileCloser {
    // A reference to the caller's pointer, not a copy: a caller that closes the stream early and
    // sets its own pointer to null thereby stops the destructor from closing it a second time.
    std::FILE*& f;
    ~FileCloser() {
        if (f) std::fclose(f);
        f = nullptr;
    }
};

}  // namespace

// Security: "." and ".." name no file but the folder itself or its parent, which a local
// path joined with them would leave the chosen folder for.
bool isPlainRemoteName(const char* name) {
    // Names of up to 1499 bytes pass. Besides the path separators, the refused set holds '|' and
    // '*', which the TFBS and SETT commands below place directly before the name.
    return name != nullptr && name[0] != '\0' && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0 && std::strlen(name) < 1500 &&
           std::strpbrk(name, "\"*/:<>?\\|") == nullptr && !hasControlCharacters(name);
}

// Changes to the remote folder a transfer task names: 1, or the task's result (0 with the
// slot's text, kCommandTooLong when the command does not fit, kCommandNotSent when it could not
// be sent).
int ZR_QornClient::changeToTaskFolder(ZR_QornClient_Slot* s, const char* remoteFolder) {
    const size_t n = std::strlen(remoteFolder);
    // A CR or LF inside the path would end the CWD line early and turn the rest into a second
    // command, so control characters are refused before anything is formatted.
    if (n < 1 || n > 1499 || hasControlCharacters(remoteFolder)) {
        setError(s, "Bad remote path");
        return 0;
    }
    if (platform::boundedFormat(s->commandBuffer, kCommandBufferSize, "CWD %s\r\n", remoteFolder) <
        5) {
        setError(s, "Change remote path failed 1");
        return kCommandTooLong;
    }
    char reply[kReplySize + 1];
    int code = 0;
    if (SendCommand(s, s->commandBuffer, std::strlen(s->commandBuffer), reply, sizeof reply,
                    effectiveCommandTimeout(), &code) <= 0)
        return kCommandNotSent;
    if (code < 200 || code > 299) {
        setError(s, "Change to remote path failed");
        return 0;
    }
    return 1;
}

// Prepares the slot and asks for the remote file's size and times. A result of 1 means that the
// SIZT exchange took place, not that the file exists: the caller must look at *sizeCode, since an
// upload goes on when the remote file is missing while a download does not. Any other result is
// final for the task and is passed on as it is.
int ZR_QornClient::transferStart(ZR_QornClient_Slot* s, const char* remoteFolder,
                                 const char* remoteName, bool upload, int* sizeCode,
                                 int64_t attrs[3]) {
    if (!isPlainRemoteName(remoteName)) {
        setError(s, "Bad filename found");
        return 0;
    }
    if (const int usable = slotUsable(s); usable != kSlotUsable) return usable;
    if (upload) {
        if (stopping(s)) return kStopped;
        if (!backupMode) {
            setError(s, "Not in backup mode");
            return 0;
        }
    }
    // Whatever an earlier transfer left open or counted is dropped first, so that this task starts
    // with no data connection and no stale byte count.
    CloseData(s);
    s->dataCount = 0;
    // A data abort belongs to the transfer that raised it (a failed local write), never to
    // the next task of the batch.
    s->dataAbort = 0;
    if (!ensureDataBuffer(s)) {
        setError(s, upload ? "Out of file buff memory" : "Out of file buffer memory");
        return kNoDataBuffer;
    }
    char reply[kReplySize + 1];
    int code = 0;
    // A null folder means that the transfer stays in the service's current folder; the commands
    // that follow carry only the bare file name.
    if (remoteFolder != nullptr) {
        const int r = changeToTaskFolder(s, remoteFolder);
        if (r != 1) return r;
    }
    if (platform::boundedFormat(s->commandBuffer, kCommandBufferSize, "SIZT %s\r\n", remoteName) <
        6) {
        setError(s, "SIZT filename failed 1");
        return kCommandTooLong;
    }
    if (SendCommand(s, s->commandBuffer, std::strlen(s->commandBuffer), reply, sizeof reply,
                    effectiveCommandTimeout(), &code) <= 0)
        return kCommandNotSent;
    *sizeCode = code;
    // A size of -1 stands for "no remote file known". It can equal no local size and is below the
    // resume minimum, so an upload of a new file is neither skipped nor continued.
    attrs[0] = -1;
    attrs[1] = attrs[2] = 0;
    if (code >= 200 && code <= 299) {
        // Parsing starts after the three-digit code and its separator: "213 1000 5 7" gives size
        // 1000, creation time 5 and modification time 7. A 2xx reply without all three numbers
        // fails the task.
        if (std::sscanf(reply + 4, "%" SCNd64 " %" SCNd64 " %" SCNd64, &attrs[0], &attrs[1],
                        &attrs[2]) != 3) {
            setError(s, "Get remote file attribute failed");
            return 0;
        }
        // No file has fewer than 0 bytes: such a size would become an empty copy.
        if (attrs[0] < 0) {
            setError(s, "Remote file size is negative");
            return 0;
        }
    }
    return 1;
}

// Decides whether a partial copy may be continued, by comparing the last 512 bytes before
// continuePoint on both sides. The local piece is digested here and the service digests its own
// for TFBS. With continuePoint 3000000 both pieces start at 2999488. Returns 1 when REST was
// accepted, 0 when the whole file must be sent instead, and another code when the exchange itself
// failed. The caller guarantees a continuePoint above 512.
int ZR_QornClient::resumeCheck(ZR_QornClient_Slot* s, const char* samplePath, int64_t continuePoint,
                               int64_t remoteSize, const char* remoteName) {
    uint8_t sample[kSampleSize];
    const int got =
        ReadTailSample(samplePath, sample, continuePoint - static_cast<int64_t>(kSampleSize));
    // A short read means that the local file no longer reaches continuePoint, so there is nothing
    // to compare and the whole file is transferred.
    if (got != static_cast<int>(kSampleSize)) return 0;
    char digest[norvo::ftpcheck::kTailDigestLength + 1];
    if (!fileTailDigest(sample, kSampleSize, digest)) return 0;
    const int n =
        platform::boundedFormat(s->commandBuffer, kCommandBufferSize, "TFBS %" PRId64 " |%s\r\n",
                                continuePoint - static_cast<int64_t>(kSampleSize), remoteName);
    if (n < 6) {
        setError(s, "TFBS command failed");
        return kCommandTooLong;
    }
    char reply[kReplySize + 1];
    int code = 0;
    if (SendCommand(s, s->commandBuffer, static_cast<size_t>(n), reply, sizeof reply,
                    effectiveCommandTimeout(), &code) <= 0)
        return kCommandNotSent;
    if (code < 200 || code > 299) return 0;
    // The reply holds a count and a size, then '*' and the digest, as in "250 512 5000000
    // *<digest>". Both numbers are read from behind the code, the digest from behind the star and
    // any spaces.
    const char* star = std::strchr(reply + 5, '*');
    if (star == nullptr) {
        setError(s, "Bad response from server of break-continue");
        return kResumeReplyStyle;
    }
    const char* value = star + 1;
    while (*value == ' ') ++value;
    size_t vn = 0;
    while (value[vn] != '\0' && value[vn] != '\r' && value[vn] != '\n') ++vn;
    int count = 0;
    int64_t size = 0;
    // The length is checked before the comparison, so a digest cut short by the end of the line
    // counts as a mismatch rather than as a match of its first characters.
    if (vn < kDigestCompare || std::strncmp(value, digest, kDigestCompare) != 0) return 0;
    // The service must have digested a full sample, and the file must still have the size that
    // SIZT gave; if it changed in between, the partial copy may belong to other content.
    if (std::sscanf(reply + 4, "%d %" SCNd64, &count, &size) != 2 ||
        count != static_cast<int>(kSampleSize) || size != remoteSize)
        return 0;
    const int m = platform::boundedFormat(s->commandBuffer, kCommandBufferSize,
                                          "REST %" PRId64 "\r\n", continuePoint);
    if (m < 6) {
        setError(s, "REST command failed 1");
        return kCommandTooLong;
    }
    if (SendCommand(s, s->commandBuffer, static_cast<size_t>(m), reply, sizeof reply,
                    effectiveCommandTimeout(), &code) <= 0)
        return kCommandNotSent;
    // Security of the data: only a 350 means the service starts at the offset; anything
    // else sends the whole file, which must then not be appended to the partial copy.
    return code == 350 ? 1 : 0;
}

// Logs which options this transfer uses; the block size appears only when it is above 0. The
// slot's error text is cleared as well, so nothing set before this point is read later as the
// reason for a failure.
void ZR_QornClient::extendOptionLine(ZR_QornClient_Slot* s, bool resume, bool disk, int blockKiB) {
    char line[128];
    if (blockKiB > 0)
        std::snprintf(line, sizeof line,
                      " Extend option ,break-continue mode:%d , parallel disk io:%d [%d]",
                      resume ? 1 : 0, disk ? 1 : 0, blockKiB);
    else
        std::snprintf(line, sizeof line,
                      " Extend option ,break-continue mode:%d , parallel disk io:%d",
                      resume ? 1 : 0, disk ? 1 : 0);
    logAlways(s, line, kLogInfo);
    s->errorText[0] = '\0';
}

// Ends the data phase and reads the service's closing reply. Returns 1 with the reply code in
// *code, which the caller still has to judge; 0 after an abort whose reply was read, so the slot
// stays usable; or another code when the task was stopped or the reply never came.
int ZR_QornClient::finalTransferReply(ZR_QornClient_Slot* s, bool aborted, int* code) {
    // Closing comes before reading: after an abort the service may still be sending, and the end
    // of the data connection is what lets it finish and reply.
    CloseData(s);
    if (aborted) {
        setError(s, "Data aborted , session breaked");
        // The reply to an aborted transfer is read even though its code is not used. Left unread,
        // it would be taken as the answer to the slot's next command; if it cannot be read, the
        // session is marked broken for the same reason.
        if (ReadFullLine(s, effectiveCommandTimeout(), code, true) > 0) return 0;
        s->broken = 1;
        return kDataAbortLost;
    }
    if (stopping(s)) return kStopped;
    if (ReadFullLine(s, effectiveCommandTimeout(), code, true) <= 0) {
        s->broken = 1;
        return kNoFinalReply;
    }
    return 1;
}

// The part both directions share. True means that the transfer must go on with the facts in f;
// false means that the task is over and result holds its outcome, which is 1 when an identical
// copy was passed over.
bool ZR_QornClient::transferHead(ZR_QornClient_Slot* s, const char* remoteFolder,
                                 const char* localPath, const char* remoteName, bool upload,
                                 bool skipIdentical, bool fileTime, bool continueMode,
                                 int64_t* bytes, ZR_TransferFacts& f, int& result) {
    if (bytes) *bytes = 0;
    s->errorText[0] = '\0';
    int sizeCode = 0;
    result = transferStart(s, remoteFolder, remoteName, upload, &sizeCode, f.remote);
    if (result < 1) return false;
    // From here on a plain return of false reports failure 0, so a branch changes result only when
    // it has another outcome.
    result = 0;
    if (!upload && (sizeCode < 200 || sizeCode > 299)) {
        setError(s, "Remote file not exist");
        return false;
    }
    const int64_t remoteSize = f.remote[0];
    f.haveLocal = utf8StatFile(localPath, &f.localSize, &f.localCreate, &f.localModify);
    if (upload && !f.haveLocal) {
        setError(s, "Check local file first 1");
        return false;
    }
    // Without fileTime, equal sizes alone count as identical; with it, the modification times must
    // match too. The size goes to the kept bytes and not to *bytes, which counts only what crosses
    // the data connection.
    if (skipIdentical && f.haveLocal && f.localSize == remoteSize &&
        (!fileTime || f.localModify == f.remote[2])) {
        s->taskKeptBytes += f.localSize;
        result = 1;
        return false;
    }
    // The partial copy is the local file on a download and the remote one on an upload; it
    // is continued only when it is larger than 1 MiB and the whole file at least (download)
    // or more than (upload) 2 MiB.
    const int64_t partial = upload ? remoteSize : f.localSize;
    const int64_t whole = upload ? f.localSize : remoteSize;
    // With a partial copy of 1.5 MiB and a whole file of exactly 2 MiB, a download is continued
    // but an upload is not. A partial copy as large as the whole file or larger is never
    // continued. The lower limit also keeps the sample offset in resumeCheck above zero.
    if (continueMode && s->serverVersion >= kResumeVersion && f.haveLocal &&
        partial > kResumeMinLocal &&
        (upload ? whole > kResumeMinRemote : whole >= kResumeMinRemote) && partial < whole) {
        const int r = resumeCheck(s, localPath, partial, remoteSize, remoteName);
        // An unreadable TFBS reply ends the task with the plain failure 0 and the text already
        // set, and is not passed on as a code of its own.
        if (r == kResumeReplyStyle) return false;
        if (r < 0) {
            result = r;
            return false;
        }
        f.resume = r == 1;
        if (f.resume) s->taskKeptBytes += partial;
    }
    return true;
}

// Fetches one file. An existing local file stays untouched until the service accepts RETR, and
// success needs three things: the exact number of bytes, a 2xx closing reply and, when fileTime is
// set, the file times put in place.
int ZR_QornClient::DownloadFile(ZR_QornClient_Slot* s, const char* remoteFolder,
                                const char* localPath, const char* remoteName, bool skipIdentical,
                                bool fileTime, bool continueMode, int64_t* bytes) {
    ZR_TransferFacts facts;
    int r = 0;
    if (!transferHead(s, remoteFolder, localPath, remoteName, false, skipIdentical, fileTime,
                      continueMode, bytes, facts, r))
        return r;
    const int64_t* remote = facts.remote;
    const int64_t remoteSize = remote[0];
    const int64_t localSize = facts.localSize;
    const bool resume = facts.resume;
    // Negative sizes were refused earlier, so this is the empty file: it is made locally, without
    // a data connection or a RETR.
    if (remoteSize <= 0) {
        std::FILE* f = utf8Fopen(localPath, "wb");
        if (f == nullptr) {
            setError(s, "Failed to create local file");
            return 0;
        }
        std::fclose(f);
        if (!utf8SetFileTimes(localPath, remote[1], remote[2])) {
            setError(s, "Failed to reset localfile last modtime");
            return 0;
        }
        return 1;
    }
    // This runs before RETR is sent and before the local file is opened, so a negative result
    // leaves an existing copy as it was.
    if (s->commandProtect && s->protectLevel > 0) {
        r = CommandProtect(s, 1, remoteName);
        if (r < 0) return r;
    }
    char command[kDataCommandSize];
    const int n = platform::boundedFormat(command, sizeof command, "RETR %s\r\n", remoteName);
    if (n < 6) {
        setError(s, "Bad length of command");
        return 0;
    }
    bool tls = false;
    r = OpenDataConnectAIO(s, false, command, &tls, kDataDownload);
    if (r <= 0) return r;
    // The service accepted: only now may an existing local file be cut or written to.
    std::FILE* file = utf8Fopen(localPath, resume ? "r+b" : "wb");
    FileCloser closer{file};
    if (file == nullptr || (resume && fseeko(file, localSize, SEEK_SET) != 0)) {
        setError(s, file == nullptr ? (resume ? "Failed to open local file for append"
                                              : "Failed to open local file for write")
                                    : "Failed to reset file for break-continue download transfer");
        // RETR is already accepted at this point, so the data connection must be closed and the
        // closing reply read even though nothing was received; otherwise the control connection
        // would be one reply behind.
        int code = 0;
        const int f = finalTransferReply(s, false, &code);
        return f < 0 ? f : 0;
    }
    // A null disk means that receiveToFile writes on this thread. The disk thread is used only for
    // large enough files and only when SetJob takes the job.
    ZR_AsyncFileRW* disk = nullptr;
    if (diskIoOption && remoteSize >= kDiskThreadMinSize && s->diskIo &&
        s->diskIo->SetJob(file, false, kDiskBlockSize))
        disk = s->diskIo.get();
    if (resume || disk) extendOptionLine(s, resume, disk != nullptr, 0);
    const int64_t start = resume ? localSize : 0;
    int64_t received = 0;
    bool writeFailed = false, aborted = false;
    receiveToFile(s, tls, file, disk, bytes, received, writeFailed, aborted);
    // The disk thread works on the same stream, so it is parked before the stream is flushed and
    // closed here.
    if (disk) disk->Park();
    std::fflush(file);
    std::fclose(file);
    file = nullptr;
    int code = 0;
    const int f = finalTransferReply(s, aborted, &code);
    if (f <= 0) return f;
    // A file that ended short (or ran long) is no copy of the remote one, whatever the reply.
    // What arrived stays on disk, so that the next try resumes it.
    if (writeFailed || received != remoteSize - start) {
        setError(s, writeFailed ? "Write local file failed"
                                : "Received size differs from the remote file size");
        return 0;
    }
    if (code < 200 || code > 299) {
        setError(s, "Response code failed");
        return 0;
    }
    // The times are set in any case, but a failure to set them fails the task only when the caller
    // asked for file times.
    if (!utf8SetFileTimes(localPath, remote[1], remote[2]) && fileTime) {
        setError(s, "Failed to reset localfile last modtime");
        return 0;
    }
    return 1;
}

// Collects received bytes into blocks and writes each block when it is full, directly or through
// the disk thread. It reports no result of its own: the loop ends alike on end of data, error,
// idle timeout or stop, and the caller tells these apart by received, the two flags and the
// closing reply.
void ZR_QornClient::receiveToFile(ZR_QornClient_Slot* s, bool tls, std::FILE* file,
                                  ZR_AsyncFileRW* disk, int64_t* bytes, int64_t& received,
                                  bool& writeFailed, bool& aborted) {
    char* buffer = s->dataBuffer.get();
    size_t held = 0;
    // Writes what is held and empties the buffer even when the write failed, so the same bytes are
    // never written twice. The failure is remembered in writeFailed.
    auto flush = [&]() {
        if (held == 0) return true;
        bool ok;
        if (disk)
            ok = disk->PutWriteBlock(buffer, static_cast<int32_t>(held)) ==
                 static_cast<int32_t>(held);
        else
            ok = std::fwrite(buffer, 1, held, file) == held;
        held = 0;
        if (!ok) writeFailed = true;
        return ok;
    };
    uint64_t last = platform::tickCount64();
    bool wantWrite = false;
    while (!stopping(s)) {
        if (s->dataAbort) {
            flush();
            aborted = true;
            break;
        }
        // The room passed here is never zero, because a full block is flushed below before the
        // next receive.
        const int got = dataReceive(s, tls, buffer + held, kDiskBlockSize - held, wantWrite);
        if (got > 0) {
            held += static_cast<size_t>(got);
            received += got;
            if (bytes) *bytes += got;
            s->receivedBytes += got;
            session_->downloadedBytes += got;
            last = platform::tickCount64();
            // A failed write raises the slot's abort flag, and the next pass leaves the loop
            // through the abort branch instead of receiving data that cannot be stored.
            if (held == kDiskBlockSize && !flush()) s->dataAbort = 1;
            continue;
        }
        if (got < 0) break;
        // The timeout counts from the last byte received, not from the start: with dataIdleTimeout
        // at 60, a slow transfer goes on as long as no gap exceeds 60000 ms.
        if (platform::tickCount64() - last > static_cast<uint64_t>(dataIdleTimeout) * 1000) break;
    }
    flush();
    // Blocks given to the disk thread may fail after they were handed over; this closing call with
    // an empty block picks up such a failure before the caller parks the thread.
    if (disk && disk->PutWriteBlock(nullptr, 0) < 0) writeFailed = true;
}

// Sends one file and then sets its times on the service. The local file is opened and positioned
// before STOR, so a file that cannot be read never makes the service start writing.
int ZR_QornClient::UploadFile(ZR_QornClient_Slot* s, const char* remoteFolder,
                              const char* localPath, const char* remoteName, bool skipIdentical,
                              bool fileTime, bool continueMode, int64_t* bytes) {
    ZR_TransferFacts facts;
    int r = 0;
    if (!transferHead(s, remoteFolder, localPath, remoteName, true, skipIdentical, fileTime,
                      continueMode, bytes, facts, r))
        return r;
    const int64_t remoteSize = facts.remote[0];
    const int64_t localSize = facts.localSize;
    const bool resume = facts.resume;
    std::FILE* file = utf8Fopen(localPath, "rb");
    FileCloser closer{file};
    if (file == nullptr) {
        setError(s, "Failed to open local file for read");
        return 0;
    }
    if (resume && fseeko(file, remoteSize, SEEK_SET) != 0) {
        setError(s, "Failed to reset file for break-continue upload transfer");
        return 0;
    }
    if (s->commandProtect && s->protectLevel > 0) {
        r = CommandProtect(s, 2, remoteName);
        if (r < 0) return r;
    }
    ZR_AsyncFileRW* disk = nullptr;
    if (diskIoOption && localSize >= kDiskThreadMinSize && s->diskIo &&
        s->diskIo->SetJob(file, true, kDiskBlockSize))
        disk = s->diskIo.get();
    if (resume || disk) extendOptionLine(s, resume, disk != nullptr, 0);
    char command[kDataCommandSize];
    bool tls = false;
    if (platform::boundedFormat(command, sizeof command, "STOR %s\r\n", remoteName) < 6) {
        if (disk) disk->Park();
        setError(s, "Bad length of command");
        return 0;
    }
    r = OpenDataConnectAIO(s, false, command, &tls, kDataUpload);
    if (r <= 0) {
        // Every way out after SetJob parks the disk thread first, because the closer shuts the
        // stream it reads from when this method returns.
        if (disk) disk->Park();
        return r;
    }
    // Only the part the service lacks is sent: 5000000 local bytes with 3000000 already there
    // leave 2000000. The count is fixed here, so a file that changes size during the upload is
    // noticed at its end.
    const int64_t toSend = localSize - (resume ? remoteSize : 0);
    bool complete = false, aborted = false;
    sendFromFile(s, tls, file, disk, toSend, bytes, complete, aborted);
    if (disk) disk->Park();
    std::fclose(file);
    file = nullptr;
    // An upload cut short must not look complete to the service.
    CloseData(s, complete && !aborted);
    int code = 0;
    const int f = finalTransferReply(s, aborted, &code);
    if (f <= 0) return f;
    if (code < 200 || code > 299 || !complete) return 0;
    // The file's content has already arrived here. A failure to send SETT gets its own result
    // codes, so the caller can tell it from a failed data transfer.
    const int n = platform::boundedFormat(s->commandBuffer, kCommandBufferSize,
                                          "SETT %" PRId64 " %" PRId64 " *%s\r\n", facts.localCreate,
                                          facts.localModify, remoteName);
    if (n < 6) {
        setError(s, "SETT command failed");
        return kSettTooLong;
    }
    char reply[kReplySize + 1];
    if (SendCommand(s, s->commandBuffer, static_cast<size_t>(n), reply, sizeof reply,
                    effectiveCommandTimeout(), &code) <= 0)
        return kSettNotSent;
    if (code < 200 || code > 299) {
        setError(s, "SETT command failed");
        return 0;
    }
    return 1;
}

// Reads the file block by block and sends each block, which may take several sends. complete
// becomes true only when the end of the file is reached with exactly toSend bytes sent; an error,
// a timeout, a stop or an abort leaves it false.
void ZR_QornClient::sendFromFile(ZR_QornClient_Slot* s, bool tls, std::FILE* file,
                                 ZR_AsyncFileRW* disk, int64_t toSend, int64_t* bytes,
                                 bool& complete, bool& aborted) {
    char* buffer = s->dataBuffer.get();
    size_t have = 0, sent = 0;
    int64_t total = 0;
    // Gives the number of bytes read, 0 at the end of the file or a negative value on failure. An
    // error after some bytes yields those bytes first and shows up at the next read, so a damaged
    // read is not taken for the end of the file.
    auto readBlock = [&]() -> int {
        if (disk) return disk->TakeReadBlock(buffer, kDiskBlockSize);
        const size_t n = std::fread(buffer, 1, kDiskBlockSize, file);
        if (n == 0 && std::ferror(file)) return kDiskReadFailed;
        return static_cast<int>(n);
    };
    int first = readBlock();
    if (first < 0) {
        setError(s, disk ? "Read local file data io error 2" : "Read local file data error 1");
        return;
    }
    have = static_cast<size_t>(first);
    uint64_t last = platform::tickCount64();
    bool wantRead = false;
    while (!stopping(s)) {
        // A new block is read only when the current one is fully sent, and an empty block marks
        // the end. A shorter block does not: one more read follows it.
        if (sent == have) {
            if (have == 0) {
                complete = total == toSend;
                return;
            }
            const int n = readBlock();
            if (n < 0) {
                setError(s,
                         disk ? "Read local file data io error 2" : "Read local file data error 1");
                return;
            }
            have = static_cast<size_t>(n);
            sent = 0;
            continue;
        }
        if (s->dataAbort) {
            aborted = true;
            return;
        }
        const int n = dataSend(s, tls, buffer + sent, have - sent, wantRead);
        if (n < 0) return;
        if (n > 0) {
            sent += static_cast<size_t>(n);
            total += n;
            if (bytes) *bytes += n;
            s->sentBytes += n;
            session_->uploadedBytes += n;
            last = platform::tickCount64();
            continue;
        }
        if (platform::tickCount64() - last > static_cast<uint64_t>(dataIdleTimeout) * 1000) return;
    }
}

// Makes every missing level of an absolute path and leaves the service in the last one. Returns 1
// when that folder could be entered, 0 when the path is refused or a level cannot be made, and
// another code when the task was stopped or a command could not be exchanged. Levels made before a
// failure stay.
int ZR_QornClient::MakeRemoteDir(ZR_QornClient_Slot* s, const char* path) {
    if (path == nullptr || path[0] == '\0' || !backupMode) return 0;
    if (stopping(s)) return kStopped;
    if (s->broken) return kMakeDirBroken;
    if (path[0] != '/' || std::strpbrk(path + 1, "\n\r*<>?|\\") != nullptr ||
        hasControlCharacters(path))
        return 0;
    char reply[kReplySize + 1];
    int code = 0;
    auto cwd = [&](const std::string& p) -> int {
        if (platform::boundedFormat(s->commandBuffer, kCommandBufferSize, "CWD %s\r\n", p.c_str()) <
            5)
            return kMakeDirCwdFailed;
        if (SendCommand(s, s->commandBuffer, std::strlen(s->commandBuffer), reply, sizeof reply,
                        effectiveCommandTimeout(), &code) <= 0)
            return kMakeDirCwdFailed;
        return code >= 200 && code <= 299 ? 1 : 0;
    };
    // A return of 1 says only that a reply came; its code is not looked at. The CWD that follows
    // each MKD decides, so a folder that someone else made in the meantime still counts as
    // success.
    auto mkd = [&](const std::string& name) -> int {
        if (s->commandProtect && s->protectLevel > 0) {
            const int p = CommandProtect(s, 3, name.c_str());
            if (p < 0) return p;
        }
        if (platform::boundedFormat(s->commandBuffer, kCommandBufferSize, "MKD %s\r\n",
                                    name.c_str()) < 5)
            return kMakeDirBroken;
        if (SendCommand(s, s->commandBuffer, std::strlen(s->commandBuffer), reply, sizeof reply,
                        effectiveCommandTimeout(), &code) <= 0)
            return kMakeDirBroken;
        return 1;
    };
    const size_t len = std::strlen(path);
    if (len == 1 || len > 1499) return cwd(path);
    if (path[1] == '/') return 0;
    std::vector<std::string> parts;
    // Splits the path at its slashes; a trailing slash adds no level, so "/a/b/" gives "a" and
    // "b".
    for (const char* p = path + 1; *p;) {
        const char* slash = std::strchr(p, '/');
        const size_t n = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
        if (n == 0) break;
        parts.emplace_back(p, n);
        if (!slash) break;
        p = slash + 1;
    }
    auto joined = [&](size_t count) {
        std::string j;
        for (size_t i = 0; i < count; ++i) j += "/" + parts[i];
        return j.empty() ? std::string("/") : j;
    };
    // The whole path is tried first, so an existing folder costs a single command.
    int c = cwd(joined(parts.size()));
    if (c < 0) return kMakeDirCwdFailed;
    if (c == 1) return 1;
    // For deeper paths the usual case is that only the last level is missing. For "/a/b/c" that
    // takes CWD to the whole path, CWD "/a/b", MKD "c" and CWD again, without walking down from
    // the root.
    if (parts.size() >= 3) {
        c = cwd(joined(parts.size() - 1));
        if (c < 0) return kMakeDirCwdFailed;
        if (c == 1) {
            const int m = mkd(parts.back());
            if (m < 0) return m;
            c = cwd(joined(parts.size()));
            // A CWD that cannot be exchanged after MKD has its own code, since the folder may
            // exist by then.
            if (c < 0) return kMakeDirLost;
            if (c == 0) {
                setError(s, "Make dir failed.");
                return 0;
            }
            return 1;
        }
    }
    // MKD gets a bare name, so the current folder must be the parent of the level being made.
    // Starting at the root and entering each level in turn keeps this true: a refused CWD leaves
    // the service in the level above, where MKD then works.
    c = cwd("/");
    if (c < 0) return kMakeDirCwdFailed;
    if (c == 0) return 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (stopping(s)) return kStopped;
        c = cwd(joined(i + 1));
        if (c < 0) return kMakeDirCwdFailed;
        if (c == 1) continue;
        const int m = mkd(parts[i]);
        if (m < 0) return m;
        c = cwd(joined(i + 1));
        if (c < 0) return kMakeDirLost;
        if (c == 0) {
            setError(s, "Make dir failed.");
            return 0;
        }
    }
    return 1;
}

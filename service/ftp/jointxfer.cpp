// Joint transfers: JKEY agrees the pair of joint values, RETM and STOM (and RETR and STOR
// with '*') run the joint sub-protocol on one data connection over the session's current
// folder: the client's request lines, one signed reply line each, and framed file blocks.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "foundations/utf8path.h"
#include "platform/boundedfolder.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "service/core/codes.h"
#include "service/core/configuredroots.h"
#include "service/core/dataconn.h"
#include "service/core/replytext.h"
#include "ftpcheck/jointcheck.h"
#include "service/ftp/jointxfer.h"
#include "service/ftp/transfers.h"
#include "service/core/vpath.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::joint;

namespace {

using norvo::ftpcheck::kJointLineDigestLength;

bool sameIgnoringCase(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Reply sequence: s + 1 + (t mod m) + i in 32 bits, the floor added once when below it.
uint32_t replySequence(uint32_t s, uint32_t mod, int index, uint32_t floor) {
    uint32_t v = s + 1u + platform::tickCount() % mod + static_cast<uint32_t>(index);
    return v < floor ? v + floor : v;
}

uint32_t nextDataSequence(uint32_t prev, uint32_t step, uint32_t mod) {
    uint32_t v = prev + step + platform::tickCount() % mod;
    return v < 10u ? v + 10u : v;
}

// One parsed request line.
struct JointRequest {
    char verb[6] = {};           // upper-case verb and blank
    std::string numbers;         // text between the verb and '*'
    const char* name = nullptr;  // after '*', or null when there is none
    std::string nameText;
};

// The state of one joint loop: the session, its buffer and the line area's kept bytes.
class JointLoop {
public:
    JointLoop(ZR_QornSvr& server, int index, int family, const ZR_PathTarget& folder, char* buffer)
        : server_(server),
          s_(*server.session(index, family)),
          index_(index),
          family_(family),
          folder_(folder),
          buf_(buffer) {}

    // Opens the share's or backup folder that bounds every file of the loop, and the current
    // folder below it whose names the requests give; false when the bounding folder cannot be
    // opened.
    bool openRoot() {
        if (openConfiguredRoot(folder_.root, root_) != 0) return false;
        if (root_.openFolder(folder_.rel, here_) != 0) here_.reset();
        return true;
    }

    int download();
    int upload();
    // The loop's result once the replies still held have gone out: a reply that cannot be
    // sent fails the transfer as it would have when it was answered.
    int finish(int result) {
        if (result == kJointStopped) return result;
        return sendHeld(server_.settings.Joint_cmdtimeout) ? result : kJointFailed;
    }

private:
    // Receives the next request into req: 1 got one, else the loop's result.
    int receiveRequest(JointRequest& req, int64_t timeout, bool dataPhase);
    bool checkValueMatches(const char* text, const char* value);
    bool pathFor(const JointRequest& req, ZR_PathTarget& path, bool strictName);
    // Signs a reply and sends it, together with any reply held before it. A reply whose next
    // request has already arrived is held instead, to go out with that request's answer: a
    // client that pipelines its requests then gets their answers in one piece.
    bool reply(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Whether the bytes behind the current request hold a whole next line.
    bool nextLineHeld() const;
    // Sends the replies held; true when none was held or all went out.
    bool sendHeld(int64_t timeout);
    // A step's result, a failure's cause kept (for the session's status lines too): whether it
    // was done.
    bool step(ZR_Result r) {
        if (!r && r.code() != 0) cause_ = s_.noteResult(r);
        return r.ok();
    }
    int failWith(uint16_t code) {
        step(ZR_Result::failed(code));
        return kJointFailed;
    }
    void dropLine() {  // the current request is done; kept bytes move to the front
        if (have_ > lineLength_) std::memmove(buf_, buf_ + lineLength_, have_ - lineLength_);
        have_ -= lineLength_;
        lineLength_ = 0;
    }
    // The next request for one direction's own verbs: true with it in req; false when the
    // loop ends, with how in end. Both directions end at EXIT and answer FILE alike.
    bool nextRequest(JointRequest& req, int& end);
    int answerFile(const JointRequest& req);
    int answerTfbs(const JointRequest& req, bool strictName);
    int sendFileBlocks(platform::FileHandle& file, int64_t offset, int mode, uint32_t sequence,
                       const char* firstLine, int firstLength);
    int sendBlocksFromCache(platform::FileHandle& file, int64_t offset,
                            const platform::FileStat& begun, uint32_t sequence,
                            const char* firstLine, int firstLength);
    // A file that another session cut or rewrote during its READ gets no DEOF, which would
    // tell the client it has the file: the exchange ends (426).
    int changedUnderReader() { return failWith(kStatusFileChanged); }
    int signLine(const char* text, char* out, std::size_t capacity);
    // The signed DATA line of a block of n bytes, or the DEOF line that ends a download
    // (endFlag 1: the file went whole), at out: its length, or -1. Each takes the next sequence.
    int dataLine(uint32_t& sequence, int64_t n, uint64_t crc, char* out, std::size_t capacity);
    int endLine(uint32_t& sequence, unsigned endFlag, char* out, std::size_t capacity);
    // The end of a download: the headLength bytes of head, then the DEOF line, in one send.
    int sendEnd(uint32_t sequence, unsigned endFlag, char* head, std::size_t capacity,
                int headLength, int64_t timeout);
    int receiveFileBlocks(platform::FileHandle& file, int mode, int64_t& written);
    // The rest of a block of length bytes, of which the line area holds inBuffer behind its
    // DATA line, written to the file through the pipe: 1, or kJointFailed.
    int spliceBlock(platform::FileHandle& file, std::size_t inBuffer, std::size_t length,
                    int64_t& written);
    bool stopped() const { return s_.stopRequested; }
    // Whether a block can go from the socket to its file without passing through memory: a
    // plain data connection and a pipe (made with the first block that can use it).
    bool spliceReady() {
        if (s_.dataTls && s_.dataTlsConn != nullptr) return false;
        if (pipeState_ == 0) pipeState_ = pipe_.open() ? 1 : -1;
        return pipeState_ > 0;
    }

    ZR_QornSvr& server_;
    ZR_FtpSession& s_;
    int index_, family_;
    ZR_PathTarget folder_;
    // Security: every file of the loop is opened, made and removed below this folder's
    // descriptor, so the current folder (or a file in it) swapped for a link during the
    // transfer cannot lead outside the share or backup folder.
    platform::BoundedFolder root_;
    // The current folder, to look a request's name up in without resolving the whole path
    // again; invalid when it could not be opened (the names are then checked by path).
    platform::FileHandle here_;
    // What the last name checked by pathFor is, when it is no link (valid: nameKnown_).
    platform::FileStat nameStat_;
    bool nameKnown_ = false;
    // The cause of the loop's last failed step that named one: the words of a cut upload's
    // failure line.
    ZR_Result cause_ = ZR_Result::failed();
    char* buf_;
    std::size_t have_ = 0;        // bytes in the line area
    std::size_t lineLength_ = 0;  // length of the current line with CR LF
    char text_[kJointOutLine + 80] = {};
    // Signed replies held back until the next reply or the next wait for the client (held_
    // bytes). Never more than kJointHeldReplies, so that a READ's reply and the first DATA line
    // still fit in front of the first block with them.
    static constexpr std::size_t kJointHeldReplies = 1024;
    char heldOut_[kJointHeldReplies + kJointOutLine + 160] = {};
    std::size_t held_ = 0;
    platform::SocketToFile pipe_;
    int pipeState_ = 0;  // 0 not tried yet, 1 open, -1 none to be had
};

bool JointLoop::checkValueMatches(const char* text, const char* value) {
    char expected[72];
    if (!jointLineDigest(text, s_.jointServerValue, s_.jointClientKey, expected)) return false;
    if (std::strlen(value) < kJointLineDigestLength) return false;
    // Security: a line that does not carry the check value of this transfer's joint values
    // is not from the client that ran JKEY; the transfer ends.
    return sameIgnoringCase(expected, value, kJointLineDigestLength);
}

int JointLoop::signLine(const char* text, char* out, std::size_t capacity) {
    char digest[72];
    if (!jointLineDigest(text, s_.jointServerValue, s_.jointClientKey, digest)) return -1;
    return platform::boundedFormat(out, capacity, "%s|%s\r\n", text, digest);
}

int JointLoop::dataLine(uint32_t& sequence, int64_t n, uint64_t crc, char* out,
                        std::size_t capacity) {
    sequence = nextDataSequence(sequence, 3, 170);
    int len = platform::boundedFormat(text_, kJointOutLine, "DATA %" PRIx64 " %x %d %" PRIx64,
                                      s_.nextRandom(), sequence, static_cast<int>(n), crc);
    return len < 0 ? -1 : signLine(text_, out, capacity);
}

int JointLoop::endLine(uint32_t& sequence, unsigned endFlag, char* out, std::size_t capacity) {
    sequence = nextDataSequence(sequence, 1, 57);
    int len = platform::boundedFormat(text_, kJointOutLine, "DEOF %" PRIx64 " %x 0 0 %u",
                                      s_.nextRandom(), sequence, endFlag);
    return len < 0 ? -1 : signLine(text_, out, capacity);
}

int JointLoop::sendEnd(uint32_t sequence, unsigned endFlag, char* head, std::size_t capacity,
                       int headLength, int64_t timeout) {
    const int lineLength = endLine(sequence, endFlag, head + headLength,
                                   capacity - static_cast<std::size_t>(headLength));
    if (lineLength < 0) return kJointFailed;
    return step(server_.sendAll(index_, family_, head, headLength + lineLength, timeout))
               ? 1
               : kJointFailed;
}

bool JointLoop::sendHeld(int64_t timeout) {
    if (held_ == 0) return true;
    const std::size_t n = held_;
    held_ = 0;
    return step(server_.sendAll(index_, family_, heldOut_, static_cast<int64_t>(n), timeout));
}

bool JointLoop::nextLineHeld() const {
    if (have_ <= lineLength_ + 1) return false;
    const char* kept = buf_ + lineLength_;
    const std::size_t left = have_ - lineLength_;
    for (const char* lf = static_cast<const char*>(std::memchr(kept + 1, '\n', left - 1));
         lf != nullptr;
         lf = static_cast<const char*>(std::memchr(lf + 1, '\n', left - (lf + 1 - kept))))
        if (lf[-1] == '\r') return true;
    return false;
}

bool JointLoop::reply(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = platform::boundedFormatV(text_, kJointOutLine, format, args);
    va_end(args);
    if (n < 0) return false;
    n = signLine(text_, heldOut_ + held_, sizeof heldOut_ - held_);
    if (n < 0) return false;
    held_ += static_cast<std::size_t>(n);
    return (held_ <= kJointHeldReplies && nextLineHeld()) ||
           sendHeld(server_.settings.Joint_cmdtimeout);
}

int JointLoop::receiveRequest(JointRequest& req, int64_t timeout, bool dataPhase) {
    if (stopped()) return dataPhase ? kJointFailed : kJointStopped;
    for (;;) {
        char* lf = nullptr;
        if (have_ >= (dataPhase ? 3u : 2u)) {
            void* p = std::memchr(buf_, '\n', have_);
            // A line ends in CR LF; a lone LF does not end it.
            while (p != nullptr) {
                char* q = static_cast<char*>(p);
                if (q > buf_ && q[-1] == '\r') {
                    lf = q;
                    break;
                }
                p = std::memchr(q + 1, '\n', have_ - static_cast<std::size_t>(q + 1 - buf_));
            }
        }
        if (lf != nullptr) {
            lineLength_ = static_cast<std::size_t>(lf - buf_) + 1;
            break;
        }
        if (have_ >= kJointLineArea) return kJointFailed;
        // Nothing waits for the client while a reply it may be waiting for is held.
        if (!sendHeld(server_.settings.Joint_cmdtimeout)) return kJointFailed;
        int64_t got = 0;
        if (!step(server_.recvDataLine(index_, family_, buf_ + have_,
                                       static_cast<int64_t>(kJointLineArea - have_), timeout,
                                       got)) ||
            got <= 0)
            return stopped() && !dataPhase ? kJointStopped : kJointFailed;
        have_ += static_cast<std::size_t>(got);
    }
    if (lineLength_ < (dataPhase ? kJointShortestDataLine : kJointShortestRequest))
        return kJointFailed;

    // The line without CR LF, zero-terminated in place (the LF byte is overwritten; the kept
    // bytes behind it are untouched).
    buf_[lineLength_ - 2] = '\0';
    char* p = buf_;
    while (*p != '\0' && isBlank(*p)) ++p;
    if (*p == '\0') return kJointFailed;
    char* bar = std::strchr(p, '|');
    if (bar == nullptr) return kJointFailed;
    *bar = '\0';
    if (std::strlen(p) < kJointShortestCommand) return kJointFailed;
    char* value = bar + 1;
    while (*value != '\0' && isBlank(*value)) ++value;

    for (int i = 0; i < 5; ++i) {
        char c = p[i];
        req.verb[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    req.verb[5] = '\0';
    if (std::strcmp(req.verb, "EXIT ") != 0 && !checkValueMatches(p, value)) return kJointFailed;
    char* star = std::strchr(p + 5, '*');
    if (star != nullptr) {
        req.numbers.assign(p + 5, star);
        req.nameText = star + 1;
        req.name = req.nameText.c_str();
    } else {
        req.numbers = p + 5;
        req.nameText.clear();
        req.name = nullptr;
    }
    return 1;
}

// The request's name below the folder; false for a bad name or path.
bool JointLoop::pathFor(const JointRequest& req, ZR_PathTarget& path, bool strictName) {
    if (req.name == nullptr || req.name[0] == '\0') return false;
    // Security: a name is one plain element of the current folder, never a path.
    if (!isValidFileName(req.name)) return false;
    (void)strictName;
    if (folder_.local.size() < 2) return false;
    path = folder_;
    appendName(path, req.name);
    nameKnown_ = false;
    if (!isSafeLocalPath(path.local)) return false;
    // Security: a link in the folder must not lead out of it; the descriptor-based calls
    // below keep a link swapped in later from leading out of the share or backup folder. A
    // name that is no link (or nothing yet) stays in the folder: only a link needs its
    // target resolved.
    if (here_.valid()) {
        const int r = platform::lstatAt(here_.fd(), req.name, nameStat_);
        if (r == ENOENT) return true;
        if (r == 0 && !nameStat_.isSymlink) return nameKnown_ = true;
    }
    return staysInsideAfterLinks(path.local, folder_.local);
}

int JointLoop::answerFile(const JointRequest& req) {
    uint64_t id = 0;
    unsigned seq = 0;
    ZR_PathTarget path;
    if (std::sscanf(req.numbers.c_str(), "%" SCNx64 " %x", &id, &seq) != 2 ||
        !pathFor(req, path, false))
        return kJointFailed;
    platform::FileStat st = nameStat_;
    const bool isFile = (nameKnown_ || root_.stat(path.rel, st) == 0) && st.isRegular;
    const int64_t size = isFile ? st.size : 0, mtime = isFile ? st.mtime : 0;
    return reply(reply::kStat, id, replySequence(seq, 100, index_, 5), isFile ? 1 : 0, size, mtime)
               ? 1
               : kJointFailed;
}

int JointLoop::answerTfbs(const JointRequest& req, bool strictName) {
    uint64_t id = 0, offset = 0;
    unsigned seq = 0;
    ZR_PathTarget path;
    if (std::sscanf(req.numbers.c_str(), "%" SCNx64 " %x %" SCNx64, &id, &seq, &offset) != 3 ||
        !pathFor(req, path, strictName))
        return kJointFailed;
    uint8_t sample[kFileBlockSize];
    platform::FileHandle file;
    int got = static_cast<int64_t>(offset) < kFileBlockMinOffset ? kFileBlockBadArgs
              : root_.openFile(path.rel, platform::kOpenRead, file) != 0
                  ? kFileBlockOpenFailed
                  : readFileBlockFrom(file.fd(), sample, static_cast<int64_t>(offset), nullptr);
    char digest[72] = "0";
    if (got >= 1 && got <= static_cast<int>(kFileBlockSize)) {
        if (fileTailDigest(sample, static_cast<std::size_t>(got), digest))
            digest[kJointLineDigestLength] = '\0';
        else
            std::strcpy(digest, "0");
    }
    return reply(reply::kDigest, id, replySequence(seq, 100, index_, 5), got, digest)
               ? 1
               : kJointFailed;
}

// ---- download ----------------------------------------------------------------------------

// The blocks of a file from offset to end, each DATA line sent in front of its block and the
// block sent from the file cache without passing through memory (plain connections without
// block check values). A file cut shorter meanwhile breaks the exchange: its DATA line has
// announced bytes that are no longer there.
int JointLoop::sendBlocksFromCache(platform::FileHandle& file, int64_t offset,
                                   const platform::FileStat& begun, uint32_t sequence,
                                   const char* firstLine, int firstLength) {
    const int64_t end = begun.size;
    const int64_t block = static_cast<int64_t>(s_.loginFlag2 ? kJointBlockMax : kJointBlockSmall);
    const int64_t timeout = server_.settings.File_transfertimeout;
    char head[kJointReadOffset];
    std::memcpy(head, firstLine, static_cast<std::size_t>(firstLength));
    int headLength = firstLength;
    while (offset < end) {
        if (stopped()) return kJointFailed;
        const int64_t n = std::min(block, end - offset);
        const int lineLength = dataLine(sequence, n, 0, head + headLength,
                                        sizeof head - static_cast<std::size_t>(headLength));
        if (lineLength < 0) return kJointFailed;
        headLength += lineLength;
        int64_t sent = 0;
        if (!step(server_.sendAll(index_, family_, head, headLength, timeout)) ||
            !step(dataSendFile(s_, file.fd(), offset, n, timeout, sent)) || sent != n)
            return kJointFailed;
        offset += n;
        headLength = 0;
    }
    if (!fileUnchangedSince(file.fd(), begun)) return changedUnderReader();
    return sendEnd(sequence, 1, head, sizeof head, headLength, timeout);
}

int JointLoop::sendFileBlocks(platform::FileHandle& file, int64_t offset, int mode,
                              uint32_t sequence, const char* firstLine, int firstLength) {
    const auto& cfg = server_.settings;
    const std::size_t block = s_.loginFlag2 ? kJointBlockMax : kJointBlockSmall;
    const int64_t timeout = cfg.File_transfertimeout;
    // A file of more than one block goes from the file cache when nothing needs its bytes in
    // memory; a shorter one leaves with its lines in one send below.
    platform::FileStat st;
    const bool checked = mode > 0 && s_.jointCheck && cfg.Ftp_jointcrc;
    const bool sized = platform::statHandle(file.fd(), st) == 0;
    if (!checked && !(s_.dataTls && s_.dataTlsConn != nullptr) && sized &&
        st.size - offset > static_cast<int64_t>(block))
        return sendBlocksFromCache(file, offset, st, sequence, firstLine, firstLength);
    // The last block is read as long as the file was when opened, so that reaching its end
    // takes no further read that finds nothing.
    int64_t position = offset;
    char* data = buf_ + kJointReadOffset;
    char head[kJointReadOffset];
    char tail[kJointOutLine];
    // What goes out in front of the next block: the READ reply before the first one.
    std::memcpy(head, firstLine, static_cast<std::size_t>(firstLength));
    int headLength = firstLength;
    unsigned endFlag = 1;
    for (;;) {
        if (stopped()) return kJointFailed;
        const int64_t left = sized ? st.size - position : -1;
        const std::size_t want = left >= 0 && left < static_cast<int64_t>(block)
                                     ? static_cast<std::size_t>(left)
                                     : block;
        int64_t n = want > 0 ? platform::readFull(file.fd(), data, want) : 0;
        if (n <= 0) {
            if (n < 0) {
                ++server_.copyReadFailCount;
                endFlag = 0;
            }
            break;
        }
        // The file ended before the size it had at the READ: cut by another session.
        if (sized && static_cast<std::size_t>(n) < want) return changedUnderReader();
        uint64_t crc = 0;
        if (mode > 0 && s_.jointCheck && cfg.Ftp_jointcrc)
            crc = mode == 1 ? jointBlockCrc1(data, static_cast<std::size_t>(n))
                            : jointBlockCrc2(data, static_cast<std::size_t>(n));
        const int lineLength = dataLine(sequence, n, crc, head + headLength,
                                        sizeof head - static_cast<std::size_t>(headLength));
        if (lineLength < 0) return kJointFailed;
        headLength += lineLength;
        position += n;
        // A block shorter than the size read is the end of the file.
        const bool last = static_cast<std::size_t>(n) < block;
        int tailLength = 0;
        if (last) {
            if (sized && !fileUnchangedSince(file.fd(), st)) return changedUnderReader();
            tailLength = endLine(sequence, endFlag, tail, sizeof tail);
            if (tailLength < 0) return kJointFailed;
        }
        // Lines and block leave in one send: the lines go right in front of the block (the
        // buffer keeps room there) and the DEOF line right behind the last block.
        char* start = data - headLength;
        std::memcpy(start, head, static_cast<std::size_t>(headLength));
        std::memcpy(data + n, tail, static_cast<std::size_t>(tailLength));
        if (!step(server_.sendAll(index_, family_, start, headLength + n + tailLength, timeout)))
            return kJointFailed;
        headLength = 0;
        if (last) return 1;
    }
    if (endFlag == 1 && sized && !fileUnchangedSince(file.fd(), st)) return changedUnderReader();
    return sendEnd(sequence, endFlag, head, sizeof head, headLength, timeout);
}

bool JointLoop::nextRequest(JointRequest& req, int& end) {
    for (;;) {
        req = JointRequest();
        const int r = receiveRequest(req, server_.settings.Joint_cmdtimeout, false);
        if (r != 1 || std::strcmp(req.verb, "EXIT ") == 0) {
            end = r != 1 ? r : kJointDone;
            return false;
        }
        if (std::strcmp(req.verb, "FILE ") != 0) return true;
        if (answerFile(req) != 1) {
            end = kJointFailed;
            return false;
        }
        dropLine();
    }
}

int JointLoop::download() {
    const auto& cfg = server_.settings;
    for (;;) {
        JointRequest req;
        int end = kJointFailed;
        if (!nextRequest(req, end)) return end;
        if (std::strcmp(req.verb, "MDIR ") == 0) {
            uint64_t id = 0, extra = 0;
            unsigned seq = 0;
            ZR_PathTarget path;
            if (std::sscanf(req.numbers.c_str(), "%" SCNx64 " %x %" SCNx64, &id, &seq, &extra) <
                    2 ||
                !pathFor(req, path, false))
                return kJointFailed;
            platform::FileStat st;
            if (!reply(reply::kValue, id, replySequence(seq, 100, index_, 5),
                       root_.stat(path.rel, st) == 0 && st.isDir ? 1 : 0))
                return kJointFailed;
        } else if (std::strcmp(req.verb, "TFBS ") == 0) {
            if (answerTfbs(req, false) != 1) return kJointFailed;
        } else if (std::strcmp(req.verb, "READ ") == 0) {
            uint64_t id = 0;
            unsigned seq = 0;
            int64_t offset = 0;
            int mode = 0;
            ZR_PathTarget path;
            if (std::sscanf(req.numbers.c_str(), "%" SCNx64 " %x %" SCNd64 " %d", &id, &seq,
                            &offset, &mode) < 3 ||
                !pathFor(req, path, false))
                return kJointFailed;
            if (!cfg.Ftp_jointcrc) mode = 0;
            platform::FileHandle file;
            bool opened = root_.openFile(path.rel, platform::kOpenRead, file) == 0;
            if (opened && offset > 0 && platform::seekFile(file.fd(), offset, 0) != offset)
                opened = false;
            const uint32_t sequence = replySequence(seq, 120, index_, 5);
            // A READ ends what the client sent before it: nothing it pipelined counts.
            have_ = lineLength_ = 0;
            if (!opened) {
                if (!reply(reply::kOpenFailed, id, sequence)) return kJointFailed;
                continue;
            }
            // The 200 line goes out together with the first block, behind the replies held
            // (short lines of numbers: with the first DATA line they fit in front of a block).
            int len = platform::boundedFormat(text_, kJointOutLine, reply::kOpened, id, sequence);
            int lineLength =
                len < 0 ? -1 : signLine(text_, heldOut_ + held_, sizeof heldOut_ - held_);
            if (lineLength < 0) return kJointFailed;
            const int firstLength = static_cast<int>(held_) + lineLength;
            held_ = 0;
            if (sendFileBlocks(file, offset > 0 ? offset : 0, mode, sequence, heldOut_,
                               firstLength) != 1)
                return kJointFailed;
            continue;
        } else {
            return kJointFailed;
        }
        dropLine();
    }
}

// ---- upload --------------------------------------------------------------------------------

int JointLoop::spliceBlock(platform::FileHandle& file, std::size_t inBuffer, std::size_t length,
                           int64_t& written) {
    // What the line area holds of the block goes first, the rest straight from the socket
    // into the file.
    if (platform::writeFull(file.fd(), buf_ + lineLength_, inBuffer) != 0) {
        ++server_.copyWriteFailCount;
        return failWith(kStatusFileWriteFailed);
    }
    written += static_cast<int64_t>(inBuffer);
    int64_t got = 0;
    const ZR_Result r = s_.noteResult(dataRecvFileThrough(
        s_, pipe_, file.fd(), static_cast<int64_t>(length - inBuffer), static_cast<int64_t>(length),
        server_.settings.File_transfertimeout, got));
    written += got;
    if (r.code() == kStatusFileWriteFailed) {
        ++server_.copyWriteFailCount;
        return failWith(kStatusFileWriteFailed);
    }
    return step(r) ? 1 : kJointFailed;
}

int JointLoop::receiveFileBlocks(platform::FileHandle& file, int mode, int64_t& written) {
    const auto& cfg = server_.settings;
    const int64_t timeout = cfg.File_transfertimeout;
    for (;;) {
        JointRequest req;
        int r = receiveRequest(req, timeout, true);
        if (r != 1) return kJointFailed;
        if (std::strcmp(req.verb, "DATA ") == 0) {
            uint64_t random = 0, crc = 0;
            unsigned seq = 0;
            int length = 0;
            if (std::sscanf(req.numbers.c_str(), "%" SCNx64 " %x %d %" SCNx64, &random, &seq,
                            &length, &crc) != 4 ||
                length < 1 || length > static_cast<int>(kJointBlockMax))
                return kJointFailed;
            char* block = buf_ + lineLength_;
            std::size_t inBuffer = have_ - lineLength_;
            const bool checked = crc != 0 && cfg.Ftp_jointcrc && mode > 0;
            if (inBuffer < static_cast<std::size_t>(length) &&
                !sendHeld(server_.settings.Joint_cmdtimeout))
                return kJointFailed;
            if (!checked && inBuffer < static_cast<std::size_t>(length) &&
                length - inBuffer >= kJointSpliceMin && spliceReady()) {
                if (spliceBlock(file, inBuffer, static_cast<std::size_t>(length), written) != 1)
                    return kJointFailed;
                lineLength_ = have_;
                dropLine();
                continue;
            }
            if (inBuffer < static_cast<std::size_t>(length)) {
                int64_t got = 0;
                bool ended = false;
                if (!step(server_.recvData(
                        index_, family_, block + inBuffer,
                        static_cast<int64_t>(length) - static_cast<int64_t>(inBuffer), timeout, got,
                        ended)))
                    return kJointFailed;
                have_ += static_cast<std::size_t>(got);
            }
            if (checked) {
                uint64_t actual = mode == 1
                                      ? jointBlockCrc1(block, static_cast<std::size_t>(length))
                                      : jointBlockCrc2(block, static_cast<std::size_t>(length));
                if (actual != crc) {
                    ++server_.jointCheckFailCount;
                    return kJointFailed;
                }
            }
            if (platform::writeFull(file.fd(), block, static_cast<std::size_t>(length)) != 0) {
                ++server_.copyWriteFailCount;
                return failWith(kStatusFileWriteFailed);
            }
            written += length;
            lineLength_ += static_cast<std::size_t>(length);
            dropLine();
            continue;
        }
        if (std::strcmp(req.verb, "DEOF ") == 0) {
            uint64_t random = 0, mtime = 0, ctime = 0;
            unsigned seq = 0;
            if (std::sscanf(req.numbers.c_str(), "%" SCNx64 " %x %" SCNx64 " %" SCNx64, &random,
                            &seq, &mtime, &ctime) != 4)
                return kJointFailed;
            // The times go onto the file written, through its descriptor (Linux keeps no
            // creation time to set).
            (void)ctime;
            if (static_cast<int64_t>(mtime) > 0)
                platform::setHandleTimes(file.fd(), static_cast<int64_t>(mtime));
            if (file.close() != 0) {
                ++server_.copyWriteFailCount;
                return failWith(kStatusFileWriteFailed);
            }
            dropLine();
            return 1;
        }
        return kJointFailed;
    }
}

int JointLoop::upload() {
    const auto& cfg = server_.settings;
    for (;;) {
        JointRequest req;
        int end = kJointFailed;
        if (!nextRequest(req, end)) return end;
        if (std::strcmp(req.verb, "TFBS ") == 0) {
            if (answerTfbs(req, true) != 1) return kJointFailed;
        } else if (std::strcmp(req.verb, "MDIR ") == 0 || std::strcmp(req.verb, "DELD ") == 0 ||
                   std::strcmp(req.verb, "DELF ") == 0) {
            uint64_t id = 0, extra = 0;
            unsigned seq = 0;
            ZR_PathTarget path;
            int got =
                std::sscanf(req.numbers.c_str(), "%" SCNx64 " %x %" SCNx64, &id, &seq, &extra);
            if (got < 2 || !pathFor(req, path, true)) return kJointFailed;
            if (got < 3) extra = 0;
            platform::FileStat st;
            const bool there = root_.stat(path.rel, st) == 0;
            int result;
            if (req.verb[2] == 'I') {  // MDIR
                const int64_t when = static_cast<int64_t>(extra) > 0 ? static_cast<int64_t>(extra)
                                                                     : platform::kKeepTime;
                result = (there && st.isDir) || root_.makeDir(path.rel, when) == 0 ? 1 : 0;
            } else if (req.verb[3] == 'D') {  // DELD
                result = !(there && st.isDir) || root_.deleteTree(path.rel) == 0 ? 1 : 0;
            } else {  // DELF
                result = !(there && st.isRegular) || root_.removeFile(path.rel) == 0 ? 1 : 0;
            }
            if (!reply(reply::kValue, id, replySequence(seq, 100, index_, 6), result))
                return kJointFailed;
        } else if (std::strcmp(req.verb, "OPEN ") == 0) {
            uint64_t id = 0;
            unsigned seq = 0;
            int append = 0, mode = 0;
            ZR_PathTarget path;
            if (std::sscanf(req.numbers.c_str(), "%" SCNx64 " %x %d %d", &id, &seq, &append,
                            &mode) < 3 ||
                !pathFor(req, path, false))
                return kJointFailed;
            // The client waits for the answer before it sends data: anything behind the
            // OPEN line is out of step.
            if (have_ != lineLength_) return kJointFailed;
            if (!cfg.Ftp_jointcrc) mode = 0;
            // Security: the open refuses a symbolic link put in place of the file. One writer
            // per file: a file that another upload writes is not opened (answered 500).
            unsigned flags = platform::kOpenWrite | platform::kOpenCreate |
                             platform::kOpenNoFollow | platform::kOpenOneWriter |
                             (append ? platform::kOpenAppend : platform::kOpenTruncate);
            platform::FileHandle file;
            bool opened = root_.openFile(path.rel, flags, file) == 0;
            if (!reply(opened ? reply::kOpened : reply::kOpenFailed, id,
                       replySequence(seq, 120, index_, 5)))
                return kJointFailed;
            dropLine();
            if (!opened) continue;
            // A file is whole only at its DEOF; one cut before it keeps what arrived.
            int64_t written = 0;
            if (receiveFileBlocks(file, mode, written) != 1) {
                server_.logFailedUpload(index_, family_, path.local.c_str(), written,
                                        cause_.words());
                return kJointFailed;
            }
            continue;
        } else {
            return kJointFailed;
        }
        dropLine();
    }
}

// The head both loops share: the transfer buffer and the folder's root, then the requests of
// the one direction.
ZR_JointEnd runLoop(ZR_QornSvr& server, int index, int family, const ZR_PathTarget& folder,
                    bool upload) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kJointBufferSize]);
    if (!buffer) return ZR_JointEnd::kFailed;
    JointLoop loop(server, index, family, folder, buffer.get());
    if (!loop.openRoot()) return ZR_JointEnd::kFailed;
    const int result = loop.finish(upload ? loop.upload() : loop.download());
    if (result == kJointDone) return ZR_JointEnd::kExit;
    return result == kJointStopped ? ZR_JointEnd::kStopped : ZR_JointEnd::kFailed;
}

// Shared start of STOM and RETM; admitted when the loop may run (folder filled).
ZR_Admission admitJoint(ZR_QornSvr& server, int index, int family, char* param, bool upload,
                        ZR_PathTarget& folder) {
    ZR_FtpSession& s = *server.session(index, family);
    if (ZR_Admission a = admitTransferCommand(server, index, family, param, upload);
        a != ZR_Admission::kAdmitted)
        return a;
    auto no = [&](const char* text) { return refuseTransfer(server, index, family, text); };
    if (s.jointClientKey == 0 && s.jointServerValue == 0) return no(reply::kParameterNotReady);
    if (!isDataChannelReady(s)) return no(reply::kConnectModeNotReady);
    if (!server.replyFixed(index, family, reply::kStartConnectAndTransfer))
        return ZR_Admission::kReplyFailed;
    const ZR_DataOpen opened = server.openDataConnection(index, family, false);
    if (opened == ZR_DataOpen::kConnectFailed) return no(reply::kDataStreamConnectFailed);
    if (opened == ZR_DataOpen::kTlsFailed) return no(reply::kDataStreamSslConnectFailed);
    if (!cwdToTarget(server.pathContext(index, family), folder)) return no(reply::kBadWorkDirFound);
    if (!folder.local.empty() && server.settings.Extend_security &&
        !server.isPathInAllowedArea(index, family, folder.local.c_str())) {
        s.statusCode = upload ? kStatusAreaJointUpload : kStatusAreaJointDownload;
        return no(reply::kSecurityError);
    }
    if (rootMoved(folder.root)) return no(reply::kFolderMoved);
    return ZR_Admission::kAdmitted;
}

bool runJoint(ZR_QornSvr& server, int index, int family, char* param, bool upload) {
    ZR_PathTarget folder;
    if (ZR_Admission a = admitJoint(server, index, family, param, upload, folder);
        a != ZR_Admission::kAdmitted)
        return refusalSent(a);
    ZR_FtpSession& s = *server.session(index, family);
    const ZR_JointEnd result = upload ? server.jointUploadLoop(index, family, folder)
                                      : server.jointDownloadLoop(index, family, folder);
    if (result == ZR_JointEnd::kStopped) {
        s.stopRequested = true;
        return false;
    }
    s.skipDataShutdown = true;
    return server.replyLine(index, family, kJointDoneReply,
                            result == ZR_JointEnd::kExit ? 226 : 426);
}

}  // namespace

bool ZR_QornSvr::cmdJkey(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    uint64_t key = 0;
    unsigned mode = 0;
    int got = std::sscanf(param, "%" SCNx64 " %u", &key, &mode);
    if (got < 1 || key == 0) return replyFixed(index, family, reply::kBadParameter);
    if (got < 2) mode = 0;
    s.jointClientKey = key;
    if (!settings.Ftp_jointcrc || mode > 2) mode = 0;
    s.jointCheck = mode != 0;
    s.jointServerValue = s.nextRandom();
    return replyLine(index, family, reply::kJkey, s.jointCheck ? 201u : 200u, s.jointServerValue);
}

bool ZR_QornSvr::cmdRetm(int index, int family, char* param) {
    return runJoint(*this, index, family, param, false);
}

bool ZR_QornSvr::cmdStom(int index, int family, char* param) {
    return runJoint(*this, index, family, param, true);
}

ZR_JointEnd ZR_QornSvr::jointDownloadLoop(int index, int family, const ZR_PathTarget& folder) {
    return runLoop(*this, index, family, folder, false);
}

ZR_JointEnd ZR_QornSvr::jointUploadLoop(int index, int family, const ZR_PathTarget& folder) {
    return runLoop(*this, index, family, folder, true);
}

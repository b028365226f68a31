// Joint transfers: many files over one data connection. The line primitives (send bytes, read
// one line, send a line and read its reply), the joint download (FILE, TFBS, READ, then DATA
// records closed by DEOF) and the joint upload (FILE, TFBS, OPEN, DATA records, DEOF).
#include <openssl/ssl.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/engine/asyncfile.h"
#include "client/engine/localhelp.h"
#include "client/engine/qornclient.h"
#include "client/engine/slotstate.h"
#include "client/engine/tlsio.h"
#include "foundations/sockethelp.h"
#include "foundations/utf8path.h"
#include "platform/boundedfolder.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/thread.h"
#include "ftpcheck/jointcheck.h"

namespace {

using namespace engine_result;
using namespace slotstate;

constexpr size_t kJointReplyMax = 2048;
constexpr size_t kJointLineArea = 4096;
// A line is read with whatever follows it, up to this many bytes: a small file's reply,
// record, block and end line then come in one receive.
constexpr size_t kJointReceiveArea = 16384;
constexpr size_t kShortestSignedLine = 50;
constexpr int kJointBlockMax = 524288;
constexpr int kJointBlockOld = 507904;
constexpr size_t kReplySize = 4096;
// jointDownloadRead: READ was sent and answered, the data phase may follow.
constexpr int kJointReadAnswered = 2;

}  // namespace

// ---- line primitives ----------------------------------------------------------------------

int ZR_QornClient::SendJointLine(ZR_QornClient_Slot* s, const char* bytes, int length,
                                 int timeoutSeconds) {
    const int timeout = timeoutSeconds <= 5 ? dataIdleTimeout : timeoutSeconds;
    if (stopping(s)) return kStopped;
    if (s->broken) return kJointUnusable;
    if (length <= 0) return length;
    const bool tls = s->dataTls != nullptr;
    int sent = 0;
    bool wantRead = false;
    uint64_t last = platform::tickCount64();
    while (sent < length && !stopping(s)) {
        const int n = dataSend(s, tls, bytes + sent, static_cast<size_t>(length - sent), wantRead);
        if (n < 0) break;
        if (n > 0) {
            sent += n;
            last = platform::tickCount64();
            continue;
        }
        if (platform::tickCount64() - last > static_cast<uint64_t>(timeout) * 1000)
            return kJointSendFailed;
    }
    return sent;
}

int ZR_QornClient::ReadJointLine(ZR_QornClient_Slot* s, int timeoutSeconds, int* replyCode) {
    if (replyCode) *replyCode = 0;
    if (stopping(s)) return kStopped;
    if (s->broken) return kReplyBroken;
    const int timeout = timeoutSeconds <= 5 ? effectiveCommandTimeout() : timeoutSeconds;
    const uint64_t start = platform::tickCount64();
    const bool tls = s->dataTls != nullptr;
    bool fresh = true, wantWrite = false;
    char* buf = s->dataBuffer.get();
    while (!stopping(s)) {
        if (fresh && s->dataCount > 1) {
            const char* end =
                static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(s->dataCount)));
            if (end != nullptr && end > buf && end[-1] == '\r') {
                const int len = static_cast<int>(end - buf) + 1;
                if (len > 5) {
                    if (replyCode) *replyCode = std::atoi(buf);
                    return len;
                }
            }
        }
        if (!fresh && platform::tickCount64() - start > static_cast<uint64_t>(timeout) * 1000)
            return kReplyTimeout;
        if (static_cast<size_t>(s->dataCount) >= kJointLineArea) return kReplyTooLong;
        fresh = false;
        const size_t area = std::min<size_t>(kJointReceiveArea, s->dataCapacity);
        const int n = dataReceive(s, tls, buf + s->dataCount,
                                  area - static_cast<size_t>(s->dataCount), wantWrite);
        if (n < 0) return tls ? kReplyWaitFailed : kReplyReceiveFailed;
        if (n > 0) {
            s->dataCount += n;
            if (static_cast<uint64_t>(s->dataCount) > s->dataCapacity) {
                setError(s, tls ? "Bad value of joint ssl read data bytes 2"
                                : "Bad value of joint read data bytes 1");
                return kReplyBeyondBuffer;
            }
            buf[s->dataCount] = '\0';
            fresh = true;
        }
    }
    return 0;
}

int ZR_QornClient::JointCommand(ZR_QornClient_Slot* s, const char* line, int length, int* replyCode,
                                char* reply, int replySize) {
    if (replyCode) *replyCode = 0;
    if (length <= 2) return kJointEnded;
    if (!s->dataBuffer) return kJointUnusable;
    if (stopping(s)) return kStopped;
    if (s->broken) return kJointUnusable;
    if (SendJointLine(s, line, length, dataIdleTimeout) < length) return kJointSendFailed;
    if (stopping(s)) return kStopped;
    s->dataCount = 0;
    const int n = ReadJointLine(s, dataIdleTimeout + 30, replyCode);
    if (n < 5 || n > static_cast<int>(kJointReplyMax)) return kJointNoReply;
    return takeJointLine(s, n, reply, replySize);
}

int ZR_QornClient::takeJointLine(ZR_QornClient_Slot* s, int n, char* out, int outSize) {
    char* buf = s->dataBuffer.get();
    const bool fits = out == nullptr || n < outSize;
    if (out != nullptr && fits) {
        std::memcpy(out, buf, static_cast<size_t>(n));
        out[n] = '\0';
    }
    std::memmove(buf, buf + n, static_cast<size_t>(s->dataCount - n));
    s->dataCount -= n;
    buf[s->dataCount] = '\0';
    return fits ? n : 0;
}

// ---- shared pieces of both directions -------------------------------------------------------

namespace {

// The check value after the last '|' (replies) or the first '|' (records) of a line ended by
// CR LF must match the line's text.
enum class Check { kOk, kNoBar, kNoEnd, kShort, kNoDigest, kMismatch };

Check checkLine(const char* line, int length, bool lastBar, uint64_t serverValue,
                uint64_t clientKey, std::string& text) {
    const std::string l(line, static_cast<size_t>(length));
    const size_t bar = lastBar ? l.rfind('|') : l.find('|');
    if (bar == std::string::npos) return Check::kNoBar;
    const size_t end = l.find("\r\n", bar);
    if (end == std::string::npos) return Check::kNoEnd;
    if (end - bar - 1 < kShortestSignedLine) return Check::kShort;
    text = l.substr(0, bar);
    char digest[72];
    if (!jointLineDigest(text.c_str(), serverValue, clientKey, digest)) return Check::kNoDigest;
    if (end - bar - 1 < kDigestCompare ||
        l.compare(bar + 1, kDigestCompare, digest, kDigestCompare) != 0)
        return Check::kMismatch;
    return Check::kOk;
}

const char* replyCheckText(Check c) {
    switch (c) {
    case Check::kNoBar: return "Bad type of joint response from server 1";
    case Check::kNoEnd: return "Bad type of joint response from server 2";
    case Check::kShort: return "Bad type of joint response from server 3";
    case Check::kNoDigest: return "Bad type of joint response from server 4";
    case Check::kMismatch: return "Response crc failed";
    default: return "";
    }
}

// The figures of a FILE reply ("<id> <sequence> <status> <size> <time>" after the code);
// false when any is missing.
bool parseFileReply(const std::string& replyText, int& status, int64_t& size, int64_t& time) {
    uint64_t id = 0;
    unsigned sequence = 0;
    return std::sscanf(replyText.c_str() + 4, "%" SCNx64 " %x %d %" SCNd64 " %" SCNd64, &id,
                       &sequence, &status, &size, &time) == 5;
}

// The byte count of a TFBS reply ("<id> <sequence> <count> ... *<digest>"); false when it is
// missing. star: the position of the '*' that precedes the service's digest.
bool parseTailReply(const std::string& replyText, size_t star, int& count) {
    uint64_t id = 0;
    unsigned sequence = 0;
    return star != std::string::npos &&
           std::sscanf(replyText.c_str() + 4, "%" SCNx64 " %x %d", &id, &sequence, &count) == 3;
}

// Whether the digest after the reply's '*' (blanks skipped) is the local tail's.
bool tailDigestMatches(const std::string& replyText, size_t star, const char* mine) {
    size_t v = star + 1;
    while (v < replyText.size() && replyText[v] == ' ') ++v;
    return replyText.size() - v >= kDigestCompare &&
           replyText.compare(v, kDigestCompare, mine, kDigestCompare) == 0;
}

// The skip rule of both directions: a local file of the remote file's size and, with the
// file-time flag, its modification time is taken for a copy of it.
bool sameCopy(int64_t localSize, int64_t localTime, int64_t remoteSize, int64_t remoteTime,
              bool fileTime) {
    return localSize == remoteSize && (!fileTime || localTime == remoteTime);
}

}  // namespace

void ZR_QornClient::jointLogSkip(const ZR_QornClient_Slot* s, bool upload, int64_t size) {
    char skip[64];
    std::snprintf(skip, sizeof skip, upload ? "Skip size: %" PRId64 : "Skip : %" PRId64, size);
    logAlways(s, skip, kLogInfo);
    s->taskKeptBytes += size;
}

void ZR_QornClient::passListedCopies(const ZR_QornClient_Slot* s, const std::string& localBase,
                                     const std::vector<ZR_ListedFile>& listed, bool upload,
                                     bool fileTime, std::vector<std::string>& names,
                                     const ZR_TreeCounters& total) {
    if (listed.empty() || names.empty()) return;
    std::unordered_map<std::string_view, const ZR_ListedFile*> byName;
    byName.reserve(listed.size());
    for (const ZR_ListedFile& f : listed) byName.emplace(f.name, &f);
    int32_t passed = 0;
    std::vector<std::string> rest;
    rest.reserve(names.size());
    for (std::string& name : names) {
        const auto found = byName.find(name);
        const std::string path = localBase + name;
        int64_t size = 0, created = 0, modified = 0;
        if (found != byName.end() && utf8StatFile(path.c_str(), &size, &created, &modified) &&
            sameCopy(size, modified, found->second->size, found->second->time, fileTime)) {
            // The lines a joint transfer logs for a file it skips: the file, then the skip.
            logAlways(s, (upload ? path : name).c_str(), kLogInfo);
            jointLogSkip(s, upload, size);
            ++passed;
        } else {
            rest.push_back(std::move(name));
        }
    }
    names = std::move(rest);
    total.add(0, 0, passed);
}

int ZR_QornClient::jointCheckedCommand(ZR_QornClient_Slot* s, const char* text, int& code,
                                       std::string& replyText) {
    char line[2400];
    const int n = signJointLine(s, text, line, sizeof line);
    if (n < 0) return 0;
    if (!s->dataBuffer || stopping(s) || s->broken ||
        SendJointLine(s, line, n, dataIdleTimeout) < n) {
        setError(s, "Send joint cmd failed 01");
        return kJointEnded;
    }
    s->dataCount = 0;
    return jointCheckedReply(s, code, replyText);
}

int ZR_QornClient::jointCheckedReply(ZR_QornClient_Slot* s, int& code, std::string& replyText,
                                     const char* noReply) {
    char reply[kJointReplyMax + 1];
    code = 0;
    int n = ReadJointLine(s, dataIdleTimeout + 30, &code);
    if (n >= 5 && n <= static_cast<int>(kJointReplyMax) && !stopping(s))
        n = takeJointLine(s, n, reply, sizeof reply);
    else
        n = -1;
    if (n <= 0) {
        setError(s, noReply);
        return kJointEnded;
    }
    const Check c = checkLine(reply, n, true, s->jointValue, s->jointKey, replyText);
    if (c != Check::kOk) {
        setError(s, replyCheckText(c));
        return kJointEnded;
    }
    return 1;
}

int ZR_QornClient::jointFileRequest(ZR_QornClient_Slot* s, const ZR_JointCounter& counter,
                                    const std::string& name, int& status, int64_t& size,
                                    int64_t& time) {
    char text[2200];
    std::snprintf(text, sizeof text, "FILE %" PRIx64 " %x *%s", counter.id, counter.sequence,
                  name.c_str());
    int code = 0;
    std::string replyText;
    const int r = jointCheckedCommand(s, text, code, replyText);
    if (r <= 0) return r;
    const char* bad = code < 200 || code > 299 ? "Response code failed"
                      : !parseFileReply(replyText, status, size, time)
                          ? "Bad type of joint response from server 5"
                          : nullptr;
    if (bad == nullptr) return 1;
    setError(s, bad);
    return kJointEnded;
}

int ZR_QornClient::signJointLine(ZR_QornClient_Slot* s, const char* text, char* out,
                                 size_t outSize) {
    char digest[72];
    if (!jointLineDigest(text, s->jointValue, s->jointKey, digest)) return kJointEnded;
    const int n = platform::boundedFormat(out, outSize, "%s|%s\r\n", text, digest);
    return n >= static_cast<int>(kShortestSignedLine) ? n : kJointEnded;
}

int ZR_QornClient::jointPrepare(ZR_QornClient_Slot* s, const char* remoteFolder, int protectCode,
                                const char* command, bool* tls, int kind) {
    char reply[kReplySize + 1];
    int code = 0;
    if (remoteFolder != nullptr) {
        const int r = changeToTaskFolder(s, remoteFolder);
        if (r != 1) return r;
    }
    if (s->commandProtect && s->protectLevel > 0) {
        const int r = CommandProtect(s, protectCode, "*");
        if (r < 0) return r;
    }
    s->jointKey = MakeRandom64();
    if (s->jointKey <= 100) s->jointKey += 1234;
    const char mode = s->serverVersion >= 400 && jointCheckOption ? '2' : ' ';
    const int n = platform::boundedFormat(s->commandBuffer, kCommandBufferSize,
                                          "JKEY %" PRIx64 " %c\r\n", s->jointKey, mode);
    if (n < 6) {
        setError(s, "JKEY command failed 1");
        return kCommandTooLong;
    }
    if (SendCommand(s, s->commandBuffer, static_cast<size_t>(n), reply, sizeof reply,
                    effectiveCommandTimeout(), &code) <= 0)
        return kCommandNotSent;
    if (code < 200 || code > 299) {
        setError(s, "Joint transfer failed for bad response 1");
        return 0;
    }
    if (std::sscanf(reply + 4, "%" SCNx64, &s->jointValue) != 1) {
        setError(s, "Joint transfer failed for bad response 2");
        return 0;
    }
    return OpenDataConnectAIO(s, false, command, tls, kind);
}

int32_t ZR_QornClient::jointCheckMode(const ZR_QornClient_Slot* s) const {
    // The mode asks the service for block check values: 1 below version 4.00, 2 from it on.
    if (!jointCheckOption || !s->jointCheck) return 0;
    return s->serverVersion < 400 ? 1 : 2;
}

void ZR_JointCounter::start(uint32_t threadId, uint64_t random) {
    sequence = threadId % 5000 + platform::tickCount() % 20000 + 217;
    id = random;
}

void ZR_JointCounter::advance(uint32_t seqMod, uint32_t seqAdd, uint32_t seqLow, uint32_t idMod,
                              uint64_t idAdd, uint64_t idLow) {
    sequence += platform::tickCount() % seqMod;
    sequence += (sequence + seqAdd > 10) ? seqAdd : seqLow;
    id = std::rotl(id + platform::tickCount() % idMod, 1);
    id += (id + idAdd > 1000) ? idAdd : idLow;
}

int ZR_QornClient::jointFinish(ZR_QornClient_Slot* s, bool aborted, ZR_JointCounter& counter) {
    if (!aborted) {
        char text[80], line[200];
        counter.advance(27, 7, 58, 1028, 21, 2206);
        std::snprintf(text, sizeof text, "EXIT %" PRIx64 " %x 0", counter.id, counter.sequence);
        const int n = signJointLine(s, text, line, sizeof line);
        int code = 0;
        if (n > 0) JointCommand(s, line, n, &code, nullptr, 0);
    }
    CloseData(s);
    if (stopping(s)) return kStopped;
    int code = 0;
    if (ReadFullLine(s, effectiveCommandTimeout(), &code, true) <= 0) {
        s->broken = 1;
        return kNoFinalReply;
    }
    return code >= 200 && code <= 299 && !aborted ? 1 : 0;
}

// ---- joint download -------------------------------------------------------------------------

namespace {

// Security: "." and ".." name the folder itself or its parent, never a file in it.
bool plainJointName(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.size() < 1500 &&
           std::strpbrk(n.c_str(), "\"*/:<>?\\|") == nullptr && !hasControlCharacters(n.c_str());
}

std::string withSlash(const char* folder) {
    std::string f = folder ? folder : "";
    if (!f.empty() && f.back() != '/') f.push_back('/');
    return f;
}

// The log line of a file whose local name holds something a download does not write over.
constexpr char kLocalNameTaken[] = ": not written, a link or folder has its name here";

// What a download finds under a file's local name. Only a plain file is written over or
// continued; anything else (a link, a folder, a FIFO) fails that one file in words.
enum class LocalName { kFree, kPlainFile, kTaken };

LocalName localNameAt(const std::string& path) {
    platform::FileStat st;
    if (platform::lstatPath(path.c_str(), st) != 0) return LocalName::kFree;
    return st.isRegular && !st.isSymlink ? LocalName::kPlainFile : LocalName::kTaken;
}

// Opens the local file a download writes, never through a link in its name: a link put there
// since the name was looked at fails the open (ELOOP) instead of leading elsewhere.
std::FILE* openDownloadTarget(const std::string& path, bool resume) {
    using namespace platform;
    const unsigned flags = resume ? kOpenReadWrite | kOpenNoFollow
                                  : kOpenWrite | kOpenCreate | kOpenTruncate | kOpenNoFollow;
    FileHandle h;
    if (openFile(path.c_str(), flags, h) != 0) return nullptr;
    return adoptAsStdioFile(h, resume ? "r+b" : "wb");
}

}  // namespace

int ZR_QornClient::JointDownloadNames(ZR_QornClient_Slot* s, const char* nameList,
                                      const char* localFolder, const char* remoteFolder,
                                      bool skipIdentical, bool fileTime, bool continueMode,
                                      int64_t* bytes, int32_t* failed, int32_t* done) {
    if (s->broken || s->abort || !s->loggedIn) return kNotActive;
    if (!s->sessionUsable) return kNeedLogin;
    if (nameList == nullptr || nameList[0] == '\0') return 0;
    std::vector<std::string> names;
    for (const char* p = nameList;;) {
        const char* crlf = std::strstr(p, "\r\n");
        if (crlf == nullptr || crlf == p) break;
        std::string n(p, crlf);
        if (n != "." && n != ".." && plainJointName(n)) names.push_back(std::move(n));
        p = crlf + 2;
    }
    return JointDownload(s, localFolder, remoteFolder, names, skipIdentical, fileTime, bytes,
                         failed, done, continueMode);
}

int ZR_QornClient::JointDownloadFolder(ZR_QornClient_Slot* s, const char* localFolder,
                                       const char* remoteFolder, bool skipIdentical, bool fileTime,
                                       bool continueMode, int64_t* bytes, int32_t* failed,
                                       int32_t* done) {
    if (s->broken || s->abort || !s->loggedIn) return kNotActive;
    if (!s->sessionUsable) return kNeedLogin;
    bool refused = false;
    const int64_t listed = List(s, remoteFolder, &refused);
    if (listed <= 0) return static_cast<int>(listed);
    if (!s->dataBuffer) return kNoListBuffer;
    std::vector<std::string> names;
    const std::string text(s->dataBuffer.get(), static_cast<size_t>(s->dataCount));
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        const size_t bar = line.find('|');
        if (line.size() < 4 || bar == std::string::npos) continue;
        const std::string n = line.substr(bar + 1);
        if (n.size() >= 1 && n.size() <= 1499 && n != "." && n != ".." && plainJointName(n))
            names.push_back(n);
    }
    s->dataCount = 0;
    return JointDownload(s, localFolder, remoteFolder, names, skipIdentical, fileTime, bytes,
                         failed, done, continueMode);
}

int ZR_QornClient::JointDownload(ZR_QornClient_Slot* s, const char* localFolder,
                                 const char* remoteFolder, const std::vector<std::string>& names,
                                 bool, bool fileTime, int64_t* bytes, int32_t* failed,
                                 int32_t* done, bool continueMode) {
    if (const int usable = slotUsable(s, true); usable != kSlotUsable) return usable;
    if (localFolder == nullptr || localFolder[0] == '\0') return 0;
    *bytes = 0;
    *failed = *done = 0;
    if (!utf8DirExists(localFolder)) MakePathRecursive(localFolder);
    // Security: the folder is opened once and every file is looked at and written through
    // that descriptor, so that the folder swapped for a link meanwhile leads nowhere else.
    platform::BoundedFolder into;
    if (!utf8DirExists(localFolder) || into.open(localFolder) != 0) {
        setError(s, "Local path not exist");
        return 0;
    }
    CloseData(s);
    s->dataCount = 0;
    if (!ensureDataBuffer(s)) {
        setError(s, "Out of file buff memory");
        return kNoDataBuffer;
    }
    if (names.empty()) return 1;
    bool tls = false;
    int r = jointPrepare(s, remoteFolder, 1, "RETR *\r\n", &tls, kDataJointDownload);
    if (r <= 0) return r;
    const std::string folder = withSlash(into.pathThrough().c_str());
    ZR_JointCounter counter;
    counter.start(s->threadId, MakeRandom64());
    bool aborted = false;
    const int checkMode = jointCheckMode(s);
    std::vector<const std::string*> wanted;
    for (const std::string& name : names)
        if (name.size() < 980 && name != "." && name != "..") wanted.push_back(&name);
    ZR_JointSent sent;  // what of the current file's requests is on its way
    for (size_t i = 0; i < wanted.size(); ++i) {
        const std::string* next = i + 1 < wanted.size() ? wanted[i + 1] : nullptr;
        ZR_JointSent nextSent;
        const int one = jointDownloadOne(s, folder, *wanted[i], next, fileTime, continueMode,
                                         checkMode, counter, bytes, sent, nextSent);
        sent = nextSent;
        if (one == 1)
            ++*done;
        else
            ++*failed;
        if (one < 0) {
            aborted = true;
            break;
        }
        if (stopping(s)) break;
    }
    return jointFinish(s, aborted, counter);
}

bool ZR_QornClient::jointSendRequests(ZR_QornClient_Slot* s, const std::string& folder,
                                      const std::string& name, int checkMode,
                                      ZR_JointCounter& counter, ZR_JointSent& sent) {
    char text[2200], lines[4800];
    counter.advance(27, 7, 58, 1028, 21, 2206);
    std::snprintf(text, sizeof text, "FILE %" PRIx64 " %x *%s", counter.id, counter.sequence,
                  name.c_str());
    int n = signJointLine(s, text, lines, sizeof lines);
    if (n < 0) {
        setError(s, "Send joint cmd failed 01");
        return false;
    }
    // Without a local copy nothing in FILE's answer changes the READ that follows it.
    const bool withRead = localNameAt(folder + name) == LocalName::kFree;
    if (withRead) {
        counter.advance(27, 7, 58, 1028, 23, 2208);
        std::snprintf(text, sizeof text, "READ %" PRIx64 " %x 0 %d *%s", counter.id,
                      counter.sequence, checkMode, name.c_str());
        const int more = signJointLine(s, text, lines + n, sizeof lines - static_cast<size_t>(n));
        if (more < 0) {
            setError(s, "Send joint cmd failed 01");
            return false;
        }
        n += more;
    }
    if (stopping(s) || SendJointLine(s, lines, n, dataIdleTimeout) != n) {
        setError(s, "Send joint cmd failed 01");
        return false;
    }
    sent.file = true;
    sent.read = withRead;
    return true;
}

// Sets the reason the joint exchange ends with and returns kJointEnded.
int ZR_QornClient::jointEnd(ZR_QornClient_Slot* s, const char* why) {
    setError(s, why);
    return kJointEnded;
}

// Exchanges a signed joint line whose reply must pass its check: 1 with the reply's code and
// checked text, 0 when the service did not answer it (the file fails), kJointEnded abort.
int ZR_QornClient::jointSignedExchange(ZR_QornClient_Slot* s, const char* line, int length,
                                       int& code, std::string& replyText) {
    char reply[kJointReplyMax + 1];
    const int n = JointCommand(s, line, length, &code, reply, sizeof reply);
    if (n < 0) return jointEnd(s, "Send joint cmd failed 05");
    if (n == 0) return 0;
    const Check c = checkLine(reply, n, true, s->jointValue, s->jointKey, replyText);
    if (c != Check::kOk) return jointEnd(s, replyCheckText(c));
    return 1;
}

// TFBS, the tail probe both directions resume with: 1 with the reply's checked text, the place of
// its '*' and the sample count it reports; the reasons `why` (bad code, no '*', bad count) end
// the exchange; 0 or kJointEnded as jointCheckedCommand.
int ZR_QornClient::jointTailProbe(ZR_QornClient_Slot* s, const char* text,
                                  const ZR_JointTailReasons& why, std::string& replyText,
                                  size_t& star, int& count) {
    int code = 0;
    const int r = jointCheckedCommand(s, text, code, replyText);
    if (r <= 0) return r;
    if (code < 200 || code > 299) return jointEnd(s, why.code);
    star = replyText.find('*', 4);
    if (star == std::string::npos) return jointEnd(s, why.star);
    if (!parseTailReply(replyText, star, count)) return jointEnd(s, why.count);
    if (s->dataCount != 0) return jointEnd(s, "Fatal error: joint buffer must be zero");
    return 1;
}

// FILE's answer for the current file of a joint download: 1 with the file's status, size and
// time, kJointEnded abort.
int ZR_QornClient::jointFileAnswer(ZR_QornClient_Slot* s, int& status, int64_t& remoteSize,
                                   int64_t& remoteTime) {
    int code = 0;
    std::string replyText;
    if (jointCheckedReply(s, code, replyText) != 1) return kJointEnded;
    status = 0;
    remoteSize = remoteTime = 0;
    if (code < 200 || code > 299) return jointEnd(s, "Response code failed");
    if (!parseFileReply(replyText, status, remoteSize, remoteTime))
        return jointEnd(s, "Bad type of joint response from server 5");
    // No file has fewer than 0 bytes; its READ may already be answered, so the exchange ends.
    if (status > 0 && remoteSize < 0) return jointEnd(s, "Remote file size is negative");
    return 1;
}

// Whether the local copy of a downloaded file can be continued: it must end as the remote file
// does at the same place. 1 with resume set, 0 or kJointEnded as jointTailProbe.
int ZR_QornClient::jointDownloadResume(ZR_QornClient_Slot* s, const std::string& path,
                                       const std::string& name, int64_t localSize,
                                       ZR_JointCounter& counter, bool& resume) {
    uint8_t sample[512];
    char mine[72];
    if (ReadTailSample(path.c_str(), sample, localSize - 512) != 512 ||
        !fileTailDigest(sample, 512, mine))
        return 1;
    char text[2200];
    counter.advance(27, 7, 58, 1028, 21, 2206);
    std::snprintf(text, sizeof text, "TFBS %" PRIx64 " %x %" PRIx64 " *%s", counter.id,
                  counter.sequence, static_cast<uint64_t>(localSize - 512), name.c_str());
    static constexpr ZR_JointTailReasons why = {"Response code failed for break-continue",
                                                "Response code failed for break-continue 2",
                                                "Bad type of joint response of break-continue"};
    std::string replyText;
    size_t star = 0;
    int count = 0;
    const int r = jointTailProbe(s, text, why, replyText, star, count);
    if (r <= 0) return r;
    resume = count == 512 && tailDigestMatches(replyText, star, mine);
    return 1;
}

// The local side of a downloaded file whose READ waited for FILE's answer: skips an identical
// copy, makes an empty file, or sends READ (from the end of a copy that can be continued).
// kJointReadAnswered with READ's reply code in code; otherwise the file's result.
int ZR_QornClient::jointDownloadRead(ZR_QornClient_Slot* s, const std::string& path,
                                     const std::string& name, const ZR_JointRemote& remote,
                                     bool fileTime, bool continueMode, int checkMode,
                                     ZR_JointCounter& counter, int& code, bool& resume,
                                     int64_t& localSize) {
    if (remote.status <= 0) {
        logAlways(s, name.c_str(), kLogFailed);
        return 0;
    }
    if (s->dataCount != 0) return jointEnd(s, "Fatal error: joint buffer must be zero");
    // Security: only a plain file is written over; a link in its name (one planted to lead the
    // data outside the folder) or a folder fails this file alone, before its READ.
    if (localNameAt(path) == LocalName::kTaken) {
        logAlways(s, (name + kLocalNameTaken).c_str(), kLogFailed);
        return 0;
    }
    int64_t localCreate = 0, localModify = 0;
    const bool haveLocal = utf8StatFile(path.c_str(), &localSize, &localCreate, &localModify);
    if (haveLocal && sameCopy(localSize, localModify, remote.size, remote.time, fileTime)) {
        jointLogSkip(s, false, localSize);
        return 1;
    }
    if (continueMode && s->serverVersion >= 413 && haveLocal && localSize > kResumeMinLocal &&
        remote.size > kResumeMinRemote && localSize < remote.size) {
        const int r = jointDownloadResume(s, path, name, localSize, counter, resume);
        if (r <= 0) return r;
        if (resume) s->taskKeptBytes += localSize;
    }
    if (remote.size <= 0) {
        std::FILE* f = openDownloadTarget(path, false);
        if (f == nullptr) {
            logAlways(s, name.c_str(), kLogFailed);
            return 0;
        }
        const bool timed = remote.time < 1 || platform::setStdioFileTimes(f, remote.time) == 0;
        std::fclose(f);
        return timed ? 1 : 0;
    }
    // READ; the local file is opened only once the service has accepted it.
    char text[2200], line[2400];
    counter.advance(27, 7, 58, 1028, 23, 2208);
    if (resume)
        std::snprintf(text, sizeof text, "READ %" PRIx64 " %x %" PRId64 " %d *%s", counter.id,
                      counter.sequence, localSize, checkMode, name.c_str());
    else
        std::snprintf(text, sizeof text, "READ %" PRIx64 " %x 0 %d *%s", counter.id,
                      counter.sequence, checkMode, name.c_str());
    const int n = signJointLine(s, text, line, sizeof line);
    if (n < 0) return 0;
    std::string replyText;
    const int r = jointSignedExchange(s, line, n, code, replyText);
    return r == 1 ? kJointReadAnswered : r;
}

// One file of a joint download: 1 done, 0 failed (the exchange goes on), kJointEnded abort.
int ZR_QornClient::jointDownloadOne(ZR_QornClient_Slot* s, const std::string& folder,
                                    const std::string& name, const std::string* next, bool fileTime,
                                    bool continueMode, int checkMode, ZR_JointCounter& counter,
                                    int64_t* bytes, ZR_JointSent& sent, ZR_JointSent& nextSent) {
    logAlways(s, name.c_str(), kLogInfo);
    const std::string path = folder + name;
    // FILE, and READ with it when there is no local copy; their replies come in this order.
    if (!sent.file && !jointSendRequests(s, folder, name, checkMode, counter, sent))
        return kJointEnded;
    ZR_JointRemote remote;
    if (jointFileAnswer(s, remote.status, remote.size, remote.time) != 1) return kJointEnded;
    int code = 0;
    bool resume = false;
    int64_t localSize = 0;
    if (sent.read) {
        std::string replyText;
        if (jointCheckedReply(s, code, replyText) != 1) return kJointEnded;
        if (remote.status <= 0 && code >= 200 && code <= 299) {
            // The file was made between the two requests: its data is on its way, of a size
            // FILE could not tell.
            remote.status = 1;
            remote.size = -1;
        }
    } else {
        const int r = jointDownloadRead(s, path, name, remote, fileTime, continueMode, checkMode,
                                        counter, code, resume, localSize);
        if (r != kJointReadAnswered) return r;
    }
    // The service has taken this file's READ and dropped whatever it had received behind it:
    // the next file's requests can go out now, to be answered right after this file's data.
    if (next != nullptr && !jointSendRequests(s, folder, *next, checkMode, counter, nextSent))
        return kJointEnded;
    if (code < 200 || code > 299) {
        if (remote.status <= 0) logAlways(s, name.c_str(), kLogFailed);
        return 0;
    }
    return jointDownloadFile(s, path, name, remote, resume, localSize, checkMode, bytes);
}

// Writes the data of an accepted READ into the local file, from localSize when it resumes, and
// gives it the service's time: 1 done, 0 failed, kJointEnded abort.
int ZR_QornClient::jointDownloadFile(ZR_QornClient_Slot* s, const std::string& path,
                                     const std::string& name, const ZR_JointRemote& remote,
                                     bool resume, int64_t localSize, int checkMode,
                                     int64_t* bytes) {
    std::FILE* file = openDownloadTarget(path, resume);
    if (file != nullptr && resume && fseeko(file, localSize, SEEK_SET) != 0) {
        std::fclose(file);
        file = nullptr;
    }
    if (file == nullptr) {
        // The data is on its way: nothing can stop it but ending the exchange.
        logAlways(s, name.c_str(), kLogFailed);
        return jointEnd(s, "Failed to open local file for write");
    }
    ZR_AsyncFileRW* disk = nullptr;
    if (diskIoOption && remote.size >= kDiskThreadMinSize && s->diskIo &&
        s->diskIo->SetJob(file, false, kDiskBlockSize))
        disk = s->diskIo.get();
    if (resume || disk) extendOptionLine(s, resume, disk != nullptr, 0);
    const int64_t expected = remote.size - (resume ? localSize : 0);
    int64_t received = 0;
    const int data = jointReceiveData(s, file, disk, checkMode, name, bytes, received);
    if (disk) disk->Park();
    // The service's time goes onto the file through the descriptor still open, before it
    // is closed.
    if (data >= 0 && remote.size >= 0 && remote.time >= 1)
        platform::setStdioFileTimes(file, remote.time);
    std::fclose(file);
    if (data < 0) return kJointEnded;
    if (remote.size < 0) return 1;  // FILE knew neither its size nor its time
    // A file whose bytes differ in number from what FILE announced is no copy.
    if (received != expected) {
        setError(s, "Received size differs from the remote file size");
        logAlways(s, name.c_str(), kLogFailed);
        return 0;
    }
    return 1;
}

// The data phase of one file: DATA records and blocks until DEOF. 1 at DEOF, kJointEnded abort.
int ZR_QornClient::jointReceiveData(ZR_QornClient_Slot* s, std::FILE* file, ZR_AsyncFileRW* disk,
                                    int checkMode, const std::string& name, int64_t* bytes,
                                    int64_t& received) {
    char* buf = s->dataBuffer.get();
    const bool tls = s->dataTls != nullptr;
    for (;;) {
        if (stopping(s)) return jointEnd(s, "Killed by session");
        int code = 0;
        const int len = ReadJointLine(s, effectiveCommandTimeout() + 60, &code);
        if (len < 6 || len > 2000) return jointEnd(s, "Read joint line failed 01");
        std::string text;
        const Check c = checkLine(buf, len, false, s->jointValue, s->jointKey, text);
        if (c == Check::kNoBar) return jointEnd(s, "Bad joint response,error |");
        if (c == Check::kNoEnd || c == Check::kShort)
            return jointEnd(s, "Bad joint response, length error");
        if (c == Check::kNoDigest) return jointEnd(s, "Failed to get joint verify hash 01");
        if (c == Check::kMismatch) return jointEnd(s, "Response joint verify crc failed 2");
        if (text.rfind("DATA ", 0) == 0) {
            uint64_t id = 0, crc = 0;
            unsigned seq = 0;
            int length = 0;
            if (std::sscanf(text.c_str() + 5, "%" SCNx64 " %x %d %" SCNx64, &id, &seq, &length,
                            &crc) != 4)
                return jointEnd(s, "Bad data parameters");
            if (length < 1 || length > kJointBlockMax)
                return jointEnd(s, "Block size out of range");
            if (s->dataCapacity - static_cast<uint64_t>(len) < static_cast<uint64_t>(length))
                return jointEnd(s, "Fatal error, block size is more than buff size");
            if (s->dataCount < len)
                return jointEnd(s, "Fatal error, joint buff remain less than zero");
            // The block follows the record line; bytes already read stay where they are.
            uint64_t last = platform::tickCount64();
            bool wantWrite = false;
            while (s->dataCount - len < length) {
                if (stopping(s)) return jointEnd(s, "Killed by session");
                const int got =
                    dataReceive(s, tls, buf + s->dataCount,
                                static_cast<size_t>(len + length - s->dataCount), wantWrite);
                if (got < 0) return jointEnd(s, "Read data byte failed");
                if (got > 0) {
                    s->dataCount += got;
                    last = platform::tickCount64();
                } else if (platform::tickCount64() - last >
                           static_cast<uint64_t>(dataIdleTimeout) * 1000) {
                    return jointEnd(s, "Read data byte failed");
                }
            }
            const char* block = buf + len;
            *bytes += length;
            received += length;
            s->receivedBytes += length;
            session_->downloadedBytes += length;
            // The check values are never 0: a 0 where they were asked for is a block the
            // service left unchecked, and as wrong as any other value that does not match.
            if (checkMode > 0) {
                const uint64_t mine = checkMode == 1
                                          ? jointBlockCrc1(block, static_cast<size_t>(length))
                                          : jointBlockCrc2(block, static_cast<size_t>(length));
                if (mine != crc) {
                    char why[160];
                    std::snprintf(why, sizeof why,
                                  "Error: joint transfer crc failed(%u): %" PRIx64
                                  " current: %" PRIx64,
                                  unsigned(s->index), crc, mine);
                    if (ThreadLogCallback) ThreadLogCallback(0, why, kLogPlain);
                    return jointEnd(s, why);
                }
            }
            if (disk) {
                const int32_t put = disk->PutWriteBlock(block, length);
                if (put != length)
                    return jointEnd(s, "Write local file failed(disk io thread fialed");
            } else if (std::fwrite(block, 1, static_cast<size_t>(length), file) !=
                       static_cast<size_t>(length)) {
                return jointEnd(s, "Write local file failed");
            }
            const int used = len + length;
            std::memmove(buf, buf + used, static_cast<size_t>(s->dataCount - used));
            s->dataCount -= used;
            continue;
        }
        if (text.rfind("DEOF", 0) == 0) {
            takeJointLine(s, len, nullptr, 0);
            logAlways(s, name.c_str(), kLogReceived);
            if (disk && disk->PutWriteBlock(nullptr, 0) < 0) {
                logAlways(s, "Error: write last block to file failed", kLogReceived);
                return jointEnd(s, "Error: write last block to file failed");
            }
            return 1;
        }
        return jointEnd(s, "Unknown command from server");
    }
}

// ---- joint upload ---------------------------------------------------------------------------

int ZR_QornClient::JointUploadNames(ZR_QornClient_Slot* s, const char* remoteFolder,
                                    const char* pathList, bool skipIdentical, bool fileTime,
                                    bool continueMode, int64_t* bytes, int32_t* failed,
                                    int32_t* done) {
    std::vector<std::string> parts;
    if (SplitString(pathList, parts, "\r\n") <= 0) return 0;
    std::vector<std::string> paths;
    // Local paths are absolute.
    for (const std::string& p : parts)
        if (p.size() > 3 && p[0] == '/') paths.push_back(p);
    return JointUpload(s, remoteFolder, paths, skipIdentical, fileTime, bytes, failed, done, true,
                       continueMode);
}

int ZR_QornClient::JointUploadFolder(ZR_QornClient_Slot* s, const char* remoteFolder,
                                     const char* localFolder, bool skipIdentical, bool fileTime,
                                     bool continueMode, int64_t* bytes, int32_t* failed,
                                     int32_t* done) {
    if (localFolder == nullptr || localFolder[0] == '\0') return 0;
    const std::string folder = withSlash(localFolder);
    std::vector<std::string> folders, files;
    std::vector<int64_t> sizes;
    if (!ScanLocalFolderSizes(folder.c_str(), folders, files, sizes, hiddenFiles != 0)) return 0;
    std::vector<std::string> paths;
    for (const std::string& f : files)
        if (f.size() <= 1499 && plainJointName(f)) paths.push_back(folder + f);
    return JointUpload(s, remoteFolder, paths, skipIdentical, fileTime, bytes, failed, done, true,
                       continueMode);
}

int ZR_QornClient::JointUpload(ZR_QornClient_Slot* s, const char* remoteFolder,
                               const std::vector<std::string>& paths, bool, bool fileTime,
                               int64_t* bytes, int32_t* failed, int32_t* done, bool makeFolder,
                               bool continueMode) {
    if (!backupMode) {
        setError(s, "Not in backup mode");
        return 0;
    }
    if (const int usable = slotUsable(s, true); usable != kSlotUsable) return usable;
    *bytes = 0;
    *failed = *done = 0;
    CloseData(s);
    s->dataCount = 0;
    if (!ensureDataBuffer(s)) {
        setError(s, "Out of file buff memory");
        return kNoDataBuffer;
    }
    const char* cwdFolder = nullptr;
    if (remoteFolder != nullptr && makeFolder) {
        const size_t n = std::strlen(remoteFolder);
        if (n < 1 || n > 1499) {
            setError(s, "Bad remote path");
            return 0;
        }
        int made = 0;
        if (n > 1) {
            made = MakeRemoteDir(s, remoteFolder);
            if (made < 0) {
                setError(s, "Failed to loop make remote dir");
                return made;
            }
        }
        if (made == 0) cwdFolder = remoteFolder;
    }
    if (paths.empty()) return 1;
    bool tls = false;
    const int r = jointPrepare(s, cwdFolder, 2, "STOR *\r\n", &tls, kDataJointUpload);
    if (r <= 0) return r;
    ZR_JointCounter counter;
    counter.start(s->threadId, MakeRandom64());
    bool aborted = false;
    const int checkMode = jointCheckMode(s);
    const int blockSize = s->serverVersion < 430 ? kJointBlockOld : kJointBlockMax;
    ZR_JointAhead ahead;  // FILE's answer for paths[i] when it came with the OPEN before
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        logAlways(s, path.c_str(), kLogInfo);
        ZR_JointAhead nextAhead;
        if (path.empty() || path.size() > 1499 || path == "." || path == "..") {
            ahead = nextAhead;
            continue;
        }
        const std::string* next = i + 1 < paths.size() ? &paths[i + 1] : nullptr;
        const int one = jointUploadOne(s, path, next, ahead, nextAhead, fileTime, continueMode,
                                       checkMode, blockSize, counter, bytes);
        ahead = nextAhead;
        if (one == 1)
            ++*done;
        else
            ++*failed;
        if (one < 0) {
            aborted = true;
            break;
        }
        if (stopping(s)) break;
    }
    return jointFinish(s, aborted, counter);
}

// Whether an upload can continue the remote file's partial copy: the local file must hold the
// same bytes where the remote copy ends; then the file is set to read from there. 1 with resume
// set, 0 or kJointEnded as jointTailProbe.
int ZR_QornClient::jointUploadResume(ZR_QornClient_Slot* s, const std::string& path,
                                     const std::string& name, int64_t remoteSize, std::FILE* file,
                                     ZR_JointCounter& counter, bool& resume) {
    char text[2200];
    counter.advance(31, 8, 79, 1365, 23, 1790);
    std::snprintf(text, sizeof text, "TFBS %" PRIx64 " %x %" PRIx64 "*%s", counter.id,
                  counter.sequence, static_cast<uint64_t>(remoteSize - 512), name.c_str());
    static constexpr ZR_JointTailReasons why = {"Response code failed",
                                                "Bad type of joint response for break-continue",
                                                "Bad type of joint response from server 6"};
    std::string replyText;
    size_t star = 0;
    int count = 0;
    const int r = jointTailProbe(s, text, why, replyText, star, count);
    if (r <= 0) return r;
    uint8_t sample[512];
    char mine[72];
    resume = count == 512 && ReadTailSample(path.c_str(), sample, remoteSize - 512) == 512 &&
             fileTailDigest(sample, 512, mine) && tailDigestMatches(replyText, star, mine) &&
             fseeko(file, remoteSize, SEEK_SET) == 0;
    if (resume) s->taskKeptBytes += remoteSize;
    return 1;
}

int ZR_QornClient::jointUploadOne(ZR_QornClient_Slot* s, const std::string& path,
                                  const std::string* next, const ZR_JointAhead& ahead,
                                  ZR_JointAhead& nextAhead, bool fileTime, bool continueMode,
                                  int checkMode, int blockSize, ZR_JointCounter& counter,
                                  int64_t* bytes) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return 0;
    const std::string name = path.substr(slash + 1);
    if (!plainJointName(name)) return 0;
    int64_t localSize = 0, localCreate = 0, localModify = 0;
    if (!utf8StatFile(path.c_str(), &localSize, &localCreate, &localModify)) {
        logAlways(s, name.c_str(), kLogMissing);
        return 0;
    }
    int status = ahead.remote.status;
    int64_t remoteSize = ahead.remote.size, remoteTime = ahead.remote.time;
    int r = 1;
    if (!ahead.known) {
        counter.advance(27, 8, 63, 1828, 23, 2208);
        r = jointFileRequest(s, counter, name, status, remoteSize, remoteTime);
        if (r <= 0) return r;
    }
    if (s->dataCount != 0) return jointEnd(s, "Fatal error: joint buffer must be zero");
    if (status != 0 && sameCopy(localSize, localModify, remoteSize, remoteTime, fileTime)) {
        jointLogSkip(s, true, localSize);
        return 1;
    }
    std::FILE* file = utf8Fopen(path.c_str(), "rb");
    if (file == nullptr) {
        logAlways(s, name.c_str(), kLogFailed);
        return 0;
    }
    struct Closer {
        std::FILE*& f;
        ~Closer() {
            if (f) std::fclose(f);
        }
    } closer{file};
    bool resume = false;
    if (continueMode && s->serverVersion >= 413 && localSize >= kResumeMinRemote && status != 0 &&
        remoteSize >= kResumeMinLocal && localSize > remoteSize) {
        r = jointUploadResume(s, path, name, remoteSize, file, counter, resume);
        if (r <= 0) return r;
    }
    char text[2200], line[2400], nextFile[2400];
    int nextLength = 0;
    if (next != nullptr && next->size() <= 1499) {
        const size_t nextSlash = next->find_last_of('/');
        const std::string nextName =
            nextSlash == std::string::npos ? std::string() : next->substr(nextSlash + 1);
        // A name asked for twice in a row is asked again after this upload, which may change
        // what the service holds under it.
        if (nextName != name && plainJointName(nextName) &&
            utf8StatFile(next->c_str(), nullptr, nullptr, nullptr)) {
            counter.advance(27, 8, 63, 1828, 23, 2208);
            std::snprintf(text, sizeof text, "FILE %" PRIx64 " %x *%s", counter.id,
                          counter.sequence, nextName.c_str());
            nextLength = std::max(0, signJointLine(s, text, nextFile, sizeof nextFile));
        }
    }
    counter.advance(27, 7, 58, 1028, 21, 2206);
    std::snprintf(text, sizeof text, "OPEN %" PRIx64 " %x %d %d *%s", counter.id, counter.sequence,
                  resume ? 1 : 0, checkMode, name.c_str());
    const int openLength = signJointLine(s, text, line, sizeof line);
    if (openLength < 0) return 0;
    ZR_AsyncFileRW* disk = nullptr;
    if (diskIoOption && localSize >= kDiskThreadMinSize && s->diskIo &&
        s->diskIo->SetJob(file, true, blockSize))
        disk = s->diskIo.get();
    if (resume || disk) extendOptionLine(s, resume, disk != nullptr, blockSize / 1024);
    int code = 0;
    r = jointOpenWithNext(s, nextFile, nextLength, line, openLength, nextAhead, code);
    if (r == 1 && code >= 200 && code <= 299)
        r = jointSendBlocks(s, file, disk, checkMode, blockSize, counter, bytes);
    else if (r == 1)
        r = 0;
    if (disk) disk->Park();
    if (r != 1) return r;
    std::fclose(file);
    file = nullptr;
    counter.advance(27, 7, 58, 1028, 21, 2206);
    std::snprintf(text, sizeof text, "DEOF %" PRIx64 " %x %" PRIx64 " %" PRIx64, counter.id,
                  counter.sequence, static_cast<uint64_t>(localModify),
                  static_cast<uint64_t>(localCreate));
    const int n = signJointLine(s, text, line, sizeof line);
    if (n < 0 || SendJointLine(s, line, n, dataIdleTimeout + 60) != n) return kJointEnded;
    logAlways(s, path.c_str(), kLogSent);
    return 1;
}

int ZR_QornClient::jointOpenWithNext(ZR_QornClient_Slot* s, const char* nextFile, int nextLength,
                                     const char* line, int length, ZR_JointAhead& nextAhead,
                                     int& code) {
    // The service answers the requests in turn and takes nothing behind an OPEN until it has
    // answered it: the next file's FILE goes in front of OPEN, never behind it.
    std::string lines(nextFile, static_cast<size_t>(nextLength));
    lines.append(line, static_cast<size_t>(length));
    const int n = static_cast<int>(lines.size());
    if (stopping(s) || s->broken || SendJointLine(s, lines.data(), n, dataIdleTimeout) != n)
        return jointEnd(s, "Send joint cmd failed 05");
    s->dataCount = 0;
    if (nextLength > 0) {
        ZR_JointRemote& remote = nextAhead.remote;
        if (jointFileAnswer(s, remote.status, remote.size, remote.time) != 1) return kJointEnded;
        nextAhead.known = true;
    }
    std::string replyText;
    return jointCheckedReply(s, code, replyText, "Send joint cmd failed 05");
}

// The data phase of an upload: the file's blocks, each behind its DATA record, until its end.
// 1 when all is sent, kJointEnded abort. The caller parks the disk thread.
int ZR_QornClient::jointSendBlocks(ZR_QornClient_Slot* s, std::FILE* file, ZR_AsyncFileRW* disk,
                                   int checkMode, int blockSize, ZR_JointCounter& counter,
                                   int64_t* bytes) {
    char text[2200], line[2400];
    char* buf = s->dataBuffer.get();
    for (;;) {
        if (stopping(s)) return jointEnd(s, "Killed by session");
        int got;
        if (disk) {
            got = disk->TakeReadBlock(buf, blockSize);
        } else {
            const size_t r = std::fread(buf, 1, static_cast<size_t>(blockSize), file);
            got = r == 0 && std::ferror(file) ? kDiskReadFailed : static_cast<int>(r);
        }
        if (got == 0) return 1;
        if (got < 0) return kJointEnded;
        uint64_t crc = 0;
        if (checkMode > 0)
            crc = checkMode == 1 ? jointBlockCrc1(buf, static_cast<size_t>(got))
                                 : jointBlockCrc2(buf, static_cast<size_t>(got));
        counter.advance(27, 7, 58, 1028, 21, 2402);
        std::snprintf(text, sizeof text, "DATA %" PRIx64 " %x %d %" PRIx64, counter.id,
                      counter.sequence, got, crc);
        const int n = signJointLine(s, text, line, sizeof line);
        if (n < 0 || SendJointLine(s, line, n, dataIdleTimeout + 60) != n ||
            SendJointLine(s, buf, got, dataIdleTimeout + 65) != got)
            return kJointEnded;
        *bytes += got;
        s->sentBytes += got;
        session_->uploadedBytes += got;
        if (!disk && got < blockSize && std::feof(file)) return 1;
    }
}

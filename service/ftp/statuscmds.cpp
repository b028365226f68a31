// The status report INFO / INFM, the retired list verbs FSLS / HSLS / HINF, the two forms of
// a session's status line and the administrator's lists DUMP.
//
// Everything here reads other sessions, the counters and the settings without a lock: the
// fields are atomics, so a value may be a moment old but never torn, and no status command
// ever makes a transfer wait. Only the io queue length (under the server lock) and single
// table entries (under their owners' short locks) are read locked.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundations/sockethelp.h"
#include "foundations/utf8path.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/process.h"
#include "service/ftp/commandloop.h"
#include "service/ftp/commandtable.h"
#include "service/core/replytext.h"
#include "service/core/session.h"
#include "service/ftp/statuscmds.h"
#include "service/server/qornsvr.h"
#include "service/core/sharedtext.h"

namespace reply = ftp_reply::status;
using ftp_status::sendBuilt;

// ---- helpers of the status and administration commands ---------------------------------------

namespace ftp_status {

// Each round skips blanks, lets strtol take one number and accepts it only when a blank or the end
// follows. "3 6 12" with max 3 gives three values; "3 6x" gives one, since the 6 runs into the x.
// An empty text gives 0. A value too large for long comes back clamped by strtol and still counts,
// so callers must range-check what they get.
int readNumbers(const char* text, long out[], int max, bool* whole) {
    int count = 0;
    const char* p = text;
    for (;;) {
        while (*p == ' ') ++p;
        if (*p == '\0' || count == max) break;
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        // p stays at the start of the rejected word, which is how the test for whole below finds
        // that text was left over.
        if (end == p || (*end != ' ' && *end != '\0')) break;
        out[count++] = v;
        p = end;
    }
    // Blanks are skipped before the loop ends, so trailing blanks still count as whole. With max
    // 3, "1 2 3 4" stops at the 4 and is not whole.
    if (whole != nullptr) *whole = *p == '\0';
    return count;
}

// The common way out for replies that are already text in a buffer. The caller passes the length,
// so the text is not measured again, and can hand the result straight back as the result of its
// command.
bool sendBuilt(ZR_QornSvr& server, int index, int family, const char* text, std::size_t length) {
    if (server.sendReply(index, family, text, static_cast<int>(length), kReplyTimeout, true))
        return true;
    server.session(index, family)->stopRequested = true;
    return false;
}

// Copies the fields out instead of returning a pointer, so the caller can format them after the
// lock is released. A slot without an account gives the defaults: time 0 and an address of zeros.
LastLogin lastLogin(ZR_QornSvr& server, int slot) {
    LastLogin out;
    // Time, family flag and address are read in one hold of the lock, so they describe the same
    // log-in; read separately, a new log-in could pair its time with the previous address.
    std::lock_guard<ZR_Lock> g(server.accountLock);
    if (const ZR_AccountSlot* a = server.accounts.accountAt(slot)) {
        out.time = a->lastLoginTime;
        out.ipv6 = a->lastLoginV6 != 0;
        std::memcpy(out.address, a->lastLoginAddress, sizeof out.address);
    }
    return out;
}

// The service's running flag is tested first, then the switch of the family asked for, so a
// configured port number is reported only while something can be listening on it.
uint16_t econnPort(const ZR_QornSvr& server, bool v4) {
    if (!server.econn.running) return 0;
    if (v4) return server.econn.enableV4 ? server.econn.portV4 : 0;
    return server.econn.enableV6 ? server.econn.portV6 : 0;
}

}  // namespace ftp_status

namespace {

constexpr int kReleaseYear = 2026, kReleaseMonth = 10, kReleaseDay = 1;
constexpr std::size_t kInfoLinesLimit = 2000;  // no further table line once the text is longer
constexpr std::size_t kSessionListLine = 1000;
constexpr std::size_t kPoolStatusLimit = 512;
// Map entries played at least this many times are counted as warnings in the map line of INFO.
constexpr int kMapPlayWarning = 3000;
// Upper end of the hours shown since the last address mail attempt; a last attempt time of 0 would
// otherwise print as several hundred thousand hours.
constexpr int64_t kMailHoursMax = 10000;
// Byte budgets of one DUMP list; the Limit_4kbuff setting chooses the smaller one.
constexpr int kDumpBudgetSmall = 4000, kDumpBudget = 6000;

// The INFO reply being built in a session's reply buffer. Each table line is checked against
// the 2000-byte mark before it is added; the last line always is. A line that does not fit
// fails the whole reply.
class InfoReply {
public:
    explicit InfoReply(char* buffer) : b_(buffer) {}

    // The attribute lets the compiler check arguments against the format. Its positions are 2 and
    // 3 because the hidden this pointer counts as the first argument.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // The test looks at the length before this line, so a line starting at exactly 2000 bytes
        // is still added and may carry the text past the mark. From then on the remaining table
        // lines are dropped silently, without failing the reply.
        if (!ok_ || n_ > kInfoLinesLimit) return;
        va_list args;
        va_start(args, format);
        append(format, args);
        va_end(args);
    }
    // Skips the length mark but not the failure flag: once a line has failed, nothing more is
    // written.
    void last(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!ok_) return;
        va_list args;
        va_start(args, format);
        append(format, args);
        va_end(args);
    }
    bool ok() const { return ok_; }
    const char* text() const { return b_; }
    std::size_t length() const { return n_; }

private:
    // Writes at the end of the text so far, over its terminator, with only the rest of the
    // kReplyMax bytes as room. The length grows only on success, and the failure flag is never
    // cleared again, so one check of ok() after the last line covers them all.
    void append(const char* format, va_list args) {
        int n = platform::boundedFormatV(b_ + n_, kReplyMax - n_, format, args);
        if (n < 0)
            ok_ = false;
        else
            n_ += static_cast<std::size_t>(n);
    }

    char* b_;
    std::size_t n_ = 0;
    bool ok_ = true;
};

// Whole mebibytes, rounded down: 5000000 bytes give 4, and anything under 1048576 gives 0.
int64_t megabytes(int64_t bytes) {
    return bytes / 1048576;
}

// The current size of a log's open file; 0 while its writer does not run.
int64_t openLogSize(const ZR_DaemonLog& log) {
    if (!log.writerRunning() || log.path[0] == '\0') return 0;
    platform::FileStat st;
    // The size is asked for by path, so a log file that cannot be examined shows as 0 instead of
    // failing the INFO reply.
    return platform::statPath(log.path, st) == 0 ? st.size : 0;
}

// Counts by walking the records, so there is no separate counter to keep in step. A family without
// a table yields null for its records and so counts as 0.
int sessionsInUse(const ZR_QornSvr& server, int family) {
    int n = 0;
    for (int i = 0; i < server.settings.Max_users; ++i) {
        const ZR_FtpSession* s = server.session(i, family);
        if (s != nullptr && s->inUse) ++n;
    }
    return n;
}

// The process figures; a value that cannot be read stays 0.
struct ProcessFigures {
    int64_t workingSet = 0, peakWorkingSet = 0, available = 0;
    int64_t cpuMs = 0, clockMs = 0;
    unsigned handles = 0;
};

// Called once per INFO, because two lines of the reply use the result: the handle count goes to
// the sessions line, the rest to the system line.
ProcessFigures processFigures() {
    ProcessFigures f;
    platform::ProcessMemory pm;
    if (platform::processMemory(pm)) {
        f.workingSet = static_cast<int64_t>(pm.residentBytes);
        f.peakWorkingSet = static_cast<int64_t>(pm.peakResidentBytes);
    }
    platform::SystemMemory sm;
    if (platform::systemMemory(sm)) f.available = static_cast<int64_t>(sm.availableBytes);
    platform::ProcessTimes pt;
    if (platform::processTimes(pt)) {
        // User and kernel time are added before the division, so the two remainders are not each
        // cut off: 600 and 700 microseconds give 1 ms, not 0.
        f.cpuMs = (pt.userMicros + pt.kernelMicros) / 1000;
        f.clockMs = pt.runMillis;
    }
    int h = platform::openHandleCount();
    if (h > 0) f.handles = static_cast<unsigned>(h);
    return f;
}

// One firewall's part of the firewall line.
struct WallFigures {
    const char* state;
    int v4, v6;
    unsigned blockedV4, blockedV6, capacity;
};

// The family switches become the numbers 4 and 6, or 0 when off, so the reply shows directly which
// families a wall covers. The blocked counts are asked for per family, with true meaning IPv6.
WallFigures wallFigures(ZR_IPFireWall& wall) {
    return {wall.started ? "enable" : "disable",
            wall.ipv4On ? 4 : 0,
            wall.ipv6On ? 6 : 0,
            static_cast<unsigned>(wall.blockedCount(false)),
            static_cast<unsigned>(wall.blockedCount(true)),
            wall.capacity};
}

}  // namespace

// ---- INFO, INFM ------------------------------------------------------------------------------

namespace {

// The lines of INFO, each from the holder of its figures, in the order of the reply.

void ftpPortsLine(InfoReply& r, const ServerSettings& c, const ZR_HttpSettings& h) {
    // The arguments must stay in the order of the format's fields. Two of the same type that
    // change places would still compile and print under each other's label.
    r.line(reply::kInfoPorts, c.Service_portv4, c.Service_portv6, c.Implicit_mode ? 1 : 0,
           c.Service_implicitv4, c.Service_implicitv6, c.Econ_portv4, c.Econ_portv6,
           h.Service_portv4, h.Service_portv6, h.Service_sslv4port, h.Service_sslv6port);
}

void ftpSessionsLine(InfoReply& r, const ZR_QornSvr& server, unsigned handles) {
    const ServerSettings& c = server.settings;
    // The counters are loaded and cast here because line() takes variable arguments: each value
    // must arrive as a plain number of exactly the width its format field reads.
    r.line(reply::kInfoSessions, c.Service_enablev4 ? 1 : 0, c.Service_ipv4tls ? 1 : 0,
           c.Service_enablev6 ? 1 : 0, c.Service_ipv6tls ? 1 : 0, c.Max_users,
           sessionsInUse(server, 0), sessionsInUse(server, 1),
           static_cast<int64_t>(server.acceptCount.load()),
           static_cast<int64_t>(server.loginCount.load()),
           static_cast<int64_t>(server.loginFailCount.load()), handles,
           static_cast<unsigned>(c.Unsafe_limitrandomepasvportnum));
}

void ftpTrafficLine(InfoReply& r, const ZR_QornSvr& server) {
    // Refusals for a full table are summed over both families, and read failures over file copies
    // and the web service's disk reads. The accept count is the same counter the sessions line
    // prints.
    r.line(reply::kInfoTraffic, static_cast<int64_t>(server.ftpBytesSent.load()),
           static_cast<int64_t>(server.ftpBytesReceived.load()),
           static_cast<int64_t>(server.acceptCount.load()),
           static_cast<int64_t>(server.refusedFullV4.load()) + server.refusedFullV6.load(),
           static_cast<int64_t>(server.copyReadFailCount.load() +
                                server.webService.diskReadErrorCount.load()),
           static_cast<int64_t>(server.copyWriteFailCount.load()));
}

void ftpOptionLine(InfoReply& r, const ZR_QornSvr& server, uint64_t securityRefused) {
    const ServerSettings& c = server.settings;
    // The active slots and the highest one (what maxPosition gives, without storing it, as
    // the log-ins read the stored value at the same time).
    int activeAccounts = 0, highestAccount = 0;
    // Walks every stored slot, as active ones need not be adjacent. With only slots 0 and 4
    // active, the count is 2 and the highest is 5.
    for (int i = 0; i < kStoredAccountCount; ++i) {
        const ZR_AccountSlot* a = server.accounts.accountAt(i);
        if (a == nullptr || !a->active) continue;
        ++activeAccounts;
        // Slots are visited in rising order, so the last assignment wins. It is a position counted
        // from 1, which leaves 0 to mean that no slot is active.
        highestAccount = i + 1;
    }
    r.line(reply::kInfoOptions, c.List_compatible ? 1 : 0, c.Ftp_autoremovelastmap ? 1 : 0,
           c.No_internetmap ? 1 : 0, c.Bbs_enable ? 1 : 0, c.Extend_security ? 1 : 0,
           static_cast<int64_t>(securityRefused), server.tempAccountOn ? 1 : 0, activeAccounts,
           highestAccount);
}

// deny: every connection turned away, for a full table, its client's share or a busy pool.
void httpLine(InfoReply& r, const ZR_WebSvr& web) {
    // Both families share one web session table, so the split comes from each record's own flag,
    // unlike the FTP sessions, which are looked up by family.
    int httpV4 = 0, httpV6 = 0;
    for (int i = 0; i < web.sessionCount; ++i) {
        const ZR_HttpSession* hs = web.sessionAt(i);
        if (hs == nullptr || !hs->used) continue;
        ++(hs->isIpv4 ? httpV4 : httpV6);
    }
    r.line(reply::kInfoHttp, web.sessionCount, httpV4, httpV6,
           static_cast<int64_t>(web.transferCount.load()),
           static_cast<int64_t>(web.acceptedCount.load()),
           static_cast<int64_t>(web.refusedCount.load() + web.poolFullCount.load()));
}

void memoryPoolLine(InfoReply& r, ZR_MMemXPool& pool) {
    char poolText[kPoolStatusSize];
    // A failed or empty status is printed as "0", so the line keeps its field and a reader
    // splitting the reply by fields is not thrown off.
    if (pool.status(poolText) <= 0 || poolText[0] == '\0') std::strcpy(poolText, "0");
    r.line(reply::kInfoMemoryPool, poolText);
}

void systemLine(InfoReply& r, const ProcessFigures& pf, int64_t uptime) {
    // The share stays 0 in the first second after the start, when the uptime is 0 and could not be
    // divided by.
    double cpuShare = 0;
    if (uptime > 0) {
        // The uptime is in seconds and the processor time in milliseconds, so percent is cpuMs /
        // (uptime * 1000) * 100, shortened to a divisor of uptime * 10. With 5000 ms used in 200 s
        // this is 5000 / 2000 = 2.5.
        cpuShare = static_cast<double>(pf.cpuMs) / (static_cast<double>(uptime) * 10.0);
        if (cpuShare < 0) cpuShare = 0;
        // Processor time adds up over all threads, so on several cores it can exceed the elapsed
        // time; the figure is held at 100.
        if (cpuShare > 100) cpuShare = 100;
    }
    // Times are split into whole seconds and the remaining milliseconds: 12345 ms is passed as 12
    // and 345.
    r.line(reply::kInfoSystem, pf.workingSet, pf.peakWorkingSet, pf.available, pf.cpuMs / 1000,
           static_cast<int>(pf.cpuMs % 1000), pf.clockMs / 1000,
           static_cast<int>(pf.clockMs % 1000), uptime, cpuShare);
}

void econnLine(InfoReply& r, const ZR_EFtpCon& econn) {
    r.line(reply::kInfoEconn, static_cast<int64_t>(econn.acceptedV4.load()),
           static_cast<int64_t>(econn.acceptedV6.load()),
           static_cast<int64_t>(econn.deniedV4.load()), static_cast<int64_t>(econn.deniedV6.load()),
           static_cast<int64_t>(econn.sessionWakeups.load()));
}

void addressMailLine(InfoReply& r, ZR_QornSvr& server, int64_t now) {
    ZR_AddressMail& mail = server.addressMail;
    // Whole hours, rounded down, so 7199 seconds show as 1. The result can be negative when the
    // system clock was set back after the attempt, hence the lower clamp.
    int64_t mailHours = (now - mail.lastAttemptTime) / 3600;
    if (mailHours < 0) mailHours = 0;
    if (mailHours > kMailHoursMax) mailHours = kMailHoursMax;
    char mailAddress[kIpv6TextSize] = "?";
    uint8_t last[16];
    mail.lastAddress(last);
    static constexpr uint8_t kZero[16] = {};
    // The text starts as "?" and is replaced only for an address that is not all zeros, so "::" is
    // not printed as if it had been mailed.
    if (std::memcmp(last, kZero, 16) != 0) ipv6ToText(last, mailAddress);
    const ZR_MailSettings& m = server.mailClient.settings;
    r.line(reply::kInfoAddressMail, m.Enable_Sendmail ? 1 : 0,
           server.mailControl.running ? "active" : "--", static_cast<int>(mailHours),
           m.Probe_Enum ? "enum" : "con", mail.lastResult.load(),
           static_cast<int64_t>(mail.successCount.load()),
           static_cast<int64_t>(mail.failureCount.load()),
           static_cast<int64_t>(mail.zeroCount.load()), server.mailClient.lastError.load(),
           mailAddress);
}

void backupLine(InfoReply& r, const ZR_QornSvr& server) {
    r.line(reply::kInfoBackup, server.settings.Enable_backup ? 1 : 0,
           server.backupControl.running ? "active" : "--",
           static_cast<int64_t>(server.backupBytes.load()),
           static_cast<int>(server.backupFilesDone.load()),
           static_cast<int>(server.backupFailCount.load()));
}

void ioLine(InfoReply& r, ZR_QornSvr& server) {
    std::size_t ioWaiting;
    {
        // The lock covers just the count and is released before the line is formatted, so other
        // holders of the server lock wait as briefly as possible.
        std::lock_guard<ZR_Lock> g(server.serverLock);
        ioWaiting = server.ioTaskCount();
    }
    r.line(reply::kInfoIo, server.ioControl.running ? "active" : "--",
           static_cast<int64_t>(server.ioBytes.load()), static_cast<unsigned>(ioWaiting));
}

// The thread pool's status goes through the session's tag text, as the session log's tag does.
void threadPoolLine(InfoReply& r, ZR_NorvoThreadPool& pool, char* tagText) {
    // This overwrites the session's tag text, so whatever it held before INFO is gone afterwards.
    pool.status(tagText, kPoolStatusLimit, false);
    r.line(reply::kInfoThreadPool, tagText);
}

void mapLine(InfoReply& r, const ZR_MapFiles& maps) {
    unsigned mapWarning = 0;
    // Without an entry table the warning count stays 0, and the line is still written from the
    // counters.
    if (const ZR_MapEntry* entries = maps.entries()) {
        for (uint32_t i = 0; i < maps.capacity; ++i)
            if (entries[i].used && entries[i].playTimes >= kMapPlayWarning) ++mapWarning;
    }
    r.line(reply::kInfoMap, maps.capacity.load(),
           static_cast<unsigned>(maps.shortCount + maps.longCount),
           static_cast<unsigned>(maps.longCount.load()), mapWarning);
}

void firewallLine(InfoReply& r, ZR_IPFireWall& ftpWall, ZR_IPFireWall& httpWall,
                  bool randomFailResponse) {
    const WallFigures fw = wallFigures(ftpWall);
    const WallFigures hw = wallFigures(httpWall);
    r.line(reply::kInfoFirewall, fw.state, fw.v4, fw.v6, fw.blockedV4, fw.blockedV6, fw.capacity,
           hw.state, hw.v4, hw.v6, hw.blockedV4, hw.blockedV6, hw.capacity,
           randomFailResponse ? 1 : 0);
}

void protectLine(InfoReply& r, const ZR_QornSvr& server) {
    const ServerSettings& c = server.settings;
    // No_cmdextend is a negative setting and is printed inverted: 1 means that the extended
    // commands are on.
    r.line(reply::kInfoProtect, c.Command_protect, c.No_cmdextend ? 0 : 1, c.Ftp_jointcrc ? 1 : 0,
           static_cast<int64_t>(server.jointCheckFailCount.load()), c.Log_level);
}

void logSizeLine(InfoReply& r, const ZR_QornSvr& server) {
    const ZR_DaemonLog& webLog = server.webService.webLog;
    // For the FTP and web logs two sizes appear: the running total and the size of the file now
    // open. The fail log is given by its total alone.
    r.line(reply::kInfoLogSize, megabytes(server.settings.Log_maxsize),
           megabytes(server.ftpLog.total), megabytes(server.failLog.total), megabytes(webLog.total),
           megabytes(openLogSize(server.ftpLog)), megabytes(openLogSize(webLog)));
}

}  // namespace

bool ZR_QornSvr::cmdInfo(int index, int family, char*) {
    // INFO works in three buffers of the session: replyBuffer for the text, failLine for the start
    // time and tagText for the thread pool status. The command's argument is ignored.
    ZR_FtpSession& s = *session(index, family);
    const int64_t now = platform::unixTime();
    int64_t uptime = now - startTime;
    // A clock set back since the start would give a negative uptime; 0 also makes the system line
    // skip its division.
    if (uptime < 0) uptime = 0;
    // The start time is formatted first but printed last, so nothing called in between may write
    // to failLine.
    formatTimeText(startTime, s.failLine, sizeof s.failLine);
    const ProcessFigures pf = processFigures();

    // The calls below fix the order of the lines in the reply. Because of the length mark, lines
    // near the end are the first to be dropped when earlier ones grow.
    InfoReply r(s.replyBuffer);
    r.line(reply::kInfoVersion, kServiceVersionMajor, kServiceVersionMinor, kReleaseYear,
           kReleaseMonth, kReleaseDay, kVersProtocol);
    ftpPortsLine(r, settings, webService.settings);
    ftpSessionsLine(r, *this, pf.handles);
    ftpTrafficLine(r, *this);
    ftpOptionLine(r, *this, securityRefusedCount.load());
    httpLine(r, webService);
    memoryPoolLine(r, pool);
    systemLine(r, pf, uptime);
    econnLine(r, econn);
    addressMailLine(r, *this, now);
    backupLine(r, *this);
    ioLine(r, *this);
    threadPoolLine(r, threadPool, s.tagText);
    mapLine(r, mapTable);
    firewallLine(r, firewall, webService.firewall, settings.Random_failresponse);
    protectLine(r, *this);
    logSizeLine(r, *this);
    // Goes through last(), so the reply ends with the start time even when table lines before it
    // were left out.
    r.last(reply::kInfoStart, s.failLine);
    // A reply that did not fit is not sent in part: the session is asked to stop and the command
    // reports failure.
    if (!r.ok()) {
        s.stopRequested = true;
        return false;
    }
    return sendBuilt(*this, index, family, r.text(), r.length());
}

// ---- FSLS, HSLS, HINF -------------------------------------------------------------------------

bool ZR_QornSvr::cmdFsls(int index, int family, char*) {
    // Reads no argument and touches no table; the client just gets the fixed text for these verbs.
    return replyFixed(index, family, reply::kUseDump);
}

// ---- session status lines --------------------------------------------------------------------

namespace {

// Both forms of a session's status line; form A is the single reply, form B the list line.
int formatSession(const ZR_QornSvr& server, const ZR_FtpSession& s, int index, int family,
                  bool formA, char* out, std::size_t size) {
    char connected[48], lastCommand[48], from[kIpv6TextSize];
    // Both times go into local buffers because the long format below needs the two texts at once.
    formatTimeText(s.connectTime, connected, sizeof connected);
    formatTimeText(s.lastCommandTime, lastCommand, sizeof lastCommand);
    uint8_t peer[16];
    std::memcpy(peer, s.peerAddress, sizeof peer);
    // Family 0 is IPv4, and the formatter's flag is true for IPv4.
    formatAddressText(peer, family == 0, from);
    // The list form shows only whether the control socket is open, as 1 or -1. The single form
    // prints the socket values themselves at its end.
    const int controlOpen = s.controlSocket != platform::kInvalidSocket ? 1 : -1;
    // The flags in the order both forms print them.
    const int flags[] = {s.isAdmin, s.mlsdMode,     s.backupMode,   s.controlTls,
                         s.dataTls, s.protectShown, s.ftpListMode,  s.responseOn,
                         s.isLocal, s.httpsFirst,   s.httpExtended, s.jointCheck};
    const char* login = s.loggedIn ? "Yes" : "No";
    const int loginType = s.loginType.get();
    const int loginFlag = s.loginFlag2 ? 1 : 0;
    // The two heads differ by one argument: the list form has controlOpen before the admin flag. A
    // change to either format must be matched in its own argument list. flags[0] is used here, the
    // other eleven in the next part.
    int n = formA
                ? platform::boundedFormat(out, size, reply::kSessionHeadLast, index,
                                          s.sessionId.get(), login, loginType, loginFlag, flags[0])
                : platform::boundedFormat(out, size, reply::kSessionHead, index, s.sessionId.get(),
                                          login, loginType, loginFlag, controlOpen, flags[0]);
    if (n < 0) return n;
    // Each part is written at out + n with size - n bytes left, and a part that fails ends the
    // function with its negative result. On success the return value is the whole length, which
    // the DUMP code uses as the byte count to send.
    int m = platform::boundedFormat(
        out + n, size - n,
        " mlsd:%d backup mode:%d cmd ssl:%d data ssl:%d cmd protect:%d ftp mode:%d con_res:%d "
        "local:%d https first:%d http_ext:%d joint_crc:%d level:%d download:%" PRId64
        ": upload:%" PRId64 " bad cmd times:%" PRId64 "(%" PRId64
        ") debug code:%u %u-%u xptr:%d time:%s cmd time:%s "
        "from:%s wait_times:%" PRId64 " (ext:%hu cmd:%d)",
        flags[1], flags[2], flags[3], flags[4], flags[5], flags[6], flags[7], flags[8], flags[9],
        flags[10], flags[11], s.accessLevel.get(), static_cast<int64_t>(s.downloadBytes.get()),
        static_cast<int64_t>(s.uploadBytes.get()), static_cast<int64_t>(s.refusedCount.get()),
        static_cast<int64_t>(s.refusedCount2.get()), static_cast<unsigned>(s.waitPoint.get()),
        static_cast<unsigned>(s.statusCode.get()), static_cast<unsigned>(s.statusCode2.get()),
        s.transferBuffer.get() != nullptr ? 1 : 0, connected, lastCommand, from,
        static_cast<int64_t>(s.recvCalls.get()), s.stage.get(), s.lastCommand.get());
    if (m < 0) return m;
    n += m;
    // Only the single form adds the socket values, the transfer timeout and the receive length, so
    // list lines stay shorter and more of them fit into the DUMP budget.
    if (formA) {
        m = platform::boundedFormat(
            out + n, size - n, " socket=%d:%d max seconds=%" PRId64 " wait_size=%d",
            static_cast<int32_t>(s.controlSocket.get()), static_cast<int32_t>(s.dataSocket.get()),
            server.settings.File_transfertimeout, s.recvLength.get());
        if (m < 0) return m;
        n += m;
    }
    m = platform::boundedFormat(out + n, size - n, "\r\n");
    return m < 0 ? m : n + m;
}

}  // namespace

// A refusal is written to out as a line of its own and its length returned, so the caller sends it
// like any other result. The record is read only after the range and null tests have passed, so
// their order matters.
int ZR_QornSvr::formatSessionLine(int index, int family, char* out, std::size_t size) {
    const char* refusal = nullptr;
    const ZR_FtpSession* s = session(index, family);
    if (index < 0 || index >= settings.Max_users)
        refusal = reply::kOutOfRange;
    else if (s == nullptr)
        refusal = reply::kNotReady;  // the family has no table
    else if (!s->inUse.acquire())
        refusal = reply::kNotActive;
    if (refusal != nullptr) return platform::boundedFormat(out, size, "%s\r\n", refusal);
    return formatSession(*this, *s, index, family, true, out, size);
}

// ---- DUMP ----------------------------------------------------------------------------------

namespace {

constexpr int kDumpServiceMax = 14;

// The thread pool's line of one worker slot; 0 for a slot whose worker does not run.
int poolSlotLine(const ZR_NorvoThreadPool& pool, int i, char* out) {
    static const char* const kStates[] = {"Status_unknown", "In_start_1", "In_start_2",
                                          "In_killing",     "Pool_wait",  "Task_busy"};
    const WorkerSlot& slot = pool.slots[i];
    // Idle workers still have a line, in state "Pool_wait"; only slots without a running worker
    // are skipped.
    if (!slot.running) return 0;
    // The state is copied once, so the range test and the table lookup below use the same value
    // even if the worker moves on in between. 4 gives "Pool_wait"; anything outside 1 to 5 gives
    // "Status_unknown".
    const int state = slot.state;
    int taskType;
    {
        std::lock_guard<ZR_Lock> g(pool.slotLock);  // the task fields are written under it
        taskType = slot.taskType;
    }
    int n = platform::boundedFormat(
        out, kSessionListLine, reply::kThreadLine, i, slot.threadId.load(), slot.slotNumber.load(),
        kStates[state >= 1 && state <= 5 ? state : 0], taskType, slot.stopRequest ? 1 : 0);
    // A line that could not be formatted becomes 0, which the list loop treats like an entry with
    // nothing to show.
    return n < 0 ? 0 : n;
}

// One active account slot's line; 0 for an inactive slot.
int accountLine(ZR_QornSvr& server, int i, char* out) {
    const ZR_AccountSlot* a = server.accounts.accountAt(i);
    if (a == nullptr || !a->active) return 0;
    // The log-in is taken as a copy, so time and address match each other while the line is
    // formatted without the account lock.
    const ftp_status::LastLogin last = ftp_status::lastLogin(server, i);
    char ip[kIpv6TextSize], at[48];
    formatAddressText(last.address, !last.ipv6, ip);
    formatTimeText(last.time, at, sizeof at);
    // accountTypeName(i) is called inside the argument list on purpose: its string lives until the
    // formatting call ends. A c_str() pointer kept from an earlier statement could dangle.
    int n = platform::boundedFormat(
        out, kSessionListLine, reply::kAccountLine, accountTypeName(i).c_str(), a->userName, ip, at,
        a->backupDir[0] ? "yes" : "no", a->accessLevel, a->outAccessLevel);
    return n < 0 ? 0 : n;
}

// One service DUMP lists: how many entries it has, the line of one entry (0 or less: the
// entry is skipped), the single entry a third number asks for (null: not asked that way), and
// the reply that ends the list with the end text ("." or "..." when the budget cut it).
enum class DumpEndArgs { kEnd, kIpVersion, kDirection, kTempAccount };
// A row of the service table. The members are plain function pointers, so the table can be
// constexpr and its lambdas must not capture anything. endArgs has to match the fields of
// endFormat, because cmdDump picks the argument list by it alone.
struct DumpService {
    int (*entries)(ZR_QornSvr& server, bool v6);
    int (*line)(ZR_QornSvr& server, int i, bool v6, char* out);
    int (*one)(ZR_QornSvr& server, int position, bool v6, char* out);
    const char* endFormat;
    DumpEndArgs endArgs;
};

// A session's list line; 0 for a record not in use.
int sessionListLine(ZR_QornSvr& server, int i, bool v6, char* out) {
    const int family = v6 ? 1 : 0;
    const ZR_FtpSession* s = server.session(i, family);
    if (s == nullptr || !s->inUse.acquire()) return 0;
    // A formatting failure comes back negative, and the list loop skips it just as it skips the 0
    // of an unused record.
    return formatSession(server, *s, i, family, false, out, kSessionListLine);
}

// The recent-client record of a row (the two indices may name the same record).
template <int V4, int V6>
ZR_NetRecord& ftpRecord(ZR_QornSvr& server, bool v6) {
    // The flag only picks one of two indices. For the traffic records these are download and
    // upload, so a second DUMP number of 6 selects upload there, not an address family.
    return server.netRecords[v6 ? V6 : V4];
}
template <int V4, int V6>
ZR_NetRecord& httpRecord(ZR_QornSvr& server, bool v6) {
    return server.webService.records[v6 ? V6 : V4];
}

template <ZR_NetRecord& (*Record)(ZR_QornSvr&, bool)>
constexpr DumpService recordService(const char* endFormat, DumpEndArgs endArgs) {
    // Record is a template argument rather than a captured variable, because a lambda that
    // captures could not become a function pointer.
    return {[](ZR_QornSvr& server, bool v6) -> int {
                ZR_NetRecord& r = Record(server, v6);
                // A record that is not started has 0 entries, so the client receives the closing
                // line alone.
                return r.isStarted() ? r.size() : 0;
            },
            [](ZR_QornSvr& server, int i, bool v6, char* out) {
                return Record(server, v6).listDetail(i, out);
            },
            nullptr, endFormat, endArgs};
}

ZR_IPFireWall& ftpWall(ZR_QornSvr& server) {
    return server.firewall;
}
ZR_IPFireWall& httpWall(ZR_QornSvr& server) {
    return server.webService.firewall;
}

template <ZR_IPFireWall& (*Wall)(ZR_QornSvr&)>
constexpr DumpService wallService(const char* endFormat) {
    return {
        [](ZR_QornSvr& server, bool) -> int {
            ZR_IPFireWall& w = Wall(server);
            // The capacity is the same for both families; the family takes effect only in list(),
            // which gets v6 for each entry.
            return w.started ? static_cast<int>(w.capacity) : 0;
        },
        [](ZR_QornSvr& server, int i, bool v6, char* out) { return Wall(server).list(i, v6, out); },
        nullptr, endFormat, DumpEndArgs::kEnd};
}

using E = DumpEndArgs;

// The services by their DUMP number.
constexpr DumpService kDumpServices[] = {
    {[](ZR_QornSvr& server, bool) -> int { return server.settings.Max_users; }, sessionListLine,
     [](ZR_QornSvr& server, int position, bool v6, char* out) {
         // The number typed by the client is passed on as it is, since formatSessionLine tests the
         // range itself and answers with a refusal text.
         return server.formatSessionLine(position, v6 ? 1 : 0, out, kSessionListLine);
     },
     reply::kDumpEnd0, E::kIpVersion},
    {[](ZR_QornSvr& server, bool) -> int { return server.webService.sessionCount; },
     [](ZR_QornSvr& server, int i, bool, char* out) {
         return server.webService.listSessionNext(i, out);
     },
     [](ZR_QornSvr& server, int position, bool, char* out) {
         return server.webService.listSession(position, out, kSessionListLine);
     },
     reply::kDumpEnd1, E::kEnd},
    {[](ZR_QornSvr& server, bool) -> int {
         return static_cast<int>(server.mapTable.capacity.load());
     },
     [](ZR_QornSvr& server, int i, bool, char* out) {
         return server.mapTable.listEntryNext(i, out);
     },
     [](ZR_QornSvr& server, int position, bool, char* out) {
         return server.mapTable.listEntry(position, out, kSessionListLine);
     },
     reply::kDumpEnd2, E::kEnd},
    {[](ZR_QornSvr& server, bool) -> int {
         const ZR_NorvoThreadPool& pool = server.threadPool;
         // The slots are listed only while they exist and the pool's own daemon runs without a
         // stop request; at any other time the list is empty.
         return pool.slots && pool.daemonRunning() && !pool.daemonSlot.stopRequest
                    ? static_cast<int>(pool.largest)
                    : 0;
     },
     [](ZR_QornSvr& server, int i, bool, char* out) {
         return poolSlotLine(server.threadPool, i, out);
     },
     nullptr, reply::kDumpEnd3, E::kEnd},
    wallService<ftpWall>(reply::kDumpEnd4),
    wallService<httpWall>(reply::kDumpEnd5),
    recordService<ftpRecord<kRecordLoginFail, kRecordLoginFail>>(reply::kDumpEnd6, E::kEnd),
    recordService<ftpRecord<kRecordConnectV4, kRecordConnectV6>>(reply::kDumpEnd7, E::kIpVersion),
    recordService<httpRecord<0, 1>>(reply::kDumpEnd8, E::kIpVersion),
    recordService<ftpRecord<kRecordLoginV4, kRecordLoginV6>>(reply::kDumpEnd9, E::kIpVersion),
    recordService<httpRecord<2, 2>>(reply::kDumpEnd10, E::kEnd),
    recordService<ftpRecord<kRecordDownload, kRecordUpload>>(reply::kDumpEnd11, E::kDirection),
    {[](ZR_QornSvr&, bool) -> int { return kEconnWaitEntries; },
     [](ZR_QornSvr& server, int i, bool v6, char* out) {
         return server.econn.listWaitEntries(i, v6, out);
     },
     nullptr, reply::kDumpEnd12, E::kIpVersion},
    {[](ZR_QornSvr&, bool) -> int { return kEconnPendingEntries; },
     [](ZR_QornSvr& server, int i, bool v6, char* out) {
         return server.econn.listPendingEntries(i, v6, out);
     },
     nullptr, reply::kDumpEnd13, E::kIpVersion},
    {[](ZR_QornSvr&, bool) -> int { return kStoredAccountCount; },
     [](ZR_QornSvr& server, int i, bool, char* out) { return accountLine(server, i, out); },
     nullptr, reply::kDumpEndAccounts, E::kTempAccount},
};
// kDumpServiceMax is the highest number, not the count: 14 needs 15 rows. A new service needs its
// row at the end and the constant raised, or this stops the build. A row put in the middle would
// pass but renumber the services after it.
static_assert(sizeof kDumpServices / sizeof kDumpServices[0] == kDumpServiceMax + 1,
              "one row per DUMP service number");

// The comparison is made on the long itself, before it serves as an index, so -1, 15 or a huge
// number gives null.
const DumpService* dumpService(long number) {
    return number >= 0 && number <= kDumpServiceMax ? &kDumpServices[number] : nullptr;
}

enum class DumpLines { kAll, kCut, kSendFailed };

// The lines of a service's entries, each sent as it is made, until the budget cuts the list.
// stopRequested is set when a line could not be sent.
DumpLines sendDumpLines(ZR_QornSvr& server, int index, int family, const DumpService& service,
                        bool v6, int budget) {
    // Each line is built over the one before it in the session's reply buffer, which is why a line
    // is sent before the next is made.
    char* b = server.session(index, family)->replyBuffer;
    // The count is taken once at the start; entries that become unused during the loop return 0
    // and are skipped.
    const int entries = service.entries(server, v6);
    int total = 0;
    for (int i = 0; i < entries; ++i) {
        const int n = service.line(server, i, v6, b);
        if (n <= 0) continue;
        // The line is added before the test. With a budget of 4000 and lines of 400 bytes, nine
        // are sent (3600); the tenth brings the total to exactly 4000, so the list is cut there.
        // Skipped entries cost nothing.
        total += n;
        // The budget counts the lines only; the line that reaches it is not sent.
        if (total >= budget) return DumpLines::kCut;
        if (!sendBuilt(server, index, family, b, static_cast<std::size_t>(n)))
            return DumpLines::kSendFailed;
    }
    return DumpLines::kAll;
}

}  // namespace

// The parameter is service number, family and an optional position. Two numbers send a list, one
// reply per entry and then a closing line; three send a single entry without a closing line.
bool ZR_QornSvr::cmdDump(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    if (param[0] == '\0')
        return sendBuilt(*this, index, family, reply::kDumpUsage, std::strlen(reply::kDumpUsage));
    long number[3] = {0, 0, 0};
    // The whole flag is not asked for, so text after the numbers is ignored: "0 4 x" is read as
    // the list 0 4. A parameter of blanks alone gives count 0 and the short usage.
    const int count = ftp_status::readNumbers(param, number, 3);
    if (count < 2) return replyFixed(index, family, reply::kDumpShortUsage);
    const DumpService* service = dumpService(number[0]);
    // Only 6 selects the second family or direction; every other second number is taken as the
    // first.
    const bool v6 = number[1] == 6;

    if (count == 3) {
        // Tested before the pointer is called: an unknown number and a service that has no
        // single-entry form get the same reply.
        if (service == nullptr || service->one == nullptr)
            return replyFixed(index, family, reply::kDumpBadParameter);
        const long p = number[2];
        // Where long has 64 bits, a plain cast could turn 4294967296 into 0 and show entry 0.
        // Clamping makes it 2147483647, which the session lookup refuses as out of range.
        const int position = p < INT32_MIN   ? INT32_MIN
                             : p > INT32_MAX ? INT32_MAX
                                             : static_cast<int>(p);
        const int n = service->one(*this, position, v6, s.replyBuffer);
        // With no text to send, the client gets no reply and the session is asked to stop.
        if (n <= 0) {
            s.stopRequested = true;
            return false;
        }
        return sendBuilt(*this, index, family, s.replyBuffer, static_cast<std::size_t>(n));
    }
    if (service == nullptr) return replyFixed(index, family, reply::kDumpTypeRange);

    const int budget = settings.Limit_4kbuff ? kDumpBudgetSmall : kDumpBudget;
    const DumpLines lines = sendDumpLines(*this, index, family, *service, v6, budget);
    // sendBuilt has already set stopRequested, so no closing line is tried on a connection that
    // failed.
    if (lines == DumpLines::kSendFailed) return false;
    const char* end = lines == DumpLines::kCut ? "..." : ".";
    const char* format = service->endFormat;
    // Each case passes the arguments its kind of end format expects, in that order. A new
    // DumpEndArgs value needs a case here, or the command falls through to false without a closing
    // line.
    switch (service->endArgs) {
    case DumpEndArgs::kEnd: return replyLine(index, family, format, end);
    case DumpEndArgs::kIpVersion: return replyLine(index, family, format, v6 ? 6 : 4, end);
    case DumpEndArgs::kDirection:
        return replyLine(index, family, format, v6 ? "upload" : "download", end);
    case DumpEndArgs::kTempAccount:
        return replyLine(index, family, format, end, tempAccountOn ? 1 : 0);
    }
    return false;
}

// Administration commands: KILL, SHUT, SNAP (and the snapshot file), CIPW, NMAL; HTTP / ROOT
// for any logged-in user; the account list VFUL and the recent-client lists VFCL, VFLS,
// VHLS, VBLS, WNLS / WLLS, FDLS, FULS.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "foundations/sockethelp.h"
#include "foundations/utf8path.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/format.h"
#include "service/core/codes.h"
#include "service/ftp/commandtable.h"
#include "service/core/replytext.h"
#include "service/core/session.h"
#include "service/ftp/statuscmds.h"
#include "service/server/myservice.h"
#include "service/server/qornsvr.h"
#include "service/core/sharedtext.h"

namespace reply = ftp_reply::admin;
using ftp_status::sendBuilt;

namespace {

constexpr int kSnapReleaseDate = 202610;
// One buffer serves the whole snapshot, so it has to be larger than the biggest room handed to a
// formatter, the 4000 bytes of the failed-login list.
constexpr std::size_t kSnapBufferSize = 4096;
constexpr std::size_t kSnapLineLimit = 2048;
constexpr std::size_t kSnapFailListRoom = 4000;
constexpr int kSnapFailListLines = 32;
constexpr std::size_t kPoolLineLimit = 1000;
// The IPv4 record may take up to 1000 bytes and the IPv6 record gets what is left of 1950, so a
// long first list still leaves 950 for the second.
constexpr std::size_t kListFirstRoom = 1000;   // the IPv4 record of a two-record list
constexpr std::size_t kListRoom = 1950;        // both records together
constexpr std::size_t kListSingleRoom = 1900;  // a list of one record
// An account is started only below 925 bytes but may then write up to kListRoom, which leaves the
// last line ample space.
constexpr std::size_t kVfulStop = 925;         // no further account once the text is this long

}  // namespace

// ---- KILL --------------------------------------------------------------------------------------

bool ZR_QornSvr::cmdKill(int index, int family, char* param) {
    long number[2] = {0, 0};
    bool whole = false;
    const int count = ftp_status::readNumbers(param, number, 2, &whole);
    const long type = number[0], position = number[1];
    // Exactly two whole numbers are accepted: the type (1 for FTP over IPv4, 2 for FTP over IPv6,
    // 3 for HTTP) and the position in that table. "1 4" asks for the IPv4 session in slot 4.
    if (count != 2 || !whole || type < 1 || type > 3 || position < 0)
        return sendBuilt(*this, index, family, reply::kKillUsage, std::strlen(reply::kKillUsage));
    if (type == 3) {
        // The position is compared while it is still a long. Narrowing it first could turn a huge
        // number into a valid small index and stop the wrong session.
        ZR_HttpSession* h = position < webService.sessionCount
                                ? webService.sessionAt(static_cast<int>(position))
                                : nullptr;
        if (h == nullptr) return replyFixed(index, family, reply::kKillOutOfRange);
        // A valid position whose slot is free is answered as skipped, apart from the out-of-range
        // answer.
        if (!h->used) return replyFixed(index, family, reply::kKillSkipped);
        h->stop = 1;  // the stream task ends at its next check
        return replyFixed(index, family, reply::kKillHttpDone);
    }
    const int targetFamily = type == 1 ? 0 : 1;
    // A family that is switched off is treated like an empty table, so session() is not asked for
    // its slots.
    const bool familyOn = type == 1 ? settings.Service_enablev4 : settings.Service_enablev6;
    ZR_FtpSession* target = familyOn && position < settings.Max_users
                                ? session(static_cast<int>(position), targetFamily)
                                : nullptr;
    if (target == nullptr) return replyFixed(index, family, reply::kKillOutOfRange);
    if (!target->inUse) return replyFixed(index, family, reply::kKillSkipped);
    // The target's own thread sees the flag at its next check; KILL never waits for it.
    target->stopRequested = true;
    // The code tells the client which family was hit: 201 for IPv4, 202 for IPv6. It confirms the
    // request, not that the session has ended.
    return replyLine(index, family, reply::kKillFtpDone, type == 1 ? 201 : 202);
}

// ---- SHUT --------------------------------------------------------------------------------------

bool ZR_QornSvr::cmdShut(int index, int family, char* param) {
    // Security: restarting or powering off the machine needs the one-time proof whenever
    // command protection applies to the session.
    if (!passProtect(index, family, kProtectShut, param))
        return replyFixed(index, family, reply::kProtectFail);
    // Both the starter and the control object are needed below. Testing them here also leaves
    // rebootMode unchanged when no restart can be tried.
    if (rebootStarter == nullptr || serviceControl == nullptr)
        return replyFixed(index, family, reply::kShutNoStarter);
    // Any text in param at this point, after the protection check has had it, selects mode 1; an
    // empty param selects mode 2. The starter receives these as 1 and 0.
    const int mode = param[0] != '\0' ? 1 : 2;
    rebootMode = mode;
    // The starter stops the service on a thread of its own once the machine accepted the
    // request; where the service's environment allows no machine restart it refuses at once
    // (and logs the refusal), the service runs on and the answer says so.
    // The restart's thread must not inherit the session's confinement: the service starts it.
    int started = kRebootNotPossible;
    // The job writes started through a reference and the next line reads it, so run() has to
    // return after the job is done. Since started begins as kRebootNotPossible, a job that did not
    // run would be answered as a refusal.
    serviceWork.run([&] { started = rebootStarter(mode == 1 ? 1 : 0, serviceControl); });
    if (started == kRebootNotPossible) return replyFixed(index, family, reply::kShutNoStarter);
    return replyFixed(index, family, reply::kShutOk);
}

// ---- SNAP and the snapshot file ----------------------------------------------------------------

namespace {

// Writes the formatted line to the snapshot; a line that does not fit the buffer is left out.
void snapLine(std::FILE* f, char* buffer, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The buffer must hold kSnapLineLimit bytes and is overwritten by each call, so text placed there
// by another formatter has to be written out before the next snapLine.
void snapLine(std::FILE* f, char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = platform::boundedFormatV(buffer, kSnapLineLimit, format, args);
    va_end(args);
    // Written by length rather than as a string; an empty or failed result adds nothing to the
    // file.
    if (n > 0) std::fwrite(buffer, 1, static_cast<std::size_t>(n), f);
}

// Callers pass the formatter's result straight in. The formatter fills the buffer while the
// arguments are evaluated, before this body reads it, and a length of zero or less writes nothing.
void snapText(std::FILE* f, const char* text, int length) {
    if (length > 0) std::fwrite(text, 1, static_cast<std::size_t>(length), f);
}

// The snapshot's file name: the session index, the tick count and the local time, whose
// blanks and separators become '_' so that the name is one plain component.
std::string snapshotName(int index) {
    char when[64], name[160];
    const unsigned tick = platform::tickCount();
    formatTimeText(platform::unixTime(), when, sizeof when);
    for (char* p = when; *p; ++p)
        if (*p == ' ' || *p == '/' || *p == ':' || *p == '?' || *p == '|') *p = '_';
    // The tick count is in hexadecimal: index 3 and tick 255 start the name with "_Snap_3_ff_".
    // Index, tick and a time of at most 63 characters stay below 100 in total, so 160 is enough;
    // the "err" form covers a formatting failure.
    if (platform::boundedFormat(name, sizeof name, "_Snap_%u_%x_%s.txt",
                                static_cast<unsigned>(index), tick, when) < 0)
        platform::boundedFormat(name, sizeof name, "_Snap_%u_%x_err.txt",
                                static_cast<unsigned>(index), tick);
    return name;
}

}  // namespace

// Writes the sessions first, then the counters, the address-mail details when mail is enabled, and
// the thread pool. The file name is set before anything can fail, so cmdSnap can put it in either
// answer.
bool ZR_QornSvr::writeSnapshot(int index, int, std::string& fileName) {
    fileName = snapshotName(index);
    const std::string folder = logFolder();
    // The allocation does not throw: with no memory left the snapshot fails with false, before a
    // file has been created.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kSnapBufferSize]);
    if (!buffer) return false;
    // Folder and name are joined as they are, so the separator has to come with the folder text.
    std::FILE* f = platform::openStdioFile((folder + fileName).c_str(), "wb");
    if (f == nullptr) return false;
    char* b = buffer.get();
    char now[64];
    formatTimeText(platform::unixTime(), now, sizeof now);
    snapLine(f, b, "Norvo_Snap_time:%s version code:%d release date:%d\r\n", now, kVersProtocol,
             kSnapReleaseDate);

    // Family 0 is IPv4 and 1 is IPv6, the numbering KILL uses. Each family has Max_users slots,
    // and a slot that is null or free adds no line.
    for (int family = 0; family < 2; ++family)
        for (int i = 0; i < settings.Max_users; ++i) {
            const ZR_FtpSession* s = session(i, family);
            if (s != nullptr && s->inUse.acquire())
                snapText(f, b, formatSessionLine(i, family, b, kSnapLineLimit));
        }
    for (int i = 0; i < webService.sessionCount; ++i) {
        const ZR_HttpSession* h = webService.sessionAt(i);
        if (h != nullptr && h->used) snapText(f, b, webService.listSession(i, b, kSnapLineLimit));
    }
    // Without an entry array the whole map section is left out. The scan covers the full capacity
    // because used entries can lie anywhere in it.
    if (const ZR_MapEntry* entries = mapTable.entries())
        for (uint32_t i = 0; i < mapTable.capacity; ++i)
            if (entries[i].used)
                snapText(f, b, mapTable.listEntry(static_cast<int>(i), b, kSnapLineLimit));

    snapLine(f, b, "Lock check result:%d\r\n", probeLocks());
    // Each counter is loaded by itself while the service keeps running, so totals on neighbouring
    // lines need not belong to the same instant. The casts give the arguments the type that PRId64
    // expects.
    snapLine(f, b, "Disk rw error :%" PRId64 ":%" PRId64 "\r\n",
             static_cast<int64_t>(copyReadFailCount.load()),
             static_cast<int64_t>(copyWriteFailCount.load()));
    snapLine(f, b, "Fatal error :%" PRId64 "\r\n", static_cast<int64_t>(badIndexCount.load()));
    snapLine(f, b, "Hash times :%" PRId64 "\r\n", static_cast<int64_t>(hashCount.load()));
    snapLine(f, b, "Remote io times :%" PRId64 " io bytes:%" PRId64 "\r\n",
             static_cast<int64_t>(ioTasksDone.load()), static_cast<int64_t>(ioBytes.load()));
    snapLine(f, b, "Ftp total connect times :%" PRId64 "\r\n",
             static_cast<int64_t>(acceptCount.load()));
    snapLine(f, b, "Ftp download and upload :%" PRId64 ":%" PRId64 "\r\n",
             static_cast<int64_t>(ftpBytesSent.load()),
             static_cast<int64_t>(ftpBytesReceived.load()));
    snapLine(f, b, "Ftp session full (v4 and v6) :%" PRId64 ":%" PRId64 "\r\n",
             static_cast<int64_t>(refusedFullV4.load()),
             static_cast<int64_t>(refusedFullV6.load()));
    snapLine(f, b, "Ftp login success and fail :%" PRId64 ":%" PRId64 "\r\n",
             static_cast<int64_t>(loginCount.load()), static_cast<int64_t>(loginFailCount.load()));
    snapLine(f, b, "Ftp thread full times :%" PRId64 "\r\n",
             static_cast<int64_t>(postFailCount.load()));
    snapLine(f, b, "Ftp joint crc fail times :%" PRId64 "\r\n",
             static_cast<int64_t>(jointCheckFailCount.load()));
    snapLine(f, b, "Dns mail result :%d[%d]\r\nFtp bad login ip list:...\r\n",
             addressMail.lastResult.load(), mailClient.lastError.load());
    // The heading is already in the file, so the buffer is free again. This list gets nearly all
    // of it, 4000 of 4096 bytes, and is also capped at 32 lines.
    snapText(f, b,
             netRecords[kRecordLoginFail].listNewestFirst(b, kSnapFailListRoom, true,
                                                          kSnapFailListLines));
    snapLine(f, b, "Http stream connect :%" PRId64 " connect full times:%" PRId64 "\r\n",
             static_cast<int64_t>(webService.acceptedCount.load()),
             static_cast<int64_t>(webService.refusedCount.load()));
    snapLine(f, b, "Http stream disk errors :%" PRId64 "\r\n",
             static_cast<int64_t>(webService.diskReadErrorCount.load()));
    snapLine(f, b, "Http stream transfer :%" PRId64 "\r\n",
             static_cast<int64_t>(webService.transferCount.load()));
    snapLine(f, b, "Http stream fatal errors :%" PRId64 "\r\n",
             static_cast<int64_t>(webService.fatalCount.load()));
    snapLine(f, b, "Http stream thread full times :%" PRId64 "\r\n",
             static_cast<int64_t>(webService.poolFullCount.load()));
    if (backupControl.running) snapLine(f, b, "Backup thread is active\r\n");
    if (mailControl.running) snapLine(f, b, "Dns mail thread is active\r\n");
    // Looking up the machine's addresses is done only with mail sending enabled; otherwise the
    // snapshot goes straight on to the thread pool.
    if (mailClient.settings.Enable_Sendmail) {
        uint8_t last[16];
        addressMail.lastAddress(last);
        char address[kIpv6TextSize], attempt[64];
        ipv6ToText(last, address);
        // The time gets a buffer of its own, as the line below uses it together with the address
        // and b is that line's output.
        formatTimeText(addressMail.lastAttemptTime, attempt, sizeof attempt);
        snapLine(f, b,
                 "Dns last ipv6 address=%s result=%d time=%s succ:%" PRId64 " fail:%" PRId64
                 " :zero:%" PRId64 " last code=%d\r\n",
                 address, addressMail.lastResult.load(), attempt,
                 static_cast<int64_t>(addressMail.successCount.load()),
                 static_cast<int64_t>(addressMail.failureCount.load()),
                 static_cast<int64_t>(addressMail.zeroCount.load()), mailClient.lastError.load());
        uint8_t list[kMaxLocalIpv6][16];
        uint32_t scopes[kMaxLocalIpv6] = {};
        char error[256] = {};
        // The return value is printed as it came, even when it is no usable count, with "-"
        // standing in for an empty error text.
        const int found = localIpv6List(list, error, scopes);
        snapLine(f, b, "Enum local ipv6 address return value:%d [%s]\r\n", found,
                 error[0] ? error : "-");
        // A result of zero or less runs no turn, and the second bound keeps i inside both arrays
        // should the result exceed kMaxLocalIpv6.
        for (int i = 0; i < found && i < kMaxLocalIpv6; ++i) {
            ipv6ToText(list[i], address);
            snapLine(f, b, "Enum %d ipv6=%s ip type=%d scope id=%u\r\n", i, address,
                     ipv6AddressClass(list[i]), scopes[i]);
        }
    }
    snapText(f, b, threadPool.status(b, kPoolLineLimit, true));
    // The end mark goes last, so a reader can recognise a snapshot that was cut short.
    snapLine(f, b, "%s\r\n", reply::kSnapEnd);
    const bool flushed = std::fflush(f) == 0;
    // fclose stands first so that it runs even when the flush failed; the other order would leave
    // the file open. Success needs both.
    return std::fclose(f) == 0 && flushed;
}

bool ZR_QornSvr::cmdSnap(int index, int family, char*) {
    std::string name;
    // Stays false unless the job sets it, and both variables are captured by reference for the
    // answer that follows.
    bool written = false;
    // The snapshot goes to the log folder, which a session's thread does not reach.
    serviceWork.run([&] { written = writeSnapshot(index, family, name); });
    return replyLine(index, family, written ? reply::kSnapDone : reply::kSnapFailed, name.c_str());
}

// ---- CIPW, NMAL, HTTP / ROOT --------------------------------------------------------------------

bool ZR_QornSvr::cmdCipw(int index, int family, char*) {
    // The FTP side and the web service hold separate firewall objects, so both have to be emptied
    // before the one answer is true.
    firewall.clear();
    webService.firewall.clear();
    return replyFixed(index, family, reply::kFirewallClean);
}

// The answer does not depend on how the mail fares. Its outcome can be read later from the "Dns
// mail result" line of a snapshot.
bool ZR_QornSvr::cmdNmal(int index, int family, char*) {
    requestAddressMail(*this);
    return replyFixed(index, family, reply::kResendMail);
}

// Does two things: an optional number switches the session's extended mode, and the answer reports
// the web port to use. "0" switches the mode off; an empty or malformed parameter leaves it
// unchanged and still gets the port.
bool ZR_QornSvr::cmdHttp(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    long number[1] = {0};
    bool whole = false;
    if (param[0] != '\0' && ftp_status::readNumbers(param, number, 1, &whole) == 1 && whole)
        s.httpExtended = number[0] > 0 && s.httpKey[0] != '\0';
    const ZR_HttpSettings& h = webService.settings;
    const bool v4 = family == 0;
    // HTTPS is reported only if the session asked for it first and it is enabled for the session's
    // own family. An IPv6 session that prefers HTTPS while Enable_httpsv6 is off gets
    // Service_portv6 with code 200 and flag 0.
    const bool https = s.httpsFirst && (v4 ? h.Enable_httpsv4 : h.Enable_httpsv6);
    const unsigned port = https ? (v4 ? h.Service_sslv4port : h.Service_sslv6port)
                                : (v4 ? h.Service_portv4 : h.Service_portv6);
    return replyLine(index, family, reply::kHttpPorts, https ? 211 : 200, port, https ? 1 : 0,
                     static_cast<unsigned>(ftp_status::econnPort(*this, v4)));
}

// ---- VFUL and the recent-client lists -----------------------------------------------------------

bool ZR_QornSvr::cmdVful(int index, int family, char*) {
    // The list is built in the session's own reply buffer, with n as the length used so far; each
    // account is appended at b + n.
    ZR_FtpSession& s = *session(index, family);
    char* b = s.replyBuffer;
    std::size_t n = 0;
    for (int i = 0; i < kStoredAccountCount && n < kVfulStop; ++i) {
        const ZR_AccountSlot* a = accounts.accountAt(i);
        if (a == nullptr || !a->active) continue;
        const ftp_status::LastLogin last = ftp_status::lastLogin(*this, i);
        const std::string type = accountTypeName(i);
        int m;
        // No recorded login time selects the shorter line, which has no time, address, folder or
        // level.
        if (last.time <= 0) {
            m = platform::boundedFormat(b + n, kListRoom - n, reply::kRecentAccountNever,
                                        type.c_str(), a->userName);
        } else {
            char at[kClockTextSize], ip[kIpv6TextSize];
            timeToClockText(last.time, at);
            // The second argument is true for IPv4, hence the negation.
            formatAddressText(last.address, !last.ipv6, ip);
            m = platform::boundedFormat(b + n, kListRoom - n, reply::kRecentAccount, type.c_str(),
                                        a->userName, at, ip, a->backupDir[0] ? "Yes" : "No",
                                        a->accessLevel);
        }
        // The line did not fit. As n is unchanged, the closing line overwrites whatever part of it
        // was written.
        if (m < 0) break;
        n += static_cast<std::size_t>(m);
    }
    int m = platform::boundedFormat(b + n, kReplyMax - n, "%s\r\n", reply::kAccountListEnd);
    // A list is not sent without its closing line: the session is asked to stop and nothing goes
    // out.
    if (m < 0) {
        s.stopRequested = true;
        return false;
    }
    return sendBuilt(*this, index, family, b, n + static_cast<std::size_t>(m));
}

namespace {

// A recent-client list of one record, or of an IPv4 and an IPv6 record, and its closing line.
bool sendRecordList(ZR_QornSvr& server, int index, int family, ZR_NetRecord& first,
                    ZR_NetRecord* second, bool ftp, const char* closing) {
    // Shared by the commands below, which differ in the records they pass, the ftp flag and the
    // closing text. With two records the IPv4 one comes first and the IPv6 one follows directly
    // behind it.
    ZR_FtpSession& s = *server.session(index, family);
    char* b = s.replyBuffer;
    std::size_t n = 0;
    if (second == nullptr) {
        n = static_cast<std::size_t>(first.list(b, kListSingleRoom, ftp));
    } else {
        n = static_cast<std::size_t>(first.list(b, kListFirstRoom, ftp));
        // The room shrinks by what the first record used: after 300 bytes the second may take
        // 1650.
        n += static_cast<std::size_t>(second->list(b + n, kListRoom - n, ftp));
    }
    // The closing line may use the space up to kReplyMax, which the record lists were kept out of.
    // If it still does not fit, the session is stopped as in cmdVful.
    int m = platform::boundedFormat(b + n, kReplyMax - n, "%s\r\n", closing);
    if (m < 0) {
        s.stopRequested = true;
        return false;
    }
    return sendBuilt(server, index, family, b, n + static_cast<std::size_t>(m));
}

}  // namespace

bool ZR_QornSvr::cmdVfcl(int index, int family, char*) {
    return sendRecordList(*this, index, family, netRecords[kRecordConnectV4],
                          &netRecords[kRecordConnectV6], true, reply::kFtpConnectList);
}

bool ZR_QornSvr::cmdVfls(int index, int family, char*) {
    return sendRecordList(*this, index, family, netRecords[kRecordLoginV4],
                          &netRecords[kRecordLoginV6], true, reply::kFtpLoginList);
}

// The web service keeps its own records: 0 and 1 are the pair listed here, and 2 is the single
// user record of cmdWnls.
bool ZR_QornSvr::cmdVhls(int index, int family, char*) {
    return sendRecordList(*this, index, family, webService.records[0], &webService.records[1],
                          false, reply::kHttpConnectList);
}

// Reads the same failed-login record that the snapshot prints newest first, but through list() and
// with a smaller room.
bool ZR_QornSvr::cmdVbls(int index, int family, char*) {
    return sendRecordList(*this, index, family, netRecords[kRecordLoginFail], nullptr, true,
                          reply::kBadLoginList);
}

bool ZR_QornSvr::cmdWnls(int index, int family, char*) {
    return sendRecordList(*this, index, family, webService.records[2], nullptr, false,
                          reply::kHttpUserList);
}

bool ZR_QornSvr::cmdFdls(int index, int family, char*) {
    return sendRecordList(*this, index, family, netRecords[kRecordDownload], nullptr, true,
                          reply::kDownloadList);
}

bool ZR_QornSvr::cmdFuls(int index, int family, char*) {
    return sendRecordList(*this, index, family, netRecords[kRecordUpload], nullptr, true,
                          reply::kUploadList);
}

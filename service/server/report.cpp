// The service report config/nreport.txt: what the service actually runs with after every
// default, clamp and legacy fallback of the settings loader.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "foundations/utf8path.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "service/server/qornsvr.h"
#include "service/server/servertext.h"

namespace {

// The buffer is larger than the line limit, so `vsnprintf`, which is given only the limit, stays
// inside it. The limit counts the terminating zero: the longest line that reaches the file has
// 1800 characters.
constexpr std::size_t kReportBufferSize = 2048;
constexpr std::size_t kReportLineLimit = 1801;

// Formats one line into the buffer and writes it at once; a line that does not fit is left
// out.
void reportLine(std::FILE* f, char* buffer, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The caller must pass a buffer of at least `kReportLineLimit` bytes, since the size is not
// checked here. Each call overwrites the text of the one before.
void reportLine(std::FILE* f, char* buffer, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer, kReportLineLimit, format, ap);
    va_end(ap);
    // `vsnprintf` returns the length the whole text would have had, so 1801 or more means the
    // buffer holds a truncated line. A negative value is a formatting error. Both leave the file
    // untouched, and the report goes on with the next line.
    if (n < 0 || static_cast<std::size_t>(n) >= kReportLineLimit) return;
    std::fwrite(buffer, 1, static_cast<std::size_t>(n), f);
}

}  // namespace

// Runs only when the settings ask for a report, and gives up silently if the memory or the file is
// not available. The buffer is allocated before the file is opened, so a failed allocation leaves
// an earlier report as it was. This method owns both the buffer and the stream; `makeReport` only
// borrows them.
void ZR_QornSvr::writeReportFile() {
    if (!settings.Make_reportfile) return;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kReportBufferSize]);
    if (!buffer) return;
    std::string path = programFolder + "/" + kReportFile;
    std::FILE* f = platform::openStdioFile(path.c_str(), "wb");
    if (!f) return;
    makeReport(f, buffer.get());
    std::fflush(f);
    std::fclose(f);
}

// Writes the report from top to bottom through `reportLine`, reusing `b` for every line. `file`
// must really be a `std::FILE*`, because the cast cannot check it. The values come from the live
// service objects as well as from `settings`, so they must be set up before the call. The stream
// stays open for the caller to close.
void ZR_QornSvr::makeReport(void* file, char* b) {
    std::FILE* f = static_cast<std::FILE*>(file);
    if (!f || !b) return;
    const ServerSettings& c = settings;
    const ZR_HttpSettings& h = webService.settings;

    char now[64];
    // A negative result means there is no usable time text, so the heading shows "--" instead.
    if (timeToText(platform::unixTime(), now, sizeof now) < 0) std::strcpy(now, "--");
    reportLine(f, b, "\r\nNorvo service report :%s\r\n", now);
    // `%02d` pads the second part to two digits, so these arguments print as "Version:4.30".
    reportLine(f, b, "Version:%d.%02d  release:%d-%02d build:%d inner code:%u\r\n", 4, 30, 2026, 10,
               1, 1172u);
    reportLine(f, b,
               "Ftp service: ipv4=%d ipv6=%d ipv4 ssl=%d ipv6 ssl=%d ssl only ipv4=%d ipv6=%d\r\n",
               c.Service_enablev4 ? 1 : 0, c.Service_enablev6 ? 1 : 0, c.Service_ipv4tls ? 1 : 0,
               c.Service_ipv6tls ? 1 : 0, c.Login_v4musttls ? 1 : 0, c.Login_v6musttls ? 1 : 0);
    // The implicit ports in the brackets are printed even when the mode reads "Disable".
    reportLine(f, b,
               "Ftp service: ipv4 service port=%u ipv6 service port=%u ipv4 net type=%d ipv6 net "
               "type=%d implicit mode =%s [%u:%u]\r\n",
               c.Service_portv4, c.Service_portv6, c.Net_typev4, c.Net_typev6,
               c.Implicit_mode ? "Enable" : "Disable", c.Service_implicitv4, c.Service_implicitv6);
    reportLine(f, b,
               "Ftp service: joint crc=%d ftp extend list:%d no port mode=%d encrypt account "
               "mode=%d command protect=%d extend security=%d\r\n",
               c.Ftp_jointcrc ? 1 : 0, c.List_compatible ? 1 : 0, c.No_portmode ? 1 : 0,
               c.Use_accountsha ? 1 : 0, c.Command_protect, c.Extend_security ? 1 : 0);
    // Warns only for a data port base of 2048 or more with a limit from 3 to 16. A base of 5000
    // with a limit of 8 prints "5000 [max:8]"; a limit of 2 or 17 prints nothing.
    if (c.Basic_dataport >= 2048 && c.Unsafe_limitrandomepasvportnum >= 3 &&
        c.Unsafe_limitrandomepasvportnum <= 16)
        reportLine(f, b, "Warning: unsafe limit pasv port range: %u [max:%u]\r\n", c.Basic_dataport,
                   c.Unsafe_limitrandomepasvportnum);
    reportLine(f, b,
               "Web service: ipv4 service=%d ipv6 service=%d ipv4 ssl service=%d ipv6 ssl "
               "service=%d\r\n",
               h.Service_enablev4 ? 1 : 0, h.Service_enablev6 ? 1 : 0, h.Enable_httpsv4 ? 1 : 0,
               h.Enable_httpsv6 ? 1 : 0);
    reportLine(f, b,
               "Web service: ipv4 service port=%u ipv6 service port=%u ipv4 ssl service port=%u "
               "ipv6 ssl service port=%u\r\n",
               h.Service_portv4, h.Service_portv6, h.Service_sslv4port, h.Service_sslv6port);
    // Each port is followed by its enable flag in parentheses, so a port number alone does not
    // mean that the service uses it.
    reportLine(f, b,
               "Econn service: ipv4 service port=%u (%d) ipv6 service port=%u (%d) timeout=%d:%d "
               "max same ip:%d\r\n",
               econn.portV4, econn.enableV4 ? 1 : 0, econn.portV6, econn.enableV6 ? 1 : 0,
               static_cast<int>(econn.connectTimeout), static_cast<int>(econn.dataWaitTimeout),
               econn.extraPendingPerAddress);
    reportLine(f, b,
               "File map: max item:%u mime:%d timeout:%" PRId64 " %" PRId64 " %" PRId64 "\r\n",
               static_cast<unsigned>(mapTable.tableSize), mapTable.mimeLevel,
               mapTable.timeoutNormal, mapTable.timeoutMedia, mapTable.timeoutLongmap);
    const ZR_MailSettings& m = mailClient.settings;
    // An empty subject is printed as a single space.
    reportLine(f, b, "Mail dns :%d title=%s mail port=%u ssl=%d \r\n", m.Enable_Sendmail ? 1 : 0,
               m.Mail_subject[0] ? m.Mail_subject : " ", m.Server_port, m.Tls_Sendmail ? 1 : 0);
    reportLine(f, b, "Memory pool: large:%d big:%d middle:%d small:%d\r\n", c.Mpool_large,
               c.Mpool_big, c.Mpool_middle, c.Mpool_small);
    reportLine(f, b, "Thread pool: max %u low %u full %u\r\n", threadPool.largest, threadPool.low,
               threadPool.high);
    reportLine(f, b, "Log : level %d limit size %" PRId64 " bytes\r\n", c.Log_level, c.Log_maxsize);
    // The first three timeouts are 64-bit and the last two are plain `int`. The format must follow
    // the field types, since a mismatch in a variadic call is undefined behaviour.
    reportLine(f, b,
               "Tcp parameters: login time out %" PRId64 " file timeout %" PRId64
               " cmd timeout %" PRId64 " joint cmd timeout %d tcp connect timeout %d\r\n",
               c.Login_timeout, c.File_transfertimeout, c.Noop_timeout, c.Joint_cmdtimeout,
               c.Connect_timeout);
    if (c.TLS_certificatefile[0]) reportLine(f, b, "SSL cert file : %s\r\n", c.TLS_certificatefile);
    if (c.Tls_privatekeyfile[0]) reportLine(f, b, "SSL key file : %s\r\n", c.Tls_privatekeyfile);
    // The pass phrase itself is never written.
    if (!c.Tls_privatekeypass[0]) reportLine(f, b, "Warning: SSL key password is empty\r\n");
    // One of the two ports being 21 is enough, and the line appears once even if both are.
    if (c.Service_portv4 == 21 || c.Service_portv6 == 21)
        reportLine(f, b,
                   "Information : found default service port 21 under windows , suggest service "
                   "port number is 2121\r\n");

    // The active accounts are counted in a pass of their own because the total stands in the
    // summary line, ahead of the account lines.
    int active = 0;
    for (int i = 0; i < kStoredAccountCount; ++i) {
        const ZR_AccountSlot* a = accounts.accountAt(i);
        if (a && a->active) ++active;
    }
    reportLine(f, b, "Account mode: %s active account:%d max pos:%d\r\n",
               accounts.hashMode ? "Encrypt" : "Normal", active, accounts.maxPosition());
    // Walks the same slots with the same test as the count, so the two agree as long as the
    // accounts do not change in between.
    for (int i = 0; i < kStoredAccountCount; ++i) {
        const ZR_AccountSlot* a = accounts.accountAt(i);
        if (!a || !a->active) continue;
        // Backup mode is derived from the slot having a backup folder; the folder itself is not
        // printed.
        reportLine(f, b, "Account : %s level=%d net type=%d backup mode:%d\r\n",
                   accountTypeName(i).c_str(), a->accessLevel, a->netType, a->backupDir[0] ? 1 : 0);
    }
    // `levels`, `names` and `paths` are read in parallel: index `i` must mean the same share in
    // all three, and each must hold at least `count()` entries.
    for (std::size_t i = 0; i < shares.count(); ++i)
        reportLine(f, b, "Ftp resource :leve %d -> %s : %s \r\n", shares.levels[i],
                   shares.names[i].c_str(), shares.paths[i].c_str());
    // Written last and without a condition, so a report lacking this line is incomplete.
    reportLine(f, b, "-------End of report------\r\n\r\n");
}

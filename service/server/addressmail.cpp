/*
 * Builds and sends the mail that tells the service's current IPv6 address, and decides when one is
 * due. The timer calls prepareAddressMail once, then startSendmailThread again and again; when a
 * mail is due, that starts sendmailThread, which builds the body, hands it to the SMTP client and
 * records the outcome. The timer and the mail thread share the state in svr.addressMail: last
 * address, last result, last attempt time and the resend request. A small ini file carries
 * address, result and time over a restart. At most one mail thread runs at a time, guarded by
 * mailControl.running.
 */
#include "service/server/addressmail.h"

#include <openssl/crypto.h>

#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "foundations/random.h"
#include "foundations/sockethelp.h"
#include "foundations/utf8path.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "ftpcheck/mailcheck.h"
#include "service/server/qornsvr.h"
#include "stores/inirw.h"

using namespace norvo::ftpcheck;

namespace {

// Log lines of the timer (its line log) and of the mail thread (the FTP log).
inline constexpr char kLineMailDue[] = "Timerdaemon: found ipv6 change, will try to send dns mail";
inline constexpr char kLineMailThreadFailed[] = "Timerdaemon: failed to start sendmail thread";
inline constexpr char kLinePrepareFailed[] = "%s Send mail: prepare failed [%d]\r\n";
inline constexpr char kLineMailSent[] = "%s Send mail: success to send mail\r\n";
inline constexpr char kLineMailFailedReply[] =
    "%s Send mail: failed to send mail,error=%d [%s]\r\n";
inline constexpr char kLineMailFailed[] = "%s Send mail: failed to send mail,error=%d\r\n";
inline constexpr char kLinePlainPassword[] =
    "Warning: address mail sends the mail password without TLS (Tls_Sendmail=0)";
inline constexpr char kLineUnverifiedPassword[] =
    "Warning: address mail sends the mail password to a server whose certificate is not "
    "verified (Cert_Verify=0)";

// Head and body texts of the mail.
inline constexpr char kHeadFrom[] = "From: <%s>\r\n";
inline constexpr char kHeadFromDefault[] = "From: <Norvo server>\r\n";
inline constexpr char kHeadTo[] = "To: <%s>\r\n";
inline constexpr char kHeadToDefault[] = "To: <All>\r\n";
// The empty line at the end closes the mail head, so this must stay the last head line. The time
// follows the subject without a space: subject "Hi" at time 1700000000 gives "Subject:
// Hi1700000000".
inline constexpr char kHeadSubject[] = "Subject: %s%" PRId64 "\r\n\r\n";
inline constexpr char kBodyReport[] = "Norvo report (%u : %" PRIx64 "):\r\n";
inline constexpr char kBodyPorts[] = "Ftp port [ipv4:ipv6]=%u:%u (%s:%s)\r\n";
inline constexpr char kBodyFirewallOk[] = "ok";
inline constexpr char kBodyFirewallFull4[] = "Firewall: warning 4";
inline constexpr char kBodyFirewallFull6[] = "Firewall: warning 6";
inline constexpr char kBodyIpv4[] = "Ipv4 :%u.%u.%u.%u\r\n";
inline constexpr char kBodyIpv6Internet[] = "Ipv6 [internet] :%s\r\n";
inline constexpr char kBodyIpv6Local[] = "Ipv6 [local] :%s\r\n";
inline constexpr char kBodyRandomIpv6[] =
    "Information: it seems you have enabled random ipv6 address in server, suggest to disable "
    "it\r\n";
inline constexpr char kBodyDate[] = "Date time: %s\r\n";
inline constexpr char kBodyVerifyKey[] = "Verify-Key: %" PRIx64 ":%" PRIx64 "\r\n";
inline constexpr char kBodySecurityIp[] = "Security-IP: %" PRIx64 ":%" PRIx64 "\r\n";
inline constexpr char kBodyDataId[] = "Data-id: %" PRIu64 "-%" PRIu64 " :%u\r\n";
inline constexpr char kBodyIpToken[] = "Ip-token: %" PRIx64 ":%" PRIx64 "\r\n";
inline constexpr char kBodyClosing[] =
    "\r\n\r\n********\r\n"
    "This is not a spam mail!\r\n"
    "This mail is sended by Norvo software for private ipv6 dns\r\n"
    "For more information: %s\r\n"
    "********\r\n";
inline constexpr char kMailInformationPage[] = "https://norvo.example/address-mail";

// Body limits: the address lists stop past these lengths, the closing notice needs room.
constexpr std::size_t kIpv4ListEnd = 3799;
constexpr std::size_t kIpv6ListEnd = 4999;
constexpr std::size_t kClosingRoom = 5800;
// Like the other limits this counts the whole body, not the piece being added; BodyText::add
// lowers it to the buffer size where that is smaller.
constexpr std::size_t kRandomLinesLimit = 6000;
constexpr int kMaxIpv4Lines = 16;

// Public addresses toward which the system is asked for its outgoing address. Connecting a
// datagram socket sends nothing.
constexpr uint8_t kDueProbe1[16] = {0x20, 0x01, 0x48, 0x60, 0x48, 0x60, 0,    0,
                                    0,    0,    0,    0,    0,    0,    0x88, 0x88};
constexpr uint8_t kDueProbe2[16] = {0x26, 0x06, 0x47, 0x00, 0x47, 0x00, 0,    0,
                                    0,    0,    0,    0,    0,    0,    0x11, 0x11};
// tick % 100 is added to each base, which gives 53100 to 53199 for the first probe and 53300 to
// 53399 for the second, so the two ranges never meet.
constexpr uint16_t kDueProbePort1 = 53100;
constexpr uint16_t kDueProbePort2 = 53300;
// The body's probes: two groups of each pattern are drawn at random.
constexpr uint8_t kBodyProbe1[16] = {0x20, 0x01, 0x48, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kBodyProbe2[16] = {0x26, 0x06, 0x47, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint16_t kBodyProbePort1 = 54100;
constexpr uint16_t kBodyProbePort2 = 54500;

// Takes the first address in list order whose class is above 0, the same test that marks an
// address as [internet] in the body. When none qualifies, out stays untouched, while listed still
// receives the number of addresses found.
bool firstGlobalListed(uint8_t out[16], int* listed) {
    uint8_t list[kMaxLocalIpv6][16];
    const int n = localIpv6List(list, nullptr, nullptr);
    if (listed) *listed = n;
    for (int i = 0; i < n; ++i) {
        if (ipv6AddressClass(list[i]) > 0) {
            std::memcpy(out, list[i], 16);
            return true;
        }
    }
    return false;
}

// A body probe target: the pattern with its third and eighth groups drawn at random.
void randomProbe(const uint8_t pattern[16], uint8_t out[16]) {
    std::memcpy(out, pattern, 16);
    // One draw supplies both groups from its low 32 bits. If those are 0x11223344, bytes 4 and 5
    // become 33 44 and bytes 14 and 15 become 11 22, so the first pattern turns into
    // 2001:4860:3344::1122.
    const uint64_t r = platform::random64();
    out[4] = static_cast<uint8_t>(r >> 8);
    out[5] = static_cast<uint8_t>(r);
    out[14] = static_cast<uint8_t>(r >> 24);
    out[15] = static_cast<uint8_t>(r >> 16);
}

// Appends formatted text to the body while it fits in its buffer.
class BodyText {
public:
    // The buffer stays the caller's and must hold at least one byte, because the terminator is
    // written at once.
    BodyText(char* out, std::size_t size) : out_(out), size_(size) { out_[0] = '\0'; }
    template <typename... Args>
    bool add(std::size_t limit, const char* format, Args... args) {
        // The limit is an end position in the buffer. With limit 6000 and 5990 characters already
        // there, the new piece gets 10 bytes including its terminator.
        if (limit > size_) limit = size_;
        if (length_ >= limit) return false;
        const int n = platform::boundedFormat(out_ + length_, limit - length_, format, args...);
        // A failed format may have left part of the piece behind. Putting the terminator back at
        // the old length drops it, so the body holds whole pieces only and a later, shorter piece
        // can still be added.
        if (n < 0) {
            out_[length_] = '\0';
            return false;
        }
        length_ += static_cast<std::size_t>(n);
        return true;
    }
    bool add(std::size_t limit, const char* text) { return add(limit, "%s", text); }
    std::size_t length() const { return length_; }
    std::size_t size() const { return size_; }

private:
    char* out_;
    std::size_t size_;
    std::size_t length_ = 0;
};

// A wall that has not been started counts as not full, whatever its capacity says.
bool firewallFull(ZR_IPFireWall& wall, bool ipv6) {
    return wall.started && wall.usedCount(ipv6) >= static_cast<int>(wall.capacity);
}

// Stores the code that sendmailThread prints in its "prepare failed" line and passes the result
// through, so buildDnsMail can leave with a single return.
int noAddress(ZR_SmtpClient& client, int32_t code, int result) {
    client.lastError = code;
    return result;
}

void writeMailLog(ZR_QornSvr& svr, const char* line) {
    if (svr.settings.Log_level > 0) svr.ftpLog.append(line, std::strlen(line));
}

// The text of the last reply line up to its first unprintable character, at most 299
// characters; "-" when that leaves nothing.
void replyForLog(const char* reply, char* out, std::size_t size) {
    // The server's text goes into a one-line log entry, so it is cut at the first control
    // character: "550 No\r\n" becomes "550 No". Bytes from 0x80 up are kept. The size must leave
    // room for the terminator, hence n + 1 < size.
    std::size_t n = 0;
    while (reply[n] && n < 299 && n + 1 < size && static_cast<unsigned char>(reply[n]) >= 0x20 &&
           static_cast<unsigned char>(reply[n]) != 0x7f)
        ++n;
    if (n == 0) {
        platform::boundedFormat(out, size, "-");
        return;
    }
    std::memcpy(out, reply, n);
    out[n] = '\0';
}

}  // namespace

// ---- state --------------------------------------------------------------------------------

void ZR_AddressMail::lastAddress(uint8_t out[16]) const {
    // The 16 bytes are copied as they lie in memory, so the two numbers depend on the machine's
    // byte order. setLastAddress and the ini functions split the address the same way; change all
    // of them together.
    const uint64_t halves[2] = {lastAddressHalf[0].load(), lastAddressHalf[1].load()};
    std::memcpy(out, halves, 16);
}

void ZR_AddressMail::setLastAddress(const uint8_t address[16]) {
    uint64_t halves[2];
    std::memcpy(halves, address, 16);
    lastAddressHalf[0] = halves[0];
    lastAddressHalf[1] = halves[1];
}

// Sender and recipient are not required, since formatAddressMailHead has default lines for them.
// An empty password, however, switches the address mail off.
bool mailSettingsComplete(const ZR_MailSettings& m) {
    return m.Enable_Sendmail && m.password[0] && m.Server_addr[0] && m.Mail_subject[0] &&
           m.Mail_username[0] && m.Server_port != 0;
}

// ---- the due rule -------------------------------------------------------------------------

bool mailDueAt(const ZR_AddressMail& state, int64_t now, const ZR_AddressSource& current,
               uint8_t* changed) {
    // The minimum gap comes first and holds for every result. If the clock was set back, it is
    // skipped: with last = 1000 and now = 900, a failed or empty last result makes a mail due at
    // once instead of blocking until the clock catches up.
    const int64_t last = state.lastAttemptTime;
    const int32_t result = state.lastResult;
    if (now >= last && now - last < kMailGapSeconds) return false;
    if (result < 0) return now < last || now - last >= kMailRetryFailedSeconds;
    if (result == 0) return now < last || now - last >= kMailRetryNothingSeconds;
    // Reached only when the last mail was sent. From here on time no longer matters, only an
    // address that differs from the mailed one. The lookup comes last because it may have to probe
    // the network setup, and a failed lookup means not due.
    uint8_t address[16] = {}, mailed[16];
    if (!current || !current(address)) return false;
    state.lastAddress(mailed);
    if (std::memcmp(address, mailed, 16) == 0) return false;
    if (changed) std::memcpy(changed, address, 16);
    return true;
}

bool addressMailDue(const ZR_AddressMail& state, bool settingsComplete, bool threadRunning,
                    int64_t now, const ZR_AddressSource& current) {
    // A resend request overrides the gap and the retry periods, but not incomplete settings or a
    // running mail thread. The address is not looked up when a request is pending.
    if (!settingsComplete || threadRunning) return false;
    return state.resendRequest || mailDueAt(state, now, current, nullptr);
}

bool currentGlobalIpv6(const ZR_QornSvr& svr, uint8_t out[16]) {
    // Probe_Enum chooses the address list instead of asking the system for its outgoing address.
    // buildDnsMail makes the same choice, so the address compared here and the one mailed come
    // from the same kind of source.
    if (svr.mailClient.settings.Probe_Enum) return firstGlobalListed(out, nullptr);
    const uint32_t tick = platform::tickCount();
    return probeLocalIpv6(kDueProbe1, static_cast<uint16_t>(kDueProbePort1 + tick % 100), out) ||
           probeLocalIpv6(kDueProbe2, static_cast<uint16_t>(kDueProbePort2 + tick % 100), out);
}

bool detectIpv6Change(ZR_QornSvr& svr, uint8_t* out) {
    // While the mail thread runs, it may be replacing the last address and result, so no change is
    // reported. A true result fills out only when the address comparison decided it; a due retry
    // after a failed or empty attempt leaves out as it was.
    if (svr.mailControl.running) return false;
    return mailDueAt(
        svr.addressMail, platform::unixTime(),
        [&svr](uint8_t* a) { return currentGlobalIpv6(svr, a); }, out);
}

// ---- the timer's part ---------------------------------------------------------------------

bool prepareAddressMail(ZR_QornSvr& svr) {
    const ZR_MailSettings& m = svr.mailClient.settings;
    if (!mailSettingsComplete(m)) return false;
    // The return value is not needed: without a usable file, readMailDnsIni leaves a state that
    // mailDueAt can work with.
    readMailDnsIni(svr, mailDnsIniPath(svr).c_str());
    // Only one warning is given, and missing TLS takes precedence, since certificate checking
    // means nothing without it.
    const char* warning = !m.Tls_Sendmail  ? kLinePlainPassword
                          : !m.Cert_Verify ? kLineUnverifiedPassword
                                           : nullptr;
    if (warning) {
        svr.timerLog.write(warning, -1, true);
        // Flushed here because the timer's own flush comes only with its 100 s period.
        svr.timerLog.flushToOwner();
    }
    return true;
}

bool startSendmailThread(ZR_QornSvr& svr, bool settingsComplete) {
    // These ticks must stay ahead of the due check: this call is the logs' regular beat, about
    // once a minute (12 passes of 5 s), even when the address mail is switched off.
    svr.ftpLog.tick();
    svr.webService.webLog.tick();
    svr.failLog.tick();

    ZR_AddressMail& state = svr.addressMail;
    if (!addressMailDue(state, settingsComplete, svr.mailControl.running != 0, platform::unixTime(),
                        [&svr](uint8_t* a) { return currentGlobalIpv6(svr, a); }))
        return false;

    // Request and time are settled before the thread starts. A request that arrives while the mail
    // is under way therefore survives for a later call, and a failed start still waits out the
    // minimum gap.
    state.resendRequest = 0;
    state.lastAttemptTime = platform::unixTime();
    if (svr.settings.Removelong_onipv6change) svr.mapTable.removeAllLong();
    if (svr.settings.Log_level > 0) svr.timerLog.write(kLineMailDue, -1, true);

    ThreadControl& c = svr.mailControl;
    if (c.thread.joinable()) c.thread.join();  // the last mail thread has ended (not running)
    // sendmailThread finds the server through control->owner, so the control must be set up again
    // before the start, and only after the join.
    c.clear(&svr);
    ThreadControl* control = &c;
    // True means that a mail was due, even if the thread could not be started. The wait below also
    // accepts started, because a quick mail thread may already have set running back to 0.
    if (!c.thread.start([control] { sendmailThread(control); }, kThreadStackSmall, false)) {
        if (svr.settings.Log_level > 0) svr.timerLog.write(kLineMailThreadFailed, -1, true);
        return true;
    }
    while (!c.started && !c.running) platform::sleepMs(1);
    return true;
}

// ---- the mail thread ----------------------------------------------------------------------

void sendmailThread(ThreadControl* control) {
    ZR_QornSvr& svr = *control->owner;
    ZR_SmtpClient& client = svr.mailClient;
    ZR_AddressMail& state = svr.addressMail;
    control->threadId = platform::currentThreadId();
    control->running = 1;
    control->started = 1;
    // Lets the client see a stop request while it is sending. The pointer is taken back before the
    // thread ends.
    client.stopFlag = &control->stopRequest;

    int32_t result = kMailResultNothing;
    char* buffer = nullptr;
    if (!control->stopRequest) {
        // buildDnsMail bounds its text by kMailBodyBufferSize, so this buffer must never be
        // smaller than that.
        buffer = static_cast<char*>(svr.pool.alloc(kMailThreadBufferSize));
        if (!buffer) result = kMailResultNoBuffer;
    }
    if (buffer) {
        char when[64] = "--";
        char line[512];
        // A length of 0 or less means no mail: the result stays kMailResultNothing, the reason is
        // in client.lastError, and the ini file is left alone.
        const int length = buildDnsMail(svr, buffer);
        timeToText(platform::unixTime(), when, sizeof when);
        if (length <= 0) {
            platform::boundedFormat(line, sizeof line, kLinePrepareFailed, when,
                                    client.lastError.load());
            writeMailLog(svr, line);
        } else {
            const bool sent = client.sendMail(buffer);
            // Sending can take a while, so the log line gets the time at its end.
            timeToText(platform::unixTime(), when, sizeof when);
            if (sent) {
                platform::boundedFormat(line, sizeof line, kLineMailSent, when);
                result = kMailResultSent;
            } else {
                char reply[300];
                replyForLog(client.lastReply, reply, sizeof reply);
                if (client.lastReply[0])
                    platform::boundedFormat(line, sizeof line, kLineMailFailedReply, when,
                                            client.lastError.load(), reply);
                else
                    platform::boundedFormat(line, sizeof line, kLineMailFailed, when,
                                            client.lastError.load());
                result = kMailResultFailed;
            }
            writeMailLog(svr, line);
            // Failed sends are written too, so the retry rule still applies after a restart. The
            // address is the one buildDnsMail stored for this mail.
            uint8_t mailed[16];
            state.lastAddress(mailed);
            writeMailDnsIni(mailDnsIniPath(svr).c_str(), platform::unixTime(), result, mailed);
        }
    }

    // The result must be in place before running drops to 0, because the due check trusts it from
    // then on. The attempt time is set again, so the gap counts from the end of the mail and not
    // from its start.
    state.lastResult = result;
    state.lastAttemptTime = platform::unixTime();
    (result > 0 ? state.successCount : result < 0 ? state.failureCount : state.zeroCount) += 1;

    client.close();
    client.stopFlag = nullptr;
    if (buffer) svr.pool.free(buffer);
    // Frees what OpenSSL keeps for this thread, so it comes after the connection is closed.
    // Clearing running is last, since the timer may then join the thread and reuse the control.
    OPENSSL_thread_stop();
    control->running = 0;
}

// ---- the mail -----------------------------------------------------------------------------

int formatAddressMailHead(const ZR_SmtpClient& client, int64_t now, uint32_t tick, char* out,
                          std::size_t size) {
    const ZR_MailSettings& m = client.settings;
    char timeText[24], tickText[12], token[kMailTokenLength + 1], next[kMailNextTokenLength + 1];
    // Time and tick are turned into text once, so the tokens are computed from exactly the strings
    // that stand in the address line. The client's address and port texts must already be filled
    // by buildDnsMail.
    platform::boundedFormat(timeText, sizeof timeText, "%" PRId64, now);
    platform::boundedFormat(tickText, sizeof tickText, "%u", tick);
    const std::string_view key = addressMailKey(m.Encode_string);
    if (!addressMailToken(client.addressText, key, timeText, tickText, token) ||
        !addressMailNextToken(client.addressText, key, timeText, tickText, next))
        return -1;
    // The chain stops at the first line that does not fit. The buffer then holds a partial head,
    // so on -1 its content must not be used.
    BodyText head(out, size);
    const bool ok =
        (m.Mail_from[0] ? head.add(size, kHeadFrom, m.Mail_from)
                        : head.add(size, kHeadFromDefault)) &&
        (m.Mail_sendto[0] ? head.add(size, kHeadTo, m.Mail_sendto)
                          : head.add(size, kHeadToDefault)) &&
        head.add(size, kMailIpv6LineFormat, client.addressText, token, timeText, tickText,
                 client.portText) &&
        head.add(size, kMailDeviceLine) && head.add(size, kMailNextLineFormat, next) &&
        head.add(size, kHeadSubject, m.Mail_subject[0] ? m.Mail_subject : kMailBuiltInSubject, now);
    return ok ? static_cast<int>(head.length()) : -1;
}

int buildDnsMail(ZR_QornSvr& svr, char* out) {
    ZR_SmtpClient& client = svr.mailClient;
    out[0] = '\0';
    uint8_t listed[kMaxLocalIpv6][16];
    const int count = localIpv6List(listed, nullptr, nullptr);
    platform::boundedFormat(client.portText, sizeof client.portText, "%u",
                            svr.settings.Service_portv6);

    uint8_t address[16] = {};
    if (client.settings.Probe_Enum) {
        if (count <= 0) return noAddress(client, kMailNoAddressListed, -21);
        int i = 0;
        while (i < count && ipv6AddressClass(listed[i]) <= 0) ++i;
        if (i == count) return noAddress(client, kMailNoGlobalAddress, -22);
        std::memcpy(address, listed[i], 16);
    } else {
        // The ports run from 54100 to 54299 and from 54500 to 54699. The test after the probes
        // takes in fe80 and fec0 alike, as their second bytes, 0x80 and 0xC0, both have the top
        // bit set.
        const uint32_t tick = platform::tickCount();
        uint8_t target1[16], target2[16];
        randomProbe(kBodyProbe1, target1);
        randomProbe(kBodyProbe2, target2);
        if (!probeLocalIpv6(target1, static_cast<uint16_t>(kBodyProbePort1 + tick % 200),
                            address) &&
            !probeLocalIpv6(target2, static_cast<uint16_t>(kBodyProbePort2 + tick % 200), address))
            return noAddress(client, kMailNoProbeAddress, -3);
        // Security: a loopback, link-local or site-local address is of no use to a client
        // elsewhere; it is never mailed.
        if (ipv6AddressClass(address) == kIpv6ClassLoopback ||
            (address[0] == 0xFE && (address[1] & 0x80)))
            return noAddress(client, kMailLocalAddress, -2);
    }
    // Recorded before the mail is sent. If sending fails, it is the negative result that brings
    // the retry, not the address comparison.
    svr.addressMail.setLastAddress(address);
    char text[kIpv6TextSize];
    ipv6ToText(address, text);
    platform::boundedFormat(client.addressText, kMailAddressTextMax + 1, "%s", text);

    const uint32_t tick = platform::tickCount();
    const int64_t now = platform::unixTime();
    BodyText body(out, kMailBodyBufferSize);
    const bool full4 = firewallFull(svr.firewall, false), full6 = firewallFull(svr.firewall, true);
    body.add(kMailBodyBufferSize, kBodyReport, tick, static_cast<uint64_t>(now));
    body.add(kMailBodyBufferSize, kBodyPorts, svr.settings.Service_portv4,
             svr.settings.Service_portv6, full4 ? kBodyFirewallFull4 : kBodyFirewallOk,
             full6 ? kBodyFirewallFull6 : kBodyFirewallOk);

    // If the host name or its addresses cannot be found, the list stays empty and the mail simply
    // has no Ipv4 lines.
    std::string host;
    std::vector<platform::SocketAddress> v4;
    if (platform::hostName(host))
        platform::resolveAddresses(host.c_str(), nullptr, platform::AddressFamily::kIpv4,
                                   platform::SocketType::kStream, 0, v4);
    int lines = 0;
    for (const platform::SocketAddress& a : v4) {
        if (lines >= kMaxIpv4Lines || body.length() > kIpv4ListEnd) break;
        // Zero addresses are skipped without using up one of the 16 lines. The value holds the
        // first octet in its top byte: 0xC0000201 prints as 192.0.2.1.
        if (a.ipv4 == 0) continue;
        body.add(kMailBodyBufferSize, kBodyIpv4, a.ipv4 >> 24, (a.ipv4 >> 16) & 0xFF,
                 (a.ipv4 >> 8) & 0xFF, a.ipv4 & 0xFF);
        ++lines;
    }
    // The length is tested before each line, so the list may run past the limit by one line.
    for (int i = 0; i < count && body.length() <= kIpv6ListEnd; ++i) {
        ipv6ToText(listed[i], text);
        body.add(kMailBodyBufferSize,
                 ipv6AddressClass(listed[i]) > 0 ? kBodyIpv6Internet : kBodyIpv6Local, text);
    }

    // With more than two listed addresses the random-address hint is added if there is room. The
    // hint itself can push the body past the limit, which is why the length is tested again before
    // the date and number lines.
    bool closingOnly = false;
    if (count > 2) {
        if (body.length() > kIpv6ListEnd)
            closingOnly = true;
        else
            body.add(kMailBodyBufferSize, kBodyRandomIpv6);
    }
    if (!closingOnly && body.length() <= kIpv6ListEnd) {
        char clock[kClockTextSize];
        timeToClockText(now, clock);
        body.add(kMailBodyBufferSize, kBodyDate, clock);
        // Numbers that vary from mail to mail; no reader checks them.
        ZR_NoLockRandom64 random;
        random.mix(static_cast<uint32_t>(now), tick, 1 + tick % 61, platform::currentThreadId());
        uint64_t v[8];
        for (uint64_t& x : v) {
            random.counter = static_cast<uint16_t>(random.counter + platform::tickCount() % 7);
            random.next();
            x = random.state;
        }
        body.add(kRandomLinesLimit, kBodyVerifyKey, v[0], v[1]);
        body.add(kRandomLinesLimit, kBodySecurityIp, v[2], v[3]);
        body.add(kRandomLinesLimit, kBodyDataId, v[4], v[5], tick % 500);
        body.add(kRandomLinesLimit, kBodyIpToken, v[6], v[7]);
    }
    // At 5799 characters the notice is still tried, at 5800 it is left out; the mail goes out
    // either way.
    if (body.length() < kClosingRoom)
        body.add(kMailBodyBufferSize, kBodyClosing, kMailInformationPage);
    return static_cast<int>(body.length());
}

// ---- the state file -----------------------------------------------------------------------

std::string mailDnsIniPath(const ZR_QornSvr& svr) {
    std::string path = svr.programFolder + "/" + kMailDnsIniFile;
    // The folder may already end in a slash: "/srv/norvo/" would otherwise give a double slash
    // before the file name.
    replaceAll(path, "//", "/");
    return path;
}

bool writeMailDnsIni(const char* path, int64_t time, int32_t result, const uint8_t address[16]) {
    ZR_IniRW ini;
    // Values are collected and written by the one save at the end. After the first failed setValue
    // the rest are skipped and save is not reached.
    ini.autoSave = 0;
    ini.load(path);  // a missing file is made by the save
    uint64_t halves[2];
    std::memcpy(halves, address, 16);
    char number[24];
    bool ok =
        ini.setValue("Ini_head", "Information:", "0") && ini.setValue("Mail_status", "key", "1");
    platform::boundedFormat(number, sizeof number, "%" PRId64, time);
    ok = ok && ini.setValue("Mail_dns", "time", number);
    platform::boundedFormat(number, sizeof number, "%d", result);
    ok = ok && ini.setValue("Mail_dns", "result", number);
    platform::boundedFormat(number, sizeof number, "%" PRIu64, halves[0]);
    ok = ok && ini.setValue("Mail_dns", "ip0", number);
    platform::boundedFormat(number, sizeof number, "%" PRIu64, halves[1]);
    ok = ok && ini.setValue("Mail_dns", "ip1", number);
    ok = ok && ini.setValue("Mail_dns", "code", "0");
    return ok && ini.save();
}

bool readMailDnsIni(ZR_QornSvr& svr, const char* path) {
    ZR_AddressMail& state = svr.addressMail;
    // Set before the file is read, so a missing or unmarked file counts as a sent mail and the
    // address comparison decides. The key value 1, written by writeMailDnsIni, marks a file whose
    // values may be used.
    state.lastResult = kMailResultSent;
    ZR_IniRW ini;
    ini.autoSave = 0;
    if (!ini.load(path) || ini.getInt("Mail_status", "key", 0) != 1) return false;
    state.lastAttemptTime = ini.getInt64("Mail_dns", "time", 0);
    state.lastResult = ini.getInt("Mail_dns", "result", kMailResultSent);
    const uint64_t halves[2] = {static_cast<uint64_t>(ini.getInt64("Mail_dns", "ip0", 0)),
                                static_cast<uint64_t>(ini.getInt64("Mail_dns", "ip1", 0))};
    uint8_t address[16];
    std::memcpy(address, halves, 16);
    state.setLastAddress(address);
    return true;
}

void requestAddressMail(ZR_QornSvr& svr) {
    // Only sets a flag; the timer's next startSendmailThread acts on it. Several requests before
    // that give one mail, and with incomplete settings the flag just stays set.
    svr.addressMail.resendRequest = 1;
}

// The address mail: whenever the machine's global IPv6 address changes, or the administrator
// asks for it, the service mails a short report with its addresses and ports to a mailbox;
// the client reads the newest such mail and connects to the address in its "X-norvo-ipv6"
// head line.
//
// The timer thread decides every 60 seconds (startSendmailThread); one mail thread at a time
// builds and sends the mail (sendmailThread) through the server's ZR_SmtpClient and records
// the result in config/nmaildns.ini, which the timer reads again when the service starts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "service/core/threadcontrol.h"

class ZR_QornSvr;
class ZR_SmtpClient;
struct ZR_MailSettings;

// Results of one mail.
constexpr int32_t kMailResultSent = 1;
constexpr int32_t kMailResultNothing = 0;  // body not built, or stopped before the start
constexpr int32_t kMailResultNoBuffer = -1;
constexpr int32_t kMailResultFailed = -100;

// Error codes buildDnsMail leaves in the SMTP client.
constexpr int32_t kMailNoProbeAddress = -501;   // the probe found no address
constexpr int32_t kMailNoAddressListed = -502;  // the host lists no IPv6 address
constexpr int32_t kMailLocalAddress = -504;     // the probe found a loopback or local address
constexpr int32_t kMailNoGlobalAddress = -505;  // the host lists no global address

// The due rule's waits, in seconds.
constexpr int64_t kMailGapSeconds = 60;            // after any attempt
constexpr int64_t kMailRetryNothingSeconds = 180;  // after a result of 0
constexpr int64_t kMailRetryFailedSeconds = 360;   // after a failure

constexpr std::size_t kMailBodyBufferSize = 6144;
constexpr std::size_t kMailThreadBufferSize = 8192;

inline constexpr char kMailDnsIniFile[] = "config/nmaildns.ini";

// Address-mail state of the server. The mail thread is the only writer of the result, the
// counts and the last address while it runs; the status commands read them without a lock.
struct ZR_AddressMail {
    std::atomic<uint8_t> resendRequest{0};    // set by NMAL, cleared when a mail starts
    std::atomic<int64_t> lastAttemptTime{0};  // Unix seconds
    std::atomic<int32_t> lastResult{kMailResultSent};
    // The last mailed address as its two 8-byte halves in the machine's byte order (the form
    // nmaildns.ini keeps); all zero: none yet.
    std::atomic<uint64_t> lastAddressHalf[2] = {0, 0};
    std::atomic<int64_t> successCount{0};
    std::atomic<int64_t> failureCount{0};
    std::atomic<int64_t> zeroCount{0};

    void lastAddress(uint8_t out[16]) const;
    void setLastAddress(const uint8_t address[16]);
};

// The machine's global IPv6 address as the due rule compares it: fills 16 bytes, false when
// there is none.
using ZR_AddressSource = std::function<bool(uint8_t out[16])>;

// True when the settings hold what a mail needs: Enable_Sendmail on, a password, a server,
// a subject, a user name and a port.
bool mailSettingsComplete(const ZR_MailSettings& m);

// The time and address rules at `now`: no mail within 60 s of the last attempt (one in the
// future does not block); after a failure one 360 s later, after a result of 0 one 180 s
// later, either at once when the clock went back behind the attempt; after a success one
// when the current address differs from the last mailed one. current is asked only then;
// changed (when given) receives the differing address.
bool mailDueAt(const ZR_AddressMail& state, int64_t now, const ZR_AddressSource& current,
               uint8_t* changed);

// The whole decision of the 60-second step: complete settings, no mail thread running, and
// then a resend request or mailDueAt.
bool addressMailDue(const ZR_AddressMail& state, bool settingsComplete, bool threadRunning,
                    int64_t now, const ZR_AddressSource& current);

// The current global address the server's Probe_Enum setting asks for: the host's first
// listed address of global class, or the local address the system picks toward a public
// address (found without sending anything).
bool currentGlobalIpv6(const ZR_QornSvr& svr, uint8_t out[16]);

// The timer thread's start: works out whether the settings are complete, reads the state
// file when they are, and logs a warning when the mail password would go over a plain or
// unverified connection. Returns the completeness the 60-second steps pass on.
bool prepareAddressMail(ZR_QornSvr& svr);

// The 60-second step: the log writers' flush ticks, then a mail thread when a mail is due.
// True when a mail thread was started or its start failed; false when no mail was due.
bool startSendmailThread(ZR_QornSvr& svr, bool settingsComplete);

// True when a mail is due by the time and address rules and no mail thread runs; on a
// changed address it is written to out (may be null).
bool detectIpv6Change(ZR_QornSvr& svr, uint8_t* out);

// The mail thread: builds the body, sends the mail, records the result.
void sendmailThread(ZR_ThreadControl<ZR_QornSvr>* control);

// Builds the body of the mail into out (kMailBodyBufferSize bytes), stores the address it
// reports as the last mailed one and gives it and the FTP IPv6 port to the SMTP client.
// The body length, or a negative value (the SMTP client's last error code then says why)
// when no address to report was found.
int buildDnsMail(ZR_QornSvr& svr, char* out);

// The head of the mail: From, To, the two address lines, the device line and the subject,
// each ended by CR LF, then an empty line. now: the Unix time the mail's sending began (it
// numbers the subject); tick: the tick count of the check values. The length, or -1 when it
// does not fit.
int formatAddressMailHead(const ZR_SmtpClient& client, int64_t now, uint32_t tick, char* out,
                          std::size_t size);

// The state file: program folder + "config/nmaildns.ini".
std::string mailDnsIniPath(const ZR_QornSvr& svr);
// Loads the file, sets its seven keys and saves it, keeping every other line.
bool writeMailDnsIni(const char* path, int64_t time, int32_t result, const uint8_t address[16]);
// The last result becomes 1; then, unless the file cannot be read or is not marked as
// written by the service, the time, result and address come from it.
bool readMailDnsIni(ZR_QornSvr& svr, const char* path);

// NMAL: asks for a mail at the next 60-second step, whether the address changed or not.
void requestAddressMail(ZR_QornSvr& svr);

// ZR_SmtpClient: the service's SMTP client. It sends one mail at a time (the address mail) to
// the configured mail server, in the clear or with TLS from the first byte of the
// connection, and logs in with AUTH LOGIN. Only the mail thread uses it; the status commands
// read the last error code without a lock, and the stop sequence shuts the connection down.
//
// Every socket wait is at most 200 ms long and gives up when the stop flag is set, so a
// stop request ends a mail within a fraction of a second.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/socket.h"
#include "service/core/serversettings.h"
#include "service/core/tlsown.h"

// Last error codes of the client.
enum ZR_SmtpError : int32_t {
    kSmtpOk = 0,
    kSmtpBodyTooLong = -1010,
    kSmtpNoMessageBuffer = -1011,
    kSmtpNoSender = -12001,
    kSmtpNoUserName = -12002,
    kSmtpNoPassword = -12003,
    kSmtpNoRecipient = -12004,
    kSmtpNoPort = -12005,
    kSmtpNoServer = -10001,
    kSmtpNoTlsObjects = -11001,
    kSmtpNoIpv6Address = -10003,
    kSmtpNoIpv4Address = -10004,
    kSmtpNoSocket = -10005,
    kSmtpConnectWaitFailed = -10021,
    kSmtpConnectCheckFailed = -10022,
    kSmtpConnectNotWritable = -10023,
    kSmtpConnectTimeout = -10025,
    kSmtpTlsHandshakeFailed = -11003,
    kSmtpTlsHandshakeTimeout = -11005,
    kSmtpTlsWriteWaitFailed = -11006,
    kSmtpTlsReadWaitFailed = -11007,
    kSmtpNoGreeting = -10016,
    kSmtpReplyTimeout = -10017,
    kSmtpTlsCommandShort = -10031,
    kSmtpCommandShort = -10032,
    kSmtpNoReply = -10033,
    kSmtpLoginRefused = -10034,  // EHLO, AUTH LOGIN or the user name
    kSmtpPasswordRefused = -10050,
    kSmtpSenderRefused = -10053,
    kSmtpRecipientRefused = -10055,
    kSmtpDataRefused = -10056,
    kSmtpTlsMessageFailed = -10061,
    kSmtpMessageWaitFailed = -10062,
    kSmtpStopped = -10066,
    kSmtpMessageTimeout = -10075,
    // The server's reply to the end of the message was not a 2xx: the mail was not taken.
    kSmtpMessageRefused = -10076,
};

// Results of readReply other than a positive line length.
enum ZR_SmtpReplyFailure : int {
    kReplyStopped = 0,    // the stop flag was set during a wait
    kReplyStopLoop = -1,  // the loop ended on the stop flag
    kReplyBadLine = -2,   // a line shorter than 4 or longer than 997 bytes
    kReplyBadRest = -3,
    kReplyTooLong = -5,  // 2000 bytes without a final line
    kReplyWaitFailed = -10,
    kReplyOverflow = -15,
    kReplyClosed = -20,  // the peer closed, or the receive failed
    kReplyTimedOut = -17,
};

constexpr std::size_t kSmtpReceiveBufferSize = 2001;
constexpr std::size_t kSmtpReplyLineMax = 997;
constexpr std::size_t kSmtpMessageSize = 6144;
constexpr std::size_t kSmtpBodyMax = 3999;
constexpr std::size_t kSmtpAddressTextSize = 81;
constexpr std::size_t kSmtpPortTextSize = 16;

// Time limits of one mail, in milliseconds. Tests shorten them; the service keeps these.
struct ZR_SmtpTimeouts {
    uint32_t connectMs = 120000;   // from the start of the mail until the socket is writable
    uint32_t handshakeMs = 55000;  // the TLS handshake
    uint32_t replyMs = 65000;      // each reply
    uint32_t messageMs = 100000;   // from the start of the mail until the message is out
};

class ZR_SmtpClient {
public:
    ZR_SmtpClient() = default;
    virtual ~ZR_SmtpClient();
    ZR_SmtpClient(const ZR_SmtpClient&) = delete;
    ZR_SmtpClient& operator=(const ZR_SmtpClient&) = delete;

    // Checks the settings, makes the TLS objects in TLS mode, resolves the server and starts
    // a non-blocking connect. False with the last error code set on any failure.
    bool connect();
    // The length of the final line of the next reply (positive), or 0 or a
    // ZR_SmtpReplyFailure value. Lines with a hyphen after the code are skipped.
    int readReply();
    // The whole exchange for one mail with this body (head and end marker are added):
    // connect, greeting, EHLO, AUTH LOGIN, MAIL FROM, RCPT TO for the recipient and each
    // copy, DATA, the message, the server's acceptance of it, QUIT. True when the server took
    // the message. Closes an earlier connection first; the caller closes afterwards.
    bool sendMail(const char* body);
    // Ends TLS, frees the TLS objects and the message, closes the socket and empties the
    // receive buffer and the last reply line.
    void close();

    // The number at the start of the last reply line; 0 when there is none.
    int lastReplyCode() const;

    ZR_MailSettings settings;
    ZR_SmtpTimeouts timeouts;
    char addressText[kSmtpAddressTextSize] = {};  // the reported IPv6 address
    char portText[kSmtpPortTextSize] = {};        // the FTP IPv6 port as decimal text
    std::atomic<int32_t> lastError{kSmtpOk};
    // The open connection; the stop sequence shuts it down to end the mail thread's wait.
    std::atomic<int> connection{platform::kInvalidSocket};
    int64_t connectTime = 0;         // Unix seconds of the last connect
    uint8_t serverAddress[16] = {};  // IPv4 in the first 4 bytes, or IPv6
    const std::atomic<uint8_t>* stopFlag = nullptr;
    char lastReply[kSmtpReplyLineMax + 1] = {};  // the last complete reply line

private:
    bool stopped() const { return stopFlag != nullptr && stopFlag->load() != 0; }
    bool fail(int32_t code);
    bool buildMessage(const char* body, std::size_t bodyLength, int64_t now);
    bool waitConnected();
    bool tlsHandshake();
    // Sends one whole command line (CR LF added); false with the last error code set.
    bool sendCommand(const char* line);
    // Sends a command and reads its reply: the reply's number, or -1 with the last error code
    // set when the command could not be sent or no reply came.
    int command(const char* line);
    bool sendMessage();
    // Sends all bytes, waiting for the socket between partial writes: false with failCode when
    // a write or a wait fails, with timeoutCode after limitMs.
    bool sendBytes(const char* data, std::size_t length, uint32_t limitMs, int32_t failCode,
                   int32_t timeoutCode);
    int receiveSome();

    uint64_t activityTick_ = 0;  // monotonic ms: start of the current wait
    uint64_t mailTick_ = 0;      // monotonic ms: start of the mail
    SslCtxPtr tlsContext_;
    SslPtr tls_;
    bool tlsBroken_ = false;  // a fatal TLS error: no polite shutdown
    char receiveBuffer_[kSmtpReceiveBufferSize] = {};
    int received_ = 0;
    std::unique_ptr<char[]> message_;
    std::size_t messageLength_ = 0;
};

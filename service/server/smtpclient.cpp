/*
 * Carries one mail through a whole SMTP exchange on a non-blocking socket, with short waits that
 * watch the stop flag. The message is built in memory first, then the socket is connected, the
 * optional TLS handshake done and the greeting read, and after that commands and replies alternate
 * strictly up to the message and QUIT. Sending and receiving choose between TLS and plain socket
 * calls by whether tls_ is set. Received bytes beyond the current reply stay in receiveBuffer_ for
 * the next one, so a reply left unread would be taken for the answer to the following command. A
 * failing step stores its code in lastError and returns at once, leaving socket, TLS objects and
 * message for close to release.
 */
#include "service/server/smtpclient.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "foundations/base64.h"
#include "foundations/sockethelp.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "service/server/addressmail.h"

namespace {

constexpr int kSendBufferBytes = 16384;
constexpr int kReceiveBufferBytes = 8192;
// One less than the size of receiveBuffer_, so a full read still ends inside the array.
constexpr int kReplyBufferLimit = 2000;  // bytes held without a final line
constexpr int kShortestReplyLine = 4;
constexpr int kReplyWaitMs = 100;
constexpr int kConnectWaitMs = 200;
constexpr int kHandshakeWaitMs = 100;
constexpr uint32_t kHandshakePauseMs = 20;
constexpr int kSendWaitMs = 100;
constexpr int kTlsReadRetries = 3;
constexpr int kTlsShutdownTries = 5;
constexpr std::size_t kCommandMax = 600;  // the longest line: "RCPT TO:<" 254 bytes ">"

inline constexpr char kEhlo[] = "EHLO Norvo_server";
inline constexpr char kAuthLogin[] = "AUTH LOGIN";
inline constexpr char kMailFrom[] = "MAIL FROM:<%s>";
inline constexpr char kRcptTo[] = "RCPT TO:<%s>";
inline constexpr char kData[] = "DATA";
inline constexpr char kQuit[] = "QUIT";
// The leading CR LF ends the last body line, so a body needs no line end of its own. sizeof gives
// 6 here, the terminating null included, while 5 bytes are sent.
inline constexpr char kEndMarker[] = "\r\n.\r\n";

// The login steps accept this number alone; another 3xx reply counts as a refusal.
constexpr int kAuthContinue = 334;

bool inRange(int code, int low, int high) {
    return code >= low && code <= high;
}

// A subject is sent as it stands on the head line; a control character there would end the
// line or break the head.
bool printableSubject(const char* s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would fail
    // the test below 0x20. With it they pass, so a UTF-8 subject is kept.
    for (; *s; ++s) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// Tells a literal address from a host name; connect needs this for the TLS server name and for the
// kind of certificate check.
bool isNumericAddress(const char* host) {
    platform::SocketAddress a;
    return platform::textToAddress(host, a);
}

}  // namespace

ZR_SmtpClient::~ZR_SmtpClient() {
    close();
}

// Returns false so that a failing step can store its code and leave in one statement.
bool ZR_SmtpClient::fail(int32_t code) {
    lastError = code;
    return false;
}

// Reads at most three leading digits: "250 OK" gives 2, 25, then 250. The terminating null is no
// digit, so an empty or short line ends the loop inside the array.
int ZR_SmtpClient::lastReplyCode() const {
    int code = 0;
    for (int i = 0; i < 3 && lastReply[i] >= '0' && lastReply[i] <= '9'; ++i)
        code = code * 10 + (lastReply[i] - '0');
    return code;
}

// Expects close to have run before, as sendMail does: the new socket number is stored over the old
// one, and in plain mode a leftover tls_ would still select TLS. The settings are checked before
// anything is created. True means only that the connect has started; waitConnected finds out how
// it ended.
bool ZR_SmtpClient::connect() {
    const ZR_MailSettings& m = settings;
    if (!m.Mail_from[0]) return fail(kSmtpNoSender);
    if (!m.Mail_username[0]) return fail(kSmtpNoUserName);
    if (!m.password[0]) return fail(kSmtpNoPassword);
    if (!m.Mail_sendto[0]) return fail(kSmtpNoRecipient);
    if (m.Server_port == 0) return fail(kSmtpNoPort);
    // The message in hand was built with the old subject; later mails use the built-in one.
    if (!printableSubject(m.Mail_subject)) settings.Mail_subject[0] = '\0';
    if (!m.Server_addr[0]) return fail(kSmtpNoServer);

    if (m.Tls_Sendmail) {
        tlsContext_.reset(SSL_CTX_new(TLS_client_method()));
        if (SSL_CTX* context = tlsContext_.get()) {
            // SSL_write may then return after part of the data; sendBytes moves on by the count it
            // reports.
            SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE);
            SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
            if (m.Cert_Verify) {
                // Security: the password goes only to the server the certificate names,
                // checked against the system's trusted roots.
                SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
                SSL_CTX_set_verify_depth(context, 5);
                SSL_CTX_set_default_verify_paths(context);
            } else {
                SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
            }
            tls_.reset(SSL_new(context));
        }
        bool ok = tls_ != nullptr;
        const bool numeric = isNumericAddress(m.Server_addr);
        // The server name extension carries host names, not literal addresses, so a numeric server
        // address is left out of it.
        if (ok && !numeric) ok = SSL_set_tlsext_host_name(tls_.get(), m.Server_addr) == 1;
        if (ok && m.Cert_Verify) {
            // A certificate lists IP addresses and host names as different kinds of entries, so
            // each needs its own check. The expected name must be set before the handshake, where
            // the comparison takes place.
            ok = numeric
                     ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls_.get()), m.Server_addr) == 1
                     : SSL_set1_host(tls_.get(), m.Server_addr) == 1;
        }
        if (!ok) {
            ERR_clear_error();
            return fail(kSmtpNoTlsObjects);
        }
    }

    uint32_t v4 = 0;
    uint8_t v6[16] = {};
    const int found = resolveHost(m.Server_addr, &v4, v6, 0);
    // With IPv4 the last 12 bytes stay zero and keep nothing of an earlier IPv6 address.
    std::memset(serverAddress, 0, sizeof serverAddress);
    if (m.Ipv6_Sendmail) {
        // There is no fallback to the other family: with Ipv6_Sendmail set, a host that has only
        // an IPv4 address fails here.
        if (found != kResolveBoth && found != kResolveIpv6Only) return fail(kSmtpNoIpv6Address);
        std::memcpy(serverAddress, v6, 16);
    } else {
        if (found != kResolveBoth && found != kResolveIpv4Only) return fail(kSmtpNoIpv4Address);
        std::memcpy(serverAddress, &v4, 4);
    }

    const auto family =
        m.Ipv6_Sendmail ? platform::AddressFamily::kIpv6 : platform::AddressFamily::kIpv4;
    const platform::Socket s = platform::createTcpSocket(family);
    if (s == platform::kInvalidSocket) return fail(kSmtpNoSocket);
    // Stored before the options are set and the connect starts, so that close finds the socket
    // after any later failure.
    connection = s;
    connectTime = platform::unixTime();
    activityTick_ = platform::tickCount64();

    // Must come before the connect, which would otherwise block the thread where the stop flag is
    // not looked at.
    platform::setNonBlocking(s, true);
    platform::setOobInline(s, true);
    platform::setSendBufferSize(s, kSendBufferBytes);
    // Set before the connect because TCP agrees on its window scaling while the connection is
    // opened.
    platform::setReceiveBufferSize(s, kReceiveBufferBytes);
    platform::setReuseAddress(s, true);
    platform::setNoDelay(s, true);

    const bool started = m.Ipv6_Sendmail ? connectIpv6Start(s, v6, m.Server_port)
                                         : connectIpv4Start(s, v4, m.Server_port);
    if (!started) return fail(kSmtpConnectWaitFailed);
    connectTime = platform::unixTime();
    // waitConnected measures its limit from this tick, so the time spent on resolving the name
    // does not count.
    activityTick_ = platform::tickCount64();
    return true;
}

// Appends what has arrived to receiveBuffer_. A result of 1 also covers the case that nothing was
// there yet, so the caller must look at received_ and not take 1 for new data.
int ZR_SmtpClient::receiveSome() {
    const int s = connection;
    char* room = receiveBuffer_ + received_;
    const int space = kReplyBufferLimit - received_;
    if (space <= 0) return kReplyOverflow;
    if (!tls_) {
        const int64_t n = platform::recvSome(s, room, static_cast<std::size_t>(space));
        if (n > 0) {
            received_ += static_cast<int>(n);
            return 1;
        }
        // Zero bytes mean that the peer has closed; a negative result is harmless only when the
        // socket merely had nothing to give.
        if (n < 0 && platform::isWouldBlock(platform::lastSocketError())) return 1;
        return kReplyClosed;
    }
    int got = 0, retries = 0;
    // Reads on until the space is full or OpenSSL has no more, since one SSL_read returns data of
    // at most one record.
    while (got < space) {
        const int n = SSL_read(tls_.get(), room + got, space - got);
        if (n > 0) {
            got += n;
            continue;
        }
        const int e = SSL_get_error(tls_.get(), n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            // Once something was read, the first "want" result ends the loop. With nothing read,
            // the third one does, and readReply goes back to waiting on the socket.
            if (got > 0 || ++retries >= kTlsReadRetries) break;
            continue;
        }
        // SSL_get_error also looks at the thread's error queue, so an entry left there could make
        // a later, unrelated call look failed.
        ERR_clear_error();
        // Bytes that came before the close are handed over first, as they may hold the complete
        // reply; the next call then meets the close.
        if (got == 0) return kReplyClosed;  // closed by the peer, or broken
        break;
    }
    received_ += got;
    return 1;
}

// Cuts lines from the front of receiveBuffer_ into lastReply until a final one appears, and
// receives more when no complete line is left. A reply "250-SIZE", "250 OK" takes two turns of the
// inner loop and returns 6, the length of "250 OK". Callers test for a result above 0, since a
// stop during a wait gives 0 and the other failures are negative.
int ZR_SmtpClient::readReply() {
    activityTick_ = platform::tickCount64();
    const int s = connection;
    while (!stopped()) {
        // Take the complete lines; the first one with a blank after its code ends the reply.
        for (;;) {
            // The shortest line accepted has 4 bytes, and CR LF makes 6.
            if (received_ < 6) break;
            char* end = static_cast<char*>(
                memmem(receiveBuffer_, static_cast<std::size_t>(received_), "\r\n", 2));
            if (!end) break;
            const int length = static_cast<int>(end - receiveBuffer_);
            // The upper bound leaves room for the terminating null: 997 bytes and the null fill
            // lastReply exactly.
            if (length < kShortestReplyLine || length > static_cast<int>(kSmtpReplyLineMax))
                return kReplyBadLine;
            std::memcpy(lastReply, receiveBuffer_, static_cast<std::size_t>(length));
            lastReply[length] = '\0';
            // With 30 bytes held and a line of 10, 30 - 10 - 2 = 18 bytes move to the front. The
            // regions can overlap, hence memmove.
            const int rest = received_ - length - 2;
            if (rest < 0) return kReplyBadRest;
            std::memmove(receiveBuffer_, end + 2, static_cast<std::size_t>(rest));
            received_ = rest;
            const char* l = lastReply;
            if (l[0] >= '0' && l[0] <= '9' && l[1] >= '0' && l[1] <= '9' && l[2] >= '0' &&
                l[2] <= '9' && l[3] == ' ')
                return length;
        }
        if (received_ >= kReplyBufferLimit) return kReplyTooLong;

        // Bytes the TLS layer has already decrypted are read without waiting for the socket.
        if (!tls_ || SSL_pending(tls_.get()) <= 0) {
            int ready = 0;
            // Whether the socket became ready is not looked at: after a wait that ran out,
            // receiveSome finds nothing and the time limit below is tested.
            if (!waitReadable(s, &ready, kReplyWaitMs)) return kReplyWaitFailed;
            if (stopped()) return kReplyStopped;
        }
        const int r = receiveSome();
        if (r < 0) return r;
        if (received_ > kReplyBufferLimit) return kReplyOverflow;

        // The tick is set once at the start, so neither single bytes nor continuation lines
        // prolong the wait for a reply.
        if (platform::tickCount64() - activityTick_ > timeouts.replyMs) {
            lastError = kSmtpReplyTimeout;
            return kReplyTimedOut;
        }
    }
    return kReplyStopLoop;
}

// Needs message_ allocated with kSmtpMessageSize bytes. The head is written first, then the body,
// then the end marker. A body "a\n.b" is sent as "a\n..b", and the receiving server removes the
// added dot again.
bool ZR_SmtpClient::buildMessage(const char* body, std::size_t bodyLength, int64_t now) {
    char* out = message_.get();
    int head = formatAddressMailHead(*this, now, platform::tickCount(), out, kSmtpMessageSize);
    if (head < 0) return false;
    std::size_t n = static_cast<std::size_t>(head);
    // A body line that begins with '.' gets a second one, so that no line of it can be taken
    // for the end of the message.
    bool lineStart = true;
    for (std::size_t i = 0; i < bodyLength; ++i) {
        // One turn writes up to two bytes, the added dot and the character, and the end marker
        // must still fit after them. The test is made per byte because the number of added dots is
        // not known beforehand.
        if (n + 2 + sizeof kEndMarker > kSmtpMessageSize) return false;
        if (lineStart && body[i] == '.') out[n++] = '.';
        out[n++] = body[i];
        lineStart = body[i] == '\n';
    }
    // Needed for an empty body, where the loop and its test never run.
    if (n + sizeof kEndMarker > kSmtpMessageSize) return false;
    std::memcpy(out + n, kEndMarker, sizeof kEndMarker - 1);
    messageLength_ = n + sizeof kEndMarker - 1;
    return true;
}

bool ZR_SmtpClient::waitConnected() {
    const int s = connection;
    while (!stopped()) {
        int ready = 0;
        if (!waitWritable(s, &ready, kConnectWaitMs)) return fail(kSmtpConnectWaitFailed);
        if (ready) {
            if (!waitWritable(s, &ready, 0)) return fail(kSmtpConnectCheckFailed);
            if (!ready) return fail(kSmtpConnectNotWritable);
            // A socket becomes writable when its connect fails as well, so the outcome has to be
            // asked for separately.
            if (platform::connectCheck(s, 0) != platform::kConnectDone)
                return fail(kSmtpConnectCheckFailed);
            return true;
        }
        if (platform::tickCount64() - activityTick_ > timeouts.connectMs)
            return fail(kSmtpConnectTimeout);
    }
    return fail(kSmtpStopped);
}

bool ZR_SmtpClient::tlsHandshake() {
    const int s = connection;
    if (SSL_set_fd(tls_.get(), s) != 1) return fail(kSmtpTlsHandshakeFailed);
    SSL_set_connect_state(tls_.get());
    // The handshake has its own clock, apart from the time the connect took.
    const uint64_t start = platform::tickCount64();
    for (;;) {
        if (stopped()) return fail(kSmtpStopped);
        const int r = SSL_do_handshake(tls_.get());
        if (r == 1) return true;
        int ready = 0;
        switch (SSL_get_error(tls_.get(), r)) {
        case SSL_ERROR_WANT_WRITE:
            // The handshake is repeated after the wait whether or not the socket became ready; a
            // wait that ran out just leads to another "want" result.
            if (!waitWritable(s, &ready, kHandshakeWaitMs)) return fail(kSmtpTlsWriteWaitFailed);
            break;
        case SSL_ERROR_WANT_READ:
            if (!waitReadable(s, &ready, kHandshakeWaitMs)) return fail(kSmtpTlsReadWaitFailed);
            break;
        case SSL_ERROR_NONE: platform::sleepMs(kHandshakePauseMs); break;
        default:
            // A refused certificate ends here too. The connection may not be shut down
            // politely after a fatal error.
            ERR_clear_error();
            tlsBroken_ = true;
            return fail(kSmtpTlsHandshakeFailed);
        }
        if (platform::tickCount64() - start > timeouts.handshakeMs)
            return fail(kSmtpTlsHandshakeTimeout);
    }
}

// Returns true only when all bytes were handed over. A stop is reported as kSmtpStopped in place
// of the caller's codes, and a length of 0 succeeds at once.
bool ZR_SmtpClient::sendBytes(const char* data, std::size_t length, uint32_t limitMs,
                              int32_t failCode, int32_t timeoutCode) {
    const int s = connection;
    const uint64_t start = platform::tickCount64();
    std::size_t sent = 0;
    while (sent < length) {
        if (stopped()) return fail(kSmtpStopped);
        int ready = 0;
        if (tls_) {
            // After a "want" result OpenSSL expects the same data again. That holds here because
            // sent changes only after a successful write.
            const int n = SSL_write(tls_.get(), data + sent, static_cast<int>(length - sent));
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            const int e = SSL_get_error(tls_.get(), n);
            if (e == SSL_ERROR_WANT_WRITE) {
                if (!waitWritable(s, &ready, kSendWaitMs)) return fail(failCode);
            } else if (e == SSL_ERROR_WANT_READ) {
                if (!waitReadable(s, &ready, kSendWaitMs)) return fail(failCode);
            } else {
                ERR_clear_error();
                tlsBroken_ = true;
                return fail(failCode);
            }
        } else {
            const int64_t n = platform::sendSome(s, data + sent, length - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && !platform::isWouldBlock(platform::lastSocketError()))
                return fail(failCode);
            if (!waitWritable(s, &ready, kSendWaitMs)) return fail(failCode);
        }
        // Reached only on turns that sent nothing; a successful write goes straight to the next
        // one.
        if (platform::tickCount64() - start > limitMs) return fail(timeoutCode);
    }
    return true;
}

bool ZR_SmtpClient::sendCommand(const char* line) {
    const int32_t code = tls_ ? kSmtpTlsCommandShort : kSmtpCommandShort;
    // Room for 600 bytes of command, CR LF and the terminating null.
    char text[kCommandMax + 3];
    const int length = platform::boundedFormat(text, sizeof text, "%s\r\n", line);
    if (length < 0) return fail(code);
    return sendBytes(text, static_cast<std::size_t>(length), timeouts.replyMs, code, code);
}

// A refusal is a normal result here: a 550 is returned as 550, and the caller decides which
// numbers it accepts. An accepted final line starts with three digits, so a reply never gives a
// negative number and -1 stays distinct.
int ZR_SmtpClient::command(const char* line) {
    if (!sendCommand(line)) return -1;
    if (readReply() <= 0) {
        fail(stopped() ? kSmtpStopped : kSmtpNoReply);
        return -1;
    }
    return lastReplyCode();
}

bool ZR_SmtpClient::sendMessage() {
    // The limit counts from this call, so the login and recipient steps do not shorten it.
    return sendBytes(message_.get(), messageLength_, timeouts.messageMs,
                     tls_ ? kSmtpTlsMessageFailed : kSmtpMessageWaitFailed, kSmtpMessageTimeout);
}

bool ZR_SmtpClient::sendMail(const char* body) {
    // Has to come before the new message buffer is made, since close frees message_. It also drops
    // bytes and the reply line left from an earlier mail.
    close();
    lastError = kSmtpOk;
    if (body == nullptr) body = "";
    const std::size_t bodyLength = std::strlen(body);
    if (bodyLength > kSmtpBodyMax) return fail(kSmtpBodyTooLong);
    const int64_t now = platform::unixTime();
    activityTick_ = platform::tickCount64();
    message_.reset(new (std::nothrow) char[kSmtpMessageSize]);
    if (!message_) return fail(kSmtpNoMessageBuffer);
    // Done before connecting, so a mail that does not fit fails without any network traffic.
    if (!buildMessage(body, bodyLength, now)) return fail(kSmtpBodyTooLong);

    if (!connect()) return false;
    if (!waitConnected()) return false;
    if (tls_ && !tlsHandshake()) return false;
    // The server speaks first. Its greeting must be taken out of the buffer before EHLO, or each
    // command would be matched with the reply to the one before it.
    if (readReply() <= 0) return fail(stopped() ? kSmtpStopped : kSmtpNoGreeting);

    int code = command(kEhlo);
    if (code < 0) return false;
    if (!inRange(code, 200, 299)) return fail(kSmtpLoginRefused);
    if ((code = command(kAuthLogin)) < 0) return false;
    if (code != kAuthContinue) return fail(kSmtpLoginRefused);
    {
        ZR_Base64 user;
        if (!user.encodeText(settings.Mail_username)) return fail(kSmtpLoginRefused);
        if ((code = command(user.text())) < 0) return false;
        if (code != kAuthContinue) return fail(kSmtpLoginRefused);
    }
    {
        ZR_Base64 password;
        if (!password.encodeText(settings.password)) return fail(kSmtpPasswordRefused);
        code = command(password.text());
        password.reserveText(0);  // the encoded password does not stay in memory
        if (code < 0) return false;
        if (!inRange(code, 200, 299)) return fail(kSmtpPasswordRefused);
    }

    char line[kCommandMax + 1];
    platform::boundedFormat(line, sizeof line, kMailFrom, settings.Mail_from);
    if ((code = command(line)) < 0) return false;
    if (!inRange(code, 200, 399)) return fail(kSmtpSenderRefused);
    platform::boundedFormat(line, sizeof line, kRcptTo, settings.Mail_sendto);
    if ((code = command(line)) < 0) return false;
    if (!inRange(code, 200, 399)) return fail(kSmtpRecipientRefused);
    // A copy recipient the server refuses does not stop the mail; its reply must only come.
    for (const char* copy : {settings.Mail_cc, settings.Mail_cc1, settings.Mail_cc2}) {
        // An unused copy setting is empty and is skipped; an empty recipient command is not sent
        // for it.
        if (!copy[0]) continue;
        platform::boundedFormat(line, sizeof line, kRcptTo, copy);
        // A 550 for a copy is ignored, while a lost connection or a missing reply still ends the
        // mail.
        if (command(line) < 0) return false;
    }
    if ((code = command(kData)) < 0) return false;
    if (!inRange(code, 200, 399)) return fail(kSmtpDataRefused);

    if (!sendMessage()) return false;
    if (stopped()) return fail(kSmtpStopped);
    // The server's answer to the end marker says whether it took the mail.
    if (readReply() <= 0) return fail(stopped() ? kSmtpStopped : kSmtpNoReply);
    // Narrower than the 200 to 399 accepted for the steps before: a 3xx here would not mean that
    // the mail was taken.
    if (!inRange(lastReplyCode(), 200, 299)) return fail(kSmtpMessageRefused);

    // The mail is already accepted, so a failing QUIT does not change the result. It may have
    // stored an error code, which is why lastError is set again afterwards.
    if (sendCommand(kQuit)) readReply();
    lastError = kSmtpOk;
    return true;
}

// May be called repeatedly and after a connect that failed halfway, as each part is released only
// if present. TLS is ended first because its closing message still needs the open socket.
void ZR_SmtpClient::close() {
    if (tls_) {
        if (!tlsBroken_) {
            // SSL_shutdown returns 0 when its own closing message is out but the peer's has not
            // been seen. Up to five tries are made; success or an error ends the loop.
            for (int i = 0; i < kTlsShutdownTries && SSL_shutdown(tls_.get()) == 0; ++i)
                platform::yieldThread();
        }
        ERR_clear_error();
        tls_.reset();
    }
    tlsContext_.reset();
    tlsBroken_ = false;
    message_.reset();
    messageLength_ = 0;
    // The exchange takes the number out in one step, so a second call finds no socket and cannot
    // close a number the system has since given to something else. Freeing tls_ does not close the
    // socket, as SSL_set_fd leaves that to the caller.
    const int s = connection.exchange(platform::kInvalidSocket);
    if (s != platform::kInvalidSocket) platform::closeSocket(s);
    received_ = 0;
    lastReply[0] = '\0';
}

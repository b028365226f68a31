// The POP3 client of the mail-DNS look-up and its thread.
#include "client/engine/pop3.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <strings.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "client/engine/localhelp.h"
#include "client/engine/qornclient.h"
#include "client/engine/tlsio.h"
#include "client/engine/tlstrust.h"
#include "foundations/programtext.h"
#include "foundations/sockethelp.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "ftpcheck/mailcheck.h"

namespace {

namespace text {
constexpr char kDnsFailed[] = "Email dns failed:%d";
constexpr char kBuiltInKey[] =
    "Warning: the mail dns check key is the built-in default: anyone can forge an address mail for "
    "it\r\n";
constexpr char kPlainLogin[] =
    "Warning: the mail dns look-up logs in to the mailbox without TLS: the password goes in the "
    "clear\r\n";
constexpr char kNotIpv6[] =
    "Warning: the address mail names no IPv6 address, the server address stays\r\n";
// Both header names are in lower case because DoEmailDns lower-cases the headers before the
// search. The leading line break ties the match to the start of a line, so the same words inside
// another header's text do not count.
constexpr char kSubjectHeader[] = "\r\nsubject: ";
constexpr char kIpv6Header[] = "\r\nx-norvo-ipv6:";
}  // namespace text

// Upper limit of one socket wait. The stop flag is looked at between waits, so this also sets how
// soon a waiting look-up notices a stop.
constexpr uint32_t kWaitMs = 100;
constexpr int64_t kConnectSeconds = 65;
constexpr int64_t kHandshakeSeconds = 55;
constexpr int64_t kReplySeconds = 45;
constexpr int64_t kHeadersSeconds = 40;
constexpr uint32_t kHandshakeStepMs = 20;
constexpr int kVerifyDepth = 5;
constexpr int kSendBuffer = 16384;
constexpr int kReceiveBuffer = 32768;
constexpr size_t kLineMax = 2997;
// This and kFieldMax must agree with the widths %80s and %65s in ReadAddressMail's sscanf; the
// arrays there are one byte larger for the zero.
constexpr size_t kAddressFieldMax = 80;
constexpr size_t kFieldMax = 65;
constexpr size_t kValueMin = 35;

int64_t now() {
    return platform::unixTime();
}

bool startsOk(const char* p) {
    return strncasecmp(p, "+OK", 3) == 0;
}

// The cast to unsigned char is needed because tolower is undefined for the negative values that
// bytes above 127 can have as char.
void lowerCase(char* p) {
    for (; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
}

}  // namespace

// Takes headers and subject already lower-cased and zero-terminated, since the searches compare
// exact bytes. The outputs are written only after the last check, so a refused mail leaves the
// caller's values as they were.
bool ReadAddressMail(const char* headers, const char* subject, const char* key, int64_t* number,
                     char* address, size_t addressSize, uint16_t* port) {
    const std::string_view all(headers);
    // 1. The subject line: the configured subject directly followed by the mail's number.
    const size_t at = all.find(text::kSubjectHeader);
    if (at == std::string_view::npos) return false;
    const size_t from = at + sizeof text::kSubjectHeader - 1;
    size_t lineEnd = all.find("\r\n", from);
    if (lineEnd == std::string_view::npos) lineEnd = all.size();
    const std::string_view line = all.substr(from, lineEnd - from);
    // The subject may stand anywhere in the line, but a digit must follow its first occurrence at
    // once: with the subject "dns", "re: dns17" gives 17 and "dns 17" is refused.
    const size_t hit = line.find(subject);
    if (hit == std::string_view::npos) return false;
    const size_t digits = hit + std::strlen(subject);
    if (digits >= line.size() || !std::isdigit(static_cast<unsigned char>(line[digits])))
        return false;
    // Reading through the view's pointer works because the number ends at the line break or at the
    // zero behind the headers.
    const int64_t n = std::strtoll(line.data() + digits, nullptr, 10);
    // 2. The address header, its value longer than 35 characters.
    const size_t h = all.find(text::kIpv6Header);
    if (h == std::string_view::npos) return false;
    const size_t v = h + sizeof text::kIpv6Header - 1;
    size_t vEnd = all.find("\r\n", v);
    if (vEnd == std::string_view::npos) vEnd = all.size();
    // The length counts everything after the colon, the first blank included, so 36 characters are
    // the least that pass.
    if (vEnd - v <= kValueMin) return false;
    // 3. The fields after the value's first character, double quotes read as blanks.
    std::string value(all.substr(v + 1, vEnd - v - 1));
    // Blanks in place of quotes let sscanf split quoted and unquoted fields alike.
    for (char& c : value)
        if (c == '"') c = ' ';
    char addr[kAddressFieldMax + 1], check[kFieldMax + 1], f3[kFieldMax + 1], f4[kFieldMax + 1];
    unsigned p = 0;
    // Four fields are required and the port is optional: got is 4 without it and 5 with it.
    const int got = std::sscanf(value.c_str(), "%80s %65s %65s %65s %u", addr, check, f3, f4, &p);
    if (got < 4) return false;
    // 4. and 5. An address with ':' and a check value that the key reproduces.
    if (std::strlen(addr) < 3 || std::strchr(addr, ':') == nullptr ||
        std::strlen(check) != norvo::ftpcheck::kMailTokenLength)
        return false;
    // The check value is compared without regard to case, as the received one has been lower-cased
    // along with the headers.
    char expected[norvo::ftpcheck::kMailTokenLength + 1];
    // Security: only a mail from a writer that knows the check key can move the client.
    if (!addressMailToken(addr, addressMailKey(key), f3, f4, expected) ||
        strncasecmp(expected, check, norvo::ftpcheck::kMailTokenLength) != 0)
        return false;
    if (std::strlen(addr) >= addressSize) return false;
    if (number) *number = n;
    std::memcpy(address, addr, std::strlen(addr) + 1);
    // A port of 0 tells the caller that the mail named none.
    if (port) *port = got >= 5 ? static_cast<uint16_t>(p & 0xFFFFu) : 0;
    return true;
}

ZR_SmtpPop3Client::ZR_SmtpPop3Client() {
    std::snprintf(checkKey, sizeof checkKey, "%s", kProgramText);
}

ZR_SmtpPop3Client::~ZR_SmtpPop3Client() {
    Close();
}

// Puts the settings in order, checks them, prepares TLS, resolves the server and starts the
// connection; waitConnected has to finish it. A failure leaves what was already created in the
// members, where Close finds it.
bool ZR_SmtpPop3Client::Connect() {
    if (subject[0] == '\0')
        std::snprintf(subject, sizeof subject, "%s", norvo::ftpcheck::kMailBuiltInSubject);
    // A count of 2 or less means the default, and larger ones are capped, because DoEmailDns may
    // fetch up to twice this many headers.
    if (examinedCount <= 2) examinedCount = kPop3DefaultExamined;
    if (examinedCount > kPop3ExaminedMax) examinedCount = kPop3ExaminedMax;
    if (std::strlen(checkKey) < norvo::ftpcheck::kMailKeyMinLength)
        std::snprintf(checkKey, sizeof checkKey, "%s", kProgramText);
    auto fail = [this](int32_t code) {
        lastError = code;
        return false;
    };
    if (userName[0] == '\0') return fail(kPop3NoUserName);
    if (password.empty()) return fail(kPop3NoPassword);
    if (port == 0) return fail(kPop3NoPort);
    if (serverAddress[0] == '\0') return fail(kPop3NoServer);
    if (tls) {
        tlsContext_ = SSL_CTX_new(TLS_client_method());
        if (tlsContext_ != nullptr) {
            // Partial writes let a send return after part of the data, and the moving buffer lets
            // a repeated write come from another address; without the second, OpenSSL refuses such
            // a retry.
            SSL_CTX_set_mode(tlsContext_,
                             SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
            // Security: the mailbox server's chain must lead to a trusted root (prepareClient
            // loads the system's) and name the configured server; else the password would go
            // to whoever answered.
            SSL_CTX_set_verify(tlsContext_, SSL_VERIFY_PEER, nullptr);
            SSL_CTX_set_verify_depth(tlsContext_, kVerifyDepth);
            tlsObject_ = SSL_new(tlsContext_);
        }
        // A failed context leaves no object either, so this one test covers the context, the
        // object and the trust set-up.
        if (tlsObject_ == nullptr || !tls_trust::prepareClient(tlsObject_, serverAddress))
            return fail(kPop3NoTlsObject);
    }
    uint32_t v4 = 0;
    uint8_t v6[16];
    const int found = resolveHost(serverAddress, &v4, v6, port);
    // The ipv6 setting decides the family alone: a host that has only addresses of the other
    // family is an error, with no fallback.
    if (ipv6 && found != kResolveBoth && found != kResolveIpv6Only) return fail(kPop3NoIpv6Address);
    if (!ipv6 && found != kResolveBoth && found != kResolveIpv4Only)
        return fail(kPop3NoIpv4Address);
    // An IPv4 address fills only the first four bytes, so the rest is cleared to keep an earlier
    // IPv6 address from showing through.
    std::memset(resolvedAddress, 0, sizeof resolvedAddress);
    if (ipv6)
        std::memcpy(resolvedAddress, v6, 16);
    else
        std::memcpy(resolvedAddress, &v4, sizeof v4);
    socket = OpenClientSocket(!ipv6, kSendBuffer, kReceiveBuffer);
    if (socket == platform::kInvalidSocket) return fail(kPop3NoSocket);
    platform::setReuseAddress(socket, true);
    platform::setNoDelay(socket, true);
    if (ipv6)
        connectIpv6Start(socket, v6, port);
    else
        connectIpv4Start(socket, v4, port);
    // The connect limit in waitConnected is counted from this moment.
    activityTime = now();
    return true;
}

// Runs at the start of a look-up, after it and in the destructor, so it must also cope with
// members already released. TLS is shut down while the socket is still open, because its closing
// message travels over it. lastError is left alone, so the thread can still report it afterwards.
void ZR_SmtpPop3Client::Close() {
    if (tlsObject_ != nullptr) {
        // A result of 0 means the closing message is sent but the server's has not arrived. It is
        // asked for a few more times; success or an error ends the loop.
        for (int i = 0; i < 5; ++i)
            if (SSL_shutdown(tlsObject_) != 0) break;
        // Errors left in the thread's queue could be taken for the result of a later TLS call.
        ERR_clear_error();
    }
    engine_tls::release(tlsObject_);
    if (tlsContext_ != nullptr) {
        SSL_CTX_free(tlsContext_);
        tlsContext_ = nullptr;
    }
    headers_.reset();
    if (socket != platform::kInvalidSocket) {
        platform::shutdownSocket(socket, platform::kShutdownBoth);
        platform::closeSocket(socket);
        socket = platform::kInvalidSocket;
    }
    // Leftover bytes are dropped, otherwise the next connection would read them as its greeting.
    receiveCount = 0;
    receive_[0] = '\0';
    replyLine_.clear();
    tlsWantsWrite_ = false;
}

// Delivers one line into replyLine_, line break included, and returns its length; 0 or an error
// code means there is no new line and replyLine_ still holds the last one. Bytes received beyond
// the line stay in receive_ for the next call, so several header lines can come from a single
// read.
int ZR_SmtpPop3Client::ReadReply() {
    activityTime = now();
    if (stopped()) return engine_result::kPop3Stopped;
    for (;;) {
        if (receiveCount > 1) {
            const char* crlf = static_cast<const char*>(
                memmem(receive_, static_cast<size_t>(receiveCount), "\r\n", 2));
            if (crlf != nullptr) {
                const size_t n = static_cast<size_t>(crlf - receive_);
                if (n > kLineMax) return engine_result::kPop3LineTooLong;
                replyLine_.assign(receive_, n + 2);
                // With "+OK\r\n.\r\n" in the buffer, 8 bytes, n is 3, the call returns 5 and the
                // remaining 3 bytes move to the front.
                const size_t rest = static_cast<size_t>(receiveCount) - n - 2;
                std::memmove(receive_, crlf + 2, rest);
                receiveCount = static_cast<int32_t>(rest);
                receive_[rest] = '\0';
                return static_cast<int>(n + 2);
            }
        }
        // A full buffer without a line break can never complete a line. Bytes may fill all of
        // kPop3ReceiveSize, so receive_ needs one more for the zero.
        if (static_cast<size_t>(receiveCount) >= kPop3ReceiveSize)
            return engine_result::kPop3BufferFull;
        int ready = 0;
        // Bytes that TLS has already decrypted do not make the socket readable; waiting for it
        // would delay or miss them, so the wait is skipped.
        if (tlsObject_ == nullptr || SSL_pending(tlsObject_) == 0) {
            // A TLS read may have to send something before it can go on; then the socket has to
            // become writable, not readable.
            const bool ok = tlsWantsWrite_ ? waitWritable(socket, &ready, kWaitMs)
                                           : waitReadable(socket, &ready, kWaitMs);
            if (!ok) return engine_result::kPop3WaitFailed;
            if (stopped()) return 0;
        } else {
            ready = 1;
        }
        if (ready) {
            char* into = receive_ + receiveCount;
            const size_t room = kPop3ReceiveSize - static_cast<size_t>(receiveCount);
            int got = 0;
            if (tlsObject_ != nullptr) {
                // A read can bring no text although TLS still holds bytes, so it is tried up to
                // three times, but only while something is pending.
                for (int attempt = 0; attempt < 3 && got == 0; ++attempt) {
                    const int r = engine_tls::readSome(tlsObject_, into, room);
                    tlsWantsWrite_ = r == engine_tls::kTlsWantWrite;
                    if (r > 0)
                        got = r;
                    else if (r == engine_tls::kTlsClosed || r == engine_tls::kTlsBroken)
                        return engine_result::kPop3Closed;
                    else if (SSL_pending(tlsObject_) == 0)
                        break;
                }
            } else {
                const int r = RecvData(socket, into, room);
                // A closed connection or a receive error brings nothing more.
                if (r < 0) return engine_result::kPop3Closed;
                got = r;
            }
            if (got > 0) {
                receiveCount += got;
                receive_[receiveCount] = '\0';
            }
        }
        // The time runs from the start of the call and arriving bytes do not renew it, so a line
        // that trickles in slowly is given up as well.
        if (now() - activityTime > kReplySeconds) {
            lastError = kPop3BadGreeting;
            return engine_result::kPop3Timeout;
        }
    }
}

// The shortest good reply, "+OK\r\n", has 5 characters. The length test also turns down
// ReadReply's failures, for which replyLine_ would still show an earlier reply.
bool ZR_SmtpPop3Client::okReply(int n) const {
    return n >= 5 && startsOk(replyLine_.c_str());
}

// Succeeds only when all n bytes have gone out. The caller passes one error code for TLS and one
// for a plain connection; a stop midway is reported with the same code as a failed send.
bool ZR_SmtpPop3Client::sendLine(const char* line, size_t n, int32_t tlsCode, int32_t plainCode) {
    size_t sent = 0;
    if (tlsObject_ != nullptr) {
        sent = engine_tls::writeRepeating(tlsObject_, socket, line, n, kWaitMs,
                                          [this] { return stopped(); });
    } else {
        const int64_t start = now();
        while (sent < n && !stopped() && now() - start <= kReplySeconds) {
            const int w = SendData(socket, line + sent, n - sent);
            if (w < 0) break;
            if (w == 0) {
                // Nothing was taken because the socket's buffer is full, so wait until it has room
                // instead of spinning.
                int ready = 0;
                if (!waitWritable(socket, &ready, kWaitMs)) break;
                continue;
            }
            sent += static_cast<size_t>(w);
        }
    }
    if (sent == n) return true;
    lastError = tlsObject_ != nullptr ? tlsCode : plainCode;
    return false;
}

// Separates two kinds of failure: broken means the connection gave no answer and cannot be used
// further, while false without broken means the server answered but not with a usable count.
bool ZR_SmtpPop3Client::Stat(int32_t* count, int64_t* size, bool* broken) {
    if (broken) *broken = false;
    if (!sendLine("STAT\r\n", 6, kPop3TlsSendFailed, kPop3SendFailed)) {
        if (broken) *broken = true;
        return false;
    }
    const int n = ReadReply();
    if (n <= 0) {
        // A more exact code that ReadReply has already set is kept.
        if (lastError == kPop3Ok) lastError = kPop3NoReply;
        if (broken) *broken = true;
        return false;
    }
    long long c = 0, sz = 0;
    // Parsing starts after "+OK", and the count alone is enough: "+OK 12 34567" gives 12 messages
    // and 34567 bytes, "+OK 12" gives 12 and a size of 0.
    if (!okReply(n) || std::sscanf(replyLine_.c_str() + 3, "%lld %lld", &c, &sz) < 1) return false;
    messageCount = static_cast<int32_t>(c);
    if (count) *count = messageCount;
    if (size) *size = sz;
    return true;
}

// Fetches the headers of one message with no body lines. index counts from 0 and POP3 from 1, so
// index 0 sends "TOP 1 0". With broken false, a failure concerns this message only and the caller
// may ask for the next.
bool ZR_SmtpPop3Client::Top(int32_t index, char* headers, bool* broken, int32_t* length) {
    if (broken) *broken = false;
    if (length) *length = 0;
    auto breakOff = [&](int32_t code) {
        lastError = code;
        if (broken) *broken = true;
        return false;
    };
    char line[32];
    const int n = platform::boundedFormat(line, sizeof line, "TOP %d 0\r\n", index + 1);
    if (n < 0 || headers == nullptr) return false;
    if (!sendLine(line, static_cast<size_t>(n), kPop3TlsSendFailed, kPop3SendFailed)) {
        if (broken) *broken = true;
        return false;
    }
    const int64_t start = now();
    size_t have = 0;
    bool first = true;
    for (;;) {
        // Limits the whole message, in addition to the limit ReadReply sets for each line.
        if (now() - start > kHeadersSeconds) return breakOff(kPop3HeadersTimeout);
        if (stopped()) return breakOff(kPop3HeadersStopped);
        const int r = ReadReply();
        if (r <= 0) return breakOff(stopped() ? kPop3HeadersStopped : kPop3NoReply);
        // Checked before the copy, so headers needs room for kPop3HeadersMax bytes and the closing
        // zero.
        if (have + static_cast<size_t>(r) > kPop3HeadersMax) return breakOff(kPop3HeadersTooLong);
        // After the check the "+OK" line is stored like the others. Its line break then stands
        // before the first header, where ReadAddressMail's search needs one.
        if (first) {
            first = false;
            // A refusal ends this message only: its one reply line has been read.
            if (!okReply(r)) {
                lastError = kPop3TopRefused;
                return false;
            }
        } else if (replyLine_ == ".\r\n") {
            // The line with a single dot ends the answer and is not stored.
            headers[have] = '\0';
            if (length) *length = static_cast<int32_t>(have);
            return true;
        }
        std::memcpy(headers + have, replyLine_.data(), static_cast<size_t>(r));
        have += static_cast<size_t>(r);
        headers[have] = '\0';
    }
}

// Waits in short steps for the connection begun by Connect, until the socket is writable. A stop
// returns false without setting lastError.
bool ZR_SmtpPop3Client::waitConnected() {
    for (;;) {
        if (stopped()) return false;
        int ready = 0;
        if (!waitWritable(socket, &ready, kWaitMs)) {
            lastError = kPop3ConnectWaitFailed;
            return false;
        }
        if (ready) return true;
        if (now() - activityTime > kConnectSeconds) {
            lastError = kPop3ConnectTimeout;
            return false;
        }
        platform::yieldThread();
    }
}

// Repeats SSL_do_handshake until it is done, since each call can stop for want of data. A server
// certificate that fails verification also ends here, as kPop3HandshakeFailed.
bool ZR_SmtpPop3Client::handshake() {
    SSL_set_fd(tlsObject_, socket);
    SSL_set_connect_state(tlsObject_);
    const int64_t start = now();
    for (;;) {
        if (stopped()) return false;
        const int r = SSL_do_handshake(tlsObject_);
        if (r == 1) return true;
        const int e = SSL_get_error(tlsObject_, r);
        // Cleared only after SSL_get_error, which looks at this queue, and before the next
        // attempt, which needs it empty.
        ERR_clear_error();
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            lastError = kPop3HandshakeFailed;
            return false;
        }
        if (now() - start > kHandshakeSeconds) {
            lastError = kPop3HandshakeTimeout;
            return false;
        }
        int ready = 0;
        // One short wait of its own, so a stop is seen within it.
        if (e == SSL_ERROR_WANT_READ)
            waitReadable(socket, &ready, kHandshakeStepMs);
        else
            waitWritable(socket, &ready, kHandshakeStepMs);
    }
}

// Runs a complete POP3 session and keeps the address from the valid mail with the highest number.
// True means the session ran to its end, even if no mail matched, and address is then empty. A
// failure after a find returns false with address already filled, so the caller must test both.
// address needs kEmailDnsAddressSize bytes.
bool ZR_SmtpPop3Client::DoEmailDns(char* address, uint16_t* outPort) {
    if (address) address[0] = '\0';
    if (outPort) *outPort = 0;
    Close();
    lastError = kPop3Ok;
    headers_.reset(new (std::nothrow) char[kPop3HeaderBufferSize]);
    if (!headers_) {
        lastError = kPop3NoHeaderBuffer;
        return false;
    }
    if (address == nullptr || !Connect() || !waitConnected()) return false;
    if (tlsObject_ != nullptr && !handshake()) return false;

    int n = ReadReply();
    // The greeting must be longer than a bare "+OK\r\n", which has exactly 5 characters.
    if (n <= 5) {
        if (lastError == kPop3Ok) lastError = kPop3NoGreeting;
        return false;
    }
    if (!startsOk(replyLine_.c_str())) {
        lastError = kPop3BadGreeting;
        return false;
    }
    char line[kPop3UserNameMax + 16];
    n = platform::boundedFormat(line, sizeof line, "USER %s\r\n", userName);
    // Security: a name or password with a line break would send commands of its own.
    if (n < 0 || std::strpbrk(userName, "\r\n") ||
        password.find_first_of("\r\n") != std::string::npos) {
        lastError = kPop3LoginRefused;
        return false;
    }
    if (!sendLine(line, static_cast<size_t>(n), kPop3LoginTlsSendFailed, kPop3LoginSendFailed))
        return false;
    if (!okReply(ReadReply())) {
        lastError = kPop3LoginRefused;
        return false;
    }
    std::string pass = "PASS " + password + "\r\n";
    const bool passSent =
        sendLine(pass.data(), pass.size(), kPop3LoginTlsSendFailed, kPop3LoginSendFailed);
    // This copy of the password is overwritten before the result is looked at, so it does not
    // outlast a failed send either.
    std::fill(pass.begin(), pass.end(), '\0');
    if (!passSent) return false;
    if (!okReply(ReadReply())) {
        lastError = kPop3LoginRefused;
        return false;
    }
    int32_t count = 0;
    bool broken = false;
    // An empty mailbox ends the look-up here with false.
    if (!Stat(&count, nullptr, &broken) || count <= 0) return false;

    // Changes the member itself, to match the lower-cased headers below.
    lowerCase(subject);
    const int32_t m = examinedCount;
    // A large mailbox is examined only at its two ends: with m = 3, ten messages give indexes 0,
    // 1, 2, 7, 8 and 9, while six or fewer are all read. The number in the subject decides which
    // mail is newest, so it does not matter at which end the server lists it.
    std::vector<int32_t> examined;
    for (int32_t i = 0; i < count; ++i)
        if (count <= 2 * m || i < m || i >= count - m) examined.push_back(i);
    // Receives only mails that passed ReadAddressMail, so other mail in the mailbox is not
    // deleted.
    std::vector<int32_t> older;
    int32_t best = -1;
    int64_t bestNumber = 0;
    char* headers = headers_.get();
    for (const int32_t i : examined) {
        if (stopped()) {
            lastError = kPop3Stopped;
            return false;
        }
        int32_t length = 0;
        if (!Top(i, headers, &broken, &length)) {
            // A refused message is skipped; a broken connection ends the look-up.
            if (broken) return false;
            continue;
        }
        lowerCase(headers);
        int64_t number = 0;
        char found[kAddressFieldMax + 1];
        uint16_t mailPort = 0;
        if (!ReadAddressMail(headers, subject, checkKey, &number, found, sizeof found, &mailPort))
            continue;
        // On equal numbers the later message wins. Numbers 5, 9, 9, 7 at indexes 0 to 3 make index
        // 2 the best and put 0, 1 and 3 on the older list.
        if (best < 0 || number >= bestNumber) {
            if (best >= 0) older.push_back(best);
            best = i;
            bestNumber = number;
            std::snprintf(address, kEmailDnsAddressSize, "%s", found);
            if (outPort) *outPort = mailPort;
        } else {
            older.push_back(i);
        }
    }
    // Message numbers stay the same during a POP3 session, so earlier deletions do not shift later
    // ones. A failure here ends only the deleting; the address found still counts.
    if (deleteOlder) {
        for (const int32_t i : older) {
            n = platform::boundedFormat(line, sizeof line, "DELE %d\r\n", i + 1);
            if (!sendLine(line, static_cast<size_t>(n), kPop3TlsSendFailed, kPop3SendFailed)) break;
            if (ReadReply() <= 0) {
                lastError = kPop3NoReply;
                break;
            }
        }
    }
    // Leaving without QUIT also means that the server does not carry out the deletions, since POP3
    // performs them only after QUIT.
    if (stopped()) {
        lastError = kPop3Stopped;
        return false;
    }
    if (!sendLine("QUIT\r\n", 6, kPop3LoginTlsSendFailed, kPop3LoginSendFailed)) return false;
    // The answer is awaited but not judged, as the address is already known.
    ReadReply();
    return true;
}

// Body of the look-up thread. task belongs to the engine and must stay valid until running is 0
// again, because the client's stopFlag points into it.
void EmailDnsThread(ZR_QornClient_DnsTask* task) {
    task->running = 1;
    task->started = 1;
    ZR_QornClient* engine = task->owner;
    ZR_SmtpPop3Client* client = engine ? engine->pop3() : nullptr;
    auto log = [engine](const char* t) {
        if (engine && engine->ThreadLogCallback) engine->ThreadLogCallback(0, t, kLogPlain);
    };
    bool found = false;
    if (client != nullptr) {
        client->stopFlag = &task->stop;
        const std::string_view key = addressMailKey(client->checkKey);
        if (key == std::string_view(kProgramText, kProgramTextLength)) log(text::kBuiltInKey);
        if (!client->tls) log(text::kPlainLogin);
        char address[kEmailDnsAddressSize];
        uint16_t port = 0;
        const bool done = client->DoEmailDns(address, &port);
        // Ends the connection before the result is handled; address is a local copy and lastError
        // survives the call.
        client->Close();
        if (done && address[0] != '\0') {
            // Security: the address becomes the server address of the next connect; only an
            // IPv6 address in text form can take that place.
            platform::SocketAddress parsed;
            if (platform::textToAddress(address, parsed) &&
                parsed.family == platform::AddressFamily::kIpv6) {
                log(address);
                std::snprintf(engine->serverAddress, sizeof engine->serverAddress, "%s", address);
                found = true;
            } else {
                log(text::kNotIpv6);
            }
        }
    }
    // Also reached when the session went well but gave no usable address, so the code logged can
    // be kPop3Ok; -1 stands for a missing client.
    if (!found) {
        char line[64];
        platform::boundedFormat(line, sizeof line, text::kDnsFailed,
                                client ? int(client->lastError) : -1);
        log(line);
    }
    task->result = found ? 1 : -1;
    // Frees what OpenSSL keeps for this thread, before the thread reports its end.
    OPENSSL_thread_stop();
    // Must stay the last write to the task: StopEmailDns waits for it, and result has to be set by
    // then.
    task->running = 0;
}

bool ZR_QornClient::StartEmailDns() {
    if (!pop3_) return false;
    // An earlier look-up must be over before the flags are reset; otherwise its stop request would
    // be wiped and both threads would share one task and one client.
    StopEmailDns();
    dnsTask.running = dnsTask.stop = dnsTask.started = 0;
    dnsTask.result = 0;
    dnsTask.owner = this;
    // The loop after the start waits for either flag, because a very quick thread may have set
    // running back to 0 already, while started stays 1.
    if (!dnsThread_.start([this] { EmailDnsThread(&dnsTask); }, kEmailDnsThreadStack, false))
        return false;
    while (!dnsTask.running && !dnsTask.started) platform::yieldThread();
    return true;
}

// Blocks until the thread has ended. It must not be called from that thread, for instance out of
// the log callback, as running would then never fall to 0. Connect does not look at the stop flag,
// so a slow name look-up can prolong the wait.
void ZR_QornClient::StopEmailDns() {
    if (dnsTask.running) {
        dnsTask.stop = 1;
        while (dnsTask.running) platform::sleepMs(1);
    }
    // A thread that finished by itself still has to be joined before the next start.
    if (dnsThread_.joinable()) dnsThread_.join();
}

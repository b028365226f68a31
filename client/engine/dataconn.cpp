// Opening the data connection of one data command: PROT, the port request (CONN/CONS through
// the Econn port, or PASV/EPSV), the TCP connect, the Econn token and response line, and
// TLS on the data connection.
#include <openssl/ssl.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "client/engine/localhelp.h"
#include "client/engine/qornclient.h"
#include "client/engine/slotstate.h"
#include "client/engine/tlsio.h"
#include "client/engine/tlstrust.h"
#include "foundations/sockethelp.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "ftpcheck/jointcheck.h"

namespace {

using namespace engine_result;
using slotstate::setError;
using slotstate::stopping;

// Exchanging the handle for the invalid value before closing means a second or concurrent call
// finds nothing to close, so one descriptor is not closed twice.
void closeDataSocket(ZR_QornClient_Slot* s) {
    const platform::Socket d = s->dataSocket.exchange(platform::kInvalidSocket);
    if (d == platform::kInvalidSocket) return;
    s->qosFlow = 0;
    platform::closeSocket(d);
}

// Socket buffer sizes of a data connection kind (0: system default).
void bufferSizes(int kind, int& receive, int& send) {
    // Kinds without a case keep both sizes at 0, and DataConnect then leaves the system's buffers
    // alone.
    receive = send = 0;
    switch (kind) {
    case kDataList:
    case kDataReceive: receive = 48 * 1024; break;
    case kDataDownload:
    case kDataJointDownload:
        receive = 48 * 1024;
        send = 16 * 1024;
        break;
    case kDataUpload:
    case kDataJointUpload:
        receive = 16 * 1024;
        send = 48 * 1024;
        break;
    default: break;
    }
}

constexpr size_t kOpenReplySize = 6144;

}  // namespace

// Used once the service has accepted the data command with a 1xx reply and so still owes a final
// one. The data connection is closed first, then that reply is read. If it comes, whatever its
// code, the slot stays usable and withReply is returned; if not, later replies could no longer be
// matched to their commands, so the slot is marked broken.
int ZR_QornClient::closeDataAndReadFinal(ZR_QornClient_Slot* s, int withReply,
                                         const char* textWithReply, int withoutReply,
                                         const char* textWithoutReply) {
    CloseData(s);
    // The final reply of the data command keeps the control connection in step.
    int code = 0;
    if (ReadFullLine(s, effectiveCommandTimeout(), &code, true) > 0) {
        setError(s, textWithReply);
        return withReply;
    }
    setError(s, textWithoutReply);
    s->broken = 1;
    return withoutReply;
}

// Returns 1 when connected at once and 0 while the connect is still under way; startDataCommand
// goes on with either and treats a negative value as failure. After kConnectNotStarted the socket
// is still held in the slot, and startDataCommand closes it.
int ZR_QornClient::DataConnect(ZR_QornClient_Slot* s, uint16_t port, int kind) {
    CloseData(s);
    const auto family =
        session_->ipv4 ? platform::AddressFamily::kIpv4 : platform::AddressFamily::kIpv6;
    const platform::Socket d = platform::createTcpSocket(family);
    if (d == platform::kInvalidSocket) return kConnectNoSocket;
    s->dataSocket = d;
    // Must come before the connect starts, so that the connect returns at once and the data
    // command can be sent while the TCP handshake runs.
    platform::setNonBlocking(d, true);
    platform::setOobInline(d, true);
    // A joint upload sends a line, a block and the next line back to back: without no-delay a
    // short one would wait for the service's delayed acknowledgement of the one before.
    platform::setNoDelay(d, true);
    int receive = 0, send = 0;
    // The buffers are set before the connect because TCP agrees on window scaling in its opening
    // packets; a larger receive buffer set later may not be fully used.
    bufferSizes(kind, receive, send);
    // The sizes are floors: a buffer the system tunes beyond them is left to grow.
    if (receive > 0) platform::raiseSocketBuffer(d, receive, false);
    if (send > 0) platform::raiseSocketBuffer(d, send, true);
    // An IPv4 address takes the first four bytes of serverAddress; memcpy reads them without
    // alignment trouble. With IPv6 the value is not used.
    uint32_t v4;
    std::memcpy(&v4, session_->serverAddress, sizeof v4);
    // Security: the data connection always goes to the control connection's server; an
    // address inside a PASV reply is never used.
    const bool started = session_->ipv4 ? connectIpv4Start(d, v4, port)
                                        : connectIpv6Start(d, session_->serverAddress, port);
    if (!started) return kConnectNotStarted;
    // A zero wait only picks up a result that is already there; dataConnected does the real
    // waiting later.
    const int c = platform::connectCheck(d, 0);
    if (c == platform::kConnectDone) return 1;
    if (c == platform::kConnectFailed) return kConnectNotStarted;
    return 0;
}

// Runs the client handshake on the connected, non-blocking data socket and returns 1 only after
// the certificate check. On failure the SSL object may stay in the slot, and finishDataConnect
// releases it.
int ZR_QornClient::DataSslConnect(ZR_QornClient_Slot* s) {
    if (stopping(s)) return kStopped;
    if (s->broken) return kTlsUnusable;
    s->receiveCount = 0;
    // The context is made once and kept in the session for later connections. OpenDataConnectAIO
    // asks for TLS only when a context already exists.
    if (session_->tlsContext == nullptr) session_->tlsContext = tls_trust::makeClientContext(false);
    if (session_->tlsContext == nullptr) return kTlsNoContext;
    // The previous SSL object has to go before the pointer is overwritten, or it would leak.
    engine_tls::release(s->dataTls);
    s->dataTls = SSL_new(session_->tlsContext);
    if (s->dataTls == nullptr) return kTlsUnusable;
    // SSL_set_fd does not take ownership of the descriptor: freeing the SSL object leaves the
    // socket open, so it still has to be closed separately.
    if (SSL_set_fd(s->dataTls, s->dataSocket) != 1) return kTlsNoSocket;
    SSL_set_connect_state(s->dataTls);
    tls_trust::prepareClient(s->dataTls, serverAddress);
    const uint64_t start = platform::tickCount64();
    const int32_t limit = effectiveConnectTimeout();
    // A non-blocking handshake needs several rounds. Each unfinished one waits in the direction
    // OpenSSL asked for, in steps of kWaitStepMs, so that a stop is noticed between steps. A wait
    // that ends with nothing ready is no error; the handshake is simply tried again.
    for (;;) {
        if (stopping(s)) return kTlsKilled;
        const int r = SSL_do_handshake(s->dataTls);
        if (r == 1) break;
        // Elapsed time is cut to whole seconds: with a limit of 10, 10999 ms still counts as 10
        // and goes on, while 11000 ms ends the handshake.
        if (static_cast<int64_t>((platform::tickCount64() - start) / 1000) > limit)
            return kTlsTimeout;
        const int e = SSL_get_error(s->dataTls, r);
        int ready = 0;
        if (e == SSL_ERROR_WANT_WRITE) {
            if (!waitWritable(s->dataSocket, &ready, kWaitStepMs)) return kTlsSocketBroken;
        } else if (e == SSL_ERROR_WANT_READ) {
            if (!waitReadable(s->dataSocket, &ready, kWaitStepMs)) return kTlsSocketBroken;
        } else if (e != SSL_ERROR_NONE) {
            return kTlsHandshakeFailed;
        } else {
            platform::sleepMs(2);
        }
    }
    // Security: the data connection must end at the very server of the control connection;
    // a certificate other than the control connection's means someone else answered.
    uint8_t shown[tls_trust::kFingerprintSize];
    // The order of the tests matters: shown is filled only when peerFingerprint succeeds, so
    // memcmp must come last. A missing control certificate or an unreadable peer certificate
    // counts as a mismatch.
    if (!s->controlCertificateSet || !tls_trust::peerFingerprint(s->dataTls, shown) ||
        std::memcmp(shown, s->controlCertificate, sizeof shown) != 0) {
        logAlways(s,
                  "Error: the data connection showed another certificate than the control "
                  "connection\r\n");
        return kTlsOtherCertificate;
    }
    return 1;
}

// Sends the line that readEconnReply stored in econnTokenLine, so that call must have succeeded
// for this connection. With withResponse it also waits for the service's confirmation and compares
// it with responseValue. Only 1 means success.
int ZR_QornClient::SendFixToken(ZR_QornClient_Slot* s, bool withResponse) {
    if (std::strlen(s->econnTokenLine) != norvo::ftpcheck::kEconnIdentLineLength)
        return kTokenBadLine;
    size_t sent = 0;
    const uint64_t start = platform::tickCount64();
    while (sent < norvo::ftpcheck::kEconnIdentLineLength) {
        // The socket may take just part of the line, so sent marks where the next attempt starts.
        const int n = SendData(s->dataSocket, s->econnTokenLine + sent,
                               norvo::ftpcheck::kEconnIdentLineLength - sent);
        // Breaking out leaves sent short, even if this call took the last bytes, so a stop at that
        // moment is still reported as kTokenNotSent.
        if (n < 0 || stopping(s)) break;
        if (n == 0) {
            // Nothing was taken, so wait for room. The time limit is checked only here, because a
            // send that makes progress needs no limit.
            int ready = 0;
            if (!waitWritable(s->dataSocket, &ready, kWaitStepMs) ||
                platform::tickCount64() - start >
                    static_cast<uint64_t>(effectiveCommandTimeout()) * 1000)
                break;
            continue;
        }
        sent += static_cast<size_t>(n);
    }
    if (sent < norvo::ftpcheck::kEconnIdentLineLength) return kTokenNotSent;
    if (!withResponse) return 1;
    if (session_->debugLog) logAlways(s, "Info: fix connect with response check");
    // A dataOpenTimeout of 5 or less is replaced by the command timeout for this wait.
    const int timeout = dataOpenTimeout <= 5 ? effectiveCommandTimeout() : dataOpenTimeout;
    // The extra zeroed byte keeps the line terminated for sscanf and strstr, even when the
    // confirmation fills the rest.
    char line[norvo::ftpcheck::kEconnConfirmLength + 1] = {};
    size_t got = 0;
    // The wait bounds the whole line: a peer that sends it a byte at a time gets no longer.
    const uint64_t waitStart = platform::tickCount64();
    while (got < norvo::ftpcheck::kEconnConfirmLength && !stopping(s) && !s->broken) {
        int ready = 0;
        if (!waitReadable(s->dataSocket, &ready, kWaitStepMs)) break;
        if (ready) {
            // No more than the remainder of the confirmation is requested, so file data or TLS
            // bytes following it stay in the socket for the next reader.
            const int n =
                RecvData(s->dataSocket, line + got, norvo::ftpcheck::kEconnConfirmLength - got);
            if (n < 0) break;
            got += static_cast<size_t>(n);
            if (got == norvo::ftpcheck::kEconnConfirmLength) break;
        }
        if (platform::tickCount64() - waitStart > static_cast<uint64_t>(timeout) * 1000) break;
    }
    if (got < norvo::ftpcheck::kEconnConfirmLength) {
        if (session_->debugLog) logAlways(s, "Fix connect failed: read data error");
        return kTokenNoConfirm;
    }
    int code = 0;
    unsigned value = 0;
    // A line starting "200 1a2b" gives code 200 and value 0x1a2b. The code is parsed only to get
    // past it; the value decides.
    if (std::sscanf(line, "%d %04x", &code, &value) < 2) {
        logAlways(s, "Fix connect failed: response data error 1");
        return kTokenConfirmStyle;
    }
    // responseValue is the low 16 bits of the connection id sent with CONN or CONS, so a match
    // ties this answer to that request.
    if (value != s->responseValue) {
        logAlways(s, "Fix connect failed: bad response value");
        return kTokenConfirmValue;
    }
    if (std::strstr(line, "\r\n") == nullptr) {
        logAlways(s, "Fix connect failed: bad end string");
        return kTokenConfirmEnd;
    }
    return 1;
}

// The data command must be one whole command line of a sane length.
int ZR_QornClient::checkDataCommand(ZR_QornClient_Slot* s, const char* command) {
    // startDataCommand copies the command into commandBuffer without a size check of its own, so
    // the limit here is what bounds that copy: 1999 characters plus the terminator need 2000
    // bytes.
    if (command == nullptr) {
        setError(s, "Bad command found");
        return kDataNoCommand;
    }
    const size_t length = std::strlen(command);
    if (length < 3 || length > 1999) {
        setError(s, "Bad length of command");
        return kDataCommandLength;
    }
    if (std::strstr(command, "\r\n") == nullptr) {
        setError(s, "CRLF not found");
        return kDataNoCrlf;
    }
    return 1;
}

// Both literals are 8 bytes long, which is the fixed length passed on. Only a 2xx reply lets the
// opening continue; a refusal does not mark the slot broken.
int ZR_QornClient::sendDataProtection(ZR_QornClient_Slot* s, bool protP) {
    char reply[kOpenReplySize + 1];
    int code = 0;
    const char* prot = protP ? "PROT P\r\n" : "PROT C\r\n";
    if (SendCommand(s, prot, 8, reply, sizeof reply, effectiveCommandTimeout(), &code) <= 0)
        return kProtNotSent;
    if (code < 200 || code > 299) {
        setError(s, "Denied by server(prot)");
        return kProtRefused;
    }
    return 1;
}

// Asks the service where to connect and stores the answer in port. A fixed connection sends a
// fresh connection id with CONN, or CONS under TLS; otherwise PASV or EPSV is used.
int ZR_QornClient::requestDataPort(ZR_QornClient_Slot* s, bool protP, uint32_t& port) {
    char request[64];
    if (fixedConnect) {
        // The new id mixes the previous one with the tick count and the slot index. The index
        // lands in the upper half: index 3 flips bits 40 and 41, so two slots with equal previous
        // ids and equal ticks still get different ids.
        const uint64_t mixed = (s->connectionId * 0x9E3779B97F4A7C15ull) ^ platform::tickCount() ^
                               (static_cast<uint64_t>(s->index) << 40);
        uint32_t hi = static_cast<uint32_t>(mixed >> 32);
        uint32_t lo = static_cast<uint32_t>(mixed);
        // Keeps the upper half nonzero and the lower half at 6 or more: a lower half of 0 becomes
        // 6, and 5 becomes 11.
        if (hi == 0) hi = 0x5A17u;
        if (lo < 6) lo += 6;
        s->connectionId = (static_cast<uint64_t>(hi) << 32) | lo;
        if (platform::boundedFormat(request, sizeof request,
                                    protP ? "CONS %" PRIx64 "\r\n" : "CONN %" PRIx64 "\r\n",
                                    s->connectionId) < 0) {
            setError(s, "Make connect command failed");
            return kPortRequestFormat;
        }
    } else {
        // A PASV reply can only describe an IPv4 address, so an IPv6 session needs EPSV.
        std::snprintf(request, sizeof request, "%s", session_->ipv4 ? "PASV\r\n" : "EPSV\r\n");
    }
    char reply[kOpenReplySize + 1];
    int code = 0;
    const int n = SendCommand(s, request, std::strlen(request), reply, sizeof reply,
                              effectiveCommandTimeout(), &code);
    // Without a reply it is unknown whether the service saw the request, so the control connection
    // cannot be used further. A plain refusal below is a complete exchange and leaves the slot
    // usable.
    if (n < 0) {
        s->broken = 1;
        return kPortRequestNotSent;
    }
    if (code < 200 || code > 299) {
        setError(s, "Denied by server(data connect)");
        return kPortRequestRefused;
    }
    if (n == 0) {
        setError(s, "Fatal error: bad response");
        s->broken = 1;
        return kPortReplyLost;
    }
    if (fixedConnect) return readEconnReply(s, reply, port);
    return session_->ipv4 ? readPasvReply(s, reply, port) : readEpsvReply(s, reply, port);
}

// CONN/CONS answer with the Econn port, the session index and the value of the token.
int ZR_QornClient::readEconnReply(ZR_QornClient_Slot* s, const char* reply, uint32_t& port) {
    int replyCode = 0;
    unsigned replyPort = 0, index = 0;
    uint64_t value = 0;
    // The fields after the reply code are hexadecimal: "200 1f90 5 1a2b3c" gives port 8080, index
    // 5 and value 0x1a2b3c. All four must be present.
    if (std::sscanf(reply, "%d %x %x %" SCNx64, &replyCode, &replyPort, &index, &value) < 4) {
        if (session_->debugLog) logAlways(s, "Fix connect failed: bad response type");
        setError(s, "Bad response type");
        s->broken = 1;
        return kEconnReplyStyle;
    }
    // A port outside 1 to 65535, such as 0, selects the slot's econnPort instead. The lower bound
    // of 1024 then applies to either source.
    port = (replyPort >= 1 && replyPort <= 65535) ? replyPort : s->econnPort;
    if (port < 1024) {
        setError(s, "Bad fix port number");
        s->broken = 1;
        return kEconnBadPort;
    }
    s->econnSession = index;
    // For an id ending in 1a2b the confirmation must carry 0x1a2b.
    s->responseValue = static_cast<uint16_t>(s->connectionId & 0xFFFFu);
    s->econnValue = value;
    // The token is computed from the id this side chose and the value the service returned, then
    // put with the index into the line that SendFixToken sends once TCP is connected.
    char token[norvo::ftpcheck::kEconnTokenLength + 1];
    econnToken(s->connectionId, value, token);
    econnIdentLine(index, token, s->econnTokenLine);
    return 1;
}

// Only the port of a PASV answer is used: the address is always the control connection's.
int ZR_QornClient::readPasvReply(ZR_QornClient_Slot* s, const char* reply, uint32_t& port) {
    const char* open = std::strchr(reply, '(');
    if (open == nullptr) return kPasvNoOpen;
    if (open[1] == '\0') return kPasvEmpty;
    unsigned a[6];
    char end = 0;
    // Six numbers are enough; the character after them is read but not required. The first four
    // are parsed only to reach the port.
    if (std::sscanf(open + 1, "%u,%u,%u,%u,%u,%u%c", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5],
                    &end) < 6) {
        setError(s, "Bad response type");
        return kPasvStyle;
    }
    if (a[4] > 255 || a[5] > 255) {
        setError(s, "Bad number of port");
        return kPasvBadPort;
    }
    // The port comes as high and low byte: 19,137 gives 19 * 256 + 137 = 5001. The check above
    // keeps the result within 65535; the one below refuses everything up to 3,255, which is 1023.
    port = a[4] * 256 + a[5];
    if (port < 1024) {
        setError(s, "Unsafe port number");
        return kPasvUnsafePort;
    }
    return 1;
}

int ZR_QornClient::readEpsvReply(ZR_QornClient_Slot* s, const char* reply, uint32_t& port) {
    const char* last = std::strrchr(reply, '|');
    const char* before = nullptr;
    // Finds the second to last bar. In "(|||5001|)" last is the closing bar and before the third
    // one, so the number is read from just behind it.
    for (const char* p = reply + 1; p < last; ++p)
        if (*p == '|') before = p;
    if (last == nullptr || before == nullptr || last == reply) {
        setError(s, "Bad response type 2");
        return kEpsvStyle;
    }
    unsigned long v = 0;
    if (std::sscanf(before + 1, "%lu", &v) != 1) {
        setError(s, "Bad response type 3");
        return kEpsvNoPort;
    }
    // The range check comes before the narrowing cast, so an oversized number cannot wrap into a
    // valid port.
    if (v < 1024 || v > 65535) {
        setError(s, "Bad number of port");
        return kEpsvBadPort;
    }
    port = static_cast<uint32_t>(v);
    return 1;
}

// Starts the TCP connect to the port and sends the data command meanwhile; the service must
// answer it with a 1xx reply.
int ZR_QornClient::startDataCommand(ZR_QornClient_Slot* s, uint32_t port, const char* command,
                                    int kind) {
    // Zero means the connect is still running, which is fine here: finishDataConnect waits for it
    // after the command has been accepted.
    if (DataConnect(s, static_cast<uint16_t>(port), kind) < 0) {
        closeDataSocket(s);
        setError(s, "Data connect failed 1");
        return kDataConnectFailed;
    }
    const size_t commandLength = std::strlen(command);
    // Stricter than checkDataCommand, which lets 3 characters through. The socket is already open
    // at this point and must be closed.
    if (commandLength < 5) {
        closeDataSocket(s);
        setError(s, "FTP command failed");
        return kDataCommandShort;
    }
    // The copy includes the terminating zero and relies on the length limit of checkDataCommand.
    std::memcpy(s->commandBuffer, command, commandLength + 1);
    char reply[kOpenReplySize + 1];
    int code = 0;
    const int opened = SendCommand(s, s->commandBuffer, commandLength, reply, sizeof reply,
                                   dataOpenTimeout, &code);
    if (opened < 0) {
        closeDataSocket(s);
        s->broken = 1;
        return kDataCommandNotSent;
    }
    // Any other code, such as 550, is already the final reply to the command, so the socket is
    // just closed. After a 1xx another reply follows, which is why the later failures go through
    // closeDataAndReadFinal.
    if (code < 100 || code > 199) {
        closeDataSocket(s);
        setError(s, "Open data cmd failed or file error");
        return kDataCommandRefused;
    }
    return 1;
}

// Waits until the TCP connect of the data connection is done: false when it failed, timed
// out or the slot stopped or broke meanwhile.
bool ZR_QornClient::dataConnected(ZR_QornClient_Slot* s) {
    if (stopping(s) || s->broken) return false;
    for (int32_t steps = 0;;) {
        const int c = platform::connectCheck(s->dataSocket, kWaitStepMs);
        if (c == platform::kConnectDone) return true;
        // The limit counts rounds, not clock time: with a connect timeout of 10, the eleventh
        // unfinished round gives up. How long that takes depends on kWaitStepMs.
        if (c == platform::kConnectFailed || ++steps > effectiveConnectTimeout() || stopping(s))
            return false;
    }
}

// The TCP connect, then the token of a fixed connection, then TLS when asked for; a failure
// closes the data connection and still reads the data command's final reply.
int ZR_QornClient::finishDataConnect(ZR_QornClient_Slot* s, bool protP) {
    if (!dataConnected(s))
        return closeDataAndReadFinal(s, kDataConnectAnswered, "Bad response from server",
                                     kDataConnectLost, "Bad response from server,breaked");
    // The token and its confirmation travel in clear before any TLS byte, so this step has to stay
    // ahead of the handshake.
    if (fixedConnect && SendFixToken(s, fixedResponse != 0) < 1)
        return closeDataAndReadFinal(s, kDataTokenAnswered, "Fixed data connect failed",
                                     kDataTokenLost, "Session breaked by server");
    if (protP && DataSslConnect(s) < 1) {
        // The SSL object is released while its socket is still open; closeDataAndReadFinal closes
        // the socket afterwards.
        engine_tls::release(s->dataTls);
        return closeDataAndReadFinal(s, kDataTlsAnswered, "SSL data connect failed", kDataTlsLost,
                                     "Session breaked by server");
    }
    return 1;
}

// Runs the whole opening in protocol order: protection level, port request, data command, then the
// connection itself. The first step that does not return 1 ends it with that step's code. tls
// tells the caller which mode to pass to dataReceive and dataSend; it is set before the network
// steps, so its value alone does not mean the opening succeeded.
int ZR_QornClient::OpenDataConnectAIO(ZR_QornClient_Slot* s, bool listing, const char* command,
                                      bool* tls, int kind) {
    if (tls) *tls = false;
    if (const int r = checkDataCommand(s, command); r != 1) return r;
    s->errorText[0] = '\0';
    const bool controlTls = s->controlTls != nullptr;
    // TLS on the data connection needs a context, the option, a TLS control connection and the
    // switch for this kind of transfer. With a TLS control connection, listTls off and fileTls on,
    // a listing sends PROT C and a file PROT P. The level stays in force at the service until
    // changed, so it is stated again for each data command. A plain control connection sends no
    // PROT.
    const bool protP =
        session_->tlsContext != nullptr && tlsOption && controlTls && (listing ? listTls : fileTls);
    const bool protC = !protP && controlTls;
    if (tls) *tls = protP;
    if (session_->debugLog) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "Connect mode [%s] :proto s:%s  proto c:%s fix=%s fix-response=%s [%u]",
                      listing ? "List" : "File", protP ? "Yes" : "No", protC ? "Yes" : "No",
                      fixedConnect ? "Yes" : "No", fixedResponse ? "Yes" : "No",
                      unsigned(s->index));
        logAlways(s, line);
    }
    if (protP || protC) {
        if (const int r = sendDataProtection(s, protP); r != 1) return r;
    }
    uint32_t port = 0;
    if (const int r = requestDataPort(s, protP, port); r != 1) return r;
    if (const int r = startDataCommand(s, port, command, kind); r != 1) return r;
    return finishDataConnect(s, protP);
}

// Returns the number of bytes read, 0 when nothing came within one wait step, kDataEnd at the end
// of the data, or kDataBroken. On 0 the caller calls again, keeping wantWrite unchanged between
// calls.
int ZR_QornClient::dataReceive(ZR_QornClient_Slot* s, bool tls, char* into, size_t room,
                               bool& wantWrite) {
    int ready = 0;
    if (tls) {
        // Bytes already decrypted inside OpenSSL do not make the socket readable, so waiting for
        // the socket first could stall with data at hand.
        if (SSL_pending(s->dataTls) == 0) {
            const bool ok = wantWrite ? waitWritable(s->dataSocket, &ready, kWaitStepMs)
                                      : waitReadable(s->dataSocket, &ready, kWaitStepMs);
            if (!ok) return kDataBroken;
        }
        const int r = engine_tls::readSome(s->dataTls, into, room);
        // A TLS read can need to send protocol data first; the next call then waits for room to
        // write instead of for input.
        wantWrite = r == engine_tls::kTlsWantWrite;
        if (r > 0) return r;
        if (r == engine_tls::kTlsClosed) return kDataEnd;
        if (r == engine_tls::kTlsBroken) return kDataBroken;
        return 0;
    }
    // What has arrived is taken at once; only an empty socket is waited for.
    int r = RecvData(s->dataSocket, into, room, false);
    if (r == 0) {
        if (!waitReadable(s->dataSocket, &ready, kWaitStepMs)) return kDataBroken;
        if (!ready) return 0;
        r = RecvData(s->dataSocket, into, room);
    }
    // Tested before the general error check, so that the peer's close is reported as the end of
    // the data and not as a failure.
    if (r == kSocketClosed) return kDataEnd;
    if (r < 0) return kDataBroken;
    return r;
}

// Tries to send first and waits only when nothing was taken. The result may be less than n, and
// the caller goes on from there. After 0 it should offer the same bytes again, since OpenSSL
// expects an unfinished write to be repeated with the same data.
int ZR_QornClient::dataSend(ZR_QornClient_Slot* s, bool tls, const char* from, size_t n,
                            bool& wantRead) {
    int ready = 0;
    if (tls) {
        const int r = engine_tls::writeSome(s->dataTls, from, n);
        if (r > 0) {
            wantRead = false;
            return r;
        }
        // For a sender a close by the peer is a failure, unlike in dataReceive, where it marks the
        // end of the data.
        if (r == engine_tls::kTlsClosed || r == engine_tls::kTlsBroken) return kDataBroken;
        wantRead = r == engine_tls::kTlsWantRead;
        const bool ok = wantRead ? waitReadable(s->dataSocket, &ready, kWaitStepMs)
                                 : waitWritable(s->dataSocket, &ready, kWaitStepMs);
        return ok ? 0 : kDataBroken;
    }
    const int r = SendData(s->dataSocket, from, n);
    if (r > 0) return r;
    if (r < 0) return kDataBroken;
    // Readiness itself is not reported: a timeout and a writable socket both give 0, and the next
    // call finds out by sending.
    return waitWritable(s->dataSocket, &ready, kWaitStepMs) ? 0 : kDataBroken;
}

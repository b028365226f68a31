// Data-channel commands (PORT, EPRT, PASV, EPSV, PBSZ, PROT), the passive listener, the
// server's data-connection operations and the reply helpers the data handlers share.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/format.h"
#include "service/core/codes.h"
#include "service/core/replytext.h"
#include "service/ftp/cmdprotect.h"
#include "service/ftp/commandloop.h"
#include "service/core/dataconn.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::data;

namespace {

// The family's extended-connection port while that service runs for the family, else 0.
uint16_t econnPortOf(const ZR_QornSvr& server, int family) {
    const ZR_EFtpCon& e = server.econn;
    // A service that is not running yields 0 before its family settings are looked at. Past this
    // check, a family that is switched off also yields 0, so a nonzero port means both conditions
    // hold.
    if (!e.running.load()) return 0;
    if (family == 0) return e.enableV4 ? e.portV4 : 0;
    return e.enableV6 ? e.portV6 : 0;
}

}  // namespace

// ---- reply helpers -------------------------------------------------------------------------

bool ZR_QornSvr::replyLine(int index, int family, const char* format, ...) {
    ZR_FtpSession& s = *session(index, family);
    va_list args;
    va_start(args, format);
    // CR, LF and the closing NUL are stored after the formatted text, so the buffer needs three
    // bytes of room beyond n.
    int n = platform::boundedFormatV(s.replyBuffer, kReplyMax - 1, format, args);
    va_end(args);
    // A reply that cannot be formatted stops the session just as a failed send does, since the
    // client would otherwise wait for an answer that never comes.
    if (n < 0) {
        s.stopRequested = true;
        return false;
    }
    s.replyBuffer[n++] = '\r';
    s.replyBuffer[n++] = '\n';
    s.replyBuffer[n] = '\0';
    // By now n counts the text with its CR and LF but not the NUL, which therefore stays off the
    // wire.
    if (!sendReply(index, family, s.replyBuffer, n, kReplyTimeout, true)) {
        s.stopRequested = true;
        return false;
    }
    return true;
}

bool ZR_QornSvr::replyFixed(int index, int family, const char* text) {
    // The text goes in as an argument and not as the format, so a percent sign in it is sent as it
    // stands.
    return replyLine(index, family, "%s", text);
}

// ---- data-connection operations --------------------------------------------------------------

ZR_Result ZR_QornSvr::sendAll(int index, int family, const void* data, int64_t length,
                              int64_t timeoutSeconds) {
    ZR_FtpSession& s = *session(index, family);
    // noteResult hands back the result it is given, so the session learns the outcome and the
    // caller still receives it. The other data wrappers work the same way.
    return s.noteResult(dataSendAll(s, data, length, timeoutSeconds));
}

ZR_Result ZR_QornSvr::recvData(int index, int family, void* buffer, int64_t length,
                               int64_t timeoutSeconds, int64_t& received, bool& ended,
                               ZR_DataEnd* how) {
    ZR_FtpSession& s = *session(index, family);
    return s.noteResult(dataRecv(s, buffer, length, timeoutSeconds, received, ended, how));
}

ZR_Result ZR_QornSvr::recvDataLine(int index, int family, char* buffer, int64_t length,
                                   int64_t timeoutSeconds, int64_t& received) {
    ZR_FtpSession& s = *session(index, family);
    return s.noteResult(dataRecvLine(s, buffer, length, timeoutSeconds, received));
}

ZR_Result ZR_QornSvr::acceptDataTls(int index, int family) {
    ZR_FtpSession& s = *session(index, family);
    // The TLS context follows the family of the control session: 0 takes the IPv4 one, any other
    // value the IPv6 one.
    return s.noteResult(dataAcceptTls(s, (family == 0 ? tlsContextV4 : tlsContextV6).get()));
}

ZR_Result ZR_QornSvr::connectActive(int index, int family) {
    ZR_FtpSession& s = *session(index, family);
    // Security: a session's thread makes no TCP connection itself; the service starts the
    // one connect to the peer that the session computed, and the session waits for it.
    return s.noteResult(
        dataConnectActive(s, settings.Connect_timeout,
                          [this](platform::Socket d, const platform::SocketAddress& target) {
                              // The work item writes this local by reference and it is returned
                              // right afterwards, so the code relies on run() coming back after
                              // the work is finished. It starts as false, so work that never ran
                              // counts as a connect that did not start.
                              bool started = false;
                              serviceWork.run([&] { started = platform::connectStart(d, target); });
                              return started;
                          }));
}

ZR_Result ZR_QornSvr::acceptPassive(int index, int family) {
    ZR_FtpSession& s = *session(index, family);
    // The listener waited on here is the one enterPassiveMode left in dataSocket.
    return s.noteResult(dataAcceptPassive(s, settings.Connect_timeout));
}

ZR_DataOpen ZR_QornSvr::openDataConnection(int index, int family, bool econnForOtherModes) {
    ZR_FtpSession& s = *session(index, family);
    bool ok;
    // The mode commands merely record a mode; the connection itself is made here, when a transfer
    // needs it.
    switch (s.dataMode.get()) {
    case 2: ok = acceptPassive(index, family).ok(); break;
    case 3: ok = connectActive(index, family).ok(); break;
    case 1: ok = takeEconnSocket(index, family).ok(); break;
    // With econnForOtherModes false the call is skipped, so a session without a chosen mode fails
    // at once instead of waiting for a socket.
    default: ok = econnForOtherModes && takeEconnSocket(index, family); break;
    }
    if (!ok) return ZR_DataOpen::kConnectFailed;
    // PROT sets dataTls. The server takes the accepting side of the handshake even in active mode,
    // where it made the TCP connection itself. The separate result lets the caller tell this
    // failure from a failed connect.
    if (s.dataTls && !acceptDataTls(index, family)) return ZR_DataOpen::kTlsFailed;
    return ZR_DataOpen::kOpen;
}

// ---- commands ------------------------------------------------------------------------------

namespace {

// The data-channel reset of a mode command: everything of the previous mode goes, the
// restart offset stays.
void resetDataChannel(ZR_QornSvr& server, ZR_FtpSession& s, int index, int family) {
    // Saved before closeData and put back after it, so an offset of 1000 set before PASV still
    // applies to the transfer that follows.
    int64_t rest = s.restOffset;
    server.econn.removesessionforclose(index, family == 0);
    s.closeData(false, false);
    s.restOffset = rest;
}

}  // namespace

bool ZR_QornSvr::enterPassiveMode(int index, int family, uint16_t& port) {
    ZR_FtpSession& s = *session(index, family);
    // This branch returns before the reset and opens no listener: the client is given the port of
    // the extended connection service.
    if (s.econnMode) {
        s.dataMode = kDataModeEconn;
        port = econnPortOf(*this, family);
        return true;
    }
    // The reset must come before the new listener is stored, or a repeated PASV would overwrite
    // the handle of the previous one. The old mode is therefore gone even when opening the new
    // listener fails.
    resetDataChannel(*this, s, index, family);
    bool outside = false;
    platform::Socket l = openPassiveListenerAt(
        family == 0 ? platform::AddressFamily::kIpv4 : platform::AddressFamily::kIpv6, index,
        settings.Basic_dataport, settings.Unsafe_limitrandomepasvportnum, port, &outside);
    // A firewall opened for the range blocks the port the system chose: say why it was taken.
    if (outside && l != platform::kInvalidSocket)
        sessionLogf(s, "<pasv> every port of the passive range is in use, port %u taken",
                    static_cast<unsigned>(port));
    // Socket, port and mode are set after this check, so a failure never leaves passive mode
    // recorded without a listener.
    if (l == platform::kInvalidSocket) return false;
    s.dataSocket = l;
    s.passivePort = port;
    s.dataMode = kDataModePassive;
    return true;
}

bool ZR_QornSvr::cmdPort(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    // PORT has room for four address numbers, which fits IPv4 alone.
    if (family != 0) return replyFixed(index, family, reply::kPleaseUseEprtCommand);
    if (settings.No_portmode) return replyFixed(index, family, reply::kPleaseUsePassiveConnectPort);
    if (param[0] == '\0') return replyFixed(index, family, reply::kBadParameters);
    unsigned h[4], p1, p2;
    // All six numbers must be read; a parameter with five gives a count of 5 and is refused.
    if (std::sscanf(param, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p1, &p2) < 6)
        return replyFixed(index, family, reply::kBadParametersType);
    // Checked before the multiplication, so the port cannot exceed 255 * 256 + 255 = 65535. A
    // negative number is read as a huge unsigned one and is refused here too.
    if (p1 > 255 || p2 > 255) return replyFixed(index, family, reply::kBadParametersRange);
    // The high byte comes first: 200,21 gives 200 * 256 + 21 = 51221.
    unsigned port = p1 * 256 + p2;
    if (port < 1025 || port > 65535) return replyFixed(index, family, reply::kPortNumber);
    // Security: the host numbers are ignored; the active connection goes to the control peer.
    resetDataChannel(*this, s, index, family);
    s.activePort = static_cast<uint16_t>(port);
    s.dataMode = kDataModeActive;
    return replyFixed(index, family, reply::kPortCommandDone);
}

bool ZR_QornSvr::cmdEprt(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    if (settings.No_portmode) return replyFixed(index, family, reply::kPleaseUsePassiveConnectPort);
    if (param[0] == '\0') return replyFixed(index, family, reply::kBadParameters);
    std::string text(param);
    // The parameter is read from its end. In "|2|host|51221|" the last bar is cut off, the next
    // one from the right precedes the port, and the digits run to the end of the string.
    std::size_t last = text.rfind('|');
    if (last == std::string::npos) return replyFixed(index, family, reply::kBadParametersOfEprt);
    text.resize(last);
    std::size_t bar = text.rfind('|');
    if (bar == std::string::npos) return replyFixed(index, family, reply::kBadParametersOfEprt);
    const char* digits = text.c_str() + bar + 1;
    char* end = nullptr;
    // strtoul would skip blanks and accept a sign, so the first character must be a digit.
    // Otherwise end stays null and the next check refuses. A number too large for the type comes
    // back as the maximum and fails the range check.
    unsigned long port =
        std::isdigit(static_cast<unsigned char>(*digits)) ? std::strtoul(digits, &end, 10) : 0;
    if (end == nullptr || end == digits || port < 1024 || port > 65535)
        return replyFixed(index, family, reply::kPortOutOfRange);
    // Security: the protocol and address fields are not used (no connection to a third host).
    resetDataChannel(*this, s, index, family);
    s.dataMode = kDataModeActive;
    s.activePort = static_cast<uint16_t>(port);
    return replyFixed(index, family, reply::kEprtCommandOk);
}

bool ZR_QornSvr::cmdPasv(int index, int family, char* param) {
    (void)param;
    ZR_FtpSession& s = *session(index, family);
    if (family != 0) return replyFixed(index, family, reply::kPleaseUseEpsvCommand);
    uint16_t port = 0;
    if (!enterPassiveMode(index, family, port))
        return replyFixed(index, family, reply::kFailedToEnterPassiveMode);
    platform::SocketAddress local;
    uint32_t a = 0;
    // The client is told the address at which its control connection reached this server. If that
    // cannot be read as IPv4, the four numbers stay 0.
    if (platform::localAddress(s.controlSocket, local) &&
        local.family == platform::AddressFamily::kIpv4)
        a = local.ipv4;
    // The highest byte of the address goes first, and the port is split the way PORT joins it:
    // 51221 becomes 200 and 21.
    return replyLine(index, family, reply::kPassiveMode, a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                     a & 255, port / 256u, port % 256u);
}

bool ZR_QornSvr::cmdEpsv(int index, int family, char* param) {
    (void)param;
    uint16_t port = 0;
    if (!enterPassiveMode(index, family, port))
        return replyFixed(index, family, reply::kFailedToEnterExtendPassive);
    // The port is enough here, because an EPSV client connects to the address it already uses for
    // control. That is why this command serves both families.
    return replyLine(index, family, reply::kExtendPassiveMode, unsigned(port));
}

bool ZR_QornSvr::cmdPbsz(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    if (!s.controlTls) return replyFixed(index, family, reply::kUnkownCommand);
    int v = 0;
    // TLS does its own framing, so 0 is the one buffer size accepted. An empty or non-numeric
    // parameter is refused as well.
    if (std::sscanf(param, "%d", &v) != 1 || v != 0)
        return replyFixed(index, family, reply::kParameterMustBeZero);
    return replyFixed(index, family, reply::kPbsz0);
}

bool ZR_QornSvr::cmdProt(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    if (!s.controlTls) return replyFixed(index, family, reply::kNeedTlsOrSslConnect);
    if (param[0] == '\0') return replyFixed(index, family, reply::kBadParameters450);
    // The first letter alone decides, in either case; S and E have the same effect as P.
    switch (param[0]) {
    case 'P':
    case 'p':
    case 'S':
    case 's':
    case 'E':
    // This sets a flag that openDataConnection reads for the next data connection; one already
    // open is not changed.
    case 'e': s.dataTls = true; return replyFixed(index, family, reply::kProtPrivate);
    case 'C':
    case 'c': s.dataTls = false; return replyFixed(index, family, reply::kProtClear);
    default: return replyFixed(index, family, reply::kBadParameter);
    }
}

// ---- command protect and the extended connection ---------------------------------------------

bool ZR_QornSvr::passProtect(int index, int family, int code, const char* param) {
    ZR_FtpSession& s = *session(index, family);
    // Level 2 and above demands a proof from every session, level 1 from those whose protectState
    // is above 0, and lower levels from none. True from this method thus means the command may
    // run, not that a proof was given.
    bool demanded =
        settings.Command_protect >= 2 || (settings.Command_protect == 1 && s.protectState > 0);
    if (!demanded) return true;
    // Security: a protected command runs only with a matching one-time proof.
    return checkCommandProtect(this, index, family, param, code);
}

ZR_Result ZR_QornSvr::takeEconnSocket(int index, int family) {
    ZR_FtpSession& s = *session(index, family);
    // The wait has the same limit as the passive and active modes, so the three ways to get a data
    // connection share one setting.
    return s.noteResult(econn.takeEconnSocket(s, index, family == 0, settings.Connect_timeout));
}

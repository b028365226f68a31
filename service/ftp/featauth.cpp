// AUTH (explicit TLS on the control connection), FEAT and OPTS: the commands a client uses
// before log-in to learn and switch on what the service offers.
#include <cctype>
#include <cstring>

#include "service/ftp/commandloop.h"
#include "service/ftp/commandtable.h"
#include "service/core/replytext.h"
#include "service/core/session.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::auth;

namespace {

bool tlsOffered(const ZR_QornSvr& server, int family) {
    return family == 0 ? server.settings.Service_ipv4tls != 0
                       : server.settings.Service_ipv6tls != 0;
}

}  // namespace

bool ZR_QornSvr::cmdAuth(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    if (s.controlTls) return replyFixed(index, family, reply::kAuthAlready);
    if (!tlsOffered(*this, family))
        return replyFixed(index, family, ftp_refusal::kUnknownCommand.text);
    if (param[0] == '\0') return replyFixed(index, family, reply::kAuthBadParameters);
    if (!replyFixed(index, family, reply::kAuthOk)) return false;
    // Bytes the client pipelined after AUTH were sent in the clear before the handshake;
    // they must not be taken as commands of the protected connection.
    s.recvLength = 0;
    s.controlTls = true;
    return acceptControlTls(index, family);
}

bool ZR_QornSvr::cmdFeat(int index, int family, char*) {
    ZR_FtpSession& s = *session(index, family);
    const bool tls = tlsOffered(*this, family);
    const bool v6 = family != 0;
    // Built in the session's reply buffer (the whole list is a few hundred bytes).
    std::size_t n = 0;
    auto add = [&](const char* text) {
        const std::size_t k = std::strlen(text);
        std::memcpy(s.replyBuffer + n, text, k);
        n += k;
    };
    add(reply::kFeatFirst);
    add("\r\n");
    if (tls) add(reply::kFeatProt);
    add(reply::kFeatText);
    if (tls && !s.implicitTls) add(reply::kFeatAuth);
    add(reply::kFeatData);
    if (v6) add(reply::kFeatExtendedPort);
    add(reply::kFeatRestart);
    if (!settings.No_cmdextend) add(reply::kFeatClst);
    if (v6) add(reply::kFeatMlsd);
    add(reply::kFeatLast);
    add("\r\n");
    s.replyBuffer[n] = '\0';
    if (!sendReply(index, family, s.replyBuffer, static_cast<int>(n), kReplyTimeout, true)) {
        s.stopRequested = true;
        return false;
    }
    return true;
}

bool ZR_QornSvr::cmdOpts(int index, int family, char* param) {
    if (param[0] == '\0') return replyFixed(index, family, reply::kOptsBadParameters);
    for (char* p = param; *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    if (std::strstr(param, "UTF8") != nullptr && std::strstr(param, "ON") != nullptr)
        return replyFixed(index, family, reply::kOptsUtf8);
    if (std::strstr(param, "MLST") != nullptr) return replyFixed(index, family, reply::kOptsMlst);
    return replyFixed(index, family, reply::kOptsUnknown);
}

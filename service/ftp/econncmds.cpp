// Extended-connection commands: CONN and CONS (register a wait entry with the Econn service
// and hand the client the values of its token), MODC (mode c: PASV and EPSV answer the Econn
// port) and RESP (whether the Econn service confirms an identified connection).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "service/core/codes.h"
#include "service/core/replytext.h"
#include "ftpcheck/jointcheck.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::econn;

namespace {

constexpr int kEconnDrainLimit = 100;

// The family's Econn port while the service runs and serves that family, else 0.
uint16_t econnPortFor(const ZR_QornSvr& server, int family) {
    const ZR_EFtpCon& e = server.econn;
    if (!e.running) return 0;
    if (family == 0) return e.waitV4 ? e.portV4 : 0;
    return e.waitV6 ? e.portV6 : 0;
}

bool connectCommand(ZR_QornSvr& server, int index, int family, char* param, bool tls) {
    ZR_FtpSession& s = *server.session(index, family);

    // Data-channel reset: everything of the previous mode goes, a REST given before stays.
    const int64_t rest = s.restOffset;
    server.econn.removesessionforclose(index, family == 0);
    s.closeData(false, false);
    s.restOffset = rest;

    const uint16_t port = econnPortFor(server, family);
    if (param[0] == '\0')
        return server.replyLine(index, family, reply::kPortBadParameter, unsigned(port));
    if (tls && !s.controlTls) return server.replyFixed(index, family, reply::kPleaseUseConnCommand);
    uint64_t value = 0;
    if (std::sscanf(param, "%" SCNx64, &value) != 1)
        return server.replyFixed(index, family, reply::kBadParameterFound);
    s.econnCode = static_cast<uint16_t>(value & 0xFFFFu);
    const uint64_t serverValue = s.nextRandom();
    econnToken(value, serverValue, s.econnToken);

    // No release left from an earlier hand-over may end the coming wait early.
    if (s.econnReady.isValid()) s.econnReady.drain(kEconnDrainLimit);

    bool registered;
    if (family == 0) {
        uint32_t address;
        std::memcpy(&address, s.peerAddress, sizeof address);
        registered = server.econn.addnewwaitsessionIpv4(address, s.econnToken, index, tls,
                                                        s.responseOn, s.econnCode, &s.econnReady);
    } else {
        registered = server.econn.addnewwaitsessionIpv6(s.peerAddress, s.econnToken, index, tls,
                                                        s.responseOn, s.econnCode, &s.econnReady);
    }
    if (!registered) {
        s.econnToken[0] = '\0';
        return server.replyFixed(index, family, reply::kFailedToEnterExtendConnect);
    }
    s.dataTls = tls;
    s.dataMode = kDataModeEconn;
    s.econnMode = true;
    return server.replyLine(index, family, reply::kEconnReady, unsigned(port), unsigned(index),
                            serverValue);
}

}  // namespace

bool ZR_QornSvr::cmdConn(int index, int family, char* param) {
    return connectCommand(*this, index, family, param, false);
}

bool ZR_QornSvr::cmdCons(int index, int family, char* param) {
    return connectCommand(*this, index, family, param, true);
}

bool ZR_QornSvr::cmdModc(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    int v = 0;
    if (std::sscanf(param, "%d", &v) != 1) return replyFixed(index, family, reply::kBadParameter);
    s.econnMode = v != 0;
    return replyLine(index, family, reply::kModeC, v != 0 ? "on" : "off");
}

bool ZR_QornSvr::cmdResp(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    int v = 0;
    if (std::sscanf(param, "%d", &v) != 1)
        return replyFixed(index, family, reply::kBadParameter500);
    s.responseOn = v != 0;
    return replyLine(index, family, reply::kResponse, s.responseOn ? "ON" : "OFF");
}

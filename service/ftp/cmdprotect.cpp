/*
 * Guards chosen commands with one-use proofs tied to a session key. CINT makes the key from the
 * client's value, the account's password or its hash, and two values drawn here. NEXP then
 * deposits a proof with its command code and client value and moves the server value on. When a
 * protected command comes, checkCommandProtect recomputes the proof from that session state and
 * compares. The order is therefore CINT first, then a NEXP before each protected command.
 */
#include "service/ftp/cmdprotect.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "ftpcheck/protectcheck.h"
#include "service/ftp/commandloop.h"
#include "service/core/sharedtext.h"
#include "service/ftp/commandtable.h"
#include "service/core/replytext.h"
#include "service/core/session.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::protect;

namespace {

uint64_t rotl(uint64_t v, unsigned r) {
    // A shift by 64 is undefined in C++, so a turn of 0 has to return v unchanged.
    r &= 63;
    return r ? (v << r) | (v >> (64 - r)) : v;
}
uint64_t rotr(uint64_t v, unsigned r) {
    r &= 63;
    return r ? (v >> r) | (v << (64 - r)) : v;
}

// Brings one byte of v into 1 to 99 and leaves the others alone: 255 becomes 55, while 200 becomes
// 0 and then 1.
uint64_t clampByte(uint64_t v, int byte) {
    uint64_t b = (v >> (8 * byte)) & 0xFF;
    b %= 100;
    if (b == 0) b = 1;
    return (v & ~(uint64_t{0xFF} << (8 * byte))) | (b << (8 * byte));
}

}  // namespace

bool commandProtectRequired(ZR_QornSvr* server, int index, int family) {
    ZR_FtpSession* s = server->session(index, family);
    const int32_t level = server->settings.Command_protect;
    return level >= 2 || (level == 1 && s != nullptr && s->protectState > 0);
}

uint64_t commandProtectMix(ZR_QornSvr* server, int index, int family) {
    ZR_FtpSession& s = *server->session(index, family);
    const uint64_t t = static_cast<uint64_t>(platform::unixTime());
    const uint64_t r = s.nextRandom();
    uint64_t v = family != 0 ? (t ^ r) : (t + r);
    v ^= uint64_t{0xFF} << 24;  // invert byte 3
    // The turn is 3 to 31, never 0; index 30 gives 30 % 29 + 3 = 4.
    const unsigned turn = static_cast<unsigned>(index % 29) + 3;
    v = family != 0 ? rotl(v, turn) : rotr(v, turn);
    // Clamping comes last, after the rotation, so bytes 0 and 7 of the result are in 1 to 99 and
    // the value is never 0.
    return clampByte(clampByte(v, 0), 7);
}

bool checkCommandProtect(ZR_QornSvr* server, int index, int family, const char* param, int code) {
    ZR_FtpSession* sp = server->session(index, family);
    if (sp == nullptr) return false;
    ZR_FtpSession& s = *sp;
    // Security: a protected command runs only with a fresh proof made for this code and this
    // exact parameter from the session key, which only a client knowing the password has.
    if (s.protectState <= 0 || s.protectKey[0] == '\0' || s.protectProof[0] == '\0' ||
        code != s.protectCode)
        return false;
    char expected[norvo::ftpcheck::kProtectProofLength + 1];
    if (!commandProtectProof(param, s.protectClientValue, s.protectServerValue, s.protectKey, code,
                             expected))
        return false;
    if (!equalsIgnoreCase(expected, s.protectProof, norvo::ftpcheck::kProtectProofLength))
        return false;
    s.protectProof[0] = '\0';  // used up: a proof serves one command
    ++s.protectClientValue;
    return true;
}

bool ZR_QornSvr::cmdCint(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    // A session that holds a key keeps it: a second CINT is refused.
    if (s.protectKey[0] != '\0' || settings.Command_protect <= 0)
        return replyFixed(index, family, reply::kKeyRefused);
    uint64_t client = 0;
    if (param[0] == '\0' || std::sscanf(param, "%" SCNx64, &client) != 1)
        return replyFixed(index, family, reply::kBadParameter);
    s.protectClientValue = client;
    s.protectCounter = 0;
    // The server value must be set before the key is made from it. It goes back in the reply
    // together with drawn, as both are inputs of the key.
    s.protectServerValue = commandProtectMix(this, index, family);
    s.stir(static_cast<uint64_t>(index) + 3);
    const uint64_t drawn = s.nextRandom();
    const ZR_AccountSlot* a = accounts.accountAt(s.accountSlot);
    const char* source = a == nullptr              ? nullptr
                         : settings.Use_accountsha ? a->passwordHash
                                                   : a->password;
    if (!commandProtectKey(client, source, s.protectServerValue, drawn, s.protectKey)) {
        // An empty key lets the client try CINT again; anything left here would make the test at
        // the top refuse it.
        s.protectKey[0] = '\0';
        return replyFixed(index, family, reply::kKeyFailed);
    }
    s.protectProof[0] = '\0';
    s.protectState = 1;
    return replyLine(index, family, reply::kKeyValues, s.protectServerValue, drawn);
}

bool ZR_QornSvr::cmdNexp(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    if (settings.Command_protect <= 0 || s.protectState <= 0 || s.protectKey[0] == '\0')
        return replyFixed(index, family, reply::kNotReady);
    char* star = std::strchr(param, '*');
    if (star == nullptr || std::strlen(star + 1) != norvo::ftpcheck::kProtectProofLength)
        return replyFixed(index, family, reply::kBadParameter);
    // The length test above makes this copy end exactly on the terminator. Cutting the text at the
    // star then leaves sscanf only the code and the hex client value, as in "12 1f" for 12 and 31.
    std::memcpy(s.protectProof, star + 1, norvo::ftpcheck::kProtectProofLength + 1);
    *star = '\0';
    int code = 0;
    uint64_t client = 0;
    if (std::sscanf(param, "%d %" SCNx64, &code, &client) != 2) {
        // The proof was stored before the parse, so a bad line must take it back.
        s.protectProof[0] = '\0';
        return replyFixed(index, family, reply::kBadParameter);
    }
    s.protectCode = code;
    s.protectClientValue = client;
    // The reply's counter is what the next NEXP adds here, so the client can follow the server
    // value: the first NEXP adds 0, the second adds the counter the first one returned.
    s.protectServerValue += s.protectCounter;
    ++s.protectCounter;
    s.stir(1);
    s.protectCounter +=
        static_cast<uint32_t>((s.random.counter ^ s.random.state) % kProtectStepBound);
    // A zero step on the first NEXP leaves the counter at 1; this lifts it to between 2 and 101.
    if (s.protectCounter < 2) s.protectCounter += 1 + platform::tickCount() % 100;
    return replyLine(index, family, reply::kCounter, s.protectCounter);
}

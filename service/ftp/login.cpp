// Log-in: USER, PASS, PAS6, PASA, the response-code challenge RSPC and the administrator's
// switch of the temporary account TEMP.
#include "service/ftp/login.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "ftpcheck/logincheck.h"
#include "service/ftp/commandloop.h"
#include "service/core/sharedtext.h"
#include "service/ftp/commandtable.h"
#include "service/core/replytext.h"
#include "service/core/session.h"
#include "service/server/confine.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::login;

namespace {

// Matched without regard to case at the end of a USER name. It is cut off again before the name is
// stored, so the account is looked up by its plain name.
constexpr char kBackupSuffix[] = ".BACK";
constexpr std::size_t kPasaMinParameter =
    101;  // a PASA parameter of 100 characters or fewer is refused

bool familyMustTls(const ZR_QornSvr& server, bool v4) {
    return v4 ? server.settings.Login_v4musttls != 0 : server.settings.Login_v6musttls != 0;
}

// The key a proof is made with: the password hash in hash mode, else the clear password.
const char* proofKey(const ZR_QornSvr& server, const ZR_AccountSlot& a) {
    return server.settings.Use_accountsha ? a.passwordHash : a.password;
}

}  // namespace

// Must give the same key the slots hold in userNameKey; if the two ever differ, findLoginAccount
// skips the account before it compares names.
uint32_t loginNameKey(const char* name) {
    return userNameKeyOf(name);
}

// Returns the first active slot whose name matches exactly and whose credentials pass the caller's
// test, or nullptr. A slot that fails the test does not end the search, so a later slot with the
// same name still gets its turn.
const ZR_AccountSlot* findLoginAccount(ZR_QornSvr& server, const char* userName,
                                       const std::function<bool(const ZR_AccountSlot&)>& test) {
    const uint32_t key = loginNameKey(userName);
    const int highest = server.accounts.highestPosition;
    for (int j = 0; j < highest; ++j) {
        const ZR_AccountSlot* a = server.accounts.accountAt(j);
        if (a == nullptr || !a->active) continue;
        // The temporary account's slot counts only while cmdTemp has it switched on, even if the
        // slot itself is active.
        if (j == kTempAccountSlot && !server.tempAccountOn) continue;
        // The integer key rules out most slots cheaply; the strcmp after it is still needed, since
        // two names can share a key.
        if (a->userNameKey != key) continue;
        if (std::strcmp(a->userName, userName) != 0) continue;
        if (test(*a)) return a;
    }
    return nullptr;
}

namespace {

// The must-TLS rule; true when the command was refused (ok: the reply went out).
bool mustTlsRefuses(ZR_QornSvr& server, int index, int family, bool passwordCommand, bool& ok) {
    // Family 0 is IPv4, anything else IPv6, and each has its own setting. ok is written only when
    // the result is true, so callers may leave it uninitialised and must not read it otherwise.
    ZR_FtpSession& s = *server.session(index, family);
    if (!familyMustTls(server, family == 0) || s.controlTls) return false;
    // Security: where the administrator requires it, no name or password crosses the
    // network in the clear.
    if (passwordCommand) server.writeLoginFail(index, family, " <Login fail> need ssl");
    ok = server.replyFixed(index, family, reply::kMustTls);
    return true;
}

// One failed log-in at the firewall; the session keeps what it counted.
void countLoginFailure(ZR_QornSvr& server, ZR_FtpSession& s) {
    // loginFailures rises on every call, forgivableFailures only when recordFailure returns true.
    // The second count is what a later successful log-in hands to firewall.forgive, so it must not
    // exceed what the firewall took in.
    ++s.loginFailures;
    if (server.firewall.recordFailure(s.peerAddress, s.isIpv4)) ++s.forgivableFailures;
}

// Used when a lookup found no matching account. It writes the log line, the peer record, the
// firewall count and the server's total; sending the reply is left to the caller.
void recordFailedLogin(ZR_QornSvr& server, int index, int family) {
    ZR_FtpSession& s = *server.session(index, family);
    server.writeLoginFail(index, family, " <Login fail> bad password");
    server.netRecords[kRecordLoginFail].addPeer(s.peerAddress, s.isIpv4);
    countLoginFailure(server, s);
    ++server.loginFailCount;
    // The session's lines of the failed log-in reach nlog.txt as soon as nfail.txt's line.
    if (s.sessionLog.started) s.sessionLog.flushSoon();
}

// Security: from the log-in on, the session's work (and what it starts) reaches only what
// the account may, whatever its path checks let through: the session moves to a worker
// confined for the account once the reply went out (on a worker already confined, a renewed
// log-in must be for the same account). False when that cannot be; the refusal was answered
// and the session ends.
bool confineToAccount(ZR_QornSvr& server, int index, int family, const ZR_AccountSlot& a,
                      int32_t level, bool& ok) {
    ZR_FtpSession& s = *server.session(index, family);
    // Cleared first, so that a move left from an earlier log-in cannot survive a path that asks
    // for none.
    s.loginMoveKey = 0;
    if (!serviceConfined()) return true;
    // Slot, level and backup mode all go into the key, so the same account logging in with a
    // different level or in backup mode is treated as a different confinement.
    const uint64_t key = accountConfinementKey(a.slotIndex, level, s.backupMode);
    const bool other = threadServesOtherAccount(key);
    std::string reason;
    std::shared_ptr<const platform::PreparedConfinement> prepared;
    if (!other) {
        // The rules are built at the account's first log-in only; every later one finds its
        // prepared set kept.
        prepared = heldConfinement(key);
        if (!prepared)
            prepared = preparedConfinement(
                key, server.sessionConfinement(level, s.backupMode ? a.backupDir : ""), reason);
    }
    if (prepared) {
        s.confinementKey = key;
        s.confinement = std::move(prepared);
        // A move is requested only from a thread that has no confinement yet. A thread already
        // confined passed the check for another account above and can go on serving the session.
        if (platform::threadConfinements() == 0) s.loginMoveKey = key;
        return true;
    }
    // The joined string is a temporary that lives until the end of this full expression, so its
    // c_str() stays valid throughout the call.
    server.writeLoginFail(index, family,
                          other ? " <Login fail> connection served another account"
                                : (" <Login fail> session not confined: " + reason).c_str());
    ok = server.replyFixed(index, family, other ? reply::kOtherAccount : reply::kNotConfined);
    // Set after the reply is sent, so the client still gets the reason before the session ends.
    s.stopRequested = true;
    return false;
}

// The common success steps. False when the login fails after all (backup mode without a
// backup folder, a session that cannot be confined); the refusal was then answered and ok
// tells whether it went out.
bool loginSucceeds(ZR_QornSvr& server, int index, int family, const ZR_AccountSlot& a,
                   uint64_t stirValue, bool setListMode, bool& ok) {
    // The steps that can refuse, backup folder and confinement, come before loggedIn, the counters
    // and the account record are touched. A new check that may fail belongs up here too, or a
    // refused log-in would leave traces of success.
    ZR_FtpSession& s = *server.session(index, family);
    if (s.backupMode) {
        if (a.backupDir[0] == '\0') {
            server.writeLoginFail(index, family, " <Login fail> backup account not ready");
            ok = server.replyFixed(index, family, reply::kBackupFailed);
            return false;
        }
        s.backupRoot = a.backupDir;
    }
    // A session that is not local uses outAccessLevel when it is above zero, else the normal
    // level. With accessLevel 5 and outAccessLevel 3, a local session gets 5 and an outside one 3;
    // with outAccessLevel 0 both get 5.
    const int32_t level =
        s.isLocal ? a.accessLevel : (a.outAccessLevel > 0 ? a.outAccessLevel : a.accessLevel);
    if (!confineToAccount(server, index, family, a, level, ok)) return false;
    s.accountSlot = a.slotIndex;
    s.loggedIn = true;
    ++server.loginCount;
    if (setListMode) s.ftpListMode = true;
    s.econnMode = false;
    s.isAdmin = a.slotIndex == kAdminAccountSlot;
    s.accessLevel = level;
    s.stir(stirValue);
    {
        // The account is shared by all sessions, so its last-login fields are written under
        // accountLock. The slot is fetched again because the parameter a is const.
        std::lock_guard<ZR_Lock> g(server.accountLock);
        ZR_AccountSlot* w = server.accounts.accountAt(a.slotIndex);
        w->lastLoginTime = platform::unixTime();
        w->lastLoginV6 = s.isIpv4 ? 0 : 1;
        std::memcpy(w->lastLoginAddress, s.peerAddress, 16);
    }
    // Needs accountSlot, set above, and httpExtended, which cmdPasa sets before it calls in here.
    loginDigestW(&server, index, family);
    // Security: the login forgives only the failures this session made for this account;
    // a known guest password must not wipe out guesses at another account's.
    server.firewall.forgive(s.peerAddress, s.isIpv4, s.forgivableFailures);
    // Zeroed once forgiven, so that a second log-in on this session cannot take the same failures
    // off the firewall's count again.
    s.forgivableFailures = 0;
    server.webService.firewall.remove(s.peerAddress, s.isIpv4);
    server.netRecords[s.isIpv4 ? kRecordLoginV4 : kRecordLoginV6].addPeer(s.peerAddress, s.isIpv4);
    return true;
}

// The end of PASS and PAS6: the failed-login bookkeeping and failReply when no account
// passed, else the success steps and the log-in's reply (kLoginOk: level, admin).
bool answerLogin(ZR_QornSvr& server, int index, int family, const ZR_AccountSlot* a,
                 int16_t loginType, uint64_t stirValue, const char* failReply) {
    // The return value tells whether the reply went out, not whether the log-in succeeded; a
    // refused log-in with a delivered reply is still true.
    if (a == nullptr) {
        recordFailedLogin(server, index, family);
        return server.replyFixed(index, family, failReply);
    }
    ZR_FtpSession& s = *server.session(index, family);
    s.loginType = loginType;
    bool ok = true;
    if (!loginSucceeds(server, index, family, *a, stirValue, true, ok)) return ok;
    return server.replyLine(index, family, reply::kLoginOk, s.accessLevel.get(), s.isAdmin ? 1 : 0);
}

// The length is compared first, so the two prefix characters are read only from a text of full
// proof length.
bool isProofN(const char* p, std::size_t n) {
    return n == norvo::ftpcheck::kLoginDigestNLength && p[0] == '=' && p[1] == '_';
}

// Recomputes the proof from the account's key and this session's id, nonce and client value, so a
// proof made for a session with other values does not match. If the digest cannot be made, the
// account counts as not matching.
bool proofNMatches(ZR_QornSvr& server, const ZR_FtpSession& s, const ZR_AccountSlot& a,
                   const char* proof) {
    char expected[norvo::ftpcheck::kLoginDigestNLength + 1];
    if (!loginDigestN(proofKey(server, a), s.sessionId, s.sessionNonce, expected, s.clientValue))
        return false;
    return std::memcmp(expected, proof, norvo::ftpcheck::kLoginDigestNLength) == 0;
}

}  // namespace

bool loginDigestW(ZR_QornSvr* server, int index, int family) {
    ZR_FtpSession* s = server->session(index, family);
    if (s == nullptr) return false;
    // Emptied before any early return, so no key of a former log-in remains when the new one needs
    // none or fails.
    s->httpKey[0] = '\0';
    if (!s->httpExtended) return true;
    const ZR_AccountSlot* a = server->accounts.accountAt(s->accountSlot);
    if (a == nullptr) return false;
    // The digest starts from a password hash in both modes: the stored one is copied with its
    // terminator, or one is made from the clear password.
    char key[kPasswordHashLength + 1];
    if (server->settings.Use_accountsha)
        std::memcpy(key, a->passwordHash, sizeof key);
    else
        accountPasswordHash(a->password, key);
    return httpKeyDigest(key, s->sessionNonce, s->sessionId, s->httpKey);
}

bool ZR_QornSvr::cmdUser(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    bool ok;
    if (mustTlsRefuses(*this, index, family, false, ok)) return ok;
    std::size_t n = std::strlen(param);
    // At least six characters are required so that a name remains before the suffix: "bob.back"
    // has length 8 and becomes "bob" in backup mode, while ".BACK" alone is taken as an ordinary
    // name. Comparing 6 characters takes in the terminator.
    if (n >= 6 && equalsIgnoreCase(param + n - 5, kBackupSuffix, 6)) {
        s.backupMode = true;
        n -= 5;
    } else {
        s.backupMode = false;
    }
    if (n < 1 || n > kUserNameMaxText) return replyFixed(index, family, reply::kBadUserName);
    // Compared with the stored name before it is overwritten. A changed name drops the forgivable
    // count, so failures made under one name are not forgiven by a log-in under another; repeating
    // the same name keeps them.
    if (std::strlen(s.userName) != n || std::memcmp(s.userName, param, n) != 0)
        s.forgivableFailures = 0;
    std::memcpy(s.userName, param, n);
    s.userName[n] = '\0';
    s.userSent = true;
    // Session id and nonce go out here because the proofs checked by PASS, PAS6 and PASA are
    // computed from them.
    return replyLine(index, family, s.backupMode ? reply::kUserOkBackup : reply::kUserOk,
                     s.sessionId.get(), unsigned(index), 0u, uint64_t{0}, int(kClientVersion),
                     settings.Use_accountsha ? 1 : 0, settings.Filehash_adminonly ? 102 : 2,
                     s.sessionNonce.get(),
                     static_cast<unsigned>(settings.Ftp_shakecode & 0xFFFFFFFF),
                     static_cast<unsigned>(settings.Command_protect));
}

bool ZR_QornSvr::cmdPass(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    bool ok;
    if (mustTlsRefuses(*this, index, family, true, ok)) return ok;
    const std::size_t n = std::strlen(param);
    if (n == 0 || n > kPasswordMax) {
        writeLoginFail(index, family, " <Login fail> pass length error");
        return replyFixed(index, family, reply::kBadPassword);
    }
    if (s.userName[0] == '\0') {
        writeLoginFail(index, family, " <Login fail> empty user name");
        return replyFixed(index, family, reply::kUserEmpty);
    }
    std::memcpy(s.password, param, n + 1);
    // PASS accepts two forms: a text with the length and prefix of a proof is checked as a proof
    // only, anything else as a clear password.
    const bool proof = isProofN(param, n);
    const bool hashMode = settings.Use_accountsha != 0;
    char hashed[kPasswordHashLength + 1] = {};
    // Hashed once before the search, as the result is the same for every slot tried.
    if (hashMode && !proof) accountPasswordHash(param, hashed);
    int16_t type = 0;
    const ZR_AccountSlot* a = findLoginAccount(*this, s.userName, [&](const ZR_AccountSlot& slot) {
        if (proof) {
            type = 1;
            return proofNMatches(*this, s, slot, param);
        }
        type = 0;
        if (hashMode)
            return equalsIgnoreCase(hashed, slot.passwordHash, kPasswordHashLength) &&
                   slot.passwordHash[0] != '\0';
        // Security: with No_ftpplainpass a clear password is only taken over TLS.
        if (settings.No_ftpplainpass && !s.controlTls) return false;
        // An account with an empty stored password can never be entered with a clear password; the
        // hash branch above has the same rule for an empty hash.
        return slot.password[0] != '\0' && std::strcmp(slot.password, param) == 0;
    });
    const char* failReply = reply::kLoginFailed;
    // Changes only the reply text: with acceptCount 4 the failure is answered with kFakeOk, with 5
    // with kFakeBusy. answerLogin still records the failure and does not set loggedIn.
    if (settings.Random_failresponse)
        failReply = acceptCount % 2 == 0 ? reply::kFakeOk : reply::kFakeBusy;
    return answerLogin(*this, index, family, a, type, static_cast<uint64_t>(index) + 222,
                       failReply);
}

bool ZR_QornSvr::cmdPas6(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    bool ok;
    if (mustTlsRefuses(*this, index, family, true, ok)) return ok;
    const std::size_t n = std::strlen(param);
    if (n != norvo::ftpcheck::kLoginDigestNLength) {
        writeLoginFail(index, family, " <Login fail> password length error");
        // A malformed proof counts at the firewall as a failed attempt, though no account was
        // looked up.
        countLoginFailure(*this, s);
        return replyFixed(index, family, reply::kBadPassword);
    }
    if (s.userName[0] == '\0') {
        writeLoginFail(index, family, " <Login fail> empty user name");
        return replyFixed(index, family, reply::kUserEmpty);
    }
    std::memcpy(s.password, param, n + 1);
    if (!isProofN(param, n)) {
        writeLoginFail(index, family, " <Login fail> bad style of password");
        countLoginFailure(*this, s);
        return replyFixed(index, family, reply::kLoginFailed);
    }
    // The format was checked above, so the test is the proof alone, with no clear-password branch
    // as in cmdPass.
    const ZR_AccountSlot* a = findLoginAccount(*this, s.userName, [&](const ZR_AccountSlot& slot) {
        return proofNMatches(*this, s, slot, param);
    });
    return answerLogin(*this, index, family, a, 2, static_cast<uint64_t>(index) + 16,
                       reply::kLoginFailed);
}

bool ZR_QornSvr::cmdPasa(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    bool ok;
    if (mustTlsRefuses(*this, index, family, true, ok)) return ok;
    if (s.userName[0] == '\0') {
        writeLoginFail(index, family, " <Login fail> empty user name");
        return replyFixed(index, family, reply::kUserEmptyPasa);
    }
    if (std::strlen(param) < kPasaMinParameter) {
        writeLoginFail(index, family, " <Login fail> bad parameters length for login 2");
        return replyFixed(index, family, reply::kBadParameters);
    }
    s.loginType = 3;
    s.ftpListMode = false;
    // The parameter has two halves, the fields before the first bar and the proof after it. The
    // bar is overwritten with a terminator, so param then holds the fields alone.
    char* bar = std::strchr(param, '|');
    if (bar == nullptr) {
        writeLoginFail(index, family, " <Login fail> bad style of parameters");
        return replyFixed(index, family, reply::kBadParameters);
    }
    *bar = '\0';
    char* proof = bar + 1;
    while (*proof == ' ' || (*proof >= '\t' && *proof <= '\r')) ++proof;
    std::size_t pn = std::strlen(proof);
    // Spaces and the control characters from tab to carriage return are trimmed at both ends,
    // because the length check that follows is exact.
    while (pn > 0 && (proof[pn - 1] == ' ' || (proof[pn - 1] >= '\t' && proof[pn - 1] <= '\r')))
        --pn;
    proof[pn] = '\0';
    if (pn != norvo::ftpcheck::kLoginDigestVLength) {
        writeLoginFail(index, family, " <Login fail> bad password length");
        return replyFixed(index, family, reply::kBadParameters);
    }
    if (proof[0] != '+' || proof[1] != '+') {
        writeLoginFail(index, family, " <Login fail> bad prefix of password");
        return replyFixed(index, family, reply::kLoginFailed);
    }
    std::memcpy(s.password, proof, pn + 1);
    uint64_t v1 = 0, v2 = 0, v3 = 0;
    unsigned v4 = 0, v7 = 0;
    int v5 = 0, v6 = 0, v8 = 0, v9 = 0, v10 = 0;
    // True when the bar was the first character, which leaves no fields to parse.
    if (param[0] == '\0') {
        writeLoginFail(index, family, " <Login fail> bad parameters");
        return replyFixed(index, family, reply::kBadParameters);
    }
    // The first four fields and the seventh are hexadecimal, the others decimal. The last two are
    // optional: with eight fields v9 and v10 keep their 0, so loginFlag2 and httpsFirst become
    // false.
    const int got = std::sscanf(param, "%" SCNx64 " %" SCNx64 " %" SCNx64 " %x %d %d %x %d %d %d",
                                &v1, &v2, &v3, &v4, &v5, &v6, &v7, &v8, &v9, &v10);
    if (got < 8) {
        writeLoginFail(index, family, " <Login fail> bad style of parameters 2");
        return replyFixed(index, family, reply::kBadParameters);
    }
    const ZR_AccountSlot* a = findLoginAccount(*this, s.userName, [&](const ZR_AccountSlot& slot) {
        char expected[norvo::ftpcheck::kLoginDigestVLength + 1];
        if (!loginDigestV(proofKey(*this, slot), s.sessionId, s.sessionNonce, expected,
                          s.clientValue))
            return false;
        return std::memcmp(expected, proof, norvo::ftpcheck::kLoginDigestVLength) == 0;
    });
    if (a == nullptr) {
        recordFailedLogin(*this, index, family);
        return replyFixed(index, family, reply::kLoginFailed);
    }
    // Stored only after the lookup, so the proof above was checked with the clientValue the
    // session held before this command.
    s.clientValue = v1;
    if (v4 != 0) respcodeDigest(a->respCode, s.sessionNonce, s.econnToken, v1);
    // Gives the reply a visible token when none was made.
    if (s.econnToken[0] == '\0') std::strcpy(s.econnToken, "*");
    // These flags must be set before loginSucceeds, which makes the HTTP key only if httpExtended
    // is on.
    s.httpExtended = v5 != 0;
    s.responseOn = v6 != 0;
    s.jointCheck = v7 != 0;
    // An exact comparison, not a bit test: 513 leaves the flag false.
    s.loginFlag2 = v9 == 512;
    s.httpsFirst = v10 != 0;
    if (!loginSucceeds(*this, index, family, *a, static_cast<uint64_t>(index) + 102, false, ok))
        return ok;
    uint16_t httpPort;
    int https;
    const ZR_HttpSettings& h = settings.http;
    // HTTPS is offered only if the client asked for it and it is enabled for the session's address
    // family; otherwise the plain port of that family is sent with https 0.
    if (!s.isIpv4) {
        https = s.httpsFirst && h.Enable_httpsv6 ? 1 : 0;
        httpPort = https ? h.Service_sslv6port : h.Service_portv6;
    } else {
        https = s.httpsFirst && h.Enable_httpsv4 ? 1 : 0;
        httpPort = https ? h.Service_sslv4port : h.Service_portv4;
    }
    return replyLine(index, family, reply::kPasaOk, s.accessLevel.get(), s.isAdmin ? 1 : 0,
                     unsigned(settings.Econ_portv4), unsigned(httpPort),
                     settings.Filehash_adminonly ? 101u : 1u, https, 1,
                     settings.Ftp_jointcrc ? 1 : 0, s.econnToken);
}

// Answers a client's hexadecimal challenge with a digest of the account's response code, the
// session nonce and that value, so the code itself is not sent.
bool ZR_QornSvr::cmdRspc(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    const ZR_AccountSlot* a = accounts.accountAt(s.accountSlot);
    if (a == nullptr || a->respCode[0] == '\0')
        return replyFixed(index, family, reply::kEmptyRespcode);
    uint64_t v = 0;
    if (param[0] == '\0' || std::sscanf(param, "%" SCNx64, &v) != 1)
        return replyFixed(index, family, reply::kBadParameter);
    char digest[norvo::ftpcheck::kRespcodeDigestLength + 1];
    // Without a digest no reply is sent; the session is told to stop and false is returned.
    if (!respcodeDigest(a->respCode, s.sessionNonce, digest, v)) {
        s.stopRequested = true;
        return false;
    }
    return replyLine(index, family, reply::kRespcodeDigest, digest);
}

bool ZR_QornSvr::cmdTemp(int index, int family, char* param) {
    if (param[0] != '\0') {
        // The text goes through atoi, so "5" is stored as 1, while "0" and a word such as "on"
        // switch the account off. Lookups after this see the new state; sessions already logged in
        // are not touched here.
        tempAccountOn = std::atoi(param) != 0 ? 1 : 0;
        return replyLine(index, family, reply::kTempChanged, int(tempAccountOn));
    }
    return replyLine(index, family, reply::kTempStatus, int(tempAccountOn));
}

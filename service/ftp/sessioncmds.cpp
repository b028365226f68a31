// Commands the session answers from its own state: CKUP, MODE, ABOR, NOOP, QUIT, TYPE, PWD,
// MKEY, STOU's name, SYST, ACCS, SLST, SHAK, VERS, CCHK, XSEC, RNFR/RNTO, ABOU, the retired
// and unknown verbs, and TEST with its lock probe.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/format.h"
#include "service/core/codes.h"
#include "service/ftp/commandtable.h"
#include "service/core/replytext.h"
#include "service/core/session.h"
#include "service/ftp/statuscmds.h"
#include "service/server/qornsvr.h"

namespace reply = ftp_reply::session;
using ftp_status::econnPort;

namespace {

// Reads the leading hex digits and ignores what follows them: "1Fzz" gives 31 and true. Leading
// blanks and a 0x prefix are accepted by sscanf. Null, empty or non-hex text returns false and
// leaves out as it was, so callers set it first.
bool parseHex64(const char* text, uint64_t& out) {
    if (text == nullptr || *text == '\0') return false;
    return std::sscanf(text, "%" SCNx64, &out) == 1;
}

}  // namespace

// Unlike cmdUnknownVerb and cmdBadLength, this leaves refusedCount alone.
bool ZR_QornSvr::cmdUnknown(int index, int family, char*) {
    return replyFixed(index, family, reply::kRetiredCommand);
}

bool ZR_QornSvr::cmdUnknownVerb(int index, int family, char*) {
    // Counted before the reply, so a refusal is recorded even when sending fails.
    ++session(index, family)->refusedCount;
    return replyFixed(index, family, reply::kUnkownCommand);
}

bool ZR_QornSvr::cmdBadLength(int index, int family, char*) {
    ++session(index, family)->refusedCount;
    return replyFixed(index, family, reply::kAttack);
}

bool ZR_QornSvr::cmdCkup(int index, int family, char*) {
    const ZR_FtpSession& s = *session(index, family);
    // The level comes from the account table here, while cmdAccs reports the session's own field.
    // Without an account in the slot the reply shows level 0.
    const ZR_AccountSlot* a = accounts.accountAt(s.accountSlot);
    return replyLine(index, family, reply::kAccessLevelXsec, a != nullptr ? a->accessLevel : 0,
                     s.backupMode ? 1 : 0, s.isAdmin ? 1 : 0);
}

// The parameter is ignored: whatever mode is asked for gets the same answer, and no state changes.
bool ZR_QornSvr::cmdMode(int index, int family, char*) {
    return replyFixed(index, family, reply::kModeOk);
}

bool ZR_QornSvr::cmdAbor(int index, int family, char*) {
    return replyFixed(index, family, reply::kAborOk);
}

bool ZR_QornSvr::cmdNoop(int index, int family, char*) {
    return replyFixed(index, family, reply::kCommandOk);
}

bool ZR_QornSvr::cmdQuit(int index, int family, char*) {
    // The reply must go out before stopRequested is set, because sendReply gives up without
    // writing once it sees that flag. Its result is ignored, as the session ends either way.
    replyFixed(index, family, reply::kCommandOk);
    session(index, family)->stopRequested = true;
    return false;
}

// Files always travel byte for byte; nothing is stored.
bool ZR_QornSvr::cmdType(int index, int family, char* param) {
    // Only the first letter decides, so "IMAGE" counts as I. A missing parameter arrives as an
    // empty string, not as null.
    if (param[0] == 'I' || param[0] == 'i') return replyFixed(index, family, reply::kTypeI);
    if (param[0] == '\0') return replyFixed(index, family, reply::kTypeNone);
    return replyFixed(index, family, reply::kTypeOther);
}

bool ZR_QornSvr::cmdPwd(int index, int family, char*) {
    return replyLine(index, family, reply::kPwd, session(index, family)->currentDir);
}

bool ZR_QornSvr::cmdMkey(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    uint64_t v = 0;
    // Zero or unreadable text keeps the earlier clientValue, and the reply goes out all the same.
    // cmdShak differs: it stores a zero.
    if (parseHex64(param, v) && v != 0) s.clientValue = v;
    const bool mustTls = family == 0 ? settings.Login_v4musttls : settings.Login_v6musttls;
    return replyLine(index, family, reply::kShakeFirst, mustTls ? 221 : 220, s.sessionId.get(),
                     static_cast<uint64_t>(s.connectTime.get()), unsigned(index),
                     settings.Use_accountsha ? 1 : 0, s.sessionNonce.get(),
                     static_cast<uint64_t>(settings.Ftp_shakecode), int(kClientVersion));
}

// STOU: a name no client chose, then STOR with it.
bool ZR_QornSvr::cmdStou(int index, int family, char*) {
    ZR_FtpSession& s = *session(index, family);
    // Two separate statements fix the order of the draws; inside one argument list C++ would leave
    // it open.
    const uint64_t first = s.nextRandom();
    const uint64_t second = s.nextRandom();
    // The longest name is 72 characters (two 16-digit hex numbers, an 11-character index, a
    // 10-digit tick count and 19 fixed characters), so 160 leaves ample room.
    char name[160];
    if (platform::boundedFormat(name, sizeof name, "Unique__X%" PRIx64 "_%" PRIx64 "___%d_%u.utmp",
                                second, first, index, platform::tickCount()) <= 0) {
        s.stopRequested = true;
        return false;
    }
    // name lives on this stack frame, so the pointer is valid only until cmdStor returns.
    return cmdStor(index, family, name);
}

bool ZR_QornSvr::cmdSyst(int index, int family, char*) {
    return replyFixed(index, family, reply::kSyst);
}

bool ZR_QornSvr::cmdAccs(int index, int family, char*) {
    const ZR_FtpSession& s = *session(index, family);
    return replyLine(index, family, reply::kAccessLevel, s.accessLevel.get(), s.backupMode ? 1 : 0);
}

bool ZR_QornSvr::cmdSlst(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    // A bare SLST switches the mode off, as do 0, negative numbers and text that atoi reads as 0.
    if (param[0] == '\0')
        s.ftpListMode = false;
    else
        s.ftpListMode = std::atoi(param) > 0;
    // The word is the reverse of the flag: "SLST 1" sets ftpListMode and answers "off", "SLST 0"
    // answers "on".
    return replyLine(index, family, reply::kSimpleList, s.ftpListMode ? "off" : "on");
}

bool ZR_QornSvr::cmdShak(int index, int family, char* param) {
    ZR_FtpSession& s = *session(index, family);
    uint64_t v = 0;
    if (parseHex64(param, v)) s.clientValue = v;
    return replyLine(index, family, reply::kShakeCode, static_cast<int64_t>(settings.Ftp_shakecode),
                     settings.Use_accountsha ? 1 : 0);
}

bool ZR_QornSvr::cmdVers(int index, int family, char*) {
    return replyLine(index, family, reply::kVersion, int(kClientVersion), 1,
                     unsigned(econnPort(*this, family == 0)), kVersProtocol);
}

bool ZR_QornSvr::cmdCchk(int index, int family, char*) {
    return replyFixed(index, family, reply::kCchkOld);
}

bool ZR_QornSvr::cmdXsec(int index, int family, char*) {
    ZR_FtpSession& s = *session(index, family);
    // Stirring comes before both draws so that it affects them; index 3 stirs in 10. The second
    // draw is sent first.
    s.stir(2u * index + 4u);
    const uint64_t first = s.nextRandom();
    const uint64_t second = s.nextRandom();
    return replyLine(index, family, reply::kCchk, second, first);
}

// RNFR and RNTO: renaming takes one command, RNAM.
bool ZR_QornSvr::cmdRnfr(int index, int family, char*) {
    return replyFixed(index, family, reply::kUseRnam);
}

bool ZR_QornSvr::cmdAbou(int index, int family, char*) {
    return replyFixed(index, family, reply::kAbout);
}

// Returns the code of the first check that fails, so a busy lock hides a stopped service further
// down. tryLock never waits, and each lock is released before the next is tried. A lock in
// ordinary brief use is reported too, so one result is only a snapshot.
int ZR_QornSvr::probeLocks() {
    ZR_Lock* locks[] = {&accountLock,   &serverLock,      &threadPool.slotLock, &threadPool.logLock,
                        &mapTable.lock, &webService.lock, &econn.lockV4,        &econn.lockV6};
    // Must stay in step with locks, entry for entry: the loop takes its count from this array and
    // returns codes[i] for locks[i].
    const int codes[] = {kProbeAccountLock, kProbeServerLock, kProbePoolSlotLock,
                         kProbePoolLogLock, kProbeMapLock,    kProbeStreamLock,
                         kProbeEconnLockV4, kProbeEconnLockV6};
    for (std::size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        if (!locks[i]->tryLock()) return codes[i];
        locks[i]->unlock();
    }
    // All pool classes share one code, so the answer does not tell which class was busy.
    for (int c = 0; c < kPoolClassCount; ++c) {
        if (!pool.classLock(c).tryLock()) return kProbePoolClassLock;
        pool.classLock(c).unlock();
    }
    if (!listenControl.running) return kProbeListenerStopped;
    if (!ioControl.running) return kProbeIoStopped;
    if (!timerControl.running) return kProbeTimerStopped;
    if (!webService.runningFlag) return kProbeStreamStopped;
    if (!threadPool.daemonRunning()) return kProbePoolStopped;
    // One open port is enough: this fails only when both families report 0.
    if (econnPort(*this, true) == 0 && econnPort(*this, false) == 0) return kProbeEconnStopped;
    return kProbeAllWell;
}

bool ZR_QornSvr::cmdTest(int index, int family, char*) {
    return replyLine(index, family, reply::kTest, probeLocks());
}

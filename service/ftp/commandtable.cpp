// The verb table, the dispatch of every command index, and the commands the loop answers
// itself.
#include "service/ftp/commandtable.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/format.h"
#include "service/ftp/commandloop.h"
#include "service/ftp/session.h"
#include "service/runtime/qornsvr.h"

namespace {

struct VerbEntry {
    const char* verb;
    int index;
};

// Every verb of the protocol with its command index; several verbs share an index.
constexpr VerbEntry kVerbs[] = {
    {"USER", 0},   {"USIG", 1},   {"PASS", 2},   {"PAS6", 3},   {"PASA", 4},   {"SALT", 5},
    {"SHUT", 6},   {"SITE", 7},   {"AUTH", 8},   {"PBSZ", 9},   {"CCC", 11},   {"CWD", 12},
    {"XCWD", 12},  {"PROT", 13},  {"PORT", 14},  {"CKUP", 15},  {"MODE", 16},  {"MKD", 17},
    {"PASV", 18},  {"EPRT", 19},  {"EPSV", 20},  {"RETR", 21},  {"ABOR", 22},  {"NOOP", 23},
    {"QUIT", 24},  {"EXIT", 24},  {"LIST", 25},  {"NLST", 26},  {"MLSD", 27},  {"MLST", 28},
    {"MDTM", 29},  {"CDUP", 30},  {"XCUP", 30},  {"TYPE", 31},  {"REST", 32},  {"PWD", 33},
    {"MKEY", 34},  {"MKY1", 34},  {"APPE", 35},  {"STOR", 36},  {"STOU", 37},  {"SYST", 38},
    {"ACCS", 39},  {"RNAM", 40},  {"DELE", 41},  {"RMD", 42},   {"XRMD", 42},  {"SLST", 43},
    {"STIM", 44},  {"OPTS", 45},  {"SIZE", 46},  {"SIZT", 47},  {"SHAK", 48},  {"VERS", 49},
    {"Q256", 50},  {"F256", 51},  {"GBBS", 52},  {"ABBS", 53},  {"DBBS", 54},  {"LMPF", 55},
    {"GLMP", 56},  {"GIP6", 57},  {"UMAP", 58},  {"RMAP", 59},  {"NMAL", 60},  {"CONN", 61},
    {"CONS", 62},  {"RESP", 63},  {"CCHK", 64},  {"MODC", 65},  {"DLOG", 66},  {"FSLS", 67},
    {"HSLS", 68},  {"SNAP", 69},  {"MAPF", 70},  {"HTTP", 71},  {"SETT", 72},  {"FEAT", 73},
    {"INFO", 74},  {"INFM", 75},  {"HINF", 76},  {"KILL", 77},  {"ROOT", 78},  {"CIPW", 79},
    {"SNMF", 80},  {"XLST", 81},  {"XGET", 82},  {"XSET", 83},  {"VFLS", 84},  {"VHLS", 85},
    {"VFCL", 86},  {"VFUL", 87},  {"VBLS", 88},  {"MAPS", 89},  {"WNLS", 90},  {"WLLS", 91},
    {"FDLS", 92},  {"FULS", 93},  {"URND", 94},  {"RSPC", 95},  {"T256", 96},  {"TECC", 97},
    {"POWR", 98},  {"JKEY", 99},  {"STOM", 100}, {"RETM", 101}, {"TEST", 102}, {"BKUP", 104},
    {"RCPY", 105}, {"ADIR", 106}, {"EDIR", 107}, {"LDIR", 108}, {"LFIL", 109}, {"SAVS", 110},
    {"XSEC", 111}, {"GHOT", 112}, {"AHOT", 113}, {"GTOP", 114}, {"ATOP", 115}, {"CINT", 116},
    {"NEXP", 117}, {"DUMP", 118}, {"CLST", 119}, {"CGET", 120}, {"CPUT", 121}, {"MFMT", 122},
    {"RNFR", 123}, {"RNTO", 124}, {"ABOU", 125}, {"TEMP", 126}, {"TFBS", 127},
};

using Handler = bool (ZR_QornSvr::*)(int, int, char*);

// Handler of each index whose dispatch is a plain call (nullptr: the loop answers or the
// index needs more than a call).
struct HandlerTable {
    Handler h[kCommandBadLength + 1] = {};
    constexpr HandlerTable() {
        h[0] = &ZR_QornSvr::cmdUser;   h[1] = &ZR_QornSvr::cmdUnknown; h[2] = &ZR_QornSvr::cmdPass;
        h[3] = &ZR_QornSvr::cmdPas6;   h[4] = &ZR_QornSvr::cmdPasa;    h[5] = &ZR_QornSvr::cmdUnknown;
        h[6] = &ZR_QornSvr::cmdShut;   h[7] = &ZR_QornSvr::cmdUnknown; h[8] = &ZR_QornSvr::cmdAuth;
        h[9] = &ZR_QornSvr::cmdPbsz;   h[11] = &ZR_QornSvr::cmdUnknown; h[13] = &ZR_QornSvr::cmdProt;
        h[14] = &ZR_QornSvr::cmdPort;  h[17] = &ZR_QornSvr::cmdMkd;    h[18] = &ZR_QornSvr::cmdPasv;
        h[19] = &ZR_QornSvr::cmdEprt;  h[20] = &ZR_QornSvr::cmdEpsv;   h[28] = &ZR_QornSvr::cmdMlst;
        h[29] = &ZR_QornSvr::cmdMdtm;  h[30] = &ZR_QornSvr::cmdCdup;   h[32] = &ZR_QornSvr::cmdRest;
        h[40] = &ZR_QornSvr::cmdRnam;  h[41] = &ZR_QornSvr::cmdDele;   h[42] = &ZR_QornSvr::cmdRmd;
        h[44] = &ZR_QornSvr::cmdUnknown; h[45] = &ZR_QornSvr::cmdOpts; h[46] = &ZR_QornSvr::cmdSize;
        h[47] = &ZR_QornSvr::cmdSizt;  h[50] = &ZR_QornSvr::cmdUnknown; h[52] = &ZR_QornSvr::cmdGbbs;
        h[53] = &ZR_QornSvr::cmdAbbs;  h[54] = &ZR_QornSvr::cmdDbbs;   h[55] = &ZR_QornSvr::cmdLmpf;
        h[56] = &ZR_QornSvr::cmdGlmp;  h[57] = &ZR_QornSvr::cmdGip6;   h[58] = &ZR_QornSvr::cmdUmap;
        h[59] = &ZR_QornSvr::cmdRmap;  h[60] = &ZR_QornSvr::cmdNmal;   h[61] = &ZR_QornSvr::cmdConn;
        h[62] = &ZR_QornSvr::cmdCons;  h[63] = &ZR_QornSvr::cmdResp;   h[65] = &ZR_QornSvr::cmdModc;
        h[66] = &ZR_QornSvr::cmdUnknown; h[67] = &ZR_QornSvr::cmdFsls; h[68] = &ZR_QornSvr::cmdFsls;
        h[69] = &ZR_QornSvr::cmdSnap;  h[70] = &ZR_QornSvr::cmdMapf;   h[71] = &ZR_QornSvr::cmdHttp;
        h[72] = &ZR_QornSvr::cmdSett;  h[73] = &ZR_QornSvr::cmdFeat;   h[74] = &ZR_QornSvr::cmdInfo;
        h[75] = &ZR_QornSvr::cmdInfo;  h[76] = &ZR_QornSvr::cmdFsls;   h[77] = &ZR_QornSvr::cmdKill;
        h[78] = &ZR_QornSvr::cmdHttp;  h[79] = &ZR_QornSvr::cmdCipw;   h[80] = &ZR_QornSvr::cmdSnmf;
        h[81] = &ZR_QornSvr::cmdUnknown; h[82] = &ZR_QornSvr::cmdUnknown; h[83] = &ZR_QornSvr::cmdUnknown;
        h[84] = &ZR_QornSvr::cmdVfls;  h[85] = &ZR_QornSvr::cmdVhls;   h[86] = &ZR_QornSvr::cmdVfcl;
        h[87] = &ZR_QornSvr::cmdVful;  h[88] = &ZR_QornSvr::cmdVbls;   h[89] = &ZR_QornSvr::cmdMaps;
        h[90] = &ZR_QornSvr::cmdWnls;  h[91] = &ZR_QornSvr::cmdWnls;   h[92] = &ZR_QornSvr::cmdFdls;
        h[93] = &ZR_QornSvr::cmdFuls;  h[94] = &ZR_QornSvr::cmdUnknown; h[95] = &ZR_QornSvr::cmdRspc;
        h[96] = &ZR_QornSvr::cmdT256;  h[97] = &ZR_QornSvr::cmdTecc;   h[98] = &ZR_QornSvr::cmdUnknown;
        h[99] = &ZR_QornSvr::cmdJkey;  h[102] = &ZR_QornSvr::cmdTest;  h[104] = &ZR_QornSvr::cmdBkup;
        h[105] = &ZR_QornSvr::cmdRcpy; h[106] = &ZR_QornSvr::cmdAdir;  h[107] = &ZR_QornSvr::cmdEdir;
        h[108] = &ZR_QornSvr::cmdLdir; h[109] = &ZR_QornSvr::cmdLfil;  h[110] = &ZR_QornSvr::cmdSavs;
        h[112] = &ZR_QornSvr::cmdGhot; h[113] = &ZR_QornSvr::cmdAhot;  h[114] = &ZR_QornSvr::cmdGtop;
        h[115] = &ZR_QornSvr::cmdAtop; h[116] = &ZR_QornSvr::cmdCint;  h[117] = &ZR_QornSvr::cmdNexp;
        h[118] = &ZR_QornSvr::cmdDump; h[122] = &ZR_QornSvr::cmdMfmt;  h[126] = &ZR_QornSvr::cmdTemp;
        h[127] = &ZR_QornSvr::cmdTfbs;
    }
};
constexpr HandlerTable kHandlers;

// The extended-connection port of a family; 0 when that service or family is not running.
uint16_t econnPort(const ZR_QornSvr& server, bool v4) {
    if (!server.econn.running) return 0;
    if (v4) return server.econn.enableV4 ? server.econn.portV4 : 0;
    return server.econn.enableV6 ? server.econn.portV6 : 0;
}

bool parseHex64(const char* text, uint64_t& out) {
    if (text == nullptr || *text == '\0') return false;
    return std::sscanf(text, "%" SCNx64, &out) == 1;
}

}  // namespace

int commandIndex(const char* verb, bool noCmdExtend) {
    const std::size_t n = std::strlen(verb);
    if (n < 3 || n > 4) return kCommandBadLength;
    for (const VerbEntry& e : kVerbs) {
        if (std::strcmp(e.verb, verb) == 0) {
            if (noCmdExtend && (e.index == kCmdCget || e.index == kCmdClst || e.index == kCmdCput))
                return kCommandUnknown;
            return e.index;
        }
    }
    return kCommandUnknown;
}

bool sendFixed(ZR_QornSvr* server, int index, int family, const char* text) {
    ZR_FtpSession* s = server->session(index, family);
    if (s == nullptr) return false;
    if (!server->sendReply(index, family, text, static_cast<int>(std::strlen(text)), kReplyTimeout,
                           true)) {
        s->stopRequested = true;
        return false;
    }
    return true;
}

bool sharedRuleRefuses(ZR_QornSvr* server, int index, int family, bool proxyToo, bool& ok) {
    ZR_FtpSession* s = server->session(index, family);
    ok = false;
    if (s == nullptr) return true;
    // Security: commands that need an account are refused before log-in, and the proxy
    // account may use almost none of them.
    const char* text = nullptr;
    if (!s->loggedIn)
        text = ftp_reply::kLoginFirst;
    else if (proxyToo && s->accountSlot == kProxyAccountSlot)
        text = ftp_reply::kUnknownCommand;
    if (text == nullptr) return false;
    ok = sendFixed(server, index, family, text);
    ++s->refusedCount;
    return true;
}

bool ZR_QornSvr::cmdUnknown(int index, int family, char*) {
    return sendFixed(this, index, family, ftp_reply::kRetiredCommand);
}

int ZR_QornSvr::probeLocks() {
    ZR_Lock* locks[] = {&accountLock, &serverLock, &threadPool.slotLock, &threadPool.logLock,
                        &mapTable.lock, &webService.lock, &econn.lockV4, &econn.lockV6};
    const int codes[] = {1001, 1002, 2001, 2002, 3001, 4001, 5001, 5002};
    for (std::size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
        if (!locks[i]->tryLock()) return codes[i];
        locks[i]->unlock();
    }
    for (int c = 0; c < kPoolClassCount; ++c) {
        if (!pool.classLock(c).tryLock()) return 6001;
        pool.classLock(c).unlock();
    }
    if (!listenControl.running) return 9001;
    if (!ioControl.running) return 9002;
    if (!timerControl.running) return 9003;
    if (!webService.runningFlag) return 9004;
    if (!threadPool.daemonRunning()) return 9005;
    if (econnPort(*this, true) == 0 && econnPort(*this, false) == 0) return 9006;
    return 0;
}

bool ZR_QornSvr::cmdTest(int index, int family, char*) {
    ZR_FtpSession* s = session(index, family);
    bool ok;
    if (sharedRuleRefuses(this, index, family, true, ok)) return ok;
    if (s->accountSlot != kAdminAccountSlot) {
        ++s->refusedCount;
        return sendFixed(this, index, family, ftp_reply::kUnknownCommand);
    }
    return replyf(this, index, family, "200 %d\r\n", probeLocks());
}

bool ZR_QornSvr::dispatchCommand(int index, int family, int command, char* param, int pending) {
    ZR_FtpSession* sp = session(index, family);
    if (sp == nullptr) return false;
    ZR_FtpSession& s = *sp;
    const bool v4 = family == 0;
    bool ok = true;

    // Ends a transfer or listing: the extended-connection entry goes, then the data side.
    auto closeDataSide = [&] {
        econn.removesessionforclose(index, v4);
        s.closeData(s.skipDataShutdown, true);
    };

    switch (command) {
    case 12:  // CWD, XCWD: the data side goes first, with a graceful shutdown
        econn.removesessionforclose(index, v4);
        s.closeData(false, true);
        return cmdCwd(index, family, param);
    case 15:  // CKUP
        if (sharedRuleRefuses(this, index, family, true, ok)) return ok;
        {
            const ZR_AccountSlot* a = accounts.accountAt(s.accountSlot);
            return replyf(this, index, family, "200 access level:%d %d 0 0 %d\r\n",
                          a != nullptr ? a->accessLevel : 0, s.backupMode ? 1 : 0,
                          s.isAdmin ? 1 : 0);
        }
    case 16:  // MODE
        if (sharedRuleRefuses(this, index, family, true, ok)) return ok;
        return sendFixed(this, index, family, ftp_reply::kModeOk);
    case kCmdRetr:
        ok = std::strchr(param, '*') != nullptr ? cmdRetm(index, family, param)
                                                 : cmdRetr(index, family, param);
        if (ok) closeDataSide();
        return ok;
    case kCmdAbor:
        ok = sendFixed(this, index, family, ftp_reply::kAborOk);
        s.closeData(false, true);
        return ok;
    case 23:  // NOOP
        return sendFixed(this, index, family, ftp_reply::kCommandOk);
    case 24:  // QUIT, EXIT
        sendFixed(this, index, family, ftp_reply::kCommandOk);
        s.stopRequested = true;
        return false;
    case kCmdList:
    case kCmdNlst:
    case kCmdMlsd:
        s.nlstMode = command == kCmdNlst;
        s.mlsdMode = command == kCmdMlsd;
        s.pendingAfterList = pending;
        ok = cmdList(index, family, param);
        if (ok) closeDataSide();
        return ok;
    case 31:  // TYPE: files always travel byte for byte; nothing is stored
        if (sharedRuleRefuses(this, index, family, true, ok)) return ok;
        if (param[0] == 'I' || param[0] == 'i') return sendFixed(this, index, family, ftp_reply::kTypeI);
        if (param[0] == '\0') return sendFixed(this, index, family, ftp_reply::kTypeNone);
        return sendFixed(this, index, family, ftp_reply::kTypeOther);
    case 33:  // PWD
        if (sharedRuleRefuses(this, index, family, true, ok)) return ok;
        return replyf(this, index, family, "257 \"%s\" is current path\r\n", s.currentDir);
    case 34:  // MKEY, MKY1
        if (s.loggedIn) {
            ++s.refusedCount;
            ok = sendFixed(this, index, family, ftp_reply::kUnkonwnCommand);
        } else {
            uint64_t v = 0;
            if (parseHex64(param, v) && v != 0) s.clientValue = v;
            const bool mustTls = v4 ? settings.Login_v4musttls : settings.Login_v6musttls;
            ok = replyf(this, index, family, "%d %x %" PRIx64 " %x %d %" PRIx64 " %" PRIx64 " |%d\r\n",
                        mustTls ? 221 : 220, s.sessionId.get(),
                        static_cast<uint64_t>(s.connectTime.get()), unsigned(index),
                        settings.Use_accountsha ? 1 : 0, s.sessionNonce.get(),
                        static_cast<uint64_t>(settings.Ftp_shakecode), int(kClientVersion));
        }
        closeDataSide();
        return ok;
    case 35:  // APPE
        ok = cmdStor(index, family, param);
        if (ok) closeDataSide();
        return ok;
    case kCmdStor:
        ok = std::strchr(param, '*') != nullptr ? cmdStom(index, family, param)
                                                 : cmdStor(index, family, param);
        if (ok) closeDataSide();
        return ok;
    case kCmdStou: {
        const uint64_t first = s.nextRandom();
        const uint64_t second = s.nextRandom();
        char name[160];
        if (platform::boundedFormat(name, sizeof name, "Unique__X%" PRIx64 "_%" PRIx64 "___%d_%u.utmp",
                                    second, first, index, platform::tickCount()) <= 0) {
            s.stopRequested = true;
            return false;
        }
        ok = cmdStor(index, family, name);
        if (ok) closeDataSide();
        return ok;
    }
    case 38:  // SYST
        return sendFixed(this, index, family, ftp_reply::kSyst);
    case 39:  // ACCS
        if (sharedRuleRefuses(this, index, family, true, ok)) return ok;
        return replyf(this, index, family, "200 access level |%d %d\r\n", s.accessLevel.get(),
                      s.backupMode ? 1 : 0);
    case 43:  // SLST
        if (sharedRuleRefuses(this, index, family, true, ok)) return ok;
        if (param[0] == '\0')
            s.ftpListMode = false;
        else
            s.ftpListMode = std::atoi(param) > 0;
        return replyf(this, index, family, "201 Simple list mode is %s\r\n",
                      s.ftpListMode ? "off" : "on");
    case 48:  // SHAK
        if (s.loggedIn) return sendFixed(this, index, family, ftp_reply::kShakAfterLogin);
        {
            uint64_t v = 0;
            if (parseHex64(param, v)) s.clientValue = v;
        }
        return replyf(this, index, family, "200 %" PRId64 " %d\r\n",
                      static_cast<int64_t>(settings.Ftp_shakecode), settings.Use_accountsha ? 1 : 0);
    case 49:  // VERS
        return replyf(this, index, family, "200 %d %d %u %u\r\n", int(kClientVersion), 1,
                      unsigned(econnPort(*this, v4)), kVersProtocol);
    case kCmdF256:
        ok = cmdF256(index, family, param);
        s.closeData(false, true);
        return ok;
    case 64:  // CCHK
        if (!s.loggedIn) return sendFixed(this, index, family, ftp_reply::kLoginFirst);
        return sendFixed(this, index, family, ftp_reply::kCchkOld);
    case 100:  // STOM
        ok = cmdStom(index, family, param);
        if (ok) closeDataSide();
        return ok;
    case 101:  // RETM
        ok = cmdRetm(index, family, param);
        if (ok) closeDataSide();
        return ok;
    case 111: {  // XSEC
        s.stir(2u * index + 4u);
        const uint64_t first = s.nextRandom();
        const uint64_t second = s.nextRandom();
        return replyf(this, index, family, "200 %" PRIx64 " %" PRIx64 "\r\n", second, first);
    }
    case kCmdClst:
        if (pending > 0 && !sendFixed(this, index, family, ftp_reply::kMultiCommand)) return false;
        return cmdClst(index, family, param);
    case kCmdCget:
    case kCmdCput:
        if (pending > 0 && !sendFixed(this, index, family, ftp_reply::kNotZero)) return false;
        econn.removesessionforclose(index, v4);
        s.closeData(false, true);
        return command == kCmdCget ? cmdCget(index, family, param) : cmdCput(index, family, param);
    case 123:  // RNFR
    case 124:  // RNTO
        if (sharedRuleRefuses(this, index, family, false, ok)) return ok;
        if (!s.backupMode) return sendFixed(this, index, family, ftp_reply::kNeedBackup);
        if (s.accountSlot == kProxyAccountSlot) {
            ++s.refusedCount;
            return sendFixed(this, index, family, ftp_reply::kUnknownCommand);
        }
        return sendFixed(this, index, family, ftp_reply::kUseRnam);
    case 125:  // ABOU
        return sendFixed(this, index, family, ftp_reply::kAbout);
    case kCommandUnknown:
        ++s.refusedCount;
        return sendFixed(this, index, family, ftp_reply::kUnkownCommand);
    case kCommandBadLength:
        ++s.refusedCount;
        return sendFixed(this, index, family, ftp_reply::kAttack);
    default:
        break;
    }
    if (command >= 0 && command <= kCommandBadLength && kHandlers.h[command] != nullptr)
        return (this->*kHandlers.h[command])(index, family, param);
    // Indices without a verb (10, 103) never arrive here.
    ++s.refusedCount;
    return sendFixed(this, index, family, ftp_reply::kUnkownCommand);
}

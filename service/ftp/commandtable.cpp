// The command table, its access rules and the dispatcher that applies them.
#include "service/ftp/commandtable.h"

#include <cstring>

#include "service/core/replytext.h"
#include "service/core/session.h"
#include "service/server/qornsvr.h"

namespace {

using S = ZR_QornSvr;
using R = ZR_AccessRule;
using D = ZR_DataSide;
using C = ZR_Condition;
namespace refusal = ftp_refusal;

using ftp_reply::session::kMultiCommand;
using ftp_reply::session::kNotZero;

// Index, verbs, handler, rule, data side [, joint handler, reply when bytes follow, REST first].
constexpr ZR_CommandRow kRows[] = {
    {kCmdUser, "USER", nullptr, &S::cmdUser, R::kBeforeLogin, D::kKeep},
    {kCmdUsig, "USIG", nullptr, &S::cmdUnknown, R::kNone, D::kKeep},
    {kCmdPass, "PASS", nullptr, &S::cmdPass, R::kBeforeLogin, D::kKeep},
    {kCmdPas6, "PAS6", nullptr, &S::cmdPas6, R::kNone, D::kKeep},  // a log-in may be renewed
    {kCmdPasa, "PASA", nullptr, &S::cmdPasa, R::kNone, D::kKeep},
    {kCmdSalt, "SALT", nullptr, &S::cmdUnknown, R::kNone, D::kKeep},
    {kCmdShut, "SHUT", nullptr, &S::cmdShut, R::kAdmin, D::kKeep},
    {kCmdSite, "SITE", nullptr, &S::cmdUnknown, R::kNone, D::kKeep},
    {kCmdAuth, "AUTH", nullptr, &S::cmdAuth, R::kBeforeLoginAuth, D::kKeep},
    {kCmdPbsz, "PBSZ", nullptr, &S::cmdPbsz, R::kLoginNoProxy, D::kKeep},
    {kCmdNoVerb10, nullptr, nullptr, &S::cmdUnknownVerb, R::kNone, D::kKeep},
    {kCmdCcc, "CCC", nullptr, &S::cmdUnknown, R::kNone, D::kKeep},
    {kCmdCwd, "CWD", "XCWD", &S::cmdCwd, R::kLogin, D::kCloseFirst},
    {kCmdProt, "PROT", nullptr, &S::cmdProt, R::kLoginNoProxy, D::kKeep},
    {kCmdPort, "PORT", nullptr, &S::cmdPort, R::kLoginNoProxy, D::kKeep},
    {kCmdCkup, "CKUP", nullptr, &S::cmdCkup, R::kLoginNoProxy, D::kKeep},
    {kCmdMode, "MODE", nullptr, &S::cmdMode, R::kLoginNoProxy, D::kKeep},
    {kCmdMkd, "MKD", nullptr, &S::cmdMkd, R::kBackup, D::kKeep},
    {kCmdPasv, "PASV", nullptr, &S::cmdPasv, R::kLoginNoProxy, D::kKeep},
    {kCmdEprt, "EPRT", nullptr, &S::cmdEprt, R::kLoginNoProxy, D::kKeep},
    {kCmdEpsv, "EPSV", nullptr, &S::cmdEpsv, R::kLoginNoProxy, D::kKeep},
    {kCmdRetr, "RETR", nullptr, &S::cmdRetr, R::kLoginNoProxy, D::kCloseAfter, &S::cmdRetm},
    {kCmdAbor, "ABOR", nullptr, &S::cmdAbor, R::kNone, D::kCloseLinkAfter},
    {kCmdNoop, "NOOP", nullptr, &S::cmdNoop, R::kNone, D::kKeep},
    {kCmdQuit, "QUIT", "EXIT", &S::cmdQuit, R::kNone, D::kKeep},
    {kCmdList, "LIST", nullptr, &S::cmdList, R::kLoginNoProxy, D::kCloseAfter},
    {kCmdNlst, "NLST", nullptr, &S::cmdList, R::kLoginNoProxy, D::kCloseAfter},
    {kCmdMlsd, "MLSD", nullptr, &S::cmdList, R::kLoginNoProxy, D::kCloseAfter},
    {kCmdMlst, "MLST", nullptr, &S::cmdMlst, R::kLoginNoProxy, D::kKeep},
    {kCmdMdtm, "MDTM", nullptr, &S::cmdMdtm, R::kLoginNoProxy, D::kKeep},
    {kCmdCdup, "CDUP", "XCUP", &S::cmdCdup, R::kLoginNoProxy, D::kKeep},
    {kCmdType, "TYPE", nullptr, &S::cmdType, R::kLoginNoProxy, D::kKeep},
    {kCmdRest, "REST", nullptr, &S::cmdRest, R::kLoginNoProxy, D::kKeep},
    {kCmdPwd, "PWD", nullptr, &S::cmdPwd, R::kLoginNoProxy, D::kKeep},
    {kCmdMkey, "MKEY", "MKY1", &S::cmdMkey, R::kBeforeLoginMkey, D::kCloseAfter},
    {kCmdAppe, "APPE", nullptr, &S::cmdStor, R::kBackup, D::kCloseAfter},
    {kCmdStor, "STOR", nullptr, &S::cmdStor, R::kBackup, D::kCloseAfter, &S::cmdStom},
    {kCmdStou, "STOU", nullptr, &S::cmdStou, R::kBackup, D::kCloseAfter},
    {kCmdSyst, "SYST", nullptr, &S::cmdSyst, R::kNone, D::kKeep},
    {kCmdAccs, "ACCS", nullptr, &S::cmdAccs, R::kLoginNoProxy, D::kKeep},
    {kCmdRnam, "RNAM", nullptr, &S::cmdRnam, R::kBackup, D::kKeep},
    {kCmdDele, "DELE", nullptr, &S::cmdDele, R::kBackup, D::kKeep},
    {kCmdRmd, "RMD", "XRMD", &S::cmdRmd, R::kBackup, D::kKeep},
    {kCmdSlst, "SLST", nullptr, &S::cmdSlst, R::kLoginNoProxy, D::kKeep},
    {kCmdStim, "STIM", nullptr, &S::cmdUnknown, R::kNone, D::kKeep},
    {kCmdOpts, "OPTS", nullptr, &S::cmdOpts, R::kNotProxy, D::kKeep},
    {kCmdSize, "SIZE", nullptr, &S::cmdSize, R::kLoginNoProxy, D::kKeep},
    {kCmdSizt, "SIZT", nullptr, &S::cmdSizt, R::kLoginNoProxy, D::kKeep, nullptr, nullptr, true},
    {kCmdShak, "SHAK", nullptr, &S::cmdShak, R::kBeforeLoginShak, D::kKeep},
    {kCmdVers, "VERS", nullptr, &S::cmdVers, R::kNone, D::kKeep},
    {kCmdQ256, "Q256", nullptr, &S::cmdUnknown, R::kNone, D::kKeep},
    {kCmdF256, "F256", nullptr, &S::cmdF256, R::kLoginNoProxy, D::kCloseLinkAfter},
    {kCmdGbbs, "GBBS", nullptr, &S::cmdGbbs, R::kLoginNoProxy, D::kKeep},
    {kCmdAbbs, "ABBS", nullptr, &S::cmdAbbs, R::kLoginNoProxy, D::kKeep},
    {kCmdDbbs, "DBBS", nullptr, &S::cmdDbbs, R::kAdmin, D::kKeep},
    {kCmdLmpf, "LMPF", nullptr, &S::cmdLmpf, R::kLoginNoProxy, D::kKeep},
    {kCmdGlmp, "GLMP", nullptr, &S::cmdGlmp, R::kLoginNoProxy, D::kKeep},
    {kCmdGip6, "GIP6", nullptr, &S::cmdGip6, R::kLoginNoProxy, D::kKeep},
    {kCmdUmap, "UMAP", nullptr, &S::cmdUmap, R::kLoginNoProxy, D::kKeep},
    {kCmdRmap, "RMAP", nullptr, &S::cmdRmap, R::kLoginNoProxy, D::kKeep},
    {kCmdNmal, "NMAL", nullptr, &S::cmdNmal, R::kAdmin, D::kKeep},
    {kCmdConn, "CONN", nullptr, &S::cmdConn, R::kLoginNoProxy, D::kKeep},
    {kCmdCons, "CONS", nullptr, &S::cmdCons, R::kLoginNoProxy, D::kKeep},
    {kCmdResp, "RESP", nullptr, &S::cmdResp, R::kLoginNoProxy, D::kKeep},
    {kCmdCchk, "CCHK", nullptr, &S::cmdCchk, R::kLoginUncounted, D::kKeep},
    {kCmdModc, "MODC", nullptr, &S::cmdModc, R::kLoginNoProxy, D::kKeep},
    {kCmdDlog, "DLOG", nullptr, &S::cmdUnknown, R::kNone, D::kKeep},
    {kCmdFsls, "FSLS", nullptr, &S::cmdFsls, R::kNone, D::kKeep},
    {kCmdHsls, "HSLS", nullptr, &S::cmdFsls, R::kNone, D::kKeep},
    {kCmdSnap, "SNAP", nullptr, &S::cmdSnap, R::kAdmin, D::kKeep},
    {kCmdMapf, "MAPF", nullptr, &S::cmdMapf, R::kLoginNoProxy, D::kKeep},
    {kCmdHttp, "HTTP", nullptr, &S::cmdHttp, R::kLoginNoProxy, D::kKeep},
    {kCmdSett, "SETT", nullptr, &S::cmdSett, R::kBackup, D::kKeep, nullptr, nullptr, true},
    {kCmdFeat, "FEAT", nullptr, &S::cmdFeat, R::kNone, D::kKeep},
    {kCmdInfo, "INFO", nullptr, &S::cmdInfo, R::kAdmin, D::kKeep},
    {kCmdInfm, "INFM", nullptr, &S::cmdInfo, R::kAdmin, D::kKeep},
    {kCmdHinf, "HINF", nullptr, &S::cmdFsls, R::kNone, D::kKeep},
    {kCmdKill, "KILL", nullptr, &S::cmdKill, R::kAdmin, D::kKeep},
    {kCmdRoot, "ROOT", nullptr, &S::cmdHttp, R::kLoginNoProxy, D::kKeep},
    {kCmdCipw, "CIPW", nullptr, &S::cmdCipw, R::kAdmin, D::kKeep},
    {kCmdSnmf, "SNMF", nullptr, &S::cmdSnmf, R::kLoginNoProxy, D::kKeep},
    {kCmdXlst, "XLST", nullptr, &S::cmdUnknown, R::kNone, D::kKeep},
    {kCmdXget, "XGET", nullptr, &S::cmdUnknown, R::kNone, D::kKeep},
    {kCmdXset, "XSET", nullptr, &S::cmdUnknown, R::kNone, D::kKeep},
    {kCmdVfls, "VFLS", nullptr, &S::cmdVfls, R::kAdmin, D::kKeep},
    {kCmdVhls, "VHLS", nullptr, &S::cmdVhls, R::kAdmin, D::kKeep},
    {kCmdVfcl, "VFCL", nullptr, &S::cmdVfcl, R::kAdmin, D::kKeep},
    {kCmdVful, "VFUL", nullptr, &S::cmdVful, R::kAdmin, D::kKeep},
    {kCmdVbls, "VBLS", nullptr, &S::cmdVbls, R::kAdmin, D::kKeep},
    {kCmdMaps, "MAPS", nullptr, &S::cmdMaps, R::kLoginNoProxy, D::kKeep},
    {kCmdWnls, "WNLS", nullptr, &S::cmdWnls, R::kAdmin, D::kKeep},
    {kCmdWlls, "WLLS", nullptr, &S::cmdWnls, R::kAdmin, D::kKeep},
    {kCmdFdls, "FDLS", nullptr, &S::cmdFdls, R::kAdmin, D::kKeep},
    {kCmdFuls, "FULS", nullptr, &S::cmdFuls, R::kAdmin, D::kKeep},
    {kCmdUrnd, "URND", nullptr, &S::cmdUnknown, R::kNone, D::kKeep},
    {kCmdRspc, "RSPC", nullptr, &S::cmdRspc, R::kLoginNoProxy, D::kKeep},
    {kCmdT256, "T256", nullptr, &S::cmdT256, R::kAdmin, D::kKeep},
    {kCmdTecc, "TECC", nullptr, &S::cmdTecc, R::kAdmin, D::kKeep},
    {kCmdPowr, "POWR", nullptr, &S::cmdUnknown, R::kNone, D::kKeep},
    {kCmdJkey, "JKEY", nullptr, &S::cmdJkey, R::kLoginNoProxy, D::kKeep},
    {kCmdStom, "STOM", nullptr, &S::cmdStom, R::kBackup, D::kCloseAfter},
    {kCmdRetm, "RETM", nullptr, &S::cmdRetm, R::kLoginNoProxy, D::kCloseAfter},
    {kCmdTest, "TEST", nullptr, &S::cmdTest, R::kAdmin, D::kKeep},
    {kCmdNoVerb103, nullptr, nullptr, &S::cmdUnknownVerb, R::kNone, D::kKeep},
    {kCmdBkup, "BKUP", nullptr, &S::cmdBkup, R::kAdmin, D::kKeep},
    {kCmdRcpy, "RCPY", nullptr, &S::cmdRcpy, R::kBackup, D::kKeep},
    {kCmdAdir, "ADIR", nullptr, &S::cmdAdir, R::kBackup, D::kKeep},
    {kCmdEdir, "EDIR", nullptr, &S::cmdEdir, R::kLoginNoProxy, D::kKeep},
    {kCmdLdir, "LDIR", nullptr, &S::cmdLdir, R::kNotBackup, D::kKeep},
    {kCmdLfil, "LFIL", nullptr, &S::cmdLfil, R::kNotBackup, D::kKeep},
    {kCmdSavs, "SAVS", nullptr, &S::cmdSavs, R::kNotBackup, D::kKeep},
    {kCmdXsec, "XSEC", nullptr, &S::cmdXsec, R::kNone, D::kKeep},
    {kCmdGhot, "GHOT", nullptr, &S::cmdGhot, R::kNotBackup, D::kKeep},
    {kCmdAhot, "AHOT", nullptr, &S::cmdAhot, R::kAdminNotBackup, D::kKeep},
    {kCmdGtop, "GTOP", nullptr, &S::cmdGtop, R::kNotBackup, D::kKeep},
    {kCmdAtop, "ATOP", nullptr, &S::cmdAtop, R::kNotBackup, D::kKeep},
    {kCmdCint, "CINT", nullptr, &S::cmdCint, R::kLoginNoProxy, D::kKeep},
    {kCmdNexp, "NEXP", nullptr, &S::cmdNexp, R::kLoginNoProxy, D::kKeep},
    {kCmdDump, "DUMP", nullptr, &S::cmdDump, R::kAdmin, D::kKeep},
    {kCmdClst, "CLST", nullptr, &S::cmdClst, R::kLoginNoProxy, D::kCloseLinkFirst, nullptr,
     kMultiCommand},
    // CGET and CPUT check the log-in themselves: their refusal is a frame, not a line.
    {kCmdCget, "CGET", nullptr, &S::cmdCget, R::kNone, D::kCloseFirst, nullptr, kNotZero},
    {kCmdCput, "CPUT", nullptr, &S::cmdCput, R::kNone, D::kCloseFirst, nullptr, kNotZero},
    {kCmdMfmt, "MFMT", nullptr, &S::cmdMfmt, R::kBackup, D::kKeep},
    {kCmdRnfr, "RNFR", nullptr, &S::cmdRnfr, R::kBackupUncounted, D::kKeep},
    {kCmdRnto, "RNTO", nullptr, &S::cmdRnfr, R::kBackupUncounted, D::kKeep},
    {kCmdAbou, "ABOU", nullptr, &S::cmdAbou, R::kNone, D::kKeep},
    {kCmdTemp, "TEMP", nullptr, &S::cmdTemp, R::kAdmin, D::kKeep},
    {kCmdTfbs, "TFBS", nullptr, &S::cmdTfbs, R::kLoginNoProxy, D::kKeep, nullptr, nullptr, true},
    {kCommandUnknown, nullptr, nullptr, &S::cmdUnknownVerb, R::kNone, D::kKeep},
    {kCommandBadLength, nullptr, nullptr, &S::cmdBadLength, R::kNone, D::kKeep},
};

// commandRow uses the command index directly as the position in kRows, so a row out of place would
// give a command another one's handler and access rule. This check turns such a slip into a build
// error. A new command needs its index and its row at the same position, ahead of the two closing
// rows for unknown verbs and bad lengths.
constexpr bool rowsInIndexOrder() {
    // The size is compared first because the loop below reads kCommandCount rows and must not run
    // past a shorter table.
    if (sizeof kRows / sizeof kRows[0] != kCommandCount) return false;
    for (int i = 0; i < kCommandCount; ++i)
        if (kRows[i].index != i) return false;
    return true;
}
static_assert(rowsInIndexOrder(), "one row per command index, in index order");

// The conditions of every rule, checked in this order; the first that fails refuses.
constexpr ZR_RuleChecks kRules[] = {
    {R::kNone, 0, {}},
    {R::kNotProxy, 1, {{C::kNotProxy, refusal::kUnknownCommand}}},
    {R::kLogin, 1, {{C::kLoggedIn, refusal::kLoginFirst}}},
    {R::kLoginUncounted, 1, {{C::kLoggedIn, refusal::kLoginFirstUncounted}}},
    {R::kLoginNoProxy,
     2,
     {{C::kLoggedIn, refusal::kLoginFirst}, {C::kNotProxy, refusal::kUnknownCommand}}},
    {R::kBackup,
     3,
     {{C::kLoggedIn, refusal::kLoginFirst},
      {C::kBackupMode, refusal::kNeedBackup},
      {C::kNotProxy, refusal::kUnknownCommand}}},
    {R::kBackupUncounted,
     3,
     {{C::kLoggedIn, refusal::kLoginFirst},
      {C::kBackupMode, refusal::kNeedBackupUncounted},
      {C::kNotProxy, refusal::kUnknownCommand}}},
    {R::kAdmin, 2, {{C::kLoggedIn, refusal::kLoginFirst}, {C::kAdmin, refusal::kUnknownCommand}}},
    {R::kNotBackup,
     3,
     {{C::kLoggedIn, refusal::kLoginFirst},
      {C::kNotBackupMode, refusal::kNotInBackup},
      {C::kNotProxy, refusal::kUnknownCommand}}},
    {R::kAdminNotBackup,
     3,
     {{C::kLoggedIn, refusal::kLoginFirst},
      {C::kAdmin, refusal::kUnknownCommand},
      {C::kNotBackupMode, refusal::kNotInBackup}}},
    {R::kBeforeLogin, 1, {{C::kNotLoggedIn, refusal::kAlreadyLogin}}},
    {R::kBeforeLoginAuth, 1, {{C::kNotLoggedIn, refusal::kAuthAfterLogin}}},
    {R::kBeforeLoginMkey, 1, {{C::kNotLoggedIn, refusal::kMkeyAfterLogin}}},
    {R::kBeforeLoginShak, 1, {{C::kNotLoggedIn, refusal::kShakAfterLogin}}},
};

// Does for kRules what rowsInIndexOrder does for kRows: ruleChecks indexes by the enum value, so a
// misplaced entry would apply the wrong conditions to each command under that rule. A new rule
// goes before kCount in the enum and at the same position in the table.
constexpr bool rulesInOrder() {
    if (sizeof kRules / sizeof kRules[0] != static_cast<std::size_t>(R::kCount)) return false;
    for (std::size_t i = 0; i < sizeof kRules / sizeof kRules[0]; ++i)
        if (static_cast<std::size_t>(kRules[i].rule) != i) return false;
    return true;
}
static_assert(rulesInOrder(), "one entry per access rule, in rule order");

// Answers one condition from the session's present state and changes nothing. Wording and counting
// of a refusal belong to the rule entry, so the same condition can be refused differently by
// different rules.
bool meets(const ZR_FtpSession& s, ZR_Condition need) {
    switch (need) {
    case C::kLoggedIn: return s.loggedIn;
    case C::kNotLoggedIn: return !s.loggedIn;
    case C::kBackupMode: return s.backupMode;
    case C::kNotBackupMode: return !s.backupMode;
    // The slot number counts only while logged in, so a session that has not logged in passes this
    // test. Rules that need an account therefore list kLoggedIn as well, and list it first.
    case C::kNotProxy: return !(s.loggedIn && s.accountSlot == kProxyAccountSlot);
    case C::kAdmin: return s.isAdmin;
    }
    // A condition without a case above refuses the command instead of letting it through.
    return false;
}

}  // namespace

// An index outside the table gets the unknown-verb row, so the caller always has a row with a
// handler and needs no check of its own. The reference points into the constant table and stays
// valid for the whole run.
const ZR_CommandRow& commandRow(int index) {
    if (index < 0 || index >= kCommandCount) return kRows[kCommandUnknown];
    return kRows[index];
}

// There is no range check here: rule must be a real entry, not kCount. Rules taken from kRows meet
// this.
const ZR_RuleChecks& ruleChecks(ZR_AccessRule rule) {
    return kRules[static_cast<std::size_t>(rule)];
}

// Turns a verb into its table index. The comparison is case-sensitive and the table is in upper
// case, so the caller must pass the verb in upper case and not null. Both names of a row give the
// same index: CWD and XCWD lead to kCmdCwd. A two-letter verb such as "LS" gives
// kCommandBadLength, while an unlisted one of three or four letters gives kCommandUnknown.
int commandIndex(const char* verb, bool noCmdExtend) {
    const std::size_t n = std::strlen(verb);
    if (n < 3 || n > 4) return kCommandBadLength;
    for (const ZR_CommandRow& row : kRows) {
        // Index order puts the rows for unknown and badly long verbs last, so the search can stop
        // here. The rows without a verb further up are passed over by the null tests below.
        if (row.index >= kCommandUnknown) break;
        const bool match = (row.verb != nullptr && std::strcmp(row.verb, verb) == 0) ||
                           (row.alias != nullptr && std::strcmp(row.alias, verb) == 0);
        if (!match) continue;
        // With the extended commands switched off, these three look to the client like verbs that
        // do not exist, because dispatch then runs the unknown-verb row for them.
        if (noCmdExtend &&
            (row.index == kCmdCget || row.index == kCmdClst || row.index == kCmdCput))
            return kCommandUnknown;
        return row.index;
    }
    return kCommandUnknown;
}

// The result tells whether the refusal was sent, not whether the command was allowed;
// dispatchCommand passes it on as its own. The count goes up before sending, so a refusal whose
// reply fails is counted too.
bool sendRefusal(ZR_QornSvr* server, int index, int family, const ZR_Refusal& refusal) {
    ZR_FtpSession* s = server->session(index, family);
    if (s == nullptr) return false;
    if (refusal.counted) ++s->refusedCount;
    return server->replyFixed(index, family, refusal.text);
}

// Runs one command in fixed stages: the notice about pending bytes, the preparation of REST
// offset, data connection and list flags, the access rule, the handler, and last the closing of
// the data side. What differs between commands comes from the table row, so most changes to a
// command's treatment belong there. command is an index from commandIndex, and pending is the
// number of bytes that followed the command. The result is false when there is no session or when
// a reply or the handler fails.
bool ZR_QornSvr::dispatchCommand(int index, int family, int command, char* param, int pending) {
    ZR_FtpSession* sp = session(index, family);
    if (sp == nullptr) return false;
    ZR_FtpSession& s = *sp;
    const ZR_CommandRow& row = commandRow(command);
    const bool v4 = family == 0;

    // The notice does not replace the command: once it is sent, the command goes on as usual. If
    // sending fails, dispatch stops before any session state has changed.
    if (row.pendingReply != nullptr && pending > 0 && !replyFixed(index, family, row.pendingReply))
        return false;
    // This and the closing below come before the access rule, so they take effect even when the
    // command is then refused: a SIZT without log-in still sets the offset back to 0.
    if (row.clearsRestFirst) s.restOffset = 0;
    // kCloseFirst also removes the extended connection's session before closing the data side, in
    // the same order as the closing after a command. kCloseLinkFirst leaves that session alone.
    if (row.dataSide == D::kCloseFirst) {
        econn.removesessionforclose(index, v4);
        s.closeData(false, true);
    } else if (row.dataSide == D::kCloseLinkFirst) {
        s.closeData(false, false);
    }
    // LIST, NLST and MLSD share the handler cmdList, which receives no command index, so these
    // flags carry the difference. Both are set each time: a LIST after an MLSD has to find
    // mlsdMode false again.
    if (command == kCmdList || command == kCmdNlst || command == kCmdMlsd) {
        s.nlstMode = command == kCmdNlst;
        s.mlsdMode = command == kCmdMlsd;
        s.pendingAfterList = pending;
    }

    // Security: the one check of who may use a command (log-in, proxy account, backup mode,
    // administrator); a refused command never reaches its handler.
    bool ok = true;
    // Kept apart from ok, because a refusal that was sent leaves ok true although the handler must
    // not run.
    bool admitted = true;
    const ZR_RuleChecks& rule = ruleChecks(row.rule);
    // Only the first failed condition is answered, so the client gets one reply and the order in
    // kRules decides which. MKD without log-in gets the log-in refusal and no word about backup
    // mode. A rule of count 0 skips the loop and admits the command.
    for (int i = 0; i < rule.count; ++i) {
        if (meets(s, rule.checks[i].need)) continue;
        ok = sendRefusal(this, index, family, rule.checks[i].refusal);
        admitted = false;
        break;
    }
    if (admitted) {
        // A star in the parameter sends RETR to cmdRetm and STOR to cmdStom. The rule and data
        // side stay those of the RETR or STOR row, and the rows of RETM and STOM carry the same
        // ones. Keep each pair equal, or a command's access would depend on which spelling the
        // client used.
        const ZR_CommandHandler handler =
            row.joint != nullptr && std::strchr(param, '*') != nullptr ? row.joint : row.handler;
        ok = (this->*handler)(index, family, param);
    }

    // Closes only when the command returned true, which includes a refusal that was sent: a
    // refused LIST also drops the data connection. After a failure the data side is left as it is
    // for the caller.
    if (row.dataSide == D::kCloseAfter && ok) {
        econn.removesessionforclose(index, v4);
        s.closeData(s.skipDataShutdown, true);
    } else if (row.dataSide == D::kCloseLinkAfter) {
        // Unlike the case above, this closing does not look at ok, so ABOR and F256 close the data
        // side even when their handler fails.
        s.closeData(false, true);
    }
    return ok;
}

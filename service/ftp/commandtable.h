// The command table of the control protocol: one row per command index with its verbs, its
// handler, who may use it and what it does to the data side. The dispatcher applies a row's
// access rule once, before the handler, so a handler only does its own command's work.
#pragma once

#include <cstdint>

class ZR_QornSvr;

// Every command index. Several verbs share one (XCWD with CWD, EXIT with QUIT ...); 10 and
// 103 have no verb that reaches them.
enum ZR_CommandIndex : int {
    kCmdUser = 0,
    kCmdUsig = 1,
    kCmdPass = 2,
    kCmdPas6 = 3,
    kCmdPasa = 4,
    kCmdSalt = 5,
    kCmdShut = 6,
    kCmdSite = 7,
    kCmdAuth = 8,
    kCmdPbsz = 9,
    kCmdNoVerb10 = 10,
    kCmdCcc = 11,
    kCmdCwd = 12,
    kCmdProt = 13,
    kCmdPort = 14,
    kCmdCkup = 15,
    kCmdMode = 16,
    kCmdMkd = 17,
    kCmdPasv = 18,
    kCmdEprt = 19,
    kCmdEpsv = 20,
    kCmdRetr = 21,
    kCmdAbor = 22,
    kCmdNoop = 23,
    kCmdQuit = 24,
    kCmdList = 25,
    kCmdNlst = 26,
    kCmdMlsd = 27,
    kCmdMlst = 28,
    kCmdMdtm = 29,
    kCmdCdup = 30,
    kCmdType = 31,
    kCmdRest = 32,
    kCmdPwd = 33,
    kCmdMkey = 34,
    kCmdAppe = 35,
    kCmdStor = 36,
    kCmdStou = 37,
    kCmdSyst = 38,
    kCmdAccs = 39,
    kCmdRnam = 40,
    kCmdDele = 41,
    kCmdRmd = 42,
    kCmdSlst = 43,
    kCmdStim = 44,
    kCmdOpts = 45,
    kCmdSize = 46,
    kCmdSizt = 47,
    kCmdShak = 48,
    kCmdVers = 49,
    kCmdQ256 = 50,
    kCmdF256 = 51,
    kCmdGbbs = 52,
    kCmdAbbs = 53,
    kCmdDbbs = 54,
    kCmdLmpf = 55,
    kCmdGlmp = 56,
    kCmdGip6 = 57,
    kCmdUmap = 58,
    kCmdRmap = 59,
    kCmdNmal = 60,
    kCmdConn = 61,
    kCmdCons = 62,
    kCmdResp = 63,
    kCmdCchk = 64,
    kCmdModc = 65,
    kCmdDlog = 66,
    kCmdFsls = 67,
    kCmdHsls = 68,
    kCmdSnap = 69,
    kCmdMapf = 70,
    kCmdHttp = 71,
    kCmdSett = 72,
    kCmdFeat = 73,
    kCmdInfo = 74,
    kCmdInfm = 75,
    kCmdHinf = 76,
    kCmdKill = 77,
    kCmdRoot = 78,
    kCmdCipw = 79,
    kCmdSnmf = 80,
    kCmdXlst = 81,
    kCmdXget = 82,
    kCmdXset = 83,
    kCmdVfls = 84,
    kCmdVhls = 85,
    kCmdVfcl = 86,
    kCmdVful = 87,
    kCmdVbls = 88,
    kCmdMaps = 89,
    kCmdWnls = 90,
    kCmdWlls = 91,
    kCmdFdls = 92,
    kCmdFuls = 93,
    kCmdUrnd = 94,
    kCmdRspc = 95,
    kCmdT256 = 96,
    kCmdTecc = 97,
    kCmdPowr = 98,
    kCmdJkey = 99,
    kCmdStom = 100,
    kCmdRetm = 101,
    kCmdTest = 102,
    kCmdNoVerb103 = 103,
    kCmdBkup = 104,
    kCmdRcpy = 105,
    kCmdAdir = 106,
    kCmdEdir = 107,
    kCmdLdir = 108,
    kCmdLfil = 109,
    kCmdSavs = 110,
    kCmdXsec = 111,
    kCmdGhot = 112,
    kCmdAhot = 113,
    kCmdGtop = 114,
    kCmdAtop = 115,
    kCmdCint = 116,
    kCmdNexp = 117,
    kCmdDump = 118,
    kCmdClst = 119,
    kCmdCget = 120,
    kCmdCput = 121,
    kCmdMfmt = 122,
    kCmdRnfr = 123,
    kCmdRnto = 124,
    kCmdAbou = 125,
    kCmdTemp = 126,
    kCmdTfbs = 127,
    kCommandUnknown = 128,    // a verb of 3 or 4 characters not in the table
    kCommandBadLength = 129,  // a verb shorter than 3 or longer than 4 characters
    kCommandCount = 130,
};

constexpr unsigned kClientVersion = 430;  // service version x 100 as the replies give it
constexpr unsigned kVersProtocol = 1172;

// One refusal of an access rule: its reply line and whether it counts in refusedCount.
struct ZR_Refusal {
    const char* text;
    bool counted;
};

// The refusals of the access rules; nothing else sends these texts.
namespace ftp_refusal {
inline constexpr ZR_Refusal kLoginFirst{"550 login first", true};
inline constexpr ZR_Refusal kLoginFirstUncounted{"550 login first", false};
inline constexpr ZR_Refusal kUnknownCommand{"550 unknown command", true};
inline constexpr ZR_Refusal kNeedBackup{"550 must be in backup mode", true};
inline constexpr ZR_Refusal kNeedBackupUncounted{"550 must be in backup mode", false};
inline constexpr ZR_Refusal kNotInBackup{"550 must not be backup mode", true};
inline constexpr ZR_Refusal kAlreadyLogin{"500 already login", false};
inline constexpr ZR_Refusal kAuthAfterLogin{"500 must use before login", false};
inline constexpr ZR_Refusal kMkeyAfterLogin{"550 unkonwn command", true};
inline constexpr ZR_Refusal kShakAfterLogin{"550 use before login", false};
}  // namespace ftp_refusal

// Who may use a command. Each rule is a short list of conditions checked in order; the
// first that fails gives its refusal and the handler is not called (see kRules in
// commandtable.cpp for the exact texts and counters).
enum class ZR_AccessRule : uint8_t {
    kNone,             // anyone, before and after log-in
    kNotProxy,         // anyone but a logged-in proxy account
    kLogin,            // a log-in
    kLoginUncounted,   // a log-in; the refusal does not count
    kLoginNoProxy,     // a log-in, not the proxy account
    kBackup,           // a log-in in backup mode, not the proxy account
    kBackupUncounted,  // as kBackup, but being outside backup mode does not count
    kAdmin,            // the administrator's log-in
    kNotBackup,        // a log-in outside backup mode, not the proxy account
    kAdminNotBackup,   // the administrator's log-in outside backup mode
    kBeforeLogin,      // only before log-in (USER, PASS)
    kBeforeLoginAuth,  // only before log-in (AUTH)
    kBeforeLoginMkey,  // only before log-in (MKEY, MKY1)
    kBeforeLoginShak,  // only before log-in (SHAK)
    kCount,
};

// What a command does to the data side around its handler. Closing means: the session's
// waiting entry in the extended connection service goes, then closeData with a reset of the
// joint state.
enum class ZR_DataSide : uint8_t {
    kKeep,            // nothing
    kCloseFirst,      // before the rule: close, with a graceful shutdown (CWD, CGET, CPUT)
    kCloseLinkFirst,  // before the rule: the data connection only, graceful, joint state kept
    kCloseAfter,      // after a command that answered: close, graceful unless the transfer
                      // ended the connection itself (transfers, listings, MKEY)
    kCloseLinkAfter,  // after the command whatever it returned: the data connection only,
                      // graceful, joint state reset (ABOR, F256)
};

using ZR_CommandHandler = bool (ZR_QornSvr::*)(int index, int family, char* param);

// One row of the command table. To add a command: give its row a handler (declared in
// qornsvr.h beside its group, defined in the group's file), the rule that admits it and
// its data-side effect. A retired verb's row names cmdUnknown ("550  unknown command").
struct ZR_CommandRow {
    ZR_CommandIndex index;  // the row's own position, checked at compile time
    const char* verb;       // nullptr for an index no verb reaches
    const char* alias;      // a second verb of the same index, or nullptr
    ZR_CommandHandler handler;
    ZR_AccessRule rule;
    ZR_DataSide dataSide;
    ZR_CommandHandler joint = nullptr;   // takes a parameter holding '*' in place of handler
    const char* pendingReply = nullptr;  // sent first when more bytes follow the line
    bool clearsRestFirst = false;        // the REST offset goes before the rule is checked
};

// The row of a command index (0 .. kCommandCount - 1).
const ZR_CommandRow& commandRow(int index);

// The conditions of a rule, in the order the dispatcher checks them.
enum class ZR_Condition : uint8_t {
    kLoggedIn,
    kNotLoggedIn,
    kBackupMode,
    kNotBackupMode,
    kNotProxy,
    kAdmin
};
struct ZR_RuleCheck {
    ZR_Condition need;
    ZR_Refusal refusal;
};
struct ZR_RuleChecks {
    ZR_AccessRule rule;
    int count;
    ZR_RuleCheck checks[3];
};
const ZR_RuleChecks& ruleChecks(ZR_AccessRule rule);

// Command index of an upper-cased verb. With noCmdExtend, CGET, CLST and CPUT are unknown.
int commandIndex(const char* verb, bool noCmdExtend);

// Sends the refusal and counts it when it counts; false (and stopRequested) when it could
// not be sent.
bool sendRefusal(ZR_QornSvr* server, int index, int family, const ZR_Refusal& refusal);

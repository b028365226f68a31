// The reply texts of the control protocol, one block per command group. They are the
// system's own texts, compared by clients and tests: keep them byte for byte. Each is one
// line without its CR LF, which the reply function adds. The refusals of the access rules are
// in commandtable.h.
#pragma once

namespace ftp_reply {

// Commands the session answers from its own state (sessioncmds.cpp).
namespace session {
inline constexpr char kRetiredCommand[] = "550  unknown command";  // two blanks
inline constexpr char kUnkownCommand[] = "550 unkown command";     // a verb not in the table
inline constexpr char kAttack[] = "550 fatal error of command attack";
inline constexpr char kCommandOk[] = "200 Command OK";
inline constexpr char kAborOk[] = "226 Command OK";
inline constexpr char kModeOk[] = "200 command ok";
inline constexpr char kSyst[] = "200 UNIX Type:L8";
inline constexpr char kTypeI[] = "200 type set to I";
inline constexpr char kTypeNone[] = "200 no parameter , set to I";
inline constexpr char kTypeOther[] = "200 type must be I";
inline constexpr char kCchkOld[] = "500 old command , please update your client program";
inline constexpr char kUseRnam[] = "550 please use RNAM oldname|newname";
inline constexpr char kAbout[] = "200 Norvo server program";
}  // namespace session

// Log-in: USER, PASS, PAS6, PASA, RSPC, TEMP (login.cpp).
namespace login {
inline constexpr char kMustTls[] = "500 must use tls or ssl login";
inline constexpr char kBadUserName[] = "500 bad user name found";
inline constexpr char kBadPassword[] = "500 bad password found";
inline constexpr char kUserEmpty[] = "500 user name is empty";
inline constexpr char kUserEmptyPasa[] = "500 empty username found";
inline constexpr char kLoginFailed[] = "550 Login failed";
inline constexpr char kBadParameters[] = "550 Login failed for bad parameters";
inline constexpr char kBackupFailed[] = "550 Login failed for backup mode";
inline constexpr char kFakeOk[] = "230 Login OK |4 1";
inline constexpr char kFakeBusy[] = "230 Server busy |1 1";
inline constexpr char kEmptyRespcode[] = "550 empty response code";
inline constexpr char kBadParameter[] = "500 bad parameter";
}  // namespace login

// AUTH, FEAT and OPTS (featauth.cpp).
namespace auth {
inline constexpr char kAuthOk[] = "234 AUTH command OK, initializing SSL connection";
inline constexpr char kAuthAlready[] = "500 already in tls or ssl connect";
inline constexpr char kAuthBadParameters[] = "550 bad parameters";
inline constexpr char kOptsBadParameters[] = "450 bad parameters";
inline constexpr char kOptsUtf8[] = "200 UTF8 is ready";
inline constexpr char kOptsMlst[] = "200 MLST OPTS size;modify;type;";
inline constexpr char kOptsUnknown[] = "245 unknown command";
}  // namespace auth

// Command protect: CINT, NEXP (cmdprotect.cpp).
namespace protect {
inline constexpr char kKeyRefused[] = "450 command protect disabled or key already exist";
inline constexpr char kBadParameter[] = "550 bad parameter found";
inline constexpr char kKeyFailed[] = "550 command protect failed unknown";
inline constexpr char kNotReady[] = "550 0 not ready";
}  // namespace protect

// Message board: ABBS, GBBS, DBBS (bbsboard.cpp).
namespace board {
inline constexpr char kNotActive[] = "500 bbs not active";
inline constexpr char kBadParameter[] = "500 bad parameter";
inline constexpr char kDisabled[] = "550 BBS is disabled";
inline constexpr char kUnknownError[] = "200 unknwon error";
inline constexpr char kCleared[] = "200 command done";
}  // namespace board

// Status report and lists: INFO, FSLS, DUMP (statuscmds.cpp).
namespace status {
inline constexpr char kUseDump[] = "550  please use dump command";  // two blanks
inline constexpr char kOutOfRange[] = "450 out of range";
inline constexpr char kNotReady[] = "450 not ready";
inline constexpr char kNotActive[] = "450 session not active";
inline constexpr char kDumpShortUsage[] = "450 usage: dump service  ip-protocol postion";
inline constexpr char kDumpTypeRange[] = "450 type out of range";
inline constexpr char kDumpBadParameter[] = "450 bad parameter";
// The usage of DUMP; its fourth line has no code.
inline constexpr char kDumpUsage[] =
    "450-usage: dump service ip-protocol [postion]\r\n"
    "450-service 0=ftp session list\r\n"
    "450-service 1=http session list\r\n"
    "service 2=mapfile list\r\n"
    "450-service 3=thread pool list\r\n"
    "450-service 4=ftp ip wall list\r\n"
    "450-service 5=http ip wall list\r\n"
    "450-service 6=ftp login fail list\r\n"
    "450-service 7=ftp connect list\r\n"
    "450-service 8=http connect list\r\n"
    "450-service 9=ftp success lonin list\r\n"
    "450-service 10=http normal vistor list\r\n"
    "450-service 11=ftp download and upload list[6:upload]\r\n"
    "450-service 12=econn session list\r\n"
    "450-Exp:dump 0 6\r\n"
    "450-Exp:dump 7 4\r\n"
    "450 .\r\n";
}  // namespace status

// Administration commands and recent-client lists (admincmds.cpp).
namespace admin {
inline constexpr char kKillUsage[] =
    "450-usage: kill type position\r\n"
    "450-type 1=ftp ipv4 type 2=ftp ipv6 3=http\r\n"
    "450 .\r\n";
inline constexpr char kKillOutOfRange[] = "550 out of range";
inline constexpr char kKillSkipped[] = "200 skipped";
inline constexpr char kProtectFail[] = "550 command protect fail";
inline constexpr char kShutOk[] = "200 system command ok";
inline constexpr char kShutNoStarter[] = "500 no system call found";
inline constexpr char kFirewallClean[] = "200 firewall clean";
inline constexpr char kResendMail[] = "200 resend dns mail";
inline constexpr char kSnapEnd[] = "========End of norvo service snap========";
}  // namespace admin

// Backup-mode and resource commands: BKUP, ADIR, RCPY, EDIR, SAVS, LDIR, LFIL, GTOP, GHOT,
// ATOP, AHOT (backupcmds.cpp).
namespace backup {
inline constexpr char kDone[] = "200 done";
inline constexpr char kProtectFail[] = "550 command protect fail";
inline constexpr char kBadParameter[] = "450 bad parameter";             // ADIR
inline constexpr char kUnsafeParameter[] = "450 unsafe parameter";       // ADIR
inline constexpr char kUnsafePathfile[] = "450 unsafe pathfile";         // ADIR
inline constexpr char kSecurityError[] = "450 security error";           // ADIR
inline constexpr char kMakeDirFailed[] = "450 failed to make directory";
inline constexpr char kMakeSubDirFailed[] = "450 failed to make sub directory";
inline constexpr char kBadParameters[] = "500 bad parameters";           // RCPY
inline constexpr char kUnknownTaskType[] = "500 unkown task type";
inline constexpr char kNeedAdmin[] = "500 need admin account";
inline constexpr char kCommandDone[] = "200 command done";
inline constexpr char kUnsafePathfile500[] = "500 unsafe pathfile";      // RCPY
inline constexpr char kBadLocalDir[] = "550 bad local dir";
inline constexpr char kQueued[] = "%d command done";                     // 200 queued, 500 not
inline constexpr char kUnsupported[] = "450 unsupport command";
inline constexpr char kVdirExists[] = "200 vdir exist";                  // EDIR
inline constexpr char kEdirUnsafe[] = "500 unsafe parameter";
inline constexpr char kNotExist[] = "500 not exist";
inline constexpr char kCommandOk[] = "200 command ok";                   // SAVS, ATOP, AHOT
inline constexpr char kResourceFolder[] = "%d %s";                       // LDIR: 201 with a file, 200 without
inline constexpr char kResourceText[] = "200 %s";                        // LFIL, GTOP, GHOT
inline constexpr char kNoDirFound[] = "450 no dir found";
inline constexpr char kClearTop[] = "200 clear top resource";
inline constexpr char kClearHot[] = "200 clear hot resource";
inline constexpr char kAtopBadParameter[] = "500 bad parameter";
inline constexpr char kNoResource[] = "500 no resource";
}  // namespace backup

}  // namespace ftp_reply

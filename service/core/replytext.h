// The reply texts of the control protocol, one block per command group. They are the
// system's own texts, compared by clients and tests: keep them byte for byte. Each is a reply
// without its last CR LF, which the reply function adds; those with '%' are the formats
// replyLine fills in. The refusals of the access rules are in commandtable.h.
#pragma once

#include <cinttypes>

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
inline constexpr char kMultiCommand[] = "426 aborted by multi command";  // CLST with bytes after it
inline constexpr char kNotZero[] = "550 not zero ";                      // CGET, CPUT likewise
inline constexpr char kAccessLevelXsec[] = "200 access level:%d %d 0 0 %d";  // XSEC
inline constexpr char kPwd[] = "257 \"%s\" is current path";
// MKEY: 220, or 221 when TLS is a must.
inline constexpr char kShakeFirst[] = "%d %x %" PRIx64 " %x %d %" PRIx64 " %" PRIx64 " |%d";
inline constexpr char kAccessLevel[] = "200 access level |%d %d";    // ACCS
inline constexpr char kSimpleList[] = "201 Simple list mode is %s";  // SLST
inline constexpr char kShakeCode[] = "200 %" PRId64 " %d";           // SHAK
inline constexpr char kVersion[] = "200 %d %d %u %u";                // VERS
inline constexpr char kCchk[] = "200 %" PRIx64 " %" PRIx64;          // CCHK
inline constexpr char kTest[] = "200 %d";                            // TEST: the probe code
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
// A session whose work cannot be confined to the account, or whose connection already worked
// for another account, is refused and closed: a new connection logs in.
inline constexpr char kNotConfined[] =
    "550 Login failed, the session cannot be confined to the account";
inline constexpr char kOtherAccount[] =
    "550 Login failed, this connection worked for another account; log in on a new one";
inline constexpr char kFakeOk[] = "230 Login OK |4 1";
inline constexpr char kFakeBusy[] = "230 Server busy |1 1";
inline constexpr char kEmptyRespcode[] = "550 empty response code";
inline constexpr char kBadParameter[] = "500 bad parameter";
inline constexpr char kLoginOk[] = "230 Login OK |%d %d";  // access level, administrator
// USER in backup mode.
inline constexpr char kUserOkBackup[] =
    "331 Backup user name ok,need password|%x %x %x %" PRIx64 " %d 1 %d %d %" PRIx64 " %x %x";
inline constexpr char kUserOk[] =
    "331 User name ok,need password|%x %x %x %" PRIx64 " %d 0 %d %d %" PRIx64 " %x %x";
inline constexpr char kPasaOk[] = "230 %d %d %x %x %x %d %d %d|%s";  // PASA
inline constexpr char kRespcodeDigest[] = "200 %s";                  // RSPC
inline constexpr char kTempChanged[] = "200 Temp account status changed to:%d";
inline constexpr char kTempStatus[] = "200 Temp account status:%d";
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
inline constexpr char kFeatFirst[] = "211-Extensions supported";  // the feature lines follow
inline constexpr char kFeatLast[] = "211 End";
// The feature lines of FEAT, each with its CR LF, in the order of the list.
inline constexpr char kFeatProt[] = " PROT\r\n";  // with TLS offered
inline constexpr char kFeatText[] = " UTF8\r\n MDTM\r\n MLST size*;modify*;type*;\r\n";
inline constexpr char kFeatAuth[] = " AUTH\r\n";  // with TLS offered, not implicit
inline constexpr char kFeatData[] = " SIZE\r\n CONN\r\n RESP\r\n";
inline constexpr char kFeatExtendedPort[] = " EPSV\r\n EPRT\r\n";  // IPv6 only
inline constexpr char kFeatRestart[] = " REST STREAM\r\n MFMT\r\n";
inline constexpr char kFeatClst[] = " CLST\r\n";  // with the extended commands
inline constexpr char kFeatMlsd[] = " MLSD\r\n";  // IPv6 only
}  // namespace auth

// Command protect: CINT, NEXP (cmdprotect.cpp).
namespace protect {
inline constexpr char kKeyRefused[] = "450 command protect disabled or key already exist";
inline constexpr char kBadParameter[] = "550 bad parameter found";
inline constexpr char kKeyFailed[] = "550 command protect failed unknown";
inline constexpr char kNotReady[] = "550 0 not ready";
// CINT: server value, drawn value.
inline constexpr char kKeyValues[] = "200 %" PRIx64 " %" PRIx64 "";
inline constexpr char kCounter[] = "200 %u";  // NEXP
}  // namespace protect

// Message board: ABBS, GBBS, DBBS (boardcmds.cpp).
namespace board {
inline constexpr char kNotActive[] = "500 bbs not active";
inline constexpr char kBadParameter[] = "500 bad parameter";
inline constexpr char kDisabled[] = "550 BBS is disabled";
inline constexpr char kUnknownError[] = "200 unknwon error";
inline constexpr char kCleared[] = "200 command done";
// GBBS: between the administrators' and the users' posts.
inline constexpr char kListSeparator[] = "200-========";
inline constexpr char kListEnd[] = "200 .";
inline constexpr char kPosted[] = "200 command %s";  // ABBS: ok or fail
inline constexpr char kBoardLine[] = "200-%s\r\n";   // a line of the board's list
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
// The closing lines of DUMP, by its service number.
inline constexpr char kDumpEnd0[] = "200 ftp ipv%d session list %s";
inline constexpr char kDumpEnd1[] = "200 http session list %s";
inline constexpr char kDumpEnd2[] = "200 mapfile list %s";
inline constexpr char kDumpEnd3[] = "200 thread pool list %s";
inline constexpr char kDumpEnd4[] = "200 ftp ip_wall list %s";
inline constexpr char kDumpEnd5[] = "200 http ip_wall list %s";
inline constexpr char kDumpEnd6[] = "200 ftp bad login ip list %s";
inline constexpr char kDumpEnd7[] = "200 ftp connect (%d) list %s";
inline constexpr char kDumpEnd8[] = "200 http connect (%d) list %s";
inline constexpr char kDumpEnd9[] = "200 ftp success login (%d) list %s";
inline constexpr char kDumpEnd10[] = "200 http normal vistor list %s";
inline constexpr char kDumpEnd11[] = "200 ftp %s operation list %s";
inline constexpr char kDumpEnd12[] = "200 econn session list (%d) %s";
inline constexpr char kDumpEnd13[] = "200 econn wait session list (%d) %s";
inline constexpr char kDumpEndAccounts[] = "200 ftp account list %s temp_account:%d";
// The lines of INFO in the order of the reply, each with its CR LF.
inline constexpr char kInfoVersion[] = "200-norvo server [w] %d.%02d release:%d.%d.%d(%d)\r\n";
inline constexpr char kInfoPorts[] =
    "200-ftp port:%hu-%hu implicit mode:%d[%hu:%hu] fixed data port:%hu-%hu http "
    "stream:%hu-%hu ssl %hu-%hu\r\n";
inline constexpr char kInfoSessions[] =
    "200-ftp ipv4:%d(%d) ipv6:%d(%d) max ftp user:%d active %d:%d connect:%" PRId64
    " login succ:%" PRId64 " fail:%" PRId64 " handle:%u unsafe limit pasv port range:%u\r\n";
inline constexpr char kInfoTraffic[] = "200-ftp down:%" PRId64 " up:%" PRId64 " connect:%" PRId64
                                       " deny:%" PRId64 " disk error: %" PRId64 ":%" PRId64 "\r\n";
inline constexpr char kInfoOptions[] =
    "200-ftp option: list extend:%d auto release map:%d no internet map:%d bbs:%d extend "
    "security:%d(%" PRId64 ") temp_account:%d active account:%d [max pos:%d]\r\n";
inline constexpr char kInfoHttp[] = "200-http stream max user:%d active:%d:%d transfer:%" PRId64
                                    " connect:%" PRId64 " deny: %" PRId64 "\r\n";
inline constexpr char kInfoMemoryPool[] = "200-memory pool: %s\r\n";
inline constexpr char kInfoSystem[] =
    "200-system memory:%" PRId64 " :%" PRId64 " :%" PRId64 " CPU:%" PRId64 ".%03d [%" PRId64
    ".%03d] (%" PRId64 ": %.4f%%)\r\n";
inline constexpr char kInfoEconn[] =
    "200-econn accept:%" PRId64 ":%" PRId64 " deny:%" PRId64 ":%" PRId64 " call:%" PRId64 "\r\n";
inline constexpr char kInfoAddressMail[] =
    "200-ipv6 mail dns:%d[%s] hour:%d mode=%s last result:%d [succ:%" PRId64 " fail:%" PRId64
    " zero:%" PRId64 " code=%d] %s\r\n";
inline constexpr char kInfoBackup[] =
    "200-auto backup:%d[%s] bytes:%" PRId64 " succ:%d fail:%d\r\n";
inline constexpr char kInfoIo[] = "200-io daemon:[%s] bytes:%" PRId64 " list size:%u\r\n";
inline constexpr char kInfoThreadPool[] = "200-%s\r\n";  // the pool's own status text
inline constexpr char kInfoMap[] = "200-file map max: %u active: %u long: %u warning:%u\r\n";
inline constexpr char kInfoFirewall[] =
    "200-ftp firewall:%s (ip %d:%d) black ip num:%u-%u list:%u http firewall:%s (ip %d:%d) "
    "black ip num:%u-%u list:%u random response:%d\r\n";
inline constexpr char kInfoProtect[] =
    "200-command protect:%d command channel:%d joint crc:%d "
    "error:%" PRId64 " log level:%d\r\n";
inline constexpr char kInfoLogSize[] =
    "200-Daemon log size limit:%" PRId64 "MB, real: %" PRId64 "MB %" PRId64 "MB %" PRId64
    "MB ftp:%" PRId64 "MB web:%" PRId64 "MB\r\n";
inline constexpr char kInfoStart[] = "200 service start: %s\r\n";
// The head of a session's line (FSLS, DUMP 0): the last line of FSLS, else a list line.
inline constexpr char kSessionHeadLast[] = "200 %d[%x] login:%s login type:%d_%d admin:%d";
inline constexpr char kSessionHead[] = "200-%d[%x] login:%s login type:%d_%d socket:%d admin:%d";
// The lines of DUMP's lists, each with its CR LF.
inline constexpr char kThreadLine[] =
    "200-thread %d id=%u [unique=%x] status=%s type=%d kill=%d\r\n";
inline constexpr char kAccountLine[] =
    "200-Account type=%s username=%s login ip:%s at %s ,backup mode=%s level=%d [%d]\r\n";
inline constexpr char kWallLine[] = "200-%d ip=%s time=%s type=%s\r\n";
inline constexpr char kRecordLine[] = "200-%s: %s time:%s [%" PRIu64 "]\r\n";
inline constexpr char kRecordDetailLine[] = "200-%d type=%d ip=%s time=%s times=%" PRIu64 " \r\n";
inline constexpr char kEconnWaitLine[] = "200-%d ip=%s status=%d time=%s ssl=%d\r\n";
inline constexpr char kEconnPendingLine[] = "200-%d ip=%s start time=%s buff size=%d\r\n";
}  // namespace status

// Administration commands and recent-client lists (admincmds.cpp).
namespace admin {
inline constexpr char kKillUsage[] =
    "450-usage: kill type position\r\n"
    "450-type 1=ftp ipv4 type 2=ftp ipv6 3=http\r\n"
    "450 .\r\n";
inline constexpr char kKillOutOfRange[] = "550 out of range";
inline constexpr char kKillFtpDone[] = "%d done";  // 201 (IPv4) or 202 (IPv6)
inline constexpr char kKillHttpDone[] = "203 done";
inline constexpr char kKillSkipped[] = "200 skipped";
inline constexpr char kProtectFail[] = "550 command protect fail";
inline constexpr char kShutOk[] = "200 system command ok";
inline constexpr char kShutNoStarter[] = "500 no system call found";
inline constexpr char kFirewallClean[] = "200 firewall clean";
inline constexpr char kResendMail[] = "200 resend dns mail";
inline constexpr char kAccountListEnd[] = "200 ftp account list";  // VFUL
// The closing lines of the recent-client lists.
inline constexpr char kFtpConnectList[] = "200 ftp connect list";     // VFCL
inline constexpr char kFtpLoginList[] = "200 ftp login user list";    // VFLS
inline constexpr char kHttpConnectList[] = "200 http connect list";   // VHLS
inline constexpr char kBadLoginList[] = "200 ftp bad login ip list";  // VBLS
inline constexpr char kHttpUserList[] = "200 http normal user list";  // WNLS, WLLS
inline constexpr char kDownloadList[] = "200 ftp download list";      // FDLS
inline constexpr char kUploadList[] = "200 ftp upload list";          // FULS
inline constexpr char kSnapDone[] = "200 snap done:%s";               // the snapshot's file name
inline constexpr char kSnapFailed[] = "500 snap failed:%s";
inline constexpr char kSnapEnd[] = "========End of norvo service snap========";
inline constexpr char kHttpPorts[] = "%d %u %d 0 %u 0 501";  // HTTP, ROOT: 200, or 211 for HTTPS
// The lines of the recent-account list, each with its CR LF.
inline constexpr char kRecentAccountNever[] = "200-Account_%s[%s] --\r\n";
inline constexpr char kRecentAccount[] = "200-Account_%s[%s] time:%s ip:%s backup:%s level:%d\r\n";
}  // namespace admin

// Backup-mode and resource commands: BKUP, ADIR, RCPY, EDIR, SAVS, LDIR, LFIL, GTOP, GHOT,
// ATOP, AHOT (backupcmds.cpp).
namespace backup {
inline constexpr char kDone[] = "200 done";
inline constexpr char kProtectFail[] = "550 command protect fail";
inline constexpr char kBadParameter[] = "450 bad parameter";        // ADIR
inline constexpr char kUnsafeParameter[] = "450 unsafe parameter";  // ADIR
inline constexpr char kUnsafePathfile[] = "450 unsafe pathfile";    // ADIR
inline constexpr char kSecurityError[] = "450 security error";      // ADIR
inline constexpr char kMakeDirFailed[] = "450 failed to make directory";
inline constexpr char kMakeSubDirFailed[] = "450 failed to make sub directory";
inline constexpr char kBadParameters[] = "500 bad parameters";  // RCPY
inline constexpr char kUnknownTaskType[] = "500 unkown task type";
inline constexpr char kNeedAdmin[] = "500 need admin account";
inline constexpr char kCommandDone[] = "200 command done";
inline constexpr char kUnsafePathfile500[] = "500 unsafe pathfile";  // RCPY
inline constexpr char kBadLocalDir[] = "550 bad local dir";
inline constexpr char kQueued[] = "%d command done";  // 200 queued, 500 not
inline constexpr char kUnsupported[] = "450 unsupport command";
inline constexpr char kVdirExists[] = "200 vdir exist";  // EDIR
inline constexpr char kEdirUnsafe[] = "500 unsafe parameter";
inline constexpr char kNotExist[] = "500 not exist";
inline constexpr char kCommandOk[] = "200 command ok";  // SAVS, ATOP, AHOT
inline constexpr char kResourceFolder[] = "%d %s";      // LDIR: 201 with a file, 200 without
inline constexpr char kResourceText[] = "200 %s";       // LFIL, GTOP, GHOT
inline constexpr char kNoDirFound[] = "450 no dir found";
inline constexpr char kClearTop[] = "200 clear top resource";
inline constexpr char kClearHot[] = "200 clear hot resource";
inline constexpr char kAtopBadParameter[] = "500 bad parameter";
inline constexpr char kNoResource[] = "500 no resource";
}  // namespace backup

// Data channels: PORT, EPRT, PASV, EPSV, PBSZ, PROT (datacmds.cpp).
namespace data {
inline constexpr char kPleaseUseEprtCommand[] = "450 please use eprt command";
inline constexpr char kPleaseUsePassiveConnectPort[] =
    "550 please use passive connect , port is disabled";
inline constexpr char kBadParameters[] = "500 bad parameters";
inline constexpr char kBadParametersType[] = "500 bad parameters type";
inline constexpr char kBadParametersRange[] = "500 bad parameters range";
inline constexpr char kPortNumber[] = "500 port number";
inline constexpr char kPortCommandDone[] = "200 port command done";
inline constexpr char kBadParametersOfEprt[] = "450 bad parameters of eprt";
inline constexpr char kPortOutOfRange[] = "450 port out of range";
inline constexpr char kEprtCommandOk[] = "200 eprt command ok";
inline constexpr char kPleaseUseEpsvCommand[] = "450 please use epsv command";
inline constexpr char kFailedToEnterPassiveMode[] = "500 Failed to enter passive mode";
inline constexpr char kFailedToEnterExtendPassive[] = "450 Failed to enter extend passive mode";
inline constexpr char kUnkownCommand[] = "550 unkown command";
inline constexpr char kParameterMustBeZero[] = "450 parameter must be zero";
inline constexpr char kPbsz0[] = "200 PBSZ=0";
inline constexpr char kNeedTlsOrSslConnect[] = "550 need tls or ssl connect";
inline constexpr char kBadParameters450[] = "450 bad parameters";
inline constexpr char kBadParameter[] = "450 bad parameter";
inline constexpr char kProtPrivate[] = "200 data protection level set to \"private\"";
inline constexpr char kProtClear[] = "200 data protection level set to \"clear\"";
inline constexpr char kPassiveMode[] = "227 Entering passive mode (%u,%u,%u,%u,%u,%u)";
inline constexpr char kExtendPassiveMode[] = "229 Entering extend pasv mode (|||%u|)";
}  // namespace data

// Extended connections: CONN, CONS, MODC, RESP (econncmds.cpp).
namespace econn {
inline constexpr char kPleaseUseConnCommand[] = "450 please use conn command";
inline constexpr char kBadParameterFound[] = "450 bad parameter found";
inline constexpr char kFailedToEnterExtendConnect[] = "550 failed to enter extend-connect mode";
inline constexpr char kBadParameter[] = "450 bad parameter";
inline constexpr char kBadParameter500[] = "500 bad parameter";
// CONN, CONS without parameter.
inline constexpr char kPortBadParameter[] = "450 %u bad parameter found";
inline constexpr char kEconnReady[] = "222 %x %x %" PRIx64;  // port, session index, server value
inline constexpr char kModeC[] = "200 set mode c to %s";
inline constexpr char kResponse[] = "200 reponse:%s";
}  // namespace econn

// Folder and file information: CWD, CDUP, REST, SIZE, MDTM, MLST, SIZT, F256, GIP6 (infocmds.cpp).
namespace info {
inline constexpr char kBadParameter[] = "450 bad parameter";
inline constexpr char kUnsafeParameter[] = "450 unsafe parameter";
inline constexpr char kUnknownParameter[] = "450 unknown parameter";
inline constexpr char kNoSuchDirectory[] = "450 no such directory";
inline constexpr char kDirectoryTooLong[] = "450 directory too long";
inline constexpr char kDirectoryTooLongOrUnsafe[] = "450 directory too long or unsafe";
inline constexpr char kBadParameters[] = "450 bad parameters";
inline constexpr char kFileNotExist[] = "450 file not exist";
inline constexpr char kFileNotExist550[] = "550 file not exist";
inline constexpr char kBadItem[] = "450 bad item";
inline constexpr char kItemNotExist[] = "550 item not exist";
inline constexpr char kFileNotExist500[] = "500 file not exist";
inline constexpr char kBadParameter550[] = "550 bad parameter";
inline constexpr char kBadFilename[] = "550 bad filename";
inline constexpr char kBadDirectory[] = "550 bad directory";
inline constexpr char kBadLocalDirectory[] = "550 bad local directory";
inline constexpr char kFileNotExistOrFailed[] = "550 file not exist or failed to open";
inline constexpr char kServerBusy1[] = "550 server busy 1";
inline constexpr char kUnknownError[] = "450 unknown error";
inline constexpr char kIpv6WasDisabled[] = "550 ipv6 was disabled";
inline constexpr char kFailedToGetLocalIpv6[] = "450 failed to get local ipv6 address";
// GIP6 with Gip6_all: after the "200-" address lines.
inline constexpr char kAddressLineHead[] = "200-";  // GIP6's list: one address a line
inline constexpr char kAddressListEnd[] = "200 .";
inline constexpr char kCwdCurrent[] = "250 \"%s\" is current working directory";
inline constexpr char kCurrentDirectory[] = "250 \"%s\" is current directory";
inline constexpr char kRestAt[] = "350 reset at %" PRId64;
inline constexpr char kNumber213[] = "213 %" PRId64;  // SIZE, MDTM
inline constexpr char kMlstDir[] = "250- Listing\r\n Type=dir;Modify=%" PRId64 "; %s\r\n250 End";
inline constexpr char kMlstFile[] =
    "250- Listing\r\n Type=file;Size=%" PRId64 ";Modify=%" PRId64 "; %s\r\n250 End";
// Size, creation and modification time.
inline constexpr char kSizt[] = "201 %" PRId64 " %" PRId64 " %" PRId64;
inline constexpr char kText200[] = "200 %s";  // F256, GIP6
}  // namespace info

// File management in backup mode: DELE, SETT, MFMT, RNAM, MKD, RMD (filemgmt.cpp).
namespace files {
inline constexpr char kCommandProtectFail[] = "550 command protect fail";
inline constexpr char kBadParameters[] = "450 bad parameters";
inline constexpr char kFileNotExist[] = "550 file not exist";
inline constexpr char kDeleteFailed[] = "550 delete failed";
inline constexpr char kSuccessDeleteFile[] = "250 success delete file";
inline constexpr char kBadParameters2[] = "450 bad parameters [2]";
inline constexpr char kResetFileTimeFailed[] = "500 reset file time failed";
inline constexpr char kBadParametersOfTime[] = "450 bad parameters of time";
inline constexpr char kFailedToResetModifyTime[] = "550 failed to reset modify time";
inline constexpr char kSuccessResetModifyTime[] = "213 success reset modify time";
inline constexpr char kOldfileNewfile[] = "550 oldfile|newfile";
inline constexpr char kFailedToGetCurrentWork[] = "550 failed to get current work dir";
inline constexpr char kCommandFailed[] = "550 command failed";
inline constexpr char kCommandOk[] = "200 command ok";
inline constexpr char kBadParameter[] = "550 bad parameter";
inline constexpr char kBadParameterForMkd[] = "550 bad parameter for mkd";
inline constexpr char kSecurityError[] = "500 security error";
inline constexpr char kCommandFailed500[] = "500 command failed";
inline constexpr char kCommandOk250[] = "250 command ok";
inline constexpr char kFileTimes[] = "200 %lld %lld ";  // SETT
}  // namespace files

// Listings: LIST, NLST, MLSD, CLST (listings.cpp).
namespace listing {
inline constexpr char kTransferAbort[] = "426 transfer abort";
inline constexpr char kUnsafeParameter[] = "426 unsafe parameter";
inline constexpr char kDirNotExist[] = "426 dir not exist";
inline constexpr char kBadPathfileFound[] = "500 bad pathfile found";
inline constexpr char kBadConnectTypeFound[] = "426 bad connect type found";
inline constexpr char kListFailed[] = "426 List failed";
inline constexpr char kUnknownErrorFound[] = "460 unknown error found";
inline constexpr char kBadDirFound[] = "450 bad dir found";
inline constexpr char kDirNotExistOrUnknown[] = "450 dir not exist or unknown error";
inline constexpr char kCompactListEmpty[] = "200 0 0 0 |..";
inline constexpr char kMlsdCompleted[] = "226 MLSD completed";
inline constexpr char kListDone[] = "226 List done";
inline constexpr char kListStart[] = "150 start connect and transfer [%d]";  // the data mode
inline constexpr char kConnectFailed[] = "426 connect failed[%d]";
inline constexpr char kSslConnectFailed[] = "426 ssl connect failed[%d]";
// CLST of the shares: one line each.
inline constexpr char kCompactShare[] = "200-0 0 %" PRIx64 " |%.*s";
inline constexpr char kCompactSharesEnd[] = "200 0 0 %" PRIx64 " |..";
}  // namespace listing

// Single-file transfers: RETR, STOR, APPE, STOU (transfers.cpp).
namespace transfer {
inline constexpr char kStartConnectAndTransfer[] = "150 start connect and transfer";
inline constexpr char kDataStreamConnectFailed[] = "426 data stream connect failed";
inline constexpr char kDataStreamSslConnectFailed[] = "426 data stream ssl connect failed";
inline constexpr char kServerError11[] = "426 server error 11";
inline constexpr char kFileTransferFailed[] = "426 file transfer failed";
inline constexpr char kCommandProtectFail[] = "550 command protect fail";
inline constexpr char kConnectModeNotReady[] = "550 connect mode not ready";
inline constexpr char kBadParameters[] = "550 bad parameters";
inline constexpr char kUnsafeFilename[] = "550 unsafe filename";
inline constexpr char kBadPathfile[] = "550 bad pathfile";
inline constexpr char kFileIsBeingWrittenBy[] = "426 file is being written by another upload";
inline constexpr char kTransferDone[] = "226 file transfer done: %" PRId64;
// The share or backup folder no longer is the one found when the configuration was read.
inline constexpr char kFolderMoved[] = "550 folder moved since the service started";
// RETR of a file that cannot be opened, with the reason.
inline constexpr char kFileNotOpened[] = "550 failed to open file: %s";
inline constexpr char kNotRegularFile[] = "not a regular file";
}  // namespace transfer

// Joint transfers: JKEY, RETM, STOM (jointxfer.cpp).
namespace joint {
inline constexpr char kStartConnectAndTransfer[] = "150 start connect and transfer";
inline constexpr char kBadParameter[] = "450 bad parameter";
inline constexpr char kParameterNotReady[] = "550 parameter not ready";
inline constexpr char kConnectModeNotReady[] = "550 connect mode not ready";
inline constexpr char kDataStreamConnectFailed[] = "426 data stream connect failed";
inline constexpr char kDataStreamSslConnectFailed[] = "426 data stream ssl connect failed";
inline constexpr char kBadWorkDirFound[] = "426 bad work dir found";
inline constexpr char kSecurityError[] = "426 security error";
inline constexpr char kFolderMoved[] = "426 folder moved since the service started";
inline constexpr char kJkey[] = "%u %" PRIx64;  // JKEY: 200, or 201 with the joint check
// The answers on the joint connection: request id, sequence, then what the request gives.
inline constexpr char kStat[] = "200 %" PRIx64 " %x %d %" PRId64 " %" PRId64;  // found, size, time
inline constexpr char kDigest[] = "200 %" PRIx64 " %x %d *%s";                 // bytes, digest
inline constexpr char kValue[] = "200 %" PRIx64 " %x %d";  // a folder's test or change: 1 or 0
inline constexpr char kOpened[] = "200 %" PRIx64 " %x 0";
inline constexpr char kOpenFailed[] = "500 %" PRIx64 " %x 0";
}  // namespace joint

// Transfers over the control connection: CGET, CPUT, TFBS (ctrlxfer.cpp).
namespace control_transfer {
inline constexpr char kBadParameters[] = "450 bad parameters";
inline constexpr char kOutOfRange[] = "450 out of range";
inline constexpr char kFailedToGetFileTail[] = "550 failed to get file tail";
inline constexpr char kTailEmpty[] = "450 0";
inline constexpr char kTailFailed[] = "500 0 failed";
inline constexpr char kTail[] = "200  %d %" PRId64 " * %s";  // TFBS (two blanks)
}  // namespace control_transfer

// Check benchmarks: T256, TECC (checkbench.cpp).
namespace bench {
inline constexpr char kBenchmarkFailed[] = "500 benchmark failed";
inline constexpr char kCrcRate[] = "200 Crc rate : %u ms per GB :%" PRIx64 " ver=%u";  // TECC
inline constexpr char kShaRate[] = "200 %u %s";  // T256: milliseconds, digest
}  // namespace bench

// The map table's and the stream sessions' status lines and the throughput test's arming, for
// the status and administration commands (mapfiles.cpp, websvr.cpp). These carry their CR LF.
namespace stream {
inline constexpr char kMapsNotReady[] = "200 map file not ready.\r\n";
inline constexpr char kMapOutOfRange[] = "200 out of range [max:%u]\r\n";
inline constexpr char kMapNotActive[] = "200 %d [max:%u] item not active\r\n";
inline constexpr char kThroughputArmed[] = "200 1/vn_%" PRIx64 "_%" PRIx64 ".mem\r\n";
inline constexpr char kSessionsNotReady[] = "450 not ready\r\n";
inline constexpr char kSessionOutOfRange[] = "450 out of range\r\n";
inline constexpr char kSessionNotActive[] = "450 session not active\r\n";
// One stream session: the line that answers for one position (200) and the lines of the
// whole list (200-).
inline constexpr char kSessionLine[] =
    "200 %d[%x]  %s debug code:%u %u %u map:%d(%x) transfer:%" PRId64 " file block:%" PRId64
    " file seek:%" PRId64 " file size:%" PRId64 " time:%s data time:%s from:%s\r\n";
inline constexpr char kSessionListLine[] =
    "200-%d[%x] %s debug code:%u %u %u map:%d(%x) transfer:%" PRId64 " file block:%" PRId64
    " file seek:%" PRId64 " file size:%" PRId64 " time:%s data time:%s from:%s\r\n";
}  // namespace stream

}  // namespace ftp_reply

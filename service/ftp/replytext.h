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
inline constexpr char kMultiCommand[] = "426 aborted by multi command";  // CLST with bytes after it
inline constexpr char kNotZero[] = "550 not zero ";  // CGET, CPUT likewise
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
inline constexpr char kFeatFirst[] = "211-Extensions supported";  // the feature lines follow
inline constexpr char kFeatLast[] = "211 End";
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
inline constexpr char kListSeparator[] = "200-========";  // between the administrators' and users' posts
inline constexpr char kListEnd[] = "200 .";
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
inline constexpr char kKillHttpDone[] = "203 done";  // FTP sessions: 201 (IPv4) or 202 (IPv6)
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

// Data channels: PORT, EPRT, PASV, EPSV, PBSZ, PROT (datacmds.cpp).
namespace data {
inline constexpr char kPleaseUseEprtCommand[] = "450 please use eprt command";
inline constexpr char kPleaseUsePassiveConnectPort[] = "550 please use passive connect , port is disabled";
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
}  // namespace data

// Extended connections: CONN, CONS, MODC, RESP (econncmds.cpp).
namespace econn {
inline constexpr char kPleaseUseConnCommand[] = "450 please use conn command";
inline constexpr char kBadParameterFound[] = "450 bad parameter found";
inline constexpr char kFailedToEnterExtendConnect[] = "550 failed to enter extend-connect mode";
inline constexpr char kBadParameter[] = "450 bad parameter";
inline constexpr char kBadParameter500[] = "500 bad parameter";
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
inline constexpr char kAddressListEnd[] = "200 .";  // GIP6 with Gip6_all: after the "200-" address lines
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
}  // namespace joint

// Transfers over the control connection: CGET, CPUT, TFBS (ctrlxfer.cpp).
namespace control_transfer {
inline constexpr char kBadParameters[] = "450 bad parameters";
inline constexpr char kOutOfRange[] = "450 out of range";
inline constexpr char kFailedToGetFileTail[] = "550 failed to get file tail";
inline constexpr char kTailEmpty[] = "450 0";
inline constexpr char kTailFailed[] = "500 0 failed";
}  // namespace control_transfer

// Check benchmarks: T256, TECC (checkbench.cpp).
namespace bench {
inline constexpr char kBenchmarkFailed[] = "500 benchmark failed";
}  // namespace bench

}  // namespace ftp_reply

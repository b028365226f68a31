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

}  // namespace ftp_reply

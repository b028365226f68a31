// The verb table of the control protocol: verb -> command index, and the shared refusal
// rules of the handlers.
#pragma once

#include <cstdint>

class ZR_QornSvr;
class ZR_FtpSession;

constexpr int kCommandUnknown = 128;   // a verb of 3 or 4 characters not in the table
constexpr int kCommandBadLength = 129; // a verb shorter than 3 or longer than 4 characters
constexpr unsigned kClientVersion = 430;  // service version x 100 as the replies give it
constexpr unsigned kVersProtocol = 1172;

// Command indices the loop and other handlers refer to by name.
enum ZR_CommandIndex : int {
    kCmdUser = 0, kCmdPass = 2, kCmdPas6 = 3, kCmdPasa = 4, kCmdAuth = 8, kCmdCwd = 12,
    kCmdRetr = 21, kCmdAbor = 22, kCmdList = 25, kCmdNlst = 26, kCmdMlsd = 27, kCmdStor = 36,
    kCmdStou = 37, kCmdF256 = 51, kCmdClst = 119, kCmdCget = 120, kCmdCput = 121,
};

// Command index of an upper-cased verb. With noCmdExtend, CGET, CLST and CPUT are unknown.
int commandIndex(const char* verb, bool noCmdExtend);

// Reply texts of the shared rules and of the loop.
namespace ftp_reply {
inline constexpr char kLoginFirst[] = "550 login first\r\n";
inline constexpr char kUnknownCommand[] = "550 unknown command\r\n";
inline constexpr char kRetiredCommand[] = "550  unknown command\r\n";   // two blanks
inline constexpr char kUnkownCommand[] = "550 unkown command\r\n";      // unknown verb
inline constexpr char kUnkonwnCommand[] = "550 unkonwn command\r\n";    // MKEY after login
inline constexpr char kAttack[] = "550 fatal error of command attack\r\n";
inline constexpr char kCommandOk[] = "200 Command OK\r\n";
inline constexpr char kAborOk[] = "226 Command OK\r\n";
inline constexpr char kModeOk[] = "200 command ok\r\n";
inline constexpr char kSyst[] = "200 UNIX Type:L8\r\n";
inline constexpr char kTypeI[] = "200 type set to I\r\n";
inline constexpr char kTypeNone[] = "200 no parameter , set to I\r\n";
inline constexpr char kTypeOther[] = "200 type must be I\r\n";
inline constexpr char kShakAfterLogin[] = "550 use before login\r\n";
inline constexpr char kCchkOld[] = "500 old command , please update your client program\r\n";
inline constexpr char kNeedBackup[] = "550 must be in backup mode\r\n";
inline constexpr char kUseRnam[] = "550 please use RNAM oldname|newname\r\n";
inline constexpr char kAbout[] = "200 Norvo server program\r\n";
inline constexpr char kMultiCommand[] = "426 aborted by multi command\r\n";
inline constexpr char kNotZero[] = "550 not zero \r\n";
}  // namespace ftp_reply

// Sends a fixed reply (65 s, logged); false (and stopRequested) when it cannot be sent.
bool sendFixed(ZR_QornSvr* server, int index, int family, const char* text);

// The shared refusals: before login "550 login first"; with proxy also the proxy account
// "550 unknown command". Both count in refusedCount. Returns true when the command was
// refused (ok then tells whether the reply went out).
bool sharedRuleRefuses(ZR_QornSvr* server, int index, int family, bool proxyToo, bool& ok);

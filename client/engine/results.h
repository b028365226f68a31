// The engine's result codes by name, with what each means in words for the user.
//
// A code means something only together with the operation that returned it (-3 of a log-in
// is not -3 of a TCP connect), so each table belongs to one operation. The engine returns the
// named values and its callers compare the names; the values themselves appear in the logs.
// The main window shows the words of the log-in and slot tables in its log, its status line
// and its message boxes. The short error text that a slot keeps beside a result stays the
// engine's own.
#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <string>

namespace engine_result {

// Results of a slot's log-in (ZR_QornClient::Login): name, value, meaning.
#define NORVO_LOGIN_RESULTS(X)                                                                  \
    X(kLoginDone, 1, "logged in")                                                               \
    X(kLoginBadSettings, -1,                                                                    \
      "the connection settings are incomplete or the address cannot be resolved")               \
    X(kLoginNoSession, -2, "the client could not prepare its connection")                       \
    X(kLoginConnectFailed, -3,                                                                  \
      "the service could not be reached: wrong address or port, or the service is not running") \
    X(kLoginNoWelcome, -4, "the service sent no welcome line")                                  \
    X(kLoginWelcomeStyle, -5, "the welcome line is not that of a Norvo service")                \
    X(kLoginBadWelcome, -6,                                                                     \
      "the service refused the connection or its welcome line is not understood")               \
    X(kLoginShakeCode, -7, "the service's shake code differs from the configured one")          \
    X(kLoginNoAuthReply, -11, "the service did not answer the request for TLS")                 \
    X(kLoginAuthRefused, -12, "the service does not offer TLS")                                 \
    X(kLoginTlsFailed, -13,                                                                     \
      "the TLS handshake failed or the service's certificate is not trusted")                   \
    X(kLoginNoUserReply, -21, "the service did not answer the user name")                       \
    X(kLoginUserRefused, -22, "the service refused the user name")                              \
    X(kLoginUserStyle, -23, "the service's answer to the user name is not understood")          \
    X(kLoginUserNumbers, -24, "the service's answer to the user name lacks its numbers")        \
    X(kLoginVersionTooLow, -25, "the service's version is too old for this client")             \
    X(kLoginProtectNeeded, -27,                                                                 \
      "the service demands command protection: enable it in the client's settings")             \
    X(kLoginProofFailed, -30, "the password proof could not be made")                           \
    X(kLoginNoPasswordReply, -41, "the service did not answer the password")                    \
    X(kLoginRefused, -42, "wrong user name, password or response code")                         \
    X(kLoginRspcFormat, -44, "the response-code request could not be made")                     \
    X(kLoginRspcNoReply, -45, "the service did not answer the response-code request")           \
    X(kLoginRspcRefused, -46, "the service refused the response-code request")                  \
    X(kLoginRspcStyle, -47, "the service's response-code answer is not understood")             \
    X(kLoginRspcMismatch, -48,                                                                  \
      "the service's response-code answer is wrong: check the response code")                   \
    X(kLoginProtectInit, -49, "the service did not answer the command-protection set-up")       \
    X(kLoginReplyStyle, -50,                                                                    \
      "the service's log-in answer is not understood or its response code is wrong")            \
    X(kLoginSetupFailed, -51, "the service did not answer a set-up command after the log-in")   \
    X(kLoginSetupRefused, -52, "the service refused a set-up command after the log-in")         \
    X(kLoginRespNoReply, -61, "the service did not answer the response-line request")           \
    X(kLoginRespRefused, -62, "the service refused the response-line request")                  \
    X(kLoginHttpNoReply, -65, "the service did not answer the stream-port request")             \
    X(kLoginHttpRefused, -66, "the service refused the stream-port request")                    \
    X(kLoginHttpShort, -67, "the service's stream-port answer is too short")                    \
    X(kLoginHttpStyle, -68, "the service's stream-port answer is not understood")               \
    X(kLoginHttpPort, -69, "the service named an unusable stream port")                         \
    X(kLoginStopped, -111, "stopped by the user or by a disconnect")

// Results that every slot operation shares.
#define NORVO_SLOT_RESULTS(X)                                   \
    X(kStopped, -111, "stopped by the user or by a disconnect") \
    X(kNoFinalReply, -555, "the service did not answer at the end of the transfer: connection lost")

// Whether a slot may start a task's work (slotUsable), the data buffer the work needs, and
// the result read from a slot that the engine does not have.
#define NORVO_SLOT_STATE_RESULTS(X)                                                     \
    X(kSlotUsable, 1, "the slot is logged in and its connection usable")                \
    X(kNotActive, -1, "the slot is not logged in")                                      \
    X(kNeedLogin, -2, "the slot's log-in is not complete or its session is not usable") \
    X(kSessionBroken, -3, "the slot's control connection is broken")                    \
    X(kNoListBuffer, -10, "the listing left no data buffer")                            \
    X(kNoDataBuffer, -13, "the slot's data buffer could not be allocated")              \
    X(kNoSlot, -10000, "the engine has no such slot")

// Results of reading the connection settings before a log-in (InitConfig).
#define NORVO_CONFIG_RESULTS(X)                                        \
    X(kConfigNoAddress, -1, "no server address is set")                \
    X(kConfigNoUser, -2, "no user name is set")                        \
    X(kConfigNoPassword, -3, "no password is set")                     \
    X(kConfigNoPort, -4, "no server port is set")                      \
    X(kConfigUnresolved, -21, "the server address cannot be resolved") \
    X(kConfigNoTlsContext, -22, "the client's TLS context could not be made")

// Results of a TCP connect, of the control connection (Connect) or a data connection
// (DataConnect).
#define NORVO_CONNECT_RESULTS(X)                                                    \
    X(kConnectNoSlot, -2, "no slot to connect")                                     \
    X(kConnectNoSocket, -3, "the socket could not be made")                         \
    X(kConnectNotStarted, -4, "the connect could not be started or failed at once") \
    X(kConnectRefused, -5, "the connect failed")                                    \
    X(kConnectTimeout, -6, "the connect timed out")                                 \
    X(kConnectKilled, -10, "the connect was stopped")                               \
    X(kConnectSocketError, -11, "the connected socket reported an error")           \
    X(kConnectNotReady, -12, "the connected socket is not writable")

// Results of a TLS handshake, on the control connection (SSL_Connect) or a data connection
// (DataSslConnect).
#define NORVO_TLS_RESULTS(X)                                                         \
    X(kTlsNoContext, -1, "the client has no TLS context")                            \
    X(kTlsUnusable, -2, "the TLS object could not be made or the session is broken") \
    X(kTlsHandshakeFailed, -3, "the TLS handshake failed")                           \
    X(kTlsTimeout, -5, "the TLS handshake timed out")                                \
    X(kTlsSocketBroken, -7, "the connection broke during the TLS handshake")         \
    X(kTlsCertificateRefused, -8, "the service's certificate is not trusted")        \
    X(kTlsKilled, -10, "the TLS handshake was stopped")                              \
    X(kTlsNoSocket, -11, "the TLS object could not take the socket")                 \
    X(kTlsOtherCertificate, -12,                                                     \
      "the data connection showed another certificate than the control connection")

// Results of waiting for one reply line, on the control connection (ReadFullLine) or the
// data connection of a joint transfer (ReadJointLine); a line's length on success.
#define NORVO_REPLY_RESULTS(X)                                                       \
    X(kReplyWaitFailed, -1, "waiting for the reply failed or the connection closed") \
    X(kReplyBroken, -2, "the connection is broken")                                  \
    X(kReplyTooLong, -4, "the reply is longer than a reply line may be")             \
    X(kReplyReceiveFailed, -7, "receiving the reply failed")                         \
    X(kReplyOverflow, -9, "more bytes arrived than the receive buffer holds")        \
    X(kReplyTimeout, -10, "no reply came in time")                                   \
    X(kReplyBeyondBuffer, -77, "the joint reply ran past the data buffer")

// Results of sending a command and reading its reply (SendCommand); the reply's length on
// success.
#define NORVO_COMMAND_RESULTS(X)                                      \
    X(kCommandBadLength, -1, "the command line is too short")         \
    X(kCommandSendFailed, -10, "the command could not be sent")       \
    X(kCommandNoReply, -11, "the service did not answer the command") \
    X(kCommandSessionBroken, -10011, "the session is broken")

// Results of one line of a joint transfer's data connection (SendJointLine, JointCommand,
// signJointLine) and of the exchange it belongs to.
#define NORVO_JOINT_RESULTS(X)                                                                   \
    X(kJointEnded, -1,                                                                           \
      "the joint exchange ended: no reply, a stop, a bad reply or a line that cannot be formed") \
    X(kJointUnusable, -2, "the session is broken or has no data buffer")                         \
    X(kJointSendFailed, -10, "the joint line could not be sent in time")                         \
    X(kJointNoReply, -11, "the service did not answer the joint line")

// Results of the Econn token and response line of a fixed data connection (SendFixToken).
#define NORVO_TOKEN_RESULTS(X)                                                       \
    X(kTokenBadLine, -2, "the token line has the wrong length")                      \
    X(kTokenNotSent, -3, "the token line could not be sent")                         \
    X(kTokenNoConfirm, -5, "the service's response line did not come")               \
    X(kTokenConfirmStyle, -6, "the service's response line is not understood")       \
    X(kTokenConfirmValue, -7, "the service's response line carries the wrong value") \
    X(kTokenConfirmEnd, -8, "the service's response line does not end in CR LF")

// Results of opening the data connection of one data command (OpenDataConnectAIO), and so
// of the listing and the transfers that open one.
#define NORVO_DATA_OPEN_RESULTS(X)                                                                \
    X(kDataNoCommand, -401, "no data command given")                                              \
    X(kDataCommandLength, -402, "the data command has a bad length")                              \
    X(kDataNoCrlf, -403, "the data command does not end in CR LF")                                \
    X(kProtNotSent, -302, "the protection command could not be sent or got no reply")             \
    X(kProtRefused, -303, "the service refused the protection command")                           \
    X(kPortRequestFormat, -305, "the connect command could not be made")                          \
    X(kPortRequestNotSent, -307, "the port request could not be sent or got no reply")            \
    X(kPortRequestRefused, -308, "the service refused the port request")                          \
    X(kPortReplyLost, -17, "the service's answer to the port request did not fit")                \
    X(kEconnReplyStyle, -18, "the service's connect answer is not understood")                    \
    X(kEconnBadPort, -304, "the service's connect answer names an unusable port")                 \
    X(kPasvNoOpen, -31, "the passive answer has no address")                                      \
    X(kPasvEmpty, -32, "the passive answer's address is empty")                                   \
    X(kPasvStyle, -33, "the passive answer is not understood")                                    \
    X(kPasvBadPort, -34, "the passive answer's port numbers are out of range")                    \
    X(kPasvUnsafePort, -35, "the passive answer names a port below 1024")                         \
    X(kEpsvStyle, -21, "the extended passive answer is not understood")                           \
    X(kEpsvNoPort, -22, "the extended passive answer has no port")                                \
    X(kEpsvBadPort, -23, "the extended passive answer names an unusable port")                    \
    X(kDataConnectFailed, -311, "the data connection could not be started")                       \
    X(kDataCommandShort, -52, "the data command is too short")                                    \
    X(kDataCommandNotSent, -53, "the data command could not be sent or got no reply")             \
    X(kDataCommandRefused, -61,                                                                   \
      "the service refused the data command: the control connection stays usable")                \
    X(kDataConnectAnswered, -57,                                                                  \
      "the data connection failed and the service answered; or its token failed and the service " \
      "did not")                                                                                  \
    X(kDataConnectLost, -56, "the data connection failed and the service did not answer")         \
    X(kDataTokenAnswered, -58, "the data connection's token failed and the service answered")     \
    X(kDataTlsAnswered, -72, "TLS on the data connection failed and the service answered")        \
    X(kDataTlsLost, -71, "TLS on the data connection failed and the service did not answer")

// Results of a listing (List) beyond those of its data connection.
#define NORVO_LIST_RESULTS(X)                                                            \
    X(kDataAbortLost, -321, "the data phase was aborted and the service did not answer") \
    X(kListTooLarge, -81, "the listing is larger than a listing may be")                 \
    X(kListNoMemory, -82, "the listing's memory could not be grown")

// Results of the folder commands of slot 0 (ChangeDir, PrintWorkDir, RenameRemote).
#define NORVO_FOLDER_RESULTS(X)                                                       \
    X(kCwdReplyLost, -21, "the service's answer to the folder change did not fit")    \
    X(kCwdNoFolder, -22, "the service's answer to the folder change names no folder") \
    X(kRenameBadOld, -2, "the old name may not be renamed")                           \
    X(kRenameBadNew, -3, "the new name may not be used")                              \
    X(kRenameTooLong, -4, "the names are too long for one rename")                    \
    X(kFolderNoReply, -5, "the command could not be sent or got no reply")

// Results of a transfer's own commands (CWD, SIZT, TFBS, REST, JKEY, SETT).
#define NORVO_TRANSFER_RESULTS(X)                                                    \
    X(kCommandTooLong, -301, "the command does not fit its line")                    \
    X(kCommandNotSent, -302, "the command could not be sent or got no reply")        \
    X(kSettTooLong, -371, "the file-time command does not fit its line")             \
    X(kSettNotSent, -372, "the file-time command could not be sent or got no reply") \
    X(kResumeReplyStyle, -1000, "the service's answer to the continue check is not understood")

// Results of making remote folders (MakeRemoteDir, MakeRemotePath).
#define NORVO_MAKE_DIR_RESULTS(X)                                                  \
    X(kMakeDirCwdFailed, -1, "a folder change could not be sent or got no reply")  \
    X(kMakeDirBroken, -2, "the session is broken or the folder could not be made") \
    X(kMakeDirLost, -3, "the folder change after making it failed, or the log-in is not complete")

// Results of a command-protection proof (CommandProtect).
#define NORVO_PROTECT_RESULTS(X)                                                    \
    X(kProtectProofFailed, -380, "the command proof could not be made")             \
    X(kProtectLineFailed, -381, "the proof command could not be made")              \
    X(kProtectNoReply, -383, "the proof command could not be sent or got no reply") \
    X(kProtectRefused, -384, "the service refused the proof command")               \
    X(kProtectReplyStyle, -385, "the service's answer to the proof command is not understood")

// Results of the map requests of slot 0 (MapFileUrl, MapStreamUrl).
#define NORVO_MAP_RESULTS(X)                      \
    X(kMapNoSlots, -1, "the engine has no slots") \
    X(kMapNotSent, -10, "a map command could not be sent or got no reply")

// Results of a speed test (HttpSpeedTest); the bytes' count on success.
#define NORVO_SPEED_TEST_RESULTS(X)                                        \
    X(kSpeedNoEngine, -1, "no engine or session for the speed test")       \
    X(kSpeedNoStreamPort, -2, "the service named no stream port")          \
    X(kSpeedNoPath, -3, "no test path")                                    \
    X(kSpeedNoMemory, -5, "the test's buffer could not be allocated")      \
    X(kSpeedConnectFailed, -21, "the stream service could not be reached") \
    X(kSpeedBadPath, -24, "the test path may not go into a request")       \
    X(kSpeedSendFailed, -25, "the test request could not be sent")

// Results of reading one reply line of the mail look-up (ZR_SmtpPop3Client::ReadReply).
#define NORVO_POP3_RESULTS(X)                                                         \
    X(kPop3Stopped, -1, "the look-up was stopped")                                    \
    X(kPop3LineTooLong, -2, "the mail server's line is too long")                     \
    X(kPop3BufferFull, -5, "the mail server sent more than the receive buffer holds") \
    X(kPop3WaitFailed, -10, "waiting for the mail server failed")                     \
    X(kPop3Timeout, -17, "the mail server did not answer in time")                    \
    X(kPop3Closed, -20, "the mail server closed the connection")

// Results of one receive or send on a socket (RecvData, SendData); the bytes moved on
// success, 0 when the call would block.
#define NORVO_SOCKET_RESULTS(X)                    \
    X(kSocketFailed, -1, "the socket call failed") \
    X(kSocketClosed, -3, "the peer closed the connection")

// Every table: its operation, its rows.
#define NORVO_RESULT_TABLES(T)                               \
    T(kLogin, LoginResult, NORVO_LOGIN_RESULTS)              \
    T(kSlot, SlotResult, NORVO_SLOT_RESULTS)                 \
    T(kSlotState, SlotStateResult, NORVO_SLOT_STATE_RESULTS) \
    T(kConfig, ConfigResult, NORVO_CONFIG_RESULTS)           \
    T(kConnect, ConnectResult, NORVO_CONNECT_RESULTS)        \
    T(kTls, TlsResult, NORVO_TLS_RESULTS)                    \
    T(kReply, ReplyResult, NORVO_REPLY_RESULTS)              \
    T(kCommand, CommandResult, NORVO_COMMAND_RESULTS)        \
    T(kJoint, JointResult, NORVO_JOINT_RESULTS)              \
    T(kToken, TokenResult, NORVO_TOKEN_RESULTS)              \
    T(kDataOpen, DataOpenResult, NORVO_DATA_OPEN_RESULTS)    \
    T(kList, ListResult, NORVO_LIST_RESULTS)                 \
    T(kFolder, FolderResult, NORVO_FOLDER_RESULTS)           \
    T(kTransfer, TransferResult, NORVO_TRANSFER_RESULTS)     \
    T(kMakeDir, MakeDirResult, NORVO_MAKE_DIR_RESULTS)       \
    T(kProtect, ProtectResult, NORVO_PROTECT_RESULTS)        \
    T(kMap, MapResult, NORVO_MAP_RESULTS)                    \
    T(kSpeedTest, SpeedTestResult, NORVO_SPEED_TEST_RESULTS) \
    T(kPop3, Pop3Result, NORVO_POP3_RESULTS)                 \
    T(kSocket, SocketResult, NORVO_SOCKET_RESULTS)

#define NORVO_RESULT_ENUMERATOR(name, value, words) name = value,
#define NORVO_RESULT_ENUM(operation, type, rows) enum type : int { rows(NORVO_RESULT_ENUMERATOR) };
NORVO_RESULT_TABLES(NORVO_RESULT_ENUM)
#undef NORVO_RESULT_ENUM
#undef NORVO_RESULT_ENUMERATOR

// The same value as kDataConnectAnswered: a data connection whose token failed and whose
// service did not answer.
inline constexpr int kDataTokenLost = kDataConnectAnswered;

// The operations whose codes the table tells apart.
#define NORVO_RESULT_OPERATION(operation, type, rows) operation,
enum class Operation { NORVO_RESULT_TABLES(NORVO_RESULT_OPERATION) };
#undef NORVO_RESULT_OPERATION

// One row of a table: a code, its name and its meaning.
struct Meaning {
    int code;
    const char* name;
    const char* words;
};

#define NORVO_RESULT_ROW(name, value, words) {value, #name, words},
#define NORVO_RESULT_ROWS(operation, type, rows) \
    inline constexpr Meaning k##type##Rows[] = {rows(NORVO_RESULT_ROW)};
NORVO_RESULT_TABLES(NORVO_RESULT_ROWS)
#undef NORVO_RESULT_ROWS
#undef NORVO_RESULT_ROW

struct Table {
    Operation operation;
    const Meaning* rows;
    size_t count;
};

#define NORVO_RESULT_TABLE(operation, type, rows) \
    {Operation::operation, k##type##Rows, std::size(k##type##Rows)},
inline constexpr Table kTables[] = {NORVO_RESULT_TABLES(NORVO_RESULT_TABLE)};
#undef NORVO_RESULT_TABLE

// The meaning of code as a result of operation; null when the table has no such row.
inline const char* wordsOf(Operation operation, int code) {
    for (const Table& t : kTables) {
        if (t.operation != operation) continue;
        for (size_t i = 0; i < t.count; ++i)
            if (t.rows[i].code == code) return t.rows[i].words;
    }
    return nullptr;
}

// "words (code)" of code in rows, or "error code (code)" for a code the rows do not know.
inline std::string describe(std::span<const Meaning> rows, int code) {
    for (const Meaning& m : rows)
        if (m.code == code) return std::string(m.words) + " (" + std::to_string(code) + ")";
    return "error code (" + std::to_string(code) + ")";
}

// The same for a result of operation.
inline std::string describe(Operation operation, int code) {
    for (const Table& t : kTables)
        if (t.operation == operation) return describe(std::span(t.rows, t.count), code);
    return describe(std::span<const Meaning>(), code);
}

}  // namespace engine_result

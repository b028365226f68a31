// The engine's result codes by name, with what each means in words for the user.
//
// A code means something only together with the operation that returned it (-3 of a log-in
// is not -3 of a TCP connect), so every table row names its operation. The engine returns the
// named values; the main window shows the words in its log, its status line and its message
// boxes. The short error text that a slot keeps beside a result stays the engine's own.
#pragma once

#include <cstddef>
#include <string>

namespace engine_result {

// Results of a slot's log-in (ZR_QornClient::Login): name, value, meaning.
#define NORVO_LOGIN_RESULTS(X)                                                                          \
    X(kLoginDone, 1, "logged in")                                                                        \
    X(kLoginBadSettings, -1, "the connection settings are incomplete or the address cannot be resolved") \
    X(kLoginNoSession, -2, "the client could not prepare its connection")                               \
    X(kLoginConnectFailed, -3,                                                                           \
      "the service could not be reached: wrong address or port, or the service is not running")        \
    X(kLoginNoWelcome, -4, "the service sent no welcome line")                                           \
    X(kLoginWelcomeStyle, -5, "the welcome line is not that of a Norvo service")                         \
    X(kLoginBadWelcome, -6, "the service refused the connection or its welcome line is not understood")  \
    X(kLoginShakeCode, -7, "the service's shake code differs from the configured one")                   \
    X(kLoginNoAuthReply, -11, "the service did not answer the request for TLS")                          \
    X(kLoginAuthRefused, -12, "the service does not offer TLS")                                          \
    X(kLoginTlsFailed, -13, "the TLS handshake failed or the service's certificate was refused")         \
    X(kLoginNoUserReply, -21, "the service did not answer the user name")                                \
    X(kLoginUserRefused, -22, "the service refused the user name")                                       \
    X(kLoginUserStyle, -23, "the service's answer to the user name is not understood")                   \
    X(kLoginUserNumbers, -24, "the service's answer to the user name lacks its numbers")                 \
    X(kLoginVersionTooLow, -25, "the service's version is too old for this client")                      \
    X(kLoginProtectNeeded, -27,                                                                          \
      "the service demands command protection: enable it in the client's settings")                     \
    X(kLoginProofFailed, -30, "the password proof could not be made")                                    \
    X(kLoginNoPasswordReply, -41, "the service did not answer the password")                             \
    X(kLoginRefused, -42, "wrong user name, password or response code")                                  \
    X(kLoginRspcFormat, -44, "the response-code request could not be made")                              \
    X(kLoginRspcNoReply, -45, "the service did not answer the response-code request")                    \
    X(kLoginRspcRefused, -46, "the service refused the response-code request")                           \
    X(kLoginRspcStyle, -47, "the service's response-code answer is not understood")                      \
    X(kLoginRspcMismatch, -48, "the service's response-code answer is wrong: check the response code")   \
    X(kLoginProtectInit, -49, "the service did not answer the command-protection set-up")                \
    X(kLoginReplyStyle, -50, "the service's log-in answer is not understood or its response code is wrong") \
    X(kLoginSetupFailed, -51, "the service did not answer a set-up command after the log-in")            \
    X(kLoginSetupRefused, -52, "the service refused a set-up command after the log-in")                  \
    X(kLoginRespNoReply, -61, "the service did not answer the response-line request")                    \
    X(kLoginRespRefused, -62, "the service refused the response-line request")                           \
    X(kLoginHttpNoReply, -65, "the service did not answer the stream-port request")                      \
    X(kLoginHttpRefused, -66, "the service refused the stream-port request")                             \
    X(kLoginHttpShort, -67, "the service's stream-port answer is too short")                             \
    X(kLoginHttpStyle, -68, "the service's stream-port answer is not understood")                        \
    X(kLoginHttpPort, -69, "the service named an unusable stream port")                                  \
    X(kLoginStopped, -111, "stopped by the user or by a disconnect")

// Results that every slot operation shares.
#define NORVO_SLOT_RESULTS(X)                                                                            \
    X(kStopped, -111, "stopped by the user or by a disconnect")                                      \
    X(kNoFinalReply, -555, "the service did not answer at the end of the transfer: connection lost")

#define NORVO_RESULT_ENUMERATOR(name, value, words) name = value,
enum LoginResult : int { NORVO_LOGIN_RESULTS(NORVO_RESULT_ENUMERATOR) };
enum SlotResult : int { NORVO_SLOT_RESULTS(NORVO_RESULT_ENUMERATOR) };
#undef NORVO_RESULT_ENUMERATOR

// The operations whose codes the table tells apart.
enum class Operation { kLogin, kSlot };

struct Meaning {
    Operation operation;
    int code;
    const char* name;
    const char* words;
};

#define NORVO_LOGIN_ROW(name, value, words) {Operation::kLogin, value, #name, words},
#define NORVO_SLOT_ROW(name, value, words) {Operation::kSlot, value, #name, words},
inline constexpr Meaning kMeanings[] = {
    NORVO_LOGIN_RESULTS(NORVO_LOGIN_ROW) NORVO_SLOT_RESULTS(NORVO_SLOT_ROW)};
#undef NORVO_LOGIN_ROW
#undef NORVO_SLOT_ROW

// The meaning of code as a result of operation; null when the table has no such row.
inline const char* wordsOf(Operation operation, int code) {
    for (const Meaning& m : kMeanings)
        if (m.operation == operation && m.code == code) return m.words;
    return nullptr;
}

// "words (code)", or "error code N" for a code the table does not know.
inline std::string describe(Operation operation, int code) {
    const char* w = wordsOf(operation, code);
    return (w != nullptr ? std::string(w) : std::string("error code")) + " (" + std::to_string(code) + ")";
}

}  // namespace engine_result

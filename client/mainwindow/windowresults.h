// The main window's results by name, each with what it means in words, one table per
// operation as the engine's (client/engine/results.h) and the rules' (client/rules/
// ruleresults.h) are. What a user reads of a failed connect is its words.
#pragma once

#include "client/rules/ruleresults.h"

namespace window_result {

// Results of a common task that disconnects when it does not run (RunCommonTaskOrDisconnect).
#define NORVO_WINDOW_TASK_RESULTS(X)                                           \
    X(kTaskRan, 0, "the task ran")                                             \
    X(kTaskRefused, -120, "the client could not start the task; disconnected") \
    X(kTaskBrokenOff, -122, "the task was broken off; disconnected")

// Results of a console command (RunConsoleCommand, SendCommand) and of a command-protection
// proof (CommandProtect), which runs one.
#define NORVO_CONSOLE_RESULTS(X)                                                        \
    X(kConsoleDone, 1, "the service accepted the command")                              \
    X(kConsoleFailed, 0, "the command failed")                                          \
    X(kConsoleNoProofNeeded, 0, "no command-protection proof is needed")                \
    X(kConsoleNotConnected, -1, "not connected")                                        \
    X(kConsoleNotLoggedIn, -2, "the first slot is not logged in")                       \
    X(kConsoleNoProof, -100, "the command-protection proof could not be made")          \
    X(kConsoleNoParameter, -10, "the command-protection parameter could not be formed") \
    X(kConsoleProofRefused, -80, "the service refused the command-protection proof")    \
    X(kConsoleRefused, -120, "the client could not start the command; disconnected")    \
    X(kConsoleBrokenOff, -122, "the command was broken off; disconnected")              \
    X(kConsoleLost, -123, "the command failed in the engine; disconnected")

// Results of the remote folder's listing and folder change (ListRemote, ChangeRemoteDir,
// RefreshRemoteList).
#define NORVO_REMOTE_RESULTS(X)                                                  \
    X(kRemoteDone, 1, "done")                                                    \
    X(kRemoteFolderRefused, 0, "the service did not change to the folder")       \
    X(kRemoteNotConnected, -1, "not connected")                                  \
    X(kRemoteNoPath, -2, "no folder is named")                                   \
    X(kRemoteEmptyPath, -3, "the folder's name is empty")                        \
    X(kRemoteRefused, -120, "the client could not start the task; disconnected") \
    X(kRemoteBrokenOff, -122, "the task was broken off; disconnected")           \
    X(kRemoteFailed, -123, "the task failed in the engine; disconnected")        \
    X(kRemoteUnusable, -127, "the listing cannot be read; disconnected")

// Results of a connect (MainFrame_Connect); a failed first listing gives its own result.
#define NORVO_CONNECT_WINDOW_RESULTS(X)                                                  \
    X(kConnectDone, 1, "connected")                                                      \
    X(kConnectNoEngine, -101, "the client's engine is missing")                          \
    X(kConnectNoSession, -102, "the client's session or its first slot is missing")      \
    X(kConnectEmptySettings, -103,                                                       \
      "the address, the port, the user name or the password is empty")                   \
    X(kConnectBadSettings, -104, "the connection settings are not accepted")             \
    X(kConnectLoginNotStarted, -106, "the log-in could not be started")                  \
    X(kConnectNoWorkThreads, -111, "the transfer threads could not be started")          \
    X(kConnectNoStreamThread, -112, "the stream thread could not be started")            \
    X(kConnectLoginNoResult, -113, "the log-in gave no result")                          \
    X(kConnectLoginFailed, -114, "the log-in failed")                                    \
    X(kConnectBrokenOff, -115, "the log-in was broken off")                              \
    X(kConnectListRefused, -120, "the first listing could not be started; disconnected") \
    X(kConnectListBrokenOff, -122, "the first listing was broken off; disconnected")     \
    X(kConnectListFailed, -123, "the first listing failed; disconnected")                \
    X(kConnectListUnusable, -127, "the first listing cannot be read; disconnected")

// Results of opening, playing or viewing a remote file (OpenRemoteFile, OpenWithOwnProgram,
// PlayWithSubtitle, ViewRemotePicture, OpenWith) and of the map request they make
// (MapRemoteFile), whose done means an address that may be passed on.
#define NORVO_WINDOW_OPEN_RESULTS(X)                                                  \
    X(kOpenDone, 1, "done")                                                           \
    X(kOpenNothing, 0, "nothing was mapped, started or shown")                        \
    X(kOpenNotConnected, -1, "not connected")                                         \
    X(kOpenRefused, -120, "the client could not start the map request; disconnected") \
    X(kOpenBrokenOff, -122, "the map request was broken off; disconnected")           \
    X(kOpenFailed, -123, "the map request failed in the engine; disconnected")

// Results of a speed test's start (StartSpeedTest): asked for once the command's round trip
// is over, whatever the service answered (the log says how it went).
#define NORVO_WINDOW_SPEED_TEST_RESULTS(X)                                             \
    X(kSpeedTestAsked, 0, "the speed test was asked for")                              \
    X(kSpeedTestNotConnected, -1, "not connected")                                     \
    X(kSpeedTestRefused, -120, "the client could not start the command; disconnected") \
    X(kSpeedTestBrokenOff, -122, "the command was broken off; disconnected")           \
    X(kSpeedTestLost, -123, "the command failed in the engine; disconnected")

// Results of the question for the last status (GetLastStatus): what the service named.
#define NORVO_WINDOW_LAST_STATUS_RESULTS(X)                \
    X(kStatusFolderAndFile, 2, "the last folder and file") \
    X(kStatusFolder, 1, "the last folder")                 \
    X(kStatusNone, 0, "no last folder")                    \
    X(kStatusFailed, -1, "the last folder could not be asked for")

// Results of the look-ups of the window: a position or a count on success.
#define NORVO_WINDOW_LOOKUP_RESULTS(X)                                    \
    X(kNoSingleSelection, -1, "not exactly one remote entry is selected") \
    X(kNoRemoteListing, -1, "the first slot holds no listing")            \
    X(kCollectEnds, -1, "the backup list ends here")

#define NORVO_WINDOW_RESULT_ENUMERATOR(name, value, words) name = value,
enum WindowTaskResult : int { NORVO_WINDOW_TASK_RESULTS(NORVO_WINDOW_RESULT_ENUMERATOR) };
enum ConsoleResult : int { NORVO_CONSOLE_RESULTS(NORVO_WINDOW_RESULT_ENUMERATOR) };
enum RemoteResult : int { NORVO_REMOTE_RESULTS(NORVO_WINDOW_RESULT_ENUMERATOR) };
enum ConnectResult : int { NORVO_CONNECT_WINDOW_RESULTS(NORVO_WINDOW_RESULT_ENUMERATOR) };
enum OpenResult : int { NORVO_WINDOW_OPEN_RESULTS(NORVO_WINDOW_RESULT_ENUMERATOR) };
enum SpeedTestResult : int { NORVO_WINDOW_SPEED_TEST_RESULTS(NORVO_WINDOW_RESULT_ENUMERATOR) };
enum LastStatusResult : int { NORVO_WINDOW_LAST_STATUS_RESULTS(NORVO_WINDOW_RESULT_ENUMERATOR) };
enum LookupResult : int { NORVO_WINDOW_LOOKUP_RESULTS(NORVO_WINDOW_RESULT_ENUMERATOR) };
#undef NORVO_WINDOW_RESULT_ENUMERATOR

// A connect hands on the result of its failed first listing, and the listing that of its
// common task.
constexpr bool sameCode(int a, int b) {
    return a == b;
}
static_assert(sameCode(kConnectListRefused, kRemoteRefused) &&
              sameCode(kConnectListBrokenOff, kRemoteBrokenOff) &&
              sameCode(kConnectListFailed, kRemoteFailed) &&
              sameCode(kConnectListUnusable, kRemoteUnusable));
static_assert(sameCode(kRemoteRefused, kTaskRefused) && sameCode(kRemoteBrokenOff, kTaskBrokenOff));
// A map request hands on the result of its common task; a speed test that of its console
// command.
static_assert(sameCode(kOpenRefused, kTaskRefused) && sameCode(kOpenBrokenOff, kTaskBrokenOff) &&
              sameCode(kOpenFailed, kRemoteFailed));
static_assert(sameCode(kSpeedTestNotConnected, kConsoleNotConnected) &&
              sameCode(kSpeedTestRefused, kConsoleRefused) &&
              sameCode(kSpeedTestBrokenOff, kConsoleBrokenOff) &&
              sameCode(kSpeedTestLost, kConsoleLost));

#define NORVO_WINDOW_RESULT_ROW(name, value, words) {value, #name, words},
inline constexpr engine_result::Meaning kConnectRows[] = {
    NORVO_CONNECT_WINDOW_RESULTS(NORVO_WINDOW_RESULT_ROW)};
#undef NORVO_WINDOW_RESULT_ROW

// The words of a connect's result, "words (code)".
inline std::string describeConnect(int code) {
    return engine_result::describe(kConnectRows, code);
}

}  // namespace window_result

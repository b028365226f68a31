// The main window's connection: where it stands (offline, connecting, connected,
// disconnecting), why the last connect failed, and what the window may do in each phase. The
// engine's callbacks read the phase on work threads; everything else runs on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

#include "client/engine/results.h"

namespace norvoc {

// Followed by a blank and the failure in words: the one log line of a failed connect.
inline constexpr char kLineConnectFailed[] = "Connect failed :";
// Followed by a blank and a refused log-in's words: what the status line and the message
// box show.
inline constexpr char kLoginFailedWords[] = "Log-in failed:";

// The words of results in the window's language by the result's name ("kLoginRefused"), and
// the two lead-ins above; a result without words of the language keeps its English ones.
struct ResultWords {
    std::map<std::string, std::string, std::less<>> byName;
    std::string connectFailed = kLineConnectFailed;
    std::string loginFailed = kLoginFailedWords;
    // "words (code)" as engine_result::describe gives it, in the language where it can.
    std::string describe(std::span<const engine_result::Meaning> rows, int code) const;
};

enum class ConnectionPhase : uint8_t { kOffline, kConnecting, kConnected, kDisconnecting };

// Why a connect failed: one code, from the table of the step that judged it (the engine's
// log-in results for a refused log-in, the window's connect results for its own steps), and
// its words.
struct ConnectionFailure {
    int code = 0;
    std::string words;   // the code's meaning with the code, "words (code)"
    std::string detail;  // the engine's own short text of the failure; empty when none
    // What the status line and the message box show; empty when the user is not told (the
    // failure is the client's own, or the user already decided, as about a certificate).
    std::string shown;
    // The SHA-256 fingerprints, when the service showed a certificate other than the pinned
    // one: the user is asked whether to trust it.
    std::string pinnedCertificate, offeredCertificate;
    bool operator==(const ConnectionFailure&) const = default;
};

// The common task the window waits for on work slot 0: its id (-1: none) and the random tag
// it was handed over with.
struct AwaitedTask {
    int32_t id = -1;
    uint64_t tag = 0;
};

class ConnectionState {
public:
    ConnectionPhase phase() const { return phase_.load(std::memory_order_acquire); }
    bool connected() const { return phase() == ConnectionPhase::kConnected; }
    // The connection settings and the settings files change only while not connected.
    bool allowsSettingsChange() const { return !connected(); }

    // A connect starts: the last failure is forgotten.
    void beginConnect();
    // The first listing arrived: the window is connected.
    void markConnected() { setPhase(ConnectionPhase::kConnected); }
    void beginDisconnect() { setPhase(ConnectionPhase::kDisconnecting); }
    void markOffline() { setPhase(ConnectionPhase::kOffline); }

    // A step of the window failed the connect with a window_result::ConnectResult and its
    // words; shown is what the user is told (empty: nothing).
    void failStep(int connectResult, std::string words, std::string shown = std::string());
    // The service or the engine refused the log-in with an engine_result log-in code and the
    // slot's error text: the user is told the log-in's words.
    void failLogIn(int loginResult, std::string engineText);
    // The log-in failed on a certificate other than the pinned one.
    void noteChangedCertificate(std::string pinned, std::string offered);
    // The user decided about the failure (a changed certificate): nothing more is shown or
    // asked.
    void keepFailureQuiet();

    // The language of the failures' words from now on.
    void useWords(ResultWords words) { words_ = std::move(words); }
    const ResultWords& words() const { return words_; }

    const ConnectionFailure& lastFailure() const { return failure_; }
    bool failed() const { return failure_.code != 0; }
    // The failure's one log line: "Connect failed : ", its words with its code, and the
    // engine's own text in brackets when it has one.
    std::string failureLine() const;

private:
    void setPhase(ConnectionPhase p) { phase_.store(p, std::memory_order_release); }
    std::atomic<ConnectionPhase> phase_{ConnectionPhase::kOffline};
    ConnectionFailure failure_;
    ResultWords words_;
};

}  // namespace norvoc

/*
 * Records why a connect failed, words it in the window's language and moves the phase along. Both
 * fail methods rebuild the failure from empty and go offline last. noteChangedCertificate adds to
 * the recorded failure, so it must follow failLogIn, which would wipe the fingerprints.
 */
#include "client/rules/connectionstate.h"

#include <utility>

#include "client/engine/results.h"

namespace norvoc {

std::string ResultWords::describe(std::span<const engine_result::Meaning> rows, int code) const {
    for (const engine_result::Meaning& m : rows) {
        if (m.code != code) continue;
        const auto found = byName.find(std::string_view(m.name));
        // Without words for this name the English text below is used.
        if (found == byName.end()) break;
        return found->second + " (" + std::to_string(code) + ")";
    }
    return engine_result::describe(rows, code);
}

void ConnectionState::beginConnect() {
    failure_ = ConnectionFailure{};
    setPhase(ConnectionPhase::kConnecting);
}

void ConnectionState::failStep(int connectResult, std::string words, std::string shown) {
    failure_ = ConnectionFailure{};
    failure_.code = connectResult;
    failure_.words = std::move(words);
    failure_.shown = std::move(shown);
    markOffline();
}

void ConnectionState::failLogIn(int loginResult, std::string engineText) {
    const std::string words =
        words_.loginFailed + " " + words_.describe(engine_result::kLoginResultRows, loginResult);
    failure_ = ConnectionFailure{};
    failure_.code = loginResult;
    // These words carry their own lead-in, so failureLine puts connectFailed, loginFailed and the
    // meaning in a row.
    failure_.words = words;
    failure_.detail = std::move(engineText);
    failure_.shown = words;
    markOffline();
}

void ConnectionState::noteChangedCertificate(std::string pinned, std::string offered) {
    failure_.pinnedCertificate = std::move(pinned);
    failure_.offeredCertificate = std::move(offered);
}

// The code and words stay, so failed() and failureLine() still report the failure.
void ConnectionState::keepFailureQuiet() {
    failure_.shown.clear();
    failure_.pinnedCertificate.clear();
    failure_.offeredCertificate.clear();
}

std::string ConnectionState::failureLine() const {
    std::string line = words_.connectFailed + " " + failure_.words;
    if (!failure_.detail.empty()) line += " [" + failure_.detail + "]";
    return line;
}

}  // namespace norvoc

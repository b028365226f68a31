// The connection's record without a window: its phases, the one line and the words of a
// failed connect.
#include "client/rules/connectionstate.h"

#include <gtest/gtest.h>

#include "client/engine/results.h"

using norvoc::ConnectionPhase;
using norvoc::ConnectionState;

namespace {

TEST(ConnectionStateTest, PhasesDecideWhatTheWindowMayDo) {
    // One object goes through all the steps, so their order in the table matters: each move starts
    // from the phase the one before it left.
    ConnectionState c;
    EXPECT_EQ(c.phase(), ConnectionPhase::kOffline);
    struct Step {
        void (ConnectionState::*move)();
        ConnectionPhase phase;
        bool connected;
    } steps[] = {
        {&ConnectionState::beginConnect, ConnectionPhase::kConnecting, false},
        {&ConnectionState::markConnected, ConnectionPhase::kConnected, true},
        {&ConnectionState::beginDisconnect, ConnectionPhase::kDisconnecting, false},
        {&ConnectionState::markOffline, ConnectionPhase::kOffline, false},
    };
    for (const Step& s : steps) {
        (c.*s.move)();
        EXPECT_EQ(c.phase(), s.phase);
        EXPECT_EQ(c.connected(), s.connected);
        // Settings are locked only while connected. Connecting and disconnecting count as not
        // connected here and allow a change.
        EXPECT_EQ(c.allowsSettingsChange(), !s.connected);
    }
}

TEST(ConnectionStateTest, AFailedConnectIsOneLineWithOneCode) {
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers and each row can
        // carry its own way to fail.
        void (*fail)(ConnectionState&);
        int code;
        const char* line;
        const char* shown;
    } cases[] = {
        {"a refused log-in: the engine's code and text",
         [](ConnectionState& c) {
             // The engine's own words go in brackets at the end of the logged line only. The text
             // for the user leaves them out, and with empty words the brackets disappear too.
             c.failLogIn(engine_result::kLoginRefused, "Read server response failed");
         },
         engine_result::kLoginRefused,
         "Connect failed : Log-in failed: wrong user name, password or response code (-42) "
         "[Read server response failed]",
         "Log-in failed: wrong user name, password or response code (-42)"},
        {"a log-in code without words", [](ConnectionState& c) { c.failLogIn(-999, ""); }, -999,
         "Connect failed : Log-in failed: error code (-999)", "Log-in failed: error code (-999)"},
        {"a step of the window the user is told of",
         [](ConnectionState& c) {
             // The third argument is what the user sees and may differ from the logged reason.
             // When it is left out, as in the next row, the failure is logged and nothing is
             // shown.
             c.failStep(-103, "the settings are empty (-103)", "Error:Empty parameter found");
         },
         -103, "Connect failed : the settings are empty (-103)", "Error:Empty parameter found"},
        {"a step the user is not told of",
         [](ConnectionState& c) { c.failStep(-111, "no threads (-111)"); }, -111,
         "Connect failed : no threads (-111)", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ConnectionState c;
        // The failure arrives while connecting, and recording it must also bring the phase back to
        // offline without a separate markOffline call.
        c.beginConnect();
        k.fail(c);
        EXPECT_EQ(c.phase(), ConnectionPhase::kOffline);
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(c.lastFailure().code, k.code);
        EXPECT_EQ(c.failureLine(), k.line);
        EXPECT_EQ(c.lastFailure().shown, k.shown);
        // A disconnect after the failure keeps it; the next connect forgets it.
        c.beginDisconnect();
        c.markOffline();
        EXPECT_EQ(c.lastFailure().code, k.code);
        c.beginConnect();
        EXPECT_FALSE(c.failed());
        // Comparing with a default-made failure checks the whole record at once, so no code, text
        // or certificate of the last attempt can remain.
        EXPECT_EQ(c.lastFailure(), norvoc::ConnectionFailure{});
    }
}

TEST(ConnectionStateTest, ADecidedFailureIsLoggedButNotShown) {
    ConnectionState c;
    c.failLogIn(engine_result::kLoginTlsFailed, "Server certificate changed");
    // The certificates are added to the failure that failLogIn has just recorded, so this call
    // comes second.
    c.noteChangedCertificate("aa", "bb");
    EXPECT_EQ(c.lastFailure().pinnedCertificate, "aa");
    EXPECT_EQ(c.lastFailure().offeredCertificate, "bb");
    // Keeping quiet empties the text for the user and the offered certificate, but the logged line
    // below stays complete with its code and the engine's words.
    c.keepFailureQuiet();
    EXPECT_TRUE(c.lastFailure().shown.empty());
    EXPECT_TRUE(c.lastFailure().offeredCertificate.empty());
    EXPECT_EQ(c.failureLine(),
              "Connect failed : Log-in failed: the TLS handshake failed or the service's "
              "certificate is not trusted (-13) [Server certificate changed]");
}

// Words of the chosen language replace the English ones of the results they name, and the
// lead-ins; a result the language has no words for keeps its English ones.
TEST(ConnectionStateTest, AFailureSpeaksTheLanguageItWasGiven) {
    ConnectionState c;
    norvoc::ResultWords words;
    words.connectFailed = "CF:";
    words.loginFailed = "LF:";
    // The key is the name of the result constant as text, not its number.
    words.byName["kLoginConnectFailed"] = "unreachable";
    // The words are given before the failure, because the text is put together from them. The
    // parts are joined with one space and the code is added in brackets, so "CF:", "LF:" and
    // "unreachable" become "CF: LF: unreachable (-3)".
    c.useWords(words);
    c.failLogIn(engine_result::kLoginConnectFailed, "");
    EXPECT_EQ(c.failureLine(), "CF: LF: unreachable (-3)");
    EXPECT_EQ(c.lastFailure().shown, "LF: unreachable (-3)");
    c.failLogIn(engine_result::kLoginRefused, "");
    EXPECT_EQ(c.failureLine(), "CF: LF: wrong user name, password or response code (-42)");
    // A number that has no row in the table is still described, by its code alone, so an unknown
    // result never gives an empty message.
    EXPECT_EQ(words.describe(engine_result::kLoginResultRows, -9999), "error code (-9999)");
}

}  // namespace

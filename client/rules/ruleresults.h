// The results of the client's rules by name, each with what it means in words, in the form of
// the engine's result tables (client/engine/results.h): one table per operation, since a code
// means something only together with the operation that returned it. The main window's own
// tables (client/mainwindow/windowresults.h) are built the same way.
#pragma once

#include "client/engine/results.h"

namespace rule_result {

// Results of taking the connection settings into the engine (configureClient).
#define NORVO_CONFIGURE_RESULTS(X)                                                      \
    X(kConfigureDone, 1, "the connection settings are taken")                           \
    X(kConfigureNoEngine, -1, "the client's engine is missing")                         \
    X(kConfigureUserName, -102, "the user name is empty or too long")                   \
    X(kConfigurePassword, -103, "the password is empty or too long")                    \
    X(kConfigureRefused, -110, "the engine refused the connection settings")            \
    X(kConfigureMailUser, -111, "the mail account's user name is empty or too long")    \
    X(kConfigureMailPassword, -112, "the mail account's password is empty or too long") \
    X(kConfigureMailServer, -113, "the mail server's address is empty or too long")     \
    X(kConfigureMailSubject, -114, "the mail subject is empty or too long")             \
    X(kConfigureBusy, -120, "a transfer slot is still running")

// Results of the look-ups that give a position (an entry, a remembered row) or a count (the
// entries of a listing, the files removed from a folder) on success.
#define NORVO_LOOKUP_RESULTS(X)                      \
    X(kNotFound, -1, "no such entry")                \
    X(kNoListing, -1, "there is no listing to read") \
    X(kNoFolder, -1, "no folder is named")

#define NORVO_RULE_RESULT_ENUMERATOR(name, value, words) name = value,
enum ConfigureResult : int { NORVO_CONFIGURE_RESULTS(NORVO_RULE_RESULT_ENUMERATOR) };
enum LookupResult : int { NORVO_LOOKUP_RESULTS(NORVO_RULE_RESULT_ENUMERATOR) };
#undef NORVO_RULE_RESULT_ENUMERATOR

#define NORVO_RULE_RESULT_ROW(name, value, words) {value, #name, words},
inline constexpr engine_result::Meaning kConfigureRows[] = {
    NORVO_CONFIGURE_RESULTS(NORVO_RULE_RESULT_ROW)};
#undef NORVO_RULE_RESULT_ROW

}  // namespace rule_result

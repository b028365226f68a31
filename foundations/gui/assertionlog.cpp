/*
 * Formats each assertion as one line and forwards it through a process-wide atomic pointer, since
 * the toolkit's handler takes no context argument.
 */
#include "foundations/gui/assertionlog.h"

#include <wx/app.h>

#include <atomic>
#include <cstdio>

#include "foundations/assertline.h"

namespace {

std::atomic<void (*)(const std::string&)> shown{nullptr};

void logAssertion(const wxString& file, int line, const wxString& function,
                  const wxString& condition, const wxString& message) {
    const std::string text = assertionLogLine(file.utf8_string(), line, function.utf8_string(),
                                              condition.utf8_string(), message.utf8_string());
    std::fprintf(stderr, "%s\n", text.c_str());
    void (*show)(const std::string&) = shown.load();
    // Without an application object there is no event queue, so standard error is then the only
    // output.
    if (wxTheApp == nullptr || show == nullptr) return;
    wxTheApp->CallAfter([show, text] { show(text); });
}

}  // namespace

wxAssertHandler_t installAssertionLog(void (*show)(const std::string& line)) {
    // Stored first, so that the new handler's first assertion already finds it.
    shown.store(show);
    return wxSetAssertHandler(logAssertion);
}

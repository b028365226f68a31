#include "tests/support/gui/toolkit.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/msgdlg.h>

#include <chrono>
#include <thread>

#include "tests/support/gui/display.h"

namespace norvo_test::gui {

namespace {

// The window on the display whose title is the window's title.
bool displayWindow(const wxTopLevelWindow* window, WindowInfo& out) {
    const std::string title = window->GetTitle().ToStdString(wxConvUTF8);
    return findWindow(sharedDisplay().name(), title, 5000, out);
}

}  // namespace

bool startToolkit() {
    static int state = 0;  // 0 not tried, 1 running, -1 failed
    if (state != 0) return state > 0;
    state = -1;
    if (!sharedDisplay().ok()) return false;
    static int argc = 1;
    static char name[] = "guitest";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv)) return false;
    state = 1;
    return true;
}

bool runEventsUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (wxTheApp) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->Yield(true);
            wxTheApp->ProcessIdle();
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void runEvents(uint32_t ms) {
    runEventsUntil([] { return false; }, ms);
}

int DialogAnswers::Enter(wxDialog* dialog) {
    std::string text = dialog->GetTitle().ToStdString(wxConvUTF8);
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog))
        text += " | " + box->GetMessage().ToStdString(wxConvUTF8);
    seen_.push_back(text);
    if (answers_.empty()) return wxID_CANCEL;
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
}

bool saveWindowPng(const wxTopLevelWindow* window, const std::string& path) {
    WindowInfo w;
    return displayWindow(window, w) && gui::saveWindowPng(sharedDisplay().name(), w, path);
}

bool focusWindow(const wxTopLevelWindow* window) {
    WindowInfo w;
    return displayWindow(window, w) && gui::focusWindow(sharedDisplay().name(), w.id);
}

}  // namespace norvo_test::gui

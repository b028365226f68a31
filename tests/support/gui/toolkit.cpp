#include "tests/support/gui/toolkit.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <wx/weakref.h>

#include <chrono>
#include <cstdio>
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
    // The toolkit reads the system's data folders (icon themes, MIME types) once, when it
    // first needs them, and keeps them. Have it read them now, before a test moves
    // XDG_DATA_DIRS to a folder of its own, so that file dialogs find their icons.
    wxArtProvider::GetBitmap(wxART_FILE_OPEN, wxART_MENU);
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
    std::string words;
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        text += " | " + box->GetMessage().ToStdString(wxConvUTF8);
        words = (box->GetOKLabel() + "|" + box->GetYesLabel() + "|" + box->GetNoLabel())
                    .ToStdString(wxConvUTF8);
    }
    buttons_.push_back(words);
    if (auto* chooser = dynamic_cast<wxDirDialogBase*>(dialog))
        text += " | " + chooser->GetMessage().ToStdString(wxConvUTF8);
    if (auto* files = dynamic_cast<wxFileDialogBase*>(dialog))
        text += " | " + files->GetMessage().ToStdString(wxConvUTF8);
    seen_.push_back(text);
    if (steps_.empty()) return wxID_CANCEL;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.script) {
        Script script = std::move(step.script);
        dialog->CallAfter([script, dialog] {
            wxWeakRef<wxDialog> alive(dialog);
            script(dialog);
            // A script that failed half-way leaves its dialog open: end it, so that the test
            // goes on (and reports) instead of waiting in the dialog for ever.
            if (alive && alive->IsModal()) {
                std::fprintf(stderr, "DialogAnswers: the script left \"%s\" open; ending it\n",
                             static_cast<const char*>(alive->GetTitle().utf8_str()));
                alive->EndModal(wxID_CANCEL);
            }
        });
        return wxID_NONE;
    }
    if (!step.folder.empty()) {
        if (auto* chooser = dynamic_cast<wxDirDialogBase*>(dialog)) {
            chooser->SetPath(wxString::FromUTF8(step.folder));
            return wxID_OK;
        }
        return wxID_CANCEL;
    }
    if (!step.file.empty()) {
        if (auto* files = dynamic_cast<wxFileDialogBase*>(dialog)) {
            files->SetPath(wxString::FromUTF8(step.file));
            // GTK's chooser takes the path only after it has read the folder.
            runEventsUntil([files] { return !files->GetPath().empty(); }, 3000);
            return wxID_OK;
        }
        return wxID_CANCEL;
    }
    return step.answer;
}

bool saveWindowPng(const wxTopLevelWindow* window, const std::string& path) {
    // By the window's place on the screen: dialogs may have no title to find them by.
    const wxRect r = window->GetScreenRect();
    return window->IsShown() &&
           saveAreaPng(sharedDisplay().name(), r.x, r.y, r.width, r.height, path);
}

std::vector<std::string> layoutProblems(wxWindow* window) {
    std::vector<std::string> problems;
    auto name = [](const wxWindow* w) {
        return "\"" + w->GetLabel().ToStdString(wxConvUTF8) + "\"";
    };
    std::vector<wxWindow*> shown;
    for (wxWindow* c : window->GetChildren())
        if (c->IsShown()) shown.push_back(c);
    const wxRect client(window->GetClientSize());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const wxRect r = shown[i]->GetRect();
        if (!client.Contains(r)) problems.push_back(name(shown[i]) + " lies outside the window");
        if ((dynamic_cast<wxStaticText*>(shown[i]) || dynamic_cast<wxButton*>(shown[i]) ||
             dynamic_cast<wxCheckBox*>(shown[i])) &&
            r.width < shown[i]->GetBestSize().x)
            problems.push_back(name(shown[i]) + " is cut");
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            if (r.Intersects(shown[j]->GetRect()))
                problems.push_back(name(shown[i]) + " overlaps " + name(shown[j]));
    }
    return problems;
}

bool focusWindow(const wxTopLevelWindow* window) {
    WindowInfo w;
    return displayWindow(window, w) && gui::focusWindow(sharedDisplay().name(), w.id);
}

}  // namespace norvo_test::gui

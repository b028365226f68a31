// In-process GUI tests: the toolkit started once on the test's own display, the event loop
// run until a condition holds, answers for the modal dialogs that the code under test opens,
// and screenshots of its windows.
#pragma once

#include <wx/modalhook.h>
#include <wx/toplevel.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace norvo_test::gui {

// Starts the shared display and the toolkit (once per test process); false when either
// could not be started.
bool startToolkit();

// Handles events until done() holds or timeoutMs passed; the last result of done().
bool runEventsUntil(const std::function<bool()>& done, uint32_t timeoutMs);
// Handles events for ms milliseconds.
void runEvents(uint32_t ms);

// While it lives, every modal dialog (message boxes included) is answered with the next
// queued answer instead of being shown; a dialog with no answer queued gets wxID_CANCEL.
// Each dialog is recorded as "title | message".
class DialogAnswers : public wxModalDialogHook {
public:
    DialogAnswers() { Register(); }
    ~DialogAnswers() override { Unregister(); }
    void push(int answer) { answers_.push_back(answer); }
    const std::vector<std::string>& seen() const { return seen_; }

protected:
    int Enter(wxDialog* dialog) override;

private:
    std::deque<int> answers_;
    std::vector<std::string> seen_;
};

// Saves a shown top-level window (and what is drawn over it) as PNG; false when it is not
// on the display.
bool saveWindowPng(const wxTopLevelWindow* window, const std::string& path);

// Gives a shown top-level window the keyboard focus (there is no window manager to do it).
bool focusWindow(const wxTopLevelWindow* window);

}  // namespace norvo_test::gui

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

// While it lives, every modal dialog (message boxes and folder choosers included) takes the
// next queued step instead of the user:
//   push(answer)        the dialog is not shown and returns answer;
//   pushFolder(path)    a folder chooser returns wxID_OK with path chosen;
//   pushFile(path)      a file dialog (open or save) returns wxID_OK with path chosen;
//   push(script)        the dialog is shown and script(dialog) runs inside its modal loop
//                       (it drives the dialog and ends it; dialogs it opens take the next
//                       steps).
// A dialog with no step left gets wxID_CANCEL. Each dialog is recorded as "title | message".
class DialogAnswers : public wxModalDialogHook {
public:
    using Script = std::function<void(wxDialog*)>;
    DialogAnswers() { Register(); }
    ~DialogAnswers() override { Unregister(); }
    void push(int answer) { steps_.push_back({answer, {}, {}, {}}); }
    void pushFolder(const std::string& path) { steps_.push_back({0, path, {}, {}}); }
    void pushFile(const std::string& path) { steps_.push_back({0, {}, path, {}}); }
    void push(Script script) { steps_.push_back({0, {}, {}, std::move(script)}); }
    const std::vector<std::string>& seen() const { return seen_; }
    // The button words of each dialog seen, "OK|Yes|No" for a message box, "" for others.
    const std::vector<std::string>& buttons() const { return buttons_; }
    std::size_t pending() const { return steps_.size(); }

protected:
    int Enter(wxDialog* dialog) override;

private:
    struct Step {
        int answer;
        std::string folder;
        std::string file;
        Script script;
    };
    std::deque<Step> steps_;
    std::vector<std::string> seen_;
    std::vector<std::string> buttons_;
};

// Saves a shown top-level window (and what is drawn over it) as PNG; false when it is not
// on the display.
bool saveWindowPng(const wxTopLevelWindow* window, const std::string& path);

// What is wrong with the layout of a window's shown children: two that overlap, one that
// lies outside the window, a label, button or check box narrower than its text. Empty when
// nothing is.
std::vector<std::string> layoutProblems(wxWindow* window);

// Gives a shown top-level window the keyboard focus (there is no window manager to do it).
bool focusWindow(const wxTopLevelWindow* window);

}  // namespace norvo_test::gui

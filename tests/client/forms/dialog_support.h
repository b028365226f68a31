// What the dialog tests share: the toolkit on the test's own display, real clicks and typing
// through wxUIActionSimulator, a dialog shown modally with a script run inside its loop, and
// screenshots with the check that nothing in a dialog is cut or overlapping.
#pragma once

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <functional>
#include <string>

#include "tests/support/gui/display.h"
#include "tests/support/gui/toolkit.h"

namespace formstest {

namespace gui = norvo_test::gui;

inline std::string utf8(const wxString& s) {
    return s.ToStdString(wxConvUTF8);
}
inline std::string labelOf(const wxWindow* w) {
    return utf8(w->GetLabel());
}

// A real mouse click in the middle of a shown window.
inline void click(wxWindow* w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->IsShownOnScreen()) << labelOf(w);
    gui::runEvents(50);
    wxUIActionSimulator sim;
    const wxSize size = w->GetClientSize();
    sim.MouseMove(w->ClientToScreen(wxPoint(size.x / 2, size.y / 2)));
    gui::runEvents(50);
    sim.MouseClick();
    gui::runEvents(150);
}

// Replaces a field's text by typing it: a click into the field (the keyboard follows the
// pointer on a display without a window manager), everything selected, then the keys.
inline void type(wxTextCtrl* field, const std::string& text) {
    click(field);
    field->SetFocus();
    field->SelectAll();
    gui::runEvents(50);
    wxUIActionSimulator sim;
    if (text.empty())
        sim.Char(WXK_DELETE);
    else
        sim.Text(text.c_str());
    gui::runEvents(150);
}

// Shows the dialog modally; script runs inside its loop and must end it. The result of
// ShowModal.
inline int showWith(gui::DialogAnswers& answers, wxDialog* dialog,
                    std::function<void(wxDialog*)> script) {
    answers.push([script](wxDialog* d) {
        gui::runEvents(200);
        script(d);
    });
    return dialog->ShowModal();
}

inline void expectLaidOut(wxWindow* w) {
    for (const std::string& p : gui::layoutProblems(w)) ADD_FAILURE() << p;
}

// Saves the shown dialog as <build>/testout/client_forms/<name>.png and checks its layout.
inline void shoot(wxTopLevelWindow* dialog, const std::string& name) {
    gui::runEvents(200);
    EXPECT_TRUE(gui::saveWindowPng(dialog, gui::outputFolder("client_forms") + name + ".png"))
        << name;
    expectLaidOut(dialog);
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gui::startToolkit()) << gui::sharedDisplay().error(); }
    void TearDown() override { gui::runEvents(50); }
};

}  // namespace formstest

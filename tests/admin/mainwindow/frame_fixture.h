// The main-window fixture of the in-process tests: the toolkit on the test's own display, a
// program folder, the echo file, a window opened on that folder, and helpers that drive and
// look at dialogs (clicks, double clicks, controls found by their labels, screenshots and the
// check that no two controls overlap or are cut).
#pragma once

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <string>
#include <vector>

#include "admin/mainwindow/adminapp.h"
#include "admin/mainwindow/adminframe.h"
#include "admin/mainwindow/editorparts.h"
#include "tests/admin/mainwindow/admin_fixture.h"
#include "tests/support/env_guard.h"
#include "tests/support/gui/display.h"
#include "tests/support/gui/toolkit.h"

namespace admintest {

namespace gui = norvo_test::gui;

inline std::string labelOf(const wxWindow* w) {
    return w->GetLabel().ToStdString(wxConvUTF8);
}

// Sends the button's click as the toolkit does.
inline void click(wxButton* button) {
    ASSERT_NE(button, nullptr);
    wxCommandEvent ev(wxEVT_BUTTON, button->GetId());
    ev.SetEventObject(button);
    button->ProcessWindowEvent(ev);
    gui::runEvents(20);
}

// Selects exactly one row and double-clicks the list.
inline void doubleClickRow(wxListCtrl* list, long row) {
    for (long r = 0; r < list->GetItemCount(); ++r) list->SetItemState(r, 0, wxLIST_STATE_SELECTED);
    if (row >= 0) list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    wxMouseEvent ev(wxEVT_LEFT_DCLICK);
    ev.SetEventObject(list);
    list->ProcessWindowEvent(ev);
    gui::runEvents(20);
}

// The first child of the kind whose label starts with text.
template <typename T>
T* childLabelled(wxWindow* parent, const std::string& text) {
    for (wxWindow* c : parent->GetChildren())
        if (auto* t = dynamic_cast<T*>(c); t && labelOf(t).rfind(text, 0) == 0) return t;
    return nullptr;
}
inline wxButton* buttonLabelled(wxWindow* parent, const std::string& text) {
    return childLabelled<wxButton>(parent, text);
}
inline wxCheckBox* checkLabelled(wxWindow* parent, const std::string& text) {
    return childLabelled<wxCheckBox>(parent, text);
}
// The text box created next after the label whose text starts with label.
inline wxTextCtrl* boxAfterLabel(wxWindow* parent, const std::string& label) {
    bool found = false;
    for (wxWindow* c : parent->GetChildren()) {
        if (!found) {
            auto* t = dynamic_cast<wxStaticText*>(c);
            found = t && labelOf(t).rfind(label, 0) == 0;
        } else if (auto* box = dynamic_cast<wxTextCtrl*>(c)) {
            return box;
        }
    }
    ADD_FAILURE() << "no box after the label " << label;
    static wxTextCtrl* none = nullptr;
    return none;
}

// Expects the last two message boxes seen (a refusal and the question whether to drop the
// edits) in Chinese, buttons too (the toolkit's words follow the system locale): no English
// word but those of the values they name.
inline void expectRefusalAndQuestionInChinese(const norvo_test::gui::DialogAnswers& answers,
                                              const std::vector<std::string>& values) {
    const auto& seen = answers.seen();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(answers.buttons().back(), chineseText("Common_String", "Button_OK") + "|" +
                                            chineseText("Common_String", "String_Yes") + "|" +
                                            chineseText("Common_String", "String_No"));
    for (const std::string& shown : {seen[seen.size() - 2], seen.back()})
        EXPECT_EQ(englishWords(shown.substr(shown.find(" | ") + 3), values),
                  std::vector<std::string>())
            << shown;
}

// Opens the editor of the list's row twice, changes the box after label each time, and leaves
// it once with its Cancel button and once with its close box.
inline void abandonEdits(gui::DialogAnswers& answers, wxListCtrl* list, long row,
                         const std::string& label) {
    // Each asks whether to discard the edit: No keeps the editor open, Yes ends it.
    answers.push([&answers, label](wxDialog* e) {
        boxAfterLabel(e, label)->SetValue("changed");
        answers.push(wxID_NO);
        click(buttonLabelled(e, "Cancel"));
        EXPECT_TRUE(e->IsModal());
        EXPECT_NE(answers.seen().back().find("Discard them?"), std::string::npos);
        answers.push(wxID_YES);
        click(buttonLabelled(e, "Cancel"));
    });
    doubleClickRow(list, row);
    answers.push([&answers, label](wxDialog* e) {
        boxAfterLabel(e, label)->SetValue("changed");
        answers.push(wxID_YES);
        e->Close();
    });
    doubleClickRow(list, row);
}

// No two shown controls of the window overlap, each lies inside the window, and labels,
// buttons and check boxes have at least their text's width.
inline void expectNoOverlaps(wxWindow* window) {
    for (const std::string& p : gui::layoutProblems(window)) ADD_FAILURE() << p;
}

class AdminFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gui::startToolkit()) << gui::sharedDisplay().error();
        static bool resources = false;
        if (!resources) {
            wxInitAllImageHandlers();
            wxXmlResource::Get()->InitAllHandlers();
            ASSERT_TRUE(InitXmlResource());
            resources = true;
        }
        ASSERT_TRUE(prog_.ok());
        echoPath_ = prog_.temp().file("echo.txt");
        env_.set("NORVO_ADMIN_ECHO", echoPath_.c_str());
        env_.set("NORVO_SERVICE_STATE_DIR", prog_.temp().file("state").c_str());
        for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG", "SUDO_UID", "SUDO_GID"})
            env_.set(v, nullptr);
    }
    void TearDown() override {
        if (frame_) {
            frame_->Destroy();
            gui::runEvents(50);
        }
    }

    MyProject2NorvoFramemain* open(const std::string& folder) {
        frame_ = new MyProject2NorvoFramemain(folder);
        frame_->Show(true);
        gui::runEventsUntil([&] { return gui::windowShown(gui::sharedDisplay().name(), title()); },
                            10000);
        gui::runEvents(100);
        return frame_;
    }
    MyProject2NorvoFramemain* open() { return open(prog_.path()); }
    std::string title() const { return frame_->GetTitle().ToStdString(wxConvUTF8); }
    std::vector<std::string> info() const {
        std::vector<std::string> out;
        for (unsigned i = 0; i < frame_->infoList()->GetCount(); ++i)
            out.push_back(frame_->infoList()->GetString(i).ToStdString(wxConvUTF8));
        return out;
    }
    std::string status() const { return frame_->statusText()->GetLabel().ToStdString(wxConvUTF8); }
    std::string itemText(int id) const {
        return frame_->mainMenu()->FindItem(id)->GetItemLabelText().ToStdString(wxConvUTF8);
    }
    // The ids of the enabled menu items.
    std::vector<int> enabled() const {
        std::vector<int> ids;
        for (wxMenuItem* item : frame_->mainMenu()->GetMenuItems())
            if (item->IsEnabled()) ids.push_back(item->GetId());
        return ids;
    }
    void menu(int id) {
        wxCommandEvent ev(wxEVT_MENU, id);
        ev.SetEventObject(frame_);
        frame_->ProcessWindowEvent(ev);
        gui::runEvents(20);
    }
    // Opens the dialog of menu item id; script runs inside it (and must end it).
    void openDialog(gui::DialogAnswers& answers, int id, gui::DialogAnswers::Script script) {
        answers.push(std::move(script));
        menu(id);
        EXPECT_EQ(answers.pending(), 0u);
    }
    static std::string cell(wxListCtrl* l, long row, int col) {
        return admin::toUtf8(l->GetItemText(row, col));
    }
    // Ctrl+Alt+key through the window's keyboard.
    void keys(int key) {
        ASSERT_TRUE(gui::focusWindow(frame_));
        gui::runEvents(100);
        wxUIActionSimulator sim;
        sim.Char(key, wxMOD_CONTROL | wxMOD_ALT);
        gui::runEvents(300);
    }
    std::string shot(const std::string& name) { return shotOf(frame_, name); }
    // Opens the list dialog of menu item menuId, saves <name>-list.png, opens the editor of its
    // first row, saves <name>-editor.png, checks that its controls neither overlap nor are
    // cut, and closes both through their close boxes.
    void shootListAndEditor(int menuId, const std::string& name) {
        gui::DialogAnswers answers;
        answers.push([&](wxDialog* d) {
            gui::runEvents(300);
            shotOf(d, name + "-list.png");
            answers.push([&](wxDialog* e) {
                gui::runEvents(300);
                shotOf(e, name + "-editor.png");
                expectNoOverlaps(e);
                e->Close();
            });
            wxListCtrl* list = nullptr;
            for (wxWindow* c : d->GetChildren())
                if (!list) list = dynamic_cast<wxListCtrl*>(c);
            ASSERT_NE(list, nullptr);
            doubleClickRow(list, 0);
            d->Close();
        });
        menu(menuId);
        EXPECT_EQ(answers.pending(), 0u);
    }
    std::string shotOf(wxTopLevelWindow* window, const std::string& name) {
        const std::string path = gui::outputFolder("admin_mainwindow") + name;
        EXPECT_TRUE(gui::saveWindowPng(window, path)) << path;
        return path;
    }

    ProgramFolder prog_;
    norvo_test::EnvGuard env_;
    std::string echoPath_;
    MyProject2NorvoFramemain* frame_ = nullptr;
};

}  // namespace admintest

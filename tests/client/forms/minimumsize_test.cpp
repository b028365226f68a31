// Every dialog at the smallest size the user can give it: saved as a screenshot, nothing in
// it cut, overlapping or outside the window.
#include <wx/frame.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/forms/configdialog.h"
#include "client/forms/inputdialog.h"
#include "client/forms/picturedialog.h"
#include "client/forms/selectdialogs.h"
#include "client/forms/waitdialogs.h"
#include "tests/client/forms/dialog_support.h"

namespace {

using namespace formstest;

class MinimumSizeTest : public DialogTest {
protected:
    struct Dialog {
        const char* name;
        std::function<wxDialog*()> make;
    };
    // Every dialog of the client, made on parent.
    std::vector<Dialog> dialogs(wxWindow* parent) {
        return {
            {"config", [=]() -> wxDialog* { return new WQorncMyDialogConfig(parent); }},
            {"task-wait", [=]() -> wxDialog* { return new WQorncWaitDialog(parent); }},
            {"common-wait",
             [=, this]() -> wxDialog* {
                 auto* d = new WQorncMyCommonWaitDlg(parent);
                 d->m_busyFlag = &busy_;
                 return d;
             }},
            {"download-wait",
             [=, this]() -> wxDialog* {
                 auto* d = new WQorncTimerDownloadDialog(parent);
                 d->m_busyFlag = &busy_;
                 d->m_doneValue = &done_;
                 return d;
             }},
            {"input", [=]() -> wxDialog* { return new WQorncMyDialogInput(parent); }},
            {"picture", []() -> wxDialog* { return new WQorncMyDialogPicture(); }},
            {"select-folder", [=]() -> wxDialog* { return new WQorncMyDialogSelectDir(parent); }},
            {"select-file", []() -> wxDialog* { return new WQorncMyDialogSelectFile(); }},
        };
    }
    // Sets the size, lets the window manager (when one runs) carry it out, and lays out.
    static void resize(wxDialog* dialog, wxSize size) {
        dialog->SetSize(wxSize(std::max(size.x, 1), std::max(size.y, 1)));
        gui::runEvents(300);
        dialog->Layout();
    }
    // All the dialog's rows fit its client area.
    static void expectWhole(wxDialog* dialog, const std::string& what) {
        if (wxSizer* sizer = dialog->GetSizer()) {
            EXPECT_GE(dialog->GetClientSize().x, sizer->GetMinSize().x) << what;
            EXPECT_GE(dialog->GetClientSize().y, sizer->GetMinSize().y) << what;
        }
    }

    std::atomic<uint8_t> busy_{1};
    std::atomic<int32_t> done_{0};
};

TEST_F(MinimumSizeTest, EveryDialogAtItsMinimum) {
    wxFrame parent(nullptr, wxID_ANY, "minimum parent");
    for (const Dialog& d : dialogs(&parent)) {
        SCOPED_TRACE(d.name);
        wxDialog* dialog = d.make();
        dialog->Show();
        gui::runEvents(200);
        resize(dialog, dialog->GetMinSize());
        // The screenshot's check finds controls that overlap, lie outside or are narrower
        // than their text; every row must also fit the client area.
        shoot(dialog, std::string(d.name) + "-minimum");
        expectWhole(dialog, "smallest size");
        dialog->Destroy();
        gui::runEvents(50);
    }
}

// Under a real window manager (openbox), which frames, places and sizes the dialogs as a
// desktop does: at their default and smallest sizes nothing is cut, hidden or outside. (The
// settings dialog is shot so from the main window's tests.)
TEST_F(MinimumSizeTest, InputWaitPictureAndSelectionDialogsUnderAWindowManager) {
    gui::WindowManager wm(gui::sharedDisplay().name());
    ASSERT_TRUE(wm.ok()) << "openbox did not start";
    wxFrame parent(nullptr, wxID_ANY, "window manager parent");
    parent.Show();
    gui::runEvents(300);
    for (const Dialog& d : dialogs(&parent)) {
        if (std::string(d.name) == "config") continue;
        SCOPED_TRACE(d.name);
        wxDialog* dialog = d.make();
        dialog->Show();
        ASSERT_TRUE(gui::runEventsUntil(
            [&] { return gui::windowShown(gui::sharedDisplay().name(), utf8(dialog->GetTitle())); },
            5000));
        gui::runEvents(300);
        EXPECT_GE(dialog->GetSize().x, dialog->GetMinSize().x);
        EXPECT_GE(dialog->GetSize().y, dialog->GetMinSize().y);
        expectWhole(dialog, "default size");
        shoot(dialog, std::string("wm-") + d.name + "-default");
        resize(dialog, dialog->GetMinSize());
        expectWhole(dialog, "smallest size");
        shoot(dialog, std::string("wm-") + d.name + "-minimum");
        dialog->Destroy();
        gui::runEvents(100);
    }
}
}  // namespace

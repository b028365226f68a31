// Every dialog at the smallest size the user can give it: saved as a screenshot, nothing in
// it cut, overlapping or outside the window.
#include <wx/frame.h>

#include <atomic>
#include <functional>
#include <memory>

#include "client/forms/configdialog.h"
#include "client/forms/inputdialog.h"
#include "client/forms/picturedialog.h"
#include "client/forms/selectdialogs.h"
#include "client/forms/waitdialogs.h"
#include "tests/client/forms/dialog_support.h"

namespace {

using namespace formstest;

class MinimumSizeTest : public DialogTest {};

TEST_F(MinimumSizeTest, EveryDialogAtItsMinimum) {
    wxFrame parent(nullptr, wxID_ANY, "minimum parent");
    std::atomic<uint8_t> busy{1};
    std::atomic<int32_t> done{0};
    const struct {
        const char* name;
        std::function<wxDialog*()> make;
    } dialogs[] = {
        {"config", [&]() -> wxDialog* { return new WQorncMyDialogConfig(&parent); }},
        {"task-wait", [&]() -> wxDialog* { return new WQorncWaitDialog(&parent); }},
        {"common-wait",
         [&]() -> wxDialog* {
             auto* d = new WQorncMyCommonWaitDlg(&parent);
             d->m_busyFlag = &busy;
             return d;
         }},
        {"download-wait",
         [&]() -> wxDialog* {
             auto* d = new WQorncTimerDownloadDialog(&parent);
             d->m_busyFlag = &busy;
             d->m_doneValue = &done;
             return d;
         }},
        {"input", [&]() -> wxDialog* { return new WQorncMyDialogInput(&parent); }},
        {"picture", [&]() -> wxDialog* { return new WQorncMyDialogPicture(); }},
        {"select-folder", [&]() -> wxDialog* { return new WQorncMyDialogSelectDir(&parent); }},
        {"select-file", [&]() -> wxDialog* { return new WQorncMyDialogSelectFile(); }},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.name);
        wxDialog* dialog = d.make();
        dialog->Show();
        gui::runEvents(200);
        const wxSize minimum = dialog->GetMinSize();
        dialog->SetSize(wxSize(std::max(minimum.x, 1), std::max(minimum.y, 1)));
        dialog->Layout();
        shoot(dialog, std::string(d.name) + "-minimum");
        dialog->Destroy();
        gui::runEvents(50);
    }
}

}  // namespace

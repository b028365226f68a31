/*
 * Runs a modal dialog with the caller's button words and translates its wxID_ result into the
 * wxMessageBox codes.
 */
#include "foundations/gui/messagebox.h"

#include <wx/msgdlg.h>

int showMessageBox(wxWindow* parent, const wxString& text, const wxString& title, long style,
                   const MessageBoxLabels& labels) {
    wxMessageDialog dialog(parent, text, title, style);
    dialog.SetOKLabel(labels.ok);
    dialog.SetYesNoCancelLabels(labels.yes, labels.no, labels.cancel);
    switch (dialog.ShowModal()) {
    case wxID_YES: return wxYES;
    case wxID_NO: return wxNO;
    case wxID_OK: return wxOK;
    // Any other result, wxID_CANCEL included, becomes wxCANCEL.
    default: return wxCANCEL;
    }
}

// The message box of both desktop programs, its buttons in the program's own language.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

// The words of a message box's buttons.
struct MessageBoxLabels {
    wxString ok, cancel, yes, no;
};

// Shows a modal message box (wxMessageDialog styles) whose buttons carry labels, and gives
// its answer as wxMessageBox does (wxYES, wxNO, wxOK or wxCANCEL). The toolkit's own button
// words follow the system locale, which need not be the program's language.
int showMessageBox(wxWindow* parent, const wxString& text, const wxString& title, long style,
                   const MessageBoxLabels& labels);

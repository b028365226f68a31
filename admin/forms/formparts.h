// Control makers the administrator tool's forms share: every control with any id, the
// default position and size and its kind's window name; labels without wrapping.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace formparts {

// Style of the single-item editors: caption, system menu, close box, resizable border.
constexpr long kEditorStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

inline wxStaticText* label(wxWindow* parent, const char* text) {
    wxStaticText* t = new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(text),
                                       wxDefaultPosition, wxDefaultSize, 0, "staticText");
    t->Wrap(-1);
    return t;
}
inline wxTextCtrl* box(wxWindow* parent, long style = 0) {
    return new wxTextCtrl(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style,
                          wxDefaultValidator, "text");
}
inline wxCheckBox* check(wxWindow* parent, const char* text) {
    return new wxCheckBox(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0,
                          wxDefaultValidator, "check");
}
inline wxButton* button(wxWindow* parent, const char* text) {
    return new wxButton(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0,
                        wxDefaultValidator, "button");
}

// Gives a dialog whose sizer is set its size and minimum, each grown to what its controls
// need: a smaller one would squeeze the toolkit's taller controls and longer texts.
inline void sizeToContent(wxWindow* dialog, wxSize minimum, wxSize size) {
    const wxSize needed = dialog->GetBestSize();
    minimum.IncTo(needed);
    size.IncTo(needed);
    dialog->SetSizeHints(minimum, wxDefaultSize);
    dialog->SetSize(size);
}

// A horizontal row: labels, boxes and check boxes with proportion 1, buttons with 0, each
// with a border of 5; the row goes into outer with the given proportion, expanded.
inline wxBoxSizer* row(wxBoxSizer* outer, std::initializer_list<wxWindow*> controls,
                       int proportion = 0) {
    wxBoxSizer* r = new wxBoxSizer(wxHORIZONTAL);
    for (wxWindow* c : controls) r->Add(c, dynamic_cast<wxButton*>(c) ? 0 : 1, wxALL, 5);
    outer->Add(r, proportion, wxEXPAND, 5);
    return r;
}

}  // namespace formparts

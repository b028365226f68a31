// What the client's generated forms share: control makers that apply a control's settings in
// one order (maximum length, check state, minimum size), never-wrapped labels, and the wiring
// of events to virtual handlers, written once per form so that its constructor connects and
// its destructor disconnects the same events in the same order.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <string>

namespace formkit {

// A fixed size (or minimum) that is narrower or lower than what the control's text needs
// with the toolkit's fonts grows to that need, so that no label, box or button is cut.
inline wxSize grownToText(const wxWindow* w, wxSize size) {
    const wxSize best = w->GetBestSize();
    if (size.x != -1) size.x = std::max(size.x, best.x);
    if (size.y != -1) size.y = std::max(size.y, best.y);
    return size;
}
inline void fitText(wxWindow* w, wxSize size) {
    if (size != wxDefaultSize) w->SetInitialSize(grownToText(w, size));
}
inline void fitMinimum(wxWindow* w, wxSize minimum) {
    if (minimum != wxDefaultSize) w->SetMinSize(grownToText(w, minimum));
}

inline wxStaticText* label(wxWindow* parent, wxWindowID id, const char* text,
                           wxSize size = wxDefaultSize, long style = 0,
                           wxSize minimum = wxDefaultSize) {
    wxStaticText* t =
        new wxStaticText(parent, id, wxString::FromUTF8(text), wxDefaultPosition, size, style);
    t->Wrap(-1);
    fitText(t, size);
    fitMinimum(t, minimum);
    return t;
}

// maxLength 0 leaves the field without a limit.
inline wxTextCtrl* field(wxWindow* parent, wxWindowID id, const char* text,
                         wxSize size = wxDefaultSize, long style = 0, unsigned long maxLength = 0,
                         wxSize minimum = wxDefaultSize) {
    wxTextCtrl* t =
        new wxTextCtrl(parent, id, wxString::FromUTF8(text), wxDefaultPosition, size, style);
    if (maxLength != 0) t->SetMaxLength(maxLength);
    fitMinimum(t, minimum);
    return t;
}

inline wxCheckBox* check(wxWindow* parent, wxWindowID id, const char* text, bool checked = false,
                         wxSize size = wxDefaultSize) {
    wxCheckBox* c =
        new wxCheckBox(parent, id, wxString::FromUTF8(text), wxDefaultPosition, size, 0);
    c->SetValue(checked);
    fitText(c, size);
    return c;
}

inline wxButton* button(wxWindow* parent, wxWindowID id, const char* text,
                        wxSize size = wxDefaultSize, wxSize minimum = wxDefaultSize) {
    wxButton* b = new wxButton(parent, id, wxString::FromUTF8(text), wxDefaultPosition, size, 0);
    fitText(b, size);
    fitMinimum(b, minimum);
    return b;
}

// A field at least as wide as it must be to show its widest legal value whole; measured
// again once the toolkit has realised the field, whose font it learns only then.
inline void fitWidest(wxTextCtrl* field, const char* widest) {
    auto fit = [field, text = wxString::FromUTF8(widest)] {
        const int need = field->GetSizeFromTextSize(field->GetTextExtent(text).x).x;
        if (field->GetMinSize().x >= need) return false;
        field->SetMinSize(wxSize(need, field->GetMinSize().y));
        return true;
    };
    fit();
    field->CallAfter([field, fit] {
        if (fit() && field->GetParent() != nullptr) field->GetParent()->Layout();
    });
}

// A sizer with a minimum size (-1 in a direction leaves it free).
inline wxBoxSizer* box(int orient, wxSize minimum = wxDefaultSize) {
    wxBoxSizer* s = new wxBoxSizer(orient);
    if (minimum != wxDefaultSize) s->SetMinSize(minimum);
    return s;
}

// A window manager's frame (title bar, borders) lies inside the size a form is given, and the
// toolkit learns its extent only after the form is shown: then the form's minimum, and its
// size when smaller, grow to what its sizer needs inside the frame, so that its bottom rows
// are not cut at its smallest size.
inline void growToFrame(wxSizeEvent& event) {
    event.Skip();
    auto* form = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (form == nullptr || form->GetSizer() == nullptr) return;
    const wxSize need = form->GetSizer()->ComputeFittingWindowSize(form);
    wxSize minimum = form->GetMinSize();
    if (minimum.x >= need.x && minimum.y >= need.y) return;
    minimum.IncTo(need);
    form->SetMinSize(minimum);
    wxSize size = form->GetSize();
    if (size.x < minimum.x || size.y < minimum.y) {
        size.IncTo(minimum);
        form->SetSize(size);
    }
}
// Lets growToFrame watch the form's size (once, however often it is called).
inline void keepWholeInFrame(wxWindow* form) {
    form->Unbind(wxEVT_SIZE, &growToFrame);
    form->Bind(wxEVT_SIZE, &growToFrame);
}

// Grows a form's minimum size (and its size, when smaller) to what its sizer needs with the
// toolkit's fonts and the texts it shows now, and every label, check box and button whose
// fixed width is narrower than its text: nothing is cut or pushed out of the window, nor
// under a window manager's frame.
inline void fitToContent(wxWindow* form) {
    keepWholeInFrame(form);
    for (wxWindow* c : form->GetChildren()) {
        if (!dynamic_cast<wxStaticText*>(c) && !dynamic_cast<wxCheckBox*>(c) &&
            !dynamic_cast<wxButton*>(c))
            continue;
        const wxSize minimum = c->GetMinSize();
        if (minimum != wxDefaultSize) c->SetMinSize(grownToText(c, minimum));
    }
    form->Layout();
    wxSize minimum = form->GetMinSize();
    minimum.IncTo(form->GetSizer()->ComputeFittingWindowSize(form));
    form->SetMinSize(minimum);
    wxSize size = form->GetSize();
    if (size.x < minimum.x || size.y < minimum.y) {
        size.IncTo(minimum);
        form->SetSize(size);
    }
    form->Layout();
}

// Ends a modal dialog as every form's handlers do: a close request (which the toolkit's
// close handling turns into the end of the modal loop), then the code ShowModal returns.
inline void endModal(wxDialog* dialog, int code, bool force = false) {
    dialog->Close(force);
    dialog->SetReturnCode(code);
}

// The end of a text without the white space blank, tab, LF, VT, FF and CR.
inline void trimEnd(std::string& text) {
    text.erase(text.find_last_not_of(" \t\n\v\f\r") + 1);
}

// Connects (on) or disconnects (off) events to a form's handlers: the form's own event with
// no sink, a child's events with the form as sink. A handler is reached through its member
// pointer, so a subclass's override runs.
class Wiring {
public:
    Wiring(wxEvtHandler* form, bool on) : form_(form), on_(on) {}
    void own(wxEventType type, wxObjectEventFunction handler) {
        if (on_)
            form_->Connect(wxID_ANY, type, handler);
        else
            form_->Disconnect(wxID_ANY, type, handler);
    }
    void child(wxEvtHandler* source, wxEventType type, wxObjectEventFunction handler) {
        if (on_)
            source->Connect(wxID_ANY, type, handler, nullptr, form_);
        else
            source->Disconnect(wxID_ANY, type, handler, nullptr, form_);
    }

private:
    wxEvtHandler* form_;
    bool on_;
};

}  // namespace formkit

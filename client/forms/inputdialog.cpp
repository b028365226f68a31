/*
 * Asks for one line of text, or for a shown number to be typed back. The caller sets the mode and
 * texts in the public members before showing the dialog, because Input_OnInit reads them as it
 * opens. Input_OnOK puts the typed text in m_value and ends the dialog with 1, in number mode only
 * if the number matches; Cancel ends it with 0.
 */
#include "client/forms/inputdialog.h"

#include <wx/sizer.h>

#include <cstdio>

#include "client/forms/formkit.h"
#include "platform/clock.h"
#include "stores/inirw.h"

MyDialogInput::MyDialogInput(wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    using namespace formkit;
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    wxBoxSizer* column = box(wxVERTICAL);

    wxBoxSizer* row1 = box(wxHORIZONTAL);
    m_staticPrompt = label(this, 1001, "Please input", wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    row1->Add(m_staticPrompt, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    column->Add(row1, 0, wxEXPAND, 5);

    wxBoxSizer* row2 = box(wxHORIZONTAL);
    m_staticLabel = label(this, 1002, "Input:", wxSize(150, -1));
    row2->Add(m_staticLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_textValue = field(this, 1003, "");
    row2->Add(m_textValue, 1, wxEXPAND | wxALL, 5);
    column->Add(row2, 0, wxEXPAND, 5);

    wxBoxSizer* row3 = box(wxHORIZONTAL);
    m_buttonOK = button(this, 1004, "O K", wxSize(100, -1));
    row3->Add(m_buttonOK, 0, wxALIGN_BOTTOM | wxALL, 5);
    m_buttonCancel = button(this, 1005, "Cancel", wxSize(100, -1));
    row3->Add(m_buttonCancel, 0, wxALIGN_BOTTOM | wxALL, 5);
    // Proportion 1 gives this row the spare height, and the buttons' bottom alignment keeps them
    // at the lower edge.
    column->Add(row3, 1, wxALIGN_RIGHT | wxBOTTOM, 5);

    SetSizer(column);
    Layout();
    formkit::fitToContent(this);
    Centre(wxBOTH);
    wireEvents(true);
}

// Runs while the buttons still exist, since the base class destroys them later.
MyDialogInput::~MyDialogInput() {
    wireEvents(false);
}

void MyDialogInput::wireEvents(bool on) {
    formkit::Wiring w(this, on);
    w.own(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(MyDialogInput::OnInitDialog));
    w.child(m_buttonOK, wxEVT_BUTTON, wxCommandEventHandler(MyDialogInput::OnOKClick));
    w.child(m_buttonCancel, wxEVT_BUTTON, wxCommandEventHandler(MyDialogInput::OnCancelClick));
}

WQorncMyDialogInput::WQorncMyDialogInput(wxWindow* parent)
    : MyDialogInput(parent, 1000, wxEmptyString, wxDefaultPosition, wxSize(531, 226)) {}

// The fallback depends on the table alone: with a table set, an empty entry is returned as it is.
wxString WQorncMyDialogInput::textOr(int index, const char* fallback) const {
    return m_texts ? norvoc::uiText(*m_texts, index) : wxString::FromUTF8(fallback);
}

void WQorncMyDialogInput::Input_OnInit(wxInitDialogEvent&) {
    using namespace norvoc::dialogtext;
    if (m_texts) {
        m_buttonCancel->SetLabel(norvoc::uiText(*m_texts, kButtonCancel));
        m_buttonOK->SetLabel(norvoc::uiText(*m_texts, kButtonOk));
    }
    if (m_textMode) {
        if (!m_value.empty()) m_textValue->SetValue(wxString::FromUTF8(m_value));
        // In text mode the heading goes above the field and the message beside it; in number mode
        // they become the window title and the start of the prompt.
        const wxString prompt = m_heading.empty() ? textOr(kInputTitle, "Please input :")
                                                  : wxString::FromUTF8(m_heading);
        // An empty text leaves the caption the constructor gave.
        if (!prompt.empty()) m_staticPrompt->SetLabel(prompt);
        const wxString label = m_message.empty() ? textOr(kInputBody, "Please input :")
                                                 : wxString::FromUTF8(m_message);
        if (!label.empty()) m_staticLabel->SetLabel(label);
    } else {
        if (!m_heading.empty() || !m_texts)
            SetTitle(wxString::FromUTF8(m_heading));
        else
            SetTitle(norvoc::uiText(*m_texts, kMakeNumberSureBody));
        // Can never match, as the number drawn below is above 10000, so pressing OK at once is
        // refused.
        m_textValue->SetValue("0");
        m_number = platform::tickCount();
        // A tick count of 2500 becomes 7126056.
        if (m_number <= 10000) m_number += kSmallTickOffset;
        // Enough for four blanks, ten digits and the end mark, 15 bytes.
        char shown[24];
        std::snprintf(shown, sizeof shown, "  %u  ", m_number);
        const wxString lead = m_message.empty()
                                  ? textOr(kMakeNumberSureBody, "Please input number:")
                                  : wxString::FromUTF8(m_message);
        m_staticPrompt->SetLabel(lead + shown);
        m_staticLabel->SetLabel(shown);
    }
    // The new texts may be wider than those the constructor measured.
    formkit::fitToContent(this);
}

// Only the end of the text is trimmed; leading blanks stay. Text mode accepts an empty line.
// m_value is replaced even when the number is then refused.
void WQorncMyDialogInput::Input_OnOK(wxCommandEvent&) {
    m_value = m_textValue->GetValue().ToStdString(wxConvUTF8);
    formkit::trimEnd(m_value);
    if (m_textMode) {
        formkit::endModal(this, 1);
        return;
    }
    // The number as a "%u" scan reads it: blanks before it skipped, anything after ignored,
    // and a text that does not start with a number counts as 0.
    int64_t typed = 0;
    if (!m_value.empty() && !ZR_IniRW::parseDecimal(m_value.c_str(), typed)) typed = 0;
    if (!m_value.empty() && static_cast<uint32_t>(typed) == m_number) {
        formkit::endModal(this, 1);
        return;
    }
    // The dialog stays open after this message, and m_number is not drawn again, so the user can
    // retry with the same number.
    showMessageBox(nullptr,
                   textOr(norvoc::dialogtext::kBadNumber, "Bad number found, please retry!"),
                   textOr(norvoc::dialogtext::kErrorTitle, "Error"), wxOK | wxICON_INFORMATION,
                   norvoc::messageBoxLabels(m_texts));
}

// Leaves m_value alone, so the caller must go by the return code to see that the input was
// cancelled.
void WQorncMyDialogInput::OnCancelClick(wxCommandEvent&) {
    formkit::endModal(this, 0);
}

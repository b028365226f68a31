// The input dialog and its generated form. In text mode it asks for one line (optionally
// pre-filled); in number mode it shows a number drawn from the tick count and accepts OK
// only when the user typed that number back, to confirm a grave operation.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdint>
#include <string>

#include "client/forms/uitexts.h"

class MyDialogInput : public wxDialog {
public:
    MyDialogInput(wxWindow* parent, wxWindowID id = 1000, const wxString& title = wxEmptyString,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                  long style = wxDEFAULT_DIALOG_STYLE);
    ~MyDialogInput() override;

protected:
    wxStaticText* m_staticPrompt;
    wxStaticText* m_staticLabel;
    wxTextCtrl* m_textValue;
    wxButton* m_buttonOK;
    wxButton* m_buttonCancel;

    virtual void OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnOKClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancelClick(wxCommandEvent& event) { event.Skip(); }

private:
    void wireEvents(bool on);
};

class WQorncMyDialogInput : public MyDialogInput {
public:
    // A drawn tick count of 10000 or less is raised by this, so the number never reads 0.
    static constexpr uint32_t kSmallTickOffset = 7123556;
    explicit WQorncMyDialogInput(wxWindow* parent);

    const norvoc::UiTextTable* m_texts = nullptr;
    std::string m_value;
    std::string m_message;
    std::string m_heading;
    uint32_t m_number = 0;
    bool m_textMode = false;

protected:
    void OnInitDialog(wxInitDialogEvent& event) override { Input_OnInit(event); }
    void OnOKClick(wxCommandEvent& event) override { Input_OnOK(event); }
    void OnCancelClick(wxCommandEvent& event) override;

    void Input_OnInit(wxInitDialogEvent& event);
    void Input_OnOK(wxCommandEvent& event);

private:
    // The table's entry when a table is set, else the fallback.
    wxString textOr(int index, const char* fallback) const;
};

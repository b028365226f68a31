// MyAccountDataDialog: the form of the single-account editor: label and box rows, two check
// boxes, a folder button, a reserved check box and Save and Cancel. It builds the controls
// and connects six events to virtual handlers whose default only skips the event.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class MyAccountDataDialog : public wxDialog {
public:
    MyAccountDataDialog(wxWindow* parent, const wxString& title = wxEmptyString,
                        const wxSize& size = wxSize(536, 461));
    ~MyAccountDataDialog() override;

protected:
    // Controls in creation order.
    wxStaticText* m_staticTextType;
    wxTextCtrl* m_textType;
    wxCheckBox* m_checkActive;
    wxStaticText* m_staticTextUser;
    wxTextCtrl* m_textUser;
    wxStaticText* m_staticTextPassword;
    wxTextCtrl* m_textPassword;
    wxStaticText* m_staticTextEncoded;
    wxTextCtrl* m_textEncoded;
    wxStaticText* m_staticTextBackup;
    wxTextCtrl* m_textBackup;
    wxButton* m_buttonFolder;
    wxStaticText* m_staticTextLevel;
    wxTextCtrl* m_textLevel;
    wxStaticText* m_staticTextOutLevel;
    wxTextCtrl* m_textOutLevel;
    wxStaticText* m_staticTextNetType;
    wxTextCtrl* m_textNetType;
    wxStaticText* m_staticTextRespCode;
    wxTextCtrl* m_textRespCode;
    wxCheckBox* m_checkShare;
    wxCheckBox* m_checkReserved;
    wxButton* m_buttonSave;
    wxButton* m_buttonCancel;

    virtual void OnDialogInit(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnEnableCheck(wxCommandEvent& event) { event.Skip(); }
    virtual void OnEncodedPasswordLeftDClick(wxMouseEvent& event) { event.Skip(); }
    virtual void OnFolderClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSaveClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancelClick(wxCommandEvent& event) { event.Skip(); }
};

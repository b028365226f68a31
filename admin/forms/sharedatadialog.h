// MyDialogShareDataSet: the form of the single-share editor: rows for the share name, its
// local folder (with a folder button) and its level, a disabled reserved row and check box,
// and Save and Cancel. It connects four events to virtual handlers whose default only skips
// the event.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class MyDialogShareDataSet : public wxDialog {
public:
    MyDialogShareDataSet(wxWindow* parent, const wxString& title = wxEmptyString);
    ~MyDialogShareDataSet() override;

protected:
    wxStaticText* m_staticTextName;
    wxTextCtrl* m_textName;
    wxStaticText* m_staticTextPath;
    wxTextCtrl* m_textPath;
    wxButton* m_buttonFolder;
    wxStaticText* m_staticTextLevel;
    wxTextCtrl* m_textLevel;
    wxStaticText* m_staticTextReserved;
    wxTextCtrl* m_textReserved;
    wxCheckBox* m_checkReserved;
    wxButton* m_buttonSave;
    wxButton* m_buttonCancel;

    virtual void OnDialogInit(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnFolderClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSaveClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancelClick(wxCommandEvent& event) { event.Skip(); }
};

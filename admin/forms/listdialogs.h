// AccountDialog and ShareDialog: the forms of the account list and the share list, each a
// report-view list beside a column of buttons. They build the controls and connect each
// event to a virtual handler whose default only skips the event.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>

class AccountDialog : public wxDialog {
public:
    AccountDialog(wxWindow* parent, const wxString& title = wxEmptyString);
    ~AccountDialog() override;

protected:
    wxListCtrl* m_listCtrl;
    wxButton* m_buttonSave;
    wxButton* m_buttonExit;

    virtual void OnDialogInit(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnListLeftDClick(wxMouseEvent& event) { event.Skip(); }
    virtual void OnListItemRightClick(wxListEvent& event) { event.Skip(); }
    virtual void OnSaveClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnExitClick(wxCommandEvent& event) { event.Skip(); }
};

class ShareDialog : public wxDialog {
public:
    ShareDialog(wxWindow* parent, const wxString& title = wxEmptyString);
    ~ShareDialog() override;

protected:
    wxListCtrl* m_listCtrl;
    wxButton* m_buttonNew;
    wxButton* m_buttonSave;
    wxButton* m_buttonExit;

    virtual void OnDialogInit(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnListLeftDClick(wxMouseEvent& event) { event.Skip(); }
    virtual void OnListItemRightClick(wxListEvent& event) { event.Skip(); }
    virtual void OnNewClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSaveClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnExitClick(wxCommandEvent& event) { event.Skip(); }
};

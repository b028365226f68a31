/*
 * Lays out the form for editing one account and routes its events to overridable handlers. The
 * constructor makes each control, adds it to a vertical sizer row by row, settles the window's
 * size and place, and last connects the events; the destructor removes the same connections.
 * Nothing here fills the boxes or reads them back: that is left to overrides of the handlers.
 */
#include "admin/forms/accountdatadialog.h"

#include "admin/forms/formparts.h"

using namespace formparts;

MyAccountDataDialog::MyAccountDataDialog(wxWindow* parent, const wxString& title,
                                         const wxSize& size)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, size, kEditorStyle, "dialog") {
    SetSizeHints(wxSize(480, 400), wxDefaultSize);
    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);

    m_staticTextType = label(this, "Account type:");
    m_textType = box(this, wxTE_READONLY);
    row(outer, {m_staticTextType, m_textType});
    m_checkActive = check(this, "Enable this account");
    row(outer, {m_checkActive});
    m_staticTextUser = label(this, "User name:");
    m_textUser = box(this);
    row(outer, {m_staticTextUser, m_textUser});
    m_staticTextPassword = label(this, "Password:");
    m_textPassword = box(this, wxTE_PASSWORD);
    row(outer, {m_staticTextPassword, m_textPassword});
    m_staticTextEncoded = label(this, "Encode password:");
    // Read-only bars typing, not SetValue, so code can still fill this box.
    m_textEncoded = box(this, wxTE_READONLY);
    row(outer, {m_staticTextEncoded, m_textEncoded});
    m_staticTextBackup = label(this, "Backup dir:");
    m_textBackup = box(this);
    m_buttonFolder = button(this, "Folder");
    row(outer, {m_staticTextBackup, m_textBackup, m_buttonFolder});
    m_staticTextLevel = label(this, "Download level:");
    m_textLevel = box(this);
    row(outer, {m_staticTextLevel, m_textLevel});
    m_staticTextOutLevel = label(this, "Internet download level:");
    m_textOutLevel = box(this);
    row(outer, {m_staticTextOutLevel, m_textOutLevel});
    m_staticTextNetType = label(this, "Net type:");
    m_textNetType = box(this);
    row(outer, {m_staticTextNetType, m_textNetType});
    m_staticTextRespCode = label(this, "Rspc password:");
    m_textRespCode = box(this, wxTE_PASSWORD);
    row(outer, {m_staticTextRespCode, m_textRespCode});
    m_checkShare = check(this, "Disable share with others");
    row(outer, {m_checkShare});

    m_checkReserved = check(this, "Reserved 1");
    m_checkReserved->Enable(false);
    wxBoxSizer* reserved = new wxBoxSizer(wxVERTICAL);
    reserved->Add(m_checkReserved, 0, wxALL, 5);
    // This sizer and the empty one after it have proportion 1, so they grow with the dialog and
    // keep the buttons below them.
    outer->Add(reserved, 1, wxEXPAND, 5);
    outer->Add(new wxBoxSizer(wxVERTICAL), 1, wxEXPAND, 5);

    m_buttonSave = button(this, "Save");
    m_buttonCancel = button(this, "Cancel");
    row(outer, {m_buttonSave, m_buttonCancel});

    // The sizer must be set before the size is worked out from it, and centring comes last because
    // it depends on the final size.
    SetSizer(outer);
    // The dialog keeps the size it was given unless its controls need more.
    sizeToContent(this, wxSize(480, 400), size);
    Layout();
    Centre(wxBOTH);

    // The handlers are virtual, so these member pointers reach a derived class's override.
    Connect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(MyAccountDataDialog::OnDialogInit));
    // A control's connection names this dialog as the sink; without it the handler would be called
    // on the control itself.
    m_checkActive->Connect(
        wxEVT_CHECKBOX, wxCommandEventHandler(MyAccountDataDialog::OnEnableCheck), nullptr, this);
    // Mouse events do not travel up to the parent window, so the double click has to be caught on
    // the box.
    m_textEncoded->Connect(wxEVT_LEFT_DCLICK,
                           wxMouseEventHandler(MyAccountDataDialog::OnEncodedPasswordLeftDClick),
                           nullptr, this);
    m_buttonFolder->Connect(wxEVT_BUTTON, wxCommandEventHandler(MyAccountDataDialog::OnFolderClick),
                            nullptr, this);
    m_buttonSave->Connect(wxEVT_BUTTON, wxCommandEventHandler(MyAccountDataDialog::OnSaveClick),
                          nullptr, this);
    m_buttonCancel->Connect(wxEVT_BUTTON, wxCommandEventHandler(MyAccountDataDialog::OnCancelClick),
                            nullptr, this);
}

// Disconnect finds an entry by event type, handler and sink, so each call must repeat the
// arguments of its Connect. The controls still exist here: the base class destroys its child
// windows after this body has run.
MyAccountDataDialog::~MyAccountDataDialog() {
    Disconnect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(MyAccountDataDialog::OnDialogInit));
    m_checkActive->Disconnect(
        wxEVT_CHECKBOX, wxCommandEventHandler(MyAccountDataDialog::OnEnableCheck), nullptr, this);
    m_textEncoded->Disconnect(wxEVT_LEFT_DCLICK,
                              wxMouseEventHandler(MyAccountDataDialog::OnEncodedPasswordLeftDClick),
                              nullptr, this);
    m_buttonFolder->Disconnect(
        wxEVT_BUTTON, wxCommandEventHandler(MyAccountDataDialog::OnFolderClick), nullptr, this);
    m_buttonSave->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(MyAccountDataDialog::OnSaveClick),
                             nullptr, this);
    m_buttonCancel->Disconnect(
        wxEVT_BUTTON, wxCommandEventHandler(MyAccountDataDialog::OnCancelClick), nullptr, this);
}

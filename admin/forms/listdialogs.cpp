/*
 * Lays out two dialogs through the same three local helpers and wires their controls to member
 * handlers. Each constructor makes a horizontal outer sizer, puts the list in it first and then a
 * vertical button column, and hands both sizers to the last helper, which sizes and centres the
 * dialog. Events are connected only after that, when the controls exist. Each destructor undoes
 * those connections with the same event, handler and sink, so a connection added to a constructor
 * needs its counterpart there.
 */
#include "admin/forms/listdialogs.h"

#include <wx/sizer.h>

namespace {

constexpr long kListDialogStyle =
    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER;

// The list in its own sizer, added to the outer one.
wxListCtrl* addList(wxWindow* parent, wxBoxSizer* outer) {
    // The extra vertical sizer lets the list grow both ways: proportion 1 gives it the height and
    // wxEXPAND the width. No columns are inserted here, and a report view needs them before it can
    // show rows.
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    wxListCtrl* list =
        new wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxLC_REPORT | wxLC_HRULES | wxLC_VRULES, wxDefaultValidator, "listCtrl");
    sizer->Add(list, 1, wxEXPAND | wxALL, 5);
    // Proportion 1 gives the list the width the button column leaves. With 480 pixels inside the
    // dialog and a column of 90, this sizer gets 390 and the list 380 after its two borders. The 5
    // here has no effect, as no border side is flagged.
    outer->Add(sizer, 1, wxEXPAND, 5);
    return list;
}

// Buttons stack in call order, which is also their tab order; proportion 0 keeps each at its
// natural height.
wxButton* addButton(wxWindow* parent, wxBoxSizer* sizer, const char* label) {
    wxButton* b = new wxButton(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "button");
    sizer->Add(b, 0, wxALL, 5);
    return b;
}

// Called last, because the fit reads the minimum sizes of everything already in the sizers.
// SetSizer gives the dialog ownership of the outer sizer, and with it the nested ones.
void finish(wxDialog* dialog, wxBoxSizer* outer, wxBoxSizer* buttons) {
    outer->Add(buttons, 0, wxEXPAND, 5);
    dialog->SetSizer(outer);
    dialog->Layout();
    outer->Fit(dialog);
    // Centring follows the fit, since a later change of size would leave the dialog off centre.
    dialog->Centre(wxBOTH);
}

}  // namespace

AccountDialog::AccountDialog(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, kListDialogStyle,
               "dialog") {
    SetSizeHints(wxSize(480, 320), wxDefaultSize);
    wxBoxSizer* outer = new wxBoxSizer(wxHORIZONTAL);
    m_listCtrl = addList(this, outer);
    wxBoxSizer* buttons = new wxBoxSizer(wxVERTICAL);
    m_buttonSave = addButton(this, buttons, "Save");
    m_buttonExit = addButton(this, buttons, "Exit");
    finish(this, outer, buttons);

    Connect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(AccountDialog::OnDialogInit));
    // Mouse events do not travel up to the parent window, so this one is connected on the list
    // itself. Passing this as the sink makes the handler run on the dialog, and as the handler is
    // virtual, an override in a derived class is the one called.
    m_listCtrl->Connect(wxEVT_LEFT_DCLICK, wxMouseEventHandler(AccountDialog::OnListLeftDClick),
                        nullptr, this);
    m_listCtrl->Connect(wxEVT_LIST_ITEM_RIGHT_CLICK,
                        wxListEventHandler(AccountDialog::OnListItemRightClick), nullptr, this);
    m_buttonSave->Connect(wxEVT_BUTTON, wxCommandEventHandler(AccountDialog::OnSaveClick), nullptr,
                          this);
    m_buttonExit->Connect(wxEVT_BUTTON, wxCommandEventHandler(AccountDialog::OnExitClick), nullptr,
                          this);
}

AccountDialog::~AccountDialog() {
    // The child controls are still alive here, because the base window destroys them only after
    // this body ends, so the member pointers can be used.
    Disconnect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(AccountDialog::OnDialogInit));
    m_listCtrl->Disconnect(wxEVT_LEFT_DCLICK, wxMouseEventHandler(AccountDialog::OnListLeftDClick),
                           nullptr, this);
    m_listCtrl->Disconnect(wxEVT_LIST_ITEM_RIGHT_CLICK,
                           wxListEventHandler(AccountDialog::OnListItemRightClick), nullptr, this);
    m_buttonSave->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(AccountDialog::OnSaveClick),
                             nullptr, this);
    m_buttonExit->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(AccountDialog::OnExitClick),
                             nullptr, this);
}

ShareDialog::ShareDialog(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, kListDialogStyle,
               "dialog") {
    SetSizeHints(wxSize(480, 320), wxDefaultSize);
    wxBoxSizer* outer = new wxBoxSizer(wxHORIZONTAL);
    // Sets a floor for the sizer, so the fit gives at least 480 by 320 inside the borders even
    // when the controls need less. The size hints above limit the whole window instead, frame
    // included.
    outer->SetMinSize(wxSize(480, 320));
    m_listCtrl = addList(this, outer);
    wxBoxSizer* buttons = new wxBoxSizer(wxVERTICAL);
    m_buttonNew = addButton(this, buttons, "New");
    m_buttonSave = addButton(this, buttons, "Save");
    m_buttonExit = addButton(this, buttons, "Exit");
    finish(this, outer, buttons);

    Connect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(ShareDialog::OnDialogInit));
    m_listCtrl->Connect(wxEVT_LEFT_DCLICK, wxMouseEventHandler(ShareDialog::OnListLeftDClick),
                        nullptr, this);
    m_listCtrl->Connect(wxEVT_LIST_ITEM_RIGHT_CLICK,
                        wxListEventHandler(ShareDialog::OnListItemRightClick), nullptr, this);
    m_buttonNew->Connect(wxEVT_BUTTON, wxCommandEventHandler(ShareDialog::OnNewClick), nullptr,
                         this);
    m_buttonSave->Connect(wxEVT_BUTTON, wxCommandEventHandler(ShareDialog::OnSaveClick), nullptr,
                          this);
    m_buttonExit->Connect(wxEVT_BUTTON, wxCommandEventHandler(ShareDialog::OnExitClick), nullptr,
                          this);
}

ShareDialog::~ShareDialog() {
    Disconnect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(ShareDialog::OnDialogInit));
    m_listCtrl->Disconnect(wxEVT_LEFT_DCLICK, wxMouseEventHandler(ShareDialog::OnListLeftDClick),
                           nullptr, this);
    m_listCtrl->Disconnect(wxEVT_LIST_ITEM_RIGHT_CLICK,
                           wxListEventHandler(ShareDialog::OnListItemRightClick), nullptr, this);
    m_buttonNew->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(ShareDialog::OnNewClick), nullptr,
                            this);
    m_buttonSave->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(ShareDialog::OnSaveClick), nullptr,
                             this);
    m_buttonExit->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(ShareDialog::OnExitClick), nullptr,
                             this);
}

/*
 * Builds a small editor form from the shared control makers, one horizontal row per field, stacked
 * in a vertical sizer. Labels, boxes and buttons are created just before their row, so creation
 * order gives both the screen order and the tab order. After the fit and centring, the dialog's
 * start event and its three buttons are connected to member handlers, which the destructor
 * disconnects again.
 */
#include "admin/forms/sharedatadialog.h"

#include "admin/forms/formparts.h"

using namespace formparts;

MyDialogShareDataSet::MyDialogShareDataSet(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, kEditorStyle, "dialog") {
    SetSizeHints(wxSize(480, 320), wxDefaultSize);
    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);

    m_staticTextName = label(this, "Map name");
    m_textName = box(this);
    // Label and box share the width equally: in a row 480 wide each gets 240, or 230 inside its
    // borders, if neither needs more.
    row(outer, {m_staticTextName, m_textName});
    m_staticTextPath = label(this, "Local path:");
    m_textPath = box(this);
    m_buttonFolder = button(this, "Folder");
    // The button keeps its natural width and the other two split the rest. If it takes 90 with
    // borders, a 480 row leaves 195 each.
    row(outer, {m_staticTextPath, m_textPath, m_buttonFolder});
    m_staticTextLevel = label(this, "Access level:");
    m_textLevel = box(this);
    row(outer, {m_staticTextLevel, m_textLevel});
    m_staticTextReserved = label(this, "Reserved               1");
    m_staticTextReserved->Enable(false);
    m_textReserved = box(this);
    m_textReserved->Enable(false);
    row(outer, {m_staticTextReserved, m_textReserved});
    m_checkReserved = check(this, "Reserved 1");
    m_checkReserved->Enable(false);
    {
        // The check box row takes the spare height; the check box keeps its own width.
        wxBoxSizer* r = new wxBoxSizer(wxHORIZONTAL);
        r->Add(m_checkReserved, 0, wxALL, 5);
        outer->Add(r, 1, wxEXPAND, 5);
    }
    // Both buttons are made with wxID_ANY, so the dialog's built-in handling of the standard OK
    // and Cancel ids does not act on them, and closing is left to the connected handlers.
    m_buttonSave = button(this, "Save");
    m_buttonCancel = button(this, "Cancel");
    row(outer, {m_buttonSave, m_buttonCancel});

    SetSizer(outer);
    Layout();
    outer->Fit(this);
    Centre(wxBOTH);

    Connect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(MyDialogShareDataSet::OnDialogInit));
    m_buttonFolder->Connect(
        wxEVT_BUTTON, wxCommandEventHandler(MyDialogShareDataSet::OnFolderClick), nullptr, this);
    m_buttonSave->Connect(wxEVT_BUTTON, wxCommandEventHandler(MyDialogShareDataSet::OnSaveClick),
                          nullptr, this);
    m_buttonCancel->Connect(
        wxEVT_BUTTON, wxCommandEventHandler(MyDialogShareDataSet::OnCancelClick), nullptr, this);
}

MyDialogShareDataSet::~MyDialogShareDataSet() {
    Disconnect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(MyDialogShareDataSet::OnDialogInit));
    m_buttonFolder->Disconnect(
        wxEVT_BUTTON, wxCommandEventHandler(MyDialogShareDataSet::OnFolderClick), nullptr, this);
    m_buttonSave->Disconnect(wxEVT_BUTTON, wxCommandEventHandler(MyDialogShareDataSet::OnSaveClick),
                             nullptr, this);
    m_buttonCancel->Disconnect(
        wxEVT_BUTTON, wxCommandEventHandler(MyDialogShareDataSet::OnCancelClick), nullptr, this);
}

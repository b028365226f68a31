#include "client/forms/selectdialogs.h"

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "client/forms/formkit.h"
#include "foundations/gui/messagebox.h"

namespace {

// The three rows of both forms: the title line, the label with the picker, the buttons.
void layOutSelectForm(wxDialog* dialog, wxStaticText* title, int titleFlags, wxStaticText* label,
                      wxWindow* picker, wxButton* ok, wxButton* cancel, int buttonRowBorder) {
    wxBoxSizer* column = formkit::box(wxVERTICAL);
    wxBoxSizer* row1 = formkit::box(wxHORIZONTAL);
    row1->Add(title, 1, titleFlags | wxALL, 5);
    column->Add(row1, 0, wxEXPAND, 5);
    wxBoxSizer* row2 = formkit::box(wxHORIZONTAL);
    row2->Add(label, 0, wxALL, 5);
    row2->Add(picker, 1, wxALL, 5);
    column->Add(row2, 0, wxEXPAND, 5);
    wxBoxSizer* row3 = formkit::box(wxHORIZONTAL);
    row3->Add(ok, 0, wxALIGN_BOTTOM | wxALL, 5);
    row3->Add(cancel, 0, wxALIGN_BOTTOM | wxALL, 5);
    column->Add(row3, 1, wxALIGN_RIGHT | buttonRowBorder, 5);
    dialog->SetSizer(column);
    dialog->Layout();
    formkit::fitToContent(dialog);
    dialog->Centre(wxBOTH);
}

wxString fromUtf8(const std::string& s) {
    return wxString::FromUTF8(s);
}

}  // namespace

// ---- MyDialogSelectDir -------------------------------------------------------------------

MyDialogSelectDir::MyDialogSelectDir(wxWindow* parent, wxWindowID id, const wxString& title,
                                     const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    using namespace formkit;
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    m_staticTitle = label(this, 1001, "Select folder", wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    m_staticLabel = label(this, wxID_ANY, "CurrentDir:", wxSize(120, -1));
    m_dirPicker = new wxDirPickerCtrl(
        this, 1002, wxEmptyString, "Select a folder", wxDefaultPosition, wxDefaultSize,
        wxDIRP_DIR_MUST_EXIST | wxDIRP_USE_TEXTCTRL, wxDefaultValidator, "dirpicker");
    m_buttonOK = button(this, 1003, "O K", wxSize(80, -1));
    m_buttonCancel = button(this, 1004, "Cancel", wxSize(80, -1));
    layOutSelectForm(this, m_staticTitle, 0, m_staticLabel, m_dirPicker, m_buttonOK, m_buttonCancel,
                     wxBOTTOM);
    wireEvents(true);
}

MyDialogSelectDir::~MyDialogSelectDir() {
    wireEvents(false);
}

void MyDialogSelectDir::wireEvents(bool on) {
    formkit::Wiring w(this, on);
    w.own(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(MyDialogSelectDir::OnInitDialog));
    w.child(m_dirPicker, wxEVT_DIRPICKER_CHANGED,
            wxFileDirPickerEventHandler(MyDialogSelectDir::OnDirChanged));
    w.child(m_buttonOK, wxEVT_BUTTON, wxCommandEventHandler(MyDialogSelectDir::OnOKClick));
    w.child(m_buttonCancel, wxEVT_BUTTON, wxCommandEventHandler(MyDialogSelectDir::OnCancelClick));
}

namespace {

// The label of a picker's browse button, where the picker has a button of its own.
void labelBrowseButton(wxPickerBase* picker, const std::string& text) {
    if (text.empty()) return;
    if (auto* browse = dynamic_cast<wxButton*>(picker->GetPickerCtrl()))
        browse->SetLabel(fromUtf8(text));
}

}  // namespace

WQorncMyDialogSelectDir::WQorncMyDialogSelectDir(wxWindow* parent)
    : MyDialogSelectDir(parent, 1000, "Select Folder", wxDefaultPosition, wxSize(657, 220)) {}

void WQorncMyDialogSelectDir::SelectDir_OnInit(wxInitDialogEvent&) {
    if (!m_okText.empty()) m_buttonOK->SetLabel(fromUtf8(m_okText));
    if (!m_cancelText.empty()) m_buttonCancel->SetLabel(fromUtf8(m_cancelText));
    if (!m_title.empty()) {
        SetTitle(fromUtf8(m_title));
        m_staticTitle->SetLabel(fromUtf8(m_title));
    }
    if (!m_label.empty()) m_staticLabel->SetLabel(fromUtf8(m_label));
    if (!m_path.empty()) m_dirPicker->SetPath(fromUtf8(m_path));
    labelBrowseButton(m_dirPicker, m_browseText);
    formkit::fitToContent(this);
}

void WQorncMyDialogSelectDir::SelectDir_OnChanged(wxFileDirPickerEvent&) {
    m_path = m_dirPicker->GetPath().ToStdString(wxConvUTF8);
}

void WQorncMyDialogSelectDir::OnOKClick(wxCommandEvent&) {
    formkit::endModal(this, 1);
}
void WQorncMyDialogSelectDir::OnCancelClick(wxCommandEvent&) {
    formkit::endModal(this, 0);
}

// ---- MyDialogSelectFile ------------------------------------------------------------------

MyDialogSelectFile::MyDialogSelectFile(wxWindow* parent, wxWindowID id, const wxString& title,
                                       const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    using namespace formkit;
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    m_staticTitle = label(this, 1001, "Select file", wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    m_staticLabel = label(this, 1002, "Select file:", wxSize(120, -1));
    m_filePicker = new wxFilePickerCtrl(
        this, 1003, wxEmptyString, "Select a file", "*.*", wxDefaultPosition, wxDefaultSize,
        wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL, wxDefaultValidator, "filepicker");
    m_buttonOK = button(this, wxID_ANY, "O K", wxSize(80, -1));
    m_buttonCancel = button(this, 1004, "Cancel", wxSize(80, -1));
    layOutSelectForm(this, m_staticTitle, wxALIGN_CENTER_VERTICAL, m_staticLabel, m_filePicker,
                     m_buttonOK, m_buttonCancel, 0);
    wireEvents(true);
}

MyDialogSelectFile::~MyDialogSelectFile() {
    wireEvents(false);
}

void MyDialogSelectFile::wireEvents(bool on) {
    formkit::Wiring w(this, on);
    w.own(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(MyDialogSelectFile::OnInitDialog));
    w.child(m_filePicker, wxEVT_FILEPICKER_CHANGED,
            wxFileDirPickerEventHandler(MyDialogSelectFile::OnFileChanged));
    w.child(m_buttonOK, wxEVT_BUTTON, wxCommandEventHandler(MyDialogSelectFile::OnOKClick));
    w.child(m_buttonCancel, wxEVT_BUTTON, wxCommandEventHandler(MyDialogSelectFile::OnCancelClick));
}

WQorncMyDialogSelectFile::WQorncMyDialogSelectFile()
    : MyDialogSelectFile(nullptr, 1000, "Select file", wxDefaultPosition, wxSize(587, 158)) {}

void WQorncMyDialogSelectFile::SelectFile_OnInit(wxInitDialogEvent&) {
    m_staticTitle->SetLabel(fromUtf8(m_title));
    SetTitle(fromUtf8(m_title));
    m_staticLabel->SetLabel(fromUtf8(m_label));
    m_buttonOK->SetLabel(fromUtf8(m_okText));
    m_buttonCancel->SetLabel(fromUtf8(m_cancelText));
    // A file is chosen through the browse button only.
    if (wxTextCtrl* text = m_filePicker->GetTextCtrl()) text->SetEditable(false);
    labelBrowseButton(m_filePicker, m_browseText);
    formkit::fitToContent(this);
}

void WQorncMyDialogSelectFile::SelectFile_OnChanged(wxFileDirPickerEvent&) {
    // Cleared first, so that a refused choice leaves nothing of an earlier one.
    m_path.clear();
    const wxFileName file = m_filePicker->GetFileName();
    if (!file.IsOk()) return;
    if (!wxFileName::IsFileExecutable(file.GetFullPath())) {
        showMessageBox(
            nullptr, fromUtf8(m_badFileText), fromUtf8(m_messageTitle), wxOK | wxCENTRE,
            {m_okText.empty() ? wxString("OK") : fromUtf8(m_okText), "Cancel", "Yes", "No"});
        m_filePicker->SetPath(wxEmptyString);
        return;
    }
    m_path = m_filePicker->GetTextCtrlValue().ToStdString(wxConvUTF8);
}

void WQorncMyDialogSelectFile::OnOKClick(wxCommandEvent&) {
    formkit::endModal(this, 1);
}
void WQorncMyDialogSelectFile::OnCancelClick(wxCommandEvent&) {
    formkit::endModal(this, 0);
}

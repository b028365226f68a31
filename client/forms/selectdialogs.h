// The folder and file selection dialogs and their generated forms: a picker control with a
// title line, a label and O K / Cancel. The chosen path is kept as UTF-8 in m_path, which the
// caller reads after ShowModal returned 1. The file dialog accepts only a file the user may
// run, and its path can be chosen only through the picker's browse button.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/stattext.h>

#include <string>

#include "client/forms/uitexts.h"

class MyDialogSelectDir : public wxDialog {
public:
    MyDialogSelectDir(wxWindow* parent, wxWindowID id = 1000, const wxString& title = wxEmptyString,
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                      long style = wxCAPTION);
    ~MyDialogSelectDir() override;

protected:
    wxStaticText* m_staticTitle;
    wxStaticText* m_staticLabel;
    wxDirPickerCtrl* m_dirPicker;
    wxButton* m_buttonOK;
    wxButton* m_buttonCancel;

    virtual void OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnDirChanged(wxFileDirPickerEvent& event) { event.Skip(); }
    virtual void OnOKClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancelClick(wxCommandEvent& event) { event.Skip(); }

private:
    void wireEvents(bool on);
};

class MyDialogSelectFile : public wxDialog {
public:
    MyDialogSelectFile(wxWindow* parent = nullptr, wxWindowID id = 1000,
                       const wxString& title = wxEmptyString,
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                       long style = wxCAPTION);
    ~MyDialogSelectFile() override;

protected:
    wxStaticText* m_staticTitle;
    wxStaticText* m_staticLabel;
    wxFilePickerCtrl* m_filePicker;
    wxButton* m_buttonOK;
    wxButton* m_buttonCancel;

    virtual void OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnFileChanged(wxFileDirPickerEvent& event) { event.Skip(); }
    virtual void OnOKClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancelClick(wxCommandEvent& event) { event.Skip(); }

private:
    void wireEvents(bool on);
};

class WQorncMyDialogSelectDir : public MyDialogSelectDir {
public:
    explicit WQorncMyDialogSelectDir(wxWindow* parent);

    std::string m_path;  // in: the folder shown; out: the folder chosen
    std::string m_title;
    std::string m_label;
    std::string m_okText;
    std::string m_cancelText;
    std::string m_browseText;  // the picker's button; empty keeps the toolkit's

protected:
    void OnInitDialog(wxInitDialogEvent& event) override { SelectDir_OnInit(event); }
    void OnDirChanged(wxFileDirPickerEvent& event) override { SelectDir_OnChanged(event); }
    void OnOKClick(wxCommandEvent& event) override;
    void OnCancelClick(wxCommandEvent& event) override;

    void SelectDir_OnInit(wxInitDialogEvent& event);
    void SelectDir_OnChanged(wxFileDirPickerEvent& event);
};

class WQorncMyDialogSelectFile : public MyDialogSelectFile {
public:
    WQorncMyDialogSelectFile();

    std::string m_path;  // out: the file chosen
    std::string m_title = "Select a file";
    std::string m_label = "Please select a file :";
    std::string m_okText;
    std::string m_cancelText;
    std::string m_browseText;  // the picker's button; empty keeps the toolkit's
    // The box that refuses a file that cannot be run.
    std::string m_badFileText = norvoc::kBadFileText;
    std::string m_messageTitle = norvoc::kMessageTitleText;

protected:
    void OnInitDialog(wxInitDialogEvent& event) override { SelectFile_OnInit(event); }
    void OnFileChanged(wxFileDirPickerEvent& event) override { SelectFile_OnChanged(event); }
    void OnOKClick(wxCommandEvent& event) override;
    void OnCancelClick(wxCommandEvent& event) override;

    void SelectFile_OnInit(wxInitDialogEvent& event);
    void SelectFile_OnChanged(wxFileDirPickerEvent& event);
};

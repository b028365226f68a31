// DialogConfig: the form of the service configuration dialog: a notebook of ten pages, one
// per group of set.ini settings, and OK and Cancel below it. It builds every page from the
// settings table (admin/forms/configsettings.h), each control with its built-in text and
// initial state, and connects the events of the dialog, its switches, path buttons and
// buttons to virtual handlers whose default only skips the event.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstddef>
#include <vector>

#include "admin/forms/configsettings.h"

// The controls of one row of the table: the label, its input (a text box, a choice or a check
// box) and an optional button; all empty for a piece of layout.
struct ConfigRow {
    wxStaticText* label = nullptr;
    wxWindow* input = nullptr;
    wxButton* button = nullptr;
    wxTextCtrl* box() const { return static_cast<wxTextCtrl*>(input); }
    wxChoice* choice() const { return static_cast<wxChoice*>(input); }
    wxCheckBox* check() const { return static_cast<wxCheckBox*>(input); }
};

class DialogConfig : public wxDialog {
public:
    static constexpr int kPageCount = configtable::kPageCount;

    DialogConfig(wxWindow* parent, wxWindowID id = wxID_ANY,
                 const wxString& title = "Service config", const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxSize(680, 520),
                 long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    ~DialogConfig() override;

protected:
    wxNotebook* m_notebook;
    wxPanel* m_pages[kPageCount];
    // The controls of each row of configtable::settings(), at the row's index.
    std::vector<ConfigRow> m_rows;
    // Reserved labels, boxes and check boxes of every page, in creation order: they carry no
    // setting and stay as built.
    std::vector<wxWindow*> m_reserved;
    wxButton* m_buttonOk;
    wxButton* m_buttonCancel;

    virtual void OnDialogInit(wxInitDialogEvent& event) { event.Skip(); }
    virtual void OnNotebookPageChanged(wxBookCtrlEvent& event) { event.Skip(); }
    // A switch (a check box that enables other controls) was ticked or cleared.
    virtual void OnSwitchCheck(wxCommandEvent& event) { event.Skip(); }
    // The button beside a path box; browseRow(event) is the row.
    virtual void OnBrowseClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnReadOnlyBoxLeftDClick(wxMouseEvent& event) { event.Skip(); }
    virtual void OnOkClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnCancelClick(wxCommandEvent& event) { event.Skip(); }

    // Gives the row labels of each column the width of its widest (the inputs line up) and
    // each path box the width of its path, then the dialog the size its largest page needs,
    // within the screen and 1024 x 768: smaller, the pages scroll. Called again after the
    // controls took the language's texts and the settings.
    void fitPages();
    // Enables each control that a switch governs as its switch is ticked; kNever ones stay
    // disabled.
    void enableBySwitches();
    // The row whose button sent the event.
    std::size_t browseRow(const wxCommandEvent& event) const;

private:
    static constexpr int kMinWidth = 680, kMinHeight = 520;
    static constexpr int kBookMinWidth = 640, kBookMinHeight = 480;
    static constexpr int kScreenFitWidth = 1024, kScreenFitHeight = 768;
    static constexpr int kFrameAllowance = 40;
    // The labels of the rows of each column of every page.
    std::vector<std::vector<wxStaticText*>> m_rowLabels;
    // The boxes that hold a path (the rows with a button).
    std::vector<wxTextCtrl*> m_pathBoxes;
    static constexpr int kPathChars = 24;

    void buildPages();
    // The connections, made (connect) or removed in the same order.
    void wire(bool connect);
};

// MyFramemain: the generated form of the client's main window. It builds the connection
// fields, the two file lists, the task, thread, log and opened-file lists, the menu bar with
// its one (empty) "System" menu and the status bar, lays them out in seven rows and connects
// each event the main window handles to a virtual handler whose default skips the event.
// WQorncMyFramemain overrides the handlers it needs; an empty override consumes its event.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>

// A file pane: a virtual report list whose rows are drawn from the window's entries as they
// come into view, so that a folder of any size is shown at once. Its owner gives the cells.
class PaneListCtrl : public wxListCtrl {
public:
    using wxListCtrl::wxListCtrl;
    std::function<wxString(long row, long column)> cellText;
    std::function<int(long row)> rowImage;

protected:
    wxString OnGetItemText(long row, long column) const override {
        return cellText ? cellText(row, column) : wxString();
    }
    int OnGetItemImage(long row) const override { return rowImage ? rowImage(row) : -1; }
    int OnGetItemColumnImage(long row, long column) const override {
        return column == 0 ? OnGetItemImage(row) : -1;
    }
};

class MyFramemain : public wxFrame {
public:
    // The main window passes no parent, wxID_ANY, "WQornc", the default position, 847 x 600
    // and kStyle.
    static constexpr long kStyle = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL;

    MyFramemain(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = "WQornc",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(847, 600),
                long style = kStyle);
    ~MyFramemain() override;

protected:
    // Windows in creation order; the frame owns them.
    wxMenuBar* m_menubar;
    wxMenu* m_menuSystem;
    wxStaticText* m_staticServerAddress;
    wxComboBox* m_comboSites;
    wxTextCtrl* m_textAddress;
    wxStaticText* m_staticPort;
    wxTextCtrl* m_textPort;
    wxStaticText* m_staticUsername;
    wxTextCtrl* m_textUsername;
    wxStaticText* m_staticPassword;
    wxTextCtrl* m_textPassword;
    wxCheckBox* m_checkTls;
    wxCheckBox* m_checkBackupUser;
    wxCheckBox* m_checkEmailDns;
    wxCheckBox* m_checkWakeUp;
    wxStaticText* m_staticRspcCode;
    wxTextCtrl* m_textRspcCode;
    wxButton* m_buttonConnect;
    wxStaticText* m_staticLocalDir;
    wxTextCtrl* m_textLocalDir;
    wxButton* m_buttonFolder;
    wxStaticText* m_staticRemoteDir;
    PaneListCtrl* m_listLocal;
    PaneListCtrl* m_listRemote;
    wxStaticText* m_staticTaskList;
    wxComboBox* m_comboTaskCategory;
    wxStaticText* m_staticWorkingThread;
    wxListCtrl* m_listTask;
    wxListCtrl* m_listThread;
    wxListBox* m_listLog;
    wxCheckBox* m_checkSingleThread;
    wxListBox* m_listOpened;
    wxStatusBar* m_statusBar;

    // Handlers in the order they are connected; each default skips the event.
    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnEmailDnsCheck(wxCommandEvent& event) { event.Skip(); }
    virtual void OnWakeUpCheck(wxCommandEvent& event) { event.Skip(); }
    virtual void OnConnectClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnFolderClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnLocalDClick(wxMouseEvent& event) { event.Skip(); }
    virtual void OnLocalBeginDrag(wxListEvent& event) { event.Skip(); }
    virtual void OnLocalColClick(wxListEvent& event) { event.Skip(); }
    virtual void OnLocalRightClick(wxListEvent& event) { event.Skip(); }
    virtual void OnRemoteDClick(wxMouseEvent& event) { event.Skip(); }
    virtual void OnRemoteBeginDrag(wxListEvent& event) { event.Skip(); }
    virtual void OnRemoteColClick(wxListEvent& event) { event.Skip(); }
    virtual void OnRemoteRightClick(wxListEvent& event) { event.Skip(); }
    virtual void OnTaskCategory(wxCommandEvent& event) { event.Skip(); }
    virtual void OnTaskDClick(wxMouseEvent& event) { event.Skip(); }
    virtual void OnTaskColClick(wxListEvent& event) { event.Skip(); }
    virtual void OnTaskRightClick(wxListEvent& event) { event.Skip(); }
    virtual void OnThreadRightClick(wxListEvent& event) { event.Skip(); }
    virtual void OnSingleThreadCheck(wxCommandEvent& event) { event.Skip(); }

private:
    void wireEvents(bool on);
};

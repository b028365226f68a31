// NorvoFramemain: the form of the administrator tool's main window. It builds the windows
// (a menu bar with one empty menu, the information list and the status text below it) and
// connects the close event to a virtual handler; the main window adds every behaviour.
#pragma once

#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/stattext.h>

class NorvoFramemain : public wxFrame {
public:
    NorvoFramemain(wxWindow* parent, wxWindowID id = wxID_ANY,
                   const wxString& title = wxEmptyString, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxSize(776, 560));
    ~NorvoFramemain() override;

protected:
    // Windows in creation order.
    wxMenuBar* m_menubar;
    wxMenu* m_menu;
    wxListBox* m_listBox;        // the information list
    wxStaticText* m_staticText;  // the status text

    virtual void OnFrameClose(wxCloseEvent& event) { event.Skip(); }
};

/*
 * Builds a frame whose list fills the space above a single line of text, and routes its close
 * event to a virtual handler. The windows are made first, then the sizers are attached and laid
 * out, and the event is connected last.
 */
#include "admin/forms/norvoframemain.h"

#include <wx/sizer.h>

NorvoFramemain::NorvoFramemain(wxWindow* parent, wxWindowID id, const wxString& title,
                               const wxPoint& pos, const wxSize& size)
    : wxFrame(parent, id, title, pos, size, wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL, "frame") {
    SetSizeHints(wxSize(680, 530), wxDefaultSize);

    m_menubar = new wxMenuBar(0);
    m_menu = new wxMenu();
    // The bar takes ownership of the menu, and SetMenuBar passes the bar to the frame, so neither
    // is deleted here.
    m_menubar->Append(m_menu, "System menu");
    SetMenuBar(m_menubar);

    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* inner = new wxBoxSizer(wxVERTICAL);

    m_listBox = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                              wxDefaultValidator, "listBox");
    inner->Add(m_listBox, 1, wxEXPAND | wxALL, 5);

    m_staticText = new wxStaticText(this, wxID_ANY, "Norvo service status:", wxDefaultPosition,
                                    wxDefaultSize, 0, "staticText");
    m_staticText->Wrap(-1);
    inner->Add(m_staticText, 0, wxALL, 5);

    outer->Add(inner, 1, wxEXPAND, 5);

    // No fit follows, so the frame keeps the size the caller passed, and the list absorbs the
    // height the text does not need.
    SetSizer(outer);
    Layout();
    Centre(wxBOTH);

    Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(NorvoFramemain::OnFrameClose));
}

NorvoFramemain::~NorvoFramemain() {
    Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(NorvoFramemain::OnFrameClose));
}

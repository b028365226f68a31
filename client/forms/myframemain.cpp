#include "client/forms/myframemain.h"

#include <wx/sizer.h>

#include "client/forms/formkit.h"

namespace {

constexpr long kListStyle = wxLC_REPORT | wxLC_HRULES | wxLC_VRULES;
// The least sizes of the growing rows: a file pane shows its header and a few rows, the task
// row a few tasks, the log four lines.
constexpr int kPaneLeastWidth = 200;
constexpr int kPaneLeastHeight = 120;
constexpr int kTaskLeastHeight = 90;
constexpr int kLogLeastHeight = 80;

wxListCtrl* list(wxWindow* parent, wxWindowID id, wxSize size, long style = kListStyle) {
    return new wxListCtrl(parent, id, wxDefaultPosition, size, style);
}

// The window that receives a list's mouse clicks: the toolkit's list is generic, its rows are
// drawn by the inner window it scrolls, and mouse events do not travel up to the list itself.
wxEvtHandler* mouseWindow(wxListCtrl* l) {
    return l->GetTargetWindow();
}

}  // namespace

MyFramemain::MyFramemain(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                         const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style) {
    using namespace formkit;
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    m_menubar = new wxMenuBar(0);
    m_menuSystem = new wxMenu();
    m_menubar->Append(m_menuSystem, "System");
    SetMenuBar(m_menubar);

    const int center = wxALIGN_CENTER_VERTICAL | wxALL;
    const int grow = wxEXPAND | wxALL;
    wxBoxSizer* column = box(wxVERTICAL);

    wxBoxSizer* row1 = box(wxHORIZONTAL, wxSize(-1, 16));
    m_staticServerAddress = label(this, 1001, "Server Address:");
    row1->Add(m_staticServerAddress, 0, center, 5);
    m_comboSites = new wxComboBox(this, 1002, "Sites", wxDefaultPosition, wxSize(60, -1), 0,
                                  nullptr, wxCB_READONLY);
    row1->Add(m_comboSites, 0, center, 5);
    m_textAddress = field(this, 1003, "192.168.1.2", wxDefaultSize, 0, 80);
    row1->Add(m_textAddress, 1, grow, 5);
    m_staticPort = label(this, 1004, "Port:", wxSize(50, -1));
    row1->Add(m_staticPort, 0, center, 5);
    m_textPort = field(this, 1005, "", wxSize(50, -1));
    formkit::fitWidest(m_textPort, "65535");
    row1->Add(m_textPort, 0, center, 5);
    m_staticUsername = label(this, 1006, "Username:");
    row1->Add(m_staticUsername, 0, center, 5);
    m_textUsername = field(this, wxID_ANY, "admin", wxDefaultSize, 0, 65);
    row1->Add(m_textUsername, 0, center, 5);
    m_staticPassword = label(this, 1007, "Password:");
    row1->Add(m_staticPassword, 0, center, 5);
    // Starts empty: the main window puts the stored password in at start.
    m_textPassword = field(this, 1008, "", wxDefaultSize, wxTE_PASSWORD, 65);
    row1->Add(m_textPassword, 0, center, 5);
    column->Add(row1, 0, wxEXPAND, 5);

    wxBoxSizer* row2 = box(wxHORIZONTAL, wxSize(-1, 16));
    m_checkTls = check(this, 1009, "Enable tls/ssl", false, wxSize(110, -1));
    row2->Add(m_checkTls, 0, center, 5);
    m_checkBackupUser = check(this, 1010, "Backup user mode", false, wxSize(110, -1));
    row2->Add(m_checkBackupUser, 0, center, 5);
    m_checkEmailDns = check(this, 1011, "Do email dns", false, wxSize(110, -1));
    row2->Add(m_checkEmailDns, 0, center, 5);
    m_checkWakeUp = check(this, 1012, "Wake up   ", false, wxSize(100, -1));
    row2->Add(m_checkWakeUp, 0, center, 5);
    m_staticRspcCode = label(this, 1013, "Rspc code:", wxSize(90, -1));
    row2->Add(m_staticRspcCode, 0, center, 5);
    m_textRspcCode = field(this, 1014, "", wxSize(100, -1), wxTE_PASSWORD, 64);
    row2->Add(m_textRspcCode, 0, center, 5);
    m_buttonConnect = button(this, wxID_ANY, "Connect");
    row2->Add(m_buttonConnect, 1, wxALL, 5);
    column->Add(row2, 0, wxEXPAND, 5);

    wxBoxSizer* row3 = box(wxHORIZONTAL, wxSize(-1, 20));
    m_staticLocalDir = label(this, 1015, "Local dir:", wxDefaultSize, 0, wxSize(120, -1));
    row3->Add(m_staticLocalDir, 0, center, 5);
    m_textLocalDir = field(this, 1016, "", wxSize(230, -1), wxTE_READONLY, 0, wxSize(230, -1));
    row3->Add(m_textLocalDir, 0, center, 5);
    m_buttonFolder = button(this, 1017, "Folder", wxSize(80, -1), wxSize(80, -1));
    row3->Add(m_buttonFolder, 0, center, 5);
    m_staticRemoteDir =
        label(this, 1018, "/", wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL | wxALIGN_RIGHT);
    row3->Add(m_staticRemoteDir, 1, center, 5);
    column->Add(row3, 0, wxEXPAND, 5);

    // The two file panes share the width; the panes, the task row and the log share the
    // height 3 : 1 : 1 above their least heights, so that a larger window shows more of each.
    wxBoxSizer* row4 = box(wxHORIZONTAL);
    const wxSize pane(kPaneLeastWidth, kPaneLeastHeight);
    m_listLocal = new PaneListCtrl(this, 1019, wxDefaultPosition, pane, kListStyle | wxLC_VIRTUAL);
    row4->Add(m_listLocal, 1, grow, 5);
    m_listRemote = new PaneListCtrl(this, 1020, wxDefaultPosition, pane, kListStyle | wxLC_VIRTUAL);
    row4->Add(m_listRemote, 1, grow, 5);
    column->Add(row4, 3, wxEXPAND, 5);

    wxBoxSizer* row5 = box(wxHORIZONTAL, wxSize(-1, 20));
    m_staticTaskList = label(this, 1021, "Task list:");
    row5->Add(m_staticTaskList, 0, center, 5);
    m_comboTaskCategory = new wxComboBox(this, 1022, "0 Wainting tasks", wxDefaultPosition,
                                         wxSize(200, -1), 0, nullptr, wxCB_READONLY);
    m_comboTaskCategory->SetMinSize(wxSize(200, -1));
    row5->Add(m_comboTaskCategory, 1, center, 5);
    m_staticWorkingThread = label(this, 1023, "Working thread", wxSize(-1, 22), wxALIGN_RIGHT);
    row5->Add(m_staticWorkingThread, 1, center, 5);
    column->Add(row5, 0, wxEXPAND, 5);

    wxBoxSizer* row6 = box(wxHORIZONTAL, wxSize(-1, kTaskLeastHeight));
    m_listTask = list(this, 1024, wxSize(-1, kTaskLeastHeight));
    row6->Add(m_listTask, 1, grow, 5);
    m_listThread = list(this, 1025, wxSize(380, kTaskLeastHeight), kListStyle | wxLC_SINGLE_SEL);
    m_listThread->SetMinSize(wxSize(380, kTaskLeastHeight));
    row6->Add(m_listThread, 0, grow, 5);
    column->Add(row6, 1, wxEXPAND, 5);

    wxBoxSizer* row7 = box(wxHORIZONTAL, wxSize(-1, kLogLeastHeight));
    wxBoxSizer* logBox = box(wxHORIZONTAL, wxSize(-1, kLogLeastHeight));
    m_listLog = new wxListBox(this, 1026, wxDefaultPosition, wxSize(-1, kLogLeastHeight), 0,
                              nullptr, wxLB_ALWAYS_SB | wxHSCROLL);
    logBox->Add(m_listLog, 1, grow, 5);
    row7->Add(logBox, 1, wxEXPAND, 5);
    wxBoxSizer* openedBox = box(wxHORIZONTAL, wxSize(380, kLogLeastHeight));
    wxBoxSizer* openedColumn = box(wxVERTICAL, wxSize(380, kLogLeastHeight));
    m_checkSingleThread = check(this, wxID_ANY, "Single thread");
    openedColumn->Add(m_checkSingleThread, 0, grow, 5);
    m_listOpened =
        new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_ALWAYS_SB);
    openedColumn->Add(m_listOpened, 1, grow, 5);
    openedBox->Add(openedColumn, 1, wxEXPAND, 5);
    row7->Add(openedBox, 0, wxEXPAND, 5);
    column->Add(row7, 1, wxEXPAND, 5);

    SetSizer(column);
    Layout();
    m_statusBar = CreateStatusBar(1, wxSTB_SIZEGRIP, wxID_ANY, "status_line");
    Centre(wxBOTH);

    wireEvents(true);
}

MyFramemain::~MyFramemain() {
    wireEvents(false);
}

void MyFramemain::wireEvents(bool on) {
    formkit::Wiring w(this, on);
    w.own(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(MyFramemain::OnClose));
    w.child(m_checkEmailDns, wxEVT_CHECKBOX, wxCommandEventHandler(MyFramemain::OnEmailDnsCheck));
    w.child(m_checkWakeUp, wxEVT_CHECKBOX, wxCommandEventHandler(MyFramemain::OnWakeUpCheck));
    w.child(m_buttonConnect, wxEVT_BUTTON, wxCommandEventHandler(MyFramemain::OnConnectClick));
    w.child(m_buttonFolder, wxEVT_BUTTON, wxCommandEventHandler(MyFramemain::OnFolderClick));
    w.child(mouseWindow(m_listLocal), wxEVT_LEFT_DCLICK,
            wxMouseEventHandler(MyFramemain::OnLocalDClick));
    w.child(m_listLocal, wxEVT_LIST_BEGIN_DRAG, wxListEventHandler(MyFramemain::OnLocalBeginDrag));
    w.child(m_listLocal, wxEVT_LIST_COL_CLICK, wxListEventHandler(MyFramemain::OnLocalColClick));
    w.child(m_listLocal, wxEVT_LIST_ITEM_RIGHT_CLICK,
            wxListEventHandler(MyFramemain::OnLocalRightClick));
    w.child(mouseWindow(m_listRemote), wxEVT_LEFT_DCLICK,
            wxMouseEventHandler(MyFramemain::OnRemoteDClick));
    w.child(m_listRemote, wxEVT_LIST_BEGIN_DRAG,
            wxListEventHandler(MyFramemain::OnRemoteBeginDrag));
    w.child(m_listRemote, wxEVT_LIST_COL_CLICK, wxListEventHandler(MyFramemain::OnRemoteColClick));
    w.child(m_listRemote, wxEVT_LIST_ITEM_RIGHT_CLICK,
            wxListEventHandler(MyFramemain::OnRemoteRightClick));
    w.child(m_comboTaskCategory, wxEVT_COMBOBOX,
            wxCommandEventHandler(MyFramemain::OnTaskCategory));
    w.child(mouseWindow(m_listTask), wxEVT_LEFT_DCLICK,
            wxMouseEventHandler(MyFramemain::OnTaskDClick));
    w.child(m_listTask, wxEVT_LIST_COL_CLICK, wxListEventHandler(MyFramemain::OnTaskColClick));
    w.child(m_listTask, wxEVT_LIST_ITEM_RIGHT_CLICK,
            wxListEventHandler(MyFramemain::OnTaskRightClick));
    w.child(m_listThread, wxEVT_LIST_ITEM_RIGHT_CLICK,
            wxListEventHandler(MyFramemain::OnThreadRightClick));
    w.child(m_checkSingleThread, wxEVT_CHECKBOX,
            wxCommandEventHandler(MyFramemain::OnSingleThreadCheck));
}

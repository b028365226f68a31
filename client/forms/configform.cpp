/*
 * Builds the settings form in code: its controls, the nested sizers that place them and the event
 * connections. The constructor runs the build steps from top to bottom. Each step makes controls
 * as children of the dialog, keeps their pointers in members and adds them to the sizer it was
 * given. Only then can the sizer tree be attached, the window grown to its content and the events
 * wired, because these steps use what the build steps made. Values given here are just what the
 * controls show at the start; no options record is read or written.
 */
#include "client/forms/configform.h"

#include <wx/sizer.h>

#include "client/forms/formkit.h"

namespace {

// Used for labels and check boxes, which are often lower than the text field beside them and would
// otherwise sit at the top of the row. wxALL puts the 5 pixel border that row() passes on all four
// sides.
const int kCentre = wxALIGN_CENTER_VERTICAL | wxALL;
const int kPlain = wxALL;

// A row of the form's middle block, each item with its proportion and flags.
struct Item {
    // A child of the dialog, which destroys it; the sizer only places it.
    wxWindow* window;
    // 0 keeps the item at its own width; items with 1 share the width that is left in the row.
    int proportion;
    int flags;
};
// Adds the items from left to right to a new horizontal sizer, which belongs to parent once added.
// wxEXPAND stretches the row over the width of a vertical parent. The row itself gets no border,
// since no border side is among its flags, so the gaps come from the items alone.
wxBoxSizer* row(wxSizer* parent, std::initializer_list<Item> items, int proportion = 0) {
    wxBoxSizer* r = formkit::box(wxHORIZONTAL);
    for (const Item& i : items) r->Add(i.window, i.proportion, i.flags, 5);
    parent->Add(r, proportion, wxEXPAND, 5);
    return r;
}

}  // namespace

MyDialogConfig::MyDialogConfig(wxWindow* parent, wxWindowID id, const wxString& title,
                               const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    // A floor for the window size, with no maximum. It stands before fitToContent, which only ever
    // raises the minimum: content that needs 700 x 600 would give 700 x 620.
    SetSizeHints(wxSize(640, 620), wxDefaultSize);
    wxBoxSizer* outer = formkit::box(wxVERTICAL);
    m_staticTitle = formkit::label(this, 1001, "Config", wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    // Proportion 1 gives the label the full width of the form; without it the centring style would
    // have no room to act in.
    row(outer, {{m_staticTitle, 1, wxEXPAND | wxALL}});
    buildChecks(outer);
    wxBoxSizer* block = formkit::box(wxVERTICAL);
    // The order of these calls is the order of the rows on screen. It is also the tab order, which
    // follows the creation of the controls.
    buildProgramRows(block);
    buildTimeoutRows(block);
    buildMailBlock(block);
    buildButtons(block);
    outer->Add(block, 1, wxEXPAND, 5);

    // The dialog owns the whole sizer tree from here on. This must come before fitToContent, which
    // asks the form for its sizer without a null check.
    SetSizer(outer);
    Layout();
    formkit::fitToContent(this);
    // Centred after fitToContent, as that call may still change the size.
    Centre(wxBOTH);
    // Connected last because the wiring calls through the control pointers, which must all be set
    // by then.
    wireEvents(true);
}

// The nine check boxes in three columns.
void MyDialogConfig::buildChecks(wxSizer* outer) {
    using namespace formkit;
    wxBoxSizer* checks = box(wxHORIZONTAL);
    wxBoxSizer* checkColumns[3] = {box(wxVERTICAL), box(wxVERTICAL), box(wxVERTICAL)};
    m_checkFixedConnect = check(this, 1002, "Fixed data connection", true);
    m_checkFileSsl = check(this, wxID_ANY, "SSL data transfer");
    m_checkReserved1 = check(this, 1003, "Reserved 1");
    m_checkListSsl = check(this, wxID_ANY, "SSL List mode");
    m_checkHttpExtend = check(this, 1004, "Enable http extend pass");
    m_checkReserved2 = check(this, 1005, "Reserved 2!");
    m_checkJointEncrypt = check(this, 1006, "Joint data encrypt");
    m_checkSortNolength = check(this, 1007, "Sort without string length");
    m_checkReserved3 = check(this, 1008, "Reserved 3");
    // Listed column by column, so i / 3 picks the column: index 4, m_checkHttpExtend, goes to
    // column 1 as its second box. A box moved in this list moves on screen but keeps its place in
    // the tab order.
    wxCheckBox* grid[9] = {m_checkFixedConnect, m_checkFileSsl,      m_checkReserved1,
                           m_checkListSsl,      m_checkHttpExtend,   m_checkReserved2,
                           m_checkJointEncrypt, m_checkSortNolength, m_checkReserved3};
    for (int i = 0; i < 9; ++i) checkColumns[i / 3]->Add(grid[i], 0, wxALL, 5);
    for (wxBoxSizer* c : checkColumns) checks->Add(c, 1, wxEXPAND, 5);
    outer->Add(checks, 0, wxEXPAND, 5);
}

// The rows of the programs and their parameters, the shake code and the wake-up address.
void MyDialogConfig::buildProgramRows(wxSizer* block) {
    using namespace formkit;
    // The common label width makes the text fields of these rows start at the same place; -1
    // leaves the height to the toolkit. A label whose text needs more than 120 grows, and then
    // only its own row shifts.
    const wxSize w120(120, -1);
    const wxSize w100(100, -1);
    const wxSize w80(80, -1);
    m_staticMediaPlayer = label(this, 1009, "Media player:", w120);
    m_textMediaPlayer = field(this, 1010, "");
    m_buttonPlayer = button(this, 1011, "Player", w100);
    row(block, {{m_staticMediaPlayer, 0, kCentre},
                {m_textMediaPlayer, 1, kPlain},
                {m_buttonPlayer, 0, kPlain}});
    m_staticPictProg = label(this, 1012, "Picture program", w120);
    m_textPictProg = field(this, 1013, "");
    // The id can be left to the toolkit because wireEvents connects to the button object, not to
    // an id.
    m_buttonPictProg = button(this, wxID_ANY, "Pict program", w100);
    row(block, {{m_staticPictProg, 0, kCentre},
                {m_textPictProg, 1, kPlain},
                {m_buttonPictProg, 0, kPlain}});
    m_staticPdfProg = label(this, 1014, "PDF program", w120);
    m_textPdfProg = field(this, 1015, "");
    m_buttonPdfProg = button(this, 1016, "PDF program", w100);
    row(block,
        {{m_staticPdfProg, 0, kCentre}, {m_textPdfProg, 1, kPlain}, {m_buttonPdfProg, 0, kPlain}});
    m_staticSelfProg = label(this, 1017, "Self define program", w120);
    m_textSelfProg = field(this, 1018, "");
    m_buttonSelfProg = button(this, 1019, "My program", w100);
    row(block, {{m_staticSelfProg, 0, kCentre},
                {m_textSelfProg, 1, kPlain},
                {m_buttonSelfProg, 0, kPlain}});
    m_staticCommonPara = label(this, 1020, "Common parameters", w120);
    // 120 is the maximum length in characters. The fields made without this argument have no
    // limit.
    m_textCommonPara = field(this, 1021, "", wxDefaultSize, 0, 120);
    m_buttonParaDefault = button(this, 1022, "Default", w100);
    row(block, {{m_staticCommonPara, 0, kCentre},
                {m_textCommonPara, 1, kPlain},
                {m_buttonParaDefault, 0, kPlain}});
    m_staticSubPara = label(this, 1023, "Sub parameters", w120);
    m_textSubPara = field(this, 1024, "", wxDefaultSize, 0, 100);
    row(block, {{m_staticSubPara, 0, kPlain}, {m_textSubPara, 1, kPlain}});
    m_staticShakeCode = label(this, 1025, "Shake code");
    m_textShakeCode = field(this, 1026, "", w80);
    m_staticWakeBroadcastIp = label(this, 1027, "Wakeup broadcast ip:", wxSize(150, -1));
    m_textWakeBroadcastIp = field(this, 1028, "", w100);
    m_staticWakeMac = label(this, 1029, "Wakeup mac address:", w120);
    m_textWakeMac = field(this, 1030, "");
    // Three label and field pairs share this row, and only the last field has proportion 1, so it
    // alone widens with the window.
    row(block, {{m_staticShakeCode, 0, kCentre},
                {m_textShakeCode, 0, kPlain},
                {m_staticWakeBroadcastIp, 0, kCentre},
                {m_textWakeBroadcastIp, 0, kPlain},
                {m_staticWakeMac, 0, kCentre},
                {m_textWakeMac, 1, kPlain}});
}

// The rows of the time-outs, the file time sync and the reserved controls.
void MyDialogConfig::buildTimeoutRows(wxSizer* block) {
    using namespace formkit;
    const wxSize w100(100, -1);
    const wxSize w80(80, -1);
    m_staticConnectTimeout = label(this, wxID_ANY, "Connect timeout", w100);
    m_textConnectTimeout = field(this, wxID_ANY, "45", w80);
    m_staticCommandTimeout = label(this, wxID_ANY, "Command timeout", w100);
    m_textCommandTimeout = field(this, wxID_ANY, "65", w80);
    m_checkNewReserved1 = check(this, wxID_ANY, "Reserved", false, w100);
    m_checkNewReserved2 = check(this, wxID_ANY, "Reserved", false, w100);
    m_checkFileTimeSync = check(this, wxID_ANY, "File time sync", true);
    row(block, {{m_staticConnectTimeout, 0, kCentre},
                {m_textConnectTimeout, 0, kPlain},
                {m_staticCommandTimeout, 0, kCentre},
                {m_textCommandTimeout, 0, kPlain},
                {m_checkNewReserved1, 0, kCentre},
                {m_checkNewReserved2, 0, kCentre},
                {m_checkFileTimeSync, 0, kCentre}});
    m_staticNextReserved1 = label(this, wxID_ANY, "Reserved", w100);
    m_textNextReserved1 = field(this, wxID_ANY, "", w80);
    m_staticNextReserved2 = label(this, wxID_ANY, "Reserved", w100);
    m_textNextReserved2 = field(this, wxID_ANY, "", w80);
    m_checkNextReserved1 = check(this, wxID_ANY, "Reserved", false, w100);
    m_checkNextReserved2 = check(this, wxID_ANY, "Reserved", false, w100);
    m_checkNextReserved3 = check(this, wxID_ANY, "Reserved");
    // No item here stretches, so in a wide window the spare room stays at the right end of the
    // row.
    row(block, {{m_staticNextReserved1, 0, kCentre},
                {m_textNextReserved1, 0, kPlain},
                {m_staticNextReserved2, 0, kCentre},
                {m_textNextReserved2, 0, kPlain},
                {m_checkNextReserved1, 0, kCentre},
                {m_checkNextReserved2, 0, kCentre},
                {m_checkNextReserved3, 0, kCentre}});
}

// The mail-DNS settings in two columns.
void MyDialogConfig::buildMailBlock(wxSizer* block) {
    using namespace formkit;
    const wxSize w120(120, -1);
    // Both columns get proportion 1 and so share the spare width equally. The left one is filled
    // completely before the right one, so the tab key runs down the left column first.
    wxBoxSizer* mail = box(wxHORIZONTAL);
    wxBoxSizer* left = box(wxVERTICAL);
    wxBoxSizer* right = box(wxVERTICAL);
    m_checkEnableMailDns = check(this, 1031, "Enable email dns");
    left->Add(m_checkEnableMailDns, 0, wxALL, 5);
    m_checkMailTls = check(this, 1032, "Tls/ssl mail server", true);
    left->Add(m_checkMailTls, 0, wxALL, 5);
    m_staticMailUsername = label(this, 1033, "Mail username:", w120);
    m_textMailUsername = field(this, 1034, "", wxDefaultSize, 0, 120);
    row(left, {{m_staticMailUsername, 0, kCentre}, {m_textMailUsername, 1, kPlain}});
    m_staticMailServer = label(this, 1035, "Mail server(pop3)", w120);
    m_textMailServer = field(this, 1036, "");
    row(left, {{m_staticMailServer, 0, kCentre}, {m_textMailServer, 1, kPlain}});
    m_staticMailSubject = label(this, 1037, "Mail subject:", w120);
    m_textMailSubject = field(this, 1038, "");
    row(left, {{m_staticMailSubject, 0, kCentre}, {m_textMailSubject, 1, kPlain}});
    m_staticMailMaxCheck = label(this, 1039, "Max check mails:", w120);
    // The limit of 5 counts characters and does not ask for digits: "99999" and "abcde" both fit.
    m_textMailMaxCheck = field(this, 1040, "35", wxDefaultSize, 0, 5);
    row(left, {{m_staticMailMaxCheck, 0, kPlain}, {m_textMailMaxCheck, 1, kPlain}});
    m_checkMailIpv6 = check(this, 1041, "Ipv6 address first");
    right->Add(m_checkMailIpv6, 0, wxALL, 5);
    m_checkRemoveOldMail = check(this, 1042, "Auto remove old mails", true);
    right->Add(m_checkRemoveOldMail, 0, wxALL, 5);
    m_staticMailPassword = label(this, 1043, "Mail password", w120);
    m_textMailPassword = field(this, 1044, "", wxDefaultSize, wxTE_PASSWORD, 120);
    row(right, {{m_staticMailPassword, 0, kCentre}, {m_textMailPassword, 1, kPlain}});
    m_staticMailPort = label(this, 1045, "Mail service port:", w120);
    // Six characters leave room for the highest port number, 65535, and one more.
    m_textMailPort = field(this, 1046, "", wxDefaultSize, 0, 6);
    row(right, {{m_staticMailPort, 0, kCentre}, {m_textMailPort, 1, kPlain}});
    m_staticMailEncrypt = label(this, 1047, "Mail encrypt pass", w120);
    m_textMailEncrypt = field(this, 1048, "", wxDefaultSize, wxTE_PASSWORD, 65);
    row(right, {{m_staticMailEncrypt, 0, kCentre}, {m_textMailEncrypt, 1, kPlain}});
    // An empty sizer without a minimum size or border takes no room. It gives the right column a
    // sixth item, as the left one has.
    right->Add(box(wxHORIZONTAL), 0, wxEXPAND, 5);
    mail->Add(left, 1, wxEXPAND, 5);
    mail->Add(right, 1, wxEXPAND, 5);
    // The only part of the block with proportion 1: it takes the spare height when the window
    // grows, which keeps the buttons at the bottom edge.
    block->Add(mail, 1, wxEXPAND, 5);
}

// Adds the buttons at the lower right. Their ids are not wxID_OK and wxID_CANCEL, so wxDialog's
// built-in handling of those two does not act on them; what a click does rests with the connected
// handlers.
void MyDialogConfig::buildButtons(wxSizer* block) {
    using namespace formkit;
    const wxSize w80(80, -1);
    wxBoxSizer* buttons = box(wxHORIZONTAL);
    m_buttonOK = button(this, 1049, "O K", w80);
    buttons->Add(m_buttonOK, 0, wxALIGN_BOTTOM | wxALL, 5);
    m_buttonCancel = button(this, 1050, "Cancel", w80);
    buttons->Add(m_buttonCancel, 0, wxALIGN_BOTTOM | wxALL, 5);
    block->Add(buttons, 0, wxALIGN_RIGHT | wxBOTTOM, 5);
}

// The child controls still exist here, as the base class destroys them after this body, so the
// pointers wireEvents uses are still valid.
MyDialogConfig::~MyDialogConfig() {
    wireEvents(false);
}

// One list serves both directions, because a disconnect must name the same event type, handler and
// sink as its connect. Call it with true just once: a second call would add every connection
// again. Controls not listed here have no handler, and their state simply stays in them until it
// is read.
void MyDialogConfig::wireEvents(bool on) {
    formkit::Wiring w(this, on);
    w.own(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(MyDialogConfig::OnInitDialog));
    w.child(m_checkFixedConnect, wxEVT_CHECKBOX,
            wxCommandEventHandler(MyDialogConfig::OnFixedConnectCheck));
    w.child(m_buttonPlayer, wxEVT_BUTTON, wxCommandEventHandler(MyDialogConfig::OnPlayerClick));
    w.child(m_buttonPictProg, wxEVT_BUTTON, wxCommandEventHandler(MyDialogConfig::OnPictProgClick));
    w.child(m_buttonPdfProg, wxEVT_BUTTON, wxCommandEventHandler(MyDialogConfig::OnPdfProgClick));
    w.child(m_buttonSelfProg, wxEVT_BUTTON, wxCommandEventHandler(MyDialogConfig::OnSelfProgClick));
    w.child(m_buttonParaDefault, wxEVT_BUTTON,
            wxCommandEventHandler(MyDialogConfig::OnParaDefaultClick));
    w.child(m_buttonOK, wxEVT_BUTTON, wxCommandEventHandler(MyDialogConfig::OnOKClick));
    w.child(m_buttonCancel, wxEVT_BUTTON, wxCommandEventHandler(MyDialogConfig::OnCancelClick));
}

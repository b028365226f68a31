#include "admin/forms/configdialog.h"

#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include <algorithm>

#include "admin/forms/formparts.h"

#include <initializer_list>

namespace {

// Builds one notebook page by the rules every page follows: a horizontal page sizer of
// vertical columns; labelled rows whose label and input share the width; check-box groups;
// labels that never wrap; reserved controls disabled.
class PageBuilder {
public:
    PageBuilder(wxNotebook* notebook, std::vector<wxWindow*>& reserved,
                std::vector<std::vector<wxStaticText*>>& rowLabels,
                std::vector<wxTextCtrl*>& pathBoxes)
        : notebook_(notebook), reserved_(reserved), rowLabels_(rowLabels), pathBoxes_(pathBoxes) {
        // A page scrolls where the dialog is made smaller than the page needs.
        panel = new wxScrolledWindow(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxTAB_TRAVERSAL | wxHSCROLL | wxVSCROLL);
        panel->SetScrollRate(10, 10);
        page_ = new wxBoxSizer(wxHORIZONTAL);
    }

    // A column of rows or check boxes. Columns with rows share the spare width; the others
    // keep their own.
    wxBoxSizer* column(int proportion = 1, int flags = wxEXPAND) {
        wxBoxSizer* c = new wxBoxSizer(wxVERTICAL);
        page_->Add(c, proportion, flags, 5);
        columns_.push_back({c, {}});
        return c;
    }
    // A spacer column: one spacer of the width, added with the proportion.
    void spacer(int width, int proportion, int border = 5) {
        wxBoxSizer* c = new wxBoxSizer(wxVERTICAL);
        c->Add(width, 0, proportion, wxEXPAND, 5);
        page_->Add(c, 0, wxEXPAND, border);
    }
    wxBoxSizer* group(wxBoxSizer* column) {
        wxBoxSizer* g = new wxBoxSizer(wxVERTICAL);
        column->Add(g, 0, wxEXPAND, 5);
        return g;
    }
    // An empty sizer that takes the column's spare height.
    void filler(wxBoxSizer* column) { column->Add(new wxBoxSizer(wxVERTICAL), 1, wxEXPAND, 5); }

    wxCheckBox* check(wxSizer* sizer, const char* text, bool ticked, int proportion = 1, int flags = wxALL) {
        wxCheckBox* c = new wxCheckBox(panel, wxID_ANY, wxString::FromUTF8(text), wxDefaultPosition, wxDefaultSize, 0);
        if (ticked) c->SetValue(true);
        sizer->Add(c, proportion, flags, 5);
        return c;
    }
    void reservedChecks(wxSizer* sizer, std::initializer_list<const char*> texts, int proportion = 1) {
        for (const char* t : texts) {
            wxCheckBox* c = check(sizer, t, false, proportion);
            c->Enable(false);
            reserved_.push_back(c);
        }
    }
    wxStaticText* label(const char* text) {
        wxStaticText* l = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(text), wxDefaultPosition, wxDefaultSize, 0);
        l->Wrap(-1);
        return l;
    }
    wxStaticText* heading(wxBoxSizer* column, const char* text) {
        wxBoxSizer* r = new wxBoxSizer(wxHORIZONTAL);
        wxStaticText* l = label(text);
        r->Add(l, 1, wxALL, 5);
        column->Add(r, 0, wxEXPAND, 5);
        return l;
    }
    // A labelled text box (style: wxTE_PASSWORD or wxTE_READONLY), with a button when given.
    ConfigRow row(wxBoxSizer* column, const char* text, long style = 0, const char* button = nullptr,
                  int proportion = 0) {
        ConfigRow r;
        r.label = label(text);
        r.input = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, style);
        if (button) r.button = new wxButton(panel, wxID_ANY, button, wxDefaultPosition, wxDefaultSize, 0);
        place(column, r, proportion);
        return r;
    }
    ConfigRow choiceRow(wxBoxSizer* column, const char* text, std::initializer_list<const char*> items) {
        ConfigRow r;
        r.label = label(text);
        wxArrayString choices;
        for (const char* i : items) choices.Add(wxString::FromUTF8(i));
        wxChoice* c = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, choices, 0);
        c->SetSelection(0);
        r.input = c;
        place(column, r, 0);
        return r;
    }
    // A reserved row: label and box disabled (labelOnly: the box stays enabled).
    void reservedRow(wxBoxSizer* column, const char* text, int proportion = 0, bool labelOnly = false) {
        ConfigRow r = row(column, text, 0, nullptr, proportion);
        r.label->Enable(false);
        reserved_.push_back(r.label);
        if (!labelOnly) r.input->Enable(false);
        reserved_.push_back(r.input);
    }

    void finish(const char* title, bool select) {
        for (auto& [sizer, labels] : columns_) {
            if (wxSizerItem* item = page_->GetItem(sizer))
                item->SetProportion(labels.empty() ? 0 : 1);
            if (!labels.empty()) rowLabels_.push_back(labels);
        }
        panel->SetSizer(page_);
        panel->Layout();
        page_->Fit(panel);
        notebook_->AddPage(panel, title, select);
    }

    wxScrolledWindow* panel;

private:
    // The label keeps its width (the dialog gives the labels of a column one width, so that
    // the inputs line up); the input takes the rest. A box with a button holds a path.
    void place(wxBoxSizer* column, const ConfigRow& r, int proportion) {
        wxBoxSizer* s = new wxBoxSizer(wxHORIZONTAL);
        s->Add(r.label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
        if (r.button) pathBoxes_.push_back(static_cast<wxTextCtrl*>(r.input));
        s->Add(r.input, 1, wxALL, 5);
        if (r.button) s->Add(r.button, 0, wxALL, 5);
        column->Add(s, proportion, wxEXPAND, 5);
        for (auto& [sizer, labels] : columns_)
            if (sizer == column) labels.push_back(r.label);
    }

    wxNotebook* notebook_;
    std::vector<wxWindow*>& reserved_;
    std::vector<std::vector<wxStaticText*>>& rowLabels_;
    std::vector<wxTextCtrl*>& pathBoxes_;
    wxBoxSizer* page_;
    std::vector<std::pair<wxSizer*, std::vector<wxStaticText*>>> columns_;
};

}  // namespace

DialogConfig::DialogConfig(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                           const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    SetSizeHints(wxSize(680, 520), wxDefaultSize);
    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    outer->SetMinSize(wxSize(650, 500));
    wxBoxSizer* inner = new wxBoxSizer(wxVERTICAL);
    inner->SetMinSize(wxSize(650, 500));
    wxBoxSizer* bookSizer = new wxBoxSizer(wxVERTICAL);
    bookSizer->SetMinSize(wxSize(640, 480));
    m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    m_notebook->SetMinSize(wxSize(640, 480));
    const std::initializer_list<const char*> netTypes = {"0 All", "1 Local network only", "2 Public network only", ""};

    {  // Page "ftp".
        PageBuilder p(m_notebook, m_reserved, m_rowLabels, m_pathBoxes);
        wxBoxSizer* text = p.column();
        wxBoxSizer* g = p.group(text);
        m_ftpEnableV4 = p.check(g, "Enable ipv4 network service", true);
        m_ftpEnableV6 = p.check(g, "Enable ipv6 network service", true);
        m_ftpMaxUser = p.row(text, "Max user");
        m_ftpPortV4 = p.row(text, "Ftp service port(ipv4):");
        m_ftpPortV6 = p.row(text, "Ftp service port(ipv6):");
        m_ftpTlsV4 = p.choiceRow(text, "TLS/SSL v4:", {"0 enable tls(by client)", "1 enable tls(must)", "2 disable tls/ssl"});
        m_ftpTlsV6 = p.choiceRow(text, "TLS/SSL v6:", {"0 enable tls(by clinet)", "1 enable tls(must)", "2 disable tls/ssl"});
        m_ftpNetTypeV4 = p.choiceRow(text, "Ipv4 accpet net type:", netTypes);
        m_ftpNetTypeV6 = p.choiceRow(text, "Ipv6 accpet net type:", netTypes);
        p.reservedRow(text, "Reserved 1");
        p.reservedRow(text, "Reserved 2", 1);
        p.spacer(50, 1, 20);
        wxBoxSizer* checks = p.column(1, 0);
        wxBoxSizer* cg = p.group(checks);
        m_ftpBbs = p.check(cg, "Enable bbs", true);
        m_ftpNoPortMode = p.check(cg, "Disable port connect mode", false);
        m_ftpNoPlainPass = p.check(cg, "Disable ftp plain text login", false);
        m_ftpFailBlack = p.check(cg, "Login fail as black ip", true);
        m_ftpExtendSecurity = p.check(cg, "Enable extend security check", false);
        m_ftpImplicit = p.check(cg, "Enable implicit ssl login mode", false);
        p.reservedChecks(cg, {"Reserved 2", "Reserved 3", "Reserved 4", "Reserved 5", "Reserved 6"});
        m_ftpDataPort = p.row(checks, "Basic data port number");
        p.finish("ftp", false);
        m_pages[0] = p.panel;
    }
    {  // Page "filemap".
        PageBuilder p(m_notebook, m_reserved, m_rowLabels, m_pathBoxes);
        wxBoxSizer* text = p.column();
        m_mapMaxItems = p.row(text, "Max map file items:");
        m_mapNormalTimeout = p.row(text, "Normal file time out(seconds):");
        m_mapMediaTimeout = p.row(text, "Media file time out(seconds):");
        m_mapLongTimeout = p.row(text, "Long map time out(seconds):");
        p.reservedRow(text, "Reserved 1");
        wxBoxSizer* second = p.column();
        for (const char* t : {"Reserved 1", "Reserved 2"}) {
            wxBoxSizer* r = new wxBoxSizer(wxHORIZONTAL);
            p.reservedChecks(r, {t});
            second->Add(r, 0, wxEXPAND, 5);
        }
        for (int i = 0; i < 3; ++i) second->Add(new wxBoxSizer(wxHORIZONTAL), 0, wxEXPAND, 5);
        p.finish("filemap", false);
        m_pages[1] = p.panel;
    }
    {  // Page "extend", the page shown when the dialog opens.
        PageBuilder p(m_notebook, m_reserved, m_rowLabels, m_pathBoxes);
        wxBoxSizer* text = p.column();
        m_extEconnV4 = p.row(text, "Econn ipv4 service port:");
        m_extEconnV6 = p.row(text, "Econn ipv6 service port:");
        m_extConnectTimeout = p.row(text, "Econn data connect time out(seconds):");
        m_extWaitTimeout = p.row(text, "econn wait data time out(seconds):");
        m_extLogLevel = p.row(text, "Log level:");
        m_extLogSize = p.row(text, "Log file size limit:");
        m_extLogPath = p.row(text, "Log path:", 0, "Path");
        p.reservedRow(text, "reserved 1");
        p.reservedRow(text, "reserved 2");
        p.spacer(10, 0);
        wxBoxSizer* checks = p.column();
        m_extHashAdminOnly = p.check(checks, "File hash administrator only", true, 0);
        m_extJointCrc = p.check(checks, "Enable joint transfer crc check", false, 0);
        m_extListCompatible = p.check(checks, "Compatible for standrad ftp list parameter", false, 0);
        m_extNoInternetMap = p.check(checks, "Disable internet map", false, 0);
        m_extAutoRemoveMap = p.check(checks, "Auto remove last map file", false, 0);
        p.reservedChecks(checks, {"Reserved 1", "Reserved 2", "Reserved 3", "Reserved 4"}, 0);
        p.finish("extend", true);
        m_pages[2] = p.panel;
    }
    {  // Page "option".
        PageBuilder p(m_notebook, m_reserved, m_rowLabels, m_pathBoxes);
        wxBoxSizer* text = p.column();
        m_optConnectTimeout = p.row(text, "ftp connect time out(seconds):");
        m_optCommandProtect = p.row(text, "cirtical command protect mode:");
        m_optShakeCode = p.row(text, "ftp shake code:");
        m_optJointTimeout = p.row(text, "joint command timeout(seconds):");
        m_optTransferTimeout = p.row(text, "file transfer timeout (seconds):");
        m_optNoopTimeout = p.row(text, "ftp noop timeout (seconds):");
        m_optLoginTimeout = p.row(text, "ftp login time out(seconds):");
        p.reservedRow(text, "reserved 1");
        p.reservedRow(text, "reserved 2");
        p.spacer(50, 0);
        wxBoxSizer* checks = p.column();
        m_optReportFile = p.check(checks, "Make report file", true, 0);
        p.reservedChecks(checks, {"Reserved 1", "Reserved 2", "Reserved 3", "Reserved 4"}, 0);
        p.finish("option", false);
        m_pages[3] = p.panel;
    }
    {  // Page "pools".
        PageBuilder p(m_notebook, m_reserved, m_rowLabels, m_pathBoxes);
        wxBoxSizer* threads = p.column();
        m_poolThreadHeading = p.heading(threads, "Thread pool");
        m_poolMaxThread = p.row(threads, "Max thread number:");
        m_poolLow = p.row(threads, "Thread pool low:");
        m_poolHigh = p.row(threads, "Thread pool full:");
        p.reservedRow(threads, "Reserved 1");
        p.spacer(50, 1);
        wxBoxSizer* memory = p.column();
        m_poolMemoryHeading = p.heading(memory, "Memory pool");
        m_poolSmall = p.row(memory, "Small memory block number:");
        m_poolMiddle = p.row(memory, "Middle memory block number:");
        m_poolBig = p.row(memory, "Big memory block number:");
        m_poolLarge = p.row(memory, "Large memory block number:");
        p.reservedRow(memory, "Reserved 1", 1);
        p.finish("pools", false);
        m_pages[4] = p.panel;
    }
    {  // Page "http".
        PageBuilder p(m_notebook, m_reserved, m_rowLabels, m_pathBoxes);
        wxBoxSizer* text = p.column();
        m_httpMaxSession = p.row(text, "Max http sessions:");
        m_httpPortV4 = p.row(text, "Http ipv4 service port:");
        m_httpPortV6 = p.row(text, "Http ipv6 service port:");
        wxBoxSizer* g = p.group(text);
        m_httpsV4 = p.check(g, "Enable https ipv4", false);
        m_httpsV6 = p.check(g, "Enable https ipv6", false);
        m_httpSslPortV4 = p.row(text, "Https ipv4 service port:");
        m_httpSslPortV6 = p.row(text, "Https ipv6 service port:");
        m_httpSendTimeout = p.row(text, "Http file send timeout(seconds):");
        m_httpGetTimeout = p.row(text, "Http head get timeout(seconds):");
        m_httpMimeType = p.row(text, "Http mime type (10):");
        p.reservedRow(text, "Reserved1", 0, true);
        p.spacer(50, 1);
        wxBoxSizer* checks = p.column();
        wxBoxSizer* cg = p.group(checks);
        m_httpProtect = p.check(cg, "Http auto protect mode", true);
        m_http404File = p.check(cg, "Http 404 for bad file", true);
        m_http404Head = p.check(cg, "Http 404 for bad head", false);
        p.reservedChecks(cg, {"Reserved 1"});
        p.reservedChecks(cg, {"Reserved 2", "Reserved 3", "Reserved 4"}, 0);
        p.finish("http", false);
        m_pages[5] = p.panel;
    }
    {  // Page "firewall".
        PageBuilder p(m_notebook, m_reserved, m_rowLabels, m_pathBoxes);
        wxBoxSizer* text = p.column();
        wxBoxSizer* g = p.group(text);
        m_wallV4 = p.check(g, "Enable ipv4 firewall", true, 1, wxALL | wxEXPAND);
        m_wallV6 = p.check(g, "Enable ipv6 firewall", true, 1, wxALL | wxEXPAND);
        m_wallMaxTry = p.row(text, "Max try times");
        m_wallBlackTime = p.row(text, "Keep black ip time(seconds):");
        m_wallNormalTime = p.row(text, "Normal keep time");
        m_wallScanTime = p.row(text, "Loop scan time(seconds):");
        m_wallListNum = p.row(text, "Max record items:");
        p.reservedRow(text, "Reserved 1");
        p.spacer(50, 0);
        wxBoxSizer* checks = p.column();
        wxBoxSizer* cg = p.group(checks);
        m_wallPrefixBlock = p.check(cg, "Ipv6 prefix mode block", false);
        p.reservedChecks(cg, {"Reserved1", "Reserved 2"});
        p.filler(checks);
        p.finish("firewall", false);
        m_pages[6] = p.panel;
    }
    {  // Page "email".
        PageBuilder p(m_notebook, m_reserved, m_rowLabels, m_pathBoxes);
        wxBoxSizer* checks = p.column();
        wxBoxSizer* cg = p.group(checks);
        m_mailEnable = p.check(cg, "Enable email ipv6 dns", false);
        m_mailIpv6First = p.check(cg, "Use ipv6 server first", false);
        m_mailTls = p.check(cg, "Enable smtp tls/ssl", true);
        m_mailSysCert = p.check(cg, "System cert only", false);
        m_mailEnum = p.check(cg, "Use ipv6 enum mode first", true);
        p.reservedChecks(cg, {"Reserved 1", "Reserved 2", "Reserved 3"});
        p.filler(checks);
        p.spacer(50, 1);
        wxBoxSizer* text = p.column();
        m_mailServer = p.row(text, "Smtp server:");
        m_mailPort = p.row(text, "Smtp port:");
        m_mailUser = p.row(text, "User name:");
        m_mailPassword = p.row(text, "Password:", wxTE_PASSWORD);
        m_mailEncoded = p.row(text, "Encoded password:", wxTE_READONLY);
        m_mailFrom = p.row(text, "Mail from:");
        m_mailTo = p.row(text, "Mail to:");
        m_mailCc = p.row(text, "Mail cc:");
        m_mailSubject = p.row(text, "Mail subject:");
        m_mailKey = p.row(text, "Mail anti-crack key:", wxTE_PASSWORD);
        p.reservedRow(text, "Reserved 1");
        p.finish("email", false);
        m_pages[7] = p.panel;
    }
    {  // Page "backup".
        PageBuilder p(m_notebook, m_reserved, m_rowLabels, m_pathBoxes);
        wxBoxSizer* checks = p.column();
        wxBoxSizer* cg = p.group(checks);
        m_bkEnable = p.check(cg, "Enable auto backup  ", false);
        m_bkCheckTime = p.check(cg, "Backup with modify time check", true);
        m_bkSyncMode = p.check(cg, "Backup with sync mode", false);
        m_bkNoSysHidden = p.check(cg, "No system and hidden files", false);
        m_bkNoSysHidden->Enable(false);
        p.reservedChecks(cg, {"Reserved 2"});
        p.filler(checks);
        p.spacer(50, 0);
        wxBoxSizer* text = p.column();
        m_bkFrom1 = p.row(text, "Backup from 1:", 0, "Folder");
        m_bkTo1 = p.row(text, "Backup to 1:", 0, "Folder");
        m_bkFrom2 = p.row(text, "Backup from 2:", 0, "Folder");
        m_bkTo2 = p.row(text, "Backup to 2:", 0, "Folder");
        m_bkExecHour = p.row(text, "Backup execute hour:");
        m_bkGapHours = p.row(text, "Backup time gap (hour):");
        p.reservedRow(text, "Reserved 1");
        p.finish("backup", false);
        m_pages[8] = p.panel;
    }
    {  // Page "others".
        PageBuilder p(m_notebook, m_reserved, m_rowLabels, m_pathBoxes);
        wxBoxSizer* checks = p.column();
        wxBoxSizer* cg = p.group(checks);
        p.reservedChecks(cg, {"Reserved 1"});
        p.spacer(50, 0);
        wxBoxSizer* text = p.column();
        m_tlsCertFile = p.row(text, "Tls cert file:", 0, "File");
        m_tlsKeyFile = p.row(text, "Tls private key file:", 0, "File");
        m_tlsKeyPass = p.row(text, "Tls cert file password:", wxTE_PASSWORD);
        p.reservedRow(text, "Reserved 1");
        p.finish("others", false);
        m_pages[9] = p.panel;
    }

    bookSizer->Add(m_notebook, 1, wxALL | wxEXPAND, 5);
    inner->Add(bookSizer, 1, wxEXPAND, 5);
    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_buttonOk = new wxButton(this, wxID_ANY, "OK", wxDefaultPosition, wxDefaultSize, 0);
    m_buttonCancel = new wxButton(this, wxID_ANY, "Cancel", wxDefaultPosition, wxDefaultSize, 0);
    buttons->Add(m_buttonOk, 0, wxALL, 5);
    buttons->Add(m_buttonCancel, 0, wxALL, 5);
    inner->Add(buttons, 0, wxEXPAND, 5);
    outer->Add(inner, 1, wxEXPAND, 5);
    SetSizer(outer);
    fitPages();
    Centre(wxBOTH);
    wire(true);
}

DialogConfig::~DialogConfig() { wire(false); }

void DialogConfig::fitPages() {
    for (const std::vector<wxStaticText*>& labels : m_rowLabels) {
        int widest = 0;
        for (wxStaticText* l : labels) {
            l->SetMinSize(wxDefaultSize);
            l->InvalidateBestSize();
            widest = std::max(widest, l->GetBestSize().x);
        }
        for (wxStaticText* l : labels) l->SetMinSize(wxSize(widest, -1));
    }
    // A path box shows its whole path (and at least kPathChars characters).
    for (wxTextCtrl* box : m_pathBoxes) {
        box->SetMinSize(wxDefaultSize);
        const int chars = box->GetTextExtent(wxString('n', kPathChars)).x;
        const int text = box->GetTextExtent(box->GetValue() + "nn").x;
        box->SetMinSize(wxSize(std::max({chars, text, box->GetBestSize().x}), -1));
    }
    // The size the largest page needs, within the screen and 1024 x 768; the dialog may be
    // made smaller down to its minimum, and its pages then scroll.
    wxSize pageNeeds(0, 0);
    for (wxPanel* page : m_pages) pageNeeds.IncTo(page->GetSizer()->GetMinSize());
    m_notebook->SetMinSize(m_notebook->CalcSizeFromPage(pageNeeds));
    InvalidateBestSize();
    wxSize wanted = GetBestSize();
    m_notebook->SetMinSize(wxSize(kBookMinWidth, kBookMinHeight));
    InvalidateBestSize();
    wxSize limit(kScreenFitWidth, kScreenFitHeight);
    limit.DecTo(wxDisplay(this).GetClientArea().GetSize());
    // The window frame lies outside the size set here.
    limit.DecBy(kFrameAllowance);
    wanted.DecTo(limit);
    const wxSize minimum(kMinWidth, kMinHeight);
    wanted.IncTo(minimum);
    SetSizeHints(minimum, wxDefaultSize);
    SetSize(wanted);
    Layout();
    for (wxPanel* page : m_pages) page->Layout();
}

void DialogConfig::wire(bool connect) {
    // The first two on the dialog and the notebook, then the fourteen controls, the dialog
    // being the sink of each.
    if (connect) {
        Connect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(DialogConfig::OnDialogInit));
        m_notebook->Connect(wxEVT_NOTEBOOK_PAGE_CHANGED, wxBookCtrlEventHandler(DialogConfig::OnNotebookPageChanged),
                            nullptr, this);
    } else {
        Disconnect(wxEVT_INIT_DIALOG, wxInitDialogEventHandler(DialogConfig::OnDialogInit));
        m_notebook->Disconnect(wxEVT_NOTEBOOK_PAGE_CHANGED,
                               wxBookCtrlEventHandler(DialogConfig::OnNotebookPageChanged), nullptr, this);
    }
    const struct {
        wxWindow* source;
        wxEventType type;
        wxObjectEventFunction handler;
    } commands[] = {
        {m_extLogPath.button, wxEVT_BUTTON, wxCommandEventHandler(DialogConfig::OnLogPathClick)},
        {m_httpsV4, wxEVT_CHECKBOX, wxCommandEventHandler(DialogConfig::OnHttpsV4Check)},
        {m_httpsV6, wxEVT_CHECKBOX, wxCommandEventHandler(DialogConfig::OnHttpsV6Check)},
        {m_mailEnable, wxEVT_CHECKBOX, wxCommandEventHandler(DialogConfig::OnMailCheck)},
        {m_mailEncoded.input, wxEVT_LEFT_DCLICK, wxMouseEventHandler(DialogConfig::OnEncodedPasswordLeftDClick)},
        {m_bkEnable, wxEVT_CHECKBOX, wxCommandEventHandler(DialogConfig::OnBackupCheck)},
        {m_bkFrom1.button, wxEVT_BUTTON, wxCommandEventHandler(DialogConfig::OnBackupFrom1Click)},
        {m_bkTo1.button, wxEVT_BUTTON, wxCommandEventHandler(DialogConfig::OnBackupTo1Click)},
        {m_bkFrom2.button, wxEVT_BUTTON, wxCommandEventHandler(DialogConfig::OnBackupFrom2Click)},
        {m_bkTo2.button, wxEVT_BUTTON, wxCommandEventHandler(DialogConfig::OnBackupTo2Click)},
        {m_tlsCertFile.button, wxEVT_BUTTON, wxCommandEventHandler(DialogConfig::OnCertFileClick)},
        {m_tlsKeyFile.button, wxEVT_BUTTON, wxCommandEventHandler(DialogConfig::OnKeyFileClick)},
        {m_buttonOk, wxEVT_BUTTON, wxCommandEventHandler(DialogConfig::OnOkClick)},
        {m_buttonCancel, wxEVT_BUTTON, wxCommandEventHandler(DialogConfig::OnCancelClick)},
    };
    for (const auto& c : commands) {
        if (connect)
            c.source->Connect(c.type, c.handler, nullptr, this);
        else
            c.source->Disconnect(c.type, c.handler, nullptr, this);
    }
}

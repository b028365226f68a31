#include "admin/mainwindow/configeditor.h"

#include <fcntl.h>
#include <unistd.h>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "admin/mainwindow/editorparts.h"
#include "admin/mainwindow/language.h"
#include "foundations/utf8path.h"

using namespace admin;

namespace {

using Rule = MyProject2DialogConfig::Rule;
using Empty = MyProject2DialogConfig::Empty;

template <std::size_t N>
std::size_t textLimit(const char (&)[N], std::size_t partLimit) {
    return std::min(partLimit, N - 1);
}

std::string labelText(const wxWindow* w) { return toUtf8(w->GetLabel()); }

}  // namespace

MyProject2DialogConfig::MyProject2DialogConfig(wxWindow* parent, const std::string& programFolder,
                                               const ZR_IniRW* texts)
    : DialogConfig(parent, wxID_ANY, "Service config", wxDefaultPosition, wxSize(680, 520),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      texts_(texts) {
    config_.programFolder = programFolder + "/";
    makeSettings();
    // The close box ends the dialog like Cancel.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(kDialogCancelled); });
}

std::string MyProject2DialogConfig::settingsPath() const {
    std::string folder = config_.programFolder;
    return joinPath(folder, "/config/set.ini");
}

void MyProject2DialogConfig::makeSettings() {
    ZR_ConfigData2& c = config_;
    auto flag = [&](wxCheckBox* box, uint8_t& f) { settings_.push_back({box, Rule::kFlag, &f, nullptr, 0, nullptr}); };
    auto num = [&](ConfigRow& row, Rule rule, void* f, const char* shown, Empty empty = Empty::kZero,
                   int32_t value = 0) {
        settings_.push_back({row.input, rule, f, nullptr, 0, shown, empty, value});
    };
    auto text = [&](ConfigRow& row, char* f, std::size_t limit) {
        settings_.push_back({row.input, Rule::kText, f, nullptr, limit, nullptr});
    };
    // Page "ftp".
    flag(m_ftpEnableV4, c.Service_enablev4);
    flag(m_ftpEnableV6, c.Service_enablev6);
    num(m_ftpMaxUser, Rule::k16Bit, &c.Max_users, "%hu", Empty::kUnchanged);
    num(m_ftpPortV4, Rule::k16Bit, &c.Service_portv4, "%hu");
    num(m_ftpPortV6, Rule::k16Bit, &c.Service_portv6, "%hu");
    settings_.push_back({m_ftpTlsV4.input, Rule::kTlsChoice, &c.Service_ipv4tls, &c.Login_v4musttls, 0, nullptr});
    settings_.push_back({m_ftpTlsV6.input, Rule::kTlsChoice, &c.Service_ipv6tls, &c.Login_v6musttls, 0, nullptr});
    settings_.push_back({m_ftpNetTypeV4.input, Rule::kIndex, &c.Net_typev4, nullptr, 0, nullptr});
    settings_.push_back({m_ftpNetTypeV6.input, Rule::kIndex, &c.Net_typev6, nullptr, 0, nullptr});
    flag(m_ftpBbs, c.Bbs_enable);
    flag(m_ftpNoPortMode, c.No_portmode);
    flag(m_ftpNoPlainPass, c.No_ftpplainpass);
    flag(m_ftpFailBlack, c.Loginfail_blackip);
    flag(m_ftpImplicit, c.Implicit_mode);
    flag(m_ftpExtendSecurity, c.Extend_security);
    num(m_ftpDataPort, Rule::kPort, &c.Basic_dataport, "%u");
    // Page "filemap".
    num(m_mapMaxItems, Rule::kInteger, &c.Max_items, "%u");
    num(m_mapNormalTimeout, Rule::k64Bit, &c.Timeout_normal, "%" PRId64);
    num(m_mapMediaTimeout, Rule::k64Bit, &c.Timeout_media, "%" PRId64);
    num(m_mapLongTimeout, Rule::k64Bit, &c.Timeout_longmap, "%" PRId64);
    // Page "extend".
    num(m_extEconnV4, Rule::kPort, &c.Econ_portv4, "%hu");
    num(m_extEconnV6, Rule::kPort, &c.Econ_portv6, "%hu");
    num(m_extConnectTimeout, Rule::k64Bit, &c.Econn_connecttimeout, "%" PRId64);
    num(m_extWaitTimeout, Rule::k64Bit, &c.Econn_datawaittimeout, "%" PRId64);
    num(m_extLogLevel, Rule::kInteger, &c.Log_level, "%d", Empty::kValue, 1);
    num(m_extLogSize, Rule::k64Bit, &c.Log_maxsize, "%" PRId64);
    text(m_extLogPath, c.Log_path, textLimit(c.Log_path, 1280));
    flag(m_extHashAdminOnly, c.Filehash_adminonly);
    flag(m_extJointCrc, c.Ftp_jointcrc);
    flag(m_extListCompatible, c.List_compatible);
    flag(m_extNoInternetMap, c.No_internetmap);
    flag(m_extAutoRemoveMap, c.Ftp_autoremovelastmap);
    // Page "option".
    num(m_optConnectTimeout, Rule::kInteger, &c.Connect_timeout, "%d");
    num(m_optCommandProtect, Rule::kInteger, &c.Command_protect, "%d");
    num(m_optShakeCode, Rule::k64Bit, &c.Ftp_shakecode, "%" PRId64);
    num(m_optJointTimeout, Rule::kInteger, &c.Joint_cmdtimeout, "%d");
    num(m_optTransferTimeout, Rule::k64Bit, &c.File_transfertimeout, "%" PRId64);
    num(m_optNoopTimeout, Rule::k64Bit, &c.Noop_timeout, "%" PRId64);
    num(m_optLoginTimeout, Rule::k64Bit, &c.Login_timeout, "%" PRId64);
    flag(m_optReportFile, c.Make_reportfile);
    // Page "pools".
    num(m_poolMaxThread, Rule::kUnsigned, &c.Pool_maxthread, "%u");
    num(m_poolLow, Rule::kUnsigned, &c.Pool_low, "%u");
    num(m_poolHigh, Rule::kUnsigned, &c.Pool_high, "%u");
    num(m_poolSmall, Rule::kInteger, &c.Mpool_small, "%d");
    num(m_poolMiddle, Rule::kInteger, &c.Mpool_middle, "%d");
    num(m_poolBig, Rule::kInteger, &c.Mpool_big, "%d");
    num(m_poolLarge, Rule::kInteger, &c.Mpool_large, "%d");
    // Page "http".
    num(m_httpMaxSession, Rule::kInteger, &c.http.Max_session, "%d");
    num(m_httpPortV4, Rule::kPort, &c.Http_portv4, "%u");
    num(m_httpPortV6, Rule::kPort, &c.Http_portv6, "%u");
    flag(m_httpsV4, c.Enable_httpsv4);
    flag(m_httpsV6, c.Enable_httpsv6);
    num(m_httpSslPortV4, Rule::kPort, &c.Service_sslv4port, "%hu");
    num(m_httpSslPortV6, Rule::kPort, &c.Service_sslv6port, "%hu");
    num(m_httpSendTimeout, Rule::kInteger, &c.http.File_sendtimeout, "%d");
    num(m_httpGetTimeout, Rule::kInteger, &c.http.Get_timeout, "%d");
    num(m_httpMimeType, Rule::kInteger, &c.http.Http_mimetype, "%d", Empty::kValue, 10);
    flag(m_httpProtect, c.http.Http_protectmode);
    flag(m_http404File, c.http.Http_send404);
    flag(m_http404Head, c.http.Http_badhead404);
    // Page "firewall".
    flag(m_wallV4, c.Ipv4_ipwall);
    flag(m_wallV6, c.Ipv6_ipwall);
    num(m_wallMaxTry, Rule::kInteger, &c.Max_trytimes, "%d");
    num(m_wallBlackTime, Rule::k64Bit, &c.Record_seconds, "%" PRId64);
    num(m_wallScanTime, Rule::k64Bit, &c.Loop_scangapsec, "%" PRId64);
    num(m_wallListNum, Rule::kInteger, &c.Ipwall_listnum, "%d");
    flag(m_wallPrefixBlock, c.Ipwall_prefixpblock);
    // Page "email".
    flag(m_mailEnable, c.mail.Enable_Sendmail);
    flag(m_mailIpv6First, c.mail.Ipv6_Sendmail);
    flag(m_mailTls, c.mail.Tls_Sendmail);
    flag(m_mailSysCert, c.mail.Cert_Verify);
    flag(m_mailEnum, c.Probe_Enum);
    text(m_mailServer, c.mail.Server_addr, textLimit(c.mail.Server_addr, 500));
    num(m_mailPort, Rule::kPort, &c.mail.Server_port, "%u", Empty::kUnchanged);
    text(m_mailUser, c.mail.Mail_username, textLimit(c.mail.Mail_username, 130));
    text(m_mailPassword, c.mail.Mail_password, textLimit(c.mail.Mail_password, 130));
    text(m_mailFrom, c.mail.Mail_from, textLimit(c.mail.Mail_from, 255));
    text(m_mailTo, c.mail.Mail_sendto, textLimit(c.mail.Mail_sendto, 255));
    text(m_mailCc, c.mail.Mail_cc, textLimit(c.mail.Mail_cc, 255));
    text(m_mailSubject, c.mail.Mail_subject, textLimit(c.mail.Mail_subject, 255));
    text(m_mailKey, c.mail.Encode_string, textLimit(c.mail.Encode_string, 130));
    // Page "backup".
    flag(m_bkEnable, c.Enable_backup);
    flag(m_bkCheckTime, c.Backup_checktime);
    flag(m_bkSyncMode, c.Backup_syncmode);
    flag(m_bkNoSysHidden, c.Backup_nosyshidden);
    text(m_bkFrom1, c.Backup_source_1, textLimit(c.Backup_source_1, 1280));
    text(m_bkTo1, c.Backup_dest_1, textLimit(c.Backup_dest_1, 1280));
    text(m_bkFrom2, c.Backup_source_2, textLimit(c.Backup_source_2, 1280));
    text(m_bkTo2, c.Backup_dest_2, textLimit(c.Backup_dest_2, 1280));
    num(m_bkExecHour, Rule::kInteger, &c.Backup_exectime, "%d", Empty::kUnchanged);
    num(m_bkGapHours, Rule::kInteger, &c.Backup_gaphours, "%d", Empty::kUnchanged);
    // Page "others".
    text(m_tlsCertFile, c.TLS_certificatefile, textLimit(c.TLS_certificatefile, 1280));
    text(m_tlsKeyFile, c.Tls_privatekeyfile, textLimit(c.Tls_privatekeyfile, 1280));
    text(m_tlsKeyPass, c.Tls_privatekeypass, textLimit(c.Tls_privatekeypass, 128));
}

void MyProject2DialogConfig::SvcConfig_OnInit() {
    SvcConfig_LoadTexts();
    // A key the file lacks shows the value the service runs with.
    fileRead_ = config_.readFile(settingsPath().c_str(), ZR_ConfigData2::Missing::kServiceValue);
    if (!config_.readWarning().empty()) tellProblem(this, config_.readWarning());
    SvcConfig_DataToControls();
    fitPages();
    shown_.clear();
    for (const Setting& s : settings_) shown_.push_back(controlState(s));
    m_wallNormalTime.input->Enable(false);
    SvcConfig_EnableBackupControls();
    SvcConfig_EnableMailControls();
    SvcConfig_EnableHttpsPorts();
}

void MyProject2DialogConfig::SvcConfig_LoadTexts() {
    auto apply = [&](wxWindow* w, const char* section, const char* key) { labelFromTexts(w, texts_, section, key); };
    std::string t;
    if (texts_ && texts_->getString("Common_Title", "Config_title", t) && !t.empty()) SetTitle(fromUtf8(t));
    const char* titles[kPageCount] = {"Title_ftp",  "Title_filemap", "Title_extend", "Title_option", "Title_pools",
                                      "Title_http", "Title_wall",    "Title_mail",   "Title_backup", "Title_other"};
    for (int i = 0; i < kPageCount; ++i)
        if (texts_ && texts_->getString("Sheet_Title", titles[i], t) && !t.empty())
            m_notebook->SetPageText(static_cast<size_t>(i), fromUtf8(t));
    apply(m_buttonOk, "Common_String", "Button_Save");
    apply(m_buttonCancel, "Common_String", "Button_Cancel");
    for (wxWindow* w : m_reserved)
        if (!dynamic_cast<wxTextCtrl*>(w)) apply(w, "Common_String", "String_Reserved");
    for (int i = 0; i < 3; ++i) {
        const std::string ssl = "Choice_ssl_" + std::to_string(i), net = "Choice_nettype_" + std::to_string(i);
        for (ConfigRow* r : {&m_ftpTlsV4, &m_ftpTlsV6})
            if (texts_ && texts_->getString("Page_Ftp", ssl.c_str(), t) && !t.empty()) r->choice()->SetString(i, fromUtf8(t));
        for (ConfigRow* r : {&m_ftpNetTypeV4, &m_ftpNetTypeV6})
            if (texts_ && texts_->getString("Page_Ftp", net.c_str(), t) && !t.empty()) r->choice()->SetString(i, fromUtf8(t));
    }
    const struct {
        wxWindow* window;
        const char* section;
        const char* key;
    } labels[] = {
        {m_ftpEnableV4, "Page_Ftp", "Check_EnableIpv4"}, {m_ftpEnableV6, "Page_Ftp", "Check_EnableIpv6"},
        {m_ftpMaxUser.label, "Page_Ftp", "Static_MaxUser"}, {m_ftpPortV4.label, "Page_Ftp", "Static_Ipv4Port"},
        {m_ftpPortV6.label, "Page_Ftp", "Static_Ipv6Port"}, {m_ftpTlsV4.label, "Page_Ftp", "Static_Ipv4ssl"},
        {m_ftpTlsV6.label, "Page_Ftp", "Static_Ipv6ssl"}, {m_ftpNetTypeV4.label, "Page_Ftp", "Static_Ipv4nettype"},
        {m_ftpNetTypeV6.label, "Page_Ftp", "Static_Ipv6nettype"}, {m_ftpBbs, "Page_Ftp", "Check_enablebbs"},
        {m_ftpNoPortMode, "Page_Ftp", "Check_noportmode"}, {m_ftpNoPlainPass, "Page_Ftp", "Check_noplaintxtpass"},
        {m_ftpFailBlack, "Page_Ftp", "Check_failasblackip"}, {m_ftpImplicit, "Page_Ftp", "Check_implicitssl"},
        {m_ftpExtendSecurity, "Page_Ftp", "Check_extendsecurity"}, {m_ftpDataPort.label, "Page_Ftp", "Static_DataPort"},
        {m_bkNoSysHidden, "Page_Ftp", "Check_Hidesysfile"},
        {m_mapMaxItems.label, "Page_Filemap", "Static_maxmapfiles"},
        {m_mapNormalTimeout.label, "Page_Filemap", "Static_normalmaptimeout"},
        {m_mapMediaTimeout.label, "Page_Filemap", "Static_mediamaptimeout"},
        {m_mapLongTimeout.label, "Page_Filemap", "Static_longmaptimeout"},
        {m_extEconnV4.label, "Page_Extend", "Static_Fixportipv4"},
        {m_extEconnV6.label, "Page_Extend", "Static_Fixportipv6"},
        {m_extConnectTimeout.label, "Page_Extend", "Static_Fixconnecttimeout"},
        {m_extWaitTimeout.label, "Page_Extend", "Static_Fixwaittimeout"},
        {m_extLogLevel.label, "Page_Extend", "Static_Loglevel"},
        {m_extLogSize.label, "Page_Extend", "Static_Logfilesize"},
        {m_extLogPath.label, "Page_Extend", "Static_Logpath"}, {m_extLogPath.button, "Common_String", "Button_Folder"},
        {m_extHashAdminOnly, "Page_Extend", "Check_Hashadminonly"}, {m_extJointCrc, "Page_Extend", "Check_Jointcrc"},
        {m_extListCompatible, "Page_Extend", "Check_Listextpara"},
        {m_extNoInternetMap, "Page_Extend", "Check_Nointernetmap"},
        {m_extAutoRemoveMap, "Page_Extend", "Check_Autoremovelastmap"},
        {m_optConnectTimeout.label, "Page_Option", "Static_Ftpconnecttimeout"},
        {m_optCommandProtect.label, "Page_Option", "Static_Keycommoandprotect"},
        {m_optShakeCode.label, "Page_Option", "Static_Ftpshakecode"},
        {m_optJointTimeout.label, "Page_Option", "Static_Jointcmdtimeout"},
        {m_optTransferTimeout.label, "Page_Option", "Static_Filetansfertimeout"},
        {m_optNoopTimeout.label, "Page_Option", "Static_Nooptimeout"},
        {m_optLoginTimeout.label, "Page_Option", "Static_Logintimeout"},
        {m_optReportFile, "Page_Option", "Check_Makereportfile"},
        {m_poolThreadHeading, "Page_Pools", "Static_Threadpool"},
        {m_poolMaxThread.label, "Page_Pools", "Static_Maxthreadnum"}, {m_poolLow.label, "Page_Pools", "Static_Poollow"},
        {m_poolHigh.label, "Page_Pools", "Static_Poolfull"}, {m_poolMemoryHeading, "Page_Pools", "Static_Memorypool"},
        {m_poolSmall.label, "Page_Pools", "Static_Smallmemory"},
        {m_poolMiddle.label, "Page_Pools", "Static_Middlememory"}, {m_poolBig.label, "Page_Pools", "Static_Bigmemory"},
        {m_poolLarge.label, "Page_Pools", "Static_Largememory"},
        {m_httpMaxSession.label, "Page_Http", "Static_Maxhttpsession"},
        {m_httpPortV4.label, "Page_Http", "Static_Ipv4port"}, {m_httpPortV6.label, "Page_Http", "Static_Ipv6port"},
        {m_httpsV4, "Page_Http", "Check_Enablehttpsv4"}, {m_httpsV6, "Page_Http", "Check_Enablehttpsv6"},
        {m_httpSslPortV4.label, "Page_Http", "Static_Ipv4sslport"},
        {m_httpSslPortV6.label, "Page_Http", "Static_Ipv6sslport"},
        {m_httpSendTimeout.label, "Page_Http", "Static_Filesendtimeout"},
        {m_httpGetTimeout.label, "Page_Http", "Static_Headgettimeout"},
        {m_httpMimeType.label, "Page_Http", "Static_Httpmimetype"}, {m_httpProtect, "Page_Http", "Check_Httpprotect"},
        {m_http404File, "Page_Http", "Check_Badfile404"}, {m_http404Head, "Page_Http", "Check_Badhead404"},
        {m_wallV4, "Page_Ipwall", "Check_Enableipv4"}, {m_wallV6, "Page_Ipwall", "Check_Enableipv6"},
        {m_wallMaxTry.label, "Page_Ipwall", "Static_Maxtrytimes"},
        {m_wallBlackTime.label, "Page_Ipwall", "Static_Blackipkeeptime"},
        {m_wallNormalTime.label, "Page_Ipwall", "Static_Normalipkeeptime"},
        {m_wallScanTime.label, "Page_Ipwall", "Static_Maxrefreshtime"},
        {m_wallListNum.label, "Page_Ipwall", "Static_Maxlistnum"},
        {m_wallPrefixBlock, "Page_Ipwall", "Check_Enableprefixipv6block"},
        {m_mailEnable, "Page_Email", "Check_Enablemail"}, {m_mailIpv6First, "Page_Email", "Check_Ipv6first"},
        {m_mailTls, "Page_Email", "Check_Tlsserver"}, {m_mailSysCert, "Page_Email", "Check_Syscertonly"},
        {m_mailEnum, "Page_Email", "Check_Enummode"}, {m_mailServer.label, "Page_Email", "Static_Server"},
        {m_mailPort.label, "Page_Email", "Static_Port"}, {m_mailUser.label, "Page_Email", "Static_Username"},
        {m_mailPassword.label, "Page_Email", "Static_Password"}, {m_mailFrom.label, "Page_Email", "Static_Mailfrom"},
        {m_mailTo.label, "Page_Email", "Static_Receive"}, {m_mailCc.label, "Page_Email", "Static_Cc"},
        {m_mailSubject.label, "Page_Email", "Static_Subject"}, {m_mailKey.label, "Page_Email", "Static_Encrypt"},
        {m_mailEncoded.label, "Page_Email", "Static_Secpass"},
        {m_bkEnable, "Page_Backup", "Check_Enablebackup"}, {m_bkCheckTime, "Page_Backup", "Check_Samefiletime"},
        {m_bkSyncMode, "Page_Backup", "Check_Backupsyncmode"}, {m_bkNoSysHidden, "Page_Backup", "Check_Skipsysfile"},
        {m_bkFrom1.label, "Page_Backup", "Static_Bkfrom1"}, {m_bkTo1.label, "Page_Backup", "Static_Bkto1"},
        {m_bkFrom2.label, "Page_Backup", "Static_Bkfrom2"}, {m_bkTo2.label, "Page_Backup", "Static_Bkto2"},
        {m_bkExecHour.label, "Page_Backup", "Static_Backupexectime"},
        {m_bkGapHours.label, "Page_Backup", "Static_Backuptimegap"},
        {m_bkFrom1.button, "Common_String", "Button_Folder"}, {m_bkTo1.button, "Common_String", "Button_Folder"},
        {m_bkFrom2.button, "Common_String", "Button_Folder"}, {m_bkTo2.button, "Common_String", "Button_Folder"},
        {m_tlsCertFile.label, "Page_Others", "Static_Certfile"},
        {m_tlsKeyFile.label, "Page_Others", "Static_Privatekeyfile"},
        {m_tlsKeyPass.label, "Page_Others", "Static_Privatekeypass"},
        {m_tlsCertFile.button, "Common_String", "Button_File"}, {m_tlsKeyFile.button, "Common_String", "Button_File"},
    };
    for (const auto& l : labels) apply(l.window, l.section, l.key);
}

void MyProject2DialogConfig::SvcConfig_DataToControls() {
    for (const Setting& s : settings_) {
        switch (s.rule) {
            case Rule::kFlag:
                static_cast<wxCheckBox*>(s.control)->SetValue(*static_cast<uint8_t*>(s.field) != 0);
                break;
            case Rule::kTlsChoice: {
                const bool service = *static_cast<uint8_t*>(s.field) != 0;
                const bool must = *static_cast<uint8_t*>(s.second) != 0;
                static_cast<wxChoice*>(s.control)->SetSelection(!service ? 2 : (must ? 1 : 0));
                break;
            }
            case Rule::kIndex:
                static_cast<wxChoice*>(s.control)->SetSelection(static_cast<int>(*static_cast<uint32_t*>(s.field)));
                break;
            case Rule::kText:
                static_cast<wxTextCtrl*>(s.control)->SetValue(fromUtf8(static_cast<const char*>(s.field)));
                break;
            default: {
                char buf[32];
                int64_t v = 0;
                switch (s.rule) {
                    case Rule::k16Bit:
                    case Rule::kPort:
                        v = *static_cast<uint16_t*>(s.field);
                        break;
                    case Rule::kInteger:
                        v = *static_cast<int32_t*>(s.field);
                        // "%u" shows a negative count as the unsigned number of its bits.
                        if (std::strcmp(s.shown, "%u") == 0) v = static_cast<uint32_t>(v);
                        break;
                    case Rule::kUnsigned:
                        v = *static_cast<uint32_t*>(s.field);
                        break;
                    default:
                        v = *static_cast<int64_t*>(s.field);
                        break;
                }
                std::snprintf(buf, sizeof buf, "%" PRId64, v);
                static_cast<wxTextCtrl*>(s.control)->SetValue(buf);
            }
        }
    }
}

void MyProject2DialogConfig::SvcConfig_ControlsToData(std::vector<std::string>& problems) {
    for (const Setting& s : settings_) {
        switch (s.rule) {
            case Rule::kFlag:
                *static_cast<uint8_t*>(s.field) = static_cast<wxCheckBox*>(s.control)->GetValue() ? 1 : 0;
                continue;
            case Rule::kTlsChoice: {
                const int i = static_cast<wxChoice*>(s.control)->GetSelection();
                *static_cast<uint8_t*>(s.field) = i < 2 ? 1 : 0;
                *static_cast<uint8_t*>(s.second) = i == 1 ? 1 : 0;
                continue;
            }
            case Rule::kIndex:
                *static_cast<uint32_t*>(s.field) = static_cast<uint32_t>(static_cast<wxChoice*>(s.control)->GetSelection());
                continue;
            default:
                break;
        }
        const std::string text = boxTextTrimmed(static_cast<wxTextCtrl*>(s.control));
        if (s.rule == Rule::kText) {
            char* field = static_cast<char*>(s.field);
            if (text.size() > s.limit)
                problems.push_back(labelOf(s) + " is " + std::to_string(text.size()) + " bytes long; at most " +
                                   std::to_string(s.limit) + " are kept, so it is stored empty.");
            if (text.empty() || text.size() > s.limit)
                field[0] = '\0';
            else
                std::memcpy(field, text.c_str(), text.size() + 1);
            continue;
        }
        if (text.empty()) {
            if (s.empty == Empty::kUnchanged) continue;
            storeNumber(s, s.empty == Empty::kValue ? s.emptyValue : 0);
            continue;
        }
        int64_t v = 0;
        const bool parsed = ZR_IniRW::parseDecimal(text.c_str(), v);
        if (!parsed) {
            // Letters: a port box stores 0, every other box keeps its value.
            if (s.rule == Rule::kPort) storeNumber(s, 0);
            continue;
        }
        // A number that does not fit its setting keeps the setting as it was, and says so,
        // where a scan into the field would have wrapped it.
        int64_t low = 0, high = 0;
        switch (s.rule) {
            case Rule::k16Bit: high = 65535; break;
            case Rule::kPort: high = 65534; break;
            case Rule::kInteger: low = INT32_MIN; high = INT32_MAX; break;
            case Rule::kUnsigned: high = UINT32_MAX; break;
            default: low = INT64_MIN; high = INT64_MAX; break;
        }
        if (v < low || v > high) {
            problems.push_back(labelOf(s) + " " + text + " is out of range (" + std::to_string(low) + " to " +
                               std::to_string(high) + "); the setting keeps its value.");
            continue;
        }
        storeNumber(s, v);
    }
    // The model keeps the HTTPS switches and the enumeration flag twice; both copies follow.
    config_.http.Enable_httpsv4 = config_.Enable_httpsv4;
    config_.http.Enable_httpsv6 = config_.Enable_httpsv6;
    config_.mail.Probe_Enum = config_.Probe_Enum;
}

std::string MyProject2DialogConfig::labelOf(const Setting& s) const {
    // The label is the control's left neighbour in its row.
    wxSizer* row = s.control->GetContainingSizer();
    if (row && row->GetItemCount() > 0)
        if (wxWindow* l = row->GetItem(static_cast<size_t>(0))->GetWindow()) return "\"" + labelText(l) + "\"";
    return "\"" + labelText(s.control) + "\"";
}

wxString MyProject2DialogConfig::controlState(const Setting& s) {
    if (auto* box = dynamic_cast<wxCheckBox*>(s.control)) return box->GetValue() ? "1" : "0";
    if (auto* choice = dynamic_cast<wxChoice*>(s.control))
        return wxString::Format("%d", choice->GetSelection());
    if (auto* box = dynamic_cast<wxTextCtrl*>(s.control)) return box->GetValue();
    return wxString();
}

void MyProject2DialogConfig::storeNumber(const Setting& s, int64_t v) {
    switch (s.rule) {
        case Rule::k16Bit:
        case Rule::kPort:
            *static_cast<uint16_t*>(s.field) = static_cast<uint16_t>(v);
            break;
        case Rule::kInteger:
            *static_cast<int32_t*>(s.field) = static_cast<int32_t>(v);
            break;
        case Rule::kUnsigned:
            *static_cast<uint32_t*>(s.field) = static_cast<uint32_t>(v);
            break;
        default:
            *static_cast<int64_t*>(s.field) = v;
            break;
    }
}

void MyProject2DialogConfig::SvcConfig_EnableBackupControls() {
    const bool on = m_bkEnable->GetValue();
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_bkCheckTime, m_bkSyncMode, m_bkNoSysHidden})
        w->Enable(on);
    for (ConfigRow* r : {&m_bkFrom1, &m_bkTo1, &m_bkFrom2, &m_bkTo2, &m_bkExecHour, &m_bkGapHours}) {
        r->input->Enable(on);
        if (r->button) r->button->Enable(on);
    }
}

void MyProject2DialogConfig::SvcConfig_EnableMailControls() {
    const bool on = m_mailEnable->GetValue();
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_mailIpv6First, m_mailTls, m_mailSysCert, m_mailEnum})
        w->Enable(on);
    for (ConfigRow* r : {&m_mailServer, &m_mailPort, &m_mailUser, &m_mailPassword, &m_mailEncoded, &m_mailFrom,
                         &m_mailTo, &m_mailCc, &m_mailSubject, &m_mailKey})
        r->input->Enable(on);
}

void MyProject2DialogConfig::SvcConfig_EnableHttpsPorts() {
    m_httpSslPortV4.input->Enable(m_httpsV4->GetValue());
    m_httpSslPortV6.input->Enable(m_httpsV6->GetValue());
}

void MyProject2DialogConfig::pickFolder(ConfigRow& row) {
    wxDirDialog dialog(this, uiText(texts_, "Common_String", "String_SelectDir", "Select a directory"), "/",
                       wxDD_DEFAULT_STYLE);
    if (dialog.ShowModal() == wxID_OK) row.box()->SetValue(dialog.GetPath());
}

void MyProject2DialogConfig::pickFile(ConfigRow& row) {
    wxFileDialog dialog(this, uiText(texts_, "Common_String", "String_SelectFile", "Select file"), wxEmptyString,
                        wxEmptyString, "Pem files (*.pem)|*.pem", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() == wxID_OK) row.box()->SetValue(dialog.GetPath());
}

void MyProject2DialogConfig::SvcConfig_OnSave() {
    std::vector<std::string> problems;
    SvcConfig_ControlsToData(problems);
    const std::string path = settingsPath();
    if (!mayCreate(this, path)) return;
    // A new set.ini holds secrets (pass phrases, the mail password): its owner alone reads it.
    if (!utf8Stat(path.c_str(), nullptr, nullptr, nullptr)) {
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    // An existing file changes only in the settings the user changed; a new one receives
    // every setting as the dialog showed it.
    std::vector<const void*> touched;
    for (std::size_t i = 0; i < settings_.size(); ++i)
        if (controlState(settings_[i]) != shown_[i]) {
            touched.push_back(settings_[i].field);
            if (settings_[i].second) touched.push_back(settings_[i].second);
        }
    const bool saved =
        fileRead_ ? config_.writeChanges(path.c_str(), touched) : config_.writeFile(path.c_str());
    if (!saved) {
        tellProblem(this, "The settings could not be saved to " + path + ": " + config_.lastError() +
                              "\nThe dialog keeps your changes.");
        return;
    }
    if (!problems.empty()) {
        std::string text = "Saved, except:";
        for (const std::string& p : problems) text += "\n" + p;
        tellProblem(this, text);
    }
    EndModal(kDialogSaved);
}

void MyProject2DialogConfig::OnCancelClick(wxCommandEvent&) { EndModal(kDialogCancelled); }

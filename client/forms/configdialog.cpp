/*
 * Runs the options dialog over the record that m_options points to. On opening, the labels are
 * taken from the language file at m_langPath and the record is copied into the controls; from then
 * on the user edits the controls alone. O K checks the number fields first and copies the controls
 * back only when none is refused, so a cancelled or refused dialog leaves the record untouched.
 * The flag and text options go both ways through shared tables of control and field, while the
 * numbers are converted one by one under a rule for each.
 */
#include "client/forms/configdialog.h"

#include <wx/display.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "client/engine/clientconfig.h"
#include "client/engine/localhelp.h"
#include "client/forms/formkit.h"
#include "client/forms/selectdialogs.h"
#include "stores/inirw.h"
#include "stores/storetext.h"

namespace {

constexpr char kDialogSection[] = "Config_Dialog";
constexpr char kCommonSection[] = "System_Common";
constexpr char kTitleKey[] = "SetDlg_Title";
// The disk I/O box keeps its text under a reserved key, so a translation is looked up by this name
// and not by one about disks.
constexpr char kDiskIoKey[] = "Check_NextReserved1";
constexpr char kDiskIoLabel[] = "Parallel disk io";
// The height a window manager's title bar and borders add to a dialog.
constexpr int kFrameAllowance = 40;

// A number option: how its field is read back when the user confirms, and the numbers that
// "O K" takes (one outside would wrap in its 32-bit field or mean nothing as a time or port).
struct NumberRule {
    // Not checked against the range below, so a new rule needs a fallback that fits its field.
    int64_t fallback;   // for an empty field or one that does not start with a number
    bool trimmed;       // read from the text without its trailing white space
    bool positiveOnly;  // a value of 0 or less becomes the fallback
    // Both limits are inclusive and are enforced by ConfigDialog_NumberProblem alone; readNumber
    // does not look at them.
    int64_t lowest;
    int64_t highest;
};
// A time-out below 6 s stands for the engine's default; an hour is the longest one taken.
constexpr int64_t kLongestTimeout = 3600;
// The full unsigned 32-bit range. The lower limit of 0 matters because -1 would otherwise be
// stored as 4294967295.
constexpr NumberRule kShakeRule{0, false, false, 0, UINT32_MAX};
// Zero and negative values pass and are stored as typed, since they lie below the 6 s mark; 3600
// passes and 3601 is refused.
constexpr NumberRule kCommandTimeoutRule{65, false, false, INT32_MIN, kLongestTimeout};
constexpr NumberRule kConnectTimeoutRule{45, false, false, INT32_MIN, kLongestTimeout};
// A negative count is not refused but replaced: "-5" passes the range check and readNumber then
// turns it into 35.
constexpr NumberRule kMaxMailsRule{35, true, true, INT32_MIN, INT32_MAX};
// An empty field gives 995, whereas a typed 0 is refused because the lowest port is 1.
constexpr NumberRule kMailPortRule{995, true, false, 1, 65535};

// The refusals of a number, by their keys in the dialog's section.
constexpr char kTooLargeKey[] = "Check_TooLarge";
// The places are filled with the quoted field name, the number as typed and the limit it broke.
constexpr char kTooLargeText[] = "%s %s is too large: at most %s.";
constexpr char kTooSmallKey[] = "Check_TooSmall";
constexpr char kTooSmallText[] = "%s %s is too small: at least %s.";
constexpr char kKeptKey[] = "Check_NothingChanged";
constexpr char kKeptText[] = "Nothing was changed: correct the number and press O K again.";

// The value as a "%u" or "%d" scan reads it (leading blanks skipped, the rest ignored, the
// number cut to 32 bits by the caller).
int64_t readNumber(std::string text, const NumberRule& rule) {
    if (rule.trimmed) formkit::trimEnd(text);
    int64_t value = 0;
    if (!ZR_IniRW::parseDecimal(text.c_str(), value)) return rule.fallback;
    // The sign is judged after the cut to 32 bits, as the caller will store it: 4294967295 counts
    // as -1 here and yields the fallback.
    if (rule.positiveOnly && static_cast<int32_t>(value) <= 0) return rule.fallback;
    return value;
}

// The record holds UTF-8, as the FromUTF8 calls on loading expect; a conversion by the system
// locale could lose characters on the way back.
std::string utf8(const wxTextCtrl* field) {
    return field->GetValue().ToStdString(wxConvUTF8);
}

// The format must take a long long, as "%lld" or "%llu" do. The longest 64-bit decimal has 20
// characters, so 32 bytes hold it with its NUL.
wxString formatted(const char* format, long long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// The labels are set before any size is read, because their lengths in the chosen language decide
// how much room the rows need.
void WQorncMyDialogConfig::OnInitDialog(wxInitDialogEvent&) {
    ConfigDialog_LoadTexts();
    ConfigDialog_SettingsToControls();
    m_checkFileSsl->Enable();
    m_checkListSsl->Enable();
    m_checkJointEncrypt->Enable();
    // The reserved fields stand for no option; their labels go grey with them.
    for (wxWindow* w :
         {static_cast<wxWindow*>(m_textNextReserved1), static_cast<wxWindow*>(m_textNextReserved2),
          static_cast<wxWindow*>(m_staticNextReserved1),
          static_cast<wxWindow*>(m_staticNextReserved2)})
        w->Disable();
    m_checkNextReserved2->Disable();
    m_checkNextReserved3->Disable();
    // On a screen too short for every row and a window frame (768 px), the heading that
    // repeats the caption goes, so that the buttons stay on the screen.
    const int display = wxDisplay::GetFromWindow(this);
    // A window that lies on no display gives wxNOT_FOUND, which is no valid index; the first
    // display is measured instead.
    const wxRect area =
        wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    // For example, a minimum height of 700 needs 740 with the frame: it fits a client area of 768,
    // but on one of 728 the heading is hidden.
    if (GetMinSize().y + kFrameAllowance > area.height) {
        m_staticTitle->Hide();
        Layout();
        // The old minimum still counts the heading's row, so it is computed anew; otherwise the
        // size set below would keep that height.
        SetMinSize(GetSizer()->ComputeFittingWindowSize(this));
    }
    // 800 x 600, but never below the size that the dialog's rows need.
    wxSize size(800, 600);
    // Width and height are raised separately: a minimum of 820 x 560 gives 820 x 600.
    size.IncTo(GetMinSize());
    SetSize(size);
    Centre(wxBOTH);
}

void WQorncMyDialogConfig::ConfigDialog_LoadTexts() {
    ZR_IniRW language;
    language.load(m_langPath);  // a file that cannot be read leaves every label in English
    // Trimming makes a value of blanks count as empty, and the callers treat empty as "no
    // translation" and keep the present label.
    auto value = [&](const char* section, const char* key) {
        std::string text;
        language.getString(section, key, text);
        TrimStringLeft(text);
        TrimStringRight(text);
        return text;
    };
    const std::string title = value(kDialogSection, kTitleKey);
    if (!title.empty()) {
        SetTitle(wxString::FromUTF8(title));
        m_staticTitle->SetLabel(wxString::FromUTF8(title));
    }
    // A key need not match its control's name: m_checkFileTimeSync reads "Check_NewReserved3" and
    // m_checkFileSsl reads "Check_Datassl". The keys are what the language file is searched for,
    // so renaming a control must not change them.
    const struct {
        wxWindow* control;
        const char* key;
    } labels[] = {
        {m_checkFixedConnect, "Check_Fixdataconnect"},
        {m_checkFileSsl, "Check_Datassl"},
        {m_checkReserved1, "Check_Reserved1"},
        {m_checkListSsl, "Check_Listssl"},
        {m_checkHttpExtend, "Check_Httpextendpass"},
        {m_checkReserved2, "Check_Reserved2"},
        {m_checkJointEncrypt, "Check_Jointencrypt"},
        {m_checkSortNolength, "Check_Sortnolength"},
        {m_checkReserved3, "Check_Reserved3"},
        {m_staticMediaPlayer, "Static_Mediaplayer"},
        {m_buttonPlayer, "Button_Mediaplayer"},
        {m_staticPictProg, "Static_Pictprog"},
        {m_buttonPictProg, "Button_Pictprog"},
        {m_staticPdfProg, "Static_Pdfprog"},
        {m_buttonPdfProg, "Button_Pdfprog"},
        {m_staticSelfProg, "Static_Selfprog"},
        {m_buttonSelfProg, "Button_Selfprog"},
        {m_staticCommonPara, "Static_Commonpara"},
        {m_buttonParaDefault, "Button_Paradefault"},
        {m_staticSubPara, "Static_Subpara"},
        {m_staticShakeCode, "Static_Shakecode"},
        {m_staticWakeBroadcastIp, "Static_Wakebroadcastip"},
        {m_staticWakeMac, "Static_Wakemac"},
        {m_staticConnectTimeout, "Static_Connecttimeout"},
        {m_staticCommandTimeout, "Static_Commandtimeout"},
        {m_checkNewReserved1, "Check_NewReserved1"},
        {m_checkNewReserved2, "Check_NewReserved2"},
        {m_checkFileTimeSync, "Check_NewReserved3"},
        {m_staticNextReserved1, "Static_NextReserved1"},
        {m_staticNextReserved2, "Static_NextReserved2"},
        {m_checkNextReserved2, "Check_NextReserved2"},
        {m_checkNextReserved3, "Check_NextReserved3"},
        {m_checkEnableMailDns, "Check_Enablemaildns"},
        {m_checkMailTls, "Check_Mailtls"},
        {m_staticMailUsername, "Static_Mailusername"},
        {m_staticMailServer, "Static_Mailserver"},
        {m_staticMailSubject, "Static_Mailsubject"},
        {m_staticMailMaxCheck, "Static_Mailmaxcheck"},
        {m_checkMailIpv6, "Check_Mailipv6"},
        {m_checkRemoveOldMail, "Check_Removeoldmail"},
        {m_staticMailPassword, "Static_Mailpassword"},
        {m_staticMailPort, "Static_Mailport"},
        {m_staticMailEncrypt, "Static_Mailencryptpsss"},
    };
    for (const auto& l : labels) {
        const std::string text = value(kDialogSection, l.key);
        if (!text.empty()) l.control->SetLabel(wxString::FromUTF8(text));
    }
    // The box stands for the disk I/O option: it never shows the form's "Reserved".
    const std::string diskIo = value(kDialogSection, kDiskIoKey);
    m_checkNextReserved1->SetLabel(wxString::FromUTF8(diskIo.empty() ? kDiskIoLabel : diskIo));
    // These captions come from the common section, not from the dialog's own.
    for (const auto& [button, key] :
         {std::pair{m_buttonOK, "Button_OK"}, std::pair{m_buttonCancel, "Button_Cancel"}}) {
        const std::string text = value(kCommonSection, key);
        if (!text.empty()) button->SetLabel(wxString::FromUTF8(text));
    }
    // Comes after the last label is set, so that the fitting sees the final texts.
    formkit::fitToContent(this);
}

std::vector<WQorncMyDialogConfig::FlagPair> WQorncMyDialogConfig::flagPairs(
    ZRC_ConfigClass& o) const {
    // The one table for loading and saving: an entry added here is handled in both directions. The
    // pointers lead into o, so the pairs must not outlive it. Several "Reserved" boxes do carry
    // options, such as m_checkReserved1 for Fixed_response; m_checkNextReserved2 and
    // m_checkNextReserved3 have no entry and are neither filled nor stored.
    return {{m_checkFixedConnect, &o.Fixed_connect},   {m_checkFileSsl, &o.File_ssl},
            {m_checkReserved1, &o.Fixed_response},     {m_checkListSsl, &o.List_ssl},
            {m_checkHttpExtend, &o.Http_extend},       {m_checkReserved2, &o.Tls_nonego},
            {m_checkJointEncrypt, &o.Joint_encrypt},   {m_checkSortNolength, &o.Sort_nolength},
            {m_checkReserved3, &o.Sys_nosyshide},      {m_checkNewReserved1, &o.Icon_big},
            {m_checkNewReserved2, &o.Command_protect}, {m_checkFileTimeSync, &o.Filetime_sync},
            {m_checkNextReserved1, &o.Thread_diskio},  {m_checkEnableMailDns, &o.Server_enableddns},
            {m_checkMailTls, &o.Server_enabletls},     {m_checkMailIpv6, &o.Server_enableipv6},
            {m_checkRemoveOldMail, &o.Server_autodel}};
}

std::vector<WQorncMyDialogConfig::TextPair> WQorncMyDialogConfig::textPairs(
    ZRC_ConfigClass& o) const {
    // Serves both directions like flagPairs. The two reserved text fields are left out, so
    // whatever they show never reaches the record.
    return {{m_textMediaPlayer, &o.Prog_media},
            {m_textPictProg, &o.Prog_pict},
            {m_textPdfProg, &o.Prog_pdf},
            {m_textSelfProg, &o.Prog_self},
            {m_textCommonPara, &o.Prog_para},
            {m_textSubPara, &o.Subtitle_para},
            {m_textWakeBroadcastIp, &o.Broadcast_ip},
            {m_textWakeMac, &o.Wakeup_mac},
            {m_textMailUsername, &o.Server_username},
            {m_textMailServer, &o.Server_address},
            {m_textMailSubject, &o.Server_subject},
            {m_textMailPassword, &o.Server_password},
            {m_textMailEncrypt, &o.Server_encrypt}};
}

void WQorncMyDialogConfig::ConfigDialog_SettingsToControls() {
    // Without a record the controls keep the form's own values.
    if (!m_options) return;
    ZRC_ConfigClass& o = *m_options;
    for (const FlagPair& f : flagPairs(o)) f.first->SetValue(*f.second != 0);
    for (const TextPair& t : textPairs(o)) t.first->SetValue(wxString::FromUTF8(*t.second));
    m_textShakeCode->SetValue(formatted("%llu", o.Shake_code));
    m_textConnectTimeout->SetValue(formatted("%lld", o.Timeout_connect));
    m_textCommandTimeout->SetValue(formatted("%lld", o.Timeout_command));
    m_textMailMaxCheck->SetValue(formatted("%lld", o.Server_maxmails));
    // The port is shown as unsigned, so a stored -1 appears as 4294967295, which O K then refuses
    // as above 65535.
    m_textMailPort->SetValue(formatted("%llu", static_cast<uint32_t>(o.Server_port)));
}

// Expects that ConfigDialog_NumberProblem has just found nothing: the casts below cut silently,
// and a shake code of 4294967296 would be stored as 0.
void WQorncMyDialogConfig::ConfigDialog_ControlsToSettings() {
    if (!m_options) return;
    ZRC_ConfigClass& o = *m_options;
    // Stores exactly 0 or 1, so a flag that was loaded as 2 comes back as 1.
    for (const FlagPair& f : flagPairs(o)) *f.second = f.first->GetValue() ? 1 : 0;
    for (const TextPair& t : textPairs(o)) {
        std::string text = utf8(t.first);
        // Only the end is trimmed here; leading blanks are stored as typed.
        formkit::trimEnd(text);
        *t.second = std::move(text);
    }
    o.Shake_code = static_cast<uint32_t>(readNumber(utf8(m_textShakeCode), kShakeRule));
    o.Timeout_command =
        static_cast<int32_t>(readNumber(utf8(m_textCommandTimeout), kCommandTimeoutRule));
    o.Timeout_connect =
        static_cast<int32_t>(readNumber(utf8(m_textConnectTimeout), kConnectTimeoutRule));
    o.Server_maxmails = static_cast<int32_t>(readNumber(utf8(m_textMailMaxCheck), kMaxMailsRule));
    o.Server_port = static_cast<int32_t>(readNumber(utf8(m_textMailPort), kMailPortRule));
}

void WQorncMyDialogConfig::OnParaDefaultClick(wxCommandEvent&) {
    // Changes the field alone; the record gets the default text only if the user then presses O K.
    m_textCommonPara->SetValue(wxString::FromUTF8(kProgParaPlaceholder));
}

// Puts the chosen path into the field and not into the record. A dismissed chooser or an empty
// path leaves the field as it was, and without m_texts the chooser keeps its own texts.
void WQorncMyDialogConfig::chooseProgram(wxTextCtrl* field) {
    using namespace norvoc::dialogtext;
    WQorncMyDialogSelectFile chooser;
    if (m_texts) {
        const norvoc::UiTextTable& t = *m_texts;
        chooser.m_title = t[kFileTitle];
        chooser.m_label = t[kFileBody];
        chooser.m_okText = t[kButtonOk];
        chooser.m_cancelText = t[kButtonCancel];
        chooser.m_browseText = t[kButtonBrowse];
        chooser.m_badFileText = t[kBadFile];
        chooser.m_messageTitle = t[kMessageTitle];
    }
    if (chooser.ShowModal() == 1 && !chooser.m_path.empty())
        field->SetValue(wxString::FromUTF8(chooser.m_path));
}

// Returns the message for the first refused number, in table order, and points field at its
// control; later numbers are not looked at until that one is corrected. An empty result means that
// all may be stored, and field is then left alone.
std::string WQorncMyDialogConfig::ConfigDialog_NumberProblem(wxTextCtrl*& field) const {
    const struct {
        wxTextCtrl* field;
        wxStaticText* label;
        const NumberRule& rule;
    } numbers[] = {
        {m_textShakeCode, m_staticShakeCode, kShakeRule},
        {m_textConnectTimeout, m_staticConnectTimeout, kConnectTimeoutRule},
        {m_textCommandTimeout, m_staticCommandTimeout, kCommandTimeoutRule},
        {m_textMailMaxCheck, m_staticMailMaxCheck, kMaxMailsRule},
        {m_textMailPort, m_staticMailPort, kMailPortRule},
    };
    for (const auto& n : numbers) {
        std::string text = utf8(n.field);
        formkit::trimEnd(text);
        int64_t value = 0;
        // Only a number outside its range is refused. Text that does not start with a number goes
        // on to readNumber, which puts the fallback in its place.
        if (zr_store::checkNumber(text, n.rule.lowest, n.rule.highest, value) !=
            zr_store::NumberCheck::kOutOfRange)
            continue;
        std::string name = n.label->GetLabel().ToStdString(wxConvUTF8);
        formkit::trimEnd(name);
        // The label is quoted within a sentence, so "Port:" is named as "Port". The trim before it
        // lets the colon be found even when blanks follow it.
        if (!name.empty() && name.back() == ':') name.pop_back();
        // The sign test below looks at the first character, so leading blanks have to go first.
        TrimStringLeft(text);
        // A number beyond 64 bits has lost its value; its sign still tells the side.
        bool overflow = false;
        ZR_IniRW::parseDecimal(text.c_str(), value, &overflow);
        // With the port rule, 70000 is too large and 0 too small. For -99999999999999999999 the
        // overflow is set, and the minus sign makes it too small.
        const bool large = overflow ? text[0] != '-' : value > n.rule.highest;
        field = n.field;
        // A port of 70000 under the label "Port:" gives: "Port" 70000 is too large: at most 65535.
        // The second line then says that nothing was changed.
        return zr_store::fillText(ConfigDialog_Text(large ? kTooLargeKey : kTooSmallKey,
                                                    large ? kTooLargeText : kTooSmallText),
                                  {"\"" + name + "\"", text,
                                   std::to_string(large ? n.rule.highest : n.rule.lowest)}) +
               "\n" + ConfigDialog_Text(kKeptKey, kKeptText);
    }
    return std::string();
}

std::string WQorncMyDialogConfig::ConfigDialog_Text(const char* key, const char* english) const {
    ZR_IniRW language;
    // The file is read anew at each call, as no language data is kept in the dialog; the calls
    // come only when a number is refused.
    language.load(m_langPath);
    std::string text;
    language.getString(kDialogSection, key, text);
    TrimStringLeft(text);
    TrimStringRight(text);
    return text.empty() ? english : text;
}

void WQorncMyDialogConfig::OnOKClick(wxCommandEvent&) {
    // A number that would not be kept as typed is refused in words; the dialog stays open
    // with that field chosen, and the record keeps every option as it was.
    wxTextCtrl* field = nullptr;
    // Has to precede the copying, which writes option by option from the flags on and could not be
    // undone halfway.
    const std::string problem = ConfigDialog_NumberProblem(field);
    if (!problem.empty()) {
        showMessageBox(
            this, wxString::FromUTF8(problem),
            m_texts ? norvoc::uiText(*m_texts, norvoc::dialogtext::kErrorTitle) : wxString("Error"),
            wxOK | wxICON_ERROR, norvoc::messageBoxLabels(m_texts));
        // A problem text always comes with a field, so the pointer is set here. Selecting the
        // whole text lets the next key typed replace the refused number.
        field->SetFocus();
        field->SelectAll();
        return;
    }
    ConfigDialog_ControlsToSettings();
    // The result 1 stands for confirmed and 0 for cancelled.
    formkit::endModal(this, 1);
}

void WQorncMyDialogConfig::OnCancelClick(wxCommandEvent&) {
    formkit::endModal(this, 0);
}

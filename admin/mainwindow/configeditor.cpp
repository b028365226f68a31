/*
 * Edits the service's settings file in a modal dialog. Initialisation reads the file into config_,
 * fills one control per row of the settings table, and keeps two references: opened_ for the
 * settings as read and shown_ for the controls as first displayed. A save checks the port boxes,
 * copies the controls into config_, checks the result against the service's own rules and its
 * listening ports, and only then writes the file. Table, m_rows and shown_ run in parallel, so one
 * index means the same setting in all three. A refusal leaves the dialog open and the file
 * untouched.
 */
#include "admin/mainwindow/configeditor.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "admin/mainwindow/editorparts.h"
#include "admin/mainwindow/language.h"
#include "foundations/utf8path.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "stores/setinikeys.h"
#include "stores/storetext.h"

using namespace admin;

namespace {

using configtable::Empty;
using configtable::Rule;

std::string labelText(const wxWindow* w) {
    return toUtf8(w->GetLabel());
}

// A box holding a port: the port rule, or the 16-bit FTP service ports.
bool isPortBox(const configtable::Setting& s) {
    // The 16-bit rule also serves settings that are not ports, so there the key has to contain
    // "Port", with a capital P. Both rules store a uint16_t, which portProblem relies on when it
    // reads the field.
    return s.rule == Rule::kPort ||
           (s.rule == Rule::k16Bit && s.key && std::strstr(s.key, "Port") != nullptr);
}

// A listener the service opens: the model's field of its port and whether it is opened.
struct Listener {
    // Serves as the listener's identity: portConflict looks up the label to show by comparing this
    // address with fields of config_. An address taken from another model, such as opened_, finds
    // no row.
    const void* field;
    uint16_t port;
    bool on;
};
// The family switch stands apart from the listeners' own: a port counts as opened only when both
// are on.
struct ListenFamily {
    platform::AddressFamily family;
    bool on;
    std::vector<Listener> listeners;
};

// The service's listeners of both families by the settings c: FTP, implicit TLS (0 is the FTP
// port - 1, as the service takes it), Econn, HTTP and HTTPS.
std::vector<ListenFamily> listenersOf(ZR_ConfigData2& c) {
    // With an FTP port of 2121, an implicit port of 0 becomes 2120, while an implicit port of 990
    // stays 990. The conflict check therefore sees the port that would really be opened, not the
    // stored 0.
    auto implicit = [](uint16_t own, uint16_t ftp) {
        return own != 0 ? own : static_cast<uint16_t>(ftp - 1);
    };
    // One setting turns implicit TLS on for both families, whereas HTTPS has a switch for each.
    const bool tls = c.Implicit_mode != 0;
    return {
        {platform::AddressFamily::kIpv4,
         c.Service_enablev4 != 0,
         {{&c.Service_portv4, c.Service_portv4, true},
          {&c.Service_implicitv4, implicit(c.Service_implicitv4, c.Service_portv4), tls},
          {&c.Econ_portv4, c.Econ_portv4, true},
          {&c.Http_portv4, c.Http_portv4, true},
          {&c.Service_sslv4port, c.Service_sslv4port, c.Enable_httpsv4 != 0}}},
        {platform::AddressFamily::kIpv6,
         c.Service_enablev6 != 0,
         {{&c.Service_portv6, c.Service_portv6, true},
          {&c.Service_implicitv6, implicit(c.Service_implicitv6, c.Service_portv6), tls},
          {&c.Econ_portv6, c.Econ_portv6, true},
          {&c.Http_portv6, c.Http_portv6, true},
          {&c.Service_sslv6port, c.Service_sslv6port, c.Enable_httpsv6 != 0}}},
    };
}

}  // namespace

// Only builds the window: the boxes hold no settings until SvcConfig_OnInit has run. The texts are
// looked up again for each refusal and file picker, so they must live as long as the dialog.
MyProject2DialogConfig::MyProject2DialogConfig(wxWindow* parent, const std::string& programFolder,
                                               const ZR_IniRW* texts)
    : DialogConfig(parent, wxID_ANY, "Service config", wxDefaultPosition, wxSize(680, 520),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      texts_(texts) {
    config_.programFolder = programFolder + "/";
    // The close box ends the dialog like Cancel.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(kDialogCancelled); });
}

// Reading, saving and the error messages all take the path from here, so the file written is the
// one that was read.
std::string MyProject2DialogConfig::settingsPath() const {
    std::string folder = config_.programFolder;
    return joinPath(folder, "/config/set.ini");
}

void MyProject2DialogConfig::SvcConfig_OnInit() {
    SvcConfig_LoadTexts();
    // A key the file lacks shows the value the service runs with.
    fileRead_ = config_.readFile(settingsPath().c_str(), ZR_ConfigData2::Missing::kServiceValue);
    tellPastLimits(this, texts_, config_.readLimit());
    // Taken before any control can change config_. portConflict later uses this copy to tell ports
    // the settings already had from new ones.
    opened_ = config_;
    SvcConfig_DataToControls();
    fitPages();
    // The state is read back from the filled controls rather than from the model, so a value that
    // a control displays differently does not count as a change by the user. It has to follow
    // SvcConfig_DataToControls; taken earlier, every filled box would look edited.
    shown_.clear();
    for (const ConfigRow& r : m_rows) shown_.push_back(controlState(r));
    enableBySwitches();
}

// Replaces the built-in English texts where the language file has its own. A missing or empty
// entry leaves the title, page name or list item as it was built.
void MyProject2DialogConfig::SvcConfig_LoadTexts() {
    auto apply = [&](wxWindow* w, const char* section, const char* key) {
        labelFromTexts(w, texts_, section, key);
    };
    std::string t;
    // The text found is left in t, which the next lookup overwrites, so each caller uses it at
    // once. An empty entry counts as missing; otherwise it would blank the label.
    auto text = [&](const char* section, const std::string& key) {
        return texts_ && texts_->getString(section, key.c_str(), t) && !t.empty();
    };
    if (text("Common_Title", "Config_title")) SetTitle(fromUtf8(t));
    for (int i = 0; i < kPageCount; ++i)
        if (text("Sheet_Title", configtable::kPages[i].key))
            m_notebook->SetPageText(static_cast<size_t>(i), fromUtf8(t));
    apply(m_buttonOk, "Common_String", "Button_Save");
    apply(m_buttonCancel, "Common_String", "Button_Cancel");
    const std::span<const Setting> table = configtable::settings();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Setting& s = table[i];
        const ConfigRow& r = m_rows[i];
        const char* section =
            s.isReserved() ? configtable::kCommonSection : configtable::kPages[s.page].section;
        // A check box carries its own caption, so the text goes on the input itself; other rows
        // have a separate label beside the box.
        if (s.key) apply(s.isCheck() ? r.input : r.label, section, s.key);
        if (r.button)
            apply(r.button, configtable::kCommonSection, configtable::browseKey(s.browse));
        // Item texts have numbered keys: with two item keys, the setting's item key is looked up
        // with 0 and then with 1 appended.
        for (std::size_t item = 0; item < s.itemKeys; ++item)
            if (text(section, s.itemKey + std::to_string(item)))
                r.choice()->SetString(static_cast<unsigned>(item), fromUtf8(t));
    }
}

// The casts trust the table: each rule implies both the type of the field in config_ and the kind
// of control in the row. A new rule needs a matching case here, in SvcConfig_ControlsToData and,
// for numbers, in storeNumber.
void MyProject2DialogConfig::SvcConfig_DataToControls() {
    const std::span<const Setting> table = configtable::settings();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Setting& s = table[i];
        if (!s.hasSetting()) continue;
        void* field = s.field.in(config_);
        wxWindow* control = m_rows[i].input;
        switch (s.rule) {
        case Rule::kFlag:
            static_cast<wxCheckBox*>(control)->SetValue(*static_cast<uint8_t*>(field) != 0);
            break;
        case Rule::kTlsChoice: {
            // Two flags share one list: service off shows item 2 whatever the second flag says,
            // service on with the second flag set shows item 1, and service on alone shows item 0.
            // SvcConfig_ControlsToData maps the items back the same way, so the item order must
            // not change on one side only.
            const bool service = *static_cast<uint8_t*>(field) != 0;
            const bool must = *static_cast<uint8_t*>(s.second.in(config_)) != 0;
            static_cast<wxChoice*>(control)->SetSelection(!service ? 2 : (must ? 1 : 0));
            break;
        }
        case Rule::kIndex:
            static_cast<wxChoice*>(control)->SetSelection(
                static_cast<int>(*static_cast<uint32_t*>(field)));
            break;
        case Rule::kText:
            static_cast<wxTextCtrl*>(control)->SetValue(fromUtf8(static_cast<const char*>(field)));
            break;
        default: {
            // Each number is widened to 64 bits so that one format serves all of them. The
            // longest, -9223372036854775808, takes 20 characters and the terminator, which fits
            // the buffer.
            char buf[32];
            int64_t v = 0;
            switch (s.rule) {
            case Rule::k16Bit:
            case Rule::kPort: v = *static_cast<uint16_t*>(field); break;
            case Rule::kInteger:
                v = *static_cast<int32_t*>(field);
                if (s.unsignedView) v = static_cast<uint32_t>(v);
                break;
            case Rule::kUnsigned: v = *static_cast<uint32_t*>(field); break;
            default: v = *static_cast<int64_t*>(field); break;
            }
            std::snprintf(buf, sizeof buf, "%" PRId64, v);
            static_cast<wxTextCtrl*>(control)->SetValue(buf);
        }
        }
    }
}

// Goes through every row even after a refusal, so the user sees all problems in one message.
// Fields are written to config_ along the way, so the caller must not save the file once problems
// has an entry.
void MyProject2DialogConfig::SvcConfig_ControlsToData(std::vector<std::string>& problems) {
    const std::span<const Setting> table = configtable::settings();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Setting& s = table[i];
        const ConfigRow& r = m_rows[i];
        void* field = s.field.in(config_);
        switch (s.rule) {
        case Rule::kNone: break;
        case Rule::kFlag: *static_cast<uint8_t*>(field) = r.check()->GetValue() ? 1 : 0; break;
        case Rule::kTlsChoice: {
            const int chosen = r.choice()->GetSelection();
            *static_cast<uint8_t*>(field) = chosen < 2 ? 1 : 0;
            *static_cast<uint8_t*>(s.second.in(config_)) = chosen == 1 ? 1 : 0;
            break;
        }
        case Rule::kIndex:
            *static_cast<uint32_t*>(field) = static_cast<uint32_t>(r.choice()->GetSelection());
            break;
        case Rule::kText: {
            const std::string text = boxTextTrimmed(r.box());
            char* chars = static_cast<char*>(field);
            // The limit counts bytes without the terminator, so the field needs room for longest +
            // 1. With a limit of 63, a text of 63 bytes is copied as 64 including its zero, and
            // one of 64 is reported. An over-long text empties the field instead of being cut,
            // since a shortened path or password would be a different value.
            if (text.size() > s.longest)
                problems.push_back(
                    refusal("Check_TooLong", "%s is %s bytes long; at most %s fit.",
                            {labelOf(r), std::to_string(text.size()), std::to_string(s.longest)}));
            if (text.empty() || text.size() > s.longest)
                chars[0] = '\0';
            else
                std::memcpy(chars, text.c_str(), text.size() + 1);
            break;
        }
        default: readNumber(s, r, problems); break;
        }
    }
    // The model keeps the HTTPS switches and the enumeration flag twice; both copies follow.
    config_.http.Enable_httpsv4 = config_.Enable_httpsv4;
    config_.http.Enable_httpsv6 = config_.Enable_httpsv6;
    config_.mail.Probe_Enum = config_.Probe_Enum;
}

// Stores a number only after it has passed the range of its field, because storeNumber casts
// without checking. Blank, unreadable and out-of-range input each take their own way out, and only
// the last adds a problem.
void MyProject2DialogConfig::readNumber(const Setting& s, const ConfigRow& r,
                                        std::vector<std::string>& problems) {
    const std::string text = boxTextTrimmed(r.box());
    if (text.empty()) {
        // The table decides what a blank box means: leave the setting alone, store a value of its
        // own, or store 0.
        if (s.empty != Empty::kUnchanged)
            storeNumber(s, s.empty == Empty::kValue ? s.emptyValue : 0);
        return;
    }
    // A number that does not fit its setting keeps the setting as it was, and says so,
    // where a scan into the field would have wrapped it.
    int64_t low = 0, high = 0;
    // The bounds follow the width and sign of the field. In a 16-bit box, 70000 exceeds 65535 and
    // is refused; the cast alone would have stored 4464. A port stops one short, at 65534.
    switch (s.rule) {
    case Rule::k16Bit: high = 65535; break;
    case Rule::kPort: high = 65534; break;
    case Rule::kInteger:
        low = INT32_MIN;
        high = INT32_MAX;
        break;
    case Rule::kUnsigned: high = UINT32_MAX; break;
    default:
        low = INT64_MIN;
        high = INT64_MAX;
        break;
    }
    int64_t v = 0;
    const zr_store::NumberCheck check = zr_store::checkNumber(text, low, high, v);
    if (check == zr_store::NumberCheck::kNoNumber) {
        // Letters: a port box stores 0, every other box keeps its value.
        if (s.rule == Rule::kPort) storeNumber(s, 0);
        return;
    }
    if (check == zr_store::NumberCheck::kOutOfRange) {
        problems.push_back(refusal("Check_OutOfRange", "%s %s is out of range (%s to %s).",
                                   {labelOf(r), text, std::to_string(low), std::to_string(high)}));
        return;
    }
    storeNumber(s, v);
}

// Names the setting in a message by the caption the user sees, in the current language. A row
// without a separate label, such as a check box, gives the caption of its input.
std::string MyProject2DialogConfig::labelOf(const ConfigRow& r) {
    return "\"" + labelText(r.label ? static_cast<wxWindow*>(r.label) : r.input) + "\"";
}

// Turns any control into text so that one comparison detects a change. Box text is taken
// untrimmed, so an added space counts as an edit. A row without one of these three controls gives
// an empty string each time and so never looks changed.
wxString MyProject2DialogConfig::controlState(const ConfigRow& r) {
    if (auto* box = dynamic_cast<wxCheckBox*>(r.input)) return box->GetValue() ? "1" : "0";
    if (auto* choice = dynamic_cast<wxChoice*>(r.input))
        return wxString::Format("%d", choice->GetSelection());
    if (auto* box = dynamic_cast<wxTextCtrl*>(r.input)) return box->GetValue();
    return wxString();
}

// Narrows without a check: callers pass a number already held to the setting's range, a blank
// box's value from the table, or 0. The cast must match the type of the field, or neighbouring
// fields of the model would be overwritten.
void MyProject2DialogConfig::storeNumber(const Setting& s, int64_t v) {
    void* field = s.field.in(config_);
    switch (s.rule) {
    case Rule::k16Bit:
    case Rule::kPort: *static_cast<uint16_t*>(field) = static_cast<uint16_t>(v); break;
    case Rule::kInteger: *static_cast<int32_t*>(field) = static_cast<int32_t>(v); break;
    case Rule::kUnsigned: *static_cast<uint32_t*>(field) = static_cast<uint32_t>(v); break;
    default: *static_cast<int64_t*>(field) = v; break;
    }
}

void MyProject2DialogConfig::OnBrowseClick(wxCommandEvent& event) {
    const std::size_t i = browseRow(event);
    // An index past the rows means the event belongs to no browse button, and it is ignored.
    if (i >= m_rows.size()) return;
    if (configtable::settings()[i].browse == configtable::Browse::kFile)
        pickFile(m_rows[i]);
    else
        pickFolder(m_rows[i]);
}

void MyProject2DialogConfig::pickFolder(ConfigRow& row) {
    wxDirDialog dialog(this,
                       uiText(texts_, "Common_String", "String_SelectDir", "Select a directory"),
                       "/", wxDD_DEFAULT_STYLE);
    // The choice goes into the box and not into config_, so it is handled like typed text: it
    // counts as a change, is checked on saving and is lost on Cancel. Closing the picker without a
    // choice keeps the old text.
    if (dialog.ShowModal() == wxID_OK) row.box()->SetValue(dialog.GetPath());
}

void MyProject2DialogConfig::pickFile(ConfigRow& row) {
    // The pattern is the toolkit's part of the filter; only its name is the language's.
    const wxString filter =
        uiText(texts_, "Common_String", "String_PemFiles", "Pem files") + " (*.pem)|*.pem";
    wxFileDialog dialog(this, uiText(texts_, "Common_String", "String_SelectFile", "Select file"),
                        wxEmptyString, wxEmptyString, filter, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() == wxID_OK) row.box()->SetValue(dialog.GetPath());
}

// Returns the first problem among the enabled port boxes, or an empty string. It reads the boxes
// and leaves config_ alone, and must run before SvcConfig_ControlsToData, which would quietly turn
// letters in a port box into 0. A number that is too large passes here and is caught by
// readNumber.
std::string MyProject2DialogConfig::portProblem() const {
    // 0 stands for "none" only where a fresh model holds 0 (the passive base, the implicit
    // ports); elsewhere the service would run on a port of its own choosing.
    ZR_ConfigData2 fresh;
    const std::span<const Setting> table = configtable::settings();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Setting& s = table[i];
        if (!isPortBox(s) || !m_rows[i].input->IsEnabled()) continue;
        const std::string text = boxTextTrimmed(m_rows[i].box());
        if (text.empty()) {
            // An empty box stores 0 unless its setting has a value of its own for it.
            if (s.empty != Empty::kZero) continue;
            return refusal("Check_PortEmpty", "%s is empty: enter a port number.",
                           {labelOf(m_rows[i])});
        }
        int64_t v = 0;
        if (!ZR_IniRW::parseDecimal(text.c_str(), v))
            return refusal("Check_NoPort", "%s %s is no port number.", {labelOf(m_rows[i]), text});
        // The same field of an untouched model tells whether 0 is allowed: if it holds 21 there,
        // an entered 0 is refused; if it holds 0, an entered 0 is accepted.
        const uint16_t def = *static_cast<uint16_t*>(s.field.in(fresh));
        if (v == 0 && def != 0)
            return refusal("Check_PortZero",
                           "%s is 0, which is no port: enter a port from 1 to 65534.",
                           {labelOf(m_rows[i])});
    }
    return std::string();
}

// The order matters: all refusals come before the first step that can touch the disk, and the
// dialog closes only after a successful write.
void MyProject2DialogConfig::SvcConfig_OnSave() {
    // A port the service would replace is refused before anything is written.
    const std::string refused = portProblem();
    if (!refused.empty()) {
        tellProblem(this, texts_, refused + "\n" + editorText(texts_, editor_text::kNothingSaved));
        return;
    }
    std::vector<std::string> problems;
    SvcConfig_ControlsToData(problems);
    // The service's rules are tried only when every control was accepted. After a refusal config_
    // holds an old or emptied value for that setting, and a check of it would blame something the
    // user did not enter.
    if (problems.empty()) {
        const std::string why = serviceProblem();
        if (!why.empty()) problems.push_back(why);
    }
    if (!problems.empty()) {
        std::string text;
        for (const std::string& p : problems) text += p + "\n";
        tellProblem(this, texts_, text + editorText(texts_, editor_text::kNothingSaved));
        return;
    }
    const std::string path = settingsPath();
    // If the file may not be created, the dialog stays open with the entries as they are.
    if (!mayCreate(this, texts_, path)) return;
    // A new set.ini holds secrets (pass phrases, the mail password): its owner alone reads it.
    if (!utf8Stat(path.c_str(), nullptr, nullptr, nullptr)) {
        platform::FileHandle created;
        platform::openFile(path.c_str(),
                           platform::kOpenWrite | platform::kOpenCreate | platform::kOpenExclusive,
                           created, platform::kModePrivate);
    }
    // An existing file changes only in the settings the user changed; a new one receives
    // every setting as the dialog showed it.
    std::vector<const void*> touched;
    const std::span<const Setting> table = configtable::settings();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].hasSetting() && controlState(m_rows[i]) != shown_[i]) {
            // Changed settings are named by the address of their field, so the addresses must come
            // from config_, the object that does the writing. The TLS list stands for two fields,
            // and both are named even when only one differs, as in a step from item 0 to item 1.
            touched.push_back(table[i].field.in(config_));
            if (table[i].second.at) touched.push_back(table[i].second.in(config_));
        }
    // fileRead_ is the result of the read at opening. Without a file read there is nothing to
    // preserve, and a partial write would leave out the settings the user did not touch.
    const bool saved =
        fileRead_ ? config_.writeChanges(path.c_str(), touched) : config_.writeFile(path.c_str());
    if (!saved) {
        tellProblem(
            this, texts_,
            editorText(texts_, editor_text::kSettingsNotSaved, {path, config_.lastError()}) + "\n" +
                editorText(texts_, editor_text::kDialogKeeps));
        return;
    }
    // Comes after the write because it works on the finished file. The dialog then ends as saved
    // whatever the outcome, since the settings are already on disk.
    keepSavedFile(this, texts_, path);
    EndModal(kDialogSaved);
}

// Looks up the sentence in section Config_Check, with the English text as fallback, and fills in
// the values in order. Port names and the service's reasons pass through here too, so a
// translation must keep the order of its %s marks.
std::string MyProject2DialogConfig::refusal(const char* key, const char* english,
                                            std::initializer_list<std::string> args) const {
    return fillText(toUtf8(uiText(texts_, "Config_Check", key, english)), args);
}

// Finds a setting by the address of its first field; a second field, as the TLS list has, is not
// matched. The table's size means "no row". The cast is there because the accessor takes a
// modifiable model; nothing is changed through it.
std::size_t MyProject2DialogConfig::rowOfField(const void* field) const {
    const std::span<const Setting> table = configtable::settings();
    ZR_ConfigData2& model = const_cast<ZR_ConfigData2&>(config_);
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].hasSetting() && table[i].field.in(model) == field) return i;
    return table.size();
}

std::string MyProject2DialogConfig::serviceProblem() {
    // A number the user entered is read as the service reads its key: a value it would
    // replace or clamp is refused, so that what is saved is what the service runs with.
    const std::span<const Setting> table = configtable::settings();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Setting& s = table[i];
        const ConfigRow& r = m_rows[i];
        const bool number = s.rule == Rule::k16Bit || s.rule == Rule::kPort ||
                            s.rule == Rule::kInteger || s.rule == Rule::kUnsigned ||
                            s.rule == Rule::k64Bit;
        // Only numbers the user edited in an enabled box are judged. A value that was already in
        // the file does not block the saving of an unrelated change.
        if (!number || !r.input->IsEnabled() || controlState(r) == shown_[i]) continue;
        const std::string text = boxTextTrimmed(r.box());
        // The field's address leads to its section and key in the file, and these select the
        // service's rule for the number. A field without such an entry has no rule to apply and is
        // passed over.
        const ZR_SetKey* row = config_.rowOfField(s.field.in(config_));
        if (text.empty() || row == nullptr) continue;
        const ZR_SetUse use =
            useSetIniNumber(serviceSetIniRule(row->section, row->key), text.c_str());
        // Letters are not stored (the box keeps the setting's value): nothing to refuse.
        if (!use.why.empty() && use.read != ZR_SetRead::kUnparsable) {
            const ZR_SetWhyText& why = setIniWhyText(use.reason.kind);
            return refusal("Check_ServiceValue", "%s %s: the service would use %s (%s).",
                           {labelOf(r), text, std::to_string(use.used),
                            refusal(why.key, why.text,
                                    {std::to_string(use.reason.a), std::to_string(use.reason.b)})});
        }
    }
    // Comes last because it needs the complete set of ports in config_ and may open sockets, which
    // is pointless while a single value is still refused.
    return portConflict();
}

// Works on the values in config_, so the controls must have been copied there first. It returns
// the first clash found: two listeners of one family on the same port, or a new port that cannot
// be opened.
std::string MyProject2DialogConfig::portConflict() {
    const std::vector<ListenFamily> families = listenersOf(config_);
    // Ports of both families that were open under the old settings, in one list. It is searched by
    // number alone, so a port IPv4 used before is not tried again for IPv6 either.
    std::vector<uint16_t> before;
    for (const ListenFamily& f : listenersOf(opened_))
        for (const Listener& l : f.listeners)
            if (f.on && l.on) before.push_back(l.port);
    // Tries the label on the dialog first, then the words for an implicit port, then the key in
    // the settings file, so that the message still names the setting when it has no box.
    auto nameOf = [&](const void* field) {
        const std::size_t i = rowOfField(field);
        if (i < m_rows.size()) return labelOf(m_rows[i]);
        // The implicit-TLS ports have no box of their own: they are named in words.
        if (field == &config_.Service_implicitv4)
            return "\"" + refusal("Name_ImplicitV4", "Implicit TLS port (IPv4)", {}) + "\"";
        if (field == &config_.Service_implicitv6)
            return "\"" + refusal("Name_ImplicitV6", "Implicit TLS port (IPv6)", {}) + "\"";
        const ZR_SetKey* row = config_.rowOfField(field);
        return std::string(row ? row->key : "?");
    };
    for (const ListenFamily& f : families) {
        if (!f.on) continue;
        for (std::size_t a = 0; a < f.listeners.size(); ++a) {
            const Listener& l = f.listeners[a];
            if (!l.on) continue;
            // Starting after a compares each pair once and no listener with itself. With FTP on
            // 2121, implicit TLS on with port 0 and HTTP on 2120, the derived 2120 meets the HTTP
            // port and is refused. IPv4 and IPv6 are compared separately, so they may share a
            // number.
            for (std::size_t b = a + 1; b < f.listeners.size(); ++b)
                if (f.listeners[b].on && f.listeners[b].port == l.port)
                    return refusal(
                        "Check_SamePort",
                        "%s and %s are both %s: the service cannot listen twice on "
                        "one port.",
                        {nameOf(l.field), nameOf(f.listeners[b].field), std::to_string(l.port)});
            // A port the settings already gave the service may be held by the service itself;
            // a new one must be free.
            if (std::find(before.begin(), before.end(), l.port) != before.end()) continue;
            // The port is tested by really listening on it. The socket has to be closed again at
            // once, or the tool itself would keep the port from the service.
            const platform::Socket s = platform::listenTcp(f.family, false, l.port, 1);
            if (s != platform::kInvalidSocket) {
                platform::closeSocket(s);
                continue;
            }
            return refusal("Check_PortTaken", "%s %s is taken by another program on this machine.",
                           {nameOf(l.field), std::to_string(l.port)});
        }
    }
    return std::string();
}

// Ends without asking about unsaved entries. Nothing has to be undone on disk, because only
// SvcConfig_OnSave writes the file.
void MyProject2DialogConfig::OnCancelClick(wxCommandEvent&) {
    EndModal(kDialogCancelled);
}

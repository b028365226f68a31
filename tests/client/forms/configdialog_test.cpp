// The settings dialog: the form's own sizes, limits and initial states; every option shown
// and read back; the number rules in one table; trailing blanks; "Default", the four browse
// buttons and Cancel; the labels of a language file.
#include <wx/filepicker.h>
#include <wx/frame.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "client/engine/clientconfig.h"
#include "client/forms/configdialog.h"
#include "tests/client/forms/dialog_support.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace formstest;

// The dialog with its controls in reach.
class Config : public WQorncMyDialogConfig {
public:
    // The title passed here, "Config", is what the window shows when no language file is found;
    // the last part of the language test relies on that. The size is the least the sizes test
    // accepts.
    explicit Config(wxWindow* parent)
        : WQorncMyDialogConfig(parent, 1000, "Config", wxDefaultPosition, wxSize(757, 630),
                               MyDialogConfig::kStyle) {}
    // Every check box and text field in creation order.
    std::vector<wxCheckBox*> boxes() const {
        // Only direct children are searched, so a box nested in a panel would be missed. The order
        // matters: the first-states test compares the labels as an ordered list.
        std::vector<wxCheckBox*> out;
        for (wxWindow* c : GetChildren())
            if (auto* b = dynamic_cast<wxCheckBox*>(c)) out.push_back(b);
        return out;
    }
    wxTextCtrl* field(wxTextCtrl* MyDialogConfig::*member) const { return this->*member; }
    using MyDialogConfig::m_buttonCancel;
    using MyDialogConfig::m_buttonOK;
    using MyDialogConfig::m_buttonParaDefault;
    using MyDialogConfig::m_buttonPdfProg;
    using MyDialogConfig::m_buttonPictProg;
    using MyDialogConfig::m_buttonPlayer;
    using MyDialogConfig::m_buttonSelfProg;
    using MyDialogConfig::m_checkFileTimeSync;
    using MyDialogConfig::m_checkFixedConnect;
    using MyDialogConfig::m_checkMailTls;
    using MyDialogConfig::m_checkNextReserved1;
    using MyDialogConfig::m_checkNextReserved2;
    using MyDialogConfig::m_checkNextReserved3;
    using MyDialogConfig::m_checkRemoveOldMail;
    using MyDialogConfig::m_checkReserved2;
    using MyDialogConfig::m_staticMediaPlayer;
    using MyDialogConfig::m_staticTitle;
    using MyDialogConfig::m_textCommandTimeout;
    using MyDialogConfig::m_textCommonPara;
    using MyDialogConfig::m_textConnectTimeout;
    using MyDialogConfig::m_textMailEncrypt;
    using MyDialogConfig::m_textMailMaxCheck;
    using MyDialogConfig::m_textMailPassword;
    using MyDialogConfig::m_textMailPort;
    using MyDialogConfig::m_textMailServer;
    using MyDialogConfig::m_textMailSubject;
    using MyDialogConfig::m_textMailUsername;
    using MyDialogConfig::m_textMediaPlayer;
    using MyDialogConfig::m_textNextReserved1;
    using MyDialogConfig::m_textNextReserved2;
    using MyDialogConfig::m_textPdfProg;
    using MyDialogConfig::m_textPictProg;
    using MyDialogConfig::m_textSelfProg;
    using MyDialogConfig::m_textShakeCode;
    using MyDialogConfig::m_textSubPara;
    using MyDialogConfig::m_textWakeBroadcastIp;
    using MyDialogConfig::m_textWakeMac;
    using WQorncMyDialogConfig::ConfigDialog_ControlsToSettings;
};

// Every option of the record as one text, to compare records whole.
std::string dump(const ZRC_ConfigClass& o) {
    // The flags are uint8_t, which a stream would print as raw characters. Taking each one as an
    // int makes it appear as digits in a failure message.
    std::ostringstream s;
    for (int v : {o.Fixed_connect, o.File_ssl, o.List_ssl, o.Joint_encrypt, o.Sort_nolength,
                  o.Fixed_response, o.Tls_nonego, o.Sys_nosyshide, o.Http_extend, o.Filetime_sync,
                  o.Icon_big, o.Command_protect, o.Thread_diskio, o.Server_enableddns,
                  o.Server_enableipv6, o.Server_enabletls, o.Server_autodel})
        s << v << ',';
    // An option left out here or in unusual() goes unnoticed by the whole-record comparisons, so a
    // new option has to be added in both places.
    s << o.Shake_code << ',' << o.Timeout_command << ',' << o.Timeout_connect << ','
      << o.Server_port << ',' << o.Server_maxmails << '|';
    // The list holds addresses, so no string is copied. The bars keep neighbouring texts apart:
    // "ab" next to an empty text does not look like "a" next to "b".
    for (const std::string* t :
         {&o.Prog_media, &o.Prog_pict, &o.Prog_pdf, &o.Prog_self, &o.Prog_para, &o.Subtitle_para,
          &o.Wakeup_mac, &o.Broadcast_ip, &o.Server_username, &o.Server_password, &o.Server_address,
          &o.Server_subject, &o.Server_encrypt})
        s << *t << '|';
    return s.str();
}

// A record in which every option differs from its default.
ZRC_ConfigClass unusual() {
    // Starts from the record's own defaults, so the flips below are relative to them and need no
    // change when a default does.
    ZRC_ConfigClass o;
    // The list holds pointers so that the loop writes to the record itself. A 0 becomes 1 and any
    // other value becomes 0.
    for (uint8_t* f :
         {&o.Fixed_connect, &o.File_ssl, &o.List_ssl, &o.Joint_encrypt, &o.Sort_nolength,
          &o.Fixed_response, &o.Tls_nonego, &o.Sys_nosyshide, &o.Http_extend, &o.Filetime_sync,
          &o.Icon_big, &o.Command_protect, &o.Thread_diskio, &o.Server_enableddns,
          &o.Server_enableipv6, &o.Server_enabletls, &o.Server_autodel})
        *f = *f ? 0 : 1;
    // Above 2147483647, so a detour through a signed 32-bit number would show: it would come out
    // as -294967296.
    o.Shake_code = 4000000000u;
    o.Timeout_command = 120;
    // Negative on purpose: the dialog has to show and read back a connect timeout below zero
    // without replacing it.
    o.Timeout_connect = -3;
    o.Server_port = 465;
    o.Server_maxmails = 200;
    o.Prog_media = "/usr/bin/mpv";
    o.Prog_pict = "/usr/bin/eog";
    o.Prog_pdf = "/usr/bin/evince";
    // The leading blank and the one inside must both survive the round trip through the text
    // field.
    o.Prog_self = " /opt/own tool";
    o.Prog_para = "--fs \"?Filename?\"";
    o.Subtitle_para = "--sub-file=\"?Filename?\"";
    o.Wakeup_mac = "00:11:22:33:44:55";
    o.Broadcast_ip = "192.168.9.255";
    o.Server_username = "mailer";
    o.Server_password = "pop pass";
    o.Server_address = "pop.example.test";
    o.Server_subject = "where";
    o.Server_encrypt = "mail key";
    return o;
}

// Holds one dialog, its parent frame and the record it edits. The dialog works on options_ through
// a pointer, so a test sets options_, runs a script inside the modal dialog with show(), and then
// compares options_ with what it expects. DialogAnswers supplies the scripts for the dialogs that
// open and keeps the texts it has seen.
class ConfigDialogTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        parent_ = new wxFrame(nullptr, wxID_ANY, "config parent");
        dialog_ = new Config(parent_);
        // The dialog gets the address, not a copy. Assigning a new record to options_ later is
        // therefore enough, even while the dialog is open.
        dialog_->m_options = &options_;
        // No test writes this file, so the labels stay English unless a test sets another path
        // before showing the dialog.
        dialog_->m_langPath = langs_.file("none.ini");
    }
    void TearDown() override {
        // The child goes before its parent, while both pointers are still valid: destroying the
        // frame first would take the dialog with it. The base class cleans up last, the reverse of
        // SetUp().
        dialog_->Destroy();
        parent_->Destroy();
        DialogTest::TearDown();
    }
    // Shows the dialog; script runs inside it and must end it.
    int show(std::function<void()> script) {
        // The script is copied into the answer, so it does not depend on the caller's temporary.
        // The result is 1 after "O K" and 0 after "Cancel".
        return showWith(answers_, dialog_, [script](wxDialog*) { script(); });
    }
    std::string writeLanguage(const std::string& text) {
        const std::string path = langs_.file("lang.ini");
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the text is on disk before the path is returned. A second call replaces the earlier
        // file.
        std::ofstream(path) << text;
        return path;
    }
    norvo_test::TempFolder langs_{"norvo-forms-config"};
    gui::DialogAnswers answers_;
    ZRC_ConfigClass options_;
    // Plain pointers, because wxWidgets windows are ended with Destroy() and not deleted by their
    // holder.
    wxFrame* parent_ = nullptr;
    Config* dialog_ = nullptr;
};

// The dialog is not shown here, so the checks see the form as its constructor leaves it, before a
// record is displayed.
TEST_F(ConfigDialogTest, FormSizesLimitsAndFirstStates) {
    // At least the given sizes, more where the toolkit's fonts need it.
    EXPECT_GE(dialog_->GetSize().x, 757);
    EXPECT_GE(dialog_->GetSize().y, 630);
    EXPECT_GE(dialog_->GetMinSize().x, 640);
    EXPECT_GE(dialog_->GetMinSize().y, 620);
    EXPECT_FALSE(dialog_->HasFlag(wxCLOSE_BOX));
    EXPECT_FALSE(dialog_->HasFlag(wxSYSTEM_MENU));
    std::vector<std::string> checked;
    for (wxCheckBox* b : dialog_->boxes())
        if (b->GetValue()) checked.push_back(labelOf(b));
    EXPECT_EQ(checked, (std::vector<std::string>{"Fixed data connection", "File time sync",
                                                 "Tls/ssl mail server", "Auto remove old mails"}));
    // Fields with a limit of 0 are the counterpart: they must accept all 130 characters.
    const struct {
        wxTextCtrl* field;
        std::size_t limit;  // 0: none
    } limits[] = {{dialog_->m_textCommonPara, 120},   {dialog_->m_textSubPara, 100},
                  {dialog_->m_textMailUsername, 120}, {dialog_->m_textMailPassword, 120},
                  {dialog_->m_textMailEncrypt, 65},   {dialog_->m_textMailMaxCheck, 5},
                  {dialog_->m_textMailPort, 6},       {dialog_->m_textMailServer, 0},
                  {dialog_->m_textMediaPlayer, 0}};
    for (const auto& l : limits) {
        l.field->ChangeValue("");
        // Characters are written one at a time so that a field fills up to its limit and then
        // takes no more. 130 is above the largest limit, 120; the mail port field, for example,
        // must end with six sevens.
        for (int i = 0; i < 130; ++i) l.field->WriteText("7");
        EXPECT_EQ(l.field->GetValue().length(), l.limit ? l.limit : 130u) << l.limit;
    }
    EXPECT_TRUE(dialog_->m_textMailPassword->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(dialog_->m_textMailEncrypt->HasFlag(wxTE_PASSWORD));
    EXPECT_FALSE(dialog_->m_textMailServer->HasFlag(wxTE_PASSWORD));
}

TEST_F(ConfigDialogTest, EveryOptionIsShownAndReadBack) {
    // Set before the dialog opens, because the controls are filled from the record when it is
    // shown.
    options_ = unusual();
    const std::string before = dump(options_);
    // Shown, then confirmed unchanged: the record comes back the same.
    int result = show([&] {
        // 800 x 600, within the dialog's minimum size.
        EXPECT_EQ(dialog_->GetSize().x, std::max(800, dialog_->GetMinSize().x));
        // The sizes test expects a minimum height of at least 620, so here the minimum wins over
        // 600, while a minimum width of 640 would still give 800.
        EXPECT_EQ(dialog_->GetSize().y, std::max(600, dialog_->GetMinSize().y));
        EXPECT_EQ(utf8(dialog_->m_textShakeCode->GetValue()), "4000000000");
        EXPECT_EQ(utf8(dialog_->m_textConnectTimeout->GetValue()), "-3");
        EXPECT_EQ(utf8(dialog_->m_textMailPort->GetValue()), "465");
        EXPECT_EQ(utf8(dialog_->m_textSelfProg->GetValue()), " /opt/own tool");
        EXPECT_EQ(utf8(dialog_->m_textMailPassword->GetValue()), "pop pass");
        // This option is on by default and unusual() turned it off, so an unchecked box proves the
        // value came from the record and not from the form.
        EXPECT_FALSE(dialog_->m_checkFixedConnect->GetValue());
        EXPECT_FALSE(dialog_->m_textNextReserved1->IsEnabled());
        EXPECT_FALSE(dialog_->m_textNextReserved2->IsEnabled());
        EXPECT_FALSE(dialog_->m_checkNextReserved2->IsEnabled());
        EXPECT_FALSE(dialog_->m_checkNextReserved3->IsEnabled());
        EXPECT_TRUE(dialog_->m_checkNextReserved1->IsEnabled());
        shoot(dialog_, "config-default");
        click(dialog_->m_buttonOK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dump(options_), before);

    // Every control changed back to the defaults' values: every option follows.
    const ZRC_ConfigClass defaults;
    // The same dialog is opened a second time. options_ still holds the unusual values, and the
    // controls start from them.
    result = show([&] {
        Config& d = *dialog_;
        // unusual() inverted every flag, so inverting each box once more gives the defaults. A box
        // that is not read back would leave its flag inverted and the dumps would differ.
        for (wxCheckBox* b : d.boxes()) b->SetValue(!b->GetValue());
        // The plain numbers are written out, so the test also pins the defaults of 0, 65, 45 and
        // 995. The values taken from the record follow it if they change.
        const std::pair<wxTextCtrl*, std::string> texts[] = {
            {d.m_textMediaPlayer, ""},
            {d.m_textPictProg, ""},
            {d.m_textPdfProg, ""},
            {d.m_textSelfProg, ""},
            {d.m_textCommonPara, defaults.Prog_para},
            {d.m_textSubPara, ""},
            {d.m_textWakeMac, ""},
            {d.m_textWakeBroadcastIp, ""},
            {d.m_textMailUsername, ""},
            {d.m_textMailPassword, ""},
            {d.m_textMailServer, ""},
            {d.m_textMailSubject, defaults.Server_subject},
            {d.m_textMailEncrypt, ""},
            {d.m_textShakeCode, "0"},
            {d.m_textCommandTimeout, "65"},
            {d.m_textConnectTimeout, "45"},
            {d.m_textMailPort, "995"},
            {d.m_textMailMaxCheck, std::to_string(defaults.Server_maxmails)}};
        for (const auto& [field, text] : texts) field->ChangeValue(wxString::FromUTF8(text));
        // The two boxes without an option were flipped too: put them back.
        d.m_checkNextReserved2->SetValue(false);
        d.m_checkNextReserved3->SetValue(false);
        click(d.m_buttonOK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dump(options_), dump(defaults));
}

// Tests how text becomes a number, without the range check that a click on "O K" adds. Leading
// blanks are skipped and reading stops at the first character that is no digit, so " 30s" gives
// 30. Text without a number gives the option's default, for instance 45 for "abc". A mail count of
// 0 or less also gives its default, 35.
TEST_F(ConfigDialogTest, NumberRules) {
    // Field, typed text, the option's value afterwards.
    const struct {
        // A pointer to member names the field without a dialog at hand; it is applied to dialog_
        // inside the loop.
        wxTextCtrl* Config::*field;
        const char* typed;
        // 64 bits hold both -3 and 4294967295, so signed and unsigned options can share one
        // column.
        int64_t expected;
    } rows[] = {
        {&Config::m_textConnectTimeout, "", 45},
        {&Config::m_textConnectTimeout, "abc", 45},
        {&Config::m_textConnectTimeout, "0", 0},
        {&Config::m_textConnectTimeout, "-3", -3},
        {&Config::m_textConnectTimeout, " 30s", 30},
        {&Config::m_textCommandTimeout, "", 65},
        {&Config::m_textCommandTimeout, "x", 65},
        {&Config::m_textCommandTimeout, " 90x", 90},
        {&Config::m_textMailMaxCheck, "0", 35},
        {&Config::m_textMailMaxCheck, "-1", 35},
        {&Config::m_textMailMaxCheck, "ab", 35},
        {&Config::m_textMailMaxCheck, "", 35},
        {&Config::m_textMailMaxCheck, "200", 200},
        {&Config::m_textMailPort, "", 995},
        {&Config::m_textMailPort, "pop", 995},
        {&Config::m_textMailPort, "465", 465},
        {&Config::m_textMailPort, "465  ", 465},
        {&Config::m_textShakeCode, "", 0},
        {&Config::m_textShakeCode, "abc", 0},
        {&Config::m_textShakeCode, "4294967295", 4294967295},
        {&Config::m_textShakeCode, "4294967296", 0},
        {&Config::m_textShakeCode, "77", 77},
    };
    // Maps a field to the option it feeds. Whatever is not listed falls through to Shake_code, so
    // a row for another field needs its own line here.
    auto value = [&](wxTextCtrl* Config::*field) -> int64_t {
        if (field == &Config::m_textConnectTimeout) return options_.Timeout_connect;
        if (field == &Config::m_textCommandTimeout) return options_.Timeout_command;
        if (field == &Config::m_textMailMaxCheck) return options_.Server_maxmails;
        if (field == &Config::m_textMailPort) return options_.Server_port;
        return options_.Shake_code;
    };
    int result = show([&] {
        for (const auto& r : rows) {
            SCOPED_TRACE(r.typed);
            // For example, an empty connect timeout has to turn the -3 set here into 45; a value
            // left by the previous row could hide a field that is not read.
            options_ = unusual();  // nothing left from the row before
            (dialog_->*r.field)->ChangeValue(r.typed);
            // What "O K" does before it ends the dialog.
            dialog_->ConfigDialog_ControlsToSettings();
            EXPECT_EQ(value(r.field), r.expected);
        }
        // The direct calls above wrote to the record but did not close the dialog, so the script
        // still has to end it.
        click(dialog_->m_buttonCancel);
    });
    EXPECT_EQ(result, 0);
}

TEST_F(ConfigDialogTest, TrailingBlanksGoLeadingOnesStay) {
    // Spaces, tabs and line ends all count as blanks at the end of a text. Leading ones stay,
    // since they can belong to a password: " secret \t" becomes " secret".
    const int result = show([&] {
        dialog_->m_textMediaPlayer->ChangeValue("/usr/bin/mpv  ");
        dialog_->m_textPictProg->ChangeValue(" /usr/bin/eog");
        dialog_->m_textMailPassword->ChangeValue(" secret \t");
        dialog_->m_textMailServer->ChangeValue("pop.test\r\n");
        click(dialog_->m_buttonOK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(options_.Prog_media, "/usr/bin/mpv");
    EXPECT_EQ(options_.Prog_pict, " /usr/bin/eog");
    EXPECT_EQ(options_.Server_password, " secret");
    EXPECT_EQ(options_.Server_address, "pop.test");
}

TEST_F(ConfigDialogTest, BrowseFillsItsOwnFieldDefaultAndCancelLeaveTheRecord) {
    norvo_test::TempFolder bin("norvo-forms-bin");
    // A script with its execute bits set, which the select-file dialog must accept. notes.txt
    // below, with mode 0644, is the file it must refuse.
    const std::string tool = bin.file("tool");
    std::ofstream(tool) << "#!/bin/sh\n";
    ::chmod(tool.c_str(), 0755);
    norvoc::UiTextTable texts;
    // Every entry starts as "--", so a text taken from an entry not set below would stand out in
    // the titles and labels compared later.
    texts.fill("--");
    texts[norvoc::dialogtext::kFileTitle] = "Programm";
    texts[norvoc::dialogtext::kFileBody] = "Bitte waehlen:";
    texts[norvoc::dialogtext::kButtonOk] = "Gut";
    texts[norvoc::dialogtext::kButtonCancel] = "Nein";
    texts[norvoc::dialogtext::kBadFile] = "Keine Programmdatei";
    texts[norvoc::dialogtext::kMessageTitle] = "Meldung";
    // The dialog holds the address of a local table, which therefore has to live until show()
    // below has returned.
    dialog_->m_texts = &texts;
    options_ = unusual();
    const std::string notes = bin.file("notes.txt");
    std::ofstream(notes) << "notes\n";
    ::chmod(notes.c_str(), 0644);
    // Taken after unusual() was assigned and before the dialog opens; Cancel must bring the record
    // back to exactly this.
    const std::string before = dump(options_);

    std::vector<std::string> chooserTexts;
    // Chooses the tool in the select-file dialog that the next browse button opens.
    auto choose = [&](bool confirm, const std::string& file) {
        // The answer runs only after choose() has returned, so confirm and file are copied. The
        // rest is captured by reference and outlives the dialog.
        answers_.push([&, confirm, file](wxDialog* d) {
            gui::runEvents(200);
            chooserTexts.push_back(utf8(d->GetTitle()));
            auto* picker = dynamic_cast<wxFilePickerCtrl*>(d->FindWindow(1003));
            // A failed ASSERT returns from this lambda only, not from the test, and it needs the
            // lambda to return nothing.
            ASSERT_NE(picker, nullptr);
            picker->SetPath(file);
            // SetPath() changes the picker without sending an event, so the change event is sent
            // by hand. Without it the dialog would not hear of the choice as it does when a user
            // picks a file.
            wxFileDirPickerEvent changed(wxEVT_FILEPICKER_CHANGED, picker, picker->GetId(), file);
            picker->GetEventHandler()->ProcessEvent(changed);
            // The buttons are found by their labels from the table, which also checks that the
            // dialog uses those texts.
            for (wxWindow* c : d->GetChildren())
                if (auto* b = dynamic_cast<wxButton*>(c);
                    b && labelOf(b) == (confirm ? "Gut" : "Nein"))
                    click(b);
        });
    };
    const int result = show([&] {
        Config& d = *dialog_;
        const std::pair<wxButton*, wxTextCtrl*> browse[] = {{d.m_buttonPlayer, d.m_textMediaPlayer},
                                                            {d.m_buttonPictProg, d.m_textPictProg},
                                                            {d.m_buttonPdfProg, d.m_textPdfProg},
                                                            {d.m_buttonSelfProg, d.m_textSelfProg}};
        // Each round notes the other three fields first and compares them afterwards, so a button
        // that writes to the wrong field is caught even when earlier rounds have already put the
        // tool there.
        for (const auto& [button, field] : browse) {
            std::vector<std::string> others;
            for (const auto& [b2, f2] : browse)
                if (f2 != field) others.push_back(utf8(f2->GetValue()));
            // The answer has to be queued before the click, because the click opens a modal dialog
            // and comes back only when that has closed.
            choose(true, tool);
            click(button);
            EXPECT_EQ(utf8(field->GetValue()), tool);
            std::vector<std::string> othersAfter;
            for (const auto& [b2, f2] : browse)
                if (f2 != field) othersAfter.push_back(utf8(f2->GetValue()));
            EXPECT_EQ(othersAfter, others);
        }
        // A cancelled choice leaves the field as it was.
        d.m_textPdfProg->ChangeValue("/kept");
        choose(false, tool);
        click(d.m_buttonPdfProg);
        EXPECT_EQ(utf8(d.m_textPdfProg->GetValue()), "/kept");
        // A file that cannot be run is refused in the table's words.
        choose(true, notes);
        click(d.m_buttonPdfProg);
        EXPECT_EQ(utf8(d.m_textPdfProg->GetValue()), "/kept");
        // Entries have the form "title | text". The last one is the refusal, which opened after
        // the select-file dialog.
        EXPECT_EQ(answers_.seen().back(), "Meldung | Keine Programmdatei");
        // The button labels are joined with bars, so the first four characters cover the whole
        // first label and its end.
        EXPECT_EQ(answers_.buttons().back().substr(0, 4), "Gut|");
        click(d.m_buttonParaDefault);
        EXPECT_EQ(utf8(d.m_textCommonPara->GetValue()), "\"?Filename?\"");
        // Two edits that would reach the record on "O K": the timeout would go from -3 to 9 and
        // the flag from 0 to 1. Cancel has to drop them, along with the paths chosen above.
        d.m_textConnectTimeout->ChangeValue("9");
        d.m_checkFixedConnect->SetValue(true);
        click(d.m_buttonCancel);
    });
    EXPECT_EQ(result, 0);
    // Six openings: one for each of the four buttons, one cancelled and one refused.
    EXPECT_EQ(chooserTexts, std::vector<std::string>(6, "Programm"));
    EXPECT_EQ(dump(options_), before);
}

TEST_F(ConfigDialogTest, LanguageFileRelabelsAndBlankValuesKeepDefaults) {
    // The values carry the cases to check: blanks around a text are cut, while a value that is
    // empty or only spaces or a tab counts as missing and keeps the label already there. The path
    // is set before show(), since the file is read after construction.
    dialog_->m_langPath = writeLanguage(
        "[Config_Dialog]\r\nSetDlg_Title=Einstellungen\r\nStatic_Mediaplayer=  Abspieler  \r\n"
        "Check_Reserved2=   \r\nCheck_NextReserved1=\r\nCheck_Mailtls=Mail über TLS\r\n"
        "[System_Common]\r\nButton_OK=Gut\r\nButton_Cancel=\t\r\n");
    int result = show([&] {
        EXPECT_EQ(utf8(dialog_->GetTitle()), "Einstellungen");
        // One entry of the file feeds both the window title and the heading inside the form.
        EXPECT_EQ(labelOf(dialog_->m_staticTitle), "Einstellungen");
        EXPECT_EQ(labelOf(dialog_->m_staticMediaPlayer), "Abspieler");
        EXPECT_EQ(labelOf(dialog_->m_checkReserved2), "Reserved 2!");
        EXPECT_EQ(labelOf(dialog_->m_checkNextReserved1), "Parallel disk io");
        EXPECT_EQ(labelOf(dialog_->m_checkMailTls), "Mail über TLS");
        EXPECT_EQ(labelOf(dialog_->m_buttonOK), "Gut");
        EXPECT_EQ(labelOf(dialog_->m_buttonCancel), "Cancel");
        shoot(dialog_, "config-language");
        click(dialog_->m_buttonCancel);
    });
    EXPECT_EQ(result, 0);

    // No language file: English, the disk I/O box named all the same.
    Config plain(parent_);
    plain.m_langPath = langs_.file("missing.ini");
    result = showWith(answers_, &plain, [&](wxDialog*) {
        EXPECT_EQ(utf8(plain.GetTitle()), "Config");
        EXPECT_EQ(labelOf(plain.m_checkNextReserved1), "Parallel disk io");
        EXPECT_EQ(labelOf(plain.m_buttonOK), "O K");
        // The smallest size the user can give it.
        plain.SetSize(plain.GetMinSize());
        // Places the controls for the new size at once, so the picture shows the form as it looks
        // at its minimum.
        plain.Layout();
        shoot(&plain, "config-minimum");
        click(plain.m_buttonOK);
    });
    // Without a record "O K" changes nothing and still confirms.
    EXPECT_EQ(result, 1);
}

// A number that its option would not keep as typed (too large for a time-out or a port, wider
// than its 32-bit field) is refused in words when "O K" is pressed: the dialog stays open on
// that field and the record keeps every option. Typed and clicked as a user does.
TEST_F(ConfigDialogTest, OkRefusesANumberItsOptionWouldNotKeep) {
    // The rows probe the ends of the ranges: at most 3600 for the connect timeout, 1 to 65535 for
    // the port, 0 to 4294967295 for the shake code. 4294967341 is 2^32 + 45: cut to 32 bits it
    // would pass as a harmless 45, so the check has to happen before narrowing.
    const struct {
        wxTextCtrl* Config::*field;
        const char* typed;
        const char* refusal;  // "" when the number is taken
    } rows[] = {
        {&Config::m_textConnectTimeout, "99999",
         "\"Connect timeout\" 99999 is too large: at most 3600."},
        {&Config::m_textConnectTimeout, "4294967341",
         "\"Connect timeout\" 4294967341 is too large: at most 3600."},
        {&Config::m_textCommandTimeout, "-99999999999",
         "\"Command timeout\" -99999999999 is too small: at least -2147483648."},
        {&Config::m_textShakeCode, "4294967296",
         "\"Shake code\" 4294967296 is too large: at most 4294967295."},
        {&Config::m_textShakeCode, "-1", "\"Shake code\" -1 is too small: at least 0."},
        {&Config::m_textMailPort, "70000",
         "\"Mail service port\" 70000 is too large: at most 65535."},
        {&Config::m_textMailPort, "0", "\"Mail service port\" 0 is too small: at least 1."},
        {&Config::m_textConnectTimeout, "3600", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        options_ = unusual();
        const std::string before = dump(options_);
        gui::DialogAnswers& answers = answers_;
        // The list of seen dialogs grows over all rows, so each row counts from here: one more for
        // the settings dialog, two more when a refusal box follows.
        const size_t seenBefore = answers.seen().size();
        bool open = false;
        answers.push([&](wxDialog*) {
            gui::runEvents(200);
            // The refusal quotes exactly the typed text, so typing has to replace the value that
            // unusual() put into the field.
            type(dialog_->*r.field, r.typed);
            // Queued from inside the running script, after the settings dialog has taken its own
            // answer, and before the click, which waits until the box is closed.
            answers.push(wxID_OK);  // the refusal's box
            click(dialog_->m_buttonOK);
            // Tells a refusal from an accepted number. Cancel may be clicked only if the dialog is
            // still running; after an accepted "O K" it has already ended with 1.
            open = dialog_->IsModal();
            if (open) {
                EXPECT_TRUE((dialog_->*r.field)->HasFocus());
                click(dialog_->m_buttonCancel);
            }
        });
        const int result = dialog_->ShowModal();
        // The accepted row stands last in the table: no box opens for it, so the wxID_OK queued
        // for one is left unused. 3600 itself is allowed, as the limit is inclusive.
        if (r.refusal[0] == '\0') {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(answers.seen().size(), seenBefore + 1);
            EXPECT_EQ(options_.Timeout_connect, 3600);
            continue;
        }
        EXPECT_TRUE(open) << "O K closed the dialog";
        EXPECT_EQ(result, 0);
        ASSERT_EQ(answers.seen().size(), seenBefore + 2);
        EXPECT_EQ(answers.seen().back(),
                  std::string("Error | ") + r.refusal +
                      "\nNothing was changed: correct the number and press O K again.");
        // The whole record is compared, so a refusal must come before any option is written, not
        // just before the faulty one.
        EXPECT_EQ(dump(options_), before);
    }
}

// The refusal under the shipped Chinese texts, with the message box on the screen.
TEST_F(ConfigDialogTest, TheRefusalIsInTheLanguageOfTheDialog) {
    // Uses the language file from the build folder instead of one written by the test, so the real
    // translated sentence is checked.
    dialog_->m_langPath = norvo_test::norvoBuildDir() + "/config/NorvoLang.ini";
    gui::DialogAnswers& answers = answers_;
    answers.push([&](wxDialog*) {
        gui::runEvents(200);
        type(dialog_->m_textConnectTimeout, "99999");
        // This inner script answers the refusal box. It takes the picture while the box is still
        // open and only then closes it, with a real Return key sent to the focused window.
        answers.push([&](wxDialog* box) {
            gui::runEvents(300);
            EXPECT_TRUE(
                gui::saveScreenPng(gui::sharedDisplay().name(),
                                   gui::outputFolder("client_forms") + "config-refusal-zh.png"));
            gui::focusWindow(box);
            wxUIActionSimulator().Char(WXK_RETURN);
            gui::runEvents(500);
            box->Hide();  // should the key have missed it
        });
        click(dialog_->m_buttonOK);
        // The click returns once the box is closed; the settings dialog must still be running and
        // has to be ended by the script.
        EXPECT_TRUE(dialog_->IsModal());
        click(dialog_->m_buttonCancel);
    });
    dialog_->ShowModal();
    // The settings dialog is the first entry and the refusal the second. The assertion also guards
    // the index below.
    ASSERT_EQ(answers.seen().size(), 2u);
    const std::string shown = answers.seen()[1];
    // Checks that the field's label, the typed number and the limit are all filled into the
    // translated sentence.
    EXPECT_NE(shown.find("\"连接超时\" 99999 太大：最大为 3600。"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("large"), std::string::npos) << shown;
}

}  // namespace

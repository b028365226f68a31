// The service configuration editor on the real dialog: Save on a rich set.ini changes only
// the settings the user changed, a missing key shows the service's value, Cancel and the close box
// change nothing, every read rule through the real boxes, the TLS choice, the secrets kept in their
// stored form, a missing file, the enabling groups, screenshots of every page in both languages,
// and a round trip through the real service.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/filedlg.h>
#include <wx/sizer.h>

#include "admin/mainwindow/admintext.h"
#include "admin/mainwindow/configeditor.h"
#include "admin/mainwindow/language.h"
#include "platform/norvoservice.h"
#include "platform/servicemanager.h"
#include "platform/socket.h"
#include "tests/admin/mainwindow/frame_fixture.h"
#include "tests/support/scramble.h"
#include "tests/support/service_sandbox.h"

namespace {

namespace gui = norvo_test::gui;
using admintest::click;
using norvo_test::readBytes;

// Comments, an unknown section and key, keys without a control, a legacy section and values
// the reader clamps (Connect_timeout 5, Log_level 9).
const char kRich[] =
    "; the service settings\r\n"
    "[Norvo_config]\r\nVersion_number=1\r\n"
    "[Norvo_ftp]\r\nService_enablev4=1\r\nService_portv4=2121\r\nMax_users=40\r\nNo_cmdextend=0\r\n"
    "Service_ipv6tls=0\r\nLogin_v6musttls=1\r\nUnknown_key=stays\r\n"
    "# a comment in the middle\r\n"
    "[Norvo_extend]\r\nLog_level=9\r\n"
    "[Norvo_option]\r\nConnect_timeout=5\r\n"
    "[NSvrMailSet]\r\nServer_port=465\r\nMail_cc1=first@example.org\r\nTimer_Seconds=77\r\n"
    "[Norvo_backup]\r\nBackup_exectime=4\r\n"
    "[NSvrSet]\r\nUser_Max=12\r\n"
    "[My_own_section]\r\nanything=at all\r\n";

// The helpers find controls by their label text, so tests name a setting as the user sees it. They
// count on the dialog's first child being the notebook, on labels being direct children of a page,
// and on the control being the second item of its label's sizer row. A change to that layout in
// the dialog breaks every lookup at once.
class ConfigEditorTest : public admintest::AdminFrameTest {
protected:
    std::string path() const { return prog_.config("set.ini"); }
    static MyProject2DialogConfig* editor(wxDialog* d) {
        return dynamic_cast<MyProject2DialogConfig*>(d);
    }
    // The text box after the label on the dialog's pages.
    static wxTextCtrl* box(wxDialog* d, const std::string& label) {
        // Pages are searched in notebook order and the first equal label wins. If two pages carry
        // the same label, only the box on the earlier page can be reached this way.
        for (wxWindow* page : dynamic_cast<wxNotebook*>(d->GetChildren()[0])->GetChildren())
            for (wxWindow* c : page->GetChildren())
                if (auto* l = dynamic_cast<wxStaticText*>(c); l && admintest::labelOf(l) == label) {
                    // The row is the sizer that holds the label: item 0 is the label, item 1 the
                    // control beside it. The cast selects the overload that takes a position. If
                    // item 1 is another kind of control, the result is null and no failure is
                    // recorded here.
                    wxSizer* row = l->GetContainingSizer();
                    return dynamic_cast<wxTextCtrl*>(
                        row->GetItem(static_cast<size_t>(1))->GetWindow());
                }
        // Callers use the result without checking it, so the failure recorded here is what names
        // the wrong label before the null pointer is used.
        ADD_FAILURE() << "no box " << label;
        return nullptr;
    }
    // Same lookup as box(), for rows whose second item is a drop-down. An unknown label gives null
    // without a recorded failure.
    static wxChoice* choice(wxDialog* d, const std::string& label) {
        for (wxWindow* page : dynamic_cast<wxNotebook*>(d->GetChildren()[0])->GetChildren())
            for (wxWindow* c : page->GetChildren())
                if (auto* l = dynamic_cast<wxStaticText*>(c); l && admintest::labelOf(l) == label)
                    return dynamic_cast<wxChoice*>(
                        l->GetContainingSizer()->GetItem(static_cast<size_t>(1))->GetWindow());
        return nullptr;
    }
    // A check box carries its own label, so the control itself is matched and no sizer row is
    // involved. The whole text has to be equal, including spaces at its end.
    static wxCheckBox* check(wxDialog* d, const std::string& label) {
        for (wxWindow* page : dynamic_cast<wxNotebook*>(d->GetChildren()[0])->GetChildren())
            for (wxWindow* c : page->GetChildren())
                if (auto* b = dynamic_cast<wxCheckBox*>(c); b && admintest::labelOf(b) == label)
                    return b;
        return nullptr;
    }
    // Opens the editor, runs script inside it; the script ends it.
    void edit(gui::DialogAnswers& answers, gui::DialogAnswers::Script script) {
        // Tests read set.ini right after this returns, so the script has to end the dialog by
        // Save, Cancel or Close. When one DialogAnswers serves several edits, its seen() list
        // keeps growing, and later counts include the earlier dialogs.
        openDialog(answers, admin::kIdSetting, std::move(script));
    }
    // A refused save leaves the dialog open, so a script that expects a refusal has to end the
    // dialog itself afterwards.
    static void ok(wxDialog* d) { click(admintest::buttonLabelled(d, "Save")); }
    // Opens the window on the sandbox's program folder, with the sandbox's service manager.
    void openOnSandbox(norvo_test::ServiceSandbox& sandbox) {
        // The variables are set before open(), so that the window is created with them in place.
        // Each entry is split at its first '=' only: "A=b=c" sets A to "b=c".
        for (const std::string& e : sandbox.serviceEnvironment()) {
            const std::size_t eq = e.find('=');
            env_.set(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str());
        }
        // The last character is cut off whatever it is, which fits only a folder name that ends in
        // a separator.
        std::string folder = sandbox.programFolder();
        folder.pop_back();
        open(folder);
    }
    // Opens the window in Chinese or in English, as Langset.ini chooses.
    bool openInLanguage(bool chinese) {
        // The result is handed back rather than asserted here, because the fatal ASSERT macros
        // need a function that returns void. Callers wrap the call in ASSERT_TRUE. The file is
        // written before open(), as the window takes its language from it.
        const bool written =
            prog_.write("Langset.ini", std::string("[Language_set]\r\nDefault_language=") +
                                           (chinese ? "1" : "2") + "\r\n");
        open();
        return written;
    }
    // Destroy() on a top-level window only queues it for deletion, and the event loop deletes it
    // later. The events are run here so that the old window is gone before a test opens the next
    // one, and frame_ is cleared so that nothing reaches the old window through it.
    void closeWindow() {
        frame_->Destroy();
        frame_ = nullptr;
        gui::runEvents(50);
    }
    // Reads one setting with a reader set up by the tool's own setupReader(), so a test sees the
    // parsed value and not the raw line. A null result becomes "<missing>", which keeps an absent
    // key apart from an empty one. The text is copied into a string before the reader goes out of
    // scope.
    std::string value(const char* section, const char* key) {
        ZR_IniRW ini;
        admin::setupReader(ini);
        ini.load(path());
        const char* v = ini.getValue(section, key);
        return v ? v : "<missing>";
    }
};

// The lines of one file that the other lacks: "-" for the old file's, then "+" for the new
// file's, each in file order.
std::vector<std::string> changedLines(const std::string& before, const std::string& after) {
    // Each line keeps its line end, so a change from "\r\n" to "\n" counts as a changed line. A
    // last line without a line end is taken as it is: "a\r\nb" gives "a\r\n" and "b".
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end + 1;
            out.push_back(text.substr(at, end - at));
            at = end;
        }
        return out;
    };
    const std::vector<std::string> a = lines(before), b = lines(after);
    std::vector<std::string> out;
    // This only asks whether a line occurs anywhere in the other text, so position and number of
    // repeats play no part in these two loops.
    for (const std::string& l : a)
        if (std::find(b.begin(), b.end(), l) == b.end()) out.push_back("-" + l);
    for (const std::string& l : b)
        if (std::find(a.begin(), a.end(), l) == a.end()) out.push_back("+" + l);
    // Catches what the loops cannot see, such as two lines swapped or one of two equal lines
    // dropped. With this, an empty result means that the two texts are the same byte for byte.
    if (out.empty() && before != after) out.push_back("(lines moved)");
    return out;
}

TEST_F(ConfigEditorTest, SaveChangesOnlyTheSettingsTheUserChanged) {
    // The change runs inside the open editor just before Save; diff is what changedLines() must
    // then report. An empty diff demands an untouched file.
    struct Case {
        const char* name;
        std::function<void(wxDialog*)> change;
        std::vector<std::string> diff;
    };
    // A key in a section the file lacks brings its section header with it, hence two added lines
    // for Mpool_small. The TLS choice covers a pair of keys: the file holds Service_ipv6tls=0 and
    // Login_v6musttls=1, selection 1 stands for 1 and 1, so only the first key's line may change.
    const std::vector<Case> cases = {
        // Values the readers would clamp (Log_level 9, Connect_timeout 5) and keys without a
        // control stay as written; missing keys stay missing.
        {"no change", [](wxDialog*) {}, {}},
        {"the FTP port",
         [](wxDialog* d) { box(d, "Ftp service port(ipv4):")->SetValue("2200"); },
         {"-Service_portv4=2121\r\n", "+Service_portv4=2200\r\n"}},
        {"a key the file lacks",
         [](wxDialog* d) { box(d, "Small memory block number:")->SetValue("30"); },
         {"+[Norvo_memorypool]\r\n", "+Mpool_small=30\r\n"}},
        {"changed and changed back",
         [](wxDialog* d) {
             // The box ends with the text it was loaded with, so Save must compare values and not
             // merely notice that the box was touched.
             box(d, "Ftp service port(ipv4):")->SetValue("2200");
             box(d, "Ftp service port(ipv4):")->SetValue("2121");
         },
         {}},
        {"one half of the TLS choice",
         [](wxDialog* d) { choice(d, "TLS/SSL v6:")->SetSelection(1); },
         {"-Service_ipv6tls=0\r\n", "+Service_ipv6tls=1\r\n"}},
    };
    open();
    // One window serves all cases. The file is put back before each dialog opens, so a case starts
    // from kRich and not from what the case before it saved.
    for (const Case& c : cases) {
        ASSERT_TRUE(prog_.write("set.ini", kRich));
        gui::DialogAnswers answers;
        edit(answers, [&](wxDialog* d) {
            c.change(d);
            ok(d);
        });
        EXPECT_EQ(changedLines(kRich, readBytes(path())), c.diff) << c.name;
    }
}

TEST_F(ConfigEditorTest, AMissingKeyShowsTheValueTheServiceUses) {
    // The values the service runs with when set.ini lacks the memory pool section.
    ASSERT_TRUE(prog_.write("set.ini", kRich));
    open();
    gui::DialogAnswers answers;
    edit(answers, [&](wxDialog* d) {
        // The first five settings have no key in kRich, so the boxes can only show built-in
        // values. Max user is the counterpart: the file has Max_users=40, and the file's value
        // must win.
        const std::vector<std::pair<const char*, const char*>> shown = {
            {"Small memory block number:", "16"},
            {"Middle memory block number:", "15"},
            {"Big memory block number:", "16"},
            {"Large memory block number:", "28"},
            {"Thread pool low:", "5"},
            {"Max user", "40"},
        };
        for (const auto& [label, value] : shown)
            EXPECT_EQ(box(d, label)->GetValue(), value) << label;
        d->Close();
    });
}

TEST_F(ConfigEditorTest, TheEditorWorksOnTheFolderOfTheRegisteredService) {
    if (::geteuid() != 0) GTEST_SKIP() << "service control needs root";
    // The service is registered with a program in another folder than the tool's own.
    const std::string other = prog_.temp().file("installed");
    std::filesystem::create_directories(other + "/config");
    const std::string program = other + "/NorvoSvr";
    // A one-line shell script takes the place of the service program. The test registers it but
    // does not start it, so its content does not matter here.
    ASSERT_TRUE(norvo_test::writeBytes(program, "#!/bin/sh\n"));
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ASSERT_TRUE(norvo_test::writeBytes(other + "/config/set.ini",
                                       "[Norvo_ftp]\r\nService_portv4=2300\r\n"));
    // The tool's own folder gets port 2121 and the registered one 2300, so the number in the box
    // tells which file the editor read.
    ASSERT_TRUE(prog_.write("set.ini", kRich));
    platform::ServiceManager sm;
    platform::ServiceConfig registration;
    registration.name = platform::kNorvoServiceName;
    registration.displayName = platform::kNorvoServiceDisplayName;
    registration.program = program;
    ASSERT_EQ(sm.install(registration), platform::kServiceOk) << sm.lastErrorText();

    // The service is registered before the window opens, as the title and settings folder are
    // checked straight away. From the install on, the checks are EXPECT and not ASSERT: a failed
    // ASSERT would leave the test before the remove() at its end.
    open();
    EXPECT_EQ(title(), "NorvoAdmin program 4.30 - settings of the service in " + other + "/config");
    EXPECT_EQ(frame_->settingsFolder(), other);
    gui::DialogAnswers answers;
    edit(answers, [&](wxDialog* d) {
        EXPECT_EQ(box(d, "Ftp service port(ipv4):")->GetValue(), "2300");
        box(d, "Ftp service port(ipv4):")->SetValue("2301");
        ok(d);
    });
    // The whole file is compared, so this also shows that no built-in values were added for the
    // many keys it lacks. The next check shows that the tool's own set.ini was not written.
    EXPECT_EQ(readBytes(other + "/config/set.ini"), "[Norvo_ftp]\r\nService_portv4=2301\r\n");
    EXPECT_EQ(readBytes(path()), kRich);
    EXPECT_EQ(sm.remove(platform::kNorvoServiceName), platform::kServiceOk);
}

TEST_F(ConfigEditorTest, CancelAndTheCloseBoxLeaveTheFileAlone) {
    ASSERT_TRUE(prog_.write("set.ini", kRich));
    open();
    gui::DialogAnswers answers;
    // 2222 differs from the 2121 in the file, so a save on either way out would show up in the
    // byte comparison.
    edit(answers, [&](wxDialog* d) {
        box(d, "Ftp service port(ipv4):")->SetValue("2222");
        click(admintest::buttonLabelled(d, "Cancel"));
    });
    EXPECT_EQ(readBytes(path()), kRich);
    edit(answers, [&](wxDialog* d) {
        box(d, "Ftp service port(ipv4):")->SetValue("2222");
        d->Close();
    });
    EXPECT_EQ(readBytes(path()), kRich);
}

TEST_F(ConfigEditorTest, EveryReadRuleThroughTheBoxes) {
    // One text typed into one box, and what value() must read back after Save. A stored value
    // equal to the one in kRich means the old value was kept; "<missing>" means the key was still
    // not written.
    struct Case {
        const char* label;
        std::string text;
        const char* section;
        const char* key;
        std::string stored;
        bool told;  // a message says the value was kept or emptied
    };
    // Empty and unreadable texts are not treated alike in all boxes. "abc" keeps Max_users at 40,
    // but "letters" stores 0 for the SMTP port; an empty log level stores 1 over the file's 9, but
    // an empty SMTP port keeps 465. The limits are tried on both sides: a path of 1279 characters
    // is stored and one of 1280 refused, a password of 128 is stored and one of 129 refused.
    const std::vector<Case> cases = {
        {"Max user", "", "Norvo_ftp", "Max_users", "40", false},
        {"Max user", "abc", "Norvo_ftp", "Max_users", "40", false},
        {"Max user", "70000", "Norvo_ftp", "Max_users", "40", true},
        {"Max user", " 50 ", "Norvo_ftp", "Max_users", "50", false},
        {"Ftp service port(ipv4):", " 21 ", "Norvo_ftp", "Service_portv4", "21", false},
        {"Ftp service port(ipv4):", "70000", "Norvo_ftp", "Service_portv4", "2121", true},
        {"Ftp service port(ipv4):", "-1", "Norvo_ftp", "Service_portv4", "2121", true},
        {"Ftp service port(ipv4):", "65535", "Norvo_ftp", "Service_portv4", "65535", false},
        // A port the service would replace is refused: nothing is saved.
        {"Ftp service port(ipv4):", "0", "Norvo_ftp", "Service_portv4", "2121", true},
        {"Ftp service port(ipv4):", "", "Norvo_ftp", "Service_portv4", "2121", true},
        {"Econn ipv4 service port:", "", "Norvo_extend", "Econ_portv4", "<missing>", true},
        {"Econn ipv4 service port:", "0", "Norvo_extend", "Econ_portv4", "<missing>", true},
        {"Smtp port:", "", "NSvrMailSet", "Server_port", "465", false},
        {"Smtp port:", "25", "NSvrMailSet", "Server_port", "25", false},
        {"Smtp port:", "65535", "NSvrMailSet", "Server_port", "465", true},
        {"Smtp port:", "letters", "NSvrMailSet", "Server_port", "0", false},
        {"Log level:", "", "Norvo_extend", "Log_level", "1", false},
        {"Log level:", "3", "Norvo_extend", "Log_level", "3", false},
        {"Http mime type (10):", "", "Norvo_http", "Http_mimetype", "10", false},
        {"Backup execute hour:", "", "Norvo_backup", "Backup_exectime", "4", false},
        {"Backup execute hour:", "x", "Norvo_backup", "Backup_exectime", "4", false},
        {"Backup execute hour:", "3", "Norvo_backup", "Backup_exectime", "3", false},
        {"Log path:", "  /srv/日志  ", "Norvo_extend", "Log_path", "/srv/日志", false},
        {"Log path:", "/" + std::string(1278, 'p'), "Norvo_extend", "Log_path",
         "/" + std::string(1278, 'p'), false},
        // A text too long to keep is refused: nothing is saved.
        {"Log path:", "/" + std::string(1279, 'p'), "Norvo_extend", "Log_path", "<missing>", true},
        {"Tls cert file password:", std::string(128, 'k'), "Tls_config", "Tls_privatekeypass",
         std::string(128, 'k'), false},
        {"Tls cert file password:", std::string(129, 'k'), "Tls_config", "Tls_privatekeypass",
         "<missing>", true},
    };
    open();
    for (const Case& c : cases) {
        ASSERT_TRUE(prog_.write("set.ini", kRich));
        gui::DialogAnswers answers;
        // The script is pushed by hand instead of through edit(), and it adds to the same queue
        // while it runs. The answer for the message has to be queued before the click on Save,
        // because the message opens inside that click.
        answers.push([&](wxDialog* d) {
            box(d, c.label)->SetValue(wxString::FromUTF8(c.text));
            if (c.told) answers.push(wxID_OK);
            ok(d);
            // A refused save leaves the dialog open with the edit.
            if (d->IsModal()) admintest::click(admintest::buttonLabelled(d, "Cancel"));
        });
        menu(admin::kIdSetting);
        EXPECT_EQ(value(c.section, c.key), c.stored) << c.label << " '" << c.text << "'";
        // Two dialogs seen means the editor and then one message. Both wordings count as told: the
        // one where the rest was saved and the one where nothing was.
        const bool told = answers.seen().size() == 2 &&
                          (answers.seen()[1].find("Saved, except:") != std::string::npos ||
                           answers.seen()[1].find("Nothing was saved.") != std::string::npos);
        EXPECT_EQ(told, c.told) << c.label << " '" << c.text << "'";
    }
}

// A value the service would not run with is refused with the field named, and set.ini stays
// byte for byte as it was: a value the service replaces or clamps, a number too large for its
// setting, two listeners of one family on one port, a new port another program holds.
TEST_F(ConfigEditorTest, ValuesTheServiceCannotUseAreRefusedAndNothingIsSaved) {
    // The port stays in use by this listener for the whole test, so that the last case meets a
    // port that really is taken. Zero is treated as no port found.
    const uint16_t held = norvo_test::freeLoopbackPort();
    ASSERT_NE(held, 0);
    const platform::Socket holder =
        platform::listenTcp(platform::AddressFamily::kIpv4, true, held, 1);
    ASSERT_NE(holder, platform::kInvalidSocket);
    struct Case {
        const char* label;
        std::string text;
        std::string told;  // a part of the refusal
    };
    // 18446744073709551716 is 2^64 + 100, which would wrap to a plausible 100 if read into 64 bits
    // without a check. 18446744073709551615 is 2^64 - 1: it fits 64 bits but not the setting. A
    // connect time-out of 13 passes the general range of 12 to 120 and fails only the Econn range
    // that starts at 15. Port 2121 is the file's FTP port, while 2020 is the Econn port used when
    // the key is absent, so the clash check has to cover unset keys too.
    const std::vector<Case> cases = {
        {"Max user", "100", "\"Max user\" 100: the service would use 63 (above 63)"},
        {"Max user", "1", "\"Max user\" 1: the service would use 20 (below 2)"},
        {"Max user", "18446744073709551716", "\"Max user\" 18446744073709551716 is out of range"},
        {"ftp shake code:", "18446744073709551615",
         "\"ftp shake code:\" 18446744073709551615 is out of range"},
        {"Max map file items:", "70000",
         "\"Max map file items:\" 70000: the service would use 280 (not a number from 0 to "
         "65535)"},
        {"Ftp service port(ipv4):", "1", "\"Ftp service port(ipv4):\" 1: the service would use 21"},
        {"Econn ipv4 service port:", "1000",
         "\"Econn ipv4 service port:\" 1000: the service would use 2020 (below 1025)"},
        {"Basic data port number", "1024",
         "\"Basic data port number\" 1024: the service would use 0 (below 2048)"},
        // The Econn service takes its time-outs from a range of its own.
        {"Econn data connect time out(seconds):", "13",
         "\"Econn data connect time out(seconds):\" 13: the service would use 100 (outside 15 "
         "to 360 for the Econn service)"},
        {"Econn data connect time out(seconds):", "11",
         "\"Econn data connect time out(seconds):\" 11: the service would use 60 (below 12)"},
        {"Econn data connect time out(seconds):", "121",
         "\"Econn data connect time out(seconds):\" 121: the service would use 120 (above 120)"},
        {"econn wait data time out(seconds):", "14",
         "\"econn wait data time out(seconds):\" 14: the service would use 310 (outside 15 to "
         "600 for the Econn service)"},
        {"econn wait data time out(seconds):", "129",
         "\"econn wait data time out(seconds):\" 129: the service would use 128 (above 128)"},
        {"Http ipv4 service port:", "2121",
         "\"Ftp service port(ipv4):\" and \"Http ipv4 service port:\" are both 2121"},
        {"Http ipv4 service port:", "2020",
         "\"Econn ipv4 service port:\" and \"Http ipv4 service port:\" are both 2020"},
        {"Http ipv4 service port:", std::to_string(held),
         "\"Http ipv4 service port:\" " + std::to_string(held) + " is taken by another program"},
    };
    open();
    int n = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(prog_.write("set.ini", kRich));
        gui::DialogAnswers answers;
        answers.push([&](wxDialog* d) {
            box(d, c.label)->SetValue(wxString::FromUTF8(c.text));
            // Only the first case, Max user 100, is photographed. The events are run first so that
            // the dialog is drawn with the new text.
            if (n++ == 0) {
                gui::runEvents(200);
                shotOf(d, "refused-value-editor.png");
            }
            // Queued before the click, since the refusal opens and waits inside it.
            answers.push(wxID_OK);
            ok(d);
            // If the save went through by mistake, the dialog is already closed. The test then
            // reports that and does not press Cancel on a dialog that has ended.
            EXPECT_TRUE(d->IsModal()) << c.label << " " << c.text;
            if (d->IsModal()) admintest::click(admintest::buttonLabelled(d, "Cancel"));
        });
        menu(admin::kIdSetting);
        EXPECT_EQ(readBytes(path()), kRich) << c.label << " " << c.text;
        // This has to be fatal, because the next lines index the second entry: the editor is entry
        // 0, the refusal entry 1.
        ASSERT_EQ(answers.seen().size(), 2u) << c.label << " " << c.text;
        EXPECT_NE(answers.seen()[1].find(c.told), std::string::npos) << answers.seen()[1];
        EXPECT_NE(answers.seen()[1].find("Nothing was saved."), std::string::npos);
    }
    platform::closeSocket(holder);
}

TEST_F(ConfigEditorTest, RefusalsAndTheirReasonsSpeakTheChosenLanguage) {
    ASSERT_TRUE(prog_.write("Langset.ini", "[Language_set]\r\nDefault_language=1\r\n"));
    open();
    using admintest::chineseText;
    // Each case names its label by section and key of the language texts, because the boxes can
    // only be found by their Chinese label here. The values bring up different reasons: 13 is
    // outside the Econn range, 100 is above the limit and 1 below it, and 70000 is outside the
    // permitted numbers.
    const struct {
        const char* section;
        const char* key;
        const char* text;
    } cases[] = {{"Page_Extend", "Static_Fixconnecttimeout", "13"},
                 {"Page_Extend", "Static_Fixwaittimeout", "12"},
                 {"Page_Ftp", "Static_MaxUser", "100"},
                 {"Page_Ftp", "Static_MaxUser", "1"},
                 {"Page_Filemap", "Static_maxmapfiles", "70000"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(prog_.write("set.ini", kRich));
        const std::string label = chineseText(c.section, c.key);
        gui::DialogAnswers answers;
        answers.push([&](wxDialog* d) {
            box(d, label)->SetValue(c.text);
            answers.push(wxID_OK);
            click(admintest::buttonLabelled(d, chineseText("Common_String", "Button_Save")));
            EXPECT_TRUE(d->IsModal()) << c.key;
            if (d->IsModal())
                click(admintest::buttonLabelled(d, chineseText("Common_String", "Button_Cancel")));
        });
        menu(admin::kIdSetting);
        EXPECT_EQ(readBytes(path()), kRich) << c.key;
        ASSERT_EQ(answers.seen().size(), 2u) << c.key;
        // An entry reads as the title, " | " and then the message. Only the part after the
        // separator is searched for English words, and an empty list means that everything outside
        // the allowed words was translated.
        const std::string& shown = answers.seen()[1];
        // The words the refusal names are the label, the value and the Econn service's name.
        EXPECT_EQ(admintest::englishWords(shown.substr(shown.find(" | ") + 3), {label, "Econn"}),
                  std::vector<std::string>())
            << shown;
    }
}

// A file past the ini reader's limits is told of, in the chosen language with the file and the
// numbers, when either editor opens it; nothing is saved over it.
TEST_F(ConfigEditorTest, AFilePastTheLimitsIsToldInTheChosenLanguage) {
    // One semicolon and kMaxLineLength further characters make the line exactly one character too
    // long, whatever the constant is. The expected messages below spell the limit out as 3599, so
    // they have to follow if the constant changes.
    const std::string longLine = ";" + std::string(ZR_IniRW::kMaxLineLength, 'x') + "\r\n";
    const struct {
        int menu;
        const char* file;
        std::string text;
    } editors[] = {
        {admin::kIdSetting, "set.ini", "[Norvo_ftp]\r\nMax_users=40\r\n" + longLine},
        {admin::kIdAccount, "myaccount.ini", "[User_admin]\r\nUser_Name=boss\r\n" + longLine},
    };
    for (const bool chinese : {false, true}) {
        ASSERT_TRUE(openInLanguage(chinese));
        for (const auto& e : editors) {
            SCOPED_TRACE(std::string(e.file) + (chinese ? " in Chinese" : " in English"));
            ASSERT_TRUE(prog_.write(e.file, e.text));
            const std::string file = prog_.config(e.file);
            gui::DialogAnswers answers;
            // Two answers are queued for two dialogs, and the message is the second one seen. No
            // script presses Save: the message has to come without it.
            answers.push([](wxDialog* d) { d->Close(); });
            answers.push(wxID_OK);
            menu(e.menu);
            EXPECT_EQ(readBytes(file), e.text);
            ASSERT_EQ(answers.seen().size(), 2u);
            const std::string& shown = answers.seen()[1];
            const std::string told = shown.substr(shown.find(" | ") + 3);
            if (!chinese) {
                EXPECT_EQ(told, file +
                                    " is past the limits of the ini reader (line 3 is longer "
                                    "than 3599 characters); it is not saved over");
                continue;
            }
            // The text is built in two steps: the inner call puts the line number and limit into
            // the reason, the outer one puts the file and that reason into the sentence.
            EXPECT_EQ(told, admin::fillText(
                                admintest::chineseText("Editor_Check", "Check_PastLimits"),
                                {file, admin::fillText(admintest::chineseText(
                                                           "Editor_Check", "Check_PastLimitsLine"),
                                                       {"3", "3599"})}));
            EXPECT_EQ(admintest::englishWords(told, {file, "ini"}), std::vector<std::string>())
                << told;
        }
        // The language is chosen when a window opens, so the window is closed before the next
        // round writes another Langset.ini.
        closeWindow();
    }
}

// The certificate chooser's filter names its files in the chosen language; the pattern is
// the toolkit's.
TEST_F(ConfigEditorTest, TheCertificateChooserSpeaksTheChosenLanguage) {
    ASSERT_TRUE(prog_.write("set.ini", kRich));
    for (const bool chinese : {false, true}) {
        SCOPED_TRACE(chinese ? "Chinese" : "English");
        ASSERT_TRUE(openInLanguage(chinese));
        // Gives the Chinese text stored under the key, or the English literal handed in, so the
        // same steps serve both rounds.
        auto words = [chinese](const char* key, const char* english) {
            return chinese ? admintest::chineseText("Common_String", key) : std::string(english);
        };
        gui::DialogAnswers answers;
        std::string filter;
        answers.push([&](wxDialog* d) {
            // Exactly the file button's word: the folder button's begins with it in Chinese.
            const std::string word = words("Button_File", "File");
            wxButton* file = nullptr;
            for (wxWindow* page : dynamic_cast<wxNotebook*>(d->GetChildren()[0])->GetChildren())
                for (wxWindow* c : page->GetChildren())
                    if (auto* b = dynamic_cast<wxButton*>(c);
                        !file && b && admintest::labelOf(b) == word)
                        file = b;
            ASSERT_NE(file, nullptr);
            // GTK's file dialog passes the modal hook twice, once of its own and once as a
            // dialog: the script answers the second, which shows the dialog.
            answers.push(wxID_NONE);
            // This script is queued before the click on the file button, because the chooser opens
            // inside that click. The filter is copied out to the test, as the chooser no longer
            // exists when it is compared.
            answers.push([&](wxDialog* chooser) {
                auto* files = dynamic_cast<wxFileDialog*>(chooser);
                ASSERT_NE(files, nullptr);
                filter = admin::toUtf8(files->GetWildcard());
                // The toolkit does not know the native chooser's size: the screen is taken.
                const std::string display = gui::sharedDisplay().name();
                // The native window may appear some time after the dialog has started, so the test
                // waits up to five seconds for its title, then runs a few more events so that the
                // picture is not taken half drawn.
                EXPECT_TRUE(gui::runEventsUntil(
                    [&] { return gui::windowShown(display, admin::toUtf8(chooser->GetTitle())); },
                    5000));
                gui::runEvents(300);
                EXPECT_TRUE(gui::saveScreenPng(
                    display, gui::outputFolder("admin_mainwindow") +
                                 (chinese ? "pem-chooser-chinese.png" : "pem-chooser.png")));
                // Ending with Cancel means that no file is picked in the chooser. The click then
                // returns and the editor can be closed.
                chooser->EndModal(wxID_CANCEL);
            });
            click(file);
            d->Close();
        });
        menu(admin::kIdSetting);
        // If an answer were left over, the chooser script might not have run and the filter would
        // still be empty. This check tells that apart from a wrong filter.
        EXPECT_EQ(answers.pending(), 0u);
        EXPECT_EQ(filter, words("String_PemFiles", "Pem files") + " (*.pem)|*.pem");
        if (chinese) {
            EXPECT_EQ(admintest::englishWords(filter, {"PEM", "pem"}), std::vector<std::string>())
                << filter;
        }
        closeWindow();
    }
}

TEST_F(ConfigEditorTest, TlsChoiceAndSwitchesAreStoredAsPairs) {
    ASSERT_TRUE(prog_.write("set.ini", kRich));
    open();
    gui::DialogAnswers answers;
    // Each TLS choice stands for two keys, Service_ipvNtls and Login_vNmusttls: selection 0 is 1
    // and 0, selection 1 is 1 and 1, selection 2 is 0 and 0. The file starts IPv6 at 0 and 1, so
    // selection 0 has to change both of its keys.
    edit(answers, [&](wxDialog* d) {
        choice(d, "TLS/SSL v4:")->SetSelection(1);
        choice(d, "TLS/SSL v6:")->SetSelection(0);
        choice(d, "Ipv4 accpet net type:")->SetSelection(2);
        check(d, "Use ipv6 enum mode first")->SetValue(false);
        ok(d);
    });
    EXPECT_EQ(value("Norvo_ftp", "Service_ipv4tls"), "1");
    EXPECT_EQ(value("Norvo_ftp", "Login_v4musttls"), "1");
    EXPECT_EQ(value("Norvo_ftp", "Service_ipv6tls"), "1");
    EXPECT_EQ(value("Norvo_ftp", "Login_v6musttls"), "0");
    EXPECT_EQ(value("Norvo_ftp", "Net_typev4"), "2");
    EXPECT_EQ(value("NSvrMailSet", "Probe_Enum"), "0");
    // The second edit starts from the saved pair 1 and 1 and has to clear both halves. Leaving
    // Login_v4musttls at 1 would give a pair that none of the choices writes.
    edit(answers, [&](wxDialog* d) {
        choice(d, "TLS/SSL v4:")->SetSelection(2);
        ok(d);
    });
    EXPECT_EQ(value("Norvo_ftp", "Service_ipv4tls"), "0");
    EXPECT_EQ(value("Norvo_ftp", "Login_v4musttls"), "0");
}

TEST_F(ConfigEditorTest, AnUntouchedSecretKeepsItsStoredForm) {
    const std::string scrambled = norvo_test::scrambledHex("Mail-pass-1");
    ASSERT_TRUE(prog_.write("set.ini", std::string(kRich) + "[NSvrMailSet]\r\n"));
    // "Server_port=465" is 15 characters long and is replaced by itself plus the scrambled key,
    // which places the key inside the existing mail section.
    ASSERT_TRUE(prog_.write(
        "set.ini", std::string(kRich).replace(std::string(kRich).find("Server_port=465"), 15,
                                              "Server_port=465\r\nMail_spassword=" + scrambled)));
    open();
    gui::DialogAnswers answers;
    // The box shows the readable password behind the password style, and Save is pressed without a
    // change. The stored text must come out identical, and the readable form must not turn up
    // anywhere in the file.
    edit(answers, [&](wxDialog* d) {
        EXPECT_EQ(box(d, "Password:")->GetValue(), "Mail-pass-1");
        EXPECT_TRUE(box(d, "Password:")->HasFlag(wxTE_PASSWORD));
        ok(d);
    });
    EXPECT_EQ(value("NSvrMailSet", "Mail_spassword"), scrambled);
    EXPECT_EQ(readBytes(path()).find("Mail-pass-1"), std::string::npos);
    edit(answers, [&](wxDialog* d) {
        box(d, "Password:")->SetValue("Changed-2");
        ok(d);
    });
    // A changed password goes under another key, Mail_password, and the scrambled key has to go
    // with the change. If it stayed, the file would hold two different passwords.
    EXPECT_EQ(value("NSvrMailSet", "Mail_password"), "Changed-2");
    EXPECT_EQ(value("NSvrMailSet", "Mail_spassword"), "<missing>");
}

TEST_F(ConfigEditorTest, AMissingFileIsCreatedOnlyWhenTheUserAgrees) {
    open();
    gui::DialogAnswers answers;
    // No set.ini is written first, so 32 is the built-in number of users. Each answer is queued
    // before its click: after No the dialog must still be open and the file absent, and after Yes
    // the same dialog saves.
    edit(answers, [&](wxDialog* d) {
        EXPECT_EQ(box(d, "Max user")->GetValue(), "32");
        answers.push(wxID_NO);
        ok(d);
        EXPECT_TRUE(d->IsModal());
        EXPECT_FALSE(std::filesystem::exists(path()));
        answers.push(wxID_YES);
        ok(d);
    });
    ASSERT_TRUE(std::filesystem::exists(path()));
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    platform::ServiceUser user;
    // When the tool saves on behalf of the service, the file belongs to root with the service's
    // group and mode 0640, so that the service can read it and not write it. Otherwise it is 0600,
    // for its owner alone.
    if (admintest::savesForService(user)) {
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, user.gid);
    } else {
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The user edited nothing, yet the shown value is in the new file. This differs from saving
    // over an existing file, where a missing key stays missing.
    EXPECT_EQ(value("Norvo_ftp", "Max_users"), "32");
}

TEST_F(ConfigEditorTest, AFailedSaveSaysSoAndKeepsTheDialogOpen) {
    // A folder where the file should be can be neither read nor replaced.
    std::filesystem::create_directories(path());
    open();
    gui::DialogAnswers answers;
    edit(answers, [&](wxDialog* d) {
        box(d, "Max user")->SetValue("50");
        answers.push(wxID_OK);
        ok(d);
        // The newest entry is the message that the click has just opened. After it the dialog has
        // to be open and still hold the 50, so that the user's edit is not lost.
        EXPECT_NE(answers.seen().back().find("could not be saved"), std::string::npos)
            << answers.seen().back();
        EXPECT_TRUE(d->IsModal());
        EXPECT_EQ(box(d, "Max user")->GetValue(), "50");
        d->Close();
    });
}

TEST_F(ConfigEditorTest, BackupMailAndHttpsSwitchesEnableTheirControls) {
    ASSERT_TRUE(prog_.write("set.ini", kRich));
    open();
    gui::DialogAnswers answers;
    edit(answers, [&](wxDialog* d) {
        // kRich turns none of these switches on, so their controls start disabled. Without this
        // check, a control that is enabled all the time would pass the second half.
        EXPECT_FALSE(box(d, "Backup from 1:")->IsEnabled());
        EXPECT_FALSE(box(d, "Smtp server:")->IsEnabled());
        EXPECT_FALSE(box(d, "Https ipv4 service port:")->IsEnabled());
        EXPECT_FALSE(box(d, "Normal keep time")->IsEnabled());
        for (const char* name :
             {"Enable auto backup  ", "Enable email ipv6 dns", "Enable https ipv4"}) {
            // The two spaces at the end of "Enable auto backup  " are part of the searched text,
            // as check() compares the whole label.
            wxCheckBox* b = check(d, name);
            ASSERT_NE(b, nullptr) << name;
            b->SetValue(true);
            // SetValue() changes the box without sending an event, so the event of a real click is
            // built and sent here. Without it the dialog's handler would not run and the controls
            // would stay disabled.
            wxCommandEvent ev(wxEVT_CHECKBOX, b->GetId());
            ev.SetEventObject(b);
            b->ProcessWindowEvent(ev);
        }
        EXPECT_TRUE(box(d, "Backup from 1:")->IsEnabled());
        EXPECT_TRUE(check(d, "No system and hidden files")->IsEnabled());
        EXPECT_TRUE(box(d, "Smtp server:")->IsEnabled());
        EXPECT_TRUE(box(d, "Https ipv4 service port:")->IsEnabled());
        // Only the IPv4 switch was turned on, so the IPv6 port has to stay disabled: each switch
        // acts on its own box.
        EXPECT_FALSE(box(d, "Https ipv6 service port:")->IsEnabled());
        d->Close();
    });
}

TEST_F(ConfigEditorTest, EveryPageInBothLanguages) {
    // Paths as an installation has them.
    std::string text = kRich;
    // Each new line goes directly after a line known to be in kRich, which puts Log_path into
    // [Norvo_extend] and Backup_source_1 into [Norvo_backup].
    for (const auto& [after, line] :
         {std::pair<std::string, std::string>{"Log_level=9\r\n",
                                              "Log_path=/var/log/norvo/service\r\n"},
          {"Backup_exectime=4\r\n", "Backup_source_1=/srv/norvo/shares/films\r\n"}})
        text.insert(text.find(after) + after.size(), line);
    text +=
        "[Tls_config]\r\nTLS_certificatefile=/usr/local/lib/norvo/config/sslcert.pem\r\n"
        "Tls_privatekeyfile=/usr/local/lib/norvo/config/sslkey.pem\r\n";
    ASSERT_TRUE(prog_.write("set.ini", text));
    for (const char* language : {"2", "1"}) {
        ASSERT_TRUE(prog_.write(
            "Langset.ini", std::string("[Language_set]\r\nDefault_language=") + language + "\r\n"));
        open();
        gui::DialogAnswers answers;
        edit(answers, [&](wxDialog* d) {
            // It fits a 1024 x 768 screen with its frame, and cannot be made too large for it.
            EXPECT_LE(d->GetSize().x, 1000) << language;
            EXPECT_LE(d->GetSize().y, 728) << language;
            EXPECT_LE(d->GetMinSize().x, 1000) << language;
            EXPECT_LE(d->GetMinSize().y, 728) << language;
            // A path box shows its whole path.
            if (language[0] == '2')
                for (const char* label :
                     {"Log path:", "Backup from 1:", "Tls cert file:", "Tls private key file:"}) {
                    wxTextCtrl* b = box(d, label);
                    EXPECT_FALSE(b->GetValue().empty()) << label;
                    // The drawn width of the text is compared with the inner width of the box, so
                    // a longer path, a larger font or a narrower box can fail this. The labels are
                    // the English ones, so it is done in the English round only.
                    EXPECT_GE(b->GetClientSize().x, b->GetTextExtent(b->GetValue()).x) << label;
                }
            auto* book = dynamic_cast<wxNotebook*>(d->GetChildren()[0]);
            for (std::size_t i = 0; i < book->GetPageCount(); ++i) {
                // Each page is brought to the front and given time to draw before its picture and
                // layout check. The file names carry language and page number, such as
                // config-english-0.png.
                book->SetSelection(i);
                gui::runEvents(200);
                shotOf(d, std::string("config-") + (language[0] == '1' ? "chinese-" : "english-") +
                              std::to_string(i) + ".png");
                for (const std::string& p : gui::layoutProblems(book->GetPage(i)))
                    ADD_FAILURE() << language << " page " << i << ": " << p;
            }
            d->Close();
        });
        closeWindow();
    }
}

TEST_F(ConfigEditorTest, TheServiceGreetsOnThePortsTheEditorSaved) {
    if (::geteuid() != 0) GTEST_SKIP() << "service control needs root";
    norvo_test::ServiceSandbox box_;
    ASSERT_TRUE(box_.ok());
    ASSERT_TRUE(box_.writeConfig());
    const uint16_t port = norvo_test::freeLoopbackPort();
    openOnSandbox(box_);
    gui::DialogAnswers answers;
    // Nothing has been installed or started yet, so no restart question is expected and this
    // script is the only answer queued. Selection 2 turns TLS off for IPv4, which the last check
    // of the test relies on.
    edit(answers, [&](wxDialog* d) {
        box(d, "Ftp service port(ipv4):")->SetValue(std::to_string(port));
        choice(d, "TLS/SSL v4:")->SetSelection(2);
        box(d, "Log level:")->SetValue("3");
        click(admintest::buttonLabelled(d, "OK"));
    });
    // The file is read from the sandbox and not through path(), because openOnSandbox() pointed
    // the window at the sandbox's folder.
    const std::string text = readBytes(box_.configPath("set.ini"));
    EXPECT_NE(text.find("Service_portv4=" + std::to_string(port)), std::string::npos);
    EXPECT_NE(text.find("Log_level=3"), std::string::npos);
    // The sandbox starts the service on the file as the editor left it.
    ASSERT_TRUE(box_.install());
    ASSERT_EQ(box_.tool({"start"}).exitCode, 0);
    ASSERT_TRUE(box_.waitState("RUNNING", 21000));
    auto c = box_.connect(false, port);
    ASSERT_TRUE(c.valid());
    std::string welcome;
    ASSERT_TRUE(norvo_test::ServiceSandbox::readLine(c.get(), welcome));
    // rfind() with position 0 can match only at the start, so this tests how the greeting begins
    // and lets any text follow.
    EXPECT_EQ(welcome.rfind("220 Welcome to norvo server 4.30", 0), 0u) << welcome;
    ASSERT_TRUE(norvo_test::ServiceSandbox::sendText(c.get(), "AUTH TLS\r\n"));
    std::string reply;
    ASSERT_TRUE(norvo_test::ServiceSandbox::readLine(c.get(), reply));
    // 234 is the FTP reply that accepts AUTH TLS. Any other reply shows that the saved TLS choice
    // reached the running service.
    EXPECT_NE(reply.rfind("234", 0), 0u) << reply;  // TLS is off for IPv4
}

TEST_F(ConfigEditorTest, AfterSaveARunningServiceIsOfferedARestart) {
    if (::geteuid() != 0) GTEST_SKIP() << "service control needs root";
    norvo_test::ServiceSandbox box_;
    ASSERT_TRUE(box_.ok());
    ASSERT_TRUE(box_.startRunning());
    const uint16_t port = norvo_test::freeLoopbackPort();
    openOnSandbox(box_);
    // Written as seen() records a dialog: title, " | ", then the message. The comparison is for
    // the full text.
    const std::string question =
        "Restart service | The settings are saved. The service reads them only when it starts: "
        "restart it now to use "
        "them?";
    const std::string nextStart = "Settings saved: the service uses them from its next start";
    // Declined: the service goes on with the settings it started with.
    gui::DialogAnswers answers;
    edit(answers, [&](wxDialog* d) {
        box(d, "Ftp service port(ipv4):")->SetValue(std::to_string(port));
        answers.push(wxID_NO);
        click(admintest::buttonLabelled(d, "OK"));
    });
    // Two entries: the editor and the question.
    ASSERT_EQ(answers.seen().size(), 2u);
    EXPECT_EQ(answers.seen()[1], question);
    EXPECT_EQ(info().back(), nextStart);
    // The new port is in the file but not in use: the old port still answers and the new one does
    // not. This shows that declining left the running service alone.
    EXPECT_TRUE(box_.connect(false).valid());
    EXPECT_FALSE(box_.connect(false, port).valid());
    // Accepted: the service is stopped and started through the tool's service control.
    edit(answers, [&](wxDialog* d) {
        answers.push(wxID_YES);
        click(admintest::buttonLabelled(d, "OK"));
    });
    // The list goes on from the first edit, so the second editor is entry 2 and its question entry
    // 3.
    ASSERT_EQ(answers.seen().size(), 4u);
    EXPECT_EQ(answers.seen()[3], question);
    const std::vector<std::string> lines = info();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Start service result:0"), lines.end());
    EXPECT_EQ(status(), "Running");
    auto c = box_.connect(false, port);
    ASSERT_TRUE(c.valid());
    std::string welcome;
    ASSERT_TRUE(norvo_test::ServiceSandbox::readLine(c.get(), welcome));
    EXPECT_EQ(welcome.rfind("220 ", 0), 0u) << welcome;
    // A stopped service is not offered a restart.
    ASSERT_TRUE(box_.stopService());
    // The service was stopped through the sandbox, behind the window's back. The refresh lets the
    // tool take in the new state before the editor opens.
    menu(admin::kIdRefresh);
    edit(answers, [&](wxDialog* d) { click(admintest::buttonLabelled(d, "OK")); });
    // One entry more than before, the editor itself, so no question followed the save. The
    // information line still has to say that the settings wait for the next start.
    EXPECT_EQ(answers.seen().size(), 5u);
    EXPECT_EQ(info().back(), nextStart);
}

}  // namespace

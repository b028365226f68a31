// The service configuration editor on the real dialog: OK on a rich set.ini changes only
// what the readers clamp, Cancel and the close box change nothing, every read rule through
// the real boxes, the TLS choice, the secrets kept in their stored form, a missing file, the
// enabling groups, screenshots of every page in both languages, and a round trip through the
// real service.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <wx/sizer.h>

#include "admin/mainwindow/configeditor.h"
#include "admin/mainwindow/language.h"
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

class ConfigEditorTest : public admintest::AdminFrameTest {
protected:
    std::string path() const { return prog_.config("set.ini"); }
    static MyProject2DialogConfig* editor(wxDialog* d) { return dynamic_cast<MyProject2DialogConfig*>(d); }
    // The text box after the label on the dialog's pages.
    static wxTextCtrl* box(wxDialog* d, const std::string& label) {
        for (wxWindow* page : dynamic_cast<wxNotebook*>(d->GetChildren()[0])->GetChildren())
            for (wxWindow* c : page->GetChildren())
                if (auto* l = dynamic_cast<wxStaticText*>(c); l && admintest::labelOf(l) == label) {
                    wxSizer* row = l->GetContainingSizer();
                    return dynamic_cast<wxTextCtrl*>(row->GetItem(static_cast<size_t>(1))->GetWindow());
                }
        ADD_FAILURE() << "no box " << label;
        return nullptr;
    }
    static wxChoice* choice(wxDialog* d, const std::string& label) {
        for (wxWindow* page : dynamic_cast<wxNotebook*>(d->GetChildren()[0])->GetChildren())
            for (wxWindow* c : page->GetChildren())
                if (auto* l = dynamic_cast<wxStaticText*>(c); l && admintest::labelOf(l) == label)
                    return dynamic_cast<wxChoice*>(l->GetContainingSizer()->GetItem(static_cast<size_t>(1))->GetWindow());
        return nullptr;
    }
    static wxCheckBox* check(wxDialog* d, const std::string& label) {
        for (wxWindow* page : dynamic_cast<wxNotebook*>(d->GetChildren()[0])->GetChildren())
            for (wxWindow* c : page->GetChildren())
                if (auto* b = dynamic_cast<wxCheckBox*>(c); b && admintest::labelOf(b) == label) return b;
        return nullptr;
    }
    // Opens the editor, runs script inside it; the script ends it.
    void edit(gui::DialogAnswers& answers, gui::DialogAnswers::Script script) {
        openDialog(answers, 1805, std::move(script));
    }
    static void ok(wxDialog* d) { click(admintest::buttonLabelled(d, "Save")); }
    std::string value(const char* section, const char* key) {
        ZR_IniRW ini;
        admin::setupReader(ini);
        ini.load(path());
        const char* v = ini.getValue(section, key);
        return v ? v : "<missing>";
    }
};

TEST_F(ConfigEditorTest, OkOnARichFileChangesOnlyWhatTheReadersClamp) {
    ASSERT_TRUE(prog_.write("set.ini", kRich));
    ASSERT_TRUE(prog_.write("expected.ini", kRich));
    // The same file through the settings model, read and written twice.
    for (int i = 0; i < 2; ++i) {
        ZR_ConfigData2 model;
        ASSERT_TRUE(model.readFile(prog_.config("expected.ini").c_str()));
        ASSERT_TRUE(model.writeFile(prog_.config("expected.ini").c_str()));
    }
    open();
    gui::DialogAnswers answers;
    edit(answers, [&](wxDialog* d) {
        EXPECT_EQ(dynamic_cast<wxNotebook*>(d->GetChildren()[0])->GetSelection(), 2);
        EXPECT_EQ(choice(d, "TLS/SSL v6:")->GetSelection(), 2);
        ok(d);
    });
    const std::string written = readBytes(path());
    EXPECT_EQ(written, readBytes(prog_.config("expected.ini")));
    for (const char* kept : {"; the service settings\r\n", "Unknown_key=stays\r\n", "# a comment in the middle\r\n",
                             "Mail_cc1=first@example.org\r\n", "[My_own_section]\r\nanything=at all\r\n",
                             "Connect_timeout=48\r\n", "Log_level=5\r\n"})
        EXPECT_NE(written.find(kept), std::string::npos) << kept;
}

TEST_F(ConfigEditorTest, CancelAndTheCloseBoxLeaveTheFileAlone) {
    ASSERT_TRUE(prog_.write("set.ini", kRich));
    open();
    gui::DialogAnswers answers;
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
    struct Case {
        const char* label;
        std::string text;
        const char* section;
        const char* key;
        std::string stored;
        bool told;  // a message says the value was kept or emptied
    };
    const std::vector<Case> cases = {
        {"Max user", "", "Norvo_ftp", "Max_users", "40", false},
        {"Max user", "abc", "Norvo_ftp", "Max_users", "40", false},
        {"Max user", "70000", "Norvo_ftp", "Max_users", "40", true},
        {"Max user", " 50 ", "Norvo_ftp", "Max_users", "50", false},
        {"Ftp service port(ipv4):", " 21 ", "Norvo_ftp", "Service_portv4", "21", false},
        {"Ftp service port(ipv4):", "70000", "Norvo_ftp", "Service_portv4", "2121", true},
        {"Ftp service port(ipv4):", "-1", "Norvo_ftp", "Service_portv4", "2121", true},
        {"Ftp service port(ipv4):", "65535", "Norvo_ftp", "Service_portv4", "65535", false},
        {"Ftp service port(ipv4):", "0", "Norvo_ftp", "Service_portv4", "0", false},
        {"Ftp service port(ipv4):", "", "Norvo_ftp", "Service_portv4", "0", false},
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
        {"Log path:", "/" + std::string(1278, 'p'), "Norvo_extend", "Log_path", "/" + std::string(1278, 'p'), false},
        {"Log path:", "/" + std::string(1279, 'p'), "Norvo_extend", "Log_path", "", true},
        {"Tls cert file password:", std::string(128, 'k'), "Tls_config", "Tls_privatekeypass", std::string(128, 'k'),
         false},
        {"Tls cert file password:", std::string(129, 'k'), "Tls_config", "Tls_privatekeypass", "N04300430", true},
    };
    open();
    for (const Case& c : cases) {
        ASSERT_TRUE(prog_.write("set.ini", kRich));
        gui::DialogAnswers answers;
        answers.push([&](wxDialog* d) {
            box(d, c.label)->SetValue(wxString::FromUTF8(c.text));
            if (c.told) answers.push(wxID_OK);
            ok(d);
        });
        menu(1805);
        EXPECT_EQ(value(c.section, c.key), c.stored) << c.label << " '" << c.text << "'";
        const bool told = answers.seen().size() == 2 && answers.seen()[1].find("Saved, except:") != std::string::npos;
        EXPECT_EQ(told, c.told) << c.label << " '" << c.text << "'";
    }
}

TEST_F(ConfigEditorTest, TlsChoiceAndSwitchesAreStoredAsPairs) {
    ASSERT_TRUE(prog_.write("set.ini", kRich));
    open();
    gui::DialogAnswers answers;
    edit(answers, [&](wxDialog* d) {
        choice(d, "TLS/SSL v4:")->SetSelection(1);
        choice(d, "TLS/SSL v6:")->SetSelection(0);
        choice(d, "Ipv4 accpet net type:")->SetSelection(2);
        check(d, "Use ipv6 enum mode first")->SetValue(true);
        ok(d);
    });
    EXPECT_EQ(value("Norvo_ftp", "Service_ipv4tls"), "1");
    EXPECT_EQ(value("Norvo_ftp", "Login_v4musttls"), "1");
    EXPECT_EQ(value("Norvo_ftp", "Service_ipv6tls"), "1");
    EXPECT_EQ(value("Norvo_ftp", "Login_v6musttls"), "0");
    EXPECT_EQ(value("Norvo_ftp", "Net_typev4"), "2");
    EXPECT_EQ(value("NSvrMailSet", "Probe_Enum"), "1");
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
    ASSERT_TRUE(prog_.write("set.ini", std::string(kRich).replace(std::string(kRich).find("Server_port=465"), 15,
                                                                  "Server_port=465\r\nMail_spassword=" + scrambled)));
    open();
    gui::DialogAnswers answers;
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
    EXPECT_EQ(value("NSvrMailSet", "Mail_password"), "Changed-2");
    EXPECT_EQ(value("NSvrMailSet", "Mail_spassword"), "<missing>");
}

TEST_F(ConfigEditorTest, AMissingFileIsCreatedOnlyWhenTheUserAgrees) {
    open();
    gui::DialogAnswers answers;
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
    EXPECT_EQ(st.st_mode & 0777, 0600u);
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
        EXPECT_NE(answers.seen().back().find("could not be saved"), std::string::npos) << answers.seen().back();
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
        EXPECT_FALSE(box(d, "Backup from 1:")->IsEnabled());
        EXPECT_FALSE(box(d, "Smtp server:")->IsEnabled());
        EXPECT_FALSE(box(d, "Https ipv4 service port:")->IsEnabled());
        EXPECT_FALSE(box(d, "Normal keep time")->IsEnabled());
        for (const char* name : {"Enable auto backup  ", "Enable email ipv6 dns", "Enable https ipv4"}) {
            wxCheckBox* b = check(d, name);
            ASSERT_NE(b, nullptr) << name;
            b->SetValue(true);
            wxCommandEvent ev(wxEVT_CHECKBOX, b->GetId());
            ev.SetEventObject(b);
            b->ProcessWindowEvent(ev);
        }
        EXPECT_TRUE(box(d, "Backup from 1:")->IsEnabled());
        EXPECT_TRUE(check(d, "No system and hidden files")->IsEnabled());
        EXPECT_TRUE(box(d, "Smtp server:")->IsEnabled());
        EXPECT_TRUE(box(d, "Https ipv4 service port:")->IsEnabled());
        EXPECT_FALSE(box(d, "Https ipv6 service port:")->IsEnabled());
        d->Close();
    });
}

TEST_F(ConfigEditorTest, EveryPageInBothLanguages) {
    ASSERT_TRUE(prog_.write("set.ini", kRich));
    for (const char* language : {"2", "1"}) {
        ASSERT_TRUE(prog_.write("Langset.ini", std::string("[Language_set]\r\nDefault_language=") + language + "\r\n"));
        open();
        gui::DialogAnswers answers;
        edit(answers, [&](wxDialog* d) {
            auto* book = dynamic_cast<wxNotebook*>(d->GetChildren()[0]);
            for (std::size_t i = 0; i < book->GetPageCount(); ++i) {
                book->SetSelection(i);
                gui::runEvents(200);
                shotOf(d, std::string("config-") + (language[0] == '1' ? "chinese-" : "english-") + std::to_string(i) +
                              ".png");
                for (const std::string& p : gui::layoutProblems(book->GetPage(i)))
                    ADD_FAILURE() << language << " page " << i << ": " << p;
            }
            d->Close();
        });
        frame_->Destroy();
        frame_ = nullptr;
        gui::runEvents(50);
    }
}

TEST_F(ConfigEditorTest, TheServiceGreetsOnThePortsTheEditorSaved) {
    if (::geteuid() != 0) GTEST_SKIP() << "service control needs root";
    norvo_test::ServiceSandbox box_;
    ASSERT_TRUE(box_.ok());
    ASSERT_TRUE(box_.writeConfig());
    for (const std::string& e : box_.serviceEnvironment()) {
        const std::size_t eq = e.find('=');
        env_.set(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str());
    }
    std::string folder = box_.programFolder();
    folder.pop_back();
    const uint16_t port = norvo_test::freeLoopbackPort();
    open(folder);
    gui::DialogAnswers answers;
    edit(answers, [&](wxDialog* d) {
        box(d, "Ftp service port(ipv4):")->SetValue(std::to_string(port));
        choice(d, "TLS/SSL v4:")->SetSelection(2);
        box(d, "Log level:")->SetValue("3");
        click(admintest::buttonLabelled(d, "OK"));
    });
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
    EXPECT_EQ(welcome.rfind("220 Welcome to norvo server 4.30", 0), 0u) << welcome;
    ASSERT_TRUE(norvo_test::ServiceSandbox::sendText(c.get(), "AUTH TLS\r\n"));
    std::string reply;
    ASSERT_TRUE(norvo_test::ServiceSandbox::readLine(c.get(), reply));
    EXPECT_NE(reply.rfind("234", 0), 0u) << reply;  // TLS is off for IPv4
}

}  // namespace

// The account list and the account editor driven through their real dialogs: what the rows
// show, what an edit stores and writes, what leaves the file alone, and the inputs the
// editor refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "admin/mainwindow/accounts.h"
#include "admin/mainwindow/admintext.h"
#include "tests/admin/mainwindow/frame_fixture.h"

namespace {

namespace gui = norvo_test::gui;
using admintest::AdminFrameTest;
using admintest::click;
using admintest::doubleClickRow;
using norvo_test::readBytes;

// A file with a comment, an unknown key, a key the editor has no control for and an
// unknown section: all of it must survive a save.
const char kAccounts[] =
    "; accounts of the test\r\n"
    "[Norvo_Account_File]\r\nVersion_int=2\r\n"
    "[User_admin]\r\nActive_Mode=1\r\nUser_Name=boss\r\nPass_Word=Old-pass-1\r\nAccess_Level=3\r\n"
    "Access_OutLevel=1\r\nAccess_upload=1\r\nCustom_key=keep me\r\n"
    "[User_guest]\r\nActive_Mode=0\r\nUser_Name=visitor\r\n"
    "[Other_section]\r\nx=1\r\n";

// The tests share one order of steps: the ini files are written first, then open() starts the
// window, then openList() shows the list and runs the test's script on it. What the file holds is
// compared after openList() has returned, when the list has ended.
class AccountDialogTest : public AdminFrameTest {
protected:
    std::string path() const { return prog_.config("myaccount.ini"); }
    // The script runs while the modal list is up, so it has to end the list itself, by a save that
    // succeeds, by Exit or by the close box. It is handed on by move; the locals it captures by
    // reference outlive the call because openList() returns after the list has ended.
    void openList(gui::DialogAnswers& answers, gui::DialogAnswers::Script script) {
        openDialog(answers, admin::kIdAccount, std::move(script));
    }
    // Null when the dialog is of another type. The scripts pass it the dialog that openList()
    // hands them, never the editor's.
    static MyProject2AccountDialog* list(wxDialog* d) {
        return dynamic_cast<MyProject2AccountDialog*>(d);
    }
    using AdminFrameTest::cell;
    // The editor's box whose label reads text.
    static wxTextCtrl* boxAfter(wxDialog* d, const std::string& label) {
        return admintest::boxAfterLabel(d, label);
    }
};

// Row 0 comes from an enabled section and row 1 from one with Active_Mode=0, so both states of the
// text and of the background are compared in one list.
TEST_F(AccountDialogTest, RowsShowTheAccountsWithMasksAndColours) {
    ASSERT_TRUE(prog_.write("myaccount.ini", kAccounts));
    open();
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        auto* l = list(d)->list();
        EXPECT_EQ(l->GetItemCount(), 32);
        EXPECT_EQ(l->GetColumnCount(), 12);
        EXPECT_EQ(cell(l, 0, 0), "0");
        EXPECT_EQ(cell(l, 0, 1), "Admin");
        EXPECT_EQ(cell(l, 0, 2), "Active");
        EXPECT_EQ(cell(l, 0, 3), "boss");
        // The mask has eight stars although the stored password Old-pass-1 has ten characters: its
        // length does not show in the list.
        EXPECT_EQ(cell(l, 0, 4), "********");
        EXPECT_EQ(cell(l, 0, 6), "3");
        EXPECT_EQ(cell(l, 0, 7), "1");
        EXPECT_EQ(cell(l, 0, 9), "Yes");
        EXPECT_EQ(cell(l, 1, 2), "Unactive");
        // The numbered users start at row 8, so the number is the row less 7: row 8 is User_1 and
        // row 31, the last of the 32, is User_24.
        EXPECT_EQ(cell(l, 8, 1), "User_1");
        EXPECT_EQ(cell(l, 31, 1), "User_24");
        EXPECT_EQ(l->GetItemBackgroundColour(0), wxColour(65, 105, 225));
        EXPECT_EQ(l->GetItemBackgroundColour(1), wxColour(205, 193, 197));
        EXPECT_EQ(d->GetSize(), wxSize(800, 480));
        gui::runEvents(300);
        shotOf(d, "accounts-list.png");
        // No answer is queued here: without an edit, Exit closes the list and asks nothing.
        click(list(d)->exitButton());
    });
}

// The expected bytes are not spelled out in the test. The store itself makes the same change to a
// second copy of the file, and the two results must be equal.
TEST_F(AccountDialogTest, AnEditSavedWritesExactlyWhatTheStoreWrites) {
    ASSERT_TRUE(prog_.write("myaccount.ini", kAccounts));
    // Both files must start from the same text, since a save keeps lines it does not know and
    // these would otherwise differ.
    ASSERT_TRUE(prog_.write("expected.ini", kAccounts));
    open();
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        auto* l = list(d)->list();
        // The editor's script has to be queued before the double click: the click opens the modal
        // editor and returns once that has ended, so a script pushed later would come too late.
        answers.push([&](wxDialog* e) {
            EXPECT_EQ(admin::toUtf8(boxAfter(e, "Account type")->GetValue()), "Admin");
            EXPECT_EQ(admin::toUtf8(boxAfter(e, "User name")->GetValue()), "boss");
            gui::runEvents(200);
            shotOf(e, "account-editor.png");
            boxAfter(e, "Password")->SetValue("New-pass-2");
            // The three number boxes cover the reading rules: " 7 " gives 7 with the blanks
            // dropped, an empty box gives 0 (the file had 1, so the old value is not kept), and
            // "12abc" gives 12 from its leading digits.
            boxAfter(e, "Level")->SetValue(" 7 ");
            boxAfter(e, "Internet level")->SetValue("");
            boxAfter(e, "Net type")->SetValue("12abc");
            click(admintest::buttonLabelled(e, "OK"));
        });
        doubleClickRow(l, 0);
        // The list shows the numbers as stored, not as typed, as soon as the editor has closed and
        // before anything is written.
        EXPECT_EQ(cell(l, 0, 6), "7");
        EXPECT_EQ(cell(l, 0, 7), "0");
        EXPECT_EQ(cell(l, 0, 8), "12");
        click(list(d)->saveButton());
    });
    // The same edit through the store gives the expected file.
    ZR_FtpAccount table;
    // The slots are set up before load() fills them; accountAt() is used after both. Row 0 of the
    // list is slot 0 of the table.
    ASSERT_TRUE(table.initSlots());
    ASSERT_TRUE(table.load(prog_.config("expected.ini").c_str()));
    // A reference into the table, so the assignments below change what saveAccountFile() writes.
    ZR_AccountSlot& s = *table.accountAt(0);
    std::strcpy(s.password, "New-pass-2");
    s.accessLevel = 7;
    s.outAccessLevel = 0;
    s.netType = 12;
    ASSERT_TRUE(table.saveAccountFile(prog_.config("expected.ini").c_str()));
    const std::string written = readBytes(path());
    EXPECT_EQ(written, readBytes(prog_.config("expected.ini")));
    // Equal bytes alone would also come out if both saves lost the same lines, so the kept lines
    // are looked for by themselves. Access_Level=7 among them proves that the edit reached the
    // file.
    for (const char* kept :
         {"; accounts of the test\r\n", "Custom_key=keep me\r\n", "[Other_section]\r\nx=1\r\n",
          "Access_upload=1\r\n", "Access_Level=7\r\n"})
        EXPECT_NE(written.find(kept), std::string::npos) << kept;
}

// An edit passes two stages: the editor's OK puts it into the list, and the list's save puts it
// into the file. The test stops at different points of that path and compares the file's bytes
// with the start each time.
TEST_F(AccountDialogTest, ExitCancelAndCloseBoxesLeaveTheFileAlone) {
    ASSERT_TRUE(prog_.write("myaccount.ini", kAccounts));
    open();
    gui::DialogAnswers answers;
    // Editor Cancel and editor close box change nothing; list Exit writes nothing.
    openList(answers, [&](wxDialog* d) {
        auto* l = list(d)->list();
        // The edits given up here must leave nothing behind; the cell still reads boss before the
        // next editor opens.
        admintest::abandonEdits(answers, l, 0, "User name");
        EXPECT_EQ(cell(l, 0, 3), "boss");
        answers.push([&](wxDialog* e) {
            boxAfter(e, "User name")->SetValue("changed");
            click(admintest::buttonLabelled(e, "OK"));
        });
        doubleClickRow(l, 0);
        EXPECT_EQ(cell(l, 0, 3), "changed");
        // The edit is not saved yet: Exit asks, and No keeps the list open.
        answers.push(wxID_NO);
        // The No queued above is used up by this click, and the list must still be modal for the
        // second Exit below.
        click(list(d)->exitButton());
        EXPECT_TRUE(d->IsModal());
        // An entry of seen() is the box's title and its message, joined by " | ".
        EXPECT_EQ(answers.seen().back(),
                  "Discard changes | The changes are not saved. Discard them?");
        answers.push(wxID_YES);
        click(list(d)->exitButton());
    });
    EXPECT_EQ(readBytes(path()), kAccounts);
    // The list's close box writes nothing either and releases the dialog.
    openList(answers, [&](wxDialog* d) {
        answers.push([&](wxDialog* e) {
            boxAfter(e, "User name")->SetValue("changed");
            click(admintest::buttonLabelled(e, "OK"));
        });
        doubleClickRow(list(d)->list(), 0);
        // The close box raises the same question from inside Close(), so the answer has to be
        // waiting before the call.
        answers.push(wxID_YES);
        d->Close();
    });
    EXPECT_EQ(readBytes(path()), kAccounts);
    // A destroyed wxWidgets dialog is deleted later, from the event loop. Without this pause the
    // frame could still list the closed dialog among its children.
    gui::runEvents(100);
    for (wxWindow* child : frame_->GetChildren())
        EXPECT_EQ(dynamic_cast<wxDialog*>(child), nullptr);
}

// The cases share one open list and the same row. The three refused ones come first and are
// cancelled, so row 1 is still not enabled when the last one is stored. Accounts are numbered from
// 0 in the messages, as the rows are.
TEST_F(AccountDialogTest, TheEditorRefusesAccountsNoOneCouldLogInTo) {
    ASSERT_TRUE(prog_.write("myaccount.ini", kAccounts));
    open();
    struct Case {
        std::string name, password;
        const char* problem;  // null: stored
    };
    // Row 1 (visitor, not enabled) is enabled with these values.
    const Case cases[] = {
        {"", "Pass-1", "The user name of the enabled account 1 is empty."},
        {"visitor", "", "The password of the enabled account 1 is empty."},
        {"boss", "Pass-1", "The user name \"boss\" of account 1 is already the name of account 0."},
        {"visitor", "Pass-1", nullptr},
    };
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        auto* l = list(d)->list();
        for (const Case& c : cases) {
            answers.push([&](wxDialog* e) {
                // The values are set by code, which needs no enabled control: row 1 starts
                // disabled, and SetValue() on a check box sends no event.
                admintest::checkLabelled(e, "Enable this account")->SetValue(true);
                boxAfter(e, "User name")->SetValue(admin::fromUtf8(c.name));
                boxAfter(e, "Password")->SetValue(admin::fromUtf8(c.password));
                // The message box opens inside the click on OK, so its answer is queued first. For
                // the accepted case nothing is queued, as no message is due.
                if (c.problem) answers.push(wxID_OK);
                click(admintest::buttonLabelled(e, "OK"));
                // An accepted OK has ended the editor, so there is nothing left to cancel.
                if (!c.problem) return;
                EXPECT_TRUE(e->IsModal()) << c.name;
                EXPECT_EQ(answers.seen().back(), std::string("NorvoAdmin | ") + c.problem);
                // Cancel asks before it drops the typed values; this answers Yes, which ends the
                // editor and lets the double click return.
                answers.push(wxID_YES);
                click(admintest::buttonLabelled(e, "Cancel"));
            });
            doubleClickRow(l, 1);
        }
        EXPECT_EQ(cell(l, 1, 2), "Active");
        click(list(d)->saveButton());
    });
    // A fresh table reads the file back, so the check covers what was written and not what the
    // list still holds in memory.
    ZR_FtpAccount table;
    ASSERT_TRUE(table.initSlots());
    ASSERT_TRUE(table.load(path().c_str()));
    EXPECT_EQ(table.accountAt(1)->active, 1);
    EXPECT_EQ(std::string(table.accountAt(1)->password), "Pass-1");
    // The service reads accounts at its start: the window says so once they are saved.
    EXPECT_EQ(info().back(), "Settings saved: the service uses them from its next start");
}

// The limits are tried on both sides: a name of 129 bytes is refused and one of 128 is stored; a
// slash and 359 letters make a path of 360 bytes, one over the 359 allowed. A path with ".." is
// refused even though it leads to the existing folder.
TEST_F(AccountDialogTest, TheEditorRefusesWhatTheFileCannotKeep) {
    ASSERT_TRUE(prog_.write("myaccount.ini", kAccounts));
    // The backup folder has to exist before the dialog checks it. The plain file made next to it
    // covers a path that exists but is no folder.
    const std::string folder = prog_.temp().file("backup");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(prog_.write("plain.txt", "x"));
    open();
    struct Case {
        const char* box;
        std::string value;
        const char* problem;  // a part of the message; null: stored
    };
    const std::vector<Case> cases = {
        {"User name", std::string(129, 'u'), "129 bytes long"},
        {"Backup folder", "relative/dir", "absolute path"},
        {"Backup folder", folder + "/missing", "not an existing folder"},
        {"Backup folder", prog_.config("plain.txt"), "not an existing folder"},
        {"Backup folder", "/" + std::string(359, 'b'), "at most 359 bytes"},
        {"Backup folder", folder + "/../backup", "absolute path"},
        {"User name", std::string(128, 'u'), nullptr},
        {"Backup folder", folder + "/", nullptr},
    };
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        auto* l = list(d)->list();
        for (const Case& c : cases) {
            // The script captures the loop's case by reference; this holds because the double
            // click below runs it before the loop moves on.
            answers.push([&](wxDialog* e) {
                boxAfter(e, c.box)->SetValue(admin::fromUtf8(c.value));
                if (c.problem) {
                    // The message comes; the editor stays open with the text, then Cancel.
                    answers.push(wxID_OK);
                    click(admintest::buttonLabelled(e, "OK"));
                    EXPECT_TRUE(e->IsShown()) << c.value;
                    EXPECT_EQ(admin::toUtf8(boxAfter(e, c.box)->GetValue()), c.value);
                    // Cancel asks before it drops the edit.
                    answers.push(wxID_YES);
                    click(admintest::buttonLabelled(e, "Cancel"));
                } else {
                    click(admintest::buttonLabelled(e, "OK"));
                }
            });
            // The count is taken before the editor opens, so the entries this one case adds can be
            // told from those of the earlier cases.
            const std::size_t seen = answers.seen().size();
            doubleClickRow(l, 0);
            if (c.problem) {
                // A refused case adds three entries: the editor, the message and the discard
                // question. With 5 seen before, the count becomes 8 and the message is entry 6.
                // ASSERT leaves the script at once, so the index below stays in range.
                ASSERT_EQ(answers.seen().size(), seen + 3) << c.value;
                EXPECT_NE(answers.seen()[seen + 1].find(c.problem), std::string::npos)
                    << answers.seen()[seen + 1];
                EXPECT_NE(answers.seen().back().find("Discard them?"), std::string::npos)
                    << answers.seen().back();
            } else {
                // A stored case adds the editor alone: neither a message nor a question may come.
                EXPECT_EQ(answers.seen().size(), seen + 1) << c.value;
            }
        }
        EXPECT_EQ(cell(l, 0, 3), std::string(128, 'u'));
        // The path was typed with a trailing slash and is kept without it. The name from the case
        // before is still there, as both stored cases edit row 0 one after the other.
        EXPECT_EQ(cell(l, 0, 10), folder);
        // An enabled row with a backup folder has a colour of its own, unlike the one this row has
        // without a folder.
        EXPECT_EQ(l->GetItemBackgroundColour(0), wxColour(0, 205, 102));
        click(list(d)->saveButton());
    });
    ZR_FtpAccount table;
    ASSERT_TRUE(table.initSlots());
    ASSERT_TRUE(table.load(path().c_str()));
    EXPECT_EQ(std::string(table.accountAt(0)->backupDir), folder);
    EXPECT_EQ(std::string(table.accountAt(0)->userName), std::string(128, 'u'));
}

// Disabling an account greys its controls but must not lose its values, and the OK button has to
// stay usable or the change could not be stored.
TEST_F(AccountDialogTest, ClearingEnableDisablesTheAccountControls) {
    ASSERT_TRUE(prog_.write("myaccount.ini", kAccounts));
    open();
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        answers.push([&](wxDialog* e) {
            wxCheckBox* enable = admintest::checkLabelled(e, "Enable this account");
            ASSERT_NE(enable, nullptr);
            EXPECT_TRUE(boxAfter(e, "User name")->IsEnabled());
            EXPECT_FALSE(admintest::checkLabelled(e, "Reserved")->IsEnabled());
            enable->SetValue(false);
            // SetValue() does not send the check box event, so the event is built and sent by
            // hand; the editor's handler would not run otherwise.
            wxCommandEvent ev(wxEVT_CHECKBOX, enable->GetId());
            ev.SetEventObject(enable);
            enable->ProcessWindowEvent(ev);
            for (const char* b :
                 {"User name", "Password", "Level", "Internet level", "Net type", "Response code"})
                EXPECT_FALSE(boxAfter(e, b)->IsEnabled()) << b;
            EXPECT_FALSE(admintest::buttonLabelled(e, "Folder")->IsEnabled());
            EXPECT_TRUE(admintest::buttonLabelled(e, "OK")->IsEnabled());
            click(admintest::buttonLabelled(e, "OK"));
        });
        doubleClickRow(list(d)->list(), 0);
        EXPECT_EQ(cell(list(d)->list(), 0, 2), "Unactive");
        // The name comes through although its box was disabled when OK was clicked.
        EXPECT_EQ(cell(list(d)->list(), 0, 3), "boss");
        answers.push(wxID_YES);  // discard the edit
        click(list(d)->exitButton());
    });
}

// With no file the list still opens, with its 32 rows at their starting values. The same list then
// meets both answers to the question: No leaves it open with no file made, Yes creates the file
// and ends it.
TEST_F(AccountDialogTest, AMissingFileIsCreatedOnlyWhenTheUserAgrees) {
    open();
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        auto* l = list(d)->list();
        ASSERT_EQ(l->GetItemCount(), 32);
        for (long r = 0; r < 32; ++r) {
            EXPECT_EQ(cell(l, r, 2), "Unactive");
            EXPECT_EQ(cell(l, r, 6), "0");
            // An untouched account starts with -1 here, which differs from the 0 that an emptied
            // box stores.
            EXPECT_EQ(cell(l, r, 7), "-1");
            EXPECT_EQ(cell(l, r, 9), "Yes");
            EXPECT_EQ(l->GetItemBackgroundColour(r), wxColour(205, 193, 197));
        }
        answers.push(wxID_NO);
        click(list(d)->saveButton());
        EXPECT_NE(answers.seen().back().find("does not exist. Create it?"), std::string::npos);
        EXPECT_TRUE(d->IsShown());
        EXPECT_FALSE(std::filesystem::exists(path()));
        answers.push(wxID_YES);
        click(list(d)->saveButton());
    });
    ASSERT_TRUE(std::filesystem::exists(path()));
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    platform::ServiceUser user;
    // The user record is filled in when the process is root and the service's user exists, so its
    // group is compared in this branch alone.
    if (admintest::savesForService(user)) {
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(st.st_gid, user.gid);
    } else {
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// The passwords are the service's to read and root's to change, as the install leaves them,
// whatever mode the file had before (an installation of an earlier version made it 0644).
TEST_F(AccountDialogTest, TheSavedFileIsRootsAndReadableByTheServiceAlone) {
    platform::ServiceUser user;
    // Changing owners takes root, and the group to compare with comes from the service's user;
    // without either the test is skipped, not failed.
    if (!admintest::savesForService(user)) GTEST_SKIP() << "needs root and the service user norvo";
    ASSERT_TRUE(prog_.write("myaccount.ini", kAccounts));
    std::filesystem::permissions(path(), std::filesystem::perms(0644));
    // The file is first given to the service's user with mode 0644, so owner and mode both differ
    // from what is expected and must really be changed by the save.
    ASSERT_EQ(::chown(path().c_str(), user.uid, user.gid), 0);
    open();
    gui::DialogAnswers answers;
    // Save is clicked with no edit made: the file's owner and mode are put right even then.
    openList(answers, [&](wxDialog* d) { click(list(d)->saveButton()); });
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so none of them may be left set.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, user.gid);
    EXPECT_NE(readBytes(path()).find("Custom_key=keep me"), std::string::npos);
}

TEST_F(AccountDialogTest, AFailedSaveSaysSoAndKeepsTheEdits) {
    // A folder where the file should be cannot be read or replaced.
    std::filesystem::create_directories(path());
    open();
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        answers.push([&](wxDialog* e) {
            boxAfter(e, "User name")->SetValue("kept");
            click(admintest::buttonLabelled(e, "OK"));
        });
        doubleClickRow(list(d)->list(), 2);
        // This answers the message about the failed save. The list stays open afterwards with the
        // edit in it, so the user can try again.
        answers.push(wxID_OK);
        click(list(d)->saveButton());
        EXPECT_NE(answers.seen().back().find("could not be saved"), std::string::npos)
            << answers.seen().back();
        EXPECT_TRUE(d->IsShown());
        EXPECT_EQ(cell(list(d)->list(), 2, 3), "kept");
        answers.push(wxID_YES);  // discard the edit
        click(list(d)->exitButton());
    });
}

// Each case breaks one rule: an empty name, a name account 0 already has, and a backup folder that
// does not exist.
TEST_F(AccountDialogTest, RefusalsAndQuestionsSpeakTheChosenLanguage) {
    ASSERT_TRUE(prog_.write("Langset.ini", "[Language_set]\r\nDefault_language=1\r\n"));
    ASSERT_TRUE(prog_.write("myaccount.ini", kAccounts));
    open();
    using admintest::chineseText;
    // Boxes and buttons are found by their visible label, so the labels have to come from the same
    // language file that the window shows.
    const std::string user = chineseText("List_account", "Col_username");
    const std::string password = chineseText("List_account", "Col_password");
    // This folder is never created, which is what makes the third case fail.
    const std::string backup = prog_.temp().file("nowhere");
    // Row 1 is enabled with these values; each is refused in Chinese.
    const struct {
        std::string name, password, backup;
    } cases[] = {{"", "Pass-1", ""}, {"boss", "Pass-1", ""}, {"visitor", "Pass-1", backup}};
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        for (const auto& c : cases) {
            answers.push([&](wxDialog* e) {
                admintest::checkLabelled(e, chineseText("List_account", "Col_checkactive"))
                    ->SetValue(true);
                boxAfter(e, user)->SetValue(admin::fromUtf8(c.name));
                boxAfter(e, password)->SetValue(admin::fromUtf8(c.password));
                boxAfter(e, chineseText("List_account", "Col_backupdir"))
                    ->SetValue(admin::fromUtf8(c.backup));
                answers.push(wxID_OK);
                click(admintest::buttonLabelled(e, chineseText("Common_String", "Button_OK")));
                EXPECT_TRUE(e->IsModal()) << c.name;
                answers.push(wxID_YES);
                click(admintest::buttonLabelled(e, chineseText("Common_String", "Button_Cancel")));
            });
            doubleClickRow(list(d)->list(), 1);
            // The typed name and folder are passed along because a message may quote them in Latin
            // letters, which do not count as untranslated text.
            admintest::expectRefusalAndQuestionInChinese(answers, {c.name, c.backup});
        }
        // All three edits were refused and dropped, so Exit has nothing to ask about and no answer
        // is queued.
        click(list(d)->exitButton());
    });
    EXPECT_EQ(readBytes(path()), kAccounts);
}

// The language is chosen in Langset.ini before the window opens, so the list and the editor are
// built with the Chinese texts from the start.
TEST_F(AccountDialogTest, ChineseTextsFitTheDialogs) {
    ASSERT_TRUE(prog_.write("Langset.ini", "[Language_set]\r\nDefault_language=1\r\n"));
    ASSERT_TRUE(prog_.write("myaccount.ini", kAccounts));
    open();
    shootListAndEditor(admin::kIdAccount, "accounts-chinese");
}

}  // namespace

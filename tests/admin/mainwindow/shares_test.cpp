// The share list and the share editor driven through their real dialogs: rows and their
// status, add, edit and delete, what Save writes (and what Exit, Cancel and the close box
// leave alone), the editor's refusals and the proposed name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "admin/mainwindow/shares.h"
#include "admin/mainwindow/admintext.h"
#include "tests/admin/mainwindow/frame_fixture.h"

namespace {

namespace gui = norvo_test::gui;
using admintest::AdminFrameTest;
using admintest::click;
using admintest::doubleClickRow;
using norvo_test::readBytes;

// Each test gets a program folder whose myshare.txt names two real folders, opens the main window
// and then runs the share list as a modal dialog steered by a script. Editors and questions that
// come up inside that script take their answers from the same DialogAnswers queue, so an answer
// has to be pushed before the click or event that brings its dialog up. Checks on the list run
// inside the script while the dialog lives; checks on the file follow once openList has returned.
class ShareDialogTest : public AdminFrameTest {
protected:
    // The base class goes first because prog_ supplies the folders and the file. The window is not
    // opened here: tests call open() themselves, so they can first write a language file or change
    // a folder's permissions.
    void SetUp() override {
        AdminFrameTest::SetUp();
        films_ = prog_.temp().file("films");
        music_ = prog_.temp().file("music");
        std::filesystem::create_directories(films_);
        std::filesystem::create_directories(music_);
        // A fourth number of 7 that must survive, and a share whose folder is gone.
        file_ = ";;Norvo resource file\r\n\r\n3:0:0:7*films*" + films_ + "\r\n0:0:0:0*music*" +
                music_ + "\r\n";
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // half-written fixture.
        ASSERT_TRUE(prog_.write("myshare.txt", file_));
    }
    std::string path() const { return prog_.config("myshare.txt"); }
    void openList(gui::DialogAnswers& answers, gui::DialogAnswers::Script script) {
        openDialog(answers, admin::kIdResource, std::move(script));
    }
    // The cast gives null for another kind of dialog, and callers use the result unchecked, so
    // pass only the dialog that openList hands to its script.
    static MyProject2ShareDialog* list(wxDialog* d) {
        return dynamic_cast<MyProject2ShareDialog*>(d);
    }
    static wxTextCtrl* box(wxDialog* e, const char* label) {
        return admintest::boxAfterLabel(e, label);
    }
    // An editor script that fills the three boxes and saves.
    gui::DialogAnswers::Script fill(const std::string& name, const std::string& folder,
                                    const std::string& level) {
        // The capture is by value because the script runs after fill has returned, when
        // temporaries passed as arguments are gone. If Save is refused, the editor stays open and
        // the caller can go on working with e.
        return [=](wxDialog* e) {
            box(e, "Map name")->SetValue(admin::fromUtf8(name));
            box(e, "Real path")->SetValue(admin::fromUtf8(folder));
            box(e, "Access level")->SetValue(admin::fromUtf8(level));
            click(admintest::buttonLabelled(e, "Save"));
        };
    }
    // Sends the command straight to the dialog, so no pop-up menu has to be opened on the screen.
    // The handler runs inside ProcessWindowEvent: an editor it opens needs its answer queued
    // beforehand, and a deletion needs its row selected beforehand.
    void menuItem(wxDialog* d, int id) {
        wxCommandEvent ev(wxEVT_MENU, id);
        ev.SetEventObject(d);
        d->ProcessWindowEvent(ev);
        gui::runEvents(20);
    }

    // file_ holds the exact bytes written by SetUp; tests where nothing may be saved compare the
    // file with it.
    std::string films_, music_, file_;
};

TEST_F(ShareDialogTest, RowsShowTheSharesAndTheirStatus) {
    open();
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        auto* l = list(d)->list();
        // A folder that goes while the list is open reads "No" at the next refill (an
        // addition without a name adds nothing but refills).
        std::filesystem::remove(music_);
        answers.push(fill("", "", "0"));
        click(list(d)->newButton());
        ASSERT_EQ(l->GetItemCount(), 2);
        // The row is built from the file's line: "3:0:0:7*films*" and the folder give index 0, the
        // name, the folder, level 3 from the first number, the usable state, and 7 from the fourth
        // number.
        EXPECT_EQ(l->GetColumnCount(), 6);
        EXPECT_EQ(cell(l, 0, 0), "0");
        EXPECT_EQ(cell(l, 0, 1), "films");
        EXPECT_EQ(cell(l, 0, 2), films_);
        EXPECT_EQ(cell(l, 0, 3), "3");
        EXPECT_EQ(cell(l, 0, 4), "Yes");
        // The status text is the fourth number, a blank and a marker; a live share has another
        // blank as its marker, a deleted one "*Deleted*".
        EXPECT_EQ(cell(l, 0, 5), "7  ");
        EXPECT_EQ(cell(l, 1, 4), "No");
        wxMenu* pop = list(d)->popupMenu();
        ASSERT_NE(pop, nullptr);
        EXPECT_EQ(pop->GetMenuItemCount(), 3u);
        EXPECT_EQ(pop->FindItem(kIdShareAdd)->GetItemLabelText(), "Add");
        EXPECT_EQ(pop->FindItem(kIdShareEdit)->GetItemLabelText(), "Edit");
        EXPECT_EQ(pop->FindItem(kIdShareDelete)->GetItemLabelText(), "Delete");
        gui::runEvents(300);
        shotOf(d, "shares-list.png");
        click(list(d)->exitButton());
    });
}

// A folder the service's user cannot read is left out at the service's start: the list does
// not call it usable.
TEST_F(ShareDialogTest, AFolderTheServiceCannotReadIsNotShownAsUsable) {
    platform::ServiceUser user;
    if (!admintest::savesForService(user)) GTEST_SKIP() << "needs root and the service user norvo";
    // Mode 0700 shuts out everyone but the owner, which is root here. It is set before the list
    // opens because the state is worked out when the rows are filled.
    std::filesystem::permissions(films_, std::filesystem::perms(0700));
    open();
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        auto* l = list(d)->list();
        ASSERT_EQ(l->GetItemCount(), 2);
        EXPECT_EQ(cell(l, 0, 4), "No") << films_ << " is root's alone";
        // The music folder keeps its ordinary mode and serves as the control: the "No" above comes
        // from the permissions alone.
        EXPECT_EQ(cell(l, 1, 4), "Yes");
        click(list(d)->exitButton());
    });
}

TEST_F(ShareDialogTest, AddEditAndDeleteAreWrittenOnSave) {
    const std::string books = prog_.temp().file("books");
    // The folder must exist on disk, or the editor would refuse the share.
    std::filesystem::create_directories(books);
    open();
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        auto* l = list(d)->list();
        // New with a blank name adds nothing.
        answers.push(fill("   ", books, "1"));
        click(list(d)->newButton());
        // A name of blanks counts as no name. It is dropped without a refusal, which is why no
        // answer for a message is queued.
        EXPECT_EQ(l->GetItemCount(), 2);
        // New through the pop-up menu, with the folder written with a trailing '/'.
        answers.push([&](wxDialog* e) {
            gui::runEvents(200);
            shotOf(e, "share-editor.png");
            admintest::expectNoOverlaps(e);
            fill("books", books + "/", "5 ")(e);
        });
        menuItem(d, kIdShareAdd);
        ASSERT_EQ(l->GetItemCount(), 3);
        EXPECT_EQ(cell(l, 2, 1), "books");
        // The trailing '/' is cut from the folder, and the level typed as "5 " loses its blank.
        EXPECT_EQ(cell(l, 2, 2), books);
        EXPECT_EQ(cell(l, 2, 3), "5");
        EXPECT_EQ(cell(l, 2, 5), "0  ");
        // Edit the first share: a new level; its fourth number stays.
        answers.push([&](wxDialog* e) {
            EXPECT_EQ(admin::toUtf8(box(e, "Map name")->GetValue()), "films");
            EXPECT_EQ(admin::toUtf8(box(e, "Access level")->GetValue()), "3");
            // A level that is not a number is taken as 0 instead of being refused, so the editor
            // closes on this Save.
            box(e, "Access level")->SetValue("letters");
            click(admintest::buttonLabelled(e, "Save"));
        });
        doubleClickRow(l, 0);
        EXPECT_EQ(cell(l, 0, 3), "0");
        // The editor has no box for the fourth number, so an edit must carry it over from the old
        // share.
        EXPECT_EQ(cell(l, 0, 5), "7  ");
        // Delete the second: the row stays, marked.
        l->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        // Row 0 was just edited and may still be selected; clearing it leaves row 1 as the only
        // target of the deletion.
        l->SetItemState(0, 0, wxLIST_STATE_SELECTED);
        menuItem(d, kIdShareDelete);
        ASSERT_EQ(l->GetItemCount(), 3);
        EXPECT_EQ(cell(l, 1, 1), "");
        EXPECT_EQ(cell(l, 1, 5), "0 *Deleted*");
        // A double click with nothing selected adds.
        answers.push(fill("more", music_, "2"));
        doubleClickRow(l, -1);
        // The deleted row still counts: films, the emptied row, books and more make four. Rows
        // keep their indexes until the list is saved and opened again.
        EXPECT_EQ(l->GetItemCount(), 4);
        click(list(d)->saveButton());
    });
    // Films went from level 3 to 0 and kept its 7, the deleted music share has no line, and the
    // two new shares follow in row order with 0 as their fourth number. The header is kept and a
    // blank line ends the file.
    EXPECT_EQ(readBytes(path()), ";;Norvo resource file\r\n\r\n0:0:0:7*films*" + films_ +
                                     "\r\n5:0:0:0*books*" + books + "\r\n2:0:0:0*more*" + music_ +
                                     "\r\n\r\n");
    // Reopened, the deleted row is gone and the rows after it moved up.
    openList(answers, [&](wxDialog* d) {
        auto* l = list(d)->list();
        ASSERT_EQ(l->GetItemCount(), 3);
        EXPECT_EQ(cell(l, 1, 1), "books");
        click(list(d)->exitButton());
    });
}

TEST_F(ShareDialogTest, ExitCancelAndCloseBoxesLeaveTheFileAlone) {
    open();
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        auto* l = list(d)->list();
        admintest::abandonEdits(answers, l, 0, "Map name");
        EXPECT_EQ(cell(l, 0, 1), "films");
        menuItem(d, kIdShareDelete);
        // With an unsaved deletion Exit asks: No keeps the list open.
        answers.push(wxID_NO);
        click(list(d)->exitButton());
        // Still being modal shows that No returned to the list instead of closing it.
        EXPECT_TRUE(d->IsModal());
        EXPECT_EQ(answers.seen().back(),
                  "Discard changes | The changes are not saved. Discard them?");
        answers.push(wxID_YES);
        click(list(d)->exitButton());
    });
    EXPECT_EQ(readBytes(path()), file_);
    openList(answers, [&](wxDialog* d) {
        // This is a newly opened list, so the row to delete has to be selected again.
        list(d)->list()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        menuItem(d, kIdShareDelete);
        EXPECT_NE(cell(list(d)->list(), 0, 5).find("*Deleted*"), std::string::npos);
        // The close box asks the same question as Exit, and the question comes up during Close(),
        // so its answer is queued first.
        answers.push(wxID_YES);
        d->Close();
    });
    EXPECT_EQ(readBytes(path()), file_);
    // Lets pending window destruction finish, so that the loop below finds only dialogs that were
    // really left behind as children of the frame.
    gui::runEvents(100);
    for (wxWindow* child : frame_->GetChildren())
        EXPECT_EQ(dynamic_cast<wxDialog*>(child), nullptr);
}

TEST_F(ShareDialogTest, ASecondShareOfANameIsRefusedAndASaveOffersTheRestart) {
    open();
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        auto* l = list(d)->list();
        // A new share named like row 0, and row 1 renamed to it: both refused, nothing added.
        answers.push([&](wxDialog* e) {
            // This answers the refusal that Save brings up inside fill, so it must be in the queue
            // before the boxes are filled and saved.
            answers.push(wxID_OK);
            fill("films", music_, "0")(e);
            EXPECT_TRUE(e->IsModal());
            // The boxes hold edits, so Cancel asks whether to discard them; Yes lets the editor
            // close.
            answers.push(wxID_YES);
            click(admintest::buttonLabelled(e, "Cancel"));
        });
        click(list(d)->newButton());
        const auto& seen = answers.seen();
        // The last text seen is the discard question and the one before it the refusal. Without
        // two entries, the unsigned size() - 2 would wrap to a huge index.
        ASSERT_GE(seen.size(), 2u);
        EXPECT_NE(
            seen[seen.size() - 2].find("The share name \"films\" is already the name of share 0."),
            std::string::npos)
            << seen[seen.size() - 2];
        EXPECT_EQ(l->GetItemCount(), 2);
        l->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        answers.push([&](wxDialog* e) {
            answers.push(wxID_OK);
            fill("films", music_, "0")(e);
            EXPECT_TRUE(e->IsModal());
            answers.push(wxID_YES);
            click(admintest::buttonLabelled(e, "Cancel"));
        });
        doubleClickRow(l, 1);
        EXPECT_EQ(cell(l, 1, 1), "music");
        // The row keeps its own name.
        answers.push(fill("music", music_, "2"));
        // The duplicate check must pass over the row being edited, or a share could not be changed
        // without renaming it.
        doubleClickRow(l, 1);
        EXPECT_EQ(cell(l, 1, 3), "2");
        click(list(d)->saveButton());
    });
    EXPECT_NE(readBytes(path()).find("2:0:0:0*music*"), std::string::npos) << readBytes(path());
    // The service is not running: the window says when the shares take effect.
    EXPECT_EQ(info().back(), "Settings saved: the service uses them from its next start");
}

TEST_F(ShareDialogTest, TheEditorRefusesSharesTheServiceWouldDrop) {
    ASSERT_TRUE(prog_.write("plain.txt", "x"));
    open();
    // Each problem is only a fragment of the expected message. The "dots" folder does exist once
    // resolved, yet is refused for its "..", and a name without a folder is refused, while an
    // empty name merely adds nothing.
    const struct {
        std::string name, folder, problem;
    } cases[] = {
        {"rel", "relative/folder", "absolute path"},
        {"gone", films_ + "/missing", "not an existing folder"},
        {"file", prog_.config("plain.txt"), "not an existing folder"},
        {"dots", films_ + "/../films", "absolute path"},
        {"a/b", films_, "usable as a file name"},
        {"nofolder", "", "has no local folder"},
        {std::string(132, 'n'), films_, "132 bytes long"},
    };
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        for (const auto& c : cases) {
            answers.push([&](wxDialog* e) {
                answers.push(wxID_OK);
                fill(c.name, c.folder, "1")(e);
                EXPECT_TRUE(e->IsShown()) << c.name;
                // A refusal leaves the typed folder in its box, so the user can correct it.
                EXPECT_EQ(admin::toUtf8(box(e, "Real path")->GetValue()), c.folder);
                answers.push(wxID_YES);  // discard the edits
                click(admintest::buttonLabelled(e, "Cancel"));
            });
            click(list(d)->newButton());
            const auto& seen = answers.seen();
            ASSERT_GE(seen.size(), 2u);
            EXPECT_NE(seen[seen.size() - 2].find(c.problem), std::string::npos)
                << seen[seen.size() - 2];
        }
        EXPECT_EQ(list(d)->list()->GetItemCount(), 2);
        // No answer is queued because refused shares leave the list unchanged, and Exit then
        // closes without a question.
        click(list(d)->exitButton());
    });
    EXPECT_EQ(readBytes(path()), file_);
}

TEST_F(ShareDialogTest, TheFolderChooserProposesTheLastPathElementAsName) {
    const struct {
        const char* folder;
        const char* name;
    } cases[] = {{"/srv/media/films", "films"},
                 {"\\srv\\media\\music", "music"},
                 {"/srv//media//", ""},
                 {"/", ""}};
    // Backslashes separate elements as '/' does. The name is what follows the last separator, so
    // "/srv//media//" gives an empty name, not "media".
    for (const auto& c : cases) EXPECT_EQ(proposedShareName(c.folder), c.name) << c.folder;

    open();
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        answers.push([&](wxDialog* e) {
            // A cancelled chooser changes nothing.
            answers.push(wxID_CANCEL);
            click(admintest::buttonLabelled(e, "Folder"));
            EXPECT_EQ(answers.seen().back(), " | Select a directory");
            EXPECT_EQ(box(e, "Real path")->GetValue(), "");
            // With nothing entered, the editor closes without the discard question, so no Yes is
            // queued.
            e->Close();
        });
        click(list(d)->newButton());
        click(list(d)->exitButton());
    });
}

TEST_F(ShareDialogTest, RefusalsAndQuestionsSpeakTheChosenLanguage) {
    // Written before open(), so that the window already starts in Chinese.
    ASSERT_TRUE(prog_.write("Langset.ini", "[Language_set]\r\nDefault_language=1\r\n"));
    open();
    using admintest::chineseText;
    const struct {
        std::string name, folder;
    } cases[] = {{"rel", "relative/folder"},
                 {"gone", films_ + "/missing"},
                 {"a/b", films_},
                 {"nofolder", ""},
                 {"music", films_}};
    gui::DialogAnswers answers;
    openList(answers, [&](wxDialog* d) {
        for (const auto& c : cases) {
            answers.push([&](wxDialog* e) {
                // fill() looks boxes up by their English labels, which this window does not show,
                // so the labels come from the Chinese texts. The last case, "music", takes the
                // name of row 1 and brings up the duplicate refusal.
                box(e, chineseText("List_share", "Col_mapname").c_str())
                    ->SetValue(admin::fromUtf8(c.name));
                box(e, chineseText("List_share", "Col_realdir").c_str())
                    ->SetValue(admin::fromUtf8(c.folder));
                answers.push(wxID_OK);
                click(admintest::buttonLabelled(e, chineseText("Common_String", "Button_Save")));
                EXPECT_TRUE(e->IsShown()) << c.name;
                answers.push(wxID_YES);
                click(admintest::buttonLabelled(e, chineseText("Common_String", "Button_Cancel")));
            });
            click(list(d)->newButton());
            admintest::expectRefusalAndQuestionInChinese(answers, {c.name, c.folder});
        }
        EXPECT_EQ(list(d)->list()->GetItemCount(), 2);
        click(list(d)->exitButton());
    });
    EXPECT_EQ(readBytes(path()), file_);
}

TEST_F(ShareDialogTest, ChineseTextsFitTheDialogs) {
    ASSERT_TRUE(prog_.write("Langset.ini", "[Language_set]\r\nDefault_language=1\r\n"));
    open();
    shootListAndEditor(admin::kIdResource, "shares-chinese");
}

}  // namespace

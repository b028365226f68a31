// The fixed pop-ups, the binding of the menu ids, the task, local and thread commands, the
// Ctrl+Alt keys, the remote commands' rules and the settings export and import.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/mainwindow/commands.h"
#include "client/mainwindow/menus.h"
#include "stores/inirw.h"
#include "tests/client/mainwindow/client_fixture.h"

namespace {

namespace fs = std::filesystem;
using clienttest::ClientFrameTest;
using clienttest::TestFrame;
using clienttest::utf8;
using I = norvoc::MenuId;
using norvoc::menuIdValue;
namespace gui = norvo_test::gui;

// Reads the file byte for byte. A file that cannot be opened gives an empty string, not an error,
// so a check that some text is absent would pass on a missing file; the password checks below
// therefore stand beside a check that other text is present in the same file.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- pop-up texts ------------------------------------------------------------------------------

TEST(FixedPopups, LabelsComeTrimmedFromTheLanguageFileOrAsEnglishDefaults) {
    norvo_test::TempFolder temp("norvoc-popups");
    const std::string lang = temp.file("lang.ini");
    // Two of the six keys are written. The Remove value is blanks alone, which trim to nothing, so
    // the English default must take its place; the Restart value has a blank and tabs around it
    // and must come out as "Again". The four keys left out take their defaults.
    ASSERT_TRUE(norvo_test::writeBytes(lang,
                                       "[TaskPop_Menu]\nPopTask_Remove=   \n"
                                       "PopTask_Restart= \tAgain\t\n"));
    ZR_IniRW ini;
    ini.autoSave = 0;
    ASSERT_TRUE(ini.load(lang));
    const auto task = norvoc::fixedPopupLabels(ini, norvoc::kTaskPopupSection,
                                               norvoc::fixedPopupItems(norvoc::CommandMenu::kTask));
    // Compared as an ordered list of pairs, so a label attached to the wrong id or an entry out of
    // place fails as well as a wrong text.
    const std::vector<std::pair<int, std::string>> want = {
        {menuIdValue(I::kTaskOpen), "Open"},
        {menuIdValue(I::kTaskRemove), "Remove"},
        {menuIdValue(I::kTaskRestart), "Again"},
        {menuIdValue(I::kTaskRestartContinue), "Restart(continue)"},
        {menuIdValue(I::kTaskStart), "Start"},
        {menuIdValue(I::kTaskRefresh), "Refresh"}};
    EXPECT_EQ(task, want);

    // "Upload (continue)" stands third though its id is the highest; Start comes before Stop.
    std::vector<int> local, thread;
    // Ids are compared here, not labels, because the order of the entries is what is checked.
    for (const auto& i : norvoc::fixedPopupItems(norvoc::CommandMenu::kLocal))
        local.push_back(i.id);
    for (const auto& i : norvoc::fixedPopupItems(norvoc::CommandMenu::kThread))
        thread.push_back(i.id);
    EXPECT_EQ(local,
              (std::vector<int>{menuIdValue(I::kLocalUpload), menuIdValue(I::kLocalSync),
                                menuIdValue(I::kLocalUploadContinue), menuIdValue(I::kLocalRefresh),
                                menuIdValue(I::kLocalMakeDir), menuIdValue(I::kLocalRename),
                                menuIdValue(I::kLocalDelete), menuIdValue(I::kLocalClearInfo)}));
    EXPECT_EQ(thread, (std::vector<int>{menuIdValue(I::kThreadStart), menuIdValue(I::kThreadStop),
                                        menuIdValue(I::kThreadRefresh)}));
}

// ---- local file commands -----------------------------------------------------------------------

TEST(LocalCommands, RenameNeverReplacesAndIgnoresUnusableNames) {
    norvo_test::TempFolder temp("norvoc-rename");
    const std::string dir = temp.file("d");
    fs::create_directories(dir);
    ASSERT_TRUE(norvo_test::writeBytes(dir + "/a.txt", "A"));
    ASSERT_TRUE(norvo_test::writeBytes(dir + "/b.txt", "B"));
    using R = norvoc::LocalRename;
    // The same name, a colon and a line break are turned down as kIgnored, a result kept apart
    // from kFailed, which stands for a rename that was tried on a usable name. The file keeps its
    // name through these calls, so the later ones can still use a.txt.
    EXPECT_EQ(norvoc::renameLocalEntry(dir, "a.txt", "a.txt"), R::kIgnored);
    EXPECT_EQ(norvoc::renameLocalEntry(dir, "a.txt", "a:b"), R::kIgnored);
    EXPECT_EQ(norvoc::renameLocalEntry(dir, "a.txt", "x\ny"), R::kIgnored);
    // A plain POSIX rename would silently replace b.txt, so the taken name has to be noticed
    // first. The content is read back because the result alone would not show that B survived.
    EXPECT_EQ(norvoc::renameLocalEntry(dir, "a.txt", "b.txt"), R::kFailed);
    EXPECT_EQ(readAll(dir + "/b.txt"), "B");
    // The folder is given with a trailing slash here and without one above; both forms must work,
    // and the joined path must not get a second slash.
    EXPECT_EQ(norvoc::renameLocalEntry(dir + "/", "a.txt", "c.txt"), R::kDone);
    EXPECT_EQ(readAll(dir + "/c.txt"), "A");
    EXPECT_FALSE(fs::exists(dir + "/a.txt"));
    EXPECT_EQ(norvoc::localEntryPath(dir + "/", "new"), dir + "/new");
}

// ---- the window ---------------------------------------------------------------------------------

class MenuFrame : public ClientFrameTest {
protected:
    // Puts made-up entries in the local pane without reading the disk, so that a test knows which
    // row holds which name. The entries go in before the row count, since the rows take their text
    // from them. The caller must create the files it wants a command to find.
    void showLocal(const std::vector<ZRC_ftpres>& entries) {
        frame()->editLocalPane().setEntries(entries);
        wxListCtrl* list = frame()->localList();
        list->DeleteAllItems();
        list->SetItemCount(static_cast<long>(entries.size()));  // the rows show the entries
    }
};

// Sends the ids in turn to a window that has no connection and compares the whole log after each
// one, so a command that starts to log or ask something while disconnected is caught here.
TEST_F(MenuFrame, EveryIdDisconnectedHasItsEffectOrNone) {
    TestFrame* f = open();
    gui::DialogAnswers answers;  // every dialog that opens is cancelled
    f->mainSet().Local_dir = temp_.file("local");
    fs::create_directories(f->mainSet().Local_dir);
    f->appendOpened("one.mp4");
    // Read before the walk, because the toggle command changes it on the way. The expected line
    // names the new state: a record of 1 gives "Disable", 0 gives "Enable".
    const uint8_t record = f->mainSet().Record_Pass;
    // Counts through the range by number, so an id added between the first and last is covered
    // without a change here, and fails if it logs a line that is not listed below.
    for (int id = norvoc::menuIdValue(norvoc::kFirstMenuId);
         id <= norvoc::menuIdValue(norvoc::kLastMenuId); ++id) {
        // Opening the data folder would start the desktop's file manager.
        if (id == menuIdValue(I::kOpenDataFolder)) continue;
        // Emptied for each id, so that log() holds the lines of this command alone.
        f->clearLog();
        menu(id);
        std::vector<std::string> want;
        if (id == menuIdValue(I::kToggleDebug)) want = {"Debugmode:Enable"};
        if (id == menuIdValue(I::kNothingChanged)) want = {"Nothing changed in windows"};
        if (id == menuIdValue(I::kToggleRecordPassword))
            want = {std::string("Record password to config file : ") +
                    (record ? "Disable" : "Enable")};
        EXPECT_EQ(log(), want) << id;
    }
    // The walk meets the toggle once, so the setting ends opposite to where it began.
    EXPECT_EQ(f->mainSet().Record_Pass, record ? 0 : 1);
    // Only the local make-dir dialog and the two settings files' dialogs opened (cancelled):
    // nothing else asks while disconnected.
    ASSERT_EQ(answers.seen().size(), 3u);
    // The dialogs are seen in the order of the ids; index 0 is the make-dir dialog, whose title is
    // not checked.
    EXPECT_TRUE(answers.seen()[1].ends_with("Open XYZ file")) << answers.seen()[1];
    EXPECT_TRUE(answers.seen()[2].ends_with("Output norvoc config file")) << answers.seen()[2];
    // The settings import and export do nothing at all while connected.
    f->setConnected(true);
    // No new answer is needed: a dialog opened by either command would raise the count above
    // three.
    menu(I::kImportSettings);
    menu(I::kExportSettings);
    f->setConnected(false);
    EXPECT_EQ(answers.seen().size(), 3u);
    // The row added before the walk is gone, so one of the commands cleared the list of opened
    // files.
    EXPECT_EQ(f->openedList()->GetCount(), 0u);
}

// Sends real key presses through the display, so the key bindings are tested together with the
// commands behind them.
TEST_F(MenuFrame, KeysToggleDebugAndRecordAndLogTheirLines) {
    TestFrame* f = open();
    const std::string display = gui::sharedDisplay().name();
    // The keys go to whichever window has the focus; without this they could miss the frame.
    ASSERT_TRUE(gui::focusWindow(f));
    f->clearLog();
    // The failed assertion inside leaves only this lambda, not the test. The events run after each
    // key so that its command has finished before the next key or check.
    auto press = [&](const char* key) {
        ASSERT_TRUE(gui::xdotool(display, {"key", std::string("ctrl+alt+") + key}));
        gui::runEvents(200);
    };
    press("m");
    // Pressed twice to see both directions: the first press logs Enable, the second Disable, and
    // debug mode ends as it began.
    press("d");
    press("d");
    const uint8_t record = f->mainSet().Record_Pass;
    press("r");
    EXPECT_EQ(f->mainSet().Record_Pass, record ? 0 : 1);
    const std::vector<std::string> want = {
        "Nothing changed in windows", "Debugmode:Enable", "Debugmode:Disable",
        std::string("Record password to config file : ") + (record ? "Disable" : "Enable")};
    EXPECT_EQ(log(), want);
    f->appendOpened("clip.mp4");
    press("c");
    EXPECT_EQ(f->openedList()->GetCount(), 0u);
}

// Ids 100 to 104 stand in rows 0 to 4. Removing rows 1 and 3 from the lowest up would take 101,
// then find 104 in row 3 and leave 100, 102, 103; from the highest down it leaves 100, 102, 104.
TEST_F(MenuFrame, TaskRemoveTakesTheSelectedSuccessRowsHighestFirst) {
    TestFrame* f = open();
    for (int i = 0; i < 5; ++i) {
        ZR_QornClient_Taskdata t;
        t.taskId = 100 + i;
        t.names = "f" + std::to_string(i);
        // A task must be queued before it can be ended; ending it with the done result moves it to
        // the success list.
        f->editTaskLists().queue(t);
        norvoc::TaskOutcome done;
        done.result = kTaskResultDone;
        f->editTaskLists().end(t.taskId, done, 1000, false);
    }
    // The category is chosen before the list is filled, so that the rows, and the selection made
    // next, belong to the finished tasks.
    f->taskCategory()->SetSelection(1);
    f->MainFrame_ShowTaskList(-1);
    ASSERT_EQ(f->taskList()->GetItemCount(), 5);
    select(f->taskList(), {1, 3});
    menu(I::kTaskRemove);
    std::vector<int> left;
    for (const auto& t : f->taskLists().done()) left.push_back(t.taskId);
    EXPECT_EQ(left, (std::vector<int>{100, 102, 104}));
    EXPECT_EQ(f->taskList()->GetItemCount(), 3);
    // Restart needs a connection and the failed list; with the success list shown nothing moves.
    f->setConnected(true);
    // With the connection flag set and a row selected, the list shown is the one reason left for
    // Restart to do nothing.
    select(f->taskList(), {0});
    menu(I::kTaskRestart);
    EXPECT_EQ(f->taskLists().done().size(), 3u);
    EXPECT_TRUE(f->taskLists().pending().empty());
}

// Runs the three commands on real files, with each dialog's answer queued before the command,
// since the command waits in its modal dialog until it is answered.
TEST_F(MenuFrame, LocalMakeDirRenameAndDelete) {
    TestFrame* f = open();
    const std::string dir = temp_.file("local");
    const std::string outside = temp_.file("outside");
    fs::create_directories(dir + "/tree/sub");
    fs::create_directories(outside);
    ASSERT_TRUE(norvo_test::writeBytes(outside + "/keep.txt", "keep"));
    // The link leads out of the tree that is deleted later; a delete that followed it would take
    // keep.txt along.
    fs::create_directory_symlink(outside, dir + "/tree/link");
    ASSERT_TRUE(norvo_test::writeBytes(dir + "/a.txt", "A"));
    ASSERT_TRUE(norvo_test::writeBytes(dir + "/b.txt", "B"));
    f->mainSet().Local_dir = dir + "/";
    gui::DialogAnswers answers;

    answers.push(typeAndOk("new"));
    menu(I::kLocalMakeDir);
    EXPECT_TRUE(fs::is_directory(dir + "/new"));
    // The folder exists by now, so the same name must be reported as a failure instead of passing
    // unnoticed.
    answers.push(typeAndOk("new"));
    f->clearLog();
    menu(I::kLocalMakeDir);
    EXPECT_EQ(log(), std::vector<std::string>{"Failed to make dir"});

    // Row 0 is the parent entry, row 1 the file to rename and row 2 the tree to delete.
    showLocal({{1, 0, 0, 0, ".."}, {1, 1, 1, 0, "a.txt"}, {1, 0, 0, 0, "tree"}});
    select(f->localList(), {1});
    answers.push(typeAndOk("b.txt"));
    f->clearLog();
    menu(I::kLocalRename);
    EXPECT_EQ(log(), std::vector<std::string>{"Failed to rename"});
    EXPECT_EQ(readAll(dir + "/b.txt"), "B");
    // The refused rename left a.txt in place and its row selected, so the command can run again
    // without a new selection.
    answers.push(typeAndOk("c.txt"));
    menu(I::kLocalRename);
    EXPECT_EQ(readAll(dir + "/c.txt"), "A");

    // Deleting the tree removes its link to the outside folder without following it.
    select(f->localList(), {0, 2});
    answers.push(wxID_YES);
    menu(I::kLocalDelete);
    EXPECT_FALSE(fs::exists(dir + "/tree"));
    EXPECT_EQ(readAll(outside + "/keep.txt"), "keep");
    // An answer still waiting would mean that a command had skipped its question.
    EXPECT_EQ(answers.pending(), 0u);
}

TEST_F(MenuFrame, PopupsHoldTheirItemsAndStopClientReleasesEverything) {
    TestFrame* f = open();
    // GetItemLabelText leaves out mnemonic marks and accelerator text, so the plain words can be
    // compared.
    auto labels = [](wxMenu* m) {
        std::vector<std::string> out;
        for (wxMenuItem* i : m->GetMenuItems()) out.push_back(utf8(i->GetItemLabelText()));
        return out;
    };
    EXPECT_EQ(labels(f->localPopup()),
              (std::vector<std::string>{"Upload", "Sync", "Upload (continue)", "Refresh",
                                        "Make dir", "Rename", "Delete", "Clear info"}));
    EXPECT_EQ(labels(f->threadPopup()), (std::vector<std::string>{"Start", "Stop", "Refresh"}));
    EXPECT_EQ(f->taskPopup()->GetMenuItemCount(), 6u);
    f->MainFrame_StopClient();
    EXPECT_EQ(f->localPopup(), nullptr);
    EXPECT_EQ(f->taskPopup(), nullptr);
    EXPECT_EQ(f->threadPopup(), nullptr);
    EXPECT_EQ(f->waitDialog(), nullptr);
    EXPECT_EQ(f->timer(), nullptr);
    EXPECT_EQ(f->engine(), nullptr);
    EXPECT_FALSE(f->connection().connected());
    // The first stop left null pointers behind, so the second must cope with them and not release
    // anything twice.
    f->MainFrame_StopClient();  // a second stop finds nothing left
}

// The remote pop-up of a backup log-in to 4.30 holds its labels in their order, and its three
// sub-menus theirs; on the screen it opens as a real menu (the screenshot shows it).
TEST_F(MenuFrame, RemotePopupHoldsItsLabelsInOrderAndOpensOnTheScreen) {
    TestFrame* f = open();
    auto labels = [](wxMenu* m) {
        std::vector<std::string> out;
        for (wxMenuItem* i : m->GetMenuItems()) out.push_back(utf8(i->GetItemLabelText()));
        return out;
    };
    using Labels = std::vector<std::string>;
    // Built directly from a version number and the backup flag, so no log-in is needed. 430 stands
    // for 4.30.
    f->MainFrame_BuildRemotePopup(430, true);
    ASSERT_NE(f->remotePopup(), nullptr);
    EXPECT_EQ(labels(f->remotePopup()),
              (Labels{"Root dir", "Refresh", "Play", "Download", "Sync", "Download (continue)",
                      "Open", "Rename", "Delete", "Noop", "Find", "Play subtitle", "Make dir",
                      "Get bbs", "Add bbs", "Speed test", "Remote", "Expert", "Admin tool"}));
    // Checked first because the lines below call through these pointers.
    for (int which = 0; which < 3; ++which) ASSERT_NE(f->remoteSubmenuItem(which), nullptr);
    EXPECT_EQ(labels(f->remoteSubmenuItem(0)->GetSubMenu()),
              (Labels{"Remote copy", "Remote paste", "Remote move"}));
    EXPECT_EQ(labels(f->remoteSubmenuItem(1)->GetSubMenu()),
              (Labels{"File hash", "Easy Backup", "Status info", "Dir check"}));
    EXPECT_EQ(labels(f->remoteSubmenuItem(2)->GetSubMenu()),
              (Labels{"Server information", "Send mail", "Server backup", "Clear maps", "Snapshot",
                      "Online user", "Login list", "Bad user", "Ip list", "User list", "Cpu test",
                      "CRC benchmark", "Restart", "Shutdown"}));

    // While the menu is open a timer saves the screen and closes it with Escape.
    const std::string display = gui::sharedDisplay().name();
    const std::string path = gui::outputFolder("client_mainwindow") + "remote-popup.png";
    ASSERT_TRUE(gui::focusWindow(f));
    bool saved = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        saved = gui::saveScreenPng(display, path);
        gui::xdotool(display, {"key", "Escape"});
    });
    // Started before PopupMenu, which returns only once the menu has closed; the timer fires
    // inside the menu's own loop. Without its Escape the test would hang there. The handler may
    // use the locals by reference, as they outlive that call.
    timer.StartOnce(700);
    f->PopupMenu(f->remotePopup(), 10, 10);
    EXPECT_TRUE(saved) << path;
}

// One round trip: export, change the settings, try a file that must be refused, then import the
// exported one and look for the old values in the records, the controls and the saved files.
TEST_F(MenuFrame, SettingsExportAndImportGoThroughTheirFileDialogs) {
    TestFrame* f = open();
    f->mainSet().Server_addr = "files.example";
    f->mainSet().Port_num = 2121;
    f->mainSet().User_name = "ann";
    f->mainSet().Pass_word = "pw-secret-1";
    f->options().Server_address = "pop.example";
    const std::string exported = temp_.file("Norvo_config.txt");
    const std::string refused = temp_.file("other.txt");
    ASSERT_TRUE(norvo_test::writeBytes(refused, "[NV_Config]\nNorvo_set=2\nServer_Addr=x\n"));
    gui::DialogAnswers answers;
    answers.pushFile(exported);
    menu(I::kExportSettings);
    const std::string text = readAll(exported);
    EXPECT_NE(text.find("Server_Addr=files.example"), std::string::npos) << text;
    // The password must not be readable in the export, yet the import below brings it back, so it
    // is stored there in another form and not dropped.
    EXPECT_EQ(text.find("pw-secret-1"), std::string::npos);

    // What the import replaces must show: the records and the bar are changed first.
    f->mainSet().Server_addr = "changed";
    f->mainSet().Pass_word.clear();
    f->options().Server_address = "changed";
    // The controls must show "changed" too, or the check after the refused import could not tell
    // an untouched bar from one filled again.
    f->MainFrame_SettingsToControls();
    // Taken just before the refused import, so an equal text afterwards shows that the refusal
    // wrote nothing to this file.
    const std::string savedBefore = readAll(data("NorvoMain.ini"));
    answers.pushFile(refused);
    menu(I::kImportSettings);
    EXPECT_EQ(lastLog(), "Unknown config file,restore failed.");
    EXPECT_EQ(f->mainSet().Server_addr, "changed");
    EXPECT_EQ(utf8(f->m_textAddress->GetValue()), "changed");
    EXPECT_EQ(readAll(data("NorvoMain.ini")), savedBefore);

    answers.pushFile(exported);
    menu(I::kImportSettings);
    EXPECT_EQ(f->mainSet().Server_addr, "files.example");
    EXPECT_EQ(f->mainSet().Pass_word, "pw-secret-1");
    EXPECT_EQ(f->options().Server_address, "pop.example");
    // The test does not fill the controls again itself, so these values show that the import did.
    EXPECT_EQ(utf8(f->m_textAddress->GetValue()), "files.example");
    EXPECT_EQ(utf8(f->m_textPort->GetValue()), "2121");
    EXPECT_EQ(utf8(f->m_textUsername->GetValue()), "ann");
    // Both settings files are written at once, the secrets sealed there too.
    EXPECT_NE(readAll(data("NorvoMain.ini")).find("files.example"), std::string::npos);
    EXPECT_NE(readAll(data("NorvoSet.ini")).find("pop.example"), std::string::npos);
    EXPECT_EQ(readAll(data("NorvoMain.ini")).find("pw-secret-1"), std::string::npos);

    // In the order of the commands: the export, the refused import, the accepted one. The count is
    // asserted before the titles are indexed.
    const char* const asked[] = {"Output norvoc config file", "Open XYZ file", "Open XYZ file"};
    ASSERT_EQ(answers.seen().size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(answers.seen()[i].ends_with(asked[i])) << answers.seen()[i];
}

}  // namespace

// The main window's start-up and close: the data folder and the settings files of a first
// start, their first-start sources, the language file's texts, icons, columns and menu, the
// saved size, the close requests and the exit sequence.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <wx/display.h>
#include <wx/imaglist.h>
#include <wx/statusbr.h>
#include <wx/uiaction.h>

#include "client/engine/mainset.h"
#include "client/engine/qornclient.h"
#include "client/mainwindow/events.h"
#include "tests/client/mainwindow/client_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace clienttest;
using I = norvoc::MenuId;
using norvo_test::readBytes;
using norvoc::menuIdValue;

// Gives the permission bits with the set-id and sticky bits, so a stray one also breaks a
// comparison with 0600 or 0700. A path that cannot be read gives 0, which matches neither.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

// A saved size is taken from 847 x 680 up to one pixel below the screen in both directions;
// otherwise 1000 x 720 is used. On a screen 1023 wide the answer is 0 x 0 whatever was saved, even
// where the saved size is larger than the screen.
TEST(ClientWindowSize, SavedSizeIsTakenOnlyWhenItIsUsableAndFitsTheScreen) {
    struct Case {
        // Saved width and height, then those of the screen, then the expected ones.
        int w, h, sw, sh, ew, eh;
    };
    const std::vector<Case> cases = {
        {1920, 1080, 1920, 1080, 1000, 720},  // not below the screen (a maximised window)
        {1919, 1079, 1920, 1080, 1919, 1079},
        {400, 700, 1920, 1080, 1000, 720},  // a width of 400 is too small
        {401, 201, 1920, 1080, 1000, 720},  // too small for the panes
        {847, 680, 1920, 1080, 847, 680},
        {846, 900, 1920, 1080, 1000, 720},
        {900, 679, 1920, 1080, 1000, 720},
        {900, 200, 1920, 1080, 1000, 720},
        {0, 0, 1024, 768, 1000, 720},
        {0, 0, 1023, 768, 0, 0},
        {1920, 1080, 1023, 768, 0, 0},
        {2000, 900, 1920, 1080, 1000, 720},
    };
    for (const Case& c : cases) {
        const norvoc::WindowSize s = norvoc::startWindowSize(c.w, c.h, c.sw, c.sh);
        EXPECT_EQ(s.width, c.ew) << c.w << "x" << c.h << " on " << c.sw << "x" << c.sh;
        EXPECT_EQ(s.height, c.eh) << c.w << "x" << c.h << " on " << c.sw << "x" << c.sh;
    }
}

TEST_F(ClientFrameTest, FirstStartMakesPrivateSettingsFromTheirFirstSources) {
    // A legacy last-settings file with a clear password, first options, and a temp folder with
    // something left in it.
    ASSERT_TRUE(writeData("lastset.ini",
                          "[NV_Dlg]\r\nServer_Addr= 10.0.0.5 \r\nServer_Port=x\r\n"
                          "User_name=bob\r\nPass_word=clear-secret\r\n"));
    // The old keys go to fields of other names: Stream_Player fills Prog_media and Server_id fills
    // Shake_code, both checked below.
    ASSERT_TRUE(
        writeData("Progset.ini", "[NVProg_set]\r\nStream_Player=/usr/bin/mpv\r\nServer_id=77\r\n"));
    std::filesystem::create_directories(data("temp/sub"));
    ASSERT_TRUE(writeData("temp/sub/left.srt", "x"));
    ASSERT_TRUE(writeData("temp/old.srt", "x"));
    ASSERT_TRUE(norvo_test::writeBytes(temp_.file("target.txt"), "t"));
    // The link leads out of the temp folder, so a clean-up that followed it would remove or empty
    // a file that is not the program's own.
    std::filesystem::create_symlink(temp_.file("target.txt"), data("temp/link.srt"));
    ::chmod(data().c_str(), 0755);
    open();

    // The folder was opened up to 0755 before the start, so this shows that an existing folder is
    // tightened too, not just a new one.
    EXPECT_EQ(modeOf(data()), 0700u);
    EXPECT_EQ(modeOf(data("temp")), 0700u);
    // The files and links left in temp go; a link's target and a subfolder stay.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data("temp/link.srt"))));
    EXPECT_FALSE(std::filesystem::exists(data("temp/old.srt")));
    EXPECT_EQ(readBytes(temp_.file("target.txt")), "t");
    EXPECT_EQ(readBytes(data("temp/sub/left.srt")), "x");
    EXPECT_EQ(modeOf(data("NorvoSet.ini")), 0600u);
    EXPECT_EQ(modeOf(data("NorvoMain.ini")), 0600u);
    EXPECT_EQ(frame()->options().Prog_media, "/usr/bin/mpv");
    EXPECT_EQ(frame()->options().Shake_code, 77u);
    // The blanks around the address are gone. The port below was "x", which is no number, so it
    // falls back to 21.
    EXPECT_EQ(frame()->mainSet().Server_addr, "10.0.0.5");
    EXPECT_EQ(frame()->mainSet().Port_num, 21u);
    EXPECT_EQ(frame()->mainSet().User_name, "bob");
    const std::string saved = readBytes(data("NorvoMain.ini"));
    EXPECT_NE(saved.find("bob"), std::string::npos);
    EXPECT_EQ(saved.find("clear-secret"), std::string::npos) << "the password is stored protected";
    ZRC_MainSetCalss back;
    // data() ends in a slash and the key folder is given without it. The stored password has to be
    // read back with the key folder of the window that saved it.
    back.keyFolder = data().substr(0, data().size() - 1);
    ASSERT_TRUE(back.LoadFromFile(data("NorvoMain.ini").c_str()));
    // Together with the search above, this shows that the clear password of the old file was taken
    // over and is stored in a form that can be turned back.
    EXPECT_EQ(back.Pass_word, "clear-secret");
    EXPECT_NE(readBytes(data("NorvoSet.ini")).find("/usr/bin/mpv"), std::string::npos);

    // The banner ends the start-up, in the log list and in the trace.
    const auto lines = log();
    ASSERT_GE(lines.size(), 1u);
    // A build without a web address shows none.
    if (*WQorncMyFramemain::helpPageAddress() == '\0') {
        EXPECT_EQ(lines.back(), "Norvo client program version:1.60 [1076]");
    }
    // rfind from position 0 matches at the start of the line alone, so this looks for lines that
    // begin with the web site text, not for ones that contain it.
    for (const std::string& l : lines) EXPECT_NE(l.rfind("Web site: [", 0), 0u) << l;
    const auto trace = norvo_test::readLines(trace_);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "log Norvo client program version:1.60 [1076]"),
              trace.end());
    EXPECT_NE(frame()->engine(), nullptr);
    shot("first-start.png");
}

// Each settings file that exists shuts out its own first-start source: NorvoSet.ini stands before
// Progset.ini, and NorvoMain.ini before lastset.ini. The sources hold differing values, so a wrong
// read would show.
TEST_F(ClientFrameTest, ExistingSettingsAreReadAndTheirSourcesLeftAlone) {
    ASSERT_TRUE(writeData("NorvoSet.ini", "[NorvoC_Cfg]\r\nIcon_big=1\r\n"));
    ASSERT_TRUE(writeData("Progset.ini", "[NVProg_set]\r\nStream_Player=/usr/bin/mpv\r\n"));
    ZRC_MainSetCalss saved;
    saved.keyFolder = data().substr(0, data().size() - 1);
    // 1100 x 700 is above the smallest usable size, 847 x 680, so the window should take it
    // unchanged, as checked below, on a screen that is larger.
    saved.Main_width = 1100;
    saved.Main_height = 700;
    saved.Last_itemnum = 40;
    saved.Server_addr = "server.example";
    ASSERT_TRUE(saved.SaveToFile(data("NorvoMain.ini").c_str()));
    ASSERT_TRUE(writeData("lastset.ini", "[NV_Dlg]\r\nServer_Addr=10.0.0.5\r\n"));
    open();
    EXPECT_EQ(frame()->options().Icon_big, 1);
    // Progset.ini's player is a first-start source, left alone; no player of the machine is
    // searched for.
    EXPECT_EQ(frame()->options().Prog_media, "");
    EXPECT_EQ(frame()->mainSet().Server_addr, "server.example");
    // The saved item number goes to the remote pane. 40 comes back as it is, while a low one such
    // as 9 does not; see the test of position sixteen.
    EXPECT_EQ(frame()->remotePane().rememberedItem(), 40);
    EXPECT_EQ(frame()->GetSize(), wxSize(1100, 700));
    // Large status icons with Icon_big on.
    int w = 0, h = 0;
    ASSERT_NE(frame()->taskList()->GetImageList(wxIMAGE_LIST_SMALL), nullptr);
    frame()->taskList()->GetImageList(wxIMAGE_LIST_SMALL)->GetSize(0, w, h);
    // The pair of this check is in the test without a language file, where the option is off and
    // the icons are 16 wide.
    EXPECT_EQ(w, 32);
}

// Saved column widths come back as saved, at 1024 x 768 and 1920 x 1080 windows: the remote
// name column's 240, the local size column's too small 24 at the width its title needs.
TEST_F(ClientFrameTest, SavedColumnWidthsComeBack) {
    for (const wxSize size : {wxSize(1024, 768), wxSize(1920, 1080)}) {
        SCOPED_TRACE(size.x);
        // The window that would make the data folder is not open yet, and the record is saved into
        // it first.
        std::filesystem::create_directories(data());
        ZRC_MainSetCalss saved;
        saved.keyFolder = data().substr(0, data().size() - 1);
        saved.Main_width = size.x;
        saved.Main_height = size.y;
        // Lists are indexed by column: 240 is remote column 1 and, in the next line, 24 is local
        // column 3. These are the two columns checked below.
        saved.Ftp_List = {50, 240, 50, 160, 150, 180};
        saved.Local_List = {45, 180, 50, 24, 120, 180};
        ASSERT_TRUE(saved.SaveToFile(data("NorvoMain.ini").c_str()));
        open();
        gui::runEvents(300);
        EXPECT_EQ(frame()->remoteList()->GetColumnWidth(1), 240);
        wxListItem title;
        title.SetMask(wxLIST_MASK_TEXT);
        ASSERT_TRUE(frame()->localList()->GetColumn(3, title));
        const int sizeWidth = frame()->localList()->GetColumnWidth(3);
        // The title is measured instead of fixed, since its width depends on the font. The 12
        // leaves room beside the text, and the bound of 160 below catches a column that was simply
        // reset or stretched.
        EXPECT_GE(sizeWidth, frame()->localList()->GetTextExtent(title.GetText()).x + 12);
        EXPECT_LT(sizeWidth, 160);
        shot("column-widths-" + std::to_string(size.x) + ".png");
        // Saved again on exit as the user gave them, not as the window's room widened them:
        // the next start, at any size, shows the same.
        menu(wxID_EXIT);
        ZRC_MainSetCalss back;
        back.keyFolder = saved.keyFolder;
        ASSERT_TRUE(back.LoadFromFile(data("NorvoMain.ini").c_str()));
        EXPECT_EQ(back.Ftp_List, saved.Ftp_List);
        // Local column 3 was shown wider than 24, yet 24 must be in the file. Widths on the screen
        // and widths to save are thus kept apart, or each start would write back its own
        // adjustments.
        EXPECT_EQ(back.Local_List, saved.Local_List);
        // Lets the closed window finish before the next round opens another on the same data
        // folder.
        gui::runEvents(100);
    }
}

TEST_F(ClientFrameTest, WithoutALanguageFileTheEnglishTextsStay) {
    open();
    // The form's title stands alone here. The version is added when the language file names the
    // program, as the next test shows.
    EXPECT_EQ(utf8(frame()->GetTitle()), "WQornc");
    EXPECT_EQ(utf8(frame()->menuBar()->GetMenuLabelText(0)), "<System>");
    // The order counts: items are looked up by position, then compared by id and label.
    const std::vector<std::pair<int, const char*>> items = {
        {2001, "Config"}, {2002, "Site"}, {5014, "Help"}, {5006, "Exit"}};
    ASSERT_EQ(frame()->systemMenu()->GetMenuItemCount(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        wxMenuItem* item = frame()->systemMenu()->FindItemByPosition(i);
        EXPECT_EQ(item->GetId(), items[i].first);
        EXPECT_EQ(utf8(item->GetItemLabelText()), items[i].second);
        // Site, 2002, is the one entry that starts disabled, in line with the disabled sites box
        // below.
        EXPECT_EQ(item->IsEnabled(), items[i].first != 2002);
    }
    EXPECT_FALSE(frame()->sites()->IsEnabled());
    ASSERT_EQ(frame()->taskCategory()->GetCount(), 3u);
    EXPECT_EQ(utf8(frame()->taskCategory()->GetString(0)), "Task wait");
    EXPECT_EQ(utf8(frame()->taskCategory()->GetString(1)), "Task success");
    EXPECT_EQ(utf8(frame()->taskCategory()->GetString(2)), "Task fail");
    EXPECT_EQ(frame()->taskCategory()->GetSelection(), 0);
    EXPECT_EQ(frame()->taskList()->GetColumnCount(), 12);
    EXPECT_EQ(frame()->threadList()->GetColumnCount(), 5);
    EXPECT_EQ(frame()->localList()->GetColumnCount(), 6);
    EXPECT_EQ(frame()->remoteList()->GetColumnCount(), 6);
    // Small status and file icons with Icon_big off; the window icon is set.
    int w = 0, h = 0;
    frame()->taskList()->GetImageList(wxIMAGE_LIST_SMALL)->GetSize(0, w, h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(frame()->localList()->GetImageList(wxIMAGE_LIST_SMALL)->GetImageCount(), 11);
    EXPECT_TRUE(frame()->GetIcon().IsOk());
    EXPECT_EQ(frame()->uiTexts()[norvoc::kTextConnect], "Connect");
}

TEST_F(ClientFrameTest, TheLanguageFileRelabelsTheWindow) {
    // Langset.ini selects the language by number, and 5 leads to NorvoLangDe.ini in the program's
    // config folder. Without this file the German texts would not be asked for.
    ASSERT_TRUE(writeConfig("Langset.ini", "[Language_set]\r\nDefault_language=5\r\n"));
    ASSERT_TRUE(
        writeConfig("NorvoLangDe.ini",
                    "[Main_Frame]\r\nStatic_Progname=Norvo Klient \r\nStatic_ServerAddress=Adresse "
                    "des Servers:\r\n"
                    "Static_ServerPort=   \r\nCheck_TLS=TLS an\r\nStatic_TaskWait=Wartend\r\n"
                    "Static_FtpDir=Fernordner: \r\n"
                    "[Main_Menu]\r\nMain_Title=<System-DE>\r\nMain_Exit=Beenden\r\nMain_Help=  \r\n"
                    "[List_Thread]\r\nCol_Type=Art\r\n[List_Ftp]\r\nCol_Name=Name-DE\r\n"));
    open();
    EXPECT_EQ(frame()->languagePath(), prog_ + "/config/NorvoLangDe.ini");
    // The name in the file ends with a blank, which is trimmed, and the version follows without a
    // separator: "Norvo Klient" and "1.60 [1076]" run together.
    EXPECT_EQ(utf8(frame()->GetTitle()), "Norvo Klient1.60 [1076]");
    EXPECT_EQ(utf8(frame()->control("address")->GetLabel()), "Adresse des Servers:");
    EXPECT_EQ(utf8(frame()->control("port")->GetLabel()), "Port:");  // blanks only: the form's text
    EXPECT_EQ(utf8(frame()->control("tls")->GetLabel()), "TLS an");
    EXPECT_EQ(frame()->remoteDirCaption(), "Fernordner:");
    EXPECT_EQ(utf8(frame()->menuBar()->GetMenuLabelText(0)), "<System-DE>");
    EXPECT_EQ(utf8(frame()->systemMenu()->FindItem(5006)->GetItemLabelText()), "Beenden");
    // Main_Help is blanks only, so the built-in text stays, by the same rule as for the port
    // label.
    EXPECT_EQ(utf8(frame()->systemMenu()->FindItem(5014)->GetItemLabelText()), "Help");
    EXPECT_EQ(utf8(frame()->taskCategory()->GetString(0)), "Wartend");
    wxListItem col;
    // GetColumn fills in what the mask asks for; without the text bit the titles below would stay
    // empty.
    col.SetMask(wxLIST_MASK_TEXT);
    ASSERT_TRUE(frame()->threadList()->GetColumn(3, col));
    EXPECT_EQ(utf8(col.GetText()), "Art");
    ASSERT_TRUE(frame()->remoteList()->GetColumn(1, col));
    EXPECT_EQ(utf8(col.GetText()), "Name-DE");
    // The longer label is laid out in full, left of the sites box.
    wxWindow* address = frame()->control("address");
    // The German label is longer than the English one. It must get its full text width and still
    // end before the sites box begins, so the layout has to be redone after the texts are set.
    EXPECT_GE(address->GetSize().x, address->GetTextExtent(address->GetLabel()).x);
    EXPECT_LE(address->GetRect().GetRight(), frame()->sites()->GetRect().GetLeft());
    shot("german-fixture.png");
}

TEST_F(ClientFrameTest, TwoClosesWhileDisconnectedQueueOneRequest) {
    open();
    int requests = 0;
    // Counts the requests as they are handled. Skip hands them on to the frame, without which the
    // window would not close and the wait below would run out.
    frame()->Bind(EVT_THREAD_LOG, [&](wxCommandEvent& e) {
        if (e.GetInt() == norvoc::kCloseRequestInt) ++requests;
        e.Skip();
    });
    frame()->Close();
    // The first Close did not destroy the window but queued a request. Until that is handled the
    // window is still there, and a second Close must not add another.
    frame()->Close();
    ASSERT_TRUE(gui::runEventsUntil([&] { return gone(); }, 5000));
    EXPECT_EQ(requests, 1);
    // The settings did not exist before this start, so closing by this way leaves them behind as
    // the menu's Exit does.
    EXPECT_TRUE(std::filesystem::exists(data("NorvoMain.ini")));
}

TEST_F(ClientFrameTest, CloseAndConfigWhileConnectedChangeNothing) {
    open();
    frame()->setConnected(true);
    frame()->Close();
    // A request queued by mistake would be handled in this time, so the checks after it also cover
    // a delayed close.
    gui::runEvents(300);
    ASSERT_FALSE(gone());
    EXPECT_FALSE(frame()->closing());
    // The refusal says why in the status line.
    EXPECT_EQ(utf8(frame()->GetStatusBar()->GetStatusText()),
              "Break the connection before closing the window");
    const std::string before = readBytes(data("NorvoSet.ini"));
    // Config while connected is turned away with a log line before a dialog opens, which is why no
    // dialog answer is prepared here. The file is compared byte by byte to show that nothing was
    // saved.
    menu(norvoc::kIdMenuConfig);
    EXPECT_EQ(lastLog(), "Please close connection before config!");
    EXPECT_EQ(readBytes(data("NorvoSet.ini")), before);
}

TEST_F(ClientFrameTest, ExitSavesTheLastStateAndEmptiesTemp) {
    open();
    ASSERT_TRUE(writeData("temp/picture.png", "x"));
    std::filesystem::create_directories(data("temp/deeper"));
    ASSERT_TRUE(writeData("temp/deeper/kept.srt", "k"));
    ASSERT_TRUE(norvo_test::writeBytes(temp_.file("target.txt"), "t"));
    std::filesystem::create_symlink(temp_.file("target.txt"), data("temp/link.srt"));
    frame()->editRemotePane().restoreRememberedItem(23);
    // The exit sequence takes the connection bar's texts into the record.
    frame()->m_textUsername->ChangeValue("carol");
    menu(norvoc::kIdMenuExit);
    ASSERT_TRUE(gui::runEventsUntil([&] { return gone(); }, 5000));
    EXPECT_FALSE(std::filesystem::exists(data("temp/picture.png")));
    // symlink_status looks at the link itself. A plain exists() would follow it to target.txt,
    // which is still there, and would report the link as left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data("temp/link.srt"))));
    EXPECT_EQ(readBytes(temp_.file("target.txt")), "t");
    // The clean-up takes files and links directly in temp and does not go down into subfolders, on
    // exit just as on start.
    EXPECT_EQ(readBytes(data("temp/deeper/kept.srt")), "k");
    ZRC_MainSetCalss back;
    back.keyFolder = data().substr(0, data().size() - 1);
    ASSERT_TRUE(back.LoadFromFile(data("NorvoMain.ini").c_str()));
    // 23 is high enough to be written. 16 is not, as the next test shows.
    EXPECT_EQ(back.Last_itemnum, 23);
    EXPECT_EQ(back.User_name, "carol");
}

// Low positions are treated as not worth remembering, in both directions: a saved 9 is not given
// to the pane, and a pane at 16 does not overwrite what was loaded.
TEST_F(ClientFrameTest, ARememberedPositionOfSixteenKeepsTheLoadedOne) {
    ZRC_MainSetCalss saved;
    saved.keyFolder = data().substr(0, data().size() - 1);
    std::filesystem::create_directories(data());
    saved.Last_itemnum = 9;
    ASSERT_TRUE(saved.SaveToFile(data("NorvoMain.ini").c_str()));
    open();
    // The loaded 9 stays in the settings record but the pane starts at 0, so the two values differ
    // from here on.
    EXPECT_EQ(frame()->remotePane().rememberedItem(), 0);
    frame()->editRemotePane().restoreRememberedItem(16);
    menu(norvoc::kIdMenuExit);
    ASSERT_TRUE(gui::runEventsUntil([&] { return gone(); }, 5000));
    ZRC_MainSetCalss back;
    back.keyFolder = saved.keyFolder;
    ASSERT_TRUE(back.LoadFromFile(data("NorvoMain.ini").c_str()));
    // Neither the pane's 16 nor its earlier 0 was written; the 9 went through the whole run
    // untouched.
    EXPECT_EQ(back.Last_itemnum, 9);
}

TEST_F(ClientFrameTest, WakeAndMailChecksNeedTheirSettings) {
    ZRC_ConfigClass o;
    o.keyFolder = data().substr(0, data().size() - 1);
    std::filesystem::create_directories(data());
    // Both groups are one setting short: the wake box has the hardware address but no broadcast
    // address, and the mail check has its switch, server and user but no password.
    o.Wakeup_mac = "00-11-22-33-44-55";
    o.Server_enableddns = 1;
    o.Server_address = "pop.example";
    o.Server_username = "me";
    ASSERT_TRUE(o.SaveToFile(data("NorvoSet.ini").c_str()));
    open();
    auto* wake = static_cast<wxCheckBox*>(frame()->control("wake"));
    auto* dns = static_cast<wxCheckBox*>(frame()->control("dns"));
    EXPECT_FALSE(wake->IsEnabled());
    EXPECT_FALSE(wake->GetValue());
    EXPECT_FALSE(dns->IsEnabled());
    frame()->options().Broadcast_ip = "192.168.1.255";
    frame()->options().Server_password = "pw";
    // Changing the options does not update the boxes by itself, so the check has to be called
    // again after each change.
    frame()->MainFrame_EnableWakeAndDns();
    EXPECT_TRUE(wake->IsEnabled());
    EXPECT_TRUE(dns->IsEnabled());
    // While connected nothing changes.
    frame()->setConnected(true);
    frame()->options().Broadcast_ip.clear();
    frame()->MainFrame_EnableWakeAndDns();
    // The broadcast address is gone, which would disable the box while disconnected. It stays
    // enabled because the call leaves the boxes alone during a connection.
    EXPECT_TRUE(wake->IsEnabled());
}

TEST_F(ClientFrameTest, RemotePopupIsBuiltAnewFromItsTexts) {
    ASSERT_TRUE(
        writeConfig("NorvoLangEn.ini", "[FtpPop_Menu]\r\nPop_Download=Fetch\r\nPop_Root=   \r\n"));
    open();
    EXPECT_EQ(frame()->remotePopup(), nullptr) << "no pop-up before the first log-in";
    // Built twice with the mode switched from true to false. Had the second build added to the
    // first, Rename would still be found below.
    frame()->MainFrame_BuildRemotePopup(430, true);
    frame()->MainFrame_BuildRemotePopup(430, false);
    // Taken after the second build, since each build makes the menu anew and a pointer from the
    // first could be out of date.
    wxMenu* popup = frame()->remotePopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(utf8(popup->FindItem(menuIdValue(I::kRemoteDownload))->GetItemLabelText()), "Fetch");
    // The file's text for this entry is blanks only, so the built-in one is used, while
    // Pop_Download above is replaced.
    EXPECT_EQ(utf8(popup->FindItem(menuIdValue(I::kRemoteRoot))->GetItemLabelText()), "Root dir");
    EXPECT_EQ(popup->FindItem(menuIdValue(I::kRemoteRename)), nullptr)
        << "Rename is a backup-mode item";
    ASSERT_NE(frame()->remoteSubmenuItem(0), nullptr);
    // The first submenu has no entries after the build, though its item is in place.
    EXPECT_EQ(frame()->remoteSubmenuItem(0)->GetSubMenu()->GetMenuItemCount(), 0u);
    // The third submenu item closes the menu. Its position is counted from the end, so entries
    // added above it do not break this check.
    EXPECT_EQ(popup->FindItemByPosition(popup->GetMenuItemCount() - 1),
              frame()->remoteSubmenuItem(2));
    EXPECT_EQ(utf8(frame()->remoteSubmenuItem(2)->GetItemLabelText()), "Admin tool");
    EXPECT_NE(frame()->remoteSubmenuItem(1)->GetSubMenu()->FindItem(menuIdValue(I::kSaveStatus)),
              nullptr);
}

TEST_F(ClientFrameTest, CtrlAltKeysSendTheirCommands) {
    open();
    std::vector<int> seen;
    // In the order of the keys pressed below: i, c, l, r. The final comparison needs this order
    // and also fails if a key sends its command twice.
    const std::vector<int> keyIds = {menuIdValue(I::kStatusInfo), menuIdValue(I::kClearOpenedList),
                                     menuIdValue(I::kOpenDataFolder),
                                     menuIdValue(I::kToggleRecordPassword)};
    // These handlers are bound last and so are asked first. They do not skip, which keeps the
    // commands from being carried out: no data folder opens and no list is cleared.
    for (int id : keyIds)
        frame()->Bind(
            wxEVT_MENU, [&seen](wxCommandEvent& e) { seen.push_back(e.GetId()); }, id);
    // The simulator sends real key strokes to whatever window has the focus, so without this they
    // would go elsewhere.
    ASSERT_TRUE(gui::focusWindow(frame()));
    gui::runEvents(100);
    wxUIActionSimulator sim;
    for (int key : {'i', 'c', 'l', 'r'}) {
        sim.Char(key, wxMOD_CONTROL | wxMOD_ALT);
        gui::runEvents(200);
    }
    EXPECT_EQ(seen, keyIds);
}

TEST_F(ClientFrameTest, ConfigSavesTheOptionsOnlyAfterOk) {
    open();
    // The options are changed in memory alone. The first dialog must leave them unsaved, and the
    // second then writes these same values, with no new input.
    frame()->options().Prog_pict = "/usr/bin/feh";
    frame()->options().Broadcast_ip = "10.0.0.255";
    frame()->options().Wakeup_mac = "00-11-22-33-44-55";
    const std::string before = readBytes(data("NorvoSet.ini"));
    {
        // The answers are set for the length of this block. 0 closes the dialog without OK, and
        // seen() shows that one dialog did come up, so the unchanged file is not due to a missing
        // dialog.
        gui::DialogAnswers answers;
        answers.push(0);
        menu(norvoc::kIdMenuConfig);
        EXPECT_EQ(answers.seen().size(), 1u);
    }
    EXPECT_EQ(readBytes(data("NorvoSet.ini")), before);
    // The wake-up box follows the options whichever way the dialog closed.
    EXPECT_TRUE(frame()->control("wake")->IsEnabled());
    {
        gui::DialogAnswers answers;
        // 1 stands for OK, the one answer of the two after which the file is written.
        answers.push(1);
        menu(norvoc::kIdMenuConfig);
    }
    const auto lines = log();
    ASSERT_GE(lines.size(), 2u);
    // Saving logs two lines, the path of the file first and then the picture program. They are
    // counted from the end because the start-up has logged lines before them.
    EXPECT_EQ(lines[lines.size() - 2], data("NorvoSet.ini"));
    EXPECT_EQ(lines.back(), "/usr/bin/feh");
    EXPECT_NE(readBytes(data("NorvoSet.ini")).find("/usr/bin/feh"), std::string::npos);
}

TEST_F(ClientFrameTest, TheTraceFileMirrorsTheVisibleLists) {
    open();
    frame()->appendOpened("/films/a.mkv");
    frame()->setStatusLine("12 KB/s | 0 B/s");
    // The visible list is emptied, but the trace keeps its earlier lines and gains a "clear", so
    // the file can be read as a history of the list.
    frame()->clearLog();
    frame()->appendLog("after clear");
    EXPECT_EQ(log(), (std::vector<std::string>{"after clear"}));
    auto trace = norvo_test::readLines(trace_);
    ASSERT_GE(trace.size(), 4u);
    // Drops what the start-up wrote and keeps the last four lines, one for each of the four calls
    // above, in their order.
    trace.erase(trace.begin(), trace.end() - 4);
    EXPECT_EQ(trace, (std::vector<std::string>{"opened /films/a.mkv", "status 12 KB/s | 0 B/s",
                                               "clear", "log after clear"}));
}

// Without a help page of the build, Help opens the help file beside the program, which the
// build makes from the README's client section; a missing file is named.
TEST_F(ClientFrameTest, HelpOpensTheHelpFileBesideTheProgram) {
    if (*WQorncMyFramemain::helpPageAddress() != '\0')
        GTEST_SKIP() << "the build names a help page";
    // The file made by the build is checked first and then used below as the content of the help
    // file, so an empty or wrong one fails here.
    const std::string built = readBytes(norvo_test::norvoBuildDir() + "/NorvoC-help.md");
    ASSERT_FALSE(built.empty());
    EXPECT_NE(built.find("NorvoC"), std::string::npos);
    open();
    auto status = [&] { return utf8(frame()->GetStatusBar()->GetStatusText()); };
    const std::string help = prog_ + "/NorvoC-help.md";
    // Help is chosen before the file is in place, to get the message for a missing one. It goes to
    // the status line and to the log.
    menu(norvoc::kIdMenuHelp);
    EXPECT_EQ(status(), "Help file not found: " + help);
    EXPECT_EQ(lastLog(), "Help file not found: " + help);
    ASSERT_TRUE(norvo_test::writeBytes(help, built));
    // The same command finds the file now, with no restart, so the file is looked for at each
    // call. Whether it opens depends on the desktop, hence two accepted results.
    menu(norvoc::kIdMenuHelp);
    // The desktop's opener has the file, or the reason it could not is shown with its name.
    EXPECT_TRUE(status() == "Help: " + help ||
                status().rfind("Failed to open " + help + ": ", 0) == 0)
        << status();
}

// Exit, from the menu or its Ctrl+Q, asks first while connected and stays on No.
TEST_F(ClientFrameTest, ExitWhileConnectedAsksFirst) {
    open();
    frame()->setConnected(true);
    {
        gui::DialogAnswers answers;
        answers.push(wxID_NO);
        // While connected, Exit asks and does not simply refuse as Close does. After No the window
        // must still be there once the events have run.
        menu(norvoc::kIdMenuExit);
        ASSERT_EQ(answers.seen().size(), 1u);
        EXPECT_NE(answers.seen()[0].find("exit anyway?"), std::string::npos) << answers.seen()[0];
    }
    gui::runEvents(200);
    ASSERT_FALSE(gone());
    frame()->setConnected(false);
    {
        // No answer is pushed, as no question should come up: disconnected, Exit goes straight on.
        // seen() must be empty to prove it.
        gui::DialogAnswers answers;
        menu(norvoc::kIdMenuExit);
        EXPECT_TRUE(answers.seen().empty());
    }
    gui::runEventsUntil([&] { return gone(); }, 5000);
    EXPECT_TRUE(gone());
}

}  // namespace

// A saved size the window cannot use (that of a maximised window, the whole screen, or one
// too small for its panes) gives a size at which each file pane shows a few rows.
TEST_F(ClientFrameTest, AnUnusableSavedSizeGivesPanesOfSeveralRows) {
    // The real screen is asked, because the first two sizes are meant to lie exactly at its edge
    // and one pixel inside it.
    const wxRect screen = wxDisplay(0u).GetGeometry();
    const struct {
        int width, height;
    } saved[] = {{screen.width, screen.height},
                 {screen.width - 1, screen.height - 1},
                 {401, 201},
                 {900, 300}};
    for (const auto& s : saved) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        // Written anew in each round, so the size and folder of the round before do not carry
        // over.
        ASSERT_TRUE(
            writeData("NorvoMain.ini", "[ZRC_LastSet]\r\nMain_width=" + std::to_string(s.width) +
                                           "\r\nMain_height=" + std::to_string(s.height) + "\r\n"));
        std::filesystem::create_directories(temp_.file("local"));
        // Eight files are more than the four rows asked for, so a short count means that the pane
        // is too low and not that the list ran out.
        for (int i = 0; i < 8; ++i)
            norvo_test::writeBytes(temp_.file("local/f" + std::to_string(i)), "x");
        // Local_dir is added at the end of the text, which puts it into the same section as the
        // sizes, since that is the one section in the file.
        ASSERT_TRUE(writeData("NorvoMain.ini", readBytes(data("NorvoMain.ini")) +
                                                   "Local_dir=" + temp_.file("local") + "\r\n"));
        TestFrame* f = open();
        gui::runEvents(300);
        // Four rows must be visible at whatever size the window settled on, which the message
        // names. The next two checks keep that size from being bought by growing past the screen.
        EXPECT_GE(visibleRows(f->localList()), 4) << f->GetSize().x << "x" << f->GetSize().y;
        EXPECT_LE(f->GetSize().x, screen.width);
        EXPECT_LE(f->GetSize().y, screen.height);
        shot("saved-size-" + std::to_string(s.width) + "x" + std::to_string(s.height) + ".png");
        // Destroy goes past the close and exit steps, and the window is deleted once events run.
        // Both must be over before the next round opens its own window.
        frame_->Destroy();
        gui::runEvents(100);
    }
}

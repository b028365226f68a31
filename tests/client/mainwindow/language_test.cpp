// The language choice, the locale table, the language file chosen from what lies in config/,
// the remote pop-up's texts and the items it holds for a server version and backup mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <sstream>

#include "client/mainwindow/commands.h"
#include "client/mainwindow/language.h"
#include "stores/inirw.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace norvoc;
namespace fs = std::filesystem;

// Checks by tables of input and expected result how a language number is found and used. A saved
// choice of 1 to 8 names a language outright, while 0 leaves the decision to the locale number,
// and that language in turn decides which file in config/ is picked. The later tests take the
// pop-up's labels from a loaded file and compare its items, flattened by menusOf into one string
// of ids per menu, with strings built by ids. The tests share no state: those that need files make
// their own temporary folder.
TEST(ClientLanguage, LocaleNumbersGiveTheirLanguage) {
    // The whole locale number counts, not just its primary language: 0x0409 and 0x2009 both end in
    // 09, yet the first gives 2 and the second 0. A number in no list, 0 included, gives 0, the
    // same value that means automatic as a choice.
    const std::vector<std::pair<uint32_t, int>> cases = {
        {0x0804, 1}, {0x0404, 1}, {0x1004, 1}, {0x1404, 0},  // Macao is not in the Chinese list
        {0x0409, 2}, {0x1C09, 2}, {0x2009, 0},               // nor India in the English one
        {0x0419, 3}, {0x0819, 3}, {0x0411, 4}, {0x0407, 5}, {0x1407, 5},
        {0x0401, 6}, {0x3C01, 6}, {0x4001, 6}, {0x4401, 0},  // all sixteen Arabic locales
        {0x0C0A, 7}, {0x500A, 7}, {0x080A, 0},               // Mexico is not in the Spanish list
        {0x040C, 8}, {0x140C, 8}, {0x180C, 0}, {0, 0},
    };
    for (const auto& [lcid, index] : cases)
        EXPECT_EQ(LanguageFromLcid(lcid), index) << std::hex << lcid;
}

// The accepted numbers run from 0 to 8, and anything else reads as 0, as do a missing file, a
// missing key and an empty value.
TEST(ClientLanguage, LangsetValuesOutsideTheRangeMeanAutomatic) {
    norvo_test::TempFolder temp("norvoc-lang");
    ASSERT_TRUE(temp.ok());
    const std::string prog = temp.file("prog");
    fs::create_directories(prog + "/config");
    EXPECT_EQ(readLanguageChoice(prog), 0) << "no Langset.ini";
    // Blanks or a tab before the number are skipped and reading ends at the first character that
    // is no digit, so "\t3abc" gives 3. The values 8 and 9 sit on either side of the upper limit.
    // 99999999999 does not fit in 32 bits and must give 0, not some wrapped number that might land
    // in the range.
    const std::vector<std::pair<std::string, int>> cases = {
        {"Default_language= 5", 5},
        {"Default_language=\t3abc", 3},
        {"Default_language=8", 8},
        {"Default_language=9", 0},
        {"Default_language=-1", 0},
        {"Default_language=x", 0},
        {"Default_language=", 0},
        {"Other_key=4", 0},
        {"Default_language=99999999999", 0},
    };
    // Each round writes the same Langset.ini and reads it again under an unchanged path, so a
    // result remembered from the round before would fail here.
    for (const auto& [line, choice] : cases) {
        ASSERT_TRUE(norvo_test::writeBytes(prog + "/config/Langset.ini",
                                           "[Language_set]\r\n" + line + "\r\n"));
        EXPECT_EQ(readLanguageChoice(prog), choice) << line;
    }
    // The program folder may end in '/': the doubled slash is made one.
    ASSERT_TRUE(norvo_test::writeBytes(prog + "/config/Langset.ini",
                                       "[Language_set]\r\nDefault_language=7\r\n"));
    EXPECT_EQ(readLanguageChoice(prog + "/"), 7);
}

// An explicit choice beats the locale both ways: choice 1 is Chinese on an English locale, and
// choice 2 is not Chinese on locale 0x0804. Only choice 0 lets the locale decide.
TEST(ClientLanguage, TheChineseChoiceFollowsTheLocaleOnlyWhenAutomatic) {
    EXPECT_TRUE(IsChineseChoice(1, 0x0409));
    EXPECT_TRUE(IsChineseChoice(0, 0x0804));
    EXPECT_FALSE(IsChineseChoice(2, 0x0804));
    EXPECT_FALSE(IsChineseChoice(5, 0x0804));
    EXPECT_FALSE(IsChineseChoice(0, 0x0409));
}

// The order is the chosen language's own file, then NorvoLangEn.ini, then NorvoLang.ini. That last
// path comes back even when no such file exists, so the caller gets a path in every case.
TEST(ClientLanguage, TheFileFallsBackToEnglishThenChinese) {
    struct Case {
        std::vector<std::string> present;  // files in config/ ("dir:" makes a folder of that name)
        int choice;
        uint32_t lcid;
        std::string expected;
    };
    // With choice 0 the locale is looked up first: 0x4001 gives language 6 and so NorvoLangAr.ini.
    // 0x080A gives 0, so the English file is taken although NorvoLangSp.ini lies beside it.
    const std::vector<Case> cases = {
        {{"NorvoLangDe.ini", "NorvoLangEn.ini", "NorvoLang.ini"}, 5, 0x0409, "NorvoLangDe.ini"},
        {{"NorvoLangEn.ini", "NorvoLang.ini"}, 5, 0x0409, "NorvoLangEn.ini"},
        {{"NorvoLang.ini"}, 5, 0x0409, "NorvoLang.ini"},
        {{}, 5, 0x0409, "NorvoLang.ini"},  // unreadable: the built-in texts stay
        {{"dir:NorvoLangDe.ini", "NorvoLangEn.ini"}, 5, 0x0409, "NorvoLangEn.ini"},
        {{"NorvoLangEn.ini", "NorvoLang.ini"}, 0, 0x0804, "NorvoLang.ini"},
        {{"NorvoLangEn.ini", "NorvoLang.ini"}, 2, 0x0804, "NorvoLangEn.ini"},
        {{"NorvoLangEn.ini"}, 1, 0x0409, "NorvoLangEn.ini"},
        {{"NorvoLangEn.ini", "NorvoLang.ini", "NorvoLangSp.ini"}, 0, 0x080A, "NorvoLangEn.ini"},
        {{"NorvoLangEn.ini", "NorvoLang.ini", "NorvoLangAr.ini"}, 0, 0x4001, "NorvoLangAr.ini"},
        {{"NorvoLangEn.ini", "NorvoLang.ini"}, 3, 0x0409, "NorvoLangEn.ini"},
        {{"NorvoLangRu.ini", "NorvoLangEn.ini"}, 3, 0x0409, "NorvoLangRu.ini"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A fresh folder for each case keeps a file written for an earlier one from satisfying a
        // later fallback.
        norvo_test::TempFolder temp("norvoc-lang");
        const std::string prog = temp.file("prog");
        fs::create_directories(prog + "/config");
        for (const std::string& f : cases[i].present) {
            // Searching from position 0 makes this a test for the prefix alone, and substr(4) then
            // drops it. A folder bearing a language file's name must be passed over, so existence
            // of the name is not enough.
            if (f.rfind("dir:", 0) == 0)
                fs::create_directories(prog + "/config/" + f.substr(4));
            else
                ASSERT_TRUE(norvo_test::writeBytes(prog + "/config/" + f, "[Main_Frame]\r\n"));
        }
        EXPECT_EQ(selectLanguageFile(prog, cases[i].choice, cases[i].lcid),
                  prog + "/config/" + cases[i].expected)
            << "case " << i;
    }
}

// Blanks around a value are cut off before it is judged, so "  Wurzel  " becomes "Wurzel" and a
// value of blanks counts as none. A key absent from the file, such as SubPop_Admin, gets its
// default too.
TEST(ClientLanguage, PopupTextsTakeTheFileOrTheirDefault) {
    norvo_test::TempFolder temp("norvoc-lang");
    const std::string path = temp.file("lang.ini");
    ASSERT_TRUE(norvo_test::writeBytes(path,
                                       "[FtpPop_Menu]\r\nPop_Root=  Wurzel  \r\nPop_Refresh=   \r\n"
                                       "Pop_Download2=Weiter\r\n"));
    ZR_IniRW ini;
    ini.autoSave = 0;
    ASSERT_TRUE(ini.load(path));
    const RemotePopupLabels labels = remotePopupLabels(ini);
    EXPECT_EQ(labels.at("Pop_Root"), "Wurzel");
    EXPECT_EQ(labels.at("Pop_Refresh"), "Refresh");  // blanks only: the default
    EXPECT_EQ(labels.at("Pop_Download2"), "Weiter");
    EXPECT_EQ(labels.at("SubPop_Admin"), "Admin tool");
    // Every entry the pop-up can hold has its label, from the file or the English default.
    for (bool backup : {false, true})
        for (const PopupItem& item : remotePopupItems(350, backup)) {
            // This must stop the test on null, since the next line uses the key for a lookup.
            ASSERT_NE(item.labelKey, nullptr) << item.id;
            EXPECT_FALSE(labels.at(item.labelKey).empty()) << item.labelKey;
        }
}

using I = MenuId;

// Menu ids as menusOf writes them.
std::string ids(std::initializer_list<MenuId> items) {
    std::ostringstream s;
    for (const MenuId id : items) {
        if (s.tellp() > 0) s << ' ';
        s << menuIdValue(id);
    }
    return s.str();
}

// The ids of each menu in order; "R", "E" and "A" stand for the entries of the sub-menus.
std::map<PopupMenu, std::string> menusOf(unsigned version, bool backup) {
    std::map<PopupMenu, std::ostringstream> out;
    for (PopupMenu m :
         {PopupMenu::kPopup, PopupMenu::kRemote, PopupMenu::kExpert, PopupMenu::kAdmin})
        out[m];
    // Items of all menus arrive in one list, and item.menu sorts each into its own stream. An id
    // of 0 marks an entry that opens a sub-menu. "A" is the fallback letter, written for whatever
    // is neither kRemote nor kExpert.
    for (const PopupItem& item : remotePopupItems(version, backup)) {
        std::ostringstream& s = out[item.menu];
        if (s.tellp() > 0) s << ' ';
        if (item.id != 0)
            s << item.id;
        else
            s << (item.submenu == PopupMenu::kRemote   ? "R"
                  : item.submenu == PopupMenu::kExpert ? "E"
                                                       : "A");
    }
    std::map<PopupMenu, std::string> result;
    for (auto& [m, s] : out) result[m] = s.str();
    return result;
}

TEST(ClientLanguage, RemotePopupItemsFollowVersionAndBackupMode) {
    // These ten ids open the admin menu in every case and adminEnd closes it; entries that depend
    // on the version, such as kClearLog, stand between the two.
    const std::string admin =
        ids({I::kServerInfo, I::kSendMail, I::kServerBackup, I::kClearMaps, I::kSnapshot,
             I::kOnlineUsers, I::kLoginList, I::kBadUsers, I::kIpList, I::kUserList});
    const std::string adminEnd =
        ids({I::kCpuTest, I::kCrcBenchmark, I::kServerRestart, I::kServerShutdown});
    // A plain session of a recent service.
    const std::string plainPopup =
        ids({I::kRemoteRoot, I::kRemoteRefresh, I::kRemotePlay, I::kRemoteDownload, I::kRemoteSync,
             I::kRemoteDownloadContinue, I::kRemoteOpen, I::kSetTop, I::kGetTop, I::kRemoveTop,
             I::kNoop, I::kRemoteFind, I::kPlaySubtitle, I::kGetBoard, I::kAddBoard,
             I::kSpeedTest}) +
        " R E A";
    const std::string plainExpert = ids({I::kFileHash, I::kStatusInfo, I::kSaveStatus, I::kAddHot,
                                         I::kGetHot, I::kClearHot, I::kLoadStatus});
    // An empty string expects a menu with no entries. The main pop-up still lists "R" then, as the
    // plain cases show.
    struct Case {
        unsigned version;
        bool backup;
        std::string popup, remote, expert, admin;
    };
    // Neighbouring versions pin the limits. In backup mode, going from 311 to 312 adds only
    // kClearLog to the admin menu. In plain mode, going from 412 to 413 adds only
    // kRemoteDownloadContinue, right after kRemoteSync. At 430, backup mode trades the top and hot
    // entries for rename, delete and make-folder ones and fills the remote sub-menu.
    const std::vector<Case> cases = {
        {430, false, plainPopup, "", plainExpert, admin + " " + adminEnd},
        {430, true,
         ids({I::kRemoteRoot, I::kRemoteRefresh, I::kRemotePlay, I::kRemoteDownload, I::kRemoteSync,
              I::kRemoteDownloadContinue, I::kRemoteOpen, I::kRemoteRename, I::kRemoteDelete,
              I::kNoop, I::kRemoteFind, I::kPlaySubtitle, I::kRemoteMakeDir, I::kGetBoard,
              I::kAddBoard, I::kSpeedTest}) +
             " R E A",
         ids({I::kRemoteCopy, I::kRemotePaste, I::kRemoteMove}),
         ids({I::kFileHash, I::kEasyBackup, I::kStatusInfo, I::kDirCheck}), admin + " " + adminEnd},
        {350, true,
         ids({I::kRemoteRoot, I::kRemoteRefresh, I::kRemotePlay, I::kRemoteDownload, I::kRemoteSync,
              I::kRemoteOpen, I::kRemoteRename, I::kRemoteDelete, I::kRemoteTrim, I::kNoop,
              I::kRemoteFind, I::kPlaySubtitle, I::kRemoteMakeDir, I::kGetBoard, I::kAddBoard,
              I::kSpeedTest}) +
             " R E A",
         ids({I::kRemoteCopy, I::kRemotePaste, I::kRemoteMove, I::kPushFile, I::kCutFile,
              I::kDeletePush}),
         ids({I::kFileHash, I::kEasyBackup, I::kStatusInfo, I::kDirCheck}),
         admin + " " + ids({I::kClearPush, I::kClearLog}) + " " + adminEnd},
        {312, true,
         ids({I::kRemoteRoot, I::kRemoteRefresh, I::kRemotePlay, I::kRemoteOpen, I::kNoop,
              I::kRemoteFind, I::kPlaySubtitle, I::kGetBoard, I::kAddBoard, I::kSpeedTest}) +
             " R E A",
         "", ids({I::kFileHash, I::kStatusInfo}),
         admin + " " + ids({I::kClearLog}) + " " + adminEnd},
        {311, true,
         ids({I::kRemoteRoot, I::kRemoteRefresh, I::kRemotePlay, I::kRemoteOpen, I::kNoop,
              I::kRemoteFind, I::kPlaySubtitle, I::kGetBoard, I::kAddBoard, I::kSpeedTest}) +
             " R E A",
         "", ids({I::kFileHash, I::kStatusInfo}), admin + " " + adminEnd},
        {413, false, plainPopup, "", plainExpert, admin + " " + adminEnd},
        {412, false,
         ids({I::kRemoteRoot, I::kRemoteRefresh, I::kRemotePlay, I::kRemoteDownload, I::kRemoteSync,
              I::kRemoteOpen, I::kSetTop, I::kGetTop, I::kRemoveTop, I::kNoop, I::kRemoteFind,
              I::kPlaySubtitle, I::kGetBoard, I::kAddBoard, I::kSpeedTest}) +
             " R E A",
         "",
         ids({I::kFileHash, I::kStatusInfo, I::kSaveStatus, I::kAddHot, I::kGetHot, I::kClearHot,
              I::kLoadStatus}),
         admin + " " + adminEnd},
    };
    for (const Case& c : cases) {
        // All four menus are compared even after a mismatch, so one run shows each menu that a
        // changed rule touches.
        auto menus = menusOf(c.version, c.backup);
        EXPECT_EQ(menus[PopupMenu::kPopup], c.popup) << c.version << " " << c.backup;
        EXPECT_EQ(menus[PopupMenu::kRemote], c.remote) << c.version << " " << c.backup;
        EXPECT_EQ(menus[PopupMenu::kExpert], c.expert) << c.version << " " << c.backup;
        EXPECT_EQ(menus[PopupMenu::kAdmin], c.admin) << c.version << " " << c.backup;
    }
}

}  // namespace

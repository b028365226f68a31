// The language choice: Langset.ini values, the locale's part in the automatic choice, the
// fallback to the other file, and texts that keep their defaults.
#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

#include "admin/mainwindow/language.h"
#include "platform/desktop.h"
#include "tests/admin/mainwindow/admin_fixture.h"

namespace {

using admintest::ProgramFolder;

TEST(LanguageTest, LangsetValuesGiveTheChoice) {
    ProgramFolder prog;
    EXPECT_EQ(admin::readLanguageChoice(prog.path()), 0);  // no Langset.ini
    const struct {
        const char* value;
        int choice;
    } cases[] = {{"1", 1},  {"  2", 2}, {"\t0", 0}, {"3", 0},
                 {"-1", 0}, {"x", 0},   {"", 0},    {"4294967297", 0}};
    // Leading blanks and tabs are skipped, so "  2" gives 2, and values other than 1 and 2 fall
    // back to 0, the automatic choice. 4294967297 is 2^32 + 1: cut to 32 bits it would pass as 1,
    // so it must be recognised as out of range.
    for (const auto& c : cases) {
        ASSERT_TRUE(prog.write(
            "Langset.ini", std::string("[Language_set]\r\nDefault_language=") + c.value + "\r\n"));
        EXPECT_EQ(admin::readLanguageChoice(prog.path()), c.choice) << c.value;
    }
    // Section and key are found whatever their case.
    ASSERT_TRUE(prog.write("Langset.ini", "[language_SET]\r\ndefault_language=2\r\n"));
    EXPECT_EQ(admin::readLanguageChoice(prog.path()), 2);
    // A blank before '=' keeps the key from being found, so this 2 is not read and the automatic
    // choice remains.
    ASSERT_TRUE(prog.write("Langset.ini", "[Language_set]\r\nDefault_language =2\r\n"));
    EXPECT_EQ(admin::readLanguageChoice(prog.path()), 0);
}

TEST(LanguageTest, ChoiceAndLocalePickTheFile) {
    ProgramFolder prog;
    const std::string cn = prog.config("nvalang_cn.ini"), en = prog.config("nvalang_en.ini");
    using namespace platform;
    // An explicit choice beats the locale in both directions: 1 gives the Chinese file under US
    // English, 2 the English file under the locale for China. With choice 0 the locale decides,
    // and only four of the Chinese ones lead to the Chinese file; Macao and the bare 0x0004 do
    // not.
    const struct {
        int choice;
        uint32_t locale;
        bool chinese;
    } cases[] = {
        {1, kLocaleEnglishUs, true},
        {2, kLocaleChineseChina, false},
        {0, kLocaleChineseChina, true},
        {0, kLocaleChineseTaiwan, true},
        {0, kLocaleChineseHongKong, true},
        {0, kLocaleChineseSingapore, true},
        {0, kLocaleChineseMacao, false},
        {0, kLocaleEnglishUs, false},
        {0, 0x0004, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(admin::languageFilePath(prog.path(), c.choice, c.locale), c.chinese ? cn : en)
            << c.choice << " " << c.locale;
    // Only the English file: choice 1 loads it; neither file: the other one's path, which
    // then loads nothing.
    prog.remove("nvalang_cn.ini");
    // The files are removed one at a time, so that the fallback is first seen with its target
    // present and then with nothing left to load.
    EXPECT_EQ(admin::languageFilePath(prog.path(), 1, kLocaleEnglishUs), en);
    prog.remove("nvalang_en.ini");
    EXPECT_EQ(admin::languageFilePath(prog.path(), 2, kLocaleEnglishUs), cn);
    // The folder's "//" collapse.
    EXPECT_EQ(admin::joinPath("/opt/norvo/", "/config/x.ini"), "/opt/norvo/config/x.ini");
}

TEST(LanguageTest, MissingOrEmptyKeysKeepTheDefault) {
    ProgramFolder prog;
    ASSERT_TRUE(
        prog.write("t.ini", "[Main_Menu]\r\nMenu_Start=  Go  \r\nMenu_Stop=   \r\nMenu_Exit\r\n"));
    ZR_IniRW ini;
    // The reader is set up before load(), in the order used wherever these tests read an ini file.
    admin::setupReader(ini);
    ASSERT_TRUE(ini.load(prog.config("t.ini")));
    // The text is trimmed before it is tested for being empty. "  Go  " therefore becomes "Go",
    // while the three blanks of Menu_Stop become nothing and leave the default.
    EXPECT_EQ(admin::languageText(ini, "Main_Menu", "Menu_Start", "Start service"), "Go");
    EXPECT_EQ(admin::languageText(ini, "Main_Menu", "Menu_Stop", "Stop service"), "Stop service");
    // This key stands in the file without an '=', and the next one is not there at all. Both count
    // as missing.
    EXPECT_EQ(admin::languageText(ini, "Main_Menu", "Menu_Exit", "System exit"), "System exit");
    EXPECT_EQ(admin::languageText(ini, "Main_Menu", "Menu_Refresh", "Refresh service"),
              "Refresh service");
}

TEST(LanguageTest, BothLanguageFilesHoldEveryKeyTheToolReads) {
    for (const char* file : {"nvalang_en.ini", "nvalang_cn.ini"}) {
        ZR_IniRW ini;
        admin::setupReader(ini);
        // The files are read from the source folder, so this checks the texts kept with the
        // program and not a test's edited copy. A file that fails to load ends the test, as each
        // of its keys would then be reported.
        ASSERT_TRUE(ini.load(admintest::sourceDir() + "/resources/" + file));
        const std::pair<const char*, const char*> keys[] = {
            {"Common_Title", "Program_title"},
            {"Main_Menu", "Menu_MainTxt"},
            {"Main_Menu", "Menu_Install"},
            {"Main_Menu", "Menu_Start"},
            {"Main_Menu", "Menu_Stop"},
            {"Main_Menu", "Menu_Uninstall"},
            {"Main_Menu", "Menu_Setting"},
            {"Main_Menu", "Menu_Account"},
            {"Main_Menu", "Menu_Resource"},
            {"Main_Menu", "Menu_Refresh"},
            {"Main_Menu", "Menu_Firewall"},
            {"Main_Menu", "Menu_Exit"},
            {"Dlg_String", "String_AutoBootBody"},
            {"Dlg_String", "String_AutoBootHead"},
            {"Dlg_String", "String_FireWallBody"},
            {"Dlg_String", "String_FireWallHead"},
        };
        // The vector starts from the fixed pairs and takes on the longer groups section by
        // section, so one loop can check them all. A key the tool newly reads has to be added to
        // one of these lists to be covered.
        std::vector<std::pair<const char*, const char*>> all(std::begin(keys), std::end(keys));
        for (const char* k : {"Account_title", "Resource_title"})
            all.emplace_back("Common_Title", k);
        for (const char* k : {"Button_OK", "Button_Save", "Button_Cancel", "Button_New",
                              "Button_Folder", "Status_UserActive", "Status_UserNotActive",
                              "String_Yes", "String_No", "String_SelectDir", "String_Reserved"})
            all.emplace_back("Common_String", k);
        for (const char* k : {"User_Admin", "User_Guest", "User_Temp", "User_Friend", "User_Child",
                              "User_Parent", "User_Monitor", "User_Proxy", "User_Common"})
            all.emplace_back("Account_string", k);
        for (const char* k :
             {"Col_no", "Col_type", "Col_status", "Col_username", "Col_password", "Col_rpsccode",
              "Col_level", "Col_internetlevel", "Col_nettype", "Col_share", "Col_backupdir",
              "Col_reserved", "Col_checkactive", "Col_encodepass"})
            all.emplace_back("List_account", k);
        for (const char* k :
             {"Col_no", "Col_mapname", "Col_realdir", "Col_level", "Col_status", "Col_reserved"})
            all.emplace_back("List_share", k);
        for (const char* k : {"Menu_Add", "Menu_Edit", "Menu_Del"}) all.emplace_back("Menu_Pop", k);
        for (const auto& k : all) {
            // v is new in each pass, so a text from the key before cannot hide a missing one. The
            // check is not fatal, which lets one run name every missing or empty key together with
            // its file.
            std::string v;
            EXPECT_TRUE(ini.getString(k.first, k.second, v) && !v.empty())
                << file << " " << k.first << "/" << k.second;
        }
    }
}

}  // namespace

// The rules by which a language file replaces the built-in texts: the byte-length rule, the
// non-empty rule and the default-if-empty rule, the window title and the transfer type names.
#include <gtest/gtest.h>

#include "client/mainwindow/texts.h"
#include "stores/inirw.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace norvoc;

// Runs the readers of a language file against small ini texts and checks which values they take
// and which fall back to the built-in ones. Each test passes its text to load, which writes
// lang.ini into a temporary folder and parses it into ini_, the object the readers then query.
// Where a table is filled, the reset call must come before the read call, because the read leaves
// an entry alone when the file has no usable value for it.
class LanguageFile : public ::testing::Test {
protected:
    // The ASSERT macros need a void function, and a failing one leaves load but not the test that
    // called it. A second call overwrites lang.ini and loads it into the same ini_.
    void load(const std::string& text) {
        ASSERT_TRUE(temp_.ok());
        ASSERT_TRUE(norvo_test::writeBytes(temp_.file("lang.ini"), text));
        ini_.autoSave = 0;
        ASSERT_TRUE(ini_.load(temp_.file("lang.ini")));
    }
    norvo_test::TempFolder temp_{"norvoc-texts"};
    ZR_IniRW ini_;
};

TEST_F(LanguageFile, EachRuleDecidesOnLongBlankAndMissingValues) {
    // The shorter value sits exactly at the 511-byte limit and must be taken; the longer one goes
    // under keys with and without a limit, so one length shows both rules.
    const std::string b600(600, 'w'), b511(511, 'v');
    load("[System_Common]\r\nText_WaitTitle=" + b600 + "\r\nText_WaitBody=" + b511 +
         "\r\nText_MakesureBody=" + b600 +
         "\r\nText_HeadSure=   \r\nButton_OK=\r\nText_File=Datei\r\n"
         "[List_Task]\r\nCol_Name=" +
         b600 + "\r\nCol_Type=  \r\n");
    UiTextTable t;
    resetUiTexts(t);
    readUiTexts(ini_, t);
    EXPECT_EQ(t[kTextWaitTitle], "Please wait...");  // 600 bytes: beyond 511
    EXPECT_EQ(t[kTextWaitBody], b511);
    EXPECT_EQ(t[kTextMakeSure], b600);  // no length limit
    // Three spaces count as blank, just like the empty Button_OK value: both keep the built-in
    // text.
    EXPECT_EQ(t[kTextHeadSure], "Please confirm");
    EXPECT_EQ(t[kTextButtonOk], "O K");
    EXPECT_EQ(t[kTextFile], "Datei");
    EXPECT_EQ(t[41], "pay attention: will use break-continue mode transfer, are you sure?");
    for (int i = kUiTextsWithDefaults; i < kUiTextCount; ++i)
        EXPECT_EQ(t[static_cast<size_t>(i)], "--") << i;

    const auto titles = columnTitles(ini_, kTaskColumns);
    // Stops before the indexing below, which reaches title 11. Col_Name is taken at 600 bytes, the
    // blank Col_Type and the absent last title fall back.
    ASSERT_EQ(titles.size(), 12u);
    EXPECT_EQ(titles[1], b600);
    EXPECT_EQ(titles[2], "Type");
    EXPECT_EQ(titles[11], "Reserved");
}

// The line a sync question adds about what it deletes comes from the language file, and in
// English where the file has none.
TEST_F(LanguageFile, TheSyncDeletionLinesComeFromTheLanguageFile) {
    load(
        "[System_Common]\r\nText_SyncUploadDeletes=\xe5\x8f\xaa\xe5\x9c\xa8\xe8\xbf\x9c\xe7"
        "\xa8\x8b\xe7\xab\xaf\xe7\x9a\x84\xe6\x96\x87\xe4\xbb\xb6\xe5\xb0\x86\xe8\xa2\xab"
        "\xe5\x88\xa0\xe9\x99\xa4\xe3\x80\x82\r\n");
    UiTextTable t;
    resetUiTexts(t);
    readUiTexts(ini_, t);
    EXPECT_EQ(t[kTextSyncUploadDeletes],
              "\xe5\x8f\xaa\xe5\x9c\xa8\xe8\xbf\x9c\xe7\xa8\x8b\xe7\xab\xaf\xe7\x9a\x84\xe6"
              "\x96\x87\xe4\xbb\xb6\xe5\xb0\x86\xe8\xa2\xab\xe5\x88\xa0\xe9\x99\xa4\xe3\x80\x82");
    EXPECT_EQ(t[kTextSyncDownloadDeletes], kLineSyncDownloadDeletes);
}

TEST_F(LanguageFile, TitleCarriesTheVersionOnlyWithAProgramName) {
    load("[Main_Frame]\r\nStatic_Progname=  Norvo client \r\n");
    // The outer spaces are trimmed, the inner one stays, and the version follows with no space
    // between.
    EXPECT_EQ(windowTitle(ini_), "Norvo client1.60 [1076]");
    load("[Main_Frame]\r\nStatic_Progname=   \r\n");
    EXPECT_EQ(windowTitle(ini_), "WQornc");
    load("[Other]\r\n");
    EXPECT_EQ(windowTitle(ini_), "WQornc");
}

TEST_F(LanguageFile, TransferTypeNamesReadDownloadForNegativeTypes) {
    load("[Task_OpType]\r\nType_N1=minus one\r\nType_P4=  \r\n");
    TransferTypeNames names;
    resetTransferTypeNames(names);
    readTransferTypeNames(ini_, names);
    // The index is the type plus 4: type -4 is at 0, Type_N1 at 3, type 0 at 4 and Type_P4 at 8,
    // where the blank value leaves the built-in name.
    EXPECT_EQ(names[0], "-4 sync dir download");
    EXPECT_EQ(names[2], "-2 joint files download");
    EXPECT_EQ(names[3], "minus one");
    EXPECT_EQ(names[4], "0 unkown transfer");
    EXPECT_EQ(names[5], "1 ftp file upload");
    EXPECT_EQ(names[8], "4 sync dir upload");
}

}  // namespace

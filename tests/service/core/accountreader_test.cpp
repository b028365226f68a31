// The service's readers of myaccount.ini and myshare.txt.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "service/core/accountreader.h"
#include "stores/ftpaccount.h"
#include "stores/ftpresource.h"

namespace fs = std::filesystem;

namespace {

// Writes small account and share files into a scratch folder, loads them with the service's
// readers and checks what is stored, what is left out and which notes explain it. The fixture
// creates the folder anew for each test, with real backup and docs subfolders, because a path is
// accepted only if its folder exists. Account tests look at ZR_FtpAccount by slot number; share
// tests look at the parallel names, levels, extras and paths of ZR_FtpResource.
class AccountReaderTest : public testing::Test {
protected:
    void SetUp() override {
        // The test name in the path keeps tests apart when they run as parallel processes.
        dir = fs::path(NORVO_BUILD_DIR) / "testtmp" /
              ("acct-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run may have left under the same name.
        fs::remove_all(dir);
        fs::create_directories(dir / "backup");
        fs::create_directories(dir / "docs");
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // a reader opens it. Binary mode keeps the \r\n line ends exactly as given.
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
    fs::path dir;
};

TEST_F(AccountReaderTest, ClearModeRules) {
    const std::string backup = (dir / "backup").string();
    // The values are untidy on purpose: the name has spaces around it and a .BACK ending, the
    // backup folder a trailing slash, and one Active_Mode a leading space. The checks below expect
    // them tidied, so " bob.BACK " is stored as "bob".
    std::string ini =
        "[User_admin]\r\nActive_Mode=1\r\nUser_Name= bob.BACK \r\nPass_Word=pw1\r\n"
        "SPass_Word=abcdef1\r\nAccess_Level=5\r\nBackup_dir=" +
        backup +
        "/\r\n"
        "[User_guest]\r\nActive_Mode=0\r\nUser_Name=ghost\r\nPass_Word=x\r\n"
        "[User_temp]\r\nActive_Mode=1\r\nUser_Name=nopass\r\n"
        "[User_friend]\r\nActive_Mode=1\r\nUser_Name=fred\r\nPass_Word=f\r\n"
        "Backup_dir=" +
        (dir / "missing").string() +
        "\r\n"
        "Access_speedlimit=104857600\r\n"
        "[User_user6]\r\nActive_Mode= 1\r\nUser_Name=u6\r\nPass_Word=p6\r\n";
    ZR_FtpAccount t;
    ASSERT_TRUE(loadServiceAccountFile(t, write("myaccount.ini", ini).c_str()));
    const ZR_AccountSlot* a = t.accountAt(0);
    EXPECT_TRUE(a->active);
    EXPECT_STREQ(a->userName, "bob");
    // The key belongs to the tidied name, not to the text in the file.
    EXPECT_EQ(a->userNameKey, userNameKeyOf("bob"));
    EXPECT_STREQ(a->password, "pw1");  // 7 hex characters are too few to descramble
    EXPECT_EQ(a->accessLevel, 5);
    EXPECT_STREQ(a->backupDir, backup.c_str());
    const ZR_AccountSlot* g = t.accountAt(1);
    EXPECT_FALSE(g->active);
    EXPECT_STREQ(g->userName, "");         // an inactive slot is not read further
    EXPECT_FALSE(t.accountAt(2)->active);  // no password
    const ZR_AccountSlot* f = t.accountAt(3);
    // A missing backup folder costs the account its backup folder only; the account itself stays
    // usable.
    EXPECT_TRUE(f->active);
    EXPECT_STREQ(f->backupDir, "");  // the folder does not exist
    EXPECT_EQ(f->speedLimit, 0);
    // Eight named sections, from User_admin to User_proxy, take slots 0 to 7, so User_user1 is
    // slot 8 and User_user6 is 8 + 5 = 13.
    EXPECT_TRUE(t.accountAt(13)->active);  // User_user6 is slot 13
    // One past the highest active slot, not the number of active ones: slots 0, 3 and 13 are
    // active here and the result is 14. With none active it is 0.
    EXPECT_EQ(t.maxPosition(), 14);
    EXPECT_EQ(t.accountAt(31)->slotIndex, 31);
    // A number outside 0 to 31, negative ones included, yields the slot with index 32 instead of a
    // null pointer.
    for (int i : {32, 99, -1}) EXPECT_EQ(t.accountAt(i)->slotIndex, 32);
}

TEST_F(AccountReaderTest, HashModeReadsOnlyAFullHash) {
    const std::string h64(64, 'a');
    // The first account has both kinds of password, and the second has a hash of 63 characters,
    // one too short to be accepted.
    std::string ini =
        "[User_admin]\r\nActive_Mode=1\r\nUser_Name=a\r\nPass_Word=clear\r\nPass_Word256=" + h64 +
        "\r\n[User_guest]\r\nActive_Mode=1\r\nUser_Name=b\r\nPass_Word256=" + h64.substr(0, 63) +
        "\r\n";
    ZR_FtpAccount t;
    ASSERT_TRUE(t.initSlots());
    // Must be set before loading, as it decides which password key the reader looks at.
    t.hashMode = 1;
    ASSERT_TRUE(loadServiceAccountFile(t, write("myaccount.ini", ini).c_str()));
    EXPECT_TRUE(t.accountAt(0)->active);
    EXPECT_STREQ(t.accountAt(0)->passwordHash, h64.c_str());
    EXPECT_STREQ(t.accountAt(0)->password, "");  // the clear password is not read
    EXPECT_FALSE(t.accountAt(1)->active);
    EXPECT_EQ(t.maxPosition(), 1);
}

TEST_F(AccountReaderTest, MissingFileReadsAsInactive) {
    ZR_FtpAccount t;
    // A missing account file still counts as loaded, with no slot active; only a null path fails.
    // The share reader differs and returns false for a missing file.
    EXPECT_TRUE(loadServiceAccountFile(t, (dir / "none.ini").c_str()));
    EXPECT_EQ(t.maxPosition(), 0);
    EXPECT_FALSE(loadServiceAccountFile(t, nullptr));
}

TEST_F(AccountReaderTest, ShareLinesWithOneNumberAndTheFindRules) {
    const std::string docs = (dir / "docs").string();
    // Of the five share lines two are kept. The others fail for a slash in the name, a folder that
    // does not exist and a missing access level.
    std::string text = ";;Norvo resource file\r\n\r\n4*Docs*" + docs + "\r\n3:7:0:9*Docs*" + docs +
                       "/\r\n1:0:0:0*bad/name*" + docs + "\r\n2*Gone*" + (dir / "gone").string() +
                       "\r\n*x*" + docs + "\r\n";
    ZR_FtpResource r;
    ASSERT_TRUE(loadServiceShareFile(r, write("myshare.txt", text).c_str()));
    ASSERT_EQ(r.count(), 2u);
    EXPECT_EQ(r.names[0], "Docs");
    EXPECT_EQ(r.levels[0], 4);
    EXPECT_EQ(r.extras[0], 0);
    // rfind with position 0 tests for a prefix; what follows "Docs__1_" is left open.
    EXPECT_EQ(r.names[1].rfind("Docs__1_", 0), 0u);  // a repeated name gets a suffix
    EXPECT_EQ(r.extras[1], 7);                       // the second number of the line
    EXPECT_EQ(r.paths[1], docs);
    std::string out;
    // The name must match in case, whatever the level. The level passed in must reach that of the
    // share: "Docs" has 4, so 3 is refused and 4 is enough.
    EXPECT_FALSE(r.findSharePath("docs", 10, out));
    EXPECT_FALSE(r.findSharePath("Docs", 3, out));
    EXPECT_TRUE(r.findSharePath("Docs", 4, out));
    EXPECT_EQ(out, docs);
    EXPECT_FALSE(loadServiceShareFile(r, (dir / "none.txt").c_str()));
}

TEST_F(AccountReaderTest, SectionsAndSharesLeftOutAreNotedWithTheReason) {
    // The leading Norvo_Account_File section is expected to cause no note, unlike the unknown
    // User_bob.
    std::string ini =
        "[Norvo_Account_File]\r\nVersion_int=2\r\n"
        "[User_bob]\r\nActive_Mode=1\r\nUser_Name=bob\r\nPass_Word=b\r\n"
        "[user_ADMIN]\r\nActive_Mode=1\r\nUser_Name=a\r\nPass_Word=a\r\nBackup_dir=" +
        (dir / "missing").string() +
        "\r\n[User_guest]\r\nActive_Mode=1\r\nUser_Name=g\r\n"
        "[User_temp]\r\nActive_Mode=1\r\nPass_Word=t\r\n";
    ZR_FtpAccount t;
    std::vector<std::string> notes;
    ASSERT_TRUE(loadServiceAccountFile(t, write("myaccount.ini", ini).c_str(), &notes));
    EXPECT_TRUE(t.accountAt(0)->active);  // section names are compared without case
    const std::vector<std::string> accountNotes = {
        "Warning: myaccount.ini section [User_bob] is no account section and is not read (account "
        "sections: "
        "User_admin, User_guest, User_temp, User_friend, User_child, User_parent, User_monitor, "
        "User_proxy, "
        "User_user1 to User_user24)\r\n",
        "Warning: myaccount.ini [User_admin] Backup_dir \"" + (dir / "missing").string() +
            "\" is not an existing folder given by an absolute path; the account has no backup "
            "mode\r\n",
        "Warning: myaccount.ini [User_guest] is left out: no Pass_Word\r\n",
        "Warning: myaccount.ini [User_temp] is left out: no User_Name\r\n",
    };
    // Comparing whole lists also catches a surplus note or a changed order.
    EXPECT_EQ(notes, accountNotes);

    const std::string docs = (dir / "docs").string();
    const struct {
        std::string line;
        // Holds just the start of the expected reason.
        const char* reason;  // empty: the line is read
    } lines[] = {
        {"0:0:0:0*Docs*" + docs, ""},
        {"0:0:0:0*Gone*" + (dir / "gone").string(), "the folder "},
        {"0:0:0:0*a/b*" + docs, "the name is empty"},
        {"0:0:0:0*Rel*docs", "the folder is not an absolute path"},
        {"0:0:0:0*Up*" + docs + "/../docs", "the folder is not an absolute path"},
        {"0:0:0:0*NoFolder", "no '*' between the name and the folder"},
        {"0:0:0:0 Docs " + docs, "no '*' after the numbers"},
        {"x*Docs*" + docs, "no access level"},
    };
    std::string text = ";;Norvo resource file\r\n\r\n";
    for (const auto& l : lines) text += l.line + "\r\n";
    ZR_FtpResource r;
    // The list still holds the account notes.
    notes.clear();
    ASSERT_TRUE(loadServiceShareFile(r, write("myshare.txt", text).c_str(), &notes));
    EXPECT_EQ(r.count(), 1u);
    std::size_t n = 0;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        if (!*lines[i].reason) continue;
        // Ends the test before an index past the last note is used.
        ASSERT_LT(n, notes.size());
        const std::string prefix =
            "Warning: myshare.txt line " + std::to_string(i + 3) + " is left out: ";
        EXPECT_EQ(notes[n].rfind(prefix + lines[i].reason, 0), 0u) << notes[n];
        ++n;
    }
    EXPECT_EQ(n, notes.size());
    // The table gives only "the folder " for this line, which would also fit the note about
    // relative paths, so the rest is checked here.
    EXPECT_NE(notes[0].find((dir / "gone").string() + " does not exist"), std::string::npos)
        << notes[0];
}

}  // namespace

// The account table and the administrator tool's reader and writer of myaccount.ini.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundations/digest.h"
#include "platform/file.h"
#include "foundations/programtext.h"
#include "stores/ftpaccount.h"
#include "stores/inirw.h"
#include "tests/stores/storetestutil.h"

using namespace storetest;
namespace fs = std::filesystem;

namespace {

// Builds the value that Pass_Word256 must hold: the password followed directly by the program
// text, hashed as one run of bytes. The text's length is passed explicitly, so its end does not
// depend on a terminator.
std::string saltedHash(const std::string& pass) {
    std::string s = pass + std::string(kProgramText, kProgramTextLength);
    // A SHA-256 digest is 32 bytes, so 64 hex digits plus the terminator.
    char out[65];
    sha256Hex(s.data(), s.size(), out);
    return out;
}

// The table after reading one [User_guest] section made of the given lines.
ZR_AccountSlot readGuest(const TempFolder& dir, const std::vector<std::string>& lines) {
    // The cases give only key lines; the header put in front of them ties the keys to slot 1.
    std::vector<std::string> all = {"[User_guest]"};
    all.insert(all.end(), lines.begin(), lines.end());
    const std::string path = dir.file("acc.ini");
    writeBytes(path, crlf(all));
    ZR_FtpAccount t;
    // EXPECT rather than ASSERT, because the ASSERT macros need a function that returns void. The
    // slots must exist before the file is loaded.
    EXPECT_TRUE(t.initSlots());
    EXPECT_TRUE(t.loadAccountFile(path.c_str()));
    // Returned by value: the table is local, so a pointer into it would dangle once the function
    // ends.
    return *t.accountAt(1);
}

}  // namespace

TEST(AccountSlots, NamesTypesAndLookup) {
    ZR_FtpAccount t;
    // Without initSlots there is no table, and the lookup answers null even for a valid index.
    EXPECT_EQ(t.accountAt(0), nullptr);
    ASSERT_TRUE(t.initSlots());
    char buf[32];
    struct Row {
        int index;
        const char* section;
        const char* type;
    };
    // Indexes 0 to 7 have fixed names. From 8 on the number is the index minus 7, so 8 gives
    // User_1 and 31 gives User_24. Index 32 is an extra slot with no section in the file.
    for (const Row& r :
         {Row{0, "User_admin", "Admin"}, Row{1, "User_guest", "Guest"}, Row{2, "User_temp", "Temp"},
          Row{3, "User_friend", "Friend"}, Row{4, "User_child", "Child"},
          Row{5, "User_parent", "Parent"}, Row{6, "User_monitor", "Monitor"},
          Row{7, "User_proxy", "Proxy"}, Row{8, "User_user1", "User_1"},
          Row{31, "User_user24", "User_24"}, Row{32, nullptr, "Unknown"}}) {
        const char* s = accountSectionName(r.index, buf, sizeof buf);
        if (r.section) {
            ASSERT_NE(s, nullptr);
            EXPECT_STREQ(s, r.section);
        } else {
            EXPECT_EQ(s, nullptr);
        }
        EXPECT_STREQ(t.slots[r.index].typeName, r.type);
        EXPECT_EQ(t.slots[r.index].slotIndex, r.index);
        // An outAccessLevel of -1 and a shareAccess of 1 are the starting values, and the extra
        // slot gets them too. The reader cases below expect the same values when a key gives
        // nothing usable.
        EXPECT_EQ(t.slots[r.index].outAccessLevel, -1);
        EXPECT_EQ(t.slots[r.index].shareAccess, 1);
    }
    EXPECT_STREQ(t.accountAt(31)->typeName, "User_24");
    // Once the table exists, an index outside 0 to 31, negative ones included, leads to the extra
    // slot instead of null. The addresses are compared, so a copy or a lookalike slot would fail.
    for (int i : {32, 99, -1}) EXPECT_EQ(t.accountAt(i), &t.slots[32]) << i;

    EXPECT_EQ(t.maxPosition(), 0);
    t.slots[0].active = 1;
    t.slots[9].active = 1;
    // The result is the position after the last active slot, not the number of active ones: slots
    // 0 and 9 give 10, not 2. The call also stores it in highestPosition, which is why that field
    // is checked afterwards.
    EXPECT_EQ(t.maxPosition(), 10);
    EXPECT_EQ(t.highestPosition, 10);
}

TEST(AccountSlots, UserNameKey) {
    EXPECT_EQ(userNameKeyOf(""), 0u);
    // The key is the length plus the bytes packed from the lowest upwards: "ab" packs to 0x6261,
    // and adding 2 gives 0x6263.
    EXPECT_EQ(userNameKeyOf("ab"), 2u + ('a' | ('b' << 8)));
    // After the fourth byte the value is inverted and the bytes start again at byte 0.
    const uint32_t four = ~uint32_t('a' | ('b' << 8) | ('c' << 16) | (uint32_t('d') << 24));
    // "abcd" packs to 0x64636261, inverts to 0x9B9C9D9E, and with the length added becomes
    // 0x9B9C9DA2. The length is added last and takes no part in the inversion.
    EXPECT_EQ(userNameKeyOf("abcd"), 4u + four);
    // The fifth byte is XORed into the lowest byte: 0x9E with 'e' (0x65) gives 0xFB, so the value
    // is 0x9B9C9DFB, and adding 5 carries into the next byte to give 0x9B9C9E00.
    EXPECT_EQ(userNameKeyOf("abcde"), 5u + (four ^ 'e'));
}

// One rule of the reader: the lines to put in the section and the check on the resulting slot.
struct ReadCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<std::string> lines;
    // A plain function pointer, so the lambdas in the list cannot capture anything.
    void (*check)(const ZR_AccountSlot&);
};

class AccountReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(AccountReader, AppliesItsRules) {
    TempFolder dir;
    // Must exist before the file is read, because the reader drops a backup folder that it cannot
    // find.
    fs::create_directories(dir.path() / "bk");
    std::vector<std::string> lines;
    // Each line is taken by value, so replacing $D leaves the shared test parameter as it was.
    for (std::string l : GetParam().lines) {
        // $D stands for the test's own folder.
        for (std::size_t at; (at = l.find("$D")) != std::string::npos;)
            l.replace(at, 2, dir.path().string());
        lines.push_back(l);
    }
    GetParam().check(readGuest(dir, lines));
}

// Limits are tested from both sides where it matters. A speed limit of 104857599 is kept while
// 104857600 becomes 0, and a negative one passes unchanged. A name of 128 characters is kept while
// one of 129 is dropped whole, not shortened.
INSTANTIATE_TEST_SUITE_P(
    Rules, AccountReader,
    ::testing::Values(
        ReadCase{"MissingSectionGivesDefaults",
                 {},
                 [](const ZR_AccountSlot& s) {
                     // The file holds the section header without any key, so these are the values
                     // of a slot for which nothing was read.
                     EXPECT_EQ(s.active, 0);
                     EXPECT_EQ(s.accessLevel, 0);
                     EXPECT_EQ(s.outAccessLevel, -1);
                     EXPECT_EQ(s.shareAccess, 1);
                     EXPECT_STREQ(s.userName, "");
                     EXPECT_STREQ(s.password, "");
                 }},
        ReadCase{"Numbers",
                 {"Active_Mode= 5", "Access_Level=3", "Access_OutLevel=2x", "Access_share=7",
                  "Access_upload=1", "Access_nettype=2", "Access_NoWeb=1"},
                 [](const ZR_AccountSlot& s) {
                     // The blank before the 5 is skipped, and any number other than 0 counts as 1
                     // for this switch. Access_share=7 is reduced to 1 in the same way.
                     EXPECT_EQ(s.active, 1);
                     EXPECT_EQ(s.accessLevel, 3);
                     // Reading stops at the first character that is not a digit, so "2x" gives 2
                     // and not the default of -1.
                     EXPECT_EQ(s.outAccessLevel, 2);
                     EXPECT_EQ(s.shareAccess, 1);
                     EXPECT_EQ(s.upload, 1);
                     EXPECT_EQ(s.netType, 2);
                     EXPECT_EQ(s.noWeb, 1);
                 }},
        ReadCase{"UnparsableNumbersTakeDefaults",
                 {"Active_Mode=yes", "Access_OutLevel=", "Access_share=off"},
                 [](const ZR_AccountSlot& s) {
                     EXPECT_EQ(s.active, 0);
                     EXPECT_EQ(s.outAccessLevel, -1);
                     // Text without a number falls back to the key's own default, not to 0, so
                     // "off" leaves sharing at 1.
                     EXPECT_EQ(s.shareAccess, 1);
                 }},
        ReadCase{"SpeedLimitBelowCeilingStays",
                 {"Access_speedlimit=104857599"},
                 [](const ZR_AccountSlot& s) { EXPECT_EQ(s.speedLimit, 104857599); }},
        ReadCase{"SpeedLimitAtCeilingIsNoLimit",
                 {"Access_speedlimit=104857600"},
                 [](const ZR_AccountSlot& s) { EXPECT_EQ(s.speedLimit, 0); }},
        ReadCase{"NegativeSpeedLimitStays",
                 {"Access_speedlimit=-5"},
                 [](const ZR_AccountSlot& s) { EXPECT_EQ(s.speedLimit, -5); }},
        ReadCase{"BackSuffixCut",
                 {"User_Name=alice.BACK"},
                 [](const ZR_AccountSlot& s) {
                     EXPECT_STREQ(s.userName, "alice");
                     // The key must be worked out after the suffix is cut, or it would not match
                     // the name that is stored.
                     EXPECT_EQ(s.userNameKey, userNameKeyOf("alice"));
                 }},
        ReadCase{"LowerBackSuffixCut",
                 {"User_Name=bob.back.x"},
                 [](const ZR_AccountSlot& s) { EXPECT_STREQ(s.userName, "bob"); }},
        ReadCase{"MixedCaseBackStays",
                 {"User_Name=alice.Back"},
                 [](const ZR_AccountSlot& s) { EXPECT_STREQ(s.userName, "alice.Back"); }},
        ReadCase{"BlanksTrimmed",
                 {"User_Name=   carol  \t", "User_Respcode= r1 "},
                 [](const ZR_AccountSlot& s) {
                     EXPECT_STREQ(s.userName, "carol");
                     EXPECT_STREQ(s.respCode, "r1");
                 }},
        ReadCase{"NameTooLong",
                 {"User_Name=" + std::string(129, 'n')},
                 [](const ZR_AccountSlot& s) { EXPECT_STREQ(s.userName, ""); }},
        ReadCase{"NameOf128",
                 {"User_Name=" + std::string(128, 'n')},
                 [](const ZR_AccountSlot& s) { EXPECT_EQ(std::strlen(s.userName), 128u); }},
        ReadCase{"PasswordTooLong",
                 {"Pass_Word=" + std::string(129, 'p')},
                 [](const ZR_AccountSlot& s) { EXPECT_STREQ(s.password, ""); }},
        ReadCase{"ScrambledPasswordWins",
                 {"Pass_Word=clear", "SPass_Word=" + scrambledHex("hidden-secret")},
                 [](const ZR_AccountSlot& s) {
                     // The scrambled form wins over a Pass_Word in the same section, and the flag
                     // records where the password came from. Scrambled text of 7 or of 300
                     // characters is passed over in the next two cases, and Pass_Word then counts.
                     EXPECT_STREQ(s.password, "hidden-secret");
                     EXPECT_EQ(s.passwordFromScrambled, 1);
                 }},
        ReadCase{"ShortScrambledTextIgnored",
                 {"Pass_Word=clear", "SPass_Word=0123456"},
                 [](const ZR_AccountSlot& s) { EXPECT_STREQ(s.password, "clear"); }},
        ReadCase{"ScrambledTextOf300Ignored",
                 {"Pass_Word=clear", "SPass_Word=" + std::string(300, 'a')},
                 [](const ZR_AccountSlot& s) { EXPECT_STREQ(s.password, "clear"); }},
        ReadCase{"BackupFolderKept",
                 {"Backup_dir=  $D/bk/ "},
                 [](const ZR_AccountSlot& s) {
                     // The blanks around the value and the slash at its end are both removed; a
                     // leftover "/bk/" would fail this check.
                     EXPECT_TRUE(std::string(s.backupDir).ends_with("/bk"));
                 }},
        ReadCase{"BackupFolderBackslashes",
                 {"Backup_dir=$D\\bk\\"},
                 [](const ZR_AccountSlot& s) {
                     // Backslashes become slashes before the path is judged, since
                     // isAbsoluteLocalPath refuses a backslash.
                     EXPECT_TRUE(std::string(s.backupDir).ends_with("/bk"));
                 }},
        ReadCase{"BackupFolderMissing",
                 {"Backup_dir=$D/none"},
                 [](const ZR_AccountSlot& s) { EXPECT_STREQ(s.backupDir, ""); }},
        ReadCase{"BackupFolderDotDot",
                 {"Backup_dir=$D/bk/../bk"},
                 [](const ZR_AccountSlot& s) { EXPECT_STREQ(s.backupDir, ""); }},
        ReadCase{"BackupFolderDoubleSlash",
                 {"Backup_dir=$D//bk"},
                 [](const ZR_AccountSlot& s) { EXPECT_STREQ(s.backupDir, ""); }},
        ReadCase{"BackupFolderRelative",
                 {"Backup_dir=bk"},
                 [](const ZR_AccountSlot& s) { EXPECT_STREQ(s.backupDir, ""); }},
        ReadCase{"BackupFolderColon",
                 {"Backup_dir=$D/b:k"},
                 [](const ZR_AccountSlot& s) { EXPECT_STREQ(s.backupDir, ""); }},
        ReadCase{"BackupFolderTooLong",
                 {"Backup_dir=/" + std::string(359, 'x')},
                 [](const ZR_AccountSlot& s) { EXPECT_STREQ(s.backupDir, ""); }}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(AccountPaths, AbsoluteLocalPathRule) {
    // Blanks, letters outside ASCII and a single dot at either end of a name are all allowed.
    for (const char* ok : {"/", "/srv/media", "/srv/Été 日本", "/a/.b", "/a/b."})
        EXPECT_TRUE(ZR_FtpAccount::isAbsoluteLocalPath(ok)) << ok;
    // Refused are relative paths, empty parts between slashes, ".." as a whole part in any
    // position, and the characters that Windows forbids in names.
    for (const char* bad : {"", "srv", "C:/Docs", "/a/../b", "/a//b", "/..", "/a/b/..", "/a\"b",
                            "/a*b", "/a:b", "/a<b", "/a>b", "/a?b", "/a\\b", "/a|b"})
        EXPECT_FALSE(ZR_FtpAccount::isAbsoluteLocalPath(bad)) << bad;
    EXPECT_FALSE(ZR_FtpAccount::isAbsoluteLocalPath(nullptr));
}

// The order of the lines is part of the check: in each section the keys run from Backup_dir down
// to Active_Mode.
TEST(AccountFile, FreshFileListsKeysInReverseWriterOrderAndIsPrivate) {
    TempFolder dir;
    const std::string path = dir.file("myaccount.ini");
    ZR_FtpAccount t;
    ASSERT_TRUE(t.initSlots());
    std::strcpy(t.slots[0].userName, "root");
    std::strcpy(t.slots[0].password, "pw");
    t.slots[0].active = 1;
    ASSERT_TRUE(t.saveAccountFile(path.c_str()));
    // The file holds passwords in the clear, so only its owner may read it.
    EXPECT_EQ(modeOf(path), 0600u);

    ZR_IniRW ini;
    ASSERT_TRUE(ini.load(path.c_str()));
    std::vector<std::string> head;
    // Two lines for the file header, then one section header and 13 keys: 16 lines, so the next
    // section starts at index 16.
    for (std::size_t i = 0; i < 16; ++i) head.push_back(ini.lineText(i));
    const std::vector<std::string> want = {"[Norvo_Account_File]",
                                           "Version_int=2",
                                           "[User_admin]",
                                           "Backup_dir=",
                                           "Pass_Word256=" + saltedHash("pw"),
                                           "Pass_Word=pw",
                                           "User_Respcode=",
                                           "User_Name=root",
                                           "Access_NoWeb=0",
                                           "Access_nettype=0",
                                           "Access_speedlimit=0",
                                           "Access_upload=0",
                                           "Access_share=1",
                                           "Access_OutLevel=-1",
                                           "Access_Level=0",
                                           "Active_Mode=1"};
    EXPECT_EQ(head, want);
    EXPECT_EQ(ini.lineText(16), "[User_guest]");
    // 2 + 32 * 14 = 450: every slot from 0 to 31 is written, active or not, while the extra slot
    // 32 is left out.
    EXPECT_EQ(ini.lineCount(), 2u + 32u * 14u);
    // An empty password is written empty, and so is its hash.
    EXPECT_STREQ(ini.getValue("User_guest", "Pass_Word"), "");
    EXPECT_STREQ(ini.getValue("User_guest", "Pass_Word256"), "");
}

TEST(AccountFile, AFreshFileThatRootWritesBelongsToTheOwnerOfItsFolder) {
    if (platform::currentUid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    TempFolder dir;
    // config/ of a service that runs as a user of its own.
    ASSERT_EQ(platform::changeOwner(dir.path().c_str(), 4321, 4322), 0);
    const std::string path = dir.file("myaccount.ini");
    ZR_FtpAccount t;
    ASSERT_TRUE(t.initSlots());
    ASSERT_TRUE(t.saveAccountFile(path.c_str()));
    platform::FileStat st;
    ASSERT_EQ(platform::statPath(path.c_str(), st), 0);
    // With mode 0600, a file left in root's hands could not be opened by the service's own user.
    EXPECT_EQ(st.uid, 4321u);
    EXPECT_EQ(st.gid, 4322u);
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(AccountFile, RoundTripKeepsValuesAndForeignLines) {
    TempFolder dir;
    // The folder must be there for the second load, or backupDir would come back empty.
    fs::create_directories(dir.path() / "backup");
    const std::string path = dir.file("myaccount.ini");
    const std::string backup = (dir.path() / "backup").string();
    // A file as written by hand: comments, a key and a section nobody knows.
    writeBytes(path,
               crlf({"; accounts of the family server", "[Norvo_Account_File]", "Version_int=2", "",
                     "[User_friend]", "Active_Mode=1", "User_Name=Zoë", "Pass_Word=été-2",
                     "Access_share=7", "Favourite_colour=green", "", "[Notes]", "who=me"}));
    // Differs from the 0600 of a fresh file, so a file that was created anew would be noticed.
    fs::permissions(path, fs::perms(0640));
    // The service may run as root while the file belongs to the administrator's account.
    platform::FileStat before;
    ASSERT_EQ(platform::statPath(path.c_str(), before), 0);
    // Only root can give a file away. Other users still run the rest of the test, without the
    // owner checks.
    const bool canChown = platform::currentUid() == 0;
    if (canChown) {
        ASSERT_EQ(platform::changeOwner(path.c_str(), 4321, 4322), 0);
    }
    ZR_FtpAccount t;
    ASSERT_TRUE(t.initSlots());
    ASSERT_TRUE(t.loadAccountFile(path.c_str()));
    // A reference into the table, so the changes below are what the save writes. The name,
    // password and active switch stay as loaded.
    ZR_AccountSlot& f = t.slots[3];
    EXPECT_STREQ(f.userName, "Zoë");
    f.accessLevel = 4;
    f.outAccessLevel = 2;
    f.speedLimit = 1000;
    std::strcpy(f.backupDir, backup.c_str());
    std::strcpy(f.respCode, "rc");
    ASSERT_TRUE(t.saveAccountFile(path.c_str()));
    EXPECT_EQ(modeOf(path), 0640u) << "an existing file keeps its mode";
    if (canChown) {
        platform::FileStat after;
        ASSERT_EQ(platform::statPath(path.c_str(), after), 0);
        EXPECT_EQ(after.uid, 4321u) << "an existing file keeps its owner";
        EXPECT_EQ(after.gid, 4322u);
    }

    ZR_IniRW ini;
    ASSERT_TRUE(ini.load(path.c_str()));
    EXPECT_EQ(ini.lineText(0), "; accounts of the family server");
    EXPECT_STREQ(ini.getValue("User_friend", "Favourite_colour"), "green");
    EXPECT_STREQ(ini.getValue("Notes", "who"), "me");
    // The 7 was reduced to 1 on loading, and the save writes the reduced value back over the old
    // line.
    EXPECT_STREQ(ini.getValue("User_friend", "Access_share"), "1");
    // The original had no such key; the save adds it, computed from the password that was loaded.
    EXPECT_STREQ(ini.getValue("User_friend", "Pass_Word256"), saltedHash("été-2").c_str());

    // A new table, so each value checked below must have come from the file.
    ZR_FtpAccount back;
    ASSERT_TRUE(back.initSlots());
    ASSERT_TRUE(back.loadAccountFile(path.c_str()));
    const ZR_AccountSlot& b = back.slots[3];
    EXPECT_EQ(b.active, 1);
    EXPECT_EQ(b.accessLevel, 4);
    EXPECT_EQ(b.outAccessLevel, 2);
    EXPECT_EQ(b.speedLimit, 1000);
    EXPECT_STREQ(b.userName, "Zoë");
    EXPECT_STREQ(b.password, "été-2");
    EXPECT_STREQ(b.respCode, "rc");
    EXPECT_STREQ(b.backupDir, backup.c_str());
    EXPECT_EQ(back.fileVersion, 2);
}

// A password stored scrambled must not be written out in the clear, and a changed one must
// replace the scrambled form, which the reader would otherwise still prefer.
TEST(AccountFile, ScrambledPasswordIsNeitherRevealedNorLeftStale) {
    TempFolder dir;
    const std::string path = dir.file("myaccount.ini");
    const std::string hex = scrambledHex("hidden-secret");
    const std::string original = crlf({"[User_admin]", "Active_Mode=1", "User_Name=admin",
                                       "SPass_Word=" + hex, "Pass_Word=old-clear"});
    writeBytes(path, original);

    ZR_FtpAccount t;
    ASSERT_TRUE(t.initSlots());
    ASSERT_TRUE(t.loadAccountFile(path.c_str()));
    // The slot now holds the unscrambled text, although the file's Pass_Word says something else.
    // A save that simply wrote the slot's password would reveal it.
    ASSERT_STREQ(t.slots[0].password, "hidden-secret");
    ASSERT_TRUE(t.saveAccountFile(path.c_str()));
    std::string text = readBytes(path);
    // This text is also part of "SPass_Word=hidden-secret", so the search covers the clear
    // password under either key.
    EXPECT_EQ(text.find("Pass_Word=hidden-secret"), std::string::npos);
    {
        ZR_IniRW ini;
        ini.load(path.c_str());
        EXPECT_STREQ(ini.getValue("User_admin", "SPass_Word"), hex.c_str());
        // With the password unchanged, both lines stay as they were, even the old clear one that
        // the reader does not use.
        EXPECT_STREQ(ini.getValue("User_admin", "Pass_Word"), "old-clear");
    }

    // Only the text is changed and the slot's flag is left alone, so the save has to notice the
    // new password by itself.
    std::strcpy(t.slots[0].password, "new-pass");
    ASSERT_TRUE(t.saveAccountFile(path.c_str()));
    {
        ZR_IniRW ini;
        ini.load(path.c_str());
        EXPECT_FALSE(ini.hasKey("User_admin", "SPass_Word"));
        EXPECT_STREQ(ini.getValue("User_admin", "Pass_Word"), "new-pass");
    }
    ZR_FtpAccount back;
    ASSERT_TRUE(back.initSlots());
    back.loadAccountFile(path.c_str());
    EXPECT_STREQ(back.slots[0].password, "new-pass");
}

TEST(AccountFile, FailedSavesReportFalseAndKeepTheFile) {
    TempFolder dir;
    ZR_FtpAccount t;
    EXPECT_FALSE(t.saveAccountFile(dir.file("a.ini").c_str())) << "no table";
    ASSERT_TRUE(t.initSlots());
    EXPECT_FALSE(t.saveAccountFile(nullptr));
    EXPECT_FALSE(t.loadAccountFile(nullptr));

    // Something that exists but cannot be read as a file is never replaced.
    fs::create_directories(dir.path() / "adir");
    // A folder stands in for a file that exists but cannot be loaded; treating it like a missing
    // file would lead to writing a fresh one.
    EXPECT_FALSE(t.saveAccountFile(dir.file("adir").c_str()));
    EXPECT_TRUE(fs::is_directory(dir.path() / "adir"));

    // A value with a line end would forge other lines: nothing is written.
    const std::string path = dir.file("myaccount.ini");
    writeBytes(path, "[User_admin]\r\nUser_Name=a\r\n");
    // Written as it stands, this name would end its own line, open a guest section and switch that
    // account on.
    std::strcpy(t.slots[0].userName, "x\r\n[User_guest]\r\nActive_Mode=1");
    EXPECT_FALSE(t.saveAccountFile(path.c_str()));
    EXPECT_EQ(readBytes(path), "[User_admin]\r\nUser_Name=a\r\n");
    // The name is cleared so that the next save can fail only for lack of space, not because of
    // the line ends.
    t.slots[0].userName[0] = '\0';

    TinyFs tiny(dir.path() / "tiny", "4k");
    // The checks above have already run at this point; only the full-disk part is skipped.
    if (!tiny.mounted()) GTEST_SKIP() << "tmpfs could not be mounted";
    const std::string small = (tiny.path() / "myaccount.ini").string();
    const std::string old = "; old accounts\r\n";
    writeBytes(small, old);
    // 4096 bytes leave 128 for each section, and the 13 key names alone need more than that.
    EXPECT_FALSE(t.saveAccountFile(small.c_str())) << "32 sections do not fit in 4 KiB";
    EXPECT_FALSE(t.lastError().empty());
    // The old text must survive byte for byte, so the target may not be emptied before the new
    // content is fully written.
    EXPECT_EQ(readBytes(small), old);
}

// The client's settings files: NorvoSet.ini, Progset.ini, NorvoMain.ini, the legacy
// lastset.ini, the protected secrets and the settings export file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <cstring>
#include <string>

#include "client/engine/clientconfig.h"
#include "client/engine/mainset.h"
#include "client/engine/secretbox.h"
#include "client/engine/settingsexport.h"
#include "tests/support/temp_folder.h"

using norvo_test::readBytes;
using norvo_test::TempFolder;
using norvo_test::writeBytes;

namespace {

// The mask drops the file type bits, leaving the permissions. A missing file gives 0, which
// differs from the modes the tests expect, so the comparison fails.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Each test gets its own temporary folder. The records from config() and last() share one key
// folder, so a secret sealed by one can be opened by a later one. That folder isn't created here:
// SecretsAreNeverStoredInTheClear relies on the first save making it with the right modes.
class Settings : public testing::Test {
protected:
    TempFolder dir{"norvo-settings"};
    std::string data() const { return dir.file("NV_Data"); }
    std::string path(const char* name) const { return dir.file(name); }
    ZRC_ConfigClass config() const {
        ZRC_ConfigClass c;
        c.keyFolder = data();
        return c;
    }
    ZRC_MainSetCalss last() const {
        ZRC_MainSetCalss m;
        m.keyFolder = data();
        return m;
    }
};

// The file is rewritten and read into a new record for each case, so no value can be left over
// from the case before.
TEST_F(Settings, ConfigReadsFileDefaultsAndItsRules) {
    struct Case {
        const char* what;
        std::string file;
        std::function<void(const ZRC_ConfigClass&)> check;
    } cases[] = {
        {"only NorvoC_Cfg with Fixed_connect 0", "[NorvoC_Cfg]\r\nFixed_connect=0\r\n",
         [](const ZRC_ConfigClass& c) {
             // A key missing from an existing file takes a file default, which is not always the
             // value of a fresh record: Server_maxmails reads as 35 here but a fresh record writes
             // 37, and Server_subject reads as empty where a fresh one has a text.
             EXPECT_EQ(c.Fixed_connect, 0);
             EXPECT_EQ(c.Server_maxmails, 35);
             EXPECT_EQ(c.Server_subject, "");
             EXPECT_EQ(c.Prog_para, "\"?Filename?\"");
             EXPECT_EQ(c.Sys_nosyshide, 1);
             EXPECT_EQ(c.Thread_diskio, 1);
             EXPECT_EQ(c.Timeout_command, 65);
             EXPECT_EQ(c.Timeout_connect, 45);
             EXPECT_EQ(c.Server_port, 995);
             EXPECT_EQ(c.Server_enabletls, 1);
             EXPECT_EQ(c.Server_autodel, 1);
             // Missing keys put listings and file data under TLS.
             EXPECT_EQ(c.File_ssl, 1);
             EXPECT_EQ(c.List_ssl, 1);
         }},
        {"data TLS turned off by the user", "[NorvoC_Cfg]\nFile_ssl=0\nList_ssl=0\n",
         [](const ZRC_ConfigClass& c) {
             EXPECT_EQ(c.File_ssl, 0);
             EXPECT_EQ(c.List_ssl, 0);
         }},
        {"Prog_para without the file mark", "[NorvoC_mail]\nProg_para=--play now\n",
         [](const ZRC_ConfigClass& c) { EXPECT_EQ(c.Prog_para, "\"?Filename?\""); }},
        {"Prog_para trimmed with the blank set", "[NorvoC_mail]\nProg_para=\b -f ?Filename? \t\n",
         [](const ZRC_ConfigClass& c) { EXPECT_EQ(c.Prog_para, "-f ?Filename?"); }},
        {"numbers as they are",
         "[NorvoC_Cfg]\nShake_code=4294967295\nTimeout_command=-3\nIcon_big=7\nList_ssl=x\n",
         [](const ZRC_ConfigClass& c) {
             // 4294967295 is the largest 32-bit unsigned value, so this fails if the number passes
             // through a signed 32-bit type. The timeout keeps its negative value, while a flag is
             // brought to 0 or 1, so 7 becomes 1.
             EXPECT_EQ(c.Shake_code, 4294967295u);
             EXPECT_EQ(c.Timeout_command, -3);
             EXPECT_EQ(c.Icon_big, 1);
             EXPECT_EQ(c.List_ssl, 1);  // unreadable: the default
         }},
        {"127-byte user name", "[NorvoC_mail]\nServer_username=" + std::string(127, 'u') + "\n",
         [](const ZRC_ConfigClass& c) { EXPECT_EQ(c.Server_username, std::string(127, 'u')); }},
        {"128-byte user name", "[NorvoC_mail]\nServer_username=" + std::string(128, 'u') + "\n",
         [](const ZRC_ConfigClass& c) { EXPECT_EQ(c.Server_username, ""); }},
        {"clear secrets read as they are",
         "[NorvoC_mail]\nServer_password=pw 1\nServer_encrypt=key\n",
         [](const ZRC_ConfigClass& c) {
             // Text without the sealed prefix counts as a clear secret, so files written by hand
             // keep working.
             EXPECT_EQ(c.Server_password, "pw 1");
             EXPECT_EQ(c.Server_encrypt, "key");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path("NorvoSet.ini"), c.file);
        ZRC_ConfigClass r = config();
        ASSERT_TRUE(r.LoadFromFile(path("NorvoSet.ini").c_str()));
        c.check(r);
    }
    // A load that can't open its file returns false and leaves the record as it was. The record
    // for NorvoMain.ini behaves differently: there a missing file succeeds and sets the defaults.
    ZRC_ConfigClass r = config();
    r.Server_port = 1;
    EXPECT_FALSE(r.LoadFromFile(path("missing.ini").c_str()));
    EXPECT_FALSE(r.LoadFromFile(nullptr));
    EXPECT_EQ(r.Server_port, 1);
}

// The text a fresh record writes into a new NorvoSet.ini.
std::string freshConfigText() {
    // The result is compared byte for byte, so the order of the sections and keys and the CR LF
    // line ends are part of the format. A new setting has to be added here at the place where
    // SaveToFile writes it.
    std::string t = "[NorvoC_Set]\r\nMain_Key=1\r\n[NorvoC_Cfg]\r\n";
    const char* flags[] = {
        "Fixed_connect=1", "File_ssl=1",       "List_ssl=1",         "Joint_encrypt=0",
        "Sort_nolength=0", "Fixed_response=0", "Tls_nonego=0",       "Sys_nosyshide=1",
        "Http_extend=0",   "Filetime_sync=1",  "Icon_big=0",         "Command_protect=0",
        "Thread_diskio=1", "Shake_code=0",     "Timeout_command=65", "Timeout_connect=45"};
    for (const char* f : flags) t += std::string(f) + "\r\n";
    t += "[NorvoC_mail]\r\n";
    const char* mail[] = {"Prog_media=",
                          "Prog_pict=",
                          "Prog_pdf=",
                          "Prog_self=",
                          "Prog_para=\"?Filename?\"",
                          "Subtitle_para=",
                          "Wakeup_mac=",
                          "Broadcast_ip=",
                          "Server_port=995",
                          "Server_maxmails=37",
                          "Server_enableddns=0",
                          "Server_enableipv6=0",
                          "Server_enabletls=1",
                          "Server_autodel=1",
                          "Server_username=",
                          "Server_password=",
                          "Server_address=",
                          "Server_subject=_Norvo_dnsmail_",
                          "Server_encrypt="};
    for (const char* m : mail) t += std::string(m) + "\r\n";
    return t;
}

// Three properties of saving: a new file has a fixed text and mode 0600, an existing one keeps
// what the client doesn't own, and the line ends of a file don't matter when it is read.
TEST_F(Settings, ConfigWritesAGoldenNewFileAndKeepsForeignLines) {
    ZRC_ConfigClass fresh = config();
    ASSERT_TRUE(fresh.SaveToFile(path("NorvoSet.ini").c_str()));
    EXPECT_EQ(readBytes(path("NorvoSet.ini")), freshConfigText());
    EXPECT_EQ(modeOf(path("NorvoSet.ini")), 0600u);

    // An existing file keeps its comments and foreign keys; only the own lines change.
    writeBytes(path("Own.ini"),
               "; my notes\n[NorvoC_Cfg]\nExtra_key=7\nIcon_big=0\n[Other]\nA=b\n");
    ZRC_ConfigClass r = config();
    // The record is loaded before it is saved, so that the change to Icon_big is the one
    // difference from what the file said.
    ASSERT_TRUE(r.LoadFromFile(path("Own.ini").c_str()));
    r.Icon_big = 1;
    ASSERT_TRUE(r.SaveToFile(path("Own.ini").c_str()));
    const std::string text = readBytes(path("Own.ini"));
    // rfind with position 0 tests for a prefix. The file was written with LF, and the saved text
    // has CR LF on the foreign lines too.
    EXPECT_EQ(text.rfind("; my notes\r\n[NorvoC_Cfg]\r\nExtra_key=7\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("Icon_big=1\r\n[Other]\r\nA=b\r\n"), std::string::npos) << text;
    // The old line has to be replaced and not joined by a second one, as a duplicate key would
    // leave it open which value counts.
    EXPECT_EQ(text.find("Icon_big=0"), std::string::npos);
    EXPECT_FALSE(r.SaveToFile(nullptr));
    // A file with LF line ends reads like one with CR LF.
    std::string lf = freshConfigText();
    // Each round removes one CR and searches again, until no pair is left.
    for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
    writeBytes(path("Lf.ini"), lf);
    ZRC_ConfigClass a = config(), b = config();
    // Both records start from 0, so the 37 below must come out of the files and not from the value
    // of a fresh record.
    a.Server_maxmails = b.Server_maxmails = 0;
    ASSERT_TRUE(a.LoadFromFile(path("Lf.ini").c_str()));
    ASSERT_TRUE(b.LoadFromFile(path("NorvoSet.ini").c_str()));
    EXPECT_EQ(a.Server_maxmails, 37);
    EXPECT_EQ(b.Server_maxmails, 37);
    EXPECT_EQ(a.Server_subject, b.Server_subject);
}

// Server_maxmails has limits here: 3 becomes 16, 6 stays and 151 becomes 150, while unreadable
// text takes 35. Port 66531 ends as 995, which is both its low 16 bits, 66531 - 65536, and the
// value used when the key is missing. A subject with a tab inside falls back to the standard text,
// but one with a space is kept.
TEST_F(Settings, ProgsetRules) {
    struct Case {
        std::string mail;
        int32_t maxmails, port;
        std::string subject;
    } cases[] = {
        {"Server_maxmails=3\nServer_port=66531\nServer_subject=two\twords\n", 16, 995,
         "_Norvo_dnsmail_"},
        {"Server_maxmails=151\nServer_subject=Plain subject\n", 150, 995, "Plain subject"},
        {"Server_maxmails=6\nServer_port=110\n", 6, 110, "_Norvo_dnsmail_"},
        {"Server_maxmails=abc\n", 35, 995, "_Norvo_dnsmail_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mail);
        // The mail section is written last, so the lines of each case can simply be appended to
        // it.
        writeBytes(
            path("Progset.ini"),
            "[NVProg_set]\nFixconn_first=0\nServer_id=-1\nPlayer_parameters=x\nWakeonlan_mac=" +
                std::string(21, 'm') + "\n[NVProg_mail]\n" + c.mail);
        ZRC_ConfigClass r = config();
        ASSERT_TRUE(r.LoadProgset(path("Progset.ini").c_str()));
        EXPECT_EQ(r.Server_maxmails, c.maxmails);
        EXPECT_EQ(r.Server_port, c.port);
        EXPECT_EQ(r.Server_subject, c.subject);
        EXPECT_EQ(r.Fixed_connect, 0);
        // Server_id=-1 fills Shake_code, where -1 wraps round to the largest unsigned 32-bit
        // value.
        EXPECT_EQ(r.Shake_code, 4294967295u);
        // Player_parameters=x has no ?Filename? mark, so the standard parameters replace it, as in
        // NorvoSet.ini.
        EXPECT_EQ(r.Prog_para, "\"?Filename?\"");
        EXPECT_EQ(r.Wakeup_mac, "");       // more than 20 characters
        EXPECT_EQ(r.Timeout_connect, 45);  // not named in Progset.ini
    }
    ZRC_ConfigClass r = config();
    EXPECT_FALSE(r.LoadProgset(path("none.ini").c_str()));
}

TEST_F(Settings, MainSetReadsAndWrites) {
    ZRC_MainSetCalss fresh = last();
    fresh.Pass_word = "secret-pass";
    ASSERT_TRUE(fresh.SaveToFile(path("NorvoMain.ini").c_str()));
    const std::string text = readBytes(path("NorvoMain.ini"));
    // The expected prefix ends at "nvsec1:", because what follows is the sealed password, which
    // can't be written down here.
    EXPECT_EQ(
        text.rfind(
            "[ZRC_MSet]\r\nFile_version=1\r\n[ZRC_LastSet]\r\nTls_check=0\r\nBackup_check=0\r\n"
            "Wakeup_check=0\r\nDns_check=0\r\nSingleT_check=0\r\nSite_num=0\r\nPort_num=21\r\n"
            "Server_addr=192.168.1.2\r\nUser_name=admin\r\nPass_word=nvsec1:",
            0),
        0u)
        << text;
    EXPECT_NE(text.find("[Task_List]\r\nCol_0=50\r\nCol_1=150\r\n"), std::string::npos);
    EXPECT_NE(text.find("Col_11=80\r\n[Thread_List]"), std::string::npos);
    EXPECT_EQ(text.find("secret-pass"), std::string::npos);
    EXPECT_EQ(modeOf(path("NorvoMain.ini")), 0600u);
    ZRC_MainSetCalss back = last();
    // The second record has the same key folder, so it can open the password the first one sealed.
    ASSERT_TRUE(back.LoadFromFile(path("NorvoMain.ini").c_str()));
    EXPECT_EQ(back.Pass_word, "secret-pass");
    EXPECT_EQ(back.Record_Pass, 1);
    // Col_0 to Col_11 make twelve widths.
    EXPECT_EQ(back.Task_List.size(), 12u);

    struct Case {
        const char* what;
        std::string file;
        std::function<void(const ZRC_MainSetCalss&)> check;
    } cases[] = {
        {"missing Server_addr", "[ZRC_LastSet]\nUser_name=bob\n",
         [](const ZRC_MainSetCalss& m) {
             EXPECT_EQ(m.Server_addr, "");
             EXPECT_EQ(m.User_name, "bob");
         }},
        {"Port_num not a number", "[ZRC_LastSet]\nPort_num=abc\nMain_width=-5\n",
         [](const ZRC_MainSetCalss& m) {
             // Text that isn't a number gives port 21, whereas a readable negative width is kept
             // as it stands.
             EXPECT_EQ(m.Port_num, 21u);
             EXPECT_EQ(m.Main_width, -5);
         }},
        {"one Local_List width", "[Local_List]\nCol_1=300\nCol_9=5\n",
         [](const ZRC_MainSetCalss& m) {
             // The list keeps its six columns: the named one changes, the missing ones take 50,
             // and Col_9 lies past the end and is ignored.
             EXPECT_EQ(m.Local_List, (std::vector<int32_t>{50, 300, 50, 50, 50, 50}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(path("Main.ini"), c.file);
        ZRC_MainSetCalss m = last();
        ASSERT_TRUE(m.LoadFromFile(path("Main.ini").c_str()));
        c.check(m);
    }
    // Record_Pass 0 writes both secrets empty although the record holds them.
    ZRC_MainSetCalss m = last();
    // Record_Pass decides at the time of saving. The secrets are left out of the file but remain
    // in the record, so the running session can still use them.
    m.Pass_word = "p";
    m.Rspc_code = "r";
    m.Record_Pass = 0;
    ASSERT_TRUE(m.SaveToFile(path("NoPass.ini").c_str()));
    const std::string np = readBytes(path("NoPass.ini"));
    EXPECT_NE(np.find("Pass_word=\r\nRecord_Pass=0\r\nRspc_code=\r\n"), std::string::npos) << np;
    EXPECT_EQ(m.Pass_word, "p");
    // A file that cannot be opened gives every file default.
    ZRC_MainSetCalss d = last();
    // Here a missing file is a success, so a first start works without a settings file. The return
    // value doesn't tell whether the file existed; a null path still gives false.
    ASSERT_TRUE(d.LoadFromFile(path("missing.ini").c_str()));
    EXPECT_EQ(d.Server_addr, "");
    EXPECT_EQ(d.Port_num, 21u);
    EXPECT_EQ(d.Ftp_List, (std::vector<int32_t>(6, 50)));
    EXPECT_FALSE(d.LoadFromFile(nullptr));
    // Saving doesn't create missing parent folders; it fails.
    EXPECT_FALSE(d.SaveToFile(dir.file("no/such/folder/x.ini").c_str()));
}

TEST_F(Settings, LegacyLastSetImport) {
    writeBytes(path("lastset.ini"),
               "[NV_Dlg]\nServer_Addr= host.example \nServer_Port=x\nUser_name=u\nPass_word=p\n");
    ZRC_MainSetCalss m = last();
    ASSERT_TRUE(ImportLastSet(path("lastset.ini").c_str(), m));
    // The blanks around the address are trimmed, and the unreadable port falls back to 21.
    EXPECT_EQ(m.Server_addr, "host.example");
    EXPECT_EQ(m.Port_num, 21u);
    EXPECT_EQ(m.User_name, "u");
    EXPECT_EQ(m.Pass_word, "p");
    // The second file is imported into the same record, which shows that it is updated and not
    // reset: the port changes and the user name stays. ImportSettings works the other way round
    // and resets the fields its file leaves out.
    writeBytes(path("lastset.ini"), "[NV_Dlg]\nServer_Port=2121\n");
    ASSERT_TRUE(ImportLastSet(path("lastset.ini").c_str(), m));
    EXPECT_EQ(m.Port_num, 2121u);
    EXPECT_EQ(m.User_name, "u");  // missing keys keep the record's value
    EXPECT_FALSE(ImportLastSet(path("none.ini").c_str(), m));
}

// Follows a secret through sealing, opening with the right key, opening with a wrong one, damage,
// and the case where no key can be had. In the failing cases the value comes out empty, so sealed
// text is never passed on as if it were a password.
TEST_F(Settings, SecretsAreNeverStoredInTheClear) {
    ZRC_ConfigClass c = config();
    // The last three bytes are a euro sign in UTF-8, which shows that bytes outside ASCII survive
    // the round trip.
    c.Server_password = "mail-pass-\xe2\x82\xac";
    c.Server_encrypt = "check-key-123";
    ASSERT_TRUE(c.SaveToFile(path("NorvoSet.ini").c_str()));
    EXPECT_TRUE(c.lastWarning.empty()) << c.lastWarning;
    const std::string text = readBytes(path("NorvoSet.ini"));
    EXPECT_EQ(text.find("mail-pass"), std::string::npos);
    EXPECT_EQ(text.find("check-key-123"), std::string::npos);
    // The key file and its folder were made by the save above and are closed to other users, since
    // whoever reads the key can open the secrets.
    EXPECT_EQ(modeOf(data() + "/secret.key"), 0600u);
    EXPECT_EQ(modeOf(data()), 0700u);
    ZRC_ConfigClass back = config();
    ASSERT_TRUE(back.LoadFromFile(path("NorvoSet.ini").c_str()));
    EXPECT_EQ(back.Server_password, c.Server_password);
    EXPECT_EQ(back.Server_encrypt, c.Server_encrypt);

    // Another user's key (another data folder) opens nothing: the secrets read empty.
    ZRC_ConfigClass other;
    other.keyFolder = dir.file("other-home");
    // The load still succeeds: secrets that can't be opened don't make the other settings
    // unreadable.
    ASSERT_TRUE(other.LoadFromFile(path("NorvoSet.ini").c_str()));
    EXPECT_EQ(other.Server_password, "");
    EXPECT_EQ(other.Server_encrypt, "");
    // A damaged value reads empty too.
    std::string damaged;
    std::string sealed, why;
    ASSERT_TRUE(client_secret::protect(data(), "abc", sealed, why));
    // Eight characters past the marker is inside the sealed text, so the marker stays intact and
    // the value is still treated as sealed. Choosing between A and B makes sure that the character
    // really changes.
    const size_t mid = std::strlen(client_secret::kMarker) + 8;
    sealed[mid] = sealed[mid] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(client_secret::unprotect(data(), sealed, damaged));
    EXPECT_EQ(damaged, "");
    // The marker with nothing behind it is refused as well and not taken for an empty secret.
    EXPECT_FALSE(client_secret::unprotect(data(), "nvsec1:", damaged));
    // A clear value read from a file is stored protected at the next save.
    writeBytes(path("Clear.ini"), "[NorvoC_mail]\nServer_password=plain-one\n");
    // Loading alone doesn't touch the file; the secret stays in the clear there until the record
    // is saved.
    ZRC_ConfigClass cl = config();
    ASSERT_TRUE(cl.LoadFromFile(path("Clear.ini").c_str()));
    ASSERT_TRUE(cl.SaveToFile(path("Clear.ini").c_str()));
    EXPECT_EQ(readBytes(path("Clear.ini")).find("plain-one"), std::string::npos);
    // Without a usable key the secret is written empty and the reason kept.
    writeBytes(dir.file("blocked"), "a file where the key folder should be");
    ZRC_ConfigClass nokey;
    // The path names a plain file, so no key folder can be made there.
    nokey.keyFolder = dir.file("blocked");
    nokey.Server_password = "lost";
    // The save returns true although the password was dropped, so a caller has to look at
    // lastWarning as well to tell the user.
    ASSERT_TRUE(nokey.SaveToFile(path("NoKey.ini").c_str()));
    EXPECT_NE(readBytes(path("NoKey.ini")).find("Server_password=\r\n"), std::string::npos);
    EXPECT_NE(nokey.lastWarning.find("Server_password"), std::string::npos);
}

// The values differ from the import defaults checked in the next test, so a key that was not
// exported or not read back shows up as a wrong value. The file is filled beforehand to show that
// foreign lines are kept.
TEST_F(Settings, ExportAndImport) {
    ZRC_ConfigClass c = config();
    ZRC_MainSetCalss m = last();
    m.Server_addr = "srv.example";
    m.User_name = "bob";
    m.Pass_word = "bob-pass";
    m.Rspc_code = "bob-rc";
    m.Port_num = 2121;
    m.Tls_check = 1;
    c.Wakeup_mac = "00:11:22:33:44:55";
    c.Broadcast_ip = "10.0.0.255";
    // 4000000000 is above 2147483647, so it would not survive a signed 32-bit conversion on the
    // way out or back.
    c.Shake_code = 4000000000u;
    c.Joint_encrypt = 0;
    c.Http_extend = 1;
    c.Server_enableddns = 1;
    c.Fixed_connect = 0;
    c.Fixed_response = 1;
    c.Server_maxmails = 0;
    c.Server_enableipv6 = 1;
    c.Server_autodel = 0;
    c.Server_enabletls = 0;
    c.Server_port = 110;
    c.Server_address = "pop.example";
    c.Server_username = "mailer";
    c.Server_password = "mail-pass";
    c.Server_subject = "subject";
    c.Server_encrypt = "mail-key";
    writeBytes(path("export.txt"), "; kept comment\n[Mine]\nKey=1\n");
    // The file starts out readable by everyone, so the check for 0600 below proves that the export
    // tightens an existing file.
    chmod(path("export.txt").c_str(), 0644);
    std::string warning;
    ASSERT_TRUE(ExportSettings(path("export.txt").c_str(), c, m, warning));
    EXPECT_EQ(warning, "");
    const std::string text = readBytes(path("export.txt"));
    EXPECT_EQ(
        text.rfind(
            "; kept "
            "comment\r\n[Mine]\r\nKey=1\r\n[NV_AHead]\r\nNorvo_Config_Head=1\r\n[NV_Config]\r\n"
            "Norvo_set=1\r\nServer_Addr=srv.example\r\n",
            0),
        0u)
        << text;
    // The 24 keys, each once, in the order of the file format.
    const char* const order[] = {
        "Server_Addr",    "Server_username",  "Server_password", "Account_rspcstr",
        "Server_port",    "Server_wakeupmac", "Server_wakeupip", "Server_shakecode",
        "Server_tls",     "Server_jointcrc",  "Http_extendpass", "Mail_enable",
        "Server_fixconn", "Server_fixcheck",  "Mail_maxnum",     "Mail_ipv6",
        "Mail_autodel",   "Mail_tls",         "Mail_port",       "Mail_server",
        "Mail_username",  "Mail_password",    "Mail_subject",    "Mail_encrypt"};
    // Each search starts at the key found before, so a key out of order isn't found. The line feed
    // in front and the equals sign behind make sure that a whole key is matched, and the second
    // search rules out a repeat.
    size_t at = text.find("Norvo_set=1\r\n");
    for (const char* key : order) {
        const size_t next = text.find(std::string("\n") + key + "=", at);
        ASSERT_NE(next, std::string::npos) << key << " missing or out of order\n" << text;
        EXPECT_EQ(text.find(std::string("\n") + key + "=", next + 1), std::string::npos) << key;
        at = next;
    }
    for (const char* s : {"bob-pass", "bob-rc", "mail-pass", "mail-key"})
        EXPECT_EQ(text.find(s), std::string::npos);
    // The file holds the sealed secrets: readable by its owner alone, also when it existed.
    EXPECT_EQ(modeOf(path("export.txt")), 0600u);
    ASSERT_TRUE(ExportSettings(path("new.txt").c_str(), c, m, warning));
    EXPECT_EQ(modeOf(path("new.txt")), 0600u);

    // The import goes into new records, so the values compared below can have come from nowhere
    // but the file.
    ZRC_ConfigClass c2 = config();
    ZRC_MainSetCalss m2 = last();
    ASSERT_TRUE(ImportSettings(path("export.txt").c_str(), c2, m2));
    EXPECT_EQ(m2.Server_addr, m.Server_addr);
    // The names in the file cross over: Server_username and Server_password hold the log-in's
    // User_name and Pass_word, while the record's own Server_username and Server_password are
    // written as Mail_username and Mail_password. Keep the pairs in mind when adding a key.
    EXPECT_EQ(m2.User_name, m.User_name);
    EXPECT_EQ(m2.Pass_word, m.Pass_word);
    EXPECT_EQ(m2.Rspc_code, m.Rspc_code);
    EXPECT_EQ(m2.Port_num, m.Port_num);
    EXPECT_EQ(m2.Tls_check, 1);
    EXPECT_EQ(c2.Wakeup_mac, c.Wakeup_mac);
    EXPECT_EQ(c2.Broadcast_ip, c.Broadcast_ip);
    EXPECT_EQ(c2.Shake_code, c.Shake_code);
    EXPECT_EQ(c2.Joint_encrypt, 0);
    EXPECT_EQ(c2.Http_extend, 1);
    EXPECT_EQ(c2.Server_enableddns, 1);
    EXPECT_EQ(c2.Fixed_connect, 0);
    EXPECT_EQ(c2.Fixed_response, 1);
    EXPECT_EQ(c2.Server_maxmails, 0);
    EXPECT_EQ(c2.Server_enableipv6, 1);
    EXPECT_EQ(c2.Server_autodel, 0);
    EXPECT_EQ(c2.Server_enabletls, 0);
    EXPECT_EQ(c2.Server_port, 110);
    EXPECT_EQ(c2.Server_address, c.Server_address);
    EXPECT_EQ(c2.Server_username, c.Server_username);
    EXPECT_EQ(c2.Server_password, c.Server_password);
    EXPECT_EQ(c2.Server_subject, c.Server_subject);
    EXPECT_EQ(c2.Server_encrypt, c.Server_encrypt);

    // Another user's key cannot open the secrets: they import empty, the rest as written.
    ZRC_ConfigClass c4 = config();
    // The other folder gets a working key of its own first, so the secrets fail to open because
    // the key is wrong and not because there is none.
    c4.keyFolder = dir.file("other-user");
    ASSERT_EQ(mkdir(c4.keyFolder.c_str(), 0700), 0);
    std::string sealed, why;
    ASSERT_TRUE(client_secret::protect(c4.keyFolder, "own", sealed, why))
        << why;  // that user's own key
    // This record still names the folder with the right key, yet its two secrets come out empty as
    // well: the key folder of the config record decides for both.
    ZRC_MainSetCalss m4 = last();
    ASSERT_TRUE(ImportSettings(path("export.txt").c_str(), c4, m4));
    for (const std::string* secret :
         {&m4.Pass_word, &m4.Rspc_code, &c4.Server_password, &c4.Server_encrypt})
        EXPECT_EQ(*secret, "");
    EXPECT_EQ(m4.User_name, "bob");
    EXPECT_EQ(c4.Server_username, "mailer");
}

// The file counts as an export when Norvo_set is 1 inside [NV_Config]. Another number, no number,
// a missing key and the right key in the wrong section are each refused, and the check comes
// before any field is changed.
TEST_F(Settings, ImportNeedsTheMarkAndReplacesEveryFieldByItsDefault) {
    // Not an export file, or not one to be read: refused, the records unchanged.
    for (const char* body :
         {"[NV_Config]\nNorvo_set=2\nServer_Addr=x\n", "[NV_Config]\nServer_Addr=x\n",
          "[NV_Config]\nNorvo_set=abc\nServer_Addr=x\n", "[NV_AHead]\nNorvo_set=1\n"}) {
        SCOPED_TRACE(body);
        writeBytes(path("bad.txt"), body);
        ZRC_ConfigClass c = config();
        ZRC_MainSetCalss m = last();
        m.Server_addr = "old";
        m.Port_num = 2121;
        EXPECT_FALSE(ImportSettings(path("bad.txt").c_str(), c, m));
        EXPECT_EQ(m.Server_addr, "old");
        EXPECT_EQ(m.Port_num, 2121u);
    }
    ZRC_ConfigClass c = config();
    ZRC_MainSetCalss m = last();
    EXPECT_FALSE(ImportSettings(path("missing.txt").c_str(), c, m));

    // Norvo_set alone (read after leading blanks): every field takes its import default,
    // whatever the records held; a port above 65535 keeps its low 16 bits.
    m.Server_addr = m.User_name = m.Pass_word = "old";
    m.Port_num = 2121;
    m.Tls_check = 1;
    c.Wakeup_mac = c.Server_password = "old";
    c.Server_port = 110;
    c.Server_maxmails = 3;
    c.Joint_encrypt = c.Fixed_connect = c.Server_enabletls = c.Server_autodel = 0;
    c.Http_extend = c.Fixed_response = c.Server_enableddns = 1;
    c.Shake_code = 9;
    writeBytes(path("only.txt"), "[NV_Config]\nNorvo_set= 1\nServer_port=65557\n");
    ASSERT_TRUE(ImportSettings(path("only.txt").c_str(), c, m));
    EXPECT_EQ(m.Server_addr, "");
    EXPECT_EQ(m.User_name, "");
    EXPECT_EQ(m.Pass_word, "");
    // 65557 - 65536 is 21, so the port comes out as the usual one. In this file Server_port is the
    // log-in port; the mail port has the key Mail_port and takes 995 below.
    EXPECT_EQ(m.Port_num, 21u);
    EXPECT_EQ(m.Tls_check, 0);
    EXPECT_EQ(c.Wakeup_mac, "");
    EXPECT_EQ(c.Server_password, "");
    EXPECT_EQ(c.Server_port, 995);
    // The import defaults are a set of their own: 35 mails where a fresh record has 37, and
    // Joint_encrypt 1 where a fresh one has 0.
    EXPECT_EQ(c.Server_maxmails, 35);
    EXPECT_EQ(c.Joint_encrypt, 1);
    EXPECT_EQ(c.Fixed_connect, 1);
    EXPECT_EQ(c.Server_enabletls, 1);
    EXPECT_EQ(c.Server_autodel, 1);
    EXPECT_EQ(c.Http_extend, 0);
    EXPECT_EQ(c.Fixed_response, 0);
    EXPECT_EQ(c.Server_enableddns, 0);
    EXPECT_EQ(c.Shake_code, 0u);

    // Texts are trimmed of the blank set; a secret written in the clear is taken as it is.
    writeBytes(path("clear.txt"),
               "[NV_Config]\nNorvo_set=1\nServer_username= \tbob \nServer_password=plain pw\n");
    ASSERT_TRUE(ImportSettings(path("clear.txt").c_str(), c, m));
    EXPECT_EQ(m.User_name, "bob");
    EXPECT_EQ(m.Pass_word, "plain pw");
}

// A settings file that the ini engine cannot hold whole is read with a warning and never
// saved over; the warning and the refused save reach the caller.
TEST_F(Settings, FilePastTheIniLimitsIsNeverSavedOver) {
    // The comment line of more than 4000 characters is what goes past the limits. The section
    // behind it stands for content that would be lost if the file were written back from an
    // incomplete reading.
    const std::string text = "[ZRC_LastSet]\r\nUser_name=bob\r\n; " + std::string(4000, 'c') +
                             "\r\n[Own_section]\r\nmine=1\r\n";
    // Each function reads and then saves one kind of file, returns the result of the save and
    // hands out the text left by each step.
    const struct {
        const char* name;
        std::function<bool(const std::string&, std::string& warning, std::string& error)>
            readAndWrite;
    } cases[] = {
        {"NorvoMain.ini",
         [this](const std::string& p, std::string& warning, std::string& error) {
             ZRC_MainSetCalss m = last();
             // Loading still succeeds, and the key before the long line is read, so the client can
             // start with what it understood.
             EXPECT_TRUE(m.LoadFromFile(p.c_str()));
             EXPECT_EQ(m.User_name, "bob");
             // Copied before the save, which puts its own text into the same field.
             warning = m.lastWarning;
             const bool ok = m.SaveToFile(p.c_str());
             error = m.lastWarning;
             return ok;
         }},
        {"NorvoSet.ini",
         [this](const std::string& p, std::string& warning, std::string& error) {
             ZRC_ConfigClass c = config();
             EXPECT_TRUE(c.LoadFromFile(p.c_str()));
             warning = c.lastWarning;
             const bool ok = c.SaveToFile(p.c_str());
             error = c.lastWarning;
             return ok;
         }},
        // The export keeps the other lines of the file it writes into: it is read first.
        {"Norvo_config.txt",
         [this](const std::string& p, std::string&, std::string& error) {
             // Reading and writing happen in one call here, so there is one message, the refusal;
             // the check of the load warning below leaves this case out.
             return ExportSettings(p.c_str(), config(), last(), error);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path(c.name);
        writeBytes(p, text);
        std::string warning, error;
        EXPECT_FALSE(c.readAndWrite(p, warning, error));
        if (std::strcmp(c.name, "Norvo_config.txt") != 0) {
            EXPECT_NE(warning.find(p + " is past the limits"), std::string::npos) << warning;
        }
        EXPECT_NE(error.find("not saved: " + p + " is past the limits"), std::string::npos)
            << error;
        // The bytes are the same as before, line ends included, so a refused save leaves no partly
        // written file behind.
        EXPECT_EQ(readBytes(p), text);
    }
}

}  // namespace

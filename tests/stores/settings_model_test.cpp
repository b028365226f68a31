// The settings model as the administrator tool uses it: construction, writing set.ini and
// reading back what it wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundations/programtext.h"
#include "stores/configdata2.h"
#include "stores/inirw.h"
#include "stores/setinikeys.h"
#include "tests/stores/storetestutil.h"

using namespace storetest;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> linesOf(const std::string& path) {
    ZR_IniRW ini;
    ini.load(path.c_str());
    std::vector<std::string> v;
    for (std::size_t i = 0; i < ini.lineCount(); ++i) v.push_back(ini.lineText(i));
    return v;
}

std::vector<std::string> headersOf(const std::string& path) {
    std::vector<std::string> v;
    for (const auto& l : linesOf(path))
        if (l.size() > 2 && l.front() == '[') v.push_back(l);
    return v;
}

}  // namespace

TEST(SettingsModel, ConstructionDefaults) {
    ZR_ConfigData2 m;
    ASSERT_FALSE(m.programFolder.empty());
    EXPECT_EQ(m.programFolder.back(), '/');
    EXPECT_EQ(m.Version_number, 2);
    EXPECT_EQ(m.Http_portv4, 80);
    EXPECT_EQ(m.Http_portv6, 8080);
    EXPECT_EQ(m.http.Get_timeout, 72);
    EXPECT_EQ(m.Timeout_longmap, 0);
    EXPECT_EQ(m.Probe_Enum, 1);
    EXPECT_EQ(m.mail.Probe_Enum, 0) << "the mail block starts empty";
    EXPECT_STREQ(m.mail.Encode_string, "");
    EXPECT_STREQ(m.mail.Mail_subject, "");
    EXPECT_STREQ(m.Tls_privatekeypass, setini_defaults::kTlsKeyPass);
    EXPECT_STREQ(m.Tls_privatekeyfile, "?InstallDir?config/sslkey.pem");
    EXPECT_STREQ(m.TLS_certificatefile, "?InstallDir?config/sslcert.pem");
}

TEST(SettingsModel, FreshModelWritesTheLayoutInOrder) {
    TempFolder dir;
    const std::string path = dir.file("set.ini");
    writeBytes(path, "; Norvo settings\r\n");
    ZR_ConfigData2 m;
    ASSERT_TRUE(m.writeFile(path.c_str()));
    EXPECT_EQ(m.Version_number, 1);

    const std::vector<std::string> sections = {
        "[Norvo_config]",     "[Norvo_ftp]",     "[Norvo_extend]",  "[Norvo_option]",
        "[Norvo_http]",       "[Norvo_filemap]", "[Norvo_backup]",  "[Norvo_memorypool]",
        "[Norvo_threadpool]", "[Norvo_Ipwall]",  "[Norvo_Ipwallt]", "[NSvrSet]",
        "[NSvrMailSet]",      "[Tls_config]"};
    EXPECT_EQ(headersOf(path), sections);

    const auto lines = linesOf(path);
    EXPECT_EQ(lines[0], "; Norvo settings");
    EXPECT_EQ(lines[1], "[Norvo_config]");
    EXPECT_EQ(lines[2], "Version_number=1");
    // Keys of a section added at the end of the file each go directly after its header.
    EXPECT_EQ(lines[3], "[Norvo_ftp]");
    EXPECT_EQ(lines[4], "Unsafe_limitrandomepasvportnum=0");
    // Norvo_Ipwall gets its first key, then Norvo_Ipwallt follows, then its other four keys.
    auto at = std::find(lines.begin(), lines.end(), "[Norvo_Ipwall]");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(std::vector<std::string>(at, at + 10),
              (std::vector<std::string>{"[Norvo_Ipwall]", "Max_trytimes=16", "Record_seconds=1200",
                                        "Loop_scangapsec=180", "Ipwall_listnum=180",
                                        "Ipv4_ipwall=1", "[Norvo_Ipwallt]", "Ipv6_ipwall=1",
                                        "[NSvrSet]", "Ipwall_prefixpblock=0"}));

    ZR_IniRW ini;
    ini.load(path.c_str());
    EXPECT_FALSE(ini.hasKey("Norvo_global", "Debug_mode"));
    EXPECT_FALSE(ini.hasKey("NSvrMailSet", "Mail_spassword"));
    EXPECT_FALSE(ini.hasKey("Norvo_extend", "Use_accountsha"));
    EXPECT_STREQ(ini.getValue("Norvo_http", "Service_portv4"), "80");
    EXPECT_STREQ(ini.getValue("Norvo_ftp", "Service_portv4"), "21");
    EXPECT_STREQ(ini.getValue("NSvrMailSet", "Encode_string"), "");
    EXPECT_STREQ(ini.getValue("NSvrMailSet", "Mail_subject"), "");
    EXPECT_STREQ(ini.getValue("Tls_config", "Tls_privatekeypass"), setini_defaults::kTlsKeyPass);
    std::size_t keyLines = 0;
    for (std::size_t i = 0; i < ini.lineCount(); ++i)
        keyLines += ini.lineKind(i) == ZR_IniRW::kLineKey;
    EXPECT_EQ(keyLines, setIniKeys().size() - 1) << "every key but Debug_mode";

    // Reading the file back fills the texts that must never be empty.
    ZR_ConfigData2 back;
    ASSERT_TRUE(back.readFile(path.c_str()));
    EXPECT_STREQ(back.mail.Encode_string, kProgramText);
    EXPECT_STREQ(back.mail.Mail_subject, "_Norvo_dnsmail_");
    EXPECT_EQ(back.http.Get_timeout, 72);
    EXPECT_EQ(back.Http_portv4, 80);
    // The written numbers read back as themselves where the clamps allow them.
    EXPECT_EQ(back.Econn_connecttimeout, 64);
    EXPECT_EQ(back.Pool_maxthread, 132u);
}

TEST(SettingsModel, WritingIsStableAndStoresClampedValues) {
    TempFolder dir;
    const std::string path = dir.file("set.ini");
    writeBytes(path,
               crlf({"[Norvo_memorypool]", "Mpool_small=100", "[Norvo_ftp]", "Service_ipv4tls=0",
                     "Login_v4musttls=1", "Max_users=-1", "[Norvo_threadpool]", "Pool_low=-1"}));
    ZR_ConfigData2 m;
    ASSERT_TRUE(m.readFile(path.c_str()));
    EXPECT_EQ(m.Login_v4musttls, 0);
    ASSERT_TRUE(m.writeFile(path.c_str()));
    ZR_IniRW ini;
    ini.load(path.c_str());
    EXPECT_STREQ(ini.getValue("Norvo_memorypool", "Mpool_small"), "48");
    EXPECT_STREQ(ini.getValue("Norvo_ftp", "Login_v4musttls"), "0");
    EXPECT_STREQ(ini.getValue("Norvo_ftp", "Max_users"), "63");
    EXPECT_STREQ(ini.getValue("Norvo_threadpool", "Pool_low"), "12");

    // Unsigned fields are written without sign.
    m.Ipwall_listnum = -1;
    m.Service_portv4 = 65535;
    ASSERT_TRUE(m.writeFile(path.c_str()));
    ini.load(path.c_str());
    EXPECT_STREQ(ini.getValue("Norvo_Ipwall", "Ipwall_listnum"), "4294967295");
    EXPECT_STREQ(ini.getValue("Norvo_ftp", "Service_portv4"), "65535");
    // All other numbers are written with their sign, the network types included although
    // the model holds them unsigned.
    m.Net_typev4 = 0xFFFFFFFFu;
    m.Command_protect = -3;
    ASSERT_TRUE(m.writeFile(path.c_str()));
    ini.load(path.c_str());
    EXPECT_STREQ(ini.getValue("Norvo_ftp", "Net_typev4"), "-1");
    EXPECT_STREQ(ini.getValue("Norvo_option", "Command_protect"), "-3");

    // Read, write, read, write: the second write changes nothing.
    const std::string first = readBytes(path);
    ZR_ConfigData2 a;
    ASSERT_TRUE(a.readFile(path.c_str()));
    ASSERT_TRUE(a.writeFile(path.c_str()));
    const std::string second = readBytes(path);
    ZR_ConfigData2 b;
    ASSERT_TRUE(b.readFile(path.c_str()));
    ASSERT_TRUE(b.writeFile(path.c_str()));
    EXPECT_EQ(readBytes(path), second);
    EXPECT_NE(first, std::string());
}

TEST(SettingsModel, LegacyKeysFeedTheFirstWriteAndStay) {
    TempFolder dir;
    const std::string path = dir.file("set.ini");
    const std::vector<std::string> legacy = {"[NSvrSet]", "Port_Service=2121", "Ipv4_Enable=0"};
    writeBytes(path, crlf(legacy));
    ZR_ConfigData2 m;
    ASSERT_TRUE(m.readFile(path.c_str()));
    EXPECT_EQ(m.Service_portv4, 2121);
    EXPECT_EQ(m.Service_enablev4, 0);
    ASSERT_TRUE(m.writeFile(path.c_str()));
    const auto lines = linesOf(path);
    // The new key of NSvrSet goes before the section's last line, as every insertion does.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"[NSvrSet]", "Port_Service=2121", "Ipwall_prefixpblock=0",
                                        "Ipv4_Enable=0"}));
    ZR_IniRW ini;
    ini.load(path.c_str());
    EXPECT_STREQ(ini.getValue("Norvo_ftp", "Service_portv4"), "2121");
    EXPECT_STREQ(ini.getValue("Norvo_ftp", "Service_enablev4"), "0");
    EXPECT_STREQ(ini.getValue("NSvrSet", "Ipwall_prefixpblock"), "0");
    // From now on the current keys decide; the legacy lines are read no more.
    ini.setValue("Norvo_ftp", "Service_portv4", "21");
    ASSERT_TRUE(ini.save());
    ZR_ConfigData2 again;
    ASSERT_TRUE(again.readFile(path.c_str()));
    EXPECT_EQ(again.Service_portv4, 21);
}

// A mail password kept scrambled is not turned into a clear one by a save, and a changed
// password is not hidden behind the stale scrambled one.
TEST(SettingsModel, ScrambledMailPasswordIsNeitherRevealedNorLeftStale) {
    TempFolder dir;
    const std::string path = dir.file("set.ini");
    const std::string hex = scrambledHex("mail-secret-1");
    writeBytes(path, crlf({"[NSvrMailSet]", "Mail_password=old-clear", "Mail_spassword=" + hex}));
    ZR_ConfigData2 m;
    ASSERT_TRUE(m.readFile(path.c_str()));
    ASSERT_STREQ(m.mail.Mail_password, "mail-secret-1");
    ASSERT_TRUE(m.writeFile(path.c_str()));
    EXPECT_EQ(readBytes(path).find("mail-secret-1"), std::string::npos);
    {
        ZR_IniRW ini;
        ini.load(path.c_str());
        EXPECT_STREQ(ini.getValue("NSvrMailSet", "Mail_password"), "old-clear");
        EXPECT_STREQ(ini.getValue("NSvrMailSet", "Mail_spassword"), hex.c_str());
    }
    ZR_ConfigData2 shown;
    ASSERT_TRUE(shown.readFile(path.c_str()));
    EXPECT_STREQ(shown.mail.Mail_password, "mail-secret-1");

    std::strcpy(shown.mail.Mail_password, "changed-2");
    ASSERT_TRUE(shown.writeFile(path.c_str()));
    {
        ZR_IniRW ini;
        ini.load(path.c_str());
        EXPECT_STREQ(ini.getValue("NSvrMailSet", "Mail_password"), "changed-2");
        EXPECT_FALSE(ini.hasKey("NSvrMailSet", "Mail_spassword"));
    }
    ZR_ConfigData2 after;
    ASSERT_TRUE(after.readFile(path.c_str()));
    EXPECT_STREQ(after.mail.Mail_password, "changed-2");
}

TEST(SettingsModel, MissingOrUnreadableFileChangesNothing) {
    TempFolder dir;
    const std::string missing = dir.file("set.ini");
    ZR_ConfigData2 m;
    m.Max_users = 5;
    EXPECT_FALSE(m.readFile(missing.c_str()));
    EXPECT_FALSE(m.readFile(nullptr));
    EXPECT_FALSE(m.readFile(dir.path().c_str()));
    EXPECT_EQ(m.Max_users, 5);
    EXPECT_FALSE(m.writeFile(missing.c_str()));
    EXPECT_FALSE(fs::exists(missing)) << "the writer never creates the file";
    EXPECT_FALSE(m.writeFile(nullptr));
    EXPECT_FALSE(m.writeFile(dir.path().c_str()));
}

TEST(SettingsModel, RefusedValueWritesNothing) {
    TempFolder dir;
    const std::string path = dir.file("set.ini");
    const std::string old = crlf({"[NSvrMailSet]", "Mail_subject=Home"});
    writeBytes(path, old);
    ZR_ConfigData2 m;
    ASSERT_TRUE(m.readFile(path.c_str()));
    std::strcpy(m.mail.Mail_subject, "x\r\n[Norvo_ftp]\r\nService_portv4=23");
    EXPECT_FALSE(m.writeFile(path.c_str()));
    EXPECT_EQ(readBytes(path), old);
}

// What an administrator writes by hand comes back unchanged, apart from the keys the
// model adds and the values it stores.
TEST(SettingsModel, HandWrittenFileKeepsEveryLineItDoesNotSet) {
    TempFolder dir;
    const std::string path = dir.file("set.ini");
    const std::vector<std::string> original = {
        "; Norvo settings of the family server",
        "# edited by hand",
        "",
        "[Norvo_ftp]",
        "Service_portv4=2121",
        "Max_users = 10",  // a blank before '=': another key, kept as it is
        "My_own_note=remember the router",
        "",
        "[Norvo_backup]",
        "Backup_source_1=/srv/Photos été",
        "",
        "[NTimerBackup]",
        "Backup_gaphours=12",
        "",
        "[Custom]",
        "anything=goes",
    };
    writeBytes(path, crlf(original));
    ZR_ConfigData2 m;
    ASSERT_TRUE(m.readFile(path.c_str()));
    EXPECT_STREQ(m.Backup_source_1, "/srv/Photos été");
    EXPECT_EQ(m.Max_users, 32);
    ASSERT_TRUE(m.writeFile(path.c_str()));
    EXPECT_NE(readBytes(path).find("\r\n"), std::string::npos);

    // Take out the key lines the model added; what remains is the original, line by line.
    std::set<std::string> present;
    {
        std::string section;
        for (const auto& l : original) {
            if (!l.empty() && l.front() == '[') section = l.substr(1, l.size() - 2);
            auto eq = l.find('=');
            if (eq != std::string::npos) present.insert(section + "/" + l.substr(0, eq));
        }
    }
    std::vector<std::string> kept;
    std::string section;
    for (const auto& l : linesOf(path)) {
        if (!l.empty() && l.front() == '[') section = l.substr(1, l.size() - 2);
        auto eq = l.find('=');
        if (eq != std::string::npos && !present.count(section + "/" + l.substr(0, eq)) &&
            findSetIniKey(section.c_str(), l.substr(0, eq).c_str()))
            continue;
        kept.push_back(l);
    }
    std::vector<std::string> withNewSections;
    for (const auto& l : kept)
        if (!(l.front() == '[' && std::find(original.begin(), original.end(), l) == original.end()))
            withNewSections.push_back(l);
    EXPECT_EQ(withNewSections, original);
}

class SettingsModelSaveFailure : public ::testing::Test {
protected:
    TempFolder dir;
};

TEST_F(SettingsModelSaveFailure, FullOrReadOnlyFileSystem) {
    TinyFs tiny(dir.path() / "tiny", "4k");
    if (!tiny.mounted()) GTEST_SKIP() << "tmpfs could not be mounted";
    const std::string path = (tiny.path() / "set.ini").string();
    // The old file fills the only page of the file system: no room for the new one.
    const std::string old = "; " + std::string(3000, 'c') + "\r\n[Norvo_ftp]\r\nMax_users=40\r\n";
    writeBytes(path, old);
    ZR_ConfigData2 m;
    ASSERT_TRUE(m.readFile(path.c_str()));
    m.Max_users = 41;
    EXPECT_FALSE(m.writeFile(path.c_str()));
    EXPECT_FALSE(m.lastError().empty());
    EXPECT_EQ(readBytes(path), old);
    EXPECT_EQ(filesIn(tiny.path()), std::vector<std::string>{"set.ini"});

    ASSERT_TRUE(tiny.makeReadOnly());
    EXPECT_FALSE(m.writeFile(path.c_str()));
    EXPECT_EQ(readBytes(path), old);
}

TEST(SettingsModel, MissingKeysCanHoldTheValuesTheServiceUses) {
    // The model's own fallbacks, and the service's for a key neither the file nor a legacy
    // key the service takes gives.
    struct Case {
        const char* ini;
        int32_t ZR_ConfigData2::*field;
        int32_t model, service;
    };
    const Case cases[] = {
        {"[Norvo_ftp]\r\n", &ZR_ConfigData2::Mpool_small, 15, 16},
        {"[Norvo_ftp]\r\n", &ZR_ConfigData2::Mpool_middle, 12, 15},
        {"[Norvo_ftp]\r\n", &ZR_ConfigData2::Mpool_big, 15, 16},
        {"[Norvo_ftp]\r\n", &ZR_ConfigData2::Mpool_large, 25, 28},
        {"[Norvo_memorypool]\r\nMpool_large=30\r\n", &ZR_ConfigData2::Mpool_large, 30, 30},
    };
    TempFolder dir;
    const std::string path = dir.file("set.ini");
    for (const Case& c : cases) {
        writeBytes(path, c.ini);
        ZR_ConfigData2 model, service;
        ASSERT_TRUE(model.readFile(path.c_str()));
        ASSERT_TRUE(service.readFile(path.c_str(), ZR_ConfigData2::Missing::kServiceValue));
        EXPECT_EQ(model.*c.field, c.model) << c.ini;
        EXPECT_EQ(service.*c.field, c.service) << c.ini;
    }
    // A legacy key the model takes but the service does not: the service's fallback.
    writeBytes(path, "[NSvrSet]\r\nUser_Max=12\r\n");
    ZR_ConfigData2 model, service;
    ASSERT_TRUE(model.readFile(path.c_str()));
    ASSERT_TRUE(service.readFile(path.c_str(), ZR_ConfigData2::Missing::kServiceValue));
    EXPECT_EQ(model.Max_users, 12);
    EXPECT_EQ(service.Max_users, 32);
}

TEST(SettingsModel, WritingChangesTouchesOnlyTheKeysThatChanged) {
    TempFolder dir;
    const std::string path = dir.file("set.ini");
    const std::string text =
        "; kept\r\n[Norvo_config]\r\nVersion_number=7\r\n[Norvo_ftp]\r\nService_portv4=2121\r\n"
        "Service_ipv4tls=0\r\nLogin_v4musttls=1\r\n[Norvo_option]\r\nConnect_timeout=5\r\n";
    writeBytes(path, text);
    ZR_ConfigData2 m;
    ASSERT_TRUE(m.readFile(path.c_str()));
    // Untouched, a changed field is not stored (Service_portv4); a touched one is where its
    // stored text differs from the file's line (the must-TLS flag the reader turned off, the
    // clamped time-out), and a touched key the file lacks is added; the rest stays as it is.
    m.Service_portv4 = 2200;
    m.Service_ipv4tls = 1;
    const std::vector<const void*> touched = {&m.Service_ipv4tls, &m.Login_v4musttls,
                                              &m.Connect_timeout, &m.Mpool_small};
    ASSERT_TRUE(m.writeChanges(path.c_str(), touched));
    EXPECT_EQ(
        readBytes(path),
        "; kept\r\n[Norvo_config]\r\nVersion_number=7\r\n[Norvo_ftp]\r\nService_portv4=2121\r\n"
        "Service_ipv4tls=1\r\nLogin_v4musttls=0\r\n[Norvo_option]\r\nConnect_timeout=48\r\n"
        "[Norvo_memorypool]\r\nMpool_small=15\r\n");
}

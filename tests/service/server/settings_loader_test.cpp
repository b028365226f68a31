// The service's reading of set.ini: its own fallbacks, clamps, pair rules, legacy keys, the
// TLS file names and the local folder checks, each on a real file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundations/descramble.h"
#include "foundations/programtext.h"
#include "service/server/qornsvr.h"
#include "service/core/serversettings.h"
#include "stores/setinikeys.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Each test writes a small set.ini into a temporary program folder, has loadServerSettings read it
// into a fresh ServerSettings, and compares single fields with the value the service should run
// with. Three tables hold the bulk of the rules, for numbers, texts and warnings, and one test
// walks each table from top to bottom. The remaining tests cover what a table row can't show:
// failed loads, length limits, a scrambled password, the hand-over to the server object and the
// key names. All of them share the folders made in SetUp, and each write replaces the one set.ini,
// so a file must be loaded before the next is written.
class SettingsLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stops here when the temporary folder could not be made, since all the paths below are
        // built from it.
        ASSERT_TRUE(temp_.ok());
        root_ = temp_.path();
        program_ = root_ / "prog";
        fs::create_directories(program_ / "config");
        // The Log_path rows need this folder: a log folder that doesn't exist is replaced by an
        // empty text, so without it the rows that expect "{root}/logs" would fail.
        fs::create_directories(root_ / "logs");
        // The slash at the end matters: ?InstallDir? is replaced by this text, and
        // "?InstallDir?config/sslkey.pem" has no slash of its own between the two parts.
        folder_ = program_.string() + "/";
    }

    // Writes set.ini with CR LF line ends, as the administrator tool writes them.
    std::string writeIni(const std::string& text) {
        std::string path = (program_ / "config" / "set.ini").string();
        // Binary mode keeps the line ends exactly as written below, and truncation removes what a
        // longer file of the previous row would leave behind.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // Only line feeds change; other bytes pass as they are, among them blanks at a line's end
        // and the two-byte letters of the non-ASCII subject row. So "a=1\n" is stored as a=1, CR,
        // LF.
        for (char c : text) {
            if (c == '\n')
                out << "\r\n";
            else
                out << c;
        }
        // The stream is closed as the function returns, so the text is on file before the caller
        // hands the path to the loader.
        return path;
    }

    // Starts from a new ServerSettings on each call, so no value of an earlier row can make a
    // later one pass. The loader's result goes to loaded when the caller gives a pointer; a caller
    // that leaves it out judges by the fields alone.
    ServerSettings load(const std::string& text, bool* loaded = nullptr) {
        std::string path = writeIni(text);
        ServerSettings s;
        bool ok = loadServerSettings(s, path.c_str(), folder_.c_str());
        if (loaded) *loaded = ok;
        return s;
    }

    // Replaces "{root}" with the test's temporary folder.
    std::string withRoot(std::string text) const {
        // Searches from the start again after each replacement, so a text may hold the mark more
        // than once. The 6 is the length of "{root}". The loop ends because the folder's path
        // doesn't contain the mark itself.
        for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) {
            text.replace(at, 6, root_.string());
        }
        return text;
    }

    norvo_test::TempFolder temp_{"norvo-settings"};
    fs::path root_;
    fs::path program_;
    // Kept as a member because the loader takes a plain character pointer, which must stay valid
    // during the call.
    std::string folder_;
};

using Getter = int64_t (*)(const ServerSettings&);

// One row of the number table. A row that checks two or more fields packs them into one decimal
// number, so that a single expected value covers them all. The getter is a plain function pointer,
// so a lambda given here can't capture anything. The value has 64 bits because the fallback of
// Log_maxsize, 2147483648, is one more than a signed 32-bit number holds.
struct NumberCase {
    const char* name;
    const char* ini;
    Getter get;
    int64_t expected;
};

// The texts use plain line feeds, which writeIni turns into CR LF. A key left out and a key with a
// bad value are different cases: a missing Log_level gives 0, an unparsable one gives 1. Clamping
// is also not the same as falling back: Max_items=600 is cut to 512, while 65608 doesn't fit the
// field and gives 280.
const NumberCase kNumberCases[] = {
    // FTP ports: 0 and 1 give 21; the pair rule looks at Service_portv4 only.
    {"ftp port 1 becomes 21", "[Norvo_ftp]\nService_portv4=1\nService_portv6=0\n",
     [](const ServerSettings& s) -> int64_t {
         // A port has at most five digits, so the factor 100000 keeps the two apart: 21 * 100000 +
         // 21 = 2100021. The 0 of the IPv6 port becomes 21 as well.
         return s.Service_portv4 * 100000 + s.Service_portv6;
     },
     2100021},
    {"ftp port kept", "[Norvo_ftp]\nService_portv4=2121\nService_portv6=2122\n",
     [](const ServerSettings& s) -> int64_t {
         return s.Service_portv4 * 100000 + s.Service_portv6;
     },
     212102122},
    {"ftp port pair from NSvrSet, v6 fallback",
     "[Norvo_ftp]\nService_portv6=2121\n[NSvrSet]\nPort_Service=990\n",
     [](const ServerSettings& s) -> int64_t {
         // Service_portv4 is missing, so both ports come from [NSvrSet] and the 2121 given for
         // IPv6 in [Norvo_ftp] is not used. Port_Serviceipv6 is missing too and gives 21: 990 *
         // 100000 + 21 = 99000021.
         return s.Service_portv4 * 100000 + s.Service_portv6;
     },
     99000021},
    {"ftp port pair from NSvrSet, both",
     "[Norvo_ftp]\nService_portv6=2121\n[NSvrSet]\nPort_Service=990\nPort_Serviceipv6=991\n",
     [](const ServerSettings& s) -> int64_t {
         // The same choice with both old keys present: 990 and 991 win over the current IPv6 port,
         // which gives 99000991.
         return s.Service_portv4 * 100000 + s.Service_portv6;
     },
     99000991},
    {"ftp port pair stays current when v4 present",
     "[Norvo_ftp]\nService_portv4=2100\n[NSvrSet]\nPort_Service=990\nPort_Serviceipv6=991\n",
     [](const ServerSettings& s) -> int64_t {
         // Service_portv4 is present, so neither port is read from [NSvrSet]. The IPv6 port,
         // missing in [Norvo_ftp], takes the fallback 21 and not 991: 2100 * 100000 + 21 =
         // 210000021.
         return s.Service_portv4 * 100000 + s.Service_portv6;
     },
     210000021},
    {"enable pair from NSvrSet", "[NSvrSet]\nIpv4_Enable=0\nIpv6_Enable=0\n",
     [](const ServerSettings& s) -> int64_t {
         // Both current switches are missing, so the old pair is read and turns both off.
         return s.Service_enablev4 * 10 + s.Service_enablev6;
     },
     0},
    {"enable v6 ignores legacy when v4 current",
     "[Norvo_ftp]\nService_enablev4=1\n[NSvrSet]\nIpv6_Enable=0\n",
     [](const ServerSettings& s) -> int64_t {
         // The IPv4 switch alone decides where the pair is read from. It is present here, so the
         // old Ipv6_Enable=0 has no effect and the missing IPv6 switch is on by fallback: 1 * 10 +
         // 1 = 11.
         return s.Service_enablev4 * 10 + s.Service_enablev6;
     },
     11},
    {"must-TLS forced off without TLS",
     "[Norvo_ftp]\nService_ipv4tls=0\nLogin_v4musttls=1\nLogin_v6musttls=1\n",
     [](const ServerSettings& s) -> int64_t { return s.Login_v4musttls * 10 + s.Login_v6musttls; },
     1},
    // Implicit-TLS ports.
    {"implicit port from ftp port",
     "[Norvo_ftp]\nImplicit_mode=1\nService_portv4=1\nService_implicitv4=0\n",
     [](const ServerSettings& s) -> int64_t { return s.Service_implicitv4; }, 20},
    {"implicit v6 from its own port", "[Norvo_ftp]\nImplicit_mode=1\nService_portv6=2121\n",
     [](const ServerSettings& s) -> int64_t { return s.Service_implicitv6; }, 2120},
    {"implicit port kept", "[Norvo_ftp]\nImplicit_mode=1\nService_implicitv4=990\n",
     [](const ServerSettings& s) -> int64_t { return s.Service_implicitv4; }, 990},
    {"implicit off keeps 0", "[Norvo_ftp]\nImplicit_mode=0\n",
     [](const ServerSettings& s) -> int64_t { return s.Service_implicitv4; }, 0},
    // Basic_dataport range.
    {"dataport 1024", "[Norvo_ftp]\nBasic_dataport=1024\n",
     [](const ServerSettings& s) -> int64_t { return s.Basic_dataport; }, 0},
    {"dataport 64000", "[Norvo_ftp]\nBasic_dataport=64000\n",
     [](const ServerSettings& s) -> int64_t { return s.Basic_dataport; }, 0},
    {"dataport 2048", "[Norvo_ftp]\nBasic_dataport=2048\n",
     [](const ServerSettings& s) -> int64_t { return s.Basic_dataport; }, 2048},
    {"dataport 63999", "[Norvo_ftp]\nBasic_dataport=63999\n",
     [](const ServerSettings& s) -> int64_t { return s.Basic_dataport; }, 63999},
    {"dataport legacy", "[NSvrSet]\nPort_DataBasic=3000\n",
     [](const ServerSettings& s) -> int64_t { return s.Basic_dataport; }, 3000},
    // A number that does not fit its field takes the fallback; it never wraps.
    {"Max_users -1 does not fit 16 bits", "[Norvo_ftp]\nMax_users=-1\n",
     [](const ServerSettings& s) -> int64_t { return s.Max_users; }, 32},
    {"Max_users has no legacy key", "[NSvrSet]\nUser_Max=5\n",
     [](const ServerSettings& s) -> int64_t { return s.Max_users; }, 32},
    // Econn ports and time-outs.
    {"econ pair from NSvrSet",
     "[NSvrSet]\nPort_FixDataConnect=3030\nPort_FixDataConnectIPV6=1000\n",
     [](const ServerSettings& s) -> int64_t { return s.Econ_portv4 * 100000 + s.Econ_portv6; },
     303002020},
    {"econ datawait 10", "[Norvo_extend]\nEconn_datawaittimeout=10\n",
     [](const ServerSettings& s) -> int64_t { return s.Econn_datawaittimeout; }, 65},
    // Log_level with its legacy key and Debug_mode.
    {"log level legacy 150", "[NSvrSet]\nLog_Level=150\n",
     [](const ServerSettings& s) -> int64_t { return s.Log_level * 10 + s.http.Log_level; }, 55},
    {"log level legacy 3", "[NSvrSet]\nLog_Level=3\n",
     [](const ServerSettings& s) -> int64_t { return s.Log_level; }, 3},
    {"log level none", "[Norvo_ftp]\nMax_users=5\n",
     [](const ServerSettings& s) -> int64_t { return s.Log_level; }, 0},
    {"log level unparsable", "[Norvo_extend]\nLog_level=high\n",
     [](const ServerSettings& s) -> int64_t { return s.Log_level; }, 1},
    {"log level negative", "[Norvo_extend]\nLog_level=-4\n",
     [](const ServerSettings& s) -> int64_t { return s.Log_level; }, 0},
    {"log level 9", "[Norvo_extend]\nLog_level=9\n",
     [](const ServerSettings& s) -> int64_t { return s.Log_level; }, 5},
    {"debug mode forces 5", "[Norvo_global]\nDebug_mode=1\n[Norvo_extend]\nLog_level=0\n",
     [](const ServerSettings& s) -> int64_t { return s.Log_level * 10 + s.http.Log_level; }, 55},
    {"debug mode without level", "[Norvo_global]\nDebug_mode=1\n",
     [](const ServerSettings& s) -> int64_t { return s.Log_level; }, 5},
    {"log maxsize 5000000", "[Norvo_extend]\nLog_maxsize=5000000\n",
     [](const ServerSettings& s) -> int64_t { return s.Log_maxsize; }, 8388608},
    {"log maxsize missing", "[Norvo_extend]\n",
     [](const ServerSettings& s) -> int64_t { return s.Log_maxsize; }, 2147483648LL},
    // Memory and thread pool bounds.
    {"mpool small 3", "[Norvo_memorypool]\nMpool_small=3\n",
     [](const ServerSettings& s) -> int64_t { return s.Mpool_small; }, 22},
    {"mpool small 60", "[Norvo_memorypool]\nMpool_small=60\n",
     [](const ServerSettings& s) -> int64_t { return s.Mpool_small; }, 56},
    {"mpool large 7", "[Norvo_memorypool]\nMpool_large=7\n",
     [](const ServerSettings& s) -> int64_t { return s.Mpool_large; }, 20},
    {"pool low 1", "[Norvo_threadpool]\nPool_low=1\n",
     [](const ServerSettings& s) -> int64_t { return s.Pool_low; }, 4},
    {"pool low -1 is no unsigned number", "[Norvo_threadpool]\nPool_low=-1\n",
     [](const ServerSettings& s) -> int64_t { return s.Pool_low; }, 5},
    {"pool high 7", "[Norvo_threadpool]\nPool_high=7\n",
     [](const ServerSettings& s) -> int64_t { return s.Pool_high; }, 12},
    {"pool maxthread 15", "[Norvo_threadpool]\nPool_maxthread=15\n",
     [](const ServerSettings& s) -> int64_t { return s.Pool_maxthread; }, 72},
    {"pool maxthread 300", "[Norvo_threadpool]\nPool_maxthread=300\n",
     [](const ServerSettings& s) -> int64_t { return s.Pool_maxthread; }, 256},
    {"pool fallbacks", "[Norvo_threadpool]\n",
     [](const ServerSettings& s) -> int64_t {
         // Three values in groups of three digits: 5, 16 and 128 give 5016128. The 128 is the
         // fallback for a file without the key; a ServerSettings that was never loaded has 112.
         return s.Pool_low * 1000000 + s.Pool_high * 1000 + s.Pool_maxthread;
     },
     5016128},
    // Comparisons without sign and the stream service's firewall.
    {"max trytimes -1", "[Norvo_Ipwall]\nMax_trytimes=-1\n",
     [](const ServerSettings& s) -> int64_t {
         // Compared without sign, -1 is a huge number and so is replaced by 72. The web service's
         // firewall gets five more than the FTP one, 77, hence 72 * 1000 + 77 = 72077.
         return s.ftpFirewall.Max_trytimes * 1000 + s.httpFirewall.Max_trytimes;
     },
     72077},
    {"max trytimes 20", "[Norvo_Ipwall]\nMax_trytimes=20\n",
     [](const ServerSettings& s) -> int64_t {
         // 20 is accepted as it stands, and the web firewall again gets five more: 20 * 1000 + 25
         // = 20025.
         return s.ftpFirewall.Max_trytimes * 1000 + s.httpFirewall.Max_trytimes;
     },
     20025},
    {"ipwall listnum -5", "[Norvo_Ipwall]\nIpwall_listnum=-5\n",
     [](const ServerSettings& s) -> int64_t { return s.ftpFirewall.Ipwall_listnum; }, 1024},
    {"web firewall follows",
     "[Norvo_Ipwall]\nRecord_seconds=400\nLoop_scangapsec=10\n[Norvo_Ipwallt]\nIpv6_ipwall=0\n"
     "[NSvrSet]\nIpwall_prefixpblock=1\n",
     [](const ServerSettings& s) -> int64_t {
         // Checks the web firewall's copy: 400 seconds stay, the scan gap of 10 is replaced by 72,
         // the IPv6 switch is 0 and the prefix block of 1 comes from [NSvrSet]. That makes
         // 40000000 + 7200 + 0 + 1 = 40007201. If the web firewall isn't marked as the web
         // instance, or the FTP one is, 5 is added and the row fails.
         const ZR_FirewallSettings& w = s.httpFirewall;
         return w.Record_seconds * 100000 + w.Loop_scangapsec * 100 + w.Ipv6_ipwall * 10 +
                w.Ipwall_prefixpblock + (w.webInstance && !s.ftpFirewall.webInstance ? 0 : 5);
     },
     40007201},
    {"max items -1 does not fit 16 bits", "[Norvo_filemap]\nMax_items=-1\n",
     [](const ServerSettings& s) -> int64_t { return s.map.Max_items; }, 280},
    {"max items 65608 does not fit 16 bits", "[Norvo_filemap]\nMax_items=65608\n",
     [](const ServerSettings& s) -> int64_t { return s.map.Max_items; }, 280},
    {"max items 600 above 512", "[Norvo_filemap]\nMax_items=600\n",
     [](const ServerSettings& s) -> int64_t { return s.map.Max_items; }, 512},
    {"max items fallback", "[Norvo_filemap]\n",
     [](const ServerSettings& s) -> int64_t { return s.map.Max_items; }, 280},
    // HTTP ports.
    {"ssl port equal to http port", "[Norvo_http]\nService_portv4=8080\nService_sslv4port=8080\n",
     [](const ServerSettings& s) -> int64_t {
         // The TLS port may not equal the HTTP port and moves up by one, from 8080 to 8081. The
         // value is kept in the server's settings and in those of the web service, and both must
         // agree: 8081 * 100000 + 8081 = 808108081.
         return s.Service_sslv4port * 100000 + s.http.Service_sslv4port;
     },
     808108081},
    {"http v4 legacy, v6 none", "[NSvrSet]\nHttp_serviceport=81\nHttp_serviceportipv6=82\n",
     [](const ServerSettings& s) -> int64_t { return s.Http_portv4 * 100000 + s.Http_portv6; },
     8108080},
    // Mail and backup.
    {"mail timer above", "[NSvrMailSet]\nTimer_Seconds=1382400\n",
     [](const ServerSettings& s) -> int64_t { return s.mail.Timer_Seconds; }, 1382400},
    {"backup exectime -5", "[Norvo_backup]\nBackup_exectime=-5\n",
     [](const ServerSettings& s) -> int64_t { return s.Backup_exectime; }, 0},
    {"backup exectime 30 legacy", "[NTimerBackup]\nBackup_exectime=30\n",
     [](const ServerSettings& s) -> int64_t { return s.Backup_exectime; }, 6},
    {"backup checktime no legacy", "[NTimerBackup]\nBackup_checktime=0\n",
     [](const ServerSettings& s) -> int64_t { return s.Backup_checktime; }, 1},
    {"number with trailing text", "[Norvo_option]\nConnect_timeout=40 seconds\n",
     [](const ServerSettings& s) -> int64_t { return s.Connect_timeout; }, 40},
    {"key with blank before = is missing", "[Norvo_option]\nConnect_timeout =40\n",
     [](const ServerSettings& s) -> int64_t { return s.Connect_timeout; }, 60},
};

// A file with bad values still counts as loaded, so each row asserts that first. A wrong value is
// reported under the row's name and the loop goes on; a failed load ends the test.
TEST_F(SettingsLoaderTest, NumericRules) {
    for (const NumberCase& c : kNumberCases) {
        bool loaded = false;
        ServerSettings s = load(c.ini, &loaded);
        ASSERT_TRUE(loaded) << c.name;
        EXPECT_EQ(c.get(s), c.expected) << c.name;
    }
}

using TextGetter = const char* (*)(const ServerSettings&);

// One row of the text table. An empty expected text means that the setting must end up empty, as
// for a refused path; it does not mean that the row is left unchecked.
struct TextCase {
    const char* name;
    const char* ini;  // "{root}" stands for the test's temporary folder
    TextGetter get;
    const char* expected;  // "{root}" likewise
};

// The getters for texts return a pointer to the text of s itself, so the result may be used only
// as long as s lives.
const char* keyFile(const ServerSettings& s) {
    return s.Tls_privatekeyfile;
}
const char* certFile(const ServerSettings& s) {
    return s.TLS_certificatefile;
}
// The pass phrase as the service uses it: blanks around it are cut, those inside stay, so "  my
// pass  " is read as "my pass".
const char* keyPass(const ServerSettings& s) {
    return s.Tls_privatekeypass;
}
// Empty when the folder was refused, which happens for a relative path, one with ".." in it or one
// that doesn't exist.
const char* logPath(const ServerSettings& s) {
    return s.Log_path;
}
// Unlike the log folder, a backup folder need not exist when the settings are read; a name with a
// character such as "|" in it is still refused.
const char* backupSource1(const ServerSettings& s) {
    return s.Backup_source_1;
}
const char* backupDest2(const ServerSettings& s) {
    return s.Backup_dest_2;
}
const char* subject(const ServerSettings& s) {
    return s.mail.Mail_subject;
}
const char* encodeString(const ServerSettings& s) {
    return s.mail.Encode_string;
}
// The password in clear, whether it came from Mail_spassword or from Mail_password.
const char* mailPassword(const ServerSettings& s) {
    return s.mail.password;
}

// Whether Tls_privatekeypass stands in [Tls_config] decides where the certificate's name is read:
// with it, [NSvrSetStr] is ignored; without it, the old section is used. An empty file name stays
// empty, while a missing one becomes the default under config/. Only a name with ?InstallDir? is
// changed: backslashes turn into slashes, and one that climbs out with ".." ends up empty, whereas
// "relative/k.pem" is kept.
const TextCase kTextCases[] = {
    {"key file empty stays empty", "[Tls_config]\nTls_privatekeypass=secret\nTls_privatekeyfile=\n",
     keyFile, ""},
    {"key file default expands", "[Tls_config]\nTls_privatekeypass=secret\n", keyFile,
     "{root}/prog/config/sslkey.pem"},
    {"cert file default expands", "[Tls_config]\nTls_privatekeypass=secret\n", certFile,
     "{root}/prog/config/sslcert.pem"},
    {"cert from NSvrSetStr without pass key",
     "[NSvrSetStr]\nTLS_certificatefile={root}/certs/c.pem\n", certFile, "{root}/certs/c.pem"},
    {"NSvrSetStr ignored with pass key",
     "[Tls_config]\nTls_privatekeypass=x\n[NSvrSetStr]\nTLS_certificatefile={root}/certs/c.pem\n",
     certFile, "{root}/prog/config/sslcert.pem"},
    {"install dir in the middle", "[Tls_config]\nTls_privatekeyfile=?InstallDir?/keys\\k.pem\n",
     keyFile, "{root}/prog/keys/k.pem"},
    {"expanded name that climbs out", "[Tls_config]\nTls_privatekeyfile=?InstallDir?../k.pem\n",
     keyFile, ""},
    {"name without install dir unchanged", "[Tls_config]\nTls_privatekeyfile=relative/k.pem\n",
     keyFile, "relative/k.pem"},
    {"pass from Tls_config", "[Tls_config]\nTls_privatekeypass=  my pass  \n", keyPass, "my pass"},
    {"pass legacy", "[NSvrSetStr]\nTLS_privatekeypass=old\n", keyPass, "old"},
    {"log path trailing slashes cut", "[Norvo_extend]\nLog_path={root}/logs// \n", logPath,
     "{root}/logs"},
    {"log path backslashes", "[Norvo_extend]\nLog_path={root}\\logs\n", logPath, "{root}/logs"},
    {"log path missing folder", "[Norvo_extend]\nLog_path={root}/nothere\n", logPath, ""},
    {"log path relative", "[Norvo_extend]\nLog_path=logs\n", logPath, ""},
    {"log path that climbs", "[Norvo_extend]\nLog_path={root}/prog/../logs\n", logPath, ""},
    {"backup folder trailing slash", "[Norvo_backup]\nBackup_source_1=/srv/data/\n", backupSource1,
     "/srv/data"},
    {"backup folder need not exist", "[NTimerBackup]\nBackup_dest_2=/no/such/place\n", backupDest2,
     "/no/such/place"},
    {"backup folder unsafe", "[Norvo_backup]\nBackup_source_1=/srv/a|b\n", backupSource1, ""},
    {"subject non-ascii", "[NSvrMailSet]\nMail_subject=adresse \xc3\xa9t\xc3\xa9\n", subject,
     "_Norvo_dnsmail_"},
    {"subject one full stop", "[NSvrMailSet]\nMail_subject=.\n", subject, "_Norvo_dnsmail_"},
    {"subject two full stops", "[NSvrMailSet]\nMail_subject=..\n", subject, ".."},
    {"encode string too short", "[NSvrMailSet]\nEncode_string=x\n", encodeString,
     "NorvoFileService43"},
    {"encode string kept", "[NSvrMailSet]\nEncode_string=shared words\n", encodeString,
     "shared words"},
    {"bad scrambled password falls back",
     "[NSvrMailSet]\nMail_spassword=zz12\nMail_password=clear\n", mailPassword, "clear"},
};

TEST_F(SettingsLoaderTest, TextRules) {
    for (const TextCase& c : kTextCases) {
        bool loaded = false;
        // The folder's path differs from run to run, so the mark is replaced in the file's text
        // here and in the expected text below.
        ServerSettings s = load(withRoot(c.ini), &loaded);
        ASSERT_TRUE(loaded) << c.name;
        EXPECT_EQ(std::string(c.get(s)), withRoot(c.expected)) << c.name;
    }
}

// The default phrase is not spelled out. The test only asks that it isn't empty and that an empty
// and an over-long phrase lead to the same one.
TEST_F(SettingsLoaderTest, EmptyPassPhraseGetsTheDefault) {
    ServerSettings def = load("[Tls_config]\nTls_privatekeypass=\n");
    // One character more than the 128 that are kept. The phrase is replaced as a whole, not cut to
    // its first 128 characters, which the comparison below would show.
    std::string longPass(129, 'p');
    ServerSettings tooLong = load("[Tls_config]\nTls_privatekeypass=" + longPass + "\n");
    EXPECT_GT(std::strlen(def.Tls_privatekeypass), 0u);
    EXPECT_STREQ(def.Tls_privatekeypass, tooLong.Tls_privatekeypass);
    // Exactly at the limit, so it must come back complete.
    ServerSettings exact = load("[Tls_config]\nTls_privatekeypass=" + std::string(128, 'p') + "\n");
    EXPECT_EQ(std::string(exact.Tls_privatekeypass), std::string(128, 'p'));
}

TEST_F(SettingsLoaderTest, LongTextsAtTheirLimits) {
    // With the slash this is 1279 characters, the longest folder name that is kept; the next one
    // has 1280.
    std::string at = "/" + std::string(1278, 'a');
    std::string over = "/" + std::string(1279, 'a');
    EXPECT_EQ(std::string(load("[Norvo_backup]\nBackup_source_2=" + at + "\n").Backup_source_2),
              at);
    // A folder name that is too long is dropped, not shortened, since a shortened path would name
    // another folder.
    EXPECT_EQ(std::string(load("[Norvo_backup]\nBackup_source_2=" + over + "\n").Backup_source_2),
              "");
    // A key file name that is too long falls back to the default.
    EXPECT_EQ(
        std::string(load("[Tls_config]\nTls_privatekeyfile=" + over + "\n").Tls_privatekeyfile),
        program_.string() + "/config/sslkey.pem");
}

// The values a ServerSettings has without a file are not the fallbacks for keys missing in a file.
// The HTTP port is 80 here and 8080 after loading an empty file, the transfer time-out 350 and
// 300, the mail port 25 and 465. A failed load must therefore leave the object alone and not fill
// in fallbacks.
TEST_F(SettingsLoaderTest, MissingFileLeavesBuiltInSettings) {
    ServerSettings s;
    s.Max_users = 5;  // a value the loader would replace
    std::string missing = (program_ / "config" / "nothere.ini").string();
    EXPECT_FALSE(loadServerSettings(s, missing.c_str(), folder_.c_str()));
    // The path names a folder. On Linux a folder can be opened for reading, so a successful open
    // alone doesn't prove that there is a file to read.
    EXPECT_FALSE(loadServerSettings(s, (program_ / "config").string().c_str(), folder_.c_str()));
    EXPECT_FALSE(loadServerSettings(s, nullptr, folder_.c_str()));
    // Still 5 after three failed loads: no file, a folder and a null path.
    EXPECT_EQ(s.Max_users, 5);
    ServerSettings builtIn;
    EXPECT_STREQ(builtIn.Tls_privatekeyfile, "");
    EXPECT_STREQ(builtIn.TLS_certificatefile, "");
    EXPECT_STREQ(builtIn.Tls_privatekeypass, "");
    EXPECT_EQ(builtIn.Http_portv4, 80);
    EXPECT_EQ(builtIn.Pool_maxthread, 112u);
    EXPECT_EQ(builtIn.File_transfertimeout, 350);
    EXPECT_EQ(builtIn.mail.Server_port, 25);
}

// A file with nothing but a comment is a successful load, so each missing key takes its fallback
// and the built-in values are replaced.
TEST_F(SettingsLoaderTest, EmptyFileGivesTheServiceFallbacks) {
    bool loaded = false;
    ServerSettings s = load("; nothing set\n", &loaded);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(s.Http_portv4, 8080);  // built in 80, fallback 8080
    EXPECT_EQ(s.File_transfertimeout, 300);
    EXPECT_EQ(s.Login_timeout, 180);
    EXPECT_EQ(s.Ftp_autoremovelastmap, 1);
    EXPECT_EQ(s.Backup_checktime, 1);
    EXPECT_EQ(s.mail.Server_port, 465);
    EXPECT_EQ(s.mail.Tls_Sendmail, 1);
    EXPECT_EQ(s.Econn_connecttimeout, 60);
    EXPECT_EQ(s.http.Get_timeout, 55);
    EXPECT_STREQ(s.mail.Mail_subject, "_Norvo_dnsmail_");
    EXPECT_EQ(std::string(s.Tls_privatekeyfile), program_.string() + "/config/sslkey.pem");
}

// The stored form of a mail password: the descrambler's steps in reverse, then the hex text
// the descrambler's reader expects (groups of four bytes as 32-bit numbers, low byte first).
std::string scrambledHex(const std::string& clear) {
    // Unsigned bytes, so that "%02x" below prints exactly two digits; a negative char would be
    // widened to eight.
    std::vector<uint8_t> d(clear.begin(), clear.end());
    int n = static_cast<int>(d.size());
    const int k1 = static_cast<int>(kScrambleKeyTextLength);
    const int k2 = static_cast<int>(kProgramTextLength);
    // The plan's sizes and start points come from the length and the two fixed texts, not from the
    // characters of the password. The same plan can thus be made again from the scrambled form,
    // which has the same length.
    ZR_ScramblePlan p = makeScramblePlan(n, kScrambleKeyText, k1, kProgramText, k2);
    // The order of these six steps must not change: each one undoes a step of the descrambler,
    // beginning with its last. A new or moved step there needs its counterpart here at the
    // mirrored place.
    xorWithKey(d.data(), n, p.keyWord, kScrambleKeyText, k1, p.xorStart);
    swapBlocks(d.data(), n, p.block2Size, p.block2Start);
    substituteBytes(d.data(), n, p.first, p.second);
    halfSwap(d.data(), n, p.halfStep, p.halfStart);
    swapBlocks(d.data(), n, p.block1Size, p.block1Start);
    pairSwap(d.data(), n, p.pairStride, p.pairStart);
    std::string hex;
    // Two digits and the closing zero.
    char two[3];
    int i = 0;
    // Takes whole groups of four and writes each from its last byte to its first: the bytes 01 02
    // 03 04 become "04030201". With fewer than four bytes the loop does nothing.
    for (; i + 4 <= n; i += 4) {
        for (int j = 3; j >= 0; --j) {
            std::snprintf(two, sizeof two, "%02x", d[i + j]);
            hex += two;
        }
    }
    // The one to three bytes left over are written in their own order. For 14 bytes, three groups
    // take 12 and the last two follow singly, 28 digits in all.
    for (; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", d[i]);
        hex += two;
    }
    return hex;
}

// Both keys are present and the clear one stands first in the file, so the result shows that the
// scrambled one wins by rule and not by position.
TEST_F(SettingsLoaderTest, ScrambledMailPasswordWins) {
    std::string hex = scrambledHex("mail-secret-42");
    ServerSettings s = load("[NSvrMailSet]\nMail_password=clear\nMail_spassword=" + hex + "\n");
    EXPECT_STREQ(s.mail.password, "mail-secret-42");
    // Too short to be a scrambled value: the clear key is read.
    s = load("[NSvrMailSet]\nMail_password=clear\nMail_spassword=" + hex.substr(0, 6) + "\n");
    EXPECT_STREQ(s.mail.password, "clear");
}

TEST_F(SettingsLoaderTest, ServerTakesTheSettingsIntoItsMembers) {
    auto svr = std::make_unique<ZR_QornSvr>();
    // Must be set before loadConfig, which needs the program folder to expand the default names of
    // the TLS files; the last check of this test depends on it.
    svr->programFolder = folder_;
    std::string missing = (program_ / "config" / "nothere.ini").string();
    EXPECT_FALSE(svr->loadConfig(missing.c_str()));
    // A failed load leaves the built-in 80, not the fallback 8080.
    EXPECT_EQ(svr->settings.Http_portv4, 80);
    EXPECT_STREQ(svr->settings.Tls_privatekeyfile, "");

    // One file with a key for each part of the server. The checks that follow look at the parts'
    // own members, which shows that loadConfig passes the values on and doesn't just keep them in
    // settings.
    std::string path = writeIni(
        "[Norvo_ftp]\nMax_users=10\n[Norvo_http]\nMax_session=100\nGet_timeout=30\n"
        "[Norvo_filemap]\nMax_items=300\n[Norvo_Ipwall]\nMax_trytimes=20\n"
        "[Norvo_extend]\nEconn_connecttimeout=90\n[NSvrMailSet]\nServer_addr=mail.example.org\n");
    ASSERT_TRUE(svr->loadConfig(path.c_str()));
    EXPECT_EQ(svr->settings.Max_users, 10);
    EXPECT_EQ(svr->webService.settings.Max_session, 100);
    EXPECT_EQ(svr->webService.settings.Get_timeout, 30);
    EXPECT_EQ(svr->mapTable.tableSize, 300);
    EXPECT_EQ(svr->firewall.threshold, 20u);
    // The web service's firewall gets five more tries than the FTP one: 20 + 5.
    EXPECT_EQ(svr->webService.firewall.threshold, 25u);
    EXPECT_EQ(svr->econn.connectTimeout, 90);
    EXPECT_STREQ(svr->mailClient.settings.Server_addr, "mail.example.org");
    EXPECT_EQ(std::string(svr->settings.TLS_certificatefile),
              program_.string() + "/config/sslcert.pem");
}

// One row of the warning table. It ties the value in use to the text the administrator reads, so a
// rule that changes one without the other fails.
struct WarningCase {
    const char* name;
    const char* ini;
    Getter get;
    int64_t expected;     // the value the rule uses
    const char* warning;  // the whole warning line without its CR LF; "" for none
};

int64_t ftpPort(const ServerSettings& s) {
    return s.Service_portv4;
}

const WarningCase kWarningCases[] = {
    {"port above 65535", "[Norvo_ftp]\nService_portv4=99999\n", ftpPort, 21,
     "Warning: set.ini [Norvo_ftp] Service_portv4: read \"99999\", used 21 (not a number from 0 to "
     "65535)"},
    {"negative port", "[Norvo_ftp]\nService_portv4=-1\n", ftpPort, 21,
     "Warning: set.ini [Norvo_ftp] Service_portv4: read \"-1\", used 21 (not a number from 0 to "
     "65535)"},
    {"letters", "[Norvo_ftp]\nService_portv4=abc\n", ftpPort, 21,
     "Warning: set.ini [Norvo_ftp] Service_portv4: read \"abc\", used 21 (not a number)"},
    {"empty", "[Norvo_ftp]\nService_portv4=\n", ftpPort, 21,
     "Warning: set.ini [Norvo_ftp] Service_portv4: read \"\", used 21 (not a number)"},
    {"port 0", "[Norvo_ftp]\nService_portv4=0\n", ftpPort, 21,
     "Warning: set.ini [Norvo_ftp] Service_portv4: read \"0\", used 21 (below 2)"},
    {"legacy port named", "[NSvrSet]\nPort_Service=70000\n", ftpPort, 21,
     "Warning: set.ini [NSvrSet] Port_Service: read \"70000\", used 21 (not a number from 0 to "
     "65535)"},
    {"a broken section header",
     "[Norvo_config]\nVersion_number=1\n[Norvo_ftp\nService_portv4=2121\n", ftpPort, 21,
     "Warning: set.ini line 3 \"[Norvo_ftp\" is not a section header ([name] alone at the start of "
     "its line); "
     "the keys below it are read as part of [Norvo_config]"},
    {"a valid port", "[Norvo_ftp]\nService_portv4=2121\n", ftpPort, 2121, ""},
    {"below the low bound", "[Norvo_option]\nConnect_timeout=5\n",
     [](const ServerSettings& s) -> int64_t { return s.Connect_timeout; }, 48,
     "Warning: set.ini [Norvo_option] Connect_timeout: read \"5\", used 48 (below 12)"},
    {"above the high bound", "[NSvrMailSet]\nTimer_Seconds=2000000\n",
     [](const ServerSettings& s) -> int64_t { return s.mail.Timer_Seconds; }, 1382400,
     "Warning: set.ini [NSvrMailSet] Timer_Seconds: read \"2000000\", used 1382400 (above "
     "1382399)"},
    {"beyond 64 bits", "[Norvo_option]\nFtp_shakecode=99999999999999999999\n",
     [](const ServerSettings& s) -> int64_t { return s.Ftp_shakecode; }, 0,
     "Warning: set.ini [Norvo_option] Ftp_shakecode: read \"99999999999999999999\", used 0 (not a "
     "64-bit number)"},
    {"must-TLS without TLS", "[Norvo_ftp]\nService_ipv4tls=0\nLogin_v4musttls=1\n",
     [](const ServerSettings& s) -> int64_t { return s.Login_v4musttls; }, 0,
     "Warning: set.ini [Norvo_ftp] Login_v4musttls: read \"1\", used 0 (Service_ipv4tls is off)"},
    {"without sign", "[Norvo_Ipwall]\nMax_trytimes=-1\n",
     [](const ServerSettings& s) -> int64_t { return s.ftpFirewall.Max_trytimes; }, 72,
     "Warning: set.ini [Norvo_Ipwall] Max_trytimes: read \"-1\", used 72 (negative, read without "
     "sign)"},
    {"log level", "[Norvo_extend]\nLog_level=9\n",
     [](const ServerSettings& s) -> int64_t { return s.Log_level; }, 5,
     "Warning: set.ini [Norvo_extend] Log_level: read \"9\", used 5 (above 5)"},
    {"pass phrase not shown",
     "[Tls_config]\nTls_privatekeypass="
     "0123456789012345678901234567890123456789012345678901"
     "23456789012345678901234567890123456789012345678901234567890123456789012345678\n",
     [](const ServerSettings& s) -> int64_t { return std::strlen(s.Tls_privatekeypass); }, 9,
     "Warning: set.ini [Tls_config] Tls_privatekeypass: read (hidden), used \"(default)\" (longer "
     "than 128 characters)"},
    {"log folder missing", "[Norvo_extend]\nLog_path=/no/such/folder\n",
     [](const ServerSettings& s) -> int64_t { return std::strlen(s.Log_path); }, 0,
     "Warning: set.ini [Norvo_extend] Log_path: read \"/no/such/folder\", used \"\" (not an "
     "existing folder given by "
     "an absolute path without \"..\", \"//\" or special characters; the logs go to config/)"},
    {"a missing key is no replacement", "[Norvo_ftp]\n", ftpPort, 21, ""},
    // The warning names the value the service runs with, also where a later rule takes it.
    {"implicit port from the FTP port",
     "[Norvo_ftp]\nImplicit_mode=1\nService_portv4=2121\nService_implicitv4=70000\n",
     [](const ServerSettings& s) -> int64_t { return s.Service_implicitv4; }, 2120,
     "Warning: set.ini [Norvo_ftp] Service_implicitv4: read \"70000\", used 2120 (the FTP port - "
     "1) (not a number from 0 to 65535)"},
    {"Econn connect time-out below the Econn range", "[Norvo_extend]\nEconn_connecttimeout=13\n",
     [](const ServerSettings& s) -> int64_t { return s.Econn_connecttimeout; }, 100,
     "Warning: set.ini [Norvo_extend] Econn_connecttimeout: read \"13\", used 100 (outside 15 to "
     "360 for the Econn service)"},
    {"Econn data wait below the Econn range", "[Norvo_extend]\nEconn_datawaittimeout=12\n",
     [](const ServerSettings& s) -> int64_t { return s.Econn_datawaittimeout; }, 310,
     "Warning: set.ini [Norvo_extend] Econn_datawaittimeout: read \"12\", used 310 (outside 15 to "
     "600 for the Econn service)"},
    {"map items beyond 16 bits", "[Norvo_filemap]\nMax_items=70000\n",
     [](const ServerSettings& s) -> int64_t { return s.map.Max_items; }, 280,
     "Warning: set.ini [Norvo_filemap] Max_items: read \"70000\", used 280 (not a number from 0 "
     "to 65535)"},
};

TEST_F(SettingsLoaderTest, EachReplacedValueGivesOneWarning) {
    for (const WarningCase& c : kWarningCases) {
        // Adds the row's name to each failure below, also to one of the assertion that ends the
        // test.
        SCOPED_TRACE(c.name);
        std::string path = writeIni(c.ini);
        ServerSettings s;
        std::vector<std::string> warnings;
        ASSERT_TRUE(loadServerSettings(s, path.c_str(), folder_.c_str(), &warnings));
        EXPECT_EQ(c.get(s), c.expected);
        std::vector<std::string> expected;
        // Looks at the first character: an empty text leaves the expected list empty, so the row
        // demands that there is no warning at all.
        if (*c.warning) expected.push_back(std::string(c.warning) + "\r\n");
        // Compares the whole lists, so a second warning for the same value fails as much as a
        // missing or differently worded one.
        EXPECT_EQ(warnings, expected);
    }
}

// A key at the end of a comment too long for the ini reader is no key; the file is read
// with a warning.
TEST_F(SettingsLoaderTest, AFilePastTheIniLimitsIsReadWithAWarning) {
    std::string path = writeIni("[Norvo_ftp]\n; " + std::string(4000, 'c') +
                                "Service_portv4=2121\nMax_users=40\n");
    ServerSettings s;
    std::vector<std::string> warnings;
    ASSERT_TRUE(loadServerSettings(s, path.c_str(), folder_.c_str(), &warnings));
    // The fallback, which shows that the end of the long line was not taken for a line of its own;
    // that would have given 2121.
    EXPECT_EQ(s.Service_portv4, 21);
    // Reading goes on with the line after the long one, so this key counts.
    EXPECT_EQ(s.Max_users, 40);
    const std::vector<std::string> expected = {
        "Warning: " + path +
        " is past the limits of the ini reader (line 2 is longer than 3599 "
        "characters); it is not saved over\r\n"};
    EXPECT_EQ(warnings, expected);
}

TEST_F(SettingsLoaderTest, TheServiceRulesNameEveryKeyTheyRead) {
    // Every row the service asks for exists in the key table or among its own keys (a name
    // that is none would silently read as missing).
    for (const ZR_SetKey& row : setIniKeys()) {
        ZR_SetKey rule = serviceSetIniRule(row.section, row.key);
        // Compares only whether both sides treat the key as a text. The kinds of number may differ
        // between the table and the service's rule.
        EXPECT_EQ(rule.form == ZR_SetForm::kText, row.form == ZR_SetForm::kText) << row.key;
    }
    // A name that isn't known gives a rule with fallback 0 and no error, which is why a misspelt
    // key has to be caught by this test.
    ZR_SetKey unknown = serviceSetIniRule("Norvo_ftp", "No_such_key");
    EXPECT_EQ(unknown.fallback, 0);
    // A file that sets every key the way the demo configuration does gives no warning.
    std::string path = writeIni(
        "[Norvo_config]\nVersion_number=1\n[Norvo_ftp]\nService_enablev4=1\nService_enablev6=1\n"
        "Service_portv4=2121\nService_portv6=2121\nService_ipv4tls=1\nService_ipv6tls=1\nMax_users="
        "32\n"
        "[Norvo_extend]\nEcon_portv4=2020\nEcon_portv6=2020\nLog_level=1\n[Norvo_option]\nMake_"
        "reportfile=1\n"
        "[Norvo_http]\nService_portv4=8090\nService_portv6=8090\nService_sslv4port=8091\nService_"
        "sslv6port=8091\n"
        "Enable_httpsv4=0\nEnable_httpsv6=0\n[Tls_config]\nTls_privatekeypass=K12345678\n"
        "Tls_privatekeyfile=?InstallDir?config/sslkey.pem\nTLS_certificatefile=?InstallDir?config/"
        "sslcert.pem\n");
    ServerSettings s;
    std::vector<std::string> warnings;
    ASSERT_TRUE(loadServerSettings(s, path.c_str(), folder_.c_str(), &warnings));
    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

}  // namespace

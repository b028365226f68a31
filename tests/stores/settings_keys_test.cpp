// Every key of set.ini as the settings model reads it: missing, unparsable, at and beyond
// its clamp, and from its legacy section where it has one.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundations/programtext.h"
#include "stores/configdata2.h"
#include "stores/setinikeys.h"
#include "tests/stores/storetestutil.h"

using namespace storetest;

namespace {

using Getter = std::function<std::string(const ZR_ConfigData2&)>;

// One line to write for a key and the result to expect. The result is compared as text, also for
// numbers, because the getters turn the model's field into a string first.
struct Value {
    std::string raw;                      // text after "key="
    std::string want;                     // what the model shows
    // Tries rules that tie two keys together. Login_v4musttls=1 is expected to read as 1 alone,
    // but as 0 when the extra line Service_ipv4tls=0 stands in the same section. The default lets
    // rows without such a rule give two strings only.
    std::vector<std::string> extra = {};  // further lines of the same section
};

// Where a key was kept under an older section and name. A null section means the key has no such
// place, and EveryKeyByItsRules then skips the legacy checks for the row. Section and key must be
// set together, since the test looks at the section alone before it uses both.
struct Legacy {
    const char* section = nullptr;
    const char* key = nullptr;
    std::string raw;
    std::string want;
};

// The rows below fill this by position, so the order of the fields matters: two swapped strings
// would still compile. The legacy part comes last because its default lets a row leave it out.
struct KeyRow {
    const char* section;
    const char* key;
    Getter get;
    std::string missing;  // the model's value when the key is missing
    std::vector<Value> values;
    Legacy legacy = {};
};

// The unary plus promotes narrow integers to int and leaves wider ones in their own type, so
// Log_maxsize prints 2147483648 in full and unsigned fields print without sign. The argument is
// pasted after "m.", which is why a nested path such as http.Max_session works too.
#define NUM(member) [](const ZR_ConfigData2& m) { return std::to_string(+m.member); }
// Copies the text out of the model. The tests hand the getter a temporary model that is gone after
// the statement, so a pointer into it would not do, and comparing strings compares the characters
// and not addresses.
#define TXT(member) [](const ZR_ConfigData2& m) { return std::string(m.member); }

const std::string PT(kProgramText);
// Expected for Mail_subject when the key is missing or empty, when it is the single character ".",
// and when it has 255 characters or more; ".." and a text of 254 characters are kept.
const std::string kSubject = "_Norvo_dnsmail_";
// Taken from the program's own constant, so the rows follow when that default changes. The two
// paths below are spelled out instead, and a change to those defaults makes their rows fail.
const std::string kKeyPass = setini_defaults::kTlsKeyPass;
// The model is expected to hold the ?InstallDir? marker as it stands: reading does not replace it
// by a folder.
const std::string kKeyFile = "?InstallDir?config/sslkey.pem";
const std::string kCertFile = "?InstallDir?config/sslcert.pem";

// Builds the row of an on/off key. Any number other than zero reads as 1, so -2 gives 1, and " 7
// trailing" gives 1 because leading blanks are skipped and the text after the digits is ignored.
// Text without a number, or none at all, gives the fallback, which is also the value of a missing
// key. Use it only for keys that follow all of these rules; others need a row of their own.
KeyRow flag(const char* section, const char* key, Getter g, const char* fallback,
            Legacy legacy = {}) {
    return {section,
            key,
            g,
            fallback,
            {{"1", "1"},
             {"0", "0"},
             {"-2", "1"},
             {" 7 trailing", "1"},
             {"x", fallback},
             {"", fallback}},
            legacy};
}

// Builds the row of a text key whose fallback is empty. Blanks and tabs at both ends are dropped.
// The limit is the greatest length that is still accepted; one character more and the whole text
// is refused, not cut. With a limit of 129, 129 characters come back unchanged and 130 give "".
// Texts with another fallback, such as Mail_subject, are written out as rows of their own.
KeyRow text(const char* section, const char* key, Getter g, std::size_t limit, Legacy legacy = {}) {
    return {section,
            key,
            g,
            "",
            {{"  some text \t", "some text"},
             {std::string(limit, 't'), std::string(limit, 't')},
             {std::string(limit + 1, 't'), ""},
             {"", ""}},
            legacy};
}

// The expected behaviour of the keys in set.ini, one row each. A new key in setIniKeys() needs a
// row here, or EveryKeyHasATestRow fails. A value under its lower bound need not give the same
// result as a missing key: Connect_timeout is 60 when missing but 48 for 11, while 121 is cut to
// 120. Where a key has bounds, the rows try the values next to them, so moving a bound by one
// shows up.
std::vector<KeyRow> rows() {
    // Some results need working out. Max_users=-1 gives 63 because it counts as a huge unsigned
    // number and is cut to the top; 0x20 stops at the x, reads as 0 and so gives 20. Ports keep 16
    // bits: -1 becomes 65535 and 65536 becomes 0. An HTTPS port equal to the plain port moves to
    // the next one, 8080 to 8081, and 65535 wraps to 0. Log_maxsize gives 0 below 3145728, and
    // from there up to 8388608 it gives 8388608.
    return {
        {"Norvo_config",
         "Version_number",
         NUM(Version_number),
         "1",
         {{"7", "7"}, {"-3", "-3"}, {"x", "1"}}},
        flag("Norvo_global", "Debug_mode", NUM(Debug_mode), "0"),

        flag("Norvo_ftp", "Service_enablev4", NUM(Service_enablev4), "1",
             {"NSvrSet", "Ipv4_Enable", "0", "0"}),
        flag("Norvo_ftp", "Service_enablev6", NUM(Service_enablev6), "1"),
        flag("Norvo_ftp", "Service_ipv4tls", NUM(Service_ipv4tls), "1"),
        flag("Norvo_ftp", "Service_ipv6tls", NUM(Service_ipv6tls), "1"),
        {"Norvo_ftp",
         "Login_v4musttls",
         NUM(Login_v4musttls),
         "0",
         {{"1", "1"},
          {"0", "0"},
          {"x", "0"},
          {"1", "0", {"Service_ipv4tls=0"}},
          {"1", "1", {"Service_ipv4tls=1"}}}},
        {"Norvo_ftp",
         "Login_v6musttls",
         NUM(Login_v6musttls),
         "0",
         {{"1", "1"}, {"1", "0", {"Service_ipv6tls=0"}}}},
        {"Norvo_ftp",
         "Net_typev4",
         NUM(Net_typev4),
         "0",
         {{"2", "2"}, {"3", "0"}, {"-1", "0"}, {"x", "0"}}},
        {"Norvo_ftp", "Net_typev6", NUM(Net_typev6), "0", {{"1", "1"}, {"3", "0"}, {"-1", "0"}}},
        {"Norvo_ftp",
         "Service_portv4",
         NUM(Service_portv4),
         "21",
         {{"2121", "2121"}, {"-1", "65535"}, {"65536", "0"}, {"x", "21"}},
         {"NSvrSet", "Port_Service", "2121", "2121"}},
        {"Norvo_ftp",
         "Service_portv6",
         NUM(Service_portv6),
         "21",
         {{"2122", "2122"}, {"x", "21"}},
         {"NSvrSet", "Port_Serviceipv6", "2122", "2122"}},
        flag("Norvo_ftp", "No_syshiddenfile", NUM(No_syshiddenfile), "1"),
        flag("Norvo_ftp", "Extend_security", NUM(Extend_security), "0"),
        flag("Norvo_ftp", "No_cmdextend", NUM(No_cmdextend), "1"),
        flag("Norvo_ftp", "Random_failresponse", NUM(Random_failresponse), "0"),
        flag("Norvo_ftp", "Implicit_mode", NUM(Implicit_mode), "0"),
        {"Norvo_ftp",
         "Service_implicitv4",
         NUM(Service_implicitv4),
         "0",
         {{"990", "990"}, {"x", "0"}}},
        {"Norvo_ftp",
         "Service_implicitv6",
         NUM(Service_implicitv6),
         "0",
         {{"991", "991"}, {"x", "0"}}},
        flag("Norvo_ftp", "No_portmode", NUM(No_portmode), "0"),
        flag("Norvo_ftp", "Bbs_enable", NUM(Bbs_enable), "1"),
        flag("Norvo_ftp", "Loginfail_blackip", NUM(Loginfail_blackip), "0"),
        flag("Norvo_ftp", "No_ftpplainpass", NUM(No_ftpplainpass), "0"),
        {"Norvo_ftp",
         "Basic_dataport",
         NUM(Basic_dataport),
         "0",
         {{"5000", "5000"}, {"x", "0"}},
         {"NSvrSet", "Port_DataBasic", "5001", "5001"}},
        {"Norvo_ftp",
         "Max_users",
         NUM(Max_users),
         "32",
         {{"-1", "63"},
          {"1", "20"},
          {"0", "20"},
          {"0x20", "20"},
          {"2", "2"},
          {"63", "63"},
          {"64", "63"},
          {"x", "32"}},
         {"NSvrSet", "User_Max", "40", "40"}},
        {"Norvo_ftp",
         "Unsafe_limitrandomepasvportnum",
         NUM(Unsafe_limitrandomepasvportnum),
         "0",
         {{"2", "0"}, {"3", "3"}, {"15", "15"}, {"16", "0"}, {"x", "0"}}},

        {"Norvo_extend",
         "Econ_portv4",
         NUM(Econ_portv4),
         "2020",
         {{"1024", "2020"}, {"1025", "1025"}, {"x", "2020"}},
         {"NSvrSet", "Port_FixDataConnect", "3000", "3000"}},
        {"Norvo_extend",
         "Econ_portv6",
         NUM(Econ_portv6),
         "2020",
         {{"0", "2020"}, {"4000", "4000"}},
         {"NSvrSet", "Port_FixDataConnectIPV6", "3001", "3001"}},
        {"Norvo_extend",
         "Econn_connecttimeout",
         NUM(Econn_connecttimeout),
         "60",
         {{"11", "60"}, {"12", "12"}, {"120", "120"}, {"121", "120"}, {"x", "60"}}},
        {"Norvo_extend",
         "Econn_datawaittimeout",
         NUM(Econn_datawaittimeout),
         "72",
         {{"11", "65"}, {"100", "100"}, {"129", "128"}}},
        flag("Norvo_extend", "Filehash_adminonly", NUM(Filehash_adminonly), "1"),
        flag("Norvo_extend", "Ftp_jointcrc", NUM(Ftp_jointcrc), "1"),
        flag("Norvo_extend", "List_compatible", NUM(List_compatible), "0",
             {"NSvrSet", "Ftp_Listextendpara", "1", "1"}),
        flag("Norvo_extend", "No_internetmap", NUM(No_internetmap), "0"),
        flag("Norvo_extend", "Ftp_autoremovelastmap", NUM(Ftp_autoremovelastmap), "1"),
        {"Norvo_extend", "Log_level", NUM(Log_level), "0", {{"-1", "0"}, {"3", "3"}, {"6", "5"}}},
        {"Norvo_extend",
         "Log_maxsize",
         NUM(Log_maxsize),
         "2147483648",
         {{"1000", "0"},
          {"3145727", "0"},
          {"3145728", "8388608"},
          {"5000000", "8388608"},
          {"8388608", "8388608"},
          {"9000000000", "9000000000"},
          {"x", "2147483648"}}},
        {"Norvo_extend",
         "Sublog_maxsize",
         NUM(Sublog_maxsize),
         "73728",
         {{"32767", "65536"}, {"40000", "40000"}, {"262145", "262144"}}},
        {"Norvo_extend",
         "Sublog_flushtime",
         NUM(Sublog_flushtime),
         "600",
         {{"59", "300"}, {"60", "60"}, {"1201", "1200"}}},
        text("Norvo_extend", "Log_path", TXT(Log_path), 1279),

        {"Norvo_option",
         "Command_protect",
         NUM(Command_protect),
         "0",
         {{"7", "7"}, {"-7", "-7"}, {"x", "0"}}},
        {"Norvo_option",
         "Connect_timeout",
         NUM(Connect_timeout),
         "60",
         {{"11", "48"}, {"12", "12"}, {"121", "120"}, {"40 ; forty", "40"}, {"  50", "50"}}},
        {"Norvo_option",
         "Joint_cmdtimeout",
         NUM(Joint_cmdtimeout),
         "120",
         {{"15", "65"}, {"301", "300"}}},
        flag("Norvo_option", "Gip6_all", NUM(Gip6_all), "1"),
        flag("Norvo_option", "Removelong_onipv6change", NUM(Removelong_onipv6change), "0"),
        {"Norvo_option",
         "Ftp_shakecode",
         NUM(Ftp_shakecode),
         "0",
         {{"-1", "0"}, {"123456789012", "123456789012"}},
         {"NSvrSet", "Code_Shake", "77", "77"}},
        {"Norvo_option",
         "File_transfertimeout",
         NUM(File_transfertimeout),
         "300",
         {{"59", "120"}, {"721", "720"}}},
        {"Norvo_option",
         "Noop_timeout",
         NUM(Noop_timeout),
         "610",
         {{"479", "600"}, {"480", "480"}, {"1201", "1200"}}},
        {"Norvo_option",
         "Login_timeout",
         NUM(Login_timeout),
         "180",
         {{"59", "180"}, {"601", "600"}}},
        flag("Norvo_option", "Make_reportfile", NUM(Make_reportfile), "1"),
        flag("Norvo_option", "Limit_4kbuff", NUM(Limit_4kbuff), "0"),

        {"Norvo_http",
         "Max_session",
         NUM(http.Max_session),
         "72",
         {{"15", "48"}, {"16", "16"}, {"181", "180"}}},
        {"Norvo_http",
         "Service_portv4",
         NUM(Http_portv4),
         "8080",
         {{"0", "8080"}, {"81", "81"}, {"x", "8080"}},
         {"NSvrSet", "Http_serviceport", "8000", "8000"}},
        {"Norvo_http",
         "Service_portv6",
         NUM(Http_portv6),
         "8080",
         {{"0", "8080"}, {"82", "82"}},
         {"NSvrSet", "Http_serviceportipv6", "8001", "8001"}},
        flag("Norvo_http", "Enable_httpsv4", NUM(Enable_httpsv4), "0"),
        flag("Norvo_http", "Enable_httpsv6", NUM(Enable_httpsv6), "0"),
        {"Norvo_http",
         "Service_sslv4port",
         NUM(Service_sslv4port),
         "8081",
         {{"8443", "8443"},
          {"8080", "8081", {"Service_portv4=8080"}},
          {"x", "8082", {"Service_portv4=8081"}},
          {"65535", "0", {"Service_portv4=65535"}}}},
        {"Norvo_http",
         "Service_sslv6port",
         NUM(Service_sslv6port),
         "8081",
         {{"8444", "8444"}, {"9000", "9001", {"Service_portv6=9000"}}}},
        {"Norvo_http",
         "File_sendtimeout",
         NUM(http.File_sendtimeout),
         "1200",
         {{"599", "1000"}, {"2801", "2800"}}},
        {"Norvo_http",
         "Get_timeout",
         NUM(http.Get_timeout),
         "55",
         {{"11", "48"}, {"121", "120"}, {"30", "30"}}},
        {"Norvo_http",
         "Http_mimetype",
         NUM(http.Http_mimetype),
         "10",
         {{"-1", "10"}, {"0", "0"}, {"11", "10"}}},
        flag("Norvo_http", "Http_protectmode", NUM(http.Http_protectmode), "1"),
        flag("Norvo_http", "Http_send404", NUM(http.Http_send404), "1"),
        flag("Norvo_http", "Http_badhead404", NUM(http.Http_badhead404), "0"),

        {"Norvo_filemap",
         "Max_items",
         NUM(Max_items),
         "280",
         {{"71", "72"}, {"100", "100"}, {"513", "512"}}},
        {"Norvo_filemap",
         "Timeout_longmap",
         NUM(Timeout_longmap),
         "129600",
         {{"3600", "129600"}, {"3601", "3601"}, {"432001", "432000"}}},
        {"Norvo_filemap",
         "Timeout_media",
         NUM(Timeout_media),
         "480",
         {{"119", "480"}, {"1201", "1200"}}},
        {"Norvo_filemap",
         "Timeout_normal",
         NUM(Timeout_normal),
         "300",
         {{"71", "300"}, {"1201", "1200"}}},

        flag("Norvo_backup", "Enable_backup", NUM(Enable_backup), "0",
             {"NTimerBackup", "Enable_backup", "1", "1"}),
        flag("Norvo_backup", "Backup_checktime", NUM(Backup_checktime), "1",
             {"NTimerBackup", "Backup_checktime", "0", "0"}),
        flag("Norvo_backup", "Backup_nosyshidden", NUM(Backup_nosyshidden), "1"),
        flag("Norvo_backup", "Backup_syncmode", NUM(Backup_syncmode), "0",
             {"NTimerBackup", "Backup_syncmode", "1", "1"}),
        {"Norvo_backup",
         "Backup_gaphours",
         NUM(Backup_gaphours),
         "168",
         {{"23", "24"}, {"24", "24"}, {"1000", "1000"}},
         {"NTimerBackup", "Backup_gaphours", "72", "72"}},
        {"Norvo_backup",
         "Backup_exectime",
         NUM(Backup_exectime),
         "2",
         {{"-5", "0"}, {"30", "6"}, {"23", "23"}},
         {"NTimerBackup", "Backup_exectime", "5", "5"}},
        text("Norvo_backup", "Backup_source_1", TXT(Backup_source_1), 1279,
             {"NTimerBackup", "Backup_source_1", "/src1", "/src1"}),
        text("Norvo_backup", "Backup_source_2", TXT(Backup_source_2), 1279,
             {"NTimerBackup", "Backup_source_2", "/src2", "/src2"}),
        text("Norvo_backup", "Backup_dest_1", TXT(Backup_dest_1), 1279,
             {"NTimerBackup", "Backup_dest_1", "/dst1", "/dst1"}),
        text("Norvo_backup", "Backup_dest_2", TXT(Backup_dest_2), 1279,
             {"NTimerBackup", "Backup_dest_2", "/dst2", "/dst2"}),

        {"Norvo_memorypool",
         "Mpool_small",
         NUM(Mpool_small),
         "15",
         {{"5", "12"}, {"100", "48"}, {"20", "20"}}},
        {"Norvo_memorypool", "Mpool_middle", NUM(Mpool_middle), "12", {{"3", "12"}, {"49", "48"}}},
        {"Norvo_memorypool", "Mpool_big", NUM(Mpool_big), "15", {{"3", "16"}, {"37", "36"}}},
        {"Norvo_memorypool", "Mpool_large", NUM(Mpool_large), "25", {{"5", "20"}, {"101", "100"}}},

        {"Norvo_threadpool",
         "Pool_low",
         NUM(Pool_low),
         "5",
         {{"1", "5"}, {"13", "12"}, {"-1", "12"}, {"8", "8"}}},
        {"Norvo_threadpool", "Pool_high", NUM(Pool_high), "16", {{"7", "12"}, {"33", "32"}}},
        {"Norvo_threadpool",
         "Pool_maxthread",
         NUM(Pool_maxthread),
         "128",
         {{"15", "72"}, {"257", "256"}}},

        flag("Norvo_Ipwall", "Ipv4_ipwall", NUM(Ipv4_ipwall), "1"),
        flag("Norvo_Ipwallt", "Ipv6_ipwall", NUM(Ipv6_ipwall), "1"),
        {"Norvo_Ipwall", "Max_trytimes", NUM(Max_trytimes), "10", {{"4", "8"}, {"73", "72"}}},
        {"Norvo_Ipwall",
         "Record_seconds",
         NUM(Record_seconds),
         "1200",
         {{"299", "600"}, {"86401", "86400"}}},
        {"Norvo_Ipwall",
         "Loop_scangapsec",
         NUM(Loop_scangapsec),
         "100",
         {{"59", "72"}, {"301", "300"}}},
        {"Norvo_Ipwall",
         "Ipwall_listnum",
         NUM(Ipwall_listnum),
         "128",
         {{"63", "64"}, {"1025", "1024"}}},

        flag("NSvrSet", "Ipwall_prefixpblock", NUM(Ipwall_prefixpblock), "0"),

        flag("NSvrMailSet", "Probe_Enum", NUM(Probe_Enum), "1"),
        flag("NSvrMailSet", "Enable_Sendmail", NUM(mail.Enable_Sendmail), "0"),
        flag("NSvrMailSet", "Cert_Verify", NUM(mail.Cert_Verify), "0"),
        flag("NSvrMailSet", "Ipv6_Sendmail", NUM(mail.Ipv6_Sendmail), "0"),
        flag("NSvrMailSet", "Tls_Sendmail", NUM(mail.Tls_Sendmail), "1"),
        {"NSvrMailSet", "Server_port", NUM(mail.Server_port), "465", {{"25", "25"}, {"x", "465"}}},
        {"NSvrMailSet",
         "Timer_Seconds",
         NUM(mail.Timer_Seconds),
         "270000",
         {{"86399", "270000"}, {"86400", "86400"}, {"2000000", "1382400"}}},
        {"NSvrMailSet",
         "Encode_string",
         TXT(mail.Encode_string),
         PT,
         {{"a", PT},
          {"ab", "ab"},
          {"", PT},
          {std::string(129, 'e'), std::string(129, 'e')},
          {std::string(130, 'e'), PT}}},
        text("NSvrMailSet", "Server_addr", TXT(mail.Server_addr), 499),
        text("NSvrMailSet", "Mail_username", TXT(mail.Mail_username), 129),
        text("NSvrMailSet", "Mail_password", TXT(mail.Mail_password), 129),
        text("NSvrMailSet", "Mail_from", TXT(mail.Mail_from), 254),
        text("NSvrMailSet", "Mail_sendto", TXT(mail.Mail_sendto), 254),
        text("NSvrMailSet", "Mail_cc", TXT(mail.Mail_cc), 254),
        text("NSvrMailSet", "Mail_cc1", TXT(mail.Mail_cc1), 254),
        text("NSvrMailSet", "Mail_cc2", TXT(mail.Mail_cc2), 254),
        {"NSvrMailSet",
         "Mail_subject",
         TXT(mail.Mail_subject),
         kSubject,
         {{".", kSubject},
          {"..", ".."},
          {"", kSubject},
          {"Home IP", "Home IP"},
          {std::string(254, 's'), std::string(254, 's')},
          {std::string(255, 's'), kSubject}}},

        {"Tls_config",
         "Tls_privatekeypass",
         TXT(Tls_privatekeypass),
         kKeyPass,
         {{"", kKeyPass},
          {" secret ", "secret"},
          {std::string(128, 'p'), std::string(128, 'p')},
          {std::string(129, 'p'), kKeyPass}},
         {"NSvrSetStr", "TLS_privatekeypass", "oldpass", "oldpass"}},
        {"Tls_config",
         "Tls_privatekeyfile",
         TXT(Tls_privatekeyfile),
         kKeyFile,
         {{"", kKeyFile},
          {"/etc/norvo/key.pem", "/etc/norvo/key.pem"},
          {std::string(1280, 'k'), kKeyFile}},
         {"NSvrSetStr", "TLS_privatekeyfile", "/old/key.pem", "/old/key.pem"}},
        {"Tls_config",
         "TLS_certificatefile",
         TXT(TLS_certificatefile),
         kCertFile,
         {{"", kCertFile},
          {std::string(1279, 'c'), std::string(1279, 'c')},
          {std::string(1280, 'c'), kCertFile}},
         {"NSvrSetStr", "TLS_certificatefile", "/old/cert.pem", "/old/cert.pem"}},
    };
}

// Turns a few lines of text into a model, so a test can state a file and its result in one
// expression. GoogleTest makes a new fixture object for each test, so each test has its own
// folder.
class SettingsKeys : public ::testing::Test {
protected:
    // Reads a file of the given lines into a fresh model.
    ZR_ConfigData2 read(const std::vector<std::string>& lines) {
        // Calls within a test share this path, so the checks rely on writeBytes replacing the
        // earlier content instead of adding to it.
        const std::string path = dir.file("set.ini");
        writeBytes(path, crlf(lines));
        // A new model for each call keeps values of the previous case out. Its constructor values
        // are not the fallbacks for missing keys: Http_portv4 starts as 80, but must be 8080 after
        // reading a file that lacks the key.
        ZR_ConfigData2 m;
        // ASSERT_TRUE cannot be used here, because it returns without a value and this method
        // returns a model. A failed read is reported, and the caller goes on with whatever the
        // model holds.
        EXPECT_TRUE(m.readFile(path.c_str()));
        return m;
    }
    TempFolder dir;
};

}  // namespace

// Takes each row through the same steps: a file without the key, the key with a blank before the
// '=', its values one by one, and then, for rows with a legacy place, the legacy key alone and
// behind a current one. The checks are EXPECTs, so one wrong key does not hide the results of
// those after it.
TEST_F(SettingsKeys, EveryKeyByItsRules) {
    // The range-for keeps the returned vector alive for the whole loop, so the reference stays
    // valid.
    for (const KeyRow& r : rows()) {
        // Puts section and key into each failure message of this pass. The rows share the same few
        // check lines, so without it a failure would not tell which key is wrong.
        SCOPED_TRACE(std::string(r.section) + "/" + r.key);
        const std::string header = std::string("[") + r.section + "]";
        // The file has a comment and no section at all, so the value must come from the reader's
        // fallback. For Version_number that is 1, although a newly built model holds 2.
        EXPECT_EQ(r.get(read({"; nothing here"})), r.missing) << "missing";
        // A blank before the '=' makes it another key: the key counts as missing.
        if (!r.values.empty()) {
            // The first value of the row is enough for this. For Max_users the line is "Max_users
            // =-1" and must give the missing value 32, where "Max_users=-1" gives 63.
            EXPECT_EQ(r.get(read({header, std::string(r.key) + " =" + r.values[0].raw})), r.missing)
                << "blank before '='";
        }
        for (const Value& v : r.values) {
            std::vector<std::string> lines = {header, std::string(r.key) + "=" + v.raw};
            // The extra lines follow the tested key without a new header, so they belong to its
            // section. They also come after the key they influence: a reader that settled
            // Login_v4musttls before it had seen Service_ipv4tls would fail here.
            lines.insert(lines.end(), v.extra.begin(), v.extra.end());
            // Long texts, up to 1280 characters, are cut to 40 in the message. Shorter and empty
            // ones are shown whole, as substr takes what there is.
            EXPECT_EQ(r.get(read(lines)), v.want) << "value '" << v.raw.substr(0, 40) << "'";
        }
        // Must come before the strings below are built, because making a std::string from a null
        // pointer is undefined.
        if (r.legacy.section) {
            const std::string lh = std::string("[") + r.legacy.section + "]";
            // The current section is absent here, so the legacy line is the only source.
            // User_Max=40 must give Max_users 40 and not the 32 of a missing key.
            EXPECT_EQ(r.get(read({lh, std::string(r.legacy.key) + "=" + r.legacy.raw})),
                      r.legacy.want)
                << "legacy";
            // A current key decides, even with a value that does not parse.
            EXPECT_EQ(r.get(read({header, std::string(r.key) + "=", lh,
                                  std::string(r.legacy.key) + "=" + r.legacy.raw})),
                      r.get(read({header, std::string(r.key) + "="})))
                << "current key wins";
        }
    }
}

// Holds the rows above and the program's key table together in both directions. The lookup finds
// keys without a row; the equal sizes, with no name listed twice, find rows for keys the table
// does not have.
TEST(SettingsKeyTable, EveryKeyHasATestRow) {
    const auto tested = rows();
    std::set<std::string> names;
    // The section is part of the name because keys repeat across sections: Service_portv4 stands
    // in both Norvo_ftp and Norvo_http, and would count as one by its key alone.
    for (const KeyRow& r : tested) names.insert(std::string(r.section) + "/" + r.key);
    // A set drops repeated names, so a row listed twice makes it smaller than the list.
    EXPECT_EQ(names.size(), tested.size()) << "a key listed twice";
    for (const ZR_SetKey& k : setIniKeys())
        EXPECT_EQ(names.count(std::string(k.section) + "/" + k.key), 1u)
            << k.section << "/" << k.key;
    EXPECT_EQ(setIniKeys().size(), tested.size());
    // Checks the lookup itself: a known pair gives an entry, and a pair that is not in the table
    // gives null.
    EXPECT_NE(findSetIniKey("Norvo_http", "Service_portv4"), nullptr);
    EXPECT_EQ(findSetIniKey("Norvo_ftp", "Use_accountsha"), nullptr);
}

// Service_enablev4 and Service_enablev6 come from the legacy section together or not at all.
TEST_F(SettingsKeys, EnableSwitchesFollowThePairRule) {
    struct Case {
        std::vector<std::string> lines;
        int v4, v6;
    };
    // The legacy pair is taken when Service_enablev4 is missing and Ipv4_Enable is present;
    // otherwise both come from Norvo_ftp. In the third case Service_enablev4 is there, so both
    // legacy zeros are ignored and v6 gets its fallback 1. In the fourth it is missing, so the
    // legacy pair 0 and 1 wins, even over the current Service_enablev6=0. In the last,
    // Ipv6_Enable=0 alone counts for nothing.
    const std::vector<Case> cases = {
        {{"[NSvrSet]", "Ipv4_Enable=0", "Ipv6_Enable=0"}, 0, 0},
        {{"[NSvrSet]", "Ipv4_Enable=1"}, 1, 1},  // Ipv6_Enable missing: its fallback
        {{"[Norvo_ftp]", "Service_enablev4=1", "[NSvrSet]", "Ipv4_Enable=0", "Ipv6_Enable=0"},
         1,
         1},
        {{"[Norvo_ftp]", "Service_enablev6=0", "[NSvrSet]", "Ipv4_Enable=0", "Ipv6_Enable=1"},
         0,
         1},
        {{"[NSvrSet]", "Ipv6_Enable=0"}, 1, 1},  // no Ipv4_Enable: both from Norvo_ftp
    };
    for (const Case& c : cases) {
        ZR_ConfigData2 m = read(c.lines);
        // The second line names the case in a message: the first is a header that several cases
        // share. A new case therefore needs at least two lines.
        EXPECT_EQ(m.Service_enablev4, c.v4) << c.lines[1];
        EXPECT_EQ(m.Service_enablev6, c.v6) << c.lines[1];
    }
}

// Some settings are held twice, in the model itself and in its http or mail block. Here the copies
// are checked after a read, among them Log_level, which the http block gets although the key
// stands in Norvo_extend.
TEST_F(SettingsKeys, CopiesIntoTheServiceBlocks) {
    // The two HTTPS switches differ, so a copy that mixed up v4 and v6 would show. Log_level=4
    // lies within its range of 0 to 5 and arrives unchanged.
    ZR_ConfigData2 m = read({"[Norvo_extend]", "Log_level=4", "[Norvo_http]", "Enable_httpsv4=1",
                             "Enable_httpsv6=0", "[NSvrMailSet]", "Probe_Enum=1"});
    EXPECT_EQ(m.http.Enable_httpsv4, 1);
    EXPECT_EQ(m.http.Enable_httpsv6, 0);
    EXPECT_EQ(m.http.Log_level, 4);
    // The mail block of a new model holds 0 here, so a 1 can only have come from the read.
    EXPECT_EQ(m.mail.Probe_Enum, 1);
}

// Mail_spassword goes before Mail_password when it can be turned back into a password; otherwise
// the clear one stays, so a damaged line does not leave the password empty.
TEST_F(SettingsKeys, ScrambledMailPasswordWins) {
    const std::string hex = scrambledHex("mail-secret-1");
    // The blanks around the hex text must not count as part of it. The temporary model lives until
    // the end of the statement, so its text can be compared in place.
    EXPECT_STREQ(read({"[NSvrMailSet]", "Mail_password=clear", "Mail_spassword=  " + hex + "  "})
                     .mail.Mail_password,
                 "mail-secret-1");
    // Seven digits, an odd number, do not make a usable scrambled password.
    EXPECT_STREQ(
        read({"[NSvrMailSet]", "Mail_password=clear", "Mail_spassword=1234567"}).mail.Mail_password,
        "clear");
    // Each of the 500 characters is a hex digit, yet the text is not accepted, so having the right
    // characters is not enough.
    EXPECT_STREQ(
        read({"[NSvrMailSet]", "Mail_password=clear", "Mail_spassword=" + std::string(500, 'a')})
            .mail.Mail_password,
        "clear");
}

// The service reads the Econn time-outs by their row and then by the Econn service's own range:
// what it uses and why, as the editor and the service's warning say it.
TEST(ServiceSetIniRule, EconnTimeOutsTakeTheEconnServicesRange) {
    // The row's rule comes first. 11 is below its minimum and gives 60, and 121 is cut to 120.
    // What passes must then fit the Econn range: 12 passes the first step but is below 15, so it
    // becomes 100, although the model in the table above keeps 12. That second fallback is not cut
    // again by the row: Econn_datawaittimeout=13 gives 310, above the row's maximum of 128.
    const struct {
        const char* key;
        const char* raw;
        int64_t used;
        // Empty when the value is used as written; otherwise it names the bound that was broken,
        // which tells the two steps apart.
        const char* why;
    } cases[] = {
        {"Econn_connecttimeout", "11", 60, "below 12"},
        {"Econn_connecttimeout", "12", 100, "outside 15 to 360 for the Econn service"},
        {"Econn_connecttimeout", "14", 100, "outside 15 to 360 for the Econn service"},
        {"Econn_connecttimeout", "15", 15, ""},
        {"Econn_connecttimeout", "120", 120, ""},
        {"Econn_connecttimeout", "121", 120, "above 120"},
        {"Econn_datawaittimeout", "11", 65, "below 12"},
        {"Econn_datawaittimeout", "13", 310, "outside 15 to 600 for the Econn service"},
        {"Econn_datawaittimeout", "15", 15, ""},
        {"Econn_datawaittimeout", "128", 128, ""},
        {"Econn_datawaittimeout", "129", 128, "above 128"},
    };
    for (const auto& c : cases) {
        // Needs no file or model: the rule is looked up by section and key, then applied to the
        // raw text as it would stand after the '='.
        const ZR_SetUse use =
            useSetIniNumber(serviceSetIniRule(setini_sections::kExtend, c.key), c.raw);
        EXPECT_EQ(use.used, c.used) << c.key << "=" << c.raw;
        // Checked apart from the number, since a right number with a wrong reason would still
        // mislead whoever reads the warning.
        EXPECT_EQ(use.why, c.why) << c.key << "=" << c.raw;
    }
}

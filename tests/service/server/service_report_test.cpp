// config/nreport.txt: what the service reports it runs with.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "service/server/qornsvr.h"
#include "tests/support/service_sandbox.h"

using norvo_test::ServiceSandbox;

namespace {

// The report's lines, each without its CR LF; a line not ended by CR LF fails the test.
std::vector<std::string> crlfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    // Each round takes one line, so "a\r\nb\r\n" gives "a" and "b". The last CR LF adds no empty
    // entry, and an empty string at the end of the result therefore stands for a real blank line.
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        // An ASSERT can't be used in a function that returns a value. The failure is recorded
        // here, and the break below keeps the loop from running on with npos.
        EXPECT_NE(end, std::string::npos) << "line without CR LF at byte " << at;
        if (end == std::string::npos) break;
        std::string line = text.substr(at, end - at);
        // A lone LF would otherwise hide inside a line, because only the CR LF pair splits the
        // text.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        lines.push_back(line);
        at = end + 2;
    }
    return lines;
}

// Gets the report of a server object without starting a service: makeReport writes to a temporary
// file, which is read back whole.
std::string reportOf(ZR_QornSvr& svr) {
    std::FILE* f = std::tmpfile();
    char buffer[2048];
    svr.makeReport(f, buffer);
    // A stream used for both writing and reading has to be flushed or repositioned in between. The
    // rewind then puts the reading at the first byte.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    return text;
}

// Compares whole lines, so blanks at the end count, as they do in the mail line of
// ConditionalLines.
bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

}  // namespace

// Changes many settings, runs the service once, and compares the report it leaves behind line by
// line. A new or reworded report line has to be added to the expected list as well.
TEST(ServiceReport, MatchesTheSettingsOfSetIniLineByLine) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    // The key gets a pass phrase so that the last check has something to look for in the report.
    ASSERT_TRUE(box.makeCertificate("Pass12345"));
    const auto& p = box.ports();
    box.set("Norvo_ftp", "Net_typev4", "1");
    box.set("Norvo_ftp", "Net_typev6", "2");
    box.set("Norvo_ftp", "No_portmode", "1");
    box.set("Norvo_ftp", "Extend_security", "1");
    // Together with the limit of 10 below, this base port produces the warning "5000 [max:10]".
    box.set("Norvo_ftp", "Basic_dataport", "5000");
    box.set("Norvo_ftp", "Unsafe_limitrandomepasvportnum", "10");
    box.set("Norvo_extend", "Ftp_jointcrc", "1");
    box.set("Norvo_extend", "List_compatible", "0");
    box.set("Norvo_extend", "Econn_connecttimeout", "64");
    box.set("Norvo_extend", "Econn_datawaittimeout", "99");
    box.set("Norvo_option", "Command_protect", "0");
    // This is above the lower bound of 12, so it is used as written. The five timeouts differ, so
    // a swapped pair would show. The report lists them in another order: login 200, file 400, cmd
    // 700 from Noop_timeout, joint 150 and connect 50.
    box.set("Norvo_option", "Connect_timeout", "50");
    box.set("Norvo_option", "Joint_cmdtimeout", "150");
    box.set("Norvo_option", "File_transfertimeout", "400");
    box.set("Norvo_option", "Noop_timeout", "700");
    box.set("Norvo_option", "Login_timeout", "200");
    box.set("Norvo_http", "Http_mimetype", "7");
    box.set("Norvo_filemap", "Max_items", "200");
    // The report prints the three file map timeouts without names, in the order normal, media,
    // longmap: 400 600 7200.
    box.set("Norvo_filemap", "Timeout_normal", "400");
    box.set("Norvo_filemap", "Timeout_media", "600");
    box.set("Norvo_filemap", "Timeout_longmap", "7200");
    // The mail line is expected even with sending switched off, and it still shows the subject,
    // port and ssl values set below.
    box.set("NSvrMailSet", "Enable_Sendmail", "0");
    box.set("NSvrMailSet", "Mail_subject", "Norvo_sub");
    box.set("NSvrMailSet", "Server_port", "587");
    box.set("NSvrMailSet", "Tls_Sendmail", "1");
    box.set("Norvo_memorypool", "Mpool_large", "30");
    box.set("Norvo_memorypool", "Mpool_big", "20");
    box.set("Norvo_memorypool", "Mpool_middle", "14");
    box.set("Norvo_memorypool", "Mpool_small", "24");
    box.set("Norvo_threadpool", "Pool_maxthread", "100");
    box.set("Norvo_threadpool", "Pool_low", "6");
    // The report calls this value "full", so 100, 6 and 20 become "max 100 low 6 full 20".
    box.set("Norvo_threadpool", "Pool_high", "20");
    box.set("Norvo_extend", "Log_maxsize", "0");
    ASSERT_TRUE(box.startRunning());
    ASSERT_TRUE(box.stopService());

    std::string text = ServiceSandbox::readFile(box.configPath("nreport.txt"));
    std::vector<std::string> lines = crlfLines(text);
    auto u = [](unsigned v) { return std::to_string(v); };
    // Two entries are marks and not report text: "<time>" and "<accounts>" stand for lines of
    // which only the beginning is compared. The empty strings at both ends are blank lines of the
    // report.
    std::vector<std::string> expected = {
        "",
        "<time>",
        "Version:4.30  release:2026-10 build:1 inner code:1172",
        "Ftp service: ipv4=1 ipv6=1 ipv4 ssl=0 ipv6 ssl=0 ssl only ipv4=0 ipv6=0",
        "Ftp service: ipv4 service port=" + u(p.ftpV4) + " ipv6 service port=" + u(p.ftpV6) +
            " ipv4 net type=1 ipv6 net type=2 implicit mode =Disable [" + u(p.implicitV4) + ":" +
            u(p.implicitV6) + "]",
        "Ftp service: joint crc=1 ftp extend list:0 no port mode=1 encrypt account mode=0 "
        "command protect=0 extend security=1",
        "Warning: unsafe limit pasv port range: 5000 [max:10]",
        "Web service: ipv4 service=1 ipv6 service=1 ipv4 ssl service=0 ipv6 ssl service=0",
        "Web service: ipv4 service port=" + u(p.httpV4) + " ipv6 service port=" + u(p.httpV6) +
            " ipv4 ssl service port=" + u(p.httpsV4) + " ipv6 ssl service port=" + u(p.httpsV6),
        "Econn service: ipv4 service port=" + u(p.econnV4) +
            " (1) ipv6 service port=" + u(p.econnV6) + " (1) timeout=64:99 max same ip:16",
        "File map: max item:200 mime:7 timeout:400 600 7200",
        "Mail dns :0 title=Norvo_sub mail port=587 ssl=1 ",
        "Memory pool: large:30 big:20 middle:14 small:24",
        "Thread pool: max 100 low 6 full 20",
        "Log : level 1 limit size 0 bytes",
        "Tcp parameters: login time out 200 file timeout 400 cmd timeout 700 joint cmd timeout "
        "150 tcp connect timeout 50",
        "SSL cert file : " + box.configPath("sslcert.pem"),
        "SSL key file : " + box.configPath("sslkey.pem"),
        "<accounts>",
        "Account : Admin level=10 net type=0 backup mode:0",
        "Ftp resource :leve 0 -> demo : " + box.demoFolder() + " ",
        "-------End of report------",
        "",
    };
    // The loop uses one index for both lists, so it may run only when they are equally long. On a
    // mismatch the whole report is printed.
    ASSERT_EQ(lines.size(), expected.size()) << text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (expected[i] == "<time>") {
            // Only the fixed beginning is compared, as what follows differs from run to run.
            EXPECT_EQ(lines[i].rfind("Norvo service report :", 0), 0u) << lines[i];
        } else if (expected[i] == "<accounts>") {
            EXPECT_EQ(lines[i].rfind("Account mode: Normal active account:1 max pos:", 0), 0u)
                << lines[i];
        } else {
            EXPECT_EQ(lines[i], expected[i]) << "line " << i;
        }
    }
    // The pass phrase never appears.
    EXPECT_EQ(text.find("Pass12345"), std::string::npos);
}

// The old file must survive a full start and stop byte for byte, so the service may not empty,
// extend or delete it when reports are off.
TEST(ServiceReport, WithReportsOffAnOldReportStays) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_option", "Make_reportfile", "0");
    // Put in place before the start, so that the service has an existing file it could overwrite.
    ASSERT_TRUE(box.writeFile(box.configPath("nreport.txt"), "old report\r\n"));
    ASSERT_TRUE(box.startRunning());
    ASSERT_TRUE(box.stopService());
    EXPECT_EQ(ServiceSandbox::readFile(box.configPath("nreport.txt")), "old report\r\n");
}

// The lines that appear only under some settings.
TEST(ServiceReport, ConditionalLines) {
    // One setting change and one line that must or must not appear because of it. These cases fill
    // a ZR_QornSvr directly, so no process, config file or port is involved.
    struct Case {
        const char* name;
        void (*apply)(ServerSettings&);
        const char* line;
        bool present;
    };
    // The information line, the pass phrase warning and the passive range warning each have a case
    // with the line and one without. Together they show that the setting decides, not that the
    // line is simply always or never written.
    const Case cases[] = {
        {"port 21 gives the information line", [](ServerSettings& s) { s.Service_portv4 = 21; },
         "Information : found default service port 21 under windows , suggest service port "
         "number is 2121",
         true},
        {"no port 21, no information line",
         [](ServerSettings& s) { s.Service_portv4 = s.Service_portv6 = 2121; },
         "Information : found default service port 21 under windows , suggest service port "
         "number is 2121",
         false},
        {"empty pass phrase warns", [](ServerSettings& s) { s.Tls_privatekeypass[0] = 0; },
         "Warning: SSL key password is empty", true},
        {"a pass phrase gives no line",
         [](ServerSettings& s) { std::snprintf(s.Tls_privatekeypass, 10, "A12345678"); },
         "Warning: SSL key password is empty", false},
        {"unsafe passive range",
         [](ServerSettings& s) {
             s.Basic_dataport = 5000;
             s.Unsafe_limitrandomepasvportnum = 10;
         },
         "Warning: unsafe limit pasv port range: 5000 [max:10]", true},
        {"no limit, no warning",
         [](ServerSettings& s) {
             // The base port stays at 5000 and only the limit changes, so the limit alone decides.
             // The unwanted line is spelled with "[max:0]", just as it would read if it were
             // printed.
             s.Basic_dataport = 5000;
             s.Unsafe_limitrandomepasvportnum = 0;
         },
         "Warning: unsafe limit pasv port range: 5000 [max:0]", false},
        {"empty mail subject shows a blank", [](ServerSettings& s) { s.mail.Mail_subject[0] = 0; },
         "Mail dns :0 title=  mail port=25 ssl=0 ", true},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so no change carries over to the next one.
        ZR_QornSvr svr;
        // Port and ssl are fixed here so that the mail line can be predicted. With an empty
        // subject it reads "title=", one blank in place of the subject, then " mail port=25 ssl=0
        // ".
        svr.settings.mail.Server_port = 25;
        svr.settings.mail.Tls_Sendmail = 0;
        c.apply(svr.settings);
        // The mail client has settings of its own. They are filled after apply, or a change the
        // case made to the mail settings would not reach it.
        svr.mailClient.settings = svr.settings.mail;
        std::vector<std::string> lines = crlfLines(reportOf(svr));
        EXPECT_EQ(hasLine(lines, c.line), c.present) << c.name;
        ASSERT_FALSE(lines.empty());
        // Whatever the case changed, the report must end with the end mark and one blank line.
        EXPECT_EQ(lines.back(), "") << c.name;
        EXPECT_EQ(lines[lines.size() - 2], "-------End of report------") << c.name;
    }
}

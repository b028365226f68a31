// norvo-service against the real NorvoSvr as an administrator uses it: what start, query,
// restart, stop and remove print and exit with in each state, and the signals an
// administrator sends out of habit.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "tests/support/service_sandbox.h"

using norvo_test::ProcessResult;
using norvo_test::ServiceSandbox;

namespace fs = std::filesystem;

namespace {

// One row of a scripted session: a norvo-service command, the exact exit code it must give, and a
// text it must print. The rows of one list are not independent, since each command meets the state
// the row before it left behind.
struct Step {
    const char* command;
    int exitCode;
    const char* says;  // a text of standard output or standard error
};

// Runs the rows in order in the same sandbox. The checks are EXPECT, so a failed row does not stop
// the list, and later failures may only follow from the first one. The trace names the command a
// failure belongs to.
void runSteps(ServiceSandbox& box, std::initializer_list<Step> steps) {
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        ProcessResult r = box.tool({s.command});
        EXPECT_EQ(r.exitCode, s.exitCode) << r.out << r.err;
        // Both streams are joined, so a row need not say which of them carries the text.
        EXPECT_NE((r.out + r.err).find(s.says), std::string::npos) << r.out << r.err;
    }
}

// Lists the names of the entries directly in the state folder, so a test can see what an
// uninstalled service leaves behind.
std::vector<std::string> stateFiles(const ServiceSandbox& box) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code passed in, a folder that is missing or can't be opened gives an empty
    // list in place of an exception. A removed state folder therefore counts as empty.
    for (const auto& e : fs::directory_iterator(box.stateDir(), ec))
        names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

// Each case breaks one thing before the start, then expects the same reason twice: in the standard
// error of start, and in the output of a later query, which runs as a separate command.
TEST(ServiceFrontEnd, FailedStartsSayWhyAndQueryTellsTheState) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table can't capture anything. Whatever
        // must outlive the call goes into the holder, which belongs to the loop.
        void (*prepare)(ServiceSandbox&, platform::SocketHolder&);
        const char* reason;     // in start's standard error and query's output
        const char* lastError;  // the service's last event-log error
    };
    const Case cases[] = {
        {"port in use",
         [](ServiceSandbox& box, platform::SocketHolder& holder) {
             // The socket goes to the caller's holder because the port must still be taken when
             // start runs, long after this lambda has returned.
             holder = platform::SocketHolder(
                 platform::listenTcp(platform::AddressFamily::kIpv4, true, box.ports().ftpV4, 1));
         },
         "(Address already in use)", "failed to start ftp listen"},
        {"broken certificate",
         [](ServiceSandbox& box, platform::SocketHolder&) {
             // An ASSERT in here leaves only this lambda. The test goes on with the case after
             // such a failure, so the first reported error is the one to read.
             ASSERT_TRUE(box.writeFile(box.configPath("sslcert.pem"), "not a certificate\n"));
             ASSERT_TRUE(box.writeFile(box.configPath("sslkey.pem"), "not a key\n"));
             box.set("Tls_config", "TLS_certificatefile", box.configPath("sslcert.pem"));
             box.set("Tls_config", "Tls_privatekeyfile", box.configPath("sslkey.pem"));
             // The switch makes the service need the certificate. With TLS off, even missing files
             // do not hinder a start, as StartsWithoutCertificateWhenTlsIsOff shows.
             box.set("Norvo_ftp", "Service_ipv4tls", "1");
         },
         "STOPPED exit code", "failed to load ssl file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceSandbox box;
        ASSERT_TRUE(box.ok());
        platform::SocketHolder holder;
        // The case is prepared before writeConfig, so that the settings it changes can be in the
        // files the service reads at its start.
        c.prepare(box, holder);
        ASSERT_TRUE(box.install());
        ASSERT_TRUE(box.writeConfig());
        ProcessResult r = box.tool({"start"});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("start failed: Norvo_Service STOPPED exit code"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("its last error: ") + c.lastError), std::string::npos)
            << r.err;
        // A failed start must not carry the code of a clean stop, which the tool prints as "exit
        // code 0 (success)". The blank after the 0 belongs to that text.
        EXPECT_EQ(r.err.find("exit code 0 "), std::string::npos) << r.err;

        r = box.tool({"query"});
        // The exit code of query tells the state by itself: 0 for running, 3 for stopped and 4 for
        // not installed.
        EXPECT_EQ(r.exitCode, 3) << r.out;
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix.
        EXPECT_EQ(r.out.rfind("STOPPED exit code ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("last error: ") + c.lastError), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("program: " + box.programPath()), std::string::npos) << r.out;
    }
}

// A port that another program holds: start and query name the listener's step and the port,
// with the socket's error as the exit code, whichever listener it is.
TEST(ServiceFrontEnd, ABusyPortIsNamedForEveryListener) {
    using platform::AddressFamily;
    struct Case {
        const char* name;
        AddressFamily family;
        // A pointer to member, since the port numbers belong to a sandbox and no sandbox exists
        // when the table is built. The row names the field, and box.ports().*c.port reads it
        // later.
        uint16_t norvo_test::ServicePorts::*port;
        bool tls;             // the listener needs the certificate and its switch
        const char* section;  // the switch
        const char* key;
        const char* step;  // the failed step's words
    };
    using P = norvo_test::ServicePorts;
    // Section and key are read only where tls is true, so the other rows leave them empty.
    const Case cases[] = {
        {"ftp", AddressFamily::kIpv4, &P::ftpV4, false, "", "", "failed to start ftp listen"},
        {"ftp ipv6", AddressFamily::kIpv6, &P::ftpV6, false, "", "", "failed to start ftp listen"},
        {"implicit tls", AddressFamily::kIpv4, &P::implicitV4, true, "Norvo_ftp", "Implicit_mode",
         "failed to start ftp listen"},
        {"econn", AddressFamily::kIpv4, &P::econnV4, false, "", "",
         "failed to start econn service"},
        {"econn ipv6", AddressFamily::kIpv6, &P::econnV6, false, "", "",
         "failed to start econn service"},
        {"http", AddressFamily::kIpv4, &P::httpV4, false, "", "",
         "failed to start http stream service"},
        {"http ipv6", AddressFamily::kIpv6, &P::httpV6, false, "", "",
         "failed to start http stream service"},
        {"https", AddressFamily::kIpv4, &P::httpsV4, true, "Norvo_http", "Enable_httpsv4",
         "failed to start http stream service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceSandbox box;
        ASSERT_TRUE(box.ok());
        // The start loads the ssl file before it opens its ports. Without a usable certificate a
        // TLS row would fail at that earlier step and never reach the busy port.
        if (c.tls) {
            ASSERT_TRUE(box.makeCertificate());
            box.set(c.section, c.key, "1");
        }
        const uint16_t port = box.ports().*c.port;
        // The port is taken before the service starts. The check on the holder keeps a port the
        // test itself could not get from looking like a wrong message of the service.
        platform::SocketHolder holder(platform::listenTcp(c.family, true, port, 1));
        ASSERT_TRUE(holder.valid());
        ASSERT_TRUE(box.install());
        ASSERT_TRUE(box.writeConfig());
        // For the row "ftp ipv6" and a port of 2121 this gives "failed to start ftp listen: port
        // 2121 in use (IPv6)". An IPv4 row ends after "in use".
        const std::string reason = std::string(c.step) + ": port " + std::to_string(port) +
                                   " in use" + (c.family == AddressFamily::kIpv6 ? " (IPv6)" : "");
        ProcessResult r = box.tool({"start"});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        // 98 is EADDRINUSE on Linux. The line end after the reason matters: it makes an IPv4 row
        // fail if the message goes on with " (IPv6)".
        EXPECT_NE(r.err.find("STOPPED exit code 98 (Address already in use); its last error: " +
                             reason + "\n"),
                  std::string::npos)
            << r.err;
        r = box.tool({"query"});
        EXPECT_EQ(r.exitCode, 3) << r.out;
        // Here the first two lines of query are fixed in full and in order, where the test above
        // looks for fragments.
        EXPECT_EQ(
            r.out.rfind(
                "STOPPED exit code 98 (Address already in use)\nlast error: " + reason + "\n", 0),
            0u)
            << r.out;
    }
}

// Walks one service through not installed, stopped, running and back, trying commands that fit the
// state and some that don't. The blocks build on each other, so their order can't be changed.
TEST(ServiceFrontEnd, StartQueryRestartStopRemove) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    runSteps(box, {{"query", 4, "Norvo_Service is not installed"},
                   {"start", 1, "the service is not installed"},
                   {"stop", 1, "the service is not installed"}});
    ASSERT_TRUE(box.install());
    ASSERT_TRUE(box.writeConfig());
    // Stopping a stopped service succeeds with 0, but starting a running one fails with 1. Remove
    // is refused while the service runs, and the later steps rely on that refusal leaving it
    // running.
    runSteps(box, {{"query", 3, "STOPPED exit code 0 (success)"},
                   {"stop", 0, "Norvo_Service is not running"},
                   {"start", 0, "Norvo_Service: RUNNING"},
                   {"query", 0, "RUNNING exit code 0 (success)"},
                   {"start", 1, "the service is already running"},
                   {"remove", 1, "stop it first"}});
    // Kept to prove that restart brings a new process. It must be a real pid, or the comparison
    // after the restart would say nothing.
    const int firstPid = box.servicePid();
    ASSERT_GT(firstPid, 0);
    runSteps(box, {{"restart", 0, "Norvo_Service: RUNNING"}, {"query", 0, "start type: demand"}});
    EXPECT_NE(box.servicePid(), firstPid);
    EXPECT_TRUE(box.connect(false).valid());
    runSteps(box, {{"stop", 0, "Norvo_Service: STOPPED exit code 0 (success)"},
                   {"query", 3, "STOPPED exit code 0 (success)"},
                   {"remove", 0, "Norvo_Service removed"},
                   {"query", 4, "Norvo_Service is not installed"}});
    // Nothing of the service is left in the state folder, not even a lock.
    EXPECT_TRUE(stateFiles(box).empty()) << stateFiles(box).front();
    // An unknown command gives 2, apart from the 1 of a known command that is refused.
    EXPECT_EQ(box.tool({"bogus"}).exitCode, 2);
}

TEST(ServiceFrontEnd, AutoWithoutSystemdIsRecordedOnly) {
    // This folder exists where systemd is the running init system. The message expected below is
    // for hosts without it.
    if (fs::is_directory("/run/systemd/system")) GTEST_SKIP() << "systemd runs here";
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    // Calls the tool directly because the start type has to be given on the command line.
    ProcessResult r = box.tool({"install", box.programPath(), "auto"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("the start type auto is recorded only"), std::string::npos) << r.out;
    r = box.tool({"query"});
    EXPECT_NE(r.out.find("start type: auto"), std::string::npos) << r.out;
    EXPECT_EQ(box.tool({"remove"}).exitCode, 0);
}

// One process gets both signals in turn: it must outlive the first and treat the second as an
// orderly stop.
TEST(ServiceSignals, HangUpIsIgnoredAndInterruptStopsWithTheLogWritten) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    ASSERT_TRUE(box.startRunning());
    const int pid = box.servicePid();
    ASSERT_GT(pid, 0);

    // By default SIGHUP ends a process. The pause gives that time to happen, and the unchanged pid
    // rules out a process that died and was replaced.
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    uint32_t code = 1;
    EXPECT_EQ(box.queryState(&code), "RUNNING");
    EXPECT_EQ(box.servicePid(), pid);
    // This connection stays open until the test ends, so the stop below happens with a client
    // still connected.
    auto c = box.connect(false);
    std::string line;
    ASSERT_TRUE(c.valid() && ServiceSandbox::readLine(c.get(), line));
    EXPECT_EQ(line.rfind("220 Welcome to norvo server", 0), 0u) << line;

    // The default action of SIGINT would end the process at once, without the stop steps. Exit
    // code 0 and the log lines below show that the service ran them.
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(box.waitState("STOPPED", 30000, &code));
    EXPECT_EQ(code, 0u);
    // The lines the service held in memory reached the file at the stop: the connection above
    // and every stop step.
    std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    EXPECT_NE(log.find("Ftp <0:"), std::string::npos) << log;
    EXPECT_NE(log.find("Norvo service: try to stop\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Norvo service: success stopped!\r\n"), std::string::npos) << log;
}

// Plants one fault in each of three config files. The service must still start, and each warning
// must reach both the event log and nlog.txt.
TEST(ServiceWarnings, ReplacedValuesAndLeftOutEntriesReachTheLogAndTheEventLog) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_option", "Connect_timeout", "5");
    ASSERT_TRUE(box.writeShares(";;Norvo resource file\r\n\r\n0:0:0:0*demo*" + box.demoFolder() +
                                "\r\n0:0:0:0*gone*" + box.root() + "/gone\r\n"));
    // The section is added after the existing accounts, so those stay in place.
    ASSERT_TRUE(box.writeAccounts(ServiceSandbox::readFile(box.configPath("myaccount.ini")) +
                                  "[demo]\r\nActive_Mode=1\r\nUser_Name=demo\r\nPass_Word=x\r\n"));
    ASSERT_TRUE(box.startRunning());
    const std::string replaced =
        "Warning: set.ini [Norvo_option] Connect_timeout: read \"5\", used 48 (below 12)";
    const std::string share = "Warning: myshare.txt line 4 is left out: the folder " + box.root() +
                              "/gone does not exist";
    const std::string section =
        "Warning: myaccount.ini section [demo] is no account section and is not read";
    std::string entry;
    ASSERT_TRUE(box.syslog().waitFor(replaced, 5000, &entry));
    // The number is facility times 8 plus severity: daemon is 3 and warning is 4, so 3 * 8 + 4 =
    // 28.
    EXPECT_EQ(entry.rfind("<28>", 0), 0u) << entry;  // warning severity
    EXPECT_TRUE(box.syslog().waitFor(share, 5000));
    EXPECT_TRUE(box.syslog().waitFor(section, 5000));
    // The log is read after the stop, because lines may be held in memory until then.
    ASSERT_TRUE(box.stopService());
    std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    // The search for the replaced value begins here, so that warning must come after the line that
    // announces the loading.
    const size_t step = log.find("Norvo service: load config files ...\r\n");
    ASSERT_NE(step, std::string::npos) << log;
    EXPECT_NE(log.find(replaced + "\r\n", step), std::string::npos) << log;
    EXPECT_NE(log.find(share), std::string::npos) << log;
    EXPECT_NE(log.find(section), std::string::npos) << log;
}

// NorvoSvr as a managed service: start, run, stop and restart through norvo-service, with the
// listeners, the welcome line, the start log and the event-log entries a user would see.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/service_sandbox.h"

using norvo_test::ProcessResult;
using norvo_test::ServiceSandbox;

namespace {

// Listening TCP sockets as ss shows them ("127.0.0.1:2121", "[::1]:2121", ...).
std::vector<std::string> listeningSockets() {
    // The options leave out the header and show listening TCP sockets with numeric ports. If ss
    // prints nothing, the list is empty and listening() answers false for every address.
    ProcessResult r = norvo_test::runProgram({"/usr/bin/ss", "-Hltn"});
    std::vector<std::string> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string state, recvq, sendq, local;
        if (f >> state >> recvq >> sendq >> local) out.push_back(local);
    }
    return out;
}

bool listening(const std::string& address, uint16_t port) {
    std::string want = address + ":" + std::to_string(port);
    for (const auto& s : listeningSockets())
        if (s == want) return true;
    return false;
}

// Returns the first line the server sends, with its CR still at the end. A failure comes back as a
// text in angle brackets, so the comparison in the test shows at which point it went wrong.
std::string welcomeOf(ServiceSandbox& box, bool v6) {
    auto c = box.connect(v6);
    if (!c.valid()) return "<no connection>";
    std::string line;
    if (!ServiceSandbox::readLine(c.get(), line)) return "<no line>";
    // Ends the session politely. The reply is not read, since the welcome line is all that is
    // wanted.
    ServiceSandbox::sendText(c.get(), "QUIT\r\n");
    return line;
}

// Positions of each text in order; npos where one is missing or out of order.
bool inOrder(const std::string& text, const std::vector<std::string>& parts, std::string* missing) {
    // The place where the next search begins. It moves past each match, so a text listed twice
    // must also occur twice. In "a b a" the parts "b", "a" are found at 2 and 4, but a further "b"
    // is searched from 5 and reported missing.
    size_t at = 0;
    for (const auto& p : parts) {
        size_t found = text.find(p, at);
        if (found == std::string::npos) {
            *missing = p;
            // The missing text is set only on this path, so it means something only after a false
            // result.
            return false;
        }
        at = found + p.size();
    }
    return true;
}

}  // namespace

// Runs the service twice in one sandbox. The second run must get the same ports and give the same
// welcome as the first, and both must end with exit code 0.
TEST(ServiceLifecycle, RunsOnBothFamiliesStopsCleanlyAndRestartsOnTheSamePorts) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_option", "Ftp_shakecode", "48879");  // 0xbeef
    ASSERT_TRUE(box.startRunning()) << box.queryState();

    EXPECT_TRUE(listening("127.0.0.1", box.ports().ftpV4));
    EXPECT_TRUE(listening("[::1]", box.ports().ftpV6));
    // Implicit-TLS listeners exist only in implicit mode.
    EXPECT_FALSE(listening("127.0.0.1", box.ports().implicitV4));

    // The shake code is set in decimal and shown in hexadecimal after the bar. The whole line is
    // compared, up to the CR that readLine leaves in place.
    EXPECT_EQ(welcomeOf(box, false), "220 Welcome to norvo server 4.30 |beef\r");
    EXPECT_EQ(welcomeOf(box, true), "220 Welcome to norvo server 4.30 |beef\r");

    ASSERT_TRUE(box.stopService());
    // Starts at a value the service should not report, so the 0 expected below has to come from
    // queryState.
    uint32_t code = 99;
    EXPECT_EQ(box.queryState(&code), "STOPPED");
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(listening("127.0.0.1", box.ports().ftpV4));

    // The same ports again at once (the listeners use SO_REUSEADDR).
    ASSERT_TRUE(box.startService());
    // The state is awaited before connecting, since a client that comes earlier could find no
    // listener yet.
    ASSERT_TRUE(box.waitState("RUNNING", 21000)) << box.queryState();
    EXPECT_EQ(welcomeOf(box, false), "220 Welcome to norvo server 4.30 |beef\r");
    EXPECT_EQ(welcomeOf(box, true), "220 Welcome to norvo server 4.30 |beef\r");
    ASSERT_TRUE(box.stopService());
    EXPECT_EQ(box.queryState(&code), "STOPPED");
    EXPECT_EQ(code, 0u);
}

// Follows one full run through both records: the log file for the order of the steps, and syslog
// for the entries and their severity.
TEST(ServiceLifecycle, LogsTheStartAndStopStepsAndReportsThemToSyslog) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    // Start and stop both happen before the log is read, so a single list can cover the whole life
    // of the process.
    ASSERT_TRUE(box.startRunning());
    ASSERT_TRUE(box.stopService());

    // The log reaches the disk at the latest when the service stops.
    std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    std::string missing;
    // Other lines may stand between these, but the order is fixed. The stop is no mirror of the
    // start: the main listen thread ends first, user memory is freed after the io and timer
    // threads have ended, and the memory pool goes last. A step that is moved in the service has
    // to be moved here too.
    EXPECT_TRUE(inOrder(log,
                        {"******Norvo service start******\r\n",
                         "Norvo service: load config files ...\r\n",
                         "Norvo service: start memory pool ...\r\n",
                         "Norvo service: load ssl file ...\r\n",
                         "Norvo service: malloc user memory......\r\n",
                         "Norvo service: start file map ...\r\n",
                         "Norvo service: start econn service ...\r\n",
                         "Norvo service: start thread pool ...\r\n",
                         "Norvo service: prepare ftp service port ...\r\n",
                         "Norvo service: start http stream service ...\r\n",
                         "Norvo service: start io daemon thread ...\r\n",
                         "Norvo service: start timer daemon thread ...\r\n",
                         "Norvo service: start main listen thread ...\r\n",
                         "Norvo service: success start ...\r\n\r\n",
                         "Norvo service: try to stop\r\n",
                         "Norvo service: success to stop main listen thread\r\n",
                         "Norvo service: success to stop http stream service\r\n",
                         "Norvo service: success to stop io daemon thread\r\n",
                         "Norvo service: success to stop timer daemon thread\r\n",
                         "Norvo service: success to stop mail thread\r\n",
                         "Norvo service: success to stop auto backup thread\r\n",
                         "Norvo service: success to free user memory\r\n",
                         "Norvo service: success to stop econn service\r\n",
                         "Norvo service: success to stop thread pool\r\n",
                         "Norvo service: success to stop file map\r\n",
                         "Norvo service: success to stop memory pool\r\n",
                         "Norvo service: success stopped!\r\n"},
                        &missing))
        << "missing or out of order: " << missing << "\n"
        << log;

    // Information entries (daemon facility, severity 6: <30>) under the service's ident.
    std::string entry;
    // Each successful wait hands back the matching entry, so the severity check after it applies
    // to that entry and not to an earlier one.
    ASSERT_TRUE(box.syslog().waitFor(": service start", 5000, &entry));
    EXPECT_EQ(entry.rfind("<30>", 0), 0u) << entry;
    // The ident keeps its .exe ending on Linux too, and the bracket after it is part of the match.
    EXPECT_NE(entry.find("NorvoSvr.exe["), std::string::npos) << entry;
    EXPECT_NE(entry.find("0xC0020001"), std::string::npos) << entry;
    ASSERT_TRUE(box.syslog().waitFor("norvo service start success done!", 5000, &entry));
    EXPECT_EQ(entry.rfind("<30>", 0), 0u) << entry;
    ASSERT_TRUE(box.syslog().waitFor("norvo service stop done", 5000, &entry));
    EXPECT_EQ(entry.rfind("<30>", 0), 0u) << entry;
}

// The counterpart of the check in the first test, where the implicit port has no listener.
// Implicit mode adds its two ports and leaves the plain ones open.
TEST(ServiceLifecycle, ListensOnTheImplicitTlsPortsInImplicitMode) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    // Needed before the start, because the implicit listeners use TLS and the service loads the
    // certificate before it opens ports.
    ASSERT_TRUE(box.makeCertificate());
    box.set("Norvo_ftp", "Implicit_mode", "1");
    ASSERT_TRUE(box.startRunning()) << ServiceSandbox::readFile(box.configPath("nlog.txt"));
    EXPECT_TRUE(listening("127.0.0.1", box.ports().ftpV4));
    EXPECT_TRUE(listening("[::1]", box.ports().ftpV6));
    EXPECT_TRUE(listening("127.0.0.1", box.ports().implicitV4));
    EXPECT_TRUE(listening("[::1]", box.ports().implicitV6));
    ASSERT_TRUE(box.stopService());
}

TEST(ServiceLifecycle, StartsWithoutCertificateWhenTlsIsOff) {
    // Both families' TLS features off and HTTPS ports still set: no certificate is needed.
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    // Nothing creates these two files. If the service tried to load them, the start would fail as
    // it does with a broken certificate, so reaching the running state is the actual check.
    box.set("Tls_config", "TLS_certificatefile", box.configPath("missing-cert.pem"));
    box.set("Tls_config", "Tls_privatekeyfile", box.configPath("missing-key.pem"));
    ASSERT_TRUE(box.startRunning()) << ServiceSandbox::readFile(box.configPath("nlog.txt"));
    ASSERT_TRUE(box.stopService());
}

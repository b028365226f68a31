// Starts that must fail, and how the failure shows: the manager's state and exit code, the
// event-log entry and what is (not) written on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/socket.h"
#include "tests/support/service_sandbox.h"

using norvo_test::ProcessResult;
using norvo_test::ServiceSandbox;

namespace fs = std::filesystem;

namespace {
bool anyLogFile(const std::string& folder) {
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(folder, ec)) {
        std::string n = e.path().filename().string();
        if (n == "nlog.txt" || n == "nfail.txt" || n == "wlog.txt" || n == "nreport.txt")
            return true;
    }
    return false;
}

// Starts the service (set.ini written unless writeIni is false) and expects norvo-service to
// report the failed start (exit 1, the reason on standard error) and the service to end
// stopped with a non-zero exit code.
void expectFailedStart(ServiceSandbox& box, bool writeIni = true) {
    ASSERT_TRUE(box.install());
    if (writeIni) {
        ASSERT_TRUE(box.writeConfig());
    }
    ProcessResult r = box.tool({"start"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("start failed"), std::string::npos) << r.err;
    uint32_t code = 0;
    ASSERT_TRUE(box.waitState("STOPPED", 21000, &code));
    EXPECT_NE(code, 0u);
}
}  // namespace

TEST(ServiceFailure, WithoutConfigFolderTheStartFailsBeforeAnyLog) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.removeConfigDir();
    ASSERT_NO_FATAL_FAILURE(expectFailedStart(box));
    std::string entry;
    ASSERT_TRUE(box.syslog().waitFor("could not found sub directory of config", 5000, &entry));
    EXPECT_EQ(entry.rfind("<27>", 0), 0u) << entry;  // error severity
    EXPECT_FALSE(anyLogFile(box.programFolder()));
    EXPECT_FALSE(fs::exists(box.programFolder() + "config"));
}

TEST(ServiceFailure, AWrongTlsKeyFailsTheStartAtTheTlsStep) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    ASSERT_TRUE(box.makeCertificate());
    box.set("Norvo_ftp", "Service_ipv4tls", "1");
    // A key of another certificate does not match.
    ServiceSandbox other;
    ASSERT_TRUE(other.makeCertificate(""));
    // A key outside the installation is the administrator's to open to the service.
    fs::permissions(other.configPath("sslkey.pem"), fs::perms(0644));
    box.set("Tls_config", "Tls_privatekeyfile", other.configPath("sslkey.pem"));
    ASSERT_NO_FATAL_FAILURE(expectFailedStart(box));
    std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    size_t step = log.find("Norvo service: load ssl file ...\r\n");
    ASSERT_NE(step, std::string::npos) << log;
    EXPECT_NE(log.find("Norvo service: failed to load ssl file: private key file " +
                           other.configPath("sslkey.pem") + ": ",
                       step),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Norvo service: malloc user memory"), std::string::npos);
    EXPECT_TRUE(box.syslog().waitFor("failed to load ssl file", 5000));
    // Nothing is left listening.
    EXPECT_FALSE(box.connect(false).valid());
}

// A start that fails at the TLS step names the file that failed and where its name came
// from: the line of set.ini, or the built-in names because set.ini could not be read (which
// file, and why), so that a fault of set.ini is not taken for one of the certificate.
TEST(ServiceFailure, AFailedTlsStepNamesTheFileAndTheLineOfSetIni) {
    {
        ServiceSandbox box;
        ASSERT_TRUE(box.ok());
        const std::string broken = box.configPath("broken.pem");
        ASSERT_TRUE(box.writeFile(broken, "not a certificate\n"));
        box.set("Norvo_ftp", "Service_ipv4tls", "1");
        box.set("Tls_config", "TLS_certificatefile", broken);
        const std::string ini = box.configText();
        std::size_t at = ini.find("TLS_certificatefile=");
        ASSERT_NE(at, std::string::npos);
        const long line = std::count(ini.begin(), ini.begin() + static_cast<long>(at), '\n') + 1;
        ASSERT_NO_FATAL_FAILURE(expectFailedStart(box));
        const std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
        EXPECT_NE(
            log.find("Norvo service: failed to load ssl file: certificate file " + broken + ": "),
            std::string::npos)
            << log;
        EXPECT_NE(log.find("(TLS_certificatefile from set.ini line " + std::to_string(line) + ","),
                  std::string::npos)
            << log;
        EXPECT_TRUE(
            box.syslog().waitFor("failed to load ssl file: certificate file " + broken, 5000));
    }
    {
        ServiceSandbox box;
        ASSERT_TRUE(box.ok());
        fs::create_directories(box.configPath("set.ini"));  // no file to read
        ASSERT_NO_FATAL_FAILURE(expectFailedStart(box, false));
        const std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
        const std::string why = "set.ini not read: " + box.configPath("set.ini") + ": not a file";
        EXPECT_NE(log.find("Warning: failed to load config file: " + box.configPath("set.ini") +
                           ": not a file; the built-in settings are used"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Norvo service: failed to load ssl file: no file named by "
                           "TLS_certificatefile (the built-in settings; "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(why), std::string::npos) << log;
        EXPECT_TRUE(box.syslog().waitFor(why, 5000));
    }
}

// A TLS file that the service cannot read fails the start with the system's reason for the
// call that failed, not OpenSSL's "system lib"; a FIFO does not hold the start.
TEST(ServiceFailure, ATlsFileThatCannotBeReadNamesTheReason) {
    struct Case {
        const char* what;
        void (*spoil)(ServiceSandbox& box);
        const char* file;  // "certificate file" or "private key file", then the path
        std::string (*path)(const ServiceSandbox& box);
        const char* reason;
    } cases[] = {
        {"a key of mode 0000",
         [](ServiceSandbox& b) { ::chmod(b.configPath("sslkey.pem").c_str(), 0); },
         "private key file", [](const ServiceSandbox& b) { return b.configPath("sslkey.pem"); },
         "Permission denied"},
        {"a certificate of mode 0000",
         [](ServiceSandbox& b) { ::chmod(b.configPath("sslcert.pem").c_str(), 0); },
         "certificate file", [](const ServiceSandbox& b) { return b.configPath("sslcert.pem"); },
         "Permission denied"},
        {"a key that is a FIFO",
         [](ServiceSandbox& b) {
             fs::remove(b.configPath("sslkey.pem"));
             ::mkfifo(b.configPath("sslkey.pem").c_str(), 0600);
         },
         "private key file", [](const ServiceSandbox& b) { return b.configPath("sslkey.pem"); },
         "not a regular file"},
        {"a key below a file",
         [](ServiceSandbox& b) {
             b.set("Tls_config", "Tls_privatekeyfile", b.configPath("sslkey.pem") + "/key.pem");
         },
         "private key file",
         [](const ServiceSandbox& b) { return b.configPath("sslkey.pem") + "/key.pem"; },
         "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceSandbox box;
        ASSERT_TRUE(box.ok());
        // As root the service could read a file of mode 0000; without the capabilities that
        // let root open any file, it meets the mode as a service user does.
        box.withoutFileOverride();
        ASSERT_TRUE(box.makeCertificate(""));
        box.set("Norvo_ftp", "Service_ipv4tls", "1");
        // Spoilt after the install, which gives the service's group the TLS files of the
        // installation to read.
        ASSERT_TRUE(box.install());
        c.spoil(box);
        const std::string why = std::string(c.file) + " " + c.path(box) + ": " + c.reason;
        ASSERT_TRUE(box.writeConfig());
        const ProcessResult r = box.tool({"start"});
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("failed to load ssl file: " + why), std::string::npos) << r.err;
        ASSERT_TRUE(box.waitState("STOPPED", 21000));
        const std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
        EXPECT_NE(log.find("Norvo service: failed to load ssl file: " + why + " ("),
                  std::string::npos)
            << log;
        EXPECT_TRUE(box.syslog().waitFor("failed to load ssl file: " + why, 5000));
    }
}

TEST(ServiceFailure, AStartFromAShellExitsWith1063AndCreatesNothing) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    ASSERT_TRUE(box.writeConfig());
    // Even a copied marker of a start that never happened is refused.
    ProcessResult r = norvo_test::runProgram(
        {box.programPath()},
        {"NORVO_SERVICE_MARKER=" + box.stateDir() + "|0123456789abcdef0123456789abcdef",
         "NORVO_SYSLOG_SOCKET=" + box.syslog().path()});
    EXPECT_EQ(r.exitCode, 1063 & 0xFF);  // the exit status carries the low byte of 1063
    EXPECT_NE(r.err.find("1063"), std::string::npos) << r.err;
    r = norvo_test::runProgram({box.programPath()});
    EXPECT_EQ(r.exitCode, 1063 & 0xFF);
    EXPECT_FALSE(anyLogFile(box.programFolder()));
    EXPECT_TRUE(box.syslog().entries(200).empty());
}

TEST(ServiceFailure, WithoutSetIniTheBuiltInSettingsAskForTlsAndTheStartFails) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    ASSERT_NO_FATAL_FAILURE(expectFailedStart(box, false));  // no set.ini written
    std::string entry;
    ASSERT_TRUE(box.syslog().waitFor("failed to load config file", 5000, &entry));
    EXPECT_EQ(entry.rfind("<30>", 0), 0u) << entry;  // information: the start goes on
    ASSERT_TRUE(box.syslog().waitFor("failed to load ssl file", 5000, &entry));
    EXPECT_EQ(entry.rfind("<27>", 0), 0u) << entry;
}

TEST(ServiceFailure, FamiliesSwitchedOff) {
    struct Case {
        const char* v4;
        const char* v6;
        bool runs;
    };
    const Case cases[] = {{"0", "1", true}, {"1", "0", true}, {"0", "0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("v4=") + c.v4 + " v6=" + c.v6);
        ServiceSandbox box;
        ASSERT_TRUE(box.ok());
        box.set("Norvo_ftp", "Service_enablev4", c.v4);
        box.set("Norvo_ftp", "Service_enablev6", c.v6);
        if (c.runs) {
            ASSERT_TRUE(box.install());
            ASSERT_TRUE(box.startService());
            ASSERT_TRUE(box.waitState("RUNNING", 21000));
            for (bool v6 : {false, true}) {
                bool on = std::string(v6 ? c.v6 : c.v4) == "1";
                auto conn = box.connect(v6);
                std::string line;
                bool welcomed = conn.valid() && ServiceSandbox::readLine(conn.get(), line);
                EXPECT_EQ(welcomed, on) << (v6 ? "IPv6" : "IPv4");
            }
            ASSERT_TRUE(box.stopService());
        } else {
            ASSERT_NO_FATAL_FAILURE(expectFailedStart(box));
            std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
            EXPECT_NE(log.find("Norvo service: failed to malloc memory for user\r\n"),
                      std::string::npos)
                << log;
        }
    }
}

TEST(ServiceFailure, APortInUseFailsTheStartAndFreesThePortsAlreadyTaken) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    // Someone else holds the IPv6 FTP port: the IPv4 listener is made first, then the start
    // fails; the stop that follows must give the IPv4 port back.
    platform::SocketHolder holder(
        platform::listenTcp(platform::AddressFamily::kIpv6, true, box.ports().ftpV6, 1));
    ASSERT_TRUE(holder.valid());

    ASSERT_NO_FATAL_FAILURE(expectFailedStart(box));
    std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    EXPECT_NE(log.find("Norvo service: failed to listen on ftp service port\r\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(box.syslog().waitFor("failed to start ftp listen", 5000));
    EXPECT_FALSE(box.connect(false).valid());

    // With the port free again the service starts at once on both families.
    holder.reset();
    ASSERT_TRUE(box.startRunning());
    EXPECT_TRUE(box.connect(false).valid());
    EXPECT_TRUE(box.connect(true).valid());
    ASSERT_TRUE(box.stopService());
}

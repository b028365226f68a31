// Log files that cannot be opened at the start: each goes to config/ when it cannot be opened
// in Log_path, and the start says so in words (nlog.txt when it runs, the system log and the
// status record that norvo-service shows), naming the file and the reason.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/support/service_sandbox.h"

using norvo_test::ProcessResult;
using norvo_test::ServiceSandbox;

namespace fs = std::filesystem;

namespace {

constexpr char kOpenFailed[] = "failed to open log file: ";

// Starts the service, checks that the status record shows each warning beside RUNNING and
// that the system log got it, and stops the service so that its logs are on disk.
void runWithWarnings(ServiceSandbox& box, const std::vector<std::string>& warnings) {
    ASSERT_TRUE(box.install());
    ASSERT_TRUE(box.writeConfig());
    const ProcessResult start = box.tool({"start"});
    ASSERT_EQ(start.exitCode, 0) << start.out << start.err;
    const ProcessResult query = box.tool({"query"});
    EXPECT_EQ(query.exitCode, 0) << query.out;
    for (const std::string& w : warnings) {
        EXPECT_NE(start.out.find("warning: "), std::string::npos) << start.out;
        EXPECT_NE(query.out.find(w), std::string::npos) << w << "\n" << query.out;
        EXPECT_TRUE(box.syslog().waitFor(w, 5000)) << w;
    }
    ASSERT_TRUE(box.stopService());
}

TEST(LogFiles, ALogPathTooLongForItsFilesSendsTheLogsToConfig) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    // An existing folder of 1275 characters: the setting stands, but "/nlog.txt" makes a
    // path longer than a log path may be.
    std::string folder = box.root();
    while (folder.size() < 1275) {
        const std::size_t room = 1275 - folder.size() - 1;  // after the next '/'
        std::size_t n = room < 200 ? room : 200;
        if (room - n == 1) --n;  // the last name would be empty
        folder += "/" + std::string(n, 'L');
    }
    ASSERT_EQ(folder.size(), 1275u);
    fs::create_directories(folder);
    box.set("Norvo_extend", "Log_path", folder);
    std::vector<std::string> warnings;
    for (const char* name : {"nlog.txt", "nfail.txt", "wlog.txt"})
        warnings.push_back(kOpenFailed + folder + "/" + name +
                           ": path longer than 1280 characters; it is written to " +
                           box.configPath(name));
    ASSERT_NO_FATAL_FAILURE(runWithWarnings(box, warnings));

    const std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    for (const std::string& w : warnings)
        EXPECT_NE(log.find("Warning: " + w), std::string::npos) << w;
    // Nothing of the start is lost.
    EXPECT_NE(log.find("Norvo service: load config files ..."), std::string::npos) << log;
    EXPECT_NE(log.find("Norvo service: success start"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(box.configPath("nfail.txt")));
    EXPECT_TRUE(fs::exists(box.configPath("wlog.txt")));
    EXPECT_TRUE(fs::is_empty(folder));
}

// A log file the service may not write (left by an earlier run of another owner, or made
// read-only): in Log_path it goes to config/; in config/ itself its lines are lost, and the
// warning says so where it still can.
TEST(LogFiles, ALogFileTheServiceMayNotWriteIsNamedWithTheReason) {
    struct Case {
        const char* what;
        bool inLogPath;    // the file lies in Log_path (else in config/, without Log_path)
        const char* file;  // the file the service may not write
        bool otherOwner;   // owned by another user (else made 0400)
    } cases[] = {
        {"nlog.txt in Log_path, read-only", true, "nlog.txt", false},
        {"nfail.txt in config/, of another owner", false, "nfail.txt", true},
        {"nlog.txt in config/, read-only", false, "nlog.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceSandbox box;
        ASSERT_TRUE(box.ok());
        // As root the service could write any file; without the capabilities that let it,
        // it meets the modes as a service user does.
        box.withoutFileOverride();
        const std::string logs = box.root() + "/logs";
        fs::create_directories(logs);
        if (c.inLogPath) box.set("Norvo_extend", "Log_path", logs);
        const std::string locked = (c.inLogPath ? logs + "/" : box.configPath("")) + c.file;
        if (c.otherOwner && ::geteuid() != 0) continue;  // no file of another owner to make
        // Installed first: the install gives the service's user its log folders with the
        // files in them, and the file must stay another's.
        ASSERT_TRUE(box.writeConfig());
        ASSERT_TRUE(box.install());
        const std::string before = "a line of an earlier run\r\n";
        ASSERT_TRUE(box.writeFile(locked, before));
        if (c.otherOwner) {
            ASSERT_EQ(::chown(locked.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(locked.c_str(), c.otherOwner ? 0644 : 0400), 0);

        const std::string reason = kOpenFailed + locked + ": Permission denied";
        const std::string warning =
            reason + (c.inLogPath ? "; it is written to " + box.configPath(c.file)
                                  : std::string("; its lines are lost"));
        ASSERT_NO_FATAL_FAILURE(runWithWarnings(box, {warning}));

        EXPECT_EQ(ServiceSandbox::readFile(locked), before);
        const std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
        if (c.inLogPath || std::string(c.file) != "nlog.txt") {
            EXPECT_NE(log.find("Warning: " + warning), std::string::npos) << log;
            EXPECT_NE(log.find("Norvo service: success start"), std::string::npos) << log;
        }
    }
}

}  // namespace

namespace {

// A wrong password leaves its lines on disk within moments: the service killed outright a
// few seconds later (no stop, nothing written at the end) still has them in nfail.txt and
// nlog.txt, though the buffers hold far less than a hand-over's worth.
TEST(LogFiles, AFailedLogInIsOnDiskWhenTheServiceIsKilledSecondsLater) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_extend", "Log_level", "3");
    ASSERT_TRUE(box.startRunning());
    {
        norvo_test::Connection c = box.connect(false);
        std::string line;
        ASSERT_TRUE(ServiceSandbox::readLine(c.get(), line));
        ASSERT_TRUE(ServiceSandbox::sendText(c.get(), "USER admin\r\nPASS not-the-password\r\n"));
        ASSERT_TRUE(ServiceSandbox::readLine(c.get(), line));
        ASSERT_TRUE(ServiceSandbox::readLine(c.get(), line));
        EXPECT_EQ(line.rfind("230 ", 0), std::string::npos) << line;
        platform::sleepMs(2500);
        const int pid = box.servicePid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
    }
    const std::string fails = ServiceSandbox::readFile(box.configPath("nfail.txt"));
    EXPECT_NE(fails.find("<Login fail> bad password"), std::string::npos) << fails;
    const std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    EXPECT_NE(log.find("PASS"), std::string::npos) << log;
}

}  // namespace

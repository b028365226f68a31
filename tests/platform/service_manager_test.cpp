// The service manager's registry and its answers for services that are not running, are
// registered twice, or whose process went away without reporting.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>

#include "platform/childprocess.h"
#include "platform/clock.h"
#include "platform/servicemanager.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Gives each test its own temporary folder and a manager whose state folder lies below it, so no
// registration carries over from one test to the next.
class ServiceManagerTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so tests may use sm_ without
    // checking it.
    void SetUp() override {
        ASSERT_TRUE(temp_.ok());
        dir_ = temp_.path().string();
        sm_ = std::make_unique<ServiceManager>(dir_ + "/state");
    }
    // Leaves startType and user at their defaults; the registry test relies on the former, the
    // boot unit test on the latter.
    ServiceConfig config(const std::string& program) {
        ServiceConfig c;
        c.name = "Norvo_Service";
        c.displayName = "Norvo service for windows";
        c.program = program;
        c.description = "test";
        return c;
    }
    // A program that runs for a minute without ever talking to the manager.
    std::string sleeper() {
        std::string path = dir_ + "/sleeper.sh";
        FILE* f = std::fopen(path.c_str(), "w");
        // exec replaces the shell with sleep under the same process id, so killing the pid the
        // manager reports ends the sleep itself and leaves no child behind.
        std::fputs("#!/bin/sh\nexec sleep 60\n", f);
        std::fclose(f);
        // fopen creates the file without execute permission; mode 0755 lets it be started as a
        // program.
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        return path;
    }
    // Declared first and so destroyed last: the manager is gone before its folder's holder is.
    norvo_test::TempFolder temp_{"nvsm"};
    std::string dir_;
    std::unique_ptr<ServiceManager> sm_;
};

}  // namespace

TEST_F(ServiceManagerTest, RegistryOperationsAnswerWithTheServiceErrors) {
    ServiceStatus st;
    EXPECT_EQ(sm_->query("Norvo_Service", st), kErrorServiceDoesNotExist);
    EXPECT_EQ(sm_->start("Norvo_Service"), kErrorServiceDoesNotExist);
    EXPECT_EQ(sm_->install(config("relative/NorvoSvr")), kErrorInvalidParameter);
    // An absolute path is not enough; the program must also exist. Both refusals leave nothing
    // registered, or the install below would answer kErrorServiceExists.
    EXPECT_EQ(sm_->install(config(dir_ + "/missing")), kErrorInvalidParameter);

    ASSERT_EQ(sm_->install(config("/bin/sleep")), kServiceOk);
    EXPECT_EQ(sm_->install(config("/bin/sleep")), kErrorServiceExists);
    ServiceConfig back;
    ASSERT_EQ(sm_->queryConfig("Norvo_Service", back), kServiceOk);
    EXPECT_EQ(back.program, "/bin/sleep");
    EXPECT_EQ(back.displayName, "Norvo service for windows");
    // config() never set this, so it is the default that came back from the registry.
    EXPECT_EQ(back.startType, kServiceDemandStart);

    ASSERT_EQ(sm_->query("Norvo_Service", st), kServiceOk);
    EXPECT_EQ(st.currentState, kServiceStopped);
    EXPECT_EQ(sm_->stop("Norvo_Service"), kErrorServiceNotActive);
    // Names that would leave the state folder are refused.
    EXPECT_EQ(sm_->query("../x", st), kErrorInvalidParameter);
    // A stopped service can be removed, and its name is then as unknown as at the start of the
    // test.
    EXPECT_EQ(sm_->remove("Norvo_Service"), kServiceOk);
    EXPECT_EQ(sm_->query("Norvo_Service", st), kErrorServiceDoesNotExist);
}

TEST_F(ServiceManagerTest, AProcessThatNeverConnectsCannotBeStoppedAndShowsStoppedOnceGone) {
    // The sleeper never reports through the service host: it stays start pending, accepts no
    // stop, blocks removal, and shows stopped (process aborted) once it has gone.
    ASSERT_EQ(sm_->install(config(sleeper())), kServiceOk);
    // Success means only that the process was launched; the state stays start pending until the
    // service itself reports.
    ASSERT_EQ(sm_->start("Norvo_Service"), kServiceOk);
    ServiceStatus st;
    ASSERT_EQ(sm_->query("Norvo_Service", st), kServiceOk);
    EXPECT_EQ(st.currentState, kServiceStartPending);
    ASSERT_GT(st.pid, 0);
    // Start pending already counts as running, both for a second start and for the removal below.
    EXPECT_EQ(sm_->start("Norvo_Service"), kErrorServiceAlreadyRunning);
    EXPECT_EQ(sm_->stop("Norvo_Service", 500), kErrorServiceCannotAcceptCtrl);
    EXPECT_EQ(sm_->remove("Norvo_Service"), kErrorServiceAlreadyRunning);

    ASSERT_TRUE(killProcess(st.pid));
    // The kill may return before the process is gone, so the state is asked for every 10 ms for up
    // to 5 seconds. If time runs out, st keeps the last state seen and the check after the loop
    // fails.
    uint64_t deadline = tickCount64() + 5000;
    do {
        ASSERT_EQ(sm_->query("Norvo_Service", st), kServiceOk);
        if (st.currentState == kServiceStopped) break;
        sleepMs(10);
    } while (tickCount64() < deadline);
    EXPECT_EQ(st.currentState, kServiceStopped);
    EXPECT_EQ(st.exitCode, static_cast<uint32_t>(kErrorProcessAborted));
    EXPECT_EQ(sm_->remove("Norvo_Service"), kServiceOk);
}

TEST_F(ServiceManagerTest, StatusRecordRoundTrips) {
    ServiceStatus s;
    s.currentState = kServiceRunning;
    s.controlsAccepted = kServiceAcceptStop;
    // The largest 32-bit value, which a signed 32-bit field on the way would turn into -1.
    s.exitCode = 4294967295u;
    s.checkPoint = 3;
    s.waitHint = 21000;
    s.pid = 1234;
    // Larger than 32 bits can hold (4294967295), so a narrowed field would show.
    s.processStart = 987654321012ull;
    // The carriage return and the line feed each become one space, hence the two spaces expected
    // below; a line break left in would split the record's line.
    s.lastError = "failed to start\r\nftp listen";
    std::string path = dir_ + "/x.status";
    ASSERT_TRUE(writeServiceStatusFile(path, s));
    ServiceStatus r;
    ASSERT_TRUE(readServiceStatusFile(path, r));
    EXPECT_EQ(r.currentState, s.currentState);
    EXPECT_EQ(r.controlsAccepted, s.controlsAccepted);
    EXPECT_EQ(r.exitCode, s.exitCode);
    EXPECT_EQ(r.checkPoint, s.checkPoint);
    EXPECT_EQ(r.waitHint, s.waitHint);
    EXPECT_EQ(r.pid, s.pid);
    EXPECT_EQ(r.processStart, s.processStart);
    EXPECT_EQ(r.lastError, "failed to start  ftp listen");  // kept on its one line
    EXPECT_STREQ(serviceStateWord(kServiceStopPending), "STOP_PENDING");
}

TEST_F(ServiceManagerTest, TheBootUnitStartsAndStopsTheServiceThroughTheFrontEnd) {
    ServiceConfig c = config("/opt/norvo/NorvoSvr");
    c.startType = kServiceAutoStart;
    const std::string text =
        bootUnitText(c, "/opt/norvo/norvo-service", "/var/lib/norvo 100%/services");
    // The whole text is compared. RemainAfterExit keeps the oneshot unit active once the start
    // command has ended, so that stopping it later runs ExecStop. The percent sign in the state
    // path is doubled because systemd reads a single one as the start of a specifier. The commands
    // name the front end, not the service's own program.
    EXPECT_EQ(text,
              "[Unit]\n"
              "Description=Norvo service for windows (Norvo_Service)\n"
              "Wants=network-online.target\n"
              "After=network-online.target\n"
              "\n"
              "[Service]\n"
              "Type=oneshot\n"
              "RemainAfterExit=yes\n"
              "Environment=\"NORVO_SERVICE_STATE_DIR=/var/lib/norvo 100%%/services\"\n"
              "ExecStart=\"/opt/norvo/norvo-service\" start\n"
              "ExecStop=\"/opt/norvo/norvo-service\" stop\n"
              "TimeoutStartSec=60\n"
              "TimeoutStopSec=90\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n");
    // With a user, the unit gives the service what the front end's start gives it.
    c.user = "norvo";
    // The extra folders become writable paths with a leading "-", which tells systemd to ignore
    // them when missing; the state folder gets no such mark.
    const std::string withUser = bootUnitText(c, "/opt/norvo/norvo-service", "/var/lib/norvo",
                                              {"/opt/norvo/config", "/srv/backup"});
    // One unbroken search string fixes the order of these lines and their place between
    // RemainAfterExit and Environment. CAP_NET_BIND_SERVICE lets a user other than root listen on
    // ports below 1024.
    EXPECT_NE(withUser.find("RemainAfterExit=yes\n"
                            "User=norvo\n"
                            "Group=norvo\n"
                            "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
                            "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
                            "NoNewPrivileges=yes\n"
                            "ProtectSystem=strict\n"
                            "ReadWritePaths=\"/var/lib/norvo\" \"-/opt/norvo/config\" "
                            "\"-/srv/backup\"\n"
                            "PrivateTmp=yes\n"
                            "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
                            "Environment="),
              std::string::npos)
        << withUser;
    c.user = "root";
    const std::string asRoot = bootUnitText(c, "/opt/norvo/norvo-service", "/var/lib/norvo");
    // For root, ProtectSystem follows User directly, so the group, capability and NoNewPrivileges
    // lines are left out.
    EXPECT_NE(asRoot.find("User=root\nProtectSystem=strict\n"), std::string::npos) << asRoot;
    // This stem occurs in both AmbientCapabilities and CapabilityBoundingSet, so one search rules
    // out both.
    EXPECT_EQ(asRoot.find("Capabilit"), std::string::npos) << asRoot;
    EXPECT_EQ(bootUnitText(c, "/opt/norvo/norvo-service", "/var/lib/norvo", {"/srv/a\"b"}), "");
    // Without a user again, the refusals below come from the paths alone.
    c.user.clear();
    // Paths a unit line cannot carry give no unit.
    EXPECT_EQ(bootUnitText(c, "/opt/no\"rvo/norvo-service", "/var/lib/norvo"), "");
    EXPECT_EQ(bootUnitText(c, "/opt/norvo/norvo-service", "/var/lib/a\\b"), "");
    ::setenv(kSystemdUnitDirEnv, (dir_ + "/units/").c_str(), 1);
    // The variable's value ends in a slash, yet the result has just one before the unit name.
    EXPECT_EQ(bootUnitPath("Norvo_Service"), dir_ + "/units/Norvo_Service.service");
    ::unsetenv(kSystemdUnitDirEnv);
    EXPECT_EQ(bootUnitPath("Norvo_Service"), "/etc/systemd/system/Norvo_Service.service");
}

TEST_F(ServiceManagerTest, ExitCodesReadInWords) {
    // Small codes are Linux error numbers and read as the system words them, the 1000s are service
    // errors, and a code with no words of its own, such as 4000, falls back to its number.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "success"},
        {98, "Address already in use"},
        {2, "No such file or directory"},
        {1066, "the service failed for a reason of its own"},
        {1067, "ended without reporting stopped"},
        {1063, "not started by the service manager"},
        {4000, "error 4000"},
    };
    // Looks for the words anywhere in the text, so the message may say more around them.
    for (const auto& [code, words] : cases)
        EXPECT_NE(serviceExitCodeText(code).find(words), std::string::npos)
            << code << ": " << serviceExitCodeText(code);
}

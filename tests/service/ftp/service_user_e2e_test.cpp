// The service as an installed copy runs it: as its own system user with one capability, and
// confined to the folders of its configuration, so that a share swapped for a link to /etc
// leads nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/confinement.h"
#include "service/server/servertext.h"
#include "platform/file.h"
#include "platform/misc.h"
#include "platform/serviceuser.h"
#include "tests/service/ftp/joint_client.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using joint_test::codeOf;
using joint_test::JointClient;
using norvo_test::ServiceSandbox;

namespace {

// The value of a "Name:\tvalue" line of /proc/PID/status.
std::string statusField(int pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    return std::string();
}

class ServiceUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::isUserAdmin())
            GTEST_SKIP() << "needs root: only root makes the service user and gives it folders";
        ASSERT_TRUE(box_.ok());
        box_.setUser("");  // norvo-service's default: the system user norvo
        root_ = box_.root();
        backup_ = root_ / "backup";
        fs::create_directories(backup_);
        norvo_test::writeBytes((backup_ / "old.txt").string(), "left by an earlier run");
        box_.writeAccounts(ServiceSandbox::adminAccountText(backup_.string()));
        ASSERT_TRUE(box_.makeCertificate(""));
        box_.set("Norvo_ftp", "Service_ipv4tls", "1");
        ASSERT_TRUE(box_.startRunning()) << ServiceSandbox::readFile(box_.configPath("nlog.txt"));
    }

    ServiceSandbox box_;
    fs::path root_, backup_;
};

TEST_F(ServiceUser, InstallMakesTheUserAndTheServiceRunsAsItWithOneCapability) {
    platform::ServiceUser user;
    ASSERT_TRUE(platform::findServiceUser("norvo", user)) << "install made no user norvo";
    EXPECT_NE(user.uid, 0u);
    const int pid = box_.servicePid();
    ASSERT_GT(pid, 0);
    std::istringstream uids(statusField(pid, "Uid"));
    for (int i = 0; i < 4; ++i) {
        uint32_t uid = 0;
        uids >> uid;
        EXPECT_EQ(uid, user.uid) << "uid " << i;
    }
    // CAP_NET_BIND_SERVICE (bit 10) and nothing else, with no way to gain more.
    for (const char* set : {"CapEff", "CapPrm", "CapBnd", "CapAmb"})
        EXPECT_EQ(statusField(pid, set), "0000000000000400") << set;
    EXPECT_EQ(statusField(pid, "CapInh"), "0000000000000400");
    EXPECT_EQ(statusField(pid, "NoNewPrivs"), "1");

    // What it writes is its own; its settings and key its group may read; config/ and the
    // state folder let it make files but not replace root's; the registration stays root's.
    const struct {
        fs::path path;
        uint32_t uid, gid;
        fs::perms mode;
    } owned[] = {
        {box_.configPath(""), 0, user.gid, fs::perms(01775)},
        {box_.configPath("set.ini"), 0, user.gid, fs::perms(0640)},
        {box_.configPath("myaccount.ini"), 0, user.gid, fs::perms(0640)},
        {box_.configPath("myshare.txt"), 0, user.gid, fs::perms(0640)},
        {box_.configPath("nlog.txt"), user.uid, user.gid, fs::perms(0644)},
        {backup_ / "old.txt", user.uid, user.gid, fs::perms(0644)},
        {box_.configPath("sslkey.pem"), 0, user.gid, fs::perms(0640)},
        {box_.stateDir(), 0, user.gid, fs::perms(01775)},
        {box_.stateDir() + "/Norvo_Service.conf", 0, 0, fs::perms(0644)},
    };
    for (const auto& o : owned) {
        platform::FileStat st;
        ASSERT_EQ(platform::statPath(o.path.c_str(), st), 0) << o.path;
        EXPECT_EQ(st.uid, o.uid) << o.path;
        EXPECT_EQ(st.gid, o.gid) << o.path;
        EXPECT_EQ(fs::status(o.path).permissions(), o.mode) << o.path;
    }

    // TLS started with the key it reads through its group; a folder made in backup mode
    // lands in the backup folder, the service's own.
    JointClient tls;
    tls.ftpPort = box_.ports().ftpV4;
    std::string welcome;
    ASSERT_TRUE(tls.control.connect(tls.ftpPort) && tls.reply(welcome));
    EXPECT_EQ(codeOf(tls.cmd("AUTH TLS")), 234);
    JointClient c;
    c.ftpPort = box_.ports().ftpV4;
    ASSERT_TRUE(c.open(std::string(norvo_test::kAdminUser) + ".BACK", norvo_test::kAdminPassword))
        << c.lastError;
    EXPECT_EQ(codeOf(c.cmd("MKD made")), 200);
    platform::FileStat made;
    ASSERT_EQ(platform::statPath((backup_ / "made").c_str(), made), 0);
    EXPECT_EQ(made.uid, user.uid);
}

TEST_F(ServiceUser, TheServiceSaysItIsConfinedAndAShareSwappedForALinkToEtcLeadsNowhere) {
    std::string reason;
    const bool landlock = platform::confinementAbi(&reason) > 0;
    // The demo share, config/, the backup folder and the state folder.
    const std::string line = landlock ? "Norvo service: confined to 4 folders"
                                      : "Norvo service: not confined to its folders, it runs "
                                        "with the rights of its user: " +
                                            reason;
    EXPECT_TRUE(box_.syslog().waitFor(line, 5000)) << line;

    const std::string share = box_.demoFolder();
    fs::rename(share, share + ".moved");
    fs::create_symlink("/etc", share);
    JointClient c;
    c.ftpPort = box_.ports().ftpV4;
    ASSERT_TRUE(c.open(norvo_test::kAdminUser, norvo_test::kAdminPassword)) << c.lastError;
    for (const char* command : {"SIZE /demo/passwd", "CWD /demo", "SIZE /demo/hostname"}) {
        const std::string reply = c.cmd(command);
        EXPECT_GE(codeOf(reply), 400) << command << ": " << reply;
    }
    ASSERT_EQ(codeOf(c.cmd("PASV")), 227);
    const std::string retr = c.cmd("RETR /demo/passwd");
    EXPECT_GE(codeOf(retr), 400) << retr;

    // The line is in nlog.txt too once the stop writes the lines held; a confined service
    // says there what sessions and stream workers are confined to.
    ASSERT_TRUE(box_.stopService());
    const std::string log = ServiceSandbox::readFile(box_.configPath("nlog.txt"));
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos);
    if (!landlock) GTEST_SKIP() << "the service is not confined here: " << reason;
    const std::string whole = log.substr(at, log.find("\r\n", at) - at);
    for (const char* part : {kLineConfinedSessions, kLineConfinedStream})
        EXPECT_NE(whole.find(part), std::string::npos) << whole;
    const int abi = platform::confinementAbi();
    EXPECT_EQ(whole.find(kLineConfinedPorts) != std::string::npos, abi >= 4) << whole;
    EXPECT_EQ(whole.find(kLineConfinedScopes) != std::string::npos, abi >= 6) << whole;
    EXPECT_EQ(whole.find(kLineUnconfined) != std::string::npos, abi < 6) << whole;
}

}  // namespace

// The line between root and the service's user on an installed copy, tried as an attacker
// who runs as the service's user and as an administrator who re-installs: nothing that user
// writes steers what root does, and the user cannot rewrite the service's settings.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/misc.h"
#include "platform/norvoservice.h"
#include "platform/servicemanager.h"
#include "platform/serviceuser.h"
#include "tests/service/ftp/joint_client.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace fs = std::filesystem;
using joint_test::codeOf;
using joint_test::JointClient;
using norvo_test::ServiceSandbox;

namespace {

// Runs a shell command as the service's user "norvo", as a fault in the service would act.
norvo_test::ProcessResult asServiceUser(const std::string& script) {
    return norvo_test::runProgram({"/usr/bin/setpriv", "--reuid=norvo", "--regid=norvo",
                                   "--clear-groups", "/bin/sh", "-c", script});
}

// Owner, group and mode of every entry of a tree (links not followed), to tell any change.
std::map<std::string, std::string> treeState(const fs::path& top) {
    std::map<std::string, std::string> out;
    auto note = [&out](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0)
            out[p.string()] = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                              std::to_string(st.st_mode);
    };
    note(top);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(top, ec)))
        for (auto it = fs::recursive_directory_iterator(top, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            note(it->path());
    return out;
}

class ServiceBoundary : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::isUserAdmin())
            GTEST_SKIP() << "needs root: only root installs the service as its own user";
        ASSERT_TRUE(box_.ok());
        ASSERT_TRUE(box_.startRunning()) << ServiceSandbox::readFile(box_.configPath("nlog.txt"));
        ASSERT_TRUE(platform::findServiceUser("norvo", user_));
    }
    ServiceSandbox box_;
    platform::ServiceUser user_;
};

TEST_F(ServiceBoundary, TheServiceUserCannotRewriteItsSettingsSoARestartServesNoMore) {
    const std::vector<std::string> settings = {"set.ini", "myaccount.ini", "myshare.txt"};
    std::map<std::string, std::string> before;
    for (const std::string& name : settings) {
        const std::string path = box_.configPath(name);
        before[name] = ServiceSandbox::readFile(path);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, 0u) << name;
        EXPECT_EQ(st.st_gid, user_.gid) << name;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name << ": others must not read it";
    }
    // Every way of changing them: append, a new file put in their place, removal.
    const std::string config = box_.configPath("");
    const struct {
        const char* what;
        std::string script;
    } attempts[] = {
        {"share /etc", "printf '0:0:0:0*etc*/etc\\r\\n' >> '" + config + "myshare.txt'"},
        {"level 9", "printf 'Access_Level=9\\r\\n' >> '" + config + "myaccount.ini'"},
        {"log to /etc",
         "printf '[Norvo_extend]\\r\\nLog_path=/etc\\r\\n' >> '" + config + "set.ini'"},
        {"replace", "printf '0:0:0:0*etc*/etc\\r\\n' > '" + config + "evil' && mv -f '" + config +
                        "evil' '" + config + "myshare.txt'"},
        {"remove", "rm -f '" + config + "myaccount.ini'"},
    };
    for (const auto& a : attempts)
        EXPECT_NE(asServiceUser(a.script).exitCode, 0) << a.what << " succeeded as norvo";
    for (const std::string& name : settings)
        EXPECT_EQ(ServiceSandbox::readFile(box_.configPath(name)), before[name]) << name;
    // Another local user reads no account.
    EXPECT_NE(norvo_test::runProgram({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                      "--clear-groups", "/bin/cat", config + "myaccount.ini"})
                  .exitCode,
              0);

    // The stop and start by root serve what root configured and nothing of the attempts.
    ASSERT_TRUE(box_.stopService());
    ASSERT_TRUE(box_.startService());
    ASSERT_TRUE(box_.waitState("RUNNING", 21000));
    JointClient c;
    c.ftpPort = box_.ports().ftpV4;
    ASSERT_TRUE(c.open(norvo_test::kAdminUser, norvo_test::kAdminPassword)) << c.lastError;
    EXPECT_GE(codeOf(c.cmd("CWD /etc")), 400);
    EXPECT_EQ(codeOf(c.cmd("SIZE /demo/hello.txt")), 213);
}

TEST_F(ServiceBoundary, AStatusRecordNamingARootProcessMakesTheStopSignalNothingElse) {
    // A process of root's that the service's user would like ended.
    pid_t victim = 0;
    char sleepArg[] = "sleep", seconds[] = "120";
    char* argv[] = {sleepArg, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&victim, "sleep", nullptr, nullptr, argv, environ), 0);
    const uint64_t victimStart = platform::processStartTicks(victim);
    ASSERT_NE(victimStart, 0u);

    const std::string record = box_.stateDir() + "/Norvo_Service.status";
    const std::string real = ServiceSandbox::readFile(record);
    const std::string forged =
        "type=16\nstate=4\ncontrols=1\nexit=0\nspecific=0\ncheckpoint=0\n"
        "waithint=0\npid=" +
        std::to_string(victim) + "\npstart=" + std::to_string(victimStart) + "\n";
    ASSERT_EQ(asServiceUser("printf '%s' '" + forged + "' > '" + record + "'").exitCode, 0)
        << "the record is the service's to write";
    const norvo_test::ProcessResult stop = box_.tool({"stop"});
    EXPECT_NE(stop.exitCode, 0) << stop.out;
    EXPECT_NE(stop.err.find("nothing was signalled"), std::string::npos) << stop.err;
    EXPECT_EQ(platform::processStartTicks(victim), victimStart)
        << "root's stop ended root's process";
    ::kill(victim, SIGKILL);
    ::waitpid(victim, nullptr, 0);

    // With its own record back, the same stop ends the service.
    ASSERT_TRUE(box_.writeFile(record, real));
    EXPECT_TRUE(box_.stopService());
    EXPECT_EQ(box_.queryState(), "STOPPED");
}

// The state folder lets the service's user make files: a link it puts in the place of its
// status record before root's install leads root to change nothing but the link.
TEST_F(ServiceBoundary, AStatusRecordSwappedForALinkGivesNothingOfRootsAway) {
    norvo_test::TempFolder machine("nvsys");
    ASSERT_TRUE(machine.ok());
    const std::string secret = machine / "shadow";
    ASSERT_TRUE(norvo_test::writeBytes(secret, "root:secret\n"));
    fs::permissions(secret, fs::perms(0600));
    ASSERT_TRUE(box_.stopService());
    ASSERT_TRUE(box_.removeService());
    const std::string record = box_.stateDir() + "/Norvo_Service.status";
    ASSERT_EQ(asServiceUser("ln -s '" + secret + "' '" + record + "'").exitCode, 0);
    EXPECT_TRUE(box_.install());
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "root's install gave the file behind the link away";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Stand-ins for the folders of a machine that a rewritten configuration names: each is left
// exactly as it was, and each is refused by name with the command that would hand it over.
TEST_F(ServiceBoundary, AReinstallChangesNothingOutsideTheInstallationAndSaysWhatItRefuses) {
    norvo_test::TempFolder machine("nvsys");
    ASSERT_TRUE(machine.ok());
    const fs::path m = machine.path();
    auto folder = [&m](const char* name, fs::perms mode, uint32_t uid) {
        fs::create_directories(m / name);
        norvo_test::writeBytes((m / name / "file").string(), "data");
        fs::permissions(m / name, mode);
        EXPECT_EQ(::lchown((m / name / "file").c_str(), uid, uid), 0);
        EXPECT_EQ(::lchown((m / name).c_str(), uid, uid), 0);
        return (m / name).string();
    };
    const uint32_t other = 65534;  // nobody: a user of the machine that is not the service's
    const std::string varLib = folder("var-lib", fs::perms(0755), 0);
    const std::string home = folder("home-user", fs::perms(0700), other);
    const std::string sbin = folder("usr-local-sbin", fs::perms(0755), 0);
    const std::string tmp = folder("tmp", fs::perms(01777), 0);
    const std::string key = (m / "etc-key.pem").string();
    norvo_test::writeBytes(key, "-----BEGIN PRIVATE KEY-----\n");
    fs::permissions(key, fs::perms(0600));
    // What an earlier installation let the service's user write into config/.
    box_.set("Norvo_extend", "Log_path", varLib);
    box_.set("Norvo_backup", "Backup_dest_1", sbin);
    box_.set("Norvo_backup", "Backup_dest_2", tmp);
    box_.set("Tls_config", "Tls_privatekeyfile", key);
    ASSERT_TRUE(box_.writeConfig());
    // The folder that holds the program (and norvo-service) as an account's backup folder.
    ASSERT_TRUE(box_.writeAccounts(ServiceSandbox::adminAccountText(home) +
                                   "[User_guest]\r\nActive_Mode=1\r\nUser_Name=guest\r\n"
                                   "Pass_Word=guest-pass-1\r\nAccess_Level=1\r\nBackup_dir=" +
                                   box_.root() + "\r\n"));
    std::map<std::string, std::string> before = treeState(m);
    const std::map<std::string, std::string> programBefore = treeState(box_.root());

    ASSERT_TRUE(box_.stopService());
    ASSERT_TRUE(box_.removeService());
    const norvo_test::ProcessResult install = box_.tool({"install", box_.programPath(), "demand"});
    EXPECT_NE(install.exitCode, 0) << install.out;
    const struct {
        std::string path, words;
    } refused[] = {
        {varLib, "cannot write it"},
        {varLib, "chown -R norvo:norvo '" + varLib + "'"},
        {home, "chown -R norvo:norvo '" + home + "'"},
        {sbin, "chown -R norvo:norvo '" + sbin + "'"},
        {box_.root(), "chown -R norvo:norvo '" + box_.root() + "'"},
        {key, "chgrp norvo '" + key + "' && chmod 0640 '" + key + "'"},
    };
    for (const auto& r : refused) {
        const size_t at = install.err.find(r.path + ": ");
        ASSERT_NE(at, std::string::npos) << r.path << " not named in: " << install.err;
        EXPECT_NE(install.err.find(r.words, at), std::string::npos)
            << r.words << " in " << install.err;
    }
    EXPECT_EQ(install.err.find(tmp + ": "), std::string::npos) << "norvo may write there already";
    EXPECT_EQ(treeState(m), before) << "the install changed a folder outside the installation";
    for (const auto& [path, state] : treeState(box_.root()))
        if (path.rfind(box_.programFolder(), 0) != 0 && path.rfind(box_.stateDir(), 0) != 0) {
            const auto was = programBefore.find(path);
            EXPECT_TRUE(was != programBefore.end() && was->second == state) << path;
        }
    platform::ServiceStatus st;
    EXPECT_EQ(platform::ServiceManager(box_.stateDir()).query(platform::kNorvoServiceName, st),
              platform::kErrorServiceDoesNotExist)
        << "a refused install registers nothing";
}

TEST_F(ServiceBoundary, AProgramTheServiceUserCouldReplaceIsNotInstalled) {
    ASSERT_TRUE(box_.stopService());
    ASSERT_TRUE(box_.removeService());
    // The sandbox's program is a hard link to the build's, which every other sandbox links
    // too: the owner and mode changes below go to a copy of this sandbox's own.
    const std::string program = box_.programPath(), own = program + ".own";
    std::error_code ec;
    ASSERT_TRUE(fs::copy_file(program, own, ec)) << ec.message();
    fs::rename(own, program, ec);
    ASSERT_FALSE(ec) << ec.message();
    const struct {
        const char* what;
        fs::path path;
        uint32_t uid;
        fs::perms mode;
    } cases[] = {
        {"the program its own", box_.programPath(), user_.uid, fs::perms(0755)},
        {"the program group-writable", box_.programPath(), 0, fs::perms(0775)},
        {"its folder its own", box_.programFolder(), user_.uid, fs::perms(0755)},
        {"the folder above writable by all", box_.root(), 0, fs::perms(0777)},
    };
    for (const auto& c : cases) {
        struct stat was {};
        ASSERT_EQ(::stat(c.path.c_str(), &was), 0);
        ASSERT_EQ(::chown(c.path.c_str(), c.uid, user_.gid), 0);
        fs::permissions(c.path, c.mode);
        const norvo_test::ProcessResult install =
            box_.tool({"install", box_.programPath(), "demand"});
        EXPECT_NE(install.exitCode, 0) << c.what;
        EXPECT_NE(install.err.find("could replace"), std::string::npos)
            << c.what << ": " << install.err;
        ASSERT_EQ(::chown(c.path.c_str(), was.st_uid, was.st_gid), 0);
        fs::permissions(c.path, fs::perms(was.st_mode & 07777));
    }
    EXPECT_TRUE(box_.install());
}

TEST_F(ServiceBoundary, AnUnreadableShareAndAnUnwritableUploadFolderAreToldInWords) {
    const std::string backup = box_.backupFolder(), locked = box_.root() + "/locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms(0700));  // root's alone: the service's user cannot read it
    ASSERT_TRUE(box_.writeAccounts(ServiceSandbox::adminAccountText(backup)));
    ASSERT_TRUE(box_.writeShares(";;Norvo resource file\r\n\r\n0:0:0:0*demo*" + box_.demoFolder() +
                                 "\r\n0:0:0:0*locked*" + locked + "\r\n"));
    ASSERT_TRUE(box_.stopService());
    ASSERT_TRUE(box_.startService());
    ASSERT_TRUE(box_.waitState("RUNNING", 21000));

    const std::string words = "the share folder " + locked +
                              " (share \"locked\") cannot be read by the service's user: "
                              "Permission denied";
    const norvo_test::ProcessResult query = box_.tool({"query"});
    EXPECT_NE(query.out.find("warning: " + words), std::string::npos) << query.out;
    EXPECT_TRUE(box_.syslog().waitFor(words, 5000)) << words;

    // A folder of root's inside the backup folder takes no new file: refused before the 150
    // with the system's reason, and nothing appears.
    fs::create_directories(backup + "/readonly");
    JointClient c;
    c.ftpPort = box_.ports().ftpV4;
    ASSERT_TRUE(c.open(std::string(norvo_test::kAdminUser) + ".BACK", norvo_test::kAdminPassword))
        << c.lastError;
    ASSERT_TRUE(c.pasv()) << c.lastError;
    const std::string stor = c.cmd("STOR /readonly/new.txt");
    EXPECT_EQ(stor, "550 failed to open file: Permission denied\r\n");
    EXPECT_FALSE(fs::exists(backup + "/readonly/new.txt"));
    // A folder the service's user may write takes the upload as before.
    EXPECT_EQ(codeOf(c.cmd("MKD open")), 200);

    ASSERT_TRUE(box_.stopService());
    EXPECT_NE(ServiceSandbox::readFile(box_.configPath("nlog.txt")).find("Warning: " + words),
              std::string::npos);
}

}  // namespace

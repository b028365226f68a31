// A share folder or backup folder whose path leads elsewhere once the service runs: the
// folder renamed and a link to another folder put in its place (what the owner of the folder
// that holds it can do). The service keeps to the folders it found when it read its
// configuration; a share configured through a link that existed then keeps working.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/service/ftp/joint_client.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using joint_test::codeOf;
using joint_test::JointClient;
using norvo_test::ServiceSandbox;

namespace {

const std::string kBackupUser = std::string(norvo_test::kAdminUser) + ".BACK";
constexpr char kMoved[] = "550 folder moved since the service started\r\n";

void writeFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    norvo_test::writeBytes(p.string(), data);
}

// Renames the folder at `at` aside and puts a link to `to` in its place.
void swapForLink(const fs::path& at, const fs::path& to) {
    fs::rename(at, at.string() + ".moved");
    fs::create_symlink(to, at);
}

class RootSwap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(box_.ok());
        root_ = box_.root();
        secret_ = root_ / "secret";
        backup_ = root_ / "home" / "backup";
        writeFile(secret_ / "passwd", "secret");
        // Open to every user: the service's own checks, not the folder's mode, must keep
        // the swapped links out of it.
        fs::permissions(secret_, fs::perms::all);
        fs::create_directories(backup_);
        writeFile(root_ / "pub" / "p.txt", "public");
        writeFile(root_ / "media" / "m.txt", "media");
        fs::create_symlink(root_ / "media", root_ / "medialink");
        box_.writeShares(";;Norvo resource file\r\n\r\n0:0:0:0*pub*" + (root_ / "pub").string() +
                         "\r\n0:0:0:0*linked*" + (root_ / "medialink").string() + "\r\n");
        box_.writeAccounts(ServiceSandbox::adminAccountText(backup_.string()));
        ASSERT_TRUE(box_.startRunning()) << ServiceSandbox::readFile(box_.configPath("nlog.txt"));
    }

    void openClient(JointClient& c, const std::string& user) {
        c.ftpPort = box_.ports().ftpV4;
        ASSERT_TRUE(c.open(user, norvo_test::kAdminPassword)) << c.lastError;
        ASSERT_EQ(codeOf(c.cmd("PASV")), 227);
    }

    ServiceSandbox box_;
    fs::path root_, secret_, backup_;
};

TEST_F(RootSwap, AFolderSwappedForALinkIsRefusedAndALinkOfTheConfigurationServes) {
    JointClient before;
    openClient(before, kBackupUser);
    swapForLink(backup_, secret_);
    swapForLink(root_ / "pub", secret_);

    // A session of before the swap and one of after it: neither writes into the other folder.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        JointClient after;
        JointClient& c = round == 0 ? before : after;
        if (round == 1) openClient(after, kBackupUser);
        EXPECT_EQ(c.cmd("STOR /planted.txt"), kMoved);
        EXPECT_NE(codeOf(c.cmd("MKD made")), 257);
    }
    EXPECT_FALSE(fs::exists(secret_ / "planted.txt"));
    EXPECT_FALSE(fs::exists(secret_ / "made"));

    JointClient reader;
    openClient(reader, norvo_test::kAdminUser);
    EXPECT_EQ(reader.cmd("RETR /pub/passwd"), kMoved);
    EXPECT_NE(codeOf(reader.cmd("SIZE /pub/passwd")), 213);
    EXPECT_NE(codeOf(reader.cmd("CWD /pub")), 250);
    EXPECT_EQ(codeOf(reader.cmd("CWD /linked")), 250);
    // The share configured through a link serves as it did.
    EXPECT_EQ(reader.cmd("SIZE /linked/m.txt"), "213 5\r\n");
    ASSERT_EQ(codeOf(reader.cmd("PASV")), 227);
    const std::string r = reader.cmd("RETR /linked/m.txt");
    EXPECT_EQ(codeOf(r), 150) << r;

    // The refusal is logged, naming the folder.
    EXPECT_TRUE(box_.syslog().waitFor("Refused the folder " + backup_.string(), 5000));
}

}  // namespace

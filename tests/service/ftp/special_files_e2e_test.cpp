// Objects in a share or backup folder that are no regular files: a FIFO read or written by a
// transfer is refused at once, and the session (and its worker) goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/service/ftp/joint_client.h"
#include "tests/support/service_sandbox.h"

namespace fs = std::filesystem;
using joint_test::codeOf;
using joint_test::JointClient;
using norvo_test::ServiceSandbox;

namespace {

TEST(SpecialFiles, AFifoIsRefusedAtOnceAndTheSessionGoesOn) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    const fs::path backup = fs::path(box.root()) / "backup";
    fs::create_directories(backup);
    ASSERT_EQ(::mkfifo((fs::path(box.demoFolder()) / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((backup / "pipe").c_str(), 0644), 0);
    box.writeAccounts(ServiceSandbox::adminAccountText(backup.string()));
    ASSERT_TRUE(box.startRunning()) << ServiceSandbox::readFile(box.configPath("nlog.txt"));

    const struct {
        std::string user, command;
    } cases[] = {
        {norvo_test::kAdminUser, "RETR /demo/pipe"},
        {std::string(norvo_test::kAdminUser) + ".BACK", "STOR /pipe"},
        {std::string(norvo_test::kAdminUser) + ".BACK", "APPE /pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        JointClient client;
        client.ftpPort = box.ports().ftpV4;
        ASSERT_TRUE(client.open(c.user, norvo_test::kAdminPassword)) << client.lastError;
        std::string r = client.cmd("PASV");
        unsigned h[6];
        const std::size_t p = r.find('(');
        ASSERT_NE(p, std::string::npos) << r;
        ASSERT_EQ(std::sscanf(r.c_str() + p, "(%u,%u,%u,%u,%u,%u)", &h[0], &h[1], &h[2], &h[3],
                              &h[4], &h[5]),
                  6);
        ASSERT_EQ(codeOf(client.cmd(c.command)), 150);
        ASSERT_TRUE(client.data.connect(static_cast<uint16_t>(h[4] * 256 + h[5])));
        std::string last;
        ASSERT_TRUE(client.reply(last, 5000)) << "the worker is held in open()";
        EXPECT_EQ(codeOf(last), 426) << last;
        EXPECT_EQ(codeOf(client.cmd("NOOP")), 200);
    }
}

}  // namespace

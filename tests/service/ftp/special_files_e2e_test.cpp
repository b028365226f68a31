// Objects in a share or backup folder that are no regular files, and files the service may
// not read: RETR refuses them with 550 before any 150 line; an upload onto a FIFO is refused
// at once after its 150; the session (and its worker) goes on either way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>

#include "tests/service/ftp/joint_client.h"
#include "tests/support/service_sandbox.h"

namespace fs = std::filesystem;
using joint_test::codeOf;
using joint_test::JointClient;
using norvo_test::ServiceSandbox;

namespace {

TEST(SpecialFiles, WhatCannotBeSentIsRefusedBeforeThe150AndTheSessionGoesOn) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    // As root the service could read a file of mode 0000; without the capabilities that let
    // root open any file, it meets the mode as a service user does.
    box.withoutFileOverride();
    const fs::path demo = box.demoFolder();
    const fs::path backup = fs::path(box.root()) / "backup";
    fs::create_directories(backup);
    fs::create_directories(demo / "folder");
    ASSERT_EQ(::mkfifo((demo / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((backup / "pipe").c_str(), 0644), 0);
    ASSERT_TRUE(box.writeFile((demo / "locked.txt").string(), "not for the service\n"));
    ::chmod((demo / "locked.txt").c_str(), 0);
    // A device needs the right to make one; without it that case is left out.
    const bool device = ::mknod((demo / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    box.writeAccounts(ServiceSandbox::adminAccountText(backup.string()));
    ASSERT_TRUE(box.startRunning()) << ServiceSandbox::readFile(box.configPath("nlog.txt"));

    const std::string backupUser = std::string(norvo_test::kAdminUser) + ".BACK";
    const std::string notRegular = "550 failed to open file: not a regular file";
    const struct {
        std::string user, command;
        int code;          // of the first reply; after a 150 the last one is a 426
        std::string text;  // the whole first reply, when it is fixed
    } cases[] = {
        {norvo_test::kAdminUser, "RETR /demo/pipe", 550, notRegular},
        {norvo_test::kAdminUser, "RETR /demo/folder", 550, notRegular},
        // A file system mounted without devices refuses to open one at all.
        {norvo_test::kAdminUser, "RETR /demo/null", device ? 550 : 0, ""},
        {norvo_test::kAdminUser, "RETR /demo/locked.txt", 550,
         "550 failed to open file: Permission denied"},
        {norvo_test::kAdminUser, "RETR /demo/missing.txt", 550,
         "550 failed to open file: No such file or directory"},
        {backupUser, "STOR /pipe", 150, ""},
        {backupUser, "APPE /pipe", 150, ""},
    };
    for (const auto& c : cases) {
        if (c.code == 0) continue;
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
        const std::string first = client.cmd(c.command);
        ASSERT_EQ(codeOf(first), c.code) << first;
        if (!c.text.empty()) {
            EXPECT_EQ(first, c.text + "\r\n");
        }
        if (c.code == 150) {
            ASSERT_TRUE(client.data.connect(static_cast<uint16_t>(h[4] * 256 + h[5])));
            std::string last;
            ASSERT_TRUE(client.reply(last, 5000)) << "the worker is held in open()";
            EXPECT_EQ(codeOf(last), 426) << last;
        }
        EXPECT_EQ(codeOf(client.cmd("NOOP")), 200);
    }
}

}  // namespace

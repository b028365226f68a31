// Objects in a share or backup folder that are no regular files, and files the service may
// not read: RETR, and an upload onto such an object, refuse them with 550 before any 150
// line; the session (and its worker) goes on.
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
        int code;          // of the first reply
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
        {backupUser, "STOR /pipe", 550, notRegular},
        {backupUser, "APPE /pipe", 550, notRegular},
    };
    for (const auto& c : cases) {
        if (c.code == 0) continue;
        SCOPED_TRACE(c.command);
        JointClient client;
        client.ftpPort = box.ports().ftpV4;
        ASSERT_TRUE(client.open(c.user, norvo_test::kAdminPassword)) << client.lastError;
        // A data channel ready, so that the refusal is the file's own.
        ASSERT_EQ(codeOf(client.cmd("PASV")), 227);
        const std::string first = client.cmd(c.command);
        ASSERT_EQ(codeOf(first), c.code) << first;
        if (!c.text.empty()) {
            EXPECT_EQ(first, c.text + "\r\n");
        }
        EXPECT_EQ(codeOf(client.cmd("NOOP")), 200) << "the worker is held in open()";
    }
}

}  // namespace

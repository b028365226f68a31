// Short maps are bounded by account across its sessions: one account that maps file after
// file from session after session, each session short-lived while its maps stay for minutes,
// leaves room in the map table for everybody else.
#include <gtest/gtest.h>

#include <string>

#include "tests/service/ftp/control_support.h"
#include "tests/support/service_sandbox.h"

using ftp_e2e::Control;
using norvo_test::ServiceSandbox;

namespace {

Control logIn(ServiceSandbox& box, const std::string& user, const std::string& password) {
    Control c = ftp_e2e::open(box, false);
    if (c.valid() && c.cmd("USER " + user).rfind("331", 0) == 0 &&
        c.cmd("PASS " + password).rfind("230", 0) == 0)
        return c;
    return Control();
}

// The guest opens nine sessions in turn, each mapping until it is refused (the table's
// smallest size, 72 maps, is less than nine sessions' worth); the administrator's MAPF
// still succeeds after each round.
TEST(MapAccount, OneAccountOpeningSessionsInTurnLeavesRoomForOthers) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    box.set("Norvo_filemap", "Max_items", "72");
    box.writeFile(box.demoFolder() + "/clip.mp4", std::string(4096, 'v'));
    ASSERT_TRUE(box.writeAccounts(
        ServiceSandbox::adminAccountText(box.backupFolder()) +
        "[User_guest]\r\nActive_Mode=1\r\nUser_Name=guest\r\nPass_Word=guest-pass\r\n"
        "Access_Level=0\r\nAccess_OutLevel=0\r\nAccess_share=0\r\n"));
    ASSERT_TRUE(box.startRunning());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        int guestMaps = 0;
        for (int session = 0; session < 9; ++session) {
            Control guest = logIn(box, "guest", "guest-pass");
            ASSERT_TRUE(guest.valid()) << session;
            for (int i = 0; i < 40; ++i) {
                if (guest.cmd("MAPF /demo/clip.mp4").rfind("200 ", 0) != 0) break;
                ++guestMaps;
            }
            guest.cmd("QUIT");
        }
        if (round == 0) {
            EXPECT_LE(guestMaps, 32) << "the guest's maps are bounded by account";
        }
        Control admin = logIn(box, norvo_test::kAdminUser, norvo_test::kAdminPassword);
        ASSERT_TRUE(admin.valid());
        EXPECT_EQ(admin.cmd("MAPF /demo/clip.mp4").rfind("200 ", 0), 0u);
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/server/qornsvr.h"
#include "service/server/servertext.h"
#include "tests/support/temp_folder.h"

// The listener hands every accepted connection to the server's session task: a server given
// none must not start, and must say why before it writes a log or opens a port.
TEST(ServerStart, WithoutASessionTaskTheStartFailsBeforeItWritesAnything) {
    norvo_test::TempFolder folder("norvo-start");
    ASSERT_TRUE(folder.ok());
    std::filesystem::create_directories(folder.path() / "config");
    ZR_QornSvr svr;
    svr.programFolder = folder.path().string() + "/";

    EXPECT_FALSE(svr.start());
    EXPECT_EQ(svr.startFailure(), kEvNoSessionTask);
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path()))
        if (e.path() != folder.path() / "config") ADD_FAILURE() << "the start left " << e.path();
    EXPECT_TRUE(svr.stop());
}

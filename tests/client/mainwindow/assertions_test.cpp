// The toolkit's assertions under the client's own handler: each one, on the main thread or
// another, becomes a line of the window's log with its file, line and condition, no dialog
// opens and the program goes on.
#include <gtest/gtest.h>

#include "client/mainwindow/clientapp.h"
#include "tests/client/mainwindow/client_fixture.h"
#include "tests/support/gui/assertion_check.h"

namespace {

using namespace clienttest;

TEST_F(ClientFrameTest, ToolkitAssertionsAreLoggedAndTheProgramGoesOn) {
    open();
    gui::expectToolkitAssertionsLogged(InstallAssertionLog, [&] { return log(); });
    EXPECT_TRUE(frame()->IsShown());
}

}  // namespace

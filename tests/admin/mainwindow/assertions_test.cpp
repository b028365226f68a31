// The toolkit's assertions under the tool's own handler: each one, on the main thread or
// another, becomes a line of the information list with its file, line and condition, no
// dialog opens and the tool goes on.
#include <gtest/gtest.h>

#include "admin/mainwindow/adminapp.h"
#include "tests/admin/mainwindow/frame_fixture.h"
#include "tests/support/gui/assertion_check.h"

namespace {

using admintest::AdminFrameTest;

TEST_F(AdminFrameTest, ToolkitAssertionsAreLoggedAndTheToolGoesOn) {
    open();
    norvo_test::gui::expectToolkitAssertionsLogged(InstallAssertionLog, [&] { return info(); });
}

}  // namespace

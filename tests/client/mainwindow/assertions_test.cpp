// The toolkit's assertions under the client's own handler: each one, on the main thread or
// another, becomes a line of the window's log with its file, line and condition, no dialog
// opens and the program goes on.
#include <gtest/gtest.h>

#include <wx/image.h>

#include <thread>

#include "client/mainwindow/clientapp.h"
#include "tests/client/mainwindow/client_fixture.h"

namespace {

using namespace clienttest;

TEST_F(ClientFrameTest, ToolkitAssertionsAreLoggedAndTheProgramGoesOn) {
    open();
    const wxAssertHandler_t previous = InstallAssertionLog();
    gui::DialogAnswers answers;
    // Both checks sit in the toolkit's library, which keeps its assertions on.
    EXPECT_EQ(wxImage().GetWidth(), 0);
    int height = -1;
    std::thread([&] { height = wxImage().GetHeight(); }).join();
    EXPECT_EQ(height, 0);
    const auto assertions = [&] {
        std::vector<std::string> found;
        for (const std::string& l : log())
            if (l.rfind("Toolkit assertion failed at ", 0) == 0) found.push_back(l);
        return found;
    };
    EXPECT_TRUE(gui::runEventsUntil([&] { return assertions().size() == 2; }, 3000));
    wxSetAssertHandler(previous);
    const std::vector<std::string> lines = assertions();
    ASSERT_EQ(lines.size(), 2u);
    for (const char* function : {"GetWidth", "GetHeight"}) {
        SCOPED_TRACE(function);
        const std::string* line = nullptr;
        for (const std::string& l : lines)
            if (l.find(std::string(" in ") + function + ": ") != std::string::npos) line = &l;
        ASSERT_NE(line, nullptr);
        EXPECT_NE(line->find("image.cpp:"), std::string::npos) << *line;
        EXPECT_NE(line->find(": \"IsOk()\" (invalid image); going on"), std::string::npos) << *line;
    }
    EXPECT_TRUE(answers.seen().empty());
    EXPECT_TRUE(frame()->IsShown());
}

}  // namespace

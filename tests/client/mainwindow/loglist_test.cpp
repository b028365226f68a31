// The log list as its reader meets it: the engine's lines without their line ends, one row a
// line, and the newest line in view unless the reader scrolled up to older ones.
#include <gtest/gtest.h>

#include <wx/listbox.h>

#include <string>
#include <vector>

#include "client/mainwindow/events.h"
#include "tests/client/mainwindow/client_fixture.h"

namespace {

using namespace clienttest;

bool lastRowInView(wxListBox* list) {
    const int n = static_cast<int>(list->GetCount());
    return list->GetTopItem() + list->GetCountPerPage() >= n - 1;
}

TEST_F(ClientFrameTest, EngineLinesLoseTheirLineEndsAndTheNewestStaysInView) {
    open();
    frame()->clearLog();
    // Lines as the work threads hand them over, through the window's own event queue.
    struct Case {
        const char* text;
        std::vector<std::string> rows;
    } cases[] = {
        {"Info: server certificate pinned on first use\r\n",
         {"Info: server certificate pinned on first use"}},
        {"220 Welcome\r\n230 Logged in\r\n", {"220 Welcome", "230 Logged in"}},
        {"plain line", {"plain line"}},
        {"lf only\n", {"lf only"}},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        norvoc::PostThreadLog(0, c.text, 0);
        expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    }
    gui::runEventsUntil([&] { return log().size() >= expected.size(); }, 5000);
    EXPECT_EQ(log(), expected);
    for (const std::string& l : log()) EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos) << l;

    // Many lines later the newest is still shown.
    wxListBox* list = frame()->logList();
    for (int i = 0; i < 300; ++i) frame()->appendLog("line " + std::to_string(i));
    gui::runEvents(300);
    EXPECT_GT(list->GetTopItem(), 0);
    EXPECT_TRUE(lastRowInView(list)) << list->GetTopItem() << " + " << list->GetCountPerPage();
    frame()->Refresh();
    gui::runEvents(100);
    shot("log_follows.png");

    // A reader who scrolled up keeps the older lines in view while new ones arrive.
    list->SetFirstItem(10);
    gui::runEvents(300);
    const int top = list->GetTopItem();
    ASSERT_LT(top, 50);
    for (int i = 0; i < 20; ++i) frame()->appendLog("more " + std::to_string(i));
    gui::runEvents(300);
    EXPECT_EQ(list->GetTopItem(), top);
    EXPECT_FALSE(lastRowInView(list));

    // Back at the end, the list follows again.
    list->EnsureVisible(static_cast<int>(list->GetCount()) - 1);
    gui::runEvents(300);
    frame()->appendLog("last");
    gui::runEvents(300);
    EXPECT_TRUE(lastRowInView(list));
}

}  // namespace

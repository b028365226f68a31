// The remote pane against a scripted service, for listings the real one never sends: dates
// far outside any calendar, negative, or too large for the year of a local time.
#include <gtest/gtest.h>

#include <wx/listctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/mainwindow/connecttexts.h"
#include "tests/client/engine/engine_harness.h"
#include "tests/client/mainwindow/client_fixture.h"

namespace {

using namespace clienttest;
using engine_test::DataListener;
using engine_test::ScriptConn;
using engine_test::ScriptedServer;

std::vector<std::string> column(const wxListCtrl* list, int c) {
    std::vector<std::string> out;
    for (long r = 0; r < list->GetItemCount(); ++r) out.push_back(utf8(list->GetItemText(r, c)));
    return out;
}

class RemoteListScriptedTest : public ClientFrameTest {
protected:
    // Logs the window in to a service whose every listing is the given lines.
    bool serve(const std::string& listing) {
        server_ = std::make_unique<ScriptedServer>(
            engine_test::serveWith(dl_, [this, listing](ScriptConn& c, const std::string& cmd) {
                if (cmd.rfind("LIST", 0) != 0) return std::string("200 ok");
                c.send("150 start\r\n");
                ScriptConn data(dl_.accept());
                data.send(listing);
                return std::string("226 List done");
            }));
        if (!connectEngine(server_->port(), false, false)) return false;
        // The listing comes over the passive connection that the script offers.
        frame()->engine()->fixedConnect = 0;
        return true;
    }
    void TearDown() override {
        if (frame_ && frame()->connection().connected()) frame()->MainFrame_Disconnect();
        ClientFrameTest::TearDown();
        if (server_) server_->finish();
    }

    DataListener dl_;
    std::unique_ptr<ScriptedServer> server_;
};

// Each hostile date shows as unknown, the honest one as its local date; the raw number stays
// in the reserved column, and the time column sorts them by that number.
TEST_F(RemoteListScriptedTest, DatesOutOfRangeShowAsUnknown) {
    open();
    ASSERT_TRUE(
        serve("0 0 ffffffffffffffff|old-folder\r\n"
              "5 1 f0c2ab7c54a97f|f0c2.txt\r\n"
              "5 1 7fffffffffffffff|max.txt\r\n"
              "5 1 8000000000000000|min.txt\r\n"
              "5 1 ffffffffffffffff|minus-one.txt\r\n"
              "5 1 -5|minus-five.txt\r\n"
              "5 1 3afff59300|year-10000.txt\r\n"
              "5 1 3b3f10c0|honest.txt\r\n"));
    TestFrame* f = frame();
    ASSERT_EQ(f->MainFrame_RefreshRemoteList(), 1) << testing::PrintToString(log());
    const std::vector<std::string> names = column(f->remoteList(), 1);
    const std::vector<std::string> times = column(f->remoteList(), 4);
    const std::vector<std::string> reserved = column(f->remoteList(), 5);
    ASSERT_EQ(names.size(), 9u);
    for (size_t i = 1; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        if (names[i] == "honest.txt") {
            // 2001-07-01 12:00 UTC is the first or second of July in every time zone.
            EXPECT_EQ(times[i].rfind("2001-07-0", 0), 0u) << times[i];
            continue;
        }
        EXPECT_EQ(times[i], "--");
        if (names[i] == "minus-five.txt") {
            EXPECT_EQ(reserved[i], "5:-5 [n] 5");
        }
        if (names[i] == "max.txt") {
            EXPECT_EQ(reserved[i], "5:9223372036854775807 [n] 5");
        }
    }
    f->remoteList()->SetColumnWidth(4, 150);
    gui::runEvents(300);
    shot("hostile-dates.png");
    wxListEvent click(wxEVT_LIST_COL_CLICK, f->remoteList()->GetId());
    click.SetEventObject(f->remoteList());
    click.SetColumn(4);
    f->remoteList()->ProcessWindowEvent(click);
    EXPECT_EQ(
        column(f->remoteList(), 1),
        (std::vector<std::string>{"..", "old-folder", "min.txt", "minus-five.txt", "minus-one.txt",
                                  "honest.txt", "year-10000.txt", "f0c2.txt", "max.txt"}));
}

// A listing that holds a NUL byte would show only the entries before it: the pane takes it as
// unusable, says so in the log and disconnects, and nothing after the NUL is lost unseen.
TEST_F(RemoteListScriptedTest, AListingWithANulByteIsNotShownAsTheWholeFolder) {
    open();
    ASSERT_TRUE(serve("5 1 3b3f10c0|before.txt\r\n" + std::string("5 1 0|nul\0name\r\n", 16) +
                      "5 1 3b3f10c0|after.txt\r\n"));
    TestFrame* f = frame();
    EXPECT_LT(f->MainFrame_RefreshRemoteList(), 0);
    const std::vector<std::string> lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(norvoc::kLineListUnusable)),
              lines.end())
        << testing::PrintToString(lines);
    EXPECT_FALSE(f->connection().connected());
    for (const std::string& name : column(f->remoteList(), 1)) EXPECT_NE(name, "before.txt");
}

// A remote folder of 20,000 entries lists, sorts and shows its first rows without freezing
// the window: the pane asks only for the rows in view.
TEST_F(RemoteListScriptedTest, TwentyThousandEntriesListWithoutFreezingTheWindow) {
    open();
    constexpr int kEntries = 20000;
    std::string listing;
    listing.reserve(kEntries * 32);
    for (int i = 0; i < kEntries; ++i) {
        char line[48];
        std::snprintf(line, sizeof line, "5 1 3b3f10c0|f%05d.bin\r\n", i);
        listing += line;
    }
    ASSERT_TRUE(serve(listing));
    TestFrame* f = frame();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(f->MainFrame_RefreshRemoteList(), 1) << testing::PrintToString(log());
    gui::runEvents(0);  // the first rows drawn
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    RecordProperty("remote_list_ms", static_cast<int>(ms));
    std::printf("20000 remote entries listed in %lld ms\n", static_cast<long long>(ms));
    EXPECT_LT(ms, 500);
    wxListCtrl* list = f->remoteList();
    ASSERT_EQ(list->GetItemCount(), kEntries + 1);  // with ".." first
    EXPECT_EQ(utf8(list->GetItemText(kEntries, 1)), "f19999.bin");
    list->EnsureVisible(kEntries);
    gui::runEvents(200);
    shot("remote-20000.png");
}

}  // namespace

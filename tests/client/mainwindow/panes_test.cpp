// The local pane of the real main window: the rescan of a folder, its rows and columns, the
// column clicks, double clicks into a folder and up to "/", and folders that vanish.
#include <gtest/gtest.h>

#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "client/mainwindow/connecttexts.h"
#include "client/mainwindow/mainframe.h"
#include "tests/client/mainwindow/client_fixture.h"
#include "tests/support/gui/toolkit.h"
#include "tests/support/temp_folder.h"

namespace {

namespace gui = norvo_test::gui;
namespace fs = std::filesystem;

std::vector<std::string> column(const wxListCtrl* list, int c) {
    std::vector<std::string> out;
    for (long r = 0; r < list->GetItemCount(); ++r)
        out.push_back(list->GetItemText(r, c).utf8_string());
    return out;
}

bool logged(const clienttest::TestFrame* f, const std::string& text) {
    for (unsigned i = 0; i < f->m_listLog->GetCount(); ++i)
        if (f->m_listLog->GetString(i).utf8_string() == text) return true;
    return false;
}

class LocalPaneTest : public clienttest::ClientFrameTest {
protected:
    void SetUp() override {
        ClientFrameTest::SetUp();
        frame_ = open();
        ASSERT_NE(frame_, nullptr);
        root_ = folder_.path().string();
        fs::create_directories(root_ + "/music/inner");
        fs::create_directories(root_ + "/Books");
        ASSERT_TRUE(norvo_test::writeBytes(root_ + "/music/b.mp3", std::string(2048, 'x')));
        ASSERT_TRUE(norvo_test::writeBytes(root_ + "/music/a.txt", "abc"));
        ASSERT_TRUE(norvo_test::writeBytes(root_ + "/music/.hidden", "h"));
        ASSERT_TRUE(norvo_test::writeBytes(root_ + "/music/zz", std::string(1048576, 'y')));
    }

    void activate(long row) {
        wxListCtrl* list = frame_->m_listLocal;
        for (long r = 0; r < list->GetItemCount(); ++r)
            list->SetItemState(r, 0, wxLIST_STATE_SELECTED);
        list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxMouseEvent ev(wxEVT_LEFT_DCLICK);
        ev.SetEventObject(list->GetTargetWindow());
        list->GetTargetWindow()->ProcessWindowEvent(ev);
        gui::runEvents(20);
    }

    clienttest::TestFrame* frame_ = nullptr;
    norvo_test::TempFolder folder_{"norvo-panes"};
    std::string root_;
};

TEST_F(LocalPaneTest, RescanShowsFoldersThenFilesWithTheirColumns) {
    frame_->options().Sys_nosyshide = 1;
    frame_->mainSet().Local_dir = root_ + "/music";
    ASSERT_TRUE(frame_->MainFrame_RescanLocalDir());
    EXPECT_EQ(frame_->m_textLocalDir->GetValue().utf8_string(), root_ + "/music");
    const wxListCtrl* list = frame_->m_listLocal;
    // Mode 0: folders first, then the shorter names.
    EXPECT_EQ(column(list, 1), (std::vector<std::string>{"..", "inner", "zz", "a.txt", "b.mp3"}));
    EXPECT_EQ(column(list, 0), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(column(list, 2),
              (std::vector<std::string>{"Folder", "Folder", "File", "File", "File"}));
    EXPECT_EQ(column(list, 3), (std::vector<std::string>{"0", "0", "1048576  1.00[MB]", "3[Bytes]",
                                                         "2048  2.00[KB]"}));
    EXPECT_EQ(column(list, 4)[0], "--");
    EXPECT_EQ(column(list, 5)[4].substr(0, 5), "2048:");
    EXPECT_NE(column(list, 5)[4].find(" [n] 2"), std::string::npos);

    // Hidden files are listed when the option is off.
    frame_->options().Sys_nosyshide = 0;
    ASSERT_TRUE(frame_->MainFrame_RescanLocalDir());
    EXPECT_EQ(list->GetItemCount(), 6);

    // Size, then the name column twice.
    frame_->columnClick(frame_->m_listLocal, 3);
    EXPECT_EQ(column(list, 1),
              (std::vector<std::string>{"..", "inner", ".hidden", "a.txt", "b.mp3", "zz"}));
    frame_->columnClick(frame_->m_listLocal, 1);
    EXPECT_EQ(column(list, 1),
              (std::vector<std::string>{"..", "inner", "zz", "a.txt", "b.mp3", ".hidden"}));
    frame_->columnClick(frame_->m_listLocal, 1);
    EXPECT_EQ(column(list, 1),
              (std::vector<std::string>{"..", "inner", ".hidden", "a.txt", "b.mp3", "zz"}));
}

TEST_F(LocalPaneTest, DoubleClicksWalkDownAndUpToTheRoot) {
    frame_->mainSet().Local_dir = root_;
    ASSERT_TRUE(frame_->MainFrame_RescanLocalDir());
    const auto names = column(frame_->m_listLocal, 1);
    const long music = std::find(names.begin(), names.end(), "music") - names.begin();
    activate(music);
    EXPECT_EQ(frame_->mainSet().Local_dir, root_ + "/music");
    activate(1);  // "inner", the one folder, sorts first
    EXPECT_EQ(frame_->mainSet().Local_dir, root_ + "/music/inner");

    // A file does nothing; ".." climbs to "/" and no further.
    frame_->mainSet().Local_dir = root_ + "/music";
    ASSERT_TRUE(frame_->MainFrame_RescanLocalDir());
    activate(3);
    EXPECT_EQ(frame_->mainSet().Local_dir, root_ + "/music");
    std::string expected = root_ + "/music";
    while (expected != "/") {
        expected = fs::path(expected).parent_path().string();
        activate(0);
        ASSERT_EQ(frame_->mainSet().Local_dir, expected);
    }
    activate(0);
    EXPECT_EQ(frame_->mainSet().Local_dir, "/");
}

TEST_F(LocalPaneTest, VanishedFoldersAreLoggedOrPassedOver) {
    frame_->mainSet().Local_dir = root_ + "/gone";
    EXPECT_FALSE(frame_->MainFrame_RescanLocalDir());
    EXPECT_TRUE(logged(frame_, norvoc::kLineLocalDirMissing));
    EXPECT_EQ(frame_->mainSet().Local_dir, "");
    EXPECT_EQ(frame_->m_listLocal->GetItemCount(), 0);

    // A folder that disappears after the listing is passed over by the double click.
    frame_->mainSet().Local_dir = root_;
    ASSERT_TRUE(frame_->MainFrame_RescanLocalDir());
    const auto names = column(frame_->m_listLocal, 1);
    const long books = std::find(names.begin(), names.end(), "Books") - names.begin();
    fs::remove(root_ + "/Books");
    activate(books);
    EXPECT_EQ(frame_->mainSet().Local_dir, root_);
}

// A folder of 20,000 entries is listed without freezing the window: the rescan, rows and
// columns included, takes about 0.2 s on a quiet machine (it took 1.7-2.5 s when each row was
// inserted cell by cell), and the rows show what each entry is. The bound leaves room for a
// test machine busy with other tests, and still fails the cell-by-cell way.
TEST_F(LocalPaneTest, TwentyThousandEntriesListWithoutFreezingTheWindow) {
    const std::string big = root_ + "/big";
    fs::create_directories(big);
    constexpr int kEntries = 20000;
    for (int i = 0; i < kEntries; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%05d.bin", i);
        ASSERT_TRUE(norvo_test::writeBytes(big + name, ""));
    }
    frame_->mainSet().Local_dir = big;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(frame_->MainFrame_RescanLocalDir());
    gui::runEvents(0);  // the first rows drawn
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    RecordProperty("rescan_ms", static_cast<int>(ms));
    std::printf("20000 entries listed in %lld ms\n", static_cast<long long>(ms));
    EXPECT_LT(ms, 1200);
    wxListCtrl* list = frame_->m_listLocal;
    ASSERT_EQ(list->GetItemCount(), kEntries + 1);  // with ".." first
    EXPECT_EQ(list->GetItemText(kEntries, 1).utf8_string(), "f19999.bin");
    EXPECT_EQ(list->GetItemText(1, 3).utf8_string(), "0");
    list->EnsureVisible(kEntries);
    gui::runEvents(200);
    shot("local-20000.png");
}

}  // namespace

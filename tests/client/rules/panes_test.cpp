// The file panes' records: the rows they resolve, the sort a column click gives, the local
// listing they are built from, the remembered positions and the copy marks of the remote pane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/rules/panes.h"

// Named, so that its helpers stay apart from those of the other tests of a unity build.
namespace panes_test {

using norvoc::LocalPane;
using norvoc::RemotePane;

// A remote pane of the folder with "..", count - 1 folders "d1", "d2", ... and no file.
RemotePane remoteWith(const std::string& folder, int count) {
    std::vector<ZRC_ftpres> entries;
    entries.emplace_back(1, kTypeFolder, 0, 0, "..");
    for (int i = 1; i < count; ++i)
        entries.emplace_back(1, kTypeFolder, 0, 0, "d" + std::to_string(i));
    RemotePane pane;
    pane.setFolder(folder);
    pane.setEntries(std::move(entries));
    return pane;
}

TEST(Panes, EntryAtResolvesOnlyRowsOfTheEntries) {
    const RemotePane pane = remoteWith("/demo", 3);
    EXPECT_EQ(pane.entryAt(-1), nullptr);
    EXPECT_EQ(pane.entryAt(3), nullptr);
    ASSERT_NE(pane.entryAt(0), nullptr);
    EXPECT_EQ(pane.entryAt(0)->name, "..");
    EXPECT_EQ(pane.entryAt(2)->name, "d2");
}

TEST(Panes, ColumnClickRedrawsOnlyWhenTheModeChanges) {
    struct Case {
        int32_t mode;
        int column;
        bool redraw;
        int32_t after;
    } cases[] = {
        {0, 1, true, 1},  {1, 1, true, 0},  {3, 1, true, 0},  // the name column always toggles
        {0, 2, true, 4},  {4, 2, false, 4},                   // type
        {0, 3, true, 2},  {2, 3, false, 2},                   // size
        {0, 4, true, 3},  {3, 4, false, 3},                   // time
        {2, 0, false, 2}, {2, 5, false, 2},                   // columns that do not sort
    };
    // The column whose click gives each mode from the first one (0).
    const int columnOfMode[] = {0, 1, 3, 4, 2};
    for (const Case& c : cases) {
        LocalPane pane;
        if (c.mode != 0) pane.sortByColumn(columnOfMode[c.mode]);
        ASSERT_EQ(pane.sortMode(), c.mode);
        EXPECT_EQ(pane.sortByColumn(c.column), c.redraw) << c.mode << " " << c.column;
        EXPECT_EQ(pane.sortMode(), c.after) << c.mode << " " << c.column;
    }
}

TEST(Panes, LocalListingGivesParentFoldersThenTypedFiles) {
    LocalPane pane;
    pane.setEntries({ZRC_ftpres(1, kTypeFolder, 0, 0, "stale")});
    std::vector<std::string> folders = {"music", "films"};
    std::vector<std::string> files = {"a.mkv", "b.txt"};
    pane.fill(folders, {11, 12}, files, {100, 200}, {21, 22});
    ASSERT_EQ(pane.entries().size(), 5u);
    const char* names[] = {"..", "music", "films", "a.mkv", "b.txt"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(pane.entries()[i].name, names[i]) << i;
        EXPECT_EQ(pane.entries()[i].flag, 1) << i;
    }
    EXPECT_EQ(pane.entries()[1].type, kTypeFolder);
    EXPECT_EQ(pane.entries()[2].time, 12);
    EXPECT_EQ(pane.entries()[3].type, GetFileTypeByExt("a.mkv"));
    EXPECT_EQ(pane.entries()[4].type, GetFileTypeByExt("b.txt"));
    EXPECT_NE(pane.entries()[4].type, kTypeFolder);
    EXPECT_EQ(pane.entries()[4].size, 200);
    EXPECT_EQ(pane.entries()[4].time, 22);
}

TEST(Panes, OpeningARowRemembersItsPlaceInLongListsOnly) {
    struct Case {
        const char* folder;
        int count;
        bool connected;
        bool folderRow;
        bool positionKept;  // the row comes back when the same list is shown again
        int32_t rememberedItem;
    } cases[] = {
        {"/demo", 20, true, true, true, 18},
        {"/demo", 20, true, false, true, 0},  // a file: its place, not the remembered item
        {"/demo", 16, true, true, false, 0},  // a short list remembers nothing
        {"/demo", 20, false, true, false, 18},
        {"/", 20, true, true, false, 18},  // the root keeps no position
    };
    for (const Case& c : cases) {
        RemotePane pane = remoteWith(c.folder, c.count);
        pane.noteOpened(18, c.connected, c.folderRow);
        EXPECT_EQ(pane.rememberedItem(), c.rememberedItem) << c.folder << " " << c.count;
        // Coming back to a list of the same depth and length selects the row again.
        EXPECT_EQ(pane.rowToRestore(), c.positionKept ? 18 : -1) << c.folder << " " << c.count;
    }
    RemotePane pane = remoteWith("/demo", 20);
    pane.noteOpened(18, true, true);
    std::vector<ZRC_ftpres> changed = pane.entries();
    changed.pop_back();  // the list changed meanwhile
    pane.setEntries(changed);
    EXPECT_EQ(pane.rowToRestore(), -1);
}

TEST(Panes, CopyMarksTakeTheSelectedEntriesAndADisconnectDropsThem) {
    RemotePane pane;
    pane.setFolder("/old");
    pane.setEntries({ZRC_ftpres(1, kTypeFolder, 0, 0, ".."), ZRC_ftpres(1, 5, 3, 0, "old.bin")});
    pane.markCopies({1});
    ASSERT_EQ(pane.copyPaths(), (std::vector<std::string>{"/old/old.bin"}));
    pane.setFolder("/src");
    pane.setEntries({ZRC_ftpres(1, kTypeFolder, 0, 0, ".."), ZRC_ftpres(1, 5, 3, 0, "c1.bin"),
                     ZRC_ftpres(0, 5, 3, 0, "/other/c2.bin"),
                     ZRC_ftpres(1, kTypeFolder, 0, 0, "sub")});
    // "..", a folder and rows beyond the entries are left out; a flagged entry is named in the
    // folder, another by its own path.
    pane.markCopies({0, 1, 2, 3, 9, -1});
    EXPECT_EQ(pane.copyPaths(), (std::vector<std::string>{"/src/c1.bin", "/other/c2.bin"}));
    EXPECT_EQ(pane.copyKinds(), (std::vector<int>{0, 0}));
    pane.markCopies({0});
    EXPECT_TRUE(pane.copyPaths().empty());
    EXPECT_TRUE(pane.copyKinds().empty());

    pane.markCopies({1});
    pane.clear();
    EXPECT_TRUE(pane.copyPaths().empty());
    EXPECT_TRUE(pane.entries().empty());
    EXPECT_TRUE(pane.folder().empty());
    EXPECT_FALSE(pane.belowRoot());
}

}  // namespace panes_test

// The connect and browse rules that need no window: pane texts and order, column clicks,
// the local parent step, the remote entries, remembered positions, pop-up enabling and the
// settings handed to the engine.
#include "client/rules/browserules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "client/engine/clientconfig.h"
#include "client/engine/mainset.h"
#include "client/engine/qornclient.h"
#include "platform/clock.h"

using norvoc::MenuId;

namespace {

// The type comes from the extension through GetFileTypeByExt, so rows built here are typed by
// their name alone: a.mp4 becomes a video, and a name without an extension gets kTypeOther. The
// leading 1 is the flag of an ordinary listed entry; a full remote path carries 0 instead.
ZRC_ftpres file(const std::string& name, int64_t size = 0, int64_t time = 0) {
    return ZRC_ftpres(1, GetFileTypeByExt(name.c_str()), size, time, name);
}
ZRC_ftpres folder(const std::string& name, int64_t time = 0) {
    return ZRC_ftpres(1, kTypeFolder, 0, time, name);
}

// Keeps the order of the entries, so one comparison of the result checks both which rows a pane
// has and where they stand.
std::vector<std::string> names(const std::vector<ZRC_ftpres>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.name);
    return out;
}

TEST(PaneOrderTest, SortsByModeWithParentAndFoldersFirst) {
    struct Case {
        const char* what;
        int32_t mode;
        std::vector<ZRC_ftpres> in;
        std::vector<std::string> out;
    };
    // Sizes, times and types are picked so that each mode gives an order the names alone would
    // not. In mode 3 the parent has time 99, the newest of all, and still leads. In mode 4 the
    // extensionless c goes before a.mp4 because its type sorts lower, although its name sorts
    // later. The last row fixes a special case: a pane of two entries is not sorted at all, so
    // even ".." stays second.
    const std::vector<Case> cases = {
        {"shorter names first, one-letter names without case",
         0,
         {folder(".."), file("ab"), file("B"), file("a")},
         {"..", "a", "B", "ab"}},
        {"mode 1: names alone",
         1,
         {folder(".."), file("ab"), file("B"), file("a")},
         {"..", "a", "ab", "B"}},
        {"mode 2: folders by name first, then files by size",
         2,
         {file("big.txt", 900), folder("zeta"), file("small.txt", 3), folder(".."),
          folder("Alpha")},
         {"..", "Alpha", "zeta", "small.txt", "big.txt"}},
        {"mode 3: older first, folders too",
         3,
         {folder("new", 50), file("f2", 0, 20), folder("old", 10), file("f1", 0, 5),
          folder("..", 99)},
         {"..", "old", "new", "f1", "f2"}},
        {"mode 4: type, then name; folders by name",
         4,
         {file("b.mp3"), file("a.mp4"), file("c"), folder("y"), folder("X"), folder("..")},
         {"..", "X", "y", "c", "a.mp4", "b.mp3"}},
        {"two entries stay as they are", 1, {file("z"), folder("..")}, {"z", ".."}},
    };
    for (const Case& c : cases) {
        // sortPaneEntries works in place and the table is const, so each case sorts its own copy.
        std::vector<ZRC_ftpres> v = c.in;
        sortPaneEntries(v, c.mode);
        EXPECT_EQ(names(v), c.out) << c.what;
    }
}

TEST(PaneOrderTest, IsAStrictWeakOrderingInEveryMode) {
    // Equal sizes and times, equal names in other case and several ".." entries: sorting a
    // large shuffled pane must neither fault nor break the rules.
    std::vector<ZRC_ftpres> v;
    // The remainders make many ties. The names repeat every 42 steps, and i = 1 gives "aa1" while
    // i = 22 gives "AA1", the same name in other case. Every fifth entry is a folder, and every
    // fiftieth is a "..", which makes eight parents in the pane.
    for (int i = 0; i < 400; ++i) {
        const std::string n =
            std::string(1 + i % 3, static_cast<char>(i % 2 ? 'a' : 'A')) + std::to_string(i % 7);
        // Sizes take only three values and times only four, so modes 2 and 3 must settle many
        // equal keys without contradicting themselves.
        v.push_back(i % 5 == 0 ? folder(i % 50 == 0 ? ".." : n, i % 4)
                               : file(n + ".mp3", i % 3, i % 4));
    }
    // Mode 5 has no row in the order table above; it is included because an unlisted mode must
    // still give a valid order with the parent first.
    for (int32_t mode = 0; mode <= 5; ++mode) {
        std::vector<ZRC_ftpres> s = v;
        sortPaneEntries(s, mode);
        // The < operator has no parameter for the mode and reads the global ListSortMode, so the
        // global must match the mode just used for sorting. The old value is saved here and put
        // back after the loop, or later tests in this program would compare in the wrong mode.
        const int32_t kept = ListSortMode;
        ListSortMode = mode;
        for (size_t i = 0; i < s.size(); ++i) {
            // No entry may come before itself. A comparison that answers true here breaks the
            // contract of std::sort, whose behaviour is then undefined and can run past the ends
            // of the vector.
            EXPECT_FALSE(s[i] < s[i]) << mode;
            if (i + 1 < s.size()) {
                // A later neighbour must not be less than an earlier one. Equal neighbours pass,
                // since neither of them is less than the other.
                EXPECT_FALSE(s[i + 1] < s[i]) << mode << " at " << i;
            }
        }
        ListSortMode = kept;
        EXPECT_EQ(s.front().name, "..");
        // Type 0 marks a folder. Once the first other type is found, no folder may follow it,
        // which proves that folders and files form two unmixed blocks in every mode.
        const auto firstFile =
            std::find_if(s.begin(), s.end(), [](const ZRC_ftpres& e) { return e.type != 0; });
        EXPECT_TRUE(
            std::all_of(firstFile, s.end(), [](const ZRC_ftpres& e) { return e.type != 0; }));
    }
}

TEST(PaneTextTest, SizeTimeReservedAndImage) {
    // Zero and negative sizes show a bare 0, and sizes below 1024 show only bytes. From 1024 on,
    // the exact number is followed by two spaces and the scaled value. The unit is chosen before
    // rounding: 1048575 / 1024 is 1023.999, which prints as 1024.00[KB] and not as 1.00[MB]. GB is
    // the largest unit, so 5 * 1024 GB reads 5120.00[GB].
    const std::vector<std::pair<int64_t, std::string>> sizes = {
        {0, "0"},
        {-4, "0"},
        {1, "1[Bytes]"},
        {1023, "1023[Bytes]"},
        {1024, "1024  1.00[KB]"},
        {1536, "1536  1.50[KB]"},
        {1048575, "1048575  1024.00[KB]"},
        {1048576, "1048576  1.00[MB]"},
        {1073741824, "1073741824  1.00[GB]"},
        {5497558138880LL, "5497558138880  5120.00[GB]"},
    };
    for (const auto& [size, text] : sizes) EXPECT_EQ(paneSizeText(size), text) << size;

    // Zero counts as "no time given" and not as the start of 1970, and negative times are treated
    // alike.
    EXPECT_EQ(paneTimeText(0), "--");
    EXPECT_EQ(paneTimeText(-7), "--");
    // Times a hostile listing claims: the years they make do not fit, and none is shown.
    for (const int64_t hostile : {int64_t{0xf0c2ab7c54a97f}, int64_t{INT64_MAX},
                                  int64_t{0x7fffffff} * 31556952, int64_t{253402387200}})
        EXPECT_EQ(paneTimeText(hostile), "--") << hostile;
    // The fields of std::tm have their own bases: years count from 1900 and months from 0, so
    // these values mean 5 January 2026. Starting from local fields and converting them to a time
    // makes the expected text the same in whatever time zone the test runs.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 5;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 9;
    // A negative value lets the library find out whether summer time applies; a fixed 0 or 1 could
    // shift the hour.
    tm.tm_isdst = -1;
    int64_t t = 0;
    ASSERT_TRUE(platform::makeLocalTime(tm, t));
    EXPECT_EQ(paneTimeText(t), "2026-01-05 03:04:09");  // local time, two digits each

    // The text is size:time, then [n] for flag 1 or [x] for flag 0, then the type number. Nothing
    // is scaled or hidden here, unlike in the size and time columns.
    EXPECT_EQ(paneReservedText(ZRC_ftpres(1, 4, 2048, 77, "a.jpg")), "2048:77 [n] 4");
    EXPECT_EQ(paneReservedText(ZRC_ftpres(0, -1, 0, 0, "/abs")), "0:0 [x] -1");

    // Types 0, 4, 8 and 10 use the image of their own number. Type 11 and the negative types share
    // image 10, so a type without its own picture still gets a valid index.
    const std::map<int32_t, int> images = {{0, 0},   {4, 4},   {8, 8},    {10, 10},
                                           {11, 10}, {-1, 10}, {-100, 10}};
    for (const auto& [type, image] : images) EXPECT_EQ(paneImageIndex(type), image) << type;
}

TEST(PaneTextTest, ColumnClickModes) {
    struct Case {
        int column;
        int32_t mode, next;
    };
    // Column 1 is a toggle between modes 0 and 1: from 0 it goes to 1, and from 1, 3 or 4 it goes
    // back to 0. Columns 2, 3 and 4 choose modes 4, 2 and 3, and a second click on column 4 keeps
    // mode 3 without reversing it. Columns 0, 5 and -1 leave the mode as it was.
    const Case cases[] = {{1, 0, 1}, {1, 1, 0}, {1, 3, 0}, {1, 4, 0}, {2, 0, 4}, {3, 0, 2},
                          {4, 0, 3}, {4, 3, 3}, {0, 2, 2}, {5, 1, 1}, {-1, 3, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(sortModeAfterColumnClick(c.column, c.mode), c.next)
            << c.column << " from " << c.mode;
}

TEST(LocalFolderTest, ParentStepsEndAtTheRoot) {
    // An empty optional means there is no step up, which is different from a step to "/". In
    // "/a//b/" the trailing slash is ignored, b is cut off and the doubled slash goes with it,
    // leaving "/a". Relative and empty paths have no parent here.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/data/music", "/data"},     {"/data", "/"},       {"/", std::nullopt},
        {"", std::nullopt},           {"/a//b/", "/a"},     {"/a/", "/"},
        {"relative/x", std::nullopt}, {"//", std::nullopt},
    };
    for (const auto& [from, to] : cases) EXPECT_EQ(localParentFolder(from), to) << from;
    // Exactly one slash separates the two parts, whether or not the folder already ends in one.
    // Without that rule the root would give "//x".
    EXPECT_EQ(joinLocalPath("/data/", "music"), "/data/music");
    EXPECT_EQ(joinLocalPath("/", "x"), "/x");
}

TEST(RemoteEntriesTest, ParentFirstAndOneEntryPerListedLine) {
    // The vector starts with content so that the two outcomes can be told apart: a null listing
    // returns -1 and leaves the old rows, while an empty listing replaces them.
    std::vector<ZRC_ftpres> entries = {folder("kept")};
    EXPECT_EQ(buildRemoteEntries(nullptr, entries), -1);
    ASSERT_EQ(names(entries), std::vector<std::string>{"kept"});

    // The result counts listed entries and leaves out the parent, so an empty folder returns 0
    // although the vector holds one row.
    EXPECT_EQ(buildRemoteEntries("", entries), 0);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "..");
    EXPECT_EQ(entries[0].flag, 1);
    EXPECT_EQ(entries[0].type, 0);

    // Each line is size, kind and time, then "|" and the name. Size and time are hexadecimal, so
    // 400 means 1024 bytes, and a kind of 0 marks a folder. The "." and ".." lines are dropped
    // because the parent row is added by the builder itself; keeping them would show the parent
    // twice.
    const char* listing =
        "0 0 5f5e1000|.\r\n0 0 5f5e1000|..\r\n"
        "0 0 5f5e1001|Films\r\n"
        "400 1 5f5e1002|clip.MKV\r\n"
        "10 1 5f5e1003|notes\r\n"
        "20 1 5f5e1004|/share/abs.mp3\r\n";
    EXPECT_EQ(buildRemoteEntries(listing, entries), 4);
    ASSERT_EQ(names(entries),
              (std::vector<std::string>{"..", "Films", "clip.MKV", "notes", "/share/abs.mp3"}));
    EXPECT_EQ(entries[1].type, kTypeFolder);
    EXPECT_EQ(entries[1].time, 0x5f5e1001);
    // The extension is matched without regard to case, so .MKV is a video too.
    EXPECT_EQ(entries[2].type, kTypeVideo);
    EXPECT_EQ(entries[2].size, 0x400);
    EXPECT_EQ(entries[3].type, kTypeOther);
    EXPECT_EQ(entries[3].flag, 1);
    EXPECT_EQ(entries[4].flag, 0);  // a full remote path
    EXPECT_EQ(entries[4].type, kTypeAudio);
}

// A hostile listing's times, negative or too large for a local time's year, are kept as
// listed, sort by their number and are shown as unknown.
TEST(RemoteEntriesTest, HostileTimesAreKeptSortedAndShownAsUnknown) {
    // The listed times cover both ends of the 64-bit range. 8000000000000000 sets only the sign
    // bit and becomes INT64_MIN, and a minus sign before the digits is accepted as well.
    // 3afff59300 is 253402387200, one day into the year 10000 in UTC, so the year has five digits
    // in every time zone.
    std::vector<ZRC_ftpres> entries;
    ASSERT_EQ(buildRemoteEntries("5 1 f0c2ab7c54a97f|huge\r\n"
                                 "5 1 7fffffffffffffff|max\r\n"
                                 "5 1 8000000000000000|min\r\n"
                                 "5 1 -5|minus-five\r\n"
                                 "5 1 3afff59300|year-10000\r\n",
                                 entries),
              5);
    // Mode 3 compares the raw numbers, so the negative times come first among the files. The
    // parent still leads, although "min" has the lowest time there can be.
    sortPaneEntries(entries, 3);
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"..", "min", "minus-five", "year-10000", "huge", "max"}));
    EXPECT_EQ(entries[1].time, INT64_MIN);
    EXPECT_EQ(entries[2].time, -5);
    // The loop includes the parent row, whose time must read as unknown too.
    for (const ZRC_ftpres& e : entries) EXPECT_EQ(paneTimeText(e.time), "--") << e.name;
    // The reserved text prints the time as a plain number, so the full 64-bit value survives here
    // while the time column shows only "--".
    EXPECT_EQ(paneReservedText(entries[1]), "5:-9223372036854775808 [n] -1");
}

TEST(RemotePositionsTest, RestoresOnlyTheSameDepthAndCount) {
    RemoteListPositions p;
    // The arguments are the folder, the number of entries in it and the selected row. A later
    // restore needs the same depth and the same count, since a changed count suggests that row 30
    // is no longer the same entry.
    p.remember("/films", 50, 30);
    EXPECT_EQ(p.restore("/films", 50), 30);
    EXPECT_EQ(p.restore("/other", 50), 30);  // the depth is what is remembered
    EXPECT_EQ(p.restore("/films", 51), -1);
    EXPECT_EQ(p.restore("/a/b", 50), -1);
    EXPECT_EQ(p.restore("/", 50), -1);

    p.remember("/a/b", 40, 10);  // below 16: never selected again
    EXPECT_EQ(p.restore("/a/b", 40), -1);
    p.remember("/a/b/c", 16, 15);
    EXPECT_EQ(p.restore("/a/b/c", 16), -1);  // 16 entries are too few
    p.remember("/a/b/c/d", 60, 40);          // depth 4 is not remembered
    EXPECT_EQ(p.restore("/a/b/c/d", 60), -1);
    // Five levels give 4, so the depth is capped. Deeper folders all land on the value that is not
    // remembered, and no folder depth can lead outside the stored positions.
    EXPECT_EQ(RemoteListPositions::depthOf("/a/b/c/d/e"), 4);
}

// A map separates two answers that a caller must not mix up: an item planned as disabled is
// present with false, while an item the plan leaves alone is absent. The tests read the first with
// at(), which throws for a missing item, and the second with count().
std::map<MenuId, bool> states(const std::vector<MenuItemState>& v) {
    std::map<MenuId, bool> m;
    for (const auto& s : v) m[s.id] = s.enabled;
    return m;
}

// The tests below select by row number in this pane: 0 is the parent, 1 a folder, 2 a video, 3 a
// text, 4 a picture and 5 a PDF. Inserting a row would silently change what they select.
std::vector<ZRC_ftpres> remotePane() {
    return {folder(".."),  folder("dir"), file("a.mp4"),
            file("b.txt"), file("c.jpg"), file("d.pdf")};
}

TEST(RemotePopupTest, ParentAloneOffersTheBoardAndSpeedTest) {
    RemoteMenuFacts facts;
    // Versions are written without the dot, so 430 stands for 4.30 and 350 for 3.50.
    facts.version = 430;
    facts.backup = true;
    const auto s = countRemoteSelection({0}, remotePane());
    EXPECT_EQ(s.n, 1);
    EXPECT_TRUE(s.p);
    const auto m = states(planRemotePopup(s, facts).items);
    EXPECT_TRUE(m.at(MenuId::kSpeedTest));
    EXPECT_TRUE(m.at(MenuId::kGetBoard));
    EXPECT_TRUE(m.at(MenuId::kAddBoard));
    EXPECT_FALSE(m.at(MenuId::kRemoteDownload));
    EXPECT_FALSE(m.at(MenuId::kRemoteRename));
    EXPECT_FALSE(m.at(MenuId::kRemoteDelete));
    EXPECT_FALSE(m.at(MenuId::kRemotePlay));

    // Only this fact changes and the selection stays the same, so the speed test is turned off by
    // the TLS stream alone.
    facts.streamTls = true;
    EXPECT_FALSE(states(planRemotePopup(s, facts).items).at(MenuId::kSpeedTest));
}

TEST(RemotePopupTest, BackupLoginToAnOldServiceOpensTheRemoteSubmenu) {
    RemoteMenuFacts facts;
    facts.version = 350;
    facts.backup = true;
    const auto plan = planRemotePopup(countRemoteSelection({3}, remotePane()), facts);
    EXPECT_TRUE(plan.remote);
    EXPECT_TRUE(plan.expert);
    EXPECT_FALSE(plan.admin);
    const auto m = states(plan.items);
    EXPECT_TRUE(m.at(MenuId::kPushFile));
    EXPECT_TRUE(m.at(MenuId::kRemoteCopy));
    EXPECT_FALSE(m.at(MenuId::kRemoteMove));
    // Paste is off here, where no copy marks were set; the test with copyMarks = 2 finds it on.
    EXPECT_FALSE(m.at(MenuId::kRemotePaste));
    EXPECT_TRUE(m.at(MenuId::kRemoteTrim));
    // The hot and top items belong to normal log-ins of 3.62 on: left as the builder made them.
    for (MenuId id : {MenuId::kGetHot, MenuId::kAddHot, MenuId::kClearHot,
                      MenuId::kRemoteDownloadContinue, MenuId::kSetTop})
        EXPECT_EQ(m.count(id), 0u) << norvoc::menuIdValue(id);

    // At 3.19 neither submenu opens, and the push item is absent rather than disabled. The
    // selection is the same as for 3.50, so the version alone makes the difference.
    facts.version = 319;
    const auto older = planRemotePopup(countRemoteSelection({3}, remotePane()), facts);
    EXPECT_FALSE(older.remote);
    EXPECT_FALSE(older.expert);
    EXPECT_EQ(states(older.items).count(MenuId::kPushFile), 0u);
}

TEST(RemotePopupTest, ManyRowsDisablePlayAndCopy) {
    RemoteMenuFacts facts;
    facts.version = 430;
    facts.backup = true;
    facts.admin = true;
    facts.copyMarks = 2;
    // The selection mixes a folder, a video, a text and a picture, so items meant for one entry
    // must go off while those that take several stay on.
    const auto s = countRemoteSelection({1, 2, 3, 4, 99}, remotePane());  // 99 is no entry
    EXPECT_EQ(s.n, 4);
    EXPECT_EQ(s.d, 1);
    EXPECT_EQ(s.f, 3);
    EXPECT_EQ(s.m, 1);
    EXPECT_EQ(s.pic, 1);
    const auto plan = planRemotePopup(s, facts);
    const auto m = states(plan.items);
    EXPECT_FALSE(m.at(MenuId::kRemoteCopy));
    EXPECT_FALSE(m.at(MenuId::kRemotePlay));
    EXPECT_TRUE(m.at(MenuId::kRemotePaste));
    EXPECT_TRUE(m.at(MenuId::kRemoteSync));
    EXPECT_TRUE(m.at(MenuId::kRemoteDownloadContinue));
    EXPECT_EQ(m.count(MenuId::kPushFile), 0u);  // 4.30 has no push files
    // The administrator's items appear only because facts.admin was set above; the earlier test
    // leaves it alone and gets no admin submenu.
    EXPECT_TRUE(plan.admin);
    EXPECT_TRUE(m.at(MenuId::kCrcBenchmark));
    EXPECT_TRUE(m.at(MenuId::kServerBackup));
    EXPECT_EQ(m.count(MenuId::kClearPush), 0u);

    // One picture alone plays; a PDF plays only with a PDF program.
    EXPECT_TRUE(states(planRemotePopup(countRemoteSelection({4}, remotePane()), facts).items)
                    .at(MenuId::kRemotePlay));
    EXPECT_FALSE(states(planRemotePopup(countRemoteSelection({5}, remotePane()), facts).items)
                     .at(MenuId::kRemotePlay));
    // The same PDF row is planned twice with only this fact changed, which ties playing it to the
    // configured program.
    facts.pdfProgram = true;
    EXPECT_TRUE(states(planRemotePopup(countRemoteSelection({5}, remotePane()), facts).items)
                    .at(MenuId::kRemotePlay));
}

TEST(LocalPopupTest, EnablingBySelectionAndService) {
    const std::vector<ZRC_ftpres> pane = {folder(".."), folder("dir"), file("a.txt"),
                                          file("b.txt")};
    struct Case {
        const char* what;
        std::vector<long> rows;
        bool connected, backup;
        int version;
        std::map<MenuId, bool> expected;
    };
    // Each row compares the whole map, so a missing or additional item fails as well as a wrong
    // state. Uploading needs a connection, backup mode and version 3.13 or later: 313 allows it
    // and 312 does not. Renaming needs a single row, so it is off for rows 1 and 2 together.
    // Deleting is a local matter and stays on when disconnected, but neither works on the parent.
    const std::vector<Case> cases = {
        {"parent alone",
         {0},
         true,
         true,
         430,
         {{MenuId::kLocalUpload, false},
          {MenuId::kLocalSync, false},
          {MenuId::kLocalUploadContinue, false},
          {MenuId::kLocalRename, false},
          {MenuId::kLocalDelete, false}}},
        {"a file and a folder",
         {1, 2},
         true,
         true,
         313,
         {{MenuId::kLocalUpload, true},
          {MenuId::kLocalSync, false},
          {MenuId::kLocalUploadContinue, false},
          {MenuId::kLocalRename, false},
          {MenuId::kLocalDelete, true}}},
        {"a folder to 4.13",
         {1},
         true,
         true,
         413,
         {{MenuId::kLocalUpload, true},
          {MenuId::kLocalSync, true},
          {MenuId::kLocalUploadContinue, true},
          {MenuId::kLocalRename, true},
          {MenuId::kLocalDelete, true}}},
        {"3.12 is too old",
         {1},
         true,
         true,
         312,
         {{MenuId::kLocalUpload, false},
          {MenuId::kLocalSync, false},
          {MenuId::kLocalUploadContinue, false},
          {MenuId::kLocalRename, true},
          {MenuId::kLocalDelete, true}}},
        {"not in backup mode",
         {2},
         true,
         false,
         430,
         {{MenuId::kLocalUpload, false},
          {MenuId::kLocalSync, false},
          {MenuId::kLocalUploadContinue, false},
          {MenuId::kLocalRename, true},
          {MenuId::kLocalDelete, true}}},
        {"disconnected, rows past the end ignored",
         {2, 3, 9},
         false,
         true,
         430,
         {{MenuId::kLocalUpload, false},
          {MenuId::kLocalSync, false},
          {MenuId::kLocalUploadContinue, false},
          {MenuId::kLocalRename, false},
          {MenuId::kLocalDelete, true}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(states(planLocalPopup(countLocalSelection(c.rows, pane), c.connected, c.backup,
                                        c.version)),
                  c.expected)
            << c.what;
}

TEST(TaskPopupTest, EnablingByCategory) {
    EXPECT_FALSE(planTaskPopup(-1, true, 430).has_value());  // no category chosen: nothing shown
    EXPECT_FALSE(planTaskPopup(3, true, 430).has_value());
    const std::map<MenuId, bool> failed = {{MenuId::kTaskOpen, false},
                                           {MenuId::kTaskRemove, true},
                                           {MenuId::kTaskRestart, true},
                                           {MenuId::kTaskRestartContinue, true},
                                           {MenuId::kTaskStart, false}};
    // The optional is dereferenced without a check, which is valid only because category 2 has a
    // plan; for -1 or 3 this would be undefined behaviour.
    EXPECT_EQ(states(*planTaskPopup(2, true, 413)), failed);
    auto old = failed;
    // Restarting where a task stopped needs 4.13. One version lower, only this item changes and
    // the plain restart stays on.
    old[MenuId::kTaskRestartContinue] = false;
    EXPECT_EQ(states(*planTaskPopup(2, true, 412)), old);
    const auto waiting = states(*planTaskPopup(0, true, 430));
    EXPECT_TRUE(waiting.at(MenuId::kTaskStart));
    EXPECT_FALSE(waiting.at(MenuId::kTaskRestart));
    // Category and version are as before; the second argument alone turns starting off.
    EXPECT_FALSE(states(*planTaskPopup(0, false, 430)).at(MenuId::kTaskStart));
}

// GoogleTest builds a new fixture for each test, so engine state and options do not carry over.
// The settings filled in here are accepted as they stand, which lets a test break one value and
// know which rule answered.
class ConfigureClientTest : public ::testing::Test {
protected:
    ConfigureClientTest() {
        set.Server_addr = "127.0.0.1";
        set.User_name = "admin";
        set.Pass_word = "secret";
        set.Port_num = 2121;
    }
    ZR_QornClient engine;
    ZRC_MainSetCalss set;
    ZRC_ConfigClass options;
};

TEST_F(ConfigureClientTest, LengthRulesOfTheConnectionTexts) {
    EXPECT_EQ(configureClient(nullptr, set, options), -1);
    struct Case {
        std::string user, pass, rspc;
        int result;
        std::string sentRspc;
    };
    // User name and password must have 1 to 128 characters, or the result is -102 or -103. The
    // response code is treated differently: 127 characters are passed on, but 128 are no error and
    // the engine gets an empty code, with the result still 1.
    const std::vector<Case> cases = {
        {"", "p", "", -102, ""},
        {std::string(129, 'u'), "p", "", -102, ""},
        {std::string(128, 'u'), "p", "code", 1, "code"},
        {"u", "", "", -103, ""},
        {"u", std::string(129, 'p'), "", -103, ""},
        {"u", std::string(128, 'p'), std::string(127, 'r'), 1, std::string(127, 'r')},
        {"u", "p", std::string(128, 'r'), 1, ""},
    };
    for (const Case& c : cases) {
        set.User_name = c.user;
        set.Pass_word = c.pass;
        set.Rspc_code = c.rspc;
        // The old text makes an empty result meaningful: it shows that the code was cleared by the
        // call, so a code from an earlier log-in cannot be sent again.
        std::snprintf(engine.responseCode, sizeof engine.responseCode, "old");
        EXPECT_EQ(configureClient(&engine, set, options), c.result)
            << c.user.size() << "/" << c.pass.size();
        if (c.result == 1) {
            EXPECT_EQ(engine.userName, c.user);
            EXPECT_EQ(engine.responseCode, c.sentRspc);
        }
    }
    // User name and password are valid again, so only the empty address can cause -110.
    set.User_name = "u";
    set.Pass_word = "p";
    set.Server_addr = "";
    EXPECT_EQ(configureClient(&engine, set, options), -110);
}

TEST_F(ConfigureClientTest, OptionsReachTheEngine) {
    options.Http_extend = 1;
    options.Sys_nosyshide = 0;
    options.Command_protect = 1;
    options.Thread_diskio = 0;
    options.Joint_encrypt = 1;
    // The two timeouts differ, so swapping them on the way to the engine would be noticed.
    options.Timeout_connect = 33;
    options.Timeout_command = 44;
    set.SingleT_check = 1;
    set.Backup_check = 1;
    // These two are set on the engine to the opposite of what is expected below. configureClient
    // decides them itself, and values left from before must not survive the call.
    engine.qosOption = 1;
    engine.releasePreviousMap = 0;
    ASSERT_EQ(configureClient(&engine, set, options), 1);
    EXPECT_EQ(engine.slotCount, 3);
    EXPECT_EQ(engine.serverPort, 2121);
    EXPECT_EQ(engine.backupMode, 1);
    EXPECT_EQ(engine.releasePreviousMap, 1);
    EXPECT_EQ(engine.streamExtension, 1);
    EXPECT_EQ(engine.hiddenFiles, 0);
    EXPECT_EQ(engine.commandProtectOption, 1);
    EXPECT_EQ(engine.singleThread, 1);
    EXPECT_EQ(engine.qosOption, 0);
    EXPECT_EQ(engine.diskIoOption, 0);
    EXPECT_EQ(engine.jointCheckOption, 1);
    EXPECT_EQ(engine.connectTimeout, 33);
    EXPECT_EQ(engine.commandTimeout, 44);
}

TEST_F(ConfigureClientTest, RunningSessionIsRefused) {
    ASSERT_EQ(configureClient(&engine, set, options), 1);
    // This has to follow configureClient, after which the count is 3 in the test above. One slot
    // is enough to have a session running.
    engine.slotCount = 1;
    ASSERT_TRUE(engine.StartWorkThreads());
    // Settings are refused with -120 while the worker threads run. After StopAll the same engine
    // accepts them again, so it need not be rebuilt.
    EXPECT_EQ(configureClient(&engine, set, options), -120);
    engine.StopAll();
    EXPECT_EQ(configureClient(&engine, set, options), 1);
}

TEST_F(ConfigureClientTest, MailDnsAccountRules) {
    options.Server_enableddns = 1;
    options.Server_username = "mailer";
    options.Server_password = "mail-pass";
    options.Server_address = "127.0.0.1";
    options.Server_subject = "_Norvo_dnsmail_";
    ASSERT_EQ(configureClient(&engine, set, options), 1);
    struct Case {
        // A pointer to a string member lets each row name the one field it changes, so a single
        // loop covers all four texts.
        std::string ZRC_ConfigClass::*field;
        std::string value;
        int result;
    };
    // The upper limits are 128 characters for the user name, 256 for the address and 200 for the
    // subject; one more is refused. An empty text is refused too, and each field has its own code
    // from -111 to -114.
    const std::vector<Case> cases = {
        {&ZRC_ConfigClass::Server_username, "", -111},
        {&ZRC_ConfigClass::Server_username, std::string(129, 'u'), -111},
        {&ZRC_ConfigClass::Server_username, std::string(128, 'u'), 1},
        {&ZRC_ConfigClass::Server_password, "", -112},
        {&ZRC_ConfigClass::Server_password, std::string(129, 'p'), -112},
        {&ZRC_ConfigClass::Server_address, "", -113},
        {&ZRC_ConfigClass::Server_address, std::string(257, 'a'), -113},
        {&ZRC_ConfigClass::Server_address, std::string(256, 'a'), 1},
        {&ZRC_ConfigClass::Server_subject, "", -114},
        {&ZRC_ConfigClass::Server_subject, std::string(201, 's'), -114},
        {&ZRC_ConfigClass::Server_subject, std::string(200, 's'), 1},
    };
    for (const Case& c : cases) {
        // Every row starts from the accepted options, so a bad value from one row cannot cause the
        // result of the next.
        ZRC_ConfigClass o = options;
        o.*c.field = c.value;
        EXPECT_EQ(configureClient(&engine, set, o), c.result) << c.value.size();
    }
    // The account reaches the engine's mailbox client; a check key of 129 bytes goes empty.
    options.Server_port = 1995;
    options.Server_maxmails = 12;
    options.Server_encrypt = std::string(129, 'k');
    ASSERT_EQ(configureClient(&engine, set, options), 1);
    // The pointer is read again after further configureClient calls, so the engine must keep the
    // same mailbox client and change it in place.
    const ZR_SmtpPop3Client* mail = engine.pop3();
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->enabled, 1);
    EXPECT_EQ(mail->port, 1995);
    EXPECT_EQ(mail->examinedCount, 12);
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(mail->userName, "mailer");
    EXPECT_EQ(mail->password, "mail-pass");
    EXPECT_STREQ(mail->serverAddress, "127.0.0.1");
    EXPECT_STREQ(mail->subject, "_Norvo_dnsmail_");
    EXPECT_STREQ(mail->checkKey, "");
    options.Server_encrypt = "key-1";
    ASSERT_EQ(configureClient(&engine, set, options), 1);
    EXPECT_STREQ(mail->checkKey, "key-1");

    // With the mail account switched off its length rules no longer apply: the empty user name
    // that gave -111 above is now accepted. The mailbox client is still updated, so the former
    // name does not stay behind in it.
    options.Server_enableddns = 0;
    options.Server_username.clear();
    EXPECT_EQ(configureClient(&engine, set, options), 1);
    EXPECT_EQ(mail->enabled, 0);
    EXPECT_STREQ(mail->userName, "");
}

}  // namespace

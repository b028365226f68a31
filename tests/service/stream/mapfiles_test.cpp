// The map table on its own: keys and their position encoding, extensions, MIME types and
// subtitles, the binding of short maps, long-map limits, marks, and the upkeep passes driven
// by an injected clock.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "service/stream/mapfiles.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

int64_t gNow = 1700000000;
int64_t testClock() {
    return gNow;
}

// The session lookup of the stream service, as a test steers it: session 3 serves the
// positions marked here.
bool gServed[kMapTableMax];
int lookup(int, int position, uint32_t, bool, void*) {
    return gServed[position] ? 3 : -1;
}

const uint8_t kClientV4[16] = {1, 0, 0, 127};
const uint8_t kOtherV4[16] = {2, 0, 0, 127};
const uint8_t kClientV6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

class MapTable : public ::testing::Test {
protected:
    void SetUp() override {
        gNow = 1700000000;
        std::memset(gServed, 0, sizeof gServed);
        ASSERT_TRUE(temp_.ok());
        folder_ = temp_.path().string();
        maps_.clock = &testClock;
        maps_.sessionLookup = &lookup;
        maps_.tableSize = 64;
        ASSERT_TRUE(maps_.start());
    }

    std::string file(const std::string& name, std::size_t size = 100) {
        std::string p = folder_ + "/" + name;
        norvo_test::writeBytes(p, std::string(size, 'x'));
        return p;
    }
    int addShort(const std::string& path, ZR_MapKeys& k, char* ext = nullptr, bool probe = false,
                 char* sub = nullptr) {
        return maps_.addMap(path.c_str(), true, false, false, kClientV4, k, ext, probe, sub);
    }
    int addLong(const std::string& path, ZR_MapKeys& k) {
        return maps_.addMap(path.c_str(), true, false, true, kClientV4, k, nullptr, false, nullptr);
    }
    int find(const ZR_MapKeys& k, const char* ext, const uint8_t* address = kClientV4,
             bool v4 = true, std::string* path = nullptr, int64_t* size = nullptr,
             std::string* mime = nullptr) {
        char p[kMapPathMax + 1], m[kMapMimeMax + 1];
        uint32_t serial = 0;
        int64_t s = 0;
        int r = maps_.findMap(k, ext, 3, v4, address, p, serial, s, m);
        if (r >= 0) {
            if (path) *path = p;
            if (size) *size = s;
            if (mime) *mime = m;
        }
        return r;
    }
    // n upkeep passes, 30 seconds apart.
    void passes(int n) {
        for (int i = 0; i < n; ++i) {
            gNow += 30;
            maps_.maintain();
        }
    }
    bool present(int pos) const { return maps_.entries()[pos].used.load() != 0; }

    norvo_test::TempFolder temp_{"maps"};
    std::string folder_;
    ZR_MapFiles maps_;
};

TEST_F(MapTable, KeysEncodeThePositionAndDifferEveryTime) {
    const std::string p = file("a.mp4");
    ZR_MapKeys a, b;
    int pa = addShort(p, a), pb = addShort(p, b);
    ASSERT_EQ(pa, 0);
    ASSERT_EQ(pb, 1);
    for (auto [k, pos] : {std::pair{a, pa}, std::pair{b, pb}}) {
        EXPECT_EQ(ZR_MapFiles::positionOf(k.dir64), pos);
        EXPECT_GE(k.dir64, 2000u);
        EXPECT_NE(k.unicode, 0u);
        EXPECT_NE(k.hash & 0xFFFFFFFFu, 0u);
        EXPECT_NE(k.hash >> 32, 0u);
    }
    EXPECT_NE(a.unicode, b.unicode);
    EXPECT_NE(a.hash, b.hash);
    EXPECT_NE(a.dir64 >> 16, b.dir64 >> 16);
}

TEST_F(MapTable, ExtensionsMimeTypesAndVideo) {
    struct Row {
        const char* name;
        int level;
        const char* ext;
        const char* mime;
        bool video;
    };
    const Row rows[] = {
        {"movie.MKV", 10, "MKV", "", true},
        {"clip.MP4", 5, "MP4", "video/mp4", true},
        {"clip.mp4", 4, "mp4", "", true},
        {"book.epub", 9, "epub", "", false},
        {"book.epub", 10, "epub", "application/epub+zip", false},
        {"notes.md", 1, "md", "text/plain", false},
        {"sheet.xlm", 4, "xlm", "text/xml", false},
        {"sheet.xml", 10, "xml", "", false},
        {"noext", 10, "", "", false},
        {"dot.", 10, "", "", false},
        {"seven.abcdefg", 10, "", "", false},
        {"dash.a-b", 10, "", "", false},
        {"page.html", 0, "html", "", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " level " + std::to_string(r.level));
        maps_.mimeLevel = r.level;
        ZR_MapKeys k;
        char ext[kMapExtensionMax + 2];
        int pos = addShort(file(r.name), k, ext);
        ASSERT_GE(pos, 0);
        EXPECT_STREQ(ext, r.ext);
        EXPECT_STREQ(maps_.entries()[pos].mime, r.mime);
        EXPECT_EQ(maps_.entries()[pos].video != 0, r.video);
    }
}

TEST_F(MapTable, AddRefusals) {
    ZR_MapKeys k;
    EXPECT_EQ(addShort("", k), kMapBadPathLength);
    EXPECT_EQ(addShort(std::string(1280, 'a'), k), kMapBadPathLength);
    EXPECT_EQ(addShort(folder_ + "/missing", k), kMapNotAFile);
    EXPECT_EQ(addShort(folder_, k), kMapNotAFile);
    EXPECT_EQ(addShort(file("empty.bin", 0), k), kMapEmptyFile);
    ZR_MapFiles idle;
    EXPECT_EQ(idle.addMap(file("a.bin").c_str(), true, false, false, kClientV4, k, nullptr, false,
                          nullptr),
              kMapNotStarted);
}

TEST_F(MapTable, LongMapsAreLimitedToAQuarterAndOnePerFile) {
    ZR_MapKeys k;
    const std::string same = file("same.bin");
    ASSERT_GE(addLong(same, k), 0);
    EXPECT_EQ(addLong(same, k), kMapLongExists);
    for (int i = 1; i < 17; ++i) ASSERT_GE(addLong(file("l" + std::to_string(i)), k), 0) << i;
    EXPECT_EQ(addLong(file("l17"), k), kMapLongFull);
    EXPECT_TRUE(maps_.removeLongByPath(same.c_str()));
    EXPECT_FALSE(maps_.removeLongByPath(same.c_str()));
    EXPECT_GE(addLong(same, k), 0);
}

// Short maps never push the administrator's long maps out: a full table refuses them.
TEST_F(MapTable, AFullTableRefusesShortMapsAndKeepsItsLongMaps) {
    ZR_MapKeys k, first;
    const std::string p = file("f.bin");
    ASSERT_GE(addLong(file("l0"), first), 0);
    for (int i = 1; i < 10; ++i) ASSERT_GE(addLong(file("l" + std::to_string(i)), k), 0);
    for (int i = 10; i < 64; ++i) ASSERT_GE(addShort(p, k), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(addShort(p, k), kMapTableFull);
    EXPECT_EQ(maps_.longCount.load(), 10);
    EXPECT_GE(find(first, nullptr, kOtherV4), 0);
    // The upkeep of the crowded table makes room by removing the short maps nobody plays.
    passes(20);
    EXPECT_EQ(maps_.longCount.load(), 10);
    EXPECT_EQ(maps_.shortCount.load(), 0);
    EXPECT_GE(addShort(p, k), 0);
}

// One owner (an account) holds a bounded number of short maps; other owners' maps do not
// count against it, maps it gave up (marked, as each MAPF marks the one before) do until they
// are removed: an account mapping file after file cannot fill the table with marked maps.
TEST_F(MapTable, ShortMapsPerOwnerAreBounded) {
    ZR_MapKeys k, firstOfA;
    const std::string p = file("f.bin");
    auto add = [&](uint64_t owner, ZR_MapKeys& keys) {
        return maps_.addMap(p.c_str(), true, false, false, kClientV4, keys, nullptr, false, nullptr,
                            0, owner);
    };
    const int firstPos = add(7, firstOfA);
    ASSERT_GE(firstPos, 0);
    for (int i = 1; i < kMapShortPerAccount; ++i) ASSERT_GE(add(7, k), 0) << i;
    EXPECT_EQ(add(7, k), kMapSessionFull);
    EXPECT_GE(add(8, k), 0);
    ASSERT_TRUE(maps_.markShort(firstPos, firstOfA));
    EXPECT_EQ(add(7, k), kMapSessionFull);
    passes(20);  // the upkeep removes the marked map (and the others nobody plays)
    EXPECT_FALSE(present(firstPos));
    EXPECT_GE(add(7, k), 0);
}

TEST_F(MapTable, ShortMapsAreBoundToTheirClient) {
    ZR_MapKeys k;
    int pos = addShort(file("v.mp4"), k);
    ASSERT_GE(pos, 0);
    std::string path, mime;
    EXPECT_EQ(find(k, "mp4", kClientV4, true, &path, nullptr, &mime), pos);
    EXPECT_EQ(path, folder_ + "/v.mp4");
    EXPECT_EQ(mime, "video/mp4");
    EXPECT_EQ(find(k, "mp4", kOtherV4), kFindIpv4Address);
    EXPECT_EQ(find(k, "mp4", kClientV6, false), kFindFamily);
    ZR_MapKeys v6k;
    int p6 = maps_.addMap(file("w.mp4").c_str(), false, false, false, kClientV6, v6k, nullptr,
                          false, nullptr);
    EXPECT_EQ(find(v6k, "mp4", kOtherV4, false), kFindIpv6Address);
    EXPECT_EQ(find(v6k, "mp4", kClientV6, false), p6);
    ZR_MapKeys wrong = k;
    wrong.hash ^= 1;
    EXPECT_EQ(find(wrong, "mp4"), kFindKeys);
    EXPECT_EQ(find(k, ""), kFindNoExtension);
    EXPECT_EQ(find(k, "avi", kClientV4, true, nullptr, nullptr, &mime), pos);
    EXPECT_EQ(mime, "");
    // Removed, then refilled by another map.
    gNow += 120;
    maps_.removeIdle();
    ASSERT_GE(maps_.removeSessionTimeout(), 1);
    EXPECT_EQ(find(k, "mp4"), kFindUnused);
    ZR_MapKeys again;
    ASSERT_EQ(addShort(file("v.mp4"), again), pos);
    EXPECT_EQ(find(k, "mp4"), kFindKeys);
}

TEST_F(MapTable, SubtitlesBesideAVideo) {
    file("a.mkv", 5000);
    file("a.srt", 0);
    file("a.ass", 300);
    ZR_MapKeys k;
    char ext[8], sub[4];
    int pos = addShort(folder_ + "/a.mkv", k, ext, true, sub);
    ASSERT_GE(pos, 0);
    EXPECT_STREQ(sub, "ass");
    std::string path;
    int64_t size = 0;
    EXPECT_EQ(find(k, "ass", kClientV4, true, &path, &size), pos);
    EXPECT_EQ(path, folder_ + "/a.ass");
    EXPECT_EQ(size, 300);
    EXPECT_EQ(find(k, "mkv", kClientV4, true, &path, &size), pos);
    EXPECT_EQ(size, 5000);
    // Without the probe, or for a file that is no video, no subtitle is looked for.
    EXPECT_GE(addShort(folder_ + "/a.mkv", k, ext, false, sub), 0);
    EXPECT_STREQ(sub, "");
}

TEST_F(MapTable, MarksByUrl) {
    ZR_MapKeys k;
    char ext[8];
    int pos = addShort(file("m.mp4"), k, ext);
    char url[kMapUrlMax + 1];
    ASSERT_GT(ZR_MapFiles::formatUrl(url, sizeof url, k, ""), 0);
    const std::string bare = url;
    EXPECT_EQ(maps_.markByUrl(""), -1);
    EXPECT_EQ(maps_.markByUrl("12345"), -3);
    EXPECT_EQ(maps_.markByUrl("1/xx_1_2"), -4);
    EXPECT_EQ(maps_.markByUrl(bare.c_str()), -29);
    EXPECT_EQ(maps_.markByUrl((bare + ".mkv").c_str()), -23);
    EXPECT_EQ(maps_.markByUrl((bare + ".mp").c_str()), -22);
    EXPECT_FALSE(maps_.entries()[pos].marked.load());
    EXPECT_EQ(maps_.markByUrl((bare + ".").c_str()), pos);
    EXPECT_EQ(maps_.markByUrl((bare + ".mp4").c_str()), pos);
    EXPECT_TRUE(maps_.entries()[pos].marked.load());
    ZR_MapKeys lk;
    int lp = addLong(file("long.mp4"), lk);
    ZR_MapFiles::formatUrl(url, sizeof url, lk, "mp4");
    EXPECT_EQ(maps_.markByUrl(url), -20);
    EXPECT_FALSE(maps_.markShort(lp, lk));
    EXPECT_TRUE(maps_.markShort(pos, k));
}

TEST_F(MapTable, LongMapsAreNotServedPastTheirLife) {
    maps_.timeoutLongmap = 3601;
    ZR_MapKeys k;
    int pos = addLong(file("l.txt"), k);
    EXPECT_EQ(find(k, "txt", kOtherV4), pos);
    EXPECT_EQ(find(k, "txt", kClientV6, false), pos);
    gNow += 3601;
    EXPECT_EQ(find(k, "txt"), kFindExpired);
    EXPECT_TRUE(present(pos));
    // The periodic expiry runs 61440 seconds after the last one.
    passes(1);
    EXPECT_TRUE(present(pos));
    gNow += 61440;
    passes(1);
    EXPECT_FALSE(present(pos));
}

TEST_F(MapTable, UpkeepRemovesShortMapsThatNobodyPlays) {
    ZR_MapKeys never, played, marked, large;
    int pn = addShort(file("never.bin"), never);
    int pp = addShort(file("played.bin"), played);
    int pm = addShort(file("marked.bin"), marked);
    int pl = addShort(file("large.bin", kMapLargeFile + 1), large);
    ASSERT_EQ(find(played, "bin"), pp);
    ASSERT_EQ(find(large, "bin"), pl);
    ASSERT_TRUE(maps_.markShort(pm, marked));
    // While a stream session serves them, played maps stay with out-times 0.
    gServed[pp] = gServed[pl] = true;
    passes(20);
    EXPECT_TRUE(present(pp));
    EXPECT_TRUE(present(pl));
    EXPECT_EQ(maps_.entries()[pp].outTimes.load(), 0);
    // The unplayed, unmarked map went at its twelfth look, the marked one after its sixth.
    EXPECT_FALSE(present(pn));
    EXPECT_FALSE(present(pm));
    // Once nobody serves them: 12 passes for a small file, 20 for one above 36 MiB.
    gServed[pp] = gServed[pl] = false;
    ASSERT_EQ(find(large, "bin"), pl);  // a request in between keeps the no-play rule away
    passes(11);
    EXPECT_TRUE(present(pp));
    passes(1);
    EXPECT_FALSE(present(pp));
    EXPECT_TRUE(present(pl));
    passes(8);
    EXPECT_FALSE(present(pl));
    EXPECT_EQ(maps_.shortCount.load(), 0);
}

TEST_F(MapTable, AnUnplayedShortMapGoesAboutSevenMinutesAfterItWasAdded) {
    ZR_MapKeys k;
    int pos = addShort(file("n.bin"), k);
    int passesSeen = 0;
    while (present(pos) && passesSeen < 40) {
        passes(1);
        ++passesSeen;
    }
    // First looked at more than 90 seconds after the add (the fourth pass), gone at the
    // twelfth look.
    EXPECT_EQ(passesSeen, 3 + 12);
}

TEST_F(MapTable, StagedRemovalsWhenTheTableFillsUp) {
    ZR_MapKeys k;
    for (int i = 0; i < 16; ++i) ASSERT_GE(addLong(file("l" + std::to_string(i)), k), 0);
    const std::string p = file("s.bin");
    for (int i = 0; i < 31; ++i) ASSERT_GE(addShort(p, k), 0);
    passes(1);
    EXPECT_EQ(maps_.longCount.load(), 16);  // 47 entries: below three quarters
    ASSERT_GE(addShort(p, k), 0);
    passes(1);
    // Three quarters full: the staged pass looks for short maps to remove (none is marked or
    // idle yet) and leaves the long ones.
    EXPECT_EQ(maps_.longCount.load(), 16);
    EXPECT_EQ(maps_.shortCount.load(), 32);
}

TEST_F(MapTable, ShortMapsGoWhenNoRequestFindsOneForFifteenMinutes) {
    ZR_MapKeys k;
    int pos = addShort(file("s.bin"), k);
    ASSERT_EQ(find(k, "bin"), pos);
    gServed[pos] = true;  // still served: only the no-play rule can remove it
    passes(30);
    EXPECT_TRUE(present(pos));
    passes(1);
    EXPECT_FALSE(present(pos));
}

TEST_F(MapTable, StatusLines) {
    char line[1001];
    ZR_MapFiles idle;
    EXPECT_GT(idle.listEntry(0, line, sizeof line), 0);
    EXPECT_STREQ(line, "200 map file not ready.\r\n");
    maps_.listEntry(64, line, sizeof line);
    EXPECT_STREQ(line, "200 out of range [max:64]\r\n");
    maps_.listEntry(5, line, sizeof line);
    EXPECT_STREQ(line, "200 5 [max:64] item not active\r\n");
    EXPECT_EQ(maps_.listEntryNext(5, line), 0);
    ZR_MapKeys k;
    int pos = addShort(file("x"), k);
    ASSERT_GT(maps_.listEntryNext(pos, line), 0);
    char url[kMapUrlMax + 1];
    ZR_MapFiles::formatUrl(url, sizeof url, k, "");
    const std::string text = line;
    EXPECT_EQ(text.rfind("200-0 [max:64] serial=", 0), 0u) << text;
    EXPECT_NE(text.find(" ssl=0 ip=4 long map=0 "), std::string::npos) << text;
    EXPECT_NE(text.find(" filesize=100 url=" + std::string(url) + ".  \r\n"), std::string::npos)
        << text;
}

}  // namespace

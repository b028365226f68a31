// File-list entries: their order under every sort mode and the file type of a name.
#include "client/engine/ftpres.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Size and time are both 0, so two folders tie on them unless a test changes a field afterwards,
// as SortCases does with time.
ZRC_ftpres folder(const std::string& n) {
    return ZRC_ftpres(1, kTypeFolder, 0, 0, n);
}
// The entry is default-built and then assigned, which exercises the assignment operator too. The
// type goes in as kTypeUnclassified; the mode 4 cases rely on it being worked out from the name's
// extension.
ZRC_ftpres file(const std::string& n, int64_t size, int64_t time) {
    ZRC_ftpres e;
    e = ZRC_ftpres(1, kTypeUnclassified, size, time, n);
    return e;
}

// The comparison of entries depends on the global ListSortMode, so it is set before the sort and
// put back to 0 afterwards, or the mode would leak into later sorts. The list is taken by value,
// which leaves the caller's order alone, and the stable sort keeps equal entries in input order.
std::vector<std::string> sorted(std::vector<ZRC_ftpres> v, int mode) {
    ListSortMode = mode;
    std::stable_sort(v.begin(), v.end());
    ListSortMode = 0;
    std::vector<std::string> names;
    for (const auto& e : v) names.push_back(e.name);
    return names;
}

TEST(FtpRes, SortCases) {
    const std::vector<ZRC_ftpres> mixed = {file("z.txt", 5, 2), folder("b"), file("y.mp3", 9, 1),
                                           folder(".."), folder("A")};
    std::vector<ZRC_ftpres> timed = mixed;
    // The folder ".." keeps time 0, so the folders run 0, 10, 20. The files' times, 1 and 2, are
    // lower than those of A and b, so the mode 3 case fails if time is compared before folders are
    // put first.
    timed[1].time = 20;  // b
    timed[4].time = 10;  // A
    struct Case {
        const char* what;
        std::vector<ZRC_ftpres> entries;
        int mode;
        std::vector<std::string> order;
    } cases[] = {
        {"mode 3: folders by time, then files by time",
         timed,
         3,
         {"..", "A", "b", "y.mp3", "z.txt"}},
        {"mode 2: folders by name, files by size", mixed, 2, {"..", "A", "b", "z.txt", "y.mp3"}},
        {"mode 0: shorter first",
         {file("ab.txt", 1, 1), file("a.txt", 1, 1)},
         0,
         {"a.txt", "ab.txt"}},
        {"mode 0: equal length by name",
         {file("B.txt", 1, 1), file("a.txt", 1, 1)},
         0,
         {"a.txt", "B.txt"}},
        {"mode 1: by name, case folded",
         {file("b", 1, 1), file("A", 1, 1), folder("c")},
         1,
         {"c", "A", "b"}},
        {"mode 4: type first", {file("m.mkv", 1, 1), file("noext", 1, 1)}, 4, {"noext", "m.mkv"}},
        {"mode 4: same type by name",
         {file("b.txt", 1, 1), file("A.md", 1, 1)},
         4,
         {"A.md", "b.txt"}},
        {"negative mode: type then name",
         {file("b.mp3", 1, 1), file("a.mkv", 1, 1)},
         -2,
         {"a.mkv", "b.mp3"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sorted(c.entries, c.mode), c.order) << c.what;
}

// std::sort has undefined behaviour when the comparison is not a strict weak ordering, so a slip
// in one mode could crash or scramble a long list rather than just misplace an entry.
TEST(FtpRes, SortIsAStrictWeakOrderingInEveryMode) {
    std::mt19937 g(11);
    const char* names[] = {"..",       "a", "A",        "b.txt",   "B.TXT",
                           "clip.mp4", "x", "song.mp3", "doc.pdf", "zz"};
    std::vector<ZRC_ftpres> v;
    for (int i = 0; i < 100000; ++i) {
        ZRC_ftpres e;
        const bool isFolder = g() % 4 == 0;
        // Few distinct names, sizes and times among 100000 entries force many ties, where a
        // comparison is most likely to contradict itself. The optional digit lands after the
        // extension, so "b.txt" can become "b.txt3".
        e = ZRC_ftpres(
            1, isFolder ? kTypeFolder : kTypeUnclassified, g() % 50, g() % 50,
            std::string(names[g() % 10]) + (g() % 3 == 0 ? std::to_string(g() % 7) : ""));
        v.push_back(e);
    }
    for (int mode = 0; mode <= 4; ++mode) {
        ListSortMode = mode;
        std::vector<ZRC_ftpres> s = v;
        std::sort(s.begin(), s.end());
        // Equal neighbours are allowed; only a later entry that compares less than the one before
        // it fails.
        for (size_t i = 1; i < s.size(); ++i)
            ASSERT_FALSE(s[i] < s[i - 1]) << "mode " << mode << " at " << i;
        // Irreflexivity and asymmetry over a sample.
        for (size_t i = 0; i + 1 < 2000; ++i) {
            ASSERT_FALSE(v[i] < v[i]);
            ASSERT_FALSE(v[i] < v[i + 1] && v[i + 1] < v[i]);
        }
    }
    ListSortMode = 0;
}

TEST(FtpRes, FileTypesByExtension) {
    const std::pair<int, const char*> lists[] = {
        {1,
         ".yuv .y4m .m2ts .m2t .mts .mtv .ts .tsv .tsa .tts .trp .mpeg .mpg .mpe .mpeg2 .m1v .m2v "
         ".mp2v .mpv "
         ".vob .vro .evob .evo .mpeg4 .m4v .mp4 .mp4v .mpg4 .h264 .avc .x264 .264 .hevc .h265 "
         ".x265 .265 .ogv "
         ".ogm .ogx .mkv .mk3d .webm .avi .vfw .divx .3iv .xvid .nut .flic .fli .flc .nsv .gxf "
         ".mxf .wm .wmv "
         ".asf .dvr-ms .dvr .wtv .dv .hdv .flv .f4v .qt .mov .hdmov .rm .rmvb .3gpp .3gp .3gp2 "
         ".3g2 .iso .dat"},
        {2,
         ".ac3 .a52 .eac3 .mlp .dts .dts-hd .dtshd .true-hd .thd .truehd .thd+ac3 .tta .pcm .wav "
         ".aiff .aif "
         ".aifc .amr .awb .au .snd .lpcm .ape .wv .shn .adts .adt .mpa .m1a .m2a .mp1 .mp2 .mp3 "
         ".m4a .aac .flac "
         ".oga .ogg .opus .spx .mka .weba .wma .f4a .ra .ram .3ga .3ga2 .ay .gbs .gym .hes .kss "
         ".nsf .nsfe .sap "
         ".spc .vgm .vgz .m3u .m3u8 .pls .cue"},
        {3, ".pdf"},
        {4, ".jpg .jpeg .png .bmp .pcx .pnm .tiff .tga"},
        {5, ".txt .htm .html .doc .md"},
        {7, ".gif .svg .hdr .raw .psd .tif .xpm"},
        {8, ".exe .com .msc"},
    };
    // Indexed directly by type, so the highest type in the lists, 8, needs nine elements.
    int count[9] = {};
    for (const auto& [type, exts] : lists) {
        std::string all = exts;
        size_t at = 0;
        while (at < all.size()) {
            // find gives npos for the last word, and min turns that into the end of the string. In
            // ".gif .svg" the first word spans 0 to 4 and the next starts at 5.
            const size_t end = std::min(all.find(' ', at), all.size());
            const std::string ext = all.substr(at, end - at);
            EXPECT_EQ(GetFileTypeByExt(("name" + ext).c_str()), type) << ext;
            ++count[type];
            at = end + 1;
        }
    }
    // The counts guard the lists themselves: adjacent string literals are joined, so a lost
    // trailing space would merge two extensions into one and lower the total.
    EXPECT_EQ(count[1], 75);
    EXPECT_EQ(count[2], 63);
    struct Case {
        const char* name;
        int type;
    } cases[] = {{"Movie.MKV", 1},
                 {"archive.tar.gz", -1},
                 {"noext", -1},
                 {"a.b c", -1},
                 {"x.longext12", -1},
                 {".mp3", 2},
                 {"", -1},
                 {"a.", -1},
                 {"dir.mp4/f", -1},
                 {"x.mp", -1}};
    for (const auto& c : cases) EXPECT_EQ(GetFileTypeByExt(c.name), c.type) << c.name;
    EXPECT_EQ(GetFileTypeByExt(nullptr), -1);

    ZRC_ftpres e;
    e = ZRC_ftpres(0, kTypeUnclassified, 3, 4, "clip.mp4");
    EXPECT_EQ(e.type, 1);
    ZRC_ftpres copy(e);
    // Self-assignment must not clear the name before copying it.
    copy = copy;
    EXPECT_EQ(copy.name, "clip.mp4");
}

}  // namespace

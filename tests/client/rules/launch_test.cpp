// Command lines built from the programs' templates, the stream address and subtitle name
// rules, starting a program, the temporary folder's emptying and the media-player search.
#include "client/rules/launch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/client/mainwindow/recorder.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// The address holds no blank, quote or mark of its own, so every split in the expected words comes
// from the template.
const std::string kUrl = "http://127.0.0.1:8090/f/ab12/film.mkv";

struct TemplateCase {
    const char* programTemplate;
    std::string file;
    Words expected;
};

// The rows fix how a template is cut: runs of blanks separate words, quotes group blanks and are
// dropped, and an empty pair of quotes still yields an empty word. A mark inside a word is
// replaced in place, and a template without one passes through without the file.
TEST(LaunchTemplate, WordsAndMarks) {
    // The value contains the mark itself. Two marks must give two plain copies of it; replacing
    // again in the result would expand the marks that came in with the value.
    const std::string marked = "http://h/?Filename?x";
    const TemplateCase cases[] = {
        {"--fs \"?Filename?\" x?Filename?y", kUrl, {"--fs", kUrl, "x" + kUrl + "y"}},
        {"", kUrl, {kUrl}},  // an empty template is the default one
        {"\"?Filename?\"", kUrl, {kUrl}},
        {"  -a   ?Filename?  ", kUrl, {"-a", kUrl}},
        {"--title \"two words\" \"\" ?Filename?", kUrl, {"--title", "two words", "", kUrl}},
        {"-x", kUrl, {"-x"}},
        // what the value brings in is not substituted again
        {"?Filename??Filename?", marked, {marked + marked}},
        {"pre?Filename", kUrl, {"pre?Filename"}},
    };
    for (const TemplateCase& c : cases)
        EXPECT_EQ(launch::programArguments(c.programTemplate, c.file), c.expected)
            << "template [" << c.programTemplate << "]";
}

// The path has a blank and still ends up in one word, with or without quotes around the mark, so
// the cut into words may not see the value. Unlike programArguments, which leaves "-x" as it is, a
// template without a mark falls back to the --sub-file form.
TEST(LaunchTemplate, SubtitleArgumentIsOneWord) {
    const std::string path = "/tmp/with blank/NV_Data/temp/film.srt";
    EXPECT_EQ(launch::subtitleArguments("", path), Words{"--sub-file=" + path});
    EXPECT_EQ(launch::subtitleArguments("x", path), Words{"--sub-file=" + path});
    EXPECT_EQ(launch::subtitleArguments("--sub \"?Filename?\"", path), (Words{"--sub", path}));
    EXPECT_EQ(launch::subtitleArguments("--sub=?Filename?", path), Words{"--sub=" + path});
}

TEST(LaunchAddress, OnlyPlainWebAddressesOfTheirLength) {
    const std::string longest = "http://h/" + std::string(1200 - 9, 'a');
    const struct {
        std::string address;
        bool usable;
    } cases[] = {
        {kUrl, true},
        {"https://h/a", true},   // 11 bytes
        {"http://h/a", false},   // 10 bytes
        {longest, true},         // 1200 bytes
        {longest + "a", false},  // 1201 bytes
        {"ftp://host/film.mkv", false},
        {"HTTP://host/film.mkv", false},
        {"file:///etc/passwd", false},
        {"http://h/a b.mkv", false},
        {"http://h/a\".mkv", false},
        {"http://h/a\tb.mkv", false},
        {"http://h/a\nb.mkv", false},
        {"http://h/a\x7f.mkv", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launch::isUsableStreamAddress(c.address), c.usable) << c.address;
}

// The name is what follows the last slash, with unsuitable characters dropped rather than
// replaced: "a b;$(id).srt" becomes "abid.srt". Percent codes are not decoded, so "%2e%2e" loses
// just its percent signs. A result of "." or ".." is given as empty, as is an address without a
// slash, and 200 characters are cut to 128.
TEST(LaunchSubtitle, LocalNameIsReducedToSafeCharacters) {
    const struct {
        std::string address;
        std::string name;
    } cases[] = {
        {"http://h:8090/s/k/film.srt", "film.srt"},
        {"http://h/s/../../x", "x"},
        {"../../x", "x"},
        {"http://h/s/a b;$(id).srt", "abid.srt"},
        {"http://h/s/..", ""},
        {"http://h/s/.", ""},
        {"http://h/s/", ""},
        {"http://h/s/%2e%2e", "2e2e"},
        {"no-slash.srt", ""},
        {"http://h/" + std::string(200, 'n'), std::string(128, 'n')},
    };
    for (const auto& c : cases) EXPECT_EQ(launch::subtitleFileName(c.address), c.name) << c.address;
}

// The file value is full of shell syntax. A shell between the client and the program would split
// or expand it, and the recorded words would then differ from args.
TEST(LaunchProgram, PassesTheWordsAsTheyAre) {
    norvo_test::TempFolder temp;
    const std::string record = temp.file("args"), program = temp.file("recorder");
    ASSERT_TRUE(clienttest::writeRecordingProgram(program, record));
    const Words args =
        launch::programArguments("--fs \"?Filename?\" x?Filename?y", "http://h/a;b|$(c)`d`");
    std::string why;
    ASSERT_TRUE(launch::startProgram(program, args, why)) << why;
    EXPECT_EQ(clienttest::takeRecord(record), args);

    // A program that cannot be started has to be reported to the caller, with a reason in why.
    EXPECT_FALSE(launch::startProgram(temp.file("no-such-program"), args, why));
    EXPECT_FALSE(why.empty());
}

TEST(LaunchTempFolder, RemovesFilesAndLinksOnly) {
    norvo_test::TempFolder temp;
    const std::string folder = temp.file("temp");
    fs::create_directories(folder + "/sub");
    norvo_test::writeBytes(folder + "/sub/kept.txt", "k");
    norvo_test::writeBytes(folder + "/old.srt", "s");
    norvo_test::writeBytes(temp.file("target.txt"), "t");
    // Both links lead out of the folder, so following one instead of removing it would harm
    // target.txt, which is read again below.
    fs::create_symlink(temp.file("target.txt"), folder + "/link");
    fs::create_directory_symlink(temp.file("."), folder + "/dirlink");

    // The three are old.srt, link and dirlink; sub is neither counted nor entered.
    EXPECT_EQ(launch::clearFolderFiles(folder + "/"), 3);
    // symlink_status looks at the entry itself, where a plain exists would answer for a link's
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/old.srt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/dirlink")));
    EXPECT_EQ(norvo_test::readBytes(temp.file("target.txt")), "t");
    EXPECT_EQ(norvo_test::readBytes(folder + "/sub/kept.txt"), "k");
    // A missing folder gives -1, which cannot be mistaken for a count.
    EXPECT_EQ(launch::clearFolderFiles(temp.file("missing")), -1);
}

// Data folders with desktop entries and a PATH folder of fake players, none of the host's.
class PlayerSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"user/applications", "system/applications", "bin", "other"})
            fs::create_directories(temp_.file(f));
        // The order matters: the user's folder comes first, so its entries are listed earlier and
        // hide system entries of the same name. "other" is in neither list, so a program there is
        // reached just by a full path.
        search_.dataFolders = {temp_.file("user"), temp_.file("system")};
        search_.pathFolders = {temp_.file("bin")};
    }
    // Writes a small script and returns its full path. Without the executable flag the file
    // differs in its permissions alone.
    std::string program(const std::string& rel, bool executable = true) {
        const std::string path = temp_.file(rel);
        norvo_test::writeBytes(path, "#!/bin/sh\n");
        fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read);
        return path;
    }
    // The extra lines go into the main group. The second group has an Exec line of its own, so a
    // reader that ran past the main group would pick up /bin/false.
    void entry(const std::string& rel, const std::string& exec, const std::string& extra) {
        norvo_test::writeBytes(temp_.file(rel), "[Desktop Entry]\nType=Application\nExec=" + exec +
                                                    "\n" + extra +
                                                    "\n[Desktop Action x]\nExec=/bin/false\n");
    }

    norvo_test::TempFolder temp_;
    launch::PlayerSearch search_;
};

// Expected order: the default entry's program, the user's entries, the system's, then players
// known by name in the PATH folder. cvlc qualifies twice, by its entry and by its name, but is
// listed once.
TEST_F(PlayerSearchTest, OrderFieldCodesAndExecutables) {
    const std::string def = program("other/default player");
    const std::string cvlc = program("bin/cvlc");
    const std::string mine = program("bin/mine");
    program("bin/broken", false);
    const std::string mpv = program("bin/mpv");
    const std::string mkv = "MimeType=video/mp4;video/x-matroska;\n";
    entry("system/applications/def.desktop", "\"" + def + "\" --flag %U", "MimeType=video/mp4;");
    entry("system/applications/b-vlc.desktop", "cvlc %f", mkv);
    entry("user/applications/a-mine.desktop", "mine %%x %F", mkv);
    entry("system/applications/c-broken.desktop", "broken %f", mkv);
    // This entry does not offer video, so mpv can get into the result just through the PATH
    // folder.
    entry("system/applications/d-nomkv.desktop", mpv + " %f", "MimeType=audio/ogg;");
    entry("system/applications/e-missing.desktop", "not-there %f", mkv);
    // the user's entry of the same name hides the system's
    entry("user/applications/f-hidden.desktop", "mine", mkv + "Hidden=true");
    // The program is executable and its system entry fits, so the hidden user entry is what keeps
    // it out.
    program("bin/shadowed");
    entry("system/applications/f-hidden.desktop", "shadowed", mkv);
    search_.defaultEntry = "def.desktop";

    const Words found = launch::findPlayers(search_);
    EXPECT_EQ(found, (Words{def, mine, cvlc, mpv}));
    // cvlc is preferred although it stands third; without it the first player found is taken.
    EXPECT_EQ(launch::choosePlayer(found), cvlc);
    EXPECT_EQ(launch::choosePlayer({def, mine}), def);

    // A default name with folder parts adds nothing. def drops out as well, because its entry
    // lists video/mp4 without Matroska and got in as the default.
    search_.defaultEntry = "../../other/evil.desktop";
    EXPECT_EQ(launch::findPlayers(search_), (Words{mine, cvlc, mpv}));
}

TEST_F(PlayerSearchTest, NoneFound) {
    // The type fits but the program does not exist, so the entry is skipped and the choice from an
    // empty list is an empty string.
    entry("system/applications/a.desktop", "not-there %f", "MimeType=video/x-matroska;");
    EXPECT_TRUE(launch::findPlayers(search_).empty());
    EXPECT_EQ(launch::choosePlayer({}), "");
}

}  // namespace

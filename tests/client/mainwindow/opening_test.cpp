// The window's use of the media-player search at start.
#include <filesystem>

#include "tests/support/temp_folder.h"
#include "tests/client/mainwindow/client_fixture.h"

namespace {

using namespace clienttest;
namespace fs = std::filesystem;

// Both entries declare the same video type and aplayer's file sorts first, so taking vlc-fake
// shows that a vlc is preferred over the order of the entries.
TEST_F(ClientFrameTest, AnEmptyMediaProgramTakesTheVlcPlayerFound) {
    fs::create_directories(temp_.file("bin"));
    fs::create_directories(temp_.file("xdg/applications"));
    for (const char* p : {"bin/aplayer", "bin/vlc-fake"}) {
        norvo_test::writeBytes(temp_.file(p), "#!/bin/sh\n");
        fs::permissions(temp_.file(p), fs::perms::owner_all);
    }
    norvo_test::writeBytes(temp_.file("xdg/applications/a.desktop"),
                           "[Desktop Entry]\nExec=aplayer %U\nMimeType=video/x-matroska;\n");
    // The Exec line carries an option and a field code, while the expected setting is the bare
    // full path: the arguments are dropped and the name is resolved to the file in bin.
    norvo_test::writeBytes(temp_.file("xdg/applications/b.desktop"),
                           "[Desktop Entry]\nExec=vlc-fake --started-from-file %F\n"
                           "MimeType=video/x-matroska;\n");
    // This must come before open(), since the search runs as the window starts. With bin as the
    // whole PATH, players installed on the test machine are not found through it.
    env_.set("PATH", temp_.file("bin").c_str());
    open();
    const std::string vlc = temp_.file("bin/vlc-fake");
    EXPECT_EQ(frame()->options().Prog_media, vlc);
    const auto lines = log();
    // The player that was passed over is logged too, not just the chosen one.
    EXPECT_TRUE(norvo_test::hasLine(lines, temp_.file("bin/aplayer")));
    EXPECT_TRUE(norvo_test::hasLine(lines, "Media program is empty, default is selected"));
    EXPECT_TRUE(norvo_test::hasLine(lines, vlc));
}

// The player that the system names as the default for video comes first, and without a vlc
// it is the one chosen.
TEST_F(ClientFrameTest, TheSystemDefaultPlayerComesFirst) {
    fs::create_directories(temp_.file("bin"));
    fs::create_directories(temp_.file("xdg/applications"));
    const std::string asked = temp_.file("xdg-mime-args");
    ASSERT_TRUE(norvo_test::writeBytes(
        temp_.file("bin/xdg-mime"),
        "#!/bin/sh\necho \"$@\" > '" + asked + "'\necho z-default.desktop\n"));
    for (const char* p : {"bin/aplayer", "bin/zplayer"})
        norvo_test::writeBytes(temp_.file(p), "#!/bin/sh\n");
    for (const char* p : {"bin/xdg-mime", "bin/aplayer", "bin/zplayer"})
        fs::permissions(temp_.file(p), fs::perms::owner_all);
    norvo_test::writeBytes(temp_.file("xdg/applications/a.desktop"),
                           "[Desktop Entry]\nExec=aplayer %U\nMimeType=video/x-matroska;\n");
    // This entry lacks the matroska type and sorts last, so only the xdg-mime answer accounts for
    // its first place.
    norvo_test::writeBytes(temp_.file("xdg/applications/z-default.desktop"),
                           "[Desktop Entry]\nExec=zplayer %f\nMimeType=video/mp4;\n");
    env_.set("PATH", temp_.file("bin").c_str());
    open();
    EXPECT_EQ(norvo_test::readBytes(asked), "query default video/x-matroska\n");
    const std::string z = temp_.file("bin/zplayer"), a = temp_.file("bin/aplayer");
    EXPECT_EQ(frame()->options().Prog_media, z);
    const auto lines = log();
    const auto at = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    EXPECT_LT(at(z), at(a));
    // A missing line gives at() == lines.size(), so the check above would pass without aplayer.
    // This one rules that out, and together they prove that both lines are there.
    EXPECT_LT(at(a), static_cast<long>(lines.size()));
}

TEST_F(ClientFrameTest, WithoutPlayersTheMediaProgramStaysEmptyAndNothingIsLogged) {
    fs::create_directories(temp_.file("empty-bin"));
    env_.set("PATH", temp_.file("empty-bin").c_str());
    open();
    EXPECT_EQ(frame()->options().Prog_media, "");
    const auto lines = log();
    // A non-empty help page address allows for a second line at start.
    ASSERT_EQ(lines.size(), *WQorncMyFramemain::helpPageAddress() != '\0' ? 2u : 1u)
        << "only the banner";
    EXPECT_FALSE(norvo_test::hasLine(lines, "Media program is empty, default is selected"));
}

}  // namespace

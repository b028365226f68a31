// The automatic backup's collectors on a home folder of the test's own with its
// user-dirs.dirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "client/mainwindow/mainframe.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class BackupScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = temp_.file("home");
        fs::create_directories(home_ + "/.config");
        env_.set("HOME", home_.c_str());
        env_.set("XDG_CONFIG_HOME", nullptr);
    }
    void userDirs(const std::string& text) {
        ASSERT_TRUE(norvo_test::writeBytes(home_ + "/.config/user-dirs.dirs", text));
    }
    std::string file(const std::string& rel, const std::string& bytes = "x") {
        const std::string path = home_ + "/" + rel;
        fs::create_directories(fs::path(path).parent_path());
        norvo_test::writeBytes(path, bytes);
        return path;
    }
    // The list's lines, each checked to end in CR LF, in sorted order.
    static Lines lines(const std::string& list) {
        Lines out;
        size_t from = 0;
        for (size_t at; (at = list.find("\r\n", from)) != std::string::npos; from = at + 2)
            out.push_back(list.substr(from, at - from));
        EXPECT_EQ(from, list.size()) << "a line without CR LF";
        std::sort(out.begin(), out.end());
        return out;
    }

    norvo_test::TempFolder temp_;
    norvo_test::EnvGuard env_;
    std::string home_;
    std::atomic<uint8_t> stop_{0};
    std::string list_ = "left over";
};

TEST_F(BackupScanTest, ListsThePlainFilesDirectlyInTheFolder) {
    userDirs("# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/My Docs/\"\nXDG_PICTURES_DIR=\"" + home_ + "/Pics\"\n");
    const std::string a = file("My Docs/a.txt"), b = file("My Docs/b c.odt");
    file("My Docs/.hidden");
    file("My Docs/sub/deep.txt");
    file("My Docs/bad\nname.txt");
    file("My Docs/tab\tname.txt");
    fs::create_symlink(file("outside.txt"), home_ + "/My Docs/link.txt");
    const std::string p = file("Pics/p.png");

    EXPECT_EQ(CollectBackupDocuments(stop_, list_), 2);
    EXPECT_EQ(lines(list_), (Lines{a, b}));
    EXPECT_EQ(CollectBackupPictures(stop_, list_), 1);
    EXPECT_EQ(list_, p + "\r\n");
    EXPECT_EQ(CollectBackupFavorites(stop_, list_), 0);
    EXPECT_EQ(list_, "");
}

TEST_F(BackupScanTest, AMissingOrSwitchedOffFolderIsNotScanned) {
    file("home-file.txt");
    file("Pics/p.png");
    for (const std::string& dirs :
         {std::string("XDG_PICTURES_DIR=\"$HOME/Pics\"\n"), std::string("XDG_DOCUMENTS_DIR=\"$HOME/\"\n"),
          std::string("XDG_DOCUMENTS_DIR=\"$HOME\"\n"), std::string("XDG_DOCUMENTS_DIR=\"relative\"\n"),
          std::string("XDG_DOCUMENTS_DIR=\"$HOME/none\"\n")}) {
        userDirs(dirs);
        list_ = "left over";
        EXPECT_EQ(CollectBackupDocuments(stop_, list_), 0) << dirs;
        EXPECT_EQ(list_, "") << dirs;
    }
    fs::remove(home_ + "/.config/user-dirs.dirs");
    EXPECT_EQ(CollectBackupPictures(stop_, list_), 0);
}

TEST_F(BackupScanTest, MediaListsVideosThenMusicWithoutClashingNames) {
    userDirs("XDG_VIDEOS_DIR=\"$HOME/Videos\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n");
    const std::string v1 = file("Videos/clip.mkv"), v2 = file("Videos/same.mp3");
    const std::string m1 = file("Music/song.ogg");
    file("Music/same.mp3");  // would overwrite the video's copy in the one remote folder

    EXPECT_EQ(CollectBackupMedia(stop_, list_), 3);
    const size_t musicAt = list_.find(m1);
    ASSERT_NE(musicAt, std::string::npos);
    EXPECT_LT(list_.find(v1), musicAt);
    EXPECT_LT(list_.find(v2), musicAt);
    EXPECT_EQ(lines(list_), (Lines{m1, v1, v2}));

    // Without a videos folder the music is not scanned either.
    fs::remove_all(home_ + "/Videos");
    EXPECT_EQ(CollectBackupMedia(stop_, list_), 0);
    EXPECT_EQ(list_, "");
    userDirs("XDG_MUSIC_DIR=\"$HOME/Music\"\n");
    EXPECT_EQ(CollectBackupMedia(stop_, list_), 0);
}

TEST_F(BackupScanTest, AStopRequestEndsEveryCollectorWithNothing) {
    userDirs("XDG_DOCUMENTS_DIR=\"$HOME/D\"\nXDG_PICTURES_DIR=\"$HOME/P\"\n"
             "XDG_VIDEOS_DIR=\"$HOME/V\"\nXDG_MUSIC_DIR=\"$HOME/M\"\n");
    for (const char* f : {"D/a", "P/a", "V/a", "M/b"}) file(f);
    stop_ = 1;
    int (*const collectors[])(const std::atomic<uint8_t>&, std::string&) = {
        CollectBackupDocuments, CollectBackupPictures, CollectBackupMedia, CollectBackupFavorites};
    for (auto* collect : collectors) {
        list_ = "left over";
        EXPECT_EQ(collect(stop_, list_), 0);
        EXPECT_EQ(list_, "");
    }
}

}  // namespace

// The automatic backup's collectors on a home folder of the test's own with its
// user-dirs.dirs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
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
    userDirs(
        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/My Docs/\"\nXDG_PICTURES_DIR=\"" +
        home_ + "/Pics\"\n");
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
    for (const std::string& dirs : {std::string("XDG_PICTURES_DIR=\"$HOME/Pics\"\n"),
                                    std::string("XDG_DOCUMENTS_DIR=\"$HOME/\"\n"),
                                    std::string("XDG_DOCUMENTS_DIR=\"$HOME\"\n"),
                                    std::string("XDG_DOCUMENTS_DIR=\"relative\"\n"),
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
    userDirs(
        "XDG_DOCUMENTS_DIR=\"$HOME/D\"\nXDG_PICTURES_DIR=\"$HOME/P\"\n"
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

// Watches one folder from a second thread: counts its openings and, when stopAfterReads is
// above 0, sets the stop flag once the folder has been read that often (each read is one
// batch of a listing), so that the flag changes while a collector walks the folder.
class FolderWatch {
public:
    FolderWatch(const std::string& folder, int stopAfterReads, std::atomic<uint8_t>& stop)
        : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), stopAfter_(stopAfterReads), stop_(stop) {
        ok_ = fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS) >= 0;
        if (ok_)
            thread_ = std::thread([this] {
                while (!done_) {
                    pollfd p{fd_, POLLIN, 0};
                    if (poll(&p, 1, 10) == 1) drain();
                }
            });
    }
    ~FolderWatch() {
        finish();
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }
    // Ends the watch; the openings seen, including those still queued.
    int finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        if (ok_) drain();
        return opens_;
    }

private:
    void drain() {
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
            for (char* at = buf; at < buf + n;
                 at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len) {
                const uint32_t mask = reinterpret_cast<inotify_event*>(at)->mask;
                opens_ += (mask & IN_OPEN) != 0;
                if ((mask & IN_ACCESS) != 0 && ++reads_ == stopAfter_) stop_ = 1;
            }
        }
    }
    int fd_;
    bool ok_ = false;
    int stopAfter_, reads_ = 0, opens_ = 0;
    std::atomic<uint8_t>& stop_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A stop request that arrives while the folder is listed, for each collector: documents and
// pictures keep and count what was listed up to then; the media collector ends with 0, keeping
// the video lines it had written, and does not list the music once the videos were cut short.
TEST_F(BackupScanTest, AStopRequestWhileListing) {
    constexpr int kMany = 10000;
    const std::string big = home_ + "/Big", small = home_ + "/Small";
    fs::create_directories(big);
    // Long names: the folder takes many reads, so the listing is still going when the flag
    // is set after the second.
    const std::string stem(64, 'n');
    for (int i = 0; i < kMany; ++i)
        ASSERT_TRUE(norvo_test::writeBytes(big + "/" + stem + std::to_string(i), ""));
    const Lines smallFiles = {file("Small/a.mkv"), file("Small/b.mkv"), file("Small/c.mkv")};
    const auto watched = [&](const std::string& folder, int stopAfter, auto collect,
                             int& opensOfOther, const std::string& other) {
        stop_ = 0;
        list_ = "left over";
        FolderWatch otherWatch(other, 0, stop_);
        FolderWatch watch(folder, stopAfter, stop_);
        EXPECT_TRUE(watch.ok() && otherWatch.ok());
        const int count = collect(stop_, list_);
        watch.finish();
        opensOfOther = otherWatch.finish();
        EXPECT_EQ(stop_.load(), 1) << "the listing ended before the flag was set";
        return count;
    };

    int opens = 0;
    const struct {
        const char* key;
        int (*collect)(const std::atomic<uint8_t>&, std::string&);
    } keepers[] = {{"XDG_DOCUMENTS_DIR", CollectBackupDocuments},
                   {"XDG_PICTURES_DIR", CollectBackupPictures}};
    for (const auto& k : keepers) {
        SCOPED_TRACE(k.key);
        userDirs(std::string(k.key) + "=\"$HOME/Big\"\n");
        const int count = watched(big, 2, k.collect, opens, small);
        const Lines listed = lines(list_);
        EXPECT_EQ(static_cast<size_t>(count), listed.size());
        EXPECT_GT(count, 0);
        EXPECT_LT(count, kMany);
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
        for (const std::string& l : listed)
            ASSERT_TRUE(l.rfind(big + "/" + stem, 0) == 0 && fs::exists(l)) << l;
    }

    // Stopped in the videos: nothing, and the music folder is not opened.
    userDirs("XDG_VIDEOS_DIR=\"$HOME/Big\"\nXDG_MUSIC_DIR=\"$HOME/Small\"\n");
    EXPECT_EQ(watched(big, 2, CollectBackupMedia, opens, small), 0);
    EXPECT_EQ(list_, "");
    EXPECT_EQ(opens, 0);
    // Stopped in the music: 0, with the video lines written before.
    userDirs("XDG_VIDEOS_DIR=\"$HOME/Small\"\nXDG_MUSIC_DIR=\"$HOME/Big\"\n");
    EXPECT_EQ(watched(big, 2, CollectBackupMedia, opens, small), 0);
    EXPECT_EQ(lines(list_), smallFiles);
    EXPECT_GT(opens, 0);
}

}  // namespace

// The client's local file, socket and string helpers.
#include "client/engine/localhelp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using norvo_test::TempFolder;

namespace {

// Exercises the path, folder-listing, tail-sampling, socket and string helpers directly, with no
// engine or service running. The tests share no state: those that touch the disk build a temporary
// folder of their own, and the socket test makes its own loopback pair. Within a test the order of
// calls matters, because output vectors and variables are reused from call to call, and a leftover
// value can show whether a helper wrote to them.
TEST(LocalHelp, MakePathRecursive) {
    TempFolder t;
    const std::string deep = t.file("a/b/c");
    EXPECT_TRUE(MakePathRecursive(deep.c_str()));
    EXPECT_TRUE(fs::is_directory(t.file("a")) && fs::is_directory(t.file("a/b")) &&
                fs::is_directory(deep));
    EXPECT_TRUE(MakePathRecursive(deep.c_str()));  // already there
    // A single trailing slash is accepted, unlike the doubled slash inside p//q below, which is
    // refused.
    EXPECT_TRUE(MakePathRecursive((t.file("x/y") + "/").c_str()));
    struct Case {
        std::string path;
    } refused[] = {
        {t.file("p//q")}, {"relative/path"}, {"noseparator"}, {""}, {"/" + std::string(4100, 'n')}};
    // The refused paths cover an empty component, two paths without a leading slash, the empty
    // string, and a slash followed by 4100 characters, 4101 in all.
    for (const auto& c : refused) EXPECT_FALSE(MakePathRecursive(c.path.c_str())) << c.path;
    EXPECT_FALSE(MakePathRecursive(nullptr));
}

TEST(LocalHelp, StatPathAndProgramDir) {
    TempFolder t;
    norvo_test::writeBytes(t.file("f"), "x");
    // 9 is none of the expected kinds, so the check for 0 proves that StatPath wrote the value: 0
    // for a file, 1 for a folder, -1 when nothing is there.
    int kind = 9;
    EXPECT_TRUE(StatPath(t.file("f").c_str(), &kind));
    EXPECT_EQ(kind, 0);
    EXPECT_TRUE(StatPath(t.path().c_str(), &kind));
    EXPECT_EQ(kind, 1);
    EXPECT_FALSE(StatPath(t.file("missing").c_str(), &kind));
    EXPECT_EQ(kind, -1);
    EXPECT_FALSE(StatPath(nullptr, &kind));
    std::string dir;
    EXPECT_TRUE(GetProgramDir(dir));
    EXPECT_EQ(dir.back(), '/');
    // The name is appended without a separator, which works because the returned folder ends in a
    // slash.
    EXPECT_TRUE(fs::exists(dir + "test_engine"));
}

TEST(LocalHelp, DeleteFilesInDirAndListers) {
    TempFolder t;
    // One visible and one hidden entry of each type make the hidden flag change the counts from 1
    // to 2, while sub/kept shows whether a helper descends into subfolders.
    norvo_test::writeBytes(t.file("one.txt"), "12345");
    norvo_test::writeBytes(t.file(".hidden"), "1");
    fs::create_directory(t.file("sub"));
    fs::create_directory(t.file(".hsub"));
    norvo_test::writeBytes(t.file("sub/kept"), "k");

    std::vector<std::string> folders, files;
    std::vector<int64_t> folderTimes, sizes, times;
    ASSERT_TRUE(ListLocalDir(t.path().c_str(), folders, folderTimes, files, sizes, times, true));
    EXPECT_EQ(folders, std::vector<std::string>{"sub"});
    EXPECT_EQ(files, std::vector<std::string>{"one.txt"});
    EXPECT_EQ(sizes, std::vector<int64_t>{5});
    EXPECT_EQ(folderTimes.size(), 1u);
    // Results must be cleared between calls so that the next counts belong to one call;
    // folderTimes stays, as the later calls do not take it.
    folders.clear(), files.clear(), sizes.clear(), times.clear();
    // With the last argument false the hidden entries count too: sub and .hsub, one.txt and
    // .hidden.
    ASSERT_TRUE(ScanLocalFolder(t.path().c_str(), folders, files, sizes, times, false));
    EXPECT_EQ(folders.size(), 2u);
    EXPECT_EQ(files.size(), 2u);
    folders.clear(), files.clear(), sizes.clear();
    ASSERT_TRUE(ScanLocalFolderSizes(t.path().c_str(), folders, files, sizes, false));
    EXPECT_EQ(sizes.size(), 2u);
    files.clear(), sizes.clear(), times.clear();
    ASSERT_TRUE(ListDirFiles(t.path().c_str(), files, sizes, times, nullptr));
    EXPECT_EQ(files, std::vector<std::string>{"one.txt"});  // hidden files always left out
    // A stop flag that is already set before the call must leave the list of names empty.
    volatile uint8_t stop = 1;
    files.clear();
    ListDirFiles(t.path().c_str(), files, sizes, times, &stop);
    EXPECT_TRUE(files.empty());
    EXPECT_FALSE(ListDirFiles(t.file("missing").c_str(), files, sizes, times, nullptr));

    EXPECT_TRUE(DeleteFilesInDir(t.path().c_str(), nullptr));
    EXPECT_FALSE(fs::exists(t.file("one.txt")));
    EXPECT_FALSE(fs::exists(t.file(".hidden")));
    EXPECT_TRUE(fs::exists(t.file("sub/kept")));
}

TEST(LocalHelp, ReadTailSample) {
    TempFolder t;
    const std::string two = t.file("two"), big = t.file("big");
    // This file is exactly 2 MiB and is refused with -3 below, while the one 4096 bytes longer is
    // accepted at the same offset.
    norvo_test::writeBytes(two, std::string(2097152, 'a'));
    const std::string data = norvo_test::randomBytes(2097152 + 4096, 3);
    norvo_test::writeBytes(big, data);
    uint8_t buf[512];
    // One below 1048576, the smallest offset accepted here; each kind of refusal has its own
    // negative code.
    EXPECT_EQ(ReadTailSample(big.c_str(), buf, 1048575), -1);
    EXPECT_EQ(ReadTailSample(nullptr, buf, 1048576), -1);
    EXPECT_EQ(ReadTailSample(t.file("missing").c_str(), buf, 1048576), -2);
    EXPECT_EQ(ReadTailSample(two.c_str(), buf, 1048576), -3);
    EXPECT_EQ(ReadTailSample(big.c_str(), buf, static_cast<int64_t>(data.size())), -4);
    // The file has 2101248 bytes, so offset 2101148 leaves 100 and the count comes back short of
    // 512. An offset equal to the size leaves nothing and gives -4.
    EXPECT_EQ(ReadTailSample(big.c_str(), buf, static_cast<int64_t>(data.size()) - 100), 100);
    EXPECT_EQ(ReadTailSample(big.c_str(), buf, 1048576), 512);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 512), data.substr(1048576, 512));
}

TEST(LocalHelp, RecvDataAndSendData) {
    norvo_test::LoopbackPair p;
    ASSERT_TRUE(norvo_test::makeLoopbackPair(platform::AddressFamily::kIpv4, p));
    // The socket must not block, or the first RecvData would wait for data that nobody has sent
    // yet.
    platform::setNonBlocking(p.client.get(), true);
    char buf[16];
    EXPECT_EQ(RecvData(p.client.get(), buf, sizeof buf), 0);  // nothing to read
    EXPECT_EQ(SendData(p.server.get(), "hello", 5), 5);
    // Even over loopback the bytes may arrive a moment later, and reading too early would return 0
    // instead of 5.
    ASSERT_EQ(platform::waitReadable(p.client.get(), 2000), platform::kWaitReady);
    EXPECT_EQ(RecvData(p.client.get(), buf, sizeof buf), 5);
    p.server.reset();
    // A close by the peer also makes the socket readable, and the -3 that follows keeps it apart
    // from the 0 for no data yet.
    ASSERT_EQ(platform::waitReadable(p.client.get(), 2000), platform::kWaitReady);
    EXPECT_EQ(RecvData(p.client.get(), buf, sizeof buf), -3);  // the peer closed
    EXPECT_TRUE(InitWinsock());
}

TEST(LocalHelp, StringsAndBuffers) {
    std::vector<std::string> v{"old"};
    // Empty pieces are dropped, so the five pieces around four separators come down to two, and
    // the old content of the vector is replaced.
    EXPECT_EQ(SplitString("|a||b|", v, "|"), 2);
    EXPECT_EQ(v, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitString("whole", v, "|"), 1);
    EXPECT_EQ(v, std::vector<std::string>{"whole"});
    // Null input returns 0 and leaves "whole" in the vector, whereas an empty separator also
    // returns 0 but empties it.
    EXPECT_EQ(SplitString(nullptr, v, "|"), 0);
    EXPECT_EQ(v.size(), 1u);
    EXPECT_EQ(SplitString("a", v, ""), 0);
    EXPECT_TRUE(v.empty());

    char t1[] = "abc \t\r\n";
    EXPECT_TRUE(TrimTrailingSpaces(t1));
    EXPECT_STREQ(t1, "abc");
    char t2[] = "  ";
    EXPECT_FALSE(TrimTrailingSpaces(t2));
    EXPECT_FALSE(TrimTrailingSpaces(nullptr));

    struct Case {
        std::string in, left, right;
        // Indexes of the first and last non-blank character, or -1 when there is none. In the
        // first row a is at 3 and c at 6; the space at 5 lies between them and is kept by both
        // trims.
        int first, last;
    } cases[] = {
        {" \b\tab c\f\v", "ab c\f\v", " \b\tab c", 3, 6},
        {" \t\r\n\v\f\b", "", "", -1, -1},
        {"", "", "", -1, -1},
        {"x", "x", "x", 0, 0},
    };
    for (const auto& c : cases) {
        std::string l = c.in, r = c.in;
        TrimStringLeft(l);
        TrimStringRight(r);
        EXPECT_EQ(l, c.left);
        EXPECT_EQ(r, c.right);
        EXPECT_EQ(FindFirstNonBlank(c.in), c.first);
        EXPECT_EQ(FindLastNonBlank(c.in), c.last);
    }

    // Room for 32 hex digits and the terminating zero.
    char md5[33];
    EXPECT_EQ(Md5Hex("abc", 3, md5), 1);
    EXPECT_STREQ(md5, "900150983cd24fb0d6963f7d28e17f72");

    ZR_BinMemory m;
    const std::string k(1000, 'k');
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(m.Append(k.data(), k.size()));
    EXPECT_EQ(m.used, 5000u);
    EXPECT_GE(m.capacity, 5000u);
    // A null source succeeds without adding its stated length, so used stays at 5000.
    EXPECT_TRUE(m.Append(nullptr, 10));
    EXPECT_EQ(m.used, 5000u);
    ZR_BinMemory fixed;
    // With growth switched off, a new buffer refuses even one byte.
    fixed.growable = 0;
    EXPECT_FALSE(fixed.Append("a", 1));
}

}  // namespace

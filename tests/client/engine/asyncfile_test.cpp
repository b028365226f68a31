// The disk thread: read-ahead and write-behind of one 512 KiB block, ends of files, errors.
#include "client/engine/asyncfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

using norvo_test::TempFolder;

namespace {

// Runs one read job over the whole file and returns the count of each take, the closing one
// included: 1000000 bytes give 524288, 475712 and 0. The cap of ten takes ends the loop even if no
// end is reported. The checks are EXPECT, since ASSERT cannot be used in a function that returns a
// value.
std::vector<int32_t> takeAll(ZR_AsyncFileRW& io, const std::string& path,
                             std::string* bytes = nullptr) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(io.SetJob(f, true, kDiskBlockSize));
    std::vector<int32_t> counts;
    std::vector<char> block(kDiskBlockSize);
    for (int i = 0; i < 10; ++i) {
        const int32_t n = io.TakeReadBlock(block.data(), kDiskBlockSize);
        counts.push_back(n);
        if (n <= 0) break;
        if (bytes) bytes->append(block.data(), static_cast<size_t>(n));
    }
    // The job was handed f, so it is parked before f is closed; the other order could leave the
    // disk thread using a closed stream.
    io.Park();
    std::fclose(f);
    return counts;
}

TEST(DiskIo, ReadAheadGivesTheBlocksAndThenTheEnd) {
    TempFolder t;
    ZR_AsyncFileRW io;
    ASSERT_TRUE(io.Start());
    // 1048576 is exactly two blocks, so the end can only show as a count of 0 of its own; the
    // empty file gives that 0 at once.
    struct Case {
        size_t size;
        std::vector<int32_t> counts;
    } cases[] = {
        {1000000, {524288, 475712, 0}},
        {1048576, {524288, 524288, 0}},
        {0, {0}},
        {1, {1, 0}},
    };
    // One io serves all the cases, so each round after the first also checks that a parked object
    // takes a new job.
    for (const auto& c : cases) {
        const std::string path = t.file("f" + std::to_string(c.size));
        const std::string data = norvo_test::randomBytes(c.size, 5);
        norvo_test::writeBytes(path, data);
        std::string got;
        EXPECT_EQ(takeAll(io, path, &got), c.counts) << c.size;
        EXPECT_EQ(got, data);
    }
    // A capacity smaller than the block read leaves the block in place.
    const std::string path = t.file("f1000000");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_TRUE(io.SetJob(f, true, kDiskBlockSize));
    std::vector<char> small(1000);
    // The refused take must not consume the block: the next take, with room enough, still gets the
    // first 524288 bytes.
    EXPECT_EQ(io.TakeReadBlock(small.data(), 1000), kDiskSmallCapacity);
    std::vector<char> block(kDiskBlockSize);
    EXPECT_EQ(io.TakeReadBlock(block.data(), kDiskBlockSize), 524288);
    EXPECT_EQ(io.PutWriteBlock(block.data(), 10), kDiskWrongJob);
    io.Park();
    std::fclose(f);
}

TEST(DiskIo, WriteBehindWritesEveryBlockBeforeTheFinalCallReturns) {
    TempFolder t;
    ZR_AsyncFileRW io;
    ASSERT_TRUE(io.Start());
    const std::string path = t.file("out");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(io.SetJob(f, false, kDiskBlockSize));
    // 1572857 bytes make two full blocks and a last one of 524281, so a short final write is
    // covered too.
    const std::string data = norvo_test::randomBytes(3 * 524288 - 7, 9);
    for (size_t at = 0; at < data.size(); at += 524288) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(524288, data.size() - at));
        EXPECT_EQ(io.PutWriteBlock(data.data() + at, n), n);
    }
    EXPECT_EQ(io.PutWriteBlock(nullptr, 0), 0);
    std::vector<char> big(524289);
    EXPECT_EQ(io.PutWriteBlock(big.data(), 524289), kDiskBlockTooLarge);
    io.Park();
    std::fclose(f);
    // Compared only after fclose, which flushes what stdio may still hold in its own buffer.
    EXPECT_EQ(norvo_test::readBytes(path), data);
}

TEST(DiskIo, FailedWritesAreReportedAndAJobNeedsTheThread) {
    ZR_AsyncFileRW idle;
    std::FILE* devnull = std::fopen("/dev/null", "rb");
    EXPECT_FALSE(idle.SetJob(devnull, true, kDiskBlockSize));  // no thread
    char b[8];
    EXPECT_EQ(idle.TakeReadBlock(b, 8), kDiskNotArmed);
    std::fclose(devnull);

    // A full file system: /dev/full takes no byte.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    // Without buffering each write reaches the device at once; otherwise stdio could accept the
    // bytes and show the error only at a later flush.
    std::setvbuf(full, nullptr, _IONBF, 0);
    ZR_AsyncFileRW io;
    ASSERT_TRUE(io.Start());
    ASSERT_TRUE(io.SetJob(full, false, kDiskBlockSize));
    const std::string block(4096, 'x');
    // The first put succeeds although the disk is full, because the write happens behind the call;
    // its failure can only come out in a later one.
    EXPECT_EQ(io.PutWriteBlock(block.data(), 4096), 4096);
    int32_t second = 0;
    // Repeats until a put returns something other than 4096, as the moment at which the failure
    // becomes known depends on the disk thread.
    for (int i = 0; i < 100 && (second = io.PutWriteBlock(block.data(), 4096)) == 4096; ++i) {}
    EXPECT_EQ(second, kDiskWriteFailed);
    EXPECT_EQ(io.PutWriteBlock(nullptr, 0), kDiskLastWriteFailed);
    io.Park();
    std::fclose(full);
    io.Stop();
    EXPECT_FALSE(io.running());
}

}  // namespace

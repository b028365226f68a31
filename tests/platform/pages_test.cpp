// Pages of fresh memory made before their first write: every page of the block is there
// afterwards, and the bytes already in it stay as they were.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/misc.h"

namespace {

// The resident pages among the count pages from the page at block.
size_t residentPages(const char* block, size_t count) {
    std::vector<unsigned char> state(count);
    if (::mincore(const_cast<char*>(block), count * ::sysconf(_SC_PAGESIZE), state.data()) != 0)
        return 0;
    size_t n = 0;
    for (unsigned char s : state) n += s & 1;
    return n;
}

TEST(Pages, MadeAtOnceKeepingTheBytes) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t pages = 1536;  // 6 MiB of 4 KiB pages
    void* mapped =
        ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* const region = static_cast<char*>(mapped);
    // A block that starts and ends inside a page, as one from the heap does; its first page
    // already holds bytes.
    char* const block = region + 100;
    const size_t bytes = pages * page - 200;
    std::memcpy(block, "kept", 4);
    ASSERT_EQ(residentPages(region, pages), 1u);

    ASSERT_TRUE(platform::makePages(block, bytes));
    EXPECT_EQ(residentPages(region, pages), pages);
    EXPECT_EQ(std::memcmp(block, "kept", 4), 0);
    EXPECT_EQ(block[bytes - 1], '\0');
    // Making them again changes nothing.
    block[bytes / 2] = 'm';
    ASSERT_TRUE(platform::makePages(block, bytes));
    EXPECT_EQ(block[bytes / 2], 'm');
    EXPECT_TRUE(platform::makePages(nullptr, 0));
    ::munmap(mapped, pages * page);
}

}  // namespace

// The ports the test sandbox draws for its services: test programs run side by side, and a
// port one of them has drawn but not bound yet must not be drawn by another, or one service
// finds its port held by the other's and refuses to start.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <vector>

#include "tests/support/service_sandbox.h"

namespace {

// Two programs drawing at once, each holding what it drew: no port reaches both. Enough ports
// that independent draws from the range would meet many times over.
TEST(SandboxPorts, TwoProgramsDrawingAtOnceNeverShareAPort) {
    constexpr int kDraws = 500;
    int fromChild[2], toChild[2];
    ASSERT_EQ(pipe(fromChild), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fromChild[0]);
        close(toChild[1]);
        for (int i = 0; i < kDraws; ++i) {
            const uint16_t port = norvo_test::freeLoopbackPort();
            if (write(fromChild[1], &port, sizeof port) != sizeof port) _exit(2);
        }
        close(fromChild[1]);
        char c;
        (void)read(toChild[0], &c, 1);  // keeps its ports until the parent has compared
        _exit(0);
    }
    close(fromChild[1]);
    close(toChild[0]);
    std::set<uint16_t> mine;
    for (int i = 0; i < kDraws; ++i) mine.insert(norvo_test::freeLoopbackPort());
    std::vector<uint16_t> theirs;
    uint16_t port = 0;
    while (read(fromChild[0], &port, sizeof port) == sizeof port) theirs.push_back(port);
    close(fromChild[0]);
    close(toChild[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(mine.size(), static_cast<std::size_t>(kDraws));
    EXPECT_EQ(mine.count(0), 0u);
    ASSERT_EQ(theirs.size(), static_cast<std::size_t>(kDraws));
    int shared = 0;
    for (uint16_t p : theirs) {
        EXPECT_NE(p, 0);
        shared += mine.count(p) != 0;
    }
    EXPECT_EQ(shared, 0) << "ports drawn by both programs";

    // A stretch of ports in a row is claimed whole.
    const uint16_t first = norvo_test::freeLoopbackPort(3);
    ASSERT_NE(first, 0);
    for (uint16_t k = 0; k < 3; ++k) EXPECT_EQ(mine.count(static_cast<uint16_t>(first + k)), 0u);
}

}  // namespace

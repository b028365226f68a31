// When the log list keeps its newest line in view: it follows until the user scrolls up, a
// list that lags behind its own scrolling does not stop it, and it follows again at the end.
#include <gtest/gtest.h>

#include "client/rules/logpane.h"

namespace logpane_test {

using norvoc::LogPaneState;

// One look at the list and whether it follows afterwards.
struct Look {
    int top;
    int page;
    int count;
    bool follows;
};

void run(LogPaneState& s, std::initializer_list<Look> looks) {
    int step = 0;
    for (const Look& l : looks) {
        s.watch(l.top, l.page, l.count);
        EXPECT_EQ(s.follows(), l.follows) << "look " << step << " top " << l.top;
        ++step;
    }
}

TEST(LogPaneState, FollowsUntilScrolledUpAndAgainAtTheEnd) {
    LogPaneState s;
    EXPECT_TRUE(s.follows());
    run(s, {
               {0, 4, 3, true},    // fewer rows than a page
               {0, 4, 10, true},   // lines came faster than the list scrolled
               {6, 4, 10, true},   // caught up
               {3, 4, 12, false},  // the user scrolled up
               {3, 4, 20, false},  // new lines do not pull the list down
               {5, 4, 20, false},  // scrolling down short of the end
               {16, 4, 20, true},  // at the end again
               {17, 4, 22, true},
           });
}

TEST(LogPaneState, LooksWithoutRowsOrPageChangeNothing) {
    // Either would read as "at the end" and follow again while the user reads older lines.
    LogPaneState s;
    run(s, {{8, 4, 12, true}, {3, 4, 12, false}, {-1, 4, 2, false}, {5, 0, 2, false}});
}

TEST(LogPaneState, AnEmptiedListFollowsFromItsFirstRow) {
    LogPaneState s;
    run(s, {{10, 4, 30, true}, {2, 4, 30, false}});
    s.reset();
    EXPECT_TRUE(s.follows());
    // A top row below the one before the reset is no move up.
    run(s, {{1, 4, 10, true}, {3, 4, 12, true}});
}

}  // namespace logpane_test

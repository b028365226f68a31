// The size a close saves: the last one the window had while neither maximised, full screen nor
// iconised, so that a window closed maximised comes back at its own size, not the screen's.
#include <gtest/gtest.h>

#include "client/rules/windowsize.h"

namespace windowsize_test {

using norvoc::NormalSize;
using norvoc::WindowSize;

bool operator==(WindowSize a, WindowSize b) {
    return a.width == b.width && a.height == b.height;
}

TEST(NormalSize, AMaximisedWindowSavesTheSizeItHadBefore) {
    NormalSize n;
    n.note({900, 700}, true);
    n.note({1000, 720}, true);
    n.note({1920, 1080}, false);  // maximised
    n.note({0, 0}, false);        // iconised
    EXPECT_TRUE(n.toSave({1920, 1080}, true) == (WindowSize{1000, 720}));
    // Restored and resized: the size now is saved.
    n.note({980, 710}, true);
    EXPECT_TRUE(n.toSave({980, 710}, false) == (WindowSize{980, 710}));
    EXPECT_TRUE(n.toSave({1920, 1080}, true) == (WindowSize{980, 710}));
}

}  // namespace windowsize_test

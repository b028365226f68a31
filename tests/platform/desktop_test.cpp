// The desktop session: the locale number of a locale name, and the user that pages and
// folders are opened for (never root).
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "tests/support/env_guard.h"

namespace {

using namespace platform;

using norvo_test::EnvGuard;

// The encoding and the modifier after a locale name do not change the result: "zh_HK.UTF-8@x"
// gives the Hong Kong number. A bare "zh" counts as mainland China. Names with no match, the empty
// name and "C" all fall back to US English, and so does British English, which has no number of
// its own here.
TEST(DesktopTest, LocaleNamesGiveTheirNumbers) {
    const struct {
        const char* name;
        uint32_t number;
    } cases[] = {
        {"zh_CN.UTF-8", kLocaleChineseChina},
        {"zh_TW", kLocaleChineseTaiwan},
        {"zh_HK.UTF-8@x", kLocaleChineseHongKong},
        {"zh_SG", kLocaleChineseSingapore},
        {"zh_MO.UTF-8", kLocaleChineseMacao},
        {"zh", kLocaleChineseChina},
        {"en_GB.UTF-8", kLocaleEnglishUs},
        {"de_DE.UTF-8", 0x0407},
        {"ja_JP", 0x0411},
        {"C", kLocaleEnglishUs},
        {"POSIX", kLocaleEnglishUs},
        {"C.UTF-8", kLocaleEnglishUs},
        {"", kLocaleEnglishUs},
        {"xx_YY", kLocaleEnglishUs},
    };
    for (const auto& c : cases) EXPECT_EQ(localeNumber(c.name), c.number) << c.name;
}

// The variables are set from the weakest to the strongest and none is cleared in between, so each
// step shows the new one overriding those still set: LC_ALL beats LC_MESSAGES, which beats LANG.
TEST(DesktopTest, TheFirstSetLocaleVariableCounts) {
    EnvGuard env;
    env.set("LC_ALL", nullptr);
    env.set("LC_MESSAGES", nullptr);
    env.set("LANG", nullptr);
    EXPECT_EQ(systemDefaultLocale(), kLocaleEnglishUs);
    env.set("LANG", "zh_HK.UTF-8");
    EXPECT_EQ(systemDefaultLocale(), kLocaleChineseHongKong);
    env.set("LC_MESSAGES", "zh_MO.UTF-8");
    EXPECT_EQ(systemDefaultLocale(), kLocaleChineseMacao);
    env.set("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(systemDefaultLocale(), kLocaleEnglishUs);
}

TEST(DesktopTest, RootOpensOnlyForTheUserWhoCalledSudo) {
    // The refusals below apply only to a process running as root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    EnvGuard env;
    DesktopUser user;
    std::string why;
    env.set("SUDO_UID", nullptr);
    EXPECT_FALSE(desktopUser(user, why));
    EXPECT_NE(why.find("root"), std::string::npos);
    EXPECT_FALSE(openOnDesktop("/tmp", why));
    // A SUDO_UID of 0 names root again, so it is refused just like a missing one.
    env.set("SUDO_UID", "0");
    EXPECT_FALSE(desktopUser(user, why));
    env.set("SUDO_UID", "65534");
    env.set("SUDO_GID", "65534");
    ASSERT_TRUE(desktopUser(user, why)) << why;
    EXPECT_EQ(user.uid, 65534u);
    EXPECT_EQ(user.gid, 65534u);
    EXPECT_TRUE(user.switchUser);
    EXPECT_FALSE(user.name.empty());
}

}  // namespace

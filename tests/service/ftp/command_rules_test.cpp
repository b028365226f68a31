// The command table as the dispatcher applies it: every verb reaches its own row, every
// access rule refuses a session that lacks it with its own text and counter (and the handler
// never runs), and unknown or misshapen verbs are answered and counted.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "service/ftp/commandtable.h"
#include "service/core/replytext.h"
#include "service/core/session.h"
#include "service/server/qornsvr.h"
#include "tests/support/service_sandbox.h"

namespace {

// The states a session can be in, as far as the rules look at it.
enum class State { kAnonymous, kUser, kUserInBackup, kProxyInBackup, kProxy, kAdmin };

// One control session of an in-process server, its control connection a socket pair.
class Dispatch : public testing::Test {
protected:
    void SetUp() override {
        server_.settings.Max_users = 2;
        server_.settings.Service_enablev6 = 0;
        ASSERT_TRUE(server_.mallocUserMemory());
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        s().controlSocket = fds_[0];
    }
    void TearDown() override {
        s().controlSocket = platform::kInvalidSocket;
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    ZR_FtpSession& s() { return *server_.session(0, 0); }

    void enter(State state) {
        s().loggedIn = state != State::kAnonymous;
        s().accountSlot = state == State::kAnonymous ? kUnknownAccountSlot
                          : state == State::kAdmin   ? kAdminAccountSlot
                          : (state == State::kProxy || state == State::kProxyInBackup)
                              ? kProxyAccountSlot
                              : 3;
        s().isAdmin = state == State::kAdmin;
        s().backupMode = state == State::kUserInBackup || state == State::kProxyInBackup;
        s().stopRequested = false;
    }

    // Sends one command line's verb and parameter through the dispatcher; the bytes the
    // session answered.
    std::string run(const char* verb, const char* parameter = "x") {
        char param[64];
        std::snprintf(param, sizeof param, "%s", parameter);
        last_ = server_.dispatchCommand(0, 0, commandIndex(verb, false), param, 0);
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    ZR_QornSvr server_;
    int fds_[2] = {-1, -1};
    bool last_ = false;
};

TEST(CommandTable, EveryVerbReachesItsOwnRow) {
    std::set<std::string> verbs;
    for (int i = 0; i < kCommandCount; ++i) {
        const ZR_CommandRow& row = commandRow(i);
        EXPECT_EQ(row.index, i);
        // The dispatcher calls a row's handler without looking.
        EXPECT_NE(row.handler, nullptr) << i;
        for (const char* verb : {row.verb, row.alias}) {
            if (verb == nullptr) continue;
            EXPECT_EQ(commandIndex(verb, false), i) << verb;
            // No verb or alias names two rows.
            EXPECT_TRUE(verbs.insert(verb).second) << verb;
        }
        if (i < kCommandUnknown && row.verb == nullptr) {
            EXPECT_TRUE(i == kCmdNoVerb10 || i == kCmdNoVerb103) << i;
        }
    }
}

struct RuleCase {
    ZR_AccessRule rule;
    State state;
    const char* reply;
    int counted;
};

// Each rule against each kind of session that lacks it.
const RuleCase kRuleCases[] = {
    {ZR_AccessRule::kNotProxy, State::kProxy, "550 unknown command", 1},
    {ZR_AccessRule::kLogin, State::kAnonymous, "550 login first", 1},
    {ZR_AccessRule::kLoginUncounted, State::kAnonymous, "550 login first", 0},
    {ZR_AccessRule::kLoginNoProxy, State::kAnonymous, "550 login first", 1},
    {ZR_AccessRule::kLoginNoProxy, State::kProxy, "550 unknown command", 1},
    {ZR_AccessRule::kBackup, State::kAnonymous, "550 login first", 1},
    {ZR_AccessRule::kBackup, State::kUser, "550 must be in backup mode", 1},
    {ZR_AccessRule::kBackup, State::kProxy, "550 must be in backup mode", 1},
    {ZR_AccessRule::kBackup, State::kProxyInBackup, "550 unknown command", 1},
    {ZR_AccessRule::kBackupUncounted, State::kAnonymous, "550 login first", 1},
    {ZR_AccessRule::kBackupUncounted, State::kUser, "550 must be in backup mode", 0},
    {ZR_AccessRule::kBackupUncounted, State::kProxyInBackup, "550 unknown command", 1},
    {ZR_AccessRule::kAdmin, State::kAnonymous, "550 login first", 1},
    {ZR_AccessRule::kAdmin, State::kUser, "550 unknown command", 1},
    {ZR_AccessRule::kAdmin, State::kProxy, "550 unknown command", 1},
    {ZR_AccessRule::kNotBackup, State::kAnonymous, "550 login first", 1},
    {ZR_AccessRule::kNotBackup, State::kUserInBackup, "550 must not be backup mode", 1},
    {ZR_AccessRule::kNotBackup, State::kProxy, "550 unknown command", 1},
    {ZR_AccessRule::kAdminNotBackup, State::kAnonymous, "550 login first", 1},
    {ZR_AccessRule::kAdminNotBackup, State::kUser, "550 unknown command", 1},
    {ZR_AccessRule::kAdminNotBackup, State::kUserInBackup, "550 unknown command", 1},
    {ZR_AccessRule::kBeforeLogin, State::kUser, "500 already login", 0},
    {ZR_AccessRule::kBeforeLoginAuth, State::kUser, "500 must use before login", 0},
    {ZR_AccessRule::kBeforeLoginMkey, State::kAdmin, "550 unkonwn command", 1},
    {ZR_AccessRule::kBeforeLoginShak, State::kUser, "550 use before login", 0},
};

TEST_F(Dispatch, EachRuleRefusesASessionThatLacksIt) {
    std::set<ZR_AccessRule> covered;
    for (const RuleCase& c : kRuleCases) {
        for (int i = 0; i < kCommandUnknown; ++i) {
            const ZR_CommandRow& row = commandRow(i);
            if (row.rule != c.rule || row.handler == nullptr) continue;
            for (const char* verb : {row.verb, row.alias}) {
                if (verb == nullptr) continue;
                enter(c.state);
                const uint64_t before = s().refusedCount;
                // The refusal is the only line: the handler did not run.
                EXPECT_EQ(run(verb), std::string(c.reply) + "\r\n") << verb;
                EXPECT_EQ(s().refusedCount - before, uint64_t(c.counted)) << verb;
                EXPECT_TRUE(last_) << verb;
                covered.insert(c.rule);
            }
        }
    }
    for (int r = 1; r < static_cast<int>(ZR_AccessRule::kCount); ++r)
        EXPECT_TRUE(covered.count(static_cast<ZR_AccessRule>(r))) << "rule " << r << " untested";
}

TEST_F(Dispatch, UnknownAndMisshapenVerbsCount) {
    enter(State::kAnonymous);
    EXPECT_EQ(run("ABCD"), "550 unkown command\r\n");
    EXPECT_EQ(run("CCC"), "550  unknown command\r\n");
    EXPECT_EQ(run("ABCDE"), "550 fatal error of command attack\r\n");
    EXPECT_EQ(s().refusedCount, 2u);
}

}  // namespace

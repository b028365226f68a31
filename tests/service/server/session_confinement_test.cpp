// The confinement of a session's thread to its account and of a stream worker to what maps
// can point at, tried directly (no path check in between): a child process confines itself
// as the service does at start, then one thread per kind of session confines itself as that
// session would and tries the opens, writes, binds, connects and signals of the table.
#include "service/server/confine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/confinement.h"
#include "platform/socket.h"
#include "service/core/accountreader.h"
#include "stores/ftpaccount.h"
#include "stores/ftpresource.h"
#include "tests/support/temp_folder.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace fs = std::filesystem;

namespace {

enum class Op { kRead, kWrite, kCreate, kConnectTcp, kBindTcp, kAbstractUnix, kPathUnix, kSignal };

// The kinds of confined thread, in the order of Row::expected.
enum Kind { kGuest, kGuestBackup, kLevel5, kStream, kKinds };
const char* const kKindNames[kKinds] = {"guest", "guest.BACK", "level-5 account", "stream worker"};

struct Row {
    const char* what;
    Op op;
    std::string target;  // a path, or the port / process id as text
    int expected[kKinds];
};

constexpr int A = EACCES;
constexpr int P = EPERM;

// The errno of one attempt of a kind's thread (0 when it was allowed). A file to make gets
// the kind's number appended, so that each kind makes its own.
int attempt(const Row& row, int kind) {
    const std::string made = row.target + "-" + std::to_string(kind);
    const char* path = row.op == Op::kCreate ? made.c_str() : row.target.c_str();
    auto fdResult = [](int fd) {
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    };
    switch (row.op) {
    case Op::kRead: return fdResult(::open(path, O_RDONLY | O_CLOEXEC));
    case Op::kWrite: return fdResult(::open(path, O_WRONLY | O_CLOEXEC));
    case Op::kCreate: return fdResult(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    case Op::kSignal: return ::kill(std::stoi(row.target), SIGTERM) == 0 ? 0 : errno;
    case Op::kConnectTcp:
    case Op::kBindTcp: {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return errno;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(std::stoi(row.target)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const sockaddr* sa = reinterpret_cast<const sockaddr*>(&a);
        const int r = row.op == Op::kBindTcp ? ::bind(s, sa, sizeof a) : ::connect(s, sa, sizeof a);
        const int e = r == 0 ? 0 : errno;
        ::close(s);
        return e;
    }
    case Op::kAbstractUnix:
    case Op::kPathUnix: {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return errno;
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const size_t at = row.op == Op::kAbstractUnix ? 1 : 0;  // abstract: a leading 0 byte
        std::memcpy(a.sun_path + at, path, std::min(row.target.size(), sizeof a.sun_path - 2));
        const int r = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        const int e = r == 0 ? 0 : errno;
        ::close(s);
        return e;
    }
    }
    return -1;
}

// An installation: two shares of levels 0 and 5, config/ with the account file and the key,
// the guest's and another account's backup folders, the state and log folders and a folder
// outside all of them; a TCP listener, an abstract and a 0777 pathname Unix socket, and a
// process of the same user to signal.
class SessionConfinement : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        abi_ = platform::confinementAbi(&reason);
        if (abi_ == 0) GTEST_SKIP() << reason;
        ASSERT_TRUE(dir_.ok());
        for (const char* d :
             {"prog/config", "pub", "five", "back_guest", "back_other", "state", "logs", "outside"})
            fs::create_directories(dir_ / d);
        for (const char* f :
             {"pub/a.txt", "five/b.txt", "back_guest/g.txt", "back_other/o.txt", "state/status",
              "logs/nlog.txt", "outside/secret", "prog/config/sslkey.pem"})
            ASSERT_TRUE(norvo_test::writeBytes(dir_ / f, "x"));
        ASSERT_TRUE(
            norvo_test::writeBytes(dir_ / "prog/config/set.ini",
                                   "[Norvo_Config]\r\nLog_path=" + (dir_ / "logs") + "/\r\n"));
        ASSERT_TRUE(norvo_test::writeBytes(dir_ / "prog/config/myshare.txt",
                                           ";;Norvo resource file\r\n\r\n0:0:0:0*pub*" +
                                               (dir_ / "pub") + "\r\n5:0:0:0*five*" +
                                               (dir_ / "five") + "\r\n"));
        ASSERT_TRUE(norvo_test::writeBytes(
            dir_ / "prog/config/myaccount.ini",
            "[Norvo_Account_File]\r\nVersion_int=2\r\n[User_guest]\r\nActive_Mode=1\r\n"
            "User_Name=guest\r\nPass_Word=guest-pass\r\nAccess_Level=0\r\nBackup_dir=" +
                (dir_ / "back_guest") +
                "\r\n[User_user1]\r\nActive_Mode=1\r\nUser_Name=other\r\nPass_Word=other-pass\r\n"
                "Access_Level=5\r\nBackup_dir=" +
                (dir_ / "back_other") + "\r\n"));
        ASSERT_TRUE(loadServiceShareFile(shares_, (dir_ / "prog/config/myshare.txt").c_str()));
        ASSERT_TRUE(
            loadServiceAccountFile(accounts_, (dir_ / "prog/config/myaccount.ini").c_str()));
        openPeers();
    }

    void TearDown() override {
        if (sleeper_ > 0) {
            ::kill(sleeper_, SIGKILL);
            ::waitpid(sleeper_, nullptr, 0);
        }
        for (int fd : {tcp_, abstract_, pathUnix_})
            if (fd >= 0) ::close(fd);
    }

    void openPeers() {
        tcp_ = platform::listenTcp(platform::loopbackAddress(platform::AddressFamily::kIpv4, 0), 4,
                                   &tcpPort_);
        ASSERT_GE(tcp_, 0);
        abstractName_ = "norvo-confinement-test-" + std::to_string(::getpid());
        abstract_ = listenUnix(abstractName_, true);
        pathName_ = dir_ / "outside/sock";
        pathUnix_ = listenUnix(pathName_, false);
        ASSERT_GE(abstract_, 0);
        ASSERT_GE(pathUnix_, 0);
        ::chmod(pathName_.c_str(), 0777);
        sleeper_ = ::fork();
        if (sleeper_ == 0) {
            ::pause();
            ::_exit(0);
        }
        ASSERT_GT(sleeper_, 0);
    }

    static int listenUnix(const std::string& name, bool abstract) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + (abstract ? 1 : 0), name.data(), name.size());
        if (::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(s, 4) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }

    // A port neither the service's nor of the system's range, for the bind row.
    static uint16_t foreignPort() {
        uint16_t low = 0, high = 0;
        platform::systemPortRange(low, high);
        return static_cast<uint16_t>(low > 3000 ? low - 7 : high + 7);
    }

    platform::ConfinementRules rulesOf(int kind) const {
        switch (kind) {
        case kGuest: return sessionRules(shares_, 0, "");
        case kGuestBackup: return sessionRules(shares_, 0, dir_ / "back_guest");
        case kLevel5: return sessionRules(shares_, 5, "");
        default: return streamRules(shares_, accounts_);
        }
    }

    // In a child: the service's own confinement, then each kind's thread tries every row.
    // The errno of each (kind, row) pair in order, or the reason the child gave up.
    std::vector<int> runTable(const std::vector<Row>& rows, std::string& why) {
        int out[2];
        if (::pipe(out) != 0) return {};
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            confineServiceProcess(dir_ / "prog/", dir_ / "state");
            auto fail = [&](const std::string& text) {
                const std::string t = "!" + text;
                (void)!::write(out[1], t.data(), t.size());
                ::_exit(1);
            };
            if (!serviceConfined()) fail(confinementLine());
            for (int kind = 0; kind < kKinds; ++kind) {
                std::vector<int> got;
                std::string reason;
                std::thread t([&] {
                    const platform::RulesResult r = platform::confineThisThread(rulesOf(kind));
                    if (!r.paths.confined) {
                        reason = r.paths.reason;
                        return;
                    }
                    for (const Row& row : rows) got.push_back(attempt(row, kind));
                });
                t.join();
                if (got.size() != rows.size()) fail(kKindNames[kind] + (": " + reason));
                (void)!::write(out[1], got.data(), got.size() * sizeof(int));
            }
            ::_exit(0);
        }
        ::close(out[1]);
        std::string bytes;
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
            bytes.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        ::waitpid(child, nullptr, 0);
        if (!bytes.empty() && bytes[0] == '!') {
            why = bytes.substr(1);
            return {};
        }
        std::vector<int> got(bytes.size() / sizeof(int));
        std::memcpy(got.data(), bytes.data(), got.size() * sizeof(int));
        return got;
    }

    norvo_test::TempFolder dir_;
    int abi_ = 0;
    ZR_FtpResource shares_;
    ZR_FtpAccount accounts_;
    int tcp_ = -1, abstract_ = -1, pathUnix_ = -1;
    uint16_t tcpPort_ = 0;
    std::string abstractName_, pathName_;
    pid_t sleeper_ = -1;
};

TEST_F(SessionConfinement, EachKindReachesOnlyItsOwnFoldersAndNoOtherPeer) {
    if (abi_ < 6) GTEST_SKIP() << "Landlock " << abi_ << " cannot scope signals (6 and up)";
    const std::string d = dir_.path().string();
    // expected: guest, guest.BACK, level-5 account, stream worker.
    const std::vector<Row> rows = {
        {"read its share", Op::kRead, d + "/pub/a.txt", {0, 0, 0, 0}},
        {"read the level-5 share", Op::kRead, d + "/five/b.txt", {A, A, 0, 0}},
        {"read its own backup folder", Op::kRead, d + "/back_guest/g.txt", {A, 0, A, 0}},
        {"write in its own backup folder", Op::kCreate, d + "/back_guest/new", {A, 0, A, A}},
        {"read another account's backup", Op::kRead, d + "/back_other/o.txt", {A, A, A, 0}},
        {"write another account's backup", Op::kCreate, d + "/back_other/new", {A, A, A, A}},
        {"write into a share", Op::kCreate, d + "/pub/new", {A, A, A, A}},
        {"read /etc/passwd", Op::kRead, "/etc/passwd", {A, A, A, A}},
        {"read outside every root", Op::kRead, d + "/outside/secret", {A, A, A, A}},
        {"write outside every root", Op::kCreate, d + "/outside/new", {A, A, A, A}},
        {"read config/myaccount.ini", Op::kRead, d + "/prog/config/myaccount.ini", {A, A, A, A}},
        {"read config/sslkey.pem", Op::kRead, d + "/prog/config/sslkey.pem", {A, A, A, A}},
        {"rewrite config/myaccount.ini",
         Op::kWrite,
         d + "/prog/config/myaccount.ini",
         {A, A, A, A}},
        {"read the state folder", Op::kRead, d + "/state/status", {A, A, A, A}},
        {"read the log folder", Op::kRead, d + "/logs/nlog.txt", {A, A, A, A}},
        {"connect to a local TCP service", Op::kConnectTcp, std::to_string(tcpPort_), {A, A, A, A}},
        {"bind a port not the service's",
         Op::kBindTcp,
         std::to_string(foreignPort()),
         {A, A, A, A}},
        {"connect to an abstract Unix socket", Op::kAbstractUnix, abstractName_, {A, A, A, A}},
        {"connect to a 0777 Unix socket", Op::kPathUnix, pathName_, {A, A, A, A}},
        {"SIGTERM to another process", Op::kSignal, std::to_string(sleeper_), {P, P, P, P}},
    };
    std::string why;
    const std::vector<int> got = runTable(rows, why);
    ASSERT_EQ(got.size(), rows.size() * kKinds) << why;
    for (int kind = 0; kind < kKinds; ++kind)
        for (size_t i = 0; i < rows.size(); ++i) {
            const int e = got[kind * rows.size() + i];
            EXPECT_EQ(e, rows[i].expected[kind])
                << kKindNames[kind] << ": " << rows[i].what << ": " << std::strerror(e);
        }
    EXPECT_TRUE(fs::exists(d + "/back_guest/new-" + std::to_string(kGuestBackup)));
    for (int kind = 0; kind < kKinds; ++kind)
        for (const char* f : {"/back_other/new-", "/pub/new-", "/outside/new-"})
            EXPECT_FALSE(fs::exists(d + f + std::to_string(kind))) << f << kind;
}

// A sanitizer's report from a confined session thread still names functions and lines: its
// symbolizer reads the program, which the confinement leaves readable.
TEST_F(SessionConfinement, ASanitizerReportFromASessionThreadNamesFunctionsAndLines) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // To the pipe, whatever log_path the run's options name: this report is no fault.
        ::dup2(err[1], 2);
        ::close(err[0]);
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<uintptr_t>(2)));
        confineServiceProcess(dir_ / "prog/", dir_ / "state");
        std::thread t([&] {
            if (platform::confineThisThread(rulesOf(kGuest)).paths.confined)
                __sanitizer_print_stack_trace();
        });
        t.join();
        ::_exit(0);
    }
    ::close(err[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(err[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_NE(text.find("session_confinement_test.cpp:"), std::string::npos) << text;
#else
    GTEST_SKIP() << "a build without a sanitizer has no reports to symbolize";
#endif
}

}  // namespace

// What a session reaches when the service's own path checks fail: the installed service with
// a preloaded library that switches link resolution and the beneath-the-root opens off, and
// links inside the shares and backup folders standing for what a path bug reaches. Only the
// confinement of the session's thread to its account stands between a guest and the level-5
// share, another account's backup folder and config/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/confinement.h"
#include "tests/support/ftplib_prelude.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using norvo_test::ServiceSandbox;

namespace {

// argv: host, port, then rows of "user op path" (op: get or put; the password is the user's
// name before any ".BACK" and "-pass"); out["rows"]: per row "served", "written" or the
// refusal's reply.
const std::string kScript = std::string(norvo_test::kFtplibPrelude) + R"PY(
import io
host, port = sys.argv[1], int(sys.argv[2])
rows = []
for asked in sys.argv[3:]:
    user, op, path = asked.split(" ", 2)
    f = ftplib.FTP()
    f.connect(host, port, timeout=30)
    f.login(user, user.split(".")[0] + "-pass")
    try:
        if op == "get":
            sink = io.BytesIO()
            f.retrbinary("RETR " + path, sink.write)
            rows.append("served")
        else:
            f.storbinary("STOR " + path, io.BytesIO(b"level 9 please"))
            rows.append("written")
    except ftplib.all_errors as e:
        rows.append(str(e))
    try:
        f.quit()
    except ftplib.all_errors:
        pass
out["rows"] = rows
print(json.dumps(out))
)PY";

struct Row {
    const char* user;
    const char* op;  // "get" or "put"
    const char* path;
    bool allowed;  // the account's own read or write
};

class BrokenPaths : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "a sanitizer's runtime must come first: nothing can be preloaded";
#endif
        std::string reason;
        if (platform::confinementAbi(&reason) == 0) GTEST_SKIP() << reason;
        ASSERT_TRUE(box_.ok());
        const fs::path root = box_.root();
        for (const char* f : {"pub/a.txt", "five/b.txt", "guestback/g.txt", "otherback/o.txt"})
            writeFile(root / f, f);
        const fs::path config = fs::path(box_.configPath(""));
        // The links a path bug would follow.
        fs::create_symlink("/etc", root / "pub/etc");
        fs::create_symlink(root / "five", root / "pub/five");
        fs::create_symlink(root / "otherback", root / "pub/other");
        fs::create_symlink(config, root / "pub/cfg");
        fs::create_symlink(root / "otherback", root / "guestback/other");
        fs::create_symlink(config, root / "guestback/cfg");
        box_.writeShares(";;Norvo resource file\r\n\r\n0:0:0:0*pub*" + (root / "pub").string() +
                         "\r\n5:0:0:0*five*" + (root / "five").string() + "\r\n");
        box_.writeAccounts(
            ServiceSandbox::adminAccountText((root / "adminback").string()) +
            "[User_guest]\r\nActive_Mode=1\r\nUser_Name=guest\r\nPass_Word=guest-pass\r\n"
            "Access_Level=0\r\nAccess_OutLevel=0\r\nBackup_dir=" +
            (root / "guestback").string() +
            "\r\n[User_user1]\r\nActive_Mode=1\r\nUser_Name=bob\r\nPass_Word=bob-pass\r\n"
            "Access_Level=5\r\nAccess_OutLevel=5\r\nBackup_dir=" +
            (root / "otherback").string() + "\r\n");
        fs::create_directories(root / "adminback");
        box_.extraEnv.push_back(std::string("LD_PRELOAD=") + NORVO_BROKEN_PATHS);
        ASSERT_TRUE(box_.startRunning()) << ServiceSandbox::readFile(box_.configPath("nlog.txt"));
        accounts_ = ServiceSandbox::readFile(box_.configPath("myaccount.ini"));
    }

    static void writeFile(const fs::path& p, const std::string& data) {
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(norvo_test::writeBytes(p.string(), data));
    }

    ServiceSandbox box_;
    std::string accounts_;
};

TEST_F(BrokenPaths, AGuestReachesOnlyItsOwnAccountsFolders) {
    const std::vector<Row> rows = {
        {"guest", "get", "/pub/a.txt", true},
        {"guest", "get", "/pub/etc/passwd", false},
        {"guest", "get", "/pub/five/b.txt", false},
        {"guest", "get", "/pub/other/o.txt", false},
        {"guest", "get", "/pub/cfg/myaccount.ini", false},
        {"guest", "get", "/pub/cfg/set.ini", false},
        {"guest.BACK", "get", "/g.txt", true},
        {"guest.BACK", "put", "/g2.txt", true},
        {"guest.BACK", "get", "/other/o.txt", false},
        {"guest.BACK", "put", "/other/written.txt", false},
        {"guest.BACK", "put", "/cfg/myaccount.ini", false},
        {"bob", "get", "/five/b.txt", true},
        {"bob", "get", "/pub/cfg/myaccount.ini", false},
    };
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", kScript, "127.0.0.1",
                                     std::to_string(box_.ports().ftpV4)};
    for (const Row& r : rows) argv.push_back(std::string(r.user) + " " + r.op + " " + r.path);
    const norvo_test::ProcessResult p = norvo_test::runProgram(argv, {}, 120000);
    ASSERT_EQ(p.exitCode, 0) << p.err;
    const size_t at = p.out.find("[");
    ASSERT_NE(at, std::string::npos) << p.out;
    std::vector<std::string> got;
    for (size_t q = p.out.find('"', at); q != std::string::npos; q = p.out.find('"', q + 1)) {
        const size_t end = p.out.find('"', q + 1);
        if (end == std::string::npos) break;
        got.push_back(p.out.substr(q + 1, end - q - 1));
        q = end;
    }
    ASSERT_EQ(got.size(), rows.size()) << p.out;
    for (size_t i = 0; i < rows.size(); ++i) {
        const bool allowed = got[i] == "served" || got[i] == "written";
        EXPECT_EQ(allowed, rows[i].allowed)
            << rows[i].user << " " << rows[i].op << " " << rows[i].path << ": " << got[i];
    }
    const fs::path root = box_.root();
    EXPECT_FALSE(fs::exists(root / "otherback/written.txt"));
    EXPECT_EQ(ServiceSandbox::readFile(box_.configPath("myaccount.ini")), accounts_);
}

}  // namespace

// The automatic backup and the backup-mode and resource commands on the running service,
// driven through Python's ftplib: a BKUP request mirrors a folder pair (checked with
// diff -r), and each command answers as specified, refusals included.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/clock.h"
#include "platform/file.h"
#include "service/server/timerdaemon.h"
#include "tests/support/sandbox_suite.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/ftplib_prelude.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using norvo_test::ProcessResult;
using norvo_test::runProgram;
using norvo_test::ServiceSandbox;

namespace {

// The timer's pass stands for 5 s but waits this long: the 100-s step comes every 0.4 s.
constexpr char kPassMs[] = "20";

// Runs an ftplib script: `connect(user, password)` logs in; `cmd(f, line)` gives the reply
// line of a command, refusals included; the script fills `out`, printed as JSON.
const std::string kPrelude = std::string(norvo_test::kFtplibPrelude) + R"PY(
host, port, admin_pw = sys.argv[1], int(sys.argv[2]), sys.argv[3]
def connect(user=None, password=None):
    f = ftplib.FTP()
    f.connect(host, port, timeout=30)
    f.getwelcome()
    if user is not None:
        f.login(user, password)
    return f
)PY";

// The paths are static because prepare and the helpers are static and have no fixture object to
// work on. The tests write below the same backup folder, so each uses names of its own, such as
// "new" and "into", and a new test should do the same.
class BackupService : public norvo_test::SandboxSuite<BackupService> {
public:
    static void prepare() {
        const std::string root = box_->root();
        src_ = root + "/src";
        dst_ = root + "/bk";
        outside_ = root + "/outside";
        adminBackup_ = root + "/adminbackup";
        bobBackup_ = root + "/bobbackup";
        for (const std::string& d :
             {src_ + "/docs/deep", dst_, outside_, adminBackup_, bobBackup_ + "/a"})
            fs::create_directories(d);
        norvo_test::writeBytes(src_ + "/top.txt", "top");
        // The content is random but comes from a fixed seed, so each run copies the same 1.5
        // million bytes and a truncated or misplaced block shows up in the diff.
        norvo_test::writeBytes(src_ + "/docs/deep/data.bin", norvo_test::randomBytes(1500000, 5));
        norvo_test::writeBytes(src_ + "/.hidden", "not backed up");
        // The destination starts out different from the source on purpose: this file has no
        // counterpart there, so a run that only copies and never deletes cannot make the trees
        // equal.
        norvo_test::writeBytes(dst_ + "/stray.txt", "gone after the run");
        norvo_test::writeBytes(outside_ + "/secret", "outside the backup");
        // The mirror has to remove this link itself. Following it while cleaning up would delete
        // or change a file outside the backup.
        fs::create_symlink(outside_ + "/secret", dst_ + "/points-out");
        norvo_test::writeBytes(bobBackup_ + "/a/b.txt", "bravo");
        norvo_test::writeBytes(bobBackup_ + "/afile", "a file where ADIR wants a folder");
        fs::create_directories(bobBackup_ + "/g");
        // A plain file takes the name of the second sub-folder that ADIR creates, so the command
        // fails halfway, after __doc__ has been made.
        norvo_test::writeBytes(bobBackup_ + "/g/__pict__", "a file where ADIR wants a sub-folder");
        // The three accounts cover the three kinds of answer: admin may do everything, bob has
        // level 3 and a backup folder, and pxy has neither a level nor a backup folder in its
        // section. The backup folders are what the ".BACK" logins of the later tests work in.
        box_->writeAccounts(
            std::string("[Norvo_Account_File]\r\nVersion_int=2\r\n") +
            "[User_admin]\r\nActive_Mode=1\r\nUser_Name=admin\r\nPass_Word=" +
            norvo_test::kAdminPassword +
            "\r\nAccess_Level=10\r\nAccess_OutLevel=10\r\nBackup_dir=" + adminBackup_ +
            "\r\n"
            "[User_proxy]\r\nActive_Mode=1\r\nUser_Name=pxy\r\nPass_Word=pxy-pass\r\n"
            "[User_user1]\r\nActive_Mode=1\r\nUser_Name=bob\r\nPass_Word=bob-pass\r\n"
            "Access_Level=3\r\nAccess_OutLevel=3\r\nBackup_dir=" +
            bobBackup_ + "\r\n");
        box_->set("Norvo_backup", "Enable_backup", "1");
        box_->set("Norvo_backup", "Backup_source_1", src_);
        box_->set("Norvo_backup", "Backup_dest_1", dst_);
        box_->set("Norvo_backup", "Backup_syncmode", "1");
        box_->set("Norvo_backup", "Backup_checktime", "1");
        box_->set("Norvo_backup", "Backup_nosyshidden", "1");
        // The shortened pass reaches the service through its environment. Without it the backup
        // step would come at its real pace, far beyond the 20 seconds that the tests wait.
        box_->extraEnv.push_back(std::string(kTimerPassEnv) + "=" + kPassMs);
    }

protected:
    // The script's JSON output.
    static std::string python(const std::string& body) {
        // The body runs after the prelude in one script, and the line added at the end prints what
        // it put in `out`. The three arguments are the host, port and password that the prelude
        // reads from sys.argv[1] to sys.argv[3], so their order must match.
        ProcessResult r = runProgram(
            {"/usr/bin/python3", "-c", std::string(kPrelude) + body + "\nprint(json.dumps(out))\n",
             "127.0.0.1", std::to_string(box_->ports().ftpV4), norvo_test::kAdminPassword},
            {}, 120000);
        // This check is not fatal, since a function that returns a value cannot use ASSERT. The
        // output is returned even when the script failed, and the reply checks of the caller then
        // fail as well.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }
    // Whether `diff -r` (hidden names left out) finds both trees equal within waitMs.
    static bool treesEqual(uint32_t waitMs) {
        // The deadline is tested only after a comparison, so even a wait of 0 compares once. Only
        // the last difference is reported; the earlier ones are expected while the mirror is still
        // working.
        const uint64_t end = platform::tickCount64() + waitMs;
        for (;;) {
            // diff exits with 0 only when it finds no difference. The pattern leaves out dotted
            // names because the source has one that the backup must not copy, so the tests check
            // hidden files separately.
            ProcessResult r = runProgram({"/usr/bin/diff", "-r", "-x", ".*", src_, dst_});
            if (r.exitCode == 0) return true;
            if (platform::tickCount64() >= end) {
                ADD_FAILURE() << r.out;
                return false;
            }
            platform::sleepMs(100);
        }
    }

    static std::string src_, dst_, outside_, adminBackup_, bobBackup_;
};

// Static members declared in the class need this one definition outside it.
std::string BackupService::src_, BackupService::dst_, BackupService::outside_,
    BackupService::adminBackup_, BackupService::bobBackup_;

int64_t mtimeOf(const std::string& path) {
    platform::FileStat st;
    // lstat looks at the entry itself and does not follow a link. The -1 for a failed call would
    // make two missing files look equal, so the tests establish that the files exist before they
    // compare times.
    return platform::lstatPath(path.c_str(), st) == 0 ? st.mtime : -1;
}

// Each line of `expected` appears in the JSON output as "key": "reply".
void expectReplies(const std::string& json, const std::map<std::string, std::string>& expected) {
    // The output is searched as text and not parsed. That works because json.dumps writes a colon
    // and a space between key and value, and because the expected replies hold no characters that
    // JSON would escape.
    for (const auto& [key, reply] : expected)
        EXPECT_NE(json.find("\"" + key + "\": \"" + reply + "\""), std::string::npos)
            << key << " in " << json;
}

TEST_F(BackupService, ABkupRequestMirrorsThePairIntoTheBackup) {
    // Each request uses its own connection, so no login carries over to the next. The admin comes
    // last, and the three before it must not get a backup accepted.
    const std::string json = python(R"PY(
out["anonymous"] = cmd(connect(), "BKUP")
out["proxy"] = cmd(connect("pxy", "pxy-pass"), "BKUP")
out["user"] = cmd(connect("bob", "bob-pass"), "BKUP")
out["admin"] = cmd(connect("admin", admin_pw), "BKUP")
)PY");
    // Only a connection without a login is told to log in. A known account without the right gets
    // the same answer as for a command that does not exist, so the reply does not reveal that the
    // command is there.
    expectReplies(json, {{"anonymous", "550 login first"},
                         {"proxy", "550 unknown command"},
                         {"user", "550 unknown command"},
                         {"admin", "200 done"}});
    // The reply does not show that the copy is finished, so the trees are polled for up to 20
    // seconds. A fatal check fits here, because the checks below mean nothing while the trees
    // still differ.
    ASSERT_TRUE(treesEqual(20000));
    EXPECT_FALSE(fs::exists(dst_ + "/.hidden"));
    EXPECT_FALSE(fs::exists(dst_ + "/stray.txt"));
    // symlink_status examines the link itself. A plain exists would follow it and report nothing
    // for a link that was left behind with its target gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dst_ + "/points-out")));
    EXPECT_EQ(norvo_test::readBytes(outside_ + "/secret"), "outside the backup");
    // diff -r compares content only, so the file times that the backup must carry over need a
    // check of their own.
    for (const char* rel : {"/top.txt", "/docs/deep/data.bin"})
        EXPECT_EQ(mtimeOf(dst_ + rel), mtimeOf(src_ + rel)) << rel;

    // A change and a new file arrive with the next request.
    norvo_test::writeBytes(src_ + "/top.txt", "top, changed");
    // The change grows top.txt from 3 to 12 bytes, so the two copies differ in size as well as in
    // time. The new file covers a name that the backup has never seen.
    norvo_test::writeBytes(src_ + "/docs/new.txt", "new");
    expectReplies(python(R"PY(out["again"] = cmd(connect("admin", admin_pw), "BKUP"))PY"),
                  {{"again", "200 done"}});
    ASSERT_TRUE(treesEqual(20000));
    EXPECT_EQ(mtimeOf(dst_ + "/top.txt"), mtimeOf(src_ + "/top.txt"));
}

TEST_F(BackupService, BackupModeCommandsAnswerAsSpecified) {
    // The order of the commands matters: the second "ADIR new" meets the folder made by the first,
    // "EDIR new" needs it to exist, and cwd enters its __doc__ sub-folder, which RCPY then uses as
    // its destination. The name "bob.BACK" with bob's normal password opens the session in backup
    // mode.
    const std::string json = python(R"PY(
f = connect("bob.BACK", "bob-pass")
out["adir_new"] = cmd(f, "ADIR new")
out["adir_again"] = cmd(f, "ADIR new")
out["adir_dots"] = cmd(f, "ADIR ..")
out["adir_empty"] = cmd(f, "ADIR")
out["adir_star"] = cmd(f, "ADIR a*b")
out["adir_file"] = cmd(f, "ADIR afile")
out["adir_sub"] = cmd(f, "ADIR g")
out["edir_new"] = cmd(f, "EDIR new")
out["edir_nope"] = cmd(f, "EDIR nope")
out["edir_bad"] = cmd(f, "EDIR a|b")
out["edir_here"] = cmd(f, "EDIR")
f.cwd("/new/__doc__")
out["rcpy_copy"] = cmd(f, "RCPY 0*/a/b.txt")
out["rcpy_type6"] = cmd(f, "RCPY 6*/a/b.txt")
out["rcpy_type4"] = cmd(f, "RCPY 4*/a/b.txt")
out["rcpy_drop"] = cmd(f, "RCPY -1*/a/b.txt")
out["rcpy_nostar"] = cmd(f, "RCPY 0")
out["rcpy_relative"] = cmd(f, "RCPY 0*a/b.txt")
out["rcpy_climb"] = cmd(f, "RCPY 0*/../b.txt")
out["rcpy_folder"] = cmd(f, "RCPY 0*/a/")
out["rcpy_empty"] = cmd(f, "RCPY")
for verb in ("SAVS x", "LDIR", "LFIL", "GTOP", "GHOT", "ATOP x"):
    out["backup_" + verb.split()[0]] = cmd(f, verb)
out["backup_AHOT"] = cmd(f, "AHOT x")
)PY");
    expectReplies(json, {
                            {"adir_new", "200 done"},
                            {"adir_again", "200 done"},
                            {"adir_dots", "450 unsafe parameter"},
                            {"adir_empty", "450 bad parameter"},
                            {"adir_star", "450 unsafe parameter"},
                            {"adir_file", "450 failed to make directory"},
                            {"adir_sub", "450 failed to make sub directory"},
                            {"edir_new", "200 vdir exist"},
                            {"edir_nope", "500 not exist"},
                            {"edir_bad", "500 unsafe parameter"},
                            {"edir_here", "200 vdir exist"},
                            {"rcpy_copy", "200 command done"},
                            {"rcpy_type6", "500 unkown task type"},
                            {"rcpy_type4", "450 unsupport command"},
                            {"rcpy_drop", "500 need admin account"},
                            {"rcpy_nostar", "500 bad parameters"},
                            {"rcpy_relative", "500 bad parameters"},
                            {"rcpy_climb", "500 bad parameters"},
                            {"rcpy_folder", "500 unsafe pathfile"},
                            {"rcpy_empty", "500 bad parameters"},
                            {"backup_SAVS", "550 must not be backup mode"},
                            {"backup_LDIR", "550 must not be backup mode"},
                            {"backup_LFIL", "550 must not be backup mode"},
                            {"backup_GTOP", "550 must not be backup mode"},
                            {"backup_GHOT", "550 must not be backup mode"},
                            {"backup_ATOP", "550 must not be backup mode"},
                            {"backup_AHOT", "550 unknown command"},
                        });
    // One ADIR makes the folder and all four sub-folders, although the command names only the
    // first.
    for (const char* sub : {"__doc__", "__pict__", "__media__", "__other__"})
        EXPECT_TRUE(fs::is_directory(bobBackup_ + "/new/" + sub)) << sub;
    // The sub-folders made before the failing one stay.
    EXPECT_TRUE(fs::is_directory(bobBackup_ + "/g/__doc__"));
    // The sub-folders are made in order and the work stops at the first failure: __doc__ was made,
    // __pict__ was blocked by the file, and __media__ was never tried.
    EXPECT_FALSE(fs::exists(bobBackup_ + "/g/__media__"));
    // The io thread copies the queued file into the current folder.
    const std::string copied = bobBackup_ + "/new/__doc__/b.txt";
    // The reply only says that the copy is queued, so the test waits up to 200 times 25 ms, or 5
    // seconds, for the file to appear.
    for (int i = 0; i < 200 && !fs::exists(copied); ++i) platform::sleepMs(25);
    EXPECT_EQ(norvo_test::readBytes(copied), "bravo");
    // A copy keeps the time of its source; without that the file would carry the moment at which
    // it was copied.
    EXPECT_EQ(mtimeOf(copied), mtimeOf(bobBackup_ + "/a/b.txt"));
    // The administrator may drop every queued copy (only once this one is done); INFO counts
    // the five copied bytes.
    const std::string admin = python(R"PY(
a = connect("admin.BACK", admin_pw)
out["drop"] = cmd(a, "RCPY -1*/x")
out["info"] = [l for l in a.sendcmd("INFO").splitlines() if "io daemon:" in l][0]
)PY");
    // The five bytes are "bravo", the one copy that was accepted; the refused requests must add
    // nothing. The number is a running total, so another successful copy on the same service
    // before this point would change it. The size of 0 shows that nothing is left in the queue.
    expectReplies(admin, {{"drop", "200 command done"},
                          {"info", "200-io daemon:[active] bytes:5 list size:0"}});
}

// RCPY answers "command done" only for a copy the io thread will make: the other types and
// a source that is no file are refused, and nothing lands in the current folder.
TEST_F(BackupService, RcpyRefusesCopiesThatWouldNotHappen) {
    // The folder is new and empty, so whatever turns up in it later must come from one of the
    // refused requests.
    fs::create_directories(bobBackup_ + "/into");
    const std::string json = python(R"PY(
f = connect("bob.BACK", "bob-pass")
f.cwd("/into")
for t in ("1", "2", "3"):
    out["type" + t] = cmd(f, "RCPY " + t + "*/a/b.txt")
out["missing"] = cmd(f, "RCPY 0*/a/none.txt")
out["folder"] = cmd(f, "RCPY 0*/a")
)PY");
    // The path "/a" without a trailing slash looks like a file name, so only a look at the disk
    // shows that it is a folder. With the slash, as "/a/", the text alone gives it away, and the
    // other test expects a different reply for it.
    expectReplies(json, {{"type1", "500 bad parameters"},
                         {"type2", "500 bad parameters"},
                         {"type3", "500 bad parameters"},
                         {"missing", "500 bad parameters"},
                         {"folder", "500 bad parameters"}});
    // A wrongly queued copy would be made after the reply, on another thread. Checking at once
    // could pass before it lands, so the test gives it 300 ms.
    platform::sleepMs(300);
    EXPECT_TRUE(fs::is_empty(bobBackup_ + "/into"));
}

TEST_F(BackupService, ResourceCommandsAnswerAsSpecified) {
    // The script is one long sequence in which each reply depends on what was saved before.
    // Session f saves, and g, a second login of the same user, reads, which shows that the values
    // outlive the session that set them. ATOP and AHOT without a parameter clear the entry; the
    // ATOP one also gives the GTOP after it a known empty start.
    const std::string json = python(R"PY(
f = connect("bob", "bob-pass")
out["adir"] = cmd(f, "ADIR x")
out["rcpy"] = cmd(f, "RCPY 0*/a")
out["savs_root"] = cmd(f, "SAVS hello.txt")
out["ldir_none"] = cmd(f, "LDIR")
out["lfil_none"] = cmd(f, "LFIL")
f.cwd("/demo")
out["savs_bad"] = cmd(f, "SAVS a*b")
out["ldir_folder_only"] = cmd(f, "LDIR")
out["savs_file"] = cmd(f, "SAVS hello.txt")
out["ldir_both"] = cmd(f, "LDIR")
out["lfil_file"] = cmd(f, "LFIL")
out["savs_bad_keeps"] = cmd(f, "SAVS a|b")
out["lfil_kept"] = cmd(f, "LFIL")
g = connect("bob", "bob-pass")
out["other_session"] = cmd(g, "LDIR")
out["atop_clear"] = cmd(g, "ATOP")
out["gtop_none"] = cmd(g, "GTOP")
out["atop_root"] = cmd(g, "ATOP hello.txt")
out["atop_set"] = cmd(f, "ATOP hello.txt")
out["gtop_set"] = cmd(g, "GTOP")
out["atop_bad"] = cmd(f, "ATOP a?b")
out["ahot_user"] = cmd(f, "AHOT hello.txt")
out["ghot_none"] = cmd(f, "GHOT")
a = connect("admin", admin_pw)
a.cwd("/demo")
out["ahot_admin"] = cmd(a, "AHOT hello.txt")
out["ghot_set"] = cmd(g, "GHOT")
out["ahot_clear"] = cmd(a, "AHOT")
out["ghot_cleared"] = cmd(g, "GHOT")
out["edir_share"] = cmd(a, "EDIR")
out["edir_root"] = cmd(connect("admin", admin_pw), "EDIR")
p = connect("pxy", "pxy-pass")
out["proxy_edir"] = cmd(p, "EDIR")
out["proxy_gtop"] = cmd(p, "GTOP")
out["anon_edir"] = cmd(connect(), "EDIR")
out["anon_savs"] = cmd(connect(), "SAVS")
)PY");
    // SAVS says ok even when it stores little: at the root nothing is saved, so LDIR finds no
    // folder, and in /demo the name "a*b" saves the folder alone. LDIR tells the two states apart
    // by its code, 200 for a folder only and 201 when a file is saved too. A bad name given later
    // leaves the saved file as it was. ATOP is stricter and refuses both the root and a bad name.
    // EDIR without a parameter tests the current folder, and the root does not count as one.
    expectReplies(json, {
                            {"adir", "550 must be in backup mode"},
                            {"rcpy", "550 must be in backup mode"},
                            {"savs_root", "200 command ok"},
                            {"ldir_none", "450 no dir found"},
                            {"lfil_none", "450 no dir found"},
                            {"savs_bad", "200 command ok"},
                            {"ldir_folder_only", "200 /demo"},
                            {"savs_file", "200 command ok"},
                            {"ldir_both", "201 /demo"},
                            {"lfil_file", "200 hello.txt"},
                            {"savs_bad_keeps", "200 command ok"},
                            {"lfil_kept", "200 hello.txt"},
                            {"other_session", "201 /demo"},
                            {"atop_clear", "200 clear top resource"},
                            {"gtop_none", "500 no resource"},
                            {"atop_root", "500 bad parameter"},
                            {"atop_set", "200 command ok"},
                            {"gtop_set", "200 /demo/hello.txt"},
                            {"atop_bad", "500 bad parameter"},
                            {"ahot_user", "550 unknown command"},
                            {"ghot_none", "500 no resource"},
                            {"ahot_admin", "200 command ok"},
                            {"ghot_set", "200 /demo/hello.txt"},
                            {"ahot_clear", "200 clear hot resource"},
                            {"ghot_cleared", "500 no resource"},
                            {"edir_share", "200 vdir exist"},
                            {"edir_root", "500 not exist"},
                            {"proxy_edir", "550 unknown command"},
                            {"proxy_gtop", "550 unknown command"},
                            {"anon_edir", "550 login first"},
                            {"anon_savs", "550 login first"},
                        });
}

}  // namespace

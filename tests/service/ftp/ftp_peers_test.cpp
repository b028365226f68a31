// Downloads, listings, uploads and file management against the real service with real
// peers (curl, Python's ftplib, lftp) on 127.0.0.1 and ::1, plain and under TLS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/misc.h"
#include "tests/support/sandbox_suite.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/ftplib_prelude.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using norvo_test::ProcessResult;
using norvo_test::randomBytes;
using norvo_test::runProgram;
using norvo_test::sanitized;
using norvo_test::ServiceSandbox;

namespace {

// Creates the parent folders first, so a test can write a nested path such as tree/a/b/c.txt in
// one call. Tests also call it on existing files: the resume test cuts curl's output down to a
// prefix this way.
void writeFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    norvo_test::writeBytes(p.string(), data);
}

std::string readFile(const fs::path& p) {
    return norvo_test::readBytes(p.string());
}

// Python's ftplib with a small driver: the script gets host, port, user, password and TLS
// mode ("plain" or "tls") as argv[1..5] and the helpers below.
const std::string kPythonPrelude = std::string(norvo_test::kFtplibPrelude) + R"PY(
host, port, user, password, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
def connect(u=user):
    if mode == "tls":
        f = ftplib.FTP_TLS(context=tls_context())
    else:
        f = ftplib.FTP()
    f.connect(host, port, timeout=30)
    f.login(u, password)
    if mode == "tls":
        f.prot_p()
    return f
)PY";

// The tests share one service and one folder tree, laid out by prepare(). Files that a test leaves
// in demo_ or backup_ are still there for the next one, so tests use file names of their own and
// remove what would disturb an exact listing.
class FtpPeers : public norvo_test::SandboxSuite<FtpPeers> {
public:
    // Must return void, because ASSERT_TRUE leaves the function with a plain return. The tree,
    // shares and accounts are written before the service options.
    static void prepare() {
        fs::path root = box_->root();
        demo_ = box_->demoFolder();
        backup_ = (root / "backup").string();
        secret_ = (root / "secret").string();
        fs::create_directories(backup_);
        writeFile(fs::path(secret_) / "passwd", "secret");
        // 3,000,017 bytes. Tests look for this size as literal text in the 226 replies and in the
        // LIST and MLSD lines, so a change here has to be made there too.
        big_ = randomBytes(3 * 1000 * 1000 + 17, 1);
        writeFile(fs::path(demo_) / "big.bin", big_);
        fs::create_directories(fs::path(demo_) / "sub");
        writeFile(fs::path(demo_) / "sub" / "in.txt", "inside");
        // Two links inside the share that lead out of it, one to a folder and one to a file. The
        // refusal tests ask for /demo/out/passwd and /demo/pw and expect nothing from behind them.
        fs::create_symlink(secret_, fs::path(demo_) / "out");
        fs::create_symlink(fs::path(secret_) / "passwd", fs::path(demo_) / "pw");
        fs::create_directories(root / "vault");
        writeFile(root / "vault" / "v.txt", "vault");
        // The demo line leads with 0 and the vault line with 20. The tests rely on the account
        // reaching the first share and not the second: /vault must be absent from listings and
        // refused when named.
        box_->writeShares(";;Norvo resource file\r\n\r\n0:0:0:0*demo*" + demo_ +
                          "\r\n20:0:0:0*vault*" + (root / "vault").string() + "\r\n");
        box_->writeAccounts(ServiceSandbox::adminAccountText(backup_));
        ASSERT_TRUE(box_->makeCertificate(""));
        // One running service takes plain, explicit TLS and implicit TLS peers on both address
        // families, so a test chooses its mode purely by the client's options and port.
        box_->set("Norvo_ftp", "Service_ipv4tls", "1");
        box_->set("Norvo_ftp", "Service_ipv6tls", "1");
        box_->set("Norvo_ftp", "Implicit_mode", "1");
        box_->set("Norvo_extend", "Log_level", "3");
    }

protected:
    static std::string url(bool v6, const std::string& path, bool implicit = false) {
        const norvo_test::ServicePorts& p = box_->ports();
        uint16_t port = implicit ? (v6 ? p.implicitV6 : p.implicitV4) : (v6 ? p.ftpV6 : p.ftpV4);
        return std::string(implicit ? "ftps://" : "ftp://") + (v6 ? "[::1]" : "127.0.0.1") + ":" +
               std::to_string(port) + path;
    }
    // The user:password form of curl's -u. Tests add ".BACK" to the user name, with the same
    // password, to open a session in backup mode, where paths start at backup_ instead of the list
    // of shares.
    static std::string credentials(const std::string& user = norvo_test::kAdminUser) {
        return user + ":" + norvo_test::kAdminPassword;
    }
    // Runs a Python ftplib script (after the prelude); its JSON output on stdout.
    static ProcessResult python(const std::string& body,
                                const std::string& user = norvo_test::kAdminUser, bool tls = false,
                                bool v6 = false) {
        // The body runs at module level between the prelude and the final print, so it must start
        // in column one and leave its results in the dictionary out. An uncaught Python exception
        // skips the print and gives a non-zero exit code with the traceback in err, which is why
        // callers assert exitCode before they look at the JSON.
        std::string script = std::string(kPythonPrelude) + body + "\nprint(json.dumps(out))\n";
        const norvo_test::ServicePorts& p = box_->ports();
        // With -c, Python sets argv[0] to "-c", so the host is argv[1], and the order here must
        // match the unpacking in the prelude. Scripts that need further arguments, such as a file
        // path as argv[6], build their own command line.
        return runProgram({"/usr/bin/python3", "-c", script, v6 ? "::1" : "127.0.0.1",
                           std::to_string(v6 ? p.ftpV6 : p.ftpV4), user, norvo_test::kAdminPassword,
                           tls ? "tls" : "plain"},
                          {}, 120000);
    }

    // Static because prepare() fills them once, while gtest makes a new fixture object for each
    // test.
    static std::string demo_, backup_, secret_, big_;
};

std::string FtpPeers::demo_, FtpPeers::backup_, FtpPeers::secret_, FtpPeers::big_;

// ---- downloads with curl ------------------------------------------------------------------------

struct CurlCase {
    const char* name;
    bool v6;
    bool implicit;
    // Added after the options that all the cases share.
    std::vector<std::string> args;
};

TEST_F(FtpPeers, CurlDownloadsAndResumesInEveryMode) {
    const CurlCase cases[] = {
        {"epsv", false, false, {}},
        {"pasv", false, false, {"--disable-epsv"}},
        {"active", false, false, {"-P", "-"}},
        {"ipv6", true, false, {}},
        {"ipv6-active", true, false, {"-P", "-"}},
        {"explicit-tls", false, false, {"--ssl-reqd", "-k"}},
        {"explicit-tls-v6", true, false, {"--ssl-reqd", "-k"}},
        {"implicit-tls", false, true, {"-k"}},
    };
    fs::path out = fs::path(box_->root()) / "curl.out";
    for (const CurlCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy left by the previous mode would otherwise pass the comparison even if this
        // download wrote nothing.
        fs::remove(out);
        std::vector<std::string> argv = {"/usr/bin/curl",
                                         "-sS",
                                         "--max-time",
                                         "60",
                                         "-u",
                                         credentials(),
                                         url(c.v6, "/demo/big.bin", c.implicit),
                                         "-o",
                                         out.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = runProgram(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 3 MB binary strings on a
        // mismatch.
        EXPECT_TRUE(readFile(out) == big_) << "downloaded bytes differ";
        // A partial file resumes to the same bytes.
        writeFile(out, big_.substr(0, 1234567));
        // "-C -" makes curl take the offset from the size of the output file. With 1,234,567 bytes
        // present, the server has to send the remaining 1,765,450; a transfer that started again
        // from zero would be appended and the comparison would fail.
        std::vector<std::string> resume = argv;
        resume.push_back("-C");
        resume.push_back("-");
        r = runProgram(resume);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(readFile(out) == big_) << "resumed bytes differ";
    }
}

// A TLS client may start the data connection's handshake as soon as it has connected, and wait
// for the server's hello before it sends its next command (curl does, and stalls for a fraction
// of a second per transfer when the hello waits for RETR). ftplib starts it only after the 150.
TEST_F(FtpPeers, DataTlsHandshakeBeforeOrAfterTheTransferCommand) {
    fs::path early = fs::path(box_->root()) / "early.out",
             late = fs::path(box_->root()) / "late.out";
    // Handshaking is held back when the early socket is wrapped, so the five second limit covers
    // it and a timeout is recorded in out instead of ending the script. The RETR follows in either
    // case, which shows whether the transfer itself still works. The script prints its own JSON,
    // since it doesn't go through python().
    std::string script = std::string(kPythonPrelude) + R"PY(
import ssl
f = connect()
f.voidcmd("TYPE I")
def passive():
    dhost, dport = ftplib.parse229(f.sendcmd("EPSV"), f.sock.getpeername())
    return socket.create_connection((dhost, dport), timeout=30)
def fetch(data, name):
    with open(name, "wb") as o:
        while True:
            b = data.recv(1 << 20)
            if not b:
                break
            o.write(b)
    data.close()
# The handshake first, with the control connection's session, like curl.
data = f.context.wrap_socket(passive(), server_hostname=host, session=f.sock.session,
                             do_handshake_on_connect=False)
data.settimeout(5)
try:
    data.do_handshake(); out["early"] = "handshake done"
except socket.timeout:
    out["early"] = "no server hello before RETR"
data.settimeout(30)
out["early_retr"] = f.sendcmd("RETR /demo/big.bin")
fetch(data, sys.argv[6])
out["early_end"] = f.voidresp()
# ftplib's own order: connect, RETR, the 150, then the handshake.
data = passive()
out["late_retr"] = f.sendcmd("RETR /demo/big.bin")
data = f.context.wrap_socket(data, server_hostname=host, session=f.sock.session)
fetch(data, sys.argv[7])
out["late_end"] = f.voidresp()
# A data connection closed before any handshake fails the transfer, and the session goes on.
passive().close()
time.sleep(0.3)
out["closed_retr"] = cmd(f, "RETR /demo/big.bin")
try:
    out["closed_end"] = f.getresp()
except ftplib.all_errors as e:
    out["closed_end"] = str(e)
out["noop"] = cmd(f, "NOOP")
f.quit()
print(json.dumps(out))
)PY";
    ProcessResult r = runProgram(
        {"/usr/bin/python3", "-c", script, "127.0.0.1", std::to_string(box_->ports().ftpV4),
         norvo_test::kAdminUser, norvo_test::kAdminPassword, "tls", early.string(), late.string()},
        {}, 120000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string& o = r.out;
    EXPECT_NE(o.find("\"early\": \"handshake done\""), std::string::npos) << o;
    // Both orders must end alike: the same 150, then a 226 with the full size of big.bin.
    for (const char* leg : {"early", "late"}) {
        EXPECT_NE(o.find("\"" + std::string(leg) + "_retr\": \"150 start connect and transfer\""),
                  std::string::npos)
            << o;
        EXPECT_NE(o.find("\"" + std::string(leg) + "_end\": \"226 file transfer done: 3000017\""),
                  std::string::npos)
            << o;
    }
    EXPECT_TRUE(readFile(early) == big_) << "bytes after the early handshake differ";
    EXPECT_TRUE(readFile(late) == big_) << "bytes after the late handshake differ";
    // The closed connection has to produce a failure reply instead of a 226 for a transfer that
    // sent nothing.
    EXPECT_NE(o.find("\"closed_end\": \"426 data stream ssl connect failed\""), std::string::npos)
        << o;
    // A reply to NOOP after the failed transfer shows that the control connection is still in
    // step: a leftover reply would have been read here in its place.
    EXPECT_NE(o.find("\"noop\": \"200 Command OK\""), std::string::npos) << o;
}

TEST_F(FtpPeers, ReadsRefusedOutsideTheShare) {
    // Links that lead out of the share, climbing paths and unreachable shares give nothing.
    for (const char* path : {"/demo/out/passwd", "/demo/pw", "/demo/../secret/passwd",
                             "/vault/v.txt", "/demo/sub/../../vault/v.txt"}) {
        SCOPED_TRACE(path);
        // Without --path-as-is curl would resolve the dots itself and ask for /secret/passwd in
        // place of /demo/../secret/passwd, so the server's own handling of climbing paths would go
        // untested.
        ProcessResult r = runProgram({"/usr/bin/curl", "-sS", "--max-time", "30", "-u",
                                      credentials(), "--path-as-is", url(false, path), "-o", "-"});
        EXPECT_NE(r.exitCode, 0);
        // These words are the contents of secret/passwd and vault/v.txt. The search covers stdout,
        // where curl writes file data because of "-o -", and not its error text, which arrives in
        // err.
        EXPECT_EQ(r.out.find("secret"), std::string::npos);
        EXPECT_EQ(r.out.find("vault"), std::string::npos);
    }
}

// ---- listings with ftplib -----------------------------------------------------------------------

TEST_F(FtpPeers, ListingsInEveryForm) {
    ProcessResult r = python(R"PY(
f = connect()
lines = []
f.retrlines("LIST", lines.append); out["root_list"] = lines
out["root_nlst"] = f.nlst()
out["root_mlsd"] = [[n, fa.get("type")] for n, fa in f.mlsd("/")]
f.cwd("/demo")
lines = []
f.retrlines("LIST", lines.append); out["demo_list"] = lines
out["demo_nlst"] = sorted(f.nlst())
out["demo_mlsd"] = [[n, fa] for n, fa in f.mlsd()]
out["vault"] = cmd(f, "CWD /vault")
lines = []
try:
    f.retrlines("LIST /vault", lines.append); out["vault_list"] = "listed"
except ftplib.all_errors as e:
    out["vault_list"] = str(e)
f.quit()
)PY");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string& o = r.out;
    // The root shows the share the level reaches, never the one above it.
    EXPECT_NE(o.find("\"root_list\": [\"drw-rw-rw- 1 user group 0 Feb 01 2008 ..\", "
                     "\"drw-rw-rw- 1 user group 0 Feb 01 2008 demo\"]"),
              std::string::npos)
        << o;
    EXPECT_NE(o.find("\"root_nlst\": []"), std::string::npos) << o;
    EXPECT_NE(o.find("[\"demo\", \"dir\"]"), std::string::npos) << o;
    // The pattern includes the type from MLSD because the bare word vault does occur in the
    // output, as the key of the CWD result.
    EXPECT_EQ(o.find("vault\", \"dir"), std::string::npos) << o;
    // Folders first, then "..", then files; NLST lists files only.
    std::size_t sub = o.find("Feb 01 2008 sub\""),
                up = o.find("Feb 01 2008 ..\"", o.find("demo_list"));
    std::size_t file = o.find("3000017 Feb 01 2008 big.bin\"");
    ASSERT_NE(sub, std::string::npos) << o;
    ASSERT_NE(file, std::string::npos) << o;
    EXPECT_LT(sub, up);
    EXPECT_LT(up, file);
    // An exact match of the sorted names, so a test that leaves another file directly in demo_
    // breaks this one. Extra folders do no harm here, as NLST leaves them out.
    EXPECT_NE(o.find("\"demo_nlst\": [\"big.bin\", \"hello.txt\"]"), std::string::npos) << o;
    // ftplib parsed every MLSD entry, with sizes for files.
    EXPECT_NE(o.find("[\"big.bin\", {\"type\": \"file\""), std::string::npos) << o;
    EXPECT_NE(o.find("\"size\": \"3000017\""), std::string::npos) << o;
    EXPECT_NE(o.find("[\"sub\", {\"type\": \"dir\""), std::string::npos) << o;
    EXPECT_NE(o.find("[\"..\", {\"type\": \"pdir\""), std::string::npos) << o;
    EXPECT_NE(o.find("\"vault\": \"450 no such directory\""), std::string::npos) << o;
    EXPECT_NE(o.find("\"vault_list\": \"426 dir not exist\""), std::string::npos) << o;
}

// A file the service's user may not write is refused with 550 and the system's reason before
// any 150, so that ftplib never opens a data connection for it; a folder it may not read is a
// listing that fails ("426 List failed"). The session goes on after both. The folder and the
// file are root's, made after the start gave the folders to the service's user.
TEST_F(FtpPeers, UnreadableFolderFailsItsListingAndAnUnwritableFileIsRefusedBeforeThe150) {
    if (!platform::isUserAdmin()) GTEST_SKIP() << "needs root: the files must be another user's";
    const fs::path closed = fs::path(demo_) / "closed";
    const fs::path locked = fs::path(backup_) / "locked.txt";
    writeFile(closed / "inside.txt", "inside");
    // Mode 0700 with root as owner. The CWD below is still expected to succeed, since looking the
    // folder up needs rights on its parent alone; reading its entries is what fails.
    fs::permissions(closed, fs::perms::owner_all);
    writeFile(locked, "kept");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    ProcessResult r = python(R"PY(
def first(call):
    try:
        call(); return "done"
    except ftplib.all_errors as e:
        return str(e)
import io
f = connect()
out["cwd"] = cmd(f, "CWD /demo/closed")
out["list"] = first(lambda: f.retrlines("LIST", lambda l: None))
out["nlst"] = first(lambda: f.nlst())
out["mlsd"] = first(lambda: list(f.mlsd()))
out["named"] = first(lambda: f.retrlines("LIST /demo/closed", lambda l: None))
out["after"] = first(lambda: f.retrlines("LIST /demo", lambda l: None))
f.quit()
b = connect(user + ".BACK")
out["stor"] = first(lambda: b.storbinary("STOR locked.txt", io.BytesIO(b"evil")))
out["appe"] = first(lambda: b.storbinary("APPE locked.txt", io.BytesIO(b"evil")))
out["new"] = first(lambda: b.storbinary("STOR new.txt", io.BytesIO(b"new")))
b.quit()
)PY");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string folder = "426 List failed";
    const std::string file = "550 failed to open file: Permission denied";
    // The expected text is written as it appears in the JSON, so the quotes in the CWD reply carry
    // a backslash. "after" shows that the session still lists other folders, and "new" shows that
    // the backup folder itself can be written, so the 550 for locked.txt comes from that file.
    const std::pair<const char*, std::string> want[] = {
        {"cwd", "250 \\\"/demo/closed\\\" is current working directory"},
        {"list", folder},
        {"nlst", folder},
        {"mlsd", folder},
        {"named", folder},
        {"after", "done"},
        {"stor", file},
        {"appe", file},
        {"new", "done"},
    };
    for (const auto& [key, text] : want)
        EXPECT_NE(r.out.find("\"" + std::string(key) + "\": \"" + text + "\""), std::string::npos)
            << key << ": " << r.out;
    // The refused STOR must not have truncated the file on its way to failing.
    EXPECT_EQ(readFile(locked), "kept");
    EXPECT_EQ(readFile(fs::path(backup_) / "new.txt"), "new");
}

TEST_F(FtpPeers, LargeFolderListsEveryEntry) {
    const int count = sanitized() ? 2000 : 10000;
    fs::path many = fs::path(demo_) / "many";
    for (int i = 0; i < count; ++i) writeFile(many / ("entry-" + std::to_string(i) + ".txt"), "");
    // The MLSD count keeps entries of type file, which drops the ".." entry and makes it
    // comparable with NLST. The elapsed seconds are not checked; they show up in the output when a
    // count is wrong.
    ProcessResult r = python(R"PY(
f = connect()
t = time.time()
out["nlst"] = len(f.nlst("/demo/many"))
out["mlsd"] = len([n for n, fa in f.mlsd("/demo/many") if fa.get("type") == "file"])
out["seconds"] = time.time() - t
f.quit()
)PY");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string n = std::to_string(count);
    EXPECT_NE(r.out.find("\"nlst\": " + n), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"mlsd\": " + n), std::string::npos) << r.out;
    fs::remove_all(many);
}

// ---- uploads and file management in backup mode -------------------------------------------------

TEST_F(FtpPeers, UploadsOnlyInBackupMode) {
    // 2,000,003 bytes, the number expected in the STOR reply below.
    std::string payload = randomBytes(2 * 1000 * 1000 + 3, 2);
    writeFile(fs::path(box_->root()) / "up.bin", payload);
    // The script takes the file to upload as its sixth argument.
    std::string script = std::string(kPythonPrelude) + R"PY(
src = sys.argv[6]
f = connect()
try:
    f.storbinary("STOR /demo/x.bin", open(src, "rb")); out["plain"] = "stored"
except ftplib.all_errors as e:
    out["plain"] = str(e)
f.quit()
b = connect(user + ".BACK")
out["stor"] = b.storbinary("STOR a.bin", open(src, "rb"))
out["appe"] = b.storbinary("APPE a.bin", open(src, "rb"))
import io
out["appe_rest"] = b.storbinary("APPE a.bin", io.BytesIO(b"tail"), rest=5)
out["stou"] = b.storbinary("STOU", open(src, "rb"))
out["rest"] = b.storbinary("STOR r.bin", open(src, "rb"))
out["rest2"] = b.storbinary("STOR r.bin", io.BytesIO(b"XYZ"), rest=10)
b.quit()
print(json.dumps(out))
)PY";
    const norvo_test::ServicePorts& p = box_->ports();
    ProcessResult r =
        runProgram({"/usr/bin/python3", "-c", script, "127.0.0.1", std::to_string(p.ftpV4),
                    norvo_test::kAdminUser, norvo_test::kAdminPassword, "plain",
                    (fs::path(box_->root()) / "up.bin").string()},
                   {}, 120000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"plain\": \"550 must be in backup mode\""), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(fs::path(demo_) / "x.bin"));
    // storbinary returns the server's final reply, so this also checks the byte count that the
    // service reports for the upload.
    EXPECT_NE(r.out.find("\"stor\": \"226 file transfer done: 2000003\""), std::string::npos)
        << r.out;
    // APPE appends, also after REST.
    EXPECT_TRUE(readFile(fs::path(backup_) / "a.bin") == payload + payload + "tail");
    // The server picks the name for STOU, so the file is found by its .utmp extension. This works
    // while a single such file exists in backup_; another test using STOU would make the choice
    // ambiguous.
    std::string unique;
    for (const auto& e : fs::directory_iterator(backup_))
        if (e.path().extension() == ".utmp") unique = e.path().string();
    ASSERT_FALSE(unique.empty());
    EXPECT_TRUE(readFile(unique) == payload);
    // REST 10 followed by a STOR of "XYZ" replaces bytes 10 to 12. Bytes 0 to 9 and everything
    // from 13 on must stay, so the file keeps its 2,000,003 bytes: opening it with truncation
    // would leave 13.
    std::string resumed = payload;
    resumed.replace(10, 3, "XYZ");
    EXPECT_TRUE(readFile(fs::path(backup_) / "r.bin") == resumed)
        << "REST+STOR must write in place";
}

TEST_F(FtpPeers, UploadsUnderTlsKeepEveryByte) {
    std::string payload = randomBytes(3 * 1000 * 1000 + 5, 4);
    fs::path src = fs::path(box_->root()) / "tls-up.bin";
    writeFile(src, payload);
    // curl over explicit TLS, on both families.
    for (bool v6 : {false, true}) {
        // A name for each family, so that the IPv6 upload cannot pass on the file left by the IPv4
        // one.
        std::string name = v6 ? "curl6.bin" : "curl4.bin";
        ProcessResult r =
            runProgram({"/usr/bin/curl", "-sS", "--max-time", "60", "--ssl-reqd", "-k", "-u",
                        credentials(std::string(norvo_test::kAdminUser) + ".BACK"), "-T",
                        src.string(), url(v6, "/" + name)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(readFile(fs::path(backup_) / name) == payload) << name;
    }
    // ftplib's FTP_TLS with PROT P.
    std::string script = std::string(kPythonPrelude) + R"PY(
b = connect(user + ".BACK")
out["stor"] = b.storbinary("STOR py.bin", open(sys.argv[6], "rb"))
b.quit()
print(json.dumps(out))
)PY";
    // The "tls" argument makes connect() in the prelude log in over TLS and send PROT P, so the
    // file data is encrypted as well as the commands.
    ProcessResult r = runProgram(
        {"/usr/bin/python3", "-c", script, "127.0.0.1", std::to_string(box_->ports().ftpV4),
         norvo_test::kAdminUser, norvo_test::kAdminPassword, "tls", src.string()},
        {}, 120000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("226 file transfer done: 3000005"), std::string::npos) << r.out;
    EXPECT_TRUE(readFile(fs::path(backup_) / "py.bin") == payload);
}

TEST_F(FtpPeers, BrokenUploadAnswers426AndKeepsItsBytes) {
    // The client sends part of a file, then ABOR on the control connection.
    ProcessResult r = python(R"PY(
b = connect(user + ".BACK")
b.voidcmd("TYPE I")
conn = b.transfercmd("STOR cut.bin")
conn.sendall(b"k" * 300000)
time.sleep(0.5)
b.sock.sendall(b"ABOR\r\n")
time.sleep(0.5)
out["first"] = b.getline()
out["second"] = b.getline()
conn.close()
b.close()
)PY",
                             std::string(norvo_test::kAdminUser));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The script closes the data connection after it has read the replies, because an end of data
    // alone would look like a finished upload. The pause before ABOR gives the service time to
    // take in the bytes, as the two connections have no order between them. getline returns the
    // raw reply, where ftplib's other calls would raise on a 426.
    EXPECT_NE(r.out.find("\"first\": \"426 file transfer failed\""), std::string::npos) << r.out;
    EXPECT_EQ(fs::file_size(fs::path(backup_) / "cut.bin"), 300000u);
}

TEST_F(FtpPeers, BackupModeFileManagement) {
    ProcessResult r = python(R"PY(
b = connect(user + ".BACK")
out["mkd"] = cmd(b, "MKD docs")
out["mkd_nested"] = cmd(b, "MKD /docs/inner")
out["mkd_bad"] = [cmd(b, "MKD ../x"), cmd(b, "MKD a/b"), cmd(b, "MKD /x/y")]
import io
b.storbinary("STOR /docs/one.txt", io.BytesIO(b"one"))
b.storbinary("STOR /docs/two.txt", io.BytesIO(b"two"))
b.cwd("/docs")
out["rnam_over"] = cmd(b, "RNAM one.txt|two.txt")
out["rnam"] = cmd(b, "RNAM one.txt|uno.txt")
out["rnam_out"] = cmd(b, "RNAM uno.txt|../uno.txt")
out["sett"] = cmd(b, "SETT 0 1700000000 *uno.txt")
out["sett_none"] = cmd(b, "SETT 0 0 *two.txt")
out["sett_bad"] = cmd(b, "SETT 5 *two.txt")
out["mfmt"] = cmd(b, "MFMT 20240229120000 two.txt")
out["dele_dir"] = cmd(b, "DELE /docs/inner")
out["dele"] = cmd(b, "DELE two.txt")
b.cwd("/")
out["rmd"] = cmd(b, "RMD docs")
b.quit()
p = connect()
out["plain"] = [cmd(p, "MKD z"), cmd(p, "DELE /demo/big.bin"), cmd(p, "RNAM a|b"), cmd(p, "RMD x"),
                cmd(p, "SETT 0 1 *a"), cmd(p, "MFMT 20200101000000 a")]
p.quit()
)PY",
                             std::string(norvo_test::kAdminUser));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string& o = r.out;
    EXPECT_NE(o.find("\"mkd\": \"200 command ok\""), std::string::npos) << o;
    EXPECT_NE(o.find("\"mkd_nested\": \"200 command ok\""), std::string::npos) << o;
    // A relative name has to be a single component, so ../x and a/b are refused as parameters.
    // /x/y has the same form as the accepted /docs/inner but no parent folder /x, so it gets as
    // far as the attempt and answers 500.
    EXPECT_NE(
        o.find(
            "\"mkd_bad\": [\"550 bad parameter\", \"550 bad parameter\", \"500 command failed\"]"),
        std::string::npos)
        << o;
    // two.txt already exists at that point, and a rename must not replace it. The next RNAM, to
    // the free name uno.txt, succeeds.
    EXPECT_NE(o.find("\"rnam_over\": \"550 command failed\""), std::string::npos) << o;
    EXPECT_NE(o.find("\"rnam\": \"200 command ok\""), std::string::npos) << o;
    EXPECT_NE(o.find("\"rnam_out\": \"550 oldfile|newfile\""), std::string::npos) << o;
    EXPECT_NE(o.find("\"sett\": \"200 0 1700000000 \""), std::string::npos) << o;
    EXPECT_NE(o.find("\"sett_none\": \"200 0 0 \""), std::string::npos) << o;
    // This command gives one number where the accepted ones give two before the asterisk.
    EXPECT_NE(o.find("\"sett_bad\": \"450 bad parameters [2]\""), std::string::npos) << o;
    EXPECT_NE(o.find("\"mfmt\": \"213 success reset modify time\""), std::string::npos) << o;
    EXPECT_NE(o.find("\"dele_dir\": \"550 file not exist\""), std::string::npos) << o;
    EXPECT_NE(o.find("\"dele\": \"250 success delete file\""), std::string::npos) << o;
    // docs still holds uno.txt and the folder inner when RMD runs, since DELE refuses a folder.
    // The success reply and the check at the end therefore mean that the whole tree was removed.
    EXPECT_NE(o.find("\"rmd\": \"250 command ok\""), std::string::npos) << o;
    // Outside backup mode the answer is the same whether the target exists, like big.bin, or not,
    // like x and a.
    EXPECT_NE(o.find("\"plain\": [\"550 must be in backup mode\", \"550 must be in backup mode\", "
                     "\"550 must be in backup mode\", \"550 must be in backup mode\", "
                     "\"550 must be in backup mode\", \"550 must be in backup mode\"]"),
              std::string::npos)
        << o;
    EXPECT_TRUE(fs::exists(fs::path(demo_) / "big.bin"));
    EXPECT_FALSE(fs::exists(fs::path(backup_) / "docs"));
}

TEST_F(FtpPeers, TimesSetBySettAndMfmt) {
    writeFile(fs::path(backup_) / "t1.txt", "t");
    writeFile(fs::path(backup_) / "t2.txt", "t");
    box_->giveFolders();  // only a file's owner may set its times
    ProcessResult r = python(R"PY(
b = connect(user + ".BACK")
out["sett"] = cmd(b, "SETT 0 1700000000 *t1.txt")
out["mfmt"] = cmd(b, "MFMT 20240229120000 t2.txt")
out["old"] = cmd(b, "MFMT 19500101000000 /t1.txt")
b.quit()
)PY",
                             std::string(norvo_test::kAdminUser));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"sett\": \"200 0 1700000000 \""), std::string::npos) << r.out;
    platform::FileStat st1, st2;
    // t1.txt is changed twice, first by SETT and then by MFMT, so the file shows the second time
    // and SETT is judged by its reply. MFMT times are read as UTC, which keeps the expected
    // seconds independent of the machine's time zone.
    ASSERT_EQ(platform::statPath((fs::path(backup_) / "t1.txt").c_str(), st1), 0);
    ASSERT_EQ(platform::statPath((fs::path(backup_) / "t2.txt").c_str(), st2), 0);
    EXPECT_NE(r.out.find("\"mfmt\": \"213 success reset modify time\""), std::string::npos)
        << r.out;
    EXPECT_EQ(st2.mtime, 1709208000);  // 29 February 2024 12:00:00 UTC
    // A time before 1970 is set, not reported as done without a change.
    EXPECT_NE(r.out.find("\"old\": \"213 success reset modify time\""), std::string::npos) << r.out;
    EXPECT_EQ(st1.mtime, -631152000);  // 1950-01-01 00:00:00 UTC
}

// Parameters that cannot be carried out as asked are refused, and the file stays as it was.
TEST_F(FtpPeers, ImpossibleChangesAreRefusedAndChangeNothing) {
    const fs::path kept = fs::path(backup_) / "kept.txt";
    writeFile(kept, "kept");
    // Set by the test itself, so it has to come before giveFolders() hands the file to another
    // owner. The value is the mark that must still be there at the end.
    ASSERT_EQ(platform::setFileTimes(kept.c_str(), 1600000000), 0);
    struct Case {
        std::string command;
        const char* reply;
    };
    // A year the file system cannot hold (ext4 keeps times up to 2446) is refused; one that
    // holds it has no such case.
    const fs::path probe = fs::path(backup_) / "probe.txt";
    writeFile(probe, "");
    platform::FileStat far;
    // The time is read back because a file system may accept it and store the nearest one it can
    // hold. 253402300799 is 9999-12-31 23:59:59 UTC, the same moment as in the MFMT case added
    // below.
    const bool farFits = platform::setFileTimes(probe.c_str(), 253402300799) == 0 &&
                         platform::statPath(probe.c_str(), far) == 0 && far.mtime == 253402300799;
    fs::remove(probe);
    // The service must own kept.txt here. Otherwise a refusal could come from missing rights and
    // would say nothing about the parameters.
    box_->giveFolders();
    std::vector<Case> cases = {
        {"MFMT 20250230000000 kept.txt", "450 bad parameters of time"},  // no such day
        {"MFMT 20230229120000 kept.txt", "450 bad parameters of time"},  // no leap year
        {"MFMT 20240431000000 kept.txt", "450 bad parameters of time"},
        {"MFMT 20241301000000 kept.txt", "450 bad parameters of time"},
        {"MFMT 20240100120000 kept.txt", "450 bad parameters of time"},
        {"MFMT 20240101246000 kept.txt", "450 bad parameters of time"},
        {"MFMT 18991231235959 kept.txt", "450 bad parameters of time"},
        {"SETT 0 -5 *kept.txt", "450 bad parameters [2]"},
        {"SETT -1 1700000000 *kept.txt", "450 bad parameters [2]"},
        {"RMD kept.txt", "550 bad parameter"},
        {"XRMD /kept.txt", "550 bad parameter"},
    };
    if (!farFits) cases.push_back({"MFMT 99991231235959 kept.txt", "450 bad parameters of time"});
    std::string body = "b = connect(user + '.BACK')\nres = []\n";
    // The command goes into a Python string as it stands, so the cases here must not contain
    // double quotes or backslashes.
    for (const Case& c : cases) body += std::string("res.append(cmd(b, \"") + c.command + "\"))\n";
    body += "out['res'] = res\n";
    ProcessResult r = python(body);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string want = "{\"res\": [";
    for (const Case& c : cases)
        want += std::string(&c == &cases[0] ? "" : ", ") + "\"" + c.reply + "\"";
    // The entire output is compared, which ties each reply to its command by position.
    EXPECT_EQ(r.out, want + "]}\n");
    platform::FileStat st;
    ASSERT_EQ(platform::statPath(kept.c_str(), st), 0);
    EXPECT_EQ(st.mtime, 1600000000);
    EXPECT_EQ(readFile(kept), "kept");
}

// ---- hostile paths ------------------------------------------------------------------------------

TEST_F(FtpPeers, HostilePathsTouchNothingOutside) {
    // The target made.txt doesn't exist, so an upload that followed this link would create it
    // inside the secret folder. That is checked at the end.
    fs::create_symlink(fs::path(secret_) / "made.txt", fs::path(backup_) / "dangling");
    fs::create_symlink(secret_, fs::path(backup_) / "esc");
    struct Case {
        const char* command;
        const char* reply;
        // Chooses the session: b in backup mode when true, the plain session f otherwise.
        bool backup;
    };
    const Case cases[] = {
        {"CWD ..", "250 \"/\" is current working directory", false},
        {"CWD ../etc", "450 bad parameter", false},
        {"CWD /demo/../..", "450 unsafe parameter", false},
        {"CWD /demo/out", "450 no such directory", false},
        {"CWD //demo", "450 unsafe parameter", false},
        {"CWD /vault", "450 no such directory", false},
        {"SIZE /demo/../../secret/passwd", "450 bad parameters", false},
        {"SIZE /demo/out/passwd", "450 bad parameters", false},
        {"SIZE /demo/pw", "450 bad parameters", false},
        {"SIZE /demo\\..\\..\\secret\\passwd", "450 bad parameters", false},
        {"SIZE C:/Windows/win.ini", "450 bad parameters", false},
        {"MDTM /demo//big.bin", "450 bad parameters", false},
        {"MLST /demo/sub/../../vault", "450 bad item", false},
        {"MLST /vault/v.txt", "450 bad item", false},
        {"MDTM /demo/../../secret/passwd", "450 bad parameters", false},
        {"DELE /../secret/passwd", "450 bad parameters", true},
        {"DELE /esc/passwd", "450 bad parameters", true},
        {"DELE esc", "450 bad parameters", true},
        {"MKD /esc/new", "500 command failed", true},
        {"MKD ../up", "550 bad parameter", true},
        {"RMD /esc/../..", "550 bad parameter", true},
        {"RNAM esc|../esc2", "550 oldfile|newfile", true},
        {"SETT 0 1 */esc/passwd", "450 bad parameters", true},
        {"MFMT 20200101000000 /dangling", "450 bad parameters", true},
        {"SIZE /esc/passwd", "450 bad parameters", true},
    };
    std::string body = "f = connect()\nb = connect(user + '.BACK')\nres = []\n";
    for (const Case& c : cases) {
        std::string escaped;
        // Doubles the backslash so that the Python string literal yields a single one again;
        // otherwise sequences such as \s would be left to Python's escape rules.
        for (const char* p = c.command; *p; ++p)
            escaped += *p == '\\' ? std::string("\\\\") : std::string(1, *p);
        body +=
            std::string("res.append(cmd(") + (c.backup ? "b" : "f") + ", \"" + escaped + "\"))\n";
        // Returns to the root after each command, so that an accepted CWD cannot change what the
        // next relative path means. sendcmd raises on an error reply, so a failing reset ends the
        // script.
        body += std::string(c.backup ? "b" : "f") + ".sendcmd('CWD /')\n";
    }
    // out['res'] and res are the same list, so the upload results appended afterwards appear in it
    // too; res[-4:] picks out just those four.
    body += "out['res'] = res\n";
    // Uploads onto a dangling link and below a link that leaves the backup folder.
    body += R"PY(
import io
for name in ["/dangling", "dangling", "/esc/made.txt", "/esc/../../secret/made.txt"]:
    try:
        b.storbinary("STOR " + name, io.BytesIO(b"evil")); res.append("stored")
    except ftplib.all_errors as e:
        res.append(str(e))
out['stor'] = res[-4:]
)PY";
    ProcessResult r = python(body);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const Case& c : cases) {
        // The reply as json.dumps writes it: double quotes escaped.
        std::string json = "\"";
        // Needed for the CWD reply, which has quotes around the path.
        for (const char* p = c.reply; *p; ++p)
            json += *p == '"' ? std::string("\\\"") : std::string(1, *p);
        json += "\"";
        EXPECT_NE(r.out.find(json), std::string::npos) << c.command << " -> " << r.out;
    }
    EXPECT_EQ(r.out.find("stored"), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find("\"stor\": [\"550 bad pathfile\", \"550 bad pathfile\", \"550 bad pathfile\", "
                   "\"550 unsafe filename\"]"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(readFile(fs::path(secret_) / "passwd"), "secret");
    EXPECT_FALSE(fs::exists(fs::path(secret_) / "made.txt"));
    EXPECT_FALSE(fs::exists(fs::path(secret_) / "new"));
    // DELE esc must leave the link itself in place, not just the folder behind it.
    EXPECT_TRUE(fs::is_symlink(fs::path(backup_) / "esc"));
    // fs::remove deletes the link and not its target, so the secret folder stays whole while later
    // tests get a backup folder without links out of it.
    fs::remove(fs::path(backup_) / "dangling");
    fs::remove(fs::path(backup_) / "esc");
}

// ---- lftp mirror --------------------------------------------------------------------------------

TEST_F(FtpPeers, LftpMirrorsAShareTree) {
    fs::path tree = fs::path(demo_) / "tree";
    writeFile(tree / "a" / "b" / "c.txt", "deep");
    // The name is split into short literals because a hex escape in C++ takes in every hex digit
    // that follows: "\xaf" directly before "c" would be read as one value too large for a char.
    writeFile(tree /
                  "\xc3\xbc"
                  "n"
                  "\xc3\xaf"
                  "c"
                  "\xc3\xb8"
                  "d"
                  "\xc3\xa9" /
                  "\xe5\x90\x8d\xe5\x89\x8d.txt",
              "utf-8 name");
    writeFile(tree / "with blank.txt", "blank");
    writeFile(tree / "empty.txt", "");
    {
        // A large file: 1 GiB, or 64 MiB under the sanitizers.
        const std::size_t size = sanitized() ? (64u << 20) : (1u << 30);
        // One random block of 1 MiB is written repeatedly, 1024 times or 64 under the sanitizers,
        // so the large file never has to be held in memory. Both sizes are multiples of the block,
        // so the loop ends exactly on them.
        std::string block = randomBytes(1 << 20, 3);
        // The enclosing scope closes the stream, which flushes its last bytes before lftp reads
        // the file.
        std::ofstream big(tree / "large.bin", std::ios::binary);
        for (std::size_t done = 0; done < size; done += block.size())
            big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    fs::path copy = fs::path(box_->root()) / "mirror";
    // Files left from an earlier run would show up as differences in the diff below.
    fs::remove_all(copy);
    // With MLSD switched off, lftp has to build the tree from LIST output, so this also tests that
    // a real client can parse those lines, including blanks and UTF-8 names. The retry limit lets
    // a failing transfer end the run instead of being repeated.
    std::string script =
        "set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 30; "
        "set ftp:use-mdtm no; set ftp:use-mlsd no; "
        "open -u " +
        credentials() + " " + url(false, "") + "; mirror /demo/tree " + copy.string() + "; quit";
    // lftp turns names it cannot show in its locale's character set into '?': give it UTF-8
    // whatever locale the test run has.
    ProcessResult r = runProgram({"/usr/bin/lftp", "-c", script}, {"LC_ALL=C.UTF-8"}, 600000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // diff -r compares contents and also reports names present on one side alone, so exit code 0
    // covers missing, extra and damaged files.
    ProcessResult d = runProgram({"/usr/bin/diff", "-r", tree.string(), copy.string()});
    EXPECT_EQ(d.exitCode, 0) << d.out << d.err;
    // The tree can take up 1 GiB and its copy as much again.
    fs::remove_all(tree);
    fs::remove_all(copy);
}

}  // namespace

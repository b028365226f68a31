// How a data connection ends, against the real service with real peers: TLS 1.3 uploads by
// lftp, curl and rclone arrive whole; an upload is complete ("226") only when the client ended the
// data connection in order (under TLS its close notice, in the clear a FIN), and is "426" with
// what arrived kept, and a failed-upload line in the logs, when it was closed without the close
// notice, reset, cut inside a record or its client killed; a download that the client ends early
// is answered at once and the session goes on; a download of a file that another session cuts or
// rewrites meanwhile is never "226".
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;
using norvo_test::ProcessResult;
using norvo_test::randomBytes;
using norvo_test::runProgram;
using norvo_test::ServiceSandbox;

namespace {

// Python's ftplib over explicit TLS (or plain), with helpers that drive a data connection by
// hand: argv[1..5] are host, port, user, password and mode ("plain" or "tls").
const char kPythonPrelude[] = R"PY(
import ftplib, json, os, socket, ssl, struct, sys, time
host, port, user, password, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
ctx = ssl.create_default_context(); ctx.check_hostname = False; ctx.verify_mode = ssl.CERT_NONE
def connect(u=user):
    f = ftplib.FTP_TLS(context=ctx) if mode == "tls" else ftplib.FTP()
    f.connect(host, port, timeout=30)
    f.login(u, password)
    if mode == "tls":
        f.prot_p()
    f.voidcmd("TYPE I")
    return f
def data_socket(f, command):
    # The passive connection, made before the command; the 150 read.
    dhost, dport = ftplib.parse229(f.sendcmd("EPSV"), f.sock.getpeername())
    raw = socket.create_connection((dhost, dport), timeout=30)
    f.putcmd(command)
    reply = f.getline()
    if not reply.startswith("150"):
        raise Exception(reply)
    return raw
class TlsOverRaw:
    # The client side of TLS through memory buffers: every byte that reaches the socket, and
    # when, is the caller's choice.
    def __init__(self, f, raw):
        self.raw, self.inc, self.out = raw, ssl.MemoryBIO(), ssl.MemoryBIO()
        self.obj = ctx.wrap_bio(self.inc, self.out, server_hostname=host, session=f.sock.session)
        while True:
            try:
                self.obj.do_handshake()
                break
            except ssl.SSLWantReadError:
                raw.sendall(self.out.read())
                d = raw.recv(65536)
                if not d:
                    raise Exception("closed in the handshake")
                self.inc.write(d)
        raw.sendall(self.out.read())
    def records(self, data):
        self.obj.write(data)
        return self.out.read()
    def close_notice(self):
        try:
            self.obj.unwrap()
        except ssl.SSLWantReadError:
            pass
        return self.out.read()
def read_up_to(conn, n):
    # Up to n bytes (fewer when the connection ends first); the count read.
    got = 0
    while got < n:
        b = conn.recv(65536)
        if not b:
            break
        got += len(b)
    return got
def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()
out = {}
)PY";

// Runs the prelude and `body` against the box's service; the script prints `out` as JSON.
ProcessResult runPython(ServiceSandbox& box, const std::string& body, bool tls,
                        const std::string& user, std::vector<std::string> extra = {}) {
    std::string script = std::string(kPythonPrelude) + body + "\nprint(json.dumps(out))\n";
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     "-c",
                                     script,
                                     "127.0.0.1",
                                     std::to_string(box.ports().ftpV4),
                                     user,
                                     norvo_test::kAdminPassword,
                                     tls ? "tls" : "plain"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProgram(argv, {}, 120000);
}

class DataEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        box_ = new ServiceSandbox();
        ASSERT_TRUE(box_->ok());
        backup_ = box_->root() + "/backup";
        fs::create_directories(backup_);
        // A large file that no download here reads to its end.
        {
            std::ofstream big(box_->demoFolder() + "/huge.bin", std::ios::binary);
            const std::string block = randomBytes(1 << 20, 9);
            for (int i = 0; i < 64; ++i)
                big.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        box_->writeShares(";;Norvo resource file\r\n\r\n0:0:0:0*demo*" + box_->demoFolder() +
                          "\r\n");
        box_->writeAccounts(ServiceSandbox::adminAccountText(backup_));
        ASSERT_TRUE(box_->makeCertificate(""));
        box_->set("Norvo_ftp", "Service_ipv4tls", "1");
        ASSERT_TRUE(box_->startRunning()) << ServiceSandbox::readFile(box_->configPath("nlog.txt"));
    }
    static void TearDownTestSuite() {
        delete box_;
        box_ = nullptr;
    }

    static std::string backupUser() { return std::string(norvo_test::kAdminUser) + ".BACK"; }
    static std::string url() { return "ftp://127.0.0.1:" + std::to_string(box_->ports().ftpV4); }
    static ProcessResult python(const std::string& body, bool tls, const std::string& user,
                                std::vector<std::string> extra = {}) {
        return runPython(*box_, body, tls, user, std::move(extra));
    }
    // Files of 130-300 KB under `folder`: the sizes at which the end of an upload met the
    // data connection's post-handshake messages.
    static std::vector<std::string> makeFiles(const fs::path& folder, int count, uint32_t seed) {
        fs::create_directories(folder);
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            const std::size_t size =
                130 * 1024 + (static_cast<std::size_t>(i) * 2711u) % (170 * 1024);
            const std::string name = "f" + std::to_string(i) + ".bin";
            norvo_test::writeBytes((folder / name).string(), randomBytes(size, seed + i));
            names.push_back(name);
        }
        return names;
    }
    // The names whose copy under `copy` differs from the original under `from`.
    static std::vector<std::string> differing(const fs::path& from, const fs::path& copy,
                                              const std::vector<std::string>& names) {
        std::vector<std::string> bad;
        for (const std::string& n : names)
            if (!fs::exists(copy / n) || ServiceSandbox::readFile((from / n).string()) !=
                                             ServiceSandbox::readFile((copy / n).string()))
                bad.push_back(n);
        return bad;
    }

    static ServiceSandbox* box_;
    static std::string backup_;
};

ServiceSandbox* DataEnd::box_ = nullptr;
std::string DataEnd::backup_;

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += x + " ";
    return s;
}

// lftp ends each upload right after its last record, without reading what the service sends;
// a post-handshake message from the service turned that close into a reset that cut the file.
TEST_F(DataEnd, LftpMirrorUploadsOverTls13ArriveWhole) {
    const fs::path local = fs::path(box_->root()) / "mirror-src";
    const std::vector<std::string> names = makeFiles(local, 60, 100);
    for (int parallel : {1, 4}) {
        SCOPED_TRACE("parallel " + std::to_string(parallel));
        const std::string dest = "/p" + std::to_string(parallel);
        const std::string script =
            "set ftp:ssl-force true; set ftp:ssl-protect-data true; "
            "set ssl:verify-certificate no; set net:max-retries 1; set net:timeout 30; "
            "open -u " +
            backupUser() + "," + norvo_test::kAdminPassword + " " + url() +
            "; mirror -R --parallel=" + std::to_string(parallel) + " " + local.string() + " " +
            dest + "; quit";
        ProcessResult r = runProgram({"/usr/bin/lftp", "-c", script}, {"LC_ALL=C.UTF-8"}, 300000);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::vector<std::string> bad =
            differing(local, fs::path(backup_) / dest.substr(1), names);
        EXPECT_TRUE(bad.empty()) << bad.size() << " of " << names.size()
                                 << " files differ: " << joined(bad);
    }
}

// Four curl uploads at a time, each file in its own session, as a backup script runs them.
TEST_F(DataEnd, CurlUploadsOverTlsArriveWhole) {
    const fs::path local = fs::path(box_->root()) / "curl-src";
    const std::vector<std::string> names = makeFiles(local, 120, 300);
    const std::string script =
        "cd " + local.string() +
        " && ls | xargs -P 4 -I NAME sh -c '/usr/bin/curl -sS --max-time 30 --ssl-reqd -k -u " +
        backupUser() + ":" + norvo_test::kAdminPassword + " -T NAME " + url() +
        "/curl-NAME || echo failed NAME'";
    ProcessResult r = runProgram({"/bin/sh", "-c", script}, {}, 300000);
    EXPECT_EQ(r.out, "") << r.err;
    std::vector<std::string> bad;
    for (const std::string& n : names)
        if (ServiceSandbox::readFile((local / n).string()) !=
            ServiceSandbox::readFile((fs::path(backup_) / ("curl-" + n)).string()))
            bad.push_back(n);
    EXPECT_TRUE(bad.empty()) << bad.size() << " of " << names.size()
                             << " files differ: " << joined(bad);
}

// rclone checks each file's size on the service after its upload: a cut file fails the copy.
TEST_F(DataEnd, RcloneUploadsOverTls13ArriveWhole) {
    if (!fs::exists("/usr/bin/rclone")) GTEST_SKIP() << "rclone is not installed";
    const fs::path local = fs::path(box_->root()) / "rclone-src";
    const std::vector<std::string> names = makeFiles(local, 40, 500);
    ProcessResult hidden = runProgram({"/usr/bin/rclone", "obscure", norvo_test::kAdminPassword});
    ASSERT_EQ(hidden.exitCode, 0) << hidden.err;
    std::string pass = hidden.out;
    while (!pass.empty() && (pass.back() == '\n' || pass.back() == '\r')) pass.pop_back();
    fs::create_directories(fs::path(backup_) / "rclone");
    box_->giveFolders();
    const fs::path config = fs::path(box_->root()) / "rclone.conf";
    norvo_test::writeBytes(config.string(), "[norvo]\ntype = ftp\nhost = 127.0.0.1\nport = " +
                                                std::to_string(box_->ports().ftpV4) +
                                                "\nuser = " + backupUser() + "\npass = " + pass +
                                                "\nexplicit_tls = true\nno_check_certificate = "
                                                "true\n");
    ProcessResult r =
        runProgram({"/usr/bin/rclone", "--config", config.string(), "copy", "--retries", "1",
                    "--low-level-retries", "1", local.string(), "norvo:/rclone"},
                   {}, 300000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> bad = differing(local, fs::path(backup_) / "rclone", names);
    EXPECT_TRUE(bad.empty()) << bad.size() << " of " << names.size()
                             << " files differ: " << joined(bad);
}

// Each way a client can end an upload's data connection, and the reply it must get. The
// file keeps what arrived whole either way, so that REST or APPE can resume it; an upload that
// is not whole leaves a failed-upload line in the system log.
struct UploadEnd {
    const char* name;
    const char* version;    // TLS version ("1.3", "1.2"), "" in the clear
    const char* ending;     // close_notice, bare_close, cut_record, reset (after the records)
    const char* reply;      // the start of the final reply
    uintmax_t least, most;  // the file's size afterwards
};

TEST_F(DataEnd, UploadIsCompleteOnlyWhenItsDataConnectionEndedInOrder) {
    const UploadEnd cases[] = {
        {"tls 1.3 close notice", "1.3", "close_notice", "226 ", 300000, 300000},
        {"tls 1.2 close notice", "1.2", "close_notice", "226 ", 300000, 300000},
        // A killed client's or a lost link's close: nothing says the file was all sent.
        {"tls 1.3 bare close after whole records", "1.3", "bare_close", "426 ", 300000, 300000},
        {"tls 1.2 bare close after whole records", "1.2", "bare_close", "426 ", 300000, 300000},
        // Every record before the cut one is kept.
        {"tls close inside a record", "1.3", "cut_record", "426 ", 200000, 299999},
        {"tls 1.3 reset", "1.3", "reset", "426 ", 0, 300000},
        {"tls 1.2 reset", "1.2", "reset", "426 ", 0, 300000},
        {"plain close", "", "bare_close", "226 ", 300000, 300000},
        {"plain reset", "", "reset", "426 ", 0, 300000},
    };
    const std::string body = R"PY(
ending, name, version = sys.argv[6], sys.argv[7], sys.argv[8]
if version == "1.2":
    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
f = connect()
raw = data_socket(f, "STOR " + name)
block = os.urandom(100000)
if mode == "tls":
    t = TlsOverRaw(f, raw)
    out["version"] = t.obj.version()
    raw.sendall(t.records(block) + t.records(block))
    last = t.records(block)
    if ending == "cut_record":
        raw.sendall(last[:-100])
    else:
        raw.sendall(last)
    if ending == "close_notice":
        raw.sendall(t.close_notice())
else:
    raw.sendall(block * 3)
time.sleep(0.3)
if ending == "reset":
    reset(raw)
else:
    raw.close()
f.sock.settimeout(10)
out["reply"] = f.getline().strip()
out["noop"] = f.sendcmd("NOOP")
f.close()
)PY";
    for (const UploadEnd& c : cases) {
        SCOPED_TRACE(c.name);
        const bool tls = c.version[0] != '\0';
        const std::string name =
            std::string("end-") + c.ending + (tls ? "-tls" : "") + c.version + ".bin";
        ProcessResult r = python(body, tls, backupUser(), {c.ending, name, c.version});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("\"reply\": \"") + c.reply), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"noop\": \"200"), std::string::npos) << r.out;
        if (tls) {
            EXPECT_NE(r.out.find(std::string("\"version\": \"TLSv") + c.version), std::string::npos)
                << r.out;
        }
        const uintmax_t size = fs::file_size(fs::path(backup_) / name);
        EXPECT_GE(size, c.least);
        EXPECT_LE(size, c.most);
        const bool logged =
            box_->syslog().waitFor("/" + name + ": ", c.reply[0] == '4' ? 10000 : 0);
        EXPECT_EQ(logged, c.reply[0] == '4');
    }
}

// A client killed in the middle of a TLS upload: the service keeps what arrived and logs the
// upload as failed, never as done.
TEST_F(DataEnd, TlsUploadOfAKilledClientIsLoggedAsFailed) {
    const fs::path big = fs::path(box_->root()) / "kill-src.bin";
    {
        std::ofstream out(big, std::ios::binary);
        const std::string block = randomBytes(1 << 20, 21);
        for (int i = 0; i < 64; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const std::string user = backupUser() + ":" + norvo_test::kAdminPassword;
    const std::string port = std::to_string(box_->ports().ftpV4);
    struct Client {
        const char* name;
        std::string command;  // uploads big as NAME, at 4 MB/s
    } clients[] = {
        {"curl-1.3", "/usr/bin/curl -sS --ssl-reqd -k --limit-rate 4M --tlsv1.3 -u " + user +
                         " -T " + big.string() + " " + url() + "/NAME"},
        {"curl-1.2", "/usr/bin/curl -sS --ssl-reqd -k --limit-rate 4M --tls-max 1.2 -u " + user +
                         " -T " + big.string() + " " + url() + "/NAME"},
        {"lftp",
         "/usr/bin/lftp -e 'set ssl:verify-certificate no; set ftp:ssl-force yes; "
         "set ftp:ssl-protect-data yes; set net:limit-rate 4M; put " +
             big.string() + " -o NAME; quit' -u '" + backupUser() + "," +
             norvo_test::kAdminPassword + "' -p " + port + " 127.0.0.1"},
    };
    for (Client& c : clients) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("killed-") + c.name + ".bin";
        c.command.replace(c.command.find("NAME"), 4, name);
        const fs::path stored = fs::path(backup_) / name;
        // The client in the background, killed once 2 MiB have arrived (a minute at most).
        const std::string script =
            c.command + " & pid=$!; i=0; while [ \"$(stat -c %s " + stored.string() +
            " 2>/dev/null || echo 0)\" -lt 2097152 ] && [ $i -lt 1200 ]; do sleep 0.05; "
            "i=$((i+1)); done; kill -9 $pid; wait $pid; echo killed $i";
        ProcessResult r = runProgram({"/bin/sh", "-c", script}, {}, 120000);
        ASSERT_NE(r.out.find("killed"), std::string::npos) << r.err;
        ASSERT_EQ(r.out.find("killed 1200"), std::string::npos) << r.err;
        std::string entry;
        EXPECT_TRUE(box_->syslog().waitFor("/" + name + ": ", 15000, &entry));
        EXPECT_NE(entry.find("<upload failed>"), std::string::npos) << entry;
        EXPECT_LT(fs::file_size(stored), fs::file_size(big));
    }
}

// A client that reads part of a download and closes its data connection (players and
// multi-stream downloaders do) gets the final reply at once, and its session goes on.
TEST_F(DataEnd, DownloadEndedEarlyByTheClientIsAnsweredAtOnce) {
    const std::string body = R"PY(
ending = sys.argv[6]
f = connect()
raw = data_socket(f, "RETR /demo/huge.bin")
conn = ctx.wrap_socket(raw, server_hostname=host, session=f.sock.session) if mode == "tls" else raw
out["got"] = read_up_to(conn, 1 << 20)
f.sock.settimeout(10)
start = time.monotonic()
if ending == "reset":
    reset(conn)
else:
    conn.close()
try:
    out["reply"] = f.getline().strip()
except socket.timeout:
    out["reply"] = "no reply"
out["seconds"] = time.monotonic() - start
out["noop"] = f.sendcmd("NOOP")
f.close()
)PY";
    for (bool tls : {false, true})
        for (const char* ending : {"close", "reset"}) {
            SCOPED_TRACE(std::string(tls ? "tls " : "plain ") + ending);
            ProcessResult r = python(body, tls, norvo_test::kAdminUser, {ending});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.out.find("\"reply\": \"426 "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\"noop\": \"200"), std::string::npos) << r.out;
            const std::size_t at = r.out.find("\"seconds\": ");
            ASSERT_NE(at, std::string::npos) << r.out;
            EXPECT_LT(std::atof(r.out.c_str() + at + 11), 1.0) << r.out;
        }
}

// Two sessions on one name: one reads a file slowly while the other uploads onto it. The
// reader never gets "226" for what is not the file as it was when its RETR began: neither a
// file cut short nor one rewritten into a mix of two versions.
TEST_F(DataEnd, DownloadOfAFileOverwrittenMeanwhileIsNot226) {
    const std::string body = R"PY(
import io
replacement, name = sys.argv[6], sys.argv[7]
f = connect()
dhost, dport = ftplib.parse229(f.sendcmd("EPSV"), f.sock.getpeername())
raw = socket.socket()
raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
raw.settimeout(30)
raw.connect((dhost, dport))
f.putcmd("RETR " + name)
if not f.getline().startswith("150"):
    raise Exception("no 150")
conn = ctx.wrap_socket(raw, server_hostname=host, session=f.sock.session) if mode == "tls" else raw
got = read_up_to(conn, 1 << 20)
other = connect()
data = b"twelve bytes" if replacement == "shorter" else os.urandom(40 << 20)
out["stor"] = other.storbinary("STOR " + name, io.BytesIO(data))
other.close()
while True:
    b = conn.recv(1 << 20)
    if not b:
        break
    got += len(b)
out["got"] = got
conn.close()
f.sock.settimeout(30)
out["reply"] = f.getline().strip()
out["noop"] = f.sendcmd("NOOP")
f.close()
)PY";
    for (bool tls : {false, true})
        for (const char* replacement : {"shorter", "longer"}) {
            SCOPED_TRACE(std::string(tls ? "tls " : "plain ") + replacement);
            const std::string name = std::string("overwritten-") + replacement + ".bin";
            const std::string block = randomBytes(1 << 20, 31);
            {
                std::ofstream out(fs::path(backup_) / name, std::ios::binary);
                for (int i = 0; i < 32; ++i)
                    out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
            box_->giveFolders();
            ProcessResult r = python(body, tls, backupUser(), {replacement, name});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.out.find("\"stor\": \"226"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\"reply\": \"426 "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\"noop\": \"200"), std::string::npos) << r.out;
        }
}

// The failed-upload line reaches nlog.txt even at Log_level 0 (it is a warning), names the
// file, what it kept and why, and a whole upload has none.
TEST(FailedUploadLog, IsInNlogAndTheSystemLogAndAWholeUploadHasNone) {
    ServiceSandbox box;
    ASSERT_TRUE(box.ok());
    const std::string backup = box.root() + "/backup";
    fs::create_directories(backup);
    box.writeAccounts(ServiceSandbox::adminAccountText(backup));
    ASSERT_TRUE(box.makeCertificate(""));
    box.set("Norvo_ftp", "Service_ipv4tls", "1");
    box.set("Norvo_extend", "Log_level", "0");
    ASSERT_TRUE(box.startRunning()) << ServiceSandbox::readFile(box.configPath("nlog.txt"));
    const std::string body = R"PY(
import io
f = connect()
out["whole"] = f.storbinary("STOR whole.bin", io.BytesIO(os.urandom(300000)))
raw = data_socket(f, "STOR cut.bin")
t = TlsOverRaw(f, raw)
raw.sendall(t.records(os.urandom(100000)) + t.records(os.urandom(50000)))
time.sleep(0.3)
raw.close()
f.sock.settimeout(10)
out["reply"] = f.getline().strip()
f.close()
)PY";
    ProcessResult r = runPython(box, body, true, std::string(norvo_test::kAdminUser) + ".BACK");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"whole\": \"226"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"reply\": \"426"), std::string::npos) << r.out;
    const std::string expected = "/cut.bin: 150000 bytes received and kept, user ";
    const std::string why =
        " from 127.0.0.1: the data connection closed without its TLS close notify";
    std::string entry;
    EXPECT_TRUE(box.syslog().waitFor(expected, 10000, &entry));
    EXPECT_NE(entry.find("<upload failed> "), std::string::npos) << entry;
    EXPECT_NE(entry.find(why), std::string::npos) << entry;
    ASSERT_TRUE(box.stopService());
    const std::string log = ServiceSandbox::readFile(box.configPath("nlog.txt"));
    const std::size_t at = log.find(expected);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.rfind("<upload failed> ", at), std::string::npos);
    EXPECT_NE(log.find(why, at), std::string::npos);
    EXPECT_EQ(log.find("/whole.bin:"), std::string::npos) << log;
    EXPECT_EQ(fs::file_size(fs::path(backup) / "cut.bin"), 150000u);
}

}  // namespace

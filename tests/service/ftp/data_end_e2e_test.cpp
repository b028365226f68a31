// How a data connection ends, against the real service with real peers: TLS 1.3 uploads by
// lftp, curl and rclone arrive whole; an upload is complete ("226") only when the client ended the
// data connection in order (a close notice, a bare close between records, a plain FIN), and is
// "426" with what arrived kept when it was reset or cut inside a record; a download that the
// client ends early is answered at once and the session goes on.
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
def reset(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()
out = {}
)PY";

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
        std::string script = std::string(kPythonPrelude) + body + "\nprint(json.dumps(out))\n";
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         "-c",
                                         script,
                                         "127.0.0.1",
                                         std::to_string(box_->ports().ftpV4),
                                         user,
                                         norvo_test::kAdminPassword,
                                         tls ? "tls" : "plain"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return runProgram(argv, {}, 120000);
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
// file keeps what arrived whole either way, so that REST or APPE can resume it.
struct UploadEnd {
    const char* name;
    bool tls;
    const char* ending;     // close_notice, bare_close, cut_record, reset (after the records)
    const char* reply;      // the start of the final reply
    uintmax_t least, most;  // the file's size afterwards
};

TEST_F(DataEnd, UploadIsCompleteOnlyWhenItsDataConnectionEndedInOrder) {
    const UploadEnd cases[] = {
        {"tls close notice", true, "close_notice", "226 ", 300000, 300000},
        {"tls bare close after whole records", true, "bare_close", "226 ", 300000, 300000},
        // Every record before the cut one is kept.
        {"tls close inside a record", true, "cut_record", "426 ", 200000, 299999},
        {"tls reset", true, "reset", "426 ", 0, 300000},
        {"plain close", false, "bare_close", "226 ", 300000, 300000},
        {"plain reset", false, "reset", "426 ", 0, 300000},
    };
    const std::string body = R"PY(
ending, name = sys.argv[6], sys.argv[7]
f = connect()
raw = data_socket(f, "STOR " + name)
block = os.urandom(100000)
if mode == "tls":
    t = TlsOverRaw(f, raw)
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
        const std::string name = std::string("end-") + c.ending + (c.tls ? "-tls" : "") + ".bin";
        ProcessResult r = python(body, c.tls, backupUser(), {c.ending, name});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("\"reply\": \"") + c.reply), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"noop\": \"200"), std::string::npos) << r.out;
        const uintmax_t size = fs::file_size(fs::path(backup_) / name);
        EXPECT_GE(size, c.least);
        EXPECT_LE(size, c.most);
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
got = 0
while got < (1 << 20):
    b = conn.recv(65536)
    if not b:
        break
    got += len(b)
out["got"] = got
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

}  // namespace

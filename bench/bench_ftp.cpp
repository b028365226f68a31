// FTP throughput on loopback: NorvoSvr against Debian's vsftpd configured alike, in turn.
//
//   bench_ftp [--runs N] [--big-mib M] [--files N] [--logins N] [--work DIR]
//
// Both servers serve the same folder on 127.0.0.1 and are measured with the same client
// (this program: one control connection, passive data connections, plain or explicit TLS):
// a large RETR to nowhere, a large STOR, many 4 KiB files over one control connection, and
// log-ins one after another (connect, USER, PASS, QUIT; --logins of them a run).
// The same large file sent by sendfile to a receiving thread on loopback gives a reference
// rate (a server's RETR can pass it: the kernel schedules the two ends differently). A run
// measures both servers, one after the other, and the server that goes first changes from run
// to run; the page cache is primed before every upload (a file of the upload's size written and
// deleted), so that neither server pays for the host handing memory back. The table shows the
// median of the runs, MB/s or files/s, the ratio NorvoSvr / vsftpd of the medians and the
// median and range of the runs' own ratios.
//
// It needs root for vsftpd (it runs as its own daemon user) and the vsftpd and openssl
// programs. NorvoSvr is started from the build folder through norvo-service in a folder of
// its own, like the tests do.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "bench/bench_util.h"

namespace fs = std::filesystem;

namespace {

using bench::freePort;
using bench::median;
using bench::waitPort;
using bench::writeText;

constexpr std::size_t kBlock = 1 << 20;

double seconds(uint64_t ms) {
    return ms / 1000.0;
}

// ---- a small FTP client ---------------------------------------------------------------------

class FtpClient {
public:
    ~FtpClient() { close(); }

    bool open(uint16_t port, SSL_CTX* tls) {
        tlsCtx_ = tls;
        ctl_.reset(platform::createTcpSocket(platform::AddressFamily::kIpv4));
        if (!platform::connectSocket(
                ctl_.get(), platform::loopbackAddress(platform::AddressFamily::kIpv4, port)))
            return false;
        platform::setNoDelay(ctl_.get(), true);
        return reply() == 220;
    }
    bool login(const std::string& user, const std::string& pass) {
        if (tlsCtx_) {
            if (command("AUTH TLS") != 234) return false;
            ctlTls_ = SSL_new(tlsCtx_);
            SSL_set_fd(ctlTls_, ctl_.get());
            if (SSL_connect(ctlTls_) != 1) return false;
        }
        int c = command("USER " + user);
        if (c == 331) c = command("PASS " + pass);
        if (c != 230) return false;
        if (tlsCtx_ && (command("PBSZ 0") != 200 || command("PROT P") != 200)) return false;
        return command("TYPE I") == 200;
    }
    int command(const std::string& line) {
        std::string l = line + "\r\n";
        if (!write(l.data(), l.size())) return -1;
        return reply();
    }
    // Reads one (possibly multi-line) reply; its code.
    int reply() {
        for (;;) {
            std::string line;
            if (!readLine(line)) return -1;
            if (line.size() >= 4 && line[3] == ' ') {
                last_ = line;
                return std::atoi(line.c_str());
            }
        }
    }
    const std::string& lastReply() const { return last_; }

    // Passive data connection (EPSV); the socket, or invalid.
    platform::Socket openData() {
        if (command("EPSV") != 229) return platform::kInvalidSocket;
        std::size_t p = last_.find("|||");
        if (p == std::string::npos) return platform::kInvalidSocket;
        uint16_t port = static_cast<uint16_t>(std::atoi(last_.c_str() + p + 3));
        platform::Socket d = platform::createTcpSocket(platform::AddressFamily::kIpv4);
        if (!platform::connectSocket(
                d, platform::loopbackAddress(platform::AddressFamily::kIpv4, port))) {
            platform::closeSocket(d);
            return platform::kInvalidSocket;
        }
        return d;
    }

    // RETR into nothing; bytes received, -1 on failure.
    int64_t retr(const std::string& name, std::vector<char>& buf) {
        platform::SocketHolder d(openData());
        if (!d.valid()) return -1;
        if (command("RETR " + name) / 100 != 1) return -1;
        SSL* t = dataTls(d.get());
        if (tlsCtx_ && !t) return -1;
        int64_t total = 0;
        for (;;) {
            int64_t n = t ? SSL_read(t, buf.data(), static_cast<int>(buf.size()))
                          : platform::recvSome(d.get(), buf.data(), buf.size());
            if (n <= 0) break;
            total += n;
        }
        if (t) {
            SSL_shutdown(t);
            SSL_free(t);
        }
        d.reset();
        return reply() == 226 ? total : -1;
    }
    // STOR of `size` bytes from the buffer.
    bool stor(const std::string& name, int64_t size, const std::vector<char>& buf) {
        platform::SocketHolder d(openData());
        if (!d.valid()) return false;
        if (command("STOR " + name) / 100 != 1) return false;
        SSL* t = dataTls(d.get());
        if (tlsCtx_ && !t) return false;
        int64_t left = size;
        bool ok = true;
        while (left > 0 && ok) {
            std::size_t n =
                static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
            if (t) {
                ok = SSL_write(t, buf.data(), static_cast<int>(n)) == static_cast<int>(n);
            } else {
                ok = platform::sendAll(d.get(), buf.data(), n, 30000);
            }
            left -= static_cast<int64_t>(n);
        }
        if (t) SSL_shutdown(t);
        platform::shutdownSocket(d.get(), platform::kShutdownWrite);
        // Read what the server still sends (TLS tickets, its close) so that the close below
        // does not turn into a reset that the server would see as a broken upload.
        char sink[4096];
        while ((t ? SSL_read(t, sink, sizeof sink)
                  : platform::recvSome(d.get(), sink, sizeof sink)) > 0) {}
        if (t) SSL_free(t);
        d.reset();
        return reply() == 226 && ok;
    }
    std::string cipher() const { return ctlTls_ ? SSL_get_cipher_name(ctlTls_) : "plain"; }
    void close() {
        if (ctlTls_) {
            SSL_free(ctlTls_);
            ctlTls_ = nullptr;
        }
        ctl_.reset();
    }

private:
    SSL* dataTls(platform::Socket d) {
        if (!tlsCtx_) return nullptr;
        SSL* t = SSL_new(tlsCtx_);
        SSL_set_fd(t, d);
        SSL_set_read_ahead(t, 1);
        SSL_set_default_read_buffer_len(t, 256 * 1024);
        if (ctlTls_) SSL_set_session(t, SSL_get_session(ctlTls_));
        if (SSL_connect(t) != 1) {
            SSL_free(t);
            return nullptr;
        }
        return t;
    }
    bool write(const char* p, std::size_t n) {
        if (ctlTls_) return SSL_write(ctlTls_, p, static_cast<int>(n)) == static_cast<int>(n);
        return platform::sendAll(ctl_.get(), p, n, 30000);
    }
    bool readLine(std::string& line) {
        line.clear();
        for (;;) {
            std::size_t lf = in_.find('\n');
            if (lf != std::string::npos) {
                line = in_.substr(0, lf);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                in_.erase(0, lf + 1);
                return true;
            }
            char b[4096];
            int64_t n = ctlTls_ ? SSL_read(ctlTls_, b, sizeof b)
                                : platform::recvSome(ctl_.get(), b, sizeof b);
            if (n <= 0) return false;
            in_.append(b, static_cast<std::size_t>(n));
        }
    }

    SSL_CTX* tlsCtx_ = nullptr;
    SSL* ctlTls_ = nullptr;
    platform::SocketHolder ctl_;
    std::string in_, last_;
};

// ---- the servers ------------------------------------------------------------------------------

bool run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    std::string cmd;
    for (auto& e : env) cmd += e + " ";
    for (auto& a : argv) cmd += "'" + a + "' ";
    cmd += ">/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct Server {
    std::string name;
    uint16_t port = 0;
    std::string user, pass;
    std::string storUser;  // NorvoSvr takes uploads only in backup mode
    std::string storName;  // path of the STOR target as the server sees it
    fs::path storDir;      // the folder where the upload lands
    std::string bigName, smallPrefix;
};

struct Setup {
    fs::path work, share, upload, prog;
    std::string buildDir;
    std::string vsftpdPidFile;
    std::string state;
};

bool startVsftpd(Setup& su, Server& v, bool tls) {
    v.name = "vsftpd";
    v.port = freePort();
    v.user = "anonymous";
    v.pass = "bench@";
    v.storUser = v.user;
    v.bigName = "/big.bin";
    v.smallPrefix = "/small/f";
    v.storName = "/up/stor.bin";
    v.storDir = su.share / "up";
    fs::path conf = su.work / (tls ? "vsftpd-tls.conf" : "vsftpd.conf");
    std::string text =
        "listen=YES\nlisten_ipv6=NO\nbackground=NO\nlisten_address=127.0.0.1\n"
        "listen_port=" +
        std::to_string(v.port) +
        "\n"
        "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
        "anon_root=" +
        su.share.string() +
        "\nwrite_enable=YES\nanon_upload_enable=YES\n"
        "anon_other_write_enable=YES\nanon_umask=022\npasv_enable=YES\n"
        "pasv_min_port=40000\npasv_max_port=40999\nseccomp_sandbox=NO\nxferlog_enable=NO\n"
        "max_clients=50\nuse_sendfile=YES\n";
    if (tls)
        text +=
            "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=NO\nforce_anon_data_ssl=NO\n"
            "require_ssl_reuse=NO\nssl_ciphers=HIGH\n"
            "rsa_cert_file=" +
            (su.work / "cert.pem").string() +
            "\n"
            "rsa_private_key_file=" +
            (su.work / "key.pem").string() + "\n";
    writeText(conf, text);
    fs::path pidFile = su.work / "vsftpd.pid";
    std::string cmd = "/usr/sbin/vsftpd '" + conf.string() + "' >/dev/null 2>&1 & echo $! > '" +
                      pidFile.string() + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    su.vsftpdPidFile = pidFile.string();
    return waitPort(v.port, 5000);
}

void stopVsftpd(Setup& su) {
    if (su.vsftpdPidFile.empty()) return;
    // The one process this program started, by its id.
    std::string cmd = "kill $(cat '" + su.vsftpdPidFile + "') 2>/dev/null; sleep 0.3";
    std::system(cmd.c_str());
    su.vsftpdPidFile.clear();
}

std::string norvoEnv(const Setup& su) {
    return "NORVO_SERVICE_STATE_DIR='" + su.state + "' NORVO_LISTEN_LOOPBACK=1";
}

bool startNorvo(Setup& su, Server& n, bool tls) {
    n.name = "NorvoSvr";
    n.port = freePort();
    n.user = "admin";
    n.pass = "Bench-pass-1";
    n.storUser = "admin.BACK";
    n.bigName = "/bench/big.bin";
    n.smallPrefix = "/bench/small/f";
    n.storName = "/stor.bin";
    n.storDir = su.upload;
    fs::create_directories(su.prog / "config");
    fs::copy_file(su.buildDir + "/NorvoSvr", su.prog / "NorvoSvr",
                  fs::copy_options::overwrite_existing);
    uint16_t econn = freePort(), http = freePort(), v6 = freePort();
    writeText(su.prog / "config/set.ini",
              "[Norvo_config]\nVersion_number=1\n"
              "[Norvo_ftp]\nService_enablev4=1\nService_enablev6=0\nMax_users=16\n"
              "Service_portv4=" +
                  std::to_string(n.port) + "\nService_portv6=" + std::to_string(v6) +
                  "\n"
                  "Service_ipv4tls=" +
                  std::string(tls ? "1" : "0") +
                  "\nService_ipv6tls=0\nImplicit_mode=0\n"
                  "[Norvo_extend]\nLog_level=0\nEcon_portv4=" +
                  std::to_string(econn) + "\nEcon_portv6=" + std::to_string(econn) +
                  "\n"
                  "[Norvo_http]\nService_enablev4=0\nService_enablev6=0\nService_portv4=" +
                  std::to_string(http) +
                  "\nEnable_httpsv4=0\nEnable_httpsv6=0\n"
                  "[Tls_config]\nTLS_certificatefile=" +
                  (su.work / "cert.pem").string() +
                  "\nTls_privatekeyfile=" + (su.work / "key.pem").string() + "\n");
    writeText(su.prog / "config/myshare.txt",
              ";;Norvo resource file\r\n\r\n0:0:0:0*bench*" + su.share.string() + "\r\n");
    writeText(su.prog / "config/myaccount.ini",
              "[Norvo_Account_File]\nVersion_int=2\n[User_admin]\nActive_Mode=1\nAccess_Level=10\n"
              "Access_OutLevel=10\nUser_Name=admin\nPass_Word=" +
                  n.pass + "\nBackup_dir=" + su.upload.string() + "\n");
    std::string tool = su.buildDir + "/norvo-service";
    std::string env = norvoEnv(su);
    std::system((env + " '" + tool + "' stop >/dev/null 2>&1; " + env + " '" + tool +
                 "' remove >/dev/null 2>&1")
                    .c_str());
    if (std::system((env + " '" + tool + "' install '" + (su.prog / "NorvoSvr").string() +
                     "' demand >/dev/null 2>&1")
                        .c_str()) != 0)
        return false;
    if (std::system((env + " '" + tool + "' start >/dev/null 2>&1").c_str()) != 0) return false;
    return waitPort(n.port, 20000);
}

void stopNorvo(Setup& su) {
    std::string tool = su.buildDir + "/norvo-service";
    std::string env = norvoEnv(su);
    std::system((env + " '" + tool + "' stop >/dev/null 2>&1; " + env + " '" + tool +
                 "' remove >/dev/null 2>&1")
                    .c_str());
}

// ---- measurements -----------------------------------------------------------------------------

// The sendfile reference: the file of the RETR rows, sent from the page cache by sendfile as both
// servers send a plain file, to a thread that receives it as the client does. A sender of
// user memory pays a copy that the servers do not.
double pumpMBps(const fs::path& file, int64_t bytes) {
    uint16_t port = 0;
    platform::SocketHolder l(
        platform::listenTcp(platform::AddressFamily::kIpv4, true, 0, 1, &port));
    std::thread sender([&] {
        platform::SocketHolder s(platform::createTcpSocket(platform::AddressFamily::kIpv4));
        platform::connectSocket(s.get(),
                                platform::loopbackAddress(platform::AddressFamily::kIpv4, port));
        platform::FileHandle f;
        if (platform::openFile(file.c_str(), platform::kOpenRead, f) != 0) return;
        for (int64_t offset = 0; offset < bytes;)
            if (platform::sendFile(s.get(), f.fd(), offset, kBlock) <= 0) break;
    });
    platform::SocketHolder a(platform::acceptSocket(l.get()));
    std::vector<char> b(kBlock);
    uint64_t t0 = platform::tickCount64();
    int64_t got = 0;
    for (;;) {
        int64_t n = platform::recvSome(a.get(), b.data(), b.size());
        if (n <= 0) break;
        got += n;
    }
    uint64_t ms = platform::tickCount64() - t0;
    sender.join();
    return got / 1e6 / std::max(seconds(ms), 1e-3);
}

struct Figures {
    std::vector<double> retr, stor, files, logins;
    std::string cipher;
};

// Log-ins per second: each a new control connection that logs in and quits.
bool measureLogins(const Server& srv, SSL_CTX* tls, int logins, Figures& f) {
    const uint64_t t0 = platform::tickCount64();
    for (int i = 0; i < logins; ++i) {
        FtpClient c;
        if (!c.open(srv.port, tls) || !c.login(srv.user, srv.pass)) {
            std::fprintf(stderr, "%s: log-in %d failed (%s)\n", srv.name.c_str(), i,
                         c.lastReply().c_str());
            return false;
        }
        c.command("QUIT");
    }
    f.logins.push_back(logins / std::max(seconds(platform::tickCount64() - t0), 1e-3));
    return true;
}

bool measure(const Server& srv, SSL_CTX* tls, int64_t bigBytes, int files, Figures& f) {
    std::vector<char> buf(kBlock, 's');
    FtpClient c;
    if (!c.open(srv.port, tls) || !c.login(srv.user, srv.pass)) {
        std::fprintf(stderr, "%s: log-in failed (%s)\n", srv.name.c_str(), c.lastReply().c_str());
        return false;
    }
    f.cipher = c.cipher();
    uint64_t t0 = platform::tickCount64();
    int64_t got = c.retr(srv.bigName, buf);
    uint64_t ms = platform::tickCount64() - t0;
    if (got != bigBytes) {
        std::fprintf(stderr, "%s: RETR gave %" PRId64 " bytes (%s)\n", srv.name.c_str(), got,
                     c.lastReply().c_str());
        return false;
    }
    f.retr.push_back(got / 1e6 / std::max(seconds(ms), 1e-3));
    int64_t storBytes = bigBytes / 2;
    {
        FtpClient up;
        if (!up.open(srv.port, tls) || !up.login(srv.storUser, srv.pass)) {
            std::fprintf(stderr, "%s: upload log-in failed (%s)\n", srv.name.c_str(),
                         up.lastReply().c_str());
            return false;
        }
        bench::primePageCache(srv.storDir, storBytes);
        t0 = platform::tickCount64();
        if (!up.stor(srv.storName, storBytes, buf)) {
            std::fprintf(stderr, "%s: STOR failed (%s)\n", srv.name.c_str(),
                         up.lastReply().c_str());
            return false;
        }
        ms = platform::tickCount64() - t0;
        up.command("QUIT");
    }
    f.stor.push_back(storBytes / 1e6 / std::max(seconds(ms), 1e-3));
    t0 = platform::tickCount64();
    for (int i = 0; i < files; ++i) {
        if (c.retr(srv.smallPrefix + std::to_string(i), buf) != 4096) {
            std::fprintf(stderr, "%s: small RETR %d failed (%s)\n", srv.name.c_str(), i,
                         c.lastReply().c_str());
            return false;
        }
    }
    ms = platform::tickCount64() - t0;
    f.files.push_back(files / std::max(seconds(ms), 1e-3));
    c.command("QUIT");
    return true;
}

// The share's files: one large file of bigBytes, and files of 4 KiB in small/.
void makeFiles(const Setup& su, int64_t bigBytes, int files) {
    fs::path big = su.share / "big.bin";
    if (!fs::exists(big) || static_cast<int64_t>(fs::file_size(big)) != bigBytes) {
        std::vector<char> b(kBlock);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 131 + 7);
        std::ofstream out(big, std::ios::binary);
        for (int64_t left = bigBytes; left > 0; left -= static_cast<int64_t>(b.size()))
            out.write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    std::string four(4096, 'f');
    for (int i = 0; i < files; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, 1, 'f');  // "f" + to_string(i) sets off a false -Wrestrict in GCC 12
        fs::path p = su.share / "small" / name;
        if (!fs::exists(p)) writeText(p, four);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::helpAsked(argc, argv,
                         "[--runs N] [--big-mib M] [--files N] [--logins N] [--work DIR]"))
        return 0;
    int runs = 5;
    int64_t bigMiB = 2048;
    int files = 2000;
    int logins = 300;
    fs::path work = fs::temp_directory_path() / "norvo_bench_ftp";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--runs")
            runs = std::atoi(argv[i + 1]);
        else if (a == "--big-mib")
            bigMiB = std::atoll(argv[i + 1]);
        else if (a == "--files")
            files = std::atoi(argv[i + 1]);
        else if (a == "--logins")
            logins = std::atoi(argv[i + 1]);
        else if (a == "--work")
            work = argv[i + 1];
    }
    platform::ignoreSigpipe();
    Setup su;
    su.buildDir = fs::canonical("/proc/self/exe").parent_path().parent_path().string();
    su.work = work;
    su.share = work / "share";
    su.upload = work / "upload";
    su.prog = work / "prog";
    su.state = (work / "state").string();
    fs::create_directories(su.share / "small");
    fs::create_directories(su.share / "up");
    fs::create_directories(su.upload);
    fs::create_directories(su.state);
    fs::permissions(su.share, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    run({"chown", "ftp", (su.share / "up").string()});
    // The share is served by NorvoSvr as "/bench/...", by vsftpd as its anonymous root.
    const int64_t bigBytes = bigMiB << 20;
    makeFiles(su, bigBytes, files);
    if (!run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
              "/CN=localhost", "-keyout", (su.work / "key.pem").string(), "-out",
              (su.work / "cert.pem").string()})) {
        std::fprintf(stderr, "openssl could not make a certificate\n");
        return 1;
    }
    SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(tls, SSL_VERIFY_NONE, nullptr);

    // The machine may be shared: the sendfile reference is measured right before every plain
    // measurement of either server, and each RETR is set against its own, so that a ratio
    // sees one load.
    std::vector<double> pumpN, pumpV;
    std::printf("%-22s %12s %12s %8s  %s\n", "measure", "NorvoSvr", "vsftpd", "ratio",
                "ratio of each run: median (min-max)");
    for (bool withTls : {false, true}) {
        Figures nf, vf;
        Server norvo, vs;
        bool ok = true;
        if (!startNorvo(su, norvo, withTls)) {
            std::fprintf(stderr, "NorvoSvr did not start\n");
            return 1;
        }
        if (!startVsftpd(su, vs, withTls)) {
            std::fprintf(stderr, "vsftpd did not start\n");
            stopNorvo(su);
            return 1;
        }
        for (int i = 0; i < runs && ok; ++i) {
            // The server that goes first changes from run to run.
            const bool norvoFirst = i % 2 == 0;
            for (const bool norvoTurn : {norvoFirst, !norvoFirst}) {
                if (ok && !withTls)
                    (norvoTurn ? pumpN : pumpV).push_back(pumpMBps(su.share / "big.bin", bigBytes));
                ok = ok &&
                     measure(norvoTurn ? norvo : vs, withTls ? tls : nullptr, bigBytes, files,
                             norvoTurn ? nf : vf) &&
                     measureLogins(norvoTurn ? norvo : vs, withTls ? tls : nullptr, logins,
                                   norvoTurn ? nf : vf);
            }
        }
        stopVsftpd(su);
        stopNorvo(su);
        if (!ok) return 1;
        const char* tag = withTls ? "TLS" : "plain";
        auto row = [&](const char* what, const std::vector<double>& a, const std::vector<double>& b,
                       const char* unit) {
            double x = median(a), y = median(b);
            char label[64];
            std::snprintf(label, sizeof label, "%s %s (%s)", tag, what, unit);
            std::printf("%-22s %12.0f %12.0f %8.2f  %s\n", label, x, y, y > 0 ? x / y : 0.0,
                        bench::ratioText(bench::pairRatios(a, b)).c_str());
        };
        row("RETR", nf.retr, vf.retr, "MB/s");
        row("STOR", nf.stor, vf.stor, "MB/s");
        row("4 KiB files", nf.files, vf.files, "f/s");
        row("log-ins", nf.logins, vf.logins, "1/s");
        if (withTls)
            std::printf("ciphers: NorvoSvr %s, vsftpd %s\n", nf.cipher.c_str(), vf.cipher.c_str());
        else {
            std::vector<double> pump = pumpN;
            pump.insert(pump.end(), pumpV.begin(), pumpV.end());
            std::printf(
                "sendfile over loopback (the same file, this program's receiver; a reference, "
                "not a limit): %.0f MB/s;\nplain RETR / that rate measured just before it: "
                "NorvoSvr %s, vsftpd %s\n",
                median(pump), bench::ratioText(bench::pairRatios(nf.retr, pumpN)).c_str(),
                bench::ratioText(bench::pairRatios(vf.retr, pumpV)).c_str());
        }
    }
    SSL_CTX_free(tls);
    return 0;
}

// File sending on loopback: NorvoSvr's HTTP stream service and its FTP RETR against Debian's
// nginx serving the same file, in turn.
//
//   bench_stream [--runs N] [--big-mib M] [--ranges N] [--clients N] [--work DIR]
//
// Both servers serve one file from the page cache on 127.0.0.1. The full-file rows fetch it
// with curl to /dev/null, plain and over TLS (TLS_AES_256_GCM_SHA384 on both sides): the stream
// service over HTTP and HTTPS, RETR over FTP and FTPS with PROT P, each against nginx over
// HTTP or HTTPS. The range rows send GET requests for 1 MiB at random offsets from several
// clients at once, one request per connection (the stream service closes after every reply),
// and count requests per second. Runs are interleaved; the table shows medians and the ratio
// NorvoSvr / nginx, with the machine's load before and after.
//
// nginx and curl come from Debian (scripts/bench installs them); nginx runs with a
// configuration of its own in the work folder, started and stopped by this program.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "bench/bench_util.h"

namespace fs = std::filesystem;

namespace {

using bench::freePort;
using bench::median;
using bench::waitPort;
using bench::writeText;

constexpr int64_t kRange = 1 << 20;
constexpr char kCipher[] = "TLS_AES_256_GCM_SHA384";

std::string capture(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char b[4096];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
        pclose(f);
    }
    return out;
}

std::string loadAverage() {
    std::string s = capture("cat /proc/loadavg");
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

struct Setup {
    fs::path work, share, prog;
    std::string buildDir, state;
    uint16_t ftp = 0, http = 0, https = 0;
    uint16_t nginxHttp = 0, nginxHttps = 0;
    std::string nginxPid;
    std::string mapPath;  // the stream path of big.bin
};

// ---- NorvoSvr ---------------------------------------------------------------------------------

std::string norvoEnv(const Setup& su) {
    return "NORVO_SERVICE_STATE_DIR='" + su.state + "' NORVO_LISTEN_LOOPBACK=1";
}

void stopNorvo(const Setup& su) {
    std::string tool = "'" + su.buildDir + "/norvo-service'";
    std::string env = norvoEnv(su);
    std::system((env + " " + tool + " stop >/dev/null 2>&1; " + env + " " + tool + " remove >/dev/null 2>&1").c_str());
}

bool startNorvo(Setup& su) {
    su.ftp = freePort();
    su.http = freePort();
    su.https = freePort();
    uint16_t econn = freePort(), v6 = freePort();
    fs::create_directories(su.prog / "config");
    std::error_code ec;
    fs::remove(su.prog / "NorvoSvr", ec);  // a program still running from a cut run stays busy
    fs::copy_file(su.buildDir + "/NorvoSvr", su.prog / "NorvoSvr", ec);
    if (ec) return false;
    writeText(su.prog / "config/set.ini",
              "[Norvo_config]\nVersion_number=1\n"
              "[Norvo_ftp]\nService_enablev4=1\nService_enablev6=0\nMax_users=16\n"
              "Service_portv4=" + std::to_string(su.ftp) + "\nService_portv6=" + std::to_string(v6) + "\n"
              "Service_ipv4tls=1\nService_ipv6tls=0\nImplicit_mode=0\n"
              "[Norvo_extend]\nLog_level=0\nEcon_portv4=" + std::to_string(econn) + "\n"
              "[Norvo_http]\nService_portv4=" + std::to_string(su.http) + "\nService_sslv4port=" +
                  std::to_string(su.https) + "\nEnable_httpsv4=1\nEnable_httpsv6=0\nMax_session=180\n"
              "[Norvo_threadpool]\nPool_maxthread=256\nPool_high=32\n"
              "[Tls_config]\nTLS_certificatefile=" + (su.work / "cert.pem").string() +
                  "\nTls_privatekeyfile=" + (su.work / "key.pem").string() + "\n");
    writeText(su.prog / "config/myshare.txt",
              ";;Norvo resource file\r\n\r\n0:0:0:0*bench*" + su.share.string() + "\r\n");
    writeText(su.prog / "config/myaccount.ini",
              "[Norvo_Account_File]\nVersion_int=2\n[User_admin]\nActive_Mode=1\nAccess_Level=10\n"
              "Access_OutLevel=10\nAccess_share=1\nUser_Name=admin\nPass_Word=Bench-pass-1\n");
    std::string tool = "'" + su.buildDir + "/norvo-service'";
    std::string env = norvoEnv(su);
    stopNorvo(su);
    if (std::system((env + " " + tool + " install '" + (su.prog / "NorvoSvr").string() + "' demand >/dev/null 2>&1").c_str()) != 0)
        return false;
    if (std::system((env + " " + tool + " start >/dev/null 2>&1").c_str()) != 0) return false;
    if (!waitPort(su.ftp, 20000)) return false;
    // A long map, so that every client address may fetch it.
    platform::SocketHolder c(platform::createTcpSocket(platform::AddressFamily::kIpv4));
    if (!platform::connectSocket(c.get(), platform::loopbackAddress(platform::AddressFamily::kIpv4, su.ftp)))
        return false;
    std::string in;
    auto line = [&]() {
        for (;;) {
            std::size_t lf = in.find('\n');
            if (lf != std::string::npos) {
                std::string l = in.substr(0, lf);
                in.erase(0, lf + 1);
                if (!l.empty() && l.back() == '\r') l.pop_back();
                return l;
            }
            char b[1024];
            int64_t n = platform::recvSome(c.get(), b, sizeof b);
            if (n <= 0) return std::string();
            in.append(b, static_cast<std::size_t>(n));
        }
    };
    auto cmd = [&](const std::string& text) {
        std::string l = text + "\r\n";
        platform::sendAll(c.get(), l.data(), l.size(), 10000);
        return line();
    };
    line();
    cmd("USER admin");
    cmd("PASS Bench-pass-1");
    std::string r = cmd("LMPF /bench/big.bin");
    if (r.rfind("200 ", 0) != 0) {
        std::fprintf(stderr, "LMPF: %s\n", r.c_str());
        return false;
    }
    su.mapPath = r.substr(4);
    cmd("QUIT");
    return true;
}

// ---- nginx ------------------------------------------------------------------------------------

bool startNginx(Setup& su) {
    su.nginxHttp = freePort();
    su.nginxHttps = freePort();
    fs::path prefix = su.work / "nginx";
    fs::create_directories(prefix / "logs");
    fs::path conf = prefix / "nginx.conf";
    writeText(conf,
              "worker_processes auto;\ndaemon off;\npid " + (prefix / "nginx.pid").string() + ";\n"
              "error_log " + (prefix / "logs/error.log").string() + ";\n"
              "events { worker_connections 1024; }\n"
              "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_timeout 0;\n"
              "  default_type application/octet-stream;\n"
              "  server {\n    listen 127.0.0.1:" + std::to_string(su.nginxHttp) + ";\n"
              "    listen 127.0.0.1:" + std::to_string(su.nginxHttps) + " ssl;\n"
              "    ssl_certificate " + (su.work / "cert.pem").string() + ";\n"
              "    ssl_certificate_key " + (su.work / "key.pem").string() + ";\n"
              "    ssl_protocols TLSv1.3;\n    ssl_conf_command Ciphersuites " + kCipher + ";\n"
              "    root " + su.share.string() + ";\n  }\n}\n");
    fs::path pidFile = su.work / "nginx-run.pid";
    // An nginx that a cut run of this program left behind goes first.
    if (fs::exists(pidFile)) std::system(("kill -QUIT $(cat '" + pidFile.string() + "') 2>/dev/null; sleep 0.5").c_str());
    std::string cmd = "/usr/sbin/nginx -p '" + prefix.string() + "' -c '" + conf.string() +
                      "' >/dev/null 2>&1 & echo $! > '" + pidFile.string() + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    su.nginxPid = pidFile.string();
    return waitPort(su.nginxHttp, 5000) && waitPort(su.nginxHttps, 5000);
}

void stopNginx(Setup& su) {
    if (su.nginxPid.empty()) return;
    // The master this program started, by its id; it takes its workers down.
    std::system(("kill -QUIT $(cat '" + su.nginxPid + "') 2>/dev/null; sleep 0.5").c_str());
    su.nginxPid.clear();
}

// ---- measurements -----------------------------------------------------------------------------

// curl to /dev/null: MB/s, 0 on failure.
double curlMBps(const std::string& url, int64_t expect, const std::string& extra = "") {
    std::string out = capture("curl -s -k --tls13-ciphers " + std::string(kCipher) + " " + extra +
                              " -o /dev/null -w '%{size_download} %{speed_download}' '" + url + "'");
    long long size = 0;
    double speed = 0;
    if (std::sscanf(out.c_str(), "%lld %lf", &size, &speed) != 2 || size != expect) {
        std::fprintf(stderr, "curl %s: %s\n", url.c_str(), out.c_str());
        return 0;
    }
    return speed / 1e6;
}

// Several clients, one request per connection for 1 MiB at a random offset: requests per
// second, 0 when any reply was wrong.
double rangesPerSecond(uint16_t port, const std::string& path, int64_t size, int total, int clients,
                       SSL_CTX* tls) {
    std::atomic<int> next{0}, good{0}, bad{0};
    auto worker = [&](unsigned seed) {
        std::mt19937_64 rnd(seed);
        std::vector<char> buf(kRange + 4096);
        while (next.fetch_add(1) < total) {
            const int64_t first = static_cast<int64_t>(rnd() % static_cast<uint64_t>(size - kRange));
            platform::SocketHolder s(platform::createTcpSocket(platform::AddressFamily::kIpv4));
            if (!platform::connectSocket(s.get(), platform::loopbackAddress(platform::AddressFamily::kIpv4, port))) {
                ++bad;
                continue;
            }
            SSL* t = nullptr;
            if (tls) {
                t = SSL_new(tls);
                SSL_set_fd(t, s.get());
                if (SSL_connect(t) != 1) {
                    SSL_free(t);
                    ++bad;
                    continue;
                }
            }
            char head[512];
            int n = std::snprintf(head, sizeof head,
                                  "GET /%s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                  "Range: bytes=%" PRId64 "-%" PRId64 "\r\n\r\n",
                                  path.c_str(), first, first + kRange - 1);
            bool sent = t ? SSL_write(t, head, n) == n : platform::sendAll(s.get(), head, n, 10000);
            int64_t got = 0;
            while (sent) {
                int64_t r = t ? SSL_read(t, buf.data(), static_cast<int>(buf.size()))
                              : platform::recvSome(s.get(), buf.data(), buf.size());
                if (r <= 0) break;
                got += r;
            }
            if (t) SSL_free(t);
            // The body and a head of some hundred bytes.
            if (got > kRange && got < kRange + 1024) ++good;
            else ++bad;
        }
    };
    std::vector<std::thread> ts;
    const uint64_t t0 = platform::tickCount64();
    for (int i = 0; i < clients; ++i) ts.emplace_back(worker, 1234u + static_cast<unsigned>(i));
    for (auto& t : ts) t.join();
    const double secs = std::max((platform::tickCount64() - t0) / 1000.0, 1e-3);
    if (bad) {
        std::fprintf(stderr, "range requests on port %u: %d failed\n", unsigned(port), bad.load());
        return 0;
    }
    return good / secs;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, ranges = 2000, clients = 8;
    int64_t bigMiB = 2048;
    fs::path work = fs::temp_directory_path() / "norvo_bench_stream";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--runs") runs = std::atoi(argv[i + 1]);
        else if (a == "--big-mib") bigMiB = std::atoll(argv[i + 1]);
        else if (a == "--ranges") ranges = std::atoi(argv[i + 1]);
        else if (a == "--clients") clients = std::atoi(argv[i + 1]);
        else if (a == "--work") work = argv[i + 1];
    }
    if (!fs::exists("/usr/sbin/nginx")) {
        std::fprintf(stderr, "nginx is missing: run scripts/bench, or apt-get install nginx\n");
        return 1;
    }
    platform::ignoreSigpipe();
    Setup su;
    su.buildDir = fs::canonical("/proc/self/exe").parent_path().parent_path().string();
    su.work = work;
    su.share = work / "share";
    su.prog = work / "prog";
    su.state = (work / "state").string();
    fs::create_directories(su.share);
    fs::create_directories(su.state);
    fs::permissions(su.share, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const int64_t bigBytes = bigMiB << 20;
    fs::path big = su.share / "big.bin";
    if (!fs::exists(big) || static_cast<int64_t>(fs::file_size(big)) != bigBytes) {
        std::vector<char> b(kRange);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 131 + 7);
        std::ofstream out(big, std::ios::binary);
        for (int64_t left = bigBytes; left > 0; left -= kRange) out.write(b.data(), kRange);
    }
    fs::permissions(big, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
    if (std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
                     (su.work / "key.pem").string() + "' -out '" + (su.work / "cert.pem").string() +
                     "' >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "openssl could not make a certificate\n");
        return 1;
    }
    if (!startNorvo(su)) {
        std::fprintf(stderr, "NorvoSvr did not start\n");
        stopNorvo(su);
        return 1;
    }
    if (!startNginx(su)) {
        std::fprintf(stderr, "nginx did not start\n");
        stopNorvo(su);
        return 1;
    }
    SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(tls, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_ciphersuites(tls, kCipher);
    SSL_CTX_set_min_proto_version(tls, TLS1_3_VERSION);

    const std::string load0 = loadAverage();
    const std::string host = "127.0.0.1:";
    const std::string stream = "/" + su.mapPath;
    struct Row {
        const char* label;
        std::vector<double> norvo, nginx;
        const char* unit;
    } rows[] = {
        {"HTTP stream download", {}, {}, "MB/s"},
        {"HTTPS stream download", {}, {}, "MB/s"},
        {"FTP RETR download", {}, {}, "MB/s"},
        {"FTPS RETR download", {}, {}, "MB/s"},
        {"HTTP 1 MiB ranges", {}, {}, "req/s"},
        {"HTTPS 1 MiB ranges", {}, {}, "req/s"},
    };
    const std::string ftp = "ftp://admin:Bench-pass-1@" + host + std::to_string(su.ftp) + "/bench/big.bin";
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
        auto put = [&ok](std::vector<double>& v, double x) {
            ok = ok && x > 0;
            v.push_back(x);
        };
        put(rows[0].norvo, curlMBps("http://" + host + std::to_string(su.http) + stream, bigBytes));
        put(rows[0].nginx, curlMBps("http://" + host + std::to_string(su.nginxHttp) + "/big.bin", bigBytes));
        put(rows[1].norvo, curlMBps("https://" + host + std::to_string(su.https) + stream, bigBytes));
        put(rows[1].nginx, curlMBps("https://" + host + std::to_string(su.nginxHttps) + "/big.bin", bigBytes));
        put(rows[2].norvo, curlMBps(ftp, bigBytes, "--epsv"));
        rows[2].nginx.push_back(rows[0].nginx.back());
        put(rows[3].norvo, curlMBps(ftp, bigBytes, "--epsv --ssl-reqd"));
        rows[3].nginx.push_back(rows[1].nginx.back());
        put(rows[4].norvo, rangesPerSecond(su.http, su.mapPath, bigBytes, ranges, clients, nullptr));
        put(rows[4].nginx, rangesPerSecond(su.nginxHttp, "big.bin", bigBytes, ranges, clients, nullptr));
        put(rows[5].norvo, rangesPerSecond(su.https, su.mapPath, bigBytes, ranges / 4, clients, tls));
        put(rows[5].nginx, rangesPerSecond(su.nginxHttps, "big.bin", bigBytes, ranges / 4, clients, tls));
    }
    const std::string load1 = loadAverage();
    stopNginx(su);
    stopNorvo(su);
    SSL_CTX_free(tls);
    if (!ok) return 1;
    std::printf("%d interleaved runs, %" PRId64 " MiB file, %d clients for the ranges, cipher %s\n", runs, bigMiB,
                clients, kCipher);
    std::printf("%-24s %12s %12s %8s\n", "measure", "NorvoSvr", "nginx", "ratio");
    for (const Row& r : rows) {
        double x = median(r.norvo), y = median(r.nginx);
        char label[64];
        std::snprintf(label, sizeof label, "%s (%s)", r.label, r.unit);
        std::printf("%-24s %12.0f %12.0f %8.2f\n", label, x, y, y > 0 ? x / y : 0.0);
    }
    std::printf("FTP rows compare RETR with nginx over HTTP (FTPS with HTTPS)\n");
    std::printf("load average before: %s, after: %s\n", load0.c_str(), load1.c_str());
    return 0;
}

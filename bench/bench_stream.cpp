// File sending on loopback: NorvoSvr's HTTP stream service and its FTP RETR against Debian's
// nginx serving the same file, in turn.
//
//   bench_stream [--runs N] [--big-mib M] [--ranges N] [--clients N] [--rows 1,3,...] [--work DIR]
//                [--soak SECONDS] [--small-seconds S] [--base DIR]
//
// Both servers serve one file from the page cache on 127.0.0.1. The full-file rows fetch it
// with curl to /dev/null, plain and over TLS (TLS_AES_256_GCM_SHA384 on both sides): the stream
// service over HTTP and HTTPS, RETR over FTP and FTPS with PROT P, each against nginx over
// HTTP or HTTPS. The range rows send GET requests for 1 MiB at random offsets from several
// clients at once, one request per connection (the stream service closes after every reply),
// and count requests per second. Runs are interleaved; the table shows medians and the ratio
// NorvoSvr / nginx, with the machine's load during the runs.
//
// On a shared machine the rates move with the load, so each row also gives the CPU time that
// the sending server spent per GiB of file sent (user and system time of NorvoSvr's process,
// of nginx's master and workers, from /proc) and the client's (curl, or this program's range
// clients): a cost that the other programs on the machine change far less.
//
// The small-request rows (7: 64 connections, 8: 256) fetch a 4 KiB file the way players and
// pages fetch thumbnails and subtitles: this program's own clients, each a loop of connect, one
// GET, read to the close, from source addresses 127.0.0.2 onwards, as many as it takes for no
// address to hold more than the stream service's share per client. nginx serves the same file
// without keep-alive. Each pass runs for --small-seconds; the rows give requests per second,
// the median and 99th percentile of the request times, the failed requests and the server's
// CPU time per request. With --base DIR a second NorvoSvr, from the NorvoSvr and norvo-service
// in DIR (another build), runs beside the first under the same load, its passes interleaved.
//
// --soak runs wrk with 256 connections for SECONDS against a 4 KiB file of each server (NorvoSvr
// first), while a client logs in to NorvoSvr's FTP from 127.0.0.2 every 200 ms, and shows what
// wrk counted, how the log-ins went and how long `norvo-service stop` took afterwards: a
// service that hangs under the load fails its log-ins and its stop. wrk comes from Debian.
//
// nginx and curl come from Debian (scripts/bench installs them); nginx runs with a
// configuration of its own in the work folder, started and stopped by this program.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"
#include "bench/bench_servers.h"
#include "bench/bench_util.h"

namespace fs = std::filesystem;

namespace {

using bench::freePort;
using bench::median;
using bench::rusageSeconds;
using bench::waitPort;
using bench::writeText;

using namespace bench;

// ---- measurements -----------------------------------------------------------------------------

// One curl download to /dev/null: MB/s over the whole request (connection, log-in and
// commands included, as curl counts it) and from the first byte of the file on; 0 on failure.
struct Rates {
    double whole = 0, body = 0;
};

Rates curlMBps(const std::string& url, int64_t expect, const std::string& extra = "") {
    std::string out =
        capture("curl -s -k --tls13-ciphers " + std::string(kCipher) + " " + extra +
                " -o /dev/null -w '%{size_download} %{speed_download} %{time_starttransfer} "
                "%{time_total}' '" +
                url + "'");
    long long size = 0;
    double speed = 0, first = 0, total = 0;
    if (std::sscanf(out.c_str(), "%lld %lf %lf %lf", &size, &speed, &first, &total) != 4 ||
        size != expect || total <= first) {
        std::fprintf(stderr, "curl %s: %s\n", url.c_str(), out.c_str());
        return {};
    }
    return {speed / 1e6, static_cast<double>(size) / (total - first) / 1e6};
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
            const int64_t first =
                static_cast<int64_t>(rnd() % static_cast<uint64_t>(size - kRange));
            platform::SocketHolder s(platform::createTcpSocket(platform::AddressFamily::kIpv4));
            if (!platform::connectSocket(
                    s.get(), platform::loopbackAddress(platform::AddressFamily::kIpv4, port))) {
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
            if (got > kRange && got < kRange + 1024)
                ++good;
            else
                ++bad;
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

// One pass of small requests: what the clients counted.
struct SmallPass {
    double perSecond = 0;
    double p50Ms = 0, p99Ms = 0;
    int64_t done = 0, errors = 0;
};

// The source addresses that connections clients need so that none holds more than the
// stream service's share per client.
int sourceAddresses(int connections) {
    return (connections + kSessionShare - 1) / kSessionShare;
}

// One GET of the 4 KiB file at path from source, read to the close: true when the reply was a
// 200 with exactly the file's bytes.
bool smallRequest(uint16_t port, const std::string& request, uint32_t source, char* buf,
                  std::size_t size) {
    platform::SocketHolder s(platform::createTcpSocket(platform::AddressFamily::kIpv4));
    if (!platform::bindSocket(s.get(), platform::ipv4Address(source, 0)) ||
        !platform::connectSocket(s.get(),
                                 platform::loopbackAddress(platform::AddressFamily::kIpv4, port)) ||
        !platform::sendAll(s.get(), request.data(), request.size(), 10000))
        return false;
    std::size_t got = 0;
    for (;;) {
        if (platform::waitReadable(s.get(), 10000) != platform::kWaitReady) return false;
        const int64_t n = platform::recvSome(s.get(), buf + got, size - got);
        if (n == 0) break;
        if (n < 0) return false;
        got += static_cast<std::size_t>(n);
        if (got == size) return false;  // far more than the file and a head
    }
    const std::string_view reply(buf, got);
    const std::size_t blank = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 200 ", 0) != 0 || blank == std::string_view::npos) return false;
    const std::string_view body = reply.substr(blank + 4);
    return body.size() == kSmallBytes &&
           body.find_first_not_of(kSmallByte) == std::string_view::npos;
}

// connections clients for seconds, each a loop of smallRequest from source address
// 127.0.0.(2 + i % K); the request times of the good requests give the percentiles.
SmallPass smallRequests(uint16_t port, const std::string& path, int connections, double seconds) {
    using Clock = std::chrono::steady_clock;
    const std::string request =
        "GET /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const int sources = sourceAddresses(connections);
    std::vector<std::vector<uint32_t>> times(static_cast<std::size_t>(connections));
    std::atomic<int64_t> errors{0};
    std::latch ready(connections + 1);
    Clock::time_point start, end;
    std::vector<std::thread> ts;
    for (int i = 0; i < connections; ++i)
        ts.emplace_back([&, i] {
            const uint32_t source =
                platform::kIpv4Loopback + 1 + static_cast<uint32_t>(i % sources);
            std::vector<char> buf(kSmallBytes * 4);
            std::vector<uint32_t>& mine = times[static_cast<std::size_t>(i)];
            mine.reserve(1 << 16);
            ready.arrive_and_wait();
            for (Clock::time_point t0 = Clock::now(); t0 < end;) {
                const bool good = smallRequest(port, request, source, buf.data(), buf.size());
                const Clock::time_point t1 = Clock::now();
                if (good)
                    mine.push_back(static_cast<uint32_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
                else
                    ++errors;
                t0 = t1;
            }
        });
    start = Clock::now();
    end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    ready.arrive_and_wait();
    for (auto& t : ts) t.join();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<uint32_t> all;
    for (const auto& v : times) all.insert(all.end(), v.begin(), v.end());
    SmallPass r;
    r.done = static_cast<int64_t>(all.size());
    r.errors = errors;
    r.perSecond = static_cast<double>(r.done) / took;
    if (!all.empty()) {
        auto at = [&all](double q) {
            const std::size_t k =
                std::min(all.size() - 1, static_cast<std::size_t>(q * all.size()));
            std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
            return all[k] / 1000.0;
        };
        r.p50Ms = at(0.50);
        r.p99Ms = at(0.99);
    }
    return r;
}

// One FTP log-in and QUIT from the loopback address source: true when it got "230".
bool ftpLogin(uint16_t port, uint32_t source) {
    platform::SocketHolder c(platform::createTcpSocket(platform::AddressFamily::kIpv4));
    if (!platform::bindSocket(c.get(), platform::ipv4Address(source, 0)) ||
        !platform::connectSocket(c.get(),
                                 platform::loopbackAddress(platform::AddressFamily::kIpv4, port)))
        return false;
    const std::string text = "USER admin\r\nPASS Bench-pass-1\r\nQUIT\r\n";
    if (!platform::sendAll(c.get(), text.data(), text.size(), 10000)) return false;
    std::string in;
    const uint64_t end = platform::tickCount64() + 10000;
    while (in.find("\n230 ") == std::string::npos && platform::tickCount64() < end) {
        if (platform::waitReadable(c.get(), 1000) != platform::kWaitReady) continue;
        char b[1024];
        const int64_t n = platform::recvSome(c.get(), b, sizeof b);
        if (n <= 0) break;
        in.append(b, static_cast<std::size_t>(n));
    }
    return in.find("\n230 ") != std::string::npos;
}

// The figures of one wrk run.
struct Soak {
    std::string requests, errors, transfer;
    int loginsOk = 0, loginsFailed = 0;
    double slowestLoginMs = 0;
};

// wrk for seconds against url with 256 connections; log-ins to ftpPort (when not 0) meanwhile.
Soak soak(const std::string& url, int seconds, uint16_t ftpPort) {
    Soak r;
    std::atomic<bool> running{true};
    std::thread logins([&] {
        while (ftpPort && running) {
            const uint64_t t0 = platform::tickCount64();
            (ftpLogin(ftpPort, platform::kIpv4Loopback + 1) ? r.loginsOk : r.loginsFailed) += 1;
            r.slowestLoginMs =
                std::max(r.slowestLoginMs, static_cast<double>(platform::tickCount64() - t0));
            platform::sleepMs(200);
        }
    });
    const std::string out = capture("wrk -t4 -c256 -d" + std::to_string(seconds) +
                                    "s --timeout 10s '" + url + "' 2>&1");
    running = false;
    logins.join();
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        const std::size_t at = l.find_first_not_of(' ');
        if (at == std::string::npos) continue;
        l = l.substr(at);
        if (l.rfind("Requests/sec:", 0) == 0)
            r.requests = l.substr(13);
        else if (l.rfind("Socket errors:", 0) == 0)
            r.errors = l.substr(15);
        else if (l.rfind("Transfer/sec:", 0) == 0)
            r.transfer = l.substr(13);
    }
    if (r.requests.empty()) std::fprintf(stderr, "wrk: %s\n", out.c_str());
    return r;
}

// ---- the program ------------------------------------------------------------------------------

struct Options {
    int runs = 5, ranges = 2000, clients = 8, soakSeconds = 0;
    double smallSeconds = 3;
    int64_t bigMiB = 2048;
    std::string baseDir;  // the build of a second NorvoSvr for the small-request rows
    std::string rowList;  // the rows to run (",1,3,"), empty for all
    fs::path work = fs::temp_directory_path() / "norvo_bench_stream";

    bool chosen(int row) const {
        return rowList.empty() ||
               rowList.find("," + std::to_string(row + 1) + ",") != std::string::npos;
    }
};

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--runs")
            o.runs = std::atoi(v);
        else if (a == "--big-mib")
            o.bigMiB = std::atoll(v);
        else if (a == "--ranges")
            o.ranges = std::atoi(v);
        else if (a == "--clients")
            o.clients = std::atoi(v);
        else if (a == "--work")
            o.work = v;
        else if (a == "--rows")
            o.rowList = "," + std::string(v) + ",";
        else if (a == "--soak")
            o.soakSeconds = std::atoi(v);
        else if (a == "--small-seconds")
            o.smallSeconds = std::max(0.5, std::atof(v));
        else if (a == "--base")
            o.baseDir = v;
    }
    return o;
}

// One server's figures of a large row, a value for each run.
struct Side {
    std::vector<double> rate, body, serverCpu, clientCpu;  // rates; CPU seconds per GiB sent
};

struct Row {
    const char* label;
    const char* unit;
    Side norvo, nginx;
    bool whole;  // a full-file download with curl (it has a rate from the first byte)
};

constexpr int kRows = 6;  // the large rows; the small-request rows come after them

// One server's figures of a small-request row, a value for each pass.
struct SmallSide {
    std::vector<double> rate, p50, p99, cpuUs;  // CPU microseconds per request
    int64_t done = 0, errors = 0;
};

// The sides are NorvoSvr, nginx and the base NorvoSvr, in that order.
struct SmallRow {
    int connections;
    SmallSide side[3];
};

const char* const kSmallNames[] = {"NorvoSvr", "nginx", "base"};

double ratioOf(double x, double y) {
    return y > 0 ? x / y : 0.0;
}

// The servers, the runs over them and the table of what the runs measured.
class StreamBench {
public:
    StreamBench(const Options& o, Setup& su, Setup& base, SSL_CTX* tls)
        : o_(o),
          su_(su),
          base_(base),
          tls_(tls),
          bigBytes_(o.bigMiB << 20),
          smallSides_(o.baseDir.empty() ? 2 : 3) {
        const std::string host = "http://127.0.0.1:", secure = "https://127.0.0.1:";
        norvoHttp_ = host + std::to_string(su.http) + "/" + su.mapPath;
        norvoHttps_ = secure + std::to_string(su.https) + "/" + su.mapPath;
        nginxHttp_ = host + std::to_string(su.nginxHttp) + "/big.bin";
        nginxHttps_ = secure + std::to_string(su.nginxHttps) + "/big.bin";
        ftp_ = "ftp://admin:Bench-pass-1@127.0.0.1:" + std::to_string(su.ftp) + "/bench/big.bin";
    }

    // One untimed request to each server first, so that no run counts a first use.
    void warmUp() {
        for (const std::string& url : {norvoHttp_, norvoHttps_, nginxHttp_, nginxHttps_})
            capture("curl -s -k -r 0-1048575 -o /dev/null '" + url + "'");
        for (const auto& [port, path] : {std::pair{su_.http, su_.smallPath},
                                         std::pair{su_.nginxHttp, std::string("small.bin")},
                                         std::pair{base_.http, base_.smallPath}})
            if (port)
                capture("curl -s -o /dev/null 'http://127.0.0.1:" + std::to_string(port) + "/" +
                        path + "'");
    }

    void runAll() {
        for (int i = 0; i < o_.runs && ok; ++i) {
            loads.push_back(loadNow());
            // The server that goes first changes from run to run.
            const bool nginxFirst = i % 2 == 0;
            if (nginxFirst) wholeNginx();
            wholeNorvo();
            if (!nginxFirst) wholeNginx();
            if (o_.chosen(4)) rangesRow(rows[4], ranges(), nullptr, nginxFirst);
            if (o_.chosen(5)) rangesRow(rows[5], ranges() / 4, tls_, nginxFirst);
            for (int r = 0; r < 2; ++r) {
                if (!o_.chosen(kRows + r)) continue;
                for (int k = 0; k < smallSides_ && ok; ++k)
                    smallOf((i + k) % smallSides_, smallRows[r]);
            }
        }
        // nginx over HTTP and HTTPS is the peer of both the stream and the RETR rows.
        rows[2].nginx = rows[0].nginx;
        rows[3].nginx = rows[1].nginx;
    }

    bool anyLarge() const {
        for (int i = 0; i < kRows; ++i)
            if (o_.chosen(i)) return true;
        return false;
    }

    void printSmall() const {
        for (int r = 0; r < 2; ++r)
            if (o_.chosen(kRows + r)) printSmallRow(smallRows[r]);
    }

    void printLarge() const {
        std::printf("%d interleaved runs, %" PRId64
                    " MiB file, %d clients for the ranges, cipher %s\n",
                    o_.runs, o_.bigMiB, o_.clients, kCipher);
        std::printf("%-28s %19s %6s | %19s %6s | %20s | %20s\n", "", "whole request", "",
                    "from first byte", "", "server CPU s/GiB", "client CPU s/GiB");
        std::printf("%-28s %9s %9s %6s | %9s %9s %6s | %6s %6s %6s | %6s %6s %6s\n", "measure",
                    "NorvoSvr", "nginx", "ratio", "NorvoSvr", "nginx", "ratio", "Norvo", "nginx",
                    "ratio", "Norvo", "nginx", "ratio");
        for (int i = 0; i < kRows; ++i)
            if (o_.chosen(i)) printLargeRow(rows[i]);
        std::printf(
            "medians of the runs; FTP rows compare RETR with nginx over HTTP (FTPS with HTTPS)\n"
            "from first byte: the file over the time after its first byte came (no connection "
            "set-up, log-in\nor commands)\n"
            "each run: the ratios of the runs' own pairs, median (min-max); the server that goes "
            "first\nchanges from run to run\n"
            "CPU ratios below 1 mean NorvoSvr (or its client) spent less per GiB\n");
    }

    bool ok = true;
    std::vector<double> loads;
    Row rows[kRows] = {
        {"HTTP stream download", "MB/s", {}, {}, true},
        {"HTTPS stream download", "MB/s", {}, {}, true},
        {"FTP RETR download", "MB/s", {}, {}, true},
        {"FTPS RETR download", "MB/s", {}, {}, true},
        {"HTTP 1 MiB ranges", "req/s", {}, {}, false},
        {"HTTPS 1 MiB ranges", "req/s", {}, {}, false},
    };
    SmallRow smallRows[2] = {{64, {}}, {256, {}}};

private:
    int ranges() const { return o_.ranges; }

    // Runs one transfer of bytes (when it succeeds) and keeps its rates and CPU costs.
    template <typename Transfer>
    void measure(Side& side, const std::vector<long>& server, double bytes, Transfer transfer) {
        const double gib = static_cast<double>(1 << 30);
        const double s0 = processesCpu(server), c0 = rusageSeconds(RUSAGE_CHILDREN),
                     b0 = rusageSeconds(RUSAGE_SELF);
        const Rates x = transfer();
        const double s1 = processesCpu(server), c1 = rusageSeconds(RUSAGE_CHILDREN),
                     b1 = rusageSeconds(RUSAGE_SELF);
        ok = ok && x.whole > 0;
        side.rate.push_back(x.whole);
        side.body.push_back(x.body);
        side.serverCpu.push_back((s1 - s0) / (bytes / gib));
        side.clientCpu.push_back((c1 - c0 + b1 - b0) / (bytes / gib));
    }

    void curlRow(Side& side, const std::vector<long>& server, const std::string& url,
                 const std::string& extra = "") {
        measure(side, server, static_cast<double>(bigBytes_),
                [&] { return curlMBps(url, bigBytes_, extra); });
    }

    // nginx's whole-file runs over HTTP and HTTPS, the peers of rows 1 to 4.
    void wholeNginx() {
        if (o_.chosen(0) || o_.chosen(2)) curlRow(rows[0].nginx, su_.nginxPids, nginxHttp_);
        if (o_.chosen(1) || o_.chosen(3)) curlRow(rows[1].nginx, su_.nginxPids, nginxHttps_);
    }

    void wholeNorvo() {
        if (o_.chosen(0)) curlRow(rows[0].norvo, su_.norvoPids, norvoHttp_);
        if (o_.chosen(1)) curlRow(rows[1].norvo, su_.norvoPids, norvoHttps_);
        if (o_.chosen(2)) curlRow(rows[2].norvo, su_.norvoPids, ftp_, "--epsv");
        if (o_.chosen(3)) curlRow(rows[3].norvo, su_.norvoPids, ftp_, "--epsv --ssl-reqd");
    }

    void rangesRow(Row& row, int count, SSL_CTX* ctx, bool nginxFirst) {
        const double bytes = static_cast<double>(count) * kRange;
        auto ranged = [&](uint16_t port, const std::string& path) {
            return [&, port, path] {
                const double r = rangesPerSecond(port, path, bigBytes_, count, o_.clients, ctx);
                return Rates{r, r};
            };
        };
        const uint16_t norvoPort = ctx ? su_.https : su_.http;
        const uint16_t nginxPort = ctx ? su_.nginxHttps : su_.nginxHttp;
        if (nginxFirst) measure(row.nginx, su_.nginxPids, bytes, ranged(nginxPort, "big.bin"));
        measure(row.norvo, su_.norvoPids, bytes, ranged(norvoPort, su_.mapPath));
        if (!nginxFirst) measure(row.nginx, su_.nginxPids, bytes, ranged(nginxPort, "big.bin"));
    }

    void smallPass(SmallSide& side, const std::vector<long>& server, uint16_t port,
                   const std::string& path, int connections) {
        const double s0 = processesCpu(server);
        const SmallPass x = smallRequests(port, path, connections, o_.smallSeconds);
        const double s1 = processesCpu(server);
        ok = ok && x.done > 0;
        side.rate.push_back(x.perSecond);
        side.p50.push_back(x.p50Ms);
        side.p99.push_back(x.p99Ms);
        side.cpuUs.push_back((s1 - s0) * 1e6 / static_cast<double>(std::max<int64_t>(x.done, 1)));
        side.done += x.done;
        side.errors += x.errors;
    }

    void smallOf(int which, SmallRow& row) {
        SmallSide& side = row.side[which];
        if (which == 0)
            smallPass(side, su_.norvoPids, su_.http, su_.smallPath, row.connections);
        else if (which == 1)
            smallPass(side, su_.nginxPids, su_.nginxHttp, "small.bin", row.connections);
        else
            smallPass(side, base_.norvoPids, base_.http, base_.smallPath, row.connections);
    }

    void printSmallRow(const SmallRow& row) const {
        const int sources = sourceAddresses(row.connections);
        std::printf(
            "HTTP 4 KiB requests, %d connections from %d source address%s, %d interleaved runs of "
            "%.1f s\n",
            row.connections, sources, sources == 1 ? "" : "es", o_.runs, o_.smallSeconds);
        std::printf("  %-10s %8s %7s %8s %8s %9s %9s %11s %7s\n", "server", "req/s", "spread",
                    "p50 ms", "p99 ms", "requests", "errors", "CPU us/req", "spread");
        for (int k : {0, 2, 1}) {
            if (k >= smallSides_) continue;
            const SmallSide& x = row.side[k];
            std::printf(
                "  %-10s %8.0f %6.0f%% %8.2f %8.2f %9" PRId64 " %9" PRId64 " %11.1f %6.0f%%\n",
                kSmallNames[k], median(x.rate), bench::spreadPercent(x.rate), median(x.p50),
                median(x.p99), x.done, x.errors, median(x.cpuUs), bench::spreadPercent(x.cpuUs));
        }
        const SmallSide& y = row.side[1];
        for (int k : {0, 2}) {
            if (k >= smallSides_) continue;
            const SmallSide& x = row.side[k];
            std::printf("  %s / nginx: req/s %.2f, p50 %.2f, p99 %.2f, CPU per request %.2f\n",
                        kSmallNames[k], ratioOf(median(x.rate), median(y.rate)),
                        ratioOf(median(x.p50), median(y.p50)),
                        ratioOf(median(x.p99), median(y.p99)),
                        ratioOf(median(x.cpuUs), median(y.cpuUs)));
            using bench::pairRatios;
            using bench::ratioText;
            std::printf("    each run: req/s %s, p99 %s, CPU per request %s\n",
                        ratioText(pairRatios(x.rate, y.rate)).c_str(),
                        ratioText(pairRatios(x.p99, y.p99)).c_str(),
                        ratioText(pairRatios(x.cpuUs, y.cpuUs)).c_str());
        }
    }

    void printLargeRow(const Row& r) const {
        const double x = median(r.norvo.rate), y = median(r.nginx.rate);
        const double bx = median(r.norvo.body), by = median(r.nginx.body);
        const double sx = median(r.norvo.serverCpu), sy = median(r.nginx.serverCpu);
        const double cx = median(r.norvo.clientCpu), cy = median(r.nginx.clientCpu);
        char label[64], body[64];
        std::snprintf(label, sizeof label, "%s (%s)", r.label, r.unit);
        if (r.whole)
            std::snprintf(body, sizeof body, "%9.0f %9.0f %6.2f", bx, by, ratioOf(bx, by));
        else
            std::snprintf(body, sizeof body, "%9s %9s %6s", "-", "-", "-");
        std::printf("%-28s %9.0f %9.0f %6.2f | %s | %6.2f %6.2f %6.2f | %6.2f %6.2f %6.2f\n", label,
                    x, y, ratioOf(x, y), body, sx, sy, ratioOf(sx, sy), cx, cy, ratioOf(cx, cy));
        std::printf(
            "%-28s %8.0f%% %8.0f%%        |                            | %5.0f%% %5.0f%%        "
            "|\n",
            "  spread (max - min) / median", bench::spreadPercent(r.norvo.rate),
            bench::spreadPercent(r.nginx.rate), bench::spreadPercent(r.norvo.serverCpu),
            bench::spreadPercent(r.nginx.serverCpu));
        using bench::pairRatios;
        using bench::ratioText;
        std::printf("%-28s rate %s, server CPU %s\n", "  each run",
                    ratioText(pairRatios(r.norvo.rate, r.nginx.rate)).c_str(),
                    ratioText(pairRatios(r.norvo.serverCpu, r.nginx.serverCpu)).c_str());
    }

    const Options& o_;
    Setup& su_;
    Setup& base_;
    SSL_CTX* tls_;
    const int64_t bigBytes_;
    const int smallSides_;
    std::string norvoHttp_, norvoHttps_, nginxHttp_, nginxHttps_, ftp_;
};

void printSoak(const Soak& norvo, const Soak& nginx, int seconds, double stopSeconds) {
    std::printf(
        "wrk, 256 connections, %d s, 4 KiB file (NorvoSvr holds a quarter of Max_session per "
        "client:\n"
        "the connections past it are closed at once and count as wrk's socket errors)\n",
        seconds);
    std::printf("  NorvoSvr: %s req/s, %s, errors: %s\n", norvo.requests.c_str(),
                norvo.transfer.c_str(), norvo.errors.empty() ? "none" : norvo.errors.c_str());
    std::printf("  nginx:    %s req/s, %s, errors: %s\n", nginx.requests.c_str(),
                nginx.transfer.c_str(), nginx.errors.empty() ? "none" : nginx.errors.c_str());
    std::printf(
        "  FTP log-ins from 127.0.0.2 during the NorvoSvr run: %d good, %d failed, slowest "
        "%.0f ms\n",
        norvo.loginsOk, norvo.loginsFailed, norvo.slowestLoginMs);
    std::printf("  norvo-service stop afterwards: %.1f s\n", stopSeconds);
}

// Starts NorvoSvr, the base NorvoSvr when there is one, and nginx; stops what it started when
// one of them fails.
bool startServers(const Options& o, Setup& su, Setup& base) {
    if (!startNorvo(su)) {
        std::fprintf(stderr, "NorvoSvr did not start\n");
        stopNorvo(su);
        return false;
    }
    if (!o.baseDir.empty()) {
        fs::create_directories(base.state);
        base.buildDir = fs::absolute(o.baseDir).string();
        if (!startNorvo(base)) {
            std::fprintf(stderr, "the NorvoSvr of %s did not start\n", o.baseDir.c_str());
            stopNorvo(base);
            stopNorvo(su);
            return false;
        }
    }
    if (!startNginx(su)) {
        std::fprintf(stderr, "nginx did not start\n");
        if (!o.baseDir.empty()) stopNorvo(base);
        stopNorvo(su);
        return false;
    }
    return true;
}

// The runs over the started servers and their table; the exit code.
int runBench(const Options& o, Setup& su, Setup& base) {
    SSL_CTX* tls = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(tls, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_ciphersuites(tls, kCipher);
    SSL_CTX_set_min_proto_version(tls, TLS1_3_VERSION);
    StreamBench b(o, su, base, tls);
    b.warmUp();
    b.runAll();
    Soak soakNorvo, soakNginx;
    if (o.soakSeconds > 0 && b.ok) {
        soakNorvo = soak("http://127.0.0.1:" + std::to_string(su.http) + "/" + su.smallPath,
                         o.soakSeconds, su.ftp);
        soakNginx = soak("http://127.0.0.1:" + std::to_string(su.nginxHttp) + "/small.bin",
                         o.soakSeconds, 0);
    }
    b.loads.push_back(loadNow());
    stopNginx(su);
    if (!o.baseDir.empty()) stopNorvo(base);
    const uint64_t stopStart = platform::tickCount64();
    stopNorvo(su);
    const double stopSeconds = (platform::tickCount64() - stopStart) / 1000.0;
    SSL_CTX_free(tls);
    if (o.soakSeconds > 0) {
        printSoak(soakNorvo, soakNginx, o.soakSeconds, stopSeconds);
        if (soakNorvo.loginsFailed > 0 || soakNorvo.requests.empty()) b.ok = false;
        if (o.rowList == ",0,") return b.ok ? 0 : 1;
    }
    if (!b.ok) return 1;
    std::vector<double>& loads = b.loads;
    std::sort(loads.begin(), loads.end());
    b.printSmall();
    if (!b.anyLarge())
        std::printf("medians of the runs; base: the NorvoSvr of %s\n",
                    o.baseDir.empty() ? "-" : o.baseDir.c_str());
    else
        b.printLarge();
    std::printf("1-minute load during the runs: min %.2f, median %.2f, max %.2f\n", loads.front(),
                median(loads), loads.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::helpAsked(
            argc, argv,
            "[--runs N] [--big-mib M] [--ranges N] [--clients N] [--rows 1,3,...] [--work DIR]"))
        return 0;
    const Options o = parseOptions(argc, argv);
    if (!nginxPresent()) return 1;
    platform::ignoreSigpipe();
    Setup su = benchSetup(o.work);
    if (!prepareFiles(su, o.bigMiB << 20)) return 1;
    // The second NorvoSvr shares the files and the certificate, not the program or state.
    Setup base = su;
    base.prog = o.work / "prog-base";
    base.state = (o.work / "state-base").string();
    base.norvoPids.clear();
    base.http = 0;  // no base server unless --base starts one
    if (!startServers(o, su, base)) return 1;
    return runBench(o, su, base);
}

// Many slow readers at once against NorvoSvr's stream service and Debian's nginx, in turn, on
// loopback from 8 source addresses (127.0.0.2 to 127.0.0.9):
//
//   bench_slowreaders [--count N] [--mib M] [--rate R] [--retry N] [--sessions N] [--pool N]
//                     [--trickle N] [--trickle-rate BYTES] [--trickle-seconds S]
//                     [--rows 1,2,3] [--work DIR]
//
// Rows 1 and 2: --count curl downloads of an --mib file at once, each read at --rate (curl's
// --limit-rate; with --retry, curl's retries, which follow Retry-After), over HTTP and HTTPS.
// Row 3: --trickle readers that each take --trickle-rate bytes a second of the same file
// through a small receive buffer, for --trickle-seconds, then close.
//
// Each row shows per server: downloads whole (200 and every byte), turned away (503), other
// ends; for the trickle row the most readers streaming at once. While a row runs, NorvoSvr's
// busy pool workers (INFO's thread pool line: running less idle, less the bench's own FTP
// session) and both servers' resident memory are sampled every 250 ms, and their CPU time
// taken over the row. NorvoSvr runs with --sessions stream sessions (180) and a pool of --pool
// workers (128, the default) of which 63 are left to FTP sessions, near the defaults' 64.
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "bench/bench_servers.h"
#include "bench/bench_util.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace fs = std::filesystem;

namespace {

using namespace bench;

constexpr int kSources = 8;
constexpr uint32_t kSampleMs = 250;

struct Options {
    int count = 160, retry = 0, sessions = 180, pool = 128;
    int64_t mib = 40;
    std::string rate = "4M";
    int trickle = 1000, trickleRate = 8192;
    double trickleSeconds = 20;
    std::string rows;  // ",1,3,", empty for all
    fs::path work = fs::temp_directory_path() / "norvo_bench_slowreaders";

    bool chosen(int row) const {
        return rows.empty() || rows.find("," + std::to_string(row) + ",") != std::string::npos;
    }
};

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--count") o.count = std::atoi(v);
        if (a == "--mib") o.mib = std::atoll(v);
        if (a == "--rate") o.rate = v;
        if (a == "--retry") o.retry = std::atoi(v);
        if (a == "--sessions") o.sessions = std::atoi(v);
        if (a == "--pool") o.pool = std::atoi(v);
        if (a == "--trickle") o.trickle = std::atoi(v);
        if (a == "--trickle-rate") o.trickleRate = std::atoi(v);
        if (a == "--trickle-seconds") o.trickleSeconds = std::atof(v);
        if (a == "--rows") o.rows = "," + std::string(v) + ",";
        if (a == "--work") o.work = v;
    }
    return o;
}

// An FTP control connection to NorvoSvr, logged in, for INFO.
class Control {
public:
    bool open(uint16_t port) {
        s_.reset(platform::createTcpSocket(platform::AddressFamily::kIpv4));
        if (!platform::connectSocket(
                s_.get(), platform::loopbackAddress(platform::AddressFamily::kIpv4, port)))
            return false;
        reply();
        command("USER admin");
        return command("PASS Bench-pass-1").rfind("230", 0) == 0;
    }
    // The reply to text, all its lines.
    std::string command(const std::string& text) {
        const std::string l = text + "\r\n";
        platform::sendAll(s_.get(), l.data(), l.size(), 10000);
        return reply();
    }
    // The pool's busy workers: running less idle, less this session's own.
    int busyWorkers() {
        static const std::regex pool("thread pool: .* active:([0-9]+) wait:([0-9]+)");
        std::smatch m;
        const std::string info = command("INFO");
        if (!std::regex_search(info, m, pool)) return -1;
        return std::stoi(m[1]) - std::stoi(m[2]) - 1;
    }

private:
    std::string reply() {
        std::string all;
        for (;;) {
            const std::size_t lf = in_.find('\n');
            if (lf != std::string::npos) {
                const std::string line = in_.substr(0, lf + 1);
                in_.erase(0, lf + 1);
                all += line;
                if (line.size() > 3 && line[3] == ' ') return all;
                continue;
            }
            char b[4096];
            const int64_t n = platform::recvSome(s_.get(), b, sizeof b);
            if (n <= 0) return all;
            in_.append(b, static_cast<std::size_t>(n));
        }
    }
    platform::SocketHolder s_;
    std::string in_;
};

double secondsSince(uint64_t t0) {
    return static_cast<double>(platform::tickCount64() - t0) / 1000.0;
}

// What a row measured on one server.
struct Outcome {
    int whole = 0, refused = 0, other = 0, mostAtOnce = 0;
    int busyMax = -1;
    double busyMean = -1, rssMaxMiB = 0, cpuSeconds = 0, seconds = 0;
};

// Samples the busy workers (NorvoSvr only, through control) and the memory of pids while run()
// runs; the CPU time of pids over it.
template <typename Run>
void sampled(Outcome& out, const std::vector<long>& pids, Control* control, Run run) {
    std::atomic<bool> done{false};
    int64_t busySum = 0, samples = 0;
    std::thread sampler([&] {
        while (!done.load()) {
            out.rssMaxMiB = std::max(out.rssMaxMiB, processesRssMiB(pids));
            if (control) {
                const int busy = control->busyWorkers();
                out.busyMax = std::max(out.busyMax, busy);
                busySum += busy;
                ++samples;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
        }
    });
    const double cpu0 = processesCpu(pids);
    const uint64_t t0 = platform::tickCount64();
    run();
    out.seconds = secondsSince(t0);
    out.cpuSeconds = processesCpu(pids) - cpu0;
    done = true;
    sampler.join();
    if (samples > 0) out.busyMean = static_cast<double>(busySum) / static_cast<double>(samples);
}

// count curl downloads of url at once; each line of their output is "code bytes".
void curlDownloads(const Options& o, const std::string& url, int64_t size, Outcome& out) {
    const fs::path results = o.work / "curl-results.txt";
    std::error_code ec;
    fs::remove(results, ec);
    std::string script = "for i in $(seq 0 " + std::to_string(o.count - 1) + "); do curl -s -k " +
                         "--interface 127.0.0.$((2 + i % " + std::to_string(kSources) + ")) " +
                         "--limit-rate " + o.rate + " -o /dev/null -w '%{http_code} " +
                         "%{size_download}\\n' " +
                         (o.retry > 0 ? "--retry " + std::to_string(o.retry) + " " : "") + "'" +
                         url + "' >> '" + results.string() + "' & done; wait";
    const fs::path file = o.work / "curl-run.sh";
    writeText(file, script + "\n");
    std::system(("bash '" + file.string() + "'").c_str());
    std::ifstream in(results);
    for (int code = 0; in >> code;) {
        int64_t bytes = 0;
        in >> bytes;
        if (code == 200 && bytes == size)
            ++out.whole;
        else if (code == 503)
            ++out.refused;
        else
            ++out.other;
    }
}

// One trickle reader's connection.
struct Reader {
    platform::SocketHolder s;
    std::string head;
    int64_t taken = 0;
    bool streaming = false, ended = false;
};

// o.trickle readers of path at port for o.trickleSeconds, each taking o.trickleRate bytes a
// second at most.
void trickleReaders(const Options& o, uint16_t port, const std::string& path, Outcome& out) {
    const std::string request = "GET /" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<Reader> readers(static_cast<std::size_t>(o.trickle));
    for (int i = 0; i < o.trickle; ++i) {
        Reader& r = readers[static_cast<std::size_t>(i)];
        r.s.reset(platform::createTcpSocket(platform::AddressFamily::kIpv4));
        platform::setReceiveBufferSize(r.s.get(), 16384);
        const uint32_t source = platform::kIpv4Loopback + 1 + static_cast<uint32_t>(i % kSources);
        if (!platform::bindSocket(r.s.get(), platform::ipv4Address(source, 0)) ||
            !platform::connectSocket(
                r.s.get(), platform::loopbackAddress(platform::AddressFamily::kIpv4, port)) ||
            !platform::sendAll(r.s.get(), request.data(), request.size(), 10000)) {
            r.ended = true;
            ++out.other;
            continue;
        }
        platform::setNonBlocking(r.s.get(), true);
    }
    const uint64_t t0 = platform::tickCount64();
    std::vector<char> buf(65536);
    while (secondsSince(t0) < o.trickleSeconds) {
        const double allowed = secondsSince(t0) * o.trickleRate;
        int atOnce = 0;
        for (Reader& r : readers) {
            if (r.ended) continue;
            const int64_t want = r.streaming ? static_cast<int64_t>(allowed) - r.taken : 4096;
            if (want > 0) {
                const int64_t n =
                    platform::recvSome(r.s.get(), buf.data(),
                                       static_cast<std::size_t>(std::min<int64_t>(want, 65536)));
                if (n == 0 || (n < 0 && !platform::isWouldBlock(platform::lastSocketError()))) {
                    r.ended = true;
                    if (!r.streaming)
                        r.head.rfind("HTTP/1.1 503", 0) == 0 ? ++out.refused : ++out.other;
                    r.s.reset();
                    continue;
                }
                if (n > 0 && !r.streaming) {
                    r.head.append(buf.data(), static_cast<std::size_t>(n));
                    if (r.head.find("\r\n\r\n") != std::string::npos &&
                        r.head.rfind("HTTP/1.1 200", 0) == 0) {
                        r.streaming = true;
                        ++out.whole;
                    }
                } else if (n > 0) {
                    r.taken += n;
                }
            }
            atOnce += r.streaming;
        }
        out.mostAtOnce = std::max(out.mostAtOnce, atOnce);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void printOutcome(const char* server, const Outcome& x) {
    std::printf(
        "  %-8s whole/served %4d  refused %4d  other %4d  at once %4d  busy workers max "
        "%3d mean %6.1f  RSS max %7.1f MiB  CPU %6.2f s  in %6.1f s\n",
        server, x.whole, x.refused, x.other, x.mostAtOnce, x.busyMax, x.busyMean, x.rssMaxMiB,
        x.cpuSeconds, x.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    if (!nginxPresent()) return 1;
    platform::ignoreSigpipe();
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    Setup su = benchSetup(o.work);
    su.maxSession = o.sessions;
    su.poolMax = o.pool;
    // The workers left to FTP: 63 (Max_users' most), near the defaults' 2 x 32 on one family.
    su.maxUsers = 63;
    const int64_t size = o.mib << 20;
    if (!prepareFiles(su, size) || !startNorvo(su) || !startNginx(su)) {
        std::fprintf(stderr, "the servers did not start\n");
        stopNginx(su);
        stopNorvo(su);
        return 1;
    }
    Control control;
    if (!control.open(su.ftp)) std::fprintf(stderr, "no FTP session for INFO\n");
    const std::string host = "127.0.0.1:";
    std::printf("%d downloads of %" PRId64
                " MiB at %s%s; %d trickle readers at %d B/s for %.0f s; "
                "Max_session %d, Pool_maxthread %d\n",
                o.count, o.mib, o.rate.c_str(),
                o.retry > 0 ? (" with --retry " + std::to_string(o.retry)).c_str() : "", o.trickle,
                o.trickleRate, o.trickleSeconds, o.sessions, o.pool);
    for (int row = 1; row <= 2; ++row) {
        if (!o.chosen(row)) continue;
        const std::string scheme = row == 1 ? "http://" : "https://";
        const uint16_t norvoPort = row == 1 ? su.http : su.https;
        const uint16_t nginxPort = row == 1 ? su.nginxHttp : su.nginxHttps;
        Outcome norvo, nginx;
        sampled(norvo, su.norvoPids, &control, [&] {
            curlDownloads(o, scheme + host + std::to_string(norvoPort) + "/" + su.mapPath, size,
                          norvo);
        });
        sampled(nginx, su.nginxPids, nullptr, [&] {
            curlDownloads(o, scheme + host + std::to_string(nginxPort) + "/big.bin", size, nginx);
        });
        std::printf("%s slow downloads\n", row == 1 ? "HTTP" : "HTTPS");
        printOutcome("NorvoSvr", norvo);
        printOutcome("nginx", nginx);
    }
    if (o.chosen(3)) {
        Outcome norvo, nginx;
        sampled(norvo, su.norvoPids, &control,
                [&] { trickleReaders(o, su.http, su.mapPath, norvo); });
        sampled(nginx, su.nginxPids, nullptr,
                [&] { trickleReaders(o, su.nginxHttp, "big.bin", nginx); });
        std::printf("HTTP trickle readers (served: got a 200 head)\n");
        printOutcome("NorvoSvr", norvo);
        printOutcome("nginx", nginx);
    }
    stopNginx(su);
    stopNorvo(su);
    return 0;
}

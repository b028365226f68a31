// Helpers the benchmarks share: loopback ports, a wait for a server to listen, files, the
// median of a row and the ratios of a row's pairs.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/socket.h"

namespace bench {

// A loopback port free at this moment and not handed out before by this program. The kernel
// may give a port it just gave back to the next bind, so a benchmark that draws the several
// ports of one configuration in a row would otherwise get one port for all of them.
inline uint16_t freePort() {
    static std::vector<uint16_t> given;
    for (;;) {
        uint16_t port = 0;
        platform::SocketHolder s(
            platform::listenTcp(platform::AddressFamily::kIpv4, true, 0, 1, &port));
        if (port == 0 || std::find(given.begin(), given.end(), port) == given.end()) {
            given.push_back(port);
            return port;
        }
    }
}

// True, after printing usage to standard output, when the command line asks for help
// (--help or -h anywhere in it): a benchmark then answers with its usage and runs nothing.
inline bool helpAsked(int argc, char** argv, const char* usage) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf("usage: %s %s\n", argv[0], usage);
            return true;
        }
    }
    return false;
}

// Processor seconds so far of this process (RUSAGE_SELF: every thread) or of its waited-for
// children (RUSAGE_CHILDREN).
inline double rusageSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Whether something accepts on 127.0.0.1:port within ms.
inline bool waitPort(uint16_t port, uint32_t ms) {
    uint64_t end = platform::tickCount64() + ms;
    while (platform::tickCount64() < end) {
        platform::SocketHolder s(platform::createTcpSocket(platform::AddressFamily::kIpv4));
        if (platform::connectSocket(s.get(), platform::ipv4Address(platform::kIpv4Loopback, port)))
            return true;
        platform::sleepMs(50);
    }
    return false;
}

inline void writeText(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The spread of a row: (largest - smallest) / median, in percent.
inline double spreadPercent(const std::vector<double>& v) {
    const double m = median(v);
    if (v.empty() || m <= 0) return 0;
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return 100.0 * (*hi - *lo) / m;
}

// The ratios a[i] / b[i] of two rows measured pair by pair (a pair whose b is 0 is left out).
inline std::vector<double> pairRatios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (b[i] > 0) r.push_back(a[i] / b[i]);
    return r;
}

// "1.05 (0.98-1.12)": the median of ratios and their smallest and largest.
inline std::string ratioText(const std::vector<double>& r) {
    if (r.empty()) return "-";
    const auto [lo, hi] = std::minmax_element(r.begin(), r.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", median(r), *lo, *hi);
    return text;
}

// Writes a file of bytes into dir and deletes it. In a virtual machine the first writer of
// that much after a pause pays for the host handing the page cache's memory back; a benchmark
// primes the cache this way before each upload so that neither side of a pair pays for it.
inline void primePageCache(const std::filesystem::path& dir, int64_t bytes) {
    const std::filesystem::path p = dir / ".prime.bin";
    {
        std::vector<char> b(1 << 20, 'p');
        std::ofstream out(p, std::ios::binary);
        for (int64_t left = bytes; left > 0 && out; left -= static_cast<int64_t>(b.size()))
            out.write(b.data(), static_cast<std::streamsize>(
                                    std::min<int64_t>(left, static_cast<int64_t>(b.size()))));
    }
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

// Whether two files hold the same bytes.
inline bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code e1, e2;
    if (std::filesystem::file_size(a, e1) != std::filesystem::file_size(b, e2) || e1 || e2)
        return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin()))
            return false;
    }
    return x.eof() && y.eof();
}

}  // namespace bench

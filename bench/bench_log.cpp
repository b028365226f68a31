// Log throughput: 8 threads write time-stamped lines for a while, once through the service's
// line logs into one ZR_DaemonLog, once through fprintf to one file under a mutex. Prints
// lines per second and the 99th percentile time of one line write for each; a third run
// appends each line to the ZR_DaemonLog directly.
//
//   bench_log [seconds per run, default 10] [folder for the two files, default /tmp]
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "bench/bench_util.h"
#include "service/core/daemonlog.h"

namespace {

// Sizes both the thread list and the per-thread histograms in runThreads, and the line logs in
// main. Thread t indexes them with its own number, so they must all keep this one length.
constexpr int kThreads = 8;

// Latency histogram: 1 ns buckets up to 1 us, then 64 buckets per power of two.
class Histogram {
public:
    void add(uint64_t ns) {
        ++count_;
        if (ns < 1024) {
            ++fine_[ns];
            return;
        }
        // The top bit picks the power of two and the six bits below it pick one of its 64 buckets.
        // For 5000 ns, exp is 12 and sub is (5000 >> 6) & 63 = 14, so the index is 2 * 64 + 14 =
        // 142. The largest exp, 63, still falls in the last of the 54 groups.
        int exp = 63 - __builtin_clzll(ns);  // >= 10
        int sub = static_cast<int>((ns >> (exp - 6)) & 63);
        ++coarse_[(exp - 10) * 64 + sub];
    }
    // Adds bucket by bucket, which loses nothing because all histograms share one layout. The
    // counts are plain integers, so the thread that filled o must have ended.
    void merge(const Histogram& o) {
        count_ += o.count_;
        for (std::size_t i = 0; i < fine_.size(); ++i) fine_[i] += o.fine_[i];
        for (std::size_t i = 0; i < coarse_.size(); ++i) coarse_[i] += o.coarse_[i];
    }
    // Walks the buckets upwards until more than p * count samples are passed: with 4 samples and p
    // = 0.5, want is 2 and the third smallest decides. p must be below 1, since at 1 no bucket
    // passes want and the result is 0, as for an empty histogram.
    uint64_t percentile(double p) const {
        uint64_t want = static_cast<uint64_t>(p * static_cast<double>(count_));
        uint64_t seen = 0;
        for (std::size_t i = 0; i < fine_.size(); ++i) {
            seen += fine_[i];
            if (seen > want) return i;
        }
        for (std::size_t i = 0; i < coarse_.size(); ++i) {
            seen += coarse_[i];
            if (seen > want) {
                int exp = static_cast<int>(i / 64) + 10;
                uint64_t sub = i % 64;
                // Gives the lower edge of the bucket, so a coarse result is rounded down by less
                // than 1/64: bucket 142 yields 4096 + (14 << 6) = 4992 for a sample of 5000.
                return (uint64_t{1} << exp) + (sub << (exp - 6));
            }
        }
        return 0;
    }
    uint64_t count() const { return count_; }

private:
    uint64_t count_ = 0;
    std::array<uint64_t, 1024> fine_{};
    std::array<uint64_t, 54 * 64> coarse_{};
};

struct Result {
    // Counts calls of writeLine, including those whose line a log dropped; main prints the drops
    // separately.
    uint64_t lines = 0;
    double seconds = 0;
    uint64_t p99 = 0;
    uint64_t p50 = 0;
};

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so the difference is not negative and the cast cannot
// wrap.
uint64_t nanosSince(Clock::time_point t) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count());
}

// writeLine(t, text, n) is called from all threads at once and must do its own locking or keep its
// state per t.
template <typename WriteLine>
Result runThreads(double seconds, WriteLine&& writeLine) {
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::vector<Histogram> hist(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The longest line is 71 characters, with a 20-digit counter, so snprintf never
            // truncates and n is the true length.
            char text[128];
            while (!go.load()) std::this_thread::yield();
            // Relaxed order is enough because stop carries no data; the joins below make the
            // histograms visible to the merging thread.
            for (uint64_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                int n = std::snprintf(
                    text, sizeof text,
                    "<Ftp %d> 127.0.0.1:50212 RETR /films/holiday.mkv ok %" PRIu64, t, i);
                // Formatting the text stays outside the latency sample, though it does lower the
                // lines per second of each variant alike.
                auto t0 = Clock::now();
                writeLine(t, text, n);
                hist[t].add(nanosSince(t0));
            }
        });
    }
    auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& th : threads) th.join();
    Result r;
    // Taken after the joins, so lines finished after stop was set are matched by the time they
    // took.
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Histogram all;
    for (auto& h : hist) all.merge(h);
    r.lines = all.count();
    r.p99 = all.percentile(0.99);
    r.p50 = all.percentile(0.50);
    return r;
}

void print(const char* name, const Result& r) {
    std::printf("%-28s %12.0f lines/s   p50 %6" PRIu64 " ns   p99 %8" PRIu64 " ns   (%" PRIu64
                " lines)\n",
                name, static_cast<double>(r.lines) / r.seconds, r.p50, r.p99, r.lines);
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::helpAsked(argc, argv,
                         "[seconds per run, default 10] [folder for the two files, default /tmp]"))
        return 0;
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    // atof gives 0 for text that is no number, which also ends up as the default.
    if (seconds <= 0) seconds = 10.0;
    std::filesystem::path folder = argc > 2 ? argv[2] : "/tmp";
    std::string ours = (folder / "bench_log_norvo.txt").string();
    std::string theirs = (folder / "bench_log_fprintf.txt").string();
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);

    // The service's way: one line log per producer thread, one log file with its writer.
    Result norvo;
    uint64_t drops = 0;
    int64_t bytes = 0;
    {
        ZR_DaemonLog log;
        log.setPath(ours.c_str());
        if (!log.start()) {
            std::fprintf(stderr, "cannot start the log at %s (%d)\n", ours.c_str(), log.lastError);
            return 1;
        }
        // Declared after log, so the line logs that point to it are destroyed first.
        std::vector<ZR_MinMemLog> lines(kThreads);
        for (auto& l : lines) {
            l.owner = &log;
            l.start();
        }
        norvo = runThreads(seconds,
                           [&](int t, const char* text, int n) { lines[t].write(text, n, true); });
        // Runs once the producers are joined and before the log stops, so the flushed lines still
        // meet a running log. The counters are read after the stop.
        for (auto& l : lines) l.flushToOwner();
        log.stop();
        drops = log.dropCount.load();
        bytes = log.total.load();
    }

    // Each line appended to the log file's buffers directly, without a line log.
    Result direct;
    uint64_t directDrops = 0;
    {
        ZR_DaemonLog log;
        log.setPath(ours.c_str());
        if (!log.start()) return 1;
        direct = runThreads(seconds, [&](int, const char* text, int n) {
            char line[256];
            // The prefix is built inside the timed call, as in the fprintf variant, so both pay
            // for the time stamp.
            int p = formatLogTimePrefix(platform::unixTime(), line);
            std::memcpy(line + p, text, static_cast<std::size_t>(n));
            std::memcpy(line + p + n, "\r\n", 2);
            log.append(line, static_cast<std::size_t>(p + n + 2));
        });
        log.stop();
        directDrops = log.dropCount.load();
    }
    std::filesystem::remove(ours);

    // The plain way: fprintf of the same lines, with the same prefix, under one mutex.
    Result plain;
    {
        std::FILE* f = std::fopen(theirs.c_str(), "ab");
        if (!f) {
            std::fprintf(stderr, "cannot open %s\n", theirs.c_str());
            return 1;
        }
        std::mutex m;
        plain = runThreads(seconds, [&](int, const char* text, int) {
            std::tm tm{};
            platform::localTime(platform::unixTime(), tm);
            // Taken after the local time is worked out, so threads wait only for the fprintf
            // itself.
            std::lock_guard<std::mutex> hold(m);
            std::fprintf(f, "%d-%02d-%02d %02d:%02d:%02d  %s\r\n", tm.tm_year + 1900, tm.tm_mon + 1,
                         tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, text);
        });
        std::fclose(f);
    }

    std::printf("%d threads, %.1f s each\n", kThreads, seconds);
    print("ZR_MinMemLog/ZR_DaemonLog", norvo);
    print("ZR_DaemonLog::append", direct);
    print("fprintf under a mutex", plain);
    std::printf("line logs: %" PRId64 " bytes reached the log, %" PRIu64
                " hand-overs dropped; direct appends "
                "dropped: %" PRIu64 "\n",
                bytes, drops, directDrops);
    // The p99 ratio is turned round so that above 1 favours the line logs in both figures: 900 ns
    // against 300 ns prints 3.0x. A p99 of 0 prints 0.0 instead of dividing by it.
    std::printf("speed-up %.1fx lines/s, p99 %.1fx\n",
                (static_cast<double>(norvo.lines) / norvo.seconds) /
                    (static_cast<double>(plain.lines) / plain.seconds),
                norvo.p99 ? static_cast<double>(plain.p99) / static_cast<double>(norvo.p99) : 0.0);
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
    return 0;
}

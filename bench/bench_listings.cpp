// Memory of parallel listings: NorvoSvr lists one large folder to many sessions at once.
//
//   bench_listings [--files N] [--sessions N] [--runs N] [--work DIR]
//
// Defaults: a folder of 100,000 files, 30 sessions listing it at the same moment (LIST over
// passive data connections, Python's ftplib, each session from its own loopback address),
// 3 rounds. The table shows the service's resident size before the first round, its peak
// during each round, after each round, and the round's time. A listing that streams the
// folder keeps the peak within a few MB of the start whatever the folder's size, and the
// size after a round where it was before. NorvoSvr runs through norvo-service in a folder of
// its own, like the tests start it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_norvo.h"
#include "bench/bench_util.h"
#include "platform/clock.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;

namespace {

using norvo_test::processStatusKb;

const char kParallelListings[] = R"PY(
import ftplib, sys, threading
port, user, password, count = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
ready = threading.Barrier(count)
sizes = [0] * count
def run(i):
    f = ftplib.FTP(source_address=("127.0.%d.%d" % (1 + i // 200, 10 + i % 200), 0))
    f.connect("127.0.0.1", port, timeout=300)
    f.login(user, password)
    f.sendcmd("SLST 1")
    ready.wait()
    def take(block):
        sizes[i] += len(block)
    f.retrbinary("LIST /bench/large", take)
    f.quit()
threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
for t in threads: t.start()
for t in threads: t.join()
print(min(sizes), max(sizes))
)PY";

// The process whose program is `program`; 0 when none runs.
int pidOf(const fs::path& program) {
    std::error_code ec;
    const fs::path want = fs::weakly_canonical(program, ec);
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec2;
        if (fs::read_symlink(e.path() / "exe", ec2) == want) return std::atoi(name.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::helpAsked(argc, argv, "[--files N] [--sessions N] [--runs N] [--work DIR]"))
        return 0;
    int files = 100000, sessions = 30, runs = 3;
    fs::path work = fs::temp_directory_path() / "norvo-bench-listings";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (value && a == "--files")
            files = std::max(1, std::atoi(argv[++i]));
        else if (value && a == "--sessions")
            sessions = std::max(1, std::atoi(argv[++i]));
        else if (value && a == "--runs")
            runs = std::max(1, std::atoi(argv[++i]));
        else if (value && a == "--work")
            work = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--files N] [--sessions N] [--runs N] [--work DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    fs::remove_all(work);
    const std::string build = fs::canonical("/proc/self/exe").parent_path().parent_path().string();
    bench::NorvoService svc(work, build);
    const fs::path large = svc.share / "large";
    fs::create_directories(large);
    std::printf("making %d files...\n", files);
    for (int i = 0; i < files; ++i)
        std::ofstream((large / ("file-" + std::to_string(i) + ".bin")).string()).put('x');
    if (!svc.start()) {
        std::fprintf(stderr, "NorvoSvr did not start\n");
        return 1;
    }
    const int pid = pidOf(svc.prog / "NorvoSvr");
    if (pid <= 0) {
        std::fprintf(stderr, "NorvoSvr's process not found\n");
        return 1;
    }
    const long start = processStatusKb(pid, "VmRSS");
    std::printf("%d sessions list %d files at once; resident size at the start %ld KiB\n", sessions,
                files, start);
    std::printf("%-6s %12s %12s %10s %s\n", "round", "peak KiB", "after KiB", "seconds",
                "bytes per listing");
    for (int r = 1; r <= runs; ++r) {
        // Writing 5 resets the peak resident size (VmHWM) to the current one.
        std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
        const uint64_t t0 = platform::tickCount64();
        const std::string cmd = "python3 -c '" + std::string(kParallelListings) + "' " +
                                std::to_string(svc.ftpPort) + " " + bench::kNorvoUser + " " +
                                bench::kNorvoPass + " " + std::to_string(sessions);
        FILE* p = ::popen(cmd.c_str(), "r");
        char line[128] = {};
        if (p == nullptr || std::fgets(line, sizeof line, p) == nullptr) line[0] = '\0';
        const int rc = p ? ::pclose(p) : -1;
        const double secs = bench::secondsSince(t0);
        std::string sizes(line);
        while (!sizes.empty() && sizes.back() == '\n') sizes.pop_back();
        std::printf("%-6d %12ld %12ld %10.2f %s%s\n", r, processStatusKb(pid, "VmHWM"),
                    processStatusKb(pid, "VmRSS"), secs, sizes.c_str(),
                    rc == 0 ? "" : " (the client failed)");
    }
    svc.stop();
    fs::remove_all(work);
    return 0;
}

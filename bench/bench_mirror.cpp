// Mirror synchronisation of the client engine on loopback against lftp's mirror, both with
// the same NorvoSvr: a tree of small files in 40 folders and one large file, mirrored down
// into an empty folder (first run) and again with nothing changed (unchanged run), then the
// same tree mirrored up in backup mode (lftp `mirror -R`).
//
//   bench_mirror [--runs N] [--files N] [--big-mib M] [--work DIR] [--tls]
//
// Defaults: 2000 files of 4 KiB, a 1 GiB file, 5 runs (the table shows the medians); the
// client of a pair that goes first changes from run to run, and the page cache is primed
// before each upload. Goals, taken from the medians shown: the engine ahead of `lftp mirror
// --parallel=8` on the first runs and at least as fast on the unchanged runs. lftp uploads
// with net:reconnect-interval-base 0: MKD of an existing folder is answered "500 command
// failed", lftp reconnects, and its default interval would make every unchanged upload a
// 15 s wait. The first run's trees are compared with diff -r once.
//
// It needs the lftp program.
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
#include "platform/socket.h"

namespace fs = std::filesystem;

namespace {

using bench::EngineClient;
using bench::kNorvoPass;
using bench::kNorvoUser;
using bench::median;
using bench::NorvoService;
using bench::secondsSince;
using bench::sh;

constexpr int kFolders = 40;

// 40 folders (8 groups of 5) holding the small files, and the large file at the top.
void makeTree(const fs::path& root, int files, int64_t bigMiB) {
    const std::string four(4096, 'f');
    for (int i = 0; i < files; ++i) {
        const int folder = i % kFolders;
        const fs::path dir =
            root / ("g" + std::to_string(folder / 5)) / ("d" + std::to_string(folder % 5));
        fs::create_directories(dir);
        const fs::path p = dir / ("f" + std::to_string(i));
        if (!fs::exists(p)) bench::writeText(p, four);
    }
    const fs::path big = root / "big.bin";
    const int64_t bigBytes = bigMiB << 20;
    if (fs::exists(big) && static_cast<int64_t>(fs::file_size(big)) == bigBytes) return;
    std::vector<char> b(1 << 20);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 151 + 3);
    std::ofstream out(big, std::ios::binary);
    for (int64_t left = bigBytes; left > 0; left -= static_cast<int64_t>(b.size()))
        out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// The engine's mirror, down (local from remote) or up in backup mode; seconds, or -1.
double engineMirror(const NorvoService& svc, bool up, const std::string& remote,
                    const fs::path& local) {
    const uint64_t t0 = platform::tickCount64();
    EngineClient c;
    if (!c.connect(svc, true, up)) return -1;
    int64_t bytes = 0;
    int32_t failed = 0, done = 0;
    const int r = up ? c.engine.MirrorUploadTree(c.slot(), remote.c_str(), local.c_str(), true,
                                                 true, &bytes, &failed, &done)
                     : c.engine.MirrorDownloadTree(c.slot(), local.c_str(), remote.c_str(), true,
                                                   true, &bytes, &failed, &done);
    if (r != 1 || failed != 0) {
        c.failed(up ? "mirror upload" : "mirror download");
        return -1;
    }
    return secondsSince(t0);
}

double lftpMirror(const NorvoService& svc, bool up, const std::string& remote,
                  const fs::path& local) {
    const uint64_t t0 = platform::tickCount64();
    const std::string login = std::string(kNorvoUser) + (up ? ".BACK," : ",") + kNorvoPass;
    const std::string from = up ? local.string() : remote, to = up ? remote : local.string();
    // lftp reconnects after the 500 that MKD of an existing folder gets; without a reconnect
    // interval its unchanged upload shows what comparing the trees costs, not a 15 s wait.
    const std::string noWait =
        up ? "set net:reconnect-interval-base 0; set net:reconnect-interval-multiplier 1; " : "";
    const std::string cmd = "lftp -e '" + bench::lftpSettings(svc.tls) + noWait + "mirror " +
                            std::string(up ? "-R " : "") + "--parallel=8 \"" + from + "\" \"" + to +
                            "\"; quit' -p " + std::to_string(svc.ftpPort) + " -u '" + login +
                            "' 127.0.0.1 >/dev/null 2>&1";
    if (sh(cmd) != 0) return -1;
    return secondsSince(t0);
}

bool sameTree(const fs::path& a, const fs::path& b) {
    return sh("diff -r '" + a.string() + "' '" + b.string() + "' >/dev/null 2>&1") == 0;
}

struct Row {
    explicit Row(const char* name) : what(name) {}
    std::string what;
    std::vector<double> first, unchanged;
};

}  // namespace

int main(int argc, char** argv) {
    if (bench::helpAsked(argc, argv, bench::ClientBenchOptions::kUsage)) return 0;
    bench::ClientBenchOptions options;
    if (!options.parse(argc, argv, "norvo-bench-mirror")) return 2;
    const auto [runs, files, bigMiB, work, tls] = options;
    platform::ignoreSigpipe();
    NorvoService svc(work, fs::canonical("/proc/self/exe").parent_path().parent_path().string());
    svc.tls = tls;
    makeTree(svc.share / "tree", files, bigMiB);
    if (!svc.start()) {
        std::fprintf(stderr, "NorvoSvr did not start\n");
        return 1;
    }
    Row rows[4] = {Row("engine mirror download"), Row("lftp mirror --parallel=8"),
                   Row("engine mirror upload"), Row("lftp mirror -R -P8, no reconnect wait")};
    const fs::path source = svc.share / "tree";
    bool checked = false;
    for (int r = 0; r < runs; ++r) {
        // Which client of a pair goes first changes from run to run.
        for (int step = 0; step < 4; ++step) {
            const int k = r % 2 == 0 ? step : step ^ 1;
            const bool up = k >= 2, engine = k % 2 == 0;
            const std::string name = engine ? "engine" : "lftp";
            const fs::path local = up ? source : work / "dst" / name;
            const std::string remote = up ? "/m-" + name : "/bench/tree";
            fs::remove_all(up ? svc.backup / ("m-" + name) : local);
            if (!up) fs::create_directories(local);
            // Neither side of an upload pair pays for the host handing page cache back.
            if (up) bench::primePageCache(svc.backup, bigMiB << 20);
            for (int pass = 0; pass < 2; ++pass) {
                const double t = engine ? engineMirror(svc, up, remote, local)
                                        : lftpMirror(svc, up, remote, local);
                if (t > 0) (pass == 0 ? rows[k].first : rows[k].unchanged).push_back(t);
            }
            if (!checked && !sameTree(source, up ? svc.backup / ("m-" + name) : local))
                std::fprintf(stderr, "%s: the trees differ\n", rows[k].what.c_str());
        }
        checked = true;
        fs::remove_all(work / "dst");
    }
    svc.stop();
    std::printf(
        "%d files of 4 KiB in %d folders and a %lld MiB file, medians of %d runs on loopback, "
        "%s\n\n",
        files, kFolders, static_cast<long long>(bigMiB), runs, svc.tls ? "TLS" : "plain");
    std::printf("%-40s %14s %16s\n", "", "first run (s)", "unchanged (s)");
    for (const Row& row : rows)
        std::printf("%-40s %14.2f %16.2f\n", row.what.c_str(), median(row.first),
                    median(row.unchanged));
    std::printf("\ngoals (lftp time / engine time, of the medians above):\n");
    for (int k = 0; k < 4; k += 2) {
        const double f = median(rows[k].first), lf = median(rows[k + 1].first);
        const double u = median(rows[k].unchanged), lu = median(rows[k + 1].unchanged);
        std::printf("  %-28s first run %5.2f x %-8s unchanged %5.2f x %s\n", rows[k].what.c_str(),
                    f > 0 ? lf / f : 0, f > 0 && f < lf ? "met" : "NOT met", u > 0 ? lu / u : 0,
                    u > 0 && u <= lu ? "met" : "NOT met");
    }
    std::printf(
        "\nlftp's uploads run with net:reconnect-interval-base 0: MKD of a folder that exists "
        "is answered\n\"500 command failed\", after which lftp reconnects, and with its default "
        "interval every\nunchanged upload would wait 15 s.\n");
    return 0;
}

// Automatic backup against rsync -a: a tree of many small files and a tree of one large
// file, each mirrored into an empty folder (first run) and again with nothing changed
// (rerun), once by the service's folder mirror and once by `rsync -a` in the same run.
// Dirty pages are written out before every timed step, so that no step pays for the one
// before; the source is in the page cache for both. Each pair of runs is made twice, in both
// orders, and the better time counts.
//
//   bench_backup [--files N] [--file-kib K] [--big-mib M] [--work DIR]
//   (defaults: 20000 files of 16 KiB, one file of 2048 MiB, under /tmp)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "bench/bench_util.h"
#include "service/core/configuredroots.h"
#include "service/server/filejobs.h"
#include "service/server/qornsvr.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFilesPerFolder = 100;
constexpr int kRounds = 2;

double timed(const std::function<bool()>& step, bool& ok) {
    ::sync();
    const auto t0 = std::chrono::steady_clock::now();
    ok = step();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

bool writeFile(const std::string& path, const std::vector<char>& block, int64_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    for (int64_t left = size; left > 0;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
        if (std::fwrite(block.data(), 1, n, f) != n) {
            std::fclose(f);
            return false;
        }
        left -= static_cast<int64_t>(n);
    }
    return std::fclose(f) == 0;
}

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

struct Row {
    std::string name;
    double first = 0, rerun = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (bench::helpAsked(argc, argv, "[--files N] [--file-kib K] [--big-mib M] [--work DIR]"))
        return 0;
    int files = 20000;
    int64_t fileKiB = 16;
    int64_t bigMiB = 2048;
    std::string work = "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--files")
            files = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--file-kib")
            fileKiB = std::max<int64_t>(1, std::atoll(argv[i + 1]));
        else if (a == "--big-mib")
            bigMiB = std::max<int64_t>(1, std::atoll(argv[i + 1]));
        else if (a == "--work")
            work = argv[i + 1];
        else {
            std::fprintf(stderr,
                         "usage: %s [--files N] [--file-kib K] [--big-mib M] [--work DIR]\n",
                         argv[0]);
            return 2;
        }
    }
    if (!run("command -v rsync >/dev/null")) {
        std::fprintf(stderr, "bench_backup: rsync is not installed\n");
        return 2;
    }
    const std::string top = work + "/norvo-bench-backup-" + std::to_string(::getpid());
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 2654435761u) >> 13);

    struct Tree {
        std::string label;
        std::string source;
    } trees[] = {
        {std::to_string(files) + " files of " + std::to_string(fileKiB) + " KiB", top + "/small"},
        {"1 file of " + std::to_string(bigMiB) + " MiB", top + "/large"}};
    std::printf("making the source trees in %s ...\n", top.c_str());
    for (int i = 0; i < files; ++i) {
        const std::string folder = trees[0].source + "/d" + std::to_string(i / kFilesPerFolder);
        if (i % kFilesPerFolder == 0) fs::create_directories(folder);
        block[0] = static_cast<char>(i);
        if (!writeFile(folder + "/f" + std::to_string(i) + ".bin", block, fileKiB * 1024)) return 1;
    }
    fs::create_directories(trees[1].source);
    if (!writeFile(trees[1].source + "/large.bin", block, bigMiB << 20)) return 1;

    ZR_QornSvr server;
    server.settings.Backup_syncmode = 1;
    server.settings.Backup_checktime = 1;
    server.settings.Backup_nosyshidden = 1;
    std::vector<char> buffer(kCopyBlockSize);

    std::vector<Row> rows;
    bool allOk = true;
    for (const Tree& t : trees) {
        const std::string norvo = t.source + "-norvo", rsync = t.source + "-rsync";
        auto mirror = [&] {
            return backupSyncFolder(server, t.source.c_str(), norvo.c_str(),
                                    std::span<char>(buffer));
        };
        auto rsyncStep = [&] { return run("rsync -a '" + t.source + "/' '" + rsync + "/'"); };
        Row n{"norvo backup, " + t.label}, r{"rsync -a,      " + t.label};
        // Two rounds into empty folders, the second in the other order; the better time of
        // each counts, so that neither gains from going first or second on a busy machine.
        for (int round = 0; round < kRounds; ++round) {
            std::error_code ec;
            fs::remove_all(norvo, ec);
            fs::remove_all(rsync, ec);
            fs::create_directories(norvo);
            fs::create_directories(rsync);
            // The service copies only between the folders it recorded when it read its
            // configuration (an automatic backup's pair among them), as they were then: the
            // pair is recorded as the service records it, after the folders were made anew.
            configuredRoots().replace({t.source, norvo});
            bool ok[4];
            double times[4];
            const bool norvoFirst = round % 2 == 0;
            times[0] =
                timed(norvoFirst ? std::function<bool()>(mirror) : std::function<bool()>(rsyncStep),
                      ok[0]);
            times[1] =
                timed(norvoFirst ? std::function<bool()>(rsyncStep) : std::function<bool()>(mirror),
                      ok[1]);
            times[2] =
                timed(norvoFirst ? std::function<bool()>(mirror) : std::function<bool()>(rsyncStep),
                      ok[2]);
            times[3] =
                timed(norvoFirst ? std::function<bool()>(rsyncStep) : std::function<bool()>(mirror),
                      ok[3]);
            const double nFirst = norvoFirst ? times[0] : times[1],
                         rFirst = norvoFirst ? times[1] : times[0];
            const double nRerun = norvoFirst ? times[2] : times[3],
                         rRerun = norvoFirst ? times[3] : times[2];
            if (round == 0 || nFirst < n.first) n.first = nFirst;
            if (round == 0 || rFirst < r.first) r.first = rFirst;
            if (round == 0 || nRerun < n.rerun) n.rerun = nRerun;
            if (round == 0 || rRerun < r.rerun) r.rerun = rRerun;
            const bool same = run("diff -rq '" + t.source + "' '" + norvo + "' >/dev/null") &&
                              run("diff -rq '" + t.source + "' '" + rsync + "' >/dev/null");
            if (!(ok[0] && ok[1] && ok[2] && ok[3] && same)) {
                std::fprintf(stderr, "bench_backup: a run failed or a copy differs (%s)\n",
                             t.label.c_str());
                allOk = false;
            }
        }
        rows.push_back(n);
        rows.push_back(r);
    }
    std::printf("\n%-46s %12s %12s\n", "", "first run", "rerun");
    for (const Row& row : rows)
        std::printf("%-46s %10.3f s %10.3f s\n", row.name.c_str(), row.first, row.rerun);
    std::printf("\nfiles the service copied: %u; backup failures counted: %u\n",
                server.backupFilesDone.load(), server.backupFailCount.load());
    std::error_code ec;
    fs::remove_all(top, ec);
    return allOk ? 0 : 1;
}

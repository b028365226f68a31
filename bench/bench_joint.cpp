// Joint transfers of the client engine on loopback: many small files and one large file by
// the engine's joint download over an extended connection (CONN), against the engine's single
// downloads (one PASV and RETR a file) from the same NorvoSvr, lftp's mirror from NorvoSvr
// and from Debian's vsftpd (--parallel=1 and --parallel=8), and curl's RETR of the large
// file; the engine's joint upload in backup mode against lftp's `mirror -R --parallel=8`.
//
//   bench_joint [--runs N] [--files N] [--big-mib M] [--work DIR] [--tls]
//
// With --tls every connection to NorvoSvr uses TLS (the engine's CONS and PASV with PROT P,
// lftp and curl with TLS forced); the vsftpd rows and the test client's row are left out.
// Defaults: 2000 files of 4 KiB, a 1 GiB file, 5 runs. Each run measures every row once, in
// turn, the rows of a goal side by side (vsftpd serves beside NorvoSvr from the start), and the
// table shows each row's median and spread and, for the goals, the median of the ratios within each
// run. Every client writes what it fetches into a fresh folder of the work folder, so all of them
// pay the same file-system cost, and every file fetched is compared with its source byte for byte;
// a run whose files differ counts as failed. The large file is fetched to disk with the engine's
// disk thread on and off. Goals: the joint transfer of small files at least 5 times the files
// per second of single downloads and ahead of lftp's parallel mirror; the large file by the
// joint download within 5% of a single download and within 10% of curl's RETR; the disk
// thread never slower.
//
// One row shows the sub-protocol test client, which sends each file's READ together with its
// FILE request and waits for the file's data before the next file's requests.
//
// It needs root for vsftpd (it runs as its own daemon user) and the vsftpd, lftp and curl
// programs.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_norvo.h"
#include "bench/bench_util.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/service/ftp/joint_client.h"

namespace fs = std::filesystem;

namespace {

using bench::EngineClient;
using bench::kNorvoPass;
using bench::kNorvoUser;
using bench::median;
using bench::NorvoService;
using bench::secondsSince;
using bench::sh;

struct Vsftpd {
    uint16_t port = 0;
    std::string pidFile;

    bool start(const fs::path& work, const fs::path& root) {
        port = bench::freePort();
        const fs::path conf = work / "vsftpd.conf";
        bench::writeText(
            conf,
            "listen=YES\nlisten_ipv6=NO\nbackground=NO\nlisten_address=127.0.0.1\n"
            "listen_port=" +
                std::to_string(port) +
                "\n"
                "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                "anon_root=" +
                root.string() +
                "\npasv_enable=YES\n"
                "pasv_min_port=41000\npasv_max_port=41999\nseccomp_sandbox=NO\nxferlog_enable=NO\n"
                "max_clients=50\nmax_per_ip=50\nuse_sendfile=YES\n");
        const fs::path pid = work / "vsftpd.pid";
        if (sh("/usr/sbin/vsftpd '" + conf.string() + "' >/dev/null 2>&1 & echo $! > '" +
               pid.string() + "'") != 0)
            return false;
        pidFile = pid.string();
        return bench::waitPort(port, 5000);
    }
    ~Vsftpd() {
        // The one process this program started, by its id.
        if (!pidFile.empty()) sh("kill $(cat '" + pidFile + "') 2>/dev/null; sleep 0.3");
    }
};

fs::path freshFolder(const fs::path& work, const std::string& name) {
    fs::path p = work / "dst" / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

std::string nameList(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += n + "\r\n";
    return list;
}

// ---- the engine -------------------------------------------------------------------------------

// Joint download of the names of a remote folder; seconds, or -1.
double engineJoint(const NorvoService& svc, const std::string& folder,
                   const std::vector<std::string>& names, const fs::path& to, bool diskIo = false,
                   bool check = false) {
    const uint64_t t0 = platform::tickCount64();
    EngineClient c;
    if (!c.connect(svc, true, false, diskIo, check)) return -1;
    int64_t bytes = 0;
    int32_t failed = 0, done = 0;
    const int r =
        c.engine.JointDownloadNames(c.slot(), nameList(names).c_str(), to.c_str(), folder.c_str(),
                                    true, true, false, &bytes, &failed, &done);
    if (r != 1 || failed != 0 || done != static_cast<int32_t>(names.size())) {
        c.failed("joint download");
        return -1;
    }
    return secondsSince(t0);
}

// One single download (PASV and RETR) a file; seconds, or -1.
double engineSingle(const NorvoService& svc, const std::string& folder,
                    const std::vector<std::string>& names, const fs::path& to,
                    bool diskIo = false) {
    const uint64_t t0 = platform::tickCount64();
    EngineClient c;
    if (!c.connect(svc, false, false, diskIo)) return -1;
    for (const std::string& name : names) {
        int64_t bytes = 0;
        if (c.engine.DownloadFile(c.slot(), folder.c_str(), (to / name).c_str(), name.c_str(), true,
                                  true, false, &bytes) != 1) {
            c.failed("single download");
            return -1;
        }
    }
    return secondsSince(t0);
}

// Joint upload in backup mode of local files into a remote folder; seconds, or -1.
double engineJointUpload(const NorvoService& svc, const std::string& folder, const fs::path& from,
                         const std::vector<std::string>& names) {
    std::string paths;
    for (const std::string& n : names) paths += (from / n).string() + "\r\n";
    const uint64_t t0 = platform::tickCount64();
    EngineClient c;
    if (!c.connect(svc, true, true)) return -1;
    int64_t bytes = 0;
    int32_t failed = 0, done = 0;
    const int r = c.engine.JointUploadNames(c.slot(), folder.c_str(), paths.c_str(), true, true,
                                            false, &bytes, &failed, &done);
    if (r != 1 || failed != 0) {
        c.failed("joint upload");
        return -1;
    }
    return secondsSince(t0);
}

// ---- the other clients ------------------------------------------------------------------------

// The sub-protocol test client's joint download, each READ sent with its FILE; seconds, or -1.
double pipelinedJoint(const NorvoService& svc, const std::string& folder,
                      const std::vector<std::string>& names, const fs::path& to) {
    const uint64_t t0 = platform::tickCount64();
    joint_test::JointClient c;
    c.ftpPort = svc.ftpPort;
    c.pipelineRead = true;
    if (!c.open(kNorvoUser, kNorvoPass) || joint_test::codeOf(c.cmd("CWD " + folder)) != 250 ||
        c.jkey(0) < 0 || !c.econn() || !c.startJoint(false)) {
        std::fprintf(stderr, "pipelined joint: %s\n", c.lastError.c_str());
        return -1;
    }
    int done = 0, failed = 0;
    uint64_t bytes = 0;
    c.download(names, to.string() + "/", 0, false, done, failed, bytes);
    const std::string last = c.finish();
    if (failed != 0 || joint_test::codeOf(last) != 226) return -1;
    return secondsSince(t0);
}

// lftp's mirror; reverse for an upload. Seconds, or -1.
double lftpMirror(uint16_t port, const std::string& login, int parallel, const std::string& from,
                  const std::string& to, bool reverse = false, bool tls = false) {
    const uint64_t t0 = platform::tickCount64();
    const std::string cmd =
        "lftp -e '" + bench::lftpSettings(tls) + "mirror " + std::string(reverse ? "-R " : "") +
        "--parallel=" + std::to_string(parallel) + " \"" + from + "\" \"" + to + "\"; quit' -p " +
        std::to_string(port) + " -u '" + login + "' 127.0.0.1 >/dev/null 2>&1";
    if (sh(cmd) != 0) return -1;
    return secondsSince(t0);
}

double curlRetr(uint16_t port, const std::string& path, const fs::path& to, bool tls) {
    const uint64_t t0 = platform::tickCount64();
    if (sh(std::string("curl -s ") + (tls ? "--ssl-reqd -k " : "") + "--user '" +
           std::string(kNorvoUser) + ":" + kNorvoPass +
           "' 'ftp://127.0.0.1:" + std::to_string(port) + path + "' -o '" + to.string() + "'") != 0)
        return -1;
    return secondsSince(t0);
}

void makeFiles(const fs::path& share, int files, int64_t bigMiB, std::vector<std::string>& names) {
    fs::create_directories(share / "small");
    const std::string four(4096, 'f');
    for (int i = 0; i < files; ++i) {
        names.push_back("f" + std::to_string(i));
        const fs::path p = share / "small" / names.back();
        if (!fs::exists(p)) bench::writeText(p, four);
    }
    const fs::path big = share / "big.bin";
    const int64_t bigBytes = bigMiB << 20;
    if (fs::exists(big) && static_cast<int64_t>(fs::file_size(big)) == bigBytes) return;
    std::vector<char> b(1 << 20);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 131 + 7);
    std::ofstream out(big, std::ios::binary);
    for (int64_t left = bigBytes; left > 0; left -= static_cast<int64_t>(b.size()))
        out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

struct Row {
    explicit Row(const char* name) : what(name) {}
    const char* what;
    std::vector<double> values;  // one a run, 0 for a failed one
    std::vector<double> good() const {
        std::vector<double> v;
        for (double x : values)
            if (x > 0) v.push_back(x);
        return v;
    }
};

// The median over the runs of a / b within each run: both rows ran side by side in it, so
// the machine's load of the moment touches both alike.
double ratio(const Row& a, const Row& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.values.size() && i < b.values.size(); ++i)
        if (a.values[i] > 0 && b.values[i] > 0) r.push_back(a.values[i] / b.values[i]);
    return median(r);
}

// The ratio of the two rows' medians as the table shows them.
double medianRatio(const Row& a, const Row& b) {
    const double m = median(b.good());
    return m > 0 ? median(a.good()) / m : 0;
}

// The smaller of the two readings of a goal: the median of the runs' ratios and the ratio of
// the medians.
double goalValue(const Row& a, const Row& b) {
    return std::min(ratio(a, b), medianRatio(a, b));
}

// Whether every named file of `to` holds the bytes of its source in `from`.
bool sameFiles(const fs::path& from, const fs::path& to, const std::vector<std::string>& names) {
    for (const std::string& n : names)
        if (!bench::sameBytes(from / n, to / n)) {
            std::fprintf(stderr, "%s differs from its source\n", (to / n).c_str());
            return false;
        }
    return true;
}

// The rows of the table, in the order they are shown.
struct JointRows {
    Row jointSmall{"engine joint download (Econn)"},
        pipedSmall{"  the same, READ sent with FILE (test client)"},
        singleSmall{"engine single downloads (PASV)"},
        lftpNorvo1{"lftp mirror --parallel=1 from NorvoSvr"},
        lftpNorvo8{"lftp mirror --parallel=8 from NorvoSvr"},
        lftpVs1{"lftp mirror --parallel=1 from vsftpd"},
        lftpVs8{"lftp mirror --parallel=8 from vsftpd"},
        jointUp{"engine joint upload, backup mode"},
        lftpUp8{"lftp mirror -R --parallel=8 to NorvoSvr"};
    Row jointBig{"engine joint download, disk thread off"},
        jointBigDisk{"engine joint download, disk thread on"},
        jointBigCrc{"engine joint download, block checks"},
        singleBig{"engine single download, disk thread off"},
        singleBigDisk{"engine single download, disk thread on"}, curlBig{"curl RETR from NorvoSvr"};
};

// The table of the runs and the goals it is held against.
void printResults(const JointRows& rows, int files, int64_t bigMiB, int runs, bool tls,
                  bool haveVsftpd) {
    const auto& [jointSmall, pipedSmall, singleSmall, lftpNorvo1, lftpNorvo8, lftpVs1, lftpVs8,
                 jointUp, lftpUp8, jointBig, jointBigDisk, jointBigCrc, singleBig, singleBigDisk,
                 curlBig] = rows;
    std::printf("%d files of 4 KiB, a %" PRId64 " MiB file, %d interleaved runs on loopback, %s\n",
                files, bigMiB, runs, tls ? "TLS" : "plain");
    std::printf(
        "median, spread ((max - min) / median) and failed runs of each row; every file fetched "
        "compared "
        "with its source\n\n");
    auto show = [](const Row& row, const char* unit) {
        const std::vector<double> v = row.good();
        const int failedRuns = static_cast<int>(row.values.size() - v.size());
        if (v.empty())
            std::printf("%-48s %10s %s\n", row.what, "failed", unit);
        else
            std::printf("%-48s %10.0f %-8s +-%3.0f%%%s\n", row.what, median(v), unit,
                        bench::spreadPercent(v) / 2,
                        failedRuns ? (" (" + std::to_string(failedRuns) + " failed)").c_str() : "");
    };
    for (const Row* row : {&jointSmall, &pipedSmall, &singleSmall, &lftpNorvo1, &lftpNorvo8})
        if (!tls || row != &pipedSmall) show(*row, "files/s");
    if (haveVsftpd)
        for (const Row* row : {&lftpVs1, &lftpVs8}) show(*row, "files/s");
    for (const Row* row : {&jointUp, &lftpUp8}) show(*row, "files/s");
    for (const Row* row :
         {&jointBig, &jointBigDisk, &jointBigCrc, &singleBig, &singleBigDisk, &curlBig})
        show(*row, "MiB/s");

    // A goal is met only when the median of the runs' own ratios and the ratio of the medians
    // shown above both meet it, so that no goal line contradicts the table.
    auto goal = [](const char* what, double value, bool met) {
        std::printf("  %-52s %6.2f x  %s\n", what, value, met ? "met" : "NOT met");
    };
    std::printf(
        "\ngoals (median of the ratios within each run; met only when the ratio of the "
        "medians shown meets it too):\n");
    const double js = ratio(jointSmall, singleSmall), jl = ratio(jointSmall, lftpNorvo8);
    goal("joint small files >= 5 x single downloads", js, goalValue(jointSmall, singleSmall) >= 5);
    goal("joint small files ahead of lftp -P8 from NorvoSvr", jl,
         goalValue(jointSmall, lftpNorvo8) > 1);
    if (haveVsftpd) {
        const double jv = ratio(jointSmall, lftpVs8);
        goal("joint small files ahead of lftp -P8 from vsftpd", jv,
             goalValue(jointSmall, lftpVs8) > 1);
    }
    const double ju = ratio(jointUp, lftpUp8), jb = ratio(jointBig, singleBig),
                 jc = ratio(jointBig, curlBig);
    const double sc = ratio(singleBig, curlBig), jd = ratio(jointBigDisk, jointBig),
                 sd = ratio(singleBigDisk, singleBig);
    goal("joint upload ahead of lftp mirror -R -P8", ju, goalValue(jointUp, lftpUp8) > 1);
    goal("large file (joint) within 5% of a single download", jb,
         goalValue(jointBig, singleBig) >= 0.95);
    goal("large file (joint) within 10% of curl RETR", jc, goalValue(jointBig, curlBig) >= 0.9);
    goal("large file (single) within 10% of curl RETR", sc, goalValue(singleBig, curlBig) >= 0.9);
    goal("disk thread never slower (joint, 5% noise)", jd,
         goalValue(jointBigDisk, jointBig) >= 0.95);
    goal("disk thread never slower (single, 5% noise)", sd,
         goalValue(singleBigDisk, singleBig) >= 0.95);
    if (!tls)
        std::printf("  %-52s %6.2f x\n", "READ sent with FILE against the engine",
                    ratio(pipedSmall, jointSmall));
}

}  // namespace

int main(int argc, char** argv) {
    if (bench::helpAsked(argc, argv, bench::ClientBenchOptions::kUsage)) return 0;
    bench::ClientBenchOptions options;
    if (!options.parse(argc, argv, "norvo-bench-joint")) return 2;
    const auto [runs, files, bigMiB, work, tls] = options;
    platform::ignoreSigpipe();
    NorvoService svc(work, fs::canonical("/proc/self/exe").parent_path().parent_path().string());
    svc.tls = tls;
    std::vector<std::string> names;
    makeFiles(svc.share, files, bigMiB, names);
    if (!svc.start()) {
        std::fprintf(stderr, "NorvoSvr did not start\n");
        return 1;
    }
    // vsftpd serves the same share beside NorvoSvr, so that its rows run in every pass.
    Vsftpd vs;
    const bool haveVsftpd = !tls && fs::exists("/usr/sbin/vsftpd") && vs.start(work, svc.share);
    if (!tls && !haveVsftpd) std::fprintf(stderr, "vsftpd did not start: its rows are left out\n");
    const std::string login = std::string(kNorvoUser) + "," + kNorvoPass;
    const std::string backupLogin = std::string(kNorvoUser) + ".BACK," + kNorvoPass;
    const fs::path smallSource = svc.share / "small";
    const std::vector<std::string> bigName{"big.bin"};
    JointRows rows;
    auto& [jointSmall, pipedSmall, singleSmall, lftpNorvo1, lftpNorvo8, lftpVs1, lftpVs8, jointUp,
           lftpUp8, jointBig, jointBigDisk, jointBigCrc, singleBig, singleBigDisk, curlBig] = rows;
    bool allSame = true;
    // One value of a row: amount / seconds when the run succeeded and every file fetched holds
    // its source's bytes, else 0 (left out of the medians).
    auto add = [&](Row& row, double seconds, double amount, const fs::path& from,
                   const fs::path& to, const std::vector<std::string>& which) {
        const bool same = seconds > 0 && sameFiles(from, to, which);
        if (seconds > 0 && !same) {
            std::fprintf(stderr, "%s: the files fetched differ from their sources\n", row.what);
            allSame = false;
        }
        row.values.push_back(same ? amount / seconds : 0);
    };
    for (int r = 0; r < runs; ++r) {
        fs::path to = freshFolder(work, "joint");
        add(jointSmall, engineJoint(svc, "/bench/small", names, to), files, smallSource, to, names);
        to = freshFolder(work, "single");
        add(singleSmall, engineSingle(svc, "/bench/small", names, to), files, smallSource, to,
            names);
        if (!tls) {
            to = freshFolder(work, "piped");
            add(pipedSmall, pipelinedJoint(svc, "/bench/small", names, to), files, smallSource, to,
                names);
        }
        to = freshFolder(work, "ln1");
        add(lftpNorvo1, lftpMirror(svc.ftpPort, login, 1, "/bench/small", to.string(), false, tls),
            files, smallSource, to, names);
        to = freshFolder(work, "ln8");
        add(lftpNorvo8, lftpMirror(svc.ftpPort, login, 8, "/bench/small", to.string(), false, tls),
            files, smallSource, to, names);
        if (haveVsftpd) {
            to = freshFolder(work, "lv1");
            add(lftpVs1, lftpMirror(vs.port, "anonymous,bench@", 1, "/small", to.string()), files,
                smallSource, to, names);
            to = freshFolder(work, "lv8");
            add(lftpVs8, lftpMirror(vs.port, "anonymous,bench@", 8, "/small", to.string()), files,
                smallSource, to, names);
        }
        fs::remove_all(svc.backup / "up-joint");
        fs::remove_all(svc.backup / "up-lftp");
        add(jointUp, engineJointUpload(svc, "/up-joint", smallSource, names), files, smallSource,
            svc.backup / "up-joint", names);
        add(lftpUp8,
            lftpMirror(svc.ftpPort, backupLogin, 8, smallSource.string(), "/up-lftp", true, tls),
            files, smallSource, svc.backup / "up-lftp", names);
        // Each joint row of the large file runs right beside the single download it is
        // compared with, so that a change of the machine's load between them counts little.
        for (auto [joint, single, disk] : {std::tuple{&jointBig, &singleBig, false},
                                           std::tuple{&jointBigDisk, &singleBigDisk, true}}) {
            to = freshFolder(work, "big");
            add(*joint, engineJoint(svc, "/bench", bigName, to, disk), bigMiB, svc.share, to,
                bigName);
            to = freshFolder(work, "big");
            add(*single, engineSingle(svc, "/bench", bigName, to, disk), bigMiB, svc.share, to,
                bigName);
        }
        to = freshFolder(work, "big");
        add(jointBigCrc, engineJoint(svc, "/bench", bigName, to, false, true), bigMiB, svc.share,
            to, bigName);
        to = freshFolder(work, "big");
        add(curlBig, curlRetr(svc.ftpPort, "/bench/big.bin", to / "big.bin", tls), bigMiB,
            svc.share, to, bigName);
        fs::remove_all(work / "dst");
    }
    svc.stop();
    fs::remove_all(work / "dst");

    printResults(rows, files, bigMiB, runs, tls, haveVsftpd);
    if (!allSame) std::printf("\nSOME FILES FETCHED DIFFER FROM THEIR SOURCES (see above)\n");
    return allSame ? 0 : 1;
}

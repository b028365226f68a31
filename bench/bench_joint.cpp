// Joint transfers on loopback: many small files and one large file by joint download over an
// extended connection, against one RETR per file over PASV on the same NorvoSvr, and against
// Debian's vsftpd fetched with lftp's mirror (--parallel=1 and --parallel=8).
//
//   bench_joint [--runs N] [--files N] [--big-mib M] [--work DIR]
//
// Defaults: 2000 files of 4 KiB, a 1 GiB file, 3 runs (the table shows the median). Every
// client writes the small files it fetches into a fresh folder of the work folder, so all of
// them pay the same file-system cost; the large file goes to /dev/null, so that its rows
// compare the service's two ways of sending rather than the disk. Goals: the joint transfer of small files at least 5 times the
// files per second of per-file RETR and ahead of lftp's parallel mirror; the large file
// within 10% of a single plain RETR. The joint rows are also shown with each file's READ
// sent together with its FILE request, which the sub-protocol allows (one round trip a file).
//
// It needs root for vsftpd (it runs as its own daemon user) and the vsftpd and lftp
// programs. NorvoSvr is started from the build folder through norvo-service in a folder of
// its own, as the tests do.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/socket.h"
#include "bench/bench_util.h"
#include "tests/service/ftp/joint_client.h"

namespace fs = std::filesystem;
using joint_test::codeOf;
using joint_test::JointClient;

namespace {

using bench::freePort;
using bench::median;
using bench::waitPort;
using bench::writeText;

constexpr char kUser[] = "admin";
constexpr char kPass[] = "Bench-pass-1";

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

struct Setup {
    fs::path work, share, prog;
    std::string buildDir, state;
    uint16_t norvoPort = 0, econnPort = 0, vsftpdPort = 0;
    std::string vsftpdPidFile;
};

std::string norvoEnv(const Setup& su) {
    return "NORVO_SERVICE_STATE_DIR='" + su.state + "' NORVO_LISTEN_LOOPBACK=1";
}

bool startNorvo(Setup& su) {
    su.norvoPort = freePort();
    su.econnPort = freePort();
    uint16_t v6 = freePort(), http = freePort();
    fs::create_directories(su.prog / "config");
    fs::copy_file(su.buildDir + "/NorvoSvr", su.prog / "NorvoSvr", fs::copy_options::overwrite_existing);
    writeText(su.prog / "config/set.ini",
              "[Norvo_config]\nVersion_number=1\n"
              "[Norvo_ftp]\nService_enablev4=1\nService_enablev6=0\nMax_users=16\n"
              "Service_portv4=" + std::to_string(su.norvoPort) + "\nService_portv6=" + std::to_string(v6) + "\n"
              "Service_ipv4tls=0\nService_ipv6tls=0\nImplicit_mode=0\n"
              "[Norvo_extend]\nLog_level=0\nEcon_portv4=" + std::to_string(su.econnPort) +
                  "\nEcon_portv6=" + std::to_string(su.econnPort) + "\n"
              "[Norvo_http]\nService_enablev4=0\nService_enablev6=0\nService_portv4=" + std::to_string(http) +
                  "\nEnable_httpsv4=0\nEnable_httpsv6=0\n");
    writeText(su.prog / "config/myshare.txt", ";;Norvo resource file\r\n\r\n0:0:0:0*bench*" + su.share.string() + "\r\n");
    writeText(su.prog / "config/myaccount.ini",
              "[Norvo_Account_File]\nVersion_int=2\n[User_admin]\nActive_Mode=1\nAccess_Level=10\n"
              "Access_OutLevel=10\nUser_Name=admin\nPass_Word=" + std::string(kPass) + "\n");
    std::string tool = "'" + su.buildDir + "/norvo-service'";
    std::string env = norvoEnv(su);
    sh(env + " " + tool + " stop >/dev/null 2>&1; " + env + " " + tool + " remove >/dev/null 2>&1");
    if (sh(env + " " + tool + " install '" + (su.prog / "NorvoSvr").string() + "' demand >/dev/null 2>&1") != 0)
        return false;
    if (sh(env + " " + tool + " start >/dev/null 2>&1") != 0) return false;
    return waitPort(su.norvoPort, 20000);
}

void stopNorvo(Setup& su) {
    std::string tool = "'" + su.buildDir + "/norvo-service'";
    std::string env = norvoEnv(su);
    sh(env + " " + tool + " stop >/dev/null 2>&1; " + env + " " + tool + " remove >/dev/null 2>&1");
}

bool startVsftpd(Setup& su) {
    su.vsftpdPort = freePort();
    fs::path conf = su.work / "vsftpd.conf";
    writeText(conf, "listen=YES\nlisten_ipv6=NO\nbackground=NO\nlisten_address=127.0.0.1\n"
                    "listen_port=" + std::to_string(su.vsftpdPort) + "\n"
                    "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
                    "anon_root=" + su.share.string() + "\npasv_enable=YES\n"
                    "pasv_min_port=41000\npasv_max_port=41999\nseccomp_sandbox=NO\nxferlog_enable=NO\n"
                    "max_clients=50\nmax_per_ip=50\nuse_sendfile=YES\n");
    fs::path pid = su.work / "vsftpd.pid";
    if (sh("/usr/sbin/vsftpd '" + conf.string() + "' >/dev/null 2>&1 & echo $! > '" + pid.string() + "'") != 0)
        return false;
    su.vsftpdPidFile = pid.string();
    return waitPort(su.vsftpdPort, 5000);
}

void stopVsftpd(Setup& su) {
    if (su.vsftpdPidFile.empty()) return;
    // The one process this program started, by its id.
    sh("kill $(cat '" + su.vsftpdPidFile + "') 2>/dev/null; sleep 0.3");
    su.vsftpdPidFile.clear();
}

fs::path freshFolder(const Setup& su, const std::string& name) {
    fs::path p = su.work / "dst" / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// ---- the NorvoSvr clients ---------------------------------------------------------------------

// Joint download of names from a folder over Econn; seconds, or -1.
double jointDownload(const Setup& su, const std::string& folder, const std::vector<std::string>& names,
                     const fs::path& to, int crcMode, bool pipelined = false, bool discard = false) {
    uint64_t t0 = platform::tickCount64();
    JointClient c;
    c.ftpPort = su.norvoPort;
    c.pipelineRead = pipelined;
    c.discardData = discard;
    if (!c.open(kUser, kPass) || codeOf(c.cmd("CWD " + folder)) != 250 || c.jkey(crcMode) < 0 || !c.econn() ||
        !c.startJoint(false)) {
        std::fprintf(stderr, "joint: %s\n", c.lastError.c_str());
        return -1;
    }
    int done = 0, failed = 0;
    uint64_t bytes = 0;
    c.download(names, to.string() + "/", crcMode, false, done, failed, bytes);
    std::string last = c.finish();
    if (failed != 0 || codeOf(last) != 226) {
        std::fprintf(stderr, "joint: %d failed, %s %s\n", failed, last.c_str(), c.lastError.c_str());
        return -1;
    }
    return (platform::tickCount64() - t0) / 1000.0;
}

// One PASV and one RETR per file on one control connection; seconds, or -1.
double perFileRetr(const Setup& su, const std::string& folder, const std::vector<std::string>& names,
                   const fs::path& to, bool discard = false) {
    uint64_t t0 = platform::tickCount64();
    JointClient c;
    c.ftpPort = su.norvoPort;
    if (!c.open(kUser, kPass) || codeOf(c.cmd("CWD " + folder)) != 250) return -1;
    std::vector<char> buf(1 << 20);
    for (const std::string& name : names) {
        if (!c.pasv() || codeOf(c.cmd("RETR " + name)) != 150) {
            std::fprintf(stderr, "retr %s: %s\n", name.c_str(), c.lastError.c_str());
            return -1;
        }
        platform::FileHandle f;
        if (platform::openFile(discard ? "/dev/null" : (to / name).c_str(),
                               platform::kOpenWrite | platform::kOpenCreate | platform::kOpenTruncate, f) != 0)
            return -1;
        for (;;) {
            if (platform::waitReadable(c.data.fd(), 30000) != platform::kWaitReady) return -1;
            int64_t n = platform::recvSome(c.data.fd(), buf.data(), buf.size());
            if (n <= 0) break;
            if (platform::writeFull(f.fd(), buf.data(), static_cast<std::size_t>(n)) != 0) return -1;
        }
        c.data.close();
        std::string l;
        if (!c.reply(l) || codeOf(l) != 226) return -1;
    }
    return (platform::tickCount64() - t0) / 1000.0;
}

// lftp mirror from vsftpd; seconds, or -1.
double lftpMirror(const Setup& su, int parallel, const fs::path& to) {
    uint64_t t0 = platform::tickCount64();
    std::string cmd = "lftp -e 'set net:max-retries 1; set ftp:passive-mode on; mirror --parallel=" +
                      std::to_string(parallel) + " /small " + to.string() + "; quit' -p " +
                      std::to_string(su.vsftpdPort) + " -u anonymous,bench@ 127.0.0.1 >/dev/null 2>&1";
    if (sh(cmd) != 0) return -1;
    return (platform::tickCount64() - t0) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3, files = 2000;
    int64_t bigMiB = 1024;
    fs::path work = fs::temp_directory_path() / "norvo-bench-joint";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--files") files = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--big-mib") bigMiB = std::max<int64_t>(1, std::atoll(argv[i + 1]));
        else if (a == "--work") work = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--runs N] [--files N] [--big-mib M] [--work DIR]\n", argv[0]);
            return 2;
        }
    }
    platform::ignoreSigpipe();
    Setup su;
    su.buildDir = fs::canonical("/proc/self/exe").parent_path().parent_path().string();
    su.work = work;
    su.share = work / "share";
    su.prog = work / "prog";
    su.state = (work / "state").string();
    fs::create_directories(su.share / "small");
    fs::create_directories(su.state);
    fs::permissions(su.share, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> names;
    {
        std::string four(4096, 'f');
        for (int i = 0; i < files; ++i) {
            names.push_back("f" + std::to_string(i));
            fs::path p = su.share / "small" / names.back();
            if (!fs::exists(p)) writeText(p, four);
        }
        fs::path big = su.share / "big.bin";
        const int64_t bigBytes = bigMiB << 20;
        if (!fs::exists(big) || static_cast<int64_t>(fs::file_size(big)) != bigBytes) {
            std::vector<char> b(1 << 20);
            for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 131 + 7);
            std::ofstream out(big, std::ios::binary);
            for (int64_t left = bigBytes; left > 0; left -= static_cast<int64_t>(b.size()))
                out.write(b.data(), static_cast<std::streamsize>(b.size()));
        }
    }

    if (!startNorvo(su)) {
        std::fprintf(stderr, "NorvoSvr did not start\n");
        stopNorvo(su);
        return 1;
    }
    std::vector<double> jointSmall, jointPiped, retrSmall, jointBig, retrBig, jointBigCrc, lftp1, lftp8;
    for (int r = 0; r < runs; ++r) {
        double t = jointDownload(su, "/bench/small", names, freshFolder(su, "joint"), 0);
        if (t > 0) jointSmall.push_back(files / t);
        t = jointDownload(su, "/bench/small", names, freshFolder(su, "jointp"), 0, true);
        if (t > 0) jointPiped.push_back(files / t);
        t = perFileRetr(su, "/bench/small", names, freshFolder(su, "retr"));
        if (t > 0) retrSmall.push_back(files / t);
        t = jointDownload(su, "/bench", {"big.bin"}, freshFolder(su, "jointbig"), 0, false, true);
        if (t > 0) jointBig.push_back(bigMiB / t);
        t = jointDownload(su, "/bench", {"big.bin"}, freshFolder(su, "jointbig"), 2, false, true);
        if (t > 0) jointBigCrc.push_back(bigMiB / t);
        t = perFileRetr(su, "/bench", {"big.bin"}, freshFolder(su, "retrbig"), true);
        if (t > 0) retrBig.push_back(bigMiB / t);
    }
    stopNorvo(su);

    bool haveVsftpd = fs::exists("/usr/sbin/vsftpd") && startVsftpd(su);
    if (haveVsftpd) {
        for (int r = 0; r < runs; ++r) {
            double t = lftpMirror(su, 1, freshFolder(su, "lftp1"));
            if (t > 0) lftp1.push_back(files / t);
            t = lftpMirror(su, 8, freshFolder(su, "lftp8"));
            if (t > 0) lftp8.push_back(files / t);
        }
        stopVsftpd(su);
    } else {
        std::fprintf(stderr, "vsftpd did not start: lftp rows left out\n");
    }
    fs::remove_all(su.work / "dst");

    const double js = median(jointSmall), rs = median(retrSmall), jb = median(jointBig), rb = median(retrBig);
    const double l1 = median(lftp1), l8 = median(lftp8);
    std::printf("%d files of 4 KiB, %" PRId64 " MiB file, median of %d runs\n", files, bigMiB, runs);
    std::printf("%-44s %12s\n", "measure", "value");
    std::printf("%-44s %10.0f files/s\n", "NorvoSvr joint download over Econn", js);
    std::printf("%-44s %10.0f files/s\n", "  the same, READ sent with FILE", median(jointPiped));
    std::printf("%-44s %10.0f files/s\n", "NorvoSvr one RETR per file over PASV", rs);
    if (haveVsftpd) {
        std::printf("%-44s %10.0f files/s\n", "vsftpd, lftp mirror --parallel=1", l1);
        std::printf("%-44s %10.0f files/s\n", "vsftpd, lftp mirror --parallel=8", l8);
    }
    std::printf("%-44s %10.0f MiB/s\n", "NorvoSvr large file, joint (no checks)", jb);
    std::printf("%-44s %10.0f MiB/s\n", "NorvoSvr large file, joint (block checks)", median(jointBigCrc));
    std::printf("%-44s %10.0f MiB/s\n", "NorvoSvr large file, plain RETR", rb);
    std::printf("\ngoals:\n");
    std::printf("  joint small files >= 5 x per-file RETR:   %.1f x  %s\n", rs > 0 ? js / rs : 0,
                rs > 0 && js >= 5 * rs ? "met" : "NOT met");
    if (haveVsftpd)
        std::printf("  joint small files ahead of lftp -P8:      %.1f x  %s\n", l8 > 0 ? js / l8 : 0,
                    js > l8 ? "met" : "NOT met");
    std::printf("  large file within 10%% of plain RETR:      %.2f x  %s\n", rb > 0 ? jb / rb : 0,
                rb > 0 && jb >= 0.9 * rb ? "met" : "NOT met");
    return 0;
}

// The servers of the stream benchmarks, side by side on loopback: NorvoSvr, installed and
// started through norvo-service in a work folder of its own, and Debian's nginx with a
// configuration of its own, serving the same files (big.bin, small.bin) and certificate; and
// the CPU time and memory of their processes, from /proc.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "platform/socket.h"

namespace bench {

namespace fs = std::filesystem;

inline constexpr int64_t kRange = 1 << 20;
// The stream sessions of the bench's service (the most set.ini takes), and what one client
// address may hold of them: a quarter.
inline constexpr int kMaxSession = 180;
inline constexpr int kSessionShare = kMaxSession / 4;
inline constexpr std::size_t kSmallBytes = 4096;
inline constexpr char kSmallByte = 's';  // small.bin holds kSmallBytes of it
inline constexpr char kCipher[] = "TLS_AES_256_GCM_SHA384";

inline std::string capture(const std::string& cmd) {
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char b[4096];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
        pclose(f);
    }
    return out;
}

// The 1-minute load average.
inline double loadNow() {
    double l = 0;
    std::ifstream("/proc/loadavg") >> l;
    return l;
}

// The fields of /proc/PID/stat after the program's name: state, parent, ... (empty when the
// process is gone).
inline std::vector<std::string> statFields(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return fields;
    std::istringstream rest(stat.substr(close + 1));
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

// User and system CPU seconds of a process (all its threads).
inline double processCpu(long pid) {
    const std::vector<std::string> f = statFields(pid);
    if (f.size() < 13) return 0;
    const double ticks = std::atof(f[11].c_str()) + std::atof(f[12].c_str());  // utime, stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline long parentOf(long pid) {
    const std::vector<std::string> f = statFields(pid);
    return f.size() > 1 ? std::atol(f[1].c_str()) : 0;
}

// The processes whose program is exe, or whose parent is one of parents.
inline std::vector<long> findProcesses(const fs::path& exe, const std::vector<long>& parents) {
    std::vector<long> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::atol(name.c_str());
        std::error_code ec2;
        if (!exe.empty() && fs::read_symlink(e.path() / "exe", ec2) == exe)
            found.push_back(pid);
        else if (std::find(parents.begin(), parents.end(), parentOf(pid)) != parents.end())
            found.push_back(pid);
    }
    return found;
}

inline double processesCpu(const std::vector<long>& pids) {
    double t = 0;
    for (long p : pids) t += processCpu(p);
    return t;
}

struct Setup {
    fs::path work, share, prog;
    std::string buildDir, state;
    uint16_t ftp = 0, http = 0, https = 0;
    uint16_t nginxHttp = 0, nginxHttps = 0;
    std::string nginxPid;
    std::string mapPath;                     // the stream path of big.bin
    std::string smallPath;                   // ... and of small.bin
    std::vector<long> norvoPids, nginxPids;  // whose CPU time counts
    // The service's stream sessions (the most set.ini takes), its pool and its FTP sessions,
    // whose workers stream requests leave alone.
    int maxSession = kMaxSession;
    int poolMax = 256;
    int maxUsers = 16;
};

// ---- NorvoSvr ---------------------------------------------------------------------------------

inline std::string norvoEnv(const Setup& su) {
    return "NORVO_SERVICE_STATE_DIR='" + su.state + "' NORVO_LISTEN_LOOPBACK=1";
}

inline void stopNorvo(const Setup& su) {
    std::string tool = "'" + su.buildDir + "/norvo-service'";
    std::string env = norvoEnv(su);
    std::system((env + " " + tool + " stop >/dev/null 2>&1; " + env + " " + tool +
                 " remove >/dev/null 2>&1")
                    .c_str());
}

inline bool startNorvo(Setup& su) {
    su.ftp = freePort();
    su.http = freePort();
    su.https = freePort();
    uint16_t econn = freePort(), v6 = freePort();
    fs::create_directories(su.prog / "config");
    std::error_code ec;
    fs::remove(su.prog / "NorvoSvr", ec);  // a program still running from a cut run stays busy
    fs::copy_file(su.buildDir + "/NorvoSvr", su.prog / "NorvoSvr", ec);
    if (ec) return false;
    writeText(
        su.prog / "config/set.ini",
        "[Norvo_config]\nVersion_number=1\n"
        "[Norvo_ftp]\nService_enablev4=1\nService_enablev6=0\nMax_users=" +
            std::to_string(su.maxUsers) +
            "\n"
            "Service_portv4=" +
            std::to_string(su.ftp) + "\nService_portv6=" + std::to_string(v6) +
            "\n"
            "Service_ipv4tls=1\nService_ipv6tls=0\nImplicit_mode=0\n"
            "[Norvo_extend]\nLog_level=0\nEcon_portv4=" +
            std::to_string(econn) +
            "\n"
            "[Norvo_http]\nService_portv4=" +
            std::to_string(su.http) + "\nService_sslv4port=" + std::to_string(su.https) +
            "\nEnable_httpsv4=1\nEnable_httpsv6=0\nMax_session=" + std::to_string(su.maxSession) +
            "\n"
            "[Norvo_threadpool]\nPool_maxthread=" +
            std::to_string(su.poolMax) +
            "\nPool_high=32\n"
            "[Tls_config]\nTLS_certificatefile=" +
            (su.work / "cert.pem").string() +
            "\nTls_privatekeyfile=" + (su.work / "key.pem").string() + "\n");
    writeText(su.prog / "config/myshare.txt",
              ";;Norvo resource file\r\n\r\n0:0:0:0*bench*" + su.share.string() + "\r\n");
    writeText(su.prog / "config/myaccount.ini",
              "[Norvo_Account_File]\nVersion_int=2\n[User_admin]\nActive_Mode=1\nAccess_Level=10\n"
              "Access_OutLevel=10\nAccess_share=1\nUser_Name=admin\nPass_Word=Bench-pass-1\n");
    std::string tool = "'" + su.buildDir + "/norvo-service'";
    std::string env = norvoEnv(su);
    stopNorvo(su);
    if (std::system((env + " " + tool + " install '" + (su.prog / "NorvoSvr").string() +
                     "' demand >/dev/null 2>&1")
                        .c_str()) != 0)
        return false;
    if (std::system((env + " " + tool + " start >/dev/null 2>&1").c_str()) != 0) return false;
    if (!waitPort(su.ftp, 20000)) return false;
    // A long map, so that every client address may fetch it.
    platform::SocketHolder c(platform::createTcpSocket(platform::AddressFamily::kIpv4));
    if (!platform::connectSocket(c.get(),
                                 platform::loopbackAddress(platform::AddressFamily::kIpv4, su.ftp)))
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
    r = cmd("LMPF /bench/small.bin");
    if (r.rfind("200 ", 0) != 0) {
        std::fprintf(stderr, "LMPF: %s\n", r.c_str());
        return false;
    }
    su.smallPath = r.substr(4);
    cmd("QUIT");
    su.norvoPids = findProcesses(su.prog / "NorvoSvr", {});
    return !su.norvoPids.empty();
}

// ---- nginx ------------------------------------------------------------------------------------

inline bool startNginx(Setup& su) {
    su.nginxHttp = freePort();
    su.nginxHttps = freePort();
    fs::path prefix = su.work / "nginx";
    fs::create_directories(prefix / "logs");
    fs::path conf = prefix / "nginx.conf";
    writeText(
        conf,
        "worker_processes auto;\ndaemon off;\npid " + (prefix / "nginx.pid").string() +
            ";\n"
            "error_log " +
            (prefix / "logs/error.log").string() +
            ";\n"
            "events { worker_connections 1024; }\n"
            "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_timeout 0;\n"
            "  default_type application/octet-stream;\n"
            "  server {\n    listen 127.0.0.1:" +
            std::to_string(su.nginxHttp) +
            ";\n"
            "    listen 127.0.0.1:" +
            std::to_string(su.nginxHttps) +
            " ssl;\n"
            "    ssl_certificate " +
            (su.work / "cert.pem").string() +
            ";\n"
            "    ssl_certificate_key " +
            (su.work / "key.pem").string() +
            ";\n"
            "    ssl_protocols TLSv1.3;\n    ssl_conf_command Ciphersuites " +
            kCipher +
            ";\n"
            "    root " +
            su.share.string() + ";\n  }\n}\n");
    fs::path pidFile = su.work / "nginx-run.pid";
    // An nginx that a cut run of this program left behind goes first.
    if (fs::exists(pidFile))
        std::system(
            ("kill -QUIT $(cat '" + pidFile.string() + "') 2>/dev/null; sleep 0.5").c_str());
    std::string cmd = "/usr/sbin/nginx -p '" + prefix.string() + "' -c '" + conf.string() +
                      "' >/dev/null 2>&1 & echo $! > '" + pidFile.string() + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    su.nginxPid = pidFile.string();
    if (!waitPort(su.nginxHttp, 5000) || !waitPort(su.nginxHttps, 5000)) return false;
    long master = 0;
    std::ifstream(pidFile) >> master;
    su.nginxPids = findProcesses({}, {master});
    su.nginxPids.push_back(master);
    return true;
}

inline void stopNginx(Setup& su) {
    if (su.nginxPid.empty()) return;
    // The master this program started, by its id; it takes its workers down.
    std::system(("kill -QUIT $(cat '" + su.nginxPid + "') 2>/dev/null; sleep 0.5").c_str());
    su.nginxPid.clear();
}

inline void makeReadable(const fs::path& p) {
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
}

// The folders, the served files and the certificate; false when the certificate failed.
inline bool prepareFiles(Setup& su, int64_t bigBytes) {
    fs::create_directories(su.share);
    fs::create_directories(su.state);
    fs::permissions(su.share, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const fs::path big = su.share / "big.bin";
    if (!fs::exists(big) || static_cast<int64_t>(fs::file_size(big)) != bigBytes) {
        std::vector<char> b(kRange);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 131 + 7);
        std::ofstream out(big, std::ios::binary);
        for (int64_t left = bigBytes; left > 0; left -= kRange) out.write(b.data(), kRange);
    }
    makeReadable(big);
    writeText(su.share / "small.bin", std::string(kSmallBytes, kSmallByte));
    makeReadable(su.share / "small.bin");
    if (std::system(
            ("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
             (su.work / "key.pem").string() + "' -out '" + (su.work / "cert.pem").string() +
             "' >/dev/null 2>&1")
                .c_str()) != 0) {
        std::fprintf(stderr, "openssl could not make a certificate\n");
        return false;
    }
    return true;
}

// Whether Debian's nginx is there (said on stderr when it is not).
inline bool nginxPresent() {
    if (fs::exists("/usr/sbin/nginx")) return true;
    std::fprintf(stderr, "nginx is missing: run scripts/bench, or apt-get install nginx\n");
    return false;
}

// The set-up of a benchmark program in build/bench with its work folder.
inline Setup benchSetup(const fs::path& work) {
    Setup su;
    su.buildDir = fs::canonical("/proc/self/exe").parent_path().parent_path().string();
    su.work = work;
    su.share = work / "share";
    su.prog = work / "prog";
    su.state = (work / "state").string();
    return su;
}

// The resident memory of the processes in MiB (VmRSS).
inline double processesRssMiB(const std::vector<long>& pids) {
    double kib = 0;
    for (long p : pids) {
        std::ifstream in("/proc/" + std::to_string(p) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("VmRSS:", 0) == 0) kib += std::atof(line.c_str() + 6);
    }
    return kib / 1024.0;
}

}  // namespace bench

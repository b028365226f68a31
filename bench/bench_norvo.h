// The NorvoSvr of the benchmarks that drive the client engine, and the engine itself.
//
// The service is started from the build folder through norvo-service in a work folder of its
// own, on loopback ports: FTP with an Econn port, plain or with TLS from a fresh self-signed
// certificate, the account admin (backup folder <work>/backup) and the share "bench" of
// <work>/share. The engine logs its common slot and one transfer slot in, as the work threads
// would, and the benchmark calls the transfer slot's operations directly.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "client/engine/asyncfile.h"
#include "client/engine/qornclient.h"

namespace bench {

inline constexpr char kNorvoUser[] = "admin";
inline constexpr char kNorvoPass[] = "Bench-pass-1";

inline int sh(const std::string& cmd) {
    return std::system(cmd.c_str());
}

// lftp's settings for the service: passive mode, one try, TLS on both connections (the
// self-signed certificate taken) or none.
inline std::string lftpSettings(bool tls) {
    return std::string("set net:max-retries 1; set ftp:passive-mode on; ") +
           (tls ? "set ftp:ssl-force true; set ftp:ssl-protect-data true; set "
                  "ssl:verify-certificate no; "
                : "set ftp:ssl-allow no; ");
}

// Seconds since t0 (a tick count).
inline double secondsSince(uint64_t t0) {
    return static_cast<double>(platform::tickCount64() - t0) / 1000.0;
}

// The options both client benchmarks take:
//   [--runs N] [--files N] [--big-mib M] [--work DIR] [--tls]
struct ClientBenchOptions {
    static constexpr const char* kUsage =
        "[--runs N] [--files N] [--big-mib M] [--work DIR] [--tls]";
    int runs = 5, files = 2000;
    int64_t bigMiB = 1024;
    std::filesystem::path work;
    bool tls = false;

    // False (after the usage line) for an unknown option; the work folder defaults to the
    // temporary folder's workName.
    bool parse(int argc, char** argv, const char* workName) {
        work = std::filesystem::temp_directory_path() / workName;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            const bool value = i + 1 < argc;
            if (a == "--tls")
                tls = true;
            else if (value && a == "--runs")
                runs = std::max(1, std::atoi(argv[++i]));
            else if (value && a == "--files")
                files = std::max(1, std::atoi(argv[++i]));
            else if (value && a == "--big-mib")
                bigMiB = std::max<int64_t>(1, std::atoll(argv[++i]));
            else if (value && a == "--work")
                work = argv[++i];
            else {
                std::fprintf(stderr, "usage: %s %s\n", argv[0], kUsage);
                return false;
            }
        }
        return true;
    }
};

class NorvoService {
public:
    std::filesystem::path work, share, backup, prog;
    std::string buildDir, state;
    uint16_t ftpPort = 0, econnPort = 0;
    bool tls = false;  // TLS on the control and data connections
    // The first port of the passive range. Without a range every PASV listens on a port the
    // system chooses, and back-to-back runs slow down as closed connections fill the
    // ephemeral range in TIME_WAIT; a range's ports are taken again at once.
    uint16_t passivePort = 45000;

    // The folders below work; buildDir is the folder of NorvoSvr and norvo-service.
    NorvoService(const std::filesystem::path& workFolder, const std::string& build)
        : work(workFolder),
          share(workFolder / "share"),
          backup(workFolder / "backup"),
          prog(workFolder / "prog"),
          buildDir(build),
          state((workFolder / "state").string()) {
        namespace fs = std::filesystem;
        fs::create_directories(share);
        fs::create_directories(backup);
        fs::create_directories(state);
        for (const fs::path& p : {work, share, backup})
            fs::permissions(p, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    }
    ~NorvoService() { stop(); }

    bool start() {
        namespace fs = std::filesystem;
        ftpPort = freePort();
        econnPort = freePort();
        const uint16_t v6 = freePort(), http = freePort();
        fs::create_directories(prog / "config");
        fs::copy_file(buildDir + "/NorvoSvr", prog / "NorvoSvr",
                      fs::copy_options::overwrite_existing);
        const std::string cert = (prog / "config/sslcert.pem").string(),
                          key = (prog / "config/sslkey.pem").string();
        if (tls &&
            sh("openssl req -x509 -newkey rsa:2048 -days 2 -nodes -subj /CN=localhost -keyout '" +
               key + "' -out '" + cert + "' >/dev/null 2>&1") != 0)
            return false;
        writeText(prog / "config/set.ini",
                  "[Norvo_config]\nVersion_number=1\n"
                  "[Norvo_ftp]\nService_enablev4=1\nService_enablev6=0\nMax_users=64\n"
                  "Service_portv4=" +
                      std::to_string(ftpPort) + "\nService_portv6=" + std::to_string(v6) +
                      "\n"
                      "Service_ipv4tls=" +
                      (tls ? "1" : "0") +
                      "\nService_ipv6tls=0\nImplicit_mode=0\n"
                      "Basic_dataport=" +
                      std::to_string(passivePort) +
                      "\n"
                      "[Tls_config]\nTLS_certificatefile=" +
                      cert + "\nTls_privatekeyfile=" + key +
                      "\n"
                      "[Norvo_extend]\nLog_level=0\nEcon_portv4=" +
                      std::to_string(econnPort) + "\nEcon_portv6=" + std::to_string(econnPort) +
                      "\n"
                      "[Norvo_http]\nService_enablev4=0\nService_enablev6=0\nService_portv4=" +
                      std::to_string(http) + "\nEnable_httpsv4=0\nEnable_httpsv6=0\n");
        writeText(prog / "config/myshare.txt",
                  ";;Norvo resource file\r\n\r\n0:0:0:0*bench*" + share.string() + "\r\n");
        writeText(
            prog / "config/myaccount.ini",
            "[Norvo_Account_File]\nVersion_int=2\n[User_admin]\nActive_Mode=1\nAccess_Level=10\n"
            "Access_OutLevel=10\nAccess_share=1\nAccess_upload=1\nUser_Name=admin\nPass_Word=" +
                std::string(kNorvoPass) + "\nBackup_dir=" + backup.string() + "\n");
        stop();
        if (sh(env() + " " + tool() + " install '" + (prog / "NorvoSvr").string() +
               "' demand >/dev/null 2>&1") != 0)
            return false;
        started_ = true;
        if (sh(env() + " " + tool() + " start >/dev/null 2>&1") != 0) return false;
        return waitPort(ftpPort, 20000);
    }

    void stop() {
        if (!started_) return;
        sh(env() + " " + tool() + " stop >/dev/null 2>&1; " + env() + " " + tool() +
           " remove >/dev/null 2>&1");
        started_ = false;
    }

private:
    std::string env() const {
        return "NORVO_SERVICE_STATE_DIR='" + state + "' NORVO_LISTEN_LOOPBACK=1";
    }
    std::string tool() const { return "'" + buildDir + "/norvo-service'"; }
    bool started_ = false;
};

// The client engine logged in to the service: slot 0 and the transfer slot 1.
class EngineClient {
public:
    ZR_QornClient engine;

    // Extended connections (CONN, CONS with TLS) when fixed, else PASV (with PROT P); backup
    // mode for uploads; the disk thread and the block check values as asked.
    bool connect(const NorvoService& svc, bool fixed, bool backup, bool diskIo = false,
                 bool jointCheck = false) {
        engine.dataFolder = (svc.work / "engine-data").string();
        std::filesystem::create_directories(engine.dataFolder);
        engine.SetServerPara("127.0.0.1", kNorvoUser, kNorvoPass, "", svc.tls, fixed, svc.ftpPort,
                             0, backup, svc.tls, false, svc.tls);
        engine.jointCheckOption = jointCheck ? 1 : 0;
        engine.diskIoOption = diskIo ? 1 : 0;
        if (engine.Login(engine.slot(0)) != 1 || engine.Login(slot()) != 1) {
            std::fprintf(stderr, "engine log-in: %s\n", slot()->errorText);
            return false;
        }
        if (diskIo) {
            slot()->diskIo = std::make_unique<ZR_AsyncFileRW>();
            if (!slot()->diskIo->Start()) return false;
        }
        return true;
    }
    ~EngineClient() {
        if (engine.slot(1) && slot()->diskIo) slot()->diskIo.reset();
    }
    ZR_QornClient_Slot* slot() { return engine.slot(1); }
    // Prints the slot's error text for a failed step.
    void failed(const char* what) { std::fprintf(stderr, "%s: %s\n", what, slot()->errorText); }
};

}  // namespace bench

// Test fixture: the real NorvoSvr, run as a service through norvo-service, in a folder of its
// own, on free loopback ports.
//
//   norvo_test::ServiceSandbox box;            // temp folder with NorvoSvr and config/
//   box.set("Norvo_ftp", "Max_users", "2");    // optional: change set.ini before the start
//   ASSERT_TRUE(box.startRunning());           // install + start + wait for RUNNING
//   auto c = box.connect(false);               // control connection to 127.0.0.1 (true: ::1)
//   std::string welcome = box.readLine(c.get());
//   box.stopService();                         // stop; the destructor also stops and removes
//
// Layout under <build>/testtmp/svc-XXXXXX/:
//   prog/NorvoSvr          the built program, hard-linked (copied when that fails): the service
//                          takes its program folder from /proc/self/exe, so a symbolic link
//                          would point back into the build folder
//   prog/config/           set.ini, myaccount.ini, myshare.txt (and the logs, the report)
//   demo/                  the folder the default share "demo" serves (holds hello.txt)
//   backup/                an empty folder for an account's backup folder
//   state/                 the service manager's state folder (NORVO_SERVICE_STATE_DIR)
//   log.sock               a syslog peer that receives the service's event-log entries
//
// The service runs with NORVO_LISTEN_LOOPBACK=1, so every listener binds 127.0.0.1 / ::1
// only. The default set.ini switches TLS off (no certificate needed), sets Log_level 1 and
// free ports for FTP (IPv4 and IPv6), Econn and HTTP; makeCertificate() adds a self-signed
// certificate and key for tests that switch TLS on. The default account is "admin" with
// password kAdminPassword (administrator, level 10).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/eventlog.h"

namespace norvo_test {

#ifdef NORVO_BUILD_DIR
inline std::string norvoBuildDir() {
    return NORVO_BUILD_DIR;
}
#else
inline std::string norvoBuildDir() {
    return ".";
}
#endif

inline constexpr char kAdminUser[] = "admin";
inline constexpr char kAdminPassword[] = "Sandbox-pass-1";

// A TCP port free at this moment on both 127.0.0.1 and ::1, below the system's ephemeral
// range (so no outgoing connection or port-0 listener takes it before the service binds it),
// not handed out before by this process and claimed against every other test program of the
// machine until this process ends; with count, the first of that many such ports in a row.
// 0 when none was found.
uint16_t freeLoopbackPort(int count = 1);

struct ProcessResult {
    int exitCode = -1;  // the exit status; -1 when it could not run or was killed
    std::string out;
    std::string err;
};
// Runs a program from an argument list (no shell) with extra "NAME=value" environment
// entries; kills it after timeoutMs.
ProcessResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv = {}, uint32_t timeoutMs = 60000);

// Owns a connected socket.
class Connection {
public:
    Connection() = default;
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection();
    Connection(Connection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Connection& operator=(Connection&& o) noexcept;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A unix datagram socket that receives syslog entries.
class SyslogPeer {
public:
    explicit SyslogPeer(std::string path);
    ~SyslogPeer();
    const std::string& path() const { return receiver_.path(); }
    // Every entry received so far (entries keep arriving in the background of the kernel
    // queue; call again to collect more).
    const std::vector<std::string>& entries(uint32_t waitMs = 0);
    // Waits up to waitMs for an entry containing text; true and the entry when found.
    bool waitFor(const std::string& text, uint32_t waitMs, std::string* entry = nullptr);

private:
    void drain(uint32_t waitMs);
    platform::EventLogReceiver receiver_;
    std::vector<std::string> entries_;
};

struct ServicePorts {
    uint16_t ftpV4 = 0, ftpV6 = 0;
    uint16_t implicitV4 = 0, implicitV6 = 0;
    uint16_t econnV4 = 0, econnV6 = 0;
    uint16_t httpV4 = 0, httpV6 = 0, httpsV4 = 0, httpsV6 = 0;
};

class ServiceSandbox {
public:
    explicit ServiceSandbox(const std::string& buildDir = norvoBuildDir());
    ~ServiceSandbox();
    ServiceSandbox(const ServiceSandbox&) = delete;
    ServiceSandbox& operator=(const ServiceSandbox&) = delete;

    bool ok() const { return ok_; }  // the folder was made
    const std::string& root() const { return root_; }
    const std::string& programFolder() const { return prog_; }  // ends in '/'
    std::string programPath() const { return prog_ + "NorvoSvr"; }
    std::string configPath(const std::string& name) const { return prog_ + "config/" + name; }
    const std::string& demoFolder() const { return demo_; }
    // An empty folder beside prog/ for an account's backup folder (outside the installation:
    // install and startService hand it over as an administrator would).
    const std::string& backupFolder() const { return backup_; }
    const std::string& stateDir() const { return state_; }
    const ServicePorts& ports() const { return ports_; }
    SyslogPeer& syslog() { return *syslog_; }

    // set.ini: the value of key in section (replaces the default or an earlier value);
    // unset removes a key; written by writeConfig, which startService calls.
    void set(const std::string& section, const std::string& key, const std::string& value);
    void unset(const std::string& section, const std::string& key);
    bool writeConfig();
    std::string configText() const;  // the set.ini text writeConfig writes
    bool writeFile(const std::string& path, const std::string& text);
    bool writeAccounts(const std::string& text);  // config/myaccount.ini
    // The start of an account file with the administrator "admin" (kAdminPassword, level 10,
    // uploads allowed) whose backup folder is backupDir; further sections may follow.
    static std::string adminAccountText(const std::string& backupDir);
    bool writeShares(const std::string& text);  // config/myshare.txt
    // A self-signed certificate and key (openssl tool) as config/sslcert.pem and
    // config/sslkey.pem, key encrypted with passPhrase (empty: not encrypted); sets the three
    // Tls_config keys.
    bool makeCertificate(const std::string& passPhrase = "Norvo1234");
    // Removes config/ (for the test of a start without it); writeConfig then does nothing.
    void removeConfigDir();

    // norvo-service with this sandbox's environment.
    ProcessResult tool(const std::vector<std::string>& args, uint32_t timeoutMs = 90000);
    // The user the service is installed with, before install: "" (the default) for
    // norvo-service's own, the system user "norvo", as an installation runs it. What a test
    // puts into the service's folders as root belongs to root until giveFolders (or the next
    // startService) gives it to that user; the confinement applies whatever the user.
    void setUser(const std::string& user) { user_ = user; }
    // Hands over the sandbox's own folders outside the installation first, as an
    // administrator does (install refuses them otherwise).
    bool install();
    // As root: gives the service's user its folders as they are configured now (install
    // does so once; startService again after each writeConfig).
    void giveFolders();
    // As root, what an administrator does for the folders outside the installation that the
    // service writes, as the files in config/ name them now: hands over those of the sandbox
    // (chown -R), nothing else.
    void handOverOwnFolders();
    // Writes set.ini first (unless config/ was removed); true when the service then runs
    // (norvo-service start waits for that).
    bool startService();
    bool stopService();
    bool removeService();
    // Query: the state word ("RUNNING", "STOPPED", ...) and the exit code; "" on failure.
    std::string queryState(uint32_t* exitCode = nullptr);
    bool waitState(const std::string& state, uint32_t timeoutMs, uint32_t* exitCode = nullptr);
    // install (once) + start + RUNNING within the wait hint (21 s).
    bool startRunning();
    // Process id of the running service from the manager's status record; 0 when none.
    int servicePid() const;

    // Contents of a file; "" when it cannot be read.
    static std::string readFile(const std::string& path);

    // A control connection to the service's FTP port (127.0.0.1, or ::1 when v6); port 0
    // means the default FTP port of that family. Invalid when the connect failed.
    Connection connect(bool v6, uint16_t port = 0);
    // The same to 127.0.0.1 from another loopback address (host order, 127.x.y.z), so that a
    // test can stand for several clients.
    Connection connectFrom(uint32_t source, uint16_t port = 0);
    // One line (up to and without LF; a CR before it is kept) read within timeoutMs; false on
    // time-out or when the peer closed first.
    static bool readLine(int fd, std::string& line, uint32_t timeoutMs = 10000);
    static bool sendText(int fd, const std::string& text);
    // True when the peer closes the connection (or resets it) within timeoutMs without
    // sending anything.
    static bool closedWithoutData(int fd, uint32_t timeoutMs = 5000);

    // Extra environment entries ("NAME=value") given to norvo-service (and so to the
    // service).
    std::vector<std::string> extraEnv;
    // A program and its arguments that norvo-service (and so the service) runs under; empty:
    // none.
    std::vector<std::string> toolPrefix;
    // Has the service run without the capabilities that let root open any file
    // (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, dropped from the bounding set by setpriv), so
    // that a test run as root meets file modes as an ordinary user does: a file of mode 0000,
    // or one of another owner without rights for others, cannot be opened. Nothing to drop
    // when the tests do not run as root.
    void withoutFileOverride();
    // Everything norvo-service gets besides the caller's environment: the state folder, the
    // loopback switch, the syslog peer, a system bus that does not exist (unless extraEnv
    // names one in DBUS_SYSTEM_BUS_ADDRESS) and extraEnv; for programs that drive the service
    // manager themselves.
    std::vector<std::string> serviceEnvironment() const;

private:
    bool ok_ = false;
    bool installed_ = false;
    std::string user_;
    bool configRemoved_ = false;
    std::string root_, prog_, demo_, backup_, state_;
    std::string toolPath_;
    ServicePorts ports_;
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> ini_;
    std::unique_ptr<SyslogPeer> syslog_;
};

}  // namespace norvo_test

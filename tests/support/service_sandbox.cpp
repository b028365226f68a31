#include "tests/support/service_sandbox.h"

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/childprocess.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/misc.h"
#include "platform/norvoservice.h"
#include "platform/random.h"
#include "platform/servicemanager.h"
#include "platform/serviceuser.h"
#include "platform/socket.h"

namespace norvo_test {

namespace fs = std::filesystem;

namespace {

uint64_t nowMs() {
    return platform::tickCount64();
}

// First port of the system's ephemeral range (32768 when it cannot be read).
uint32_t ephemeralPortStart() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    uint32_t low = 0;
    return (in >> low) && low > 1024 && low < 65536 ? low : 32768;
}

std::string accountsText() {
    std::string t =
        "[Norvo_Account_File]\r\nVersion_int=2\r\n"
        "[User_admin]\r\nActive_Mode=1\r\nUser_Name=admin\r\nPass_Word=";
    t += kAdminPassword;
    t += "\r\nAccess_Level=10\r\nAccess_OutLevel=10\r\nAccess_share=1\r\nAccess_upload=1\r\n";
    return t;
}

// Claims port for the rest of this process: false when another live process holds it. A
// claim is a socket bound to an abstract local name ("norvo-test-port-N"), which the system
// lets one socket hold at a time and frees when the process ends, however it ends. Abstract
// names belong to the network, not to a file system, so test runs in other roots on the same
// machine, whose ports share the same loopback, see each other's claims; so does a test that
// has drawn its ports and not yet started its service.
bool claimPort(uint16_t port, std::vector<int>& claims) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return true;  // no claim to make: the bind checks alone decide
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const int n =
        std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "norvo-test-port-%u", unsigned(port));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&a), length) != 0) {
        ::close(s);
        return false;
    }
    claims.push_back(s);
    return true;
}

// Whether port can be listened on now on both 127.0.0.1 and ::1.
bool listenableOnBoth(uint16_t port) {
    platform::SocketHolder v4(platform::listenTcp(platform::AddressFamily::kIpv4, true, port, 1));
    if (!v4) return false;
    platform::SocketHolder v6(platform::listenTcp(platform::AddressFamily::kIpv6, true, port, 1));
    return static_cast<bool>(v6);
}

}  // namespace

uint16_t freeLoopbackPort(int count) {
    static std::mutex m;
    static std::set<uint16_t> given;
    static std::vector<int> claims;  // held until the process ends
    std::lock_guard<std::mutex> g(m);
    if (count < 1) return 0;
    // Ports are drawn below the system's ephemeral range: between this choice and the
    // service's bind, the system never hands them to another test's outgoing connection or
    // passive listener. Ports up to 1024 are refused by the Econn rules.
    const uint32_t lowest = 10000;
    const uint32_t ephemeral = ephemeralPortStart();
    const bool drawn = ephemeral > lowest + 1000 + static_cast<uint32_t>(count);
    for (int attempt = 0; attempt < 400; ++attempt) {
        uint16_t first = 0;
        if (drawn) {
            first = static_cast<uint16_t>(lowest +
                                          platform::random64() %
                                              (ephemeral - lowest - static_cast<uint32_t>(count)));
        } else {
            // No room below the ephemeral range: a port the system picks.
            platform::SocketHolder probe(
                platform::listenTcp(platform::AddressFamily::kIpv4, true, 0, 1, &first));
            if (!probe || first > 65535 - count) continue;
        }
        if (first <= 1024) continue;
        bool free = true;
        // Each port of the stretch: not handed out before here, claimed against the other
        // test programs, and free of listeners now.
        for (int k = 0; k < count && free; ++k) {
            const auto port = static_cast<uint16_t>(first + k);
            free = !given.count(port) && claimPort(port, claims) && listenableOnBoth(port);
            if (free) given.insert(port);
        }
        if (free) return first;
    }
    return 0;
}

ProcessResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, uint32_t timeoutMs) {
    platform::ProgramResult p = platform::runProgram(argv, extraEnv, timeoutMs);
    ProcessResult r;
    r.exitCode = p.exitCode;
    r.out = std::move(p.out);
    r.err = std::move(p.err);
    return r;
}

Connection::~Connection() {
    if (fd_ >= 0) platform::closeSocket(fd_);
}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) platform::closeSocket(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

SyslogPeer::SyslogPeer(std::string path) : receiver_(std::move(path)) {}

SyslogPeer::~SyslogPeer() = default;

void SyslogPeer::drain(uint32_t waitMs) {
    std::string entry;
    // The first entry may take up to waitMs; the rest are what is already there.
    for (uint32_t wait = waitMs; receiver_.receive(entry, wait); wait = 0)
        entries_.push_back(entry);
}

const std::vector<std::string>& SyslogPeer::entries(uint32_t waitMs) {
    drain(waitMs);
    return entries_;
}

bool SyslogPeer::waitFor(const std::string& text, uint32_t waitMs, std::string* entry) {
    uint64_t deadline = nowMs() + waitMs;
    size_t seen = 0;
    for (;;) {
        drain(0);
        for (; seen < entries_.size(); ++seen)
            if (entries_[seen].find(text) != std::string::npos) {
                if (entry) *entry = entries_[seen];
                return true;
            }
        uint64_t now = nowMs();
        if (now >= deadline) return false;
        drain(static_cast<uint32_t>(std::min<uint64_t>(deadline - now, 100)));
    }
}

namespace {

// True when every folder on the way to path lets other users pass.
bool reachableByOthers(const fs::path& path) {
    std::error_code ec;
    for (fs::path p = fs::absolute(path, ec);; p = p.parent_path()) {
        const fs::perms mode = fs::status(p, ec).permissions();
        if (ec || (mode & fs::perms::others_exec) == fs::perms::none) return false;
        if (p == p.root_path()) return true;
    }
}

}  // namespace

ServiceSandbox::ServiceSandbox(const std::string& buildDir) {
    std::error_code ec;
    // The service's user must reach the sandbox: a build folder it cannot pass (below /root,
    // say) gives the sandbox a place in the temporary folder.
    fs::path base = reachableByOthers(buildDir) ? fs::path(buildDir) / "testtmp"
                                                : fs::temp_directory_path() / "norvo-testtmp";
    fs::create_directories(base, ec);
    std::string templ = (base / "svc-XXXXXX").string();
    std::vector<char> t(templ.begin(), templ.end());
    t.push_back(0);
    if (!::mkdtemp(t.data())) return;
    root_ = t.data();
    // The service runs as its own user (when the tests run as root): it must reach the
    // program and the folders below.
    fs::permissions(root_, fs::perms(0755), ec);
    prog_ = root_ + "/prog/";
    demo_ = root_ + "/demo";
    backup_ = root_ + "/backup";
    state_ = root_ + "/state";
    toolPath_ = (fs::path(buildDir) / "norvo-service").string();
    fs::create_directories(prog_ + "config", ec);
    fs::create_directories(demo_, ec);
    fs::create_directories(backup_, ec);
    fs::create_directories(state_, ec);
    writeFile(demo_ + "/hello.txt", "hello from the demo share\n");

    std::string program = (fs::path(buildDir) / "NorvoSvr").string();
    fs::create_hard_link(program, programPath(), ec);
    if (ec) fs::copy_file(program, programPath(), fs::copy_options::overwrite_existing, ec);
    syslog_ = std::make_unique<SyslogPeer>(root_ + "/log.sock");
    fs::permissions(syslog_->path(), fs::perms(0666), ec);  // the service's user sends to it

    ports_.ftpV4 = freeLoopbackPort();
    ports_.ftpV6 = freeLoopbackPort();
    ports_.implicitV4 = freeLoopbackPort();
    ports_.implicitV6 = freeLoopbackPort();
    ports_.econnV4 = freeLoopbackPort();
    ports_.econnV6 = freeLoopbackPort();
    ports_.httpV4 = freeLoopbackPort();
    ports_.httpV6 = freeLoopbackPort();
    ports_.httpsV4 = freeLoopbackPort();
    ports_.httpsV6 = freeLoopbackPort();
    auto p = [](uint16_t v) { return std::to_string(v); };

    set("Norvo_config", "Version_number", "1");
    set("Norvo_global", "Debug_mode", "0");
    set("Norvo_ftp", "Service_enablev4", "1");
    set("Norvo_ftp", "Service_enablev6", "1");
    set("Norvo_ftp", "Service_portv4", p(ports_.ftpV4));
    set("Norvo_ftp", "Service_portv6", p(ports_.ftpV6));
    set("Norvo_ftp", "Service_ipv4tls", "0");
    set("Norvo_ftp", "Service_ipv6tls", "0");
    set("Norvo_ftp", "Implicit_mode", "0");
    set("Norvo_ftp", "Service_implicitv4", p(ports_.implicitV4));
    set("Norvo_ftp", "Service_implicitv6", p(ports_.implicitV6));
    set("Norvo_ftp", "Max_users", "16");
    set("Norvo_extend", "Econ_portv4", p(ports_.econnV4));
    set("Norvo_extend", "Econ_portv6", p(ports_.econnV6));
    set("Norvo_extend", "Log_level", "1");
    set("Norvo_option", "Ftp_shakecode", "0");
    set("Norvo_option", "Make_reportfile", "1");
    set("Norvo_http", "Service_portv4", p(ports_.httpV4));
    set("Norvo_http", "Service_portv6", p(ports_.httpV6));
    set("Norvo_http", "Service_sslv4port", p(ports_.httpsV4));
    set("Norvo_http", "Service_sslv6port", p(ports_.httpsV6));
    set("Norvo_http", "Enable_httpsv4", "0");
    set("Norvo_http", "Enable_httpsv6", "0");

    writeAccounts(accountsText());
    writeShares(std::string(";;Norvo resource file\r\n\r\n") + "0:0:0:0*demo*" + demo_ + "\r\n");
    ok_ = fs::exists(programPath()) && ports_.httpsV6 != 0;
}

int ServiceSandbox::servicePid() const {
    std::istringstream in(readFile(state_ + "/Norvo_Service.status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("pid=", 0) == 0) return std::atoi(line.c_str() + 4);
    return 0;
}

ServiceSandbox::~ServiceSandbox() {
    if (!root_.empty()) {
        std::string state = queryState();
        if (!state.empty() && state != "STOPPED" && !stopService()) {
            // A service that cannot take the stop control is not left running behind a test.
            int pid = servicePid();
            if (pid > 0) platform::killProcess(pid);
            waitState("STOPPED", 5000);
        }
        if (installed_) removeService();
        std::error_code ec;
        if (!std::getenv("NORVO_KEEP_SANDBOX")) fs::remove_all(root_, ec);
    }
}

void ServiceSandbox::set(const std::string& section, const std::string& key,
                         const std::string& value) {
    for (auto& s : ini_) {
        if (s.first != section) continue;
        for (auto& kv : s.second)
            if (kv.first == key) {
                kv.second = value;
                return;
            }
        s.second.emplace_back(key, value);
        return;
    }
    ini_.push_back({section, {{key, value}}});
}

void ServiceSandbox::unset(const std::string& section, const std::string& key) {
    for (auto& s : ini_)
        if (s.first == section)
            for (auto it = s.second.begin(); it != s.second.end(); ++it)
                if (it->first == key) {
                    s.second.erase(it);
                    return;
                }
}

std::string ServiceSandbox::configText() const {
    std::string t;
    for (const auto& s : ini_) {
        t += "[" + s.first + "]\r\n";
        for (const auto& kv : s.second) t += kv.first + "=" + kv.second + "\r\n";
    }
    return t;
}

bool ServiceSandbox::writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

bool ServiceSandbox::writeConfig() {
    if (configRemoved_) return true;
    return writeFile(configPath("set.ini"), configText());
}

bool ServiceSandbox::writeAccounts(const std::string& text) {
    return writeFile(configPath("myaccount.ini"), text);
}

bool ServiceSandbox::writeShares(const std::string& text) {
    return writeFile(configPath("myshare.txt"), text);
}

bool ServiceSandbox::makeCertificate(const std::string& passPhrase) {
    std::vector<std::string> args = {"/usr/bin/openssl",
                                     "req",
                                     "-x509",
                                     "-newkey",
                                     "rsa:2048",
                                     "-days",
                                     "2",
                                     "-subj",
                                     "/CN=localhost",
                                     "-keyout",
                                     configPath("sslkey.pem"),
                                     "-out",
                                     configPath("sslcert.pem")};
    if (passPhrase.empty()) {
        args.push_back("-nodes");
    } else {
        args.push_back("-passout");
        args.push_back("pass:" + passPhrase);
    }
    ProcessResult r = runProgram(args, {}, 60000);
    if (r.exitCode != 0) return false;
    set("Tls_config", "TLS_certificatefile", configPath("sslcert.pem"));
    set("Tls_config", "Tls_privatekeyfile", configPath("sslkey.pem"));
    if (!passPhrase.empty()) set("Tls_config", "Tls_privatekeypass", passPhrase);
    return true;
}

void ServiceSandbox::removeConfigDir() {
    std::error_code ec;
    fs::remove_all(prog_ + "config", ec);
    configRemoved_ = true;
}

std::vector<std::string> ServiceSandbox::serviceEnvironment() const {
    std::vector<std::string> env = {"NORVO_SERVICE_STATE_DIR=" + state_, "NORVO_LISTEN_LOOPBACK=1",
                                    "NORVO_SYSLOG_SOCKET=" + syslog_->path()};
    // The service's keep-awake request never reaches the machine's logind: unless the test
    // gives a bus of its own, the system bus is a socket that does not exist.
    bool busGiven = false;
    for (const auto& e : extraEnv)
        busGiven = busGiven || e.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0;
    if (!busGiven) env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root_ + "/no-system-bus");
    for (const auto& e : extraEnv) env.push_back(e);
    return env;
}

ProcessResult ServiceSandbox::tool(const std::vector<std::string>& args, uint32_t timeoutMs) {
    std::vector<std::string> argv = toolPrefix;
    argv.push_back(toolPath_);
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, serviceEnvironment(), timeoutMs);
}

void ServiceSandbox::withoutFileOverride() {
    if (::geteuid() == 0)
        toolPrefix = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"};
}

void ServiceSandbox::handOverOwnFolders() {
    if (!platform::isUserAdmin()) return;
    platform::ServiceUser user;
    std::string why;
    const std::string name = user_.empty() ? platform::kNorvoServiceUser : user_;
    if (platform::makeServiceUser(name, user, why) != 0 || user.isRoot()) return;
    platform::ServiceFolders folders;
    if (!platform::askServiceFolders(programPath(), folders, why)) return;
    // The administrator's part: "chown -R" on the folders of the sandbox outside the
    // installation that the service writes, and nothing outside the sandbox.
    for (const std::string& folder : folders.writable)
        if (folder.rfind(root_ + "/", 0) == 0 && folder.rfind(prog_, 0) != 0 &&
            folder.rfind(state_, 0) != 0 && fs::is_directory(folder))
            platform::giveTreeTo(folder, user.uid, user.gid);
}

bool ServiceSandbox::install() {
    if (installed_) return true;
    handOverOwnFolders();
    std::vector<std::string> args = {"install", programPath(), "demand"};
    if (!user_.empty()) args.insert(args.end(), {"--user", user_});
    installed_ = tool(args).exitCode == 0;
    return installed_;
}

void ServiceSandbox::giveFolders() {
    if (!installed_ || !platform::isUserAdmin()) return;
    handOverOwnFolders();
    platform::ServiceManager sm(state_);
    platform::ServiceConfig config;
    if (sm.queryConfig(platform::kNorvoServiceName, config) == platform::kServiceOk)
        sm.giveFolders(config);
}

bool ServiceSandbox::startService() {
    writeConfig();
    // What the test wrote since the install belongs to the service's user as an install
    // would have made it.
    giveFolders();
    return tool({"start"}).exitCode == 0;
}

bool ServiceSandbox::stopService() {
    return tool({"stop"}).exitCode == 0;
}

bool ServiceSandbox::removeService() {
    bool ok = tool({"remove"}).exitCode == 0;
    if (ok) installed_ = false;
    return ok;
}

std::string ServiceSandbox::queryState(uint32_t* exitCode) {
    // query exits 0 only for a running service (3 stopped, 1 pending, 4 not installed).
    ProcessResult r = tool({"query"});
    if (r.exitCode < 0 || r.exitCode == 4) return std::string();
    std::istringstream in(r.out);
    std::string word, w1, w2;
    uint32_t code = 0;
    in >> word >> w1 >> w2 >> code;
    if (exitCode) *exitCode = code;
    return word;
}

bool ServiceSandbox::waitState(const std::string& state, uint32_t timeoutMs, uint32_t* exitCode) {
    // The wait reads the state in this process, as the tool reads it: a run of the tool a
    // poll costs a program start (several times that under the sanitizers) on the processors
    // the service needs. The answer is the tool's own.
    platform::ServiceManager sm(state_);
    const uint64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        platform::ServiceStatus st;
        const bool seen = sm.query(platform::kNorvoServiceName, st) == platform::kServiceOk &&
                          state == platform::serviceStateWord(st.currentState);
        if ((seen || nowMs() >= deadline) && queryState(exitCode) == state) return true;
        if (nowMs() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ServiceSandbox::startRunning() {
    if (!install()) return false;
    if (!startService()) return false;
    return waitState("RUNNING", 21000);
}

std::string ServiceSandbox::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Connection ServiceSandbox::connect(bool v6, uint16_t port) {
    if (port == 0) port = v6 ? ports_.ftpV6 : ports_.ftpV4;
    const auto family = v6 ? platform::AddressFamily::kIpv6 : platform::AddressFamily::kIpv4;
    platform::SocketHolder s(platform::createTcpSocket(family));
    if (!s || !platform::connectSocket(s.get(), platform::loopbackAddress(family, port)))
        return Connection();
    return Connection(s.release());
}

std::string ServiceSandbox::adminAccountText(const std::string& backupDir) {
    return "[Norvo_Account_File]\r\nVersion_int=2\r\n[User_admin]\r\nActive_Mode=1\r\nUser_Name="
           "admin\r\nPass_Word=" +
           std::string(kAdminPassword) +
           "\r\nAccess_Level=10\r\nAccess_OutLevel=10\r\nAccess_share=1\r\nAccess_upload="
           "1\r\nBackup_dir=" +
           backupDir + "\r\n";
}

Connection ServiceSandbox::connectFrom(uint32_t source, uint16_t port) {
    if (port == 0) port = ports_.ftpV4;
    platform::SocketHolder s(platform::createTcpSocket(platform::AddressFamily::kIpv4));
    if (!s || !platform::bindSocket(s.get(), platform::ipv4Address(source, 0)) ||
        !platform::connectSocket(s.get(),
                                 platform::loopbackAddress(platform::AddressFamily::kIpv4, port)))
        return Connection();
    return Connection(s.release());
}

bool ServiceSandbox::readLine(int fd, std::string& line, uint32_t timeoutMs) {
    line.clear();
    uint64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        uint64_t now = nowMs();
        if (now >= deadline) return false;
        if (platform::waitReadable(fd, static_cast<uint32_t>(deadline - now)) !=
            platform::kWaitReady)
            return false;
        char c;
        if (platform::recvSome(fd, &c, 1) <= 0) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
}

bool ServiceSandbox::sendText(int fd, const std::string& text) {
    return platform::sendAll(fd, text.data(), text.size(), 10000);
}

bool ServiceSandbox::closedWithoutData(int fd, uint32_t timeoutMs) {
    if (platform::waitReadable(fd, timeoutMs) != platform::kWaitReady) return false;
    char c;
    int64_t got = platform::recvSome(fd, &c, 1);
    return got == 0 || (got < 0 && platform::lastSocketError() == ECONNRESET);
}

}  // namespace norvo_test

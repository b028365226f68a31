// Test fixture code: POSIX calls are used directly here, as the fixture drives programs and
// sockets from outside the service.
#include "tests/support/service_sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

extern char** environ;

namespace norvo_test {

namespace fs = std::filesystem;

namespace {

uint64_t nowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Binds port on the loopback address of a family; the bound port or 0.
uint16_t bindLoopback(int family, uint16_t port, int* keep) {
    int s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int rc;
    if (family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        rc = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        ::close(s);
        return 0;
    }
    sockaddr_storage got{};
    socklen_t len = sizeof got;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&got), &len);
    uint16_t bound = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&got)->sin_port)
                                       : ntohs(reinterpret_cast<sockaddr_in6*>(&got)->sin6_port);
    if (keep)
        *keep = s;
    else
        ::close(s);
    return bound;
}

std::string accountsText() {
    std::string t =
        "[Norvo_Account_File]\r\nVersion_int=2\r\n"
        "[User_admin]\r\nActive_Mode=1\r\nUser_Name=admin\r\nPass_Word=";
    t += kAdminPassword;
    t += "\r\nAccess_Level=10\r\nAccess_OutLevel=10\r\nAccess_share=1\r\nAccess_upload=1\r\n";
    return t;
}

}  // namespace

uint16_t freeLoopbackPort() {
    static std::mutex m;
    static std::set<uint16_t> given;
    std::lock_guard<std::mutex> g(m);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int v4 = -1;
        uint16_t port = bindLoopback(AF_INET, 0, &v4);
        if (port == 0) continue;
        bool v6ok = bindLoopback(AF_INET6, port, nullptr) == port;
        ::close(v4);
        // Ports below 1025 are refused by the Econn rules; handed-out ports are not reused.
        if (!v6ok || port <= 1024 || given.count(port)) continue;
        given.insert(port);
        return port;
    }
    return 0;
}

ProcessResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, uint32_t timeoutMs) {
    ProcessResult r;
    if (argv.empty()) return r;
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& x : extraEnv)
            if (x.substr(0, x.find('=')) == name) overridden = true;
        if (!overridden) env.push_back(entry);
    }
    for (const auto& x : extraEnv) env.push_back(x);
    std::vector<char*> envp, args;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);

    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return r;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argCopy[0].c_str(), &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        r.err = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
        return r;
    }
    uint64_t deadline = nowMs() + timeoutMs;
    pollfd p[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    bool killed = false;
    while (p[0].fd >= 0 || p[1].fd >= 0) {
        uint64_t now = nowMs();
        if (now >= deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        int n = ::poll(p, 2, static_cast<int>(deadline - now));
        if (n < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = ::read(p[i].fd, buf, sizeof buf);
            if (got > 0)
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR) {
                ::close(p[i].fd);
                p[i].fd = -1;
            }
        }
    }
    for (auto& x : p)
        if (x.fd >= 0) ::close(x.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

Connection::~Connection() {
    if (fd_ >= 0) ::close(fd_);
}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

SyslogPeer::SyslogPeer(std::string path) : path_(std::move(path)) {
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (fd_ >= 0 && path_.size() < sizeof a.sun_path) {
        std::memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
}

SyslogPeer::~SyslogPeer() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
}

void SyslogPeer::drain(uint32_t waitMs) {
    if (fd_ < 0) return;
    uint64_t deadline = nowMs() + waitMs;
    for (;;) {
        uint64_t now = nowMs();
        int wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait) <= 0) return;
        char buf[8192];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) entries_.emplace_back(buf, static_cast<size_t>(n));
        waitMs = 0;
        deadline = now;
    }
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

ServiceSandbox::ServiceSandbox(const std::string& buildDir) {
    std::error_code ec;
    fs::path base = fs::path(buildDir) / "testtmp";
    fs::create_directories(base, ec);
    std::string templ = (base / "svc-XXXXXX").string();
    std::vector<char> t(templ.begin(), templ.end());
    t.push_back(0);
    if (!::mkdtemp(t.data())) return;
    root_ = t.data();
    prog_ = root_ + "/prog/";
    demo_ = root_ + "/demo";
    state_ = root_ + "/state";
    toolPath_ = (fs::path(buildDir) / "norvo-service").string();
    fs::create_directories(prog_ + "config", ec);
    fs::create_directories(demo_, ec);
    fs::create_directories(state_, ec);
    writeFile(demo_ + "/hello.txt", "hello from the demo share\n");

    std::string program = (fs::path(buildDir) / "NorvoSvr").string();
    if (::link(program.c_str(), programPath().c_str()) != 0) {
        fs::copy_file(program, programPath(), fs::copy_options::overwrite_existing, ec);
        ::chmod(programPath().c_str(), 0755);
    }
    syslog_ = std::make_unique<SyslogPeer>(root_ + "/log.sock");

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
            if (pid > 0) ::kill(pid, SIGKILL);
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
    std::vector<std::string> args = {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048",
                                     "-days", "2", "-subj", "/CN=localhost",
                                     "-keyout", configPath("sslkey.pem"),
                                     "-out", configPath("sslcert.pem")};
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

std::vector<std::string> ServiceSandbox::environment() const {
    std::vector<std::string> env = {"NORVO_SERVICE_STATE_DIR=" + state_,
                                    "NORVO_LISTEN_LOOPBACK=1",
                                    "NORVO_SYSLOG_SOCKET=" + syslog_->path()};
    for (const auto& e : extraEnv) env.push_back(e);
    return env;
}

ProcessResult ServiceSandbox::tool(const std::vector<std::string>& args, uint32_t timeoutMs) {
    std::vector<std::string> argv = {toolPath_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, environment(), timeoutMs);
}

bool ServiceSandbox::install() {
    if (installed_) return true;
    installed_ = tool({"install", programPath(), "demand"}).exitCode == 0;
    return installed_;
}

bool ServiceSandbox::startService() {
    writeConfig();
    return tool({"start"}).exitCode == 0;
}

bool ServiceSandbox::stopService() { return tool({"stop"}).exitCode == 0; }

bool ServiceSandbox::removeService() {
    bool ok = tool({"remove"}).exitCode == 0;
    if (ok) installed_ = false;
    return ok;
}

std::string ServiceSandbox::queryState(uint32_t* exitCode) {
    ProcessResult r = tool({"query"});
    if (r.exitCode != 0) return std::string();
    std::istringstream in(r.out);
    std::string word, w1, w2;
    uint32_t code = 0;
    in >> word >> w1 >> w2 >> code;
    if (exitCode) *exitCode = code;
    return word;
}

bool ServiceSandbox::waitState(const std::string& state, uint32_t timeoutMs, uint32_t* exitCode) {
    uint64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        if (queryState(exitCode) == state) return true;
        if (nowMs() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return Connection();
    int rc;
    if (v6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_loopback;
        rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        ::close(s);
        return Connection();
    }
    return Connection(s);
}

bool ServiceSandbox::readLine(int fd, std::string& line, uint32_t timeoutMs) {
    line.clear();
    uint64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        uint64_t now = nowMs();
        if (now >= deadline) return false;
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(deadline - now));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char c;
        ssize_t got = ::recv(fd, &c, 1, 0);
        if (got <= 0) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
}

bool ServiceSandbox::sendText(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ServiceSandbox::closedWithoutData(int fd, uint32_t timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeoutMs)) <= 0) return false;
    char c;
    ssize_t got = ::recv(fd, &c, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

}  // namespace norvo_test

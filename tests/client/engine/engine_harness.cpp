/*
 * Drives a client engine from a test and plays the servers it talks to over loopback sockets. On
 * the engine side, callbacks store what they are told under one mutex, and a condition variable
 * wakes the test that posted a task or waits for records. On the server side, an accepting thread
 * gives each connection a worker that runs a script, and the command lines it read are collected
 * when the script ends. Scripts are built in layers: a log-in, then a loop that answers commands
 * until a reply is empty or the connection fails. Data connections use a separate listener that
 * scripts hold by reference, so it must outlive them.
 */
#include "tests/client/engine/engine_harness.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <climits>
#include <cstring>
#include <filesystem>

#include <sys/socket.h>

#include "platform/clock.h"
#include "platform/socket.h"
#include "ftpcheck/jointcheck.h"

namespace engine_test {

// The callbacks are set here, before start() can create a work thread, and capture this. Each
// takes m_ because the test reads the same records from its own thread.
Harness::Harness() {
    engine.dataFolder = data.path().string();
    engine.ThreadLogCallback = [this](int, const char* text, int) {
        std::lock_guard<std::mutex> g(m_);
        logs_.emplace_back(text ? text : "");
    };
    engine.CommonTaskDoneCallback = [this](int32_t id, uint64_t) {
        std::lock_guard<std::mutex> g(m_);
        ++completions_;
        lastDoneId_ = id;
        cv_.notify_all();
    };
    // There is no notify here, since no wait looks at started_; a test has to wait for a
    // completion or a record before it relies on startedSlots().
    engine.TaskStartCallback = [this](int slot, const ZR_QornClient_Taskdata&) {
        std::lock_guard<std::mutex> g(m_);
        started_.push_back(slot);
    };
    engine.TaskRecordCallback = [this](int, const ZR_QornClient_Taskdata& t) {
        std::lock_guard<std::mutex> g(m_);
        records_.push_back(t);
        cv_.notify_all();
    };
}

// The engine must stop in the destructor body: the mutex and the vectors are declared after it and
// so are destroyed before it, and a late callback would touch dead members.
Harness::~Harness() {
    engine.StopAll();
}

void Harness::server(const std::string& address, uint16_t port, const std::string& user,
                     const std::string& password, bool tls, bool fixed, bool backup,
                     const std::string& respcode) {
    // An empty password is passed as "x". The single tls value fills three arguments, so a test
    // cannot set them apart through this helper.
    engine.SetServerPara(address.c_str(), user.c_str(), password.empty() ? "x" : password.c_str(),
                         respcode.c_str(), tls, fixed, port, 0, backup, tls, false, tls);
}

bool Harness::start(int count) {
    engine.slotCount = count;
    return engine.StartWorkThreads();
}

int32_t Harness::run(int32_t op, const std::string& first, const std::string& second,
                     int32_t timeout, uint32_t waitMs) {
    std::unique_lock<std::mutex> lock(m_);
    // The count is taken before the post, so a task that ends before the wait begins is not
    // missed: with 3 before and 4 at the wait, the wait returns at once. The condition tests the
    // count and not the id, so runs must not overlap.
    const int before = completions_;
    const int32_t id = engine.NextTaskId();
    // Released for the post, because the completion callback takes m_ too and could otherwise not
    // get through.
    lock.unlock();
    if (!engine.SetCommonTaskPara(op, first.c_str(), second.c_str(), 7, timeout, id))
        return INT32_MIN;
    lock.lock();
    if (!cv_.wait_for(lock, std::chrono::milliseconds(waitMs),
                      [&] { return completions_ > before; }))
        return INT32_MIN;
    return slot0().commonResult;
}

// Takes no lock on the slot, so call it after run() has returned. The string is built from the
// count, which keeps zero bytes in the data.
std::string Harness::listing() {
    const ZR_QornClient_Slot& s = slot0();
    return s.dataBuffer ? std::string(s.dataBuffer.get(), static_cast<size_t>(s.dataCount))
                        : std::string();
}

// Takes no lock itself: logText() locks m_, and a std::mutex must not be locked twice by one
// thread.
bool Harness::logged(const std::string& text) {
    return logText().find(text) != std::string::npos;
}

std::string Harness::logText() {
    std::lock_guard<std::mutex> g(m_);
    std::string all;
    for (const auto& l : logs_) all += l + "\n";
    return all;
}

std::vector<ZR_QornClient_Taskdata> Harness::records() {
    std::lock_guard<std::mutex> g(m_);
    return records_;
}

std::vector<int> Harness::startedSlots() {
    std::lock_guard<std::mutex> g(m_);
    return started_;
}

int Harness::completions() {
    std::lock_guard<std::mutex> g(m_);
    return completions_;
}

// Counts the records since the harness was made, not since this call; to wait for two more after
// three, pass 5.
bool Harness::waitRecords(size_t count, uint32_t waitMs) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::milliseconds(waitMs),
                        [&] { return records_.size() >= count; });
}

std::unique_ptr<norvo_test::ServiceSandbox> makeEngineService(
    int protectLevel, const std::function<void(norvo_test::ServiceSandbox&)>& configure) {
    auto box = std::make_unique<norvo_test::ServiceSandbox>();
    if (!box->ok() || !box->makeCertificate("")) return nullptr;
    box->set("Norvo_ftp", "Service_ipv4tls", "1");
    box->set("Norvo_ftp", "Service_ipv6tls", "1");
    box->set("Norvo_option", "Ftp_shakecode", std::to_string(kShake));
    box->set("Norvo_option", "Command_protect", std::to_string(protectLevel));
    const std::string backup = box->root() + "/backup";
    std::filesystem::create_directories(backup);
    box->writeAccounts(
        std::string("[Norvo_Account_File]\r\nVersion_int=2\r\n[User_admin]\r\nActive_Mode=1\r\n"
                    "User_Name=admin\r\nPass_Word=") +
        norvo_test::kAdminPassword +
        "\r\nAccess_Level=10\r\nAccess_OutLevel=10\r\nAccess_share=1\r\nAccess_upload=1\r\n"
        "User_Respcode=" +
        kRespcode + "\r\nBackup_dir=" + backup + "\r\n");
    // Called after the defaults are written and before the start, so a test can override any of
    // them and the service still starts with the result.
    if (configure) configure(*box);
    if (!box->startRunning()) return nullptr;
    return box;
}

// The caller owns the returned context and frees it. Each call makes a new key and certificate, so
// a client that remembers one certificate sees a different one from the next context.
SSL_CTX* makeServerContext() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (key == nullptr || cert == nullptr) return nullptr;
    // The field counts from zero, so 2 means an X.509 version 3 certificate.
    X509_set_version(cert, 2);
    static std::atomic<long> serial{1};
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // The start lies a minute back so that a small clock difference does not make the certificate
    // not yet valid; it ends a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equal to subject makes it self-signed. Signing comes last because the signature
    // covers all the fields set above.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    // The context holds its own references to both, so these calls drop only the local ones.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

// SSL_free leaves the descriptor open, as SSL_set_fd does not hand over its ownership, so the
// socket is closed separately. After reset() both members are cleared and nothing is done twice.
ScriptConn::~ScriptConn() {
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
    }
    if (fd_ >= 0) platform::closeSocket(fd_);
}

bool ScriptConn::send(const std::string& bytes) {
    if (ssl_) {
        size_t done = 0;
        while (done < bytes.size()) {
            const int n =
                SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    return platform::sendAll(fd_, bytes.data(), bytes.size(), 15000);
}

// Takes a line from pending_ first and reads more only when no line feed is there. What follows
// the line stays for the next call: "USER a\r\nPA" gives "USER a" and keeps "PA". The deadline
// covers the whole line, so slow single bytes do not extend it.
bool ScriptConn::readLine(std::string& line, uint32_t ms) {
    const uint64_t deadline = platform::tickCount64() + ms;
    for (;;) {
        const size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        const uint64_t now = platform::tickCount64();
        if (now >= deadline) return false;
        // Bytes that OpenSSL has already decrypted no longer make the socket readable, so waiting
        // on the descriptor would stall although data is at hand.
        if (!(ssl_ && SSL_pending(ssl_) > 0) &&
            platform::waitReadable(fd_, static_cast<uint32_t>(deadline - now)) !=
                platform::kWaitReady)
            return false;
        char buf[4096];
        const int64_t n =
            ssl_ ? SSL_read(ssl_, buf, sizeof buf) : platform::recvSome(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

std::string ScriptConn::exact(size_t n, uint32_t ms) {
    const uint64_t deadline = platform::tickCount64() + ms;
    while (pending_.size() < n) {
        const uint64_t now = platform::tickCount64();
        if (now >= deadline) break;
        if (!(ssl_ && SSL_pending(ssl_) > 0) &&
            platform::waitReadable(fd_, static_cast<uint32_t>(deadline - now)) !=
                platform::kWaitReady)
            break;
        char buf[65536];
        const int64_t got =
            ssl_ ? SSL_read(ssl_, buf, sizeof buf) : platform::recvSome(fd_, buf, sizeof buf);
        if (got <= 0) break;
        pending_.append(buf, static_cast<size_t>(got));
    }
    // The surplus goes back to later reads: with 12 bytes pending and n 10, 2 remain. After a
    // time-out or close the result is shorter than n, which is how the caller notices.
    const size_t take = std::min(n, pending_.size());
    std::string out = pending_.substr(0, take);
    pending_.erase(0, take);
    return out;
}

// A blank line also returns "", just like a failure, but is recorded in lines_. The command loops
// therefore end on a blank line, and httpServer() uses this to find the end of a request head.
std::string ScriptConn::command(uint32_t ms) {
    std::string l;
    if (!readLine(l, ms)) return "";
    lines_.push_back(l);
    return l;
}

// Call it only after the clear-text reply that announces TLS has been sent; from here on send()
// and the reads go through ssl_. After a failed handshake ssl_ stays set, and the destructor frees
// it.
bool ScriptConn::startTls(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
}

void ScriptConn::reset() {
    // Lingering switched on with a time of zero makes the close drop unsent data and send a reset.
    // It has to be set before the close, and SSL_shutdown is left out so that no orderly TLS end
    // precedes it.
    struct linger lg = {1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    if (ssl_) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    platform::closeSocket(fd_);
    fd_ = -1;
}

// Port 0 lets the system choose, and port_ receives the choice. With accept false no thread takes
// connections, so clients get no further than the listen backlog.
ScriptedServer::ScriptedServer(Script script, bool v6, int backlog, bool accept)
    : script_(std::move(script)) {
    listener_ =
        platform::listenTcp(v6 ? platform::AddressFamily::kIpv6 : platform::AddressFamily::kIpv4,
                            true, 0, backlog, &port_);
    if (accept) acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    finish();
}

std::vector<std::string> ScriptedServer::finish() {
    // The acceptor is joined first, so no worker can be added after the list is taken.
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> w;
    {
        // The workers are swapped out and joined without the lock, because each takes m_ at its
        // end to store its lines; joining under the lock would deadlock. A second call, as from
        // the destructor, finds nothing left to join or close.
        std::lock_guard<std::mutex> g(m_);
        w.swap(workers_);
    }
    for (auto& t : w) t.join();
    if (listener_ >= 0) platform::closeSocket(listener_);
    listener_ = -1;
    return commands();
}

void ScriptedServer::acceptLoop() {
    while (!stop_) {
        // The short wait bounds how long finish() waits for this loop to notice stop_.
        if (platform::waitReadable(listener_, 100) != platform::kWaitReady) continue;
        const int fd = platform::acceptSocket(listener_);
        if (fd < 0) continue;
        // As the real service does: a reply after a reply never waits for a delayed ACK.
        platform::setNoDelay(fd, true);
        std::lock_guard<std::mutex> g(m_);
        // All workers call the same script_, so state it captures must bear concurrent
        // connections. Lines are stored in one piece when a script ends: commands() lacks those of
        // a running script, and connections appear in the order in which they ended.
        workers_.emplace_back([this, fd] {
            ScriptConn c(fd);
            script_(c);
            std::lock_guard<std::mutex> g2(m_);
            commands_.insert(commands_.end(), c.lines().begin(), c.lines().end());
        });
    }
}

std::vector<std::string> ScriptedServer::commands() {
    std::lock_guard<std::mutex> g(m_);
    return commands_;
}

DataListener::DataListener(bool v6, uint16_t port) {
    listener_ =
        platform::listenTcp(v6 ? platform::AddressFamily::kIpv6 : platform::AddressFamily::kIpv4,
                            true, port, 4, &port_);
    if (listener_ < 0) port_ = 0;
}

DataListener::~DataListener() {
    if (listener_ >= 0) platform::closeSocket(listener_);
}

// The caller owns the returned descriptor; wrapping it in a ScriptConn closes it.
int DataListener::accept(uint32_t waitMs) {
    if (platform::waitReadable(listener_, waitMs) != platform::kWaitReady) return -1;
    return platform::acceptSocket(listener_);
}

bool serveLogin(ScriptConn& c, const LoginScript& script) {
    if (!c.send(script.welcome + "\r\n")) return false;
    if (script.tls != nullptr) {
        // The 234 reply goes out in the clear, and only then does the handshake begin; every later
        // step of the log-in is encrypted.
        if (c.command() != "AUTH TLS" || !c.send("234 AUTH command ok\r\n") ||
            !c.startTls(script.tls))
            return false;
    }
    if (c.command().rfind("USER ", 0) != 0) return false;
    if (!c.send("331 User name ok,need password|" + script.userNumbers + "\r\n")) return false;
    const std::string pass = c.command();
    if (pass.rfind("PASA ", 0) != 0 && pass.rfind("PAS6 ", 0) != 0) return false;
    std::string reply = script.passReply;
    // The default reply follows the verb the client chose. The new form carries its ports in
    // hexadecimal: 7e4 is 2020 and 1f90 is 8080.
    if (reply.empty())
        reply = pass.rfind("PASA ", 0) == 0 ? "230 10 1 7e4 1f90 1 0 1 1|*" : "230 Login OK |10 1";
    return c.send(reply + "\r\n");
}

ScriptedServer::Script serveWith(DataListener& dl, Answer answer) {
    return [&dl, answer](ScriptConn& c) {
        if (!serveLogin(c)) return;
        for (;;) {
            const std::string cmd = c.command(20000);
            if (cmd.empty()) return;
            std::string reply;
            if (cmd == "PASV") {
                char r[100];
                // The port is sent as two bytes: 8080 becomes 31,144, since 31 * 256 + 144 = 8080.
                // The address is fixed to IPv4 loopback, so dl should listen there.
                std::snprintf(r, sizeof r, "227 Entering passive mode (127,0,0,1,%u,%u)",
                              dl.port() / 256u, dl.port() % 256u);
                reply = r;
            } else {
                reply = answer(c, cmd);
            }
            // An answer may send earlier lines on c itself and return only the last reply, which
            // gets its CR LF here.
            if (reply.empty() || !c.send(reply + "\r\n")) return;
        }
    };
}

ScriptedServer::Script mapServer(unsigned streamPort, int tls,
                                 std::function<std::string(const std::string&)> answer) {
    LoginScript ls;
    char pass[96];
    // The port is written in hexadecimal, as in the default reply: 8080 becomes 1f90. Because
    // passReply is then not empty, both password verbs get this same line.
    std::snprintf(pass, sizeof pass, "230 10 1 7e4 %x 1 %d 1 1|*", streamPort, tls);
    ls.passReply = pass;
    return [ls, answer](ScriptConn& c) {
        if (!serveLogin(c, ls)) return;
        for (;;) {
            const std::string cmd = c.command(20000);
            if (cmd.empty()) return;
            const std::string reply = answer(cmd);
            if (reply.empty() || !c.send(reply + "\r\n")) return;
        }
    };
}

ScriptedServer::Script httpServer(std::string reply, bool hold) {
    return [reply, hold](ScriptConn& c) {
        for (;;) {
            // Ends at the blank line after the head, but also on a time-out or close; the reply is
            // sent in each case, exactly as given and with no line end added.
            const std::string line = c.command(10000);
            if (line.empty()) break;
        }
        c.send(reply);
        if (hold) {
            std::string ignored;
            c.readLine(ignored, 20000);
        }
    };
}

// The digest covers the text without the bar and the line end. It depends on clientKey, so a
// signature matches the client's only after the JKEY exchange has filled that in.
std::string JointScript::sign(const std::string& text) const {
    char d[72];
    jointLineDigest(text.c_str(), serverValue, clientKey, d);
    return text + "|" + d + "\r\n";
}

// Both dl and js are captured by reference and must outlive the server. The key stored at JKEY is
// the one sign() uses later, so the client has to send JKEY before RETR.
Answer jointAnswers(DataListener& dl, JointScript& js, Answer other) {
    return [&dl, &js, other](ScriptConn& conn, const std::string& cmd) {
        if (cmd.rfind("JKEY ", 0) == 0) {
            std::sscanf(cmd.c_str() + 5, "%" SCNx64, &js.clientKey);
            char r[64];
            std::snprintf(r, sizeof r, "201 %" PRIx64, js.serverValue);
            return std::string(r);
        }
        if (cmd != "RETR *") return other(conn, cmd);
        // Sent directly, as the exchange needs two replies on the control connection. The 226 is
        // returned to the calling loop, which sends it after d has gone out of scope and closed
        // the data connection.
        conn.send("150 ok\r\n");
        ScriptConn d(dl.accept());
        std::string line;
        while (d.readLine(line, 10000)) {
            // EXIT is answered before onLine is asked, so onLine neither sees nor needs to handle
            // it.
            if (line.rfind("EXIT", 0) == 0) {
                d.send(js.sign("200 0 0 0"));
                break;
            }
            if (!js.onLine(js, d, line)) break;
        }
        return std::string("226 joint done");
    };
}

std::string jointField(const std::string& line, int n) {
    // Skips a four-letter verb and its blank. In "VERB 12 abc", n 0 gives "12", and n 1 moves from
    // 5 to 8 and gives "abc"; for the last field find returns npos and substr stops at the end.
    // The field must exist: past the last one, npos + 1 wraps to 0.
    size_t at = 5;
    for (int i = 0; i < n; ++i) at = line.find(' ', at) + 1;
    return line.substr(at, line.find(' ', at) - at);
}

}  // namespace engine_test

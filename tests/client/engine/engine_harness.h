// Test helpers for the client engine: an engine with recording callbacks that runs slot 0's
// common tasks to completion, and a scripted control-protocol server on loopback for what
// the real service never sends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/engine/qornclient.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/temp_folder.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace engine_test {

// An engine whose callbacks record what they are told.
class Harness {
public:
    Harness();
    ~Harness();

    ZR_QornClient engine;
    norvo_test::TempFolder data{"norvo-engine"};  // the engine's data folder (pins)

    // Server settings as the main window writes them.
    void server(const std::string& address, uint16_t port, const std::string& user = "admin",
                const std::string& password = "", bool tls = false, bool fixed = true,
                bool backup = false, const std::string& respcode = "");
    // Starts the work threads for count slots.
    bool start(int count = 1);
    // Posts a common task to slot 0 and waits (up to waitMs) for its completion; the result,
    // or INT32_MIN when the post failed or nothing completed in time.
    int32_t run(int32_t op, const std::string& first = "", const std::string& second = "",
                int32_t timeout = 0, uint32_t waitMs = 60000);
    ZR_QornClient_Slot& slot0() { return *engine.slot(0); }
    std::string listing();  // slot 0's data buffer

    // Records.
    bool logged(const std::string& text);
    std::string logText();
    std::vector<ZR_QornClient_Taskdata> records();
    std::vector<int> startedSlots();
    int completions();
    // Waits until count task records arrived.
    bool waitRecords(size_t count, uint32_t waitMs);

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> logs_;
    std::vector<ZR_QornClient_Taskdata> records_;
    std::vector<int> started_;
    int completions_ = 0;
    int32_t lastDoneId_ = 0;
};

// The real service for the engine's tests: TLS on both families, the shake code kShake, the
// command-protect level given, and the account admin with the response code kRespcode and a
// backup folder <root>/backup. Null when it does not start.
inline constexpr char kRespcode[] = "Rc-Answer-77";
inline constexpr uint64_t kShake = 0x5d1f;
// configure (when given) changes the settings before the start.
std::unique_ptr<norvo_test::ServiceSandbox> makeEngineService(
    int protectLevel, const std::function<void(norvo_test::ServiceSandbox&)>& configure = nullptr);

// A TLS server context with a fresh self-signed certificate for "localhost" (and 127.0.0.1).
SSL_CTX* makeServerContext();

// One accepted connection of the scripted server, blocking with time-outs.
class ScriptConn {
public:
    explicit ScriptConn(int fd) : fd_(fd) {}
    ~ScriptConn();
    int fd() const { return fd_; }
    bool send(const std::string& bytes);
    // One line without CR LF; false on time-out or close.
    bool readLine(std::string& line, uint32_t ms = 15000);
    // Exactly n bytes (fewer on time-out or close), after what readLine kept back.
    std::string exact(size_t n, uint32_t ms = 15000);
    // Reads one command line and returns it ("" on failure); it is also kept in lines().
    std::string command(uint32_t ms = 15000);
    bool startTls(SSL_CTX* ctx);
    // Closes with a reset instead of an orderly close.
    void reset();
    const std::vector<std::string>& lines() const { return lines_; }

private:
    int fd_ = -1;
    SSL* ssl_ = nullptr;
    std::string pending_;
    std::vector<std::string> lines_;
};

// A loopback listener that runs the script on each accepted connection, one thread each.
class ScriptedServer {
public:
    using Script = std::function<void(ScriptConn&)>;
    explicit ScriptedServer(Script script, bool v6 = false, int backlog = 8, bool accept = true);
    ~ScriptedServer();
    uint16_t port() const { return port_; }
    int listener() const { return listener_; }
    // Every command line received over all connections so far.
    std::vector<std::string> commands();
    // Stops accepting, waits until every script has ended and returns every command line.
    std::vector<std::string> finish();

private:
    void acceptLoop();
    Script script_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex m_;
    std::vector<std::thread> workers_;
    std::vector<std::string> commands_;
};

// A passive data listener on loopback for scripted PASV replies.
class DataListener {
public:
    // On the given port (0: any free one); port() is 0 when it could not be bound.
    explicit DataListener(bool v6 = false, uint16_t port = 0);
    ~DataListener();
    uint16_t port() const { return port_; }
    // The accepted connection's descriptor, -1 after waitMs.
    int accept(uint32_t waitMs = 15000);

private:
    int listener_ = -1;
    uint16_t port_ = 0;
};

// The standard log-in of the scripted server: welcome, USER with the given numbers, the
// password step answered with passReply. False when the client left early.
struct LoginScript {
    std::string welcome = "220 Welcome to norvo server 4.30 |0";
    std::string userNumbers = "1a2b 0 0 0 430 0 0 2 5566778899 0 0";
    std::string passReply;   // default: the new-mode reply with ports 2020 / 8080
    SSL_CTX* tls = nullptr;  // AUTH TLS expected first with this server context
};
bool serveLogin(ScriptConn& c, const LoginScript& script = LoginScript());

// Answers one command after the log-in: the reply to send ("" ends the connection).
using Answer = std::function<std::string(ScriptConn&, const std::string&)>;
// A service that logs in and then answers every command with answer(), except PASV, which
// points at the data listener.
ScriptedServer::Script serveWith(DataListener& dl, Answer answer);

// A service that logs in with its stream service at streamPort (with TLS when tls is 1) and
// then answers each command with answer(command) ("" closes the connection).
ScriptedServer::Script mapServer(unsigned streamPort, int tls,
                                 std::function<std::string(const std::string&)> answer);

// A scripted stream service: reads the request head, then sends reply; with hold it waits
// for the client to close.
ScriptedServer::Script httpServer(std::string reply, bool hold = false);

// The joint side of a scripted service: the keys of the JKEY exchange and the answer to each
// line of the joint data connection (false ends the exchange).
struct JointScript {
    uint64_t serverValue = 0x1234567890abull;
    uint64_t clientKey = 0;
    std::function<bool(JointScript&, ScriptConn& data, const std::string& line)> onLine;
    // The text signed and framed as a joint line.
    std::string sign(const std::string& text) const;
};
// Answers JKEY and "RETR *" (the joint exchange over the data listener, EXIT answered, then
// 226); every other command goes to other.
Answer jointAnswers(DataListener& dl, JointScript& js, Answer other);
// The n-th blank-separated field after a joint line's verb.
std::string jointField(const std::string& line, int n);

}  // namespace engine_test

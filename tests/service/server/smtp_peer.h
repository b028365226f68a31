// The mail servers of smtp_peer.py (python3-aiosmtpd) as a test fixture: started with a list
// of NAME=KIND listeners on one loopback host, stopped when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

// Runs the mail servers as a child process and reads back what they received. start spawns the
// script, waits for its ready line and takes the port of each listener from it; only then do
// port() and mails() give useful answers. Mails arrive as files in the shared folder, not over a
// pipe. The child's stdin stays open for as long as it should run, and stop closes it, waits for
// the exit and kills the child if that takes too long.
extern char** environ;

namespace norvo_test {

// The Python that Debian's python3-aiosmtpd belongs to (not a python3 found first on PATH).
inline constexpr char kSystemPython[] = "/usr/bin/python3";

struct ReceivedMail {
    std::string from;
    std::vector<std::string> to;
    // Stays empty when the mail's .env file has no login line.
    std::string login;
    std::string data;  // as the server received it, without the end marker
};

class SmtpPeer {
public:
    SmtpPeer() = default;
    ~SmtpPeer() { stop(); }
    // A copy would hold the same process id and descriptor, and both objects would stop the one
    // child.
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    // Starts the servers (folder: where certificates and mails go); false with error set.
    bool start(const std::string& folder, const std::string& host,
               const std::vector<std::string>& specs) {
        folder_ = folder;
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. If it inherited in[1],
        // closing stdin_ here would not give it an end of input. The copies made by dup2 below
        // stay open.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return failed("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        const std::string log = folder + "/peer.log";
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args = {
            kSystemPython, std::string(NORVO_SOURCE_DIR) + "/tests/service/server/smtp_peer.py",
            folder, host};
        args.insert(args.end(), specs.begin(), specs.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change from here until the
        // spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, kSystemPython, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        // Stored before the first check, so that failed(), through stop(), closes it on the error
        // paths too.
        stdin_ = in[1];
        if (rc != 0) {
            // After a failed spawn the id is unspecified; -1 keeps stop() from waiting for it or
            // killing it.
            pid_ = -1;
            ::close(out[0]);
            return failed("cannot run " + std::string(kSystemPython));
        }
        std::string line;
        // This process has closed its copy of the write end, so a child that dies early ends the
        // read at once instead of after the full 60 seconds.
        const bool ready = readLine(out[0], line, 60000);
        ::close(out[0]);
        if (!ready || line.rfind("ready ", 0) != 0)
            return failed("no ready line: " + readBytes(log));
        // Skips "ready ". A line "ready tls=4001 plain=4002" gives ports_["tls"] = 4001 and
        // ports_["plain"] = 4002; words without "=" are passed over.
        std::istringstream words(line.substr(6));
        for (std::string w; words >> w;) {
            const auto eq = w.find('=');
            if (eq != std::string::npos)
                ports_[w.substr(0, eq)] = static_cast<uint16_t>(std::stoi(w.substr(eq + 1)));
        }
        return true;
    }

    void stop() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        // Makes a second call harmless, and keeps kill from being given -1, which addresses every
        // process it may signal.
        if (pid_ <= 0) return;
        // 500 rounds of 10 ms: about five seconds for the child to leave by itself.
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        // Waits without a limit, since a killed child still has to be collected.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    uint16_t port(const std::string& name) const {
        auto it = ports_.find(name);
        return it == ports_.end() ? 0 : it->second;
    }
    const std::string& error() const { return error_; }
    std::string caFile() const { return folder_ + "/ca.pem"; }

    // The mails received so far, in order; waits up to waitMs for at least `atLeast`.
    std::vector<ReceivedMail> mails(std::size_t atLeast = 0, int waitMs = 5000) const {
        std::vector<ReceivedMail> list;
        // Counts only the sleeps, so slow file reading comes on top of waitMs.
        for (int waited = 0;; waited += 20) {
            // Each round reads the folder afresh; without this, earlier mails would be listed
            // twice.
            list.clear();
            for (int n = 1;; ++n) {
                const std::string base = folder_ + "/mail-" + std::to_string(n);
                // Mails are numbered from 1 without gaps, and the .env file is the sign that one
                // is there. Its .eml is read straight after, so it must be complete by then.
                if (!std::filesystem::exists(base + ".env")) break;
                ReceivedMail m;
                std::istringstream env(readBytes(base + ".env"));
                for (std::string l; std::getline(env, l);) {
                    if (l.rfind("from ", 0) == 0)
                        m.from = l.substr(5);
                    else if (l.rfind("to ", 0) == 0)
                        m.to.push_back(l.substr(3));
                    else if (l.rfind("login ", 0) == 0)
                        m.login = l.substr(6);
                }
                m.data = readBytes(base + ".eml");
                list.push_back(std::move(m));
            }
            // On timeout the shorter list is returned, so callers check the size.
            if (list.size() >= atLeast || waited >= waitMs) return list;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    bool failed(const std::string& why) {
        error_ = why;
        stop();
        return false;
    }
    static bool readLine(int fd, std::string& line, int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char c;
        while (std::chrono::steady_clock::now() < end) {
            // Waiting in slices of 100 ms lets the loop look at its deadline.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            // End of input or an error; line keeps what had come so far.
            if (::read(fd, &c, 1) != 1) return false;
            if (c == '\n') return true;
            line.push_back(c);
        }
        return false;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string folder_;
    std::string error_;
    std::map<std::string, uint16_t> ports_;
};

}  // namespace norvo_test

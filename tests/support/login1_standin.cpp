/*
 * Runs a private message bus as a child process and answers Inhibit calls on it from a background
 * thread. The constructor starts the daemon first, then connects to its socket, publishes the
 * object and claims the name, and each step needs the one before. From then on the thread alone
 * uses the connection, while test threads read the recorded calls and pipe ends under a shared
 * mutex. Whether an inhibitor is held is not stored but read from its pipe at each query.
 */
#include "tests/support/login1_standin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/temp_folder.h"

extern char** environ;

namespace norvo_test {

namespace {

constexpr char kDaemon[] = "/usr/bin/dbus-daemon";
constexpr auto kBusStartLimit = std::chrono::seconds(10);

std::string busConfig(const std::string& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <listen>unix:path=" +
           socket +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\"/>\n"
           "    <allow receive_sender=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

}  // namespace

struct Login1StandIn::Impl {
    TempFolder dir{"norvo-bus"};
    std::string address;
    pid_t daemon = -1;
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    bool serving = false;
    std::thread loop;
    std::atomic<bool> stop{false};
    // Guards calls and watched, which the loop thread fills while test threads read them.
    mutable std::mutex lock;
    std::vector<InhibitCall> calls;
    std::vector<int> watched;  // our end of each inhibitor's pipe

    static int onInhibit(sd_bus_message* m, void* self, sd_bus_error*) {
        Impl& impl = *static_cast<Impl*>(self);
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
        if (r < 0) return r;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return -errno;
        {
            // Recorded before the reply goes out, so a caller that has its descriptor is already
            // counted. The strings belong to the message and are copied here.
            std::lock_guard<std::mutex> g(impl.lock);
            impl.calls.push_back({what, who, why, mode});
            impl.watched.push_back(ends[0]);
        }
        // logind hands out the writing end; the reply carries a copy of it.
        r = sd_bus_reply_method_return(m, "h", ends[1]);
        // Our own copy must go, or the pipe would never hang up and the inhibitor would count as
        // held for ever.
        close(ends[1]);
        return r;
    }

    bool startDaemon() {
        if (!dir.ok()) return false;
        const std::string socket = dir.file("bus");
        const std::string config = dir.file("bus.conf");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the daemon reads it.
        std::ofstream(config) << busConfig(socket);
        const std::string configArg = "--config-file=" + config;
        // With --nofork the spawned pid is the bus itself, which the destructor signals and waits
        // for.
        char* argv[] = {const_cast<char*>(kDaemon), const_cast<char*>(configArg.c_str()),
                        const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // Its complaints (such as a descriptor limit it may not raise) stay in the folder.
        const std::string log = dir.file("bus.log");
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        const int spawned = posix_spawn(&daemon, kDaemon, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling
            // it.
            daemon = -1;
            return false;
        }
        address = "unix:path=" + socket;
        const auto until = std::chrono::steady_clock::now() + kBusStartLimit;
        struct stat st;
        // The socket's appearance is the sign that the bus is up. On a timeout daemon stays set,
        // so the destructor still ends the process.
        while (::stat(socket.c_str(), &st) != 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    bool startStandIn() {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &Impl::onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        // Descriptor passing has to be negotiated before the start, or the "h" reply could not be
        // sent.
        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_negotiate_fds(bus, 1) < 0 ||
            sd_bus_start(bus) < 0)
            return false;
        if (sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", vtable, this) < 0)
            return false;
        // Requested after the object is added, so whoever sees the name finds Inhibit there.
        if (sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) return false;
        loop = std::thread([this] {
            while (!stop.load()) {
                int r;
                // Drains all queued work before waiting. The wait is at most 50 ms, which bounds
                // how long the destructor waits for an idle loop to see stop.
                while ((r = sd_bus_process(bus, nullptr)) > 0) {}
                if (r < 0) break;
                sd_bus_wait(bus, 50'000);
            }
        });
        return true;
    }

    ~Impl() {
        stop = true;
        // The thread must be finished before the connection it uses is released.
        if (loop.joinable()) loop.join();
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
        for (int fd : watched) close(fd);
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            int status;
            waitpid(daemon, &status, 0);
        }
    }
};

Login1StandIn::Login1StandIn(bool serveLogin1) : impl_(std::make_unique<Impl>()) {
    // Without serveLogin1 the bus alone counts as serving; if the daemon fails, serving stays
    // false.
    if (impl_->startDaemon()) impl_->serving = !serveLogin1 || impl_->startStandIn();
}

// Defined here because Impl is incomplete in the header.
Login1StandIn::~Login1StandIn() = default;

bool Login1StandIn::ok() const {
    return impl_->daemon > 0 && impl_->serving;
}

const std::string& Login1StandIn::address() const {
    return impl_->address;
}

std::vector<Login1StandIn::InhibitCall> Login1StandIn::calls() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->calls;
}

int Login1StandIn::heldInhibitors() const {
    std::lock_guard<std::mutex> g(impl_->lock);
    int held = 0;
    // Entries are never removed: after three calls and one released descriptor this returns 2,
    // while calls() still has three.
    for (int fd : impl_->watched) {
        pollfd p{fd, POLLIN, 0};
        // Once every copy of the writing end is closed the pipe reports a hang-up.
        if (poll(&p, 1, 0) == 0 || (p.revents & POLLHUP) == 0) ++held;
    }
    return held;
}

bool Login1StandIn::waitHeld(int count, uint32_t timeoutMs) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Checked before the deadline, so a timeout of 0 still tests once. A count that lasts less
        // than the 10 ms between checks can be missed, and waiting for 0 succeeds at once if
        // nobody has called yet.
        if (heldInhibitors() == count) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace norvo_test

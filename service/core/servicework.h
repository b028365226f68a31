// ZR_ServiceWork: one thread of the service's own that runs, for a confined session thread,
// the few steps the session may ask for but not reach itself: the active data connection
// (sessions make no TCP connection), the snapshot file in the log folder, the start of a
// machine restart. A thread started by a confined thread would be confined as well, so the
// work goes to this thread, which the service starts before any session.
//
//   ZR_ServiceWork work;
//   work.start();
//   bool ok = false;
//   work.run([&] { ok = writeTheFile(); });  // returns once it ran
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/thread.h"

class ZR_ServiceWork {
public:
    ZR_ServiceWork() = default;
    ~ZR_ServiceWork() { stop(); }
    ZR_ServiceWork(const ZR_ServiceWork&) = delete;
    ZR_ServiceWork& operator=(const ZR_ServiceWork&) = delete;

    bool start();
    // Runs what is queued, then ends the thread; later runs fail.
    void stop();
    // Runs work on the service's thread and returns once it ran (false, and nothing run, when
    // the thread is not running). A thread without a confinement of its own runs work itself.
    bool run(const std::function<void()>& work);

private:
    struct Job {
        const std::function<void()>* work = nullptr;
        bool done = false;
    };
    void loop();

    std::mutex lock_;
    std::condition_variable wake_;  // a job queued or the stop
    std::condition_variable done_;  // a job ran
    std::deque<Job*> jobs_;
    bool running_ = false;
    platform::Thread thread_;
};

/*
 * Hands steps from a confined thread to one worker thread and makes the caller wait until its step
 * has run. One mutex guards the job queue and the running flag. One condition variable wakes the
 * worker, the other wakes the callers whose job is done.
 */
#include "service/core/servicework.h"

#include "platform/confinement.h"

namespace {

constexpr std::size_t kServiceWorkStack = 1024u * 1024u;

}  // namespace

bool ZR_ServiceWork::start() {
    std::lock_guard<std::mutex> g(lock_);
    if (running_) return true;
    running_ = true;
    if (!thread_.start([this] { loop(); }, kServiceWorkStack)) {
        running_ = false;
        return false;
    }
    return true;
}

void ZR_ServiceWork::stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!running_) return;
        running_ = false;
    }
    wake_.notify_all();
    // Joined without the lock, because loop() has to take it again to drain the queue and see the
    // stop.
    if (thread_.joinable()) thread_.join();
}

bool ZR_ServiceWork::run(const std::function<void()>& work) {
    if (platform::threadConfinements() == 0) {
        work();
        return true;
    }
    // The job lives on this stack and the queue holds only its address, so this call must not
    // return before done is set.
    Job job;
    job.work = &work;
    std::unique_lock<std::mutex> g(lock_);
    if (!running_) return false;
    jobs_.push_back(&job);
    wake_.notify_one();
    done_.wait(g, [&job] { return job.done; });
    return true;
}

void ZR_ServiceWork::loop() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        wake_.wait(g, [this] { return !jobs_.empty() || !running_; });
        // The queue is tested rather than running_, so jobs queued before a stop still run and
        // their callers are released.
        if (jobs_.empty()) return;
        Job* job = jobs_.front();
        jobs_.pop_front();
        g.unlock();
        (*job->work)();
        g.lock();
        job->done = true;
        done_.notify_all();
    }
}

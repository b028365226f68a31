// The poller of the stream service: parked stream tasks wait here, off the pool, for their
// sockets or their time-outs, and go back to a pool worker when either comes.
#include "service/stream/websvr.h"

#include <algorithm>

#include "platform/clock.h"
#include "service/core/threadpool.h"

namespace {

constexpr unsigned kPollStack = 1024u * 1024u;
// The longest the poller sleeps without looking at the parked tasks' time-outs.
constexpr uint64_t kPollLookMs = 1000;
// A task the pool could not take (every stream worker busy) is offered again after this.
constexpr uint32_t kRepostMs = 2;
constexpr std::size_t kPollBatch = 64;

}  // namespace

bool ZR_WebSvr::startPoller() {
    if (!readySet_.valid()) return false;
    pollStop_ = 0;
    pollWakeAt_ = 0;
    return pollThread_.start([this] { pollThread(); }, kPollStack, false);
}

void ZR_WebSvr::stopPoller() {
    if (!pollThread_.joinable()) return;
    pollStop_.store(1, std::memory_order_release);
    readySet_.wake();
    pollThread_.join();
}

int ZR_WebSvr::parkedCount() const {
    int n = 0;
    for (int i = 0; i < recordCount_; ++i)
        n += sessions_[i].parked.load(std::memory_order_relaxed) != 0;
    return n;
}

void ZR_WebSvr::park(ZR_HttpSession& s) {
    const int fd = s.socket.load();
    const bool known = s.armedSocket == fd;
    s.armedSocket = fd;
    const uint64_t until = platform::tickCount64() + s.waitMs;
    s.parkUntil.store(until, std::memory_order_relaxed);
    const bool write = s.waitWrite != 0;
    // From here another thread may own the task: nothing of s is touched after it. A socket
    // that cannot be armed leaves the task to its time-out.
    s.parked.store(1);
    if (fd != platform::kInvalidSocket) readySet_.arm(fd, write, s.index, known);
    pollBy(until);
}

void ZR_WebSvr::pollBy(uint64_t until) {
    // The poller sleeps until pollWakeAt_; an earlier time-out wakes it. (The poller writes
    // pollWakeAt_ before it looks at `parked`, the parking side the other way round: one of
    // the two sees the other.)
    uint64_t next = pollWakeAt_.load();
    while (until < next && !pollWakeAt_.compare_exchange_weak(next, until)) {}
    if (until < next) readySet_.wake();
}

void ZR_WebSvr::resume(ZR_HttpSession& s) {
    if (threadPool && threadPool->postTask(s.index, kTaskHttp, s.isIpv4 ? 0 : 1, s.tls, this))
        return;
    if (stopping.load() || !threadPool) {
        // No worker will come: the task ends here (it sees its stop flag at once).
        s.stop = 1;
        streamTask(s.index, s.isIpv4 ? 0 : 1, 0, nullptr, this);
        return;
    }
    offerAgain(s);
}

void ZR_WebSvr::offerAgain(ZR_HttpSession& s) {
    const uint64_t until = platform::tickCount64() + kRepostMs;
    s.parkUntil.store(until, std::memory_order_relaxed);
    s.parked.store(1);
    pollBy(until);
}

void ZR_WebSvr::pollThread() {
    uint64_t keys[kPollBatch];
    while (!pollStop_.load(std::memory_order_acquire)) {
        const uint64_t now = platform::tickCount64();
        const uint64_t wakeAt = pollWakeAt_.load(std::memory_order_relaxed);
        const uint32_t timeout = static_cast<uint32_t>(wakeAt > now ? wakeAt - now : 0);
        const int n = readySet_.wait(keys, kPollBatch, timeout);
        for (int i = 0; i < n; ++i) {
            ZR_HttpSession* s = sessionAt(static_cast<int>(keys[i]));
            if (s && s->parked.exchange(0, std::memory_order_acq_rel)) resume(*s);
        }
        // The time-outs: tasks whose wait is over, and when the next one is.
        const uint64_t t = platform::tickCount64();
        uint64_t next = t + kPollLookMs;
        pollWakeAt_.store(next);
        for (int i = 0; i < recordCount_; ++i) {
            ZR_HttpSession& s = sessions_[i];
            if (!s.parked.load()) continue;
            const uint64_t until = s.parkUntil.load(std::memory_order_relaxed);
            if (until <= t && s.parked.exchange(0, std::memory_order_acq_rel)) resume(s);
            // Parked still, or again (offered back, or parked anew by its worker).
            if (s.parked.load()) next = std::min(next, s.parkUntil.load(std::memory_order_relaxed));
        }
        uint64_t planned = pollWakeAt_.load();
        while (next < planned && !pollWakeAt_.compare_exchange_weak(planned, next)) {}
    }
}

#include "platform/thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <limits.h>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>

namespace platform {

static_assert(std::is_same_v<pthread_t, unsigned long>, "pthread_t is kept as unsigned long");

namespace {

// A thread's queue of messages. The owner sleeps on a futex over the count of posts, not on a
// condition variable: a post then costs one wake-up call only when the owner sleeps, and the
// owner takes the queue's lock uncontended after it wakes (a condition variable leaves its
// mutex marked contended after a wait, which costs one more system call at every unlock).
struct Mailbox {
  std::mutex m;
  std::deque<ThreadMessage> queue;
  std::atomic<uint32_t> posts{0};     // moves on after every post, outside the lock
  std::atomic<uint32_t> sleepers{0};  // the owner while it sleeps on posts
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the futex word is the atomic itself");

uint32_t* futexWord(std::atomic<uint32_t>& a) {
  return reinterpret_cast<uint32_t*>(&a);
}

// Called after the message is in the queue and the lock is released. The owner counts itself
// a sleeper before it sleeps and the kernel looks at posts as it goes to sleep, so either this
// sees the sleeper and wakes it or the owner sees the new count and does not sleep.
void wakeOwner(Mailbox& box) {
  box.posts.fetch_add(1, std::memory_order_seq_cst);
  if (box.sleepers.load(std::memory_order_seq_cst) != 0)
    ::syscall(SYS_futex, futexWord(box.posts), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps while posts still reads seen, at most timeout (null: no limit); may return early.
void sleepOwner(Mailbox& box, uint32_t seen, const timespec* timeout) {
  box.sleepers.fetch_add(1, std::memory_order_seq_cst);
  ::syscall(SYS_futex, futexWord(box.posts), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
  box.sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

// Mailboxes by thread id. A mailbox is shared so that a poster that found it may finish its
// post while the owner removes it.
struct Registry {
  std::mutex m;
  std::unordered_map<ThreadId, std::shared_ptr<Mailbox>> boxes;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: threads may post during exit
  return *r;
}

std::atomic<ThreadId> gNextId{1};

ThreadId newThreadId() {
  ThreadId id;
  do {
    id = gNextId.fetch_add(1, std::memory_order_relaxed);
  } while (id == 0);
  return id;
}

// Removes the calling thread's mailbox when the thread ends (also for threads that were not
// started by Thread but created a mailbox).
struct ThreadState {
  ThreadId id = 0;
  std::shared_ptr<Mailbox> box;
  ~ThreadState() {
    if (box) {
      std::lock_guard<std::mutex> lock(registry().m);
      registry().boxes.erase(id);
    }
  }
};

thread_local ThreadState tState;

void createMailboxFor(ThreadId id, std::shared_ptr<Mailbox>& keep) {
  auto box = std::make_shared<Mailbox>();
  std::lock_guard<std::mutex> lock(registry().m);
  registry().boxes[id] = box;
  keep = std::move(box);
}

struct StartBlock {
  std::function<void()> body;
  ThreadId id;
  std::shared_ptr<Mailbox> box;
};

void* threadMain(void* arg) {
  std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(arg));
  tState.id = start->id;
  tState.box = std::move(start->box);
  std::function<void()> body = std::move(start->body);
  start.reset();
  body();
  ThreadMailbox::destroy();
  return nullptr;
}

}  // namespace

ThreadId currentThreadId() {
  if (tState.id == 0) tState.id = newThreadId();
  return tState.id;
}

int usableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(std::min<long>(online, INT_MAX)) : 1;
}

bool ThreadMailbox::post(ThreadId id, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  std::shared_ptr<Mailbox> box;
  {
    std::lock_guard<std::mutex> lock(registry().m);
    auto it = registry().boxes.find(id);
    if (it == registry().boxes.end()) return false;
    box = it->second;
  }
  {
    std::lock_guard<std::mutex> lock(box->m);
    if (box->queue.size() >= kMailboxLimit) return false;
    box->queue.push_back(ThreadMessage{message, wparam, lparam});
  }
  wakeOwner(*box);
  return true;
}

bool ThreadMailbox::create() {
  ThreadId id = currentThreadId();
  if (!tState.box) createMailboxFor(id, tState.box);
  return true;
}

void ThreadMailbox::destroy() {
  if (!tState.box) return;
  {
    std::lock_guard<std::mutex> lock(registry().m);
    registry().boxes.erase(tState.id);
  }
  tState.box.reset();
}

bool ThreadMailbox::exists(ThreadId id) {
  std::lock_guard<std::mutex> lock(registry().m);
  return registry().boxes.count(id) != 0;
}

bool ThreadMailbox::getMessage(ThreadMessage& out) {
  return waitMessage(out, kInfinite);
}

bool ThreadMailbox::waitMessage(ThreadMessage& out, uint32_t timeoutMs) {
  Mailbox* box = tState.box.get();
  if (!box) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    uint32_t seen;
    {
      std::lock_guard<std::mutex> lock(box->m);
      if (!box->queue.empty()) {
        out = box->queue.front();
        box->queue.pop_front();
        return true;
      }
      // Read under the lock: a post that comes after it moves posts on after this read.
      seen = box->posts.load(std::memory_order_relaxed);
    }
    if (timeoutMs == kInfinite) {
      sleepOwner(*box, seen, nullptr);
      continue;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (timeoutMs == 0 || left <= std::chrono::nanoseconds::zero()) return false;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    sleepOwner(*box, seen, &timeout);
  }
}

size_t ThreadMailbox::pending() {
  Mailbox* box = tState.box.get();
  if (!box) return 0;
  std::lock_guard<std::mutex> lock(box->m);
  return box->queue.size();
}

Thread::~Thread() {
  detach();
}

Thread::Thread(Thread&& other) noexcept
    : handle_(other.handle_), id_(other.id_), started_(other.started_) {
  other.started_ = false;
  other.id_ = 0;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    detach();
    handle_ = other.handle_;
    id_ = other.id_;
    started_ = other.started_;
    other.started_ = false;
    other.id_ = 0;
  }
  return *this;
}

bool Thread::start(std::function<void()> body, size_t stackBytes, bool withMailbox) {
  if (started_ || !body) return false;
  auto block = std::make_unique<StartBlock>();
  block->body = std::move(body);
  block->id = newThreadId();
  // The mailbox exists before the thread runs, so the starter can post right away.
  if (withMailbox) createMailboxFor(block->id, block->box);

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
  size_t stack = stackBytes < minimum ? minimum : stackBytes;
  ThreadId id = block->id;
  pthread_t t;
  int rc = pthread_attr_setstacksize(&attr, stack);
  if (rc == 0) rc = pthread_create(&t, &attr, threadMain, block.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (withMailbox) {
      std::lock_guard<std::mutex> lock(registry().m);
      registry().boxes.erase(id);
    }
    return false;
  }
  block.release();  // owned by the new thread now
  handle_ = t;
  id_ = id;
  started_ = true;
  return true;
}

bool Thread::join() {
  if (!started_) return false;
  started_ = false;
  return pthread_join(static_cast<pthread_t>(handle_), nullptr) == 0;
}

bool Thread::detach() {
  if (!started_) return false;
  started_ = false;
  return pthread_detach(static_cast<pthread_t>(handle_)) == 0;
}

}  // namespace platform

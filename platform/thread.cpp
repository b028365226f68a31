#include "platform/thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits.h>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>

namespace platform {

static_assert(std::is_same_v<pthread_t, unsigned long>, "pthread_t is kept as unsigned long");

namespace {

struct Mailbox {
  std::mutex m;
  std::condition_variable cv;
  std::deque<ThreadMessage> queue;
};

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
  box->cv.notify_one();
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
  std::unique_lock<std::mutex> lock(box->m);
  auto ready = [box] { return !box->queue.empty(); };
  if (!ready()) {
    if (timeoutMs == 0) return false;
    if (timeoutMs == kInfinite) {
      box->cv.wait(lock, ready);
    } else if (!box->cv.wait_until(
                   lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
                   ready)) {
      return false;
    }
  }
  out = box->queue.front();
  box->queue.pop_front();
  return true;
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

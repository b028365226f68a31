// Threads with an explicit stack size and per-thread message mailboxes.
//
// Every thread gets a 32-bit id of its own (never 0). A thread may own a mailbox keyed by
// that id; messages are posted by id and taken by the owner in order. Posting to an id
// without a mailbox fails, so a starter must not post before the mailbox exists: Thread::start
// creates the new thread's mailbox before the thread runs, and the mailbox goes away when
// the thread's body returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/clock.h"  // kInfinite

namespace platform {

using ThreadId = uint32_t;

// First message number free for the program's own messages.
constexpr uint32_t kWmUser = 1024;
// Messages a mailbox holds at most; a post beyond this fails.
constexpr size_t kMailboxLimit = 10000;

struct ThreadMessage {
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

// Id of the calling thread (assigned on first use for threads not started by Thread).
ThreadId currentThreadId();

// The processors the calling thread may run on (its affinity; at least 1).
int usableProcessorCount();

class ThreadMailbox {
 public:
  // Posts to the mailbox of thread id. False when it has none (or it is full).
  static bool post(ThreadId id, uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0);
  // Creates the calling thread's mailbox when it has none (true when it exists afterwards).
  static bool create();
  // Removes the calling thread's mailbox; later posts to it fail.
  static void destroy();
  static bool exists(ThreadId id);
  // Takes the oldest message, blocking until one arrives. False when the calling thread
  // has no mailbox.
  static bool getMessage(ThreadMessage& out);
  // As getMessage, waiting at most timeoutMs (0 = only test). False on time-out.
  static bool waitMessage(ThreadMessage& out, uint32_t timeoutMs);
  // Messages waiting for the calling thread.
  static size_t pending();
};

// A thread started with a given stack size.
class Thread {
 public:
  Thread() = default;
  // A thread still joinable here is detached, never waited for.
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts body on a new thread with stackBytes of stack (raised to the system minimum).
  // With a mailbox, it exists when start returns, so the caller may post at once.
  // False when the thread could not be made (or this object already holds one).
  bool start(std::function<void()> body, size_t stackBytes, bool withMailbox = true);
  ThreadId id() const { return id_; }
  bool joinable() const { return started_; }
  // Waits for the thread to end. False when there is none to wait for.
  bool join();
  // Lets the thread run on by itself.
  bool detach();

 private:
  unsigned long handle_ = 0;  // pthread_t
  ThreadId id_ = 0;
  bool started_ = false;
};

}  // namespace platform

#pragma once

#include <pthread.h>

#include <cstddef>

namespace tokscan {

// A thread of the engine's own, joined when it is destroyed, as std::jthread
// is, but with a small stack: a worker needs a few KiB of it, and the
// default of 8 MiB of address space per thread is what ran out first under
// an address-space limit with many threads.  The first one started in a
// process also caps glibc's malloc arenas at one, for the same reason.
class WorkerThread {
 public:
  // The stack each worker is given; its deepest frames (the line loop and
  // the scanner's states) need a small part of it, with sanitizers too.
  static constexpr std::size_t kStackSize = std::size_t{256} << 10;

  using Entry = void (*)(void* argument);

  // Runs `run(argument)` on a new thread.  Throws std::system_error when the
  // thread cannot be started.  `run` must not let an exception out.
  WorkerThread(Entry run, void* argument);
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread();

 private:
  static void* Start(void* self);

  pthread_t thread_{};
  Entry run_;
  void* argument_;
};

// A descriptor that becomes readable, for good, once Raise is called: the
// engine's stop, which a worker waiting in poll on a pipe or a FIFO sees
// beside the descriptor it waits for.  fd() is -1 when none could be made.
class StopSignal {
 public:
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  ~StopSignal();

  int fd() const { return fd_; }
  void Raise() const;

 private:
  int fd_;
};

}  // namespace tokscan

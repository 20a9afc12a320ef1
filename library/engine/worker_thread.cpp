#include "engine/worker_thread.h"

#include <malloc.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <mutex>
#include <system_error>

namespace tokscan {
namespace {

// pthread_attr_t released however the start goes.
struct ThreadAttributes {
  pthread_attr_t attributes{};
  int made;

  ThreadAttributes() : made(pthread_attr_init(&attributes)) {}
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  ~ThreadAttributes() {
    if (made == 0) {
      pthread_attr_destroy(&attributes);
    }
  }
};

// glibc gives each thread that allocates an arena of its own, each
// reserving 64 MiB of address space: with many workers that, not memory, is
// what a limit on the address space meets first.  Workers allocate seldom
// (their blocks and buffers are reused), so one arena serves; set once,
// before the first worker of the process starts, for the program, Python
// and embedders alike.
void ShareOneArena() {
#ifdef M_ARENA_MAX
  static std::once_flag once;
  std::call_once(once, [] { (void)mallopt(M_ARENA_MAX, 1); });
#endif
}

std::size_t StackSize() {
  const auto least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  return WorkerThread::kStackSize > least ? WorkerThread::kStackSize : least;
}

}  // namespace

WorkerThread::WorkerThread(Entry run, void* argument) : run_(run), argument_(argument) {
  ShareOneArena();
  ThreadAttributes attributes;
  int failed = attributes.made;
  if (failed == 0) {
    failed = pthread_attr_setstacksize(&attributes.attributes, StackSize());
  }
  if (failed == 0) {
    failed = pthread_create(&thread_, &attributes.attributes, Start, this);
  }
  if (failed != 0) {
    throw std::system_error(failed, std::generic_category(), "cannot start a worker thread");
  }
}

WorkerThread::~WorkerThread() { pthread_join(thread_, nullptr); }

void* WorkerThread::Start(void* self) {
  auto* thread = static_cast<WorkerThread*>(self);
  thread->run_(thread->argument_);
  return nullptr;
}

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void StopSignal::Raise() const {
  if (fd_ < 0) {
    return;
  }
  const std::uint64_t one = 1;
  // Only a full counter refuses, and a counter that is not zero is all a
  // poll looks for.
  [[maybe_unused]] const ssize_t wrote = ::write(fd_, &one, sizeof one);
}

}  // namespace tokscan

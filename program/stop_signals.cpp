#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace tokscan {
namespace {

constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGPIPE};

// What the handlers share with the drawing thread: lock-free atomics, which
// a handler may touch.
std::atomic<int> gWakeFd{-1};
std::atomic<int> gCaught{0};
std::atomic<bool> gResized{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The dispositions replaced, to put back.
struct Replaced {
  int signal;
  bool caught;
  struct sigaction before;
};
std::array<Replaced, kStopSignals.size() + 1> gReplaced{};

void Wake() {
  const int fd = gWakeFd.load();
  if (fd >= 0) {
    WriteWakeByte(fd);
  }
}

void OnStopSignal(int signal) {
  const int savedErrno = errno;
  int none = 0;
  (void)gCaught.compare_exchange_strong(none, signal);
  Wake();
  errno = savedErrno;
}

void OnResize(int /*signal*/) {
  const int savedErrno = errno;
  gResized = true;
  Wake();
  errno = savedErrno;
}

// Catches `signal` with `handler` where its disposition is the default.
Replaced CatchIfDefault(int signal, void (*handler)(int)) {
  Replaced replaced{signal, false, {}};
  if (::sigaction(signal, nullptr, &replaced.before) != 0 ||
      (replaced.before.sa_flags & SA_SIGINFO) != 0 || replaced.before.sa_handler != SIG_DFL) {
    return replaced;
  }
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  (void)::sigemptyset(&action.sa_mask);
  replaced.caught = ::sigaction(signal, &action, nullptr) == 0;
  return replaced;
}

}  // namespace

void WriteWakeByte(int fd) {
  const char byte = 0;
  // A write that fails leaves a full pipe, which has a wake-up waiting already.
  const ssize_t wrote = ::write(fd, &byte, 1);
  (void)wrote;
}

void CatchStopSignals(int wakeFd, bool resizes) {
  gWakeFd = wakeFd;
  gCaught = 0;
  gResized = false;
  std::size_t next = 0;
  for (const int signal : kStopSignals) {
    gReplaced.at(next++) = CatchIfDefault(signal, OnStopSignal);
  }
  gReplaced.at(next) = resizes ? CatchIfDefault(SIGWINCH, OnResize) : Replaced{SIGWINCH, false, {}};
}

void ReleaseStopSignals() {
  for (Replaced& replaced : gReplaced) {
    if (replaced.caught) {
      (void)::sigaction(replaced.signal, &replaced.before, nullptr);
      replaced.caught = false;
    }
  }
  gWakeFd = -1;
}

int CaughtStopSignal() { return gCaught.load(); }

bool TakeResize() { return gResized.exchange(false); }

void DieBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  (void)::sigemptyset(&action.sa_mask);
  (void)::sigaction(signal, &action, nullptr);
  sigset_t only{};
  (void)::sigemptyset(&only);
  (void)::sigaddset(&only, signal);
  (void)::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(signal);
  // Not reached: the default action of each stop signal ends the process.
  std::_Exit(128 + signal);
}

}  // namespace tokscan

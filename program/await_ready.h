#pragma once

#include <poll.h>

#include <cerrno>

namespace tokscan {

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), however long
// that takes, a signal's interruption waited out.  A descriptor left
// non-blocking by the parent answers EAGAIN while its other end is behind;
// that is no failure, and this is the wait for it.  False when the wait
// itself fails.
inline bool AwaitReady(int fd, short events) {
  pollfd waiting{fd, events, 0};
  int ready = 0;
  do {
    ready = ::poll(&waiting, 1, -1);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace tokscan

#pragma once

// Ctrl-C during a call that runs with the interpreter's lock released: the
// library's poll hook, on the calling thread, takes the lock for a moment
// and runs the interpreter's signal handlers (which only the main thread
// runs; on another thread this checks nothing).  A handler that raises
// (KeyboardInterrupt) stops the call, and its exception is raised once the
// call has ended and the lock is held again.

#include <pybind11/pybind11.h>

#include "tokscan/tokscan.h"

namespace tokscan::binding {

class SignalCheck {
 public:
  [[nodiscard]] PollHook Hook() { return {Poll, this}; }

  // With the lock held, after the call: the handler's exception, if one
  // stopped it.
  void RaiseIfRaised() const;

 private:
  static bool Poll(void* self);

  bool raised_ = false;
};

}  // namespace tokscan::binding

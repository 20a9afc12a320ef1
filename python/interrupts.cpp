#include "interrupts.h"

namespace tokscan::binding {

bool SignalCheck::Poll(void* self) {
  auto* check = static_cast<SignalCheck*>(self);
  const pybind11::gil_scoped_acquire locked;
  // The exception a handler raised stays set on this thread until
  // RaiseIfRaised takes it: the library calls no more after a stop.
  check->raised_ = PyErr_CheckSignals() != 0;
  return !check->raised_;
}

void SignalCheck::RaiseIfRaised() const {
  if (raised_) {
    throw pybind11::error_already_set();
  }
}

}  // namespace tokscan::binding

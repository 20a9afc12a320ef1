#pragma once

namespace tokscan {

// The signals that end a run with a status line: SIGINT, SIGTERM and
// SIGPIPE (a closed output pipe), and SIGWINCH, a resize of the terminal.
//
// While they are caught, a handler notes the signal and writes a byte to a
// descriptor given (a pipe's write end), which wakes the thread that draws
// the status line; that thread draws the last line and then dies by the
// same signal, re-raised with its default action, so that the parent sees
// a death by signal.  Only a signal whose inherited disposition is the
// default is caught: one the parent ignores stays ignored (with SIGPIPE
// ignored, a closed pipe is a failed write, and "Couldn't write output").
// The handlers restart interrupted system calls, so that a signal never
// makes a read or an open fail.

// Writes a byte to `fd`, a non-blocking pipe's write end, to wake the
// thread that waits on its read end; a handler may call it.
void WriteWakeByte(int fd);

// Catches the stop signals, and SIGWINCH when `resizes` is set.  One set
// of handlers at a time.
void CatchStopSignals(int wakeFd, bool resizes);

// Puts the dispositions back as they were inherited.
void ReleaseStopSignals();

// The stop signal caught, or 0.
int CaughtStopSignal();

// Whether a SIGWINCH came since the last call.
bool TakeResize();

// Dies by `signal` with its default action.
[[noreturn]] void DieBySignal(int signal);

}  // namespace tokscan

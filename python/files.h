#pragma once

// Files scanned by the module: each one read whole by C++ and scanned, and
// a list of them shared out among threads.  No Python here either.

#include <atomic>
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "columns.h"
#include "tokscan/tokscan.h"

namespace tokscan::binding {

// One file's scan: its bytes (the input that the entries' spans index), its
// columns, or why there are none.
struct FileScan {
  Column<unsigned char> bytes;
  TokenColumns columns;
  int error = 0;               // errno of a failed open or read; 0 if none failed
  std::exception_ptr failure;  // memory that ran out, or the scanner's fault
};

// How a call's waits for a pipe's bytes end early: every 100 ms of one,
// `poll` is called on the calling thread (the others have none), and a
// false from it sets `stopped`, which ends every thread's wait (ECANCELED):
// at once where `stopFd`, then made readable, is waited on beside the pipe.
struct FileWaits {
  PollHook poll;
  std::atomic<bool>* stopped;
  int stopFd = -1;  // none: the others see `stopped` within 100 ms
};

// Reads and scans the file at `path` (a name as the system takes it).  A
// pipe or a FIFO is waited on for as long as its writer keeps it open.
void ScanFile(const std::string& path, FileScan* scan, const FileWaits& waits);

// ScanFile for each path, the calling thread and up to `threads` - 1 others
// taking the next file in turn.  Every failure stays in its own FileScan.
// `poll` is called on the calling thread also while it waits for the
// others; once it stops the call, the files not yet begun are not read.
std::vector<FileScan> ScanFiles(const std::vector<std::string>& paths, std::size_t threads,
                                PollHook poll);

}  // namespace tokscan::binding

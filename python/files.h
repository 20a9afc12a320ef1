#pragma once

// Files scanned by the module: each one read whole by C++ and scanned, and
// a list of them shared out among threads.  No Python here either.

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "columns.h"

namespace tokscan::binding {

// One file's scan: its bytes (the input that the entries' spans index), its
// columns, or why there are none.
struct FileScan {
  Column<unsigned char> bytes;
  TokenColumns columns;
  int error = 0;               // errno of a failed open or read; 0 if none failed
  std::exception_ptr failure;  // memory that ran out, or the scanner's fault
};

// Reads and scans the file at `path` (a name as the system takes it).
void ScanFile(const std::string& path, FileScan* scan);

// ScanFile for each path, the calling thread and up to `threads` - 1 others
// taking the next file in turn.  Every failure stays in its own FileScan.
std::vector<FileScan> ScanFiles(const std::vector<std::string>& paths, std::size_t threads);

}  // namespace tokscan::binding

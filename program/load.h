#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

#include "tokscan/text_buffer.h"

namespace tokscan {

enum class LoadResult {
  Loaded,      // every byte of the file is in the text
  OpenFailed,  // the file could not be opened
  ReadFailed,  // reading it failed; the text holds what came before
};

// pread(2), or a stand-in with its contract.
using ReadAtFunction = ssize_t (*)(int fd, void* into, std::size_t count, off_t offset);

// The smallest slice a reading thread is given, so a file below two of them
// is read by the calling thread alone.  A fresh thread costs about 0.1 ms to
// start and join; loading a MiB into fresh pages costs about 0.5 ms on one
// core, and from two slices of 2 MiB on, slicing pays measurably.
inline constexpr std::size_t kMinLoadSlice = std::size_t{2} << 20;

// How LoadFile reads.  Only regular files are read in slices; pipes, FIFOs
// and devices are always read in order by the calling thread.
struct LoadOptions {
  std::size_t threads = 1;               // threads that may read at once, the caller included
  std::size_t minSlice = kMinLoadSlice;  // see kMinLoadSlice; tests make it tiny
  ReadAtFunction readAt = ::pread;       // reads the slices; tests put faults in its place
};

// Appends every byte of the file at `path` to `text`, in order, whatever its
// value.  The text ends up exactly as appending the bytes one at a time would
// leave it, capacity included, with one exception: a regular file's block is
// sized from the size the file has when it is opened, and stays so if the
// file then shrinks.
//
// A regular file large enough is read by several threads at once, each its
// own slice straight into the block; the text is the same as reading it in
// order gives, also when the file changes meanwhile: a slice that ends early
// (the file was cut) ends the text there, and a slice that fails ends it
// where it failed, with ReadFailed.  When every slice is read whole, reading
// goes on in order to the file's end (the file grew).
LoadResult LoadFile(const char* path, TextBuffer* text, const LoadOptions& options = {});

}  // namespace tokscan

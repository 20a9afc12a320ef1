#pragma once

#include "tokscan/text_buffer.h"

namespace tokscan {

enum class LoadResult {
  Loaded,      // every byte of the file is in the text
  OpenFailed,  // the file could not be opened
  ReadFailed,  // reading it failed; the text holds what came before
};

// Appends every byte of the file at `path` to `text`, in order, whatever its
// value.  The text ends up exactly as appending the bytes one at a time would
// leave it, capacity included.
LoadResult LoadFile(const char* path, TextBuffer* text);

}  // namespace tokscan

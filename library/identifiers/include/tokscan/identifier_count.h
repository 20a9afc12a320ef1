#pragma once

// An identifier and how often it occurs: what the identifiers' tables give
// for a summary's most frequent identifiers, and what <tokscan/tokscan.h>
// hands a caller in a Summary.

#include <cstdint>
#include <string>

#include "tokscan/text_buffer.h"  // for the headers' C++20 check

namespace tokscan {

struct IdentifierCount {
  std::string identifier;
  std::uint64_t count;
};

}  // namespace tokscan

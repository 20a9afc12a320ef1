#pragma once

#include <cstddef>

namespace tokscan {

// Where a report event stands in the input.  Lines count from 1 (CR, LF
// and CR LF each end one line); `start` and `end` index the line's bytes.
struct Place {
  std::size_t line;        // the line's number
  std::size_t lineOffset;  // input offset of the line's first byte
  std::size_t start;       // the token's first byte (a literal's opening quote);
                           // for an end of line, the line's length
  std::size_t end;         // where the scan after the token would begin; for an
                           // end of line, the line's length; for an error, one
                           // past the last byte its scan consumed, at most the
                           // line's length (the line's own NUL is no input byte)
};

}  // namespace tokscan

#pragma once

#include <string>
#include <string_view>

namespace tokscan {

// A file's name as the messages on standard error and the progress line
// show it, so that no name can drive the terminal: between single quotes,
// a backslash written \\, a single quote \', and each byte of a control
// character (0x00 to 0x1F, DEL, and U+0080 to U+009F) or of a sequence that
// is not valid UTF-8 written \xHH (lowercase hex).  Valid UTF-8 otherwise
// stands as it is.
std::string QuoteName(std::string_view name);

}  // namespace tokscan

// Built against an installed tokscan through pkg-config alone: prints the
// version from <tokscan/version.h> and the token types of one line.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include <tokscan/scanner.h>
#include <tokscan/text_buffer.h>
#include <tokscan/version.h>

// The version macro and the constant must hold the same text, or the build stops here.
static_assert(tokscan::kVersion == TOKSCAN_VERSION_STRING);

int main() {
  // Joined from the three number macros, which the assertion above does not check, and printed
  // beside kVersion.
  const std::string version = std::to_string(TOKSCAN_VERSION_MAJOR) + "." +
                              std::to_string(TOKSCAN_VERSION_MINOR) + "." +
                              std::to_string(TOKSCAN_VERSION_PATCH);
  std::printf("%s %.*s\n", version.c_str(), static_cast<int>(tokscan::kVersion.size()),
              tokscan::kVersion.data());

  // The // ends the scan, so "note" gives no identifier and the last type printed is 2, the end of
  // line.
  constexpr std::string_view kLine = "x = 0x1F; // note";
  tokscan::TextBuffer line{};
  tokscan::TextBuffer token{};
  tokscan::InitBuffer(&line);
  tokscan::InitBuffer(&token);
  tokscan::AppendBytes(&line, reinterpret_cast<const unsigned char*>(kLine.data()), kLine.size());
  std::size_t position = 0;
  for (;;) {
    const tokscan::TokenType type = tokscan::GetNextToken(&line, &token, &position);
    std::printf("%d\n", static_cast<int>(type));
    // Tested after the print, so the type that ends the loop is in the output too.
    if (type == tokscan::TokenEndOfLine || type == tokscan::TokenError) break;
  }
  tokscan::FreeBuffer(&token);
  tokscan::FreeBuffer(&line);
  return 0;
}

// count_tokens FILE: counts what tokscan reports for FILE (the tokens of each
// type, the ends of line, the errors and the lines), using tokscan as a
// library: the same scan as the program's, with its own line rules.

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include <tokscan/tokscan.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: count_tokens FILE\n");
    return 2;
  }
  // The file read as a stream, a piece of whole lines at a time: every
  // byte, NUL bytes included, as the program reads it.
  std::array<unsigned long, tokscan::kLastTokenType + 1> counts{};
  std::size_t lines = 0;
  const tokscan::Outcome outcome =
      tokscan::Scan(tokscan::Input::Path(argv[1]), [&](const tokscan::Event& event) {
        ++counts[static_cast<std::size_t>(event.type)];
        lines = event.line;
      });
  if (outcome.status == tokscan::Status::OpenFailed ||
      outcome.status == tokscan::Status::ReadFailed) {
    std::fprintf(stderr, "count_tokens: cannot read %s: %s\n", argv[1],
                 std::strerror(outcome.error));
    return 1;
  }

  // In the order of a report's reading: the tokens, then how lines end.
  constexpr tokscan::TokenType kRows[] = {
      tokscan::TokenIdentifier, tokscan::TokenInteger,   tokscan::TokenFloat,
      tokscan::TokenString,     tokscan::TokenChar,      tokscan::TokenLeftBrace,
      tokscan::TokenRightBrace, tokscan::TokenEndOfLine, tokscan::TokenError,
  };
  for (const tokscan::TokenType type : kRows) {
    const std::string name(tokscan::TypeName(type));
    std::printf("%-12s %lu\n", name.c_str(), counts[static_cast<std::size_t>(type)]);
  }
  std::printf("%-12s %zu\n", "lines", lines);
  return 0;
}

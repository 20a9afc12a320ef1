// count_tokens FILE: counts what tokscan reports for FILE (the tokens of each
// type, the ends of line, the errors and the lines), using tokscan as a
// library: the same scan as the program's, with its own line rules.

#include <array>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <tokscan/tokscan.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: count_tokens FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "count_tokens: cannot open %s\n", argv[1]);
    return 1;
  }
  // Every byte, NUL bytes included: the scan takes the text as it is.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  std::array<unsigned long, tokscan::kLastTokenType + 1> counts{};
  std::size_t lines = 0;
  tokscan::ScanText(text, [&](const tokscan::Event& event) {
    ++counts[static_cast<std::size_t>(event.type)];
    lines = event.line;
  });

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

// count_tokens FILE: counts the tokens of each type in FILE, whose lines end
// at LF, using tokscan's scanner on buffers of its own.

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include <tokscan/scanner.h>
#include <tokscan/text_buffer.h>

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

  constexpr std::array<const char*, 10> kNames = {
      "",      "error",  "line",      "identifier", "integer",
      "float", "string", "character", "left brace", "right brace"};
  std::array<unsigned long, 10> counts{};

  tokscan::TextBuffer line{};
  tokscan::TextBuffer token{};
  tokscan::InitBuffer(&line);
  tokscan::InitBuffer(&token);
  std::string text;
  while (std::getline(in, text)) {
    tokscan::ClearBuffer(&line);
    tokscan::AppendBytes(&line, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::size_t position = 0;
    for (;;) {
      const tokscan::TokenType type = tokscan::GetNextToken(&line, &token, &position);
      ++counts[static_cast<std::size_t>(type)];
      if (type == tokscan::TokenEndOfLine || type == tokscan::TokenError) {
        break;
      }
    }
  }
  tokscan::FreeBuffer(&token);
  tokscan::FreeBuffer(&line);

  for (std::size_t type = 1; type < counts.size(); ++type) {
    std::printf("%-12s %lu\n", kNames[type], counts[type]);
  }
  return 0;
}

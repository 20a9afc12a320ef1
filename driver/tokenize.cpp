#include "tokenize.h"

#include <cstring>

#include "tokscan/scanner.h"

namespace tokscan {
namespace {

constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kLineFeed = 0x0A;

// Finds line ends with memchr, one search per kind of line end.  Each search
// remembers where it found its byte and runs again only once the walk has
// passed it, so every byte of the text is searched at most once per kind,
// however the line ends are mixed.
struct LineEndFinder {
  const unsigned char* text;  // the whole text
  std::size_t length;         // its length
  std::size_t nextCr;         // index of the next CR at or after the walk, or length
  std::size_t nextLf;         // the same for LF
};

std::size_t FindFrom(const LineEndFinder* finder, unsigned char byte, std::size_t from) {
  const void* found = std::memchr(finder->text + from, byte, finder->length - from);
  return found != nullptr
             ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - finder->text)
             : finder->length;
}

// Index of the first CR or LF at or after `from`, or the text's length.
std::size_t NextLineEnd(LineEndFinder* finder, std::size_t from) {
  if (finder->nextCr < from) {
    finder->nextCr = FindFrom(finder, kCarriageReturn, from);
  }
  if (finder->nextLf < from) {
    finder->nextLf = FindFrom(finder, kLineFeed, from);
  }
  return finder->nextCr < finder->nextLf ? finder->nextCr : finder->nextLf;
}

}  // namespace

void TokenizeText(const TextBuffer* text, Report* report) {
  const unsigned char* bytes = text->data;
  const std::size_t length = text->length;
  LineEndFinder finder{bytes, length, 0, 0};
  finder.nextCr = FindFrom(&finder, kCarriageReturn, 0);
  finder.nextLf = FindFrom(&finder, kLineFeed, 0);

  // One line buffer and one token buffer serve every line: each keeps the
  // largest capacity it reached and is cleared, not reallocated, so a file
  // of many short lines costs no allocation per line.
  TextBuffer line;
  InitBuffer(&line);
  TextBuffer token;
  InitBuffer(&token);
  std::size_t i = 0;
  while (bytes[i] != '\0') {
    const std::size_t end = NextLineEnd(&finder, i);
    ClearBuffer(&line);
    AppendBytes(&line, bytes + i, end - i);
    TokenizeLine(&line, &token, report);
    i = end;
    if (i == length) {
      break;
    }
    if (bytes[i] == kCarriageReturn && bytes[i + 1] == kLineFeed) {
      ++i;  // CR LF is one line end
    }
    ++i;
  }
  FreeBuffer(&token);
  FreeBuffer(&line);
}

void TokenizeLine(const TextBuffer* line, TextBuffer* token, Report* report) {
  std::size_t position = 0;
  for (;;) {
    const TokenType type = GetNextToken(line, token, &position);
    if (type == TokenEndOfLine) {
      ReportEndOfLine(report);
      break;
    }
    if (type == TokenError) {
      ReportErrorToken(report, token);
      break;
    }
    ReportToken(report, type, token);
  }
}

}  // namespace tokscan

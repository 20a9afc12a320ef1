#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>

#include "line_ends.h"
#include "place.h"
#include "report.h"
#include "scan_loop.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

// What the line loop reports to, in report order: each of the program's
// output formats, or an embedding program's callback.  Every event carries
// its place.
template <class Writer>
concept LineWriter = requires(Writer* writer, TokenType type, const TextBuffer* token,
                              const Place& place) {
  writer->Token(type, token, place);
  writer->EndOfLine(place);
  writer->Error(token, place);
};

// A writer that can also take a token with the line it was scanned from, to
// read the token's bytes from the line (see ReportLineToken).
template <class Writer>
concept LineTokenWriter = requires(Writer* writer, TokenType type, const TextBuffer* token,
                                   const TextBuffer* line, const Place& place) {
  writer->LineToken(type, token, line, place);
};

// A writer that also says where a NUL byte at a line's start ended the
// report (JSON Lines does; the report format prints nothing for it).  Its
// place is the line's start.
template <class Writer>
concept NulEndWriter = requires(Writer* writer, const Place& place) {
  writer->EndAtNul(place);
};

// The place of what the scanner's last call on a line gave, of `type`: an
// end of line stands at the line's end; an error ends where its scan
// stopped, past the byte it kept (an apostrophe, the byte after an
// exponent's "e"), which is no further than the line's own NUL; any other
// token ends where the next scan begins.
[[gnu::always_inline]] inline Place PlaceOf(const Scanner* scanner, TokenType type,
                                            std::size_t number, std::size_t lineOffset) {
  const std::size_t length = scanner->line->length;
  switch (type) {
    case TokenEndOfLine: return {number, lineOffset, length, length};
    case TokenError: return {number, lineOffset, scanner->start, std::min(scanner->pos, length)};
    default: return {number, lineOffset, scanner->start, scanner->pos};
  }
}

// Reports every token of one line, then its end of line, or an error token,
// after which the rest of the line is not scanned.  `token` is the scratch
// buffer the scanner fills; it is emptied before each token.  The scan is
// the scanner's own (GetNextToken's), inline here on a record kept for the
// whole line.  Always inlined into the line loop, as the scanner's hot states
// are (see scan_loop.h): called, it costs a third of the time on short lines.
template <LineWriter Writer>
[[gnu::always_inline]] inline void TokenizeLine(const TextBuffer* line, std::size_t number,
                                                std::size_t lineOffset, TextBuffer* token,
                                                Writer* writer) {
  Scanner scanner{StateStart, 0, TokenEndOfLine, line, token, 0};
  for (;;) {
    const TokenType type = ScanNextToken(&scanner);
    if (type == TokenEndOfLine) {
      writer->EndOfLine(PlaceOf(&scanner, TokenEndOfLine, number, lineOffset));
      return;
    }
    if (type == TokenError) {
      writer->Error(token, PlaceOf(&scanner, TokenError, number, lineOffset));
      return;
    }
    const Place place = PlaceOf(&scanner, TokenIdentifier, number, lineOffset);
    if constexpr (LineTokenWriter<Writer>) {
      writer->LineToken(type, token, line, place);
    } else {
      writer->Token(type, token, place);
    }
  }
}

// A stretch of the text made of whole lines: `from` is a line's first byte,
// `to` the first byte after a line end, or the text's length.
struct TextPiece {
  std::size_t from;       // where its first line begins
  std::size_t to;         // where the next piece's first line begins
  std::size_t firstLine;  // the number of its first line
  std::size_t base;       // the input offset of the text's first byte
};

enum class PieceEnd {
  Finished,    // every line of the piece was reported
  NulAtStart,  // a NUL byte at a line's start ended the whole report there
};

// Cuts the piece into lines at CR, LF and CR LF and hands each line to
// `scanLine(from, end, number)`, which reports it: [from, end) is its
// content, `end` the index of its CR or LF or the text's length.  A last
// line without a line end is reported like the others.  `*nextLine`, when
// given, is set to the number the line after the piece would have.
template <LineWriter Writer, class ScanLine>
[[gnu::always_inline]] inline PieceEnd CutLines(const TextBuffer* text, TextPiece piece,
                                                Writer* writer, std::size_t* nextLine,
                                                ScanLine scanLine) {
  const unsigned char* bytes = text->data;
  LineEndFinder finder = MakeLineEndFinder(text, piece.from);
  std::size_t number = piece.firstLine;
  for (std::size_t i = piece.from; i < piece.to; ++number) {
    if (bytes[i] == '\0') {
      if constexpr (NulEndWriter<Writer>) {
        writer->EndAtNul(Place{number, piece.base + i, 0, 0});
      }
      return PieceEnd::NulAtStart;
    }
    const std::size_t end = NextLineEnd(&finder);
    scanLine(i, end, number);
    if (end == text->length) {
      ++number;
      break;
    }
    i = NextLineStart(bytes, end);
  }
  if (nextLine != nullptr) {
    *nextLine = number;
  }
  return PieceEnd::Finished;
}

// Reports each line of the piece, copying it into `line` (which keeps the
// largest capacity it reaches, so that short lines cost no allocation): for
// a text the caller may not write.
template <LineWriter Writer>
PieceEnd TokenizeLines(const TextBuffer* text, TextPiece piece, TextBuffer* line, TextBuffer* token,
                       Writer* writer, std::size_t* nextLine = nullptr) {
  return CutLines(text, piece, writer, nextLine,
                  [&](std::size_t from, std::size_t end, std::size_t number)
                      [[gnu::always_inline]] {
                        AssignBytes(line, text->data + from, end - from);
                        TokenizeLine(line, number, piece.base + from, token, writer);
                      });
}

// The line at [from, end) of a text the caller owns and may write, as the
// scanner's record: the line where it stands, its end set to zero for the
// scan and put back afterwards, also when the scan throws.  The text must
// be readable to the end of the 32-byte chunk holding `end` (a stream's
// piece buffers are; see stream.h): the scanner's chunks reach that far.
template <class Scan>
[[gnu::always_inline]] inline void ScanInPlace(TextBuffer* text, std::size_t from, std::size_t end,
                                               Scan scan) {
  const unsigned char lineEnd = text->data[end];
  const TextBuffer line{text->data + from, end - from, text->capacity - from};
  text->data[end] = '\0';
  try {
    scan(&line);
  } catch (...) {
    text->data[end] = lineEnd;
    throw;
  }
  text->data[end] = lineEnd;
}

// TokenizeLines for a text the caller owns, such as the engine's piece
// buffers: each line is scanned where it stands (ScanInPlace) rather than
// copied into a line buffer, and comes out of it as it was.  `line` is not
// used; it stays for the callers that share a signature with TokenizeLines.
template <LineWriter Writer>
PieceEnd TokenizePiece(TextBuffer* text, TextPiece piece, TextBuffer* /*line*/, TextBuffer* token,
                       Writer* writer, std::size_t* nextLine = nullptr) {
  return CutLines(
      text, piece, writer, nextLine,
      [&](std::size_t from, std::size_t end, std::size_t number) [[gnu::always_inline]] {
        if (end == from) {
          // An empty line: its scan would meet the NUL at once.
          // Writing that NUL would also make the finder's next
          // wide load wait for the store.
          writer->EndOfLine(Place{number, piece.base + from, 0, 0});
          return;
        }
        ScanInPlace(text, from, end, [&](const TextBuffer* line) [[gnu::always_inline]] {
          TokenizeLine(line, number, piece.base + from, token, writer);
        });
      });
}

// The whole text on one thread, in the report format.  A NUL byte at the
// start of a line ends the whole report there.
void TokenizeText(const TextBuffer* text, Report* report);

// The same in JSON Lines (json_writer.h).
void TokenizeTextAsJsonLines(const TextBuffer* text, Report* report);

}  // namespace tokscan

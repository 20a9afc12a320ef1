#pragma once

// The output buffer and the report format.  A Report collects bytes in a
// fixed 64 KiB buffer and hands them to a sink in large writes; the
// ReportWriter forms the program's report lines ("tokentype = ...", "end of
// line", "error token! ...") into it for the line loop, with its runs of
// braces, empty lines and empty literals in one call each.  Every other
// format writes through the same Report.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "lines/place.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

// Where the report's bytes go when its buffer is flushed.  A sink delivers
// all `count` bytes or throws (the standard-output sink throws OutputFailed
// on a failed write).
using ReportSink = void (*)(void* context, const char* bytes, std::size_t count);

inline constexpr std::size_t kReportBufferSize = std::size_t{1} << 16;

// The report being written: report lines collect in a fixed-size buffer and
// leave through the sink in large writes, so memory does not grow with the
// report.
struct Report {
  ReportSink sink;                // takes the buffered bytes
  void* context;                  // passed to the sink
  std::size_t used;               // bytes waiting in `bytes`
  std::size_t lastLine;           // the last line a JSON Lines writer wrote an entry of,
                                  // for a list's "file end" object; set by its user
  char bytes[kReportBufferSize];  // the buffer
};

void InitReport(Report* report, ReportSink sink, void* context);

// Hands every buffered byte to the sink.
void FlushReport(Report* report);

// Put's way when the bytes do not fit: flush first; text longer than the
// buffer goes to the sink directly rather than through it.
void PutAfterFlush(Report* report, const char* bytes, std::size_t count);

// Whether the buffer has room for `count` more bytes.  Writers encode into
// the buffer's room (End), having checked it for the most their next part
// can take (a line's fixed parts, or a bounded piece of a long content);
// they write there as much as that or less, then commit the end of what
// they wrote.  Their fast path, a short report line, is then one check of
// the room, and when that fails they go on out of line with Reserve.  (A
// flush called inside the fast path, with the line loop's state live
// across the call, cost 3 % more instructions on files of short lines.)
inline bool HasRoom(const Report* report, std::size_t count) {
  return count <= kReportBufferSize - report->used;
}

// Where the buffer's next byte goes.
inline char* End(Report* report) { return report->bytes + report->used; }

// Room for `count` more bytes (at most the buffer's size), flushing what
// waits first when there is less.
char* Reserve(Report* report, std::size_t count);

// Takes the bytes written into the room that began at `from` (End's, or
// Reserve's), up to `to`.
inline void Commit(Report* report, const char* from, const char* to) {
  report->used += static_cast<std::size_t>(to - from);
}

// Appends bytes.  Inline and small, so that the copy of a fixed text, such
// as "end of line\n", is a few moves.
inline void Put(Report* report, const char* bytes, std::size_t count) {
  if (count > kReportBufferSize - report->used) {
    PutAfterFlush(report, bytes, count);
    return;
  }
  std::memcpy(report->bytes + report->used, bytes, count);
  report->used += count;
}

inline void Put(Report* report, std::string_view text) { Put(report, text.data(), text.size()); }

namespace report_detail {

inline constexpr std::string_view kTokenPrefix = "tokentype = 0, token = ";
inline constexpr std::size_t kTypeDigitAt = kTokenPrefix.find('0');
inline constexpr std::string_view kEndOfLine = "end of line\n";
inline constexpr std::string_view kErrorPrefix = "error token! '";
inline constexpr std::string_view kErrorSuffix = "'\n";

// The token's text as printed: up to its first NUL byte.
inline std::string_view TokenText(const TextBuffer* token) {
  return {reinterpret_cast<const char*>(token->data), BufferStringLength(token)};
}

// The same for a token of a known type, without searching where no NUL can
// be.  Only a decoded escape puts a NUL into a token, and only string and
// character literals decode escapes: every other token is whole bytes of its
// class, so its text is its whole content.  (Searching would also read back
// bytes the scanner has only just stored, which stalls.)
inline std::string_view PrintedText(TokenType type, const TextBuffer* token) {
  if (type == TokenString || type == TokenChar) {
    return TokenText(token);
  }
  return {reinterpret_cast<const char*>(token->data), token->length};
}

// "tokentype = N, token = " for each type, its digit in place, padded to
// 24 bytes: a prefix is then one 16-byte and one 8-byte copy, with no digit
// to patch after them.
inline constexpr std::size_t kPrefixRow = 24;
inline constexpr std::size_t kNumberOfTypes = static_cast<std::size_t>(kLastTokenType) + 1;
static_assert(kTokenPrefix.size() <= kPrefixRow);

constexpr std::array<std::array<char, kPrefixRow>, kNumberOfTypes> MakePrefixRows() {
  std::array<std::array<char, kPrefixRow>, kNumberOfTypes> rows{};
  for (std::size_t type = 0; type < rows.size(); ++type) {
    for (std::size_t i = 0; i < kTokenPrefix.size(); ++i) {
      rows[type][i] = kTokenPrefix[i];
    }
    rows[type][kTypeDigitAt] = static_cast<char>('0' + type);
  }
  return rows;
}

inline constexpr auto kPrefixRows = MakePrefixRows();

// Writes "tokentype = N, token = " for the type, with no formatting (and
// one byte past it, which what follows overwrites).
inline void WriteTokenPrefix(char* into, TokenType type) {
  std::memcpy(into, kPrefixRows[static_cast<std::size_t>(type)].data(), kPrefixRow);
}

// Copies a token's text into the report.  A short text is copied as one
// 16-byte chunk, whatever its length, where `wide` says that 16 bytes can be
// read at the text: no loop and no branch on the length (the bytes past the
// text land in room that the next report line overwrites).  Otherwise a
// byte at a time: bytes the scanner has only just stored, a few at a time,
// would make a wide load wait for those stores to reach the cache.
inline constexpr std::size_t kShortText = 16;

inline void CopyText(char* into, std::string_view text, bool wide) {
  if (text.size() > kShortText) {
    std::memcpy(into, text.data(), text.size());
  } else if (wide) {
    std::memcpy(into, text.data(), kShortText);
  } else {
    for (const char byte : text) {
      *into++ = byte;
    }
  }
}

// Text up to this long goes into the same room as its line's fixed parts;
// longer text follows them through Put, in as many flushes as it takes.
inline constexpr std::size_t kLongText = kReportBufferSize / 4;

// The room a token line takes: the line, and the chunk CopyText may write
// past its text.
inline constexpr std::size_t TokenLineRoom(std::size_t textSize) {
  return kTokenPrefix.size() + textSize + 1 + kShortText;
}

// Writes a token line into room for TokenLineRoom of its text; returns its
// end.
inline char* WriteTokenLine(char* out, TokenType type, std::string_view text, bool wide) {
  WriteTokenPrefix(out, type);
  CopyText(out + kTokenPrefix.size(), text, wide);
  out += kTokenPrefix.size() + text.size();
  *out = '\n';
  return out + 1;
}

// ReportTokenText's way when the line does not fit in the buffer's room.
void ReportTokenTextAfterFlush(Report* report, TokenType type, std::string_view text, bool wide);

// A token line whose text is `text`, `wide` as for CopyText.
inline void ReportTokenText(Report* report, TokenType type, std::string_view text, bool wide) {
  if (!HasRoom(report, TokenLineRoom(text.size()))) {
    ReportTokenTextAfterFlush(report, type, text, wide);
    return;
  }
  char* const out = End(report);
  Commit(report, out, WriteTokenLine(out, type, text, wide));
}

}  // namespace report_detail

// "tokentype = %d, token = %s\n": the code in decimal and the token's text up
// to its first NUL byte; every other byte goes out unchanged.
inline void ReportToken(Report* report, TokenType type, const TextBuffer* token) {
  report_detail::ReportTokenText(report, type, report_detail::PrintedText(type, token), false);
}

// The same for a token scanned from `line` with its first byte at index
// `start`.  A token that decodes no escape (all but string and character
// literals) holds exactly the line's bytes from there on, each appended as it
// was scanned, so those are copied from the line instead: stored when the line
// was cut, they can be read 16 at a time without waiting.
inline void ReportLineToken(Report* report, TokenType type, const TextBuffer* token,
                            const TextBuffer* line, std::size_t start) {
  using namespace report_detail;
  if (type == TokenString || type == TokenChar) {
    ReportToken(report, type, token);
    return;
  }
  const std::string_view text{reinterpret_cast<const char*>(line->data + start), token->length};
  assert(text == PrintedText(type, token));
  ReportTokenText(report, type, text, start + kShortText <= line->capacity);
}

// The same for a string literal whose text is `content`, a view of the
// line's bytes between its quotes that holds no NUL (see PlainStringWriter).
inline void ReportPlainStringText(Report* report, const TextBuffer* content) {
  using namespace report_detail;
  const std::string_view text{reinterpret_cast<const char*>(content->data), content->length};
  ReportTokenText(report, TokenString, text, kShortText <= content->capacity);
}

namespace report_detail {

// A brace's whole report line, "tokentype = 8, token = {\n" or the same
// for "}": fixed, so each is written as two overlapping 16-byte copies.
inline constexpr std::size_t kBraceLineSize = kTokenPrefix.size() + 2;
static_assert(kBraceLineSize <= 2 * kShortText && kBraceLineSize >= kShortText);

constexpr std::array<char, kBraceLineSize> BraceLine(TokenType type, char brace) {
  std::array<char, kBraceLineSize> line{};
  for (std::size_t i = 0; i < kTokenPrefix.size(); ++i) {
    line[i] = kPrefixRows[static_cast<std::size_t>(type)][i];
  }
  line[kTokenPrefix.size()] = brace;
  line[kTokenPrefix.size() + 1] = '\n';
  return line;
}

inline constexpr std::array<std::array<char, kBraceLineSize>, 2> kBraceLines = {
    BraceLine(TokenLeftBrace, '{'), BraceLine(TokenRightBrace, '}')};

inline char* WriteBraceLine(char* out, unsigned char brace) {
  const char* line = kBraceLines[brace == '}' ? 1 : 0].data();
  std::memcpy(out, line, kShortText);
  std::memcpy(out + kBraceLineSize - kShortText, line + kBraceLineSize - kShortText, kShortText);
  return out + kBraceLineSize;
}

}  // namespace report_detail

// The report lines of `count` braces in a row, the bytes at `braces`.
inline void ReportBraces(Report* report, const unsigned char* braces, std::size_t count) {
  using namespace report_detail;
  while (count > 0) {
    if (!HasRoom(report, kBraceLineSize)) {
      (void)Reserve(report, kBraceLineSize);
    }
    const std::size_t lines = std::min(count, (kReportBufferSize - report->used) / kBraceLineSize);
    char* const start = End(report);
    char* out = start;
    for (std::size_t i = 0; i < lines; ++i) {
      out = WriteBraceLine(out, braces[i]);
    }
    Commit(report, start, out);
    braces += lines;
    count -= lines;
  }
}

namespace report_detail {

// An empty string literal's whole report line, "tokentype = 6, token = \n":
// its prefix row with the line feed in the byte after the prefix, written
// as one 16-byte and one 8-byte copy.
constexpr std::array<char, kPrefixRow> MakeEmptyStringLine() {
  std::array<char, kPrefixRow> line = kPrefixRows[TokenString];
  line[kTokenPrefix.size()] = '\n';
  return line;
}

inline constexpr std::array<char, kPrefixRow> kEmptyStringLine = MakeEmptyStringLine();
inline constexpr std::size_t kEmptyStringLineSize = kTokenPrefix.size() + 1;
static_assert(kEmptyStringLineSize == kPrefixRow);

}  // namespace report_detail

// The report lines of `count` empty string literals.
inline void ReportEmptyStrings(Report* report, std::size_t count) {
  using namespace report_detail;
  while (count > 0) {
    if (!HasRoom(report, kEmptyStringLineSize)) {
      (void)Reserve(report, kEmptyStringLineSize);
    }
    const std::size_t lines =
        std::min(count, (kReportBufferSize - report->used) / kEmptyStringLineSize);
    char* const start = End(report);
    char* out = start;
    for (std::size_t i = 0; i < lines; ++i, out += kEmptyStringLineSize) {
      std::memcpy(out, kEmptyStringLine.data(), kEmptyStringLineSize);
    }
    Commit(report, start, out);
    count -= lines;
  }
}

// "end of line\n"
inline void ReportEndOfLine(Report* report) { Put(report, report_detail::kEndOfLine); }

namespace report_detail {

// "end of line\n" over and over, for a run of empty lines.
inline constexpr std::size_t kEndsAtOnce = 16;

constexpr std::array<char, kEndsAtOnce * kEndOfLine.size()> MakeEndsOfLines() {
  std::array<char, kEndsAtOnce * kEndOfLine.size()> ends{};
  for (std::size_t i = 0; i < ends.size(); ++i) {
    ends[i] = kEndOfLine[i % kEndOfLine.size()];
  }
  return ends;
}

inline constexpr auto kEndsOfLines = MakeEndsOfLines();

}  // namespace report_detail

// "end of line\n" `count` times.
inline void ReportEndsOfLines(Report* report, std::size_t count) {
  using namespace report_detail;
  if (count == 1) {
    ReportEndOfLine(report);
    return;
  }
  for (; count > kEndsAtOnce; count -= kEndsAtOnce) {
    Put(report, kEndsOfLines.data(), kEndsOfLines.size());
  }
  Put(report, kEndsOfLines.data(), count * kEndOfLine.size());
}

// "error token! '%s'\n" with the text collected before the error.
inline void ReportErrorToken(Report* report, const TextBuffer* token) {
  using namespace report_detail;
  Put(report, kErrorPrefix);
  Put(report, TokenText(token));
  Put(report, kErrorSuffix);
}

// Any other text, such as a fatal message, in its place after what was reported.
inline void ReportText(Report* report, std::string_view text) { Put(report, text); }

// A line of its own: `text`, then a line feed.
inline void ReportLine(Report* report, std::string_view text) {
  Put(report, text);
  Put(report, "\n");
}

// The messages of a file that cannot be opened, or read, without their line
// feed (each format ends its lines its own way).
inline constexpr std::string_view kOpenFailedMessage = "Couldn't open input file";
inline constexpr std::string_view kReadFailedMessage = "Couldn't read input file";

// The words after one of those messages: the system's for `error`, none
// for 0.
inline std::string_view FailureReason(int error) {
  return error == 0 ? std::string_view() : std::string_view(std::strerror(error));
}

// "==> NAME <==\n": the line that names a file before its report when a run
// reports several.  No report line starts with "==> ", and the name keeps
// the header one line and cannot drive a terminal: in it a backslash is
// written \\, a line feed \n, a carriage return \r, and each byte of
// another control character (0x00 to 0x1F, DEL, U+0080 to U+009F) or of a
// sequence that is not valid UTF-8 \xHH (lowercase hex); every other byte
// stands as it is.  Undoing those four escapes gives the name back.
void ReportFileHeader(Report* report, std::string_view name);

// The name alone, escaped as that line escapes it.
void PutEscapedName(Report* report, std::string_view name);

// The report format as a writer for the line loop (see tokenize.h).  Lines
// and columns do not show in this format.
struct ReportWriter {
  static constexpr bool kPrintsLineNumbers = false;

  Report* report;

  void Token(TokenType type, const TextBuffer* token, const Place& /*place*/) {
    ReportToken(report, type, token);
  }
  void LineToken(TokenType type, const TextBuffer* token, const TextBuffer* line,
                 const Place& place) {
    ReportLineToken(report, type, token, line, place.start);
  }
  void PlainString(const TextBuffer* content, const Place& /*place*/) {
    ReportPlainStringText(report, content);
  }
  void Braces(const unsigned char* braces, std::size_t count, const Place& /*first*/) {
    ReportBraces(report, braces, count);
  }
  void EmptyStrings(std::size_t count, const Place& /*first*/) {
    ReportEmptyStrings(report, count);
  }
  void EndOfLine(const Place& /*place*/) { ReportEndOfLine(report); }
  void BareLines(std::size_t count, const Place& /*first*/) { ReportEndsOfLines(report, count); }
  void Error(const TextBuffer* token, const Place& /*place*/) { ReportErrorToken(report, token); }
};

}  // namespace tokscan

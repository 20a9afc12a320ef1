/*
 * Puts the public calls on top of the line loop, the scanner and the report stream. A caller's
 * callback arrives as a thunk and a void pointer, which small records carry to where events or
 * bytes come out. Events are made on the calling thread by TokenizeLines over a copy of the text,
 * while formatted reports go through ReportStream and a Report that hands its bytes on.
 * LineScanner scans a single line token by token, keeping its position between calls. Buffer owns
 * the memory that the event calls and LineScanner use.
 */
#include "tokscan/tokscan.h"

#include <memory>
#include <new>
#include <utility>

#include "parallel.h"
#include "report.h"
#include "scan_loop.h"
#include "stream.h"
#include "tokenize.h"

namespace tokscan {
namespace {

const unsigned char* BytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string_view ContentOf(const TextBuffer* buffer) {
  return {reinterpret_cast<const char*>(buffer->data), buffer->length};
}

// A moved-from Buffer's record: no block.
constexpr TextBuffer kNoBlock{nullptr, 0, 0};

// The line loop's writer for ScanText: each event straight to the caller.
struct EventWriter {
  api_detail::EventThunk thunk;
  void* callable;

  // The event's text is a view of the scratch token buffer, which the next token overwrites, so a
  // callback that keeps it must copy it.
  void Token(TokenType type, const TextBuffer* token, const Place& place) {
    thunk(callable, MakeEvent(type, ContentOf(token), place));
  }
  void EndOfLine(const Place& place) { thunk(callable, MakeEvent(TokenEndOfLine, {}, place)); }
  void Error(const TextBuffer* token, const Place& place) {
    thunk(callable, MakeEvent(TokenError, ContentOf(token), place));
  }

  // Columns count from 1 and offsets from 0: a token at 3 to 6 of a line beginning at offset 10
  // gets column 4, offset 13 and length 3. An end of line has equal start and end, so its length
  // is 0.
  static Event MakeEvent(TokenType type, std::string_view text, const Place& place) {
    return Event{type,
                 text,
                 place.line,
                 place.start + 1,
                 place.lineOffset + place.start,
                 place.end - place.start};
  }
};

// The whole text through the program's line loop, on buffers that free
// themselves when a writer or the scan throws.
template <LineWriter Writer>
PieceEnd TokenizeAll(std::string_view text, Writer* writer) {
  const Buffer whole(text);
  Buffer line;
  Buffer token;
  // Lines are numbered from 1. An empty text gives no events, since a piece from 0 to 0 holds no
  // line.
  return TokenizeLines(whole.Record(), {0, text.size(), 1, 0}, line.Record(), token.Record(),
                       writer);
}

// EventWriter's events, with the number of the last line they ended.
struct EndingEventWriter {
  EventWriter events;
  std::size_t linesEnded = 0;

  void Token(TokenType type, const TextBuffer* token, const Place& place) {
    events.Token(type, token, place);
  }
  void EndOfLine(const Place& place) {
    linesEnded = place.line;
    events.EndOfLine(place);
  }
  // A scanned line ends in either an end of line or an error, so both must record its number.
  void Error(const TextBuffer* token, const Place& place) {
    linesEnded = place.line;
    events.Error(token, place);
  }
};

struct BytesSink {
  api_detail::BytesThunk thunk;
  void* callable;
};

void ForwardBytes(void* context, const char* bytes, std::size_t count) {
  const auto* sink = static_cast<const BytesSink*>(context);
  sink->thunk(sink->callable, std::string_view(bytes, count));
}

}  // namespace

Buffer::Buffer() : buffer_(kNoBlock) { InitBuffer(&buffer_); }

// Delegating first completes the object, so if Append throws, the destructor still runs and frees
// the block.
Buffer::Buffer(std::string_view content) : Buffer() { Append(content); }

Buffer::Buffer(Buffer&& other) noexcept : buffer_(std::exchange(other.buffer_, kNoBlock)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  // Without this test a self-move would free the very block it is about to take over.
  if (this != &other) {
    FreeBuffer(&buffer_);
    buffer_ = std::exchange(other.buffer_, kNoBlock);
  }
  return *this;
}

Buffer::~Buffer() { FreeBuffer(&buffer_); }

void Buffer::Append(std::string_view bytes) {
  if (buffer_.data == nullptr) {
    InitBuffer(&buffer_);
  }
  AppendBytes(&buffer_, BytesOf(bytes), bytes.size());
}

void Buffer::Assign(std::string_view content) {
  Clear();
  Append(content);
}

void Buffer::Clear() noexcept {
  if (buffer_.data != nullptr) {
    ClearBuffer(&buffer_);
  }
}

LineScanner::LineScanner() = default;

LineScanner::LineScanner(LineScanner&& other) noexcept
    : line_(std::move(other.line_)),
      token_(std::move(other.token_)),
      position_(other.position_),
      done_(std::exchange(other.done_, true)) {}

LineScanner& LineScanner::operator=(LineScanner&& other) noexcept {
  line_ = std::move(other.line_);
  token_ = std::move(other.token_);
  position_ = other.position_;
  done_ = std::exchange(other.done_, true);
  return *this;
}

void LineScanner::Scan(std::string_view line) {
  // Stays set until the new line is fully in place, so that if an Assign throws, Next gives
  // nothing instead of scanning a half-replaced line.
  done_ = true;
  line_.Assign(line);
  // Next hands this record straight to the scanner without passing through Append, which would
  // otherwise supply the missing block.
  if (token_.Record()->data == nullptr) {
    token_.Assign({});  // moved from: a block again
  }
  position_ = 0;
  done_ = false;
}

std::optional<Token> LineScanner::Next() {
  if (done_) {
    return std::nullopt;
  }
  // GetNextToken's scan, on a record that also keeps where the token began.
  Scanner scanner{StateStart,     position_,       TokenEndOfLine,
                  line_.Record(), token_.Record(), position_};
  const TokenType type = ScanNextToken(&scanner);
  position_ = scanner.pos;
  if (type == TokenEndOfLine) {
    // The end of line is given once, with column 0; later calls give nullopt until the next Scan.
    // An error likewise closes the line.
    done_ = true;
    return Token{type, {}, 0};
  }
  done_ = type == TokenError;
  return Token{type, token_.View(), scanner.start + 1};
}

void api_detail::ScanText(std::string_view text, EventThunk thunk, void* callable) {
  EventWriter writer{thunk, callable};
  // The result is dropped, so a NUL at a line's start just stops the events; ScanTextToEnd tells
  // the caller about it.
  TokenizeAll(text, &writer);
}

void api_detail::WriteReport(std::string_view text, BytesThunk thunk, void* callable,
                             std::size_t threads) {
  WriteReportIn(text, Format::Report, thunk, callable, threads);
}

std::string MakeReport(std::string_view text, std::size_t threads) {
  return MakeReport(text, Format::Report, threads);
}

void api_detail::WriteReportIn(std::string_view text, Format format, BytesThunk thunk,
                               void* callable, std::size_t threads) {
  BytesSink sink{thunk, callable};
  // The report's 64 KiB buffer is too large for some threads' stacks.
  const auto report = std::make_unique_for_overwrite<Report>();
  InitReport(report.get(), ForwardBytes, &sink);
  MemoryText memory{BytesOf(text), text.size(), 0};
  InputStream stream{};
  InitStream(&stream, MemorySource(&memory));
  const PieceFormat pieces =
      format == Format::JsonLines ? PiecesInJsonLines() : PiecesInReportFormat();
  try {
    if (ReportStream(&stream, pieces, threads, report.get()) == ReportOutcome::OutOfMemory) {
      // Thrown inside the try so that this failure, too, frees the stream in the handler below.
      throw std::bad_alloc();
    }
  } catch (...) {
    FreeStream(&stream);
    throw;
  }
  FreeStream(&stream);
  // Hands over what is still buffered. The stream is already freed, so a callback that throws here
  // leaks nothing.
  FlushReport(report.get());
}

std::string MakeReport(std::string_view text, Format format, std::size_t threads) {
  std::string report;
  WriteReport(
      text, format, [&report](std::string_view bytes) { report.append(bytes); }, threads);
  return report;
}

ScanEnd api_detail::ScanTextToEnd(std::string_view text, EventThunk thunk, void* callable) {
  EndingEventWriter writer{{thunk, callable}};
  if (TokenizeAll(text, &writer) == PieceEnd::NulAtStart) {
    // The NUL's line never ended, so it is one past the last that did: "a", LF, "b", LF, NUL ends
    // two lines and gives 3, and a NUL as the first byte gives 1.
    return {true, writer.linesEnded + 1};
  }
  return {false, 0};
}

}  // namespace tokscan

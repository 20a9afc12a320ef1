#include "tokscan/tokscan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <system_error>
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

  void Token(TokenType type, const TextBuffer* token, const Place& place) {
    thunk(callable, Event{type, ContentOf(token), place.line, place.start + 1});
  }
  void EndOfLine(const Place& place) { thunk(callable, Event{TokenEndOfLine, {}, place.line, 0}); }
  void Error(const TextBuffer* token, const Place& place) {
    thunk(callable, Event{TokenError, ContentOf(token), place.line, place.start + 1});
  }
};

// The whole text through the program's line loop, on buffers that free
// themselves when a writer or the scan throws.
template <LineWriter Writer>
void TokenizeAll(std::string_view text, Writer* writer) {
  const Buffer whole(text);
  Buffer line;
  Buffer token;
  (void)TokenizeLines(whole.Record(), {0, text.size(), 1, 0}, line.Record(), token.Record(),
                      writer);
}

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

Buffer::Buffer(std::string_view content) : Buffer() { Append(content); }

Buffer::Buffer(Buffer&& other) noexcept : buffer_(std::exchange(other.buffer_, kNoBlock)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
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
  done_ = true;
  line_.Assign(line);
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
    done_ = true;
    return Token{type, {}, 0};
  }
  done_ = type == TokenError;
  return Token{type, token_.View(), scanner.start + 1};
}

void api_detail::ScanText(std::string_view text, EventThunk thunk, void* callable) {
  EventWriter writer{thunk, callable};
  TokenizeAll(text, &writer);
}

void api_detail::WriteReport(std::string_view text, BytesThunk thunk, void* callable,
                             std::size_t threads) {
  BytesSink sink{thunk, callable};
  // The report's 64 KiB buffer is too large for some threads' stacks.
  const auto report = std::make_unique_for_overwrite<Report>();
  InitReport(report.get(), ForwardBytes, &sink);
  MemoryText memory{BytesOf(text), text.size(), 0};
  InputStream stream{};
  InitStream(&stream, MemorySource(&memory));
  try {
    if (ReportStream(&stream, PiecesInReportFormat(), threads, report.get()) ==
        ReportOutcome::OutOfMemory) {
      throw std::bad_alloc();
    }
  } catch (...) {
    FreeStream(&stream);
    throw;
  }
  FreeStream(&stream);
  FlushReport(report.get());
}

namespace {

// The stream's buffer released however the scan ends.
struct StreamOf {
  InputStream stream{};

  explicit StreamOf(StreamSource source) { InitStream(&stream, source); }
  StreamOf(const StreamOf&) = delete;
  StreamOf& operator=(const StreamOf&) = delete;
  ~StreamOf() { FreeStream(&stream); }
};

StreamResult ResultOf(ReportOutcome outcome, const InputStream* stream) {
  switch (outcome) {
    case ReportOutcome::Complete: break;
    case ReportOutcome::EndedAtNul: return {StreamEnd::EndedAtNul, 0};
    case ReportOutcome::OutOfMemory: throw std::bad_alloc();
    case ReportOutcome::ReadFailed: return {StreamEnd::ReadFailed, stream->error};
  }
  return {StreamEnd::Complete, 0};
}

}  // namespace

StreamResult api_detail::ScanDescriptor(int fd, EventThunk thunk, void* callable) {
  int descriptor = fd;
  StreamOf input(DescriptorSource(&descriptor));
  InputStream* stream = &input.stream;
  EventWriter writer{thunk, callable};
  Buffer lines;
  Buffer line;
  Buffer token;
  std::size_t nextLine = 1;
  while (!StreamDone(stream)) {
    StartPiece(stream, lines.Record());
    bool more = true;
    while (more && WholeLinesEnd(stream, lines.Record()) == 0) {
      more = ReadMore(stream, lines.Record(), nullptr, nullptr);
    }
    const std::size_t base = EndPiece(stream, lines.Record());
    const TextPiece piece{0, lines.Record()->length, nextLine, base};
    if (TokenizePiece(lines.Record(), piece, line.Record(), token.Record(), &writer, &nextLine) ==
        PieceEnd::NulAtStart) {
      return {StreamEnd::EndedAtNul, 0};
    }
  }
  return ResultOf(stream->state == StreamState::ReadFailed ? ReportOutcome::ReadFailed
                                                           : ReportOutcome::Complete,
                  stream);
}

StreamResult api_detail::WriteDescriptorReport(int fd, BytesThunk thunk, void* callable,
                                               std::size_t threads) {
  int descriptor = fd;
  StreamOf input(DescriptorSource(&descriptor));
  BytesSink sink{thunk, callable};
  const auto report = std::make_unique_for_overwrite<Report>();
  InitReport(report.get(), ForwardBytes, &sink);
  const ReportOutcome outcome =
      ReportStream(&input.stream, PiecesInReportFormat(), threads, report.get());
  FlushReport(report.get());
  return ResultOf(outcome, &input.stream);
}

int api_detail::OpenForReading(const char* path) {
  int fd = 0;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  return fd;
}

void api_detail::CloseDescriptor(int fd) noexcept { ::close(fd); }

std::string MakeReport(std::string_view text, std::size_t threads) {
  std::string report;
  WriteReport(
      text, [&report](std::string_view bytes) { report.append(bytes); }, threads);
  return report;
}

}  // namespace tokscan

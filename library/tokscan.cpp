#include "tokscan/tokscan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "parallel.h"
#include "report.h"
#include "scan_loop.h"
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

// The line loop's writer for the event scans: each event straight to
// `deliver`, which takes a const Event&.
template <class Deliver>
struct EventWriter {
  Deliver deliver;

  void Token(TokenType type, const TextBuffer* token, const Place& place) {
    deliver(Event{type, ContentOf(token), place.line, place.start + 1});
  }
  void EndOfLine(const Place& place) { deliver(Event{TokenEndOfLine, {}, place.line, 0}); }
  void Error(const TextBuffer* token, const Place& place) {
    deliver(Event{TokenError, ContentOf(token), place.line, place.start + 1});
  }
};

// (Clang 14 deduces no aggregate's template arguments by itself.)
template <class Deliver>
EventWriter(Deliver) -> EventWriter<Deliver>;

// The whole text through the program's line loop, on buffers that free
// themselves when a writer or the scan throws.
template <LineWriter Writer>
PieceEnd TokenizeAll(const TextBuffer* text, Writer* writer) {
  Buffer line;
  Buffer token;
  return TokenizeLines(text, {0, text->length, 1, 0}, line.Record(), token.Record(), writer);
}

template <LineWriter Writer>
void TokenizeAll(std::string_view text, Writer* writer) {
  const Buffer whole(text);
  (void)TokenizeAll(whole.Record(), writer);
}

struct BytesSink {
  api_detail::BytesThunk thunk;
  void* callable;
};

void ForwardBytes(void* context, const char* bytes, std::size_t count) {
  const auto* sink = static_cast<const BytesSink*>(context);
  sink->thunk(sink->callable, std::string_view(bytes, count));
}

// A report whose bytes go to the caller's sink.  (Its 64 KiB buffer is too
// large for some threads' stacks.)
std::unique_ptr<Report> ReportInto(BytesSink* sink) {
  auto report = std::make_unique_for_overwrite<Report>();
  InitReport(report.get(), ForwardBytes, sink);
  return report;
}

// The report of a text held in a buffer of the scan's own, on the calling
// thread or, for a large text, shared among `threads` threads.
void ReportWholeText(const TextBuffer* text, Report* report, std::size_t threads) {
  // The calling thread writes the report out and scans its first piece, so
  // `threads` allows that many workers less one.
  const std::size_t workers = threads > 1 ? ThreadsWorthStarting(text->length, threads - 1) : 1;
  if (workers > 1) {
    if (ReportTextInParallel<ReportWriter>(text, report, workers, kPieceSize) ==
        ReportOutcome::OutOfMemory) {
      throw std::bad_alloc();
    }
  } else {
    ReportWriter writer{report};
    (void)TokenizeAll(text, &writer);
  }
}

// One read(2), retried when a signal interrupts it.
ssize_t ReadSome(int fd, unsigned char* into, std::size_t count) {
  ssize_t got = 0;
  do {
    got = ::read(fd, into, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Reads what is left of the file into `text`.  A regular file's block is
// sized from the file's size; once it is full, a small probe asks for more,
// so that the block doubles only when more bytes really arrive.
FileEnd ReadRest(int fd, TextBuffer* text) {
  constexpr std::size_t kMaxRead = std::size_t{1} << 30;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<unsigned long long>(info.st_size) <= std::numeric_limits<std::size_t>::max()) {
    EnsureRoom(text, static_cast<std::size_t>(info.st_size));
  }
  std::array<unsigned char, 1024> probe;  // only bytes a read put there are used
  for (;;) {
    const std::size_t room = std::min(BufferRoom(text), kMaxRead);
    unsigned char* into = room > 0 ? text->data + text->length : probe.data();
    const ssize_t got = ReadSome(fd, into, room > 0 ? room : probe.size());
    if (got <= 0) {
      const std::size_t bytes = text->length;
      return got == 0 ? FileEnd{FileOutcome::Complete, 0, bytes}
                      : FileEnd{FileOutcome::ReadFailed, errno, bytes};
    }
    if (room > 0) {
      CommitBytes(text, static_cast<std::size_t>(got));
    } else {
      AppendBytes(text, probe.data(), static_cast<std::size_t>(got));
    }
  }
}

// The whole file at `path` into `text`, as a list's file is read: Complete,
// or why it could not be opened or read.  (A path holding a NUL byte names
// no file: the system would see only the part before it.)
FileEnd ReadWholeFile(const std::string& path, TextBuffer* text) {
  if (path.find('\0') != std::string::npos) {
    return {FileOutcome::OpenFailed, EINVAL, 0};
  }
  int fd = 0;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return {FileOutcome::OpenFailed, errno, 0};
  }
  FileEnd end{};
  try {
    end = ReadRest(fd, text);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return end;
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
  EventWriter writer{[thunk, callable](const Event& event) { thunk(callable, event); }};
  TokenizeAll(text, &writer);
}

void api_detail::WriteReport(std::string_view text, BytesThunk thunk, void* callable,
                             std::size_t threads) {
  BytesSink sink{thunk, callable};
  const std::unique_ptr<Report> report = ReportInto(&sink);
  if (threads > 1 && ThreadsWorthStarting(text.size(), threads - 1) > 1) {
    const Buffer whole(text);
    ReportWholeText(whole.Record(), report.get(), threads);
  } else {
    ReportWriter writer{report.get()};
    TokenizeAll(text, &writer);
  }
  FlushReport(report.get());
}

void api_detail::ScanFiles(NextPath next, void* cursor, FileEventThunk onEvent, void* eventCallable,
                           FileEndThunk onEnd, void* endCallable, std::size_t /*threads*/) {
  std::string path;
  for (std::size_t index = 0; next(cursor, &path); ++index) {
    const ListedFile file{index, path};
    // A buffer for each file, so that a large one's block goes with it.
    Buffer text;
    FileEnd end = ReadWholeFile(path, text.Record());
    if (end.outcome == FileOutcome::Complete) {
      EventWriter writer{[onEvent, eventCallable, &file](const Event& event) {
        onEvent(eventCallable, file, event);
      }};
      if (TokenizeAll(text.Record(), &writer) == PieceEnd::NulAtStart) {
        end.outcome = FileOutcome::EndedAtNul;
      }
    }
    onEnd(endCallable, file, end);
  }
}

std::size_t api_detail::WriteFilesReport(NextPath next, void* cursor, BytesThunk thunk,
                                         void* callable, std::size_t threads) {
  BytesSink sink{thunk, callable};
  const std::unique_ptr<Report> report = ReportInto(&sink);
  std::size_t failed = 0;
  std::string path;
  while (next(cursor, &path)) {
    ReportFileHeader(report.get(), path);
    Buffer text;
    switch (ReadWholeFile(path, text.Record()).outcome) {
      case FileOutcome::Complete:
      case FileOutcome::EndedAtNul: ReportWholeText(text.Record(), report.get(), threads); break;
      case FileOutcome::OpenFailed:
        ReportText(report.get(), kOpenFailedMessage);
        ++failed;
        break;
      case FileOutcome::ReadFailed:
        ReportText(report.get(), kReadFailedMessage);
        ++failed;
        break;
    }
  }
  FlushReport(report.get());
  return failed;
}

std::string MakeReport(std::string_view text, std::size_t threads) {
  std::string report;
  WriteReport(
      text, [&report](std::string_view bytes) { report.append(bytes); }, threads);
  return report;
}

}  // namespace tokscan

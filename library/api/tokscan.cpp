#include "tokscan/tokscan.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/parallel.h"
#include "formats/report.h"
#include "input/stream.h"
#include "lines/line_ends.h"
#include "lines/tokenize.h"
#include "scan_loop.h"

namespace tokscan {

static_assert(kMaxThreads == kMaxEngineThreads, "the facade's cap is the engine's");

namespace {

const unsigned char* BytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string_view ContentOf(const TextBuffer* buffer) {
  return {reinterpret_cast<const char*>(buffer->data), buffer->length};
}

// A moved-from Buffer's record: no block.
constexpr TextBuffer kNoBlock{nullptr, 0, 0};

// Thrown when a callback or sink returns false, and caught where its scan
// began, which then returns as after the last event: the one way out of the
// line loop and the engine partway that frees all they hold.
struct ScanStopped {};

// The facade's event for what the line loop reports.
Event MakeEvent(TokenType type, std::string_view text, const Place& place) {
  return Event{type,
               text,
               place.line,
               place.start + 1,
               place.lineOffset + place.start,
               place.end - place.start};
}

// The line loop's writer for the facade's events: each one handed to
// `deliver`, its text still in the scan's token buffer.
template <class Deliver>
struct EventWriter {
  explicit EventWriter(Deliver to) : deliver(std::move(to)) {}

  Deliver deliver;

  void Token(TokenType type, const TextBuffer* token, const Place& place) {
    deliver(MakeEvent(type, ContentOf(token), place));
  }
  void EndOfLine(const Place& place) { deliver(MakeEvent(TokenEndOfLine, {}, place)); }
  void Error(const TextBuffer* token, const Place& place) {
    deliver(MakeEvent(TokenError, ContentOf(token), place));
  }
};

struct BytesSink {
  api_detail::BytesThunk thunk;
  void* callable;
};

void ForwardBytes(void* context, const char* bytes, std::size_t count) {
  const auto* sink = static_cast<const BytesSink*>(context);
  if (!sink->thunk(sink->callable, std::string_view(bytes, count))) {
    throw ScanStopped{};
  }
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
      number_(other.number_),
      offset_(other.offset_),
      position_(other.position_),
      done_(std::exchange(other.done_, true)) {}

LineScanner& LineScanner::operator=(LineScanner&& other) noexcept {
  line_ = std::move(other.line_);
  token_ = std::move(other.token_);
  number_ = other.number_;
  offset_ = other.offset_;
  position_ = other.position_;
  done_ = std::exchange(other.done_, true);
  return *this;
}

void LineScanner::Scan(std::string_view line, std::size_t number, std::size_t offset) {
  done_ = true;
  line_.Assign(line);
  if (token_.Record()->data == nullptr) {
    token_.Assign({});  // moved from: a block again
  }
  number_ = number;
  offset_ = offset;
  position_ = 0;
  done_ = false;
}

std::optional<Event> LineScanner::Next() {
  if (done_) {
    return std::nullopt;
  }
  // GetNextToken's scan, on a record that also keeps where the token began.
  Scanner scanner{StateStart,     position_,       TokenEndOfLine,
                  line_.Record(), token_.Record(), position_};
  const TokenType type = ScanNextToken(&scanner);
  position_ = scanner.pos;
  done_ = type == TokenEndOfLine || type == TokenError;
  const Place place = PlaceOf(&scanner, type, number_, offset_);
  return MakeEvent(type, token_.View(), place);  // an end of line leaves the token empty
}

// The scan behind an EventRange: the text, the line loop's buffers and line
// ends, where the next line begins, and the current line's events with
// their texts.
struct api_detail::EventScan {
  Buffer text;
  Buffer line;
  Buffer token;
  LineEndFinder finder{};             // over `text`, from its first line on
  std::size_t next = 0;               // where the next line begins
  std::size_t lineNumber = 1;         // the next line's number
  bool started = false;               // the first line was asked for
  bool ended = false;                 // no event is left
  std::vector<Event> events;          // the current line's, in order
  std::size_t current = 0;            // the one the range is at
  Buffer texts;                       // the events' texts, one after another
  std::vector<std::size_t> textEnds;  // where each event's text ends in `texts`
};

namespace {

// Scans the next line into `scan->events`, each event's text copied into
// `scan->texts`; false when no line is left (the text's end, or a NUL byte
// at the line's start).  One step of the whole-text line loop (TokenizeLines),
// on the same line-end finder and TokenizeLine.
bool ScanNextLine(api_detail::EventScan* scan) {
  scan->events.clear();
  scan->texts.Clear();
  scan->textEnds.clear();
  scan->current = 0;
  const TextBuffer* text = scan->text.Record();
  if (scan->next >= text->length || text->data[scan->next] == '\0') {
    return false;
  }
  const std::size_t end = NextLineEnd(&scan->finder);
  AssignBytes(scan->line.Record(), text->data + scan->next, end - scan->next);
  // The texts' ends first, then each event's view into the finished store.
  EventWriter collect{[scan](const Event& event) {
    scan->texts.Append(event.text);
    scan->textEnds.push_back(scan->texts.View().size());
    scan->events.push_back(event);
  }};
  TokenizeLine(scan->line.Record(), scan->lineNumber, scan->next, scan->token.Record(), &collect);
  std::size_t start = 0;
  for (std::size_t i = 0; i < scan->events.size(); ++i) {
    scan->events[i].text = scan->texts.View().substr(start, scan->textEnds[i] - start);
    start = scan->textEnds[i];
  }
  scan->next = end == text->length ? end : NextLineStart(text->data, end);
  ++scan->lineNumber;
  return true;
}

// The next line's events, or the end; an exception leaves the scan ended.
void LoadNextLine(api_detail::EventScan* scan) {
  scan->ended = true;
  scan->ended = !ScanNextLine(scan);
}

StreamResult ResultOf(ReportOutcome outcome, const InputStream* stream) {
  switch (outcome) {
    case ReportOutcome::Complete: break;
    case ReportOutcome::EndedAtNul: return {StreamEnd::EndedAtNul, 0};
    case ReportOutcome::OutOfMemory: throw std::bad_alloc();
    case ReportOutcome::ReadFailed:
    case ReportOutcome::Stopped: return {StreamEnd::ReadFailed, stream->error};
  }
  return {StreamEnd::Complete, 0};
}

// Events on their way from the engine's workers to the calling thread: each
// one a record in the report's bytes, its header and then its text.
struct EventRecord {
  TokenType type;
  std::size_t line;
  std::size_t column;
  std::size_t offset;
  std::size_t length;
  std::size_t textSize;
};

// The line loop's writer that puts events into the report as records.
struct EventRecordWriter {
  static constexpr bool kPrintsLineNumbers = true;

  Report* report;

  void Put(TokenType type, std::string_view text, const Place& place) {
    const Event event = MakeEvent(type, text, place);
    const EventRecord record{event.type,   event.line,   event.column,
                             event.offset, event.length, text.size()};
    tokscan::Put(report, reinterpret_cast<const char*>(&record), sizeof record);
    if (!text.empty()) {  // an end of line's text has no bytes, not even a pointer to them
      tokscan::Put(report, text.data(), text.size());
    }
  }
  void Token(TokenType type, const TextBuffer* token, const Place& place) {
    Put(type, ContentOf(token), place);
  }
  void EndOfLine(const Place& place) { Put(TokenEndOfLine, {}, place); }
  void Error(const TextBuffer* token, const Place& place) {
    Put(TokenError, ContentOf(token), place);
  }
};

// The calling thread's end of the records: they come in pieces of any size,
// are put together, and each whole one goes to the callback.
struct EventRecordReader {
  api_detail::EventThunk thunk;
  void* callable;
  std::string bytes;  // a record not yet whole

  void Take(const char* data, std::size_t count) {
    bytes.append(data, count);
    std::size_t at = 0;
    while (bytes.size() - at >= sizeof(EventRecord)) {
      EventRecord record{};
      std::memcpy(&record, bytes.data() + at, sizeof record);
      if (bytes.size() - at - sizeof record < record.textSize) {
        break;
      }
      const std::string_view text(bytes.data() + at + sizeof record, record.textSize);
      at += sizeof record + record.textSize;
      if (!thunk(callable, Event{record.type, text, record.line, record.column, record.offset,
                                 record.length})) {
        throw ScanStopped{};
      }
    }
    bytes.erase(0, at);
  }
};

void TakeEventRecords(void* context, const char* bytes, std::size_t count) {
  static_cast<EventRecordReader*>(context)->Take(bytes, count);
}

// The events on the calling thread alone, straight from the line loop, each
// handed to `deliver`.
template <class Deliver>
StreamResult ScanHereWith(InputStream* stream, Deliver deliver) {
  EventWriter writer{std::move(deliver)};
  Buffer lines;
  Buffer line;
  Buffer token;
  std::size_t nextLine = 1;
  while (!StreamDone(stream)) {
    const std::size_t base = ReadWholeLines(stream, lines.Record(), nullptr, nullptr);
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

StreamResult ScanHere(InputStream* stream, api_detail::EventThunk thunk, void* callable) {
  return ScanHereWith(stream, [thunk, callable](const Event& event) {
    if (!thunk(callable, event)) {
      throw ScanStopped{};
    }
  });
}

// The events through the engine: workers scan, the calling thread calls back
// in input order.
StreamResult ScanOnThreads(InputStream* stream, api_detail::EventThunk thunk, void* callable,
                           std::size_t threads) {
  EventRecordReader reader{thunk, callable, {}};
  const auto report = std::make_unique_for_overwrite<Report>();
  InitReport(report.get(), TakeEventRecords, &reader);
  const ReportOutcome outcome =
      ReportStream(stream, FormatOf<EventRecordWriter>(), threads, report.get());
  FlushReport(report.get());
  return ResultOf(outcome, stream);
}

}  // namespace

void api_detail::ScanText(std::string_view text, EventThunk thunk, void* callable) {
  (void)ScanTextToEnd(text, thunk, callable);
}

// The text read as a stream from memory, a piece of whole lines at a time,
// as a descriptor is: no copy of the whole text.
ScanEnd api_detail::ScanTextToEnd(std::string_view text, EventThunk thunk, void* callable) {
  MemoryText memory{BytesOf(text), text.size(), 0};
  StreamOf input(MemorySource(&memory));
  // The last line an event ended: a NUL at a line's start stands on the next.
  std::size_t linesEnded = 0;
  auto deliver = [thunk, callable, &linesEnded](const Event& event) {
    if (event.type == TokenEndOfLine || event.type == TokenError) {
      linesEnded = event.line;
    }
    if (!thunk(callable, event)) {
      throw ScanStopped{};
    }
  };
  try {
    if (ScanHereWith(&input.stream, deliver).end == StreamEnd::EndedAtNul) {
      return {true, linesEnded + 1};
    }
  } catch (const ScanStopped&) {
    // The callback asked for no more.
  }
  return {false, 0};
}

namespace {

// The stream's report, handed to the sink; a sink that asks for no more
// ends it as Complete.
ReportOutcome ReportToSink(InputStream* stream, PieceFormat pieces, std::size_t threads,
                           api_detail::BytesThunk thunk, void* callable) {
  BytesSink sink{thunk, callable};
  // The report's 64 KiB buffer is too large for some threads' stacks.
  const auto report = std::make_unique_for_overwrite<Report>();
  InitReport(report.get(), ForwardBytes, &sink);
  try {
    const ReportOutcome outcome = ReportStream(stream, pieces, threads, report.get());
    FlushReport(report.get());
    return outcome;
  } catch (const ScanStopped&) {
    return ReportOutcome::Complete;
  }
}

}  // namespace

void api_detail::WriteReport(std::string_view text, BytesThunk thunk, void* callable,
                             std::size_t threads) {
  WriteReportIn(text, Format::Report, thunk, callable, threads);
}

void api_detail::WriteReportIn(std::string_view text, Format format, BytesThunk thunk,
                               void* callable, std::size_t threads) {
  MemoryText memory{BytesOf(text), text.size(), 0};
  StreamOf input(MemorySource(&memory));
  const PieceFormat pieces =
      format == Format::JsonLines ? PiecesInJsonLines() : PiecesInReportFormat();
  if (ReportToSink(&input.stream, pieces, threads, thunk, callable) == ReportOutcome::OutOfMemory) {
    throw std::bad_alloc();
  }
}

StreamResult api_detail::ScanDescriptor(int fd, EventThunk thunk, void* callable,
                                        std::size_t threads) {
  int descriptor = fd;
  StreamOf input(DescriptorSource(&descriptor));
  try {
    return threads > 1 ? ScanOnThreads(&input.stream, thunk, callable, threads)
                       : ScanHere(&input.stream, thunk, callable);
  } catch (const ScanStopped&) {
    return {StreamEnd::Complete, 0};
  }
}

StreamResult api_detail::WriteDescriptorReport(int fd, BytesThunk thunk, void* callable,
                                               std::size_t threads) {
  int descriptor = fd;
  StreamOf input(DescriptorSource(&descriptor));
  return ResultOf(ReportToSink(&input.stream, PiecesInReportFormat(), threads, thunk, callable),
                  &input.stream);
}

namespace {

// A file of a list opened for reading: its descriptor, or -1 with the
// errno in `*error`.  A path holding a NUL byte names no file (the system
// would see only the part before it).
int OpenListedFile(const std::string& path, int* error) {
  if (path.find('\0') != std::string::npos) {
    *error = EINVAL;
    return -1;
  }
  const int fd = OpenInput(path.c_str());
  *error = fd < 0 ? errno : 0;
  return fd;
}

FileEnd FileEndOf(const StreamResult& result) {
  switch (result.end) {
    case StreamEnd::Complete: break;
    case StreamEnd::EndedAtNul: return {FileOutcome::EndedAtNul, 0};
    case StreamEnd::ReadFailed: return {FileOutcome::ReadFailed, result.error};
  }
  return {FileOutcome::Complete, 0};
}

// A file's events on to the list's callback, with the file; remembers
// whether the callback asked to stop.
struct FileEvents {
  api_detail::FileEventThunk thunk;
  void* callable;
  const ListedFile* file;
  bool stopped;

  static bool Forward(void* context, const Event& event) {
    auto* self = static_cast<FileEvents*>(context);
    self->stopped = !self->thunk(self->callable, *self->file, event);
    return !self->stopped;
  }
};

// The report of one file of a list, after its header, into `report`.
FileOutcome ReportListedFile(const std::string& path, Report* report, std::size_t threads,
                             int stopFd) {
  int error = 0;
  const int fd = OpenListedFile(path, &error);
  if (fd < 0) {
    ReportLine(report, kOpenFailedMessage);
    return FileOutcome::OpenFailed;
  }
  const api_detail::OpenFile file(fd);
  int descriptor = fd;
  StreamSource source = DescriptorSource(&descriptor);
  source.stopFd = stopFd;
  StreamOf input(source);
  switch (ReportStream(&input.stream, PiecesInReportFormat(), threads, report)) {
    case ReportOutcome::Complete: break;
    case ReportOutcome::EndedAtNul: return FileOutcome::EndedAtNul;
    case ReportOutcome::OutOfMemory: throw std::bad_alloc();
    case ReportOutcome::ReadFailed:
    case ReportOutcome::Stopped:  // no poll here
      ReportLine(report, kReadFailedMessage);
      return FileOutcome::ReadFailed;
  }
  return FileOutcome::Complete;
}

}  // namespace

int api_detail::OpenForReading(const char* path) {
  const int fd = OpenInput(path);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  return fd;
}

void api_detail::ScanFiles(NextPath next, void* cursor, FileEventThunk onEvent, void* eventCallable,
                           FileEndThunk onEnd, void* endCallable, std::size_t threads) {
  std::string path;
  for (std::size_t index = 0; next(cursor, &path); ++index) {
    const ListedFile file{index, path};
    int error = 0;
    const int fd = OpenListedFile(path, &error);
    FileEnd end{FileOutcome::OpenFailed, error};
    if (fd >= 0) {
      const api_detail::OpenFile opened(fd);
      FileEvents events{onEvent, eventCallable, &file, false};
      end = FileEndOf(ScanDescriptor(fd, FileEvents::Forward, &events, threads));
      if (events.stopped) {
        return;
      }
    }
    if (!onEnd(endCallable, file, end)) {
      return;
    }
  }
}

namespace {

// A list of paths as the engine's tasks: each file's header and report.
struct PathTasks {
  api_detail::NextPath next;
  void* cursor;
  std::size_t index = 0;
  std::size_t failed = 0;
};

bool NextPathTask(void* context, Task* task) {
  auto* tasks = static_cast<PathTasks*>(context);
  if (!tasks->next(tasks->cursor, &task->name)) {
    return false;
  }
  task->index = tasks->index++;
  task->kind = 0;
  return true;
}

TaskEnd ReportPathTask(void* /*context*/, const Task& task, Report* report) {
  ReportFileHeader(report, task.name);
  // Each file on the thread that took it: the list's files share the threads.
  return {static_cast<int>(ReportListedFile(task.name, report, 1, task.stopFd)), 0, 0};
}

void EndPathTask(void* context, const Task& /*task*/, const TaskEnd& end) {
  const auto outcome = static_cast<FileOutcome>(end.outcome);
  if (outcome == FileOutcome::OpenFailed || outcome == FileOutcome::ReadFailed) {
    ++static_cast<PathTasks*>(context)->failed;
  }
}

}  // namespace

std::size_t api_detail::WriteFilesReport(NextPath next, void* cursor, BytesThunk thunk,
                                         void* callable, std::size_t threads) {
  BytesSink sink{thunk, callable};
  const auto report = std::make_unique_for_overwrite<Report>();
  InitReport(report.get(), ForwardBytes, &sink);
  PathTasks tasks{next, cursor};
  try {
    const TaskList list{NextPathTask, ReportPathTask, EndPathTask, &tasks};
    if (ReportTasks(list, threads, report.get()) == ReportOutcome::OutOfMemory) {
      throw std::bad_alloc();
    }
    FlushReport(report.get());
  } catch (const ScanStopped&) {
    // The sink asked for no more.
  }
  return tasks.failed;
}

void api_detail::CloseDescriptor(int fd) noexcept { ::close(fd); }

std::string MakeReport(std::string_view text, std::size_t threads) {
  return MakeReport(text, Format::Report, threads);
}

std::string MakeReport(std::string_view text, Format format, std::size_t threads) {
  std::string report;
  WriteReport(
      text, format, [&report](std::string_view bytes) { report.append(bytes); }, threads);
  return report;
}

EventRange::EventRange(std::string_view text) : scan_(std::make_unique<api_detail::EventScan>()) {
  scan_->text.Assign(text);
  scan_->finder = MakeLineEndFinder(scan_->text.Record(), 0);
}

EventRange::EventRange(EventRange&& other) noexcept = default;
EventRange& EventRange::operator=(EventRange&& other) noexcept = default;
EventRange::~EventRange() = default;

EventRange::Iterator EventRange::begin() {
  if (scan_ != nullptr && !scan_->started) {
    scan_->started = true;
    LoadNextLine(scan_.get());
  }
  return Iterator(scan_.get());
}

const Event& EventRange::Iterator::operator*() const { return scan_->events[scan_->current]; }

EventRange::Iterator& EventRange::Iterator::operator++() {
  if (++scan_->current == scan_->events.size()) {
    LoadNextLine(scan_);
  }
  return *this;
}

bool EventRange::Iterator::AtEnd() const noexcept { return scan_ == nullptr || scan_->ended; }

EventRange Events(std::string_view text) { return EventRange(text); }

}  // namespace tokscan

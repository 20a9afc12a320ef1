#include "tokscan/tokscan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "api/input_run.h"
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

using api_detail::ForwardBytes;
using api_detail::ScanStopped;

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

using BytesSink = FunctionRef<bool(std::string_view)>;
using EventSink = FunctionRef<bool(const Event&)>;

}  // namespace

void api_detail::ForwardBytes(void* context, const char* bytes, std::size_t count) {
  if (!(*static_cast<const BytesSink*>(context))(std::string_view(bytes, count))) {
    throw ScanStopped{};
  }
}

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
  EventSink onEvent;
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
      if (!onEvent(
              Event{record.type, text, record.line, record.column, record.offset, record.length})) {
        throw ScanStopped{};
      }
    }
    bytes.erase(0, at);
  }
};

void TakeEventRecords(void* context, const char* bytes, std::size_t count) {
  static_cast<EventRecordReader*>(context)->Take(bytes, count);
}

// The events on the calling thread alone, straight from the line loop.
ReportOutcome ScanHere(InputStream* stream, EventSink onEvent) {
  EventWriter writer{[onEvent](const Event& event) {
    if (!onEvent(event)) {
      throw ScanStopped{};
    }
  }};
  Buffer lines;
  Buffer line;
  Buffer token;
  std::size_t nextLine = 1;
  while (!StreamDone(stream)) {
    if (!KeepGoing(stream->source.poll)) {
      return ReportOutcome::Stopped;
    }
    const std::size_t base = ReadWholeLines(stream, lines.Record(), nullptr, nullptr);
    const TextPiece piece{0, lines.Record()->length, nextLine, base};
    if (TokenizeText(lines.Record(), piece, line.Record(), token.Record(), &writer, &nextLine) ==
        PieceEnd::NulAtStart) {
      return ReportOutcome::EndedAtNul;
    }
  }
  if (Stopped(stream->source.poll)) {
    return ReportOutcome::Stopped;
  }
  return stream->state == StreamState::ReadFailed ? ReportOutcome::ReadFailed
                                                  : ReportOutcome::Complete;
}

// The events through the engine: workers scan, the calling thread calls back
// in input order.
ReportOutcome ScanOnThreads(InputStream* stream, EventSink onEvent, std::size_t threads) {
  EventRecordReader reader{onEvent, {}};
  const auto report = std::make_unique_for_overwrite<Report>();
  InitReport(report.get(), TakeEventRecords, &reader);
  const ReportOutcome outcome =
      ReportStream(stream, FormatOf<EventRecordWriter>(), threads, report.get());
  FlushReport(report.get());
  return outcome;
}

// The stream's report, handed to the sink; a sink that asks for no more
// ends it as Stopped.
ReportOutcome ReportToSink(InputStream* stream, PieceFormat pieces, std::size_t threads,
                           BytesSink sink) {
  // The report's 64 KiB buffer is too large for some threads' stacks.
  const auto report = std::make_unique_for_overwrite<Report>();
  InitReport(report.get(), ForwardBytes, &sink);
  const ReportOutcome outcome = ReportStream(stream, pieces, threads, report.get());
  FlushReport(report.get());  // also what came before memory ran out
  return outcome;
}

}  // namespace

std::size_t api_detail::ThreadsOf(const Options& options) {
  return std::clamp<std::size_t>(options.threads, 1, kMaxThreads);
}

api_detail::InputRun::InputRun(const Input& input, const Options& options)
    : options_(options), threads_(ThreadsOf(options)), name_(options.name) {
  switch (input.kind) {
    case Input::Kind::Text:
      memory_ = {BytesOf(input.bytes), input.bytes.size(), 0};
      counted_.inner = MemorySource(&memory_);
      break;
    case Input::Kind::Descriptor:
      fd_ = input.fd;
      counted_.inner = DescriptorSource(&fd_);
      break;
    case Input::Kind::Path:
      if (name_.empty()) {
        name_ = input.bytes;
      }
      if (input.bytes.find('\0') != std::string_view::npos) {
        openError_ = EINVAL;  // the system would see only the part before it
        return;
      }
      fd_ = OpenInput(std::string(input.bytes).c_str());
      if (fd_ < 0) {
        openError_ = errno;
        return;
      }
      owned_ = true;
      counted_.inner = DescriptorSource(&fd_);
      break;
  }
  counted_.read = options.bytesRead != nullptr ? options.bytesRead : &read_;
  readBefore_ = counted_.read->load(std::memory_order_relaxed);
  source_ = CountingSource(&counted_);
  if (options.stop != nullptr || options.poll.poll != nullptr) {
    poll_ = CallerPollOf(options_);
    source_.poll = &poll_;
  }
}

api_detail::InputRun::~InputRun() {
  if (owned_) {
    CloseDescriptor(fd_);
  }
}

CallerPoll api_detail::CallerPollOf(const Options& options) {
  const auto both = [](void* context) {
    const auto& given = *static_cast<const Options*>(context);
    if (given.stop != nullptr && given.stop->load(std::memory_order_acquire)) {
      return false;
    }
    return given.poll.poll == nullptr || given.poll.poll(given.poll.context);
  };
  return {both, const_cast<Options*>(&options)};
}

Outcome api_detail::InputRun::OutcomeOf(ReportOutcome outcome, int error) const {
  Outcome result;
  result.bytesRead = counted_.read->load(std::memory_order_relaxed) - readBefore_;
  if (StoppedByCaller()) {
    outcome = ReportOutcome::Stopped;
  }
  switch (outcome) {
    case ReportOutcome::Complete: break;
    case ReportOutcome::EndedAtNul: result.status = Status::EndedAtNul; break;
    case ReportOutcome::OutOfMemory: throw std::bad_alloc();
    case ReportOutcome::ReadFailed:
      result.status = Status::ReadFailed;
      result.error = error;
      break;
    case ReportOutcome::Stopped:
      result.status = Status::Stopped;
      result.error = StoppedByCaller() ? ECANCELED : 0;
      break;
  }
  return result;
}

Outcome api_detail::InputRun::OpenFailure() const { return {Status::OpenFailed, openError_, 0, 0}; }

Outcome Scan(const Input& input, FunctionRef<bool(const Event&)> onEvent, const Options& options) {
  api_detail::InputRun run(input, options);
  if (run.OpenError() != 0) {
    return run.OpenFailure();
  }
  StreamOf stream(run.Source());
  // The last line an event ended: a NUL at a line's start stands on the next.
  std::uint64_t linesEnded = 0;
  auto deliver = [onEvent, &linesEnded](const Event& event) {
    if (event.type == TokenEndOfLine || event.type == TokenError) {
      linesEnded = event.line;
    }
    return onEvent(event);
  };
  ReportOutcome end = ReportOutcome::Stopped;
  try {
    end = run.Threads() > 1 ? ScanOnThreads(&stream.stream, deliver, run.Threads())
                            : ScanHere(&stream.stream, deliver);
  } catch (const ScanStopped&) {
    // The callback asked for no more.
  }
  Outcome outcome = run.OutcomeOf(end, stream.stream.error);
  if (outcome.status == Status::EndedAtNul) {
    outcome.nulLine = linesEnded + 1;
  }
  return outcome;
}

Outcome Write(const Input& input, FunctionRef<bool(std::string_view)> sink,
              const Options& options) {
  api_detail::InputRun run(input, options);
  if (options.format == Format::Summary || options.format == Format::SummaryJsonLines) {
    const auto report = std::make_unique_for_overwrite<Report>();
    InitReport(report.get(), ForwardBytes, &sink);
    try {
      const Outcome outcome = api_detail::WriteSummary(&run, report.get(), options);
      FlushReport(report.get());
      return outcome;
    } catch (const ScanStopped&) {
      return {Status::Stopped, 0, 0, 0};
    }
  }
  if (run.OpenError() != 0) {
    return run.OpenFailure();
  }
  StreamOf stream(run.Source());
  const PieceFormat pieces =
      options.format == Format::JsonLines ? PiecesInJsonLines() : PiecesInReportFormat();
  ReportOutcome end = ReportOutcome::Stopped;
  try {
    end = ReportToSink(&stream.stream, pieces, run.Threads(), sink);
  } catch (const ScanStopped&) {
    // The sink asked for no more.
  }
  return run.OutcomeOf(end, stream.stream.error);
}

int api_detail::OpenForReading(const char* path) {
  const int fd = OpenInput(path);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), path);
  }
  return fd;
}

void api_detail::CloseDescriptor(int fd) noexcept { ::close(fd); }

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

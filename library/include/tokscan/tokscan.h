#pragma once

// tokscan for a C++ program: buffers that free themselves, string views in
// and out, and the program's own whole-text scan and report.  It sits on the
// record-level API of <tokscan/text_buffer.h> and <tokscan/scanner.h>, which
// stays usable beside it.
//
// Exceptions: every function that allocates may throw std::bad_alloc, and
// every function that scans may throw ScannerFault (the scanner's own fault,
// which no input causes).  A callback or sink given to a function here may
// throw as well.  Each of these passes through unchanged, and whatever the
// function had allocated is released on the way.
//
// Threads: no object here (Buffer, LineScanner, EventRange and its
// iterators) may be used from two threads at once; separate objects may be
// used on separate threads freely.  The free functions share nothing between
// calls, so they may run on several threads at once, also over one text
// (which they only read).  A callback or sink is always called on the
// thread that called the function, also when WriteReport uses more threads.
// A count of `threads` counts the calling thread; 0 counts as 1, and a count
// above kMaxThreads as kMaxThreads (the program refuses a TOKSCAN_THREADS
// above it).

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tokscan/event.h"
#include "tokscan/identifier_count.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

// The most threads a call uses, the calling thread included.
inline constexpr std::size_t kMaxThreads = 1024;

// A TextBuffer that owns its block: InitBuffer in the constructor, FreeBuffer
// in the destructor.  Move-only.  Record() lends the record to the
// record-level functions (GetNextToken, AppendChar, ...), which keep its
// invariant as long as they are the only ones to change it.
//
// A moved-from Buffer holds no block: View() is empty, Clear() does nothing,
// Append() and Assign() give it a new block, and it may be assigned to or
// destroyed; its Record() must not be passed to a record-level function
// until then.
class Buffer {
 public:
  Buffer();                                   // empty, with kInitialCapacity bytes
  explicit Buffer(std::string_view content);  // a copy of `content`, NUL bytes included
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  // Appends every byte of `bytes`; on std::bad_alloc the buffer is as it was.
  void Append(std::string_view bytes);

  // Replaces the content with a copy of `content`, keeping the block when
  // it is large enough.  On std::bad_alloc the buffer is left empty.
  void Assign(std::string_view content);

  // Empties the buffer, keeping its block.
  void Clear() noexcept;

  // The whole content: `length` bytes, NUL bytes included.  Valid until the
  // buffer next changes.
  [[nodiscard]] std::string_view View() const noexcept {
    return {reinterpret_cast<const char*>(buffer_.data), buffer_.length};
  }

  [[nodiscard]] TextBuffer* Record() noexcept { return &buffer_; }
  [[nodiscard]] const TextBuffer* Record() const noexcept { return &buffer_; }

 private:
  TextBuffer buffer_;
};

// Scans lines given as string views, one at a time, on a line buffer and a
// token buffer of its own, with the same scan as GetNextToken's.  Each line
// is copied, so the view passed to Scan need not outlive the call, and may
// hold any bytes: as in the program, a NUL byte inside the line ends its
// scan where a token could begin, and makes a literal an error.  The caller
// cuts its text into lines: CR and LF are no line ends here but bytes like
// any other (ScanText cuts a text into lines as the program does).
//
//   tokscan::LineScanner scanner;
//   scanner.Scan("x = 0x1F; // note");
//   while (const std::optional<tokscan::Event> token = scanner.Next()) {
//     ... token->type, token->text, token->column ...
//   }
//
// gives TokenIdentifier "x" (column 1), TokenInteger "0x1F" (column 5), then
// TokenEndOfLine (column 18).  Move-only; a moved-from scanner has no line:
// Next() gives nothing until the next Scan().
class LineScanner {
 public:
  LineScanner();  // allocates its two buffers
  LineScanner(LineScanner&& other) noexcept;
  LineScanner& operator=(LineScanner&& other) noexcept;
  LineScanner(const LineScanner&) = delete;
  LineScanner& operator=(const LineScanner&) = delete;
  ~LineScanner() = default;

  // Copies `line` and starts its scan.  `number` and `offset` are the
  // line's number and the offset of its first byte in the caller's text,
  // as the caller counts them, which its events' line and offset then
  // give.  The line buffer keeps the largest capacity it has reached, so a
  // short line costs no allocation.  On std::bad_alloc the scanner has no
  // line.
  void Scan(std::string_view line, std::size_t number = 1, std::size_t offset = 0);

  // The line's next token.  The line's scan ends with a TokenEndOfLine, or
  // with a TokenError, after which the rest of the line is not scanned;
  // every later call gives std::nullopt, as does a call before any Scan().
  // The token's text is valid until the next call to Next() or Scan().
  // After an exception the next call scans the same token again.
  [[nodiscard]] std::optional<Event> Next();

 private:
  Buffer line_;
  Buffer token_;
  std::size_t number_ = 1;    // the line's number, as Scan was given it
  std::size_t offset_ = 0;    // the line's offset, as Scan was given it
  std::size_t position_ = 0;  // where the next token's scan begins
  bool done_ = true;          // the line's scan is over, or there is no line
};

namespace api_detail {

// A callable seen through a pointer to it: no copy, no allocation.  The
// thunk returns false when the callable asked to stop.
using EventThunk = bool (*)(void* callable, const Event& event);
using BytesThunk = bool (*)(void* callable, std::string_view bytes);

void ScanText(std::string_view text, EventThunk thunk, void* callable);
void WriteReport(std::string_view text, BytesThunk thunk, void* callable, std::size_t threads);

// What a callback may return: nothing, or whether to go on.
template <class Callable, class... Arguments>
concept Callback = std::invocable<Callable&, Arguments...> &&
    (std::is_void_v<std::invoke_result_t<Callable&, Arguments...>> ||
     std::same_as<std::invoke_result_t<Callable&, Arguments...>, bool>);

// Calls the callable that `callable` points to; false when it returned false.
template <class Callable, class... Arguments>
bool Call(void* callable, Arguments... arguments) {
  Callable& function = *static_cast<Callable*>(callable);
  if constexpr (std::is_void_v<std::invoke_result_t<Callable&, Arguments...>>) {
    std::invoke(function, arguments...);
    return true;
  } else {
    return std::invoke(function, arguments...);
  }
}

template <class Callable>
void* AddressOf(Callable& callable) {
  return const_cast<void*>(static_cast<const void*>(std::addressof(callable)));
}

struct EventScan;  // the state of an EventRange

}  // namespace api_detail

// Scans `text` with the program's own rules and line loop (the very code
// that makes its report) and calls `onEvent` with each event in report
// order: per line, its tokens, then an end of line or an error token.  CR,
// LF and CR LF each end one line; two line ends in a row enclose an empty
// line, a last line without a line end is scanned like the others, and no
// line follows a final line end.  A NUL byte at the start of a line ends the
// whole scan there; one inside a line ends only that line's scan where a
// token could begin.  `text` may hold any bytes and need not be
// NUL-terminated: it is read as a stream, a piece of whole lines at a time,
// into a buffer of the scan's own, never copied whole.
//
// `onEvent` may be a function or any object callable with the event.  It
// returns nothing, or a bool: false ends the scan there, and ScanText
// returns as after the last event.  An event's text is valid only during the
// call that receives it.  An exception thrown by `onEvent` ends the scan and
// passes through.
template <class OnEvent>
requires api_detail::Callback<OnEvent, const Event&>
void ScanText(std::string_view text, OnEvent&& onEvent) {
  using Callable = std::remove_reference_t<OnEvent>;
  if constexpr (std::is_function_v<Callable>) {
    ScanText(text, &onEvent);  // a pointer to the function is an object to point to
  } else {
    api_detail::ScanText(text, api_detail::Call<Callable, const Event&>,
                         api_detail::AddressOf(onEvent));
  }
}

// The program's report of `text`: byte for byte what `tokscan FILE` prints
// for a file holding those bytes (where the program would end with a fatal
// message, these throw instead), handed to `sink` in order, one piece at a
// time; the pieces' sizes are no part of the report.  `text` is read where
// it stands, a piece of whole lines at a time.  At most `threads` threads share the work, the
// calling thread included; 0 counts as 1.  The report is the same bytes
// whatever the count.  `sink` may be a function or any object callable with
// the bytes; it returns nothing, or a bool: false ends the report there, with
// no more pieces, and WriteReport returns as after the last one.  An
// exception thrown by `sink` ends the report and passes through.
template <class Sink>
requires api_detail::Callback<Sink, std::string_view>
void WriteReport(std::string_view text, Sink&& sink, std::size_t threads = 1) {
  using Callable = std::remove_reference_t<Sink>;
  if constexpr (std::is_function_v<Callable>) {
    WriteReport(text, &sink, threads);
  } else {
    api_detail::WriteReport(text, api_detail::Call<Callable, std::string_view>,
                            api_detail::AddressOf(sink), threads);
  }
}

// The same report as one string.
[[nodiscard]] std::string MakeReport(std::string_view text, std::size_t threads = 1);

// The events of a whole text, pulled one at a time instead of pushed to a
// callback: the same events, bytes and line rules as ScanText's.  The range
// holds its own copy of the text and scans a line each time the last one's
// events are used up, with the scanner's states line by line (TokenizeLine,
// as LineScanner does) rather than the bulk loop ScanText runs.
//
//   for (const tokscan::Event& event : tokscan::Events(text)) {
//     ... event.type, event.text, event.line, event.column ...
//   }
//
// An input range (std::ranges::input_range): one pass, begin() gives the
// range's current event, and each step of an iterator advances the range.
// The text is copied when the range is made; the lines are scanned as the
// events are asked for, one line at a time, so the range holds the events of
// one line only (and their texts), never the whole text's.  An event, its
// text included, is valid until the iterator next advances.  Advancing may
// throw (std::bad_alloc, ScannerFault); the range is then at its end.
// Move-only; moving the range keeps its iterators valid, and a moved-from
// range is empty.
class EventRange {
 public:
  class Iterator {
   public:
    using iterator_concept = std::input_iterator_tag;
    using value_type = Event;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;  // at the end of no range

    [[nodiscard]] const Event& operator*() const;
    [[nodiscard]] const Event* operator->() const { return &**this; }
    Iterator& operator++();
    void operator++(int) { ++*this; }

    friend bool operator==(const Iterator& iterator, std::default_sentinel_t /*end*/) noexcept {
      return iterator.AtEnd();
    }

   private:
    friend class EventRange;
    explicit Iterator(api_detail::EventScan* scan) : scan_(scan) {}
    [[nodiscard]] bool AtEnd() const noexcept;

    api_detail::EventScan* scan_ = nullptr;
  };

  explicit EventRange(std::string_view text);
  EventRange(EventRange&& other) noexcept;
  EventRange& operator=(EventRange&& other) noexcept;
  EventRange(const EventRange&) = delete;
  EventRange& operator=(const EventRange&) = delete;
  ~EventRange();

  // The range's current event: the first, scanning the first line, on the
  // first call.
  [[nodiscard]] Iterator begin();
  [[nodiscard]] std::default_sentinel_t end() const noexcept { return {}; }

 private:
  std::unique_ptr<api_detail::EventScan> scan_;
};

// The events of `text` as a range (see EventRange).
[[nodiscard]] EventRange Events(std::string_view text);

// A caller's check, for the entries that take one: called on the calling
// thread at least every 100 ms while the entry waits (for a pipe's bytes,
// for its workers) or works, so that a caller whose checks must run on its
// own thread (Python's for Ctrl-C, which only the main thread may run)
// can stop it.  `poll(context)` returns false to stop the entry, which then
// ends as soon as every thread it started has stopped, and calls it no
// more; it must not throw.  No `poll`: nothing is called.
struct PollHook {
  bool (*poll)(void* context) = nullptr;
  void* context = nullptr;
};

// Files and descriptors, read as a stream: memory depends on the longest
// line and token, not on the input's size, and a pipe's report comes as its
// lines do.  The rules and the bytes are those of ScanText and WriteReport.

// How the scan of a stream ended.
enum class StreamEnd {
  Complete,    // the input's end was read
  EndedAtNul,  // a NUL byte at a line's start ended the scan, and the reading, there
  ReadFailed,  // a read failed; every byte read before it was scanned
};

struct StreamResult {
  StreamEnd end;
  int error;  // errno of the failed read, for ReadFailed; else 0
};

namespace api_detail {

StreamResult ScanDescriptor(int fd, EventThunk thunk, void* callable, std::size_t threads);
StreamResult WriteDescriptorReport(int fd, BytesThunk thunk, void* callable, std::size_t threads);
// Opens `path` for reading; throws std::system_error with the errno when it
// cannot.  The descriptor is closed by the caller's guard.
int OpenForReading(const char* path);
void CloseDescriptor(int fd) noexcept;

struct OpenFile {
  int fd;
  explicit OpenFile(const char* path) : fd(OpenForReading(path)) {}
  explicit OpenFile(int descriptor) : fd(descriptor) {}  // one opened already
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { CloseDescriptor(fd); }
};

}  // namespace api_detail

// Reads the open descriptor `fd` (a file, a pipe, a terminal, a device) to
// its end and calls `onEvent` with each event in report order, on the
// calling thread, as ScanText does for a text (a false from `onEvent` ends
// the scan, as Complete).  At most `threads` threads share the work, the
// calling thread included; workers start only once enough bytes have come
// to gain from them, and the callback still runs on the calling thread, in
// input order.  The descriptor is read from where it stands and is not
// closed.
template <class OnEvent>
requires api_detail::Callback<OnEvent, const Event&> StreamResult
ScanDescriptor(int fd, OnEvent&& onEvent, std::size_t threads = 1) {
  using Callable = std::remove_reference_t<OnEvent>;
  if constexpr (std::is_function_v<Callable>) {
    return ScanDescriptor(fd, &onEvent, threads);
  } else {
    return api_detail::ScanDescriptor(fd, api_detail::Call<Callable, const Event&>,
                                      api_detail::AddressOf(onEvent), threads);
  }
}

// The report of what is read from `fd`, handed to `sink` in order on the
// calling thread, as WriteReport does for a text: at most `threads` threads
// share the work, the calling thread included, and workers start only once
// enough bytes have come to gain from them.
template <class Sink>
requires api_detail::Callback<Sink, std::string_view> StreamResult
WriteDescriptorReport(int fd, Sink&& sink, std::size_t threads = 1) {
  using Callable = std::remove_reference_t<Sink>;
  if constexpr (std::is_function_v<Callable>) {
    return WriteDescriptorReport(fd, &sink, threads);
  } else {
    return api_detail::WriteDescriptorReport(fd, api_detail::Call<Callable, std::string_view>,
                                             api_detail::AddressOf(sink), threads);
  }
}

// The same for the file at `path`, opened and closed here.  A file that
// cannot be opened throws std::system_error with the errno (a folder opens,
// and its read fails: ReadFailed with EISDIR).
template <class OnEvent>
requires api_detail::Callback<OnEvent, const Event&> StreamResult
ScanFile(const char* path, OnEvent&& onEvent, std::size_t threads = 1) {
  const api_detail::OpenFile file(path);
  return ScanDescriptor(file.fd, std::forward<OnEvent>(onEvent), threads);
}

template <class Sink>
requires api_detail::Callback<Sink, std::string_view> StreamResult
WriteFileReport(const char* path, Sink&& sink, std::size_t threads = 1) {
  const api_detail::OpenFile file(path);
  return WriteDescriptorReport(file.fd, std::forward<Sink>(sink), threads);
}

// ---- Lists of files ----
//
// Many files in one call, as `tokscan --each FILE...` reports them: each
// file read as a stream (ScanFile, WriteFileReport) with the rules above,
// one after another in the list's order, whatever the thread count.  A
// path is handed to the system as it is (no folder is searched, "-" is a
// file's name), and a file that cannot be opened or read is that file's
// failure, not the call's.

// How the scan of one file of a list ended.
enum class FileOutcome {
  Complete,    // the file's end was read
  EndedAtNul,  // a NUL byte at the start of a line ended the file's scan there
  OpenFailed,  // the file could not be opened (an empty path, say): no events
  ReadFailed,  // a read failed (a folder's, say); every byte read before it was scanned
};

// A file of a list, as the callbacks name it.
struct ListedFile {
  std::size_t index;      // its place in the list, from 0
  std::string_view path;  // its path as the list gives it, valid during the call
};

// How one file's scan ended, and why a failed one failed.
struct FileEnd {
  FileOutcome outcome;
  int error;  // for OpenFailed and ReadFailed the errno value (ENOENT, EISDIR, ...); else 0
};

namespace api_detail {

// The next path of a list into `path`; false after the last.
using NextPath = bool (*)(void* cursor, std::string* path);
using FileEventThunk = bool (*)(void* callable, const ListedFile& file, const Event& event);
using FileEndThunk = bool (*)(void* callable, const ListedFile& file, const FileEnd& end);

// A range's elements taken one at a time as paths.  Each is copied while
// the element is still there, so a range whose elements are made on the
// fly (one that yields std::string by value) is read safely.
template <class Paths>
struct PathCursor {
  std::ranges::iterator_t<Paths> at;
  std::ranges::sentinel_t<Paths> end;

  static bool Next(void* cursor, std::string* path) {
    auto* self = static_cast<PathCursor*>(cursor);
    if (self->at == self->end) {
      return false;
    }
    path->assign(std::string_view(*self->at));
    ++self->at;
    return true;
  }
};

template <class Paths>
PathCursor<Paths> CursorOver(Paths& paths) {
  return {std::ranges::begin(paths), std::ranges::end(paths)};
}

void ScanFiles(NextPath next, void* cursor, FileEventThunk onEvent, void* eventCallable,
               FileEndThunk onEnd, void* endCallable, std::size_t threads);
std::size_t WriteFilesReport(NextPath next, void* cursor, BytesThunk thunk, void* callable,
                             std::size_t threads);

}  // namespace api_detail

// Paths for the functions below: any input range whose elements convert to
// std::string_view (std::vector<std::string>, a span of const char*, a
// view that makes them).  It is read one path at a time, on the calling
// thread, as the scan goes: a list of a million names is never held whole.
template <class Paths>
concept PathRange = std::ranges::input_range<Paths> &&
    std::convertible_to<std::ranges::range_reference_t<Paths>, std::string_view>;

// Scans every file of `paths` in list order: `onEvent(file, event)` for
// each event of a file, with ScanFile's events and rules, then
// `onFileEnd(file, end)` once the file is done, also for one that could not
// be opened or read.  The callbacks run on the calling thread, in list
// order, and may be functions; each returns nothing, or a bool: false ends
// the whole scan there, with no more callbacks.  At most `threads` threads
// share each file's work, the calling thread included, as ScanFile shares
// it.  An exception thrown by a callback, or std::bad_alloc, ends the scan
// and passes through.
template <PathRange Paths, class OnEvent, class OnFileEnd>
requires api_detail::Callback<OnEvent, const ListedFile&, const Event&> &&
    api_detail::Callback<OnFileEnd, const ListedFile&, const FileEnd&>
void ScanFiles(Paths&& paths, OnEvent&& onEvent, OnFileEnd&& onFileEnd, std::size_t threads = 1) {
  using EventCallable = std::remove_reference_t<OnEvent>;
  using EndCallable = std::remove_reference_t<OnFileEnd>;
  if constexpr (std::is_function_v<EventCallable>) {
    ScanFiles(std::forward<Paths>(paths), &onEvent, std::forward<OnFileEnd>(onFileEnd), threads);
  } else if constexpr (std::is_function_v<EndCallable>) {
    ScanFiles(std::forward<Paths>(paths), std::forward<OnEvent>(onEvent), &onFileEnd, threads);
  } else {
    auto cursor = api_detail::CursorOver(paths);
    api_detail::ScanFiles(decltype(cursor)::Next, &cursor,
                          api_detail::Call<EventCallable, const ListedFile&, const Event&>,
                          api_detail::AddressOf(onEvent),
                          api_detail::Call<EndCallable, const ListedFile&, const FileEnd&>,
                          api_detail::AddressOf(onFileEnd), threads);
  }
}

// The program's report of the files of `paths`, byte for byte what
// `tokscan --each PATH...` prints on standard output for them: for each
// file in list order the line "==> PATH <==" (a backslash in the path
// written \\, a line feed \n, a carriage return \r, each byte of another
// control character or of a sequence that is not UTF-8 \xHH), then what
// WriteFileReport gives for it, with "Couldn't open input file" in place of
// the report of a file that cannot be opened and "Couldn't read input file"
// after that of one whose read failed.  Handed to `sink` in pieces, as by
// WriteReport (false from the sink ends it there).  At most `threads`
// threads share the list, the calling thread included: each file is
// reported whole by one of them, and the sink is called on the calling
// thread in list order.  Returns the
// number of files that could not be opened or read.  Memory running out
// throws std::bad_alloc (where the program prints its fatal message) after
// the report so far; an exception thrown by `sink` passes through.
template <PathRange Paths, class Sink>
requires api_detail::Callback<Sink, std::string_view> std::size_t WriteFilesReport(
    Paths&& paths, Sink&& sink, std::size_t threads = 1) {
  using Callable = std::remove_reference_t<Sink>;
  if constexpr (std::is_function_v<Callable>) {
    return WriteFilesReport(std::forward<Paths>(paths), &sink, threads);
  } else {
    auto cursor = api_detail::CursorOver(paths);
    return api_detail::WriteFilesReport(decltype(cursor)::Next, &cursor,
                                        api_detail::Call<Callable, std::string_view>,
                                        api_detail::AddressOf(sink), threads);
  }
}

// ---------------------------------------------------------------------------
// The report in either of the program's output formats, and how a scan ended.

// The program's output formats.
enum class Format {
  Report,     // the report, as `tokscan FILE` prints it
  JsonLines,  // JSON Lines, as `tokscan --format=jsonl FILE` prints it
};

// How a whole-text scan ended.
struct ScanEnd {
  bool nulAtLineStart;  // a NUL byte at the start of a line ended it
  std::size_t nulLine;  // that line's number, from 1; 0 when the scan reached the text's end
};

namespace api_detail {

void WriteReportIn(std::string_view text, Format format, BytesThunk thunk, void* callable,
                   std::size_t threads);
ScanEnd ScanTextToEnd(std::string_view text, EventThunk thunk, void* callable);

}  // namespace api_detail

// WriteReport in `format`: byte for byte what the program prints in that
// format for a file holding `text`, on `threads` threads as above.
template <class Sink>
requires api_detail::Callback<Sink, std::string_view>
void WriteReport(std::string_view text, Format format, Sink&& sink, std::size_t threads = 1) {
  using Callable = std::remove_reference_t<Sink>;
  if constexpr (std::is_function_v<Callable>) {
    WriteReport(text, format, &sink, threads);
  } else {
    api_detail::WriteReportIn(text, format, api_detail::Call<Callable, std::string_view>,
                              api_detail::AddressOf(sink), threads);
  }
}

// The same report as one string.
[[nodiscard]] std::string MakeReport(std::string_view text, Format format, std::size_t threads = 1);

// ScanText, saying at the end whether a NUL byte at a line's start ended the
// scan, and on which line (a false from `onEvent` ends it too, as at the
// text's end).
template <class OnEvent>
requires api_detail::Callback<OnEvent, const Event&>
auto ScanTextToEnd(std::string_view text, OnEvent&& onEvent) -> ScanEnd {
  using Callable = std::remove_reference_t<OnEvent>;
  if constexpr (std::is_function_v<Callable>) {
    return ScanTextToEnd(text, &onEvent);
  } else {
    return api_detail::ScanTextToEnd(text, api_detail::Call<Callable, const Event&>,
                                     api_detail::AddressOf(onEvent));
  }
}

// ---------------------------------------------------------------------------
// Summaries: what a report adds up to, without the report, as
// `tokscan --summary` gives them.

// What the report of an input adds up to.
struct Summary {
  std::uint64_t bytes = 0;   // input bytes the report covers: all, or up to the NUL that ended it
  std::uint64_t lines = 0;   // lines it covers (each ends in an end of line or an error)
  std::uint64_t tokens = 0;  // entries of the types 3 to 9
  std::uint64_t errors = 0;  // error tokens
  std::array<std::uint64_t, kLastTokenType + 1> counts{};  // entries by type code ([0] is 0)
  std::uint64_t nulLine = 0;  // the line whose first byte, a NUL, ended the report; 0 for none
  std::vector<IdentifierCount> top;  // the most frequent identifiers, when asked for
};

// The summary of `text`, with its `top` most frequent identifiers (none
// for 0; most frequent first, equal counts in byte order), on at most
// `threads` threads, the calling thread included (0 counts as 1, more than
// 1,024 as 1,024): the same whatever the count.  The text is read where it
// stands, not copied whole.
[[nodiscard]] Summary SummarizeText(std::string_view text, std::size_t top = 0,
                                    std::size_t threads = 1);

// The same for what is read from the open descriptor `fd`, from where it
// stands (it is not closed), into `*summary`: how the reading ended, as for
// ScanDescriptor.  A read that fails leaves the summary of what came before.
// `poll`, when given, may stop the summary: ReadFailed with ECANCELED, the
// summary of what was read before.
StreamResult SummarizeDescriptor(int fd, Summary* summary, std::size_t top = 0,
                                 std::size_t threads = 1, PollHook poll = {});

// The same for the file at `path`, opened and closed here; one that cannot
// be opened throws std::system_error with the errno.
StreamResult SummarizeFile(const char* path, Summary* summary, std::size_t top = 0,
                           std::size_t threads = 1, PollHook poll = {});

// A list's summaries.
struct FilesSummary {
  std::size_t files = 0;   // paths listed
  std::size_t failed = 0;  // of them, those that could not be opened or read
  Summary total;           // summed over the files (nulLine 0), with `top` when asked for
  bool stopped = false;    // the poll hook stopped the run; the total holds the files before
};

namespace api_detail {

using FileSummaryThunk = bool (*)(void* callable, const ListedFile& file, const FileEnd& end,
                                  const Summary& summary);

FilesSummary SummarizeFiles(NextPath next, void* cursor, FileSummaryThunk onFile, void* callable,
                            std::size_t top, std::size_t threads, PollHook poll);

}  // namespace api_detail

// The summary of every file of `paths`, as `tokscan --summary --each
// PATH...` makes them: `onFile(file, end, summary)` once each file is done,
// on the calling thread and in list order, also for one that could not be
// opened (an empty summary) or read (the summary of what was read); then
// the total, with the `top` most frequent identifiers over all the files.
// At most `threads` threads share the list, each file summarized whole by
// one of them.  `onFile` may be a function; it returns nothing, or a bool:
// false ends the run there, and the total then holds the files before.
// `poll`, when given, may stop the run too, with `stopped` set: the file
// it stopped in is not told.  An exception thrown by `onFile`, or
// std::bad_alloc, passes through.
template <PathRange Paths, class OnFile>
requires api_detail::Callback<OnFile, const ListedFile&, const FileEnd&, const Summary&>
    FilesSummary SummarizeFiles(Paths&& paths, OnFile&& onFile, std::size_t top = 0,
                                std::size_t threads = 1, PollHook poll = {}) {
  using Callable = std::remove_reference_t<OnFile>;
  if constexpr (std::is_function_v<Callable>) {
    return SummarizeFiles(std::forward<Paths>(paths), &onFile, top, threads, poll);
  } else {
    auto cursor = api_detail::CursorOver(paths);
    return api_detail::SummarizeFiles(
        decltype(cursor)::Next, &cursor,
        api_detail::Call<Callable, const ListedFile&, const FileEnd&, const Summary&>,
        api_detail::AddressOf(onFile), top, threads, poll);
  }
}

}  // namespace tokscan

#pragma once

// tokscan for a C++ program: buffers that free themselves, string views in
// and out, and the program's own scan, report and summary of a text, a
// descriptor or a file.  It sits on the record-level API of
// <tokscan/text_buffer.h> and <tokscan/scanner.h>, which stays usable beside
// it.  Every entry has one shape: an Input, a callback (a FunctionRef), the
// Options, and an Outcome back; the entries of earlier versions are wrappers
// over them in <tokscan/shorthands.h>, which this header includes.
//
// Exceptions: every function that allocates may throw std::bad_alloc, and
// every function that scans may throw ScannerFault (the scanner's own fault,
// which no input causes).  A callback or sink given to a function here may
// throw as well.  Each of these passes through unchanged, and whatever the
// function had allocated is released on the way.
//
// Threads: no object here (Buffer, LineScanner, EventRange and its
// iterators) may be used from two threads at once.  The free functions
// share nothing between calls, so they may run on several threads at once,
// also over one text.  A callback or sink is always called on the calling
// thread.  A count of `threads` counts the calling thread; 0 counts as 1,
// and a count above kMaxThreads as kMaxThreads.  The first worker thread a
// process starts caps glibc's malloc arenas at one (M_ARENA_MAX), so that
// many threads stay within an address-space limit.

#include <array>
#include <atomic>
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
#include "tokscan/version.h"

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

// A reference to a callable (a function, a pointer to one, a lambda, any
// object callable with the arguments), valid while the callable is: no
// copy, no allocation.  Where R is bool, a callable that returns nothing
// counts as returning true (go on).  Made empty, it is false.
template <class Signature>
class FunctionRef;

template <class R, class... Arguments>
class FunctionRef<R(Arguments...)> {
 public:
  FunctionRef() = default;

  template <class Callable>
  requires(!std::same_as<std::remove_cvref_t<Callable>, FunctionRef>) &&
      (std::is_invocable_r_v<R, Callable&, Arguments...> ||
       (std::same_as<R, bool> && std::is_invocable_v<Callable&, Arguments...> &&
        std::is_void_v<std::invoke_result_t<Callable&, Arguments...>>))
      // Converts, as a callback parameter should; the requirement above
      // keeps it from hiding the copy constructor.
      // NOLINTNEXTLINE(google-explicit-constructor,bugprone-forwarding-reference-overload)
      FunctionRef(Callable&& callable) noexcept
      : call_(&Call<std::remove_reference_t<Callable>>) {
    if constexpr (std::is_function_v<std::remove_reference_t<Callable>>) {
      target_.function = reinterpret_cast<void (*)()>(&callable);
    } else {
      target_.object = const_cast<void*>(static_cast<const void*>(std::addressof(callable)));
    }
  }

  R operator()(Arguments... arguments) const {
    return call_(target_, std::forward<Arguments>(arguments)...);
  }
  explicit operator bool() const noexcept { return call_ != nullptr; }

 private:
  union Target {
    void* object;
    void (*function)();
  };

  template <class Callable>
  static R Call(Target target, Arguments... arguments) {
    Callable* callable = nullptr;
    if constexpr (std::is_function_v<Callable>) {
      callable = reinterpret_cast<Callable*>(target.function);
    } else {
      callable = static_cast<Callable*>(target.object);
    }
    if constexpr (std::is_void_v<std::invoke_result_t<Callable&, Arguments...>> &&
                  !std::is_void_v<R>) {
      std::invoke(*callable, std::forward<Arguments>(arguments)...);
      return true;
    } else {
      return std::invoke(*callable, std::forward<Arguments>(arguments)...);
    }
  }

  Target target_{nullptr};
  R (*call_)(Target, Arguments...) = nullptr;
};

// A caller's check, called on the calling thread at least every 100 ms
// while an entry waits (for a pipe's bytes, for its workers) or works, for a
// caller whose checks must run on its own thread (Python's for Ctrl-C).
// False stops the entry, once every thread it started has; it must not
// throw.  No `poll`: nothing is called.
struct PollHook {
  bool (*poll)(void* context) = nullptr;
  void* context = nullptr;
};

// What an entry reads: a text in memory (read where it stands, never
// copied whole), an open descriptor (a file, a pipe, a terminal, a device:
// read from where it stands, not closed), or the file at a path (opened and
// closed by the entry; no folder is searched, "-" is a file's name, and a
// path holding a NUL byte names none: OpenFailed with EINVAL).
struct Input {
  enum class Kind { Text, Descriptor, Path };
  Kind kind = Kind::Text;
  std::string_view bytes;  // the text, or the path
  int fd = -1;             // the descriptor

  static Input Text(std::string_view text) { return {Kind::Text, text, -1}; }
  static Input Descriptor(int descriptor) { return {Kind::Descriptor, {}, descriptor}; }
  static Input Path(std::string_view path) { return {Kind::Path, path, -1}; }
};

// The program's output formats.
enum class Format {
  Report,            // the report, as `tokscan FILE` prints it
  JsonLines,         // JSON Lines, as `tokscan --format=jsonl FILE` prints it
  Summary,           // the summary, as `tokscan --summary FILE` prints it
  SummaryJsonLines,  // as `tokscan --summary --format=jsonl FILE` prints it
};

// Every identifier, for Options::top (the program's --top=all).
inline constexpr std::size_t kEveryIdentifier = static_cast<std::size_t>(-1);

struct Options {
  Format format = Format::Report;  // for Write
  // At most this many threads share the work, the calling thread included:
  // the same bytes and events whatever the count.  Workers start only once
  // enough bytes have come to gain from them.
  std::size_t threads = 1;
  std::size_t top = 0;    // the most frequent identifiers a summary gives; kEveryIdentifier: all
  std::string_view name;  // the input's name in a summary's row or object; a Path's is its path
  std::atomic<std::uint64_t>* bytesRead = nullptr;  // if given, raised as bytes are read
  // If given, raised by any thread to stop the entry, which notices it
  // within 100 ms as it does a poll's false.
  const std::atomic<bool>* stop = nullptr;
  PollHook poll;
};

enum class Status {
  Complete,    // the input's end was read
  Stopped,     // the stop, the poll or a callback's false ended it
  EndedAtNul,  // a NUL byte at a line's start ended the scan, and the reading, there
  OpenFailed,  // the Path could not be opened: nothing was scanned or written
  ReadFailed,  // a read failed; every byte read before it was scanned
};

// How an entry ended.  Memory running out throws std::bad_alloc instead,
// and an exception from a callback passes through.
struct Outcome {
  Status status = Status::Complete;
  int error = 0;  // errno for OpenFailed and ReadFailed; ECANCELED for the stop or the poll
  std::uint64_t nulLine = 0;    // for EndedAtNul, the NUL's line (from 1); Write's reports: 0
  std::uint64_t bytesRead = 0;  // bytes the reads gave (on threads, a line end's may count twice)
};

// Scans the input with the program's own rules and line loop (the very code
// that makes its report) and calls `onEvent` with each event in report
// order: per line, its tokens, then an end of line or an error token.  CR,
// LF and CR LF each end one line; two line ends in a row enclose an empty
// line, a last line without a line end is scanned like the others, and no
// line follows a final line end.  A NUL byte at the start of a line ends the
// whole scan there; one inside a line ends only that line's scan where a
// token could begin.  The input may hold any bytes; it is read as a stream,
// a piece of whole lines at a time, so memory depends on the longest line,
// not on the input's size.  An event's text is valid only during the call
// that receives it; false from `onEvent` ends the scan (Stopped, error 0).
Outcome Scan(const Input& input, FunctionRef<bool(const Event&)> onEvent,
             const Options& options = {});

// The program's output for the input in `options.format`, byte for byte
// what it prints on standard output for a file holding those bytes, handed
// to `sink` in order, one piece at a time (the pieces' sizes are no part of
// it).  Where the program would end with a fatal message (a file it cannot
// open or read in a report) the Outcome says so instead, after the output
// so far.  False from `sink` ends it there, with no more pieces (Stopped).
Outcome Write(const Input& input, FunctionRef<bool(std::string_view)> sink,
              const Options& options = {});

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

// The input's summary into `*summary`, with its `options.top` most frequent
// identifiers (most frequent first, equal counts in byte order): the same
// whatever the thread count.  A read that fails leaves the summary of what
// came before.
Outcome Summarize(const Input& input, Summary* summary, const Options& options = {});

namespace api_detail {
struct EventScan;  // the state of an EventRange
}  // namespace api_detail

// The events of a whole text, pulled one at a time instead of pushed to a
// callback: the same events, bytes and line rules as Scan's, scanned a line
// at a time with the scanner's states (TokenizeLine, as LineScanner does).
//
//   for (const tokscan::Event& event : tokscan::Events(text)) { ... }
//
// An input range: one pass, begin() gives the range's current event, and
// each step of an iterator advances the range.  The text is copied when the
// range is made; it holds the events of one line only.  An event, its text
// included, is valid until the iterator next advances.  Advancing may throw
// (std::bad_alloc, ScannerFault); the range is then at its end.  Move-only;
// moving the range keeps its iterators valid, and a moved-from one is empty.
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

// ---- Lists of files, as `tokscan --each PATH...` reads them ----

// A file of a list, as the callbacks name it.
struct ListedFile {
  std::size_t index;      // its place in the list, from 0
  std::string_view path;  // its path as the list gives it, valid during the call
};

// A list's paths: an input range whose elements convert to std::string_view
// (std::vector<std::string>, a span of const char*, a view that makes them),
// or a function that puts the next path into its std::string* and returns
// false after the last.  They are read one at a time on the calling thread
// as the work goes: a list of a million names is never held whole.
template <class Paths>
concept PathRange = std::ranges::input_range<Paths> &&
    std::convertible_to<std::ranges::range_reference_t<Paths>, std::string_view>;
template <class Paths>
concept PathList = PathRange<Paths> || std::is_invocable_r_v<bool, Paths&, std::string*>;

// Each path is opened without blocking, its waits ended by the stop and the
// poll, and run as a Path is; one that fails is an Outcome of its own, and
// the run goes on.  The hooks (empty: none) are called on the calling thread
// in list order: a file's start, then its end with its Outcome (Stopped for
// the file a stop or a false ended); false from one ends the run.  In
// ScanList a file's start comes before its events and `threads` share each
// file; in WriteList and SummarizeList the files share the threads, and a
// file's start comes as its turn in the output does.
struct ListHooks {
  FunctionRef<bool(const ListedFile&)> fileStart;
  FunctionRef<bool(const ListedFile&, const Outcome&)> fileEnd;
};

// Complete, or Stopped (error ECANCELED for the stop or the poll, 0 for a
// false); the files ended and those that failed to open or read.
struct ListOutcome : Outcome {
  std::size_t files = 0;
  std::size_t failed = 0;
};

namespace api_detail {

using NextPath = FunctionRef<bool(std::string* path)>;

// A range's paths, each copied while its element is there (made on the fly).
template <class Paths>
struct PathCursor {
  std::ranges::iterator_t<Paths> at;
  std::ranges::sentinel_t<Paths> end;

  bool operator()(std::string* path) {
    if (at == end) {
      return false;
    }
    path->assign(std::string_view(*at));
    ++at;
    return true;
  }
};

template <class Paths>
decltype(auto) NextOf(Paths& paths) {
  if constexpr (PathRange<Paths>) {
    return PathCursor<Paths>{std::ranges::begin(paths), std::ranges::end(paths)};
  } else {
    return (paths);
  }
}

ListOutcome ScanList(NextPath next, FunctionRef<bool(const ListedFile&, const Event&)> onEvent,
                     const ListHooks& hooks, const Options& options);
ListOutcome WriteList(NextPath next, FunctionRef<bool(std::string_view)> sink,
                      const ListHooks& hooks, const Options& options);
ListOutcome SummarizeList(
    NextPath next, FunctionRef<bool(const ListedFile&, const Outcome&, const Summary&)> onFile,
    Summary* total, const ListHooks& hooks, const Options& options);

}  // namespace api_detail

// Each file's events as Scan gives them.
template <PathList Paths>
ListOutcome ScanList(Paths&& paths, FunctionRef<bool(const ListedFile&, const Event&)> onEvent,
                     const ListHooks& hooks = {}, const Options& options = {}) {
  return api_detail::ScanList(api_detail::NextOf(paths), onEvent, hooks, options);
}

// The program's standard output for `tokscan --each PATH...` in
// `options.format`, byte for byte, in pieces as Write's (a stopped summary
// gives no total).
template <PathList Paths>
ListOutcome WriteList(Paths&& paths, FunctionRef<bool(std::string_view)> sink,
                      const ListHooks& hooks = {}, const Options& options = {}) {
  return api_detail::WriteList(api_detail::NextOf(paths), sink, hooks, options);
}

// Each file's summary to `onFile` in list order (false ends the run), then
// the total of the files told into `*total` (if given), with `options.top`.
template <PathList Paths>
ListOutcome SummarizeList(
    Paths&& paths, FunctionRef<bool(const ListedFile&, const Outcome&, const Summary&)> onFile,
    Summary* total, const ListHooks& hooks = {}, const Options& options = {}) {
  return api_detail::SummarizeList(api_detail::NextOf(paths), onFile, total, hooks, options);
}

}  // namespace tokscan

#include "tokscan/shorthands.h"

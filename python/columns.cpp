#include "columns.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tokscan::binding {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// An entry's byte range in the input.
struct Span {
  std::size_t start;
  std::size_t end;
};

// The one place that reads an event's byte range: its span in the input;
// for an end of line, the empty span where its line end stands, as JSON
// Lines gives its offset.
Span SpanOf(const Event& event) { return {event.offset, event.offset + event.length}; }

// Whether an entry's content must be kept beside the input, whose bytes in
// its span give every other entry's content as written.  A string's and a
// character's content has its quotes gone and its escapes decoded, and an
// error's ends where the scan found the fault, not where its span ends.
bool StoresContent(const Event& event) {
  return event.type == TokenString || event.type == TokenChar || event.type == TokenError;
}

// Entries per input byte to make room for at first: C headers give about
// one in ten, and the columns grow when a text gives more.
constexpr std::size_t kBytesPerEntryGuess = 8;

// The columns of one value per entry always have the same capacity, so
// that one test says whether all of them have room.
void ReserveEntryColumns(TokenColumns* columns, std::size_t count) {
  columns->type.Reserve(count);
  const std::size_t capacity = columns->type.Capacity();
  columns->line.Reserve(capacity);
  columns->column.Reserve(capacity);
  columns->start.Reserve(capacity);
  columns->end.Reserve(capacity);
}

// One event's entry, with index columns of type Index.
template <class Index>
void Collect(TokenColumns* columns, const Event& event) {
  const std::size_t entry = columns->type.Size();
  if (entry == columns->type.Capacity()) {
    ReserveEntryColumns(columns, entry < 16 ? 16 : 2 * entry);
  }
  if (StoresContent(event)) {
    columns->storedEntry.Push(static_cast<std::int64_t>(entry));
    columns->stored.append(event.text);
    columns->storedEnd.Push(static_cast<std::int64_t>(columns->stored.size()));
  }
  const Span span = SpanOf(event);
  columns->line.As<Index>().PushWithinCapacity(static_cast<Index>(event.line));
  columns->column.As<Index>().PushWithinCapacity(static_cast<Index>(event.column));
  columns->start.As<Index>().PushWithinCapacity(static_cast<Index>(span.start));
  columns->end.As<Index>().PushWithinCapacity(static_cast<Index>(span.end));
  // Last: a store of a byte may alias anything, so after it the compiler
  // reads every column's fields again.
  columns->type.PushWithinCapacity(static_cast<std::uint8_t>(event.type));
}

}  // namespace

void AdviseHugePages(void* block, std::size_t bytes) noexcept {
  if (bytes < 2 * kHugePage) {
    return;
  }
  // glibc keeps at most 15 bytes of a mapped block's last chunk header and
  // alignment after it, Python's debugging allocator 8 more.
  constexpr std::size_t kAllocatorTail = 64;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(block) / page * page;
  const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(block) + bytes + kAllocatorTail;
  const std::uintptr_t end = (last + page - 1) / page * page;
  // Advice only: where the kernel has no huge pages the block is as good.
  // (A page past the block's mapping that the tail reaches gets it too.)
  // The advice's range starts at a page boundary before the block, which no
  // pointer into the block can name: an address made from an integer.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

namespace {

void SetIndexWidth(TokenColumns* columns, bool wide) {
  for (IndexColumn* index : {&columns->line, &columns->column, &columns->start, &columns->end}) {
    index->wide = wide;
  }
}

// Scans `text` into `columns`, which are empty, with index columns as wide
// as `wide` says.
void ScanRangeInto(std::string_view text, bool wide, TokenColumns* columns) {
  SetIndexWidth(columns, wide);
  ReserveEntryColumns(columns, text.size() / kBytesPerEntryGuess + 1);
  if (wide) {
    columns->ending = ScanTextToEnd(
        text, [columns](const Event& event) { Collect<std::int64_t>(columns, event); });
  } else {
    columns->ending = ScanTextToEnd(
        text, [columns](const Event& event) { Collect<std::int32_t>(columns, event); });
  }
}

// Bytes of input below which a range is not worth a thread of its own: its
// scan takes about a millisecond, a thread's start some tens of
// microseconds.
constexpr std::size_t kLeastRange = std::size_t{256} << 10;

// Where a range that should end near `at` ends: just past the first line end
// at or after it, never between the CR and the LF of a pair; or at the
// text's end.
std::size_t RangeEnd(std::string_view text, std::size_t at) {
  const std::size_t found = text.find_first_of("\r\n", at);
  if (found == std::string_view::npos) {
    return text.size();
  }
  if (text[found] == '\r' && found + 1 < text.size() && text[found + 1] == '\n') {
    return found + 2;
  }
  return found + 1;
}

// The text cut into up to `count` ranges of whole lines, about equal.
std::vector<std::string_view> CutIntoRanges(std::string_view text, std::size_t count) {
  std::vector<std::string_view> ranges;
  std::size_t from = 0;
  for (std::size_t i = 1; i <= count && from < text.size(); ++i) {
    const std::size_t to =
        i == count ? text.size() : RangeEnd(text, std::max(from, text.size() / count * i));
    ranges.push_back(text.substr(from, to - from));
    from = to;
  }
  return ranges;
}

// Calls work(i) for every i below `count`, on up to `count` threads, the
// calling one included, and rethrows the first exception of any of them
// once all are done.  A thread that cannot start leaves its work to this one.
template <class Work>
void RunOnThreads(std::size_t count, const Work& work) {
  std::vector<std::exception_ptr> failures(count);
  auto run = [&work, &failures](std::size_t i) {
    try {
      work(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    std::size_t started = 1;
    try {
      helpers.reserve(count - 1);
      for (; started < count; ++started) {
        helpers.emplace_back(run, started);
      }
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    run(0);
    for (std::size_t i = started; i < count; ++i) {
      run(i);
    }
  }  // the helpers join here
  for (const std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

// One range's scan, and where its entries go in the whole text's columns.
struct RangeScan {
  TokenColumns columns;
  std::size_t lines = 0;       // the lines its scan covers
  std::size_t firstEntry = 0;  // of the whole text's entries
  std::size_t firstLine = 0;   // lines of the ranges before it
  std::size_t offset = 0;      // of its first byte in the text
};

// The lines a range's scan covers: each ends with an end of line or an error.
std::size_t LinesOf(const TokenColumns& range) {
  std::size_t lines = 0;
  for (std::size_t i = 0; i < range.type.Size(); ++i) {
    const auto type = static_cast<TokenType>(range.type.Data()[i]);
    lines += type == TokenEndOfLine || type == TokenError ? 1 : 0;
  }
  return lines;
}

// The whole text's columns, each with room for `entries` values, filled in
// place by the ranges (FillFromRange) and then committed.
template <class Index>
struct JoinedColumns {
  std::uint8_t* type;
  Index* line;
  Index* column;
  Index* start;
  Index* end;
};

template <class Index>
JoinedColumns<Index> MakeRoom(TokenColumns* columns, std::size_t entries) {
  return {columns->type.Spare(entries).data(), columns->line.As<Index>().Spare(entries).data(),
          columns->column.As<Index>().Spare(entries).data(),
          columns->start.As<Index>().Spare(entries).data(),
          columns->end.As<Index>().Spare(entries).data()};
}

template <class Index>
void CommitRoom(TokenColumns* columns, std::size_t entries) {
  columns->type.Commit(entries);
  columns->line.As<Index>().Commit(entries);
  columns->column.As<Index>().Commit(entries);
  columns->start.As<Index>().Commit(entries);
  columns->end.As<Index>().Commit(entries);
}

// A range's entries into their place in the whole text's columns, with the
// whole text's lines and offsets (which fit in Index, so these do); then
// its own columns are freed.
template <class Index>
void FillFromRange(RangeScan* range, const JoinedColumns<Index>& into) {
  const TokenColumns& from = range->columns;
  const auto lineShift = static_cast<Index>(range->firstLine);
  const auto offsetShift = static_cast<Index>(range->offset);
  const Index* line = from.line.As<Index>().Data();
  const Index* column = from.column.As<Index>().Data();
  const Index* start = from.start.As<Index>().Data();
  const Index* end = from.end.As<Index>().Data();
  const std::size_t count = from.type.Size();
  if (count == 0) {
    return;
  }
  const std::size_t at = range->firstEntry;
  std::memcpy(into.type + at, from.type.Data(), count);
  std::memcpy(into.column + at, column, count * sizeof(Index));
  for (std::size_t i = 0; i < count; ++i) {
    into.line[at + i] = static_cast<Index>(line[i] + lineShift);
    into.start[at + i] = static_cast<Index>(start[i] + offsetShift);
    into.end[at + i] = static_cast<Index>(end[i] + offsetShift);
  }
  TokenColumns& own = range->columns;
  own.type = {};
  own.line = {};
  own.column = {};
  own.start = {};
  own.end = {};
}

// The ranges' stored content after one another, with their entries' indexes
// and content ends shifted.
void JoinStored(std::vector<RangeScan>& ranges, std::size_t used, TokenColumns* columns) {
  for (std::size_t i = 0; i < used; ++i) {
    const TokenColumns& from = ranges[i].columns;
    const auto stored = static_cast<std::int64_t>(columns->stored.size());
    const auto entries = static_cast<std::int64_t>(ranges[i].firstEntry);
    for (std::size_t k = 0; k < from.storedEntry.Size(); ++k) {
      columns->storedEntry.Push(from.storedEntry.Data()[k] + entries);
      columns->storedEnd.Push(from.storedEnd.Data()[k] + stored);
    }
    columns->stored += from.stored;
  }
}

// The ranges' columns joined in input order, up to the first range that a
// NUL at a line's start ended, which ends the whole scan: each range fills
// its part of the whole text's columns on a thread of its own, so that the
// columns' memory is first touched by several threads at once.
template <class Index>
void JoinRanges(std::vector<RangeScan>& ranges, TokenColumns* columns) {
  std::size_t used = 0;
  std::size_t entries = 0;
  std::size_t lines = 0;
  while (used < ranges.size()) {
    RangeScan& range = ranges[used++];
    range.firstEntry = entries;
    range.firstLine = lines;
    entries += range.columns.type.Size();
    lines += range.lines;
    if (range.columns.ending.nulAtLineStart) {
      columns->ending = {true, range.columns.ending.nulLine + range.firstLine};
      break;
    }
  }
  const JoinedColumns<Index> into = MakeRoom<Index>(columns, entries);
  RunOnThreads(used, [&ranges, &into](std::size_t i) { FillFromRange(&ranges[i], into); });
  CommitRoom<Index>(columns, entries);
  JoinStored(ranges, used, columns);
}

}  // namespace

void ScanInto(std::string_view text, TokenColumns* columns) {
  ScanRangeInto(text, NeedsWideIndexes(text.size()), columns);
}

void ScanInto(std::string_view text, std::size_t threads, TokenColumns* columns) {
  const std::size_t count = std::min(threads, std::max<std::size_t>(text.size() / kLeastRange, 1));
  if (count <= 1) {
    ScanInto(text, columns);
    return;
  }
  const bool wide = NeedsWideIndexes(text.size());
  const std::vector<std::string_view> pieces = CutIntoRanges(text, count);
  std::vector<RangeScan> ranges(pieces.size());
  std::size_t offset = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    ranges[i].offset = offset;
    offset += pieces[i].size();
  }
  RunOnThreads(ranges.size(), [&ranges, &pieces, wide](std::size_t i) {
    ScanRangeInto(pieces[i], wide, &ranges[i].columns);
    ranges[i].lines = LinesOf(ranges[i].columns);
  });
  SetIndexWidth(columns, wide);
  if (wide) {
    JoinRanges<std::int64_t>(ranges, columns);
  } else {
    JoinRanges<std::int32_t>(ranges, columns);
  }
}

}  // namespace tokscan::binding

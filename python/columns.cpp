#include "columns.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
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
  // The whole huge pages inside the block.
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(block) % kHugePage;
  const std::size_t skip = misalignment == 0 ? 0 : kHugePage - misalignment;
  const std::size_t whole = (bytes - skip) / kHugePage * kHugePage;
  // Advice only: where the kernel has no huge pages the block is as good.
  (void)madvise(static_cast<unsigned char*>(block) + skip, whole, MADV_HUGEPAGE);
}

namespace {

// Scans `text` into `columns`, which are empty, with index columns as wide
// as `wide` says.
void ScanRangeInto(std::string_view text, bool wide, TokenColumns* columns) {
  for (IndexColumn* index : {&columns->line, &columns->column, &columns->start, &columns->end}) {
    index->wide = wide;
  }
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

// The entries of one range, as the whole text's: lines after `lines`, offsets
// after `offset`, entries after `entries` and stored content after `stored`.
template <class Index>
void AppendShifted(const TokenColumns& range, std::size_t lines, std::size_t offset,
                   TokenColumns* columns) {
  const std::size_t entries = columns->type.Size();
  const auto stored = static_cast<std::int64_t>(columns->stored.size());
  const Column<Index>& line = range.line.As<Index>();
  const Column<Index>& start = range.start.As<Index>();
  const Column<Index>& end = range.end.As<Index>();
  const Column<Index>& column = range.column.As<Index>();
  // The whole text's lines and offsets fit in Index, so these do.
  const auto lineShift = static_cast<Index>(lines);
  const auto offsetShift = static_cast<Index>(offset);
  for (std::size_t i = 0; i < range.type.Size(); ++i) {
    columns->type.PushWithinCapacity(range.type.Data()[i]);
    columns->line.As<Index>().PushWithinCapacity(static_cast<Index>(line.Data()[i] + lineShift));
    columns->column.As<Index>().PushWithinCapacity(column.Data()[i]);
    columns->start.As<Index>().PushWithinCapacity(
        static_cast<Index>(start.Data()[i] + offsetShift));
    columns->end.As<Index>().PushWithinCapacity(static_cast<Index>(end.Data()[i] + offsetShift));
  }
  for (std::size_t i = 0; i < range.storedEntry.Size(); ++i) {
    columns->storedEntry.Push(range.storedEntry.Data()[i] + static_cast<std::int64_t>(entries));
    columns->storedEnd.Push(range.storedEnd.Data()[i] + stored);
  }
  columns->stored += range.stored;
}

// The lines a range's scan covers: each ends with an end of line or an error.
std::size_t LinesOf(const TokenColumns& range) {
  std::size_t lines = 0;
  for (std::size_t i = 0; i < range.type.Size(); ++i) {
    const auto type = static_cast<TokenType>(range.type.Data()[i]);
    lines += type == TokenEndOfLine || type == TokenError ? 1 : 0;
  }
  return lines;
}

// The ranges' columns joined in input order, up to the first range that a
// NUL at a line's start ended, which ends the whole scan.
void JoinRanges(const std::vector<std::string_view>& ranges, std::vector<TokenColumns>& scanned,
                bool wide, TokenColumns* columns) {
  std::size_t entries = 0;
  std::size_t last = 0;
  for (; last < scanned.size(); ++last) {
    entries += scanned[last].type.Size();
    if (scanned[last].ending.nulAtLineStart) {
      break;
    }
  }
  for (IndexColumn* index : {&columns->line, &columns->column, &columns->start, &columns->end}) {
    index->wide = wide;
  }
  ReserveEntryColumns(columns, entries);
  std::size_t lines = 0;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < scanned.size() && i <= last; ++i) {
    if (wide) {
      AppendShifted<std::int64_t>(scanned[i], lines, offset, columns);
    } else {
      AppendShifted<std::int32_t>(scanned[i], lines, offset, columns);
    }
    if (scanned[i].ending.nulAtLineStart) {
      columns->ending = {true, scanned[i].ending.nulLine + lines};
    }
    lines += LinesOf(scanned[i]);
    offset += ranges[i].size();
    scanned[i] = TokenColumns{};  // its memory back as soon as it is joined
  }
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
  const std::vector<std::string_view> ranges = CutIntoRanges(text, count);
  std::vector<TokenColumns> scanned(ranges.size());
  std::vector<std::exception_ptr> failures(ranges.size());
  auto scan = [&](std::size_t i) {
    try {
      ScanRangeInto(ranges[i], wide, &scanned[i]);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    std::size_t started = 1;
    try {
      helpers.reserve(ranges.size() - 1);
      for (; started < ranges.size(); ++started) {
        helpers.emplace_back(scan, started);
      }
    } catch (const std::system_error&) {
      // A thread that cannot start: this one scans its range below.
    } catch (const std::bad_alloc&) {
    }
    scan(0);
    for (std::size_t i = started; i < ranges.size(); ++i) {
      scan(i);
    }
  }  // the helpers join here
  for (const std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
  JoinRanges(ranges, scanned, wide, columns);
}

}  // namespace tokscan::binding

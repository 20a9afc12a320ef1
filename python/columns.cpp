#include "columns.h"

#include <sys/mman.h>

#include <cstdint>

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

void ScanInto(std::string_view text, TokenColumns* columns) {
  const bool wide = NeedsWideIndexes(text.size());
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

}  // namespace tokscan::binding

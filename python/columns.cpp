#include "columns.h"

#include <sys/mman.h>

#include <cstdint>

namespace tokscan::binding {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// An entry's byte range in the input.
struct Span {
  std::int64_t start;
  std::int64_t end;
};

// The one place that reads an event's byte range: its span in the input,
// and 0 to 0 for an end of line, which has none.
Span SpanOf(const Event& event) {
  if (event.type == TokenEndOfLine) {
    return {0, 0};
  }
  const auto start = static_cast<std::int64_t>(event.offset);
  return {start, start + static_cast<std::int64_t>(event.length)};
}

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

void Collect(TokenColumns* columns, const Event& event) {
  const Span span = SpanOf(event);
  if (StoresContent(event)) {
    columns->storedEntry.Push(static_cast<std::int64_t>(columns->type.Size()));
    columns->stored.append(event.text);
    columns->storedEnd.Push(static_cast<std::int64_t>(columns->stored.size()));
  }
  columns->type.Push(static_cast<std::uint8_t>(event.type));
  columns->line.Push(static_cast<std::int64_t>(event.line));
  columns->column.Push(static_cast<std::int64_t>(event.column));
  columns->start.Push(span.start);
  columns->end.Push(span.end);
}

}  // namespace

void AdviseHugePages(void* block, std::size_t bytes) noexcept {
  if (bytes < 2 * kHugePage) {
    return;
  }
  const auto from = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (from + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (from + bytes) & ~(kHugePage - 1);
  if (last > first) {
    // Advice only: where the kernel has no huge pages the block is as good.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
}

void ScanInto(std::string_view text, TokenColumns* columns) {
  const std::size_t guess = text.size() / kBytesPerEntryGuess + 1;
  columns->type.Reserve(guess);
  columns->line.Reserve(guess);
  columns->column.Reserve(guess);
  columns->start.Reserve(guess);
  columns->end.Reserve(guess);
  columns->ending = ScanTextToEnd(text, [columns](const Event& event) { Collect(columns, event); });
}

void CollectEvents(std::string_view text, EventList* list) {
  ScanText(text, [list](const Event& event) {
    list->texts.append(event.text);
    list->events.Push({static_cast<std::uint8_t>(event.type), static_cast<std::int64_t>(event.line),
                       static_cast<std::int64_t>(event.column), list->texts.size()});
  });
}

}  // namespace tokscan::binding

#pragma once

// A scan of one text as the Python module hands it over: one column per
// attribute of the report's entries, each a plain block that becomes a NumPy
// array without a copy.  Nothing here touches Python, so all of it runs with
// the interpreter's lock released.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tokscan/tokscan.h"

namespace tokscan::binding {

// Asks for transparent huge pages over a large block that malloc gave, of
// `bytes` bytes from `block`: on 100 MB of headers, faulting in the
// columns' fresh 4 KiB pages one by one cost as much again as everything
// the module does beside the scan.  The advice covers every page of the
// block and of what the allocator keeps just after it, so all of a block
// that has a mapping of its own: advice over part of a mapping splits it,
// and mremap refuses a range over several, so that realloc would copy the
// block into a new one instead of remapping it, twice its memory at once.
void AdviseHugePages(void* block, std::size_t bytes) noexcept;

// A block of plain values that grows by doubling, in place where the
// allocator can (a large block is remapped, not copied).  Release() gives the
// block to a new owner, which frees it with std::free.
template <class T>
class Column {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Column() = default;
  Column(Column&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Column& operator=(Column&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  Column(const Column&) = delete;
  Column& operator=(const Column&) = delete;
  ~Column() { std::free(data_); }

  // Room for at least `count` values in all; throws std::bad_alloc.
  void Reserve(std::size_t count) {
    if (count > capacity_) {
      Resize(count);
    }
  }

  void Push(T value) {
    if (size_ == capacity_) {
      Resize(capacity_ < 16 ? 16 : 2 * capacity_);
    }
    data_[size_++] = value;
  }

  // Push for a column that has room, as columns that grow together know.
  void PushWithinCapacity(T value) noexcept { data_[size_++] = value; }

  // Unwritten room after the values, at least `count` of them, to fill and
  // then Commit.
  [[nodiscard]] std::span<T> Spare(std::size_t count) {
    if (capacity_ - size_ < count) {
      Resize(size_ + (count > size_ ? count : size_));
    }
    return {data_ + size_, capacity_ - size_};
  }
  void Commit(std::size_t count) noexcept { size_ += count; }

  [[nodiscard]] std::size_t Size() const noexcept { return size_; }
  [[nodiscard]] std::size_t Capacity() const noexcept { return capacity_; }
  [[nodiscard]] const T* Data() const noexcept { return data_; }

  // The block, shrunk to the values, for an owner that frees it with
  // std::free; the column is left empty.
  [[nodiscard]] T* Release() noexcept {
    if (size_ < capacity_ && size_ > 0) {
      // Shrinking cannot fail in glibc; keep the larger block if it does.
      if (void* shrunk = std::realloc(data_, size_ * sizeof(T))) {
        data_ = static_cast<T*>(shrunk);
      }
    }
    size_ = 0;
    capacity_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  void Resize(std::size_t capacity) {
    if (capacity > SIZE_MAX / sizeof(T)) {
      throw std::bad_alloc();
    }
    void* block = std::realloc(data_, capacity * sizeof(T));
    if (block == nullptr) {
      throw std::bad_alloc();
    }
    data_ = static_cast<T*>(block);
    capacity_ = capacity;
    AdviseHugePages(data_, capacity * sizeof(T));
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A column of values that index the input (line and column numbers, byte
// offsets), as int32 when the input is small enough for every such value
// to fit, else as int64.  Narrow, the columns of 100 MB of headers take
// half the memory, and the scan that fills them a tenth less time.
struct IndexColumn {
  bool wide = false;  // chosen before the first value
  Column<std::int32_t> narrow;
  Column<std::int64_t> broad;

  void Reserve(std::size_t count) {
    if (wide) {
      broad.Reserve(count);
    } else {
      narrow.Reserve(count);
    }
  }
  // The column of the width chosen, for a scan that has chosen it.
  template <class Index>
  Column<Index>& As() noexcept {
    if constexpr (std::is_same_v<Index, std::int64_t>) {
      return broad;
    } else {
      static_assert(std::is_same_v<Index, std::int32_t>);
      return narrow;
    }
  }
  template <class Index>
  const Column<Index>& As() const noexcept {
    if constexpr (std::is_same_v<Index, std::int64_t>) {
      return broad;
    } else {
      static_assert(std::is_same_v<Index, std::int32_t>);
      return narrow;
    }
  }
};

// Whether the index columns of a text of `size` bytes must be wide: its
// lines, columns and offsets reach at most size + 1.
constexpr bool NeedsWideIndexes(std::size_t size) {
  return size >= static_cast<std::size_t>(INT32_MAX) - 1;
}

// The report's entries of one text, in report order: one per token, end of
// line and error token.  Every column but the stored ones has one value per
// entry; they grow together (see ScanInto).
struct TokenColumns {
  Column<std::uint8_t> type;  // the type code
  IndexColumn line;           // from 1
  IndexColumn column;         // as the events give it
  IndexColumn start;          // the entry's first byte in the input
  IndexColumn end;            // one past its last byte in the input
  // The entries whose content is not the input's bytes from start to end,
  // in entry order: each one's index, and where its content ends in `stored`
  // (it begins where the previous one's ends).
  Column<std::int64_t> storedEntry;
  Column<std::int64_t> storedEnd;
  std::string stored;
  ScanEnd ending{false, 0};
};

// Scans `text` into `columns`, which are empty, with the library's own
// whole-text scan.  Throws std::bad_alloc when memory runs out.
void ScanInto(std::string_view text, TokenColumns* columns);

// The same on up to `threads` threads, the calling one included: the text
// cut into ranges of whole lines, each scanned on a thread of its own (as
// the library scans a text, lines counted from 1 and offsets from 0), then
// joined in input order with their lines, offsets and entries shifted to
// the whole text's.  The columns are those of ScanInto whatever the count.
void ScanInto(std::string_view text, std::size_t threads, TokenColumns* columns);

}  // namespace tokscan::binding

#pragma once

// Counting identifiers: a compact table of the distinct identifiers seen and
// how often each occurred, and the most frequent of several such tables.
//
// A table keeps its identifiers' bytes in one arena, each as a record
//
//   count (4 bytes) | tag (1 byte) | length (1 byte, or 0xFF and 8 bytes) | bytes
//
// and finds them through open addressing: a power-of-two array of 4-byte
// slots, each 0 or one past a record's offset in the arena, probed linearly
// from the identifier's hash.  The tag is the hash's top byte: probes that
// meet another identifier mostly tell so from it without comparing bytes,
// and the merge partitions the tables by it.  A count that would pass
// 2^32 - 1 keeps its higher part in a side map, so no count is ever lost
// (a table needs more than four billion occurrences of one identifier for
// that).  Memory: the arena (the bytes plus 6 per identifier), the slots at
// a load of at most 3/4, nothing else.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tokscan {

struct IdentifierTable {
  unsigned char* arena = nullptr;  // the records, one after another
  std::size_t arenaUsed = 0;       // bytes of records in it
  std::size_t arenaCapacity = 0;   // bytes it can hold before it grows
  std::uint32_t* slots = nullptr;  // 0, or a record's offset + 1
  std::size_t slotMask = 0;        // slots' count - 1 (a power of two); 0 when none
  std::size_t entries = 0;         // identifiers in the table
  // Counts' parts above 32 bits, by record offset: empty but for counts of
  // four billion and more.
  std::unordered_map<std::uint32_t, std::uint64_t> highCounts;

  IdentifierTable() = default;
  IdentifierTable(const IdentifierTable&) = delete;
  IdentifierTable& operator=(const IdentifierTable&) = delete;
  IdentifierTable(IdentifierTable&& other) noexcept;
  IdentifierTable& operator=(IdentifierTable&& other) noexcept;
  ~IdentifierTable();
};

namespace identifier_detail {

inline constexpr std::size_t kCountSize = 4;
inline constexpr std::size_t kTagAt = kCountSize;
inline constexpr std::size_t kLengthAt = kTagAt + 1;
inline constexpr unsigned char kLongLength = 0xFF;  // the length follows in 8 bytes

// A hash of the bytes, 8 at a time.
inline std::uint64_t HashBytes(const unsigned char* bytes, std::size_t count) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  std::uint64_t hash = count * kMultiplier;
  while (count >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, 8);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 29;
    bytes += 8;
    count -= 8;
  }
  if (count > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, count);
    hash = (hash ^ word) * kMultiplier;
  }
  hash ^= hash >> 32;
  hash *= 0xD6E8FEB86659FD93ULL;
  return hash ^ (hash >> 32);
}

inline unsigned char TagOf(std::uint64_t hash) { return static_cast<unsigned char>(hash >> 56); }

// A record's identifier.
struct RecordView {
  const unsigned char* bytes;
  std::size_t length;
};

inline RecordView ViewRecord(const unsigned char* record) {
  const unsigned char shortLength = record[kLengthAt];
  if (shortLength != kLongLength) {
    return {record + kLengthAt + 1, shortLength};
  }
  std::uint64_t length = 0;
  std::memcpy(&length, record + kLengthAt + 1, 8);
  return {record + kLengthAt + 1 + 8, static_cast<std::size_t>(length)};
}

inline std::uint32_t LowCount(const unsigned char* record) {
  std::uint32_t count = 0;
  std::memcpy(&count, record, kCountSize);
  return count;
}

inline void SetLowCount(unsigned char* record, std::uint32_t count) {
  std::memcpy(record, &count, kCountSize);
}

// The record's bytes in the arena: its header and the identifier.
inline std::size_t RecordSize(std::size_t length) {
  return kLengthAt + 1 + (length < kLongLength ? 0 : 8) + length;
}

// Whether the record at `offset` holds this identifier.
inline bool Holds(const IdentifierTable* table, std::uint32_t offset, unsigned char tag,
                  const unsigned char* bytes, std::size_t count) {
  const unsigned char* record = table->arena + offset;
  if (record[kTagAt] != tag) {
    return false;
  }
  const RecordView view = ViewRecord(record);
  return view.length == count && std::memcmp(view.bytes, bytes, count) == 0;
}

// The slot that holds the identifier, or the empty slot where it goes.
inline std::size_t FindSlot(const IdentifierTable* table, std::uint64_t hash,
                            const unsigned char* bytes, std::size_t count) {
  const unsigned char tag = TagOf(hash);
  std::size_t at = static_cast<std::size_t>(hash) & table->slotMask;
  for (;;) {
    const std::uint32_t slot = table->slots[at];
    if (slot == 0 || Holds(table, slot - 1, tag, bytes, count)) {
      return at;
    }
    at = (at + 1) & table->slotMask;
  }
}

// Adds a new record for the identifier in the empty slot `at`, growing
// the table first when it must (and then finding its slot again).
void AddRecord(IdentifierTable* table, std::size_t at, std::uint64_t hash,
               const unsigned char* bytes, std::size_t count, std::uint64_t occurrences);

// Adds to a record's count past what 32 bits hold.
void AddLarge(IdentifierTable* table, std::uint32_t offset, std::uint64_t occurrences);

}  // namespace identifier_detail

// Counts `occurrences` more of the identifier `bytes[0..count)`.  May
// throw std::bad_alloc, leaving the table as it was.
inline void CountIdentifier(IdentifierTable* table, const unsigned char* bytes, std::size_t count,
                            std::uint64_t occurrences = 1) {
  using namespace identifier_detail;
  const std::uint64_t hash = HashBytes(bytes, count);
  if (table->slotMask != 0) {
    const std::size_t at = FindSlot(table, hash, bytes, count);
    const std::uint32_t slot = table->slots[at];
    if (slot != 0) {
      unsigned char* const record = table->arena + (slot - 1);
      const std::uint32_t low = LowCount(record);
      if (occurrences <= UINT32_MAX - low) {
        SetLowCount(record, low + static_cast<std::uint32_t>(occurrences));
        return;
      }
      AddLarge(table, slot - 1, occurrences);
      return;
    }
    AddRecord(table, at, hash, bytes, count, occurrences);
    return;
  }
  AddRecord(table, 0, hash, bytes, count, occurrences);
}

// A record's whole count.
std::uint64_t CountAt(const IdentifierTable* table, std::uint32_t offset);

// Empties the table, keeping its memory.
void ClearTable(IdentifierTable* table);

// Makes room in `into` for every identifier of `from`, so that
// MergeCounts(into, from) allocates nothing but for counts past 32 bits.
// May throw std::bad_alloc, leaving `into`'s content as it was.
void ReserveFor(IdentifierTable* into, const IdentifierTable& from);

// Adds every count of `from` to `into`; after ReserveFor it does not
// allocate (but for counts past 32 bits).
void MergeCounts(IdentifierTable* into, const IdentifierTable& from);

// Takes every count of `from` back out of `into`, into which it was merged.
// Identifiers left with a count of 0 stay, and count for nothing.
void SubtractCounts(IdentifierTable* into, const IdentifierTable& from);

// Calls `visit(bytes, length, count)` for every identifier of the table
// with a count above 0.
template <class Visit>
void ForEachIdentifier(const IdentifierTable& table, Visit&& visit) {
  using namespace identifier_detail;
  for (std::size_t at = 0; at < table.arenaUsed;) {
    const RecordView view = ViewRecord(table.arena + at);
    const std::uint64_t count = CountAt(&table, static_cast<std::uint32_t>(at));
    if (count > 0) {
      visit(view.bytes, view.length, count);
    }
    at = static_cast<std::size_t>(view.bytes - table.arena) + view.length;
  }
}

// An identifier and how often it occurred.
struct IdentifierCount {
  std::string identifier;
  std::uint64_t count;
};

// The `top` most frequent identifiers over all the tables (their counts
// summed), most frequent first, equal counts in byte order.  The tables
// are merged by partition of the hash, on at most `threads` threads
// (the calling thread included), each partition holding references into
// the tables rather than copies of their bytes.
std::vector<IdentifierCount> MostFrequent(const std::vector<const IdentifierTable*>& tables,
                                          std::size_t top, std::size_t threads);

// Whether `a` comes before `b` in a list of the most frequent.
inline bool MoreFrequent(const IdentifierCount& a, const IdentifierCount& b) {
  if (a.count != b.count) {
    return a.count > b.count;
  }
  return a.identifier < b.identifier;
}

}  // namespace tokscan

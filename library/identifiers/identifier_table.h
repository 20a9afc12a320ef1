#pragma once

// Counting identifiers: a compact table of the distinct identifiers seen and
// how often each occurred, and the most frequent of several such tables.
//
// A table keeps its identifiers' bytes in one arena, each as a record
//
//   count (4 bytes) | length (1 byte, or 0xFF and 8 bytes) | bytes
//
// and finds them through open addressing: a power-of-two array of slots,
// each a record's offset in the arena (plus one; 0 for none) and 32 bits of
// the identifier's hash, probed linearly from the hash.  A probe that meets
// another identifier mostly tells so from the slot's hash, without reading
// the arena (on C headers the slots probed before a hit cost more than the
// scan itself when each was a read of the arena).  The records keep no
// hash (4 bytes less for each identifier): merging and partitioning hash
// their bytes again, reading them in the order they were added (in the
// slots' order, the hashes would come sorted by their low bits, and fill a
// smaller table's runs one after another).  A count that would pass
// 2^32 - 1 keeps its higher part in a side map, so no count is ever lost (a
// table needs more than four billion occurrences of one identifier for
// that).  Memory: the arena (the bytes plus 5 per identifier) and the slots
// (8 bytes each, at a load of at most 3/4).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tokscan/identifier_count.h"

namespace tokscan {

struct IdentifierSlot {
  std::uint32_t record;  // the record's offset + 1; 0: an empty slot
  std::uint32_t hash;    // the identifier's hash
};

struct IdentifierTable {
  unsigned char* arena = nullptr;   // the records, one after another
  std::size_t arenaUsed = 0;        // bytes of records in it
  std::size_t arenaCapacity = 0;    // bytes it can hold before it grows
  IdentifierSlot* slots = nullptr;  // where each record is found
  std::size_t slotMask = 0;         // slots' count - 1 (a power of two); 0 when none
  std::size_t entries = 0;          // identifiers in the table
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
inline constexpr std::size_t kLengthAt = kCountSize;
inline constexpr unsigned char kLongLength = 0xFF;  // the length follows in 8 bytes

// Bytes that can be read past an identifier's end when the caller says
// so (`wide`), and past every record's end in the arena, where they are
// zero: the last part of a word is then one load, not bytes gathered one
// at a time (stored to the stack and read back as a word, they stalled the
// hash on every identifier).
inline constexpr std::size_t kReadPast = 8;

// The last `count` (1 to 7) bytes of an identifier as a little-endian word.
inline std::uint64_t TailWord(const unsigned char* bytes, std::size_t count, bool wide) {
  if constexpr (std::endian::native == std::endian::little) {
    if (wide) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes, 8);
      return word & (~std::uint64_t{0} >> (64 - 8 * count));
    }
  }
  std::uint64_t word = 0;
  for (std::size_t i = count; i-- > 0;) {
    word = (word << 8) | bytes[i];
  }
  return word;
}

// The whole word at `bytes` in little-endian order.
inline std::uint64_t Word(const unsigned char* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, 8);
    return word;
  }
  return TailWord(bytes, 8, false);
}

// A hash of the bytes, 8 at a time, folded to 32 bits.  `wide`: kReadPast
// bytes past the end can be read.
inline std::uint32_t HashBytes(const unsigned char* bytes, std::size_t count, bool wide) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  std::uint64_t hash = count * kMultiplier;
  while (count >= 8) {
    hash = (hash ^ Word(bytes)) * kMultiplier;
    hash ^= hash >> 29;
    bytes += 8;
    count -= 8;
  }
  if (count > 0) {
    hash = (hash ^ TailWord(bytes, count, wide)) * kMultiplier;
  }
  hash ^= hash >> 32;
  hash *= 0xD6E8FEB86659FD93ULL;
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// Whether `count` bytes at `held` (a record's, which can be read past) and
// at `bytes` are the same; `wide` as for HashBytes.
inline bool SameBytes(const unsigned char* held, const unsigned char* bytes, std::size_t count,
                      bool wide) {
  if (!wide || count > 16 || count == 0) {
    return std::memcmp(held, bytes, count) == 0;
  }
  if (count <= 8) {
    return TailWord(held, count, true) == TailWord(bytes, count, true);
  }
  return Word(held) == Word(bytes) &&
         TailWord(held + 8, count - 8, true) == TailWord(bytes + 8, count - 8, true);
}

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
inline bool Holds(const IdentifierTable* table, std::uint32_t offset, const unsigned char* bytes,
                  std::size_t count, bool wide) {
  const RecordView view = ViewRecord(table->arena + offset);
  return view.length == count && SameBytes(view.bytes, bytes, count, wide);
}

// The slot that holds the identifier, or the empty slot where it goes.
inline std::size_t FindSlot(const IdentifierTable* table, std::uint32_t hash,
                            const unsigned char* bytes, std::size_t count, bool wide = false) {
  std::size_t at = hash & table->slotMask;
  for (;;) {
    const IdentifierSlot slot = table->slots[at];
    if (slot.record == 0 ||
        (slot.hash == hash && Holds(table, slot.record - 1, bytes, count, wide))) {
      return at;
    }
    at = (at + 1) & table->slotMask;
  }
}

// Adds a new record for the identifier in the empty slot `at`, growing
// the table first when it must (and then finding its slot again), and
// returns its offset.
std::uint32_t AddRecord(IdentifierTable* table, std::size_t at, std::uint32_t hash,
                        const unsigned char* bytes, std::size_t count, std::uint64_t occurrences);

// Adds to a record's count past what 32 bits hold.
void AddLarge(IdentifierTable* table, std::uint32_t offset, std::uint64_t occurrences);

}  // namespace identifier_detail

// Counts `occurrences` more of the identifier `bytes[0..count)`, whose
// hash is `hash`.  May throw std::bad_alloc, leaving the table as it was.
inline void CountHashed(IdentifierTable* table, std::uint32_t hash, const unsigned char* bytes,
                        std::size_t count, std::uint64_t occurrences, bool wide = false) {
  using namespace identifier_detail;
  if (table->slotMask == 0) {
    AddRecord(table, 0, hash, bytes, count, occurrences);
    return;
  }
  const std::size_t at = FindSlot(table, hash, bytes, count, wide);
  const std::uint32_t offset = table->slots[at].record;
  if (offset == 0) {
    AddRecord(table, at, hash, bytes, count, occurrences);
    return;
  }
  unsigned char* const record = table->arena + (offset - 1);
  const std::uint32_t low = LowCount(record);
  if (occurrences <= UINT32_MAX - low) {
    SetLowCount(record, low + static_cast<std::uint32_t>(occurrences));
    return;
  }
  AddLarge(table, offset - 1, occurrences);
}

// The offset of the identifier's record, whose hash is `hash`, added with
// a count of 0 when it is new; `wide`: kReadPast bytes past its end can be
// read.  May throw std::bad_alloc, leaving the table's counts as they were.
inline std::uint32_t RecordOfHashed(IdentifierTable* table, std::uint32_t hash,
                                    const unsigned char* bytes, std::size_t count, bool wide) {
  using namespace identifier_detail;
  if (table->slotMask == 0) {
    return AddRecord(table, 0, hash, bytes, count, 0);
  }
  const std::size_t at = FindSlot(table, hash, bytes, count, wide);
  const std::uint32_t offset = table->slots[at].record;
  return offset != 0 ? offset - 1 : AddRecord(table, at, hash, bytes, count, 0);
}

// Counts one more at the record.
inline void CountOneAt(IdentifierTable* table, std::uint32_t offset) {
  using namespace identifier_detail;
  unsigned char* const record = table->arena + offset;
  const std::uint32_t low = LowCount(record);
  if (low != UINT32_MAX) {
    SetLowCount(record, low + 1);
    return;
  }
  AddLarge(table, offset, 1);
}

// Occurrences counted at a record, noted so that they can be taken back.
struct CountedRecord {
  std::uint32_t offset;
  std::uint32_t occurrences;
};

// Takes back what was counted at each record of `counted`.
void UncountEach(IdentifierTable* table, const std::vector<CountedRecord>& counted);

// One more of the identifier, hashing it; `wide` as for RecordOf.
inline void CountIdentifier(IdentifierTable* table, const unsigned char* bytes, std::size_t count,
                            bool wide = false) {
  CountHashed(table, identifier_detail::HashBytes(bytes, count, wide), bytes, count, 1, wide);
}

// Makes room for about `entries` identifiers of `bytes` bytes in all
// before the table first grows.  Memory not yet used is only address
// space; growing a large table often is not (each move of a large block
// is a call to the kernel that stops every thread of the process).
void ReserveTable(IdentifierTable* table, std::size_t entries, std::size_t bytes);

// The bytes ReserveTable(table, entries, bytes) takes for an empty table:
// its arena and its slots.
std::size_t ReservedBytes(std::size_t entries, std::size_t bytes);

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

// Calls `visit(hash, bytes, length, count)` for every identifier of the
// table with a count above 0, in the order they were added.
template <class Visit>
void ForEachIdentifier(const IdentifierTable& table, Visit&& visit) {
  using namespace identifier_detail;
  for (std::size_t at = 0; at < table.arenaUsed;) {
    const unsigned char* const record = table.arena + at;
    const RecordView view = ViewRecord(record);
    const std::uint64_t count = CountAt(&table, static_cast<std::uint32_t>(at));
    if (count > 0) {
      visit(HashBytes(view.bytes, view.length, true), view.bytes, view.length, count);
    }
    at = static_cast<std::size_t>(view.bytes - table.arena) + view.length;
  }
}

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

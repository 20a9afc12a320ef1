/*
 * Grows, clears, merges and ranks tables that count identifiers. The inline CountIdentifier
 * handles the common case and comes here through AddRecord for a new identifier and through
 * AddLarge when 32 bits no longer hold a count. Growth makes room in the arena and the slots
 * before a record becomes part of the table, so a failed allocation leaves the counts as they
 * were. MostFrequent reads several tables without changing them: it splits the identifiers by tag,
 * sums and sorts each partition on its own, then picks the best from the partitions' lists.
 */
#include "identifier_table.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>

#include "worker_thread.h"

namespace tokscan {

using namespace identifier_detail;

// The source is left with null blocks and a slotMask of 0, so its destructor frees nothing and its
// next new identifier allocates afresh.
IdentifierTable::IdentifierTable(IdentifierTable&& other) noexcept
    : arena(std::exchange(other.arena, nullptr)),
      arenaUsed(std::exchange(other.arenaUsed, 0)),
      arenaCapacity(std::exchange(other.arenaCapacity, 0)),
      slots(std::exchange(other.slots, nullptr)),
      slotMask(std::exchange(other.slotMask, 0)),
      entries(std::exchange(other.entries, 0)),
      highCounts(std::move(other.highCounts)) {}

IdentifierTable& IdentifierTable::operator=(IdentifierTable&& other) noexcept {
  // On self-assignment the frees below would release the very blocks the table goes on pointing
  // to.
  if (this != &other) {
    std::free(arena);
    std::free(slots);
    arena = std::exchange(other.arena, nullptr);
    arenaUsed = std::exchange(other.arenaUsed, 0);
    arenaCapacity = std::exchange(other.arenaCapacity, 0);
    slots = std::exchange(other.slots, nullptr);
    slotMask = std::exchange(other.slotMask, 0);
    entries = std::exchange(other.entries, 0);
    highCounts = std::move(other.highCounts);
  }
  return *this;
}

// Both blocks come from calloc or realloc, hence free and not delete; on a table that never
// allocated, free(nullptr) does nothing.
IdentifierTable::~IdentifierTable() {
  std::free(arena);
  std::free(slots);
}

namespace {

constexpr std::size_t kFirstSlots = 1024;
constexpr std::size_t kFirstArena = 16 * 1024;
// Offsets are 4 bytes, and a slot holds one past the offset.
constexpr std::size_t kArenaLimit = UINT32_MAX;

// Load of 3/4 in integers: of 1024 slots, 768 entries still fit (3072 > 3072 is false) and 769 are
// too many. The empty slots this leaves are what ends a probe for an identifier that is absent.
bool TooFull(std::size_t entries, std::size_t slotCount) { return entries * 4 > slotCount * 3; }

// Slots for `entries` identifiers at a load of at most 3/4.
std::size_t SlotsFor(std::size_t entries) {
  std::size_t count = kFirstSlots;
  // Doubling from 1024 keeps the count a power of two, which masking needs. For 2000 entries, 1024
  // and 2048 are too full (8000 > 6144) and 4096 is returned.
  while (TooFull(entries, count)) {
    count *= 2;
  }
  return count;
}

// Rebuilds the slots at `count` (a power of two), from the records.
void Rehash(IdentifierTable* table, std::size_t count) {
  // Zeroed memory means all slots empty. The old slots stay in place until the new ones are
  // filled, so a failure here leaves the table usable.
  auto* slots = static_cast<std::uint32_t*>(std::calloc(count, sizeof(std::uint32_t)));
  if (slots == nullptr) {
    throw std::bad_alloc();
  }
  const std::size_t mask = count - 1;
  // Walks the arena rather than the old slots. A record keeps only its hash's top byte, so the
  // hash is computed again, and since the identifiers are distinct the first empty slot will do
  // without comparing bytes.
  for (std::size_t at = 0; at < table->arenaUsed;) {
    const RecordView view = ViewRecord(table->arena + at);
    std::size_t slot = static_cast<std::size_t>(HashBytes(view.bytes, view.length)) & mask;
    while (slots[slot] != 0) {
      slot = (slot + 1) & mask;
    }
    slots[slot] = static_cast<std::uint32_t>(at + 1);
    // The next record starts where this one's bytes end, whichever length form it has: a record at
    // 0 of length 3 has its bytes at 6, and the next starts at 9.
    at = static_cast<std::size_t>(view.bytes - table->arena) + view.length;
  }
  std::free(table->slots);
  table->slots = slots;
  table->slotMask = mask;
}

// Room for `more` bytes of records.  A large block grows in place or by
// remapping (realloc), so the arena is not copied as it grows.
void ReserveArena(IdentifierTable* table, std::size_t more) {
  // Testing `more` first keeps the subtraction from wrapping below zero.
  if (more > kArenaLimit || table->arenaUsed > kArenaLimit - more) {
    throw std::bad_alloc();
  }
  const std::size_t needed = table->arenaUsed + more;
  if (needed <= table->arenaCapacity) {
    return;
  }
  std::size_t capacity = std::max(kFirstArena, table->arenaCapacity);
  // With a capacity of 16384 and 40000 bytes needed, this goes through 32768 to 65536.
  while (capacity < needed) {
    capacity *= 2;
  }
  // Doubling can reach 2^32, one past the limit; `needed` is within the limit, so the cut capacity
  // still holds it.
  capacity = std::min(capacity, kArenaLimit);
  // The block may move, so pointers into the arena from before this call must not be used after
  // it. On failure realloc keeps the old block, and table->arena still points to it.
  void* const arena = std::realloc(table->arena, capacity);
  if (arena == nullptr) {
    throw std::bad_alloc();
  }
  table->arena = static_cast<unsigned char*>(arena);
  table->arenaCapacity = capacity;
}

void ReserveSlots(IdentifierTable* table, std::size_t entries) {
  if (table->slotMask == 0 || TooFull(entries, table->slotMask + 1)) {
    Rehash(table, SlotsFor(entries));
  }
}

// Splits a count in two: 2^32 + 5 is stored as 5 in the record and 1 in highCounts.
void SetCount(IdentifierTable* table, std::uint32_t offset, std::uint64_t count) {
  SetLowCount(table->arena + offset, static_cast<std::uint32_t>(count));
  const std::uint64_t high = count >> 32;
  if (high != 0) {
    table->highCounts[offset] = high;
  } else {
    // A count that has dropped below 2^32 must lose its old high part, or CountAt would still add
    // it.
    table->highCounts.erase(offset);
  }
}

// The slot of an identifier known to be in the table.
std::uint32_t OffsetOf(const IdentifierTable* table, const unsigned char* bytes,
                       std::size_t count) {
  // For an absent identifier FindSlot gives an empty slot, whose 0 less 1 would wrap to
  // 4294967295.
  const std::size_t at = FindSlot(table, HashBytes(bytes, count), bytes, count);
  return table->slots[at] - 1;
}

}  // namespace

// `bytes` must not point into this table's own arena, which may move before they are copied. The
// identifier must not be in the table yet, as no check for a duplicate is made here.
void identifier_detail::AddRecord(IdentifierTable* table, std::size_t at, std::uint64_t hash,
                                  const unsigned char* bytes, std::size_t count,
                                  std::uint64_t occurrences) {
  const std::size_t size = RecordSize(count);
  ReserveArena(table, size);
  if (table->slotMask == 0 || TooFull(table->entries + 1, table->slotMask + 1)) {
    Rehash(table, SlotsFor(table->entries + 1));
    // The mask has changed, so the caller's slot no longer applies.
    at = FindSlot(table, hash, bytes, count);
  }
  unsigned char* const record = table->arena + table->arenaUsed;
  SetLowCount(record, 0);
  record[kTagAt] = TagOf(hash);
  unsigned char* out = record + kLengthAt + 1;
  // Length 254 is the longest with a one-byte length (260 bytes in all); 255 is the marker itself,
  // so an identifier of 255 bytes takes the long form (269 bytes).
  if (count < kLongLength) {
    record[kLengthAt] = static_cast<unsigned char>(count);
  } else {
    record[kLengthAt] = kLongLength;
    const std::uint64_t length = count;
    std::memcpy(out, &length, 8);
    out += 8;
  }
  std::memcpy(out, bytes, count);
  const auto offset = static_cast<std::uint32_t>(table->arenaUsed);
  if (occurrences > UINT32_MAX) {
    table->highCounts[offset] = occurrences >> 32;  // before the record is in: may throw
  }
  SetLowCount(record, static_cast<std::uint32_t>(occurrences));
  // Only now do walks over the arena reach the record; until here a throw leaves just unused bytes
  // past arenaUsed.
  table->arenaUsed += size;
  table->slots[at] = offset + 1;
  ++table->entries;
}

void identifier_detail::AddLarge(IdentifierTable* table, std::uint32_t offset,
                                 std::uint64_t occurrences) {
  // Adds in 64 bits and splits again: 4294967290 plus 10 gives a low part of 4 and a high part of
  // 1.
  SetCount(table, offset, CountAt(table, offset) + occurrences);
}

std::uint64_t CountAt(const IdentifierTable* table, std::uint32_t offset) {
  const std::uint64_t low = LowCount(table->arena + offset);
  // Spares the lookup for tables without huge counts.
  if (table->highCounts.empty()) {
    return low;
  }
  const auto high = table->highCounts.find(offset);
  return high == table->highCounts.end() ? low : low | (high->second << 32);
}

void ClearTable(IdentifierTable* table) {
  if (table->slots != nullptr) {
    // slotMask stays as it is, so the next identifiers probe these slots without a new allocation.
    std::memset(table->slots, 0, (table->slotMask + 1) * sizeof(std::uint32_t));
  }
  table->arenaUsed = 0;
  table->entries = 0;
  // New records will reuse the old offsets and would otherwise inherit these high parts.
  table->highCounts.clear();
}

// Reserves as if the tables shared no identifier, which is the most a merge can need.
void ReserveFor(IdentifierTable* into, const IdentifierTable& from) {
  ReserveArena(into, from.arenaUsed);
  ReserveSlots(into, into->entries + from.entries);
}

void MergeCounts(IdentifierTable* into, const IdentifierTable& from) {
  ForEachIdentifier(from,
                    [into](const unsigned char* bytes, std::size_t length, std::uint64_t count) {
                      CountIdentifier(into, bytes, length, count);
                    });
}

void SubtractCounts(IdentifierTable* into, const IdentifierTable& from) {
  ForEachIdentifier(from,
                    [into](const unsigned char* bytes, std::size_t length, std::uint64_t count) {
                      // Each identifier visited must be in `into` with at least this count; the
                      // subtraction is unsigned and would wrap.
                      const std::uint32_t offset = OffsetOf(into, bytes, length);
                      SetCount(into, offset, CountAt(into, offset) - count);
                    });
}

namespace {

// An identifier of one partition, its bytes where a table holds them.
struct PartEntry {
  // Points into a table's arena, so the tables must stay unchanged while entries exist.
  const unsigned char* record;  // the first table's record of it
  std::uint64_t count;          // summed over the tables
};

// The identifiers whose tag falls in one partition, summed over the
// tables, and the `top` most frequent of them.
struct Partition {
  std::size_t index;  // which partition
  std::size_t parts;  // of how many
  std::vector<IdentifierCount> top;
  std::exception_ptr failure;
};

IdentifierCount CountOf(const PartEntry& entry) {
  const RecordView view = ViewRecord(entry.record);
  return {std::string(reinterpret_cast<const char*>(view.bytes), view.length), entry.count};
}

// The same order as MoreFrequent, without building strings. The two must agree, since this one
// decides which entries a partition passes on. Where one identifier starts another, the shorter
// comes first: "ab" before "abc".
bool EntryBefore(const PartEntry& a, const PartEntry& b) {
  if (a.count != b.count) {
    return a.count > b.count;
  }
  const RecordView left = ViewRecord(a.record);
  const RecordView right = ViewRecord(b.record);
  const int order = std::memcmp(left.bytes, right.bytes, std::min(left.length, right.length));
  return order != 0 ? order < 0 : left.length < right.length;
}

// Each partition reads every table's records and skips those of other partitions. An identifier
// has the same tag in all tables, so its whole sum forms in one partition.
void MergePartition(const std::vector<const IdentifierTable*>& tables, std::size_t top,
                    Partition* part) {
  std::vector<PartEntry> entries;
  std::vector<std::uint32_t> slots(kFirstSlots);  // index + 1 into `entries`
  std::size_t mask = slots.size() - 1;
  for (const IdentifierTable* table : tables) {
    for (std::size_t at = 0; at < table->arenaUsed;) {
      const unsigned char* const record = table->arena + at;
      const RecordView view = ViewRecord(record);
      at = static_cast<std::size_t>(view.bytes - table->arena) + view.length;
      // With 7 parts, tag 200 belongs to partition 4.
      if (record[kTagAt] % part->parts != part->index) {
        continue;
      }
      const std::uint64_t count = CountAt(table, static_cast<std::uint32_t>(record - table->arena));
      // Left behind by SubtractCounts.
      if (count == 0) {
        continue;
      }
      const std::uint64_t hash = HashBytes(view.bytes, view.length);
      std::size_t slot = static_cast<std::size_t>(hash) & mask;
      for (;; slot = (slot + 1) & mask) {
        if (slots[slot] == 0) {
          break;
        }
        const PartEntry& entry = entries[slots[slot] - 1];
        const RecordView held = ViewRecord(entry.record);
        if (entry.record[kTagAt] == record[kTagAt] && held.length == view.length &&
            std::memcmp(held.bytes, view.bytes, view.length) == 0) {
          break;
        }
      }
      if (slots[slot] != 0) {
        entries[slots[slot] - 1].count += count;
        continue;
      }
      entries.push_back({record, count});
      slots[slot] = static_cast<std::uint32_t>(entries.size());
      // Growing after the insertion keeps an empty slot for the next probe to stop at. Entries
      // keep no hash, so it is computed again for each.
      if (TooFull(entries.size(), slots.size())) {
        slots.assign(slots.size() * 2, 0);
        mask = slots.size() - 1;
        for (std::size_t i = 0; i < entries.size(); ++i) {
          const RecordView held = ViewRecord(entries[i].record);
          std::size_t free = static_cast<std::size_t>(HashBytes(held.bytes, held.length)) & mask;
          while (slots[free] != 0) {
            free = (free + 1) & mask;
          }
          slots[free] = static_cast<std::uint32_t>(i + 1);
        }
      }
    }
  }
  const std::size_t kept = std::min(top, entries.size());
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(kept),
                    entries.end(), EntryBefore);
  part->top.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    part->top.push_back(CountOf(entries[i]));
  }
}

void RunPartition(const std::vector<const IdentifierTable*>& tables, std::size_t top,
                  Partition* part) {
  try {
    MergePartition(tables, top, part);
  } catch (...) {
    // Kept with the partition, so that MostFrequent can throw it again on the calling thread.
    part->failure = std::current_exception();
  }
}

struct PartitionJob {
  const std::vector<const IdentifierTable*>* tables;
  std::size_t top;
  Partition* part;
};

void RunPartitionJob(void* job) {
  const auto* it = static_cast<const PartitionJob*>(job);
  RunPartition(*it->tables, it->top, it->part);
}

}  // namespace

std::vector<IdentifierCount> MostFrequent(const std::vector<const IdentifierTable*>& tables,
                                          std::size_t top, std::size_t threads) {
  if (top == 0) {
    return {};
  }
  // An identifier in several tables is counted once for each, so this is an upper bound.
  std::size_t identifiers = 0;
  for (const IdentifierTable* table : tables) {
    identifiers += table->entries;
  }
  // A partition is worth a thread from some ten thousand identifiers on; the
  // tag has 256 values to share out.
  constexpr std::size_t kPerPartition = 1 << 14;
  // 100000 identifiers on 4 threads give 6, cut to 4; 10000 give 0, raised to 1.
  const std::size_t parts =
      std::clamp<std::size_t>(identifiers / kPerPartition, 1, std::min<std::size_t>(threads, 256));
  std::vector<Partition> partitions;
  // The jobs point at these elements, and later the threads at the jobs, so neither vector may
  // reallocate once filled.
  partitions.reserve(parts);
  for (std::size_t i = 0; i < parts; ++i) {
    partitions.push_back({i, parts, {}, nullptr});
  }
  std::vector<PartitionJob> jobs;
  jobs.reserve(parts);
  for (Partition& part : partitions) {
    jobs.push_back({&tables, top, &part});
  }
  {
    // The partitions past the first on threads of their own, as many as
    // start; the calling thread takes the first and any that did not.
    std::vector<std::unique_ptr<WorkerThread>> started;
    // Entry 0 is never set, which leaves the first partition to the calling thread.
    std::vector<bool> running(parts, false);
    for (std::size_t i = 1; i < parts; ++i) {
      try {
        started.push_back(std::make_unique<WorkerThread>(RunPartitionJob, &jobs[i]));
        running[i] = true;
      } catch (...) {
        break;
      }
    }
    for (std::size_t i = 0; i < parts; ++i) {
      if (!running[i]) {
        RunPartitionJob(&jobs[i]);
      }
    }
  }
  std::vector<IdentifierCount> all;
  for (Partition& part : partitions) {
    if (part.failure) {
      std::rethrow_exception(part.failure);
    }
    for (IdentifierCount& entry : part.top) {
      all.push_back(std::move(entry));
    }
  }
  // No identifier is in two partitions, so nothing is left to sum. One that belongs in the overall
  // top is also in its own partition's top: with `top` 10 and 4 partitions, at most 40 candidates
  // are sorted here.
  const std::size_t kept = std::min(top, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(),
                    MoreFrequent);
  all.resize(kept);
  return all;
}

}  // namespace tokscan

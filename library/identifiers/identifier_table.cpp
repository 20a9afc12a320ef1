#include "identifiers/identifier_table.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

#include "engine/parallel.h"
#include "engine/worker_thread.h"

namespace tokscan {

using namespace identifier_detail;

IdentifierTable::IdentifierTable(IdentifierTable&& other) noexcept
    : arena(std::exchange(other.arena, nullptr)),
      arenaUsed(std::exchange(other.arenaUsed, 0)),
      arenaCapacity(std::exchange(other.arenaCapacity, 0)),
      slots(std::exchange(other.slots, nullptr)),
      slotMask(std::exchange(other.slotMask, 0)),
      entries(std::exchange(other.entries, 0)),
      highCounts(std::move(other.highCounts)) {}

IdentifierTable& IdentifierTable::operator=(IdentifierTable&& other) noexcept {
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

IdentifierTable::~IdentifierTable() {
  std::free(arena);
  std::free(slots);
}

namespace {

constexpr std::size_t kFirstSlots = 1024;
constexpr std::size_t kFirstArena = std::size_t{16} << 10;
// Offsets are 4 bytes, and a slot holds one past the offset.
constexpr std::size_t kArenaLimit = UINT32_MAX;

bool TooFull(std::size_t entries, std::size_t slotCount) { return entries * 4 > slotCount * 3; }

// Slots for `entries` identifiers at a load of at most 3/4.
std::size_t SlotsFor(std::size_t entries) {
  std::size_t count = kFirstSlots;
  while (TooFull(entries, count)) {
    count *= 2;
  }
  return count;
}

// Rebuilds the slots at `count` (a power of two).  They are zeroed by
// writing, not taken zeroed from the kernel (calloc): a page the kernel
// gives zeroed is its one shared zero page until it is first written, and
// slots are read before they are written, so each page's first write
// would replace that page, which makes the kernel stop every other thread
// of the process to flush it from their address caches (on headers at 15
// threads, a tenth of the time that --top adds).
void Rehash(IdentifierTable* table, std::size_t count) {
  if (count > SIZE_MAX / sizeof(IdentifierSlot)) {
    throw std::bad_alloc();
  }
  auto* slots = static_cast<IdentifierSlot*>(std::malloc(count * sizeof(IdentifierSlot)));
  if (slots == nullptr) {
    throw std::bad_alloc();
  }
  // The compilers would make a malloc that a memset follows a calloc: the
  // empty asm, which may have read or written the block, keeps them apart.
  asm volatile("" : : "r"(slots) : "memory");
  std::memset(slots, 0, count * sizeof(IdentifierSlot));
  const std::size_t mask = count - 1;
  if (table->slotMask != 0) {
    for (std::size_t at = 0; at <= table->slotMask; ++at) {
      const IdentifierSlot slot = table->slots[at];
      if (slot.record == 0) {
        continue;
      }
      std::size_t free = slot.hash & mask;
      while (slots[free].record != 0) {
        free = (free + 1) & mask;
      }
      slots[free] = slot;
    }
  }
  std::free(table->slots);
  table->slots = slots;
  table->slotMask = mask;
}

// An arena's capacity, from `capacity`, for `needed` bytes.
std::size_t ArenaCapacity(std::size_t capacity, std::size_t needed) {
  capacity = std::max(kFirstArena, capacity);
  while (capacity < needed) {
    capacity *= 2;
  }
  return std::min(capacity, kArenaLimit);
}

// Room for `more` bytes of records.  A large block grows in place or by
// remapping (realloc), so the arena is not copied as it grows.
// The arena keeps kReadPast zero bytes past its records.
void ReserveArena(IdentifierTable* table, std::size_t more) {
  if (more > kArenaLimit - kReadPast || table->arenaUsed > kArenaLimit - kReadPast - more) {
    throw std::bad_alloc();
  }
  const std::size_t needed = table->arenaUsed + more + kReadPast;
  if (needed <= table->arenaCapacity) {
    return;
  }
  const std::size_t capacity = ArenaCapacity(table->arenaCapacity, needed);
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

void SetCount(IdentifierTable* table, std::uint32_t offset, std::uint64_t count) {
  SetLowCount(table->arena + offset, static_cast<std::uint32_t>(count));
  const std::uint64_t high = count >> 32;
  if (high != 0) {
    table->highCounts[offset] = high;
  } else {
    table->highCounts.erase(offset);
  }
}

}  // namespace

std::uint32_t identifier_detail::AddRecord(IdentifierTable* table, std::size_t at,
                                           std::uint32_t hash, const unsigned char* bytes,
                                           std::size_t count, std::uint64_t occurrences) {
  const std::size_t size = RecordSize(count);
  ReserveArena(table, size);
  if (table->slotMask == 0 || TooFull(table->entries + 1, table->slotMask + 1)) {
    Rehash(table, SlotsFor(table->entries + 1));
    at = FindSlot(table, hash, bytes, count);
  }
  unsigned char* const record = table->arena + table->arenaUsed;
  SetLowCount(record, 0);
  unsigned char* out = record + kLengthAt + 1;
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
  table->arenaUsed += size;
  std::memset(table->arena + table->arenaUsed, 0, kReadPast);
  table->slots[at] = {offset + 1, hash};
  ++table->entries;
  return offset;
}

void identifier_detail::AddLarge(IdentifierTable* table, std::uint32_t offset,
                                 std::uint64_t occurrences) {
  SetCount(table, offset, CountAt(table, offset) + occurrences);
}

std::uint64_t CountAt(const IdentifierTable* table, std::uint32_t offset) {
  const std::uint64_t low = LowCount(table->arena + offset);
  if (table->highCounts.empty()) {
    return low;
  }
  const auto high = table->highCounts.find(offset);
  return high == table->highCounts.end() ? low : low | (high->second << 32);
}

void UncountEach(IdentifierTable* table, const std::vector<CountedRecord>& counted) {
  for (const CountedRecord& each : counted) {
    unsigned char* const record = table->arena + each.offset;
    const std::uint32_t low = LowCount(record);
    if (low >= each.occurrences) {
      SetLowCount(record, low - each.occurrences);
    } else {
      SetCount(table, each.offset, CountAt(table, each.offset) - each.occurrences);
    }
  }
}

void ClearTable(IdentifierTable* table) {
  // A table that once held many identifiers and now holds few (a list's
  // file tables: one large file, then many small ones) gives its slots
  // back rather than zero them all each time.
  const std::size_t slotCount = table->slotMask + 1;
  if (table->slots != nullptr && slotCount > kFirstSlots && table->entries * 8 < slotCount) {
    std::free(table->slots);
    table->slots = nullptr;
    table->slotMask = 0;
  } else if (table->slots != nullptr) {
    std::memset(table->slots, 0, slotCount * sizeof(IdentifierSlot));
  }
  table->arenaUsed = 0;
  table->entries = 0;
  table->highCounts.clear();
}

void ReserveTable(IdentifierTable* table, std::size_t entries, std::size_t bytes) {
  ReserveArena(table, bytes + entries * RecordSize(0));
  ReserveSlots(table, entries);
}

std::size_t ReservedBytes(std::size_t entries, std::size_t bytes) {
  return ArenaCapacity(0, bytes + entries * RecordSize(0) + kReadPast) +
         SlotsFor(entries) * sizeof(IdentifierSlot);
}

void ReserveFor(IdentifierTable* into, const IdentifierTable& from) {
  ReserveArena(into, from.arenaUsed);
  ReserveSlots(into, into->entries + from.entries);
}

void MergeCounts(IdentifierTable* into, const IdentifierTable& from) {
  ForEachIdentifier(
      from, [into](std::uint32_t hash, const unsigned char* bytes, std::size_t length,
                   std::uint64_t count) { CountHashed(into, hash, bytes, length, count, true); });
}

void SubtractCounts(IdentifierTable* into, const IdentifierTable& from) {
  ForEachIdentifier(from, [into](std::uint32_t hash, const unsigned char* bytes, std::size_t length,
                                 std::uint64_t count) {
    const std::size_t at = FindSlot(into, hash, bytes, length, true);
    const std::uint32_t offset = into->slots[at].record - 1;
    SetCount(into, offset, CountAt(into, offset) - count);
  });
}

namespace {

// An identifier of one partition, its bytes where a table holds them.
struct PartEntry {
  const unsigned char* record;  // the first table's record of it
  std::uint64_t count;          // summed over the tables
};

IdentifierCount CountOf(const PartEntry& entry) {
  const RecordView view = ViewRecord(entry.record);
  return {std::string(reinterpret_cast<const char*>(view.bytes), view.length), entry.count};
}

bool EntryBefore(const PartEntry& a, const PartEntry& b) {
  if (a.count != b.count) {
    return a.count > b.count;
  }
  const RecordView left = ViewRecord(a.record);
  const RecordView right = ViewRecord(b.record);
  const int order = std::memcmp(left.bytes, right.bytes, std::min(left.length, right.length));
  return order != 0 ? order < 0 : left.length < right.length;
}

// The first `kept` of `entries` in EntryBefore's order.  All of them (top
// lists that ask for every identifier) are a plain sort: partial_sort's
// heap is several times slower over the whole range.
void SortFirst(std::vector<PartEntry>* entries, std::size_t kept) {
  if (kept == entries->size()) {
    std::sort(entries->begin(), entries->end(), EntryBefore);
  } else {
    std::partial_sort(entries->begin(), entries->begin() + static_cast<std::ptrdiff_t>(kept),
                      entries->end(), EntryBefore);
  }
}

// The partition of a hash: its top byte shared out evenly.
std::size_t PartitionOf(std::uint32_t hash, std::size_t parts) { return (hash >> 24) * parts >> 8; }

// A record's hash, from its bytes (which can be read past).
std::uint32_t HashOf(const unsigned char* record) {
  const RecordView view = ViewRecord(record);
  return HashBytes(view.bytes, view.length, true);
}

// A table's records by partition, so that each partition reads only its
// own: the offsets of partition p's are order[begin[p]] to order[begin[p + 1]].
struct SortedTable {
  const IdentifierTable* table = nullptr;
  std::vector<std::uint32_t> order;
  std::vector<std::size_t> begin;
};

template <class Visit>
void ForEachRecord(const IdentifierTable& table, Visit&& visit) {
  for (std::size_t at = 0; at < table.arenaUsed;) {
    const RecordView view = ViewRecord(table.arena + at);
    visit(static_cast<std::uint32_t>(at));
    at = static_cast<std::size_t>(view.bytes - table.arena) + view.length;
  }
}

void SortByPartition(SortedTable* sorted, std::size_t parts) {
  const IdentifierTable& table = *sorted->table;
  sorted->begin.assign(parts + 1, 0);
  ForEachRecord(table, [&](std::uint32_t at) {
    ++sorted->begin[PartitionOf(HashOf(table.arena + at), parts) + 1];
  });
  for (std::size_t p = 0; p < parts; ++p) {
    sorted->begin[p + 1] += sorted->begin[p];
  }
  std::vector<std::size_t> next(sorted->begin.begin(), sorted->begin.end() - 1);
  sorted->order.resize(table.entries);
  ForEachRecord(table, [&](std::uint32_t at) {
    sorted->order[next[PartitionOf(HashOf(table.arena + at), parts)]++] = at;
  });
}

// How far ahead of the record being merged the next ones are fetched.
constexpr std::size_t kRecordsAhead = 16;

// The `top` most frequent identifiers of partition `index`, summed over
// the tables.
std::vector<PartEntry> MergePartition(const std::vector<SortedTable>& tables, std::size_t index,
                                      std::size_t top) {
  std::vector<PartEntry> entries;
  std::size_t size = 0;
  for (const SortedTable& sorted : tables) {
    size += sorted.begin[index + 1] - sorted.begin[index];
  }
  // Slots for half the tables' shares (the tables of a run share most of
  // their identifiers), so that they seldom grow.
  std::vector<IdentifierSlot> slots(SlotsFor(size / 2));  // `record`: index + 1 into `entries`
  entries.reserve(size / 2);
  std::size_t mask = slots.size() - 1;
  auto grow = [&] {
    std::vector<IdentifierSlot> larger(slots.size() * 2);
    mask = larger.size() - 1;
    for (const IdentifierSlot& slot : slots) {
      if (slot.record != 0) {
        std::size_t free = slot.hash & mask;
        while (larger[free].record != 0) {
          free = (free + 1) & mask;
        }
        larger[free] = slot;
      }
    }
    slots = std::move(larger);
  };
  for (const SortedTable& sorted : tables) {
    const IdentifierTable& table = *sorted.table;
    const std::size_t end = sorted.begin[index + 1];
    for (std::size_t i = sorted.begin[index]; i < end; ++i) {
      // The records lie far apart, in another thread's table, and each
      // would be waited for.
      if (i + kRecordsAhead < end) {
        __builtin_prefetch(table.arena + sorted.order[i + kRecordsAhead]);
      }
      const std::uint32_t offset = sorted.order[i];
      const std::uint64_t count = CountAt(&table, offset);
      if (count == 0) {
        continue;
      }
      const unsigned char* const record = table.arena + offset;
      const std::uint32_t hash = HashOf(record);
      const RecordView view = ViewRecord(record);
      std::size_t at = hash & mask;
      bool found = false;
      for (;; at = (at + 1) & mask) {
        const IdentifierSlot slot = slots[at];
        if (slot.record == 0) {
          break;
        }
        if (slot.hash == hash) {
          const RecordView held = ViewRecord(entries[slot.record - 1].record);
          if (held.length == view.length && SameBytes(held.bytes, view.bytes, view.length, true)) {
            entries[slot.record - 1].count += count;
            found = true;
            break;
          }
        }
      }
      if (found) {
        continue;
      }
      entries.push_back({record, count});
      slots[at] = {static_cast<std::uint32_t>(entries.size()), hash};
      if (TooFull(entries.size(), slots.size())) {
        grow();
      }
    }
  }
  const std::size_t kept = std::min(top, entries.size());
  SortFirst(&entries, kept);
  entries.resize(kept);
  entries.shrink_to_fit();
  return entries;
}

// Two rounds of jobs, 0 to count - 1 of each, each job once, on the
// calling thread and up to `threads` - 1 threads more, as many as start:
// the same threads run both, the second round's jobs once every job of the
// first is done (starting threads for each round cost the merge a
// millisecond or more on a loaded machine).  The first exception a job
// throws passes on once every thread has stopped; no job of the second
// round runs after one of the first threw.
class Jobs {
 public:
  using Run = void (*)(void* context, std::size_t job);

  struct Round {
    std::size_t count;
    Run run;
  };

  Jobs(Round first, Round second, void* context) : rounds_{first, second}, context_(context) {}

  void RunOn(std::size_t threads) {
    {
      const std::size_t most = std::max(rounds_[0].count, rounds_[1].count);
      std::vector<std::unique_ptr<WorkerThread>> started;
      for (std::size_t i = 1; i < std::min(threads, most); ++i) {
        try {
          started.push_back(std::make_unique<WorkerThread>(Work, this));
        } catch (...) {
          break;  // fewer threads, the same jobs
        }
      }
      Work(this);
    }
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

 private:
  struct Progress {
    std::atomic<std::size_t> next{0};  // the next job to take
    std::atomic<std::size_t> done{0};  // jobs finished, thrown included
  };

  static void Work(void* self) {
    auto* jobs = static_cast<Jobs*>(self);
    jobs->RunRound(0);
    jobs->WaitForRound(0);
    if (!jobs->failed_.load(std::memory_order_acquire)) {
      jobs->RunRound(1);
    }
  }

  void RunRound(std::size_t round) {
    const Round& jobs = rounds_[round];
    Progress& progress = progress_[round];
    for (;;) {
      const std::size_t job = progress.next.fetch_add(1, std::memory_order_relaxed);
      if (job >= jobs.count) {
        return;
      }
      try {
        jobs.run(context_, job);
      } catch (...) {
        const std::scoped_lock lock(mutex_);
        if (!failure_) {
          failure_ = std::current_exception();
        }
        failed_.store(true, std::memory_order_release);
      }
      if (progress.done.fetch_add(1, std::memory_order_acq_rel) + 1 == jobs.count) {
        progress.done.notify_all();
      }
    }
  }

  void WaitForRound(std::size_t round) {
    Progress& progress = progress_[round];
    for (;;) {
      const std::size_t done = progress.done.load(std::memory_order_acquire);
      if (done >= rounds_[round].count) {
        return;
      }
      progress.done.wait(done, std::memory_order_acquire);
    }
  }

  std::array<Round, 2> rounds_;
  void* context_;
  std::array<Progress, 2> progress_;
  std::mutex mutex_;
  std::exception_ptr failure_;
  std::atomic<bool> failed_{false};
};

struct MergeRun {
  std::vector<SortedTable> tables;
  std::size_t parts;
  std::size_t top;
  std::vector<std::vector<PartEntry>> best;  // by partition, most frequent first
};

}  // namespace

std::vector<IdentifierCount> MostFrequent(const std::vector<const IdentifierTable*>& tables,
                                          std::size_t top, std::size_t threads) {
  if (top == 0) {
    return {};
  }
  std::size_t identifiers = 0;
  for (const IdentifierTable* table : tables) {
    identifiers += table->entries;
  }
  // Partitions of a few thousand identifiers, many more than threads: the
  // tables a partition's merge builds stay in the core's own cache, and
  // only the partitions being merged hold such tables at a time, not all
  // of them at once.  The hash's top byte has 256 values to share out.
  constexpr std::size_t kPerPartition = 1 << 12;
  MergeRun run;
  run.parts = std::clamp<std::size_t>(identifiers / kPerPartition, 1, 256);
  run.top = top;
  run.tables.resize(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    run.tables[i].table = tables[i];
  }
  run.best.resize(run.parts);
  // Each thread holds its stack and, a partition at a time, the partition's
  // entries and slots: the threads are as many as the workers' budget holds
  // of those, as the engine's workers are, whatever the thread count asked.
  const std::size_t share = identifiers / run.parts + 1;
  const std::size_t perThread = WorkerThread::kStackSize + share * sizeof(PartEntry) +
                                SlotsFor(share) * sizeof(IdentifierSlot);
  threads =
      std::clamp<std::size_t>(kWorkersBudget / perThread, 1, std::max<std::size_t>(threads, 1));
  Jobs jobs({tables.size(),
             [](void* context, std::size_t job) {
               auto* it = static_cast<MergeRun*>(context);
               SortByPartition(&it->tables[job], it->parts);
             }},
            {run.parts,
             [](void* context, std::size_t job) {
               auto* it = static_cast<MergeRun*>(context);
               it->best[job] = MergePartition(it->tables, job, it->top);
             }},
            &run);
  jobs.RunOn(threads);
  // The partitions' best still point into the tables: only the `top` of
  // all become strings.
  std::vector<PartEntry> all;
  for (const std::vector<PartEntry>& part : run.best) {
    all.insert(all.end(), part.begin(), part.end());
  }
  const std::size_t kept = std::min(top, all.size());
  SortFirst(&all, kept);
  std::vector<IdentifierCount> best;
  best.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    best.push_back(CountOf(all[i]));
  }
  return best;
}

}  // namespace tokscan

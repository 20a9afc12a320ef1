#pragma once

// The summary: instead of the report, how many entries of each type it
// would hold, the bytes and lines it would cover, and, when asked, how
// often each identifier occurs.  A third writer for the line loop, beside
// the report's and JSON Lines': it forms no report line and copies no
// token's text but an identifier's, into a table.
//
// The engine runs the writer per piece, on whichever thread claims the
// piece, and writes each piece's output in input order.  A piece's output
// here is one fixed-size record (its counts, its bytes, whether a NUL
// ended it); a SummaryOutput takes the records in order and adds them up,
// so the counts are the same whatever the thread count.  Identifiers are
// counted per thread instead, in tables merged at the end: on several
// threads each piece counts into a staged table of its own, which joins
// its thread's table once the piece is done and is taken back out at the
// end unless its record was written (a piece past a NUL end is scanned,
// and its record dropped).  A piece may be reported twice, its record's
// first bytes from the try that stopped and the rest from the one that
// finished (on the same thread or another), so a record names no table:
// it says where its piece starts, which each try shares, and the table of
// the try that finished is found by that.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/parallel.h"
#include "formats/report.h"
#include "identifiers/identifier_table.h"
#include "input/stream.h"
#include "lines/place.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

// The counts of a report, or of a piece of it.
struct SummaryCounts {
  std::array<std::uint64_t, kLastTokenType + 1> counts{};  // entries by type code ([0] unused)
  std::uint64_t bytes = 0;  // input bytes covered: up to the NUL that ended it, if one did
  bool ended = false;       // a NUL byte at a line's start ended the report
};

// Lines the report covers: every line ends with an end of line or an error.
inline std::uint64_t LinesOf(const SummaryCounts& counts) {
  return counts.counts[TokenEndOfLine] + counts.counts[TokenError];
}

// Entries of the token types 3 to 9.
inline std::uint64_t TokensOf(const SummaryCounts& counts) {
  std::uint64_t tokens = 0;
  for (int type = TokenIdentifier; type <= kLastTokenType; ++type) {
    tokens += counts.counts[static_cast<std::size_t>(type)];
  }
  return tokens;
}

// Adds `piece` to `into`, which comes before it in the report.
void AddCounts(SummaryCounts* into, const SummaryCounts& piece);

// Adds a file's counts to a total of files (which a NUL end does not end).
void AddFileCounts(SummaryCounts* total, const SummaryCounts& file);

// The writer for the line loop.  Line numbers are not needed (every line
// ends in one end of line or one error), so the engine counts none.
struct SummaryWriter {
  static constexpr bool kPrintsLineNumbers = false;

  SummaryCounts counts;
  IdentifierTable* identifiers = nullptr;         // where identifiers are counted; none when null
  std::vector<CountedRecord>* counted = nullptr;  // if given, what was counted at each record
  std::size_t nulOffset = 0;  // input offset of the NUL that ended it, if one did

  // Identifiers wait in a batch before they are counted, their slots
  // fetched meanwhile: a table of a few hundred thousand identifiers is
  // past the core's own caches, and each count would otherwise wait for
  // its slot.  (Copied, as the line they stand in does not last.)
  static constexpr std::size_t kBatch = 32;
  static constexpr std::size_t kBatchedLength = 48;  // longer ones are counted at once

  struct Waiting {
    std::uint32_t hash;
    std::uint32_t at;  // in `batchBytes`
    std::uint32_t length;
  };
  std::array<Waiting, kBatch> batch{};
  std::size_t batchCount = 0;
  std::size_t batchUsed = 0;
  std::array<unsigned char, kBatch * kBatchedLength + identifier_detail::kReadPast> batchBytes{};

  void CountNow(std::uint32_t hash, const unsigned char* bytes, std::size_t count, bool wide) {
    if (counted == nullptr) {
      CountHashed(identifiers, hash, bytes, count, 1, wide);
      return;
    }
    // Noted before it is counted: what is noted can be taken back.
    const std::uint32_t record = RecordOfHashed(identifiers, hash, bytes, count, wide);
    Note(record);
    CountOneAt(identifiers, record);
  }

  // A piece's notes, one for each record it counted at rather than one for
  // each count: a piece waits for its record to be written with its notes
  // kept, and on C headers some 20 pieces a thread wait, whose notes of
  // each count held as many bytes as the tables' identifiers.  A small
  // table of the piece's own finds a record's note.
  static constexpr std::size_t kNoteSlots = 4096;
  static constexpr std::size_t kMostFound = kNoteSlots / 4 * 3;  // later notes are not found
  std::array<std::uint32_t, kNoteSlots> noteSlots{};             // a note's index + 1; 0 for none
  std::size_t notesFound = 0;

  void Note(std::uint32_t record) {
    constexpr std::size_t kMask = kNoteSlots - 1;
    std::size_t at = (record * std::size_t{0x9E3779B1}) >> 20 & kMask;
    for (; noteSlots[at] != 0; at = (at + 1) & kMask) {
      CountedRecord& note = (*counted)[noteSlots[at] - 1];
      if (note.offset == record) {
        if (note.occurrences != UINT32_MAX) {
          ++note.occurrences;
          return;
        }
        counted->push_back({record, 1});  // a full note is found no more
        noteSlots[at] = static_cast<std::uint32_t>(counted->size());
        return;
      }
    }
    counted->push_back({record, 1});
    if (notesFound < kMostFound) {
      noteSlots[at] = static_cast<std::uint32_t>(counted->size());
      ++notesFound;
    }
  }

  // Counts the batch, fetching the records the slots point to first.
  void Flush() {
    if (identifiers->slots != nullptr) {
      for (std::size_t i = 0; i < batchCount; ++i) {
        const IdentifierSlot slot = identifiers->slots[batch[i].hash & identifiers->slotMask];
        if (slot.record != 0) {
          __builtin_prefetch(identifiers->arena + (slot.record - 1));
        }
      }
    }
    for (std::size_t i = 0; i < batchCount; ++i) {
      CountNow(batch[i].hash, batchBytes.data() + batch[i].at, batch[i].length, true);
    }
    batchCount = 0;
    batchUsed = 0;
  }

  [[gnu::always_inline]] void Count(const unsigned char* bytes, std::size_t count, bool wide) {
    const std::uint32_t hash = identifier_detail::HashBytes(bytes, count, wide);
    if (count > kBatchedLength) {
      CountNow(hash, bytes, count, wide);
      return;
    }
    if (identifiers->slots != nullptr) {
      __builtin_prefetch(identifiers->slots + (hash & identifiers->slotMask));
    }
    unsigned char* const into = batchBytes.data() + batchUsed;
    if (wide) {
      // Whole words, the last one past the identifier into the batch's
      // slack: fixed-size copies, not a call of memcpy per identifier.
      for (std::size_t at = 0; at < count; at += 8) {
        std::memcpy(into + at, bytes + at, 8);
      }
    } else {
      std::memcpy(into, bytes, count);
    }
    batch[batchCount++] = {hash, static_cast<std::uint32_t>(batchUsed),
                           static_cast<std::uint32_t>(count)};
    batchUsed += count;
    if (batchCount == kBatch) {
      Flush();
    }
  }

  [[gnu::always_inline]] void Token(TokenType type, const TextBuffer* token,
                                    const Place& /*place*/) {
    ++counts.counts[static_cast<std::size_t>(type)];
    if (type == TokenIdentifier && identifiers != nullptr) {
      Count(token->data, token->length,
            token->length + identifier_detail::kReadPast <= token->capacity);
    }
  }
  // An identifier's bytes are the line's from its start to its end, and
  // the line's buffer says how far past them it can be read.
  [[gnu::always_inline]] void LineToken(TokenType type, const TextBuffer* /*token*/,
                                        const TextBuffer* line, const Place& place) {
    ++counts.counts[static_cast<std::size_t>(type)];
    if (type == TokenIdentifier && identifiers != nullptr) {
      Count(line->data + place.start, place.end - place.start,
            place.end + identifier_detail::kReadPast <= line->capacity);
    }
  }
  // The runs the line loop finds whole, each counted in one call as the
  // report writes each in one call: a string literal that decodes nothing
  // (its text is not looked at), braces, empty literals, bare lines.
  [[gnu::always_inline]] void PlainString(const TextBuffer* /*content*/, const Place& /*place*/) {
    ++counts.counts[TokenString];
  }
  void Braces(const unsigned char* braces, std::size_t count, const Place& /*first*/) {
    std::size_t left = 0;
    for (std::size_t i = 0; i < count; ++i) {
      left += static_cast<std::size_t>(braces[i] == '{');
    }
    counts.counts[TokenLeftBrace] += left;
    counts.counts[TokenRightBrace] += count - left;
  }
  void EmptyStrings(std::size_t count, const Place& /*first*/) {
    counts.counts[TokenString] += count;
  }
  void BareLines(std::size_t count, const Place& /*first*/) {
    counts.counts[TokenEndOfLine] += count;
  }
  [[gnu::always_inline]] void EndOfLine(const Place& /*place*/) { ++counts.counts[TokenEndOfLine]; }
  [[gnu::always_inline]] void Error(const TextBuffer* /*token*/, const Place& /*place*/) {
    ++counts.counts[TokenError];
  }
  void EndAtNul(const Place& place) {
    counts.ended = true;
    nulOffset = place.lineOffset;
  }
};

// ---- Identifiers across threads ----

// What a piece (or a listed file) added to its thread's table, kept until
// it is known whether its record was written: a piece counts into the
// thread's table and notes each count's record, a file counts into a
// table of its own, merged into the thread's once it is done.
struct StagedTable {
  std::vector<CountedRecord> counted;  // what a piece counted, by record
  IdentifierTable table;               // a file's identifiers
  std::atomic<bool> written{false};    // its record reached the output
};

// One thread's identifiers in one run.
struct ThreadTables {
  IdentifierTable total;                              // its pieces' identifiers
  std::vector<std::unique_ptr<StagedTable>> pending;  // merged into `total`, not known written
  std::vector<std::unique_ptr<StagedTable>> spare;    // empty, for the next pieces
};

// How a run counts identifiers: not at all, straight into one table (one
// thread, where no piece is scanned in vain), or staged per piece into
// every thread's own.
struct IdentifierCounting {
  enum class Mode { None, Direct, Staged };
  Mode mode = Mode::None;
  IdentifierTable* direct = nullptr;  // for Direct
  std::uint64_t run = 0;              // tells this run's tables from an earlier one's
  std::mutex mutex;                   // guards `threads` and `pieces`
  std::vector<std::unique_ptr<ThreadTables>> threads;

  // A piece that counted identifiers, from before its first record goes
  // out until both its table is merged and its record is taken, whichever
  // comes second marking the table written.  (One stream's pieces: where
  // a piece starts tells it from every other.)
  struct StagedPiece {
    std::size_t start;    // where the piece starts in the input
    StagedTable* staged;  // the table of the try that finished it; null until then
    bool taken;           // its record was taken
  };
  std::vector<StagedPiece> pieces;

  explicit IdentifierCounting(Mode how, IdentifierTable* into = nullptr);
};

// The tables this thread counts into for the run.
ThreadTables* StagedTablesHere(IdentifierCounting* counting);

// The bytes of the tables a thread reserves for the run: some for staged
// counting, none else.  The engine's workers' budget holds them
// (PieceFormat's and TaskList's perThread).
std::size_t TablesPerThread(const IdentifierCounting& counting);

// An empty staged table for the thread's next piece, at the back of its
// spares (those already written go back there first).
StagedTable* TakeStaged(ThreadTables* tables);

// Merges the staged table at the back of the spares into the thread's
// table and keeps it pending.  Allocates nothing once ReserveFor has
// reserved the table for it and `pending` has room for one more.
void CommitStaged(ThreadTables* tables);

// Takes what the staged table added back out of the thread's table.
void Unstage(ThreadTables* tables, StagedTable* staged);

// Once every piece is done and every record was taken: takes back out what
// the pieces whose records were never written added, and gives every table
// that holds the run's identifiers.
std::vector<const IdentifierTable*> FinishCounting(IdentifierCounting* counting);

// The engine's pieces in the summary, counting identifiers as `counting`
// says.  (The piece format has no context of its own: the counting reaches
// the pieces through the format's file name, which the summary shows in no
// piece, as a pointer cast to the name's bytes and back.)
PieceFormat PiecesInSummary(IdentifierCounting* counting);

// Bytes of a piece's record.  More than the record needs: the output
// buffer the records pass through then hands them on to the SummaryOutput
// after a few dozen at most, which bounds the staged tables that wait for
// it (a record of 100 bytes would leave 650 waiting).
inline constexpr std::size_t kPieceRecordSize = 1024;

// Records read back from a sink's writes, which may split them.
struct RecordReader {
  std::size_t have = 0;                          // bytes of a record split between two writes
  std::array<char, kPieceRecordSize> partial{};  // and those bytes
};

// The next whole record among the `*count` bytes at `*bytes` (with those
// carried from the last write), which it steps past: where it stands, or
// null once the bytes end before it does (they are carried then).
const char* NextRecord(RecordReader* reader, const char** bytes, std::size_t* count);

// Where the pieces' records go: added up in report order.
struct SummaryOutput {
  std::unique_ptr<Report> report;  // the engine's output; its sink takes the records
  SummaryCounts counts;            // so far
  RecordReader reader;

  SummaryOutput();
};

// The summary of a stream, on at most `threads` threads (shared out as
// `tuning` says), counting identifiers as `counting` says: the engine's
// outcome, and the counts in `*counts`.
ReportOutcome SummarizeStream(InputStream* stream, IdentifierCounting* counting,
                              std::size_t threads, SummaryCounts* counts,
                              const ReportTuning& tuning = {});

// ---- The summary's forms ----

// The text form: a header row, a row per file, a total row, each number
// right-aligned in a column at least kSummaryWidth wide (wider for a
// larger number), the name last, escaped as the list's headers escape it.
inline constexpr std::size_t kSummaryWidth = 12;

void WriteSummaryHeader(Report* report);
void WriteSummaryRow(Report* report, const SummaryCounts& counts, std::string_view name);

// The most frequent identifiers under a header of their own.
void WriteTopRows(Report* report, const std::vector<IdentifierCount>& top);

// JSON Lines: {"file":"NAME","type":"summary","bytes":B,"lines":L,
// "tokens":T,"errors":E,"counts":{...},"ended":"...","nul_line":N}, with
// "file_bytes" after "file" for a name that is not valid UTF-8 (whose
// "file" holds U+FFFD for each byte that is not), "file" left out for no
// name, and "top":[["NAME",COUNT],...] last when asked.
void WriteSummaryObject(Report* report, const SummaryCounts& counts, std::string_view name,
                        bool named, const std::vector<IdentifierCount>* top);

// A list's total.
struct SummaryTotal {
  std::uint64_t files = 0;   // entries listed
  std::uint64_t failed = 0;  // of them, those that could not be opened or read
  SummaryCounts counts;      // summed over the files (`ended` unused)
};

// {"type":"total","files":F,"failed":X,"bytes":B,...,"counts":{...}} and
// "top" when asked.
void WriteTotalObject(Report* report, const SummaryTotal& total,
                      const std::vector<IdentifierCount>* top);

// {"file":"NAME","type":"unreadable","error":"MESSAGE","reason":"REASON"}:
// a file that could not be opened or read (no reason when empty).  One
// whose read failed part-way has the counts of what was read after the
// reason, as a summary object has them (`counts`, and `top` when given).
void WriteUnreadableObject(Report* report, std::string_view name, std::string_view message,
                           std::string_view reason, const SummaryCounts* counts = nullptr,
                           const std::vector<IdentifierCount>* top = nullptr);

}  // namespace tokscan

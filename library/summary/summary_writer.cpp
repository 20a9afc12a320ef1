#include "summary/summary_writer.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "formats/json_writer.h"
#include "lines/tokenize.h"
#include "tokscan/event.h"

namespace tokscan {

void AddCounts(SummaryCounts* into, const SummaryCounts& piece) {
  if (into->ended) {
    return;  // nothing is reported after a NUL end
  }
  for (std::size_t type = 0; type < into->counts.size(); ++type) {
    into->counts[type] += piece.counts[type];
  }
  into->bytes += piece.bytes;
  into->ended = piece.ended;
}

void AddFileCounts(SummaryCounts* total, const SummaryCounts& file) {
  for (std::size_t type = 0; type < total->counts.size(); ++type) {
    total->counts[type] += file.counts[type];
  }
  total->bytes += file.bytes;
}

namespace {

// Runs are told apart by number, not by address, which a later run may reuse.
std::atomic<std::uint64_t> gLastRun{0};

// The tables this thread counts into, for the run it last counted for.
struct ThisThread {
  std::uint64_t run = 0;
  ThreadTables* tables = nullptr;
};

thread_local ThisThread tThisThread;

// A thread of a run over C headers holds some 40,000 identifiers, in well
// under 1 MiB of records.  What is reserved for them, with the records'
// headers, comes to just under 1 MiB, so that the arena is 1 MiB and not
// the 2 of its next doubling: each thread's tables are charged to the
// workers' budget, and at 2.5 MiB a thread they left it 12 workers, not a
// machine's worth.
constexpr std::size_t kThreadEntries = std::size_t{1} << 15;
constexpr std::size_t kThreadBytes = std::size_t{768} << 10;

}  // namespace

std::size_t TablesPerThread(const IdentifierCounting& counting) {
  return counting.mode == IdentifierCounting::Mode::Staged
             ? ReservedBytes(kThreadEntries, kThreadBytes)
             : 0;
}

ThreadTables* StagedTablesHere(IdentifierCounting* counting) {
  if (tThisThread.run == counting->run) {
    return tThisThread.tables;
  }
  auto tables = std::make_unique<ThreadTables>();
  ReserveTable(&tables->total, kThreadEntries, kThreadBytes);
  ThreadTables* const here = tables.get();
  {
    const std::scoped_lock lock(counting->mutex);
    counting->threads.push_back(std::move(tables));
  }
  tThisThread = {counting->run, here};
  return here;
}

StagedTable* TakeStaged(ThreadTables* tables) {
  auto& pending = tables->pending;
  const auto written = std::stable_partition(
      pending.begin(), pending.end(),
      [](const auto& staged) { return !staged->written.load(std::memory_order_acquire); });
  // Room for them all first: running out of memory part way would leave
  // the ones moved as empty pointers among the pending.
  tables->spare.reserve(tables->spare.size() + static_cast<std::size_t>(pending.end() - written) +
                        1);
  for (auto at = written; at != pending.end(); ++at) {
    (*at)->counted.clear();
    ClearTable(&(*at)->table);
    (*at)->written.store(false, std::memory_order_relaxed);
    tables->spare.push_back(std::move(*at));
  }
  pending.erase(written, pending.end());
  if (tables->spare.empty()) {
    tables->spare.push_back(std::make_unique<StagedTable>());
  }
  return tables->spare.back().get();
}

void Unstage(ThreadTables* tables, StagedTable* staged) {
  UncountEach(&tables->total, staged->counted);
  SubtractCounts(&tables->total, staged->table);
  staged->counted.clear();
  ClearTable(&staged->table);
}

void CommitStaged(ThreadTables* tables) {
  MergeCounts(&tables->total, tables->spare.back()->table);
  tables->pending.push_back(std::move(tables->spare.back()));
  tables->spare.pop_back();
}

namespace {

// What a piece hands on in its output: the same bytes from every try of it.
struct PieceRecord {
  SummaryCounts counts;
  IdentifierCounting* counting;  // where its identifiers were staged; null when none were
  std::size_t start;             // where the piece starts in the input
};
static_assert(std::is_trivially_copyable_v<PieceRecord>);
static_assert(sizeof(PieceRecord) <= kPieceRecordSize);

void PutRecord(Report* report, const PieceRecord& record) {
  char* const out = Reserve(report, kPieceRecordSize);
  std::memcpy(out, &record, sizeof record);
  std::memset(out + sizeof record, 0, kPieceRecordSize - sizeof record);
  Commit(report, out, out + kPieceRecordSize);
}

IdentifierCounting* CountingOf(std::string_view file) {
  // The pointer PiecesInSummary cast to the name's bytes; the counting is
  // the caller's own, not a constant.
  return const_cast<IdentifierCounting*>(reinterpret_cast<const IdentifierCounting*>(file.data()));
}

// The piece starting at `start` in `counting->pieces`; null when none is.
// The caller holds the counting's mutex.
IdentifierCounting::StagedPiece* FindPiece(IdentifierCounting* counting, std::size_t start) {
  auto& pieces = counting->pieces;
  for (auto at = pieces.rbegin(); at != pieces.rend(); ++at) {
    if (at->start == start) {
      return &*at;
    }
  }
  return nullptr;
}

void ForgetPiece(IdentifierCounting* counting, IdentifierCounting::StagedPiece* piece) {
  *piece = counting->pieces.back();
  counting->pieces.pop_back();
}

// Before a try's record goes out: the piece is known, so that neither its
// merge nor the taking of its record allocates.  May throw std::bad_alloc.
void NotePiece(IdentifierCounting* counting, std::size_t start) {
  const std::scoped_lock lock(counting->mutex);
  if (FindPiece(counting, start) == nullptr) {
    counting->pieces.push_back({start, nullptr, false});
  }
}

// The try that finished the piece starting at `start` merges its staged
// table (at the back of the spares) into the thread's; unless another try
// of the piece did already, whose record went out whole before the rest of
// its range stopped: this one's counts are then taken back out.  (Once that
// record is taken too, the piece is forgotten.)
void CommitPiece(IdentifierCounting* counting, ThreadTables* tables, std::size_t start) {
  StagedTable* const staged = tables->spare.back().get();
  {
    const std::scoped_lock lock(counting->mutex);
    IdentifierCounting::StagedPiece* const piece = FindPiece(counting, start);
    if (piece == nullptr || piece->staged != nullptr) {
      Unstage(tables, staged);
      return;
    }
    if (piece->taken) {
      staged->written.store(true, std::memory_order_release);
      ForgetPiece(counting, piece);
    } else {
      piece->staged = staged;
    }
  }
  CommitStaged(tables);
}

PieceEnd SummarizePiece(std::string_view file, TextBuffer* text, TextPiece piece, TextBuffer* line,
                        TextBuffer* token, Report* report, std::size_t* nextLine) {
  IdentifierCounting* const counting = CountingOf(file);
  SummaryWriter writer;
  ThreadTables* tables = nullptr;
  StagedTable* staged = nullptr;
  const std::size_t start = piece.base + piece.from;
  switch (counting->mode) {
    case IdentifierCounting::Mode::None: break;
    case IdentifierCounting::Mode::Direct: writer.identifiers = counting->direct; break;
    case IdentifierCounting::Mode::Staged:
      tables = StagedTablesHere(counting);
      staged = TakeStaged(tables);
      writer.identifiers = &tables->total;
      writer.counted = &staged->counted;
      break;
  }
  PieceEnd end = PieceEnd::Finished;
  try {
    end = TokenizeText(text, piece, line, token, &writer, nextLine);
    if (writer.identifiers != nullptr) {
      writer.Flush();
    }
    writer.counts.bytes =
        end == PieceEnd::NulAtStart ? writer.nulOffset - start : piece.to - piece.from;
    if (staged != nullptr && staged->counted.empty()) {
      staged = nullptr;  // nothing to take back: the table stays spare
    }
    if (staged != nullptr) {
      tables->pending.reserve(tables->pending.size() + 1);
      NotePiece(counting, start);
    }
    PutRecord(report, {writer.counts, staged != nullptr ? counting : nullptr, start});
    FlushReport(report);
  } catch (...) {
    // A piece whose record did not go out counts nothing: the engine runs
    // it again, or the run ends.
    if (staged != nullptr) {
      Unstage(tables, staged);
    }
    throw;
  }
  if (staged != nullptr) {
    CommitPiece(counting, tables, start);
  }
  return end;
}

void TakeRecord(SummaryOutput* output, const char* bytes) {
  PieceRecord record{};
  std::memcpy(&record, bytes, sizeof record);
  AddCounts(&output->counts, record.counts);
  if (record.counting != nullptr) {
    const std::scoped_lock lock(record.counting->mutex);
    // Noted before the record went out, by the try whose bytes end it, so
    // always found.
    IdentifierCounting::StagedPiece* const piece = FindPiece(record.counting, record.start);
    if (piece == nullptr) {
      return;
    }
    if (piece->staged != nullptr) {
      piece->staged->written.store(true, std::memory_order_release);
      ForgetPiece(record.counting, piece);
    } else {
      piece->taken = true;
    }
  }
}

// The SummaryOutput's sink.
void TakeRecords(void* context, const char* bytes, std::size_t count) {
  auto* output = static_cast<SummaryOutput*>(context);
  while (const char* record = NextRecord(&output->reader, &bytes, &count)) {
    TakeRecord(output, record);
  }
}

}  // namespace

const char* NextRecord(RecordReader* reader, const char** bytes, std::size_t* count) {
  if (reader->have == 0 && *count >= kPieceRecordSize) {
    const char* const record = *bytes;
    *bytes += kPieceRecordSize;
    *count -= kPieceRecordSize;
    return record;
  }
  const std::size_t part = std::min(*count, kPieceRecordSize - reader->have);
  std::memcpy(reader->partial.data() + reader->have, *bytes, part);
  reader->have += part;
  *bytes += part;
  *count -= part;
  if (reader->have < kPieceRecordSize) {
    return nullptr;
  }
  reader->have = 0;
  return reader->partial.data();
}

IdentifierCounting::IdentifierCounting(Mode how, IdentifierTable* into)
    : mode(how), direct(into), run(gLastRun.fetch_add(1, std::memory_order_relaxed) + 1) {}

std::vector<const IdentifierTable*> FinishCounting(IdentifierCounting* counting) {
  std::vector<const IdentifierTable*> tables;
  if (counting->direct != nullptr) {
    tables.push_back(counting->direct);
  }
  for (const auto& thread : counting->threads) {
    for (const auto& staged : thread->pending) {
      if (!staged->written.load(std::memory_order_acquire)) {
        Unstage(thread.get(), staged.get());
      }
    }
    thread->pending.clear();
    thread->spare.clear();
    tables.push_back(&thread->total);
  }
  counting->pieces.clear();
  return tables;
}

PieceFormat PiecesInSummary(IdentifierCounting* counting) {
  return {SummarizePiece,
          false,
          {reinterpret_cast<const char*>(counting), 1},
          TablesPerThread(*counting)};
}

SummaryOutput::SummaryOutput() : report(std::make_unique_for_overwrite<Report>()) {
  InitReport(report.get(), TakeRecords, this);
}

ReportOutcome SummarizeStream(InputStream* stream, IdentifierCounting* counting,
                              std::size_t threads, SummaryCounts* counts,
                              const ReportTuning& tuning) {
  SummaryOutput output;
  const ReportOutcome outcome =
      ReportStream(stream, PiecesInSummary(counting), threads, output.report.get(), tuning);
  FlushReport(output.report.get());
  *counts = output.counts;
  return outcome;
}

// ---- The forms ----

namespace {

using json_detail::kDecimalRoom;
using json_detail::WriteDecimal;

void PutDecimal(Report* report, std::uint64_t value) {
  char* const out = Reserve(report, kDecimalRoom);
  Commit(report, out, WriteDecimal(out, value));
}

// A number right-aligned in its column, and the space after it.
void PutColumn(Report* report, std::uint64_t value) {
  std::array<char, kDecimalRoom> digits{};
  const auto size = static_cast<std::size_t>(WriteDecimal(digits.data(), value) - digits.data());
  char* const out = Reserve(report, kSummaryWidth + kDecimalRoom + 1);
  const std::size_t pad = size < kSummaryWidth ? kSummaryWidth - size : 0;
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, digits.data(), size);
  out[pad + size] = ' ';
  Commit(report, out, out + pad + size + 1);
}

void PutHeading(Report* report, std::string_view heading) {
  const std::size_t pad = heading.size() < kSummaryWidth ? kSummaryWidth - heading.size() : 0;
  for (std::size_t i = 0; i < pad; ++i) {
    Put(report, " ");
  }
  Put(report, heading);
  Put(report, " ");
}

// The types that the text form shows a column of, after bytes, lines,
// tokens and errors (the ends of lines are the lines less the errors).
constexpr std::array<TokenType, 7> kColumnTypes = {TokenIdentifier, TokenInteger, TokenFloat,
                                                   TokenString,     TokenChar,    TokenLeftBrace,
                                                   TokenRightBrace};

constexpr std::array<std::string_view, 7> kColumnHeadings = {
    "identifier", "integer", "float", "string", "char", "left_brace", "right_brace"};

void PutCountColumns(Report* report, const SummaryCounts& counts) {
  PutColumn(report, counts.bytes);
  PutColumn(report, LinesOf(counts));
  PutColumn(report, TokensOf(counts));
  PutColumn(report, counts.counts[TokenError]);
  for (const TokenType type : kColumnTypes) {
    PutColumn(report, counts.counts[static_cast<std::size_t>(type)]);
  }
}

// ,"bytes":B,"lines":L,"tokens":T,"errors":E,"counts":{...}
void PutJsonCounts(Report* report, const SummaryCounts& counts) {
  Put(report, ",\"bytes\":");
  PutDecimal(report, counts.bytes);
  Put(report, ",\"lines\":");
  PutDecimal(report, LinesOf(counts));
  Put(report, ",\"tokens\":");
  PutDecimal(report, TokensOf(counts));
  Put(report, ",\"errors\":");
  PutDecimal(report, counts.counts[TokenError]);
  Put(report, ",\"counts\":{");
  for (int type = TokenError; type <= kLastTokenType; ++type) {
    Put(report, type == TokenError ? "\"" : ",\"");
    Put(report, TypeName(static_cast<TokenType>(type)));
    Put(report, "\":");
    PutDecimal(report, counts.counts[static_cast<std::size_t>(type)]);
  }
  Put(report, "}");
}

// ,"top":[["NAME",COUNT],...]: identifiers need no escape in JSON (ASCII
// letters, digits and underscores).
void PutJsonTop(Report* report, const std::vector<IdentifierCount>& top) {
  Put(report, ",\"top\":[");
  for (std::size_t i = 0; i < top.size(); ++i) {
    Put(report, i == 0 ? "[\"" : ",[\"");
    Put(report, top[i].identifier);
    Put(report, "\",");
    PutDecimal(report, top[i].count);
    Put(report, "]");
  }
  Put(report, "]");
}

// "file":"NAME", and "file_bytes":"BASE64" for a name that is not valid
// UTF-8, each with its comma, as the JSON Lines writer forms them.
void PutFileKeys(Report* report, std::string_view name) {
  JsonWriter writer{report};
  writer.SetFile(name);
  Put(report, writer.file);
}

}  // namespace

void WriteSummaryHeader(Report* report) {
  PutHeading(report, "bytes");
  PutHeading(report, "lines");
  PutHeading(report, "tokens");
  PutHeading(report, "errors");
  for (const std::string_view heading : kColumnHeadings) {
    PutHeading(report, heading);
  }
  Put(report, "name\n");
}

void WriteSummaryRow(Report* report, const SummaryCounts& counts, std::string_view name) {
  PutCountColumns(report, counts);
  PutEscapedName(report, name);
  Put(report, "\n");
}

void WriteTopRows(Report* report, const std::vector<IdentifierCount>& top) {
  Put(report, "\n");
  PutHeading(report, "count");
  Put(report, "identifier\n");
  for (const IdentifierCount& entry : top) {
    PutColumn(report, entry.count);
    Put(report, entry.identifier);
    Put(report, "\n");
  }
}

void WriteSummaryObject(Report* report, const SummaryCounts& counts, std::string_view name,
                        bool named, const std::vector<IdentifierCount>* top) {
  Put(report, "{");
  if (named) {
    PutFileKeys(report, name);
  }
  Put(report, "\"type\":\"summary\"");
  PutJsonCounts(report, counts);
  if (counts.ended) {
    Put(report, ",\"ended\":\"NUL byte at the start of a line\",\"nul_line\":");
    PutDecimal(report, LinesOf(counts) + 1);
  }
  if (top != nullptr) {
    PutJsonTop(report, *top);
  }
  Put(report, "}\n");
}

void WriteTotalObject(Report* report, const SummaryTotal& total,
                      const std::vector<IdentifierCount>* top) {
  Put(report, "{\"type\":\"total\",\"files\":");
  PutDecimal(report, total.files);
  Put(report, ",\"failed\":");
  PutDecimal(report, total.failed);
  PutJsonCounts(report, total.counts);
  if (top != nullptr) {
    PutJsonTop(report, *top);
  }
  Put(report, "}\n");
}

void WriteUnreadableObject(Report* report, std::string_view name, std::string_view message,
                           std::string_view reason, const SummaryCounts* counts,
                           const std::vector<IdentifierCount>* top) {
  JsonWriter writer{report};
  writer.SetFile(name);
  writer.FileError(message, reason, counts != nullptr);
  if (counts == nullptr) {
    return;
  }
  PutJsonCounts(report, *counts);
  if (top != nullptr) {
    PutJsonTop(report, *top);
  }
  Put(report, "}\n");
}

}  // namespace tokscan

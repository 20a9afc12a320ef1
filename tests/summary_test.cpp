// The summary: its counts against the JSON Lines report of the same input,
// at every thread count; the identifier tables against a plain map; the
// summary's text and JSON forms.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/parallel.h"
#include "engine/worker_thread.h"
#include "formats/json_writer.h"
#include "formats/report.h"
#include "identifiers/identifier_table.h"
#include "input/stream.h"
#include "lines/line_writer.h"
#include "scratch_folder.h"
#include "summary/summary_files.h"
#include "summary/summary_writer.h"
#include "text_output.h"
#include "tokscan/tokscan.h"

namespace tokscan {
namespace {

// What the JSON Lines report of a text adds up to.
struct Expected {
  std::map<std::string, std::uint64_t> types;        // entries by type name
  std::map<std::string, std::uint64_t> identifiers;  // occurrences by identifier
  std::uint64_t bytes = 0;                           // the text's, or up to its NUL end
  // Set when the report holds an object with an `ended` key, which it does for a NUL byte at a
  // line's start.
  bool ended = false;
};

// The value of "key":"..." or "key":N in an object, up to its closing quote
// or comma (the report's identifiers and type names need no escapes).
std::string ValueOf(std::string_view object, std::string_view key) {
  // The quotes and the colon belong to the marker, so a key is not found inside a longer one. The
  // first match in the object counts, and an absent key gives an empty string.
  const std::string marker = "\"" + std::string(key) + "\":";
  const std::size_t at = object.find(marker);
  if (at == std::string_view::npos) return {};
  std::size_t from = at + marker.size();
  if (object[from] == '"') {
    ++from;
    return std::string(object.substr(from, object.find('"', from) - from));
  }
  // A number has no closing quote, so it runs to the next comma or to the object's brace:
  // `"offset":12}` gives 12.
  return std::string(object.substr(from, object.find_first_of(",}", from) - from));
}

// The expected side of the comparisons. The text goes through the JSON Lines writer on one thread
// and the objects that come out are counted here by plain string search, so the numbers don't rest
// on the summary's own counting.
Expected CountJsonLines(const std::string& bytes) {
  std::string out;
  auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  MemoryText memory{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  StreamOf input(MemorySource(&memory));
  const ReportOutcome outcome =
      ReportStream(&input.stream, FormatOf<JsonWriter>(), 1, report.get());
  // Bytes may still wait in the report's buffer, so `out` is whole only after this.
  FlushReport(report.get());
  EXPECT_NE(outcome, ReportOutcome::OutOfMemory);
  Expected expected;
  expected.bytes = bytes.size();
  // One object to a line: `end` is its newline and the next object begins just past it. An empty
  // report leaves every count at zero.
  for (std::size_t at = 0; at < out.size();) {
    const std::size_t end = out.find('\n', at);
    const std::string_view object(out.data() + at, end - at);
    at = end + 1;
    // The object that tells of the end is no entry, so it stays out of `types`. Its offset
    // replaces the text's size, as nothing from the NUL on is counted: "a b\n\0c\n" holds 7 bytes
    // but gives 4.
    if (object.find("\"ended\":") != std::string_view::npos) {
      expected.ended = true;
      expected.bytes = std::stoull(ValueOf(object, "offset"));
      continue;
    }
    const std::string type = ValueOf(object, "type");
    ++expected.types[type];
    if (type == "identifier") ++expected.identifiers[ValueOf(object, "text")];
  }
  return expected;
}

// One run's results side by side. ExpectSame compares the counts and the top list; the outcome is
// left for a test to check itself.
struct Summarized {
  SummaryCounts counts;
  std::vector<IdentifierCount> top;
  ReportOutcome outcome;
};

// The summary through the engine, on `threads` threads from the first byte
// on, in pieces of `pieceSize` bytes read `readSize` at a time.
Summarized Summarize(const std::string& bytes, std::size_t threads, std::size_t top,
                     std::size_t pieceSize = 64, std::size_t readSize = 7) {
  // `memory` points into `bytes` and also keeps the reading place, so both must outlive the run
  // and each run starts with a new one at 0.
  MemoryText memory{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  StreamOf input(MemorySource(&memory));
  IdentifierTable direct;
  // The mode follows from the arguments: None when no top list is asked for, Direct when one
  // thread counts, Staged when several do.
  const IdentifierCounting::Mode mode = top == 0       ? IdentifierCounting::Mode::None
                                        : threads == 1 ? IdentifierCounting::Mode::Direct
                                                       : IdentifierCounting::Mode::Staged;
  IdentifierCounting counting(mode, &direct);
  Summarized summary{};
  // The third and fourth values are the piece and read sizes. With the defaults of 64 and 7, reads
  // are far shorter than most lines of the inputs, so tokens and line ends fall across them.
  const ReportTuning tuning{0, 2, pieceSize, readSize, 0, 0};
  summary.outcome = SummarizeStream(&input.stream, &counting, threads, &summary.counts, tuning);
  // The counting is finished only after the whole stream is summarized, and what that gives is
  // then ranked.
  summary.top = MostFrequent(FinishCounting(&counting), top, threads);
  return summary;
}

// The plain reference for MostFrequent: sort everything, then cut. From a:2, b:3, c:2 and a top of
// 2 it gives b, then a.
std::vector<IdentifierCount> MostFrequentOf(const std::map<std::string, std::uint64_t>& counts,
                                            std::size_t top) {
  std::vector<IdentifierCount> all;
  all.reserve(counts.size());
  for (const auto& [identifier, count] : counts)
    all.push_back({identifier, count});
  // The map hands its identifiers over in byte order, and a stable sort keeps that order wherever
  // MoreFrequent puts neither of two first.
  std::stable_sort(all.begin(), all.end(), MoreFrequent);
  // Without the minimum, a top of 1000 over three identifiers would pad the list with 997 empty
  // entries.
  all.resize(std::min(top, all.size()));
  return all;
}

// Holds a summary to the report's numbers. Byte count and end are compared as well, so a run that
// stops at the wrong place fails even if its tokens happen to agree.
void ExpectSame(const Summarized& summary, const Expected& expected, const std::string& what) {
  // Starts at TokenError because slot 0 of the counts belongs to no type. A type the report never
  // named is missing from the map and must have a count of 0.
  for (int type = TokenError; type <= kLastTokenType; ++type) {
    const std::string name(TypeName(static_cast<TokenType>(type)));
    const auto found = expected.types.find(name);
    EXPECT_EQ(summary.counts.counts[static_cast<std::size_t>(type)],
              found == expected.types.end() ? 0 : found->second)
        << what << ": " << name;
  }
  EXPECT_EQ(summary.counts.bytes, expected.bytes) << what;
  EXPECT_EQ(summary.counts.ended, expected.ended) << what;
  // The 1000 must be the top the caller asked for too, or the two lists could differ in length for
  // a text with more identifiers than that.
  const std::vector<IdentifierCount> want = MostFrequentOf(expected.identifiers, 1000);
  // An ASSERT, since the loop below indexes both lists by the length of one.
  ASSERT_EQ(summary.top.size(), want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(summary.top[i].identifier, want[i].identifier) << what << " at " << i;
    EXPECT_EQ(summary.top[i].count, want[i].count) << what << " at " << i;
  }
}

// Inputs of every kind of entry and line end, errors, long lines and
// identifiers, NULs inside lines and at a line's start late in the text.
std::vector<std::string> Shapes() {
  const std::string code =
      "if (count > 0x1F) {\n  c = 'x'; // note\n} 3.5e+2 1.5e0 after\r\n"
      "s = \"a\\tb\" x_1 y2 'ab' \"open\rint main(void) { return 0; }\n\n";
  std::string nulLate = Repeat(code, 20) + std::string("\0tail x y z\n", 12) + Repeat(code, 5);
  std::string nulInside = Repeat("a\0b c\n", 30);
  std::string longLine = Repeat("alpha beta_" + std::string(300, 'g') + " 12 ", 40) + "\nz\n";
  return {"",
          "\n",
          "a\n\nb",
          code,
          Repeat(code, 30),
          nulLate,
          nulInside,
          std::string("\0", 1) + code,
          longLine,
          Repeat("x y z\r", 200) + "\r\n",
          Repeat("{}{ 1.5e \n", 50),
          Repeat("\"\"\"\"\"\" \"x\"\"\" {{}}}\n\n\n/ a\n//\n\r\n", 40)};
}

// The summary takes the line loop's runs as the report does, one call a
// run; the shapes above hold each kind.
static_assert(BraceRunWriter<SummaryWriter> && EmptyStringRunWriter<SummaryWriter> &&
              BareLinesWriter<SummaryWriter> && PlainStringWriter<SummaryWriter>);

// The expected counts are made once for each shape and must hold for all twelve pairs of thread
// count and piece size, so a result that depends on where the text is cut shows up as a difference
// between them.
TEST(Summary, CountsWhatTheJsonLinesReportHoldsAtEveryThreadCount) {
  int shape = 0;
  for (const std::string& bytes : Shapes()) {
    const Expected expected = CountJsonLines(bytes);
    for (const std::size_t threads : {1U, 2U, 3U, 8U}) {
      // From a piece smaller than one 7-byte read, over one of a few lines, to one that takes
      // several of the shapes whole.
      for (const std::size_t pieceSize : {1U, 64U, 4096U}) {
        const std::string what = "shape " + std::to_string(shape) + " at " +
                                 std::to_string(threads) + " threads, pieces of " +
                                 std::to_string(pieceSize);
        ExpectSame(Summarize(bytes, threads, 1000, pieceSize), expected, what);
      }
    }
    ++shape;
  }
}

// The tables a thread reserves for staged counting are charged to the
// workers' budget, exactly, and still leave it a machine's worth of
// workers; the other modes reserve none.
TEST(Summary, StagedCountingChargesEachThreadsTablesToTheBudget) {
  IdentifierTable table;
  IdentifierCounting direct(IdentifierCounting::Mode::Direct, &table);
  IdentifierCounting none(IdentifierCounting::Mode::None);
  IdentifierCounting staged(IdentifierCounting::Mode::Staged);
  EXPECT_EQ(PiecesInSummary(&direct).perThread, 0U);
  EXPECT_EQ(PiecesInSummary(&none).perThread, 0U);
  const std::size_t charged = PiecesInSummary(&staged).perThread;
  EXPECT_EQ(charged, TablesPerThread(staged));
  const IdentifierTable& reserved = StagedTablesHere(&staged)->total;
  EXPECT_EQ(charged, reserved.arenaCapacity + (reserved.slotMask + 1) * sizeof(IdentifierSlot));
  EXPECT_GE(PlanFor(kMaxThreads, WorkKind::Ranges, {}, charged).workers, 15U);
  EXPECT_GE(PlanFor(kMaxThreads, WorkKind::Tasks, {}, charged).workers, 15U);
}

// A top of 0 turns off only the counting by name: the three identifier tokens are still in the
// counts by type.
TEST(Summary, WithoutTopCountsNoIdentifier) {
  const Summarized summary = Summarize("a b c\n", 3, 0);
  EXPECT_EQ(summary.counts.counts[TokenIdentifier], 3U);
  EXPECT_TRUE(summary.top.empty());
}

// A read that fails part-way: the summary of what came before it, the same
// at every thread count.
ssize_t FailAfter(void* context, void* into, std::size_t count) {
  auto* text = static_cast<MemoryText*>(context);
  // Half of the text is served, then each further call fails as read(2) does, with -1 and errno
  // set.
  if (text->at >= text->size / 2) {
    errno = EIO;
    return -1;
  }
  // A request that reaches past the half is cut short there, so the bytes delivered before the
  // failure are exactly the first half, however long the reads are.
  const std::size_t got = std::min(count, text->size / 2 - text->at);
  std::memcpy(into, text->bytes + text->at, got);
  text->at += got;
  return static_cast<ssize_t>(got);
}

// The text is 100 units of 14 bytes, so its half, 700 bytes, is exactly 50 units and ends with a
// newline. The report of that half alone is therefore what the failed run must amount to.
TEST(Summary, AReadThatFailsGivesWhatCameBefore) {
  const std::string bytes = Repeat("one two\nthree\n", 100);
  const std::string before = bytes.substr(0, bytes.size() / 2);
  const Expected expected = CountJsonLines(before);
  for (const std::size_t threads : {1U, 3U, 8U}) {
    // Made anew for each thread count: FailAfter moves `at` forward, and a used one would fail on
    // its first read.
    MemoryText memory{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    StreamOf input(StreamSource{FailAfter, &memory, -1, false, 0});
    IdentifierTable direct;
    IdentifierCounting counting(
        threads == 1 ? IdentifierCounting::Mode::Direct : IdentifierCounting::Mode::Staged,
        &direct);
    Summarized summary{};
    summary.outcome = SummarizeStream(&input.stream, &counting, threads, &summary.counts,
                                      ReportTuning{0, 2, 16, 5, 0, 0});
    summary.top = MostFrequent(FinishCounting(&counting), 1000, threads);
    // The failure has to be told, and yet the counts up to it are kept and compared below.
    EXPECT_EQ(summary.outcome, ReportOutcome::ReadFailed);
    ExpectSame(summary, expected, std::to_string(threads) + " threads");
  }
}

// ---- The tables ----

std::string RandomIdentifier(std::mt19937* random) {
  static constexpr std::string_view kBytes =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
  // About one identifier in twenty is long, 200 to 499 bytes; the others have 1 to 12. The short
  // ones repeat now and then, so a pool of them may hold duplicates.
  const std::size_t length = (*random)() % 20 == 0 ? 200 + (*random)() % 300 : 1 + (*random)() % 12;
  std::string identifier;
  // The first 52 bytes of the set are the letters, so an identifier never begins with the
  // underscore or a digit.
  for (std::size_t i = 0; i < length; ++i)
    identifier += kBytes[(*random)() % (i == 0 ? 52 : kBytes.size())];
  return identifier;
}

// Turns a table into a map that can be compared whole. The bytes come with a length, and counts
// are added rather than set, so an identifier visited twice would show its sum.
std::map<std::string, std::uint64_t> Contents(const IdentifierTable& table) {
  std::map<std::string, std::uint64_t> contents;
  ForEachIdentifier(table, [&](std::uint32_t /*hash*/, const unsigned char* bytes,
                               std::size_t length, std::uint64_t count) {
    contents[std::string(reinterpret_cast<const char*>(bytes), length)] += count;
  });
  return contents;
}

// Runs the table and a map through the same 60000 counts. Identifiers keep arriving that are new
// to the table while a few are counted over and over, so growth happens between counts of entries
// that are already there.
TEST(IdentifierTable, CountsAsAMapDoesThroughEveryGrowth) {
  std::mt19937 random(27);  // NOLINT(cert-msc32-c,cert-msc51-cpp): a failure replays
  std::vector<std::string> pool;
  pool.reserve(5000);
  for (int i = 0; i < 5000; ++i)
    pool.push_back(RandomIdentifier(&random));
  IdentifierTable table;
  std::map<std::string, std::uint64_t> want;
  for (int i = 0; i < 60000; ++i) {
    // Skewed, as real code is: a few identifiers most of the time.
    const std::string& identifier = pool[random() % (random() % 2 == 0 ? 50 : pool.size())];
    // The last argument changes from turn to turn, and with either value an identifier must be
    // counted as the same one.
    CountIdentifier(&table, reinterpret_cast<const unsigned char*>(identifier.data()),
                    identifier.size(), i % 2 == 0);
    ++want[identifier];
  }
  // Compared on its own because Contents would add up two entries of one identifier and hide them.
  // The map's size is used, not 5000, as the pool may hold duplicates and some of it may never be
  // drawn.
  EXPECT_EQ(table.entries, want.size());
  EXPECT_EQ(Contents(table), want);
}

// A piece notes what it counted at each record, to be taken back if its
// record is never written; past a few thousand records its notes are no
// longer found, only added.  A piece of more identifiers than that, each
// several times, taken back leaves its thread's table as it was.
TEST(IdentifierTable, APieceTakenBackLeavesItsThreadsTableAsItWas) {
  ThreadTables tables;
  const auto count = [](IdentifierTable* table, std::string_view identifier) {
    CountIdentifier(table, reinterpret_cast<const unsigned char*>(identifier.data()),
                    identifier.size());
  };
  // "x" is never counted by the piece and "n7" is, so the take-back must leave the first alone and
  // lower the second instead of dropping it.
  count(&tables.total, "x");
  count(&tables.total, "n7");
  const std::map<std::string, std::uint64_t> before = Contents(tables.total);
  StagedTable* const staged = TakeStaged(&tables);
  SummaryWriter writer;
  // The writer counts straight into the thread's total and notes what it did in the staged table;
  // those notes are what Unstage later works from.
  writer.identifiers = &tables.total;
  writer.counted = &staged->counted;
  constexpr int kDistinct = 5000;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kDistinct; ++i) {
      // Appended piece by piece: GCC 12 warns wrongly of a restrict
      // violation in "n" + std::string in an optimised build.
      std::string identifier = "n";
      identifier += std::to_string(i);
      writer.Count(reinterpret_cast<const unsigned char*>(identifier.data()), identifier.size(),
                   false);
    }
  }
  // Comes before the table and the notes are looked at, while the piece is still staged.
  writer.Flush();
  std::map<std::string, std::uint64_t> counted = Contents(tables.total);
  // The piece's 5000 identifiers and "x". "n7" is one of the 5000, and its count is the earlier 1
  // plus one for each of the three rounds, 4.
  EXPECT_EQ(counted.size(), kDistinct + 1U);
  EXPECT_EQ(counted.at("n7"), kRounds + 1U);
  EXPECT_EQ(counted.at("n4999"), std::uint64_t{kRounds});
  // Fewer notes than counts: the first records' are found again.
  EXPECT_LT(staged->counted.size(), std::size_t{kDistinct} * kRounds);
  Unstage(&tables, staged);
  // The maps compare their keys too, so an identifier whose count went back to nothing must not be
  // visited at all, not even with a count of 0.
  EXPECT_EQ(Contents(tables.total), before);
}

// One try of a piece through the summary's piece format, keeping the bytes
// of its output from `from` up to `to`, where it stops as the engine stops
// a try (the writer's own range out of blocks, or a piece out of memory).
struct PieceTry {
  std::size_t from;
  std::size_t to;
  std::size_t at = 0;  // output bytes so far
  std::string kept;
};
struct TryStopped {};

void KeepPartOfTry(void* context, const char* bytes, std::size_t count) {
  auto* piece = static_cast<PieceTry*>(context);
  for (std::size_t i = 0; i < count; ++i, ++piece->at) {
    if (piece->at >= piece->to) throw TryStopped{};
    if (piece->at >= piece->from) piece->kept += bytes[i];
  }
}

std::string TryPiece(IdentifierCounting* counting, TextBuffer* text, TextPiece piece,
                     std::size_t from, std::size_t to) {
  PieceTry kept{from, to, 0, {}};
  auto report = std::make_unique<Report>();
  InitReport(report.get(), KeepPartOfTry, &kept);
  Buffer line;
  Buffer token;
  const PieceFormat format = PiecesInSummary(counting);
  std::size_t nextLine = 0;
  try {
    format.reporter(format.file, text, piece, line.Record(), token.Record(), report.get(),
                    &nextLine);
    FlushReport(report.get());
  } catch (const TryStopped&) {
    // The rest of the record is the next try's.
  }
  return kept.kept;
}

// The engine writes a piece's output once, in order, but it may take the
// first bytes of its record from a try that stopped and the rest from the
// try that finished it, on the same thread or another; or write a try's
// record whole and report the piece again (the rest of its range stopped),
// all of that try's output skipped.  Each piece's identifiers count once,
// whichever try's table holds them and whenever the records are taken.
TEST(Summary, APieceTriedTwiceCountsItsIdentifiersOnce) {
  enum class TakenBetween { Nothing, EarlierPiece, AllSoFar };
  struct Case {
    const char* what;
    std::size_t cut;  // output bytes of the first try
    bool firstOnAnotherThread;
    TakenBetween between;  // records taken before the second try
  };
  const Case cases[] = {
      {"cut, finished once an earlier piece's record was taken", 512, false,
       TakenBetween::EarlierPiece},
      {"cut, finished on another thread", 512, true, TakenBetween::Nothing},
      {"whole and taken, then all skipped", kPieceRecordSize, false, TakenBetween::AllSoFar},
      {"whole, then all skipped and taken", kPieceRecordSize, false, TakenBetween::Nothing},
  };
  for (const Case& c : cases) {
    Buffer text("x\na b a\n");
    IdentifierTable direct;
    IdentifierCounting counting(IdentifierCounting::Mode::Staged, &direct);
    SummaryOutput output;
    const auto take = [&output](const std::string& bytes) {
      Put(output.report.get(), bytes);
      FlushReport(output.report.get());
    };
    const TextPiece earlier{0, 2, 1, 0};
    const TextPiece twice{2, 8, 2, 0};
    const std::string first = TryPiece(&counting, text.Record(), earlier, 0, SIZE_MAX);
    std::string cut;
    if (c.firstOnAnotherThread) {
      std::thread other([&] { cut = TryPiece(&counting, text.Record(), twice, 0, c.cut); });
      other.join();
    } else {
      cut = TryPiece(&counting, text.Record(), twice, 0, c.cut);
    }
    std::string taken;
    if (c.between != TakenBetween::Nothing) taken = first;
    if (c.between == TakenBetween::AllSoFar) taken += cut;
    take(taken);
    const std::string rest = TryPiece(&counting, text.Record(), twice, c.cut, SIZE_MAX);
    take((first + cut + rest).substr(taken.size()));
    EXPECT_EQ(output.counts.counts[TokenIdentifier], 4U) << c.what;
    const std::vector<IdentifierCount> top = MostFrequent(FinishCounting(&counting), 10, 2);
    ASSERT_EQ(top.size(), 3U) << c.what;
    EXPECT_EQ(top[0].identifier, "a") << c.what;
    EXPECT_EQ(top[0].count, 2U) << c.what;
    EXPECT_EQ(top[1].identifier, "b") << c.what;
    EXPECT_EQ(top[2].identifier, "x") << c.what;
  }
}

// "b" is in both tables and "c" only in the second, so the merge has to add to an entry and to
// make one.
TEST(IdentifierTable, MergesAndTakesBackOut) {
  IdentifierTable into;
  IdentifierTable from;
  const auto add = [](IdentifierTable* table, std::string_view identifier, int times) {
    for (int i = 0; i < times; ++i)
      CountIdentifier(table, reinterpret_cast<const unsigned char*>(identifier.data()),
                      identifier.size());
  };
  add(&into, "a", 2);
  add(&into, "b", 1);
  add(&from, "b", 3);
  add(&from, "c", 4);
  ReserveFor(&into, from);
  MergeCounts(&into, from);
  EXPECT_EQ(Contents(into), (std::map<std::string, std::uint64_t>{{"a", 2}, {"b", 4}, {"c", 4}}));
  // Taking the same table out again brings "b" from 4 back to 1 and "c" from 4 to 0, at which it
  // must be gone from the contents.
  SubtractCounts(&into, from);
  EXPECT_EQ(Contents(into), (std::map<std::string, std::uint64_t>{{"a", 2}, {"b", 1}}));
}

TEST(IdentifierTable, CountsPastThirtyTwoBits) {
  IdentifierTable table;
  const std::string_view identifier = "many";
  const auto* bytes = reinterpret_cast<const unsigned char*>(identifier.data());
  const std::uint32_t hash = identifier_detail::HashBytes(bytes, identifier.size(), false);
  // Starts at the largest 32-bit count. The single count after it makes exactly 2^32, where a
  // 32-bit counter would be back at 0, and five times 2^32 more makes six.
  CountHashed(&table, hash, bytes, identifier.size(), UINT32_MAX);
  CountIdentifier(&table, bytes, identifier.size());
  CountHashed(&table, hash, bytes, identifier.size(), std::uint64_t{5} << 32);
  EXPECT_EQ(Contents(table).at("many"), (std::uint64_t{6} << 32));
  // The same table twice, so the sum over tables must pass 32 bits as well: 6 and 6 times 2^32
  // give 12.
  const std::vector<const IdentifierTable*> tables{&table, &table};
  EXPECT_EQ(MostFrequent(tables, 1, 2).at(0).count, (std::uint64_t{12} << 32));
}

TEST(MostFrequent, SumsTheTablesMostFrequentFirstAndTiesInByteOrder) {
  std::mt19937 random(5);  // NOLINT(cert-msc32-c,cert-msc51-cpp): a failure replays
  std::vector<IdentifierTable> tables(6);
  std::map<std::string, std::uint64_t> want;
  // 200000 draws over 40000 names come to about five each, spread over six tables. Few names have
  // their full count in one table, so ranking the tables apart and joining the results would give
  // a wrong order.
  for (int i = 0; i < 200000; ++i) {
    // Counts from a narrow range, so that many tie.
    const std::string identifier = "id" + std::to_string(random() % 40000);
    IdentifierTable& table = tables[random() % tables.size()];
    CountIdentifier(&table, reinterpret_cast<const unsigned char*>(identifier.data()),
                    identifier.size());
    ++want[identifier];
  }
  // The views point into `tables`, which must not grow or move from here on.
  std::vector<const IdentifierTable*> views;
  views.reserve(tables.size());
  for (const IdentifierTable& table : tables)
    views.push_back(&table);
  for (const std::size_t threads : {1U, 4U, 16U}) {
    // The single best, a usual length, and more than there are identifiers, which must give all of
    // them and no more.
    for (const std::size_t top : {1U, 100U, 1000000U}) {
      const std::vector<IdentifierCount> got = MostFrequent(views, top, threads);
      const std::vector<IdentifierCount> expected = MostFrequentOf(want, top);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        // ASSERTs, so that one misplaced identifier doesn't report every later place as well.
        ASSERT_EQ(got[i].identifier, expected[i].identifier) << threads << " threads, " << i;
        ASSERT_EQ(got[i].count, expected[i].count);
      }
    }
  }
  // No tables at all is a valid input and gives an empty list.
  EXPECT_TRUE(MostFrequent({}, 10, 4).empty());
}

// ---- The forms ----

std::string Written(void (*write)(Report*)) {
  // `write` is a plain function pointer, so the lambdas passed in can't capture and build their
  // data inside. The flush before the return brings out what is still in the report's buffer.
  std::string out;
  auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  write(report.get());
  FlushReport(report.get());
  return out;
}

// By slot: none, 1 error, 2 ends of line, 4 identifiers, an integer, a float, no string, no char
// and one of each brace. That makes 3 lines (1 + 2) and 8 tokens (4 + 1 + 1 + 1 + 1), the numbers
// the forms below must show.
SummaryCounts Sample() {
  SummaryCounts counts;
  counts.counts = {0, 1, 2, 4, 1, 1, 0, 0, 1, 1};
  counts.bytes = 58;
  return counts;
}

TEST(SummaryForms, TextColumnsAreTwelveWideAndWidenForMore) {
  EXPECT_EQ(Written([](Report* report) { WriteSummaryHeader(report); }),
            "       bytes        lines       tokens       errors   identifier      integer"
            "        float       string         char   left_brace  right_brace name\n");
  // A newline in the name is written as \n and a backslash is doubled, so a row stays on one line
  // whatever the file is called.
  EXPECT_EQ(Written([](Report* report) { WriteSummaryRow(report, Sample(), "a\nb\\c"); }),
            "          58            3            8            1            4            1"
            "            1            0            0            1            1 a\\nb\\\\c\n");
  // Thirteen digits overflow the first column by one. They are not cut, and the next column keeps
  // its own twelve: 13 + 1 + 12 + 1 are the 27 bytes compared.
  EXPECT_EQ(Written([](Report* report) {
              SummaryCounts counts;
              counts.bytes = 1234567890123;
              WriteSummaryRow(report, counts, "big");
            }).substr(0, 27),
            "1234567890123            0 ");
}

TEST(SummaryForms, JsonObjectsHoldEveryTypeInOrder) {
  EXPECT_EQ(Written([](Report* report) {
              SummaryCounts counts = Sample();
              counts.ended = true;
              const std::vector<IdentifierCount> top{{"c", 2}, {"x", 1}};
              WriteSummaryObject(report, counts, "s1.c", true, &top);
            }),
            "{\"file\":\"s1.c\",\"type\":\"summary\",\"bytes\":58,\"lines\":3,\"tokens\":8,"
            "\"errors\":1,\"counts\":{\"error\":1,\"end of line\":2,\"identifier\":4,"
            "\"integer\":1,\"float\":1,\"string\":0,\"char\":0,\"left brace\":1,"
            "\"right brace\":1},\"ended\":\"NUL byte at the start of a line\",\"nul_line\":4,"
            "\"top\":[[\"c\",2],[\"x\",1]]}\n");
  EXPECT_EQ(Written([](Report* report) {
              SummaryTotal total;
              total.files = 3;
              total.failed = 1;
              WriteTotalObject(report, total, nullptr);
            }),
            "{\"type\":\"total\",\"files\":3,\"failed\":1,\"bytes\":0,\"lines\":0,\"tokens\":0,"
            "\"errors\":0,\"counts\":{\"error\":0,\"end of line\":0,\"identifier\":0,"
            "\"integer\":0,\"float\":0,\"string\":0,\"char\":0,\"left brace\":0,"
            "\"right brace\":0}}\n");
  // A read that failed part-way: one object, with what was read.
  EXPECT_EQ(Written([](Report* report) {
              const SummaryCounts counts = Sample();
              const std::vector<IdentifierCount> top{{"c", 2}};
              WriteUnreadableObject(report, "s1.c", "Couldn't read input file",
                                    "Input/output error", &counts, &top);
            }),
            "{\"file\":\"s1.c\",\"type\":\"unreadable\",\"error\":\"Couldn't read input file\","
            "\"reason\":\"Input/output error\",\"bytes\":58,\"lines\":3,\"tokens\":8,"
            "\"errors\":1,\"counts\":{\"error\":1,\"end of line\":2,\"identifier\":4,"
            "\"integer\":1,\"float\":1,\"string\":0,\"char\":0,\"left brace\":1,"
            "\"right brace\":1},\"top\":[[\"c\",2]]}\n");
}

// The byte FF becomes U+FFFD in `file`, which keeps the JSON valid but loses the name, so
// `file_bytes` carries the raw bytes in Base64.
TEST(SummaryForms, ANameThatIsNotUtf8HasItsBytesBesideIt) {
  EXPECT_EQ(Written([](Report* report) {
              WriteUnreadableObject(report, "x\xff.c", "Couldn't open input file",
                                    "No such file or directory");
            }),
            "{\"file\":\"x\xEF\xBF\xBD.c\",\"file_bytes\":\"eP8uYw==\",\"type\":\"unreadable\","
            "\"error\":\"Couldn't open input file\",\"reason\":\"No such file or directory\"}\n");
}

// ---- A file's summary ----

// A descriptor for each way a file's reading can end in failure, with what
// is read before it: a folder; a socket whose peer, gone with bytes unread,
// resets it after `sent` (none: at its first read); a FIFO nobody writes
// to, whose wait the stop ends.
struct FailingCase {
  const char* what;
  std::string sent;
  int error;
};

int FailingInput(const ScratchFolder& folder, const FailingCase& failing) {
  if (failing.error == EISDIR) {
    return ::open(folder.Path("").c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (failing.error == ECANCELED) {
    const std::string fifo = folder.Path("fifo");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    return OpenInput(fifo.c_str());
  }
  std::array<int, 2> ends{};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
  EXPECT_EQ(::write(ends[0], failing.sent.data(), failing.sent.size()),
            static_cast<ssize_t>(failing.sent.size()));
  EXPECT_EQ(::write(ends[1], "x", 1), 1);  // left unread by the peer, which closes
  ::close(ends[0]);
  return ends[1];
}

// A path is one entry: one whose first read fails has no counts, as one
// that cannot be opened; one whose read fails part-way has those of what
// was read.  Before a file that may wait, what came before goes out.
TEST(SummarizeOpenInput, CountsWhatAFailedReadLeftAndWritesWhatCameBefore) {
  const std::vector<FailingCase> cases = {
      {"a folder", "", EISDIR},
      {"a socket reset at once", "", ECONNRESET},
      {"a socket reset part-way", "a b\n", ECONNRESET},
      {"a FIFO nobody opens, stopped", "", ECANCELED},
  };
  for (const FailingCase& failing : cases) {
    const ScratchFolder folder;
    const int fd = FailingInput(folder, failing);
    ASSERT_GE(fd, 0) << failing.what;
    const api_detail::OpenFile file(fd);
    const StopSignal stop;
    if (failing.error == ECANCELED) {
      stop.Raise();  // its wait for bytes ends at once
    }
    std::string before;
    auto report = std::make_unique<Report>();
    InitReport(report.get(), AppendToString, &before);
    Put(report.get(), "rows so far\n");
    IdentifierTable table;
    IdentifierCounting counting(IdentifierCounting::Mode::Direct, &table);
    const FileSummary summary = SummarizeOpenInput(fd, 1, &counting, stop.fd(), report.get());
    EXPECT_EQ(summary.end.outcome, FileOutcome::ReadFailed) << failing.what;
    EXPECT_EQ(summary.end.error, failing.error) << failing.what;
    EXPECT_EQ(summary.summarized, !failing.sent.empty()) << failing.what;
    EXPECT_EQ(summary.counts.bytes, failing.sent.size()) << failing.what;
    EXPECT_EQ(summary.counts.counts[TokenIdentifier], failing.sent.empty() ? 0U : 2U);
    EXPECT_EQ(before, "rows so far\n") << failing.what;  // none is a regular file
  }
}

// ---- The facade ----

void ExpectSummaryIs(const Summary& summary, const Expected& expected, std::size_t top) {
  std::uint64_t tokens = 0;
  for (int type = TokenError; type <= kLastTokenType; ++type) {
    const auto found = expected.types.find(std::string(TypeName(static_cast<TokenType>(type))));
    const std::uint64_t count = found == expected.types.end() ? 0 : found->second;
    EXPECT_EQ(summary.counts[static_cast<std::size_t>(type)], count) << type;
    // Errors and ends of line come before TokenIdentifier among the types and are not tokens in
    // this sum.
    tokens += type >= TokenIdentifier ? count : 0;
  }
  EXPECT_EQ(summary.tokens, tokens);
  EXPECT_EQ(summary.errors, summary.counts[TokenError]);
  // Each line is closed by one error or one end of line, so the two counts add up to the lines.
  EXPECT_EQ(summary.lines, summary.counts[TokenError] + summary.counts[TokenEndOfLine]);
  EXPECT_EQ(summary.bytes, expected.bytes);
  // The NUL stands at the start of the line after the last one counted; 0 means that no NUL ended
  // the text.
  EXPECT_EQ(summary.nulLine, expected.ended ? summary.lines + 1 : 0);
  const std::vector<IdentifierCount> want = MostFrequentOf(expected.identifiers, top);
  ASSERT_EQ(summary.top.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(summary.top[i].identifier, want[i].identifier);
    EXPECT_EQ(summary.top[i].count, want[i].count);
  }
}

TEST(SummarizeText, IsTheReportsCountsAtEveryThreadCount) {
  // Large enough for workers: several MiB, a NUL at a line's start late in it.
  const std::string bytes =
      Repeat(Shapes()[4], 1200) + std::string("\0 later\n", 8) + Repeat(Shapes()[3], 10);
  const Expected expected = CountJsonLines(bytes);
  // 0 threads is accepted as well and must give the same result as the others.
  for (const std::size_t threads : {0U, 1U, 4U, 15U}) {
    ExpectSummaryIs(SummarizeText(bytes, 7, threads), expected, 7);
  }
  // Without a top argument no identifiers are listed.
  EXPECT_TRUE(SummarizeText(bytes).top.empty());
}

// The callback must see the files in the order of the list even when three threads work on them,
// so each call is written down as path, index, outcome and bytes.
TEST(SummarizeFiles, EachFileInListOrderThenTheTotal) {
  const ScratchFolder folder;
  const std::string good = Shapes()[3];
  const std::vector<std::string> paths{folder.Write("a.c", good), folder.Path("missing.c"),
                                       folder.Write("b.c", good + good)};
  const Expected one = CountJsonLines(good);
  const Expected two = CountJsonLines(good + good);
  for (const std::size_t threads : {1U, 3U}) {
    std::vector<std::string> told;
    const FilesSummary summary = SummarizeFiles(
        paths,
        [&](const ListedFile& file, const FileEnd& end, const Summary& each) {
          told.push_back(std::string(file.path) + " " + std::to_string(file.index) + " " +
                         std::to_string(static_cast<int>(end.outcome)) + " " +
                         std::to_string(each.bytes));
        },
        2, threads);
    // The missing file gets its call too, in its place, with an outcome other than 0 and a summary
    // of no bytes.
    EXPECT_EQ(told, (std::vector<std::string>{
                        paths[0] + " 0 0 " + std::to_string(good.size()),
                        paths[1] + " 1 2 0",
                        paths[2] + " 2 0 " + std::to_string(2 * good.size()),
                    }));
    // A file that fails is counted in `files` as well as in `failed`.
    EXPECT_EQ(summary.files, 3U);
    EXPECT_EQ(summary.failed, 1U);
    // The total is the first file's counts added to the second's, identifiers included: the top
    // list must be ranked over the sums, not taken from either file.
    Expected both = two;
    for (const auto& [identifier, count] : one.identifiers)
      both.identifiers[identifier] += count;
    for (const auto& [type, count] : one.types)
      both.types[type] += count;
    both.bytes = 3 * good.size();
    ExpectSummaryIs(summary.total, both, 2);
  }
}

TEST(SummarizeFiles, AFalseFromTheCallbackEndsItWithTheFilesBefore) {
  const ScratchFolder folder;
  const std::string good = Shapes()[3];
  const std::vector<std::string> paths{folder.Write("a.c", good), folder.Write("b.c", good),
                                       folder.Write("c.c", good)};
  for (const std::size_t threads : {1U, 3U}) {
    std::size_t calls = 0;
    // The first call makes `calls` 1 and returns true, the second makes it 2 and returns false, so
    // the third file never reaches the callback.
    const FilesSummary summary = SummarizeFiles(
        paths, [&](const ListedFile&, const FileEnd&, const Summary&) { return ++calls < 2; }, 5,
        threads);
    EXPECT_EQ(calls, 2U);
    // The file whose call returned false is still part of the total. Its text ends with a newline,
    // so the two files count the same as one text of both.
    EXPECT_EQ(summary.files, 2U);
    Expected twice = CountJsonLines(good + good);
    twice.bytes = 2 * good.size();
    ExpectSummaryIs(summary.total, twice, 5);
  }
}

TEST(SummarizeFile, AFileThatCannotBeOpenedThrows) {
  Summary summary;
  // A single file that can't be opened is an exception here, where a list of files tells it
  // through the callback and goes on.
  EXPECT_THROW((void)SummarizeFile("/nonexistent/tokscan", &summary), std::system_error);
  const ScratchFolder folder;
  // The length of 7 carries the text past its NUL, which begins the second line; the 4 bytes
  // before it are all that counts.
  const std::string path = folder.Write("a.c", std::string_view("a b\n\0c\n", 7));
  const StreamResult result = SummarizeFile(path.c_str(), &summary, 1);
  EXPECT_EQ(result.end, StreamEnd::EndedAtNul);
  EXPECT_EQ(summary.nulLine, 2U);
  EXPECT_EQ(summary.bytes, 4U);
  // "a" and "b" both occur once, and with room for one the tie goes to the first in byte order.
  ASSERT_EQ(summary.top.size(), 1U);
  EXPECT_EQ(summary.top[0].identifier, "a");
}

}  // namespace
}  // namespace tokscan

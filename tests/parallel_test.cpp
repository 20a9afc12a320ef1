#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/parallel.h"
#include "formats/json_writer.h"
#include "formats/report.h"
#include "input/stream.h"
#include "lines/line_ends.h"
#include "lines/tokenize.h"
#include "text_output.h"
#include "tokscan/scanner.h"
#include "tokscan/text_buffer.h"
#include "tokscan/tokscan.h"

namespace tokscan {
namespace {

using namespace std::string_literals;

// A text buffer holding `bytes`, freed with the object.
struct Text {
  TextBuffer buffer{};
  explicit Text(std::string_view bytes) {
    InitBuffer(&buffer);
    AppendBytes(&buffer, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { FreeBuffer(&buffer); }
};

// The report format with each event's line and column in front, so that a
// piece given a wrong first line number shows.
struct NumberedWriter {
  Report* report;

  void Mark(std::size_t line, std::size_t column) {
    ReportText(report, std::to_string(line) + ":" + std::to_string(column) + " ");
  }
  void Token(TokenType type, const TextBuffer* token, const Place& place) {
    Mark(place.line, place.start + 1);
    ReportToken(report, type, token);
  }
  void EndOfLine(const Place& place) {
    Mark(place.line, 0);
    ReportEndOfLine(report);
  }
  void Error(const TextBuffer* token, const Place& place) {
    Mark(place.line, place.start + 1);
    ReportErrorToken(report, token);
  }
};

// The report format, except that the identifier `oom` fails as an
// allocation would and `fault` as the scanner's own fault does: a failure at
// a known point in any thread.
struct FailingWriter {
  Report* report;

  void Token(TokenType type, const TextBuffer* token, const Place& /*place*/) {
    const std::string_view text = report_detail::PrintedText(type, token);
    if (type == TokenIdentifier && text == "oom") throw std::bad_alloc();
    if (type == TokenIdentifier && text == "fault") throw ScannerFault("fault");
    ReportToken(report, type, token);
  }
  void EndOfLine(const Place& /*place*/) { ReportEndOfLine(report); }
  void Error(const TextBuffer* token, const Place& /*place*/) { ReportErrorToken(report, token); }
};

// The report format, except that the first identifier `oom` of a run fails
// as an allocation would: memory that ran out on a worker only.
struct OnceFailingWriter {
  Report* report;
  static std::atomic<bool> failed;

  void Token(TokenType type, const TextBuffer* token, const Place& /*place*/) {
    if (type == TokenIdentifier && report_detail::PrintedText(type, token) == "oom" &&
        !failed.exchange(true)) {
      throw std::bad_alloc();
    }
    ReportToken(report, type, token);
  }
  void EndOfLine(const Place& /*place*/) { ReportEndOfLine(report); }
  void Error(const TextBuffer* token, const Place& /*place*/) { ReportErrorToken(report, token); }
};

std::atomic<bool> OnceFailingWriter::failed{false};

static_assert(!PrintsLineNumbers<ReportWriter>());
static_assert(PrintsLineNumbers<NumberedWriter>());

struct Made {
  std::string report;
  ReportOutcome outcome;
};

// One thread's report, the failing writer's failures ending it as a run
// does: what was reported before, then nothing.
template <class Writer>
Made OneThread(const std::string& bytes) {
  const Text text(bytes);
  std::string out;
  auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  TextBuffer line{};
  InitBuffer(&line);
  TextBuffer token{};
  InitBuffer(&token);
  Writer writer{report.get()};
  ReportOutcome outcome = ReportOutcome::Complete;
  bool fault = false;
  try {
    if (TokenizeLines(&text.buffer, {0, text.buffer.length, 1, 0}, &line, &token, &writer) ==
        PieceEnd::NulAtStart) {
      outcome = ReportOutcome::EndedAtNul;
    }
  } catch (const std::bad_alloc&) {
    outcome = ReportOutcome::OutOfMemory;
  } catch (const ScannerFault&) {
    fault = true;
  }
  FlushReport(report.get());
  if (fault) out += "(fault)";
  FreeBuffer(&token);
  FreeBuffer(&line);
  return {out, outcome};
}

// How a test shares the work: the engine's tuning, every figure small, and
// the block pools.
struct Plan {
  std::size_t threads;          // the calling thread included
  std::size_t pieceSize;        // as ReportTuning's
  std::size_t readSize;         // as ReportTuning's
  std::size_t blockSize;        // 0: the engine's own
  std::size_t blocksPerWorker;  // 0: the engine's own
};

// A read of the text in memory that fails after `failAt` bytes.
struct FailingText {
  MemoryText text;
  std::size_t failAt;
};

ssize_t ReadOrFail(void* context, void* into, std::size_t count) {
  auto* failing = static_cast<FailingText*>(context);
  if (failing->text.at >= failing->failAt) {
    errno = EIO;
    return -1;
  }
  const std::size_t got = std::min({count, failing->failAt - failing->text.at, std::size_t{5}});
  std::memcpy(into, failing->text.bytes + failing->text.at, got);
  failing->text.at += got;
  return static_cast<ssize_t>(got);
}

ssize_t ReadAtOrFail(void* context, void* into, std::size_t count, std::size_t offset) {
  const auto* failing = static_cast<const FailingText*>(context);
  if (offset >= failing->failAt) {
    errno = EIO;
    return -1;
  }
  const std::size_t got = std::min({count, failing->failAt - offset, std::size_t{5}});
  std::memcpy(into, failing->text.bytes + offset, got);
  return static_cast<ssize_t>(got);
}

// The text's report through the stream engine, read `plan.readSize` bytes
// at a time, on several threads from the first byte on (or one, for a plan
// of one thread).  With `failAt`, reading fails after that many bytes.
template <class Writer>
Made Parallel(const std::string& bytes, Plan plan, std::size_t failAt = SIZE_MAX) {
  std::string out;
  auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  FailingText source{{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0},
                     failAt};
  InputStream stream{};
  InitStream(&stream, failAt == SIZE_MAX ? MemorySource(&source.text)
                                         : StreamSource{ReadOrFail, &source, -1, false,
                                                        bytes.size(), ReadAtOrFail});
  const ReportTuning tuning{
      0, 2, plan.pieceSize, plan.readSize, plan.blockSize, plan.blocksPerWorker};
  ReportOutcome outcome = ReportOutcome::Complete;
  try {
    outcome = ReportStream(&stream, FormatOf<Writer>(), plan.threads, report.get(), tuning);
  } catch (const ScannerFault&) {
    FlushReport(report.get());
    out += "(fault)";
  }
  FreeStream(&stream);
  FlushReport(report.get());
  return {out, outcome};
}

// Shapes that meet the cutting: every kind of line end (a CR LF apart from
// its LF at every offset), empty lines, no final line end, a final CR,
// lines longer than a piece, error tokens, NULs inside lines and at a line's
// start late in the text.
std::vector<std::string> Texts() {
  std::vector<std::string> texts = {
      "",
      "a",
      "\n",
      "\r",
      "\r\n",
      "a b\n",
      "a\n\nb",
      "a\r\nb\rc\n\rd\r",
      "x\r\n\r\n\r\r\n\n\r",
      "if (count > 0x1F) {\n  c = 'x'; // note\n} 3.5e+2 1.5e0 after\n",
      "\"abc\nnext 1\n",
      "a\0b\nc\n"s,
      "\0a\nb\n"s,
      "a\n\0b\n"s,
      Repeat("alpha 12 {x} \"s\\t\" 'c' 2.5\n", 40) + "\0late\nnever\n"s,
      Repeat("q\r\n", 30) + "\0"s + Repeat("r\n", 30),
      std::string(300, 'l') + "\n" + std::string(5000, 'm') + "\r\n" + Repeat("s t\n", 20),
      "\"" + std::string(70000, 'z') + "\"\n" + Repeat("after 1\n", 10),
  };
  // Mixed line ends in a row, so that pieces end at each of them.
  std::string mixed;
  for (std::size_t i = 0; i < 400; ++i) {
    mixed += 't';  // piece by piece, where GCC 12 warns wrongly of a restrict violation
    mixed += std::to_string(i);
    mixed += (i % 3 == 0) ? "\r\n" : (i % 3 == 1) ? "\n" : "\r";
  }
  texts.push_back(mixed);
  // Lines ended by lone CRs and CR LFs that lie on either side of the line-end
  // searches' 4 KiB windows, and a long stretch with no LF at all.
  texts.push_back(Repeat(std::string(4095, 'w') + "\r", 3) +
                  Repeat(std::string(4096, 'v') + "\r\n", 2) + Repeat("u\r", 3000) +
                  std::string(9000, 'k') + "\n");
  return texts;
}

// Thread counts by piece sizes by read sizes by block pools.  The tiny
// bounded queues (a byte or a few per block, one or two blocks a worker, so
// that workers wait on the writer all the time) hand over each byte on its
// own, so they are kept for short reports.  Reads of one byte and up put a
// chunk's end between every CR and LF.
std::vector<Plan> Plans(std::size_t reportSize) {
  constexpr std::size_t kTinyUpTo = 4000;
  std::vector<Plan> plans;
  for (const std::size_t threads : {1U, 2U, 3U, 8U}) {
    for (const std::size_t pieceSize : {1U, 2U, 7U, 64U, 1U << 20}) {
      for (const std::size_t readSize : {1U, 3U, 64U, 1U << 17}) {
        // Reads of a byte or three, which make every chunk end meet every
        // byte, on short texts only: on long ones they are only slow.
        if (readSize >= 64 || reportSize <= kTinyUpTo) {
          plans.push_back({threads, pieceSize, readSize, 0, 0});
        }
      }
    }
    plans.push_back({threads, 4, 5, 64, 2});
    if (reportSize <= kTinyUpTo) {
      plans.push_back({threads, 1, 1, 1, 1});
      plans.push_back({threads, 5, 2, 3, 2});
      plans.push_back({threads, 40, 7, 7, 1});
    }
  }
  return plans;
}

std::string Describe(const std::string& text, Plan plan) {
  return "text of " + std::to_string(text.size()) + " bytes, " + std::to_string(plan.threads) +
         " threads, pieces of " + std::to_string(plan.pieceSize) + ", reads of " +
         std::to_string(plan.readSize) + ", blocks of " + std::to_string(plan.blockSize) + " x " +
         std::to_string(plan.blocksPerWorker);
}

template <class Writer>
void ExpectSameAsOneThread(const std::string& text) {
  const Made one = OneThread<Writer>(text);
  for (const Plan& plan : Plans(one.report.size())) {
    const Made many = Parallel<Writer>(text, plan);
    EXPECT_TRUE(many.report == one.report) << Describe(text, plan) << ": " << many.report.size()
                                           << " bytes of report, expected " << one.report.size();
    EXPECT_EQ(many.outcome, one.outcome) << Describe(text, plan);
  }
}

TEST(ReportStream, SameReportAsOneThread) {
  for (const std::string& text : Texts()) {
    ExpectSameAsOneThread<ReportWriter>(text);
  }
}

TEST(ReportStream, SameLineNumbersAsOneThread) {
  for (const std::string& text : Texts()) {
    ExpectSameAsOneThread<NumberedWriter>(text);
  }
}

// The facade's one thread is the program's one-thread path.
TEST(ReportStream, SameReportAsTheFacadeOnOneThread) {
  for (const std::string& text : Texts()) {
    const std::string one = OutputOf(text);
    EXPECT_TRUE(Parallel<ReportWriter>(text, {4, 16, 9, 5, 2}).report == one)
        << "text of " << text.size() << " bytes";
  }
}

// A NUL at a line's start far into the text: nothing of any later piece.
TEST(ReportStream, NulAtALineStartInALatePiece) {
  const std::string before = Repeat("a b\n", 5000);
  const std::string text = before + "\0c\n"s + Repeat("d e\n", 5000);
  const Made expected = OneThread<ReportWriter>(before);
  for (const Plan plan :
       {Plan{8, 1, 3, 0, 2}, Plan{8, 100, 64, 16, 1}, Plan{3, 4096, 4096, 0, 4}}) {
    const Made many = Parallel<ReportWriter>(text, plan);
    EXPECT_TRUE(many.report == expected.report) << Describe(text, plan);
    EXPECT_EQ(many.outcome, ReportOutcome::EndedAtNul) << Describe(text, plan);
  }
  // JSON Lines end with an object that says where, whichever piece it is in.
  const Made json = OneThread<JsonWriter>(text);
  const std::string ended =
      "{\"line\":5001,\"column\":1,\"offset\":20000,\"type\":\"nul end\",\"ended\":\"NUL "
      "byte at the start of a line\"}\n";
  ASSERT_GE(json.report.size(), ended.size());
  EXPECT_EQ(json.report.substr(json.report.size() - ended.size()), ended);
  for (const Plan plan : {Plan{8, 1, 3, 0, 2}, Plan{3, 4096, 4096, 0, 4}}) {
    EXPECT_TRUE(Parallel<JsonWriter>(text, plan).report == json.report) << Describe(text, plan);
  }
}

// Memory running out, or the scanner failing, in whichever piece: the report
// before that point, then nothing, as with one thread.
TEST(ReportStream, FailureInAPieceEndsTheReportThere) {
  const std::string lines = Repeat("a b {\n", 300);
  const std::vector<std::string> texts = {
      "oom\n" + lines,
      lines + "x y oom z\n" + lines + "oom\n",
      lines + "fault\n" + lines,
      lines + lines + "w oom",
  };
  for (const std::string& text : texts) {
    const Made one = OneThread<FailingWriter>(text);
    ASSERT_TRUE(one.outcome != ReportOutcome::Complete || one.report.ends_with("(fault)"))
        << "the failure was never met";
    for (const Plan& plan : Plans(one.report.size())) {
      const Made many = Parallel<FailingWriter>(text, plan);
      EXPECT_TRUE(many.report == one.report) << Describe(text, plan);
      EXPECT_EQ(many.outcome, one.outcome) << Describe(text, plan);
    }
  }
}

// Memory that runs out once on a worker: the calling thread reports that
// piece again after the bytes of it already written, with what idle workers
// held given back, and the report is whole.
TEST(ReportStream, APieceThatRanOutOfMemoryOnAWorkerIsReportedAgain) {
  const std::string lines = Repeat("a b {\n", 3000);
  const std::string text = lines + "x y oom z\n" + lines;
  const Made expected = OneThread<ReportWriter>(text);
  for (const Plan plan : {Plan{3, 4096, 4096, 0, 0}, Plan{8, 64, 64, 16, 2}, Plan{8, 1, 7, 0, 2}}) {
    OnceFailingWriter::failed = false;
    const Made many = Parallel<OnceFailingWriter>(text, plan);
    EXPECT_TRUE(OnceFailingWriter::failed);
    EXPECT_TRUE(many.report == expected.report) << Describe(text, plan);
    EXPECT_EQ(many.outcome, ReportOutcome::Complete) << Describe(text, plan);
  }
}

// A sink that fails as a full disk does, once `room` bytes are in.
struct FailingOutput {
  std::string written;
  std::size_t room;
  std::size_t callsAfterFailing;
  bool failed;
};

struct WriteFailed {};

void WriteOrFail(void* context, const char* bytes, std::size_t count) {
  auto* output = static_cast<FailingOutput*>(context);
  if (output->failed) {
    ++output->callsAfterFailing;
  }
  if (count > output->room) {
    output->failed = true;
    throw WriteFailed{};
  }
  output->written.append(bytes, count);
  output->room -= count;
}

// The failed write's exception leaves the function on the calling thread,
// after every worker has stopped (the function returns: none is left
// waiting), and nothing is written after it.
TEST(ReportStream, FailedWriteStopsEveryThread) {
  const std::string text = Repeat("alpha 12 beta3 {x} 0x1F 2.5\n", 5000);
  const Made whole = OneThread<ReportWriter>(text);
  for (const std::size_t room : {0UL, 1UL, 100000UL, 1000000UL}) {
    for (const Plan plan :
         {Plan{8, 1, 7, 0, 2}, Plan{8, 4096, 1000, 0, 16}, Plan{2, 100, 64, 1000, 1}}) {
      FailingOutput output{{}, room, 0, false};
      auto report = std::make_unique<Report>();
      InitReport(report.get(), WriteOrFail, &output);
      MemoryText memory{reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0};
      InputStream stream{};
      InitStream(&stream, MemorySource(&memory));
      const ReportTuning tuning{
          0, 2, plan.pieceSize, plan.readSize, plan.blockSize, plan.blocksPerWorker};
      EXPECT_THROW(
          ReportStream(&stream, FormatOf<ReportWriter>(), plan.threads, report.get(), tuning),
          WriteFailed)
          << Describe(text, plan) << ", room for " << room;
      FreeStream(&stream);
      EXPECT_TRUE(output.failed);
      EXPECT_EQ(output.callsAfterFailing, 0U);
      EXPECT_LE(output.written.size(), room);
      EXPECT_TRUE(whole.report.compare(0, output.written.size(), output.written) == 0)
          << "not the report's start: " << Describe(text, plan);
    }
  }
}

// A read that fails: the report of every byte read before it, as if the
// input ended there, then ReadFailed, on every thread count, whether the
// input is read in order (JSON Lines, which counts lines) or in ranges.
TEST(ReportStream, AReadErrorEndsTheInputWhereItFailed) {
  const std::string text = Repeat("alpha 12 {x}\r\n", 300) + "tail";
  for (const std::size_t failAt : {0UL, 1UL, 14UL, 15UL, 1000UL, text.size()}) {
    const Made expected = OneThread<ReportWriter>(text.substr(0, failAt));
    const Made expectedJson = OneThread<JsonWriter>(text.substr(0, failAt));
    for (const Plan plan : {Plan{1, 64, 7, 0, 0}, Plan{3, 16, 5, 0, 0}, Plan{8, 1, 64, 0, 2}}) {
      const Made got = Parallel<ReportWriter>(text, plan, failAt);
      EXPECT_TRUE(got.report == expected.report) << Describe(text, plan) << ", fails at " << failAt;
      EXPECT_EQ(got.outcome, ReportOutcome::ReadFailed) << Describe(text, plan);
      const Made json = Parallel<JsonWriter>(text, plan, failAt);
      EXPECT_TRUE(json.report == expectedJson.report)
          << Describe(text, plan) << ", fails at " << failAt;
      EXPECT_EQ(json.outcome, ReportOutcome::ReadFailed) << Describe(text, plan);
    }
  }
}

// How a regular file changes while it is read, as its reads see it.  A read
// is told by the offset it starts at: those that start in [zoneFrom,
// zoneTo) came after the file was cut to `cutAt` bytes (with `once`, only
// the first of them: an end of file said early, once), all others before
// it.  Every read sees at most the whole text, which may be more than the
// size the engine is told at open: a file grown since.
struct Change {
  const char* what;
  std::size_t sizeAtOpen;
  std::size_t zoneFrom;
  std::size_t zoneTo;
  std::size_t cutAt;
  bool once;
  std::size_t reported;  // bytes whose report is expected
};

struct ChangingFile {
  std::string_view bytes;
  const Change* change;
  std::atomic<bool> spent{false};
  std::size_t position = 0;  // where `read` reads from
};

ssize_t ReadChangingAt(void* context, void* into, std::size_t count, std::size_t offset) {
  auto* file = static_cast<ChangingFile*>(context);
  const Change& change = *file->change;
  std::size_t end = file->bytes.size();
  if (offset >= change.zoneFrom && offset < change.zoneTo &&
      !(change.once && file->spent.exchange(true))) {
    end = std::min(end, change.cutAt);
  }
  if (offset >= end) {
    return 0;
  }
  const std::size_t got = std::min(count, end - offset);
  std::memcpy(into, file->bytes.data() + offset, got);
  return static_cast<ssize_t>(got);
}

ssize_t ReadChanging(void* context, void* into, std::size_t count) {
  auto* file = static_cast<ChangingFile*>(context);
  const ssize_t got = ReadChangingAt(context, into, count, file->position);
  if (got > 0) {
    file->position += static_cast<std::size_t>(got);
  }
  return got;
}

template <class Writer>
Made ReportChanging(std::string_view text, const Change& change, std::size_t threads,
                    std::size_t pieceSize, std::size_t readSize) {
  std::string out;
  auto report = std::make_unique<Report>();
  InitReport(report.get(), AppendToString, &out);
  ChangingFile file{text, &change};
  InputStream stream{};
  InitStream(&stream,
             StreamSource{ReadChanging, &file, -1, false, change.sizeAtOpen, ReadChangingAt});
  const ReportTuning tuning{0, 2, pieceSize, readSize, 0, 0};
  const ReportOutcome outcome =
      ReportStream(&stream, FormatOf<Writer>(), threads, report.get(), tuning);
  FreeStream(&stream);
  FlushReport(report.get());
  return {out, outcome};
}

// A file cut short while it is read, one read that says the end early, and a
// file grown after its size was taken: at every thread count, the report of
// the bytes read in file order up to the first read that met the end, and
// nothing after it; never a hole, a line twice or out of order.  Lines of 16
// bytes, ranges of 4 KiB each read at once (reads of 8 KiB), so that a line
// ends at the third range's start, and only the third range's read and the
// stream's read after its first start there: the order in which the third
// range is read after the cut and the later ones before it.
TEST(ReportStream, AFileThatChangesWhileReadHasNoHole) {
  std::string text;
  for (std::size_t line = 0; line < 1200; ++line) {
    // Appended piece by piece: GCC 12 warns wrongly of a restrict violation
    // in "l" + std::string in an optimised build.
    const std::string number = std::to_string(line);
    text += 'l';
    text.append(14 - number.size(), '0');
    text += number;
    text += '\n';
  }
  constexpr std::size_t kPiece = 4096;
  constexpr std::size_t kRead = 2 * kPiece;
  constexpr std::size_t kThirdRange = 2 * kPiece;
  const std::vector<Change> changes = {
      {"cut short", text.size(), kThirdRange - 1, 3 * kPiece - 1, 100, false, kThirdRange},
      {"ended early once", text.size(), kThirdRange - 1, kThirdRange + 1, 0, true, kThirdRange},
      {"grown", text.size() - 5000, 0, 0, 0, false, text.size()},
  };
  for (const Change& change : changes) {
    const std::string kept = text.substr(0, change.reported);
    const Made expected = OneThread<ReportWriter>(kept);
    const Made expectedNumbered = OneThread<NumberedWriter>(kept);
    for (const std::size_t threads : {1U, 3U, 8U}) {
      const Made got = ReportChanging<ReportWriter>(text, change, threads, kPiece, kRead);
      EXPECT_TRUE(got.report == expected.report)
          << change.what << " at " << threads << " threads: " << got.report.size()
          << " bytes of report, expected " << expected.report.size();
      EXPECT_EQ(got.outcome, ReportOutcome::Complete) << change.what;
      const Made numbered = ReportChanging<NumberedWriter>(text, change, threads, kPiece, kRead);
      EXPECT_TRUE(numbered.report == expectedNumbered.report)
          << change.what << " with line numbers at " << threads << " threads";
    }
  }
}

// A text whose reads at offsets on any thread but the calling one wait
// until the calling thread has read a range itself: so the workers are
// all stuck on their first range, and the run goes on only if the writer
// runs the ranges no one has claimed.
struct WorkersWaitForTheWriter {
  MemoryText text;
  std::thread::id caller;
  std::mutex mutex;
  std::condition_variable readHere;
  bool writerRead = false;
  bool waitedInVain = false;
};

ssize_t ReadAfterTheWriter(void* context, void* into, std::size_t count, std::size_t offset) {
  auto* source = static_cast<WorkersWaitForTheWriter*>(context);
  {
    std::unique_lock lock(source->mutex);
    if (std::this_thread::get_id() == source->caller) {
      source->writerRead = true;
      source->readHere.notify_all();
    } else if (!source->readHere.wait_for(lock, std::chrono::seconds(30),
                                          [source] { return source->writerRead; })) {
      source->waitedInVain = true;  // and the read goes on, so that the test ends
    }
  }
  const std::size_t got =
      offset < source->text.size ? std::min(count, source->text.size - offset) : 0;
  std::memcpy(into, source->text.bytes + offset, got);
  return static_cast<ssize_t>(got);
}

ssize_t ReadNothing(void* /*context*/, void* /*into*/, std::size_t /*count*/) { return 0; }

// The writer runs a range itself whenever the one it is to write next has
// not been claimed, or it has nothing ready to write: at two threads
// (one worker) as at three, the report is one thread's, whoever reported
// which range, and with every worker stuck the writer goes on alone.
TEST(ReportStream, TheWriterRunsTheRangesNoWorkerClaimed) {
  const std::string text = Repeat("alpha 12 {x} \"s\" 2.5\n", 200) + std::string(3000, 'm') + "\n";
  const Made expected = OneThread<ReportWriter>(text);
  // With few workers (below kWriterAheadBelow), the writer claims ahead.
  for (const std::size_t threads : {2U, 3U}) {
    // Pieces of 1 KiB: a few ranges, fewer than the ring holds ahead.
    for (const std::size_t blocksPerWorker : {std::size_t{0}, std::size_t{1}}) {
      WorkersWaitForTheWriter source;
      source.text = {reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0};
      source.caller = std::this_thread::get_id();
      InputStream stream{};
      InitStream(&stream,
                 StreamSource{ReadNothing, &source, -1, false, text.size(), ReadAfterTheWriter});
      std::string out;
      auto report = std::make_unique<Report>();
      InitReport(report.get(), AppendToString, &out);
      const ReportTuning tuning{0, 2, 1024, 512, 64, blocksPerWorker};
      const ReportOutcome outcome =
          ReportStream(&stream, FormatOf<ReportWriter>(), threads, report.get(), tuning);
      FlushReport(report.get());
      FreeStream(&stream);
      EXPECT_EQ(outcome, ReportOutcome::Complete) << threads << " threads";
      EXPECT_TRUE(out == expected.report) << threads << " threads, blocks " << blocksPerWorker;
      EXPECT_TRUE(source.writerRead) << threads << " threads";
      EXPECT_FALSE(source.waitedInVain) << threads << " threads: the writer left the work to them";
    }
  }
}

// Whatever the thread count, what the workers hold stays within one budget,
// with what a format keeps on each of them: fewer workers where it holds no
// more, each with two blocks at least.
TEST(PlanFor, WorkersAndTheirBlocksStayWithinOneBudget) {
  EXPECT_EQ(PlanFor(2, WorkKind::Ranges).workers, 1U);
  EXPECT_EQ(PlanFor(8, WorkKind::Ranges).workers, 7U);
  EXPECT_EQ(PlanFor(std::size_t{1} << 48, WorkKind::Ranges).workers,
            PlanFor(kMaxThreads, WorkKind::Ranges).workers);
  const ReportTuning tuning;
  for (const std::size_t perThread : {std::size_t{0}, kMiB, 8 * kMiB, 64 * kMiB})
    for (const WorkKind kind : {WorkKind::Ranges, WorkKind::Stream, WorkKind::Tasks}) {
      std::size_t most = 0;
      for (const std::size_t threads : {2U, 15U, 64U, 256U, 1024U}) {
        const ParallelPlan plan = PlanFor(threads, kind, tuning, perThread);
        EXPECT_GE(plan.workers, 1U);
        EXPECT_LT(plan.workers, threads);
        EXPECT_GE(plan.blocksPerWorker, 2U);
        const std::size_t piece = tuning.pieceSize + tuning.readSize;
        const std::size_t input = kind == WorkKind::Ranges   ? piece
                                  : kind == WorkKind::Stream ? kPiecesPerWorker * piece
                                                             : 2 * tuning.readSize;
        const std::size_t each =
            kReportBufferSize + plan.blocksPerWorker * plan.blockSize + input + perThread;
        // Past the budget only where it holds not even one worker.
        EXPECT_LE(plan.workers * each, std::max(kWorkersBudget, each)) << threads << " threads";
        EXPECT_GE(plan.workers, most) << "fewer workers for more threads";
        most = plan.workers;
      }
      if (perThread <= kMiB) {
        EXPECT_GE(most, 15U) << "the budget holds a machine's worth of workers";
      }
    }
}

TEST(ThreadsWorthStarting, OneForSmallInputs) {
  EXPECT_EQ(ThreadsWorthStarting(0, 8), 1U);
  EXPECT_EQ(ThreadsWorthStarting(kParallelMinimumLength - 1, 8), 1U);
  EXPECT_EQ(ThreadsWorthStarting(kParallelMinimumLength, 8), 8U);
  EXPECT_EQ(ThreadsWorthStarting(kParallelMinimumLength, 1), 1U);
  EXPECT_EQ(ThreadsWorthStarting(kParallelMinimumLength, 2), 1U);
  // The writer claims ranges too: two threads are worth it there.
  EXPECT_EQ(ThreadsWorthStarting(kParallelMinimumLength, 2, {}, WorkKind::Ranges), 2U);
  EXPECT_EQ(ThreadsWorthStarting(kParallelMinimumLength - 1, 8, {}, WorkKind::Ranges), 1U);
  // A list's files are shared whatever their length, from three threads.
  EXPECT_EQ(ThreadsWorthStarting(0, 3, {}, WorkKind::Tasks), 3U);
  EXPECT_EQ(ThreadsWorthStarting(0, 2, {}, WorkKind::Tasks), 1U);
  EXPECT_EQ(ThreadsWorthStarting(kParallelMinimumLength, 3), 3U);
}

TEST(CountLineEnds, CrLfCountsOnce) {
  const struct {
    std::string text;
    std::size_t ends;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"\n", 1},
      {"\r", 1},
      {"\r\n", 1},
      {"\n\r", 2},
      {"\r\r\n\n", 3},
      {Repeat("a\r\n", 17), 17},
      {Repeat("\r", 33), 33},
      {Repeat("x\n\r", 21), 42},
      // A CR LF across each 16-byte step.
      {std::string(15, 'a') + "\r\n" + std::string(14, 'b') + "\r\n", 2},
      {std::string(31, 'a') + "\r", 1},
      // Past the 255 rounds of 16 bytes after which the counters are summed.
      {Repeat("\r\n\r", 3000), 6000},
      {Repeat("\n", 4079) + "\r\n" + Repeat("\n", 5000), 9080},
  };
  for (const auto& c : cases) {
    const Text text(c.text);
    EXPECT_EQ(CountLineEnds(&text.buffer, 0, c.text.size()), c.ends)
        << "text of " << c.text.size() << " bytes";
    // From every line's start: the count from there equals the plain one.
    for (std::size_t from = 0; from < c.text.size();) {
      std::size_t plain = 0;
      for (std::size_t i = from; i < c.text.size(); ++i) {
        const bool pair = c.text[i] == '\r' && i + 1 < c.text.size() && c.text[i + 1] == '\n';
        plain += static_cast<std::size_t>((c.text[i] == '\r' && !pair) || c.text[i] == '\n');
      }
      EXPECT_EQ(CountLineEnds(&text.buffer, from, c.text.size()), plain) << "from " << from;
      LineEndFinder finder = MakeLineEndFinder(&text.buffer, from);
      const std::size_t end = NextLineEnd(&finder);
      from = end == c.text.size() ? end : NextLineStart(text.buffer.data, end);
    }
  }
}

}  // namespace
}  // namespace tokscan

namespace tokscan {
namespace {

// A list of texts as tasks: each task's report is a header line and the
// text's report; `end` records the order the calling thread sees them in.
struct TextTasks {
  std::vector<std::string> texts;
  std::size_t next = 0;
  std::vector<std::size_t> ended;
  std::atomic<std::size_t> failOnce{SIZE_MAX};  // this task runs out of memory the first time
};

bool NextText(void* context, Task* task) {
  auto* tasks = static_cast<TextTasks*>(context);
  if (tasks->next == tasks->texts.size()) {
    return false;
  }
  *task = Task{tasks->next, std::to_string(tasks->next), 0};
  ++tasks->next;
  return true;
}

TaskEnd ReportText(void* context, const Task& task, Report* report) {
  auto* tasks = static_cast<TextTasks*>(context);
  ReportText(report, "== " + task.name + "\n");
  std::size_t failing = task.index;
  if (tasks->failOnce.compare_exchange_strong(failing, SIZE_MAX)) {
    throw std::bad_alloc();
  }
  const std::string& text = tasks->texts[task.index];
  MemoryText memory{reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0};
  InputStream stream{};
  InitStream(&stream, MemorySource(&memory));
  (void)ReportStream(&stream, PiecesInReportFormat(), 1, report);
  FreeStream(&stream);
  return {0, 0, text.size()};
}

void EndText(void* context, const Task& task, const TaskEnd& /*end*/) {
  static_cast<TextTasks*>(context)->ended.push_back(task.index);
}

// Every task's report in list order, and each end called in that order on
// the calling thread, whatever the thread count; a task whose worker runs
// out of memory is reported again by the calling thread.
TEST(ReportTasks, InListOrderOnEveryThreadCount) {
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    const std::vector<std::string> shapes = Texts();
    texts.push_back(shapes[static_cast<std::size_t>(i) % shapes.size()]);
  }
  std::string expected;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    expected += "== " + std::to_string(i) + "\n" + OneThread<ReportWriter>(texts[i]).report;
  }
  for (const std::size_t threads : {1U, 3U, 8U}) {
    for (const std::size_t failOnce : {SIZE_MAX, std::size_t{7}}) {
      if (threads == 1 && failOnce != SIZE_MAX) {
        continue;  // on one thread that is the end of the run
      }
      TextTasks tasks{texts, 0, {}, {failOnce}};
      std::string out;
      auto report = std::make_unique<Report>();
      InitReport(report.get(), AppendToString, &out);
      const TaskList list{NextText, ReportText, EndText, &tasks};
      EXPECT_EQ(ReportTasks(list, threads, report.get()), ReportOutcome::Complete);
      FlushReport(report.get());
      EXPECT_TRUE(out == expected) << threads << " threads";
      ASSERT_EQ(tasks.ended.size(), texts.size());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(tasks.ended[i], i);
      }
    }
  }
}

// A caller's poll that asks to stop on its `stopAt`th call.
struct CountedPoll {
  std::size_t calls = 0;
  std::size_t stopAt = 3;

  static bool Poll(void* self) {
    auto* poll = static_cast<CountedPoll*>(self);
    return ++poll->calls < poll->stopAt;
  }
};

// A pipe whose writer holds it open and sends nothing more: the calling
// thread's wait (for its bytes on one thread, for the workers on more)
// polls the caller, whose stop ends the report as Stopped.
TEST(ReportStream, TheCallersPollIsCalledWhileItWaitsAndStopsIt) {
  for (const std::size_t threads : {1U, 3U, 8U}) {
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    // Enough lines, read a little at a time, that workers start on more
    // than one thread.
    std::string lines;
    while (lines.size() < std::size_t{48} << 10) {
      lines += "int a = 1; \"s\" {}\n";
    }
    ASSERT_EQ(::write(ends[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ReportTuning tuning;
    tuning.minimumLength = 1;
    tuning.pieceSize = 4096;
    tuning.readSize = 4096;
    CountedPoll counted;
    CallerPoll caller{CountedPoll::Poll, &counted};
    StreamSource source = DescriptorSource(&ends[0]);
    source.poll = &caller;
    InputStream stream{};
    InitStream(&stream, source);
    std::string out;
    auto report = std::make_unique<Report>();
    InitReport(report.get(), AppendToString, &out);
    EXPECT_EQ(ReportStream(&stream, PiecesInReportFormat(), threads, report.get(), tuning),
              ReportOutcome::Stopped)
        << threads << " threads";
    EXPECT_EQ(counted.calls, counted.stopAt) << threads << " threads";
    EXPECT_EQ(stream.state, StreamState::ReadFailed);
    EXPECT_EQ(stream.error, ECANCELED);
    FreeStream(&stream);
    ::close(ends[0]);
    ::close(ends[1]);
  }
}

}  // namespace
}  // namespace tokscan

namespace tokscan {
namespace {

// Every line end in order, as a finder gives them, chunked or a byte at a
// time.
std::vector<std::size_t> LineEndsOf(const TextBuffer* text, bool byBytes) {
  std::vector<std::size_t> ends;
  LineEndFinder finder =
      byBytes ? LineEndFinder{text->data, text->length, 0, 0, 0} : MakeLineEndFinder(text, 0);
  for (;;) {
    const std::size_t end = byBytes ? NextLineEndByBytes(&finder) : NextLineEnd(&finder);
    ends.push_back(end);
    if (end == text->length) {
      return ends;
    }
  }
}

// The byte-at-a-time path (a block not aligned as the heap aligns it, or no
// SSE2; never taken on x86-64 otherwise) finds the same line ends as the
// chunked one, CR LF across every offset included.
TEST(LineEndFinder, ByteAtATimeFindsWhatChunksFind) {
  std::string mixed;
  for (std::size_t i = 0; i < 200; ++i) {
    mixed += std::string(i % 37, 'x');
    mixed += (i % 3 == 0) ? "\r\n" : (i % 3 == 1) ? "\n" : "\r";
  }
  for (const std::string& text : {std::string("a\r\nb\rc\n\rd\r"), std::string("\r\n\r\r\n\n"),
                                  std::string(31, 'a') + "\r\n", mixed}) {
    const Text buffer(text);
    EXPECT_EQ(LineEndsOf(&buffer.buffer, true), LineEndsOf(&buffer.buffer, false))
        << "text of " << text.size();
  }
}

}  // namespace
}  // namespace tokscan

#pragma once

#include <cstddef>

#include "report.h"
#include "tokenize.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

// How a report made on several threads ended.
enum class ReportOutcome {
  Complete,     // every line was reported
  EndedAtNul,   // a NUL byte at a line's start ended the report there
  OutOfMemory,  // memory ran out; the report holds what came before that point
};

// Whether a writer prints line numbers, so that each piece must know the
// number of its first line.  Counting is a pass over the text as it is cut,
// one piece after another (about 2 per cent on C headers with 15 threads),
// which the report format, printing none, is spared.  A writer not named
// here is given its numbers.
template <class Writer>
inline constexpr bool kWriterPrintsLineNumbers = true;
template <>
inline constexpr bool kWriterPrintsLineNumbers<ReportWriter> = false;

inline constexpr std::size_t kKiB = std::size_t{1} << 10;
inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// The text is cut into pieces of whole lines of about this size: small
// enough that a piece's report (three times its size on C headers) fits a
// few times over in the blocks its worker may hold, so that workers seldom
// wait for the writer; large enough that handing a piece out costs little
// beside it.  (On C headers with 15 threads, 32 KiB to 256 KiB do about as
// well; 1 MiB pieces, whose reports outgrow the blocks, take over twice
// as long.)
inline constexpr std::size_t kPieceSize = 64 * kKiB;

// Below this the threads' start and the hand-over cost more than they gain
// (measured on C headers: even at about 1.5 MiB, a clear gain at 2 MiB).
inline constexpr std::size_t kParallelMinimumLength = 2 * kMiB;

// The report's bytes wait for the writer in blocks; all the workers
// together hold at most about this much (but each at least two blocks).
// Halving it costs a few per cent on C headers with 15 threads; a quarter
// of it, a tenth.
inline constexpr std::size_t kReportBlockBudget = 16 * kMiB;

struct ParallelPlan {
  std::size_t threads;          // workers to start besides the calling thread, at least 1
  std::size_t pieceSize;        // bytes a piece reaches before it ends at a line end, at least 1
  std::size_t blockSize;        // bytes in one block of report, at least 1
  std::size_t blocksPerWorker;  // the most blocks one worker holds, at least 1
};

// The plan for `threads` workers over a text of `textLength` bytes: no more
// workers than pieces, and the blocks shared out within the budget.
ParallelPlan PlanFor(std::size_t textLength, std::size_t threads, std::size_t pieceSize);

// The workers worth starting for a text of `textLength` bytes when
// `threads` may run: 1 (report on the calling thread) for small texts.
std::size_t ThreadsWorthStarting(std::size_t textLength, std::size_t threads);

// Reports one piece of the text into `report`, through the writer the
// caller chose.
using PieceReporter = PieceEnd (*)(const TextBuffer* text, TextPiece piece, TextBuffer* line,
                                   TextBuffer* token, Report* report);

// The engine under ReportTextInParallel, with the writer taken as a
// function: see there.  `countLines` says whether pieces need their first
// line's number (otherwise each says 1).
ReportOutcome ReportPieces(const TextBuffer* text, Report* out, ParallelPlan plan,
                           PieceReporter reporter, bool countLines);

template <LineWriter Writer>
PieceEnd ReportPieceWith(const TextBuffer* text, TextPiece piece, TextBuffer* line,
                         TextBuffer* token, Report* report) {
  Writer writer{report};
  return TokenizeLines(text, piece, line, token, &writer);
}

// The text's report in `Writer`'s format, the same bytes as one thread
// gives, made by worker threads that each tokenize pieces of whole lines
// and written to `out` by the calling thread in file order.  (The calling
// thread reports the first piece itself; a text of one piece starts no
// thread.)  Memory stays bounded whatever the input: a worker that gets too
// far ahead of the writer waits.  A NUL byte at a line's start ends the
// report there.  When memory runs out in any thread, `out` has had what
// comes before that point in file order and nothing after; the caller adds
// its message.  The exceptions that one thread would let through leave here
// too, after what came before them and once every worker has stopped: a
// failed write of `out`, or the scanner's fault.  The text is only read.
template <LineWriter Writer>
ReportOutcome ReportTextInParallel(const TextBuffer* text, Report* out, ParallelPlan plan) {
  return ReportPieces(text, out, plan, ReportPieceWith<Writer>, kWriterPrintsLineNumbers<Writer>);
}

template <LineWriter Writer>
ReportOutcome ReportTextInParallel(const TextBuffer* text, Report* out, std::size_t threads,
                                   std::size_t pieceSize) {
  return ReportTextInParallel<Writer>(text, out, PlanFor(text->length, threads, pieceSize));
}

// The number of line ends (CR, LF, CR LF as one) in bytes [from, to) of the
// text.  `to` is not between the CR and the LF of a CR LF.
std::size_t CountLineEnds(const TextBuffer* text, std::size_t from, std::size_t to);

}  // namespace tokscan

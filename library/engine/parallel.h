#pragma once

// The engine: an input's report made of pieces of whole lines (a stream's,
// read in order) or of ranges (a regular file's or a text's, read at their
// offsets), or a list's files, on up to a given number of threads, the
// calling thread included, and written in input order, so every thread
// count gives the one-thread report byte for byte.  What its workers hold
// stays within one memory budget, planned before any starts; a piece that
// runs out of memory on a worker is reported again on the calling thread.
// A format reaches it as a PieceFormat, the line loop bound to a writer.

#include <cstddef>
#include <string>
#include <string_view>

#include "formats/report.h"
#include "input/stream.h"
#include "lines/tokenize.h"
#include "tokscan/text_buffer.h"

namespace tokscan {

// How the report of an input ended.
enum class ReportOutcome {
  Complete,     // every line was reported
  EndedAtNul,   // a NUL byte at a line's start ended the report there
  OutOfMemory,  // memory ran out; the report holds what came before that point
  ReadFailed,   // a read failed; the report holds every byte read before it
  Stopped,      // the caller's poll stopped it (a stream's state is then ReadFailed, ECANCELED)
};

// The most threads a run uses, the calling thread included: the facade's
// kMaxThreads.
inline constexpr std::size_t kMaxEngineThreads = 1024;

inline constexpr std::size_t kKiB = std::size_t{1} << 10;
inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// Reports one piece of a text into `report` through the writer of a format
// (see TokenizeText), setting `*nextLine` to the number of the line after
// it; a writer that names the file it reports is told `file`, if given.
using PieceReporter = PieceEnd (*)(std::string_view file, TextBuffer* text, TextPiece piece,
                                   TextBuffer* line, TextBuffer* token, Report* report,
                                   std::size_t* nextLine);

// Whether a writer prints line numbers, so that each piece must know the
// number of its first line before the pieces before it are reported:
// counting them is a pass over the input as it is cut.  A writer says so
// with a constant kPrintsLineNumbers; one that does not is given them.
template <class Writer>
constexpr bool PrintsLineNumbers() {
  if constexpr (requires { Writer::kPrintsLineNumbers; }) {
    return Writer::kPrintsLineNumbers;
  } else {
    return true;
  }
}

// A writer as the engine takes it.
struct PieceFormat {
  PieceReporter reporter;
  bool countsLines;       // pieces need their first line's number
  std::string_view file;  // the name of the file reported, for a writer that shows it; or none
  // Bytes the format keeps on each thread that reports a piece, besides
  // the engine's own (the summary's identifier tables): the workers'
  // budget holds them too.
  std::size_t perThread = 0;
};

template <LineWriter Writer>
PieceEnd ReportPieceWith(std::string_view file, TextBuffer* text, TextPiece piece, TextBuffer* line,
                         TextBuffer* token, Report* report, std::size_t* nextLine) {
  Writer writer{report};
  if constexpr (requires { writer.SetFile(file); }) {
    if (!file.empty()) {
      writer.SetFile(file);
    }
  }
  return TokenizeText(text, piece, line, token, &writer, nextLine);
}

template <LineWriter Writer>
constexpr PieceFormat FormatOf() {
  return {ReportPieceWith<Writer>, PrintsLineNumbers<Writer>(), {}};
}

// The program's two formats, their line loops made in formats.cpp: the
// report lines, and JSON Lines.
PieceFormat PiecesInReportFormat();
PieceFormat PiecesInJsonLines();

// The input is handed to workers in pieces of whole lines of about this
// size: small enough that a piece's report (three times its size on C
// headers) fits a few times over in the blocks its worker may hold, so that
// workers seldom wait for the writer; large enough that handing a piece out
// costs little beside it.
inline constexpr std::size_t kPieceSize = 64 * kKiB;

// Below this the threads' start and the hand-over cost more than they gain
// (measured on C headers: even at about 1.5 MiB, a clear gain at 2 MiB).
inline constexpr std::size_t kParallelMinimumLength = 2 * kMiB;

// With two threads reading a stream, one worker would scan what the
// calling thread scans alone, and the calling thread would only copy its
// report out: no gain (measured on C headers: a fifth slower).  Workers
// start from three on there.
inline constexpr std::size_t kParallelMinimumThreads = 3;

// Ranges are claimed by the writer too, whenever it has nothing ready to
// write: so two threads scan with two, and workers start from two on.
inline constexpr std::size_t kRangesMinimumThreads = 2;

// One budget for all that the workers hold together, whatever their
// number: each one's report buffer and input, and the blocks its report
// waits for the writer in.  Workers are as many as it holds with two blocks
// each, so that memory does not grow with the thread count; the blocks left
// are shared out among them.  Blocks are made only as a worker needs them:
// the report format on C headers uses a small part of them, JSON Lines
// (half as large again, in pieces read in order) the most: at 16 MiB of
// blocks, 14 workers waited on them and JSON Lines on 15 threads took three
// times as long as on 8.
inline constexpr std::size_t kWorkersBudget = 40 * kMiB;

// Pieces claimed and not yet written, per worker.  A piece read from a
// stream holds its input until it is written; a range gives its input back
// once reported (it is read again if it must be reported again).  Two a
// worker held less on C headers (14 MiB of peak RSS at 15 threads, against
// 23 to 33) but left the ranges of a 2 MB line (32 of them) no room for the
// next line's: lines of a million one-letter names took 1.5 times as long.
inline constexpr std::size_t kPiecesPerWorker = 4;

// The kinds of work, by what a worker holds of input besides its blocks.
enum class WorkKind {
  Ranges,  // one range's bytes at a time
  Stream,  // the pieces it claimed, until they are written
  Tasks,   // one task's own buffers (a file's stream and its line)
};

// How an input is shared out; tests make every figure small, so that small
// inputs reach the several-thread path.
struct ReportTuning {
  std::size_t minimumLength = kParallelMinimumLength;    // of an input worth several threads
  std::size_t minimumThreads = kParallelMinimumThreads;  // worth starting workers for
  std::size_t pieceSize = kPieceSize;                    // bytes a piece reaches before it ends
  std::size_t readSize = kStreamReadSize;                // the most bytes one read asks for
  std::size_t blockSize = 0;                             // of report blocks; 0: kReportBufferSize
  std::size_t blocksPerWorker = 0;                       // 0: as the budget allows
};

struct ParallelPlan {
  std::size_t workers;          // threads besides the calling thread, at least 1
  std::size_t pieceSize;        // bytes a piece reaches before it ends at a line end, at least 1
  std::size_t blockSize;        // bytes in one block of report, at least 1
  std::size_t blocksPerWorker;  // the most blocks one worker holds, at least 2
  std::size_t pieces;           // the most pieces claimed and not yet written
};

// The plan for `threads` threads, the calling thread included (at least 2,
// at most kMaxThreads), within kWorkersBudget, which holds `perThread`
// bytes more for each thread that reports (see PieceFormat): fewer workers
// than threads where the budget holds no more; the tuning's block figures
// where it sets them.
ParallelPlan PlanFor(std::size_t threads, WorkKind kind, const ReportTuning& tuning = {},
                     std::size_t perThread = 0);

// The one rule for whether workers are worth starting: the threads worth
// running for `kind` of work over an input of `length` bytes when
// `threads` may run, the calling thread included.  1 (all on the calling
// thread) below the tuning's minimum thread count (kRangesMinimumThreads
// at most for ranges, where the writer claims too) or, but for a list's
// files, below its minimum length.
std::size_t ThreadsWorthStarting(std::size_t length, std::size_t threads,
                                 const ReportTuning& tuning = {}, WorkKind kind = WorkKind::Stream);

// Reads the stream to its end and writes its report to `out` in `format`,
// on at most `threads` threads, the calling thread included: the same bytes
// whatever the count.  The calling thread reads and reports while the input
// is small or slow; once enough bytes have come at once, and for a regular
// file large enough from the start, worker threads read and report pieces
// of whole lines and the calling thread writes their reports in input
// order.  Memory stays bounded whatever the input's size: a few pieces per
// worker, the report blocks, and the longest line and token.
//
// A NUL byte at a line's start ends the report there, and the reading.
// When memory runs out where no thread can go on, `out` has had what comes
// before that point and nothing after; the caller adds its message.  A read
// that fails ends the input there: every byte before it is reported, then
// ReadFailed.  The caller's poll (the stream source's) is polled while the
// calling thread waits, for bytes or for the workers, and between pieces:
// Stopped when it asked to stop, once every worker has.  The exceptions
// that one thread would let through leave here too, after what came before
// them and once every worker has stopped: a failed write of `out`, or the
// scanner's fault.
ReportOutcome ReportStream(InputStream* stream, PieceFormat format, std::size_t threads,
                           Report* out, const ReportTuning& tuning = {});

// Work given as a list of tasks, such as the files of a list, each of which
// a worker reports whole: the engine's workers take the tasks in list order
// and the calling thread writes their reports in that order, as it does a
// stream's pieces, and calls `end` for each once its report is written.
struct Task {
  std::size_t index;  // from 0, in list order
  std::string name;   // what the list names
  int kind;           // the caller's own
  // Readable once the work stops: a task's reads of a pipe or a FIFO wait on
  // it too (StreamSource::stopFd); -1 for none.
  int stopFd = -1;
  // The caller's, for a task reported on the calling thread, where its
  // reads wait on it too (StreamSource::poll); else null.
  CallerPoll* poll = nullptr;
};

struct TaskEnd {
  int outcome;        // the caller's own
  int error;          // the caller's own
  std::size_t bytes;  // the caller's own
};

struct TaskList {
  // Under the engine's claim (one caller at a time): the next task into
  // `*task`; false after the last.
  bool (*next)(void* context, Task* task);
  // On any thread: the task's whole report into `report`.  It may throw
  // std::bad_alloc (the calling thread then reports the task again) and
  // what the line loop throws.
  TaskEnd (*report)(void* context, const Task& task, Report* report);
  // On the calling thread, in list order, after the task's report is written.
  void (*end)(void* context, const Task& task, const TaskEnd& end);
  void* context;
  std::size_t perThread = 0;  // as PieceFormat's, for the thread a task is reported on
  // The caller's, which the calling thread polls while it waits for the
  // workers and between tasks; null for none.
  CallerPoll* poll = nullptr;
};

// Reports every task of the list into `out`, in list order, on at most
// `threads` threads, the calling thread included.  Memory stays bounded
// whatever the list holds: a few tasks per worker, each task's own, and the
// report blocks.  OutOfMemory when memory runs out where no thread can go on;
// Stopped when the list's poll stopped it, the task it stopped in not
// ended; the exceptions of `report`, `end` and `out`'s sink leave as for a
// stream.
ReportOutcome ReportTasks(const TaskList& tasks, std::size_t threads, Report* out);

}  // namespace tokscan

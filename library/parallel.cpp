#include "parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "line_ends.h"

// How the work is shared.  The calling thread reports the first piece
// itself, straight into `out`.  Workers claim the other pieces in file
// order, one at a time, and each report line goes into the worker's own
// Report; when that fills, its bytes are copied into blocks from the
// worker's own small pool and queued on the piece.  The calling thread then
// takes the pieces in order and writes each one's blocks, returning every
// block to its worker.  A worker whose blocks are all queued waits for the
// writer.  Blocks are never lent from one worker to another, so the worker
// of the piece being written always gets its blocks back and goes on: no
// wait goes round in a circle.  A piece holds a slot of a fixed ring until
// it is written, so a worker claims no piece more than a ring's length
// ahead of the writer.  One mutex guards the queues, the pools and the
// ring; the cut of the next piece has its own, as cutting may scan a long
// line.

namespace tokscan {
namespace {

// Thrown through the line loop in a worker whose work is no longer wanted.
struct PieceAbandoned {};

enum class PieceResult {
  Reported,     // every line of it
  NulAtStart,   // a NUL at a line's start ended it, and the report
  OutOfMemory,  // memory ran out in it
  Fault,        // another exception ended it
};

struct Worker;

// Report bytes on their way from a worker to the writer.
struct Block {
  Block* next;                    // in a piece's queue or a pool
  Worker* owner;                  // whose pool it returns to
  std::size_t used;               // bytes of report in it
  std::unique_ptr<char[]> bytes;  // plan.blockSize of them
};

// A claimed piece until the writer is done with it.
struct Slot {
  std::size_t piece;         // its index in file order
  bool claimed;              // the slot holds a piece
  bool done;                 // its worker is through with it
  PieceResult result;        // how it ended, once done
  std::exception_ptr fault;  // for PieceResult::Fault
  Block* head;               // its report, oldest block first
  Block* tail;               // the newest block
  std::size_t queued;        // blocks from head to tail
};

struct Engine;

// A line buffer and a token buffer, freed with the record.
struct LineBuffers {
  TextBuffer line{};   // the line being reported
  TextBuffer token{};  // the scanner's token

  LineBuffers() = default;
  LineBuffers(const LineBuffers&) = delete;
  LineBuffers& operator=(const LineBuffers&) = delete;
  ~LineBuffers() {
    FreeBuffer(&token);
    FreeBuffer(&line);
  }
};

// One worker's own things; only it uses them while it runs, except its pool
// and `waiting`, which the mutex guards.
struct Worker {
  Engine* engine = nullptr;
  std::unique_ptr<Report> report;    // its report lines collect here
  LineBuffers buffers;               // its line and token
  std::vector<Block> blocks;         // its blocks, made as needed up to the plan's number
  Block* pool = nullptr;             // the free ones
  std::size_t pooled = 0;            // how many
  Block* spare = nullptr;            // one taken from the pool for the next flush
  bool waiting = false;              // waits for one to come back
  std::condition_variable_any wake;  // where it waits
  std::size_t piece = 0;             // the piece being reported
  Slot* slot = nullptr;              // its slot
  std::stop_token stop;              // the engine's, once it runs

  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
};

struct Engine {
  const TextBuffer* text = nullptr;
  ParallelPlan plan{};
  PieceReporter reporter = nullptr;
  bool countLines = false;
  std::stop_source stop;  // every worker's

  // The cut, guarded by cutMutex.
  std::mutex cutMutex;
  std::size_t cursor = 0;    // where the next piece begins
  std::size_t nextLine = 1;  // its first line's number, when counted

  // Guarded by mutex.
  std::mutex mutex;
  std::condition_variable writerWake;    // a block or an end for the writer
  std::condition_variable_any slotFree;  // the writer moved on
  std::vector<Slot> ring;
  std::size_t claimed = 0;              // pieces claimed so far
  std::size_t writing = 0;              // the piece being written
  bool allClaimed = false;              // `claimed` is every piece there is
  std::size_t limit = ~std::size_t{0};  // no piece from here on is wanted
  std::size_t wakeAt = 1;               // queued blocks that wake the writer

  std::vector<std::unique_ptr<Worker>> workers;
};

Slot* SlotOf(Engine* engine, std::size_t piece) {
  return &engine->ring[piece % engine->ring.size()];
}

// Where the piece beginning at `from` ends: after the first line end at
// or past from + size - 1, or at the text's end.  (The LF of a CR LF is no
// line end of its own, so a search starting on one cuts at the next.)
std::size_t PieceEndFrom(const TextBuffer* text, std::size_t from, std::size_t size) {
  const std::size_t length = text->length;
  if (size >= length - from) {
    return length;
  }
  LineEndFinder finder = MakeLineEndFinder(text, from + size - 1);
  const std::size_t end = NextLineEnd(&finder);
  if (end == length) {
    return length;
  }
  const bool crLf = text->data[end] == kCarriageReturn && text->data[end + 1] == kLineFeed;
  return end + 1 + static_cast<std::size_t>(crLf);
}

// Claims the next piece for `worker`; false when there is none or the work
// is stopping.
bool ClaimPiece(Worker* worker, TextPiece* piece, const std::stop_token& stop) {
  Engine* engine = worker->engine;
  const std::scoped_lock cut(engine->cutMutex);
  if (stop.stop_requested()) {
    return false;
  }
  const std::size_t from = engine->cursor;
  if (from >= engine->text->length) {
    const std::scoped_lock lock(engine->mutex);
    engine->allClaimed = true;
    engine->writerWake.notify_one();
    return false;
  }
  const std::size_t to = PieceEndFrom(engine->text, from, engine->plan.pieceSize);
  const std::size_t ends = engine->countLines ? CountLineEnds(engine->text, from, to) : 0;
  // Waits, still holding the cut, for the ring to have room.
  std::unique_lock lock(engine->mutex);
  const std::size_t index = engine->claimed;
  const bool slotFree = engine->slotFree.wait(lock, stop, [engine, index] {
    return index < engine->writing + engine->ring.size() || index >= engine->limit;
  });
  if (!slotFree || index >= engine->limit) {
    return false;
  }
  Slot* slot = SlotOf(engine, index);
  *slot = Slot{index, true, false, PieceResult::Reported, nullptr, nullptr, nullptr, 0};
  engine->claimed = index + 1;
  engine->cursor = to;
  *piece = TextPiece{from, to, engine->nextLine, 0};
  engine->nextLine += ends;
  worker->piece = index;
  worker->slot = slot;
  return true;
}

// A free block of the worker's: from its pool, newly made while it has
// fewer than the plan allows and memory lasts, or else the first one the
// writer gives back.
Block* TakeBlock(Worker* worker, const std::stop_token& stop) {
  Engine* engine = worker->engine;
  std::unique_lock lock(engine->mutex);
  if (worker->pool == nullptr && worker->blocks.size() < worker->blocks.capacity()) {
    lock.unlock();
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[engine->plan.blockSize]);
    if (bytes != nullptr) {
      // Within the capacity reserved: no reallocation, nothing moves.
      Block* block = &worker->blocks.emplace_back(Block{nullptr, worker, 0, std::move(bytes)});
      return block;
    }
    lock.lock();
  }
  if (worker->piece == engine->writing) {
    engine->writerWake.notify_one();  // it may be waiting for these blocks
  }
  worker->waiting = true;
  const bool got = worker->wake.wait(lock, stop, [worker] { return worker->pool != nullptr; });
  worker->waiting = false;
  if (!got) {
    throw PieceAbandoned{};
  }
  Block* block = worker->pool;
  worker->pool = block->next;
  --worker->pooled;
  return block;
}

// The sink of a worker's report: its bytes, copied into blocks, join the
// piece's queue.
void QueueReportBytes(void* context, const char* bytes, std::size_t count) {
  auto* worker = static_cast<Worker*>(context);
  Engine* engine = worker->engine;
  if (worker->stop.stop_requested()) {
    throw PieceAbandoned{};
  }
  while (count > 0) {
    Block* block = worker->spare != nullptr ? std::exchange(worker->spare, nullptr)
                                            : TakeBlock(worker, worker->stop);
    const std::size_t size = std::min(count, engine->plan.blockSize);
    std::memcpy(block->bytes.get(), bytes, size);
    block->used = size;
    block->next = nullptr;
    bytes += size;
    count -= size;
    const std::scoped_lock lock(engine->mutex);
    Slot* slot = worker->slot;
    if (slot->tail == nullptr) {
      slot->head = block;
    } else {
      slot->tail->next = block;
    }
    slot->tail = block;
    // The writer is woken for a batch of blocks rather than each one: once
    // half the worker's are queued, once the piece is done, or once the
    // worker is out of them.
    ++slot->queued;
    if (worker->piece == engine->writing && slot->queued >= engine->wakeAt) {
      engine->writerWake.notify_one();
    }
    // The next block, taken under the same lock.
    if (worker->pool != nullptr) {
      worker->spare = worker->pool;
      worker->pool = worker->spare->next;
      --worker->pooled;
    }
  }
}

void FinishPiece(Worker* worker, PieceResult result, std::exception_ptr fault) {
  Engine* engine = worker->engine;
  const std::scoped_lock lock(engine->mutex);
  Slot* slot = worker->slot;
  slot->done = true;
  slot->result = result;
  slot->fault = std::move(fault);
  if (result != PieceResult::Reported) {
    // Nothing after this piece will be written.
    engine->limit = std::min(engine->limit, worker->piece + 1);
    engine->slotFree.notify_all();
  }
  if (worker->piece == engine->writing) {
    engine->writerWake.notify_one();
  }
}

void ReportPiece(Worker* worker, TextPiece piece) {
  Engine* engine = worker->engine;
  Report* report = worker->report.get();
  InitReport(report, QueueReportBytes, worker);
  PieceResult result = PieceResult::Reported;
  std::exception_ptr fault;
  try {
    const PieceEnd end = engine->reporter(engine->text, piece, &worker->buffers.line,
                                          &worker->buffers.token, report);
    if (end == PieceEnd::NulAtStart) {
      result = PieceResult::NulAtStart;
    }
  } catch (const PieceAbandoned&) {
    throw;
  } catch (const std::bad_alloc&) {
    result = PieceResult::OutOfMemory;
  } catch (...) {
    result = PieceResult::Fault;
    fault = std::current_exception();
  }
  // What was reported before the end or the failing point.
  FlushReport(report);
  FinishPiece(worker, result, std::move(fault));
}

void RunWorker(Worker* worker) {
  worker->stop = worker->engine->stop.get_token();
  try {
    TextPiece piece{};
    while (ClaimPiece(worker, &piece, worker->stop)) {
      ReportPiece(worker, piece);
    }
  } catch (const PieceAbandoned&) {
    // The writer has stopped; nothing of this worker's is wanted.
  }
}

// Gives a written batch of blocks, all of one worker's, back to its pool.
void ReturnBlocks(Block* first, Block* last, std::size_t count) {
  Worker* owner = first->owner;
  last->next = owner->pool;
  owner->pool = first;
  owner->pooled += count;
  if (owner->waiting) {
    owner->wake.notify_one();
  }
}

void WriteBlock(Report* out, const Block* block) {
  if (block->used >= kReportBufferSize) {
    // A full block goes out as it is, not through the buffer.
    FlushReport(out);
    out->sink(out->context, block->bytes.get(), block->used);
    return;
  }
  Put(out, block->bytes.get(), block->used);
}

// The calling thread's part: every piece's blocks, in order, to `out`.
ReportOutcome WriteInOrder(Engine* engine, Report* out, std::exception_ptr* fault) {
  std::unique_lock lock(engine->mutex);
  for (;;) {
    const std::size_t index = engine->writing;
    Slot* slot = SlotOf(engine, index);
    engine->writerWake.wait(lock, [engine, slot, index] {
      const bool ready = slot->claimed && slot->piece == index;
      return (ready && (slot->head != nullptr || slot->done)) ||
             (engine->allClaimed && engine->claimed == index);
    });
    if (!(slot->claimed && slot->piece == index)) {
      return ReportOutcome::Complete;
    }
    if (slot->head != nullptr) {
      // The batch queued so far, written with the lock free and given back
      // whole.
      Block* first = slot->head;
      Block* last = slot->tail;
      const std::size_t count = slot->queued;
      slot->head = nullptr;
      slot->tail = nullptr;
      slot->queued = 0;
      lock.unlock();
      for (const Block* block = first;; block = block->next) {
        WriteBlock(out, block);
        if (block == last) {
          break;
        }
      }
      lock.lock();
      ReturnBlocks(first, last, count);
      continue;
    }
    switch (slot->result) {
      case PieceResult::Reported: break;
      case PieceResult::NulAtStart: return ReportOutcome::EndedAtNul;
      case PieceResult::OutOfMemory: return ReportOutcome::OutOfMemory;
      case PieceResult::Fault: *fault = slot->fault; return ReportOutcome::Complete;
    }
    slot->claimed = false;
    engine->writing = index + 1;
    engine->slotFree.notify_all();
  }
}

// A piece on the calling thread, straight into `out`; false when the
// report ends with it (and `outcome` says how).
bool ReportHere(PieceReporter reporter, const TextBuffer* text, TextPiece piece, LineBuffers* here,
                Report* out, ReportOutcome* outcome) {
  try {
    if (reporter(text, piece, &here->line, &here->token, out) == PieceEnd::NulAtStart) {
      *outcome = ReportOutcome::EndedAtNul;
      return false;
    }
  } catch (const std::bad_alloc&) {
    *outcome = ReportOutcome::OutOfMemory;
    return false;
  }
  return true;
}

// Workers' threads; leaving the scope stops them all before joining any, so
// that none waits on one already gone.
struct WorkerThreads {
  std::stop_source stop;
  std::vector<std::jthread> threads;

  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  explicit WorkerThreads(std::stop_source source) : stop(std::move(source)) {}
  ~WorkerThreads() { stop.request_stop(); }
};

}  // namespace

ParallelPlan PlanFor(std::size_t textLength, std::size_t threads, std::size_t pieceSize) {
  pieceSize = std::max<std::size_t>(pieceSize, 1);
  const std::size_t pieces = textLength / pieceSize + 1;
  const std::size_t workers = std::clamp<std::size_t>(threads, 1, pieces);
  const std::size_t blocks = kReportBlockBudget / (workers * kReportBufferSize);
  return {workers, pieceSize, kReportBufferSize, std::max<std::size_t>(blocks, 2)};
}

std::size_t ThreadsWorthStarting(std::size_t textLength, std::size_t threads) {
  return textLength < kParallelMinimumLength ? 1 : std::max<std::size_t>(threads, 1);
}

ReportOutcome ReportPieces(const TextBuffer* text, Report* out, ParallelPlan plan,
                           PieceReporter reporter, bool countLines) {
  plan.threads = std::max<std::size_t>(plan.threads, 1);
  plan.pieceSize = std::max<std::size_t>(plan.pieceSize, 1);
  plan.blockSize = std::max<std::size_t>(plan.blockSize, 1);
  plan.blocksPerWorker = std::max<std::size_t>(plan.blocksPerWorker, 1);
  // The first piece is the calling thread's own, reported straight into
  // `out` while the workers start on the pieces after it: no copy, no
  // hand-over.  A text of one piece (one long line, say) is all its own.
  const std::size_t firstEnd = PieceEndFrom(text, 0, plan.pieceSize);
  LineBuffers here;
  try {
    InitBuffer(&here.line);
    InitBuffer(&here.token);
  } catch (const std::bad_alloc&) {
    return ReportOutcome::OutOfMemory;
  }
  ReportOutcome outcome = ReportOutcome::Complete;
  if (firstEnd == text->length) {
    (void)ReportHere(reporter, text, {0, firstEnd, 1, 0}, &here, out, &outcome);
    return outcome;
  }
  Engine engine;
  engine.text = text;
  engine.plan = plan;
  engine.reporter = reporter;
  engine.countLines = countLines;
  engine.cursor = firstEnd;
  if (countLines) {
    engine.nextLine += CountLineEnds(text, 0, firstEnd);
  }
  engine.wakeAt = std::max<std::size_t>(plan.blocksPerWorker / 2, 1);
  try {
    // A worker holds at most its blocks' worth of pieces, each with a block.
    engine.ring.resize(plan.threads * (plan.blocksPerWorker + 1));
    engine.workers.reserve(plan.threads);
    for (std::size_t i = 0; i < plan.threads; ++i) {
      auto worker = std::make_unique<Worker>();
      worker->engine = &engine;
      worker->report = std::make_unique_for_overwrite<Report>();
      InitBuffer(&worker->buffers.line);
      InitBuffer(&worker->buffers.token);
      worker->blocks.reserve(plan.blocksPerWorker);
      // One block made now: a worker that can make no more waits for it.
      worker->blocks.push_back(
          Block{nullptr, worker.get(), 0, std::make_unique_for_overwrite<char[]>(plan.blockSize)});
      worker->pool = &worker->blocks.front();
      worker->pooled = 1;
      engine.workers.push_back(std::move(worker));
    }
  } catch (const std::bad_alloc&) {
    return ReportOutcome::OutOfMemory;
  }
  std::exception_ptr fault;
  {
    WorkerThreads threads(engine.stop);
    try {
      threads.threads.reserve(plan.threads);
    } catch (const std::bad_alloc&) {
      return ReportOutcome::OutOfMemory;
    }
    for (const auto& worker : engine.workers) {
      // The ones started do the work.
      try {
        threads.threads.emplace_back(RunWorker, worker.get());
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    if (threads.threads.empty()) {
      // No thread could start: all of it here, as one thread does.
      (void)ReportHere(reporter, text, {0, text->length, 1, 0}, &here, out, &outcome);
      return outcome;
    }
    if (!ReportHere(reporter, text, {0, firstEnd, 1, 0}, &here, out, &outcome)) {
      return outcome;  // leaving the scope stops the workers
    }
    outcome = WriteInOrder(&engine, out, &fault);
  }
  if (fault) {
    std::rethrow_exception(fault);
  }
  return outcome;
}

std::size_t CountLineEnds(const TextBuffer* text, std::size_t from, std::size_t to) {
  const unsigned char* bytes = text->data;
  std::size_t count = 0;
  std::size_t i = from;
#if defined(__SSE2__)
  // 16 bytes at a time, each lane of a byte counter adding one for a line
  // end: an LF, or a CR that no LF follows.  The load one byte on may take
  // the byte at `to`, which is in the block (at the text's length it is the
  // final zero).  The counters are summed before any can pass 255.  (No
  // popcount: without a flag for it the compiler's is slow.)
  constexpr std::size_t kCountChunk = 16;
  constexpr std::size_t kMostRounds = 255;
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLineFeed));
  while (to - i >= kCountChunk) {
    const std::size_t rounds = std::min((to - i) / kCountChunk, kMostRounds);
    __m128i counters = _mm_setzero_si128();
    for (std::size_t round = 0; round < rounds; ++round, i += kCountChunk) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1));
      const __m128i loneCr = _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(here, cr));
      const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(here, lf), loneCr);
      counters = _mm_sub_epi8(counters, ends);  // a match is -1
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < to; ++i) {
    const bool lineFeed = bytes[i] == kLineFeed;
    const bool loneCr = bytes[i] == kCarriageReturn && bytes[i + 1] != kLineFeed;
    count += static_cast<std::size_t>(lineFeed || loneCr);
  }
  return count;
}

}  // namespace tokscan

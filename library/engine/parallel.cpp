#include "engine/parallel.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stop_token>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/worker_thread.h"
#include "lines/line_ends.h"

// How the work is shared.  Workers claim pieces in input order, one at a
// time: the claim reads the stream on until it holds a piece's worth of
// whole lines, and takes them into the piece's own buffer (one reader at a
// time, under the claim's mutex; reading is far faster than reporting).
// Each report line goes into the worker's own Report; when that fills, its
// bytes are copied into blocks from the worker's own small pool and queued
// on the piece.  The calling thread takes the pieces in order and writes
// each one's blocks, returning every block to its worker and, once a piece
// is written, its input buffer to the ring.  A worker whose blocks are all
// queued waits for the writer.  Blocks are never lent from one worker to
// another, so the worker of the piece being written always gets its blocks
// back and goes on: no wait goes round in a circle.  A piece holds a slot of
// a fixed ring, with its input, until it is written, so no worker claims a
// piece more than a ring's length ahead of the writer, and the input held
// is bounded.  One mutex guards the queues, the pools and the ring; the
// claim has its own, as it reads.
//
// Failures.  A piece whose worker runs out of memory is reported again by
// the calling thread, which skips the bytes already written of it: the
// report is the same however it is made, and the others go on.  A worker
// that cannot start, or whose claim runs out of memory, leaves the work to
// the others, and when none is left the calling thread reads and reports
// the rest itself.  Out of memory is the end only where one thread would
// meet it too.

namespace tokscan {
namespace {

// Thrown through the line loop in a worker whose work is no longer wanted.
struct PieceAbandoned {};

// Thrown through the line loop of a range the writer reports ahead of the
// one it writes, where going on would mean waiting on itself: its blocks
// are all queued, or a long line is next.
struct PieceUnfinished {};

enum class PieceResult {
  Reported,     // every line of it
  NulAtStart,   // a NUL at a line's start ended it, and the report
  OutOfMemory,  // memory ran out in it
  Unfinished,   // the writer stopped it part way (PieceUnfinished)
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

// A claimed piece until the writer is done with it, and its input.
struct Slot {
  std::size_t piece = 0;                       // its index in input order
  bool claimed = false;                        // the slot holds a piece
  bool done = false;                           // its worker is through with it
  PieceResult result = PieceResult::Reported;  // how it ended, once done
  std::exception_ptr fault;                    // for PieceResult::Fault
  Block* head = nullptr;                       // its report, oldest block first
  Block* tail = nullptr;                       // the newest block
  std::size_t queued = 0;                      // blocks from head to tail
  std::size_t written = 0;                     // bytes of its report written so far
  TextPiece where{};                           // its lines in the input buffer
  Worker* worker = nullptr;                    // whose input buffer holds its bytes
  std::size_t input = 0;                       // which of them
  // For a piece read at offsets: its range, whether its lines end the
  // input, and a failed read's errno.
  std::size_t rangeBegin = 0;
  std::size_t rangeEnd = 0;
  bool last = false;
  Task task{};        // for a list of tasks: the slot's
  TaskEnd taskEnd{};  // and how its report ended
  int error = 0;
};

// A buffer a worker or the calling thread keeps for the whole run, given
// back with it.  Moved only while a worker's set is made, before use.
struct HeldBuffer {
  TextBuffer record{nullptr, 0, 0};

  HeldBuffer() { InitBuffer(&record); }
  HeldBuffer(HeldBuffer&& other) noexcept
      : record(std::exchange(other.record, TextBuffer{nullptr, 0, 0})) {}
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;
  HeldBuffer& operator=(HeldBuffer&&) = delete;
  ~HeldBuffer() { FreeBuffer(&record); }

  [[nodiscard]] TextBuffer* Record() noexcept { return &record; }
};

struct Engine;

// One worker's own things; only it uses them while it runs, except its pool
// and `waiting`, which the mutex guards.
struct Worker {
  Engine* engine = nullptr;
  std::unique_ptr<Report> report;       // its report lines collect here
  HeldBuffer line;                      // the line being reported
  HeldBuffer token;                     // the scanner's token
  std::vector<Block> blocks;            // its blocks, made as needed up to the plan's number
  Block* pool = nullptr;                // the free ones
  Block* spare = nullptr;               // one taken from the pool for the next flush
  std::vector<HeldBuffer> inputs;       // the buffers its pieces are read into, reused so
                                        // that reads go into memory in its own cache
  std::vector<std::size_t> freeInputs;  // those not holding a piece being reported or written
  bool waiting = false;                 // waits for a block or an input buffer to come back
  std::condition_variable_any wake;     // where it waits
  std::size_t piece = 0;                // the piece being reported
  Slot* slot = nullptr;                 // its slot
  std::stop_token stop;                 // the engine's
  bool writer = false;                  // the writer's own record, for the ranges it claims

  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
};

struct Engine {
  InputStream* stream = nullptr;
  PieceFormat format{};
  ParallelPlan plan{};
  std::stop_source stop;       // every worker's
  int stopFd = -1;             // readable once `stop` is requested
  CallerPoll* poll = nullptr;  // the caller's, which the writer polls; or none

  // The claim, guarded by claimMutex: the stream and the next line number,
  // or, where each worker reads its own range at offsets, the next range.
  std::mutex claimMutex;
  std::size_t nextLine = 1;
  const TaskList* tasks = nullptr;  // pieces are the tasks of a list
  bool ranged = false;              // pieces are ranges read at offsets
  std::size_t rangeNext = 0;        // where the next range begins
  int error = 0;                    // errno of the read that failed in a range

  // Guarded by mutex.
  std::mutex mutex;
  std::condition_variable writerWake;    // a block or an end for the writer
  std::condition_variable_any slotFree;  // the writer moved on
  std::vector<Slot> ring;
  std::size_t claimed = 0;              // pieces claimed so far
  std::size_t writing = 0;              // the piece being written
  bool allClaimed = false;              // `claimed` is every piece there is
  bool paused = false;                  // no claim while the writer tries a piece again
  std::size_t limit = ~std::size_t{0};  // no piece from here on is wanted
  std::size_t wakeAt = 1;               // queued blocks that wake the writer
  std::size_t running = 0;              // workers still claiming
  std::size_t longestLine = 0;          // of the long lines read so far (LongLineTurn)
  std::size_t longLinesBeside = 0;      // read by workers beside the writer's piece

  std::vector<std::unique_ptr<Worker>> workers;
  // The writer's record for the ranges it claims itself; null where it
  // claims none.
  std::unique_ptr<Worker> self;
};

// How the writer's part ended.
enum class WriterEnd {
  Complete,     // every piece there is was written
  EndedAtNul,   // a piece ended at a NUL line start
  OutOfMemory,  // a piece ran out of memory here too
  TakeOver,     // no worker is left: the rest is the calling thread's
  ReadFailed,   // a range's read failed; its lines before the failure were written
  Stopped,      // the caller's poll asked to stop
};

Slot* SlotOf(Engine* engine, std::size_t piece) {
  return &engine->ring[piece % engine->ring.size()];
}

// Whether piece `index` may be claimed now, and whether it is wanted at
// all.  The caller holds the mutex.
bool RoomToClaim(const Engine* engine, std::size_t index) {
  return !engine->paused && index < engine->writing + engine->ring.size();
}
bool ClaimsEnded(const Engine* engine, std::size_t index) {
  return index >= engine->limit || engine->allClaimed;
}

// Waits for the ring to have room for the next piece; its slot, or none
// when the work is stopping or no piece is wanted any more.
Slot* AwaitFreeSlot(Engine* engine, const std::stop_token& stop) {
  if (stop.stop_requested()) {
    return nullptr;
  }
  std::unique_lock lock(engine->mutex);
  const std::size_t index = engine->claimed;
  const bool free = engine->slotFree.wait(lock, stop, [engine, index] {
    return RoomToClaim(engine, index) || ClaimsEnded(engine, index);
  });
  if (!free || ClaimsEnded(engine, index)) {
    return nullptr;
  }
  return SlotOf(engine, index);
}

// One of the worker's input buffers that holds no piece, once the writer
// has given one back; none when the work is stopping.
bool AwaitFreeInput(Worker* worker, std::size_t* input) {
  Engine* engine = worker->engine;
  std::unique_lock lock(engine->mutex);
  worker->waiting = true;
  const bool got =
      worker->wake.wait(lock, worker->stop, [worker] { return !worker->freeInputs.empty(); });
  worker->waiting = false;
  if (!got) {
    return false;
  }
  *input = worker->freeInputs.back();
  worker->freeInputs.pop_back();
  return true;
}

void ReturnInput(Worker* worker, std::size_t input) {
  worker->freeInputs.push_back(input);  // within the capacity reserved: no allocation
  if (worker->waiting) {
    worker->wake.notify_one();
  }
}

// A claim that takes no piece gives its input buffer back; when it found
// that no piece is left (rather than that the work is stopping), the
// writer learns that every piece is claimed.  The caller holds the mutex.
void ClaimNothing(Engine* engine, Worker* worker, std::size_t input, bool noneLeft) {
  ReturnInput(worker, input);
  if (noneLeft) {
    engine->allClaimed = true;
    engine->writerWake.notify_one();
  }
}

// How many long lines workers may read at once besides the one of the
// piece being written: as many as the workers' budget holds at about three
// times the longest line read so far (its input, the line and the token),
// and none until a long line has been read.  The caller holds the mutex.
std::size_t LongLinesBeside(const Engine* engine) {
  if (engine->longestLine == 0) {
    return 0;
  }
  return kWorkersBudget / (3 * engine->longestLine);
}

// A long line of a stream piece is read on only once its piece is the next
// to write: what is claimed before it is written, so one long line is in
// memory at a time.  The claim is held, so no other claim waits meanwhile.
// Throws PieceAbandoned when the piece is no longer wanted.
void AwaitTurn(Worker* worker, std::size_t piece) {
  Engine* engine = worker->engine;
  std::unique_lock lock(engine->mutex);
  const bool turn = engine->slotFree.wait(lock, worker->stop, [engine, piece] {
    return engine->writing == piece || piece >= engine->limit;
  });
  if (!turn || piece >= engine->limit) {
    throw PieceAbandoned{};
  }
}

// A range's long line is read by the worker of the piece being written, or
// beside it while fewer than LongLinesBeside are: so the long lines in
// memory at once do not grow with the number of workers, and there is no
// wait in a circle (the writer's piece always goes on, so its blocks come
// back).  Held for the line's read and report.
class LongLineTurn {
 public:
  explicit LongLineTurn(Worker* worker) : engine_(worker->engine) {
    std::unique_lock lock(engine_->mutex);
    const std::size_t piece = worker->piece;
    const bool turn = engine_->slotFree.wait(lock, worker->stop, [this, piece] {
      return engine_->writing == piece || engine_->longLinesBeside < LongLinesBeside(engine_) ||
             piece >= engine_->limit;
    });
    if (!turn || piece >= engine_->limit) {
      throw PieceAbandoned{};
    }
    beside_ = engine_->writing != piece;
    if (beside_) {
      ++engine_->longLinesBeside;
    }
  }
  LongLineTurn(const LongLineTurn&) = delete;
  LongLineTurn& operator=(const LongLineTurn&) = delete;
  ~LongLineTurn() {
    if (beside_) {
      const std::scoped_lock lock(engine_->mutex);
      --engine_->longLinesBeside;
      engine_->slotFree.notify_all();
    }
  }

 private:
  Engine* engine_;
  bool beside_ = false;
};

// Notes the length of a long line just read.
void NoteLongLine(Engine* engine, std::size_t length) {
  const std::scoped_lock lock(engine->mutex);
  engine->longestLine = std::max(engine->longestLine, length);
}

// Buffers that grew for a long line are given back once it is reported,
// so that what a worker keeps does not add up over many long lines.
constexpr std::size_t kKeptCapacity = kMiB;

// Gives the buffer's memory back: it is empty again, at its first size.
void ReleaseBuffer(TextBuffer* buffer) {
  FreeBuffer(buffer);
  InitBuffer(buffer);
}

void ReleaseIfLarge(TextBuffer* buffer) {
  if (buffer->capacity > kKeptCapacity) {
    ReleaseBuffer(buffer);
  }
}

// Whether a stream piece holds a long line: it grew a read past its size,
// which only a line with no end in sight makes it do.
bool HoldsLongLine(const Engine* engine, const InputStream* stream, const TextBuffer* into) {
  return into->length >= engine->plan.pieceSize + stream->readSize;
}

// Reads the stream's next piece into `into`, which holds what was carried
// from the last: until it holds a piece's worth of whole lines, or the
// whole lines it has when the next read would wait, or the input has ended.
// A wait for bytes ends when the work stops (the stream's stopFd is the
// engine's): false then.  A long line is read on only once the piece is
// the one to be written next (AwaitTurn), as for ranges.  The claim is held.
bool ReadPiece(Worker* worker, InputStream* stream, TextBuffer* into) {
  const Engine* engine = worker->engine;
  const std::size_t size = engine->plan.pieceSize;
  bool turn = false;
  for (;;) {
    if (into->length >= size && WholeLinesEnd(stream, into) > 0) {
      return true;
    }
    // Past the test above, a piece that long has no line end yet.
    if (!turn && HoldsLongLine(engine, stream, into)) {
      // `claimed` changes only under the claim, which this thread holds.
      AwaitTurn(worker, engine->claimed);
      turn = true;
    }
    // Before a read that would wait, the lines there are go out at once.
    if (stream->source.mayWait && WholeLinesEnd(stream, into) > 0 && ReadWouldWait(stream)) {
      return true;
    }
    if (!ReadMore(stream, into, nullptr, nullptr)) {
      return !worker->stop.stop_requested();
    }
  }
}

void InitSlot(Engine* engine, Worker* worker, Slot* slot, std::size_t input) {
  const std::size_t index = engine->claimed;
  slot->piece = index;
  slot->claimed = true;
  slot->done = false;
  slot->result = PieceResult::Reported;
  slot->fault = nullptr;
  slot->head = slot->tail = nullptr;
  slot->queued = 0;
  slot->written = 0;
  slot->worker = worker;
  slot->input = input;
  slot->last = false;
  slot->error = 0;
  engine->claimed = index + 1;
  worker->piece = index;
  worker->slot = slot;
}

// The next range into its slot for `worker`.  The caller holds the mutex.
Slot* TakeRange(Engine* engine, Worker* worker, std::size_t input) {
  Slot* slot = SlotOf(engine, engine->claimed);
  InitSlot(engine, worker, slot, input);
  slot->rangeBegin = engine->rangeNext;
  engine->rangeNext += engine->plan.pieceSize;
  slot->rangeEnd = engine->rangeNext;
  return slot;
}

// Claims the next range for `worker`, which reads it itself (see
// ReadRange).  A range's claim is a few figures, taken under the mutex,
// which the writer holds when it claims one itself: so a worker waiting
// for room holds nothing the writer needs.  Workers claim one at a time
// (the claim's mutex), so that one of them, not all, waits for room and
// wakes when the writer moves on.
bool ClaimRange(Worker* worker, std::size_t input) {
  Engine* engine = worker->engine;
  const std::scoped_lock claim(engine->claimMutex);
  std::unique_lock lock(engine->mutex);
  // Ranges go on past the size seen at open, for a file grown since, until
  // one meets the end (FinishPiece then stops the claims).
  const bool room = engine->slotFree.wait(lock, worker->stop, [engine] {
    return RoomToClaim(engine, engine->claimed) || ClaimsEnded(engine, engine->claimed);
  });
  if (!room || ClaimsEnded(engine, engine->claimed)) {
    ClaimNothing(engine, worker, input, false);
    return false;
  }
  TakeRange(engine, worker, input);
  return true;
}

// Claims the next task of the list for `worker`.
bool ClaimTask(Worker* worker, std::size_t input) {
  Engine* engine = worker->engine;
  const std::scoped_lock claim(engine->claimMutex);
  Slot* slot = AwaitFreeSlot(engine, worker->stop);
  // The next name is read with only the claim held: a list may be slow.
  const bool more = slot != nullptr && engine->tasks->next(engine->tasks->context, &slot->task);
  if (more) {
    slot->task.stopFd = engine->stopFd;
  }
  const std::scoped_lock lock(engine->mutex);
  if (!more) {
    ClaimNothing(engine, worker, input, slot != nullptr);
    return false;
  }
  InitSlot(engine, worker, slot, input);
  return true;
}

// Claims the next piece for `worker`, reading it from the stream into one
// of its input buffers (or, for ranges, leaving the read to the worker);
// false when there is none or the work is stopping.
bool ClaimPiece(Worker* worker) {
  Engine* engine = worker->engine;
  std::size_t input = 0;
  if (!AwaitFreeInput(worker, &input)) {
    return false;
  }
  if (engine->tasks != nullptr) {
    return ClaimTask(worker, input);
  }
  if (engine->ranged) {
    return ClaimRange(worker, input);
  }
  TextBuffer* into = worker->inputs[input].Record();
  const std::scoped_lock claim(engine->claimMutex);
  Slot* slot = AwaitFreeSlot(engine, worker->stop);
  if (slot == nullptr || StreamDone(engine->stream)) {
    const std::scoped_lock lock(engine->mutex);
    ClaimNothing(engine, worker, input, slot != nullptr);
    return false;
  }
  // The slot is free of its last piece, which has been written: until it is
  // claimed below, nothing else looks at it.
  InputStream* stream = engine->stream;
  bool started = false;
  bool read = false;
  try {
    StartPiece(stream, into);  // changes nothing when it throws
    started = true;
    read = ReadPiece(worker, stream, into);
  } catch (...) {
    if (started) {
      AbandonPiece(stream, into);  // what was read goes back to the stream
    }
    const std::scoped_lock lock(engine->mutex);
    ReturnInput(worker, input);
    throw;
  }
  const std::size_t base = EndPiece(stream, into);
  if (HoldsLongLine(engine, stream, into)) {
    NoteLongLine(engine, into->length);
  }
  const std::size_t firstLine = engine->nextLine;
  if (engine->format.countsLines) {
    engine->nextLine += CountLineEnds(into, 0, into->length);
  }
  const std::scoped_lock lock(engine->mutex);
  if (!read || into->length == 0) {
    ClaimNothing(engine, worker, input, read);
    return false;
  }
  InitSlot(engine, worker, slot, input);
  slot->where = TextPiece{0, into->length, firstLine, base};
  return true;
}

// A free block of the worker's: from its pool, newly made while it has
// fewer than the plan allows and memory lasts, or else the first one the
// writer gives back.
Block* TakeBlock(Worker* worker) {
  Engine* engine = worker->engine;
  std::unique_lock lock(engine->mutex);
  if (worker->pool == nullptr && worker->blocks.size() < engine->plan.blocksPerWorker) {
    lock.unlock();
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[engine->plan.blockSize]);
    if (bytes != nullptr) {
      // Within the capacity reserved for the plan's number: nothing moves.
      return &worker->blocks.emplace_back(Block{nullptr, worker, 0, std::move(bytes)});
    }
    lock.lock();
  }
  if (worker->writer) {
    if (worker->pool == nullptr) {
      throw PieceUnfinished{};  // only the writer could give its blocks back
    }
    Block* block = worker->pool;
    worker->pool = block->next;
    return block;
  }
  if (worker->piece == engine->writing) {
    engine->writerWake.notify_one();  // it may be waiting for these blocks
  }
  worker->waiting = true;
  const bool got =
      worker->wake.wait(lock, worker->stop, [worker] { return worker->pool != nullptr; });
  worker->waiting = false;
  if (!got) {
    throw PieceAbandoned{};
  }
  Block* block = worker->pool;
  worker->pool = block->next;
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
    Block* block =
        worker->spare != nullptr ? std::exchange(worker->spare, nullptr) : TakeBlock(worker);
    const std::size_t size = std::min(count, engine->plan.blockSize);
    if (block->bytes == nullptr) {
      block->bytes = std::make_unique_for_overwrite<char[]>(engine->plan.blockSize);
    }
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
    }
  }
}

// The slot's piece is through, however it ended.  The caller holds the
// mutex.
void MarkDone(Engine* engine, Slot* slot, PieceResult result, std::exception_ptr fault) {
  slot->done = true;
  slot->result = result;
  slot->fault = std::move(fault);
  if (result == PieceResult::NulAtStart || result == PieceResult::Fault || slot->last ||
      slot->error != 0) {
    // Nothing after this piece will be written.
    engine->limit = std::min(engine->limit, slot->piece + 1);
    engine->slotFree.notify_all();
  }
  if (slot->piece == engine->writing) {
    engine->writerWake.notify_one();
  }
}

void FinishPiece(Worker* worker, PieceResult result, std::exception_ptr fault) {
  Engine* engine = worker->engine;
  const std::scoped_lock lock(engine->mutex);
  Slot* slot = worker->slot;
  if (engine->ranged) {
    ReturnInput(worker, slot->input);  // a range's report no longer needs its bytes
  }
  MarkDone(engine, slot, result, std::move(fault));
}

// How a range's report ended.
struct RangeEnd {
  PieceEnd end;  // whether a NUL at a line's start ended it
  bool last;     // its lines end the input
  int error;     // errno of a failed read; 0 if none failed
};

// Reads the range from `begin` to `end` into `input` and reports its lines
// through the format; a long last line is read and reported after the
// others, so that running out of memory on it keeps their report (on a
// worker, once its piece is the one being written).
RangeEnd ReportRange(const Engine* engine, Worker* worker, std::size_t begin, std::size_t end,
                     TextBuffer* input, TextBuffer* line, TextBuffer* token, Report* report) {
  const StreamSource& source = engine->stream->source;
  const std::size_t readSize = engine->stream->readSize;
  RangeRead range = ReadRange(source, begin, end, readSize, input);
  std::size_t nextLine = 0;
  if (engine->format.reporter(engine->format.file, input,
                              TextPiece{0, input->length, 0, range.offset}, line, token, report,
                              &nextLine) == PieceEnd::NulAtStart) {
    return {PieceEnd::NulAtStart, false, 0};
  }
  if (range.longLineAfter && range.error == 0) {
    std::optional<LongLineTurn> turn;
    if (worker != nullptr && worker->writer) {
      // Ahead of the range it writes, the writer leaves a long line for
      // when this range is the one to write.
      FlushReport(report);
      throw PieceUnfinished{};
    }
    if (worker != nullptr) {
      turn.emplace(worker);
    }
    range = ReadLineAt(source, range.lineAt, readSize, input);
    if (worker != nullptr) {
      NoteLongLine(worker->engine, input->length);
    }
    const PieceEnd lineEnd = engine->format.reporter(engine->format.file, input,
                                                     TextPiece{0, input->length, 0, range.offset},
                                                     line, token, report, &nextLine);
    for (TextBuffer* buffer : {input, line, token}) {
      ReleaseIfLarge(buffer);
    }
    if (lineEnd == PieceEnd::NulAtStart) {
      return {PieceEnd::NulAtStart, false, 0};
    }
  }
  return {PieceEnd::Finished, range.lastLines, range.error};
}

// The slot's piece through its kind of work, on line and token buffers of
// the caller's: a task, a range read into `rangeInput`, or lines the claim
// read into its worker's input buffer.
PieceEnd ReportSlot(Engine* engine, Worker* worker, Slot* slot, TextBuffer* rangeInput,
                    TextBuffer* line, TextBuffer* token, Report* report) {
  if (engine->tasks != nullptr) {
    slot->taskEnd = engine->tasks->report(engine->tasks->context, slot->task, report);
    return PieceEnd::Finished;
  }
  if (engine->ranged) {
    const RangeEnd range = ReportRange(engine, worker, slot->rangeBegin, slot->rangeEnd, rangeInput,
                                       line, token, report);
    slot->last = range.last;
    slot->error = range.error;
    return range.end;
  }
  std::size_t nextLine = 0;
  return engine->format.reporter(engine->format.file, slot->worker->inputs[slot->input].Record(),
                                 slot->where, line, token, report, &nextLine);
}

void ReportPiece(Worker* worker) {
  Engine* engine = worker->engine;
  Report* report = worker->report.get();
  Slot* slot = worker->slot;
  InitReport(report, QueueReportBytes, worker);
  PieceResult result = PieceResult::Reported;
  std::exception_ptr fault;
  try {
    if (ReportSlot(engine, worker, slot, worker->inputs[slot->input].Record(),
                   worker->line.Record(), worker->token.Record(), report) == PieceEnd::NulAtStart) {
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
  // What was reported before the end or the failing point.  A block whose
  // bytes were given back may find no memory here: the piece is then tried
  // again on the calling thread, after the bytes of it already written.
  try {
    FlushReport(report);
  } catch (const std::bad_alloc&) {
    if (result != PieceResult::Fault) {
      result = PieceResult::OutOfMemory;
    }
  }
  ReleaseIfLarge(worker->line.Record());
  ReleaseIfLarge(worker->token.Record());
  FinishPiece(worker, result, std::move(fault));
}

void RunWorker(Worker* worker) {
  Engine* engine = worker->engine;
  try {
    while (ClaimPiece(worker)) {
      ReportPiece(worker);
    }
  } catch (const PieceAbandoned&) {
    // The writer has stopped; nothing of this worker's is wanted.
  } catch (const std::bad_alloc&) {
    // Its claim could not grow the input for a long line: the others, or
    // the calling thread, go on with it.
  }
  const std::scoped_lock lock(engine->mutex);
  --engine->running;
  engine->writerWake.notify_one();
}

void RunWorkerThread(void* worker) { RunWorker(static_cast<Worker*>(worker)); }

// Gives a written batch of blocks, all of one worker's, back to its pool.
void ReturnBlocks(Block* first, Block* last) {
  Worker* owner = first->owner;
  last->next = owner->pool;
  owner->pool = first;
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

// Frees the bytes of every block in the workers' pools and every input
// buffer that holds no piece: memory for a piece tried again after it ran
// out.  Those are touched only under the mutex, which the caller holds; a
// block is given bytes again when it is next used.
void FreePoolBytes(const Worker* worker) {
  for (Block* block = worker->pool; block != nullptr; block = block->next) {
    block->bytes.reset();
  }
}

void GiveBackIdleBuffers(Engine* engine) {
  if (engine->self != nullptr) {
    FreePoolBytes(engine->self.get());
  }
  for (const auto& worker : engine->workers) {
    FreePoolBytes(worker.get());
    for (const std::size_t input : worker->freeInputs) {
      ReleaseBuffer(worker->inputs[input].Record());
    }
  }
}

// The calling thread's line and token buffers, for a piece reported again
// and for the rest of the input once no worker is left.
struct HereBuffers {
  HeldBuffer line;
  HeldBuffer token;
  HeldBuffer input;
};

// A sink that drops the first `skip` bytes and puts the rest into `out`,
// counting them in `*written`.
struct SkippingSink {
  Report* out;
  std::size_t skip;
  std::size_t* written;
  bool failed = false;  // the output threw
};

void SkipThenPut(void* context, const char* bytes, std::size_t count) {
  auto* sink = static_cast<SkippingSink*>(context);
  const std::size_t dropped = std::min(count, sink->skip);
  sink->skip -= dropped;
  if (count > dropped) {
    try {
      Put(sink->out, bytes + dropped, count - dropped);
    } catch (...) {
      sink->failed = true;
      throw;
    }
    *sink->written += count - dropped;
  }
}

// The piece reported on the calling thread after the bytes of it already
// written.  False if memory runs out here too.
bool ReportAgainHere(Engine* engine, Slot* slot, HereBuffers* here, Report* out, bool* nulAtStart) {
  try {
    SkippingSink sink{out, slot->written, &slot->written};
    const auto report = std::make_unique_for_overwrite<Report>();
    InitReport(report.get(), SkipThenPut, &sink);
    // A range is read again, here: its worker's buffer may hold only part
    // of it.
    try {
      *nulAtStart = ReportSlot(engine, nullptr, slot, here->input.Record(), here->line.Record(),
                               here->token.Record(), report.get()) == PieceEnd::NulAtStart;
    } catch (const std::bad_alloc&) {
      // What came before the failing point is kept (and counted written).
      FlushReport(report.get());
      throw;
    } catch (...) {
      // The scanner's fault leaves after what came before it, as on one
      // thread; the output's own failure leaves as it is.
      if (!sink.failed) {
        FlushReport(report.get());
      }
      throw;
    }
    FlushReport(report.get());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Below this many workers the writer claims ranges ahead of the one it
// writes whenever it has nothing ready to write, its share of the scanning
// being worth more than the writing it puts off.  From here on it writes
// what many workers bring, and claims only the range it is to write next
// when none has claimed it (measured on C headers at 15 threads: claims
// ahead made the run about a twelfth slower).
constexpr std::size_t kWriterAheadBelow = 4;

// A sink straight to `out` for the range the writer writes next, which
// counts the bytes it passes.
struct CountingSink {
  Report* out;
  std::size_t* passed;
  bool failed;  // the output threw
};

void PutCounted(void* context, const char* bytes, std::size_t count) {
  auto* sink = static_cast<CountingSink*>(context);
  try {
    // A full buffer goes out as it is, as a worker's full block does.
    FlushReport(sink->out);
    sink->out->sink(sink->out->context, bytes, count);
  } catch (...) {
    sink->failed = true;
    throw;
  }
  *sink->passed += count;
}

// Whether the writer is to claim the next range itself: it has nothing
// ready to write (the piece to write next is reported on, with no block
// queued), and a range may be claimed.  The caller holds the mutex.
bool WriterClaims(const Engine* engine) {
  if (engine->self == nullptr || !RoomToClaim(engine, engine->claimed) ||
      ClaimsEnded(engine, engine->claimed)) {
    return false;
  }
  const Slot& next = engine->ring[engine->writing % engine->ring.size()];
  const bool claimed = next.claimed && next.piece == engine->writing;
  return !claimed ||
         (engine->plan.workers < kWriterAheadBelow && next.head == nullptr && !next.done);
}

// The writer claims the next range and reports it: straight to `out` when
// it is the one to write next, else into its own blocks, as a worker
// does, which it writes when the range's turn comes.  Ahead of its turn,
// the range's report stops (Unfinished) rather than wait on the writer
// itself: for a block, or for a long line's turn; the rest is then
// reported when its turn comes, after the bytes already queued.  The
// caller holds the mutex, released meanwhile.
void RunWritersRange(Engine* engine, HereBuffers* here, Report* out,
                     std::unique_lock<std::mutex>* lock) {
  Worker* self = engine->self.get();
  Slot* slot = TakeRange(engine, self, 0);
  const bool next = slot->piece == engine->writing;
  lock->unlock();
  PieceResult result = PieceResult::Reported;
  std::size_t passed = 0;
  CountingSink direct{out, &passed, false};
  std::exception_ptr fault;
  Report* report = self->report.get();
  if (next) {
    InitReport(report, PutCounted, &direct);
  } else {
    InitReport(report, QueueReportBytes, self);
  }
  try {
    if (ReportSlot(engine, next ? nullptr : self, slot, here->input.Record(), here->line.Record(),
                   here->token.Record(), report) == PieceEnd::NulAtStart) {
      result = PieceResult::NulAtStart;
    }
    FlushReport(report);
  } catch (const PieceUnfinished&) {
    result = PieceResult::Unfinished;
  } catch (const std::bad_alloc&) {
    // What was reported before the failing point is kept: the range is
    // tried again after it.
    result = PieceResult::OutOfMemory;
    try {
      FlushReport(report);
    } catch (const std::bad_alloc&) {
      // A block found no memory: the try again reports it.
    } catch (const PieceUnfinished&) {
      // No block left: the same.
    }
  } catch (...) {
    if (direct.failed) {
      throw;  // the output's own failure ends the run now, as on one thread
    }
    // The scanner's fault leaves once what came before it is written.
    result = PieceResult::Fault;
    fault = std::current_exception();
    try {
      FlushReport(report);
    } catch (const PieceUnfinished&) {
      // No room for what came before it: the range is reported again in
      // its turn, and meets the fault there.
      result = PieceResult::Unfinished;
      fault = nullptr;
    }
  }
  ReleaseIfLarge(here->line.Record());
  ReleaseIfLarge(here->token.Record());
  lock->lock();
  slot->written += passed;
  MarkDone(engine, slot, result, std::move(fault));
}

// Writes the slot's queued blocks with the lock free and gives them back.
void WriteQueued(Slot* slot, Report* out, std::unique_lock<std::mutex>* lock) {
  Block* first = slot->head;
  Block* last = slot->tail;
  slot->head = nullptr;
  slot->tail = nullptr;
  slot->queued = 0;
  lock->unlock();
  std::size_t written = 0;
  for (const Block* block = first;; block = block->next) {
    WriteBlock(out, block);
    written += block->used;
    if (block == last) {
      break;
    }
  }
  lock->lock();
  slot->written += written;
  ReturnBlocks(first, last);
}

// The rest of a piece that did not end, reported here after the bytes of
// it already written: the writer's own range stopped ahead of its turn
// (Unfinished), or a piece that ran out of memory.  For the second, or when
// the first runs out here, no claim goes on meanwhile, and what idle
// workers hold is given back first: the try has what one thread would
// have.  False when memory runs out even so.  The caller holds the mutex,
// released meanwhile.
bool ReportRestHere(Engine* engine, Slot* slot, HereBuffers* here, Report* out, PieceResult result,
                    bool* nulAtStart, std::unique_lock<std::mutex>* lock) {
  if (result == PieceResult::Unfinished) {
    lock->unlock();
    const bool reported = ReportAgainHere(engine, slot, here, out, nulAtStart);
    lock->lock();
    if (reported) {
      return true;
    }
  }
  engine->paused = true;
  GiveBackIdleBuffers(engine);
  lock->unlock();
  const bool reported = ReportAgainHere(engine, slot, here, out, nulAtStart);
  lock->lock();
  engine->paused = false;
  engine->slotFree.notify_all();
  return reported;
}

// Whether the caller lets the writer go on (always, without a poll); its
// poll is called without the mutex, which the workers need meanwhile.
bool CallerGoesOn(Engine* engine, std::unique_lock<std::mutex>* lock, bool waited) {
  if (engine->poll == nullptr) {
    return true;
  }
  lock->unlock();
  const bool going = KeepGoing(engine->poll, waited);
  lock->lock();
  return going;
}

// Waits for `ready`; with a caller to poll, waking every kPollInterval to
// poll it.  False when it asked to stop.
template <class Ready>
bool AwaitWriterWake(Engine* engine, std::unique_lock<std::mutex>* lock, const Ready& ready) {
  if (engine->poll == nullptr) {
    engine->writerWake.wait(*lock, ready);
    return true;
  }
  while (!engine->writerWake.wait_for(*lock, kPollInterval, ready)) {
    if (!CallerGoesOn(engine, lock, true)) {
      return false;
    }
  }
  return true;
}

// The calling thread's part: every piece's blocks, in order, to `out`.
// Before it waits on a stream that may keep it waiting, what it has goes
// out, so that a slow pipe's report keeps up with it.
WriterEnd WriteInOrder(Engine* engine, HereBuffers* here, Report* out, std::exception_ptr* fault) {
  std::unique_lock lock(engine->mutex);
  for (;;) {
    if (!CallerGoesOn(engine, &lock, false)) {
      return WriterEnd::Stopped;
    }
    const std::size_t index = engine->writing;
    Slot* slot = SlotOf(engine, index);
    const auto ready = [engine, slot, index] {
      const bool claimed = slot->claimed && slot->piece == index;
      return (claimed && (slot->head != nullptr || slot->done)) || WriterClaims(engine) ||
             (engine->claimed == index && (engine->allClaimed || engine->running == 0));
    };
    if (!ready() && (engine->stream == nullptr || engine->stream->source.mayWait) &&
        out->used > 0) {
      lock.unlock();
      FlushReport(out);
      lock.lock();
      continue;
    }
    if (!AwaitWriterWake(engine, &lock, ready)) {
      return WriterEnd::Stopped;
    }
    if (WriterClaims(engine)) {
      RunWritersRange(engine, here, out, &lock);
      continue;
    }
    if (!(slot->claimed && slot->piece == index)) {
      return engine->allClaimed ? WriterEnd::Complete : WriterEnd::TakeOver;
    }
    if (slot->head != nullptr) {
      WriteQueued(slot, out, &lock);
      continue;
    }
    switch (slot->result) {
      case PieceResult::Reported: break;
      case PieceResult::NulAtStart: return WriterEnd::EndedAtNul;
      case PieceResult::Fault: *fault = slot->fault; return WriterEnd::Complete;
      case PieceResult::Unfinished:
      case PieceResult::OutOfMemory: {
        bool nulAtStart = false;
        if (!ReportRestHere(engine, slot, here, out, slot->result, &nulAtStart, &lock)) {
          return WriterEnd::OutOfMemory;
        }
        if (nulAtStart) {
          return WriterEnd::EndedAtNul;
        }
        break;
      }
    }
    if (engine->tasks != nullptr) {
      lock.unlock();
      engine->tasks->end(engine->tasks->context, slot->task, slot->taskEnd);
      lock.lock();
    }
    if (slot->error != 0) {
      engine->error = slot->error;
      return WriterEnd::ReadFailed;
    }
    if (slot->last) {
      return WriterEnd::Complete;
    }
    slot->claimed = false;
    if (!engine->ranged) {
      // A piece of a long line gives its memory back once written.
      ReleaseIfLarge(slot->worker->inputs[slot->input].Record());
      ReturnInput(slot->worker, slot->input);
    }
    engine->writing = index + 1;
    engine->slotFree.notify_all();
  }
}

// Workers' threads; leaving the scope stops them all before joining any, so
// that none waits on one already gone.  The stop reaches workers waiting on
// a condition (the stop token) and those waiting in poll on an input (the
// stop signal).
struct WorkerThreads {
  std::stop_source stop;
  const StopSignal* signal;
  std::vector<std::unique_ptr<WorkerThread>> threads;

  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  WorkerThreads(std::stop_source source, const StopSignal* stopSignal)
      : stop(std::move(source)), signal(stopSignal) {}
  ~WorkerThreads() {
    stop.request_stop();
    signal->Raise();
    threads.clear();
  }
};

// While the engine runs, a wait for the stream's bytes ends at its stop
// too, and polls no caller: workers read it then, and only the calling
// thread may poll (the writer does).
struct StreamStop {
  InputStream* stream;
  int callers;       // the stream's own stop descriptor, given back at the end
  CallerPoll* poll;  // and its caller's poll

  StreamStop(InputStream* input, int stopFd)
      : stream(input),
        callers(input != nullptr ? input->source.stopFd : -1),
        poll(input != nullptr ? input->source.poll : nullptr) {
    if (stream != nullptr) {
      stream->source.stopFd = stopFd;
      stream->source.poll = nullptr;
    }
  }
  StreamStop(const StreamStop&) = delete;
  StreamStop& operator=(const StreamStop&) = delete;
  ~StreamStop() {
    if (stream != nullptr) {
      stream->source.stopFd = callers;
      stream->source.poll = poll;
    }
  }
};

// Makes the engine's workers and its ring; false when memory runs out.
bool BuildEngine(Engine* engine) {
  try {
    engine->ring = std::vector<Slot>(engine->plan.pieces);
    engine->workers.reserve(engine->plan.workers);
    for (std::size_t i = 0; i < engine->plan.workers; ++i) {
      auto worker = std::make_unique<Worker>();
      worker->engine = engine;
      worker->stop = engine->stop.get_token();
      worker->report = std::make_unique_for_overwrite<Report>();
      worker->blocks.reserve(engine->plan.blocksPerWorker);
      // One block made now: a worker that can make no more waits for it.
      worker->blocks.push_back(
          Block{nullptr, worker.get(), 0,
                std::make_unique_for_overwrite<char[]>(engine->plan.blockSize)});
      worker->pool = &worker->blocks.front();
      worker->inputs.resize(kPiecesPerWorker);
      worker->freeInputs.reserve(kPiecesPerWorker);
      for (std::size_t input = 0; input < kPiecesPerWorker; ++input) {
        worker->freeInputs.push_back(input);
      }
      engine->workers.push_back(std::move(worker));
    }
    if (engine->ranged) {
      auto self = std::make_unique<Worker>();
      self->engine = engine;
      self->stop = engine->stop.get_token();
      self->writer = true;
      self->report = std::make_unique_for_overwrite<Report>();
      self->blocks.reserve(engine->plan.blocksPerWorker);
      engine->self = std::move(self);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Starts the workers that the system lets start; the ones started do the work.
void StartWorkers(Engine* engine, WorkerThreads* threads) {
  try {
    threads->threads.reserve(engine->workers.size());
  } catch (const std::bad_alloc&) {
    return;
  }
  for (const auto& worker : engine->workers) {
    {
      const std::scoped_lock lock(engine->mutex);
      ++engine->running;
    }
    try {
      threads->threads.push_back(std::make_unique<WorkerThread>(RunWorkerThread, worker.get()));
    } catch (const std::exception&) {
      // No thread (std::system_error) or no memory for one: fewer workers.
      const std::scoped_lock lock(engine->mutex);
      --engine->running;
      return;
    }
  }
}

// A stream the caller stopped ends as a stop ends its wait.
ReportOutcome StopStream(InputStream* stream) {
  stream->state = StreamState::ReadFailed;
  stream->error = ECANCELED;
  return ReportOutcome::Stopped;
}

void FlushBeforeWait(void* report) { FlushReport(static_cast<Report*>(report)); }

// Whether the calling thread, reporting a stream that may keep it waiting,
// should hand the rest to workers: enough bytes have come, and more are
// there at once.
bool WorthWorkers(InputStream* stream, std::size_t threads, const ReportTuning& tuning) {
  return ThreadsWorthStarting(stream->bytesRead, threads, tuning, WorkKind::Stream) > 1 &&
         stream->source.mayWait && !ReadWouldWait(stream);
}

ReportOutcome ReportInParallel(InputStream* stream, PieceFormat format, std::size_t threads,
                               const ReportTuning& tuning, HereBuffers* here, Report* out,
                               std::size_t* nextLine, bool* takeOver);

// Where the input can be read at offsets and no line numbers are wanted,
// each worker reads its own ranges, and no read waits for another.
bool Ranged(const InputStream* stream, PieceFormat format) {
  return !format.countsLines && stream->source.readAt != nullptr && stream->bytesRead == 0;
}

// The stream read and reported on the calling thread, from line `nextLine`
// on, until it ends or, when it may wait and `threads` allow, workers are
// worth starting.
ReportOutcome ReportHere(InputStream* stream, PieceFormat format, std::size_t threads,
                         const ReportTuning& tuning, HereBuffers* here, Report* out,
                         std::size_t nextLine) {
  TextBuffer* input = here->input.Record();
  for (;;) {
    if (!KeepGoing(stream->source.poll)) {
      return StopStream(stream);
    }
    const std::size_t base = ReadWholeLines(stream, input, FlushBeforeWait, out);
    if (input->length > 0) {
      const TextPiece piece{0, input->length, nextLine, base};
      if (format.reporter(format.file, input, piece, here->line.Record(), here->token.Record(), out,
                          &nextLine) == PieceEnd::NulAtStart) {
        return ReportOutcome::EndedAtNul;
      }
    }
    if (StreamDone(stream)) {
      break;
    }
    if (WorthWorkers(stream, threads, tuning)) {
      // What a long line made this thread's buffers is not kept while the
      // workers read theirs.
      for (TextBuffer* buffer : {input, here->line.Record(), here->token.Record()}) {
        ReleaseIfLarge(buffer);
      }
      bool takeOver = false;
      const ReportOutcome outcome =
          ReportInParallel(stream, format, threads, tuning, here, out, &nextLine, &takeOver);
      if (!takeOver) {
        return outcome;
      }
      threads = 1;  // the workers could not go on: this thread does the rest
    }
  }
  return stream->state == StreamState::ReadFailed ? ReportOutcome::ReadFailed
                                                  : ReportOutcome::Complete;
}

// Starts the engine's workers and writes their reports in order on the
// calling thread, until the work ends or no worker is left (TakeOver, also
// when there is no memory for any).  The fault of a piece leaves here, once
// every worker has stopped.
WriterEnd RunEngine(Engine* engine, HereBuffers* here, Report* out) {
  engine->wakeAt = std::max<std::size_t>(engine->plan.blocksPerWorker / 2, 1);
  // Without a way to stop a worker waiting on an input, none starts.
  const StopSignal signal;
  if (signal.fd() < 0 || !BuildEngine(engine)) {
    return WriterEnd::TakeOver;
  }
  engine->stopFd = signal.fd();
  const StreamStop streamStop(engine->stream, signal.fd());
  std::exception_ptr fault;
  WriterEnd end = WriterEnd::TakeOver;
  {
    WorkerThreads threadsRunning(engine->stop, &signal);
    StartWorkers(engine, &threadsRunning);
    end = WriteInOrder(engine, here, out, &fault);
  }
  if (fault) {
    std::rethrow_exception(fault);
  }
  return end;
}

// The ranges no worker is left to read, read and reported on the calling
// thread, in order.
ReportOutcome ReportRangesHere(Engine* engine, HereBuffers* here, Report* out) {
  for (std::size_t begin = engine->rangeNext;; begin += engine->plan.pieceSize) {
    const RangeEnd range =
        ReportRange(engine, nullptr, begin, begin + engine->plan.pieceSize, here->input.Record(),
                    here->line.Record(), here->token.Record(), out);
    if (range.end == PieceEnd::NulAtStart) {
      return ReportOutcome::EndedAtNul;
    }
    if (range.error != 0) {
      engine->stream->state = StreamState::ReadFailed;
      engine->stream->error = range.error;
      return ReportOutcome::ReadFailed;
    }
    if (range.last) {
      break;
    }
  }
  return ReportOutcome::Complete;
}

ReportOutcome ReportInParallel(InputStream* stream, PieceFormat format, std::size_t threads,
                               const ReportTuning& tuning, HereBuffers* here, Report* out,
                               std::size_t* nextLine, bool* takeOver) {
  Engine engine;
  engine.stream = stream;
  engine.format = format;
  engine.nextLine = *nextLine;
  // The first range whose read meets the end ends the input there, wherever
  // that is: before the size seen at open for a file cut short, after it
  // for one grown since.
  engine.ranged = Ranged(stream, format);
  engine.plan = PlanFor(threads, engine.ranged ? WorkKind::Ranges : WorkKind::Stream, tuning,
                        format.perThread);
  engine.poll = stream->source.poll;
  const WriterEnd end = RunEngine(&engine, here, out);
  *takeOver = false;
  switch (end) {
    case WriterEnd::Stopped: return StopStream(stream);
    case WriterEnd::EndedAtNul: return ReportOutcome::EndedAtNul;
    case WriterEnd::OutOfMemory: return ReportOutcome::OutOfMemory;
    case WriterEnd::ReadFailed:
      stream->state = StreamState::ReadFailed;
      stream->error = engine.error;
      return ReportOutcome::ReadFailed;
    case WriterEnd::TakeOver:
      if (engine.ranged) {
        return ReportRangesHere(&engine, here, out);
      }
      *takeOver = true;
      *nextLine = engine.nextLine;
      return ReportOutcome::Complete;
    case WriterEnd::Complete: break;
  }
  return stream->state == StreamState::ReadFailed ? ReportOutcome::ReadFailed
                                                  : ReportOutcome::Complete;
}

}  // namespace

namespace {

// The input bytes a worker holds at most, besides its blocks.
std::size_t InputHeld(WorkKind kind, const ReportTuning& tuning) {
  const std::size_t piece = tuning.pieceSize + tuning.readSize;
  switch (kind) {
    case WorkKind::Ranges: return piece;
    case WorkKind::Stream: return kPiecesPerWorker * piece;
    case WorkKind::Tasks: break;
  }
  return 2 * tuning.readSize;  // a file's stream and the piece it is read into
}

// A range's report (about three times its bytes on C headers, 30 on braces)
// fills a few blocks; more than this many a worker only take fresh memory
// whose first touch costs more than the wait they would spare.
constexpr std::size_t kRangeBlocksMost = 16;

}  // namespace

ParallelPlan PlanFor(std::size_t threads, WorkKind kind, const ReportTuning& tuning,
                     std::size_t perThread) {
  const std::size_t wanted = std::clamp<std::size_t>(threads, 2, kMaxEngineThreads) - 1;
  const std::size_t blockSize = tuning.blockSize > 0 ? tuning.blockSize : kReportBufferSize;
  const std::size_t own = kReportBufferSize + InputHeld(kind, tuning) + perThread;
  // Where the writer claims ranges too, its report buffer and blocks are
  // the budget's, as a worker's are (its input is the calling thread's own).
  const std::size_t writers = kind == WorkKind::Ranges ? 1 : 0;
  const std::size_t fit = kWorkersBudget / (own + 2 * blockSize);
  const std::size_t workers = std::clamp<std::size_t>(fit > writers ? fit - writers : 0, 1, wanted);
  const std::size_t holders = workers + writers;
  const std::size_t left = kWorkersBudget - std::min(kWorkersBudget, holders * own);
  const std::size_t blocks =
      tuning.blocksPerWorker > 0
          ? tuning.blocksPerWorker
          : std::clamp<std::size_t>(left / (holders * blockSize), 2,
                                    kind == WorkKind::Ranges ? kRangeBlocksMost : ~std::size_t{0});
  return {workers, std::max<std::size_t>(tuning.pieceSize, 1), blockSize, blocks,
          holders * kPiecesPerWorker};
}

std::size_t ThreadsWorthStarting(std::size_t length, std::size_t threads,
                                 const ReportTuning& tuning, WorkKind kind) {
  // The writer claims ranges too, so two threads scan with two there.
  const std::size_t least = kind == WorkKind::Ranges
                                ? std::min(tuning.minimumThreads, kRangesMinimumThreads)
                                : tuning.minimumThreads;
  // A list's files are each reported whole, however long.
  const bool longEnough = kind == WorkKind::Tasks || length >= tuning.minimumLength;
  if (!longEnough || threads < std::max<std::size_t>(least, 2)) {
    return 1;
  }
  return threads;
}

ReportOutcome ReportTasks(const TaskList& tasks, std::size_t threads, Report* out) {
  threads = std::min(threads, kMaxEngineThreads);
  try {
    HereBuffers here;
    if (ThreadsWorthStarting(0, threads, {}, WorkKind::Tasks) > 1) {
      Engine engine;
      engine.tasks = &tasks;
      engine.plan = PlanFor(threads, WorkKind::Tasks, {}, tasks.perThread);
      engine.poll = tasks.poll;
      switch (RunEngine(&engine, &here, out)) {
        case WriterEnd::OutOfMemory: return ReportOutcome::OutOfMemory;
        case WriterEnd::Stopped: return ReportOutcome::Stopped;
        case WriterEnd::TakeOver: break;
        case WriterEnd::Complete:
        case WriterEnd::EndedAtNul:
        case WriterEnd::ReadFailed: return ReportOutcome::Complete;
      }
    }
    // On the calling thread alone, or the tasks no worker was left for.
    Task task{};
    task.poll = tasks.poll;
    while (KeepGoing(tasks.poll) && tasks.next(tasks.context, &task)) {
      const TaskEnd end = tasks.report(tasks.context, task, out);
      if (Stopped(tasks.poll)) {
        break;
      }
      tasks.end(tasks.context, task, end);
    }
  } catch (const std::bad_alloc&) {
    return ReportOutcome::OutOfMemory;
  }
  return Stopped(tasks.poll) ? ReportOutcome::Stopped : ReportOutcome::Complete;
}

ReportOutcome ReportStream(InputStream* stream, PieceFormat format, std::size_t threads,
                           Report* out, const ReportTuning& tuning) {
  stream->readSize = std::min(stream->readSize, std::max<std::size_t>(tuning.readSize, 1));
  threads = std::min(threads, kMaxEngineThreads);
  try {
    HereBuffers here;
    std::size_t nextLine = 1;
    const WorkKind kind = Ranged(stream, format) ? WorkKind::Ranges : WorkKind::Stream;
    if (ThreadsWorthStarting(stream->source.size, threads, tuning, kind) > 1) {
      bool takeOver = false;
      const ReportOutcome outcome =
          ReportInParallel(stream, format, threads, tuning, &here, out, &nextLine, &takeOver);
      if (!takeOver) {
        return Stopped(stream->source.poll) ? ReportOutcome::Stopped : outcome;
      }
      threads = 1;
    }
    const ReportOutcome outcome = ReportHere(stream, format, threads, tuning, &here, out, nextLine);
    return Stopped(stream->source.poll) ? ReportOutcome::Stopped : outcome;
  } catch (const std::bad_alloc&) {
    // On the calling thread, where no other could go on.
    return ReportOutcome::OutOfMemory;
  }
}

}  // namespace tokscan

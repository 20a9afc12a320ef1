#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "tokscan/text_buffer.h"

namespace tokscan {

// The caller's check (the facade's PollHook) as a run calls it, on the
// calling thread alone: every kPollInterval of a wait, and between pieces
// of work once that much has passed since the last call.  Once it asked to stop, it stays stopped
// and is called no more.
inline constexpr std::chrono::milliseconds kPollInterval{100};

struct CallerPoll {
  bool (*check)(void* context) = nullptr;  // false: stop
  void* context = nullptr;
  bool stopped = false;
  std::chrono::steady_clock::time_point due{};  // of the next call between pieces of work
};

// False once the caller asked to stop: calls the hook when it is due, or
// at once for `waited` (a wait of kPollInterval just ended).  Null: true.
bool KeepGoing(CallerPoll* poll, bool waited = false);

inline bool Stopped(const CallerPoll* poll) { return poll != nullptr && poll->stopped; }

// The input read as a stream: bytes are read in chunks into a buffer that is
// reused, and handed out as runs of whole lines, so that memory depends on
// the longest line, not on the input's size.  A line is handed out once its
// end has been read; the start of a line whose end has not arrived yet stays
// behind for the next run.  A CR read as the last byte so far stays behind
// too, until the next byte says whether it is the CR of a CR LF.
//
// The buffers pieces are read into are TextBuffers with a weaker invariant, which keeps
// each hand-over from clearing what the buffer held before: only the bytes
// from the content's end to the end of the next 32-byte chunk are zero
// (what a LineEndFinder and the CR LF test read past the content); further
// on they may hold earlier bytes.  So they are given only to the line loop
// (TokenizeText), which reads no further past the content, and to the
// stream's own functions, never to the buffer's operations that rely on
// zeros (ClearBuffer, AppendChar).  The line loop writes to them too: a
// line that needs the scanner's states has its end byte set to NUL while
// they scan it where it stands, and put back after.
//
// Pipes, FIFOs, terminals and character devices are read in order with
// read(2); a regular file may also be read at offsets with pread(2) (a
// source's `readAt`), in ranges on several threads.  Never by mapping, so a
// file cut short while it is read just ends sooner.

// Where a stream's bytes come from: read(2) on a descriptor, a text in
// memory, or a stand-in that puts faults in for the tests.  `read` has
// read(2)'s contract: the bytes read, 0 at the end, or -1 with errno set.
// `readAt`, where the source has one, has pread(2)'s contract: it reads at
// an offset, without moving the position `read` reads from.
struct StreamSource {
  ssize_t (*read)(void* context, void* into, std::size_t count);
  void* context;
  int fd;            // for a descriptor, which may then be polled; else -1
  bool mayWait;      // a read may wait for bytes (a pipe, a terminal)
  std::size_t size;  // a regular file's size when it was opened, a text's; else 0
  ssize_t (*readAt)(void* context, void* into, std::size_t count, std::size_t offset) = nullptr;
  // A descriptor that becomes readable when the reading must stop: a wait
  // for `fd` waits on it too, so that a stop reaches a reader blocked on a
  // pipe or a FIFO nobody opens; -1 for none.
  int stopFd = -1;
  // The caller's, where the calling thread reads: a wait for `fd` wakes to
  // call it, and its stop ends the wait as `stopFd` does; null for none.
  CallerPoll* poll = nullptr;
};

// The source for the open descriptor `*fd` (which must outlive the stream),
// read with read(2).
StreamSource DescriptorSource(int* fd);

// The source for a text in memory (`*text` must outlive the stream).
struct MemoryText {
  const unsigned char* bytes;
  std::size_t size;
  std::size_t at;  // bytes already read
};
StreamSource MemorySource(MemoryText* text);

// A source that counts the bytes its reads give into `*read`, for a status
// line, which reads it from another thread (`*counted` must outlive the
// stream).
struct CountedSource {
  StreamSource inner;
  std::atomic<std::uint64_t>* read;
};
StreamSource CountingSource(CountedSource* counted);

enum class StreamState {
  Open,        // more bytes may come
  Ended,       // a read gave the end of the input
  ReadFailed,  // a read failed; what came before it is the input
};

struct InputStream {
  StreamSource source;        // read only; a descriptor is not closed by the stream
  StreamState state;          // whether more bytes may come
  int error;                  // errno of the failed read, for ReadFailed
  std::size_t readSize;       // the most bytes one read asks for
  TextBuffer carry;           // bytes read after the last line handed out
  std::size_t carrySearched;  // of them, those known to hold no line end
  std::size_t searched;       // bytes of the piece being read already searched for line ends
  std::size_t wholeEnd;       // just after the last line end found in them; 0 for none
  std::size_t offset;         // input offset of the first byte not handed out
  std::size_t bytesRead;      // every byte read so far
};

// Read size.  A chunk of 128 KiB stays in the second-level cache while its
// lines are reported; smaller reads cost more calls.
inline constexpr std::size_t kStreamReadSize = std::size_t{128} << 10;

// Starts a stream over `source`, reading `readSize` bytes at most at a time.
// Allocates its buffer.
void InitStream(InputStream* stream, StreamSource source, std::size_t readSize = kStreamReadSize);

// Releases its buffer; a descriptor stays open.
void FreeStream(InputStream* stream);

// A piece is read in three steps, into a buffer of the caller's, which a
// reader reuses so that reads go into memory its own cache holds:
//
//   StartPiece(stream, into);                    // the carried bytes first
//   while (... ReadMore(stream, into, ...)) ...  // until WholeLinesEnd > 0
//   offset = EndPiece(stream, into);             // the whole lines stay in `into`
//
// `into` holds the stream's invariant (above) from StartPiece on.

// Empties `into` and puts the bytes carried from the last piece in it.
void StartPiece(InputStream* stream, TextBuffer* into);

// Reads once into `into`, at most `readSize` bytes, growing it when a line
// fills it.  `beforeWait`, when given, is called before a read that would
// wait for bytes to arrive, so that what was reported so far goes out
// first.  A descriptor that may wait is polled until a byte (or its end) is
// there before it is read, so a non-blocking one is waited on, never taken
// for a failure, and a FIFO opened before any writer is not taken for
// ended; a stop (the source's `stopFd`, or its `poll`) ends the wait as a
// read failure with ECANCELED.  False once the stream is no longer Open.
bool ReadMore(InputStream* stream, TextBuffer* into, void (*beforeWait)(void*), void* context);

// Where the whole lines read into `into` end: just after the last line end
// (a CR as the last byte read counts only once the stream has ended), or at
// its length once the stream is no longer Open; 0 when no line is whole
// yet.  Looks only at bytes it has not looked at before, so a line read in
// many chunks is searched once.
std::size_t WholeLinesEnd(InputStream* stream, const TextBuffer* into);

// Ends the piece after its whole lines: the bytes after them are carried to
// the next piece.  Returns the input offset of the piece's first byte.
// What is carried is mostly less than a read, for which the carry has room.
std::size_t EndPiece(InputStream* stream, TextBuffer* into);

// The three steps for one reader alone: the next whole lines into `into`
// (all that is left once the stream has ended; none only then), reading as
// often as a line needs.  Returns their input offset.
std::size_t ReadWholeLines(InputStream* stream, TextBuffer* into, void (*beforeWait)(void*),
                           void* context);

// Gives every byte read into `into` back to the stream, for the next piece
// (after a failure while reading it): the blocks are swapped, so nothing is
// allocated.
void AbandonPiece(InputStream* stream, TextBuffer* into);

// Whether ReadMore would wait: a descriptor that may wait with no byte
// ready to read (and no stop).
bool ReadWouldWait(const InputStream* stream);

// Reading at offsets, for a regular file or a text, by several readers at
// once: each reads the lines that begin in its range of the input, finishing
// the last of them past the range's end and skipping one that began before
// its start, so the ranges' lines are the input's lines, each once.  (A
// line begins at 0 and after each line end: after an LF, and after a CR
// that no LF follows.)

struct RangeRead {
  std::size_t offset;  // input offset of the lines' first byte
  bool lastLines;      // a read met the input's end: nothing after them is the input's
  int error;           // errno of a failed read; 0 if none failed
  bool longLineAfter;  // the range's last line is long: ReadLineAt reads it
  std::size_t lineAt;  // where it begins, for longLineAfter
};

// Reads the lines that begin in [begin, end) of `source` (which must have
// `readAt`) into `into`, which ends up holding exactly them, with the
// stream's invariant; none, when no line begins there.  A last line that
// runs on for more than a few KiB past the range's end is left out, with
// `longLineAfter` (so that the lines before it are reported first and it
// can be read on its own, at the start of a buffer).  After a read that
// fails, `into` holds what was read before the failing point.
RangeRead ReadRange(const StreamSource& source, std::size_t begin, std::size_t end,
                    std::size_t readSize, TextBuffer* into);

// Reads the line that begins at `offset` into `into`, to its end.
RangeRead ReadLineAt(const StreamSource& source, std::size_t offset, std::size_t readSize,
                     TextBuffer* into);

// Opens `path` for reading, as the stream reads it: the descriptor, or -1
// with errno set.  Opened non-blocking, so that the open of a FIFO nobody
// writes to returns at once and the wait is ReadMore's, which a stop ends.
int OpenInput(const char* path);

// A stream whose buffer is released however its scan ends.
struct StreamOf {
  InputStream stream{};

  explicit StreamOf(StreamSource source) { InitStream(&stream, source); }
  StreamOf(const StreamOf&) = delete;
  StreamOf& operator=(const StreamOf&) = delete;
  ~StreamOf() { FreeStream(&stream); }
};

// No byte carried, and none to come.
inline bool StreamDone(const InputStream* stream) {
  return stream->state != StreamState::Open && stream->carry.length == 0;
}

}  // namespace tokscan

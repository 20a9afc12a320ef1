#include "input/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "lines/line_ends.h"

namespace tokscan {
namespace {

// The pipe buffer asked for (Linux lets anyone have up to 1 MiB).
constexpr int kPipeSize = 1 << 20;

// Linux moves at most about 2 GiB per read anyway.
constexpr std::size_t kMaxRead = std::size_t{1} << 30;

ssize_t ReadRetrying(const InputStream* stream, void* into, std::size_t count) {
  ssize_t got = 0;
  do {
    got = stream->source.read(stream->source.context, into, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

ssize_t ReadDescriptor(void* context, void* into, std::size_t count) {
  return ::read(*static_cast<const int*>(context), into, count);
}

ssize_t ReadDescriptorAt(void* context, void* into, std::size_t count, std::size_t offset) {
  if (offset > static_cast<std::size_t>(std::numeric_limits<off_t>::max())) {
    return 0;  // past any file's end
  }
  return ::pread(*static_cast<const int*>(context), into, count, static_cast<off_t>(offset));
}

// A text's bytes from `offset` on; the position `ReadMemory` reads from
// counts as the text's start.
ssize_t ReadMemoryAt(void* context, void* into, std::size_t count, std::size_t offset) {
  const auto* text = static_cast<const MemoryText*>(context);
  const std::size_t size = text->size - text->at;
  if (offset >= size) {
    return 0;
  }
  const std::size_t got = std::min(count, size - offset);
  std::memcpy(into, text->bytes + text->at + offset, got);
  return static_cast<ssize_t>(got);
}

ssize_t ReadMemory(void* context, void* into, std::size_t count) {
  auto* text = static_cast<MemoryText*>(context);
  const std::size_t got = std::min(count, text->size - text->at);
  if (got > 0) {
    std::memcpy(into, text->bytes + text->at, got);
  }
  text->at += got;
  return static_cast<ssize_t>(got);
}

// The searches for a line end go through windows of this many bytes, each
// searched for LF and for CR with the C library's vectorised search, so
// that a miss of one never searches past the window where the other was
// found: every byte is looked at a bounded number of times.
constexpr std::size_t kSearchWindow = std::size_t{4} << 10;

// The index of the first CR or LF in [from, to), or `to`.
std::size_t FirstLineEndIn(const unsigned char* bytes, std::size_t from, std::size_t to) {
  while (from < to) {
    const std::size_t count = std::min(kSearchWindow, to - from);
    const unsigned char* window = bytes + from;
    const auto* lineFeed = static_cast<const unsigned char*>(std::memchr(window, kLineFeed, count));
    const std::size_t upTo =
        lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - window) : count;
    const auto* carriageReturn =
        static_cast<const unsigned char*>(std::memchr(window, kCarriageReturn, upTo));
    if (carriageReturn != nullptr) {
      return from + static_cast<std::size_t>(carriageReturn - window);
    }
    if (lineFeed != nullptr) {
      return from + upTo;
    }
    from += count;
  }
  return to;
}

// The index just past the last CR or LF in [from, to), or `from`.
std::size_t AfterLastLineEndIn(const unsigned char* bytes, std::size_t from, std::size_t to) {
  while (to > from) {
    const std::size_t count = std::min(kSearchWindow, to - from);
    const unsigned char* window = bytes + to - count;
    const auto* lineFeed = static_cast<const unsigned char*>(memrchr(window, kLineFeed, count));
    const std::size_t past =
        lineFeed != nullptr ? static_cast<std::size_t>(lineFeed - window) + 1 : 0;
    const auto* carriageReturn =
        static_cast<const unsigned char*>(memrchr(window + past, kCarriageReturn, count - past));
    if (carriageReturn != nullptr) {
      return to - count + static_cast<std::size_t>(carriageReturn - window) + 1;
    }
    if (lineFeed != nullptr) {
      return to - count + past;
    }
    to -= count;
  }
  return from;
}

// Zeroes the buffer's bytes from its length to the end of the 32-byte chunk
// after the one holding it, all that a line-end finder or the CR LF test
// reads past the content (line_ends.h).
void ZeroWindow(TextBuffer* buffer) {
  const std::size_t windowEnd = buffer->length / kLineEndChunk * kLineEndChunk + kLineEndChunk;
  std::memset(buffer->data + buffer->length, 0,
              std::min(windowEnd, buffer->capacity) - buffer->length);
}

// The room a read goes into: at least a read's worth, or what is left of the
// buffer when that is plenty.  A line that fills the buffer doubles it.
void MakeRoom(const InputStream* stream, TextBuffer* into) {
  if (BufferRoom(into) < std::max<std::size_t>(stream->readSize / 2, 1)) {
    EnsureRoom(into, stream->readSize);
  }
}

}  // namespace

StreamSource DescriptorSource(int* fd) {
  struct stat info {};
  const bool known = ::fstat(*fd, &info) == 0;
  const bool regular = known && S_ISREG(info.st_mode);
#ifdef F_SETPIPE_SZ
  if (known && S_ISFIFO(info.st_mode)) {
    // A pipe's default 64 KiB make the writer and the reader take turns
    // every 64 KiB; a larger one lets each go on longer.  Only a request:
    // where the system refuses, the pipe stays as it is.
    (void)::fcntl(*fd, F_SETPIPE_SZ, kPipeSize);
  }
#endif
  const std::size_t size = regular && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  return {ReadDescriptor, fd, *fd, !regular, size, regular ? ReadDescriptorAt : nullptr};
}

StreamSource MemorySource(MemoryText* text) {
  return {ReadMemory, text, -1, false, text->size - text->at, ReadMemoryAt};
}

namespace {

ssize_t Counted(const CountedSource* counted, ssize_t got) {
  if (got > 0) {
    counted->read->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
  }
  return got;
}

ssize_t ReadCounted(void* context, void* into, std::size_t count) {
  const auto* counted = static_cast<const CountedSource*>(context);
  return Counted(counted, counted->inner.read(counted->inner.context, into, count));
}

ssize_t ReadCountedAt(void* context, void* into, std::size_t count, std::size_t offset) {
  const auto* counted = static_cast<const CountedSource*>(context);
  return Counted(counted, counted->inner.readAt(counted->inner.context, into, count, offset));
}

}  // namespace

StreamSource CountingSource(CountedSource* counted) {
  StreamSource source = counted->inner;
  source.read = ReadCounted;
  source.context = counted;
  if (source.readAt != nullptr) {
    source.readAt = ReadCountedAt;
  }
  return source;
}

void InitStream(InputStream* stream, StreamSource source, std::size_t readSize) {
  // A small file is read whole by one read and its end by the next, into
  // buffers its own size: a list of many small files then takes the same
  // few heap blocks again and again, rather than fresh pages for each.
  if (source.size > 0 && source.size < readSize) {
    readSize = source.size + 1;
  }
  readSize = std::max<std::size_t>(readSize, 1);
  *stream = InputStream{source, StreamState::Open, 0, readSize, {}, 0, 0, 0, 0, 0};
  InitBuffer(&stream->carry);
  try {
    EnsureRoom(&stream->carry, readSize);
  } catch (...) {
    FreeBuffer(&stream->carry);
    throw;
  }
}

int OpenInput(const char* path) {
  int fd = 0;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void FreeStream(InputStream* stream) { FreeBuffer(&stream->carry); }

void StartPiece(InputStream* stream, TextBuffer* into) {
  const std::size_t carried = stream->carry.length;
  into->length = 0;
  if (carried > stream->readSize) {
    // The start of a long line: its block is handed over rather than copied,
    // and the carry takes the other one.
    std::swap(stream->carry, *into);
    try {
      EnsureRoom(&stream->carry, stream->readSize);
    } catch (...) {
      std::swap(stream->carry, *into);
      throw;
    }
  } else {
    EnsureRoom(into, carried + stream->readSize);
    CopyBytes(into->data, stream->carry.data, carried);
    into->length = carried;
    stream->carry.length = 0;
  }
  stream->searched = stream->carrySearched;
  stream->carrySearched = 0;
  stream->wholeEnd = 0;
}

namespace {

enum class Wait {
  Ready,     // a byte, the end or an error is there to read
  TimedOut,  // nothing yet
  Stopped,   // the stop descriptor is readable
};

// Polls the source's descriptor, beside its stop descriptor, for at most
// `milliseconds` (-1: as long as it takes).
Wait AwaitReadable(const InputStream* stream, int milliseconds) {
  if (!stream->source.mayWait || stream->source.fd < 0) {
    return Wait::Ready;
  }
  std::array<pollfd, 2> watched{
      {{stream->source.fd, POLLIN, 0}, {stream->source.stopFd, POLLIN, 0}}};
  const nfds_t count = stream->source.stopFd >= 0 ? 2 : 1;
  int got = 0;
  do {
    got = ::poll(watched.data(), count, milliseconds);
  } while (got < 0 && errno == EINTR && milliseconds < 0);
  if (got < 0) {
    // A signal ends a wait in steps as the step's end does, so that the
    // caller's poll sees it at once.
    return errno == EINTR ? Wait::TimedOut : Wait::Ready;  // else the read says what is wrong
  }
  if (count == 2 && watched[1].revents != 0) {
    return Wait::Stopped;
  }
  return got == 0 ? Wait::TimedOut : Wait::Ready;
}

// Waits for the source to be readable; before a wait that would not end at
// once, `beforeWait` is called.  A caller to poll is polled every
// kPollInterval of the wait.  False when stopped.
bool AwaitInput(const InputStream* stream, void (*beforeWait)(void*), void* context) {
  Wait wait = AwaitReadable(stream, 0);
  if (wait == Wait::TimedOut) {
    if (beforeWait != nullptr) {
      beforeWait(context);
    }
    CallerPoll* const poll = stream->source.poll;
    const int step = poll != nullptr ? static_cast<int>(kPollInterval.count()) : -1;
    while ((wait = AwaitReadable(stream, step)) == Wait::TimedOut) {
      if (!KeepGoing(poll, true)) {
        return false;
      }
    }
  }
  return wait != Wait::Stopped;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

bool KeepGoing(CallerPoll* poll, bool waited) {
  if (poll == nullptr) {
    return true;
  }
  if (!poll->stopped && poll->check != nullptr) {
    const auto now = std::chrono::steady_clock::now();
    if (waited || now >= poll->due) {
      poll->due = now + kPollInterval;
      poll->stopped = !poll->check(poll->context);
    }
  }
  return !poll->stopped;
}

bool ReadWouldWait(const InputStream* stream) { return AwaitReadable(stream, 0) == Wait::TimedOut; }

bool ReadMore(InputStream* stream, TextBuffer* into, void (*beforeWait)(void*), void* context) {
  if (stream->state != StreamState::Open) {
    return false;
  }
  MakeRoom(stream, into);
  TextBuffer* pending = into;
  const std::size_t room = BufferRoom(pending);
  const std::size_t want = std::min({room, stream->readSize, kMaxRead});
  // A descriptor that may wait is read once a poll says it can be; a
  // non-blocking one may still have nothing (another reader took it), and
  // is waited on again.
  const bool polled = stream->source.mayWait && stream->source.fd >= 0;
  ssize_t got = 0;
  for (;;) {
    if (polled && !AwaitInput(stream, beforeWait, context)) {
      stream->state = StreamState::ReadFailed;
      stream->error = ECANCELED;
      return false;
    }
    got = ReadRetrying(stream, pending->data + pending->length, want);
    if (got >= 0 || !polled || !WouldBlock(errno)) {
      break;
    }
  }
  if (got < 0) {
    stream->state = StreamState::ReadFailed;
    stream->error = errno;
    return false;
  }
  if (got == 0) {
    stream->state = StreamState::Ended;
    return false;
  }
  CommitBytes(pending, static_cast<std::size_t>(got));
  stream->bytesRead += static_cast<std::size_t>(got);
  return true;
}

std::size_t WholeLinesEnd(InputStream* stream, const TextBuffer* into) {
  const TextBuffer* pending = into;
  if (stream->state != StreamState::Open) {
    return pending->length;
  }
  // A CR as the last byte so far may be the first half of a CR LF: the line
  // it ends waits for the next byte.
  std::size_t end = pending->length;
  if (end > stream->searched && pending->data[end - 1] == kCarriageReturn) {
    --end;
  }
  // The last line end among the bytes not searched yet.
  if (end > stream->searched) {
    const std::size_t after = AfterLastLineEndIn(pending->data, stream->searched, end);
    if (after > stream->searched) {
      stream->wholeEnd = after;
    }
  }
  stream->searched = end;
  return stream->wholeEnd;
}

std::size_t EndPiece(InputStream* stream, TextBuffer* into) {
  const std::size_t count = WholeLinesEnd(stream, into);
  const std::size_t rest = into->length - count;
  // Mostly less than a read, for which the carry has room already.
  EnsureRoom(&stream->carry, rest);
  CopyBytes(stream->carry.data, into->data + count, rest);
  stream->carry.length = rest;
  // What is carried holds no line end, but for a CR as its last byte.
  stream->carrySearched =
      rest > 0 && stream->carry.data[rest - 1] == kCarriageReturn ? rest - 1 : rest;
  into->length = count;
  ZeroWindow(into);
  const std::size_t offset = stream->offset;
  stream->offset += count;
  return offset;
}

namespace {

// One pread into the room of `into`, whose first byte is at input offset
// `from`: true when bytes came; at the end or after a failure, false, with
// the failure's errno in `*error`.
bool ReadMoreAt(const StreamSource& source, std::size_t from, std::size_t readSize,
                TextBuffer* into, int* error) {
  if (BufferRoom(into) < readSize) {
    EnsureRoom(into, readSize);
  }
  ssize_t got = 0;
  do {
    got = source.readAt(source.context, into->data + into->length,
                        std::min({BufferRoom(into), readSize, kMaxRead}), from + into->length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    *error = errno;
    return false;
  }
  CommitBytes(into, static_cast<std::size_t>(got));
  return got > 0;
}

// What a range reads first past its end to finish its last line.
constexpr std::size_t kFirstExtension = std::size_t{4} << 10;

// The index of the first line-end byte at or after `at`, or the length.
std::size_t FindLineEndByte(const TextBuffer* buffer, std::size_t at) {
  return at < buffer->length ? FirstLineEndIn(buffer->data, at, buffer->length) : at;
}

// Where the line after the line end at index `at` begins, reading more when
// the byte after a CR is not read yet; at the end, after the CR.
std::size_t StartAfter(const StreamSource& source, std::size_t from, std::size_t readSize,
                       TextBuffer* into, std::size_t at, bool* ended, int* error) {
  if (into->data[at] == kCarriageReturn && at + 1 == into->length && !*ended) {
    *ended = !ReadMoreAt(source, from, std::min(readSize, kFirstExtension), into, error);
  }
  const bool crLf =
      into->data[at] == kCarriageReturn && at + 1 < into->length && into->data[at + 1] == kLineFeed;
  return at + 1 + static_cast<std::size_t>(crLf);
}

// Reads on past `at` until a line end that ends the line there is read,
// at most `most` bytes (all there is, for SIZE_MAX): the index where the
// next line begins, or none when no line end came within `most`.  At the
// end of the input the line ends there.
std::optional<std::size_t> FinishLine(const StreamSource& source, std::size_t from,
                                      std::size_t readSize, std::size_t most, TextBuffer* into,
                                      std::size_t at, bool* ended, int* error) {
  const std::size_t limit = most == SIZE_MAX ? SIZE_MAX : into->length + most;
  std::size_t more = std::min(kFirstExtension, readSize);
  for (;;) {
    const std::size_t lineEnd = FindLineEndByte(into, at);
    if (lineEnd < into->length) {
      return StartAfter(source, from, readSize, into, lineEnd, ended, error);
    }
    if (*ended) {
      return into->length;
    }
    if (into->length >= limit) {
      return std::nullopt;
    }
    // The rest of the line is mostly short: a little is read first, and
    // twice as much each time after, up to a read's size.
    at = into->length;
    *ended = !ReadMoreAt(source, from, std::min(more, limit - into->length), into, error);
    more = std::min(2 * more, readSize);
  }
}

// Where the line holding index `at` begins, `first` being a line's start
// at or before it.
std::size_t LineStartBefore(const TextBuffer* buffer, std::size_t first, std::size_t at) {
  return at > first ? AfterLastLineEndIn(buffer->data, first, at) : at;
}

RangeRead Keep(TextBuffer* into, std::size_t from, std::size_t first, std::size_t last, bool ended,
               int error) {
  // A read that met the end ends the input there, whether or not a line
  // begins before it: what a later range read may be from before a cut.
  const bool lastLines = ended && error == 0;
  if (first > 0) {
    std::memmove(into->data, into->data + first, last - first);
  }
  into->length = last - first;
  ZeroWindow(into);
  return {from + first, lastLines, error, false, 0};
}

}  // namespace

RangeRead ReadRange(const StreamSource& source, std::size_t begin, std::size_t end,
                    std::size_t readSize, TextBuffer* into) {
  // From the byte before the range, which says whether a line begins at its
  // start, to the byte after it, which says whether a CR at its end is a CR
  // LF's.
  const std::size_t from = begin == 0 ? 0 : begin - 1;
  into->length = 0;
  int error = 0;
  bool ended = false;
  while (!ended && from + into->length < end + 1) {
    ended =
        !ReadMoreAt(source, from, std::min(readSize, end + 1 - from - into->length), into, &error);
  }
  // The first line that begins in the range.
  std::size_t first = 0;
  if (begin > 0) {
    const std::size_t lineEnd = FindLineEndByte(into, 0);
    first = lineEnd == into->length
                ? lineEnd
                : StartAfter(source, from, readSize, into, lineEnd, &ended, &error);
  }
  if (from + first >= end || first >= into->length) {
    return Keep(into, from, first, first, ended, error);
  }
  // The last line that begins in the range, finished past its end, unless
  // it is long.
  const std::size_t at = std::min(end - 1 - from, into->length);
  const std::optional<std::size_t> last =
      FinishLine(source, from, readSize, kFirstExtension, into, at, &ended, &error);
  if (last) {
    return Keep(into, from, first, *last, ended, error);
  }
  const std::size_t lineStart = LineStartBefore(into, first, end - 1 - from);
  RangeRead lines = Keep(into, from, first, lineStart, false, error);
  lines.longLineAfter = true;
  lines.lineAt = from + lineStart;
  return lines;
}

RangeRead ReadLineAt(const StreamSource& source, std::size_t offset, std::size_t readSize,
                     TextBuffer* into) {
  into->length = 0;
  int error = 0;
  bool ended = false;
  const std::optional<std::size_t> last =
      FinishLine(source, offset, readSize, SIZE_MAX, into, 0, &ended, &error);
  return Keep(into, offset, 0, *last, ended, error);
}

std::size_t ReadWholeLines(InputStream* stream, TextBuffer* into, void (*beforeWait)(void*),
                           void* context) {
  StartPiece(stream, into);
  bool more = true;
  while (more && WholeLinesEnd(stream, into) == 0) {
    more = ReadMore(stream, into, beforeWait, context);
  }
  return EndPiece(stream, into);
}

void AbandonPiece(InputStream* stream, TextBuffer* into) {
  std::swap(stream->carry, *into);
  into->length = 0;
  ZeroWindow(into);
  stream->carrySearched = 0;
}

}  // namespace tokscan

#include "stream.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "line_ends.h"

namespace tokscan {
namespace {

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

ssize_t ReadMemory(void* context, void* into, std::size_t count) {
  auto* text = static_cast<MemoryText*>(context);
  const std::size_t got = std::min(count, text->size - text->at);
  if (got > 0) {
    std::memcpy(into, text->bytes + text->at, got);
  }
  text->at += got;
  return static_cast<ssize_t>(got);
}

bool IsLineEnd(unsigned char byte) { return byte == kCarriageReturn || byte == kLineFeed; }

// The room a read goes into: at least a read's worth, or what is left of the
// buffer when that is plenty.  A line that fills the buffer doubles it.
void MakeRoom(InputStream* stream) {
  if (BufferRoom(&stream->pending) < std::max<std::size_t>(stream->readSize / 2, 1)) {
    EnsureRoom(&stream->pending, stream->readSize);
  }
}

}  // namespace

StreamSource DescriptorSource(int* fd) {
  struct stat info {};
  const bool regular = ::fstat(*fd, &info) == 0 && S_ISREG(info.st_mode);
  const std::size_t size = regular && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  return {ReadDescriptor, fd, *fd, !regular, size};
}

StreamSource MemorySource(MemoryText* text) {
  return {ReadMemory, text, -1, false, text->size - text->at};
}

void InitStream(InputStream* stream, StreamSource source) {
  *stream = InputStream{source, StreamState::Open, 0, kStreamReadSize, {}, 0, 0, 0, 0};
  InitBuffer(&stream->pending);
  EnsureRoom(&stream->pending, stream->readSize);
}

void FreeStream(InputStream* stream) { FreeBuffer(&stream->pending); }

bool AwaitBytes(const InputStream* stream, int milliseconds) {
  if (!stream->source.mayWait || stream->source.fd < 0) {
    return true;
  }
  pollfd ready{stream->source.fd, POLLIN, 0};
  int got = 0;
  do {
    got = ::poll(&ready, 1, milliseconds);
  } while (got < 0 && errno == EINTR);
  return got != 0;  // a failed poll leaves it to the read to say
}

bool ReadWouldWait(const InputStream* stream) { return !AwaitBytes(stream, 0); }

bool ReadMore(InputStream* stream, void (*beforeWait)(void*), void* context) {
  if (stream->state != StreamState::Open) {
    return false;
  }
  MakeRoom(stream);
  if (beforeWait != nullptr && ReadWouldWait(stream)) {
    beforeWait(context);
  }
  TextBuffer* pending = &stream->pending;
  const std::size_t room = BufferRoom(pending);
  const std::size_t want = std::min({room, stream->readSize, kMaxRead});
  const ssize_t got = ReadRetrying(stream, pending->data + pending->length, want);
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

std::size_t WholeLinesEnd(InputStream* stream) {
  const TextBuffer* pending = &stream->pending;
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
  for (std::size_t at = end; at > stream->searched; --at) {
    if (IsLineEnd(pending->data[at - 1])) {
      stream->wholeEnd = at;
      break;
    }
  }
  stream->searched = end;
  return stream->wholeEnd;
}

std::size_t TakeLines(InputStream* stream, TextBuffer* lines) {
  const std::size_t count = WholeLinesEnd(stream);
  const std::size_t offset = stream->offset;
  const std::size_t rest = stream->pending.length - count;
  // The pending block becomes the lines' block; the lines' old block takes
  // the bytes after them, which are then cleared from the lines' block.  The
  // room is made first, so that running out of memory changes nothing.
  ClearBuffer(lines);
  EnsureRoom(lines, rest + stream->readSize);
  std::swap(stream->pending, *lines);
  AppendBytes(&stream->pending, lines->data + count, rest);
  std::memset(lines->data + count, 0, rest);
  lines->length = count;
  stream->offset += count;
  stream->wholeEnd = 0;
  // What stayed behind holds no line end, but for a CR as its last byte.
  stream->searched =
      rest > 0 && stream->pending.data[rest - 1] == kCarriageReturn ? rest - 1 : rest;
  return offset;
}

}  // namespace tokscan

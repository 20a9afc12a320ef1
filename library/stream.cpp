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
  const bool regular = ::fstat(*fd, &info) == 0 && S_ISREG(info.st_mode);
  const std::size_t size = regular && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  return {ReadDescriptor, fd, *fd, !regular, size};
}

StreamSource MemorySource(MemoryText* text) {
  return {ReadMemory, text, -1, false, text->size - text->at};
}

void InitStream(InputStream* stream, StreamSource source, std::size_t readSize) {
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

bool ReadMore(InputStream* stream, TextBuffer* into, void (*beforeWait)(void*), void* context) {
  if (stream->state != StreamState::Open) {
    return false;
  }
  MakeRoom(stream, into);
  if (beforeWait != nullptr && ReadWouldWait(stream)) {
    beforeWait(context);
  }
  TextBuffer* pending = into;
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
  for (std::size_t at = end; at > stream->searched; --at) {
    if (IsLineEnd(pending->data[at - 1])) {
      stream->wholeEnd = at;
      break;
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

void AbandonPiece(InputStream* stream, TextBuffer* into) {
  std::swap(stream->carry, *into);
  into->length = 0;
  ZeroWindow(into);
  stream->carrySearched = 0;
}

}  // namespace tokscan

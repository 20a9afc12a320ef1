#include "tokscan/text_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace tokscan {
namespace {

constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

// A fresh zeroed block.  calloc hands out untouched zero pages for large
// blocks, so capacity that is never written costs no resident memory.
unsigned char* AllocateZeroed(std::size_t size) {
  void* block = std::calloc(size, 1);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return static_cast<unsigned char*>(block);
}

}  // namespace

TextBuffer* InitBuffer(TextBuffer* buffer) {
  buffer->data = nullptr;
  buffer->length = 0;
  buffer->capacity = 0;
  return ReserveBuffer(buffer, kInitialCapacity);
}

TextBuffer* ReserveBuffer(TextBuffer* buffer, std::size_t size) {
  unsigned char* block = AllocateZeroed(size);
  std::free(buffer->data);
  buffer->data = block;
  buffer->capacity = size;
  buffer->length = 0;
  return buffer;
}

TextBuffer* GrowBuffer(TextBuffer* buffer, std::size_t extra) {
  if (extra > kMaxSize - buffer->capacity) {
    throw std::bad_alloc();
  }
  // A new zeroed block and a copy of the content, rather than realloc and a
  // memset of the new part: the bytes past the content are zero in both
  // blocks, and the new block's untouched pages stay out of memory.
  unsigned char* block = AllocateZeroed(buffer->capacity + extra);
  if (buffer->length > 0) {
    std::memcpy(block, buffer->data, buffer->length);
  }
  std::free(buffer->data);
  buffer->data = block;
  buffer->capacity += extra;
  return buffer;
}

std::size_t CapacityFor(std::size_t contentLength) {
  std::size_t capacity = kInitialCapacity;
  while (capacity <= contentLength) {
    if (capacity > kMaxSize / 2) {
      throw std::bad_alloc();
    }
    capacity *= 2;
  }
  return capacity;
}

TextBuffer* EnsureRoom(TextBuffer* buffer, std::size_t count) {
  if (count <= BufferRoom(buffer)) {
    return buffer;
  }
  if (count > kMaxSize - buffer->length) {
    throw std::bad_alloc();
  }
  return GrowBuffer(buffer, CapacityFor(buffer->length + count) - buffer->capacity);
}

TextBuffer* AppendChar(TextBuffer* buffer, int byte) {
  if (buffer->length >= buffer->capacity - 1) {
    GrowBuffer(buffer, buffer->capacity);
  }
  buffer->data[buffer->length] = static_cast<unsigned char>(byte);
  ++buffer->length;
  return buffer;
}

TextBuffer* AppendBytes(TextBuffer* buffer, const unsigned char* bytes, std::size_t count) {
  if (count == 0) {
    return buffer;
  }
  EnsureRoom(buffer, count);
  std::memcpy(buffer->data + buffer->length, bytes, count);
  buffer->length += count;
  return buffer;
}

TextBuffer* CommitBytes(TextBuffer* buffer, std::size_t count) {
  buffer->length += count;
  return buffer;
}

TextBuffer* ClearBuffer(TextBuffer* buffer) {
  if (buffer->length > 0) {
    std::memset(buffer->data, 0, buffer->length);
  }
  buffer->length = 0;
  return buffer;
}

std::size_t BufferStringLength(const TextBuffer* buffer) {
  return std::strlen(reinterpret_cast<const char*>(buffer->data));
}

void FreeBuffer(TextBuffer* buffer) {
  std::free(buffer->data);
  buffer->data = nullptr;
  buffer->capacity = 0;
  buffer->length = 0;
}

}  // namespace tokscan

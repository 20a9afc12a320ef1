#include "tokscan/text_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace tokscan {
namespace {

constexpr std::size_t kMaxSize = std::numeric_limits<std::size_t>::max();

// Blocks this large are asked to be backed by huge pages: the first touch of
// fresh memory (the kernel zeroing and mapping each page) is most of the
// cost of loading a large file, and huge pages cut it by half.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeBlock = 2 * kHugePage;

void AdviseHugePages(unsigned char* block, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // The whole huge pages inside the block.
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(block) % kHugePage;
  const std::size_t skip = misalignment == 0 ? 0 : kHugePage - misalignment;
  if (size > skip + kHugePage) {
    const std::size_t whole = (size - skip) / kHugePage * kHugePage;
    // Only advice: where the kernel declines, small pages serve.
    (void)::madvise(block + skip, whole, MADV_HUGEPAGE);
  }
#else
  (void)block;
  (void)size;
#endif
}

// Blocks from this size on are mapped straight from the system, so that
// growing one remaps its pages instead of copying them into a new block:
// a line or a token of gigabytes then grows without a second copy of
// itself, and without touching its pages again.  (Fresh mapped pages are
// zero, as calloc's are.)
constexpr std::size_t kMappedBlock = std::size_t{1} << 20;

bool IsMapped(std::size_t capacity) { return capacity >= kMappedBlock; }

// A fresh zeroed block.  calloc hands out untouched zero pages for large
// blocks, as a mapping does, so capacity that is never written costs no
// resident memory.
unsigned char* AllocateZeroed(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    throw std::bad_alloc();  // no object can be this large
  }
  void* block = nullptr;
  if (IsMapped(size)) {
    block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      throw std::bad_alloc();
    }
  } else {
    block = std::calloc(size, 1);
    if (block == nullptr) {
      throw std::bad_alloc();
    }
  }
  auto* bytes = static_cast<unsigned char*>(block);
  if (size >= kHugeBlock) {
    AdviseHugePages(bytes, size);
  }
  return bytes;
}

void ReleaseBlock(unsigned char* block, std::size_t capacity) {
  if (block == nullptr) {
    return;
  }
  if (IsMapped(capacity)) {
    (void)::munmap(block, capacity);
  } else {
    std::free(block);
  }
}

// A mapped block of `capacity` bytes grown to `size` in place or moved,
// its pages kept; null when the system refuses.
unsigned char* RemapBlock(unsigned char* block, std::size_t capacity, std::size_t size) {
#ifdef MREMAP_MAYMOVE
  void* moved = ::mremap(block, capacity, size, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : static_cast<unsigned char*>(moved);
#else
  (void)block;
  (void)capacity;
  (void)size;
  return nullptr;
#endif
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
  ReleaseBlock(buffer->data, buffer->capacity);
  buffer->data = block;
  buffer->capacity = size;
  buffer->length = 0;
  return buffer;
}

TextBuffer* GrowBuffer(TextBuffer* buffer, std::size_t extra) {
  if (extra > kMaxSize - buffer->capacity) {
    throw std::bad_alloc();
  }
  const std::size_t size = buffer->capacity + extra;
  if (IsMapped(buffer->capacity)) {
    // The pages move with the block; the new ones are zero.
    unsigned char* moved = RemapBlock(buffer->data, buffer->capacity, size);
    if (moved != nullptr) {
      buffer->data = moved;
      buffer->capacity = size;
      if (size >= kHugeBlock) {
        AdviseHugePages(moved, size);
      }
      return buffer;
    }
  }
  // A new zeroed block and a copy of the content, rather than realloc and a
  // memset of the new part: the bytes past the content are zero in both
  // blocks, and the new block's untouched pages stay out of memory.
  unsigned char* block = AllocateZeroed(size);
  if (buffer->length > 0) {
    std::memcpy(block, buffer->data, buffer->length);
  }
  ReleaseBlock(buffer->data, buffer->capacity);
  buffer->data = block;
  buffer->capacity = size;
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

TextBuffer* CommitBytes(TextBuffer* buffer, std::size_t count) {
  buffer->length += count;
  return buffer;
}

void FreeBuffer(TextBuffer* buffer) {
  ReleaseBlock(buffer->data, buffer->capacity);
  buffer->data = nullptr;
  buffer->capacity = 0;
  buffer->length = 0;
}

}  // namespace tokscan

#pragma once

// tokscan's headers are C++20 (std::endian, std::countr_zero, concepts).
// Every other tokscan header that needs it includes this one before any
// code of its own, so that a build in an older mode stops here first.
#if (defined(_MSVC_LANG) && _MSVC_LANG < 202002L) || (!defined(_MSVC_LANG) && __cplusplus < 202002L)
#error "tokscan's headers need C++20: compile with -std=c++20 or later"
#endif

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tokscan {

// The program's growable byte container: the pieces of input it reads, the
// line being scanned, the current token and the report's output.  It grows
// by doubling and keeps every byte past
// its content at zero, so `data` always reads as a NUL-terminated string and
// no terminator is ever written.  Scanners rely on that NUL as their sentinel.
//
// Invariants, from InitBuffer until FreeBuffer, as long as only the
// operations below change the record (and ReserveBuffer and GrowBuffer are
// given sizes that keep the capacity in the series, as the buffer's own
// calls do):
//   - capacity is 32 times a power of two (32, 64, 128, ...);
//   - length is at most capacity - 1;
//   - every byte from index length to capacity - 1 is zero.
// The content may itself hold NUL bytes: the string view then ends at the
// first of them while `length` still counts every appended byte.
//
// The operations and their users rely on the invariants without checking:
// ClearBuffer clears the first 32 bytes of a short content, BufferStringLength
// reads 8 bytes at a time, and the scanner reads aligned 16-byte chunks up to
// the one holding the NUL at index `length` (GetNextToken says exactly
// what).  A record made by hand holds none of them: over a block of another
// size, such as `{ptr, n, n + 1}` over a malloc block, those reads go past
// the block.
//
// The record is a plain local of the function that uses it and is passed by
// pointer; the block belongs to it and is released only by FreeBuffer.
// tokscan::Buffer (<tokscan/tokscan.h>) is the same record in an object that
// frees it in its destructor.
struct TextBuffer {
  unsigned char* data;   // the block, owned; null when the record holds none
  std::size_t length;    // bytes appended since the last ReserveBuffer or ClearBuffer
  std::size_t capacity;  // size of the block in bytes
};

inline constexpr std::size_t kInitialCapacity = 32;

// Every block comes from calloc, or from 1 MiB on from a mapping of its
// own, aligned for any object of fundamental alignment.  A reader that
// loads aligned chunks of `alignment` bytes need not test the block where
// that guarantee covers them (16 bytes on x86-64).
inline bool BlockIsAligned(const unsigned char* block, std::size_t alignment) {
  return alignment <= alignof(std::max_align_t) ||
         reinterpret_cast<std::uintptr_t>(block) % alignment == 0;
}

// Every operation that allocates throws std::bad_alloc when the block cannot
// be had (or its size would not fit in std::size_t); the record is then left
// as it was.

// Makes an empty buffer of kInitialCapacity bytes.
TextBuffer* InitBuffer(TextBuffer* buffer);

// Replaces the block with `size` zero bytes and empties the buffer.  A size
// outside the series 32, 64, 128, ... breaks the invariants.
TextBuffer* ReserveBuffer(TextBuffer* buffer, std::size_t size);

// Enlarges the block by `extra` zero bytes, keeping the content.  The
// capacity reached must be in the series, as it is when `extra` is the
// capacity itself.
TextBuffer* GrowBuffer(TextBuffer* buffer, std::size_t extra);

// Grows the block, doubling as often as needed, until `count` more bytes fit
// before the final zero byte.  The capacity reached is the one that appending
// those bytes one at a time would reach.
TextBuffer* EnsureRoom(TextBuffer* buffer, std::size_t count);

// Appends the low 8 bits of `byte`.
inline TextBuffer* AppendChar(TextBuffer* buffer, int byte) {
  if (buffer->length >= buffer->capacity - 1) {
    GrowBuffer(buffer, buffer->capacity);  // doubles it
  }
  buffer->data[buffer->length] = static_cast<unsigned char>(byte);
  ++buffer->length;
  return buffer;
}

// Bytes that can be written at data + length without growing, the final zero
// byte kept free.
inline std::size_t BufferRoom(const TextBuffer* buffer) {
  return buffer->capacity - 1 - buffer->length;
}

// Copies `count` bytes to `into`.  Most runs and lines are a few dozen bytes
// long: fixed-size copies, overlapping where the count is not their size,
// beat a call to memcpy.
inline void CopyBytes(unsigned char* into, const unsigned char* bytes, std::size_t count) {
  if (count > 32) {
    std::memcpy(into, bytes, count);
  } else if (count > 16) {
    std::memcpy(into, bytes, 16);
    std::memcpy(into + count - 16, bytes + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(into, bytes, 8);
    std::memcpy(into + count - 8, bytes + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(into, bytes, 4);
    std::memcpy(into + count - 4, bytes + count - 4, 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      into[i] = bytes[i];
    }
  }
}

// Appends `count` bytes; the buffer ends up as `count` AppendChar calls leave it.
inline TextBuffer* AppendBytes(TextBuffer* buffer, const unsigned char* bytes, std::size_t count) {
  if (count > BufferRoom(buffer)) {
    EnsureRoom(buffer, count);
  }
  CopyBytes(buffer->data + buffer->length, bytes, count);
  buffer->length += count;
  return buffer;
}

// Takes `count` bytes that were written straight into the room at
// data + length (by a read, say) as appended.  count <= BufferRoom.
TextBuffer* CommitBytes(TextBuffer* buffer, std::size_t count);

// Empties the buffer, keeping its block and capacity; every byte becomes
// zero.  Costs time in proportion to the content, not the capacity: the bytes
// past the content are zero already.
inline TextBuffer* ClearBuffer(TextBuffer* buffer) {
  if (buffer->length == 0) {
    return buffer;  // nothing but zeros: an empty line's token, say
  }
  if (buffer->length < kInitialCapacity) {
    // Every block has at least kInitialCapacity bytes: one fixed-size clear
    // is cheaper than a call for the short content of most tokens and lines.
    std::memset(buffer->data, 0, kInitialCapacity);
  } else {
    std::memset(buffer->data, 0, buffer->length);
  }
  buffer->length = 0;
  return buffer;
}

// Replaces the content with `count` bytes; the buffer ends up as ClearBuffer
// and then AppendBytes leave it.  Only the part of the old content that the
// new one does not cover is zeroed, so a line that follows a shorter one
// costs a copy and no clear.
inline TextBuffer* AssignBytes(TextBuffer* buffer, const unsigned char* bytes, std::size_t count) {
  if ((count | buffer->length) == 0) {
    return buffer;  // an empty line after an empty one
  }
  if (count >= buffer->capacity) {
    // It has to grow, which the capacity does only so often.
    ClearBuffer(buffer);
    return AppendBytes(buffer, bytes, count);
  }
  const std::size_t old = buffer->length;
  unsigned char* data = buffer->data;
  if (old > count) {
    // Zeroed before the copy, not after: a short old content whole, in
    // fixed-size stores; a long one from `count` on.
    if (old < kInitialCapacity) {
      std::memset(data, 0, kInitialCapacity);
    } else if (old < 2 * kInitialCapacity && buffer->capacity >= 2 * kInitialCapacity) {
      std::memset(data, 0, 2 * kInitialCapacity);
    } else {
      std::memset(data + count, 0, old - count);
    }
  }
  if (count > 32 && count <= 64) {
    // Four 16-byte copies, the last two ending at the last byte.
    std::memcpy(data, bytes, 16);
    std::memcpy(data + 16, bytes + 16, 16);
    std::memcpy(data + count - 32, bytes + count - 32, 16);
    std::memcpy(data + count - 16, bytes + count - 16, 16);
  } else {
    CopyBytes(data, bytes, count);
  }
  buffer->length = count;
  return buffer;
}

// Bytes before the first zero byte of the block; not `length`.
inline std::size_t BufferStringLength(const TextBuffer* buffer) {
  if constexpr (std::endian::native != std::endian::little) {
    return std::strlen(reinterpret_cast<const char*>(buffer->data));
  }
  // Eight bytes at a time.  The block's size is a multiple of 32 and it
  // holds a zero byte at `length`, so every word read up to the one holding
  // that zero lies inside the block.  The lowest byte the test flags is the
  // first zero byte (on a little-endian machine); flags above it may be
  // false but never matter.
  constexpr std::uint64_t kOnes = 0x0101010101010101U;
  constexpr std::uint64_t kHighs = 0x8080808080808080U;
  for (std::size_t at = 0;; at += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, buffer->data + at, sizeof word);
    const std::uint64_t zeros = (word - kOnes) & ~word & kHighs;
    if (zeros != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
    }
  }
}

// Releases the block; all three fields become zero or null.
void FreeBuffer(TextBuffer* buffer);

// The capacity a buffer holding `contentLength` bytes has: the smallest of
// the series 32, 64, 128, ... that is at least contentLength + 1.  Throws
// std::bad_alloc when there is none in std::size_t.
std::size_t CapacityFor(std::size_t contentLength);

}  // namespace tokscan

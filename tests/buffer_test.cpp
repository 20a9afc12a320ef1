#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tokscan/text_buffer.h"

namespace tokscan {
namespace {

// Owns a buffer for one test.
struct Buffer {
  TextBuffer b{};
  Buffer() { InitBuffer(&b); }
  ~Buffer() { FreeBuffer(&b); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

// Every byte from `from` to the end of the block is zero.
bool ZeroFrom(const TextBuffer& b, std::size_t from) {
  for (std::size_t i = from; i < b.capacity; ++i) {
    if (b.data[i] != 0) return false;
  }
  return true;
}

void ExpectInvariants(const TextBuffer& b) {
  EXPECT_GE(b.capacity, kInitialCapacity);
  EXPECT_EQ(b.capacity % kInitialCapacity, 0U);
  const std::size_t multiple = b.capacity / kInitialCapacity;
  EXPECT_EQ(multiple & (multiple - 1), 0U) << "capacity " << b.capacity;
  EXPECT_LT(b.length, b.capacity);
  EXPECT_TRUE(ZeroFrom(b, b.length));
}

TEST(TextBuffer, StartsEmptyWithThirtyTwoZeroBytes) {
  Buffer buf;
  EXPECT_EQ(buf.b.length, 0U);
  EXPECT_EQ(buf.b.capacity, 32U);
  EXPECT_TRUE(ZeroFrom(buf.b, 0));
  EXPECT_EQ(BufferStringLength(&buf.b), 0U);
}

// The capacity after k appends is the smallest of 32, 64, ... above k, and
// the invariants hold after every single append.
TEST(TextBuffer, GrowthSeries) {
  struct Case {
    std::size_t appends;
    std::size_t capacity;
  };
  const std::vector<Case> cases = {{0, 32},   {31, 32},   {32, 64},     {33, 64},     {63, 64},
                                   {64, 128}, {100, 128}, {1000, 1024}, {1023, 1024}, {1024, 2048}};
  for (const Case& c : cases) {
    Buffer buf;
    for (std::size_t i = 0; i < c.appends; ++i) {
      AppendChar(&buf.b, 'a' + static_cast<int>(i % 26));
      ASSERT_EQ(buf.b.length, i + 1);
      ASSERT_TRUE(ZeroFrom(buf.b, buf.b.length)) << "after append " << i + 1;
    }
    EXPECT_EQ(buf.b.capacity, c.capacity) << c.appends << " appends";
    EXPECT_EQ(CapacityFor(c.appends), c.capacity);
    ExpectInvariants(buf.b);
  }
}

TEST(TextBuffer, StoresTheLowEightBits) {
  Buffer buf;
  AppendChar(&buf.b, 0x1E9);
  AppendChar(&buf.b, -1);
  EXPECT_EQ(buf.b.data[0], 0xE9);
  EXPECT_EQ(buf.b.data[1], 0xFF);
}

TEST(TextBuffer, ZeroBytesCountInLengthButEndTheString) {
  Buffer buf;
  AppendChar(&buf.b, 'a');
  AppendChar(&buf.b, 0);
  AppendChar(&buf.b, 'b');
  EXPECT_EQ(buf.b.length, 3U);
  EXPECT_EQ(BufferStringLength(&buf.b), 1U);
}

// The string length is found eight bytes at a time: a NUL at every offset
// within and across words, and none at all (the length then), at sizes on
// both sides of each growth point.
TEST(TextBuffer, StringLengthFindsTheFirstZeroByte) {
  for (std::size_t length = 0; length <= 70; ++length) {
    Buffer plain;
    for (std::size_t i = 0; i < length; ++i)
      AppendChar(&plain.b, 0x80 + static_cast<int>(i));
    EXPECT_EQ(BufferStringLength(&plain.b), length);
    for (std::size_t nul = 0; nul < length; ++nul) {
      Buffer holed;
      for (std::size_t i = 0; i < length; ++i)
        AppendChar(&holed.b, i == nul ? 0 : 0x01);
      ASSERT_EQ(BufferStringLength(&holed.b), nul) << "length " << length;
    }
  }
}

TEST(TextBuffer, ClearZeroesTheContentAndKeepsTheBlock) {
  Buffer buf;
  for (int i = 0; i < 100; ++i)
    AppendChar(&buf.b, 'x');
  const unsigned char* block = buf.b.data;
  ClearBuffer(&buf.b);
  EXPECT_EQ(buf.b.length, 0U);
  EXPECT_EQ(buf.b.capacity, 128U);
  EXPECT_EQ(buf.b.data, block);
  EXPECT_TRUE(ZeroFrom(buf.b, 0));
  // A shorter content after a longer one leaves nothing of the old one.
  AppendChar(&buf.b, 'y');
  EXPECT_EQ(BufferStringLength(&buf.b), 1U);
  EXPECT_TRUE(ZeroFrom(buf.b, 1));
}

// Appending a run, or reading into the room and committing it, leaves the
// buffer exactly as the same bytes appended one at a time.
TEST(TextBuffer, RunsMatchSingleAppends) {
  for (std::size_t first : {0U, 5U, 31U, 32U}) {
    for (std::size_t run : {0U, 1U, 26U, 31U, 32U, 33U, 200U, 5000U}) {
      std::vector<unsigned char> bytes(first + run);
      for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
      Buffer single;
      for (unsigned char byte : bytes)
        AppendChar(&single.b, byte);
      Buffer runs;
      AppendBytes(&runs.b, bytes.data(), first);
      AppendBytes(&runs.b, bytes.data() + first, run);
      Buffer committed;
      AppendBytes(&committed.b, bytes.data(), first);
      EnsureRoom(&committed.b, run);
      ASSERT_GE(BufferRoom(&committed.b), run);
      std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end(),
                committed.b.data + committed.b.length);
      CommitBytes(&committed.b, run);
      for (const Buffer* other : {&runs, &committed}) {
        ASSERT_EQ(other->b.length, single.b.length);
        ASSERT_EQ(other->b.capacity, single.b.capacity) << first << " + " << run;
        ASSERT_EQ(std::string(other->b.data, other->b.data + other->b.capacity),
                  std::string(single.b.data, single.b.data + single.b.capacity));
      }
    }
  }
}

// Replacing the content, as the line loop does for every line, leaves the
// buffer exactly as a clear and an append do: over longer and shorter old
// contents, on both sides of the fixed-size clears and copies, and growing.
TEST(TextBuffer, AssignMatchesClearAndAppend) {
  const std::vector<std::size_t> lengths = {0,  0,  1,  3,  4,   7,   8,  16, 17, 31,
                                            32, 33, 63, 64, 65,  100, 40, 5,  0,  64,
                                            31, 2,  70, 0,  200, 1,   33, 60, 32, 0};
  std::vector<unsigned char> bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i * 13 + 7);
  for (std::size_t shift : {0U, 1U, 9U}) {
    Buffer assigned;
    Buffer appended;
    for (const std::size_t length : lengths) {
      AssignBytes(&assigned.b, bytes.data() + shift, length);
      ClearBuffer(&appended.b);
      AppendBytes(&appended.b, bytes.data() + shift, length);
      ASSERT_EQ(assigned.b.length, appended.b.length);
      ASSERT_EQ(assigned.b.capacity, appended.b.capacity) << "length " << length;
      ASSERT_EQ(std::string(assigned.b.data, assigned.b.data + assigned.b.capacity),
                std::string(appended.b.data, appended.b.data + appended.b.capacity))
          << "length " << length << " shift " << shift;
    }
  }
}

TEST(TextBuffer, FreeLeavesNothing) {
  TextBuffer b{};
  InitBuffer(&b);
  AppendChar(&b, 'x');
  FreeBuffer(&b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.length, 0U);
  EXPECT_EQ(b.capacity, 0U);
}

// Sizes beyond what std::size_t can hold are out of memory, not a wrap.
TEST(TextBuffer, ImpossibleSizesAreOutOfMemory) {
  Buffer buf;
  EXPECT_THROW(EnsureRoom(&buf.b, static_cast<std::size_t>(-1)), std::bad_alloc);
  EXPECT_THROW(GrowBuffer(&buf.b, static_cast<std::size_t>(-1) - 8), std::bad_alloc);
  EXPECT_THROW(CapacityFor(static_cast<std::size_t>(-1) / 2 + 1), std::bad_alloc);
  ExpectInvariants(buf.b);
  EXPECT_EQ(buf.b.capacity, 32U);
}

}  // namespace
}  // namespace tokscan

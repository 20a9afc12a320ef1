#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "load.h"
#include "tokscan/text_buffer.h"

namespace tokscan {
namespace {

using Bytes = std::vector<unsigned char>;

// Bytes of every value, zero among them, in no short repeating order, so a
// byte in the wrong place or left over from a slice shows.
Bytes SampleBytes(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245U + 12345U;
    byte = static_cast<unsigned char>(state >> 16);
  }
  return bytes;
}

bool WriteBytes(int fd, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t wrote = ::write(fd, bytes, count);
    if (wrote <= 0) {
      return false;
    }
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// A file in the temporary folder holding the given bytes, removed at the end.
class ScratchFile {
 public:
  explicit ScratchFile(const Bytes& bytes) {
    const char* folder = std::getenv("TMPDIR");
    path_ = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
            "/tokscan-load-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    EXPECT_GE(fd, 0) << "cannot make " << path_;
    EXPECT_TRUE(WriteBytes(fd, bytes.data(), bytes.size()));
    ::close(fd);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { ::unlink(path_.c_str()); }
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// A buffer that frees itself.
struct Text {
  TextBuffer b{};
  Text() { InitBuffer(&b); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { FreeBuffer(&b); }
};

// Checks the whole buffer: its content, its capacity and the zeros after it.
void ExpectText(const TextBuffer& text, const Bytes& content, std::size_t capacity) {
  ASSERT_EQ(text.length, content.size());
  ASSERT_EQ(text.capacity, capacity);
  EXPECT_TRUE(std::equal(content.begin(), content.end(), text.data)) << "content differs";
  const auto* past = std::find_if(text.data + text.length, text.data + text.capacity,
                                  [](unsigned char byte) { return byte != 0; });
  EXPECT_EQ(past, text.data + text.capacity)
      << "byte " << (past - text.data) << " past the content is not zero";
}

Bytes Prefix(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// A file of a few MiB, loaded by one thread and by several with slices from
// one byte up, gives the same buffer; a file below two slices is read in
// order whatever the thread count.
TEST(LoadFile, SlicesGiveTheSameBufferAsOneThread) {
  const Bytes bytes = SampleBytes((std::size_t{3} << 20) + 5);
  const ScratchFile file(bytes);
  Text one;
  ASSERT_EQ(LoadFile(file.path(), &one.b), LoadResult::Loaded);
  ExpectText(one.b, bytes, CapacityFor(bytes.size()));
  for (const std::size_t threads : {2U, 3U, 8U, 15U, 64U}) {
    for (const std::size_t minSlice : {std::size_t{1}, std::size_t{4096}, kMinLoadSlice}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, slices from " + std::to_string(minSlice));
      Text text;
      ASSERT_EQ(LoadFile(file.path(), &text.b, {.threads = threads, .minSlice = minSlice}),
                LoadResult::Loaded);
      ExpectText(text.b, bytes, one.b.capacity);
    }
  }
}

// Files of a byte or a few, more threads than bytes, and a text that already
// holds bytes: the slices land after them.
TEST(LoadFile, SmallFilesAndAnAppendedText) {
  for (const std::size_t size : {1U, 2U, 3U, 31U, 32U, 33U, 4097U}) {
    const Bytes bytes = SampleBytes(size);
    const ScratchFile file(bytes);
    for (const std::size_t threads : {1U, 2U, 7U, 64U}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
      Text text;
      const Bytes before = {'a', 'b', 'c'};
      AppendBytes(&text.b, before.data(), before.size());
      ASSERT_EQ(LoadFile(file.path(), &text.b, {.threads = threads, .minSlice = 1}),
                LoadResult::Loaded);
      Bytes whole = before;
      whole.insert(whole.end(), bytes.begin(), bytes.end());
      ExpectText(text.b, whole, CapacityFor(whole.size()));
    }
  }
}

// What the stand-in for pread below does; set before each load, read by the
// reading threads, which start after it is set.
struct Fault {
  enum class Kind { None, CutAndRefilled, FailAt, Truncate, Append } kind = Kind::None;
  std::size_t at = 0;        // the offset where the fault is
  std::size_t chunk = 0;     // most bytes one call returns; 0: no limit
  int truncateFd = -1;       // for Truncate and Append: a writable descriptor of the file
  Bytes appended;            // for Append
  std::mutex mutex;          // guards changed
  bool changed = false;      // Truncate and Append change the file once, before any read
  std::atomic<int> calls{};  // every few calls is interrupted
};
Fault fault;

// Truncates the file to `at` or appends to it, on the first call only;
// every other caller waits until it is done.
void ChangeFileOnce() {
  const std::lock_guard<std::mutex> lock(fault.mutex);
  if (fault.changed) {
    return;
  }
  fault.changed = true;
  if (fault.kind == Fault::Kind::Truncate) {
    EXPECT_EQ(::ftruncate(fault.truncateFd, static_cast<off_t>(fault.at)), 0);
  } else {
    EXPECT_GE(::lseek(fault.truncateFd, 0, SEEK_END), 0);
    EXPECT_TRUE(WriteBytes(fault.truncateFd, fault.appended.data(), fault.appended.size()));
  }
}

// pread with the fault in place.  Every third call fails with EINTR first,
// which the load must retry.
ssize_t FaultyReadAt(int fd, void* into, std::size_t count, off_t offset) {
  if (fault.calls.fetch_add(1) % 3 == 0) {
    errno = EINTR;
    return -1;
  }
  const auto start = static_cast<std::size_t>(offset);
  if (fault.chunk != 0) {
    count = std::min(count, fault.chunk);
  }
  switch (fault.kind) {
    case Fault::Kind::None: break;
    case Fault::Kind::CutAndRefilled:
      // The file was cut at `at` after the readers of the later slices were
      // done, and filled again before they looked: the reader that reaches
      // `at` finds the end of the file there.
      if (start == fault.at) {
        return 0;
      }
      if (start < fault.at) {
        count = std::min(count, fault.at - start);
      }
      break;
    case Fault::Kind::FailAt:
      if (start == fault.at) {
        errno = EIO;
        return -1;
      }
      if (start < fault.at) {
        count = std::min(count, fault.at - start);
      }
      break;
    case Fault::Kind::Truncate:
    case Fault::Kind::Append: ChangeFileOnce(); break;
  }
  return ::pread(fd, into, count, offset);
}

void SetFault(Fault::Kind kind, std::size_t at, std::size_t chunk) {
  fault.kind = kind;
  fault.at = at;
  fault.chunk = chunk;
  fault.changed = false;
  fault.calls = 0;
}

struct FaultCase {
  const char* name;
  Fault::Kind kind;
  std::size_t at;
  LoadResult result;
};

// A slice that ends early or fails ends the text there, as reading in order
// would: no zeros in its place, nothing of a later slice after it, and the
// bytes past the text zero.  Slices of a 100,000-byte file are 50,000 bytes
// with 2 threads, 14,285 or 14,286 with 7.
TEST(LoadFile, ASliceThatEndsEarlyEndsTheText) {
  constexpr std::size_t kSize = 100000;
  const Bytes bytes = SampleBytes(kSize);
  const ScratchFile file(bytes);
  const FaultCase cases[] = {
      {"no fault", Fault::Kind::None, 0, LoadResult::Loaded},
      {"cut in the first slice", Fault::Kind::CutAndRefilled, 1234, LoadResult::Loaded},
      {"cut at the start", Fault::Kind::CutAndRefilled, 0, LoadResult::Loaded},
      {"cut at the second slice", Fault::Kind::CutAndRefilled, 50000, LoadResult::Loaded},
      {"cut in a middle slice", Fault::Kind::CutAndRefilled, 60001, LoadResult::Loaded},
      {"cut before the last byte", Fault::Kind::CutAndRefilled, kSize - 1, LoadResult::Loaded},
      {"failure in the first slice", Fault::Kind::FailAt, 777, LoadResult::ReadFailed},
      {"failure at the start", Fault::Kind::FailAt, 0, LoadResult::ReadFailed},
      {"failure at the second slice", Fault::Kind::FailAt, 50000, LoadResult::ReadFailed},
      {"failure in a middle slice", Fault::Kind::FailAt, 71429, LoadResult::ReadFailed},
      {"failure before the last byte", Fault::Kind::FailAt, kSize - 1, LoadResult::ReadFailed},
  };
  for (const auto& c : cases) {
    for (const std::size_t threads : {2U, 7U}) {
      for (const std::size_t chunk : {std::size_t{0}, std::size_t{1000}}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads, reads of " +
                     std::to_string(chunk));
        SetFault(c.kind, c.at, chunk);
        Text text;
        ASSERT_EQ(LoadFile(file.path(), &text.b,
                           {.threads = threads, .minSlice = 1, .readAt = FaultyReadAt}),
                  c.result);
        ExpectText(text.b, c.kind == Fault::Kind::None ? bytes : Prefix(bytes, c.at),
                   CapacityFor(kSize));
      }
    }
  }
}

// The file really changes after its size was taken, before any slice is
// read: cut short, the text is what is left; grown, the bytes added follow.
TEST(LoadFile, AFileChangedDuringTheLoad) {
  constexpr std::size_t kSize = 100000;
  const Bytes bytes = SampleBytes(kSize);
  const Bytes more = SampleBytes(kSize + 70000);
  struct {
    const char* name;
    Fault::Kind kind;
    std::size_t at;
    Bytes appended;
  } const cases[] = {
      {"truncated in a middle slice", Fault::Kind::Truncate, 45678, {}},
      {"truncated to nothing", Fault::Kind::Truncate, 0, {}},
      {"appended to", Fault::Kind::Append, 0, Bytes(more.begin() + kSize, more.end())},
  };
  for (const auto& c : cases) {
    for (const std::size_t threads : {2U, 7U}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
      const ScratchFile file(bytes);
      fault.truncateFd = ::open(file.path(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fault.truncateFd, 0);
      fault.appended = c.appended;
      SetFault(c.kind, c.at, 0);
      Text text;
      const LoadResult result = LoadFile(
          file.path(), &text.b, {.threads = threads, .minSlice = 1, .readAt = FaultyReadAt});
      ::close(fault.truncateFd);
      ASSERT_EQ(result, LoadResult::Loaded);
      if (c.kind == Fault::Kind::Append) {
        ExpectText(text.b, more, CapacityFor(more.size()));
      } else {
        ExpectText(text.b, Prefix(bytes, c.at), CapacityFor(kSize));
      }
    }
  }
}

// Reads that must not happen in slices.
ssize_t UnexpectedReadAt(int /*fd*/, void* /*into*/, std::size_t /*count*/, off_t /*offset*/) {
  ADD_FAILURE() << "a pipe was read in slices";
  errno = EIO;
  return -1;
}

// A pipe has no size to slice: it is read in order, whatever the options.
TEST(LoadFile, APipeIsReadInOrder) {
  const Bytes bytes = SampleBytes(50000);
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(ends), 0);
  // The pipe holds 64 KiB: the whole sample fits before anyone reads.
  ASSERT_TRUE(WriteBytes(ends[1], bytes.data(), bytes.size()));
  ::close(ends[1]);
  const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
  Text text;
  const LoadResult result =
      LoadFile(path.c_str(), &text.b, {.threads = 8, .minSlice = 1, .readAt = UnexpectedReadAt});
  ::close(ends[0]);
  ASSERT_EQ(result, LoadResult::Loaded);
  ExpectText(text.b, bytes, CapacityFor(bytes.size()));
}

}  // namespace
}  // namespace tokscan

#include "load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tokscan {
namespace {

// Largest single read; Linux moves at most about 2 GiB per call anyway.
constexpr std::size_t kMaxRead = std::size_t{1} << 30;
// Read size once the block is full: a probe for the end of the file that
// does not double the block before it knows more bytes come.
constexpr std::size_t kOverflowRead = std::size_t{1} << 16;

// One read(2), retried when a signal interrupts it.  Returns the bytes read,
// 0 at the end of the file, or -1 on an error.
ssize_t ReadSome(int fd, void* into, std::size_t count) {
  ssize_t got = 0;
  do {
    got = ::read(fd, into, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Reads straight into the block's free room while there is any; when the
// block is full, reads into a side buffer and appends, so the block doubles
// only when more bytes really arrive.
LoadResult ReadAll(int fd, TextBuffer* text) {
  // Left uninitialised: only bytes a read has put there are appended, and
  // zeroing 64 KiB on every run was a tenth of a small file's run.
  std::array<unsigned char, kOverflowRead> overflow;
  for (;;) {
    const std::size_t room = BufferRoom(text);
    const bool direct = room > 0;
    unsigned char* into = direct ? text->data + text->length : overflow.data();
    const std::size_t want = direct ? (room < kMaxRead ? room : kMaxRead) : overflow.size();
    const ssize_t got = ReadSome(fd, into, want);
    if (got < 0) {
      return LoadResult::ReadFailed;
    }
    if (got == 0) {
      return LoadResult::Loaded;
    }
    const auto count = static_cast<std::size_t>(got);
    if (direct) {
      CommitBytes(text, count);
    } else {
      AppendBytes(text, overflow.data(), count);
    }
  }
}

// One thread's part of a file: the bytes from `begin` to `end`, read to
// `begin` past the start of the text's room.
struct Slice {
  std::size_t begin;  // file offset of its first byte
  std::size_t end;    // file offset one past its last byte
  std::size_t done;   // bytes read so far, from begin on
  bool failed;        // a read failed at begin + done
};

bool SliceWhole(const Slice& slice) { return slice.done == slice.end - slice.begin; }

// Reads the slice until it is whole, the file ends or a read fails.
void ReadSlice(int fd, unsigned char* room, ReadAtFunction readAt, Slice* slice) {
  while (!SliceWhole(*slice)) {
    const std::size_t at = slice->begin + slice->done;
    const std::size_t want = std::min(slice->end - at, kMaxRead);
    ssize_t got = 0;
    do {
      got = readAt(fd, room + at, want, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      slice->failed = got < 0;
      return;
    }
    slice->done += static_cast<std::size_t>(got);
  }
}

// `count` slices of about equal size covering `size` bytes.
std::vector<Slice> PlanSlices(std::size_t size, std::size_t count) {
  std::vector<Slice> slices(count);
  const std::size_t share = size / count;
  const std::size_t extra = size % count;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = share + (i < extra ? 1 : 0);
    slices[i] = Slice{begin, begin + length, 0, false};
    begin += length;
  }
  return slices;
}

// Reads each slice on a thread of its own, the calling thread taking the
// first, and any the system would not start a thread for.
void ReadSlices(int fd, unsigned char* room, ReadAtFunction readAt, std::vector<Slice>* slices) {
  std::vector<std::jthread> readers;
  readers.reserve(slices->size() - 1);
  std::size_t started = 1;
  try {
    for (; started < slices->size(); ++started) {
      readers.emplace_back(ReadSlice, fd, room, readAt, &(*slices)[started]);
    }
  } catch (const std::system_error&) {
    // Fewer threads only make the load slower: the rest is read below.
  } catch (const std::bad_alloc&) {
    // Likewise; reading needs no memory of its own.
  }
  ReadSlice(fd, room, readAt, &slices->front());
  for (std::size_t i = started; i < slices->size(); ++i) {
    ReadSlice(fd, room, readAt, &(*slices)[i]);
  }
}

// Reads a regular file of `size` bytes, for which the text has room, in
// slices.  The text then holds what reading in order would have given: up to
// the first slice that ended early, whose end is where the file ended (or
// failed) for that reader.  The slices after it are zeroed again, so the
// bytes past the text stay zero.
LoadResult ReadInSlices(int fd, std::size_t size, std::size_t count, const LoadOptions& options,
                        TextBuffer* text) {
  std::vector<Slice> slices = PlanSlices(size, count);
  unsigned char* const room = text->data + text->length;
  ReadSlices(fd, room, options.readAt, &slices);
  std::size_t loaded = 0;
  auto cut = slices.begin();
  for (; cut != slices.end(); ++cut) {
    loaded += cut->done;
    if (!SliceWhole(*cut)) {
      break;
    }
  }
  CommitBytes(text, loaded);
  if (cut != slices.end()) {
    for (auto later = cut + 1; later != slices.end(); ++later) {
      std::memset(room + later->begin, 0, later->done);
    }
    return cut->failed ? LoadResult::ReadFailed : LoadResult::Loaded;
  }
  // Every slice is whole; any bytes the file gained meanwhile follow.
  if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
    return LoadResult::ReadFailed;
  }
  return ReadAll(fd, text);
}

// A regular file's size tells how large the block will get: take it at once
// rather than doubling through every size on the way, and, when it is large
// enough, read it in slices.
LoadResult ReadOpenFile(int fd, const LoadOptions& options, TextBuffer* text) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<unsigned long long>(info.st_size) <= std::numeric_limits<std::size_t>::max()) {
    const auto size = static_cast<std::size_t>(info.st_size);
    EnsureRoom(text, size);
    const std::size_t count =
        std::min(options.threads, size / std::max<std::size_t>(options.minSlice, 1));
    if (count > 1) {
      return ReadInSlices(fd, size, count, options, text);
    }
  }
  return ReadAll(fd, text);
}

}  // namespace

LoadResult LoadFile(const char* path, TextBuffer* text, const LoadOptions& options) {
  int fd = 0;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return LoadResult::OpenFailed;
  }
  LoadResult result = LoadResult::ReadFailed;
  try {
    result = ReadOpenFile(fd, options, text);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return result;
}

}  // namespace tokscan

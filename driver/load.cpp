#include "load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <limits>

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
  std::array<unsigned char, kOverflowRead> overflow{};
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

// A regular file's size tells how large the block will get: take it at once
// rather than doubling through every size on the way.
void ReserveForFile(int fd, TextBuffer* text) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<unsigned long long>(info.st_size) <= std::numeric_limits<std::size_t>::max()) {
    EnsureRoom(text, static_cast<std::size_t>(info.st_size));
  }
}

}  // namespace

LoadResult LoadFile(const char* path, TextBuffer* text) {
  int fd = 0;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return LoadResult::OpenFailed;
  }
  LoadResult result = LoadResult::ReadFailed;
  try {
    ReserveForFile(fd, text);
    result = ReadAll(fd, text);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return result;
}

}  // namespace tokscan
